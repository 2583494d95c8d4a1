// The library's buffered file stream over a Win32 handle (see hkstream.h).
#include "hkstream.h"

#include <string.h>
#include <windows.h>

#include "memtrack.h"

// Buffers reads and writes of a Win32 file handle through one block and translates line ends in
// text mode. A change of direction goes through toRead or toWrite, which settle the other
// direction's bytes and allocate the block; fill and bufferBytes then move data between the block
// and rawRead or rawWrite. Those two and moveTo keep pos in step with the handle's file pointer,
// and logicalPos derives the caller's position from it. Seek, SetLength and Setvbuf put the stream
// back to no direction when they drop the block.
#define HKSTREAM_BUFFER_SIZE 16384
// Large transfers go straight to the handle in pieces of at most this.
#define HKSTREAM_MAX_PIECE 0x40000000u

// DIR_NONE means the block holds nothing of use. The other two values are set after ensureBuffer
// succeeded, so code that sees them may use buf without a check.
enum { DIR_NONE = 0, DIR_READ = 1, DIR_WRITE = 2 };

struct HkStream {
	HANDLE h;
	uint8_t text, append, canRead, canWrite, owned;
	uint8_t err, eof;
	uint8_t ctrlZ; // text read met a Ctrl-Z: nothing after `end`
	uint8_t lineBuffered, unbuffered;
	uint8_t dir;
	char *buf;
	// At least 2, because text reading must hold a CR together with the byte after it.
	uint32_t cap;
	// Reading: the block holds raw file bytes; [cur, end) are unread, fillEnd
	// is how many bytes came from the file (end is shorter after a Ctrl-Z).
	uint32_t cur, end, fillEnd;
	// Writing: bytes waiting in the block.
	uint32_t wlen;
	// The handle's file pointer as last moved by this stream.
	int64_t pos;
};

static HkStream *streamNew(HANDLE h)
{
	HkStream *s = (HkStream *)memTrackCalloc(1, sizeof(HkStream), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	s->h = h;
	s->cap = HKSTREAM_BUFFER_SIZE;
	return s;
}

static bool ensureBuffer(HkStream *s)
{
	// Allocated on the first transfer, so Setvbuf can still change cap without copying anything.
	if (!s->buf)
		s->buf = (char *)memTrackMalloc(s->cap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return s->buf != NULL;
}

HkStream *hkStreamOpen(const char *name, const char *mode)
{
	if (!name || !name[0] || !mode)
		return NULL;
	while (*mode == ' ')
		mode++;
	DWORD access = 0, disposition = 0, attributes = FILE_ATTRIBUTE_NORMAL;
	bool read = false, write = false, append = false, text = true;
	switch (*mode) {
	// The first letter alone decides how the file is opened: "r+" still needs an existing file and
	// "w+" still empties it, since '+' adds access rights and leaves the disposition alone.
	case 'r': read = true; disposition = OPEN_EXISTING; break;
	case 'w': write = true; disposition = CREATE_ALWAYS; break;
	case 'a': write = append = true; disposition = OPEN_ALWAYS; break;
	default: return NULL;
	}
	for (mode++; *mode; mode++) {
		switch (*mode) {
		case '+': read = write = true; break;
		case 'b': text = false; break;
		case 't': text = true; break;
		case 'S': attributes |= FILE_FLAG_SEQUENTIAL_SCAN; break;
		case 'R': attributes |= FILE_FLAG_RANDOM_ACCESS; break;
		case 'T': attributes |= FILE_ATTRIBUTE_TEMPORARY; break;
		case 'c':
		case 'n':
		case 'N':
		case ' ': break;
		default: return NULL;
		}
	}
	access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
	// The stream sits below the library's UTF-8 layer: the name is converted
	// here.
	wchar_t path[MAX_PATH];
	// The length -1 includes the terminator, so a good conversion gives at least 1. Invalid UTF-8
	// or a name that does not fit MAX_PATH gives 0 and the open fails.
	int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path, MAX_PATH);
	if (units <= 0)
		return NULL;
	for (wchar_t *p = path; *p; p++)
		if (*p == L'/')
			*p = L'\\';
	HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition, attributes, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return NULL;
	HkStream *s = streamNew(h);
	s->owned = 1;
	s->text = text;
	s->append = append;
	s->canRead = read;
	s->canWrite = write;
	// Starts pos at the end of the file, so a tell before the first write already reports where it
	// will land.
	if (append) {
		LARGE_INTEGER zero, at;
		zero.QuadPart = 0;
		if (SetFilePointerEx(h, zero, &at, FILE_END))
			s->pos = at.QuadPart;
	}
	return s;
}

HkStream *hkStreamFromHandle(void *handle, int text, int owned)
{
	if (!handle || handle == INVALID_HANDLE_VALUE)
		return NULL;
	HkStream *s = streamNew((HANDLE)handle);
	s->text = text != 0;
	s->owned = owned != 0;
	// The handle's real access rights are not queried; a transfer it does not permit fails later
	// and sets err.
	s->canRead = s->canWrite = 1;
	LARGE_INTEGER zero, at;
	zero.QuadPart = 0;
	// Moving by zero from the current point just reads the file pointer. Pipes and consoles have
	// none, so their pos counts from 0.
	if (GetFileType((HANDLE)handle) == FILE_TYPE_DISK && SetFilePointerEx((HANDLE)handle, zero, &at, FILE_CURRENT))
		s->pos = at.QuadPart;
	return s;
}

// ---- Raw transfers -------------------------------------------------------------------

static bool rawWrite(HkStream *s, const char *p, size_t len)
{
	// Done before each raw write, because a seek or another handle may have changed where the end
	// is.
	if (s->append && len) {
		LARGE_INTEGER zero, at;
		zero.QuadPart = 0;
		if (SetFilePointerEx(s->h, zero, &at, FILE_END))
			s->pos = at.QuadPart;
	}
	while (len) {
		// WriteFile takes a 32-bit count, so 2.5 GB goes out as pieces of 1 GB, 1 GB and 0.5 GB. A
		// write that succeeds with fewer bytes simply continues from there.
		DWORD piece = len > HKSTREAM_MAX_PIECE ? HKSTREAM_MAX_PIECE : (DWORD)len, put = 0;
		if (!WriteFile(s->h, p, piece, &put, NULL) || !put) {
			s->pos += put;
			s->err = 1;
			return false;
		}
		s->pos += put;
		p += put;
		len -= put;
	}
	return true;
}

// The bytes read (0 at the end, which sets eof; a broken pipe is the end),
// or -1 after a failure.
static int64_t rawRead(HkStream *s, char *p, size_t len)
{
	// The cast to DWORD holds because callers pass at most the block's capacity or
	// HKSTREAM_MAX_PIECE.
	DWORD got = 0;
	if (!ReadFile(s->h, p, (DWORD)len, &got, NULL) && GetLastError() != ERROR_BROKEN_PIPE) {
		s->err = 1;
		return -1;
	}
	s->pos += got;
	if (!got)
		s->eof = 1;
	return got;
}

static int flushWrites(HkStream *s)
{
	if (s->dir != DIR_WRITE || !s->wlen)
		return 0;
	bool ok = rawWrite(s, s->buf, s->wlen);
	// Emptied even when the write failed: those bytes are dropped and not tried again, and the
	// caller learns of it from the result and err.
	s->wlen = 0;
	return ok ? 0 : HKSTREAM_EOF;
}

static int64_t logicalPos(const HkStream *s)
{
	// Counts back from fillEnd, not end, since pos lies after all the raw bytes read, including
	// those behind a Ctrl-Z. With pos 16384, fillEnd 16384 and cur 100 the caller stands at 100.
	if (s->dir == DIR_READ)
		return s->pos - (int64_t)(s->fillEnd - s->cur);
	if (s->dir == DIR_WRITE)
		return s->pos + s->wlen;
	return s->pos;
}

static bool moveTo(HkStream *s, int64_t to)
{
	LARGE_INTEGER li;
	li.QuadPart = to;
	if (!SetFilePointerEx(s->h, li, NULL, FILE_BEGIN))
		return false;
	s->pos = to;
	return true;
}

// Unread bytes are given back to the file before writing.
static bool toWrite(HkStream *s)
{
	if (s->dir == DIR_WRITE)
		return true;
	if (!s->canWrite || !ensureBuffer(s)) {
		s->err = 1;
		return false;
	}
	// The file pointer is ahead of the caller by the unread bytes; without this step the write
	// would land after them.
	if (s->dir == DIR_READ && s->cur != s->fillEnd && !moveTo(s, logicalPos(s))) {
		s->err = 1;
		return false;
	}
	s->cur = s->end = s->fillEnd = 0;
	s->ctrlZ = 0;
	s->dir = DIR_WRITE;
	return true;
}

static bool toRead(HkStream *s)
{
	if (s->dir == DIR_READ)
		return true;
	if (!s->canRead || !ensureBuffer(s)) {
		s->err = 1;
		return false;
	}
	// Must run while dir is still DIR_WRITE, as flushWrites does nothing in another direction. It
	// also brings pos up to the logical position, where reading starts.
	if (flushWrites(s))
		return false;
	s->dir = DIR_READ;
	s->cur = s->end = s->fillEnd = 0;
	return true;
}

// Refills the block, keeping the unread bytes (at most a CR waiting for its
// pair) in front. False at the end of the data.
static bool fill(HkStream *s)
{
	uint32_t keep = s->end - s->cur;
	if (s->ctrlZ)
		return false;
	if (keep)
		memmove(s->buf, s->buf + s->cur, keep);
	// The state is made valid for the kept bytes before the read, so after an end of file or an
	// error a waiting CR is still there to be returned.
	s->cur = 0;
	s->end = s->fillEnd = keep;
	int64_t got = rawRead(s, s->buf + keep, s->cap - keep);
	if (got <= 0)
		return false;
	s->end = s->fillEnd = keep + (uint32_t)got;
	if (s->text) {
		// Only the new bytes are searched. The Ctrl-Z itself stays outside [cur, end), and ctrlZ
		// stops later refills from reading past it.
		const char *z = (const char *)memchr(s->buf + keep, 0x1A, (size_t)got);
		if (z) {
			s->end = (uint32_t)(z - s->buf);
			s->ctrlZ = 1;
		}
	}
	return s->end > s->cur;
}

// Text mode, with buf[cur] == '\r': true when a '\n' follows it.
static bool crPairs(HkStream *s)
{
	// The refill moves the CR to the front of the block, so callers must use cur afterwards and
	// not an older pointer into buf. At the end of the data the CR counts as a lone one.
	if (s->end - s->cur < 2)
		fill(s);
	return s->end - s->cur >= 2 && s->buf[s->cur + 1] == '\n';
}

// ---- Reading -----------------------------------------------------------------------------

static size_t readBytes(HkStream *s, char *out, size_t want)
{
	if (!toRead(s))
		return 0;
	size_t n = 0;
	while (n < want) {
		if (s->cur == s->end) {
			// Large binary reads skip the block.
			if (!s->text && want - n >= s->cap && !s->ctrlZ) {
				// With the block marked empty, logicalPos equals pos while the data goes straight
				// to the caller.
				s->cur = s->end = s->fillEnd = 0;
				while (n < want) {
					size_t piece = want - n > HKSTREAM_MAX_PIECE ? HKSTREAM_MAX_PIECE : want - n;
					int64_t got = rawRead(s, out + n, piece);
					if (got <= 0)
						return n;
					n += (size_t)got;
				}
				return n;
			}
			if (!fill(s))
				break;
		}
		size_t avail = s->end - s->cur, lim = want - n < avail ? want - n : avail;
		const char *from = s->buf + s->cur;
		if (!s->text) {
			memcpy(out + n, from, lim);
			s->cur += (uint32_t)lim;
			n += lim;
			continue;
		}
		const char *cr = (const char *)memchr(from, '\r', lim);
		// Copies up to the next CR in one go, then settles that CR alone. "ab\r\ncd" becomes "ab",
		// "\n", "cd"; a CR without a "\n" passes through unchanged.
		size_t run = cr ? (size_t)(cr - from) : lim;
		memcpy(out + n, from, run);
		s->cur += (uint32_t)run;
		n += run;
		if (cr) {
			if (crPairs(s)) {
				out[n++] = '\n';
				s->cur += 2;
			} else {
				out[n++] = '\r';
				s->cur++;
			}
		}
	}
	return n;
}

size_t hkStreamRead(void *buf, size_t size, size_t count, HkStream *s)
{
	if (!s || !buf || !size || !count)
		return 0;
	// Whole elements: 10 bytes read with size 4 return 2, though the last 2 bytes are in buf and
	// consumed.
	return readBytes(s, (char *)buf, size * count) / size;
}

int hkStreamGetc(HkStream *s)
{
	if (!s)
		return HKSTREAM_EOF;
	// The quick path for a byte already in the block. A CR in text mode goes through readBytes,
	// which may have to look at the byte after it.
	if (s->dir == DIR_READ && s->cur < s->end) {
		unsigned char c = (unsigned char)s->buf[s->cur];
		if (c != '\r' || !s->text) {
			s->cur++;
			return c;
		}
	}
	unsigned char c;
	return readBytes(s, (char *)&c, 1) == 1 ? c : HKSTREAM_EOF;
}

char *hkStreamGets(char *out, int size, HkStream *s)
{
	if (!s || !out || size <= 0)
		return NULL;
	if (!toRead(s))
		return NULL;
	// One byte is kept for the terminator, so a size of 1 reads nothing and returns null.
	size_t n = 0, room = (size_t)size - 1;
	while (n < room) {
		if (s->cur == s->end && !fill(s))
			break;
		size_t avail = s->end - s->cur, lim = room - n < avail ? room - n : avail;
		const char *from = s->buf + s->cur;
		const char *nl = (const char *)memchr(from, '\n', lim);
		size_t len = nl ? (size_t)(nl - from) + 1 : lim;
		memcpy(out + n, from, len);
		s->cur += (uint32_t)len;
		n += len;
		if (!s->text) {
			if (nl)
				break;
			continue;
		}
		if (nl) {
			// The pair lies within this run if there is one, because a CR that ended an earlier
			// run was settled below.
			if (len >= 2 && out[n - 2] == '\r') {
				out[n - 2] = '\n';
				n--;
			}
			break;
		}
		if (out[n - 1] == '\r') {
			// A CR at the end of the run: its pair may be the next byte.
			n--;
			// The CR is given back so crPairs can look past it. With size 5 and "abc\r\n" the run
			// is "abc\r", and the pair turns it into "abc\n", which still fits.
			s->cur--;
			if (crPairs(s)) {
				out[n++] = '\n';
				s->cur += 2;
				break;
			}
			out[n++] = '\r';
			s->cur++;
		}
	}
	if (!n)
		return NULL;
	out[n] = 0;
	return out;
}

// ---- Writing -----------------------------------------------------------------------------

static bool bufferBytes(HkStream *s, const char *p, size_t len)
{
	if (s->wlen + len > s->cap) {
		if (flushWrites(s))
			return false;
		// Data of a full block or more skips the copy. The flush above has to come first to keep
		// the bytes in order.
		if (len >= s->cap)
			return rawWrite(s, p, len);
	}
	memcpy(s->buf + s->wlen, p, len);
	s->wlen += (uint32_t)len;
	return true;
}

// The bytes of the caller's data that reached the block or the file.
static size_t writeBytes(HkStream *s, const char *p, size_t len)
{
	if (!toWrite(s))
		return 0;
	size_t done = 0;
	if (!s->text) {
		if (!bufferBytes(s, p, len))
			return 0;
		done = len;
	} else {
		while (done < len) {
			const char *nl = (const char *)memchr(p + done, '\n', len - done);
			size_t run = nl ? (size_t)(nl - (p + done)) : len - done;
			if (run && !bufferBytes(s, p + done, run))
				return done;
			done += run;
			if (nl) {
				// Two bytes go out but done grows by one, since the result counts the caller's
				// bytes and not those on disk.
				if (!bufferBytes(s, "\r\n", 2))
					return done;
				done++;
			}
		}
	}
	if (s->unbuffered || (s->lineBuffered && memchr(p, '\n', len)))
		if (flushWrites(s))
			return 0;
	return done;
}

size_t hkStreamWrite(const void *buf, size_t size, size_t count, HkStream *s)
{
	if (!s || !buf || !size || !count)
		return 0;
	return writeBytes(s, (const char *)buf, size * count) / size;
}

int hkStreamPutc(int c, HkStream *s)
{
	if (!s)
		return HKSTREAM_EOF;
	unsigned char b = (unsigned char)c;
	// A text "\n" is left out because it grows to two bytes, and an unbuffered stream because each
	// byte must be flushed.
	if (s->dir == DIR_WRITE && s->wlen < s->cap && (b != '\n' || !s->text) && !s->unbuffered) {
		s->buf[s->wlen++] = (char)b;
		return b;
	}
	return writeBytes(s, (const char *)&b, 1) == 1 ? b : HKSTREAM_EOF;
}

int hkStreamFlush(HkStream *s)
{
	if (!s)
		return HKSTREAM_EOF;
	return flushWrites(s);
}

// ---- Position and size -------------------------------------------------------------------

int64_t hkStreamTell(HkStream *s)
{
	return s ? logicalPos(s) : -1;
}

int64_t hkStreamLength(HkStream *s)
{
	if (!s)
		return -1;
	LARGE_INTEGER size;
	if (!GetFileSizeEx(s->h, &size))
		return -1;
	int64_t len = size.QuadPart;
	if (s->dir == DIR_WRITE) {
		// Waiting bytes count where they will land: after the end for append, else from pos. With
		// 1000 bytes on disk, pos 990 and 50 waiting, the length is 1040.
		int64_t at = s->append ? len + s->wlen : s->pos + s->wlen;
		if (at > len)
			len = at;
	}
	return len;
}

int hkStreamSeek(HkStream *s, int64_t offset, int origin)
{
	if (!s || origin < 0 || origin > 2)
		return -1;
	// The base is worked out before the flush and before the block is dropped, as it depends on
	// both.
	int64_t base = origin == 0 ? 0 : origin == 1 ? logicalPos(s) : hkStreamLength(s);
	if (origin == 2 && base < 0)
		return -1;
	int64_t to = base + offset;
	if (to < 0)
		return -1;
	if (flushWrites(s))
		return -1;
	s->eof = 0;
	// Inside the block that was read: only the read point moves.
	if (s->dir == DIR_READ) {
		// fillEnd includes a CR kept by fill, so this is the file offset of buf[0] after such a
		// refill too. A target behind a Ctrl-Z lies past end and takes the real move below.
		int64_t blockStart = s->pos - s->fillEnd;
		if (to >= blockStart && to <= blockStart + s->end) {
			s->cur = (uint32_t)(to - blockStart);
			return 0;
		}
	}
	s->cur = s->end = s->fillEnd = 0;
	s->ctrlZ = 0;
	s->dir = DIR_NONE;
	return moveTo(s, to) ? 0 : -1;
}

int hkStreamSetLength(HkStream *s, int64_t length)
{
	if (!s || length < 0)
		return -1;
	// Taken first, because dropping the block loses the distance between pos and the read point.
	int64_t at = logicalPos(s);
	if (flushWrites(s))
		return -1;
	s->cur = s->end = s->fillEnd = 0;
	s->ctrlZ = 0;
	s->dir = DIR_NONE;
	// SetEndOfFile cuts or extends at the file pointer, hence the move there and back.
	bool ok = moveTo(s, length) && SetEndOfFile(s->h);
	moveTo(s, at);
	return ok ? 0 : -1;
}

// ---- State -------------------------------------------------------------------------------

int hkStreamError(HkStream *s)
{
	return s && s->err;
}

int hkStreamEof(HkStream *s)
{
	// eof can be set while a byte is still unread, as when the look past a final CR meets the end;
	// that byte must be returned first.
	return s && s->eof && !(s->dir == DIR_READ && s->cur < s->end);
}

void hkStreamClearError(HkStream *s)
{
	if (s)
		s->err = s->eof = 0;
}

int hkStreamSetvbuf(HkStream *s, int type, size_t size)
{
	if (!s)
		return -1;
	bool none = type == 2 || type == 4, line = type == 1 || type == 0x40;
	if (type != 0 && !none && !line)
		return -1;
	if (flushWrites(s))
		return -1;
	// The read point stays where it is in the file.
	if (s->dir == DIR_READ && s->cur != s->fillEnd && !moveTo(s, logicalPos(s)))
		return -1;
	s->cur = s->end = s->fillEnd = 0;
	s->ctrlZ = 0;
	s->dir = DIR_NONE;
	s->unbuffered = none;
	s->lineBuffered = line;
	// Sizes 0 and 1 give the default 16384, 100 stays 100, and more than 16 MB is cut to that.
	// Unbuffered keeps 2 bytes for a CR and its pair.
	uint32_t cap = none ? 2 : size < 2 ? HKSTREAM_BUFFER_SIZE : size > 0x1000000 ? 0x1000000 : (uint32_t)size;
	if (cap != s->cap) {
		memTrackFree(s->buf, MEMTRACK_BLOCK_ORDINARY);
		s->buf = NULL;
		s->cap = cap;
	}
	return 0;
}

void *hkStreamHandle(HkStream *s)
{
	return s ? s->h : NULL;
}

int hkStreamClose(HkStream *s)
{
	if (!s)
		return HKSTREAM_EOF;
	// The flush needs the open handle and the block, so it comes first. The stream is freed even
	// when the result is HKSTREAM_EOF.
	int r = flushWrites(s);
	if (s->owned && !CloseHandle(s->h))
		r = HKSTREAM_EOF;
	memTrackFree(s->buf, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(s, MEMTRACK_BLOCK_ORDINARY);
	return r;
}
