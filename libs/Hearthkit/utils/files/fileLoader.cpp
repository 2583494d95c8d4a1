// Background file loader: requests come from any thread through a lock-free
// queue; only the loader thread touches the pending and needs-patching
// lists; completed loads wait in a list under fileLoader_CritSect (which also
// guards the action pool) until fileLoaderCheck delivers them.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "fileLoader.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "earray.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memorypool.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:fileLoaderThread");

#define fileExists(name) fileExistsEx((name), 0)

static int fileLoaderForceSingleCoreMode;
AUTO_CMD_INT(fileLoaderForceSingleCoreMode, fileLoaderForceSingleCoreMode) ACMD_FLAGS(0x17) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("Forces to use or not use the single-core fileLoader mode");

enum {
	FLA_LOAD = 0,
	FLA_LOAD_FROM_HOGG = 1,
	FLA_LOAD_FROM_HOGG_UNCOMPRESSED = 2,
	FLA_EXEC = 3,
};

typedef struct FileLoaderAction {
	union {
		struct FileLoaderAction *next; // the incoming queue's link
		uint64_t linkSpace;
	};
	uint32_t seq;
	int32_t priority;
	uint8_t bNeedsPatching;
	uint8_t patchState; // 1 ask the still-patching hook, 0 the request hook
	uint8_t type;
	uint8_t pad0;
	const char *filename;
	void *callback;  // LOAD: completion; hogg: loader-thread callback; EXEC: work
	void *slot2;     // LOAD: the bytes; hogg: completion
	union {
		int count;   // LOAD
		struct {
			void *bytes;
			int count;
			void *compressed;
			int compressedCount;
			uint32_t checksum;
		} res;
	};
	void *userData;
	uint8_t uncounted;
	uint8_t ownsName; // filename is the action's own copy (jobs)
	uint8_t pad1[2];
	HogFile *hog;
	char hogName[260];
} FileLoaderAction;
static_assert(sizeof(FileLoaderAction) == 324, "a loader action is 324 bytes");

static volatile LONG s_initState; // 0 none, 1 starting, 2 started
static CRITICAL_SECTION fileLoader_CritSect;
static MemoryPool *memPoolFileLoaderAction;
// The incoming queue: a lock-free stack, pushed by any thread and taken
// whole by the loader thread (nothing is popped singly, so no ABA).
static FileLoaderAction *volatile s_queue;
static HANDLE fileLoaderEventnothingtodo;
// Set while the loader thread is about to wait on the event: a request
// signals the event only then (each signal is a system call).
static volatile LONG s_loaderWaiting;
static ManagedThread *s_thread;
static volatile DWORD fileLoader_tid;

// Pending actions, loader thread only: those that may run in a heap by
// priority and age (below), the held (patching) and negative-priority ones
// in a list.
static FileLoaderAction **s_pending;
static FileLoaderAction **fileLoader_actions_need_patching; // loader thread only
static volatile LONG s_needPatchingCount;
static FileLoaderAction **s_completed;        // under the lock
static FileLoaderAction **s_delivering;       // fileLoaderCheck's thread
static volatile LONG s_deliveringCount;
static volatile LONG s_queuedCount;
static volatile LONG s_totalQueued;
static uint32_t s_nextSeq;                    // under the lock

static FileLoaderRequestHook s_requestHook;
static FileLoaderPatchingHook s_patchingHook;
static FileLoaderIdleHook s_idleHook;

static volatile LONG s_syncWrites;

// ---- Timing ring --------------------------------------------------------------------

static CRITICAL_SECTION s_timingLock;
static INIT_ONCE s_timingOnce = INIT_ONCE_STATIC_INIT;
static FileLoaderStatsBlock s_timing;
// The ring's sums by kind, kept as records are written, so that the
// statistics after every action need not walk all 256 records.
static struct {
	int64_t readTicks, readBytes, secondTicks, secondBytes;
} s_sums;

static BOOL CALLBACK timingLockInit(INIT_ONCE *, void *, void **)
{
	InitializeCriticalSection(&s_timingLock);
	return TRUE;
}

static void timingEnter(void)
{
	InitOnceExecuteOnce(&s_timingOnce, timingLockInit, NULL, NULL);
	EnterCriticalSection(&s_timingLock);
}

// Adds (sign 1) or takes out (sign -1) a record's share of the sums.
static void timingCount(const FileLoaderTiming *t, int sign)
{
	if (t->kind == FILELOADER_TIMING_READ) {
		s_sums.readTicks += sign * (t->end - t->start);
		s_sums.readBytes += sign * t->bytes;
	} else if (t->kind == FILELOADER_TIMING_SECOND) {
		s_sums.secondTicks += sign * (t->end - t->start);
		s_sums.secondBytes += sign * t->bytes;
	}
}

static void timingAdd(int64_t start, int64_t end, int64_t bytes, int kind)
{
	timingEnter();
	FileLoaderTiming *t = &s_timing.ring[s_timing.next];
	timingCount(t, -1);
	t->start = start;
	t->end = end;
	t->bytes = bytes;
	t->kind = kind;
	timingCount(t, 1);
	s_timing.next = (s_timing.next + 1) % FILELOADER_TIMING_COUNT;
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderTimingAddRead(int64_t start, int64_t end, int64_t bytes)
{
	timingAdd(start, end, bytes, FILELOADER_TIMING_READ);
}

void fileLoaderTimingAddSecond(int64_t start, int64_t end, int64_t bytes)
{
	timingAdd(start, end, bytes, FILELOADER_TIMING_SECOND);
}

void fileLoaderTimingAddExec(int64_t start, int64_t end)
{
	timingAdd(start, end, 0, FILELOADER_TIMING_EXEC);
}

void fileLoaderTimingOpenRead(void)
{
	int64_t now = timerCpuTicks64();
	timingEnter();
	FileLoaderTiming *t = &s_timing.ring[s_timing.next];
	timingCount(t, -1);
	t->start = t->end = now;
	t->bytes = 0;
	t->kind = FILELOADER_TIMING_READ;
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderTimingCloseRead(int64_t bytes)
{
	int64_t now = timerCpuTicks64();
	timingEnter();
	FileLoaderTiming *t = &s_timing.ring[s_timing.next];
	timingCount(t, -1);
	t->bytes = bytes;
	t->end = now;
	timingCount(t, 1);
	s_timing.next = (s_timing.next + 1) % FILELOADER_TIMING_COUNT;
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderComputeStats(void)
{
	timingEnter();
	const FileLoaderTiming *ring = s_timing.ring;
	int next = s_timing.next;
	int newest = next ? next - 1 : FILELOADER_TIMING_COUNT - 1;
	if (!ring[newest].end)
		newest = next;
	int64_t window = ring[newest].start - ring[next].start;
	if (window) {
		double ws = timerSeconds64(window);
		double rs = timerSeconds64(s_sums.readTicks);
		double ss = timerSeconds64(s_sums.secondTicks);
		FileLoaderStats *st = &s_timing.stats;
		st->idleFraction = (float)(1.0 - rs / ws);
		st->kbPerSecond = (float)((double)s_sums.readBytes / (ws * 1024.0));
		st->kbPerSecondReading = rs != 0.0 ? (float)((double)s_sums.readBytes / (rs * 1024.0)) : 0.0f;
		st->kbPerSecondSecond = ss != 0.0 ? (float)((double)s_sums.secondBytes / (ss * 1024.0)) : 0.0f;
		st->opsPerSecond = (float)((double)FILELOADER_TIMING_COUNT / ws);
	}
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderGetStats(FileLoaderStats *out)
{
	timingEnter();
	*out = s_timing.stats;
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderGetStatsBlock(FileLoaderStatsBlock *out)
{
	timingEnter();
	memcpy(out, &s_timing, sizeof(*out));
	LeaveCriticalSection(&s_timingLock);
}

void fileLoaderTimingResetForTest(void)
{
	timingEnter();
	memset(&s_timing, 0, sizeof(s_timing));
	memset(&s_sums, 0, sizeof(s_sums));
	LeaveCriticalSection(&s_timingLock);
}

// ---- Actions ------------------------------------------------------------------------

static FileLoaderAction *actionAlloc(int priority)
{
	EnterCriticalSection(&fileLoader_CritSect);
	FileLoaderAction *a = (FileLoaderAction *)mpAlloc(memPoolFileLoaderAction);
	a->seq = s_nextSeq++;
	LeaveCriticalSection(&fileLoader_CritSect);
	a->priority = priority;
	return a;
}

static void actionFree(FileLoaderAction *a)
{
	if (a->ownsName)
		hkFree((void *)a->filename);
	EnterCriticalSection(&fileLoader_CritSect);
	mpFree(memPoolFileLoaderAction, a);
	LeaveCriticalSection(&fileLoader_CritSect);
}

static void completedPush(FileLoaderAction *a)
{
	EnterCriticalSection(&fileLoader_CritSect);
	eaPush(&s_completed, a);
	LeaveCriticalSection(&fileLoader_CritSect);
}

static void doAction(FileLoaderAction *a)
{
	switch (a->type) {
	case FLA_LOAD: {
		PERFINFO_AUTO_START("doAction:LOAD");
		int64_t start = timerCpuTicks64();
		int count = 0;
		a->slot2 = fileAlloc(a->filename, &count);
		a->count = a->slot2 ? count : 0;
		fileLoaderTimingAddRead(start, timerCpuTicks64(), a->count);
		completedPush(a);
		PERFINFO_AUTO_STOP();
		break;
	}
	case FLA_LOAD_FROM_HOGG:
	case FLA_LOAD_FROM_HOGG_UNCOMPRESSED: {
		PERFINFO_AUTO_START("doAction:LOAD_FROM_HOGG");
		memset(&a->res, 0, sizeof(a->res));
		if (!a->hog)
			devassert(0);
		int index = a->hog ? hogFileFind(a->hog, a->filename) : -1;
		if (index >= 0) {
			int64_t start = timerCpuTicks64();
			uint32_t n = 0;
			void *packed = a->type == FLA_LOAD_FROM_HOGG ? hogFileExtractCompressed(a->hog, index, &n) : NULL;
			if (packed) {
				a->res.compressed = packed;
				a->res.compressedCount = (int)n;
				fileLoaderTimingAddRead(start, timerCpuTicks64(), n);
			} else {
				bool crcOk = false;
				n = 0;
				a->res.bytes = hogFileExtract(a->hog, index, &n, &crcOk);
				a->res.count = a->res.bytes ? (int)n : 0;
				a->res.checksum = hogFileGetFileChecksum(a->hog, index);
				fileLoaderTimingAddRead(start, timerCpuTicks64(), a->res.count);
			}
		}
		if (a->callback)
			((FileLoaderHoggFunc)a->callback)(a->filename, a->res.bytes, a->res.count, a->res.compressed,
				a->res.compressedCount, a->res.checksum, a->userData);
		completedPush(a);
		PERFINFO_AUTO_STOP();
		break;
	}
	case FLA_EXEC: {
		PERFINFO_AUTO_START("doAction:EXEC");
		int64_t start = timerCpuTicks64();
		((FileLoaderExecFunc)a->callback)(a->filename, a->userData);
		fileLoaderTimingAddExec(start, timerCpuTicks64());
		actionFree(a);
		PERFINFO_AUTO_STOP();
		break;
	}
	default:
		assert(0);
		break;
	}
	fileLoaderComputeStats();
}

// The runnable actions as a binary heap of keys: priority in the high
// word, the sequence number inverted in the low one, so that the largest
// key runs first (highest priority, oldest on ties) and picking one
// compares keys without touching the actions.
typedef struct ReadyEntry {
	uint64_t key;
	FileLoaderAction *action;
} ReadyEntry;
static ReadyEntry *s_ready;
static int s_readyCount, s_readyMax;

static uint64_t readyKey(const FileLoaderAction *a)
{
	return ((uint64_t)((uint32_t)a->priority ^ 0x80000000u) << 32) | (uint32_t)~a->seq;
}

static void readyPush(FileLoaderAction *a)
{
	if (s_readyCount == s_readyMax) {
		s_readyMax = s_readyMax ? s_readyMax * 2 : 64;
		s_ready = (ReadyEntry *)hkRealloc(s_ready, (size_t)s_readyMax * sizeof(ReadyEntry));
	}
	ReadyEntry e = {readyKey(a), a};
	int i = s_readyCount++;
	while (i > 0) {
		int up = (i - 1) / 2;
		if (s_ready[up].key >= e.key)
			break;
		s_ready[i] = s_ready[up];
		i = up;
	}
	s_ready[i] = e;
}

// The pending action to run next (highest priority, oldest on ties; held
// and negative-priority actions never), taken out; null for none.
static FileLoaderAction *findNextLoad(void)
{
	if (!s_readyCount)
		return NULL;
	FileLoaderAction *top = s_ready[0].action;
	int n = --s_readyCount;
	if (n) {
		ReadyEntry last = s_ready[n];
		int i = 0;
		for (;;) {
			int m = 2 * i + 1;
			if (m >= n)
				break;
			if (m + 1 < n && s_ready[m + 1].key > s_ready[m].key)
				m++;
			if (s_ready[m].key <= last.key)
				break;
			s_ready[i] = s_ready[m];
			i = m;
		}
		s_ready[i] = last;
	}
	return top;
}

// Places a pending action by whether it may run.
static void pendingAdd(FileLoaderAction *a)
{
	if (a->bNeedsPatching || a->priority < 0)
		eaPush(&s_pending, a);
	else
		readyPush(a);
}

static int patchingOrder(const void *pa, const void *pb)
{
	const FileLoaderAction *a = *(const FileLoaderAction *const *)pa;
	const FileLoaderAction *b = *(const FileLoaderAction *const *)pb;
	if (a->priority != b->priority)
		return a->priority < b->priority ? -1 : 1;
	return a->seq > b->seq ? -1 : a->seq < b->seq ? 1 : 0;
}

static void fileLoaderCheckPatchingStatus(void)
{
	int n = eaSize(&fileLoader_actions_need_patching);
	qsort(fileLoader_actions_need_patching, (size_t)n, sizeof(FileLoaderAction *), patchingOrder);
	int stopAsking = 0;
	for (int i = n - 1; i >= 0; i--) {
		FileLoaderAction *action = fileLoader_actions_need_patching[i];
		assert(action->bNeedsPatching);
		FileLoaderAction *a = action;
		for (;;) {
			if (a->patchState == 1) {
				a->bNeedsPatching = s_patchingHook ? (uint8_t)(s_patchingHook(a->filename) != 0) : 0;
				if (!a->bNeedsPatching) {
					InterlockedDecrement(&s_needPatchingCount);
					eaRemove(&fileLoader_actions_need_patching, i);
					int at = eaFind(&s_pending, a);
					if (at >= 0)
						eaRemoveFast(&s_pending, at);
					pendingAdd(a);
				}
				break;
			}
			int answer = stopAsking || !s_requestHook ? 3 : s_requestHook(a->filename);
			if (answer == 1 || answer == 2) {
				a->patchState = 1;
				break;
			}
			if (answer == 0) {
				a->patchState = 1;
				continue; // examined again at once
			}
			if (answer == 3) {
				stopAsking = 1;
				break;
			}
			assert(0);
			break;
		}
	}
}

static void queueDrain(void)
{
	FileLoaderAction *list = (FileLoaderAction *)InterlockedExchangePointer((void *volatile *)&s_queue, NULL);
	// The stack comes newest first: reverse it into queue order.
	FileLoaderAction *ordered = NULL;
	while (list) {
		FileLoaderAction *next = list->next;
		list->next = ordered;
		ordered = list;
		list = next;
	}
	while (ordered) {
		FileLoaderAction *a = ordered;
		ordered = ordered->next;
		PERFINFO_AUTO_START("queuing new action");
		int answer = 0;
		if (s_requestHook && !a->uncounted && a->filename && a->type != FLA_LOAD_FROM_HOGG &&
			a->type != FLA_LOAD_FROM_HOGG_UNCOMPRESSED && !fileIsAbsolutePath(a->filename) &&
			strchr(a->filename, '/'))
			answer = s_requestHook(a->filename);
		if (answer >= 1 && answer <= 3) {
			a->bNeedsPatching = 1;
			a->patchState = answer == 3 ? 0 : 1;
			InterlockedIncrement(&s_needPatchingCount);
			eaPush(&fileLoader_actions_need_patching, a);
		} else {
			a->bNeedsPatching = 0;
		}
		pendingAdd(a);
		PERFINFO_AUTO_STOP();
	}
}

static DWORD WINAPI fileLoaderThread(void *)
{
	fileLoader_tid = GetCurrentThreadId();
	PERFINFO_AUTO_THREAD_FRAME_BEGIN("fileLoaderThread");
	for (;;) {
		if (gMasterDiskLayoutInited)
			SleepEx(0, TRUE);
		int hadPending = eaSize(&s_pending) + s_readyCount > 0;
		int ran = 0;
		if (hadPending) {
			if (eaSize(&fileLoader_actions_need_patching))
				fileLoaderCheckPatchingStatus();
			FileLoaderAction *action = findNextLoad();
			if (action) {
				HK_CHECK(eaFind(&fileLoader_actions_need_patching, action) == -1,
					"-1==((1?0:(EAPtrTest(&fileLoader_actions_need_patching),**(&fileLoader_actions_need_patching)==(action),0)),eaFind_dbg((ccEArrayHandle*)(&fileLoader_actions_need_patching),action))",
					NULL);
				assert(!action->bNeedsPatching);
				int counted = !action->uncounted;
				doAction(action); // an exec action is freed here
				if (counted)
					InterlockedDecrement(&s_queuedCount);
				ran = 1;
			}
		}
		// Nothing can become runnable without a push unless an action is held
		// for patching: then the loop polls the hooks instead of waiting.
		if (!hadPending || (!ran && !eaSize(&fileLoader_actions_need_patching))) {
			InterlockedExchange(&s_loaderWaiting, 1);
			if (!s_queue)
				WaitForSingleObjectEx(fileLoaderEventnothingtodo, INFINITE, TRUE);
			InterlockedExchange(&s_loaderWaiting, 0);
		} else if (!ran && s_idleHook)
			s_idleHook();
		queueDrain();
	}
	PERFINFO_AUTO_THREAD_FRAME_END();
	return 0;
}

static void fileLoaderInit(void)
{
	if (s_initState == 2)
		return;
	if (InterlockedCompareExchange(&s_initState, 1, 0) != 0) {
		while (s_initState != 2)
			Sleep(1);
		return;
	}
	// Held only for a pool call or a list swap: a waiter spins briefly
	// rather than sleeping in the kernel.
	InitializeCriticalSectionAndSpinCount(&fileLoader_CritSect, 4000);
	memPoolFileLoaderAction = createMemoryPoolNamed("FileLoaderAction");
	initMemoryPool(memPoolFileLoaderAction, sizeof(FileLoaderAction), 32);
	mpSetMode(memPoolFileLoaderAction, MP_FLAG_MODE);
	fileLoaderEventnothingtodo = CreateEventW(NULL, FALSE, FALSE, NULL);
	ManagedThread *fileLoader_ptr = tmCreateThread(fileLoaderThread, NULL, 262144, -1, "fileLoaderThread");
	assert(fileLoader_ptr);
	s_thread = fileLoader_ptr;
	s_initState = 2;
}

// Starts the loader, checks the calling thread and gives a numbered action.
static FileLoaderAction *requestBegin(int priority)
{
	fileLoaderInit();
	HK_CHECK(fileLoader_tid != GetCurrentThreadId(), "fileLoader_tid != GetCurrentThreadId()", NULL);
	return actionAlloc(priority);
}

static void requestPush(FileLoaderAction *a)
{
	if (!a->uncounted) {
		InterlockedIncrement(&s_queuedCount);
		InterlockedIncrement(&s_totalQueued);
		InterlockedIncrement((LONG *)&g_fileStats.fileloader_queues);
	}
	FileLoaderAction *head;
	do {
		head = s_queue;
		a->next = head;
	} while (InterlockedCompareExchangePointer((void *volatile *)&s_queue, a, head) != head);
	if (InterlockedExchange(&s_loaderWaiting, 0))
		SetEvent(fileLoaderEventnothingtodo);
}

void fileLoaderRequestLoad(const char *filename, int priority, FileLoaderLoadFunc callback, void *userData)
{
	FileLoaderAction *a = requestBegin(priority);
	if (!filename)
		filename = "";
	devassert(fileExists(filename) && !fileIsAbsolutePath(filename));
	// One look-up in the string pool serves the check and the action: the
	// pooled copy either way, as the caller's text may go.
	const char *pooled = allocAddString(filename);
	if (filename != pooled)
		(void)SUPERASSERT_REPORT_("filename == allocAddString(filename)", NULL);
	a->type = FLA_LOAD;
	a->filename = pooled;
	a->callback = (void *)callback;
	a->userData = userData;
	requestPush(a);
}

void fileLoaderRequestLoadFromHogg(HogFile *hog, const char *entryName, int priority, int uncompressedOnly,
	FileLoaderHoggFunc threadCallback, FileLoaderHoggFunc callback, void *userData)
{
	FileLoaderAction *a = requestBegin(priority);
	a->type = uncompressedOnly ? FLA_LOAD_FROM_HOGG_UNCOMPRESSED : FLA_LOAD_FROM_HOGG;
	a->filename = entryName ? allocAddCaseSensitiveString(entryName) : NULL;
	a->callback = (void *)threadCallback;
	a->slot2 = (void *)callback;
	a->userData = userData;
	a->hog = hog;
	const char *name = hog ? hogFileGetArchiveFileName(hog) : NULL;
	if (name) {
		strncpy(a->hogName, name, sizeof(a->hogName) - 1);
	}
	requestPush(a);
}

void fileLoaderRequestExec(const char *userText, int priority, int uncounted, FileLoaderExecFunc fn, void *userData)
{
	FileLoaderAction *a = requestBegin(priority);
	a->type = FLA_EXEC;
	a->filename = userText ? allocAddCaseSensitiveString(userText) : NULL;
	a->callback = (void *)fn;
	a->userData = userData;
	a->uncounted = uncounted ? 1 : 0;
	requestPush(a);
}

void fileLoaderQueueJob(const char *path, int flags, FileLoaderJobFunc callback, void *data)
{
	(void)flags;
	if (!callback)
		return;
	FileLoaderAction *a = requestBegin(0);
	a->type = FLA_EXEC;
	size_t n = path ? strlen(path) : 0;
	char *copy = (char *)hkMalloc(n + 1);
	memcpy(copy, path ? path : "", n + 1);
	a->filename = copy;
	a->ownsName = 1;
	a->callback = (void *)callback;
	a->userData = data;
	requestPush(a);
}

void fileLoaderCheck(void)
{
	if (s_initState != 2)
		return;
	PERFINFO_AUTO_START("fileLoaderCheck");
	EnterCriticalSection(&fileLoader_CritSect);
	FileLoaderAction **moved = s_completed;
	s_completed = s_delivering; // the emptied list of the last delivery
	s_delivering = moved;
	InterlockedExchange(&s_deliveringCount, eaSize(&s_delivering));
	LeaveCriticalSection(&fileLoader_CritSect);
	for (int i = 0; i < eaSize(&s_delivering); i++) {
		FileLoaderAction *a = s_delivering[i];
		switch (a->type) {
		case FLA_LOAD:
			if (a->callback)
				((FileLoaderLoadFunc)a->callback)(a->filename, a->slot2, a->count, a->userData);
			else
				hkFree(a->slot2);
			break;
		case FLA_LOAD_FROM_HOGG:
		case FLA_LOAD_FROM_HOGG_UNCOMPRESSED:
			if (a->slot2) {
				((FileLoaderHoggFunc)a->slot2)(a->filename, a->res.bytes, a->res.count, a->res.compressed,
					a->res.compressedCount, a->res.checksum, a->userData);
			} else {
				hkFree(a->res.bytes);
				hkFree(a->res.compressed);
			}
			break;
		default:
			assert(0);
			break;
		}
		if (a->ownsName)
			hkFree((void *)a->filename);
		InterlockedDecrement(&s_deliveringCount);
	}
	// The delivered actions go back to the pool under one hold of the lock.
	EnterCriticalSection(&fileLoader_CritSect);
	for (int i = 0; i < eaSize(&s_delivering); i++)
		mpFree(memPoolFileLoaderAction, s_delivering[i]);
	LeaveCriticalSection(&fileLoader_CritSect);
	eaClear(&s_delivering);
	PERFINFO_AUTO_STOP();
}

int fileLoaderActionsPending(void)
{
	if (s_initState != 2)
		return 0;
	EnterCriticalSection(&fileLoader_CritSect);
	int n = eaSize(&s_completed) + (int)s_deliveringCount;
	LeaveCriticalSection(&fileLoader_CritSect);
	return n + (int)s_queuedCount;
}

int fileLoaderPendingCount(void)
{
	return fileLoaderActionsPending();
}

int fileLoaderPatchingCount(void)
{
	return (int)s_needPatchingCount;
}

int fileLoaderTotalQueued(void)
{
	return (int)s_totalQueued;
}

void fileLoaderSetHooks(FileLoaderRequestHook requestHook, FileLoaderPatchingHook patchingHook,
	FileLoaderIdleHook idleHook)
{
	s_requestHook = requestHook;
	s_patchingHook = patchingHook;
	s_idleHook = idleHook;
}

int hearthkitSyncFileWrites(void)
{
	return (int)s_syncWrites;
}

void hearthkitSetSyncFileWrites(int on)
{
	InterlockedExchange(&s_syncWrites, on ? 1 : 0);
}
