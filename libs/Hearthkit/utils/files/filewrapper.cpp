// FileWrapper and the x_f calls: the handle pool, mode selection, the
// per-mode operations, RAM-cached files, the file-access log and the
// asynchronous open.
#include "filewrapper.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <zlib.h>

#include "AtExit.h"
#include "ThreadManager.h"
#include "error.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "floorhooks.h"
#include "filewritebehind.h"
#include "hkstream.h"
#include "memlog.h"
#include "memorypool.h"
#include "memtrack.h"
#include "osutil.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "stuffbuff.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"

// gzip streams: input gathered before each deflate call, inflated output
// served from a block of this size.
#define FW_GZ_BUFFER_SIZE 65536

// IO_GZ: a gzip stream over a run-time stream. Writing appends one gzip
// member per open; reading inflates every member in turn, and a file that
// is not gzip is read as it is.
typedef struct FwGzStream {
	// Zero-filled at creation, which leaves zlib's allocator hooks null so that zlib uses its own,
	// and lets the matching End call run even after a failed init.
	z_stream zs;
	HkStream *s;
	uint8_t writing;
	uint8_t ended;  // reading: no more input
	uint8_t failed;
	uint8_t sniffed; // reading: the first bytes were looked at
	uint8_t plain;   // reading: not gzip, bytes pass through
	uint32_t inLen;  // writing: bytes gathered in `in`
	// The block in `out` from outPos up to outLen is still unread. When the two are equal, the
	// next read has to refill.
	uint32_t outPos, outLen; // reading: inflated bytes waiting in `out`
	unsigned char *in;
	unsigned char *out;
	// Counts the bytes the caller has read or written, including those gathered in `in` and not
	// yet deflated, so it runs ahead of the file position of `s`.
	int64_t upos; // position in the uncompressed data
} FwGzStream;

// One open file, whatever kind lies behind it. h.iomode picks the branch in each x_ call and
// decides what h.fptr really points to, so the two must be set together. write_buffer is used by
// IO_CRT files opened with 'm' and is null otherwise.
struct FileWrapper {
	FileWrapperHead h;
	FileWriteBehind *write_buffer;
};

#define FW_NAME_NEEDS_FREEING 1u
#define FW_WRITE_ERROR 2u

static inline int fwLine(const FileWrapper *fw)
{
	return (int)(fw->h.flags_line >> 2);
}

FileStats g_fileStats;

static const FileWrapperPigCalls *s_pigCalls;

// Returns the previous table so that a caller can put it back. With no table set, fwOpenSync
// refuses archive paths. The table has to stay in place while an archive file is open, because
// later calls on that file go through it without a null check.
const FileWrapperPigCalls *fileWrapperSetPigCalls(const FileWrapperPigCalls *calls)
{
	const FileWrapperPigCalls *old = s_pigCalls;
	s_pigCalls = calls;
	return old;
}

static const FileWrapperNetCalls *s_netCalls;
static const FileWrapperLayoutCalls *s_layoutCalls;

// The layout is asked first in x_fopen_dbg, but not until gMasterDiskLayoutInited is set as well.
// As with archives, calls on an open layout file use the table unchecked, so it must outlive those
// files.
const FileWrapperLayoutCalls *fileWrapperSetLayoutCalls(const FileWrapperLayoutCalls *calls)
{
	const FileWrapperLayoutCalls *old = s_layoutCalls;
	s_layoutCalls = calls;
	return old;
}

const FileWrapperNetCalls *fileWrapperGetNetCalls(void)
{
	return s_netCalls;
}

// Unlike the archive and layout tables, this one is checked for null at each use: with no table,
// opens fail, reads give 0 and seek and tell give -1.
const FileWrapperNetCalls *fileWrapperSetNetCalls(const FileWrapperNetCalls *calls)
{
	const FileWrapperNetCalls *old = s_netCalls;
	s_netCalls = calls;
	return old;
}

// ---- The pool --------------------------------------------------------------------------

MP_DEFINE(FileWrapper);
// Guards the handle pool and nothing else. The state inside a FileWrapper has no lock of its own
// here, so two threads must not use one handle at the same time without their own locking.
static CRITICAL_SECTION fileWrapperCritsec;
static INIT_ONCE s_critsecOnce = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK fwInitCritsec(INIT_ONCE *, void *, void **)
{
	InitializeCriticalSection(&fileWrapperCritsec);
	return TRUE;
}

// Files can be opened from several threads before any start-up code has run, so the critical
// section is set up through a one-time init. Calling this again does nothing.
void fileWrapperInitLock(void)
{
	InitOnceExecuteOnce(&s_critsecOnce, fwInitCritsec, NULL, NULL);
}

// Callers fill in only some of the fields, and the failure paths hand the record straight to
// fwRelease, so they count on the pool giving out cleared records, above all a null write_buffer.
static FileWrapper *fwAlloc(void)
{
	fileWrapperInitLock();
	EnterCriticalSection(&fileWrapperCritsec);
	if (!memPoolFileWrapper)
		Earray_InitSystem(); // the pool registry; programs without the start-up steps open files too
	MP_CREATE(FileWrapper, 32);
	FileWrapper *fw = MP_ALLOC(FileWrapper);
	LeaveCriticalSection(&fileWrapperCritsec);
	return fw;
}

// The write-behind buffer goes first: once the record is back in the pool another thread may be
// given it. The lock needs no init here because a pooled wrapper can only have come from fwAlloc.
static void fwRelease(FileWrapper *fw)
{
	fileWriteBehindFree(&fw->write_buffer);
	EnterCriticalSection(&fileWrapperCritsec);
	MP_FREE(FileWrapper, fw);
	LeaveCriticalSection(&fileWrapperCritsec);
}

// ---- Switches ----------------------------------------------------------------------------

static int s_logAccess;
// Set, this keeps binary opens on the run-time stream (IO_CRT) instead of moving them to IO_WINIO.
static int s_disableWinIO;
static int s_asyncFopen;
// The id of the thread that first switched asynchronous opening on, not of the worker. That
// thread's opens are the ones handed to the worker.
static DWORD s_asyncFopenThreadId;

static FileWrapper *s_accessLog;
// Guards against re-entry: the log is itself opened through x_fopen, which comes back to
// fwLogAccess while s_logAccess is on.
static bool s_accessLogOpening;

int fileGetLogAccess(void)
{
	return s_logAccess;
}

int fileSetLogAccess(int on)
{
	int prev = s_logAccess;
	s_logAccess = on;
	// Switching off closes the log; the next logged open starts it again.
	if (!on && s_accessLog) {
		// x_fclose releases the wrapper, so the pointer must be cleared afterwards; a non-null
		// s_accessLog is taken to be an open log.
		x_fclose(s_accessLog);
		s_accessLog = NULL;
	}
	return prev;
}

void fileSetDisableWinIO(int on)
{
	s_disableWinIO = on;
}

// ---- Names ---------------------------------------------------------------------------------

static bool fwIsRefusedName(const char *name)
{
	// Looks at the part after the last slash or backslash, ignoring case. "data/con" and "NUL.txt"
	// are refused because Windows treats them as devices; "console.txt" passes, since the prefix
	// test includes the dot.
	const char *base = name;
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			base = p + 1;
	return !fast_strnicmp(base, "con.", 4) || !fast_strnicmp(base, "nul.", 4) || !fast_stricmp(base, "con") ||
		!fast_stricmp(base, "nul");
}

// Takes out the first occurrence only. Moving strlen(p) bytes carries the terminator along: for
// "hrb" with 'h' the three bytes "rb" and the zero slide down by one. Nothing happens when the
// letter is absent.
static void fwRemoveFirst(char *mode, char c)
{
	char *p = strchr(mode, c);
	if (p)
		memmove(p, p + 1, strlen(p));
}

static void fwBackSlashes(char *path)
{
	for (char *p = path; *p; p++)
		if (*p == '/')
			*p = '\\';
}

// The pooled copy when the text is pooled already, else an owned copy.
static void fwSetName(FileWrapper *fw, const char *name)
{
	// The strcmp accepts the pooled text only when it matches byte for byte, so the name keeps the
	// spelling the file was opened with. A pooled name must not be freed, hence the flag is set
	// for the owned copy alone.
	const char *pooled = allocFindString(name);
	if (pooled && !strcmp(pooled, name)) {
		fw->h.nameptr = (char *)pooled;
		return;
	}
	size_t n = strlen(name);
	fw->h.nameptr = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(fw->h.nameptr, name, n + 1);
	fw->h.flags_line |= FW_NAME_NEEDS_FREEING;
}

// ---- File-access log -----------------------------------------------------------------------

static void fwLogAccess(const char *name)
{
	// Archive files themselves stay out of the log, whatever the case of their extension.
	const char *dot = strrchr(name, '.');
	if (dot && !fast_stricmp(dot, ".pigg"))
		return;
	// Finding the log folder and the data-relative name may load the data
	// folders, which open files themselves: those opens are not logged.
	if (s_accessLogOpening)
		return;
	s_accessLogOpening = true;
	if (!s_accessLog) {
		char path[MAX_PATH];
		quick_sprintf(path, sizeof(path), "%s/file_access.log", fileLogDir());
		s_accessLog = x_fopen(path, "wt");
	}
	if (s_accessLog) {
		char rel[MAX_PATH];
		fileRelativePath(name, rel, sizeof(rel));
		// A name that is still absolute after the conversion lies outside the data folders and is
		// left out.
		if (!fileIsAbsolutePath(rel)) {
			x_fprintf(s_accessLog, "%s\n", rel);
			// Flushed after each line, so the lines already logged do not wait in the stream's
			// buffer if the program stops abruptly.
			x_fflush(s_accessLog);
		}
	}
	s_accessLogOpening = false;
}

// ---- Opening -------------------------------------------------------------------------------

static HANDLE fwOpenWinIO(const char *name, const char *mode)
{
	// Turns an fopen-style mode into CreateFile arguments. The flag letters that fwOpenSync
	// understands must be removed from the mode before this point, since a letter not listed in
	// the switch asserts. A failure comes back as INVALID_HANDLE_VALUE, not null.
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
	if (isDevelopmentMode())
		share |= FILE_SHARE_DELETE;
	// Deletion sharing is taken away again outside the NT family, which does not support it.
	if (!osIsWinNT())
		share &= ~FILE_SHARE_DELETE;
	DWORD access = 0, disposition = OPEN_EXISTING, attributes = FILE_ATTRIBUTE_NORMAL;
	for (const char *p = mode; *p; p++) {
		switch (*p) {
		case 'r':
			access |= GENERIC_READ;
			disposition = OPEN_EXISTING;
			// The '+' is looked for directly after the letter, so "r+b" asks for read and write
			// access.
			if (p[1] == '+')
				access |= GENERIC_WRITE;
			break;
		case 'w':
			access |= GENERIC_WRITE;
			// CREATE_ALWAYS empties an existing file. A plain "w" then narrows sharing to readers,
			// replacing the flags chosen above, so nobody else can open the file for writing or
			// delete it meanwhile; "w+" keeps the wider sharing.
			disposition = CREATE_ALWAYS;
			if (p[1] == '+')
				access |= GENERIC_READ;
			else
				share = FILE_SHARE_READ;
			break;
		case 'c':
			// 'c' makes writes go through the system cache to the disk before they return.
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
	if (gBackupPrivilegeEnabled)
		attributes |= FILE_FLAG_BACKUP_SEMANTICS;
	char path[MAX_PATH];
	// The copy is unbounded and relies on fwOpenSync having refused names of 260 characters or
	// more.
	strcpy(path, name);
	fwBackSlashes(path);
	PERFINFO_AUTO_START_BLOCKING("x_fopen:CreateFile");
	HANDLE h = CreateFile_UTF8(path, access, share, NULL, disposition, attributes, NULL);
	PERFINFO_AUTO_STOP();
	return h;
}

// Does not close `s`. Callers close the stream themselves, and when writing they must finish the
// deflate stream before that.
static void fwGzFree(FwGzStream *gz)
{
	if (gz->writing)
		deflateEnd(&gz->zs);
	else
		inflateEnd(&gz->zs);
	memTrackFree(gz->in, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(gz->out, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(gz, MEMTRACK_BLOCK_ORDINARY);
}

// "r", "w" or "a" (a digit sets the compression level) over a binary
// run-time stream and a zlib stream in gzip framing.
static FwGzStream *fwOpenGz(const char *name, const char *mode)
{
	// Builds the plain mode for the stream underneath, which is opened in binary because text
	// translation would corrupt compressed bytes. "wb9" gives how = "wb" and level = 9. The first
	// of r, w and a wins, and '+' is refused since a gzip stream here runs in one direction.
	char how[4] = {0, 'b', 0, 0};
	int level = Z_DEFAULT_COMPRESSION;
	for (const char *p = mode; *p; p++) {
		if (*p == 'r' || *p == 'w' || *p == 'a')
			how[0] = how[0] ? how[0] : *p;
		else if (*p >= '0' && *p <= '9')
			level = *p - '0';
		else if (*p == '+')
			return NULL;
	}
	if (!how[0] || !name[0])
		return NULL;
	HkStream *s = hkStreamOpen(name, how);
	if (!s)
		return NULL;
	FwGzStream *gz = (FwGzStream *)memTrackCalloc(1, sizeof(FwGzStream), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	gz->s = s;
	gz->writing = how[0] != 'r';
	gz->in = (unsigned char *)memTrackMalloc(FW_GZ_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	gz->out = (unsigned char *)memTrackMalloc(FW_GZ_BUFFER_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// 15 is zlib's largest window, and adding 16 selects the gzip header and trailer instead of
	// the zlib ones. For reading, this makes inflate accept gzip data alone; input that is not
	// gzip is handled in fwGzRefill and does not reach inflate.
	int zr = gz->writing ? deflateInit2(&gz->zs, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY)
	                     : inflateInit2(&gz->zs, 16 + 15);
	if (zr != Z_OK) {
		hkStreamClose(s);
		fwGzFree(gz);
		return NULL;
	}
	return gz;
}

static FileWrapper *fwOpenSync(const char *name, const char *how, const char *file, int line);

// ---- Asynchronous open ---------------------------------------------------------------------

typedef struct AsyncFopenRequest {
	// Lives on the stack of x_fopen_async, and so do the borrowed pointers it holds. That works
	// because the caller does not return before the open thread has set bit 0.
	const char *name, *mode, *file;
	int line;
	FileWrapper *result;
	// Each side sets its own bit atomically and looks at the old value, so exactly one of two
	// things happens: the caller sees "done" and skips the wait, or the open thread sees "waiting"
	// and signals the event.
	volatile LONG state; // bit 0 done (open thread), bit 1 waiting (caller)
	HANDLE event;
} AsyncFopenRequest;

static ManagedThread *g_async_fopen_thread;
static INIT_ONCE s_asyncThreadOnce = INIT_ONCE_STATIC_INIT;
static DWORD tls_eventDone_index = TLS_OUT_OF_INDEXES;
static INIT_ONCE s_tlsOnce = INIT_ONCE_STATIC_INIT;
static LONG s_spinnerIndex;
static DWORD s_asyncFirstWaitMs = 3000, s_asyncSpinWaitMs = 100;
static FileAsyncOpenHook s_asyncOpenHook;

// Zero restores the default for that wait: 3000 ms before the first message, 100 ms between
// spinner steps.
void fileAsyncFopenSetTimesForTest(uint32_t firstWaitMs, uint32_t spinWaitMs)
{
	s_asyncFirstWaitMs = firstWaitMs ? firstWaitMs : 3000;
	s_asyncSpinWaitMs = spinWaitMs ? spinWaitMs : 100;
}

FileAsyncOpenHook fileAsyncFopenSetOpenHookForTest(FileAsyncOpenHook hook)
{
	FileAsyncOpenHook prev = s_asyncOpenHook;
	s_asyncOpenHook = hook;
	return prev;
}

static DWORD WINAPI AsyncFopenThread(void *)
{
	for (;;)
		SleepEx(INFINITE, TRUE);
	return 0;
}

// Runs once in the life of the process. The thread id stored here is that of the caller of
// fileSetAsyncFopen, so asynchronous opening should first be switched on by the thread whose opens
// are meant to be moved off it.
static BOOL CALLBACK fwStartAsyncThread(INIT_ONCE *, void *, void **)
{
	assert(!g_async_fopen_thread);
	g_async_fopen_thread = tmCreateThread(AsyncFopenThread, NULL, 0, -1, "AsyncFopenThread");
	s_asyncFopenThreadId = GetCurrentThreadId();
	return TRUE;
}

int fileSetAsyncFopen(int on)
{
	// The thread must exist before the switch goes on, as x_fopen_async queues to it without
	// checking. Switching off leaves the thread running for later use. The return value is the new
	// setting, not the previous one.
	if (on && !s_asyncFopen)
		InitOnceExecuteOnce(&s_asyncThreadOnce, fwStartAsyncThread, NULL, NULL);
	s_asyncFopen = on;
	return on;
}

// Runs on the open thread. Its id differs from s_asyncFopenThreadId, so the nested x_fopen_dbg
// opens the file directly instead of queueing again.
static void CALLBACK fwAsyncFopenApc(ULONG_PTR param)
{
	AsyncFopenRequest *req = (AsyncFopenRequest *)param;
	if (s_asyncOpenHook)
		s_asyncOpenHook(req->name);
	req->result = x_fopen_dbg(req->name, req->mode, req->file, req->line);
	// The result must be stored before this line, which publishes it. When old is 0 the caller is
	// not waiting yet and may return at once, so req must not be touched after that. When old is 2
	// the event is needed to wake the caller.
	LONG old = InterlockedOr(&req->state, 1);
	if (old != 0)
		SetEvent(req->event);
}

// The thread ends: its wait event and the cell holding it go.
static void fwFreeEventDone(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	HANDLE *cell = (HANDLE *)tlsValue;
	if (!cell)
		return;
	if (*cell)
		CloseHandle(*cell);
	// Clears the slot before freeing the cell, so that no later lookup on this thread finds a
	// freed pointer.
	threadLocalSet(tls_eventDone_index, NULL);
	memTrackFree(cell, MEMTRACK_BLOCK_ORDINARY);
}

static BOOL CALLBACK fwAllocTls(INIT_ONCE *, void *, void **)
{
	tls_eventDone_index = TlsAlloc();
	if (tls_eventDone_index != TLS_OUT_OF_INDEXES)
		atExitRegister(fwFreeEventDone, NULL, (int)tls_eventDone_index);
	return TRUE;
}

// Hands the open to the worker and blocks until it is finished, so for the caller it is still a
// synchronous open. What it gains is the ability to show progress when a drive does not answer.
// There is no give-up time: it waits for as long as the open takes.
FileWrapper *x_fopen_async(const char *name, const char *mode, const char *file, int line)
{
	PERFINFO_AUTO_START("x_fopen_async");
	InitOnceExecuteOnce(&s_tlsOnce, fwAllocTls, NULL, NULL);
	assert(tls_eventDone_index != ((DWORD)0xFFFFFFFF));
	// Each thread keeps one event for its waits, created at first use and reused. The cell is a
	// separate allocation so that the exit callback can tell "no cell" from "cell without an
	// event".
	HANDLE *cell = (HANDLE *)TlsGetValue(tls_eventDone_index);
	if (!cell) {
		cell = (HANDLE *)memTrackCalloc(1, sizeof(HANDLE), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		int tls_success = threadLocalSet(tls_eventDone_index, cell); // also arms the thread's exit
		assert(tls_success);
	}
	if (!*cell)
		*cell = CreateEventW(NULL, FALSE, FALSE, NULL);
	AsyncFopenRequest req = {name, mode, file, line, NULL, 0, *cell};
	tmQueueUserAPC(fwAsyncFopenApc, g_async_fopen_thread, (ULONG_PTR)&req);
	bool printed = false;
	for (;;) {
		LONG old = InterlockedOr(&req.state, 2);
		// Old value 1 means the open finished before this side announced that it would wait, so no
		// signal will come. After a timeout the old value is 2, or 3 if the open finished in
		// between; in the latter case the event is or will be set, and the wait below returns.
		if (old == 1)
			break;
		PERFINFO_AUTO_START_BLOCKING("WaitForSingleObject(*eventDone)");
		DWORD w = WaitForSingleObject(req.event, printed ? s_asyncSpinWaitMs : s_asyncFirstWaitMs);
		PERFINFO_AUTO_STOP();
		if (w == WAIT_OBJECT_0)
			break;
		if (!printed) {
			printf_timed("Waiting to access %s (network drive is not responding)...", name);
			printed = true;
		} else {
			static const char spinner[] = "\\|/-";
			LONG i = InterlockedIncrement(&s_spinnerIndex);
			// The backspace overwrites the character printed before, which makes the spinner turn
			// in place.
			printf_timed("%c%c", '\b', spinner[i % 4]);
		}
	}
	if (printed)
		printf_timed("%cdone.\n", '\b');
	PERFINFO_AUTO_STOP();
	return req.result;
}

// ---- x_fopen -------------------------------------------------------------------------------

// The program type through the floor's table (GlobalTypes sits above this
// layer): neither none (0) nor GLOBALTYPE_CLIENT (6).
static bool fwIsServer(void)
{
	int type = hkFloorHooks.appGlobalType();
	return type != 0 && type != 6;
}

static bool fwHasAnyOf(const char *s, const char *set)
{
	return strpbrk(s, set) != NULL;
}

// Each of the 13 characters may match either spelling, so "Net:/veldane\" is accepted too, while
// the folder word must be lower case. A shorter name fails at its terminator, and nothing beyond
// that is read.
int fileWrapperIsNetName(const char *name)
{
	static const char a[] = "net:/veldane/", b[] = "NET:\\veldane\\";
	if (!name)
		return 0;
	for (int i = 0; i < 13; i++)
		if (name[i] != a[i] && name[i] != b[i])
			return 0;
	return 1;
}

// The common entry for opens. It settles what needs no wrapper of the ordinary kind (layout files,
// refused names), then picks the asynchronous or the direct route. Null name or mode gives NULL,
// as do failed opens.
FileWrapper *x_fopen_dbg(const char *name, const char *mode, const char *file, int line)
{
	if (!name || !mode)
		return NULL;
	bool memoryMode = !fast_stricmp(mode, "StuffBuff") || !fast_stricmp(mode, "EString");
	// The name of an in-memory writer is the caller's object, not a text.
	if (!memoryMode) {
		if (gMasterDiskLayoutInited && s_layoutCalls) {
			// The disk layout takes precedence: a name it knows is opened there or fails, and is
			// not looked for elsewhere.
			void *loc = s_layoutCalls->find(name);
			if (loc) {
				FileWrapper *fw = fwAlloc();
				if (!fw)
					return NULL;
				void *h = s_layoutCalls->open(loc, mode);
				if (!h) {
					fwRelease(fw);
					return NULL;
				}
				fw->h.fptr = h;
				fw->h.iomode = IO_MASTER_DISK_LAYOUT;
				return fw;
			}
			// A miss is reported for opens that expect the file to exist; a "w" open creates it,
			// so nothing is missing.
			if (!strchr(mode, 'w'))
				s_layoutCalls->notFound(name, file, "x_fopen_dbg", line);
		}
		if (fwIsRefusedName(name)) {
			Errorf(0, file, line, "Attempted to open a file named \"con\" or \"nul\", this is not allowed by the OS.");
			memlog_printf(&memlog_default,
				"Attempted to open a file named \"con\", this is not allowed by the OS, denying request.");
			return NULL;
		}
		if (name[0] == '?')
			return NULL;
	}
	// During an assert the open is done directly, so that reporting a crash does not depend on
	// another thread still responding.
	if (s_asyncFopen && GetCurrentThreadId() == s_asyncFopenThreadId && !superassertInProgress())
		return x_fopen_async(name, mode, file, line);
	return fwOpenSync(name, mode, file, line);
}

// Works in three steps: choose the mode and strip the letters that only this function understands,
// obtain the handle for that mode, then store handle and name. Each failure after the allocation
// must go through fwRelease, or the pool record leaks.
static FileWrapper *fwOpenSync(const char *name, const char *how, const char *file, int line)
{
	// Counts attempts, so failed opens are included.
	g_fileStats.fopen_count++;
	FileWrapper *fw = fwAlloc();
	if (!fw) {
		assert(fw);
		return NULL;
	}
	fw->h.caller_fname = file;
	fw->h.flags_line = (uint32_t)line << 2;

	const char *_name = name;
	void *pigHandle = NULL;
	char fopenMode[128];
	char localName[MAX_PATH];
	int iomode;
	if (fileWrapperIsNetName(name)) {
		iomode = IO_NETFILE;
		size_t n = 0;
		// This copy, with forward slashes, serves as the stored name and is cut off at MAX_PATH -
		// 1 characters. The net table is given the untouched name.
		for (; name[n] && n < sizeof(localName) - 1; n++)
			localName[n] = name[n] == '\\' ? '/' : name[n];
		localName[n] = 0;
	} else if (!fast_stricmp(how, "StuffBuff")) {
		iomode = IO_STUFFBUFF;
	} else if (!fast_stricmp(how, "EString")) {
		iomode = IO_ESTRING;
	} else {
		assert(strlen(_name) < 260);
		assert(strlen(how) < (sizeof(fopenMode) / sizeof((fopenMode)[0])));
		// Going on would overrun the copies: the open is refused instead.
		if (strlen(_name) >= 260 || strlen(how) >= sizeof(fopenMode)) {
			fwRelease(fw);
			return NULL;
		}
		strcpy(localName, name);
		strcpy(fopenMode, how);

		bool hidden = false, forbidWinIO = false;
		// The letters 'h', '!', 'z' and '~' are not part of a normal fopen mode, so they are cut
		// from fopenMode once noted. `how` keeps the original text.
		if (strchr(fopenMode, 'h')) {
			fwRemoveFirst(fopenMode, 'h');
			hidden = true;
		}
		// Runs before the file is opened, so files that turn out not to exist are logged as well.
		// 'h' keeps an open out of the log.
		if (s_logAccess && !hidden)
			fwLogAccess(name);
		static bool s_raisedStreamLimit;
		if (!s_raisedStreamLimit) {
			s_raisedStreamLimit = true;
			_setmaxstdio(2048);
		}
		if (strchr(fopenMode, '!')) {
			fwRemoveFirst(fopenMode, '!');
			// '!' holds a binary open on the run-time stream. That matters for calls such as
			// x_fgets, which IO_WINIO does not support.
			forbidWinIO = true;
		}
		if (strchr(fopenMode, 'z')) {
			fwRemoveFirst(fopenMode, 'z');
			iomode = IO_GZ;
			if (!strchr(fopenMode, 'b') && !strchr(fopenMode, 'B'))
				assertmsgf(0, "File %s being opened with zip option in non-binary mode. This will not work", name);
		} else if (strchr(fopenMode, '~')) {
			// '~' skips the archive lookup and treats the name as a file on disk.
			fwRemoveFirst(fopenMode, '~');
			iomode = IO_CRT;
		} else if (fwHasAnyOf(how, "wWaA+")) {
			// Archives are read-only through this layer, so an open that may write goes to the
			// disk; an archive path here asserts.
			iomode = IO_CRT;
			assert(!is_pigged_path(name));
		} else if (!is_pigged_path(name)) {
			iomode = IO_CRT;
		} else if (s_pigCalls) {
			// "#archive#entry" or "<archive>:/<entry>"
			char diskPath[MAX_PATH];
			pigHandle = s_pigCalls->open(name, fopenMode, hidden, diskPath, sizeof(diskPath));
			iomode = IO_PIG;
			// No handle but a disk path means the archive code found the entry as a loose file.
			// The open then carries on with that path, and may still become IO_WINIO below.
			if (!pigHandle && diskPath[0]) {
				strcpy(localName, diskPath);
				iomode = IO_CRT;
			}
		} else {
			fwRelease(fw);
			return NULL;
		}
		if (iomode == IO_CRT) {
			// Reports a write to data outside the local data folder and the "ns" folder; the open
			// itself still goes ahead. Servers use the alert form, other programs a plain error.
			if (isProductionEditMode() && !isDevelopmentMode() && strchr(fopenMode, 'w')) {
				char where[MAX_PATH];
				fileLocateWrite(name, where, sizeof(where));
				char ns[MAX_PATH + 4];
				quick_sprintf(ns, sizeof(ns), "%s/ns", fileDataDir());
				if (!strStartsWith(where, fileLocalDataDir()) && !strStartsWith(where, ns)) {
					if (fwIsServer())
						ErrorOrAlert("PRODUCTION_WRITE_TO_DATA", file, line,
							"Attempted to write to data file %s in Production Edit mode!", name);
					else
						Errorf(0, file, line, "Attempted to write to data file %s in Production Edit mode!", name);
				}
			}
			// Binary opens that do not append move to the Windows handle. So "rb" becomes
			// IO_WINIO, while "rt", "ab" and "rb!" stay IO_CRT.
			if (!s_disableWinIO && !forbidWinIO && strchr(fopenMode, 'b') && !strchr(fopenMode, 'a'))
				iomode = IO_WINIO;
		}
	}

	fw->h.iomode = iomode;
	void *handle = NULL;
	switch (iomode) {
	case IO_NETFILE:
		if (s_netCalls)
			handle = s_netCalls->open(name, how);
		break;
	case IO_STUFFBUFF:
	case IO_ESTRING:
		// For in-memory writers the name argument is the target object itself: a StuffBuff, or the
		// address of an EString. The wrapper borrows it and does not free it at close.
		handle = (void *)name;
		break;
	case IO_CRT:
		if (!localName[0]) {
			PERFINFO_AUTO_START("x_fopen:badfilename");
			PERFINFO_AUTO_STOP();
			break;
		}
		if (strchr(fopenMode, 'm')) {
			assertmsgf(strchr(fopenMode, 'w') && strchr(fopenMode, 'b'),
				"Trying to open %s with 'm' but not 'w', this is illegal", name);
			// 'm' gathers writes in memory ahead of the stream. The letter is removed because the
			// stream underneath is opened with ordinary mode letters.
			fw->write_buffer = fileWriteBehindCreate();
			while (strchr(fopenMode, 'm'))
				fwRemoveFirst(fopenMode, 'm');
		}
		fwBackSlashes(localName);
		// At most two tries. The second happens only if fileWakeDrive reports that it is worth
		// repeating, so a plain missing file fails after the first.
		for (int attempt = 0; attempt < 2 && !handle; attempt++) {
			if (attempt && !fileWakeDrive(localName))
				break;
			PERFINFO_AUTO_START_BLOCKING("x_fopen:crt");
			handle = hkStreamOpen(localName, fopenMode);
			PERFINFO_AUTO_STOP();
		}
		break;
	case IO_GZ:
		for (int attempt = 0; attempt < 2 && !handle; attempt++) {
			if (attempt && !fileWakeDrive(localName))
				break;
			handle = fwOpenGz(localName, fopenMode);
		}
		break;
	case IO_PIG:
		handle = pigHandle;
		break;
	case IO_WINIO:
		fwBackSlashes(localName);
		for (int attempt = 0; attempt < 2 && !handle; attempt++) {
			if (attempt && !fileWakeDrive(localName))
				break;
			HANDLE h = fwOpenWinIO(localName, fopenMode);
			// INVALID_HANDLE_VALUE is not null, so it is filtered out here; otherwise the loop and
			// the check below would take it for a success.
			if (h != INVALID_HANDLE_VALUE)
				handle = h;
		}
		break;
	}
	if (!handle) {
		// fwRelease also frees a write-behind buffer created above, so a failed 'm' open leaves
		// nothing behind.
		fwRelease(fw);
		return NULL;
	}
	fw->h.fptr = handle;
	if (iomode == IO_PIG) {
		// The path inside the archive: after the second '#', or after ":/".
		const char *inside = localName[0] == '#' ? strchr(localName + 1, '#') : strrchr(localName, ':');
		inside = inside ? inside + 1 : localName;
		if (localName[0] != '#' && (*inside == '/' || *inside == '\\'))
			inside++;
		fwSetName(fw, inside);
	} else if (iomode != IO_STUFFBUFF && iomode != IO_ESTRING) {
		// In-memory writers get no name, since `name` is not text for them.
		fwSetName(fw, localName);
	}
	return fw;
}

// ---- gzip ----------------------------------------------------------------------------------

// Runs deflate over len bytes of src with flush, writing every output block.
static bool fwGzRun(FwGzStream *gz, const unsigned char *src, uint32_t len, int flush)
{
	z_stream *zs = &gz->zs;
	zs->next_in = (Bytef *)src;
	zs->avail_in = len;
	for (;;) {
		zs->next_out = gz->out;
		zs->avail_out = FW_GZ_BUFFER_SIZE;
		// Z_BUF_ERROR is not treated as a failure: it merely says that deflate could make no
		// progress, as happens when there is no input and no flush is asked for.
		int zr = deflate(zs, flush);
		if (zr == Z_STREAM_ERROR) {
			gz->failed = 1;
			return false;
		}
		uint32_t have = FW_GZ_BUFFER_SIZE - zs->avail_out;
		if (have && hkStreamWrite(gz->out, 1, have, gz->s) != have) {
			gz->failed = 1;
			return false;
		}
		// A completely filled output block may mean that deflate holds more, so the loop goes
		// round again. Input used up with room left in the block means it is done for this flush
		// value.
		if (!zs->avail_in && zs->avail_out)
			return true;
	}
}

// Deflates the gathered input, then src (when given), the last with flush.
static bool fwGzDeflate(FwGzStream *gz, const unsigned char *src, uint32_t len, int flush)
{
	// Gathered bytes came first and must be deflated first to keep the order. When src follows,
	// they go with Z_NO_FLUSH so that the flush, or the end of the stream, comes after the last
	// byte.
	if (gz->inLen) {
		if (!fwGzRun(gz, gz->in, gz->inLen, src ? Z_NO_FLUSH : flush))
			return false;
		gz->inLen = 0;
		if (!src)
			return true;
	}
	return fwGzRun(gz, src, len, flush);
}

static size_t fwGzWrite(FwGzStream *gz, const void *buf, size_t total)
{
	if (!gz->writing || gz->failed)
		return 0;
	gz->upos += (int64_t)total;
	// Small writes are only copied. With 65000 bytes gathered there is room for 536, so a write of
	// 600 deflates the gathered bytes and then its own 600 straight from the caller's buffer.
	if (total <= FW_GZ_BUFFER_SIZE - gz->inLen) {
		memcpy(gz->in + gz->inLen, buf, total);
		gz->inLen += (uint32_t)total;
		return total;
	}
	const unsigned char *p = (const unsigned char *)buf;
	size_t left = total;
	while (left) {
		// zlib counts input in 32 bits, so larger writes are passed in pieces of at most 1 GiB.
		uint32_t piece = left > 0x40000000u ? 0x40000000u : (uint32_t)left;
		if (!fwGzDeflate(gz, p, piece, Z_NO_FLUSH)) {
			// Takes back the part that was not accepted, so upos agrees with the returned count.
			gz->upos -= (int64_t)left;
			return total - left;
		}
		p += piece;
		left -= piece;
	}
	return total;
}

// Inflates the next block into `out`; false at the end or after an error.
static bool fwGzRefill(FwGzStream *gz)
{
	z_stream *zs = &gz->zs;
	// The old block is discarded even when nothing new can be read; afterwards outPos equals
	// outLen, which callers read as "empty".
	gz->outPos = gz->outLen = 0;
	if (gz->writing || gz->failed)
		return false;
	if (!gz->sniffed) {
		gz->sniffed = 1;
		size_t got = hkStreamRead(gz->in, 1, FW_GZ_BUFFER_SIZE, gz->s);
		zs->next_in = gz->in;
		zs->avail_in = (uInt)got;
		gz->ended = got < FW_GZ_BUFFER_SIZE;
		// The two bytes are the gzip signature. An empty file is not marked plain and simply ends;
		// a file of one byte cannot hold the signature and is passed through.
		gz->plain = got && !(got >= 2 && gz->in[0] == 0x1f && gz->in[1] == 0x8b);
	}
	// After sniffing, the first block is already in `in` and is delivered before more is read.
	if (gz->plain) {
		if (!zs->avail_in && !gz->ended) {
			size_t got = hkStreamRead(gz->in, 1, FW_GZ_BUFFER_SIZE, gz->s);
			zs->next_in = gz->in;
			zs->avail_in = (uInt)got;
			gz->ended = !got;
		}
		memcpy(gz->out, zs->next_in, zs->avail_in);
		gz->outLen = zs->avail_in;
		zs->avail_in = 0;
		return gz->outLen > 0;
	}
	zs->next_out = gz->out;
	zs->avail_out = FW_GZ_BUFFER_SIZE;
	// Repeats until at least one byte comes out, since a header or the end of a member can consume
	// input without producing any. A block is therefore often shorter than the buffer.
	while (zs->avail_out == FW_GZ_BUFFER_SIZE) {
		if (!zs->avail_in && !gz->ended) {
			size_t got = hkStreamRead(gz->in, 1, FW_GZ_BUFFER_SIZE, gz->s);
			zs->next_in = gz->in;
			zs->avail_in = (uInt)got;
			if (!got)
				gz->ended = 1;
		}
		if (!zs->avail_in && gz->ended)
			break;
		int zr = inflate(zs, Z_NO_FLUSH);
		if (zr == Z_STREAM_END) {
			// Another member may follow. The reset keeps next_in and avail_in, so inflating
			// continues with the bytes right after the finished member.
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
	gz->outLen = FW_GZ_BUFFER_SIZE - zs->avail_out;
	// Bytes inflated before an error are still handed out; the failure shows at the next refill.
	return gz->outLen > 0;
}

static size_t fwGzRead(FwGzStream *gz, void *buf, size_t total)
{
	size_t n = 0;
	while (n < total) {
		if (gz->outPos == gz->outLen && !fwGzRefill(gz))
			break;
		size_t take = gz->outLen - gz->outPos;
		if (take > total - n)
			take = total - n;
		memcpy((char *)buf + n, gz->out + gz->outPos, take);
		gz->outPos += (uint32_t)take;
		n += take;
	}
	gz->upos += (int64_t)n;
	return n;
}

static int fwGzGetc(FwGzStream *gz)
{
	unsigned char c;
	// Goes through an unsigned char, so byte 255 is returned as 255 and cannot be mistaken for the
	// -1 that marks the end.
	return fwGzRead(gz, &c, 1) == 1 ? c : -1;
}

static char *fwGzGets(FwGzStream *gz, char *buf, int size)
{
	if (size <= 0)
		return NULL;
	int n = 0;
	// Leaves one byte for the terminator. A line may span several inflated blocks, so copying goes
	// on until a newline, a full buffer or the end. The newline is kept, and no bytes at all gives
	// NULL.
	while (n < size - 1) {
		if (gz->outPos == gz->outLen && !fwGzRefill(gz))
			break;
		size_t avail = gz->outLen - gz->outPos, room = (size_t)(size - 1 - n);
		size_t lim = avail < room ? avail : room;
		const unsigned char *from = gz->out + gz->outPos;
		const unsigned char *nl = (const unsigned char *)memchr(from, '\n', lim);
		size_t len = nl ? (size_t)(nl - from) + 1 : lim;
		memcpy(buf + n, from, len);
		gz->outPos += (uint32_t)len;
		gz->upos += (int64_t)len;
		n += (int)len;
		if (nl)
			break;
	}
	if (!n)
		return NULL;
	buf[n] = 0;
	return buf;
}

// The new position, or -1. Reading moves forward by inflating (backward by
// starting over); writing moves forward by writing zeros.
static int64_t fwGzSeek(FwGzStream *gz, int64_t offset, int origin)
{
	// The uncompressed length is not known without inflating everything, so seeking from the end
	// is refused.
	if (origin == 2 || gz->failed)
		return -1;
	int64_t target = origin == 1 ? gz->upos + offset : offset;
	if (target < 0)
		return -1;
	if (gz->writing) {
		if (target < gz->upos)
			return -1;
		static const char zeros[4096] = {0};
		while (gz->upos < target) {
			size_t n = target - gz->upos > (int64_t)sizeof(zeros) ? sizeof(zeros) : (size_t)(target - gz->upos);
			if (fwGzWrite(gz, zeros, n) != n)
				return -1;
		}
		return gz->upos;
	}
	// upos - outPos is where the current block begins. With upos = 70000 and outPos = 4464 it
	// begins at 65536, and any target up to 65536 + outLen is reached by moving outPos, with no
	// inflating.
	int64_t blockStart = gz->upos - (int64_t)gz->outPos;
	if (target >= blockStart && target <= blockStart + (int64_t)gz->outLen) {
		gz->outPos = (uint32_t)(target - blockStart);
		gz->upos = target;
		return target;
	}
	if (target < gz->upos) {
		if (hkStreamSeek(gz->s, 0, 0))
			return -1;
		// Going back means starting over: leftover input is dropped and the first bytes are
		// sniffed again, as they decide between gzip and plain. Repeated backward seeks in a long
		// file are therefore costly.
		inflateReset(&gz->zs);
		gz->zs.avail_in = 0;
		gz->ended = gz->sniffed = gz->plain = 0;
		gz->outPos = gz->outLen = 0;
		gz->upos = 0;
	}
	char scratch[4096];
	while (gz->upos < target) {
		size_t n = target - gz->upos > (int64_t)sizeof(scratch) ? sizeof(scratch) : (size_t)(target - gz->upos);
		// A short read means the target lies past the end; the position then stays at the end.
		if (fwGzRead(gz, scratch, n) != n)
			return -1;
	}
	return gz->upos;
}

static int fwGzFlush(FwGzStream *gz)
{
	if (!gz->writing)
		return 0;
	if (gz->failed || !fwGzDeflate(gz, NULL, 0, Z_NO_FLUSH))
		return -1;
	return hkStreamFlush(gz->s) ? -1 : 0;
}

static int fwGzClose(FwGzStream *gz)
{
	// Order matters: Z_FINISH writes the remaining data and the gzip trailer through `s`, so it
	// must precede closing `s`, and both must precede freeing the buffers.
	bool finished = !gz->writing || (!gz->failed && fwGzDeflate(gz, NULL, 0, Z_FINISH));
	int r = hkStreamClose(gz->s);
	fwGzFree(gz);
	return finished && !r ? 0 : -1;
}

// ---- RAM-cached files --------------------------------------------------------------------

typedef struct RAMCachedFile {
	// A file held in memory for reading. While buffer is set, reads and seeks work on it; once it
	// has been dropped, calls pass to `file`. buffer_owned tells whether close frees the buffer
	// and closes `file`; wrapped memory has neither an owned buffer nor a file.
	FileWrapper *file;
	char *buffer;
	uint32_t pos;
	uint32_t bufferlen;
	uint32_t assert_on_write : 1;
	uint32_t buffer_owned : 1;
} RAMCachedFile;
// Two pointers, two 32-bit numbers and one word of bit fields make 20 bytes with 4-byte pointers,
// so the build stops for a target with 8-byte pointers.
static_assert(sizeof(RAMCachedFile) == 20, "the RAM-cached record is 20 bytes");


static FileWrapper *fwWrapRAMCached(RAMCachedFile *rcf, const char *file, int line)
{
	FileWrapper *fw = fwAlloc();
	fw->h.iomode = IO_RAMCACHED;
	fw->h.fptr = rcf;
	fw->h.caller_fname = file;
	fw->h.flags_line = (uint32_t)line << 2;
	return fw;
}

FileWrapper *fileOpenRAMCached_dbg(const char *name, const char *how, const char *file, int line)
{
	FileWrapper *real = x_fopen_dbg(name, how, file, line);
	if (!real)
		return NULL;
	RAMCachedFile *rcf =
		(RAMCachedFile *)memTrackCalloc(1, sizeof(RAMCachedFile), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// From here on the cached wrapper owns `real`, which stays open until the wrapper is closed,
	// so that reading can fall back to it after fileRAMCachedFreeCache.
	rcf->file = real;
	rcf->assert_on_write = 1;
	rcf->buffer_owned = 1;
	FileWrapper *fw = fwWrapRAMCached(rcf, file, line);
	size_t n = strlen(name);
	fw->h.nameptr = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(fw->h.nameptr, name, n + 1);
	fw->h.flags_line |= FW_NAME_NEEDS_FREEING;
	uint64_t iFileSize = (uint64_t)fileGetSize64(real);
	assert(iFileSize <= (size_t)-1);
	rcf->bufferlen = (uint32_t)iFileSize;
	// An empty file still gets a one-byte block, because a null buffer means "cache dropped" in
	// the other calls.
	rcf->buffer = (char *)memTrackMalloc(rcf->bufferlen ? rcf->bufferlen : 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	size_t r = rcf->bufferlen ? x_fread(rcf->buffer, 1, rcf->bufferlen, real) : 0;
	assert(r == rcf->bufferlen);
	if (r != rcf->bufferlen && r <= rcf->bufferlen)
		rcf->bufferlen = (uint32_t)r;
	return fw;
}

// The memory is borrowed, not copied: it must stay valid and unchanged in size until the wrapper
// is closed, and the caller frees it. With no file behind it, such a wrapper cannot be switched to
// writing.
FileWrapper *fileWrapMemoryAsRAMCached_dbg(const void *buffer, uint32_t size, const char *file, int line)
{
	if (!buffer) {
		assert(buffer);
		return NULL;
	}
	RAMCachedFile *rcf =
		(RAMCachedFile *)memTrackCalloc(1, sizeof(RAMCachedFile), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	rcf->buffer = (char *)buffer;
	rcf->bufferlen = size;
	rcf->assert_on_write = 1;
	return fwWrapRAMCached(rcf, file, line);
}

void fileRAMCachedSetAssertOnWrite(FileWrapper *f, int on)
{
	if (!HK_CHECK(f && f->h.iomode == IO_RAMCACHED, "f->iomode == IO_RAMCACHED", NULL))
		return;
	((RAMCachedFile *)f->h.fptr)->assert_on_write = on != 0;
}

void fileRAMCachedFreeCache(FileWrapper *f)
{
	if (!HK_CHECK(f && f->h.iomode == IO_RAMCACHED, "f->iomode == IO_RAMCACHED", NULL))
		return;
	RAMCachedFile *rcf = (RAMCachedFile *)f->h.fptr;
	if (!rcf->buffer) {
		assert(rcf->buffer);
		return;
	}
	if (!rcf->buffer_owned) {
		assertmsg(rcf->buffer_owned, "RAMCached: We can only switch to read/write mode if we own the buffer, since without one, there's no file to fall back to.");
		return;
	}
	// Loading left the real file at its end, so it is moved to where the cached reader had got to
	// before the cache goes. Afterwards reads continue at the same place, and writes are allowed.
	x_fseek(rcf->file, rcf->pos, 0);
	rcf->assert_on_write = 0;
	memTrackFree(rcf->buffer, MEMTRACK_BLOCK_ORDINARY);
	rcf->buffer = NULL;
	rcf->pos = rcf->bufferlen = 0;
}

int fileRAMCachedHoldsOwnCopy(FileWrapper *f)
{
	if (!f || f->h.iomode != IO_RAMCACHED)
		return 0;
	RAMCachedFile *rcf = (RAMCachedFile *)f->h.fptr;
	return rcf->buffer && rcf->buffer_owned;
}

// The checks before a write-kind call; false when there is no file to act on.
static bool fwRcfWritable(RAMCachedFile *rcf)
{
	// Both must hold before writing: the write check switched off and the cache dropped. A write
	// to the file behind a live cache would leave the cached bytes out of date.
	assert(!rcf->assert_on_write);
	assert(!rcf->buffer);
	return rcf->file != NULL;
}

// ---- Close ---------------------------------------------------------------------------------

int x_fclose(FileWrapper *fw)
{
	if (!fw)
		return 1;
	// The name, if owned, goes first, then the handle by mode, and the wrapper itself last. fw is
	// invalid after this call, whatever the result.
	if (fw->h.flags_line & FW_NAME_NEEDS_FREEING)
		memTrackFree(fw->h.nameptr, MEMTRACK_BLOCK_ORDINARY);
	fw->h.nameptr = NULL;
	fw->h.flags_line &= ~FW_NAME_NEEDS_FREEING;
	void *fptr = fw->h.fptr;
	fw->h.fptr = NULL;
	int r;
	switch (fw->h.iomode) {
	case IO_CRT: {
		PERFINFO_AUTO_START_BLOCKING("x_fclose:fclose");
		// Gathered writes must reach the stream while it is still open. A failure here, or one
		// recorded earlier by the buffer, turns a successful close into -1, so the caller learns
		// that data was lost.
		int flushed = fw->write_buffer ? fileWriteBehindFlush(fw->write_buffer, (HkStream *)fptr) : 0;
		if (flushed || (fw->write_buffer && fw->write_buffer->failed))
			fw->h.flags_line |= FW_WRITE_ERROR;
		r = hkStreamClose((HkStream *)fptr);
		if (!r && fw->write_buffer && (fw->h.flags_line & FW_WRITE_ERROR))
			r = -1;
		PERFINFO_AUTO_STOP();
		break;
	}
	case IO_GZ:
		PERFINFO_AUTO_START_BLOCKING("x_fclose:gzclose");
		r = fwGzClose((FwGzStream *)fptr);
		PERFINFO_AUTO_STOP();
		break;
	case IO_PIG:
		r = s_pigCalls->close(fptr);
		break;
	case IO_STUFFBUFF:
		addBinaryDataToStuffBuff((StuffBuff *)fptr, "", 1);
		r = 0;
		break;
	case IO_ESTRING:
		r = 0;
		break;
	case IO_NETFILE:
		if (s_netCalls)
			s_netCalls->close(fptr);
		r = 0;
		break;
	case IO_MASTER_DISK_LAYOUT:
		s_layoutCalls->close(fptr);
		r = 0;
		break;
	case IO_WINIO:
		PERFINFO_AUTO_START_BLOCKING("x_fclose:CloseHandle");
		r = CloseHandle((HANDLE)fptr) ? 0 : 1;
		PERFINFO_AUTO_STOP();
		break;
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fptr;
		if (rcf->buffer_owned) {
			memTrackFree(rcf->buffer, MEMTRACK_BLOCK_ORDINARY);
			// The real file was opened together with the cache and is closed with it. This also
			// holds after the cache was dropped, as buffer_owned stays set.
			x_fclose(rcf->file);
		}
		memTrackFree(rcf, MEMTRACK_BLOCK_ORDINARY);
		r = -1;
		break;
	}
	default:
		PERFINFO_AUTO_START("x_fclose:default");
		PERFINFO_AUTO_STOP();
		r = -1;
		break;
	}
	fwRelease(fw);
	return r;
}

// ---- Byte calls ----------------------------------------------------------------------------

#define FW_WRITE_ONLY_TEXT "String Wrapper Files are write-only"
#define FW_NO_BINARY_GETS "fgets not supported on binary files"

int x_fgetc(FileWrapper *fw)
{
	if (!fw)
		return -1;
	switch (fw->h.iomode) {
	case IO_CRT:
		return hkStreamGetc((HkStream *)fw->h.fptr);
	case IO_GZ:
		return fwGzGetc((FwGzStream *)fw->h.fptr);
	case IO_STUFFBUFF:
	case IO_ESTRING:
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return 0;
	case IO_WINIO: {
		unsigned char c;
		// Each byte costs a ReadFile call in this mode, as there is no buffering here; reading in
		// blocks is far cheaper.
		return x_fread(&c, 1, 1, fw) == 1 ? c : -1;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		if (!rcf->buffer)
			return x_fgetc(rcf->file);
		if (rcf->pos >= rcf->bufferlen)
			return -1;
		return (unsigned char)rcf->buffer[rcf->pos++];
	}
	case IO_PIG:
		return s_pigCalls->getc(fw->h.fptr, fw->h.caller_fname, fwLine(fw));
	case IO_NETFILE:
		assertmsg(0, "x_fgetc:error");
		return -1;
	case IO_MASTER_DISK_LAYOUT:
		return s_layoutCalls->getc(fw->h.fptr);
	default:
		PERFINFO_AUTO_START("x_fgetc:default");
		PERFINFO_AUTO_STOP();
		assertmsg(0, "x_fgetc:default");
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
		// With a write-behind buffer, bytes must go through it; writing to the stream directly
		// would put them ahead of those still waiting.
		if (fw->write_buffer)
			return fileWriteBehindPutc(fw->write_buffer, b, (HkStream *)fw->h.fptr);
		return hkStreamPutc(b, (HkStream *)fw->h.fptr);
	case IO_GZ:
		return fwGzWrite((FwGzStream *)fw->h.fptr, &b, 1) == 1 ? b : -1;
	case IO_STUFFBUFF:
		addBinaryDataToStuffBuff((StuffBuff *)fw->h.fptr, &b, 1);
		return 1;
	case IO_ESTRING:
		estrConcatInline((char **)fw->h.fptr, (const char *)&b, 1, fw->h.caller_fname, fwLine(fw));
		return 1;
	case IO_WINIO:
		return x_fwrite(&b, 1, 1, fw) == 1 ? b : -1;
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return fwRcfWritable(rcf) ? x_fputc(c, rcf->file) : -1;
	}
	case IO_PIG:
	case IO_NETFILE:
	case IO_MASTER_DISK_LAYOUT:
		assertmsg(0, "x_fputc:error");
		return -1;
	default:
		PERFINFO_AUTO_START("x_fputc:default");
		PERFINFO_AUTO_STOP();
		assertmsg(0, "x_fputc:default");
		return -1;
	}
}

// ---- Seek and tell -----------------------------------------------------------------------

int64_t x_fseek(FileWrapper *fw, int64_t offset, int origin)
{
	if (!fw)
		return -1;
	switch (fw->h.iomode) {
	case IO_CRT: {
		HkStream *s = (HkStream *)fw->h.fptr;
		if (fw->write_buffer)
			return fileWriteBehindSeek(fw->write_buffer, offset, origin, s);
		int64_t to = offset;
		// Turns the offset into an absolute position first, so the stream is asked for seeks from
		// the start alone.
		if (origin == 1)
			to += hkStreamTell(s);
		else if (origin == 2)
			to += (uint32_t)hkStreamLength(s);
		else if (origin != 0)
			assertmsg(0, "x_fseek: bad origin");
		PERFINFO_AUTO_START_BLOCKING("x_fseek:crt");
		int r = hkStreamSeek(s, to, 0);
		PERFINFO_AUTO_STOP();
		return r;
	}
	case IO_GZ:
		return fwGzSeek((FwGzStream *)fw->h.fptr, (int32_t)offset, origin);
	case IO_STUFFBUFF:
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return 0;
	case IO_ESTRING: {
		char **h = (char **)fw->h.fptr;
		int64_t len = estrLength(h);
		// An EString has no separate position: writes append, so its length is the position, and
		// seeking changes the length. With length 10, offset -3 from the end cuts it to 7. The
		// result is kept between 0 and 0xFFFFFFFF.
		int64_t to = origin == 0 ? offset : origin == 2 ? len + offset : len;
		if (to < 0)
			to = 0;
		if (to > 0xFFFFFFFFll)
			to = 0xFFFFFFFFll;
		if (to != len)
			estrSetSize_dbg(h, (uint32_t)to, fw->h.caller_fname, fwLine(fw));
		return estrLength(h);
	}
	case IO_WINIO: {
		if (origin < 0 || origin > 2) {
			assertmsg(0, "x_fseek: bad origin");
			return -1;
		}
		static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
		LARGE_INTEGER to;
		to.QuadPart = offset;
		PERFINFO_AUTO_START_BLOCKING("x_fseek:SetFilePointerEx");
		BOOL ok = SetFilePointerEx((HANDLE)fw->h.fptr, to, NULL, methods[origin]);
		PERFINFO_AUTO_STOP();
		return ok ? 0 : 1;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		if (!rcf->buffer)
			return x_fseek(rcf->file, offset, origin);
		int64_t dist = offset;
		if (origin == 0)
			HK_CHECK(dist >= 0, "dist>=0", NULL);
		else if (origin == 1)
			dist += rcf->pos;
		else if (origin == 2)
			dist += rcf->bufferlen;
		else
			assertmsg(0, "x_fseek: bad origin");
		// The end itself is a valid position. Outside the range the position goes to the end and
		// -1 is returned: with 100 bytes, position 40 and offset 70 from there, 110 is too far, so
		// pos becomes 100.
		if (dist >= 0 && dist <= (int64_t)rcf->bufferlen) {
			rcf->pos = (uint32_t)dist;
			return 0;
		}
		rcf->pos = rcf->bufferlen;
		return -1;
	}
	case IO_PIG:
		s_pigCalls->seek(fw->h.fptr, (int32_t)offset, origin);
		return 0;
	case IO_NETFILE:
		return s_netCalls ? s_netCalls->seek(fw->h.fptr, offset, origin) : -1;
	case IO_MASTER_DISK_LAYOUT:
		s_layoutCalls->seek(fw->h.fptr, (int32_t)offset, origin);
		return 0;
	default:
		PERFINFO_AUTO_START("x_fseek:default");
		PERFINFO_AUTO_STOP();
		return -1;
	}
}

int64_t x_ftell(FileWrapper *fw)
{
	if (!fw)
		return -1;
	switch (fw->h.iomode) {
	case IO_CRT:
		// The stream does not know about gathered bytes, so the buffer keeps the position.
		if (fw->write_buffer)
			return fileWriteBehindTell(fw->write_buffer);
		return hkStreamTell((HkStream *)fw->h.fptr);
	case IO_GZ:
		return ((FwGzStream *)fw->h.fptr)->upos;
	case IO_STUFFBUFF:
		return ((StuffBuff *)fw->h.fptr)->idx;
	case IO_ESTRING:
		return estrLength((char **)fw->h.fptr);
	case IO_WINIO: {
		LARGE_INTEGER zero, at;
		zero.QuadPart = 0;
		if (!SetFilePointerEx((HANDLE)fw->h.fptr, zero, &at, FILE_CURRENT))
			return -1;
		return at.QuadPart;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return rcf->buffer ? (int64_t)rcf->pos : x_ftell(rcf->file);
	}
	case IO_PIG:
		return s_pigCalls->tell(fw->h.fptr);
	case IO_NETFILE:
		return s_netCalls ? s_netCalls->tell(fw->h.fptr) : -1;
	case IO_MASTER_DISK_LAYOUT:
		return s_layoutCalls->tell(fw->h.fptr);
	default:
		PERFINFO_AUTO_START("x_ftell:default");
		PERFINFO_AUTO_STOP();
		return -1;
	}
}

// ---- Read and write ------------------------------------------------------------------------

size_t x_fread(void *buf, size_t size, size_t count, FileWrapper *fw)
{
	// A zero size is sorted out first, which also keeps the divisions by size below valid.
	if (!size || !count)
		return 0;
	if (!buf) {
		assert(buf);
		return 0;
	}
	if (!fw)
		return (size_t)-1;
	switch (fw->h.iomode) {
	case IO_CRT: {
		g_fileStats.fread_count++;
		PERFINFO_AUTO_START_BLOCKING("x_fread:fread");
		size_t r = hkStreamRead(buf, size, count, (HkStream *)fw->h.fptr);
		PERFINFO_AUTO_STOP();
		return r;
	}
	case IO_GZ: {
		g_fileStats.fread_count++;
		PERFINFO_AUTO_START("x_fread:gzread");
		// Whole items are counted, though a partial one is consumed too: with 10 bytes left, 3
		// items of 4 bytes give 2, and the position moves by 10.
		size_t r = fwGzRead((FwGzStream *)fw->h.fptr, buf, size * count) / size;
		PERFINFO_AUTO_STOP();
		return r;
	}
	case IO_PIG:
		g_fileStats.fread_count++;
		return s_pigCalls->read(fw->h.fptr, buf, (int32_t)(size * count), fw->h.caller_fname, fwLine(fw)) / size;
	case IO_STUFFBUFF:
	case IO_ESTRING:
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return 0;
	case IO_WINIO: {
		g_fileStats.fread_count++;
		PERFINFO_AUTO_START_BLOCKING("x_fread:ReadFile");
		size_t total = size * count, done = 0;
		char *p = (char *)buf;
		while (done < total) {
			// ReadFile takes a 32-bit count, so large reads go in pieces. A piece that comes back
			// short means the end was reached; after an error the bytes read so far still count.
			DWORD piece = total - done > 0x7FFFFFFFu ? 0x7FFFFFFFu : (DWORD)(total - done), got = 0;
			if (!ReadFile((HANDLE)fw->h.fptr, p + done, piece, &got, NULL))
				break;
			done += got;
			if (got < piece)
				break;
		}
		PERFINFO_AUTO_STOP();
		return done / size;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		if (!rcf->buffer)
			return x_fread(buf, size, count, rcf->file);
		if (rcf->pos >= rcf->bufferlen) {
			assert(rcf->pos < rcf->bufferlen);
			return 0;
		}
		// Rounds down to whole items and, unlike the gzip case, leaves a partial one unread: with
		// 10 bytes left and 4-byte items, 2 are copied and 2 bytes remain.
		size_t left = (rcf->bufferlen - rcf->pos) / size;
		if (count > left)
			count = left;
		memcpy(buf, rcf->buffer + rcf->pos, size * count);
		rcf->pos += (uint32_t)(size * count);
		return count;
	}
	case IO_NETFILE:
		g_fileStats.fread_count++;
		return s_netCalls ? s_netCalls->read(buf, (uint64_t)size * count, fw->h.fptr) / size : 0;
	case IO_MASTER_DISK_LAYOUT:
		g_fileStats.fread_count++;
		return (size_t)s_layoutCalls->read(fw->h.fptr, buf, (int32_t)(size * count)) / size;
	default:
		PERFINFO_AUTO_START("x_fread:default");
		PERFINFO_AUTO_STOP();
		return (size_t)-1;
	}
}

size_t x_fwrite(const void *buf, size_t size, size_t count, FileWrapper *fw)
{
	if (!size || !count || !fw)
		return 0;
	switch (fw->h.iomode) {
	case IO_CRT: {
		g_fileStats.fwrite_count++;
		HkStream *s = (HkStream *)fw->h.fptr;
		if (fw->write_buffer)
			return fileWriteBehindWrite(fw->write_buffer, buf, size, count, s);
		PERFINFO_AUTO_START_BLOCKING("x_fwrite:fwrite");
		size_t r = hkStreamWrite(buf, size, count, s);
		PERFINFO_AUTO_STOP();
		return r;
	}
	case IO_GZ:
		g_fileStats.fwrite_count++;
		return fwGzWrite((FwGzStream *)fw->h.fptr, buf, size * count) / size;
	case IO_STUFFBUFF:
		addBinaryDataToStuffBuff((StuffBuff *)fw->h.fptr, buf, (int)(size * count));
		return size * count;
	case IO_ESTRING:
		estrConcatInline((char **)fw->h.fptr, buf, (uint32_t)(size * count), fw->h.caller_fname, fwLine(fw));
		return size * count;
	case IO_NETFILE:
		return (size_t)-1;
	case IO_WINIO: {
		g_fileStats.fwrite_count++;
		DWORD want = (DWORD)(size * count), written = 0;
		PERFINFO_AUTO_START_BLOCKING("x_fwrite:WriteFile");
		BOOL ok = WriteFile((HANDLE)fw->h.fptr, buf, want, &written, NULL);
		PERFINFO_AUTO_STOP();
		// Remembered in the wrapper, so x_ferror reports the short write later, even if this
		// result was ignored.
		if (written < want)
			fw->h.flags_line |= FW_WRITE_ERROR;
		return ok ? written / size : 0;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return fwRcfWritable(rcf) ? x_fwrite(buf, size, count, rcf->file) : 0;
	}
	case IO_PIG:
		assertmsg(0, "x_fwrite:error");
		return 0;
	case IO_MASTER_DISK_LAYOUT:
		g_fileStats.fwrite_count++;
		return (size_t)s_layoutCalls->write(fw->h.fptr, buf, (int32_t)(size * count)) / size;
	default:
		PERFINFO_AUTO_START("x_fwrite:default");
		PERFINFO_AUTO_STOP();
		return (size_t)-1;
	}
}

int x_vfprintf(FileWrapper *fw, const char *format, va_list args)
{
	char small[1024];
	int n = 0;
	// Short text is formatted in `small`. The free call is given both pointers because text may or
	// may not be that buffer.
	char *text = printfFormatTemp(small, sizeof(small), &n, format, args);
	int r = n ? (int)fileWrapperWriteFast(fw, text, (size_t)n) : 0;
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

char *x_fgets(char *buf, int size, FileWrapper *fw)
{
	if (!fw || !buf || size <= 0)
		return NULL;
	switch (fw->h.iomode) {
	case IO_CRT:
		return hkStreamGets(buf, size, (HkStream *)fw->h.fptr);
	case IO_GZ:
		return fwGzGets((FwGzStream *)fw->h.fptr, buf, size);
	case IO_STUFFBUFF:
	case IO_ESTRING:
		assertmsg(0, FW_WRITE_ONLY_TEXT);
		return NULL;
	case IO_WINIO:
	case IO_RAMCACHED:
		assertmsg(0, FW_NO_BINARY_GETS);
		return NULL;
	case IO_NETFILE:
		return NULL;
	case IO_MASTER_DISK_LAYOUT:
		return s_layoutCalls->gets(fw->h.fptr, buf, size);
	case IO_PIG:
		return s_pigCalls->gets(fw->h.fptr, buf, size, fw->h.caller_fname, fwLine(fw));
	default:
		PERFINFO_AUTO_START("x_fgets:default");
		PERFINFO_AUTO_STOP();
		return NULL;
	}
}

int x_fflush(FileWrapper *fw)
{
	if (!fw)
		return 0;
	switch (fw->h.iomode) {
	case IO_CRT: {
		HkStream *s = (HkStream *)fw->h.fptr;
		int r = 0;
		if (fw->write_buffer && (fileWriteBehindFlush(fw->write_buffer, s) || fw->write_buffer->failed)) {
			fw->h.flags_line |= FW_WRITE_ERROR;
			r = -1;
		}
		PERFINFO_AUTO_START_BLOCKING("x_fflush:fflush");
		if (hkStreamFlush(s))
			r = -1;
		PERFINFO_AUTO_STOP();
		// A flush failure is reported only for files with a write-behind buffer; other run-time
		// streams return 0 here, and their state is asked for with x_ferror.
		return fw->write_buffer ? r : 0;
	}
	case IO_GZ:
		return fwGzFlush((FwGzStream *)fw->h.fptr);
	case IO_WINIO:
		FlushFileBuffers((HANDLE)fw->h.fptr);
		return 0;
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return fwRcfWritable(rcf) ? x_fflush(rcf->file) : 0;
	}
	default:
		return 0;
	}
}

int x_ferror(FileWrapper *fw)
{
	if (!fw)
		return 0;
	if (fw->h.flags_line & FW_WRITE_ERROR)
		return 1;
	switch (fw->h.iomode) {
	case IO_CRT:
		return hkStreamError((HkStream *)fw->h.fptr) || (fw->write_buffer && fw->write_buffer->failed);
	case IO_GZ: {
		FwGzStream *gz = (FwGzStream *)fw->h.fptr;
		// Asking for the error state of a gzip writer first deflates what is gathered and flushes
		// the stream, so a pending failure shows up now. For a reader the flush does nothing.
		fwGzFlush(gz);
		return gz->failed ? Z_ERRNO : 0;
	}
	default:
		return 0;
	}
}

int x_feof(FileWrapper *fw)
{
	if (!fw)
		return 1;
	switch (fw->h.iomode) {
	case IO_CRT: {
		HkStream *s = (HkStream *)fw->h.fptr;
		// Compares position and length, so this is true as soon as the last byte has been read,
		// without the extra failed read that C's feof needs. An unknown position or length counts
		// as the end.
		int64_t at = hkStreamTell(s), len = hkStreamLength(s);
		return at < 0 || len < 0 || at >= len || hkStreamEof(s);
	}
	case IO_GZ: {
		FwGzStream *gz = (FwGzStream *)fw->h.fptr;
		if (gz->writing)
			return 1;
		// Has to try a refill to know whether more data follows. The inflated block stays in `out`
		// for the next read, so nothing is lost.
		if (gz->outPos == gz->outLen && !fwGzRefill(gz))
			return 1;
		return 0;
	}
	case IO_WINIO: {
		LARGE_INTEGER zero, pos, size;
		zero.QuadPart = 0;
		if (!SetFilePointerEx((HANDLE)fw->h.fptr, zero, &pos, FILE_CURRENT) || !GetFileSizeEx((HANDLE)fw->h.fptr, &size))
			return 1;
		return pos.QuadPart >= size.QuadPart;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return rcf->buffer ? rcf->pos >= rcf->bufferlen : x_feof(rcf->file);
	}
	case IO_PIG:
		return s_pigCalls->eof(fw->h.fptr);
	case IO_MASTER_DISK_LAYOUT:
		return s_layoutCalls->tell(fw->h.fptr) >= s_layoutCalls->size(fw->h.fptr);
	default:
		return 1;
	}
}

int x_setvbuf(FileWrapper *fw, char *buffer, int type, size_t size)
{
	(void)buffer;
	if (fw && fw->h.iomode == IO_CRT)
		return hkStreamSetvbuf((HkStream *)fw->h.fptr, type, size);
	if (fw && fw->h.iomode == IO_PIG)
		return s_pigCalls->setvbuf(fw->h.fptr, type);
	return 0;
}

// ---- Sizes and helpers ---------------------------------------------------------------------

int64_t fileGetSize64(FileWrapper *fw)
{
	switch (fw->h.iomode) {
	case IO_CRT: {
		int64_t len = hkStreamLength((HkStream *)fw->h.fptr);
		return len < 0 ? 0 : (uint32_t)len;
	}
	case IO_GZ: {
		// The length of the compressed file behind the stream.
		int64_t len = hkStreamLength(((FwGzStream *)fw->h.fptr)->s);
		return len < 0 ? 0 : len;
	}
	case IO_WINIO: {
		LARGE_INTEGER size;
		return GetFileSizeEx((HANDLE)fw->h.fptr, &size) ? size.QuadPart : 0;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return rcf->buffer ? rcf->bufferlen : fileGetSize(rcf->file);
	}
	case IO_PIG:
		return s_pigCalls->size(fw->h.fptr);
	case IO_MASTER_DISK_LAYOUT:
		return s_layoutCalls->size(fw->h.fptr);
	default:
		assertmsg(0, "fileGetSize64: not supported");
		return 0;
	}
}

int fileGetSize(FileWrapper *fw)
{
	int64_t size = fileGetSize64(fw);
	if (size > 2147483647) {
		// The error is raised once per run, for the first oversized file. The value is still
		// returned cut to 32 bits: 3000000000 comes out as -1294967296. Callers that may meet such
		// files need fileGetSize64.
		static LONG s_reported;
		if (!InterlockedExchange(&s_reported, 1))
			ErrorFilenamef(__FILE__, __LINE__, fw->h.nameptr, "File size too large to be returned by fileGetSize: %I64d",
				size);
	}
	return (int)(uint32_t)size;
}

int fileSetSize(FileWrapper *fw, int64_t size)
{
	switch (fw->h.iomode) {
	case IO_CRT:
		// Run-time streams may be set to less than 128 MiB here; larger sizes are refused with 1,
		// and assert in development mode.
		if (size >= 134217728) {
			if (isDevelopmentMode())
				assertmsg(0, "Too large of a file!");
			return 1;
		}
		// Gathered bytes are written before the length changes; flushed later, they could extend
		// the file again.
		if (fw->write_buffer)
			fileWriteBehindFlush(fw->write_buffer, (HkStream *)fw->h.fptr);
		return hkStreamSetLength((HkStream *)fw->h.fptr, size) ? 1 : 0;
	case IO_WINIO: {
		LARGE_INTEGER to;
		to.QuadPart = size;
		// SetEndOfFile cuts or extends at the current position, so the position is moved there
		// first and remains at the new end afterwards.
		SetFilePointerEx((HANDLE)fw->h.fptr, to, NULL, FILE_BEGIN);
		SetEndOfFile((HANDLE)fw->h.fptr);
		return 0;
	}
	case IO_RAMCACHED: {
		RAMCachedFile *rcf = (RAMCachedFile *)fw->h.fptr;
		return fwRcfWritable(rcf) ? fileSetSize(rcf->file, size) : 1;
	}
	default:
		assertmsg(0, "Not supported");
		return 1;
	}
}

void *fileRealPointer(FileWrapper *fw)
{
	if (!fw)
		return NULL;
	switch (fw->h.iomode) {
	case IO_CRT:
	// The type behind the result differs: an HkStream for IO_CRT, an FwGzStream for IO_GZ. Check
	// the mode before casting.
	case IO_GZ:
		return fw->h.fptr;
	case IO_PIG:
	case IO_STUFFBUFF:
	case IO_ESTRING:
	case IO_MASTER_DISK_LAYOUT:
		return NULL;
	default:
		assertmsg(0, "fileRealPointer: not supported");
		return NULL;
	}
}

void *fileGetOSReadHandle(FileWrapper *fw)
{
	if (fw && fw->h.iomode == IO_WINIO) {
		// Opens a second, independent handle by name, with its own position, which the caller must
		// close. Write sharing is needed because the wrapper's own handle may have write access,
		// and Windows would then refuse this open. Failure is INVALID_HANDLE_VALUE, not null.
		HANDLE h = CreateFile_UTF8(fw->h.nameptr, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
			FILE_ATTRIBUTE_NORMAL, NULL);
		return h;
	}
	if (fw && fw->h.iomode == IO_PIG)
		return s_pigCalls->os_read_handle(fw->h.fptr);
	assertmsg(0, "fileGetOSReadHandle: not supported");
	return INVALID_HANDLE_VALUE;
}

// ---- Standard streams ------------------------------------------------------------------------

static FileWrapper s_stdoutWrapper, s_stderrWrapper, s_wrappedFILE;

static FileWrapper *fwStdWrapper(FileWrapper *fw, DWORD which, const char *name)
{
	// Set up at first use and kept for later calls. If the process has no such stream, fptr
	// remains null, NULL is returned, and the next call tries again.
	if (!fw->h.fptr) {
		fw->h.fptr = hkStreamFromHandle(GetStdHandle(which), 1, 0);
		fw->h.iomode = IO_CRT;
		fw->h.nameptr = (char *)name;
		fw->h.caller_fname = __FILE__;
	}
	return fw->h.fptr ? fw : NULL;
}

FileWrapper *fileGetStdout(void)
{
	return fwStdWrapper(&s_stdoutWrapper, STD_OUTPUT_HANDLE, "stdout");
}

FileWrapper *fileGetStderr(void)
{
	return fwStdWrapper(&s_stderrWrapper, STD_ERROR_HANDLE, "stderr");
}

int x_fflushall(void)
{
	// Covers the two standard wrappers, and only if they have been used; files opened through
	// x_fopen are not flushed. Returns how many were.
	FileWrapper *const streams[] = {&s_stdoutWrapper, &s_stderrWrapper};
	int n = 0;
	for (FileWrapper *fw : streams) {
		if (fw->h.fptr) {
			x_fflush(fw);
			n++;
		}
	}
	return n;
}

FileWrapper *fileWrapFILE(HkStream *stream)
{
	// There is a single static wrapper for this, so a second call redirects the pointer returned
	// by the first. Finish with one stream before wrapping the next.
	s_wrappedFILE.h.fptr = stream;
	s_wrappedFILE.h.iomode = IO_CRT;
	s_wrappedFILE.h.caller_fname = __FILE__;
	return &s_wrappedFILE;
}

FileIOMode fileWrapperGetMode(FileWrapper *fw)
{
	return (FileIOMode)fw->h.iomode;
}

const char *fileWrapperGetName(FileWrapper *fw)
{
	// Borrowed from the wrapper and valid until it is closed. It is null for in-memory writers,
	// which have no name.
	return fw->h.nameptr;
}
