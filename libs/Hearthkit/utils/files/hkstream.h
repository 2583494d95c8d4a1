// HkStream: the library's buffered file stream over a Win32 handle, with
// the run-time library's stream semantics (the IO_CRT handles of the x_f
// calls and the file under a gzip stream).
//
// Names are UTF-8 DOS paths ('/' or '\'), opened with CreateFileW and shared
// read and write access, so another handle may read a file while it is
// written. Modes: "r", "w" or "a", then any of '+', 'b' / 't', 'c', 'n',
// 'S', 'R', 'T', 'N'. Text mode (the default, unless 'b') reads "\r\n" as
// "\n" and writes "\n" as "\r\n"; a Ctrl-Z ends a text when read. Positions
// are byte offsets in the file (a text stream's tell counts the bytes on
// disk, as the Windows run time does). "a" writes always go to the end.
//
// One buffer serves reading and writing: switching direction flushes or
// drops it, so a stream with '+' may mix reads, writes and seeks freely.
// Not locked: one thread uses a stream at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HkStream HkStream;

#define HKSTREAM_EOF (-1)

// Null when the mode is not one of the above or the file cannot be opened.
HkStream *hkStreamOpen(const char *name, const char *mode);
// A stream over an existing handle (a standard handle): text sets the line
// end translation; the handle is closed with the stream only when owned.
HkStream *hkStreamFromHandle(void *handle, int text, int owned);
// Flushes and closes; 0, or HKSTREAM_EOF when the flush or close failed.
int hkStreamClose(HkStream *s);

// Whole elements read or written (as fread and fwrite).
size_t hkStreamRead(void *buf, size_t size, size_t count, HkStream *s);
size_t hkStreamWrite(const void *buf, size_t size, size_t count, HkStream *s);
// The byte (0-255), or HKSTREAM_EOF.
int hkStreamGetc(HkStream *s);
// The byte written, or HKSTREAM_EOF.
int hkStreamPutc(int c, HkStream *s);
// Up to size - 1 bytes through the first "\n", terminated; null when
// nothing was read.
char *hkStreamGets(char *buf, int size, HkStream *s);
// Origin 0, 1 or 2; 0 on success, -1 otherwise (buffered writes go out first).
int hkStreamSeek(HkStream *s, int64_t offset, int origin);
// The byte offset in the file, -1 on failure.
int64_t hkStreamTell(HkStream *s);
// Writes buffered bytes; 0, or HKSTREAM_EOF on a failed write.
int hkStreamFlush(HkStream *s);
// Non-zero after a failed read or write (kept until cleared).
int hkStreamError(HkStream *s);
// Non-zero after a read met the end of the file.
int hkStreamEof(HkStream *s);
void hkStreamClearError(HkStream *s);
// Buffer type 0 full, 1 (_IOLBF) line, 2 or 4 (_IONBF) none; size is the
// buffer's size (the stream keeps its own block). 0, or -1 for a bad type.
int hkStreamSetvbuf(HkStream *s, int type, size_t size);
// The file's length in bytes (buffered writes counted), -1 on failure.
int64_t hkStreamLength(HkStream *s);
// Sets the file's length; the position stays. 0, or -1 on failure.
int hkStreamSetLength(HkStream *s, int64_t length);
// The Win32 handle.
void *hkStreamHandle(HkStream *s);

#ifdef __cplusplus
}
#endif
