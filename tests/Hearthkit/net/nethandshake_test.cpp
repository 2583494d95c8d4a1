// The text handshake over memory: the connection text, parsing, the
// server's rules and answers, the client's handling of them, and encrypted
// links end to end.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypt.h"
#include "hk_memlink.h"
#include "stringutil.h"

extern "C" void hearthkitDoAutoRuns(void);

struct HandshakeEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sHandshakeEnv = testing::AddGlobalTestEnvironment(new HandshakeEnv);

namespace {

// Runs the exchange: the client's text to the server, the answer back.
void exchange(HkMemLink &client, HkMemLink &server)
{
	ASSERT_EQ(linkSendHandshake(client.link), 1);
	server.feed(client.takeOut());
	client.feed(server.takeOut());
}

std::string handshakeText(int flags, int protocol)
{
	HkMemLink link(flags);
	link.link->protocol = (uint32_t)protocol;
	char buf[LINK_HANDSHAKE_TEXT_SIZE];
	int n = linkHandshakeText(link.link, buf, sizeof(buf));
	return n < 0 ? "" : std::string(buf, (size_t)n);
}

} // namespace

TEST(NetHandshake, ConnectionTextLinesInOrder)
{
	struct Case {
		int flags;
		int protocol;
		const char *text;
	} cases[] = {
		{0, 2, "Veldane 2\n\r\n\r\n"},
		{LINK_CRC | LINK_COMPRESS, 2, "Veldane 2\nCompress 1\nCRC 1\n\r\n\r\n"},
		{LINK_CRAZY_DEBUGGING | LINK_CRC | LINK_FORCE_FLUSH | LINK_COMPRESS | LINK_PACKET_VERIFY, 1,
			"Veldane 1\nPacketVerify 1\nCompress 1\nForceFlush 1\nCRC 1\nCrazyDebugging 1\n\r\n\r\n"},
		// Flags without a line of their own add nothing.
		{LINK_NO_COMPRESS | LINK_ENCRYPT_OPTIONAL, 2, "Veldane 2\n\r\n\r\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(handshakeText(c.flags, c.protocol), c.text);

	// Encrypt: the escaped public value in quotes, no quote or line break
	// inside it, 64 bytes once unescaped, a fresh value per text.
	std::string a = handshakeText(LINK_ENCRYPT | LINK_CRC, 2);
	std::string b = handshakeText(LINK_ENCRYPT | LINK_CRC, 2);
	const std::string head = "Veldane 2\nCRC 1\nEncrypt \"";
	ASSERT_EQ(a.compare(0, head.size(), head), 0) << a;
	size_t close = a.find("\"\n\r\n\r\n", head.size());
	ASSERT_NE(close, std::string::npos);
	EXPECT_EQ(close + 6, a.size());
	std::string value = a.substr(head.size(), close - head.size());
	EXPECT_EQ(value.find_first_of("\"\r\n"), std::string::npos);
	EXPECT_LE(value.size(), 128u);
	EXPECT_TRUE(linkHandshakeValueValid(value.c_str(), NULL));
	EXPECT_NE(a, b);
}

TEST(NetHandshake, ParsingTable)
{
	struct Case {
		const char *text;
		int valid;
		int flags;
		int protocol;
		const char *error;
	} cases[] = {
		{"Veldane 5\n\r\n\r\n", 1, 0, 5, nullptr},
		{"PacketVerify 0\nVeldane 2\n\r\n\r\n", 1, 0, 2, nullptr},
		{"Veldane 2\nPacketVerify 1\n", 1, LINK_PACKET_VERIFY, 2, nullptr},
		{"Veldane 2\nCompress 0\n", 1, LINK_COMPRESS, 2, nullptr},
		{"Veldane 2\ncrc 1\nforceflush 7\ncrazydebugging x\n", 1, LINK_CRC | LINK_FORCE_FLUSH | LINK_CRAZY_DEBUGGING, 2, nullptr},
		{"Veldane 2\r\nCRC 1\r\n\r\n", 1, LINK_CRC, 2, nullptr},
		// Lines without exactly two arguments and unknown keys are skipped.
		{"Veldane\nCompress\nVeldane 3\nUnknown 1\nCRC\n", 1, 0, 3, nullptr},
		{"\tVeldane\t2 extra\n", 1, 0, 2, nullptr},
		{"Compress 1\n\r\n\r\n", 0, LINK_COMPRESS, 0, nullptr},
		{"Error \"no thanks\"\n\r\n\r\n", 0, 0, 0, "no thanks"},
		// The last version or Error line decides.
		{"Error \"x\"\nVeldane 2\n", 1, 0, 2, "x"},
		{"Veldane 2\nError \"late\"\n", 0, 0, 2, "late"},
		// An unterminated quote ends the parse.
		{"Veldane 2\nError \"open\nCRC 1\n", 1, 0, 2, nullptr},
		{"", 0, 0, 0, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		std::string copy = c.text;
		int flags = -1, protocol = 0;
		char *value = nullptr, *error = nullptr;
		EXPECT_EQ(linkHandshakeParse(nullptr, &copy[0], &flags, &protocol, &value, &error), c.valid);
		EXPECT_EQ(flags, c.flags);
		EXPECT_EQ(protocol, c.protocol);
		if (c.error) {
			EXPECT_STREQ(error, c.error);
		} else {
			EXPECT_EQ(error, nullptr);
		}
	}
}

TEST(NetHandshake, ServerRulesAndTheAnswerInForce)
{
	struct Case {
		const char *name;
		int client, required, refused;
		int protocol;       // the client's number
		int flags;          // in force on both sides
		int answerProtocol; // the server's answer
	} cases[] = {
		{"version 5 gets 2", LINK_CRC, 0, 0, 5, LINK_CRC, 2},
		{"version 1 gets 1", LINK_CRC, 0, 0, 1, LINK_CRC, 1},
		{"version -1 is large", 0, 0, 0, -1, 0, 2},
		// The server's answer replaces the client's flags: it may force
		// Compress on a client that asked for none.
		{"forced compress", 0, LINK_COMPRESS | LINK_CRC, 0, 2, LINK_COMPRESS | LINK_CRC, 2},
		{"refused compress", LINK_COMPRESS | LINK_CRC, 0, LINK_COMPRESS, 2, LINK_CRC, 2},
		{"verify", LINK_PACKET_VERIFY, 0, 0, 2, LINK_PACKET_VERIFY, 2},
		{"optional encrypt, not asked", LINK_CRC, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL, 0, 2, LINK_CRC, 2},
		{"optional encrypt, asked", LINK_CRC | LINK_ENCRYPT, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL, 0, 2,
			LINK_CRC | LINK_ENCRYPT, 2},
		{"required encrypt, asked", LINK_ENCRYPT, LINK_ENCRYPT, 0, 2, LINK_ENCRYPT, 2},
		{"any client may ask", LINK_ENCRYPT | LINK_COMPRESS, 0, 0, 2, LINK_ENCRYPT | LINK_COMPRESS, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkMemLink client(c.client), server(0, true, c.required, c.refused);
		client.link->protocol = (uint32_t)c.protocol;
		ASSERT_EQ(linkSendHandshake(client.link), 1);
		ASSERT_EQ(server.feed(client.takeOut()), 1);
		HkBytes answer = server.takeOut();
		std::string text = hkText(answer);
		EXPECT_EQ(text.compare(0, 10, "Veldane " + std::to_string(c.answerProtocol) + "\n"), 0) << text;
		ASSERT_EQ(client.feed(answer), 1);
		EXPECT_TRUE(linkConnected(client.link));
		EXPECT_TRUE(linkConnected(server.link));
		EXPECT_EQ(client.link->flags, c.flags);
		EXPECT_EQ(server.link->flags, c.flags);
		EXPECT_EQ((int)client.link->protocol, c.answerProtocol);
		EXPECT_EQ((int)server.link->protocol, c.answerProtocol);
		EXPECT_EQ(client.link->compression != nullptr, (c.flags & LINK_COMPRESS) != 0);
		EXPECT_EQ(client.link->recv_pak->has_verify_data, (c.flags & LINK_PACKET_VERIFY) ? 1u : 0u);
		EXPECT_EQ(client.connects, 1);
		EXPECT_EQ(server.connects, 1);

		// Frames both ways under what is in force.
		ASSERT_EQ(server.feed(client.frame(11, hkBytes("to server"))), 1);
		ASSERT_EQ(client.feed(server.frame(12, hkBytes("to client"))), 1);
		ASSERT_EQ(server.frames.size(), 1u);
		ASSERT_EQ(client.frames.size(), 1u);
		EXPECT_EQ(hkText(server.frames[0].body), "to server");
		EXPECT_EQ(hkText(client.frames[0].body), "to client");
	}
}

TEST(NetHandshake, ErrorAnswers)
{
	struct Case {
		const char *name;
		const char *clientText; // null: the client's own text
		int client, required;
		const char *error;
	} cases[] = {
		{"must encrypt", nullptr, LINK_CRC, LINK_ENCRYPT, "client must request encrypt"},
		{"no version line", "Compress 1\nCRC 1\n\r\n\r\n", 0, 0, "bad connection header"},
		{"error from a client", "Error \"hello\"\n\r\n\r\n", 0, 0, "bad connection header"},
		// A public value must unescape to exactly 64 bytes.
		{"short public value", "Veldane 2\nEncrypt \"abc\"\n\r\n\r\n", 0, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL,
			"bad connection header"},
		{"long public value",
			"Veldane 2\nEncrypt \"0123456789012345678901234567890123456789012345678901234567890123\\0\"\n\r\n\r\n", 0, 0,
			"bad connection header"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkMemLink client(c.client), server(0, true, c.required);
		HkBytes text;
		if (c.clientText) {
			text = hkBytes(c.clientText);
		} else {
			ASSERT_EQ(linkSendHandshake(client.link), 1);
			text = client.takeOut();
		}
		EXPECT_EQ(server.feed(text), 0);
		EXPECT_FALSE(linkConnected(server.link));
		EXPECT_STREQ(server.reason(), "hit fail: in netFirstServerPacket");
		HkBytes answer = server.takeOut();
		EXPECT_EQ(hkText(answer), std::string("Error \"") + c.error + "\"\n\r\n\r\n");
		// The client keeps the text and never connects; its connect callback
		// still runs.
		EXPECT_EQ(client.feed(answer), 1);
		EXPECT_FALSE(linkConnected(client.link));
		EXPECT_STREQ(linkGetError(client.link), c.error);
		EXPECT_EQ(linkErrorRequiresEncrypt(client.link) != 0, strstr(c.error, "request encrypt") != nullptr);
		EXPECT_EQ(client.connects, 1);
	}
}

TEST(NetHandshake, PublicValueEscapingRoundTrips)
{
	// Bytes that need escaping (NUL, quote, line feed and the rest) and
	// bytes that pass as they are (blank, high bytes).
	uint8_t value[64];
	const uint8_t special[] = {0x00, 0x22, 0x0A, 0x0D, 0x09, 0x24, 0x25, 0x27, 0x5C, 0x20, 0xFF, 0x80};
	for (int i = 0; i < 64; i++)
		value[i] = i < (int)sizeof(special) ? special[i] : (uint8_t)(i * 37);
	char escaped[129];
	int n = strEscapeToBuffer((const char *)value, 64, escaped, sizeof(escaped) - 1, 0);
	ASSERT_LE(n, 128);
	escaped[n] = 0;
	EXPECT_EQ(strpbrk(escaped, "\"\r\n"), nullptr);
	EXPECT_EQ(strncmp(escaped, "\\0\\q\\n\\r\\t\\d\\p\\s\\\\ \xFF\x80", 21), 0);
	uint8_t back[64];
	ASSERT_TRUE(linkHandshakeValueValid(escaped, back));
	EXPECT_EQ(memcmp(back, value, 64), 0);
	escaped[n - 2] = 0; // one byte short
	EXPECT_FALSE(linkHandshakeValueValid(escaped, back));
	EXPECT_FALSE(linkHandshakeValueValid(nullptr, back));
}

TEST(NetHandshake, EncryptedLinksEndToEnd)
{
	for (int flags : {(int)LINK_ENCRYPT, LINK_ENCRYPT | LINK_CRC, LINK_ENCRYPT | LINK_CRC | LINK_COMPRESS}) {
		SCOPED_TRACE(flags);
		HkMemLink client(flags), server(0, true, LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL);
		exchange(client, server);
		ASSERT_TRUE(linkConnected(client.link));
		ASSERT_TRUE(linkConnected(server.link));
		LinkEncryption *ce = linkEncryption(client.link), *se = linkEncryption(server.link);
		ASSERT_TRUE(ce && se && ce->send && se->recv);
		// One secret, four RC4 streams from one state.
		EXPECT_EQ(memcmp(ce->secret, se->secret, 64), 0);
		EXPECT_EQ(memcmp(ce->send, se->send, sizeof(CryptRc4State)), 0);
		EXPECT_EQ(memcmp(ce->send, ce->recv, sizeof(CryptRc4State)), 0);
		// The wire holds no plain body; the peer decrypts (and then inflates).
		HkBytes body = hkBytes("secret body secret body secret body");
		for (int i = 0; i < 3; i++) {
			HkBytes wire = client.frame(20 + i, body);
			EXPECT_EQ(std::search(wire.begin(), wire.end(), body.begin(), body.begin() + 6), wire.end());
			ASSERT_EQ(server.feed(wire), 1);
			ASSERT_EQ(client.feed(server.frame(30 + i, body)), 1);
		}
		ASSERT_EQ(server.frames.size(), 3u);
		ASSERT_EQ(client.frames.size(), 3u);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(server.frames[i].cmd, 20 + i);
			EXPECT_EQ(server.frames[i].body, body);
			EXPECT_EQ(client.frames[i].cmd, 30 + i);
		}
	}
}

TEST(NetHandshake, EncryptionRecordsFollowTheCompressThenEncryptOrder)
{
	// Decrypt before inflate, checked from outside: RC4 with the agreed key
	// undoes the wire bytes into a zlib stream that inflates to the frame.
	HkMemLink client(LINK_ENCRYPT | LINK_COMPRESS | LINK_CRC), server(0, true);
	exchange(client, server);
	ASSERT_TRUE(linkConnected(client.link));
	CryptRc4State rc4;
	cryptRc4Init(&rc4, linkEncryption(client.link)->secret, 16);
	HkBytes body = hkBytes("abcabcabcabcabcabcabcabc");
	HkBytes wire = client.frame(5, body);
	cryptRc4(&rc4, wire.data(), (int)wire.size());
	z_stream z;
	memset(&z, 0, sizeof(z));
	ASSERT_EQ(inflateInit(&z), Z_OK);
	uint8_t out[256];
	z.next_in = wire.data();
	z.avail_in = (uInt)wire.size();
	z.next_out = out;
	z.avail_out = sizeof(out);
	EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
	int n = (int)(sizeof(out) - z.avail_out);
	inflateEnd(&z);
	ASSERT_EQ(n, 12 + 1 + (int)body.size());
	EXPECT_EQ(out[0], n);
	EXPECT_EQ(out[12], 5);
	EXPECT_EQ(memcmp(out + 13, body.data(), body.size()), 0);
}

TEST(NetHandshake, RefusedKeyValuesCloseTheLink)
{
	// A public value the key agreement refuses (0, 1 or p - 1 are no group
	// members): the server closes after its answer; a client answered with
	// one closes too.
	char zero[200], one[200];
	uint8_t v0[64] = {0}, v1[64] = {0};
	v1[63] = 1;
	zero[strEscapeToBuffer((const char *)v0, 64, zero, sizeof(zero) - 1, 0)] = 0;
	one[strEscapeToBuffer((const char *)v1, 64, one, sizeof(one) - 1, 0)] = 0;
	for (const char *value : {zero, one}) {
		HkMemLink server(0, true);
		std::string text = std::string("Veldane 2\nEncrypt \"") + value + "\"\n\r\n\r\n";
		EXPECT_EQ(server.feed(hkBytes(text.c_str())), 0);
		EXPECT_STREQ(server.reason(), "key agreement refused the peer's public value");
		EXPECT_FALSE(linkConnected(server.link));
		ASSERT_NE(server.link->encryption, nullptr);
		EXPECT_EQ(linkEncryption(server.link)->send, nullptr);

		HkMemLink client(LINK_ENCRYPT);
		ASSERT_EQ(linkSendHandshake(client.link), 1);
		client.takeOut();
		EXPECT_EQ(client.feed(hkBytes(text.c_str())), 0);
		EXPECT_STREQ(client.reason(), "key agreement refused the peer's public value");
		EXPECT_FALSE(linkConnected(client.link));
	}
	// A server that turns on Encrypt for a client that sent no value of its
	// own: the client does not start encryption.
	HkMemLink client(0);
	ASSERT_EQ(linkSendHandshake(client.link), 1);
	client.takeOut();
	std::string text = std::string("Veldane 2\nEncrypt \"") + one + "\"\n\r\n\r\n";
	EXPECT_EQ(client.feed(hkBytes(text.c_str())), 0);
	EXPECT_STREQ(client.reason(), "encrypt without a key pair of our own");
	// An answer whose value is not 64 bytes: the bad-header text.
	HkMemLink shortValue(LINK_ENCRYPT);
	ASSERT_EQ(linkSendHandshake(shortValue.link), 1);
	shortValue.takeOut();
	EXPECT_EQ(shortValue.feed(hkBytes("Veldane 2\nEncrypt \"abc\"\n\r\n\r\n")), 0);
	EXPECT_STREQ(shortValue.reason(), "bad connection header");
}

TEST(NetHandshake, FirstFramesInTheSameReadAsTheAnswer)
{
	// The answer and the first framed packets in one read: dispatched in the
	// same call, after the link connects; split handshakes wait.
	HkMemLink client(LINK_CRC | LINK_COMPRESS), server(0, true);
	ASSERT_EQ(linkSendHandshake(client.link), 1);
	HkBytes text = client.takeOut();
	for (size_t i = 0; i < text.size(); i++)
		ASSERT_EQ(server.feed(&text[i], 1), 1);
	ASSERT_TRUE(linkConnected(server.link));
	HkBytes read = server.takeOut();
	for (int i = 0; i < 2; i++) {
		HkBytes f = server.frame(40 + i, hkBytes("first"));
		read.insert(read.end(), f.begin(), f.end());
	}
	ASSERT_EQ(client.feed(read), 1);
	ASSERT_TRUE(linkConnected(client.link));
	ASSERT_EQ(client.frames.size(), 2u);
	EXPECT_EQ(client.frames[1].cmd, 41);
	EXPECT_EQ(hkText(client.frames[1].body), "first");
}

TEST(NetHandshake, RandomAndMutatedTextsInRandomPieces)
{
	// Fixed seed. A server fed any text in any pieces either waits for the
	// end of the block, connects, or drops the link with a reason; a client
	// either connects, keeps an error text, stays waiting, or closes with a
	// reason.
	std::mt19937 rng(0x1088u);
	const char *seeds[] = {
		"Veldane 2\nPacketVerify 1\nCompress 1\nCRC 1\n\r\n\r\n",
		"Veldane 1\nEncrypt \"\\0\\q\\n0123456789012345678901234567890123456789012345678901234567\"\n\r\n\r\n",
		"Error \"client must request encrypt\"\n\r\n\r\n",
		"veldane 7\r\ncrc 0\r\nforceflush 1\r\n\r\n",
	};
	int connected = 0, dropped = 0;
	for (int round = 0; round < 2000; round++) {
		std::string text = seeds[rng() % 4];
		switch (rng() % 4) {
		case 0: break;
		case 1:
			for (int k = 0, n = 1 + (int)(rng() % 6); k < n; k++)
				text[rng() % text.size()] = (char)(rng() % 256);
			break;
		case 2:
			text.insert(rng() % text.size(), std::string(1 + rng() % 8, "\"\\ \t\r\n\0x"[rng() % 8]));
			break;
		case 3:
			text.resize(rng() % (text.size() + 1));
			text += "\r\n\r\n";
			break;
		}
		bool server = rng() % 2;
		HkMemLink link(server ? 0 : LINK_ENCRYPT * (int)(rng() % 2), server, (int)(rng() % 2) * LINK_CRC);
		if (!server) {
			ASSERT_EQ(linkSendHandshake(link.link), 1);
			link.takeOut();
		}
		size_t pos = 0;
		int ok = 1;
		while (pos < text.size() && ok) {
			size_t n = 1 + rng() % 16;
			if (n > text.size() - pos)
				n = text.size() - pos;
			HkBytes piece(text.begin() + (long)pos, text.begin() + (long)(pos + n));
			ok = link.feed(piece);
			pos += n;
		}
		if (!ok) {
			dropped++;
			ASSERT_NE(link.reason(), nullptr) << text;
			EXPECT_FALSE(linkConnected(link.link));
		} else if (linkConnected(link.link)) {
			connected++;
			EXPECT_EQ(link.reason(), nullptr);
		}
	}
	EXPECT_GT(connected, 100);
	EXPECT_GT(dropped, 100);
}
