// The machine monitor's link against tools/peers/machinemonitor.py (started
// by CTest around this program; its control port in machinemonitor.ports),
// a monitor written from the wire forms: the hello and the records as that
// monitor decodes them, its commands as this process runs them, a dropped
// link, and bad input from the monitor.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_scriptpeer.h"
#include "hk_asserthook.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ConsoleDebug.h"
#include "GlobalTypes.h"
#include "MachineMonitorCommands.h"
#include "MachineMonitorSupport.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "errornet.h"
#include "estring.h"
#include "hearthkit.h"
#include "machinemonitorlink.h"
#include "sock.h"
#include "sysutil.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

HkScriptPeer &monitor()
{
	static HkScriptPeer peer("machinemonitor.ports");
	return peer;
}

std::string ask(const std::string &line)
{
	std::string s = monitor().ask(line);
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

std::string unescape(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\\' && i + 1 < s.size()) {
			char c = s[++i];
			out += c == 'n' ? '\n' : c == 'p' ? '|' : c;
		} else {
			out += s[i];
		}
	}
	return out;
}

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		if (end > pos)
			out.push_back(text.substr(pos, end - pos));
		pos = end + 1;
	}
	return out;
}

std::vector<std::string> split(const std::string &s, char sep, size_t max = 0)
{
	std::vector<std::string> out;
	size_t pos = 0;
	while (max == 0 || out.size() + 1 < max) {
		size_t end = s.find(sep, pos);
		if (end == std::string::npos)
			break;
		out.push_back(s.substr(pos, end - pos));
		pos = end + 1;
	}
	out.push_back(s.substr(pos));
	return out;
}

// One record as the monitor decoded it.
struct Rec {
	int link = 0, packet = 0, command = -1, size = 0, fg = 0, bg = 0, flags = 0;
	bool allocated = false;
	std::string text, summary;
};

std::vector<Rec> records()
{
	std::vector<Rec> out;
	for (const std::string &l : lines(ask("RECORDS"))) {
		std::vector<std::string> f = split(l, ' ', 9);
		if (f.size() < 9)
			continue;
		Rec r;
		r.link = atoi(f[0].c_str());
		r.packet = atoi(f[1].c_str());
		r.command = atoi(f[2].c_str());
		r.size = atoi(f[3].c_str());
		r.fg = atoi(f[4].c_str());
		r.bg = atoi(f[5].c_str());
		r.flags = atoi(f[6].c_str());
		r.allocated = f[7] == "A";
		std::string rest = f[8];
		size_t bar = rest.find(" |pid=");
		if (bar == std::string::npos && rest.rfind("|pid=", 0) == 0)
			bar = 0;
		if (bar != std::string::npos) {
			r.summary = rest.substr(bar + (rest[bar] == ' ' ? 1 : 0));
			rest = rest.substr(0, bar);
		}
		r.text = unescape(rest);
		out.push_back(r);
	}
	return out;
}

bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
	for (int waited = 0; waited < ms; waited += 20) {
		if (done())
			return true;
		Sleep(20);
	}
	return done();
}

bool hasRecord(int command, const std::string &text)
{
	for (const Rec &r : records())
		if (r.command == command && r.text == text)
			return true;
	return false;
}

bool linkUp() { return split(ask("LINKS"), ' ').size() == 3 && split(ask("LINKS"), ' ')[2] != "0"; }

int helloCount() { return (int)lines(ask("HELLOS")).size(); }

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

// Runs the ticks until the command arrived (or the wait ends).
bool tickUntilParsed(const std::string &text, int ms = 20000)
{
	return waitFor([&] {
		MachineMonitor_MainThreadTick();
		for (auto &p : sParsed)
			if (p.text == text)
				return true;
		return false;
	}, ms);
}

int sClosed;
void recordClose(DWORD) { sClosed++; }
volatile LONG sExitCode = 12345;
void recordExit(int code) { InterlockedExchange(&sExitCode, code); }
int sHotkey;
void hotkeyX() { sHotkey++; }

struct PeerTest : testing::Test {
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		sockSetKeepLocalhost(1);
		int port = atoi(ask("PORT").c_str());
		ASSERT_GT(port, 0) << "the monitor peer is not running";
		MachineMonitorLink_SetTarget("127.0.0.1", port);
		MachineMonitor_ForceStart();
		ASSERT_TRUE(MachineMonitor_IsActive());
	}
	void SetUp() override { ASSERT_GT(monitor().controlPort, 0); }
};

} // namespace

TEST_F(PeerTest, TheMonitorReadsTheHelloAndEveryRecordField)
{
	std::string t199(199, 'a'), t200(200, 'b');
	MachineMonitor_Print(t199.c_str(), 199);
	MachineMonitor_Print(t200.c_str(), 200);
	MachineMonitor_SetConsoleTitle("monitored title");
	MachineMonitor_SetAuthProductName("VeldaneAuth");
	ASSERT_TRUE(waitFor([&] { return helloCount() >= 1 && hasRecord(MACHINEMONITOR_SETCONSOLETITLE, "monitored title"); }));

	std::vector<std::string> hello = split(lines(ask("HELLOS"))[0], '|');
	ASSERT_EQ(hello.size(), 11u) << ask("HELLOS");
	EXPECT_EQ(unescape(hello[0].substr(hello[0].find(' ') + 1)), getExecutableName());
	EXPECT_EQ(strtoul(hello[1].c_str(), nullptr, 10), GetCurrentProcessId());
	EXPECT_GT(strtoull(hello[2].c_str(), nullptr, 10), 800000000000ull) << "ms since 2000";
	EXPECT_EQ(unescape(hello[3]), ProdVersion());
	EXPECT_NE(unescape(hello[4]).find("machinemonitorpeer_test"), std::string::npos) << hello[4];
	EXPECT_EQ(strtoul(hello[5].c_str(), nullptr, 10), (unsigned long)GetAppGlobalType());
	EXPECT_EQ(strtoul(hello[6].c_str(), nullptr, 10), (unsigned long)GetAppGlobalID());
	EXPECT_EQ(unescape(hello[7]), GetShardInfoString());
	EXPECT_EQ(unescape(hello[8]), GetProductName());
	EXPECT_EQ(unescape(hello[9]), GetShortProductName());
	EXPECT_EQ(hello[10], "whole") << "no field more or less";

	bool saw199 = false, saw200 = false;
	for (const Rec &r : records()) {
		if (r.text == t199) {
			saw199 = true;
			EXPECT_EQ(r.command, MACHINEMONITOR_PRINT);
			EXPECT_EQ(r.size, 199);
			EXPECT_FALSE(r.allocated) << "199 characters stay inside the record";
			EXPECT_EQ(r.fg, 7);
		}
		if (r.text == t200) {
			saw200 = true;
			EXPECT_TRUE(r.allocated) << "200 characters go to AllocatedString";
		}
		if (r.command == MACHINEMONITOR_SET_AUTH_PROUDCTNAME) {
			EXPECT_EQ(r.text, "VeldaneAuth");
			EXPECT_EQ(r.flags, MACHINEMONITOR_RESEND_ON_RECONNECT);
		}
	}
	EXPECT_TRUE(saw199);
	EXPECT_TRUE(saw200);

	// The reporter's four messages, in order, with the summary and its
	// error report decoded by the monitor.
	ask("CLEAR");
	ErrorData data = {};
	data.ErrorString = (char *)"boom at 0x1234";
	VeldaneError_SummaryForMachineMonitor summary = {};
	summary.CrashedPID = 321;
	summary.Data = &data;
	MachineMonitor_SendErrorData(&summary);
	summary.Data = nullptr;
	summary.uETID = 77;
	summary.GoingToDoADump = 1;
	MachineMonitor_SendReportBegan(&summary);
	MachineMonitor_SendStatusf("(PID %d) Sending mini dump.", 321);
	MachineMonitor_SendDumpsDonef(1, "(PID %d) All dump sending complete.", 321);
	MachineMonitor_SendDumpsDonef(0, "failed");
	ASSERT_TRUE(waitFor([] { return hasRecord(MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE, "failed"); }));
	std::vector<std::string> got;
	for (const Rec &r : records())
		if (r.command >= MACHINEMONITOR_VELDANEERROR_SUMMARY && r.command <= MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE)
			got.push_back(std::to_string(r.command) + " " + std::to_string(r.flags) + " " + r.text + r.summary);
	EXPECT_EQ(got, (std::vector<std::string>{"4 0 |pid=321 uid=0 dump=0 error=boom at 0x1234",
		"5 0 |pid=321 uid=77 dump=1 error=", "6 0 (PID 321) Sending mini dump.",
		"7 2 (PID 321) All dump sending complete.", "7 0 failed"}));

	// Standard error arrives as prints on background 15; the frame rate
	// (after a second) is unknown (-1) before frame 100.
	DWORD written;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to stderr\n", 10, &written, nullptr);
	ASSERT_TRUE(waitFor([] { return hasRecord(MACHINEMONITOR_PRINT, "to stderr\n"); }));
	waitFor([] {
		for (const Rec &r : records())
			if (r.command == MACHINEMONITOR_HERE_IS_FPS)
				return true;
		return false;
	}, 5000);
	bool sawFps = false;
	for (const Rec &r : records()) {
		if (r.text == "to stderr\n") {
			EXPECT_EQ(r.bg, 15);
		}
		if (r.command == MACHINEMONITOR_HERE_IS_FPS) {
			sawFps = true;
			if (hearthkitFrameCount < 100) {
				EXPECT_EQ(r.size, -1);
			}
		}
	}
	EXPECT_TRUE(sawFps);
	EXPECT_EQ(ask("ERRORS"), "") << "every packet decoded";
}

TEST_F(PeerTest, TheMonitorsCommandsRunWhereTheyBelong)
{
	ASSERT_TRUE(waitFor(linkUp));
	CmdParseFuncType previous = CmdParseFunc;
	cmdSetParseFunc(recordParse);
	sParsed.clear();

	// Keys reach the console queue without a tick.
	while (conioKbhit())
		conioGetch();
	ASSERT_EQ(ask("KEYS 107 122"), "OK");
	ASSERT_TRUE(waitFor([] { return conioKbhit() != 0; }));
	EXPECT_EQ(conioGetch(), 'k');
	EXPECT_EQ(conioGetch(), 'z');

	// A command waits for the tick and runs at the capped level, whatever
	// level the monitor names. Mended: the monitor's link is untrustworthy,
	// and a good record from it raises no error about that.
	HkAssertRecorder rec;
	ASSERT_EQ(ask("COMMAND setVar 1"), "OK");
	Sleep(300);
	EXPECT_TRUE(sParsed.empty()) << "nothing runs on the link thread";
	ASSERT_TRUE(tickUntilParsed("setVar 1"));
	EXPECT_EQ(sParsed[0].level, MachineMonitor_CommandLevel());
	EXPECT_EQ(sParsed[0].howCalled, CMD_CONTEXT_HOWCALLED_MACHINEMONITOR);
	EXPECT_EQ(rec.contains("Untrustworthy packet being received"), 0);

	// A graceful shutdown closes as the console window would, at the tick.
	ConsoleCloseCallback previousClose = consoleSetCloseCallback(recordClose);
	sClosed = 0;
	ASSERT_EQ(ask("GRACEFUL"), "OK");
	ASSERT_TRUE(waitFor([] {
		MachineMonitor_MainThreadTick();
		return sClosed > 0;
	}));
	EXPECT_EQ(sClosed, 1);
	consoleSetCloseCallback(previousClose);

	// A debug-menu key runs its entry.
	static ConsoleDebugMenuEntry menu[] = {
		{'x', "Run x", hotkeyX, nullptr, nullptr, -1, nullptr, -1},
		{0, nullptr, nullptr, nullptr, nullptr, -1, nullptr, -1},
	};
	consoleDebugMenuAdd(menu);
	sHotkey = 0;
	ASSERT_EQ(ask("MENU x"), "OK");
	ASSERT_TRUE(waitFor([] {
		MachineMonitor_MainThreadTick();
		return sHotkey > 0;
	}));

	// An immediate shutdown exits with -1 from the link thread (the exit is
	// the test's here).
	MachineMonitor_SetExitForTest(recordExit);
	ASSERT_EQ(ask("IMMEDIATE"), "OK");
	EXPECT_TRUE(waitFor([] { return sExitCode == -1; }));
	MachineMonitor_SetExitForTest(nullptr);
	cmdSetParseFunc(previous);
}

TEST_F(PeerTest, BadInputAndADroppedLinkLoseNothing)
{
	ASSERT_TRUE(waitFor(linkUp));
	CmdParseFuncType previous = CmdParseFunc;
	cmdSetParseFunc(recordParse);
	// After each kind of bad input a good command still gets through (on
	// the same link, or on the next one when the bad input closed it).
	const char *kinds[] = {"junk", "unknown", "empty", "bigstring", "midpacket", "nodescription"};
	for (const char *kind : kinds) {
		if (!strcmp(kind, "nodescription")) {
			// A record that says its table went before, on a link that never
			// got the table: a fresh link.
			int hellos = helloCount();
			ask("DROP");
			ASSERT_TRUE(waitFor([&] { return helloCount() > hellos; }));
		}
		ASSERT_TRUE(waitFor(linkUp)) << kind;
		ASSERT_EQ(ask(std::string("GARBAGE ") + kind), "OK") << kind;
		std::string after = std::string("after ") + kind;
		sParsed.clear();
		bool ran = waitFor([&] {
			if (linkUp())
				ask("COMMAND " + after);
			return tickUntilParsed(after, 1000);
		}, 30000);
		EXPECT_TRUE(ran) << kind;
		for (auto &p : sParsed)
			EXPECT_NE(p.text, "never run") << "a record without its table is not taken";
	}

	// Records queued while the monitor is away arrive once the link is back,
	// behind a new hello and the resend list.
	ASSERT_EQ(ask("REFUSE on"), "OK");
	ASSERT_EQ(ask("DROP"), "OK");
	Sleep(1500);
	ask("CLEAR");
	MachineMonitor_Print("while away", 10);
	Sleep(1500);
	EXPECT_FALSE(hasRecord(MACHINEMONITOR_PRINT, "while away"));
	ASSERT_EQ(ask("REFUSE off"), "OK");
	ASSERT_TRUE(waitFor([] { return hasRecord(MACHINEMONITOR_PRINT, "while away"); }));
	EXPECT_GE(helloCount(), 1) << "a hello on the new link";
	std::vector<Rec> got = records();
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got[0].command, MACHINEMONITOR_SET_AUTH_PROUDCTNAME) << "the resend list comes first";
	EXPECT_EQ(ask("ERRORS"), "");
	cmdSetParseFunc(previous);
}
