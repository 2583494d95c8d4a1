// The error thread, the last-run error log and the error layer's upper
// services (see errorlogs.h).
#include "errorlogs.h"

#include <windows.h>

#include <string.h>

#include "alerts.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "GlobalTypes.h"
#include "logging.h"
#include "logwriter.h"
#include "mathutil.h"
#include "stackwalk.h"
#include "StatusReporting.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "parsetableinfo.h"
#include "threadutil.h"
#include "timing.h"
#include "utils.h"
#include "winutil.h"
#include "workerthread.h"

#include "errorlogs_h_ast.h"

// ---- The error thread ----------------------------------------------------------------

enum { ERRORTHREAD_CMD_FILENAME_ERROR = 3 };

// Carries file errors off the calling thread: ErrorFilenamev_NonBlocking queues a filled record
// and errorThreadHandle raises the error from it. While this is NULL, errors are handled on the
// caller's own thread.
static WorkerThread *sErrorThread;
static ErrorColorLineHook sColorLineHook;

// A hook replaces the console output entirely; NULL brings the console back.
void errorLogsSetColorLineHook(ErrorColorLineHook hook)
{
	sColorLineHook = hook;
}

static void errorFilenameBlockingf(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorFilenamevInternal_Blocking(file, line, datafile, fmt, ap);
	va_end(ap);
}

static void errorThreadHandle(void *userData, void *data, WTCmdPacket *packet)
{
	(void)userData;
	(void)packet;
	// The queued data is the pointer itself, not the record, hence the double indirection. The
	// handler owns the record from here and destroys it after the blocking call.
	ErrorFilenameCache *cache = *(ErrorFilenameCache **)data;
	if (!cache)
		return;
	// The text is already formatted, so it goes in as an argument; used as a format, a percent
	// sign in it would be expanded again.
	errorFilenameBlockingf(cache->CallerFilename, cache->CallerLine, cache->ErrorFilename, "%s",
		cache->FullErrorString ? cache->FullErrorString : "");
	StructDestroy(parse_ErrorFilenameCache, cache);
}

static void errorThreadStartOnce(void)
{
	sErrorThread = wtCreate(16, 16, NULL, "ErrorThread", 0);
	if (!sErrorThread)
		return;
	// The handler is registered before the thread starts, so no command can arrive without one.
	wtRegisterCmdDispatch(sErrorThread, ERRORTHREAD_CMD_FILENAME_ERROR, errorThreadHandle);
	wtSetThreaded(sErrorThread, 1, 0, 0);
	wtStart(sErrorThread, 0);
}

void errorThreadStart(void)
{
	// Zero-initialized and shared by all callers, so that concurrent first errors do not create
	// two threads.
	static volatile int32_t guard;
	if (onceGuardBegin(&guard)) {
		errorThreadStartOnce();
		onceGuardEnd(&guard);
	}
}

void errorThreadFlush(void)
{
	// Without a thread nothing can be queued, so there is nothing to wait for.
	if (sErrorThread)
		wtFlush(sErrorThread, 0);
}

static void errorPrintColorLine(int color, const char *text)
{
	if (sColorLineHook) {
		sColorLineHook(color, text);
		return;
	}
	// The colour is saved and restored around the line so that later console output is not
	// affected.
	consolePushColor();
	consoleSetColor(color, 0);
	printf_timed("%s\n", text);
	consolePopColor();
}

void ErrorFilenamev_NonBlocking(const char *file, int line, const char *datafile, const char *fmt, va_list ap)
{
	ErrorFilenameCache *cache = (ErrorFilenameCache *)StructCreate(parse_ErrorFilenameCache);
	if (!cache)
		return;
	// Started on demand, so callers need no set-up call before their first error.
	errorThreadStart();
	estrClear(&cache->FullErrorString);
	if (fmt)
		estrConcatfv(&cache->FullErrorString, fmt, ap);
	const char *msg = cache->FullErrorString ? cache->FullErrorString : "";
	// Printed at once by the calling thread, so the text is visible even while the queue is
	// behind.
	errorPrintColorLine(13, msg);
	if (!gbDontLogErrors && logBackgroundWriterRunning())
		log_printf(LOG_ERRORS, "Dispatching ErrorFilenamef_NonBlocking %s:%s to worker thread", msg,
			datafile ? datafile : "");
	// Only the pointer is kept, so the source file name must stay valid until the error is
	// handled, as a string literal does. The data file name is copied below because the caller's
	// buffer may be gone by then.
	cache->CallerFilename = file;
	cache->CallerLine = line;
	cache->ErrorFilename = StructAllocString(datafile);
	// sizeof(cache) is the size of a pointer. Once the command is queued the record belongs to the
	// error thread and must not be touched here.
	if (!sErrorThread || !wtQueueCmd(sErrorThread, ERRORTHREAD_CMD_FILENAME_ERROR, &cache, sizeof(cache))) {
		// No thread: the error goes the blocking road rather than being lost.
		errorThreadHandle(NULL, &cache, NULL);
	}
}

void ErrorFilenamef_NonBlocking(const char *file, int line, const char *datafile, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ErrorFilenamev_NonBlocking(file, line, datafile, fmt, ap);
	va_end(ap);
}

// ---- The last-run log -----------------------------------------------------------------

static volatile uint8_t sLastRunActive;

static void errorLastRunLine(const char *fmt, const char *arg)
{
	// Lines are dropped while the background writer is not running, so logging has to be up before
	// errorLogLastRunStart for its marker to be written.
	if (!logBackgroundWriterRunning())
		return;
	// fmt must hold exactly one %s, for arg.
	filelog_printf("errorLogLastRun.log", fmt, arg);
}

void errorLogLastRunStart(void)
{
	if (gbDontLogErrors || isProductionMode())
		return;
	// Nothing here clears this again: once started, the log stays active for the rest of the
	// process.
	sLastRunActive = 1;
	char *path = NULL;
	estrPrintf(&path, "%s/%s.log", logGetDir(), "errorLogLastRun");
	// The log carries over between runs and is removed whole once it exceeds the limit. This comes
	// before the marker, which then opens the new file.
	if (fileSize(path, 0) > ERROR_LAST_RUN_LOG_MAX)
		fileForceRemove(path);
	estrDestroy(&path);
	errorLastRunLine("%s", "STARTING IGNORE:");
}

void errorLogLastRunFileError(const char *datafile)
{
	// Before errorLogLastRunStart, or when it declined to start the log, this does nothing, so
	// callers need no check.
	if (sLastRunActive)
		errorLastRunLine("FILEERROR: %s", datafile ? datafile : "");
}

void errorLogLastRunFileReload(const char *datafile)
{
	if (sLastRunActive)
		errorLastRunLine("FILERELOAD: %s", datafile ? datafile : "");
}

int errorLogLastRunIsActive(void)
{
	return sLastRunActive;
}

// ---- Upper services ------------------------------------------------------------------

static void upRaiseAlert(const char *key, const char *text, int level, int category, const char *file, int line)
{
	int type = (int)GetAppGlobalType();
	int id = (int)GetAppGlobalID();
	// The key is passed as its string-cache entry, with null read as an empty key; the
	// application's own type and id fill both pairs of arguments.
	TriggerAlert(allocAddString(key ? key : ""), text, level, category, 0, type, id, type, id, getHostName(), 0,
		file, line);
}

static void upRaiseAutoGroupingAlert(const char *key, int level, int category, int delaySeconds, const char *text)
{
	// The text is passed through "%s" so that percent signs in it are not read as format codes.
	TriggerAutoGroupingAlert(allocAddString(key ? key : ""), level, category, delaySeconds, "%s", text);
}

static void upStructToText(char **estr, const void *table, const void *structptr, const char **tableName)
{
	// The error layer passes table and structure as untyped pointers, so the caller must make sure
	// that they belong together.
	ParseTable *pti = (ParseTable *)table;
	*tableName = ParserGetTableName(pti);
	ParserWriteText(estr, pti, (void *)structptr, 0, 0, 0, 0, 0, NULL);
}

static void upThreadPrologue(void *stackBase)
{
	stackWalkSetMainPointer(stackBase);
	// The floating-point control word is kept per thread, so this has to run on the thread being
	// set up.
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
}

static void upFilenameNonBlocking(const char *file, int line, const char *datafile, const char *fmt, va_list ap)
{
	ErrorFilenamev_NonBlocking(file, line, datafile, fmt, ap);
}

// Fills only its own six fields; the attribution services in the same structure come from
// errorAuthorInstall.
void errorLogsInstall(ErrorUpperServices *up)
{
	up->filenameNonBlocking = upFilenameNonBlocking;
	up->raiseAlert = upRaiseAlert;
	up->raiseAutoGroupingAlert = upRaiseAutoGroupingAlert;
	up->statusReportingState = StatusReporting_GetState;
	up->structToText = upStructToText;
	up->threadPrologue = upThreadPrologue;
}
