// WorkerThread: command and message rings, the worker loop and the owner's
// monitor, flush and destroy calls.
#include "workerthread.h"

#include <atomic>
#include <string.h>
#include <wine/exception.h>

#include "EventTimingLog.h"
#include "ThreadManager.h"
#include "earray.h"
#include "mathutil.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

WTCmdEntry wtLastUnhandledCmd;

// Pause instructions an idle worker spends looking for more commands.
#define WT_IDLE_SPIN 1000
// Pause instructions an owner waits for an awake worker to empty the ring.
#define WT_OWNER_SPIN 2000

#define WT_TRAILER_EXPR "*(U32*)(data + cmd->size - 4) == 0x4BADBEEF"
#define WT_OVERRUN_MSG "This command overran the CmdQueue"

// ---- Ring arithmetic ---------------------------------------------------------

static inline uint32_t wtRingFree(const WTCmdQueue *q)
{
	return (q->start - q->end - 1) & (q->size - 1);
}

static inline int wtRingEmpty(const WTCmdQueue *q)
{
	return q->start == q->end;
}

// Blocks of an item of n data bytes, and whether its data goes to the heap.
static inline uint32_t wtItemBlocks(const WTCmdQueue *q, uint32_t n, int *heap)
{
	if ((uint64_t)n + 20 <= (uint64_t)q->size * 16 / 2) {
		*heap = 0;
		return ((n + 19) >> 4) + 1;
	}
	*heap = 1;
	return 1;
}

static inline uint8_t *wtEntryData(WTCmdEntry *e)
{
	return e->data ? (uint8_t *)e->data : (uint8_t *)(e + 1);
}

static inline void wtWriteTrailer(uint8_t *at)
{
	uint32_t t = WT_CMD_TRAILER;
	memcpy(at, &t, 4);
}

static inline int wtTrailerOk(WTCmdEntry *e)
{
	uint32_t t;
	memcpy(&t, wtEntryData(e) + e->size - 4, 4);
	return t == WT_CMD_TRAILER;
}

// Writes the entry (and padding) of an item at the ring's end; the caller
// checked that b + p blocks are free. Returns the entry.
static WTCmdEntry *wtPlaceItem(WTCmdQueue *q, uint32_t type, uint32_t n, uint32_t b, int heap,
	const char *file, int line)
{
	uint32_t end = q->end;
	uint32_t p = b > q->size - end ? q->size - end : 0;
	q->pending_end = (end + p + b) & (q->size - 1);
	WTCmdEntry *cmd = &q->queue[end];
	if (p) {
		cmd->type = WT_CMD_PADDING;
		cmd->num_blocks = p;
		cmd->size = 0;
		cmd->data = NULL;
		cmd = &q->queue[0];
		HK_CHECK(cmd == &q->queue[0], "cmd == &cmd_queue->queue[0]", NULL);
	}
	cmd->type = type;
	cmd->num_blocks = b;
	cmd->size = n + 4;
	cmd->data = heap ? memTrackMalloc((size_t)n + 4, MEMTRACK_BLOCK_ORDINARY, file, line) : NULL;
	wtWriteTrailer(wtEntryData(cmd) + n);
	return cmd;
}

// The item being written: at end, or at block 0 behind a padding entry.
static WTCmdEntry *wtCurrentItem(WTCmdQueue *q)
{
	WTCmdEntry *cmd = &q->queue[q->end];
	if (cmd->type == WT_CMD_PADDING)
		cmd = &q->queue[0];
	return cmd;
}

// ---- Dispatch ------------------------------------------------------------------

static void wtDispatchItem(WorkerThread *wt, WTCmdEntry *entry, void **table, WTDefaultDispatchFunc defaultFn)
{
	void *heapData = entry->data;
	uint8_t *data = heapData ? (uint8_t *)heapData : entry->size == 4 ? NULL : (uint8_t *)(entry + 1);
	uint32_t type = entry->type;
	WTCmdPacket packet;
	packet.wt = NULL;
	packet.entry = NULL;
	packet.type = type;
	packet.data = data;
	packet.length = entry->size >= 4 ? entry->size - 4 : 0;
	packet.cursor = packet.mark = data;
	if (type >= WT_CMD_USER_START) {
		WTDispatchFunc handler = (WTDispatchFunc)eaGet(&table, (int)type);
		if (handler)
			handler(wt->userData, data, &packet);
		else if (defaultFn)
			defaultFn(wt->userData, (int)type, data, &packet);
		else {
			wtLastUnhandledCmd = *entry;
			superassert("0", "Unhandled command passed to worker thread!", 0, __FILE__, __LINE__);
		}
	} else if (type == WT_CMD_CALL && data) {
		WTCallFunc fn;
		memcpy(&fn, data, sizeof(fn));
		fn(data + sizeof(fn), &packet);
	}
	if (heapData) {
		// A nested unthreaded command may have reused this entry block.
		if (entry->data == heapData)
			entry->data = NULL;
		memTrackFree(heapData, MEMTRACK_BLOCK_ORDINARY);
	}
	if (wt->postDispatchCallback)
		wt->postDispatchCallback(wt->userData);
}

// ---- Life cycle -------------------------------------------------------------------

static uint32_t wtRingSize(int n)
{
	if (!HK_CHECK(!(n & (n - 1)) && n, "!(max_cmds & (max_cmds - 1)) && max_cmds", NULL)) {
		// A mask over a size that is not a power of two would address
		// outside the ring: take the next power of two.
		uint32_t s = 1;
		while (n > 0 && s < (uint32_t)n && s < 0x40000000u)
			s <<= 1;
		return s;
	}
	return (uint32_t)n;
}

static void wtInitRing(WTCmdQueue *q, uint32_t size, const char *file, int line)
{
	q->size = size;
	q->queue = (WTCmdEntry *)memTrackCalloc(size, sizeof(WTCmdEntry), MEMTRACK_BLOCK_ORDINARY, file, line);
	q->start = 0;
	q->end = 0;
	q->pending_end = 0;
}

WorkerThread *wtCreate_dbg(int max_cmds, int max_msgs, void *userData, const char *name,
	int wakeOnlyWhenCommands, const char *file, int line)
{
	uint32_t cmds = wtRingSize(max_cmds);
	uint32_t msgs;
	if (!(!(max_msgs & (max_msgs - 1)) && max_msgs)) {
		superassert("!(max_msgs & (max_msgs - 1)) && max_msgs", NULL, 0, __FILE__, __LINE__);
		msgs = 1;
		while (max_msgs > 0 && msgs < (uint32_t)max_msgs && msgs < 0x40000000u)
			msgs <<= 1;
	} else
		msgs = (uint32_t)max_msgs;
	WorkerThread *wt = (WorkerThread *)memTrackCalloc(1, sizeof(WorkerThread), MEMTRACK_BLOCK_ORDINARY, file, line);
	wtInitRing(&wt->cmd_queue, cmds, file, line);
	wtInitRing(&wt->msg_queue, msgs, file, line);
	wt->userData = userData;
	wt->name = name;
	wt->processor = -1;
	if (wakeOnlyWhenCommands)
		wt->flags = WT_FLAG_WAKE_ONLY_WHEN_COMMANDS;
	InitializeCriticalSection(&wt->cmd_criticalsection);
	InitializeCriticalSection(&wt->msg_criticalsection);
	wt->owner_thread_id = GetCurrentThreadId();
	return wt;
}

static void wtSetFlag(WorkerThread *wt, uint32_t flag, int on)
{
	if (on)
		InterlockedOr((volatile LONG *)&wt->flags, (LONG)flag);
	else
		InterlockedAnd((volatile LONG *)&wt->flags, (LONG)~flag);
}

void wtSetThreaded(WorkerThread *wt, int threaded, int relativePriority, int noProfilerFrames)
{
	if (wt->thread_ptr || wt->thread_state != WT_STATE_CREATED)
		superassert("0", "Trying to change threadedness of a WorkerThread after creation, probably won't work", 0, __FILE__, __LINE__);
	wtSetFlag(wt, WT_FLAG_THREADED, threaded);
	wtSetFlag(wt, WT_FLAG_NO_PROFILER_FRAMES, noProfilerFrames);
	wt->relativePriority = relativePriority;
}

static void wtRegister(void ***table, int type, WTDispatchFunc handler)
{
	if (type < 0)
		return;
	if (eaSize(table) < type + 1)
		eaSetSize(table, type + 1);
	(*table)[type] = (void *)handler;
}

void wtRegisterCmdDispatch(WorkerThread *wt, int cmd_type, WTDispatchFunc handler)
{
	assert(cmd_type >= WT_CMD_USER_START);
	wtRegister(&wt->cmdDispatchTable, cmd_type, handler);
}

void wtRegisterMsgDispatch(WorkerThread *wt, int msg_type, WTDispatchFunc handler)
{
	assert(msg_type >= WT_CMD_USER_START);
	wtRegister(&wt->msgDispatchTable, msg_type, handler);
}

void wtSetDefaultCmdDispatch(WorkerThread *wt, WTDefaultDispatchFunc handler) { wt->cmdDefaultDispatch = handler; }
void wtSetDefaultMsgDispatch(WorkerThread *wt, WTDefaultDispatchFunc handler) { wt->msgDefaultDispatch = handler; }
void wtSetPostDispatchCallback(WorkerThread *wt, WTPostDispatchFunc callback) { wt->postDispatchCallback = callback; }
void wtSetEventTimingLog(WorkerThread *wt, struct EventOwner *log) { wt->eventTimingLog = log; }
void wtSetNoWaitWhenFull(WorkerThread *wt, int on) { wtSetFlag(wt, WT_FLAG_NO_WAIT_WHEN_FULL, on); }
void wtSetProcessOnlyOnFlush(WorkerThread *wt, int on) { wtSetFlag(wt, WT_FLAG_PROCESS_ONLY_ON_FLUSH, on); }
int wtGetProcessOnlyOnFlush(WorkerThread *wt) { return (wt->flags & WT_FLAG_PROCESS_ONLY_ON_FLUSH) != 0; }

// ---- The worker ----------------------------------------------------------------------

static inline int wtHasWork(WorkerThread *wt)
{
	uint32_t f = wt->flags;
	if ((f & WT_FLAG_PROCESS_ONLY_ON_FLUSH) && (f & WT_FLAG_THREADED) && !(f & WT_FLAG_OWNER_WAITING))
		return 0;
	return !wtRingEmpty(&wt->cmd_queue);
}

static void wtThreadLoop(WorkerThread *wt)
{
	stackWalkSetMainPointer(&wt);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	while (!wt->thread_ptr)
		SLEEPEX_TIMED(1, TRUE);
	InterlockedExchange(&wt->thread_state, WT_STATE_RUNNING);
	HANDLE processed = CreateEvent_UTF8(NULL, FALSE, FALSE, NULL);
	HANDLE queued = CreateEvent_UTF8(NULL, FALSE, FALSE, NULL);
	InterlockedExchangePointer((PVOID volatile *)&wt->data_processed, processed);
	InterlockedExchangePointer((PVOID volatile *)&wt->data_queued, queued);
	if (wt->processor >= 0)
		tmSetThreadProcessorIdx(wt->thread_ptr, wt->processor);
	const char *name = wt->name ? wt->name : "wtThread";
	WTCmdQueue *q = &wt->cmd_queue;
	for (;;) {
		int frames = !(wt->flags & WT_FLAG_NO_PROFILER_FRAMES);
		if (frames)
			autoTimerThreadFrameBegin(name);
		if (wt->thread_state == WT_STATE_STOP_REQUESTED) {
			if (frames)
				autoTimerThreadFrameEnd();
			// The last touch of the record: the owner may free it now.
			InterlockedExchange(&wt->thread_state, WT_STATE_STOPPED);
			return;
		}
		if (wtHasWork(wt)) {
			uint32_t s = q->start;
			WTCmdEntry *e = &q->queue[s];
			std::atomic_thread_fence(std::memory_order_acquire);
			HK_CHECK(e->num_blocks, "cmd_queue->queue[cmd_queue->start].num_blocks", NULL);
			uint32_t nb = e->num_blocks;
			wtDispatchItem(wt, e, wt->cmdDispatchTable, wt->cmdDefaultDispatch);
			if (!wtRingEmpty(q)) {
				// A zero count would never move on: step one block after the report.
				if (!HK_CHECK(nb, "entry->num_blocks", NULL))
					nb = 1;
				std::atomic_thread_fence(std::memory_order_release);
				InterlockedExchange((volatile LONG *)&q->start, (LONG)((s + nb) & (q->size - 1)));
			}
			if (frames)
				autoTimerThreadFrameEnd();
			continue;
		}
		if (frames)
			autoTimerThreadFrameEnd();
		// Commands often come in bursts: look again for a moment before
		// paying for a sleep and a wake (not while the owner waits for idle).
		int spin = (wt->flags & WT_FLAG_OWNER_WAITING) ? 0 : WT_IDLE_SPIN;
		while (spin-- > 0 && !wtHasWork(wt) && wt->thread_state != WT_STATE_STOP_REQUESTED)
			YieldProcessor();
		if (wtHasWork(wt) || wt->thread_state == WT_STATE_STOP_REQUESTED)
			continue;
		LONG prev = InterlockedOr(&wt->wake_state, 1);
		if (prev == 0) {
			if (wt->flags & WT_FLAG_OWNER_WAITING)
				SetEvent(wt->data_processed);
			int timing = wt->eventTimingLog && etlIsEnabled();
			if (timing)
				etlAddEventInternal(wt->eventTimingLog, "Wait for data", 0, ETL_EVENT_BEGIN);
			static PerfInfoStaticData s_pi_wait;
			WaitForSingleObjectEx_timed(wt->data_queued, INFINITE, TRUE, "WaitForSingleObjectEx(wt->data_queued)", &s_pi_wait);
			if (timing)
				etlAddEventInternal(wt->eventTimingLog, "Wait for data", 0, ETL_EVENT_END);
		}
		InterlockedExchange(&wt->wake_state, 0);
	}
}

static DWORD WINAPI wtThreadProc(void *arg)
{
	WorkerThread *volatile wt = (WorkerThread *)arg;
	__TRY
	{
		wtThreadLoop(wt);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

int wtStart(WorkerThread *wt, uint32_t stackSize)
{
	if (!(wt->flags & WT_FLAG_THREADED))
		return 0;
	ManagedThread *t = tmCreateThreadDebug(wtThreadProc, wt, stackSize, -1,
		wt->name ? wt->name : "wtThread", __FILE__, __LINE__);
	InterlockedExchangePointer((PVOID volatile *)&wt->thread_ptr, t);
	// Without a thread the state would never become 1.
	if (!HK_CHECK(wt->thread_ptr, "wt->thread_ptr", NULL))
		return 0;
	tmSetThreadRelativePriority(t, wt->relativePriority);
	while (wt->thread_state != WT_STATE_RUNNING)
		SLEEP_TIMED(1);
	return 1;
}

void wtSetProcessor(WorkerThread *wt, int processor)
{
	wt->processor = processor;
	if (wt->thread_ptr && processor >= 0)
		tmSetThreadProcessorIdx(wt->thread_ptr, processor);
}

// Owner: wake the worker and give it up to 1 ms to report idle.
static void wtNudgeAndWait(WorkerThread *wt)
{
	HANDLE processed = wt->data_processed, queued = wt->data_queued;
	// A worker that runs commands only while the owner waits needs the flag
	// before it looks at the ring.
	int onlyOnFlush = (wt->flags & WT_FLAG_PROCESS_ONLY_ON_FLUSH) != 0;
	if (onlyOnFlush)
		wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 1);
	if (processed && queued && wt->thread_state == WT_STATE_RUNNING) {
		// A worker that is awake, or woken by the commit (wake state 3),
		// empties the ring without another event call: give it a moment
		// first. The flag stays clear meanwhile, so the worker keeps looking
		// for the next command instead of going to sleep after this one;
		// only a worker asleep with nothing signalled (wake state 1) ends
		// the wait at once.
		int spin = WT_OWNER_SPIN;
		while (spin-- > 0 && !wtRingEmpty(&wt->cmd_queue) && wt->wake_state != 1)
			YieldProcessor();
		if (wtRingEmpty(&wt->cmd_queue)) {
			if (onlyOnFlush)
				wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 0);
			return;
		}
	}
	if (!onlyOnFlush)
		wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 1);
	if (processed && queued) {
		ResetEvent_timed(processed);
		SetEvent_timed(queued);
		WAIT_TIMED_TEXT(processed, 1, "WaitForSingleObject(wt->data_processed)");
	} else
		SLEEP_TIMED(1);
	wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 0);
}

static void wtFreeUndelivered(WTCmdQueue *q)
{
	// Items never dispatched still own their heap data.
	uint32_t s = q->start;
	while (s != q->end) {
		WTCmdEntry *e = &q->queue[s];
		if (e->data) {
			memTrackFree(e->data, MEMTRACK_BLOCK_ORDINARY);
			e->data = NULL;
		}
		s = (s + (e->num_blocks ? e->num_blocks : 1)) & (q->size - 1);
	}
}

void wtDestroy(WorkerThread *wt)
{
	if (!wt)
		return;
	wtFlush(wt, 1);
	if (wt->thread_ptr && wt->thread_state != WT_STATE_STOPPED) {
		InterlockedExchange(&wt->thread_state, WT_STATE_STOP_REQUESTED);
		while (wt->thread_state != WT_STATE_STOPPED)
			wtNudgeAndWait(wt);
	}
	if (wt->data_queued)
		CloseHandle(wt->data_queued);
	if (wt->data_processed)
		CloseHandle(wt->data_processed);
	if (wt->thread_ptr)
		tmDestroyThread(wt->thread_ptr, 1);
	DeleteCriticalSection(&wt->cmd_criticalsection);
	DeleteCriticalSection(&wt->msg_criticalsection);
	wtFreeUndelivered(&wt->cmd_queue);
	wtFreeUndelivered(&wt->msg_queue);
	memTrackFree(wt->cmd_queue.queue, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(wt->msg_queue.queue, MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&wt->cmdDispatchTable);
	eaDestroy(&wt->msgDispatchTable);
	memset(wt, 0, sizeof(*wt));
	memTrackFree(wt, MEMTRACK_BLOCK_ORDINARY);
}

int wtIsThreaded(WorkerThread *wt) { return (wt->flags & WT_FLAG_THREADED) != 0; }
const char *wtGetName(WorkerThread *wt) { return wt->name; }
ManagedThread *wtGetThread(WorkerThread *wt) { return wt->thread_ptr; }

DWORD wtGetThreadId(WorkerThread *wt)
{
	return (wt->flags & WT_FLAG_THREADED) && wt->thread_ptr ? tmGetThreadId(wt->thread_ptr) : 0;
}

HANDLE wtGetThreadHandle(WorkerThread *wt)
{
	return (wt->flags & WT_FLAG_THREADED) && wt->thread_ptr ? tmGetThreadHandle(wt->thread_ptr) : 0;
}

int wtIsWorkerThread(WorkerThread *wt)
{
	return wt->thread_ptr && tmGetThreadId(wt->thread_ptr) == GetCurrentThreadId();
}

void wtAssertWorkerThread(WorkerThread *wt)
{
	assert(tmGetThreadId(wt->thread_ptr) == GetCurrentThreadId());
}

void wtAssertNotWorkerThread(WorkerThread *wt)
{
	assert(tmGetThreadId(wt->thread_ptr) != GetCurrentThreadId());
}

// ---- Owner side ------------------------------------------------------------------------

WTCmdEntry *wtAllocCmd(WorkerThread *wt, int type, uint32_t size)
{
	assert(!wt->curr_active_cmdtype);
	wt->curr_active_cmdtype = (uint32_t)type;
	WTCmdQueue *q = &wt->cmd_queue;
	int heap;
	uint32_t b = wtItemBlocks(q, size, &heap);
	if (!(wt->flags & WT_FLAG_THREADED)) {
		// Unthreaded items are written at block 0 and run at once. A command
		// queued by a running handler keeps its data off the ring, so the
		// running one's data is not overwritten.
		if (wt->cmd_dispatch_depth)
			heap = 1, b = 1;
		return wtPlaceItem(q, (uint32_t)type, size, b, heap, __FILE__, __LINE__);
	}
	for (;;) {
		uint32_t end = q->end;
		uint32_t p = b > q->size - end ? q->size - end : 0;
		if (wtRingFree(q) >= b + p)
			break;
		if (wt->flags & WT_FLAG_NO_WAIT_WHEN_FULL) {
			wt->curr_active_cmdtype = 0;
			return NULL;
		}
		wtNudgeAndWait(wt);
		wtDispatchMessages(wt);
	}
	return wtPlaceItem(q, (uint32_t)type, size, b, heap, __FILE__, __LINE__);
}

void *wtAllocCmdData(WorkerThread *wt, int type, uint32_t size)
{
	WTCmdEntry *e = wtAllocCmd(wt, type, size);
	return e ? wtEntryData(e) : NULL;
}

WTCmdEntry *wtAllocCmdPacket(WorkerThread *wt, int type, uint32_t size, WTCmdPacket *packet)
{
	WTCmdEntry *e = wtAllocCmd(wt, type, size);
	memset(packet, 0, sizeof(*packet));
	if (!e)
		return NULL;
	packet->wt = wt;
	packet->entry = e;
	packet->type = (uint32_t)type;
	packet->data = packet->cursor = packet->mark = wtEntryData(e);
	packet->length = size;
	return e;
}

void wtSendCmd(WorkerThread *wt)
{
	WTCmdQueue *q = &wt->cmd_queue;
	WTCmdEntry *cmd = wtCurrentItem(q);
	HK_CHECK(wtTrailerOk(cmd), WT_TRAILER_EXPR, WT_OVERRUN_MSG);
	wt->curr_active_cmdtype = 0;
	if (!(wt->flags & WT_FLAG_THREADED)) {
		wt->cmd_dispatch_depth++;
		wtDispatchItem(wt, cmd, wt->cmdDispatchTable, wt->cmdDefaultDispatch);
		wt->cmd_dispatch_depth--;
		return;
	}
	std::atomic_thread_fence(std::memory_order_release);
	InterlockedExchange((volatile LONG *)&q->end, (LONG)q->pending_end);
	if (wt->data_queued) {
		LONG prev = InterlockedOr(&wt->wake_state, 2);
		if (prev == 1)
			SetEvent(wt->data_queued);
	}
}

int wtQueueCmd(WorkerThread *wt, int type, const void *data, uint32_t size)
{
	WTCmdEntry *e = wtAllocCmd(wt, type, size);
	if (!e)
		return 0;
	if (size)
		memcpy(wtEntryData(e), data, size);
	wtSendCmd(wt);
	return 1;
}

int wtQueueCall(WorkerThread *wt, WTCallFunc function, const void *data, uint32_t size)
{
	WTCmdEntry *e = wtAllocCmd(wt, WT_CMD_CALL, size + (uint32_t)sizeof(function));
	if (!e)
		return 0;
	uint8_t *d = wtEntryData(e);
	memcpy(d, &function, sizeof(function));
	if (size)
		memcpy(d + sizeof(function), data, size);
	wtSendCmd(wt);
	return 1;
}

void wtCancelCmd(WorkerThread *wt)
{
	if (!wt->curr_active_cmdtype)
		return;
	WTCmdEntry *cmd = wtCurrentItem(&wt->cmd_queue);
	wt->curr_active_cmdtype = 0;
	if (cmd->data) {
		memTrackFree(cmd->data, MEMTRACK_BLOCK_ORDINARY);
		cmd->data = NULL;
	}
}

void wtLockCmdQueue(WorkerThread *wt)
{
	CS_ENTER_TIMED_TEXT(&wt->cmd_criticalsection, "EnterCriticalSection(&wt->cmd_criticalsection)");
}

void wtUnlockCmdQueue(WorkerThread *wt)
{
	LeaveCriticalSection(&wt->cmd_criticalsection);
}

void wtDispatchMessages(WorkerThread *wt)
{
	WTCmdQueue *q = &wt->msg_queue;
	// msg_next runs ahead of start while a handler is inside a nested call,
	// so a nested dispatch never runs the item that is still running; start
	// moves when the outermost handler returned.
	wt->msg_dispatch_depth++;
	while (wt->msg_next != q->end) {
		uint32_t idx = wt->msg_next;
		WTCmdEntry *e = &q->queue[idx];
		std::atomic_thread_fence(std::memory_order_acquire);
		uint32_t nb = e->num_blocks;
		if (!HK_CHECK(nb, "entry->num_blocks", NULL))
			nb = 1;
		wt->msg_next = (idx + nb) & (q->size - 1);
		wtDispatchItem(wt, e, wt->msgDispatchTable, wt->msgDefaultDispatch);
		if (wt->msg_dispatch_depth == 1) {
			std::atomic_thread_fence(std::memory_order_release);
			InterlockedExchange((volatile LONG *)&q->start, (LONG)wt->msg_next);
		}
	}
	wt->msg_dispatch_depth--;
	if (!wt->msg_dispatch_depth && q->start != wt->msg_next)
		InterlockedExchange((volatile LONG *)&q->start, (LONG)wt->msg_next);
}

void wtMonitor(WorkerThread *wt)
{
	if (!(wt->flags & WT_FLAG_WAKE_ONLY_WHEN_COMMANDS) || !wtRingEmpty(&wt->cmd_queue)) {
		wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 1);
		HANDLE processed = wt->data_processed, queued = wt->data_queued;
		if (processed)
			ResetEvent_timed(processed);
		if (queued)
			SetEvent_timed(queued);
		wtSetFlag(wt, WT_FLAG_OWNER_WAITING, 0);
	}
	wtDispatchMessages(wt);
}

void wtMonitorAndWait(WorkerThread *wt)
{
	if (wt->flags & WT_FLAG_THREADED)
		wtNudgeAndWait(wt);
	wtDispatchMessages(wt);
}

void wtFlush(WorkerThread *wt, int dispatchMessages)
{
	while ((wt->flags & WT_FLAG_THREADED) && wt->thread_ptr && !wtRingEmpty(&wt->cmd_queue)) {
		wtNudgeAndWait(wt);
		if (dispatchMessages)
			wtDispatchMessages(wt);
	}
	// The last commands' messages are in the ring once the commands ran.
	if (dispatchMessages)
		wtDispatchMessages(wt);
}

void wtWaitMessagesDrained(WorkerThread *wt)
{
	while ((wt->flags & WT_FLAG_THREADED) && wt->thread_ptr && !wtRingEmpty(&wt->msg_queue))
		SLEEP_TIMED(1);
}

// ---- Worker side ------------------------------------------------------------------------

static int wtOnOwnerThread(WorkerThread *wt)
{
	return !(wt->flags & WT_FLAG_THREADED) || GetCurrentThreadId() == wt->owner_thread_id;
}

void wtQueueMsg(WorkerThread *wt, int type, const void *data, uint32_t size)
{
	if (!wt)
		return;
	WTCmdQueue *q = &wt->msg_queue;
	CS_ENTER_TIMED_TEXT(&wt->msg_criticalsection, "EnterCriticalSection(&wt->msg_criticalsection)");
	int heap;
	uint32_t b = wtItemBlocks(q, size, &heap);
	int switched = heap;
	for (;;) {
		uint32_t end = q->end;
		uint32_t p = b > q->size - end ? q->size - end : 0;
		if (wtRingFree(q) >= b + p)
			break;
		if (!switched) {
			heap = 1;
			b = 1;
			switched = 1;
			continue;
		}
		if (wtOnOwnerThread(wt)) {
			// Nobody else will consume: run the waiting messages here.
			if (wt->msg_next != q->end) {
				wtDispatchMessages(wt);
				continue;
			}
			// Everything older has run or is the handler that called us (its
			// blocks come free when it returns): deliver this one now.
			WTCmdEntry tmp;
			tmp.type = (uint32_t)type;
			tmp.num_blocks = 1;
			tmp.size = size + 4;
			tmp.data = memTrackMalloc((size_t)size + 4, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			if (size)
				memcpy(tmp.data, data, size);
			wtWriteTrailer((uint8_t *)tmp.data + size);
			wtDispatchItem(wt, &tmp, wt->msgDispatchTable, wt->msgDefaultDispatch);
			LeaveCriticalSection(&wt->msg_criticalsection);
			return;
		}
		// An owner waiting for the worker would sleep out its wait while the
		// worker waits for it: tell it to go on and consume.
		if ((wt->flags & WT_FLAG_OWNER_WAITING) && wt->data_processed && wtIsWorkerThread(wt))
			SetEvent(wt->data_processed);
		// Let other producers and the owner in while waiting for room.
		LeaveCriticalSection(&wt->msg_criticalsection);
		SwitchToThread();
		CS_ENTER_TIMED_TEXT(&wt->msg_criticalsection, "EnterCriticalSection(&wt->msg_criticalsection)");
	}
	WTCmdEntry *e = wtPlaceItem(q, (uint32_t)type, size, b, heap, __FILE__, __LINE__);
	if (size)
		memcpy(wtEntryData(e), data, size);
	std::atomic_thread_fence(std::memory_order_release);
	InterlockedExchange((volatile LONG *)&q->end, (LONG)q->pending_end);
	LeaveCriticalSection(&wt->msg_criticalsection);
}

uint32_t wtCmdCurrentLength(WTCmdPacket *packet)
{
	return (uint32_t)(packet->cursor - packet->data);
}

void *wtCmdRead(WTCmdPacket *packet, void *out, uint32_t size)
{
	uint8_t *old = packet->cursor;
	// Reading past the item would read outside its storage.
	if (!HK_CHECK((uint64_t)wtCmdCurrentLength(packet) + size <= packet->length,
			"wtCmdCurrentLength(command_header) + data_size <= command_header->length", NULL))
		return old;
	if (out && size)
		memcpy(out, packet->cursor, size);
	packet->cursor += size;
	return old;
}

void wtCmdShrink(uint32_t length, WTCmdEntry *entry)
{
	devassert(length <= entry->size);
	uint8_t *data = wtEntryData(entry);
	uint32_t t;
	memcpy(&t, data + entry->size - 4, 4);
	HK_CHECK(t == WT_CMD_TRAILER, "*(U32*)(data + queued_cmd->size - sizeof(U32)) == 0x4BADBEEF", WT_OVERRUN_MSG);
	// The trailer must stay inside the item's storage.
	if ((uint64_t)length + 4 > entry->size)
		return;
	wtWriteTrailer(data + length);
	entry->size = length + 4;
}

void wtCmdWrite(WTCmdPacket *packet, const void *src, uint32_t size)
{
	if ((uint64_t)(packet->cursor - packet->data) + size > packet->length) {
		WorkerThread *wt = packet->wt;
		if (!HK_CHECK(wt && packet->entry, "packet->wt && packet->entry", "wtCmdWrite outside an allocated command"))
			return;
		uint32_t saved = (uint32_t)(packet->cursor - packet->mark);
		void *tmp = saved ? ScratchAllocUninit(saved) : NULL;
		if (saved)
			memcpy(tmp, packet->mark, saved);
		wtCmdShrink((uint32_t)(packet->mark - packet->data), packet->entry);
		wtSendCmd(wt);
		WTCmdEntry *e = wtAllocCmdPacket(wt, (int)packet->type, saved + size, packet);
		if (!e) {
			ScratchFree(tmp);
			return;
		}
		if (saved)
			memcpy(packet->data, tmp, saved);
		packet->cursor = packet->data + saved;
		ScratchFree(tmp);
	}
	if (src && size)
		memcpy(packet->cursor, src, size);
	packet->cursor += size;
}

void wtCmdFinishAtCursor(WTCmdPacket *packet)
{
	wtCmdShrink((uint32_t)(packet->cursor - packet->data), packet->entry);
	wtSendCmd(packet->wt);
}

void wtCmdFinishAtMark(WTCmdPacket *packet)
{
	wtCmdShrink((uint32_t)(packet->mark - packet->data), packet->entry);
	wtSendCmd(packet->wt);
}
