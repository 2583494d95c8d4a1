// An append-only byte or bit stream kept in a list of fixed 1000-byte
// chunks, so that it grows without moving what was written. One writer
// appends; readers, each with its own cursor, read it from the start once
// the writer is done. Bit mode packs values of 1 to 64 bits least
// significant bit first. Calls return 1 on success and 0 on failure (null
// arguments, wrong mode, out of data, a reader attached while writing).
#pragma once

#include <stdint.h>

#define FB_CHUNK_BYTES 1000

typedef struct FBChunk {
	struct FBChunk *next;
	uint8_t data[FB_CHUNK_BYTES];
} FBChunk;

// A bit position inside one chunk.
typedef struct FBChunkBitCursor {
	uint8_t *data;
	uint32_t sizeInBits;
	uint32_t byteIndex;
	uint32_t bitIndex; // 0 .. 7
} FBChunkBitCursor;

typedef union FBCursor {
	uint32_t offset; // byte mode: offset in the chunk
	FBChunkBitCursor bits;
} FBCursor;

typedef struct FragmentedBuffer {
	int readerCount;
	struct {
		FBChunk *head;
		FBChunk *tail;
	} chunks;
	int chunkCount;
	FBCursor write;
	struct {
		uint32_t destroyed : 1;
		uint32_t byteMode : 1;
	} flags;
} FragmentedBuffer;

typedef struct FragmentedBufferReader {
	FragmentedBuffer *fb;
	FBChunk *chunk;
	uint32_t bytesLeft;     // byte mode
	uint32_t lastChunkBits; // bits in the buffer's last chunk at attach time
	FBCursor cursor;
	struct {
		uint32_t byteMode : 1;
	} flags;
} FragmentedBufferReader;

// The profiler's calls the buffers make: the "fbDestroy" zone around a
// free and the timed enter of the buffers' lock. The profiler, which sits
// above the buffers and writes its records into them, installs them when it
// starts; until then a free opens no zone and the lock is entered plainly
// (nothing is profiled before then anyway). Null puts the plain forms back.
typedef struct FBProfilerCalls {
	void (*destroyZoneBegin)(void);
	void (*destroyZoneEnd)(void);
	void (*lockEnter)(void *criticalSection);
} FBProfilerCalls;
void fbSetProfilerCalls(const FBProfilerCalls *calls);

int fbCreate(FragmentedBuffer **fbOut, int byteMode);
// Frees the buffer, or with readers attached marks it destroyed for the
// last detach to free; the variable is cleared either way.
int fbDestroy(FragmentedBuffer **fbInOut);
int fbGetSizeBytes(const FragmentedBuffer *fb, uint32_t *out);
int fbGetSizeBits(const FragmentedBuffer *fb, uint64_t *out);

int fbWriteBytes(FragmentedBuffer *fb, const void *bytes, uint32_t count);
int fbWriteBits32(FragmentedBuffer *fb, uint32_t bitCount, uint32_t value);
int fbWriteBits64(FragmentedBuffer *fb, uint32_t bitCount, uint64_t value);
int fbWriteBit(FragmentedBuffer *fb, uint32_t value);
int fbWriteBytesBitwise(FragmentedBuffer *fb, const void *bytes, uint32_t count);
// The length as 32 bits, then each character as 8 bits; null writes "".
int fbWriteString(FragmentedBuffer *fb, const char *text);

int fbReaderCreate(FragmentedBufferReader **fbrOut);
int fbReaderDestroy(FragmentedBufferReader **fbrInOut);
int fbReaderAttach(FragmentedBufferReader *fbr, FragmentedBuffer *fb, int byteMode);
int fbReaderDetach(FragmentedBufferReader *fbr);
int fbReaderGetSizeBytes(const FragmentedBufferReader *fbr, uint32_t *out);
int fbReaderGetBytesLeft(const FragmentedBufferReader *fbr, uint32_t *out);
int fbReaderReadBytes(FragmentedBufferReader *fbr, void *dest, uint32_t count);
int fbReadBits32(FragmentedBufferReader *fbr, uint32_t bitCount, uint32_t *out);
int fbReadBits64(FragmentedBufferReader *fbr, uint32_t bitCount, uint64_t *out);
int fbReadBit(FragmentedBufferReader *fbr, uint32_t *out);
// count 8-bit values into dest (null: dropped).
int fbReadBytesBitwise(FragmentedBufferReader *fbr, void *dest, uint32_t count);
// A 32-bit length and that many characters; at most size - 1 stored, NUL
// terminated, the rest read and dropped.
int fbReadString(FragmentedBufferReader *fbr, char *buf, uint32_t size);
