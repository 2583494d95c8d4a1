// Fragmented buffer: chunks of 1000 bytes, byte or bit stream.
#include "fragmentedbuffer.h"

#include <windows.h>
#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "autorun.h"

// Stores a growing stream as a linked list of fixed chunks and hands it back through separate
// readers. A write fills the tail chunk at the buffer's write cursor and appends a chunk only when
// more data needs room; a reader walks the same list with its own cursor, bounded by the size
// noted when it attached. Bytes and bits share the chunks but not the cursor form, so a mode flag
// decides which union member is valid. One lock for all buffers guards the reader counts and
// destroyed marks, which settle whether fbDestroy or the last detach frees the memory.
AUTO_MEMBUDGET("EngineMisc");

typedef uint32_t U32;
typedef uint64_t U64;

// Both sizes hold only with 4-byte pointers: 4 + 1000 here, and 4 + 3 * 4 for the cursor below.
static_assert(sizeof(FBChunk) == 1004, "a chunk is the next pointer and 1000 data bytes");
static_assert(sizeof(FBCursor) == 16, "the write cursor is 16 bytes");

static CRITICAL_SECTION csFragmentedBuffer;
static volatile int32_t sFbLockGuard;
static const FBProfilerCalls *volatile sProfilerCalls;

void fbSetProfilerCalls(const FBProfilerCalls *calls)
{
	// Only the pointer is kept, so the table must outlive its use here.
	sProfilerCalls = calls;
}

static void fbLock(void)
{
	if (onceGuardBegin(&sFbLockGuard)) {
		InitializeCriticalSection(&csFragmentedBuffer);
		onceGuardEnd(&sFbLockGuard);
	}
	// Read once, so the test and the call use the same table even if another is installed in
	// between. lockEnter has to really enter the section it is given, because fbUnlock leaves it
	// plainly.
	const FBProfilerCalls *calls = sProfilerCalls;
	if (calls && calls->lockEnter)
		calls->lockEnter(&csFragmentedBuffer);
	else
		EnterCriticalSection(&csFragmentedBuffer);
}

static void fbUnlock(void)
{
	LeaveCriticalSection(&csFragmentedBuffer);
}

static void fbBitCursorInit(FBChunkBitCursor *c, FBChunk *chunk, uint32_t sizeInBits)
{
	c->data = chunk ? chunk->data : NULL;
	c->sizeInBits = sizeInBits;
	c->byteIndex = 0;
	c->bitIndex = 0;
}

static uint32_t fbBitsLeft(const FBChunkBitCursor *c)
{
	// With 8000 bits, byteIndex 999 and bitIndex 3 this gives 8000 - 7992 - 3 = 5. A used-up chunk
	// stands at byteIndex 1000, bitIndex 0 and gives 0.
	return c->sizeInBits - c->byteIndex * 8 - c->bitIndex;
}

static void fbAddChunk(FragmentedBuffer *fb)
{
	// Zeroed memory leaves next null, which ends the list for fbFree and the readers.
	FBChunk *chunk = (FBChunk *)memTrackCalloc(1, sizeof(FBChunk), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (fb->chunks.head) {
		assert(fb->chunks.tail);
		fb->chunks.tail->next = chunk;
	} else {
		assert(!fb->chunks.tail);
		fb->chunks.head = chunk;
	}
	fb->chunks.tail = chunk;
	fb->chunkCount++;
	// The cursor restarts with each chunk; positions in it are relative to the tail, and
	// chunkCount supplies the rest of the size.
	if (fb->flags.byteMode)
		fb->write.offset = 0;
	else
		fbBitCursorInit(&fb->write.bits, chunk, FB_CHUNK_BYTES * 8);
}

int fbCreate(FragmentedBuffer **fbOut, int byteMode)
{
	if (!fbOut)
		return 0;
	FragmentedBuffer *fb = (FragmentedBuffer *)memTrackCalloc(1, sizeof(FragmentedBuffer), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// Fixed for the buffer's life, as it tells which member of the write cursor union is in use.
	fb->flags.byteMode = byteMode ? 1 : 0;
	*fbOut = fb;
	return 1;
}

static void fbFree(FragmentedBuffer *fb)
{
	// One read of the table for both calls, so an opened zone is closed by the same table. Unlike
	// lockEnter, the two zone calls are not tested for null and must be set in an installed table.
	const FBProfilerCalls *calls = sProfilerCalls;
	if (calls)
		calls->destroyZoneBegin();
	FBChunk *c = fb->chunks.head;
	while (c) {
		FBChunk *next = c->next;
		memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
		c = next;
	}
	memTrackFree(fb, MEMTRACK_BLOCK_ORDINARY);
	if (calls)
		calls->destroyZoneEnd();
}

int fbDestroy(FragmentedBuffer **fbInOut)
{
	if (!fbInOut || !*fbInOut)
		return 0;
	FragmentedBuffer *fb = *fbInOut;
	*fbInOut = NULL;
	fbLock();
	// Tested under the lock that fbReaderDetach takes to drop the count, so exactly one side
	// frees: this call when no reader is left, otherwise the detach that brings the count to 0.
	if (fb->readerCount) {
		assert(!(fb->flags.destroyed));
		fb->flags.destroyed = 1;
		fbUnlock();
		return 1;
	}
	fbUnlock();
	fbFree(fb);
	return 1;
}

static uint32_t fbLastChunkBits(const FragmentedBuffer *fb)
{
	if (!fb->chunks.tail)
		return 0;
	if (fb->flags.byteMode)
		return fb->write.offset * 8;
	return fb->write.bits.byteIndex * 8 + fb->write.bits.bitIndex;
}

int fbGetSizeBytes(const FragmentedBuffer *fb, uint32_t *out)
{
	if (!fb || !out)
		return 0;
	// Without this the chunkCount - 1 below would go negative for an empty buffer.
	if (!fb->chunkCount) {
		*out = 0;
		return 1;
	}
	// In bit mode a started byte counts as a whole one: 2 chunks with byteIndex 3 and bitIndex 5
	// make 1000 + 3 + 1 = 1004 bytes, while fbGetSizeBits reports 8000 + 29 = 8029 bits.
	uint32_t last = fb->flags.byteMode ? fb->write.offset : fb->write.bits.byteIndex + (fb->write.bits.bitIndex ? 1 : 0);
	*out = (uint32_t)(fb->chunkCount - 1) * FB_CHUNK_BYTES + last;
	return 1;
}

int fbGetSizeBits(const FragmentedBuffer *fb, uint64_t *out)
{
	if (!fb || !out)
		return 0;
	*out = fb->chunkCount ? (uint64_t)(fb->chunkCount - 1) * FB_CHUNK_BYTES * 8 + fbLastChunkBits(fb) : 0;
	return 1;
}

// Counts change under the lock; the writer only looks (readers attach once
// it is done), so a bit write costs no lock.
static int fbHasReaders(const FragmentedBuffer *fb)
{
	return *(const volatile int *)&fb->readerCount != 0;
}

int fbWriteBytes(FragmentedBuffer *fb, const void *bytes, uint32_t count)
{
	if (!fb || !bytes || !count || !fb->flags.byteMode || fbHasReaders(fb))
		return 0;
	const uint8_t *src = (const uint8_t *)bytes;
	while (count) {
		// A full tail is replaced only when another byte is waiting, so the list never ends in an
		// empty chunk. Writing 2500 bytes to an empty buffer copies 1000, 1000 and 500, leaving 3
		// chunks and offset 500.
		if (!fb->chunks.tail || fb->write.offset == FB_CHUNK_BYTES)
			fbAddChunk(fb);
		uint32_t room = FB_CHUNK_BYTES - fb->write.offset;
		uint32_t n = count < room ? count : room;
		memcpy(fb->chunks.tail->data + fb->write.offset, src, n);
		fb->write.offset += n;
		src += n;
		count -= n;
	}
	return 1;
}

// Writes bits bitsWritten .. of value into the chunk; returns how many went.
static uint32_t fbChunkWriteBits(FBChunkBitCursor *c, uint32_t bitCount, uint64_t value, uint32_t bitsWritten)
{
	// Also keeps the shift below under 64, the width of value.
	assert(bitsWritten < bitCount);
	value >>= bitsWritten;
	uint32_t left = bitCount - bitsWritten;
	uint32_t room = fbBitsLeft(c);
	uint32_t done = 0;
	while (left && room) {
		// Fills the current byte from bitIndex up. Writing 45 (101101) in 6 bits at bitIndex 5
		// puts the low 101 into bits 5 to 7, then the remaining 101 into bits 0 to 2 of the next
		// byte. No clamp to room is needed: a chunk being written is 8000 bits, so room always
		// reaches at least to the end of this byte.
		uint32_t take = 8 - c->bitIndex;
		if (take > left)
			take = left;
		uint8_t mask = (uint8_t)((1u << take) - 1);
		// Keeps the bits already written below bitIndex and clears the rest of the byte.
		uint8_t keep = (uint8_t)(c->data[c->byteIndex] & ((1u << c->bitIndex) - 1));
		c->data[c->byteIndex] = (uint8_t)(keep | (((uint8_t)value & mask) << c->bitIndex));
		c->bitIndex += take;
		if (c->bitIndex == 8) {
			c->bitIndex = 0;
			c->byteIndex++;
		}
		value >>= take;
		left -= take;
		room -= take;
		done += take;
	}
	return done;
}

int fbWriteBits64(FragmentedBuffer *fb, uint32_t bitCount, uint64_t value)
{
	if (!fb || fb->flags.byteMode || bitCount < 1 || bitCount > 64 || fbHasReaders(fb))
		return 0;
	uint32_t written = 0;
	// Takes at most two passes, since a chunk holds far more than 64 bits. With 5 bits left, a
	// 12-bit value puts 5 here and 7 in a new chunk. Bits of value above bitCount are ignored.
	while (written < bitCount) {
		if (!fb->chunks.tail || !fbBitsLeft(&fb->write.bits))
			fbAddChunk(fb);
		written += fbChunkWriteBits(&fb->write.bits, bitCount, value, written);
	}
	return 1;
}

int fbWriteBits32(FragmentedBuffer *fb, uint32_t bitCount, uint32_t value)
{
	if (bitCount > 32)
		return 0;
	return fbWriteBits64(fb, bitCount, value);
}

int fbWriteBit(FragmentedBuffer *fb, uint32_t value)
{
	// Any nonzero value becomes 1; passing 2 straight through would write its low bit, 0.
	return fbWriteBits64(fb, 1, value ? 1 : 0);
}

int fbWriteBytesBitwise(FragmentedBuffer *fb, const void *bytes, uint32_t count)
{
	if (!fb || (!bytes && count))
		return 0;
	const uint8_t *b = (const uint8_t *)bytes;
	for (uint32_t i = 0; i < count; i++)
		if (!fbWriteBits64(fb, 8, b[i]))
			return 0;
	return 1;
}

int fbWriteString(FragmentedBuffer *fb, const char *text)
{
	if (!text)
		text = "";
	uint32_t len = (uint32_t)strlen(text);
	// The terminator is not stored, so "AB" takes 32 + 16 = 48 bits.
	if (!fbWriteBits64(fb, 32, len))
		return 0;
	return fbWriteBytesBitwise(fb, text, len);
}

int fbReaderCreate(FragmentedBufferReader **fbrOut)
{
	if (!fbrOut)
		return 0;
	*fbrOut = (FragmentedBufferReader *)memTrackCalloc(1, sizeof(FragmentedBufferReader), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return 1;
}

int fbReaderDestroy(FragmentedBufferReader **fbrInOut)
{
	if (!fbrInOut || !*fbrInOut)
		return 0;
	// May also free the buffer, if it was marked destroyed and this was its last reader. The 0
	// from a reader that is not attached is of no interest here.
	fbReaderDetach(*fbrInOut);
	memTrackFree(*fbrInOut, MEMTRACK_BLOCK_ORDINARY);
	*fbrInOut = NULL;
	return 1;
}

static uint32_t fbReaderChunkBits(const FragmentedBufferReader *fbr, const FBChunk *chunk)
{
	// The noted size stays right while attached, since writes are refused then. For 1003 bytes the
	// first chunk gives 8000 bits and the tail 24.
	return chunk == fbr->fb->chunks.tail ? fbr->lastChunkBits : FB_CHUNK_BYTES * 8;
}

int fbReaderAttach(FragmentedBufferReader *fbr, FragmentedBuffer *fb, int byteMode)
{
	if (!fbr || !fb)
		return 0;
	// Counted on the new buffer before leaving the old one: re-attaching to
	// the same buffer rewinds, and never frees a buffer marked destroyed.
	fbLock();
	fb->readerCount++;
	fbUnlock();
	fbReaderDetach(fbr);
	fbr->fb = fb;
	// The reader's mode is its own and need not match the buffer's: lastChunkBits is in bits for
	// both modes, and the byte size rounds a started byte up.
	fbr->flags.byteMode = byteMode ? 1 : 0;
	// Null for an empty buffer; bytesLeft of 0 or fbReaderBitReadable then turns reads away.
	fbr->chunk = fb->chunks.head;
	fbr->lastChunkBits = fbLastChunkBits(fb);
	memset(&fbr->cursor, 0, sizeof(fbr->cursor));
	if (byteMode) {
		fbGetSizeBytes(fb, &fbr->bytesLeft);
	} else if (fbr->chunk) {
		fbBitCursorInit(&fbr->cursor.bits, fbr->chunk, fbReaderChunkBits(fbr, fbr->chunk));
	}
	return 1;
}

int fbReaderDetach(FragmentedBufferReader *fbr)
{
	if (!fbr || !fbr->fb)
		return 0;
	// Decided under the lock but freed after it, so the lock is not held during the free or the
	// profiler's zone calls.
	FragmentedBuffer *freeIt = NULL;
	fbLock();
	assert(fbr->fb->readerCount);
	if (fbr->fb->readerCount > 0)
		fbr->fb->readerCount--;
	if (!fbr->fb->readerCount && fbr->fb->flags.destroyed)
		freeIt = fbr->fb;
	fbUnlock();
	if (freeIt)
		fbFree(freeIt);
	// Clearing fb makes a second detach return 0 instead of dropping the count twice.
	memset(fbr, 0, sizeof(*fbr));
	return 1;
}

int fbReaderGetSizeBytes(const FragmentedBufferReader *fbr, uint32_t *out)
{
	if (!fbr || !fbr->fb)
		return 0;
	return fbGetSizeBytes(fbr->fb, out);
}

int fbReaderGetBytesLeft(const FragmentedBufferReader *fbr, uint32_t *out)
{
	if (!fbr || !fbr->fb || !out || !fbr->flags.byteMode)
		return 0;
	*out = fbr->bytesLeft;
	return 1;
}

int fbReaderReadBytes(FragmentedBufferReader *fbr, void *dest, uint32_t count)
{
	// All or nothing: a request beyond bytesLeft copies nothing and leaves the cursor alone.
	if (!fbr || !fbr->fb || !dest || !fbr->flags.byteMode || !count || count > fbr->bytesLeft)
		return 0;
	uint8_t *d = (uint8_t *)dest;
	while (count) {
		// The step to the next chunk waits until more bytes are wanted, so a reader that ends
		// exactly on a chunk boundary never follows the null next of the tail.
		if (fbr->cursor.offset == FB_CHUNK_BYTES) {
			fbr->chunk = fbr->chunk->next;
			fbr->cursor.offset = 0;
		}
		uint32_t room = FB_CHUNK_BYTES - fbr->cursor.offset;
		uint32_t n = count < room ? count : room;
		memcpy(d, fbr->chunk->data + fbr->cursor.offset, n);
		fbr->cursor.offset += n;
		fbr->bytesLeft -= n;
		d += n;
		count -= n;
	}
	return 1;
}

// Reads bits *bitsReadInOut .. bitCount - 1 of a value from the chunk into
// *value, as far as the chunk has bits.
static void fbChunkReadBitsCore(FBChunkBitCursor *c, U32 bitCount, U64 *value, U32 *bitsReadInOut)
{
	U32 room = fbBitsLeft(c);
	while (*bitsReadInOut < bitCount && room) {
		U32 take = 8 - c->bitIndex;
		if (take > bitCount - *bitsReadInOut)
			take = bitCount - *bitsReadInOut;
		// Needed here though not when writing, because the last chunk may end in the middle of a
		// byte.
		if (take > room)
			take = room;
		U64 bits = (U64)((c->data[c->byteIndex] >> c->bitIndex) & ((1u << take) - 1));
		*value |= bits << *bitsReadInOut;
		*bitsReadInOut += take;
		c->bitIndex += take;
		if (c->bitIndex == 8) {
			c->bitIndex = 0;
			c->byteIndex++;
		}
		room -= take;
	}
}

static void fbChunkReadBits32(FBChunkBitCursor *c, U32 bitCount, U32 *valueInOut, U32 *bitsReadInOut)
{
	U32 value = *valueInOut;
	assert(*bitsReadInOut < bitCount);
	if (*bitsReadInOut >= bitCount)
		return;
	// The core ORs new bits in, so everything at and above *bitsReadInOut must still be 0. The
	// return above keeps this shift below 32.
	assert(value < ((U32)1 << *bitsReadInOut));
	U64 v = value;
	fbChunkReadBitsCore(c, bitCount, &v, bitsReadInOut);
	*valueInOut = (U32)v;
}

static void fbChunkReadBits64(FBChunkBitCursor *c, U32 bitCount, U64 *valueInOut, U32 *bitsReadInOut)
{
	U64 value = *valueInOut;
	assert(*bitsReadInOut < bitCount);
	if (*bitsReadInOut >= bitCount)
		return;
	assert(value < ((U64)1 << *bitsReadInOut));
	fbChunkReadBitsCore(c, bitCount, &value, bitsReadInOut);
	*valueInOut = value;
}

// Moves the reader to the next chunk when its chunk is used up; 0 at the
// end of the data.
static int fbReaderNextChunkIfDone(FragmentedBufferReader *fbr)
{
	if (fbBitsLeft(&fbr->cursor.bits))
		return 1;
	// The chunk itself is not null, as fbReaderBitReadable has checked.
	if (!fbr->chunk->next || fbr->chunk == fbr->fb->chunks.tail)
		return 0;
	fbr->chunk = fbr->chunk->next;
	fbBitCursorInit(&fbr->cursor.bits, fbr->chunk, fbReaderChunkBits(fbr, fbr->chunk));
	return 1;
}

static int fbReaderBitReadable(const FragmentedBufferReader *fbr, U32 bitCount, U32 maxBits)
{
	return fbr && fbr->fb && !fbr->flags.byteMode && bitCount >= 1 && bitCount <= maxBits && fbr->chunk;
}

// A read of bitCount bits into a value of type V through the chunk reader
// of that width; one that runs out of data leaves the cursor where it was.
template <typename V, void (*ChunkRead)(FBChunkBitCursor *, U32, V *, U32 *)>
static int fbReadBitsAs(FragmentedBufferReader *fbr, uint32_t bitCount, V *out)
{
	if (!out || !fbReaderBitReadable(fbr, bitCount, 8 * sizeof(V)))
		return 0;
	// A read can cross into the next chunk before it fails, so both the chunk and the cursor are
	// needed to go back. With 5 bits left in the tail, a 12-bit read takes 5, fails and restores
	// them, and a 5-bit read still succeeds.
	FBChunk *chunk = fbr->chunk;
	FBChunkBitCursor saved = fbr->cursor.bits;
	V value = 0;
	U32 got = 0;
	while (got < bitCount) {
		if (!fbReaderNextChunkIfDone(fbr)) {
			fbr->chunk = chunk;
			fbr->cursor.bits = saved;
			return 0;
		}
		ChunkRead(&fbr->cursor.bits, bitCount, &value, &got);
	}
	*out = value;
	return 1;
}

int fbReadBits64(FragmentedBufferReader *fbr, uint32_t bitCount, uint64_t *out)
{
	return fbReadBitsAs<U64, fbChunkReadBits64>(fbr, bitCount, out);
}

int fbReadBits32(FragmentedBufferReader *fbr, uint32_t bitCount, uint32_t *out)
{
	return fbReadBitsAs<U32, fbChunkReadBits32>(fbr, bitCount, out);
}

int fbReadBit(FragmentedBufferReader *fbr, uint32_t *out)
{
	return fbReadBits32(fbr, 1, out);
}

int fbReadBytesBitwise(FragmentedBufferReader *fbr, void *dest, uint32_t count)
{
	uint8_t *d = (uint8_t *)dest;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t v;
		// Every value is a read of its own: on failure the ones before it stay consumed and
		// stored.
		if (!fbReadBits32(fbr, 8, &v))
			return 0;
		if (d)
			d[i] = (uint8_t)v;
	}
	return 1;
}

int fbReadString(FragmentedBufferReader *fbr, char *buf, uint32_t size)
{
	uint32_t len;
	if (!buf || !size || !fbReadBits32(fbr, 32, &len))
		return 0;
	// One byte is held back for the NUL. With size 4 and a length of 6, 3 characters are kept and
	// 3 dropped.
	uint32_t keep = len < size - 1 ? len : size - 1;
	if (!fbReadBytesBitwise(fbr, buf, keep)) {
		buf[0] = 0;
		return 0;
	}
	buf[keep] = 0;
	// Skipping the rest puts the cursor behind the string, where the next value starts. If the
	// data ends here, buf keeps its terminated prefix but the call returns 0.
	return fbReadBytesBitwise(fbr, NULL, len - keep);
}
