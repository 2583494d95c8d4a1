// TLS links: a comm's raw listen with TLS enabled, driven over loopback by
// an in-process OpenSSL client on a plain socket. Echoes of messages larger
// than a record, plaintext sent before the handshake, a hello in small
// writes, bad records and close notifications closing the link with their
// reasons, and sessions and certificate references released with the link.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_tlscertenv.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "nettls.h"
#include "packet.h"
#include "sock.h"
#include "tlsossl.h"
#include "tlssession.h"

namespace {

const char *const kName = "hk-nettls-test";
HkTlsCertEnv *const sEnv = hkAddTlsCertEnv(kName);

// What the server side of the links saw.
struct Server {
	NetLink *link = nullptr;
	int connects = 0;
	int disconnects = 0;
	std::string reason;       // the close reason at the disconnect callback
	std::string received;     // plaintext delivered to the message callback
	int messages = 0;
	bool echo = false;
	std::string greeting;     // sent from the connect callback, before the handshake
};
Server gServer;

void serverConnect(NetLink *link, void *)
{
	gServer.connects++;
	gServer.link = link;
	if (!gServer.greeting.empty()) {
		Packet *pak = pktCreateRawSize(link, (int)gServer.greeting.size());
		pktPutBytesRaw(pak, gServer.greeting.data(), (int)gServer.greeting.size());
		EXPECT_EQ(pktSendRaw(&pak), 1);
	}
}

void serverDisconnect(NetLink *link, void *)
{
	gServer.disconnects++;
	gServer.reason = linkGetDisconnectReason(link) ? linkGetDisconnectReason(link) : "";
	gServer.link = nullptr;
}

void serverMsg(Packet *pak, int cmd, NetLink *link, void *)
{
	EXPECT_EQ(cmd, 0);
	std::string text((const char *)pak->data + pak->idx, (size_t)(pak->size - pak->idx));
	gServer.received += text;
	gServer.messages++;
	if (gServer.echo) {
		Packet *out = pktCreateRawSize(link, (int)text.size());
		pktPutBytesRaw(out, text.data(), (int)text.size());
		EXPECT_EQ(pktSendRaw(&out), 1);
	}
}

int listenPort(NetListen *listen)
{
	sockaddr_in addr;
	int len = sizeof(addr);
	getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
	return ntohs(addr.sin_port);
}

std::string pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('a' + (i * 7 + i / 251) % 26);
	return s;
}

// The OpenSSL client on a plain loopback socket.
struct Client {
	SOCKET s = INVALID_SOCKET;
	TlsOsslServer *ctx = nullptr;
	TlsOsslConn *conn = nullptr;
	bool peerClosed = false;

	Client(int port, int protocols, const char *ciphers = nullptr)
	{
		ctx = tlsOsslClientCreate(protocols, ciphers);
		conn = tlsOsslConnCreate(ctx);
		s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr;
		sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
		EXPECT_EQ(::connect(s, (sockaddr *)&addr, sizeof(addr)), 0);
		u_long on = 1;
		ioctlsocket(s, FIONBIO, &on);
	}
	~Client()
	{
		if (s != INVALID_SOCKET)
			closesocket(s);
		tlsOsslConnFree(conn);
		tlsOsslServerFree(ctx);
	}
	void closeSocket()
	{
		closesocket(s);
		s = INVALID_SOCKET;
	}
	// Writes bytes in pieces of at most chunk bytes, running pump between them.
	template <class P> void writeRaw(const std::string &bytes, size_t chunk, P pump)
	{
		size_t off = 0;
		while (off < bytes.size()) {
			size_t n = std::min(chunk ? chunk : bytes.size(), bytes.size() - off);
			int sent = send(s, bytes.data() + off, (int)n, 0);
			if (sent > 0)
				off += (size_t)sent;
			else if (WSAGetLastError() != WSAEWOULDBLOCK)
				return;
			pump();
		}
	}
	std::string output()
	{
		std::string out;
		char buf[16384];
		int n;
		while ((n = tlsOsslTakeOutput(conn, buf, sizeof(buf))) > 0)
			out.append(buf, (size_t)n);
		return out;
	}
	// Moves what the socket holds into the client.
	void pull()
	{
		char buf[65536];
		for (;;) {
			int n = recv(s, buf, sizeof(buf), 0);
			if (n > 0) {
				tlsOsslFeed(conn, buf, n);
				continue;
			}
			if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
				peerClosed = true;
			return;
		}
	}
	std::string read()
	{
		pull();
		std::vector<char> buf(1 << 20);
		int got = 0;
		tlsOsslRead(conn, buf.data(), (int)buf.size(), &got);
		return std::string(buf.data(), (size_t)got);
	}
};

// Parameter: the completion-port path (NetSockBsd 0) instead of plain sockets.
struct TlsLinks : testing::TestWithParam<bool> {
	NetComm *comm = nullptr;
	NetListen *listen = nullptr;
	int port = 0;
	int linksBefore = 0;

	void SetUp() override
	{
		gServer = Server();
		sockSetKeepLocalhost(1);
		linksBefore = linkCount();
		if (GetParam())
			NetSockBsd(0);
		comm = commCreate(0, 1);
		ASSERT_EQ(comm->completionPort != nullptr, GetParam());
		listen = commListen(comm, LINKTYPE_DEFAULT, LINK_RAW, 0, serverMsg, serverConnect, serverDisconnect, 0,
			__FILE__, __LINE__);
		ASSERT_NE(listen, nullptr);
		listenEnableTls(listen, sEnv->tls);
		port = listenPort(listen);
	}
	void TearDown() override
	{
		commDestroy(&comm);
		if (GetParam())
			NetSockBsd(1);
		sockSetKeepLocalhost(0);
		// Every session of the links went with them.
		EXPECT_EQ(tlsCertificateGetReferences(sEnv->tls), 0u);
		EXPECT_EQ(linkCount(), linksBefore);
	}
	void pump() { commMonitorWithTimeout(comm, 0); }
	template <class F> bool pumpUntil(F done, int passes = 20000)
	{
		for (int i = 0; i < passes; i++) {
			if (done())
				return true;
			pump();
			if (i > 200)
				Sleep(1);
		}
		return done();
	}
	TlsSession *session() { return gServer.link ? (TlsSession *)gServer.link->tls_session : nullptr; }
	bool negotiated() { return session() && (tlsSessionGetFlags(session()) & TlsSessionFlag_NegotiationComplete); }
	// Runs the handshake, the client's flights written in chunk-byte pieces.
	bool handshake(Client &c, size_t chunk = 0)
	{
		if (!pumpUntil([&] { return gServer.connects == 1; }))
			return false;
		for (int round = 0; round < 2000; round++) {
			int r = tlsOsslHandshake(c.conn);
			if (r < 0)
				return false;
			c.writeRaw(c.output(), chunk, [&] { pump(); });
			pump();
			c.pull();
			if (r == TLS_OSSL_OK && negotiated())
				return true;
			if (round > 20)
				Sleep(1);
		}
		return false;
	}
	// Collects the echo until n bytes came back.
	std::string readBack(Client &c, size_t n)
	{
		std::string got;
		pumpUntil([&] {
			got += c.read();
			return got.size() >= n || c.peerClosed;
		});
		return got;
	}
};

struct Proto {
	const char *name;
	int protocols;
	const char *ciphers;
};
const Proto kProtos[] = {
	{"tls13", TLS_OSSL_TLS13, nullptr},
	{"tls12-gcm", TLS_OSSL_TLS12, "ECDHE-RSA-AES128-GCM-SHA256"},
};

} // namespace

// Each protocol, the hello whole and in 5-byte writes: the greeting the
// connect callback sent before the handshake arrives first, then every
// message comes back intact, the large one spread over several records.
TEST_P(TlsLinks, EchoOverTheLinkWithEarlyPlaintext)
{
	for (const Proto &proto : kProtos) {
		for (size_t chunk : {(size_t)0, (size_t)5}) {
			SCOPED_TRACE(std::string(proto.name) + " chunk " + std::to_string(chunk));
			gServer = Server();
			gServer.echo = true;
			gServer.greeting = "welcome\n";
			{
				Client c(port, proto.protocols, proto.ciphers);
				ASSERT_TRUE(handshake(c, chunk));
				ASSERT_NE(gServer.link, nullptr);
				EXPECT_TRUE(gServer.link->flags & LINK_TLS);
				EXPECT_EQ(linkGetTlsSession(gServer.link), session());
				EXPECT_EQ(readBack(c, gServer.greeting.size()), gServer.greeting);
				EXPECT_STREQ(tlsOsslProtocolName(c.conn), proto.protocols == TLS_OSSL_TLS13 ? "TLSv1.3" : "TLSv1.2");

				std::string all;
				for (const std::string &m : {std::string("ping"), pattern(40000), std::string("x")}) {
					for (size_t off = 0; off < m.size(); off += 16384) {
						std::string piece = m.substr(off, 16384);
						ASSERT_EQ(tlsOsslWrite(c.conn, piece.data(), (int)piece.size()), TLS_OSSL_OK);
					}
					c.writeRaw(c.output(), 0, [&] { pump(); });
					all += m;
				}
				EXPECT_EQ(readBack(c, all.size()), all);
				EXPECT_EQ(gServer.received, all);
				EXPECT_GE(gServer.messages, 3);
				EXPECT_EQ(tlsCertificateGetReferences(sEnv->tls), 1u);
			}
			// The client went away: the link and its session are freed.
			ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1 && listenGetLinkCount(listen) == 0; }));
			EXPECT_EQ(tlsCertificateGetReferences(sEnv->tls), 0u);
		}
	}
}

// What ends a session closes its link with the session's reason, and the
// session is gone with the link.
TEST_P(TlsLinks, EndedSessionsCloseTheLink)
{
	enum Step { GARBAGE_HELLO, TAMPERED_RECORD, CLOSE_NOTIFY, RECORD_THEN_CLOSE_NOTIFY };
	struct Case {
		const char *name;
		Step step;
		const char *reason;
		const char *delivered; // plaintext the server got first
	};
	const Case cases[] = {
		{"random bytes as the hello", GARBAGE_HELLO, "TLS session failed", ""},
		{"a record with a flipped byte", TAMPERED_RECORD, "TLS session failed", ""},
		{"close notify", CLOSE_NOTIFY, "TLS session closed", ""},
		{"a record and close notify in one write", RECORD_THEN_CLOSE_NOTIFY, "TLS session closed", "last words"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		gServer = Server();
		Client c(port, TLS_OSSL_TLS13);
		if (k.step == GARBAGE_HELLO) {
			ASSERT_TRUE(pumpUntil([&] { return gServer.connects == 1; }));
			std::string noise(65536, 0);
			uint32_t x = 12345;
			for (char &ch : noise) {
				x = x * 1103515245u + 12345u;
				ch = (char)(x >> 24);
			}
			noise[0] = 0x16; // looks like a handshake record at first
			c.writeRaw(noise, 0, [&] { pump(); });
		} else {
			ASSERT_TRUE(handshake(c));
			std::string bytes;
			if (k.step == TAMPERED_RECORD) {
				ASSERT_EQ(tlsOsslWrite(c.conn, "secret", 6), TLS_OSSL_OK);
				bytes = c.output();
				bytes[bytes.size() - 3] ^= 0x40;
			} else {
				if (k.step == RECORD_THEN_CLOSE_NOTIFY) {
					ASSERT_EQ(tlsOsslWrite(c.conn, "last words", 10), TLS_OSSL_OK);
				}
				tlsOsslShutdown(c.conn);
				bytes = c.output();
			}
			c.writeRaw(bytes, 0, [&] { pump(); });
		}
		ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1; }));
		EXPECT_EQ(gServer.reason, k.reason);
		EXPECT_EQ(gServer.received, k.delivered);
		ASSERT_TRUE(pumpUntil([&] { return listenGetLinkCount(listen) == 0; }));
		EXPECT_EQ(tlsCertificateGetReferences(sEnv->tls), 0u);
		// The server closed the socket.
		EXPECT_TRUE(pumpUntil([&] {
			c.pull();
			return c.peerClosed;
		}));
	}
}

// Plaintext queued before the handshake beyond the session's limit fails
// the session on that send: the send reports it and the link closes.
TEST_P(TlsLinks, QueueBeyondTheLimitFailsTheSend)
{
	Client c(port, TLS_OSSL_TLS13);
	ASSERT_TRUE(pumpUntil([&] { return gServer.connects == 1; }));
	NetLink *link = gServer.link;
	TlsSession *s = linkGetTlsSession(link);
	ASSERT_NE(s, nullptr);
	tlsSessionSetBufferLimit(s, 100);
	std::string text(60, 'q');
	for (int i = 0; i < 2; i++) {
		Packet *pak = pktCreateRawSize(link, (int)text.size());
		pktPutBytesRaw(pak, text.data(), (int)text.size());
		EXPECT_EQ(pktSendRaw(&pak), i == 0 ? 1 : 0) << "send " << i;
	}
	EXPECT_EQ(linkGetTlsSession(link), nullptr) << "no second session on the same stream";
	ASSERT_TRUE(pumpUntil([&] { return gServer.disconnects == 1; }));
	EXPECT_EQ(gServer.reason, "TLS session failed");
}

// Misuse is asserted with the texts of the link layer, and changes nothing.
TEST_P(TlsLinks, MisuseIsAsserted)
{
	HkAssertRecorder rec;
	NetListen *framed = commListen(comm, LINKTYPE_DEFAULT, 0, 0, serverMsg, serverConnect, serverDisconnect, 0,
		__FILE__, __LINE__);
	ASSERT_NE(framed, nullptr);
	int flags = framed->required_flags;
	listenEnableTls(framed, sEnv->tls);
	EXPECT_TRUE(rec.raised("listen->required_flags & LINK_RAW", "Can't enable TLS for a non-raw NetListen"));
	EXPECT_EQ(framed->required_flags, flags);
	EXPECT_EQ(framed->pTlsCertificate, nullptr);

	NetListen *raw = commListen(comm, LINKTYPE_DEFAULT, LINK_RAW, 0, serverMsg, serverConnect, serverDisconnect, 0,
		__FILE__, __LINE__);
	ASSERT_NE(raw, nullptr);
	listenEnableTls(raw, nullptr);
	EXPECT_EQ(rec.contains("Must have a non-NULL TlsCertificate to enable TLS"), 1);
	EXPECT_FALSE(raw->required_flags & LINK_TLS);
	listenEnableTls(raw, sEnv->tls);
	listenEnableTls(raw, sEnv->tls); // the same certificate again is no change
	EXPECT_TRUE(raw->required_flags & LINK_TLS);
	int before = rec.count();
	listenEnableTls(raw, (TlsCertificate *)&before);
	EXPECT_EQ(rec.count(), before + 1);
	EXPECT_EQ(rec.contains("Can't changes TlsCertificate"), 1);
	EXPECT_EQ(raw->pTlsCertificate, sEnv->tls);

	// A link of a listen without TLS has no session.
	NetLink *plain = linkCreate((uintptr_t)-1, framed, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	EXPECT_EQ(linkGetTlsSession(plain), nullptr);
	EXPECT_TRUE(rec.raised("link->listen && (link->listen->required_flags & LINK_TLS) && (link->listen->pTlsCertificate)",
		"Can't get TLS session for link unless it's on a listen and that listen is set up for TLS"));
	EXPECT_EQ(tlsCertificateGetReferences(sEnv->tls), 0u);
	plain->cleared_user_link_ptr = 1;
	plain->listen = nullptr;
	linkFree(plain);

	// Framed sends are refused on a TLS link.
	Client c(port, TLS_OSSL_TLS13);
	ASSERT_TRUE(pumpUntil([&] { return gServer.connects == 1; }));
	Packet *pak = pktCreate(gServer.link, 10);
	EXPECT_EQ(pktSend(&pak), 0);
	EXPECT_EQ(rec.contains("TLS links only support pktSendRaw"), 1);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TlsLinks, testing::Bool(),
	[](const testing::TestParamInfo<bool> &p) { return p.param ? "CompletionPort" : "PlainSockets"; });
