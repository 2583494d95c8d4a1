// Packets: the pool, the buffer, every field kind in plain and verify mode,
// and what a bad read does.
#include "packet.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>

#include "GlobalTypes.h"
#include "estring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "netlink.h"
#include "netprivate.h"
#include "packettracker.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparserjson.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing_profiler.h"

// Builds and reads packets made of whole-byte, little-endian fields in a growable buffer with a
// pooled record. Writers append at size and readers advance idx, so both sides must make the same
// calls in the same order with the same widths. In verify mode each field starts with a type byte,
// and counted fields add a four-byte count, which the reader compares with what it expects. A
// failed field read sets error_occurred and moves idx to the end; on a packet with a link it also
// has the link removed.
#define PKT_F32_MAX 3.402823466e+38F

// ---- Pool and buffer ------------------------------------------------------

TSMP_DEFINE(Packet);
static volatile int32_t sPacketPoolOnce;
static volatile long sPacketsLive;
static volatile long sBufferAllocs;

static Packet *pktAllocRecord(void)
{
	// The pool is set up on first use. The structSize test skips the guard once that is done, and
	// the guard keeps two threads from both initializing it.
	if (!tsmp_Packet.structSize && onceGuardBegin(&sPacketPoolOnce)) {
		tsmpInit(&tsmp_Packet, 1024, sizeof(Packet), 0, "Packet", "Packet");
		onceGuardEnd(&sPacketPoolOnce);
	}
	InterlockedIncrement(&sPacketsLive);
	return TSMP_CALLOC(Packet);
}

static void pktFreeRecord(Packet *pak)
{
	InterlockedDecrement(&sPacketsLive);
	TSMP_FREE(Packet, pak);
}

extern "C" int pktLiveCount(void)
{
	return (int)sPacketsLive;
}

extern "C" uint32_t pktBufferAllocCount(void)
{
	// Counts fresh blocks and resizes. A packet served from the spare buffer adds nothing, and
	// frees do not lower it.
	return (uint32_t)sBufferAllocs;
}

// Object databases keep their packet buffers on a heap of their own.
static int pktBlockType(void)
{
	// This is worked out again at each allocation, resize and free, so the application type must
	// stay the same while packets are alive.
	switch (GetAppGlobalType()) {
	case GLOBALTYPE_OBJECTDB:
	case GLOBALTYPE_CLONEOBJECTDB:
	case GLOBALTYPE_OBJECTDB_MERGER:
	case GLOBALTYPE_CLONEOFCLONE:
		return MEMTRACK_HEAP_PACKET;
	default:
		return 0;
	}
}

// One spare large buffer (1 MiB or more): a program that streams big
// packets (the file server's 4 MiB answers) makes one after the other, and a
// fresh block costs a page fault per 4 KB on first touch and an unmap when
// freed. The last freed one is kept (pointer and size in one word) and given
// to the next packet of exactly that size. Only the data block is reused;
// the memory tracker keeps the site of its first allocation.
enum { PKT_SPARE_MIN = 1 << 20 };
static std::atomic<uint64_t> sSpareBuffer;

static uint8_t *pktTakeSpare(int capacity)
{
	// The relaxed load is a cheap way out when no spare exists; it decides nothing else, because
	// the exchange below settles which thread gets the block.
	if (capacity < PKT_SPARE_MIN || !sSpareBuffer.load(std::memory_order_relaxed))
		return NULL;
	uint64_t spare = sSpareBuffer.exchange(0, std::memory_order_acquire);
	if (!spare)
		return NULL;
	uint8_t *block = (uint8_t *)(uintptr_t)(uint32_t)spare;
	// The high half of the word is the size and the low half the address. A 4 MiB request that
	// finds a 2 MiB spare frees that block and returns null, so pktNew allocates a new one.
	if ((int)(spare >> 32) == capacity)
		return block;
	memTrackFree(block, pktBlockType());
	return NULL;
}

// Frees a packet's own block, or keeps it as the spare.
static void pktReleaseBlock(uint8_t *block, int size)
{
	// The address must fit in 32 bits to share the word with the size, so builds with wider
	// pointers skip the spare and free the block.
	if (block && size >= PKT_SPARE_MIN && sizeof(void *) == 4) {
		uint64_t expected = 0;
		uint64_t word = ((uint64_t)(uint32_t)size << 32) | (uint32_t)(uintptr_t)block;
		// The exchange succeeds only on an empty slot. If a spare is already held, that one stays
		// and this block is freed below. The release order pairs with the acquire in pktTakeSpare.
		if (sSpareBuffer.compare_exchange_strong(expected, word, std::memory_order_release))
			return;
	}
	memTrackFree(block, pktBlockType());
}

static const char *pktSiteFile(const Packet *pak)
{
	return pak->creation_file ? pak->creation_file : __FILE__;
}

// Grows the buffer to hold bytes more at size: doubling, never past 2^30.
extern "C" bool pktGrow(Packet *pak, int bytes)
{
	if (!HK_CHECK(bytes + pak->size <= PACKET_MAX_SIZE, "bytes + pkt->size <= (1<<30)", "Requesting too large a packet"))
		return false;
	if (!HK_CHECK(!pak->data_not_owned, "!pak->data_not_owned", "Writing into a packet over a caller's buffer"))
		return false;
	// With max_size 1024, size 1000 and 3000 more bytes, the need is 4000 and the capacity goes
	// 1024, 2048, 4096. The 64-bit type keeps the doubling from overflowing.
	int64_t capacity = pak->max_size > 0 ? pak->max_size : PACKET_DEFAULT_SIZE;
	while (capacity < (int64_t)pak->size + bytes)
		capacity *= 2;
	// Doubling a capacity that is no power of two can step over the limit. Cutting it back still
	// leaves room, because the request was checked against the limit above.
	if (capacity > PACKET_MAX_SIZE)
		capacity = PACKET_MAX_SIZE;
	int old = pak->max_size;
	// The block may move here, so pointers obtained earlier from pktGetData, pktGetBytesTemp or
	// pktGetStringTemp are invalid after a write that grows the packet.
	pak->data = (uint8_t *)memTrackRealloc(pak->data, (size_t)capacity, pktBlockType(), pktSiteFile(pak),
		pak->creation_line);
	InterlockedIncrement(&sBufferAllocs);
	pak->max_size = (int)capacity;
	PacketTrackerCountResize(pak->tracker, old, pak->max_size);
	return true;
}

// Room for bytes more at size; false (nothing may be written) past the limit.
static inline bool pktRoom(Packet *pak, int bytes)
{
	// Comparing with the remaining space avoids adding bytes to size, a sum that could overflow
	// for a huge request.
	if (HK_LIKELY(bytes >= 0 && bytes <= pak->max_size - pak->size))
		return true;
	if (!HK_CHECK(bytes >= 0 && bytes + pak->size >= 0, "bytes >= 0 && bytes + pkt->size >= 0", "Requesting too large a packet"))
		return false;
	return pktGrow(pak, bytes);
}

// Makes a record with its own buffer, taken from the spare if the capacity matches exactly. Size,
// idx and the flags are not set here; they rely on the record coming zeroed from the pool.
static Packet *pktNew(int capacity, const char *file, int line)
{
	Packet *pak = pktAllocRecord();
	pak->creation_file = file;
	pak->creation_line = line;
	if (capacity > PACKET_MAX_SIZE)
		capacity = PACKET_MAX_SIZE;
	pak->max_size = capacity;
	pak->data = pktTakeSpare(capacity);
	if (!pak->data) {
		pak->data = (uint8_t *)memTrackMalloc((size_t)capacity, pktBlockType(), file, line);
		InterlockedIncrement(&sBufferAllocs);
	}
	return pak;
}

// ---- Creation and release -------------------------------------------------

extern "C" Packet *pktCreateRawSize_dbg(NetLink *link, int capacity, const char *file, int line)
{
	// A capacity of zero or less means the link's default size, which is filled in on the link the
	// first time it is needed, or the general default without a link.
	if (capacity <= 0) {
		if (link) {
			if (!link->default_pktsize)
				link->default_pktsize = PACKET_DEFAULT_SIZE;
			capacity = link->default_pktsize;
		} else {
			capacity = PACKET_DEFAULT_SIZE;
		}
	}
	Packet *pak = pktNew(capacity, file, line);
	bool dev = isDevelopmentMode() != 0;
	// With a link, the link's flag decides on verify data, since both ends must use the same
	// layout. Without one, development mode decides.
	pak->has_verify_data = link ? (link->flags & LINK_PACKET_VERIFY) != 0 : dev;
	pak->assert_on_error = dev;
	pak->link = link;
	return pak;
}

extern "C" Packet *pktCreateRaw_dbg(NetLink *link, const char *file, int line)
{
	return pktCreateRawSize_dbg(link, 0, file, line);
}

extern "C" Packet *pktCreateTemp_dbg(NetLink *link, const char *file, int line)
{
	Packet *pak = pktNew(1024, file, line);
	// The link is consulted for the verify flag but not stored, so a read error on a temporary
	// packet does not close it. assert_on_error stays off as well.
	pak->has_verify_data = link && (link->flags & LINK_PACKET_VERIFY) != 0;
	return pak;
}

extern "C" Packet *pktCreateSize_dbg(NetLink *link, int capacity, int cmd, PacketTracker *tracker, const char *file, int line)
{
	if (cmd == SHAREDCMD_MULTIPLEX - 1)
		superassertf("cmd != SHAREDCMD_MULTIPLEX - 1",
			"Creating packet with cmd %d. This is only one less than %d, which is the first special ID. Sounds like "
			"you're running out of packet IDs.",
			0, file, line, SHAREDCMD_MULTIPLEX - 1, SHAREDCMD_MULTIPLEX);
	if (!tracker)
		tracker = PacketTrackerFind(file, line, NULL);
	Packet *pak = pktCreateRawSize_dbg(link, capacity, file, line);
	// Four zero bytes go in front of the command field. A new packet therefore has size 5 in plain
	// mode (4 + 1) and 10 in verify mode (4 + type byte + count word + 1).
	if (pktRoom(pak, 4)) {
		memset(pak->data, 0, 4);
		pak->size = 4;
	}
	pktPutBits(pak, 8, (uint32_t)cmd);
	pak->sendable = 1;
	pak->tracker = tracker;
	PacketTrackerCountCreate(pak->tracker, pak->max_size);
	return pak;
}

extern "C" Packet *pktCreate_dbg(NetLink *link, int cmd, PacketTracker *tracker, const char *file, int line)
{
	return pktCreateSize_dbg(link, 0, cmd, tracker, file, line);
}

extern "C" Packet *pktCreateReceive_dbg(NetLink *link, const char *file, int line)
{
	// One tracker, looked up once, is shared by the receive packets made here, whatever file and
	// line asked for them.
	static PacketTracker *receiving;
	if (!receiving)
		receiving = PacketTrackerFind("_Receiving", 0, NULL);
	Packet *pak = pktCreateRaw_dbg(link, file, line);
	pak->tracker = receiving;
	PacketTrackerCountCreate(pak->tracker, pak->max_size);
	return pak;
}

// Wraps the caller's memory without copying it. The memory must outlive the packet, pktFree leaves
// it alone, and pktGrow refuses to enlarge it. The packet starts in plain mode; a negative length
// gives an empty one.
extern "C" Packet *pktCreateWithData(void *data, int length)
{
	Packet *pak = pktAllocRecord();
	pak->data = (uint8_t *)data;
	pak->size = pak->max_size = length > 0 ? length : 0;
	pak->data_not_owned = 1;
	return pak;
}

// Copies the bytes and the read position. The verify flag comes from the link or development mode
// as for a new packet, and neither the tracker nor the sendable flag is carried over.
extern "C" Packet *pktDup(const Packet *src, NetLink *link)
{
	Packet *pak = pktCreateRawSize_dbg(link, src->size, src->creation_file ? src->creation_file : __FILE__,
		src->creation_file ? src->creation_line : __LINE__);
	if (src->size > 0 && pktRoom(pak, src->size))
		memcpy(pak->data, src->data, (size_t)src->size);
	pak->size = src->size;
	pak->idx = src->idx;
	return pak;
}

extern "C" void pktSetData(Packet *pak, void *data, int length)
{
	if (!HK_CHECK(!pak->link, "!pak->link", NULL))
		return;
	// The packet's own block is released before the caller's memory takes its place; memory lent
	// by an earlier call is left alone.
	if (!pak->data_not_owned)
		memTrackFree(pak->data, pktBlockType());
	int old = pak->max_size;
	pak->data = (uint8_t *)data;
	pak->size = pak->max_size = length > 0 ? length : 0;
	pak->idx = 0;
	pak->data_not_owned = 1;
	PacketTrackerCountResize(pak->tracker, old, pak->max_size);
}

extern "C" void pktFree(Packet **ppak)
{
	if (!ppak || !*ppak)
		return;
	Packet *pak = *ppak;
	if (pak->link && !HK_CHECK(pak != pak->link->recv_pak, "pkt != pkt->link->recv_pak", NULL))
		return; // the link keeps its receive buffer
	PacketTrackerCountFree(pak->tracker, pak->max_size);
	pak->link = NULL;
	// Must come after the tracker call, which needs max_size, and before the record goes back to
	// the pool, since the block's address and size are stored there.
	if (!pak->data_not_owned)
		pktReleaseBlock(pak->data, pak->max_size);
	pktFreeRecord(pak);
	*ppak = NULL;
}

extern "C" void pktCountSent(Packet *pak)
{
	PacketTrackerCountSend(pak->tracker, pak->max_size, pak->size);
	// Clearing the tracker keeps the later pktFree from charging this packet to it as freed.
	pak->tracker = NULL;
}

// ---- Read errors ----------------------------------------------------------

static void pktStopReading(Packet *pak)
{
	pak->error_occurred = 1;
	// With idx at the end, pktEnd becomes true and further reads of one or more bytes fail, so a
	// loop that runs until pktEnd stops after bad input.
	pak->idx = pak->size;
}

// Bad bytes from a peer: flag, log, and close the link with the reason.
static void pktLinkReadError(Packet *pak, const char *reason, const char *detail)
{
	pktStopReading(pak);
	NetLink *link = pak->link;
	log_printf(LOG_PACKET, "Packet read error on link %d: %s%s%s; closing the link", link->ID, reason,
		detail ? ": " : "", detail ? detail : "");
	linkQueueRemove(link, reason);
}

// A short plain-mode read (or a bad string), as every reader reports it.
static void pktReadError(Packet *pak)
{
	if (pak->link) {
		pktLinkReadError(pak, "packet read past its end", NULL);
		return;
	}
	pktStopReading(pak);
	if (pak->assert_on_error)
		superassertf("0", "Packet 0x%p has a read error. There may be an errorf with more information.", 0, __FILE__,
			__LINE__, pak);
}

// A short read in verify mode: fatal without a link (the writer and reader
// disagree), the peer's fault with one.
static void pktVerifyShort(Packet *pak)
{
	if (pak->link) {
		pktLinkReadError(pak, "packet read past its end", NULL);
		return;
	}
	superassert("0", "pktSpaceLeft failed", 1, __FILE__, __LINE__);
	pktStopReading(pak);
}

static bool pktShort(Packet *pak)
{
	if (pak->has_verify_data)
		pktVerifyShort(pak);
	else
		pktReadError(pak);
	return false;
}

// count bytes lie at idx within size; otherwise the read error.
static inline bool pktSpaceLeft(Packet *pak, int count)
{
	// The count can come from the peer, so it is compared with size - idx instead of being added
	// to idx. With size 10 and idx 7, a count of 4 fails against the 3 bytes left.
	if (HK_LIKELY(count >= 0 && pak->idx >= 0 && pak->idx <= pak->size && count <= pak->size - pak->idx))
		return true;
	return pktShort(pak);
}

// A verify prefix that does not match: an assertion without a link, the
// peer's fault with one. Reading stops either way.
static bool pktVerifyMismatch(Packet *pak, const char *expr, const char *reason, const char *fmt, int expected, int actual)
{
	if (pak->link) {
		char detail[64];
		quick_sprintf(detail, sizeof(detail), fmt, expected, actual);
		pktLinkReadError(pak, reason, detail);
		return false;
	}
	superassertf(expr, fmt, 0, __FILE__, __LINE__, expected, actual);
	pktStopReading(pak);
	return false;
}

static inline bool pktCounted(int type)
{
	return type == PKTTYPE_BITS || type == PKTTYPE_BYTES || type == PKTTYPE_BITS64;
}

// Reads and checks the verify prefix of the next field.
static bool pktReadPrefixSlow(Packet *pak, int type, uint32_t count)
{
	if (!(pak->idx >= 0 && pak->idx < pak->size)) {
		if (pak->link) {
			pktLinkReadError(pak, "packet read past its end", NULL);
			return false;
		}
		// The report keeps the family's text; the test itself lets the last
		// byte be read.
		superassert("pkt->idx + 1 < pkt->size", NULL, 0, __FILE__, __LINE__);
		pktStopReading(pak);
		return false;
	}
	int actual = pak->data[pak->idx++];
	if (actual != type)
		return pktVerifyMismatch(pak, "actual_type == expected_type", "packet field type mismatch",
			"expected_type(%d) != actual_type(%d)", type, actual);
	// The writer leaves the count word out when the count is 0, so the reader must not look for
	// one in that case.
	if (pktCounted(type) && count) {
		if (!(pak->idx + 4 <= pak->size)) {
			if (pak->link) {
				pktLinkReadError(pak, "packet read past its end", NULL);
				return false;
			}
			// The family's text; the test lets a count word end the packet.
			superassert("pkt->idx + 4 < pkt->size", NULL, 0, __FILE__, __LINE__);
			pktStopReading(pak);
			return false;
		}
		const uint8_t *p = pak->data + pak->idx;
		// Putting the word together byte by byte gives the same value on any host byte order and
		// needs no alignment.
		uint32_t got = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
		pak->idx += 4;
		if (got != count)
			return pktVerifyMismatch(pak, "actual_len == expected_len", "packet field count mismatch",
				"expected_len(%d) != actual_len(%d)", (int)count, (int)got);
	}
	return true;
}

static inline bool pktReadPrefix(Packet *pak, int type, uint32_t count)
{
	return !pak->has_verify_data || pktReadPrefixSlow(pak, type, count);
}

// ---- Writing --------------------------------------------------------------

// Room for the field's verify prefix and bytes value bytes; writes the prefix.
static inline bool pktBeginField(Packet *pak, int type, uint32_t count, int bytes)
{
	if (!pak->has_verify_data)
		return pktRoom(pak, bytes);
	// A 12-bit field in verify mode takes 7 bytes: 1 for the type, 4 for the count (12, in bits)
	// and 2 for the value. Floats and strings have the type byte alone.
	int prefix = 1 + (pktCounted(type) && count ? 4 : 0);
	// Room for prefix and value is taken in one step, so a refused field leaves no lone prefix
	// behind and the value can be stored without another check.
	if (!pktRoom(pak, prefix + bytes))
		return false;
	uint8_t *p = pak->data + pak->size;
	p[0] = (uint8_t)type;
	if (prefix == 5) {
		p[1] = (uint8_t)count;
		p[2] = (uint8_t)(count >> 8);
		p[3] = (uint8_t)(count >> 16);
		p[4] = (uint8_t)(count >> 24);
	}
	pak->size += prefix;
	return true;
}

static inline void pktStoreLE(Packet *pak, uint64_t value, int bytes)
{
	uint8_t *p = pak->data + pak->size;
	// Low byte first: 0x1234 in two bytes is stored as 34 12. The caller must already have
	// reserved the room.
	for (int i = 0; i < bytes; i++)
		p[i] = (uint8_t)(value >> (8 * i));
	pak->size += bytes;
}

extern "C" void pktPutBitsInternal(Packet *pak, int n, uint32_t value)
{
	if (!HK_CHECK(n >= 0 && n <= 32, "n >= 0 && n <= 32", NULL))
		n = n < 0 ? 0 : 32;
	// Bits above n are dropped. With n = 12, 0x1ABC becomes 0xABC and is stored as BC 0A. A shift
	// by 32 would be undefined, hence the test.
	if (n < 32)
		value &= ((uint32_t)1 << n) - 1;
	int bytes = (n + 7) >> 3;
	if (pktBeginField(pak, PKTTYPE_BITS, (uint32_t)n, bytes))
		pktStoreLE(pak, value, bytes);
}

extern "C" void pktPutBool(Packet *pak, int flag)
{
	// A flag takes a whole byte in plain mode and six bytes in verify mode.
	pktPutBits(pak, 1, flag ? 1 : 0);
}

extern "C" void pktPutBits64(Packet *pak, int n, uint64_t value)
{
	if (!HK_CHECK(n >= 0 && n <= 64, "n >= 0 && n <= 64", NULL))
		n = n < 0 ? 0 : 64;
	if (n < 64)
		value &= ((uint64_t)1 << n) - 1;
	int bytes = (n + 7) >> 3;
	if (pktBeginField(pak, PKTTYPE_BITS64, (uint32_t)n, bytes))
		pktStoreLE(pak, value, bytes);
}

// The packed integer's classes: extra bits after the first byte's 6, and
// the mask of the values each class cannot hold (checked at start-up).
static const int sPackedExtraBits[4] = {0, 8, 16, 26};
static const uint32_t sPackedMasks[4] = {~(uint32_t)((1u << 6) - 1), ~(uint32_t)((1u << 14) - 1),
	~(uint32_t)((1u << 22) - 1), 0};

static void pktCheckPackedMasks(void)
{
	for (int i = 0; i < 4; i++) {
		int bitCount = sPackedExtraBits[i] + 6;
		// The classes hold 6, 14, 22 and 32 bits. The last cannot be computed with a 32-bit shift,
		// so its mask is compared with 0 instead.
		if (bitCount < 32) {
			uint32_t want = ~(((uint32_t)1 << bitCount) - 1);
			if (sPackedMasks[i] != want)
				superassert("auto_masks[i] == ~(((U32)1 << (bitCount)) - 1)", NULL, 0, __FILE__, __LINE__);
		} else if (sPackedMasks[i] != 0) {
			superassert("auto_masks[i] == 0", NULL, 0, __FILE__, __LINE__);
		}
	}
}
AUTO_RUN_LATE(pktCheckPackedMasks, 90);

static inline bool pktPlainPacked(const Packet *pak)
{
	// On a protocol 1 link packed integers travel as full 32-bit fields. Writer and reader both
	// ask this function, so the two must change together.
	return pak->link && pak->link->protocol == 1;
}

extern "C" void pktPutBitsPackedInternal(Packet *pak, uint32_t value)
{
	if (pktPlainPacked(pak)) {
		pktPutBits(pak, 32, value);
		return;
	}
	int cls = 0;
	// Picks the smallest class that holds the value; the last mask is 0, so the loop ends at class
	// 3 at the latest. For 1000 the class is 1: the first byte is (40 << 2) | 1 = 161, and the
	// second field holds 1000 >> 6 = 15.
	while (value & sPackedMasks[cls])
		cls++;
	pktPutBits(pak, 8, ((value & 63) << 2) | (uint32_t)cls);
	if (cls)
		pktPutBits(pak, sPackedExtraBits[cls], value >> 6);
}

extern "C" void pktPutF32Internal(Packet *pak, float f)
{
	// NaN fails both comparisons, so it is reported along with the infinities. The value is
	// written all the same, and pktGetF32Internal turns it into 0.
	HK_CHECK(f >= -PKT_F32_MAX && f <= PKT_F32_MAX, "((f) >= -3.402823466e+38F && (f) <= 3.402823466e+38F)", NULL);
	uint32_t bits;
	memcpy(&bits, &f, 4);
	if (pktBeginField(pak, PKTTYPE_F32, 0, 4))
		pktStoreLE(pak, bits, 4);
}

extern "C" void pktPutF64(Packet *pak, double f)
{
	HK_CHECK(isfinite(f), "isfinite(f)", NULL);
	uint64_t bits;
	memcpy(&bits, &f, 8);
	if (pktBeginField(pak, PKTTYPE_F64, 0, 8))
		pktStoreLE(pak, bits, 8);
}

extern "C" void pktPutBytes(Packet *pak, int count, const void *data)
{
	if (!HK_CHECK(count >= 0, "bytes >= 0 && bytes + pkt->size >= 0", "Requesting too large a packet"))
		return;
	// With a count of 0, verify mode writes the type byte alone and plain mode writes nothing;
	// data is not touched and may be null.
	if (pktBeginField(pak, PKTTYPE_BYTES, (uint32_t)count, count) && count) {
		memcpy(pak->data + pak->size, data, (size_t)count);
		pak->size += count;
	}
}

extern "C" void pktPutString(Packet *pak, const char *text)
{
	if (!text)
		text = "";
	size_t len = strlen(text);
	if (!HK_CHECK(len < (size_t)PACKET_MAX_SIZE, "bytes + pkt->size <= (1<<30)", "Requesting too large a packet"))
		return;
	// The terminator travels with the text and marks its end for the reader, as strings carry no
	// count. "abc" takes 4 bytes in plain mode and 5 in verify mode. A null text goes out as an
	// empty string.
	int bytes = (int)len + 1;
	if (pktBeginField(pak, PKTTYPE_STRING, 0, bytes)) {
		memcpy(pak->data + pak->size, text, (size_t)bytes);
		pak->size += bytes;
	}
}

extern "C" void pktPutStringf(Packet *pak, const char *format, ...)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	va_list args;
	va_start(args, format);
	estrConcatfv(&text, format, args);
	va_end(args);
	pktPutString(pak, text);
	estrDestroy(&text);
}

extern "C" void pktPutStructJSON(Packet *pak, void *structptr, struct ParseTable *pti)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	ParserWriteJSON(&text, pti, structptr, 0, 0, 0, 0, 0);
	pktPutString(pak, text);
	estrDestroy(&text);
}

// A null packet and an empty one are written alike (length 0 and an empty
// bytes field in verify mode), so the reader, which always reads the bytes
// field, stays in step.
extern "C" void pktPutPacket(Packet *pak, const Packet *inner)
{
	// The inner packet is written from its first byte up to size, whatever its read position.
	int n = inner ? inner->size : 0;
	pktPutBits(pak, 32, (uint32_t)n);
	if (inner || pak->has_verify_data)
		pktPutBytes(pak, n, inner ? inner->data : NULL);
}

// Adds bytes without a verify prefix. The field readers can take them in verify mode only if the
// bytes already contain the prefixes, as those copied by pktAppend do.
extern "C" void pktPutBytesRaw(Packet *pak, const void *data, int count)
{
	if (count && pktRoom(pak, count)) {
		memcpy(pak->data + pak->size, data, (size_t)count);
		pak->size += count;
	}
}

extern "C" void pktPutTextRaw(Packet *pak, const char *text)
{
	if (text)
		pktPutBytesRaw(pak, text, (int)strlen(text));
}

extern "C" void pktAppend(Packet *dst, const Packet *src, int start)
{
	HK_CHECK(dst->has_verify_data == src->has_verify_data, "dst->has_verify_data==append->has_verify_data",
		"Pkt append requires both packets have same verify data state");
	// A negative start means the source's read position, so what has been read already is not
	// copied.
	if (start < 0)
		start = src->idx;
	if (src->size <= 0 || start >= src->size)
		return;
	pktPutBytesRaw(dst, src->data + start, src->size - start);
}

// Copies the unread part of src and returns its length. The read position of src does not move, so
// a second call copies the same bytes again.
extern "C" int pktAppendRemaining(Packet *dst, const Packet *src)
{
	int n = src->size - src->idx;
	if (n <= 0)
		return 0;
	pktPutBytesRaw(dst, src->data + src->idx, n);
	return n;
}

// ---- Reading --------------------------------------------------------------

static inline uint64_t pktLoadLE(Packet *pak, int bytes)
{
	// Does no range check of its own: callers run pktSpaceLeft for the same number of bytes first.
	const uint8_t *p = pak->data + pak->idx;
	uint64_t value = 0;
	for (int i = 0; i < bytes; i++)
		value |= (uint64_t)p[i] << (8 * i);
	pak->idx += bytes;
	return value;
}

extern "C" uint32_t pktGetBitsInternal(Packet *pak, int n)
{
	// An out-of-range n is clamped exactly as in pktPutBitsInternal, so both sides still agree on
	// the width.
	if (!HK_CHECK(n >= 0 && n <= 32, "n >= 0 && n <= 32", NULL))
		n = n < 0 ? 0 : 32;
	int bytes = (n + 7) >> 3;
	if (!pktReadPrefix(pak, PKTTYPE_BITS, (uint32_t)n) || !pktSpaceLeft(pak, bytes))
		return 0;
	return (uint32_t)pktLoadLE(pak, bytes);
}

extern "C" int pktGetBool(Packet *pak)
{
	return (int)pktGetBits(pak, 1);
}

extern "C" uint64_t pktGetBits64(Packet *pak, int n)
{
	if (!HK_CHECK(n >= 0 && n <= 64, "n >= 0 && n <= 64", NULL))
		n = n < 0 ? 0 : 64;
	int bytes = (n + 7) >> 3;
	if (!pktReadPrefix(pak, PKTTYPE_BITS64, (uint32_t)n) || !pktSpaceLeft(pak, bytes))
		return 0;
	return pktLoadLE(pak, bytes);
}

extern "C" uint32_t pktGetBitsPackedInternal(Packet *pak)
{
	if (pktPlainPacked(pak))
		return pktGetBits(pak, 32);
	// Remembering the earlier state lets the test below react to an error raised by this value and
	// not to one already present.
	bool hadError = pak->error_occurred;
	uint32_t b = pktGetBits(pak, 8);
	uint32_t e = 0;
	if (b & 3)
		e = pktGetBits(pak, sPackedExtraBits[b & 3]);
	if (pak->error_occurred && !hadError)
		return 0; // a value cut short is no value
	// Reverses the writer: 161 gives 40 from its upper six bits, and the second field, 15, adds 15
	// << 6 = 960, which makes 1000.
	return (b >> 2) | (e << 6);
}

extern "C" float pktGetF32Internal(Packet *pak)
{
	if (!pktReadPrefix(pak, PKTTYPE_F32, 0) || !pktSpaceLeft(pak, 4))
		return 0;
	uint32_t bits = (uint32_t)pktLoadLE(pak, 4);
	float f;
	memcpy(&f, &bits, 4);
	// Written as a negated range test so that NaN, which fails every comparison, is turned into 0
	// together with the infinities.
	if (!(f >= -PKT_F32_MAX && f <= PKT_F32_MAX))
		return 0;
	return f;
}

extern "C" double pktGetF64(Packet *pak)
{
	if (!pktReadPrefix(pak, PKTTYPE_F64, 0) || !pktSpaceLeft(pak, 8))
		return 0;
	uint64_t bits = pktLoadLE(pak, 8);
	double f;
	memcpy(&f, &bits, 8);
	if (!isfinite(f))
		return 0;
	return f;
}

extern "C" void pktGetBytes(Packet *pak, int count, void *dest)
{
	// A negative count is refused before the prefix check, which would turn it into a huge
	// unsigned number.
	if (count < 0) {
		pktShort(pak);
		return;
	}
	if (!pktReadPrefix(pak, PKTTYPE_BYTES, (uint32_t)count) || !pktSpaceLeft(pak, count))
		return;
	// A null dest skips the field: the checks run and the cursor moves, but nothing is copied.
	if (dest && count)
		memcpy(dest, pak->data + pak->idx, (size_t)count);
	pak->idx += count;
}

extern "C" const void *pktGetBytesTemp(Packet *pak, int count)
{
	if (count < 0) {
		pktShort(pak);
		return NULL;
	}
	if (!pktReadPrefix(pak, PKTTYPE_BYTES, (uint32_t)count) || !pktSpaceLeft(pak, count))
		return NULL;
	// The result points into the packet's buffer, so it is valid until the packet grows, gets
	// other data or is freed.
	const void *at = pak->data + pak->idx;
	pak->idx += count;
	return at;
}

extern "C" const char *pktGetStringTempAndLength(Packet *pak, int *length)
{
	if (length)
		*length = 0;
	// A null packet or a failed read gives an empty string with length 0, not null, so callers can
	// use the result without a test.
	if (!pak || !pktReadPrefix(pak, PKTTYPE_STRING, 0))
		return "";
	if (!(pak->idx >= 0 && pak->idx < pak->size)) {
		pktShort(pak);
		return "";
	}
	const uint8_t *start = pak->data + pak->idx;
	// The search covers just the unread bytes, so a string without a terminator cannot lead the
	// reader past size.
	const uint8_t *nul = (const uint8_t *)memchr(start, 0, (size_t)(pak->size - pak->idx));
	if (!nul) {
		if (pak->has_verify_data && !pak->link) {
			superassert("0", "pktGetStringTemp string not null terminated", 1, __FILE__, __LINE__);
			pktStopReading(pak);
		} else if (pak->link) {
			pktLinkReadError(pak, "packet string not terminated", NULL);
		} else {
			pktReadError(pak);
		}
		return "";
	}
	int len = (int)(nul - start);
	pak->idx += len + 1;
	if (length)
		*length = len;
	return (const char *)start;
}

extern "C" const char *pktGetStringTemp(Packet *pak)
{
	return pktGetStringTempAndLength(pak, NULL);
}

extern "C" void pktGetString(Packet *pak, char *buf, int bufSize)
{
	int len;
	const char *s = pktGetStringTempAndLength(pak, &len);
	if (bufSize <= 0 || !buf)
		return;
	// Too long a string is cut to fit: "hello" into 4 bytes gives "hel" and a terminator. The
	// cursor has already moved past the whole string, so the next field reads correctly.
	if (len + 1 > bufSize) {
		if (pak->has_verify_data && !pak->link)
			superassert("count <= buf_size", "pktGetString: count <= buf_size", 1, __FILE__, __LINE__);
		len = bufSize - 1;
	}
	memcpy(buf, s, (size_t)len);
	buf[len] = 0;
}

extern "C" char *pktMallocStringAndLength_dbg(Packet *pak, int *length, const char *file, int line)
{
	int len;
	const char *s = pktGetStringTempAndLength(pak, &len);
	// A block is allocated even after a bad read, when it holds just the terminator. It belongs to
	// the caller.
	char *out = (char *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(out, s, (size_t)len + 1);
	if (length)
		*length = len;
	return out;
}

extern "C" char *pktMallocString_dbg(Packet *pak, const char *file, int line)
{
	return pktMallocStringAndLength_dbg(pak, NULL, file, line);
}

extern "C" Packet *pktGetPacketTemp(Packet *pak)
{
	// A length of 2^31 or more turns negative here and is refused by pktGetBytesTemp, which leads
	// to an empty packet.
	int n = (int)pktGetBits(pak, 32);
	const void *bytes = pktGetBytesTemp(pak, n);
	if (!bytes)
		return pktCreateWithData(NULL, 0);
	// The inner packet shares the outer one's bytes, so it must not be used after the outer one is
	// freed or grows. It starts in plain mode, and its record still has to be freed with pktFree.
	return pktCreateWithData((void *)bytes, n);
}

// ---- Queries --------------------------------------------------------------

extern "C" bool pktEnd(const Packet *pak)
{
	return pak->idx >= pak->size;
}

extern "C" int pktSize(const Packet *pak)
{
	return pak->size;
}

extern "C" int pktGetSize(const Packet *pak)
{
	return pak ? pak->size : 0;
}

extern "C" void pktSetSize(Packet *pak, int size)
{
	if (HK_CHECK(size >= 0 && size <= pak->max_size, "size >= 0 && size <= pak->max_size", NULL))
		pak->size = size;
}

extern "C" int pktGetIndex(const Packet *pak)
{
	return pak->idx;
}

extern "C" void pktSetIndex(Packet *pak, int idx)
{
	// The index is stored unchecked; the readers' own tests for idx below 0 or beyond size catch a
	// bad one.
	if (pak)
		pak->idx = idx;
}

extern "C" void pktRewind(Packet *pak)
{
	HK_CHECK(!pak->link, "!pak->link", NULL);
	pak->idx = 0;
}

extern "C" void pktSkipToEnd(Packet *pak)
{
	pak->idx = pak->size;
}

extern "C" int pktGetCursor(const Packet *pak)
{
	if (!pak)
		return 0;
	// A sendable packet is being written, so its position is the end of the data; for others it is
	// the read position.
	return pak->sendable ? pak->size : pak->idx;
}

// Packet zones of the profiler measure how far the cursor moved.
static int sPacketZonesInstalled = (autoTimerSetPacketPosition(pktGetCursor), 1);

extern "C" int pktGetRemaining(const Packet *pak)
{
	return pak->size - pak->idx;
}

extern "C" uint8_t *pktGetRemainingData(const Packet *pak, int *remaining)
{
	if (remaining)
		*remaining = pak->size - pak->idx;
	return pak->data + pak->idx;
}

extern "C" uint8_t *pktGetData(const Packet *pak, int *size)
{
	if (size)
		*size = pak->size;
	return pak->data;
}

extern "C" uint32_t pktGetId(const Packet *pak)
{
	return pak ? pak->id : 0;
}

extern "C" NetLink *pktGetLink(const Packet *pak)
{
	return pak->link;
}

extern "C" int pktLinkID(const Packet *pak)
{
	return pak->link ? pak->link->ID : 0;
}

extern "C" bool pktLinkNotTrustworthy(const Packet *pak)
{
	return pak->link && pak->link->not_trustworthy;
}

extern "C" bool pktHasVerifyData(const Packet *pak)
{
	return pak->has_verify_data;
}

extern "C" void pktSetVerifyData(Packet *pak, bool on)
{
	pak->has_verify_data = on;
}

extern "C" void pktSetSendable(Packet *pak, bool on)
{
	pak->sendable = on;
}

extern "C" void pktSetAssertOnError(Packet *pak, bool on)
{
	pak->assert_on_error = on;
}

extern "C" bool pktCanGet(const Packet *pak, int bytes)
{
	int64_t need = bytes;
	if (pak->has_verify_data) {
		if (pak->idx < 0 || pak->idx >= pak->size)
			return false;
		// The type byte at the cursor tells how long the prefix is. Two value bytes of a bits
		// field with a nonzero width need 7 bytes in all. This is a pure probe: nothing is
		// reported and the cursor stays.
		need += 1 + (pktCounted(pak->data[pak->idx]) ? 4 : 0);
	}
	return pak->idx >= 0 && (int64_t)pak->idx + need <= pak->size;
}

extern "C" bool pktCheckSpaceLeft(Packet *pak, int count)
{
	if (count >= 0 && pak->idx >= 0 && (int64_t)pak->idx + count <= pak->size)
		return true;
	// In plain mode a shortage is merely returned to the caller. In verify mode it is also
	// reported, and reading stops.
	if (pak->has_verify_data)
		pktVerifyShort(pak);
	return false;
}

extern "C" bool pktCheckRemaining(const Packet *pak, int n)
{
	return n >= 0 && pak->size - pak->idx >= n;
}

static int pktStringStart(const Packet *pak)
{
	// In verify mode the type byte comes before the text and is stepped over; strings have no
	// count word to skip.
	return pak->idx + (pak->has_verify_data ? 1 : 0);
}

extern "C" bool pktStringIsTerminated(const Packet *pak)
{
	int at = pktStringStart(pak);
	if (pak->idx < 0 || at >= pak->size)
		return false;
	return memchr(pak->data + at, 0, (size_t)(pak->size - at)) != NULL;
}

extern "C" int pktPeekStringLength(const Packet *pak)
{
	int at = pktStringStart(pak);
	if (pak->idx < 0 || at >= pak->size)
		return 0;
	const uint8_t *nul = (const uint8_t *)memchr(pak->data + at, 0, (size_t)(pak->size - at));
	// An empty string and an unterminated one both give 0; pktStringIsTerminated tells them apart.
	return nul ? (int)(nul - (pak->data + at)) : 0;
}

extern "C" void pktSetErrorOccurred(Packet *pak, const char *message)
{
	// Sets the flag without moving the cursor or removing the link, unlike the readers' own
	// errors, so the caller decides whether to go on.
	pak->error_occurred = 1;
	if (pak->link) { // the peer's content: logged, never asserted
		log_printf(LOG_PACKET, "Packet read error on link %d: %s", pak->link->ID, message ? message : "bad content");
		return;
	}
	if (!pak->assert_on_error)
		return;
	if (message)
		superassertf("0", "Packet 0x%p has a read error: %s", 0, __FILE__, __LINE__, pak, message);
	else
		superassertf("0", "Packet 0x%p has a read error", 0, __FILE__, __LINE__, pak);
}
