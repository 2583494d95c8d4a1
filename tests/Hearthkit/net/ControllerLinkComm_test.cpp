// The controller link against tools/peers/controllerpeer.py (started by CTest
// around this program; its control port in controllerpeer.ports): the
// handshake and its refusals, each request handed to its handler, keep-alives,
// file serving, the clock difference, error dialogs and the lost link.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_deadport.h"
#include "hk_latelink.h"
#include "hk_printcapture.h"
#include "hk_scriptpeer.h"
#include "hk_tempfiles.h"
#include "ControllerLink.h"
#include "ControllerLinkComm.h"
#include "GenericFileServing.h"
#include "GenericFileServing_h_enums.h"
#include "GlobalTypes.h"
#include "ShardCluster.h"
#include "ShardCluster_h_ast.h"
#include "alerts.h"
#include "buildversion.h"
#include "error.h"
#include "netlink.h"
#include "notesservercomm.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"

namespace {

HkScriptPeer &peer()
{
	static HkScriptPeer p("controllerpeer.ports");
	return p;
}

std::string trim(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

std::string ask(const std::string &line) { return trim(peer().ask(line)); }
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

// The fields of a packet line, "<link> a|b|c" -> {a, b, c}.
std::vector<std::string> fields(const std::string &line)
{
	std::vector<std::string> out;
	size_t at = line.find(' ');
	std::string rest = at == std::string::npos ? "" : line.substr(at + 1);
	size_t from = 0;
	for (;;) {
		size_t bar = rest.find('|', from);
		out.push_back(rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
		if (bar == std::string::npos)
			break;
		from = bar + 1;
	}
	return out;
}

uint32_t gNow = 800000000;
uint32_t fakeNow() { return gNow; }

std::vector<int> gExits;
void fakeExit(int code) { gExits.push_back(code); }

struct AuxCall {
	int cmd;
	bool hadPacket, hadLink;
};
std::vector<AuxCall> gAux;
void aux(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	gAux.push_back({cmd, pak != nullptr, link != nullptr});
}

std::vector<int> gTimeDiffs;
void seeTimeDiff(int seconds) { gTimeDiffs.push_back(seconds); }

int gCookieIncs;
void incCookie(void) { gCookieIncs++; }

std::vector<std::string> gOverviews;
void keepOverview(Cluster_Overview *overview)
{
	std::string text;
	for (int i = 0; overview && i < eaSize(&overview->Shards); i++) {
		ClusterShardSummary *s = overview->Shards[i];
		text += std::string(s->ShardName ? s->ShardName : "") + ":" + std::to_string((int)s->State) + ":" +
			(s->ShardDisplayName ? s->ShardDisplayName : "") + ";";
	}
	gOverviews.push_back(text);
	StructDestroy(parse_Cluster_Overview, overview);
}

int gServerSpecific;
void serverSpecific(void) { gServerSpecific++; }

std::vector<std::string> gAlerts;
void seeAlert(const char *key, int level, int category, const char *text, void *)
{
	(void)category;
	gAlerts.push_back(std::string(key) + "/" + std::to_string(level) + "/" + text);
}

// One frame of a server program.
void frame()
{
	UpdateControllerConnection();
	TimedCallback_Tick(0.1f, 1.0f);
	Sleep(5);
}

template <class F> bool frameUntil(F done)
{
	for (int i = 0; i < 2000; i++) {
		if (done())
			return true;
		frame();
	}
	return done();
}

struct ControllerLinkTest : testing::Test {
	HkAssertRecorder rec;
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		printfSetHook(capturePrint);
		gPrinted.clear();
		int port = atoi(ask("PORT").c_str());
		ASSERT_GT(port, 0) << "controllerpeer.py is not running";
		ask("ANSWER accept");
		ask("DROP");
		ask("CLEAR");
		ControllerLink_ResetForTest();
		ControllerLink_SetPortForTest(port);
		ControllerLink_SetExitForTest(fakeExit);
		ControllerLink_SetClockForTest(fakeNow);
		NeverConnectToController = 0;
		gExits.clear();
		gAux.clear();
		gTimeDiffs.clear();
		gOverviews.clear();
		gAlerts.clear();
		gCookieIncs = 0;
		gServerSpecific = 0;
		alertsSetTestHook(seeAlert, nullptr);
	}
	void TearDown() override
	{
		ControllerLink_ResetForTest();
		ControllerLink_SetExitForTest(nullptr);
		ControllerLink_SetClockForTest(nullptr);
		ControllerLink_SetPortForTest(0);
		alertsSetTestHook(nullptr, nullptr);
		printfSetHook(nullptr);
		ask("DROP");
	}
	// Connects with failure not acceptable and waits for the peer to see it.
	void connect(ControllerAuxMsgHandler handler = aux, bool keepRunning = false)
	{
		AttemptToConnectToController(false, handler, keepRunning);
		ASSERT_NE(ControllerLink_GetLink(), nullptr);
		ASSERT_TRUE(gExits.empty());
	}
};

} // namespace

TEST_F(ControllerLinkTest, TheHandshakeNamesTheProgramAndTheAcceptedLinkStays)
{
	HkLateLinkOverride o("ConnectedToController_ServerSpecificStuff", ConnectedToController_ServerSpecificStuff,
		serverSpecific);
	connect();
	EXPECT_EQ(gServerSpecific, 1);
	std::vector<std::string> hello = packets(10);
	ASSERT_EQ(hello.size(), 1u);
	std::vector<std::string> f = fields(hello[0]);
	ASSERT_EQ(f.size(), 6u) << hello[0];
	EXPECT_EQ(f[0], std::to_string((int)GetAppGlobalType()));
	EXPECT_EQ(f[1], std::to_string(GetAppGlobalID()));
	EXPECT_EQ(f[2], "0") << "the cookie's default";
	EXPECT_EQ(f[3], GetProductName());
	EXPECT_EQ(f[4], std::to_string(GetCurrentProcessId()));
	EXPECT_EQ(f[5], getBuildVersionText());
	EXPECT_NE(gPrinted.find("Attempting to connect to controller (localhost)..."), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Connected to controller... doing handshaking"), std::string::npos);
	EXPECT_NE(gPrinted.find("connected."), std::string::npos);

	// A second attempt while the link exists does nothing.
	AttemptToConnectToController(false, aux, false);
	for (int i = 0; i < 20; i++)
		frame();
	EXPECT_EQ(count(10), 1);
	EXPECT_TRUE(gExits.empty());
	EXPECT_EQ(rec.count(), 0);

	ControllerLink_SendServerState("running fine");
	SendKeepAlivePacketToController();
	ASSERT_TRUE(frameUntil([] { return count(21) == 1 && count(40) == 1; }));
	f = fields(packets(21)[0]);
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[2], "running fine");
	EXPECT_EQ(fields(packets(40)[0]).size(), 2u);
}

TEST_F(ControllerLinkTest, RefusalsAndSilenceEndTheProgramOnlyWhenTheLinkIsRequired)
{
	struct Case {
		const char *answer;
		bool failureIsAcceptable;
		const char *error; // the reported error, "" for none
		bool exits;
	} cases[] = {
		{"refuse", false, "", true},
		{"refusetext shard is locked", false, "Controller connection error: shard is locked", true},
		{"close", false, "Never got handshake back from Controller", true},
		{"refuse", true, "", false},
		{"refusetext no room", true, "Controller connection error: no room", false},
		{"close", true, "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.answer) + (c.failureIsAcceptable ? " (acceptable)" : ""));
		ControllerLink_ResetForTest();
		gExits.clear();
		rec.clear();
		gPrinted.clear();
		ask(std::string("ANSWER ") + c.answer);
		AttemptToConnectToController(c.failureIsAcceptable, aux, false);
		EXPECT_EQ(ControllerLink_GetLink(), nullptr);
		EXPECT_EQ(gExits, c.exits ? std::vector<int>{-1} : std::vector<int>{});
		if (*c.error) {
			ASSERT_EQ(rec.errors(), 1);
			EXPECT_STREQ(rec.last().msg, c.error);
		} else {
			EXPECT_EQ(rec.errors(), 0);
		}
		if (c.failureIsAcceptable) {
			EXPECT_NE(gPrinted.find("failed."), std::string::npos);
			// A refused attempt is not a lost connection: the frames go on.
			for (int i = 0; i < 5; i++)
				frame();
			EXPECT_TRUE(gExits.empty());
		}
		EXPECT_TRUE(gAux.empty()) << "the handler only becomes active with the acceptance";
	}
}

TEST_F(ControllerLinkTest, NoControllerToReach)
{
	// A port nobody listens on.
	ControllerLink_SetPortForTest(hkDeadPort());

	AttemptToConnectToController(true, aux, false);
	EXPECT_TRUE(gExits.empty());
	EXPECT_NE(gPrinted.find("LinkConnectWait to controller failed after 15 seconds"), std::string::npos) << gPrinted;
	frame();
	EXPECT_TRUE(gExits.empty());

	AttemptToConnectToController(false, aux, false);
	EXPECT_EQ(gExits, std::vector<int>{-1});
}

TEST_F(ControllerLinkTest, NeverConnectMakesNoAttemptAndNeverEnds)
{
	ControllerLink_NeverConnect();
	EXPECT_EQ(NeverConnectToController, 1);
	AttemptToConnectToController(false, aux, false);
	for (int i = 0; i < 10; i++)
		frame();
	EXPECT_EQ(ControllerLink_GetLink(), nullptr);
	EXPECT_TRUE(gExits.empty());
	EXPECT_EQ(count(10), 0);
	EXPECT_EQ(gPrinted.find("Attempting"), std::string::npos);
	NeverConnectToController = 0;

	// The Controller itself never connects to itself.
	SetAppGlobalType(GLOBALTYPE_CONTROLLER);
	AttemptToConnectToController(false, aux, false);
	SetAppGlobalType(GLOBALTYPE_NONE);
	EXPECT_EQ(ControllerLink_GetLink(), nullptr);
	EXPECT_EQ(count(10), 0);
}

TEST_F(ControllerLinkTest, MessagesReachTheirHandlers)
{
	HkLateLinkOverride cookie("IncAntiZombificationCoookie", IncAntiZombificationCoookie, incCookie);
	HkLateLinkOverride overview("SetShardClusterOverview", SetShardClusterOverview, keepOverview);
	connect();

	// Left to the program's handler: 14 to 22, 24, 26, 29, 30, 35 and numbers
	// outside the table.
	ask("SEND 14");
	ask("SEND 16 s:list");
	ask("SEND 35 s:http%3A//x");
	ask("SEND 77");
	ask("SEND 12");
	ASSERT_TRUE(frameUntil([] { return gAux.size() == 4 && gCookieIncs == 1; }));
	EXPECT_EQ(gAux[0].cmd, 14);
	EXPECT_EQ(gAux[1].cmd, 16);
	EXPECT_EQ(gAux[2].cmd, 35);
	EXPECT_EQ(gAux[3].cmd, 77);
	EXPECT_TRUE(gAux[0].hadPacket && gAux[0].hadLink);

	// A note, an overview.
	ask("NOTE ctl.note 1 product%20text urgent");
	ask("OVERVIEW alpha:2,beta:3");
	ASSERT_TRUE(frameUntil([] { return NotesCache_FindNote("ctl.note") && gOverviews.size() == 1; }));
	const SingleNote *note = NotesCache_FindNote("ctl.note");
	EXPECT_STREQ(note->Product.Normal, "product text");
	EXPECT_STREQ(note->Product.Critical, "urgent");
	EXPECT_EQ(note->Global.Normal, nullptr);
	EXPECT_EQ(gOverviews[0], "alpha:2:ALPHA;beta:3:BETA;");

	// Auto-setting commands without a server library: reported, ignored.
	ask("SEND 31 u32:1");
	ASSERT_TRUE(frameUntil([&] { return rec.errors() == 1; }));
	EXPECT_STREQ(rec.last().msg, "Auto setting commands being sent to something without serverlib?");
	EXPECT_TRUE(gExits.empty());
}

TEST_F(ControllerLinkTest, WithoutAHandlerTheLeftMessagesAreReportedAndDropped)
{
	connect(nullptr);
	ask("SEND 14");
	ASSERT_TRUE(frameUntil([&] { return rec.errors() == 1; }));
	EXPECT_STREQ(rec.last().msg, "Got unknown message 14 from controller, have no aux handler. Probable race condition");
	EXPECT_NE(ControllerLink_GetLink(), nullptr);
}

TEST_F(ControllerLinkTest, EveryKeepAliveRequestAddsATimer)
{
	connect();
	ask("SEND 28 u32:1");
	ask("SEND 28 u32:2");
	ASSERT_TRUE(frameUntil([] { return count(40) >= 1; }));
	ask("CLEAR");
	// 40 frames of a tenth of a second: about 4 + 2 keep-alives; then the
	// link is pumped without ticks until the last of them has arrived.
	for (int i = 0; i < 40; i++)
		frame();
	int n = 0;
	for (int i = 0; i < 100; i++) {
		UpdateControllerConnection();
		Sleep(5);
		n = count(40);
	}
	EXPECT_GE(n, 4) << "two timers, one each second and one every two seconds";
	EXPECT_LE(n, 8);
	EXPECT_GT(n, 4) << "more than one timer";

}

TEST_F(ControllerLinkTest, FileServingAnswersOnTheLink)
{
	SetAppGlobalType(GLOBALTYPE_OBJECTDB);
	GenericFileServing_ResetForTest();
	std::string root = hkTestFolder("ctlfs");
	ASSERT_TRUE(hkWriteBytes(root + "served.txt", "hello"));
	GenericFileServing_AddRoot(root.substr(0, root.size() - 1).c_str());
	GenericFileServing_Begin(0, 0);
	connect();
	ask(std::string("SEND 27 s:/ObjectDB/") + std::to_string(GetAppGlobalID()) +
		"/fileSystem/served.txt u32:42 u32:0 u64:4096");
	ask("SEND 27 s:/ObjectDB/1/fileSystem/missing.txt u32:43 u32:0 u64:4096");
	ASSERT_TRUE(frameUntil([] {
		GenericFileServing_Tick();
		return count(39) >= 2;
	}));
	std::vector<std::string> got = packets(39);
	std::vector<std::string> ok = fields(got[0]), bad = fields(got[1]);
	ASSERT_EQ(ok.size(), 6u) << got[0];
	EXPECT_EQ(ok[0], "42");
	EXPECT_EQ(ok[1], "-");
	EXPECT_EQ(ok[2], "5");
	EXPECT_EQ(ok[3], "0");
	EXPECT_EQ(ok[4], "5");
	EXPECT_EQ(ok[5], "hello");
	ASSERT_EQ(bad.size(), 6u) << got[1];
	EXPECT_EQ(bad[0], "43");
	EXPECT_NE(bad[1], "-") << "an error text";
	EXPECT_EQ(bad[4], "0");
	GenericFileServing_ResetForTest();
	SetAppGlobalType(GLOBALTYPE_NONE);
}

TEST_F(ControllerLinkTest, ClockDifferenceWithinTwoSecondsAndTenTriesAtMost)
{
	HkLateLinkOverride o("ControllerLink_ProcessTimeDifference", ControllerLink_ProcessTimeDifference, seeTimeDiff);
	connect();
	gNow = 800000000;
	ControllerLink_RequestClockDifference();
	ASSERT_TRUE(frameUntil([] { return count(55) == 1; }));
	// One second late: used, and no more requests.
	gNow += 1;
	ask("SEND 34 u32:" + std::to_string(gNow + 7));
	ASSERT_TRUE(frameUntil([] { return gTimeDiffs.size() == 1; }));
	EXPECT_EQ(gTimeDiffs[0], 7);
	for (int i = 0; i < 10; i++)
		frame();
	EXPECT_EQ(count(55), 1);

	// Two seconds late: ignored, the next frame asks again.
	ask("CLEAR");
	ControllerLink_RequestClockDifference();
	ASSERT_TRUE(frameUntil([] { return count(55) == 1; }));
	gNow += 2;
	ask("SEND 34 u32:" + std::to_string(gNow - 30));
	ASSERT_TRUE(frameUntil([] { return count(55) == 2; }));
	EXPECT_EQ(gTimeDiffs.size(), 1u);
	// An answer inside the window after that: the size of the difference.
	gNow += 1;
	ask("SEND 34 u32:" + std::to_string(gNow - 30));
	ASSERT_TRUE(frameUntil([] { return gTimeDiffs.size() == 2; }));
	EXPECT_EQ(gTimeDiffs[1], 30);
	EXPECT_TRUE(gAlerts.empty());
}

TEST_F(ControllerLinkTest, ClockDifferenceGivesUpWithOneAlert)
{
	HkLateLinkOverride o("ControllerLink_ProcessTimeDifference", ControllerLink_ProcessTimeDifference, seeTimeDiff);
	connect();
	ControllerLink_RequestClockDifference();
	for (int sent = 1; sent <= 10; sent++) {
		ASSERT_TRUE(frameUntil([&] { return count(55) == sent; }));
		gNow += 5;
		ask("SEND 34 u32:" + std::to_string(gNow)); // always too late
		ASSERT_TRUE(frameUntil([&] { return count(55) == sent + 1 || !gAlerts.empty(); }));
	}
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0], "COULDNT_GET_CLOCK_DIFF/2/While trying to get the clock diff between this machine and "
						  "the controller machine, never got a response back in < 1 second, tried 10 times, giving up");
	for (int i = 0; i < 20; i++)
		frame();
	EXPECT_EQ(count(55), 10);
	EXPECT_EQ(gAlerts.size(), 1u);
	EXPECT_TRUE(gTimeDiffs.empty());
}

TEST_F(ControllerLinkTest, ErrorDialogsAreForwardedWhileTheLinkExists)
{
	connect();
	ControllerLink_ForwardErrorDialogs();
	Errorf(1, __FILE__, __LINE__, "disk %d is full", 3);
	ASSERT_TRUE(frameUntil([] { return count(22) == 1; }));
	std::vector<std::string> f = fields(packets(22)[0]);
	ASSERT_EQ(f.size(), 4u);
	EXPECT_NE(f[0].find("disk 3 is full (reported by "), std::string::npos) << f[0];
	EXPECT_EQ(f[1], "");
	EXPECT_EQ(f[2], "");
	EXPECT_EQ(f[3], "0");
	ClearControllerConnection();
	Errorf(1, __FILE__, __LINE__, "after the link");
	errorfPopCallback();
	EXPECT_EQ(count(22), 1);
}

TEST_F(ControllerLinkTest, ALostLinkEndsTheProgramUnlessItKeepsRunning)
{
	connect();
	ask("DROP");
	ASSERT_TRUE(frameUntil([] { return !gExits.empty(); }));
	EXPECT_EQ(gExits[0], -1);
	ASSERT_FALSE(gAux.empty());
	EXPECT_EQ(gAux[0].cmd, 14);
	EXPECT_FALSE(gAux[0].hadPacket || gAux[0].hadLink);
	EXPECT_EQ(ControllerLink_GetLink(), nullptr);

	ControllerLink_ResetForTest();
	gExits.clear();
	gAux.clear();
	connect(aux, true);
	ask("DROP");
	ASSERT_TRUE(frameUntil([] { return !gAux.empty(); }));
	EXPECT_EQ(gAux[0].cmd, 14);
	for (int i = 0; i < 10; i++)
		frame();
	EXPECT_TRUE(gExits.empty());
	EXPECT_EQ(gAux.size(), 1u) << "told once";
	EXPECT_EQ(ControllerLink_GetLink(), nullptr);

	// The program may connect again.
	ask("CLEAR");
	connect(aux, true);
	EXPECT_EQ(count(10), 1);
}

TEST_F(ControllerLinkTest, TheControllerMayEndTheProgram)
{
	connect();
	ask("SEND 11");
	ASSERT_TRUE(frameUntil([] { return !gExits.empty(); }));
	EXPECT_EQ(gExits[0], -1);
}

TEST_F(ControllerLinkTest, MonitoringRequestsAreAnsweredOnTheLink)
{
	connect();
	// A page (an empty argument list), a command and an image nobody has.
	ask("SEND 13 u32:1 u32:2 u32:9 u32:0 b1:0 b1:0");
	ask("SEND 23 u32:5 u32:6 p:7 u32:0 s:NeverConnectToController s:tester u32:9");
	ask("SEND 25 u32:3 p:4 s:nothing.jpg b1:0 b1:0");
	ASSERT_TRUE(frameUntil([] { return count(31) >= 1 && count(32) == 1 && count(35) == 1; }))
		<< count(31) << " " << count(32) << " " << count(35);
	EXPECT_TRUE(gAux.empty()) << "none of them is left to the program";
}
