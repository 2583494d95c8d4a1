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
#include "fragmentedbuffer.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"

// Times named zones per thread and packs the results into bit-level frame records for attached
// readers. A start entry point finds the calling thread's record, looks up or creates the zone
// under the one now open and pushes it; the matching stop adds the run and pops it. When a frame
// has lasted long enough, writeFrame serialises both zone roots under the sequencing and pool
// locks, and autoTimerDistributeBuffer hands the record to readers by stream sequence number. A
// thread updates its own tree without a lock, so a reset from elsewhere is left as a counter that
// the owner acts on at its next call. With a host table installed, the start, stop and
// thread-frame calls go to the host instead.
AUTO_MEMBUDGET("EngineMisc");

AutoTimersPublicState autoTimersPublicState;


// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

typedef struct AutoTimerLock {
	// The asserts in atLockEnter and atLockLeave read the owner id and enter count kept in this
	// section.
	EventCriticalSection cs;
} AutoTimerLock;

// Each zone at this level sits in two structures at once: the address-ordered tree for quick
// lookup and the sibling list, whose creation order the records rely on. A begin of 0 means that
// no frame is running on this root.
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
// One record per profiled thread, linked into autoTimers.threadList. The zone trees, stack and
// depths are changed by the owning thread, or by the cleanup thread once the owner has exited; the
// counters under special may be raised by other threads and so go through interlocked calls.
struct AutoTimerThread {
	AutoTimerThread *nextThread;
	char *name;
	uint32_t instanceId;
	uint32_t threadID;
	HANDLE threadHandle;
	// Counts writeFrame calls. Zero tells autoTimerSendScanFrame that the thread has not written a
	// frame yet.
	uint32_t frameCount;
	uint32_t frameCountAtReset;
	uint32_t lastFrameWriteMs;
	uint64_t prevOsCycles, prevOsUser, prevOsKernel;
	struct {
		// Single test for the hot path: non-zero when anything unusual is pending. It holds one
		// for recursionDisabledCount being above zero, however deep, plus one for each requested
		// reset. Two nested disables and one reset request give 2.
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
		// Readings of the previous scan; autoTimerSendScanFrame reports the differences from them
		// while valid is set.
		uint64_t cycles, user, kernel, tsc;
		int valid;
	} scan;
	// Starts at 1 and goes up per zone created on this thread, so an id is unique within a thread,
	// not across threads.
	uint32_t nextZoneId;
	// Raised at each change of a zone's debug flags. writeFrame compares it with
	// lastFlagChangeCount to decide whether the flag section has to be sent.
	uint32_t flagChangeCount;
	// Index 0 collects zones run outside thread frames, index 1 those run between
	// autoTimerThreadFrameBegin and autoTimerThreadFrameEnd. Both go into the same record.
	AutoTimerRoot roots[2];
	AutoTimerRoot *curRoot;
	// The depth limit last sent. It starts at -1, which no real limit equals, so the first record
	// carries the limit.
	int lastMaxDepth;
	// Highest stream sequence in use when this thread last wrote a frame. Streams above it have
	// not seen this thread's zones and need a full record.
	uint32_t lastSequence;
	uint32_t lastFlagChangeCount;
	struct {
		PerformanceInfo *top;
	} timerStack;
	// Number of zones on timerStack. It falls behind callDepth when a start is counted but not
	// recorded, and the two meet again as the stops come in. With 30 recorded zones and 2 refused
	// starts the depths are 30 and 32.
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

// One record shared by the readers that took it.
typedef struct AutoTimerSharedBuffer {
	// Destroyed together with this header when the last reference goes, so readers share one copy
	// of the record.
	FragmentedBuffer *fb;
	volatile LONG refCount;
	uint32_t bytes;
	uint32_t low, high; // sequence range (low, high]
	int forAll;
} AutoTimerSharedBuffer;

typedef struct AutoTimerUnread AutoTimerUnread;
// Queue node of one reader. It holds one reference on the shared record until the record is read
// or dropped.
struct AutoTimerUnread {
	AutoTimerUnread *next;
	AutoTimerSharedBuffer *sru;
};

struct AutoTimerReaderStream {
	AutoTimerReader *reader;
	void *userData;
	// Unique among attached streams and never 0. Records are addressed by ranges of these numbers.
	uint32_t sequence;
};

// A consumer with one queue for all its streams. It is on the global list just while it has at
// least one stream, so a reader without streams receives nothing.
struct AutoTimerReader {
	AutoTimerReader *nextListed;
	AutoTimerReaderCallback callback;
	void *userData;
	AutoTimerReaderStream **streams;
	uint32_t streamCount;
	uint32_t streamCapacity;
	// Smallest and largest sequence of the reader's streams, 0 without streams; recomputeSequences
	// refreshes them whenever a stream comes or goes.
	uint32_t lowestSequence, highestSequence;
	struct {
		AutoTimerUnread *head, *tail;
		uint32_t count;
		uint64_t bytes;
	} ruList;
	volatile LONG state; // bit 0 waiting, bit 1 a buffer arrived since
	// Set once the unread bytes reach the limit; autoTimerDistributeBuffer then skips the reader.
	// Reading the queue empty does not clear it. It is cleared when the reader is put on the list
	// again with a first stream.
	int cutOff;
	int listed;
	// Per-stream scratch for the new-buffer message.
	AutoTimerReaderStream **scratchStreams;
	void **scratchUserData;
	// A tap hands each record over as bytes on the writing thread.
	AutoTimerFrameCallback tap;
	void *tapUserData;
};

// Bundles the one reader and one stream behind a tap, so a caller can attach and detach with a
// single handle.
struct AutoTimerFrameReader {
	AutoTimerReader *reader;
	AutoTimerReaderStream *stream;
};

// Signatures of system functions looked up by name at start-up. A pointer stays null where the
// export is absent, which is why callers test it before the call.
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
		// Owner of the write lock, 0 when free. tdCreate compares it with its own thread id to
		// avoid taking the lock a second time.
		volatile DWORD lockThreadID;
	} threadList;
	struct {
		AutoTimerReader *readers; // readers with at least one stream
		volatile uint32_t lock;
		uint32_t streamCount;
		// Last sequence given out. It keeps rising after streams go, so a new stream gets a number
		// above the older ones until the counter wraps.
		uint32_t nextSequence;
		uint32_t lowestSequence;
		uint32_t highestSequence;
	} readers;
	struct {
		HANDLE eventHasReaders;
		int statsStarted;
	} processes;
	struct {
		HANDLE eventNewThread;
		volatile DWORD threadID;
	} cleanupThread;
	AutoTimerServices services;
	uint32_t processID;
	int maxDepth;
	int inited;
	volatile LONG nextInstanceId;
	struct {
		// Gate that lets one thread at a time create its record. The owner id beside it catches a
		// thread that re-enters creation through a zone opened on the way.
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
	// Raised at the first misuse found, so a bad start/stop pair in a loop does not flood the
	// console.
	volatile LONG reportedStopError;
} autoTimers = {.maxDepth = 30};

// Flags of other modules that mirror autoTimersPublicState. The pointers are kept, so the
// registered objects must live as long as the profiler.
static AutoTimersPublicState *autoTimersPublicStateList[8];
static uint32_t autoTimersPublicStateSize;

// Zone records come from the allocator the library's installer sets (the
// "PerformanceInfo" memory pool, booked to this file); unset, no zone is
// recorded.
static AutoTimerRecordAlloc sRecordAlloc;

void autoTimerSetRecordAlloc(AutoTimerRecordAlloc alloc)
{
	// Without an allocator zoneCreate returns null and zoneStart gives up on the zone.
	sRecordAlloc = alloc;
}
static AutoTimerCycleSource s_cycleSource;
static AutoTimerThreadTimesSource s_threadTimesSource;

// The calling thread's record (the thread-local slot).
static thread_local AutoTimerThread *t_td;

static inline uint64_t cyclesNow(void)
{
	// An installed source replaces the time-stamp counter. Zone starts, zone ends and frame bounds
	// all come through here, since a difference between two different clocks would mean nothing.
	if (HK_UNLIKELY(s_cycleSource != nullptr))
		return s_cycleSource();
	return hkRdtsc();
}

static AutoTimerPacketPosition s_packetPosition; // net/packet: pktGetCursor

static inline uint64_t packetPosition(Packet *pak)
{
	// A missing callback, a null packet and a negative position all read as 0.
	AutoTimerPacketPosition position = s_packetPosition;
	int at = position && pak ? position(pak) : 0;
	return at > 0 ? (uint64_t)at : 0;
}

// ---------------------------------------------------------------------------
// Locks: cs.sequencing before cs.memPool; cs.threadInstance never while
// holding either, cs.memPool never while holding cs.threadInstance.
// ---------------------------------------------------------------------------

static void atLockEnter(AutoTimerLock *lock)
{
	// The checks run before the wait, so a wrong lock order is reported instead of showing up as a
	// deadlock. They look at whether this thread already owns the other lock.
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
	// Read while the lock is still held; after the leave the count may already belong to another
	// thread.
	int outermost = cs->cs.ownerEnterCount == 1;
	csLeave(&cs->cs);
	return outermost;
}

static void atLockSequencingAndMemPool(void)
{
	// The pair may be entered again by its owner: writeFrame holds it while
	// autoTimerDistributeBuffer takes it once more.
	atLockEnter(&autoTimers.cs.sequencing);
	atLockEnter(&autoTimers.cs.memPool);
}

static void atUnlockSequencingAndMemPool(void)
{
	// Left in the reverse order of entry. Both sections were entered the same number of times, so
	// both leaves must agree on being the outermost.
	int leftMemPool = atLockLeave(&autoTimers.cs.memPool);
	int leftSequencing = atLockLeave(&autoTimers.cs.sequencing);
	(void)HK_CHECK(leftMemPool == leftSequencing, "leftMemPool == leftSequencing", NULL);
}

static void threadListWriteLock(void)
{
	writeLockU32(&autoTimers.threadList.lock, 0);
	// Set after the lock is won and cleared before it is released, so a thread that finds its own
	// id here does hold the lock.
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
	// Just the step from 0 to 1 raises enabledCount, so nested disables count once there. A null
	// record is accepted because tdGet can return null.
	if (td && InterlockedIncrement(&td->special.recursionDisabledCount) == 1)
		InterlockedIncrement(&td->special.enabledCount);
}

static inline void tdEnable(AutoTimerThread *td)
{
	// Mirror of tdDisable: the step back to 0 takes away the one share in enabledCount. Every call
	// must match an earlier disable.
	if (td && InterlockedDecrement(&td->special.recursionDisabledCount) == 0)
		InterlockedDecrement(&td->special.enabledCount);
}

// ---------------------------------------------------------------------------
// Thread records
// ---------------------------------------------------------------------------

static AutoTimerThread *tdGet(int mayWait);

// The calling thread's profiling off while it holds the profiler's locks
// (the event locks record zones of their own).
static inline AutoTimerThread *selfOff(void)
{
	// May create the record, waiting for another thread's creation if needed. The result can be
	// null and must be handed to selfOn as it is.
	AutoTimerThread *me = tdGet(1);
	tdDisable(me);
	return me;
}

static inline void selfOn(AutoTimerThread *me)
{
	tdEnable(me);
}

static AutoTimerThread *tdCreate(int mayWait)
{
	// Makes the calling thread's record or adopts the one autoTimerAddThreadById made for it.
	// Returns null on re-entry, when the gate is busy and mayWait is 0, or when the allocation or
	// the handle fails.
	DWORD tid = GetCurrentThreadId();
	for (;;) {
		// Tested before the gate: the thread would otherwise wait for itself, because locks and
		// allocations made below may open zones.
		if (autoTimers.creation.ownerThreadID == tid)
			return nullptr; // re-entrant creation on this thread
		if (InterlockedIncrement(&autoTimers.creation.count) == 1)
			break;
		// The raise that lost the race is taken back before sleeping; if it stayed, the count
		// could never return to 0 and nobody could pass.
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
		// Thread ids are reused after a thread exits. A signalled handle means the record belongs
		// to an exited thread with the same id, so it is passed over.
		if (it->threadID == tid && it->threadHandle && WaitForSingleObject(it->threadHandle, 0) != WAIT_OBJECT_0) {
			td = it; // made earlier by a thread scan
			tdDisable(td);
			break;
		}
	}
	if (!td) {
		td = (AutoTimerThread *)hkCalloc(1, sizeof(*td));
		if (td) {
			// Born disabled, with the matching share in enabledCount, so that zones opened by the
			// lock calls below are not recorded into a half-built record. The tdEnable at the end
			// takes both back to 0.
			td->special.recursionDisabledCount = 1;
			td->special.enabledCount = 1;
			LONG id;
			do {
				// Skips 0 when the counter wraps.
				id = InterlockedIncrement(&autoTimers.nextInstanceId);
			} while (!id);
			td->instanceId = (uint32_t)id;
			td->threadID = tid;
			td->nextZoneId = 1;
			td->curRoot = &td->roots[0];
			td->lastMaxDepth = -1;
			HANDLE h = nullptr;
			// GetCurrentThread returns a pseudo handle that means "the caller" in whichever thread
			// uses it. The duplicate is a real handle, which the cleanup and scan code can use
			// from other threads.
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
				// Wakes the cleanup thread so that it can start to watch the new handle for exit.
				if (autoTimers.cleanupThread.eventNewThread)
					SetEvent(autoTimers.cleanupThread.eventNewThread);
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
	// Balances the disable made when the record was built or adopted. With a null record it does
	// nothing.
	tdEnable(td);
	return td;
}

static inline AutoTimerThread *tdGet(int mayWait)
{
	// Fast path: after the first call the thread-local slot answers without any lock.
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
	// Kind is the second key because one call-site static may be used for zones of different
	// kinds, and those must not share totals.
	if ((uintptr_t)key != (uintptr_t)pi->key)
		return (uintptr_t)key < (uintptr_t)pi->key ? -1 : 1;
	int k = pi->info & AUTO_TIMER_INFO_KIND_MASK;
	return kind == k ? 0 : (kind < k ? -1 : 1);
}

static inline PerformanceInfo *treeFind(PerformanceInfo *node, PerfInfoStaticData *key, int kind)
{
	// Takes the same turns as the insertion walk in zoneCreate; both rely on zoneCompare giving
	// the same order.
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
	// Visits the nodes from highest to lowest and puts each at the front, so the list comes out
	// ascending. For a root 2 with children 1 and 3, the recursion gives 3, then 2 goes before it,
	// then 1: the result is 1, 2, 3.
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
	// The middle element becomes the root, so the halves differ by at most one node. Five nodes, 0
	// to 4, put node 2 on top with two on each side.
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
	// The list can be consumed just from the front, so the lower part is built first, then the
	// node is taken, then the higher part. With a count of 6 that is 2 nodes, the root and 3
	// nodes.
	int lowerCount = (count - 1) / 2;
	PerformanceInfo *lower = treeBuildFromList(list, lowerCount);
	PerformanceInfo *n = *list;
	*list = n->higher;
	// The next pointer has to be saved in *list before this point, because the higher link that
	// carried it is overwritten below.
	n->lower = lower;
	n->higher = treeBuildFromList(list, count - 1 - lowerCount);
	return n;
}

static PerformanceInfo *treeRebalance(PerformanceInfo *root)
{
	int count = 0;
	PerformanceInfo *list = treeFlatten(root, nullptr, &count);
	// Up to 1,000 siblings use an array on the stack; larger sets are rebuilt straight from the
	// list and need no array. Both give a balanced tree in the same key order.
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
	// File times count in units of 100 nanoseconds, split into two 32-bit halves.
	return ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
}

static void osReadThreadTimes(AutoTimerThread *td, uint64_t *cycles, uint64_t *user, uint64_t *kernel)
{
	ULONG64 c = 0;
	FILETIME fc, fe, fk, fu;
	*cycles = *user = *kernel = 0;
	// An installed source answers for whichever thread is asked about; the handle is then not
	// used. Without it, a missing system function or a failed query leaves its output at 0.
	if (s_threadTimesSource) {
		s_threadTimesSource(cycles, user, kernel);
		return;
	}
	if (autoTimers.os.QueryThreadCycleTime && autoTimers.os.QueryThreadCycleTime(td->threadHandle, &c))
		*cycles = c;
	if (autoTimers.os.GetThreadTimes && autoTimers.os.GetThreadTimes(td->threadHandle, &fc, &fe, &fk, &fu)) {
		*user = fileTime64(&fu);
		*kernel = fileTime64(&fk);
	}
}

static void osTakeBaseline(AutoTimerThread *td)
{
	// Records where the counters stand as a frame opens, so that the first frame reports its own
	// share and not the thread's whole life.
	osReadThreadTimes(td, &td->prevOsCycles, &td->prevOsUser, &td->prevOsKernel);
	td->flags.osBaseline = 1;
}

// Deltas since the baseline into root; the first read only sets the baseline.
static void osUpdateRoot(AutoTimerThread *td, AutoTimerRoot *root)
{
	uint64_t c, u, k;
	osReadThreadTimes(td, &c, &u, &k);
	if (td->flags.osBaseline) {
		// A reading of 0 stands for "not available" and gives a delta of 0. With a previous value
		// of 500, plain subtraction would wrap to a huge number.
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

// Bits go into a bit-mode FragmentedBuffer, least significant first.
static inline void bwBit(FragmentedBuffer *fb, uint32_t bit)
{
	fbWriteBit(fb, bit & 1);
}

static inline void bwBits(FragmentedBuffer *fb, uint64_t value, int count)
{
	fbWriteBits64(fb, (uint32_t)count, value);
}

static inline void bwString(FragmentedBuffer *fb, const char *s)
{
	fbWriteString(fb, s);
}

// Variable-length form whose low bits tell the reader the width: the position of the first 1 bit
// selects 3, 8, 10 or 16 value bits, and four 0 bits announce a plain 32-bit value. So 5 becomes
// 11 in 4 bits, 300 becomes 2404 in 13 bits, and 70,000 takes 36 bits. A matching reader depends
// on these exact limits.
int autoTimerWritePacked32(FragmentedBuffer *fb, uint32_t v)
{
	if (!fb)
		return 0;
	if (v <= 7)
		return fbWriteBits32(fb, 4, 1 | (v << 1));
	if (v < 256)
		return fbWriteBits32(fb, 10, 2 | (v << 2)); // 0, 1
	if (v < 1024)
		return fbWriteBits32(fb, 13, 4 | (v << 3)); // 0, 0, 1
	if (v <= 65535)
		return fbWriteBits32(fb, 20, 8 | (v << 4)); // 0, 0, 0, 1
	return fbWriteBits32(fb, 4, 0) && fbWriteBits32(fb, 32, v);
}

// Three bits give the byte count minus one, then that many bytes follow. The value 0x12345 needs
// three bytes, so c is 2 and 27 bits are written; a value just above 32 bits gets c = 4 and five
// bytes. Zero still takes one byte.
int autoTimerWritePacked64(FragmentedBuffer *fb, uint64_t v)
{
	if (!fb)
		return 0;
	uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
	uint32_t w = hi ? hi : lo;
	uint32_t c = w < (1u << 8) ? 0 : w < (1u << 16) ? 1 : w < (1u << 24) ? 2 : 3;
	// Four whole bytes lie below the high half, so its own byte class is moved up by 4.
	if (hi)
		c += 4;
	return fbWriteBits32(fb, 3, c) && fbWriteBits64(fb, (c + 1) * 8, v);
}

static inline void bwPacked32(FragmentedBuffer *fb, uint32_t v)
{
	autoTimerWritePacked32(fb, v);
}

static inline void bwPacked64(FragmentedBuffer *fb, uint64_t v)
{
	autoTimerWritePacked64(fb, v);
}

// State of one pass over a thread's trees. The same zones may be written twice for one frame,
// first incrementally and then in full, and clear belongs to the last pass.
typedef struct FrameWrite {
	FragmentedBuffer *bw;
	int full;
	int clear;          // clear total and count as written
	int hasNewTimers;
	uint32_t zeros; // idle zones' 0 bits not written yet
} FrameWrite;

// Runs of 0 bits (idle zones, list ends) go in at most 64 at a time.
static inline void fwZero(FrameWrite *fw)
{
	// Just counted here. Any other bit written to the buffer has to be preceded by fwFlush, or the
	// order of the bits in the record changes.
	fw->zeros++;
}

static void fwFlush(FrameWrite *fw)
{
	// 150 pending zeros go out as 64, 64 and 22.
	while (fw->zeros) {
		uint32_t n = fw->zeros > 64 ? 64 : fw->zeros;
		fbWriteBits64(fw->bw, n, 0);
		fw->zeros -= n;
	}
}

static void writeZoneList(FrameWrite *fw, PerformanceInfo *first)
{
	// Writes one sibling list depth first. A zone that ran gives a 1 bit, its definition if the
	// reader lacks it, then count and total; a known zone that did not run gives a single 0 bit,
	// and its children are left out. A reader must hold the same tree to follow an incremental
	// record.
	int wroteNewChild = 0;
	for (PerformanceInfo *pi = first; pi; pi = pi->nextSibling) {
		int written = (pi->info & AUTO_TIMER_INFO_WRITTEN) != 0;
		// A full pass describes zones that did not run as well, because a new reader has to learn
		// the whole tree.
		if (written && !fw->full && !pi->count) {
			fwZero(fw);
			continue;
		}
		fwFlush(fw);
		bwBit(fw->bw, 1);
		if (!written || fw->full) {
			(void)HK_CHECK(fw->full || fw->hasNewTimers, "isFullUpdate || hasNewChildInTree", NULL);
			int kind = pi->info & AUTO_TIMER_INFO_KIND_MASK;
			bwString(fw->bw, pi->locName);
			bwBits(fw->bw, (uint32_t)kind, 3);
			if (kind == AUTO_TIMER_KIND_CYCLES)
				bwBit(fw->bw, (pi->info & AUTO_TIMER_INFO_BLOCKING) ? 1 : 0);
			bwBits(fw->bw, (uint32_t)(uintptr_t)pi->key, 64);
			bwPacked32(fw->bw, pi->zoneId);
			// New zones are appended to their sibling list, so a zone that was sent before cannot
			// follow one that is new. The check in the other branch guards that order.
			wroteNewChild = 1;
		} else {
			(void)HK_CHECK(!wroteNewChild, "!wroteNewChild", NULL);
		}
		bwPacked32(fw->bw, pi->count);
		bwPacked64(fw->bw, pi->total);
		// Set even when totals are kept for a second pass; that pass is a full one and does not
		// look at this bit.
		pi->info |= AUTO_TIMER_INFO_WRITTEN;
		// Skipped when a full record for new streams follows, since that record needs the same
		// count and total.
		if (fw->clear) {
			pi->total = 0;
			pi->count = 0;
		}
		writeZoneList(fw, pi->firstChild);
	}
	// The closing 0 bit is needed when the reader cannot know the length of the list. Without new
	// zones the reader already knows it and the bit is saved.
	if (fw->full || fw->hasNewTimers)
		fwZero(fw);
}

static void writeFlagsOfTree(FrameWrite *fw, PerformanceInfo *pi)
{
	for (; pi; pi = pi->nextSibling) {
		// The low three bits are the flags in force; a copy of what was last sent sits further up
		// in the same byte. The two are compared to find changes.
		uint32_t flags = pi->debugFlags & 7;
		uint32_t sent = (pi->debugFlags >> AUTO_TIMER_FLAG_SENT_SHIFT) & 7;
		// A full record lists zones with any flag set, because a new reader assumes none. An
		// incremental one lists the differences, which includes zones whose flags went back to 0.
		if (fw->full ? flags != 0 : flags != sent) {
			bwBit(fw->bw, 1);
			bwBits(fw->bw, pi->zoneId, 32);
			bwBit(fw->bw, flags & AUTO_TIMER_FLAG_BREAKPOINT ? 1 : 0);
			bwBit(fw->bw, flags & AUTO_TIMER_FLAG_FORCED_OPEN ? 1 : 0);
			bwBit(fw->bw, flags & AUTO_TIMER_FLAG_FORCED_CLOSED ? 1 : 0);
		}
		// The sent copy is updated in the last pass for this frame, so that an earlier incremental
		// pass does not hide a change.
		if (fw->clear)
			pi->debugFlags = (uint8_t)(flags | (flags << AUTO_TIMER_FLAG_SENT_SHIFT));
		writeFlagsOfTree(fw, pi->firstChild);
	}
}

static void writeOsDelta(FragmentedBuffer *bw, uint64_t v)
{
	// One bit covers the common case of no change or no reading.
	if (!v) {
		bwBit(bw, 0);
	} else {
		bwBit(bw, 1);
		bwPacked64(bw, v);
	}
}

static const char *const kRootNames[2] = {"Non-Frames", "Frames"};

// Lays out one record: thread id, both roots with their times and zones, then an optional trailer
// with name, flags, depth limit and the mark of an exited thread. The order and the widths are the
// format itself, so any change here needs the same change in whatever decodes it.
static void writeFrameRecord(AutoTimerThread *td, FrameWrite *fw, int flagsChanged)
{
	FragmentedBuffer *bw = fw->bw;
	bwString(bw, "Frame1");
	bwBits(bw, td->threadID, 32);
	// An incremental record says whether definitions and list ends are present; in a full one they
	// are implied.
	if (!fw->full)
		bwBit(bw, fw->hasNewTimers);
	for (int r = 0; r < 2; r++) {
		AutoTimerRoot *root = &td->roots[r];
		// A 1 bit announces another root; the 0 bit after the loop ends them.
		bwBit(bw, 1);
		// A root without a running frame sends a 0 bit in place of its times, but its zone list
		// still follows.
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
		// Zeros left over from the zone list must go out before the next root's or the trailer's
		// bits.
		fwFlush(fw);
	}
	bwBit(bw, 0);
	// The name goes to known readers once, and into each full record.
	int sendName = td->name && (!td->flags.nameSent || fw->full);
	int sendDepth = fw->full || td->lastMaxDepth != autoTimers.maxDepth;
	int dead = td->cleanupThread.isDead;
	// Nothing to report costs one bit. The writing of the last record of an exited thread always
	// comes here, because isDead is set by then.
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
			// Ends the flag list; each entry began with a 1 bit.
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
	// Clears measurements and leaves the nodes, ids, definitions-sent marks and debug flags alone,
	// so pointers stay valid and readers can go on using the tree they know.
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

// Turns the finished frame into at most two records: an incremental one for streams that already
// know this thread and a full one for streams attached since its last frame. It runs on the thread
// that owns the record, or on the cleanup thread after the owner has exited.
static void writeFrame(AutoTimerThread *td)
{
	(void)HK_CHECK(!(td->flags.writingFrame), "!(td->flags.writingFrame)", NULL);
	td->flags.writingFrame = 1;
	tdDisable(td);
	td->lastFrameWriteMs = GetTickCount();
	td->frameCount++;

	// Held from the sequence snapshot until both records are handed out. A stream joining in
	// between would otherwise fall into neither range.
	atLockSequencingAndMemPool();
	int flagsChanged = td->flagChangeCount != td->lastFlagChangeCount;
	uint32_t curSeq = autoTimers.readers.highestSequence;
	// With lastSequence 3 and attached streams 2 and 5, both tests hold: stream 2 gets the
	// incremental record for the range (0, 3] and stream 5 the full one for (3, 5].
	int oldReaders = td->lastSequence && td->lastSequence >= autoTimers.readers.lowestSequence && autoTimers.readers.streamCount;
	int newReaders = autoTimers.readers.streamCount && curSeq > td->lastSequence;
	if (oldReaders) {
		FrameWrite fw = {};
		fw.full = 0;
		// The totals must survive this pass if the full record still has to be written.
		fw.clear = !newReaders;
		fw.hasNewTimers = td->flags.hasNewTimers;
		if (fbCreate(&fw.bw, 0)) {
			writeFrameRecord(td, &fw, flagsChanged);
			autoTimerDistributeBuffer(fw.bw, 0, 0, td->lastSequence);
		}
	}
	if (newReaders) {
		FrameWrite fw = {};
		fw.full = 1;
		fw.clear = 1;
		fw.hasNewTimers = 1;
		if (fbCreate(&fw.bw, 0)) {
			writeFrameRecord(td, &fw, flagsChanged);
			autoTimerDistributeBuffer(fw.bw, 0, td->lastSequence, curSeq);
		}
	}
	// With nobody attached the measurements are thrown away, so they do not pile up into the first
	// record of a later reader.
	if (!oldReaders && !newReaders) {
		clearZoneTree(td->roots[0].first);
		clearZoneTree(td->roots[1].first);
		td->prevOsCycles = td->prevOsUser = td->prevOsKernel = 0;
	}
	td->flags.hasNewTimers = 0;
	td->lastMaxDepth = autoTimers.maxDepth;
	// Without streams this is 0, so the next stream to attach counts as new and is sent a full
	// record.
	td->lastSequence = curSeq;
	if (td->name)
		td->flags.nameSent = 1;
	if (flagsChanged)
		td->lastFlagChangeCount = td->flagChangeCount;
	else if (newReaders)
		td->lastFlagChangeCount = 0;
	atUnlockSequencingAndMemPool();

	// Takes the frame begin back to 0, which is what lets zoneStart open the next frame on the
	// non-frame root.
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
	// Follows the parent links, so zones are closed from the inside out, each with its full
	// elapsed time. Calls that were counted but not recorded are not on this stack and simply
	// vanish with callDepth.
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
	// Runs on the owning thread, since nothing else guards the trees. The zone nodes stay; stops
	// that belong to zones opened before the reset then find a depth of 0 and are ignored, as long
	// as no new zone has been started.
	td->frameCountAtReset = td->frameCount;
	(void)HK_CHECK(td->special.enabledCount, "td->special.enabledCount", NULL);
	(void)HK_CHECK(td->special.resetOnNextCall, "td->special.resetOnNextCall", NULL);
	// The value read is subtracted instead of writing 0, so a request arriving in the meantime
	// stays pending. The same amount leaves enabledCount because each request raised both.
	LONG n = td->special.resetOnNextCall;
	InterlockedExchangeAdd(&td->special.resetOnNextCall, -n);
	InterlockedExchangeAdd(&td->special.enabledCount, -n);
	// Needed for the stack, depths and start ids; the times it adds are wiped a few lines below.
	closeOpenZones(td, cyclesNow());
	td->curRoot = &td->roots[0];
	td->flags.inFrame = 0;
	// Makes the next frame take a fresh baseline, so the time before the reset is not charged to
	// it.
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
	// The lock can open zones of its own, and recording one here would change the tree while this
	// zone is being added.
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
	// The pointer is kept, not the text, so a zone name must live as long as its record. String
	// literals meet this.
	pi->locName = locName;
	pi->info = (uint8_t)(kind | (blocking ? AUTO_TIMER_INFO_BLOCKING : 0));
	pi->threadID = td->threadID;
	pi->parent = parent;
	pi->zoneId = td->nextZoneId++;
	pi->frameCreated = td->frameCount;

	// A nested zone hangs under its parent, a top-level one under the root that is current now.
	// The same site run inside and outside thread frames therefore gets two records.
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
	// Makes the next incremental record carry definitions and list ends. The tree is rebalanced
	// right after each insertion; that cost falls on the first run of a zone under a given parent,
	// and later runs just search.
	td->flags.hasNewTimers = 1;
	*tree = treeRebalance(*tree);
	return pi;
}

static void hitBreakPoint(AutoTimerThread *td, PerformanceInfo *pi)
{
	// Cleared first, so the breakpoint fires once. The raised change count makes the next record
	// tell the readers that the flag is gone.
	pi->debugFlags &= (uint8_t)~AUTO_TIMER_FLAG_BREAKPOINT;
	td->flagChangeCount++;
	// The message path may run profiled code; recording it would nest zones inside the start that
	// is still in progress.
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
	// One test covers both rare cases. While recording is off, the start returns before touching
	// callDepth, and the stop does the same, so the depths stay paired.
	if (HK_UNLIKELY(td->special.enabledCount != 0)) {
		if (td->special.recursionDisabledCount)
			return;
		if (td->special.resetOnNextCall)
			doReset(td);
	}
	int d = td->callDepth++;
	// Unequal depths mean that an enclosing call was not recorded. This zone has no recorded
	// parent to hang under, so it is just counted.
	if (d != td->recordedDepth)
		return;
	PerformanceInfo *top = td->timerStack.top;
	if (d) {
		// Forced closed keeps children out at any depth. Otherwise the limit applies unless the
		// zone is forced open. With a limit of 30 the depths 0 to 29 are recorded and the start at
		// depth 30 is counted only, leaving callDepth raised for its stop to take back.
		if (top->debugFlags & AUTO_TIMER_FLAG_FORCED_CLOSED)
			return;
		if (d >= autoTimers.maxDepth && !(top->debugFlags & AUTO_TIMER_FLAG_FORCED_OPEN))
			return;
	}
	AutoTimerRoot *root = td->curRoot;
	// The first top-level zone outside a thread frame opens an implicit frame, which
	// endImplicitFrame may close.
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
	// Comes before the start time is read, so time spent in the debugger is not added to this
	// zone.
	if (HK_UNLIKELY(pi->debugFlags & AUTO_TIMER_FLAG_BREAKPOINT))
		hitBreakPoint(td, pi);
	td->timerStack.top = pi;
	td->recordedDepth = td->callDepth;
	// An id of 0 means "none". A non-zero id reserves the zone for autoTimerStopWithID.
	if (id)
		pi->startId = id;
	if (blocking)
		pi->info |= AUTO_TIMER_INFO_BLOCKING;
	// Read last, so the cost of lookup and creation falls on the enclosing zone and not on this
	// one.
	pi->start = kind == AUTO_TIMER_KIND_CYCLES ? cyclesNow() : value;
}

static void endImplicitFrame(AutoTimerThread *td, uint64_t now)
{
	(void)HK_CHECK(td->curRoot->frame.cycles.begin, "td->curRoot->frame.cycles.begin", NULL);
	// A shorter frame is left running: begin stays set and later top-level zones add to the same
	// totals. If the first zone ends 15,000,000 cycles after begin, nothing is written; if the
	// next ends at 25,000,000, one record covers both.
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
		// A position that did not advance adds nothing. Otherwise the distance is scaled: from 100
		// to 164 adds 64,000,000.
		if (endValue > pi->start)
			pi->total += (endValue - pi->start) * 1000000;
		break;
	default:
		// Value zones add the difference between end and start, so a start of 0 and a stop of 1
		// adds 1 to the total.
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
			// The reset has just emptied the stack, so there is nothing left for this stop to
			// close.
			doReset(td);
			return 0;
		}
	}
	// A stop without a counted start is ignored. Inside a thread frame the first such case is also
	// checked and remembered.
	if (HK_UNLIKELY(!td->callDepth)) {
		if (td->flags.inFrame && !autoTimers.reportedStopError) {
			autoTimers.reportedStopError = 1;
			(void)HK_CHECK(!(td->timerStack.top), "!(td->timerStack.top)", NULL);
		}
		return 0;
	}
	// The innermost call was counted but not recorded, so its stop gives back the count and leaves
	// the top zone running.
	if (td->callDepth > td->recordedDepth) {
		td->callDepth--;
		return 0;
	}
	return 1;
}

static inline void zoneStopClose(AutoTimerThread *td, PerformanceInfo *pi, uint64_t endValue)
{
	// Taken once and used both for the zone and for the end of the frame, so the bookkeeping below
	// is not timed and the two cannot disagree.
	uint64_t now = cyclesNow();
	zoneAccumulate(pi, endValue, now);
	td->timerStack.top = pi->parent;
	td->recordedDepth--;
	td->callDepth--;
	// The outermost zone outside a thread frame has closed; this is the point where an implicit
	// frame may be written.
	if (!td->callDepth && !td->flags.inFrame)
		endImplicitFrame(td, now);
}

static void zoneStop(AutoTimerThread *td, const char *checkName, uint64_t endValue)
{
	if (!zoneStopPrologue(td))
		return;
	PerformanceInfo *pi = td->timerStack.top;
	// A zone started with an id ignores plain stops and stays open until autoTimerStopWithID or a
	// forced close ends it.
	if (!pi || pi->startId)
		return;
	// Equal pointers settle the usual case cheaply; the text is compared because the same literal
	// can have different addresses in different places. A mismatch is reported, and the zone is
	// closed all the same.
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
	// Does not wait for another thread that is creating its record. The zone is dropped in that
	// case, so a start never sleeps here.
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
	// The position is taken now; the stop takes it again and zoneAccumulate uses the distance.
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
	// Reads the slot directly instead of creating a record, because a thread without one has no
	// open zone to stop.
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
	// The wanted zone may lie further out, with inner zones that were never stopped. An id not
	// found anywhere on the stack changes nothing.
	if (top->startId != id) {
		PerformanceInfo *target = top->parent;
		while (target && target->startId != id)
			target = target->parent;
		if (!target)
			return;
		// The inner zones end at the same moment. With A (id 7), B and C open, stopping id 7
		// closes C and B, takes the recorded depth from 3 to 1, and leaves A on top to be closed
		// below.
		uint64_t now = cyclesNow();
		while (top != target) {
			top->startId = 0;
			zoneAccumulate(top, 0, now);
			top = top->parent;
			td->recordedDepth--;
		}
		td->timerStack.top = top;
		// The depths were level when the walk began and must be level again before zoneStopClose
		// lowers both by one.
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
	// Equal depths prove that the top zone is the caller's innermost one. If that one was not
	// recorded, the amount is dropped instead of being credited to an ancestor. The run count
	// stays as it is.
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
	// A pending reset is carried out before the frame opens, since doing it later would throw away
	// the frame just begun.
	if (td->special.resetOnNextCall)
		doReset(td);
	// The first name given is copied and kept; later names are ignored, and the caller may free
	// its string.
	if (threadName && !td->name) {
		tdDisable(td);
		size_t len = strlen(threadName) + 1;
		td->name = (char *)hkMalloc(len);
		if (td->name)
			memcpy(td->name, threadName, len);
		tdEnable(td);
	}
	// A begin inside a running frame changes nothing, which is also how short frames are joined.
	// Without readers no frame is opened.
	if (td->flags.inFrame || !autoTimersPublicState.enabled)
		return;
	// Ends the non-frame root's time here. It is not written now but goes out with the frame that
	// starts below, in the same record.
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
	// Zones still open at the end are counted and closed, so the next frame begins with an empty
	// stack.
	closeOpenZones(td, now);
	// Too short a frame stays in progress and the next begin finds inFrame still set. Frames of
	// 12,000,000 cycles each are therefore written in pairs, as the second end is at least
	// 24,000,000 cycles after the first begin.
	if (now - td->curRoot->frame.cycles.begin >= AUTO_TIMER_FRAME_MIN_CYCLES) {
		td->curRoot->frame.cycles.end = now;
		// Must come before curRoot is switched back, because the times belong to the frame root.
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
	// No record is created for this. The caller gets 0, and passing it back makes the enable do
	// nothing, even if a record has appeared in between.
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
	// The external count drops first, so the total is not below it at any moment, which is the
	// relation checked above.
	InterlockedDecrement(&td->special.recursionDisabledExternallyCount);
	tdEnable(td);
}

// ---------------------------------------------------------------------------
// Remote flags
// ---------------------------------------------------------------------------

static PerformanceInfo *findZoneById(PerformanceInfo *pi, uint32_t zoneId)
{
	for (; pi; pi = pi->nextSibling) {
		// Ids are unique within one thread, so the first match is the zone. The search has no
		// order to use and visits the tree depth first.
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
	// The caller is usually not the thread being changed, so its own recording is switched off
	// while it holds the lock. The lock keeps records from being unlinked during the search.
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
			// Clearing before setting means a bit named in both would end up set. The raised count
			// makes that thread's next frame send the flags.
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
	// The two forced states exclude each other, so setting one clears the other. A state of 0
	// means forced closed; it does not return the zone to the plain depth limit.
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
	// Called at the first stream attached and the last one removed, so the flag must change each
	// time. The checks catch an unpaired call or a registered copy that drifted.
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
		// A module that registers while readers are attached starts recording at once, and
		// setEnabled keeps it in step from then on.
		publicState->enabled = autoTimersPublicState.enabled;
		autoTimersPublicStateList[autoTimersPublicStateSize++] = publicState;
		return;
	}
	(void)HK_CHECK(0, "autoTimersPublicStateSize < sizeof(autoTimersPublicStateList)/sizeof(autoTimersPublicStateList[0])", NULL);
}

static const AutoTimerFunctionTable *ownFunctionTable(void)
{
	static AutoTimerFunctionTable table;
	// The version is written last and marks the table as filled.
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
	// Passes on the host's table when there is one, so modules loaded by this one reach the
	// outermost profiler directly.
	return autoTimers.host ? autoTimers.host : ownFunctionTable();
}

void autoTimerSetFunctionTable(const AutoTimerFunctionTable *table)
{
	// A table whose start is this module's own function is refused: the forwarding macro would
	// then call itself without end.
	if (!table || table->version != 1 || table->start == autoTimerStart)
		return;
	autoTimers.host = table;
	// Lets the host switch this module's enabled flag, which the zone macros and thread frames
	// depend on.
	table->registerPublicState(&autoTimersPublicState);
}

// ---------------------------------------------------------------------------
// Start-up and commands
// ---------------------------------------------------------------------------

// The zone and timed lock the fragmented buffers open (they sit below the
// profiler and reach it through this table).
static void fbDestroyZoneBegin(void)
{
	PERFINFO_AUTO_START("fbDestroy");
}

static void fbDestroyZoneEnd(void)
{
	PERFINFO_AUTO_STOP();
}

static void fbLockEnterTimed(void *cs)
{
	static PerfInfoStaticData s_site;
	// Read once, so start and stop stay paired even if the flag changes while the thread waits for
	// the lock.
	int profiling = autoTimersPublicState.enabled;
	if (profiling)
		autoTimerStartBlocking("EnterCriticalSection(&csFragmentedBuffer)", &s_site);
	EnterCriticalSection((CRITICAL_SECTION *)cs);
	if (profiling)
		autoTimerStop();
}

static const FBProfilerCalls kFbProfilerCalls = {fbDestroyZoneBegin, fbDestroyZoneEnd, fbLockEnterTimed};

int autoTimerInitCore(void)
{
	// Done before the early return, so the buffers get their zones in a hosted module as well.
	fbSetProfilerCalls(&kFbProfilerCalls);
	if (autoTimers.inited || autoTimers.host)
		return 0;
	autoTimers.processID = GetCurrentProcessId();
	autoTimers.maxDepth = 30;
	// Looked up by name so that the module still loads on systems without some of these exports. A
	// pointer left null makes the reading that needs it come out as 0 or as a failure.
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
		// Fallback for systems where the function is exported by psapi and not by kernel32 under
		// this name.
		if (!autoTimers.os.GetPerformanceInfo)
			autoTimers.os.GetPerformanceInfo = (GetPerformanceInfoFn)(void *)GetProcAddress(psapi, "GetPerformanceInfo");
	}
	// Auto-reset, so one signal lets one wait pass; autoTimerCleanupRefresh sets it again when it
	// could not finish in one pass.
	autoTimers.cleanupThread.eventNewThread = CreateEventA(NULL, FALSE, FALSE, NULL);
	autoTimers.inited = 1;
	return 1;
}

int autoTimerGetMaxDepth(void)
{
	return autoTimers.maxDepth;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerSetMaxDepth(int depth)
{
	// Clamps to 1 through 100: 0 becomes 1 and 500 becomes 100. The new limit holds from the next
	// start, and each thread's next record reports it.
	if (depth < 1)
		depth = 1;
	if (depth > 100)
		depth = 100;
	autoTimers.maxDepth = depth;
}

AUTO_COMMAND ACMD_EXTERN_C;
void timerTestStartWithoutStop(int count)
{
	// The zones are left open on purpose. They nest up to the depth limit, beyond which starts are
	// just counted, and a thread frame end or a reset closes them.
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
// Readers, streams and shared records
// ---------------------------------------------------------------------------

void autoTimerSetServices(const AutoTimerServices *services)
{
	// The table is copied, so the caller's object may go. Null clears all services, and the places
	// that use them test each pointer.
	if (services)
		autoTimers.services = *services;
	else
		memset(&autoTimers.services, 0, sizeof(autoTimers.services));
}

void *autoTimerGetHasReadersEvent(void)
{
	// Null until the first stream is created. The event stays signalled while any stream is
	// attached.
	return autoTimers.processes.eventHasReaders;
}

uint32_t autoTimerReaderGetStreamCount(void)
{
	return autoTimers.readers.streamCount;
}

static inline int streamWants(const AutoTimerReaderStream *st, const AutoTimerSharedBuffer *sb)
{
	// Low is excluded and high included: a range of 3 to 5 reaches streams 4 and 5. Adjacent
	// ranges thus cover each stream once.
	return sb->forAll || (st->sequence > sb->low && st->sequence <= sb->high);
}

static void sharedRelease(AutoTimerSharedBuffer *sb)
{
	// The caller must not touch the record afterwards, as it may be gone.
	if (InterlockedDecrement(&sb->refCount) == 0) {
		(void)HK_CHECK(!sb->refCount, "!ru->sru->refCount", NULL);
		fbDestroy(&sb->fb);
		hkFree(sb);
	}
}

static AutoTimerSharedBuffer *sharedCreate(FragmentedBuffer *fb, int forAll, uint32_t low, uint32_t high)
{
	// Takes over the buffer in either case: on failure it is destroyed here, so the caller must
	// not free it.
	AutoTimerSharedBuffer *sb = (AutoTimerSharedBuffer *)hkCalloc(1, sizeof(*sb));
	if (!sb) {
		fbDestroy(&fb);
		return nullptr;
	}
	sb->fb = fb;
	sb->refCount = 1; // the distributor's, dropped when it is done
	fbGetSizeBytes(fb, &sb->bytes);
	sb->forAll = forAll;
	sb->low = low;
	sb->high = high;
	return sb;
}

// Bytes of a whole record, for taps (caller frees).
static uint8_t *sharedBytes(FragmentedBuffer *fb, uint32_t *count)
{
	uint32_t n = 0;
	fbGetSizeBytes(fb, &n);
	*count = n;
	// Asks for at least one byte, so a null result means a failed allocation and not an empty
	// record.
	uint8_t *bytes = (uint8_t *)hkMalloc(n ? n : 1);
	if (!bytes)
		return nullptr;
	FragmentedBufferReader fbr = {};
	if (n && fbReaderAttach(&fbr, fb, 1)) {
		fbReaderReadBytes(&fbr, bytes, n);
		fbReaderDetach(&fbr);
	}
	return bytes;
}

// Under cs.sequencing and cs.memPool.
static void readerAppend(AutoTimerReader *r, AutoTimerSharedBuffer *sb)
{
	// The tap runs on the writing thread with both locks held and that thread's recording off. The
	// bytes are freed as soon as it returns, so it must copy what it keeps and return quickly.
	if (r->tap) {
		uint32_t n;
		uint8_t *bytes = sharedBytes(sb->fb, &n);
		if (bytes) {
			r->tap(r->tapUserData, bytes, n);
			hkFree(bytes);
		}
		return;
	}
	AutoTimerUnread *ru = (AutoTimerUnread *)hkCalloc(1, sizeof(*ru));
	if (!ru)
		return;
	ru->sru = sb;
	// The queue's own reference, which lets the distributor drop its share while the record waits.
	InterlockedIncrement(&sb->refCount);
	if (r->ruList.tail)
		r->ruList.tail->next = ru;
	else
		r->ruList.head = ru;
	r->ruList.tail = ru;
	r->ruList.count++;
	r->ruList.bytes += sb->bytes;
	LONG old;
	// Adds the "arrived" bit without losing a waiting bit that the reader may be setting at the
	// same moment.
	for (;;) {
		old = r->state;
		if (InterlockedCompareExchange(&r->state, old | 2, old) == old)
			break;
	}
	// One message per wait: the first record finds state 1 and sends it, the next finds 3 and
	// stays silent. With state 0 the reader is still busy and will find the record itself.
	if (old == 1) {
		AutoTimerReaderMsg msg = {};
		msg.msgType = AUTO_TIMER_READER_MSG_BUFFER_AVAILABLE;
		msg.userData = r->userData;
		r->callback(&msg);
	}
	if (r->ruList.bytes >= AUTO_TIMER_READER_CUTOFF_BYTES)
		r->cutOff = 1;
}

static void recomputeSequences(void)
{
	// Zero means "no stream" and is left out of the minimum, since no stream has that number.
	// writeFrame reads the global pair to tell known streams from new ones.
	uint32_t lo = 0, hi = 0;
	for (AutoTimerReader *r = autoTimers.readers.readers; r; r = r->nextListed) {
		uint32_t rlo = 0, rhi = 0;
		for (uint32_t i = 0; i < r->streamCount; i++) {
			uint32_t seq = r->streams[i]->sequence;
			if (!rlo || seq < rlo)
				rlo = seq;
			if (seq > rhi)
				rhi = seq;
		}
		r->lowestSequence = rlo;
		r->highestSequence = rhi;
		if (rlo && (!lo || rlo < lo))
			lo = rlo;
		if (rhi > hi)
			hi = rhi;
	}
	autoTimers.readers.lowestSequence = lo;
	autoTimers.readers.highestSequence = hi;
}

void autoTimerDistributeBuffer(FragmentedBuffer *fb, int forAll, uint32_t low, uint32_t high)
{
	if (!fb)
		return;
	// Ownership of the buffer passes on here, so a caller is done with it whatever the outcome.
	AutoTimerSharedBuffer *sb = sharedCreate(fb, forAll, low, high);
	if (!sb)
		return;
	AutoTimerThread *me = selfOff();
	atLockSequencingAndMemPool();
	for (AutoTimerReader *r = autoTimers.readers.readers; r; r = r->nextListed) {
		if (r->cutOff)
			continue;
		// Tests the reader's span and not each stream, so it can let in a record no stream wants:
		// streams 2 and 9 with the range (3, 5] pass. autoTimerReaderRead sorts out the streams
		// per record.
		if (forAll || (r->highestSequence > low && r->lowestSequence <= high))
			readerAppend(r, sb);
	}
	atUnlockSequencingAndMemPool();
	// Drops the distributor's reference after all queues have theirs. If no reader took the
	// record, it is destroyed here.
	sharedRelease(sb);
	selfOn(me);
}

int autoTimerReaderCreate(AutoTimerReader **readerOut, AutoTimerReaderCallback callback, void *userData)
{
	if (!readerOut || !callback)
		return 0;
	// The reader starts unlisted and gets no records until autoTimerReaderStreamCreate adds its
	// first stream.
	AutoTimerReader *r = (AutoTimerReader *)hkCalloc(1, sizeof(*r));
	if (!r)
		return 0;
	r->callback = callback;
	r->userData = userData;
	*readerOut = r;
	return 1;
}

static uint64_t firstInfoCyclesPerSecond(void)
{
	return autoTimers.services.cpuCyclesPerSecond ? autoTimers.services.cpuCyclesPerSecond() : 0;
}

FragmentedBuffer *autoTimerCreateFirstInfo(void)
{
	FragmentedBuffer *fb = nullptr;
	if (!fbCreate(&fb, 0))
		return nullptr;
	// Opening record of a stream: a list of thread ids and names, then a list of named values.
	// Each entry starts with a 1 bit and each list ends with a 0 bit, and values are written with
	// the width their reader expects, 64 bits for the cycle rate and 32 for the counts.
	bwString(fb, "FirstInfo");
	AutoTimerThread *me = selfOff();
	readLockU32(&autoTimers.threadList.lock);
	for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread) {
		bwBit(fb, 1);
		bwBits(fb, td->threadID, 32);
		bwString(fb, td->name ? td->name : "");
	}
	readUnlockU32(&autoTimers.threadList.lock);
	selfOn(me);
	bwBit(fb, 0);
	bwBit(fb, 1);
	bwString(fb, "CPUCyclesPerSecond");
	bwBits(fb, firstInfoCyclesPerSecond(), 64);
	bwBit(fb, 1);
	bwString(fb, "CPUCountReal");
	// Without a service the processor counts are given as 1; the cycle rate falls back to 0.
	bwBits(fb, autoTimers.services.cpuCountReal ? autoTimers.services.cpuCountReal() : 1, 32);
	bwBit(fb, 1);
	bwString(fb, "CPUCountVirtual");
	bwBits(fb, autoTimers.services.cpuCountVirtual ? autoTimers.services.cpuCountVirtual() : 1, 32);
	bwBit(fb, 0);
	return fb;
}

static void readersWriteLock(void)
{
	writeLockU32(&autoTimers.readers.lock, 0);
}

static void readersWriteUnlock(void)
{
	writeUnlockU32(&autoTimers.readers.lock);
}

int autoTimerReaderStreamCreate(AutoTimerReader *r, AutoTimerReaderStream **streamOut, void *userData)
{
	if (!r || !streamOut)
		return 0;
	// Recording stays off for the whole call, which takes several locks and allocates.
	AutoTimerThread *td = tdGet(1);
	tdDisable(td);
	// The statistics thread starts with the first stream ever, before any
	// profiler lock is taken.
	if (!autoTimers.processes.statsStarted) {
		autoTimers.processes.statsStarted = 1;
		autoTimers.processes.eventHasReaders = CreateEventA(NULL, TRUE, FALSE, NULL);
		if (autoTimers.services.startSystemStatsThread)
			autoTimers.services.startSystemStatsThread();
	}
	// Built before the reader locks are taken, because it needs the thread list lock.
	FragmentedBuffer *fb = autoTimerCreateFirstInfo();
	AutoTimerReaderStream *st = (AutoTimerReaderStream *)hkCalloc(1, sizeof(*st));
	if (!st || !fb) {
		hkFree(st);
		fbDestroy(&fb);
		tdEnable(td);
		return 0;
	}
	st->reader = r;
	st->userData = userData;

	readersWriteLock();
	atLockSequencingAndMemPool();
	uint32_t seq;
	int used;
	do {
		seq = ++autoTimers.readers.nextSequence;
		// Leaves out 0, which means "no stream", the top value, and after a wrap any number still
		// in use.
		used = seq == 0xFFFFFFFFu || seq == 0;
		for (AutoTimerReader *it = autoTimers.readers.readers; it && !used; it = it->nextListed)
			for (uint32_t i = 0; i < it->streamCount && !used; i++)
				used = it->streams[i]->sequence == seq;
	} while (used);
	st->sequence = seq;
	// The range (seq - 1, seq] holds one number, so the opening record concerns this stream alone.
	// For sequence 7 it is (6, 7].
	AutoTimerSharedBuffer *sb = sharedCreate(fb, 0, seq - 1, seq);
	// The first stream of all turns profiling on in every registered module and signals the event.
	if (!autoTimers.readers.streamCount++) {
		setEnabled(1);
		(void)HK_CHECK(autoTimers.processes.eventHasReaders, "autoTimers.processes.eventHasReaders", NULL);
		if (autoTimers.processes.eventHasReaders)
			SetEvent(autoTimers.processes.eventHasReaders);
	}
	// Grows to 4, then 8, 16 and so on. The scratch arrays grow along, because one record can be
	// wanted by as many streams as the reader has.
	if (r->streamCount == r->streamCapacity) {
		uint32_t cap = r->streamCapacity ? r->streamCapacity * 2 : 4;
		r->streams = (AutoTimerReaderStream **)hkRealloc(r->streams, cap * sizeof(*r->streams));
		r->scratchStreams = (AutoTimerReaderStream **)hkRealloc(r->scratchStreams, cap * sizeof(*r->scratchStreams));
		r->scratchUserData = (void **)hkRealloc(r->scratchUserData, cap * sizeof(*r->scratchUserData));
		r->streamCapacity = cap;
	}
	r->streams[r->streamCount++] = st;
	if (!r->listed) {
		// A reader that was cut off starts over when its first stream is attached again.
		r->listed = 1;
		r->cutOff = 0;
		r->nextListed = autoTimers.readers.readers;
		autoTimers.readers.readers = r;
	}
	// Must run before the locks are left: the next writeFrame has to see the new number to choose
	// a full record. The opening record is queued under the same locks and so comes ahead of any
	// frame.
	recomputeSequences();
	if (sb)
		readerAppend(r, sb);
	atUnlockSequencingAndMemPool();
	readersWriteUnlock();
	if (sb)
		sharedRelease(sb);
	*streamOut = st;
	tdEnable(td);
	return 1;
}

static void resetEveryThread(void)
{
	// Just posts requests. Each thread's tree is unlocked and may be in use, so the thread clears
	// it itself at its next start, stop or frame call.
	readLockU32(&autoTimers.threadList.lock);
	for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread) {
		InterlockedIncrement(&td->special.resetOnNextCall);
		InterlockedIncrement(&td->special.enabledCount);
	}
	readUnlockU32(&autoTimers.threadList.lock);
}

// Under cs.sequencing and cs.memPool: drops the unread records none of the
// reader's streams wants.
static void readerDropUnwanted(AutoTimerReader *r)
{
	AutoTimerUnread *prev = nullptr;
	AutoTimerUnread *ru = r->ruList.head;
	while (ru) {
		// Saved first because the node may be freed below.
		AutoTimerUnread *next = ru->next;
		// A reader with no streams wants nothing, records meant for all included, which is how
		// autoTimerReaderDestroy empties the queue.
		int wanted = 0;
		for (uint32_t i = 0; i < r->streamCount && !wanted; i++)
			wanted = streamWants(r->streams[i], ru->sru);
		if (wanted) {
			prev = ru;
			ru = next;
			continue;
		}
		uint32_t bytes = ru->sru->bytes;
		(void)HK_CHECK(r->ruList.count, "r->ruList.count", NULL);
		(void)HK_CHECK(r->ruList.bytes >= bytes, "r->ruList.bytes >= bytes", NULL);
		if (prev)
			prev->next = next;
		else
			r->ruList.head = next;
		if (!next) {
			(void)HK_CHECK(r->ruList.tail == ru, "r->ruList.tail == ru", NULL);
			// The tail was dropped, so the last kept node takes its place; with none kept it
			// becomes null, like the head.
			r->ruList.tail = prev;
		}
		r->ruList.count--;
		r->ruList.bytes -= bytes;
		if (!r->ruList.head)
			(void)HK_CHECK(!r->ruList.count, "!r->ruList.count", NULL);
		sharedRelease(ru->sru);
		hkFree(ru);
		ru = next;
	}
}

void autoTimerReaderStreamDestroy(AutoTimerReaderStream **streamInOut)
{
	if (!streamInOut || !*streamInOut)
		return;
	// The caller's pointer is cleared before the work starts, so a second call with the same
	// variable does nothing.
	AutoTimerReaderStream *st = *streamInOut;
	*streamInOut = nullptr;
	AutoTimerReader *r = st->reader;
	AutoTimerThread *me = tdGet(1);
	tdDisable(me);
	readersWriteLock();
	atLockSequencingAndMemPool();
	uint32_t i = 0;
	while (i < r->streamCount && r->streams[i] != st)
		i++;
	int last = 0;
	if (i == r->streamCount) {
		superassert("0", NULL, 1, __FILE__, __LINE__);
	} else {
		// Closes the gap and keeps the order of the other streams.
		memmove(&r->streams[i], &r->streams[i + 1], (r->streamCount - i - 1) * sizeof(*r->streams));
		r->streamCount--;
		// A reader without streams leaves the list, so new records pass it by.
		if (!r->streamCount && r->listed) {
			AutoTimerReader **link = &autoTimers.readers.readers;
			while (*link && *link != r)
				link = &(*link)->nextListed;
			if (*link)
				*link = r->nextListed;
			r->nextListed = nullptr;
			r->listed = 0;
		}
		(void)HK_CHECK(autoTimers.readers.streamCount, "autoTimers.readers.streamCount", NULL);
		// The last stream has gone: profiling is switched off everywhere and the event is reset,
		// the reverse of the first attach.
		if (autoTimers.readers.streamCount && !--autoTimers.readers.streamCount) {
			if (autoTimers.processes.eventHasReaders)
				ResetEvent(autoTimers.processes.eventHasReaders);
			setEnabled(0);
			(void)HK_CHECK(!autoTimers.readers.readers, "!autoTimers.readers.readers", NULL);
			last = 1;
		}
		// Runs after the stream has left the array, so records that only it wanted go and those
		// another stream wants stay.
		readerDropUnwanted(r);
		recomputeSequences();
	}
	atUnlockSequencingAndMemPool();
	readersWriteUnlock();
	// Done after the reader locks are left, so the thread list lock is not taken inside them. It
	// clears what was measured for the readers that are gone.
	if (last)
		resetEveryThread();
	hkFree(st);
	tdEnable(me);
}

void autoTimerReaderDestroy(AutoTimerReader **readerInOut)
{
	if (!readerInOut || !*readerInOut)
		return;
	AutoTimerReader *r = *readerInOut;
	(void)HK_CHECK(!r->streamCount, "!r->streams", NULL);
	// Refused while streams remain, since they point back to this reader; the caller's pointer
	// then stays valid.
	if (r->streamCount)
		return;
	*readerInOut = nullptr;
	AutoTimerThread *me = selfOff();
	atLockSequencingAndMemPool();
	readerDropUnwanted(r);
	atUnlockSequencingAndMemPool();
	selfOn(me);
	hkFree(r->streams);
	hkFree(r->scratchStreams);
	hkFree(r->scratchUserData);
	hkFree(r);
}

void *autoTimerReaderStreamGetUserData(const AutoTimerReaderStream *stream)
{
	return stream ? stream->userData : nullptr;
}

uint32_t autoTimerReaderGetUnreadCount(const AutoTimerReader *reader)
{
	return reader ? reader->ruList.count : 0;
}

uint64_t autoTimerReaderGetUnreadBytes(const AutoTimerReader *reader)
{
	return reader ? reader->ruList.bytes : 0;
}

int autoTimerReaderIsCutOff(const AutoTimerReader *reader)
{
	return reader ? reader->cutOff : 0;
}

void autoTimerReaderRead(AutoTimerReader *r)
{
	if (!r)
		return;
	// Says that the reader is awake, so records queued from now on send no message.
	InterlockedExchange(&r->state, 0);
	for (;;) {
		// Reading is profiled too, but this zone is opened before recording goes off and closed
		// after it is back on, to keep start and stop paired.
		PERFINFO_AUTO_START("remove from list");
		AutoTimerThread *me = selfOff();
		atLockSequencingAndMemPool();
		AutoTimerUnread *ru = r->ruList.head;
		uint32_t left = 0;
		if (ru) {
			r->ruList.head = ru->next;
			if (!ru->next)
				r->ruList.tail = nullptr;
			r->ruList.count--;
			// The byte count falls with each record taken, matching what readerAppend added.
			r->ruList.bytes -= ru->sru->bytes;
			left = r->ruList.count;
		}
		uint32_t wanting = 0;
		if (ru) {
			// Chosen under the locks, while the stream list cannot change. The count may be 0,
			// because records are queued by the reader's sequence span.
			for (uint32_t i = 0; i < r->streamCount; i++) {
				if (streamWants(r->streams[i], ru->sru)) {
					r->scratchStreams[wanting] = r->streams[i];
					r->scratchUserData[wanting] = r->streams[i]->userData;
					wanting++;
				}
			}
		}
		atUnlockSequencingAndMemPool();
		selfOn(me);
		PERFINFO_AUTO_STOP();
		// The node has left the queue, so the callback runs without the locks and may take its
		// time.
		if (ru) {
			int stop = 0;
			PERFINFO_AUTO_START("sendMsg");
			AutoTimerReaderMsg msg = {};
			msg.msgType = AUTO_TIMER_READER_MSG_NEW_BUFFER;
			msg.userData = r->userData;
			// Lent for the duration of the callback; the queue's reference is dropped right after
			// it.
			msg.buffer = ru->sru->fb;
			msg.buffersLeft = left;
			msg.streamCount = wanting;
			msg.streams = r->scratchStreams;
			msg.streamUserData = r->scratchUserData;
			msg.stop = &stop;
			PERFINFO_AUTO_START("msg:newBuffer");
			r->callback(&msg);
			PERFINFO_AUTO_STOP();
			PERFINFO_AUTO_STOP();
			PERFINFO_AUTO_START("free update");
			sharedRelease(ru->sru);
			hkFree(ru);
			PERFINFO_AUTO_STOP();
			// The callback asked to end. Records still queued stay there for the next call.
			if (stop)
				return;
			continue;
		}
		// Goes to "waiting" only if nothing has arrived since the state was cleared. A record
		// queued after the empty look has set bit 1, so the exchange fails and the loop looks
		// again; without this the wake-up for that record would be lost.
		if (InterlockedCompareExchange(&r->state, 1, 0) == 0) {
			PERFINFO_AUTO_START("msg:waitForBufferAvailable");
			AutoTimerReaderMsg msg = {};
			msg.msgType = AUTO_TIMER_READER_MSG_WAIT;
			msg.userData = r->userData;
			r->callback(&msg);
			PERFINFO_AUTO_STOP();
			return;
		}
		InterlockedExchange(&r->state, 0);
		if (autoTimersPublicState.enabled) {
			static PerfInfoStaticData s_foundNew;
			// Leaves a trace in the profile that a record slipped in just before the wait.
			autoTimerStartValue("found new", &s_foundNew, 0);
			autoTimerStopValue(1);
		}
	}
}

// ---- Taps ----

static void tapCallback(const AutoTimerReaderMsg *msg)
{
	(void)msg; // a tap's records never queue
}

AutoTimerFrameReader *autoTimerFrameReaderAttach(AutoTimerFrameCallback callback, void *userData)
{
	if (!callback)
		return nullptr;
	AutoTimerFrameReader *fr = (AutoTimerFrameReader *)hkCalloc(1, sizeof(*fr));
	if (!fr)
		return nullptr;
	if (!autoTimerReaderCreate(&fr->reader, tapCallback, fr)) {
		hkFree(fr);
		return nullptr;
	}
	// Must be set before the stream is created, because that call already delivers the opening
	// record, which would otherwise be queued and stay unread.
	fr->reader->tap = callback;
	fr->reader->tapUserData = userData;
	if (!autoTimerReaderStreamCreate(fr->reader, &fr->stream, fr)) {
		autoTimerReaderDestroy(&fr->reader);
		hkFree(fr);
		return nullptr;
	}
	return fr;
}

void autoTimerFrameReaderDetach(AutoTimerFrameReader **reader)
{
	if (!reader || !*reader)
		return;
	AutoTimerFrameReader *fr = *reader;
	*reader = nullptr;
	// The stream goes first; autoTimerReaderDestroy refuses a reader that still has one.
	autoTimerReaderStreamDestroy(&fr->stream);
	autoTimerReaderDestroy(&fr->reader);
	hkFree(fr);
}

// ---------------------------------------------------------------------------
// Services of the cleanup and statistics threads
// ---------------------------------------------------------------------------

void *autoTimerGetNewThreadEvent(void)
{
	return autoTimers.cleanupThread.eventNewThread;
}

void autoTimerSetCleanupThreadId(uint32_t threadId)
{
	autoTimers.cleanupThread.threadID = threadId;
}

int autoTimerIsThreadKnown(uint32_t threadId)
{
	int known = 0;
	AutoTimerThread *me = selfOff();
	// A read lock is enough, as the list is only searched. Recording is off because the lock calls
	// may open zones.
	readLockU32(&autoTimers.threadList.lock);
	for (AutoTimerThread *td = autoTimers.threadList.head; td && !known; td = td->nextThread)
		known = td->threadID == threadId;
	readUnlockU32(&autoTimers.threadList.lock);
	selfOn(me);
	return known;
}

void autoTimerCleanupMarkDead(void *threadRecord)
{
	AutoTimerThread *td = (AutoTimerThread *)threadRecord;
	if (!td)
		return;
	(void)HK_CHECK(td->cleanupThread.isAdded, "td->cleanupThread.flags.isAdded", NULL);
	(void)HK_CHECK(!(td->cleanupThread.isDead), "!(td->cleanupThread.flags.isDead)", NULL);
	// Just marks the record. The unlinking, the last frame and the freeing follow in the next
	// autoTimerCleanupRefresh.
	td->cleanupThread.isDead = 1;
}

// The last frame of a thread that exited, then its record goes.
static void cleanupDeadThread(AutoTimerThread *tdCur)
{
	PERFINFO_AUTO_START("cleanupDeadThread");
	(void)HK_CHECK(tdCur->cleanupThread.isAdded, "tdCur->cleanupThread.flags.isAdded", NULL);
	// The thread may have ended in the middle of a disabled stretch or with a reset pending.
	// Nobody is left to balance these counts, so they start again from 0 for the last write.
	tdCur->special.enabledCount = 0;
	tdCur->special.recursionDisabledCount = 0;
	tdCur->special.recursionDisabledExternallyCount = 0;
	tdCur->special.resetOnNextCall = 0;
	uint64_t now = cyclesNow();
	// Charges zones that were open at exit up to now, which includes the time between the exit and
	// this cleanup.
	closeOpenZones(tdCur, now);
	AutoTimerRoot *root = tdCur->curRoot;
	if (root->frame.cycles.begin && !root->frame.cycles.end)
		root->frame.cycles.end = now;
	tdCur->flags.inFrame = 0;
	tdCur->curRoot = &tdCur->roots[0];
	if (autoTimers.readers.streamCount) {
		// writeFrame switches off recording for the record it writes, which here is not the thread
		// running it, so the cleanup thread needs its own switch.
		AutoTimerThread *me = selfOff();
		// isDead is set on this record, so the trailer tells the readers that the thread has
		// ended.
		writeFrame(tdCur);
		selfOn(me);
	}
	(void)HK_CHECK(tdCur->threadHandle, "tdCur->threadHandle", NULL);
	if (tdCur->threadHandle)
		CloseHandle(tdCur->threadHandle);
	hkFree(tdCur->name);
	hkFree(tdCur);
	PERFINFO_AUTO_STOP();
}

void autoTimerCleanupRefresh(AutoTimerAddThreadHandle add, void *context)
{
	PERFINFO_AUTO_START("refreshThreadList");
	AutoTimerThread *dead = nullptr;
	AutoTimerThread *added[64];
	int addedCount = 0, more = 0;
	AutoTimerThread *me = selfOff();
	threadListWriteLock();
	atLockEnter(&autoTimers.cs.threadInstance);
	AutoTimerThread *prev = nullptr;
	AutoTimerThread *td = autoTimers.threadList.head;
	while (td) {
		AutoTimerThread *next = td->nextThread;
		if (td->cleanupThread.isDead) {
			if (prev)
				prev->nextThread = next;
			else
				autoTimers.threadList.head = next;
			if (autoTimers.threadList.tail == td)
				autoTimers.threadList.tail = prev;
			// The freed link is used again to chain the records to be destroyed, after the next
			// pointer was saved above.
			td->nextThread = dead;
			dead = td;
		} else {
			if (!td->cleanupThread.isAdded && add) {
				// One pass takes up to 64 new threads. Those left over keep isAdded at 0, and the
				// event set below brings the next pass: 100 new threads are handled as 64 and 36.
				if (addedCount < 64) {
					td->cleanupThread.isAdded = 1;
					added[addedCount++] = td;
				} else {
					more = 1;
				}
			}
			// Moves on just for records that stay, so it is always the last kept one when
			// something is unlinked.
			prev = td;
		}
		td = next;
	}
	atLockLeave(&autoTimers.cs.threadInstance);
	threadListWriteUnlock();
	selfOn(me);
	// Outside the locks: adding a handle and the last frames open zones.
	// Only this thread frees records, so the ones taken stay.
	for (int i = 0; i < addedCount; i++) {
		PERFINFO_AUTO_START("addNewThread");
		add(context, added[i]->threadHandle, added[i]);
		PERFINFO_AUTO_STOP();
	}
	if (more && autoTimers.cleanupThread.eventNewThread)
		SetEvent(autoTimers.cleanupThread.eventNewThread);
	while (dead) {
		AutoTimerThread *next = dead->nextThread;
		dead->nextThread = nullptr;
		// nextThread was read and cleared first, because the record is freed in here.
		cleanupDeadThread(dead);
		dead = next;
	}
	PERFINFO_AUTO_STOP();
}

void autoTimerAddThreadById(uint32_t threadId)
{
	// For threads that have not recorded anything themselves. Id 0 and known threads are ignored.
	if (!threadId || autoTimerIsThreadKnown(threadId) || !autoTimers.os.OpenThread)
		return;
	HANDLE h = autoTimers.os.OpenThread(THREAD_ALL_ACCESS, FALSE, threadId);
	if (!h)
		return;
	AutoTimerThread *td = (AutoTimerThread *)hkCalloc(1, sizeof(*td));
	if (!td) {
		CloseHandle(h);
		return;
	}
	LONG id;
	do {
		id = InterlockedIncrement(&autoTimers.nextInstanceId);
	} while (!id);
	td->instanceId = (uint32_t)id;
	td->threadID = threadId;
	// The record now owns the handle; cleanupDeadThread closes it. If the thread later opens a
	// zone, tdCreate adopts this record instead of making a second one.
	td->threadHandle = h;
	td->nextZoneId = 1;
	td->curRoot = &td->roots[0];
	// Same start values as in tdCreate, but with the counters at 0: the record is not bound to a
	// running caller, so it needs no initial disable.
	td->lastMaxDepth = -1;
	AutoTimerThread *me = selfOff();
	threadListWriteLock();
	atLockEnter(&autoTimers.cs.threadInstance);
	if (autoTimers.threadList.tail)
		autoTimers.threadList.tail->nextThread = td;
	else
		autoTimers.threadList.head = td;
	autoTimers.threadList.tail = td;
	atLockLeave(&autoTimers.cs.threadInstance);
	threadListWriteUnlock();
	selfOn(me);
	if (autoTimers.cleanupThread.eventNewThread)
		SetEvent(autoTimers.cleanupThread.eventNewThread);
}

void autoTimerClearScanBaselines(void)
{
	AutoTimerThread *me = selfOff();
	readLockU32(&autoTimers.threadList.lock);
	// The next scan then only takes new readings, so time that passed while nobody scanned is not
	// reported as one long interval.
	for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread)
		td->scan.valid = 0;
	readUnlockU32(&autoTimers.threadList.lock);
	selfOn(me);
}

void autoTimerSendScanFrame(void)
{
	PERFINFO_AUTO_START("sendScanFrame");
	FragmentedBuffer *fb = nullptr;
	DWORD nowMs = GetTickCount();
	AutoTimerThread *me = selfOff();
	readLockU32(&autoTimers.threadList.lock);
	for (AutoTimerThread *td = autoTimers.threadList.head; td; td = td->nextThread) {
		// A thread that wrote a frame in the last five seconds reports its own times, so it is
		// skipped and its baseline dropped to avoid counting twice. The unsigned difference stays
		// right when the tick counter wraps.
		if (td->frameCount && nowMs - td->lastFrameWriteMs < 5000) {
			td->scan.valid = 0;
			continue;
		}
		uint64_t c, u, k;
		osReadThreadTimes(td, &c, &u, &k);
		uint64_t tsc = cyclesNow();
		if (td->scan.valid) {
			uint64_t dc = c - td->scan.cycles, du = u - td->scan.user, dk = k - td->scan.kernel;
			// Threads that used no time are left out, and the record is created for the first one
			// that did, so an idle process sends nothing.
			if (dc || du || dk) {
				if (!fb && fbCreate(&fb, 0))
					bwString(fb, "ScanFrame");
				if (fb) {
					bwBits(fb, td->threadID, 32);
					// The interval is sent as its start and its length, measured from this
					// thread's own previous reading.
					bwBits(fb, td->scan.tsc, 64);
					bwBits(fb, tsc - td->scan.tsc, 64);
					bwBits(fb, dc, 64);
					bwBits(fb, du, 64);
					bwBits(fb, dk, 64);
				}
			}
		} else {
			td->scan.valid = 1;
		}
		// Updated on every scan that reads the thread, so each report covers just the time since
		// the one before.
		td->scan.cycles = c;
		td->scan.user = u;
		td->scan.kernel = k;
		td->scan.tsc = tsc;
	}
	readUnlockU32(&autoTimers.threadList.lock);
	if (fb) {
		// A thread id of 0 ends the list; real entries cannot have it.
		bwBits(fb, 0, 32);
		// Goes to every stream, whatever its sequence, and is sent after the thread list lock has
		// been left.
		autoTimerDistributeBuffer(fb, 1, 0, 0);
	}
	selfOn(me);
	PERFINFO_AUTO_STOP();
}

int autoTimerQueryProcessCycleTime(void *process, uint64_t *cycles)
{
	// The output is 0 on failure, so a caller that ignores the result still gets a defined value.
	ULONG64 c = 0;
	*cycles = 0;
	if (!autoTimers.os.QueryProcessCycleTime || !autoTimers.os.QueryProcessCycleTime((HANDLE)process, &c))
		return 0;
	*cycles = c;
	return 1;
}

int autoTimerQueryProcessTimes(void *process, uint64_t *user, uint64_t *kernel)
{
	// Creation and exit times are required by the system call but not used.
	FILETIME fc, fe, fk, fu;
	*user = *kernel = 0;
	if (!autoTimers.os.GetProcessTimes || !autoTimers.os.GetProcessTimes((HANDLE)process, &fc, &fe, &fk, &fu))
		return 0;
	*user = fileTime64(&fu);
	*kernel = fileTime64(&fk);
	return 1;
}

int autoTimerRemoteFlagsAllowed(void)
{
	// Remote changes can stop a thread at a breakpoint, so production mode refuses them unless a
	// debugger is attached.
	return !hkFloorHooks.isProductionMode() || IsDebuggerPresent();
}

// ---------------------------------------------------------------------------
// Inspection
// ---------------------------------------------------------------------------

PerformanceInfo *autoTimerThreadFirstZone(int rootIndex)
{
	// Looks at the calling thread's own record without creating one, so asking does not change
	// what is profiled. An index other than 0 or 1 gives null.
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
	// Includes calls that were counted but not recorded, so it can be larger than
	// autoTimerThreadRecordedDepth.
	AutoTimerThread *td = t_td;
	return td ? td->callDepth : 0;
}

int autoTimerThreadRecordedDepth(void)
{
	AutoTimerThread *td = t_td;
	return td ? td->recordedDepth : 0;
}

void autoTimerSetPacketPosition(AutoTimerPacketPosition position)
{
	// Null is allowed and makes packet positions read as 0, so packet zones then count runs but
	// add nothing to their total.
	s_packetPosition = position;
}

void autoTimerSetCycleSource(AutoTimerCycleSource source)
{
	// Applies to all threads at once. Zones open during a change would mix two clocks, so it
	// should be set while none are running.
	s_cycleSource = source;
}

void autoTimerSetThreadTimesSource(AutoTimerThreadTimesSource source)
{
	s_threadTimesSource = source;
}
