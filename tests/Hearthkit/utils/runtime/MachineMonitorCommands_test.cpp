// The machine monitor's commands to this process.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "ConsoleDebug.h"
#include "MachineMonitorCommands.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "superassert.h"
#include "hk_printcapture.h"
#include "winutil.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct ParsedCall {
	std::string text;
	int level, howCalled;
};
std::vector<ParsedCall> sParsed;

int recordParse(const char *text, char **output, uint32_t, int accessLevel, int howCalled, CmdParseStructListEntry **)
{
	sParsed.push_back({text, accessLevel, howCalled});
	if (output)
		estrCopy2(output, "done");
	return 1;
}

MachineMonitor_MonitorToServer_CommandStruct *incoming(MachineMonitor_ToServer_CommandEnum command, const char *text)
{
	auto *c = MachineMonitor_NewIncoming();
	c->Command = command;
	c->CommandString = text ? strdup(text) : nullptr;
	c->AccessLevel = 11; // carried, never used
	strcpy(c->PeerAddress, "127.0.0.1:6847");
	return c;
}

int sClosed;
void recordClose(DWORD) { sClosed++; }
int sExitCode = 12345;
void recordExit(int code) { sExitCode = code; }
int sHotkey;
void hotkeyX() { sHotkey++; }

} // namespace

TEST(MachineMonitorCommands, ACommandWaitsForTheTickAndRunsAtTheCappedLevel)
{
	hearthkitDoAutoRuns();
	CmdParseFuncType previous = CmdParseFunc;
	cmdSetParseFunc(recordParse);
	MachineMonitor_MainThreadTick(); // the first tick sends the menu
	MachineMonitor_FreeRecords(MachineMonitor_TakeOutgoing());
	struct Case {
		int cap, level;
	} cases[] = {{10, 10}, {11, 10}, {4, 4}, {0, 0}};
	for (const Case &c : cases) {
		gMachineMonitorMaxCommandLevel = c.cap;
		sParsed.clear();
		HkCapturedOutput out;
		MachineMonitor_ReceiveCommand(incoming(MACHINEMONITOR_COMMAND, "setVar 1"));
		EXPECT_TRUE(sParsed.empty()) << "nothing runs on the link thread";
		MachineMonitor_MainThreadTick();
		ASSERT_EQ(sParsed.size(), 1u);
		EXPECT_EQ(sParsed[0].text, "setVar 1");
		EXPECT_EQ(sParsed[0].level, c.level) << "cap " << c.cap;
		EXPECT_EQ(sParsed[0].howCalled, CMD_CONTEXT_HOWCALLED_MACHINEMONITOR);
		EXPECT_EQ(out.take(), "Machinemonitor told us to execute command: setVar 1\nReturn value: done\n");
	}
	gMachineMonitorMaxCommandLevel = 10;
	cmdSetParseFunc(previous);
}

TEST(MachineMonitorCommands, KeysArriveAtOnceShutdownsCloseOrExit)
{
	hearthkitDoAutoRuns();
	while (conioKbhit())
		conioGetch();
	auto *keys = incoming(MACHINEMONITOR_KEYSTROKES, nullptr);
	ea32Push(&keys->Keystrokes, 'd');
	ea32Push(&keys->Keystrokes, 'q');
	MachineMonitor_ReceiveCommand(keys);
	ASSERT_TRUE(conioKbhit()) << "keys do not wait for a tick";
	EXPECT_EQ(conioGetch(), 'd');
	EXPECT_EQ(conioGetch(), 'q');

	ConsoleCloseCallback previousClose = consoleSetCloseCallback(recordClose);
	sClosed = 0;
	{
		HkCapturedOutput out;
		MachineMonitor_ReceiveCommand(incoming(MACHINEMONITOR_SHUTDOWN_GRACEFUL, nullptr));
		EXPECT_EQ(sClosed, 0);
		MachineMonitor_MainThreadTick();
		EXPECT_EQ(sClosed, 1);
		EXPECT_EQ(out.take(), "MachineMonitor told us to shut down gracefully... now doing so in the main thread\n");
	}

	consoleSetCloseCallback(previousClose);

	MachineMonitor_SetExitForTest(recordExit);
	{
		HkCapturedOutput out;
		ASSERT_FALSE(superassertIsShuttingDown());
		MachineMonitor_ReceiveCommand(incoming(MACHINEMONITOR_SHUTDOWN_IMMEDIATE, nullptr));
		EXPECT_EQ(sExitCode, -1);
		EXPECT_TRUE(superassertIsShuttingDown()) << "the shutdown is recorded before the exit";
		setShuttingDown(0, __FILE__, __LINE__);
		EXPECT_EQ(out.take(), "MachineMonitor told us to shut down immediately. Doing so from BG thread\n");
	}
	MachineMonitor_SetExitForTest(nullptr);

	// Unknown commands are dropped without a trace.
	MachineMonitor_ReceiveCommand(incoming((MachineMonitor_ToServer_CommandEnum)77, "x"));
	MachineMonitor_MainThreadTick();
}

TEST(MachineMonitorCommands, TheDebugMenuListsKeyedEntriesAndItsKeysRun)
{
	hearthkitDoAutoRuns();
	static ConsoleDebugMenuEntry menu[] = {
		{0, "Section title", nullptr, nullptr, nullptr, -1, nullptr, -1},
		{'x', "Run x", hotkeyX, nullptr, nullptr, -1, nullptr, -1},
		{'y', "No action", nullptr, nullptr, nullptr, -1, nullptr, -1},
		{0, nullptr, nullptr, nullptr, nullptr, -1, nullptr, -1},
	};
	consoleDebugMenuAdd(menu);
	char *text = MachineMonitor_DebugMenuText();
	std::string menuText = text;
	estrDestroy(&text);
	EXPECT_EQ(menuText.rfind("x Run x\n", 0), 0u) << "the last added menu comes first: " << menuText;
	EXPECT_EQ(menuText.find("No action"), std::string::npos);
	EXPECT_EQ(menuText.find("Section title"), std::string::npos);

	sHotkey = 0;
	MachineMonitor_ReceiveCommand(incoming(MACHINEMONITOR_EXECUTE_DEBUG_MENU_COMMAND, "xyz"));
	MachineMonitor_ReceiveCommand(incoming(MACHINEMONITOR_EXECUTE_DEBUG_MENU_COMMAND, ""));
	MachineMonitor_MainThreadTick();
	EXPECT_EQ(sHotkey, 1);
}
