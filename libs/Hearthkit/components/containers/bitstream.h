// BitStream: values of any bit width in a byte buffer (raw bit fields,
// packed integers, zero-terminated strings, 32-bit floats, byte runs).
//
// Bit order (stored and transmitted format): an n-bit value is written
// starting with its least significant bit at the cursor; the cursor's bit 0
// is the byte's least significant bit; a value continues in the next byte's
// low bits. Bits of a byte outside a written run are left unchanged.
//
// Packed integers (minbits w): while value >= 2^w - 1 and w < 32, w one-bits
// are written, value -= 2^w - 1 and w doubles (capped at 32); then value in
// w bits. Byte-aligned streams write packed values as plain 32 bits.
//
// Error latch: once error is set, writes do nothing and return 0, reads
// return all-ones (-1). bsChangeMode(read) and bsRewind clear it.
//
// Typed (debug) form: every item is a 3-bit tag, a packed parameter
// (minbits 5) and the item itself, so a reader out of step stops at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum BitStreamMode {
	BS_WRITE = 1,
	BS_READ = 2,
} BitStreamMode;

typedef enum BitStreamError {
	BS_ERROR_NONE = 0,
	BS_ERROR_FULL = 1,          // buffer full and no allocator
	BS_ERROR_READ_PAST_END = 2,
	BS_ERROR_TYPE_MISMATCH = 3, // typed item mismatch
} BitStreamError;

// Tags of the typed form.
typedef enum BitStreamType {
	BS_BITS = 3,
	BS_PACKEDBITS = 4,
	BS_BITARRAY = 5,
	BS_STRING = 6,
	BS_F32 = 7,
} BitStreamType;

typedef struct BitStream BitStream;

// Called to enlarge the buffer; must install a larger one with bsSetBuffer.
typedef void (*BitStreamAllocator)(BitStream *bs);
// Receives the typed-mismatch report.
typedef void (*BitStreamTypedErrorCallback)(const char *report);

typedef struct BitStreamCursor {
	uint32_t byte;
	uint32_t bit;  // 0..7
} BitStreamCursor;

struct BitStream {
	int mode;                 // BS_WRITE / BS_READ
	BitStreamCursor cursor;
	uint8_t *data;            // owned by the caller or the allocator
	uint32_t size;            // bytes reached by the cursor
	uint32_t maxSize;         // bytes available in data
	uint32_t bitLength;       // valid bits
	BitStreamAllocator allocator;
	void *userData;
	int byteAligned;
	int error;                // BitStreamError
};

// Report assertions on stream errors (off by default).
extern int g_bAssertOnBitStreamError;
void bsSetAssertOnError(int on);
// Returns the previous callback.
BitStreamTypedErrorCallback bsSetTypedErrorCallback(BitStreamTypedErrorCallback cb);

// ---- Set-up and state ----------------------------------------------------

// Zero-fills *bs (or allocates a zero-filled record charged to file/line,
// freed with memTrackFree) and stores buffer, maxSize, mode, flag and
// allocator.
BitStream *initBitStream_dbg(BitStream *bs, void *buffer, uint32_t maxSize, int mode, int byteAligned,
	BitStreamAllocator allocator, const char *file, int line);
#define initBitStream(bs, buffer, maxSize, mode, byteAligned, allocator) \
	initBitStream_dbg((bs), (buffer), (maxSize), (mode), (byteAligned), (allocator), __FILE__, __LINE__)

void bsSetBuffer(BitStream *bs, uint32_t maxSize, void *buffer);
uint8_t *bsGetDataPtr(const BitStream *bs);
uint32_t bsGetMaxSize(const BitStream *bs);
void bsSetUserData(BitStream *bs, void *userData);
void *bsGetUserData(const BitStream *bs);
int bsGetError(const BitStream *bs);
int bsGetByteAligned(const BitStream *bs);
// Copies the whole record.
void bsCopy(const BitStream *from, BitStream *to);
// Turning it on aligns the cursor.
void bsSetByteAligned(BitStream *bs, int on);
// Write: cursor at bitLength. Read: cursor at 0, error cleared.
void bsChangeMode(BitStream *bs, int mode);
// Cursor 0, error cleared.
void bsRewind(BitStream *bs);
void bsSeekEnd(BitStream *bs);

uint32_t bsGetBitLength(const BitStream *bs);
void bsSetBitLength(BitStream *bs, uint32_t bits);
uint32_t bsGetCursorBitPosition(const BitStream *bs);
void bsSetCursorBitPosition(BitStream *bs, uint32_t position);
uint32_t bsGetCursorBytePosition(const BitStream *bs);
// bitLength = position; bits at and above it in its byte are cleared.
void bsTruncate(BitStream *bs, uint32_t position);
// Error 2, or cursor at or past bitLength.
int bsIsAtEnd(const BitStream *bs);

// ---- Plain items ---------------------------------------------------------

// Returns the cursor bit position after the write (0 on error).
uint32_t bsWriteBits(BitStream *bs, int numbits, uint32_t value);
uint32_t bsReadBits(BitStream *bs, int numbits);
uint32_t bsWriteBits64(BitStream *bs, int numbits, uint64_t value);
uint64_t bsReadBits64(BitStream *bs, int numbits);
void bsWriteBitsPack(BitStream *bs, int minbits, uint32_t value);
uint32_t bsReadBitsPack(BitStream *bs, int minbits);
// Bits bsWriteBitsPack would write at the cursor; writes nothing.
int bsCountBitsPack(const BitStream *bs, int minbits, uint32_t value);
// numbits, rounded up to a multiple of 8 in byte-aligned mode.
int bsCountBits(const BitStream *bs, int numbits);
// Every byte and the zero, 8 bits each (null writes the empty text).
void bsWriteString(BitStream *bs, const char *text);
// Empties *estr and reads a text into it; returns its length. At the end of
// the stream: error 2, *estr = "(null)", result 0.
int bsReadString(BitStream *bs, char **estr);
void bsWriteF32(BitStream *bs, float f);
float bsReadF32(BitStream *bs);
// Raw byte run of numbits bits, starting on a byte boundary.
void bsWriteBitsArray(BitStream *bs, int numbits, const void *data);
void bsReadBitsArray(BitStream *bs, int numbits, void *data);
void bsAlignByte(BitStream *bs);

// ---- Typed items ---------------------------------------------------------

void bsTypedWriteBits(BitStream *bs, int numbits, uint32_t value);
void bsTypedWriteBits64(BitStream *bs, int numbits, uint64_t value);
void bsTypedWriteBitsArray(BitStream *bs, int numbits, const void *data);
void bsTypedWritePackedBits(BitStream *bs, int minbits, uint32_t value);
void bsTypedWriteString(BitStream *bs, const char *text);
void bsTypedWriteF32(BitStream *bs, float f);
uint32_t bsTypedReadBits(BitStream *bs, int numbits);
uint64_t bsTypedReadBits64(BitStream *bs, int numbits);
void bsTypedReadBitsArray(BitStream *bs, int numbits, void *data);
uint32_t bsTypedReadPackedBits(BitStream *bs, int minbits);
int bsTypedReadString(BitStream *bs, char **estr);
float bsTypedReadF32(BitStream *bs);
// 3 + packed count of minbits (minbits 5) + packed count of the value.
int bsTypedCountPackedBits(const BitStream *bs, int minbits, uint32_t value);
// Reads a bit-array tag and its width, then aligns.
void bsTypedReadAlign(BitStream *bs);
// Prints the remaining typed items.
void bsDumpTypedStream(BitStream *bs);

// Self-test (command "bsUnitTest"): failures are reported as assertions.
void bsUnitTest(void);
// The same, returning the number of failed checks.
int bsUnitTestRun(void);

#ifdef __cplusplus
}
#endif
