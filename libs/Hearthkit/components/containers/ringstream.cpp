// RingStream: lock-free byte history with a debug dump.
#include "ringstream.h"

#include <string.h>

#include "GlobalTypes.h"
#include "error.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing_profiler.h"

// Keeps the latest bytes of a stream in a power-of-two buffer, so masking a running position gives
// the buffer offset. ringStreamWrite claims a range by moving position atomically, then copies
// into it, in two pieces where the range crosses the buffer's end. ringStreamWriteDebugFile uses
// the same position to put the held bytes back in order. The requested size is rounded up here:
// 1000 becomes 1024, 0 becomes 1.
RingStream *ringStreamCreate_dbg(uint32_t size, const char *file, int line)
{
	PERFINFO_AUTO_START("ringStreamCreate_dbg");
	uint32_t s = 1;
	while (s < size && s < 0x80000000u)
		s <<= 1;
	RingStream *rs = (RingStream *)memTrackCalloc(1, sizeof(RingStream), MEMTRACK_BLOCK_ORDINARY, file, line);
	rs->buffer = (uint8_t *)memTrackMalloc(s, MEMTRACK_BLOCK_ORDINARY, file, line);
	memset(rs->buffer, 221, s);
	rs->size = s;
	rs->mask = s - 1;
	PERFINFO_AUTO_STOP();
	return rs;
}

void ringStreamDestroy(RingStream *stream)
{
	if (!stream)
		return;
	PERFINFO_AUTO_START("ringStreamDestroy");
	memTrackFree(stream->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(stream, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

void ringStreamWrite(RingStream *stream, const void *bytes, uint32_t n)
{
	const uint8_t *b = (const uint8_t *)bytes;
	// Only the last size bytes can survive, so the excess is skipped but still counted: with size
	// 8 and n 20, position moves by 12, then by 8.
	if (n > stream->size) {
		InterlockedExchangeAdd(&stream->position, (LONG)(n - stream->size));
		b += n - stream->size;
		n = stream->size;
	}
	if (!n)
		return;
	// The add returns the old position, the start of this writer's range. Wrapping at 2^32 keeps
	// offsets continuous because size divides 2^32.
	uint32_t start = (uint32_t)InterlockedExchangeAdd(&stream->position, (LONG)n);
	uint32_t off = start & stream->mask;
	uint32_t room = stream->size - off;
	if (room < n) {
		memcpy(stream->buffer + off, b, room);
		memcpy(stream->buffer, b + room, n - room);
	} else
		memcpy(stream->buffer + off, b, n);
}

uint8_t *ringStreamGetBuffer(RingStream *stream) { return stream->buffer; }
uint32_t ringStreamGetWriteOffset(RingStream *stream) { return (uint32_t)stream->position & stream->mask; }

void ringStreamWriteDebugFile(RingStream *stream, const char *name)
{
	PERFINFO_AUTO_START("ringStreamWriteDebugFile");
	// The name is one file-name component: no directories, no drive or
	// characters a file name cannot hold.
	char part[128];
	const char *base = getFileNameNoDirsConst(name ? name : "");
	size_t i = 0;
	// Names longer than 127 characters are cut.
	for (; base[i] && i < sizeof(part) - 1; i++)
		part[i] = strchr("<>:\"|?*", base[i]) ? '_' : base[i];
	part[i] = 0;
	// Read once, so the file name and both writes below agree while other threads go on writing.
	uint32_t position = (uint32_t)stream->position;
	char path[MAX_PATH * 2];
	quick_sprintf(path, sizeof(path), "%s/%s_%s_%I64u_%d.dat", fileLogDir(), part,
		GlobalTypeToName(GetAppGlobalType()), (uint64_t)position, (int)GetCurrentProcessId());
	pathForwardSlashes(path);
	pathFixDoubleSlashes(path);
	makeDirectoryTree(path);
	// Binary: a text-mode file would turn every 10 byte of the traffic into 13 10.
	FileWrapper *fw = x_fopen(path, "wb");
	if (!fw) {
		ErrorFilenamef(__FILE__, __LINE__, path, "ringStreamWriteDebugFile: Open failed");
		PERFINFO_AUTO_STOP();
		return;
	}
	// With size 8, position 11 gives off 3: bytes 3 to 7 are the oldest and go first, then 0 to 2.
	// Position 5 writes only 0 to 4.
	uint32_t off = position & stream->mask;
	// A stream that has been filled exactly once holds size bytes from 0.
	if (position >= stream->size && stream->size - off) {
		if (x_fwrite(stream->buffer + off, 1, stream->size - off, fw) != stream->size - off)
			ErrorFilenamef(__FILE__, __LINE__, path, "ringStreamWriteDebugFile: Write #1 failed");
	}
	if (off && x_fwrite(stream->buffer, 1, off, fw) != off)
		ErrorFilenamef(__FILE__, __LINE__, path, "ringStreamWriteDebugFile: Write #2 failed");
	if (x_fclose(fw))
		ErrorFilenamef(__FILE__, __LINE__, path, "ringStreamWriteDebugFile: Close failed");
	PERFINFO_AUTO_STOP();
}
