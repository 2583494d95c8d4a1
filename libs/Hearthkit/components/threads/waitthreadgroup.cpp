// Wait-thread groups over WaitForMultipleObjects.
#include "waitthreadgroup.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "ThreadManager.h"
#include "timing_profiler.h"

namespace {

// Spreads one logical wait over a chain of waiters, the caller being the head, while callbacks run
// only on the thread inside wtgWait. A member that wakes stores the slot in handleResultIndex,
// signals the shared eventWaitFinished and parks. That event is slot 0 of the head, so wtgWait
// wakes, has wtgStopThreads park the other members too, runs the stored results and releases
// everyone through eventSharedStart. Member records may be changed only while the members are
// parked, so adding, removing and destroying all stop them first.
HANDLE wtgEvent(BOOL manualReset)
{
	return CreateEventW(NULL, manualReset, FALSE, NULL);
}

DWORD WINAPI wtgThreadBody(LPVOID arg)
{
	WaitThread *wt = (WaitThread *)arg;
	wt->threadId = GetCurrentThreadId();
	PERFINFO_AUTO_THREAD_FRAME_BEGIN("wtgThreadMain");
	for (;;) {
		// The count is zero only on the first pass, when wtgWait holds it back: the thread then
		// goes straight to eventStopped to report that it is up.
		if (wt->handleCount) {
			assertmsg(wt->handleCount <= (int)(sizeof(wt->handles) / sizeof((wt->handles)[0])), NULL);
			PERFINFO_AUTO_START_BLOCKING("waitForHandles");
			DWORD r = WaitForMultipleObjects(wt->handleCount, wt->handles, FALSE, INFINITE);
			PERFINFO_AUTO_STOP();
			assertmsg(r != WAIT_FAILED, "WAIT_FAILED");
			// The unsigned subtraction makes one compare a full range check. With 63 handles, 0x85
			// fails here but gives slot 5 after WAIT_ABANDONED_0 (0x80) is taken off. Slot 0 is
			// eventStop and means no result.
			if (r - WAIT_OBJECT_0 < (DWORD)wt->handleCount)
				wt->handleResultIndex = (int)(r - WAIT_OBJECT_0);
			else if (r - WAIT_ABANDONED_0 < (DWORD)wt->handleCount)
				wt->handleResultIndex = (int)(r - WAIT_ABANDONED_0);
			PERFINFO_AUTO_THREAD_FRAME_END();
			PERFINFO_AUTO_THREAD_FRAME_BEGIN("wtgThreadMain");
			SetEvent(wt->eventWaitFinished);
		}
		SetEvent(wt->eventStopped);
		WaitForSingleObject(wt->eventFrameFinished, INFINITE);
		// A member is told to leave by a NULL start event.
		HANDLE start = InterlockedCompareExchangePointer((PVOID *)&wt->eventSharedStart, NULL, NULL);
		if (!start)
			break;
		WaitForSingleObject(start, INFINITE);
		// Read again after waking, because wtgDestroy clears the pointer before it sets the event.
		if (!InterlockedCompareExchangePointer((PVOID *)&wt->eventSharedStart, NULL, NULL))
			break;
	}
	PERFINFO_AUTO_THREAD_FRAME_END();
	return 0;
}

// Under the thread body convention: a crash here reaches the crash handler.
DWORD WINAPI wtgThreadMain(LPVOID arg)
{
	return tmRunThreadBody(wtgThreadBody, arg);
}

} // namespace

int wtgCreate(WaitThreadGroup **out)
{
	if (!out)
		return 0;
	WaitThreadGroup *g = (WaitThreadGroup *)memTrackCalloc(1, sizeof(WaitThreadGroup), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// Manual-reset, since one SetEvent has to release all members; an auto-reset event would wake
	// just one.
	g->eventStop = wtgEvent(TRUE);
	g->head.eventSharedStart = wtgEvent(TRUE);
	g->head.eventWaitFinished = wtgEvent(TRUE);
	g->head.handles[0] = g->head.eventWaitFinished;
	g->head.handleCount = 1;
	*out = g;
	return 1;
}

int wtgAddHandle(WaitThreadGroup *wtg, HANDLE handle, WaitThreadCallback callback, void *userPointer)
{
	if (!wtg || !handle || !callback)
		return 0;
	// Callbacks run with isWaiting clear, so they may add or remove handles without tripping the
	// assertion in here.
	wtgStopThreads(wtg);
	for (WaitThread *wt = &wtg->head; wt; wt = wt->next)
		for (int i = 1; i < wt->handleCount; i++)
			if (!HK_CHECK(wt->handles[i] != handle, "wt->handles[i] != handle", NULL))
				return 0;
	WaitThread *wt = &wtg->head;
	// Takes the first waiter with room, so slots freed by removal are refilled before another
	// member is made.
	while (wt->handleCount >= WTG_MAX_HANDLES && wt->next)
		wt = wt->next;
	if (wt->handleCount >= WTG_MAX_HANDLES) {
		WaitThread *m = (WaitThread *)memTrackCalloc(1, sizeof(WaitThread), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// These two events are borrowed from the head; the member owns just the next two, which
		// wtgDestroy closes per member.
		m->eventWaitFinished = wtg->head.eventWaitFinished;
		m->eventSharedStart = wtg->head.eventSharedStart;
		m->eventStopped = wtgEvent(FALSE);
		m->eventFrameFinished = wtgEvent(FALSE);
		m->handles[0] = wtg->eventStop;
		m->handleCount = 1;
		wt->next = m;
		wt = m;
		wtg->threadsToStart = 1;
	}
	wt->handles[wt->handleCount] = handle;
	wt->handleUserDatas[wt->handleCount].userPointer = userPointer;
	wt->handleUserDatas[wt->handleCount].callback = callback;
	wt->handleCount++;
	return 1;
}

void wtgRemoveHandle(WaitThreadGroup *wtg, HANDLE handle, void *userPointer)
{
	if (!wtg)
		return;
	wtgStopThreads(wtg);
	for (WaitThread *wt = &wtg->head; wt; wt = wt->next) {
		for (int i = 1; i < wt->handleCount; i++) {
			if (wt->handles[i] != handle)
				continue;
			assertmsg(wt->handleUserDatas[i].userPointer == userPointer, NULL);
			// The last slot fills the gap, and a result not yet dispatched must follow it. With 5
			// slots in use, removing slot 2 moves slot 4 there: a pending 4 becomes 2, a pending 2
			// is dropped.
			int last = wt->handleCount - 1;
			wt->handles[i] = wt->handles[last];
			wt->handleUserDatas[i] = wt->handleUserDatas[last];
			wt->handleCount--;
			if (wt->handleResultIndex == i)
				wt->handleResultIndex = 0;
			else if (wt->handleResultIndex == last)
				wt->handleResultIndex = i;
			return;
		}
	}
}

void wtgStopThreads(WaitThreadGroup *wtg)
{
	assertmsg(!wtg->isWaiting, NULL);
	if (!wtg->threadsAreWaiting)
		return;
	wtg->threadsAreWaiting = 0;
	PERFINFO_AUTO_START("SetEvent:stop");
	SetEvent(wtg->eventStop);
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_START("waitForWaitThreads");
	// Once eventStopped has come from each thread, none reads its handle array until the next
	// start.
	for (WaitThread *wt = wtg->head.next; wt; wt = wt->next)
		if (wt->thread)
			WaitForSingleObject(wt->eventStopped, INFINITE);
	PERFINFO_AUTO_STOP();
	// Reset before the members are let go: with the start event still set they would run straight
	// into a new wait, and with eventWaitFinished set the head would wake for nothing.
	ResetEvent(wtg->eventStop);
	ResetEvent(wtg->head.eventWaitFinished);
	ResetEvent(wtg->head.eventSharedStart);
	PERFINFO_AUTO_START("queuedThreadsToStart");
	for (WaitThread *wt = wtg->head.next; wt; wt = wt->next)
		if (wt->thread)
			SetEvent(wt->eventFrameFinished);
	PERFINFO_AUTO_STOP();
}

void wtgCheckThreadResult(WaitThread *wt, void *param)
{
	int i = wt->handleResultIndex;
	if (!i)
		return;
	// Cleared before the callback so that a result is delivered once.
	wt->handleResultIndex = 0;
	if (!HK_CHECK(i < wt->handleCount, "i < wt->handleCount", NULL))
		return;
	PERFINFO_AUTO_START("wtgCheckThreadResult");
	wt->handleUserDatas[i].callback(param, wt->handles[i], wt->handleUserDatas[i].userPointer);
	PERFINFO_AUTO_STOP();
}

void wtgWait(WaitThreadGroup *wtg, void *param, DWORD timeout_ms)
{
	if (!wtg)
		return;
	PERFINFO_AUTO_START("wtgWait");
	if (wtg->threadsToStart) {
		wtg->threadsToStart = 0;
		for (WaitThread *wt = wtg->head.next; wt; wt = wt->next) {
			if (wt->thread)
				continue;
			int count = wt->handleCount;
			// Hides the handles for the start handshake; the real count is restored once the
			// thread has parked.
			wt->handleCount = 0;
			wt->thread = CreateThread(NULL, 0, wtgThreadMain, wt, 0, NULL);
			WaitForSingleObject(wt->eventStopped, INFINITE);
			wt->handleCount = count;
			SetEvent(wt->eventFrameFinished);
		}
	}
	for (;;) {
		// Members stay in their waits between calls, so this runs only after a stop. Results are
		// dispatched before the start event, as running members overwrite them.
		if (wtg->head.next && !wtg->threadsAreWaiting) {
			for (WaitThread *wt = wtg->head.next; wt; wt = wt->next)
				wtgCheckThreadResult(wt, param);
			wtg->threadsAreWaiting = 1;
			PERFINFO_AUTO_START("SetEvent:start");
			SetEvent(wtg->head.eventSharedStart);
			PERFINFO_AUTO_STOP();
		}
		assertmsg(!wtg->isWaiting, NULL);
		wtg->isWaiting = 1;
		PERFINFO_AUTO_START_BLOCKING("waitForHandles");
		DWORD r = WaitForMultipleObjects(wtg->head.handleCount, wtg->head.handles, FALSE, timeout_ms);
		PERFINFO_AUTO_STOP();
		wtg->isWaiting = 0;
		if (r == WAIT_TIMEOUT)
			break;
		if (!HK_CHECK(r != WAIT_FAILED, "WAIT_FAILED", NULL))
			break;
		int index = r - WAIT_OBJECT_0 < (DWORD)wtg->head.handleCount ? (int)(r - WAIT_OBJECT_0) : (int)(r - WAIT_ABANDONED_0);
		wtg->head.handleResultIndex = index;
		if (index == 0) {
			wtg->head.handleResultIndex = 0;
			wtgStopThreads(wtg);
		} else {
			wtgCheckThreadResult(&wtg->head, param);
		}
		// Only the first wait may block; later passes poll. A handle still signalled after its
		// callback is dispatched again and keeps the loop going.
		timeout_ms = 0;
	}
	PERFINFO_AUTO_STOP();
}

void wtgDestroy(WaitThreadGroup **pwtg)
{
	if (!pwtg || !*pwtg)
		return;
	WaitThreadGroup *wtg = *pwtg;
	wtgStopThreads(wtg);
	// Stopped members wait on their frame event or the start event: a NULL
	// start event tells them to leave.
	for (WaitThread *wt = wtg->head.next; wt; wt = wt->next)
		InterlockedExchangePointer((PVOID *)&wt->eventSharedStart, NULL);
	SetEvent(wtg->head.eventSharedStart);
	WaitThread *wt = wtg->head.next;
	while (wt) {
		WaitThread *next = wt->next;
		if (wt->thread) {
			SetEvent(wt->eventFrameFinished);
			// The thread uses this record and its events until it exits, so join before closing
			// and freeing them. The handles added by the user are not closed.
			WaitForSingleObject(wt->thread, INFINITE);
			CloseHandle(wt->thread);
		}
		CloseHandle(wt->eventStopped);
		CloseHandle(wt->eventFrameFinished);
		memTrackFree(wt, MEMTRACK_BLOCK_ORDINARY);
		wt = next;
	}
	CloseHandle(wtg->eventStop);
	CloseHandle(wtg->head.eventSharedStart);
	CloseHandle(wtg->head.eventWaitFinished);
	memTrackFree(wtg, MEMTRACK_BLOCK_ORDINARY);
	*pwtg = NULL;
}
