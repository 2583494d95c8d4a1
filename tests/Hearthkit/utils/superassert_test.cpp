/*
 * Raises asserts, devasserts, errors and crashes on purpose and checks what each report carries.
 * Inside the test process an HkAssertRecorder catches the reports, so a failing assert is recorded
 * and the case goes on to read it back. Scenarios that end the process start this executable again
 * with the scenario's name in HK_SUPERASSERT_CHILD, and the parent checks the exit code and
 * captured output. The report mode, the shutdown flag and the exception switch belong to the whole
 * process, so the first and last cases depend on their place and the others put back what they
 * change.
 */
#include <windows.h>
#include <wine/exception.h>

#include <string>
#include <string.h>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_readall.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "file.h"
#include "quickprintf.h"
#include "superassert.h"

namespace {

// Forces production mode for one scope.
struct ProductionScope {
	// 1 forces production and 0 forces development. The destructor passes -1 even when a failed
	// ASSERT_ macro returns early, so a forced mode does not leak into the next case.
	explicit ProductionScope(int on) { fileSetForceProductionMode(on); }
	~ProductionScope() { fileSetForceProductionMode(-1); }
};

int sideEffects;
// Returns the new count, so a chain of tests against 1, 2, 3 holds only if each expression is
// evaluated exactly once.
int bump() { return ++sideEffects; }

} // namespace

TEST(Superassert, ModeWordDefaultsOnTheFirstReport)
{
	// Runs first: nothing has reported or set the mode yet.
	EXPECT_EQ(superassertGetMode(), 4u);
	{
		HkAssertRecorder rec;
		assert(0);
	}
	// The starting value 4 lasts until a report is made; the report itself works out the real
	// mode.
	EXPECT_EQ(superassertGetMode(), 0x10000u);  // not run from a tools folder
	superassertSetMode(0x6405);
	EXPECT_EQ(superassertGetMode(), 0x6405u);
	{
		HkAssertRecorder rec;
		assert(0);
	}
	EXPECT_EQ(superassertGetMode(), 0x6405u);  // a set mode stays
}

TEST(Superassert, MacrosReportExpressionMessageAndPosition)
{
	HkAssertRecorder rec;
	int size = 3, index = 7;
	// The assert must stay on the very next line, or the expected line number is wrong.
	int line = __LINE__ + 1;
	assert(index < size);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
	EXPECT_STREQ(rec.last().expr, "index < size");
	EXPECT_EQ(rec.last().hasMsg, 0);
	EXPECT_STREQ(rec.last().text, "index < size");  // no message: the expression is printed
	EXPECT_STREQ(rec.last().file, __FILE__);
	EXPECT_EQ(rec.last().line, line);

	assertmsg(index < size, "index out of range");
	EXPECT_STREQ(rec.last().msg, "index out of range");
	EXPECT_STREQ(rec.last().text, "index out of range");

	assertmsgf(size == 4, "Trying to remove the %dth element from a %d-entry blockEarray", index, size);
	EXPECT_STREQ(rec.last().expr, "size == 4");
	EXPECT_STREQ(rec.last().msg, "Trying to remove the 7th element from a 3-entry blockEarray");

	// Expression texts are quoted as written, macros unexpanded.
#define HK_TEST_SIZE_OF(x) ((int)sizeof(x))
	// An int has 4 bytes, so the comparison with 5 fails and is reported. Had the assert macro
	// passed its argument through another macro before quoting it, the text would read
	// "((int)sizeof(size)) == 5".
	assert(HK_TEST_SIZE_OF(size) == 5);
	EXPECT_STREQ(rec.last().expr, "HK_TEST_SIZE_OF(size) == 5");
	devassertmsg(HK_TEST_SIZE_OF(size) == 5, "m");
	EXPECT_STREQ(rec.last().expr, "HK_TEST_SIZE_OF(size) == 5");
#undef HK_TEST_SIZE_OF

	// Holding expressions raise nothing and are evaluated once.
	rec.clear();
	sideEffects = 0;
	// A second evaluation here would leave the counter at 2, and the next check, which wants 2,
	// would see 3 and raise a report.
	assert(bump() == 1);
	assertmsg(bump() == 2, "x");
	assertmsgf(bump() == 3, "%d", 1);
	devassert(bump() == 4);
	EXPECT_EQ(sideEffects, 4);
	EXPECT_EQ(rec.count(), 0);
	// Failing ones too.
	assert(bump() == 0);
	EXPECT_EQ(sideEffects, 5);
}

TEST(Superassert, AnswerZeroBreaksAtTheCallSite)
{
	HkAssertRecorder rec;
	assert(0);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 0);
	rec.setAnswer(0);
	assert(1 == 2);
	// Entry 0 is the first assert, answered without a break; entry 1 is the second assert, and
	// entry 2 the break that answer 0 caused.
	ASSERT_EQ(rec.count(), 3);
	EXPECT_EQ(rec.at(1).kind, HK_RAISED_ASSERT);
	EXPECT_EQ(rec.at(2).kind, HK_RAISED_BREAK);
	EXPECT_EQ(superassert("x", nullptr, 0, __FILE__, __LINE__), 0);
	rec.setAnswer(-1);
	EXPECT_EQ(superassert("x", nullptr, 0, __FILE__, __LINE__), -1);
	EXPECT_EQ(superassertInProgress(), 0);
}

TEST(Superassert, SuperassertfFormatsIntoAThousandBytes)
{
	HkAssertRecorder rec;
	// A null format still counts as a message, an empty one, unlike a plain assert, whose hasMsg
	// is 0.
	superassertf("e", nullptr, 0, "f.c", 9);
	EXPECT_EQ(rec.last().hasMsg, 1);
	EXPECT_STREQ(rec.last().msg, "");
	superassertf("e", "%s:%d", 1, "f.c", 9, "abc", 42);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "abc:42");
	std::string big(1500, 'q');
	superassertf("e", "%s", 0, "f.c", 9, big.c_str());
	// 1500 characters are cut to 999, which leaves room for the terminator in 1000 bytes.
	EXPECT_EQ(strlen(rec.last().msg), 999u);
}

TEST(Superassert, DevassertAssertsInDevelopmentAndReportsInProduction)
{
	HkAssertRecorder rec;
	int n = 0;
	{
		ProductionScope dev(0);
		EXPECT_TRUE(devassertIsAssert());
		devassert(n > 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
		EXPECT_STREQ(rec.last().expr, "n > 0");
		devassertmsgf(n > 0, "count %d", n);
		EXPECT_STREQ(rec.last().msg, "count 0");
	}
	rec.clear();
	{
		ProductionScope prod(1);
		EXPECT_FALSE(devassertIsAssert());
		// In production the text is "devassert: ", the expression and the message. devassertmsg
		// joins the last two with "; ", devassertmsgf with ";" alone, so the third row has no
		// space after its semicolon.
		struct Case { int which; const char *text; } cases[] = {
			{ 0, "devassert: n > 0" },
			{ 1, "devassert: n > 0; Probably disk read error" },
			{ 2, "devassert: 0;Scratch stack leak: a.c(12)\n" },
		};
		for (const Case &c : cases) {
			rec.clear();
			// The switch starts one line below and its cases follow in order, one per line: case 1
			// is expected 3 lines below this one. Adding or joining lines there breaks the check.
			int line = __LINE__ + 2 + c.which;
			switch (c.which) {
			case 0: devassert(n > 0); break;
			case 1: devassertmsg(n > 0, "Probably disk read error"); break;
			case 2: devassertmsgf(0, "Scratch stack leak: %s(%d)\n", "a.c", 12); break;
			}
			ASSERT_EQ(rec.count(), 1) << c.text;
			EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
			EXPECT_STREQ(rec.last().text, c.text);
			EXPECT_STREQ(rec.last().file, __FILE__);
			EXPECT_EQ(rec.last().line, line);
			EXPECT_EQ(rec.asserts(), 0);
		}
	}
}


TEST(Superassert, RecordersNest)
{
	HkAssertRecorder outer;
	{
		HkAssertRecorder inner;
		assert(!"inner");
		EXPECT_EQ(inner.count(), 1);
	}
	assert(!"outer");
	EXPECT_EQ(outer.count(), 1);
	EXPECT_STREQ(outer.last().expr, "!\"outer\"");
	// The outer recorder still sees repeated errors after the inner one ended.
	Errorf(1, "nest.c", 1, "repeated after nesting");
	// Same file, line and text as the call before; a count of 2 shows that the repeat is not
	// dropped.
	Errorf(1, "nest.c", 1, "repeated after nesting");
	EXPECT_EQ(outer.errors(), 2);
}

namespace {

struct SehResult {
	LONG verdict;
};
SehResult gSeh;

LONG CALLBACK crashFilter(EXCEPTION_POINTERS *info)
{
	// The verdict is kept in a global because the filter is called by exception dispatch and has
	// no other way to hand it to the test. 1 runs the guard's handler, 0 passes the exception on.
	gSeh.verdict = superassertHandleException(info->ExceptionRecord->ExceptionCode, info, nullptr, nullptr);
	return gSeh.verdict;
}

// Faults at address 0 under a guard whose filter calls the crash handler;
// returns whether the guard's handler ran.
int crashUnderGuard(void)
{
	// Volatile because it is changed inside the guard and read after a non-local jump, where an
	// ordinary local could hold a stale value.
	volatile int handled = 0;
	__TRY
	{
		*(volatile int *)0 = 1;
	}
	__EXCEPT(crashFilter)
	{
		handled = 1;
	}
	__ENDTRY
	return handled;
}

} // namespace

TEST(Superassert, CrashHandlerSeesTheException)
{
	HkAssertRecorder rec;
	rec.setExceptionVerdict(EXCEPTION_EXECUTE_HANDLER);
	EXPECT_EQ(crashUnderGuard(), 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_EXCEPTION);
	EXPECT_EQ(rec.last().exceptionCode, 0xC0000005u);
	EXPECT_STREQ(rec.last().text, "Exception caught: EXCEPTION_ACCESS_VIOLATION");

	// A code without a known name is printed as plain hexadecimal, and the exception pointers may
	// be null.
	EXPECT_EQ(superassertHandleException(0xE0001234u, nullptr, nullptr, nullptr), 1);
	EXPECT_STREQ(rec.last().text, "Exception caught: e0001234");
	EXPECT_EQ(superassertInProgress(), 0);
}

TEST(Superassert, CrashDuringShutdownIsNotReported)
{
	HkAssertRecorder rec;
	setShuttingDown(1, __FILE__, __LINE__);
	EXPECT_TRUE(superassertIsShuttingDown());
	EXPECT_EQ(crashUnderGuard(), 1);
	EXPECT_EQ(gSeh.verdict, 1);
	EXPECT_EQ(rec.count(), 0);
	// The flag would otherwise silence crash reports in later cases too.
	setShuttingDown(0, __FILE__, __LINE__);
	EXPECT_FALSE(superassertIsShuttingDown());
}

// Scenarios that end the process run in a child process of this program.
namespace {

DWORD WINAPI guardedFaultingThread(void *)
{
	__TRY
	{
		*(volatile int *)0 = 1;
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

struct ChildResult {
	DWORD code;
	std::string out;
};

// Runs only the child case, in this program or in the copy at exePath, and waits for its exit code
// and output.
ChildResult runChild(const char *scenario, const wchar_t *exePath = nullptr)
{
	HkChildOutput c = hkRunChildCapturing("SuperassertChild.Scenario", "HK_SUPERASSERT_CHILD", scenario, exePath);
	return ChildResult { c.code, c.out };
}

} // namespace

TEST(SuperassertChild, Scenario)
{
	char scenario[32];
	// The call returns 0 when the variable is unset, so an ordinary run skips this case. Scenario
	// names must fit in 31 characters plus the terminator.
	if (!GetEnvironmentVariableA("HK_SUPERASSERT_CHILD", scenario, sizeof(scenario)))
		GTEST_SKIP() << "runs as a child of the Superassert tests";
	std::string which = scenario;
	if (which == "assert") {
		assertmsg(1 == 2, "child message");
	} else if (which == "crash") {
		crashUnderGuard();
	} else if (which == "mode") {
		{
			// The mode is worked out by a report, and without a recorder that report would end the
			// child before it could print.
			HkAssertRecorder rec;
			assert(0);
		}
		char text[32];
		int n = quick_sprintf(text, sizeof(text), "MODE:%x\n", superassertGetMode());
		DWORD written;
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)n, &written, nullptr);
		// Leaves before the failure below, which is meant for scenarios that should have ended the
		// process but did not.
		ExitProcess(0);
	} else if (which == "thread") {
		static HkAssertRecorder rec;  // verdict 1: the guard's handler runs
		HANDLE t = CreateThread(nullptr, 0, guardedFaultingThread, nullptr, 0, nullptr);
		WaitForSingleObject(t, INFINITE);
	}
	ADD_FAILURE() << "the process went on after scenario " << which;
}

TEST(Superassert, UnhookedAssertPrintsAndEndsTheProcess)
{
	ChildResult r = runChild("assert");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_NE(r.out.find(" PROGRAM ASSERT OCCURRED! child message\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Expression: 1 == 2\nError Message: child message\n"), std::string::npos) << r.out;
}

TEST(Superassert, UnhookedCrashPrintsAndEndsTheProcess)
{
	ChildResult r = runChild("crash");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_NE(r.out.find(" PROGRAM CRASH OCCURRED!\nException caught: EXCEPTION_ACCESS_VIOLATION\n"), std::string::npos) << r.out;
}

TEST(Superassert, ProgramInAToolsFolderGetsTheToolsMode)
{
	// A copy of this program under ".../TOOLS/Bin/" (any case).
	wchar_t exe[MAX_PATH], tmp[MAX_PATH];
	ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
	ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
	std::wstring dir = std::wstring(tmp) + L"hk_superassert_mode";
	std::wstring bin = dir + L"\\TOOLS\\Bin";
	// Each call makes one level, so parents come first. Results are ignored because a folder may
	// remain from an earlier run.
	CreateDirectoryW(dir.c_str(), nullptr);
	CreateDirectoryW((dir + L"\\TOOLS").c_str(), nullptr);
	CreateDirectoryW(bin.c_str(), nullptr);
	std::wstring copy = bin + L"\\superassert_test.exe";
	ASSERT_TRUE(CopyFileW(exe, copy.c_str(), FALSE));
	ChildResult r = runChild("mode", copy.c_str());
	// Cleanup comes before the checks and goes from the inside out, since only an empty folder can
	// be removed.
	DeleteFileW(copy.c_str());
	RemoveDirectoryW(bin.c_str());
	RemoveDirectoryW((dir + L"\\TOOLS").c_str());
	RemoveDirectoryW(dir.c_str());
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_NE(r.out.find("MODE:12004\n"), std::string::npos) << r.out;
	// From its own folder the same program gets 0x10000.
	r = runChild("mode");
	EXPECT_NE(r.out.find("MODE:10000\n"), std::string::npos) << r.out;
}

TEST(Superassert, GuardedThreadCrashRecordsShutdownAndExitsWithOne)
{
	ChildResult r = runChild("thread");
	EXPECT_EQ(r.code, 1u) << r.out;
}

// Keep last: switching exception handling off is permanent for the process.
TEST(Superassert, DisabledExceptionHandlingPassesEveryException)
{
	HkAssertRecorder rec;
	superassertDisableExceptionHandling();
	// 0 hands the exception on, although this same code is reported in the crash case above.
	EXPECT_EQ(superassertHandleException(0xC0000005u, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(rec.count(), 0);
	superassertSetInProgress(0);
}
