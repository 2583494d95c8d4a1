// Console colours, the debugger-or-console print (no debugger here, so
// the text takes the console road; a pipe stands for the console).
#include "hk_test.h"
#include "hk_printcapture.h"
#include "hk_readall.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "winutil.h"

TEST(ConsolePrint, WithoutDebuggerTextGoesToStandardOutput)
{
	ASSERT_FALSE(IsDebuggerPresent());
	// The pipe is written and read by the same thread, so its 65536-byte buffer has to hold the
	// text: a write to a full pipe would wait for a reader that comes only after the prints.
	HANDLE readEnd, writeEnd;
	ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, NULL, 1 << 16));
	HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
	SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // before the sink's first print
	// 1 << 40 has 32 zero bits at its low end, so an argument cut to 32 bits would print 0 instead
	// of 1099511627776. A wrong size for it would show in the same place.
	printfDebugOrConsole("%s=%d %I64u\n", "x", -5, (uint64_t)1 << 40);
	printfDebugOrConsole("second\n");
	// Put back before the write end is closed, so that the process's standard output does not name
	// a closed handle.
	SetStdHandle(STD_OUTPUT_HANDLE, old);
	// A pipe reports its end only when no write handle is left open. With this one still open,
	// reading to the end would wait forever.
	CloseHandle(writeEnd);
	std::string got = hkReadAll(readEnd);
	CloseHandle(readEnd);
	EXPECT_EQ(got, "x=-5 1099511627776\nsecond\n");
}

TEST(ConsoleColor, MinusOneKeepsAHalfAndResetIsGreyOnBlack)
{
	// The colour is process-wide state that other tests change too, so the test starts from a
	// known one. 7 is foreground 7 (grey) in the low four bits and background 0 (black) in the
	// high four.
	consoleResetColor();
	EXPECT_EQ(consoleGetColorAttribute(), 7);
	// The steps build on each other, so their order matters. An attribute is bg * 16 + fg, and -1
	// takes that half from the step before: {12, -1} after 0x07 gives 0x0C, then {-1, 1} keeps the
	// 12 and gives 0x1C.
	struct Step {
		int fg, bg, attribute;
	} steps[] = {{12, -1, 0x0C}, {-1, 1, 0x1C}, {-1, -1, 0x1C}, {15, 4, 0x4F}, {2, 0, 0x02}};
	for (const Step &s : steps) {
		consoleSetColor(s.fg, s.bg);
		EXPECT_EQ(consoleGetColorAttribute(), s.attribute) << s.fg << "," << s.bg;
	}
	consoleResetColor();
	EXPECT_EQ(consoleGetColorAttribute(), 7);
}

// ---- The colour stack, coloured output, the control keys, the title -------------------

#include <vector>

#include "MachineMonitorSupport.h"
#include "RegistryReader.h"
#include "estring.h"
#include "quickprintf.h"
#include "printsink.h"
#include "timing.h"

namespace {

// The records stay in this process: no link thread takes them.
const int kNoLinkThread = (MachineMonitor_SetLinkStarter(nullptr), 0);


// A copy of the parts of a queued record that the tests look at. It owns its text, so it stays
// valid after the record itself is freed.
struct QueuedRecord {
	int command;
	int size;
	int fg, bg;
	// True when the record carries its text in AllocatedString, the road that long texts take.
	bool allocated;
	std::string text;
};

// Everything queued for the machine monitor since the last call.
std::vector<QueuedRecord> takeMonitorRecords(int command)
{
	std::vector<QueuedRecord> out;
	// This takes the whole queue, whatever the command. Records of other commands are freed below
	// without being returned, so asking for one command also discards what waits for another.
	MachineMonitor_ServerToMonitor_CommandStruct *all = MachineMonitor_TakeOutgoing();
	for (auto *r = all; r; r = r->next)
		if ((int)r->Command == command)
			out.push_back({(int)r->Command, r->Size, r->FGColor, r->BGColor, r->AllocatedString != nullptr,
				MachineMonitor_RecordText(r)});
	MachineMonitor_FreeRecords(all);
	return out;
}

} // namespace

TEST(ConsoleColor, NinePushesAndPopsEndWithTheFirstSavedColour)
{
	consoleSetColor(3, 1); // the colour the first push saves
	std::vector<int> depths;
	// Round i sets fg 8 + i % 8 and bg i % 4, so the colours run 0x08, 0x19, 0x2A, 0x3B, 0x0C,
	// 0x1D, 0x2E, 0x3F and 0x08. The eighth push (i = 7) therefore saves 0x2E.
	for (int i = 0; i < 9; i++) {
		depths.push_back(consolePushColor());
		consoleSetColor(8 + i % 8, i % 4); // each push saves the colour before it
	}
	// consolePushColor returns the new depth, and 0 when the stack already holds eight colours.
	// The refused ninth push leaves the depth at 8.
	EXPECT_EQ(depths, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
	EXPECT_EQ(consoleGetPushDepth(), 8);
	// Pops restore in reverse: the eighth push saved the colour set after the seventh.
	std::vector<int> restored;
	for (int i = 0; i < 9; i++) {
		consolePopColor();
		restored.push_back(consoleGetColorAttribute());
	}
	std::vector<int> expected;
	// Starts at 6 because the colours of rounds 7 and 8 were never saved: the push that would have
	// saved round 7's was the refused ninth. The seven values run from 0x2E down to 0x08.
	for (int i = 6; i >= 0; i--)
		expected.push_back(((i % 4) << 4) | (8 + i % 8));
	expected.push_back(0x13); // the first push's colour
	expected.push_back(0x13); // the ninth pop does nothing
	EXPECT_EQ(restored, expected);
	EXPECT_EQ(consoleGetPushDepth(), 0);
	consoleResetColor();
}

TEST(ConsoleOutput, ProgressBarBackspaceAndColouredLines)
{
	MachineMonitor_ForceStart();
	// Called only to empty the queue, so that the prints looked at below come from this test.
	takeMonitorRecords(MACHINEMONITOR_PRINT);
	HkCapturedOutput out;
	// The bar writes 2 filled and 5 - 2 = 3 empty cells, the next one a single empty cell, hence
	// four \xB0 in a row. A backspace with 0 only moves the cursor (\b\b); with 1 it also blanks
	// each character (\b, space, \b).
	consoleProgressBar(2, 5);
	consoleProgressBar(0, 1);
	consoleBackspace(2, 0);
	consoleBackspace(2, 1);
	EXPECT_EQ(out.take(), "\xDB\xDB\xB0\xB0\xB0\xB0\b\b\b \b\b \b");

	// A colour other than grey on black, so that the check for 7 shows that printfColor resets the
	// colour and does not bring back the one before it.
	consoleSetColor(4, 2);
	printfColor(14, "warn %d\n", 7);
	EXPECT_EQ(out.take(), "warn 7\n");
	EXPECT_EQ(consoleGetColorAttribute(), 7) << "grey on black afterwards";
	// The line itself went out yellow on black (as the monitor's copy shows).
	std::vector<QueuedRecord> prints = takeMonitorRecords(MACHINEMONITOR_PRINT);
	// back() on an empty vector is undefined, so the test has to stop here if nothing was queued.
	ASSERT_FALSE(prints.empty());
	EXPECT_EQ(prints.back().text, "warn 7\n");
	EXPECT_EQ(prints.back().fg, 14);
	EXPECT_EQ(prints.back().bg, 0);
}

namespace {

int64_t sFakeNow;
int64_t fakeClock() { return sFakeNow; }

// The event types passed to the close callback, in order. Recording them in place of closing lets
// the test process outlive the presses.
std::vector<DWORD> sClosed;
void recordClose(DWORD type) { sClosed.push_back(type); }

} // namespace

// A press closes when the press two before it came less than 3000 ms earlier. In the first case
// 2900 - 0 closes; in the second 3000 - 0 is just too late, but the fourth press has 4000 - 2000 =
// 2000 and closes.
TEST(ConsoleCtrl, ThreeQuickPressesCloseOthersWarn)
{
	const int64_t base = 850000000000LL; // a date in 2026, in ms since 2000
	char warning[160];
	quick_sprintf(warning, sizeof(warning),
		"Ctrl-C received - press twice more quickly to actually close this app (PID = %u)\n",
		(unsigned)GetCurrentProcessId());
	// Each case: the presses (ms after base, event type) and which of them close.
	struct Case {
		const char *name;
		std::vector<std::pair<int64_t, DWORD>> presses;
		// Runs parallel to presses: closes[i] tells whether press i closes. A press that doesn't
		// close is expected to print the warning.
		std::vector<bool> closes;
	} cases[] = {
		{"two seconds apart, then a third inside three seconds of the first",
			{{0, CTRL_C_EVENT}, {2000, CTRL_C_EVENT}, {2900, CTRL_C_EVENT}}, {false, false, true}},
		{"the third too late; a fourth counts with the two before it",
			{{0, CTRL_C_EVENT}, {2000, CTRL_C_EVENT}, {3000, CTRL_C_EVENT}, {4000, CTRL_C_EVENT}},
			{false, false, false, true}},
		{"Ctrl-Break and the close button count alike",
			{{0, CTRL_BREAK_EVENT}, {10, CTRL_CLOSE_EVENT}, {20, CTRL_C_EVENT}}, {false, false, true}},
		{"slow presses never close",
			{{0, CTRL_C_EVENT}, {3000, CTRL_C_EVENT}, {6000, CTRL_C_EVENT}, {9000, CTRL_C_EVENT}},
			{false, false, false, false}},
	};
	ConsoleCloseCallback previous = consoleSetCloseCallback(recordClose);
	HkCapturedOutput out;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The cases start from the same base time, so the expected results hold only if presses of
		// the case before no longer count.
		consoleSetCtrlClockForTest(fakeClock);
		std::string expectedText;
		std::vector<DWORD> expectedClosed;
		sClosed.clear();
		for (size_t i = 0; i < c.presses.size(); i++) {
			sFakeNow = base + c.presses[i].first;
			// TRUE is expected for warning and closing presses alike. Windows passes an event on
			// to the next handler after FALSE, and its default handler ends the process.
			EXPECT_TRUE(consoleCtrlHandler(c.presses[i].second));
			if (c.closes[i])
				expectedClosed.push_back(c.presses[i].second);
			else
				expectedText += warning;
		}
		EXPECT_EQ(sClosed, expectedClosed);
		EXPECT_EQ(out.take(), expectedText);
	}
	EXPECT_EQ(consoleGetPushDepth(), 0) << "each warning pops what it pushed";

	// Log-off and shutdown close at once; other events are not handled.
	sClosed.clear();
	char exiting[64];
	quick_sprintf(exiting, sizeof(exiting), "Exiting. (PID = %u)\n", (unsigned)GetCurrentProcessId());
	EXPECT_TRUE(consoleCtrlHandler(CTRL_LOGOFF_EVENT));
	EXPECT_TRUE(consoleCtrlHandler(CTRL_SHUTDOWN_EVENT));
	// 3 lies between CTRL_CLOSE_EVENT (2) and CTRL_LOGOFF_EVENT (5) and names no console event. It
	// must neither reach the callback nor print, which the two checks below confirm.
	EXPECT_FALSE(consoleCtrlHandler(3));
	EXPECT_EQ(sClosed, (std::vector<DWORD>{CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}));
	EXPECT_EQ(out.take(), std::string(exiting) + exiting);

	consoleInvokeCloseCallback();
	// A close that no console event caused reports type 0, the same value as CTRL_C_EVENT.
	EXPECT_EQ(sClosed.back(), 0u);
	// Setting a callback returns the one it replaces, so this line both checks that and puts back
	// what was there before the test.
	EXPECT_EQ(consoleSetCloseCallback(previous), recordClose);
	consoleSetCtrlClockForTest(nullptr);
}

TEST(ConsoleTitle, TheMonitorGetsThePidPrefixTheWindowThePlainTitle)
{
	MachineMonitor_ForceStart();
	ASSERT_TRUE(MachineMonitor_IsActive());
	takeMonitorRecords(MACHINEMONITOR_SETCONSOLETITLE);

	setConsoleTitleEx("VeldaneError: reporting", 4242);
	EXPECT_STREQ(consoleGetCachedTitle(), "[pid 4242] VeldaneError: reporting");
	std::vector<QueuedRecord> sent = takeMonitorRecords(MACHINEMONITOR_SETCONSOLETITLE);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].text, "[pid 4242] VeldaneError: reporting");
	// The record's size counts the characters without the closing NUL.
	EXPECT_EQ(sent[0].size, (int)strlen("[pid 4242] VeldaneError: reporting"));

	// A null title, or the cached text again, changes nothing.
	setConsoleTitleEx(nullptr, 1);
	// Repeats are found by comparing with the cached text, prefix included, so the full prefixed
	// title passed without a pid counts as unchanged.
	setConsoleTitle("[pid 4242] VeldaneError: reporting");
	EXPECT_TRUE(takeMonitorRecords(MACHINEMONITOR_SETCONSOLETITLE).empty());

	setConsoleTitle("plain");
	setConsoleTitleWithPid("mine");
	char mine[64];
	quick_sprintf(mine, sizeof(mine), "[pid %u] mine", (unsigned)GetCurrentProcessId());
	sent = takeMonitorRecords(MACHINEMONITOR_SETCONSOLETITLE);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].text, "plain");
	EXPECT_EQ(sent[1].text, mine);

	// Long titles travel in the allocated text; the cache keeps 999 bytes.
	std::string longTitle(1200, 't');
	setConsoleTitle(longTitle.c_str());
	sent = takeMonitorRecords(MACHINEMONITOR_SETCONSOLETITLE);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_TRUE(sent[0].allocated);
	// The text is cut before it is queued: of 1200 characters the monitor gets 999, even on the
	// allocated road, which could hold more.
	EXPECT_EQ(sent[0].text, std::string(999, 't'));
}

TEST(ConsoleColorTable, StoredUnderThisProgramsConsoleKey)
{
	char key[400];
	consoleColorTableKey(key, sizeof(key));
	// The prefix is 26 characters long, so key + 26 is the name of the program's own key below
	// Console.
	ASSERT_EQ(strncmp(key, "HKEY_CURRENT_USER\\Console\\", 26), 0) << key;
	EXPECT_EQ(strchr(key + 26, '\\'), nullptr) << "the path's separators become '_': " << key;
	EXPECT_EQ(strchr(key + 26, '"'), nullptr) << key;

	uint32_t colors[16];
	// The colours are multiples of 0x010203, up to 0x0F1E2D for 15. They all differ, and above 0
	// their three bytes differ too, so a swapped index or byte order would show.
	for (int i = 0; i < 16; i++)
		colors[i] = 0x010203u * (uint32_t)i;
	consoleSetColorTable(colors);
	RegReader *reader = rrCreate();
	ASSERT_TRUE(rrInitForKey(reader, key));
	for (int i = 0; i < 16; i++) {
		char name[32];
		quick_sprintf(name, sizeof(name), "ColorTable%02d", i);
		// Not one of the sixteen colours, so a read that leaves v alone can't pass for a stored
		// value.
		uint32_t v = 0xFFFFFFFFu;
		EXPECT_TRUE(rrReadInt(reader, name, &v)) << name;
		EXPECT_EQ(v, colors[i]) << name;
	}
	rrDestroy(reader);
	HKEY console;
	// Removes the key again, so that the test leaves no colour table behind in the user's
	// registry.
	if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Console", 0, KEY_ALL_ACCESS, &console) == ERROR_SUCCESS) {
		std::wstring sub;
		for (const char *p = key + 26; *p; p++)
			sub.push_back((wchar_t)(unsigned char)*p);
		RegDeleteKeyW(console, sub.c_str());
		RegCloseKey(console);
	}
}

#include "hk_latelink.h"
#include "hk_startup.h"

namespace {
bool handledElsewhere() { return true; }
} // namespace

TEST(ConsoleCtrl, TheOverrideKeepsTheProcessOnACtrlCClose)
{
	HkLateLinkOverride o("TripleControlCOverride", TripleControlCOverride, handledElsewhere);
	HkCapturedOutput out;
	consoleCloseDefault(0); // returns: the request was handled elsewhere
	// Besides returning, the overridden close stays silent: the "Exiting." line belongs to a close
	// that really ends the process.
	EXPECT_EQ(out.take(), "");
}

#include "hk_child.h"

TEST(ConsoleCtrl, TheDefaultCloseEndsTheProcessWithMinusOne)
{
	// The test runs in two roles. The parent starts its own executable again for this one test,
	// and the child takes this branch and dies in consoleCloseDefault, since that can't be checked
	// from inside the process.
	if (hkInChild()) {
		char type[8] = "";
		GetEnvironmentVariableA("HK_CLOSE_TYPE", type, sizeof(type));
		consoleCloseDefault((DWORD)(type[0] - '0')); // does not return
		// Reached only if the close returned. The parent searches the child's output for these
		// words, so the two texts must stay the same.
		ADD_FAILURE() << "still running";
		return;
	}
	wchar_t exe[MAX_PATH];
	ASSERT_TRUE(GetModuleFileNameW(nullptr, exe, MAX_PATH));
	std::wstring cmd =
		L"\"" + std::wstring(exe) + L"\" --gtest_filter=ConsoleCtrl.TheDefaultCloseEndsTheProcessWithMinusOne";
	// Ctrl-C (0) without an override, the close button (2), shutdown (6).
	for (const char *type : {"0", "2", "6"}) {
		SetEnvironmentVariableA("HK_CLOSE_TYPE", type);
		HkChildOutput child = hkRunCommandCapturing(cmd, "HK_TEST_CHILD", "1", 60000);
		// The child got its own copy of the environment when it started, so the variable can go
		// before the results are checked.
		SetEnvironmentVariableA("HK_CLOSE_TYPE", nullptr);
		ASSERT_TRUE(child.started);
		// The exit code is an unsigned DWORD, so -1 reads as 0xFFFFFFFF.
		EXPECT_EQ(child.code, 0xFFFFFFFFu) << type;
		EXPECT_NE(child.out.find("Exiting. (PID = "), std::string::npos) << child.out;
		EXPECT_EQ(child.out.find("still running"), std::string::npos) << child.out;
	}
}

TEST(WinUtil, ComputerNameIsTheSystemsInUtf8AndCached)
{
	WCHAR wide[1024];
	DWORD len = 1024;
	ASSERT_TRUE(GetComputerNameW(wide, &len));
	char expected[1024];
	ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, wide, -1, expected, sizeof(expected), nullptr, nullptr), 0);

	const char *name = getComputerNameUTF8();
	EXPECT_STREQ(name, expected);
	EXPECT_GT(strlen(name), 0u);
	// Compares the pointers, not the texts: a second call must hand out the same buffer.
	EXPECT_EQ(getComputerNameUTF8(), name);
}
