// Serialized binary files: SimpleBuf and the serialize format.
#include "serialize.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "autorun.h"

// Keeps a file's whole content in one growable memory block and reads or writes it through a
// cursor, so disk and archive are touched only on open and close. Numbers are stored
// little-endian, and padded strings, a file header and named, sized sections are built on the same
// read and write primitives. A write that can't grow its block sets a sticky failed mark, and the
// close then refuses to replace the old file. A reader must take items in the order they were
// written, since the cursor is the only record of position. Closing frees the block unless it was
// handed to an archive or taken by the caller.
AUTO_MEMBUDGET("Unknown");

const int g_SimpleBufHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Eight bytes with no terminator, so it is written and compared by length, never as a C string.
// SerializeReadOpen spells the same text in its message, so the two change together.
static const char kSignature[8] = {'V', 'e', 'l', 'd', 'a', 'n', 'e', 'S'};


static void verbosef(const char *format, ...)
{
	// Used for refused or absent files on reading, which stay silent unless the verbose level is
	// non-zero.
	if (!getVerboseLevel())
		return;
	va_list args;
	va_start(args, format);
	vprintf_timed(format, args);
	va_end(args);
}

// The shifts work on an int, and the cast drops what passes 16 bits: 0x1234 gives 0x12 | 0x123400
// = 0x123412, cut to 0x3412.
uint16_t endianSwapU16(uint16_t value) { return (uint16_t)((value >> 8) | (value << 8)); }
uint64_t endianSwapU64(uint64_t value) { return __builtin_bswap64(value); }

// ---- buffers ------------------------------------------------------------------------------

static SimpleBuf *newBuf(const char *path)
{
	// The zeroed record matters: cursor, length, flags and the failed mark all start at 0 without
	// being set by the open functions.
	SimpleBuf *buf = (SimpleBuf *)memTrackCalloc(1, sizeof(SimpleBuf), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (path) {
		strncpy(buf->path, path, sizeof(buf->path) - 1);
		// strncpy leaves no terminator when the path fills the field, so the last byte is set by
		// hand; a longer path is cut.
		buf->path[sizeof(buf->path) - 1] = 0;
	}
	return buf;
}

// Raises the capacity until need bytes fit: below 100 becomes 100, above
// 0x0FFFFFFF grows by 128 MiB, otherwise doubles.
static bool growTo(SimpleBuf *buf, int64_t need)
{
	if (need <= buf->capacity)
		return true;
	// Cursor, length and capacity are ints, so a buffer can't hold more than 0x7FFFFFFF bytes.
	if (need > 0x7FFFFFFF)
		return false;
	int64_t cap = buf->capacity;
	// From 100 with need 450 the steps are 200, 400, 800. A capacity of 0 must become 100 first,
	// since doubling it would never end.
	while (cap < need) {
		if (cap < 100)
			cap = 100;
		else if (cap > 0x0FFFFFFF)
			cap += 134217728;
		else
			cap *= 2;
	}
	// The last step may overshoot the int range although need itself fits.
	if (cap > 0x7FFFFFFF)
		cap = 0x7FFFFFFF;
	uint8_t *data = (uint8_t *)memTrackRealloc(buf->data, (size_t)cap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (!data)
		return false;
	// Only the added tail is cleared. A seek past the end relies on this, as the gap it leaves is
	// stored without being written.
	memset(data + buf->capacity, 0, (size_t)(cap - buf->capacity));
	// Data and capacity change only after the reallocation succeeded, so a failed growth leaves
	// the buffer as it was.
	buf->data = data;
	buf->capacity = (int)cap;
	return true;
}

// Opens nothing on disk: the path is only remembered, and a path that can't be written shows up at
// SimpleBufClose.
SimpleBuf *SimpleBufOpenWrite(const char *path, int clearReadOnly, struct HogFile *hogg, int noTimestamp, int huge)
{
	SimpleBuf *buf = newBuf(path);
	buf->hogg = hogg;
	buf->writing = 1;
	buf->clearReadOnly = clearReadOnly;
	buf->noTimestamp = (uint8_t)(noTimestamp != 0);
	// A huge buffer starts at 200 MiB, which spares the repeated copying while a big file grows.
	buf->capacity = huge ? 209715200 : 100;
	buf->data = (uint8_t *)memTrackCalloc(1, (size_t)buf->capacity, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (!buf->data) {
		memTrackFree(buf, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	return buf;
}

SimpleBuf *SimpleBufOpenRead(const char *path, struct HogFile *hogg)
{
	// Null is returned for a null or empty path and for content that could not be loaded, so later
	// code may rely on a path being there.
	if (!path || !path[0])
		return NULL;
	errorValidationPush(path);
	void *data = NULL;
	int length = 0;
	if (hogg) {
		int index = hogFileFind(hogg, path);
		if (index >= 0) {
			uint32_t count = 0;
			bool crcOk = true;
			data = hogFileExtractEx(hogg, index, &count, &crcOk, 0, 0, 0, 0);
			length = (int)count;
			if (data && !crcOk)
				HK_CHECK(0, "checksum_valid", NULL);
		}
	} else {
		data = fileAlloc(path, &length);
	}
	// The pop comes before the null test so that the pushed path is removed on failure too.
	errorValidationPop();
	if (!data)
		return NULL;
	SimpleBuf *buf = newBuf(path);
	buf->hogg = hogg;
	buf->data = (uint8_t *)data;
	buf->length = buf->capacity = length;
	return buf;
}

// The buffer takes the block over: closing frees it through memTrackFree, so it must come from the
// matching allocator, or be taken back with SimpleBufCloseAndTakeData. A negative length counts as
// 0.
SimpleBuf *SimpleBufCreateFromMemory(void *data, int length)
{
	SimpleBuf *buf = newBuf(NULL);
	buf->data = (uint8_t *)data;
	buf->length = buf->capacity = length < 0 ? 0 : length;
	return buf;
}

// An archive entry's time stamp: seconds since 1970.
static uint32_t unixSecondsNow(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	ULARGE_INTEGER u;
	u.LowPart = ft.dwLowDateTime;
	u.HighPart = ft.dwHighDateTime;
	// FILETIME counts 100 ns steps from 1601; the subtraction moves the start to 1970 and the
	// division turns steps into seconds.
	return (uint32_t)((u.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

static void freeBuf(SimpleBuf *buf)
{
	memTrackFree(buf->data, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(buf, MEMTRACK_BLOCK_ORDINARY);
}

// Writes the content to "<located>.tmp" and moves it over the file, so the
// file is either the old one or the whole new content.
static bool writeOut(SimpleBuf *buf)
{
	char located[260];
	fileLocateWrite(buf->path, located, sizeof(located));
	char temp[270];
	size_t n = strlen(located);
	memcpy(temp, located, n);
	// Five bytes are the four characters and the terminator. A located path has at most 259
	// characters, so 264 bytes at most go into the 270.
	memcpy(temp + n, ".tmp", 5);
	// Done before the move, because a read-only target would refuse to be replaced.
	if (buf->clearReadOnly && fileExistsEx(located, 0))
		_chmod_UTF8(located, 0600);
	makeDirectoriesForFile(located);
	FileWrapper *fw = x_fopen(temp, "wb");
	if (!fw)
		return false;
	// An empty buffer skips the write and still yields an empty file.
	bool ok = !buf->length || x_fwrite(buf->data, 1, (size_t)buf->length, fw) == (size_t)buf->length;
	// The close stands first in the test so that it runs even after a failed write; its own result
	// counts because buffered bytes may fail only then.
	ok = x_fclose(fw) == 0 && ok;
	ok = ok && MoveFileEx_UTF8(temp, located, MOVEFILE_REPLACE_EXISTING);
	if (!ok)
		DeleteFile_UTF8(temp);
	return ok;
}

// Frees the buffer whatever happens, so it must not be used after a 0 result. Read buffers and
// write buffers without a path are just freed and count as success; null gives 0.
int SimpleBufClose(SimpleBuf *buf)
{
	if (!buf)
		return 0;
	int ok = 1;
	if (buf->writing && buf->path[0] && buf->hogg && !buf->failed) {
		// The archive takes the data block over.
		uint32_t stamp = buf->noTimestamp ? 0 : unixSecondsNow();
		int code = hogFileModifyUpdateNamedAsync(buf->hogg, buf->path, buf->data, (uint32_t)buf->length, stamp, NULL);
		// freeBuf below must not free a block that now belongs to the archive, even when the call
		// reported an error.
		buf->data = NULL;
		if (code) {
			printf_timed("SimpleBufClose: couldn't write to %s\n", buf->path);
			ok = 0;
		}
	} else if (buf->writing && buf->path[0] && (buf->failed || !writeOut(buf))) {
		printf_timed("SimpleBufClose: couldn't write to %s\n", buf->path);
		ok = 0;
	}
	freeBuf(buf);
	return ok;
}

// The void * parameter and missing result fit a destructor callback; a failed write then shows
// only as the printed line.
void SimpleBufCloseVoid(void *buf) { SimpleBufClose((SimpleBuf *)buf); }

int SimpleBufCloseUnlessEmpty(SimpleBuf *buf)
{
	if (!buf)
		return 0;
	if (buf->length)
		return SimpleBufClose(buf);
	// Nothing is written for an empty buffer, so a file already at that path keeps its content,
	// and the result is still 1.
	freeBuf(buf);
	return 1;
}

// Ends the buffer without writing it, even if it was opened for writing. The caller owns the block
// from here on; it may be larger than the length given back.
void *SimpleBufCloseAndTakeData(SimpleBuf *buf, int *lengthOut)
{
	if (!buf) {
		if (lengthOut)
			*lengthOut = 0;
		return NULL;
	}
	void *data = buf->data;
	if (lengthOut)
		*lengthOut = buf->length;
	memTrackFree(buf, MEMTRACK_BLOCK_ORDINARY);
	return data;
}

// The pointer is borrowed: a later write, reserve or seek that grows the buffer can move the block
// and leave it stale.
void *SimpleBufGetData(SimpleBuf *buf, int *lengthOut)
{
	if (lengthOut)
		*lengthOut = buf ? buf->length : 0;
	return buf ? buf->data : NULL;
}
// Unlike the accessors around it this one needs a non-null buffer.
void *SimpleBufGetCursorPointer(SimpleBuf *buf) { return buf->data + buf->cursor; }
int SimpleBufGetSize(SimpleBuf *buf) { return buf ? buf->length : 0; }
const char *SimpleBufGetPath(SimpleBuf *buf) { return buf ? buf->path : ""; }
struct HogFile *SimpleBufGetHogg(SimpleBuf *buf) { return buf ? buf->hogg : NULL; }
int SimpleBufTell(SimpleBuf *buf) { return buf ? buf->cursor : 0; }
// Null counts as at the end, so a loop that reads until the end stops at once.
int SimpleBufAtEnd(SimpleBuf *buf) { return !buf || buf->cursor >= buf->length; }

// Writes at the cursor over whatever is there, all of size or nothing. Length rises only when the
// cursor passes it, which lets SerializePatchHeader rewrite four bytes in the middle without
// cutting the rest.
int SimpleBufWrite(const void *data, int size, SimpleBuf *buf)
{
	if (!buf || size <= 0)
		return 0;
	// The sum is made in 64 bits, as cursor plus size could overflow an int before growTo can
	// refuse it.
	if (!growTo(buf, (int64_t)buf->cursor + size)) {
		// The mark is never cleared, so a caller may ignore single results and still get a failure
		// from SimpleBufClose.
		buf->failed |= buf->writing;
		return 0;
	}
	memcpy(buf->data + buf->cursor, data, (size_t)size);
	buf->cursor += size;
	if (buf->cursor > buf->length)
		buf->length = buf->cursor;
	return size;
}

void *SimpleBufReserve(int size, SimpleBuf *buf)
{
	// Unlike SimpleBufWrite, a size of 0 is accepted. The caller must fill the returned space
	// before anything else grows the buffer.
	if (!buf || size < 0)
		return NULL;
	if (!growTo(buf, (int64_t)buf->cursor + size)) {
		buf->failed |= buf->writing;
		return NULL;
	}
	void *at = buf->data + buf->cursor;
	buf->cursor += size;
	if (buf->cursor > buf->length)
		buf->length = buf->cursor;
	return at;
}

// Gives what is left when size asks for more: with length 10 and cursor 8, a request for 4 returns
// 2. A null data pointer just moves the cursor, which the skipping functions use.
int SimpleBufRead(void *data, int size, SimpleBuf *buf)
{
	if (!buf || size <= 0)
		return 0;
	int left = buf->length - buf->cursor;
	if (left < 0)
		left = 0;
	if (size > left)
		size = left;
	if (data && size)
		memcpy(data, buf->data + buf->cursor, (size_t)size);
	buf->cursor += size;
	return size;
}

int SimpleBufFread(void *data, int size, int count, SimpleBuf *buf)
{
	if (!buf || size <= 0 || count <= 0)
		return 0;
	int left = buf->length - buf->cursor;
	if ((int64_t)size * count > left) {
		ErrorFilenamef(__FILE__, __LINE__, buf->path, "Reading past end of file stored inside hogg.");
		// Cuts to whole elements: with 10 bytes left, five elements of 4 become two, 8 bytes are
		// read and 2 stay unread. The result counts elements, not bytes.
		count = left / size;
	}
	SimpleBufRead(data, size * count, buf);
	return count;
}

// Origin 0 is the start, 2 the end and anything else the current position. The result is 0 in
// every case, so the position reached must be asked with SimpleBufTell.
int SimpleBufSeek(SimpleBuf *buf, int offset, int origin)
{
	if (!buf)
		return 0;
	int64_t at = origin == 2 ? buf->length : origin == 0 ? 0 : buf->cursor;
	at += offset;
	if (at < 0)
		at = 0;
	// A read buffer stops at its end; only a write buffer may move past it.
	if (!buf->writing && at > buf->length)
		at = buf->length;
	if (!growTo(buf, at))
		at = buf->capacity;
	buf->cursor = (int)at;
	// Seeking past the end of a write buffer makes the skipped bytes part of the content.
	if (buf->cursor > buf->length)
		buf->length = buf->cursor;
	return 0;
}

int SimpleBufReadString(char **text, SimpleBuf *buf)
{
	*text = NULL;
	if (!buf || buf->cursor >= buf->length)
		return 0;
	// The text handed out points into the buffer and is not a copy, so it lives only as long as
	// the block does.
	const uint8_t *start = buf->data + buf->cursor;
	const uint8_t *nul = (const uint8_t *)memchr(start, 0, (size_t)(buf->length - buf->cursor));
	if (!nul) {
		// An unterminated rest is given up by moving to the end, so a loop over strings can't
		// stall here.
		buf->cursor = buf->length;
		return 0;
	}
	*text = (char *)start;
	// The count includes the terminator: "abc" returns 4, and an empty string returns 1, which
	// keeps it apart from the 0 of a failure.
	int n = (int)(nul - start) + 1;
	buf->cursor += n;
	return n;
}

int SimpleBufWriteString(const char *text, SimpleBuf *buf)
{
	// Null is stored as an empty string and reads back as one.
	if (!text)
		text = "";
	return SimpleBufWrite(text, (int)strlen(text) + 1, buf);
}

int SimpleBufWriteU8(uint8_t value, SimpleBuf *buf) { return SimpleBufWrite(&value, 1, buf); }

int SimpleBufWriteU16(uint16_t value, SimpleBuf *buf)
{
	if (g_SimpleBufHostIsBigEndian)
		value = endianSwapU16(value);
	return SimpleBufWrite(&value, 2, buf);
}

int SimpleBufWriteU32(uint32_t value, SimpleBuf *buf)
{
	if (g_SimpleBufHostIsBigEndian)
		value = __builtin_bswap32(value);
	return SimpleBufWrite(&value, 4, buf);
}

int SimpleBufReadU16(uint16_t *value, SimpleBuf *buf)
{
	uint16_t v;
	int n = SimpleBufRead(&v, 2, buf);
	// A short read leaves *value as it was, so callers must test the result or set a value
	// beforehand, as SerializeReadOpen does.
	if (n == 2)
		*value = g_SimpleBufHostIsBigEndian ? endianSwapU16(v) : v;
	return n;
}

int SimpleBufReadU32(uint32_t *value, SimpleBuf *buf)
{
	uint32_t v;
	int n = SimpleBufRead(&v, 4, buf);
	if (n == 4)
		*value = g_SimpleBufHostIsBigEndian ? __builtin_bswap32(v) : v;
	return n;
}

// Arrays: one copy on a little-endian host, each element swapped otherwise.
static int writeArray(const void *values, int count, int width, SimpleBuf *buf)
{
	if (count <= 0)
		return 0;
	if (!g_SimpleBufHostIsBigEndian)
		return SimpleBufWrite(values, count * width, buf);
	int n = 0;
	const uint8_t *p = (const uint8_t *)values;
	for (int i = 0; i < count; i++, p += width) {
		// The bytes are turned round in a local copy because the caller's array is const; eight
		// bytes cover the widest element the wrappers pass.
		uint8_t swapped[8];
		for (int k = 0; k < width; k++)
			swapped[k] = p[width - 1 - k];
		n += SimpleBufWrite(swapped, width, buf);
	}
	return n;
}

static int readArray(void *values, int count, int width, SimpleBuf *buf)
{
	if (count <= 0 || !buf)
		return 0;
	int left = buf->length - buf->cursor;
	// Only whole elements are read, so the swap below never meets a half-filled one.
	if ((int64_t)count * width > left)
		count = left / width;
	int n = SimpleBufRead(values, count * width, buf);
	if (g_SimpleBufHostIsBigEndian) {
		uint8_t *p = (uint8_t *)values;
		for (int i = 0; i < count; i++, p += width)
			for (int k = 0; k < width / 2; k++) {
				uint8_t t = p[k];
				p[k] = p[width - 1 - k];
				p[width - 1 - k] = t;
			}
	}
	return n;
}

// These wrappers only fix the element width. The results are bytes, not elements: three 16-bit
// values give 6.
int SimpleBufWriteU16Array(const uint16_t *values, int count, SimpleBuf *buf) { return writeArray(values, count, 2, buf); }
int SimpleBufWriteU32Array(const uint32_t *values, int count, SimpleBuf *buf) { return writeArray(values, count, 4, buf); }
int SimpleBufWriteF32Array(const float *values, int count, SimpleBuf *buf) { return writeArray(values, count, 4, buf); }
int SimpleBufWriteU64Array(const uint64_t *values, int count, SimpleBuf *buf) { return writeArray(values, count, 8, buf); }
int SimpleBufWriteF64Array(const double *values, int count, SimpleBuf *buf) { return writeArray(values, count, 8, buf); }
int SimpleBufReadU16Array(uint16_t *values, int count, SimpleBuf *buf) { return readArray(values, count, 2, buf); }
int SimpleBufReadU32Array(uint32_t *values, int count, SimpleBuf *buf) { return readArray(values, count, 4, buf); }
int SimpleBufReadF32Array(float *values, int count, SimpleBuf *buf) { return readArray(values, count, 4, buf); }
int SimpleBufReadU64Array(uint64_t *values, int count, SimpleBuf *buf) { return readArray(values, count, 8, buf); }
int SimpleBufReadF64Array(double *values, int count, SimpleBuf *buf) { return readArray(values, count, 8, buf); }

// ---- Pascal strings -----------------------------------------------------------------------

static int padOf(int length) { return (2 - length) & 3; }

int WritePascalString(SimpleBuf *buf, const char *text)
{
	if (!text)
		text = "";
	size_t lenLong = strlen(text);
	// The length field has 16 bits, so 65535 characters is the longest text; the comparison below
	// catches anything the cast changed.
	uint16_t len = (uint16_t)lenLong;
	if (len != lenLong) {
		superassertf("len == lenLong", "Can't bin strings longer than 64k! Data loss will occur.", 1, __FILE__,
			__LINE__);
		// A cut length would store a wrong text and misread the rest of the
		// file: the whole write fails instead.
		if (buf)
			buf->failed = 1;
		return 0;
	}
	static const uint8_t zeros[4] = {0, 0, 0, 0};
	int pad = padOf(len);
	bool ok = SimpleBufWriteU16(len, buf) == 2;
	// The write stands left of && so that it runs even after an earlier failure. Empty text and
	// zero padding work because SimpleBufWrite returns 0 for size 0.
	ok = (SimpleBufWrite(text, len, buf) == len) && ok;
	ok = (SimpleBufWrite(zeros, pad, buf) == pad) && ok;
	if (!ok)
		printf_timed("WritePascalString: failed writing %s\n", text);
	// Worked out from the length, not from what was written; a failed growth is remembered in the
	// buffer.
	return 2 + len + pad;
}

int ReadPascalString(SimpleBuf *buf, char *dest, int size)
{
	// Emptied first so that every failure leaves an empty string instead of old content.
	if (dest && size > 0)
		dest[0] = 0;
	uint16_t len;
	if (SimpleBufReadU16(&len, buf) != 2) {
		printf_timed("ReadPascalString: couldn't read len\n");
		return 0;
	}
	int pad = padOf(len);
	// The terminator needs a byte too, so a size of 4096 takes at most 4095 characters.
	if (!dest || len >= size) {
		printf_timed("ReadPascalString: string read too long for size\n");
		// The text and its padding are still passed over, so the next item is read from the right
		// place. The result is non-zero although dest stays empty.
		SimpleBufRead(NULL, len + pad, buf);
		return 2 + len + pad;
	}
	int got = SimpleBufRead(dest, len, buf);
	// Terminated at what was really read, which may be less than len in a cut file.
	dest[got] = 0;
	if (got < len)
		printf_timed("ReadPascalString: couldn't read entire string\n");
	else
		SimpleBufRead(NULL, pad, buf);
	return 2 + len + pad;
}

int ReadPascalStringIntoEString(SimpleBuf *buf, char **estr)
{
	estrClear(estr);
	uint16_t len;
	if (SimpleBufReadU16(&len, buf) != 2) {
		printf_timed("ReadPascalStringIntoEString: couldn't read len\n");
		return 0;
	}
	int pad = padOf(len);
	int left = buf->length - buf->cursor;
	// Copies straight from the block, so the length must be held to what is left; there is no
	// upper size as in ReadPascalString.
	int got = len <= left ? len : left;
	estrConcat(estr, (const char *)buf->data + buf->cursor, (uint32_t)got);
	buf->cursor += got;
	if (got < len)
		printf_timed("ReadPascalString: couldn't read entire string\n");
	else
		SimpleBufRead(NULL, pad, buf);
	return 2 + len + pad;
}

int SerializeSkipPascalString(SimpleBuf *buf)
{
	uint16_t len;
	if (SimpleBufReadU16(&len, buf) != 2)
		return 0;
	// Counts the bytes really passed, so a cut file gives less than the stored length promises.
	return 2 + SimpleBufRead(NULL, len + padOf(len), buf);
}

// ---- the file header --------------------------------------------------------------------

SimpleBuf *SerializeWriteOpen(const char *path, const char *fileType, uint32_t crc, struct HogFile *hogg,
	int noTimestamp, int huge, uint32_t headerFlags)
{
	SimpleBuf *buf = SimpleBufOpenWrite(path, 1, hogg, noTimestamp, huge);
	if (!buf) {
		printf_timed("SerializeWriteOpen: failed to open %s\n", path ? path : "");
		return NULL;
	}
	// The header is 8 signature bytes, 4 of CRC, 4 of flags and the padded type name: a 6-letter
	// type makes 8 + 4 + 4 + 8 = 24 bytes. SerializeReadOpen reads them in this order.
	SimpleBufWrite(kSignature, 8, buf);
	if (SimpleBufWriteU32(crc, buf) != 4) {
		printf_timed("SerializeWriteOpen: failed writing build to file\n");
		// A short write has set the failed mark, so this close frees the buffer and leaves an
		// existing file alone.
		SimpleBufClose(buf);
		return NULL;
	}
	if (SimpleBufWriteU32(headerFlags, buf) != 4) {
		printf_timed("SerializeWriteOpen: failed writing header flags to file\n");
		SimpleBufClose(buf);
		return NULL;
	}
	WritePascalString(buf, fileType);
	return buf;
}

SimpleBuf *SerializeReadOpen(const char *path, const char *fileType, uint32_t crc, uint32_t crc2, int readFlags,
	struct HogFile *hogg)
{
	SimpleBuf *buf = SimpleBufOpenRead(path, hogg);
	if (!buf) {
		verbosef("SerializeReadOpen: failed to open %s\n", path ? path : "");
		return NULL;
	}
	char signature[9] = {0};
	SimpleBufRead(signature, 8, buf);
	// Zeroed because a file too short for the header leaves them untouched.
	uint32_t fileCrc = 0, flags = 0;
	SimpleBufReadU32(&fileCrc, buf);
	SimpleBufReadU32(&flags, buf);
	buf->headerFlags = flags;
	// Tested before signature, type and CRC, and refused without the fatal error those can raise.
	if ((readFlags & BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG) && !(flags & BINARYHEADERFLAG_NO_DATA_ERRORS)) {
		verbosef("SerializeReadOpen: got BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG but not "
				 "BINARYHEADERFLAG_NO_DATA_ERRORS");
		SimpleBufClose(buf);
		return NULL;
	}
	char type[4096];
	ReadPascalString(buf, type, sizeof(type));
	bool sigOk = memcmp(signature, kSignature, 8) == 0;
	bool typeOk = strcmp(type, fileType ? fileType : "") == 0;
	// Either CRC is accepted, so a caller can allow two table layouts.
	bool crcOk = fileCrc == crc || fileCrc == crc2;
	if (sigOk && typeOk && (crcOk || (readFlags & BINARYREADFLAG_IGNORE_CRC))) {
		if (!crcOk)
			verbosef("SerializeReadOpen: wrong ParseTable CRC on %s (got:0x%X expected:0x%X), but ignoring - loading "
					 "anyway\n",
				path, fileCrc, crc);
		return buf;
	}
	// The signature is reported first, since type and CRC mean nothing in a file of another kind.
	if (!sigOk)
		verbosef("SerializeReadOpen: invalid signature on file %s (got:%s expected:%s)\n", path, signature, "VeldaneS");
	else if (!typeOk)
		verbosef("SerializeReadOpen: wrong file type on %s (got:%s expected:%s)\n", path, type, fileType);
	else
		verbosef("SerializeReadOpen: wrong ParseTable CRC on %s (got:0x%X expected:0x%X)\n", path, fileCrc, crc);
	SimpleBufClose(buf);
	// Reached for a wrong signature, type or CRC alike; a file that couldn't be opened has
	// returned earlier with only a verbose line.
	if (!(readFlags & BINARYREADFLAG_NO_FATAL_ERROR) && !fileDataHoggMissing())
		FatalErrorf("SerializeReadOpen: invalid signature on file %s", path);
	return NULL;
}

// ---- sections ---------------------------------------------------------------------------

int SerializeWriteStruct(SimpleBuf *buf, const char *name, int size, const void *data)
{
	// A section is a padded name, a 32-bit size and the raw bytes. The bytes are not swapped,
	// unlike the size. Name "Foo" with 8 bytes of data takes 8 + 4 + 8 = 20.
	int n = WritePascalString(buf, name);
	if (SimpleBufWriteU32((uint32_t)size, buf) != 4)
		printf_timed("SerializeWriteStruct: failed writing size\n");
	if (size > 0 && SimpleBufWrite(data, size, buf) != size)
		printf_timed("SerializeWriteStruct: failed writing struct\n");
	return n + 4 + size;
}

int SerializeWriteHeader(SimpleBuf *buf, const char *name, int size, int *position)
{
	int n = WritePascalString(buf, name);
	// Taken after the name and before the size, so it points at exactly the four bytes
	// SerializePatchHeader rewrites once the real size is known.
	if (position)
		*position = SimpleBufTell(buf);
	if (SimpleBufWriteU32((uint32_t)size, buf) != 4)
		printf_timed("SerializeWriteHeader: failed writing size\n");
	return n + 4;
}

void SerializePatchHeader(SimpleBuf *buf, int size, int position)
{
	int at = SimpleBufTell(buf);
	SimpleBufSeek(buf, position, 0);
	if (SimpleBufWriteU32((uint32_t)size, buf) != 4)
		printf_timed("SerializePatchHeader: failed patching size\n");
	// Going back to the old position lets writing continue after the body.
	SimpleBufSeek(buf, at, 0);
}

int SerializeReadHeader(SimpleBuf *buf, char *name, int nameSize, int *size)
{
	if (!ReadPascalString(buf, name, nameSize))
		return 0;
	// The size field is skipped even when not wanted, so the cursor ends at the body either way.
	if (!size) {
		SimpleBufRead(NULL, 4, buf);
		return 1;
	}
	uint32_t v;
	if (SimpleBufReadU32(&v, buf) != 4) {
		printf_timed("SerializeReadHeader: failed reading size\n");
		return 0;
	}
	*size = (int)v;
	return 1;
}

int SerializeReadStruct(SimpleBuf *buf, const char *name, int size, void *data)
{
	char found[4096];
	int n = ReadPascalString(buf, found, sizeof(found));
	uint32_t count;
	if (SimpleBufReadU32(&count, buf) != 4) {
		printf_timed("SerializeReadStruct: failed reading header\n");
		return 0;
	}
	n += 4;
	// Name and size must both match before data is filled, so a struct whose size changed is not
	// read into the new layout.
	if ((int)count == size && strcmp(found, name) == 0) {
		int got = SimpleBufRead(data, size, buf);
		if (got != size)
			printf_timed("SerializeReadStruct: failed reading data\n");
		return n + got;
	}
	printf_timed("SerializeReadStruct: encountered unexpected structure, skipping\n");
	// The unexpected body is passed over and data stays untouched. The result still counts bytes,
	// so it doesn't tell a match from a skip.
	return n + SimpleBufRead(NULL, (int)count, buf);
}

int SerializeNextStruct(SimpleBuf *buf, char *name, int nameSize, int *size)
{
	int at = SimpleBufTell(buf);
	int ok = 1;
	ReadPascalString(buf, name, nameSize);
	if (size) {
		uint32_t v;
		if (SimpleBufReadU32(&v, buf) != 4) {
			printf_timed("SerializeNextStruct: failed reading size\n");
			*size = 0;
			ok = 0;
		} else {
			*size = (int)v;
		}
	}
	// Only a look ahead: the cursor returns to the section's start, so the next read or
	// SerializeSkipStruct sees the same section again.
	SimpleBufSeek(buf, at, 0);
	return ok;
}

int SerializeSkipStruct(SimpleBuf *buf)
{
	int n = SerializeSkipPascalString(buf);
	uint32_t count;
	if (SimpleBufReadU32(&count, buf) != 4)
		return n;
	// Relies on the stored size to find the next section, and counts only bytes that were there.
	return n + 4 + SimpleBufRead(NULL, (int)count, buf);
}

int SerializeWriteData(SimpleBuf *buf, int size, const void *data)
{
	int written = SimpleBufWrite(data, size, buf);
	// Testing for 0 is enough, as SimpleBufWrite never writes a part.
	if (size > 0 && written == 0)
		printf_timed("SerializeWriteData: failed writing data\n");
	return written;
}

int SerializeReadData(SimpleBuf *buf, int size, void *data)
{
	int got = SimpleBufRead(data, size, buf);
	if (got != size)
		printf_timed("SerializeReadData: failed reading data\n");
	// A short read is printed and its smaller count returned; the rest of data keeps its old
	// content.
	return got;
}
