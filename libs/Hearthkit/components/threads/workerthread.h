// WorkerThread: runs typed commands for one owner on a thread of its own and
// sends typed messages back.
//
// Both rings hold the queued bytes themselves, in 16-byte blocks: an entry
// block {type, num_blocks, size, heap data} followed by the data and the
// 32-bit trailer 0x4BADBEEF. An item of n bytes lies in the ring when
// n + 20 <= blocks x 16 / 2 (then ((n + 19) >> 4) + 1 blocks); otherwise it
// takes one block and its data goes to a tracked heap block. An item that
// does not fit before the ring's end leaves a padding entry there and starts
// at block 0. One block always stays free.
//
// The owner queues commands (wtQueueCmd) and runs message handlers in
// wtMonitor / wtFlush; handlers on the worker queue messages (wtQueueMsg).
// An unthreaded worker runs every command inside wtQueueCmd on the calling
// thread. Handlers run under the library's thread exception filter.
//
// Wake protocol (no lost wake-up): the worker sets bit 0 of the wake word
// before it sleeps and sleeps only if no commit set bit 1 first; a commit
// signals data_queued only when it finds exactly bit 0 set; the worker
// clears the word after every wake.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ManagedThread;
struct EventOwner;

#define WT_CMD_NOP 0
#define WT_CMD_PADDING 1
#define WT_CMD_CALL 2
#define WT_CMD_USER_START 3
#define WT_CMD_TRAILER 0x4BADBEEFu

// Flag bits of WorkerThread.flags.
#define WT_FLAG_THREADED 1
#define WT_FLAG_OWNER_WAITING 2
#define WT_FLAG_PROCESS_ONLY_ON_FLUSH 4
#define WT_FLAG_NO_WAIT_WHEN_FULL 8
#define WT_FLAG_NO_PROFILER_FRAMES 16
#define WT_FLAG_WAKE_ONLY_WHEN_COMMANDS 32

// Thread states.
#define WT_STATE_CREATED 0
#define WT_STATE_RUNNING 1
#define WT_STATE_STOP_REQUESTED 2
#define WT_STATE_STOPPED 3

// The first block of every queued item.
typedef struct WTCmdEntry {
	uint32_t type;        // 1 padding, 2 function call, 3.. owner-defined
	uint32_t num_blocks;  // blocks of the item, entry included; never 0
	uint32_t size;        // data bytes + 4 (the trailer)
	void *data;           // null: data follows in the ring; else a heap block
} WTCmdEntry;
#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(WTCmdEntry) == 16, "ring blocks are 16 bytes");
#endif

typedef struct WTCmdQueue {
	WTCmdEntry *queue;              // size blocks, zero-filled at creation
	uint32_t size;                  // a power of two
	volatile uint32_t start;        // first unconsumed block
	volatile uint32_t end;          // one past the last committed block
	uint32_t pending_end;           // end once the item being written commits
} WTCmdQueue;

typedef struct WorkerThread WorkerThread;

// The view a handler gets of one item.
typedef struct WTCmdPacket {
	WorkerThread *wt;     // owner worker, set only while writing
	WTCmdEntry *entry;    // set only while writing
	uint32_t type;
	uint8_t *data;
	uint32_t length;      // data bytes, trailer excluded
	uint8_t *cursor;
	uint8_t *mark;        // start of the record being written
} WTCmdPacket;

typedef void (*WTDispatchFunc)(void *userData, void *data, WTCmdPacket *packet);
typedef void (*WTDefaultDispatchFunc)(void *userData, int type, void *data, WTCmdPacket *packet);
typedef void (*WTPostDispatchFunc)(void *userData);
// A function queued with wtQueueCall: gets its data bytes and the packet.
typedef void (*WTCallFunc)(void *data, WTCmdPacket *packet);

struct WorkerThread {
	volatile uint32_t flags;                // WT_FLAG_*
	WTCmdQueue cmd_queue;
	WTCmdQueue msg_queue;
	volatile LONG wake_state;               // bit 0 worker sleeping, bit 1 commit
	HANDLE volatile data_queued;            // auto-reset: wakes the worker
	HANDLE volatile data_processed;         // auto-reset: idle worker while the owner waits
	struct ManagedThread *volatile thread_ptr;
	volatile LONG thread_state;             // WT_STATE_*
	uint32_t curr_active_cmdtype;           // type being written, 0 none
	void *userData;
	void **cmdDispatchTable;                // EArray of WTDispatchFunc by type
	void **msgDispatchTable;
	WTDefaultDispatchFunc cmdDefaultDispatch;
	WTDefaultDispatchFunc msgDefaultDispatch;
	WTPostDispatchFunc postDispatchCallback;
	CRITICAL_SECTION cmd_criticalsection;
	CRITICAL_SECTION msg_criticalsection;
	int processor;                          // ideal processor, -1 none
	int relativePriority;
	struct EventOwner *eventTimingLog;      // "Wait for data" events, or null
	const char *name;                       // not copied; null: "wtThread"
	// Owner-side bookkeeping.
	DWORD owner_thread_id;                  // the creating thread
	uint32_t msg_next;                      // next message block to dispatch
	int msg_dispatch_depth;                 // nesting of wtDispatchMessages
	int cmd_dispatch_depth;                 // unthreaded: commands running inline
};

// ---- Life cycle ----------------------------------------------------------

WorkerThread *wtCreate_dbg(int max_cmds, int max_msgs, void *userData, const char *name,
	int wakeOnlyWhenCommands, const char *file, int line);
#define wtCreate(max_cmds, max_msgs, userData, name, wakeOnlyWhenCommands) \
	wtCreate_dbg((max_cmds), (max_msgs), (userData), (name), (wakeOnlyWhenCommands), __FILE__, __LINE__)
// Before wtStart.
void wtSetThreaded(WorkerThread *wt, int threaded, int relativePriority, int noProfilerFrames);
void wtRegisterCmdDispatch(WorkerThread *wt, int cmd_type, WTDispatchFunc handler);
void wtRegisterMsgDispatch(WorkerThread *wt, int msg_type, WTDispatchFunc handler);
void wtSetDefaultCmdDispatch(WorkerThread *wt, WTDefaultDispatchFunc handler);
void wtSetDefaultMsgDispatch(WorkerThread *wt, WTDefaultDispatchFunc handler);
void wtSetPostDispatchCallback(WorkerThread *wt, WTPostDispatchFunc callback);
void wtSetEventTimingLog(WorkerThread *wt, struct EventOwner *log);
void wtSetNoWaitWhenFull(WorkerThread *wt, int on);
void wtSetProcessOnlyOnFlush(WorkerThread *wt, int on);
int wtGetProcessOnlyOnFlush(WorkerThread *wt);
// Starts the thread (0 for an unthreaded worker) and waits until it runs.
int wtStart(WorkerThread *wt, uint32_t stackSize);
void wtSetProcessor(WorkerThread *wt, int processor);
// Flushes, stops the thread (returns once it reached state 3 and ended) and
// frees everything.
void wtDestroy(WorkerThread *wt);

int wtIsThreaded(WorkerThread *wt);
const char *wtGetName(WorkerThread *wt);
struct ManagedThread *wtGetThread(WorkerThread *wt);
DWORD wtGetThreadId(WorkerThread *wt);
HANDLE wtGetThreadHandle(WorkerThread *wt);
int wtIsWorkerThread(WorkerThread *wt);
void wtAssertWorkerThread(WorkerThread *wt);
void wtAssertNotWorkerThread(WorkerThread *wt);

// ---- Owner side ------------------------------------------------------------

// 1, or 0 when the ring is full and flag 8 is set.
int wtQueueCmd(WorkerThread *wt, int type, const void *data, uint32_t size);
WTCmdEntry *wtAllocCmd(WorkerThread *wt, int type, uint32_t size);
void *wtAllocCmdData(WorkerThread *wt, int type, uint32_t size);
// As wtAllocCmd, and fills a packet for writing (wtCmdWrite, wtCmdFinish*).
WTCmdEntry *wtAllocCmdPacket(WorkerThread *wt, int type, uint32_t size, WTCmdPacket *packet);
void wtSendCmd(WorkerThread *wt);
int wtQueueCall(WorkerThread *wt, WTCallFunc function, const void *data, uint32_t size);
void wtCancelCmd(WorkerThread *wt);
void wtLockCmdQueue(WorkerThread *wt);
void wtUnlockCmdQueue(WorkerThread *wt);
void wtMonitor(WorkerThread *wt);
void wtMonitorAndWait(WorkerThread *wt);
void wtFlush(WorkerThread *wt, int dispatchMessages);
void wtDispatchMessages(WorkerThread *wt);
void wtWaitMessagesDrained(WorkerThread *wt);

// ---- Worker side -----------------------------------------------------------

// Never fails. On the owner's thread a full ring is drained by dispatching
// the waiting messages first; other threads yield until the owner consumed.
void wtQueueMsg(WorkerThread *wt, int type, const void *data, uint32_t size);

uint32_t wtCmdCurrentLength(WTCmdPacket *packet);
void *wtCmdRead(WTCmdPacket *packet, void *out, uint32_t size);
void wtCmdWrite(WTCmdPacket *packet, const void *src, uint32_t size);
void wtCmdShrink(uint32_t length, WTCmdEntry *entry);
void wtCmdFinishAtCursor(WTCmdPacket *packet);
void wtCmdFinishAtMark(WTCmdPacket *packet);

// The entry of the last command that had no handler (post-mortem).
extern WTCmdEntry wtLastUnhandledCmd;

#ifdef __cplusplus
}
#endif
