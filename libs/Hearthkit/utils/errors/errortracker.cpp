// The Razir Oderure client: its process-wide state, the error reports' repeat
// suppression, recursion guard and threading, and the calls of the link side
// (net/errortrackerlink installs them).
#include <windows.h>

#include "errortracker.h"

#include <string.h>

#include "autorun.h"
#include "ContinuousBuilderSupport.h"
#include "error.h"
#include "faststring.h"
#include "stringutil.h"
#include "superassert.h"
#include "estring.h"
#include "threadutil.h"
#include "timing.h"
#include "trivia.h"

// Takes error records and uploads from the program and passes them to the link functions in sOps,
// which are installed from outside and may be absent. errorTrackerSendError turns a record into
// text under gErrorAccess, drops repeats and recursive calls, and then sends the text or queues
// it. Errorf messages arrive through hooks set at load time and become records in
// errorReportToErrorTracker. Uploads take the same lock, so they and the reports wait for each
// other. The link side and the getters share one answer, sAnswer, so a new report replaces what
// the last one brought back.
int enableErrorThreading = 1;
AUTO_CMD_INT(enableErrorThreading, enableErrorThreading) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);

void errorTrackerSetThreading(int enable)
{
	enableErrorThreading = enable;
}

static CRITICAL_SECTION gErrorAccess;
static CRITICAL_SECTION gErrorThreadAccess;
static CRITICAL_SECTION gErrorThreadStashAccess;
static volatile int32_t sLocksOnce;
static volatile int32_t sLocksCreated;

// The three lock functions call this first, so a lock can be taken before the early initialisation
// has run. The unlock functions need no such call, as a lock must have come before them.
void errorTrackerInitLocks(void)
{
	if (onceGuardBegin(&sLocksOnce)) {
		InitializeCriticalSection(&gErrorAccess);
		InitializeCriticalSection(&gErrorThreadAccess);
		InitializeCriticalSection(&gErrorThreadStashAccess);
		sLocksCreated = 1;
		onceGuardEnd(&sLocksOnce);
	}
	// Stands outside the once guard and so runs on each call; triviaInitLock has to bear being
	// repeated.
	triviaInitLock();
}
AUTO_RUN_EARLYINIT(errorTrackerInitLocks);

int errorTrackerLocksCreated(void)
{
	return sLocksCreated;
}

// A critical section lets its owning thread enter again, so this lock holds off other threads but
// not a nested call. The sending flags below catch that case.
void errorTrackerLock(void)
{
	errorTrackerInitLocks();
	EnterCriticalSection(&gErrorAccess);
}

void errorTrackerUnlock(void)
{
	LeaveCriticalSection(&gErrorAccess);
}

void errorTrackerThreadLock(void)
{
	errorTrackerInitLocks();
	EnterCriticalSection(&gErrorThreadAccess);
}

void errorTrackerThreadUnlock(void)
{
	LeaveCriticalSection(&gErrorThreadAccess);
}

void errorTrackerStashLock(void)
{
	errorTrackerInitLocks();
	EnterCriticalSection(&gErrorThreadStashAccess);
}

void errorTrackerStashUnlock(void)
{
	LeaveCriticalSection(&gErrorThreadStashAccess);
}

// ---- State, settings and the link side ----------------------------------------------------

static ErrorTrackerAnswer sAnswer = {0, 0, 0, -1};
static int sPort = ERRORTRACKER_PORT;
static int sAnswerWaitMs = ERRORTRACKER_ANSWER_WAIT_MS;
static int sReceiptWaitMs = ERRORTRACKER_RECEIPT_WAIT_MS;
static ErrorTrackerUploadStartCallback sUploadStart;
static ErrorTrackerUploadUpdateCallback sUploadUpdate;
static const ErrorTrackerLinkOps *sOps;
// The increment returns the new value, so the first serial is 1 and two threads cannot draw the
// same one.
static volatile LONG sSerial;

ErrorTrackerAnswer *errorTrackerAnswer(void) { return &sAnswer; }
void errorTrackerInstallLinkOps(const ErrorTrackerLinkOps *ops) { sOps = ops; }
const ErrorTrackerLinkOps *errorTrackerLinkOps(void) { return sOps; }
uint32_t errorTrackerNextSerial(void) { return (uint32_t)InterlockedIncrement(&sSerial); }

void errorTrackerSetPort(int port) { sPort = port > 0 ? port : ERRORTRACKER_PORT; }
int errorTrackerGetPort(void) { return sPort; }

void errorTrackerSetWaitTimes(int answerMs, int receiptMs)
{
	sAnswerWaitMs = answerMs > 0 ? answerMs : ERRORTRACKER_ANSWER_WAIT_MS;
	sReceiptWaitMs = receiptMs > 0 ? receiptMs : ERRORTRACKER_RECEIPT_WAIT_MS;
}

int errorTrackerAnswerWaitMs(void) { return sAnswerWaitMs; }
int errorTrackerReceiptWaitMs(void) { return sReceiptWaitMs; }

void errorTrackerSetProgressCallbacks(ErrorTrackerUploadStartCallback start, ErrorTrackerUploadUpdateCallback update)
{
	sUploadStart = start;
	sUploadUpdate = update;
}

void errorTrackerUploadStarted(size_t total)
{
	if (sUploadStart)
		sUploadStart(total);
}

void errorTrackerUploadUpdated(size_t done)
{
	if (sUploadUpdate)
		sUploadUpdate(done);
}

// Call this before a new exchange, or the wait could take flags left by the previous answer for
// its own. The text is emptied by its first byte only.
void errorTrackerResetAnswer(void)
{
	sAnswer.dumpFlags = 0;
	sAnswer.dumpId = 0;
	sAnswer.uniqueId = 0;
	sAnswer.dumpIndex = -1;
	sAnswer.responseCode = 0;
	sAnswer.responseText[0] = 0;
	sAnswer.gotDumpFlags = 0;
	sAnswer.gotResponse = 0;
	sAnswer.gotReceipt = 0;
	sAnswer.highestStatus = 0;
	sAnswer.waitStart = 0;
}

int errorTrackerGetDumpFlags(void) { return sAnswer.dumpFlags; }
int errorTrackerGetUniqueID(void) { return sAnswer.uniqueId; }
int errorTrackerGetDumpIndex(void) { return sAnswer.dumpIndex; }
int errorTrackerGetResponseCode(void) { return sAnswer.responseCode; }
const char *errorTrackerGetResponseText(void) { return sAnswer.responseText; }

void errorTrackerPreferFullDump(void)
{
	// Flags 0x21 become 0x22, and 0x23 also becomes 0x22. A plain 0x01 stays as it is, because
	// without 0x20 there is no choice to make.
	if (sAnswer.dumpFlags & 0x20 && sAnswer.dumpFlags & 0x1)
		sAnswer.dumpFlags = (sAnswer.dumpFlags & ~0x1) | 0x2;
}

void errorTrackerPreferMiniDump(void)
{
	// The mirror case: 0x22 and 0x23 both become 0x21.
	if (sAnswer.dumpFlags & 0x20 && sAnswer.dumpFlags & 0x2)
		sAnswer.dumpFlags = (sAnswer.dumpFlags & ~0x2) | 0x1;
}

const char *errorTrackerResultText(int code)
{
	// Indexed by the result code, so the order must follow the ERRORTRACKER_ constants from 0 to
	// 10. Code 11 lies past the end and gets the fallback text.
	static const char *const texts[] = {"Success", "Recursive failure", "Connect timeout", "Nothing to send",
		"Deflate init", "No dump file on disk", "Cannot open dump file", "Send cancelled", "Link dropped",
		"Deflate error during send", "No receipt"};
	if (code >= 0 && code < (int)(sizeof(texts) / sizeof(texts[0])))
		return texts[code];
	return "Unknown failure";
}

// ---- Error reports ---------------------------------------------------------------------------

static ErrorTrackerSentErrorCallback sSentErrorCallback;
static int sSending;
static int sRecursions;
static char sLastDataFile[260];
static int sLastDataFileCount;
// A link that does not connect is as good as no answer: the record was
// handed over.
int errorTrackerSendErrorRaw(const char *errorText)
{
	if (!sOps || !sOps->sendErrorRaw)
		return 0;
	return sOps->sendErrorRaw(errorText);
}

// A continuous build sends on the calling thread even when threading is switched on.
int errorTrackerThreadingActive(void)
{
	return enableErrorThreading && !IsContinuousBuilder;
}

// The repeat check by data file; true when the record is to be dropped.
static int suppressRepeat(const char *dataFile, int ignoreCase)
{
	// A record without a data file is let through and ends the run, so the next record about the
	// earlier file counts from 1 again.
	if (!dataFile || !dataFile[0]) {
		sLastDataFile[0] = 0;
		sLastDataFileCount = 0;
		return 0;
	}
	int same = ignoreCase ? !utils_stricmp(dataFile, sLastDataFile) : !strcmp(dataFile, sLastDataFile);
	if (!same) {
		strncpyTruncate(sLastDataFile, dataFile, sizeof(sLastDataFile));
		sLastDataFileCount = 1;
		return 0;
	}
	// The first record set the count to 1, so the second and third give 2 and 3 and pass, and the
	// fourth gives 4 and is dropped. One record about another file in between starts the count
	// afresh.
	return ++sLastDataFileCount > 3;
}

int errorTrackerSendError(ErrorData *error)
{
	if (!error)
		return 0;
	// Held until the end, including the link work of an unthreaded send, so other reporting
	// threads wait here meanwhile.
	errorTrackerLock();
	// Reached when writing or sending a record raises another error on the same thread. Without
	// this test the calls would nest without end. The message is printed for the first such call
	// only, since the counter is never reset.
	if (sSending) {
		if (!sRecursions++)
			printf_timed("ERROR: Recursing into errorTrackerSendError!\n");
		errorTrackerUnlock();
		return 0;
	}
	if (suppressRepeat(error->DataFile, 1)) {
		errorTrackerUnlock();
		// A dropped repeat counts as success, so the caller does not treat it as a failed send.
		return 1;
	}
	sSending = 1;
	char *text = NULL;
	estrReserveCapacity(&text, 2048);
	if (sOps && sOps->writeErrorText)
		sOps->writeErrorText(&text, error);
	int result;
	// Sending directly brings the answer back before the return. Queueing returns at once, and its
	// result says only whether the text was taken.
	if (!errorTrackerThreadingActive())
		result = errorTrackerSendErrorRaw(text ? text : "");
	else
		result = sOps && sOps->queueError ? sOps->queueError(text ? text : "") : 0;
	estrDestroy(&text);
	// Cleared before the callback runs, so a report made from inside the callback is not rejected
	// as recursion. The lock is still held there, and the callback sees the record whatever the
	// result was.
	sSending = 0;
	ErrorTrackerSentErrorCallback callback = sSentErrorCallback;
	if (callback)
		callback(error);
	errorTrackerUnlock();
	return result;
}

int errorTrackerSendErrorPlusScreenshot(ErrorData *error, const void *image)
{
	if (!error)
		return 0;
	// Refused before the lock and the repeat count are touched, so a refused report leaves no
	// trace in either.
	if (enableErrorThreading) {
		printf_timed("ERROR: Errors with screenshots not supported with threading!\n");
		return 0;
	}
	// Kept apart from sSending, so this guard detects only a screenshot report nested in another
	// one.
	static int sScreenshotSending, sScreenshotRecursions;
	errorTrackerLock();
	if (sScreenshotSending) {
		if (!sScreenshotRecursions++)
			printf_timed("ERROR: Recursing into errorTrackerSendError!\n");
		errorTrackerUnlock();
		return 0;
	}
	// A size of zero or less also raises the assertion, while a missing image with a valid size
	// just returns 0.
	if (error->uImageSize <= 0 || !image) {
		assertmsg(error->uImageSize > 0, "uImageSize > 0");
		errorTrackerUnlock();
		return 0;
	}
	// Upper and lower case differ here, unlike in errorTrackerSendError, but both functions share
	// the last name and count. Two plain reports and two screenshot reports about one file
	// therefore make a run of four.
	if (suppressRepeat(error->DataFile, 0)) {
		errorTrackerUnlock();
		return 1;
	}
	sScreenshotSending = 1;
	char *text = NULL;
	estrReserveCapacity(&text, 2048);
	if (sOps && sOps->writeErrorText)
		sOps->writeErrorText(&text, error);
	int result = sOps && sOps->sendErrorScreenshot ? sOps->sendErrorScreenshot(text ? text : "", image,
															 error->uImageSize)
												   : 0;
	estrDestroy(&text);
	sScreenshotSending = 0;
	errorTrackerUnlock();
	return result;
}

ErrorData *getErrorDataFromPacket(Packet *pak)
{
	// Null also when no link side is installed, so callers must test the result.
	return sOps && sOps->getErrorData ? sOps->getErrorData(pak) : NULL;
}

void errorTrackerPutErrorData(Packet *pak, ErrorData *error)
{
	if (sOps && sOps->putErrorData)
		sOps->putErrorData(pak, error);
}

// ---- Uploads -----------------------------------------------------------------------------

int errorTrackerSendDumpInternal(const char *progressText, const char *description, const char *extraString,
	int which)
{
	// Tested before locking: without a link side the caller gets the same code as for a tracker
	// that cannot be reached.
	if (!sOps || !sOps->sendDump)
		return ERRORTRACKER_CONNECT_TIMEOUT;
	// Held for the whole upload, however long it takes, so error reports from other threads wait
	// until it is over.
	errorTrackerLock();
	int result = sOps->sendDump(progressText, description, extraString, which);
	errorTrackerUnlock();
	return result;
}

int errorTrackerSendDump(const char *progressText, const char *description, int which)
{
	return errorTrackerSendDumpInternal(progressText, description, NULL, which);
}

void errorTrackerSendDumpDescriptionOnly(const char *description)
{
	if (!sOps || !sOps->sendDescription)
		return;
	errorTrackerLock();
	// The 0 marks a first description; errorTrackerSendDumpDescriptionUpdate passes 1 for one that
	// follows a dump.
	sOps->sendDescription(description, 0);
	errorTrackerUnlock();
}

void errorTrackerSendDumpDescriptionUpdate(const char *description)
{
	if (!sOps || !sOps->sendDescription)
		return;
	errorTrackerLock();
	sOps->sendDescription(description, 1);
	errorTrackerUnlock();
}

void errorTrackerSendMemoryDump(int uniqueId, const char *text, int length)
{
	if (!sOps || !sOps->sendMemoryDump)
		return;
	errorTrackerLock();
	sOps->sendMemoryDump(uniqueId, text, length);
	errorTrackerUnlock();
}

// The table must describe the type behind structptr, because the link side gets only an untyped
// pointer.
void errorTrackerSendGenericFile(int uniqueId, ErrorFileType type, const char *path, void *structptr,
	struct ParseTable *table)
{
	if (!sOps || !sOps->sendGenericFile)
		return;
	errorTrackerLock();
	sOps->sendGenericFile(uniqueId, type, path, structptr, table);
	errorTrackerUnlock();
}

// ---- Older entry points ---------------------------------------------------------------------

static ErrorReportXperfSender sXperfSender;

void errorReportSetXperfSender(ErrorReportXperfSender sender) { sXperfSender = sender; }

int errorReportSendXperf(const char *data, const char *traceFile)
{
	// The sender gets these bounded copies, with null turned into empty text. They live on the
	// stack, so a sender that keeps the texts must copy them.
	char dataText[1024], fileText[260];
	strncpyTruncate(dataText, data ? data : "", sizeof(dataText));
	strncpyTruncate(fileText, traceFile ? traceFile : "", sizeof(fileText));
	if (sXperfSender)
		return sXperfSender(dataText, fileText);
	printf_timed("XPERF report of %s not sent: no Razir Oderure client\n", fileText);
	return 0;
}

// ---- Errorf reports ---------------------------------------------------------------------------

static CRITICAL_SECTION reportErrorCS;
static volatile int32_t sReportLockOnce;
static int sErrorfReports = 1;

void errorTrackerSetErrorfReports(int on)
{
	sErrorfReports = on ? 1 : 0;
}

int errorTrackerGetErrorfReports(void)
{
	return sErrorfReports;
}

int errorReportToErrorTracker(ErrorMessage *em)
{
	if (!em)
		return 0;
	// This lock is created on first use here and not in errorTrackerInitLocks.
	if (onceGuardBegin(&sReportLockOnce)) {
		InitializeCriticalSection(&reportErrorCS);
		onceGuardEnd(&sReportLockOnce);
	}
	// Taken before the trivia lock and gErrorAccess on the path below. Code that holds one of
	// those and then waits for this lock could deadlock.
	EnterCriticalSection(&reportErrorCS);
	int sent;
	if (sOps && sOps->reportErrorf) {
		sent = sOps->reportErrorf(em);
	} else {
		// Without the link side only what the record knows itself.
		ErrorData error;
		// Fields not filled below stay null or 0, which marks them as unknown to the text writer.
		memset(&error, 0, sizeof(error));
		error.Type = ERRORDATATYPE_ERROR;
		error.PlatformName = (char *)"PC";
		error.ErrorString = em->estrMsg ? em->estrMsg : (char *)"";
		error.DataFile = (char *)em->filename;
		error.SourceFile = (char *)em->file;
		error.SourceFileLine = em->line;
		// Set before the list is fetched, so that the list in the record includes it.
		triviaPrintf("details", "%s", em->estrDetails ? em->estrDetails : "");
		TriviaList trivia;
		// The record refers to the global list and does not own a copy, so the trivia lock must be
		// held until errorTrackerSendError has returned.
		trivia.triviaDatas = *triviaLockAndGetList();
		error.TriviaList = &trivia;
		// Called even with no link side, because the repeat check and the sent-error callback live
		// in there.
		errorTrackerSendError(&error);
		triviaUnlock();
		sent = 1;
	}
	LeaveCriticalSection(&reportErrorCS);
	if (sent)
		em->sent = 1;
	return sent;
}

static void sendReportedMessage(ErrorMessage *em)
{
	// With reports switched off, a set callback still needs this path, as it is called from inside
	// the send.
	if (sErrorfReports || sSentErrorCallback)
		errorReportToErrorTracker(em);
}

// The response text belongs to the record only when it was sent here and
// then, not queued to the error thread.
static const char *responseForRecord(void)
{
	// Points into the shared answer, so the text must be used before the next report overwrites
	// it.
	return errorTrackerThreadingActive() ? NULL : sAnswer.responseText;
}

static void installErrorfReports(void)
{
	errorSetReportSendHook(sendReportedMessage);
	errorSetReportResponseQuery(responseForRecord);
}
// Runs at load time, before main, so errors raised early in the program already find the hooks.
__attribute__((constructor)) static void errorTrackerInstallErrorfReports(void)
{
	installErrorfReports();
}

void errorTrackerSetSentErrorCallback(ErrorTrackerSentErrorCallback callback)
{
	sSentErrorCallback = callback;
	// Sets the hooks again, so the callback works even if other code has replaced them since
	// loading.
	installErrorfReports();
}
