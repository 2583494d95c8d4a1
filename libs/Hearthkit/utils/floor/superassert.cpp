// Assert and crash handler (minimal; see superassert.h).
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "floorhooks.h"
#include "superassert.h"
#include "threadutil.h"
#include "intrinsics.h"

// The budget marker (autorun.h, which cannot be included here: it includes
// this module's header).
#ifndef AUTO_MEMBUDGET
#define AUTO_MEMBUDGET(module) typedef int hkMemBudgetMarker_
#endif
AUTO_MEMBUDGET("EngineMisc");

// Settable; bound in ContinuousBuilderSupport.cpp (the start-up markers sit
// above this module).
uint8_t LeaveCrashesUpForever;

// ---- Process-wide handler state ------------------------------------------------

static uint32_t sAssertMode = 4;
// Tells a mode nobody chose from one set on purpose to the same initial value;
// superassertSetDefaultMode acts only while this is 0.
static int sAssertModeSet = 0;
// Counts failed assertions and handled exceptions together, including those a test hook answers,
// because both entries raise it before asking the hook.
static volatile LONG sAssertCount = 0;
// Raised on entry to superassert and superassertHandleException and lowered where a hook answered
// and the program may run on. The roads in hkFloorHooks are entered with it still set.
static volatile LONG sInProgress = 0;
static volatile LONG sExceptionHandlingDisabled = 0;

// Only flag decides whether a crash is reported; the other members record who announced the
// shutdown, and from which thread.
static struct {
	int flag;
	const char *file;
	int line;
	DWORD threadId;
} sShutdown;

// A stack overflow of a guarded thread, left for the crash handler.
static EXCEPTION_POINTERS *volatile sStackOverflowInfo;
// Travels with the exception pointers through globals, since the reporting thread is started with
// a null parameter and has a different environment block of its own.
static void *volatile sStackOverflowTeb;
static void *volatile sStackOverflowFramePointer;

// A one-shot flag: superassertHandleException swaps it back to 0 while reading it, so one request
// lets exactly one exception through.
static volatile LONG sPassNextException = 0;

uint8_t freezeOnCrash;
uint8_t PrintCallstackReport;

// Threads never suspended.
static DWORD sExcludedThreads[10];
// Raised only after the new slot is filled, so readers that take no lock never look at an
// unwritten entry.
static volatile LONG sExcludedCount;
static CRITICAL_SECTION sExcludeLock;
static volatile LONG sExcludeLockState; // 0 none, 1 being made, 2 made

static SuperassertTestHook volatile sTestHook = nullptr;
static void *volatile sTestHookUser = nullptr;

// ---- Small helpers -----------------------------------------------------------

// The report texts: errorPrintBuf, errorPrintBuff, errorPrintAlloc,
// errorPrintAllocf and errorPrintConsole (errorprint.h) through the floor's
// table.
static int saFormatv(char *buf, size_t size, const char *fmt, va_list ap)
{
	return hkFloorHooks.formatv(buf, size, fmt, ap);
}

static int saFormat(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = hkFloorHooks.formatv(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

// The text comes from the floor's allocator hook, and the callers here release it with free.
static char *saAllocv(const char *fmt, va_list ap)
{
	return hkFloorHooks.formatAllocv(fmt, ap);
}

static char *saAllocf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = hkFloorHooks.formatAllocv(fmt, ap);
	va_end(ap);
	return text;
}

static void saConsole(const char *text)
{
	// Null is accepted, so callers can pass the result of saAllocf straight on without testing it.
	if (text && text[0])
		hkFloorHooks.printConsole(text);
}

// Looks for the folder text in the executable's path by hand, treating both slashes as equal and
// folding ASCII capitals, so the result does not depend on the locale.
static int superassertIsRunFromToolsFolder(void)
{
	wchar_t path[MAX_PATH];
	DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
	// A result equal to the buffer size means the path was cut short; it then counts as not being
	// in the tools folder.
	if (!n || n >= MAX_PATH)
		return 0;
	// The folder only: cut at the last separator.
	int cut = -1;
	for (DWORD i = 0; i < n; i++)
		if (path[i] == L'\\' || path[i] == L'/')
			cut = (int)i;
	if (cut < 0)
		return 0;
	static const char needle[] = "/tools/bin";
	int len = (int)sizeof(needle) - 1;
	// The bound keeps a match inside the folder part, so the file name never takes part. For
	// "C:\Tools\Bin\a.exe" cut is 12, i runs from 0 to 3, and the match is found at i = 2.
	for (int i = 0; i + len <= cut + 1; i++) {
		int j = 0;
		for (; j < len; j++) {
			wchar_t c = path[i + j];
			if (c == L'\\')
				c = L'/';
			if (c >= L'A' && c <= L'Z')
				c = (wchar_t)(c - L'A' + L'a');
			if (c != (wchar_t)needle[j])
				break;
		}
		if (j == len)
			return 1;
	}
	return 0;
}

void superassertSetDefaultMode(void)
{
	// superassertSetMode also marks the mode as set, so the first default stays and later calls
	// change nothing, whichever report makes them.
	if (!sAssertModeSet)
		superassertSetMode(superassertIsRunFromToolsFolder() ? 0x12004 : 0x10000);
}

static void superassertLocalDateText(char *buf, size_t size)
{
	SYSTEMTIME t;
	GetLocalTime(&t);
	saFormat(buf, size, "%04d-%02d-%02d %02d:%02d:%02d",
		t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

const char *getExceptionCodeName(uint32_t code)
{
	static const struct { uint32_t code; const char *name; } names[] = {
		{ 0xC0000005, "EXCEPTION_ACCESS_VIOLATION" },
		{ 0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT" },
		{ 0x80000003, "EXCEPTION_BREAKPOINT" },
		{ 0x80000004, "EXCEPTION_SINGLE_STEP" },
		{ 0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED" },
		{ 0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND" },
		{ 0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO" },
		{ 0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT" },
		{ 0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION" },
		{ 0xC0000091, "EXCEPTION_FLT_OVERFLOW" },
		{ 0xC0000092, "EXCEPTION_FLT_STACK_CHECK" },
		{ 0xC0000093, "EXCEPTION_FLT_UNDERFLOW" },
		{ 0xC00002B5, "STATUS_FLOAT_MULTIPLE_TRAPS" },
		{ 0xC00002B4, "STATUS_FLOAT_MULTIPLE_FAULTS" },
		{ 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO" },
		{ 0xC0000095, "EXCEPTION_INT_OVERFLOW" },
		{ 0xC0000096, "EXCEPTION_PRIV_INSTRUCTION" },
		{ 0xC0000006, "EXCEPTION_IN_PAGE_ERROR" },
		{ 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION" },
		{ 0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION" },
		{ 0xC00000FD, "EXCEPTION_STACK_OVERFLOW" },
		{ 0xC0000026, "EXCEPTION_INVALID_DISPOSITION" },
		{ 0x80000001, "EXCEPTION_GUARD_PAGE" },
		{ 0xC0000008, "EXCEPTION_INVALID_HANDLE" },
	};
	// Codes in the table return constant strings that stay valid; only an unlisted code goes
	// through the shared buffer below, so keep no pointer to that text across another call.
	for (const auto &n : names)
		if (n.code == code)
			return n.name;
	static char unknown[100];
	saFormat(unknown, sizeof(unknown), "%x", code);
	return unknown;
}

// x87 control word OR 0x8001F, status word AND NOT 0x8001F, MXCSR masks
// 0x1F80 set and flags 0x3F cleared.
void maskFloatingPointExceptionsInContext(void *context)
{
	// Only the saved record is changed, so the masks take effect when a thread continues from this
	// context, not in the thread running this code.
	CONTEXT *ctx = (CONTEXT *)context;
	if (!ctx)
		return;
	if (ctx->ContextFlags & CONTEXT_FLOATING_POINT) {
		ctx->FloatSave.ControlWord |= 0x8001F;
		ctx->FloatSave.StatusWord &= ~0x8001Fu;
	}
	if ((ctx->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
		DWORD mxcsr;
		// Offset 24 is where the FXSAVE layout keeps MXCSR. The copy through memcpy avoids reading
		// a byte array through a DWORD pointer.
		memcpy(&mxcsr, ctx->ExtendedRegisters + 24, sizeof(mxcsr));
		// Sets the six mask bits and clears the six sticky flags, leaving the rounding bits above
		// them alone. For example 0x1D84 (divide by zero unmasked and flagged) becomes 0x1F80.
		mxcsr = (mxcsr | 0x1F80) & ~0x3Fu;
		memcpy(ctx->ExtendedRegisters + 24, &mxcsr, sizeof(mxcsr));
	}
}

// The abort signal of the Windows runtime ends the process with exit code
// 3; the glibc runtime's raise(SIGABRT) does not, so the code is made here.
void superassertAbortProcess(void)
{
	// Ends the process without running exit handlers or library detach code, which could hang or
	// fault again in a crashed process. The ExitProcess below is reached only if this call
	// returns.
	TerminateProcess(GetCurrentProcess(), 3);
	ExitProcess(3);
}

static void superassertEndProcess(void)
{
	superassertAbortProcess();
}

// ---- Threads --------------------------------------------------------------------------

static void excludeLockEnter(void)
{
	// Makes the critical section on first use, since an assertion may fail before any start-up
	// code has run. One thread moves the state from 0 to 1, initializes, then publishes 2; the
	// others yield until they see 2, because entering earlier would use an uninitialized lock.
	if (sExcludeLockState != 2) {
		if (InterlockedCompareExchange(&sExcludeLockState, 1, 0) == 0) {
			InitializeCriticalSection(&sExcludeLock);
			InterlockedExchange(&sExcludeLockState, 2);
		} else {
			while (sExcludeLockState != 2)
				Sleep(0);
		}
	}
	EnterCriticalSection(&sExcludeLock);
}

int superassertExcludeThread(unsigned long threadId)
{
	// Searching and appending must be one step: two threads adding at once would otherwise both
	// write slot n and one id would be lost.
	excludeLockEnter();
	int added = 0;
	int n = (int)sExcludedCount;
	int present = 0;
	for (int i = 0; i < n; i++)
		present |= sExcludedThreads[i] == threadId;
	if (!present && n < (int)(sizeof(sExcludedThreads) / sizeof(sExcludedThreads[0]))) {
		sExcludedThreads[n] = threadId;
		// Publishes the entry after its slot is written; the reverse order would let
		// threadIsExcluded compare against a slot not yet filled.
		InterlockedExchange(&sExcludedCount, n + 1);
		added = 1;
	}
	LeaveCriticalSection(&sExcludeLock);
	return added;
}

// Takes no lock on purpose. As the filter of threadSuspendOthers it may be asked while the owner
// of sExcludeLock is already suspended, and waiting for that lock would then never end.
static int threadIsExcluded(DWORD id)
{
	int n = (int)sExcludedCount;
	for (int i = 0; i < n; i++)
		if (sExcludedThreads[i] == id)
			return 1;
	return 0;
}

static int threadIsExcludedId(unsigned long id)
{
	return threadIsExcluded((DWORD)id);
}

void superassertSuspendOtherThreads(int resume)
{
	// The entry is not removed on resume. A later call from the same thread finds its id present
	// and uses no further slot.
	superassertExcludeThread(GetCurrentThreadId());
	threadSuspendOthers(resume, threadIsExcludedId, NULL);
}

void superassertFreezeAllThreads(void)
{
	superassertSuspendOtherThreads(0);
	// Execution stops here until something outside, such as a debugger, resumes this thread; only
	// then are the others released and the report goes on.
	SuspendThread(GetCurrentThread());
	superassertSuspendOtherThreads(1);
}

int superassertGetAssertCount(void)
{
	return (int)sAssertCount;
}

void superassertSetPassNextException(int on)
{
	InterlockedExchange(&sPassNextException, on ? 1 : 0);
}

// Gives 1 when a hook is installed and answered, and only then is *answer written, so callers must
// not read it after a 0.
static int superassertCallHook(SuperassertTestKind kind, const char *expr, const char *msg,
	const char *file, int line, const char *text, uint32_t code, int *answer)
{
	// Works on one copy of the pointer, so a hook removed by another thread after the test cannot
	// turn the call into a call through null.
	SuperassertTestHook hook = sTestHook;
	if (!hook)
		return 0;
	// The report lives on this stack and its strings belong to the caller; a hook that wants to
	// keep any of them must copy the text.
	SuperassertTestReport r;
	r.kind = kind;
	r.expr = expr ? expr : "";
	// Unlike the other texts, msg stays null when there is none, so a hook can tell a missing
	// message from an empty one.
	r.msg = msg;
	r.file = file ? file : "";
	r.line = line;
	r.text = text ? text : "";
	r.exceptionCode = code;
	*answer = hook(&r, sTestHookUser);
	return 1;
}

// ---- Mode, progress, shutdown -----------------------------------------------------

uint32_t superassertGetMode(void)
{
	return sAssertMode;
}

void superassertSetMode(uint32_t mode)
{
	sAssertMode = mode;
	sAssertModeSet = 1;
}

int superassertSetInProgress(int value)
{
	if (value == -1)
		return (int)sInProgress;
	// Any value other than 0 and -1 is stored as 1, so setting 5 reads back as 1.
	return (int)InterlockedExchange(&sInProgress, value ? 1 : 0);
}

int superassertInProgress(void)
{
	return (int)sInProgress;
}

void superassertDisableExceptionHandling(void)
{
	InterlockedExchange(&sExceptionHandlingDisabled, 1);
}

void setShuttingDown(int flag, const char *file, int line)
{
	// Logging "Shutting down: %s(%d)", flushing comms and the task profile
	// come with those subsystems.
	sShutdown.flag = flag;
	// Stores the pointer, not a copy, so the name must outlive the shutdown; a __FILE__ literal
	// does.
	sShutdown.file = file;
	sShutdown.line = line;
	sShutdown.threadId = GetCurrentThreadId();
	// Runs after the flag is recorded, so if the flag is set, a crash inside the flush is already
	// treated as a crash during shutdown.
	hkFloorHooks.shutdownFlush();
}

int superassertIsShuttingDown(void)
{
	return sShutdown.flag;
}

SuperassertTestHook superassertSetTestHook(SuperassertTestHook hook, void *userData, void **prevUserData)
{
	SuperassertTestHook prev = sTestHook;
	// To put the earlier hook back later, both this pointer and the returned hook must be passed
	// in again.
	if (prevUserData)
		*prevUserData = sTestHookUser;
	// Stored before the hook itself, so a newly installed hook is not called with its
	// predecessor's pointer.
	sTestHookUser = userData;
	sTestHook = hook;
	return prev;
}

// ---- Assertions ---------------------------------------------------------------------

bool DEFAULT_LATELINK_shouldSendDumps(void)
{
	return true;
}

bool DEFAULT_LATELINK_assertForceDumps(void)
{
	return false;
}

int superassert(const char *expr, const char *msg, int isFatal, const char *file, int line)
{
	// Read before anything else, since locking, formatting and printing may change it. It is put
	// back before returning, so a continued assertion leaves the caller's GetLastError untouched.
	DWORD lastError = GetLastError();
	InterlockedIncrement(&sAssertCount);
	superassertSetInProgress(1);
	if (!expr)
		expr = "";

	int answer;
	if (superassertCallHook(isFatal ? SUPERASSERT_TEST_FATAL_ASSERT : SUPERASSERT_TEST_ASSERT,
			expr, msg, file, line, msg ? msg : expr, 0, &answer)) {
		// The hooked path settles the default mode too, as superassertPlainAssertRoad does, so the
		// mode word is the same after either.
		superassertSetDefaultMode();
		superassertSetInProgress(0);
		SetLastError(lastError);
		return answer;
	}
	// Comes after the hook had its chance, so tests never freeze, and before the road, so the
	// process stands still while its state is as it was at the failure.
	if (freezeOnCrash)
		superassertFreezeAllThreads();
	answer = hkFloorHooks.assertRoad(expr, msg, isFatal, file, line, lastError);
	SetLastError(lastError);
	return answer;
}

int superassertPlainAssertRoad(const char *expr, const char *msg, int isFatal, const char *file, int line,
	unsigned long lastError)
{
	(void)isFatal;
	(void)lastError;
	char date[64];
	superassertLocalDateText(date, sizeof(date));
	char *text = saAllocf("%s PROGRAM ASSERT OCCURRED! %s\n", date, msg ? msg : expr);
	saConsole(text);
	free(text);
	// With no message the last three arguments are empty and the text ends after the expression.
	// With "bad" they add "Error Message: bad" and a line end.
	text = saAllocf("File: %s\nLine: %d\nExpression: %s\n\n%s%s%s", file ? file : "", line, expr,
		msg ? "Error Message: " : "", msg ? msg : "", msg ? "\n" : "");
	saConsole(text);
	free(text);
	superassertSetDefaultMode();
	// Does not come back, so the 0 below only satisfies the signature and never reaches the macros
	// as a request to break.
	superassertEndProcess();
	return 0;
}

int superassertf(const char *expr, const char *fmt, int isFatal, const char *file, int line, ...)
{
	char msg[1000];
	// A null fmt therefore hands superassert an empty string instead of null.
	msg[0] = 0;
	if (fmt) {
		va_list ap;
		va_start(ap, line);
		saFormatv(msg, sizeof(msg), fmt, ap);
		va_end(ap);
	}
	return superassert(expr, msg, isFatal, file, line);
}

int superassertCheckFailed(const char *exprText, const char *msg, const char *file, int line)
{
	if (!superassert(exprText, msg, 0, file, line))
		superassertDebugBreak();
	// Always 0, whatever the handler answered: HK_CHECK compares it with 0 to give false, so the
	// caller abandons its operation even after "continue".
	return 0;
}

int superassertDevCheckFailed(const char *exprText, const char *msg, int isFatal, const char *file, int line)
{
	// Asked at each failure, not remembered, so a change of the production mode takes effect with
	// the next failed check.
	if (devassertIsAssert()) {
		if (!superassert(exprText, msg, isFatal, file, line))
			superassertDebugBreak();
	} else if (msg)
		devassertErrorf(file, line, "devassert: %s; %s", exprText, msg);
	else
		devassertErrorf(file, line, "devassert: %s", exprText);
	return 0;
}

int superassertDevCheckFailedf(const char *exprText, int isFatal, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// Only one branch consumes ap, which is why a single va_start serves both.
	if (devassertIsAssert()) {
		char msg[1000];
		msg[0] = 0;
		saFormatv(msg, sizeof(msg), fmt, ap);
		if (!superassert(exprText, msg, isFatal, file, line))
			superassertDebugBreak();
	} else {
		char *msg = saAllocv(fmt, ap);
		// No blank follows the semicolon, matching devassertmsgf: expression "n > 0" with message
		// " got -1" gives "devassert: n > 0; got -1". A failed allocation still reports the
		// expression.
		devassertErrorf(file, line, "devassert: %s;%s", exprText, msg ? msg : "");
		free(msg);
	}
	va_end(ap);
	return 0;
}

void superassertDebugBreak(void)
{
	int answer;
	// The answer is ignored; that a hook is installed is enough to swallow the break.
	if (superassertCallHook(SUPERASSERT_TEST_BREAK, "", nullptr, "", 0, "", 0, &answer))
		return;
	DebugBreak();
}

int devassertIsAssert(void)
{
	return !hkFloorHooks.isProductionMode();
}

void devassertErrorf(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.errorv(1, file, line, fmt, ap);
	va_end(ap);
}

void devassertErrorFilenamef(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.errorFilenamev(file, line, datafile, fmt, ap);
	va_end(ap);
}

// ---- Hand-over to the reporter ----------------------------------------------------

int forceServerMode;
int WQCrash;
uint8_t IgnoreProgrammerMode;

static char sAccountName[128];
static char sErrorTrackerHost[128] = "localhost";
// The last error of each failed try to start the reporter.
static DWORD sLaunchErrors[4];

void superassertSetAccountName(const char *name)
{
	if (!name || !*name) {
		sAccountName[0] = 0;
		return;
	}
	// strncpy writes no closing zero when the name fills the space, so the last byte is set
	// separately; names are cut to 127 bytes.
	strncpy(sAccountName, name, sizeof(sAccountName) - 1);
	sAccountName[sizeof(sAccountName) - 1] = 0;
}

const char *superassertGetAccountName(void)
{
	// Returns the live buffer, so a pointer kept by the caller shows whatever name is set later.
	return sAccountName;
}

void superassertClearAccountName(void)
{
	sAccountName[0] = 0;
}

const char *superassertGetErrorTrackerHost(void)
{
	return sErrorTrackerHost;
}

void setErrorTracker(const char *host)
{
	if (!host || !host[0])
		return;
	strncpy(sErrorTrackerHost, host, sizeof(sErrorTrackerHost) - 1);
	sErrorTrackerHost[sizeof(sErrorTrackerHost) - 1] = 0;
}

int stackTextLooksSymbolized(const char *stackText)
{
	if (!stackText || !strstr(stackText, "Line:"))
		return 0;
	// One such marker anywhere rejects the whole text, even if other frames carry line numbers.
	return !strstr(stackText, "(...)") && !strstr(stackText, "SYSTEM_ERROR") &&
		!strstr(stackText, "SymGetSymFromAddr(): gle = 487");
}

unsigned long superassertGetLaunchError(int index)
{
	return index >= 0 && index < 4 ? sLaunchErrors[index] : 0;
}

// The folder of the running executable with its closing backslash (UTF-8), or
// "" when it cannot be had.
static void superassertExecutableFolder(char *out, int size)
{
	out[0] = 0;
	wchar_t path[MAX_PATH];
	DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
	if (!n || n >= MAX_PATH)
		return;
	int cut = -1;
	for (DWORD i = 0; i < n; i++)
		if (path[i] == L'\\' || path[i] == L'/')
			cut = (int)i;
	if (cut < 0)
		return;
	// Keeps the separator and drops the file name: "C:\app\x.exe" has its cut at 6 and becomes
	// "C:\app\". The index stays in range because n is below MAX_PATH here.
	path[cut + 1] = 0;
	// A failed conversion may leave a partial text, so the result is emptied.
	if (!WideCharToMultiByte(CP_UTF8, 0, path, -1, out, size, NULL, NULL))
		out[0] = 0;
}

int superassertLaunchReporterEx(const char *switches, STARTUPINFOW *startup, void **process)
{
	static const char *const locations[] = {
		"c:\\Veldane\\tools\\bin\\VeldaneError",
		"..\\..\\..\\Veldane\\tools\\bin\\VeldaneError",
		".\\VeldaneError",
		"c:\\src\\Utilities\\bin\\VeldaneError",
	};
	// Cleared before the first try, so the caller finds null after a failure or when a hook
	// answered and never closes a stale handle.
	if (process)
		*process = nullptr;
	STARTUPINFOW defaultStartup;
	if (!startup) {
		memset(&defaultStartup, 0, sizeof(defaultStartup));
		defaultStartup.cb = sizeof(defaultStartup);
		startup = &defaultStartup;
	}
	// One UTF-16 unit takes at most three UTF-8 bytes, so any path that fits in MAX_PATH units
	// fits here.
	char folder[MAX_PATH * 3];
	superassertExecutableFolder(folder, sizeof(folder));
	for (int i = 0; i < 4; i++) {
		// A relative location is the executable's folder's, never the
		// current directory's, where anyone may have planted a program.
		char location[MAX_PATH * 3 + 64];
		// A leading dot marks both relative forms. Folder "C:\app\" and ".\VeldaneError" combine
		// to "C:\app\.\VeldaneError".
		if (locations[i][0] == '.')
			saFormat(location, sizeof(location), "%s%s", folder, locations[i]);
		else
			saFormat(location, sizeof(location), "%s", locations[i]);
		char exe[MAX_PATH * 3 + 64];
		saFormat(exe, sizeof(exe), "%s%s.exe", location, "");
		char cmd[1024];
		if (strchr(exe, ' '))
			saFormat(cmd, sizeof(cmd), "\"%s\" %s", exe, switches ? switches : "");
		else
			saFormat(cmd, sizeof(cmd), "%s%s.exe %s", location, "", switches ? switches : "");
		int answer;
		if (superassertCallHook(SUPERASSERT_TEST_LAUNCH, "", nullptr, "", 0, cmd, 0, &answer)) {
			if (answer)
				return 1;
			// A refusal by the hook counts as a missing program and the loop goes on, so a hook
			// that keeps answering 0 sees all four locations.
			sLaunchErrors[i] = ERROR_FILE_NOT_FOUND;
			continue;
		}
		PROCESS_INFORMATION pi;
		memset(&pi, 0, sizeof(pi));
		// CreateProcessW may write into its command line, so that has to be a modifiable array.
		wchar_t wideCmd[1024], wideExe[MAX_PATH * 2];
		if (!MultiByteToWideChar(CP_UTF8, 0, cmd, -1, wideCmd, 1024))
			wideCmd[0] = 0;
		if (!MultiByteToWideChar(CP_UTF8, 0, exe, -1, wideExe, MAX_PATH * 2))
			wideExe[0] = 0;
		// The program named exactly, so a blank in its path cannot start
		// another one.
		if (CreateProcessW(wideExe, wideCmd, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, startup, &pi)) {
			// Closing handles does not stop the reporter. The thread handle is never needed; the
			// process handle goes to the caller if asked for, and would leak if it were not closed
			// otherwise.
			CloseHandle(pi.hThread);
			if (process)
				*process = pi.hProcess;
			else
				CloseHandle(pi.hProcess);
			return 1;
		}
		// Must be read directly after the failed start, before another call replaces the value.
		sLaunchErrors[i] = GetLastError();
	}
	return 0;
}

int superassertLaunchReporter(const char *switches, STARTUPINFOW *startup)
{
	return superassertLaunchReporterEx(switches, startup, nullptr);
}

// ---- Crashes ----------------------------------------------------------------------

int superassertHandleException(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart)
{
	DWORD lastError = GetLastError();
	InterlockedIncrement(&sAssertCount);
	superassertSetInProgress(1);
	// Tested after counting, so exceptions passed on this way still show in
	// superassertGetAssertCount.
	if (sExceptionHandlingDisabled)
		return 0;

	CONTEXT *ctx = info ? info->ContextRecord : nullptr;
	if (sShutdown.flag) {
		// A crash while shutting down is not reported.
		superassertSetInProgress(0);
		maskFloatingPointExceptionsInContext(ctx);
		// With a debugger attached the exception is passed on to it; otherwise the guard's handler
		// runs, which ends the process.
		return IsDebuggerPresent() ? 0 : 1;
	}
	// Reads and clears the request in one step, so two threads failing together cannot both use it
	// up.
	if (InterlockedExchange(&sPassNextException, 0)) {
		// The debugger asked for: this exception goes to it.
		superassertSetInProgress(0);
		maskFloatingPointExceptionsInContext(ctx);
		return 0;
	}

	// For code 0xC0000005 the hook sees "Exception caught: EXCEPTION_ACCESS_VIOLATION", both as
	// message and as text.
	char *msg = saAllocf("Exception caught: %s", getExceptionCodeName(code));
	int answer;
	if (superassertCallHook(SUPERASSERT_TEST_EXCEPTION, "", msg, "", 0, msg, code, &answer)) {
		free(msg);
		superassertSetInProgress(0);
		SetLastError(lastError);
		return answer;
	}
	free(msg);
	if (freezeOnCrash)
		superassertFreezeAllThreads();
	return hkFloorHooks.crashRoad(code, info, teb, stackStart, lastError);
}

int superassertPlainCrashRoad(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart,
	unsigned long lastError)
{
	(void)info;
	(void)teb;
	(void)stackStart;
	(void)lastError;
	char date[64];
	superassertLocalDateText(date, sizeof(date));
	char *text = saAllocf("%s PROGRAM CRASH OCCURRED!\nException caught: %s\n", date, getExceptionCodeName(code));
	saConsole(text);
	free(text);
	superassertSetDefaultMode();
	superassertEndProcess();
	return 0;
}

// ---- Crash guard of library threads ------------------------------------------------

// Reports a parked stack overflow from a thread with a stack of its own;
// the overflowing thread never runs on, so the process ends afterwards.
static DWORD WINAPI superassertStackOverflowReporter(void *)
{
	// Passes the parked thread's block and frame, not this thread's own, so the report describes
	// the thread that overflowed.
	superassertHandleException(EXCEPTION_STACK_OVERFLOW, sStackOverflowInfo, sStackOverflowTeb,
		sStackOverflowFramePointer);
	// The verdict is ignored, since the parked thread never takes it up.
	superassertAbortProcess();
	return 0;
}

LONG WINAPI superassertThreadExceptionFilter(EXCEPTION_POINTERS *info)
{
	uint32_t code = info->ExceptionRecord->ExceptionCode;
	void *teb = NtCurrentTeb();
	void *frame = HK_FRAME_ADDRESS();
	if (code == EXCEPTION_STACK_OVERFLOW) {
		// No stack left to report on: park here (the record and context
		// stay valid on this stack) and report from another thread, whose
		// stack walk reads this one's context.
		sStackOverflowInfo = info;
		// All three values must be in place before CreateThread, because the new thread may read
		// them at once.
		sStackOverflowTeb = teb;
		sStackOverflowFramePointer = frame;
		HANDLE t = CreateThread(nullptr, 0, superassertStackOverflowReporter, nullptr, 0, nullptr);
		if (t)
			CloseHandle(t);
		// Returning would let the stack unwind and destroy the exception record the other thread
		// is reading.
		for (;;)
			Sleep(INFINITE);
	}
	return superassertHandleException(code, info, teb, frame);
}

void superassertThreadExceptionHandler(const char *file, int line)
{
	// Restoring the accessibility shortcuts comes with the system layer.
	setShuttingDown(1, file, line);
	// The shutdown is recorded first, so a crash in exit code run from here is not reported as a
	// new one.
	ExitProcess(1);
}

// A guarded thread's stack overflow, written once by that thread and taken
// by the watchdog.
static EXCEPTION_POINTERS *volatile sGuardedOverflowInfo;
static void *volatile sGuardedOverflowTeb;
static void *volatile sGuardedOverflowFramePointer;

LONG WINAPI guardedThreadExceptionFilter(EXCEPTION_POINTERS *info)
{
	const uint32_t code = info->ExceptionRecord->ExceptionCode;
	void *teb = NtCurrentTeb();
	void *frame = HK_FRAME_ADDRESS();
	if (code == EXCEPTION_STACK_OVERFLOW) {
		// No stack left to report on: the watchdog reports it from its own.
		sGuardedOverflowTeb = teb;
		sGuardedOverflowFramePointer = frame;
		// Written last because the pointer doubles as the ready signal: a taker that sees it
		// non-null also finds the environment block and frame stored before it.
		InterlockedExchangePointer((void *volatile *)&sGuardedOverflowInfo, info);
		for (;;)
			Sleep(INFINITE);
	}
	return superassertHandleException(code, info, teb, frame);
}

void guardedThreadExceptionHandler(const char *file, int line)
{
	setShuttingDown(1, file, line);
	ExitProcess(1);
}

int guardedThreadTakeOverflowReport(EXCEPTION_POINTERS **info, void **teb, void **framePointer)
{
	// Swapping in null hands each report to one taker only. With nothing waiting the result is 0
	// and the output arguments stay untouched.
	EXCEPTION_POINTERS *taken = (EXCEPTION_POINTERS *)InterlockedExchangePointer((void *volatile *)&sGuardedOverflowInfo, NULL);
	if (!taken)
		return 0;
	*info = taken;
	*teb = sGuardedOverflowTeb;
	*framePointer = sGuardedOverflowFramePointer;
	return 1;
}

// ---- System specifications text ----------------------------------------------

static char s_systemSpecsText[1024];
static CRITICAL_SECTION s_systemSpecsTextLock;
static volatile LONG s_systemSpecsTextLockState; // 0 none, 1 creating, 2 ready

static void systemSpecsTextLock(void)
{
	// Same one-time set-up as excludeLockEnter: one thread initializes and publishes 2 while the
	// others yield.
	if (s_systemSpecsTextLockState != 2) {
		if (InterlockedCompareExchange(&s_systemSpecsTextLockState, 1, 0) == 0) {
			InitializeCriticalSection(&s_systemSpecsTextLock);
			InterlockedExchange(&s_systemSpecsTextLockState, 2);
		} else {
			while (s_systemSpecsTextLockState != 2)
				Sleep(0);
		}
	}
	EnterCriticalSection(&s_systemSpecsTextLock);
}

void superassertSetSystemSpecsText(const char *text)
{
	systemSpecsTextLock();
	size_t n = text ? strlen(text) : 0;
	// Leaves room for the closing zero: a text of 2000 bytes keeps its first 1023, with the zero
	// at index 1023.
	if (n >= sizeof(s_systemSpecsText))
		n = sizeof(s_systemSpecsText) - 1;
	// Skipped for null or empty text, so memcpy never gets a null source; the zero written at
	// index 0 then clears the old text.
	if (n)
		memcpy(s_systemSpecsText, text, n);
	s_systemSpecsText[n] = 0;
	LeaveCriticalSection(&s_systemSpecsTextLock);
}

const char *superassertGetSystemSpecsText(void)
{
	return s_systemSpecsText;
}
