// The wide run-time layer of the winelib build (see widecrt.h).
#include "widecrt.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

// Maps Win32 errors to errno values and, in the layer build, supplies the wide-character file,
// directory, process, search and print calls on top of the Win32 API. Streams and descriptors
// share one record, a handle with its text and append flags, and go through the same read, write
// and seek helpers; streams reach them through fopencookie callbacks, descriptors through a fixed
// table of slots. Names are opened in one place, from a request filled by the stream or the
// descriptor call. Failures of Win32 calls are generally turned into errno from the thread's last
// error, so that error has to be read before another call replaces it.
extern "C" int wideCrtErrnoFromWin32(unsigned long win32Error)
{
	switch (win32Error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_DRIVE:
	case ERROR_NO_MORE_FILES:
	case ERROR_BAD_NETPATH:
	case ERROR_BAD_NET_NAME:
	case ERROR_BAD_PATHNAME:
	case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
	case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
	case ERROR_ACCESS_DENIED:
	case ERROR_CURRENT_DIRECTORY:
	case ERROR_NETWORK_ACCESS_DENIED:
	case ERROR_CANNOT_MAKE:
	case ERROR_FAIL_I24:
	case ERROR_DRIVE_LOCKED:
	case ERROR_SEEK_ON_DEVICE:
	case ERROR_NOT_LOCKED:
	case ERROR_LOCK_FAILED: return EACCES;
	case ERROR_INVALID_HANDLE:
	case ERROR_INVALID_TARGET_HANDLE:
	case ERROR_DIRECT_ACCESS_HANDLE: return EBADF;
	case ERROR_ARENA_TRASHED:
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_INVALID_BLOCK:
	case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
	case ERROR_BAD_ENVIRONMENT: return E2BIG;
	case ERROR_BAD_FORMAT: return ENOEXEC;
	case ERROR_NOT_SAME_DEVICE: return EXDEV;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS: return EEXIST;
	case ERROR_NO_PROC_SLOTS:
	case ERROR_MAX_THRDS_REACHED:
	case ERROR_NESTING_NOT_ALLOWED: return EAGAIN;
	case ERROR_BROKEN_PIPE: return EPIPE;
	case ERROR_DISK_FULL: return ENOSPC;
	case ERROR_WAIT_NO_CHILDREN:
	case ERROR_CHILD_NOT_COMPLETE: return ECHILD;
	case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
	default:
		// Codes without a case of their own may still lie in one of two ranges.
		// ERROR_SHARING_VIOLATION, 32, lies between 19 and 36 and so gives EACCES; what is in
		// neither range gives EINVAL.
		if (win32Error >= ERROR_WRITE_PROTECT && win32Error <= ERROR_SHARING_BUFFER_EXCEEDED)
			return EACCES;
		if (win32Error >= ERROR_INVALID_STARTING_CODESEG && win32Error <= ERROR_INFLOOP_IN_RELOC_CHAIN)
			return ENOEXEC;
		return EINVAL;
	}
}

// Sets errno from the thread's last Win32 error; gives -1 for the caller.
static int failFromLastError(void)
{
	// Has to run directly after the failing call, since a Win32 call in between may replace the
	// last error.
	errno = wideCrtErrnoFromWin32(GetLastError());
	return -1;
}

#if !HK_WIDE_CRT_LAYER

extern "C" int wideCrtPrint(const wchar_t *text)
{
	// The text is passed as an argument and not as the format, so percent signs in it print as
	// themselves.
	return wprintf(L"%s", text);
}

#else

// ---- Handles with the run time's text and append rules ---------------------------

enum {
	WF_TEXT = 1,   // "\n" is "\r\n" in the file
	WF_APPEND = 2, // every write goes to the end
};

// The state behind both kinds of open file: a stream has its own heap copy, freed by cookieClose,
// and a descriptor has one inside its table slot.
struct WideFile {
	HANDLE handle;
	int flags;
};

// Raw read: the bytes read, 0 at the end (a broken pipe is the end), -1 with
// errno.
static int rawRead(HANDLE h, char *buffer, DWORD count)
{
	DWORD got = 0;
	if (!ReadFile(h, buffer, count, &got, nullptr)) {
		// The writer closing its end of a pipe is how a pipe normally finishes, so it is reported
		// as the end of the data and errno is left alone.
		if (GetLastError() == ERROR_BROKEN_PIPE)
			return 0;
		return failFromLastError();
	}
	return (int)got;
}

// Raw write of the whole block; 0, or -1 with errno.
static int rawWrite(HANDLE h, const char *buffer, DWORD count)
{
	// WriteFile may take less than it was given, so the loop moves on by what was written until
	// nothing is left.
	while (count) {
		DWORD put = 0;
		if (!WriteFile(h, buffer, count, &put, nullptr))
			return failFromLastError();
		// A successful write of no bytes would repeat for ever; it is treated as a full disk.
		if (!put) {
			errno = ENOSPC;
			return -1;
		}
		buffer += put;
		count -= put;
	}
	return 0;
}

static int64_t rawSeek(HANDLE h, int64_t offset, int origin)
{
	if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
		errno = EINVAL;
		return -1;
	}
	LARGE_INTEGER to, at;
	to.QuadPart = offset;
	// Indexed by origin, so the entries must stay in the order SEEK_SET, SEEK_CUR, SEEK_END (0, 1,
	// 2). The check above keeps the index in range.
	static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
	if (!SetFilePointerEx(h, to, &at, methods[origin]))
		return failFromLastError();
	return at.QuadPart;
}

// Up to count bytes; in text mode "\r\n" reads as "\n" and a Ctrl-Z ends the
// text (the file stays positioned on it).
static int fileRead(WideFile *f, char *buffer, unsigned count)
{
	if (!count)
		return 0;
	int got = rawRead(f->handle, buffer, count);
	if (got <= 0 || !(f->flags & WF_TEXT))
		return got;
	// Translation happens in place: out never passes i, because each step reads at least as many
	// bytes as it stores. "a\r\nb" is read as 4 bytes and returned as the 3 bytes "a\nb".
	int out = 0;
	for (int i = 0; i < got; i++) {
		char c = buffer[i];
		if (c == 0x1A) {
			// Steps back over the unread rest and the Ctrl-Z itself. With got 10 and the mark at i
			// 4 the move is -6, so the next read of a seekable file meets the mark first and
			// returns 0 again.
			rawSeek(f->handle, (int64_t)i - got, SEEK_CUR);
			break;
		}
		if (c == '\r') {
			// Only a CR followed by a newline is changed; a lone CR is passed on as it is.
			if (i + 1 < got) {
				if (buffer[i + 1] == '\n') {
					c = '\n';
					i++;
				}
			} else {
				// A CR that ends the block: look at the byte after it.
				char next;
				// A newline found here is consumed with its CR, so a pair split between two reads
				// still gives one "\n". Another byte is handed back by seeking one step, and at
				// the end of the file the CR stays.
				int more = rawRead(f->handle, &next, 1);
				if (more == 1 && next == '\n')
					c = '\n';
				else if (more == 1)
					rawSeek(f->handle, -1, SEEK_CUR);
			}
		}
		buffer[out++] = c;
	}
	return out;
}

// All count bytes or -1 with errno; text mode writes "\n" as "\r\n".
static int fileWrite(WideFile *f, const char *buffer, unsigned count)
{
	// The move to the end is repeated for each write, so a seek made in between does not change
	// where appended data goes.
	if (f->flags & WF_APPEND) {
		if (rawSeek(f->handle, 0, SEEK_END) < 0)
			return -1;
	}
	if (!(f->flags & WF_TEXT))
		return rawWrite(f->handle, buffer, count) < 0 ? -1 : (int)count;
	char chunk[1024];
	unsigned n = 0;
	for (unsigned i = 0; i < count; i++) {
		// One input byte can become two, so the chunk is flushed while there is still room for a
		// pair.
		if (n + 2 > sizeof(chunk)) {
			if (rawWrite(f->handle, chunk, n) < 0)
				return -1;
			n = 0;
		}
		// The CR is added without looking at the byte before, so "\r\n" in the buffer reaches the
		// file as "\r\r\n".
		if (buffer[i] == '\n')
			chunk[n++] = '\r';
		chunk[n++] = buffer[i];
	}
	if (n && rawWrite(f->handle, chunk, n) < 0)
		return -1;
	// The result counts the caller's bytes, not those in the file: "a\nb" puts 4 bytes in the file
	// and returns 3.
	return (int)count;
}

// ---- Opening -----------------------------------------------------------------------

struct OpenRequest {
	DWORD access;
	DWORD disposition;
	DWORD attributes; // attributes and flags of CreateFileW
	int flags;        // WF_*
	BOOL inherit;
	// Filled by parseStreamMode, and used by _wfsopen to choose the mode of the stdio stream.
	// _wsopen_s leaves both false and sets access directly.
	bool read;
	bool write;
};

static bool shareModeFor(int shflag, DWORD access, DWORD *share)
{
	switch (shflag) {
	case _SH_DENYRW: *share = 0; return true;
	case _SH_DENYWR: *share = FILE_SHARE_READ; return true;
	case _SH_DENYRD: *share = FILE_SHARE_WRITE; return true;
	case _SH_DENYNO: *share = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
	// Readers may share with other readers, while other access gets the file alone. The comparison
	// is exact, so a read request that also carries DELETE is not shared either.
	case _SH_SECURE: *share = access == GENERIC_READ ? FILE_SHARE_READ : 0; return true;
	default: return false;
	}
}

static HANDLE openHandle(const wchar_t *name, const OpenRequest &r, int shflag)
{
	DWORD share;
	if (!name || !shareModeFor(shflag, r.access, &share)) {
		errno = EINVAL;
		return INVALID_HANDLE_VALUE;
	}
	// The security record is passed only for its inherit flag; the null descriptor leaves the
	// default security.
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, r.inherit};
	HANDLE h = CreateFileW(name, r.access, share, &sa, r.disposition, r.attributes, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		failFromLastError();
	return h;
}

// A stream mode into an open request; false for a mode the run time refuses.
static bool parseStreamMode(const wchar_t *mode, OpenRequest *r)
{
	*r = OpenRequest {0, 0, FILE_ATTRIBUTE_NORMAL, WF_TEXT, TRUE, false, false};
	// On false the request may be partly filled, so the caller must not use it.
	if (!mode)
		return false;
	while (*mode == L' ')
		mode++;
	switch (*mode) {
	case L'r': r->read = true; r->disposition = OPEN_EXISTING; break;
	case L'w': r->write = true; r->disposition = CREATE_ALWAYS; break;
	case L'a': r->write = true; r->disposition = OPEN_ALWAYS; r->flags |= WF_APPEND; break;
	default: return false;
	}
	// Each of "+", the pair "b" and "t", and "x" may appear once, in any order after the first
	// letter: "rb+" and "r+b" mean the same, "rbt" is refused.
	bool plus = false, kind = false, exclusive = false;
	for (mode++; *mode; mode++) {
		switch (*mode) {
		case L'+':
			if (plus)
				return false;
			plus = r->read = r->write = true;
			break;
		case L'b':
		case L't':
			if (kind)
				return false;
			kind = true;
			if (*mode == L'b')
				r->flags &= ~WF_TEXT;
			break;
		case L'x':
			// Exclusive creation goes only with "w". It turns CREATE_ALWAYS into CREATE_NEW, so
			// opening fails when the file exists.
			if (r->disposition != CREATE_ALWAYS || exclusive)
				return false;
			exclusive = true;
			r->disposition = CREATE_NEW;
			break;
		// Accepted so that modes carrying them still open, but they change nothing here.
		case L'c':
		case L'n': break;
		case L'N': r->inherit = FALSE; break;
		case L'S': r->attributes |= FILE_FLAG_SEQUENTIAL_SCAN; break;
		case L'R': r->attributes |= FILE_FLAG_RANDOM_ACCESS; break;
		case L'T': r->attributes |= FILE_ATTRIBUTE_TEMPORARY; break;
		case L'D':
			r->attributes |= FILE_FLAG_DELETE_ON_CLOSE;
			r->access |= DELETE;
			break;
		case L' ': break;
		default: return false;
		}
	}
	// Access is put together after the loop because a "+" may come late; the or keeps the DELETE
	// right that "D" may have added.
	r->access |= (r->read ? GENERIC_READ : 0) | (r->write ? GENERIC_WRITE : 0);
	return true;
}

static WideFile *newWideFile(HANDLE h, int flags)
{
	WideFile *f = (WideFile *)HeapAlloc(GetProcessHeap(), 0, sizeof(WideFile));
	if (f) {
		f->handle = h;
		f->flags = flags;
	}
	return f;
}

static ssize_t cookieRead(void *cookie, char *buffer, size_t size)
{
	// Caps one transfer at 1 GiB, so the size fits the unsigned count and the int result of
	// fileRead. A larger request is answered with a short read.
	if (size > 0x40000000)
		size = 0x40000000;
	return fileRead((WideFile *)cookie, buffer, (unsigned)size);
}

static ssize_t cookieWrite(void *cookie, const char *buffer, size_t size)
{
	if (size > 0x40000000)
		size = 0x40000000;
	return fileWrite((WideFile *)cookie, buffer, (unsigned)size);
}

static int cookieSeek(void *cookie, off64_t *position, int whence)
{
	// The position is in bytes of the file, with no allowance for text translation; on success
	// stdio gets the new absolute position back through the same pointer.
	int64_t at = rawSeek(((WideFile *)cookie)->handle, *position, whence);
	if (at < 0)
		return -1;
	*position = at;
	return 0;
}

static int cookieClose(void *cookie)
{
	WideFile *f = (WideFile *)cookie;
	BOOL ok = CloseHandle(f->handle);
	// errno is taken before HeapFree can disturb the last error. The record is freed even when
	// closing fails, so the cookie is finished either way.
	if (!ok)
		failFromLastError();
	HeapFree(GetProcessHeap(), 0, f);
	return ok ? 0 : -1;
}

extern "C" FILE *_wfsopen(const wchar_t *name, const wchar_t *mode, int shflag)
{
	OpenRequest r;
	if (!parseStreamMode(mode, &r)) {
		errno = EINVAL;
		return nullptr;
	}
	HANDLE h = openHandle(name, r, shflag);
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	WideFile *f = newWideFile(h, r.flags);
	static const cookie_io_functions_t io = {cookieRead, cookieWrite, cookieSeek, cookieClose};
	// By now CreateFileW has already created or truncated the file, so this mode only tells stdio
	// which directions to allow. An append stream opens as "w" or "r+", and fileWrite does the
	// moving to the end.
	FILE *stream = f ? fopencookie(f, r.read && r.write ? "r+" : r.read ? "r" : "w", io) : nullptr;
	// Without a stream, cookieClose will never run, so the record and the handle are released
	// here. errno is set last, after the clean-up calls.
	if (!stream) {
		if (f)
			HeapFree(GetProcessHeap(), 0, f);
		CloseHandle(h);
		errno = ENOMEM;
	}
	return stream;
}

extern "C" errno_t _wfopen_s(FILE **stream, const wchar_t *name, const wchar_t *mode)
{
	if (!stream) {
		errno = EINVAL;
		return EINVAL;
	}
	*stream = _wfsopen(name, mode, _SH_SECURE);
	return *stream ? 0 : errno;
}

// ---- Descriptors -------------------------------------------------------------------

enum { FD_MAX = 512 };

// A slot goes from free to claimed to open, and back through claimed when closed. Claimed means
// one thread is changing the record; fdFile refuses such a slot.
enum { FD_FREE = 0, FD_CLAIMED = 1, FD_OPEN = 2 };

struct FdSlot {
	volatile LONG state;
	WideFile file;
};

// Static storage starts as zero, which is FD_FREE, so the table needs no set-up apart from the
// standard handles.
static FdSlot sFds[FD_MAX];
static INIT_ONCE sFdsOnce = INIT_ONCE_STATIC_INIT;

// Descriptors 0, 1 and 2 are the standard handles there are.
static BOOL CALLBACK fdsInit(INIT_ONCE *, void *, void **)
{
	static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
	for (int i = 0; i < 3; i++) {
		HANDLE h = GetStdHandle(which[i]);
		if (h && h != INVALID_HANDLE_VALUE) {
			sFds[i].file.handle = h;
			// No flags means the standard descriptors are binary: newlines pass through unchanged.
			sFds[i].file.flags = 0;
			sFds[i].state = FD_OPEN;
		}
	}
	return TRUE;
}

static WideFile *fdFile(int fd)
{
	// The standard handles are entered on the first use of the table, whichever call that is, so
	// every path to a slot starts with this.
	InitOnceExecuteOnce(&sFdsOnce, fdsInit, nullptr, nullptr);
	if (fd < 0 || fd >= FD_MAX || sFds[fd].state != FD_OPEN) {
		errno = EBADF;
		return nullptr;
	}
	return &sFds[fd].file;
}

static int fdClaim(HANDLE h, int flags)
{
	InitOnceExecuteOnce(&sFdsOnce, fdsInit, nullptr, nullptr);
	// Starts at 3, so a missing or closed standard descriptor is never given to an ordinary file.
	for (int i = 3; i < FD_MAX; i++) {
		// The exchange lets only one thread win a free slot. The handle and flags are written
		// while it is claimed, and the later exchange to FD_OPEN publishes them complete.
		if (InterlockedCompareExchange(&sFds[i].state, FD_CLAIMED, FD_FREE) == FD_FREE) {
			sFds[i].file.handle = h;
			sFds[i].file.flags = flags;
			InterlockedExchange(&sFds[i].state, FD_OPEN);
			return i;
		}
	}
	errno = EMFILE;
	return -1;
}

extern "C" errno_t _wsopen_s(int *fd, const wchar_t *name, int oflag, int shflag, int pmode)
{
	if (!fd) {
		errno = EINVAL;
		return EINVAL;
	}
	*fd = -1;
	OpenRequest r = {0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, WF_TEXT, TRUE, false, false};
	switch (oflag & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
	case _O_RDONLY: r.access = GENERIC_READ; break;
	case _O_WRONLY: r.access = GENERIC_WRITE; break;
	case _O_RDWR: r.access = GENERIC_READ | GENERIC_WRITE; break;
	default: errno = EINVAL; return EINVAL;
	}
	// Text and binary together are refused; with neither flag the descriptor is in text mode.
	if ((oflag & (_O_TEXT | _O_BINARY)) == (_O_TEXT | _O_BINARY)) {
		errno = EINVAL;
		return EINVAL;
	}
	if (oflag & _O_BINARY)
		r.flags &= ~WF_TEXT;
	if (oflag & _O_APPEND)
		r.flags |= WF_APPEND;
	if (oflag & _O_CREAT)
		r.disposition = (oflag & _O_EXCL) ? CREATE_NEW : (oflag & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
	else if (oflag & _O_TRUNC)
		r.disposition = TRUNCATE_EXISTING;
	// pmode matters only for creation: without _S_IWRITE the new file gets the read-only
	// attribute. This assigns the attributes, so it must stay ahead of the flags or-ed in below.
	if ((oflag & _O_CREAT) && !(pmode & _S_IWRITE))
		r.attributes = FILE_ATTRIBUTE_READONLY;
	if (oflag & _O_TEMPORARY) {
		r.attributes |= FILE_FLAG_DELETE_ON_CLOSE;
		r.access |= DELETE;
	}
	if (oflag & _O_SHORT_LIVED)
		r.attributes |= FILE_ATTRIBUTE_TEMPORARY;
	if (oflag & _O_SEQUENTIAL)
		r.attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
	else if (oflag & _O_RANDOM)
		r.attributes |= FILE_FLAG_RANDOM_ACCESS;
	if (oflag & _O_NOINHERIT)
		r.inherit = FALSE;
	HANDLE h = openHandle(name, r, shflag);
	if (h == INVALID_HANDLE_VALUE)
		return errno;
	// Once the claim succeeds the table owns the handle, and _close gives it back. With the table
	// full, the handle is closed here.
	int d = fdClaim(h, r.flags);
	if (d < 0) {
		CloseHandle(h);
		return errno;
	}
	*fd = d;
	return 0;
}

extern "C" int _read(int fd, void *buffer, unsigned int count)
{
	WideFile *f = fdFile(fd);
	if (!f)
		return -1;
	// The result is an int, so a larger count could not be reported. A null buffer is refused even
	// for a count of 0, unlike in _write.
	if (!buffer || count > 0x7FFFFFFFu) {
		errno = EINVAL;
		return -1;
	}
	return fileRead(f, (char *)buffer, count);
}

extern "C" int _write(int fd, const void *buffer, unsigned int count)
{
	WideFile *f = fdFile(fd);
	if (!f)
		return -1;
	if ((!buffer && count) || count > 0x7FFFFFFFu) {
		errno = EINVAL;
		return -1;
	}
	return fileWrite(f, (const char *)buffer, count);
}

extern "C" int64_t _lseeki64(int fd, int64_t offset, int origin)
{
	WideFile *f = fdFile(fd);
	if (!f)
		return -1;
	return rawSeek(f->handle, offset, origin);
}

extern "C" long _lseek(int fd, long offset, int origin)
{
	WideFile *f = fdFile(fd);
	if (!f)
		return -1;
	// The old position is kept because the result must fit 31 bits. A seek that lands beyond
	// 0x7FFFFFFF is undone and fails with EINVAL.
	int64_t before = rawSeek(f->handle, 0, SEEK_CUR);
	int64_t at = rawSeek(f->handle, offset, origin);
	if (at > 0x7FFFFFFF) {
		rawSeek(f->handle, before, SEEK_SET);
		errno = EINVAL;
		return -1;
	}
	return (long)at;
}

extern "C" int _close(int fd)
{
	InitOnceExecuteOnce(&sFdsOnce, fdsInit, nullptr, nullptr);
	// Only one caller can move the slot from open to claimed, so a second close of the same
	// descriptor gets EBADF and does not close the handle twice.
	if (fd < 0 || fd >= FD_MAX || InterlockedCompareExchange(&sFds[fd].state, FD_CLAIMED, FD_OPEN) != FD_OPEN) {
		errno = EBADF;
		return -1;
	}
	BOOL ok = CloseHandle(sFds[fd].file.handle);
	int err = ok ? 0 : wideCrtErrnoFromWin32(GetLastError());
	sFds[fd].file.handle = nullptr;
	// The slot is freed after the handle is closed and cleared, so no new file can take it
	// earlier. It is freed even when CloseHandle failed.
	InterlockedExchange(&sFds[fd].state, FD_FREE);
	if (!ok) {
		errno = err;
		return -1;
	}
	return 0;
}

extern "C" intptr_t _get_osfhandle(int fd)
{
	WideFile *f = fdFile(fd);
	return f ? (intptr_t)f->handle : -1;
}

// ---- Files and directories by name ---------------------------------------------------

static const int64_t kUnixEpochTicks = 116444736000000000LL; // 1970-01-01 in FILETIME units

static int64_t unixTime(FILETIME t)
{
	int64_t v = ((int64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
	// A zero FILETIME stands for a time that is not known, and gives -1.
	if (!v)
		return -1;
	v -= kUnixEpochTicks;
	// FILETIME counts units of 100 ns, 10,000,000 to the second. Times before 1970 round down: one
	// unit before the epoch is -(1 + 9999999) / 10000000, which is -1, where plain division would
	// give 0.
	return v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
}

static int32_t unixTime32(FILETIME t)
{
	int64_t v = unixTime(t);
	// A time outside the 32-bit range gives -1, the same as an unknown one; it is not cut to its
	// low bits.
	return v < INT32_MIN || v > INT32_MAX ? -1 : (int32_t)v;
}

static bool hasWildcard(const wchar_t *path)
{
	for (; *path; path++)
		if (*path == L'*' || *path == L'?')
			return true;
	return false;
}

static bool endsInSlash(const wchar_t *path, size_t n)
{
	return n && (path[n - 1] == L'\\' || path[n - 1] == L'/');
}

static bool isExecutableName(const wchar_t *path, size_t n)
{
	if (n < 4 || path[n - 4] != L'.')
		return false;
	wchar_t e[3];
	for (int i = 0; i < 3; i++) {
		wchar_t c = path[n - 3 + i];
		// Only ASCII capitals are folded, so "RUN.EXE" matches "exe" whatever the locale.
		e[i] = c >= L'A' && c <= L'Z' ? (wchar_t)(c + 32) : c;
	}
	static const wchar_t exts[4][3] = {{L'e', L'x', L'e'}, {L'c', L'm', L'd'}, {L'b', L'a', L't'}, {L'c', L'o', L'm'}};
	for (const auto &x : exts)
		if (e[0] == x[0] && e[1] == x[1] && e[2] == x[2])
			return true;
	return false;
}

// The drive number (0 = A) of a path; the current drive for a relative one.
static unsigned driveNumber(const wchar_t *path)
{
	wchar_t d = 0;
	// A colon in second place decides first, then a leading pair of slashes, a network path, gives
	// 0. Other paths, including those with one leading slash, use the current directory's drive.
	if (path[0] && path[1] == L':')
		d = path[0];
	else if ((path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'))
		return 0;
	else {
		wchar_t cwd[MAX_PATH + 1];
		if (GetCurrentDirectoryW(MAX_PATH + 1, cwd) >= 2 && cwd[1] == L':')
			d = cwd[0];
	}
	if (d >= L'a' && d <= L'z')
		return (unsigned)(d - L'a');
	if (d >= L'A' && d <= L'Z')
		return (unsigned)(d - L'A');
	return 0;
}

extern "C" int _wstat64(const wchar_t *path, struct _stat64 *buffer)
{
	if (!path || !buffer) {
		errno = EINVAL;
		return -1;
	}
	memset(buffer, 0, sizeof(*buffer));
	size_t n = wcslen(path);
	if (!n || hasWildcard(path)) {
		errno = ENOENT;
		return -1;
	}
	WIN32_FILE_ATTRIBUTE_DATA d;
	if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d))
		return failFromLastError();
	bool dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
	// A trailing slash names a directory, so a plain file found under such a name counts as
	// missing.
	if (!dir && endsInSlash(path, n)) {
		errno = ENOENT;
		return -1;
	}
	unsigned mode = dir ? (_S_IFDIR | _S_IEXEC) : _S_IFREG;
	mode |= _S_IREAD;
	if (!(d.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
		mode |= _S_IWRITE;
	if (!dir && isExecutableName(path, n))
		mode |= _S_IEXEC;
	// Copies the owner's bits to group and others: a writable text file goes from 0600 to 0666, a
	// read-only one from 0400 to 0444, and a writable directory from 0700 to 0777.
	mode |= (mode & 0700) >> 3 | (mode & 0700) >> 6;
	buffer->st_mode = (unsigned short)mode;
	buffer->st_nlink = 1;
	buffer->st_dev = buffer->st_rdev = driveNumber(path);
	buffer->st_size = dir ? 0 : ((int64_t)d.nFileSizeHigh << 32) | d.nFileSizeLow;
	buffer->st_mtime = unixTime(d.ftLastWriteTime);
	// A file system may leave the access or creation time at zero; the last write time then stands
	// in for it.
	buffer->st_atime = d.ftLastAccessTime.dwLowDateTime || d.ftLastAccessTime.dwHighDateTime
		? unixTime(d.ftLastAccessTime) : buffer->st_mtime;
	buffer->st_ctime = d.ftCreationTime.dwLowDateTime || d.ftCreationTime.dwHighDateTime
		? unixTime(d.ftCreationTime) : buffer->st_mtime;
	return 0;
}

extern "C" int _wchmod(const wchar_t *path, int mode)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	DWORD a = GetFileAttributesW(path);
	if (a == INVALID_FILE_ATTRIBUTES)
		return failFromLastError();
	// Only the write bit of mode counts, and only the read-only attribute changes; the file's
	// other attributes are kept.
	a = (mode & _S_IWRITE) ? (a & ~(DWORD)FILE_ATTRIBUTE_READONLY) : (a | FILE_ATTRIBUTE_READONLY);
	if (!SetFileAttributesW(path, a ? a : FILE_ATTRIBUTE_NORMAL))
		return failFromLastError();
	return 0;
}

extern "C" int _wunlink(const wchar_t *path)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	return DeleteFileW(path) ? 0 : failFromLastError();
}

extern "C" int _wremove(const wchar_t *path)
{
	return _wunlink(path);
}

extern "C" int _wrename(const wchar_t *oldName, const wchar_t *newName)
{
	if (!oldName || !newName) {
		errno = EINVAL;
		return -1;
	}
	// The copy flag lets a file move to another volume. Replacing is not asked for, so an existing
	// target makes the call fail.
	return MoveFileExW(oldName, newName, MOVEFILE_COPY_ALLOWED) ? 0 : failFromLastError();
}

extern "C" int _wchdir(const wchar_t *path)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	if (!SetCurrentDirectoryW(path))
		return failFromLastError();
	// The per-drive directory the run time keeps in "=X:".
	wchar_t cwd[MAX_PATH + 1];
	DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
	// A length above MAX_PATH means the directory did not fit, and a network path has no drive
	// letter; both skip the variable. After a change to d:\work, "=D:" holds that path. The
	// directory has changed by then, so the result is 0 either way.
	if (n >= 2 && n <= MAX_PATH && cwd[1] == L':') {
		wchar_t var[4] = {L'=', cwd[0] >= L'a' && cwd[0] <= L'z' ? (wchar_t)(cwd[0] - 32) : cwd[0], L':', 0};
		SetEnvironmentVariableW(var, cwd);
	}
	return 0;
}

extern "C" int _wmkdir(const wchar_t *path)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	return CreateDirectoryW(path, nullptr) ? 0 : failFromLastError();
}

extern "C" int _wrmdir(const wchar_t *path)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	return RemoveDirectoryW(path) ? 0 : failFromLastError();
}

// The command interpreter: ComSpec, else "cmd.exe" (found on the path by
// CreateProcessW). Returns its length, 0 when it does not fit.
static DWORD interpreterPath(wchar_t *out, DWORD size)
{
	DWORD n = GetEnvironmentVariableW(L"ComSpec", out, size);
	// On success the length leaves out the terminator; a value of size or more means the text did
	// not fit, and then "cmd.exe" is used as when the variable is unset.
	if (n && n < size)
		return n;
	static const wchar_t cmd[] = L"cmd.exe";
	wmemcpy(out, cmd, sizeof(cmd) / sizeof(cmd[0]));
	return sizeof(cmd) / sizeof(cmd[0]) - 1;
}

extern "C" int _wsystem(const wchar_t *command)
{
	wchar_t shell[MAX_PATH + 1];
	DWORD shellLen = interpreterPath(shell, MAX_PATH + 1);
	// A null command runs nothing; it asks whether the interpreter can be found, answered with 1
	// or 0.
	if (!command) {
		wchar_t found[MAX_PATH + 1];
		return SearchPathW(nullptr, shell, nullptr, MAX_PATH + 1, found, nullptr) != 0;
	}
	static const wchar_t flag[] = L" /c ";
	size_t flagLen = sizeof(flag) / sizeof(flag[0]) - 1;
	size_t cmdLen = wcslen(command);
	// The last 1 is the terminator, copied along with the command. For "cmd.exe" and "dir" that is
	// 7 + 4 + 3 + 1 = 15 units.
	size_t total = shellLen + flagLen + cmdLen + 1;
	// CreateProcessW may write to its command line, so the line is built in memory of its own.
	wchar_t *line = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, total * sizeof(wchar_t));
	if (!line) {
		errno = ENOMEM;
		return -1;
	}
	wmemcpy(line, shell, shellLen);
	wmemcpy(line + shellLen, flag, flagLen);
	wmemcpy(line + shellLen + flagLen, command, cmdLen + 1);
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	BOOL started = CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
	// Read before HeapFree, which could replace the error of a failed start.
	DWORD err = GetLastError();
	HeapFree(GetProcessHeap(), 0, line);
	if (!started) {
		errno = wideCrtErrnoFromWin32(err);
		return -1;
	}
	CloseHandle(pi.hThread);
	// Blocks until the interpreter ends, however long that takes; its exit code is then the
	// result.
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD code = (DWORD)-1;
	if (!GetExitCodeProcess(pi.hProcess, &code)) {
		CloseHandle(pi.hProcess);
		return failFromLastError();
	}
	CloseHandle(pi.hProcess);
	return (int)code;
}

// ---- Finding files -----------------------------------------------------------------

static int findErrno(DWORD e)
{
	// A shorter table than wideCrtErrnoFromWin32, used for searches only: ERROR_ACCESS_DENIED
	// gives EINVAL here and EACCES there.
	switch (e) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_DRIVE:
	case ERROR_NO_MORE_FILES:
	case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
	case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
	default: return EINVAL;
	}
}

// Chosen by the type of the record's time fields, so that fillFind can serve records with 32-bit
// and 64-bit times.
template <class T> static T timeOf(FILETIME t);
template <> int32_t timeOf<int32_t>(FILETIME t) { return unixTime32(t); }
template <> int64_t timeOf<int64_t>(FILETIME t) { return unixTime(t); }

// One run-time find record from the system's.
template <class Record> static void fillFind(const WIN32_FIND_DATAW &w, Record *r)
{
	typedef decltype(r->time_create) Time;
	// The run time writes a plain file as 0, where Windows has a bit of its own for it.
	r->attrib = w.dwFileAttributes == FILE_ATTRIBUTE_NORMAL ? 0 : w.dwFileAttributes;
	r->time_create = timeOf<Time>(w.ftCreationTime);
	r->time_access = timeOf<Time>(w.ftLastAccessTime);
	r->time_write = timeOf<Time>(w.ftLastWriteTime);
	// A record with a 4-byte size gets just the low half, so a file of 4 GiB + 5 bytes is listed
	// as 5.
	if (sizeof(r->size) == 8)
		r->size = (decltype(r->size))(((uint64_t)w.nFileSizeHigh << 32) | w.nFileSizeLow);
	else
		r->size = (decltype(r->size))w.nFileSizeLow;
	size_t n = 0;
	// Stops at 259 units to leave room for the terminator in a name field of 260.
	while (n < 259 && w.cFileName[n]) {
		r->name[n] = w.cFileName[n];
		n++;
	}
	r->name[n] = 0;
}

template <class Record> static intptr_t findFirst(const wchar_t *pattern, Record *data)
{
	if (!pattern || !data) {
		errno = EINVAL;
		return -1;
	}
	WIN32_FIND_DATAW w;
	HANDLE h = FindFirstFileW(pattern, &w);
	if (h == INVALID_HANDLE_VALUE) {
		errno = findErrno(GetLastError());
		return -1;
	}
	fillFind(w, data);
	// The search handle itself is the result. It stays open until the caller passes it to
	// _findclose, even after the last name has been read.
	return (intptr_t)h;
}

template <class Record> static int findNext(intptr_t handle, Record *data)
{
	if (handle == -1 || !data) {
		errno = EINVAL;
		return -1;
	}
	WIN32_FIND_DATAW w;
	if (!FindNextFileW((HANDLE)handle, &w)) {
		// The normal end of a listing also arrives here: ERROR_NO_MORE_FILES becomes ENOENT.
		errno = findErrno(GetLastError());
		return -1;
	}
	fillFind(w, data);
	return 0;
}

extern "C" intptr_t _wfindfirst32(const wchar_t *pattern, struct _wfinddata32_t *data)
{
	return findFirst(pattern, data);
}

extern "C" intptr_t _wfindfirst32i64(const wchar_t *pattern, struct _wfinddata32i64_t *data)
{
	return findFirst(pattern, data);
}

extern "C" intptr_t _wfindfirst64i32(const wchar_t *pattern, struct _wfinddata64i32_t *data)
{
	return findFirst(pattern, data);
}

extern "C" int _wfindnext32(intptr_t handle, struct _wfinddata32_t *data)
{
	return findNext(handle, data);
}

extern "C" int _wfindnext32i64(intptr_t handle, struct _wfinddata32i64_t *data)
{
	return findNext(handle, data);
}

extern "C" int _wfindnext64i32(intptr_t handle, struct _wfinddata64i32_t *data)
{
	return findNext(handle, data);
}

extern "C" int _findclose(intptr_t handle)
{
	if (handle == -1 || !FindClose((HANDLE)handle)) {
		errno = EINVAL;
		return -1;
	}
	return 0;
}

// ---- Full paths --------------------------------------------------------------------

extern "C" wchar_t *_wfullpath(wchar_t *absPath, const wchar_t *relPath, size_t maxLength)
{
	// A null or empty path stands for the current directory.
	bool cwd = !relPath || !relPath[0];
	DWORD cap = absPath ? (maxLength > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)maxLength) : 0;
	wchar_t *out = absPath;
	if (!absPath) {
		// The length the result needs, terminator included.
		wchar_t probe[1];
		DWORD need = cwd ? GetCurrentDirectoryW(0, probe) : GetFullPathNameW(relPath, 0, probe, nullptr);
		if (!need) {
			failFromLastError();
			return nullptr;
		}
		// Taken with malloc because it is handed to the caller, who releases it with free. A
		// buffer passed in stays the caller's and is never freed here.
		out = (wchar_t *)malloc((size_t)need * sizeof(wchar_t));
		if (!out) {
			errno = ENOMEM;
			return nullptr;
		}
		cap = need;
	}
	DWORD n = cwd ? GetCurrentDirectoryW(cap, out) : GetFullPathNameW(relPath, cap, out, nullptr);
	int err = 0;
	if (!n)
		err = wideCrtErrnoFromWin32(GetLastError());
	else if (n >= cap)
		err = ERANGE;
	if (err) {
		if (!absPath)
			free(out);
		errno = err;
		return nullptr;
	}
	return out;
}

// ---- Printing ----------------------------------------------------------------------

extern "C" int wideCrtPrint(const wchar_t *text)
{
	if (!text) {
		errno = EINVAL;
		return -1;
	}
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (!out || out == INVALID_HANDLE_VALUE) {
		errno = EBADF;
		return -1;
	}
	size_t total = wcslen(text);
	DWORD mode;
	// Succeeds only for a console, which takes the UTF-16 text directly; this is how the two kinds
	// of output are told apart.
	if (GetConsoleMode(out, &mode)) {
		DWORD written = 0;
		if (total && !WriteConsoleW(out, text, (DWORD)total, &written, nullptr))
			return failFromLastError();
		return (int)written;
	}
	// A pipe or a file: the UTF-8 bytes, converted a piece at a time (never
	// between the two units of a surrogate pair).
	char bytes[3 * 1024];
	for (size_t done = 0; done < total;) {
		size_t n = total - done < 1024 ? total - done : 1024;
		// A high surrogate at the end of a full piece is left for the next one: this piece has
		// 1023 units and the next starts with the whole pair.
		if (n == 1024 && text[done + n - 1] >= 0xD800 && text[done + n - 1] <= 0xDBFF)
			n--;
		// A UTF-16 unit needs at most 3 bytes of UTF-8 (a pair needs 4 for its two), so 1024 units
		// fit the 3072 bytes.
		int b = WideCharToMultiByte(CP_UTF8, 0, text + done, (int)n, bytes, sizeof(bytes), nullptr, nullptr);
		if (b <= 0 || rawWrite(out, bytes, (DWORD)b) < 0)
			return -1;
		done += n;
	}
	// Counts UTF-16 units, as the console branch does, not the bytes written.
	return (int)total;
}

// Callers fill and read these records by layout, so a change of field or packing has to stop the
// build. For _wfinddata32_t the sum is 4 for the attributes, 3 * 4 for the times, 4 for the size
// and 260 * 2 for the name: 540.
static_assert(sizeof(struct _stat64) == 56, "the run time's _stat64 record");
static_assert(sizeof(struct _finddata32_t) == 280, "the run time's _finddata32_t record");
static_assert(sizeof(struct _wfinddata32_t) == 540, "the run time's _wfinddata32_t record");
static_assert(sizeof(struct _finddata32i64_t) == 288, "the run time's _finddata32i64_t record");
static_assert(sizeof(struct _wfinddata32i64_t) == 544, "the run time's _wfinddata32i64_t record");
static_assert(sizeof(struct _finddata64i32_t) == 296, "the run time's _finddata64i32_t record");
static_assert(sizeof(struct _wfinddata64i32_t) == 560, "the run time's _wfinddata64i32_t record");

extern "C" int _setmaxstdio(int count)
{
	// The count is handed back and changes nothing; the descriptor table keeps its FD_MAX slots.
	return count;
}

#endif // HK_WIDE_CRT_LAYER
