// Server TLS sessions against an in-process OpenSSL client: handshakes in
// pieces, records split and joined across reads, plaintext queued before
// the handshake and its limit, close notifications, bad input, certificate
// lookup by common name, references and expiry warnings, and the loader's
// reports.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_tlscertenv.h"
#include "timing.h"
#include "tlsengine.h"
#include "tlsossl.h"
#include "tlssession.h"

namespace {

const char *const kName = "hk-tlssession-test";
HkTlsCertEnv *const sEnv = hkAddTlsCertEnv(kName);

// One server session and the client on the other end of its bytes.
struct Pipe {
	TlsSession *session = nullptr;
	TlsOsslServer *clientCtx = nullptr;
	TlsOsslConn *client = nullptr;
	std::string toClient;         // ciphertext the session emitted, not yet fed to the client
	std::vector<size_t> sendSizes; // each send-ciphertext call
	std::string plaintext;        // what the session delivered
	std::string order;            // 's' started, 'p' plaintext, 'e' ended
	int started = 0, ended = 0;
	bool echo = false;
	bool destroyInEnded = true;
	uint32_t flagsAtEnd = 0;

	explicit Pipe(int protocols, const char *ciphers = nullptr)
	{
		clientCtx = tlsOsslClientCreate(protocols, ciphers);
		client = tlsOsslConnCreate(clientCtx);
		session = tlsSessionStartServer(this, sEnv->tls, onPlaintext, onCiphertext, onStarted, onEnded);
	}
	~Pipe()
	{
		if (session)
			tlsSessionDestroy(session);
		tlsOsslConnFree(client);
		tlsOsslServerFree(clientCtx);
	}

	static void onPlaintext(TlsSession *s, void *user, const void *data, uint32_t length)
	{
		Pipe *p = (Pipe *)user;
		p->plaintext.append((const char *)data, length);
		p->order += 'p';
		if (p->echo)
			tlsSessionSendPlaintext(s, data, length);
	}
	static void onCiphertext(TlsSession *, void *user, const void *data, uint32_t length)
	{
		Pipe *p = (Pipe *)user;
		p->toClient.append((const char *)data, length);
		p->sendSizes.push_back(length);
	}
	static void onStarted(TlsSession *, void *user)
	{
		((Pipe *)user)->started++;
		((Pipe *)user)->order += 's';
	}
	static void onEnded(TlsSession *s, void *user)
	{
		Pipe *p = (Pipe *)user;
		p->ended++;
		p->order += 'e';
		p->flagsAtEnd = tlsSessionGetFlags(s);
		if (p->destroyInEnded) {
			tlsSessionDestroy(s);
			p->session = nullptr;
		}
	}

	std::string clientOutput()
	{
		std::string out;
		char buf[4096];
		int n;
		while ((n = tlsOsslTakeOutput(client, buf, sizeof(buf))) > 0)
			out.append(buf, (size_t)n);
		return out;
	}
	// Hands bytes to the session in pieces of at most chunk bytes.
	void toServer(const std::string &bytes, size_t chunk = 0)
	{
		if (!chunk)
			chunk = bytes.size();
		for (size_t i = 0; i < bytes.size() && session; i += chunk)
			tlsSessionReceivedCiphertext(session, bytes.data() + i, (uint32_t)std::min(chunk, bytes.size() - i));
	}
	void flushToClient()
	{
		tlsOsslFeed(client, toClient.data(), (int)toClient.size());
		toClient.clear();
	}
	// Runs the handshake, the client's flights cut into chunk-byte pieces.
	bool handshake(size_t chunk = 0)
	{
		for (int round = 0; round < 20 && session; round++) {
			int r = tlsOsslHandshake(client);
			toServer(clientOutput(), chunk);
			flushToClient();
			if (r == TLS_OSSL_OK && (tlsSessionGetFlags(session) & TlsSessionFlag_NegotiationComplete))
				return true;
			if (r < 0)
				return false;
		}
		return false;
	}
	std::string clientRead()
	{
		flushToClient();
		std::string out;
		std::vector<char> buf(1 << 20);
		int got = 0;
		tlsOsslRead(client, buf.data(), (int)buf.size(), &got);
		out.assign(buf.data(), (size_t)got);
		return out;
	}
	std::string clientRecord(const std::string &text)
	{
		EXPECT_EQ(tlsOsslWrite(client, text.data(), (int)text.size()), TLS_OSSL_OK);
		return clientOutput();
	}
};

std::string pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('a' + (i * 7 + i / 251) % 26);
	return s;
}

struct Proto {
	const char *name;
	int protocols;
	const char *ciphers;
	uint32_t recordOverhead; // header + trailer
};
const Proto kProtos[] = {
	{"tls13", TLS_OSSL_TLS13, nullptr, 5 + 17},
	{"tls12-gcm", TLS_OSSL_TLS12, "ECDHE-RSA-AES128-GCM-SHA256", 13 + 16},
	{"tls12-chacha", TLS_OSSL_TLS12, "ECDHE-RSA-CHACHA20-POLY1305", 5 + 16},
};

} // namespace

// Each protocol, with the client's flights whole, in 1-byte and in 7-byte
// pieces: the handshake completes once, and a 40000-byte echo comes back
// intact as records no larger than one plaintext maximum each.
TEST(TlsSession, HandshakeInPiecesAndMultiRecordEcho)
{
	for (const Proto &proto : kProtos) {
		for (size_t chunk : {(size_t)0, (size_t)1, (size_t)7}) {
			SCOPED_TRACE(std::string(proto.name) + " chunk " + std::to_string(chunk));
			Pipe p(proto.protocols, proto.ciphers);
			ASSERT_NE(p.session, nullptr);
			ASSERT_TRUE(p.handshake(chunk));
			EXPECT_EQ(p.started, 1);
			EXPECT_EQ(p.ended, 0);
			EXPECT_STREQ(tlsOsslProtocolName(p.client), proto.protocols == TLS_OSSL_TLS13 ? "TLSv1.3" : "TLSv1.2");
			p.echo = true;
			p.sendSizes.clear();
			std::string message = pattern(40000);
			std::string records;
			for (size_t i = 0; i < message.size(); i += 16384)
				records += p.clientRecord(message.substr(i, 16384));
			p.toServer(records, chunk ? 997 : 0);
			EXPECT_EQ(p.plaintext, message);
			EXPECT_EQ(p.clientRead(), message);
			ASSERT_EQ(p.sendSizes.size(), 3u);
			EXPECT_EQ(p.sendSizes[0], 16384 + proto.recordOverhead);
			EXPECT_EQ(p.sendSizes[2], 40000 - 2 * 16384 + proto.recordOverhead);
			EXPECT_EQ(p.started, 1);
		}
	}
}

// The session's own queue: one plaintext longer than a record goes out as
// several records, each decrypting to its piece, the bytes after each piece
// intact (the trailer is written over them while it is encrypted).
TEST(TlsSession, LongPlaintextSplitsIntoRecords)
{
	for (const Proto &proto : kProtos) {
		SCOPED_TRACE(proto.name);
		Pipe p(proto.protocols, proto.ciphers);
		ASSERT_TRUE(p.handshake());
		p.sendSizes.clear();
		for (size_t n : {(size_t)1, (size_t)16384, (size_t)16385, (size_t)16384 * 3 + 5}) {
			std::string message = pattern(n);
			tlsSessionSendPlaintext(p.session, message.data(), (uint32_t)message.size());
			EXPECT_EQ(p.clientRead(), message) << n;
		}
		EXPECT_EQ(p.sendSizes.size(), 1u + 1u + 2u + 4u);
	}
}

// Reads that split and join records: a record over three reads is
// delivered on the third; two records and the start of a third in one read
// give both, and the rest of the third completes it.
TEST(TlsSession, RecordsAcrossReads)
{
	Pipe p(TLS_OSSL_TLS13);
	ASSERT_TRUE(p.handshake());
	std::string one = p.clientRecord("first record");
	p.toServer(one.substr(0, 3));
	p.toServer(one.substr(3, 10));
	EXPECT_EQ(p.plaintext, "");
	p.toServer(one.substr(13));
	EXPECT_EQ(p.plaintext, "first record");

	p.plaintext.clear();
	std::string joined = p.clientRecord("second");
	joined += p.clientRecord("third");
	std::string fourth = p.clientRecord("fourth");
	p.toServer(joined + fourth.substr(0, 8));
	EXPECT_EQ(p.ended, 0);
	EXPECT_EQ(p.plaintext, "secondthird");
	p.toServer(fourth.substr(8));
	EXPECT_EQ(p.plaintext, "secondthirdfourth");
}

// Application data in the same read as the client's last handshake message
// is delivered right after the started callback.
TEST(TlsSession, DataWithTheLastHandshakeMessage)
{
	Pipe p(TLS_OSSL_TLS13);
	// Client hello, then the server's flight back to the client.
	tlsOsslHandshake(p.client);
	p.toServer(p.clientOutput());
	p.flushToClient();
	ASSERT_EQ(tlsOsslHandshake(p.client), TLS_OSSL_OK);
	ASSERT_EQ(tlsOsslWrite(p.client, "early words", 11), TLS_OSSL_OK);
	p.toServer(p.clientOutput()); // Finished and the record together
	EXPECT_EQ(p.order, "sp");
	EXPECT_EQ(p.plaintext, "early words");
}

// A post-handshake message that asks for an answer (a TLS 1.3 key update
// with "update requested"): the answer goes out through the renegotiation
// step, the session stays negotiated, and records with the new keys flow
// both ways, also when application data follows the update in one read.
TEST(TlsSession, KeyUpdateKeepsTheSessionNegotiated)
{
	for (bool joined : {false, true}) {
		SCOPED_TRACE(joined ? "data in the same read" : "update alone");
		Pipe p(TLS_OSSL_TLS13);
		ASSERT_TRUE(p.handshake());
		p.echo = true;
		ASSERT_EQ(tlsOsslRequestKeyUpdate(p.client), TLS_OSSL_OK);
		std::string bytes = p.clientRecord("after the update");
		if (joined) {
			p.toServer(bytes);
		} else {
			// The update record first, the data record on its own.
			size_t first = 5 + (((uint8_t)bytes[3] << 8) | (uint8_t)bytes[4]);
			p.toServer(bytes.substr(0, first));
			EXPECT_EQ(p.plaintext, "");
			p.toServer(bytes.substr(first));
		}
		EXPECT_EQ(p.ended, 0);
		EXPECT_EQ(p.plaintext, "after the update");
		EXPECT_TRUE(tlsSessionGetFlags(p.session) & TlsSessionFlag_NegotiationComplete);
		EXPECT_FALSE(tlsSessionGetFlags(p.session) & TlsSessionFlag_Renegotiate);
		EXPECT_EQ(p.clientRead(), "after the update");
		p.plaintext.clear();
		p.toServer(p.clientRecord("and once more"));
		EXPECT_EQ(p.plaintext, "and once more");
		EXPECT_EQ(p.clientRead(), "and once more");
		EXPECT_EQ(p.started, 1);
	}
}

// Plaintext sent before the handshake completes waits and goes out right
// after it, in order; more than the buffer limit fails the session.
TEST(TlsSession, PlaintextBeforeTheHandshake)
{
	{
		Pipe p(TLS_OSSL_TLS12, "ECDHE-RSA-AES128-GCM-SHA256");
		tlsSessionSendPlaintext(p.session, "queued-1 ", 9);
		tlsSessionSendPlaintext(p.session, "queued-2", 8);
		EXPECT_TRUE(p.toClient.empty());
		ASSERT_TRUE(p.handshake());
		EXPECT_EQ(p.clientRead(), "queued-1 queued-2");
	}
	{
		Pipe p(TLS_OSSL_TLS13);
		tlsSessionSetBufferLimit(p.session, 16);
		std::string fits = pattern(16);
		tlsSessionSendPlaintext(p.session, fits.data(), 16);
		EXPECT_EQ(p.ended, 0);
		tlsSessionSendPlaintext(p.session, "x", 1);
		EXPECT_EQ(p.ended, 1);
		EXPECT_EQ(p.flagsAtEnd & (TlsSessionFlag_Ended | TlsSessionFlag_Failed),
			(uint32_t)(TlsSessionFlag_Ended | TlsSessionFlag_Failed));
		EXPECT_EQ(p.session, nullptr); // destroyed from the callback
	}
}

// The peer's close notification ends the session (not failed); the ended
// callback runs once, after the receive call's work, and destroys it. Our
// own shutdown sends a close notification the client reads as the end.
TEST(TlsSession, CloseNotifications)
{
	int contextsBefore = tlsEngineLiveContexts();
	{
		Pipe p(TLS_OSSL_TLS13);
		ASSERT_TRUE(p.handshake());
		std::string bytes = p.clientRecord("last words");
		ASSERT_EQ(tlsOsslShutdown(p.client), TLS_OSSL_OK);
		p.toServer(bytes + p.clientOutput());
		EXPECT_EQ(p.order, "spe");
		EXPECT_EQ(p.plaintext, "last words");
		EXPECT_EQ(p.flagsAtEnd & (TlsSessionFlag_Ended | TlsSessionFlag_Failed), (uint32_t)TlsSessionFlag_Ended);
		EXPECT_EQ(p.session, nullptr);
	}
	{
		Pipe p(TLS_OSSL_TLS12, "ECDHE-RSA-AES128-GCM-SHA256");
		ASSERT_TRUE(p.handshake());
		tlsSessionShutdown(p.session);
		p.flushToClient();
		char buf[16];
		int got = -1;
		EXPECT_EQ(tlsOsslRead(p.client, buf, sizeof(buf), &got), TLS_OSSL_CLOSED);
		EXPECT_EQ(got, 0);
		// Data sent after our shutdown is not encrypted any more.
		HkAssertRecorder rec;
		tlsSessionSendPlaintext(p.session, "late", 4);
		EXPECT_TRUE(p.toClient.empty() || p.ended == 1);
	}
	EXPECT_EQ(tlsEngineLiveContexts(), contextsBefore);
}

// Bad input from a peer fails the session and ends it, never waits for
// more: random bytes as a client hello, a record header that claims more
// than the token limit allows, a record cut short then dropped. Valid
// handshake bytes below the limit keep it waiting.
TEST(TlsSession, BadInput)
{
	int contextsBefore = tlsEngineLiveContexts();
	{
		std::string junk(1 << 20, 0);
		uint32_t x = 12345;
		for (char &c : junk)
			c = (char)((x = x * 1103515245u + 12345u) >> 24);
		junk[0] = 0x17; // not a handshake record
		Pipe p(TLS_OSSL_TLS13);
		p.toServer(junk, 65536);
		EXPECT_EQ(p.ended, 1);
		EXPECT_TRUE(p.flagsAtEnd & TlsSessionFlag_Failed);
	}
	{
		Pipe p(TLS_OSSL_TLS13);
		std::string claim("\x16\x03\x01\xff\xff", 5);
		p.toServer(claim);
		std::string filler(1000, 'z');
		int pieces = 0;
		while (p.session && pieces < 40) {
			p.toServer(filler);
			pieces++;
		}
		EXPECT_EQ(p.ended, 1);
		EXPECT_TRUE(p.flagsAtEnd & TlsSessionFlag_Failed);
		EXPECT_EQ((size_t)(5 + pieces * 1000) > TLS_ENGINE_MAX_TOKEN, true);
		EXPECT_LE((size_t)(5 + (pieces - 1) * 1000), (size_t)TLS_ENGINE_MAX_TOKEN);
	}
	{
		Pipe p(TLS_OSSL_TLS13);
		tlsOsslHandshake(p.client);
		std::string hello = p.clientOutput();
		p.toServer(hello.substr(0, hello.size() - 1));
		EXPECT_EQ(p.ended, 0);
		EXPECT_TRUE(p.toClient.empty());
		EXPECT_FALSE(tlsSessionGetFlags(p.session) & TlsSessionFlag_ContextValid);
	}
	{
		// A broken record after the handshake.
		Pipe p(TLS_OSSL_TLS13);
		ASSERT_TRUE(p.handshake());
		std::string rec = p.clientRecord("payload");
		rec[rec.size() - 3] ^= 0x40;
		p.toServer(rec);
		EXPECT_EQ(p.ended, 1);
		EXPECT_TRUE(p.flagsAtEnd & TlsSessionFlag_Failed);
		EXPECT_EQ(p.plaintext, "");
	}
	EXPECT_EQ(tlsEngineLiveContexts(), contextsBefore);
}

// Old protocols are refused: a client that offers TLS 1.1 at most fails.
TEST(TlsSession, RefusesOldProtocols)
{
	// The test client cannot go below 1.2, so a hand-made TLS 1.1 client
	// hello stands in: version 3.2, no supported_versions extension.
	std::string hello;
	std::string body;
	body += std::string("\x03\x02", 2);
	body += std::string(32, '\x11');
	body += '\0';                             // session id
	body += std::string("\x00\x02\xc0\x13", 4); // ECDHE-RSA-AES128-SHA
	body += std::string("\x01\x00", 2);       // null compression
	std::string hs = std::string("\x01", 1) + std::string(1, '\0') + std::string(1, (char)(body.size() >> 8)) +
		std::string(1, (char)body.size()) + body;
	hello = std::string("\x16\x03\x01", 3) + std::string(1, (char)(hs.size() >> 8)) + std::string(1, (char)hs.size()) + hs;
	Pipe p(TLS_OSSL_TLS13);
	p.toServer(hello);
	EXPECT_EQ(p.ended, 1);
	EXPECT_TRUE(p.flagsAtEnd & TlsSessionFlag_Failed);
	// The refusal is an alert record.
	ASSERT_GE(p.toClient.size(), 7u);
	EXPECT_EQ(p.toClient[0], '\x15');
}

// Certificates: found by the whole common name in any case; a name that
// is only a prefix of the common name, or that stands only in another
// attribute, is not taken. A certificate that sessions use is not freed.
TEST(TlsCertificate, LookupByCommonName)
{
	HkTestCertificate other("O=hk-tlssession-orgonly, CN=hk-tlssession-someone");
	HkTestCertificate spaced("OU=Tests, CN=hk-tlssession-spaced, O=Hearthkit");
	ASSERT_TRUE(other.ok());
	ASSERT_TRUE(spaced.ok());
	struct Case {
		const char *name;
		bool found;
	} cases[] = {
		{"hk-tlssession-test", true},
		{"HK-TLSSESSION-TEST", true},
		{"hk-tlssession-spaced", true},
		{"hk-tlssession", false},
		{"hk-tlssession-tes", false},
		{"hk-tlssession-orgonly", false},
		{"hk-tlssession-missing", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkAssertRecorder rec;
		TlsCertificate *cert = tlsLoadCertificate(c.name);
		EXPECT_EQ(cert != nullptr, c.found);
		if (!c.found) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(std::string(rec.last().msg), std::string("Certificate \"") + c.name + "\" not found");
		}
		tlsFreeCertificate(cert);
	}
}

TEST(TlsCertificate, ReferencesKeepItAlive)
{
	TlsCertificate *cert = tlsLoadCertificate(kName);
	ASSERT_NE(cert, nullptr);
	TlsSession *a = tlsSessionStartServer(nullptr, cert, Pipe::onPlaintext, Pipe::onCiphertext, Pipe::onStarted,
		Pipe::onEnded);
	TlsSession *b = tlsSessionStartServer(nullptr, cert, Pipe::onPlaintext, Pipe::onCiphertext, Pipe::onStarted,
		Pipe::onEnded);
	EXPECT_EQ(tlsCertificateGetReferences(cert), 2u);
	{
		HkAssertRecorder rec;
		tlsFreeCertificate(cert);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "This certificate still has 2 references");
	}
	tlsSessionDestroy(a);
	tlsSessionDestroy(b);
	EXPECT_EQ(tlsCertificateGetReferences(cert), 0u);
	HkAssertRecorder rec;
	tlsFreeCertificate(cert);
	EXPECT_EQ(rec.count(), 0);
}

// Expiry: a certificate that expires within 45 days is reported once per
// process however often it is loaded; an expired one asserts once.
TEST(TlsCertificate, ExpiryWarningsOnce)
{
	tlsResetForTest();
	HkTestCertificate soon("CN=hk-tlssession-soon", -1, 10);
	HkTestCertificate gone("CN=hk-tlssession-gone", -30, -2);
	ASSERT_TRUE(soon.ok());
	ASSERT_TRUE(gone.ok());
	HkAssertRecorder rec;
	for (int i = 0; i < 3; i++) {
		tlsFreeCertificate(tlsLoadCertificate("hk-tlssession-soon"));
		tlsFreeCertificate(tlsLoadCertificate("hk-tlssession-gone"));
	}
	EXPECT_EQ(rec.contains("The TLS certificate will expire in"), 1);
	// Ten days less the seconds since the certificate was made (the clock
	// read may be a few seconds old): 9 or 10 whole days.
	EXPECT_EQ(rec.contains("The TLS certificate will expire in 9 days.") +
			rec.contains("The TLS certificate will expire in 10 days."),
		1);
	EXPECT_EQ(rec.contains("The TLS certificate has expired."), 1);
}

// Argument checks report and return nothing.
TEST(TlsSession, ArgumentChecks)
{
	struct Case {
		const char *what;
		void (*run)();
		const char *text;
	} cases[] = {
		{"no certificate",
			[] { EXPECT_EQ(tlsSessionStartServer(nullptr, nullptr, Pipe::onPlaintext, Pipe::onCiphertext,
							   Pipe::onStarted, Pipe::onEnded),
					 nullptr); },
			"Server-side TLS requires a certificate."},
		{"a callback missing",
			[] { EXPECT_EQ(tlsSessionStartServer(nullptr, sEnv->tls, Pipe::onPlaintext, nullptr, Pipe::onStarted,
							   Pipe::onEnded),
					 nullptr); },
			"All callbacks must be specified."},
		{"receive without session", [] { tlsSessionReceivedCiphertext(nullptr, "x", 1); },
			"No TLS session passed to tlsSessionReceivedCiphertext"},
		{"send without session", [] { tlsSessionSendPlaintext(nullptr, "x", 1); },
			"No TLS session passed to tlsSessionSendPlaintext_Internal"},
		{"limit without session", [] { tlsSessionSetBufferLimit(nullptr, 5); }, "No session"},
		{"shutdown without session", [] { tlsSessionShutdown(nullptr); }, "No session"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		HkAssertRecorder rec;
		c.run();
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, c.text);
	}
	HkAssertRecorder rec;
	tlsSessionDestroy(nullptr);
	tlsFreeCertificate(nullptr);
	EXPECT_EQ(rec.count(), 0);
}

// The loader reports the furthest stage either library reached.
TEST(TlsSession, SecurityInterfaceLoadFailures)
{
	struct Case {
		std::vector<const char *> names;
		const char *expect; // start of the report, null for success
	} cases[] = {
		{{"hk-no-such-library-1", "hk-no-such-library-2"}, "LoadLibrary()"},
		{{"kernel32", "hk-no-such-library"}, "GetProcAddress()"},
		{{"hk-no-such-library", "secur32"}, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.names[0]);
		tlsSetSecurityLibraries(c.names.data(), (int)c.names.size());
		HkAssertRecorder rec;
		TlsSession *s = tlsSessionStartServer(nullptr, sEnv->tls, Pipe::onPlaintext, Pipe::onCiphertext,
			Pipe::onStarted, Pipe::onEnded);
		if (c.expect) {
			EXPECT_EQ(s, nullptr);
			ASSERT_GE(rec.count(), 1);
			EXPECT_EQ(std::string(rec.at(0).msg).rfind(c.expect, 0), 0u) << rec.at(0).msg;
		}
		tlsSessionDestroy(s);
	}
	tlsSetSecurityLibraries(nullptr, 0);
	Pipe p(TLS_OSSL_TLS13);
	EXPECT_TRUE(p.handshake());
}

// Debug level 1 prints the loaded certificate and the end of a session.
TEST(TlsSession, DebugLevelPrints)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	gTlsDebugLevel = 2;
	TlsCertificate *cert = tlsLoadCertificate(kName);
	{
		Pipe p(TLS_OSSL_TLS13);
		p.handshake();
		tlsOsslShutdown(p.client);
		p.toServer(p.clientOutput());
	}
	gTlsDebugLevel = 0;
	printfSetHook(nullptr);
	tlsFreeCertificate(cert);
	EXPECT_NE(gPrinted.find("Loaded certificate: Version = \""), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("\", Subject = \"CN=hk-tlssession-test, O=Hearthkit Tests\", Serial = \""), std::string::npos);
	EXPECT_NE(gPrinted.find("Session complete\n"), std::string::npos);
	EXPECT_EQ(gPrinted.find("Session failed\n"), std::string::npos);
}
