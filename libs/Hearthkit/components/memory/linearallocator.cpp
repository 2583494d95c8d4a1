// LinearAllocator: first-fit pieces from page-guarded blocks, cleared at once.
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "linearallocator.h"
#include "autorun.h"
#include "earray.h"
#include "memtrack.h"
#include "timing.h"
#include "timing_profiler.h"
#include "superassert.h"

// Hands out pieces of memory from large page-guarded blocks and takes them all back in one step.
// linAlloc cuts each piece from the front of the first chunk in free_chunks that is long enough
// and adds a block when none fits; a request larger than a block gets its own allocation in
// bigAllocs. free_chunks and sizes are parallel, so a change to one needs the same change in the
// other. linAllocClear relists each block as one whole chunk, which ends the life of all pieces
// handed out before. Nothing here takes a lock.
static int linAllocBlockLimit(int blockSize, int maxSize)
{
	// A partly used block counts as a whole one: with 1024-byte blocks a maxSize of 1500 gives 2.
	// Zero or a negative maxSize means no limit.
	if (maxSize > 0)
		return (int)ceilf((float)maxSize / (float)blockSize);
	return LINALLOC_NO_LIMIT;
}

LinearAllocator *linAllocCreate_dbg(int blockSize, int maxSize, int zeromem, const char *file, int line)
{
	LinearAllocator *la = (LinearAllocator *)memTrackCalloc(1, sizeof(LinearAllocator), 1, file, line);
	// The block size is raised to the minimum first, because the block limit is computed from the
	// final size.
	la->block_size = blockSize < LINALLOC_MIN_BLOCK ? LINALLOC_MIN_BLOCK : blockSize;
	la->max_blocks = linAllocBlockLimit(la->block_size, maxSize);
	la->zeromem = zeromem ? 1 : 0;
	// Only the pointer is kept, so the file name must outlive the allocator; later allocations are
	// booked under it.
	la->creatorFile = file;
	la->creatorLine = line;
	return la;
}

// Adds the padding that brings position to a 16-byte boundary: a position ending in 4 with size 44
// needs 44 + 12 = 56. The outer mask turns a padding of 16 into 0 for an aligned position.
int linAllocAlignedSize(const char *position, int size)
{
	return size + (int)((16 - ((uintptr_t)position & 15)) & 15);
}

void *linAllocTakeFromChunk(LinearAllocator *la, char *address, int remaining, int index, int align16, int size)
{
	int diff = remaining - size;
	HK_CHECK(diff >= 0 && diff < la->block_size, "diff >= 0 && diff < la->block_size", nullptr);
	// A remainder of 32 bytes or less leaves the list and stays unused until the next clear, which
	// keeps the first-fit search short.
	if (diff > LINALLOC_DROP_BYTES) {
		la->sizes[index] = diff;
		la->free_chunks[index] = address + size;
	} else {
		eaRemove(&la->free_chunks, index);
		ea32Remove(&la->sizes, index);
	}
	// The caller's size already includes the padding, so rounding up here stays inside the piece.
	if (align16)
		address = (char *)(((uintptr_t)address + 15) & ~(uintptr_t)15);
	return address;
}

// A new guard-paged block (zeroed when the allocator zeroes), listed as a
// free chunk of the whole block size; null without memory.
static char *linAllocNewBlock(LinearAllocator *la)
{
	MemTrackGuardedHeader *h = (MemTrackGuardedHeader *)memTrackCalloc(1, sizeof(MemTrackGuardedHeader), 1,
		la->creatorFile, la->creatorLine);
	char *block = (char *)memTrackGuardedAlloc(h, (size_t)la->block_size, 1, 1);
	if (!block) {
		memTrackFree(h, 1);
		return nullptr;
	}
	if (la->zeromem)
		memset(block, 0, (size_t)la->block_size);
	eaPush_dbg(&la->blocks, h, la->creatorFile, la->creatorLine);
	eaPush_dbg(&la->free_chunks, block, la->creatorFile, la->creatorLine);
	ea32Push_dbg(&la->sizes, la->block_size, la->creatorFile, la->creatorLine);
	return block;
}

void *linAlloc(LinearAllocator *la, int size, int onlyIfRoom, int align16)
{
	// Oversized requests never touch the blocks. With onlyIfRoom they are refused even when no
	// limit is set.
	if (size > la->block_size) {
		if (onlyIfRoom)
			return nullptr;
		void *p = la->zeromem ? memTrackCalloc(1, (size_t)size, 1, la->creatorFile, la->creatorLine)
			: memTrackMalloc((size_t)size, 1, la->creatorFile, la->creatorLine);
		eaPush_dbg(&la->bigAllocs, p, la->creatorFile, la->creatorLine);
		return p;
	}
	const int blockCount = eaSize(&la->blocks);
	// The limit binds only onlyIfRoom calls; other calls may push the block count past it.
	const int atLimit = onlyIfRoom && blockCount >= la->max_blocks;
	int n = eaSize(&la->free_chunks);
	if (atLimit) {
		// Hides as many chunks at the end of the list as there are blocks over the limit: 5
		// blocks, limit 3 and 5 chunks leave the first 3 to search.
		n -= blockCount - la->max_blocks;
		if (n < 0)
			n = 0;
	}
	for (int i = 0; i < n; i++) {
		const int r = la->sizes[i];
		char *p = la->free_chunks[i];
		int need = align16 ? linAllocAlignedSize(p, size) : size;
		if (r >= need)
			return linAllocTakeFromChunk(la, p, r, i, align16, need);
	}
	if (atLimit)
		return nullptr;
	char *block = linAllocNewBlock(la);
	if (!block)
		return nullptr;
	const int last = eaSize(&la->free_chunks) - 1;
	// No padding is added here, so an aligned request relies on the new block itself starting on a
	// 16-byte boundary.
	return linAllocTakeFromChunk(la, block, la->block_size, last, align16, size);
}

void linAllocClear(LinearAllocator *la)
{
	if (!la)
		return;
	PERFINFO_AUTO_START("linAllocClear");
	const int blockCount = eaSize(&la->blocks);
	int used = blockCount;
	if (la->zeromem) {
		// A chunk still as long as a block means that block was not drawn from. First fit reaches
		// whole blocks in list order, so the untouched ones come last: of 5 blocks with 2
		// untouched, only blocks 0 to 2 are zeroed again.
		int untouched = 0;
		for (int i = 0; i < ea32Size(&la->sizes); i++)
			if (la->sizes[i] == la->block_size)
				untouched++;
		used = blockCount - untouched;
	}
	ea32Clear(&la->sizes);
	eaClear(&la->free_chunks);
	for (int i = 0; i < blockCount; i++) {
		char *block = (char *)la->blocks[i]->data;
		if (la->zeromem && i < used)
			memset(block, 0, (size_t)la->block_size);
		ea32Push_dbg(&la->sizes, la->block_size, la->creatorFile, la->creatorLine);
		eaPush_dbg(&la->free_chunks, block, la->creatorFile, la->creatorLine);
	}
	for (int i = 0; i < eaSize(&la->bigAllocs); i++)
		memTrackFree(la->bigAllocs[i], 1);
	eaClear(&la->bigAllocs);
	PERFINFO_AUTO_STOP();
}

void linAllocSetMaxSize(LinearAllocator *la, int maxSize)
{
	if (!la)
		return;
	const int m = linAllocBlockLimit(la->block_size, maxSize);
	const int blockCount = eaSize(&la->blocks);
	// Blocks are freed only when the limit drops below both its old value and the block count.
	// Pieces in those blocks become invalid, so this belongs right after a clear.
	if (m < la->max_blocks && m < blockCount) {
		HK_CHECK(m < ea32Size(&la->sizes), "m < ea32Size(&la->sizes)", nullptr);
		HK_CHECK(m < eaSize(&la->free_chunks), "m < eaSize(&la->free_chunks)", nullptr);
		// Drop every free chunk that lies in a block about to be freed (right
		// after a clear these are exactly the entries from m on).
		for (int i = eaSize(&la->free_chunks) - 1; i >= 0; i--) {
			const char *p = la->free_chunks[i];
			for (int b = m; b < blockCount; b++) {
				const char *data = (const char *)la->blocks[b]->data;
				if (p >= data && p < data + la->block_size) {
					eaRemove(&la->free_chunks, i);
					ea32Remove(&la->sizes, i);
					break;
				}
			}
		}
		for (int b = blockCount - 1; b >= m; b--) {
			MemTrackGuardedHeader *h = la->blocks[b];
			memTrackGuardedFree(h);
			memTrackFree(h, 1);
		}
		eaSetSize(&la->blocks, m);
	}
	la->max_blocks = m;
}

// Free memory of a zeroing allocator must be zero at any time, so a nonzero byte in a free chunk
// shows a write outside a piece. Each chunk is read up to its first nonzero byte.
void linAllocVerifyZeroed(LinearAllocator *la)
{
	if (!HK_CHECK(la && la->zeromem, "la && la->zeromem", nullptr))
		return;
	for (int i = 0; i < eaSize(&la->free_chunks); i++) {
		const unsigned char *p = (const unsigned char *)la->free_chunks[i];
		const int n = la->sizes[i];
		unsigned char c = 0;
		for (int j = 0; j < n && !c; j++)
			c = p[j];
		HK_CHECK(!c, "!c", "Linear allocator memory is corrupted!  Most likely somebody is writing beyond their allocated size");
	}
}

void linAllocDestroy(LinearAllocator *la)
{
	if (!la)
		return;
	for (int b = 0; b < eaSize(&la->blocks); b++) {
		memTrackGuardedFree(la->blocks[b]);
		memTrackFree(la->blocks[b], 1);
	}
	for (int i = 0; i < eaSize(&la->bigAllocs); i++)
		memTrackFree(la->bigAllocs[i], 1);
	eaDestroy(&la->blocks);
	eaDestroy(&la->bigAllocs);
	eaDestroy(&la->free_chunks);
	ea32Destroy(&la->sizes);
	memTrackFree(la, 1);
}

// ---------------------------------------------------------------------------
// Timing command

#define LINALLOC_TRACE_COUNT 3423

// A fixed trace of 3423 sizes (416964 bytes): 1835 x 44, 1362 x 212,
// 116 x 312, 87 x 88, 7 x 96, 6 x 80, 4 x 224, 4 x 248, 2 x 296.
static void linAllocMakeTrace(int *trace)
{
	static const int head[10] = { 212, 44, 212, 44, 44, 88, 212, 44, 44, 88 };
	static const int sizes[9] = { 44, 212, 312, 88, 96, 80, 224, 248, 296 };
	static const int counts[9] = { 1835, 1362, 116, 87, 7, 6, 4, 4, 2 };
	int left[9];
	memcpy(left, counts, sizeof(left));
	for (int i = 0; i < 10; i++) {
		trace[i] = head[i];
		for (int s = 0; s < 9; s++)
			if (sizes[s] == head[i])
				left[s]--;
	}
	int n = 10;
	for (int s = 0; s < 9; s++)
		for (int k = 0; k < left[s]; k++)
			trace[n++] = sizes[s];
	// The fixed seed gives the same shuffle on each run, so timings can be compared. The first 10
	// entries keep their places.
	uint32_t state = 12345;
	for (int i = LINALLOC_TRACE_COUNT - 1; i > 10; i--) {
		state = state * 1103515245u + 12345u;
		int j = 10 + (int)((state >> 8) % (uint32_t)(i - 10 + 1));
		int t = trace[i];
		trace[i] = trace[j];
		trace[j] = t;
	}
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void linAllocTest(void)
{
	static int trace[LINALLOC_TRACE_COUNT];
	linAllocMakeTrace(trace);
	LinearAllocator *la = linAllocCreate_dbg(11264, 0, 1, __FILE__, __LINE__);
	for (int i = 0; i < LINALLOC_TRACE_COUNT; i++)
		linAlloc(la, trace[i], 0, 0);
	// The untimed pass has created the blocks, so the timed passes replay the same placements
	// without allocating any.
	linAllocClear(la);
	int64_t start = (int64_t)timerCpuTicks64();
	for (int rep = 0; rep < 10000; rep++) {
		for (int i = 0; i < LINALLOC_TRACE_COUNT; i++)
			linAlloc(la, trace[i], 0, 0);
		linAllocClear(la);
	}
	int64_t ticks = (int64_t)timerCpuTicks64() - start;
	printf_timed("\ntook %I64d ticks\n\n", ticks);
	linAllocDestroy(la);
}
