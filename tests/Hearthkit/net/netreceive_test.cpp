// The receive side of the wire framing over memory: frames split across and
// within reads under every option set, the framing errors and their
// reasons, the frame and handshake limits, and random input.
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

#include "hk_asserthook.h"
#include "hk_latelink.h"
#include "hk_memlink.h"
#include "memtrack.h"
#include "netcomm.h"

extern "C" void hearthkitDoAutoRuns(void);

struct ReceiveEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sReceiveEnv = testing::AddGlobalTestEnvironment(new ReceiveEnv);

namespace {

void putWord(HkBytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back((uint8_t)(v >> (8 * i)));
}

// A frame built by hand from the wire form: length, with CRC the Adler-32
// of the body and the sequence id, then the body.
HkBytes handFrame(bool crc, const HkBytes &body, uint32_t seq = 1, int64_t length = -1, int64_t checksum = -1)
{
	HkBytes f;
	uint32_t len = (uint32_t)(length >= 0 ? length : (int64_t)body.size() + (crc ? 12 : 4));
	putWord(f, len);
	if (crc) {
		putWord(f, (uint32_t)(checksum >= 0 ? checksum : adler32(1, body.data(), (uInt)body.size())));
		putWord(f, seq);
	}
	f.insert(f.end(), body.begin(), body.end());
	return f;
}

HkBytes payload(int n, uint32_t seed)
{
	HkBytes b((size_t)n);
	std::mt19937 rng(seed);
	for (auto &c : b)
		c = (uint8_t)(rng() % 7); // compressible, not constant
	return b;
}

// Option sets of a framed stream (encryption is covered with the handshake).
const int kOptionSets[] = {0, LINK_CRC, LINK_COMPRESS, LINK_CRC | LINK_COMPRESS, LINK_CRC | LINK_PACKET_VERIFY};

// A sender and receiver over memory with the same options.
struct Pair {
	HkMemLink tx, rx;
	explicit Pair(int flags) : tx(flags), rx(flags)
	{
		tx.connectDirect();
		rx.connectDirect();
	}
};

} // namespace

TEST(NetReceive, CommandOnlyFramesAndTheirLayout)
{
	// A packet whose only field is its command: 5 bytes without options,
	// 13 with CRC (length, Adler-32 of the body, sequence id 1, 2 ...).
	Pair plain(0);
	EXPECT_EQ(plain.tx.frame(9, {}), (HkBytes{5, 0, 0, 0, 9}));
	Pair crc(LINK_CRC);
	HkBytes f1 = crc.tx.frame(9, {});
	HkBytes f2 = crc.tx.frame(9, {});
	EXPECT_EQ(f1, handFrame(true, {9}, 1));
	EXPECT_EQ(f2, handFrame(true, {9}, 2));
	ASSERT_EQ(f1.size(), 13u);
	EXPECT_EQ(crc.rx.feed(f1), 1);
	EXPECT_EQ(crc.rx.feed(f2), 1);
	ASSERT_EQ(crc.rx.frames.size(), 2u);
	EXPECT_EQ(crc.rx.frames[1].cmd, 9);
	EXPECT_TRUE(crc.rx.frames[1].body.empty());
	EXPECT_EQ(crc.rx.link->recv_seq_id, 2);
}

TEST(NetReceive, TwoFramesInOneReadAndOneFrameOverThreeReads)
{
	for (int flags : kOptionSets) {
		SCOPED_TRACE(flags);
		Pair p(flags);
		HkBytes a = p.tx.frame(1, payload(40, 1));
		HkBytes b = p.tx.frame(2, payload(3000, 2));
		HkBytes c = p.tx.frame(3, payload(700, 3));
		HkBytes ab = a;
		ab.insert(ab.end(), b.begin(), b.end());
		ASSERT_EQ(p.rx.feed(ab), 1);
		ASSERT_EQ(p.rx.frames.size(), 2u);
		EXPECT_EQ(p.rx.frames[0].body, payload(40, 1));
		EXPECT_EQ(p.rx.frames[1].body, payload(3000, 2));
		// Three reads: nothing until the third.
		size_t third = c.size() / 3;
		ASSERT_EQ(p.rx.feed(c.data(), (int)third), 1);
		ASSERT_EQ(p.rx.feed(c.data() + third, (int)third), 1);
		EXPECT_EQ(p.rx.frames.size(), 2u);
		ASSERT_EQ(p.rx.feed(c.data() + 2 * third, (int)(c.size() - 2 * third)), 1);
		ASSERT_EQ(p.rx.frames.size(), 3u);
		EXPECT_EQ(p.rx.frames[2].cmd, 3);
		EXPECT_EQ(p.rx.frames[2].body, payload(700, 3));
		EXPECT_EQ(p.rx.frames[2].id, 3u);
		EXPECT_EQ(p.rx.reason(), nullptr);
	}
}

TEST(NetReceive, AStreamSplitAtEveryByteOffset)
{
	for (int flags : kOptionSets) {
		SCOPED_TRACE(flags);
		// The sender's stream is continuous: frame it once, replay it to a
		// fresh receiver per cut.
		HkBytes stream;
		std::vector<HkBytes> bodies;
		{
			HkMemLink tx(flags);
			tx.connectDirect();
			for (int i = 0; i < 4; i++) {
				bodies.push_back(payload(20 + 37 * i, 10 + i));
				HkBytes f = tx.frame(10 + i, bodies.back());
				stream.insert(stream.end(), f.begin(), f.end());
			}
		}
		for (size_t cut = 0; cut <= stream.size(); cut++) {
			HkMemLink rx(flags);
			rx.connectDirect();
			ASSERT_EQ(rx.feed(stream.data(), (int)cut), 1) << cut;
			ASSERT_EQ(rx.feed(stream.data() + cut, (int)(stream.size() - cut)), 1) << cut;
			ASSERT_EQ(rx.frames.size(), bodies.size()) << cut;
			for (size_t i = 0; i < bodies.size(); i++) {
				EXPECT_EQ(rx.frames[i].cmd, 10 + (int)i);
				EXPECT_EQ(rx.frames[i].body, bodies[i]) << cut;
			}
		}
	}
}

TEST(NetReceive, ANoCompressPacketInTheMiddleOfACompressedStream)
{
	Pair p(LINK_COMPRESS | LINK_CRC);
	HkBytes body = payload(2000, 5);
	HkBytes a = p.tx.frame(1, body);
	HkBytes stored = p.tx.frame(2, body, true);
	HkBytes c = p.tx.frame(3, body);
	// Level 0 stores the frame: its body shows up as it is; the stream then
	// compresses again.
	EXPECT_GT(stored.size(), body.size());
	EXPECT_NE(std::search(stored.begin(), stored.end(), body.begin(), body.end()), stored.end());
	EXPECT_LT(c.size(), body.size() / 2);
	for (const HkBytes *f : {&a, &stored, &c})
		ASSERT_EQ(p.rx.feed(*f), 1);
	ASSERT_EQ(p.rx.frames.size(), 3u);
	for (const HkFrame &f : p.rx.frames)
		EXPECT_EQ(f.body, body);
}

TEST(NetReceive, FramingErrorsCloseTheLinkWithTheirReasons)
{
	const HkBytes body = {7, 1, 2, 3};
	HkBytes badCrc = handFrame(true, body, 1, -1, 12345);
	HkBytes gap = handFrame(true, body, 2);
	HkBytes huge = handFrame(false, body, 1, 0x7FFFFFF0);
	struct Case {
		const char *name;
		int flags;
		HkBytes bytes;
		const char *reason;
	} cases[] = {
		{"CRC length 11", LINK_CRC, handFrame(true, {7}, 1, 11), "size < NET_LINK_PACKET_HEADER_SIZE(link)"},
		{"plain length 3", 0, handFrame(false, {7}, 1, 3), "size < NET_LINK_PACKET_HEADER_SIZE(link)"},
		{"negative length", 0, handFrame(false, {7}, 1, 0x80000000u), "size < NET_LINK_PACKET_HEADER_SIZE(link)"},
		{"checksum mismatch", LINK_CRC, badCrc, "crc != local_crc"},
		// A gap shows with the first 12 bytes, before the rest of the frame.
		{"sequence gap, 12 bytes", LINK_CRC, HkBytes(gap.begin(), gap.begin() + 12), "seq_id != link->recv_seq_id + 1"},
		{"length over the limit", 0, HkBytes(huge.begin(), huge.begin() + 4), "size > linkGetMaxFrameSize(link)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkMemLink rx(c.flags);
		rx.connectDirect();
		EXPECT_EQ(rx.feed(c.bytes), 0);
		EXPECT_STREQ(rx.reason(), c.reason);
		EXPECT_TRUE(rx.frames.empty());
		EXPECT_FALSE(linkConnected(rx.link));
		// Nothing more is read on a closed link.
		EXPECT_EQ(rx.feed(handFrame(c.flags & LINK_CRC, body, 1)), 0);
		EXPECT_TRUE(rx.frames.empty());
	}
	// A frame that is still missing bytes waits and says how many.
	HkMemLink rx(LINK_CRC);
	rx.connectDirect();
	HkBytes f = handFrame(true, payload(100, 1), 1);
	ASSERT_EQ(rx.feed(f.data(), 30), 1);
	EXPECT_EQ(rx.link->bytesWaitingToRecv, (int)f.size() - 30);
}

TEST(NetReceive, FrameLimitHoldsForInflatedData)
{
	// The limit is settable per link; inflated data meet it as they are
	// produced, so a well-compressed oversized frame never fills memory.
	HkMemLink tx(LINK_COMPRESS), rx(LINK_COMPRESS);
	tx.connectDirect();
	rx.connectDirect();
	linkSetMaxFrameSize(rx.link, 4096);
	EXPECT_EQ(linkGetMaxFrameSize(rx.link), 4096);
	EXPECT_EQ(rx.feed(tx.frame(1, HkBytes(4000, 0))), 1);
	ASSERT_EQ(rx.frames.size(), 1u);
	HkBytes bomb = tx.frame(1, HkBytes(8 << 20, 0)); // 8 MB of zeros, about 8 KB on the wire
	EXPECT_LT(bomb.size(), 64u * 1024);
	EXPECT_EQ(rx.feed(bomb), 0);
	EXPECT_STREQ(rx.reason(), "size > linkGetMaxFrameSize(link)");
	EXPECT_LT(rx.link->recv_pak->max_size, 1 << 20);
	linkSetMaxFrameSize(rx.link, 0);
	EXPECT_EQ(linkGetMaxFrameSize(rx.link), LINK_DEFAULT_MAX_FRAME_SIZE);
}

TEST(NetReceive, BrokenCompressedStreamCloses)
{
	HkMemLink rx(LINK_COMPRESS);
	rx.connectDirect();
	HkBytes junk = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
	EXPECT_EQ(rx.feed(junk), 0);
	EXPECT_STREQ(rx.reason(), "async_bytes_read < 0");
}

TEST(NetReceive, HandshakeBlockLongerThan64KBCloses)
{
	HkMemLink server(0, true);
	HkBytes text = hkBytes("Veldane 2\n");
	text.resize(70000, 'x');
	// No terminator in sight: waits up to the limit, then closes.
	EXPECT_EQ(server.feed(text.data(), 60000), 1);
	EXPECT_EQ(server.feed(text.data() + 60000, 10000), 0);
	EXPECT_STREQ(server.reason(), "handshake header too long");
	EXPECT_EQ(server.takeOut().size(), 0u);
}

TEST(NetReceive, RandomAndMutatedStreamsInRandomPieces)
{
	// Fixed seed. Every run ends in a dispatched stream or a closed link with
	// a reason; a plain frame never holds more than the bytes received.
	std::mt19937 rng(0x88u);
	int closed = 0, clean = 0;
	for (int round = 0; round < 1500; round++) {
		int flags = kOptionSets[rng() % 4];
		HkBytes stream;
		{
			HkMemLink tx(flags);
			tx.connectDirect();
			int packets = 1 + (int)(rng() % 5);
			for (int i = 0; i < packets; i++) {
				HkBytes f = tx.frame((int)(rng() % 219), payload((int)(rng() % 300), rng()), rng() % 4 == 0);
				stream.insert(stream.end(), f.begin(), f.end());
			}
		}
		switch (rng() % 4) {
		case 0: break; // intact
		case 1: // flipped bytes
			for (int k = 0, n = 1 + (int)(rng() % 4); k < n; k++)
				stream[rng() % stream.size()] ^= (uint8_t)(1 + rng() % 255);
			break;
		case 2: // random bytes
			for (auto &b : stream)
				b = (uint8_t)rng();
			break;
		case 3: // cut short or padded
			stream.resize(rng() % (stream.size() + 20), (uint8_t)rng());
			break;
		}
		HkMemLink rx(flags);
		rx.connectDirect();
		linkSetMaxFrameSize(rx.link, 1 + (int)(rng() % 100000));
		size_t pos = 0;
		int ok = 1;
		while (pos < stream.size() && ok) {
			size_t n = 1 + rng() % 64;
			if (n > stream.size() - pos)
				n = stream.size() - pos;
			// A copy of exactly the piece: a read past it would be a read past
			// what the transport gave.
			HkBytes piece(stream.begin() + (long)pos, stream.begin() + (long)(pos + n));
			ok = rx.feed(piece);
			pos += n;
		}
		if (!ok) {
			closed++;
			ASSERT_NE(rx.reason(), nullptr);
		} else {
			clean++;
			EXPECT_EQ(rx.reason(), nullptr);
		}
		if (!(flags & LINK_COMPRESS)) {
			for (const HkFrame &f : rx.frames) {
				ASSERT_LE(f.body.size(), stream.size());
			}
		}
	}
	EXPECT_GT(closed, 100);
	EXPECT_GT(clean, 100);
}

TEST(NetReceive, UncompressInflatesBehindTheSize)
{
	// The bytes behind size are inflated in place of themselves; size stays
	// where it was; a broken stream gives -1.
	HkMemLink tx(LINK_COMPRESS), rx(LINK_COMPRESS);
	tx.connectDirect();
	rx.connectDirect();
	HkBytes a = tx.frame(3, payload(900, 4));
	HkBytes b = tx.frame(4, payload(20, 5));
	Packet *pak = rx.link->recv_pak;
	pktPutBytesRaw(pak, "kept", 4);
	for (const HkBytes *f : {&a, &b}) {
		pak->size = 4;
		pktPutBytesRaw(pak, f->data(), (int)f->size());
		pak->size = 4;
		int n = pktUncompress(pak, (int)f->size());
		ASSERT_EQ(n, f == &a ? 4 + 1 + 900 : 4 + 1 + 20);
		EXPECT_EQ(pak->size, 4);
		EXPECT_EQ(memcmp(pak->data, "kept", 4), 0);
		EXPECT_EQ(pak->data[4], (uint8_t)n);
		EXPECT_EQ(pak->data[8], f == &a ? 3 : 4);
	}
	pak->size = 4;
	pktPutBytesRaw(pak, "\xFF\xFF\xFF\xFF", 4);
	pak->size = 4;
	EXPECT_EQ(pktUncompress(pak, 4), -1);
	pak->size = 0;
}

namespace {

// The HTTP layer's part, as a program that has it installs it.
struct XmlRpcSide {
	int repurposed = 0;
	std::vector<std::string> requests; // what reached netreceive_processXMLRPC
	std::vector<void *> cleaned;
	bool takeLink = true;              // the repurpose step claims the link
};
XmlRpcSide gXml;
int gXmlUserData;

void fakeRepurpose(NetLink *link, Packet *pak)
{
	gXml.repurposed++;
	if (gXml.takeLink) {
		link->flags |= LINK_REPURPOSED_XMLRPC | LINK_RAW;
		link->connected = 1;
	}
}
void *fakeCreate(NetLink *link) { return &gXmlUserData; }
void fakeProcess(NetLink *link, Packet *pak)
{
	gXml.requests.push_back(std::string((const char *)pak->data + pak->idx, (size_t)(pak->size - pak->idx)));
}
void fakeCleanup(void *userData) { gXml.cleaned.push_back(userData); }

struct XmlRpcOverrides {
	HkLateLinkOverride repurpose{"netreceive_repurposeLinkForXMLRPC", netreceive_repurposeLinkForXMLRPC, fakeRepurpose};
	HkLateLinkOverride create{"netreceive_createXMLRPCUserData", netreceive_createXMLRPCUserData, fakeCreate};
	HkLateLinkOverride process{"netreceive_processXMLRPC", netreceive_processXMLRPC, fakeProcess};
	HkLateLinkOverride cleanup{"netlink_cleanupXMLRPCUserData", netlink_cleanupXMLRPCUserData, fakeCleanup};
};

} // namespace

// Without the HTTP layer every XML-RPC function of the link layer is a
// fatal assertion naming the missing library.
TEST(NetReceive, XmlRpcDefaultsAssertTheHttpLayerIsMissing)
{
	const char *const repurposed =
		"Link flagged as LINK_REPURPOSED_XMLRPC in an executable not linked against HttpLib!";
	HkMemLink server(LINK_ALLOW_XMLRPC, true);
	Packet *pak = pktCreateRawSize(NULL, 16);
	struct Case {
		const char *name;
		void (*call)(NetLink *, Packet *);
		const char *msg;
	};
	const Case cases[] = {
		{"verify", [](NetLink *, Packet *) { netcomm_verifyXMLRPCIsLinkedIn(); },
			"Link flagged as LINK_ALLOW_XMLRPC in an executable not linked against HttpLib!"},
		{"repurpose", [](NetLink *l, Packet *p) { netreceive_repurposeLinkForXMLRPC(l, p); }, repurposed},
		{"create", [](NetLink *l, Packet *) { EXPECT_EQ(netreceive_createXMLRPCUserData(l), nullptr); }, repurposed},
		{"process", [](NetLink *l, Packet *p) { netreceive_processXMLRPC(l, p); }, repurposed},
		{"cleanup", [](NetLink *, Packet *) { netlink_cleanupXMLRPCUserData(&gXmlUserData); }, repurposed},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkAssertRecorder rec;
		c.call(server.link, pak);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().msg, c.msg);
	}
	pktFree(&pak);
	EXPECT_EQ(server.link->flags & LINK_REPURPOSED_XMLRPC, 0);
}

// Which first headers of an accepted link go to the HTTP layer: only a
// "POST " request longer than 5 bytes on a listen that allows XML-RPC, and
// the link then skips the handshake and the connect callback, takes the
// HTTP layer's user data and hands it every later message, the request's
// body first.
TEST(NetReceive, XmlRpcRequestsRepurposeTheLink)
{
	XmlRpcOverrides overrides;
	const std::string request = "POST /RPC2 HTTP/1.0\r\nContent-Length: 4\r\n\r\n";
	struct Case {
		const char *name;
		int flags;
		bool serverSide;
		bool takeLink;
		std::string first;
		int repurposed;
		std::vector<std::string> requests;
		int connects;
	};
	const Case cases[] = {
		{"request with its body", LINK_ALLOW_XMLRPC, true, true, request + "<x/>", 1, {request, "<x/>"}, 0},
		{"request alone", LINK_ALLOW_XMLRPC, true, true, request, 1, {request}, 0},
		// The others are handshakes, refused as such (a server's refusal
		// runs no connect callback, a client's answer does).
		{"header of exactly POST and CRLFs", LINK_ALLOW_XMLRPC, true, true, "POST\r\n\r\n", 0, {}, 0},
		{"not a POST", LINK_ALLOW_XMLRPC, true, true, "GET / HTTP/1.0\r\n\r\n", 0, {}, 0},
		{"listen without ALLOW_XMLRPC", 0, true, true, request, 0, {}, 0},
		{"client side", LINK_ALLOW_XMLRPC, false, true, request, 0, {}, 1},
		{"repurpose declines", LINK_ALLOW_XMLRPC, true, false, request, 1, {}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gXml = XmlRpcSide();
		gXml.takeLink = c.takeLink;
		HkAssertRecorder rec;
		{
			HkMemLink server(c.flags, c.serverSide);
			server.link->lost_user_data_ownership = 0;
			server.link->user_data = hkCalloc(1, 8); // the listen's zeroed block
			server.listen.user_data_size = 8;
			server.feed(hkBytes(c.first.c_str()));
			EXPECT_EQ(gXml.repurposed, c.repurposed);
			EXPECT_EQ(gXml.requests, c.requests);
			bool xml = !c.requests.empty();
			EXPECT_EQ(server.connects, c.connects);
			if (xml) {
				EXPECT_EQ(server.link->user_data, &gXmlUserData);
				server.feed(hkBytes("more"));
				EXPECT_EQ(gXml.requests.back(), "more");
				EXPECT_TRUE(gXml.cleaned.empty());
			}
		}
		// Freeing the link releases the HTTP layer's data once, and only it.
		bool xml = !c.requests.empty();
		EXPECT_EQ(gXml.cleaned, xml ? std::vector<void *>{&gXmlUserData} : std::vector<void *>{});
		EXPECT_EQ(rec.asserts(), 0);
	}
}
