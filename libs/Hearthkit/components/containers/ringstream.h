// RingStream: the last `size` bytes of a byte stream, written by many
// threads without a lock (each writer claims its range with one interlocked
// add), dumped to a debug file on request.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingStream {
	uint8_t *buffer;          // size bytes, filled with 221 at creation
	uint32_t mask;            // size - 1
	uint32_t size;            // a power of two
	volatile LONG position;   // bytes ever written (unsigned); offset = position & mask
} RingStream;

RingStream *ringStreamCreate_dbg(uint32_t size, const char *file, int line);
#define ringStreamCreate(size) ringStreamCreate_dbg((size), __FILE__, __LINE__)
void ringStreamDestroy(RingStream *stream);
void ringStreamWrite(RingStream *stream, const void *bytes, uint32_t n);
uint8_t *ringStreamGetBuffer(RingStream *stream);
uint32_t ringStreamGetWriteOffset(RingStream *stream);
// Writes the held bytes, oldest first, to
// "<log dir>/<name>_<program type>_<position>_<process id>.dat"; name is
// reduced to one file-name component.
void ringStreamWriteDebugFile(RingStream *stream, const char *name);

#ifdef __cplusplus
}
#endif
