// The Errorf error-reporting layer: every non-fatal failure report of the
// library goes through one road (record, deduplication, occurrence count,
// callback stack), fatal ones additionally through the fatal-error handler.
//
// The record has the field table "ErrorMessage" (error_h_ast.h), so that it
// can be printed, copied and sent like any struct. The layer's own records
// hold texts it allocated itself: they are made by BuildErrorMessage or
// CopyErrorMessage and freed by DestroyErrorMessage; a record made through
// the table (StructCreate, or read from a packet) is freed through it.
// The alert calls print instead of raising an alert until an alert layer
// is installed (ErrorUpperServices).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "autorun.h"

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
AUTO_ENUM AEN_PREFIX(ERRORTYPE_);

// One report; lives for one reporting call. Callbacks must not keep it.
typedef struct ErrorMessage {
	int errorType; AST(STATICDEFINELIST(ErrorMessageTypeEnum)) // ErrorMessageType
	char *estrFormattedMsg; AST(ESTRING) // full text, built by errorFormatErrorMessage; NULL until then
	char *estrMsg; AST(ESTRING)          // the caller's formatted message
	char *estrDetails; AST(ESTRING)      // details taken from the thread's ErrorDetailsf text, or NULL
	const char *filename; AST(POOL_STRING) // data file the error is about, or NULL
	const char *file; AST(POOL_STRING)   // source file of the reporting call (not owned), or NULL
	int line;
	const char *group; AST(POOL_STRING)  // source-control group list, or NULL
	char *author;             // last author / status of the data file, or NULL
	int days;                 // grace period in days, -1 never
	int curday;
	int curmon;
	int curyear;
	uint8_t Relevant;
	uint8_t ForceSendStack;
	uint8_t ForceShow;
	uint8_t Report;
	uint8_t Reported;
	uint8_t NotLatestData;
	uint8_t CheckedOut;
	int errorCount;           // occurrences of the source position so far (0 when not counted)
	uint8_t sent;             // the record went to the Razir Oderure
} ErrorMessage;
AUTO_STRUCT;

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

// Alert-or-error family. Each formats the message; in development mode while
// status reporting is off it takes the development branch, otherwise it
// raises an alert (key pooled, the program's own type and id as object and
// server, the host name, the caller's position). Levels: WARNING 1,
// CRITICAL 2; categories: NETOPS 0, PROGRAMMER 4.
enum { ERROR_ALERT_WARNING = 1, ERROR_ALERT_CRITICAL = 2 };
enum { ERROR_ALERT_NETOPS = 0, ERROR_ALERT_PROGRAMMER = 4 };
// Development: prints "ASSERTORALERT: %s\n" (both branches, before the
// choice) and asserts "0" with the message. Alert CRITICAL, NETOPS.
void AssertOrAlert(const char *key, const char *file, int line, const char *fmt, ...);
// "ASSERTORPROGRAMMERALERT: %s\n", then as AssertOrAlert; CRITICAL, PROGRAMMER.
void AssertOrProgrammerAlert(const char *key, const char *file, int line, const char *fmt, ...);
// As AssertOrAlert with a WARNING alert.
void AssertOrWarningAlert(const char *key, const char *file, int line, const char *fmt, ...);
// The message becomes "%s\n\nAttached struct of type %s:\n%s" (message,
// table name, the struct as text), then AssertOrAlert / AssertOrWarningAlert.
void AssertOrAlertWithStruct(const char *key, const void *table, const void *structptr, const char *file, int line,
	const char *fmt, ...);
void AssertOrWarningAlertWithStruct(const char *key, const void *table, const void *structptr, const char *file,
	int line, const char *fmt, ...);
// Development: Errorf (report 1) with the message. ErrorOrAlert raises
// WARNING, NETOPS; ErrorOrProgrammerAlert CRITICAL, PROGRAMMER;
// ErrorOrCriticalAlert CRITICAL, NETOPS. In print-only mode ErrorOrAlert and
// ErrorOrCriticalAlert do nothing at all.
void ErrorOrAlert(const char *key, const char *file, int line, const char *fmt, ...);
void ErrorOrProgrammerAlert(const char *key, const char *file, int line, const char *fmt, ...);
void ErrorOrCriticalAlert(const char *key, const char *file, int line, const char *fmt, ...);
// Development: Errorf from this layer's own position; otherwise a grouped
// WARNING, NETOPS alert raised after delaySeconds.
void ErrorOrAutoGroupingAlert(const char *key, int delaySeconds, const char *fmt, ...);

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
// The hook sets the record's `sent` when the record went out.
typedef void (*ErrorReportSendHook)(ErrorMessage *errMsg);
void errorSetReportSendHook(ErrorReportSendHook hook);
ErrorReportSendHook errorGetReportSendHook(void);
// The Razir Oderure's last response text when reports are sent on the
// reporting thread (null or "" otherwise): a sent record's text then ends
// in "\nETResponse: %s". The error tracker installs it.
typedef const char *(*ErrorReportResponseQuery)(void);
void errorSetReportResponseQuery(ErrorReportResponseQuery query);
// Data-file and group names of records are pooled (never freed), each text
// exactly as given, in a pool of this layer unless another is installed.
// Null stays null.
typedef const char *(*ErrorStringPool)(const char *text);
void errorSetStringPool(ErrorStringPool pool);
const char *errorPoolString(const char *text);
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
// The program's count of connected clients (0 until set), carried by every
// report to the Razir Oderure.
void errorSetClientCount(int count);
int errorGetClientCount(void);

// ---- Switches ----------------------------------------------------------------

extern uint8_t IgnoreAllErrors;        // drop every message
// Silences alerts: callers of Alertf skip it while this is set.
extern uint8_t gDisableAlerts;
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

// Group relevance: 1 when one of the names of groupList (separated by runs
// of blanks, "|" and ","; "All" added unless noAll) is, case ignored, one of
// the user's groups. Always 1 with disableLastAuthor; 0 for an empty list.
// At most ERROR_GROUP_MAX_NAMES names are read (further names are ignored);
// a name longer than ERROR_GROUP_MAX_NAME_LEN characters names no group and
// never matches (it is not cut, so its first characters cannot match).
#define ERROR_GROUP_MAX_NAMES 256
#define ERROR_GROUP_MAX_NAME_LEN 127
int errorGroupIsRelevant(const char *groupList);
int errorGroupIsRelevantEx(const char *groupList, int noAll);

// ---- Windows error texts -------------------------------------------------------

// The system text of a Windows error code, written into *estr (an EString,
// created when NULL) or, with estr NULL, into one shared static EString;
// "Windows error code %d (While attempting to format, received error code
// %d.)" when the system has none. The text is in the language of the
// current locale (winErrorLanguage), or the system's own when it has no
// texts in that language.
const char *errorWinErrorText(char **estr, uint32_t code);
// errorWinErrorText of GetLastError, into a second shared static EString.
const char *lastWinErrorString(void);
// Prints "%s, %s, %i: %s" (call name, file, line, the code's text) on the
// console.
void errorPrintWinErr(const char *name, const char *file, int line, uint32_t code);

// ---- Deferred errors ----------------------------------------------------------------

// Each builds the record now and queues it under deferredErrorfCS;
// ErrorOncePerFrame (run by the library's frame tick) first raises the
// deferred alerts, then swaps the error queue out and shows its records in
// order on the ticking thread.
void ErrorfDeferred(const char *file, int line, const char *fmt, ...);
void ErrorFilenamefDeferred(const char *file, int line, const char *datafile, const char *fmt, ...);
void ErrorFilenameGroupfDeferred(const char *file, int line, const char *datafile, const char *group,
	const char *fmt, ...);
void ErrorFilenameGroupRetroactivefDeferred(const char *file, int line, const char *datafile, const char *group,
	int days, int month, int day, int year, const char *fmt, ...);
void ErrorOncePerFrame(void);
// Queues (critical flag, key, message); at the next frame a critical one is
// raised as a CRITICAL, NETOPS alert, any other goes through ErrorOrAlert.
// The key is copied.
void ErrorOrAlertDeferred(int critical, const char *key, const char *fmt, ...);

// ---- Data-validation marking (per thread) ----------------------------------------

// Raises the calling thread's count and stores the data file (at most 259
// characters; empty for null). Nothing changes once the master disk layout
// is set up (gMasterDiskLayoutInited).
void errorValidationPush(const char *datafile);
void errorValidationPop(void);
// 1 once the master disk layout is set up, else while the thread's count is
// above 0.
int errorIsDuringDataValidation(void);
// The thread's stored name ("" when the thread never pushed).
const char *errorGetValidationFilename(void);
// Debug command: marks the thread with filename and crashes by a write to
// address zero, so that the crash handler reports a crash during loading.
void errorIsDuringDataLoadingTest(const char *filename);

// ---- An error from a fresh thread ----------------------------------------------------

// Copies the text and reports it (Errorf, report 1) from a new system
// thread; the caller does not wait.
void ErrorfInNewThread(const char *text);

// ---- Threads that are never suspended --------------------------------------------------

// At most ERROR_DONT_SUSPEND_MAX ids; an id already present, or any id once
// the list is full, is ignored (returns 0; 1 when added).
#define ERROR_DONT_SUSPEND_MAX 11
int errorDontSuspendThread(unsigned long threadId);
// 1 when the id is not in the list.
int errorThreadIsSuspendable(unsigned long threadId);
// Suspends (resume 0) or resumes (1) every other thread of the process that
// is not in the list; the calling thread joins the list.
void errorSuspendOtherThreads(int resume);
// The number of ids in the list.
int errorDontSuspendCount(void);

// ---- Services of the layers above --------------------------------------------------

// Installed at start-up by the layers above (errorlogs); a null member keeps
// the default noted.
typedef struct ErrorUpperServices {
	// Attributes a data-file record to its author (null: none).
	void (*findAuthor)(ErrorMessage *errMsg);
	// Whether source control is getting the latest version now (null: no).
	int (*isGettingLatestVersion)(void);
	// The non-blocking road of ErrorFilenamev (null: blocking).
	void (*filenameNonBlocking)(const char *file, int line, const char *datafile, const char *fmt, va_list ap);
	// Raises an alert with the program's own object and server ids and the
	// host name (null: printed as "ALERT <key>: <text>").
	void (*raiseAlert)(const char *key, const char *text, int level, int category, const char *file, int line);
	// Counts the key and raises one grouped alert after the delay (null: raiseAlert now).
	void (*raiseAutoGroupingAlert)(const char *key, int level, int category, int delaySeconds, const char *text);
	// Status reporting state: 0 off (null: 0).
	int (*statusReportingState)(void);
	// The file system's gMasterDiskLayoutInited flag (null: 0).
	int (*masterDiskLayoutInited)(void);
	// Appends the struct as text to *estr and gives the table's name (null: no text).
	void (*structToText)(char **estr, const void *table, const void *structptr, const char **tableName);
	// Run first on a fresh error thread: stack base and floating-point word.
	void (*threadPrologue)(void *stackBase);
	// The user's groups (null: "All" in development mode, none in production).
	const char *const *(*userGroups)(int *count);
	// The Windows language id the system's error texts are asked in (null:
	// 0, the system's own choice).
	uint32_t (*winErrorLanguage)(void);
} ErrorUpperServices;
void errorSetUpperServices(const ErrorUpperServices *services);
void errorGetUpperServices(ErrorUpperServices *out);

// Verbose level: the larger of the `verbose` variable and the code level.
extern int verbose;
int getVerboseLevel(void);
void verboseSetLevel(int level);
void verboseSetCodeLevel(int level);

#ifdef __cplusplus
}
#endif
