// Reports to the Razir Oderure.
//
// minimal: the Razir Oderure client comes later; until then a report is
// handed to the installed sender (tests) or printed as not sent. The calls
// keep their names and arguments.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// An error report of kind XPERF (7) with the data text (1024 bytes) and the
// trace file's name (260 bytes). 1 when it was handed on.
int errorReportSendXperf(const char *data, const char *traceFile);

// Receives every XPERF report (null: none).
typedef int (*ErrorReportXperfSender)(const char *data, const char *traceFile);
void errorReportSetXperfSender(ErrorReportXperfSender sender);

// Whether reports are queued to the client's send thread (1, the default)
// or sent on the calling thread (0); the variable enableErrorThreading.
void errorTrackerSetThreading(int enable);
extern int enableErrorThreading;

// The client's locks gErrorAccess (every operation), gErrorThreadAccess
// (the error thread's sends) and gErrorThreadStashAccess (the link table),
// and the trivia lock: created by the library's early initialisation, once.
void errorTrackerInitLocks(void);
// Whether they exist.
int errorTrackerLocksCreated(void);

#ifdef __cplusplus
}
#endif
