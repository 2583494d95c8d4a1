// The Errorf error-reporting layer: every non-fatal failure report of the
// library goes through one road (record, deduplication, occurrence count,
// callback stack), fatal ones additionally through the fatal-error handler.
//
// minimal: no Razir Oderure sending, no data-file author attribution, no
// struct field table for ErrorMessage, and the
// alert calls print instead of raising an alert; those come later behind the
// same calls. Texts are strings allocated by this layer (they become
// EStrings, which are char pointers too).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ErrorMessageType {
	ERRORTYPE_NORMAL = 0,
	ERRORTYPE_DEPRECATED = 1,
	ERRORTYPE_INVALID = 2,
	ERRORTYPE_FATAL = 3,
	ERRORTYPE_ALERT = 4,
} ErrorMessageType;

// One report; lives for one reporting call. Callbacks must not keep it.
typedef struct ErrorMessage {
	int errorType;            // ErrorMessageType
	char *estrFormattedMsg;   // full text, built by errorFormatErrorMessage; NULL until then
	char *estrMsg;            // the caller's formatted message
	char *estrDetails;        // details taken from the thread's ErrorDetailsf text, or NULL
	const char *filename;     // data file the error is about, or NULL
	const char *file;         // source file of the reporting call (not owned), or NULL
	int line;
	const char *group;        // source-control group list, or NULL
	char *author;             // last author / status of the data file, or NULL
	int days;                 // grace period in days, -1 never
	int curday, curmon, curyear;
	uint8_t Relevant;
	uint8_t ForceSendStack;
	uint8_t ForceShow;
	uint8_t Report;
	uint8_t Reported;
	uint8_t NotLatestData;
	uint8_t CheckedOut;
	int errorCount;           // occurrences of the source position so far (0 when not counted)
	uint8_t sent;
} ErrorMessage;

typedef void (*ErrorCallback)(ErrorMessage *errMsg, void *userdata);

// ---- Entry points ------------------------------------------------------------
// file and line are the caller's source position (__FILE__, __LINE__);
// formats go through the system's printf engine.

void Errorf(int report, const char *file, int line, const char *fmt, ...);
void ErrorvInternal(int report, const char *file, int line, const char *fmt, va_list ap);
void ErrorfCallstackInternal(int report, const char *file, int line, int noCallStack, const char *fmt, ...);
void FatalErrorf(const char *fmt, ...);
void FatalErrorv(const char *fmt, va_list ap);
void ErrorFilenamef(const char *file, int line, const char *datafile, const char *fmt, ...);
void ErrorFilenamev(const char *file, int line, const char *datafile, const char *fmt, va_list ap);
void ErrorFilenamevInternal_Blocking(const char *file, int line, const char *datafile, const char *fmt, va_list ap);
void FatalErrorFilenamef(const char *datafile, const char *fmt, ...);
void ErrorFilenameGroupf(const char *file, int line, const char *datafile, const char *group, int days, const char *fmt, ...);
// month, day, year: the date the grace period counts from (a year under 100 is 2000 + year).
void ErrorFilenameGroupRetroactivef(const char *file, int line, const char *datafile, const char *group, int days,
	int month, int day, int year, const char *fmt, ...);
void ErrorInvalidf(const char *file, int line, const char *fmt, ...);
void ErrorFilenameInvalidf(const char *file, int line, const char *datafile, const char *fmt, ...);
void ErrorFilenameGroupInvalidf(const char *file, int line, const char *datafile, const char *group, int days,
	const char *fmt, ...);
// DEPRECATED messages start with Relevant 0.
void ErrorDeprecatedf(const char *file, int line, const char *fmt, ...);
void ErrorFilenameDeprecatedf(const char *file, int line, const char *datafile, const char *fmt, ...);
// The caller's message, ": " and the system text of the Windows error code
// (its "%" shown as "?", a "%%" pair kept), through ErrorvInternal.
void ErrorfWithWinError(int report, const char *file, int line, uint32_t code, const char *fmt, ...);
// That system text made fit to stand in a format, into *estr (created when
// NULL): every "%" becomes "?" except the two of a "%%" pair.
const char *errorWinTextAsFormat(char **estr, const char *text);
// Debug command: a reported error that asks for the call stack.
void forceStackWalk(void);
// An ALERT message: never sent, never deduplicated, always shown.
void Alertf(const char *file, int line, const char *fmt, ...);

// Formats into the calling thread's details text (replacing it); the next
// record built on this thread takes it.
void ErrorDetailsf(const char *fmt, ...);

// Alert-or-error family. Development mode: AssertOrAlert prints
// "ASSERTORALERT: %s\n" and asserts "0" with the message; ErrorOrCriticalAlert
// reports an Errorf. Production (minimal): prints "ALERT CRITICAL <key>: <msg>".
void AssertOrAlert(const char *key, const char *file, int line, const char *fmt, ...);
// As ErrorOrCriticalAlert with a WARNING alert in production.
void ErrorOrAlert(const char *key, const char *file, int line, const char *fmt, ...);
void ErrorOrCriticalAlert(const char *key, const char *file, int line, const char *fmt, ...);

// Print-only mode (tool programs): Errorf and its family only print the
// formatted text on the console; ErrorOrAlert and ErrorOrCriticalAlert do
// nothing at all.
void errorSetPrintOnlyMode(int on);
int errorGetPrintOnlyMode(void);

// ---- Records and the road ------------------------------------------------------

ErrorMessage *BuildErrorMessage(int errorType, const char *file, int line, const char *datafile,
	const char *group, int days, int month, int day, int year, const char *fmt, va_list ap);
void DisplayErrorMessage(ErrorMessage *errMsg);
void DestroyErrorMessage(ErrorMessage *errMsg);
// An independent copy of the record (texts duplicated; the source position
// shared); freed with DestroyErrorMessage. Null for null.
ErrorMessage *CopyErrorMessage(const ErrorMessage *errMsg);
// Replaces the record's data file (a copy; null clears it).
void ErrorMessageSetFilename(ErrorMessage *errMsg, const char *datafile);
// The full text ("File: %s\nLast Author/Status:%s\n" header for data-file
// errors, the message, "\n\nDetails: %s" for non-fatal ones with details),
// built once.
const char *errorFormatErrorMessage(ErrorMessage *errMsg);

// Prints errorFormatErrorMessage and a newline on the console.
void defaultErrorCallback(ErrorMessage *errMsg, void *userdata);
// Prints the text, then asserts "0" with it (fatal).
void defaultFatalErrorCallback(ErrorMessage *errMsg, void *userdata);

// The callback stack (at most 8 entries; only the top one is called; empty
// means defaultErrorCallback).
void errorfPushCallback(ErrorCallback callback, void *userdata);
void errorfPopCallback(void);
// The callback that receives reports now (the top of the stack, else
// defaultErrorCallback) and its user data: a pushed callback passes reports on.
void errorfGetCallback(ErrorCallback *callback, void **userdata);
void errorfSetCallback(ErrorCallback callback, void *userdata);
void errorfSetFatalCallback(ErrorCallback callback, void *userdata);
// Every message reaches the callback, reported or not.
void errorfSetAlwaysDispatch(int flag);
// Receives each reported message once, where it goes to the Razir Oderure
// (null: none). The error tracker installs its sender here.
typedef void (*ErrorReportSendHook)(ErrorMessage *errMsg);
void errorSetReportSendHook(ErrorReportSendHook hook);
// Where formatted texts are logged: logErrorsLine writes one line to the
// ERRORS category, logNamedLine one line to a named log file, and
// waitForLogQueue waits (bounded) until the log writer drained its queue.
// The logging layer sits above this one and installs them; null members
// skip that step. Null restores none.
typedef struct ErrorLogWriters {
	void (*logErrorsLine)(const char *text);
	void (*logNamedLine)(const char *name, const char *text);
	void (*waitForLogQueue)(void);
} ErrorLogWriters;
void errorSetLogWriters(const ErrorLogWriters *writers);
// The writers installed now (a test saves them and puts them back).
void errorGetLogWriters(ErrorLogWriters *out);
// Whether the file system has found its data directories; a message raised
// before then asserts ("Premature Errorf: ...") and goes on. The library
// installs the file layer's answer; null counts as ready. A test program,
// which never looks for data directories, assumes it is ready
// (errorAssumeFileSystemReady); a test of the assertion switches that off.
typedef int (*ErrorReadyQuery)(void);
ErrorReadyQuery errorSetFileSystemReadyQuery(ErrorReadyQuery query);
void errorAssumeFileSystemReady(int assume);
int errorFileSystemIsReady(void);
// Whether messages run in quick-load mode (nothing loaded): then the errors
// about missing messages are dropped (errorIsMissingMessageText). The
// message layer installs it; null means no.
ErrorReadyQuery errorSetQuickLoadMessagesQuery(ErrorReadyQuery query);
// A text about a missing message: it holds, case ignored, "display name" or
// "displayName", or "message" with one of "exist", "invalid", "unknown" or
// "found".
int errorIsMissingMessageText(const char *text);
// Empties the per-source-position occurrence counts.
void errorResetCounts(void);

// ---- Switches ----------------------------------------------------------------

extern uint8_t IgnoreAllErrors;        // drop every message
extern uint8_t NoCallStacksOnErrors;   // 1: Errorf messages ask for no call stack
extern uint8_t gbDisableLastAuthor;    // set by the disableLastAuthor command
extern uint8_t dontReportErrorsToErrorTracker; // nothing goes to the Razir Oderure
extern uint8_t IgnoreTextureErrors;    // read by texture loading, not by this layer
extern uint8_t AllErrorFilenamesNonBlocking;
extern uint8_t gbDontLogErrors;        // set by the dontLogErrors command
// Most message keys kept for hiding repeats (default 65,536; the oldest are
// forgotten first, so a long-running program stays bounded).
extern int errorDedupeKeyLimit;
void dontLogErrors(uint8_t bDontLogErrors);
// Flag stacks of depth 3: push saves the current value and sets the new
// one, pop restores it. A fourth push or a pop of an empty stack asserts
// and changes nothing.
void pushDontReportErrorsToErrorTracker(int value);
void popDontReportErrorsToErrorTracker(void);
void pushDisableLastAuthor(int value);
void popDisableLastAuthor(void);
// The disableLastAuthor command: no source-control lookups, every group relevant.
void disableLastAuthor(uint8_t disable);

// True when one of the group names (separated by blanks, "|" and ",") is
// among the user's groups ("All" always counts, as the user's groups are
// "All" in development mode and none in production).
int errorGroupIsRelevant(const char *groupList);
int errorGroupIsRelevantEx(const char *groupList, int noAll);

// ---- Windows error texts -------------------------------------------------------

// The system text of a Windows error code, written into *estr (an EString,
// created when NULL) or, with estr NULL, into one shared static EString;
// "Windows error code %d (While attempting to format, received error code
// %d.)" when the system has none. (minimal: the system's default language
// until locales exist.)
const char *errorWinErrorText(char **estr, uint32_t code);
// errorWinErrorText of GetLastError, into a second shared static EString.
const char *lastWinErrorString(void);
// Prints "%s, %s, %i: %s" (call name, file, line, the code's text) on the
// console.
void errorPrintWinErr(const char *name, const char *file, int line, uint32_t code);

// ---- Deferred errors ----------------------------------------------------------------

// Builds the record now and queues it; ErrorOncePerFrame (run by the
// library's frame tick) shows the queued records in order on the ticking
// thread and empties the queue. minimal: the data-file forms, the deferred
// alerts and the per-frame reset of repeated errors come later.
void ErrorfDeferred(const char *file, int line, const char *fmt, ...);
void ErrorOncePerFrame(void);
// An error (development mode) or alert (production; WARNING, or CRITICAL
// when critical) under key, reported later. minimal: the alert is raised at
// once until deferred alerts exist.
void ErrorOrAlertDeferred(int critical, const char *key, const char *fmt, ...);

// Verbose level: the larger of the `verbose` variable and the code level.
extern int verbose;
int getVerboseLevel(void);
void verboseSetLevel(int level);
void verboseSetCodeLevel(int level);

#ifdef __cplusplus
}
#endif
