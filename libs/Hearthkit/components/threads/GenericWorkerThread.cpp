// GenericWorkerThread: life cycle, queueing, the worker loop, message order,
// waking and object locks.
#include "GenericWorkerThread.h"

#include <stdarg.h>
#include <string.h>
#include <wine/exception.h>

#include "EventTimingLog.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "earray.h"
#include "intrinsics.h"
#include "mathutil.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "stackwalk.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"

// Runs queued commands on worker threads, or at once on the queueing thread when the object is not
// threaded, and carries messages back to the owner. A queueing call reserves an entry under the
// command lock, fills it, commits it and wakes sleeping workers. Each worker loops over the shared
// command ring, and its handlers post to that worker's own message ring, which the owner empties
// through gwtDispatchMessages. One sequence counter stamps entries of all rings, so messages from
// different workers can be put in order. Object locks give commands tickets, so commands that
// share a lock run in queueing order.
AUTO_MEMBUDGET("EngineMisc");

// An idle worker looks for commands GWT_IDLE_TRIES more times,
// GWT_IDLE_SPIN pause instructions apart, before it sleeps.
#define GWT_IDLE_TRIES 16
// At most 16 × 256 = 4096 pause instructions are spent before a worker goes on to its wait.
#define GWT_IDLE_SPIN 256
// A full command ring: the queueing thread yields between tries, wakes
// sleeping workers every GWT_FULL_WAKE_SLEEPERS tries and every worker
// (one with an old reader position holds blocks back) every
// GWT_FULL_WAKE_ALL tries.
#define GWT_FULL_WAKE_SLEEPERS 16
#define GWT_FULL_WAKE_ALL 256

static ThreadSafeMemoryPool tsmemPoolObjectLock;
// Guards the pool's set-up, so that two threads creating their first locks together do not both
// initialise it.
static volatile int32_t sObjectLockPoolOnce;

static inline int32_t loadAcquire(volatile int32_t *p)
{
#if defined(_MSC_VER)
	return *p;
#else
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
#endif
}

static inline uint32_t gwtFlags(GenericWorkerThread *wt)
{
	return wt->flags;
}

// Different threads change different bits of the same word, so each change is interlocked; a plain
// read and store could lose a bit set in between.
static void gwtSetFlag(GenericWorkerThread *wt, uint32_t flag, int on)
{
	if (on)
		InterlockedOr((volatile LONG *)&wt->flags, (LONG)flag);
	else
		InterlockedAnd((volatile LONG *)&wt->flags, (LONG)~flag);
}

// Gives back a valid size unchanged; otherwise reports it and rounds up: 100 becomes 128, while 0
// or a negative number becomes 2. A size of 1 passes here and is raised to 2 by the ring's own
// set-up.
static int gwtRingSize(int n, const char *expr)
{
	if (HK_CHECK(!(n & (n - 1)) && n, expr, NULL))
		return n;
	// A mask over a size that is not a power of two would address outside
	// the ring: take the next power of two.
	int s = 2;
	// The limit stops the shift at 0x40000000, because one more doubling would overflow a signed
	// int.
	while (s < n && s < 0x40000000)
		s <<= 1;
	return s;
}

// ---- Life cycle ---------------------------------------------------------------------

GenericWorkerThread *gwtCreate_dbg(int maxCmds, int maxMsgs, int numThreads, void *userData, const char *name,
	int lockStyle, const char *file, int line)
{
	maxCmds = gwtRingSize(maxCmds, "!(maxCmds & (maxCmds - 1)) && maxCmds");
	maxMsgs = gwtRingSize(maxMsgs, "!(maxMsgs & (maxMsgs - 1)) && maxMsgs");
	if (numThreads < 1)
		numThreads = 1;
	// The zeroed record starts with no flags set, so until gwtSetThreaded turns threading on,
	// commands run inside the commit.
	GenericWorkerThread *wt =
		(GenericWorkerThread *)memTrackCalloc(1, sizeof(GenericWorkerThread), MEMTRACK_BLOCK_ORDINARY, file, line);
	wt->cmdLockstyle = lockStyle;
	wt->numThreads = numThreads;
	wt->maxMsgs = maxMsgs;
	wt->userData = userData;
	// Only the pointer is kept, so the name has to outlive the object.
	wt->name = name;
	// The command ring has one reader position per worker, while message rings have a single
	// reader. All of them share sequenceCounter, which is what makes their entries comparable in
	// gwtDispatchMessages.
	gwtCmdQueueInit_dbg(&wt->cmdQueue, maxCmds, numThreads, &wt->sequenceCounter, file, line);
	gwtCmdQueueInit_dbg(&wt->msgQueue, maxMsgs, 1, &wt->sequenceCounter, file, line);
	InitializeCriticalSection(&wt->cmdQueueCriticalsection);
	// The creating thread becomes the owner, the one thread that gwtAllocCmdEntry lets dispatch
	// messages while it waits for room.
	wt->ownerThreadId = GetCurrentThreadId();
	return wt;
}

void gwtSetThreaded(GenericWorkerThread *wt, int threaded, int relativePriority, int noThreadFrames)
{
	// Call this before gwtStart_dbg, which reads the threaded flag and the priority only while it
	// creates the workers.
	if (eaSize(&wt->threads))
		superassert("0", "Trying to change threadedness of a WorkerThread after creation, probably won't work", 0,
			__FILE__, __LINE__);
	gwtSetFlag(wt, GWT_FLAG_THREADED, threaded);
	gwtSetFlag(wt, GWT_FLAG_NO_THREAD_FRAMES, noThreadFrames);
	wt->relativePriority = relativePriority;
}

static DWORD WINAPI gwtThreadProc(void *arg);

void gwtStart_dbg(GenericWorkerThread *wt, uint32_t stackSize, const char *file, int line)
{
	// A second call, or a call on an unthreaded object, does nothing.
	if (!(gwtFlags(wt) & GWT_FLAG_THREADED) || eaSize(&wt->threads))
		return;
	for (int i = 0; i < wt->numThreads; i++) {
		GWTThreadInternal *internal =
			(GWTThreadInternal *)memTrackCalloc(1, sizeof(GWTThreadInternal), MEMTRACK_BLOCK_ORDINARY, file, line);
		internal->index = i;
		internal->owner = wt;
		// Each worker writes only to its own message ring, so posting a message needs no lock
		// among workers.
		gwtCmdQueueInit_dbg(&internal->msgQueue, wt->maxMsgs, 1, &wt->sequenceCounter, file, line);
		eaPush(&wt->threads, internal);
		ManagedThread *t = tmCreateThreadDebug(gwtThreadProc, internal, stackSize, 0,
			wt->name ? wt->name : "wtThread", file, line);
		InterlockedExchangePointer((PVOID volatile *)&internal->threadPtr, t);
		// Without a thread the state would never become 1.
		if (!HK_CHECK(internal->threadPtr, "internal->threadPtr", NULL))
			continue;
		tmSetThreadRelativePriority(t, wt->relativePriority);
		// Once the state is running, both of the worker's events exist, so a wake sent after this
		// function returns can reach it.
		while (internal->state != GWT_STATE_RUNNING)
			SLEEP_TIMED(1);
	}
}

// A record whose thread could not be created stays in the array with a null threadPtr. Counting
// records alone would let a flush wait for workers that do not exist.
static int gwtAnyWorkerThread(GenericWorkerThread *wt)
{
	for (int i = 0; i < eaSize(&wt->threads); i++)
		if (wt->threads[i]->threadPtr)
			return 1;
	return 0;
}

static int gwtAnyMsgRingFull(GenericWorkerThread *wt)
{
	for (int i = 0; i < eaSize(&wt->threads); i++)
		if (wt->threads[i]->msgRingFull)
			return 1;
	return 0;
}

void gwtDestroy(GenericWorkerThread **pwt, int noFlush)
{
	GenericWorkerThread *wt = pwt ? *pwt : NULL;
	if (!wt)
		return;
	// Without the flush, commands that no worker has taken yet are dropped unrun when the ring is
	// torn down.
	if (!noFlush)
		gwtFlush(wt, 1);
	int n = eaSize(&wt->threads);
	// All workers are asked to stop before any is waited for, so they wind down side by side.
	for (int i = 0; i < n; i++)
		if (wt->threads[i]->threadPtr)
			InterlockedExchange(&wt->threads[i]->state, GWT_STATE_STOP_REQUESTED);
	for (int i = 0; i < n; i++) {
		GWTThreadInternal *t = wt->threads[i];
		if (!t->threadPtr)
			continue;
		// The wake is repeated each round because a worker may be asleep without a time-out and
		// sees the stop request only at the top of its loop.
		while (t->state != GWT_STATE_STOPPED) {
			gwtWakeAndWait(wt, 1);
			// A worker blocked on its full message ring stops only once the
			// owner made room.
			if (gwtAnyMsgRingFull(wt))
				gwtDispatchMessages(wt);
		}
	}
	for (int i = 0; i < n; i++) {
		GWTThreadInternal *t = wt->threads[i];
		if (t->threadPtr) {
			// It has left its loop: join it, so the registry need not poll.
			WaitForSingleObject(tmGetThreadHandle(t->threadPtr), INFINITE);
			tmDestroyThread(t->threadPtr, 1);
		}
		// Messages nobody dispatched are discarded here together with their heap payloads. This
		// has to follow the join, since a running worker could still write to the ring.
		gwtCmdQueueDeinit(&t->msgQueue);
		if (t->dataQueued)
			CloseHandle(t->dataQueued);
		if (t->dataProcessed)
			CloseHandle(t->dataProcessed);
		memTrackFree(t, MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&wt->threads);
	DeleteCriticalSection(&wt->cmdQueueCriticalsection);
	gwtCmdQueueDeinit(&wt->cmdQueue);
	gwtCmdQueueDeinit(&wt->msgQueue);
	eaDestroy(&wt->cmdDispatch);
	eaDestroy(&wt->msgDispatch);
	memset(wt, 0, sizeof(*wt));
	memTrackFree(wt, MEMTRACK_BLOCK_ORDINARY);
	*pwt = NULL;
}

// ---- Registration and settings -------------------------------------------------------

static void gwtRegister(void ***table, int type, void *handler)
{
	// The type is used directly as the index into the table, so the table grows to type + 1 slots:
	// registering type 10 first makes it 11 long.
	if (type < 0)
		return;
	if (eaSize(table) < type + 1)
		eaSetSize(table, type + 1);
	(*table)[type] = handler;
}

// Workers read this table without a lock, so register command types before gwtStart_dbg.
void gwtRegisterCmdDispatch(GenericWorkerThread *wt, int type, GWTCmdHandler handler)
{
	int cmd_type = type;
	assert(cmd_type >= WT_CMD_USER_START);
	gwtRegister(&wt->cmdDispatch, type, (void *)handler);
}

void gwtRegisterMsgDispatch(GenericWorkerThread *wt, int type, GWTMsgHandler handler)
{
	int msg_type = type;
	assert(msg_type >= WT_CMD_USER_START);
	gwtRegister(&wt->msgDispatch, type, (void *)handler);
}

void gwtSetDefaultCmdDispatch(GenericWorkerThread *wt, GWTDefaultCmdHandler handler) { wt->defaultCmdHandler = handler; }
void gwtSetDefaultMsgDispatch(GenericWorkerThread *wt, GWTDefaultMsgHandler handler) { wt->defaultMsgHandler = handler; }
void gwtSetPostCmdCallback(GenericWorkerThread *wt, GWTPostCmdCallback callback) { wt->postCmdCallback = callback; }
// When set, queueing into a full ring returns failure instead of waiting for room.
void gwtSetSkipIfFull(GenericWorkerThread *wt, int on) { gwtSetFlag(wt, GWT_FLAG_SKIP_IF_FULL, on); }
// When set, workers leave commands in the ring except while the flushing flag is on, which
// gwtWakeAndWait raises for the length of its call.
void gwtSetHoldUntilFlush(GenericWorkerThread *wt, int on) { gwtSetFlag(wt, GWT_FLAG_HOLD_UNTIL_FLUSH, on); }
int gwtGetHoldUntilFlush(GenericWorkerThread *wt) { return (gwtFlags(wt) & GWT_FLAG_HOLD_UNTIL_FLUSH) != 0; }
// gwtWakeAndWait clears this flag when it ends, so a value set here lasts only until the next such
// call.
void gwtSetFlushing(GenericWorkerThread *wt, int on) { gwtSetFlag(wt, GWT_FLAG_FLUSHING, on); }
void gwtSetEventTimingLog(GenericWorkerThread *wt, struct EventOwner *log) { wt->eventTimingLog = log; }
int gwtIsThreaded(GenericWorkerThread *wt) { return (gwtFlags(wt) & GWT_FLAG_THREADED) != 0; }
const char *gwtGetName(GenericWorkerThread *wt) { return wt->name; }
uint64_t gwtGetQueueTimeTotal(GenericWorkerThread *wt) { (void)wt; return 0; }
uint64_t gwtGetProcessTimeTotal(GenericWorkerThread *wt) { (void)wt; return 0; }

// The index is stored as well as applied, because a worker applies the stored value itself when it
// starts. A negative index leaves the thread's placement alone.
void gwtSetWorkerProcessorIdx(GWTThreadInternal *worker, int index)
{
	worker->processorIdx = index;
	if (worker->threadPtr && index >= 0)
		tmSetThreadProcessorIdx(worker->threadPtr, index);
}

// Null for an index out of range, an unthreaded object or a worker whose thread was not created;
// the two getters below turn that into 0.
static struct ManagedThread *gwtWorkerThread(GenericWorkerThread *wt, int i)
{
	if (!wt || i < 0 || i >= eaSize(&wt->threads) || !(gwtFlags(wt) & GWT_FLAG_THREADED))
		return NULL;
	return wt->threads[i]->threadPtr;
}

HANDLE gwtGetThreadHandle(GenericWorkerThread *wt, int i)
{
	ManagedThread *t = gwtWorkerThread(wt, i);
	return t ? tmGetThreadHandle(t) : 0;
}

DWORD gwtGetThreadId(GenericWorkerThread *wt, int i)
{
	ManagedThread *t = gwtWorkerThread(wt, i);
	return t ? tmGetThreadId(t) : 0;
}

// Returns -1 when the handler runs outside a worker: in an unthreaded commit or in a message
// handler, where the context has no thread.
int gwtGetThreadIndex(GWTThreadContext *context)
{
	return context && context->thread ? context->thread->index : -1;
}

int gwtInWorkerThread(GenericWorkerThread *wt)
{
	if (!wt)
		return 0;
	DWORD me = GetCurrentThreadId();
	for (int i = 0; i < eaSize(&wt->threads); i++)
		if (wt->threads[i]->threadPtr && tmGetThreadId(wt->threads[i]->threadPtr) == me)
			return 1;
	return 0;
}

void gwtAssertWorkerThread(GenericWorkerThread *wt)
{
	// With no workers, commands run on the queueing thread, so there is nothing to compare and the
	// check passes. The opposite check below does the same.
	if (!eaSize(&wt->threads))
		return;
	int foundThread = gwtInWorkerThread(wt);
	assert(foundThread);
}

void gwtAssertNotWorkerThread(GenericWorkerThread *wt)
{
	if (!eaSize(&wt->threads))
		return;
	int foundThread = gwtInWorkerThread(wt);
	assert(!foundThread);
}

// ---- Object locks ---------------------------------------------------------------------

static void gwtObjectLockPoolInit(void)
{
	if (!onceGuardBegin(&sObjectLockPoolOnce))
		return;
	if (HK_CHECK(!tsmemPoolObjectLock.structSize, "!tsmemPoolObjectLock.structSize", "TSMP_CREATE called twice")) {
		memBudgetAddStructMappingIfNew("ObjectLock", __FILE__);
		tsmpInit(&tsmemPoolObjectLock, 1024, sizeof(ObjectLock), 0, "ObjectLock", "ObjectLock");
	}
	onceGuardEnd(&sObjectLockPoolOnce);
}

ObjectLock *gwtObjectLockCreate(volatile LONG *ownerCounter)
{
	gwtObjectLockPoolInit();
	ObjectLock *lock = (ObjectLock *)tsmpCalloc(&tsmemPoolObjectLock);
	// The counter belongs to the caller and may be null; otherwise it has to outlive the lock,
	// which changes it on every acquire and release.
	lock->ownerCounter = ownerCounter;
	return lock;
}

void gwtObjectLockSetUserData(ObjectLock *lock, uint32_t kind, uint32_t id)
{
	lock->userKind = kind;
	lock->userId = id;
}

void gwtObjectLockAcquire(ObjectLock *lock)
{
	// The thread that raises the count from 0 to 1 holds the lock; one that sees 2 or more takes
	// its increment back and tries again. The holder is not recorded, so a second acquire by the
	// same thread would spin for ever.
	while (InterlockedIncrement(&lock->holdCount) >= 2) {
		InterlockedDecrement(&lock->holdCount);
		SLEEP_TIMED_TEXT(0, "Sleep(0)-gwtObjectLockAcquire");
	}
	if (lock->ownerCounter)
		InterlockedIncrement(lock->ownerCounter);
}

void gwtObjectLockRelease(ObjectLock *lock)
{
	// The owner's counter goes down while the lock is still held, so it does not count this holder
	// after another thread has got in.
	if (lock->ownerCounter)
		InterlockedDecrement(lock->ownerCounter);
	InterlockedDecrement(&lock->holdCount);
}

void gwtObjectLockDestroy(ObjectLock **lock)
{
	superassert("0", "Do not destroy these as we have no way of cleaning up instances.", 0, __FILE__, __LINE__);
	if (!HK_CHECK(lock && *lock, "lock && *lock", NULL))
		return;
	tsmpFree(&tsmemPoolObjectLock, *lock);
	*lock = NULL;
}

static ObjectLockInstance *gwtCmdLocks(GWTQueuedCmd *cmd, int *count)
{
	// The lock list lies behind the caller's payload: a 32-bit count, then the instances. With a
	// payload of 12 bytes and two locks, the count is at offset 12 and the instances begin at 16.
	uint8_t *p = gwtCmdQueueWriteData(cmd) + cmd->payloadSize;
	memcpy(count, p, sizeof(int32_t));
	return (ObjectLockInstance *)(p + sizeof(int32_t));
}

// The object-lock filter: a command is ready when it is its turn on every
// lock; then it takes them all, in list order.
static int gwtObjectLockFilter(GWTQueuedCmd *cmd)
{
	if (cmd->type < WT_CMD_USER_START)
		return 1;
	int count;
	ObjectLockInstance *inst = gwtCmdLocks(cmd, &count);
	// With completed at 3, the command holding position 4 may run and the one holding 5 waits.
	// Every lock is tested before any is taken, so a command that is not ready holds nothing.
	for (int i = 0; i < count; i++)
		if (inst[i].position != inst[i].lock->completed + 1)
			return 0;
	for (int i = 0; i < count; i++)
		gwtObjectLockAcquire(inst[i].lock);
	return 1;
}

// The same readiness test without taking anything (the entry is not locked:
// its lock list is complete once it was committed).
static int gwtObjectLockReady(GWTQueuedCmd *cmd)
{
	if (cmd->type < WT_CMD_USER_START)
		return 1;
	int count;
	ObjectLockInstance *inst = gwtCmdLocks(cmd, &count);
	for (int i = 0; i < count; i++)
		if (inst[i].position != inst[i].lock->completed + 1)
			return 0;
	return 1;
}

static void gwtObjectLockFinish(GWTQueuedCmd *cmd)
{
	int count;
	ObjectLockInstance *inst = gwtCmdLocks(cmd, &count);
	for (int i = 0; i < count; i++)
		gwtObjectLockRelease(inst[i].lock);
	// The holds are dropped before the turns advance. The other way round, the next command would
	// pass its readiness test and then spin in gwtObjectLockAcquire on a lock not yet released.
	for (int i = 0; i < count; i++) {
		ObjectLockInstance *instance = &inst[i];
		LONG result = InterlockedIncrement(&instance->lock->completed);
		// Only the command whose turn it was can finish, so the new count equals its own position.
		assert(result == instance->position);
	}
}

// ---- Dispatch and waking --------------------------------------------------------------

static void gwtHandleEntry(GenericWorkerThread *wt, GWTQueuedCmd *cmd, void **table, GWTDefaultCmdHandler defaultHandler,
	GWTThreadContext *context)
{
	int type = cmd->type;
	gwtCmdQueueDispatch(cmd, table, defaultHandler, wt->userData, context);
	// Pad entries only fill the end of a ring, so they do not count as a command for the callback.
	// Function commands and messages do reach it.
	if (type != WT_CMD_PAD && wt->postCmdCallback)
		wt->postCmdCallback(wt->userData);
}

void gwtWakeThreads(GenericWorkerThread *wt)
{
	PERFINFO_AUTO_START("gwtWakeThreads");
	// dataProcessed is reset only while the owner waits for it: resetting an
	// event is a system call, and gwtWakeAndWait resets it before it waits.
	int flushing = (gwtFlags(wt) & GWT_FLAG_FLUSHING) != 0;
	for (int i = eaSize(&wt->threads) - 1; i >= 0; i--) {
		GWTThreadInternal *t = wt->threads[i];
		if (flushing && t->dataProcessed)
			ResetEvent_timed(t->dataProcessed);
		// A wake already pending (bit 1) needs no interlocked write: the
		// worker will not wait before it clears the word.
		if (t->dataQueued && !(t->wakeWord & 2)) {
			// Bit 0 means the worker waits, bit 1 that a wake is pending. A previous value of 1
			// means it is asleep and needs the event; with 0 it is still running, and the 2 left
			// behind makes it skip its next wait.
			LONG prev = InterlockedOr(&t->wakeWord, 2);
			if (prev == 1)
				SetEvent(t->dataQueued);
		}
	}
	PERFINFO_AUTO_STOP();
}

void gwtWakeAndWait(GenericWorkerThread *wt, int wait)
{
	// Raising the flag also releases commands held until a flush and tells idle workers to signal
	// dataProcessed before they sleep.
	gwtSetFlag(wt, GWT_FLAG_FLUSHING, 1);
	for (int i = 0; i < eaSize(&wt->threads); i++) {
		GWTThreadInternal *t = wt->threads[i];
		HANDLE processed = t->dataProcessed, queued = t->dataQueued;
		// Reset before waking, so that a signal left from an earlier round is not taken for the
		// answer to this one.
		if (processed)
			ResetEvent_timed(processed);
		// Set whatever the wake word says: the event keeps its signal until a wait consumes it, so
		// a busy worker returns at once from its next wait.
		if (queued)
			SetEvent_timed(queued);
		// Workers are waited for in turn, about 1 ms each at most, so eight busy workers can take
		// around 8 ms. A time-out is not an error; callers loop and test the ring themselves.
		if (wait) {
			if (processed)
				WAIT_TIMED_TEXT(processed, 1, "WaitForSingleObject(thread->dataProcessed)");
			else
				SLEEP_TIMED(1);
		}
	}
	gwtSetFlag(wt, GWT_FLAG_FLUSHING, 0);
}

// ---- The worker -------------------------------------------------------------------------

// A worker may sleep without a time-out: nothing is waiting that it could
// take (empty ring, every entry processed, or commands held until a flush).
static int gwtNothingToTake(GenericWorkerThread *wt)
{
	GWTCmdQueue *q = &wt->cmdQueue;
	uint32_t f = gwtFlags(wt);
	if ((f & GWT_FLAG_HOLD_UNTIL_FLUSH) && !(f & GWT_FLAG_FLUSHING))
		return 1;
	// The ring may still hold processed blocks that were not given back; a scan start at the write
	// index shows that none of them needs work.
	return gwtCmdQueueIsEmpty(q) || loadAcquire(&q->scanStart) == loadAcquire(&q->writeIndex);
}

static int gwtCommandsHeld(GenericWorkerThread *wt)
{
	uint32_t f = gwtFlags(wt);
	return (f & GWT_FLAG_HOLD_UNTIL_FLUSH) && !(f & GWT_FLAG_FLUSHING) && (f & GWT_FLAG_THREADED);
}

static void gwtRunCmd(GenericWorkerThread *wt, GWTQueuedCmd *cmd, GWTThreadContext *context, int objectLocks)
{
	PERFINFO_AUTO_START("gwtHandleQueuedCmd");
	int type = cmd->type;
	gwtHandleEntry(wt, cmd, wt->cmdDispatch, wt->defaultCmdHandler, context);
	if (objectLocks && type >= WT_CMD_USER_START)
		gwtObjectLockFinish(cmd);
	// Release comes last, because from then on a cleanup may hand the entry's blocks back to the
	// writer.
	gwtCmdQueueRelease(&wt->cmdQueue, cmd);
	PERFINFO_AUTO_STOP();
}

static void gwtWorkerLoop(GWTThreadInternal *internal)
{
	GenericWorkerThread *wt = internal->owner;
	stackWalkSetMainPointer(&internal);
	// The floating-point control word belongs to each thread, so every worker has to set it for
	// itself.
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// The thread can get here before gwtStart_dbg has stored the pointer that the calls below use.
	while (!internal->threadPtr)
		SLEEPEX_TIMED(1, TRUE);
	if (internal->processorIdx >= 0)
		tmSetThreadProcessorIdx(internal->threadPtr, internal->processorIdx);
	// Both events reset themselves when a wait succeeds and start unsignalled.
	HANDLE queued = CreateEvent_UTF8(NULL, FALSE, FALSE, NULL);
	HANDLE processed = CreateEvent_UTF8(NULL, FALSE, FALSE, NULL);
	InterlockedExchangePointer((PVOID volatile *)&internal->dataProcessed, processed);
	InterlockedExchangePointer((PVOID volatile *)&internal->dataQueued, queued);
	// gwtStart_dbg waits for this store, so it comes after both event handles are in place.
	InterlockedExchange(&internal->state, GWT_STATE_RUNNING);
	const char *name = wt->name ? wt->name : "wtThread";
	GWTCmdQueue *q = &wt->cmdQueue;
	int objectLocks = wt->cmdLockstyle == GWT_LOCKSTYLE_OBJECTLOCK;
	GWTCmdFilterFunc filter = objectLocks ? gwtObjectLockFilter : NULL;
	GWTCmdFilterFunc peek = objectLocks ? gwtObjectLockReady : NULL;
	GWTThreadContext context = {wt, internal};
	for (;;) {
		int frames = !(gwtFlags(wt) & GWT_FLAG_NO_THREAD_FRAMES);
		if (frames)
			PERFINFO_AUTO_THREAD_FRAME_BEGIN(name);
		PERFINFO_AUTO_START("GenericWorkerThreadLoop");
		// The stop is tested before a command is taken, so a worker finishes the command it is
		// running but starts no other.
		if (internal->state == GWT_STATE_STOP_REQUESTED) {
			PERFINFO_AUTO_STOP();
			if (frames)
				PERFINFO_AUTO_THREAD_FRAME_END();
			// The last touch of the record: the owner may free it now.
			InterlockedExchange(&internal->state, GWT_STATE_STOPPED);
			return;
		}
		GWTQueuedCmd *cmd = gwtCommandsHeld(wt) ? NULL : gwtCmdQueueGetEx(internal->index, q, filter, peek);
		// Commands come in bursts, and under object locks a command becomes
		// ready when another worker finishes: look again for a moment before
		// paying for a sleep and a wake.
		for (int tries = 0; !cmd && tries < GWT_IDLE_TRIES; tries++) {
			// A stop, a flush or a hold ends the polling early: the first needs the top of the
			// loop, and during a flush someone may be waiting for the signal given below.
			if (internal->state == GWT_STATE_STOP_REQUESTED || (gwtFlags(wt) & GWT_FLAG_FLUSHING) || gwtCommandsHeld(wt))
				break;
			for (int spin = 0; spin < GWT_IDLE_SPIN; spin++)
				YieldProcessor();
			if (!gwtCmdQueueIsEmpty(q))
				cmd = gwtCmdQueueGetEx(internal->index, q, filter, peek);
		}
		if (cmd) {
			gwtRunCmd(wt, cmd, &context, objectLocks);
		} else if (gwtNothingToTake(wt)) {
			// This closes the gap between the last look at the ring and the sleep. If a commit
			// came in between, the word is already 2, the wait is skipped and the next round finds
			// the command.
			LONG prev = InterlockedOr(&internal->wakeWord, 1);
			if (prev == 0) {
				// Tells the thread in gwtWakeAndWait that this worker has run out of work, so it
				// need not sit out its time-out.
				if ((gwtFlags(wt) & GWT_FLAG_FLUSHING) && internal->dataProcessed)
					SetEvent(internal->dataProcessed);
				int timing = wt->eventTimingLog && etlIsEnabled();
				if (timing)
					etlAddEventInternal(wt->eventTimingLog, "Wait for data", 0, ETL_EVENT_BEGIN);
				static PerfInfoStaticData s_pi_empty;
				WaitForSingleObjectEx_timed(internal->dataQueued, INFINITE, TRUE,
					"WaitForSingleObjectEx(internal->dataQueued-EmptyQueue)", &s_pi_empty);
				if (timing)
					etlAddEventInternal(wt->eventTimingLog, "Wait for data", 0, ETL_EVENT_END);
			}
			// Clearing loses no wake, because an entry is committed before its wake is sent and
			// the loop now looks at the ring again.
			InterlockedExchange(&internal->wakeWord, 0);
		} else {
			// Entries exist but none is ours to take yet: look again after
			// 1 ms, or at once when a commit wakes us (the word says we wait).
			LONG prev = InterlockedOr(&internal->wakeWord, 1);
			if (prev == 0) {
				static PerfInfoStaticData s_pi_frame;
				WaitForSingleObjectEx_timed(internal->dataQueued, 1, TRUE,
					"WaitForSingleObjectEx(internal->dataQueued-FrameWait)", &s_pi_frame);
			}
			InterlockedExchange(&internal->wakeWord, 0);
		}
		PERFINFO_AUTO_STOP();
		if (frames)
			PERFINFO_AUTO_THREAD_FRAME_END();
	}
}

static DWORD WINAPI gwtThreadProc(void *arg)
{
	GWTThreadInternal *volatile internal = (GWTThreadInternal *)arg;
	// The whole loop runs inside this frame, so an exception raised in a command handler reaches
	// the superassert filter.
	__TRY
	{
		gwtWorkerLoop(internal);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

// ---- Queueing -----------------------------------------------------------------------------

void gwtLockCmdQueue(GenericWorkerThread *wt)
{
	CS_ENTER_TIMED_TEXT(&wt->cmdQueueCriticalsection, "EnterCriticalSection(&wt->cmdQueueCriticalsection)");
}

void gwtUnlockCmdQueue(GenericWorkerThread *wt)
{
	LeaveCriticalSection(&wt->cmdQueueCriticalsection);
}

int gwtHandleQueueFull(GenericWorkerThread *wt)
{
	// A result of 1 tells the caller to give up and 0 to try again. Call it on the owner thread,
	// since it dispatches messages.
	if (gwtFlags(wt) & GWT_FLAG_SKIP_IF_FULL)
		return 1;
	gwtWakeAndWait(wt, 1);
	gwtDispatchMessages(wt);
	return 0;
}

// An unthreaded command queued from a running handler: the running entry's
// blocks are still in use, so it is built in a heap block of its own
// (header, then the payload).
static GWTQueuedCmd *gwtNestedEntry(GenericWorkerThread *wt, int type, uint32_t bytes, int payloadSize)
{
	// Header and payload share one block and heapPayload stays null, so gwtCmdQueueWriteData finds
	// the payload right behind the header, as in the ring.
	GWTQueuedCmd *cmd = (GWTQueuedCmd *)memTrackCalloc(1, sizeof(GWTQueuedCmd) + bytes, MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	cmd->type = type;
	cmd->numBlocks = 1;
	cmd->flags = GWT_CMD_NEEDS_PROCESSING;
	cmd->payloadSize = payloadSize;
	cmd->size = bytes;
	cmd->seq = (uint32_t)InterlockedIncrement((volatile LONG *)&wt->sequenceCounter);
	return cmd;
}

static int gwtIsNested(GenericWorkerThread *wt, GWTQueuedCmd *cmd)
{
	// An entry whose address lies outside the ring's blocks is one made by gwtNestedEntry and has
	// to be freed rather than given back.
	return cmd < wt->cmdQueue.queue || cmd >= wt->cmdQueue.queue + wt->cmdQueue.size;
}

GWTQueuedCmd *gwtAllocCmdEntry(GenericWorkerThread *wt, int type, int bytes, int payloadSize)
{
	// The critical section can be entered again by the same thread. This function leaves only its
	// own level, so a caller must hold gwtLockCmdQueue from before the allocation until commit or
	// cancel, as gwtQueueCmd does.
	gwtLockCmdQueue(wt);
	// Only one command can be under construction at a time, and its type marks that state, so a
	// type of 0 is not usable.
	assert(!wt->currActiveCmdtype);
	wt->currActiveCmdtype = type;
	// Four more bytes hold the end marker. For a 20-byte payload 24 are stored, the marker sits at
	// offset 20, and the entry takes two blocks in the ring.
	uint32_t stored = (uint32_t)bytes + 4;
	GWTQueuedCmd *cmd;
	if (!(gwtFlags(wt) & GWT_FLAG_THREADED) && wt->unthreadedDepth)
		cmd = gwtNestedEntry(wt, type, stored, payloadSize);
	else {
		int tries = 0;
		while (!(cmd = gwtCmdQueueReserve(&wt->cmdQueue, type, stored, 0, payloadSize))) {
			if (gwtFlags(wt) & GWT_FLAG_SKIP_IF_FULL) {
				wt->currActiveCmdtype = 0;
				gwtUnlockCmdQueue(wt);
				return NULL;
			}
			tries++;
			// Sleeping workers are woken on tries 1, 17, 33 and so on, and every worker on tries
			// 256, 512 and so on.
			if (tries % GWT_FULL_WAKE_ALL == 0)
				gwtWakeAndWait(wt, 0);
			else if (tries % GWT_FULL_WAKE_SLEEPERS == 1)
				gwtWakeThreads(wt);
			// Message rings have one reader: only the owner dispatches.
			if (GetCurrentThreadId() == wt->ownerThreadId)
				gwtDispatchMessages(wt);
			SwitchToThread();
		}
	}
	// The time-stamp counter: the performance counter costs a third of a
	// command under Wine, and nothing but a post-mortem reads this.
	cmd->queueTime = hkRdtsc();
	uint32_t marker = GWT_CMD_END_MARKER;
	memcpy(gwtCmdQueueWriteData(cmd) + bytes, &marker, 4);
	wt->currentCmd = cmd;
	gwtUnlockCmdQueue(wt);
	return cmd;
}

void *gwtAllocCmd(GenericWorkerThread *wt, int type, int bytes, int payloadSize)
{
	GWTQueuedCmd *cmd = gwtAllocCmdEntry(wt, type, bytes, payloadSize);
	return cmd ? gwtCmdQueueWriteData(cmd) : NULL;
}

void gwtCommitCmd(GenericWorkerThread *wt)
{
	GWTQueuedCmd *cmd = wt->currentCmd;
	if (!HK_CHECK(cmd && wt->currActiveCmdtype, "wt->currActiveCmdtype", "gwtCommitCmd without a command being built"))
		return;
	uint8_t *data = gwtCmdQueueWriteData(cmd);
	uint32_t marker;
	// The stored size includes the marker, so it sits at size - 4. A handler of the caller that
	// wrote past its payload has changed it; the check reports this, and the command is still
	// committed.
	memcpy(&marker, data + cmd->size - 4, 4);
	HK_CHECK(marker == GWT_CMD_END_MARKER, "*(U32*)(data + cmd->size - 4) == 0x4BADBEEF", "This command overran the CmdQueue");
	// Cleared before the command can run, because an unthreaded handler may queue commands of its
	// own and would otherwise trip the assertion in gwtAllocCmdEntry.
	wt->currActiveCmdtype = 0;
	wt->currentCmd = NULL;
	if (gwtFlags(wt) & GWT_FLAG_THREADED) {
		// Publishing precedes the wake; a worker woken first could find the ring empty and go back
		// to sleep.
		gwtCmdQueueCommit(&wt->cmdQueue);
		gwtWakeThreads(wt);
		return;
	}
	// Unthreaded: run it now. A ring entry's blocks are free again at once
	// (nothing reads this ring); a nested one is freed after its handler.
	int nested = gwtIsNested(wt, cmd);
	if (!nested) {
		GWTCmdQueue *q = &wt->cmdQueue;
		// All three indices jump to the end of the entry, passing over a pad entry as well. The
		// blocks are not overwritten while the handler runs, because the raised depth sends nested
		// commands to the heap.
		q->writeIndex = q->pendingWriteIndex;
		q->readIndex = q->pendingWriteIndex;
		q->scanStart = q->pendingWriteIndex;
	}
	GWTThreadContext context = {wt, NULL};
	PERFINFO_AUTO_START("gwtHandleQueuedCmd");
	wt->unthreadedDepth++;
	gwtHandleEntry(wt, cmd, wt->cmdDispatch, wt->defaultCmdHandler, &context);
	wt->unthreadedDepth--;
	PERFINFO_AUTO_STOP();
	if (nested)
		memTrackFree(cmd, MEMTRACK_BLOCK_ORDINARY);
}

void gwtCancelCmd(GenericWorkerThread *wt)
{
	// Drops the command being built, under the same lock as its allocation. Readers never saw the
	// entry, so pulling the pending index back to the write index removes it along with a pad
	// entry before it.
	GWTQueuedCmd *cmd = wt->currentCmd;
	wt->currActiveCmdtype = 0;
	wt->currentCmd = NULL;
	if (!cmd)
		return;
	if (cmd->heapPayload) {
		memTrackFree(cmd->heapPayload, MEMTRACK_BLOCK_ORDINARY);
		cmd->heapPayload = NULL;
	}
	if (gwtIsNested(wt, cmd))
		memTrackFree(cmd, MEMTRACK_BLOCK_ORDINARY);
	else
		wt->cmdQueue.pendingWriteIndex = wt->cmdQueue.writeIndex;
}

int gwtQueueCmd(GenericWorkerThread *wt, int type, const void *data, int size)
{
	if (wt->cmdLockstyle == GWT_LOCKSTYLE_OBJECTLOCK) {
		superassert("wt->cmdLockstyle != GWT_LOCKSTYLE_OBJECTLOCK",
			"For an object lock GenericWorkerThread, all command queues must use gwtQueueCmd_ObjectLock or variants", 0,
			__FILE__, __LINE__);
		// Workers would read a lock list past the payload.
		return 0;
	}
	if (size < 0)
		size = 0;
	// Held from reservation to commit so that no other thread can start a command while this one
	// is being filled. On an unthreaded object the handler therefore also runs with the lock held.
	gwtLockCmdQueue(wt);
	void *p = gwtAllocCmd(wt, type, size, size);
	if (!p) {
		gwtUnlockCmdQueue(wt);
		return 0;
	}
	if (size)
		memcpy(p, data, (size_t)size);
	gwtCommitCmd(wt);
	gwtUnlockCmdQueue(wt);
	return 1;
}

static int gwtQueueObjectLockCmd(GenericWorkerThread *wt, int type, const void *data, int size, int lockCount,
	ObjectLock **list, va_list *args)
{
	if (wt->cmdLockstyle != GWT_LOCKSTYLE_OBJECTLOCK)
		superassert("wt->cmdLockstyle == GWT_LOCKSTYLE_OBJECTLOCK",
			"Do not use this unless the locktype is CMD_LOCKSTYLE_OBJECTLOCK.", 0, __FILE__, __LINE__);
	if (size < 0)
		size = 0;
	if (lockCount < 0)
		lockCount = 0;
	gwtLockCmdQueue(wt);
	// Room for the payload, a 4-byte count and 8 bytes per lock: 12 bytes of payload with two
	// locks ask for 12 + 4 + 16 = 32. The payload size passed on is only 12, which is how the list
	// is found again.
	uint8_t *p = (uint8_t *)gwtAllocCmd(wt, type, size + 4 + 8 * lockCount, size);
	if (!p) {
		gwtUnlockCmdQueue(wt);
		return 0;
	}
	if (size)
		memcpy(p, data, (size_t)size);
	int32_t count = lockCount;
	memcpy(p + size, &count, 4);
	ObjectLockInstance *inst = (ObjectLockInstance *)(p + size + 4);
	int actualLockCount = 0;
	// Tickets are drawn only after the reservation succeeded; one without a command would block
	// everything queued later on that lock. The queue lock keeps ticket order and ring order the
	// same. A lock may appear only once per command: positions 1 and 2 could not both be next in
	// turn.
	for (int i = 0; i < lockCount; i++) {
		ObjectLock *lock = list ? list[i] : va_arg(*args, ObjectLock *);
		if (!lock)
			continue;
		inst[actualLockCount].lock = lock;
		inst[actualLockCount].position = InterlockedIncrement(&lock->issued);
		actualLockCount++;
	}
	if (actualLockCount != lockCount) {
		assert(actualLockCount == lockCount);
		// Null locks are left out of the list.
		count = actualLockCount;
		// The count shrinks but the reserved size does not, so the unused slots stay behind the
		// list and the end marker keeps its place.
		memcpy(p + size, &count, 4);
	}
	gwtCommitCmd(wt);
	gwtUnlockCmdQueue(wt);
	return 1;
}

int gwtQueueCmd_ObjectLock(GenericWorkerThread *wt, int type, const void *data, int size, int lockCount, ...)
{
	va_list args;
	va_start(args, lockCount);
	// Exactly lockCount arguments of type ObjectLock pointer have to follow, since they are read
	// by that count.
	int r = gwtQueueObjectLockCmd(wt, type, data, size, lockCount, NULL, &args);
	va_end(args);
	return r;
}

int gwtQueueCmd_ObjectLockEArray(GenericWorkerThread *wt, int type, const void *data, int size, ObjectLock **locks)
{
	return gwtQueueObjectLockCmd(wt, type, data, size, eaSize(&locks), locks, NULL);
}

int gwtQueueFunctionCmd(GenericWorkerThread *wt, GWTFunctionCmd function, const void *args, int length)
{
	if (length < 0)
		length = 0;
	// The function pointer comes first and the arguments follow it directly; the dispatcher copies
	// the pointer out and passes the address behind it.
	int size = (int)sizeof(function) + length;
	// Not through gwtQueueCmd: a function command carries no lock list, so it
	// may be queued on an object-lock object too (the filter passes it).
	gwtLockCmdQueue(wt);
	uint8_t *p = (uint8_t *)gwtAllocCmd(wt, WT_CMD_FUNCTION, size, size);
	if (!p) {
		gwtUnlockCmdQueue(wt);
		return 0;
	}
	memcpy(p, &function, sizeof(function));
	if (length)
		memcpy(p + sizeof(function), args, (size_t)length);
	gwtCommitCmd(wt);
	gwtUnlockCmdQueue(wt);
	return 1;
}

// ---- Messages -------------------------------------------------------------------------------

void gwtQueueMsg(GWTThreadContext *context, int type, const void *data, int size)
{
	if (!context || !context->wt)
		return;
	GenericWorkerThread *wt = context->wt;
	GWTThreadInternal *t = context->thread;
	// A handler on a worker posts to that worker's ring. Without a thread in the context the
	// message goes to the object's own ring, read by the thread that posts it.
	GWTCmdQueue *q = t ? &t->msgQueue : &wt->msgQueue;
	if (size < 0)
		size = 0;
	// The marker counts towards the stored size, so an empty message stores 4 bytes, and the
	// handler receives a null payload for it.
	uint32_t stored = (uint32_t)size + 4;
	GWTQueuedCmd *cmd;
	int tries = 0;
	while (!(cmd = gwtCmdQueueReserve(q, type, stored, 0, (int)stored))) {
		if (!t) {
			// The owner ring is read on this very thread: make room here.
			gwtDispatchMessages(wt);
			if (++tries > 1)
				SwitchToThread();
			continue;
		}
		// The flag asks the owner to dispatch even where it only waits for commands. Otherwise the
		// worker would wait for room while the owner waited for this very command to end.
		if (!t->msgRingFull)
			InterlockedExchange(&t->msgRingFull, 1);
		if (++tries < 64)
			YieldProcessor();
		else
			SwitchToThread();
	}
	if (t && t->msgRingFull)
		InterlockedExchange(&t->msgRingFull, 0);
	uint8_t *p = gwtCmdQueueWriteData(cmd);
	uint32_t marker = GWT_CMD_END_MARKER;
	memcpy(p + size, &marker, 4);
	if (size)
		memcpy(p, data, (size_t)size);
	gwtCmdQueueCommit(q);
}

void gwtDispatchMessages(GenericWorkerThread *wt)
{
	PERFINFO_AUTO_START("gwtDispatchMessages");
	// Message handlers get a context without a thread, so a message they queue goes to the
	// object's own ring.
	GWTThreadContext context = {wt, NULL};
	// With 2 workers and 256 messages per ring the window is 2 × 2 × 256 = 1024.
	uint32_t window = (uint32_t)wt->numThreads * 2u * (uint32_t)wt->maxMsgs;
	int n = eaSize(&wt->threads);
	for (;;) {
		// Each pass takes one message from every ring, keeps the oldest locked and unlocks the
		// others, which stay pending for the next pass. All these rings have reader 0 only, so two
		// threads must not dispatch at the same time.
		GWTQueuedCmd *best = gwtCmdQueueGet(0, &wt->msgQueue, NULL);
		GWTCmdQueue *bestQueue = &wt->msgQueue;
		for (int i = 0; i < n; i++) {
			GWTCmdQueue *q = &wt->threads[i]->msgQueue;
			GWTQueuedCmd *c = gwtCmdQueueGet(0, q, NULL);
			if (!c)
				continue;
			// The unsigned difference also works across a counter wrap. With best at 10 and c at 7
			// it is 3, so c is older and wins; with 7 and 10 it is a huge number and best stays.
			// With 2 and 0xFFFFFFFF it is again 3.
			if (!best || best->seq - c->seq < window) {
				if (best)
					gwtCmdQueueUnlock(best);
				best = c;
				bestQueue = q;
			} else
				gwtCmdQueueUnlock(c);
		}
		if (!best)
			break;
		if (PERFINFO_ENABLED_) {
			static PerfInfoStaticData s_pi_msg;
			autoTimerStartValue("Processing Message", &s_pi_msg, 0);
			autoTimerStopValue(1);
		}
		gwtHandleEntry(wt, best, wt->msgDispatch, wt->defaultMsgHandler, &context);
		gwtCmdQueueRelease(bestQueue, best);
	}
	PERFINFO_AUTO_STOP();
}

void gwtCheckMessages(GenericWorkerThread *wt)
{
	gwtDispatchMessages(wt);
}

void gwtMonitor(GenericWorkerThread *wt)
{
	gwtWakeAndWait(wt, 1);
	gwtDispatchMessages(wt);
}

void gwtFlush(GenericWorkerThread *wt, int dispatchMessages)
{
	// Not for use inside a command handler on a worker: the running command keeps its entry in the
	// ring, so the ring would never become empty. An unthreaded object returns at once.
	while ((gwtFlags(wt) & GWT_FLAG_THREADED) && gwtAnyWorkerThread(wt)) {
		// Empty means finished, not just taken: the read index passes an entry only after its
		// release, when a later scan cleans up. The wake below gives the workers a reason for that
		// scan.
		if (gwtCmdQueueIsEmpty(&wt->cmdQueue))
			return;
		gwtWakeAndWait(wt, 1);
		// A worker blocked on its full message ring finishes its command
		// only once the owner made room.
		if (dispatchMessages || gwtAnyMsgRingFull(wt))
			gwtDispatchMessages(wt);
	}
}

void gwtFlushMessages(GenericWorkerThread *wt)
{
	// Waits only for the workers' rings and does not wait for commands, which may post more
	// messages afterwards; call gwtFlush first to cover those.
	for (int round = 0; (gwtFlags(wt) & GWT_FLAG_THREADED) && gwtAnyWorkerThread(wt); round++) {
		if (round)
			SLEEP_TIMED(1);
		// The first round only looks, so when there is nothing to deliver the call returns without
		// sleeping.
		int empty = 1;
		for (int i = 0; i < eaSize(&wt->threads) && empty; i++)
			empty = gwtCmdQueueIsEmpty(&wt->threads[i]->msgQueue);
		if (empty)
			return;
		gwtWakeThreads(wt);
		gwtCheckMessages(wt);
	}
}
