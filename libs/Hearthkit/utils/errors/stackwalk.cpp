// Stack walking through the debug-help library (see stackwalk.h).
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>
#include <psapi.h>
#include <wine/exception.h>

#include <stdlib.h>
#include <string.h>

#include "stackwalk.h"

#include "autorun.h"
#include "error.h"
#include "errorprint.h"
#include "fallbackwalk.h"
#include "floorhooks.h"
#include "memlog.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"

// Produces a text call stack and a module report for a thread by letting one dedicated walker
// thread drive the debug-help library. A caller stores its request, with a captured or supplied
// CPU context, in sPending, queues an asynchronous procedure call to the walker thread and waits
// in short steps. The walker copies the request to sWalking, walks into static scratch buffers and
// hands the text over under sRequestLock. A walk that faults, prints no frames, misses the
// thread's main pointer or finds no debug information is followed by the heuristic walker. Each
// dump runs stackWalkInit itself, and one dump at a time is admitted through sInProgress.
AUTO_MEMBUDGET("EngineMisc");

// When nonzero, a frame whose symbol lookup failed shows the lookup's error code. When zero,
// failures with ERROR_INVALID_ADDRESS (487) are printed in the "SYSTEM_ERROR 487 at" form instead.
uint8_t DisplayInvalidAddress = 1;
// When nonzero, sOwnSymbols stays 0 even if the program's own module loads, so names that come
// from export tables are refused and late-loaded modules are not looked up.
uint8_t ForceOutsideVeldane;
int StackwalkBoundaryScanTest;
AUTO_CMD_INT(DisplayInvalidAddress, DisplayInvalidAddress);
AUTO_CMD_INT(ForceOutsideVeldane, ForceOutsideVeldane) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
// Bits: 0x0001 module information fails; 0x0002 symbol lookup fails; 0x0004
// always run the heuristic walker; 0x0008 its frame-pointer unwinding fails;
// 0x0010 its module-handle lookup fails; 0x0020 its memory query fails;
// 0x0040 its module-base scan fails; 0x0080 print both walkers' stack texts
// and reports; 0x0100 enable the frame-size unwinder; 0x0200 always use the
// heuristic walker's result.
AUTO_CMD_INT(StackwalkBoundaryScanTest, StackwalkBoundaryScanTest) ACMD_ACCESSLEVEL(0);

// ---- Main pointer ----------------------------------------------------------------

static volatile int32_t sMainPointerGuard = 0;
// Thread-local slot with an address near the outer end of each thread's stack. The walk compares
// frame addresses with it to judge whether it followed the right stack.
static DWORD tls_main_pointer_index = TLS_OUT_OF_INDEXES;

static void stackWalkInitMainPointerSlot(void)
{
	// Both the setter and the getter come through here, so the slot exists whichever of them runs
	// first.
	if (onceGuardBegin(&sMainPointerGuard)) {
		tls_main_pointer_index = threadLocalAlloc();
		onceGuardEnd(&sMainPointerGuard);
	}
}

// Takes the address of a local in the thread's outermost function, as stackWalkThreadProc does. It
// is stored per thread, so each thread has to register its own.
void stackWalkSetMainPointer(void *address)
{
	stackWalkInitMainPointerSlot();
	assert(tls_main_pointer_index != ((DWORD)0xFFFFFFFF));
	if (tls_main_pointer_index == TLS_OUT_OF_INDEXES)
		return;
	int tls_success = TlsSetValue(tls_main_pointer_index, address);
	assert(tls_success);
}

// Returns null on a thread that never registered an address. The debug-help walk can then not set
// its reached-main flag, so the heuristic walker runs for that thread as well.
void *stackWalkGetMainPointer(void)
{
	stackWalkInitMainPointerSlot();
	if (tls_main_pointer_index == TLS_OUT_OF_INDEXES)
		return nullptr;
	return TlsGetValue(tls_main_pointer_index);
}

// ---- The debug-help library ---------------------------------------------------------

typedef BOOL(WINAPI *PfnSymInitialize)(HANDLE, PCSTR, BOOL);
typedef DWORD(WINAPI *PfnSymGetOptions)(void);
typedef DWORD(WINAPI *PfnSymSetOptions)(DWORD);
typedef BOOL(WINAPI *PfnSymCleanup)(HANDLE);
typedef DWORD64(WINAPI *PfnSymLoadModule64)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD);
typedef DWORD64(WINAPI *PfnSymGetModuleBase64)(HANDLE, DWORD64);
typedef BOOL(WINAPI *PfnSymGetModuleInfo64)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
typedef PVOID(WINAPI *PfnSymFunctionTableAccess64)(HANDLE, DWORD64);
typedef BOOL(WINAPI *PfnSymFromAddr)(HANDLE, DWORD64, DWORD64 *, PSYMBOL_INFO);
typedef BOOL(WINAPI *PfnSymGetLineFromAddr64)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
typedef BOOL(WINAPI *PfnStackWalk64)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
	PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64);
typedef DWORD(WINAPI *PfnUnDecorateSymbolName)(PCSTR, PSTR, DWORD, DWORD);

// Entry points into the loaded library. Those marked optional may be null and are tested before
// use; if another one is missing, stackWalkInit gives up and clears the whole structure.
static struct {
	HMODULE module;
	PfnSymInitialize SymInitialize;
	PfnSymGetOptions SymGetOptions;
	PfnSymSetOptions SymSetOptions;
	PfnSymCleanup SymCleanup;
	PfnSymLoadModule64 SymLoadModule64;
	PfnSymGetModuleBase64 SymGetModuleBase64;
	PfnSymGetModuleInfo64 SymGetModuleInfo64; // optional
	PfnSymFunctionTableAccess64 SymFunctionTableAccess64;
	PfnSymFromAddr SymFromAddr;
	PfnSymGetLineFromAddr64 SymGetLineFromAddr64; // optional
	PfnStackWalk64 StackWalk64;
	PfnUnDecorateSymbolName UnDecorateSymbolName;
} sDbg;

// The search is limited to the system directory, so a dbghelp.dll beside the program is not picked
// up. The load is tried once: after a failure, or after stackWalkShutdown has cleared sDbg, later
// calls return null.
void *stackWalkLoadDbgHelp(void)
{
	static volatile int32_t sGuard;
	if (onceGuardBegin(&sGuard)) {
		sDbg.module = LoadLibraryExA("dbghelp.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
		onceGuardEnd(&sGuard);
	}
	return sDbg.module;
}

// ---- Walker state ---------------------------------------------------------------------

// One dump request. The caller's buffers are never written by the walker
// thread: it walks into its own buffers and copies them over under
// sRequestLock unless the caller gave up, so a request abandoned after its
// time-out never writes into a frame that has returned.
typedef struct StackDumpRequest {
	// Also the parameter of the queued call, which lets the walker tell whether sPending still
	// holds the request it was woken for.
	LONG id;
	DWORD threadId;
	HANDLE thread; // a duplicate of the caller's handle
	// Read on the requesting thread, because the thread-local slot would give the walker its own
	// value.
	void *mainPointer;
	char *stackBuf;
	int stackSize;
	char *report;
	// When 0, the walker asks the system for the thread's context. The requests built here set it
	// to 1.
	int hasContext;
	int skipFrames; // the walker's own frames at the top of the context
	CONTEXT context;
	// Captured on the requesting thread for the heuristic walker, whether or not that walker is
	// needed in the end.
	FallbackThreadState fallback;
} StackDumpRequest;

static volatile int32_t sInitGuard;
static volatile int32_t sInitDone;
// Zero means there is no walker thread; callers of stackWalkInit use this value as the success
// test.
static DWORD sWalkerThreadId;
static HANDLE sWalkerThread;
static volatile LONG sRequestCounter;
// Id of a request whose caller stopped waiting, or 0 for none. Request ids start at 1, because
// InterlockedIncrement returns the value after the increment.
static volatile LONG sAbandonedId;
static volatile LONG sInProgress;
static volatile LONG sDone;
// Set once the program's own module has loaded into the debug-help library, and not cleared
// afterwards. It decides whether export-table names are accepted.
static int sOwnSymbols;
static CRITICAL_SECTION sRequestLock;
// Set with the done flag, so a waiting step ends as soon as the walk does.
static HANDLE sDoneEvent;
// Filled by the requesting thread and read by the walker, both while holding sRequestLock.
static StackDumpRequest sPending;
// Longest wait for one dump, in steps of up to 100 ms: 1200 steps are about 120 seconds.
static int sWaitSteps = 1200;
static StackWalkFrameHook volatile sFrameHook;

// The walker thread's scratch (one walk at a time on the one thread).
#define STACKWALK_TEXT_SCRATCH 16384
static char sWalkStack[STACKWALK_TEXT_SCRATCH];
static char sWalkReport[STACKWALK_REPORT_SIZE];
static char sWalkModules[10000];
static char sWalkEntries[2048];
// The walker's private copy, so that refilling sPending for the next request cannot change a walk
// that is still running.
static StackDumpRequest sWalking;

static StackWalkDebugInfoReader sDebugInfoReader;

// Gives the reader to both walkers, so their reports take PDB details from the same source.
void stackWalkSetDebugInfoReader(StackWalkDebugInfoReader reader)
{
	sDebugInfoReader = reader;
	fallbackSetDebugInfoReader(reader);
}

// Values below 1 become 1, so a dump waits at least one step. The previous value is returned so
// the caller can restore it.
int stackWalkSetWaitSteps(int steps)
{
	int prev = sWaitSteps;
	sWaitSteps = steps > 0 ? steps : 1;
	return prev;
}

// The hook runs on the walker thread, once before each frame that will be printed, with that
// frame's number. Null turns it off.
StackWalkFrameHook stackWalkSetFrameHook(StackWalkFrameHook hook)
{
	StackWalkFrameHook prev = sFrameHook;
	sFrameHook = hook;
	return prev;
}

// Tells that initialization has ended, not that it worked: it is set as well when the library or
// the walker thread is not available.
int stackWalkInitDone(void)
{
	return sInitDone;
}

void stackWalkWarning(const void *address, const char *text, int number)
{
	memlog_printf(&memlog_default, "stackWalkWarning: %p: %s (%d)", address, text ? text : "", number);
}

// ---- Output sinks ------------------------------------------------------------------------

// A fixed buffer with a write position; appends stop silently once full.
typedef struct StackSink {
	char *buf;
	int pos;
	int size;
} StackSink;

// Leaves an empty string in the buffer, so the text can be read even if nothing is appended. With
// a null buffer, later appends do nothing.
static void sinkInit(StackSink *s, char *buf, int size)
{
	s->buf = buf;
	s->pos = 0;
	s->size = size;
	if (buf && size > 0)
		buf[0] = 0;
}

static void sinkf(StackSink *s, const char *fmt, ...)
{
	if (!s->buf || s->pos >= s->size - 1)
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = errorPrintBuf(s->buf + s->pos, (size_t)(s->size - s->pos), fmt, ap);
	va_end(ap);
	if (n < 0)
		n = 0;
	// Moves on by the reported length but never past size - 1. With size 10 and pos 6, a reported
	// length of 8 moves pos by 3 to 9, and the next append returns at once.
	s->pos += n < s->size - 1 - s->pos ? n : s->size - 1 - s->pos;
}

// Cuts text that is too long and always terminates the result. A null destination or a size below
// 1 is ignored, which covers callers that passed no buffer.
static void copyText(char *dst, int size, const char *src)
{
	if (!dst || size <= 0)
		return;
	int n = (int)strlen(src);
	if (n > size - 1)
		n = size - 1;
	memcpy(dst, src, (size_t)n);
	dst[n] = 0;
}

// ---- Symbol path and modules ----------------------------------------------------------------

static void pathAppend(char *buf, int size, const char *part)
{
	int n = (int)strlen(buf);
	errorPrintBuff(buf + n, (size_t)(size - n), "%s;", part);
}

// Joins the directories with semicolons in search order: current directory, program directory, the
// environment variables, then the tools directory. Parts that are missing or too long for the
// local buffer are left out.
void stackWalkBuildSymbolPath(char *buf, int size)
{
	if (!buf || size <= 0)
		return;
	buf[0] = 0;
	char part[MAX_PATH * 2];
	if (GetCurrentDirectoryA(sizeof(part), part) && part[0])
		pathAppend(buf, size, part);
	// A result equal to the buffer size means the path was truncated, so it is not used.
	DWORD n = GetModuleFileNameA(NULL, part, sizeof(part));
	if (n && n < sizeof(part)) {
		// Cut before the last "\", "/" or ":" (a ":" itself is kept).
		int cut = -1;
		// For C:\game\app.exe the last separator is at index 7, which leaves C:\game. For
		// C:app.exe the colon at index 1 is kept, which leaves C: as the directory.
		for (int i = 0; part[i]; i++)
			if (part[i] == '\\' || part[i] == '/' || part[i] == ':')
				cut = i;
		if (cut >= 0) {
			part[part[cut] == ':' ? cut + 1 : cut] = 0;
			pathAppend(buf, size, part);
		}
	}
	static const char *const vars[] = { "_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT" };
	for (const char *v : vars) {
		// The call returns 0 for a variable that is not set and the required size for one that
		// does not fit; the test below skips both.
		DWORD len = GetEnvironmentVariableA(v, part, sizeof(part));
		if (len && len < sizeof(part))
			pathAppend(buf, size, part);
	}
	if (!(superassertGetMode() & 0x4000))
		pathAppend(buf, size, "c:\\veldane\\tools\\bin");
	// Each part was added with a semicolon after it, so the last one is removed here.
	int len = (int)strlen(buf);
	if (len && buf[len - 1] == ';')
		buf[len - 1] = 0;
}

// One loaded module. Its addresses run from base up to, but not including, base + size.
typedef struct StackModuleEntry {
	char imagePath[260];
	char moduleName[260];
	uint64_t base;
	uint64_t size;
} StackModuleEntry;

#define STACKWALK_MAX_MODULES 256
// The list owns its entries: moduleListAdd allocates them and moduleListClear frees them. Modules
// beyond the 256th are dropped without notice.
static StackModuleEntry *sModules[STACKWALK_MAX_MODULES];
static int sModuleCount;

static void moduleListClear(void)
{
	for (int i = 0; i < sModuleCount; i++)
		hkFree(sModules[i]);
	sModuleCount = 0;
}

static void moduleListAdd(const char *imagePath, const char *moduleName, uint64_t base, uint64_t size)
{
	if (sModuleCount >= STACKWALK_MAX_MODULES)
		return;
	StackModuleEntry *e = (StackModuleEntry *)hkCalloc(1, sizeof(StackModuleEntry));
	if (!e)
		return;
	copyText(e->imagePath, sizeof(e->imagePath), imagePath);
	copyText(e->moduleName, sizeof(e->moduleName), moduleName);
	e->base = base;
	e->size = size;
	sModules[sModuleCount++] = e;
}

// The length of -1 converts the terminator too. A failed conversion, including one that does not
// fit, gives an empty string. Callers pass three bytes per wide character, the most that one
// UTF-16 unit needs in UTF-8.
static void wideToUtf8(const wchar_t *w, char *out, int size)
{
	if (!WideCharToMultiByte(CP_UTF8, 0, w, -1, out, size, NULL, NULL))
		out[0] = 0;
}

typedef HANDLE(WINAPI *PfnCreateToolhelp32Snapshot)(DWORD, DWORD);
typedef BOOL(WINAPI *PfnModule32FirstW)(HANDLE, LPMODULEENTRY32W);
typedef BOOL(WINAPI *PfnModule32NextW)(HANDLE, LPMODULEENTRY32W);
typedef BOOL(WINAPI *PfnEnumProcessModules)(HANDLE, HMODULE *, DWORD, LPDWORD);
typedef BOOL(WINAPI *PfnGetModuleInformation)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
typedef DWORD(WINAPI *PfnGetModuleFileNameExA)(HANDLE, HMODULE, LPSTR, DWORD);
typedef DWORD(WINAPI *PfnGetModuleBaseNameA)(HANDLE, HMODULE, LPSTR, DWORD);

// Rebuilds the list from a toolhelp snapshot and turns to psapi only if that gave no modules. The
// old entries are freed first, so pointers into the list must not be kept across a call.
static void moduleListFill(void)
{
	moduleListClear();
	HMODULE k32 = GetModuleHandleA("kernel32.dll");
	PfnCreateToolhelp32Snapshot snap = k32 ? (PfnCreateToolhelp32Snapshot)(void *)GetProcAddress(k32, "CreateToolhelp32Snapshot") : NULL;
	PfnModule32FirstW first = k32 ? (PfnModule32FirstW)(void *)GetProcAddress(k32, "Module32FirstW") : NULL;
	PfnModule32NextW next = k32 ? (PfnModule32NextW)(void *)GetProcAddress(k32, "Module32NextW") : NULL;
	// If kernel32 lacks one of the three functions, all three are taken from the other library, so
	// they are never mixed from two sources.
	if (!snap || !first || !next) {
		HMODULE th = LoadLibraryA("tlhelp32.dll");
		if (th) {
			snap = (PfnCreateToolhelp32Snapshot)(void *)GetProcAddress(th, "CreateToolhelp32Snapshot");
			first = (PfnModule32FirstW)(void *)GetProcAddress(th, "Module32FirstW");
			next = (PfnModule32NextW)(void *)GetProcAddress(th, "Module32NextW");
		}
	}
	if (snap && first && next) {
		HANDLE h = snap(TH32CS_SNAPMODULE, GetCurrentProcessId());
		if (h != INVALID_HANDLE_VALUE) {
			MODULEENTRY32W me;
			// Module32FirstW fails unless the structure states its own size, so this has to come
			// before the first call.
			me.dwSize = sizeof(me);
			for (BOOL ok = first(h, &me); ok; ok = next(h, &me)) {
				char path[MAX_PATH * 3], name[MAX_PATH * 3];
				wideToUtf8(me.szExePath, path, sizeof(path));
				wideToUtf8(me.szModule, name, sizeof(name));
				moduleListAdd(path, name, (uint64_t)(uintptr_t)me.modBaseAddr, me.modBaseSize);
				me.dwSize = sizeof(me);
			}
			CloseHandle(h);
		}
	}
	if (sModuleCount)
		return;
	HMODULE ps = LoadLibraryA("psapi.dll");
	if (!ps)
		return;
	PfnEnumProcessModules epm = (PfnEnumProcessModules)(void *)GetProcAddress(ps, "EnumProcessModules");
	PfnGetModuleInformation gmi = (PfnGetModuleInformation)(void *)GetProcAddress(ps, "GetModuleInformation");
	PfnGetModuleFileNameExA gmfn = (PfnGetModuleFileNameExA)(void *)GetProcAddress(ps, "GetModuleFileNameExA");
	PfnGetModuleBaseNameA gmbn = (PfnGetModuleBaseNameA)(void *)GetProcAddress(ps, "GetModuleBaseNameA");
	if (!epm || !gmi || !gmfn || !gmbn)
		return;
	enum { CAPACITY = 65536 / sizeof(HMODULE) };
	// On 32-bit Windows 65536 bytes hold 16384 handles, far more than the 256 entries the list
	// accepts.
	HMODULE *handles = (HMODULE *)hkCalloc(CAPACITY, sizeof(HMODULE));
	if (!handles)
		return;
	DWORD needed = 0;
	HANDLE self = GetCurrentProcess();
	if (!epm(self, handles, CAPACITY * sizeof(HMODULE), &needed)) {
		char line[64];
		errorPrintBuff(line, sizeof(line), "EPM failed, gle = %lu\n", (unsigned long)GetLastError());
		hkFloorHooks.printConsole(line);
	} else {
		// The call reports the bytes needed for every module, which can exceed the array. Without
		// the clamp the loop below would read past its end.
		if (needed > CAPACITY * sizeof(HMODULE)) {
			char line[80];
			errorPrintBuff(line, sizeof(line), "More than %lu module handles. Huh?\n", (unsigned long)CAPACITY);
			hkFloorHooks.printConsole(line);
			needed = CAPACITY * sizeof(HMODULE);
		}
		for (DWORD i = 0; i < needed / sizeof(HMODULE); i++) {
			MODULEINFO mi;
			char path[MAX_PATH], name[MAX_PATH];
			if (!gmi(self, handles[i], &mi, sizeof(mi)))
				continue;
			// Emptied first, so a name query that fails leaves an empty string rather than stack
			// contents.
			path[0] = name[0] = 0;
			gmfn(self, handles[i], path, sizeof(path));
			gmbn(self, handles[i], name, sizeof(name));
			char line[700];
			errorPrintBuff(line, sizeof(line), "%08I64Xh %8I64u %-15.15s %s\n", (uint64_t)(uintptr_t)mi.lpBaseOfDll,
				(uint64_t)mi.SizeOfImage, name, path);
			hkFloorHooks.printConsole(line);
			moduleListAdd(path, name, (uint64_t)(uintptr_t)mi.lpBaseOfDll, mi.SizeOfImage);
		}
	}
	hkFree(handles);
}

// Folds only the letters A to Z and does not depend on the locale; other characters must match
// exactly. App.EXE equals app.exe, and strings of different length differ at the shorter one's
// terminator.
static int sameTextNoCase(const char *a, const char *b)
{
	for (;; a++, b++) {
		char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
		char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
		if (x != y)
			return 0;
		if (!x)
			return 1;
	}
}

// Registers one module at its actual load address. Both callers ignore the result, so a module
// that fails to load costs its symbols but does not stop the walk.
static int loadModuleSymbols(const StackModuleEntry *e, const char *exePath)
{
	if (!sDbg.SymLoadModule64(GetCurrentProcess(), NULL, e->imagePath, e->moduleName, e->base, (DWORD)e->size))
		return 0;
	if (exePath && sameTextNoCase(e->imagePath, exePath) && !ForceOutsideVeldane)
		sOwnSymbols = 1;
	return 1;
}

// Registers every listed module by hand, which is needed because SymInitialize is told not to
// enumerate the process itself.
static void stackWalkLoadModules(void)
{
	char exePath[MAX_PATH * 3];
	wchar_t wexe[MAX_PATH];
	if (!GetModuleFileNameW(NULL, wexe, MAX_PATH))
		wexe[0] = 0;
	wideToUtf8(wexe, exePath, sizeof(exePath));
	moduleListFill();
	for (int i = 0; i < sModuleCount; i++)
		loadModuleSymbols(sModules[i], exePath);
}

// ---- Initialization -----------------------------------------------------------------------------

static DWORD WINAPI stackWalkThreadProc(void *)
{
	// A local of the thread's outermost function lies near the outer end of its stack, which is
	// what the main pointer has to mark.
	int mainPointer;
	stackWalkSetMainPointer(&mainPointer);
	// Requests arrive as asynchronous procedure calls.
	for (;;)
		SleepEx(INFINITE, TRUE);
	return 0;
}

// Undoes a partial initialization, so each step tolerates what was never set up. Symbol cleanup
// must precede FreeLibrary because its code lives in that library. Clearing sDbg keeps stale
// function pointers from being called.
static void stackWalkShutdown(void)
{
	if (sDbg.SymCleanup)
		sDbg.SymCleanup(GetCurrentProcess());
	if (sWalkerThread) {
		TerminateThread(sWalkerThread, 0);
		CloseHandle(sWalkerThread);
		sWalkerThread = NULL;
	}
	sWalkerThreadId = 0;
	if (sDbg.module)
		FreeLibrary(sDbg.module);
	memset(&sDbg, 0, sizeof(sDbg));
}

// Returns nonzero only if all required functions were found; the chain stops at the first one
// missing.
static int stackWalkResolve(void)
{
	HMODULE m = sDbg.module;
#define HK_RESOLVE(name) (sDbg.name = (decltype(sDbg.name))(void *)GetProcAddress(m, #name))
	// The two optional functions are looked up outside the returned expression, so their absence
	// does not count as a failure.
	HK_RESOLVE(SymGetLineFromAddr64);
	HK_RESOLVE(SymGetModuleInfo64);
	return HK_RESOLVE(SymInitialize) && HK_RESOLVE(SymGetOptions) && HK_RESOLVE(SymSetOptions) &&
		HK_RESOLVE(SymCleanup) && HK_RESOLVE(SymLoadModule64) && HK_RESOLVE(SymGetModuleBase64) &&
		HK_RESOLVE(SymFunctionTableAccess64) && HK_RESOLVE(SymFromAddr) && HK_RESOLVE(StackWalk64) &&
		HK_RESOLVE(UnDecorateSymbolName);
#undef HK_RESOLVE
}

// Does the set-up on the first call; later calls return the stored thread id. The result is 0 if
// the library, a required function or the walker thread is missing, and no dump can be made then.
unsigned long stackWalkInit(void)
{
	if (onceGuardBegin(&sInitGuard)) {
		// The lock and the event are made before the walker thread starts, since the requests it
		// runs use both.
		InitializeCriticalSection(&sRequestLock);
		fallbackRefreshHostRanges();
		// An auto-reset event that starts unsignaled. If it cannot be created, callers poll the
		// done flag with Sleep instead.
		sDoneEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
		if (stackWalkLoadDbgHelp()) {
			if (!stackWalkResolve()) {
				stackWalkShutdown();
			} else {
				sWalkerThread = CreateThread(NULL, 0, stackWalkThreadProc, NULL, 0, &sWalkerThreadId);
				if (!sWalkerThread) {
					stackWalkShutdown();
				} else {
					// The walker has to keep running while other threads are held, since their
					// dumps depend on it.
					superassertExcludeThread(sWalkerThreadId);
					errorDontSuspendThread(sWalkerThreadId);
					char path[2048];
					stackWalkBuildSymbolPath(path, sizeof(path));
					// The last argument, FALSE, leaves module loading to stackWalkLoadModules
					// below.
					if (sDbg.SymInitialize(GetCurrentProcess(), path, FALSE)) {
						DWORD options = sDbg.SymGetOptions();
						// Names are to arrive decorated, because the walk undecorates them itself
						// with its own flags. Line loading supplies file and line numbers.
						// Deferred loading puts off reading symbols until an address needs them, a
						// cost that stackWalkWarmUp can pay early.
						options &= ~(DWORD)SYMOPT_UNDNAME;
						options |= SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS;
						sDbg.SymSetOptions(options);
					}
					// A fault while modules load is logged and set-up still finishes, so the
					// walker stays usable with the modules registered so far.
					__TRY
					{
						stackWalkLoadModules();
					}
					__EXCEPT_ALL
					{
						stackWalkWarning(NULL, "stackWalkLoadModules:Exception", 0);
					}
					__ENDTRY
				}
			}
		}
		sInitDone = 1;
		onceGuardEnd(&sInitGuard);
	}
	return sWalkerThreadId;
}

// ---- The walk ------------------------------------------------------------------------------------

// Whether the caller gave up on this request; the walk then stops writing.
static int requestAbandoned(const StackDumpRequest *req)
{
	if (sAbandonedId != req->id)
		return 0;
	InterlockedCompareExchange(&sAbandonedId, 0, req->id);
	stackWalkWarning(NULL, "StackwalkFailed", (int)req->id);
	return 1;
}

// An all-zero signature is taken to mean that no PDB identity is known for the module.
static int guidIsZero(const GUID *g)
{
	static const GUID zero = {};
	return memcmp(g, &zero, sizeof(zero)) == 0;
}

static const char *afterLastBackslash(const char *path)
{
	const char *s = strrchr(path, '\\');
	return s ? s + 1 : path;
}

// Fails without touching info when the test bit is set or the function is missing, so callers must
// check the result before reading any field.
static int getModuleInfo(DWORD64 pc, IMAGEHLP_MODULE64 *info)
{
	if ((StackwalkBoundaryScanTest & STACKWALK_TEST_NO_MODULE_INFO) || !sDbg.SymGetModuleInfo64)
		return 0;
	// The library uses the size field to tell which version of the structure it was given, so it
	// must be set before the call.
	memset(info, 0, sizeof(*info));
	info->SizeOfStruct = sizeof(*info);
	return sDbg.SymGetModuleInfo64(GetCurrentProcess(), pc, info);
}

// The report entry of one frame: its module block and its entry point.
static void stackWalkAddReportEntry(StackSink *modules, StackSink *entries, DWORD64 pc, int *foundDebugInfo)
{
	IMAGEHLP_MODULE64 info;
	int haveInfo = getModuleInfo(pc, &info);
	StackWalkDebugInfo pe;
	memset(&pe, 0, sizeof(pe));
	const char *pdb = "";
	GUID guid = {};
	uint32_t age = 0;
	// The library's own PDB signature is preferred. foundDebugInfo is not set on this path because
	// stackWalkThreadInternal has already set it for the same address.
	if (haveInfo && !guidIsZero(&info.PdbSig70)) {
		pdb = info.LoadedPdbName;
		guid = info.PdbSig70;
		age = info.PdbAge;
	} else {
		char exe[MAX_PATH];
		const char *image = haveInfo ? info.ImageName : "";
		// Without a module name the program's own file is examined instead, even though the
		// address may belong elsewhere.
		if (!image[0]) {
			if (!GetModuleFileNameA(NULL, exe, sizeof(exe)))
				exe[0] = 0;
			image = exe;
		}
		// Stays in place when no reader is installed, so that case takes the same warning path as
		// a reader's failure.
		const char *errorText = "no debug-information reader";
		uint32_t errorCode = 0;
		void *base = haveInfo ? (void *)(uintptr_t)info.BaseOfImage : NULL;
		if (base)
			pe.imageSize = info.ImageSize;
		if (sDebugInfoReader) {
			// The reader signals failure by setting the text; if it is still null afterwards, pe
			// is used.
			errorText = NULL;
			sDebugInfoReader(image, base, &pe, &errorText, &errorCode);
		}
		if (!errorText) {
			pdb = pe.pdbFileName;
			memcpy(&guid, pe.guid, sizeof(guid));
			age = pe.age;
			if (!guidIsZero(&guid))
				*foundDebugInfo = 1;
		} else {
			stackWalkWarning((void *)(uintptr_t)pc, errorText, (int)errorCode);
		}
	}
	const char *name = "";
	if (haveInfo)
		name = afterLastBackslash(info.LoadedImageName[0] ? info.LoadedImageName : info.ImageName);
	// The PDB path ends right after ".pdb".
	char pdbPath[MAX_PATH];
	copyText(pdbPath, sizeof(pdbPath), pdb);
	for (char *p = pdbPath; *p; p++)
		if ((p[0] == '.') && (p[1] == 'p' || p[1] == 'P') && (p[2] == 'd' || p[2] == 'D') && (p[3] == 'b' || p[3] == 'B')) {
			p[4] = 0;
			break;
		}
	uint32_t time = haveInfo ? info.TimeDateStamp : pe.timeStamp;
	// Seconds since 2000 (946684800 seconds after 1970).
	uint32_t time2000 = time >= 946684800u ? time - 946684800u : 0;
	sinkf(modules, "%s%s\n%s%s\n", "Module: ", name, "  PDB : ", pdbPath);
	sinkf(modules, "%s%I64x\n%s%08x\n%s%d\n", "  Base: ", (uint64_t)(haveInfo ? info.BaseOfImage : 0), "  Size: ",
		haveInfo ? info.ImageSize : 0u, "  Time: ", (int)time2000);
	sinkf(modules, "%s{%08X-%04X-%04X-%02X %02X-%02X %02X %02X %02X %02X %02X}\n", "  GUID: ", (unsigned)guid.Data1,
		(unsigned)guid.Data2, (unsigned)guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
		guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
	sinkf(modules, "%s%d\n\n", "  Age : ", (int)age);
	// Entry points go to a second sink because the report lists all module blocks ahead of the
	// call stack. A module is listed again for each frame inside it.
	sinkf(entries, "%s%08I64x\n", "\t", (uint64_t)pc);
}

// Walks the request's thread; the number of frames printed.
static int stackWalkThreadInternal(StackDumpRequest *req, StackSink *out, char *report, int *reachedMain,
	int *foundDebugInfo)
{
	// Both sinks write to static scratch, which is sound only because walks run one after another
	// on the walker thread.
	StackSink modules, entries;
	sinkInit(&modules, sWalkModules, sizeof(sWalkModules));
	sinkInit(&entries, sWalkEntries, sizeof(sWalkEntries));
	CONTEXT ctx;
	if (req->hasContext) {
		ctx = req->context;
	} else {
		memset(&ctx, 0, sizeof(ctx));
		ctx.ContextFlags = CONTEXT_FULL;
		if (!GetThreadContext(req->thread, &ctx)) {
			DWORD e = GetLastError();
			sinkf(out, "GetThreadContext(): gle = %lu\n", (unsigned long)e);
			stackWalkWarning(NULL, "GetThreadContext", (int)e);
			return 0;
		}
	}
	// The walk starts from the context's instruction, frame and stack pointers. StackWalk64 then
	// updates frame and ctx on every call, so neither may be reset inside the loop.
	STACKFRAME64 frame;
	memset(&frame, 0, sizeof(frame));
	frame.AddrPC.Offset = ctx.Eip;
	frame.AddrPC.Mode = AddrModeFlat;
	frame.AddrFrame.Offset = ctx.Ebp;
	frame.AddrFrame.Mode = AddrModeFlat;
	frame.AddrStack.Offset = ctx.Esp;
	frame.AddrStack.Mode = AddrModeFlat;
	HANDLE process = GetCurrentProcess();
	uintptr_t mainPointer = (uintptr_t)req->mainPointer;
	int printed = 0, skipped = 0;
	// Cleared so that an error left by earlier calls is not printed at the end as a failure of the
	// walk.
	SetLastError(0);
	while (printed < STACKWALK_MAX_FRAMES) {
		if (!sDbg.StackWalk64(IMAGE_FILE_MACHINE_I386, process, req->thread, &frame, &ctx, NULL,
				sDbg.SymFunctionTableAccess64, sDbg.SymGetModuleBase64, NULL))
			break;
		// Skipped frames are not counted in printed, so the first frame shown has number 0. With
		// skipFrames at 2, stackWalkDumpInternal and stackWalkDumpStackToBuffer are left out.
		if (skipped < req->skipFrames) {
			skipped++;
			continue;
		}
		if (sFrameHook)
			sFrameHook(printed);
		if (requestAbandoned(req))
			return 0;
		uintptr_t sp = (uintptr_t)frame.AddrFrame.Offset;
		// Accepts a frame at the main pointer or less than 2 MB below it, as stacks grow downward.
		// With the main pointer at 0x30FF00, a frame at 0x30F000 is 0xF00 below and sets the flag.
		if (mainPointer && sp <= mainPointer && mainPointer - sp < 0x200000)
			*reachedMain = 1;
		DWORD64 pc = frame.AddrPC.Offset;

		IMAGEHLP_MODULE64 info;
		int haveInfo = getModuleInfo(pc, &info);
		// The module may have been loaded after initialization. The list is rebuilt, the module
		// whose range holds pc is registered, and the query is tried once more.
		if (!haveInfo && sOwnSymbols && !(StackwalkBoundaryScanTest & STACKWALK_TEST_NO_MODULE_INFO)) {
			char exePath[MAX_PATH * 3];
			if (!GetModuleFileNameA(NULL, exePath, sizeof(exePath)))
				exePath[0] = 0;
			moduleListFill();
			for (int i = 0; i < sModuleCount; i++)
				if (pc >= sModules[i]->base && pc < sModules[i]->base + sModules[i]->size)
					loadModuleSymbols(sModules[i], exePath);
			haveInfo = getModuleInfo(pc, &info);
		}
		if (haveInfo) {
			if (!guidIsZero(&info.PdbSig70))
				*foundDebugInfo = 1;
			else
				memlog_printf(&memlog_default, "address %p module %p pSGMI succeeded with a null GUID",
					(void *)(uintptr_t)pc, (void *)(uintptr_t)info.BaseOfImage);
		} else {
			memlog_printf(&memlog_default, "address %p: pSGMI failed with error code %d", (void *)(uintptr_t)pc,
				(int)GetLastError());
		}
		const char *moduleName = haveInfo ? afterLastBackslash(info.ImageName) : NULL;
		// Distance from the module's load address, which stays the same wherever the module is
		// loaded: 0x00401234 in a module at 0x00400000 gives 0x1234.
		uint32_t offset = haveInfo ? (uint32_t)(pc - info.BaseOfImage) : 0;
		// The library keeps parameters as 64-bit values. They are narrowed here because the %x
		// formats below take 32 bits, and a wider argument would shift all those after it.
		DWORD a0 = (DWORD)frame.Params[0], a1 = (DWORD)frame.Params[1], a2 = (DWORD)frame.Params[2],
			a3 = (DWORD)frame.Params[3];

		sinkf(out, "%3i ", printed);
		if (!pc) {
			sinkf(out, "-nosymbols- PC == 0\n");
		} else {
			// SYMBOL_INFO ends in a one-character name array, so the union reserves 2000 more
			// bytes for the library to write the name into.
			union {
				SYMBOL_INFO info;
				char bytes[sizeof(SYMBOL_INFO) + 2000];
			} sym;
			memset(&sym, 0, sizeof(SYMBOL_INFO));
			sym.info.SizeOfStruct = sizeof(SYMBOL_INFO);
			sym.info.MaxNameLen = 2000;
			DWORD64 displacement = 0;
			DWORD e = 0;
			int ok;
			if (StackwalkBoundaryScanTest & STACKWALK_TEST_NO_SYMBOLS) {
				// A forced failure counts as an invalid address.
				ok = 0;
				e = ERROR_INVALID_ADDRESS;
			} else {
				ok = sDbg.SymFromAddr(process, pc, &displacement, &sym.info);
				e = ok ? 0 : GetLastError();
				// With only an export table to go by, the name found is that of a nearby exported
				// function and may be wrong for this address. It is treated as a failed lookup
				// unless the program's own symbols are loaded.
				if (ok && (sym.info.Flags & SYMFLAG_EXPORT) && !sOwnSymbols) {
					ok = 0;
					e = ERROR_INVALID_ADDRESS;
				}
			}
			if (!ok) {
				if (DisplayInvalidAddress || e != ERROR_INVALID_ADDRESS) {
					if (moduleName)
						sinkf(out, "%s!%08x (%x,%x,%x,%x)", moduleName, offset, a0, a1, a2, a3);
					else
						sinkf(out, "0x%08x (%x,%x,%x,%x)", (uint32_t)pc, a0, a1, a2, a3);
					sinkf(out, "SymGetSymFromAddr(): gle = %lu", (unsigned long)e);
				} else if (moduleName) {
					sinkf(out, "SYSTEM_ERROR 487 at %s!%08x (%x,%x,%x,%x)", moduleName, offset, a0, a1, a2, a3);
				} else {
					sinkf(out, "SYSTEM_ERROR 487 at 0x%08X (%x,%x,%x,%x)", (uint32_t)pc, a0, a1, a2, a3);
				}
			} else {
				// Reduces a decorated C++ name to the bare name, so ?foo@@YAXXZ becomes foo. If
				// that fails, the raw symbol name is shown.
				char name[1024];
				if (!sDbg.UnDecorateSymbolName(sym.info.Name, name, sizeof(name), UNDNAME_NAME_ONLY))
					copyText(name, sizeof(name), sym.info.Name);
				char line[2000];
				errorPrintBuff(line, sizeof(line), "%s (%I64x,%I64x,%I64x,%I64x)", name, frame.Params[0],
					frame.Params[1], frame.Params[2], frame.Params[3]);
				// The line goes through %s so that a percent sign in a symbol name is not read as
				// a format.
				sinkf(out, "%s", line);
			}
			IMAGEHLP_LINE64 lineInfo;
			memset(&lineInfo, 0, sizeof(lineInfo));
			lineInfo.SizeOfStruct = sizeof(lineInfo);
			DWORD lineDisplacement = 0;
			if (sDbg.SymGetLineFromAddr64 && sDbg.SymGetLineFromAddr64(process, pc, &lineDisplacement, &lineInfo) &&
				lineInfo.FileName) {
				sinkf(out, "\n\t\tLine: %s(%lu)", lineInfo.FileName, (unsigned long)lineInfo.LineNumber);
				sinkf(out, "\n\t\tModule: %s", moduleName ? moduleName : "???");
			} else {
				sinkf(out, "\n\t\tLine: --- (0)\n\t\tModule: %s", moduleName ? moduleName : "???");
			}
			sinkf(out, "\n");
		}
		if (report)
			stackWalkAddReportEntry(&modules, &entries, pc, foundDebugInfo);
		printed++;
		// A zero return address marks the outermost frame. This is the normal end, so the error is
		// cleared and no StackWalk failure line is printed.
		if (!frame.AddrReturn.Offset) {
			SetLastError(0);
			break;
		}
	}
	// Saved at once, because later calls can overwrite the thread's last error.
	DWORD lastError = GetLastError();
	if (requestAbandoned(req))
		return 0;
	if (report) {
		// Joins the two scratch texts under fixed headings. Text that exceeds the report buffer is
		// cut by the sink.
		StackSink rep;
		sinkInit(&rep, report, STACKWALK_REPORT_SIZE);
		sinkf(&rep, "%s\n\n", "Modules:");
		sinkf(&rep, "%s", sWalkModules);
		sinkf(&rep, "%s\n\n", "End Modules");
		sinkf(&rep, "%s\n\n", "Callstack:");
		sinkf(&rep, "%s", sWalkEntries);
		sinkf(&rep, "%s\n\n", "End Callstack");
	}
	if (printed >= STACKWALK_MAX_FRAMES)
		sinkf(out, "\nStackwalk reached max frame count and terminated early.\n");
	if (lastError)
		sinkf(out, "\nStackWalk(): gle = %lu\n", (unsigned long)lastError);
	return printed;
}

// Runs on the walker thread as a queued call. It takes a copy of the request, tries the debug-help
// walk, turns to the heuristic walker if the result is poor, and then delivers the text and
// signals the waiting caller.
static void WINAPI stackWalkDumpRequest(ULONG_PTR param)
{
	EnterCriticalSection(&sRequestLock);
	// A queued call can start late, when sPending already holds a newer request or the caller has
	// given up. Such a call is dropped.
	int current = sPending.id == (LONG)param && sAbandonedId != (LONG)param;
	if (current)
		sWalking = sPending;
	LeaveCriticalSection(&sRequestLock);
	if (!current)
		return;
	StackDumpRequest *req = &sWalking;
	// The text is limited to the smaller of the caller's buffer and the 16384-byte scratch.
	int stackSize = req->stackSize < STACKWALK_TEXT_SCRATCH ? req->stackSize : STACKWALK_TEXT_SCRATCH;
	StackSink out;
	sinkInit(&out, sWalkStack, stackSize);
	sWalkReport[0] = 0;
	// These are set inside the guarded block and read after it, so they are volatile to hold
	// defined values after a fault. A fault leaves frames at 0, which sends the request on to the
	// heuristic walker.
	static volatile int reachedMain, foundDebugInfo, frames;
	reachedMain = 0;
	foundDebugInfo = 0;
	frames = 0;
	// A fault inside the debug-help library is logged, never raised.
	__TRY
	{
		int r = 0, d = 0;
		frames = stackWalkThreadInternal(req, &out, req->report ? sWalkReport : NULL, &r, &d);
		reachedMain = r;
		foundDebugInfo = d;
	}
	__EXCEPT_ALL
	{
		stackWalkWarning(NULL, "stackWalkThreadInternal:Exception", 0);
	}
	__ENDTRY
	if (StackwalkBoundaryScanTest & STACKWALK_TEST_PRINT) {
		char *text = errorPrintAllocf("---stackwalk callstack:\n%s\n---report:\n%s\n------\n", sWalkStack, sWalkReport);
		if (text) {
			hkFloorHooks.printConsole(text);
			free(text);
		}
	}
	if (!frames || !reachedMain || !foundDebugInfo || (StackwalkBoundaryScanTest & STACKWALK_TEST_ALWAYS_FALLBACK)) {
		int found = fallback_stackWalkDumpStackToBuffer(sWalkStack, stackSize, &req->fallback,
			req->report ? sWalkReport : NULL, STACKWALK_REPORT_SIZE, req->mainPointer, frames);
		// The larger count wins: 3 frames from the first walk and 12 from this one give 12, while
		// 2 from this one leave 3. The test bit takes this count even if it is smaller, as long as
		// it is above 0.
		if (found > frames || (StackwalkBoundaryScanTest & STACKWALK_TEST_USE_FALLBACK))
			frames = found > 0 ? found : frames;
	}
	EnterCriticalSection(&sRequestLock);
	if (sAbandonedId == req->id) {
		sAbandonedId = 0;
	} else {
		// Text without frames is delivered too, for instance the message that GetThreadContext
		// failed.
		if (frames || out.pos) {
			copyText(req->stackBuf, req->stackSize, sWalkStack);
			if (req->report)
				copyText(req->report, STACKWALK_REPORT_SIZE, sWalkReport);
		}
		// Set before the event is signaled, so a caller woken by the event finds the flag already
		// set.
		sDone = 1;
		if (sDoneEvent)
			SetEvent(sDoneEvent);
	}
	LeaveCriticalSection(&sRequestLock);
}

// The state of the calling thread at this point: instruction, stack and
// frame pointer (the walk unwinds through the code's own unwind tables, so
// code without frame pointers walks too; the system's capture assumes one).
static inline __attribute__((always_inline)) void captureOwnContext(CONTEXT *ctx)
{
	memset(ctx, 0, sizeof(*ctx));
	ctx->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
	DWORD eip, esp, ebp;
	// 32-bit x86 code cannot read its instruction pointer directly, so a call to the next
	// instruction pushes it and a pop fetches it. The stack pointer is stored before that push.
	// Forced inlining makes these values describe the function that uses this one.
	__asm__ __volatile__(
		"movl %%esp, %1\n\t"
		"movl %%ebp, %2\n\t"
		"call 1f\n"
		"1:\n\t"
		"popl %0\n\t"
		: "=r"(eip), "=m"(esp), "=m"(ebp)
		:
		: "memory");
	ctx->Eip = eip;
	ctx->Esp = esp;
	ctx->Ebp = ebp;
}

// Kept out of line so that the walk of the calling thread starts at two
// frames of the walker's own (this one and stackWalkDumpStackToBuffer).
static __attribute__((noinline)) void stackWalkDumpInternal(char *stackBuf, int size, void *context, void *teb,
	void *stackStart, char *report)
{
	// Without a walker thread the function returns here and leaves the caller's buffers as they
	// were.
	if (!stackWalkInit())
		return;
	// The flag covers the whole process, so a request from a second thread during a dump gets this
	// text too.
	if (InterlockedCompareExchange(&sInProgress, 1, 0) != 0) {
		copyText(stackBuf, size, "Couldn't generate stack - stackWalkDumpStackToBuffer was called recursively");
		return;
	}
	sDone = 0;
	HANDLE thread = NULL;
	// GetCurrentThread returns a pseudo handle that means whichever thread uses it. Passed on as
	// it is, it would name the walker, so a real handle is made.
	DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
		DUPLICATE_SAME_ACCESS);
	EnterCriticalSection(&sRequestLock);
	StackDumpRequest *req = &sPending;
	memset(req, 0, sizeof(*req));
	req->id = InterlockedIncrement(&sRequestCounter);
	req->threadId = GetCurrentThreadId();
	req->thread = thread;
	req->mainPointer = stackWalkGetMainPointer();
	req->stackBuf = stackBuf;
	req->stackSize = size;
	req->report = report;
	DWORD ip = 0, fp = 0;
	if (context) {
		// The context is copied, so the walk does not depend on the caller's structure. No frames
		// are skipped in this case, as the walk starts wherever the context points.
		req->context = *(const CONTEXT *)context;
		req->hasContext = 1;
		ip = req->context.Eip;
		fp = req->context.Ebp;
	} else {
		// The calling thread from here: its own state, taken now, so the
		// walk never starts inside the wait below.
		captureOwnContext(&req->context);
		req->hasContext = 1;
		req->skipFrames = 2;
	}
	// Without a supplied context ip and fp are 0, and the fifth argument tells the heuristic
	// walker which case it has.
	fallback_captureCurrentContext(&req->fallback, teb, stackStart, context != NULL, ip, fp);
	req->fallback.testBits = StackwalkBoundaryScanTest;
	LONG id = req->id;
	LeaveCriticalSection(&sRequestLock);

	// Removes a signal left over from an earlier request, which would otherwise end the first wait
	// too soon.
	if (sDoneEvent)
		ResetEvent(sDoneEvent);
	// The call can run because the walker thread sits in an alertable SleepEx.
	if (QueueUserAPC(stackWalkDumpRequest, sWalkerThread, (ULONG_PTR)id)) {
		int resumed = 0;
		// The flag, not the event, decides when waiting ends, so a stray signal costs one step at
		// most.
		for (int step = 0; step < sWaitSteps && !sDone; step++) {
			if (sDoneEvent)
				WaitForSingleObject(sDoneEvent, 100);
			else
				Sleep(100);
			// First true at step 101, after about 10.2 seconds of full waits, and acted on once.
			// With sWaitSteps at 101 or less it is never reached.
			if (step > 100 && !resumed) {
				// The walk may need a lock that a suspended thread holds.
				superassertSuspendOtherThreads(1);
				resumed = 1;
			}
		}
	}
	EnterCriticalSection(&sRequestLock);
	// Checked again under the lock because the walk may finish just after the last wait. A request
	// that could not be queued also ends here, with the same time-out text.
	if (!sDone) {
		sAbandonedId = id;
		copyText(stackBuf, size, "ERROR: swDumpStackToBuffer - timeout waiting for dump");
	}
	LeaveCriticalSection(&sRequestLock);
	if (thread)
		CloseHandle(thread);
	InterlockedExchange(&sInProgress, 0);
}

void stackWalkDumpStackToBuffer(char *stackBuf, int size, void *context, void *teb, void *stackStart, char *report)
{
	stackWalkDumpInternal(stackBuf, size, context, teb, stackStart, report);
	// Not a tail call: this frame stays on the walked stack.
	__asm__ __volatile__("" ::: "memory");
}

// ---- Preloading ------------------------------------------------------------------------------------

// 0 not asked, 1 running, 2 over.
static volatile LONG sPreloadState;

// On the walker thread: one walk of its own stack, with its report, into the
// walker's scratch. The debug-help library loads a module's symbols when a
// walk first needs them; this walk passes the modules every thread's walk
// passes (the program's own, kernel32 and ntdll), so a later report finds
// them loaded. A request queued meanwhile runs after it.
static void WINAPI stackWalkWarmUp(ULONG_PTR)
{
	// Static, so the large context and fallback state stay off the walker's stack. stackBuf and
	// report stay null, since the inner walk writes only to the sinks and buffers passed to it.
	static StackDumpRequest req;
	memset(&req, 0, sizeof(req));
	req.id = -1; // never an abandoned request's id
	req.threadId = GetCurrentThreadId();
	req.mainPointer = stackWalkGetMainPointer();
	captureOwnContext(&req.context);
	req.hasContext = 1;
	static StackSink out;
	sinkInit(&out, sWalkStack, sizeof(sWalkStack));
	__TRY
	{
		int reachedMain = 0, foundDebugInfo = 0;
		stackWalkThreadInternal(&req, &out, sWalkReport, &reachedMain, &foundDebugInfo);
	}
	__EXCEPT_ALL
	{
		stackWalkWarning(NULL, "stackWalkWarmUp:Exception", 0);
	}
	__ENDTRY
	InterlockedExchange(&sPreloadState, 2);
}

// Runs stackWalkInit away from the thread that asked for preloading, so the module listing does
// not hold that thread up. If nothing could be queued, the state is set to 2 here because
// stackWalkWarmUp will not run to do it.
static DWORD WINAPI stackWalkPreloadThread(void *)
{
	int mainPointer;
	stackWalkSetMainPointer(&mainPointer);
	if (!stackWalkInit() || !QueueUserAPC(stackWalkWarmUp, sWalkerThread, 0))
		InterlockedExchange(&sPreloadState, 2);
	return 0;
}

// Only the first call starts anything: the exchange moves the state from 0 to 1 once, and it never
// returns to 0.
void stackWalkPreload(void)
{
	if (InterlockedCompareExchange(&sPreloadState, 1, 0) != 0)
		return;
	HANDLE thread = CreateThread(NULL, 0, stackWalkPreloadThread, NULL, 0, NULL);
	// Closing the handle does not stop the thread, which ends on its own after queuing the
	// warm-up.
	if (thread)
		CloseHandle(thread);
	else
		InterlockedExchange(&sPreloadState, 2);
}

// Also true when preloading failed, so code that polls it does not wait forever; it does not prove
// that symbols are loaded.
int stackWalkPreloadDone(void) { return sPreloadState == 2; }

// ---- Other threads --------------------------------------------------------------------------------

typedef LONG(WINAPI *PfnNtQueryInformationThread)(HANDLE, int, void *, ULONG, ULONG *);

// Returns the address of the thread's environment block, or null if the query function is missing
// or the query fails.
void *stackWalkGetThreadTeb(void *thread)
{
	HMODULE ntdll = GetModuleHandleA("ntdll.dll");
	PfnNtQueryInformationThread query =
		ntdll ? (PfnNtQueryInformationThread)(void *)GetProcAddress(ntdll, "NtQueryInformationThread") : NULL;
	if (!query)
		return NULL;
	// THREAD_BASIC_INFORMATION: exit status, TEB, client id (2 words),
	// affinity, priority, base priority: 28 bytes.
	struct {
		LONG exitStatus;
		void *teb;
		void *clientId[2];
		ULONG_PTR affinity;
		LONG priority;
		LONG basePriority;
	} basic;
	// Holds only with 4-byte pointers: 4 + 4 + 8 + 4 + 4 + 4 = 28. A 64-bit build stops here
	// instead of passing a structure of another size.
	static_assert(sizeof(basic) == 28, "basic thread information is 28 bytes");
	ULONG got = 0;
	// Information class 0 asks for the basic information, and a status of 0 means success.
	if (query((HANDLE)thread, 0, &basic, sizeof(basic), &got) != 0)
		return NULL;
	return basic.teb;
}
