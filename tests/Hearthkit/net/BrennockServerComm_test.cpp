// The Brennock client's queue over a link in memory: raw and wrapped forms,
// order, receipts and resends, the resend timer, alerts while the link is
// down, unknown hand-overs, and the incoming client list.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_memlink.h"

#include <map>
#include <string>
#include <vector>

#include "BrennockServerComm.h"
#include "BrennockServerComm_h_ast.h"
#include "alerts.h"
#include "cryptdigest.h"
#include "hk_tempfiles.h"
#include "zippingthread.h"
#include "zutils.h"
#include "brennockpub_h_ast.h"
#include "earray.h"
#include "faststring.h"
#include "netcomm.h"
#include "packet.h"
#include "structNet.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserutils.h"
#include "textparserutils_h_ast.h"
#include "timedcallback.h"
#include "utils.h"

extern "C" void hearthkitDoAutoRuns(void);

struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

uint32_t gNow = 1000;
uint32_t testClock() { return gNow; }

bool gUp = true;
NetLink *gClientLink;
int gKeeperCalls;
int keeper(NetLink **link)
{
	gKeeperCalls++;
	*link = gUp ? gClientLink : nullptr;
	return gUp;
}

struct RaisedAlert {
	std::string key, text;
	int level;
};
std::vector<RaisedAlert> gAlerts;
void onAlert(const char *key, int level, int, const char *text, void *) { gAlerts.push_back({key, text, level}); }

uint64_t le(const uint8_t *p, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

// One wrapped packet as it went out.
struct Wrapped {
	uint32_t stamp;
	int64_t id, confirmed;
	uint32_t inner;
	std::string payload;
};

struct Queue : testing::Test {
	HkMemLink client{0}, server{0, true};
	int savedFlags = 0;

	void SetUp() override
	{
		savedFlags = gDefaultLinkFlags;
		gDefaultLinkFlags &= ~LINK_PACKET_VERIFY; // plain fields: the frames are read byte by byte here
		client.connectDirect();
		server.connectDirect();
		gClientLink = client.link;
		gUp = true;
		gNow = 1000;
		gKeeperCalls = 0;
		gAlerts.clear();
		gUseOldBrennockServerComm = 1;
		BrennockServerComm_ResetForTest();
		BrennockServerComm_SetClockForTest(testClock);
		BrennockServerComm_SetLinkKeeperForTest(keeper);
		alertsSetTestHook(onAlert, nullptr);
	}
	void TearDown() override
	{
		alertsSetTestHook(nullptr, nullptr);
		BrennockServerComm_ResetForTest();
		BrennockServerComm_SetLinkKeeperForTest(nullptr);
		BrennockServerComm_SetClockForTest(nullptr);
		gUseOldBrennockServerComm = 1;
		gDefaultLinkFlags = savedFlags;
	}

	// Queues a request whose payload is the text (without its NUL).
	void queue(int cmd, const char *text)
	{
		Packet *pak = BrennockServerComm_CreatePacket(cmd, "label %s", text);
		pktPutBytesRaw(pak, text, (int)strlen(text));
		BrennockServerComm_SendPacket(&pak);
		EXPECT_EQ(pak, nullptr);
	}

	// The frames the client wrote since the last call.
	std::vector<HkFrame> sent()
	{
		linkFlush(client.link);
		server.frames.clear();
		server.feed(client.takeOut());
		return server.frames;
	}

	std::vector<Wrapped> sentWrapped()
	{
		std::vector<Wrapped> out;
		for (const HkFrame &f : sent()) {
			EXPECT_EQ(f.cmd, TO_BRENNOCK_WRAPPED_PACKET);
			if (f.body.size() < 24)
				continue;
			const uint8_t *p = f.body.data();
			out.push_back({(uint32_t)le(p, 4), (int64_t)le(p + 4, 8), (int64_t)le(p + 12, 8), (uint32_t)le(p + 20, 4),
				std::string(p + 24, f.body.data() + f.body.size())});
		}
		return out;
	}

	// An incoming message through the handler.
	void receive(int cmd, void (*fill)(Packet *, const std::vector<uint64_t> &), const std::vector<uint64_t> &ids)
	{
		Packet *pak = pktCreateTemp(NULL);
		pktSetVerifyData(pak, false);
		fill(pak, ids);
		pktSetIndex(pak, 0);
		BrennockServerComm_HandleMessage(pak, cmd, client.link);
		pktFree(&pak);
	}
};

void putIds(Packet *pak, const std::vector<uint64_t> &ids)
{
	for (uint64_t id : ids)
		pktPutBits64(pak, 64, id);
}

std::vector<int64_t> ids(const std::vector<Wrapped> &w)
{
	std::vector<int64_t> out;
	for (const Wrapped &x : w)
		out.push_back(x.id);
	return out;
}

} // namespace

TEST_F(Queue, NothingHappensBeforeTheFirstHandOver)
{
	Packet *pak = BrennockServerComm_CreatePacket(2, "never handed over");
	BrennockServerComm_Tick();
	EXPECT_EQ(gKeeperCalls, 0) << "the link is not even opened";
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered());
	pktPutBits(pak, 32, 1);
	BrennockServerComm_SendPacket(&pak);
	EXPECT_FALSE(BrennockServerComm_AllPacketsDelivered());
	BrennockServerComm_Tick();
	EXPECT_EQ(gKeeperCalls, 1);
}

TEST_F(Queue, RawFormSendsEachPacketOnceInHandOverOrderAndKeepsNothing)
{
	queue(2, "first");
	queue(9, "second");
	queue(5, "");
	EXPECT_FALSE(BrennockServerComm_AllPacketsDelivered());
	BrennockServerComm_Tick();
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered()) << "raw packets wait for no receipt";
	std::vector<HkFrame> f = sent();
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[0].cmd, 2);
	EXPECT_EQ(hkText(f[0].body), "first");
	EXPECT_EQ(f[1].cmd, 9);
	EXPECT_EQ(hkText(f[1].body), "second");
	EXPECT_EQ(f[2].cmd, 5);
	EXPECT_TRUE(f[2].body.empty());
	gNow += 100;
	BrennockServerComm_Tick();
	EXPECT_TRUE(sent().empty()) << "nothing is sent twice";
}

TEST_F(Queue, WrappedFormCarriesStampIdsAndInnerCommand)
{
	gUseOldBrennockServerComm = 0;
	queue(2, "abc");
	queue(11, "de");
	gNow = 5000;
	BrennockServerComm_Tick();
	std::vector<Wrapped> w = sentWrapped();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].stamp, 5000u) << "the start stamp is the clock at the first connected tick";
	EXPECT_EQ(w[0].id, 1);
	EXPECT_EQ(w[0].confirmed, 0);
	EXPECT_EQ(w[0].inner, 2u);
	EXPECT_EQ(w[0].payload, "abc");
	EXPECT_EQ(w[1].id, 2);
	EXPECT_EQ(w[1].inner, 11u);
	EXPECT_EQ(w[1].payload, "de");
	EXPECT_FALSE(BrennockServerComm_AllPacketsDelivered()) << "wrapped packets wait for their receipt";
	EXPECT_EQ(BrennockServerComm_AwaitingCountForTest(), 2);
}

TEST_F(Queue, ReceiptsAreCumulativeAndNeverLowerTheConfirmedId)
{
	gUseOldBrennockServerComm = 0;
	for (int i = 0; i < 9; i++)
		queue(2, "x");
	BrennockServerComm_Tick();
	EXPECT_EQ(sentWrapped().size(), 9u);
	receive(FROM_BRENNOCK_RECEIPT_VERIFIED, putIds, {7});
	EXPECT_EQ(BrennockServerComm_AwaitingCountForTest(), 2) << "records 1 to 7 go at once";
	EXPECT_EQ(BrennockServerComm_HighestConfirmedForTest(), 7);
	receive(FROM_BRENNOCK_RECEIPT_VERIFIED, putIds, {5});
	EXPECT_EQ(BrennockServerComm_AwaitingCountForTest(), 2);
	EXPECT_EQ(BrennockServerComm_HighestConfirmedForTest(), 7);
	queue(3, "y");
	BrennockServerComm_Tick();
	std::vector<Wrapped> w = sentWrapped();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].id, 10);
	EXPECT_EQ(w[0].confirmed, 7) << "the next packet tells the server what it confirmed";
	receive(FROM_BRENNOCK_RECEIPT_VERIFIED, putIds, {10});
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered());
}

TEST_F(Queue, ResendRequestSendsTheNamedRecordsAndStopsAtZero)
{
	gUseOldBrennockServerComm = 0;
	for (int i = 0; i < 10; i++)
		queue(2, "p");
	BrennockServerComm_Tick();
	sent();
	receive(FROM_BRENNOCK_RECEIPT_VERIFIED, putIds, {3});
	// 2 is already confirmed, 42 was never sent, 8 stands after the end mark.
	receive(FROM_BRENNOCK_RESEND_REQUEST, putIds, {9, 2, 4, 42, 0, 8});
	EXPECT_EQ(ids(sentWrapped()), (std::vector<int64_t>{9, 4}));
	receive(FROM_BRENNOCK_RESEND_REQUEST, putIds, {5}); // no end mark: the packet's end stops it
	EXPECT_EQ(ids(sentWrapped()), (std::vector<int64_t>{5}));
	EXPECT_EQ(BrennockServerComm_AwaitingCountForTest(), 7);
}

TEST_F(Queue, UnconfirmedPacketsAreResentAfterTheSetSeconds)
{
	gUseOldBrennockServerComm = 0;
	queue(2, "a");
	BrennockServerComm_Tick();
	sent();
	gNow += 5;
	BrennockServerComm_Tick();
	EXPECT_TRUE(sentWrapped().empty()) << "not yet: 5 seconds is not more than 5";
	gNow += 1;
	BrennockServerComm_Tick();
	EXPECT_EQ(ids(sentWrapped()), (std::vector<int64_t>{1}));
	gNow += 1;
	BrennockServerComm_Tick();
	EXPECT_TRUE(sentWrapped().empty()) << "the resend restarted its timer";
	// A drop and a reconnection: the records wait, then go again with the
	// start stamp of the first connection.
	gUp = false;
	gNow += 30;
	BrennockServerComm_Tick();
	gUp = true;
	queue(4, "b");
	BrennockServerComm_Tick();
	std::vector<Wrapped> w = sentWrapped();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].id, 1);
	EXPECT_EQ(w[1].id, 2);
	EXPECT_EQ(w[1].stamp, 1000u);
	EXPECT_EQ(BrennockServerComm_StartStampForTest(), 1000u);
}

TEST_F(Queue, PacketsWaitingTooLongWhileDownRaiseOneAlertEachAndAreKept)
{
	gUp = false;
	queue(2, "late");
	gNow += 10;
	queue(2, "later");
	for (int i = 0; i < 5; i++)
		BrennockServerComm_Tick();
	EXPECT_TRUE(gAlerts.empty());
	gNow += 6; // the first waited 16 seconds, the second 6
	for (int i = 0; i < 20; i++)
		BrennockServerComm_Tick();
	gNow += 1;
	BrennockServerComm_Tick();
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0].key, "BRENNOCKSERVER_PKT_FAIL");
	EXPECT_EQ(gAlerts[0].level, 2);
	EXPECT_EQ(gAlerts[0].text, std::string("Taking more than 15 seconds to send a packet to brennock server ") +
		gBrennockServer + " for: label late (will keep trying forever)");
	gNow += 10;
	BrennockServerComm_Tick();
	ASSERT_EQ(gAlerts.size(), 2u);
	EXPECT_EQ(gAlerts[1].text.find("label later"), gAlerts[1].text.size() - strlen("label later (will keep trying forever)"));
	gUp = true;
	BrennockServerComm_Tick();
	EXPECT_EQ(sent().size(), 2u) << "late packets are still sent";
}

TEST_F(Queue, UnknownOrRepeatedHandOverRaisesTheCorruptionAlert)
{
	HkAssertRecorder rec;
	Packet *stranger = pktCreateTemp(NULL);
	Packet *keep = stranger;
	BrennockServerComm_SendPacket(&stranger);
	EXPECT_EQ(stranger, keep) << "the caller keeps a packet that was not queued";
	ASSERT_GE(rec.count(), 1);
	EXPECT_NE(std::string(rec.last().msg ? rec.last().msg : "").find("Someone trying to send an unknown CBS packet"),
		std::string::npos);
	pktFree(&stranger);

	Packet *pak = BrennockServerComm_CreatePacket(2, "twice");
	Packet *copy = pak;
	BrennockServerComm_SendPacket(&pak);
	int before = rec.count();
	BrennockServerComm_SendPacket(&copy);
	EXPECT_GT(rec.count(), before);
	BrennockServerComm_Tick();
	EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Queue, ClientListArrivesInBothFormsAndReplacesTheOldOne)
{
	BrennockClientList list = {};
	BrennockClient *a = (BrennockClient *)StructCreate(parse_BrennockClient);
	strcpy(a->name, "alpha");
	a->tag = 7;
	a->done_patching = 1;
	a->machine = (BrennockServerMachine *)StructCreate(parse_BrennockServerMachine);
	a->machine->name = StructAllocString("rack1");
	a->machine->type = BSMT_Reserved;
	eaPush(&list.Clients, a);
	BrennockClient *b = (BrennockClient *)StructCreate(parse_BrennockClient);
	strcpy(b->name, "beta");
	eaPush(&list.Clients, b);

	for (int cmd : {FROM_BRENNOCK_CLIENT_LIST, FROM_BRENNOCK_CLIENT_LIST_SAFE}) {
		SCOPED_TRACE(cmd);
		Packet *pak = pktCreateTemp(NULL);
		pktSetVerifyData(pak, false);
		if (cmd == FROM_BRENNOCK_CLIENT_LIST)
			ParserSend(parse_BrennockClientList, pak, NULL, &list, 0, 0, 0, NULL);
		else
			ParserSendStructSafe(parse_BrennockClientList, pak, &list);
		pktSetIndex(pak, 0);
		BrennockServerComm_HandleMessage(pak, cmd, client.link);
		pktFree(&pak);
		BrennockClientList *got = BrennockServerComm_GetClientList();
		ASSERT_EQ(eaSize(&got->Clients), 2);
		EXPECT_STREQ(got->Clients[0]->name, "alpha");
		EXPECT_EQ(got->Clients[0]->tag, 7);
		EXPECT_EQ(got->Clients[0]->done_patching, 1u);
		ASSERT_NE(got->Clients[0]->machine, nullptr);
		EXPECT_STREQ(got->Clients[0]->machine->name, "rack1");
		EXPECT_EQ(got->Clients[0]->machine->type, BSMT_Reserved);
		EXPECT_STREQ(got->Clients[1]->name, "beta");
	}
	StructDeInitVoid(parse_BrennockClientList, &list);
}

namespace {
DWORD WINAPI tickFromAnotherThread(LPVOID)
{
	BrennockServerComm_Tick();
	return 0;
}
} // namespace

TEST_F(Queue, TickFromASecondThreadAsserts)
{
	queue(2, "x");
	BrennockServerComm_Tick();
	HkAssertRecorder rec;
	HANDLE t = CreateThread(NULL, 0, tickFromAnotherThread, NULL, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	ASSERT_GE(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "threadID == GetCurrentThreadId()");
}

// ---- Remote commands and queries ----------------------------------------------------------

namespace {

// The NUL-terminated texts of a body, in order (a trailing piece without NUL too).
std::vector<std::string> texts(const HkBytes &body, size_t from = 0)
{
	std::vector<std::string> out;
	std::string cur;
	for (size_t i = from; i < body.size(); i++) {
		if (body[i] == 0) {
			out.push_back(cur);
			cur.clear();
		} else {
			cur += (char)body[i];
		}
	}
	if (!cur.empty())
		out.push_back(cur);
	return out;
}

char **machines(std::initializer_list<const char *> names)
{
	char **list = nullptr;
	for (const char *n : names)
		eaPush(&list, (char *)n);
	return list;
}

struct CrcAnswer {
	std::string machine, file;
	uintptr_t user;
	uint32_t crc;
	bool timedOut;
};
std::vector<CrcAnswer> gCrc;
void onCrc(const char *machine, const char *file, void *user, uint32_t crc, bool timedOut)
{
	gCrc.push_back({machine, file, (uintptr_t)user, crc, timedOut});
}

struct DirAnswer {
	std::string machine, dir;
	bool hasListing;
	std::string listing;
	bool failed;
};
std::vector<DirAnswer> gDir;
void onDir(const char *machine, const char *dir, void *, const char *listing, bool failed)
{
	gDir.push_back({machine, dir, listing != nullptr, listing ? listing : "", failed});
}

std::string gSimple;
void onSimple(BrennockServerCommQueryReturn *r)
{
	gSimple.clear();
	for (int i = 0; i < eaSize(&r->Machines); i++) {
		gSimple += std::string("[") + r->Machines[i]->MachineName + "]";
		for (int j = 0; j < eaSize(&r->Machines[i]->Procs); j++) {
			BrennockServerCommQueryProcInfo *p = r->Machines[i]->Procs[j];
			gSimple += std::string(" ") + p->ExeName + "|" + (p->Path ? p->Path : "") + "|" + std::to_string(p->PID);
		}
	}
}

std::vector<std::string> gListed;
void onProcesses(BrennockProcess_FromSimpleQuery_List *list, void *user)
{
	gListed.push_back(std::to_string((uintptr_t)user) + " " + list->MachineName + " " +
		std::to_string(eaSize(&list->Processes)));
}
void onMachines(BrennockMachines_FromSimpleQuery *list, void *user)
{
	std::string s = std::to_string((uintptr_t)user);
	for (int i = 0; i < eaSize(&list->Machines); i++)
		s += std::string(" ") + list->Machines[i];
	gListed.push_back(s);
}
void onContents(const char *machine, const char *file, const char *bytes, int n, void *user)
{
	gListed.push_back(std::to_string((uintptr_t)user) + " " + machine + ":" + file + "=" + std::string(bytes, (size_t)n));
}

} // namespace

struct Queries : Queue {
	void SetUp() override
	{
		Queue::SetUp();
		gCrc.clear();
		gDir.clear();
		gSimple = "(not called)";
		gListed.clear();
	}
	std::vector<HkFrame> flushed()
	{
		BrennockServerComm_Tick();
		return sent();
	}
	void answer(int cmd, Packet *pak)
	{
		pktSetIndex(pak, 0);
		BrennockServerComm_HandleMessage(pak, cmd, client.link);
		pktFree(&pak);
	}
	Packet *body()
	{
		Packet *pak = pktCreateTemp(NULL);
		pktSetVerifyData(pak, false);
		return pak;
	}
};

TEST_F(Queries, CommandsAndKillsGoOnePacketPerMachineLastFirst)
{
	char **list = machines({"m1", "m2"});
	BrennockServerComm_KillProcesses(list, " , ,, ", "c:\\game");
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered()) << "no exe names: nothing is sent";
	BrennockServerComm_ExecuteCommand(list, "dir c:\\");
	BrennockServerComm_KillProcesses(list, "Game.exe, Tool.exe", "c:\\game");
	BrennockServerComm_KillProcesses(list, "x.exe", "");
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 6u);
	EXPECT_EQ(f[0].cmd, TO_BRENNOCK_EXECUTE_COMMAND);
	EXPECT_EQ(texts(f[0].body), (std::vector<std::string>{"m2", "dir c:\\"}));
	EXPECT_EQ(texts(f[1].body), (std::vector<std::string>{"m1", "dir c:\\"}));
	EXPECT_EQ(f[2].cmd, TO_BRENNOCK_KILL_PROCESSES);
	EXPECT_EQ(texts(f[2].body),
		(std::vector<std::string>{"m2", "veldanekillall -kill Game.exe -kill Tool.exe  -restrictToDir c:\\game"}));
	EXPECT_EQ(texts(f[3].body)[0], "m1");
	EXPECT_EQ(texts(f[5].body), (std::vector<std::string>{"m1", "veldanekillall -kill x.exe "}));
	eaDestroy(&list);
}

TEST_F(Queries, QueryPayloads)
{
	BrennockServerComm_QueryRunningExes("box7");
	BrennockServerComm_QueryMachines();
	BrennockServerComm_QueryProcesses("name=foo", onProcesses, (void *)1);
	BrennockServerComm_QueryMachineList(onMachines, (void *)2);
	BrennockServerComm_GetFileContents("box7", "c:\\a.txt", onContents, (void *)3);
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 5u);
	EXPECT_EQ(f[0].cmd, TO_BRENNOCK_SIMPLE_QUERY);
	EXPECT_EQ(texts(f[0].body), (std::vector<std::string>{"machine=box7 process_physmem>1"}));
	EXPECT_EQ(texts(f[1].body), (std::vector<std::string>{"machine=\"\""}));
	EXPECT_EQ(f[2].cmd, TO_BRENNOCK_QUERY_PROCESSES);
	EXPECT_EQ(hkText(f[2].body), std::string("name=foo\0\1\0\0\0", 13));
	EXPECT_EQ(f[3].cmd, TO_BRENNOCK_QUERY_MACHINE_LIST);
	EXPECT_EQ(f[3].body, (HkBytes{1, 0, 0, 0}));
	EXPECT_EQ(f[4].cmd, TO_BRENNOCK_GET_FILE_CONTENTS);
	EXPECT_EQ(hkText(f[4].body), std::string("\1\0\0\0box7\0c:\\a.txt\0", 18));
}

TEST_F(Queries, SimpleQueryResultIsReadIntoMachinesAndProcesses)
{
	BrennockServerComm_SetSimpleQueryCallback(onSimple);
	Packet *pak = body();
	const char *lines[] = {"Process_Path c:\\orphan.exe", "machine \"box one\" x", "Process_name game.exe",
		"Process_Path c:\\g\\game.exe", "", "Process_PID is 412", "Process_name UNKNOWN", "Process_Path c:\\u.exe",
		"Process_PID is 9", "Other line", "MACHINE box2", "Process_name tool.exe", "Process_PID 77"};
	for (const char *l : lines) {
		pktPutString(pak, l);
		if (l[0])
			pktPutF64(pak, 1.5);
	}
	answer(FROM_BRENNOCK_SIMPLE_QUERY_RESULT, pak);
	EXPECT_EQ(gSimple, "[box one] game.exe|c:\\g\\game.exe|412[box2] tool.exe||0")
		<< "a path before any process, the UNKNOWN process's lines and a PID line of two words leave no trace";
}

TEST_F(Queries, ChecksumAnswerOrTimeOutCallsBackOnce)
{
	BrennockServerComm_GetFileCRC("m1", "a.dll", onCrc, (void *)11);
	BrennockServerComm_GetFileCRC("m2", "b.dll", onCrc, (void *)12);
	BrennockServerComm_GetDirectoryContents("m1", "c:\\d", onDir, nullptr);
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(hkText(f[0].body), std::string("m1\0\1\0\0\0a.dll\0", 13));
	EXPECT_EQ(hkText(f[1].body), std::string("m2\0\2\0\0\0b.dll\0", 13));
	EXPECT_EQ(hkText(f[2].body), std::string("m1\0\1\0\0\0c:\\d\0", 12)) << "each kind counts its own ids";

	Packet *pak = body();
	pktPutBits(pak, 32, 2);
	pktPutBits(pak, 32, 0xABCD);
	answer(FROM_BRENNOCK_FILE_CRC, pak);
	ASSERT_EQ(gCrc.size(), 1u);
	EXPECT_EQ(fast_stricmp(gCrc[0].machine.c_str(), "m2"), 0) << "machine names are pooled without regard to case";
	EXPECT_EQ(gCrc[0].file, "b.dll");
	EXPECT_EQ(gCrc[0].user, 12u);
	EXPECT_EQ(gCrc[0].crc, 0xABCDu);
	EXPECT_FALSE(gCrc[0].timedOut);

	TimedCallback_Tick(14.0f, 1.0f);
	EXPECT_EQ(gCrc.size(), 1u);
	TimedCallback_Tick(1.5f, 1.0f);
	ASSERT_EQ(gCrc.size(), 2u) << "id 1 timed out after 15 seconds; id 2 had its answer";
	EXPECT_EQ(gCrc[1].user, 11u);
	EXPECT_EQ(gCrc[1].crc, 0u);
	EXPECT_TRUE(gCrc[1].timedOut);
	EXPECT_TRUE(gDir.empty()) << "the directory listing waits 45 seconds";

	pak = body();
	pktPutBits(pak, 32, 1);
	pktPutBits(pak, 32, 5);
	answer(FROM_BRENNOCK_FILE_CRC, pak);
	EXPECT_EQ(gCrc.size(), 2u) << "a late answer finds no record";

	TimedCallback_Tick(30.0f, 1.0f);
	ASSERT_EQ(gDir.size(), 1u);
	EXPECT_TRUE(gDir[0].failed);
	EXPECT_FALSE(gDir[0].hasListing);
}

TEST_F(Queries, DirectoryAnswers)
{
	BrennockServerComm_GetDirectoryContents("m1", "c:\\ok", onDir, nullptr);
	BrennockServerComm_GetDirectoryContents("m1", "c:\\bad", onDir, nullptr);
	Packet *pak = body();
	pktPutBits(pak, 32, 1);
	pktPutBits(pak, 1, 1);
	pktPutString(pak, "a.txt\nb.txt");
	answer(FROM_BRENNOCK_DIRECTORY_CONTENTS, pak);
	pak = body();
	pktPutBits(pak, 32, 2);
	pktPutBits(pak, 1, 0);
	answer(FROM_BRENNOCK_DIRECTORY_CONTENTS, pak);
	ASSERT_EQ(gDir.size(), 2u);
	EXPECT_EQ(gDir[0].dir, "c:\\ok");
	EXPECT_EQ(gDir[0].listing, "a.txt\nb.txt");
	EXPECT_FALSE(gDir[0].failed);
	EXPECT_EQ(gDir[1].dir, "c:\\bad");
	EXPECT_FALSE(gDir[1].hasListing);
	EXPECT_TRUE(gDir[1].failed);
	TimedCallback_Tick(50.0f, 1.0f);
	EXPECT_EQ(gDir.size(), 2u) << "answered requests do not time out";
}

TEST_F(Queries, ProcessMachineAndContentsAnswersMatchTheirQueryIds)
{
	BrennockServerComm_QueryProcesses("q", onProcesses, (void *)1);
	BrennockServerComm_QueryProcesses("q", onProcesses, (void *)2);
	BrennockServerComm_QueryMachineList(onMachines, (void *)3);
	BrennockServerComm_GetFileContents("m", "f.txt", onContents, (void *)4);

	BrennockProcess_FromSimpleQuery_List procs = {};
	procs.MachineName = (char *)"box";
	procs.QueryID = 2;
	eaPush(&procs.Processes, (BrennockProcess_FromSimpleQuery *)StructCreate(parse_BrennockProcess_FromSimpleQuery));
	for (int id : {2, 2, 9}) { // the second answer and an unknown id find no record
		procs.QueryID = id;
		Packet *pak = body();
		ParserSendStructSafe(parse_BrennockProcess_FromSimpleQuery_List, pak, &procs);
		answer(FROM_BRENNOCK_PROCESSES, pak);
	}
	StructDestroy(parse_BrennockProcess_FromSimpleQuery, procs.Processes[0]);
	eaDestroy(&procs.Processes);

	BrennockMachines_FromSimpleQuery m = {};
	m.QueryID = 1;
	eaPush(&m.Machines, (char *)"a");
	eaPush(&m.Machines, (char *)"b");
	Packet *pak = body();
	ParserSendStructSafe(parse_BrennockMachines_FromSimpleQuery, pak, &m);
	answer(FROM_BRENNOCK_MACHINES, pak);
	eaDestroy(&m.Machines);

	FileContents_FromSimpleQuery c = {};
	c.QueryID = 1;
	c.MachineName = (char *)"m";
	c.FileName = (char *)"f.txt";
	c.Contents = TextParserBinaryBlockCreate_dbg("hello there", 11, true, __FILE__, __LINE__);
	pak = body();
	ParserSendStructSafe(parse_FileContents_FromSimpleQuery, pak, &c);
	answer(FROM_BRENNOCK_FILE_CONTENTS, pak);
	StructDestroy(parse_TextParserBinaryBlock, c.Contents);

	EXPECT_EQ(gListed, (std::vector<std::string>{"2 box 1", "3 a b", "4 m:f.txt=hello there"}));
}

TEST_F(Queries, TruncatedOrUnknownMessagesChangeNothing)
{
	gUseOldBrennockServerComm = 0;
	queue(2, "kept");
	BrennockServerComm_Tick();
	sent();
	BrennockServerComm_GetFileCRC("m1", "a.dll", onCrc, nullptr);
	BrennockServerComm_GetDirectoryContents("m1", "d", onDir, nullptr);
	BrennockServerComm_QueryProcesses("q", onProcesses, nullptr);
	BrennockServerComm_SetSimpleQueryCallback(onSimple);
	struct Case {
		int cmd;
		HkBytes body;
	} cases[] = {
		{FROM_BRENNOCK_RECEIPT_VERIFIED, {9, 0, 0}},   // 3 of the id's 8 bytes
		{FROM_BRENNOCK_RESEND_REQUEST, {1, 0, 0, 0}},  // half an id
		{FROM_BRENNOCK_FILE_CRC, {1, 0, 0, 0, 7}},     // the checksum cut short
		{FROM_BRENNOCK_DIRECTORY_CONTENTS, {1, 0}},    // the id cut short
		{FROM_BRENNOCK_PROCESSES, {0xff, 0xff}},       // no struct
		{FROM_BRENNOCK_CLIENT_LIST_SAFE, {1}},
		{FROM_BRENNOCK_SELF_PATCH, {1, 0, 0}},
		{FROM_BRENNOCK_SIMPLE_QUERY_RESULT, {'M', 'a'}}, // a text without its end
		{77, {1, 2, 3}},
		{0, {}},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cmd);
		Packet *pak = body();
		if (!c.body.empty())
			pktPutBytesRaw(pak, c.body.data(), (int)c.body.size());
		answer(c.cmd, pak);
	}
	EXPECT_EQ(BrennockServerComm_AwaitingCountForTest(), 1) << "the packet still waits for its receipt";
	EXPECT_EQ(BrennockServerComm_HighestConfirmedForTest(), 0);
	EXPECT_TRUE(sentWrapped().empty()) << "nothing was resent";
	EXPECT_TRUE(gCrc.empty());
	EXPECT_TRUE(gDir.empty());
	EXPECT_TRUE(gListed.empty());
	// Only the struct layer's own alert about a table it was never described.
	for (int i = 0; i < rec.count(); i++) {
		if (rec.at(i).kind != HK_RAISED_ERROR) { // the self-patch's refusal is an error
			EXPECT_NE(std::string(rec.at(i).msg).find("thinks it has already sent us its TPI"), std::string::npos)
				<< rec.at(i).msg;
		}
	}
}

TEST_F(Queries, LocalMachineIsTheHostNameInAnyCase)
{
	std::string host = getHostName();
	std::string upper = host;
	for (char &ch : upper)
		ch = (char)toupper((unsigned char)ch);
	EXPECT_TRUE(BrennockServerComm_IsLocalMachine(host.c_str()));
	EXPECT_TRUE(BrennockServerComm_IsLocalMachine(upper.c_str()));
	EXPECT_FALSE(BrennockServerComm_IsLocalMachine((host + "x").c_str()));
}

// ---- File sends, launches and deferred sends ----------------------------------------------

namespace {

// A zipped payload as it went out: u32 zipped size, u32 unzipped size, the bytes.
std::string unzipAt(const HkBytes &body, size_t at, uint32_t *unzippedSize = nullptr)
{
	if (body.size() < at + 8)
		return "(short)";
	uint32_t zipped = (uint32_t)le(&body[at], 4), size = (uint32_t)le(&body[at + 4], 4);
	if (unzippedSize)
		*unzippedSize = size;
	if (body.size() != at + 8 + zipped)
		return "(size mismatch)";
	std::string out(size, '\0');
	unsigned int len = size;
	if (unzipDataEx(&out[0], &len, &body[at + 8], zipped, true) != 0 || len != size)
		return "(bad stream)";
	return out;
}

// Where the texts end: the offset after n NUL-terminated texts.
size_t afterTexts(const HkBytes &body, int n)
{
	size_t i = 0;
	for (; i < body.size() && n > 0; i++)
		if (body[i] == 0)
			n--;
	return i;
}

std::string lowered(std::string s)
{
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

std::vector<std::string> gRun;
int recordRun(const char *cmd)
{
	gRun.push_back(cmd);
	return 1;
}

struct SendResult {
	int calls = 0;
	bool ok = false;
	std::string error;
};
SendResult gSend;
void onSent(bool ok, const char *error, void *)
{
	gSend.calls++;
	gSend.ok = ok;
	gSend.error = error ? error : "(null)";
}

} // namespace

struct Files : Queries {
	std::string dir;
	void SetUp() override
	{
		Queries::SetUp();
		dir = hkTestFolder("brennock_");
		gRun.clear();
		gSend = SendResult();
		BrennockServerComm_SetCommandRunnerForTest(recordRun);
	}
	void TearDown() override
	{
		BrennockServerComm_SetCommandRunnerForTest(nullptr);
		Queries::TearDown();
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	std::string file(const char *name, const std::string &bytes)
	{
		std::string path = dir + name;
		hkWriteBytes(path, bytes);
		return path;
	}
	// Ticks (and runs the zipping thread's completions) until the callback ran.
	bool tickUntilSent()
	{
		for (int i = 0; i < 2000 && !gSend.calls; i++) {
			BrennockServerComm_Tick();
			zippingThreadMonitor();
			if (!gSend.calls)
				Sleep(1);
		}
		return gSend.calls > 0;
	}
	void answerCrc(int id, uint32_t crc)
	{
		Packet *pak = body();
		pktPutBits(pak, 32, (uint32_t)id);
		pktPutBits(pak, 32, crc);
		answer(FROM_BRENNOCK_FILE_CRC, pak);
	}
};

TEST_F(Files, LaunchSendsABatchFileAndRunsIt)
{
	char **list = machines({"m1", "m2"});
	struct Case {
		const char *exe, *batch, *startLine;
	} cases[] = {
		{"Game.exe", "c:\\run\\Run_Game_exe_7.bat", "start Game%SUFFIX% -x 1\r\n"},
		{"tool", "c:\\run\\Run_tool_7.bat", "start tool%SUFFIX% -x 1\r\n"},
		{"My Tool.EXE", "c:\\run\\Run_My_Tool_EXE_7.bat", "start My Tool%SUFFIX% -x 1\r\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.exe);
		BrennockServerComm_LaunchExe(list, c.exe, "-x 1", "c:\\run", 7);
		std::vector<HkFrame> f = flushed();
		ASSERT_EQ(f.size(), 4u);
		EXPECT_EQ(f[0].cmd, TO_BRENNOCK_SEND_FILE);
		EXPECT_EQ(texts(f[0].body)[0], "m2");
		EXPECT_EQ(texts(f[0].body)[1], c.batch);
		uint32_t size = 0;
		std::string text = unzipAt(f[0].body, afterTexts(f[0].body, 2), &size);
		EXPECT_EQ(text, std::string("cd c:\\run\r\nIF DEFINED programw6432 (set SUFFIX=X64.exe) else (SET SUFFIX=.exe)\r\n") +
			c.startLine + "exit\r\n" + std::string(1, '\0'));
		EXPECT_EQ(size, text.size()) << "the unzipped size counts the terminating zero";
		EXPECT_EQ(texts(f[1].body)[0], "m1");
		EXPECT_EQ(f[2].cmd, TO_BRENNOCK_EXECUTE_COMMAND);
		EXPECT_EQ(texts(f[2].body), (std::vector<std::string>{"m2", c.batch}));
		EXPECT_EQ(texts(f[3].body), (std::vector<std::string>{"m1", c.batch}));
	}
	eaDestroy(&list);
}

TEST_F(Files, LaunchRefusesNamesThatWouldChangeTheBatchFile)
{
	char **list = machines({"m1"});
	struct Case {
		const char *exe, *cmdLine, *dir;
	} cases[] = {
		{"a.exe & del c:\\x", "", "c:\\run"}, {"a.exe", "", "c:\\run\r\ndel c:\\x"}, {"a.exe", "-x\r\nformat c:", "c:\\run"},
		{"a\".exe", "", "c:\\run"}, {"a.exe", "", "c:\\run|x"}, {nullptr, "", "c:\\run"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		BrennockServerComm_LaunchExe(list, c.exe, c.cmdLine, c.dir, 1);
		EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered()) << (c.exe ? c.exe : "null") << " / " << c.dir;
		EXPECT_EQ(rec.errors(), 1);
	}
	eaDestroy(&list);
}

TEST_F(Files, SendFileZipsTheWholeFileForEachMachine)
{
	char **list = machines({"m1", "m2"});
	EXPECT_FALSE(BrennockServerComm_SendFile(list, (dir + "missing.bin").c_str(), "c:\\x"));
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered());
	std::string bytes;
	for (int i = 0; i < 5000; i++)
		bytes += (char)(i * 7 % 251);
	std::string path = file("data.bin", bytes);
	EXPECT_TRUE(BrennockServerComm_SendFile(list, path.c_str(), "d:\\remote\\data.bin"));
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 2u);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(f[i].cmd, TO_BRENNOCK_SEND_FILE);
		EXPECT_EQ(texts(f[i].body)[0], i == 0 ? "m2" : "m1");
		EXPECT_EQ(texts(f[i].body)[1], "d:\\remote\\data.bin");
		EXPECT_EQ(unzipAt(f[i].body, afterTexts(f[i].body, 2)), bytes);
	}
	eaDestroy(&list);
}

TEST_F(Files, DeferredSendToTheLocalMachineCopiesAndQueuesNothing)
{
	std::string path = file("local.txt", "local bytes");
	BrennockServerCommDeferredSendHandle *h = BrennockServerComm_CreateDeferredSend("local");
	EXPECT_FALSE(BrennockServerComm_AddFileToDeferredSend(h, getHostName(), (dir + "none.txt").c_str(), "c:\\x"));
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, getHostName(), path.c_str(), (dir + "out/copy.txt").c_str()));
	BrennockServerComm_BeginDeferredSend(h, onSent, nullptr);
	ASSERT_TRUE(tickUntilSent());
	EXPECT_TRUE(gSend.ok);
	EXPECT_EQ(gSend.error, "");
	EXPECT_TRUE(BrennockServerComm_AllPacketsDelivered()) << "no packet for a local copy";
	ASSERT_EQ(gRun.size(), 1u);
	std::string want = "cmd /c copy \"" + path + "\" \"" + dir + "out/copy.txt\"";
	for (char &c : want)
		if (c == '/')
			c = '\\';
	EXPECT_EQ(gRun[0], want);
	EXPECT_TRUE(hkPathExists(dir + "out")) << "the target's folder is made first";
}

TEST_F(Files, LocalCopyToAPathThatWouldChainACommandIsRefusedAndReported)
{
	std::string path = file("local.txt", "x");
	BrennockServerCommDeferredSendHandle *h = BrennockServerComm_CreateDeferredSend("bad");
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, getHostName(), path.c_str(), "c:\\x.txt & del c:\\y"));
	BrennockServerComm_BeginDeferredSend(h, onSent, nullptr);
	ASSERT_TRUE(tickUntilSent());
	EXPECT_TRUE(gRun.empty());
	EXPECT_FALSE(gSend.ok);
	EXPECT_NE(gSend.error.find("Refusing the local copy of"), std::string::npos) << gSend.error;
}

TEST_F(Files, DeferredSendSkipsMachinesThatHoldTheFileAndSendsTheRestInOnePacket)
{
	std::string bytes(3000, 'q');
	std::string b = file("b.txt", bytes), a = file("a.txt", "aaa");
	uint32_t crcB = cryptAdler32(bytes.data(), (int)bytes.size()), crcA = cryptAdler32("aaa", 3);
	BrennockServerCommDeferredSendHandle *h = BrennockServerComm_CreateDeferredSend("patch");
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, "m1", b.c_str(), "r:\\b1"));
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, "m2", b.c_str(), "r:\\b2"));
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, "m3", b.c_str(), "r:\\b3"));
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, "m1", a.c_str(), "r:\\a1"));
	BrennockServerComm_BeginDeferredSend(h, onSent, nullptr);

	// The answers by remote name: m1 holds b (same checksum), m2 has none, m3
	// holds another b, m1 holds a.
	std::map<std::string, uint32_t> holds = {{"r:\\b1", crcB}, {"r:\\b2", 0}, {"r:\\b3", crcB + 1}, {"r:\\a1", crcA}};
	std::vector<std::string> asked;
	std::vector<HkFrame> multi;
	for (int i = 0; i < 2000 && !gSend.calls; i++) {
		BrennockServerComm_Tick();
		zippingThreadMonitor();
		for (const HkFrame &f : sent()) {
			if (f.cmd == TO_BRENNOCK_GET_FILE_CRC) {
				std::vector<std::string> t = texts(f.body);
				uint32_t id = (uint32_t)le(&f.body[t[0].size() + 1], 4);
				std::string remote = texts(f.body, t[0].size() + 5)[0];
				asked.push_back(remote);
				answerCrc((int)id, holds[remote]);
			} else if (f.cmd == TO_BRENNOCK_SEND_FILE_MULTI) {
				multi.push_back(f);
			}
		}
		if (!gSend.calls)
			Sleep(1);
	}
	ASSERT_EQ(gSend.calls, 1);
	EXPECT_TRUE(gSend.ok) << gSend.error;
	EXPECT_EQ(asked, (std::vector<std::string>{"r:\\b3", "r:\\b2", "r:\\b1", "r:\\a1"}))
		<< "files from the last name to the first, targets from the last to the first";
	ASSERT_EQ(multi.size(), 1u) << "a.txt had nowhere to go";
	std::vector<std::string> t = texts(multi[0].body);
	ASSERT_GE(t.size(), 5u);
	EXPECT_EQ(lowered(t[0]), "m3") << "machine names are pooled without regard to case";
	EXPECT_EQ(t[1], "r:\\b3");
	EXPECT_EQ(lowered(t[2]), "m2");
	EXPECT_EQ(t[3], "r:\\b2");
	EXPECT_EQ(t[4], "");
	EXPECT_EQ(unzipAt(multi[0].body, afterTexts(multi[0].body, 5)), bytes);
}

TEST_F(Files, UnansweredChecksumsEndTheSendWithAnError)
{
	std::string b = file("b.txt", "bbb");
	BrennockServerCommDeferredSendHandle *h = BrennockServerComm_CreateDeferredSend("quiet");
	ASSERT_TRUE(BrennockServerComm_AddFileToDeferredSend(h, "m9", b.c_str(), "r:\\b"));
	BrennockServerComm_BeginDeferredSend(h, onSent, nullptr);
	HkAssertRecorder rec;
	BrennockServerComm_Tick();
	BrennockServerComm_Tick();
	TimedCallback_Tick(16.0f, 1.0f);
	ASSERT_TRUE(tickUntilSent());
	EXPECT_FALSE(gSend.ok);
	EXPECT_EQ(lowered(gSend.error), std::string("got no response back from machine m9 concerning r:\\b\n"));
	EXPECT_EQ(rec.asserts(), 0);
}

TEST_F(Files, PrintfTestSendsNumberedPacketsAtRandomIntervals)
{
	BeginBrennockServerPrintfTest();
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].cmd, TO_BRENNOCK_PRINTF);
	EXPECT_EQ(texts(f[0].body), (std::vector<std::string>{"Packet #1"}));
	TimedCallback_Tick(5.0f, 1.0f); // the next run is due within 5 seconds
	f = flushed();
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(texts(f[0].body), (std::vector<std::string>{"Packet #2"}));
}

TEST_F(Files, SelfPatchingAsksTheServerWithTheExecutablesPathAndChecksum)
{
	std::string exe = file("prog.exe", "MZ not really a program");
	BrennockServerComm_SetSelfPathForTest(exe.c_str());
	BrennockServerComm_EnableSelfPatching();
	BrennockServerComm_EnableSelfPatching(); // once per process
	std::vector<HkFrame> f = flushed();
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].cmd, TO_BRENNOCK_SELF_PATCH_CHECK);
	EXPECT_EQ(texts(f[0].body)[0], exe);
	size_t at = exe.size() + 1;
	ASSERT_EQ(f[0].body.size(), at + 4);
	EXPECT_EQ((uint32_t)le(&f[0].body[at], 4), cryptAdler32("MZ not really a program", 23));
	TimedCallback_Tick(29.0f, 1.0f);
	EXPECT_TRUE(flushed().empty());
	TimedCallback_Tick(1.5f, 1.0f);
	EXPECT_EQ(flushed().size(), 1u) << "asked again every 30 seconds";
	BrennockServerComm_SetSelfPathForTest(nullptr);
}
