// The status reporting links against tools/peers/controllertracker.py
// (started by CTest around this program; its control port in
// controllertracker.ports): the status record and its fields, log lines and
// alerts, the tick's switch to the reporting interval, reconnection, the
// connect-fail alert's timing, remote commands (the access-level cap, slow
// returns) and bad input from the tracker.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_autoruns.h"
#include "hk_deadport.h"
#include "hk_asserthook.h"
#include "hk_latelink.h"
#include "hk_scriptpeer.h"
#include "hk_printcapture.h"
#include "GlobalTypes.h"
#include "StatusReporting.h"
#include "alertlists.h"
#include "alerts.h"
#include "buildversion.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "hearthkit.h"
#include "logging.h"
#include "netcomm.h"
#include "netlink.h"
#include "sock.h"
#include "statusreportinglink.h"
#include "sysutil.h"
#include "timedcallback.h"

namespace {

HkScriptPeer &tracker()
{
	static HkScriptPeer peer("controllertracker.ports");
	return peer;
}

std::string trim(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

std::string ask(const std::string &line) { return trim(tracker().ask(line)); }
int trackerPort() { return atoi(ask("PORT").c_str()); }
int count(int cmd) { return atoi(ask("COUNT " + std::to_string(cmd)).c_str()); }

std::vector<std::string> packets(int cmd)
{
	std::vector<std::string> out;
	std::string all = ask("PACKETS " + std::to_string(cmd));
	size_t at = 0;
	while (at < all.size()) {
		size_t nl = all.find('\n', at);
		if (nl == std::string::npos)
			nl = all.size();
		if (nl > at)
			out.push_back(all.substr(at, nl - at));
		at = nl + 1;
	}
	return out;
}

// One pass of the program's frame: the timed callbacks (a tenth of a second
// each) and the default comm.
void frame()
{
	TimedCallback_Tick(0.1f, 1.0f);
	commMonitorWithTimeout(commDefault(), 0);
	Sleep(5);
}

// Frames until done() or about 20 seconds of frames.
template <class F> bool frameUntil(F done)
{
	for (int i = 0; i < 2000; i++) {
		if (done())
			return true;
		frame();
	}
	return done();
}

std::string target(int port) { return "127.0.0.1:" + std::to_string(port); }

uint32_t gNow;
uint32_t fakeNow() { return gNow; }

struct SeenAlert {
	std::string key, text;
	int level, category;
};
std::vector<SeenAlert> gAlerts;
void seeAlert(const char *key, int level, int category, const char *text, void *)
{
	gAlerts.push_back({key ? key : "", text ? text : "", level, category});
}
int connectFailAlerts()
{
	return (int)std::count_if(gAlerts.begin(), gAlerts.end(),
		[](const SeenAlert &a) { return a.key == "CRIT_SYS_CONNECT_FAIL"; });
}

// Every test starts with no tracker, no tick and an empty peer record.
struct Fresh {
	Fresh()
	{
		StatusReporting_ResetForTest();
		ask("REFUSE off");
		ask("DROP");
		ask("CLEAR");
		gAllowCommandsOverStatusReportingLinks = 0;
		gStatusReportingMaxCommandLevel = 10;
		gStatusReportingAlertRate = 10000;
		gStatusReportingFailAlertTime = 10;
	}
	~Fresh()
	{
		StatusReporting_ResetForTest();
		StatusReportingLink_SetClock(nullptr);
		alertsSetTestHook(nullptr, nullptr);
		gAllowCommandsOverStatusReportingLinks = 0;
		gStatusReportingMaxCommandLevel = 10;
		gStatusReportingAlertRate = 10000;
	}
};

bool connectedAndReported()
{
	return StatusReporting_GetState() == 2 && count(10) > 0;
}

std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return s;
}

// Where name stands in the record's strings, or npos. Field names are
// matched without regard to case (the struct parser's names are).
size_t fieldAt(const std::string &fields, const std::string &name, size_t from = 0)
{
	return lower("|" + fields + "|").find(lower("|" + name + "|"), from);
}

} // namespace

TEST(StatusReportingLink, TheStatusRecordCarriesItsFieldsInOrderAndTheQueuedLinesFollow)
{
	Fresh fresh;
	ASSERT_GT(trackerPort(), 0) << "controllertracker.ports";
	RestartCommand("restart-me.exe -fast");
	BeginStatusReporting("srtest_status", target(trackerPort()).c_str(), 4321);
	StatusReporting_Log("line before the link %d", 1);
	StatusReporting_SetGenericMonitoringPort(8123);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	ASSERT_TRUE(frameUntil([] { return count(13) > 0; }));

	std::string status = packets(10)[0];
	const char *order[] = {"StatusReporting_Wrapper", "MyName", "MyType", "MyID", "MyProduct", "MyShortProduct",
		"MyMainMonitoringPort", "MyGenericMonitoringPort", "MyMachineName", "MyShardName", "MyClusterName",
		"MyTalbrix", "MyPid", "MyExeName", "FixedNameValuePairs", "Version", "status", "FPS", "RestartingCommand",
		"NumAlerts", "State", "NameValuePairs", "PCLStatuses"};
	size_t at = 0;
	for (const char *name : order) {
		size_t found = fieldAt(status, name, at);
		ASSERT_NE(found, std::string::npos) << name << " after position " << at << " in " << status;
		at = found + 1;
	}
	// The values follow the description.
	EXPECT_NE(fieldAt(status, "srtest_status", at), std::string::npos) << status;
	EXPECT_NE(fieldAt(status, "restart-me.exe -fast", at), std::string::npos) << status;
	EXPECT_NE(fieldAt(status, getBuildVersionText(), at), std::string::npos) << status;
	EXPECT_NE(fieldAt(status, getExecutableName(), at), std::string::npos) << status;

	std::vector<std::string> logs = packets(13);
	ASSERT_EQ(logs.size(), 1u);
	EXPECT_NE(logs[0].find("|srtest_status|line before the link 1"), std::string::npos) << logs[0];
	EXPECT_EQ(StatusReporting_MainLogQueue()->logs, nullptr) << "the queue is sent and emptied";

	// A line while the link is up goes out at once.
	StatusReporting_Log("line on the link");
	ASSERT_TRUE(frameUntil([] { return count(13) > 1; }));
	EXPECT_NE(packets(13)[1].find("line on the link"), std::string::npos);
}

TEST(StatusReportingLink, TheFirstConnectionTurnsOneTenthSecondTickIntoTheFiveSecondOne)
{
	Fresh fresh;
	std::string name = target(trackerPort());
	BeginStatusReporting("srtest_tick", name.c_str(), 0);
	DoExtraStatusReporting(name.c_str());
	float periods[8];
	ASSERT_EQ(StatusReportingLink_TickPeriods(periods, 8), 2);
	EXPECT_FLOAT_EQ(periods[0], 0.1f);
	EXPECT_FLOAT_EQ(periods[1], 0.1f);

	ASSERT_TRUE(frameUntil(connectedAndReported));
	frame();
	ASSERT_EQ(StatusReportingLink_TickPeriods(periods, 8), 2);
	std::sort(periods, periods + 2);
	EXPECT_FLOAT_EQ(periods[0], 0.1f);
	EXPECT_FLOAT_EQ(periods[1], 5.0f);
	ASSERT_TRUE(frameUntil([] { return linkConnected(StatusReportingLink_ExtraLink(0)) != 0; }));

	// Only the first connection of the process switches. A new name for the
	// same tracker keeps the link and reports under the new name.
	NetLink *link = StatusReportingLink_MainLink();
	ask("CLEAR");
	BeginStatusReporting("srtest_tick_renamed", name.c_str(), 0);
	ASSERT_TRUE(frameUntil([] {
		for (const std::string &p : packets(10))
			if (fieldAt(p, "srtest_tick_renamed") != std::string::npos)
				return true;
		return false;
	}));
	EXPECT_EQ(StatusReportingLink_MainLink(), link);
	for (int i = 0; i < 5; i++)
		frame();
	ASSERT_EQ(StatusReportingLink_TickPeriods(periods, 8), 3);
	std::sort(periods, periods + 3);
	EXPECT_FLOAT_EQ(periods[0], 0.1f);
	EXPECT_FLOAT_EQ(periods[1], 0.1f);
	EXPECT_FLOAT_EQ(periods[2], 5.0f);
}

TEST(StatusReportingLink, ALinkTheTrackerDropsComesBackAndReportsAgain)
{
	Fresh fresh;
	BeginStatusReporting("srtest_drop", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	NetLink *first = StatusReportingLink_MainLink();
	int firstId = linkGetID(first);

	ask("DROP");
	ASSERT_TRUE(frameUntil([] { return StatusReporting_GetState() == 1; })) << "the drop is seen";
	ask("CLEAR");
	ASSERT_TRUE(frameUntil(connectedAndReported)) << "connected again and the status sent at once";
	EXPECT_NE(linkGetID(StatusReportingLink_MainLink()), firstId);
	EXPECT_NE(packets(10)[0].find("srtest_drop"), std::string::npos);
}

TEST(StatusReportingLink, TheConnectFailAlertComesOnceAfterTheFailTimeUntilTheLinkWasUpAgain)
{
	Fresh fresh;
	gAlerts.clear();
	alertsSetTestHook(seeAlert, nullptr);
	StatusReportingLink_SetClock(fakeNow);
	gNow = 1000000;

	// A port where nobody listens: never connected.
	const int deadPort = hkDeadPort();
	ASSERT_NE(deadPort, 0);

	BeginStatusReporting("srtest_fail", target(deadPort).c_str(), 0);
	struct Step {
		uint32_t after;
		int alerts;
	} steps[] = {{0, 0}, {10, 0}, {11, 1}, {12, 1}, {400, 1}};
	uint32_t start = gNow;
	for (const Step &step : steps) {
		gNow = start + step.after;
		for (int i = 0; i < 3; i++)
			frame();
		EXPECT_EQ(connectFailAlerts(), step.alerts) << "after " << step.after << " s";
	}
	ASSERT_EQ(connectFailAlerts(), 1);
	std::string expected = "Unable to connect to 127.0.0.1 for 11 consecutive seconds, most recent disconnect due "
						   "to: (Never connected) (will retry, this may cause performances issues particularly if its "
						   "a DNS failure, change using BeginStatusReporting, ie BeginStatusReporting srtest_fail "
						   "127.0.0.1 " +
		std::to_string(deadPort) + ")";
	EXPECT_EQ(gAlerts.back().text, expected);
	EXPECT_EQ(gAlerts.back().level, ALERTLEVEL_CRITICAL);
	EXPECT_EQ(gAlerts.back().category, ALERTCATEGORY_NETOPS);

	// Up, then down again: one more alert after the fail time, with the reason.
	BeginStatusReporting("srtest_fail", target(trackerPort()).c_str(), 0);
	for (int round = 0; round < 2; round++) {
		ask("REFUSE off");
		ASSERT_TRUE(frameUntil([] { return StatusReporting_GetState() == 2; }));
		int before = connectFailAlerts();
		ask("REFUSE on");
		ask("DROP");
		ASSERT_TRUE(frameUntil([] { return StatusReporting_GetState() == 1; }));
		start = gNow;
		for (int i = 0; i < 3; i++)
			frame();
		gNow = start + 10;
		for (int i = 0; i < 3; i++)
			frame();
		EXPECT_EQ(connectFailAlerts(), before) << "round " << round;
		gNow = start + 11;
		for (int i = 0; i < 3; i++)
			frame();
		ASSERT_EQ(connectFailAlerts(), before + 1) << "round " << round;
		EXPECT_EQ(gAlerts.back().text.find("(Never connected)"), std::string::npos) << gAlerts.back().text;
		EXPECT_NE(gAlerts.back().text.find("most recent disconnect due to: "), std::string::npos);
		gNow += 100;
	}
}

// A tracker name that is no host name fails at once, on every retry: its
// connect-error alert comes at most once every 300 seconds.
TEST(StatusReportingLink, TheConnectErrorAlertComesAtMostOnceEveryFiveMinutes)
{
	Fresh fresh;
	gAlerts.clear();
	alertsSetTestHook(seeAlert, nullptr);
	StatusReportingLink_SetClock(fakeNow);
	gStatusReportingFailAlertTime = 1000000; // only the connect errors here
	auto errorAlerts = [] {
		return (int)std::count_if(gAlerts.begin(), gAlerts.end(), [](const SeenAlert &a) {
			return a.key == "CRIT_SYS_CONNECT_FAIL" && a.text.find(", error message ") != std::string::npos;
		});
	};
	gNow = 3000000;
	uint32_t start = gNow;
	BeginStatusReporting("srtest_name", "no_such!host", 0);
	ASSERT_TRUE(frameUntil([&] { return errorAlerts() > 0; }));
	EXPECT_EQ(gAlerts.back().text,
		"Unable to connect to no_such!host, error message \"Name error, code 11001\" (will retry, this may cause "
		"performances issues particularly if its a DNS failure, change using BeginStatusReporting, ie "
		"BeginStatusReporting srtest_name no_such!host 6970)");
	EXPECT_EQ(gAlerts.back().level, ALERTLEVEL_CRITICAL);
	EXPECT_EQ(gAlerts.back().category, ALERTCATEGORY_NETOPS);
	struct Step {
		uint32_t after;
		int alerts;
	} steps[] = {{1, 1}, {299, 1}, {300, 2}, {599, 2}, {600, 3}};
	for (const Step &step : steps) {
		gNow = start + step.after;
		// The retry comes after the connect machine's 2 seconds.
		DWORD until = GetTickCount() + 2600;
		while ((int)(until - GetTickCount()) > 0)
			frame();
		EXPECT_EQ(errorAlerts(), step.alerts) << "after " << step.after << " s";
	}
	gStatusReportingFailAlertTime = 10;
}

// AutoBeginStatusReporting starts the local controller tracker (a stand-in
// that logs its command line) and waits until the link to localhost:6970 is
// up: here a listen of this test on that port.
namespace {
int gAutoLinks;
void autoTrackerConnect(NetLink *, void *) { gAutoLinks++; }
void autoTrackerPacket(Packet *, int, NetLink *, void *) {}
} // namespace

TEST(StatusReportingLink, AutoBeginStartsTheLocalTrackerAndWaitsForItsLink)
{
	Fresh fresh;
	sockSetKeepLocalhost(1);
	NetListen *listen = commListen(commDefault(), LINKTYPE_DEFAULT, 0, STATUS_REPORTING_DEFAULT_PORT,
		autoTrackerPacket, autoTrackerConnect, nullptr, 0, __FILE__, __LINE__);
	if (!listen)
		GTEST_SKIP() << "port 6970 is held by another program";
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	std::string dir = exe;
	dir = dir.substr(0, dir.find_last_of("\\/"));
	dir = dir.substr(0, dir.find_last_of("\\/")) + "\\toolstandin";
	char temp[MAX_PATH];
	GetTempPathA(MAX_PATH, temp);
	std::string log = std::string(temp) + "srtest_autobegin_" + std::to_string(GetCurrentProcessId()) + ".log";
	DeleteFileA(log.c_str());
	char oldPath[32768] = "";
	GetEnvironmentVariableA("PATH", oldPath, sizeof(oldPath));
	SetEnvironmentVariableA("PATH", (dir + ";" + oldPath).c_str());
	SetEnvironmentVariableA("HK_TOOL_LOG", log.c_str());
	gAutoLinks = 0;
	std::string printed;
	{
		HkCapturedOutput out;
		AutoBeginStatusReporting("ops@example.com,dev-team@example.com");
		printed = out.take();
	}
	SetEnvironmentVariableA("PATH", oldPath);
	SetEnvironmentVariableA("HK_TOOL_LOG", nullptr);
	EXPECT_EQ(printed, "Waiting for auto-created controller tracker to start up for status reporting...done\n");
	EXPECT_EQ(StatusReporting_GetState(), 2);
	EXPECT_GE(gAutoLinks, 1);
	const char *typeName = GlobalTypeToName(GetAppGlobalType());
	std::string name = std::string(typeName ? typeName : "unknown") + "_AutoCreated";
	EXPECT_EQ(std::string(StatusReporting_GetMyName()), name);
	float periods[8];
	int ticks = StatusReportingLink_TickPeriods(periods, 8);
	ASSERT_GE(ticks, 1);
	EXPECT_FLOAT_EQ(periods[ticks - 1], 0.1f);

	// The tracker was started with the program's name, the list, this
	// executable and this process id.
	std::string logged;
	for (int i = 0; i < 500 && logged.find('\n') == std::string::npos; i++) {
		Sleep(20);
		HANDLE h = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
			nullptr);
		if (h == INVALID_HANDLE_VALUE)
			continue;
		char buf[4096];
		DWORD got = 0;
		ReadFile(h, buf, sizeof(buf), &got, nullptr);
		CloseHandle(h);
		logged.assign(buf, got);
	}
	DeleteFileA(log.c_str());
	EXPECT_EQ(logged, "newcontrollertracker.exe|-CriticalSystemToCreateAtStartup|" + name +
			"|-AutoMailingListRecipient|ops@example.com,dev-team@example.com|-KillMeWhenAnotherProcessDies|" +
			getExecutableName() + "|" + std::to_string(GetCurrentProcessId()) + "\n");
	StatusReporting_ResetForTest(); // (the listen stays until the program ends)
}

// Mended: a tracker that cannot be started is an error, not a wait for
// ever; reporting keeps trying localhost from the tick.
TEST(StatusReportingLink, AutoBeginWithoutATrackerToStartSaysSoAndDoesNotWait)
{
	Fresh fresh;
	char oldPath[32768] = "";
	GetEnvironmentVariableA("PATH", oldPath, sizeof(oldPath));
	char temp[MAX_PATH];
	GetTempPathA(MAX_PATH, temp);
	SetEnvironmentVariableA("PATH", temp); // no tracker to be found
	HkAssertRecorder rec;
	DWORD started = GetTickCount();
	AutoBeginStatusReporting("ops@example.com");
	SetEnvironmentVariableA("PATH", oldPath);
	EXPECT_LT(GetTickCount() - started, 10000u) << "no wait for a tracker that was never started";
	EXPECT_EQ(rec.contains("could not start the local controller tracker"), 1);
	EXPECT_NE(StatusReporting_GetState(), 0) << "still reporting, to localhost";
	float periods[8];
	EXPECT_GE(StatusReportingLink_TickPeriods(periods, 8), 1);
	StatusReporting_ResetForTest();
}

namespace {

int gPings;
CmdSlowReturnInfo gKept;
std::vector<std::string> gLogLines;
int captureLog(int category, const char *line)
{
	(void)category;
	gLogLines.push_back(line ? line : "");
	return 1;
}
int gSlowCalls;

void pingHandler(Cmd *, CmdContext *context)
{
	gPings++;
	estrCopy2(context->output_msg, "pong");
}
void quietHandler(Cmd *, CmdContext *) { gPings++; }
void slowHandler(Cmd *, CmdContext *context)
{
	gSlowCalls++;
	context->slowReturnInfo.bDoingSlowReturn |= 1;
	gKept = context->slowReturnInfo;
}

Cmd makeCmd(const char *name, CmdHandler handler, int level)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.handler = handler;
	c.access_level = level;
	return c;
}

void registerTestCommands()
{
	static Cmd ping = makeCmd("srTestPing", pingHandler, 9), quiet = makeCmd("srTestQuiet", quietHandler, 9),
			   slow = makeCmd("srTestSlow", slowHandler, 9), high = makeCmd("srTestInternal", pingHandler, 11);
	static bool done;
	if (done)
		return;
	done = true;
	for (Cmd *c : {&ping, &quiet, &slow, &high})
		cmdListRegisterCmd(&gGlobalCmdList, c);
}

// The result line of request id, once it came ("" when it did not).
std::string resultOf(unsigned id)
{
	std::string head = std::to_string(id) + " ";
	for (const std::string &line : packets(14)) {
		size_t sp = line.find(' ');
		if (sp != std::string::npos && line.compare(sp + 1, head.size(), head) == 0)
			return line.substr(sp + 1 + head.size());
	}
	return "";
}

std::string awaitResult(unsigned id)
{
	std::string got;
	frameUntil([&] { return !(got = resultOf(id)).empty(); });
	return got;
}

std::string command(unsigned id, int level, const std::string &text)
{
	return ask("COMMAND " + std::to_string(id) + " " + std::to_string(level) + " extra" + std::to_string(id) + " " +
		text);
}

} // namespace

TEST(StatusReportingLink, TrackerCommandsRunWithinTheCapAndAnswerInPacketFourteen)
{
	Fresh fresh;
	registerTestCommands();
	BeginStatusReporting("srtest_cmd", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	const char *type = GlobalTypeToName(GetAppGlobalType());
	std::string on = std::string(" on ") + (type ? type : "");

	// Off by default: ignored (and logged), no answer.
	gPings = 0;
	gLogLines.clear();
	LogOutputFunc oldLog = logSetOutputFunc(captureLog);
	ASSERT_EQ(command(100, 9, "srTestPing"), "OK");
	bool ignored = frameUntil([] {
		for (const std::string &line : gLogLines)
			if (line.find("Ignored command 100 from controller tracker") != std::string::npos)
				return true;
		return false;
	});
	logSetOutputFunc(oldLog);
	ASSERT_TRUE(ignored);
	EXPECT_EQ(gPings, 0);
	gAllowCommandsOverStatusReportingLinks = 1;
	gStatusReportingMaxCommandLevel = 10;
	struct Case {
		unsigned id;
		int level;
		const char *text;
		std::string result;
		int pings; // handler calls it adds
	} cases[] = {
		{101, 9, "srTestPing", "1 Command \"srTestPing\"" + on + " completed successfully. Return string:<br>pong", 1},
		{102, 10, "srTestQuiet", "1 Command \"srTestQuiet\"" + on + " completed successfully. (No return string)", 1},
		{103, 9, "srTestNoSuchCommand", "0 ", 0},
		{104, 4, "srTestPing", "0 ", 0},       // below the command's level
		{105, 11, "srTestInternal", "0 ", 0},  // above the cap: refused
		{106, 12, "srTestPing", "0 ", 0},      // above the cap: refused
	};
	for (const Case &c : cases) {
		int before = gPings;
		ASSERT_EQ(command(c.id, c.level, c.text), "OK");
		EXPECT_EQ(awaitResult(c.id), c.result) << c.text << " at " << c.level;
		EXPECT_EQ(gPings - before, c.pings) << c.text << " at " << c.level;
	}
	EXPECT_EQ(resultOf(100), "") << "the command sent while commands were off got no answer";

	// A cap lowered to 8 refuses a level-9 command.
	gStatusReportingMaxCommandLevel = 8;
	int before = gPings;
	ASSERT_EQ(command(107, 9, "srTestPing"), "OK");
	EXPECT_EQ(awaitResult(107), "0 ");
	EXPECT_EQ(gPings, before);
}

TEST(StatusReportingLink, ASlowCommandAnswersWhenItFinishes)
{
	Fresh fresh;
	registerTestCommands();
	gAllowCommandsOverStatusReportingLinks = 1;
	BeginStatusReporting("srtest_slow", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	gSlowCalls = 0;
	ASSERT_EQ(command(201, 9, "srTestSlow"), "OK");
	ASSERT_TRUE(frameUntil([] { return gSlowCalls == 1; }));
	// A quick command after it is answered; the slow one is not, yet.
	ASSERT_EQ(command(202, 9, "srTestQuiet"), "OK");
	ASSERT_NE(awaitResult(202), "");
	EXPECT_EQ(resultOf(201), "");
	EXPECT_EQ(gKept.iCommandRequestID, 201);
	EXPECT_STREQ((const char *)gKept.slowReturnUserData, "extra201");

	DoSlowCmdReturn_String(1, "finished late", &gKept);
	std::string got = awaitResult(201);
	EXPECT_EQ(got.rfind("1 ", 0), 0u) << got;
	EXPECT_NE(got.find("finished late"), std::string::npos) << got;
}

TEST(StatusReportingLink, BadInputFromTheTrackerLeavesTheLinkWorking)
{
	Fresh fresh;
	registerTestCommands();
	gAllowCommandsOverStatusReportingLinks = 1;
	BeginStatusReporting("srtest_bad", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	unsigned id = 300;
	for (const char *kind : {"unknown", "alertjunk", "short12", "bigstring", "midpacket"}) {
		ask("CLEAR");
		ASSERT_EQ(ask(std::string("GARBAGE ") + kind), "OK") << kind;
		if (!strcmp(kind, "bigstring")) {
			EXPECT_EQ(awaitResult(4242), "0 ") << "an unknown command of 200000 characters fails";
		}
		for (int i = 0; i < 20; i++)
			frame();
		// Connected (again, when the link was closed) and still answering.
		ASSERT_TRUE(frameUntil([] { return StatusReporting_GetState() == 2; })) << kind;
		ASSERT_TRUE(frameUntil([] { return ask("LINKS").find(" 1 1") != std::string::npos; })) << kind;
		id++;
		ASSERT_EQ(command(id, 9, "srTestPing"), "OK");
		EXPECT_NE(awaitResult(id).rfind("1 ", 0), std::string::npos) << "after " << kind;
	}
}

TEST(StatusReportingLink, AlertsAreMirroredWithinTheRateAndTrackerAlertsAreNot)
{
	Fresh fresh;
	BeginStatusReporting("srtest_alerts", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	gStatusReportingAlertRate = 2;
	StatusReporting_ResetAlertCount();
	for (const char *text : {"first alert", "second alert", "third alert"})
		TriggerAlert("SRTEST_MIRROR", text, ALERTLEVEL_WARNING, ALERTCATEGORY_GAMEPLAY, 0, 0, 0, 0, 0, NULL, 0,
			__FILE__, __LINE__);
	// An alert that came from a tracker is not sent back.
	Alert fromTracker = {};
	fromTracker.pKey = "SRTEST_FROMCT";
	fromTracker.pString = (char *)"from the tracker";
	fromTracker.bWasSentByCriticalSystems = 1;
	StatusReporting_SendAlert(&fromTracker);
	ASSERT_TRUE(frameUntil([] { return count(11) >= 2; }));
	for (int i = 0; i < 20; i++)
		frame();
	std::vector<std::string> sent = packets(11);
	std::string all;
	for (const std::string &p : sent)
		all += p + "\n";
	EXPECT_NE(all.find("first alert"), std::string::npos) << all;
	EXPECT_NE(all.find("second alert"), std::string::npos) << all;
	EXPECT_EQ(all.find("third alert"), std::string::npos) << all;
	EXPECT_EQ(all.find("from the tracker"), std::string::npos) << all;
	EXPECT_NE(sent[0].find("srtest_alerts"), std::string::npos) << "the reporter's name first";
	alertsRemoveAllWithKey("SRTEST_MIRROR");
}

namespace {

int gShutdowns;
void countShutdown() { gShutdowns++; }
int runningState() { return STATUS_CONTROLLER_RUNNING; }
NameValuePairList *somePairs()
{
	static NameValuePair players = {(char *)"Players", (char *)"42"};
	static NameValuePair *all[] = {&players};
	static NameValuePairList list;
	if (!list.Pairs) {
		// an EArray of one pair
		eaPush(&list.Pairs, all[0]);
	}
	return &list;
}

} // namespace

TEST(StatusReportingLink, TheSelfReportedPairsGoOutAndTheTrackersRequestsComeIn)
{
	Fresh fresh;
	HkLateLinkOverride shutdown("StatusReporting_ShutdownSafely", StatusReporting_ShutdownSafely, countShutdown);
	HkLateLinkOverride state("StatusReporting_GetSelfReportedState", StatusReporting_GetSelfReportedState, runningState);
	HkLateLinkOverride pairs(
		"StatusReporting_GetSelfReportedNamedValuePairs", StatusReporting_GetSelfReportedNamedValuePairs, somePairs);
	BeginStatusReporting("srtest_requests", target(trackerPort()).c_str(), 0);
	ASSERT_TRUE(frameUntil(connectedAndReported));
	EXPECT_NE(fieldAt(packets(10)[0], "Players|42"), std::string::npos) << packets(10)[0];
	EXPECT_EQ(StatusReporting_GetWrapper()->status.State, STATUS_CONTROLLER_RUNNING);

	gShutdowns = 0;
	ASSERT_EQ(ask("SHUTDOWN"), "OK");
	ASSERT_TRUE(frameUntil([] { return gShutdowns == 1; }));

	// An alert the tracker sends is raised here and not sent back.
	TriggerAlert("SRTEST_ECHO", "echo me", ALERTLEVEL_WARNING, ALERTCATEGORY_GAMEPLAY, 0, 0, 0, 0, 0, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_TRUE(frameUntil([] { return count(11) == 1; }));
	ASSERT_EQ(alertsCountForKey("SRTEST_ECHO"), 1);
	ASSERT_EQ(ask("ECHOALERT"), "OK");
	ASSERT_TRUE(frameUntil([] { return alertsCountForKey("SRTEST_ECHO") == 2; }));
	KeyedAlertList *list = alertsFindList("SRTEST_ECHO");
	ASSERT_NE(list, nullptr);
	Alert *echoed = list->ppAlerts[eaSize(&list->ppAlerts) - 1];
	EXPECT_STREQ(echoed->pString, "echo me");
	EXPECT_TRUE(echoed->bWasSentByCriticalSystems);
	for (int i = 0; i < 20; i++)
		frame();
	EXPECT_EQ(count(11), 1) << "the tracker's alert is not mirrored back";
	alertsRemoveAllWithKey("SRTEST_ECHO");
}

TEST(StatusReportingLink, AnExtraTrackerGetsItsOwnStatusAndLogLines)
{
	Fresh fresh;
	DoExtraStatusReporting(target(trackerPort()).c_str());
	EXPECT_EQ(StatusReporting_GetState(), 0) << "no main tracker";
	StatusReporting_Log("for the extra tracker");
	ASSERT_TRUE(frameUntil([] { return count(10) > 0 && count(13) > 0; }));
	EXPECT_NE(packets(13)[0].find("for the extra tracker"), std::string::npos);
	EXPECT_EQ(StatusReporting_GetExtraReportee(0)->queue.logs, nullptr) << "its queue is sent and emptied";
	EXPECT_EQ(StatusReportingLink_MainLink(), nullptr);
}

TEST(StatusReportingLink, AutoBeginRefusesAMailingListThatIsNotPlainAddresses)
{
	Fresh fresh;
	for (const char *list : {"ops@example.com\" -Evil 1", "a b", "x&calc", "", "ops;rm -rf"}) {
		HkAssertRecorder rec;
		AutoBeginStatusReporting(list);
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1) << list;
		EXPECT_EQ(StatusReporting_GetState(), 0) << list << ": nothing started, no tracker";
		EXPECT_EQ(StatusReporting_GetControllerTrackerHost(), nullptr) << list;
	}
}

namespace {

int gPatchingAsks;
void countPatchingAsks(PCLStatusMonitoringUpdate ***statuses)
{
	(void)statuses;
	gPatchingAsks++;
}
int patchingFlags(const char *, int) { return EXTRAREPORTING_PATCHING_STATUSES; }
int noFlags(const char *, int) { return 0; }

} // namespace

TEST(StatusReportingLink, PatchingStatusesAreAskedOncePerStatusForTheTrackersThatWantThem)
{
	HkLateLinkOverride patching("PCLStatusMonitoring_GetAllStatuses", PCLStatusMonitoring_GetAllStatuses, countPatchingAsks);
	struct Case {
		int (*flags)(const char *, int);
		bool asked;
	} cases[] = {{patchingFlags, true}, {noFlags, false}};
	for (const Case &c : cases) {
		Fresh fresh;
		HkLateLinkOverride flags("StatusReporting_GetBehaviorFlagsForExtraStatusReporting",
			StatusReporting_GetBehaviorFlagsForExtraStatusReporting, c.flags);
		std::string name = target(trackerPort());
		DoExtraStatusReporting(name.c_str());
		DoExtraStatusReporting(name.c_str());
		ASSERT_TRUE(frameUntil([] {
			return linkConnected(StatusReportingLink_ExtraLink(0)) && linkConnected(StatusReportingLink_ExtraLink(1));
		}));
		gPatchingAsks = 0;
		StatusReporting_SendStatus();
		EXPECT_EQ(gPatchingAsks, c.asked ? 1 : 0) << "one ask for both trackers";
		EXPECT_EQ(StatusReporting_GetWrapper()->status.PCLStatuses, nullptr) << "cleared after sending";
	}
}
