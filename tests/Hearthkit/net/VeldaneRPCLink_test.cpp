// RPC over two real links in one program on the loopback: a listen and a
// link register, handshake and carry calls both ways; refusals at REGISTER;
// the dispatcher's refusals of unnamed links.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "VeldaneRPC.h"
#include "VeldaneRPCLink.h"
#include "VeldaneRPCManager.h"
#include "VeldaneRPCPacket.h"
#include "VeldaneRPCPersist.h"
#include "alerts.h"
#include "earray.h"
#include "estring.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "sock.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserclone.h"

#include "VeldaneRPC_h_ast.h"
#include "VeldaneRPCLink_h_ast.h"
#include "hk_freeport.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
		// This name reaches the other side at REGISTER and becomes part of the manager names the
		// cases look up, so it is set before any link exists.
		VeldaneRPC_SetName("RpcLinkTest");
		// Static, so the pointer handed over below stays valid for the whole program.
		static std::string dir = hkMakeTempRoot("rpclink", "persist");
		VeldaneRPCPersist_SetDataDirForTests(dir.c_str());
	}
};
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

// Collects the alerts raised while it lives. The hook is global and holds this object's address,
// so there can be one at a time and it must not be copied or moved. keys[i] and texts[i] belong to
// the same alert.
struct Alerts {
	std::vector<std::string> keys, texts;
	static void hook(const char *key, int, int, const char *text, void *data)
	{
		Alerts *a = (Alerts *)data;
		a->keys.push_back(key ? key : "");
		a->texts.push_back(text ? text : "");
	}
	Alerts() { alertsSetTestHook(hook, this); }
	~Alerts() { alertsSetTestHook(nullptr, nullptr); }
	int count(const std::string &key) const
	{
		int n = 0;
		for (const std::string &k : keys)
			n += k == key;
		return n;
	}
};

// Parallel lists: index i means the same response in each of them, so onAnswer adds to all of them
// every time.
struct Answers {
	std::vector<std::string> dumps;
	std::vector<int64_t> ids;
	std::vector<int> returnTypes;
	std::vector<int> fatalCodes; // first fatal code or 0
	std::vector<std::string> strings;
};

// Copies what the checks need and leaves the response itself alone; only the text buffer made here
// is destroyed.
void onAnswer(VeldaneRPCResponse *response, void *userData)
{
	Answers *a = (Answers *)userData;
	char *text = nullptr;
	VeldaneRPCResponse_WriteText(response, &text);
	a->dumps.push_back(text ? text : "");
	estrDestroy(&text);
	a->ids.push_back(response->RequestID);
	a->returnTypes.push_back(response->ReturnType);
	a->fatalCodes.push_back(eaSize(&response->FatalErrors) ? response->FatalErrors[0]->Code : 0);
	// The cast is made only when the parse table says that the value is an RPCOutStruct. Other
	// answers, such as errors without a value, add "" to keep the lists in step.
	a->strings.push_back(response->pStruct && response->pTPI == parse_RPCOutStruct
			? ((RPCOutStruct *)response->pStruct)->OutputString
			: "");
}

// Admits this machine under both forms its address can take, with the same level and link name.
// The caller destroys the config.
VeldaneRPCListenConfig *loopbackConfig(int level, const char *globalName = nullptr)
{
	VeldaneRPCListenConfig *config = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
	VeldaneRPCListenConfigEntry *e = (VeldaneRPCListenConfigEntry *)StructCreate(parse_VeldaneRPCListenConfigEntry);
	e->IP = ipFromDotted("127.0.0.1");
	e->AccessLevelToAllow = level;
	if (globalName)
		e->GlobalNameOfLink = StructAllocString(globalName);
	eaPush(&config->Entry, e);
	// the address a loopback peer shows may be this host's own: the machine
	// name resolves to it
	VeldaneRPCListenConfigEntry *host = (VeldaneRPCListenConfigEntry *)StructClone(parse_VeldaneRPCListenConfigEntry, e);
	// The clone brought the address along. It is cleared because an entry must have exactly one of
	// machine name, IP and group.
	host->IP = 0;
	host->MachineName = StructAllocString("localhost");
	eaPush(&config->Entry, host);
	return config;
}

// A listen and a link to it on one comm, pumped together.
struct Pair {
	NetComm *comm = nullptr;
	VeldaneRPCListen *listen = nullptr;
	VeldaneRPCLink *link = nullptr;
	std::string linkName, listenName;

	// The tag must be unique in this program. Nothing here takes the link and listen down again,
	// and a second link of a name already in use is refused.
	Pair(const char *tag, int listenLevel, int linkLevel, const char *globalName = nullptr)
	{
		comm = commCreate(0, 0);
		int port = hkFreePort();
		listenName = std::string("Listen_") + tag;
		linkName = std::string("Link_") + tag;
		VeldaneRPCListenConfig *config = loopbackConfig(listenLevel, globalName);
		listen = VeldaneRPCListen_Create(comm, listenName.c_str(), port, config);
		// The listen works from its own copy, so the caller's config can go at once.
		StructDestroy(parse_VeldaneRPCListenConfig, config);
		// Creating the link only starts things off; connecting, REGISTER and the handshake go on
		// while the pair is pumped.
		link = VeldaneRPCLink_Create(comm, "127.0.0.1", port, linkLevel, linkName.c_str());
	}
	// The name given to the listen's manager when the config sets none: the remote name, an arrow
	// and the listen's name, for example "RpcLinkTest->Listen_RoundTrip".
	std::string listenSideName() const { return "RpcLinkTest->" + listenName; }
	VeldaneRPCManager *linkManager() const { return VeldaneRPCLink_GetManager(link); }
	// Null until the listen has accepted the registration, and also when the config gives the link
	// another name.
	VeldaneRPCManager *listenManager() const { return VeldaneRPCManager_Find(listenSideName().c_str()); }
	// One round for both ends: the link's own upkeep, then network traffic, then the managers. An
	// exchange takes several rounds, so callers repeat this until their condition holds.
	void pumpOnce()
	{
		VeldaneRPCLink_Update(link);
		commMonitorWithTimeout(comm, 0);
		VeldaneRPCManager_TickAll();
	}
	// The first 21 passes run without sleeping; the others take at least 1 ms each, so the default
	// limit is about 3 seconds or more.
	template <class F> bool pumpUntil(F done, int passes = 3000)
	{
		for (int i = 0; i < passes; i++) {
			if (done())
				return true;
			pumpOnce();
			if (i > 20)
				Sleep(1);
		}
		return done();
	}
	// Checks both ends, because one manager can reach the connected state while the other is still
	// waiting for a packet.
	bool connected()
	{
		VeldaneRPCManager *a = linkManager(), *b = listenManager();
		return a && b && a->publicManager.State == VELDANERPCSTATE_CONNECTED &&
			b->publicManager.State == VELDANERPCSTATE_CONNECTED;
	}
};

} // namespace

TEST(VeldaneRPCLink, RegistersHandshakesAndCarriesCallsBothWays)
{
	Pair p("RoundTrip", 9, 9);
	ASSERT_TRUE(p.link);
	ASSERT_TRUE(p.pumpUntil([&] { return p.connected(); }));
	EXPECT_TRUE(VeldaneRPCLink_IsConnected(p.link));
	VeldaneRPCManager *server = p.listenManager();
	EXPECT_STREQ(server->publicManager.VeldaneRPCListenName, p.listenName.c_str());
	EXPECT_STREQ(server->publicManager.RemoteVeldaneRPCName, "RpcLinkTest");
	// The handshake passes the session id across: what the listen side holds as remote must be the
	// link side's own.
	EXPECT_EQ(server->RemoteSessionID, p.linkManager()->SessionID);

	// the link side calls the listen side, then the other way round
	Answers fromServer, fromClient;
	RPCTestStruct1 s1 = {};
	s1.x = 3;
	s1.z = 5;
	// Points at a literal, so this struct must not be handed to StructDestroy.
	s1.Foo = (char *)"wakka wakka";
	VeldaneRPC_SendRPCTestCommand(p.linkManager(), onAnswer, &fromServer, nullptr, 5, &s1, 3.5f, nullptr, 8);
	VeldaneRPC_SendRPCTestCommand(p.linkManager(), onAnswer, &fromServer, nullptr, 6, nullptr, 1.0f, nullptr, 9);
	VeldaneRPC_SendRPCTestCommand(server, onAnswer, &fromClient, nullptr, 7, nullptr, 2.0f, nullptr, 10);
	ASSERT_TRUE(p.pumpUntil([&] { return fromServer.ids.size() == 2 && fromClient.ids.size() == 1; }));
	// Each manager numbers its own requests from 1, so the listen's first call is 1 as well
	// although the link has already used that number.
	EXPECT_EQ(fromServer.ids, (std::vector<int64_t>{1, 2}));
	EXPECT_EQ(fromClient.ids, (std::vector<int64_t>{1}));
	EXPECT_EQ(fromServer.returnTypes[0], VELDANERPCARG_STRUCT);
	EXPECT_EQ(fromServer.fatalCodes[0], 0);
	// The 5 is the call's own x argument; the x inside the struct is 3.
	EXPECT_NE(fromServer.strings[0].find("x = 5\n\n"), std::string::npos) << fromServer.strings[0];
	EXPECT_NE(fromServer.strings[0].find("\"wakka wakka\""), std::string::npos) << fromServer.strings[0];
	EXPECT_NE(fromServer.strings[0].find("f = 3.500000\n\n"), std::string::npos);
	EXPECT_NE(fromServer.strings[0].find("pStruct2 = NULL\n\n"), std::string::npos);
	EXPECT_NE(fromServer.strings[0].find("y = 8\n\n"), std::string::npos);
	EXPECT_NE(fromServer.strings[1].find("pStruct1 = NULL\n\n"), std::string::npos);
	EXPECT_NE(fromClient.strings[0].find("x = 7\n\n"), std::string::npos);
	// the secure column of the answer is kept out of the dump
	size_t value = fromServer.dumps[0].find("Struct return value of type RPCOutStruct:\n");
	ASSERT_NE(value, std::string::npos);
	// Searches from the heading of the struct value onwards, so the same digits earlier in the
	// dump do not matter.
	EXPECT_EQ(fromServer.dumps[0].find("14", value), std::string::npos) << fromServer.dumps[0];

	// receipts empty the sent lists on both sides
	EXPECT_TRUE(p.pumpUntil([&] { return !eaSize(&server->SentResponses) && !eaSize(&p.linkManager()->SentRequests); }));
	VeldaneRPCStats_PerCommand *stats =
		VeldaneRPCStats_FindCommand(VeldaneRPCStats_GetForManager(server), "RPCTestCommand");
	ASSERT_TRUE(stats);
	// Counts the two calls this manager received. The one it sent to the link side is not among
	// them.
	EXPECT_EQ(stats->RequestCount, 2);
	EXPECT_EQ(stats->NumSuccessfulResponses, 2);
	EXPECT_EQ(stats->NumOutstanding, 0);
}

TEST(VeldaneRPCLink, CommandsAboveTheLinksLevelAreUnknown)
{
	Pair p("Level", 0, 9); // the listen grants level 0 to the link's calls
	ASSERT_TRUE(p.pumpUntil([&] { return p.connected(); }));
	Answers a;
	VeldaneRPC_SendRPCTestCommand(p.linkManager(), onAnswer, &a, nullptr, 1, nullptr, 1.0f, nullptr, 2);
	ASSERT_TRUE(p.pumpUntil([&] { return a.ids.size() == 1; }));
	// A command above the granted level is reported as if it did not exist, and the caller still
	// gets an answer instead of waiting.
	EXPECT_EQ(a.fatalCodes[0], RPCERROR_UNKNOWN_COMMAND);
	EXPECT_NE(a.dumps[0].find("Unknown command RPCTestCommand"), std::string::npos) << a.dumps[0];
}

TEST(VeldaneRPCLink, GlobalNameOfLinkReplacesEveryPercentS)
{
	Pair p("Named", 9, 9, "peer_%s_%s");
	ASSERT_TRUE(p.pumpUntil([&] {
		// Both places in "peer_%s_%s" take the remote name.
		VeldaneRPCManager *m = VeldaneRPCManager_Find("peer_RpcLinkTest_RpcLinkTest");
		return m && m->publicManager.State == VELDANERPCSTATE_CONNECTED;
	}));
	// The configured name replaces the default one, so no manager is found under that.
	EXPECT_EQ(p.listenManager(), nullptr);
}

TEST(VeldaneRPCLink, RegisterFromAnAddressNoEntryAdmitsIsClosed)
{
	Alerts alerts;
	NetComm *comm = commCreate(0, 0);
	int port = hkFreePort();
	VeldaneRPCListenConfig *config = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
	VeldaneRPCListenConfigEntry *e = (VeldaneRPCListenConfigEntry *)StructCreate(parse_VeldaneRPCListenConfigEntry);
	// The only address admitted, and not one that a loopback connection shows.
	e->IP = ipFromDotted("10.1.2.3");
	e->AccessLevelToAllow = 9;
	eaPush(&config->Entry, e);
	VeldaneRPCListen *listen = VeldaneRPCListen_Create(comm, "Closed", port, config);
	StructDestroy(parse_VeldaneRPCListenConfig, config);
	ASSERT_TRUE(listen);
	VeldaneRPCLink *link = VeldaneRPCLink_Create(comm, "127.0.0.1", port, 9, "Link_Closed");
	// Pumps by hand, as Pair's config would let the link in. It ends at the first refused
	// REGISTER.
	for (int i = 0; i < 3000 && !alerts.count("UNKNOWN_VELDANERPC_REGISTER"); i++) {
		VeldaneRPCLink_Update(link);
		commMonitorWithTimeout(comm, 0);
		if (i > 20)
			Sleep(1);
	}
	EXPECT_EQ(alerts.count("UNKNOWN_VELDANERPC_CONNECTION"), 1);
	// A foreign address raises one alert when it connects and another when it registers. The first
	// comes earlier, so the text about registering is at index 1.
	ASSERT_GE(alerts.count("UNKNOWN_VELDANERPC_REGISTER"), 1);
	// rfind with position 0 can match only at the start, so this checks the prefix.
	EXPECT_EQ(alerts.texts[1].rfind("Someone tried to register for Closed from IP ", 0), 0u) << alerts.texts[1];
	EXPECT_NE(alerts.texts[1].find(", which is not valid at all in the config file"), std::string::npos);
	EXPECT_EQ(VeldaneRPCManager_Find("RpcLinkTest->Closed"), nullptr);
}

TEST(VeldaneRPCLink, ASecondLinkOfOneNameIsRefused)
{
	Alerts alerts;
	NetComm *comm = commCreate(0, 0);
	// Nothing has to listen on port 1, because the comm is never pumped: the name is taken as soon
	// as the link is created.
	EXPECT_TRUE(VeldaneRPCLink_Create(comm, "127.0.0.1", 1, 9, "Link_Twice"));
	EXPECT_EQ(VeldaneRPCLink_Create(comm, "127.0.0.1", 1, 9, "Link_Twice"), nullptr);
	EXPECT_EQ(alerts.count("DUP_VELDANERPCLINK"), 1);
}

TEST(VeldaneRPCLink, ReadsBackWhatItWrites)
{
	// a request with two struct args (the second null) and a response with a
	// struct value, through one fake link's packet
	NetLink *link = linkCreateFake();
	// Name and level are put on the link, not into the request. Reading must take them from there,
	// as the checks on the return address and LinkAccessLevel show.
	linkSetGlobalName(link, "Fake_ReadBack");
	linkSetVeldaneRPCAccessLevel(link, 4);
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("RPCTestCommand", nullptr);
	RPCTestStruct1 s1 = {};
	s1.x = 12;
	s1.Foo = (char *)"foo";
	VeldaneRPCRequest_AddIntArg(request, "x", 0, -5);
	VeldaneRPCRequest_AddStructArg(request, "pStruct1", 0, parse_RPCTestStruct1, &s1, 0);
	VeldaneRPCRequest_AddStructArg(request, "pStruct2", 0, parse_RPCTestStruct2, nullptr, 0);
	VeldaneRPCRequest_AddStringArg(request, "s", 0, "text");
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(pak, false);
	VeldaneRPCRequest_PutInPacket(request, pak);
	// Moves back to the start, so that reading begins with what was just written.
	pktSetIndex(pak, 0);
	VeldaneRPCRequest *back = VeldaneRPCRequest_GetFromPacket(pak, link);
	ASSERT_TRUE(back);
	// Struct arguments are in both lists: Args holds all four in the order they were added, so the
	// string is at index 3, while StructArgs holds just the two structs.
	ASSERT_EQ(eaSize(&back->Args), 4);
	EXPECT_EQ(back->Args[0]->IntVal, -5);
	EXPECT_STREQ(back->Args[3]->StrVal, "text");
	ASSERT_EQ(eaSize(&back->StructArgs), 2);
	ASSERT_TRUE(back->StructArgs[0]->pStruct);
	EXPECT_EQ(((RPCTestStruct1 *)back->StructArgs[0]->pStruct)->x, 12);
	EXPECT_EQ(back->StructArgs[1]->pStruct, nullptr);
	// The type name travels even when the struct is null, so the reader still knows which struct
	// was meant.
	EXPECT_STREQ(back->StructArgs[1]->ParseTableName, "RPCTestStruct2");
	EXPECT_STREQ(back->returnAddress.SenderName, "Fake_ReadBack");
	EXPECT_STREQ(back->returnAddress.SenderName_Safe, "Fake_ReadBack");
	EXPECT_EQ(back->LinkAccessLevel, 4);
	EXPECT_EQ(eaSize(&back->NonFatalErrors), 0);
	pktFree(&pak);
	VeldaneRPCRequest_Destroy(request);
	VeldaneRPCRequest_Destroy(back);
	linkFree(link);
}

TEST(VeldaneRPCLink, ListenConfigsAreFixedUpEntryByEntry)
{
	Alerts alerts;
	HkAssertRecorder rec;
	NetComm *comm = commCreate(0, 0);
	VeldaneRPCListenConfig *config = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
	// Fills in only what is not null, so each call below can build an entry with too many or wrong
	// settings. The entries keep the order of the calls, 0 to 3.
	auto entry = [&](const char *machine, const char *ip, const char *group, const char *globalName) {
		VeldaneRPCListenConfigEntry *e = (VeldaneRPCListenConfigEntry *)StructCreate(parse_VeldaneRPCListenConfigEntry);
		if (machine)
			e->MachineName = StructAllocString(machine);
		if (ip)
			e->IP = ipFromDotted(ip);
		if (group)
			e->IPGroup = StructAllocString(group);
		if (globalName)
			e->GlobalNameOfLink = StructAllocString(globalName);
		e->AccessLevelToAllow = 3;
		eaPush(&config->Entry, e);
	};
	entry("localhost", "10.0.0.1", nullptr, nullptr);                     // two set: an assertion
	entry("no-such-host.invalid", nullptr, nullptr, nullptr);             // unresolvable: admits no one
	entry(nullptr, nullptr, "RpcNoSuchGroup", "fixed");                   // no %s: an assertion, unknown group
	entry(nullptr, "10.9.8.7", nullptr, nullptr);
	VeldaneRPCListen *listen = VeldaneRPCListen_Create(comm, "FixUp", hkFreePort(), config);
	StructDestroy(parse_VeldaneRPCListenConfig, config);
	ASSERT_TRUE(listen);
	EXPECT_TRUE(rec.contains("Invalid VeldaneRPCListenConfig for FixUp, must have exactly one of machineName, IP or "
							 "IPGroup set"));
	EXPECT_TRUE(rec.contains("For RPCListen FixUp, listening to group RpcNoSuchGroup, with global name fixed. This "
							 "name does not contain %s"));
	EXPECT_EQ(alerts.count("UNKNOWN_RPC_LISTEN_MACHINE"), 1);
	EXPECT_EQ(alerts.count("UNKNOWN_RPC_IP_GROUP"), 1);
	// The failed lookup leaves the address at 0, but the entry stays in the list, so the good one
	// is still at index 3.
	EXPECT_EQ(listen->Config->Entry[1]->IP, 0u);
	VeldaneRPCListenConfigEntry *found = VeldaneRPCListen_FindEntryForIP(listen, ipFromDotted("10.9.8.7"));
	EXPECT_EQ(found, listen->Config->Entry[3]);
	// Differs only in the last number: an IP entry admits exactly its own address.
	EXPECT_EQ(VeldaneRPCListen_FindEntryForIP(listen, ipFromDotted("10.9.8.6")), nullptr);
	// the default local config: one localhost entry at level 9
	VeldaneRPCListenConfig *local = VeldaneRPC_GetDefaultLocalListenConfig();
	ASSERT_EQ(eaSize(&local->Entry), 1);
	EXPECT_STREQ(local->Entry[0]->MachineName, "localhost");
	EXPECT_EQ(local->Entry[0]->AccessLevelToAllow, 9);
	// The same object is returned every time, so a caller that destroyed it would break the next
	// one.
	EXPECT_EQ(VeldaneRPC_GetDefaultLocalListenConfig(), local);
}

TEST(VeldaneRPCLink, PacketsOnLinksWithoutNameOrRightsAreRefused)
{
	Alerts alerts;
	HkAssertRecorder rec;
	// Another command is turned down before the packet or the link is looked at, which is why null
	// will do for both.
	EXPECT_FALSE(VeldaneRPC_HandlePacket(7, nullptr, nullptr, nullptr)); // not an RPC packet
	struct Case {
		int sub;
		const char *name;
		int level;
		const char *alert; // the key raised (CRITICAL alerts) or the text reported (errors)
	} const cases[] = {
		{VELDANERPCPACKET_REQUEST, nullptr, 9, "UNEXPECTED_VELDANERPC_REQUEST"},
		{VELDANERPCPACKET_REQUEST, "Refused_NoLevel", -1, "UNEXPECTED_VELDANERPC_REQUEST"},
		{VELDANERPCPACKET_REQUEST, "Refused_NoManager", 9, "NO_VELDANERPC_MANAGER"},
		{VELDANERPCPACKET_STATUS_UPDATE, nullptr, 9, "Got STATUS_UPDATE on link"},
		{VELDANERPCPACKET_RESPONSE, "Refused_NoManager2", 9, "Got RESPOSNE on link"},
		{42, "Refused_Unknown", 9, "Don't know how to process internal veldane RPC command 42"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.alert);
		// Two rows expect the same key, so the check is for one more alert than before and not for
		// a fixed count.
		int before = alerts.count(c.alert);
		NetLink *link = linkCreateFake();
		if (c.name)
			linkSetGlobalName(link, c.name);
		linkSetVeldaneRPCAccessLevel(link, c.level);
		Packet *pak = pktCreateRawSize(NULL, 64);
		pktSetVerifyData(pak, false);
		// The packet holds the 32-bit subcommand and no body.
		pktPutBits(pak, 32, (uint32_t)c.sub);
		pktSetIndex(pak, 0);
		// True even for a refused packet: it means that the command was an RPC one and has been
		// dealt with, not that it was accepted.
		EXPECT_TRUE(VeldaneRPC_HandlePacket(SHAREDCMD_VELDANERPC, pak, link, nullptr));
		// Rows refused by an alert match on its key, the others on the text of the recorded error.
		EXPECT_TRUE(alerts.count(c.alert) == before + 1 || rec.contains(c.alert)) << c.alert;
		pktFree(&pak);
	}
}
