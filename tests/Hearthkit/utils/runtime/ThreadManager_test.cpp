// Thread manager: named creation through one call, lookups, destroy, and
// the settings a created thread starts with.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "AtExit.h"
#include "ResourceInfo.h"
#include "ThreadManager.h"
#include "ThreadManager_h_ast.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "mathutil.h"
#include "memtrack.h"
#include "processors.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "superassert.h"
#include "estring.h"
#include "textparserwrite.h"

namespace {

// Creates, finds, measures and destroys real Windows threads through the thread manager, and
// checks the record kept for each. Thread bodies report back through a struct, an event or a
// global counter, so a test waits for the thread or polls before it reads the result. The
// registry, the global priority and the test overrides are shared by the whole process; tests
// therefore destroy their threads and undo their settings. Cases that need an unregistered main
// thread, or that crash, run in a child process.
struct Started {
	void *arg;
	DWORD id;
	uint32_t fpWord;
	HANDLE done;
};

// Notes what the new thread sees and returns 7, a value that the tests look for as exit code. The
// Started object lives on the creator's stack, so the thread must have ended before that goes out
// of scope.
DWORD WINAPI recordAndReturn(void *p)
{
	Started *s = (Started *)p;
	s->arg = p;
	s->id = GetCurrentThreadId();
	s->fpWord = fpuControlGet();
	return 7;
}

// SleepEx returns after each APC it has run, hence the loop. The alertable sleep is also the point
// where tmDestroyThread can end the thread.
DWORD WINAPI waitAlertably(void *p)
{
	for (;;)
		SleepEx(INFINITE, TRUE);
	return 0;
}

// Registers the main thread once for the suite, on the thread that runs the tests. The lookups and
// the main thread tests below depend on it.
class ThreadManagerTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		Earray_InitSystem(); // start-up's earliest step, before the registry's first push
		tmRegisterMainThread();
	}
};

} // namespace

// Runs in a child, where the suite below has not registered the main thread.
TEST(ThreadManagerBeforeStartup, RegistrationWithoutTheStartupStepAssertsAndStillWorks)
{
	// The parent runs this same test in a child and expects exit code 0; the child skips this
	// branch and does the work below.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("ThreadManagerBeforeStartup.RegistrationWithoutTheStartupStepAssertsAndStillWorks"), 0u);
		return;
	}
	Earray_InitSystem();
	HkAssertRecorder rec;
	HANDLE dup = NULL;
	// GetCurrentThread gives a pseudo handle that means whichever thread uses it. The duplicate is
	// a real handle that can be kept in a record.
	DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &dup, 0, FALSE,
		DUPLICATE_SAME_ACCESS);
	ManagedThread *t = tmRegisterThread(dup, GetCurrentThreadId(), "Early", 0, __FILE__, __LINE__);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Auto-runs appear to not be working!");
	EXPECT_EQ(tmGetThreadFromId(GetCurrentThreadId()), nullptr); // lookups wait for start-up
	tmDestroyThread(t, 0);
	// Destroying before the start-up step raises the same kind of assert again, so the total
	// becomes 2.
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
}

TEST_F(ThreadManagerTest, MainThreadIsRegisteredFirst)
{
	ManagedThread *m = tmGetMainThread();
	ASSERT_NE(m, nullptr);
	EXPECT_STREQ(tmGetThreadName(m), "Main Thread");
	EXPECT_EQ(tmGetThreadId(m), GetCurrentThreadId());
	EXPECT_EQ(m->stack_size, 0u);
	EXPECT_TRUE(tmIsMainThread());
	// The lookup by id returns the very record that tmGetMainThread gives, not a second one.
	EXPECT_EQ(tmGetThreadFromId(GetCurrentThreadId()), m);
}

TEST_F(ThreadManagerTest, CreatedThreadRunsWithArgumentAndIsFoundByIdAndHandle)
{
	Started s = {};
	ManagedThread *t = tmCreateThread(recordAndReturn, &s, 0, -1, "Worker");
	ASSERT_NE(t, nullptr);
	// The record's first word is the handle, the second the id.
	EXPECT_EQ(((HANDLE *)t)[0], tmGetThreadHandle(t));
	EXPECT_EQ(((DWORD *)t)[1], tmGetThreadId(t));
	EXPECT_STREQ(tmGetThreadName(t), "Worker");
	EXPECT_EQ(tmGetThreadFromId(tmGetThreadId(t)), t);
	// The fields of s and the exit code are final once the handle is signalled, so the wait has to
	// come before the checks.
	EXPECT_EQ(WaitForSingleObject(tmGetThreadHandle(t), INFINITE), WAIT_OBJECT_0);
	DWORD code = 0;
	GetExitCodeThread(tmGetThreadHandle(t), &code);
	EXPECT_EQ(code, 7u);
	EXPECT_EQ(s.arg, &s);
	EXPECT_EQ(s.id, tmGetThreadId(t));
	EXPECT_FALSE(tmIsThreadRunning(t));
	EXPECT_STREQ(t->filename_creator, __FILE__);
	EXPECT_EQ(t->External, 1);
	// Copied first, because the record must not be read after tmDestroyThread.
	DWORD id = tmGetThreadId(t);
	tmDestroyThread(t, 1);
	EXPECT_EQ(tmGetThreadFromId(id), nullptr);
}

TEST_F(ThreadManagerTest, StackSizesRoundUpToWholeUnits)
{
	// Sizes are stored in whole units of 65536 bytes: 100000 needs two and becomes 131072, an
	// exact multiple stays as it is, and 0 still gets one unit.
	struct Case {
		uint32_t asked, stored;
	} cases[] = {{0, 65536}, {1, 65536}, {65536, 65536}, {100000, 131072}, {262144, 262144}};
	for (const Case &c : cases) {
		Started s = {};
		ManagedThread *t = tmCreateThread(recordAndReturn, &s, c.asked, -1, "Sized");
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->stack_size, c.stored) << c.asked;
		// Passing 1 waits for the thread to end, which matters because it writes to s, a local of
		// this loop.
		tmDestroyThread(t, 1);
	}
}

TEST_F(ThreadManagerTest, NullNameGivesCreatorFileAndLine)
{
	Started s = {};
	int line = __LINE__ + 1;
	// Without a name, the file and line given here make up the name, in the form file(line).
	ManagedThread *t = tmCreateThreadDebug(recordAndReturn, &s, 0, -1, NULL, "c:/src/thing.c", line);
	ASSERT_NE(t, nullptr);
	std::string expected = "c:/src/thing.c(" + std::to_string(line) + ")";
	EXPECT_EQ(std::string(tmGetThreadName(t)), expected);
	tmDestroyThread(t, 1);
}

TEST_F(ThreadManagerTest, TooLongNameLeavesTheNameEmpty)
{
	char name[200];
	// 199 characters and a terminator. A name over the limit is not cut short: it is reported once
	// and left empty, and the thread is created all the same.
	memset(name, 'x', sizeof(name) - 1);
	name[sizeof(name) - 1] = 0;
	Started s = {};
	HkAssertRecorder rec;
	ManagedThread *t = tmCreateThread(recordAndReturn, &s, 0, -1, name);
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(tmGetThreadName(t), "");
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1); // the bounded copy's report
	tmDestroyThread(t, 1);
}

// Gives a thread made directly with CreateThread the same start conditions as a managed one, and
// passes on the body's result.
DWORD WINAPI plainThreadMain(void *p)
{
	return tmRunThreadBody(recordAndReturn, p);
}

TEST_F(ThreadManagerTest, ThreadStartsWithTheLibraryControlWord)
{
	Started s = {};
	ManagedThread *t = tmCreateThread(recordAndReturn, &s, 0, -1, "FP");
	ASSERT_NE(t, nullptr);
	WaitForSingleObject(tmGetThreadHandle(t), INFINITE);
	// Both sides are masked, so just the control bits covered by the mask are compared.
	EXPECT_EQ(s.fpWord & FPU_CONTROL_MASK_ALL, gDefaultFPControlWord & FPU_CONTROL_MASK_ALL);
	tmDestroyThread(t, 1);

	// A plain thread under the same convention, with the body's result.
	Started p = {};
	HANDLE h = CreateThread(NULL, 0, plainThreadMain, &p, 0, NULL);
	ASSERT_NE(h, nullptr);
	WaitForSingleObject(h, INFINITE);
	DWORD code = 0;
	GetExitCodeThread(h, &code);
	CloseHandle(h);
	EXPECT_EQ(code, 7u);
	EXPECT_EQ(p.arg, &p);
	EXPECT_EQ(p.fpWord & FPU_CONTROL_MASK_ALL, gDefaultFPControlWord & FPU_CONTROL_MASK_ALL);
}

TEST_F(ThreadManagerTest, DestroyEndsARunningThreadAtItsAlertableWait)
{
	ManagedThread *t = tmCreateThread(waitAlertably, NULL, 0, -1, "Sleeper");
	ASSERT_NE(t, nullptr);
	HANDLE dup = NULL;
	// The duplicate keeps the thread object open, so its state and exit code can still be read
	// once the record is gone.
	DuplicateHandle(GetCurrentProcess(), tmGetThreadHandle(t), GetCurrentProcess(), &dup, 0, FALSE,
		DUPLICATE_SAME_ACCESS);
	EXPECT_TRUE(tmIsThreadRunning(t));
	tmDestroyThread(t, 1);
	// A timeout of 0 means that the thread has to be finished already when tmDestroyThread
	// returns.
	EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);
	// Starts at 1, so the 0 checked below must come from GetExitCodeThread.
	DWORD code = 1;
	GetExitCodeThread(dup, &code);
	EXPECT_EQ(code, 0u);
	CloseHandle(dup);
}

TEST_F(ThreadManagerTest, PrioritiesAreGlobalPlusRelative)
{
	ManagedThread *t = tmCreateThread(waitAlertably, NULL, 0, -1, "Prio");
	ASSERT_NE(t, nullptr);
	// The priority set on the thread is the sum of both values: 0 + 1 is above normal, and with
	// the global value at -1 the sum is 0, which is normal.
	tmSetThreadRelativePriority(t, 1);
	EXPECT_EQ(t->relative_priority, 1);
	EXPECT_EQ(GetThreadPriority(tmGetThreadHandle(t)), THREAD_PRIORITY_ABOVE_NORMAL);
	tmSetGlobalThreadPriority(-1);
	EXPECT_EQ(GetThreadPriority(tmGetThreadHandle(t)), THREAD_PRIORITY_NORMAL);
	// The global value applies to other managed threads too, so it goes back to 0 before the test
	// ends.
	tmSetGlobalThreadPriority(0);
	tmSetThreadProcessorIdx(t, 0); // accepted
	tmDestroyThread(t, 1);
}

namespace {
// Incremented on the exiting threads, hence the interlocked add.
volatile LONG g_exitHookCalls;
void countExit(void *user, uint32_t tid, void *) { InterlockedIncrement(&g_exitHookCalls); }
DWORD WINAPI justReturn(void *) { return 0; }
} // namespace

TEST_F(ThreadManagerTest, CreatedThreadRunsTheExitCallbacks)
{
	atExitRegisterSimple(countExit, NULL);
	// The counter is not reset, so the test compares with its value just before the thread is
	// created.
	LONG before = g_exitHookCalls;
	ManagedThread *t = tmCreateThread(justReturn, NULL, 0, -1, "Exits");
	ASSERT_NE(t, nullptr);
	// The callbacks run on the thread itself, so they are done when its handle is signalled.
	WaitForSingleObject(tmGetThreadHandle(t), INFINITE);
	EXPECT_EQ(g_exitHookCalls, before + 1);
	tmDestroyThread(t, 1);
}

namespace {

// Appends each name and a semicolon, so that one string shows which records were visited and in
// what order.
void collectName(ManagedThread *thread, void *user)
{
	((std::string *)user)->append(tmGetThreadName(thread)).append(";");
}

volatile LONG g_apcRuns;
// Adds its parameter instead of 1, so a total of 5 shows both that the call ran once and that it
// got its argument.
void CALLBACK countApc(ULONG_PTR param)
{
	InterlockedExchangeAdd(&g_apcRuns, (LONG)param);
}

// Uses up CPU time, signals the event passed in, then sleeps. After the event the thread's times
// hardly grow, and the alertable sleep lets tmDestroyThread end it.
DWORD WINAPI burnThenWait(void *p)
{
	// Burn until the system has counted some CPU time for this thread (its
	// clock has a coarse step and the machine may be busy), at most 10 s.
	DWORD start = GetTickCount();
	volatile uint32_t x = 1;
	FILETIME c, e, k, u;
	// Ends as soon as the user or kernel time is not zero. The unsigned tick difference stays
	// right even when GetTickCount wraps.
	do {
		for (int i = 0; i < 100000; i++)
			x = x * 1664525u + 1013904223u;
		GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
	} while (!(u.dwLowDateTime | u.dwHighDateTime | k.dwLowDateTime | k.dwHighDateTime) && GetTickCount() - start < 10000);
	SetEvent((HANDLE)p);
	for (;;)
		SleepEx(INFINITE, TRUE);
	return 0;
}

// Waits without being alertable and ends when the event is set, so its test decides when it
// finishes.
DWORD WINAPI plainWaiter(void *p)
{
	WaitForSingleObject((HANDLE)p, INFINITE);
	return 0;
}

} // namespace

TEST_F(ThreadManagerTest, ForEachLookupsApcsAndFlags)
{
	ManagedThread *a = tmCreateThread(waitAlertably, NULL, 0, -1, "ForEachA");
	ManagedThread *b = tmCreateThread(waitAlertably, NULL, 0, -1, "ForEachB");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	std::string names;
	tmForEachThread(collectName, &names);
	// Last registered first; the main thread last.
	EXPECT_EQ(names.rfind("ForEachB;ForEachA;", 0), 0u) << names;
	// "Main Thread;" is 12 characters long, so this compares the end of the string.
	EXPECT_EQ(names.substr(names.size() - 12), "Main Thread;");
	EXPECT_STREQ(tmGetThreadNameFromId(tmGetThreadId(b)), "ForEachB");
	EXPECT_EQ(tmGetThreadNameFromId(0xFFFFFFF0u), nullptr);
	EXPECT_EQ(tmGetThreadPerformance(a), &a->perf);
	EXPECT_EQ(tmGetThreadPerformance(NULL), nullptr);

	// Set to 0 before queuing, since the APC may run at once. The loop then gives it 2000 short
	// sleeps to arrive.
	g_apcRuns = 0;
	EXPECT_NE(tmQueueUserAPC(countApc, a, 5), 0u);
	for (int i = 0; i < 2000 && g_apcRuns != 5; i++)
		Sleep(1);
	EXPECT_EQ(g_apcRuns, 5); // ran on the thread's alertable wait

	tmSetAllowDisableAsync(a, 0);
	EXPECT_EQ(a->DisallowDisableAsync, 1);
	tmSetAllowDisableAsync(a, 1);
	EXPECT_EQ(a->DisallowDisableAsync, 0);

	// Restricting a thread to one core is reported; an unknown id does nothing.
	{
		HkAssertRecorder rec;
		SetCoresForThread((int)tmGetThreadId(a), 0);
		ASSERT_EQ(rec.errors(), 1);
		EXPECT_EQ(std::string(rec.last().msg), "WARNING: Setting thread affinity for thread " + std::to_string(tmGetThreadId(a)) + " to only core 0\n");
		SetCoresForThread(-5, 0);
		UpdatePerformanceCmd(-5);
		// Still 1: neither call with the unknown id -5 added a report.
		EXPECT_EQ(rec.count(), 1);
	}
	tmDestroyThread(a, 1);
	tmDestroyThread(b, 1);
}

namespace {

// Bytes and live count booked to a site over every thread slot.
void siteTotals(const char *name, int line, int64_t *bytes, int *count)
{
	int site = memTrackGetSiteIndex(name, line);
	*bytes = 0;
	*count = 0;
	// Slots without a record are null and are skipped. Because all slots are summed, the result
	// does not depend on which thread made or undid a booking.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s]) {
			*bytes += memtrack_thread_records[s]->sites[site].bytes;
			*count += memtrack_thread_records[s]->sites[site].count;
		}
}

// Clears the four 32-bit registers, 16 bytes, and returns 0 to say that CPUID is not available.
int noCpuid(uint32_t, uint32_t, uint32_t regs[4])
{
	memset(regs, 0, 16);
	return 0;
}

// Eight set bits in each mask stand for eight logical processors.
int eightCpus(uint32_t *processMask, uint32_t *systemMask)
{
	*processMask = *systemMask = 0xFF;
	return 1;
}

// Collects the requested processors in place of the system call, so the result does not depend on
// the machine the test runs on.
std::vector<DWORD> g_ideal;
DWORD WINAPI recordIdeal(HANDLE, DWORD processor)
{
	g_ideal.push_back(processor);
	return 0;
}

} // namespace

TEST_F(ThreadManagerTest, StacksAreBookedToTheirThreadStackSite)
{
	struct Case {
		uint32_t asked;
		int64_t booked;
	} cases[] = {{0, 65536}, {100000, 131072}, {262144, 262144}};
	for (const Case &c : cases) {
		// Each case has its own thread name and so its own site, which starts with nothing booked.
		std::string name = "Booked" + std::to_string(c.asked);
		ManagedThread *t = tmCreateThread(waitAlertably, NULL, c.asked, -1, name.c_str());
		ASSERT_NE(t, nullptr);
		// Looks the string up without adding it, so a non-null result shows that creating the
		// thread pooled the name. The record's site is then compared by address.
		const char *site = allocFindString(("ThreadStack:" + name).c_str());
		ASSERT_NE(site, nullptr);
		EXPECT_EQ(t->stack_site, site);
		int64_t bytes;
		int count;
		siteTotals(site, 0, &bytes, &count);
		EXPECT_EQ(bytes, c.booked);
		EXPECT_EQ(count, 1);
		// Renaming keeps the booking where it was made.
		tmSetThreadName(t, "Renamed");
		tmDestroyThread(t, 1);
		siteTotals(site, 0, &bytes, &count);
		EXPECT_EQ(bytes, 0);
		EXPECT_EQ(count, 0);
	}
	// A registered thread (stack size 0) books nothing.
	HANDLE h = CreateThread(NULL, 0, waitAlertably, NULL, 0, NULL);
	ManagedThread *r = tmRegisterThread(h, GetThreadId(h), "RegisteredOnly", 0, __FILE__, __LINE__);
	EXPECT_EQ(r->stack_site, nullptr);
	// The site name was not even pooled, as there was no stack to book.
	EXPECT_EQ(allocFindString("ThreadStack:RegisteredOnly"), nullptr);
	tmDestroyThread(r, 1);
}

TEST_F(ThreadManagerTest, IdealProcessorIsHalvedWithoutHyperThreadingAndWraps)
{
	ProcessorOps ops = {};
	ops.cpuid = noCpuid; // no CPUID: no hyper-threading
	ops.getProcessAffinityMask = eightCpus;
	processorsSetOpsForTest(&ops);
	ManagedThread *t = tmCreateThread(waitAlertably, NULL, 0, -1, "Ideal");
	ASSERT_NE(t, nullptr);
	// Installed after the thread exists, so the calls it records come from the assignments below.
	tmSetIdealProcessorFuncForTest(recordIdeal);
	struct Case {
		int index;
		DWORD ideal;
	} cases[] = {{0, 0}, {5, 2}, {7, 3}, {19, 1}};
	// Without hyper-threading the index is halved and rounded down: 5 gives 2 and 7 gives 3. Index
	// 19 lies beyond the eight processors and wraps round to 1.
	for (const Case &c : cases) {
		g_ideal.clear();
		tmSetThreadProcessorIdx(t, c.index);
		ASSERT_EQ(g_ideal.size(), 1u) << c.index;
		EXPECT_EQ(g_ideal[0], c.ideal) << c.index;
	}
	// Negative indexes and disabled assignment set nothing.
	g_ideal.clear();
	tmSetThreadProcessorIdx(t, -1);
	// Returns the earlier setting, which is put back two lines below.
	int prev = tmSetProcessorAssignmentDisabled(1);
	tmSetThreadProcessorIdx(t, 1);
	tmSetProcessorAssignmentDisabled(prev);
	EXPECT_TRUE(g_ideal.empty());
	// Both overrides are global, so they are removed before the thread is destroyed and other
	// tests run.
	tmSetIdealProcessorFuncForTest(NULL);
	processorsSetOpsForTest(NULL);
	tmDestroyThread(t, 1);
}

TEST_F(ThreadManagerTest, ThreadsDictionaryNamesAndFindsEveryRecord)
{
	// Registering the name twice is a fatal assert, and another test may have registered it
	// already, depending on which tests run and in what order.
	if (!resGetDictionary("Threads"))
		tmRegisterThreadDictionary(); // start-up step 5
	ManagedThread *w = tmCreateThread(waitAlertably, NULL, 0, -1, "Worker");
	ASSERT_NE(w, nullptr);
	std::string wName = std::to_string(tmGetThreadId(w)) + " - Worker";

	ResourceIterator it = {};
	ASSERT_TRUE(resInitIterator("Threads", &it));
	int n = 0;
	bool sawMain = false, sawWorker = false;
	const char *name;
	void *obj;
	while (resIteratorGetNext(&it, &name, &obj)) {
		ManagedThread *t = (ManagedThread *)obj;
		// A record's dictionary name is its id, a separator and its thread name, which tells apart
		// threads that share a name.
		EXPECT_EQ(std::string(name), std::to_string(t->thread_id) + " - " + t->thread_name);
		EXPECT_EQ(allocFindString(name), name); // a pooled name
		// Collected over the whole loop, so the test does not depend on the order of the records.
		sawMain |= t == tmGetMainThread();
		sawWorker |= t == w && std::string(name) == wName;
		n++;
	}
	EXPECT_TRUE(sawMain);
	EXPECT_TRUE(sawWorker);
	EXPECT_EQ(n, resGetNumObjects("Threads"));
	EXPECT_FALSE(resIteratorGetNext(&it, &name, &obj)); // stays at the end

	// Found from its dictionary name and from the bare id.
	EXPECT_EQ(resGetObject("Threads", wName.c_str()), w);
	EXPECT_EQ(resGetObject("Threads", std::to_string(tmGetThreadId(w)).c_str()), w);
	// The thread name alone finds nothing; a lookup needs the id, either bare or at the front of
	// the full name.
	EXPECT_EQ(resGetObject("Threads", "Worker"), nullptr);
	EXPECT_EQ(resGetObject("Threads", ""), nullptr);
	// Dictionary names are found regardless of case, and the registered spelling comes back.
	EXPECT_STREQ(resDictGetName("threads"), "Threads");
	tmDestroyThread(w, 1);
	EXPECT_EQ(resGetObject("Threads", wName.c_str()), nullptr);

	// Names are unique.
	HkAssertRecorder rec;
	// The recorder catches the fatal assert, so the test goes on and can check its text.
	tmRegisterThreadDictionary();
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().text, "Can't register two Resource Dictionaries with same name Threads");
}

TEST_F(ThreadManagerTest, CpuTimesReportTheWholeTimeFirstThenDeltas)
{
	HANDLE burned = CreateEventA(NULL, TRUE, FALSE, NULL);
	ManagedThread *t = tmCreateThread(burnThenWait, burned, 0, -1, "Burner");
	ASSERT_NE(t, nullptr);
	// Until the event is set the thread may have no counted time, and the check for a total above
	// 0 could fail.
	WaitForSingleObject(burned, INFINITE);
	tmUpdateThreadPerformance(t);
	// Copied by value, because the next update overwrites the record's figures.
	ManagedThreadPerformance first = t->perf;
	EXPECT_GT(first.userTime + first.kernelTime, 0.0);
	// No earlier measurement exists, so the first delta equals the whole time.
	EXPECT_EQ(first.userTimeDelta, first.userTime);
	EXPECT_EQ(first.kernelTimeDelta, first.kernelTime);
	EXPECT_EQ(first.userTime32, (float)first.userTime);
	UpdatePerformanceCmd((int)tmGetThreadId(t)); // the thread is idle now
	EXPECT_GE(t->perf.userTime, first.userTime);
	EXPECT_EQ(t->perf.userTimeDelta, t->perf.userTime - first.userTime);
	// Holds because the thread sleeps after its event: the second interval adds less than the
	// whole burn did.
	EXPECT_LT(t->perf.userTimeDelta + t->perf.kernelTimeDelta, first.userTime + first.kernelTime);
	tmDestroyThread(t, 1);
	CloseHandle(burned);
}

TEST_F(ThreadManagerTest, TheScanRegistersUnknownThreadsOnce)
{
	HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
	DWORD id = 0;
	// Created behind the manager's back, so no record exists until the scan below finds the
	// thread.
	HANDLE plain = CreateThread(NULL, 0, plainWaiter, release, 0, &id);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(tmGetThreadFromId(id), nullptr);
	tmUpdateAllThreadPerformance(1);
	ManagedThread *found = tmGetThreadFromId(id);
	ASSERT_NE(found, nullptr);
	EXPECT_STREQ(tmGetThreadName(found), "Unknown Thread");
	EXPECT_EQ(found->stack_size, 0u);
	EXPECT_TRUE(found->External);
	// A second scan adds no second record.
	std::string before;
	// The name lists before and after the second scan must match exactly; a duplicate record would
	// add another entry.
	tmForEachThread(collectName, &before);
	tmRegisterUnknownThreads();
	std::string after;
	tmForEachThread(collectName, &after);
	EXPECT_EQ(after, before);
	SetEvent(release);
	WaitForSingleObject(plain, INFINITE);
	CloseHandle(plain);
	// The thread has already ended, so 0 is passed and nothing is waited for.
	tmDestroyThread(found, 0);
	EXPECT_EQ(tmGetThreadFromId(id), nullptr);
	CloseHandle(release);
}

namespace {

// Recursion that the compiler cannot turn into a loop (endless on purpose).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int __attribute__((noinline)) overflowStack(volatile char *prev)
{
	// Each call uses more than 4096 bytes of stack. Reading pad after the inner call returns keeps
	// the frame alive, so the calls cannot share one.
	volatile char pad[4096];
	pad[0] = prev ? prev[0] + 1 : 1;
	return overflowStack(pad) + pad[100];
}
#pragma GCC diagnostic pop

DWORD WINAPI overflowBody(void *p)
{
	return (DWORD)overflowStack(NULL);
}

DWORD WINAPI faultBody(void *p)
{
	*(volatile int *)p = 1; // p is null: an access violation
	return 0;
}

// Formats into a small local buffer and writes straight to the output handle, so the text reaches
// the parent without waiting in a stream buffer when the process ends.
int crashChildHook(const SuperassertTestReport *report, void *user)
{
	char line[64];
	int n = quick_sprintf(line, sizeof(line), "crash hook: exception %x\n", (unsigned)report->exceptionCode);
	DWORD written;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
	return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

TEST_F(ThreadManagerTest, AStackOverflowIsParkedWithTheThreeGlobals)
{
	// Cleared so that the loop below reacts to this overflow and not to an earlier one.
	tmStackOverflowExceptionPointers = NULL;
	ManagedThread *t = tmCreateThread(overflowBody, NULL, 65536, -1, "Overflow");
	ASSERT_NE(t, nullptr);
	// Polls because the overflowing thread stays parked: its handle is not signalled, so waiting
	// on it would not return.
	for (int i = 0; i < 10000 && !tmStackOverflowExceptionPointers; i++)
		Sleep(1);
	ASSERT_NE(tmStackOverflowExceptionPointers, nullptr);
	EXPECT_EQ(tmStackOverflowExceptionPointers->ExceptionRecord->ExceptionCode, (DWORD)EXCEPTION_STACK_OVERFLOW);
	EXPECT_NE(tmStackOverflowTeb, nullptr);
	EXPECT_NE(tmStackOverflowFramePointer, nullptr);
	EXPECT_TRUE(tmIsThreadRunning(t)); // parked, not ended
	// A parked thread does not end by itself. It is terminated and waited for first, and
	// tmDestroyThread then just has to remove the record.
	TerminateThread(tmGetThreadHandle(t), 3);
	WaitForSingleObject(tmGetThreadHandle(t), INFINITE);
	tmDestroyThread(t, 0);
}

DWORD WINAPI plainFaultMain(void *p)
{
	return tmRunThreadBody(faultBody, p);
}

// Managed threads and plain ones under the thread body convention alike.
TEST_F(ThreadManagerTest, AnAccessViolationInAManagedThreadReachesTheCrashHook)
{
	char kind[16];
	// The variable is set for the child alone. In the parent the call returns 0 and the test goes
	// on to the loop that starts the children.
	if (GetEnvironmentVariableA("HK_TM_CRASH_CHILD", kind, sizeof(kind))) {
		// The child: the fault goes to the crash handler, then the process ends with 1.
		superassertSetTestHook(crashChildHook, NULL, NULL);
		if (strcmp(kind, "plain") == 0) {
			HANDLE h = CreateThread(NULL, 0, plainFaultMain, NULL, 0, NULL);
			WaitForSingleObject(h, 10000);
		} else {
			ManagedThread *t = tmCreateThread(faultBody, NULL, 0, -1, "Faulting");
			WaitForSingleObject(tmGetThreadHandle(t), 10000);
		}
		// Reached when the wait returns or times out, which means the fault did not end the
		// process.
		FAIL() << "the process should have ended";
	}
	// The crash ends the process, so each kind of thread needs a child of its own. The exit code
	// and the hook's line, with the access violation code c0000005, are both checked.
	for (const char *k : {"managed", "plain"}) {
		HkChildOutput c = hkRunChildCapturing("ThreadManagerTest.AnAccessViolationInAManagedThreadReachesTheCrashHook",
		                                      "HK_TM_CRASH_CHILD", k, nullptr, 30000);
		ASSERT_TRUE(c.started) << k;
		EXPECT_EQ(c.code, 1u) << k << c.out;
		EXPECT_NE(c.out.find("crash hook: exception c0000005"), std::string::npos) << k << c.out;
	}
}

// The records' field tables: the columns a monitoring page shows (the 32-bit
// CPU times, never the handle, the doubles or the booking site) and the two
// per-row commands; the "Threads" dictionary lists through ManagedThread's.
TEST_F(ThreadManagerTest, RecordsWriteThroughTheirFieldTables)
{
	ManagedThread *m = tmGetMainThread();
	// 1.5 and 0.25 have exact binary forms, so their text is predictable.
	m->perf.kernelTime32 = 1.5f;
	m->perf.userTimeDelta32 = 0.25f;
	m->linenumber_creator = 42;
	char *text = nullptr;
	ParserWriteText(&text, parse_ManagedThread, m, WRITETEXTFLAG_NOVALIDITYCHECK, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	// The text is copied into s first, because this frees it.
	estrDestroy(&text);
	for (const char *want : {"\tthread_id ", "\tthread_name \"Main Thread\"\r\n", "\tlinenumber_creator 42\r\n",
			 "\tExternal 1\r\n", "\tperf\r\n\t{\r\n\t\tkernelTime32 1.5", "\t\tuserTimeDelta32 0.25\r\n\t}\r\n"})
		EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
	// The blank after kernelTime matters: without it the search would also match kernelTime32,
	// which has to be there.
	for (const char *never : {"thread_handle", "stack_site", "kernelTime ", "Update Performance"})
		EXPECT_EQ(s.find(never), std::string::npos) << never << "\n" << s;

	int cmdRows = 0;
	// The table ends at a row without a name. The command rows are looked up here because they
	// must not show up in the written text.
	for (ParseTable *row = parse_ManagedThread; row->name; row++) {
		if (!strcmp(row->name, "Update Performance")) {
			EXPECT_STREQ((const char *)row->param, "UpdatePerformanceCmd $FIELD(thread_id) $NORETURN $NOCONFIRM");
			cmdRows++;
		} else if (!strcmp(row->name, "Restrict Core")) {
			EXPECT_STREQ((const char *)row->param,
				"SetCoresForThread $FIELD(thread_id) $INT(What core num should this thread run on?)");
			cmdRows++;
		}
	}
	EXPECT_EQ(cmdRows, 2);
	if (!resGetDictionary("Threads"))
		tmRegisterThreadDictionary();
	EXPECT_EQ(resDictGetParseTable("Threads"), parse_ManagedThread);
	// The main thread's record outlives this test, so the made-up times are cleared again.
	m->perf.kernelTime32 = m->perf.userTimeDelta32 = 0;
}
