// GenericWorkerThread: unthreaded dispatch, skipIfFull, object-lock order
// and parallelism, message order, flushes (one with a full message ring),
// destroy, and a stress run with random object locks.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "ThreadManager.h"
#include "earray.h"
#include "GenericWorkerThread.h"

namespace {

// The set-up runs before each test, so the calling thread is registered before a test creates its
// worker thread object.
class GenericWorkerThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
	}
};

enum { CMD_A = 3, CMD_B = 4, CMD_NEST = 5, MSG_A = 6 };

// Log shared by the command handlers. The three vectors grow together under cs, so entry i of each
// describes the same call. The two counters are changed with interlocked operations outside the
// lock. Tests read the vectors when the handlers have finished.
struct Record {
	volatile LONG cmds = 0;
	volatile LONG posts = 0;
	std::vector<int> values;
	std::vector<bool> nullPayload;
	std::vector<DWORD> threads;
	CRITICAL_SECTION cs;
	Record() { InitializeCriticalSection(&cs); }
	~Record() { DeleteCriticalSection(&cs); }
};

// A null payload is logged as value 0, and nullPayload tells it apart from a real 0.
void recordCmd(void *user, void *payload, GWTThreadContext *ctx)
{
	Record *r = (Record *)user;
	int v = 0;
	if (payload)
		memcpy(&v, payload, 4);
	EnterCriticalSection(&r->cs);
	r->values.push_back(v);
	r->nullPayload.push_back(payload == nullptr);
	r->threads.push_back(GetCurrentThreadId());
	LeaveCriticalSection(&r->cs);
	InterlockedIncrement(&r->cmds);
	(void)ctx;
}

// Answers every command with a message carrying the same value.
void echoCmd(void *user, void *payload, GWTThreadContext *ctx)
{
	recordCmd(user, payload, ctx);
	// A null payload is passed on with size 0 and arrives at the message handler as null again,
	// which recordMsg logs as -1.
	gwtQueueMsg(ctx, MSG_A, payload, payload ? 4 : 0);
}

// Its own value is logged before it queues anything, so in unthreaded use the parent's value
// stands before the nested one.
void nestCmd(void *user, void *payload, GWTThreadContext *ctx)
{
	recordCmd(user, payload, ctx);
	int v = 77;
	gwtQueueCmd(ctx->wt, CMD_A, &v, 4);
	gwtQueueMsg(ctx, MSG_A, &v, 4);
}

void postCmd(void *user)
{
	InterlockedIncrement(&((Record *)user)->posts);
}

struct Msgs {
	std::vector<int> values;
};
// Message handlers get the same user pointer as command handlers, here a Record, so the message
// log is reached through this global. It points at a local of the running test and must be set
// again by each test that uses recordMsg.
Msgs *gMsgs;

// Takes no lock, because messages are dispatched by the owner's thread alone; the null ctx->thread
// confirms that no worker is running it.
void recordMsg(void *, void *payload, GWTThreadContext *ctx)
{
	int v = -1;
	if (payload)
		memcpy(&v, payload, 4);
	gMsgs->values.push_back(v);
	EXPECT_EQ(ctx->thread, nullptr);
}

TEST_F(GenericWorkerThreadTest, UnthreadedRunsAtOnceAndItsMessagesWaitForTheOwner)
{
	Record r;
	Msgs m;
	gMsgs = &m;
	GenericWorkerThread *wt = gwtCreate(16, 16, 1, &r, "unthreaded", GWT_LOCKSTYLE_DEFAULT);
	gwtRegisterCmdDispatch(wt, CMD_A, echoCmd);
	gwtRegisterCmdDispatch(wt, CMD_NEST, nestCmd);
	gwtRegisterMsgDispatch(wt, MSG_A, recordMsg);
	gwtSetPostCmdCallback(wt, postCmd);
	int v = 5;
	ASSERT_TRUE(gwtQueueCmd(wt, CMD_A, &v, 4));
	EXPECT_EQ(r.cmds, 1) << "ran before gwtQueueCmd returned";
	EXPECT_EQ(r.threads[0], GetCurrentThreadId());
	EXPECT_TRUE(m.values.empty()) << "messages wait for the owner's dispatch";
	ASSERT_TRUE(gwtQueueCmd(wt, CMD_A, nullptr, 0));
	EXPECT_TRUE(r.nullPayload[1]);
	// A handler that queues a command and a message: the nested command runs
	// inside it, with its own payload intact.
	v = 9;
	ASSERT_TRUE(gwtQueueCmd(wt, CMD_NEST, &v, 4));
	// 5 and the null command's 0 come first, then 9 from CMD_NEST and 77 from the command it
	// queued.
	EXPECT_EQ(r.values, (std::vector<int>{5, 0, 9, 77}));
	EXPECT_EQ(r.posts, 4);
	gwtDispatchMessages(wt);
	// Sequence order: the nested command's echo was queued before its
	// parent's own message.
	EXPECT_EQ(m.values, (std::vector<int>{5, -1, 77, 77}));
	EXPECT_EQ(r.posts, 8) << "messages run the post-command callback too";
	// Many commands through a small ring: entries reuse the blocks.
	for (int i = 0; i < 100; i++)
		ASSERT_TRUE(gwtQueueCmd(wt, CMD_A, &i, 4));
	gwtDispatchMessages(wt);
	// The 4 earlier messages plus 100 new ones. That is far more than the 16 blocks of the message
	// ring, and still none is lost.
	EXPECT_EQ(m.values.size(), 104u);
	gwtDestroy(&wt, 0);
	EXPECT_EQ(wt, nullptr);
}

// Has to run on another thread: a critical section can be entered again by the thread that holds
// it, so the same try on the main thread would succeed even if the lock had been left held. The
// exit code is 1 if the lock was free.
DWORD WINAPI tryTheLock(void *arg)
{
	CRITICAL_SECTION *cs = (CRITICAL_SECTION *)arg;
	if (!TryEnterCriticalSection(cs))
		return 0;
	LeaveCriticalSection(cs);
	return 1;
}

TEST_F(GenericWorkerThreadTest, SkipIfFullFailsOnAFullRingAndLeavesTheLockFree)
{
	Record r;
	// Threaded, never started: nothing takes commands.
	GenericWorkerThread *wt = gwtCreate(8, 8, 1, &r, "full", GWT_LOCKSTYLE_DEFAULT);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, CMD_A, recordCmd);
	gwtSetSkipIfFull(wt, 1);
	int queued = 0;
	int v = 1;
	// The limit of 20 ends the loop even if the ring never reports itself full. Three entries of 2
	// blocks use 6 of the 7 usable blocks, and the fourth finds just 1.
	while (queued < 20 && gwtQueueCmd(wt, CMD_A, &v, 4))
		queued++;
	EXPECT_EQ(queued, 3) << "two-block entries in the 7 usable blocks of 8";
	EXPECT_EQ(wt->currActiveCmdtype, 0);
	HANDLE h = CreateThread(nullptr, 0, tryTheLock, &wt->cmdQueueCriticalsection, 0, nullptr);
	WaitForSingleObject(h, INFINITE);
	DWORD free = 0;
	GetExitCodeThread(h, &free);
	CloseHandle(h);
	EXPECT_EQ(free, 1u);
	gwtDestroy(&wt, 0);
}

// Object-lock handlers: per lock, the values must come in queue order and
// never overlap.
struct LockRun {
	// One slot per object lock, holding the number of handlers now running under it.
	volatile LONG inside[4] = {};
	volatile LONG overlaps = 0;
	// Starts at -1 so that the first value expected on each lock is 0.
	volatile LONG lastValue[4] = {-1, -1, -1, -1};
	volatile LONG outOfOrder = 0;
	volatile LONG done = 0;
	volatile LONG both = 0;
	volatile LONG sawBoth = 0;
};

// The value is the command's place in the queue order of its lock, counted by the test from 0.
struct LockCmd {
	int lock;
	int value;
	int waitForPeer;
};

void lockCmd(void *user, void *payload, GWTThreadContext *)
{
	LockRun *run = (LockRun *)user;
	LockCmd c;
	memcpy(&c, payload, sizeof(c));
	// The increment returns the new count, so a result other than 1 means a second handler is
	// running under the same lock.
	if (InterlockedIncrement(&run->inside[c.lock]) != 1)
		InterlockedIncrement(&run->overlaps);
	if (run->lastValue[c.lock] + 1 != c.value)
		InterlockedIncrement(&run->outOfOrder);
	// A plain write is enough, because the object lock keeps other handlers out of this slot until
	// this one returns.
	run->lastValue[c.lock] = c.value;
	if (c.waitForPeer) {
		// Both commands on different locks must be inside at once.
		InterlockedIncrement(&run->both);
		// The wait is bounded so that serial execution fails the test instead of hanging it. In
		// that case the first handler gives up with both at 1 and the second sees 2, so sawBoth
		// ends at 1 and not 2.
		for (int i = 0; i < 2000 && run->both < 2; i++)
			Sleep(1);
		if (run->both >= 2)
			InterlockedIncrement(&run->sawBoth);
	} else
		Sleep(0);
	InterlockedDecrement(&run->inside[c.lock]);
	InterlockedIncrement(&run->done);
}

TEST_F(GenericWorkerThreadTest, ObjectLocksRunInQueueOrderPerObjectAndInParallelAcross)
{
	LockRun run;
	// With a single worker the two commands that wait for each other could never be inside
	// together, so this test needs at least two.
	GenericWorkerThread *wt = gwtCreate(256, 64, 4, &run, "locks", GWT_LOCKSTYLE_OBJECTLOCK);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, CMD_A, lockCmd);
	gwtStart(wt, 0);
	volatile LONG held = 0;
	ObjectLock *locks[4];
	for (int i = 0; i < 4; i++)
		locks[i] = gwtObjectLockCreate(i == 0 ? &held : nullptr);
	int next[4] = {};
	// Two commands on locks 2 and 3 that wait for each other.
	LockCmd a = {2, next[2]++, 1}, b = {3, next[3]++, 1};
	ASSERT_TRUE(gwtQueueCmd_ObjectLock(wt, CMD_A, &a, sizeof(a), 1, locks[2]));
	ASSERT_TRUE(gwtQueueCmd_ObjectLock(wt, CMD_A, &b, sizeof(b), 1, locks[3]));
	gwtFlush(wt, 1);
	EXPECT_EQ(run.sawBoth, 2) << "commands on different locks ran in parallel";
	// Many commands on two locks (and some on both): order and exclusion.
	int queued = 2;
	// The choice of lock repeats every six rounds: 0, 1, both, 1, 0, both. Commands that need both
	// locks thus keep falling between commands that need one.
	for (int i = 0; i < 2000; i++) {
		int l = i % 3 == 2 ? -1 : i % 2;
		if (l < 0) {
			// Lock 0 and 1 together: counts as the next value of lock 0 only
			// when checked against lock 0, so use lock 0's sequence and
			// bump lock 1's expected value through a lock-1 command.
			LockCmd c = {0, next[0]++, 0};
			ObjectLock *list[2] = {locks[0], locks[1]};
			ObjectLock **ea = nullptr;
			eaPush(&ea, list[0]);
			eaPush(&ea, list[1]);
			ASSERT_TRUE(gwtQueueCmd_ObjectLockEArray(wt, CMD_A, &c, sizeof(c), ea));
			// The list is destroyed as soon as the command is queued, while the command may still
			// be waiting, so the caller keeps ownership of the array.
			eaDestroy(&ea);
		} else {
			LockCmd c = {l, next[l]++, 0};
			ASSERT_TRUE(gwtQueueCmd_ObjectLock(wt, CMD_A, &c, sizeof(c), 1, locks[l]));
		}
		queued++;
	}
	gwtFlush(wt, 1);
	// run.done still includes the first two commands, which is why queued started at 2: 2 + 2000 =
	// 2002.
	EXPECT_EQ(run.done, queued);
	EXPECT_EQ(run.overlaps, 0);
	EXPECT_EQ(run.outOfOrder, 0);
	// Equal counters mean that no command is still waiting for its turn on this lock.
	EXPECT_EQ(locks[0]->issued, locks[0]->completed);
	EXPECT_EQ(locks[1]->issued, locks[1]->completed);
	EXPECT_EQ(held, 0) << "owner counter back to 0";
	{
		HkAssertRecorder rec;
		int v = 0;
		EXPECT_FALSE(gwtQueueCmd(wt, CMD_A, &v, 0)) << "a command without a lock list is refused";
		EXPECT_TRUE(rec.raised("wt->cmdLockstyle != GWT_LOCKSTYLE_OBJECTLOCK"));
	}
	// This flush returns, so the refused command left nothing behind that would be waited for.
	gwtFlush(wt, 1);
	gwtDestroy(&wt, 0);
}

// Messages from several workers: each handler takes the next value and
// queues its message under one lock, so sequence order is value order.
struct Ordered {
	CRITICAL_SECTION cs;
	int counter = 0;
};

void orderedCmd(void *user, void *, GWTThreadContext *ctx)
{
	Ordered *o = (Ordered *)user;
	EnterCriticalSection(&o->cs);
	// The increment comes first, so the values run from 1 to 3000 and message i must carry i + 1.
	int v = ++o->counter;
	gwtQueueMsg(ctx, MSG_A, &v, 4);
	LeaveCriticalSection(&o->cs);
}

TEST_F(GenericWorkerThreadTest, MessagesFromSeveralWorkersArriveInSequenceOrder)
{
	Ordered o;
	InitializeCriticalSection(&o.cs);
	Msgs m;
	gMsgs = &m;
	GenericWorkerThread *wt = gwtCreate(64, 256, 4, &o, "order", GWT_LOCKSTYLE_DEFAULT);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, CMD_A, orderedCmd);
	gwtRegisterMsgDispatch(wt, MSG_A, recordMsg);
	gwtStart(wt, 0);
	const int n = 3000;
	for (int i = 0; i < n; i++)
		gwtQueueCmd(wt, CMD_A, nullptr, 0);
	// The commands must finish first, since their handlers produce the messages that the next two
	// calls collect.
	gwtFlush(wt, 1);
	gwtFlushMessages(wt);
	gwtDispatchMessages(wt);
	ASSERT_EQ(m.values.size(), (size_t)n);
	int bad = 0;
	for (int i = 0; i < n; i++)
		bad += m.values[(size_t)i] != i + 1;
	EXPECT_EQ(bad, 0);
	// The workers must be gone before the critical section their handler enters is deleted.
	gwtDestroy(&wt, 0);
	DeleteCriticalSection(&o.cs);
}

// Queues exactly as many messages as a 4-block ring can hold, so a second command finds no room
// until the first one's messages are moved out.
void burstCmd(void *user, void *payload, GWTThreadContext *ctx)
{
	recordCmd(user, payload, ctx);
	for (int i = 0; i < 3; i++)
		gwtQueueMsg(ctx, MSG_A, payload, 4);
}

TEST_F(GenericWorkerThreadTest, FlushWithoutDispatchReturnsWhileAWorkerWaitsOnAFullMessageRing)
{
	Record r;
	Msgs m;
	gMsgs = &m;
	// Message rings of 4 blocks hold 3 messages: every command fills one.
	GenericWorkerThread *wt = gwtCreate(64, 4, 1, &r, "fullmsgs", GWT_LOCKSTYLE_DEFAULT);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, CMD_A, burstCmd);
	gwtRegisterMsgDispatch(wt, MSG_A, recordMsg);
	gwtStart(wt, 0);
	for (int i = 0; i < 10; i++)
		gwtQueueCmd(wt, CMD_A, &i, 4);
	// With 0 the flush must return although nobody has dispatched messages, and all 10 commands
	// must have run by then.
	gwtFlush(wt, 0);
	EXPECT_EQ(r.cmds, 10);
	gwtDispatchMessages(wt);
	ASSERT_EQ(m.values.size(), 30u) << "nothing lost";
	// Each command sends its value three times, so the expected list is 0, 0, 0, 1, 1, 1 and so on
	// up to 9.
	for (int i = 0; i < 30; i++)
		EXPECT_EQ(m.values[(size_t)i], i / 3);
	gwtDestroy(&wt, 0);
}

// Gives up its time slice after each command, which helps the queue stay full while the test adds
// more.
void slowCmd(void *user, void *payload, GWTThreadContext *ctx)
{
	recordCmd(user, payload, ctx);
	Sleep(0);
}

void functionCmd(void *args, GWTThreadContext *ctx)
{
	Record *r;
	// The argument bytes hold the pointer itself and not the Record, so the pointer is copied out
	// before use. The caller must keep the Record alive until the command has run.
	memcpy(&r, args, sizeof(r));
	EXPECT_TRUE(gwtInWorkerThread(ctx->wt));
	int index = gwtGetThreadIndex(ctx);
	EXPECT_TRUE(index == 0 || index == 1) << index;
	InterlockedIncrement(&r->cmds);
}

TEST_F(GenericWorkerThreadTest, DestroyRunsEveryQueuedCommandFirstAndClearsTheVariable)
{
	Record r;
	GenericWorkerThread *wt = gwtCreate(16, 16, 2, &r, "destroy", GWT_LOCKSTYLE_DEFAULT);
	gwtSetThreaded(wt, 1, 0, 0);
	gwtRegisterCmdDispatch(wt, CMD_A, slowCmd);
	gwtStart(wt, 0);
	// Two workers have the indices 0 and 1. Index 2 gives thread id 0 and index -1 a null handle,
	// without a crash.
	EXPECT_NE(gwtGetThreadId(wt, 1), 0u);
	EXPECT_EQ(gwtGetThreadId(wt, 2), 0u);
	EXPECT_EQ(gwtGetThreadHandle(wt, -1), (HANDLE)0);
	EXPECT_FALSE(gwtInWorkerThread(wt));
	Record *rp = &r;
	gwtQueueFunctionCmd(wt, functionCmd, &rp, sizeof(rp));
	gwtFlush(wt, 1);
	EXPECT_EQ(r.cmds, 1);
	// The ring (15 usable blocks) is refilled many times over.
	for (int i = 0; i < 500; i++)
		ASSERT_TRUE(gwtQueueCmd(wt, CMD_A, &i, 4));
	// There is no flush before this, so the total of 1 + 500 = 501 shows that destroy itself waits
	// for the queued commands.
	gwtDestroy(&wt, 0);
	EXPECT_EQ(wt, nullptr);
	EXPECT_EQ(r.cmds, 501);
}

// Repeated five times because the result depends on how far the workers have come when destroy is
// called. The Record is declared before the thread object and outlives it in each round.
TEST_F(GenericWorkerThreadTest, DestroyUnderLoadWithoutFlushStopsTheWorkers)
{
	for (int round = 0; round < 5; round++) {
		Record r;
		GenericWorkerThread *wt = gwtCreate(64, 16, 4, &r, "load", GWT_LOCKSTYLE_DEFAULT);
		gwtSetThreaded(wt, 1, 0, 1);
		gwtRegisterCmdDispatch(wt, CMD_A, echoCmd);
		// No handler is registered for MSG_A in this test, so its messages need a default one.
		gwtSetDefaultMsgDispatch(wt, [](void *, int, void *, GWTThreadContext *) {});
		gwtStart(wt, 0);
		for (int i = 0; i < 2000; i++)
			gwtQueueCmd(wt, CMD_A, &i, 4); // message rings fill up meanwhile
		gwtDestroy(&wt, 1);
		EXPECT_EQ(wt, nullptr);
		// Commands still queued may be dropped here, so just the upper limit is certain.
		EXPECT_LE(r.cmds, 2000);
	}
}

// Stress: commands on random object locks; per lock every handler sees the
// value after the previous one.
struct Stress {
	int nLocks;
	volatile LONG *last;
	volatile LONG bad;
	volatile LONG done;
};

// A lock of -1 marks an unused second slot; its value is then ignored.
struct StressCmd {
	int16_t lock[2];
	int32_t value[2];
};

void stressCmd(void *user, void *payload, GWTThreadContext *)
{
	Stress *s = (Stress *)user;
	StressCmd c;
	memcpy(&c, payload, sizeof(c));
	for (int k = 0; k < 2; k++) {
		if (c.lock[k] < 0)
			continue;
		// Reading and writing last without interlocked operations relies on the object lock. If
		// two handlers ran under one lock, they would be likely to show up here as a broken
		// sequence.
		if (s->last[c.lock[k]] + 1 != c.value[k])
			InterlockedIncrement(&s->bad);
		s->last[c.lock[k]] = c.value[k];
	}
	InterlockedIncrement(&s->done);
}

TEST_F(GenericWorkerThreadTest, StressRandomObjectLocksNothingLostNothingReordered)
{
	const int nLocks = 64;
	char env[32];
	// Text that is not a number makes atoi return 0, and the test then queues nothing.
	int n = GetEnvironmentVariableA("HK_GWT_STRESS_COMMANDS", env, sizeof(env)) ? atoi(env) : 10000000;
	std::vector<LONG> last((size_t)nLocks, -1);
	Stress s = {nLocks, last.data(), 0, 0};
	GenericWorkerThread *wt = gwtCreate(1024, 64, 4, &s, "stress", GWT_LOCKSTYLE_OBJECTLOCK);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, CMD_A, stressCmd);
	gwtStart(wt, 0);
	std::vector<ObjectLock *> locks((size_t)nLocks);
	for (int i = 0; i < nLocks; i++)
		locks[(size_t)i] = gwtObjectLockCreate(nullptr);
	std::vector<int32_t> next((size_t)nLocks, 0);
	// A fixed seed gives the same sequence of commands in each run, though the timing of the
	// threads still differs.
	uint32_t seed = 12345;
	for (int i = 0; i < n; i++) {
		seed = seed * 1664525u + 1013904223u;
		int a = (int)((seed >> 8) % nLocks);
		// The two lowest bits of this generator repeat with period 4, so a second lock is drawn
		// for rounds 0, 4, 8 and so on.
		int b = (seed & 3) == 0 ? (int)((seed >> 20) % nLocks) : -1;
		// Drawing the same lock twice turns the command into one with a single lock, so a lock is
		// never listed twice.
		if (b == a)
			b = -1;
		StressCmd c = {{(int16_t)a, (int16_t)b}, {next[(size_t)a]++, b >= 0 ? next[(size_t)b]++ : 0}};
		// The number before the locks must match how many follow, as the function cannot see the
		// length of a variable argument list.
		if (b >= 0)
			gwtQueueCmd_ObjectLock(wt, CMD_A, &c, sizeof(c), 2, locks[(size_t)a], locks[(size_t)b]);
		else
			gwtQueueCmd_ObjectLock(wt, CMD_A, &c, sizeof(c), 1, locks[(size_t)a]);
	}
	gwtFlush(wt, 1);
	EXPECT_EQ(s.done, n);
	EXPECT_EQ(s.bad, 0);
	// The last value that ran must be the last one queued. A lock that was never drawn passes too,
	// with -1 + 1 = 0.
	for (int i = 0; i < nLocks; i++)
		EXPECT_EQ(last[(size_t)i] + 1, next[(size_t)i]) << i;
	gwtDestroy(&wt, 0);
}

} // namespace
