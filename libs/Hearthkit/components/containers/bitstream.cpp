// BitStream: bit-level writer and reader over a byte buffer.
#include <string.h>

#include "bitstream.h"
#include "estring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"
#include "autorun.h"
#include "stringutil.h"
#include "superassert.h"

// Packs values of any bit width up to 64 into a byte buffer, lowest bit first, and reads them
// back. Both directions share one cursor; bitLength marks the end of readable data, and size is
// held against maxSize to decide when the allocator must enlarge the buffer. A failure leaves a
// code in error, and the bit, string and array calls then refuse to work until bsRewind or a
// switch to reading clears it. Items carry no position, so the reader must repeat the writer's
// calls in the same order with the same widths and alignment; the typed calls add a tag and
// parameter to check this.
AUTO_MEMBUDGET("EngineMisc");

// Shared by all streams. When 0, errors are only recorded in the stream; when 1, they are also
// reported as they happen.
int g_bAssertOnBitStreamError = 0;
static BitStreamTypedErrorCallback sTypedErrorCallback = nullptr;

void bsSetAssertOnError(int on)
{
	g_bAssertOnBitStreamError = on ? 1 : 0;
}

// Hands back the previous callback so that a caller can restore it afterwards.
BitStreamTypedErrorCallback bsSetTypedErrorCallback(BitStreamTypedErrorCallback cb)
{
	BitStreamTypedErrorCallback old = sTypedErrorCallback;
	sTypedErrorCallback = cb;
	return old;
}

// ---- Set-up and state --------------------------------------------------------

BitStream *initBitStream_dbg(BitStream *bs, void *buffer, uint32_t maxSize, int mode, int byteAligned,
	BitStreamAllocator allocator, const char *file, int line)
{
	// Zeroing puts cursor, size, bitLength and error at their start values. A null bs gets a
	// tracked heap block instead.
	if (bs)
		memset(bs, 0, sizeof(*bs));
	else
		bs = (BitStream *)memTrackCalloc(1, sizeof(BitStream), MEMTRACK_BLOCK_ORDINARY, file, line);
	// bitLength is still 0 here, so a stream opened over existing data needs bsSetBitLength before
	// anything can be read.
	bs->data = (uint8_t *)buffer;
	bs->maxSize = maxSize;
	bs->mode = mode;
	bs->byteAligned = byteAligned ? 1 : 0;
	bs->allocator = allocator;
	return bs;
}

// Cursor, size and bitLength stay as they are, so the new buffer must already hold the bytes
// written so far.
void bsSetBuffer(BitStream *bs, uint32_t maxSize, void *buffer)
{
	bs->maxSize = maxSize;
	bs->data = (uint8_t *)buffer;
}

uint8_t *bsGetDataPtr(const BitStream *bs) { return bs->data; }
uint32_t bsGetMaxSize(const BitStream *bs) { return bs->maxSize; }
void bsSetUserData(BitStream *bs, void *userData) { bs->userData = userData; }
void *bsGetUserData(const BitStream *bs) { return bs->userData; }
int bsGetError(const BitStream *bs) { return bs->error; }
int bsGetByteAligned(const BitStream *bs) { return bs->byteAligned; }
void bsCopy(const BitStream *from, BitStream *to) { *to = *from; }

void bsSetByteAligned(BitStream *bs, int on)
{
	bs->byteAligned = on ? 1 : 0;
	// Aligned writes assert that the cursor is on a byte boundary, so a half-filled byte is closed
	// right away.
	if (on)
		bsAlignByte(bs);
}

static inline uint32_t cursorPos(const BitStream *bs)
{
	// Byte 5, bit 3 is position 43. Positions are 32-bit counts of bits, which keeps a stream
	// below 512 MiB.
	return bs->cursor.byte * 8 + bs->cursor.bit;
}

static inline void setCursor(BitStream *bs, uint32_t position)
{
	bs->cursor.byte = position >> 3;
	bs->cursor.bit = position & 7;
}

void bsChangeMode(BitStream *bs, int mode)
{
	bs->mode = mode;
	// Writing resumes at the end of the data and keeps a pending error; reading restarts at bit 0
	// with the error cleared.
	if (mode == BS_WRITE) {
		setCursor(bs, bs->bitLength);
	} else {
		setCursor(bs, 0);
		bs->error = BS_ERROR_NONE;
	}
}

void bsRewind(BitStream *bs)
{
	setCursor(bs, 0);
	bs->error = BS_ERROR_NONE;
}

void bsSeekEnd(BitStream *bs) { setCursor(bs, bs->bitLength); }
uint32_t bsGetBitLength(const BitStream *bs) { return bs->bitLength; }

void bsSetBitLength(BitStream *bs, uint32_t bits)
{
	// A length beyond the buffer would let reads leave it: refused.
	if (!((uint64_t)bits <= ((uint64_t)bs->maxSize << 3))) {
		superassert("bitlength <= (bs->maxSize << 3)", NULL, 0, __FILE__, __LINE__);
		return;
	}
	bs->bitLength = bits;
}

uint32_t bsGetCursorBitPosition(const BitStream *bs) { return cursorPos(bs); }

void bsSetCursorBitPosition(BitStream *bs, uint32_t position)
{
	if (!(position <= bs->bitLength)) {
		superassert("position <= bs->bitLength", NULL, 0, __FILE__, __LINE__);
		return;
	}
	setCursor(bs, position);
}

uint32_t bsGetCursorBytePosition(const BitStream *bs) { return cursorPos(bs) >> 3; }

void bsTruncate(BitStream *bs, uint32_t position)
{
	if (!(position <= bs->bitLength)) {
		superassert("position <= bs->bitLength", NULL, 0, __FILE__, __LINE__);
		return;
	}
	bs->bitLength = position;
	// Position 13 gives size 1 and a cursor at byte 1, bit 5; the mask 0x1F then clears the
	// cut-off bits of that byte.
	bs->size = position >> 3;
	setCursor(bs, position);
	if (bs->cursor.bit && bs->cursor.byte < bs->maxSize)
		bs->data[bs->cursor.byte] &= (uint8_t)((1u << bs->cursor.bit) - 1);
}

int bsIsAtEnd(const BitStream *bs)
{
	// A failed read counts as the end, because the cursor stays before bitLength then and a loop
	// on this test would not stop.
	return bs->error == BS_ERROR_READ_PAST_END || cursorPos(bs) >= bs->bitLength;
}

// ---- Errors ------------------------------------------------------------------

static void setFullError(BitStream *bs)
{
	bs->error = BS_ERROR_FULL;
	if (g_bAssertOnBitStreamError)
		superassert("!g_bAssertOnBitStreamError || (!\"No memory allocator and we need more\")", NULL, 0,
			__FILE__, __LINE__);
}

static void setReadPastEndError(BitStream *bs)
{
	bs->error = BS_ERROR_READ_PAST_END;
	if (g_bAssertOnBitStreamError)
		superassert("!g_bAssertOnBitStreamError || (!\"Read off of the end of the bitstream!\")", NULL, 0,
			__FILE__, __LINE__);
}

// Asks the allocator for more room; false (error 1) when there is none or it
// did not enlarge the buffer.
static bool growBuffer(BitStream *bs)
{
	if (!bs->allocator) {
		setFullError(bs);
		return false;
	}
	uint32_t before = bs->maxSize;
	// The allocator gets only the stream and has to update data and maxSize itself; a larger
	// maxSize is what counts as success.
	bs->allocator(bs);
	if (bs->maxSize <= before || !bs->data) {
		setFullError(bs);
		return false;
	}
	return true;
}

// Room for the byte under the cursor (the size rule, plus the cursor itself,
// which may have been placed behind size).
static bool ensureCursorByte(BitStream *bs)
{
	// One call may add too little, hence the loop. Each successful pass raises maxSize, so it
	// comes to an end.
	while (bs->size >= bs->maxSize || bs->cursor.byte >= bs->maxSize) {
		if (!growBuffer(bs))
			return false;
	}
	return true;
}

// ---- Raw bits ------------------------------------------------------------------

static inline uint64_t lowMask64(int n)
{
	// Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
	return n >= 64 ? ~0ull : ((1ull << n) - 1);
}

// Shared writer for up to 64 bits; returns the cursor position or 0.
static uint32_t writeBitsCore(BitStream *bs, int numbits, uint64_t value)
{
	int n = numbits;
	while (n > 0) {
		uint32_t bit = bs->cursor.bit;
		// Takes as many bits as fit in the current byte. With the cursor at bit 5, a 9-bit value
		// goes out as 3 bits under mask 0xE0, then 6 bits under 0x3F. Bits outside the mask
		// survive, which lets a placeholder be overwritten in place.
		int c = 8 - (int)bit;
		if (c > n)
			c = n;
		uint8_t mask = (uint8_t)(((1u << c) - 1) << bit);
		uint8_t *p = &bs->data[bs->cursor.byte];
		*p = (uint8_t)((*p & ~mask) | (((uint32_t)value << bit) & mask));
		bs->cursor.bit += c;
		if (bs->cursor.bit == 8) {
			bs->cursor.byte++;
			bs->cursor.bit = 0;
			if (bs->size < bs->cursor.byte)
				bs->size = bs->cursor.byte;
			assert(bs->size>=bs->cursor.byte);
			// A byte must be available after each completed one. Without an allocator, 32 bits
			// written to an empty 4-byte buffer therefore end in the full error.
			if (!ensureCursorByte(bs))
				return 0;
		}
		n -= c;
		value >>= c;
	}
	uint32_t pos = cursorPos(bs);
	// Overwriting earlier bits leaves the length alone; only a cursor beyond the end extends it.
	if (bs->bitLength < pos)
		bs->bitLength = pos;
	return pos;
}

static uint32_t writeBitsChecked(BitStream *bs, int numbits, uint64_t value, int maxBits)
{
	if (bs->error)
		return 0;
	if (bs->byteAligned) {
		// Bits above the requested width are removed before the width is rounded up, so the
		// padding is written as zeros.
		if (numbits < maxBits)
			value &= lowMask64(numbits);
		assert(bs->cursor.bit==0);
		// 9 bits become 16. Rounding cannot push a valid width over the limit, as 32 and 64 are
		// whole bytes.
		numbits = (numbits + 7) & ~7;
	}
	if (maxBits == 32) {
		if (!(numbits <= 32)) {
			superassert("numbits<=32", NULL, 0, __FILE__, __LINE__);
			return 0;
		}
	} else if (!(numbits <= 64)) {
		superassert("numbits<=64", NULL, 0, __FILE__, __LINE__);
		return 0;
	}
	if (bs->mode != BS_WRITE) {
		superassert("0", NULL, 0, __FILE__, __LINE__);
		return 0;
	}
	if (numbits <= 0)
		return cursorPos(bs);
	// The cursor may stand just behind the buffer, for example after an array that filled it, so
	// room is secured before the first byte is touched.
	if (!ensureCursorByte(bs))
		return 0;
	return writeBitsCore(bs, numbits, value);
}

uint32_t bsWriteBits(BitStream *bs, int numbits, uint32_t value)
{
	return writeBitsChecked(bs, numbits, value, 32);
}

uint32_t bsWriteBits64(BitStream *bs, int numbits, uint64_t value)
{
	return writeBitsChecked(bs, numbits, value, 64);
}

// Reads up to 64 bits at the cursor; false (error 2) past the end.
static bool readBitsCore(BitStream *bs, int numbits, uint64_t *out)
{
	uint64_t pos = cursorPos(bs);
	// Both limits are tested before any bit is taken, so a failed read leaves the cursor where it
	// was.
	if (pos + (uint64_t)numbits > bs->bitLength || ((pos + numbits + 7) >> 3) > bs->maxSize) {
		setReadPastEndError(bs);
		return false;
	}
	uint64_t result = 0;
	int got = 0;
	while (got < numbits) {
		uint32_t bit = bs->cursor.bit;
		int c = 8 - (int)bit;
		if (c > numbits - got)
			c = numbits - got;
		uint64_t chunk = (bs->data[bs->cursor.byte] >> bit) & ((1u << c) - 1);
		// Chunks arrive lowest first: 257 in 9 bits from a byte boundary is 1, then 1 << 8.
		result |= chunk << got;
		got += c;
		bs->cursor.bit += c;
		if (bs->cursor.bit == 8) {
			bs->cursor.byte++;
			bs->cursor.bit = 0;
		}
	}
	*out = result;
	return true;
}

uint32_t bsReadBits(BitStream *bs, int numbits)
{
	// All ones is also a legal 32-bit value, so only bsGetError tells a failure from data.
	if (bs->error)
		return 0xFFFFFFFFu;
	// Must round exactly as the writer does, or the following items are read from the wrong place.
	if (bs->byteAligned)
		numbits = (numbits + 7) & ~7;
	if (!(numbits <= 32)) {
		superassert("numbits <= 32", NULL, 0, __FILE__, __LINE__);
		return 0xFFFFFFFFu;
	}
	if (numbits <= 0)
		return 0;
	uint64_t v;
	if (!readBitsCore(bs, numbits, &v))
		return 0xFFFFFFFFu;
	return (uint32_t)v;
}

uint64_t bsReadBits64(BitStream *bs, int numbits)
{
	if (bs->error)
		return ~0ull;
	if (bs->byteAligned)
		numbits = (numbits + 7) & ~7;
	if (!(numbits <= 64)) {
		superassert("numbits <= 64", NULL, 0, __FILE__, __LINE__);
		return ~0ull;
	}
	if (numbits <= 0)
		return 0;
	uint64_t v;
	if (!readBitsCore(bs, numbits, &v))
		return ~0ull;
	return v;
}

int bsCountBits(const BitStream *bs, int numbits)
{
	// Gives the space a field takes without writing it: 13 bits cost 16 in an aligned stream.
	return bs->byteAligned ? ((numbits + 7) & ~7) : numbits;
}

// ---- Packed integers ---------------------------------------------------------

// A width below 1 would never grow; above 32 is not a 32-bit field.
static inline int clampMinbits(int minbits)
{
	return minbits < 1 ? 1 : (minbits > 32 ? 32 : minbits);
}

static inline int nextWidth(int w)
{
	// Starting from 3 the widths run 3, 6, 12, 24, 32; from 16 on the next step is 32, so the
	// width cannot pass it.
	return w >= 16 ? 32 : w * 2;
}

void bsWriteBitsPack(BitStream *bs, int minbits, uint32_t value)
{
	// An aligned stream gains nothing from packing and uses a plain 32-bit field.
	if (bs->byteAligned) {
		bsWriteBits(bs, 32, value);
		return;
	}
	int w = clampMinbits(minbits);
	// All ones in a narrow field means "add this and go on wider", so a value equal to all ones
	// must escape too. With minbits 3, 5 takes one field; 10 is written as 7, then 3 in 6 bits; 7
	// as 7, then 0.
	while (w < 32 && value >= (uint32_t)lowMask64(w)) {
		uint32_t ones = (uint32_t)lowMask64(w);
		bsWriteBits(bs, w, ones);
		value -= ones;
		w = nextWidth(w);
	}
	bsWriteBits(bs, w, value);
}

uint32_t bsReadBitsPack(BitStream *bs, int minbits)
{
	if (bs->byteAligned)
		return bsReadBits(bs, 32);
	int w = clampMinbits(minbits);
	uint32_t sum = 0;
	for (;;) {
		uint32_t r = bsReadBits(bs, w);
		// Checked before use, since the failure value would otherwise be added to the sum as data.
		if (bs->error)
			return 0xFFFFFFFFu;
		// At 32 bits all ones is an ordinary value and ends the number. Fields 7 and 3 add up to
		// 10.
		if (w < 32 && r == (uint32_t)lowMask64(w)) {
			sum += r;
			w = nextWidth(w);
			continue;
		}
		return sum + r;
	}
}

int bsCountBitsPack(const BitStream *bs, int minbits, uint32_t value)
{
	if (bs->byteAligned)
		return 32;
	int w = clampMinbits(minbits);
	int bits = 0;
	// Follows the same steps as bsWriteBitsPack and must change together with it; 10 with minbits
	// 3 gives 3 + 6 = 9.
	while (w < 32 && value >= (uint32_t)lowMask64(w)) {
		bits += w;
		value -= (uint32_t)lowMask64(w);
		w = nextWidth(w);
	}
	return bits + w;
}

// ---- Strings, floats, byte runs ------------------------------------------------

void bsWriteString(BitStream *bs, const char *text)
{
	if (bs->error)
		return;
	if (bs->mode != BS_WRITE) {
		superassert("0", NULL, 0, __FILE__, __LINE__);
		return;
	}
	if (bs->byteAligned)
		assert(bs->cursor.bit==0);
	if (!text)
		text = "";
	// The terminator is written as well, because bsReadString finds the end of the text by it.
	uint32_t count = (uint32_t)strlen(text) + 1;
	// Whole bytes are written, so this offset holds for the entire string.
	uint32_t bit = bs->cursor.bit;
	for (uint32_t k = 0; k < count; k++) {
		// The byte written spans data[byte + k] and (off a boundary)
		// data[byte + k + 1]; the cursor itself may lie behind size.
		while ((uint64_t)bs->size + k + 1 >= bs->maxSize ||
			(uint64_t)bs->cursor.byte + k + (bit ? 1 : 0) >= bs->maxSize) {
			if (!growBuffer(bs))
				return;
		}
		uint8_t b = (uint8_t)text[k];
		// Worked out anew for each character, since growing may have replaced data.
		uint8_t *p = &bs->data[bs->cursor.byte + k];
		if (!bit) {
			*p = b;
		} else {
			// With bit = 3, the low 5 bits of the character fill the top of p[0] and its high 3
			// bits the bottom of p[1]; neighbouring bits are kept.
			uint8_t lowMask = (uint8_t)((1u << bit) - 1);
			p[0] = (uint8_t)((p[0] & lowMask) | (uint8_t)(b << bit));
			p[1] = (uint8_t)((p[1] & ~lowMask) | (b >> (8 - bit)));
		}
	}
	// Moved only after the last byte is stored, so a failed growth leaves cursor and size
	// unchanged.
	bs->cursor.byte += count;
	bs->size += count;
	bs->bitLength = cursorPos(bs);
}

int bsReadString(BitStream *bs, char **estr)
{
	estrClear(estr);
	bool failed = bs->error != 0;
	if (!failed) {
		// Find the terminator within bitLength first, then copy in one go.
		uint32_t start = cursorPos(bs);
		uint32_t len = 0;
		for (;;) {
			uint64_t end = (uint64_t)start + (uint64_t)(len + 1) * 8;
			// Tests the whole character against data length and buffer, which also covers the
			// second byte read when it straddles a boundary.
			if (end > bs->bitLength || ((end + 7) >> 3) > bs->maxSize) {
				failed = true;
				break;
			}
			uint32_t p = start + len * 8;
			uint32_t byte = p >> 3, bit = p & 7;
			uint32_t v = bs->data[byte] >> bit;
			if (bit)
				v |= (uint32_t)bs->data[byte + 1] << (8 - bit);
			char c = (char)(uint8_t)v;
			if (!c)
				break;
			// Text is appended while the terminator is still being sought; the cursor stays put
			// until it is found.
			estrConcat(estr, &c, 1);
			len++;
		}
		if (!failed) {
			setCursor(bs, start + (len + 1) * 8);
			return (int)len;
		}
		setReadPastEndError(bs);
	}
	// Returns 0 as for an empty string, so callers need bsGetError to tell the two apart.
	estrCopy2(estr, "(null)");
	return 0;
}

void bsWriteF32(BitStream *bs, float f)
{
	uint32_t v;
	// Copies the bit pattern, so the exact float, NaN payloads included, travels as an integer.
	memcpy(&v, &f, 4);
	bsWriteBits(bs, 32, v);
}

float bsReadF32(BitStream *bs)
{
	// On failure the bits are all ones, which as an IEEE float is a NaN.
	uint32_t v = bsReadBits(bs, 32);
	float f;
	memcpy(&f, &v, 4);
	return f;
}

void bsWriteBitsArray(BitStream *bs, int numbits, const void *data)
{
	if (bs->error)
		return;
	if (bs->mode != BS_WRITE) {
		superassert("0", NULL, 0, __FILE__, __LINE__);
		return;
	}
	if (numbits < 0)
		numbits = 0;
	// The length and size grow to what the cursor reaches, wherever it stands
	// (a write behind the end overwrites, it does not lengthen).
	if (bs->cursor.bit) {
		// Array data starts on a byte boundary so it can be copied with memcpy. The skipped bits
		// keep whatever the buffer held.
		bs->cursor.byte++;
		bs->cursor.bit = 0;
		if (bs->bitLength < cursorPos(bs))
			bs->bitLength = cursorPos(bs);
		if (bs->size < bs->cursor.byte)
			bs->size = bs->cursor.byte;
	}
	// 13 bits need 2 bytes, and the source must hold that many.
	uint32_t nbytes = ((uint32_t)numbits + 7) / 8;
	while ((uint64_t)bs->cursor.byte + nbytes > bs->maxSize || bs->size >= bs->maxSize) {
		if (!growBuffer(bs))
			return;
	}
	if (nbytes)
		memcpy(bs->data + bs->cursor.byte, data, nbytes);
	if (bs->size < bs->cursor.byte + nbytes)
		bs->size = bs->cursor.byte + nbytes;
	// Advances by bits, not bytes: after 13 bits the cursor is at bit 5 of the second byte, and
	// the next write continues there.
	setCursor(bs, cursorPos(bs) + (uint32_t)numbits);
	if (bs->bitLength < cursorPos(bs))
		bs->bitLength = cursorPos(bs);
}

void bsReadBitsArray(BitStream *bs, int numbits, void *data)
{
	if (bs->error)
		return;
	if (numbits < 0)
		numbits = 0;
	// Skips the same padding as bsWriteBitsArray. This happens before the bounds test, so a
	// failure still leaves the cursor aligned.
	if (bs->cursor.bit) {
		bs->cursor.byte++;
		bs->cursor.bit = 0;
	}
	uint32_t nbytes = ((uint32_t)numbits + 7) / 8;
	uint64_t pos = cursorPos(bs);
	if (pos + (uint64_t)numbits > bs->bitLength || (uint64_t)bs->cursor.byte + nbytes > bs->maxSize) {
		setReadPastEndError(bs);
		return;
	}
	// Whole bytes are copied, so data needs room for numbits rounded up to a byte.
	if (nbytes)
		memcpy(data, bs->data + bs->cursor.byte, nbytes);
	setCursor(bs, (uint32_t)pos + (uint32_t)numbits);
}

void bsAlignByte(BitStream *bs)
{
	if (!bs->cursor.bit)
		return;
	uint32_t oldByte = bs->cursor.byte;
	uint32_t bit = bs->cursor.bit;
	bs->cursor.byte++;
	// Reading just moves the cursor. When appending, the tail is padded: at byte 2, bit 3 with
	// length 19, the upper bits of byte 2 are cleared and the length becomes 24.
	if (bs->mode == BS_WRITE && (uint64_t)bs->bitLength < (uint64_t)oldByte * 8 + 16) {
		if (oldByte < bs->maxSize)
			bs->data[oldByte] &= (uint8_t)((1u << bit) - 1);
		bs->size = bs->cursor.byte;
		devassert(bs->size <= bs->maxSize);
		// Up to the boundary: a cursor moved back below the length never
		// carries it past the buffer.
		if (bs->bitLength < (uint64_t)bs->cursor.byte * 8)
			bs->bitLength = bs->cursor.byte * 8;
	}
	bs->cursor.bit = 0;
}

// ---- Typed items -------------------------------------------------------------

static const char *typeName(int type, char *buf, int size)
{
	switch (type) {
	case BS_BITS: return "BS_BITS";
	case BS_PACKEDBITS: return "BS_PACKEDBITS";
	case BS_BITARRAY: return "BS_BITARRAY";
	case BS_STRING: return "BS_STRING";
	case BS_F32: return "BS_F32";
	}
	// Only an unknown type uses buf, so the caller must keep it alive as long as the result.
	quick_sprintf(buf, size, "UNKNOWN (%d)", type);
	return buf;
}

static void typedWriteHeader(BitStream *bs, int type, uint32_t param)
{
	// Three bits limit tags to 0 through 7. Unaligned, a parameter below 31 adds 5 bits; 32 needs
	// 31 and then 1 in 10 bits, making an 18-bit header.
	bsWriteBits(bs, 3, (uint32_t)type);
	bsWriteBitsPack(bs, 5, param);
}

void bsTypedWriteBits(BitStream *bs, int numbits, uint32_t value)
{
	typedWriteHeader(bs, BS_BITS, (uint32_t)numbits);
	bsWriteBits(bs, numbits, value);
}

void bsTypedWriteBits64(BitStream *bs, int numbits, uint64_t value)
{
	// Shares its tag with the 32-bit call; the width in the parameter is what distinguishes them.
	typedWriteHeader(bs, BS_BITS, (uint32_t)numbits);
	bsWriteBits64(bs, numbits, value);
}

void bsTypedWriteBitsArray(BitStream *bs, int numbits, const void *data)
{
	typedWriteHeader(bs, BS_BITARRAY, (uint32_t)numbits);
	bsWriteBitsArray(bs, numbits, data);
}

void bsTypedWritePackedBits(BitStream *bs, int minbits, uint32_t value)
{
	typedWriteHeader(bs, BS_PACKEDBITS, (uint32_t)minbits);
	bsWriteBitsPack(bs, minbits, value);
}

void bsTypedWriteString(BitStream *bs, const char *text)
{
	// Replaced here already because strlen below needs a real string.
	if (!text)
		text = "";
	// The length excludes the terminator, matching what bsReadString returns.
	typedWriteHeader(bs, BS_STRING, (uint32_t)strlen(text));
	bsWriteString(bs, text);
}

void bsTypedWriteF32(BitStream *bs, float f)
{
	typedWriteHeader(bs, BS_F32, 32);
	bsWriteF32(bs, f);
}

int bsTypedCountPackedBits(const BitStream *bs, int minbits, uint32_t value)
{
	// Counts for an unaligned stream: minbits 3 and value 10 give 3 + 5 + 9 = 17.
	return 3 + bsCountBitsPack(bs, 5, (uint32_t)minbits) + bsCountBitsPack(bs, minbits, value);
}

// Reads tag and parameter; false (error 3) on a different tag.
static bool typedReadHeader(BitStream *bs, int expected, uint32_t *param)
{
	uint32_t found = bsReadBits(bs, 3);
	*param = bsReadBitsPack(bs, 5);
	// A read failure keeps its own code; found and param mean nothing then.
	if (bs->error)
		return false;
	if ((int)found == expected)
		return true;
	bs->error = BS_ERROR_TYPE_MISMATCH;
	// The cursor now stands behind the header, with the item itself unread.
	if (!g_bAssertOnBitStreamError)
		return false;
	char nameA[32], nameB[32];
	char *report = nullptr;
	estrStackCreate(&report, 1024);
	estrConcatf(&report, "Bitstream Error:\n  Found type: %s\n", typeName((int)found, nameA, sizeof(nameA)));
	estrConcatf(&report, "  Expected type: %s\n", typeName(expected, nameB, sizeof(nameB)));
	if (found == BS_STRING) {
		char *s = nullptr;
		// bsReadString refuses a stream in error, so the code is lifted while the text is fetched
		// for the report and then put back.
		bs->error = BS_ERROR_NONE;
		bsReadString(bs, &s);
		bs->error = BS_ERROR_TYPE_MISMATCH;
		estrConcatf(&report, "String: \"%s\"\n  Length: %d\n  Expected Length: %d\n", s ? s : "", (int)estrLength(&s),
			(int)*param);
		estrDestroy(&s);
	} else {
		estrConcatf(&report, "Expected bits: %d\n", (int)*param);
	}
	printf_timed("\n%s", report);
	// An installed callback takes the place of the assert.
	if (sTypedErrorCallback)
		sTypedErrorCallback(report);
	else
		superassert("0", report, 0, __FILE__, __LINE__);
	estrDestroy(&report);
	return false;
}

// A wrong parameter: the item has already been read at the caller's width;
// the error is set behind it.
static void typedCheckParam(BitStream *bs, const char *what, uint32_t right, uint32_t wrong)
{
	if (right == wrong)
		return;
	if (g_bAssertOnBitStreamError) {
		char msg[200];
		quick_sprintf(msg, sizeof(msg), "Wrong %s.  Right: %d.  Wrong: %d\n", what, (int)right, (int)wrong);
		printf_timed("%s", msg);
		superassert("0", msg, 0, __FILE__, __LINE__);
	}
	// Set whether or not asserts are on, and in place of any error the item's own read left.
	bs->error = BS_ERROR_TYPE_MISMATCH;
}

uint32_t bsTypedReadBits(BitStream *bs, int numbits)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_BITS, &param))
		return 0xFFFFFFFFu;
	uint32_t v = bsReadBits(bs, numbits);
	// Checked after the read, so a value comes back even on a width mismatch; callers must look at
	// the error.
	typedCheckParam(bs, "numbits", (uint32_t)numbits, param);
	return v;
}

uint64_t bsTypedReadBits64(BitStream *bs, int numbits)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_BITS, &param))
		return ~0ull;
	uint64_t v = bsReadBits64(bs, numbits);
	typedCheckParam(bs, "numbits", (uint32_t)numbits, param);
	return v;
}

void bsTypedReadBitsArray(BitStream *bs, int numbits, void *data)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_BITARRAY, &param))
		return;
	bsReadBitsArray(bs, numbits, data);
	typedCheckParam(bs, "numbits", (uint32_t)numbits, param);
}

uint32_t bsTypedReadPackedBits(BitStream *bs, int minbits)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_PACKEDBITS, &param))
		return 0xFFFFFFFFu;
	uint32_t v = bsReadBitsPack(bs, minbits);
	typedCheckParam(bs, "minbits", (uint32_t)minbits, param);
	return v;
}

int bsTypedReadString(BitStream *bs, char **estr)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_STRING, &param)) {
		estrCopy2(estr, "(null)");
		return 0;
	}
	int len = bsReadString(bs, estr);
	// After a failed read len is 0, and comparing it would replace the real error with a false
	// length mismatch. Here the header's length is taken as right and the one found as wrong.
	if (!bs->error)
		typedCheckParam(bs, "stringlength", param, (uint32_t)len);
	return len;
}

float bsTypedReadF32(BitStream *bs)
{
	uint32_t param;
	if (!typedReadHeader(bs, BS_F32, &param)) {
		// The same NaN that bsReadF32 gives on failure.
		uint32_t v = 0xFFFFFFFFu;
		float f;
		memcpy(&f, &v, 4);
		return f;
	}
	float f = bsReadF32(bs);
	typedCheckParam(bs, "floatsize", 32, param);
	return f;
}

void bsTypedReadAlign(BitStream *bs)
{
	uint32_t param;
	// Matches bsTypedWriteBitsArray with zero bits, which leaves only a header and a skip to the
	// next byte. The parameter is not compared.
	typedReadHeader(bs, BS_BITARRAY, &param);
	bsAlignByte(bs);
}

void bsDumpTypedStream(BitStream *bs)
{
	// Starts at the cursor, which must be at the beginning of a typed item, and consumes the
	// stream as it prints.
	while (!bsIsAtEnd(bs) && !bs->error) {
		uint32_t type = bsReadBits(bs, 3);
		uint32_t param = bsReadBitsPack(bs, 5);
		if (bs->error)
			break;
		if (type == BS_BITS) {
			// bsReadBits refuses more than 32 bits. The printout shows only the low 32 bits of
			// wider values.
			uint64_t v = param > 32 ? bsReadBits64(bs, (int)param) : bsReadBits(bs, (int)param);
			printf_timed("%d bit%s = %d\n", (int)param, param == 1 ? "" : "s", (int)v);
		} else if (type == BS_PACKEDBITS) {
			uint32_t v = bsReadBitsPack(bs, (int)param);
			printf_timed("%d packedBits = %d\n", (int)param, (int)v);
		} else if (type == BS_BITARRAY) {
			printf_timed("BitArrayNotHandled\n");
			// The payload is not skipped, so going on would take its bits for the next header.
			break;
		} else if (type == BS_STRING) {
			char *s = nullptr;
			bsReadString(bs, &s);
			printf_timed("String = %s\n", s);
			estrDestroy(&s);
		} else if (type == BS_F32) {
			float f = bsReadF32(bs);
			printf_timed("F32 = %f\n", (double)f);
		} else {
			printf_timed("error/bad stream?");
			break;
		}
	}
	printf_timed("done.\n");
}

// ---- Self-test ------------------------------------------------------------------

#define BS_CHECK(expr) \
	do { \
		if (!HK_CHECK(expr, #expr, "bsUnitTest")) \
			failures++; \
	} while (0)

int bsUnitTestRun(void)
{
	int failures = 0;
	int savedAssert = g_bAssertOnBitStreamError;
	// Stream errors are to be reported at once during the test; the earlier setting is put back at
	// the end.
	g_bAssertOnBitStreamError = 1;
	uint8_t *buffer = (uint8_t *)hkMalloc(4096);
	// Filled with ones so that a write which fails to clear its zero bits shows up.
	memset(buffer, 0xFF, 4096);
	static const char hello[13] = "Hello world!";
	static const char again[13] = "Hello again!";
	float minusOne = -1.0f;
	uint32_t minusOneBits;
	memcpy(&minusOneBits, &minusOne, 4);

	BitStream bs;
	initBitStream(&bs, buffer, 4096, BS_WRITE, 0, nullptr);
	bsWriteBits(&bs, 9, 257);
	// Remembers bit 9, where 13 zero bits are reserved and later overwritten with 3210.
	uint32_t placeholder = bsGetCursorBitPosition(&bs);
	bsWriteBits(&bs, 13, 0);
	// The largest value passes through every width from 3: 3 + 6 + 12 + 24 + 32 = 77 bits.
	bsWriteBitsPack(&bs, 3, 0xFFFFFFFFu);
	bsWriteBits(&bs, 32, minusOneBits);
	// Begins at bit 131, three bits into a byte, and so exercises the split-byte path.
	bsWriteString(&bs, "Hello world!");
	// The string ends at bit 235, so the array first skips to 240.
	bsWriteBitsArray(&bs, 13 * 8, hello);
	bsWriteBitsArray(&bs, 13 * 8, again);
	uint32_t end = bsGetCursorBitPosition(&bs);
	bsSetCursorBitPosition(&bs, placeholder);
	bsWriteBits(&bs, 13, 3210);
	// Back to bit 448, the end of the data; the patch above must not have changed the length.
	bsSetCursorBitPosition(&bs, end);
	BS_CHECK(bsGetError(&bs) == 0);

	bsChangeMode(&bs, BS_READ);
	BS_CHECK(bsReadBits(&bs, 9) == 257);
	BS_CHECK(bsReadBits(&bs, 13) == 3210);
	BS_CHECK(bsReadBitsPack(&bs, 3) == 0xFFFFFFFFu);
	BS_CHECK(bsReadBits(&bs, 32) == minusOneBits);
	char *s = nullptr;
	bsReadString(&bs, &s);
	BS_CHECK(s && strcmp(s, "Hello world!") == 0);
	estrDestroy(&s);
	char text[13];
	memset(text, 0, sizeof(text));
	bsReadBitsArray(&bs, 13 * 8, text);
	BS_CHECK(text[12] == 0 && utils_stricmp(text, hello) == 0);
	memset(text, 0, sizeof(text));
	bsReadBitsArray(&bs, 13 * 8, text);
	BS_CHECK(text[12] == 0 && utils_stricmp(text, again) == 0);
	BS_CHECK(bsGetError(&bs) == 0);
	// Holds only if the reads used up exactly as many bits as were written, padding included.
	BS_CHECK(bsIsAtEnd(&bs));

	hkFree(buffer);
	g_bAssertOnBitStreamError = savedAssert;
	return failures;
}

// The command of the struct parser's tests.
AUTO_COMMAND ACMD_EXTERN_C;
void bsUnitTest(void)
{
	// The failure count is dropped here; callers that need it use bsUnitTestRun.
	bsUnitTestRun();
}
