// Packet: one message on a link, or a growable byte buffer without one,
// written field by field and read back in the same order.
//
// Wire forms (little-endian). In verify mode each field starts with its type
// byte; types 1, 3 and 5 then carry a 32-bit count, left out when it is 0:
//   bits n (1..32)   type 1, count n   ceil(n/8) bytes of the low n bits
//   bool             type 1, count 1   one byte, 0 or 1
//   F32              type 2            4 bytes IEEE single
//   bytes n          type 3, count n   the bytes
//   string           type 4            the characters and a NUL (null: "")
//   bits64 n (1..64) type 5, count n   ceil(n/8) bytes of the low n bits
//   F64              type 6            8 bytes IEEE double
//   packed u32       bits 8 ((v & 63) << 2 | class), then bits 0/8/16/26 of
//                    v >> 6 for class 0..3 (v < 2^6, 2^14, 2^22, other);
//                    plain bits 32 on a protocol-1 link
//   embedded packet  bits 32 length, then a bytes field of that length
//   raw bytes/text   no prefix in either mode; raw text without its NUL
//
// Reads never fail: a short read gives 0, nothing copied or "", sets
// error_occurred and moves the read position to the end; callers test the
// flag afterwards. In verify mode a short read or a type or count mismatch
// on a packet without a link is a programming error (a fatal assertion);
// on a packet that came from a link it is the peer's fault: the error flag
// is set, the error is logged and the link is closed with the reason.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "autorun.h"
#include "netprivate.h"

typedef struct Packet Packet;

// Link-layer packet commands shared by every link (220 to 239; commands below
// 220 are the application's). They reach the message callback like
// application commands.
typedef enum SharedCmdIDs {
	SHAREDCMD_MULTIPLEX = 220,
	SHAREDCMD_MULTIPLEX_REQUESTS_LINK,
	SHAREDCMD_FILESENDINGMODE,
	SHAREDCMD_VELDANERPC,
	SHAREDCMD_GUARANTEED_DELIVERY,
	SHAREDCMD_UNUSED_225,
	SHAREDCMD_UNUSED_226,
	SHAREDCMD_UNUSED_227,
	SHAREDCMD_UNUSED_228,
	SHAREDCMD_UNUSED_229,
	SHAREDCMD_UNUSED_230,
	SHAREDCMD_UNUSED_231,
	SHAREDCMD_UNUSED_232,
	SHAREDCMD_UNUSED_233,
	SHAREDCMD_UNUSED_234,
	SHAREDCMD_UNUSED_235,
	SHAREDCMD_UNUSED_236,
	SHAREDCMD_UNUSED_237,
	SHAREDCMD_UNUSED_238,
	SHAREDCMD_UNUSED_239,
	SHAREDCMD_MAX,
} SharedCmdIDs;
AUTO_ENUM AEN_PREFIX(SHAREDCMD_);

// Commands handled inside the link layer.
#define PACKETCMD_DISCONNECT 251
#define PACKETCMD_LAG 253
#define PACKETCMD_PING_ACK 254
#define PACKETCMD_PING 255

// Verify type bytes.
#define PKTTYPE_BITS 1
#define PKTTYPE_F32 2
#define PKTTYPE_BYTES 3
#define PKTTYPE_STRING 4
#define PKTTYPE_BITS64 5
#define PKTTYPE_F64 6

// Capacity of a packet created without a link (and a link's first default).
#define PACKET_DEFAULT_SIZE 512
// No packet grows past this.
#define PACKET_MAX_SIZE (1 << 30)

typedef struct NetLink NetLink;
typedef struct PacketTracker PacketTracker;

struct Packet {
	uint32_t id;  // outgoing: running send number; incoming: the link's packet count
	uint8_t *data;
	int idx;      // read position
	int size;     // valid bytes; writes append here
	int max_size; // capacity of data
	const char *creation_file; // reallocations are charged to the creation site
	int creation_line;
	const char *io_label;      // names a pending asynchronous receive into the packet
	uint32_t send_time;        // milliseconds at pktSend, while the profiler records
	uint32_t has_verify_data : 1; // 0x1: every field has its type byte
	uint32_t ol_queued : 1;       // 0x2: an asynchronous receive is pending
	uint32_t ol_issued : 1;       // 0x4
	uint32_t sendable : 1;        // 0x8: created with a command
	uint32_t no_compress : 1;     // 0x10: compressed at level 0
	uint32_t unused_flags : 2;
	uint32_t assert_on_error : 1; // 0x80: a read error asserts
	uint32_t error_occurred : 1;  // 0x100: a read went past the end, or bad content
	uint32_t data_not_owned : 1;  // 0x200: data is the caller's
	uint32_t tls_transport : 1;   // 0x400: bytes of the TLS layer, written as they are
	Packet *nextInSendThread;     // next in the link's send queue
	NetLink *link;
	PacketTracker *tracker;       // statistics of the creation site; cleared when sent
	uint8_t overlapped[20];       // the socket layer's OVERLAPPED record for the receive
};

#ifdef __cplusplus
extern "C" {
#endif

// ---- Creation and release -------------------------------------------------

// A packet for link (may be null) with capacity bytes; 0 means the link's
// default_pktsize (set to 512 first when 0), or 512 without a link. Verify
// mode follows the link's PACKET_VERIFY flag, and without a link is on in
// development mode, as is assert_on_error.
Packet *pktCreateRawSize_dbg(NetLink *link, int capacity, const char *file, int line);
#define pktCreateRawSize(link, capacity) pktCreateRawSize_dbg((link), (capacity), __FILE__, __LINE__)
Packet *pktCreateRaw_dbg(NetLink *link, const char *file, int line);
#define pktCreateRaw(link) pktCreateRaw_dbg((link), __FILE__, __LINE__)
// 1024 bytes, no link stored, verify mode copied from link (clear without
// one), no read-error assertion.
Packet *pktCreateTemp_dbg(NetLink *link, const char *file, int line);
#define pktCreateTemp(link) pktCreateTemp_dbg((link), __FILE__, __LINE__)
// A sendable packet: bytes 0-3 are reserved for the frame's length word and
// the command follows as bits 8. A null tracker is the creation site's.
Packet *pktCreateSize_dbg(NetLink *link, int capacity, int cmd, PacketTracker *tracker, const char *file, int line);
#define pktCreateSize(link, capacity, cmd) pktCreateSize_dbg((link), (capacity), (cmd), NULL, __FILE__, __LINE__)
Packet *pktCreate_dbg(NetLink *link, int cmd, PacketTracker *tracker, const char *file, int line);
#define pktCreate(link, cmd) pktCreate_dbg((link), (cmd), NULL, __FILE__, __LINE__)
// A link's receive buffer (tracker "_Receiving").
Packet *pktCreateReceive_dbg(NetLink *link, const char *file, int line);
#define pktCreateReceive(link) pktCreateReceive_dbg((link), __FILE__, __LINE__)
// A packet over the caller's buffer (not owned): size = length, read from 0,
// no verify mode, no tracker.
Packet *pktCreateWithData(void *data, int length);
// A copy for link (its flags follow that link): size bytes, size and idx.
Packet *pktDup(const Packet *pak, NetLink *link);
// Replaces the buffer by the caller's (not owned); only for packets without
// a link.
void pktSetData(Packet *pak, void *data, int length);
// Grows the buffer so that bytes more fit behind size (the capacity
// doubles, never past 2^30); false, with the assertion, past that limit or
// on a caller's buffer.
bool pktGrow(Packet *pak, int bytes);
// Frees the packet and sets the variable to null; null is ignored.
void pktFree(Packet **pak);

// ---- Writing (appends at size) --------------------------------------------

// Writers and readers of bits, packed integers and F32 are inline (below):
// plain mode with room stays in the caller; the rest goes through the
// Internal forms.
void pktPutBool(Packet *pak, int flag);
void pktPutBits64(Packet *pak, int n, uint64_t value);
// Asserts the value is finite.
void pktPutF64(Packet *pak, double f);
void pktPutBytes(Packet *pak, int count, const void *data);
// A NUL-terminated text; null writes the empty text.
void pktPutString(Packet *pak, const char *text);
void pktPutStringf(Packet *pak, const char *format, ...);
// The struct as JSON text, written as a string field.
void pktPutStructJSON(Packet *pak, void *structptr, struct ParseTable *pti);
// bits 32 length and a bytes field; null writes length 0 only.
void pktPutPacket(Packet *pak, const Packet *inner);
void pktPutBytesRaw(Packet *pak, const void *data, int count);
void pktPutTextRaw(Packet *pak, const char *text);
// Appends src's bytes from start (negative: src's idx) to its size; both
// must be in the same verify mode.
void pktAppend(Packet *dst, const Packet *src, int start);
// Appends src's unread bytes raw; returns their count.
int pktAppendRemaining(Packet *dst, const Packet *src);

// ---- Reading (at idx) -----------------------------------------------------

int pktGetBool(Packet *pak);
uint64_t pktGetBits64(Packet *pak, int n);
// Any finite double as sent; infinity and NaN give 0.
double pktGetF64(Packet *pak);
// Copies count bytes into dest (null: skips them).
void pktGetBytes(Packet *pak, int count, void *dest);
// The next count bytes inside the packet, or null on a read error.
const void *pktGetBytesTemp(Packet *pak, int count);
// Address of the next NUL-terminated text inside the packet (valid while the
// packet lives and is not written); the empty text on a read error.
const char *pktGetStringTemp(Packet *pak);
const char *pktGetStringTempAndLength(Packet *pak, int *length);
// Copies the string into buf, cut to bufSize - 1 characters.
void pktGetString(Packet *pak, char *buf, int bufSize);
// A tracked heap copy of the string (hkFree).
char *pktMallocString_dbg(Packet *pak, const char *file, int line);
#define pktMallocString(pak) pktMallocString_dbg((pak), __FILE__, __LINE__)
char *pktMallocStringAndLength_dbg(Packet *pak, int *length, const char *file, int line);
#define pktMallocStringAndLength(pak, length) pktMallocStringAndLength_dbg((pak), (length), __FILE__, __LINE__)
// An embedded packet over this packet's buffer (not owned, no verify mode);
// free it with pktFree.
Packet *pktGetPacketTemp(Packet *pak);

// ---- Queries and small setters --------------------------------------------

bool pktEnd(const Packet *pak);           // everything read
int pktSize(const Packet *pak);
int pktGetSize(const Packet *pak);        // 0 for null
void pktSetSize(Packet *pak, int size);
int pktGetIndex(const Packet *pak);
void pktSetIndex(Packet *pak, int idx);   // null-safe
void pktRewind(Packet *pak);              // idx 0; only without a link
void pktSkipToEnd(Packet *pak);
int pktGetCursor(const Packet *pak);      // size when sendable, else idx; 0 for null
int pktGetRemaining(const Packet *pak);   // size - idx
uint8_t *pktGetRemainingData(const Packet *pak, int *remaining);
uint8_t *pktGetData(const Packet *pak, int *size);
uint32_t pktGetId(const Packet *pak);     // 0 for null
NetLink *pktGetLink(const Packet *pak);
int pktLinkID(const Packet *pak);
bool pktLinkNotTrustworthy(const Packet *pak);
bool pktHasVerifyData(const Packet *pak);
void pktSetVerifyData(Packet *pak, bool on);
void pktSetSendable(Packet *pak, bool on);
void pktSetAssertOnError(Packet *pak, bool on);
// The next field's verify prefix (its type byte, and the count word for
// types 1, 3 and 5) and then bytes data bytes lie within size.
bool pktCanGet(const Packet *pak, int bytes);
// idx + count within size; in verify mode a shortfall is the fatal
// assertion, otherwise false.
bool pktCheckSpaceLeft(Packet *pak, int count);
// True when at least n more bytes remain to be read.
bool pktCheckRemaining(const Packet *pak, int n);
// A NUL lies between the read position (past the type byte in verify mode)
// and size.
bool pktStringIsTerminated(const Packet *pak);
// Length of the string at the read position, 0 without a terminator.
int pktPeekStringLength(const Packet *pak);
// Marks bad content found by a reader of a higher layer: on a packet from a
// link it is logged; otherwise it asserts when assert_on_error is set.
void pktSetErrorOccurred(Packet *pak, const char *message);

// Counts the packet as sent in its tracker and clears the tracker, so its
// later free is not counted (the send path calls it).
void pktCountSent(Packet *pak);

// Pool and buffer accounting, for tests and reports: packet records handed
// out and not returned, and buffer (re)allocations made so far.
int pktLiveCount(void);
uint32_t pktBufferAllocCount(void);

// ---- Inline field forms ---------------------------------------------------

void pktPutBitsInternal(Packet *pak, int n, uint32_t value);
void pktPutBitsPackedInternal(Packet *pak, uint32_t value);
void pktPutF32Internal(Packet *pak, float f);
uint32_t pktGetBitsInternal(Packet *pak, int n);
uint32_t pktGetBitsPackedInternal(Packet *pak);
float pktGetF32Internal(Packet *pak);

#ifdef __cplusplus
}
#endif

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the inline field forms store little-endian words as they are"
#endif

// Plain mode with 4 bytes of room: the value's low bytes are stored as one
// word (bytes past the field's are overwritten by the next field).
static inline bool pktFastPut_(const Packet *pak)
{
	return !pak->has_verify_data && pak->max_size - pak->size >= 4;
}

// Plain mode with 4 bytes of buffer at idx and bytes valid ones.
static inline bool pktFastGet_(const Packet *pak, int bytes)
{
	return !pak->has_verify_data && pak->idx >= 0 && bytes <= pak->size - pak->idx && pak->max_size - pak->idx >= 4;
}

static inline uint32_t pktLoadWord_(const Packet *pak)
{
	uint32_t v;
	memcpy(&v, pak->data + pak->idx, 4);
	return v;
}

// bits n (0 to 32): ceil(n/8) bytes of the low n bits.
static inline void pktPutBits(Packet *pak, int n, uint32_t value)
{
	if ((unsigned)(n - 1) < 32u && pktFastPut_(pak)) {
		if (n < 32)
			value &= ((uint32_t)1 << n) - 1;
		memcpy(pak->data + pak->size, &value, 4);
		pak->size += (n + 7) >> 3;
		return;
	}
	pktPutBitsInternal(pak, n, value);
}

static inline uint32_t pktGetBits(Packet *pak, int n)
{
	int bytes = (n + 7) >> 3;
	if ((unsigned)(n - 1) < 32u && pktFastGet_(pak, bytes)) {
		uint32_t v = pktLoadWord_(pak);
		pak->idx += bytes;
		return bytes == 4 ? v : v & (((uint32_t)1 << (8 * bytes)) - 1);
	}
	return pktGetBitsInternal(pak, n);
}

// The packed unsigned integer (plain bits 32 on a protocol-1 link).
static inline void pktPutBitsPacked(Packet *pak, uint32_t value)
{
	if (value < ((uint32_t)1 << 14) && pktFastPut_(pak) && !(pak->link && pak->link->protocol == 1)) {
		uint32_t word = value < 64 ? value << 2 : (((value & 63) << 2) | 1) | ((value >> 6) << 8);
		memcpy(pak->data + pak->size, &word, 4);
		pak->size += value < 64 ? 1 : 2;
		return;
	}
	pktPutBitsPackedInternal(pak, value);
}

static inline uint32_t pktGetBitsPacked(Packet *pak)
{
	if (pktFastGet_(pak, 1) && !(pak->link && pak->link->protocol == 1)) {
		uint32_t w = pktLoadWord_(pak);
		uint32_t cls = w & 3;
		if (cls == 0) {
			pak->idx += 1;
			return (w & 0xFF) >> 2;
		}
		if (cls == 1 && pak->size - pak->idx >= 2) {
			pak->idx += 2;
			return ((w & 0xFF) >> 2) | (((w >> 8) & 0xFF) << 6);
		}
	}
	return pktGetBitsPackedInternal(pak);
}

// F32: asserts the value lies in the single range.
static inline void pktPutF32(Packet *pak, float f)
{
	if (f >= -3.402823466e+38F && f <= 3.402823466e+38F && pktFastPut_(pak)) {
		memcpy(pak->data + pak->size, &f, 4);
		pak->size += 4;
		return;
	}
	pktPutF32Internal(pak, f);
}

// Infinity, NaN and values beyond the single range give 0.
static inline float pktGetF32(Packet *pak)
{
	if (pktFastGet_(pak, 4)) {
		float f;
		memcpy(&f, pak->data + pak->idx, 4);
		pak->idx += 4;
		return f >= -3.402823466e+38F && f <= 3.402823466e+38F ? f : 0;
	}
	return pktGetF32Internal(pak);
}
