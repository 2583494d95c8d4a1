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
#include "FolderCache.h"
#include "errorprint.h"
#include "estring.h"
#include "faststring.h"
#include "hashfunctions.h"
#include "superassert.h"
#include "utf8wrappers.h"

AUTO_MEMBUDGET("EngineMisc");

// ---- Switches and process-wide state ----------------------------------------

uint8_t IgnoreAllErrors = 0;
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
AUTO_CMD_INT(verbose, verbose) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);

static int sCodeVerboseLevel = 0;
static uint8_t sAlwaysDispatch = 0;

struct ErrorCallbackEntry {
	ErrorCallback callback;
	void *userdata;
};
static ErrorCallbackEntry errorfCallbackStack[8];
static unsigned int errorfCallbackStack_size = 0;
static ErrorCallback sFatalCallback = defaultFatalErrorCallback;
static void *sFatalUserdata = nullptr;

// Guards the deduplication and occurrence tables.
static std::mutex errorLookupCS;
static std::unordered_set<std::string> *sReportedKeys;  // lower-cased message + data file
static std::deque<std::string> *sReportedOrder;         // the same keys, oldest first
static std::unordered_map<uint32_t, int> *sOccurrences;  // source position key -> count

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

static int errIsDevelopmentMode(void)
{
	return devassertIsAssert();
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
	if (tlsErrorDetails && tlsErrorDetails[0]) {
		em->estrDetails = tlsErrorDetails;
		tlsErrorDetails = nullptr;
	}
	if (errorType == ERRORTYPE_FATAL)
		em->ForceShow = 1;
	em->file = file;
	em->line = line;
	em->filename = errDup(datafile);
	em->group = errDup(group);
	em->days = days;
	assertmsg(fmt, "an error report needs a format");
	em->estrMsg = errorPrintAlloc(fmt ? fmt : "", ap);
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
	em->estrFormattedMsg = errDup(src->estrFormattedMsg);
	em->estrMsg = errDup(src->estrMsg);
	em->estrDetails = errDup(src->estrDetails);
	em->filename = errDup(src->filename);
	em->group = errDup(src->group);
	em->author = errDup(src->author);
	return em;
}
void ErrorMessageSetFilename(ErrorMessage *em, const char *datafile)
{
	if (!em)
		return;
	free((char *)em->filename);
	em->filename = errDup(datafile);
	free(em->estrFormattedMsg);
	em->estrFormattedMsg = nullptr;
}
void DestroyErrorMessage(ErrorMessage *em)
{
	if (!em)
		return;
	free(em->estrFormattedMsg);
	free(em->estrMsg);
	free(em->estrDetails);
	free((char *)em->filename);
	free((char *)em->group);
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

const char *errorFormatErrorMessage(ErrorMessage *em)
{
	if (!em)
		return "";
	if (em->Report && !em->Reported) {
		em->Reported = 1;
		if (sReportSendHook && !dontReportErrorsToErrorTracker && !gbDisableLastAuthor)
			sReportSendHook(em);
	}
	if (em->estrFormattedMsg)
		return em->estrFormattedMsg;
	char *text;
	if (em->filename && em->filename[0])
		text = errorPrintAllocf("File: %s\nLast Author/Status:%s\n%s", em->filename, em->author, em->estrMsg);
	else
		text = errDup(em->estrMsg ? em->estrMsg : "");
	if (text && !gbDontLogErrors && sLogWriters.logErrorsLine)
		sLogWriters.logErrorsLine(text);
	if (text && em->errorType != ERRORTYPE_FATAL && em->estrDetails && em->estrDetails[0]) {
		char *withDetails = errorPrintAllocf("%s\n\nDetails: %s", text, em->estrDetails);
		if (withDetails) {
			free(text);
			text = withDetails;
		}
	}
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
	if (sLogWriters.waitForLogQueue)
		sLogWriters.waitForLogQueue();
	superassert("0", text, 1, __FILE__, __LINE__);
}

static ErrorReadyQuery sFileSystemReadyQuery;
static uint8_t sAssumeFileSystemReady;
static ErrorReadyQuery sQuickLoadMessagesQuery;

ErrorReadyQuery errorSetFileSystemReadyQuery(ErrorReadyQuery query)
{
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
	if (!em || IgnoreAllErrors)
		return;
	// Quick-loaded messages are missing by design: errors about them are noise.
	if (sQuickLoadMessagesQuery && sQuickLoadMessagesQuery() && errorIsMissingMessageText(em->estrMsg))
		return;
	if (!errorFileSystemIsReady())
		assertmsgf(0, "Premature Errorf: Someone (%s: %d) tried to generate Errorf \"%s\" before the file system is ready, mostly like in an AUTO_RUN",
			em->file, em->line, em->estrMsg ? em->estrMsg : "");
	if (!em->Report)
		em->ForceShow = 1;
	{
		std::lock_guard<std::mutex> lock(errorLookupCS);
		if (em->Report) {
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
				em->Report = 0;
			} else {
				// A long-running program must not grow without bound: past
				// the limit the oldest keys are forgotten.
				size_t limit = errorDedupeKeyLimit > 0 ? (size_t)errorDedupeKeyLimit : 1;
				while (sReportedOrder->size() >= limit) {
					sReportedKeys->erase(sReportedOrder->front());
					sReportedOrder->pop_front();
				}
				sReportedKeys->insert(key);
				sReportedOrder->push_back(std::move(key));
			}
		}
		if (!em->file || (errIsDevelopmentMode() && em->ForceShow)) {
			em->errorCount = 0;
		} else {
			if (!sOccurrences)
				sOccurrences = new std::unordered_map<uint32_t, int>(10);
			uint32_t key = hashString(em->file, false) + (uint32_t)em->line;
			em->errorCount = ++(*sOccurrences)[key];
		}
	}
	if (!(em->Report || em->ForceShow || sAlwaysDispatch))
		return;
	if (em->errorType == ERRORTYPE_FATAL) {
		em->ForceShow = 1;
		if (sFatalCallback)
			sFatalCallback(em, sFatalUserdata);
	}
	if (errorfCallbackStack_size == 0) {
		defaultErrorCallback(em, nullptr);
	} else {
		assert(errorfCallbackStack_size > 0 && errorfCallbackStack_size <= (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0])));
		ErrorCallbackEntry top = errorfCallbackStack[errorfCallbackStack_size - 1];
		top.callback(em, top.userdata);
	}
}

// ---- Entry points ----------------------------------------------------------------

static void errorRoad(int type, int report, const char *file, int line, const char *datafile,
	int noCallStack, const char *fmt, va_list ap)
{
	ErrorMessage *em = BuildErrorMessage(type, file, line, datafile, nullptr, 0, 0, 0, 0, fmt, ap);
	if (em) {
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

// ---- Deferred errors ----------------------------------------------------------------

static std::mutex deferredErrorfCS;
static std::vector<ErrorMessage *> sDeferredErrors;

void ErrorfDeferred(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorMessage *em = BuildErrorMessage(ERRORTYPE_NORMAL, file, line, nullptr, nullptr, 0, 0, 0, 0, fmt, ap);
	va_end(ap);
	if (!em)
		return;
	std::lock_guard<std::mutex> lock(deferredErrorfCS);
	sDeferredErrors.push_back(em);
}

void ErrorOncePerFrame(void)
{
	std::vector<ErrorMessage *> queued;
	{
		std::lock_guard<std::mutex> lock(deferredErrorfCS);
		queued.swap(sDeferredErrors);
	}
	for (ErrorMessage *em : queued) {
		DisplayErrorMessage(em);
		DestroyErrorMessage(em);
	}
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
	// The non-blocking road (error thread) comes with the deferred errors.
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
	errorRoad(ERRORTYPE_ALERT, 0, file, line, nullptr, 1, fmt, ap);
	va_end(ap);
}

void ErrorDetailsf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt ? fmt : "", ap);
	va_end(ap);
	free(tlsErrorDetails);
	tlsErrorDetails = text;
}

// ---- Alert-or-error family ----------------------------------------------------

// Status reporting and TriggerAlert come with the alert layer; until then the
// production branch prints the alert.
static void errorRaiseAlertMinimal(const char *key, const char *level, const char *msg)
{
	char *line = errorPrintAllocf("ALERT %s %s: %s\n", level, key ? key : "", msg);
	if (line) {
		errorPrintConsole(line);
		free(line);
	}
}

void AssertOrAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *msg = errorPrintAlloc(fmt ? fmt : "", ap);
	va_end(ap);
	if (!msg)
		return;
	char *printed = errorPrintAllocf("ASSERTORALERT: %s\n", msg);
	if (printed) {
		errorPrintConsole(printed);
		free(printed);
	}
	if (errIsDevelopmentMode()) {
		if (!superassert("0", msg, 0, file, line))
			superassertDebugBreak();
	} else {
		errorRaiseAlertMinimal(key, "CRITICAL", msg);
	}
	free(msg);
}

static void errorOrAlertv(const char *key, const char *level, const char *file, int line, const char *fmt, va_list ap)
{
	if (sbErrorPrintOnly)
		return;
	char *msg = errorPrintAlloc(fmt ? fmt : "", ap);
	if (!msg)
		return;
	if (errIsDevelopmentMode())
		Errorf(1, file, line, "%s", msg);
	else
		errorRaiseAlertMinimal(key, level, msg);
	free(msg);
}

void ErrorOrAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	errorOrAlertv(key, "WARNING", file, line, fmt, ap);
	va_end(ap);
}

void ErrorOrCriticalAlert(const char *key, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	errorOrAlertv(key, "CRITICAL", file, line, fmt, ap);
	va_end(ap);
}

// minimal: a development-mode record is queued as a deferred error; an alert
// (production) is raised at once until deferred alerts exist.
void ErrorOrAlertDeferred(int critical, const char *key, const char *fmt, ...)
{
	if (sbErrorPrintOnly)
		return;
	va_list ap;
	va_start(ap, fmt);
	char *msg = errorPrintAlloc(fmt ? fmt : "", ap);
	va_end(ap);
	if (!msg)
		return;
	if (errIsDevelopmentMode())
		ErrorfDeferred(__FILE__, __LINE__, "%s", msg);
	else
		errorRaiseAlertMinimal(key, critical ? "CRITICAL" : "WARNING", msg);
	free(msg);
}

// ---- Callback stack ------------------------------------------------------------

void errorfPushCallback(ErrorCallback callback, void *userdata)
{
	assert(errorfCallbackStack_size < (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0])));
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
	errorfCallbackStack_size = 0;
	errorfPushCallback(callback, userdata);
}

void errorfSetFatalCallback(ErrorCallback callback, void *userdata)
{
	sFatalCallback = callback;
	sFatalUserdata = userdata;
}

void errorfSetAlwaysDispatch(int flag)
{
	sAlwaysDispatch = (uint8_t)(flag != 0);
}

void errorResetCounts(void)
{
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

int errorGroupIsRelevantEx(const char *groupList, int noAll)
{
	if (gbDisableLastAuthor)
		return 1;
	if (!groupList || !groupList[0])
		return 0;
	// Without the source-control client the user's groups are "All" in
	// development mode and none in production.
	if (!errIsDevelopmentMode())
		return 0;
	static const char *const userGroups[] = { "All" };
	if (!noAll)
		return 1;  // the list is extended by "All", which the user always has
	int names = 0;
	const char *p = groupList;
	while (*p && names < 256) {
		while (*p == ' ' || *p == '|' || *p == ',')
			p++;
		if (!*p)
			break;
		const char *start = p;
		while (*p && *p != ' ' && *p != '|' && *p != ',')
			p++;
		size_t n = (size_t)(p - start);
		if (n > 127)
			n = 127;
		names++;
		for (const char *g : userGroups)
			if (errNameEquals(start, n, g))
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

// ---- Windows error texts -------------------------------------------------------

const char *errorWinErrorText(char **estr, uint32_t code)
{
	static char *sShared;
	char **out = estr ? estr : &sShared;
	if (!*out)
		estrCreate(out);
	estrClear(out);
	DWORD n = FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, out, NULL);
	if (!n) {
		DWORD second = GetLastError();
		estrPrintf(out, "Windows error code %d (While attempting to format, received error code %d.)", (int)code,
			(int)second);
	}
	return *out;
}

const char *lastWinErrorString(void)
{
	static char *sLast;
	return errorWinErrorText(&sLast, GetLastError());
}

void errorPrintWinErr(const char *name, const char *file, int line, uint32_t code)
{
	char *text = NULL;
	errorWinErrorText(&text, code);
	char *printed = errorPrintAllocf("%s, %s, %i: %s", name ? name : "", file ? file : "", line, text);
	if (printed) {
		errorPrintConsole(printed);
		free(printed);
	}
	estrDestroy(&text);
}

// ---- Flag stacks -----------------------------------------------------------------

static uint8_t gbDontReportErrorsToErrorTracker_stack[3];
static unsigned int gbDontReportErrorsToErrorTracker_stack_size;
static uint8_t gbDisableLastAuthor_stack[3];
static unsigned int gbDisableLastAuthor_stack_size;

void pushDontReportErrorsToErrorTracker(int value)
{
	assert(gbDontReportErrorsToErrorTracker_stack_size < (sizeof(gbDontReportErrorsToErrorTracker_stack) / sizeof((gbDontReportErrorsToErrorTracker_stack)[0])));
	if (gbDontReportErrorsToErrorTracker_stack_size >= 3)
		return;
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

#define ERROR_ROAD_VA(type, file, line, datafile, group, days, month, day, year) \
	do { \
		va_list ap; \
		va_start(ap, fmt); \
		errorRoadFull(type, file, line, datafile, group, days, month, day, year, fmt, ap); \
		va_end(ap); \
	} while (0)

void FatalErrorFilenamef(const char *datafile, const char *fmt, ...)
{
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
	ErrorfCallstackInternal(1, __FILE__, __LINE__, 0, "forceStackWalk: Test callstack - not an error");
}
