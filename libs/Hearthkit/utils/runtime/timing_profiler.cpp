// Zone profiler: per-thread zone trees with call counts, cycles and the
// longest run, thread frames cut to at least 20,000,000 cycles, recursion
// control, depth limit, remote flags, host table; frame records handed to
// the attached readers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "timing_profiler.h"

#include <string.h>

#include "autorun.h"
#include "floorhooks.h"
#include "intrinsics.h"
#include "eventlocks.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"

AUTO_MEMBUDGET("EngineMisc");

AutoTimersPublicState autoTimersPublicState;


// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

typedef struct AutoTimerLock {
	EventCriticalSection cs;
} AutoTimerLock;

typedef struct AutoTimerRoot {
	PerformanceInfo *tree; // lookup tree of the top-level zones
	struct {
		struct {
			uint64_t begin;
			uint64_t end;
		} cycles;
	} frame;
	uint64_t osCycles, osUser, osKernel; // deltas of the frame
	PerformanceInfo *first, *last;       // top-level zones in creation order
} AutoTimerRoot;

typedef struct AutoTimerThread AutoTimerThread;
struct AutoTimerThread {
	AutoTimerThread *nextThread;
	char *name;
	uint32_t instanceId;
	uint32_t threadID;
	HANDLE threadHandle;
	uint32_t frameCount;
	uint32_t frameCountAtReset;
	uint32_t lastFrameWriteMs;
	uint64_t prevOsCycles, prevOsUser, prevOsKernel;
	struct {
		volatile LONG enabledCount;
		volatile LONG recursionDisabledCount;
		volatile LONG recursionDisabledExternallyCount;
		volatile LONG resetOnNextCall;
	} special;
	struct {
		uint32_t isAdded : 1;
		uint32_t isDead : 1;
	} cleanupThread;
	struct {
		uint64_t cycles, user, kernel, tsc;
		int valid;
	} scan;
	uint32_t nextZoneId;
	uint32_t flagChangeCount;
	AutoTimerRoot roots[2];
	AutoTimerRoot *curRoot;
	int lastMaxDepth;
	uint32_t lastSequence;
	uint32_t lastFlagChangeCount;
	struct {
		PerformanceInfo *top;
	} timerStack;
	int recordedDepth;
	int callDepth;
	struct {
		uint32_t hasNewTimers : 1;
		uint32_t nameSent : 1;
		uint32_t inFrame : 1;
		uint32_t writingFrame : 1;
		uint32_t osBaseline : 1;
	} flags;
};

struct AutoTimerFrameReader {
	AutoTimerFrameReader *next;
	AutoTimerFrameCallback callback;
	void *userData;
	uint32_t sequence;
};

typedef BOOL(WINAPI *QueryThreadCycleTimeFn)(HANDLE, PULONG64);
typedef BOOL(WINAPI *GetThreadTimesFn)(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME, LPFILETIME);
typedef BOOL(WINAPI *GetProcessTimesFn)(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME, LPFILETIME);
typedef HANDLE(WINAPI *OpenThreadFn)(DWORD, BOOL, DWORD);
typedef BOOL(WINAPI *QueryProcessCycleTimeFn)(HANDLE, PULONG64);
typedef BOOL(WINAPI *QueryIdleProcessorCycleTimeFn)(PULONG, PULONG64);
typedef BOOL(WINAPI *GetPerformanceInfoFn)(void *, DWORD);
typedef BOOL(WINAPI *GetProcessMemoryInfoFn)(HANDLE, void *, DWORD);

static struct {
	struct {
		AutoTimerLock threadInstance;
		AutoTimerLock memPool;
		AutoTimerLock sequencing;
	} cs;
	struct {
		AutoTimerThread *head;
		AutoTimerThread *tail;
		volatile uint32_t lock;
		volatile DWORD lockThreadID;
	} threadList;
	struct {
		AutoTimerFrameReader *list;
		uint32_t streamCount;
		uint32_t nextSequence;
		uint32_t lowestSequence;
		uint32_t highestSequence;
	} readers;
	uint32_t processID;
	int maxDepth;
	int inited;
	volatile LONG nextInstanceId;
	struct {
		volatile LONG count;
		volatile DWORD ownerThreadID;
	} creation;
	int creating;
	struct {
		GetThreadTimesFn GetThreadTimes;
		GetProcessTimesFn GetProcessTimes;
		OpenThreadFn OpenThread;
		QueryThreadCycleTimeFn QueryThreadCycleTime;
		QueryProcessCycleTimeFn QueryProcessCycleTime;
		QueryIdleProcessorCycleTimeFn QueryIdleProcessorCycleTime;
		GetPerformanceInfoFn GetPerformanceInfo;
		GetProcessMemoryInfoFn GetProcessMemoryInfo;
	} os;
	const AutoTimerFunctionTable *host;
	volatile LONG reportedStopError;
} autoTimers = {{}, {}, {}, 0, 30};

static AutoTimersPublicState *autoTimersPublicStateList[8];
static uint32_t autoTimersPublicStateSize;

// Zone records come from the allocator the library's installer sets (the
// "PerformanceInfo" memory pool, booked to this file); unset, no zone is
// recorded.
static AutoTimerRecordAlloc sRecordAlloc;

void autoTimerSetRecordAlloc(AutoTimerRecordAlloc alloc)
{
	sRecordAlloc = alloc;
}
static AutoTimerCycleSource s_cycleSource;

// The calling thread's record (the thread-local slot).
static thread_local AutoTimerThread *t_td;

static inline uint64_t cyclesNow(void)
{
	if (HK_UNLIKELY(s_cycleSource != nullptr))
		return s_cycleSource();
	return hkRdtsc();
}

// The packet layer has no read position yet: packet zones count runs only.
static inline uint64_t packetPosition(Packet *pak)
{
	(void)pak;
	return 0;
}

// ---------------------------------------------------------------------------
// Locks: cs.sequencing before cs.memPool; cs.threadInstance never while
// holding either, cs.memPool never while holding cs.threadInstance.
// ---------------------------------------------------------------------------

static void atLockEnter(AutoTimerLock *lock)
{
	DWORD tid = GetCurrentThreadId();
	if (lock == &autoTimers.cs.threadInstance) {
		(void)HK_CHECK(autoTimers.cs.memPool.cs.ownerThreadID != tid, "autoTimers.cs.memPool.cs.ownerThreadID != tid", NULL);
		(void)HK_CHECK(autoTimers.cs.sequencing.cs.ownerThreadID != tid, "autoTimers.cs.sequencing.cs.ownerThreadID != tid", NULL);
	} else if (lock == &autoTimers.cs.memPool) {
		(void)HK_CHECK(autoTimers.cs.threadInstance.cs.ownerThreadID != tid, "autoTimers.cs.threadInstance.cs.ownerThreadID != tid", NULL);
	}
	csEnter(&lock->cs);
}

// True when this was the outermost leave.
static int atLockLeave(AutoTimerLock *lock)
{
	AutoTimerLock *cs = lock;
	(void)HK_CHECK(cs->cs.ownerThreadID == (GetCurrentThreadId()), "cs->cs.ownerThreadID == (GetCurrentThreadId())", NULL);
	(void)HK_CHECK(cs->cs.ownerEnterCount, "cs->cs.ownerEnterCount", NULL);
	int outermost = cs->cs.ownerEnterCount == 1;
	csLeave(&cs->cs);
	return outermost;
}

static void atLockSequencingAndMemPool(void)
{
	atLockEnter(&autoTimers.cs.sequencing);
	atLockEnter(&autoTimers.cs.memPool);
}

static void atUnlockSequencingAndMemPool(void)
{
	int leftMemPool = atLockLeave(&autoTimers.cs.memPool);
	int leftSequencing = atLockLeave(&autoTimers.cs.sequencing);
	(void)HK_CHECK(leftMemPool == leftSequencing, "leftMemPool == leftSequencing", NULL);
}

static void threadListWriteLock(void)
{
	writeLockU32(&autoTimers.threadList.lock, 0);
	autoTimers.threadList.lockThreadID = GetCurrentThreadId();
}

static void threadListWriteUnlock(void)
{
	DWORD curThreadID = GetCurrentThreadId();
	(void)HK_CHECK(autoTimers.threadList.lockThreadID == curThreadID, "autoTimers.threadList.lockThreadID == curThreadID", NULL);
	autoTimers.threadList.lockThreadID = 0;
	writeUnlockU32(&autoTimers.threadList.lock);
}

// ---------------------------------------------------------------------------
// Recursion control on a known record
// ---------------------------------------------------------------------------

static inline void tdDisable(AutoTimerThread *td)
{
	if (td && InterlockedIncrement(&td->special.recursionDisabledCount) == 1)
		InterlockedIncrement(&td->special.enabledCount);
}

static inline void tdEnable(AutoTimerThread *td)
{
	if (td && InterlockedDecrement(&td->special.recursionDisabledCount) == 0)
		InterlockedDecrement(&td->special.enabledCount);
}

// ---------------------------------------------------------------------------
// Thread records
// ---------------------------------------------------------------------------

static AutoTimerThread *tdCreate(int mayWait)
{
	DWORD tid = GetCurrentThreadId();
	for (;;) {
		if (autoTimers.creation.ownerThreadID == tid)
			return nullptr; // re-entrant creation on this thread
		if (InterlockedIncrement(&autoTimers.creation.count) == 1)
			break;
		InterlockedDecrement(&autoTimers.creation.count);
		if (!mayWait)
			return nullptr;
		Sleep(1);
	}
	autoTimers.creation.ownerThreadID = tid;
	autoTimers.creating = 1;

	AutoTimerThread *td = nullptr;
	int listLocked = autoTimers.threadList.lockThreadID != tid; // the cleanup thread holds it already
	if (listLocked)
		threadListWriteLock();
	atLockEnter(&autoTimers.cs.threadInstance);
	for (AutoTimerThread *it = autoTimers.threadList.head; it; it = it->nextThread) {
		if (it->threadID == tid && it->threadHandle && WaitForSingleObject(it->threadHandle, 0) != WAIT_OBJECT_0) {
			td = it; // made earlier by a thread scan
			tdDisable(td);
			break;
		}
	}
	if (!td) {
		td = (AutoTimerThread *)hkCalloc(1, sizeof(*td));
		if (td) {
			td->special.recursionDisabledCount = 1;
			td->special.enabledCount = 1;
			LONG id;
			do {
				id = InterlockedIncrement(&autoTimers.nextInstanceId);
			} while (!id);
			td->instanceId = (uint32_t)id;
			td->threadID = tid;
			td->nextZoneId = 1;
			td->curRoot = &td->roots[0];
			td->lastMaxDepth = -1;
			HANDLE h = nullptr;
			if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS))
				h = nullptr;
			td->threadHandle = h;
			if (!h) {
				hkFree(td);
				td = nullptr;
			} else {
				(void)HK_CHECK(!td->nextThread, "!td->nextThread", NULL);
				if (autoTimers.threadList.tail) {
					(void)HK_CHECK(!autoTimers.threadList.tail->nextThread, "!autoTimers.threadList.tail->nextThread", NULL);
					autoTimers.threadList.tail->nextThread = td;
				} else {
					autoTimers.threadList.head = td;
				}
				autoTimers.threadList.tail = td;
			}
		}
	}
	// The record stays switched off until the locks are left: their leave
	// records a value zone.
	if (td)
		t_td = td;
	atLockLeave(&autoTimers.cs.threadInstance);
	if (listLocked)
		threadListWriteUnlock();
	autoTimers.creating = 0;
	autoTimers.creation.ownerThreadID = 0;
	InterlockedDecrement(&autoTimers.creation.count);
	tdEnable(td);
	return td;
}

static inline AutoTimerThread *tdGet(int mayWait)
{
	AutoTimerThread *td = t_td;
	if (HK_LIKELY(td != nullptr))
		return td;
	return tdCreate(mayWait);
}

// ---------------------------------------------------------------------------
// Lookup trees: ordered by key address, then kind
// ---------------------------------------------------------------------------

static inline int zoneCompare(const PerformanceInfo *pi, PerfInfoStaticData *key, int kind)
{
	if ((uintptr_t)key != (uintptr_t)pi->key)
		return (uintptr_t)key < (uintptr_t)pi->key ? -1 : 1;
	int k = pi->info & AUTO_TIMER_INFO_KIND_MASK;
	return kind == k ? 0 : (kind < k ? -1 : 1);
}

static inline PerformanceInfo *treeFind(PerformanceInfo *node, PerfInfoStaticData *key, int kind)
{
	while (node) {
		int c = zoneCompare(node, key, kind);
		if (!c)
			return node;
		node = c < 0 ? node->lower : node->higher;
	}
	return nullptr;
}

// In-order flattening into a list linked through `higher`.
static PerformanceInfo *treeFlatten(PerformanceInfo *node, PerformanceInfo *rest, int *count)
{
	while (node) {
		PerformanceInfo *lower = node->lower;
		node->lower = nullptr;
		node->higher = treeFlatten(node->higher, rest, count);
		++*count;
		rest = node;
		node = lower;
	}
	return rest;
}

static PerformanceInfo *treeBuildFromArray(PerformanceInfo **nodes, int lo, int hi)
{
	if (lo > hi)
		return nullptr;
	int mid = lo + (hi - lo) / 2;
	PerformanceInfo *n = nodes[mid];
	n->lower = treeBuildFromArray(nodes, lo, mid - 1);
	n->higher = treeBuildFromArray(nodes, mid + 1, hi);
	return n;
}

// Takes count nodes off the front of *list and returns them as a balanced tree.
static PerformanceInfo *treeBuildFromList(PerformanceInfo **list, int count)
{
	if (count <= 0)
		return nullptr;
	int lowerCount = (count - 1) / 2;
	PerformanceInfo *lower = treeBuildFromList(list, lowerCount);
	PerformanceInfo *n = *list;
	*list = n->higher;
	n->lower = lower;
	n->higher = treeBuildFromList(list, count - 1 - lowerCount);
	return n;
}

static PerformanceInfo *treeRebalance(PerformanceInfo *root)
{
	int count = 0;
	PerformanceInfo *list = treeFlatten(root, nullptr, &count);
	if (count <= 1000) {
		PerformanceInfo *timers[1000];
		PerformanceInfo *cur = list;
		int hi = -1;
		while (cur) {
			timers[++hi] = cur;
			cur = cur->higher;
		}
		(void)HK_CHECK(hi < 1000, "hi < 1000", NULL);
		(void)HK_CHECK(count == hi + 1, "cur - timers == hi + 1", NULL);
		return treeBuildFromArray(timers, 0, hi);
	}
	return treeBuildFromList(&list, count);
}

// ---------------------------------------------------------------------------
// Operating-system times
// ---------------------------------------------------------------------------

static inline uint64_t fileTime64(const FILETIME *ft)
{
	return ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
}

static void osReadThreadTimes(AutoTimerThread *td, uint64_t *cycles, uint64_t *user, uint64_t *kernel)
{
	ULONG64 c = 0;
	FILETIME fc, fe, fk, fu;
	*cycles = *user = *kernel = 0;
	if (autoTimers.os.QueryThreadCycleTime && autoTimers.os.QueryThreadCycleTime(td->threadHandle, &c))
		*cycles = c;
	if (autoTimers.os.GetThreadTimes && autoTimers.os.GetThreadTimes(td->threadHandle, &fc, &fe, &fk, &fu)) {
		*user = fileTime64(&fu);
		*kernel = fileTime64(&fk);
	}
}

static void osTakeBaseline(AutoTimerThread *td)
{
	osReadThreadTimes(td, &td->prevOsCycles, &td->prevOsUser, &td->prevOsKernel);
	td->flags.osBaseline = 1;
}

// Deltas since the baseline into root; the first read only sets the baseline.
static void osUpdateRoot(AutoTimerThread *td, AutoTimerRoot *root)
{
	uint64_t c, u, k;
	osReadThreadTimes(td, &c, &u, &k);
	if (td->flags.osBaseline) {
		root->osCycles = c ? c - td->prevOsCycles : 0;
		root->osUser = u ? u - td->prevOsUser : 0;
		root->osKernel = k ? k - td->prevOsKernel : 0;
	}
	td->prevOsCycles = c;
	td->prevOsUser = u;
	td->prevOsKernel = k;
	td->flags.osBaseline = 1;
}

// ---------------------------------------------------------------------------
// Frame records
// ---------------------------------------------------------------------------

typedef struct BitWriter {
	uint8_t *data;
	uint32_t bits;
	uint32_t capacity; // bytes
} BitWriter;

static void bwBit(BitWriter *bw, uint32_t bit)
{
	uint32_t byte = bw->bits >> 3;
	if (byte >= bw->capacity) {
		uint32_t cap = bw->capacity ? bw->capacity * 2 : 256;
		uint8_t *d = (uint8_t *)hkRealloc(bw->data, cap);
		if (!d)
			return;
		memset(d + bw->capacity, 0, cap - bw->capacity);
		bw->data = d;
		bw->capacity = cap;
	}
	if (bit & 1)
		bw->data[byte] |= (uint8_t)(1u << (bw->bits & 7));
	bw->bits++;
}

static void bwBits(BitWriter *bw, uint64_t value, int count)
{
	for (int i = 0; i < count; i++)
		bwBit(bw, (uint32_t)(value >> i) & 1);
}

static void bwString(BitWriter *bw, const char *s)
{
	uint32_t len = s ? (uint32_t)strlen(s) : 0;
	bwBits(bw, len, 32);
	for (uint32_t i = 0; i < len; i++)
		bwBits(bw, (uint8_t)s[i], 8);
}

static void bwPacked32(BitWriter *bw, uint32_t v)
{
	if (v <= 7) {
		bwBit(bw, 1);
		bwBits(bw, v, 3);
	} else if (v < 256) {
		bwBits(bw, 2, 2); // 0, 1
		bwBits(bw, v, 8);
	} else if (v < 1024) {
		bwBits(bw, 4, 3); // 0, 0, 1
		bwBits(bw, v, 10);
	} else if (v <= 65535) {
		bwBits(bw, 8, 4); // 0, 0, 0, 1
		bwBits(bw, v, 16);
	} else {
		bwBits(bw, 0, 4);
		bwBits(bw, v, 32);
	}
}

static void bwPacked64(BitWriter *bw, uint64_t v)
{
	uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
	uint32_t w = hi ? hi : lo;
	uint32_t c = w < (1u << 8) ? 0 : w < (1u << 16) ? 1 : w < (1u << 24) ? 2 : 3;
	if (hi)
		c += 4;
	bwBits(bw, c, 3);
	bwBits(bw, v, (int)(c + 1) * 8);
}

typedef struct FrameWrite {
	BitWriter bw;
	int full;
	int clear;          // clear total and count as written
	int hasNewTimers;
} FrameWrite;

static void writeZoneList(FrameWrite *fw, PerformanceInfo *first)
{
	int wroteNewChild = 0;
	for (PerformanceInfo *pi = first; pi; pi = pi->nextSibling) {
		int written = (pi->info & AUTO_TIMER_INFO_WRITTEN) != 0;
		if (written && !fw->full && !pi->count) {
			bwBit(&fw->bw, 0);
			continue;
		}
		bwBit(&fw->bw, 1);
		if (!written || fw->full) {
			(void)HK_CHECK(fw->full || fw->hasNewTimers, "isFullUpdate || hasNewChildInTree", NULL);
			int kind = pi->info & AUTO_TIMER_INFO_KIND_MASK;
			bwString(&fw->bw, pi->locName);
			bwBits(&fw->bw, (uint32_t)kind, 3);
			if (kind == AUTO_TIMER_KIND_CYCLES)
				bwBit(&fw->bw, (pi->info & AUTO_TIMER_INFO_BLOCKING) ? 1 : 0);
			bwBits(&fw->bw, (uint32_t)(uintptr_t)pi->key, 64);
			bwPacked32(&fw->bw, pi->zoneId);
			wroteNewChild = 1;
		} else {
			(void)HK_CHECK(!wroteNewChild, "!wroteNewChild", NULL);
		}
		bwPacked32(&fw->bw, pi->count);
		bwPacked64(&fw->bw, pi->total);
		pi->info |= AUTO_TIMER_INFO_WRITTEN;
		if (fw->clear) {
			pi->total = 0;
			pi->count = 0;
		}
		writeZoneList(fw, pi->firstChild);
	}
	if (fw->full || fw->hasNewTimers)
		bwBit(&fw->bw, 0);
}

static void writeFlagsOfTree(FrameWrite *fw, PerformanceInfo *pi)
{
	for (; pi; pi = pi->nextSibling) {
		uint32_t flags = pi->debugFlags & 7;
		uint32_t sent = (pi->debugFlags >> AUTO_TIMER_FLAG_SENT_SHIFT) & 7;
		if (fw->full ? flags != 0 : flags != sent) {
			bwBit(&fw->bw, 1);
			bwBits(&fw->bw, pi->zoneId, 32);
			bwBit(&fw->bw, flags & AUTO_TIMER_FLAG_BREAKPOINT ? 1 : 0);
			bwBit(&fw->bw, flags & AUTO_TIMER_FLAG_FORCED_OPEN ? 1 : 0);
			bwBit(&fw->bw, flags & AUTO_TIMER_FLAG_FORCED_CLOSED ? 1 : 0);
		}
		if (fw->clear)
			pi->debugFlags = (uint8_t)(flags | (flags << AUTO_TIMER_FLAG_SENT_SHIFT));
		writeFlagsOfTree(fw, pi->firstChild);
	}
}

static void writeOsDelta(BitWriter *bw, uint64_t v)
{
	if (!v) {
		bwBit(bw, 0);
	} else {
		bwBit(bw, 1);
		bwPacked64(bw, v);
	}
}

static const char *const kRootNames[2] = {"Non-Frames", "Frames"};

static void writeFrameRecord(AutoTimerThread *td, FrameWrite *fw, int flagsChanged)
{
	BitWriter *bw = &fw->bw;
	bwString(bw, "Frame1");
	bwBits(bw, td->threadID, 32);
	if (!fw->full)
		bwBit(bw, fw->hasNewTimers);
	for (int r = 0; r < 2; r++) {
		AutoTimerRoot *root = &td->roots[r];
		bwBit(bw, 1);
		if (root->frame.cycles.begin) {
			bwBit(bw, 1);
			bwBits(bw, root->frame.cycles.begin, 64);
			bwPacked64(bw, root->frame.cycles.end - root->frame.cycles.begin);
			writeOsDelta(bw, root->osCycles);
			writeOsDelta(bw, root->osUser);
			writeOsDelta(bw, root->osKernel);
		} else {
			bwBit(bw, 0);
		}
		if (fw->full)
			bwString(bw, kRootNames[r]);
		writeZoneList(fw, root->first);
	}
	bwBit(bw, 0);
	int sendName = td->name && (!td->flags.nameSent || fw->full);
	int sendDepth = fw->full || td->lastMaxDepth != autoTimers.maxDepth;
	int dead = td->cleanupThread.isDead;
	int trailer = flagsChanged || sendName || fw->full || dead || sendDepth;
	bwBit(bw, trailer ? 1 : 0);
	if (trailer) {
		bwBit(bw, sendName);
		if (sendName)
			bwString(bw, td->name);
		int sendFlags = flagsChanged || fw->full;
		bwBit(bw, sendFlags);
		if (sendFlags) {
			writeFlagsOfTree(fw, td->roots[0].first);
			writeFlagsOfTree(fw, td->roots[1].first);
			bwBit(bw, 0);
		}
		bwBit(bw, sendDepth);
		if (sendDepth)
			bwBits(bw, (uint32_t)autoTimers.maxDepth, 32);
		bwBit(bw, dead);
	}
	bwString(bw, "FrameEnd");
}

static void clearZoneTree(PerformanceInfo *pi)
{
	for (; pi; pi = pi->nextSibling) {
		pi->total = pi->max = pi->start = 0;
		pi->count = 0;
		clearZoneTree(pi->firstChild);
	}
}

static void clearRoots(AutoTimerThread *td)
{
	for (int r = 0; r < 2; r++) {
		AutoTimerRoot *root = &td->roots[r];
		root->frame.cycles.begin = root->frame.cycles.end = 0;
		root->osCycles = root->osUser = root->osKernel = 0;
	}
}

// Hands the record to the readers whose sequence lies in (low, high].
static void deliverFrame(FrameWrite *fw, uint32_t low, uint32_t high)
{
	uint32_t bytes = (fw->bw.bits + 7) >> 3;
	for (AutoTimerFrameReader *r = autoTimers.readers.list; r; r = r->next) {
		if (r->sequence > low && r->sequence <= high && fw->bw.data)
			r->callback(r->userData, fw->bw.data, bytes);
	}
}

static void writeFrame(AutoTimerThread *td)
{
	(void)HK_CHECK(!(td->flags.writingFrame), "!(td->flags.writingFrame)", NULL);
	td->flags.writingFrame = 1;
	tdDisable(td);
	td->lastFrameWriteMs = GetTickCount();
	td->frameCount++;

	atLockSequencingAndMemPool();
	int flagsChanged = td->flagChangeCount != td->lastFlagChangeCount;
	uint32_t curSeq = autoTimers.readers.highestSequence;
	int oldReaders = td->lastSequence && td->lastSequence >= autoTimers.readers.lowestSequence && autoTimers.readers.streamCount;
	int newReaders = autoTimers.readers.streamCount && curSeq > td->lastSequence;
	if (oldReaders) {
		FrameWrite fw = {};
		fw.full = 0;
		fw.clear = !newReaders;
		fw.hasNewTimers = td->flags.hasNewTimers;
		writeFrameRecord(td, &fw, flagsChanged);
		deliverFrame(&fw, 0, td->lastSequence);
		hkFree(fw.bw.data);
	}
	if (newReaders) {
		FrameWrite fw = {};
		fw.full = 1;
		fw.clear = 1;
		fw.hasNewTimers = 1;
		writeFrameRecord(td, &fw, flagsChanged);
		deliverFrame(&fw, td->lastSequence, curSeq);
		hkFree(fw.bw.data);
	}
	if (!oldReaders && !newReaders) {
		clearZoneTree(td->roots[0].first);
		clearZoneTree(td->roots[1].first);
		td->prevOsCycles = td->prevOsUser = td->prevOsKernel = 0;
	}
	td->flags.hasNewTimers = 0;
	td->lastMaxDepth = autoTimers.maxDepth;
	td->lastSequence = curSeq;
	if (td->name)
		td->flags.nameSent = 1;
	if (flagsChanged)
		td->lastFlagChangeCount = td->flagChangeCount;
	else if (newReaders)
		td->lastFlagChangeCount = 0;
	atUnlockSequencingAndMemPool();

	clearRoots(td);
	tdEnable(td);
	(void)HK_CHECK(td->flags.writingFrame, "td->flags.writingFrame", NULL);
	td->flags.writingFrame = 0;
	td->lastFrameWriteMs = GetTickCount();
}

// ---------------------------------------------------------------------------
// Reset and closing of open zones
// ---------------------------------------------------------------------------

// Closes every recorded zone still open: each counts a run and adds its
// elapsed cycles (max unchanged); ids are cleared.
static void closeOpenZones(AutoTimerThread *td, uint64_t now)
{
	for (PerformanceInfo *pi = td->timerStack.top; pi; pi = pi->parent) {
		if ((pi->info & AUTO_TIMER_INFO_KIND_MASK) == AUTO_TIMER_KIND_CYCLES)
			pi->total += now - pi->start;
		pi->count++;
		pi->startId = 0;
	}
	td->timerStack.top = nullptr;
	td->recordedDepth = 0;
	td->callDepth = 0;
}

static void doReset(AutoTimerThread *td)
{
	td->frameCountAtReset = td->frameCount;
	(void)HK_CHECK(td->special.enabledCount, "td->special.enabledCount", NULL);
	(void)HK_CHECK(td->special.resetOnNextCall, "td->special.resetOnNextCall", NULL);
	LONG n = td->special.resetOnNextCall;
	InterlockedExchangeAdd(&td->special.resetOnNextCall, -n);
	InterlockedExchangeAdd(&td->special.enabledCount, -n);
	closeOpenZones(td, cyclesNow());
	td->curRoot = &td->roots[0];
	td->flags.inFrame = 0;
	td->flags.osBaseline = 0;
	clearZoneTree(td->roots[0].first);
	clearZoneTree(td->roots[1].first);
	clearRoots(td);
	td->prevOsCycles = td->prevOsUser = td->prevOsKernel = 0;
}

// ---------------------------------------------------------------------------
// Zones
// ---------------------------------------------------------------------------

static PerformanceInfo *zoneCreate(AutoTimerThread *td, PerformanceInfo *parent, const char *locName, PerfInfoStaticData *key, int kind, int blocking)
{
	tdDisable(td);
	atLockEnter(&autoTimers.cs.memPool);
	PerformanceInfo *pi = sRecordAlloc ? (PerformanceInfo *)sRecordAlloc(sizeof(PerformanceInfo), __FILE__, __LINE__) : nullptr;
	atLockLeave(&autoTimers.cs.memPool);
	tdEnable(td);
	if (!pi)
		return nullptr;
	(void)HK_CHECK(!((intptr_t)pi & 63), "!((intptr_t)pi & 63)", NULL);
	memset(pi, 0, sizeof(*pi));
	pi->key = key;
	pi->locName = locName;
	pi->info = (uint8_t)(kind | (blocking ? AUTO_TIMER_INFO_BLOCKING : 0));
	pi->threadID = td->threadID;
	pi->parent = parent;
	pi->zoneId = td->nextZoneId++;
	pi->frameCreated = td->frameCount;

	PerformanceInfo **first = parent ? &parent->firstChild : &td->curRoot->first;
	PerformanceInfo **last = parent ? &parent->lastChild : &td->curRoot->last;
	PerformanceInfo **tree = parent ? &parent->childTree : &td->curRoot->tree;
	if (*last)
		(*last)->nextSibling = pi;
	else
		*first = pi;
	*last = pi;

	PerformanceInfo **link = tree;
	while (*link) {
		int c = zoneCompare(*link, key, kind);
		if (!c) {
			superassert("0", NULL, 1, __FILE__, __LINE__);
			return *link;
		}
		link = c < 0 ? &(*link)->lower : &(*link)->higher;
	}
	*link = pi;
	td->flags.hasNewTimers = 1;
	*tree = treeRebalance(*tree);
	return pi;
}

static void hitBreakPoint(AutoTimerThread *td, PerformanceInfo *pi)
{
	pi->debugFlags &= (uint8_t)~AUTO_TIMER_FLAG_BREAKPOINT;
	td->flagChangeCount++;
	tdDisable(td);
	char text[500];
	quick_sprintf(text, sizeof(text),
		"Hey, you hit an auto timer breakpoint (timer \"%s\").\n\nClick DEBUG to do debug it.\n\nClick IGNORE to continue running normally.\n",
		pi->locName);
	if (IsDebuggerPresent()) {
		OutputDebugStringA(text);
		DebugBreak();
	} else {
		superassert("auto timer breakpoint", text, 0, __FILE__, __LINE__);
	}
	tdEnable(td);
}

// The shared steps of every start.
static void zoneStart(AutoTimerThread *td, const char *locName, PerfInfoStaticData *key, int kind, int blocking, intptr_t id,
	uint64_t value)
{
	if (HK_UNLIKELY(td->special.enabledCount != 0)) {
		if (td->special.recursionDisabledCount)
			return;
		if (td->special.resetOnNextCall)
			doReset(td);
	}
	int d = td->callDepth++;
	if (d != td->recordedDepth)
		return;
	PerformanceInfo *top = td->timerStack.top;
	if (d) {
		if (top->debugFlags & AUTO_TIMER_FLAG_FORCED_CLOSED)
			return;
		if (d >= autoTimers.maxDepth && !(top->debugFlags & AUTO_TIMER_FLAG_FORCED_OPEN))
			return;
	}
	AutoTimerRoot *root = td->curRoot;
	if (!d && !td->flags.inFrame && !root->frame.cycles.begin) {
		root->frame.cycles.begin = cyclesNow();
		if (!td->flags.osBaseline)
			osTakeBaseline(td);
	}
	PerformanceInfo *pi = treeFind(d ? top->childTree : root->tree, key, kind);
	if (HK_UNLIKELY(!pi)) {
		pi = zoneCreate(td, d ? top : nullptr, locName, key, kind, blocking);
		if (!pi) {
			td->callDepth--;
			return;
		}
	}
	if (HK_UNLIKELY(pi->debugFlags & AUTO_TIMER_FLAG_BREAKPOINT))
		hitBreakPoint(td, pi);
	td->timerStack.top = pi;
	td->recordedDepth = td->callDepth;
	if (id)
		pi->startId = id;
	if (blocking)
		pi->info |= AUTO_TIMER_INFO_BLOCKING;
	pi->start = kind == AUTO_TIMER_KIND_CYCLES ? cyclesNow() : value;
}

static void endImplicitFrame(AutoTimerThread *td, uint64_t now)
{
	(void)HK_CHECK(td->curRoot->frame.cycles.begin, "td->curRoot->frame.cycles.begin", NULL);
	if (now - td->curRoot->frame.cycles.begin >= AUTO_TIMER_FRAME_MIN_CYCLES) {
		td->curRoot->frame.cycles.end = now;
		osUpdateRoot(td, td->curRoot);
		writeFrame(td);
	}
}

// Accumulates one finished run of pi.
static inline void zoneAccumulate(PerformanceInfo *pi, uint64_t endValue, uint64_t now)
{
	switch (pi->info & AUTO_TIMER_INFO_KIND_MASK) {
	case AUTO_TIMER_KIND_CYCLES: {
		uint64_t elapsed = now - pi->start;
		if (elapsed > pi->max)
			pi->max = elapsed;
		pi->total += elapsed;
		break;
	}
	case AUTO_TIMER_KIND_PACKET:
		if (endValue > pi->start)
			pi->total += (endValue - pi->start) * 1000000;
		break;
	default:
		pi->total += endValue - pi->start;
		break;
	}
	pi->count++;
}

// Steps 1-3 of every stop; true when the innermost zone is to close.
static inline int zoneStopPrologue(AutoTimerThread *td)
{
	if (HK_UNLIKELY(td->special.enabledCount != 0)) {
		if (td->special.recursionDisabledCount)
			return 0;
		if (td->special.resetOnNextCall) {
			doReset(td);
			return 0;
		}
	}
	if (HK_UNLIKELY(!td->callDepth)) {
		if (td->flags.inFrame && !autoTimers.reportedStopError) {
			autoTimers.reportedStopError = 1;
			(void)HK_CHECK(!(td->timerStack.top), "!(td->timerStack.top)", NULL);
		}
		return 0;
	}
	if (td->callDepth > td->recordedDepth) {
		td->callDepth--;
		return 0;
	}
	return 1;
}

static inline void zoneStopClose(AutoTimerThread *td, PerformanceInfo *pi, uint64_t endValue)
{
	uint64_t now = cyclesNow();
	zoneAccumulate(pi, endValue, now);
	td->timerStack.top = pi->parent;
	td->recordedDepth--;
	td->callDepth--;
	if (!td->callDepth && !td->flags.inFrame)
		endImplicitFrame(td, now);
}

static void zoneStop(AutoTimerThread *td, const char *checkName, uint64_t endValue)
{
	if (!zoneStopPrologue(td))
		return;
	PerformanceInfo *pi = td->timerStack.top;
	if (!pi || pi->startId)
		return;
	if (checkName && pi->locName != checkName && strcmp(pi->locName, checkName) != 0) {
		if (!InterlockedExchange(&autoTimers.reportedStopError, 1)) {
			char text[200];
			quick_sprintf(text, sizeof(text), "AutoTimer start/stop location mismatch:\n\nSTART: \"%s\"\n\nSTOP:  \"%s\"\n", pi->locName,
				checkName);
			// Misuse is printed once per process, never raised.
			tdDisable(td);
			hkFloorHooks.printConsole(text); // the library printf once installed
			tdEnable(td);
		}
	}
	zoneStopClose(td, pi, endValue);
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

#define AT_FORWARD(call)                 \
	do {                                 \
		if (HK_UNLIKELY(autoTimers.host != nullptr)) { \
			autoTimers.host->call;       \
			return;                      \
		}                                \
	} while (0)

void autoTimerStart(const char *locName, PerfInfoStaticData *site)
{
	AT_FORWARD(start(locName, site));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_CYCLES, 0, 0, 0);
}

void autoTimerStartWithID(const char *locName, PerfInfoStaticData *site, intptr_t id)
{
	AT_FORWARD(startWithID(locName, site, id));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_CYCLES, 0, id, 0);
}

void autoTimerStartBlocking(const char *locName, PerfInfoStaticData *site)
{
	AT_FORWARD(startBlocking(locName, site));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_CYCLES, 1, 0, 0);
}

void autoTimerStartBlockingWithID(const char *locName, PerfInfoStaticData *site, intptr_t id)
{
	AT_FORWARD(startBlockingWithID(locName, site, id));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_CYCLES, 1, id, 0);
}

void autoTimerStartPacket(Packet *pak, const char *locName, PerfInfoStaticData *site)
{
	AT_FORWARD(startPacket(pak, locName, site));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_PACKET, 0, 0, packetPosition(pak));
}

void autoTimerStartValue(const char *locName, PerfInfoStaticData *site, uint64_t startValue)
{
	AT_FORWARD(startValue(locName, site, startValue));
	AutoTimerThread *td = tdGet(0);
	if (td)
		zoneStart(td, locName, site, AUTO_TIMER_KIND_VALUE, 0, 0, startValue);
}

void autoTimerStop(void)
{
	AT_FORWARD(stop());
	AutoTimerThread *td = t_td;
	if (td)
		zoneStop(td, nullptr, 0);
}

void autoTimerStopChecked(const char *locName)
{
	AT_FORWARD(stopChecked(locName));
	AutoTimerThread *td = t_td;
	if (td)
		zoneStop(td, locName ? locName : "", 0);
}

void autoTimerStopPacket(Packet *pak)
{
	AT_FORWARD(stopPacket(pak));
	AutoTimerThread *td = t_td;
	if (td)
		zoneStop(td, nullptr, packetPosition(pak));
}

void autoTimerStopValue(uint64_t endValue)
{
	AT_FORWARD(stopValue(endValue));
	AutoTimerThread *td = t_td;
	if (td)
		zoneStop(td, nullptr, endValue);
}

void autoTimerStopWithID(intptr_t id)
{
	AT_FORWARD(stopWithID(id));
	AutoTimerThread *td = t_td;
	if (!td || !zoneStopPrologue(td))
		return;
	PerformanceInfo *top = td->timerStack.top;
	if (!top)
		return;
	if (top->startId != id) {
		PerformanceInfo *target = top->parent;
		while (target && target->startId != id)
			target = target->parent;
		if (!target)
			return;
		uint64_t now = cyclesNow();
		while (top != target) {
			top->startId = 0;
			zoneAccumulate(top, 0, now);
			top = top->parent;
			td->recordedDepth--;
		}
		td->timerStack.top = top;
		td->callDepth = td->recordedDepth;
	}
	top->startId = 0;
	zoneStopClose(td, top, 0);
}

void autoTimerAddValue(uint64_t amount)
{
	AT_FORWARD(addValue(amount));
	AutoTimerThread *td = t_td;
	if (!td || td->special.recursionDisabledCount)
		return;
	if (td->callDepth == td->recordedDepth && td->timerStack.top)
		td->timerStack.top->total += amount;
}

void autoTimerThreadFrameBegin(const char *threadName)
{
	AT_FORWARD(threadFrameBegin(threadName));
	if (!autoTimers.inited)
		return;
	AutoTimerThread *td = tdGet(1);
	if (!td)
		return;
	if (td->special.resetOnNextCall)
		doReset(td);
	if (threadName && !td->name) {
		tdDisable(td);
		size_t len = strlen(threadName) + 1;
		td->name = (char *)hkMalloc(len);
		if (td->name)
			memcpy(td->name, threadName, len);
		tdEnable(td);
	}
	if (td->flags.inFrame || !autoTimersPublicState.enabled)
		return;
	if (td->roots[0].frame.cycles.begin) {
		td->roots[0].frame.cycles.end = cyclesNow();
		osUpdateRoot(td, &td->roots[0]);
	}
	td->flags.inFrame = 1;
	td->curRoot = &td->roots[1];
	td->curRoot->frame.cycles.begin = cyclesNow();
	if (!td->flags.osBaseline)
		osTakeBaseline(td);
}

void autoTimerThreadFrameEnd(void)
{
	AT_FORWARD(threadFrameEnd());
	if (!autoTimers.inited)
		return;
	AutoTimerThread *td = t_td;
	if (!td || !td->flags.inFrame)
		return;
	if (td->special.resetOnNextCall) {
		doReset(td);
		return;
	}
	uint64_t now = cyclesNow();
	closeOpenZones(td, now);
	if (now - td->curRoot->frame.cycles.begin >= AUTO_TIMER_FRAME_MIN_CYCLES) {
		td->curRoot->frame.cycles.end = now;
		osUpdateRoot(td, td->curRoot);
		td->flags.inFrame = 0;
		td->curRoot = &td->roots[0];
		writeFrame(td);
	}
}

void autoTimerDisableRecursion(int *didDisable)
{
	if (autoTimers.host) {
		autoTimers.host->disableRecursion(didDisable);
		return;
	}
	AutoTimerThread *td = t_td;
	if (!td) {
		if (didDisable)
			*didDisable = 0;
		return;
	}
	tdDisable(td);
	InterlockedIncrement(&td->special.recursionDisabledExternallyCount);
	if (didDisable)
		*didDisable = 1;
}

void autoTimerEnableRecursion(int didDisable)
{
	AT_FORWARD(enableRecursion(didDisable));
	if (!didDisable)
		return;
	AutoTimerThread *td = t_td;
	if (!td)
		return;
	(void)HK_CHECK(td->special.recursionDisabledCount, "td->special.recursionDisabledCount", NULL);
	(void)HK_CHECK(td->special.recursionDisabledExternallyCount, "td->special.recursionDisabledExternallyCount", NULL);
	(void)HK_CHECK(td->special.recursionDisabledCount >= td->special.recursionDisabledExternallyCount,
		"td->special.recursionDisabledCount >= td->special.recursionDisabledExternallyCount", NULL);
	InterlockedDecrement(&td->special.recursionDisabledExternallyCount);
	tdEnable(td);
}

// ---------------------------------------------------------------------------
// Remote flags
// ---------------------------------------------------------------------------

static PerformanceInfo *findZoneById(PerformanceInfo *pi, uint32_t zoneId)
{
	for (; pi; pi = pi->nextSibling) {
		if (pi->zoneId == zoneId)
			return pi;
		PerformanceInfo *found = findZoneById(pi->firstChild, zoneId);
		if (found)
			return found;
	}
	return nullptr;
}

// Applies set/clear to the zone's flags; false when thread or zone is unknown.
static int changeZoneFlags(uint32_t threadID, uint32_t zoneId, uint8_t set, uint8_t clear)
{
	if (!autoTimers.inited)
		return 0;
	int done = 0;
	AutoTimerThread *me = tdGet(1);
	tdDisable(me);
	atLockEnter(&autoTimers.cs.threadInstance);
	for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread) {
		if (td->threadID != threadID)
			continue;
		PerformanceInfo *pi = findZoneById(td->roots[0].first, zoneId);
		if (!pi)
			pi = findZoneById(td->roots[1].first, zoneId);
		if (pi) {
			pi->debugFlags = (uint8_t)((pi->debugFlags & ~clear) | set);
			td->flagChangeCount++;
			done = 1;
		}
		break;
	}
	atLockLeave(&autoTimers.cs.threadInstance);
	tdEnable(me);
	return done;
}

void autoTimerSetBreakPoint(uint32_t threadID, uint32_t zoneId, int on)
{
	if (on)
		changeZoneFlags(threadID, zoneId, AUTO_TIMER_FLAG_BREAKPOINT, 0);
	else
		changeZoneFlags(threadID, zoneId, 0, AUTO_TIMER_FLAG_BREAKPOINT);
}

void autoTimerSetForcedOpen(uint32_t threadID, uint32_t zoneId, int state)
{
	if (state)
		changeZoneFlags(threadID, zoneId, AUTO_TIMER_FLAG_FORCED_OPEN, AUTO_TIMER_FLAG_FORCED_CLOSED);
	else
		changeZoneFlags(threadID, zoneId, AUTO_TIMER_FLAG_FORCED_CLOSED, AUTO_TIMER_FLAG_FORCED_OPEN);
}

// ---------------------------------------------------------------------------
// Public state and the host table
// ---------------------------------------------------------------------------

static void setEnabled(uint32_t on)
{
	if (on) {
		(void)HK_CHECK(!(autoTimersPublicState.enabled), "!(autoTimersPublicState.enabled)", NULL);
	} else {
		(void)HK_CHECK(autoTimersPublicState.enabled, "autoTimersPublicState.enabled", NULL);
	}
	for (uint32_t i = 0; i < autoTimersPublicStateSize; i++) {
		if (on) {
			(void)HK_CHECK(!(autoTimersPublicStateList[i]->enabled), "!(autoTimersPublicStateList[i]->enabled)", NULL);
		} else {
			(void)HK_CHECK(autoTimersPublicStateList[i]->enabled, "autoTimersPublicStateList[i]->enabled", NULL);
		}
		autoTimersPublicStateList[i]->enabled = on;
	}
	autoTimersPublicState.enabled = on;
}

void autoTimerRegisterPublicState(AutoTimersPublicState *publicState)
{
	if (!publicState)
		return;
	if (autoTimersPublicStateSize < sizeof(autoTimersPublicStateList) / sizeof(autoTimersPublicStateList[0])) {
		(void)HK_CHECK(!publicState->enabled, "!publicState->enabled", NULL);
		publicState->enabled = autoTimersPublicState.enabled;
		autoTimersPublicStateList[autoTimersPublicStateSize++] = publicState;
		return;
	}
	(void)HK_CHECK(0, "autoTimersPublicStateSize < sizeof(autoTimersPublicStateList)/sizeof(autoTimersPublicStateList[0])", NULL);
}

static const AutoTimerFunctionTable *ownFunctionTable(void)
{
	static AutoTimerFunctionTable table;
	if (!table.version) {
		table.registerPublicState = autoTimerRegisterPublicState;
		table.threadFrameBegin = autoTimerThreadFrameBegin;
		table.threadFrameEnd = autoTimerThreadFrameEnd;
		table.disableRecursion = autoTimerDisableRecursion;
		table.enableRecursion = autoTimerEnableRecursion;
		table.addValue = autoTimerAddValue;
		table.start = autoTimerStart;
		table.startWithID = autoTimerStartWithID;
		table.startBlocking = autoTimerStartBlocking;
		table.startBlockingWithID = autoTimerStartBlockingWithID;
		table.startPacket = autoTimerStartPacket;
		table.startValue = autoTimerStartValue;
		table.stop = autoTimerStop;
		table.stopWithID = autoTimerStopWithID;
		table.stopChecked = autoTimerStopChecked;
		table.stopPacket = autoTimerStopPacket;
		table.stopValue = autoTimerStopValue;
		table.version = 1;
	}
	return &table;
}

const AutoTimerFunctionTable *autoTimerGetFunctionTable(void)
{
	return autoTimers.host ? autoTimers.host : ownFunctionTable();
}

void autoTimerSetFunctionTable(const AutoTimerFunctionTable *table)
{
	if (!table || table->version != 1 || table->start == autoTimerStart)
		return;
	autoTimers.host = table;
	table->registerPublicState(&autoTimersPublicState);
}

// ---------------------------------------------------------------------------
// Start-up and commands
// ---------------------------------------------------------------------------

void autoTimerInit(void)
{
	if (autoTimers.inited || autoTimers.host)
		return;
	autoTimers.processID = GetCurrentProcessId();
	autoTimers.maxDepth = 30;
	HMODULE k32 = GetModuleHandleA("kernel32.dll");
	HMODULE psapi = LoadLibraryA("psapi.dll");
	if (k32) {
		autoTimers.os.GetThreadTimes = (GetThreadTimesFn)(void *)GetProcAddress(k32, "GetThreadTimes");
		autoTimers.os.GetProcessTimes = (GetProcessTimesFn)(void *)GetProcAddress(k32, "GetProcessTimes");
		autoTimers.os.OpenThread = (OpenThreadFn)(void *)GetProcAddress(k32, "OpenThread");
		autoTimers.os.QueryThreadCycleTime = (QueryThreadCycleTimeFn)(void *)GetProcAddress(k32, "QueryThreadCycleTime");
		autoTimers.os.QueryProcessCycleTime = (QueryProcessCycleTimeFn)(void *)GetProcAddress(k32, "QueryProcessCycleTime");
		autoTimers.os.QueryIdleProcessorCycleTime =
			(QueryIdleProcessorCycleTimeFn)(void *)GetProcAddress(k32, "QueryIdleProcessorCycleTime");
		autoTimers.os.GetPerformanceInfo = (GetPerformanceInfoFn)(void *)GetProcAddress(k32, "GetPerformanceInfo");
	}
	if (psapi) {
		autoTimers.os.GetProcessMemoryInfo = (GetProcessMemoryInfoFn)(void *)GetProcAddress(psapi, "GetProcessMemoryInfo");
		if (!autoTimers.os.GetPerformanceInfo)
			autoTimers.os.GetPerformanceInfo = (GetPerformanceInfoFn)(void *)GetProcAddress(psapi, "GetPerformanceInfo");
	}
	// The cleanup thread and the process server come with their own work.
	autoTimers.inited = 1;
}

int autoTimerGetMaxDepth(void)
{
	return autoTimers.maxDepth;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerSetMaxDepth(int depth)
{
	if (depth < 1)
		depth = 1;
	if (depth > 100)
		depth = 100;
	autoTimers.maxDepth = depth;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerTestStartWithoutStop(int count)
{
	if (count > 100)
		count = 100;
	for (int i = 0; i < count; i++)
		PERFINFO_AUTO_START("timerTestStartWithoutStop");
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerTrackCallStacks(int enable)
{
	(void)enable;
}

// ---------------------------------------------------------------------------
// Frame readers
// ---------------------------------------------------------------------------

static void recomputeSequences(void)
{
	uint32_t lo = 0, hi = 0;
	for (AutoTimerFrameReader *r = autoTimers.readers.list; r; r = r->next) {
		if (!lo || r->sequence < lo)
			lo = r->sequence;
		if (r->sequence > hi)
			hi = r->sequence;
	}
	autoTimers.readers.lowestSequence = lo;
	autoTimers.readers.highestSequence = hi;
}

AutoTimerFrameReader *autoTimerFrameReaderAttach(AutoTimerFrameCallback callback, void *userData)
{
	if (!callback)
		return nullptr;
	AutoTimerThread *td = tdGet(1);
	tdDisable(td);
	AutoTimerFrameReader *r = (AutoTimerFrameReader *)hkCalloc(1, sizeof(*r));
	if (r) {
		r->callback = callback;
		r->userData = userData;
		atLockSequencingAndMemPool();
		uint32_t seq;
		int used;
		do {
			seq = ++autoTimers.readers.nextSequence;
			used = seq == 0xFFFFFFFFu || seq == 0;
			for (AutoTimerFrameReader *it = autoTimers.readers.list; it && !used; it = it->next)
				used = it->sequence == seq;
		} while (used);
		r->sequence = seq;
		r->next = autoTimers.readers.list;
		autoTimers.readers.list = r;
		if (!autoTimers.readers.streamCount++)
			setEnabled(1);
		recomputeSequences();
		atUnlockSequencingAndMemPool();
	}
	tdEnable(td);
	return r;
}

void autoTimerFrameReaderDetach(AutoTimerFrameReader **reader)
{
	if (!reader || !*reader)
		return;
	AutoTimerFrameReader *r = *reader;
	*reader = nullptr;
	AutoTimerThread *me = tdGet(1);
	tdDisable(me);
	atLockSequencingAndMemPool();
	AutoTimerFrameReader **link = &autoTimers.readers.list;
	while (*link && *link != r)
		link = &(*link)->next;
	if (!*link)
		superassert("0", NULL, 1, __FILE__, __LINE__);
	int last = 0;
	if (*link) {
		*link = r->next;
		(void)HK_CHECK(autoTimers.readers.streamCount, "autoTimers.readers.streamCount", NULL);
		if (!--autoTimers.readers.streamCount) {
			setEnabled(0);
			last = 1;
		}
		recomputeSequences();
	}
	atUnlockSequencingAndMemPool();
	if (last) {
		readLockU32(&autoTimers.threadList.lock);
		for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread) {
			InterlockedIncrement(&td->special.resetOnNextCall);
			InterlockedIncrement(&td->special.enabledCount);
		}
		readUnlockU32(&autoTimers.threadList.lock);
	}
	hkFree(r);
	tdEnable(me);
}

// ---------------------------------------------------------------------------
// Inspection
// ---------------------------------------------------------------------------

PerformanceInfo *autoTimerThreadFirstZone(int rootIndex)
{
	AutoTimerThread *td = t_td;
	if (!td || rootIndex < 0 || rootIndex > 1)
		return nullptr;
	return td->roots[rootIndex].first;
}

PerformanceInfo *autoTimerThreadTopZone(void)
{
	AutoTimerThread *td = t_td;
	return td ? td->timerStack.top : nullptr;
}

int autoTimerThreadCallDepth(void)
{
	AutoTimerThread *td = t_td;
	return td ? td->callDepth : 0;
}

int autoTimerThreadRecordedDepth(void)
{
	AutoTimerThread *td = t_td;
	return td ? td->recordedDepth : 0;
}

void autoTimerSetCycleSource(AutoTimerCycleSource source)
{
	s_cycleSource = source;
}
