// I/O completion port wrapper.
#include "iocompletion.h"

#include "earray.h"
#include "memtrack.h"
#include "superassert.h"
#include "ThreadManager.h"
#include "timing.h"
#include "timing_profiler.h"

namespace {

// The message lives on this stack frame, so a handler has to copy whatever it wants to keep after
// returning.
void iocpSend(IOCompletionAssociation *ioca, int type, OVERLAPPED *ol, uint32_t bytes, uint32_t error)
{
	IOCompletionMsg msg = {};
	msg.type = type;
	msg.iocp = ioca->iocp;
	msg.ioca = ioca;
	msg.userPointer = ioca->userPointer;
	msg.handle = ioca->handle;
	msg.overlapped = ol;
	msg.bytes = bytes;
	msg.error = error;
	ioca->msgHandler(&msg);
}

// Frees an association with nothing outstanding. It is unlisted before the handler hears
// IO_DESTROYED, so the eaFind test in iocpRunBeforeChecks already fails for it if a handler
// destroyed it in mid-walk.
void iocpAssociationDestroyInternal(IOCompletionAssociation *ioca)
{
	PERFINFO_AUTO_START_FUNC();
	IOCompletionPort *iocp = ioca->iocp;
	if (eaFindAndRemove(&iocp->iocas, ioca) < 0)
		assertmsg(0, NULL);
	// iocpDestroy asserts that iocas is NULL, so the array itself has to go with its last entry.
	if (!eaSize(&iocp->iocas))
		eaDestroy(&iocp->iocas);
	// Last message for this association; its fields are still readable in the handler, and the
	// memory goes right after.
	iocpSend(ioca, IO_DESTROYED, NULL, 0, 0);
	memTrackFree(ioca, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

void iocpRunBeforeChecks(IOCompletionPort *iocp)
{
	if (!iocp->flags.beforeCheckPending)
		return;
	// Cleared before any handler runs, so a request made inside a handler raises it again and the
	// caller notices: iocpCheck then polls without blocking and iocpCheckInThread declines to
	// start a cycle.
	iocp->flags.beforeCheckPending = 0;
	// Handlers may destroy associations: visit a snapshot, checking each is
	// still listed before touching it.
	int n = eaSize(&iocp->iocas);
	if (!n)
		return;
	IOCompletionAssociation **snap = (IOCompletionAssociation **)memTrackMalloc(sizeof(*snap) * n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int i = 0; i < n; i++)
		snap[i] = iocp->iocas[i];
	for (int i = 0; i < n; i++) {
		IOCompletionAssociation *ioca = snap[i];
		// The list lookup comes first because the snapshot pointer may be freed by now; it is only
		// compared, not dereferenced, until it is found.
		if (eaFind(&iocp->iocas, ioca) < 0 || !ioca->flags.beforeCheckRequested)
			continue;
		ioca->flags.beforeCheckRequested = 0;
		// A handler may call iocpCheck and get here again for the same association. Only the
		// outermost run clears the sending flag, so a destroy stays deferred until the outer
		// handler has returned.
		bool setHere = !ioca->flags.sendingMsgBeforeCheck;
		ioca->flags.sendingMsgBeforeCheck = 1;
		assertmsg(!ioca->flags.destroyedDuringBeforeCheck, NULL);
		PERFINFO_AUTO_START("msgHandler:beforeCheck");
		iocpSend(ioca, IO_BEFORE_CHECK, NULL, 0, 0);
		PERFINFO_AUTO_STOP();
		if (setHere) {
			assertmsg(ioca->flags.sendingMsgBeforeCheck, NULL);
			ioca->flags.sendingMsgBeforeCheck = 0;
		}
		// Carries out a destroy that the handler asked for. In a nested run the sending flag is
		// still up, so iocpAssociationDestroy defers once more and the outer run finishes the job.
		if (ioca->flags.destroyedDuringBeforeCheck) {
			ioca->flags.destroyedDuringBeforeCheck = 0;
			iocpAssociationDestroy(ioca);
		}
	}
	memTrackFree(snap, MEMTRACK_BLOCK_ORDINARY);
}

// Runs one wait per eventStartWaiting signal. The result has no lock: the thread writes it before
// setting eventCompletionFinished, and the owner reads it after seeing that event.
static DWORD WINAPI iocpWaitThreadBody(LPVOID arg)
{
	IOCompletionPort *iocp = (IOCompletionPort *)arg;
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("iocpWaitThreadMain");
		WaitForSingleObject(iocp->waitThread.eventStartWaiting, INFINITE);
		// Exchanging 0 for 0 changes nothing; it is an atomic read of the flag that iocpDestroy
		// sets.
		if (InterlockedCompareExchange(&iocp->waitThread.killed, 0, 0)) {
			PERFINFO_AUTO_THREAD_FRAME_END();
			break;
		}
		IOCompletionWaitResult *r = &iocp->waitThread.result;
		DWORD bytes = 0;
		ULONG_PTR key = 0;
		OVERLAPPED *ol = NULL;
		PERFINFO_AUTO_START_BLOCKING("GetQueuedCompletionStatus");
		// Blocks without limit, so only a real completion or the post from iocpWakeWaitThread ends
		// the cycle.
		r->ok = GetQueuedCompletionStatus(iocp->hCompletionPort, &bytes, &key, &ol, INFINITE);
		// Read straight after the call, before another API call can replace it; it has meaning
		// only when ok is 0.
		r->error = GetLastError();
		PERFINFO_AUTO_STOP();
		r->bytes = bytes;
		r->key = (void *)key;
		r->ol = ol;
		SetEvent(iocp->waitThread.eventCompletionFinished);
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
	SetEvent(iocp->waitThread.eventCompletionFinished);
	return 0;
}

// Under the thread body convention: a crash here reaches the crash handler.
DWORD WINAPI iocpWaitThreadMain(LPVOID arg)
{
	return tmRunThreadBody(iocpWaitThreadBody, arg);
}

// Brings the wait thread out of its endless wait. The posted key is the port itself, which
// iocpCheck recognises and skips. waitCycleInFlight stays set because the result has yet to be
// collected.
void iocpWakeWaitThread(IOCompletionPort *iocp)
{
	if (!iocp->flags.waitCycleInFlight)
		return;
	PostQueuedCompletionStatus(iocp->hCompletionPort, 0, (ULONG_PTR)iocp, NULL);
	// The cycle's result (the post, or a real completion the wait thread
	// took first) is consumed by the next check.
	WaitForSingleObject(iocp->waitThread.eventCompletionFinished, INFINITE);
}

} // namespace

// Only a zeroed record is made here; the wait thread comes with the first iocpCheckInThread.
int iocpCreate(IOCompletionPort **holder)
{
	if (!holder)
		return 0;
	*holder = (IOCompletionPort *)memTrackCalloc(1, sizeof(IOCompletionPort), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return 1;
}

// Every association must be gone and every expected completion collected before this call; both
// are asserted.
int iocpDestroy(IOCompletionPort **holder)
{
	if (!holder || !*holder)
		return 0;
	IOCompletionPort *iocp = *holder;
	assertmsg(!iocp->expectedCompletionCount, NULL);
	assertmsg(!iocp->iocas, NULL);
	if (iocp->waitThread.thread) {
		iocpWakeWaitThread(iocp);
		// killed has to be set before the start event, or the thread would wake, read 0 and enter
		// another endless wait.
		InterlockedExchange(&iocp->waitThread.killed, 1);
		SetEvent(iocp->waitThread.eventStartWaiting);
		// The finished event may still be set from an earlier cycle: wait for
		// the thread itself before the record goes.
		WaitForSingleObject(iocp->waitThread.thread, INFINITE);
		CloseHandle(iocp->waitThread.thread);
		CloseHandle(iocp->waitThread.eventStartWaiting);
	}
	if (iocp->hCompletionPort)
		CloseHandle(iocp->hCompletionPort);
	// Tested apart from the thread, since iocpGetCompletionFinishedEvent can create this event
	// when no thread was ever started.
	if (iocp->waitThread.eventCompletionFinished)
		CloseHandle(iocp->waitThread.eventCompletionFinished);
	memTrackFree(iocp, MEMTRACK_BLOCK_ORDINARY);
	*holder = NULL;
	return 1;
}

int iocpAssociationCreate(IOCompletionAssociation **out, IOCompletionPort *iocp, HANDLE handle,
                          IOCompletionMsgHandler msgHandler, void *userPointer)
{
	if (!out || !iocp || !msgHandler)
		return 0;
	IOCompletionAssociation *ioca = (IOCompletionAssociation *)memTrackCalloc(1, sizeof(*ioca), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ioca->iocp = iocp;
	ioca->handle = handle;
	ioca->msgHandler = msgHandler;
	ioca->userPointer = userPointer;
	eaPush(&iocp->iocas, ioca);
	// The first association creates the port even without a handle. Later ones without a handle
	// need no call, as their posts name the association directly.
	if (handle || !iocp->hCompletionPort) {
		// The association pointer is the completion key, which is how iocpCheck gets from a
		// dequeued packet to its handler. Given an existing port, the call returns that same port.
		HANDLE hNewPort = CreateIoCompletionPort(handle ? handle : INVALID_HANDLE_VALUE, iocp->hCompletionPort, (ULONG_PTR)ioca, 1);
		assertmsg(!iocp->hCompletionPort || iocp->hCompletionPort == hNewPort, NULL);
		if (!iocp->hCompletionPort)
			iocp->hCompletionPort = hNewPort;
	}
	*out = ioca;
	return 1;
}

// Counts the operation on both the association and the port. iocpCheck does not look at the queue
// while the port's count is 0, so an uncounted operation would go uncollected.
void iocpAssociationExpectCompletion(IOCompletionAssociation *ioca)
{
	assertmsg(!ioca->flags.destroying, NULL);
	InterlockedIncrement(&ioca->expectedCompletionCount);
	InterlockedIncrement(&ioca->iocp->expectedCompletionCount);
}

int iocpAssociationIsBusy(const IOCompletionAssociation *ioca)
{
	return ioca && ioca->expectedCompletionCount != 0;
}

void iocpAssociationPostCompletion(IOCompletionAssociation *ioca)
{
	// Associations with a handle are turned away: iocpCheck asserts an OVERLAPPED for those, and
	// this post carries none.
	if (!ioca || !HK_CHECK(!ioca->handle, "!ioca->handle", NULL))
		return;
	iocpAssociationExpectCompletion(ioca);
	PostQueuedCompletionStatus(ioca->iocp->hCompletionPort, 0, (ULONG_PTR)ioca, NULL);
}

// A request is good for one IO_BEFORE_CHECK; several made before the next check merge into one. It
// is ignored once a destroy has been deferred.
void iocpAssociationRequestBeforeCheck(IOCompletionAssociation *ioca)
{
	if (!ioca || ioca->flags.destroyedDuringBeforeCheck)
		return;
	ioca->flags.beforeCheckRequested = 1;
	ioca->iocp->flags.beforeCheckPending = 1;
}

// Does not wait and leaves the counts alone: cancelled operations still come back through
// iocpCheck. Win32 CancelIo reaches only operations issued by the calling thread.
void iocpAssociationCancelIO(IOCompletionAssociation *ioca)
{
	if (!ioca || !ioca->expectedCompletionCount)
		return;
	PERFINFO_AUTO_START_FUNC();
	iocpWakeWaitThread(ioca->iocp);
	if (ioca->handle) {
		PERFINFO_AUTO_START("CancelIo");
		if (!CancelIo(ioca->handle))
			assertmsgf(0, "CancelIo failed: %d\n", (int)GetLastError());
		PERFINFO_AUTO_STOP();
	}
	PERFINFO_AUTO_STOP();
}

void iocpAssociationDestroy(IOCompletionAssociation *ioca)
{
	if (!ioca || ioca->flags.destroying)
		return;
	if (ioca->flags.sendingMsgBeforeCheck) {
		ioca->flags.destroyedDuringBeforeCheck = 1;
		ioca->flags.beforeCheckRequested = 0;
		return;
	}
	if (!ioca->expectedCompletionCount) {
		iocpAssociationDestroyInternal(ioca);
		return;
	}
	// From here on the handler gets no results, only IO_DESTROYED at the end. With 2 operations
	// outstanding, iocpCheck swallows the first, and the second brings the count to 0 and frees
	// the association, so polling must go on.
	ioca->flags.destroying = 1;
	iocpAssociationCancelIO(ioca);
}

int iocpCheck(IOCompletionPort *iocp, DWORD timeoutMs, DWORD maxTimeMs, int *more)
{
	if (!iocp)
		return 0;
	PERFINFO_AUTO_START("iocpCheck");
	iocpRunBeforeChecks(iocp);
	if (iocp->flags.beforeCheckPending)
		timeoutMs = 0;
	DWORD start = maxTimeMs ? timeGetTimeNonZero() : 0;
	if (more)
		*more = 0;
	int handled = 0;
	bool first = true;
	while (iocp->hCompletionPort && iocp->expectedCompletionCount) {
		IOCompletionWaitResult r = {};
		if (!iocp->flags.waitCycleInFlight) {
			DWORD bytes = 0;
			ULONG_PTR key = 0;
			OVERLAPPED *ol = NULL;
			if (first)
				PERFINFO_AUTO_START_BLOCKING("GetQueuedCompletionStatus(first)");
			else
				PERFINFO_AUTO_START_BLOCKING("GetQueuedCompletionStatus(not-first)");
			r.ok = GetQueuedCompletionStatus(iocp->hCompletionPort, &bytes, &key, &ol, timeoutMs);
			r.error = GetLastError();
			PERFINFO_AUTO_STOP();
			r.bytes = bytes;
			r.key = (void *)key;
			r.ol = ol;
		} else {
			// With a cycle in flight the result comes from the wait thread; it is polled without
			// blocking, and timeoutMs plays no part.
			bool seen = iocp->flags.completionFinishedSeen;
			if (!seen) {
				DWORD waitResult = WaitForSingleObject(iocp->waitThread.eventCompletionFinished, 0);
				if (waitResult != WAIT_OBJECT_0) {
					assertmsg(waitResult == 258L, NULL);
					break;
				}
			}
			ResetEvent(iocp->waitThread.eventCompletionFinished);
			iocp->flags.waitCycleInFlight = 0;
			iocp->flags.completionFinishedSeen = 0;
			if (!seen && iocp->cycleCallback)
				iocp->cycleCallback(iocp, iocp->cycleUserData);
			r = iocp->waitThread.result;
		}
		first = false;
		// No key means no packet was dequeued. A timeout ends the poll quietly; other errors
		// assert.
		if (!r.key) {
			if (r.error != WAIT_TIMEOUT)
				assertmsgf(0, "IOCompletion failed with error %d", (int)r.error);
			break;
		}
		// A wake post stands for no operation, so the counts stay as they are.
		if (r.key == iocp)
			continue;
		IOCompletionAssociation *ioca = (IOCompletionAssociation *)r.key;
		assertmsg(ioca->iocp == iocp, NULL);
		assertmsg(ioca->msgHandler, NULL);
		if (ioca->handle)
			assertmsg(r.ol, NULL);
		assertmsg(ioca->expectedCompletionCount, NULL);
		// Counted down before the handler runs, so on the last completion the handler sees the
		// association as idle and may destroy it at once. For that reason ioca is not touched
		// after iocpSend.
		InterlockedDecrement(&ioca->expectedCompletionCount);
		InterlockedDecrement(&iocp->expectedCompletionCount);
		if (!ioca->flags.destroying) {
			int type = r.ok ? IO_SUCCESS : (r.error == ERROR_OPERATION_ABORTED ? IO_ABORTED : IO_FAILED);
			PERFINFO_AUTO_START(type == IO_SUCCESS ? "msgHandler:IO_SUCCESS" : type == IO_ABORTED ? "msgHandler:IO_ABORTED" : "msgHandler:IO_FAILED");
			iocpSend(ioca, type, r.ol, r.bytes, r.ok ? 0 : r.error);
			PERFINFO_AUTO_STOP();
		} else if (!ioca->expectedCompletionCount) {
			iocpAssociationDestroyInternal(ioca);
		}
		handled = 1;
		// With maxTimeMs 5 and a start of 1000, a completion handled at 1003 lets the loop go on
		// and one at 1005 ends it. *more says that the budget stopped the loop, not that another
		// packet is known to wait.
		if (!maxTimeMs || timeGetTimeNonZero() - start >= maxTimeMs) {
			if (more)
				*more = 1;
			break;
		}
		timeoutMs = 0;
	}
	PERFINFO_AUTO_STOP();
	return handled;
}

int iocpCheckInThread(IOCompletionPort *iocp, IOCompletionCycleCallback cycleCallback, void *userData)
{
	if (!iocp)
		return 0;
	// A cycle already running keeps its earlier callback and user data; the new ones are dropped.
	if (iocp->flags.waitCycleInFlight)
		return 1;
	PERFINFO_AUTO_START_FUNC();
	iocpRunBeforeChecks(iocp);
	if (iocp->flags.beforeCheckPending) {
		PERFINFO_AUTO_STOP();
		return 0;
	}
	if (!iocp->waitThread.thread) {
		if (!iocp->waitThread.eventCompletionFinished)
			iocp->waitThread.eventCompletionFinished = CreateEventW(NULL, TRUE, FALSE, NULL);
		iocp->waitThread.eventStartWaiting = CreateEventW(NULL, FALSE, FALSE, NULL);
		iocp->waitThread.thread = CreateThread(NULL, 0, iocpWaitThreadMain, iocp, 0, NULL);
	}
	// The cycle's state is complete before the event releases the thread.
	iocp->flags.completionFinishedSeen = 0;
	iocp->flags.waitCycleInFlight = 1;
	iocp->cycleCallback = cycleCallback;
	iocp->cycleUserData = userData;
	SetEvent(iocp->waitThread.eventStartWaiting);
	PERFINFO_AUTO_STOP();
	return 1;
}

// Creates the event on demand, so the owner can add it to its own waits before the first cycle.
// The port keeps ownership and closes it in iocpDestroy.
int iocpGetCompletionFinishedEvent(IOCompletionPort *iocp, HANDLE *event)
{
	if (!iocp || !event)
		return 0;
	if (!iocp->waitThread.eventCompletionFinished)
		iocp->waitThread.eventCompletionFinished = CreateEventW(NULL, TRUE, FALSE, NULL);
	*event = iocp->waitThread.eventCompletionFinished;
	return 1;
}

// For an owner that has itself seen the event signalled. The next iocpCheck then takes the result
// without testing the event and skips the cycle callback, so calling this earlier would hand over
// an unfinished result.
void iocpMarkCompletionFinishedSeen(IOCompletionPort *iocp)
{
	if (iocp && iocp->flags.waitCycleInFlight)
		iocp->flags.completionFinishedSeen = 1;
}
