// GenericWorkerThread: an owner hands typed commands to a fixed set of
// worker threads and gets typed messages back.
//
// Commands go into one command ring (GWTCmdQueue.h) that every worker reads;
// each worker answers through its own message ring, and the owner dispatches
// messages in sequence order when it polls (gwtDispatchMessages, gwtMonitor,
// gwtFlush). Unthreaded, a queued command runs at once on the queueing
// thread, and messages from its handler land in the owner ring.
//
// Lock style GWT_LOCKSTYLE_OBJECTLOCK: each command names ObjectLocks; a
// worker takes a command only when it is that command's turn on every lock,
// so commands on the same objects run in queue order and others in
// parallel.
//
// Payload layouts (the ring's stored size includes everything):
//   plain command: caller bytes, end marker 0x4BADBEEF;
//   object-lock command: caller bytes, lock count (i32), count x
//     ObjectLockInstance, end marker (the header's payload size points at
//     the lock count);
//   WT_CMD_FUNCTION: function pointer, argument bytes, end marker;
//   message: caller bytes, end marker (payload size = caller size + 4).
//
// Full message rings: a worker blocked in gwtQueueMsg waits for the owner to
// dispatch. gwtFlush(wt, false) therefore still dispatches messages while a
// worker reports a full message ring (otherwise the flush would wait for
// that worker for ever); without such a worker it leaves messages queued.
// gwtDestroy does the same while it waits for the workers to stop.
//
// Waking: a worker sets bit 0 of its wake word before it sleeps and sleeps
// only if no wake (bit 1) arrived since its last round; a commit signals only
// a worker whose word is exactly 1, so a busy worker costs no event call.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "GWTCmdQueue.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ManagedThread;
struct EventOwner;

#define GWT_LOCKSTYLE_DEFAULT 0
#define GWT_LOCKSTYLE_OBJECTLOCK 1

// GenericWorkerThread.flags
#define GWT_FLAG_THREADED 1
#define GWT_FLAG_FLUSHING 2
#define GWT_FLAG_HOLD_UNTIL_FLUSH 4
#define GWT_FLAG_SKIP_IF_FULL 8
#define GWT_FLAG_NO_THREAD_FRAMES 16

// GWTThreadInternal.state
#define GWT_STATE_CREATED 0
#define GWT_STATE_RUNNING 1
#define GWT_STATE_STOP_REQUESTED 2
#define GWT_STATE_STOPPED 3

typedef struct GenericWorkerThread GenericWorkerThread;

typedef struct ObjectLock {
	volatile LONG issued;        // positions handed out
	volatile LONG completed;     // positions finished
	volatile LONG holdCount;
	volatile LONG *ownerCounter; // incremented while held, or null
	uint32_t userKind;           // the guarded object's kind and id
	uint32_t userId;
} ObjectLock;

typedef struct ObjectLockInstance {
	ObjectLock *lock;
	int32_t position;
} ObjectLockInstance;

typedef struct GWTThreadInternal {
	int index;
	struct ManagedThread *volatile threadPtr;
	volatile LONG state;         // GWT_STATE_*
	int processorIdx;            // 0 when created
	GenericWorkerThread *owner;
	GWTCmdQueue msgQueue;        // maxMsgs blocks, one reader (the owner)
	HANDLE volatile dataQueued;  // auto-reset, created by the worker
	HANDLE volatile dataProcessed;
	volatile LONG wakeWord;      // bit 0 about to wait, bit 1 wake pending
	volatile LONG msgRingFull;   // set while gwtQueueMsg waits for room
} GWTThreadInternal;

typedef struct GWTThreadContext {
	GenericWorkerThread *wt;
	GWTThreadInternal *thread;   // null on the owner
} GWTThreadContext;

typedef GWTCmdHandler GWTMsgHandler;
typedef GWTDefaultCmdHandler GWTDefaultMsgHandler;
typedef void (*GWTPostCmdCallback)(void *userData);

struct GenericWorkerThread {
	volatile uint32_t flags;     // GWT_FLAG_*
	int cmdLockstyle;
	int numThreads;
	int maxMsgs;
	GWTCmdQueue cmdQueue;        // numThreads readers
	GWTCmdQueue msgQueue;        // owner ring, one reader
	// Fields the queueing thread writes for every command sit on cache
	// lines apart from those the workers read for every command.
	alignas(64) int currActiveCmdtype; // type being built, 0 none
	alignas(64) GWTThreadInternal **threads; // EArray, index = worker index
	void *userData;
	void **cmdDispatch;          // EArray of GWTCmdHandler by type
	void **msgDispatch;
	GWTDefaultCmdHandler defaultCmdHandler;
	GWTDefaultMsgHandler defaultMsgHandler;
	GWTPostCmdCallback postCmdCallback;
	alignas(64) CRITICAL_SECTION cmdQueueCriticalsection; // recursive; the ring's writer side
	alignas(64) int relativePriority;
	struct EventOwner *eventTimingLog; // "Wait for data" events, or null
	const char *name;            // not copied; null: "wtThread"
	alignas(64) volatile uint32_t sequenceCounter; // shared by all rings of the object
	// The command being built, and (unthreaded) how deep handlers nest: a
	// command queued from a running handler is built off the ring.
	GWTQueuedCmd *currentCmd;
	int unthreadedDepth;
	DWORD ownerThreadId;         // the creating thread: the message reader
};

// ---- Life cycle ----------------------------------------------------------------

GenericWorkerThread *gwtCreate_dbg(int maxCmds, int maxMsgs, int numThreads, void *userData, const char *name,
	int lockStyle, const char *file, int line);
#define gwtCreate(maxCmds, maxMsgs, numThreads, userData, name, lockStyle) \
	gwtCreate_dbg((maxCmds), (maxMsgs), (numThreads), (userData), (name), (lockStyle), __FILE__, __LINE__)
void gwtSetThreaded(GenericWorkerThread *wt, int threaded, int relativePriority, int noThreadFrames);
// Threaded objects only: starts the workers and waits until each runs.
void gwtStart_dbg(GenericWorkerThread *wt, uint32_t stackSize, const char *file, int line);
#define gwtStart(wt, stackSize) gwtStart_dbg((wt), (stackSize), __FILE__, __LINE__)
// Flushes unless noFlush, stops the workers, frees everything and sets *wt
// to null. Commands and messages still queued are dropped.
void gwtDestroy(GenericWorkerThread **wt, int noFlush);

// ---- Registration and settings --------------------------------------------------

void gwtRegisterCmdDispatch(GenericWorkerThread *wt, int type, GWTCmdHandler handler);
void gwtRegisterMsgDispatch(GenericWorkerThread *wt, int type, GWTMsgHandler handler);
void gwtSetDefaultCmdDispatch(GenericWorkerThread *wt, GWTDefaultCmdHandler handler);
void gwtSetDefaultMsgDispatch(GenericWorkerThread *wt, GWTDefaultMsgHandler handler);
void gwtSetPostCmdCallback(GenericWorkerThread *wt, GWTPostCmdCallback callback);
void gwtSetSkipIfFull(GenericWorkerThread *wt, int on);
void gwtSetHoldUntilFlush(GenericWorkerThread *wt, int on);
int gwtGetHoldUntilFlush(GenericWorkerThread *wt);
void gwtSetFlushing(GenericWorkerThread *wt, int on);
void gwtSetEventTimingLog(GenericWorkerThread *wt, struct EventOwner *log);
void gwtSetWorkerProcessorIdx(GWTThreadInternal *worker, int index);
int gwtIsThreaded(GenericWorkerThread *wt);
const char *gwtGetName(GenericWorkerThread *wt);
HANDLE gwtGetThreadHandle(GenericWorkerThread *wt, int i);
DWORD gwtGetThreadId(GenericWorkerThread *wt, int i);
int gwtGetThreadIndex(GWTThreadContext *context);
int gwtInWorkerThread(GenericWorkerThread *wt);
void gwtAssertWorkerThread(GenericWorkerThread *wt);
void gwtAssertNotWorkerThread(GenericWorkerThread *wt);
// Both 0.
uint64_t gwtGetQueueTimeTotal(GenericWorkerThread *wt);
uint64_t gwtGetProcessTimeTotal(GenericWorkerThread *wt);

// ---- Queueing (any thread; the command-queue lock serialises) -----------------

// True, or false when the ring is full and skipIfFull is set.
int gwtQueueCmd(GenericWorkerThread *wt, int type, const void *data, int size);
// Object-lock objects only: lockCount ObjectLock pointers follow.
int gwtQueueCmd_ObjectLock(GenericWorkerThread *wt, int type, const void *data, int size, int lockCount, ...);
int gwtQueueCmd_ObjectLockEArray(GenericWorkerThread *wt, int type, const void *data, int size, ObjectLock **locks);
int gwtQueueFunctionCmd(GenericWorkerThread *wt, GWTFunctionCmd function, const void *args, int length);
// Building a command by hand: hold gwtLockCmdQueue around alloc .. commit
// when other threads may queue too.
void *gwtAllocCmd(GenericWorkerThread *wt, int type, int bytes, int payloadSize);
GWTQueuedCmd *gwtAllocCmdEntry(GenericWorkerThread *wt, int type, int bytes, int payloadSize);
void gwtCommitCmd(GenericWorkerThread *wt);
void gwtCancelCmd(GenericWorkerThread *wt);
void gwtLockCmdQueue(GenericWorkerThread *wt);
void gwtUnlockCmdQueue(GenericWorkerThread *wt);
int gwtHandleQueueFull(GenericWorkerThread *wt);

// ---- Worker side --------------------------------------------------------------

// Into the running worker's message ring, or the owner ring for a context
// without a worker. Waits for room; never fails.
void gwtQueueMsg(GWTThreadContext *context, int type, const void *data, int size);

// ---- Owner polling --------------------------------------------------------------

void gwtDispatchMessages(GenericWorkerThread *wt);
void gwtCheckMessages(GenericWorkerThread *wt);
void gwtMonitor(GenericWorkerThread *wt);
// Returns when the command ring is empty (threaded objects with workers).
void gwtFlush(GenericWorkerThread *wt, int dispatchMessages);
void gwtFlushMessages(GenericWorkerThread *wt);
void gwtWakeThreads(GenericWorkerThread *wt);
void gwtWakeAndWait(GenericWorkerThread *wt, int wait);

// ---- Object locks -----------------------------------------------------------------

ObjectLock *gwtObjectLockCreate(volatile LONG *ownerCounter);
void gwtObjectLockSetUserData(ObjectLock *lock, uint32_t kind, uint32_t id);
void gwtObjectLockAcquire(ObjectLock *lock);
void gwtObjectLockRelease(ObjectLock *lock);
// Reports that locks cannot be destroyed safely, then frees the record.
void gwtObjectLockDestroy(ObjectLock **lock);

#ifdef __cplusplus
}
#endif
