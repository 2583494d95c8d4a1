// Reports to the Razir Oderure.
#include <windows.h>

#include "errortracker.h"

#include <string.h>

#include "autorun.h"
#include "error.h"
#include "errornet.h"
#include "faststring.h"
#include "stringutil.h"
#include "threadutil.h"
#include "timing.h"
#include "trivia.h"

int enableErrorThreading = 1;

void errorTrackerSetThreading(int enable)
{
	enableErrorThreading = enable;
}

static CRITICAL_SECTION gErrorAccess;
static CRITICAL_SECTION gErrorThreadAccess;
static CRITICAL_SECTION gErrorThreadStashAccess;
static volatile int32_t sLocksOnce;
static volatile int32_t sLocksCreated;

void errorTrackerInitLocks(void)
{
	if (onceGuardBegin(&sLocksOnce)) {
		InitializeCriticalSection(&gErrorAccess);
		InitializeCriticalSection(&gErrorThreadAccess);
		InitializeCriticalSection(&gErrorThreadStashAccess);
		sLocksCreated = 1;
		onceGuardEnd(&sLocksOnce);
	}
	triviaInitLock();
}
AUTO_RUN_EARLYINIT(errorTrackerInitLocks);

int errorTrackerLocksCreated(void)
{
	return sLocksCreated;
}

static ErrorReportXperfSender sXperfSender;

void errorReportSetXperfSender(ErrorReportXperfSender sender) { sXperfSender = sender; }

int errorReportSendXperf(const char *data, const char *traceFile)
{
	char dataText[1024], fileText[260];
	strncpyTruncate(dataText, data ? data : "", sizeof(dataText));
	strncpyTruncate(fileText, traceFile ? traceFile : "", sizeof(fileText));
	if (sXperfSender)
		return sXperfSender(dataText, fileText);
	printf_timed("XPERF report of %s not sent: no Razir Oderure client\n", fileText);
	return 0;
}

// ---- error records ------------------------------------------------------------------

static ErrorTrackerSentErrorCallback sSentErrorCallback;
static thread_local int tlsSending;
static thread_local int tlsRecursions;
static char sLastDataFile[260];
static int sLastDataFileCount;

int errorTrackerSendError(ErrorData *error)
{
	if (!error)
		return 0;
	errorTrackerInitLocks();
	EnterCriticalSection(&gErrorAccess);
	if (tlsSending) {
		if (!tlsRecursions++)
			printf_timed("ERROR: Recursing into errorTrackerSendError!\n");
		LeaveCriticalSection(&gErrorAccess);
		return 0;
	}
	const char *dataFile = error->DataFile ? error->DataFile : "";
	if (!dataFile[0]) {
		sLastDataFile[0] = 0;
		sLastDataFileCount = 0;
	} else if (utils_stricmp(dataFile, sLastDataFile)) {
		strncpy(sLastDataFile, dataFile, sizeof(sLastDataFile) - 1);
		sLastDataFile[sizeof(sLastDataFile) - 1] = 0;
		sLastDataFileCount = 1;
	} else if (++sLastDataFileCount > 3) {
		LeaveCriticalSection(&gErrorAccess);
		return 1;
	}
	tlsSending = 1;
	ErrorTrackerSentErrorCallback callback = sSentErrorCallback;
	if (callback)
		callback(error);
	tlsSending = 0;
	LeaveCriticalSection(&gErrorAccess);
	return 1;
}

// A reported Errorf as an ERROR record; the record borrows the message's
// texts for the call.
static void sendReportedMessage(ErrorMessage *em)
{
	if (!sSentErrorCallback || !em)
		return;
	ErrorData error;
	memset(&error, 0, sizeof(error));
	error.Type = em->errorType == ERRORTYPE_FATAL ? ERRORDATATYPE_FATALERROR : ERRORDATATYPE_ERROR;
	error.ErrorString = em->estrMsg ? em->estrMsg : (char *)"";
	error.DataFile = (char *)em->filename;
	error.SourceFile = (char *)em->file;
	error.SourceFileLine = em->line;
	// The report carries the trivia: the details go in as "details", and
	// the list stays locked until the record is sent.
	triviaPrintf("details", "%s", em->estrDetails ? em->estrDetails : "");
	triviaLockAndGetList();
	errorTrackerSendError(&error);
	triviaUnlock();
}

void errorTrackerSetSentErrorCallback(ErrorTrackerSentErrorCallback callback)
{
	sSentErrorCallback = callback;
	errorSetReportSendHook(callback ? sendReportedMessage : NULL);
}
