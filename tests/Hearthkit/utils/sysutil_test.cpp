/*
 * Compares the system helpers with what Windows itself reports, or feeds them fakes that record
 * each call. Shell launches go to gShellCalls, alerts to gAlerts and free-space callbacks to
 * gCallbacks, while gFree, gTotal and gNow supply the disk figures and the time. The hooks are
 * shared by the whole process, so each case clears the records it reads. The monitor's thread case
 * must follow the interval case: it leaves threads running and the fake disk source switched off
 * for good.
 */
#include "hk_test.h"

#include <string.h>

#include <windows.h>

#include "sysutil.h"

TEST(SysUtil, ComputerNameIsTheSystemsInUtf8AndCached)
{
	WCHAR wide[1024];
	DWORD len = 1024;
	ASSERT_TRUE(GetComputerNameW(wide, &len));
	char expected[1024];
	ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, wide, -1, expected, sizeof(expected), nullptr, nullptr), 0);

	const char *name = getComputerNameUTF8();
	EXPECT_STREQ(name, expected);
	EXPECT_GT(strlen(name), 0u);
	// Compares pointers, not text: the second call must return the same buffer.
	EXPECT_EQ(getComputerNameUTF8(), name);
}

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

struct ShellCall {
	std::string operation, file;
	int show;
};
std::vector<ShellCall> gShellCalls;

HINSTANCE recordShell(HWND, const char *operation, const char *file, const char *, const char *, INT show)
{
	// A std::string cannot be built from a null pointer, so null is recorded as empty text.
	gShellCalls.push_back({operation ? operation : "", file ? file : "", show});
	// ShellExecute signals success with any value above 32.
	return (HINSTANCE)33;
}

// The process id keeps runs at the same time apart. GetTempPathA ends its result with a backslash,
// so the name follows directly.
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
	// Cleared before the checks, so a failed ASSERT_ cannot leave the host set for later cases.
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
	CloseHandle(h);
	std::string link = dir + "\\Tool";
	ASSERT_EQ(createShellShortcut(target.c_str(), link.c_str(), 0, nullptr, "-a \"b c\"", "The tool"), 1);
	std::string saved = link + ".lnk";
	ASSERT_NE(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);

	CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
	IShellLinkW *sl = nullptr;
	ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void **)&sl)));
	IPersistFile *pf = nullptr;
	ASSERT_TRUE(SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void **)&pf)));
	// Widens each char on its own, which gives the right path only for ASCII names.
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
	// No working folder was given, so the target's own folder is expected. Both sides are brought
	// to forward slashes first, because the separator style is not what is being checked.
	sl->GetWorkingDirectory(buf, MAX_PATH);
	std::string wd = narrow(buf);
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
	// Both interfaces must be released before COM is shut down on this thread.
	pf->Release();
	sl->Release();
	CoUninitialize();

	// Already ending in ".lnk", and an explicit working folder.
	std::string link2 = dir + "\\Two.lnk";
	EXPECT_EQ(createShellShortcut(target.c_str(), link2.c_str(), -1, "c:/", nullptr, nullptr), 1);
	EXPECT_NE(GetFileAttributesA(link2.c_str()), INVALID_FILE_ATTRIBUTES);
	EXPECT_EQ(GetFileAttributesA((link2 + ".lnk").c_str()), INVALID_FILE_ATTRIBUTES);
	// A target without a folder and no working folder fails.
	EXPECT_EQ(createShellShortcut("tool.exe", (dir + "\\Three").c_str(), 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(deleteDirectoryTree(dir.c_str(), 1), 1);
}

namespace {

uint64_t gFree, gTotal;
BOOL gSourceOk = TRUE;
std::string gRootAsked;
bool gSourceActive = true;

// Both flags make the query fail: gSourceOk for a single row of a test, gSourceActive to keep
// monitor threads quiet once their case is done.
BOOL fakeSource(const char *root, uint64_t *freeToCaller, uint64_t *total)
{
	gRootAsked = root;
	*freeToCaller = gFree;
	*total = gTotal;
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
	// Adds the user pointer to the byte count, so one number proves that both arrived: 500000 and
	// 7 give 500007.
	gCallbacks.push_back(freeBytes + (uint64_t)(uintptr_t)user);
}

} // namespace

TEST(SysUtil, FreeSpaceMonitorAlertsOncePerInterval)
{
	diskSpaceMonitorSetSourceForTest(fakeSource);
	diskSpaceMonitorSetClockForTest(fakeClock);
	alertsSetTestHook(recordAlert, nullptr);
	gAlerts.clear();
	gCallbacks.clear();
	DiskSpaceWatch w = {};
	w.driveLetter = 'c';
	w.minPercent = 10;
	w.secondsBetweenAlerts = 60;
	gFree = 50;
	gTotal = 1000; // 5 percent free
	// With a 60 second interval, 1059 is 59 seconds after the first alert and stays silent, 1060
	// alerts and starts a new interval, and 1061 is silent again.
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
	// With the last alert at 0 and the clock still at 1200, the interval has long passed, so
	// silence below must come from the rows themselves.
	w.lastAlertTime = 0;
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
	// The percentage limit is now 0, so only this one can trigger: 500000 free bytes are below
	// 1000000, though half the drive is free.
	w.minBytes = 1000000;
	w.callback = recordCallback;
	w.userData = (void *)7;
	gFree = 500000;
	gTotal = 1000000;
	// The check queues its callback with the timed callbacks, so both systems must be up before
	// it; the callback runs only in the tick further down.
	Earray_InitSystem();
	TimedCallback_Startup();
	diskSpaceMonitorCheck(&w);
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0].text, "Drive c has only 50 percent free space");
	EXPECT_TRUE(gCallbacks.empty()) << "runs on the ticking thread";
	TimedCallback_Tick(0, 1);
	ASSERT_EQ(gCallbacks.size(), 1u);
	EXPECT_EQ(gCallbacks[0], 500007u);
	diskSpaceMonitorSetClockForTest(nullptr);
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
	// A character that is not a drive letter gives null.
	EXPECT_EQ(diskSpaceMonitorStart('!', 1, 3600, 10, 0, 0, nullptr, nullptr), nullptr);
	DiskSpaceWatch *w = diskSpaceMonitorStart('q', 1, 3600, 10, 0, 0, nullptr, nullptr);
	ASSERT_TRUE(w);
	EXPECT_EQ(w->minPercent, 10);
	// Polls for up to 5 seconds, since the alert comes from the monitor's own thread.
	for (int i = 0; i < 50 && gAlerts.empty(); i++)
		Sleep(100);
	gSourceActive = false; // the thread runs on; its later checks find nothing
	w->secondsBetweenChecks = 3600; // its next sleep lasts past the test
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0].text, "Drive q has only 0 percent free space");
	// Drive letter 0 selects the drive this executable runs from.
	DiskSpaceWatch *own = diskSpaceMonitorStart(0, 3600, 3600, 1, 0, 0, nullptr, nullptr);
	ASSERT_TRUE(own);
	WCHAR exe[MAX_PATH];
	GetModuleFileNameW(nullptr, exe, MAX_PATH);
	EXPECT_EQ(own->driveLetter, (char)exe[0]);
	EXPECT_EQ(own->minBytes, 0u);
	// The byte minimum comes as two 32-bit halves, low half first: 0x89ABCDEF and 1 make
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
	// Without this the subtraction below could wrap around for a short name and make substr throw.
	ASSERT_GE(name.size(), strlen("sysutil_test.exe"));
	EXPECT_EQ(name.substr(name.size() - strlen("sysutil_test.exe")), "sysutil_test.exe");
	EXPECT_EQ(getExecutableName(), getExecutableName()); // cached
	char dir[260];
	EXPECT_EQ(getExecutableDir(dir), dir);
	EXPECT_EQ(std::string(dir) + "/sysutil_test.exe", name);
}
