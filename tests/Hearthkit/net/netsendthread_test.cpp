// The send side of the wire framing: the debug and check options of the
// send stream (a verify stream, re-checked frames, recorded compression
// state that reproduces the stream, the debug rings) and raw sends.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_memlink.h"
#include "ringstream.h"

extern "C" void hearthkitDoAutoRuns(void);

struct SendEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sSendEnv = testing::AddGlobalTestEnvironment(new SendEnv);

namespace {

HkBytes payload(int n, int seed)
{
	HkBytes b((size_t)n);
	for (int i = 0; i < n; i++)
		b[(size_t)i] = (uint8_t)((i * 31 + seed * 7) % 23);
	return b;
}

// Sets a setting for the scope.
struct Setting {
	int *var;
	int old;
	Setting(int *v, int value) : var(v), old(*v) { *v = value; }
	~Setting() { *var = old; }
};

uint32_t word(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

} // namespace

TEST(NetSendThread, CheckOptionsKeepTheStreamAndRaiseNothing)
{
	// The verify stream and the re-check of frames find nothing wrong in a
	// sound stream, with level switches in it.
	Setting verify(&netVerifySendZstream, 1);
	Setting contents(&netVerifyPacketContents, 1);
	HkAssertRecorder rec;
	HkMemLink tx(LINK_COMPRESS | LINK_CRC), rx(LINK_COMPRESS | LINK_CRC);
	tx.connectDirect();
	rx.connectDirect();
	ASSERT_NE(linkCompression(tx.link)->send_verify, nullptr);
	for (int i = 0; i < 30; i++)
		ASSERT_EQ(rx.feed(tx.frame(3, payload(50 + 400 * (i % 7), i), i % 4 == 1)), 1);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	ASSERT_EQ(rx.frames.size(), 30u);
	EXPECT_EQ(rx.frames[29].body, payload(50 + 400 * 1, 29));
}

TEST(NetSendThread, VerifyPacketContentsNamesWhatDiffers)
{
	HkAssertRecorder rec;
	HkMemLink tx(LINK_CRC);
	tx.connectDirect();
	Packet *pak = pktCreate(tx.link, 5);
	pktPutBits(pak, 32, 77);
	pktSendThreadFrame(pak);
	EXPECT_EQ(VerifyPacketContents(pak->data, pak), 1);
	EXPECT_EQ(rec.count(), 0);
	struct Case {
		int offset;
		const char *expr;
	} cases[] = {
		{0, "size == (unsigned)pkt->size"},
		{4, "crc == verify_crc"},
		{8, "seq_id == pkt->link->sent_seq_id"},
		{12, "crc == verify_crc"},
	};
	for (const Case &c : cases) {
		HkBytes frame(pak->data, pak->data + pak->size);
		frame[(size_t)c.offset] ^= 0x40;
		rec.clear();
		EXPECT_EQ(VerifyPacketContents(frame.data(), pak), 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_TRUE(rec.raised(c.expr)) << c.offset;
	}
	pktFree(&pak);
}

TEST(NetSendThread, RecordedCompressionStateReproducesTheStream)
{
	// With the smallest debug buffers the recording switches buffers many
	// times; the current buffer's snapshot and the chunks after it give the
	// wire bytes since the snapshot exactly.
	Setting save(&netSaveCompressState, 1);
	Setting size(&netSaveCompressBufferSize, 10);
	HkMemLink tx(LINK_COMPRESS), rx(LINK_COMPRESS);
	tx.connectDirect();
	rx.connectDirect();
	HkBytes wire;
	std::vector<HkBytes> frames;
	for (int i = 0; i < 40; i++) {
		HkBytes f = tx.frame(9, payload(100 + 37 * i, i), i == 20);
		wire.insert(wire.end(), f.begin(), f.end());
		ASSERT_EQ(rx.feed(f), 1);
	}
	ASSERT_EQ(rx.frames.size(), 40u);
	LinkCompression *c = linkCompression(tx.link);
	const LinkCompressDebugBuffer *d = &c->debug[c->debug_index];
	EXPECT_EQ(d->buffer_size, 1024);
	ASSERT_NE(d->snapshot, nullptr);
	z_stream replay;
	memset(&replay, 0, sizeof(replay));
	ASSERT_EQ(deflateCopy(&replay, d->snapshot), Z_OK);
	HkBytes out;
	uint8_t buf[8192];
	for (int pos = 0; pos < d->buffer_pos;) {
		uint32_t chunk = word(d->buffer + pos), frameSize = word(d->buffer + pos + 4), flush = word(d->buffer + pos + 8);
		ASSERT_LE(pos + 12 + (int)chunk, d->buffer_pos);
		EXPECT_LE(chunk, frameSize);
		replay.next_in = d->buffer + pos + 12;
		replay.avail_in = chunk;
		do {
			replay.next_out = buf;
			replay.avail_out = sizeof(buf);
			deflate(&replay, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
			out.insert(out.end(), buf, buf + (sizeof(buf) - replay.avail_out));
		} while (replay.avail_out == 0);
		pos += 12 + (int)chunk;
	}
	deflateEnd(&replay);
	ASSERT_GT(out.size(), 0u);
	ASSERT_LE(out.size(), wire.size());
	EXPECT_TRUE(std::equal(out.begin(), out.end(), wire.end() - (long)out.size()));

	// Switched off, the buffers go with the next packet.
	netSaveCompressState = 0;
	rx.feed(tx.frame(9, payload(10, 1)));
	EXPECT_EQ(c->debug_in_use, 0);
	EXPECT_EQ(c->debug[0].buffer, nullptr);
	EXPECT_EQ(c->debug[1].snapshot, nullptr);
}

TEST(NetSendThread, DebugRingsHoldEachStage)
{
	HkMemLink tx(LINK_COMPRESS | LINK_CRC | LINK_CRAZY_DEBUGGING), rx(LINK_COMPRESS | LINK_CRC | LINK_CRAZY_DEBUGGING);
	tx.connectDirect();
	rx.connectDirect();
	HkBytes frame = tx.frame(4, payload(300, 2));
	netSafeSend(tx.link, tx.link->sock, frame.data(), (int)frame.size());
	tx.takeOut();
	rx.feed(frame);
	struct Case {
		NetLink *link;
		int ring;
		uint32_t bytes;
	} cases[] = {
		{tx.link, LINK_RING_SEND_EARLY, 12 + 1 + 300},
		{tx.link, LINK_RING_SEND_COMPRESS, (uint32_t)frame.size()},
		{tx.link, LINK_RING_SEND_LATE, (uint32_t)frame.size()},
		{rx.link, LINK_RING_RECV_COMPRESS, (uint32_t)frame.size()},
		{rx.link, LINK_RING_RECV, 12 + 1 + 300},
	};
	for (const Case &c : cases) {
		RingStream *ring = linkDebugRing(c.link, c.ring);
		ASSERT_NE(ring, nullptr) << linkDebugRingName(c.ring);
		EXPECT_EQ(ring->size, (uint32_t)LINK_DEBUG_RING_SIZE);
		EXPECT_EQ(ringStreamGetWriteOffset(ring), c.bytes) << linkDebugRingName(c.ring);
	}
	// The compressed bytes are the wire bytes (no encryption here).
	EXPECT_EQ(memcmp(ringStreamGetBuffer(linkDebugRing(tx.link, LINK_RING_SEND_COMPRESS)), frame.data(), frame.size()), 0);
	EXPECT_STREQ(linkDebugRingName(LINK_RING_SEND_EARLY), "CrazyDebuggingSendEarly");
	EXPECT_STREQ(linkDebugRingName(LINK_RING_RECV), "CrazyDebuggingRecv");
	// A link without the flag keeps no rings.
	HkMemLink plain(LINK_CRC);
	plain.connectDirect();
	plain.frame(4, payload(10, 1));
	EXPECT_EQ(linkDebugRing(plain.link, LINK_RING_SEND_EARLY), nullptr);
}

TEST(NetSendThread, RawSendsAndTheirTransport)
{
	HkMemLink link(0);
	Packet *pak = pktCreateRaw(link.link);
	pktPutBytesRaw(pak, "hello", 5);
	EXPECT_EQ(pktSendRaw(&pak), 1);
	EXPECT_EQ(pak, nullptr);
	EXPECT_EQ(hkText(link.takeOut()), "hello");
	EXPECT_EQ(link.link->stats.send.packets, 1);
	EXPECT_EQ(link.link->stats.send.real_bytes, 5);
	EXPECT_EQ(link.link->outbox, 0);
	// Without a transport nothing goes out, and the packet is freed.
	link.link->memory_out = nullptr;
	pak = pktCreateRaw(link.link);
	pktPutBytesRaw(pak, "x", 1);
	EXPECT_EQ(pktSendRaw(&pak), 0);
	EXPECT_EQ(pak, nullptr);
	Packet *none = nullptr;
	EXPECT_EQ(pktSendRaw(&none), 0);
	EXPECT_EQ(pktSendRaw(nullptr), 0);
	// Queued ids are process-wide and rising.
	HkMemLink a(0), b(0);
	Packet *p1 = pktCreate(a.link, 1), *p2 = pktCreate(b.link, 1);
	pktSendThreadFrame(p1);
	pktSendThreadFrame(p2);
	EXPECT_EQ(p2->id, p1->id + 1);
	EXPECT_EQ(pktQueuedPacketCount(), p2->id);
	pktFree(&p1);
	pktFree(&p2);
}
