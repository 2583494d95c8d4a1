// The reporter's options: the launch line a failing program writes runs as
// commands without an alert and sets them.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "VeldaneError.h"
#include "autorun.h"
#include "cmdline.h"
#include "cmdparse.h"
#include "file.h"
#include "RegistryReader.h"
#include "estring.h"
#include "harvest.h"
#include "localeresource.h"
#include "quickprintf.h"
#include "reportertexts.h"
#include "stalled.h"
#include "superassert.h"
#include "utf8wrappers.h"
#include "ve_process.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

void both(std::vector<const char *> args)
{
	cmdParseCommandLine((int)args.size() - 1, const_cast<char **>(args.data()) + 1, 1, 0);
	cmdParseCommandLine((int)args.size(), const_cast<char **>(args.data()), 0, 1);
}

} // namespace

TEST(ReporterOptions, LaunchLineSetsTheOptions)
{
	HkAssertRecorder rec;
	cmdSetPrintCommandLine(0);
	both({"C:\\Veldane\\tools\\bin\\VeldaneError.exe", "-SetSharedMachineIndex", "3", "-Lang", "4", "-wqProcessId",
		"1234", "-wqThreadId", "99", "-wqArgs", "-2147418112:412", "-xperfMode", "-dontsenddumps",
		"-ignoreprogrammermode", "1", "-productionMode", "-WQCrash", "2"});
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(gWqProcessId, 1234);
	EXPECT_EQ(gWqThreadId, 99);
	EXPECT_STREQ(gWqArgs, "-2147418112:412");
	EXPECT_EQ(gXperfMode, 1);
	EXPECT_EQ(gDontSendDumps, 1);
	EXPECT_EQ(IgnoreProgrammerMode, 1);
	EXPECT_EQ(WQCrash, 2);
	EXPECT_EQ(g_force_production_mode, 1);
	Cmd *lang = cmdListFindCmd(&gGlobalCmdList, "Lang");
	ASSERT_TRUE(lang);
	if (lang->handler) { // once the typed wrappers exist
		EXPECT_EQ(gReporterLanguage, 4);
		EXPECT_EQ(gReporterLanguageSet, 1);
	}
	// The failing program's own settings again.
	fileSetForceProductionMode(-1);
	WQCrash = 0;
	IgnoreProgrammerMode = 0;

	// "pid" is "wqProcessId"; a manual dump's text arrives whole.
	both({"VeldaneError.exe", "-pid", "77", "-manualDump", "stalled in the loading screen"});
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(gWqProcessId, 77);
	EXPECT_STREQ(gManualDump, "stalled in the loading screen");
	cmdSetPrintCommandLine(1);
}

TEST(ReporterOptions, Lang)
{
	struct Case {
		int value, language, set;
	} cases[] = {{3, 3, 1}, {16, 16, 1}, {1, 1, 1}, {0, 1, 0}, {17, 1, 0}, {-2, 1, 0}};
	for (const Case &c : cases) {
		gReporterLanguage = 9;
		gReporterLanguageSet = 0;
		Lang(c.value);
		EXPECT_EQ(gReporterLanguage, c.language) << c.value;
		EXPECT_EQ(gReporterLanguageSet, c.set) << c.value;
	}
}

// ---- splitting the command line ---------------------------------------------------

namespace {

struct SplitCase {
	const char *line;
	std::vector<const char *> args; // from element 1
};

// Every pointer and text of the vector lies inside its block, the pointers
// before the texts.
void expectInsideBlock(char **argv, int count, const char *line)
{
	SIZE_T size = GlobalSize(argv);
	const char *begin = (const char *)argv, *end = begin + size;
	const char *textStart = (const char *)(argv + count + 1);
	ASSERT_LE(textStart, end) << line;
	for (int i = 1; i < count; i++) {
		ASSERT_GE((const char *)argv[i], textStart) << line;
		ASSERT_LT((const char *)argv[i] + strlen(argv[i]), end) << line;
	}
}

} // namespace

TEST(SplitCommandLine, Table)
{
	const SplitCase cases[] = {
		{"a \"b c\"d e", {"a", "b cd", "e"}},
		{"", {}},
		{" \t\r\n ", {}},
		{"a", {"a"}},
		{"x y", {"x", "y"}},
		{"a\tb\r\nc", {"a", "b", "c"}},
		{"\"\"", {""}},
		{"x \"\" y", {"x", "", "y"}},
		{"\"\" \"\"", {"", ""}},
		{"a\"b c\"", {"ab c"}},
		{"\"unclosed b", {"unclosed b"}},
		{"\"a\"\"b\"", {"ab"}},
		{"C:\\Veldane\\tools\\bin\\VeldaneError.exe -wqArgs -2147418112:412", {"C:\\Veldane\\tools\\bin\\VeldaneError.exe", "-wqArgs", "-2147418112:412"}},
		{"back\\\"slash\"", {"back\\slash"}},
	};
	for (const SplitCase &c : cases) {
		int count = -1;
		char **argv = splitCommandLine(c.line, &count);
		ASSERT_TRUE(argv) << c.line;
		ASSERT_EQ(count, (int)c.args.size() + 1) << c.line;
		EXPECT_EQ(argv[0], nullptr) << c.line;
		for (size_t i = 0; i < c.args.size(); i++)
			EXPECT_STREQ(argv[i + 1], c.args[i]) << c.line << " #" << i;
		EXPECT_EQ(argv[count], nullptr) << c.line;
		expectInsideBlock(argv, count, c.line);
		GlobalFree(argv);
	}
}

// The densest lines (one-character arguments, empty quoted ones) fill every
// slot the block has.
TEST(SplitCommandLine, DenseLinesStayInsideTheBlock)
{
	for (int n = 1; n <= 64; n++) {
		std::string single, quoted;
		for (int i = 0; i < n; i++) {
			single += i ? " a" : "a";
			quoted += i ? " \"\"" : "\"\"";
		}
		for (const std::string *line : {&single, &quoted}) {
			int count = 0;
			char **argv = splitCommandLine(line->c_str(), &count);
			ASSERT_TRUE(argv);
			ASSERT_EQ(count, n + 1) << *line;
			EXPECT_EQ(argv[count], nullptr);
			expectInsideBlock(argv, count, line->c_str());
			GlobalFree(argv);
		}
	}
}

// ---- language, machine mode and the mode of the run ------------------------------

namespace {

const char *const kReporterKey = "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\VeldaneError";

// Sets (text) or deletes (null) a value of the reporter's key.
void setReporterValue(const char *name, const char *text)
{
	RegReader *r = rrCreate();
	rrInitForKey(r, kReporterKey);
	if (text)
		rrWriteString(r, name, text);
	else
		rrDeleteValue(r, name);
	rrDestroy(r);
}

std::string reporterValue(const char *name)
{
	char out[256] = "";
	RegReader *r = rrCreate();
	rrInitForKey(r, kReporterKey);
	if (!rrReadString(r, name, out, sizeof(out)))
		strcpy(out, "<none>");
	rrDestroy(r);
	return out;
}

std::vector<std::pair<std::string, std::string>> gBoxes;
int recordBox(const char *text, const char *caption)
{
	gBoxes.push_back({text, caption});
	return IDOK;
}

void resetOptions()
{
	gInfo = 0;
	gDeferred = 0;
	gWqArgs[0] = 0;
	gWqProcessId = 0;
	gManualDump[0] = 0;
	gXperfMode = 0;
	gSkipUserInput = 1; // no windows in these tests
	gForceStayUp = 0;
}

std::string tempPath(const char *name)
{
	char *temp = nullptr;
	if (!GetEnvironmentVariable_UTF8("TEMP", &temp) || !temp || !temp[0])
		estrCopy2(&temp, "c:");
	std::string path = std::string(temp) + "\\" + name;
	estrDestroy(&temp);
	return path;
}

void touch(const std::string &path)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
	CloseHandle(f);
}

} // namespace

TEST(ReporterLanguage, StoredGivenOrRead)
{
	HkAssertRecorder rec;
	struct Case {
		int lang;           // 0: no "Lang" option
		const char *before; // the stored "lang", null: none
		const char *after;  // "<none>": none
		int locale;         // of the texts loaded
	} cases[] = {
		{3, nullptr, "GERMAN", 4},
		{3, "FRENCH", "GERMAN", 4},
		{16, nullptr, "TURKISH", 11},
		{100, nullptr, "<none>", 0}, // out of range: nothing stored
		{17, nullptr, "<none>", 0},
		{17, "FRENCH", "FRENCH", 5}, // then the stored language is used
		{-1, "FRENCH", "FRENCH", 5},
		{0, "FRENCH", "FRENCH", 5},
		{0, "KLINGON", "KLINGON", 0}, // a name not in the enum: English
		{0, "", "", 0},
		{0, nullptr, "<none>", 0},
		{8, nullptr, "TCHINESE", 0}, // accepted, no list of its own: English
		{2, nullptr, "JAPANESE", 0}, // a language, but none of the reporter's
	};
	for (const Case &c : cases) {
		setReporterValue("lang", c.before);
		gReporterLanguage = 1;
		gReporterLanguageSet = 0;
		if (c.lang == 100)
			Lang(0);
		else if (c.lang)
			Lang(c.lang);
		chooseReporterLanguage();
		EXPECT_EQ(reporterValue("lang"), c.after) << c.lang << " " << (c.before ? c.before : "-");
		EXPECT_EQ(localeResourceCurrentLocale(), c.locale) << c.lang << " " << (c.before ? c.before : "-");
	}
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	setReporterValue("lang", nullptr);
	loadReporterTexts(1);
}

TEST(ReporterModes, MachineModeAndSettingsBox)
{
	reporterSetMessageBoxForTest(recordBox);
	struct Case {
		const char *mode, *dumpDir;
		bool programmer, production;
		const char *box;
	} cases[] = {
		{"ZEVUDEVODOZERAVUZ", nullptr, true, false,
			" * ProductionServer: False\n * ProgrammerMachine: True\n * DumpDir: c:\\dumps\n"},
		{"VODUVEDIDODAZIVIV", "d:\\crashes", false, true,
			" * ProductionServer: True\n * ProgrammerMachine: False\n * DumpDir: d:\\crashes\n"},
		{"zevudevodozeravuz", nullptr, false, false,
			" * ProductionServer: False\n * ProgrammerMachine: False\n * DumpDir: c:\\dumps\n"},
		{nullptr, "", false, false, " * ProductionServer: False\n * ProgrammerMachine: False\n * DumpDir: \n"},
	};
	for (const Case &c : cases) {
		setReporterValue("Mode", c.mode);
		setReporterValue("DumpDir", c.dumpDir);
		readMachineMode();
		EXPECT_EQ(gProgrammerMachine, c.programmer) << (c.mode ? c.mode : "-");
		EXPECT_EQ(gProductionServer, c.production) << (c.mode ? c.mode : "-");
		// "info" shows only the settings box, even with an argument block.
		resetOptions();
		gInfo = 1;
		strcpy(gWqArgs, "1:2");
		gBoxes.clear();
		EXPECT_EQ(runReporterMode(), REPORTER_MODE_INFO);
		ASSERT_EQ(gBoxes.size(), 1u);
		EXPECT_EQ(gBoxes[0].first, c.box);
		EXPECT_EQ(gBoxes[0].second, "VeldaneError Info");
	}
	resetOptions();
	gBoxes.clear();
	EXPECT_FALSE(showSettingsBox());
	EXPECT_TRUE(gBoxes.empty());
	setReporterValue("Mode", nullptr);
	setReporterValue("DumpDir", nullptr);
	readMachineMode();
	reporterSetMessageBoxForTest(nullptr);
}

TEST(ReporterModes, StalledRule)
{
	struct Case {
		const char *manualDump;
		int pid, deferred;
		const char *wqArgs;
		bool stalled;
	} cases[] = {
		{"", 0, 0, "", true}, // no options at all
		{"", 0, 0, "1:2", false},
		{"", 0, 1, "", false},
		{"frozen", 42, 1, "1:2", true}, // a manual dump of a process wins
		{"frozen", 0, 1, "", false},
		{"", 42, 0, "", true},
		{"", 42, 0, "1:2", false},
	};
	for (const Case &c : cases) {
		resetOptions();
		strcpy(gManualDump, c.manualDump);
		gWqProcessId = c.pid;
		gDeferred = c.deferred;
		strcpy(gWqArgs, c.wqArgs);
		EXPECT_EQ(isStalledMode(), c.stalled) << c.manualDump << "/" << c.pid << "/" << c.deferred << "/" << c.wqArgs;
	}
	resetOptions();
}

TEST(ReporterModes, Choice)
{
	std::string pkg = tempPath("__VeldaneErrorPkg"), dmp = tempPath("__VeldaneErrorDmp");
	DeleteFileA(pkg.c_str());
	DeleteFileA(dmp.c_str());
	// A block of this process that keeps it alive.
	static char block[] = "VELDANEERROR|I:1:leaveCrashesUpForever|I:4:errortype";
	char args[64];
	quick_sprintf(args, sizeof(args), "%I64d:%d", (int64_t)(intptr_t)block, (int)strlen(block));
	struct Case {
		int deferred;
		bool package;
		const char *manualDump;
		int pid;
		bool wqArgs;
		ReporterMode mode;
	} cases[] = {
		{0, false, "", 0, false, REPORTER_MODE_STALLED},
		{1, false, "", 0, false, REPORTER_MODE_DEFERRED_NOT_READY},
		{1, false, "frozen", 42, false, REPORTER_MODE_DEFERRED_NOT_READY},
		{1, true, "", 0, false, REPORTER_MODE_DEFERRED},
		{1, true, "frozen", 42, false, REPORTER_MODE_DEFERRED}, // deferred rules first
		{0, true, "frozen", 42, false, REPORTER_MODE_STALLED},
		{0, false, "", -1, true, REPORTER_MODE_CRASH_REPORT},
	};
	// A stalled report that cannot attach pauses for the user to read why;
	// nobody reads here.
	int savedWait = gStalledErrorWaitMs;
	gStalledErrorWaitMs = 0;
	for (const Case &c : cases) {
		resetOptions();
		gDeferred = c.deferred;
		strcpy(gManualDump, c.manualDump);
		gWqProcessId = c.pid == -1 ? (int)GetCurrentProcessId() : c.pid;
		if (c.wqArgs)
			strcpy(gWqArgs, args);
		if (c.package) {
			touch(pkg);
			touch(dmp);
		}
		harvestResetForTest();
		EXPECT_EQ(runReporterMode(), c.mode) << c.deferred << "/" << c.package << "/" << c.manualDump;
		DeleteFileA(pkg.c_str());
		DeleteFileA(dmp.c_str());
	}
	// The crash report attached to this process, read the block and kept it.
	EXPECT_EQ(harvestGetInt("errortype", 0), 4);
	EXPECT_TRUE(gFailingProcess);
	if (gFailingProcess)
		CloseHandle(gFailingProcess);
	gFailingProcess = nullptr;
	resetOptions();
	gSkipUserInput = 0;
	gStalledErrorWaitMs = savedWait;
}

// ---- the whole program ------------------------------------------------------------

TEST(ReporterProgram, LanguageGivenOnTheCommandLine)
{
	struct Case {
		const char *args, *before, *after;
	} cases[] = {
		{"-Lang 3 -deferred 1", nullptr, "GERMAN"},
		{"-Lang 0 -deferred 1", "FRENCH", "FRENCH"},
		{"-Lang 17 -deferred 1", nullptr, "<none>"},
		{"-Lang 8 -deferred 1", nullptr, "TCHINESE"},
		{"-deferred 1", "RUSSIAN", "RUSSIAN"},
	};
	for (const Case &c : cases) {
		setReporterValue("lang", c.before);
		EXPECT_EQ(veRun(VE_EXE, c.args), 0u) << c.args;
		EXPECT_EQ(reporterValue("lang"), c.after) << c.args;
	}
	setReporterValue("lang", nullptr);
}

#define SKIP_WITHOUT_FAILER()                                                   \
	do {                                                                        \
		if (!veHaveFailer())                                                    \
			GTEST_SKIP() << "no mingw-w64 compiler: the failing program is missing"; \
	} while (0)

// The failing program launches the reporter with the crash handler's
// switches; it exits with 10 + the answer word when the reporter ended and
// left it alive, and is ended with -1 when the reporter terminated it.
TEST(ReporterProgram, CrashReportOfTheFailingProgram)
{
	SKIP_WITHOUT_FAILER();
	std::string reporter = "-reporter \"" + veDosPath(VE_EXE) + "\"";
	// The windows come up and close by themselves at the end.
	const std::string close = " -extra \"-ForceAutoClose 1\"";
	struct Case {
		std::string args;
		DWORD exitCode;
	} cases[] = {
		{"-s errortext hello -i leaveCrashesUpForever 1" + close, 10},
		{"-s errortext hello" + close, 0xFFFFFFFFu},
		{"-threads 4 -i errortype 3" + close, 0xFFFFFFFFu},
		{"-high -s errortext upstairs" + close, 0xFFFFFFFFu},
		{"-i leaveCrashesUpForever 1 -extra \"-ForceAutoClose 1 -dontsenddumps -productionMode\"", 10},
		{"-extra \"-ForceAutoClose 1 -xperfMode\"", 10}, // a performance trace leaves the process alone
		{"-slen big text 2147483647 -slen neg text -5 -saddr zero 0 9 -saddr wild -4294967296 9" + close, 0xFFFFFFFFu},
	};
	for (const Case &c : cases) {
		DWORD code = veRun(VE_FAILER, c.args + " " + reporter);
		if (code == 77)
			continue; // no memory above 2 GB
		EXPECT_EQ(code, c.exitCode) << c.args;
	}
	// Random blocks: the reporter reads each through to its end of run.
	for (unsigned seed : {3u, 11u, 2026u, 99991u}) {
		EXPECT_EQ(veRun(VE_FAILER, "-random " + std::to_string(seed) + " 400" + close + " " + reporter), 0xFFFFFFFFu)
			<< seed;
		DWORD code = veRun(VE_FAILER, "-high -random " + std::to_string(seed) + " 400" + close + " " + reporter);
		EXPECT_TRUE(code == 0xFFFFFFFFu || code == 77) << seed << ": " << code; // 77: no memory above 2 GB
	}
}
