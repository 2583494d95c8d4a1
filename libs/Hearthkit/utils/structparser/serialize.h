// Serialized binary files: SimpleBuf, the whole content of one file held in
// memory with a cursor (a write buffer reaches the disk in one piece when it
// is closed, a read buffer is filled in one piece when it is opened), and the
// serialize format on top of it: the file header ("VeldaneS", a layout
// checksum, header flags, a file type), named sections with a 32-bit size,
// and Pascal strings (u16 length, the bytes, zero padding to a multiple of
// 4). Every multi-byte number is little-endian.
//
// With an archive (.hogg) a read buffer holds the named entry and a write
// buffer is stored as that entry when it is closed (the archive takes the
// data over). Reads are marked as validating their file for the error layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HogFile;

typedef struct SimpleBuf {
	uint8_t *data;
	int length;   // bytes of content (high-water mark of writes; file length for reads)
	int capacity; // bytes allocated
	int cursor;
	int writing;       // only write buffers are written out at close
	int clearReadOnly; // clear the file's read-only attribute before writing
	struct HogFile *hogg;
	uint8_t noTimestamp;
	uint32_t headerFlags; // as read by SerializeReadOpen
	char path[260];       // empty for a memory-only buffer
	int failed;           // a write was lost: the close writes nothing and fails
} SimpleBuf;

// The process-wide host byte-order flag: true on a big-endian host, where
// numbers are swapped on the way in and out.
extern const int g_SimpleBufHostIsBigEndian;

// A new write buffer of length 0 (first allocation 100 bytes, 200 MiB with
// huge); with an archive it becomes the entry named path when closed.
SimpleBuf *SimpleBufOpenWrite(const char *path, int clearReadOnly, struct HogFile *hogg, int noTimestamp, int huge);
// A read buffer holding the whole file (or the archive's entry), cursor 0;
// null when it cannot be read. An entry whose checksum fails asserts
// "checksum_valid" and is still returned.
SimpleBuf *SimpleBufOpenRead(const char *path, struct HogFile *hogg);
// A read buffer over a tracked block of the caller's, which the buffer owns.
SimpleBuf *SimpleBufCreateFromMemory(void *data, int length);
// Writes a write buffer with a path to its file (directories made), then
// frees the data and the record. The content goes to "<file>.tmp" first and
// replaces the file only once wholly written, so a failed close leaves the
// old file as it was. 1 on success (or nothing to write), 0 when the file
// could not be written or the buffer had failed (a lost write): then nothing
// is written and "SimpleBufClose: couldn't write to %s\n" is printed.
int SimpleBufClose(SimpleBuf *buf);
void SimpleBufCloseVoid(void *buf);
// As SimpleBufClose when the buffer has content; otherwise frees it only (1).
int SimpleBufCloseUnlessEmpty(SimpleBuf *buf);
// Detaches the data (a tracked block the caller frees) and frees the record
// without writing anything.
void *SimpleBufCloseAndTakeData(SimpleBuf *buf, int *lengthOut);

void *SimpleBufGetData(SimpleBuf *buf, int *lengthOut);
void *SimpleBufGetCursorPointer(SimpleBuf *buf);
int SimpleBufGetSize(SimpleBuf *buf);
const char *SimpleBufGetPath(SimpleBuf *buf);
struct HogFile *SimpleBufGetHogg(SimpleBuf *buf);
int SimpleBufTell(SimpleBuf *buf);
int SimpleBufAtEnd(SimpleBuf *buf);

// Copies size bytes at the cursor, growing the buffer; returns size (0 for
// a null buffer, or when the buffer cannot grow: a write buffer then fails).
int SimpleBufWrite(const void *data, int size, SimpleBuf *buf);
// Reserves size bytes at the cursor and returns them; the cursor moves past.
void *SimpleBufReserve(int size, SimpleBuf *buf);
// Copies at most the bytes left (a null destination skips); returns the count.
int SimpleBufRead(void *data, int size, SimpleBuf *buf);
// Whole elements only; past the end is reported as an error about the file.
int SimpleBufFread(void *data, int size, int count, SimpleBuf *buf);
// origin 0 start, 1 cursor, 2 end; a negative result becomes 0. On a write
// buffer past the length raises the length (zero filled); a read buffer's
// cursor stops at the end of its data, so a count read from a corrupt file
// cannot grow it. Returns 0.
int SimpleBufSeek(SimpleBuf *buf, int offset, int origin);
// Points *text at the NUL-terminated text at the cursor and moves past it;
// the bytes consumed, or 0 (text null) at the end or without a NUL.
int SimpleBufReadString(char **text, SimpleBuf *buf);
// The text with its NUL (null: one 0 byte); the bytes written.
int SimpleBufWriteString(const char *text, SimpleBuf *buf);

int SimpleBufWriteU8(uint8_t value, SimpleBuf *buf);
int SimpleBufWriteU16(uint16_t value, SimpleBuf *buf);
int SimpleBufWriteU32(uint32_t value, SimpleBuf *buf);
// The bytes read (fewer at the end of the data; the value is then not set).
int SimpleBufReadU16(uint16_t *value, SimpleBuf *buf);
int SimpleBufReadU32(uint32_t *value, SimpleBuf *buf);

// Element arrays side by side, little-endian, no count of their own. Writers
// return the bytes written, readers the bytes of the whole elements read.
int SimpleBufWriteU16Array(const uint16_t *values, int count, SimpleBuf *buf);
int SimpleBufWriteU32Array(const uint32_t *values, int count, SimpleBuf *buf);
int SimpleBufWriteF32Array(const float *values, int count, SimpleBuf *buf);
int SimpleBufWriteU64Array(const uint64_t *values, int count, SimpleBuf *buf);
int SimpleBufWriteF64Array(const double *values, int count, SimpleBuf *buf);
int SimpleBufReadU16Array(uint16_t *values, int count, SimpleBuf *buf);
int SimpleBufReadU32Array(uint32_t *values, int count, SimpleBuf *buf);
int SimpleBufReadF32Array(float *values, int count, SimpleBuf *buf);
int SimpleBufReadU64Array(uint64_t *values, int count, SimpleBuf *buf);
int SimpleBufReadF64Array(double *values, int count, SimpleBuf *buf);

// Header-inline forms of the hot reads (the struct record reader's numbers):
// the same results as SimpleBufRead and SimpleBufReadU32.
static inline int SimpleBufReadInline(void *data, int size, SimpleBuf *buf)
{
	int left = buf->length - buf->cursor;
	if (size > left)
		size = left < 0 ? 0 : left;
	if (size <= 0)
		return 0;
	if (data)
		__builtin_memcpy(data, buf->data + buf->cursor, (size_t)size);
	buf->cursor += size;
	return size;
}
static inline int SimpleBufReadU32Inline(uint32_t *value, SimpleBuf *buf)
{
	if (buf->length - buf->cursor < 4)
		return SimpleBufReadU32(value, buf);
	uint32_t v;
	__builtin_memcpy(&v, buf->data + buf->cursor, 4);
	buf->cursor += 4;
	*value = g_SimpleBufHostIsBigEndian ? __builtin_bswap32(v) : v;
	return 4;
}

// ---- the serialize format ---------------------------------------------------------------

#define BINARYHEADERFLAG_NO_DATA_ERRORS 0x1u

#define BINARYREADFLAG_IGNORE_CRC 0x1
#define BINARYREADFLAG_NO_FATAL_ERROR 0x2
#define BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG 0x4

// A write buffer with the header written, or null.
SimpleBuf *SerializeWriteOpen(const char *path, const char *fileType, uint32_t crc, struct HogFile *hogg,
	int noTimestamp, int huge, uint32_t headerFlags);
// A read buffer positioned after the header, or null: the signature and the
// file type must match and the checksum equal crc or crc2 (unless
// BINARYREADFLAG_IGNORE_CRC).
SimpleBuf *SerializeReadOpen(const char *path, const char *fileType, uint32_t crc, uint32_t crc2, int readFlags,
	struct HogFile *hogg);

int SerializeWriteStruct(SimpleBuf *buf, const char *name, int size, const void *data);
// The name and the count; *position receives the count's position.
int SerializeWriteHeader(SimpleBuf *buf, const char *name, int size, int *position);
// Rewrites the count at position and puts the cursor back.
void SerializePatchHeader(SimpleBuf *buf, int size, int position);
// 1 on success, 0 when the name or the count could not be read.
int SerializeReadHeader(SimpleBuf *buf, char *name, int nameSize, int *size);
int SerializeReadStruct(SimpleBuf *buf, const char *name, int size, void *data);
int SerializeNextStruct(SimpleBuf *buf, char *name, int nameSize, int *size);
int SerializeSkipStruct(SimpleBuf *buf);
// The bytes written (0 when the write failed).
int SerializeWriteData(SimpleBuf *buf, int size, const void *data);
int SerializeReadData(SimpleBuf *buf, int size, void *data);

// The bytes written, length and padding included. A text of 64 KiB or more
// cannot be stored: a fatal assertion, and when the handler returns nothing
// is written, the result is 0 and the buffer fails (its close writes nothing).
int WritePascalString(SimpleBuf *buf, const char *text);
// The bytes consumed, length and padding included; 0 when the length could
// not be read. A text of size bytes or more is skipped (dest stays empty).
int ReadPascalString(SimpleBuf *buf, char *dest, int size);
int ReadPascalStringIntoEString(SimpleBuf *buf, char **estr);
int SerializeSkipPascalString(SimpleBuf *buf);

uint16_t endianSwapU16(uint16_t value);
uint64_t endianSwapU64(uint64_t value);

#ifdef __cplusplus
}
#endif
