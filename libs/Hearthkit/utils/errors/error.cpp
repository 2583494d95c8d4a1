// The Errorf error-reporting layer (minimal; see error.h).
#include <windows.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "error.h"
#include "threadutil.h"
#include "FolderCache.h"
#include "errorprint.h"
#include "estring.h"
#include "faststring.h"
#include "hashfunctions.h"
#include "superassert.h"
#include "floorhooks.h"

// Builds, filters and delivers error reports. An entry point typically formats its message into an
// ErrorMessage with BuildErrorMessage, passes it to DisplayErrorMessage and destroys it; the
// deferred forms queue the record until ErrorOncePerFrame does the last two steps.
// DisplayErrorMessage hides repeats, counts occurrences and calls the fatal callback and the top
// of the callback stack. The alert-or-error family chooses between an error or assertion and an
// alert. Higher layers plug in through function pointers, so that this layer need not link against
// them.
AUTO_MEMBUDGET("EngineMisc");

// ---- Switches and process-wide state ----------------------------------------

uint8_t IgnoreAllErrors = 0;
uint8_t gDisableAlerts = 0;
AUTO_CMD_INT(IgnoreAllErrors, IgnoreAllErrors) ACMD_ACCESSLEVEL(9);
uint8_t NoCallStacksOnErrors = 1;
AUTO_CMD_INT(NoCallStacksOnErrors, NoCallStacksOnErrors) ACMD_ACCESSLEVEL(9);
uint8_t dontReportErrorsToErrorTracker = 0;
AUTO_CMD_INT(dontReportErrorsToErrorTracker, dontReportErrorsToErrorTracker) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Disables sending errors to the razir oderure\n");
uint8_t IgnoreTextureErrors = 0;
AUTO_CMD_INT(IgnoreTextureErrors, IgnoreTextureErrors) ACMD_ACCESSLEVEL(0) ACMD_COMMENT("Don't error on missing textures\n");
uint8_t AllErrorFilenamesNonBlocking = 0;
AUTO_CMD_INT(AllErrorFilenamesNonBlocking, AllErrorFilenamesNonBlocking) ACMD_ACCESSLEVEL(0);
uint8_t gbDisableLastAuthor = 0;
uint8_t gbDontLogErrors = 0;
int errorDedupeKeyLimit = 65536;
AUTO_CMD_INT(errorDedupeKeyLimit, errorDedupeKeyLimit) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Most message keys remembered for hiding repeated errors; the oldest go first\n");
int verbose = 0;
AUTO_CMD_INT(verbose, verbose) ACMD_ACCESSLEVEL(9) ACMD_CLIENT_ACCESSLEVEL(0) ACMD_CATEGORY(debug);

// The level set from code; getVerboseLevel uses the higher of this and the command's value.
static int sCodeVerboseLevel = 0;
static volatile LONG sClientCount;

void errorSetClientCount(int count)
{
	InterlockedExchange(&sClientCount, count);
}

int errorGetClientCount(void)
{
	return (int)sClientCount;
}
// When set, hidden repeats still reach the callbacks. Records that DisplayErrorMessage drops at
// its start do not.
static uint8_t sAlwaysDispatch = 0;

struct ErrorCallbackEntry {
	ErrorCallback callback;
	void *userdata;
};
// Only the top entry is called; the ones below wait until it is popped.
static ErrorCallbackEntry errorfCallbackStack[8];
static unsigned int errorfCallbackStack_size = 0;
static ErrorCallback sFatalCallback = defaultFatalErrorCallback;
static void *sFatalUserdata = nullptr;

// Guards the deduplication and occurrence tables.
static std::mutex errorLookupCS;
// These tables are made on first use and never deleted, so a report during static construction or
// at exit can still use them. The set and the deque hold the same keys and must change together
// under the lock.
static std::unordered_set<std::string> *sReportedKeys;  // lower-cased message + data file
static std::deque<std::string> *sReportedOrder;         // the same keys, oldest first
static std::unordered_map<uint32_t, int> *sOccurrences;  // source position key -> count

// Text from ErrorDetailsf that waits for the next record built on this thread; that record takes
// it over and clears this pointer.
static thread_local char *tlsErrorDetails;

// ---- Small helpers -----------------------------------------------------------

static char *errDup(const char *s)
{
	if (!s)
		return nullptr;
	size_t n = strlen(s) + 1;
	char *d = (char *)malloc(n);
	if (d)
		memcpy(d, s, n);
	return d;
}

// Data-file and group names are pooled: shared, never freed, so that a
// copy of a record (through its table too) may keep the pointer. The pool
// keeps each text exactly (the string cache would give a name the case it
// was first seen in); a program may install another.
static ErrorStringPool sStringPool;
static std::mutex sOwnPoolLock;
static std::unordered_set<std::string> *sOwnPool;

void errorSetStringPool(ErrorStringPool pool)
{
	sStringPool = pool;
}

const char *errorPoolString(const char *s)
{
	if (!s)
		return nullptr;
	if (sStringPool)
		return sStringPool(s);
	std::lock_guard<std::mutex> lock(sOwnPoolLock);
	if (!sOwnPool)
		sOwnPool = new std::unordered_set<std::string>;
	// Elements of an unordered_set do not move when the table grows, and nothing is erased here,
	// so the pointer stays valid after the lock is released. Equal texts share one pointer.
	return sOwnPool->insert(s).first->c_str();
}

// A named profiler zone for the rest of the scope, while the profiler
// records (its zones allocate; a report may come before anything is set up).
struct ErrZone {
	// Read once, so that the destructor stops a zone exactly when the constructor started one,
	// even if the profiler is switched in between.
	bool on;
	ErrZone(const char *name, uint32_t *site)
		: on(hkFloorHooks.profilerEnabled && *hkFloorHooks.profilerEnabled)
	{
		if (on)
			hkFloorHooks.zoneStart(name, site);
	}
	~ErrZone()
	{
		if (on)
			hkFloorHooks.zoneStop();
	}
	ErrZone(const ErrZone &) = delete;
	ErrZone &operator=(const ErrZone &) = delete;
};

static char *errEstrDup(const char *s)
{
	return s ? estrCreateFromStr(s) : nullptr;
}

static int errIsDevelopmentMode(void)
{
	return devassertIsAssert();
}

static ErrorUpperServices sUp;

void errorSetUpperServices(const ErrorUpperServices *services)
{
	// The table is copied, so the caller's struct may be temporary; null removes all services.
	// Users of a member test it first, since each service is optional.
	if (services)
		sUp = *services;
	else
		sUp = ErrorUpperServices{};
}

void errorGetUpperServices(ErrorUpperServices *out)
{
	if (out)
		*out = sUp;
}

static int errIsGettingLatestVersion(void)
{
	return sUp.isGettingLatestVersion && sUp.isGettingLatestVersion();
}

// ---- Records -------------------------------------------------------------------

ErrorMessage *BuildErrorMessage(int errorType, const char *file, int line, const char *datafile,
	const char *group, int days, int month, int day, int year, const char *fmt, va_list ap)
{
	// Not from the tracked allocator: it reports its own failures through
	// this layer, and a report must not allocate from it.
	ErrorMessage *em = (ErrorMessage *)calloc(1, sizeof(ErrorMessage));
	if (!em)
		return nullptr;
	em->errorType = errorType;
	// Pending details belong to one record only: they are moved into this one and cleared, so the
	// next error on the thread does not show them again.
	if (tlsErrorDetails && tlsErrorDetails[0]) {
		em->estrDetails = errEstrDup(tlsErrorDetails);
		free(tlsErrorDetails);
		tlsErrorDetails = nullptr;
	}
	if (errorType == ERRORTYPE_FATAL)
		em->ForceShow = 1;
	// Only the pointer is kept. The text must outlive the record, and a deferred record lives
	// until the next ErrorOncePerFrame; __FILE__ meets this.
	em->file = file;
	em->line = line;
	em->filename = errorPoolString(datafile);
	em->group = errorPoolString(group);
	em->days = days;
	// Where execution goes on after the assertion, the empty format below keeps a null fmt from
	// reaching the formatter.
	assertmsg(fmt, "an error report needs a format");
	estrCreate(&em->estrMsg);
	estrConcatfv(&em->estrMsg, fmt ? fmt : "", ap);
	em->curyear = year;
	em->curmon = month;
	em->curday = day;
	em->Relevant = errorType != ERRORTYPE_DEPRECATED;
	em->Report = 1;
	return em;
}

ErrorMessage *CopyErrorMessage(const ErrorMessage *src)
{
	if (!src)
		return nullptr;
	ErrorMessage *em = (ErrorMessage *)calloc(1, sizeof(ErrorMessage));
	if (!em)
		return nullptr;
	*em = *src;
	// The struct assignment also copied the pointers. Every text the record owns needs its own
	// copy, or destroying both records would free it twice.
	em->estrFormattedMsg = errEstrDup(src->estrFormattedMsg);
	em->estrMsg = errEstrDup(src->estrMsg);
	em->estrDetails = errEstrDup(src->estrDetails);
	em->filename = errorPoolString(src->filename);
	em->group = errorPoolString(src->group);
	em->author = errDup(src->author);
	return em;
}
void ErrorMessageSetFilename(ErrorMessage *em, const char *datafile)
{
	if (!em)
		return;
	em->filename = errorPoolString(datafile);
	// The formatted text may name the old file, so it is dropped and built anew on the next
	// request. A record already sent or marked is not sent again.
	estrDestroy(&em->estrFormattedMsg);
}
void DestroyErrorMessage(ErrorMessage *em)
{
	if (!em)
		return;
	// The record owns the three estrings and author. file, filename and group are shared and must
	// not be freed here.
	estrDestroy(&em->estrFormattedMsg);
	estrDestroy(&em->estrMsg);
	estrDestroy(&em->estrDetails);
	free(em->author);
	free(em);
}

static ErrorReportSendHook sReportSendHook;
static ErrorLogWriters sLogWriters;

void errorSetLogWriters(const ErrorLogWriters *writers)
{
	if (writers)
		sLogWriters = *writers;
	else
		sLogWriters = ErrorLogWriters{};
}

void errorGetLogWriters(ErrorLogWriters *out)
{
	if (out)
		*out = sLogWriters;
}

void errorSetReportSendHook(ErrorReportSendHook hook)
{
	sReportSendHook = hook;
}

ErrorReportSendHook errorGetReportSendHook(void)
{
	return sReportSendHook;
}

static ErrorReportResponseQuery sReportResponseQuery;

void errorSetReportResponseQuery(ErrorReportResponseQuery query)
{
	sReportResponseQuery = query;
}

const char *errorFormatErrorMessage(ErrorMessage *em)
{
	static uint32_t sZone;
	ErrZone zone("errorFormatErrorMessage", &sZone);
	if (!em)
		return "";
	if (em->Report && !em->Reported) {
		// Marked before the hook runs, so formatting the same record again, even from inside the
		// hook, cannot send it twice. The mark is set even if the switches below prevent the
		// sending.
		em->Reported = 1;
		if (sReportSendHook && !dontReportErrorsToErrorTracker && !gbDisableLastAuthor && !errIsGettingLatestVersion())
			sReportSendHook(em);
	}
	// The first call builds the text and later ones return it. Changes to the record's fields show
	// up only after this cache is dropped, as ErrorMessageSetFilename does.
	if (em->estrFormattedMsg)
		return em->estrFormattedMsg;
	char *text = nullptr;
	estrCreate(&text);
	if (em->filename && em->filename[0])
		estrConcatf(&text, "File: %s\nLast Author/Status:%s\n", em->filename, em->author);
	estrAppend2(&text, em->estrMsg ? em->estrMsg : "");
	// Logged before the details and the response are appended, so the log line holds just the file
	// header and the message. The cache above keeps it to one line per built text.
	if (!gbDontLogErrors && sLogWriters.logErrorsLine)
		sLogWriters.logErrorsLine(text);
	// Details of a fatal record stay in estrDetails and are left out of the text.
	if (em->errorType != ERRORTYPE_FATAL && em->estrDetails && em->estrDetails[0])
		estrConcatf(&text, "\n\nDetails: %s", em->estrDetails);
	// The tracker's answer to this record, when it was sent on this thread.
	const char *response = sReportResponseQuery && em->sent ? sReportResponseQuery() : nullptr;
	if (response && response[0])
		estrConcatf(&text, "\nETResponse: %s", response);
	// The record now owns the text; callers must neither free it nor use it after
	// DestroyErrorMessage.
	em->estrFormattedMsg = text;
	return text ? text : "";
}

void defaultErrorCallback(ErrorMessage *em, void *userdata)
{
	(void)userdata;
	const char *text = errorFormatErrorMessage(em);
	errorPrintConsole(text);
	errorPrintConsole("\n");
}

void defaultFatalErrorCallback(ErrorMessage *em, void *userdata)
{
	(void)userdata;
	const char *text = errorFormatErrorMessage(em);
	char *line = errorPrintAllocf("\n\n%s\n", text);
	if (line) {
		errorPrintConsole(line);
		free(line);
	}
	if (!gbDontLogErrors && sLogWriters.logNamedLine) {
		char *shutdown = errorPrintAllocf("Shutting down from fatal error \"%s\"", text);
		if (shutdown) {
			sLogWriters.logNamedLine("errors.log", shutdown);
			free(shutdown);
		}
	}
	// The wait comes before the assertion, which may end the process while queued log lines are
	// still unwritten.
	if (sLogWriters.waitForLogQueue)
		sLogWriters.waitForLogQueue();
	superassert("0", text, 1, __FILE__, __LINE__);
}

static ErrorReadyQuery sFileSystemReadyQuery;
static uint8_t sAssumeFileSystemReady;
static ErrorReadyQuery sQuickLoadMessagesQuery;

ErrorReadyQuery errorSetFileSystemReadyQuery(ErrorReadyQuery query)
{
	// The former query is returned so that a caller can put it back later.
	ErrorReadyQuery prev = sFileSystemReadyQuery;
	sFileSystemReadyQuery = query;
	return prev;
}

void errorAssumeFileSystemReady(int assume)
{
	sAssumeFileSystemReady = (uint8_t)(assume != 0);
}

int errorFileSystemIsReady(void)
{
	// Without a query the file system counts as ready, so a program that installs none never meets
	// the "Premature Errorf" assertion.
	return sAssumeFileSystemReady || !sFileSystemReadyQuery || sFileSystemReadyQuery();
}

ErrorReadyQuery errorSetQuickLoadMessagesQuery(ErrorReadyQuery query)
{
	ErrorReadyQuery prev = sQuickLoadMessagesQuery;
	sQuickLoadMessagesQuery = query;
	return prev;
}

int errorIsMissingMessageText(const char *text)
{
	if (!text)
		return 0;
	// "Bad displayName" matches here at once. Other texts need "message" and one of the words
	// below: "Message X does not exist" matches, "Message too long" does not, and neither does
	// "File not found".
	if (strFindNoCaseConst(text, "display name") || strFindNoCaseConst(text, "displayName"))
		return 1;
	if (!strFindNoCaseConst(text, "message"))
		return 0;
	static const char *const kWords[] = { "exist", "invalid", "unknown", "found" };
	for (const char *w : kWords)
		if (strFindNoCaseConst(text, w))
			return 1;
	return 0;
}

void DisplayErrorMessage(ErrorMessage *em)
{
	static uint32_t sZone;
	ErrZone zone("DisplayErrorMessage", &sZone);
	// A record dropped here leaves no trace in the tables: it is neither remembered as reported
	// nor counted.
	if (!em || IgnoreAllErrors || errIsGettingLatestVersion())
		return;
	// Quick-loaded messages are missing by design: errors about them are noise.
	if (sQuickLoadMessagesQuery && sQuickLoadMessagesQuery() && errorIsMissingMessageText(em->estrMsg))
		return;
	if (!errorFileSystemIsReady())
		assertmsgf(0, "Premature Errorf: Someone (%s: %d) tried to generate Errorf \"%s\" before the file system is ready, mostly like in an AUTO_RUN",
			em->file, em->line, em->estrMsg ? em->estrMsg : "");
	// A record that arrives with Report off is meant to be shown without being sent. This must
	// come before the lookup below, which also clears Report, but to hide a repeat.
	if (!em->Report)
		em->ForceShow = 1;
	// Done before the lock is taken, so the lookup does not hold up errors on other threads.
	if (em->filename && em->filename[0] && sUp.findAuthor)
		sUp.findAuthor(em);
	{
		std::lock_guard<std::mutex> lock(errorLookupCS);
		if (em->Report) {
			// The key is the message joined to the data file, in lower case: "Bad Mesh" with
			// "Props/Tree" gives "bad meshprops/tree". The source position is no part of it, so
			// the same text raised from two places counts as one error.
			std::string key = em->estrMsg ? em->estrMsg : "";
			if (em->filename)
				key += em->filename;
			for (char &c : key)
				if (c >= 'A' && c <= 'Z')
					c = (char)(c - 'A' + 'a');
			if (!sReportedKeys) {
				sReportedKeys = new std::unordered_set<std::string>(64);
				sReportedOrder = new std::deque<std::string>;
			}
			if (sReportedKeys->count(key)) {
				// A repeat is hidden by the test after the lock unless ForceShow or the dispatch
				// flag is set. It does not renew the key's place in the queue.
				em->Report = 0;
			} else {
				// A long-running program must not grow without bound: past
				// the limit the oldest keys are forgotten.
				size_t limit = errorDedupeKeyLimit > 0 ? (size_t)errorDedupeKeyLimit : 1;
				// Makes room before the insertion. With a limit of 2 and the keys A and B held, a
				// new C drops A, so A would be reported again. A limit of 0 or less acts as 1.
				while (sReportedOrder->size() >= limit) {
					sReportedKeys->erase(sReportedOrder->front());
					sReportedOrder->pop_front();
				}
				sReportedKeys->insert(key);
				sReportedOrder->push_back(std::move(key));
			}
		}
		// A count of 0 means not counted: there is no source position, or the record is
		// force-shown in development mode.
		if (!em->file || (errIsDevelopmentMode() && em->ForceShow)) {
			em->errorCount = 0;
		} else {
			if (!sOccurrences)
				sOccurrences = new std::unordered_map<uint32_t, int>(10);
			// Counts every record from this position, hidden repeats included. The key is a 32-bit
			// sum of hash and line, so two positions could share a count; it identifies nothing
			// beyond this number.
			uint32_t key = hashString(em->file, false) + (uint32_t)em->line;
			em->errorCount = ++(*sOccurrences)[key];
		}
	}
	// The lock is released by now. The callbacks below may raise errors themselves, and
	// errorLookupCS is not recursive, so calling them under it would deadlock.
	if (!(em->Report || em->ForceShow || sAlwaysDispatch))
		return;
	if (em->errorType == ERRORTYPE_FATAL) {
		em->ForceShow = 1;
		// If the fatal callback returns, the record goes on to the ordinary callback as well.
		if (sFatalCallback)
			sFatalCallback(em, sFatalUserdata);
	}
	if (errorfCallbackStack_size == 0) {
		defaultErrorCallback(em, nullptr);
	} else {
		assert(errorfCallbackStack_size > 0 && errorfCallbackStack_size <= (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0])));
		// Copied, so a callback that pushes or pops during the call does not change which function
		// and userdata are used.
		ErrorCallbackEntry top = errorfCallbackStack[errorfCallbackStack_size - 1];
		static uint32_t sCallbackZone;
		ErrZone callbackZone("callback", &sCallbackZone);
		top.callback(em, top.userdata);
	}
}

// ---- Entry points ----------------------------------------------------------------

static void errorRoad(int type, int report, const char *file, int line, const char *datafile,
	int noCallStack, const char *fmt, va_list ap)
{
	ErrorMessage *em = BuildErrorMessage(type, file, line, datafile, nullptr, 0, 0, 0, 0, fmt, ap);
	if (em) {
		// Set after building, because BuildErrorMessage turns Report on for every record. Display
		// and destruction accept the null that a failed allocation leaves.
		em->Report = (uint8_t)(report != 0);
		em->ForceSendStack = noCallStack == 0;
	}
	DisplayErrorMessage(em);
	DestroyErrorMessage(em);
}

static uint8_t sbErrorPrintOnly;

void errorSetPrintOnlyMode(int on)
{
	sbErrorPrintOnly = on ? 1 : 0;
}

int errorGetPrintOnlyMode(void)
{
	return sbErrorPrintOnly;
}

void ErrorvInternal(int report, const char *file, int line, const char *fmt, va_list ap)
{
	// Print-only mode bypasses records altogether: no repeat check, no count, no callback, just
	// the text with a newline added where it has none.
	if (sbErrorPrintOnly) {
		assertmsg(fmt, "an error report needs a format");
		char *text = errorPrintAlloc(fmt ? fmt : "", ap);
		if (text) {
			size_t n = strlen(text);
			errorPrintConsole(text);
			if (!n || text[n - 1] != '\n')
				errorPrintConsole("\n");
			free(text);
		}
		return;
	}
	errorRoad(ERRORTYPE_NORMAL, report, file, line, nullptr, NoCallStacksOnErrors, fmt, ap);
}

void Errorf(int report, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorvInternal(report, file, line, fmt, ap);
	va_end(ap);
}

void ErrorfCallstackInternal(int report, const char *file, int line, int noCallStack, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	errorRoad(ERRORTYPE_NORMAL, report, file, line, nullptr, noCallStack, fmt, ap);
	va_end(ap);
}

void FatalErrorv(const char *fmt, va_list ap)
{
	// Without a source position the record is not counted. BuildErrorMessage sets ForceShow for
	// fatal records, so a repeated fatal error is still delivered.
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_FATAL, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, fmt, ap);
	DisplayErrorMessage(em);
	DestroyErrorMessage(em);
}

void FatalErrorf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	FatalErrorv(fmt, ap);
	va_end(ap);
}

void ErrorFilenamevInternal_Blocking(const char *file, int line, const char *datafile, const char *fmt, va_list ap)
{
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, datafile, nullptr, 0, 0, 0, 0, fmt, ap);
	DisplayErrorMessage(em);
	DestroyErrorMessage(em);
}

void ErrorFilenamev(const char *file, int line, const char *datafile, const char *fmt, va_list ap)
{
	// All three conditions are needed; without an installed service, or on a continuous builder,
	// the blocking form runs. ap is used by exactly one of the two, since a va_list cannot be
	// walked twice.
	if (AllErrorFilenamesNonBlocking && !hkFloorHooks.isContinuousBuilder() && sUp.filenameNonBlocking) {
		sUp.filenameNonBlocking(file, line, datafile, fmt, ap);
		return;
	}
	ErrorFilenamevInternal_Blocking(file, line, datafile, fmt, ap);
}

void ErrorFilenamef(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorFilenamev(file, line, datafile, fmt, ap);
	va_end(ap);
}

void Alertf(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// Report 0 makes DisplayErrorMessage force the alert through, so repeated alerts are not
	// hidden.
	errorRoad(ERRORTYPE_ALERT, 0, file, line, nullptr, 1, fmt, ap);
	va_end(ap);
}

void ErrorDetailsf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt ? fmt : "", ap);
	va_end(ap);
	// A second call before an error replaces the first text; the two are not joined. If the
	// formatting fails, no details remain.
	free(tlsErrorDetails);
	tlsErrorDetails = text;
}

// ---- Alert-or-error family ----------------------------------------------------

static void errorPrintText(const char *fmt, const char *msg)
{
	char *line = errorPrintAllocf(fmt, msg);
	if (line) {
		errorPrintConsole(line);
		free(line);
	}
}

// Development mode while status reporting is off: the error or assertion;
// otherwise the alert.
static int errorTakesDevelopmentBranch(void)
{
	// With no service installed the state reads as 0, so development mode alone decides.
	int status = sUp.statusReportingState ? sUp.statusReportingState() : 0;
	return errIsDevelopmentMode() && status == 0;
}

static void errorRaiseAlert(const char *key, const char *msg, int level, int category, const char *file, int line)
{
	if (sUp.raiseAlert) {
		sUp.raiseAlert(key, msg, level, category, file, line);
		return;
	}
	// Without an alert service the alert still appears on the console.
	char *text = errorPrintAllocf("ALERT %s: %s\n", key ? key : "", msg);
	if (text) {
		errorPrintConsole(text);
		free(text);
	}
}

static void assertOrAlertText(const char *printFmt, const char *key, int level, int category, const char *file,
	int line, const char *msg)
{
	// The line is printed on both branches, before an assertion can stop the program.
	errorPrintText(printFmt, msg);
	if (errorTakesDevelopmentBranch()) {
		// A zero result asks for a break into the debugger.
		if (!superassert("0", msg, 0, file, line))
			superassertDebugBreak();
	} else {
		errorRaiseAlert(key, msg, level, category, file, line);
	}
}

// Declares msg in the enclosing function and fills it from that function's variable arguments, so
// it works only where the last named parameter is called fmt. The caller must check msg for null
// and free it. Only the va_list is confined to the inner block.
#define ERROR_FORMAT_MSG(msg) \
	char *msg; \
	do { \
		va_list ap; \
		va_start(ap, fmt); \
		msg = errorPrintAlloc(fmt ? fmt : "", ap); \
		va_end(ap); \
	} while (0)

void AssertOrAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	assertOrAlertText("ASSERTORALERT: %s\n", key, ERROR_ALERT_CRITICAL, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

void AssertOrProgrammerAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	assertOrAlertText("ASSERTORPROGRAMMERALERT: %s\n", key, ERROR_ALERT_CRITICAL, ERROR_ALERT_PROGRAMMER, file, line,
		msg);
	free(msg);
}

void AssertOrWarningAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	assertOrAlertText("ASSERTORALERT: %s\n", key, ERROR_ALERT_WARNING, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

// "%s\n\nAttached struct of type %s:\n%s": the message, the table's name and
// the struct as text.
static char *errorAttachStruct(char *msg, const void *table, const void *structptr)
{
	char *structText = NULL;
	const char *tableName = NULL;
	estrCreate(&structText);
	// The service fills the text and the table's name. Where it cannot be called, both stay empty
	// and the message still goes out.
	if (sUp.structToText && table && structptr)
		sUp.structToText(&structText, table, structptr, &tableName);
	char *full = errorPrintAllocf("%s\n\nAttached struct of type %s:\n%s", msg, tableName ? tableName : "",
		structText ? structText : "");
	estrDestroy(&structText);
	// Takes over msg: it is freed once the longer text exists, or handed back when that could not
	// be made. Either way the caller frees just the returned pointer.
	if (!full)
		return msg;
	free(msg);
	return full;
}

void AssertOrAlertWithStruct(const char *key, const void *table, const void *structptr, const char *file, int line,
	const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	msg = errorAttachStruct(msg, table, structptr);
	assertOrAlertText("ASSERTORALERT: %s\n", key, ERROR_ALERT_CRITICAL, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

void AssertOrWarningAlertWithStruct(const char *key, const void *table, const void *structptr, const char *file,
	int line, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	msg = errorAttachStruct(msg, table, structptr);
	assertOrAlertText("ASSERTORALERT: %s\n", key, ERROR_ALERT_WARNING, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

static void errorOrAlertText(const char *key, int level, int category, const char *file, int line, const char *msg)
{
	// msg is already formatted and may contain "%", so it is passed as an argument and never as
	// the format.
	if (errorTakesDevelopmentBranch())
		Errorf(1, file, line, "%s", msg);
	else
		errorRaiseAlert(key, msg, level, category, file, line);
}

void ErrorOrAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	// Checked before formatting: in print-only mode this call neither prints nor raises anything.
	if (sbErrorPrintOnly)
		return;
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	errorOrAlertText(key, ERROR_ALERT_WARNING, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

void ErrorOrProgrammerAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	errorOrAlertText(key, ERROR_ALERT_CRITICAL, ERROR_ALERT_PROGRAMMER, file, line, msg);
	free(msg);
}

void ErrorOrCriticalAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	if (sbErrorPrintOnly)
		return;
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	errorOrAlertText(key, ERROR_ALERT_CRITICAL, ERROR_ALERT_NETOPS, file, line, msg);
	free(msg);
}

void ErrorOrAutoGroupingAlert(const char *key, int delaySeconds, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	// Three ways out: an error in development mode, the grouping service if installed, else a
	// plain alert that ignores delaySeconds.
	if (errorTakesDevelopmentBranch())
		Errorf(1, __FILE__, __LINE__, "%s", msg);
	else if (sUp.raiseAutoGroupingAlert)
		sUp.raiseAutoGroupingAlert(key, ERROR_ALERT_WARNING, ERROR_ALERT_NETOPS, delaySeconds, msg);
	else
		errorRaiseAlert(key, msg, ERROR_ALERT_WARNING, ERROR_ALERT_NETOPS, __FILE__, __LINE__);
	free(msg);
}

// ---- Deferred errors and alerts -------------------------------------------------------

static std::mutex deferredErrorfCS;
static std::vector<ErrorMessage *> sDeferredErrors;

struct DeferredAlert {
	int critical;
	char *key;  // copied: callers' keys need not outlive the frame
	char *msg;
};
// Recursive: an alert raised from the list may queue another one, which the
// same pass then raises.
static std::recursive_mutex deferredErrorAlertCS;
static std::deque<DeferredAlert> sDeferredAlerts;

static void errorQueueDeferred(ErrorMessage *em)
{
	// Null when the record could not be allocated; it is dropped, so the queue holds no null
	// entries.
	if (!em)
		return;
	std::lock_guard<std::mutex> lock(deferredErrorfCS);
	// The queue owns the record from here on. The filters, the repeat check and the count apply
	// only when ErrorOncePerFrame displays it.
	sDeferredErrors.push_back(em);
}

void ErrorfDeferred(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, nullptr, nullptr, 0, 0, 0, 0, fmt, ap);
	va_end(ap);
	errorQueueDeferred(em);
}

void ErrorFilenamefDeferred(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, datafile, nullptr, 0, 0, 0, 0, fmt, ap);
	va_end(ap);
	errorQueueDeferred(em);
}

void ErrorFilenameGroupfDeferred(const char *file, int line, const char *datafile, const char *group,
	const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, datafile, group, 0, 0, 0, 0, fmt, ap);
	va_end(ap);
	errorQueueDeferred(em);
}

void ErrorFilenameGroupRetroactivefDeferred(const char *file, int line, const char *datafile, const char *group,
	int days, int month, int day, int year, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, datafile, group, days, month, day, year, fmt, ap);
	va_end(ap);
	errorQueueDeferred(em);
}

void ErrorOrAlertDeferred(int critical, const char *key, const char *fmt, ...)
{
	ERROR_FORMAT_MSG(msg);
	if (!msg)
		return;
	// The queue takes over msg and the copy of key; errorRaiseDeferredAlerts frees both.
	DeferredAlert a = {critical ? 1 : 0, errDup(key ? key : ""), msg};
	std::lock_guard<std::recursive_mutex> lock(deferredErrorAlertCS);
	sDeferredAlerts.push_back(a);
}

static void errorRaiseDeferredAlerts(void)
{
	// Held for the whole pass, so other threads that queue an alert meanwhile wait until the list
	// is empty.
	std::lock_guard<std::recursive_mutex> lock(deferredErrorAlertCS);
	while (!sDeferredAlerts.empty()) {
		// Taken off the list before it is raised, so a nested pass on this thread cannot raise it
		// a second time.
		DeferredAlert a = sDeferredAlerts.front();
		sDeferredAlerts.pop_front();
		// Critical alerts are raised directly in every mode. The others go through ErrorOrAlert,
		// which may turn them into an error or, in print-only mode, drop them.
		if (a.critical)
			errorRaiseAlert(a.key, a.msg, ERROR_ALERT_CRITICAL, ERROR_ALERT_NETOPS, __FILE__, __LINE__);
		else
			ErrorOrAlert(a.key, __FILE__, __LINE__, "%s", a.msg);
		free(a.key);
		free(a.msg);
	}
}

void ErrorOncePerFrame(void)
{
	static uint32_t zoneSite;
	// Kept in a local so that start and stop match even if the profiler is switched during the
	// frame.
	int zone = *hkFloorHooks.profilerEnabled != 0;
	if (zone)
		hkFloorHooks.zoneStart("ErrorOncePerFrame", &zoneSite);
	// Alerts go first, so errors that they defer still join the batch taken below.
	errorRaiseDeferredAlerts();
	std::vector<ErrorMessage *> queued;
	{
		std::lock_guard<std::mutex> lock(deferredErrorfCS);
		// The swap keeps the lock short and lets the callbacks defer further errors without
		// deadlock; those wait for the next call.
		queued.swap(sDeferredErrors);
	}
	for (ErrorMessage *em : queued) {
		DisplayErrorMessage(em);
		DestroyErrorMessage(em);
	}
	if (zone)
		hkFloorHooks.zoneStop();
}

// ---- Data-validation marking -----------------------------------------------------------

// The record lives in the thread's own storage, zeroed at its start: it goes
// with the thread, and stays readable through every thread-exit callback (a
// crash report made there still names the file).
struct ValidationMark {
	int count;
	char filename[260];
};
static thread_local ValidationMark tlsValidation;

static int errMasterDiskLayoutInited(void)
{
	return sUp.masterDiskLayoutInited && sUp.masterDiskLayoutInited();
}

void errorValidationPush(const char *datafile)
{
	if (errMasterDiskLayoutInited())
		return;
	ValidationMark *m = &tlsValidation;
	m->count++;
	// The copy below appends, so the old name has to be emptied first. Names of 260 bytes or more
	// are cut to fit.
	m->filename[0] = 0;
	fast_strcat_trunc(m->filename, sizeof(m->filename), datafile ? datafile : "");
}

void errorValidationPop(void)
{
	if (errMasterDiskLayoutInited())
		return;
	// Nested marks are counted, so validation ends with the outermost pop. The name is left as the
	// latest push set it.
	tlsValidation.count--;
}

int errorIsDuringDataValidation(void)
{
	if (errMasterDiskLayoutInited())
		return 1;
	// Once the service reports the layout as set up, this holds on every thread, whatever the
	// thread's own count.
	return tlsValidation.count > 0;
}

const char *errorGetValidationFilename(void)
{
	// A crash report may read the name while it is being written, so the last byte is forced to
	// zero to bound the read.
	tlsValidation.filename[sizeof(tlsValidation.filename) - 1] = 0;
	return tlsValidation.filename;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_HIDDEN;
void errorIsDuringDataLoadingTest(const char *filename)
{
	int gMasterDiskLayoutInited = errMasterDiskLayoutInited();
	assert(!gMasterDiskLayoutInited);
	errorValidationPush(filename);
	// A write to address zero: the crash handler reports it as a crash
	// during data loading.
	*(volatile int *)(uintptr_t)0 = 1;
}

// ---- An error from a fresh thread -------------------------------------------------------

#include <wine/exception.h>

static DWORD WINAPI errorNewThreadProc(LPVOID param)
{
	char *volatile text = (char *)param;
	// Its address tells the prologue where this thread's stack begins.
	int stackBase;
	if (sUp.threadPrologue)
		sUp.threadPrologue(&stackBase);
	__TRY
	{
		Errorf(1, __FILE__, __LINE__, "%s", text);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	free(text);
	return 0;
}

void ErrorfInNewThread(const char *text)
{
	// The thread may outlive the caller's text, so it gets a copy that it frees itself. If no
	// thread could be started, the copy is freed here.
	char *copy = errDup(text ? text : "");
	if (!copy)
		return;
	HANDLE h = CreateThread(NULL, 0, errorNewThreadProc, copy, 0, NULL);
	if (!h) {
		free(copy);
		return;
	}
	// Gives up the handle only; the thread runs on, and nobody waits for it.
	CloseHandle(h);
}

// ---- Threads that are never suspended ---------------------------------------------------

static volatile DWORD sDontSuspend[ERROR_DONT_SUSPEND_MAX];
static volatile LONG sDontSuspendCount;

static int errDontSuspendContains(DWORD id)
{
	// errorDontSuspendThread raises the count before it checks for space, so the count can briefly
	// exceed the table. The clamp keeps the loop inside the array.
	LONG n = sDontSuspendCount;
	if (n > ERROR_DONT_SUSPEND_MAX)
		n = ERROR_DONT_SUSPEND_MAX;
	for (LONG i = 0; i < n; i++)
		if (sDontSuspend[i] == id)
			return 1;
	return 0;
}

int errorDontSuspendThread(unsigned long threadId)
{
	if (errDontSuspendContains((DWORD)threadId))
		return 0;
	// The increment reserves a slot, so two threads adding ids at once get different ones. With
	// the table full the slot equals ERROR_DONT_SUSPEND_MAX and the increment is taken back. The
	// result is 1 only for a newly added id.
	LONG slot = InterlockedIncrement(&sDontSuspendCount) - 1;
	if (slot >= ERROR_DONT_SUSPEND_MAX) {
		// Full: the id is ignored, as the handler's own table does.
		InterlockedDecrement(&sDontSuspendCount);
		return 0;
	}
	sDontSuspend[slot] = (DWORD)threadId;
	return 1;
}

int errorThreadIsSuspendable(unsigned long threadId)
{
	return !errDontSuspendContains((DWORD)threadId);
}

int errorDontSuspendCount(void)
{
	LONG n = sDontSuspendCount;
	return n > ERROR_DONT_SUSPEND_MAX ? ERROR_DONT_SUSPEND_MAX : (int)n;
}

typedef HANDLE(WINAPI *OpenThreadFn)(DWORD, BOOL, DWORD);

static int errDontSuspendSkip(unsigned long threadId)
{
	return errDontSuspendContains((DWORD)threadId);
}

void errorSuspendOtherThreads(int resume)
{
	static HMODULE kernel;
	static OpenThreadFn openThread;
	if (!kernel) {
		// Looked up on the first call and then kept. Without OpenThread the function does nothing,
		// as no other thread could be opened.
		kernel = LoadLibraryA("kernel32.dll");
		if (kernel)
			openThread = (OpenThreadFn)(void *)GetProcAddress(kernel, "OpenThread");
	}
	if (!kernel || !openThread)
		return;
	// The caller joins the list and stays on it, since entries are never removed; a later call
	// from another thread will not suspend it either.
	errorDontSuspendThread(GetCurrentThreadId());
	// The calling thread is never touched, even when the list was full.
	threadSuspendOthers(resume, errDontSuspendSkip, (ThreadOpenFn)(void *)openThread);
}

// ---- Callback stack ------------------------------------------------------------

void errorfPushCallback(ErrorCallback callback, void *userdata)
{
	assert(errorfCallbackStack_size < (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0])));
	// Repeats the asserted condition because execution may continue after an assertion, and the
	// write below would then leave the array.
	if (errorfCallbackStack_size >= (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0])))
		return;
	errorfCallbackStack[errorfCallbackStack_size].callback = callback;
	errorfCallbackStack[errorfCallbackStack_size].userdata = userdata;
	errorfCallbackStack_size++;
}

void errorfPopCallback(void)
{
	assert(errorfCallbackStack_size > 0);
	if (errorfCallbackStack_size > 0)
		errorfCallbackStack_size--;
}

void errorfGetCallback(ErrorCallback *callback, void **userdata)
{
	// With an empty stack the default is reported, matching what DisplayErrorMessage calls in that
	// case. Either out pointer may be null.
	ErrorCallbackEntry top = {defaultErrorCallback, nullptr};
	if (errorfCallbackStack_size > 0)
		top = errorfCallbackStack[errorfCallbackStack_size - 1];
	if (callback)
		*callback = top.callback;
	if (userdata)
		*userdata = top.userdata;
}

void errorfSetCallback(ErrorCallback callback, void *userdata)
{
	// Discards everything pushed before. A pop that belongs to an earlier push would then remove
	// the callback set here.
	errorfCallbackStack_size = 0;
	errorfPushCallback(callback, userdata);
}

void errorfSetFatalCallback(ErrorCallback callback, void *userdata)
{
	// Null is allowed: fatal records then go to the ordinary callback only.
	sFatalCallback = callback;
	sFatalUserdata = userdata;
}

void errorfSetAlwaysDispatch(int flag)
{
	sAlwaysDispatch = (uint8_t)(flag != 0);
}

void errorResetCounts(void)
{
	// Only the counts restart. The reported keys stay, so an error already shown remains hidden
	// after the data changes.
	std::lock_guard<std::mutex> lock(errorLookupCS);
	if (sOccurrences)
		sOccurrences->clear();
}
// A change of data files resets the counts: the folder cache calls the
// reset before each of its change calls.
static int sResetInstalled = (FolderCacheSetErrorCountsReset(errorResetCounts), 1);

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
void disableLastAuthor(uint8_t disable)
{
	gbDisableLastAuthor = (uint8_t)(disable != 0);
}

// ---- Group relevance -------------------------------------------------------------

static int errNameEquals(const char *a, size_t na, const char *b)
{
	// The first name is a slice of the group list without a terminator, so its length is passed
	// and compared first. Case is folded for ASCII letters only.
	size_t nb = strlen(b);
	if (na != nb)
		return 0;
	for (size_t i = 0; i < na; i++) {
		char ca = a[i], cb = b[i];
		if (ca >= 'A' && ca <= 'Z')
			ca = (char)(ca - 'A' + 'a');
		if (cb >= 'A' && cb <= 'Z')
			cb = (char)(cb - 'A' + 'a');
		if (ca != cb)
			return 0;
	}
	return 1;
}

static int errIsGroupSeparator(char c)
{
	return c == ' ' || c == '|' || c == ',';
}

int errorGroupIsRelevantEx(const char *groupList, int noAll)
{
	// With author lookup off every group counts as relevant, even an empty list.
	if (gbDisableLastAuthor)
		return 1;
	if (!groupList || !groupList[0])
		return 0;
	static const char *const kAll[] = { "All" };
	const char *const *userGroups = nullptr;
	int userCount = 0;
	// An installed service decides alone, even if it returns no groups. Without one, a development
	// build acts as a member of "All", so every non-empty list is relevant unless noAll is set.
	if (sUp.userGroups) {
		userGroups = sUp.userGroups(&userCount);
	} else if (errIsDevelopmentMode()) {
		userGroups = kAll;
		userCount = 1;
	}
	if (!userGroups || userCount <= 0)
		return 0;
	// The list is extended by "All" unless asked not to.
	if (!noAll)
		for (int g = 0; g < userCount; g++)
			if (userGroups[g] && errNameEquals("All", 3, userGroups[g]))
				return 1;
	int names = 0;
	const char *p = groupList;
	while (*p && names < ERROR_GROUP_MAX_NAMES) {
		// Runs of separators count as one: "Art, Code|Design" gives Art, Code and Design.
		while (errIsGroupSeparator(*p))
			p++;
		if (!*p)
			break;
		const char *start = p;
		while (*p && !errIsGroupSeparator(*p))
			p++;
		size_t n = (size_t)(p - start);
		// Counted before the length check, so overlong names use up the limit on names although
		// they are never compared.
		names++;
		if (n > ERROR_GROUP_MAX_NAME_LEN)
			continue;
		for (int g = 0; g < userCount; g++)
			if (userGroups[g] && errNameEquals(start, n, userGroups[g]))
				return 1;
	}
	return 0;
}

int errorGroupIsRelevant(const char *groupList)
{
	return errorGroupIsRelevantEx(groupList, 0);
}

// ---- Verbose level ---------------------------------------------------------------

int getVerboseLevel(void)
{
	// The higher level wins: with verbose 1 and a code level of 3 the result is 3, so
	// verboseSetLevel cannot go below the level set from code.
	return verbose > sCodeVerboseLevel ? verbose : sCodeVerboseLevel;
}

void verboseSetLevel(int level)
{
	verbose = level;
}

void verboseSetCodeLevel(int level)
{
	sCodeVerboseLevel = level;
}

// ---- Flag stacks -----------------------------------------------------------------

static uint8_t gbDontReportErrorsToErrorTracker_stack[3];
static unsigned int gbDontReportErrorsToErrorTracker_stack_size;
static uint8_t gbDisableLastAuthor_stack[3];
static unsigned int gbDisableLastAuthor_stack_size;

void pushDontReportErrorsToErrorTracker(int value)
{
	assert(gbDontReportErrorsToErrorTracker_stack_size < (sizeof(gbDontReportErrorsToErrorTracker_stack) / sizeof((gbDontReportErrorsToErrorTracker_stack)[0])));
	// Guards the array where execution continues after the assertion. A refused push changes
	// nothing, so its matching pop would undo an earlier one.
	if (gbDontReportErrorsToErrorTracker_stack_size >= 3)
		return;
	// Saves the current value, not the new one. From 0, push(1) saves 0 and push(0) saves 1; the
	// pops then restore 1 and 0.
	gbDontReportErrorsToErrorTracker_stack[gbDontReportErrorsToErrorTracker_stack_size++] = dontReportErrorsToErrorTracker;
	dontReportErrorsToErrorTracker = (uint8_t)(value != 0);
}

void popDontReportErrorsToErrorTracker(void)
{
	assert(gbDontReportErrorsToErrorTracker_stack_size > 0);
	if (!gbDontReportErrorsToErrorTracker_stack_size)
		return;
	dontReportErrorsToErrorTracker = gbDontReportErrorsToErrorTracker_stack[--gbDontReportErrorsToErrorTracker_stack_size];
}

void pushDisableLastAuthor(int value)
{
	assert(gbDisableLastAuthor_stack_size < (sizeof(gbDisableLastAuthor_stack) / sizeof((gbDisableLastAuthor_stack)[0])));
	if (gbDisableLastAuthor_stack_size >= 3)
		return;
	gbDisableLastAuthor_stack[gbDisableLastAuthor_stack_size++] = gbDisableLastAuthor;
	// While set, this also stops formatted records from being sent and makes every group relevant,
	// so each push needs its pop.
	gbDisableLastAuthor = (uint8_t)(value != 0);
}

void popDisableLastAuthor(void)
{
	assert(gbDisableLastAuthor_stack_size > 0);
	if (!gbDisableLastAuthor_stack_size)
		return;
	gbDisableLastAuthor = gbDisableLastAuthor_stack[--gbDisableLastAuthor_stack_size];
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
void dontLogErrors(uint8_t bDontLogErrors)
{
	gbDontLogErrors = (uint8_t)(bDontLogErrors != 0);
}

// ---- More entry points -------------------------------------------------------------

static void errorRoadFull(int type, const char *file, int line, const char *datafile, const char *group, int days,
	int month, int day, int year, const char *fmt, va_list ap)
{
	ErrorMessage *em = BuildErrorMessage(type, file, line, datafile, group, days, month, day, year, fmt, ap);
	DisplayErrorMessage(em);
	DestroyErrorMessage(em);
}

// For use in variadic functions whose last named parameter is fmt; the macro reads it by that name
// although it is not in the argument list.
#define ERROR_ROAD_VA(type, file, line, datafile, group, days, month, day, year) \
	do { \
		va_list ap; \
		va_start(ap, fmt); \
		errorRoadFull(type, file, line, datafile, group, days, month, day, year, fmt, ap); \
		va_end(ap); \
	} while (0)

void FatalErrorFilenamef(const char *datafile, const char *fmt, ...)
{
	// No source position is given, so DisplayErrorMessage leaves the error count at 0.
	ERROR_ROAD_VA(ERRORTYPE_FATAL, nullptr, 0, datafile, nullptr, 0, 0, 0, 0);
}

void ErrorFilenameGroupf(const char *file, int line, const char *datafile, const char *group, int days, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_NORMAL, file, line, datafile, group, days, 0, 0, 0);
}

void ErrorFilenameGroupRetroactivef(const char *file, int line, const char *datafile, const char *group, int days,
	int month, int day, int year, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_NORMAL, file, line, datafile, group, days, month, day, year);
}

void ErrorInvalidf(const char *file, int line, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_INVALID, file, line, nullptr, nullptr, 0, 0, 0, 0);
}

void ErrorFilenameInvalidf(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_INVALID, file, line, datafile, nullptr, 0, 0, 0, 0);
}

void ErrorFilenameGroupInvalidf(const char *file, int line, const char *datafile, const char *group, int days,
	const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_INVALID, file, line, datafile, group, days, 0, 0, 0);
}

void ErrorDeprecatedf(const char *file, int line, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_DEPRECATED, file, line, nullptr, nullptr, 0, 0, 0, 0);
}

void ErrorFilenameDeprecatedf(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	ERROR_ROAD_VA(ERRORTYPE_DEPRECATED, file, line, datafile, nullptr, 0, 0, 0, 0);
}

// The system text made safe as part of a format: "%" becomes "?" except in
// a "%%" pair, which stays.
static std::string errorWinTextAsFormatStd(const char *text)
{
	std::string out;
	for (const char *p = text ? text : ""; *p; p++) {
		// The pair is consumed whole, so its second "%" is not tested alone: "50% of %1" becomes
		// "50? of ?1", while "50%% of" stays and prints as "50% of".
		if (p[0] == '%' && p[1] == '%') {
			out += "%%";
			p++;
		} else if (p[0] == '%') {
			out += '?';
		} else {
			out += p[0];
		}
	}
	return out;
}

const char *errorWinTextAsFormat(char **estr, const char *text)
{
	std::string out = errorWinTextAsFormatStd(text);
	// Creates the string on first use; an existing one is overwritten. The returned pointer is the
	// caller's *estr.
	if (!*estr)
		estrCreate(estr);
	estrCopy2(estr, out.c_str());
	return *estr;
}

void ErrorfWithWinError(int report, const char *file, int line, uint32_t code, const char *fmt, ...)
{
	char *sys = NULL;
	errorWinErrorText(&sys, code);
	std::string format = fmt ? fmt : "";
	assertmsg(fmt, "an error report needs a format");
	format += ": ";
	// The system text becomes part of the format, while ap holds arguments for fmt only. A "%"
	// left in it would read arguments that were never passed.
	format += errorWinTextAsFormatStd(sys);
	estrDestroy(&sys);
	va_list ap;
	va_start(ap, fmt);
	ErrorvInternal(report, file, line, format.c_str(), ap);
	va_end(ap);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void forceStackWalk(void)
{
	// The 0 for noCallStack sets ForceSendStack whatever NoCallStacksOnErrors says. The message
	// text is constant, so a second use is hidden as a repeat while its key is remembered.
	ErrorfCallstackInternal(1, __FILE__, __LINE__, 0, "forceStackWalk: Test callstack - not an error");
}
