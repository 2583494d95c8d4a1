// Reports to the Razir Oderure.
//
// minimal: the Razir Oderure client comes later; until then a report is
// handed to the installed sender (tests) or printed as not sent. The calls
// keep their names and arguments. An error record counts as sent once it
// passed the repeat suppression: there is no link yet to send it over.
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

struct ErrorData;

// Sends one error record: false on a recursive call; a fourth and later
// record in a row about the same data file (case ignored) is suppressed
// (true). Then the sent-error callback sees the record.
int errorTrackerSendError(struct ErrorData *error);
// Sets (null: clears) the callback that sees each sent record. While one is
// set, every reported Errorf reaches errorTrackerSendError as an ERROR
// record (message, data file, source file and line).
typedef void (*ErrorTrackerSentErrorCallback)(struct ErrorData *error);
void errorTrackerSetSentErrorCallback(ErrorTrackerSentErrorCallback callback);

// The client's locks gErrorAccess (every operation), gErrorThreadAccess
// (the error thread's sends) and gErrorThreadStashAccess (the link table),
// and the trivia lock: created by the library's early initialisation, once.
void errorTrackerInitLocks(void);
// Whether they exist.
int errorTrackerLocksCreated(void);

#ifdef __cplusplus
}
#endif
