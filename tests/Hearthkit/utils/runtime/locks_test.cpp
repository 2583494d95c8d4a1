// The recursive event lock: recursion, contention, and a foreign leave.
#include "hk_test.h"
#include "hk_startup.h"

#include <windows.h>

#include "ThreadManager.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "locks.h"
#include "logwriter.h"
#include "memlog.h"
#include "quickprintf.h"

#include <string>

namespace {

EventCriticalSection g_staticLock; // zero-filled: valid and unentered

struct Contention {
	EventCriticalSection *cs;
	volatile LONG inside;    // threads inside the lock right now
	volatile LONG maxInside; // most ever inside at once
	long long counter;       // unprotected except by the lock
	int rounds;
};

DWORD WINAPI hammer(void *p)
{
	Contention *c = (Contention *)p;
	for (int i = 0; i < c->rounds; i++) {
		csEnter(c->cs);
		csEnter(c->cs); // recursive entry by the holder
		LONG now = InterlockedIncrement(&c->inside);
		if (now > c->maxInside)
			c->maxInside = now;
		long long v = c->counter;
		if ((i & 63) == 0)
			Sleep(0); // let others pile up on the event
		c->counter = v + 1;
		InterlockedDecrement(&c->inside);
		csLeave(c->cs);
		csLeave(c->cs);
	}
	return 0;
}

struct WaitProbe {
	EventCriticalSection *cs;
	volatile LONG got;
};

DWORD WINAPI enterAndLeave(void *p)
{
	WaitProbe *w = (WaitProbe *)p;
	csEnter(w->cs);
	w->got = 1;
	csLeave(w->cs);
	return 0;
}

DWORD WINAPI leaveWithoutHolding(void *p)
{
	csLeave((EventCriticalSection *)p);
	return 0;
}

} // namespace

TEST(EventCriticalSection, ZeroFilledRecordIsUsableAndRecursive)
{
	EXPECT_EQ(csEnterIsOutermost(&g_staticLock), 1);
	EXPECT_EQ(csEnterIsOutermost(&g_staticLock), 0);
	EXPECT_EQ(g_staticLock.ownerEnterCount, 2u);
	csLeave(&g_staticLock);
	EXPECT_EQ(g_staticLock.ownerThreadID, GetCurrentThreadId()); // still held
	csLeave(&g_staticLock);
	EXPECT_EQ(g_staticLock.ownerThreadID, 0u);
	EXPECT_EQ(g_staticLock.sharedEnterCount, 0);
	EXPECT_EQ(g_staticLock.eventWait, nullptr); // no contention, no event
}

TEST(EventCriticalSection, ContendedLockAdmitsOneThreadAtATime)
{
	EventCriticalSection cs = {};
	Contention c = {&cs, 0, 0, 0, 2000};
	HANDLE threads[4];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, hammer, &c, 0, NULL);
	WaitForMultipleObjects(4, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	EXPECT_EQ(c.counter, 4 * 2000);
	EXPECT_EQ(c.maxInside, 1);
	EXPECT_EQ(cs.ownerThreadID, 0u);
	EXPECT_EQ(cs.sharedEnterCount, 0);
	if (cs.eventWait)
		CloseHandle(cs.eventWait);
}

TEST(EventCriticalSection, WaiterSleepsOnTheEventUntilTheHolderLeaves)
{
	EventCriticalSection cs = {};
	csEnter(&cs);
	WaitProbe w = {&cs, 0};
	HANDLE t = CreateThread(NULL, 0, enterAndLeave, &w, 0, NULL);
	while (cs.sharedEnterCount < 2) // the waiter has counted itself in
		Sleep(1);
	while (!cs.eventWait)
		Sleep(1);
	EXPECT_EQ(w.got, 0);
	EXPECT_EQ(cs.ownerThreadID, GetCurrentThreadId());
	csLeave(&cs); // wakes exactly that waiter
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(w.got, 1);
	EXPECT_EQ(cs.ownerThreadID, 0u);
	EXPECT_EQ(cs.sharedEnterCount, 0);
	CloseHandle(cs.eventWait);
}

TEST(EventCriticalSection, LeaveByANonHolderChangesNothing)
{
	EventCriticalSection cs = {};
	csEnter(&cs);
	{
		HkAssertRecorder rec;
		HANDLE t = CreateThread(NULL, 0, leaveWithoutHolding, &cs, 0, NULL);
		WaitForSingleObject(t, INFINITE);
		CloseHandle(t);
		ASSERT_EQ(rec.count(), 1);
		// Development mode: an assertion quoting the check.
		EXPECT_STREQ(rec.last().expr, "cs->ownerThreadID == GetCurrentThreadId()");
	}
	EXPECT_EQ(cs.ownerThreadID, GetCurrentThreadId());
	EXPECT_EQ(cs.ownerEnterCount, 1u);
	EXPECT_EQ(cs.sharedEnterCount, 1);
	csLeave(&cs);
	EXPECT_EQ(cs.ownerThreadID, 0u);
}

// ---------------------------------------------------------------------------
// One-word and event reader/writer locks
// ---------------------------------------------------------------------------

namespace {

// Runs fn(arg) on a new thread; the handle.
HANDLE startThread(LPTHREAD_START_ROUTINE fn, void *arg)
{
	return CreateThread(NULL, 0, fn, arg, 0, NULL);
}

void joinThread(HANDLE h)
{
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
}

// Waits (bounded) until *flag is set.
bool waitFor(volatile LONG *flag, int ms = 5000)
{
	for (int i = 0; i < ms && !*flag; i++)
		Sleep(1);
	return *flag != 0;
}

// Both lock kinds behind one interface, so one test body covers each.
struct RwOps {
	void (*readLock)(void *);
	void (*readUnlock)(void *);
	void (*writeLock)(void *, int);
	void (*writeUnlock)(void *);
	volatile uint32_t *(*word)(void *);
};

void wordRead(void *l) { readLockU32((volatile uint32_t *)l); }
void wordReadUnlock(void *l) { readUnlockU32((volatile uint32_t *)l); }
void wordWrite(void *l, int has) { writeLockU32((volatile uint32_t *)l, has); }
void wordWriteUnlock(void *l) { writeUnlockU32((volatile uint32_t *)l); }
volatile uint32_t *wordOf(void *l) { return (volatile uint32_t *)l; }
void rwlRead(void *l) { rwlReadLock((RWLock *)l); }
void rwlReadUn(void *l) { rwlReadUnlock((RWLock *)l); }
void rwlWrite(void *l, int has) { rwlWriteLock((RWLock *)l, has); }
void rwlWriteUn(void *l) { rwlWriteUnlock((RWLock *)l); }
volatile uint32_t *rwlWordOf(void *l) { return &((RWLock *)l)->lock; }

const RwOps kWordOps = {wordRead, wordReadUnlock, wordWrite, wordWriteUnlock, wordOf};
const RwOps kRwlOps = {rwlRead, rwlReadUn, rwlWrite, rwlWriteUn, rwlWordOf};

struct RwProbe {
	const RwOps *ops;
	void *lock;
	int hasReadLock;
	volatile LONG started, got, release, done;
	uint32_t wordWhenGot;
};

DWORD WINAPI probeReader(void *p)
{
	RwProbe *r = (RwProbe *)p;
	r->started = 1;
	r->ops->readLock(r->lock);
	r->got = 1;
	while (!r->release)
		Sleep(1);
	r->ops->readUnlock(r->lock);
	r->done = 1;
	return 0;
}

// Takes the write lock, notes the word, holds it until released.
void holdWriteLock(RwProbe *r, int hasReadLock)
{
	r->ops->writeLock(r->lock, hasReadLock);
	r->wordWhenGot = *r->ops->word(r->lock);
	r->got = 1;
	while (!r->release)
		Sleep(1);
	r->ops->writeUnlock(r->lock);
}

DWORD WINAPI probeWriter(void *p)
{
	RwProbe *r = (RwProbe *)p;
	if (r->hasReadLock)
		r->ops->readLock(r->lock);
	r->started = 1;
	while (r->hasReadLock && !r->release && r->hasReadLock == 2)
		Sleep(1);
	holdWriteLock(r, r->hasReadLock ? 1 : 0);
	if (r->hasReadLock)
		r->ops->readUnlock(r->lock);
	r->done = 1;
	return 0;
}

// Until a writer (or upgrader) has set the writer bit, at most about 5 s.
void waitForWriterBit(volatile uint32_t *word)
{
	for (int i = 0; i < 5000 && !(*word & 0x80000000u); i++)
		Sleep(1);
}

void writerPriority(const RwOps &ops, void *lock)
{
	volatile uint32_t *word = ops.word(lock);
	// A reader holds the lock; a writer arrives and waits for it; a second
	// reader arriving now waits behind the writer.
	RwProbe reader1 = {&ops, lock, 0, 0, 0, 0, 0, 0};
	RwProbe writer = {&ops, lock, 0, 0, 0, 0, 0, 0};
	RwProbe reader2 = {&ops, lock, 0, 0, 0, 0, 0, 0};
	HANDLE r1 = startThread(probeReader, &reader1);
	ASSERT_TRUE(waitFor(&reader1.got));
	HANDLE w = startThread(probeWriter, &writer);
	waitForWriterBit(word);
	EXPECT_EQ(*word, 0x80000001u); // writer bit set, one reader inside
	HANDLE r2 = startThread(probeReader, &reader2);
	ASSERT_TRUE(waitFor(&reader2.started));
	Sleep(30);
	EXPECT_FALSE(writer.got);
	EXPECT_FALSE(reader2.got); // kept out by the waiting writer
	reader1.release = 1;
	ASSERT_TRUE(waitFor(&writer.got));
	EXPECT_EQ(writer.wordWhenGot, 0x80000000u);
	Sleep(30);
	EXPECT_FALSE(reader2.got); // granted only after the write unlock
	writer.release = 1;
	ASSERT_TRUE(waitFor(&reader2.got));
	reader2.release = 1;
	joinThread(r1);
	joinThread(w);
	joinThread(r2);
	EXPECT_EQ(*word, 0u);

	// A reader upgrading on an idle word gets the write lock at once and
	// keeps its read count.
	ops.readLock(lock);
	ops.writeLock(lock, 1);
	EXPECT_EQ(*word, 0x80000001u);
	ops.writeUnlock(lock);
	EXPECT_EQ(*word, 1u);
	ops.readUnlock(lock);
	EXPECT_EQ(*word, 0u);
}

DWORD WINAPI upgrader(void *p)
{
	RwProbe *r = (RwProbe *)p;
	holdWriteLock(r, 1);
	r->ops->readUnlock(r->lock);
	r->done = 1;
	return 0;
}

void twoUpgraders(const RwOps &ops, void *lock)
{
	volatile uint32_t *word = ops.word(lock);
	// Both hold read locks; the first upgrader takes the writer bit and waits
	// for the second reader, which gives up its read lock to wait as an
	// upgrader (one unit in bits 16-30).
	RwProbe first = {&ops, lock, 1, 0, 0, 0, 0, 0};
	RwProbe second = {&ops, lock, 1, 0, 0, 0, 0, 0};
	ops.readLock(lock); // held on the first's behalf
	ops.readLock(lock); // held on the second's behalf
	EXPECT_EQ(*word, 2u);
	HANDLE a = startThread(upgrader, &first);
	waitForWriterBit(word);
	EXPECT_EQ(*word, 0x80000002u);
	HANDLE b = startThread(upgrader, &second);
	ASSERT_TRUE(waitFor(&first.got));
	EXPECT_EQ(first.wordWhenGot, 0x80010001u); // writer, one upgrader, its own read lock
	EXPECT_FALSE(second.got);
	first.release = 1;
	ASSERT_TRUE(waitFor(&second.got));
	EXPECT_EQ(second.wordWhenGot, 0x80000001u);
	second.release = 1;
	joinThread(a);
	joinThread(b);
	EXPECT_EQ(*word, 0u);
}

struct Stress {
	const RwOps *ops;
	void *lock;
	volatile LONG readersInside, writersInside, violations;
	long long a, b; // changed together by writers only
	int rounds;
	LONG seed;
};

DWORD WINAPI stressWorker(void *p)
{
	Stress *s = (Stress *)p;
	uint32_t x = (uint32_t)InterlockedIncrement(&s->seed) * 2654435761u;
	for (int i = 0; i < s->rounds; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		int kind = x % 8; // 0 write, 1 upgrade, else read
		if (kind == 0) {
			s->ops->writeLock(s->lock, 0);
			if (InterlockedIncrement(&s->writersInside) != 1 || s->readersInside)
				InterlockedIncrement(&s->violations);
			s->a++;
			s->b++;
			InterlockedDecrement(&s->writersInside);
			s->ops->writeUnlock(s->lock);
		} else {
			s->ops->readLock(s->lock);
			InterlockedIncrement(&s->readersInside);
			if (s->writersInside || s->a != s->b)
				InterlockedIncrement(&s->violations);
			InterlockedDecrement(&s->readersInside);
			if (kind == 1) {
				s->ops->writeLock(s->lock, 1);
				if (InterlockedIncrement(&s->writersInside) != 1 || s->readersInside)
					InterlockedIncrement(&s->violations);
				s->a++;
				s->b++;
				InterlockedDecrement(&s->writersInside);
				s->ops->writeUnlock(s->lock);
			}
			s->ops->readUnlock(s->lock);
		}
	}
	return 0;
}

void stress(const RwOps &ops, void *lock)
{
	Stress s = {&ops, lock, 0, 0, 0, 0, 0, 3000, 0};
	HANDLE threads[6];
	for (HANDLE &h : threads)
		h = startThread(stressWorker, &s);
	for (HANDLE h : threads)
		joinThread(h);
	EXPECT_EQ(s.violations, 0);
	EXPECT_EQ(s.a, s.b);
	EXPECT_GT(s.a, 0);
	EXPECT_EQ(*ops.word(lock), 0u);
}

} // namespace

TEST(ReadWriteLockWord, WritersHavePriorityAndReadersUpgrade)
{
	alignas(4) static volatile uint32_t word = 0;
	writerPriority(kWordOps, (void *)&word);
	twoUpgraders(kWordOps, (void *)&word);
}

TEST(ReadWriteLockWord, BoundedStressOfReadersWritersAndUpgraders)
{
	alignas(4) static volatile uint32_t word = 0;
	stress(kWordOps, (void *)&word);
}

TEST(ReadWriteLockWord, AnUnalignedWordAsserts)
{
	alignas(8) static uint8_t bytes[16];
	volatile uint32_t *odd = (volatile uint32_t *)(bytes + 1);
	HkAssertRecorder rec;
	readLockU32(odd);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!((intptr_t)lock & 0x3)");
	readUnlockU32(odd);
	writeLockU32(odd, 0);
	EXPECT_EQ(rec.count(), 2);
	writeUnlockU32(odd);
	EXPECT_EQ(*odd, 0u);
}

TEST(RWLock, WritersHavePriorityReadersUpgradeAndStressHolds)
{
	RWLock *rwl = rwlCreate();
	ASSERT_NE(rwl, nullptr);
	writerPriority(kRwlOps, rwl);
	twoUpgraders(kRwlOps, rwl);
	stress(kRwlOps, rwl);
	rwlDestroy(rwl);
	RWLock local;
	rwlInit(&local);
	EXPECT_EQ(local.lock, 0u);
	EXPECT_EQ(WaitForSingleObject(local.TriggerReaders, 0), (DWORD)WAIT_OBJECT_0); // created set
	CloseHandle(local.TriggerReaders);
	CloseHandle(local.TriggerNextWriter);
	HkAssertRecorder rec;
	rwlInit(NULL);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "rwl");
}

namespace {

// Readers come and go with very short holds while writers take the lock
// again and again: each writer waits for the readers to leave almost every
// time, so a reader's leave that fails to wake it hangs the run.
struct DrainRun {
	RWLock *rwl;
	volatile LONG writersLeft;
	volatile LONG readersInside, violations;
	int writerRounds;
};

DWORD WINAPI drainReader(void *p)
{
	DrainRun *r = (DrainRun *)p;
	while (r->writersLeft) {
		rwlReadLock(r->rwl);
		InterlockedIncrement(&r->readersInside);
		YieldProcessor();
		InterlockedDecrement(&r->readersInside);
		rwlReadUnlock(r->rwl);
	}
	return 0;
}

DWORD WINAPI drainWriter(void *p)
{
	DrainRun *r = (DrainRun *)p;
	for (int i = 0; i < r->writerRounds; i++) {
		rwlWriteLock(r->rwl, 0);
		if (r->readersInside)
			InterlockedIncrement(&r->violations);
		rwlWriteUnlock(r->rwl);
	}
	InterlockedDecrement(&r->writersLeft);
	return 0;
}

} // namespace

TEST(RWLock, ReadersWakeTheWriterWaitingForThemAndNobodyAloneTouchesAnEvent)
{
	RWLock *rwl = rwlCreate();
	// With nobody waiting, readers, a writer and an upgrader leave both
	// events as they are.
	ResetEvent(rwl->TriggerNextWriter);
	ResetEvent(rwl->TriggerReaders);
	rwlReadLock(rwl);
	rwlReadLock(rwl);
	rwlReadUnlock(rwl);
	rwlReadUnlock(rwl);
	rwlWriteLock(rwl, 0);
	rwlWriteUnlock(rwl);
	rwlReadLock(rwl);
	rwlWriteLock(rwl, 1);
	rwlWriteUnlock(rwl);
	rwlReadUnlock(rwl);
	EXPECT_EQ(rwl->lock, 0u);
	EXPECT_EQ(WaitForSingleObject(rwl->TriggerNextWriter, 0), (DWORD)WAIT_TIMEOUT);
	EXPECT_EQ(WaitForSingleObject(rwl->TriggerReaders, 0), (DWORD)WAIT_TIMEOUT);
	SetEvent(rwl->TriggerNextWriter);
	SetEvent(rwl->TriggerReaders);

	const int kReaders = 6, kWriters = 2;
	DrainRun run = {rwl, kWriters, 0, 0, 2000};
	HANDLE h[kReaders + kWriters];
	for (int i = 0; i < kReaders; i++)
		h[i] = startThread(drainReader, &run);
	for (int i = 0; i < kWriters; i++)
		h[kReaders + i] = startThread(drainWriter, &run);
	// Bounded: a lost wake-up leaves a writer asleep for good.
	DWORD w = WaitForMultipleObjects(kReaders + kWriters, h, TRUE, 120000);
	EXPECT_EQ(w, (DWORD)WAIT_OBJECT_0) << "a writer waiting for the readers was never woken";
	if (w != WAIT_OBJECT_0)
		return; // the threads still use the lock
	for (HANDLE x : h)
		CloseHandle(x);
	EXPECT_EQ(run.violations, 0);
	EXPECT_EQ(rwl->lock, 0u);
	rwlDestroy(rwl);
}

// ---------------------------------------------------------------------------
// Lazy critical sections
// ---------------------------------------------------------------------------

namespace {

LazyCriticalSection g_lazy; // zero-filled: initialised at first use

struct LazyProbe {
	volatile LONG tried, tryResult, entered, enterResult;
};

DWORD WINAPI lazyOther(void *p)
{
	LazyProbe *l = (LazyProbe *)p;
	l->tryResult = lazyCsTryEnter(&g_lazy);
	l->tried = 1;
	l->enterResult = lazyCsEnter(&g_lazy); // waits for the holder
	l->entered = 1;
	lazyCsLeave(&g_lazy);
	return 0;
}

} // namespace

TEST(LazyCriticalSection, InitialisedAtFirstUseAndReportsAWait)
{
	EXPECT_EQ(g_lazy.cs_ptr, nullptr);
	EXPECT_NE(lazyCsEnter(&g_lazy), 0); // at once
	EXPECT_EQ(g_lazy.cs_ptr, InternalCs(&g_lazy));
	EXPECT_NE(lazyCsEnter(&g_lazy), 0); // recursive, at once
	lazyCsLeave(&g_lazy);
	LazyProbe probe = {};
	HANDLE t = startThread(lazyOther, &probe);
	ASSERT_TRUE(waitFor(&probe.tried));
	EXPECT_EQ(probe.tryResult, 0);
	Sleep(20);
	EXPECT_FALSE(probe.entered);
	lazyCsLeave(&g_lazy);
	joinThread(t);
	EXPECT_EQ(probe.enterResult, 0); // had to wait
	EXPECT_EQ(lazyCsDelete(&g_lazy), &g_lazy);
	EXPECT_EQ(g_lazy.cs_ptr, nullptr);
	lazyCsDelete(&g_lazy); // not initialised: nothing
	EXPECT_NE(lazyCsTryEnter(&g_lazy), 0); // initialised again
	lazyCsLeave(&g_lazy);
	lazyCsDelete(&g_lazy);
}

// ---------------------------------------------------------------------------
// Named mutexes
// ---------------------------------------------------------------------------

TEST(NamedMutex, LegalNamesAndProcessMarkers)
{
	char out[260];
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"Global\\my mutex/1:2", "Global_my_mutex_1_2"},
		{"caf\xc3\xa9_OK9", "caf___OK9"}, // each byte of a multi-byte letter
		{"", ""},
		{"a.b-c", "a_b_c"},
	};
	for (const Case &c : cases) {
		mutexMakeLegalName(out, c.in);
		EXPECT_STREQ(out, c.out);
	}
	{
		HkAssertRecorder rec;
		std::string tooLong(300, 'x');
		mutexMakeLegalName(out, tooLong.c_str());
		EXPECT_STREQ(out, ""); // does not fit: empty, reported
		EXPECT_GE(rec.count(), 1);
	}

	HANDLE mine = processMutexCreate("hkLocksTest_", -1, "_marker");
	ASSERT_NE(mine, nullptr);
	EXPECT_EQ(processMutexCreate("hkLocksTest_", -1, "_marker"), nullptr); // exists already
	char name[64];
	quick_sprintf(name, sizeof(name), "Global\\hkLocksTest_%u_marker", (unsigned)GetCurrentProcessId());
	HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name);
	EXPECT_NE(opened, nullptr);
	if (opened)
		CloseHandle(opened);
	HANDLE other = processMutexCreate("hkLocksTest_", 1, "_marker");
	EXPECT_NE(other, nullptr);
	ReleaseMutex(other);
	CloseHandle(other);
	ReleaseMutex(mine);
	CloseHandle(mine);
	HANDLE again = processMutexCreate("hkLocksTest_", -1, "_marker"); // gone with its last handle
	EXPECT_NE(again, nullptr);
	ReleaseMutex(again);
	CloseHandle(again);
	std::string huge(1100, 'p');
	EXPECT_EQ(processMutexCreate(huge.c_str(), -1, ""), nullptr);
}

// ---------------------------------------------------------------------------
// Thread-agnostic mutexes
// ---------------------------------------------------------------------------

namespace {

class ThreadAgnosticMutexTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		Earray_InitSystem();
		tmRegisterMainThread(); // the mutex thread is a managed thread
	}
};

// On a fresh thread (which owns nothing): WAIT_OBJECT_0 when the named mutex
// is free (taken and given back at once), WAIT_TIMEOUT while someone holds it.
struct Probe {
	const char *name;
	DWORD result;
};

DWORD WINAPI probeMutex(void *p)
{
	Probe *pr = (Probe *)p;
	HANDLE h = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, pr->name);
	pr->result = WAIT_FAILED;
	if (!h)
		return 0;
	pr->result = WaitForSingleObject(h, 0);
	if (pr->result == WAIT_OBJECT_0 || pr->result == WAIT_ABANDONED)
		ReleaseMutex(h);
	CloseHandle(h);
	return 0;
}

// Keeps the named mutex object alive (no ownership) while a test probes it.
struct KeepAlive {
	HANDLE h;
	explicit KeepAlive(const char *name) : h(CreateMutexA(NULL, FALSE, name)) {}
	~KeepAlive() { CloseHandle(h); }
};

DWORD probe(const char *name)
{
	Probe pr = {name, 0};
	HANDLE t = CreateThread(NULL, 0, probeMutex, &pr, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	return pr.result;
}

struct Taker {
	const char *name;
	ThreadAgnosticMutex *mutex;
	HANDLE done;
};

DWORD WINAPI takeMutex(void *p)
{
	Taker *tk = (Taker *)p;
	tk->mutex = threadAgnosticMutexCreate(tk->name);
	SetEvent(tk->done);
	return 0;
}

DWORD WINAPI destroyMutex(void *p)
{
	threadAgnosticMutexDestroy((ThreadAgnosticMutex *)p);
	return 0;
}

bool memlogHas(const char *text)
{
	for (int i = 0; i < MEMLOG_NUM_LINES; i++)
		if (strstr(memlog_default.entries[i].text, text))
			return true;
	return false;
}

} // namespace

TEST_F(ThreadAgnosticMutexTest, TakenOnOneThreadReleasedOnAnother)
{
	KeepAlive k1("HK_TAM_CROSS"), k2("HK_TAM_A"), k3("HK_TAM_B"), k4("HK_TAM_C");
	ThreadAgnosticMutex *m = threadAgnosticMutexCreate("hk_tam_cross");
	ASSERT_NE(m, nullptr);
	EXPECT_STREQ(m->name, "hk_tam_cross");
	EXPECT_EQ(probe("HK_TAM_CROSS"), (DWORD)WAIT_TIMEOUT); // held by the mutex thread
	HANDLE t = CreateThread(NULL, 0, destroyMutex, m, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(probe("HK_TAM_CROSS"), (DWORD)WAIT_OBJECT_0);

	// The static record and allocated ones, several held at once.
	ThreadAgnosticMutex *a = threadAgnosticMutexCreate("hk_tam_a");
	ThreadAgnosticMutex *b = threadAgnosticMutexCreate("hk_tam_b");
	ThreadAgnosticMutex *c = threadAgnosticMutexCreate("hk_tam_c");
	EXPECT_EQ(probe("HK_TAM_A"), (DWORD)WAIT_TIMEOUT);
	EXPECT_EQ(probe("HK_TAM_C"), (DWORD)WAIT_TIMEOUT);
	threadAgnosticMutexDestroy(b);
	EXPECT_EQ(probe("HK_TAM_B"), (DWORD)WAIT_OBJECT_0);
	EXPECT_EQ(probe("HK_TAM_A"), (DWORD)WAIT_TIMEOUT);
	threadAgnosticMutexDestroy(a);
	threadAgnosticMutexDestroy(c);
	EXPECT_EQ(probe("HK_TAM_A"), (DWORD)WAIT_OBJECT_0);
	EXPECT_EQ(probe("HK_TAM_C"), (DWORD)WAIT_OBJECT_0);
}

TEST_F(ThreadAgnosticMutexTest, NamesFoldFromTheFirstBackslashAndSameNamesExclude)
{
	ThreadAgnosticMutex *m = threadAgnosticMutexCreate("Global\\hk_Tam_Fold");
	EXPECT_STREQ(m->foldedName, "Global\\HK_TAM_FOLD"); // before the backslash the case stays
	threadAgnosticMutexDestroy(m);
	m = threadAgnosticMutexCreate("hk_tam_Plain");
	EXPECT_STREQ(m->foldedName, "HK_TAM_PLAIN");
	threadAgnosticMutexDestroy(m);

	// A second holder of the same name in this process waits for the first.
	KeepAlive keep("Global\\HK_TAM_SAME");
	ThreadAgnosticMutex *first = threadAgnosticMutexCreate("Global\\hk_tam_same");
	Taker tk = {"Global\\HK_tam_SAME", NULL, CreateEventA(NULL, TRUE, FALSE, NULL)};
	HANDLE t = CreateThread(NULL, 0, takeMutex, &tk, 0, NULL);
	EXPECT_EQ(WaitForSingleObject(tk.done, 300), (DWORD)WAIT_TIMEOUT);
	threadAgnosticMutexDestroy(first);
	EXPECT_EQ(WaitForSingleObject(tk.done, 30000), (DWORD)WAIT_OBJECT_0);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(probe("Global\\HK_TAM_SAME"), (DWORD)WAIT_TIMEOUT);
	threadAgnosticMutexDestroy(tk.mutex);
	EXPECT_EQ(probe("Global\\HK_TAM_SAME"), (DWORD)WAIT_OBJECT_0);
	CloseHandle(tk.done);

	HkAssertRecorder rec;
	EXPECT_EQ(threadAgnosticMutexCreate(NULL), nullptr);
	ASSERT_GE(rec.asserts(), 1);
	EXPECT_STREQ(rec.at(0).expr, "name");
}

TEST_F(ThreadAgnosticMutexTest, AMutexWhoseHolderDiedCountsAsAcquired)
{
	char name[64];
	if (hkInChild()) {
		// Takes the mutex and ends without giving it back.
		GetEnvironmentVariableA("HK_TAM_NAME", name, sizeof(name));
		threadAgnosticMutexCreate(name);
		ExitProcess(0);
	}
	quick_sprintf(name, sizeof(name), "hk_tam_abandoned_%u", (unsigned)GetCurrentProcessId());
	std::string upper(name);
	for (char &ch : upper)
		ch = (char)toupper((unsigned char)ch);
	KeepAlive keep(upper.c_str()); // the mutex outlives the child
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + "hk_tam_" + std::to_string(GetCurrentProcessId()) + "\\";
	CreateDirectoryA(dir.c_str(), NULL);
	logStartBackgroundWriter();
	logSetDir(dir.c_str());
	SetEnvironmentVariableA("HK_TAM_NAME", name);
	EXPECT_EQ(hkRunInChild("ThreadAgnosticMutexTest.AMutexWhoseHolderDiedCountsAsAcquired"), 0u);
	SetEnvironmentVariableA("HK_TAM_NAME", NULL);
	EXPECT_FALSE(memlogHas("threadAgnosticMutexThread():Mutex abandoned!"));
	ThreadAgnosticMutex *m = threadAgnosticMutexCreate(name);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(memlogHas("threadAgnosticMutexThread():Mutex abandoned!"));
	char path[260];
	logGetCurrentFileName("mutex.log", path, sizeof(path));
	std::string logged = hkReadWholeFile(path);
	EXPECT_NE(logged.find("Mutex abandoned, noticed by pid:" + std::to_string(GetCurrentProcessId())), std::string::npos)
		<< path << ": " << logged;
	EXPECT_EQ(probe(upper.c_str()), (DWORD)WAIT_TIMEOUT); // ours now
	threadAgnosticMutexDestroy(m);
	EXPECT_EQ(probe(upper.c_str()), (DWORD)WAIT_OBJECT_0);
}

TEST(NamedMutex, MarkedProcessesAreCountedAcrossProcesses)
{
	char prefix[64], ready[64], go[64];
	if (hkInChild()) {
		// Marks itself, says so, and lives until told to end.
		GetEnvironmentVariableA("HK_MARK_PREFIX", prefix, sizeof(prefix));
		quick_sprintf(ready, sizeof(ready), "%sready", prefix);
		quick_sprintf(go, sizeof(go), "%sgo", prefix);
		HANDLE mark = processMutexCreate(prefix, -1, "_mark");
		EXPECT_NE(mark, nullptr);
		HANDLE r = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
		HANDLE g = OpenEventA(SYNCHRONIZE, FALSE, go);
		SetEvent(r);
		WaitForSingleObject(g, 60000);
		return;
	}
	quick_sprintf(prefix, sizeof(prefix), "hkMark%u_", (unsigned)GetCurrentProcessId());
	quick_sprintf(ready, sizeof(ready), "%sready", prefix);
	quick_sprintf(go, sizeof(go), "%sgo", prefix);
	EXPECT_EQ(processMutexCountHolders(prefix, "_mark"), 0);
	HANDLE mine = processMutexCreate(prefix, -1, "_mark");
	ASSERT_NE(mine, nullptr);
	EXPECT_EQ(processMutexCountHolders(prefix, "_mark"), 1);
	EXPECT_EQ(processMutexCountHolders(prefix, "_other"), 0);

	HANDLE r = CreateEventA(NULL, TRUE, FALSE, ready);
	HANDLE g = CreateEventA(NULL, TRUE, FALSE, go);
	wchar_t exe[MAX_PATH];
	GetModuleFileNameW(nullptr, exe, MAX_PATH);
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=NamedMutex.MarkedProcessesAreCountedAcrossProcesses";
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	SetEnvironmentVariableA("HK_TEST_CHILD", "1");
	SetEnvironmentVariableA("HK_MARK_PREFIX", prefix);
	BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
	SetEnvironmentVariableA("HK_TEST_CHILD", nullptr);
	SetEnvironmentVariableA("HK_MARK_PREFIX", nullptr);
	ASSERT_TRUE(started);
	EXPECT_EQ(WaitForSingleObject(r, 60000), (DWORD)WAIT_OBJECT_0);
	EXPECT_EQ(processMutexCountHolders(prefix, "_mark"), 2); // the child and us
	SetEvent(g);
	WaitForSingleObject(pi.hProcess, 60000);
	DWORD code = 1;
	GetExitCodeProcess(pi.hProcess, &code);
	EXPECT_EQ(code, 0u);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	EXPECT_EQ(processMutexCountHolders(prefix, "_mark"), 1); // its mark went with it
	ReleaseMutex(mine);
	CloseHandle(mine);
	EXPECT_EQ(processMutexCountHolders(prefix, "_mark"), 0);
	CloseHandle(r);
	CloseHandle(g);
}

namespace {

struct ManyWaiters {
	char names[70][32];
	ThreadAgnosticMutex *got[70];
	HANDLE plain[70];
	HANDLE release;
	HANDLE done;
};
ManyWaiters *g_many;

// Holds every name with a plain owned mutex until told to let go.
DWORD WINAPI holdPlain(void *p)
{
	ManyWaiters *m = (ManyWaiters *)p;
	for (int i = 0; i < 70; i++)
		m->plain[i] = CreateMutexA(NULL, TRUE, m->names[i]);
	SetEvent(m->done);
	WaitForSingleObject(m->release, INFINITE);
	for (int i = 0; i < 70; i++) {
		ReleaseMutex(m->plain[i]);
		CloseHandle(m->plain[i]);
	}
	return 0;
}

DWORD WINAPI takeOne(void *p)
{
	int i = (int)(intptr_t)p;
	g_many->got[i] = threadAgnosticMutexCreate(g_many->names[i]);
	return 0;
}

} // namespace

TEST_F(ThreadAgnosticMutexTest, MoreWaitersThanOneWaitTakesAreAllServed)
{
	static ManyWaiters m;
	g_many = &m;
	for (int i = 0; i < 70; i++)
		quick_sprintf(m.names[i], sizeof(m.names[i]), "HK_TAM_MANY_%u_%d", (unsigned)GetCurrentProcessId(), i);
	m.release = CreateEventA(NULL, TRUE, FALSE, NULL);
	m.done = CreateEventA(NULL, TRUE, FALSE, NULL);
	HANDLE holder = CreateThread(NULL, 0, holdPlain, &m, 0, NULL);
	WaitForSingleObject(m.done, INFINITE);
	HANDLE takers[70];
	for (int i = 0; i < 70; i++)
		takers[i] = CreateThread(NULL, 0, takeOne, (void *)(intptr_t)i, 0, NULL);
	Sleep(200); // all 70 wait on the mutex thread
	SetEvent(m.release);
	for (int i = 0; i < 70; i++) {
		EXPECT_EQ(WaitForSingleObject(takers[i], 60000), (DWORD)WAIT_OBJECT_0) << i;
		CloseHandle(takers[i]);
	}
	WaitForSingleObject(holder, INFINITE);
	CloseHandle(holder);
	for (int i = 0; i < 70; i++) {
		ASSERT_NE(m.got[i], nullptr);
		threadAgnosticMutexDestroy(m.got[i]);
	}
	CloseHandle(m.release);
	CloseHandle(m.done);
}
