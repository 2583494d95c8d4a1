// Assert and crash handler: the assertion macros, superassert and the crash
// handler entry that every thread's exception filter calls.
//
// The entries, the mode word, the thread freezing and the test hook are
// here on the floor; the report roads (report text, stack capture, the
// reporter's hand-over and its answer, the road without a reporter) sit
// above it and are reached through the floor's table (superassertreport.h).
// Tests install the test hook below (or use tests/support/hk_asserthook.h),
// which sees every report and chooses the answer.
//
// This header replaces the C library's assert: include it after the system
// headers (it includes <assert.h> itself first, so a later <assert.h> of a
// system header is the only way to lose it).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <assert.h>
#undef assert

#include "intrinsics.h"

// The overridable-function marker of latelink.h (not included: its check
// reports through this header).
#ifndef LATELINK
#define LATELINK
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct _EXCEPTION_POINTERS;

// Settable (minimal: the crash handler's other variables come later): the
// reporter keeps a crashed process open for ever; a continuous builder
// passes it on to its child processes.
extern uint8_t LeaveCrashesUpForever;

// Overridable: whether a report may send its dump (true by default).
LATELINK bool shouldSendDumps(void);
// Overridable: whether every report writes a dump (false by default).
LATELINK bool assertForceDumps(void);

// Reports a failed assertion. expr is the expression text, msg the message or
// NULL, isFatal selects a fatal report. Returns non-zero to continue, 0 when
// the caller is to break into the debugger (the macros then break).
int superassert(const char *expr, const char *msg, int isFatal, const char *file, int line);

// As superassert, with the message formatted from fmt (NULL gives an empty
// message) into a 1000-byte buffer.
int superassertf(const char *expr, const char *fmt, int isFatal, const char *file, int line, ...);

// True in development mode, where devassert asserts; false in production,
// where devassert reports through devassertErrorf.
int devassertIsAssert(void);

// The production report of a development assertion: an error with report
// flag 1 tied to file and line; fmt begins "devassert: %s" (the devassert
// macros build it). Execution continues.
void devassertErrorf(const char *file, int line, const char *fmt, ...);

// The same for a devassert about a data file, through ErrorFilenamev.
void devassertErrorFilenamef(const char *file, int line, const char *datafile, const char *fmt, ...);

// Called by the assertion macros when superassert answered 0: breaks into
// the debugger (a test hook swallows the break and sees it instead).
void superassertDebugBreak(void);

// The failure path of HK_CHECK, out of line so checks cost the caller only
// the test: reports exprText and msg at file and line, breaks when the
// handler answers 0, and gives 0.
int superassertCheckFailed(const char *exprText, const char *msg, const char *file, int line);

// The failure path of HK_DEVCHECK, for callers that report at a position
// they were given: in development mode (devassertIsAssert) reports exprText
// and msg (may be NULL) at file and line, fatal when isFatal, and breaks when
// the handler answers 0; in production reports "devassert: %s" (exprText) or
// "devassert: %s; %s" (exprText and msg) through devassertErrorf. Gives 0.
int superassertDevCheckFailed(const char *exprText, const char *msg, int isFatal, const char *file, int line);
// The same with the message formatted from fmt: in development into a
// 1000-byte buffer as superassertf does; in production the error text is
// "devassert: %s;" (exprText) followed by the formatted message, whole.
int superassertDevCheckFailedf(const char *exprText, int isFatal, const char *file, int line, const char *fmt, ...);

// The assert-mode word (initially 4); setting it also marks it as set.
uint32_t superassertGetMode(void);
void superassertSetMode(uint32_t mode);

// The name of an exception code ("EXCEPTION_ACCESS_VIOLATION", ...), or the
// code in "%x" in a static 100-byte buffer (overwritten by the next unknown
// code).
const char *getExceptionCodeName(uint32_t code);

// Settable: freeze every thread, the failing one included, on a report
// (freezeOnCrash); print the call stack report on every report
// (PrintCallstackReport).
extern uint8_t freezeOnCrash;
extern uint8_t PrintCallstackReport;

// Threads never suspended by the handler: at most 10 ids; an id already
// present, or one more when full, is not added. 1 when added.
int superassertExcludeThread(unsigned long threadId);
// Suspends (resume 0) or resumes (1) every other thread of the process that
// is not excluded; the calling thread joins the exclusions.
void superassertSuspendOtherThreads(int resume);
// freezeOnCrash: suspends the others and the calling thread itself; once
// resumed from outside, resumes the others.
void superassertFreezeAllThreads(void);
// Sets the mode word's default when it was never set: 0x12004 when the
// executable's folder lies in a "/tools/bin" folder (any case), else
// 0x10000.
void superassertSetDefaultMode(void);
// The number of reports so far (interlocked).
int superassertGetAssertCount(void);
// Set after a "debug" answer: the next exception is passed on, unreported.
void superassertSetPassNextException(int on);

// The crash handler. code and info come from the exception filter, teb is
// the thread's environment block or NULL, stackStart the frame pointer or
// NULL. Returns the filter's verdict: 0 continue the search, 1 execute the
// handler, -1 continue execution.
int superassertHandleException(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart);

// From now on the crash handler returns 0 at once for every exception, so it
// goes on to the system's own handling. Never cleared.
void superassertDisableExceptionHandling(void);

// Report-in-progress flag: value 0 or 1 sets it, -1 only queries; returns
// the previous value.
int superassertSetInProgress(int value);
int superassertInProgress(void);

// The library's crash guard around a thread's loop (the thread procedure
// includes <windows.h> and <wine/exception.h>):
//   __TRY { ...loop... }
//   __EXCEPT(superassertThreadExceptionFilter) { superassertThreadExceptionHandler(__FILE__, __LINE__); }
//   __ENDTRY
// A stack overflow stores the exception pointers, the thread's environment
// block and the frame pointer for the crash handler and parks the thread for
// ever; any other exception goes to superassertHandleException, whose answer
// is the verdict. The handler records the shutdown and exits with code 1.
// (LONG WINAPI, spelled without <windows.h> so this header needs none.)
long __stdcall superassertThreadExceptionFilter(struct _EXCEPTION_POINTERS *info);
void superassertThreadExceptionHandler(const char *file, int line);
// The guard of the threads the command watchdog looks after (the watchdog
// itself, the free-space monitors), used like the guard above: a stack
// overflow is stored in the overflow report and the thread waits for ever,
// leaving the report to the watchdog; any other exception goes to
// superassertHandleException. The handler records the shutdown and exits 1.
long __stdcall guardedThreadExceptionFilter(struct _EXCEPTION_POINTERS *info);
void guardedThreadExceptionHandler(const char *file, int line);
// The watchdog's side: takes the overflow report (false when there is none).
int guardedThreadTakeOverflowReport(struct _EXCEPTION_POINTERS **info, void **teb, void **framePointer);

// The system specifications summary that assert reports carry: a copy of
// the text (at most 1023 bytes; null clears it), and the copy ("" when none).
void superassertSetSystemSpecsText(const char *text);
const char *superassertGetSystemSpecsText(void);

// Records a shutdown (flag, source position, calling thread). A crash after
// a shutdown with the flag set is not reported.
void setShuttingDown(int flag, const char *file, int line);
int superassertIsShuttingDown(void);

// ---- Hand-over to the reporter ------------------------------------------------

// Settable (bound as commands with the rest of the handler's variables):
// forceServerMode makes the report say "servermode" 1; WQCrash is the
// nesting of reporter launches (a program whose value exceeds 1 starts
// none); IgnoreProgrammerMode is passed on to the reporter.
extern int forceServerMode;
extern int WQCrash;
extern uint8_t IgnoreProgrammerMode;

// The account name the reports name ("Account: %s"); empty or null clears it.
void superassertSetAccountName(const char *name);
const char *superassertGetAccountName(void);
void superassertClearAccountName(void);
// The error tracker's host (128 bytes; "localhost" until set).
const char *superassertGetErrorTrackerHost(void);
// Sets it (cut to 127 characters; null or "" keeps the current one).
void setErrorTracker(const char *host);

// True when the stack text contains "Line:" and none of "(...)",
// "SYSTEM_ERROR" and "SymGetSymFromAddr(): gle = 487".
int stackTextLooksSymbolized(const char *stackText);

// The report record and its hand-over to the reporter: superassertreport.h.

// Starts the reporter detached: "%s%s.exe %s" (location, "", switches) for
// "c:\Veldane\tools\bin\VeldaneError", "..\..\..\Veldane\tools\bin\VeldaneError",
// ".\VeldaneError" and "c:\src\Utilities\bin\VeldaneError" in turn, up to the
// first that starts; startup null for the default start-up information.
// The two relative locations are taken from the failing executable's
// folder (quoted when the path holds a blank), never from the current
// directory. Returns 1 when one started. A test hook sees each try as
// SUPERASSERT_TEST_LAUNCH (text the command line; non-zero answers "started").
int superassertLaunchReporter(const char *switches, struct _STARTUPINFOW *startup);
// The same, handing back the started reporter's process handle in *process
// (the caller closes it; NULL when a test hook answered).
int superassertLaunchReporterEx(const char *switches, struct _STARTUPINFOW *startup, void **process);
// The last error of each of the four tries of the last launch.
unsigned long superassertGetLaunchError(int index);

// The roads without anything above the floor: the report is printed and the
// process ends with exit code 3 (the floor table's defaults).
int superassertPlainAssertRoad(const char *expr, const char *msg, int isFatal, const char *file, int line,
	unsigned long lastError);
int superassertPlainCrashRoad(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart,
	unsigned long lastError);
// Masks every floating-point exception in a context: x87 control word OR
// 0x8001F, status word AND NOT 0x8001F, SSE masks 0x1F80 set, flags cleared.
void maskFloatingPointExceptionsInContext(void *context); // a CONTEXT
// The exit of the road without a reporter: the abort's exit code 3.
void superassertAbortProcess(void);

// ---- Test hook ---------------------------------------------------------------

typedef enum SuperassertTestKind {
	SUPERASSERT_TEST_ASSERT = 1,       // superassert, fatal flag 0
	SUPERASSERT_TEST_FATAL_ASSERT = 2, // superassert, fatal flag set
	SUPERASSERT_TEST_BREAK = 3,        // the macros' break after an answer of 0
	SUPERASSERT_TEST_EXCEPTION = 4,    // superassertHandleException
	SUPERASSERT_TEST_LAUNCH = 5,       // one try to start the reporter; text the command line
} SuperassertTestKind;

typedef struct SuperassertTestReport {
	SuperassertTestKind kind;
	const char *expr;   // expression text ("" for exceptions and breaks)
	const char *msg;    // message or NULL
	const char *file;   // source file or ""
	int line;
	const char *text;   // the printed text: the message, else the expression;
	                    // "Exception caught: <code>" for exceptions
	uint32_t exceptionCode;
} SuperassertTestReport;

// Returns superassert's answer (0 break, else continue) for assertions, the
// filter verdict for exceptions; ignored for breaks.
typedef int (*SuperassertTestHook)(const SuperassertTestReport *report, void *userData);

// Installs hook (NULL removes it) and returns the previous one. While a hook
// is installed, nothing is printed, no thread is frozen, the process does not
// end, and the macros' break does not reach the debugger.
SuperassertTestHook superassertSetTestHook(SuperassertTestHook hook, void *userData, void **prevUserData);

#ifdef __cplusplus
}
#endif

// ---- Assertion macros -----------------------------------------------------------
// Active in every build. Expression texts are quoted exactly as written.

#define SUPERASSERT_REPORT_(expText, msg) \
	(superassert(expText, msg, 0, __FILE__, __LINE__) || (superassertDebugBreak(), 0))

// Check and continue: true when cond holds; otherwise reports exprText (the
// expression as the caller's messages quote it) and msg (may be NULL) and
// gives false, so `if (!HK_CHECK(n >= 0, "n >= 0", NULL)) return;` abandons
// the operation after the assertion.
#define HK_CHECK(cond, exprText, msg) \
	(HK_LIKELY(cond) ? true : (superassertCheckFailed(exprText, msg, __FILE__, __LINE__) != 0))
// The same, quoting the expression as written.
#define HK_CHECK_EXPR(cond) HK_CHECK(cond, #cond, NULL)
// A development check: true when cond holds; otherwise an assertion in
// development mode and the error "devassert: %s" / "devassert: %s; %s" in
// production (superassertDevCheckFailed), at the caller's file and line; then
// false, and the caller goes on with its repair.
#define HK_DEVCHECK(cond, exprText, msg) \
	(HK_LIKELY(cond) ? true : (superassertDevCheckFailed(exprText, msg, 0, __FILE__, __LINE__) != 0))

#define assert(exp) ((void)(!!(exp) || SUPERASSERT_REPORT_(#exp, NULL)))
#define assertmsg(exp, msg) ((void)(!!(exp) || SUPERASSERT_REPORT_(#exp, msg)))
#define assertmsgf(exp, fmt, ...) \
	((void)(!!(exp) || superassertf(#exp, fmt, 0, __FILE__, __LINE__, ##__VA_ARGS__) || (superassertDebugBreak(), 0)))

// Development assertions: an assertion in development mode; in production an
// error "devassert: %s" (expression), "devassert: %s; %s" (expression and
// message) or "devassert: %s;" followed by the formatted message (fmt must be
// a string literal).
#define devassert(exp) \
	((void)(!!(exp) || (devassertIsAssert() ? SUPERASSERT_REPORT_(#exp, NULL) \
		: (devassertErrorf(__FILE__, __LINE__, "devassert: %s", #exp), 1))))
#define devassertmsg(exp, msg) \
	((void)(!!(exp) || (devassertIsAssert() ? SUPERASSERT_REPORT_(#exp, msg) \
		: (devassertErrorf(__FILE__, __LINE__, "devassert: %s; %s", #exp, msg), 1))))
#define devassertmsgf(exp, fmt, ...) \
	((void)(!!(exp) || (devassertIsAssert() \
		? (superassertf(#exp, fmt, 0, __FILE__, __LINE__, ##__VA_ARGS__) || (superassertDebugBreak(), 0)) \
		: (devassertErrorf(__FILE__, __LINE__, "devassert: %s;" fmt, #exp, ##__VA_ARGS__), 1))))
