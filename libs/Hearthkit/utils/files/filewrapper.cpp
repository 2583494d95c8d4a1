// FileWrapper and the x_f calls over Win32 file handles.
#include "filewrapper.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <zlib.h>

#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "osutil.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"

#define FW_CRT_BUFFER_SIZE 4096
// gzip streams: input gathered before each deflate call, output written to
// the handle in blocks of this size.
#define FW_GZ_BUFFER_SIZE 65536

// IO_GZ: a gzip stream over a Win32 handle. Writing appends one gzip member
// per open; reading inflates every member in turn.
typedef struct FwGzStream {
	z_stream zs;
	uint8_t writing;
	uint8_t ended; // reading: no more input
	uint8_t failed;
	uint32_t inLen; // writing: bytes gathered in `in`
	unsigned char *in;
	unsigned char *out;
} FwGzStream;

struct FileWrapper {
	// fptr: the Win32 handle for IO_CRT and IO_WINIO, the EString variable's
	// address for IO_ESTRING; 0 while closed. flags_line: bit 0
	// nameptr_needs_freeing, bit 1 write_error, bits 2-31 line.
	FileWrapperHead h;
	void *write_buffer;
	// IO_CRT stands for a run-time stream; here it is a Win32 handle with
	// the stream's own buffer and line-end translation.
	uint8_t crtText;   // text mode: "\n" is written as "\r\n"
	uint8_t crtAppend; // every write goes to the end
	uint32_t crtBufLen;
	char *crtBuf;
	FwGzStream *gz; // IO_GZ
};

#define FW_NAME_NEEDS_FREEING 1u
#define FW_WRITE_ERROR 2u

typedef struct FileStatsCounters {
	uint32_t fread_count, fwrite_count, fopen_count;
} FileStatsCounters;
static FileStatsCounters s_fileStats;

static FileWrapper *fwAlloc(void)
{
	return (FileWrapper *)memTrackCalloc(1, sizeof(FileWrapper), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void fwGzFree(FileWrapper *fw)
{
	FwGzStream *gz = fw->gz;
	if (!gz)
		return;
	if (gz->writing)
		deflateEnd(&gz->zs);
	else
		inflateEnd(&gz->zs);
	memTrackFree(gz->in, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(gz->out, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(gz, MEMTRACK_BLOCK_ORDINARY);
	fw->gz = NULL;
}

static void fwRelease(FileWrapper *fw)
{
	fwGzFree(fw);
	if (fw->crtBuf)
		memTrackFree(fw->crtBuf, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(fw, MEMTRACK_BLOCK_ORDINARY);
}

// "con", "nul", "con.*" and "nul.*" (any case) are devices, not files.
static bool fwIsRefusedName(const char *name)
{
	const char *base = name;
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			base = p + 1;
	return !fast_strnicmp(base, "con.", 4) || !fast_strnicmp(base, "nul.", 4) || !fast_stricmp(base, "con") ||
		!fast_stricmp(base, "nul");
}

static void fwRemoveFirst(char *mode, char c)
{
	char *p = strchr(mode, c);
	if (p)
		memmove(p, p + 1, strlen(p));
}

static HANDLE fwCreateFile(const char *name, DWORD access, DWORD share, DWORD disposition, DWORD attributes)
{
	char path[MAX_PATH];
	size_t n = strlen(name);
	if (n >= sizeof(path))
		return INVALID_HANDLE_VALUE;
	for (size_t i = 0; i <= n; i++)
		path[i] = name[i] == '/' ? '\\' : name[i];
	if (!path[0])
		return INVALID_HANDLE_VALUE;
	return CreateFile_UTF8(path, access, share, NULL, disposition, attributes, NULL);
}

// IO_CRT: the run-time library's fopen modes, shared read and write.
static HANDLE fwOpenCrt(FileWrapper *fw, const char *name, const char *mode)
{
	bool plus = strchr(mode, '+') != NULL;
	DWORD access = 0, disposition = 0;
	switch (mode[0]) {
	case 'r':
		access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
		disposition = OPEN_EXISTING;
		break;
	case 'w':
		access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
		disposition = CREATE_ALWAYS;
		break;
	case 'a':
		access = FILE_APPEND_DATA | (plus ? GENERIC_READ : 0);
		disposition = OPEN_ALWAYS;
		fw->crtAppend = 1;
		break;
	default:
		return INVALID_HANDLE_VALUE;
	}
	fw->crtText = strchr(mode, 'b') == NULL;
	return fwCreateFile(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
}

static HANDLE fwOpenWinIO(const char *name, const char *mode)
{
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
	if (isDevelopmentMode())
		share |= FILE_SHARE_DELETE;
	if (!osIsWinNT())
		share &= ~FILE_SHARE_DELETE;
	DWORD access = 0, disposition = OPEN_EXISTING, attributes = FILE_ATTRIBUTE_NORMAL;
	for (const char *p = mode; *p; p++) {
		switch (*p) {
		case 'r':
			access |= GENERIC_READ;
			disposition = OPEN_EXISTING;
			if (p[1] == '+')
				access |= GENERIC_WRITE;
			break;
		case 'w':
			access |= GENERIC_WRITE;
			disposition = CREATE_ALWAYS;
			if (p[1] == '+')
				access |= GENERIC_READ;
			else
				share = FILE_SHARE_READ;
			break;
		case 'c':
			attributes |= FILE_FLAG_WRITE_THROUGH;
			break;
		case 'b':
		case '+':
			break;
		default:
			assertmsg(0, "Bad file open mode passed to fopen");
			break;
		}
	}
	HANDLE h = fwCreateFile(name, access, share, disposition, attributes);
	if (h != INVALID_HANDLE_VALUE)
		SetFilePointer(h, 0, NULL, FILE_BEGIN);
	return h;
}

static void fwSetName(FileWrapper *fw, const char *name)
{
	size_t nameLen = strlen(name);
	fw->h.nameptr = (char *)memTrackMalloc(nameLen + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (size_t i = 0; i <= nameLen; i++)
		fw->h.nameptr[i] = name[i] == '/' ? '\\' : name[i];
	fw->h.flags_line |= FW_NAME_NEEDS_FREEING;
}

// "r", "w" or "a" (with 'b' or not; gzip streams are binary) over a handle
// and a zlib stream in gzip framing.
static FileWrapper *fwOpenGz(const char *name, const char *mode, const char *file, int line)
{
	if (!name[0])
		return NULL;
	DWORD access, disposition;
	bool writing = true;
	switch (mode[0]) {
	case 'r':
		access = GENERIC_READ;
		disposition = OPEN_EXISTING;
		writing = false;
		break;
	case 'w':
		access = GENERIC_WRITE;
		disposition = CREATE_ALWAYS;
		break;
	case 'a':
		access = FILE_APPEND_DATA;
		disposition = OPEN_ALWAYS;
		break;
	default:
		return NULL;
	}
	HANDLE h = fwCreateFile(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
	if (h == INVALID_HANDLE_VALUE)
		return NULL;
	FwGzStream *gz = (FwGzStream *)memTrackCalloc(1, sizeof(FwGzStream), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	gz->writing = writing;
	gz->in = (unsigned char *)memTrackMalloc(FW_GZ_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	gz->out = (unsigned char *)memTrackMalloc(FW_GZ_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int zr = writing ? deflateInit2(&gz->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
	                 : inflateInit2(&gz->zs, 15 + 32);
	if (zr != Z_OK) {
		memTrackFree(gz->in, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(gz->out, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(gz, MEMTRACK_BLOCK_ORDINARY);
		CloseHandle(h);
		return NULL;
	}
	s_fileStats.fopen_count++;
	FileWrapper *fw = fwAlloc();
	fw->h.iomode = IO_GZ;
	fw->h.caller_fname = file;
	fw->h.flags_line = (uint32_t)line << 2;
	fw->h.fptr = h;
	fw->gz = gz;
	fwSetName(fw, name);
	return fw;
}

FileWrapper *x_fopen_dbg(const char *name, const char *mode, const char *file, int line)
{
	if (!name || !mode)
		return NULL;
	// The name of an in-memory writer is the caller's object, not a text.
	if (!fast_stricmp(mode, "EString")) {
		s_fileStats.fopen_count++;
		FileWrapper *fw = fwAlloc();
		assert(fw);
		fw->h.iomode = IO_ESTRING;
		fw->h.fptr = (void *)name;
		fw->h.caller_fname = file;
		fw->h.flags_line = (uint32_t)line << 2;
		return fw;
	}
	if (fwIsRefusedName(name)) {
		Errorf(0, file, line, "Attempted to open a file named \"con\" or \"nul\", this is not allowed by the OS.");
		return NULL;
	}
	if (name[0] == '?')
		return NULL;
	// Minimal: the string-buffer writer ("StuffBuff") comes with its
	// container.
	if (!fast_stricmp(mode, "StuffBuff"))
		return NULL;

	const char *_name = name, *how = mode;
	size_t nameLen = strlen(name);
	char fopenMode[128];
	assert(strlen(_name) < 260);
	assert(strlen(how) < (sizeof(fopenMode) / sizeof((fopenMode)[0])));
	// Continuing would overrun the copies: refuse the open instead.
	if (nameLen >= 260 || strlen(how) >= sizeof(fopenMode))
		return NULL;
	s_fileStats.fopen_count++;
	strcpy(fopenMode, mode);

	int iomode = IO_CRT;
	bool forbidWinIO = false;
	fwRemoveFirst(fopenMode, 'h');
	if (strchr(fopenMode, '!')) {
		fwRemoveFirst(fopenMode, '!');
		forbidWinIO = true;
	}
	if (strchr(fopenMode, 'z')) {
		while (strchr(fopenMode, 'z'))
			fwRemoveFirst(fopenMode, 'z');
		return fwOpenGz(name, fopenMode, file, line);
	}
	fwRemoveFirst(fopenMode, '~');
	if (!forbidWinIO && strchr(fopenMode, 'b') && !strchr(fopenMode, 'a'))
		iomode = IO_WINIO;
	if (iomode == IO_CRT && !name[0])
		return NULL;
	if (iomode == IO_CRT) {
		if (strchr(fopenMode, 'm'))
			assertmsgf(strchr(fopenMode, 'w') && strchr(fopenMode, 'b'),
				"Trying to open %s with 'm' but not 'w', this is illegal", name);
		// Minimal: no write-behind buffer yet; 'm' is dropped.
		while (strchr(fopenMode, 'm'))
			fwRemoveFirst(fopenMode, 'm');
	}

	FileWrapper *fw = fwAlloc();
	assert(fw);
	fw->h.iomode = iomode;
	fw->h.caller_fname = file;
	fw->h.flags_line = (uint32_t)line << 2;
	HANDLE h = INVALID_HANDLE_VALUE;
	for (int attempt = 0; attempt < 2 && h == INVALID_HANDLE_VALUE; attempt++)
		h = iomode == IO_WINIO ? fwOpenWinIO(name, fopenMode) : fwOpenCrt(fw, name, fopenMode);
	if (h == INVALID_HANDLE_VALUE) {
		fwRelease(fw);
		return NULL;
	}
	fw->h.fptr = h;
	fwSetName(fw, name);
	return fw;
}

static bool fwWriteAll(FileWrapper *fw, const void *data, DWORD len)
{
	const char *p = (const char *)data;
	while (len) {
		DWORD written = 0;
		if (!WriteFile((HANDLE)fw->h.fptr, p, len, &written, NULL) || !written) {
			fw->h.flags_line |= FW_WRITE_ERROR;
			return false;
		}
		p += written;
		len -= written;
	}
	return true;
}

static bool fwCrtFlush(FileWrapper *fw)
{
	if (!fw->crtBufLen)
		return true;
	bool ok = fwWriteAll(fw, fw->crtBuf, fw->crtBufLen);
	fw->crtBufLen = 0;
	return ok;
}

static bool fwCrtPutByte(FileWrapper *fw, char c)
{
	if (!fw->crtBuf)
		fw->crtBuf = (char *)memTrackMalloc(FW_CRT_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (fw->crtBufLen + 2 > FW_CRT_BUFFER_SIZE && !fwCrtFlush(fw))
		return false;
	if (c == '\n' && fw->crtText)
		fw->crtBuf[fw->crtBufLen++] = '\r';
	fw->crtBuf[fw->crtBufLen++] = c;
	return true;
}

// Bytes of the run-time stream: a whole element counts once all its bytes
// are accepted.
static size_t fwCrtWrite(FileWrapper *fw, const void *buf, size_t size, size_t count)
{
	const char *p = (const char *)buf;
	size_t total = size * count;
	size_t done = 0;
	if (!fw->crtText) {
		// Binary: whole pieces into the buffer, large ones straight through.
		if (!fw->crtBuf)
			fw->crtBuf = (char *)memTrackMalloc(FW_CRT_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		if (fw->crtBufLen + total > FW_CRT_BUFFER_SIZE && !fwCrtFlush(fw))
			return 0;
		if (total >= FW_CRT_BUFFER_SIZE)
			return fwWriteAll(fw, p, (DWORD)total) ? count : 0;
		memcpy(fw->crtBuf + fw->crtBufLen, p, total);
		fw->crtBufLen += (uint32_t)total;
		return count;
	}
	for (; done < total; done++)
		if (!fwCrtPutByte(fw, p[done]))
			break;
	return done / size;
}

// Runs deflate over len bytes of src with flush, writing every output
// block to the handle.
static bool fwGzRun(FileWrapper *fw, const unsigned char *src, uint32_t len, int flush)
{
	FwGzStream *gz = fw->gz;
	z_stream *zs = &gz->zs;
	zs->next_in = (Bytef *)src;
	zs->avail_in = len;
	for (;;) {
		zs->next_out = gz->out;
		zs->avail_out = FW_GZ_BUFFER_SIZE;
		int zr = deflate(zs, flush);
		if (zr == Z_STREAM_ERROR) {
			gz->failed = 1;
			return false;
		}
		DWORD have = FW_GZ_BUFFER_SIZE - zs->avail_out;
		if (have && !fwWriteAll(fw, gz->out, have)) {
			gz->failed = 1;
			return false;
		}
		if (!zs->avail_in && zs->avail_out)
			return true;
	}
}

// Deflates the gathered input, then src (when given), the last with flush.
static bool fwGzDeflate(FileWrapper *fw, const unsigned char *src, uint32_t len, int flush)
{
	FwGzStream *gz = fw->gz;
	if (gz->inLen) {
		if (!fwGzRun(fw, gz->in, gz->inLen, src ? Z_NO_FLUSH : flush))
			return false;
		gz->inLen = 0;
		if (!src)
			return true;
	}
	return fwGzRun(fw, src, len, flush);
}

static size_t fwGzWrite(FileWrapper *fw, const void *buf, size_t size, size_t count)
{
	FwGzStream *gz = fw->gz;
	if (!gz->writing || gz->failed)
		return 0;
	size_t total = size * count;
	if (total <= FW_GZ_BUFFER_SIZE - gz->inLen) {
		memcpy(gz->in + gz->inLen, buf, total);
		gz->inLen += (uint32_t)total;
		return count;
	}
	// Large pieces go to deflate straight from the caller's buffer.
	const unsigned char *p = (const unsigned char *)buf;
	size_t left = total;
	while (left) {
		uint32_t piece = left > 0x40000000u ? 0x40000000u : (uint32_t)left;
		if (!fwGzDeflate(fw, p, piece, Z_NO_FLUSH))
			return (total - left) / size;
		p += piece;
		left -= piece;
	}
	return count;
}

// Reading: inflates into buf, refilling from the handle and starting the
// next gzip member after each member's end.
static size_t fwGzRead(FileWrapper *fw, void *buf, size_t total)
{
	FwGzStream *gz = fw->gz;
	z_stream *zs = &gz->zs;
	if (gz->writing || gz->failed)
		return (size_t)-1;
	zs->next_out = (Bytef *)buf;
	zs->avail_out = (uInt)total;
	while (zs->avail_out) {
		if (!zs->avail_in && !gz->ended) {
			DWORD got = 0;
			if (!ReadFile((HANDLE)fw->h.fptr, gz->in, FW_GZ_BUFFER_SIZE, &got, NULL) || !got)
				gz->ended = 1;
			zs->next_in = gz->in;
			zs->avail_in = got;
		}
		if (!zs->avail_in && gz->ended)
			break;
		int zr = inflate(zs, Z_NO_FLUSH);
		if (zr == Z_STREAM_END) {
			inflateReset(zs);
			continue;
		}
		if (zr != Z_OK && zr != Z_BUF_ERROR) {
			gz->failed = 1;
			break;
		}
		if (zr == Z_BUF_ERROR && gz->ended)
			break;
	}
	return total - zs->avail_out;
}

int x_fclose(FileWrapper *fw)
{
	if (!fw)
		return 1;
	if (fw->h.flags_line & FW_NAME_NEEDS_FREEING)
		memTrackFree(fw->h.nameptr, MEMTRACK_BLOCK_ORDINARY);
	fw->h.nameptr = NULL;
	fw->h.flags_line &= ~FW_NAME_NEEDS_FREEING;
	HANDLE h = (HANDLE)fw->h.fptr;
	int r;
	switch (fw->h.iomode) {
	case IO_CRT: {
		bool flushed = fwCrtFlush(fw);
		r = CloseHandle(h) && flushed ? 0 : -1;
		break;
	}
	case IO_WINIO:
		r = CloseHandle(h) ? 0 : 1;
		break;
	case IO_GZ: {
		bool finished = !fw->gz->writing || (!fw->gz->failed && fwGzDeflate(fw, NULL, 0, Z_FINISH));
		r = CloseHandle(h) && finished ? 0 : -1;
		break;
	}
	case IO_ESTRING:
		r = 0;
		break;
	default:
		r = -1;
		break;
	}
	fw->h.fptr = NULL;
	fwRelease(fw);
	return r;
}

size_t x_fwrite(const void *buf, size_t size, size_t count, FileWrapper *fw)
{
	if (!size || !count || !fw)
		return 0;
	switch (fw->h.iomode) {
	case IO_CRT:
		s_fileStats.fwrite_count++;
		return fwCrtWrite(fw, buf, size, count);
	case IO_WINIO: {
		s_fileStats.fwrite_count++;
		DWORD want = (DWORD)(size * count), written = 0;
		if (!WriteFile((HANDLE)fw->h.fptr, buf, want, &written, NULL))
			return 0;
		if (written < want)
			fw->h.flags_line |= FW_WRITE_ERROR;
		return written / size;
	}
	case IO_GZ:
		s_fileStats.fwrite_count++;
		return fwGzWrite(fw, buf, size, count);
	case IO_ESTRING:
		s_fileStats.fwrite_count++;
		estrConcatInline((char **)fw->h.fptr, buf, (uint32_t)(size * count), fw->h.caller_fname,
			(int)(fw->h.flags_line >> 2));
		return size * count;
	default:
		return (size_t)-1;
	}
}

#define FW_WRITE_ONLY_TEXT "String Wrapper Files are write-only"

size_t x_fread(void *buf, size_t size, size_t count, FileWrapper *fw)
{
	if (!fw || !buf)
		return (size_t)-1;
	if (!size || !count)
		return 0;
	s_fileStats.fread_count++;
	switch (fw->h.iomode) {
	case IO_WINIO: {
		size_t total = size * count, done = 0;
		char *p = (char *)buf;
		while (done < total) {
			DWORD piece = total - done > 0x40000000u ? 0x40000000u : (DWORD)(total - done), got = 0;
			if (!ReadFile((HANDLE)fw->h.fptr, p + done, piece, &got, NULL))
				return done ? done / size : (size_t)-1;
			if (!got)
				break;
			done += got;
		}
		return done / size;
	}
	case IO_GZ: {
		size_t got = fwGzRead(fw, buf, size * count);
		return got == (size_t)-1 ? got : got / size;
	}
	case IO_ESTRING:
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return 0;
	default:
		return (size_t)-1;
	}
}

int64_t x_fseek(FileWrapper *fw, int64_t offset, int origin)
{
	if (!fw)
		return -1;
	switch (fw->h.iomode) {
	case IO_CRT:
	case IO_WINIO: {
		if (origin < 0 || origin > 2) {
			assertmsg(0, "x_fseek: bad origin");
			return -1;
		}
		// Buffered output goes out before the position moves.
		if (fw->h.iomode == IO_CRT && !fwCrtFlush(fw))
			return 1;
		static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
		LARGE_INTEGER to;
		to.QuadPart = offset;
		return SetFilePointerEx((HANDLE)fw->h.fptr, to, NULL, methods[origin]) ? 0 : 1;
	}
	case IO_ESTRING: {
		char **h = (char **)fw->h.fptr;
		int64_t len = estrLength(h);
		int64_t to = origin == 0 ? offset : origin == 2 ? len + offset : len;
		if (to < 0)
			to = 0;
		if (to > 0xFFFFFFFFll)
			to = 0xFFFFFFFFll;
		if (to != len)
			estrSetSize_dbg(h, (uint32_t)to, fw->h.caller_fname, (int)(fw->h.flags_line >> 2));
		return estrLength(h);
	}
	default:
		return -1;
	}
}

int64_t x_ftell(FileWrapper *fw)
{
	if (!fw)
		return -1;
	switch (fw->h.iomode) {
	case IO_CRT:
	case IO_WINIO: {
		// Bytes still in the write buffer are part of the position.
		if (fw->h.iomode == IO_CRT && !fwCrtFlush(fw))
			return -1;
		LARGE_INTEGER zero, at;
		zero.QuadPart = 0;
		if (!SetFilePointerEx((HANDLE)fw->h.fptr, zero, &at, FILE_CURRENT))
			return -1;
		return at.QuadPart;
	}
	case IO_ESTRING:
		return estrLength((char **)fw->h.fptr);
	default:
		return -1;
	}
}

int x_fputc(int c, FileWrapper *fw)
{
	if (!fw)
		return -1;
	unsigned char b = (unsigned char)c;
	switch (fw->h.iomode) {
	case IO_CRT:
		return fwCrtPutByte(fw, (char)b) ? b : -1;
	case IO_WINIO:
	case IO_GZ:
		return x_fwrite(&b, 1, 1, fw) == 1 ? b : -1;
	case IO_ESTRING:
		x_fwrite(&b, 1, 1, fw);
		return 1;
	default:
		assertmsg(0, "x_fputc:default");
		return -1;
	}
}

int x_vfprintf(FileWrapper *fw, const char *format, va_list args)
{
	char small[1024];
	int n = 0;
	char *text = printfFormatTemp(small, sizeof(small), &n, format, args);
	int r = n ? (int)x_fwrite(text, 1, (size_t)n, fw) : 0;
	printfFreeTemp(text, small);
	return r;
}

int x_fprintf(FileWrapper *fw, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = x_vfprintf(fw, format, ap);
	va_end(ap);
	return r;
}

int x_fflush(FileWrapper *fw)
{
	if (!fw)
		return 0;
	if (fw->h.iomode == IO_CRT)
		fwCrtFlush(fw);
	else if (fw->h.iomode == IO_WINIO)
		FlushFileBuffers((HANDLE)fw->h.fptr);
	else if (fw->h.iomode == IO_GZ && fw->gz->writing && !fw->gz->failed)
		return fwGzDeflate(fw, NULL, 0, Z_SYNC_FLUSH) ? 0 : -1;
	return 0;
}

int x_ferror(FileWrapper *fw)
{
	return fw && (fw->h.flags_line & FW_WRITE_ERROR) ? 1 : 0;
}

FileIOMode fileWrapperGetMode(FileWrapper *fw)
{
	return (FileIOMode)fw->h.iomode;
}

const char *fileWrapperGetName(FileWrapper *fw)
{
	return fw->h.nameptr;
}

// Reading lines straight from the handle: a block is read, the bytes behind
// the line end are given back by moving the file pointer, so no read state
// is kept between calls.
char *x_fgets(char *buf, int size, FileWrapper *fw)
{
	if (fw && fw->h.iomode == IO_ESTRING) {
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return NULL;
	}
	if (!fw || !buf || size <= 0 || (fw->h.iomode != IO_CRT && fw->h.iomode != IO_WINIO))
		return NULL;
	if (fw->h.iomode == IO_CRT && !fwCrtFlush(fw))
		return NULL;
	HANDLE h = (HANDLE)fw->h.fptr;
	bool text = fw->h.iomode == IO_CRT && fw->crtText;
	int n = 0;
	while (n < size - 1) {
		char block[512];
		DWORD want = (DWORD)(size - 1 - n) < sizeof(block) ? (DWORD)(size - 1 - n) : (DWORD)sizeof(block), got = 0;
		if (!ReadFile(h, block, want, &got, NULL) || !got)
			break;
		DWORD used = 0;
		bool lineEnd = false;
		while (used < got && !lineEnd) {
			char c = block[used++];
			if (text && c == '\r') {
				// "\r\n" reads as "\n"; a CR at the block's end is decided by
				// the next byte.
				if (used == got) {
					char next = 0;
					DWORD more = 0;
					if (ReadFile(h, &next, 1, &more, NULL) && more) {
						if (next == '\n')
							c = '\n';
						else
							SetFilePointer(h, -1, NULL, FILE_CURRENT);
					}
				} else if (block[used] == '\n') {
					c = '\n';
					used++;
				}
			}
			buf[n++] = c;
			lineEnd = c == '\n';
		}
		if (used < got)
			SetFilePointer(h, -(LONG)(got - used), NULL, FILE_CURRENT);
		if (lineEnd)
			break;
	}
	if (!n)
		return NULL;
	buf[n] = 0;
	return buf;
}

int x_feof(FileWrapper *fw)
{
	if (!fw || (fw->h.iomode != IO_CRT && fw->h.iomode != IO_WINIO))
		return 1;
	if (fw->h.iomode == IO_CRT)
		fwCrtFlush(fw);
	LARGE_INTEGER zero, pos, size;
	zero.QuadPart = 0;
	if (!SetFilePointerEx((HANDLE)fw->h.fptr, zero, &pos, FILE_CURRENT) || !GetFileSizeEx((HANDLE)fw->h.fptr, &size))
		return 1;
	return pos.QuadPart >= size.QuadPart;
}
