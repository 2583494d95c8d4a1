// Simple status monitoring over real loopback links: systems that report,
// fall silent, crash, log and answer commands; the Brennock check; the
// forwarding of the table to a Talbrix and a Talbrix's own listen.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_freeport.h"
#include "hk_memlink.h"
#include "ResourceInfo.h"
#include "SimpleStatusMonitoring.h"
#include "SimpleStatusMonitoring_h_ast.h"
#include "StatusReporting_h_ast.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "sock.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "textparser.h"
#include "timedcallback.h"
#include "faststring.h"
#include "utils.h"

namespace {

// The clock never goes back between tests, because SetUp does not reset it. Expectations are
// therefore written relative to gNow or to a stored time, never to this start value.
uint32_t gNow = 700000000;
uint32_t fakeNow() { return gNow; }

// Picked once by the first SetUp and then shared by the fixture's tests: the port systems report
// to, the port a Talbrix listens on, and the port the monitor forwards to.
int gMonitorPort, gTalbrixListenPort, gTalbrixConnectPort;

// One pass polls the network without waiting, then sleeps a millisecond so that loopback traffic
// can arrive before the next pass. The fake clock does not move here, so pumping alone ages no
// record.
void pump(int passes = 1)
{
	for (int i = 0; i < passes; i++) {
		commMonitorWithTimeout(commDefault(), 0);
		Sleep(1);
	}
}

// Gives up after 3000 passes, so a lost message fails the test instead of hanging it. The
// predicate runs before each pass and may have side effects; the forwarding test advances the
// clock inside it.
template <class F> bool pumpUntil(F done)
{
	for (int i = 0; i < 3000; i++) {
		if (done())
			return true;
		pump();
	}
	// The last pump may have delivered what was awaited, so the condition is asked once more.
	return done();
}

// One second of the monitor's timed callback at the fake clock.
void second(int seconds = 1)
{
	for (int i = 0; i < seconds; i++) {
		// The clock moves before the tick, so the callback already sees the new second. The
		// network is not polled here, so tests that expect a message afterwards have to pump.
		gNow++;
		TimedCallback_Tick(1.0f, 1.0f);
	}
}

// A reporting system: a client link to the monitor and what came back.
struct Received {
	int cmd;
	uint32_t id, level;
	std::string name, text;
};
// Holds the commands that reached the test's systems, in order of arrival. Tests count its
// entries, which is why SetUp empties it.
std::vector<Received> gReceived;

void systemMessage(Packet *pak, int cmd, NetLink *link, void *)
{
	(void)link;
	Received r{cmd, 0, 0, "", ""};
	// Only command 12 has its payload read, and the reads must keep the packet's order: id, level,
	// name, text. Other commands, such as the shutdown packet 11, are recorded by number alone.
	if (cmd == 12) {
		r.id = pktGetBits(pak, 32);
		r.level = pktGetBits(pak, 32);
		r.name = pktGetStringTemp(pak);
		r.text = pktGetStringTemp(pak);
	}
	gReceived.push_back(r);
}

// Returns null when the link cannot be made or is not up within 10 seconds. The callback decides
// what happens to packets that come back on the link.
NetLink *connectTo(int port, LinkMsgCallback cb)
{
	char error[256] = "";
	NetLink *link = commConnectEx(commDefault(), LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, "127.0.0.1", port, cb, NULL,
		NULL, 0, error, sizeof(error), __FILE__, __LINE__);
	if (link && !linkConnectWait(&link, 10.0f))
		return nullptr;
	return link;
}

// The fields are filled by position in the tests, as in {"delta", "Host1", "", 4242,
// "C:\\games\\Delta.exe"}, so their order matters. What is left out stays empty or zero.
struct Report {
	const char *name;
	const char *machine = "";
	const char *talbrix = "";
	int pid = 0;
	const char *exe = "";
	const char *restart = "";
	GlobalType type = GLOBALTYPE_NONE;
	const char *cluster = "";
	const char *shard = "";
};

// Sends one status as command 10. A new system needs two of them before its record has a link and
// an address, which is why many tests send the same status twice.
void sendStatus(NetLink *link, const Report &r)
{
	StatusReporting_Wrapper *w = (StatusReporting_Wrapper *)StructCreate(parse_StatusReporting_Wrapper);
	w->MyName = StructAllocString(r.name);
	w->MyMachineName = StructAllocString(r.machine);
	w->MyTalbrix = StructAllocString(r.talbrix);
	w->MyPid = r.pid;
	w->MyExeName = StructAllocString(r.exe);
	w->MyType = r.type;
	w->MyClusterName = StructAllocString(r.cluster);
	w->MyShardName = StructAllocString(r.shard);
	// The restart command sits in the nested status, not in the wrapper like the other values.
	w->status.RestartingCommand = StructAllocString(r.restart);
	Packet *pak = pktCreate(link, 10);
	ParserSendStructSafe(parse_StatusReporting_Wrapper, pak, w);
	pktSend(&pak);
	// The wrapper was written into the packet above, so it can go as soon as the packet is sent.
	StructDestroy(parse_StatusReporting_Wrapper, w);
}

// Sends one log line as command 13. The line is tied to a system by the name in the packet.
void sendLog(NetLink *link, const char *name, const std::string &text)
{
	StatusReporting_LogWrapper *w = (StatusReporting_LogWrapper *)StructCreate(parse_StatusReporting_LogWrapper);
	w->MyName = StructAllocString(name);
	w->Log = StructAllocString(text.c_str());
	Packet *pak = pktCreate(link, 13);
	ParserSendStructSafe(parse_StatusReporting_LogWrapper, pak, w);
	pktSend(&pak);
	StructDestroy(parse_StatusReporting_LogWrapper, w);
}

SimpleMonitoringStatus *find(const char *name) { return SimpleStatusMonitoring_FindStatus(name); }
// Gives -1 when there is no record, so a wait can compare states without first checking that the
// system exists.
int stateOf(const char *name)
{
	SimpleMonitoringStatus *st = find(name);
	return st ? (int)st->ConnectionState : -1;
}

// The Brennock server as the check sees it.
std::vector<std::string> gQueried, gExecuted;
// Only notes the question. The answer comes when a test calls
// SimpleStatusMonitoring_ProcessesAnswer itself, which lets it hold a machine in the state of
// being asked for as long as it likes.
void fakeQuery(const char *machine) { gQueried.push_back(machine); }
// Joins machine and command with a colon, so starting start.bat on hostH is noted as
// "hostH:start.bat".
void fakeExecute(const char *machine, const char *command)
{
	gExecuted.push_back(std::string(machine) + ":" + command);
}

// Slow answers of the remote command.
std::vector<std::string> gAnswers;
// A null answer is stored as an empty string, so it still counts as an answer.
void slowAnswer(uint32_t, int, int, uint32_t, const char *answer, void *) { gAnswers.push_back(answer ? answer : ""); }

// The Talbrix the monitor forwards to.
std::vector<std::string> gForwarded; // "MyName|name,name,..."
// Flattens a received table into one string so that a test can check sender, members and order in
// a single comparison. With sender M and servers iota and kappa the result is "M|iota,kappa,".
void talbrixMessage(Packet *pak, int cmd, NetLink *, void *)
{
	if (cmd != 10)
		return;
	ServerListForTalbrix *list = (ServerListForTalbrix *)StructCreate(parse_ServerListForTalbrix);
	// A list that cannot be read leaves no entry, but the struct is destroyed on both paths.
	if (ParserRecvStructSafe(parse_ServerListForTalbrix, pak, list)) {
		std::string text = std::string(list->MyName ? list->MyName : "") + "|";
		for (int i = 0; i < eaSize(&list->Servers); i++)
			text += std::string(list->Servers[i]->Name ? list->Servers[i]->Name : "") + ",";
		gForwarded.push_back(text);
	}
	StructDestroy(parse_ServerListForTalbrix, list);
}

struct Monitoring : testing::Test {
	std::vector<NetLink *> links;
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// The ports and the Talbrix listener are made for the first test only and stay for the
		// whole run, since a second listen on the same port is not wanted.
		static bool once;
		if (!once) {
			once = true;
			gMonitorPort = hkFreeLoopbackPort();
			gTalbrixListenPort = hkFreeLoopbackPort();
			gTalbrixConnectPort = hkFreeLoopbackPort();
			ASSERT_NE(commListen(commDefault(), LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, gTalbrixConnectPort,
						  talbrixMessage, NULL, NULL, 0, __FILE__, __LINE__),
				nullptr);
		}
		// The clock, ports and Brennock callbacks are put in place here, before a test calls
		// begin(), so the monitor starts with the fakes.
		SimpleStatusMonitoring_SetClockForTest(fakeNow);
		SimpleStatusMonitoring_SetTalbrixPortsForTest(gTalbrixListenPort, gTalbrixConnectPort);
		// Static, so the pointer handed over stays valid after SetUp returns.
		static const SimpleStatusMonitoringBrennock brennock = {fakeQuery, fakeExecute};
		SimpleStatusMonitoring_SetBrennock(&brennock);
		// The check is off by default, which leaves the plain time rule in charge of forgetting. A
		// test that wants the check turns it on before begin().
		gSimpleStatusMonitoring_UseBrennockServer = 0;
		gReceived.clear();
		gQueried.clear();
		gExecuted.clear();
		gAnswers.clear();
		gForwarded.clear();
	}
	void begin(int flags = 0) { SimpleStatusMonitoring_Begin(gMonitorPort, (SimpleStatusMonitoringFlags)flags); }
	// Connects a new system, to the monitor unless another port is given, and keeps the link in
	// the list so that TearDown can remove it.
	NetLink *system(int port = 0)
	{
		NetLink *link = connectTo(port ? port : gMonitorPort, systemMessage);
		EXPECT_NE(link, nullptr);
		links.push_back(link);
		return link;
	}
	// Clears the link's entry in the list first, so TearDown does not remove the same link again.
	// The caller's own pointer is not changed and must not be used afterwards.
	void drop(NetLink *link)
	{
		for (auto &l : links)
			if (l == link)
				l = nullptr;
		linkRemove_wReason(&link, "test drops the system");
	}
	void TearDown() override
	{
		for (NetLink *&l : links)
			linkRemove_wReason(&l, "test ends");
		// Gives the monitor time to handle the lost links while its state still exists; the reset
		// comes only after that.
		pump(20);
		SimpleStatusMonitoring_ResetForTest();
		SimpleStatusMonitoring_SetClockForTest(nullptr);
		gSimpleStatusMonitoring_UseBrennockServer = 0;
	}
};

} // namespace

TEST_F(Monitoring, StatusesStallAndCrashedSystemsAreForgotten)
{
	begin();
	NetLink *a = system();
	sendStatus(a, {"alpha"});
	ASSERT_TRUE(pumpUntil([] { return find("alpha") != nullptr; }));
	SimpleMonitoringStatus *st = find("alpha");
	EXPECT_EQ(st->ConnectionState, SIMPLEMONITORING_CONNECTED);
	// Exact equality holds because the clock stands still while packets travel.
	EXPECT_EQ(st->LastActivityTime, gNow);
	EXPECT_EQ(st->IP, 0) << "the link and its address come with the next status";
	EXPECT_EQ(resGetObject("SimpleMonitoringStatuses", "alpha"), st) << "the monitoring pages' dictionary";
	sendStatus(a, {"alpha", "hostA"});
	ASSERT_TRUE(pumpUntil([&] { return st->IP != 0; }));
	EXPECT_STREQ(SimpleStatusMonitoring_GetMachineName(st), "hostA");
	EXPECT_EQ((uint32_t)st->IP, linkGetIp(st->link)) << "the peer address of the link it reports on";

	// 30 seconds of silence are allowed, the 31st stalls it; a stalled
	// system is never forgotten by the time rule.
	uint32_t last = st->LastActivityTime;
	// Stops at exactly last + 30. With last at 700000000, the record is still connected at
	// 700000030 and stalls at 700000031.
	while (gNow < last + 30)
		second();
	EXPECT_EQ(stateOf("alpha"), SIMPLEMONITORING_CONNECTED);
	second();
	EXPECT_EQ(stateOf("alpha"), SIMPLEMONITORING_STALLED);
	// Stalling leaves the time of the last status as it was; only the state changes.
	EXPECT_EQ(find("alpha")->LastActivityTime, last);
	second(200);
	EXPECT_EQ(stateOf("alpha"), SIMPLEMONITORING_STALLED);

	// A status brings it back; a crash report ends it and 31 seconds later
	// it is gone.
	sendStatus(a, {"alpha", "hostA"});
	ASSERT_TRUE(pumpUntil([] { return stateOf("alpha") == SIMPLEMONITORING_CONNECTED; }));
	// From a system to the monitor, command 12 is a crash report that carries just the name. In
	// the other direction the same number carries a command to run.
	Packet *pak = pktCreate(a, 12);
	pktPutString(pak, "alpha");
	pktSend(&pak);
	// A crash report for a name that has no record.
	pak = pktCreate(a, 12);
	pktPutString(pak, "nobody");
	pktSend(&pak);
	ASSERT_TRUE(pumpUntil([] { return stateOf("alpha") == SIMPLEMONITORING_CRASHED; }));
	// The status and the crash report share one clock value, so the count starts at the crash: 30
	// seconds later the record is still there, at 31 it is removed.
	second(30);
	EXPECT_EQ(stateOf("alpha"), SIMPLEMONITORING_CRASHED);
	second();
	EXPECT_EQ(find("alpha"), nullptr);
	EXPECT_EQ(SimpleStatusMonitoring_Count(), 0);
}

TEST_F(Monitoring, ADroppedLinkDisconnectsAndLogsKeepTheNewestFifty)
{
	begin();
	NetLink *a = system();
	sendStatus(a, {"beta", "hostB"});
	sendStatus(a, {"beta", "hostB"});
	ASSERT_TRUE(pumpUntil([] { return find("beta") && find("beta")->IP; }));
	for (int i = 1; i <= 51; i++)
		sendLog(a, "beta", "line " + std::to_string(i));
	sendLog(a, "nobody", "ignored");
	ASSERT_TRUE(pumpUntil([] { return eaSize(&find("beta")->Logs) == 50 && !strcmp(find("beta")->Logs[0]->Str, "line 51"); }));
	SimpleMonitoringStatus *st = find("beta");
	EXPECT_STREQ(st->Logs[49]->Str, "line 2") << "the 51st line pushes out the oldest";
	EXPECT_EQ(st->Logs[0]->Time, gNow);

	drop(a);
	ASSERT_TRUE(pumpUntil([] { return stateOf("beta") == SIMPLEMONITORING_DISCONNECTED; }));
	EXPECT_EQ(find("beta")->link, nullptr);
	// The record still exists, so the reply differs from the one for an unknown name.
	EXPECT_STREQ(SimpleStatusMonitoring_TellSystemToShutDown("beta"), "System disconnected");
	second(30);
	EXPECT_EQ(stateOf("beta"), SIMPLEMONITORING_DISCONNECTED);
	second();
	EXPECT_EQ(find("beta"), nullptr) << "forgotten after the default 30 seconds";
}

TEST_F(Monitoring, AStalledSystemThatLosesItsLinkForgetsTheLink)
{
	begin();
	NetLink *a = system();
	sendStatus(a, {"gamma"});
	sendStatus(a, {"gamma"});
	ASSERT_TRUE(pumpUntil([] { return find("gamma") && find("gamma")->link; }));
	second(31);
	ASSERT_EQ(stateOf("gamma"), SIMPLEMONITORING_STALLED);
	drop(a);
	// Waits for the link and not for the state, because a stalled record stays stalled when its
	// link goes.
	ASSERT_TRUE(pumpUntil([] { return find("gamma")->link == nullptr; }));
	EXPECT_EQ(stateOf("gamma"), SIMPLEMONITORING_STALLED);
	EXPECT_STREQ(SimpleStatusMonitoring_TellSystemToShutDown("gamma"), "System disconnected");

	// Back on a new link: the new link's loss reaches the record.
	NetLink *b = system();
	// One status is enough here: the record already exists, so this status brings the new link
	// with it.
	sendStatus(b, {"gamma"});
	ASSERT_TRUE(pumpUntil([] { return stateOf("gamma") == SIMPLEMONITORING_CONNECTED && find("gamma")->link; }));
	drop(b);
	ASSERT_TRUE(pumpUntil([] { return stateOf("gamma") == SIMPLEMONITORING_DISCONNECTED; }));
}

TEST_F(Monitoring, TheBrennockCheckMarksSystemsThatNoLongerRun)
{
	// Has to be set before begin(), since SetUp turned it off.
	gSimpleStatusMonitoring_UseBrennockServer = 1;
	begin();
	NetLink *a = system(), *b = system();
	sendStatus(a, {"delta", "Host1", "", 4242, "C:\\games\\Delta.exe"});
	sendStatus(a, {"delta", "Host1", "", 4242, "C:\\games\\Delta.exe"});
	// The same machine as delta's but in other case, so both systems fall under one question and
	// one answer.
	sendStatus(b, {"echo", "host1", "", 77, "echo.exe"});
	sendStatus(b, {"echo", "host1", "", 77, "echo.exe"});
	ASSERT_TRUE(pumpUntil([] { return find("delta") && find("delta")->link && find("echo") && find("echo")->link; }));
	drop(a);
	ASSERT_TRUE(pumpUntil([] { return stateOf("delta") == SIMPLEMONITORING_DISCONNECTED; }));
	second(31); // echo stalls; delta waits for the check, not the time rule
	EXPECT_EQ(stateOf("delta"), SIMPLEMONITORING_DISCONNECTED);
	EXPECT_EQ(stateOf("echo"), SIMPLEMONITORING_STALLED);
	ASSERT_FALSE(gQueried.empty());
	for (const std::string &q : gQueried)
		EXPECT_EQ(utils_stricmp(q.c_str(), "host1"), 0) << q;
	// The question is still open because the fake never answers. Ten more seconds must leave the
	// count where it is.
	size_t asked = gQueried.size();
	second(10);
	EXPECT_EQ(gQueried.size(), asked) << "no new questions while a machine is being asked";

	// Still running (machine names without case, any directory, the same
	// name up to the first dot, the same pid): nothing changes.
	SimpleStatusMonitoringProcess running[] = {{"delta.exe", "D:\\other\\DELTA.release.exe", 4242},
		{"echo", "", 77}};
	SimpleStatusMonitoring_ProcessesAnswer("HOST1", running, 2);
	EXPECT_EQ(stateOf("delta"), SIMPLEMONITORING_DISCONNECTED);
	// The answer closed the open question, so the machine may be asked again within these ten
	// seconds.
	second(10); // the next check asks for both silent systems
	ASSERT_GT(gQueried.size(), asked);
	SimpleStatusMonitoring_ProcessesAnswer("host1", running, 2);
	EXPECT_EQ(stateOf("delta"), SIMPLEMONITORING_DISCONNECTED);
	EXPECT_EQ(stateOf("echo"), SIMPLEMONITORING_STALLED);

	// Gone: a different pid, or the pid of another program.
	asked = gQueried.size();
	second(10);
	ASSERT_GT(gQueried.size(), asked);
	// Each entry matches in one respect only: delta.exe has the right name but pid 4243 instead of
	// 4242, while pid 77 now belongs to notecho.exe. Name and pid must both agree for a system to
	// count as running.
	SimpleStatusMonitoringProcess other[] = {{"delta.exe", "", 4243}, {"notecho.exe", "", 77}};
	SimpleStatusMonitoring_ProcessesAnswer("host1", other, 2);
	EXPECT_EQ(stateOf("delta"), SIMPLEMONITORING_GONE);
	EXPECT_EQ(stateOf("echo"), SIMPLEMONITORING_GONE);
	// Delta lost its link 61 seconds ago (31 + 10 + 10 + 10) and is still kept, so the 30 seconds
	// run from the moment it was marked gone.
	second(30);
	EXPECT_NE(find("delta"), nullptr);
	second();
	EXPECT_EQ(find("delta"), nullptr);
	EXPECT_EQ(find("echo"), nullptr);
}

TEST_F(Monitoring, CommandsToASystem)
{
	begin();
	NetLink *a = system();
	sendStatus(a, {"zeta"});
	sendStatus(a, {"zeta"});
	ASSERT_TRUE(pumpUntil([] { return find("zeta") && find("zeta")->link; }));

	EXPECT_STREQ(SimpleStatusMonitoring_TellSystemToShutDown("nobody"), "Unkown system");
	EXPECT_STREQ(SimpleStatusMonitoring_TellSystemToShutDown("zeta"), "Shutdown packet sent");
	ASSERT_TRUE(pumpUntil([] { return gReceived.size() == 1; }));
	EXPECT_EQ(gReceived[0].cmd, 11);

	// A command answers later, through the command system's slow return.
	char *result = NULL;
	// Set by the command system when the answer does not come at once. It is 1 for a command sent
	// on to a system and 0 when the result is filled in immediately.
	int later = 0;
	cmdParseForServerMonitor("SendCommandToSimpleStatusMonitoree zeta showStatus", &result, 4, 1, 2, 3, slowAnswer,
		NULL, NULL, 0, &later);
	EXPECT_EQ(later, 1);
	ASSERT_TRUE(pumpUntil([] { return gReceived.size() == 2; }));
	EXPECT_EQ(gReceived[1].cmd, 12);
	// The monitor matches an answer to its command by this id, so the reply below has to carry 1
	// as well. The level 4 given to the parser travels along unchanged.
	EXPECT_EQ(gReceived[1].id, 1u);
	EXPECT_EQ(gReceived[1].level, 4u);
	EXPECT_EQ(gReceived[1].name, "");
	EXPECT_EQ(gReceived[1].text, "showStatus");
	// An answer is command 14: the id in 32 bits, one more bit, then the text. The stray one goes
	// first, so if it were accepted it would show up as the first answer.
	Packet *pak = pktCreate(a, 14);
	pktPutBits(pak, 32, 99); // no such command: ignored
	pktPutBits(pak, 1, 1);
	pktPutString(pak, "stray");
	pktSend(&pak);
	pak = pktCreate(a, 14);
	pktPutBits(pak, 32, 1);
	pktPutBits(pak, 1, 1);
	pktPutString(pak, "all fine");
	pktSend(&pak);
	ASSERT_TRUE(pumpUntil([] { return !gAnswers.empty(); }));
	// Further passes give a wrongly accepted second answer time to arrive before the count is
	// checked.
	pump(20);
	ASSERT_EQ(gAnswers.size(), 1u);
	// Looks for the text inside the answer, not for equality, so anything the command system puts
	// around it does not matter.
	EXPECT_NE(gAnswers[0].find("all fine"), std::string::npos) << gAnswers[0];

	// Unknown or disconnected: at once.
	estrClear(&result);
	later = 0;
	cmdParseForServerMonitor("SendCommandToSimpleStatusMonitoree nobody x", &result, 4, 1, 2, 3, slowAnswer, NULL,
		NULL, 0, &later);
	EXPECT_EQ(later, 0);
	EXPECT_NE(std::string(result ? result : "").find("FAIL: Unknown or disconnected system"), std::string::npos)
		<< (result ? result : "");
	estrDestroy(&result);
}

TEST_F(Monitoring, RestartRunsTheCommandOnTheSystemsMachine)
{
	// Systems can be added by hand only before the start. These three differ in what they lack:
	// nothing, the restart command, and the machine name.
	AddSimpleMonitoree("byhand", "hostH", "start.bat");
	AddSimpleMonitoree("nocommand", "hostN", "");
	AddSimpleMonitoree("nowhere", "", "go.bat");
	begin();
	AddSimpleMonitoree("late", "hostL", "late.bat");
	EXPECT_EQ(find("late"), nullptr) << "nothing after the start";
	ASSERT_NE(find("byhand"), nullptr);
	EXPECT_EQ(find("byhand")->ConnectionState, SIMPLEMONITORING_CONNECTED);
	// No status has ever come in, so the time is 0 while the state already says connected. That is
	// why a restart is refused until the first tick.
	EXPECT_EQ(find("byhand")->LastActivityTime, 0u);
	EXPECT_STREQ(SimpleStatusMonitoring_RestartSystem("byhand"), "Can't restart... it's already running");
	// With a last activity of 0, the silence is some 700 million seconds, far above the 30
	// allowed, so a single tick is enough.
	second(); // added by hand: stalled at once
	EXPECT_EQ(stateOf("byhand"), SIMPLEMONITORING_STALLED);

	struct Case {
		const char *name, *result;
	} cases[] = {
		{"unknown", "Unkown system"},
		{"nocommand", "No restarting command... don't know how"},
		{"nowhere", "No IP or machine name for that system"},
		{"byhand", "Restarting command sent"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(SimpleStatusMonitoring_RestartSystem(c.name), c.result) << c.name;
	// Exactly one command ran. Neither the refused restart above nor the three failing cases
	// reached the Brennock server.
	EXPECT_EQ(gExecuted, std::vector<std::string>{"hostH:start.bat"});
}

TEST_F(Monitoring, LookupsByTypeClusterAndShard)
{
	begin();
	NetLink *a = system();
	Report r1{"gs1"}, r2{"gs2"}, r3{"nocluster"};
	r1.type = r2.type = r3.type = GLOBALTYPE_OBJECTDB;
	r1.cluster = "Main";
	r1.shard = "ShardA";
	r2.cluster = "main";
	r2.shard = "shardb";
	// The system without a cluster is sent first, so a record with an empty cluster exists when
	// the lookup with "" has to find nothing.
	sendStatus(a, r3);
	sendStatus(a, r1);
	sendStatus(a, r1);
	// Sent only once, so gs2 gets no address, unlike gs1. As the last packet on the link, its
	// arrival also shows that the earlier ones were handled.
	sendStatus(a, r2);
	ASSERT_TRUE(pumpUntil([] { return find("gs2") != nullptr; }));
	// Both gs1 and gs2 are in this cluster when case is ignored, and the lookup gives gs1. Only
	// the shard in the next call singles out gs2.
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedByType("MAIN", GLOBALTYPE_OBJECTDB), find("gs1"));
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedByTypeAndShard("main", "SHARDB", GLOBALTYPE_OBJECTDB), find("gs2"));
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedByType("", GLOBALTYPE_OBJECTDB), nullptr) << "empty equals nothing";
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedByType("main", GLOBALTYPE_CONTROLLER), nullptr);
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedStatus("gs1"), find("gs1"));
	// At 31 seconds the systems stall, and the lookups for connected systems stop finding them
	// although the records remain.
	second(31);
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedStatus("gs1"), nullptr);
	EXPECT_EQ(SimpleStatusMonitoring_FindConnectedByType("main", GLOBALTYPE_OBJECTDB), nullptr);
	SimpleMonitoringStatus *gs1 = find("gs1");
	ASSERT_NE(gs1->IP, 0);
	// Gs1 reported no machine name, so its address in text form takes the place.
	EXPECT_STREQ(SimpleStatusMonitoring_GetMachineName(gs1), makeIpStr((uint32_t)gs1->IP)) << "the address at last";
	EXPECT_EQ(SimpleStatusMonitoring_GetMachineName(find("gs2")), nullptr) << "no name, no address, none assumed";
}

TEST_F(Monitoring, TheTableGoesToTheTalbrixEverySecond)
{
	begin(SSMFLAG_FORWARD_STATUSES_TO_TALBRIX);
	NetLink *a = system();
	// The third value is the Talbrix's address, here the test's own listener on loopback. Kappa is
	// sent before iota so that the expected order cannot come from arrival.
	sendStatus(a, {"kappa", "", "127.0.0.1"});
	sendStatus(a, {"iota", "", "127.0.0.1"});
	sendStatus(a, {"solo"});
	ASSERT_TRUE(pumpUntil([] { return find("solo") != nullptr; }));
	EXPECT_STREQ(find("kappa")->MyTalbrix, "127.0.0.1");
	// An empty Talbrix in the status ends up as null in the record, and such a system is left out
	// of the forwarded table.
	EXPECT_EQ(find("solo")->MyTalbrix, nullptr);
	// Each try advances the clock by a second, because the table goes out from the timed callback
	// and the link to the Talbrix may need several passes to come up. Systems that stall meanwhile
	// keep their records.
	ASSERT_TRUE(pumpUntil([] {
		second();
		return !gForwarded.empty();
	}));
	EXPECT_EQ(gForwarded[0], std::string(getHostName()) + "|iota,kappa,") << "ordered by name";
	size_t n = gForwarded.size();
	second();
	ASSERT_TRUE(pumpUntil([&] { return gForwarded.size() > n; })) << "again the next second";
}

TEST_F(Monitoring, ATalbrixKeepsForwardedListsPerMachine)
{
	begin(SSMFLAG_LISTEN_FOR_FORWARDED_STATUSES_AS_TALBRIX);
	NetLink *fwd = connectTo(gTalbrixListenPort, systemMessage);
	ASSERT_NE(fwd, nullptr);
	links.push_back(fwd);
	// Plays a forwarding monitor: sends the complete list of its systems as command 10 under the
	// name monitorM. A system missing from a later list is dropped by the receiver.
	auto sendList = [&](std::vector<const char *> names) {
		ServerListForTalbrix *list = (ServerListForTalbrix *)StructCreate(parse_ServerListForTalbrix);
		list->MyName = StructAllocString("monitorM");
		for (const char *n : names) {
			SimpleMonitoringStatus *st = (SimpleMonitoringStatus *)StructCreate(parse_SimpleMonitoringStatus);
			st->Name = StructAllocString(n);
			// A stalled state and a time of 5 are values the local clock would not give a new
			// record, so finding them shows that they were taken over from the sender.
			st->ConnectionState = SIMPLEMONITORING_STALLED;
			st->LastActivityTime = 5;
			// The entry now belongs to the list and goes with it; it is not destroyed separately.
			eaPush(&list->Servers, st);
		}
		Packet *pak = pktCreate(fwd, 10);
		ParserSendStructSafe(parse_ServerListForTalbrix, pak, list);
		pktSend(&pak);
		StructDestroy(parse_ServerListForTalbrix, list);
	};
	sendList({"A", "B"});
	ASSERT_TRUE(pumpUntil([] { return find("A") && find("B"); }));
	EXPECT_EQ(utils_stricmp(find("A")->MachineNameForwardedFrom, "monitorM"), 0) << "pooled: its case is the pool's";
	EXPECT_EQ(stateOf("B"), SIMPLEMONITORING_STALLED);
	// By the local time rule a last activity of 5 would be far too old, yet the record must
	// survive.
	second(100);
	EXPECT_NE(find("A"), nullptr) << "forwarded records are not aged here";

	// The new list replaces the previous one from the same machine, so B goes and A stays.
	sendList({"A"});
	ASSERT_TRUE(pumpUntil([] { return find("B") == nullptr; }));
	ASSERT_NE(find("A"), nullptr);

	drop(fwd);
	ASSERT_TRUE(pumpUntil([] { return stateOf("A") == SIMPLEMONITORING_FORWARDING_LOST; }));
	// Losing the forwarder sets the time to the present in place of the forwarded 5.
	EXPECT_EQ(find("A")->LastActivityTime, gNow);
}

// Destroying a record, however it goes, leaves its link without it: the
// link's user data is cleared when it is the record, kept otherwise.
TEST(MonitoringRecords, DestroyingARecordDetachesItFromItsLink)
{
	struct Case {
		const char *what;
		bool linkHoldsRecord;
	} cases[] = {{"the link holds the record", true}, {"the link holds something else", false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// An in-memory link stands in for a real one, so no monitor or port is needed.
		HkMemLink mem{0};
		ASSERT_NE(mem.link, nullptr);
		SimpleMonitoringStatus *status = (SimpleMonitoringStatus *)StructCreate(parse_SimpleMonitoringStatus);
		// Just an address that differs from the record's.
		static int other;
		status->link = mem.link;
		// In the second case the record points to the link but the link does not point back, so
		// destroying the record must leave the user data alone.
		linkSetUserDataUnowned(mem.link, c.linkHoldsRecord ? (void *)status : (void *)&other);
		StructDestroy(parse_SimpleMonitoringStatus, status);
		EXPECT_EQ(linkGetUserData(mem.link), c.linkHoldsRecord ? nullptr : (void *)&other);
		// Takes the pointer out again before the link goes away at the end of the pass.
		linkSetUserDataUnowned(mem.link, NULL);
	}
}
