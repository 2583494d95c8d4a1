// Console debug menu: hotkey mode, typed lines, history, completion and the
// key queue.
#include "hk_test.h"
#include "memreport.h"

#include <windows.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "ConsoleDebug.h"
#include "MultiVal.h"
#include "RegistryReader.h"
#include "cmdparse.h"
#include "earray.h"
#include "superassert.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

std::string g_out;
int captureOutput(const char *format, va_list args)
{
	char buf[4096];
	int n = vsprintf_timed(buf, sizeof(buf), format, args);
	g_out += buf;
	return n;
}

std::string g_lastLine;
int g_lines;
void recordLine(const char *line)
{
	g_lastLine = line;
	g_lines++;
}
int g_hotkeys;
void countHotkey(void) { g_hotkeys++; }

// clang-format off
ConsoleDebugMenuEntry g_testMenu[] = {
	{0, "Test section", NULL, NULL, NULL, -1, NULL, 0},
	{'t', "Type a test line", NULL, recordLine, NULL, -1, NULL, 0},
	{'h', "Test hotkey", countHotkey, NULL, NULL, -1, NULL, 0},
	{0, NULL, NULL, NULL, NULL, -1, NULL, 0},
};
// clang-format on

int g_cmdRuns;
void runTestCmd(Cmd *, CmdContext *) { g_cmdRuns++; }

Cmd g_cmds[3];

void deleteHistoryValue(void)
{
	RegReader *r = rrCreate();
	if (rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane"))
		rrDeleteValue(r, consoleHistoryValueName());
	rrDestroy(r);
}

void writeHistoryValue(const char *text)
{
	RegReader *r = rrCreate();
	ASSERT_TRUE(rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane"));
	ASSERT_TRUE(rrWriteString(r, consoleHistoryValueName(), text));
	rrDestroy(r);
}

std::string readHistoryValue(void)
{
	char buf[8192] = "";
	RegReader *r = rrCreate();
	if (rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane"))
		rrReadString(r, consoleHistoryValueName(), buf, sizeof(buf));
	rrDestroy(r);
	return buf;
}

class ConsoleDebug : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		memset(g_cmds, 0, sizeof(g_cmds));
		g_cmds[0].name = "TestConsoleCmd";
		g_cmds[0].access_level = 9;
		g_cmds[0].handler = runTestCmd;
		g_cmds[1].name = "TestConsoleSecret";
		g_cmds[1].access_level = 9;
		g_cmds[1].data[0].name = "password";
		g_cmds[1].data[0].type = MULTI_STRING;
		g_cmds[1].data[0].data_size = -1;
		g_cmds[1].data[0].flags = CMDAF_SECRET;
		cmdListRegisterCmdArray(&gGlobalCmdList, g_cmds);
		consoleDebugMenuAdd(g_testMenu);
		deleteHistoryValue();
	}
	static void TearDownTestSuite() { deleteHistoryValue(); }
	void SetUp() override
	{
		consoleDebugResetForTest();
		printfSetHook(captureOutput);
		g_out.clear();
		g_lastLine.clear();
		g_lines = 0;
		g_hotkeys = 0;
		g_cmdRuns = 0;
		eaDestroyEx(&g_testMenu[1].history, nullptr);
		g_testMenu[1].historyPos = -1;
	}
	void TearDown() override
	{
		printfSetHook(nullptr);
		consoleDebugResetForTest();
	}
	// Queues the keys and runs the menu until the queue is empty.
	static void keys(const char *text)
	{
		for (const char *p = text; *p; p++)
			conioPushKey((unsigned char)*p);
		drain();
	}
	static void key(int k)
	{
		conioPushKey(k);
		drain();
	}
	static void drain()
	{
		for (int i = 0; i < 1000 && conioKbhit(); i++)
			DoConsoleDebugMenu(consoleDebugMenuGetList());
	}
	static void enable()
	{
		keys("dd");
		g_out.clear();
	}
};

} // namespace

TEST_F(ConsoleDebug, SettingsAreRegisteredAsDeclared)
{
	// clang-format off
	struct { const char *name; bool early; int access; uint32_t flags; } cases[] = {
		{"DeactivateConsoleDebug", true, 0, 0x1e},
		{"no_apr1", false, 9, 0x16},
		{"apr1force", false, 9, 0x16},
	};
	// clang-format on
	for (auto &c : cases) {
		Cmd *cmd = cmdListFindCmd(c.early ? &gEarlyCmdList : &gGlobalCmdList, c.name);
		ASSERT_NE(cmd, nullptr) << c.name;
		EXPECT_EQ(cmd->access_level, c.access) << c.name;
		EXPECT_EQ(cmd->flags, c.flags) << c.name;
		EXPECT_NE(cmd->data[0].ptr, nullptr) << c.name; // bound in step 2
	}
}

TEST_F(ConsoleDebug, HotkeyModeNeedsTwoDsInARowAndDLeavesIt)
{
	struct Case {
		const char *keys;
		int enabled;
	};
	const Case cases[] = {
		{"d", 0}, {"dxd", 0}, {"dd", 1}, {"xdd", 1}, {"ddD", 0}, {"ddDd", 0}, {"ddDdd", 1},
	};
	for (const Case &c : cases) {
		consoleDebugResetForTest();
		keys(c.keys);
		EXPECT_EQ(consoleDebugHotkeysEnabled(), c.enabled) << c.keys;
	}
	consoleDebugResetForTest();
	g_out.clear();
	keys("ddD");
	EXPECT_EQ(g_out, "Debugging hotkeys enabled (Press '?' for a list).\nDebugging hotkeys disabled.\n");
}

// "m" and "M" print the short memory reports: what mmdsShort and mmplShort
// print, whose lists stop at the 50 largest.
TEST_F(ConsoleDebug, MemoryKeysPrintTheShortReports)
{
	enable();
	keys("M");
	std::string perLine = g_out;
	g_out.clear();
	mmplShort();
	std::string direct = g_out;
	g_out.clear();
	auto lines = [](const std::string &t) { return std::count(t.begin(), t.end(), '\n'); };
	EXPECT_GT(lines(perLine), 10) << perLine;
	EXPECT_EQ(lines(perLine), lines(direct)) << perLine << "\n----\n" << direct;
	memTrackPrintList(memReportPrintToConsole, nullptr, nullptr, 100000, 0); // the full list is longer
	EXPECT_GT(lines(g_out), lines(direct));
	g_out.clear();
	keys("m");
	std::string monitor = g_out;
	g_out.clear();
	mmdsShort();
	EXPECT_EQ(lines(monitor), lines(g_out)) << monitor << "\n----\n" << g_out;
	EXPECT_GT(lines(monitor), 3) << monitor;
}

TEST_F(ConsoleDebug, MenuListingUnknownKeysAndHotkeys)
{
	enable();
	keys("?");
	EXPECT_EQ(g_out, "Test section\n"
					 "   t - Type a test line\n"
					 "   h - Test hotkey\n"
					 "   m - Display memory usage\n"
					 "   M - Display per-line memory usage\n"
					 "   n - Dump memlog.txt/memlogSA.txt\n"
					 "   P - Toggle printf on/off\n"
					 "   ~ - Execute arbitrary command\n"
					 "   D - Disable debug console\n");
	g_out.clear();
	keys("z");
	EXPECT_EQ(g_out, "unrecognized command ('?' for list of commands)\n");
	keys("hh");
	EXPECT_EQ(g_hotkeys, 2);
	consoleDebugMenuRunHotkey(consoleDebugMenuGetList(), 'h');
	EXPECT_EQ(g_hotkeys, 3);
	EXPECT_EQ(consoleDebugMenuFind(consoleDebugMenuGetList(), '`')->key, '~');
	EXPECT_EQ(consoleDebugMenuFind(consoleDebugMenuGetList(), 'q'), nullptr);
}

TEST_F(ConsoleDebug, PrintfToggle)
{
	enable();
	ASSERT_FALSE(printfGetDisabled());
	keys("P");
	EXPECT_TRUE(printfGetDisabled());
	keys("P");
	EXPECT_FALSE(printfGetDisabled());
	EXPECT_EQ(g_out, "printf is now DISABLED.  (Press 'P' again to reenable.)\nprintf is now ENABLED.\n");
}

TEST_F(ConsoleDebug, TypedLineEchoBackspaceAndEnter)
{
	enable();
	keys("tab\b\bxy\b");
	keys("z\r");
	EXPECT_EQ(g_lines, 1);
	EXPECT_EQ(g_lastLine, "xz");
	EXPECT_EQ(g_out, ">ab\b \b\b \bxy\b \bz\n");
	// A backspace on an empty line erases nothing.
	g_out.clear();
	keys("t\b\bq\r");
	EXPECT_EQ(g_lastLine, "q");
	EXPECT_EQ(g_out, ">q\n");
}

TEST_F(ConsoleDebug, LineLengthLimit)
{
	enable();
	std::string ok(198, 'a');
	keys("t");
	keys(ok.c_str());
	keys("\r");
	EXPECT_EQ(g_lines, 1);
	EXPECT_EQ(g_lastLine, ok);

	g_out.clear();
	std::string tooLong(199, 'b');
	keys("t");
	// The keys after the 199th are thrown away with the line.
	for (char c : tooLong + "cc\r")
		conioPushKey((unsigned char)c);
	drain();
	EXPECT_EQ(g_lines, 1);
	EXPECT_EQ(g_out, ">" + tooLong + "\nString too long!  Ignoring..\n");
	EXPECT_FALSE(conioKbhit());
	// Still in hotkey mode, not typing.
	keys("h");
	EXPECT_EQ(g_hotkeys, 1);
}

TEST_F(ConsoleDebug, HistoryMovesToFrontAndKeepsTen)
{
	ConsoleDebugMenuEntry entry = {'x', "x", NULL, recordLine, NULL, -1, NULL, 0};
	consoleHistoryAdd(&entry, "one");
	consoleHistoryAdd(&entry, "two");
	consoleHistoryAdd(&entry, "one"); // moves to the front
	consoleHistoryAdd(&entry, "one"); // already first
	ASSERT_EQ(eaSize(&entry.history), 2);
	EXPECT_STREQ(entry.history[0], "one");
	EXPECT_STREQ(entry.history[1], "two");
	EXPECT_EQ(readHistoryValue(), "one\ntwo\n");
	for (int i = 0; i < 10; i++)
		consoleHistoryAdd(&entry, ("l" + std::to_string(i)).c_str());
	ASSERT_EQ(eaSize(&entry.history), 10);
	EXPECT_STREQ(entry.history[0], "l9");
	EXPECT_STREQ(entry.history[9], "l0"); // "one" and "two" dropped
	// Read back from the registry.
	ConsoleDebugMenuEntry loaded = {'x', "x", NULL, recordLine, NULL, -1, NULL, 0};
	consoleHistoryLoad(&loaded);
	ASSERT_EQ(eaSize(&loaded.history), 10);
	for (int i = 0; i < 10; i++)
		EXPECT_STREQ(loaded.history[i], entry.history[i]);
	eaDestroyEx(&entry.history, nullptr);
	eaDestroyEx(&loaded.history, nullptr);
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, HistoryFromTheRegistryBadInput)
{
	struct Case {
		std::string value;
		int count;
		const char *first, *last;
	};
	const Case cases[] = {
		{"a\nb\n", 2, "a", "b"},
		{"a\r\nb\r\n", 2, "a", "b"},
		{"a\rb", 2, "a", "b"},       // a lone CR separates too
		{"\r", 0, NULL, NULL},
		{"\n\n\nc\n", 1, "c", "c"},
		{std::string(5000, 'z'), 0, NULL, NULL}, // over the 4096-byte limit
		{"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", 10, "1", "10"},
	};
	for (const Case &c : cases) {
		writeHistoryValue(c.value.c_str());
		ConsoleDebugMenuEntry entry = {'x', "x", NULL, recordLine, NULL, -1, NULL, 0};
		consoleHistoryLoad(&entry);
		ASSERT_EQ(eaSize(&entry.history), c.count) << c.value.substr(0, 20);
		if (c.count) {
			EXPECT_STREQ(entry.history[0], c.first);
			EXPECT_STREQ(entry.history[c.count - 1], c.last);
		}
		eaDestroyEx(&entry.history, nullptr);
	}
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, UpAndDownWalkTheHistory)
{
	enable();
	keys("tfirst\r");
	keys("tsecond\r");
	keys("tthird\r");
	g_out.clear();
	keys("t");
	key(CONIO_KEY_UP); // third
	key(CONIO_KEY_UP); // second
	keys("\r");
	EXPECT_EQ(g_lastLine, "second");
	keys("t");
	key(CONIO_KEY_DOWN); // wraps to the oldest
	keys("\r");
	EXPECT_EQ(g_lastLine, "first");
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, SecretCommandLinesAreNotKept)
{
	ConsoleDebugMenuEntry entry = {'x', "x", NULL, recordLine, NULL, -1, NULL, 0};
	consoleHistoryAdd(&entry, "TestConsoleSecret hunter2");
	consoleHistoryAdd(&entry, "  testconsolesecret hunter2");
	EXPECT_EQ(eaSize(&entry.history), 0);
	EXPECT_EQ(readHistoryValue().find("hunter2"), std::string::npos);
	consoleHistoryAdd(&entry, "TestConsoleCmd");
	EXPECT_EQ(eaSize(&entry.history), 1);
	eaDestroyEx(&entry.history, nullptr);
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, TabCompletesCommandNames)
{
	enable();
	keys("tMemlogD\t");
	EXPECT_EQ(g_out, ">MemlogD\b \b\b \b\b \b\b \b\b \b\b \b\b \bMemlogDump");
	keys("\t");
	EXPECT_EQ(g_out.substr(g_out.size() - 14), "MemlogDumpFile");
	keys("\t");
	EXPECT_EQ(g_out.substr(g_out.size() - 18), "MemlogDumpFileOnly");
	keys("\t"); // wraps
	EXPECT_EQ(g_out.substr(g_out.size() - 10), "MemlogDump");
	key(CONIO_KEY_SHIFT_TAB); // back, wrapping
	keys("\r");
	EXPECT_EQ(g_lastLine, "MemlogDumpFileOnly");
	// No completion once the line has a space.
	g_out.clear();
	keys("tMemlog x\t\r");
	EXPECT_EQ(g_lastLine, "Memlog x");
	EXPECT_EQ(g_out, ">Memlog x\n");
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, TildeRunsTheLineAsACommand)
{
	enable();
	keys("~TestConsoleCmd\r");
	EXPECT_EQ(g_cmdRuns, 1);
	keys("`testconsolecmd\r"); // "`" falls back to "~"
	EXPECT_EQ(g_cmdRuns, 2);
	keys("~NoSuchCommand\r");
	EXPECT_EQ(g_cmdRuns, 2);
	deleteHistoryValue();
}

TEST_F(ConsoleDebug, DeactivatedMenuOnlyForgetsTheDs)
{
	gbDeactivateConsoleDebug = 1;
	conioPushKey('d');
	DoConsoleDebugMenu(consoleDebugMenuGetList()); // the key stays queued
	gbDeactivateConsoleDebug = 0;
	keys("d");
	EXPECT_TRUE(consoleDebugHotkeysEnabled());
	consoleDebugResetForTest();
	keys("d");
	gbDeactivateConsoleDebug = 1;
	DoConsoleDebugMenu(consoleDebugMenuGetList());
	gbDeactivateConsoleDebug = 0;
	keys("d");
	EXPECT_FALSE(consoleDebugHotkeysEnabled());
}

TEST_F(ConsoleDebug, KeysWhileAnAssertIsUpComeFromTheConsole)
{
	conioPushKey('q');
	superassertSetInProgress(1);
	// The test process has no console: nothing to read, and the queued key
	// is left alone.
	EXPECT_FALSE(conioKbhit());
	EXPECT_EQ(conioGetch(), 0);
	superassertSetInProgress(0);
	EXPECT_TRUE(conioKbhit());
	EXPECT_EQ(conioGetch(), 'q');
	EXPECT_FALSE(conioKbhit());
}

TEST_F(ConsoleDebug, QueueKeepsOrderAndSpecialKeys)
{
	const int seq[] = {'a', CONIO_KEY_UP, CONIO_KEY_DOWN, CONIO_KEY_SHIFT_TAB, 255, 1};
	for (int k : seq)
		conioPushKey(k);
	for (int k : seq)
		EXPECT_EQ(conioGetch(), k);
	EXPECT_FALSE(conioKbhit());
}
