// The comm over plain sockets on this machine: two comms in one process
// (a listen and a client link), the handshake and framed exchange, the
// link-layer commands, close reasons, keep-alives, nested pumps, and bad
// input from a peer that writes raw bytes.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "SimpleCpuUsage.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_deadport.h"
#include "hk_latelink.h"
#include "ResourceInfo.h"
#include "netReceiveStats.h"
#include "netcapture.h"
#include "netcomm.h"
#include "netiocp.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"
#include "superassertreport.h"
#include "workerthread.h"

extern "C" void hearthkitDoAutoRuns(void);

struct CommEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sCommEnv = testing::AddGlobalTestEnvironment(new CommEnv);

namespace {

using Bytes = std::vector<uint8_t>;

struct Side {
	int connects = 0;
	int disconnects = 0;
	std::string lastReason;
	std::vector<int> commands;
	std::vector<Bytes> bodies;
	bool echo = false;
	NetComm *nestComm = nullptr; // pumped again from inside the callback
};

Side gServer, gClient;

void serverMsg(Packet *pak, int cmd, NetLink *link, void *)
{
	Bytes body(pak->data + pak->idx, pak->data + pak->size);
	gServer.commands.push_back(cmd);
	gServer.bodies.push_back(body);
	if (gServer.nestComm)
		commMonitor(gServer.nestComm);
	if (gServer.echo) {
		Packet *out = pktCreate(link, cmd);
		if (!body.empty())
			pktPutBytesRaw(out, body.data(), (int)body.size());
		pktSend(&out);
		linkFlush(link);
	}
}

void clientMsg(Packet *pak, int cmd, NetLink *, void *)
{
	gClient.commands.push_back(cmd);
	gClient.bodies.push_back(Bytes(pak->data + pak->idx, pak->data + pak->size));
}

void serverConnect(NetLink *, void *) { gServer.connects++; }
void clientConnect(NetLink *, void *) { gClient.connects++; }
void serverDisconnect(NetLink *link, void *)
{
	gServer.disconnects++;
	gServer.lastReason = linkGetDisconnectReason(link) ? linkGetDisconnectReason(link) : "";
}
void clientDisconnect(NetLink *link, void *)
{
	gClient.disconnects++;
	gClient.lastReason = linkGetDisconnectReason(link) ? linkGetDisconnectReason(link) : "";
}

int listenPort(NetListen *listen)
{
	sockaddr_in addr;
	int len = sizeof(addr);
	getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
	return ntohs(addr.sin_port);
}

struct Comms : testing::Test {
	NetComm *server = nullptr;
	NetComm *client = nullptr;
	NetListen *listen = nullptr;
	int port = 0;
	int savedDefaults = 0;

	void SetUp() override
	{
		gServer = Side();
		gClient = Side();
		savedDefaults = gDefaultLinkFlags;
		sockSetKeepLocalhost(1);
		server = commCreate(0, 0);
		client = commCreate(0, 0);
	}
	void TearDown() override
	{
		commDestroy(&client);
		commDestroy(&server);
		gDefaultLinkFlags = savedDefaults;
		sockSetKeepLocalhost(0);
	}
	void startListen(int flags = 0)
	{
		listen = commListen(server, LINKTYPE_DEFAULT, flags, 0, serverMsg, serverConnect, serverDisconnect, 0,
			__FILE__, __LINE__);
		ASSERT_NE(listen, nullptr);
		port = listenPort(listen);
	}
	// Pumps both comms until done() holds (gives up after many passes);
	// each pass flushes every link first, as a program's frame does.
	template <class F> bool pumpUntil(F done, int passes = 20000)
	{
		for (int i = 0; i < passes; i++) {
			if (done())
				return true;
			commFlushAllLinks(server);
			commFlushAllLinks(client);
			commMonitorWithTimeout(server, 0);
			commMonitorWithTimeout(client, 0);
			if (i > 100)
				Sleep(1);
		}
		return done();
	}
	NetLink *connect(int flags)
	{
		char error[256] = "";
		NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, flags, "127.0.0.1", port, clientMsg, clientConnect,
			clientDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
		EXPECT_NE(link, nullptr) << error;
		return link;
	}
};

Bytes bodyOf(int i)
{
	Bytes b((size_t)((i * 733) % 3000 + 1));
	for (size_t k = 0; k < b.size(); k++)
		b[k] = (uint8_t)((k * 5 + i) % 11);
	return b;
}

} // namespace

TEST_F(Comms, ConnectHandshakeAndEchoForEachFlagSet)
{
	struct Case {
		int clientFlags;
		int listenFlags;
		int mustHave;
	};
	const Case cases[] = {
		{0, 0, LINK_CRC | LINK_COMPRESS},
		{LINK_NO_COMPRESS, LINK_NO_COMPRESS, LINK_CRC},
		{LINK_ENCRYPT, 0, LINK_ENCRYPT | LINK_CRC},
		{LINK_ENCRYPT, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL, LINK_ENCRYPT},
		{0, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL, LINK_CRC},
	};
	startListen();
	gServer.echo = true;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.clientFlags);
		listen->required_flags = c.listenFlags | gDefaultLinkFlags;
		if (c.listenFlags & LINK_NO_COMPRESS)
			listen->required_flags &= ~LINK_COMPRESS;
		gServer.commands.clear();
		gClient.commands.clear();
		gClient.bodies.clear();
		int connectsBefore = gClient.connects;
		NetLink *link = connect(c.clientFlags);
		ASSERT_NE(link, nullptr);
		ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) || linkGetDisconnectReason(link); }));
		ASSERT_TRUE(linkConnected(link)) << linkGetDisconnectReason(link);
		EXPECT_EQ(gClient.connects, connectsBefore + 1);
		EXPECT_EQ(link->flags & c.mustHave, c.mustHave);
		ASSERT_EQ(listenGetLinkCount(listen), 1);
		EXPECT_TRUE(pumpUntil([&] { return linkConnected(listen->links[0]); }));
		const int count = 30;
		for (int i = 0; i < count; i++) {
			Packet *p = pktCreate(link, 10 + i % 50);
			Bytes b = bodyOf(i);
			pktPutBytesRaw(p, b.data(), (int)b.size());
			ASSERT_TRUE(pktSend(&p));
			EXPECT_EQ(p, nullptr);
		}
		linkFlush(link);
		ASSERT_TRUE(pumpUntil([&] { return (int)gClient.bodies.size() >= count; }));
		ASSERT_EQ((int)gClient.bodies.size(), count);
		for (int i = 0; i < count; i++) {
			EXPECT_EQ(gClient.commands[(size_t)i], 10 + i % 50);
			EXPECT_EQ(gClient.bodies[(size_t)i], bodyOf(i)) << i;
		}
		linkRemove_wReason(&link, "done");
		EXPECT_EQ(link, nullptr);
		EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0 && eaSize(&client->listens) == 0; }));
	}
	EXPECT_EQ(gServer.connects, 5);
	EXPECT_EQ(gServer.disconnects, 5);

	// A server that requires encryption the client did not ask for answers
	// with its error and drops the link.
	listen->required_flags = LINK_ENCRYPT;
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkGetDisconnectReason(link) != nullptr; }));
	EXPECT_FALSE(linkConnected(link));
	EXPECT_STREQ(linkGetError(link), "client must request encrypt");
	EXPECT_TRUE(linkErrorRequiresEncrypt(link));
	linkRemove_wReason(&link, "done");
	EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0 && eaSize(&client->listens) == 0; }));
}

TEST_F(Comms, CloseReasonsOfTheServerLink)
{
	startListen();
	struct Case {
		bool sendDisconnect;
		const char *reason;
	};
	const Case cases[] = {
		{true, "PACKETCMD_DISCONNECT"},
		{false, "bytes_xferred < 0 from safeRecv in bsdProcessPackets"},
	};
	for (const Case &c : cases) {
		int before = gServer.disconnects;
		NetLink *link = connect(0);
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1 && linkConnected(listen->links[0]); }));
		ASSERT_TRUE(linkConnected(link));
		if (c.sendDisconnect)
			linkSendDisconnect(link);
		linkRemove_wReason(&link, "client done");
		ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == before + 1; }));
		EXPECT_EQ(gServer.lastReason, c.reason);
		EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
	}
}

TEST_F(Comms, PingsAreAnsweredAndKeepAlivesGoOut)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	NetLink *serverLink = listen->links[0];
	Packet *ping = pktCreate(link, PACKETCMD_PING);
	pktPutBits(ping, 32, 7);
	ASSERT_TRUE(pktSend(&ping));
	ASSERT_TRUE(pumpUntil([&] { return link->ping_ack_recv_count == 1; }));
	EXPECT_EQ(serverLink->ping_recv_count, 1);
	EXPECT_EQ(link->ping_recv_count, 0);

	// A keep-alive period of 1 s that is due, on a pass whose one-second
	// check is due.
	linkSetKeepAlive(link, 1);
	link->keep_alive_prev_milliseconds -= 2000;
	client->last_check_ms -= 2000;
	int sentBefore = link->stats.send.packets;
	commMonitorWithTimeout(client, 0);
	EXPECT_EQ(link->stats.send.packets, sentBefore + 1);
	ASSERT_TRUE(pumpUntil([&] { return serverLink->ping_recv_count == 2; }));
	// The server answers the keep-alive (id 0) too.
	ASSERT_TRUE(pumpUntil([&] { return link->ping_ack_recv_count == 2; }));
	// Not due again until its period has passed.
	client->last_check_ms -= 2000;
	commMonitorWithTimeout(client, 0);
	EXPECT_EQ(link->stats.send.packets, sentBefore + 1);

	// The lag command stores both values.
	Packet *lag = pktCreate(link, PACKETCMD_LAG);
	pktPutBits(lag, 32, 200);
	pktPutBits(lag, 32, 30);
	ASSERT_TRUE(pktSend(&lag));
	ASSERT_TRUE(pumpUntil([&] { return serverLink->lag == 200; }));
	EXPECT_EQ(serverLink->lag_vary, 30);
	EXPECT_TRUE(gServer.commands.empty()); // link-layer commands never reach the callback
	linkRemove_wReason(&link, "done");
}

TEST_F(Comms, IdleTimeoutClosesTheLink)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	NetLink *serverLink = listen->links[0];
	linkSetTimeout(serverLink, 1.0f);
	serverLink->stats.recv.last_time_ms -= 5000;
	server->last_check_ms -= 2000;
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(gServer.lastReason, "commCheckTimeouts timeout exceeded");
	EXPECT_TRUE(pumpUntil([&] { return linkGetDisconnectReason(link) != nullptr; }));
	linkRemove_wReason(&link, "done");
}

TEST_F(Comms, NestedMonitorRaisesTheAssertionWithBothSites)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	gServer.nestComm = server;
	HkAssertRecorder rec;
	Packet *p = pktCreate(link, 5);
	pktSend(&p);
	ASSERT_TRUE(pumpUntil([&] { return !gServer.commands.empty(); }));
	gServer.nestComm = nullptr;
	ASSERT_EQ(rec.count(), 1);
	std::string text = rec.last().text;
	EXPECT_EQ(text.rfind("Already monitoring from ", 0), 0u) << text;
	EXPECT_NE(text.find("netcomm_test.cpp"), std::string::npos) << text;
	// Both sites appear: the outer pass and the nested one.
	size_t first = text.find("netcomm_test.cpp");
	EXPECT_NE(text.find("netcomm_test.cpp", first + 1), std::string::npos) << text;
	EXPECT_FALSE(commIsMonitoring(server));
	linkRemove_wReason(&link, "done");
}

TEST_F(Comms, FailAllCommConnectsGivesALinkThatNeverConnects)
{
	startListen();
	gFailAllCommConnects = 1;
	NetLink *link = connect(0);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(&link, 5.0f), 0);
	for (int i = 0; i < 50; i++) {
		commMonitorWithTimeout(client, 0);
		commMonitorWithTimeout(server, 0);
	}
	EXPECT_FALSE(linkConnected(link));
	EXPECT_EQ(link->stats.send.real_packets, 0);
	EXPECT_EQ(listenGetLinkCount(listen), 0);
	gFailAllCommConnects = 0;
	linkRemove_wReason(&link, "done");
	EXPECT_EQ(link, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(nullptr, 1.0f), 0);
}

TEST_F(Comms, ListenFlagsAndCreation)
{
	gDefaultLinkFlags = LINK_PACKET_VERIFY | LINK_COMPRESS;
	NetListen *l1 = commListen(server, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, 0, serverMsg, NULL, NULL, 0, __FILE__, __LINE__);
	ASSERT_NE(l1, nullptr);
	uintptr_t sockets[64];
	int registered = superassertGetRegisteredSockets(sockets, 64);
	EXPECT_NE(std::find(sockets, sockets + std::min(registered, 64), l1->listen_sock), sockets + std::min(registered, 64))
		<< "a report closes the listening socket";
	EXPECT_EQ(l1->required_flags & LINK_COMPRESS, 0);
	EXPECT_EQ(l1->refused_flags & LINK_COMPRESS, LINK_COMPRESS);
	EXPECT_EQ(l1->refused_flags & LINK_PACKET_VERIFY, 0);
	gDefaultLinkFlags = LINK_COMPRESS;
	NetListen *l2 = commListen(server, LINKTYPE_DEFAULT, LINK_NO_COMPRESS, 0, serverMsg, NULL, NULL, 0, __FILE__, __LINE__);
	ASSERT_NE(l2, nullptr);
	EXPECT_EQ(l2->refused_flags, LINK_COMPRESS | LINK_PACKET_VERIFY);
	NetListen *l3 = commListen(server, LINKTYPE_DEFAULT, LINK_HTTP, 0, serverMsg, NULL, NULL, 0, __FILE__, __LINE__);
	ASSERT_NE(l3, nullptr);
	EXPECT_EQ(l3->required_flags & LINK_RAW, LINK_RAW);
	// A port that is taken cannot be listened on again.
	EXPECT_EQ(commListen(server, LINKTYPE_DEFAULT, 0, listenPort(l1), serverMsg, NULL, NULL, 0, __FILE__, __LINE__),
		nullptr);
	EXPECT_EQ(server->inline_send_thread, 1);
	NetComm *threaded = commCreate(1, 2);
	EXPECT_EQ(threaded->inline_send_thread, 0);
	EXPECT_EQ(threaded->timeout_msecs, 1);
	commDestroy(&threaded);
	EXPECT_EQ(threaded, nullptr);
	// Unknown names and address 0 give no link.
	char error[64] = "";
	EXPECT_EQ(commConnectIPEx(client, LINKTYPE_DEFAULT, 0, 0, 80, clientMsg, NULL, NULL, 0, error, sizeof(error),
				  __FILE__, __LINE__),
		nullptr);
	EXPECT_EQ(commConnectEx(client, LINKTYPE_DEFAULT, 0, "", 80, clientMsg, NULL, NULL, 0, error, sizeof(error),
				  __FILE__, __LINE__),
		nullptr);
	EXPECT_EQ(std::string(error).rfind("Name error, code ", 0), 0u) << error;
}

TEST_F(Comms, ARefusedConnectClosesTheClientLink)
{
	port = hkDeadPort();
	ASSERT_NE(port, 0);
	NetLink *link = connect(0);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(&link, 10.0f), 0);
	EXPECT_NE(linkGetDisconnectReason(link), nullptr);
	linkRemove_wReason(&link, "done");
}

// Raw bytes from a peer that is no link: the server link closes with a
// recorded reason and nothing asserts.
TEST_F(Comms, BadInputFromAPeerClosesWithAReason)
{
	startListen();
	listen->required_flags = 0; // frames as they come, uncompressed
	const std::string hello = "Veldane 2\n\r\n\r\n";
	const char *closed = "bytes_xferred < 0 from safeRecv in bsdProcessPackets";
	struct Case {
		std::string bytes;
		int floods;         // 1-byte writes of flood after the bytes
		char flood;
		const char *reason;
		bool connects;
	};
	const Case cases[] = {
		{"Veldane 2\n", 0, 0, closed, false},                 // no terminator, then closed
		{"Veldane 2\n\r\n", 40, '\n', closed, false},       // terminator never completes
		{std::string(70000, 'x'), 0, 0, "handshake header too long", false},
		{hello + std::string("\x40\x00\x00", 3), 40, 0, closed, true}, // closed mid-frame
		{hello + std::string("\x03\x00\x00\x00", 4) + "abc", 0, 0, "size < NET_LINK_PACKET_HEADER_SIZE(link)", true},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.bytes.substr(0, 20));
		int connectsBefore = gServer.connects;
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr;
		sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
		ASSERT_EQ(::connect(s, (sockaddr *)&addr, sizeof(addr)), 0);
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1; }));
		NetLink *serverLink = listen->links[0];
		size_t off = 0;
		while (off < c.bytes.size()) {
			int n = send(s, c.bytes.data() + off, (int)(c.bytes.size() - off), 0);
			if (n <= 0)
				break;
			off += (size_t)n;
			bsdProcessPackets(server, 0);
		}
		for (int i = 0; i < c.floods && !serverLink->disconnect_reason; i++) {
			send(s, &c.flood, 1, 0);
			bsdProcessPackets(server, 0);
		}
		closesocket(s);
		// Read without freeing, so the reason can be looked at.
		for (int i = 0; i < 20000 && !serverLink->disconnect_reason; i++) {
			bsdProcessPackets(server, 0);
			if (i > 100)
				Sleep(1);
		}
		ASSERT_NE(serverLink->disconnect_reason, nullptr);
		EXPECT_STREQ(serverLink->disconnect_reason, c.reason);
		EXPECT_EQ(gServer.connects, connectsBefore + (c.connects ? 1 : 0));
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
	}
	EXPECT_EQ(rec.count(), 0);
}

namespace {

SOCKET loopbackListener(int *port)
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), 0);
	bind(s, (sockaddr *)&addr, sizeof(addr));
	listen(s, 4);
	int len = sizeof(addr);
	getsockname(s, (sockaddr *)&addr, &len);
	*port = ntohs(addr.sin_port);
	sockSetBlocking((uintptr_t)s, 0);
	return s;
}

// Moves what a has to b; the bytes moved are appended to seen.
void relay(SOCKET a, SOCKET b, std::string *seen = nullptr)
{
	char buf[8192];
	int n = recv(a, buf, sizeof(buf), 0);
	if (n > 0) {
		if (b != INVALID_SOCKET)
			send(b, buf, n, 0);
		if (seen)
			seen->append(buf, (size_t)n);
	}
}

} // namespace

// A test proxy on this machine: the request's bytes, replies in one read
// and split over two, a rejection, and links to 127.0.0.1 that go direct.
TEST_F(Comms, Socks4RequestAndReplies)
{
	startListen();
	gServer.echo = true;
	int proxyPort = 0;
	SOCKET proxy = loopbackListener(&proxyPort);
	commSetProxy(client, "127.0.0.1", proxyPort);
	EXPECT_TRUE(commUsesProxy(client));

	NetLink *direct = connect(0);
	EXPECT_EQ(direct->flags & LINK_WAITING_FOR_SOCKS, 0);
	EXPECT_EQ(linkGetPort(direct), port);
	linkRemove_wReason(&direct, "done");

	uint32_t dest = sockGetFirstLocalIp();
	if (dest == htonl(INADDR_LOOPBACK))
		GTEST_SKIP() << "no address other than 127.0.0.1 here";
	const std::string zeros(6, '\0');
	struct Case {
		std::vector<std::string> chunks;
		bool accepted;
		bool proxyCloses; // after the chunks
		const char *reason;
	};
	const Case cases[] = {
		{{std::string("\x00\x5A", 2) + zeros}, true, false, nullptr},
		{{std::string("\x00\x5A\x00", 3), std::string(5, '\0')}, true, false, nullptr},
		{{std::string("\x00\x5B", 2) + zeros}, false, false, "SOCKS request rejected"},
		{{std::string("\x00\x5A\x00", 3)}, false, true, "bytes_xferred < 0 from safeRecv in bsdProcessPackets"},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.chunks.size());
		int before = (int)gClient.bodies.size();
		NetLink *link = commConnectIPEx(client, LINKTYPE_DEFAULT, 0, dest, port, clientMsg, clientConnect,
			clientDisconnect, 0, NULL, 0, __FILE__, __LINE__);
		ASSERT_NE(link, nullptr);
		EXPECT_EQ(link->flags & LINK_WAITING_FOR_SOCKS, LINK_WAITING_FOR_SOCKS);
		EXPECT_EQ(ntohs(link->addr.port), proxyPort); // linkGetPort gives the destination
		SOCKET up = INVALID_SOCKET;
		ASSERT_TRUE(pumpUntil([&] {
			up = accept(proxy, NULL, NULL);
			return up != INVALID_SOCKET;
		}));
		sockSetBlocking((uintptr_t)up, 0);
		std::string request;
		ASSERT_TRUE(pumpUntil([&] {
			relay(up, INVALID_SOCKET, &request);
			return request.size() >= 9;
		}));
		std::string want("\x04\x01", 2);
		uint16_t p = htons((uint16_t)port);
		want.append((const char *)&p, 2);
		want.append((const char *)&dest, 4);
		want.push_back('\0');
		EXPECT_EQ(request, want);
		EXPECT_EQ(link->stats.send.packets, 0);
		for (const std::string &chunk : c.chunks) {
			send(up, chunk.data(), (int)chunk.size(), 0);
			for (int i = 0; i < 5; i++)
				commMonitorWithTimeout(client, 0);
		}
		if (c.proxyCloses)
			closesocket(up);
		if (!c.accepted) {
			ASSERT_TRUE(pumpUntil([&] { return linkGetDisconnectReason(link) != nullptr; }));
			EXPECT_STREQ(linkGetDisconnectReason(link), c.reason);
			EXPECT_EQ(rec.contains("SOCKS request rejected from "), 1);
		} else {
			EXPECT_EQ(link->flags & (LINK_WAITING_FOR_SOCKS | LINK_SENT_SOCKS_REQ), 0);
			// The proxy joins the link to the listen.
			SOCKET down = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
			sockaddr_in addr;
			sockAddrInit(&addr, dest, port);
			ASSERT_EQ(::connect(down, (sockaddr *)&addr, sizeof(addr)), 0);
			sockSetBlocking((uintptr_t)down, 0);
			std::string text;
			ASSERT_TRUE(pumpUntil([&] {
				relay(up, down, &text);
				relay(down, up);
				return linkConnected(link) != 0;
			}));
			EXPECT_EQ(text.rfind("Veldane 2\n", 0), 0u) << text;
			Packet *pak = pktCreate(link, 12);
			pktPutBits(pak, 32, 77);
			ASSERT_TRUE(pktSend(&pak));
			EXPECT_TRUE(pumpUntil([&] {
				relay(up, down);
				relay(down, up);
				return (int)gClient.bodies.size() > before;
			}));
			closesocket(down);
		}
		if (!c.proxyCloses)
			closesocket(up);
		linkRemove_wReason(&link, "done");
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT) + rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
	closesocket(proxy);
	EXPECT_TRUE(pumpUntil([&] { return eaSize(&client->listens) == 0; }));
}

// A peer that stops reading: a comm's send time-out ends the write on a link
// type that sleeps on a full buffer too; without a time-out nothing closes
// the link.
TEST_F(Comms, AStalledPeerEndsTheSendAfterTheSendTimeoutOnASleepingLinkType)
{
	// A peer that accepts and never reads, with a small receive buffer.
	int rawPort = 0;
	SOCKET peer = loopbackListener(&rawPort);
	int small = 4096;
	setsockopt(peer, SOL_SOCKET, SO_RCVBUF, (const char *)&small, sizeof(small));
	char error[256] = "";
	NetLink *link = commConnectEx(client, LINKTYPE_USES_FULL_SENDBUFFER, LINK_NO_COMPRESS, "127.0.0.1", rawPort,
		clientMsg, clientConnect, clientDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
	ASSERT_NE(link, nullptr) << error;
	SOCKET accepted = INVALID_SOCKET;
	for (int i = 0; i < 5000 && accepted == INVALID_SOCKET; i++) {
		commMonitorWithTimeout(client, 0);
		accepted = accept(peer, NULL, NULL);
		if (accepted == INVALID_SOCKET)
			Sleep(1);
	}
	ASSERT_NE(accepted, INVALID_SOCKET);
	setsockopt(accepted, SOL_SOCKET, SO_RCVBUF, (const char *)&small, sizeof(small));
	for (int i = 0; i < 100; i++)
		commMonitorWithTimeout(client, 0);
	// The peer never answers the handshake; the link counts as connected.
	link->connected = 1;
	commSetSendTimeout(client, 0.5f);
	std::vector<uint8_t> block(1 << 20, 0x5A);
	int sends = 0;
	for (; sends < 512; sends++) {
		Packet *pak = pktCreate(link, 40);
		pktPutBytes(pak, (int)block.size(), block.data());
		if (!pktSend(&pak) || !linkSocketValid(link))
			break;
	}
	EXPECT_LT(sends, 512) << "the socket took 512 MB without the peer reading";
	EXPECT_FALSE(linkSocketValid(link));
	EXPECT_STREQ(linkGetDisconnectReason(link), "send timed out");
	EXPECT_TRUE(link->sendbuf_was_full);
	linkRemove_wReason(&link, "test done");
	closesocket(accepted);
	closesocket(peer);
	for (int i = 0; i < 100; i++)
		commMonitorWithTimeout(client, 0);
}

TEST_F(Comms, FlushAndCloseShutsSendingAndFreesTheLinkOnceThePeerCloses)
{
	startListen();
	gServer.echo = false;
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1 && linkConnected(link); }));
	Packet *pak = pktCreate(link, 41);
	pktPutString(pak, "last words");
	pktSend(&pak);
	NetLink *held = link;
	linkFlushAndClose(&link, "done talking");
	EXPECT_EQ(link, nullptr);
	EXPECT_EQ(eaSize(&client->flushedDisconnects), 1);
	EXPECT_STREQ(linkGetDisconnectReason(held), "done talking");
	// The server reads the packet, then the end of the stream, and closes;
	// the client frees its link without waiting the 5 s.
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1 && eaSize(&client->flushedDisconnects) == 0; }));
	ASSERT_EQ(gServer.commands.size(), 1u);
	EXPECT_EQ(gServer.commands[0], 41);
	linkFlushAndClose(&link, "a null link does nothing");

	// A peer that keeps the link open: the disconnect comes after the wait.
	int saved = gFlushedDisconnectMs;
	gFlushedDisconnectMs = 50;
	link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1 && linkConnected(link); }));
	linkFlushAndClose(&link, NULL);
	for (int i = 0; i < 200 && eaSize(&client->flushedDisconnects); i++) {
		commMonitorWithTimeout(client, 0);
		Sleep(1);
	}
	EXPECT_EQ(eaSize(&client->flushedDisconnects), 0);
	gFlushedDisconnectMs = saved;
	pumpUntil([&] { return listenGetLinkCount(listen) == 0; });
}

// Send workers on threads of their own: every packet arrives in order, and
// the comm is freed only once the workers let go of its links.
TEST_F(Comms, ThreadedSendWorkersDeliverInOrder)
{
	commDestroy(&client);
	client = commCreate(0, 2);
	ASSERT_EQ(eaSize(&client->send_threads), 2);
	for (int i = 0; i < 2; i++)
		EXPECT_TRUE(wtIsThreaded(((PktSendThread *)client->send_threads[i])->wt));
	startListen();
	gServer.echo = true;
	NetLink *links[3];
	for (NetLink *&link : links) {
		link = connect(0);
		ASSERT_NE(link, nullptr);
	}
	ASSERT_TRUE(pumpUntil([&] {
		for (NetLink *link : links)
			if (!linkConnected(link))
				return false;
		return listenGetLinkCount(listen) == 3;
	}));
	// Links take the workers in turn.
	EXPECT_EQ(links[0]->send_thread, client->send_threads[0]);
	EXPECT_EQ(links[1]->send_thread, client->send_threads[1]);
	EXPECT_EQ(links[2]->send_thread, client->send_threads[0]);
	const int count = 200;
	for (int i = 0; i < count; i++) {
		NetLink *link = links[i % 3];
		Packet *p = pktCreate(link, 10 + i % 3);
		uint32_t value = (uint32_t)i;
		pktPutBytesRaw(p, &value, 4);
		ASSERT_TRUE(pktSendNoFlush(&p));
		if (i % 17 == 0)
			linkFlush(link);
	}
	ASSERT_TRUE(pumpUntil([&] { return (int)gClient.bodies.size() >= count; }));
	ASSERT_EQ((int)gClient.bodies.size(), count);
	std::vector<int> last(3, -1);
	for (int i = 0; i < count; i++) {
		int cmd = gClient.commands[(size_t)i];
		uint32_t value;
		memcpy(&value, gClient.bodies[(size_t)i].data(), 4);
		ASSERT_GE(cmd, 10);
		EXPECT_GT((int)value, last[(size_t)(cmd - 10)]); // per link in the order sent
		last[(size_t)(cmd - 10)] = (int)value;
	}
	for (NetLink *&link : links)
		linkRemove_wReason(&link, "done");
	EXPECT_TRUE(pumpUntil([&] { return eaSize(&client->listens) == 0; }));
}

namespace {

// Runs an action on a thread of its own after a moment, while this thread
// is inside a pass.
struct Later {
	std::function<void()> action;
	HANDLE thread = NULL;
	explicit Later(std::function<void()> f) : action(std::move(f))
	{
		thread = CreateThread(NULL, 0, run, this, 0, NULL);
	}
	~Later()
	{
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
	}
	static DWORD WINAPI run(void *arg)
	{
		Sleep(50);
		((Later *)arg)->action();
		return 0;
	}
};

} // namespace

// A pass on a comm with a long wait ends at the work that comes during the
// wait and does it: a packet is delivered, a connection accepted, a peer's
// close seen, each by that one pass (a pass that slept the wait out would
// reach none of them, or the accept only after the wait).
TEST_F(Comms, APassWaitingForWorkDoesTheWorkThatCame)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	SOCKET raw = INVALID_SOCKET;
	struct Case {
		const char *name;
		std::function<void()> action; // on the other thread
		std::function<bool()> done;
	};
	const Case cases[] = {
		{"a packet",
			[&] {
				Packet *p = pktCreate(link, 20);
				pktPutBits(p, 32, 77);
				pktSend(&p);
				linkFlush(link);
			},
			[&] { return gServer.commands.size() == 1 && gServer.commands[0] == 20; }},
		{"a connection",
			[&] {
				sockaddr_in addr;
				sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
				raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
				::connect(raw, (sockaddr *)&addr, sizeof(addr));
			},
			[&] { return listenGetLinkCount(listen) == 2; }},
		// The closed link is read, queued and freed in the pass.
		{"the peer's close", [&] { closesocket(raw); }, [&] { return listenGetLinkCount(listen) == 1; }},
	};
	commSetTimeout(server, 10000);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Nothing left over from before: the pass below has only the wait.
		for (int i = 0; i < 50; i++)
			commMonitorWithTimeout(server, 0);
		ASSERT_FALSE(c.done());
		{
			Later later(c.action);
			commMonitor(server);
		}
		EXPECT_TRUE(c.done());
	}
	commSetTimeout(server, 0);
	linkRemove_wReason(&link, "done");
	EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
}

// Single packets, each sent only once the one before has arrived, from a
// threaded send worker that goes back to sleep between them: a packet
// queued while the worker is about to wait must wake it (a lost wake-up
// would leave one waiting for a further send that never comes).
TEST_F(Comms, EachSingleSendWakesTheSendWorker)
{
	commDestroy(&client);
	client = commCreate(0, 1);
	startListen();
	NetLink *link = connect(0);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	const int rounds = 400;
	for (int i = 0; i < rounds; i++) {
		// Vary the moment of the send against the worker's way to sleep.
		volatile int spin = 0;
		while (spin < (i % 40) * 50)
			spin = spin + 1;
		Packet *p = pktCreate(link, 30);
		pktPutBits(p, 32, (uint32_t)i);
		ASSERT_TRUE(pktSend(&p));
		linkFlush(link);
		bool arrived = false;
		for (int pass = 0; pass < 20000 && !arrived; pass++) {
			commMonitorWithTimeout(server, 0);
			arrived = (int)gServer.commands.size() == i + 1;
			if (pass > 200)
				Sleep(1);
		}
		ASSERT_TRUE(arrived) << "packet " << i;
	}
	linkRemove_wReason(&link, "done");
	EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
}

// Packets wait in the link's queue; one flush writes them in one socket
// write, which the peer reads as one block.
TEST_F(Comms, ThreePacketsGoOutInOneSocketWrite)
{
	int rawPort = 0;
	SOCKET peer = loopbackListener(&rawPort);
	char error[256] = "";
	NetLink *link = commConnectEx(client, LINKTYPE_DEFAULT, LINK_RAW, "127.0.0.1", rawPort, clientMsg,
		clientConnect, clientDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
	ASSERT_NE(link, nullptr) << error;
	SOCKET s = INVALID_SOCKET;
	for (int i = 0; i < 5000 && (s == INVALID_SOCKET || !linkConnected(link)); i++) {
		commMonitorWithTimeout(client, 0);
		if (s == INVALID_SOCKET)
			s = accept(peer, NULL, NULL);
		Sleep(1);
	}
	ASSERT_NE(s, INVALID_SOCKET);
	ASSERT_TRUE(linkConnected(link));
	link->flags &= ~(LINK_RAW | LINK_COMPRESS | LINK_ENCRYPT | LINK_PACKET_VERIFY);
	link->flags |= LINK_CRC;
	uint32_t writes = link->socket_writes;
	for (int i = 0; i < 3; i++) {
		Packet *pak = pktCreate(link, 50 + i);
		Bytes b((size_t)(100 - pak->size), (uint8_t)i);
		pktPutBytesRaw(pak, b.data(), (int)b.size());
		ASSERT_EQ(pak->size, 100);
		ASSERT_TRUE(pktSendNoFlush(&pak));
	}
	EXPECT_EQ(link->socket_writes, writes);
	linkFlush(link);
	EXPECT_EQ(link->socket_writes, writes + 1);
	// 3 frames of 108 bytes (length, Adler-32, sequence id, command, body).
	std::string got;
	sockSetBlocking((uintptr_t)s, 1);
	while (got.size() < 324) {
		char buf[1024];
		int n = recv(s, buf, sizeof(buf), 0);
		ASSERT_GT(n, 0);
		got.append(buf, (size_t)n);
	}
	ASSERT_EQ(got.size(), 324u);
	for (int i = 0; i < 3; i++) {
		uint32_t len;
		memcpy(&len, got.data() + 108 * i, 4);
		EXPECT_EQ(len, 108u);
		EXPECT_EQ((uint8_t)got[(size_t)(108 * i + 12)], 50 + i);
	}
	linkRemove_wReason(&link, "done");
	closesocket(s);
	closesocket(peer);
	EXPECT_TRUE(pumpUntil([&] { return eaSize(&client->listens) == 0; }));
}

// NetLag reaches every connected link as packet 253; sends of a lagged
// link are then held back for at least half the lag.
TEST_F(Comms, NetLagIsSentToThePeerWhichHoldsItsPacketsBack)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	NetLink *serverLink = listen->links[0];
	struct LagOff {
		int vary = gNetLagVary;
		~LagOff()
		{
			NetLag(0);
			gNetLagVary = vary;
		}
	} lagOff;
	gNetLagVary = 0;
	NetLag(200);
	commMonitorWithTimeout(client, 0);
	EXPECT_EQ(link->lag, 200);
	ASSERT_TRUE(pumpUntil([&] { return serverLink->lag == 200; }));
	EXPECT_EQ(serverLink->lag_vary, 0);
	EXPECT_TRUE(gServer.commands.empty());
	DWORD start = GetTickCount();
	Packet *pak = pktCreate(serverLink, 33);
	pktPutBits(pak, 32, 1);
	ASSERT_TRUE(pktSend(&pak));
	// (Perhaps behind the server's own lag packet, held back too.)
	EXPECT_GE(linkLaggedPacketCount(serverLink), 1);
	EXPECT_EQ(eaSize(&listen->linksWithLaggedPackets), 1);
	ASSERT_TRUE(pumpUntil([&] { return !gClient.commands.empty(); }));
	EXPECT_GE(GetTickCount() - start, 100u);
	EXPECT_EQ(gClient.commands[0], 33);
	EXPECT_EQ(eaSize(&listen->linksWithLaggedPackets), 0);
	// Lag off again: the links are told, and sends go straight out.
	NetLag(0);
	ASSERT_TRUE(pumpUntil([&] { return link->lag == 0 && serverLink->lag == 0; }));
	pak = pktCreate(serverLink, 34);
	ASSERT_TRUE(pktSend(&pak));
	EXPECT_EQ(linkLaggedPacketCount(serverLink), 0);
	linkRemove_wReason(&link, "done");
}

// Round trips go into the ping history; a keep-alive (id 0) does not.
TEST_F(Comms, PingHistoryRecordsTheRoundTrip)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	Packet *ping = pktCreatePing(link);
	int idx = link->stats.history_idx;
	ASSERT_TRUE(pktSend(&ping));
	linkFlush(link);
	ASSERT_TRUE(pumpUntil([&] { return link->ping_ack_recv_count == 1; }));
	EXPECT_EQ(link->stats.last_recv_idx, idx);
	EXPECT_GE(link->stats.ping_history[idx].round_trip, 0.0f);
	EXPECT_GT(link->stats.ping_history[idx].recv_real_bytes, 0u);
	link->stats.last_recv_idx = -1;
	linkSendKeepAlive(link);
	linkFlush(link);
	ASSERT_TRUE(pumpUntil([&] { return link->ping_ack_recv_count == 2; }));
	EXPECT_EQ(link->stats.last_recv_idx, -1);
	linkRemove_wReason(&link, "done");
}

TEST_F(Comms, FlushAndCloseAllCommsDrainsAndClosesThisThreadsLinks)
{
	startListen();
	NetLink *links[2] = {connect(0), connect(0)};
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(links[0]) && linkConnected(links[1]); }));
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 2; }));
	for (NetLink *link : links) {
		Packet *pak = pktCreate(link, 44);
		pktPutString(pak, "before close");
		ASSERT_TRUE(pktSendNoFlush(&pak));
	}
	// Only the comms of this thread are closed: the server stands for a
	// comm of another thread.
	server->owner_thread = 0;
	EXPECT_FALSE(commIsClosingAllComms());
	commFlushAndCloseAllComms(0.5f);
	EXPECT_TRUE(commIsClosingAllComms());
	// Everything queued went out before the sockets were shut.
	ASSERT_TRUE(pumpUntil([&] { return gServer.commands.size() == 2; }));
	EXPECT_EQ(gServer.commands[0], 44);
	// The comm freed the links it closed (their users' pointers were cleared).
	EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0 && eaSize(&client->listens) == 0; }));
}

namespace {

int runCommand(const char *text, int accessLevel)
{
	char *out = nullptr;
	int ok = cmdParseDefault(text, &out, 0, accessLevel, 0, nullptr);
	estrDestroy(&out);
	return ok;
}

} // namespace

// The settings commands: each changes only its flag of the default flags;
// commDefaultVerify runs through the command layer at its access level
// (the others are start-up options, called as the command line would).
TEST_F(Comms, SettingsCommandsChangeTheDefaultLinkFlags)
{
	struct Case {
		const char *text; // through the command layer, or null
		void (*call)(int on);
		int arg;
		int level;
		int before;
		int after;
	};
	const int V = LINK_PACKET_VERIFY, C = LINK_COMPRESS, N = LINK_NO_COMPRESS;
	const Case cases[] = {
		{"commDefaultVerify 1", nullptr, 0, 9, C, C | V},
		{"commDefaultVerify 0", nullptr, 0, 9, C | V, C},
		{"commDefaultVerify 1", nullptr, 0, 0, C, C}, // access level 9 only
		{nullptr, netNoVerify, 1, 0, C | V, C},
		{nullptr, netNoVerify, 0, 0, C, C | V},
		{nullptr, netNoCompress, 1, 0, C | V, C | V | N},
		{nullptr, netNoCompress, 0, 0, C | V | N, C | V},
		{nullptr, netNoCompress, 1, 0, C | N, C | N},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text ? c.text : c.call == netNoVerify ? "netNoVerify" : "netNoCompress");
		SCOPED_TRACE(c.arg);
		gDefaultLinkFlags = c.before;
		if (c.text)
			runCommand(c.text, c.level);
		else
			c.call(c.arg);
		EXPECT_EQ(gDefaultLinkFlags, c.after);
	}
	// A client link takes NO_COMPRESS from the defaults and drops COMPRESS.
	gDefaultLinkFlags = C | V | N;
	startListen();
	NetLink *link = connect(0);
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(link->flags & (C | N), N);
	EXPECT_EQ(client->completionPort, nullptr); // plain sockets under Wine
	linkRemove_wReason(&link, "done");
}

TEST(CommSettings, DefaultCommTimeoutAndThePlainSocketChoice)
{
	NetComm *existing = commDefault();
	int saved = existing->timeout_msecs;
	EXPECT_TRUE(runCommand("commDefaultTimeout 25", 9));
	EXPECT_EQ(commDefault()->timeout_msecs, 25);
	EXPECT_FALSE(runCommand("commDefaultTimeout 30", 0)); // access level 9
	EXPECT_EQ(commDefault()->timeout_msecs, 25);
	commDefaultTimeout(saved);
	EXPECT_EQ(commDefault()->timeout_msecs, saved);
	// Once NetSockBsd was given it decides, and NetXLSP changes the choice
	// too (under Wine without NetSockBsd the plain sockets are used: every
	// other comm of these tests).
	NetSockBsd(0);
	EXPECT_EQ(commUsesBsdSockets(), 0);
	NetXLSP(1);
	EXPECT_EQ(commUsesBsdSockets(), 1);
	NetXLSP(0);
	EXPECT_EQ(commUsesBsdSockets(), 0);
	NetSockBsd(1);
	EXPECT_EQ(commUsesBsdSockets(), 1);
}

// A frame marker reaches the send workers once a second, the first at the
// next pass; each one is a CPU-usage sample of the send thread.
TEST_F(Comms, FrameTicksMarkOneFrameASecond)
{
	simpleCpu_SetCapturing(true);
	auto samples = [] {
		SimpleCpuThreadData **got = nullptr;
		simpleCpu_CaptureFrames(&got);
		int n = 0;
		for (int i = 0; i < eaSize(&got); i++)
			n += got[i]->eThread == SIMPLECPU_PKTSEND;
		simpleCpuFreeSamples(&got);
		return n;
	};
	samples();
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(samples(), 0); // off by default
	commSetFrameTicks(server, 1);
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(samples(), 1);
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(samples(), 0); // not yet a second later
	server->frame_tick_ms -= 1000;
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(samples(), 1);
	EXPECT_NE(server->frame_tick_ms, 0u);
	commSetFrameTicks(server, 0);
	server->frame_tick_ms = 0;
	commMonitorWithTimeout(server, 0);
	EXPECT_EQ(samples(), 0);
	simpleCpu_SetCapturing(false);
}

// Enough links that one select finds the readable sockets: every packet
// reaches the link it was sent on, a peer's close among many idle links is
// seen, and disconnectAll (directly or by the test disconnects) closes
// every link with its reason.
TEST_F(Comms, ManyLinksAreReadAndClosedTogether)
{
	startListen();
	gServer.echo = true;
	const int n = 24;
	std::vector<NetLink *> links;
	for (int i = 0; i < n; i++)
		links.push_back(connect(0));
	ASSERT_TRUE(pumpUntil([&] {
		int up = 0;
		for (NetLink *l : links)
			up += linkConnected(l);
		int accepted = 0;
		for (int i = 0; i < listenGetLinkCount(listen); i++)
			accepted += linkConnected(listen->links[i]);
		return up == n && accepted == n;
	}));
	// Odd links send their own number; the echo comes back on the same link.
	std::vector<int> received;
	for (NetLink *l : links)
		received.push_back(l->stats.recv.packets);
	gClient.bodies.clear();
	for (int i = 1; i < n; i += 2) {
		Packet *p = pktCreate(links[i], 30);
		pktPutBits(p, 32, (uint32_t)i);
		ASSERT_TRUE(pktSend(&p));
	}
	ASSERT_TRUE(pumpUntil([&] { return (int)gClient.bodies.size() == n / 2; }));
	EXPECT_EQ((int)gServer.commands.size(), n / 2);
	for (int i = 0; i < n; i++)
		EXPECT_EQ(links[i]->stats.recv.packets - received[i], i % 2) << i;

	// One client goes away: only its server link closes.
	linkRemove_wReason(&links[5], "client gone");
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1; }));
	EXPECT_EQ(gServer.lastReason, "bytes_xferred < 0 from safeRecv in bsdProcessPackets");
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == n - 1; }));

	struct Case {
		const char *name;
		void (*close)(NetComm *comm);
	};
	const Case cases[] = {
		{"disconnectAll", disconnectAll},
		{"chance 1 in 1", [](NetComm *comm) { commSetTestDisconnectChance(comm, 1); }},
		{"period passed", [](NetComm *comm) {
			 commSetTestDisconnectPeriod(comm, 0.5f);
			 comm->test_disconnect_timer -= 1000;
		 }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int linksNow = listenGetLinkCount(listen);
		if (c.close != disconnectAll) {
			// The test disconnects are off until set.
			commMonitorWithTimeout(server, 0);
			EXPECT_EQ(listenGetLinkCount(listen), linksNow);
		}
		int before = gServer.disconnects;
		c.close(server);
		commMonitorWithTimeout(server, 0);
		server->test_disconnect_flags = 0;
		server->test_disconnect_chance = 0;
		server->test_disconnect_period = 0;
		ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == before + linksNow; }));
		EXPECT_EQ(gServer.lastReason, "disconnectAll");
		EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
		// Every client sees its link close.
		EXPECT_TRUE(pumpUntil([&] {
			for (NetLink *l : links)
				if (l && !linkGetDisconnectReason(l))
					return false;
			return true;
		}));
		for (NetLink *&l : links)
			if (l)
				linkRemove_wReason(&l, "done");
		links.clear();
		// A fresh set for the next case.
		for (int i = 0; i < 10; i++)
			links.push_back(connect(0));
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 10; }));
		ASSERT_TRUE(pumpUntil([&] {
			for (NetLink *l : links)
				if (!linkConnected(l))
					return false;
			return true;
		}));
	}
	for (NetLink *&l : links)
		linkRemove_wReason(&l, "done");
}

// NetRequestPeerCaptureOnPort: the next link to that port comes from local
// port 6903, once.
TEST_F(Comms, ACaptureRequestBindsLocalPort6903Once)
{
	startListen();
	gNetRequestPeerCaptureOnPort = port + 1; // another port: untouched
	NetLink *other = connect(0);
	EXPECT_EQ(gNetRequestPeerCaptureOnPort, port + 1);
	gNetRequestPeerCaptureOnPort = port;
	NetLink *first = connect(0);
	EXPECT_EQ(gNetRequestPeerCaptureOnPort, 0);
	NetLink *second = connect(0);
	auto localPort = [](NetLink *l) {
		sockaddr_in addr;
		int len = sizeof(addr);
		getsockname((SOCKET)l->sock, (sockaddr *)&addr, &len);
		return (int)ntohs(addr.sin_port);
	};
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(first) && linkConnected(second) && linkConnected(other); }));
	EXPECT_EQ(localPort(first), NET_CAPTURE_REQUEST_PORT);
	EXPECT_NE(localPort(second), NET_CAPTURE_REQUEST_PORT);
	EXPECT_NE(localPort(other), NET_CAPTURE_REQUEST_PORT);
	gNetRequestPeerCaptureOnPort = 0;
	// The server side closes first, so port 6903 is not left waiting.
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 3; }));
	for (int i = listenGetLinkCount(listen) - 1; i >= 0; i--)
		linkQueueRemove(listen->links[i], "server done");
	ASSERT_TRUE(pumpUntil([&] { return linkGetDisconnectReason(first) != nullptr; }));
	linkRemove_wReason(&first, "done");
	linkRemove_wReason(&second, "done");
	linkRemove_wReason(&other, "done");
}

// A listen asked to capture takes the link that comes from port 6903: its
// written bytes (handshake answer, then frames) are kept until
// netStopCapture ends them at a flush, and the dumped file replays into the
// packets the server sent.
TEST_F(Comms, AListenCapturesTheRequestingLinkAndItsDumpReplays)
{
	startListen();
	gNetAllowCaptureRequestOnPort = port;
	gNetRequestPeerCaptureOnPort = port;
	gServer.echo = true;
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	EXPECT_EQ(gNetAllowCaptureRequestOnPort, 0); // taken once
	NetLink *serverLink = listen->links[0];
	ASSERT_NE(serverLink->capture, nullptr);
	EXPECT_EQ(estrGetCapacity(&serverLink->capture), (uint32_t)gNetCaptureBufferSize);
	for (int i = 0; i < 3; i++) {
		Packet *pak = pktCreate(link, 20 + i);
		pktPutString(pak, "echo me");
		pktSend(&pak);
	}
	ASSERT_TRUE(pumpUntil([&] { return gClient.commands.size() == 3; }));
	gNetStopCapture = 1;
	Packet *pak = pktCreate(link, 30);
	pktSend(&pak);
	ASSERT_TRUE(pumpUntil([&] { return gNetStopCapture == 0 && gClient.commands.size() == 4; }));
	EXPECT_EQ(serverLink->capture, nullptr);
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	std::string file = std::string(path) + "netcomm_capture_" + std::to_string(GetCurrentProcessId()) + ".bin";
	long dumps = netCaptureDumpsDone();
	netDumpCapture(file.c_str());
	for (int i = 0; i < 5000 && netCaptureDumpsDone() == dumps; i++)
		Sleep(1);
	std::string bytes;
	HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	char buf[4096];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		bytes.append(buf, got);
	CloseHandle(h);
	DeleteFileA(file.c_str());
	EXPECT_EQ(bytes.rfind("Veldane ", 0), 0u);
	NetReplay *replay = nullptr;
	const uint8_t *at = getConnectionInfo(&replay, (const uint8_t *)bytes.data(), (int)bytes.size());
	ASSERT_NE(at, nullptr);
	const uint8_t *end = (const uint8_t *)bytes.data() + bytes.size();
	int packets = 0;
	while (at && at < end)
		if ((at = replayFeed(replay, at, (int)(end - at))) != nullptr)
			packets++;
	EXPECT_EQ(packets, 3); // the echoes written before the stop
	replayFree(replay);
	gNetRequestPeerCaptureOnPort = 0;
	for (int i = listenGetLinkCount(listen) - 1; i >= 0; i--)
		linkQueueRemove(listen->links[i], "server done");
	ASSERT_TRUE(pumpUntil([&] { return linkGetDisconnectReason(link) != nullptr; }));
	linkRemove_wReason(&link, "done");
}

// With tracking on, every message the server's callback handles counts in
// the link's record and its listen's; the multiplexer command never does.
TEST_F(Comms, ReceivedMessagesCountInTheListensStatistics)
{
	startListen();
	NetListenInitReceiveStats(listen, "CommsTestListen", nullptr);
	gbTrackLinkReceiveStats = 1;
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	for (int cmd : {20, 20, 21, (int)SHAREDCMD_MULTIPLEX}) {
		Packet *pak = pktCreate(link, cmd);
		pktPutString(pak, "counted");
		pktSend(&pak);
	}
	ASSERT_TRUE(pumpUntil([&] { return gServer.commands.size() == 4; }));
	gbTrackLinkReceiveStats = 0;
	LinkReceiveStats *mine = (LinkReceiveStats *)listen->links[0]->ReceiveStats;
	ASSERT_NE(mine, nullptr);
	EXPECT_EQ(mine->overall.TotalCount, 3u);
	auto *entered = (LinkReceiveStats *)resGetObject("NetListenReceiveStats", "CommsTestListen");
	ASSERT_NE(entered, nullptr);
	EXPECT_EQ(entered->overall.TotalCount, 3u);
	EXPECT_EQ(eaSize(&mine->CommandStats), 2);
	linkRemove_wReason(&link, "done");
	commDestroy(&server); // the listen's record goes with the listen
	EXPECT_EQ(resGetObject("NetListenReceiveStats", "CommsTestListen"), nullptr);
}

namespace {

// The same comms on the completion-port path.
struct IocpComms : Comms {
	void SetUp() override
	{
		NetSockBsd(0);
		Comms::SetUp();
	}
	void TearDown() override
	{
		Comms::TearDown();
		NetSockBsd(1);
	}
};

} // namespace

// Accepts posted on the port, the handshake, framed packets both ways
// (small ones and blocks larger than one receive), then the close reasons
// of the completion path: the peer's close and disconnectAll.
TEST_F(IocpComms, ConnectExchangeAndCloseOnTheCompletionPort)
{
	ASSERT_NE(server->completionPort, nullptr);
	ASSERT_NE(client->completionPort, nullptr);
	startListen();
	EXPECT_EQ(eaSize(&listen->larva), gLarvaColonySize);
	gServer.echo = true;
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(listen->links[0]); }));
	EXPECT_EQ(gServer.connects, 1);
	// A replacement accept was posted.
	EXPECT_EQ(eaSize(&listen->larva), gLarvaColonySize);
	std::vector<Bytes> sent;
	for (int i = 0; i < 40; i++) {
		Bytes b = i % 10 == 9 ? Bytes((size_t)(150000 + i), (uint8_t)i) : bodyOf(i);
		Packet *p = pktCreate(link, 10 + i % 50);
		pktPutBytesRaw(p, b.data(), (int)b.size());
		ASSERT_TRUE(pktSend(&p));
		sent.push_back(b);
	}
	linkFlush(link);
	ASSERT_TRUE(pumpUntil([&] { return gClient.bodies.size() >= sent.size(); }));
	ASSERT_EQ(gClient.bodies.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++) {
		EXPECT_EQ(gClient.commands[i], 10 + (int)i % 50) << i;
		EXPECT_TRUE(gClient.bodies[i] == sent[i]) << i;
	}

	linkRemove_wReason(&link, "client done");
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1; }));
	EXPECT_EQ(gServer.lastReason, "socket was shutdown");
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));

	NetLink *links[3] = {connect(0), connect(0), connect(0)};
	ASSERT_TRUE(pumpUntil([&] {
		return linkConnected(links[0]) && linkConnected(links[1]) && linkConnected(links[2]) &&
			listenGetLinkCount(listen) == 3;
	}));
	disconnectAll(server);
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 4; }));
	EXPECT_EQ(gServer.lastReason, "disconnectAll");
	EXPECT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
	EXPECT_TRUE(pumpUntil([&] {
		return linkGetDisconnectReason(links[0]) && linkGetDisconnectReason(links[1]) &&
			linkGetDisconnectReason(links[2]);
	}));
	for (NetLink *&l : links)
		linkRemove_wReason(&l, "done");
}

// Link-layer commands and FailAllCommConnects on the completion-port path.
// A receive cancelled under the link completes aborted (995): it is counted
// and the link stays up; a zero-byte completion of the peer's close is what
// closes it.
TEST_F(IocpComms, AnAbortedReceiveDoesNotCloseTheLink)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	NetLink *accepted = listen->links[0];
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(accepted) && linkIocpPending(accepted); }));
	// The peer's address as the accept gave it.
	EXPECT_EQ(accepted->addr.family, AF_INET);
	EXPECT_EQ(linkGetPort(accepted), linkGetLocalPort(link));
	EXPECT_EQ(linkGetIp(accepted), htonl(INADDR_LOOPBACK));
	linkCancelIo(accepted);
	ASSERT_TRUE(pumpUntil([&] { return accepted->received_abort_count == 1; }));
	for (int i = 0; i < 50; i++)
		commMonitorWithTimeout(server, 0);
	EXPECT_TRUE(linkConnected(accepted));
	EXPECT_FALSE(linkDisconnected(accepted));
	EXPECT_EQ(accepted->disconnect_reason, nullptr);
	EXPECT_EQ(gServer.disconnects, 0);
	linkCancelIo(nullptr);
	linkRemove_wReason(&link, "done");
}

TEST_F(IocpComms, PingsAndFailAllCommConnects)
{
	startListen();
	NetLink *link = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) && listenGetLinkCount(listen) == 1; }));
	Packet *ping = pktCreate(link, PACKETCMD_PING);
	pktPutBits(ping, 32, 7);
	ASSERT_TRUE(pktSend(&ping));
	ASSERT_TRUE(pumpUntil([&] { return link->ping_ack_recv_count == 1; }));
	EXPECT_EQ(listen->links[0]->ping_recv_count, 1);

	gFailAllCommConnects = 1;
	NetLink *never = connect(0);
	ASSERT_NE(never, nullptr);
	EXPECT_EQ(linkConnectWaitNoRemove(&never, 5.0f), 0);
	for (int i = 0; i < 50; i++) {
		commMonitorWithTimeout(client, 0);
		commMonitorWithTimeout(server, 0);
	}
	EXPECT_FALSE(linkConnected(never));
	EXPECT_EQ(listenGetLinkCount(listen), 1);
	gFailAllCommConnects = 0;
	linkRemove_wReason(&never, "done");
	linkRemove_wReason(&link, "done");
}

namespace {

// Runs one test of this program in a child process with the given
// environment variable set, pumping the comm until the child ends; its exit
// code (0 when its test passed), or 0xFFFFFFFF.
DWORD runChildPumping(const char *testName, const char *name, const std::string &value, NetComm *comm)
{
	wchar_t exe[MAX_PATH];
	if (!GetModuleFileNameW(nullptr, exe, MAX_PATH))
		return 0xFFFFFFFFu;
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=";
	for (const char *p = testName; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	SetEnvironmentVariableA("HK_TEST_CHILD", "1");
	SetEnvironmentVariableA(name, value.c_str());
	BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
	SetEnvironmentVariableA("HK_TEST_CHILD", nullptr);
	SetEnvironmentVariableA(name, nullptr);
	if (!started)
		return 0xFFFFFFFFu;
	uint32_t start = GetTickCount();
	while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
		commFlushAllLinks(comm);
		commMonitorWithTimeout(comm, 1);
	}
	DWORD code = 0xFFFFFFFFu;
	if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
		TerminateProcess(pi.hProcess, code);
	else
		GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return code;
}

} // namespace

// Two processes: this one listens and echoes (on both paths), a child
// connects, sends and checks every echo.
TEST_F(Comms, ExchangeWithAnotherProcessOnBothPaths)
{
	char portText[16];
	if (GetEnvironmentVariableA("HK_NETCOMM_PEER_PORT", portText, sizeof(portText)) > 0) {
		// The child: a client comm of its own on the plain path.
		port = atoi(portText);
		NetLink *link = connect(0);
		ASSERT_TRUE(pumpUntil([&] { return linkConnected(link) || linkGetDisconnectReason(link); }));
		ASSERT_TRUE(linkConnected(link));
		for (int i = 0; i < 25; i++) {
			Packet *p = pktCreate(link, 10 + i);
			Bytes b = bodyOf(i);
			pktPutBytesRaw(p, b.data(), (int)b.size());
			ASSERT_TRUE(pktSend(&p));
		}
		linkFlush(link);
		ASSERT_TRUE(pumpUntil([&] { return gClient.bodies.size() >= 25; }));
		for (int i = 0; i < 25; i++) {
			EXPECT_EQ(gClient.commands[(size_t)i], 10 + i);
			EXPECT_TRUE(gClient.bodies[(size_t)i] == bodyOf(i)) << i;
		}
		linkRemove_wReason(&link, "done");
		return;
	}
	for (int iocp = 0; iocp < 2; iocp++) {
		SCOPED_TRACE(iocp);
		NetComm *own = nullptr;
		if (iocp) {
			NetSockBsd(0);
			own = commCreate(0, 0);
			NetSockBsd(1);
		}
		NetComm *srv = iocp ? own : server;
		listen = commListen(srv, LINKTYPE_DEFAULT, 0, 0, serverMsg, serverConnect, serverDisconnect, 0, __FILE__,
			__LINE__);
		ASSERT_NE(listen, nullptr);
		gServer = Side();
		gServer.echo = true;
		EXPECT_EQ(runChildPumping("Comms.ExchangeWithAnotherProcessOnBothPaths", "HK_NETCOMM_PEER_PORT",
					  std::to_string(listenPort(listen)), srv),
			0u);
		EXPECT_EQ((int)gServer.commands.size(), 25);
		EXPECT_EQ(gServer.connects, 1);
		if (own)
			commDestroy(&own);
	}
}

// Bad input from a peer on the completion-port path: the link closes and
// the pump never asserts; a connected link reports why.
TEST_F(IocpComms, BadInputFromAPeerClosesTheLink)
{
	startListen();
	listen->required_flags = 0; // frames as they come, uncompressed
	const std::string hello = "Veldane 2\n\r\n\r\n";
	struct Case {
		std::string bytes;
		int floods; // 1-byte writes of flood after the bytes
		char flood;
		const char *reason; // of a connected link
	};
	const Case cases[] = {
		{"Veldane 2\n", 0, 0, nullptr},          // no terminator, then closed
		{"Veldane 2\n\r\n", 40, '\n', nullptr}, // terminator never completes
		{hello + std::string("\x40\x00\x00", 3), 40, 0, "socket was shutdown"}, // closed mid-frame
		{hello + std::string("\x03\x00\x00\x00", 4) + "abc", 0, 0, "size < NET_LINK_PACKET_HEADER_SIZE(link)"},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.bytes.substr(0, 12));
		int disconnectsBefore = gServer.disconnects;
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr;
		sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
		ASSERT_EQ(::connect(s, (sockaddr *)&addr, sizeof(addr)), 0);
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1; }));
		send(s, c.bytes.data(), (int)c.bytes.size(), 0);
		for (int i = 0; i < c.floods; i++) {
			send(s, &c.flood, 1, 0);
			commMonitorWithTimeout(server, 0);
		}
		closesocket(s);
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
		if (c.reason) {
			EXPECT_EQ(gServer.disconnects, disconnectsBefore + 1);
			EXPECT_EQ(gServer.lastReason, c.reason);
		}
	}
	EXPECT_EQ(rec.count(), 0);
}

namespace {

// The HTTP layer's side of XML-RPC links, as a program that has it installs it.
struct XmlRpcSeen {
	int verified = 0;
	int repurposed = 0;
	std::string requests; // everything that reached netreceive_processXMLRPC
	size_t firstRequest = 0;
	std::vector<void *> cleaned;
};
XmlRpcSeen gXmlRpc;
int gXmlRpcUserData;

void xmlVerify(void) { gXmlRpc.verified++; }
void xmlRepurpose(NetLink *link, Packet *)
{
	gXmlRpc.repurposed++;
	link->flags |= LINK_REPURPOSED_XMLRPC | LINK_RAW;
	link->connected = 1;
}
void *xmlCreate(NetLink *) { return &gXmlRpcUserData; }
void xmlProcess(NetLink *, Packet *pak)
{
	if (gXmlRpc.requests.empty())
		gXmlRpc.firstRequest = (size_t)(pak->size - pak->idx);
	gXmlRpc.requests.append((const char *)pak->data + pak->idx, (size_t)(pak->size - pak->idx));
}
void xmlCleanup(void *userData) { gXmlRpc.cleaned.push_back(userData); }

} // namespace

// A listen with ALLOW_XMLRPC asks for the HTTP layer (without it: the
// assertion). A POST from a plain socket becomes an XML-RPC link: its bytes
// go to the HTTP layer, the listen's callbacks never see it, and its close
// releases the HTTP layer's data instead of running the disconnect
// callback. A framed client of the same listen connects as usual.
TEST_F(Comms, XmlRpcListenHandsPostsToTheHttpLayer)
{
	{
		HkAssertRecorder rec;
		NetListen *bare = commListen(server, LINKTYPE_DEFAULT, LINK_ALLOW_XMLRPC, 0, serverMsg, serverConnect,
			serverDisconnect, 0, __FILE__, __LINE__);
		EXPECT_NE(bare, nullptr);
		EXPECT_EQ(rec.contains("Link flagged as LINK_ALLOW_XMLRPC in an executable not linked against HttpLib!"), 1);
	}
	gXmlRpc = XmlRpcSeen();
	HkLateLinkOverride verify("netcomm_verifyXMLRPCIsLinkedIn", netcomm_verifyXMLRPCIsLinkedIn, xmlVerify);
	HkLateLinkOverride repurpose("netreceive_repurposeLinkForXMLRPC", netreceive_repurposeLinkForXMLRPC, xmlRepurpose);
	HkLateLinkOverride create("netreceive_createXMLRPCUserData", netreceive_createXMLRPCUserData, xmlCreate);
	HkLateLinkOverride process("netreceive_processXMLRPC", netreceive_processXMLRPC, xmlProcess);
	HkLateLinkOverride cleanup("netlink_cleanupXMLRPCUserData", netlink_cleanupXMLRPCUserData, xmlCleanup);
	HkAssertRecorder rec;
	startListen(LINK_ALLOW_XMLRPC);
	EXPECT_EQ(gXmlRpc.verified, 1);

	const std::string header = "POST /RPC2 HTTP/1.0\r\nContent-Length: 7\r\n\r\n";
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
	ASSERT_EQ(::connect(s, (sockaddr *)&addr, sizeof(addr)), 0);
	std::string request = header + "<call/>";
	ASSERT_EQ(send(s, request.data(), (int)request.size(), 0), (int)request.size());
	ASSERT_TRUE(pumpUntil([&] { return gXmlRpc.requests.size() == request.size(); }));
	EXPECT_EQ(gXmlRpc.requests, request);
	EXPECT_EQ(gXmlRpc.firstRequest, header.size()) << "the header is one message, the body the next";
	EXPECT_EQ(gXmlRpc.repurposed, 1);
	ASSERT_EQ(listenGetLinkCount(listen), 1);
	EXPECT_EQ(listen->links[0]->user_data, &gXmlRpcUserData);

	NetLink *framed = connect(0);
	ASSERT_TRUE(pumpUntil([&] { return gServer.connects == 1 && linkConnected(framed); }));
	EXPECT_EQ(gXmlRpc.repurposed, 1);

	closesocket(s);
	ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 1; }));
	EXPECT_EQ(gXmlRpc.cleaned, std::vector<void *>{&gXmlRpcUserData});
	EXPECT_EQ(gServer.disconnects, 0);
	linkRemove_wReason(&framed, "done");
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1; }));
	EXPECT_EQ(gXmlRpc.cleaned.size(), 1u);
	EXPECT_EQ(rec.asserts(), 0);
}

namespace {

// The control port of tools/peers/badlinkpeer.py (CTest starts it around
// this program and writes badlinkpeer.ports); 0 without it.
int badPeerPort()
{
	static int port = -1;
	if (port >= 0)
		return port;
	port = 0;
	HANDLE h = CreateFileA("badlinkpeer.ports", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return port;
	char text[64] = {};
	DWORD got = 0;
	ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
	CloseHandle(h);
	port = atoi(text);
	return port;
}

// One control line and the peer's answer.
std::string askBadPeer(const std::string &line)
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), badPeerPort());
	std::string answer;
	if (::connect(s, (sockaddr *)&addr, sizeof(addr)) == 0) {
		std::string text = line + "\n";
		send(s, text.data(), (int)text.size(), 0);
		char buf[256];
		int n;
		while ((n = recv(s, buf, sizeof(buf), 0)) > 0)
			answer.append(buf, (size_t)n);
	}
	closesocket(s);
	return answer;
}

std::vector<int> gSocksCodes;
void recordSocksCode(NetLink *, U8 code) { gSocksCodes.push_back(code); }

// The peer's scripts against a listen of the comm, and its SOCKS proxy
// with replies split over two writes (a refusal goes to the program's
// override of netreceive_socksRecieveError). peerClosed: the close reason of a
// connected link whose peer went away on this socket path.
void playBadPeer(Comms &t, const char *peerClosed)
{
	t.startListen();
	t.listen->required_flags = 0; // frames as they come, uncompressed
	struct Case {
		const char *script;
		bool connects;
		const char *reason;      // of the connected link
		std::vector<int> bodies; // bits 32 of each command-50 message
	};
	const Case cases[] = {
		{"midframe", true, peerClosed, {}},
		{"noterminator", false, nullptr, {}},
		{"bytewise", true, peerClosed, {1, 2, 3, 4, 5}},
		{"garbage", true, "size < NET_LINK_PACKET_HEADER_SIZE(link)", {}},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.script);
		gServer = Side();
		ASSERT_EQ(askBadPeer(std::string("PLAY ") + c.script + " " + std::to_string(t.port)), "OK\n");
		ASSERT_TRUE(t.pumpUntil([&] { return listenGetLinkCount(t.listen) == 1; }));
		ASSERT_TRUE(t.pumpUntil([&] { return listenGetLinkCount(t.listen) == 0; }));
		EXPECT_EQ(gServer.connects, c.connects ? 1 : 0);
		EXPECT_EQ(gServer.disconnects, c.connects ? 1 : 0);
		if (c.reason) {
			EXPECT_EQ(gServer.lastReason, c.reason);
		}
		std::vector<int> bodies;
		for (size_t i = 0; i < gServer.bodies.size(); i++) {
			EXPECT_EQ(gServer.commands[i], 50);
			uint32_t v = 0;
			if (gServer.bodies[i].size() == 4)
				memcpy(&v, gServer.bodies[i].data(), 4);
			bodies.push_back((int)v);
		}
		EXPECT_EQ(bodies, c.bodies);
	}

	uint32_t dest = sockGetFirstLocalIp();
	if (dest != htonl(INADDR_LOOPBACK)) {
		struct Proxied {
			const char *mode;
			bool accepted;
		};
		for (const Proxied &p : {Proxied{"split", true}, Proxied{"reject", false}}) {
			SCOPED_TRACE(p.mode);
			gServer = Side();
			gClient = Side();
			gServer.echo = true;
			int proxyPort = atoi(askBadPeer(std::string("PROXY ") + p.mode).c_str());
			ASSERT_GT(proxyPort, 0);
			commSetProxy(t.client, "127.0.0.1", proxyPort);
			NetLink *link = commConnectIPEx(t.client, LINKTYPE_DEFAULT, 0, dest, t.port, clientMsg, clientConnect,
				clientDisconnect, 0, NULL, 0, __FILE__, __LINE__);
			ASSERT_NE(link, nullptr);
			// A program's own answer to a refusal replaces the report.
			gSocksCodes.clear();
			HkLateLinkOverride socks("netreceive_socksRecieveError", netreceive_socksRecieveError, recordSocksCode);
			ASSERT_TRUE(t.pumpUntil([&] { return linkConnected(link) || linkGetDisconnectReason(link); }));
			EXPECT_EQ(gSocksCodes, p.accepted ? std::vector<int>{} : std::vector<int>{0x5B});
			EXPECT_EQ(rec.contains("SOCKS request rejected from "), 0);
			if (p.accepted) {
				Packet *pak = pktCreate(link, 60);
				pktPutBits(pak, 32, 77);
				pktSend(&pak);
				linkFlush(link);
				ASSERT_TRUE(t.pumpUntil([&] { return !gClient.bodies.empty(); }));
				EXPECT_EQ(gClient.commands[0], 60);
			} else {
				EXPECT_STREQ(linkGetDisconnectReason(link), "SOCKS request rejected");
			}
			linkRemove_wReason(&link, "done");
			commSetProxy(t.client, NULL, 0);
		}
	}
	EXPECT_EQ(rec.asserts(), 0);
}

} // namespace

// A peer process that misbehaves, on plain sockets and on the completion
// port: the link closes with a recorded reason and the pump never asserts.
TEST_F(Comms, BadPeerProcessOnPlainSockets)
{
	if (!badPeerPort())
		GTEST_SKIP() << "no bad link peer (badlinkpeer.ports)";
	playBadPeer(*this, "bytes_xferred < 0 from safeRecv in bsdProcessPackets");
}

TEST_F(IocpComms, BadPeerProcessOnTheCompletionPort)
{
	if (!badPeerPort())
		GTEST_SKIP() << "no bad link peer (badlinkpeer.ports)";
	playBadPeer(*this, "socket was shutdown");
}
