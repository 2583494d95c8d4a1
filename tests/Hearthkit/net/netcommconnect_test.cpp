// The connect state machine and the keep-up helper against a listen of a
// second comm on this machine.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "hk_asserthook.h"
#include "hk_deadport.h"
#include "ResourceInfo.h"
#include "estring.h"
#include "textparserwrite.h"
#include "textparserformat.h"
#include "sock.h"

extern "C" void hearthkitDoAutoRuns(void);

struct ConnectEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sConnectEnv = testing::AddGlobalTestEnvironment(new ConnectEnv);

namespace {

std::vector<std::string> gErrors, gReports;

void onError(void *, const char *error) { gErrors.push_back(error ? error : ""); }
void onReport(void *, const char *reason) { gReports.push_back(reason ? reason : ""); }

struct ConnectFsm : testing::Test {
	NetComm *server = nullptr;
	NetComm *client = nullptr;
	NetListen *listen = nullptr;
	int port = 0;
	int userDatum = 42;

	void SetUp() override
	{
		gErrors.clear();
		gReports.clear();
		sockSetKeepLocalhost(1);
		server = commCreate(0, 0);
		client = commCreate(0, 0);
		listen = commListen(server, LINKTYPE_DEFAULT, 0, 0, NULL, NULL, NULL, 0, __FILE__, __LINE__);
		ASSERT_NE(listen, nullptr);
		sockaddr_in addr;
		int len = sizeof(addr);
		getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
		port = ntohs(addr.sin_port);
	}
	void TearDown() override
	{
		commDestroy(&client);
		commDestroy(&server);
		sockSetKeepLocalhost(0);
	}
	void pump()
	{
		commMonitorWithTimeout(server, 0);
		commMonitorWithTimeout(client, 0);
	}
	CommConnectFSM *create(int retry, float seconds, const char *host, int toPort)
	{
		return commConnectFSMCreate(retry, seconds, client, LINKTYPE_DEFAULT, 0, host, toPort, NULL, NULL, NULL,
			&userDatum, 0, onError, NULL, __FILE__, __LINE__);
	}
};

} // namespace

TEST_F(ConnectFsm, SucceedsOnceThenIsDone)
{
	CommConnectFSM *fsm = create(0, 10.0f, "127.0.0.1", port);
	NetLink *link = nullptr;
	CommConnectFSMStatus status = COMMFSMSTATUS_STILL_TRYING;
	for (int i = 0; i < 20000 && status == COMMFSMSTATUS_STILL_TRYING; i++) {
		pump();
		status = commConnectFSMUpdate(fsm, &link);
		if (i > 100)
			Sleep(1);
	}
	ASSERT_EQ(status, COMMFSMSTATUS_SUCCEEDED);
	ASSERT_NE(link, nullptr);
	EXPECT_TRUE(linkConnected(link));
	EXPECT_EQ(linkGetUserData(link), &userDatum);
	EXPECT_EQ(fsm->link, nullptr); // handed over
	EXPECT_EQ(commConnectFSMUpdate(fsm, &link), COMMFSMSTATUS_DONE);
	commConnectFSMDestroy(&fsm);
	EXPECT_EQ(fsm, nullptr);
	EXPECT_TRUE(linkConnected(link)); // the link is the caller's now
	linkRemove_wReason(&link, "done");
	EXPECT_TRUE(gErrors.empty());
}

// A refused connect ends the attempt at once; without retry the machine
// fails once, with retry every failure starts a new link.
TEST_F(ConnectFsm, ARefusedConnectFailsOrIsRetried)
{
	const int nowhere = hkDeadPort();
	for (int retry = 0; retry < 2; retry++) {
		SCOPED_TRACE(retry);
		CommConnectFSM *fsm = create(retry, 30.0f, "127.0.0.1", nowhere);
		ASSERT_NE(fsm->link, nullptr);
		int attempts = 1;
		NetLink *link = nullptr;
		int firstId = linkGetID(fsm->link);
		CommConnectFSMStatus status = COMMFSMSTATUS_STILL_TRYING;
		for (int i = 0; i < 20000 && attempts < 3 && status == COMMFSMSTATUS_STILL_TRYING; i++) {
			pump();
			// A new link may take the old one's memory: its ID tells.
			int before = linkGetID(fsm->link);
			status = commConnectFSMUpdate(fsm, &link);
			if (status == COMMFSMSTATUS_STILL_TRYING && linkGetID(fsm->link) != before)
				attempts++;
			if (i > 100)
				Sleep(1);
		}
		if (retry) {
			EXPECT_EQ(status, COMMFSMSTATUS_STILL_TRYING);
			EXPECT_EQ(attempts, 3);
			ASSERT_NE(fsm->link, nullptr);
			EXPECT_NE(linkGetID(fsm->link), firstId);
		} else {
			EXPECT_EQ(status, COMMFSMSTATUS_FAILED);
			EXPECT_EQ(fsm->link, nullptr);
			EXPECT_EQ(commConnectFSMUpdate(fsm, &link), COMMFSMSTATUS_DONE);
		}
		EXPECT_EQ(link, nullptr);
		commConnectFSMDestroy(&fsm);
		for (int i = 0; i < 20; i++)
			pump();
	}
}

// A name that does not resolve gives no link: the error callback gets the
// text, and the retry waits for the time-out before the next attempt.
TEST_F(ConnectFsm, ANameErrorWaitsForTheTimeoutBeforeTheNextAttempt)
{
	CommConnectFSM *fsm = create(1, 0.2f, "", port);
	EXPECT_EQ(fsm->link, nullptr);
	ASSERT_EQ(gErrors.size(), 1u);
	EXPECT_EQ(gErrors[0].rfind("Name error, code ", 0), 0u) << gErrors[0];
	EXPECT_EQ(commConnectFSMUpdate(fsm, nullptr), COMMFSMSTATUS_STILL_TRYING);
	EXPECT_EQ(gErrors.size(), 1u);
	Sleep(250);
	EXPECT_EQ(commConnectFSMUpdate(fsm, nullptr), COMMFSMSTATUS_STILL_TRYING);
	EXPECT_EQ(gErrors.size(), 2u);
	commConnectFSMDestroy(&fsm);
}

// The keep-up helper: 0 until the link is up, 1 while it stays up; a link
// that went down is reported with its reason and made again.
TEST_F(ConnectFsm, TheKeepUpHelperMakesTheLinkAgainAfterItWentDown)
{
	CommConnectFSM *fsm = nullptr;
	NetLink *link = nullptr;
	auto tick = [&] {
		return commConnectFSMForTickFunctionWithRetryingEx(&fsm, &link, "keptLink", 10.0f, client, LINKTYPE_DEFAULT,
			0, "127.0.0.1", port, NULL, NULL, NULL, &userDatum, 0, onError, NULL, onReport, NULL, __FILE__, __LINE__);
	};
	auto tickUntilUp = [&] {
		for (int i = 0; i < 20000; i++) {
			pump();
			if (tick())
				return true;
			if (i > 100)
				Sleep(1);
		}
		return false;
	};
	EXPECT_EQ(tick(), 0);
	EXPECT_NE(fsm, nullptr);
	ASSERT_TRUE(tickUntilUp());
	EXPECT_EQ(fsm, nullptr);
	ASSERT_NE(link, nullptr);
	EXPECT_STREQ(linkDebugName(link), "keptLink");
	EXPECT_EQ(tick(), 1);
	int firstId = linkGetID(link);

	// The server drops the link: the client's link becomes a Disconnected
	// shell, which the helper reports and replaces.
	for (int i = 0; i < 200 && listenGetLinkCount(listen) == 0; i++)
		pump();
	ASSERT_EQ(listenGetLinkCount(listen), 1);
	linkQueueRemove(listen->links[0], "server drops it");
	for (int i = 0; i < 20000 && !linkDisconnected(link); i++) {
		pump();
		if (i > 100)
			Sleep(1);
	}
	ASSERT_TRUE(linkDisconnected(link));
	EXPECT_EQ(tick(), 0);
	EXPECT_EQ(link, nullptr);
	ASSERT_EQ(gReports.size(), 1u);
	EXPECT_EQ(gReports[0].rfind("bytes_xferred < 0 from safeRecv in bsdProcessPackets(", 0), 0u) << gReports[0];
	ASSERT_TRUE(tickUntilUp());
	EXPECT_NE(linkGetID(link), firstId);
	linkRemove_wReason(&link, "done");
}

// A port on this machine whose connects are never answered: a listen with a
// backlog of 0 filled by connects it never accepts, so further handshakes
// are dropped and a connect stays pending.
struct SilentPort {
	SOCKET listener = INVALID_SOCKET;
	std::vector<SOCKET> fillers;
	int port = 0;

	// True when a probe connect is still pending after 300 ms.
	bool open()
	{
		listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr;
		sockAddrInit(&addr, INADDR_ANY, 0);
		if (bind(listener, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(listener, 0) != 0)
			return false;
		int len = sizeof(addr);
		getsockname(listener, (sockaddr *)&addr, &len);
		port = ntohs(addr.sin_port);
		sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
		for (int i = 0; i < 4; i++) {
			SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
			sockSetBlocking((uintptr_t)s, 0);
			connect(s, (sockaddr *)&addr, sizeof(addr));
			fillers.push_back(s);
		}
		Sleep(200);
		SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockSetBlocking((uintptr_t)probe, 0);
		connect(probe, (sockaddr *)&addr, sizeof(addr));
		fillers.push_back(probe);
		fd_set writable;
		FD_ZERO(&writable);
		FD_SET(probe, &writable);
		timeval wait = {0, 300000};
		return select(0, NULL, &writable, NULL, &wait) == 0;
	}
	~SilentPort()
	{
		for (SOCKET s : fillers)
			closesocket(s);
		if (listener != INVALID_SOCKET)
			closesocket(listener);
	}
};

// The keep-up helper on a port that never answers: every tick gives 0, and a
// new attempt (a new link) starts each time the time-out has passed, never
// before it.
TEST_F(ConnectFsm, AnUnansweredPortGivesZeroEachTickAndRetriesAfterEachTimeout)
{
	SilentPort silent;
	ASSERT_TRUE(silent.open()) << "the filled listen still answered";
	const float timeout = 0.3f;
	CommConnectFSM *fsm = nullptr;
	NetLink *link = nullptr;
	std::vector<DWORD> attemptStarts;
	int lastId = 0, ticks = 0, ones = 0;
	const DWORD start = GetTickCount();
	while (attemptStarts.size() < 4 && GetTickCount() - start < 30000) {
		pump();
		ones += commConnectFSMForTickFunctionWithRetryingEx(&fsm, &link, "silent", timeout, client, LINKTYPE_DEFAULT,
			0, "127.0.0.1", silent.port, NULL, NULL, NULL, &userDatum, 0, onError, NULL, onReport, NULL, __FILE__,
			__LINE__);
		ticks++;
		ASSERT_NE(fsm, nullptr);
		ASSERT_NE(fsm->link, nullptr);
		EXPECT_FALSE(linkConnected(fsm->link));
		if (linkGetID(fsm->link) != lastId) {
			lastId = linkGetID(fsm->link);
			attemptStarts.push_back(GetTickCount());
		}
		Sleep(2);
	}
	EXPECT_EQ(ones, 0);
	EXPECT_EQ(link, nullptr);
	ASSERT_EQ(attemptStarts.size(), 4u);
	EXPECT_GT(ticks, 12); // many ticks per attempt, each giving 0
	for (size_t i = 1; i < attemptStarts.size(); i++)
		EXPECT_GE(attemptStarts[i] - attemptStarts[i - 1], (DWORD)(timeout * 1000) - 20) << "attempt " << i;
	EXPECT_TRUE(gErrors.empty());
	EXPECT_TRUE(gReports.empty());
	commConnectFSMDestroy(&fsm);
	for (int i = 0; i < 20; i++)
		pump();
}

// ---- Waiting for a packet, iterating a listen's links, the listen fields ----

namespace {
int gWaitMessages, gListenMessages;
void waitMsg(Packet *, int cmd, NetLink *, void *) { gWaitMessages += cmd == 42; }
void listenMsg(Packet *, int, NetLink *, void *) { gListenMessages++; }
std::vector<int> gVisited;
void visit(NetLink *link, void *) { gVisited.push_back(linkGetID(link)); }
int visitTwo(NetLink *link, int index, void *, void *data)
{
	gVisited.push_back(index);
	return (int)gVisited.size() < *(int *)data;
}
} // namespace

TEST_F(ConnectFsm, WaitForPacketIterateAndListenFields)
{
	std::vector<NetLink *> clients;
	for (int i = 0; i < 3; i++) {
		clients.push_back(commConnectEx(client, LINKTYPE_DEFAULT, 0, "127.0.0.1", port, listenMsg, NULL, NULL, 0, NULL,
			0, __FILE__, __LINE__));
		ASSERT_NE(clients.back(), nullptr);
	}
	for (int i = 0; i < 20000; i++) {
		pump();
		int up = 0;
		for (NetLink *c : clients)
			up += linkConnected(c);
		if (up == 3 && listenGetLinkCount(listen) == 3 && linkConnected(listen->links[2]))
			break;
		if (i > 100)
			Sleep(1);
	}
	ASSERT_EQ(listenGetLinkCount(listen), 3);
	NetLink *server0 = listen->links[0];
	NetLink *me = clients[0];

	EXPECT_TRUE(linkIsServer(server0));
	EXPECT_FALSE(linkIsServer(me));
	EXPECT_FALSE(linkIsServer(nullptr));
	EXPECT_EQ(linkGetListenPort(server0), port);
	EXPECT_EQ(linkGetLocalPort(server0), port);
	EXPECT_NE(linkGetLocalPort(me), 0);
	EXPECT_EQ(linkGetLocalPort(nullptr), 0);
	char buf[32];
	EXPECT_EQ(std::string(linkGetListenIpPortStr(server0, buf, sizeof(buf))),
		std::string(makeIpStr(linkGetTrueIp(server0))) + ":" + std::to_string(port));
	listen->userData = &userDatum;
	EXPECT_EQ(linkGetListenUserData(server0), &userDatum);

	// Every connected link of the listen, from the last to the first; the
	// counted form stops when its callback says so.
	gVisited.clear();
	linkIterate(listen, visit);
	ASSERT_EQ(gVisited.size(), 3u);
	EXPECT_EQ(gVisited[0], linkGetID(listen->links[2]));
	EXPECT_EQ(gVisited[2], linkGetID(listen->links[0]));
	gVisited.clear();
	int stopAt = 2;
	linkIterateEx(listen, visitTwo, &stopAt);
	EXPECT_EQ(gVisited, (std::vector<int>{2, 1}));

	// Nothing sent: 0 after the time, and at once for no time.
	gWaitMessages = gListenMessages = 0;
	EXPECT_EQ(linkWaitForPacket(me, waitMsg, 0.2f), 0);
	EXPECT_EQ(linkWaitForPacket(me, waitMsg, 0), 0);
	// A packet from the server: it reaches the callback given for the wait,
	// and the listen's own callback is back afterwards.
	NetLink *peer = nullptr;
	for (int i = 0; i < 3; i++)
		if (linkGetPort(listen->links[i]) == linkGetLocalPort(me))
			peer = listen->links[i];
	ASSERT_NE(peer, nullptr);
	Packet *pak = pktCreate(peer, 42);
	pktPutBits(pak, 32, 7);
	ASSERT_EQ(pktSend(&pak), 1);
	linkFlush(peer);
	int got = 0;
	for (int i = 0; i < 100 && !got; i++) {
		commMonitorWithTimeout(server, 0);
		got = linkWaitForPacket(me, waitMsg, 0.1f);
	}
	EXPECT_EQ(got, 1);
	EXPECT_EQ(gWaitMessages, 1);
	EXPECT_EQ(gListenMessages, 0);
	EXPECT_EQ(me->listen->message_cb, (LinkMsgCallback)listenMsg);
	EXPECT_EQ(linkGetIdleSeconds(me) >= 0.0f, true);

	// The swap is for client links alone.
	{
		HkAssertRecorder rec;
		linkSetMsgCallback(server0, waitMsg);
		EXPECT_TRUE(rec.raised("!linkIsServer(link)"));
		EXPECT_NE(listen->message_cb, (LinkMsgCallback)waitMsg);
	}

	// The server drops the link: the wait ends with 0.
	linkQueueRemove(peer, "server drops it");
	int result = 1;
	for (int i = 0; i < 100 && !linkDisconnected(me); i++)
		result = linkWaitForPacket(me, waitMsg, 0.05f);
	EXPECT_TRUE(linkDisconnected(me));
	EXPECT_EQ(linkWaitForPacket(me, waitMsg, 1.0f), 0);
	(void)result;
	for (NetLink *&c : clients)
		linkRemove_wReason(&c, "done");
}

// Every link is in the resource dictionary "NetLinks" under its ID text, and
// its record writes as text through the "NetLink" field table.
TEST_F(ConnectFsm, LinksAreListedInTheNetLinksDictionary)
{
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, 0, "127.0.0.1", port, NULL, NULL, NULL, 0, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_NE(link, nullptr);
	linkSetDebugName(link, "listedLink");
	linkSetGlobalName(link, "ListedGlobal");
	ASSERT_NE(resGetDictionary("NetLinks"), nullptr);
	ParseTable *table = resDictGetParseTable("NetLinks");
	ASSERT_NE(table, nullptr);
	EXPECT_STREQ(table[0].name, "NetLink");
	const char *shown = nullptr;
	EXPECT_TRUE(GetStringFromTPIFormatString(table, "HTML_DEF_FIELDS_TO_SHOW", &shown));
	EXPECT_STREQ(shown, "DebugName, Type, outbox, full_count, curr_sendbuf, stats.send.bytes, stats.recv.bytes");
	EXPECT_EQ(resGetObject("NetLinks", link->IDString), link);
	char *text = nullptr;
	ParserWriteText(&text, table, link, 0, 0, 0, 0, 0, nullptr);
	ASSERT_NE(text, nullptr);
	std::string written(text);
	EXPECT_NE(written.find("listedLink"), std::string::npos) << written;
	EXPECT_NE(written.find("ListedGlobal"), std::string::npos) << written;
	EXPECT_NE(written.find("127.0.0.1"), std::string::npos) << written; // the peer address as an address
	estrDestroy(&text);
	std::string id = link->IDString;
	linkRemove_wReason(&link, "done");
	for (int i = 0; i < 50; i++)
		pump();
	EXPECT_EQ(resGetObject("NetLinks", id.c_str()), nullptr);
}

// Without a time-out the wait lasts until the link connects (a raw link:
// once the TCP connect completes), or until it is disconnected (refused).
TEST_F(ConnectFsm, ConnectWaitWithoutTimeoutEndsOnConnectOrDisconnect)
{
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_RAW, "127.0.0.1", port, NULL, NULL, NULL, 0, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(&link, 0), 1);
	EXPECT_TRUE(linkConnected(link));
	linkRemove_wReason(&link, "done");

	NetLink *refused = commConnectEx(client, LINKTYPE_DEFAULT, LINK_RAW, "127.0.0.1", hkDeadPort(), NULL, NULL, NULL,
		0, NULL, 0, __FILE__, __LINE__);
	ASSERT_NE(refused, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(&refused, 0), 0);
	EXPECT_NE(refused, nullptr); // kept: the caller removes it
	EXPECT_EQ(linkConnectWait(&refused, 0), 0);
	EXPECT_EQ(refused, nullptr);
}

// Removing a connected link clears the caller's pointer at once; the comm
// frees the link on a later pass, once its queues are empty.
TEST_F(ConnectFsm, RemovingAConnectedLinkFreesItLater)
{
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_RAW, "127.0.0.1", port, NULL, NULL, NULL, 0, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_EQ(linkConnectWaitNoRemove(&link, 10.0f), 1);
	const int id = linkGetID(link);
	NetLink *held = link;
	linkRemove_wReason(&held, "caller done");
	EXPECT_EQ(held, nullptr);
	EXPECT_EQ(linkFindById(id), link); // still there until the comm's pass
	EXPECT_STREQ(linkGetDisconnectReason(link), "caller done");
	for (int i = 0; i < 2000 && linkFindById(id); i++) {
		pump();
		if (i > 100)
			Sleep(1);
	}
	EXPECT_EQ(linkFindById(id), nullptr);
}

// The compression switch of a compressing link: packets keep arriving whole
// with it off and on again; a link without compression ignores it.
TEST_F(ConnectFsm, CompressionSwitchKeepsTheStreamReadable)
{
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_COMPRESS, "127.0.0.1", port, NULL, NULL, NULL, 0, NULL,
		0, __FILE__, __LINE__);
	ASSERT_NE(link, nullptr);
	for (int i = 0; i < 20000 && !(linkConnected(link) && listenGetLinkCount(listen) == 1); i++) {
		pump();
		if (i > 100)
			Sleep(1);
	}
	ASSERT_TRUE(linkConnected(link));
	ASSERT_TRUE(link->flags & LINK_COMPRESS);
	NetLink *peer = listen->links[0];
	gWaitMessages = 0;
	std::string body(4000, 'z');
	for (int on : {0, 1, 0}) {
		linkSetCompression(link, on);
		EXPECT_EQ(link->no_compress, on ? 0u : 1u);
		Packet *pak = pktCreate(link, 42);
		pktPutBytesRaw(pak, body.data(), (int)body.size());
		ASSERT_EQ(pktSend(&pak), 1);
		linkFlush(link);
	}
	linkSetMsgCallback(link, waitMsg); // the client's own callback; the server's counts below
	peer->listen->message_cb = waitMsg;
	for (int i = 0; i < 20000 && gWaitMessages < 3 && !linkDisconnected(peer); i++) {
		pump();
		if (i > 100)
			Sleep(1);
	}
	EXPECT_EQ(gWaitMessages, 3);
	EXPECT_FALSE(linkDisconnected(peer));

	NetLink *plain = commConnectEx(client, LINKTYPE_DEFAULT, LINK_RAW, "127.0.0.1", port, NULL, NULL, NULL, 0, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_NE(plain, nullptr);
	const uint32_t before = plain->no_compress;
	linkSetCompression(plain, !before);
	EXPECT_EQ(plain->no_compress, before);
	linkRemove_wReason(&plain, "done");
	linkRemove_wReason(&link, "done");
}
