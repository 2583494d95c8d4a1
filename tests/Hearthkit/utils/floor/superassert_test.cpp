#include <windows.h>
#include <wine/exception.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_readall.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_latelink.h"
#include "error.h"
#include "file.h"
#include "quickprintf.h"
#include "superassert.h"
#include "superassertreport.h"
#include "utils.h"

namespace {

// Forces production mode for one scope.
struct ProductionScope {
	explicit ProductionScope(int on) { fileSetForceProductionMode(on); }
	~ProductionScope() { fileSetForceProductionMode(-1); }
};

int sideEffects;
int bump() { return ++sideEffects; }

bool alwaysFalse(void) { return false; }
bool alwaysTrue(void) { return true; }

} // namespace

TEST(Superassert, ModeWordDefaultsOnTheFirstReport)
{
	// Runs in a child: nothing has reported or set the mode yet.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Superassert.ModeWordDefaultsOnTheFirstReport"), 0u);
		return;
	}
	EXPECT_EQ(superassertGetMode(), 4u);
	{
		HkAssertRecorder rec;
		assert(0);
	}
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
	assert(HK_TEST_SIZE_OF(size) == 5);
	EXPECT_STREQ(rec.last().expr, "HK_TEST_SIZE_OF(size) == 5");
	devassertmsg(HK_TEST_SIZE_OF(size) == 5, "m");
	EXPECT_STREQ(rec.last().expr, "HK_TEST_SIZE_OF(size) == 5");
#undef HK_TEST_SIZE_OF

	// Holding expressions raise nothing and are evaluated once.
	rec.clear();
	sideEffects = 0;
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
	superassertf("e", nullptr, 0, "f.c", 9);
	EXPECT_EQ(rec.last().hasMsg, 1);
	EXPECT_STREQ(rec.last().msg, "");
	superassertf("e", "%s:%d", 1, "f.c", 9, "abc", 42);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "abc:42");
	std::string big(1500, 'q');
	superassertf("e", "%s", 0, "f.c", 9, big.c_str());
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
		struct Case { int which; const char *text; } cases[] = {
			{ 0, "devassert: n > 0" },
			{ 1, "devassert: n > 0; Probably disk read error" },
			{ 2, "devassert: 0;Scratch stack leak: a.c(12)\n" },
		};
		for (const Case &c : cases) {
			rec.clear();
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


// contains counts records by any part of their texts; raised wants the
// exact expression, in either mode's form.
TEST(Superassert, RecorderFindsTextsAndExactAssertions)
{
	HkAssertRecorder rec;
	int n = 0;
	{
		ProductionScope dev(0);
		devassertmsg(n > 0, "Probably disk read error");
	}
	EXPECT_TRUE(rec.raised("n > 0"));
	EXPECT_TRUE(rec.raised("n > 0", "Probably disk read error"));
	EXPECT_FALSE(rec.raised("n > 0", "Probably"));
	EXPECT_FALSE(rec.raised("n"));
	EXPECT_EQ(rec.contains("n >"), 1);
	EXPECT_EQ(rec.contains("disk read"), 1);
	EXPECT_EQ(rec.contains("disk read", HK_RAISED_ERROR), 0);
	rec.clear();
	{
		ProductionScope prod(1);
		devassert(n > 0);
		devassertmsg(n >= 1, "Probably disk read error");
	}
	EXPECT_TRUE(rec.raised("n > 0"));
	EXPECT_TRUE(rec.raised("n >= 1"));
	EXPECT_FALSE(rec.raised("n"));
	EXPECT_FALSE(rec.raised("n >"));
	EXPECT_EQ(rec.contains("devassert: n"), 2);
	EXPECT_EQ(rec.contains("disk read", HK_RAISED_ERROR), 1);
	EXPECT_EQ(rec.contains("nowhere"), 0);
}

TEST(Superassert, DevCheckReportsAtTheCallersPosition)
{
	HkAssertRecorder rec;
	int n = 0;
	EXPECT_TRUE(HK_DEVCHECK(n == 0, "n == 0", NULL));
	EXPECT_EQ(rec.count(), 0);
	struct Case {
		int production;
		int which;
		HkRaisedKind kind;
		const char *expr;
		const char *msg;  // development: the assertion's message
		const char *text; // production: the error text
	} cases[] = {
		{ 0, 0, HK_RAISED_ASSERT, "n > 0", "", "n > 0" },
		{ 0, 1, HK_RAISED_ASSERT, "n > 0", "Probably disk read error", "Probably disk read error" },
		{ 0, 2, HK_RAISED_FATAL_ASSERT, "0", "Scratch stack leak: a.c(12)\n", "Scratch stack leak: a.c(12)\n" },
		{ 1, 0, HK_RAISED_ERROR, "", "", "devassert: n > 0" },
		{ 1, 1, HK_RAISED_ERROR, "", "", "devassert: n > 0; Probably disk read error" },
		{ 1, 2, HK_RAISED_ERROR, "", "", "devassert: 0;Scratch stack leak: a.c(12)\n" },
	};
	for (const Case &c : cases) {
		ProductionScope mode(c.production);
		rec.clear();
		bool held = true;
		int line = __LINE__ + 2 + c.which;
		switch (c.which) {
		case 0: held = HK_DEVCHECK(n > 0, "n > 0", NULL); break;
		case 1: held = HK_DEVCHECK(n > 0, "n > 0", "Probably disk read error"); break;
		case 2: superassertDevCheckFailedf("0", 1, __FILE__, __LINE__, "Scratch stack leak: %s(%d)\n", "a.c", 12); break;
		}
		EXPECT_FALSE(held && c.which < 2) << c.text;
		ASSERT_EQ(rec.count(), 1) << c.text;
		EXPECT_EQ(rec.last().kind, c.kind) << c.text;
		if (!c.production) {
			EXPECT_STREQ(rec.last().expr, c.expr);
			EXPECT_STREQ(rec.last().msg, c.msg);
		}
		EXPECT_STREQ(rec.last().text, c.text);
		EXPECT_STREQ(rec.last().file, __FILE__) << c.text;
		EXPECT_EQ(rec.last().line, line) << c.text;
	}
	// In development an answer of 0 breaks, as HK_CHECK does.
	ProductionScope dev(0);
	rec.clear();
	rec.setAnswer(0);
	EXPECT_FALSE(HK_DEVCHECK(n > 0, "n > 0", NULL));
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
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
	gSeh.verdict = superassertHandleException(info->ExceptionRecord->ExceptionCode, info, nullptr, nullptr);
	return gSeh.verdict;
}

// Faults at address 0 under a guard whose filter calls the crash handler;
// returns whether the guard's handler ran.
int crashUnderGuard(void)
{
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

ChildResult runChild(const char *scenario, const wchar_t *exePath = nullptr)
{
	HkChildOutput c = hkRunChildCapturing("SuperassertChild.Scenario", "HK_SUPERASSERT_CHILD", scenario, exePath);
	return ChildResult { c.code, c.out };
}

} // namespace

TEST(SuperassertChild, Scenario)
{
	char scenario[32];
	if (!GetEnvironmentVariableA("HK_SUPERASSERT_CHILD", scenario, sizeof(scenario)))
		GTEST_SKIP() << "runs as a child of the Superassert tests";
	std::string which = scenario;
	if (which == "assert") {
		assertmsg(1 == 2, "child message");
	} else if (which == "crash") {
		crashUnderGuard();
	} else if (which == "mode") {
		{
			HkAssertRecorder rec;
			assert(0);
		}
		char text[32];
		int n = quick_sprintf(text, sizeof(text), "MODE:%x\n", superassertGetMode());
		DWORD written;
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)n, &written, nullptr);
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
	EXPECT_NE(r.out.find("Expression: 1 == 2\n\nError Message: child message\n"), std::string::npos) << r.out;
}

TEST(Superassert, UnhookedCrashPrintsAndEndsTheProcess)
{
	ChildResult r = runChild("crash");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_NE(r.out.find(" PROGRAM CRASH OCCURRED!\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\nException caught: EXCEPTION_ACCESS_VIOLATION\nProgram: "), std::string::npos) << r.out;
}

TEST(Superassert, ProgramInAToolsFolderGetsTheToolsMode)
{
	// A copy of this program under ".../TOOLS/Bin/" (any case).
	wchar_t exe[MAX_PATH], tmp[MAX_PATH];
	ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
	ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
	std::wstring dir = std::wstring(tmp) + L"hk_superassert_mode";
	std::wstring bin = dir + L"\\TOOLS\\Bin";
	CreateDirectoryW(dir.c_str(), nullptr);
	CreateDirectoryW((dir + L"\\TOOLS").c_str(), nullptr);
	CreateDirectoryW(bin.c_str(), nullptr);
	std::wstring copy = bin + L"\\superassert_test.exe";
	ASSERT_TRUE(CopyFileW(exe, copy.c_str(), FALSE));
	ChildResult r = runChild("mode", copy.c_str());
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
// Runs in a child: exception handling stays off for the rest of the process.
TEST(Superassert, DisabledExceptionHandlingPassesEveryException)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Superassert.DisabledExceptionHandlingPassesEveryException"), 0u);
		return;
	}
	HkAssertRecorder rec;
	superassertDisableExceptionHandling();
	EXPECT_EQ(superassertHandleException(0xC0000005u, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(rec.count(), 0);
	superassertSetInProgress(0);
}

// ---- Hand-over to the reporter -------------------------------------------------

namespace {

struct Launches
{
	std::vector<std::string> tries;
	int startAt = -1; // the try (0-based) that "starts"; -1 none
};

int launchHook(const SuperassertTestReport *r, void *user)
{
	Launches *l = (Launches *)user;
	if (r->kind != SUPERASSERT_TEST_LAUNCH)
		return 1;
	l->tries.push_back(r->text);
	return (int)l->tries.size() - 1 == l->startAt;
}

struct ModeScope
{
	uint32_t prev;
	explicit ModeScope(uint32_t mode) : prev(superassertGetMode()) { superassertSetMode(mode); }
	~ModeScope() { superassertSetMode(prev); }
};

struct LaunchScope
{
	Launches l;
	SuperassertTestHook prevHook;
	void *prevUser;
	LaunchScope() { prevHook = superassertSetTestHook(launchHook, &l, &prevUser); }
	~LaunchScope() { superassertSetTestHook(prevHook, prevUser, nullptr); }
};

struct HandOverRecord
{
	char kind;
	std::string key, value; // a string's text, a pointer's or integer's digits
};

// The records of the block named by a launch command line ("-wqArgs
// <address>:<length>", this process's own memory).
std::vector<HandOverRecord> handOverRecords(const std::string &cmd)
{
	std::vector<HandOverRecord> out;
	size_t at = cmd.find("-wqArgs ");
	if (at == std::string::npos)
		return out;
	char *end;
	long long addr = strtoll(cmd.c_str() + at + 8, &end, 10);
	std::string block((const char *)(intptr_t)addr, (size_t)atoi(end + 1));
	EXPECT_EQ(block.compare(0, 13, "VELDANEERROR|"), 0);
	size_t pos = 12;
	while (pos < block.size()) {
		size_t next = block.find('|', pos + 1);
		std::string tok = block.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
		pos = next == std::string::npos ? block.size() : next;
		HandOverRecord r{tok[0], "", ""};
		size_t a = tok.find(':', 2);
		if (tok[0] == 'S') {
			size_t b = tok.find(':', a + 1);
			long long p = strtoll(tok.c_str() + 2, nullptr, 10);
			r.value = std::string((const char *)(intptr_t)p, (size_t)atoi(tok.c_str() + a + 1));
			r.key = tok.substr(b + 1);
		} else {
			r.value = tok.substr(2, a - 2);
			r.key = tok.substr(a + 1);
		}
		out.push_back(r);
	}
	return out;
}

const HandOverRecord *findRecord(const std::vector<HandOverRecord> &recs, const char *key)
{
	for (const HandOverRecord &r : recs)
		if (r.key == key)
			return &r;
	return nullptr;
}

SuperassertLaunchRecord assertRecord()
{
	SuperassertLaunchRecord rec = {};
	rec.errorType = 2;
	rec.expression = "count > 0";
	rec.errorText = "no items";
	rec.stackText = "main() Line: 12 app.cpp";
	rec.stackReport = "modules: app.exe";
	rec.file = "app.cpp";
	rec.line = 12;
	rec.exceptionPointers = (struct _EXCEPTION_POINTERS *)(uintptr_t)0x1234;
	return rec;
}

} // namespace

TEST(SuperassertHandOver, RecordsInTheReportersKeyOrderWithTheirValues)
{
	LaunchScope s;
	ModeScope mode(0x10000);
	superassertSetAccountName("pat");
	SuperassertLaunchRecord rec = assertRecord();
	EXPECT_EQ(superassertBuildReporterArgs(&rec), 0);
	ASSERT_EQ(s.l.tries.size(), 4u);
	std::vector<HandOverRecord> recs = handOverRecords(s.l.tries[0]);
	static const char *const order[] = {"Sassertbuf", "Serrortracker", "Iassertmode", "Ierrortype", "Splatformname",
		"Sexecutablename", "Sproductname", "Sversionstring", "Ssvnbranch", "Sexpression", "Sappglobaltype",
		"Suserwhogotit", "Serrortext", "Sstackdata", "Ssourcefile", "Isourcefileline", "Iclientcount", "Strivia",
		"Smemorydump", "Pdebugme", "Pexceptioninfo", "Idebugger", "Iservermode", "Iproductionmode",
		"Iisvalidationerror", "Sshardinfostring", "IleaveCrashesUpForever", "IIsContinuousBuilder"};
	ASSERT_EQ(recs.size(), sizeof(order) / sizeof(order[0]));
	for (size_t i = 0; i < recs.size(); i++)
		EXPECT_EQ(std::string(1, recs[i].kind) + recs[i].key, order[i]);
	EXPECT_EQ(findRecord(recs, "errortracker")->value, "localhost");
	EXPECT_EQ(findRecord(recs, "assertmode")->value, std::to_string(superassertGetMode()));
	EXPECT_EQ(findRecord(recs, "errortype")->value, "2");
	EXPECT_EQ(findRecord(recs, "platformname")->value, "PC");
	EXPECT_EQ(findRecord(recs, "expression")->value, "count > 0");
	EXPECT_EQ(findRecord(recs, "userwhogotit")->value, "Account: pat");
	EXPECT_EQ(findRecord(recs, "errortext")->value, "no items");
	EXPECT_EQ(findRecord(recs, "stackdata")->value, "main() Line: 12 app.cpp");
	EXPECT_EQ(findRecord(recs, "sourcefile")->value, "app.cpp");
	EXPECT_EQ(findRecord(recs, "sourcefileline")->value, "12");
	EXPECT_EQ(findRecord(recs, "exceptioninfo")->value, "4660");
	EXPECT_NE(findRecord(recs, "debugme")->value, "0");
	EXPECT_EQ(findRecord(recs, "servermode")->value, "0");
	EXPECT_EQ(findRecord(recs, "productionmode")->value, "0");
	EXPECT_EQ(findRecord(recs, "shardinfostring")->value, "none");

	superassertClearAccountName();
	s.l.tries.clear();
	superassertBuildReporterArgs(&rec);
	EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "userwhogotit")->value, getUserNameUTF8());
}

// A failure while the thread validates a data file names the file; the
// marks of other threads do not count.
TEST(SuperassertHandOver, ValidationMarkNamesTheDataFile)
{
	LaunchScope s;
	SuperassertLaunchRecord rec = assertRecord();
	struct Case { int pushes; const char *file; int flagged; } cases[] = {
		{ 0, nullptr, 0 }, { 1, "defs/broken.def", 1 }, { 2, "defs/inner.def", 1 }, { 1, nullptr, 1 },
	};
	for (const Case &c : cases) {
		for (int i = 0; i < c.pushes; i++)
			errorValidationPush(c.file);
		s.l.tries.clear();
		superassertBuildReporterArgs(&rec);
		ASSERT_FALSE(s.l.tries.empty());
		std::vector<HandOverRecord> recs = handOverRecords(s.l.tries[0]);
		const HandOverRecord *flag = findRecord(recs, "isvalidationerror");
		ASSERT_NE(flag, nullptr);
		EXPECT_EQ(flag->value, std::to_string(c.flagged)) << c.pushes;
		const HandOverRecord *file = findRecord(recs, "validationerrorfile");
		if (c.flagged) {
			ASSERT_NE(file, nullptr) << c.pushes;
			EXPECT_EQ(file->value, c.file ? c.file : "");
			// Right after the flag, in the reporter's key order.
			EXPECT_EQ(file - flag, 1);
		} else {
			EXPECT_EQ(file, nullptr);
		}
		for (int i = 0; i < c.pushes; i++)
			errorValidationPop();
	}
}

TEST(SuperassertHandOver, CommandLineTriesFourLocationsWithTheSwitches)
{
	LaunchScope s;
	SuperassertLaunchRecord rec = assertRecord();
	EXPECT_EQ(superassertBuildReporterArgs(&rec), 0);
	ASSERT_EQ(s.l.tries.size(), 4u);
	// The relative locations are the executable's folder's, not the current
	// directory's.
	char exe[MAX_PATH];
	ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof(exe)), 0u);
	*(strrchr(exe, '\\') + 1) = 0;
	const std::string folder = exe;
	const std::string where[] = {"c:\\Veldane\\tools\\bin\\VeldaneError.exe -SetSharedMachineIndex ",
		folder + "..\\..\\..\\Veldane\\tools\\bin\\VeldaneError.exe -SetSharedMachineIndex ",
		folder + ".\\VeldaneError.exe -SetSharedMachineIndex ",
		"c:\\src\\Utilities\\bin\\VeldaneError.exe -SetSharedMachineIndex "};
	ASSERT_EQ(folder.find(' '), std::string::npos) << "a blank in the folder quotes the program";
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(s.l.tries[i].rfind(where[i], 0), 0u) << s.l.tries[i];
		EXPECT_EQ(s.l.tries[i].substr(s.l.tries[i].size() - 11), " -WQCrash 1") << s.l.tries[i];
	}

	// The first try that starts ends the search.
	s.l.tries.clear();
	s.l.startAt = 1;
	EXPECT_EQ(superassertBuildReporterArgs(&rec), 1);
	EXPECT_EQ(s.l.tries.size(), 2u);
}

TEST(SuperassertHandOver, SwitchesAndServerModeFollowTheSettingsAndOverridables)
{
	LaunchScope s;
	SuperassertLaunchRecord rec = assertRecord();
	auto tail = [&](void) {
		s.l.tries.clear();
		superassertBuildReporterArgs(&rec);
		if (s.l.tries.empty())
			return std::string("(none)");
		const std::string &c = s.l.tries[0];
		return c.substr(c.find(' ', c.find("-wqArgs ") + 8));
	};
	EXPECT_EQ(tail(), " -WQCrash 1");
	{
		HkLateLinkOverride o("shouldSendDumps", shouldSendDumps, alwaysFalse);
		EXPECT_EQ(tail(), " -dontsenddumps -WQCrash 1");
	}
	IgnoreProgrammerMode = 1;
	WQCrash = 1;
	EXPECT_EQ(tail(), " -ignoreprogrammermode 1 -WQCrash 2");
	IgnoreProgrammerMode = 0;
	WQCrash = 2; // a reporter's own failure starts no further reporter
	EXPECT_EQ(tail(), "(none)");
	EXPECT_EQ(superassertBuildReporterArgs(&rec), 0);
	WQCrash = 0;
	{
		ProductionScope prod(1);
		ModeScope mode(0x30000);
		EXPECT_EQ(tail(), " -productionMode -WQCrash 1");
		superassertSetMode(0x10000);
		EXPECT_EQ(tail(), " -WQCrash 1");
		EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "productionmode")->value, "1");
		EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "servermode")->value, "0");
	}
	{
		HkLateLinkOverride o("assertForceDumps", assertForceDumps, alwaysTrue);
		tail();
		std::vector<HandOverRecord> recs = handOverRecords(s.l.tries[0]);
		EXPECT_EQ(findRecord(recs, "servermode")->value, "1");
		EXPECT_EQ(findRecord(recs, "productionmode")->value, "1");
	}
	forceServerMode = 1;
	tail();
	EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "servermode")->value, "1");
	EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "productionmode")->value, "0");
	forceServerMode = 0;

	rec.perfTrace = 1;
	rec.errorType = 7;
	rec.perfTraceFile = "trace.etl";
	EXPECT_EQ(tail(), " -xperfMode -WQCrash 1");
	std::vector<HandOverRecord> recs = handOverRecords(s.l.tries[0]);
	EXPECT_EQ(recs.back().key, "xperffile");
	EXPECT_EQ(recs.back().value, "trace.etl");
}

TEST(SuperassertHandOver, StackDataIsTheReportUnlessTheTextLooksSymbolized)
{
	struct Case {
		const char *text;
		uint32_t modeBits;
		bool symbolized;
	} cases[] = {
		{"main() Line: 12", 0, true},
		{"main() Line: 12", 0x400, true}, // mode 0x400 sends the report anyway
		{"main() 0x401000", 0, false},
		{"main(...) Line: 12", 0, false},
		{"SYSTEM_ERROR Line: 12", 0, false},
		{"Line: 3 SymGetSymFromAddr(): gle = 487", 0, false},
		{nullptr, 0, false},
	};
	LaunchScope s;
	ModeScope mode(0x10000);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(null)");
		EXPECT_EQ(stackTextLooksSymbolized(c.text) != 0, c.symbolized);
		SuperassertLaunchRecord rec = assertRecord();
		rec.stackText = c.text;
		superassertSetMode(0x10000 | c.modeBits);
		s.l.tries.clear();
		superassertBuildReporterArgs(&rec);
		const bool text = c.symbolized && !c.modeBits;
		EXPECT_EQ(findRecord(handOverRecords(s.l.tries[0]), "stackdata")->value, text ? c.text : "modules: app.exe");
	}
}
