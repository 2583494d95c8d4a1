// The assert handler's report roads above the floor: the report text, the
// stack capture, the hand-over to the reporter and the wait for its answer,
// and the road without a reporter. The floor's entries (superassert.h)
// reach the two roads through the floor table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "superassert.h"

#ifdef __cplusplus
extern "C" {
#endif

// One report for the reporter.
typedef struct SuperassertLaunchRecord {
	int errorType; // ErrorDataType: 2 ASSERT, 3 CRASH, 6 FATALERROR, 7 XPERF
	const char *expression;
	const char *errorText;
	const char *stackText;
	const char *stackReport;
	const char *file;
	int line;
	int profiling;
	struct _EXCEPTION_POINTERS *exceptionPointers;
	int perfTrace;             // performance-trace mode
	const char *perfTraceFile; // its "xperffile"
	void **reporterProcess;    // when set, receives the started reporter's process handle
} SuperassertLaunchRecord;

// Writes the report into the argument block (errorreporterargs.h) and starts
// the reporter with the block's switches and " -xperfMode", " -dontsenddumps"
// (shouldSendDumps false), " -ignoreprogrammermode 1", " -productionMode"
// (production mode with mode bit 0x20000) and " -WQCrash %d" (WQCrash + 1).
// Starts nothing when WQCrash exceeds 1. Returns 1 when the reporter started.
int superassertBuildReporterArgs(const SuperassertLaunchRecord *rec);
// Switches added at the end of the reporter's command line (e.g.
// "-SkipUserInput 1" for a run without a user); at most 255 characters,
// null or "" for none.
void superassertSetReporterSwitches(const char *switches);

// Starts the reporter hidden with "-deferred", unless this program is the
// reporter itself (its path holds "VeldaneError" in any case).
void superassertLaunchDeferred(void);
// Starts the reporter in performance-trace mode: a report of type 7
// ("XPERF") with the message (1024 bytes) and the trace file (260 bytes) as
// "xperffile", without waiting for an answer. 1 when it started.
int superassertSendPerformanceTrace(const char *message, const char *traceFile);

// Hands the report to the reporter and waits in 100 ms steps for its answer
// word: 1 is "debug" (*answer 0, and the next exception is passed on), 2
// "ignore" (*answer -1); any other value is no answer. An assertion (no
// exception pointers) provokes a fault at address 0 and launches and waits
// inside its filter, so the reporter sees the thread stopped in the handler
// with a valid exception record. Returns 0 when no reporter took the
// report: none started, or the started one ended without answering (unless
// LeaveCrashesUpForever keeps the process waiting).
int superassertLaunchAndWait(const SuperassertLaunchRecord *rec, int *answer);

// The two roads (the floor table's assertRoad and crashRoad).
int superassertAssertRoad(const char *expr, const char *msg, int isFatal, const char *file, int line,
	unsigned long lastError);
int superassertCrashRoad(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart,
	unsigned long lastError);

// The trivia of an access violation: "ExceptionAccess:Type" "Read", "Write"
// or "DEM" for kinds 0, 1 and 8, and "ExceptionAccess:Address": "0x%lx" for
// 0 and the memory system's fill patterns, "Near NULL [0-64k]" below
// 0x10000, else "Non-NULL".
void superassertRecordAccessTrivia(uintptr_t kind, uintptr_t address);
// Whether address is 0 or one of the memory system's fill patterns.
int superassertIsFillPattern(uintptr_t address);

// Sockets closed by the first step of every report (at most 64 are kept).
void superassertRegisterSocket(uintptr_t socket);
// Tests: copies at most max registered sockets to out; returns how many are
// registered.
int superassertGetRegisteredSockets(uintptr_t *out, int max);

// The optional callbacks: before an assertion (once, not re-entered), with
// the finished report text, and after a report no reporter answered.
typedef void (*SuperassertPreAssertCallback)(void);
typedef void (*SuperassertReportTextCallback)(const char *text);
typedef void (*SuperassertAfterReportCallback)(const char *expr, const char *msg, const char *file, int line);
void superassertSetPreAssertCallback(SuperassertPreAssertCallback cb);
void superassertSetReportTextCallback(SuperassertReportTextCallback cb);
void superassertSetAfterReportCallback(SuperassertAfterReportCallback cb);

// Event names the reporter signals when reporting began and when the dumps
// are done (128 bytes each; commands setCrashBeganEvent and
// setCrashCompletedEvent).
void setCrashBeganEvent(const char *name);
void setCrashCompletedEvent(const char *name);
// Reads the command-line option "SetErrorTracker" into the Razir Oderure
// host (setErrorTracker, superassert.h).
void superassertReadErrorTrackerOption(void);

// The Razir Oderure's web page of an error id, the line under "Unique Error
// ID: " in a report made without a reporter: the setting
// "ErrorTrackerWebLink" followed by the id, or, while it is empty,
// "http://<tracker host>/detail?id=<id>" (the host without its port).
void superassertErrorWebLink(int uniqueId, char *out, size_t size);
void superassertSetErrorTrackerWebLink(const char *base);

// Writes the dumps of the Razir Oderure's last answer (dump flags 1 mini,
// 2 full, 0x20 the user's choice) and uploads them with the description;
// with 0x20 and 0x2 under assert mode 0x4000 (not 0x8000) the user is asked
// first, and "No" turns the request into a mini dump. A failed write shows
// an error box unless the choice is the user's.
void superassertWriteAndSendDumps(const char *reportText, struct _EXCEPTION_POINTERS *exceptionPointers);
// The user's description sent with the dumps ("" by default; 2,048 bytes).
void superassertSetDumpDescription(const char *description);

#ifdef __cplusplus
}
#endif
