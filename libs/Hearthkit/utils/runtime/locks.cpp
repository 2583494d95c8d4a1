// Lazy critical sections, per-process marker mutexes and thread-agnostic
// named mutexes (the event and reader/writer locks are in eventlocks.cpp).
#include "locks.h"

#include <stdlib.h>
#include <string.h>

#include "ThreadManager.h"
#include "earray.h"
#include "faststring.h"
#include "intrinsics.h"
#include "logging.h"
#include "logwriter.h"
#include "memlog.h"
#include "memtrack.h"
#include "process_util.h"
#include "quickprintf.h"
#include "rand.h"
#include "superassert.h"
#include "sysutil.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"

// ---------------------------------------------------------------------------
// Lazy critical sections
// ---------------------------------------------------------------------------

CRITICAL_SECTION global_VeldaneLock;
static volatile int32_t s_globalLockGuard;

void lazyCsInit(LazyCriticalSection *lock)
{
	if (s_globalLockGuard >= 0 && onceGuardBegin(&s_globalLockGuard)) {
		InitializeCriticalSection(&global_VeldaneLock);
		onceGuardEnd(&s_globalLockGuard);
	}
	CS_ENTER_TIMED(&global_VeldaneLock);
	if (!lock->cs_ptr) {
		InitializeCriticalSection(&lock->cs);
		MemoryBarrier();
		lock->cs_ptr = &lock->cs;
	}
	LeaveCriticalSection(&global_VeldaneLock);
}

int lazyCsEnter(LazyCriticalSection *lock)
{
	if (!lock->cs_ptr)
		lazyCsInit(lock);
	if (TryEnterCriticalSection(InternalCs(lock)))
		return 1;
	CS_ENTER_TIMED_TEXT(InternalCs(lock), "EnterCriticalSection(InternalCs(lock))");
	return 0;
}

int lazyCsTryEnter(LazyCriticalSection *lock)
{
	if (!lock->cs_ptr)
		lazyCsInit(lock);
	return TryEnterCriticalSection(InternalCs(lock));
}

void lazyCsLeave(LazyCriticalSection *lock)
{
	LeaveCriticalSection(InternalCs(lock));
}

LazyCriticalSection *lazyCsDelete(LazyCriticalSection *lock)
{
	if (lock->cs_ptr) {
		DeleteCriticalSection(InternalCs(lock));
		lock->cs_ptr = NULL;
	}
	return lock;
}

// ---------------------------------------------------------------------------
// Named mutexes
// ---------------------------------------------------------------------------

void mutexMakeLegalName(char *out, const char *name)
{
	if (fast_strcpy_s(out, 260, name))
		return;
	for (char *p = out; *p; p++) {
		unsigned char c = (unsigned char)*p;
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
			*p = '_';
	}
}

HANDLE processMutexCreate(const char *prefix, int pid, const char *suffix)
{
	char name[1000];
	if (pid < 0)
		pid = (int)GetCurrentProcessId();
	// A name that does not fit the buffer gives no mutex.
	if (quick_sprintf(name, sizeof(name), "Global\\%s%d%s", prefix ? prefix : "", pid, suffix ? suffix : "") < 0)
		return NULL;
	HANDLE h = CreateMutex_UTF8(NULL, TRUE, name);
	if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
		CloseHandle(h);
		return NULL;
	}
	return h;
}

typedef struct ProcessMutexCount {
	const char *prefix;
	const char *suffix;
	int count;
} ProcessMutexCount;

static int processMutexCountOne(ForEachProcessInfo *info)
{
	ProcessMutexCount *c = (ProcessMutexCount *)info->userData;
	HANDLE h = processMutexCreate(c->prefix, (int)info->pid, c->suffix);
	if (h) {
		ReleaseMutex(h);
		CloseHandle(h);
	} else {
		c->count++; // the process carries the mark
	}
	return 1;
}

int processMutexCountHolders(const char *prefix, const char *suffix)
{
	ProcessMutexCount c = {prefix, suffix, 0};
	forEachProcess(processMutexCountOne, &c);
	return c.count;
}

// ---------------------------------------------------------------------------
// Thread-agnostic mutexes
// ---------------------------------------------------------------------------
// One mutex thread owns every such mutex of the process. It acts only in
// APCs and between alertable waits, so its lists need no lock:
// - threadAgnosticMutex_actions: records waiting to be acquired;
// - s_tamHeld: records it holds;
// - s_tamBlocked: records whose name a held record has. A Win32 mutex is
//   recursive for its owner, so a second record of a held name would be
//   granted at once; it waits here until that name is released.

static ThreadAgnosticMutex **threadAgnosticMutex_actions;
static ThreadAgnosticMutex **s_tamHeld;
static ThreadAgnosticMutex **s_tamBlocked;
static HANDLE *s_tamHandles;
static int s_tamHandlesMax;
static ManagedThread *threadAgnosticMutex_ptr;
static volatile LONG s_tamStartCount;
static volatile LONG s_tamStarted;
static volatile LONG s_tamInstances;
static ThreadAgnosticMutex s_tamStatic;
static volatile LONG s_tamStaticInUse;

static int tamIndexOfName(ThreadAgnosticMutex ***list, const char *foldedName)
{
	for (int i = 0; i < eaSize(list); i++)
		if (strcmp((*list)[i]->foldedName, foldedName) == 0)
			return i;
	return -1;
}

// Moves every record of that name from one list to the end of another.
static void tamMoveByName(ThreadAgnosticMutex ***from, ThreadAgnosticMutex ***to, const char *foldedName)
{
	for (int i = 0; i < eaSize(from);) {
		if (strcmp((*from)[i]->foldedName, foldedName) == 0) {
			eaPush(to, (*from)[i]);
			eaRemove(from, i);
		} else {
			i++;
		}
	}
}

// The mutex of actions[index] is now ours: held, and its waiters blocked.
static void tamAcquired(int index)
{
	ThreadAgnosticMutex *pair = threadAgnosticMutex_actions[index];
	eaRemove(&threadAgnosticMutex_actions, index);
	eaPush(&s_tamHeld, pair);
	tamMoveByName(&threadAgnosticMutex_actions, &s_tamBlocked, pair->foldedName);
	SetEvent_timed(pair->hEvent);
}

static void CALLBACK threadAgnosticMutexAcquireAPC(ULONG_PTR param)
{
	ThreadAgnosticMutex *pair = (ThreadAgnosticMutex *)param;
	PERFINFO_AUTO_START("mutex acquire");
	if (tamIndexOfName(&s_tamHeld, pair->foldedName) >= 0)
		eaPush(&s_tamBlocked, pair);
	else
		eaPush(&threadAgnosticMutex_actions, pair);
	PERFINFO_AUTO_STOP();
}

static void CALLBACK threadAgnosticMutexReleaseAPC(ULONG_PTR param)
{
	ThreadAgnosticMutex *pair = (ThreadAgnosticMutex *)param;
	PERFINFO_AUTO_START("mutex release");
	BOOL result = ReleaseMutex(pair->hMutex);
	assert(result);
	int i = eaFind(&s_tamHeld, pair);
	if (i >= 0)
		eaRemove(&s_tamHeld, i);
	tamMoveByName(&s_tamBlocked, &threadAgnosticMutex_actions, pair->foldedName);
	SetEvent_timed(pair->hEvent);
	PERFINFO_AUTO_STOP();
}

// One round: sleep until an APC when nothing waits, else wait for any of the
// waiting mutexes (alertably, so APCs still run). A wait takes at most
// MAXIMUM_WAIT_OBJECTS handles: with more waiting, each round waits briefly
// on the next window of them in turn.
static int s_tamWindow;

static void tamThreadRound(void)
{
	int count = eaSize(&threadAgnosticMutex_actions);
	if (!count) {
		SLEEPEX_TIMED(INFINITE, TRUE);
		return;
	}
	if (count > s_tamHandlesMax) {
		s_tamHandlesMax = count * 2;
		s_tamHandles = (HANDLE *)memTrackRealloc(s_tamHandles, sizeof(HANDLE) * (size_t)s_tamHandlesMax, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	int waitCount = count, base = 0;
	DWORD ms = INFINITE;
	if (count > MAXIMUM_WAIT_OBJECTS) {
		waitCount = MAXIMUM_WAIT_OBJECTS;
		base = s_tamWindow % count;
		s_tamWindow = (base + waitCount) % count;
		ms = 20;
	}
	for (int i = 0; i < waitCount; i++)
		s_tamHandles[i] = threadAgnosticMutex_actions[(base + i) % count]->hMutex;
	DWORD ret = WaitForMultipleObjectsEx_timed((DWORD)waitCount, s_tamHandles, FALSE, ms, TRUE);
	assert(ret != ((DWORD)0xFFFFFFFF));
	if (ret == WAIT_IO_COMPLETION || ret == WAIT_TIMEOUT)
		return;
	assert(eaSize(&threadAgnosticMutex_actions) == count);
	if (ret >= WAIT_ABANDONED_0 && ret < WAIT_ABANDONED_0 + (DWORD)waitCount) {
		// Its holder died: ours now, and noted.
		memlog_printf(NULL, "threadAgnosticMutexThread():Mutex abandoned!");
		filelog_printf("mutex.log", "Mutex abandoned, noticed by pid:%d", (int)GetCurrentProcessId());
		logWaitForQueueToEmpty();
		ret -= WAIT_ABANDONED_0;
	}
	if (ret < (DWORD)waitCount)
		tamAcquired((base + (int)ret) % count);
}

static DWORD WINAPI threadAgnosticMutexThread(void *param)
{
	LONG result = InterlockedIncrement(&s_tamInstances);
	// clang-format off
	assert(result==1); // only one mutex thread
	// clang-format on
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("threadAgnosticMutexThread");
		tamThreadRound();
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
	return 0;
}

static void tamStartThread(void)
{
	if (s_tamStarted)
		return;
	if (InterlockedIncrement(&s_tamStartCount) == 1) {
		threadAgnosticMutex_ptr = tmCreateThread(threadAgnosticMutexThread, NULL, 0, -1, "threadAgnosticMutexThread");
		assert(threadAgnosticMutex_ptr);
		if (threadAgnosticMutex_ptr)
			tmSetThreadRelativePriority(threadAgnosticMutex_ptr, 1);
		InterlockedExchange(&s_tamStarted, 1);
	} else {
		while (!s_tamStarted)
			SLEEP_TIMED(1);
	}
}

// Waits for the mutex thread's answer; a failing wait is retried (five
// failures are an assertion).
static void threadAgnosticMutexWaitEvent(HANDLE event)
{
	DWORD result = WAIT_TIMED_TEXT(event, INFINITE, "WaitForSingleObject(event)");
	int failures = 0;
	while (result == WAIT_FAILED) {
		devassertmsg(0, "WaitForSingleObject failed");
		SLEEP_TIMED(100);
		if (++failures == 5)
			assertmsg(0, "WaitForSingleObject failed 5 times");
		result = WAIT_TIMED_TEXT(event, INFINITE, "WaitForSingleObject(event)");
	}
	assert(result == WAIT_OBJECT_0);
}

ThreadAgnosticMutex *threadAgnosticMutexCreate(const char *name)
{
	assert(name);
	if (!name)
		return NULL;
	ThreadAgnosticMutex *pair;
	if (InterlockedIncrement(&s_tamStaticInUse) == 1) {
		pair = &s_tamStatic;
	} else {
		InterlockedDecrement(&s_tamStaticInUse);
		pair = (ThreadAgnosticMutex *)memTrackCalloc(1, sizeof(*pair), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	tamStartThread();

	// Upper case from the first backslash on, so what follows "Global\"
	// compares without case.
	fast_strcpy_s(pair->foldedName, sizeof(pair->foldedName), name);
	char *fold = strchr(pair->foldedName, '\\');
	for (char *p = fold ? fold : pair->foldedName; *p; p++)
		if (*p >= 'a' && *p <= 'z')
			*p = (char)(*p - 'a' + 'A');

	pair->hMutex = CreateMutex_UTF8(NULL, FALSE, pair->foldedName);
	assert(pair->hMutex);
	pair->hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
	assert(pair->hEvent != ((void *)0));
	pair->name = name;
	if (!pair->hMutex || !pair->hEvent || !threadAgnosticMutex_ptr)
		return pair; // nothing to wait for; destroy still frees it
	tmQueueUserAPC(threadAgnosticMutexAcquireAPC, threadAgnosticMutex_ptr, (ULONG_PTR)pair);
	threadAgnosticMutexWaitEvent(pair->hEvent);
	return pair;
}

void threadAgnosticMutexDestroy(ThreadAgnosticMutex *mutex)
{
	if (!mutex)
		return;
	if (mutex->hMutex && mutex->hEvent && threadAgnosticMutex_ptr) {
		tmQueueUserAPC(threadAgnosticMutexReleaseAPC, threadAgnosticMutex_ptr, (ULONG_PTR)mutex);
		threadAgnosticMutexWaitEvent(mutex->hEvent);
	}
	if (mutex->hMutex)
		CloseHandle(mutex->hMutex);
	if (mutex->hEvent)
		CloseHandle(mutex->hEvent);
	if (mutex == &s_tamStatic) {
		memset(mutex, 0, sizeof(*mutex));
		InterlockedDecrement(&s_tamStaticInUse);
	} else {
		memTrackFree(mutex, MEMTRACK_BLOCK_ORDINARY);
	}
}

// ---- Development test ----------------------------------------------------------

static TimerHandle s_tamTestTimer;
static float s_tamTestSlots[3];

DWORD WINAPI threadAgnosticMutexTestThread(void *index)
{
	int slot = (int)(intptr_t)index;
	uint32_t seed = GetTickCount() + (uint32_t)slot * 7919u;
	char name[32];
	for (;;) {
		quick_sprintf(name, sizeof(name), "TTAM_%d", randomIntInRangeSeeded(&seed, RandType_LCG, 0, 1));
		ThreadAgnosticMutex *m = threadAgnosticMutexCreate(name);
		SLEEP_TIMED((DWORD)randomIntInRangeSeeded(&seed, RandType_LCG, 0, 99));
		threadAgnosticMutexDestroy(m);
		s_tamTestSlots[slot] = timerElapsed(s_tamTestTimer);
	}
	return 0;
}

void threadAgnosticMutexTest(int mode)
{
	if (mode == 1) {
		char cmd[1024];
		for (int i = 0; i < 3; i++) {
			quick_sprintf(cmd, sizeof(cmd), "%s %d", getExecutableName(), i);
			system_detach(cmd, 0, 0);
			SLEEP_TIMED(10);
		}
		return;
	}
	s_tamTestTimer = timerAlloc();
	for (int i = 0; i < 3; i++) {
		HANDLE h = CreateThread(NULL, 0, threadAgnosticMutexTestThread, (void *)(intptr_t)i, 0, NULL);
		if (h)
			CloseHandle(h);
	}
	for (;;) {
		for (int i = 0; i < 3; i++)
			printf_timed("%4.1f ", s_tamTestSlots[i]);
		printf_timed("\n");
		SLEEP_TIMED(500);
	}
}
