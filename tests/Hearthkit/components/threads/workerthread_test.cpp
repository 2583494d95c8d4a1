// WorkerThread: ring figures, padding, heap spill, unthreaded dispatch,
// flag 8, messages on the owner thread, destroy joining, and a bounded
// million-command stress run.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "ThreadManager.h"
#include "earray.h"
#include "workerthread.h"

namespace {

class WorkerThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
	}
};

enum { CMD_A = 3, CMD_B = 4, MSG_A = 5, MSG_B = 6 };

struct Seen {
	int count = 0;
	std::vector<uint32_t> lengths;
	std::vector<bool> nullData;
	std::vector<uint32_t> firstWords;
	DWORD lastThread = 0;
};

void recordHandler(void *user, void *data, WTCmdPacket *pkt)
{
	Seen *s = (Seen *)user;
	s->count++;
	s->lengths.push_back(pkt->length);
	s->nullData.push_back(data == nullptr);
	uint32_t w = 0;
	if (data && pkt->length >= 4)
		memcpy(&w, data, 4);
	s->firstWords.push_back(w);
	s->lastThread = GetCurrentThreadId();
}

// A threaded worker that is never started: commits move end, nothing runs,
// so the rings can be read as they are.
WorkerThread *idleRing(int blocks)
{
	WorkerThread *wt = wtCreate(blocks, blocks, nullptr, "idle", 0);
	wtSetThreaded(wt, 1, 0, 1);
	return wt;
}

TEST_F(WorkerThreadTest, BlockCountsAtTheSpillBoundary)
{
	struct Case { uint32_t n, blocks; bool heap; } cases[] = {
		{0, 2, false}, {1, 2, false}, {12, 2, false}, {13, 3, false}, {28, 3, false}, {29, 4, false},
		{44, 4, false}, {45, 1, true}, {200, 1, true},
	};
	for (const Case &c : cases) {
		WorkerThread *wt = idleRing(8);
		std::vector<uint8_t> bytes(c.n, 0x5A);
		ASSERT_EQ(wtQueueCmd(wt, CMD_A, bytes.data(), c.n), 1);
		WTCmdEntry *e = &wt->cmd_queue.queue[0];
		EXPECT_EQ(e->type, (uint32_t)CMD_A) << c.n;
		EXPECT_EQ(e->num_blocks, c.blocks) << c.n;
		EXPECT_EQ(e->size, c.n + 4) << c.n;
		EXPECT_EQ(e->data != nullptr, c.heap) << c.n;
		EXPECT_EQ(wt->cmd_queue.end, c.blocks) << c.n;
		uint8_t *data = e->data ? (uint8_t *)e->data : (uint8_t *)(e + 1);
		uint32_t trailer;
		memcpy(&trailer, data + c.n, 4);
		EXPECT_EQ(trailer, 0x4BADBEEFu) << c.n;
		wtDestroy(wt); // frees undelivered heap data
	}
}

TEST_F(WorkerThreadTest, PaddingAtTheRingEndAndItemAtBlockZero)
{
	WorkerThread *wt = idleRing(8);
	wt->cmd_queue.start = 6;
	wt->cmd_queue.end = 6;
	uint8_t bytes[20] = {1, 2, 3};
	ASSERT_EQ(wtQueueCmd(wt, CMD_B, bytes, 20), 1);
	WTCmdEntry *pad = &wt->cmd_queue.queue[6];
	EXPECT_EQ(pad->type, 1u);
	EXPECT_EQ(pad->num_blocks, 2u);
	EXPECT_EQ(pad->size, 0u);
	EXPECT_EQ(pad->data, nullptr);
	WTCmdEntry *item = &wt->cmd_queue.queue[0];
	EXPECT_EQ(item->type, (uint32_t)CMD_B);
	EXPECT_EQ(item->num_blocks, 3u);
	EXPECT_EQ(wt->cmd_queue.end, 3u);
	EXPECT_EQ(((uint8_t *)(item + 1))[2], 3);
	wtDestroy(wt);
}

TEST_F(WorkerThreadTest, FullRingWithFlag8FailsAndLeavesTheRingAlone)
{
	WorkerThread *wt = idleRing(8);
	wtSetNoWaitWhenFull(wt, 1);
	uint8_t bytes[12] = {};
	int queued = 0;
	while (wtQueueCmd(wt, CMD_A, bytes, sizeof(bytes)))
		queued++;
	EXPECT_EQ(queued, 3); // 2 blocks each, one block always free
	WTCmdQueue before = wt->cmd_queue;
	EXPECT_EQ(wtQueueCmd(wt, CMD_A, bytes, sizeof(bytes)), 0);
	EXPECT_EQ(wt->curr_active_cmdtype, 0u);
	EXPECT_EQ(wt->cmd_queue.start, before.start);
	EXPECT_EQ(wt->cmd_queue.end, before.end);
	EXPECT_EQ(wtAllocCmd(wt, CMD_A, 1), nullptr);
	EXPECT_EQ(wt->curr_active_cmdtype, 0u); // a later allocation is allowed
	wtDestroy(wt);
}

void queueMsgFromCmd(void *user, void *data, WTCmdPacket *pkt)
{
	WorkerThread *wt = *(WorkerThread **)user;
	wtQueueMsg(wt, MSG_A, nullptr, 0);
	wtQueueMsg(wt, MSG_A, data, pkt->length);
}

TEST_F(WorkerThreadTest, UnthreadedRunsInsideQueueCmdAndZeroByteMessagesHaveNoData)
{
	struct { WorkerThread *wt; } holder;
	Seen msgs;
	WorkerThread *wt = wtCreate(8, 8, &holder, nullptr, 0);
	holder.wt = wt;
	wtRegisterCmdDispatch(wt, CMD_A, queueMsgFromCmd);
	wtRegisterMsgDispatch(wt, MSG_A, recordHandler);
	EXPECT_EQ(wtStart(wt, 0), 0);
	EXPECT_EQ(wtGetThreadId(wt), 0u);
	uint32_t v = 77;
	ASSERT_EQ(wtQueueCmd(wt, CMD_A, &v, 4), 1);
	EXPECT_EQ(wt->cmd_queue.end, 0u); // unthreaded: end never moves
	EXPECT_EQ(msgs.count, 0);         // messages wait for the owner
	wt->userData = &holder;
	wtFlush(wt, 0); // returns at once
	// Messages go to the handler's user data: point it at the record.
	wt->userData = &msgs;
	wtMonitor(wt);
	ASSERT_EQ(msgs.count, 2);
	EXPECT_TRUE(msgs.nullData[0]);
	EXPECT_EQ(msgs.lengths[0], 0u);
	EXPECT_FALSE(msgs.nullData[1]);
	EXPECT_EQ(msgs.firstWords[1], 77u);
	EXPECT_EQ(msgs.lastThread, GetCurrentThreadId());
	wtDestroy(wt);
}

// Unthreaded: a command handler that queues another command must not
// overwrite the data it is still reading.
void nestingHandler(void *user, void *data, WTCmdPacket *pkt)
{
	WorkerThread *wt = *(WorkerThread **)user;
	uint8_t before[40];
	memcpy(before, data, pkt->length);
	uint8_t other[40];
	memset(other, 0xEE, sizeof(other));
	wtQueueCmd(wt, CMD_B, other, sizeof(other));
	EXPECT_EQ(memcmp(before, data, pkt->length), 0);
}
void countHandler(void *user, void *data, WTCmdPacket *pkt) { (*(int *)((void **)user + 1))++; }

TEST_F(WorkerThreadTest, UnthreadedNestedCommandKeepsTheRunningData)
{
	struct { WorkerThread *wt; int count; } holder = {nullptr, 0};
	WorkerThread *wt = wtCreate(8, 8, &holder, nullptr, 0);
	holder.wt = wt;
	wtRegisterCmdDispatch(wt, CMD_A, nestingHandler);
	wtRegisterCmdDispatch(wt, CMD_B, countHandler);
	uint8_t bytes[40];
	for (int i = 0; i < 40; i++)
		bytes[i] = (uint8_t)i;
	wtQueueCmd(wt, CMD_A, bytes, sizeof(bytes));
	EXPECT_EQ(holder.count, 1);
	wtDestroy(wt);
}

struct OrderLog {
	WorkerThread *wt;
	std::vector<uint32_t> seen;
	int requeue;
};

void orderHandler(void *user, void *data, WTCmdPacket *pkt)
{
	OrderLog *log = (OrderLog *)user;
	uint32_t v;
	memcpy(&v, data, 4);
	log->seen.push_back(v);
	// A message handler that queues more messages into its own full ring.
	if (log->requeue && v < 1000) {
		for (uint32_t i = 1; i <= 3; i++) {
			uint32_t w = v * 10 + i + 1000;
			wtQueueMsg(log->wt, MSG_A, &w, 4);
		}
	}
}

void burstHandler(void *user, void *data, WTCmdPacket *pkt)
{
	OrderLog *log = (OrderLog *)user;
	for (uint32_t i = 0; i < 20; i++)
		wtQueueMsg(log->wt, MSG_A, &i, 4);
}

TEST_F(WorkerThreadTest, FullMessageRingOnTheOwnerThreadDispatchesInline)
{
	OrderLog log = {nullptr, {}, 0};
	WorkerThread *wt = wtCreate(8, 4, &log, nullptr, 0);
	log.wt = wt;
	wtRegisterCmdDispatch(wt, CMD_A, burstHandler);
	wtRegisterMsgDispatch(wt, MSG_A, orderHandler);
	wtQueueCmd(wt, CMD_A, nullptr, 0); // 20 messages into a 4-block ring
	wtMonitor(wt);
	ASSERT_EQ(log.seen.size(), 20u);
	for (uint32_t i = 0; i < 20; i++)
		EXPECT_EQ(log.seen[i], i);

	// Handlers that queue into their own full ring: every message once, the
	// messages of one handler in the order it queued them.
	wtDestroy(wt);
	wt = wtCreate(8, 4, &log, nullptr, 0);
	log.wt = wt;
	wtRegisterMsgDispatch(wt, MSG_A, orderHandler);
	log.seen.clear();
	log.requeue = 1;
	uint32_t v = 1, w = 2;
	wtQueueMsg(wt, MSG_A, &v, 4);
	wtQueueMsg(wt, MSG_A, &w, 4);
	wtMonitor(wt);
	ASSERT_EQ(log.seen.size(), 8u);
	EXPECT_EQ(log.seen[0], 1u);
	EXPECT_EQ(log.seen[1], 2u);
	std::vector<uint32_t> of1, of2;
	for (uint32_t x : log.seen) {
		if (x / 10 == 101)
			of1.push_back(x);
		else if (x / 10 == 102)
			of2.push_back(x);
	}
	EXPECT_EQ(of1, (std::vector<uint32_t>{1011, 1012, 1013}));
	EXPECT_EQ(of2, (std::vector<uint32_t>{1021, 1022, 1023}));
	EXPECT_EQ(wt->msg_queue.start, wt->msg_queue.end);
	wtDestroy(wt);
}

struct SlowLog {
	volatile LONG handled;
	volatile LONG posted;
};

void slowHandler(void *user, void *data, WTCmdPacket *pkt)
{
	SlowLog *s = (SlowLog *)user;
	Sleep(2);
	InterlockedIncrement(&s->handled);
}
void postHandler(void *user) { InterlockedIncrement(&((SlowLog *)user)->posted); }

TEST_F(WorkerThreadTest, DestroyRunsEverythingAndJoinsTheThread)
{
	SlowLog s = {0, 0};
	WorkerThread *wt = wtCreate(64, 64, &s, "joinme", 0);
	wtSetThreaded(wt, 1, 0, 0);
	wtRegisterCmdDispatch(wt, CMD_A, slowHandler);
	wtSetPostDispatchCallback(wt, postHandler);
	ASSERT_EQ(wtStart(wt, 0), 1);
	EXPECT_EQ(wt->thread_state, WT_STATE_RUNNING);
	EXPECT_NE(wtGetThreadId(wt), GetCurrentThreadId());
	EXPECT_FALSE(wtIsWorkerThread(wt));
	HANDLE dup = nullptr;
	ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), wtGetThreadHandle(wt), GetCurrentProcess(), &dup, SYNCHRONIZE, FALSE, 0));
	for (int i = 0; i < 10; i++)
		wtQueueCmd(wt, CMD_A, &i, 4);
	wtDestroy(wt);
	EXPECT_EQ(s.handled, 10);
	EXPECT_EQ(s.posted, 10);
	EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0); // already ended
	CloseHandle(dup);
}

// The form with file and line passes every argument of wtCreate_dbg: it left
// out wakeOnlyWhenCommands (flag 32).
TEST_F(WorkerThreadTest, CreatePassesWakeOnlyWhenCommands)
{
	for (int wake = 0; wake < 2; wake++) {
		WorkerThread *wt = wtCreate(8, 4, nullptr, "wake", wake);
		ASSERT_NE(wt, nullptr);
		EXPECT_EQ((wt->flags & WT_FLAG_WAKE_ONLY_WHEN_COMMANDS) != 0, wake != 0);
		EXPECT_EQ(wt->cmd_queue.size, 8u);
		wtDestroy(wt);
	}
}

TEST_F(WorkerThreadTest, SetThreadedAfterStartAssertsAndUnhandledTypesAreReported)
{
	HkAssertRecorder rec;
	WorkerThread *wt = wtCreate(8, 8, nullptr, nullptr, 0);
	wtRegisterCmdDispatch(wt, 2, countHandler);
	EXPECT_STREQ(rec.last().expr, "cmd_type >= WT_CMD_USER_START");
	wtQueueCmd(wt, CMD_A, nullptr, 0);
	EXPECT_STREQ(rec.last().msg, "Unhandled command passed to worker thread!");
	EXPECT_EQ(wtLastUnhandledCmd.type, (uint32_t)CMD_A);
	wtDestroy(wt);

	rec.clear();
	wt = wtCreate(6, 8, nullptr, nullptr, 0);
	EXPECT_STREQ(rec.last().expr, "!(max_cmds & (max_cmds - 1)) && max_cmds");
	EXPECT_EQ(wt->cmd_queue.size, 8u);
	wtSetThreaded(wt, 1, 0, 1);
	ASSERT_EQ(wtStart(wt, 0), 1);
	rec.clear();
	wtSetThreaded(wt, 1, 0, 1);
	EXPECT_STREQ(rec.last().msg, "Trying to change threadedness of a WorkerThread after creation, probably won't work");
	wtDestroy(wt);
}

// ---- Streaming writes --------------------------------------------------------

struct Stream {
	std::vector<std::vector<uint8_t>> items;
};
void streamHandler(void *user, void *data, WTCmdPacket *pkt)
{
	Stream *s = (Stream *)user;
	s->items.emplace_back((uint8_t *)data, (uint8_t *)data + pkt->length);
}

TEST_F(WorkerThreadTest, CmdWriteSplitsAtTheMarkAndFinishShrinks)
{
	Stream s;
	WorkerThread *wt = wtCreate(8, 8, &s, nullptr, 0);
	wtRegisterCmdDispatch(wt, CMD_A, streamHandler);
	WTCmdPacket pkt;
	ASSERT_NE(wtAllocCmdPacket(wt, CMD_A, 8, &pkt), nullptr);
	uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[4] = {7, 8, 9, 10};
	wtCmdWrite(&pkt, a, 6);
	pkt.mark = pkt.cursor - 2; // the record being written starts at 5
	wtCmdWrite(&pkt, b, 4);    // does not fit: 1..4 go out, 5, 6 move on
	ASSERT_EQ(s.items.size(), 1u);
	EXPECT_EQ(s.items[0], (std::vector<uint8_t>{1, 2, 3, 4}));
	EXPECT_EQ(pkt.length, 6u);
	wtCmdFinishAtCursor(&pkt);
	ASSERT_EQ(s.items.size(), 2u);
	EXPECT_EQ(s.items[1], (std::vector<uint8_t>{5, 6, 7, 8, 9, 10}));
	wtDestroy(wt);
}

TEST_F(WorkerThreadTest, ReadPastTheItemAndOverrunTrailersAreReported)
{
	HkAssertRecorder rec;
	uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	WTCmdPacket pkt = {};
	pkt.data = pkt.cursor = pkt.mark = buf;
	pkt.length = 6;
	uint8_t out[8] = {};
	EXPECT_EQ(wtCmdRead(&pkt, out, 4), buf);
	EXPECT_EQ(out[3], 4);
	EXPECT_EQ(wtCmdCurrentLength(&pkt), 4u);
	EXPECT_EQ(wtCmdRead(&pkt, out, 4), buf + 4); // past the end: refused
	EXPECT_STREQ(rec.last().expr, "wtCmdCurrentLength(command_header) + data_size <= command_header->length");
	EXPECT_EQ(wtCmdCurrentLength(&pkt), 4u);

	WorkerThread *wt = idleRing(8);
	WTCmdEntry *e = wtAllocCmd(wt, CMD_A, 4);
	uint8_t *d = (uint8_t *)(e + 1);
	memset(d, 0, 8); // overwrites the trailer
	rec.clear();
	wtSendCmd(wt);
	EXPECT_STREQ(rec.last().msg, "This command overran the CmdQueue");
	wtDestroy(wt);
}

// ---- Stress ------------------------------------------------------------------

struct Stress {
	WorkerThread *wt;
	uint32_t nextCmd;      // worker: next sequence number expected
	uint32_t nextMsg;      // owner: next message expected
	uint32_t rng;
	volatile LONG cmdErrors;
	volatile LONG msgErrors;
	uint32_t total;
	int blocks;
	uint32_t monitorEvery;
	bool roundTrips; // the owner waits for each reply (wtMonitorAndWait)
};

uint32_t xorshift(uint32_t *s)
{
	uint32_t x = *s;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *s = x;
}

// Payload: sequence number, then bytes derived from it.
uint32_t payloadSize(uint32_t seq) { return 4 + (seq * 2654435761u >> 25) % 160; }
bool payloadOk(const uint8_t *d, uint32_t len, uint32_t *seq)
{
	memcpy(seq, d, 4);
	if (len != payloadSize(*seq))
		return false;
	for (uint32_t i = 4; i < len; i++)
		if (d[i] != (uint8_t)(*seq + i))
			return false;
	return true;
}
void fillPayload(uint8_t *d, uint32_t seq)
{
	uint32_t len = payloadSize(seq);
	memcpy(d, &seq, 4);
	for (uint32_t i = 4; i < len; i++)
		d[i] = (uint8_t)(seq + i);
}

uint32_t gWorkerRng = 12345;
void stressCmd(void *user, void *data, WTCmdPacket *pkt)
{
	Stress *s = (Stress *)user;
	uint32_t seq;
	if (!payloadOk((uint8_t *)data, pkt->length, &seq) || seq != s->nextCmd)
		InterlockedIncrement(&s->cmdErrors);
	s->nextCmd = seq + 1;
	uint32_t r = xorshift(&gWorkerRng);
	if (r % 20000 == 0)
		Sleep(1);
	else if (r % 128 == 0)
		SwitchToThread();
	wtQueueMsg(s->wt, MSG_B, data, pkt->length); // every command echoes back
}

void stressMsg(void *user, void *data, WTCmdPacket *pkt)
{
	Stress *s = (Stress *)user;
	uint32_t seq;
	if (!payloadOk((uint8_t *)data, pkt->length, &seq) || seq != s->nextMsg)
		InterlockedIncrement(&s->msgErrors);
	s->nextMsg = seq + 1;
}

DWORD WINAPI stressOwner(void *arg)
{
	Stress *s = (Stress *)arg;
	WorkerThread *wt = wtCreate(s->blocks, s->blocks, s, "stress", 0);
	s->wt = wt;
	wtSetThreaded(wt, 1, 0, 1);
	wtRegisterCmdDispatch(wt, CMD_B, stressCmd);
	wtRegisterMsgDispatch(wt, MSG_B, stressMsg);
	wtStart(wt, 0);
	uint8_t buf[200];
	for (uint32_t seq = 0; seq < s->total; seq++) {
		fillPayload(buf, seq);
		wtQueueCmd(wt, CMD_B, buf, payloadSize(seq));
		// A reply that never comes, or a worker left asleep, ends the run
		// by the time limit below.
		while (s->roundTrips && s->nextMsg != seq + 1)
			wtMonitorAndWait(wt);
		uint32_t r = xorshift(&s->rng);
		if (r % 20000 == 0)
			Sleep(1);
		else if (r % s->monitorEvery == 0)
			wtMonitor(wt);
	}
	wtDestroy(wt); // flushes and dispatches the last messages
	return 0;
}

void runStress(uint32_t total, int blocks, uint32_t monitorEvery, bool roundTrips = false)
{
	Stress s = {};
	s.roundTrips = roundTrips;
	s.rng = 987654321;
	s.total = total;
	s.blocks = blocks;
	s.monitorEvery = monitorEvery;
	HANDLE h = CreateThread(nullptr, 0, stressOwner, &s, 0, nullptr);
	ASSERT_NE(h, nullptr);
	DWORD r = WaitForSingleObject(h, 120000);
	if (r != WAIT_OBJECT_0) {
		ADD_FAILURE() << "stress run did not finish: commands " << s.nextCmd << ", messages " << s.nextMsg;
		ExitProcess(1); // never hang the test run
	}
	CloseHandle(h);
	EXPECT_EQ(s.cmdErrors, 0);
	EXPECT_EQ(s.msgErrors, 0);
	EXPECT_EQ(s.nextCmd, s.total);
	EXPECT_EQ(s.nextMsg, s.total);
}

// Roomy rings: the worker mostly keeps up, sleeps and is woken.
TEST_F(WorkerThreadTest, StressMillionCommandsInOrderEveryMessageBack)
{
	runStress(1000000, 1024, 512);
}

// 16-block rings: both rings full most of the time (owner waits, worker
// waits for the owner to consume messages), items wrap and spill.
TEST_F(WorkerThreadTest, StressFullRingsInOrderEveryMessageBack)
{
	runStress(50000, 16, 64);
}

// One command at a time, the owner waiting for its reply: the worker is
// caught awake, about to sleep and asleep in turn.
TEST_F(WorkerThreadTest, StressRoundTripsEveryReplyWaitedFor)
{
	runStress(100000, 64, 1u << 30, true);
}

} // namespace
