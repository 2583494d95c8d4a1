// The send side of the wire framing: the debug and check options of the
// send stream (a verify stream, re-checked frames, recorded compression
// state that reproduces the stream, the debug rings) and raw sends.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "estring.h"
#include "hk_memlink.h"
#include "netcomm.h"
#include "ringstream.h"
#include "sock.h"

extern "C" void hearthkitDoAutoRuns(void);

// googletest calls SetUp before the first test runs, so whatever the autoruns register is in place
// by the time a test creates a link.
struct SendEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. googletest owns the object and
// deletes it, so nothing here may free it.
static testing::Environment *const sSendEnv = testing::AddGlobalTestEnvironment(new SendEnv);

namespace {

// A repeatable body: values stay in 0..22 and repeat every 23 bytes, so deflate has something to
// compress. payload(3, 1) gives 7, 15, 0 from 7 % 23, 38 % 23 and 69 % 23. Seeds that differ by a
// multiple of 23 give the same bytes.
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
	// The initialiser list reads the old value before the body overwrites it. Two Settings on one
	// variable unwind correctly because destructors run in reverse order.
	Setting(int *v, int value) : var(v), old(*v) { *v = value; }
	~Setting() { *var = old; }
};

// Copies instead of casting, since the words read from frames and debug buffers may sit at
// unaligned offsets. The bytes are taken in host order.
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
	// Proves that the option took effect. Without a verify stream the loop below would pass while
	// checking nothing.
	ASSERT_NE(linkCompression(tx.link)->send_verify, nullptr);
	// Bodies run from 50 to 2450 bytes, and the third argument is true for i = 1, 5, 9 up to 29.
	// Each frame must come out as one fed frame before the next is built, as both ends carry state
	// from frame to frame.
	for (int i = 0; i < 30; i++)
		ASSERT_EQ(rx.feed(tx.frame(3, payload(50 + 400 * (i % 7), i), i % 4 == 1)), 1);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	ASSERT_EQ(rx.frames.size(), 30u);
	// 29 % 7 is 1, so the last body has 450 bytes. It is decoded with the history of the 29 frames
	// before it.
	EXPECT_EQ(rx.frames[29].body, payload(50 + 400 * 1, 29));
}

TEST(NetSendThread, VerifyPacketContentsNamesWhatDiffers)
{
	HkAssertRecorder rec;
	HkMemLink tx(LINK_CRC);
	tx.connectDirect();
	Packet *pak = pktCreate(tx.link, 5);
	pktPutBits(pak, 32, 77);
	// Only frames the packet: size, CRC and sequence id are filled in, nothing is queued, and the
	// packet still belongs to the test, which frees it at the end.
	pktSendThreadFrame(pak);
	EXPECT_EQ(VerifyPacketContents(pak->data, pak), 1);
	EXPECT_EQ(rec.count(), 0);
	// Offsets into the frame: size word at 0, CRC at 4, sequence id at 8 and the command byte at
	// 12. Changing the stored CRC or a byte it covers ends in the same CRC expression, so that
	// text appears twice.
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
		// Each case damages its own copy, so the packet stays sound as the reference and the
		// damage of one case does not carry into the next.
		HkBytes frame(pak->data, pak->data + pak->size);
		// Flipping one bit guarantees a different value, whatever the byte held.
		frame[(size_t)c.offset] ^= 0x40;
		rec.clear();
		EXPECT_EQ(VerifyPacketContents(frame.data(), pak), 0);
		// One damaged byte must raise exactly one assert, so the report names the field at fault
		// and not a string of follow-on mismatches.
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
	// The value is an exponent: 10 gives 1 << 10 = 1024 bytes, which the buffer_size check below
	// confirms.
	Setting size(&netSaveCompressBufferSize, 10);
	HkMemLink tx(LINK_COMPRESS), rx(LINK_COMPRESS);
	tx.connectDirect();
	rx.connectDirect();
	HkBytes wire;
	std::vector<HkBytes> frames;
	for (int i = 0; i < 40; i++) {
		// Bodies grow from 100 to 1543 bytes, about 32 KB in all, which is many times what one
		// 1024-byte debug buffer can hold.
		HkBytes f = tx.frame(9, payload(100 + 37 * i, i), i == 20);
		wire.insert(wire.end(), f.begin(), f.end());
		ASSERT_EQ(rx.feed(f), 1);
	}
	ASSERT_EQ(rx.frames.size(), 40u);
	LinkCompression *c = linkCompression(tx.link);
	// debug_index names the buffer being filled now. Its snapshot is the deflate state from before
	// the first chunk recorded in it.
	const LinkCompressDebugBuffer *d = &c->debug[c->debug_index];
	EXPECT_EQ(d->buffer_size, 1024);
	ASSERT_NE(d->snapshot, nullptr);
	z_stream replay;
	memset(&replay, 0, sizeof(replay));
	// The replay works on a copy, so the snapshot stays untouched and owned by the link. The copy
	// has its own allocations and needs the deflateEnd below.
	ASSERT_EQ(deflateCopy(&replay, d->snapshot), Z_OK);
	HkBytes out;
	uint8_t buf[8192];
	for (int pos = 0; pos < d->buffer_pos;) {
		// Each record is three words, the chunk length, the frame size and the flush flag,
		// followed by the chunk's bytes. The next record therefore starts 12 + chunk bytes further
		// on.
		uint32_t chunk = word(d->buffer + pos), frameSize = word(d->buffer + pos + 4), flush = word(d->buffer + pos + 8);
		// Checked before the bytes are used: a wrong length would make deflate read past the
		// recorded data.
		ASSERT_LE(pos + 12 + (int)chunk, d->buffer_pos);
		EXPECT_LE(chunk, frameSize);
		replay.next_in = d->buffer + pos + 12;
		replay.avail_in = chunk;
		// A completely filled output buffer may mean that deflate holds more, so it is called
		// again until it leaves room. Stopping early would lose bytes and shift all later output.
		do {
			replay.next_out = buf;
			replay.avail_out = sizeof(buf);
			// The flush mode has to match the original call, because Z_SYNC_FLUSH adds bytes of
			// its own to the stream.
			deflate(&replay, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
			out.insert(out.end(), buf, buf + (sizeof(buf) - replay.avail_out));
		} while (replay.avail_out == 0);
		pos += 12 + (int)chunk;
	}
	deflateEnd(&replay);
	ASSERT_GT(out.size(), 0u);
	ASSERT_LE(out.size(), wire.size());
	// The snapshot was taken partway through the run, so the replay yields only the end of the
	// stream and is compared with the last out.size() bytes of the wire.
	EXPECT_TRUE(std::equal(out.begin(), out.end(), wire.end() - (long)out.size()));

	// Switched off, the buffers go with the next packet.
	netSaveCompressState = 0;
	// Clearing the setting does nothing by itself; compressing this frame is what releases the
	// buffers, so it has to come before the checks.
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
	// frame() hands its bytes back, so the write is made by hand here to reach the last send
	// stage. takeOut then discards the written copy, and the receiver is fed the frame once.
	netSafeSend(tx.link, tx.link->sock, frame.data(), (int)frame.size());
	tx.takeOut();
	rx.feed(frame);
	// The uncompressed stages hold 313 bytes: 12 for size, CRC and sequence id, 1 for the command
	// and 300 of body. The other three hold the frame as it is on the wire.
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
		// The write offset equals the number of bytes written only while the ring has not wrapped,
		// which holds for a single small frame.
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
	// connectDirect is not called: a raw send works on a link that is not connected, whereas
	// pktSend refuses one.
	HkMemLink link(0);
	Packet *pak = pktCreateRaw(link.link);
	pktPutBytesRaw(pak, "hello", 5);
	EXPECT_EQ(pktSendRaw(&pak), 1);
	EXPECT_EQ(pak, nullptr);
	EXPECT_EQ(hkText(link.takeOut()), "hello");
	EXPECT_EQ(link.link->stats.send.packets, 1);
	// Raw bytes get no size word, CRC or sequence id, so the five letters are all that is counted.
	EXPECT_EQ(link.link->stats.send.real_bytes, 5);
	EXPECT_EQ(link.link->outbox, 0);
	// Without a transport nothing goes out, and the packet is freed.
	link.link->memory_out = nullptr;
	pak = pktCreateRaw(link.link);
	pktPutBytesRaw(pak, "x", 1);
	EXPECT_EQ(pktSendRaw(&pak), 0);
	EXPECT_EQ(pak, nullptr);
	Packet *none = nullptr;
	// A pointer to a null packet and a null pointer are both accepted and reported as nothing
	// sent.
	EXPECT_EQ(pktSendRaw(&none), 0);
	EXPECT_EQ(pktSendRaw(nullptr), 0);
	// Queued ids are process-wide and rising.
	HkMemLink a(0), b(0);
	Packet *p1 = pktCreate(a.link, 1), *p2 = pktCreate(b.link, 1);
	pktSendThreadFrame(p1);
	pktSendThreadFrame(p2);
	// The id is given out while framing, from one counter shared by all links, so two packets on
	// different links get neighbouring ids. The count equals the last id handed out.
	EXPECT_EQ(p2->id, p1->id + 1);
	EXPECT_EQ(pktQueuedPacketCount(), p2->id);
	pktFree(&p1);
	pktFree(&p2);
}

// ---- Sends through the send worker --------------------------------------------------------

namespace {

// A connected pair over memory: what the client writes is fed to the server.
struct MemPair {
	HkMemLink client, server;
	// Both ends get the same flags, as the receiver must expect the framing and checks that the
	// sender applied.
	explicit MemPair(int flags = LINK_CRC) : client(flags), server(flags, true)
	{
		client.connectDirect();
		server.connectDirect();
	}
	// Hands everything the client wrote to the server; the frames it saw.
	std::vector<HkFrame> deliver()
	{
		// Cleared first, so the result holds only frames from this call. takeOut empties the
		// transport as well, which makes a second call in a row return nothing.
		server.frames.clear();
		HkBytes bytes = client.takeOut();
		if (!bytes.empty())
			server.feed(bytes);
		return server.frames;
	}
};

// size counts the whole unframed packet, including the 5 bytes pktCreate already wrote. Size 100
// thus gives 95 body bytes, seeded by the command so that a receiver's copy can be recomputed. A
// size at or below those 5 bytes gives a packet without body.
Packet *packetOfSize(NetLink *link, int cmd, int size)
{
	Packet *pak = pktCreate(link, cmd);
	HkBytes fill = payload(size > pak->size ? size - pak->size : 0, cmd);
	if (!fill.empty())
		pktPutBytesRaw(pak, fill.data(), (int)fill.size());
	return pak;
}

} // namespace

TEST(NetSendThread, QueuedPacketsGoOutInOneWriteAtTheFlush)
{
	MemPair pair;
	NetLink *link = pair.client.link;
	for (int i = 0; i < 3; i++) {
		Packet *pak = packetOfSize(link, 20 + i, 100);
		ASSERT_EQ(pktSendNoFlush(&pak), 1);
		EXPECT_EQ(pak, nullptr);
	}
	// Held in the link's queue until a flush.
	EXPECT_EQ(link->socket_writes, 0u);
	EXPECT_EQ(link->outbox, 3);
	EXPECT_TRUE(pair.deliver().empty());
	// The counters are read straight afterwards, so the test depends on linkFlush returning only
	// when the queue has been written.
	linkFlush(link);
	EXPECT_EQ(link->socket_writes, 1u);
	EXPECT_EQ(link->outbox, 0);
	std::vector<HkFrame> frames = pair.deliver();
	ASSERT_EQ(frames.size(), 3u);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(frames[(size_t)i].cmd, 20 + i);
		EXPECT_EQ(frames[(size_t)i].body, payload(100 - 5, 20 + i)) << i;
	}
	EXPECT_EQ(link->stats.send.packets, 3);
	// 3 x (100 + 8 bytes of CRC and sequence id)
	EXPECT_EQ(link->stats.send.bytes, 324);
	// A second flush with nothing queued writes nothing.
	linkFlush(link);
	EXPECT_EQ(link->socket_writes, 1u);
	EXPECT_EQ(link->outbox, 0);
}

TEST(NetSendThread, FlushRulesOfTheSendCalls)
{
	// With a limit of 200 the second 100-byte packet triggers the write and the 50-byte one stays
	// queued. In the last row two packets of 300000 bytes pass 524288, and that one flush takes
	// two writes: a full buffer and the rest.
	struct Case {
		const char *what;
		int linkFlags;
		int flushLimit;
		int sizes[3];
		bool noFlush;
		unsigned writes; // after the three sends, without linkFlush
	};
	const Case cases[] = {
		{"plain sends wait for a flush", LINK_CRC, 0, {100, 100, 100}, false, 0},
		{"FORCE_FLUSH writes each send", LINK_CRC | LINK_FORCE_FLUSH, 0, {100, 100, 100}, false, 3},
		{"no-flush sends ignore FORCE_FLUSH", LINK_CRC | LINK_FORCE_FLUSH, 0, {100, 100, 100}, true, 0},
		{"the flush limit is reached at the second", LINK_CRC, 200, {100, 100, 50}, false, 1},
		{"512 KB queued flushes any send", LINK_CRC, 0, {300000, 300000, 100}, true, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		MemPair pair(c.linkFlags);
		NetLink *link = pair.client.link;
		linkSetFlushLimit(link, c.flushLimit);
		for (int size : c.sizes) {
			Packet *pak = packetOfSize(link, 30, size);
			ASSERT_EQ(c.noFlush ? pktSendNoFlush(&pak) : pktSend(&pak), 1);
		}
		// Read before linkFlush, because that call would add a write for whatever is still queued
		// and hide which send caused a flush.
		EXPECT_EQ(link->socket_writes, c.writes);
		linkFlush(link);
		EXPECT_EQ(link->outbox, 0);
		EXPECT_EQ(pair.deliver().size(), 3u);
	}
}

TEST(NetSendThread, ASingleQueuedPacketIsWrittenWithoutTheBuffer)
{
	MemPair pair;
	NetLink *link = pair.client.link;
	Packet *pak = packetOfSize(link, 9, 2000);
	ASSERT_EQ(pktSend(&pak), 1);
	linkFlush(link);
	EXPECT_EQ(link->socket_writes, 1u);
	ASSERT_EQ(pair.deliver().size(), 1u);
	// More than 512 KB in the queue: the buffer is written whenever it is
	// full, then the rest.
	for (int i = 0; i < 3; i++) {
		pak = packetOfSize(link, 10 + i, 200000);
		ASSERT_EQ(pktSendNoFlush(&pak), 1);
	}
	// Three framed packets make 3 x 200008 = 600024 bytes: one write of 524288 and one of the
	// remaining 75736.
	linkFlush(link);
	EXPECT_EQ(link->socket_writes, 1u + 2u);
	std::vector<HkFrame> frames = pair.deliver();
	ASSERT_EQ(frames.size(), 3u);
	EXPECT_EQ(frames[2].body, payload(200000 - 5, 12));
}

TEST(NetSendThread, DefaultPacketSizeFollowsTheSends)
{
	// A packet larger than the default raises it to the next power of two strictly above the
	// packet, so 1024 gives 2048. A packet that fits, 512 with a default of 512, changes nothing.
	// 300000 would need more than 262144 and leaves the default alone.
	struct Case {
		int size;
		int before;
		int after;
	};
	const Case cases[] = {
		{600, 512, 1024},
		{1024, 512, 2048},
		{512, 512, 512},
		{513, 512, 1024},
		{262143, 512, 262144},
		{300000, 1024, 1024},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		MemPair pair;
		NetLink *link = pair.client.link;
		link->default_pktsize = c.before;
		Packet *pak = packetOfSize(link, 5, c.size);
		ASSERT_EQ(pak->size, c.size);
		ASSERT_EQ(pktSend(&pak), 1);
		EXPECT_EQ(link->default_pktsize, c.after);
		linkFlush(link);
	}
}

TEST(NetSendThread, SendsThatAreDropped)
{
	HkAssertRecorder rec;
	// Not connected: the line and the development check, the packet freed.
	HkMemLink idle(LINK_CRC);
	Packet *pak = pktCreate(idle.link, 5);
	EXPECT_EQ(pktSend(&pak), 0);
	EXPECT_EQ(pak, nullptr);
	EXPECT_EQ(rec.contains("NetLink must be connected before data can be sent"), 1);
	// No link, no packet.
	pak = pktCreate(NULL, 5);
	EXPECT_EQ(pktSend(&pak), 0);
	EXPECT_EQ(pktSend(nullptr), 0);
	// A link that was closed by the user drops silently.
	MemPair pair;
	pair.client.link->connected = 0;
	pair.client.link->user_disconnect = 1;
	// The recorder still holds the assert raised by the unconnected link above, so silence is
	// measured as an unchanged count, not as zero.
	int before = rec.count();
	pak = pktCreate(pair.client.link, 5);
	EXPECT_EQ(pktSend(&pak), 0);
	EXPECT_EQ(rec.count(), before);
	EXPECT_EQ(pair.client.link->outbox, 0);
	// After a failed write nothing more goes out and the outbox drains.
	MemPair broken;
	broken.client.link->memory_out = nullptr;
	for (int i = 0; i < 2; i++) {
		pak = pktCreate(broken.client.link, 6);
		// A no-flush send reports that the packet was queued, not that it was written; the lost
		// transport only shows at the flush.
		EXPECT_EQ(pktSendNoFlush(&pak), 1);
	}
	linkFlush(broken.client.link);
	EXPECT_EQ(broken.client.link->outbox, 0);
	broken.client.link->memory_out = broken.client.out;
}

TEST(NetSendThread, AutoPingFollowsEachPacketWithAPingInTheHistory)
{
	MemPair pair;
	NetLink *link = pair.client.link;
	linkAutoPing(link, 1);
	Packet *pak = packetOfSize(link, 7, 50);
	ASSERT_EQ(pktSend(&pak), 1);
	linkFlush(link);
	std::vector<HkFrame> frames = pair.deliver();
	ASSERT_EQ(frames.size(), 2u);
	EXPECT_EQ(frames[0].cmd, 7);
	EXPECT_EQ(frames[1].cmd, PACKETCMD_PING);
	ASSERT_EQ(frames[1].body.size(), 4u);
	LinkPingHistory *h = &link->stats.ping_history[link->stats.history_idx];
	EXPECT_EQ(word(frames[1].body.data()), h->ping_id);
	EXPECT_EQ(h->ping_id, 1u); // the data packet was the first real packet
	// 50 bytes of packet plus 8 of CRC and sequence id. The ping that follows is not counted in
	// its own entry.
	EXPECT_EQ(h->sent_bytes, 58u);
	EXPECT_NE(h->sent_ticks, 0u);
	// The history is a ring of 64.
	for (int i = 0; i < 64; i++) {
		// Creating a ping takes a history slot even if it is not sent. From slot 1, 64 more wrap
		// round to (1 + 64) % 64 = 1.
		Packet *ping = pktCreatePing(link);
		pktFree(&ping);
	}
	EXPECT_EQ(link->stats.history_idx, 1);
}

TEST(NetSendThread, LaggedPacketsLeaveAfterHalfTheLagInOrder)
{
	MemPair pair;
	NetLink *link = pair.client.link;
	// Half of 200 ms is the 100 ms checked below, and zero variation keeps that limit exact.
	link->lag = 200;
	link->lag_vary = 0;
	DWORD start = GetTickCount();
	for (int i = 0; i < 3; i++) {
		Packet *pak = packetOfSize(link, 40 + i, 20);
		ASSERT_EQ(pktSend(&pak), 1);
	}
	EXPECT_EQ(linkLaggedPacketCount(link), 3);
	EXPECT_EQ(link->outbox, 0); // not yet with the send thread
	linkSendLaggedPackets(link, 0);
	DWORD left = 0;
	while (linkLaggedPacketCount(link)) {
		Sleep(5);
		linkSendLaggedPackets(link, 0);
		left = GetTickCount();
	}
	// Unsigned subtraction gives the right span even if the tick count wraps between the two
	// readings.
	EXPECT_GE(left - start, 100u);
	// Lag off: a packet still waits behind held-back ones, so order stays.
	link->lag = 0;
	Packet *pak = packetOfSize(link, 43, 20);
	ASSERT_EQ(pktSend(&pak), 1);
	EXPECT_EQ(linkLaggedPacketCount(link), 0);
	// Packet 44 is held back by the lag, and 45 is sent after the lag is switched off. Sending 45
	// directly would let it overtake 44, so both must be counted as held.
	link->lag = 200;
	pak = packetOfSize(link, 44, 20);
	ASSERT_EQ(pktSend(&pak), 1);
	link->lag = 0;
	pak = packetOfSize(link, 45, 20);
	ASSERT_EQ(pktSend(&pak), 1);
	EXPECT_EQ(linkLaggedPacketCount(link), 2);
	// The second argument releases held packets regardless of their time, so no further waiting is
	// needed.
	linkSendLaggedPackets(link, 1);
	EXPECT_EQ(linkLaggedPacketCount(link), 0);
	linkFlush(link);
	std::vector<HkFrame> frames = pair.deliver();
	ASSERT_EQ(frames.size(), 6u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(frames[(size_t)i].cmd, 40 + i);
}

TEST(NetSendThread, CommandQueueSizeSetting)
{
	struct Case {
		int setting;
		int size;
	};
	// 0 and 1 both select 4096. Other values are rounded up to a power of two with a floor of 128:
	// 2 becomes 128, 200 becomes 256 and 5000 becomes 8192.
	const Case cases[] = {{1, 4096}, {0, 4096}, {2, 128}, {200, 256}, {5000, 8192}};
	for (const Case &c : cases) {
		Setting s(&commCmdQueueSize, c.setting);
		EXPECT_EQ(commSendThreadQueueSize(), c.size) << c.setting;
	}
}

// ---- Full send buffers over a socket ---------------------------------------------------------

namespace {

struct Alert {
	int critical;
	std::string key;
	std::string text;
};
// Global because the observer is a plain function without a user pointer. The vector has no lock,
// so the threaded test reads it only after joining its thread.
std::vector<Alert> gAlerts;

void recordAlert(int critical, const char *key, const char *text)
{
	gAlerts.push_back({critical, key, text});
}

int alertCount(const char *key)
{
	int n = 0;
	for (const Alert &a : gAlerts)
		n += a.key == key;
	return n;
}

// A link on one end of a loopback connection whose other end never reads
// (until the test says so); its comm gives the send time-out.
struct StalledPeer {
	NetComm *comm = nullptr;
	NetListen listen;
	NetLink *link = nullptr;
	SOCKET peer = INVALID_SOCKET;

	// Builds both ends on the calling thread. Alerts are cleared and the observer is set last, so
	// each test starts with an empty list.
	StalledPeer(int type, float sendTimeout, bool smallReceiveBuffer = true)
	{
		memset(&listen, 0, sizeof(listen));
		comm = commCreate(0, 0);
		commSetSendTimeout(comm, sendTimeout);
		listen.comm = comm;
		// The listen object has no socket of its own; it is there to give the link its comm, and
		// with it the send time-out.
		listen.listen_sock = (uintptr_t)-1;
		SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in addr;
		sockAddrInit(&addr, htonl(INADDR_LOOPBACK), 0);
		bind(l, (sockaddr *)&addr, sizeof(addr));
		::listen(l, 1);
		int len = sizeof(addr);
		// Port 0 let the system pick one, so the real port has to be read back before connecting.
		getsockname(l, (sockaddr *)&addr, &len);
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		::connect(s, (sockaddr *)&addr, sizeof(addr));
		// The listen backlog completes the connect before accept is called, which is why one
		// thread can make both ends.
		peer = accept(l, NULL, NULL);
		closesocket(l);
		int small = 4096;
		if (smallReceiveBuffer)
			setsockopt(peer, SOL_SOCKET, SO_RCVBUF, (const char *)&small, sizeof(small));
		// A blocking socket would hang inside send; non-blocking, a full buffer comes back as an
		// error that the full-buffer policy can act on.
		sockSetBlocking((uintptr_t)s, 0);
		link = linkCreate((uintptr_t)s, &listen, type, __FILE__, __LINE__);
		memcpy(&link->addr, &addr, sizeof(link->addr));
		link->connected = 1;
		link->stats.recv.last_time_ms = (int)GetTickCount();
		gAlerts.clear();
		netSetSendAlertObserver(recordAlert);
	}
	~StalledPeer()
	{
		// Teardown order matters: the observer goes first so closing raises nothing into the list,
		// the link then drops its pointer to the listen member of this object, and the comm is
		// destroyed only after the link is removed.
		netSetSendAlertObserver(nullptr);
		link->listen = nullptr;
		linkRemove_wReason(&link, "test done");
		closesocket(peer);
		commDestroy(&comm);
	}
	// Reads and drops what arrived; the bytes read.
	int64_t drain()
	{
		char buf[65536];
		int64_t total = 0;
		u_long on = 1;
		// Non-blocking, so recv ends the loop when nothing is waiting. An orderly close and an
		// error end it too.
		ioctlsocket(peer, FIONBIO, &on);
		for (;;) {
			int n = recv(peer, buf, sizeof(buf), 0);
			if (n <= 0)
				break;
			total += n;
		}
		return total;
	}
};

} // namespace

TEST(NetSafeSend, FullBufferPoliciesPerLinkType)
{
	struct Case {
		const char *what;
		int type;
		bool untrusted;
		float sendTimeout;
		const char *reason;
		const char *resizeKey; // every resize alert has this key (null: none)
		std::vector<const char *> once; // raised exactly once
		std::vector<const char *> never;
	};
	const Case cases[] = {
		{"disconnect on full", LINKTYPE_TOUNTRUSTED_500K, false, 0.0f, "DisconnectOnFull", nullptr, {"LINK_CLOSE"},
			{"LINK_FULL_DISCON", "LINK_FULL_DISCON_CRIT", "LINK_SLEEP"}},
		{"disconnect on full, an untrusted peer", LINKTYPE_TOUNTRUSTED_500K, true, 0.0f, "DisconnectOnFull", nullptr,
			{}, {"LINK_CLOSE", "LINK_SLEEP"}},
		{"disconnect with resize warnings", LINKTYPE_SHARD_NONCRITICAL_500K, false, 0.0f, "DisconnectOnFull",
			"LINK_RESIZED", {"LINK_FULL_DISCON", "LINK_CLOSE"}, {"LINK_FULL_DISCON_CRIT", "LINK_FINAL_RESIZE"}},
		{"disconnect with critical alerts", LINKTYPE_SHARD_NONCRITICAL_ALERTS_500K, false, 0.0f, "DisconnectOnFull",
			"LINK_FINAL_RESIZE", {"LINK_FULL_DISCON_CRIT", "LINK_CLOSE"}, {"LINK_FULL_DISCON", "LINK_RESIZED"}},
		{"sleep on full, ended by the send time-out", LINKTYPE_SHARD_CRITICAL_500K, false, 0.3f, "send timed out",
			"LINK_RESIZED", {"LINK_SLEEP"}, {"LINK_CLOSE", "LINK_FULL_DISCON"}},
		{"sleep on full without alerts", LINKTYPE_USES_FULL_SENDBUFFER, false, 0.3f, "send timed out", nullptr, {},
			{"LINK_SLEEP", "LINK_RESIZED", "LINK_CLOSE"}},
	};
	// 32 << 20 is the 33554432 expected in the close text. It is far more than the send buffer and
	// the unread peer can take, so the write must run into the policy under test.
	std::vector<uint8_t> block(32 << 20, 0x33);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		StalledPeer p(c.type, c.sendTimeout);
		linkSetNotTrustworthy(p.link, c.untrusted);
		int resizes = 0;
		// The new size must already be stored in the link when the callback runs. The lambda
		// captures nothing, so the resizes are counted from the alerts instead.
		linkSetResizeCallback(p.link, [](NetLink *link, int size) {
			EXPECT_EQ(size, link->curr_sendbuf);
		});
		EXPECT_EQ(netSafeSend(p.link, p.link->sock, block.data(), (int)block.size()), 0);
		EXPECT_STREQ(linkGetDisconnectReason(p.link), c.reason);
		EXPECT_FALSE(linkSocketValid(p.link));
		for (const char *key : c.once)
			EXPECT_EQ(alertCount(key), 1) << key;
		for (const char *key : c.never)
			EXPECT_EQ(alertCount(key), 0) << key;
		for (const Alert &a : gAlerts) {
			if (a.key == "LINK_RESIZED" || a.key == "LINK_FINAL_RESIZE") {
				ASSERT_NE(c.resizeKey, nullptr) << a.text;
				EXPECT_EQ(a.key, c.resizeKey);
				EXPECT_EQ(a.critical, a.key == "LINK_FINAL_RESIZE");
				resizes++;
				// Alerts are numbered in the order raised. The nominal size is an eighth of the
				// maximum, which three doublings bring up to the full maximum, hence the three
				// resizes expected below.
				std::string tail = " bytes. This is resize #" + std::to_string(resizes) + " over its nominal max of " +
					std::to_string(p.link->max_sendbuf / 8) + " bytes";
				// The min keeps substr within range when a text is shorter than the expected tail;
				// the comparison then fails instead of throwing.
				EXPECT_EQ(a.text.substr(a.text.size() - std::min(a.text.size(), tail.size())), tail) << a.text;
				EXPECT_EQ(a.text.rfind(std::string("Net link ") + p.link->debugName + " has been resized to ", 0), 0u)
					<< a.text;
			}
			if (a.key == "LINK_CLOSE") {
				EXPECT_NE(a.text.find("has overflowed its maximum size of " + std::to_string(p.link->max_sendbuf) +
									  "B while sending 33554432B. Closing it. Last recv "),
					std::string::npos)
					<< a.text;
			}
			if (a.key == "LINK_SLEEP") {
				EXPECT_EQ(a.text, std::string("Net link ") + p.link->debugName + " is full (send buff size: " +
									  std::to_string(p.link->max_sendbuf) +
									  ") and is sleeping. This probably means that it is sending data faster than "
									  "the receiving process can handle it, and may need investigation");
			}
		}
		EXPECT_LE(resizes, 3);
		if (c.sendTimeout > 0) {
			EXPECT_GT(p.link->full_count, 0);
			EXPECT_TRUE(p.link->sendbuf_full);
			EXPECT_TRUE(p.link->sendbuf_was_full);
		}
		// Wine reports the sizes asked for, so the buffer reaches its maximum.
		EXPECT_EQ(p.link->curr_sendbuf, p.link->max_sendbuf);
		if (c.resizeKey) {
			EXPECT_EQ(resizes, 3);
		}
	}
}

namespace {

struct SendJob {
	NetLink *link;
	const uint8_t *bytes;
	int count;
	volatile LONG result;
	volatile LONG done;
	volatile LONG release; // the thread stays until the peer read everything
};

DWORD WINAPI sendJob(void *arg)
{
	SendJob *job = (SendJob *)arg;
	// The result is stored before done is set, so a reader that sees done also sees the result.
	InterlockedExchange(&job->result, netSafeSend(job->link, job->link->sock, job->bytes, job->count));
	InterlockedExchange(&job->done, 1);
	while (!job->release)
		Sleep(1);
	return 0;
}

} // namespace

// Without a send time-out a sleeping link type waits for its peer as long
// as it takes: once the peer reads again, the write completes.
TEST(NetSafeSend, SleepOnFullWaitsForThePeerWithoutATimeOut)
{
	// The peer keeps its own receive buffer here: with a tiny one, Linux
	// reopens the window only on its slow zero-window probes.
	StalledPeer p(LINKTYPE_SHARD_CRITICAL_500K, 0.0f, false);
	std::vector<uint8_t> block(64 << 20, 0x44);
	// The job lives on this stack frame, so the thread has to be joined before the test returns.
	SendJob job = {p.link, block.data(), (int)block.size(), -1, 0, 0};
	HANDLE thread = CreateThread(NULL, 0, sendJob, &job, 0, NULL);
	// Reading starts only after the write has met a full buffer; otherwise the data might drain
	// without the link sleeping at all.
	while (!p.link->full_count)
		Sleep(1);
	int sleepsSeen = p.link->full_count;
	int64_t received = 0;
	while (!job.done) {
		received += p.drain();
		Sleep(1);
	}
	// What the socket buffers still hold.
	for (int i = 0; i < 20000 && received < (int64_t)block.size(); i++) {
		// The write is complete once the last bytes are in the socket buffer, which can be before
		// the peer has read them. The round limit keeps lost bytes from hanging the test.
		received += p.drain();
		Sleep(1);
	}
	InterlockedExchange(&job.release, 1);
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
	EXPECT_EQ(job.result, (LONG)block.size());
	EXPECT_EQ(received, (int64_t)block.size());
	EXPECT_GE(p.link->full_count, sleepsSeen);
	EXPECT_EQ(alertCount("LINK_SLEEP"), 1);
	EXPECT_EQ(linkGetDisconnectReason(p.link), nullptr);
	EXPECT_TRUE(linkSocketValid(p.link));
	EXPECT_TRUE(p.link->sendbuf_was_full);
	EXPECT_EQ(p.link->stats.send.real_bytes, (int64_t)block.size());
	// A write that goes at its first attempt clears sendbuf_full only.
	uint8_t small[100] = {0};
	EXPECT_EQ(netSafeSend(p.link, p.link->sock, small, 100), 100);
	EXPECT_FALSE(p.link->sendbuf_full);
	EXPECT_TRUE(p.link->sendbuf_was_full);
}

TEST(NetSafeSend, TheCaptureTextNeverGrows)
{
	StalledPeer p(LINKTYPE_DEFAULT, 0.0f);
	estrReserveCapacity(&p.link->capture, 64);
	// The real capacity is used from here on, as reserving 64 may yield more.
	int capacity = (int)estrGetCapacity(&p.link->capture);
	std::string before(capacity - 10, 'c');
	estrConcat(&p.link->capture, before.data(), (uint32_t)before.size());
	std::vector<uint8_t> bytes(100);
	for (int i = 0; i < 100; i++)
		bytes[(size_t)i] = (uint8_t)('A' + i % 26);
	EXPECT_EQ(netSafeSend(p.link, p.link->sock, bytes.data(), 100), 100);
	// Ten bytes were left, and one of them is for the terminator, so only the first nine of the
	// hundred are captured, A to I. The send itself still reports all 100.
	EXPECT_EQ((int)estrLength(&p.link->capture), capacity - 1);
	EXPECT_EQ(std::string(p.link->capture + before.size()), "ABCDEFGHI");
	EXPECT_EQ((int)estrGetCapacity(&p.link->capture), capacity);
}
