// In-process dumps (see superassertdumps.h).
#include <windows.h>
#include <wine/exception.h>

#include <string.h>

#include "superassertdumps.h"

#include "errorprint.h"
#include "estring.h"
#include "fileutil.h"
#include "superassert.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"

// The limit counts bytes in utf8 but wchar_t units in wide, so a path with multi-byte characters
// reaches it in utf8 first.
#define DUMP_PATH_CHARS 266 // 265 characters and the terminator

// One cached path in both encodings. Once computed is set the text stays as it is, so the time
// stamp in the name is the same for the write, the zip and the later getters. fixed lets a name
// set from outside survive superassertResetDumpPaths.
typedef struct DumpPath {
	int computed;
	int fixed; // set from outside
	char utf8[DUMP_PATH_CHARS];
	wchar_t wide[DUMP_PATH_CHARS];
} DumpPath;

static DumpPath sMini, sFull;
// A mask: 3 means both kinds are written.
static int sWritten;                 // 1 mini, 2 full
// writeKind sets this before a write and writeDumpFile copies it into the request, so a direct
// writeDumpFile call uses the type the last kind left here.
static DWORD sDumpType = 0x101;
static const DWORD kFallbackType = 1; // data segments
// One guard per kind, so a full dump in progress does not keep a mini dump from being written.
static volatile int sMiniGuard, sFullGuard;
static char sLogFileName[260];
static int sDumpWaitMs = 60000;
static SuperassertDumpWriter sWriterHook;
static SuperassertDumpUnload sUnloadHook;
static SuperassertMessageBoxFn sMessageBox;

// Cuts to size - 1 bytes and terminates: 300 bytes into a 266-byte buffer keep the first 265. size
// must be at least 1, since size - 1 would wrap at 0, and src must not be null.
static void copyText(char *dst, size_t size, const char *src)
{
	size_t n = strlen(src);
	if (n > size - 1)
		n = size - 1;
	memcpy(dst, src, n);
	dst[n] = 0;
}

static void setWide(DumpPath *p)
{
	// A failed conversion leaves an empty wide path rather than leftovers of an earlier one.
	if (UTF8ToWideStrConvert(p->utf8, p->wide, DUMP_PATH_CHARS) <= 0 && p->utf8[0])
		p->wide[0] = 0;
}

static void setName(DumpPath *p, const char *path)
{
	if (path && path[0]) {
		copyText(p->utf8, sizeof(p->utf8), path);
		setWide(p);
		p->fixed = 1;
		p->computed = 1;
	} else {
		// With computed back at 0, the next getter builds the automatic name.
		p->utf8[0] = 0;
		p->wide[0] = 0;
		p->fixed = 0;
		p->computed = 0;
	}
}

void superassertSetMiniDumpName(const char *path) { setName(&sMini, path); }
void superassertSetFullDumpName(const char *path) { setName(&sFull, path); }

// The UTC date and time text with every ":" and blank turned into "_".
static void timeStampText(char *buf, int size)
{
	timeMakeDateStringFromSecondsSince2000(buf, size, timeSecondsSince2000());
	for (char *c = buf; *c; c++)
		if (*c == ':' || *c == ' ')
			*c = '_';
}

// Builds the automatic name on first use. With mode 0x10 and suffix ".mdmp", "C:\app\game.exe"
// becomes "C:\app\game.exe.<stamp>.mdmp"; with neither stamp bit the name is the same on every
// run, so a new dump replaces the last one.
static void computePath(DumpPath *p, const char *suffix)
{
	if (p->computed)
		return;
	uint32_t mode = superassertGetMode();
	char *exe = NULL, *temp = NULL;
	GetModuleFileName_UTF8(NULL, &exe);
	char path[1024];
	path[0] = 0;
	// Without a usable temporary folder the executable's full path is taken, and the stamp is
	// still added, because that test looks at the mode alone.
	if ((mode & 0x2000) && GetTempPath_UTF8(&temp) && temp && temp[0]) {
		// The executable's file name: after the last "/" of its path in
		// forward-slash form.
		const char *name = exe ? exe : "";
		for (const char *c = name; *c; c++)
			if (*c == '/' || *c == '\\')
				name = c + 1;
		// No separator is put between the two parts: the temporary folder's path has to end with
		// one.
		errorPrintBuff(path, sizeof(path), "%s%s", temp, name);
	} else {
		errorPrintBuff(path, sizeof(path), "%s", exe ? exe : "");
	}
	if (mode & (0x10 | 0x2000)) {
		char stamp[64];
		timeStampText(stamp, sizeof(stamp));
		size_t n = strlen(path);
		errorPrintBuff(path + n, sizeof(path) - n, ".%s", stamp);
	}
	size_t n = strlen(path);
	errorPrintBuff(path + n, sizeof(path) - n, "%s", suffix);
	copyText(p->utf8, sizeof(p->utf8), path);
	setWide(p);
	p->computed = 1;
	estrDestroy(&exe);
	estrDestroy(&temp);
}

const wchar_t *getFullDumpPath(void)
{
	computePath(&sFull, ".dmp");
	return sFull.wide;
}

const wchar_t *getMiniDumpPath(void)
{
	computePath(&sMini, ".mdmp");
	return sMini.wide;
}

const char *getFullDumpPathUTF8(void)
{
	computePath(&sFull, ".dmp");
	return sFull.utf8;
}

const char *getMiniDumpPathUTF8(void)
{
	computePath(&sMini, ".mdmp");
	return sMini.utf8;
}

void superassertResetDumpPaths(void)
{
	if (!sMini.fixed)
		sMini.computed = 0;
	if (!sFull.fixed)
		sFull.computed = 0;
	sLogFileName[0] = 0;
}

const char *superassertGetLogFileName(void)
{
	if (!sLogFileName[0]) {
		char *exe = NULL;
		GetModuleFileName_UTF8(NULL, &exe);
		char stamp[64];
		timeStampText(stamp, sizeof(stamp));
		errorPrintBuff(sLogFileName, sizeof(sLogFileName), "%s_%s.log", exe ? exe : "", stamp);
		estrDestroy(&exe);
	}
	return sLogFileName;
}

void superassertClearDumpsWritten(void) { sWritten = 0; }
int superassertDumpsWritten(void) { return sWritten; }
DWORD superassertLastDumpType(void) { return sDumpType; }

int superassertSetDumpWaitMs(int ms)
{
	int prev = sDumpWaitMs;
	// At least 1 ms: a negative value cast to DWORD would become a huge or endless wait.
	sDumpWaitMs = ms > 0 ? ms : 1;
	return prev;
}

SuperassertDumpWriter superassertSetDumpWriter(SuperassertDumpWriter writer)
{
	SuperassertDumpWriter prev = sWriterHook;
	sWriterHook = writer;
	return prev;
}

SuperassertDumpUnload superassertSetDumpUnload(SuperassertDumpUnload unload)
{
	SuperassertDumpUnload prev = sUnloadHook;
	sUnloadHook = unload;
	return prev;
}

SuperassertMessageBoxFn superassertSetMessageBox(SuperassertMessageBoxFn fn)
{
	SuperassertMessageBoxFn prev = sMessageBox;
	sMessageBox = fn;
	return prev;
}

int superassertMessageBox(const char *text, const char *caption, unsigned type)
{
	if (sMessageBox)
		return sMessageBox(text, caption, type);
	return MessageBox_UTF8(NULL, text, caption, type);
}

// ---- The dump thread ---------------------------------------------------------------------------

// One request. It lives in static storage, not on the caller's stack: after
// a time-out the caller returns while the thread may still be inside the
// debug-help library, and the thread then still writes its verdict here
// and unloads the library itself.
typedef struct DumpRequest {
	volatile LONG inUse;
	volatile LONG abandoned; // the caller stopped waiting
	// Room for three bytes per path unit, 798 in all.
	char path[DUMP_PATH_CHARS * 3];
	// The requesting thread, not the dump thread, so that the exception information names the
	// thread that failed.
	DWORD threadId;
	EXCEPTION_POINTERS *exceptionPointers;
	DWORD type;
	HMODULE module;
	// Both calls are copied from the hooks at the request, so changing a hook later does not
	// affect a running write.
	SuperassertDumpWriter write;
	SuperassertDumpUnload unload;
	volatile LONG failed;
} DumpRequest;

// A write that timed out keeps its slot until its call returns; with all four taken, a further
// request fails at once.
#define DUMP_REQUESTS 4
static DumpRequest sRequests[DUMP_REQUESTS];

static void unloadLibrary(DumpRequest *req)
{
	if (req->unload)
		req->unload(req->module);
	else
		FreeLibrary(req->module);
}

// MINIDUMP_EXCEPTION_INFORMATION, packed as the debug-help library reads it.
#pragma pack(push, 4)
typedef struct DumpExceptionInfo {
	// With 8-byte pointers the packing puts ExceptionPointers at offset 4 and makes the structure
	// 16 bytes; natural alignment would give offset 8 and 24 bytes.
	DWORD ThreadId;
	EXCEPTION_POINTERS *ExceptionPointers;
	BOOL ClientPointers;
} DumpExceptionInfo;
#pragma pack(pop)

static DWORD WINAPI dumpWriterThread(void *param)
{
	DumpRequest *req = (DumpRequest *)param;
	BOOL ok = FALSE;
	HANDLE file = CreateFile_UTF8(req->path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
		FILE_ATTRIBUTE_NORMAL, NULL);
	if (file != INVALID_HANDLE_VALUE) {
		DumpExceptionInfo info;
		info.ThreadId = req->threadId;
		info.ExceptionPointers = req->exceptionPointers;
		info.ClientPointers = TRUE; // in the dumped process's own memory
		void *exceptionParam = req->exceptionPointers ? &info : NULL;
		ok = req->write(GetCurrentProcess(), GetCurrentProcessId(), file, req->type, exceptionParam, NULL, NULL);
		if (!ok) {
			// The failed attempt may have written part of a dump, so the file is emptied before
			// the fallback type starts again at offset 0.
			SetFilePointer(file, 0, NULL, FILE_BEGIN);
			SetEndOfFile(file);
			ok = req->write(GetCurrentProcess(), GetCurrentProcessId(), file, kFallbackType, exceptionParam, NULL,
				NULL);
		}
		CloseHandle(file);
	}
	InterlockedExchange(&req->failed, ok ? 0 : 1);
	// The caller that gave up left the library to this thread.
	if (InterlockedCompareExchange(&req->abandoned, 2, 1) == 1) {
		// Unload first, release the slot second: once inUse is 0 another request may overwrite
		// module and unload.
		unloadLibrary(req);
		InterlockedExchange(&req->inUse, 0);
	}
	return 0;
}

bool writeDumpFile(const char *path, EXCEPTION_POINTERS *exceptionPointers)
{
	if (!path || !path[0])
		return false;
	HMODULE module = LoadLibraryA("dbghelp.dll");
	if (!module)
		module = LoadLibraryA("imagehlp.dll");
	if (!module)
		return false;
	SuperassertDumpWriter write = (SuperassertDumpWriter)(void *)GetProcAddress(module, "MiniDumpWriteDump");
	// The library is loaded even with a hook set, so a test writer also needs one of the two
	// libraries to be present.
	if (sWriterHook)
		write = sWriterHook;
	DumpRequest *req = NULL;
	// The atomic exchange from 0 to 1 claims a slot, so two threads failing together cannot get
	// the same one.
	for (int i = 0; i < DUMP_REQUESTS && !req; i++)
		if (InterlockedCompareExchange(&sRequests[i].inUse, 1, 0) == 0)
			req = &sRequests[i];
	// Either half may be missing: a claimed slot without a write function has to be given back
	// here.
	if (!write || !req) {
		FreeLibrary(module);
		if (req)
			InterlockedExchange(&req->inUse, 0);
		return false;
	}
	copyText(req->path, sizeof(req->path), path);
	req->threadId = GetCurrentThreadId();
	req->exceptionPointers = exceptionPointers;
	req->type = sDumpType;
	req->module = module;
	req->write = write;
	req->unload = sUnloadHook;
	// Failure is the preset verdict; the thread replaces it only after its write attempts.
	req->failed = 1;
	req->abandoned = 0;
	DWORD id = 0;
	HANDLE thread = CreateThread(NULL, 0, dumpWriterThread, req, 0, &id);
	if (!thread) {
		unloadLibrary(req);
		InterlockedExchange(&req->inUse, 0);
		return false;
	}
	bool ok;
	if (WaitForSingleObject(thread, (DWORD)sDumpWaitMs) == WAIT_OBJECT_0) {
		// The verdict is read before the slot is released, as the next request resets it.
		ok = !req->failed;
		unloadLibrary(req);
		InterlockedExchange(&req->inUse, 0);
	} else if (InterlockedCompareExchange(&req->abandoned, 1, 0) == 0) {
		// Still inside: the thread unloads the library once its call returns.
		ok = false;
	} else {
		// It finished between the time-out and here.
		WaitForSingleObject(thread, INFINITE);
		ok = !req->failed;
		unloadLibrary(req);
		InterlockedExchange(&req->inUse, 0);
	}
	// This closes only the handle; a thread still inside its call runs on.
	CloseHandle(thread);
	return ok;
}

// ---- Writing one kind ---------------------------------------------------------------------------

static const char *volatile sFaultPath;
static volatile int sFaultOk;

static LONG WINAPI writeFromFaultFilter(EXCEPTION_POINTERS *info)
{
	// The exception pointers are valid only while the filter runs, so the whole dump, with its
	// wait, happens here. The handler then resumes after the provoked fault.
	sFaultOk = writeDumpFile(sFaultPath, info);
	return EXCEPTION_EXECUTE_HANDLER;
}

// Shared course of both kinds: skip if already written, write under the guard, zip if asked, then
// record success.
static bool writeKind(int bit, const char *path, DWORD type, volatile int *guard, EXCEPTION_POINTERS *exceptionPointers)
{
	if (sWritten & bit)
		return true;
	// Without this, a write that fails before it creates the file would leave an older dump
	// standing under this name.
	DeleteFile_UTF8(path);
	sDumpType = type;
	if (*guard)
		return false;
	*guard = 1;
	bool ok;
	if (!exceptionPointers) {
		// A fault of this thread, so the dump holds its context.
		sFaultPath = path;
		// Stays 0 unless the filter runs and its write succeeds.
		sFaultOk = 0;
		__TRY
		{
			*(volatile int *)0 = 0;
		}
		__EXCEPT(writeFromFaultFilter)
		{
		}
		__ENDTRY
		ok = sFaultOk != 0;
		sFaultPath = NULL;
	} else {
		// A real exception brings its own context, so no fault is provoked.
		ok = writeDumpFile(path, exceptionPointers);
	}
	// Assert mode bit 0x80: a zip of the written dump beside it.
	if (ok && (superassertGetMode() & 0x80))
		fileZipExternal(path);
	*guard = 0;
	// Only success sets the bit, so a failed kind can be tried again within the same report.
	if (ok)
		sWritten |= bit;
	return ok;
}

bool writeMiniDump(EXCEPTION_POINTERS *exceptionPointers)
{
	return writeKind(1, getMiniDumpPathUTF8(), 0x101, &sMiniGuard, exceptionPointers);
}

bool writeFullDump(EXCEPTION_POINTERS *exceptionPointers)
{
	// Type 0x100, to which the write adds full memory (0x2).
	return writeKind(2, getFullDumpPathUTF8(), 0x100 | 0x2, &sFullGuard, exceptionPointers);
}

void superassertWriteDumpsByMode(EXCEPTION_POINTERS *exceptionPointers)
{
	uint32_t mode = superassertGetMode();
	// The two bits are independent and the full dump goes first: mode 0x24 writes both. Results
	// are not returned here; superassertDumpsWritten tells them.
	if (mode & 0x20)
		writeFullDump(exceptionPointers);
	if (mode & 0x4)
		writeMiniDump(exceptionPointers);
}
