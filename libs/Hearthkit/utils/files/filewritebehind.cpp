// The write-behind buffer of run-time stream handles.
#include "filewritebehind.h"

#include <string.h>

#include "memtrack.h"

// Gathers small sequential writes in a ring of three blocks and hands them to an HkStream in the
// order they came. Putc and Write fill the current block, advance() rotates to the next when it is
// full, and Flush empties the ring. A write larger than a block and a backward seek flush first,
// so the bytes keep their order. The stream call sits in a process-wide pointer that a test can
// swap.
static FileWriteBehindStreamWrite s_streamWrite = hkStreamWrite;

FileWriteBehindStreamWrite fileWriteBehindSetStreamWriteForTest(FileWriteBehindStreamWrite fn)
{
	FileWriteBehindStreamWrite prev = s_streamWrite;
	s_streamWrite = fn ? fn : hkStreamWrite;
	return prev;
}

FileWriteBehind *fileWriteBehindCreate(void)
{
	return (FileWriteBehind *)memTrackCalloc(1, sizeof(FileWriteBehind), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void fileWriteBehindFree(FileWriteBehind **owner)
{
	if (!owner || !*owner)
		return;
	memTrackFree(*owner, MEMTRACK_BLOCK_ORDINARY);
	*owner = NULL;
}

// A short write is remembered: the caller's flush and close report it.
static void streamWrite(FileWriteBehind *wb, const char *p, size_t n, HkStream *stream)
{
	if (s_streamWrite(p, n, 1, stream) != 1)
		wb->failed = 1;
}

static void writeOldestBlock(FileWriteBehind *wb, HkStream *stream)
{
	// Waiting blocks lie just behind current in the ring. Adding the block count first keeps the
	// unsigned subtraction from wrapping: current 0 with 2 pending gives (0 + 3 - 2) % 3 = 1.
	uint32_t oldest = (wb->current + FILE_WRITE_BEHIND_BLOCKS - wb->pending) % FILE_WRITE_BEHIND_BLOCKS;
	streamWrite(wb, wb->blocks[oldest], FILE_WRITE_BEHIND_BLOCK, stream);
	// Counted in full even after a short write, so the logical position does not jump.
	wb->flushed += FILE_WRITE_BEHIND_BLOCK;
	wb->pending--;
}

static void advance(FileWriteBehind *wb, HkStream *stream)
{
	if (wb->used != FILE_WRITE_BEHIND_BLOCK)
		return;
	wb->pending++;
	wb->used = 0;
	wb->current = (wb->current + 1) % FILE_WRITE_BEHIND_BLOCKS;
	// Writing at two pending leaves one, so the new current block does not overlap a waiting one.
	if (wb->pending == FILE_WRITE_BEHIND_BLOCKS - 1)
		writeOldestBlock(wb, stream);
}

int fileWriteBehindPutc(FileWriteBehind *wb, int c, HkStream *stream)
{
	wb->blocks[wb->current][wb->used++] = (char)c;
	advance(wb, stream);
	return (unsigned char)c;
}

int fileWriteBehindFlush(FileWriteBehind *wb, HkStream *stream)
{
	// The result covers this flush's writes; an earlier failure is set aside here and merged back
	// below.
	uint32_t failedBefore = wb->failed;
	wb->failed = 0;
	while (wb->pending)
		writeOldestBlock(wb, stream);
	if (wb->used) {
		streamWrite(wb, wb->blocks[wb->current], wb->used, stream);
		wb->flushed += wb->used;
		wb->used = 0;
	}
	int r = wb->failed ? -1 : 0;
	wb->failed |= failedBefore;
	return r;
}

size_t fileWriteBehindWrite(FileWriteBehind *wb, const void *buf, size_t size, size_t count, HkStream *stream)
{
	size_t n = size * count;
	const char *p = (const char *)buf;
	if (n > FILE_WRITE_BEHIND_BLOCK) {
		fileWriteBehindFlush(wb, stream);
		size_t written = s_streamWrite(buf, size, count, stream);
		wb->flushed += (uint64_t)written * size;
		return written;
	}
	// With 16000 bytes used, a write of 1000 puts 384 here and 616 in the next block.
	uint32_t room = FILE_WRITE_BEHIND_BLOCK - wb->used;
	if (n <= room) {
		memcpy(wb->blocks[wb->current] + wb->used, p, n);
		wb->used += (uint32_t)n;
		advance(wb, stream);
	} else {
		memcpy(wb->blocks[wb->current] + wb->used, p, room);
		wb->used = FILE_WRITE_BEHIND_BLOCK;
		advance(wb, stream);
		memcpy(wb->blocks[wb->current], p + room, n - room);
		wb->used += (uint32_t)(n - room);
	}
	return count;
}

int64_t fileWriteBehindTell(const FileWriteBehind *wb)
{
	return (int64_t)(wb->flushed + (uint64_t)wb->pending * FILE_WRITE_BEHIND_BLOCK + wb->used);
}

int64_t fileWriteBehindSeek(FileWriteBehind *wb, int64_t offset, int origin, HkStream *stream)
{
	int64_t logical = fileWriteBehindTell(wb);
	int64_t target = origin == 0 ? offset : logical + offset;
	if (target > logical)
		return -1;
	if (target == logical)
		return 0;
	// Backwards: nothing buffered is dropped; it goes out first.
	fileWriteBehindFlush(wb, stream);
	int r = hkStreamSeek(stream, target, 0);
	int64_t at = hkStreamTell(stream);
	// After a failed seek the count follows the stream's own position.
	wb->flushed = (uint64_t)(r == 0 ? target : at < 0 ? 0 : at);
	return r;
}
