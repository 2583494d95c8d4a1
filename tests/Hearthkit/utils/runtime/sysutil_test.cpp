/*
 * Checks helpers for the shell, disk space, debugger waiting, file mappings, process starts, DLL
 * loading, tracing, the clipboard and windows. Most tests replace the outward call with a recorder
 * that appends to a global list, run the helper and compare the list with exact texts. The hooks
 * and lists are shared by the whole program, so a test clears its list first and resets the
 * switches it changed. Monitor threads outlive their test, which is why the fake disk source has a
 * lasting off switch.
 */
#include "hk_test.h"
#include "hk_startup.h"

#include <string.h>

#include <windows.h>

#include "stackwalk.h"
#include "sysutil.h"

// ---- Opening, shortcuts and the free-space monitor ----------------------------------------

#include <shlobj.h>
#include <string>
#include <vector>

#include "alerts.h"
#include "earray.h"
#include "fileutil.h"
#include "ThreadManager.h"
#include "timedcallback.h"

namespace {

// Holds copies of the texts, so a record stays valid after the helper's own strings are gone.
struct ShellCall {
	std::string operation, file;
	int show;
};
std::vector<ShellCall> gShellCalls;

HINSTANCE recordShell(HWND, const char *operation, const char *file, const char *, const char *, INT show)
{
	gShellCalls.push_back({operation ? operation : "", file ? file : "", show});
	// ShellExecute reports success with a value above 32, so 33 is the smallest success.
	return (HINSTANCE)33;
}

// The process id in the name keeps parallel runs apart. The result of the creation is ignored, so
// a folder left from before is used again. The returned path has no trailing backslash.
std::string tempFolder(const char *name)
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	std::string dir = std::string(tmp) + name + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(dir.c_str(), nullptr);
	return dir;
}

} // namespace

TEST(SysUtil, ShellOpenGoesThroughTheOverride)
{
	gShellCalls.clear();
	shellExecuteSetOverride(recordShell);
	shellOpenFile("c:/some/file.txt");
	ASSERT_EQ(gShellCalls.size(), 1u);
	EXPECT_EQ(gShellCalls[0].operation, "open");
	EXPECT_EQ(gShellCalls[0].file, "c:/some/file.txt");
	EXPECT_EQ(gShellCalls[0].show, SW_SHOW);

	// No documentation host by default: nothing is opened.
	EXPECT_STREQ(gDocumentationHost, "");
	openDocumentationPage("Topic");
	EXPECT_EQ(gShellCalls.size(), 1u);
	strcpy(gDocumentationHost, "docs.invalid");
	openDocumentationPage("Some+Topic");
	// Back to the default, so that later calls open nothing.
	gDocumentationHost[0] = 0;
	ASSERT_EQ(gShellCalls.size(), 2u);
	EXPECT_EQ(gShellCalls[1].file, "http://docs.invalid:8081/display/Some+Topic");
	shellExecuteSetOverride(nullptr);
}

TEST(SysUtil, ShortcutIsSavedAndReadsBack)
{
	std::string dir = tempFolder("hk_lnk_");
	std::string target = dir + "\\tool.exe";
	HANDLE h = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	// The shortcut only needs a target that exists, so the file stays empty.
	CloseHandle(h);
	std::string link = dir + "\\Tool";
	// The link name has no extension and the working folder is null: the helper adds ".lnk" and
	// takes the folder of the target, as the checks below read back.
	ASSERT_EQ(createShellShortcut(target.c_str(), link.c_str(), 0, nullptr, "-a \"b c\"", "The tool"), 1);
	std::string saved = link + ".lnk";
	ASSERT_NE(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);

	CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
	IShellLinkW *sl = nullptr;
	ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void **)&sl)));
	IPersistFile *pf = nullptr;
	ASSERT_TRUE(SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void **)&pf)));
	// OLE wants 16-bit characters. Copying them one by one is right only for a plain ASCII path,
	// as is the narrowing the other way below.
	std::u16string wsaved(saved.begin(), saved.end());
	ASSERT_TRUE(SUCCEEDED(pf->Load((LPCOLESTR)wsaved.c_str(), STGM_READ)));
	WCHAR buf[MAX_PATH];
	auto narrow = [](const WCHAR *w) {
		std::string s;
		for (; *w; w++)
			s += (char)*w;
		return s;
	};
	sl->GetArguments(buf, MAX_PATH);
	EXPECT_EQ(narrow(buf), "-a \"b c\"");
	sl->GetDescription(buf, MAX_PATH);
	EXPECT_EQ(narrow(buf), "The tool");
	sl->GetWorkingDirectory(buf, MAX_PATH);
	std::string wd = narrow(buf);
	// Both paths are brought to forward slashes, so the comparison does not depend on which kind
	// the shortcut stores.
	for (char &c : wd)
		if (c == '\\')
			c = '/';
	std::string expectedDir = dir;
	for (char &c : expectedDir)
		if (c == '\\')
			c = '/';
	EXPECT_EQ(wd, expectedDir);
	int show = 0;
	sl->GetShowCmd(&show);
	EXPECT_EQ(show, SW_SHOWNORMAL);
	// Both interfaces must be released before CoUninitialize ends COM on this thread.
	pf->Release();
	sl->Release();
	CoUninitialize();

	// Already ending in ".lnk", and an explicit working folder.
	std::string link2 = dir + "\\Two.lnk";
	EXPECT_EQ(createShellShortcut(target.c_str(), link2.c_str(), -1, "c:/", nullptr, nullptr), 1);
	EXPECT_NE(GetFileAttributesA(link2.c_str()), INVALID_FILE_ATTRIBUTES);
	// A name that already ends in ".lnk" must not get a second one.
	EXPECT_EQ(GetFileAttributesA((link2 + ".lnk").c_str()), INVALID_FILE_ATTRIBUTES);
	// A target without a folder and no working folder fails.
	EXPECT_EQ(createShellShortcut("tool.exe", (dir + "\\Three").c_str(), 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(deleteDirectoryTree(dir.c_str(), 1), 1);
}

namespace {

uint64_t gFree, gTotal;
BOOL gSourceOk = TRUE;
std::string gRootAsked;
// Separate from gSourceOk because it has to stay off after the thread test: the monitor thread
// goes on calling fakeSource, and a success there could add alerts to another test.
bool gSourceActive = true;

BOOL fakeSource(const char *root, uint64_t *freeToCaller, uint64_t *total)
{
	gRootAsked = root;
	*freeToCaller = gFree;
	*total = gTotal;
	// Fails when either switch is off, though both numbers have been written by then.
	return gSourceOk && gSourceActive;
}

uint32_t gNow;
uint32_t fakeClock(void)
{
	return gNow;
}

struct Alert {
	std::string key, text;
	int level;
};
std::vector<Alert> gAlerts;

void recordAlert(const char *key, int level, int, const char *text, void *)
{
	gAlerts.push_back({key, text, level});
}

std::vector<uint64_t> gCallbacks;
void recordCallback(uint64_t freeBytes, void *user)
{
	// Adds the user pointer to the byte count, so one number proves both arguments: 500000 free
	// with user data 7 is recorded as 500007.
	gCallbacks.push_back(freeBytes + (uint64_t)(uintptr_t)user);
}

} // namespace

TEST(SysUtil, FreeSpaceMonitorAlertsOncePerInterval)
{
	Earray_InitSystem();
	// The monitor thread of the case below may still be running: its source
	// stays switched off again afterwards.
	bool wasActive = gSourceActive;
	gSourceActive = true;
	diskSpaceMonitorSetSourceForTest(fakeSource);
	diskSpaceMonitorSetClockForTest(fakeClock);
	alertsSetTestHook(recordAlert, nullptr);
	gAlerts.clear();
	gCallbacks.clear();
	// Filled in by hand and checked directly, so no thread is involved and the fake clock decides
	// every result.
	DiskSpaceWatch w = {};
	w.driveLetter = 'c';
	w.minPercent = 10;
	w.secondsBetweenAlerts = 60;
	gFree = 50;
	gTotal = 1000; // 5 percent free
	// With 60 seconds between alerts, the alert at 1000 silences 1001, 1030 and 1059. At 1060 the
	// interval is just complete and the next alert comes, which silences 1061; 1200 is free again.
	const uint32_t times[] = {1000, 1001, 1030, 1059, 1060, 1061, 1200};
	for (uint32_t t : times)
	{
		gNow = t;
		diskSpaceMonitorCheck(&w);
	}
	ASSERT_EQ(gAlerts.size(), 3u); // at 1000, 1060 and 1200
	EXPECT_EQ(gAlerts[0].key, "DISK_NEARLY_FULL");
	EXPECT_EQ(gAlerts[0].level, 2);
	EXPECT_EQ(gAlerts[0].text, "Drive c has only 5 percent free space");
	EXPECT_EQ(gRootAsked, "c:\\");

	// Enough space, a failed query, totals without a hundredth, the switch.
	gAlerts.clear();
	// Clears the interval, so that the silence below comes from each case and not from the alert
	// at 1200.
	w.lastAlertTime = 0;
	// In order: 20 percent free is above the minimum of 10, the query fails, totals of 99 and 0
	// have an integer hundredth of 0, and the check is switched off while space is low.
	struct Case { uint64_t freeBytes, total; BOOL ok; int disabled; } quiet[] = {
		{200, 1000, TRUE, 0}, {50, 1000, FALSE, 0}, {0, 99, TRUE, 0}, {0, 0, TRUE, 0}, {50, 1000, TRUE, 1},
	};
	for (const Case &c : quiet)
	{
		gFree = c.freeBytes;
		gTotal = c.total;
		gSourceOk = c.ok;
		DisableFreeDiskSpaceCheck = c.disabled;
		diskSpaceMonitorCheck(&w);
	}
	gSourceOk = TRUE;
	DisableFreeDiskSpaceCheck = 0;
	EXPECT_EQ(gAlerts.size(), 0u);

	// The byte minimum alone, and the callback through the timed callbacks.
	w.minPercent = 0;
	// Half the drive is free, so only the byte minimum can raise this alert: 500000 is below
	// 1000000.
	w.minBytes = 1000000;
	w.callback = recordCallback;
	w.userData = (void *)7;
	gFree = 500000;
	gTotal = 1000000;
	TimedCallback_Startup();
	diskSpaceMonitorCheck(&w);
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0].text, "Drive c has only 50 percent free space");
	EXPECT_TRUE(gCallbacks.empty()) << "runs on the ticking thread";
	// The check only queues the callback; the tick runs it. Before this line gCallbacks must be
	// empty.
	TimedCallback_Tick(0, 1);
	ASSERT_EQ(gCallbacks.size(), 1u);
	EXPECT_EQ(gCallbacks[0], 500007u);
	diskSpaceMonitorSetClockForTest(nullptr);
	gSourceActive = wasActive;
}

TEST(SysUtil, FreeSpaceMonitorThreadChecksTheDrive)
{
	Earray_InitSystem();
	tmRegisterMainThread();
	diskSpaceMonitorSetSourceForTest(fakeSource);
	alertsSetTestHook(recordAlert, nullptr);
	gAlerts.clear();
	gFree = 1;
	gTotal = 1000;
	// A character that is not a drive letter is refused with null.
	EXPECT_EQ(diskSpaceMonitorStart('!', 1, 3600, 10, 0, 0, nullptr, nullptr), nullptr);
	// Checks every second but alerts at most once an hour, so exactly one alert is expected
	// however many checks pass during the wait.
	DiskSpaceWatch *w = diskSpaceMonitorStart('q', 1, 3600, 10, 0, 0, nullptr, nullptr);
	ASSERT_TRUE(w);
	EXPECT_EQ(w->minPercent, 10);
	// Polls for up to 50 * 100 ms = 5 seconds and stops at the first alert.
	for (int i = 0; i < 50 && gAlerts.empty(); i++)
		Sleep(100);
	gSourceActive = false; // the thread runs on; its later checks find nothing
	w->secondsBetweenChecks = 3600; // its next sleep lasts past the test
	ASSERT_EQ(gAlerts.size(), 1u);
	// 1 byte free of 1000 is 0.1 percent, which is cut to 0.
	EXPECT_EQ(gAlerts[0].text, "Drive q has only 0 percent free space");
	// Drive letter 0 means the drive of the running executable.
	DiskSpaceWatch *own = diskSpaceMonitorStart(0, 3600, 3600, 1, 0, 0, nullptr, nullptr);
	ASSERT_TRUE(own);
	WCHAR exe[MAX_PATH];
	GetModuleFileNameW(nullptr, exe, MAX_PATH);
	EXPECT_EQ(own->driveLetter, (char)exe[0]);
	EXPECT_EQ(own->minBytes, 0u);
	// The byte minimum is passed as low and high 32-bit halves: 0x89ABCDEF and 0x1 make
	// 0x189ABCDEF.
	DiskSpaceWatch *big = diskSpaceMonitorStart('d', 3600, 3600, 1, 0x89ABCDEFu, 0x1u, nullptr, nullptr);
	ASSERT_TRUE(big);
	EXPECT_EQ(big->minBytes, 0x189ABCDEFull);
	alertsSetTestHook(nullptr, nullptr);
	// Let the threads just started reach their sleep: Wine 8 can fault when a
	// process ends while one of its threads is still starting up.
	Sleep(1000);
}

TEST(SysutilExecutable, NameAndFolder)
{
	std::string name = getExecutableName();
	EXPECT_EQ(name.find('\\'), std::string::npos) << name;
	EXPECT_EQ(name.find("//"), std::string::npos) << name;
	ASSERT_GE(name.size(), strlen("sysutil_test.exe"));
	EXPECT_EQ(name.substr(name.size() - strlen("sysutil_test.exe")), "sysutil_test.exe");
	EXPECT_EQ(getExecutableName(), getExecutableName()); // cached
	char dir[260];
	EXPECT_EQ(getExecutableDir(dir), dir);
	// The folder has forward slashes and no trailing one, so adding "/" and the file name gives
	// the full name back.
	EXPECT_EQ(std::string(dir) + "/sysutil_test.exe", name);
}

// ---- Waiting for a debugger -------------------------------------------------------

#include "hk_asserthook.h"
#include "hk_pebuilder.h"
#include "hk_readall.h"
#include "file.h"
#include "GlobalTypes.h"
#include "memtrack.h"
#include "osutil.h"
#include "process_util.h"
#include "RegistryReader.h"
#include "errortracker.h"
#include "hk_printcapture.h"
#include "loadprint.h"

namespace {

int gPresentAfter; // queries answered "absent" before "present"
int gPresentQueries, gBreaks, gSleeps;

BOOL fakePresent(void)
{
	// The count advances on each query. With gPresentAfter at 3, queries 0 to 2 say absent and the
	// fourth says present.
	return gPresentQueries++ >= gPresentAfter;
}
void fakeBreak(void)
{
	gBreaks++;
}
void fakeSleep(DWORD)
{
	gSleeps++;
}

struct DebuggerOutcome {
	int waited, broke;
};

// Runs one decision from a clean state and returns whether it waited and whether it broke. A
// command text and an argument list exclude each other, so a given text is passed alone, and only
// without one are the arguments used, with a program name put in front.
DebuggerOutcome runDecision(const char *registry, const char *text, std::vector<const char *> args)
{
	// Written even when the case has no registry word, because the value persists and the previous
	// case would decide this one.
	if (registry)
		regSetStringForApp("VeldaneError", "WaitForDebugger", registry);
	else
		regSetStringForApp("VeldaneError", "WaitForDebugger", "");
	WaitForDebuggerHooks hooks = {fakePresent, fakeBreak, fakeSleep};
	waitForDebuggerSetHooksForTest(&hooks);
	// The debugger counts as present at the first query, so a case that decides to wait returns at
	// once.
	gPresentAfter = 0;
	gPresentQueries = gBreaks = gSleeps = 0;
	gWaitingForDebugger = 0;
	if (text)
		waitForDebuggerIfRequested(text, 0, nullptr);
	else {
		args.insert(args.begin(), "prog.exe");
		waitForDebuggerIfRequested(nullptr, (int)args.size(), (char **)args.data());
	}
	waitForDebuggerSetHooksForTest(nullptr);
	return {gWaitingForDebugger, gBreaks};
}

} // namespace

// The switch on the command line is found in any letter case and the break form wins wherever it
// stands. In the registry any non-empty word means wait, but only the exact spelling
// WaitForDebugger_Break also breaks.
TEST(SysutilDebugger, DecisionTable)
{
	struct Case {
		const char *registry, *text;
		std::vector<const char *> args;
		int wait, brk;
	};
	const Case cases[] = {
		{nullptr, "prog.exe -x", {}, 0, 0},
		{nullptr, nullptr, {"-x", "-y"}, 0, 0},
		{nullptr, "prog.exe -WaitForDebugger", {}, 1, 0},
		{nullptr, "prog.exe -waitfordebugger_break", {}, 1, 1},
		{nullptr, nullptr, {"-waitfordebugger_break"}, 1, 1},
		{nullptr, nullptr, {"-WaitForDebugger_Break", "-WaitForDebugger"}, 1, 1},
		{nullptr, nullptr, {"-WaitForDebugger", "-x", "-WAITFORDEBUGGER_BREAK"}, 1, 1},
		{nullptr, nullptr, {"-NoWaitForDebuggerHere"}, 1, 0}, // a substring test
		{"WaitForDebugger_Break", nullptr, {"-WaitForDebugger"}, 1, 1},
		{"waitfordebugger_break", nullptr, {"-x"}, 1, 0}, // registry word is case-sensitive
		{"yes", "prog.exe", {}, 1, 0},
		{"WaitForDebugger_Break", "prog.exe", {}, 1, 1},
		{"", nullptr, {"-WaitForDebugger"}, 1, 0},
	};
	for (const Case &c : cases) {
		DebuggerOutcome o = runDecision(c.registry, c.text, c.args);
		std::string label = std::string(c.registry ? c.registry : "-") + " / " + (c.text ? c.text : "args");
		EXPECT_EQ(o.waited, c.wait) << label;
		EXPECT_EQ(o.broke, c.brk) << label;
	}
	// The value is in the real registry and would make later starts wait.
	regSetStringForApp("VeldaneError", "WaitForDebugger", "");
}

TEST(SysutilDebugger, WaitsUntilTheDebuggerIsPresentThenBreaks)
{
	WaitForDebuggerHooks hooks = {fakePresent, fakeBreak, fakeSleep};
	waitForDebuggerSetHooksForTest(&hooks);
	gPresentAfter = 3;
	gPresentQueries = gBreaks = gSleeps = 0;
	waitForDebuggerAttach(1);
	waitForDebuggerSetHooksForTest(nullptr);
	EXPECT_EQ(gPresentQueries, 4);
	EXPECT_EQ(gSleeps, 4); // one per absent answer and one after
	EXPECT_EQ(gBreaks, 1);
	EXPECT_EQ(gWaitingForDebugger, 1);
}

TEST(SysutilDebugger, BothFormsAtOnceAsserts)
{
	HkAssertRecorder rec;
	WaitForDebuggerHooks hooks = {fakePresent, fakeBreak, fakeSleep};
	// The hooks also keep this test from really waiting or breaking if the call goes on after the
	// assertion.
	waitForDebuggerSetHooksForTest(&hooks);
	const char *argv[] = {"prog.exe"};
	waitForDebuggerIfRequested("prog.exe", 1, (char **)argv);
	waitForDebuggerSetHooksForTest(nullptr);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!argc && !argv");
}

// ---- The executable -------------------------------------------------------------------

TEST(SysutilExecutable, TopFolderAndItsName)
{
	std::string name = getExecutableName();
	std::string back = name;
	for (char &c : back)
		if (c == '/')
			c = '\\';
	size_t first = back.find('\\');
	size_t second = back.find('\\', first + 1);
	ASSERT_NE(second, std::string::npos) << back;
	EXPECT_EQ(getExecutableTopDir(), back.substr(0, second + 1));
	EXPECT_EQ(getExecutableTopDirName(), back.substr(first + 1, second - first - 1));
	EXPECT_EQ(getExecutableTopDir(), getExecutableTopDir()); // cached
}

TEST(SysutilExecutable, FileVersionOfAPeFixtureAndNullWithoutOne)
{
	std::string dir = tempFolder("ver");
	HkPeSpec spec;
	spec.versionResource = true;
	// 65535 is the largest value a 16-bit version part can hold.
	spec.version[0] = 5, spec.version[1] = 10, spec.version[2] = 300, spec.version[3] = 65535;
	std::string withVersion = dir + "\\withversion.exe", without = dir + "\\plain.exe";
	ASSERT_TRUE(hkWriteFile(withVersion.c_str(), hkBuildPe(spec).bytes));
	ASSERT_TRUE(hkWriteFile(without.c_str(), hkBuildPe(HkPeSpec()).bytes));
	// Asking for five parts gives the same text as four, as there are no more.
	const char *expected[] = {"5", "5.10", "5.10.300", "5.10.300.65535", "5.10.300.65535"};
	for (int parts = 1; parts <= 5; parts++) {
		const char *v = getFileVersionText(withVersion.c_str(), parts);
		ASSERT_NE(v, nullptr);
		EXPECT_STREQ(v, expected[parts - 1]);
	}
	// A file without a version resource and a missing file both give null, not an empty text.
	EXPECT_EQ(getFileVersionText(without.c_str(), 4), nullptr);
	EXPECT_EQ(getFileVersionText((dir + "\\missing.exe").c_str(), 4), nullptr);
	// A winelib executable has no version resource of its own.
	EXPECT_EQ(getExecutableVersion(4), nullptr);
	DeleteFileA(withVersion.c_str());
	DeleteFileA(without.c_str());
	RemoveDirectoryA(dir.c_str());
}

TEST(SysutilExecutable, VersionCompare)
{
	struct Case {
		const char *a, *b;
		int result;
	} cases[] = {
		{"1.2", "1.2.0", -1}, {"1.10", "1.9", 1}, {"1.2.3", "1.2.3", 0}, {"2", "10", -1},
		{"1.2.0", "1.2", 1}, {"", "", 0}, {"", "1", -1}, {"3.0.1", "3.0.0.9", 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(versionCompare(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

// ---- File mappings ---------------------------------------------------------------------

namespace {
std::vector<DWORD> gMapSleeps;
void recordMapSleep(DWORD ms)
{
	gMapSleeps.push_back(ms);
}
} // namespace

TEST(SysutilMappings, FailuresAreTriedFiveTimesWithSleepsBetween)
{
	HkAssertRecorder rec;
	// Records the waits instead of sleeping; five real ones would take at least five seconds for
	// each failing call.
	fileMappingSetSleepForTest(recordMapSleep);
	gMapSleeps.clear();
	// Opening a mapping that nobody created fails every time.
	EXPECT_EQ(openFileMappingWithRetries(FILE_MAP_ALL_ACCESS, FALSE, "HkNoSuchMapping", 0), nullptr);
	ASSERT_EQ(gMapSleeps.size(), 5u); // also after the fifth failure
	for (DWORD ms : gMapSleeps) {
		EXPECT_GE(ms, 1000u);
		EXPECT_LT(ms, 1200u);
	}
	ASSERT_EQ(rec.errors(), 1);
	// rfind with position 0 tests only the beginning. The system's own error text follows and may
	// differ between machines.
	EXPECT_EQ(std::string(rec.last().msg).rfind("Failed to map file HkNoSuchMapping. Windows system error message: ", 0), 0u)
		<< rec.last().msg;
	// A size of 0 cannot be created; quiet reports nothing.
	rec.clear();
	gMapSleeps.clear();
	EXPECT_EQ(createFileMappingWithRetries(PAGE_READWRITE, 0, "HkZeroMapping", 1), nullptr);
	EXPECT_EQ(gMapSleeps.size(), 5u);
	EXPECT_EQ(rec.errors(), 0);
	gMapSleeps.clear();
	EXPECT_EQ(createFileMappingWithRetries(PAGE_READWRITE, 0, "HkZeroMapping", 0), nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg).rfind("Failed to map file HkZeroMapping. Windows system error message: ", 0), 0u);
	// Success at once: no sleeps.
	gMapSleeps.clear();
	// This handle stays open until the mapping has been opened a second time: the name of a
	// mapping without a file disappears with its last handle.
	HANDLE h = createFileMappingWithRetries(PAGE_READWRITE, 65536, "HkGoodMapping", 0);
	ASSERT_NE(h, nullptr);
	HANDLE opened = openFileMappingWithRetries(FILE_MAP_ALL_ACCESS, FALSE, "HkGoodMapping", 0);
	ASSERT_NE(opened, nullptr);
	// The last of the 65536 bytes is written next, which shows that the view covers the whole
	// mapping.
	void *view = mapViewOfFileWithRetries(opened, "HkGoodMapping", nullptr, 0);
	ASSERT_NE(view, nullptr);
	((char *)view)[65535] = 1;
	UnmapViewOfFile(view);
	CloseHandle(opened);
	CloseHandle(h);
	EXPECT_TRUE(gMapSleeps.empty());
	fileMappingSetSleepForTest(nullptr);
}

// ---- Commands started ----------------------------------------------------------------

namespace {
std::vector<SystemStartRequest> gStarts;
std::vector<std::string> gStartTexts; // application | command | folder | output?
int recordStart(const SystemStartRequest *r)
{
	// This copy keeps the caller's pointers, which may not outlive the call. The text built next
	// owns its characters and is what the tests compare; null members show as "-".
	gStarts.push_back(*r);
	gStartTexts.push_back(std::string(r->applicationName ? r->applicationName : "-") + " | " + r->commandLine + " | " +
		(r->workingDir ? r->workingDir : "-") + " | " + (r->output ? "output" : "-") + (r->wait ? " | wait" : ""));
	return 4242;
}

std::string systemFolder()
{
	char buf[MAX_PATH];
	GetSystemDirectoryA(buf, MAX_PATH);
	return buf;
}

std::vector<std::string> gAlertTexts;
void recordAlertText(const char *key, int level, int category, const char *text, void *)
{
	gAlertTexts.push_back(std::string(key) + "|" + std::to_string(level) + "|" + std::to_string(category) + "|" + text);
}
} // namespace

// The path holds spaces and an ampersand and must still arrive as one quoted argument. No command
// interpreter appears in the recorded command, so the ampersand has no special meaning.
TEST(SysutilHandleReport, OneQuotedArgumentAndTheLicenceOnlyBySetting)
{
	Earray_InitSystem(); // the scratch stack
	systemSetStartHookForTest(recordStart);
	alertsSetTestHook(recordAlertText, nullptr);
	gStartTexts.clear();
	gAlertTexts.clear();
	reportHandleUsers("FILE_IN_USE", "C:\\data\\a b & c.bin", "handles", "Could not open %s", "it");
	HandleToolAcceptEula = 1;
	// Without a format the alert text starts with an empty line before the affected file. The log
	// name keeps its own extension, while "handles" above gets ".log".
	reportHandleUsers("FILE_IN_USE", "C:\\x.bin", "h.txt", nullptr);
	HandleToolAcceptEula = 0;
	systemSetStartHookForTest(nullptr);
	alertsSetTestHook(nullptr, nullptr);
	std::string log = std::string(fileLogDir()) + "\\handles.log";
	for (char &c : log)
		if (c == '/')
			c = '\\';
	std::string log2 = log.substr(0, log.size() - strlen("handles.log")) + "h.txt";
	ASSERT_EQ(gStartTexts.size(), 2u);
	EXPECT_EQ(gStartTexts[0], "- | handle.exe \"C:\\data\\a b & c.bin\" | - | output");
	EXPECT_EQ(gStartTexts[1], "- | handle.exe -accepteula \"C:\\x.bin\" | - | output");
	ASSERT_EQ(gAlertTexts.size(), 2u);
	EXPECT_EQ(gAlertTexts[0], "FILE_IN_USE|1|0|Could not open it\nAffected file: C:\\data\\a b & c.bin\nHandle.exe output will be found in " + log + "\n");
	EXPECT_EQ(gAlertTexts[1], "FILE_IN_USE|1|0|\nAffected file: C:\\x.bin\nHandle.exe output will be found in " + log2 + "\n");
	// The log starts with the header line of each report.
	std::string first = hkReadWholeFile(log.c_str());
	EXPECT_EQ(first.rfind("Handle output for C:\\data\\a b & c.bin\r\n", 0), 0u) << first;
	DeleteFileA(log.c_str());
	DeleteFileA(log2.c_str());
}

namespace {
std::vector<std::string> gLoads;
HMODULE recordLoad(const char *path, DWORD flags)
{
	gLoads.push_back(std::string(path) + " / " + std::to_string(flags));
	// Null means that nothing was loaded, so the tests can record the paths without bringing those
	// libraries into the process.
	return nullptr;
}
} // namespace

// Printed, the preload is one timed load block: its texts on one line with
// the seconds after them, and no block left open.
TEST(SysutilDlls, PrintedPreloadIsOneTimedLoadBlock)
{
	preloadDLLsSetLoaderForTest(recordLoad);
	int depth = loadGetDepth();
	std::string printed, quiet;
	{
		// The inner block ends the capture before the checks run, so their own messages reach the
		// real output.
		HkCapturedOutput out;
		preloadDLLs(0);
		printed = out.take();
		preloadDLLs(1);
		quiet = out.take();
	}
	preloadDLLsSetLoaderForTest(nullptr);
	EXPECT_EQ(loadGetDepth(), depth);
	EXPECT_EQ(printed.rfind("Preloading DLLs...done.", 0), 0u) << printed;
	// Takes the last bracket, since the seconds are printed after all the other text.
	size_t open = printed.rfind('(');
	ASSERT_NE(open, std::string::npos) << printed;
	double seconds = -1;
	EXPECT_EQ(sscanf(printed.c_str() + open, "(%lf)\n", &seconds), 1) << printed;
	EXPECT_GE(seconds, 0.0);
	EXPECT_EQ(printed.back(), '\n');
	EXPECT_EQ(quiet, "");
}

TEST(SysutilDlls, SystemDllsFromTheSystemFolderOthersBesideTheExecutable)
{
	preloadDLLsSetLoaderForTest(recordLoad);
	gLoads.clear();
	preloadDLLs(1);
	memMapTrickPreloadDLLs(1);
	preloadDLLsSetLoaderForTest(nullptr);
	char dir[260];
	std::string exeDir = getExecutableDir(dir);
	for (char &c : exeDir)
		if (c == '/')
			c = '\\';
	// Flag 8 is LOAD_WITH_ALTERED_SEARCH_PATH and goes with full paths. Flag 2048 is
	// LOAD_LIBRARY_SEARCH_SYSTEM32 and goes with bare names, so those come from the system folder
	// only.
	std::vector<std::string> expected = {
		"C:\\Program Files\\Google\\Google Desktop Search\\GoogleDesktopNetwork1.dll / 8",
		exeDir + "\\nvtt.dll / 8",
		"hnetcfg.dll / 2048",
		"odbc32.dll / 2048",
		"odbcbcp.dll / 2048",
	};
	ASSERT_EQ(gLoads.size(), 10u);
	// Both functions load the same five in the same order, so entry i is compared with i % 5:
	// entry 7 with the third.
	for (size_t i = 0; i < gLoads.size(); i++)
		EXPECT_EQ(gLoads[i], expected[i % 5]);
	EXPECT_TRUE(stackWalkInitDone()) << "the debug-help library comes through the stack walker";
	// The held range is free again.
	MEMORY_BASIC_INFORMATION mbi;
	ASSERT_TRUE(VirtualQuery((void *)0x30000000, &mbi, sizeof(mbi)));
	EXPECT_NE(mbi.Type, (DWORD)MEM_MAPPED);
}

// ---- Tracing ------------------------------------------------------------------------

namespace {
uint32_t gTraceNow;
uint32_t traceClock(void)
{
	return gTraceNow;
}
std::vector<std::string> gXperfSent;
int recordXperf(const char *data, const char *file)
{
	gXperfSent.push_back(std::string(data) + " | " + file);
	return 1;
}
} // namespace

// Follows one fake clock through the rules that hold a trace back. A forced trace passes the
// throttle on its name but not the minimum delay between any two, and names that could alter the
// script's command line never start anything.
TEST(SysutilTrace, ThrottlesMinimumDelayAndSafeScriptLines)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	std::string dir = tempFolder("xperf");
	xperfSetToolsDirForTest(dir.c_str());
	xperfSetClockForTest(traceClock);
	xperfResetForTest();
	xperfClearThrottles();
	systemSetStartHookForTest(recordStart);
	gStartTexts.clear();
	// With /s, cmd removes only the first and the last quote after /c and keeps the rest, hence
	// the doubled quotes around the script and its argument.
	std::string cmd = "\"" + systemFolder() + "\\cmd.exe\" /s /c \"\"" + dir + "\\xpcirc.bat\" \"";
	std::string suffix = std::string(".") + GlobalTypeToShortName(GetAppGlobalType()) + "." +
		std::to_string(GetAppGlobalID()) + "." + std::to_string(GetCurrentProcessId()) + ".";

	// Scripts are off by default.
	gTraceNow = 100000;
	xperfDump("crash");
	EXPECT_TRUE(gStartTexts.empty());

	EnableXperfScripts = 1;
	// Starts from clean throttles, so the refused attempt above cannot influence the sequence.
	xperfResetForTest();
	xperfClearThrottles();
	gTraceNow = 200000;
	xperfDumpNoForce("lag");          // starts
	gTraceNow += 5;
	xperfDump("lag");                 // forced, but within the minimum delay
	gTraceNow += 30;
	xperfDumpNoForce("lag");          // the name's second event: a flood begins
	gTraceNow += 30;
	xperfDump("lag");                 // forced: the name throttle does not hold it
	gTraceNow += 30;
	xperfDumpNoForce("other");        // another name
	// Of the five calls, those at 200000, 200065 and 200095 start. The one at 200005 is too close
	// to the first, and the one at 200035 is held by its name.
	ASSERT_EQ(gStartTexts.size(), 3u);
	EXPECT_EQ(gStartTexts[0], "- | " + cmd + "lag" + suffix + "200000\"\" | " + dir + " | -");
	EXPECT_EQ(gStartTexts[1], "- | " + cmd + "lag" + suffix + "200065\"\" | " + dir + " | -");
	EXPECT_EQ(gStartTexts[2], "- | " + cmd + "other" + suffix + "200095\"\" | " + dir + " | -");

	// Names that could change the script's line are refused.
	HkAssertRecorder rec;
	// Moves well past the delay, so the three refusals can only come from the names.
	gTraceNow += 100;
	xperfDump("a\" & del x");
	xperfDump("a b");
	xperfView("x|y");
	EXPECT_EQ(gStartTexts.size(), 3u);
	EXPECT_EQ(rec.errors(), 3);

	// Forced traces and the programmer machine.
	ForceNoXperf = 1;
	gTraceNow += 100;
	xperfDumpNoForce("third");
	EXPECT_EQ(gStartTexts.size(), 3u);
	xperfDump("third");
	EXPECT_EQ(gStartTexts.size(), 4u);
	ForceNoXperf = 0;

	// The viewer waits in the folder.
	xperfView("lag.etl");
	ASSERT_EQ(gStartTexts.size(), 5u);
	EXPECT_EQ(gStartTexts[4], "- | \"" + systemFolder() + "\\cmd.exe\" /s /c \"\"" + dir + "\\view.bat\" \"lag.etl\"\" | " +
		dir + " | - | wait");

	systemSetStartHookForTest(nullptr);
	xperfSetClockForTest(nullptr);
	xperfSetToolsDirForTest(nullptr);
	xperfClearThrottles();
	EnableXperfScripts = 0;
	RemoveDirectoryA(dir.c_str());
}

TEST(SysutilTrace, TheTraceIsSentOnceItsFileExistsOrGivenUpAfter300Seconds)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	std::string dir = tempFolder("xperfsend");
	CreateDirectoryA((dir + "\\traces").c_str(), nullptr);
	xperfSetToolsDirForTest(dir.c_str());
	errorReportSetXperfSender(recordXperf);
	gXperfSent.clear();

	// Allocated with the tracked allocator because the callback frees the request and its file
	// name when it is done.
	XperfSendRequest *r = (XperfSendRequest *)hkCalloc(1, sizeof(XperfSendRequest));
	r->traceFile = (char *)hkMalloc(16);
	strcpy(r->traceFile, "t1.etl");
	r->data = nullptr;
	xperf_SendToErrorTrackerCB(nullptr, 10.0f, r); // no file yet: waits again
	EXPECT_TRUE(gXperfSent.empty());
	EXPECT_FLOAT_EQ(r->secondsWaited, 10.0f);
	std::vector<uint8_t> one = {1};
	ASSERT_TRUE(hkWriteFile((dir + "\\traces\\t1.etl").c_str(), one));
	// The first call queued itself again. That entry has to go before the direct call below frees
	// the request, or a later tick would use freed memory.
	TimedCallback_RemoveByFunction(xperf_SendToErrorTrackerCB);
	xperf_SendToErrorTrackerCB(nullptr, 10.0f, r); // sends and frees
	ASSERT_EQ(gXperfSent.size(), 1u);
	// A null data pointer reaches the sender as an empty text, so the record begins with the
	// separator.
	EXPECT_EQ(gXperfSent[0], " | " + dir + "\\traces\\t1.etl");

	XperfSendRequest *late = (XperfSendRequest *)hkCalloc(1, sizeof(XperfSendRequest));
	late->traceFile = (char *)hkMalloc(16);
	strcpy(late->traceFile, "t2.etl");
	// The limit is already used up and the file never appears, so this single call gives up. The
	// request is freed and must not be read afterwards.
	late->secondsWaited = 300.0f;
	xperf_SendToErrorTrackerCB(nullptr, 10.0f, late); // given up, freed
	EXPECT_EQ(gXperfSent.size(), 1u);
	TimedCallback_RemoveByFunction(xperf_SendToErrorTrackerCB);

	errorReportSetXperfSender(nullptr);
	xperfSetToolsDirForTest(nullptr);
	DeleteFileA((dir + "\\traces\\t1.etl").c_str());
	RemoveDirectoryA((dir + "\\traces").c_str());
	RemoveDirectoryA(dir.c_str());
}

// ---- Clipboard, console and process windows -------------------------------------------

TEST(WinText, LineEnds)
{
	// Each line end grows by one byte, so the output can need twice the length of the input. Both
	// functions return the position of the terminator. Stripping also removes carriage returns
	// that no newline follows, as at the end of "x\r\ny\r\r".
	char buf[64];
	const char *src = "a\nb\n\nc";
	char *end = textToCRLF(buf, src);
	EXPECT_STREQ(buf, "a\r\nb\r\n\r\nc");
	EXPECT_EQ(end, buf + strlen(buf));
	end = textStripCR(buf, "x\r\ny\r\r");
	EXPECT_STREQ(buf, "x\ny");
	EXPECT_EQ(end, buf + 3);
}

TEST(WinClipboard, RoundTripsOfBothKinds)
{
	// Needs the display (Xvfb under the test runner).
	ASSERT_TRUE(winCopyToClipboard("one\ntwo"));
	const char *ansi = winGetClipboardAnsiText();
	ASSERT_NE(ansi, nullptr);
	// The ANSI text comes back with the line ends the clipboard stores, while the other reader
	// removes the carriage returns again.
	EXPECT_STREQ(ansi, "one\r\ntwo");
	const char *text = winGetClipboardText(); // the system's conversion, "\r" removed
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "one\ntwo");

	// Contains two- and three-byte UTF-8 sequences as well as a newline, so the way to the
	// clipboard and back must restore both.
	const char *utf8 = "gr\xC3\xBC\xC3\x9F\n\xE2\x82\xAC 5";
	ASSERT_TRUE(winCopyToClipboardUnicode(utf8));
	text = winGetClipboardText();
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, utf8);
	EXPECT_EQ(winGetClipboardText(), text); // the same cached buffer

	ASSERT_TRUE(OpenClipboard(nullptr));
	EmptyClipboard();
	CloseClipboard();
	// An empty clipboard gives null and not the text cached from the call before.
	EXPECT_EQ(winGetClipboardText(), nullptr);
	EXPECT_EQ(winGetClipboardAnsiText(), nullptr);
}

namespace {
LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
	return DefWindowProcW(w, m, wp, lp);
}
} // namespace

TEST(WinProcessWindows, FindHideAndShowTheWindowsOfAProcess)
{
	WNDCLASSW wc = {};
	wc.lpfnWndProc = plainProc;
	wc.hInstance = GetModuleHandleW(nullptr);
	wc.lpszClassName = L"HkWinutilTest";
	RegisterClassW(&wc);
	HWND w = CreateWindowExW(0, L"HkWinutilTest", L"t", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
		wc.hInstance, nullptr);
	ASSERT_NE(w, nullptr);
	// The system keeps windows of its own in the process too.
	HWND found = findProcessWindow(GetCurrentProcessId());
	ASSERT_NE(found, nullptr);
	DWORD owner = 0;
	// Only the owner is checked, because the window found may be one of the system's and not w.
	GetWindowThreadProcessId(found, &owner);
	EXPECT_EQ(owner, GetCurrentProcessId());
	showProcessWindows(GetCurrentProcessId());
	// w was created without WS_VISIBLE, so being visible now is the work of showProcessWindows.
	EXPECT_TRUE(IsWindowVisible(w));
	hideProcessWindows(GetCurrentProcessId());
	EXPECT_FALSE(IsWindowVisible(w));
	EXPECT_EQ(findProcessWindow(0x7FFFFFF0u), nullptr);
	DestroyWindow(w);
	// No console window under the test runner: the console calls do nothing.
	if (!getConsoleWindowHandle()) {
		EXPECT_FALSE(isConsoleWindowVisible());
		hideConsoleWindow();
		printConsoleBanner();
	}
}

TEST(SysutilTrace, AutoStartNeedsSixOhAOneSixtyFourBitProcessorAndTheScript)
{
	std::string dir = tempFolder("xperfauto");
	xperfSetToolsDirForTest(dir.c_str());
	systemSetStartHookForTest(recordStart);
	EnableXperfScripts = 1;
	gStartTexts.clear();
	osSetVersionForTest(6, 1);
	osSet64BitForTest(1);
	xperfAutoStart(); // no script
	EXPECT_TRUE(gStartTexts.empty());
	std::string script = dir + "\\xpcirc-autostart.bat";
	// Only the existence of the script matters here, so a single character is enough.
	ASSERT_TRUE(hkWriteFile(script.c_str(), std::vector<uint8_t>{'@'}));
	xperfAutoStart();
	ASSERT_EQ(gStartTexts.size(), 1u);
	EXPECT_EQ(gStartTexts[0], "- | \"" + systemFolder() + "\\cmd.exe\" /s /c \"\"" + script + "\"\" | " + dir + " | -");
	// From here one condition fails at a time: first the 64-bit processor with version 6.1, then
	// version 5.1 with the 64-bit answer back on. Neither adds a start.
	osSet64BitForTest(0);
	xperfAutoStart();
	osSet64BitForTest(1);
	osSetVersionForTest(5, 1);
	xperfAutoStart();
	EXPECT_EQ(gStartTexts.size(), 1u);
	// 0, 0 and -1 end the forced answers, so later tests see the real system again.
	osSetVersionForTest(0, 0);
	osSet64BitForTest(-1);
	EnableXperfScripts = 0;
	systemSetStartHookForTest(nullptr);
	xperfSetToolsDirForTest(nullptr);
	DeleteFileA(script.c_str());
	RemoveDirectoryA(dir.c_str());
}
