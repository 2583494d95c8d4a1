// The assert handler's report roads (see superassertreport.h).
#include <winsock2.h>
#include <windows.h>
#include <wine/exception.h>

#include <stdlib.h>
#include <string.h>

#include "superassertreport.h"

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "assertdialog.h"
#include "asserttext.h"
#include "autorun.h"
#include "buildversion.h"
#include "cmdlineopts.h"
#include "crashdialog.h"
#include "error.h"
#include "errornet.h"
#include "errorprint.h"
#include "errorreporterargs.h"
#include "errortracker.h"
#include "file.h"
#include "filewrapper.h"
#include "fallbackwalk.h"
#include "floorhooks.h"
#include "fpexception.h"
#include "hearthkit.h"
#include "latelink.h"
#include "logwriter.h"
#include "memreport.h"
#include "mathutil.h"
#include "memlog.h"
#include "sharedheap.h"
#include "stackwalk.h"
#include "superassertdumps.h"
#include "sysutil.h"
#include "ThreadManager.h"
#include "timing.h"
#include "trivia.h"
#include "utils.h"
#include "winesupport.h"
#include "VirtualMemory.h"

AUTO_CMD_INT(freezeOnCrash, freezeOnCrash) ACMD_COMMENT("Freeze all threads, including the faulting thread, on exceptions and asserts.  If the faulting thread is unfrozen, the process will proceed to crash normally.\n") ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
AUTO_CMD_INT(forceServerMode, forceServerMode);
AUTO_CMD_INT(PrintCallstackReport, PrintCallstackReport);

// The Razir Oderure's web page of an error id is this text followed by the
// id; empty: "http://<its host>/detail?id=".
static char ErrorTrackerWebLink[256];
AUTO_CMD_STRING(ErrorTrackerWebLink, ErrorTrackerWebLink) ACMD_COMMENT("The Razir Oderure's web page of an error is this text followed by the error's id; empty: http://<error tracker host>/detail?id=\n");

// The reporter writes 1 (debug) or 2 (ignore) here.
static volatile int sAnswer;

static char sBeganEvent[128];
static char sCompletedEvent[128];

static SuperassertPreAssertCallback sPreAssert;
static volatile LONG sPreAssertRunning;
static SuperassertReportTextCallback sReportTextCallback;
static SuperassertAfterReportCallback sAfterReport;

#define SUPERASSERT_MAX_SOCKETS 64
static uintptr_t sSockets[SUPERASSERT_MAX_SOCKETS];
static volatile LONG sSocketCount;

// The stack of the current report (one report at a time).
static char sStackText[10240];
static char sStackReport[STACKWALK_REPORT_SIZE];

void superassertSetPreAssertCallback(SuperassertPreAssertCallback cb) { sPreAssert = cb; }
void superassertSetReportTextCallback(SuperassertReportTextCallback cb) { sReportTextCallback = cb; }
void superassertSetAfterReportCallback(SuperassertAfterReportCallback cb) { sAfterReport = cb; }

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void setCrashBeganEvent(const char *name)
{
	errorPrintBuff(sBeganEvent, sizeof(sBeganEvent), "%s", name ? name : "");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void setCrashCompletedEvent(const char *name)
{
	errorPrintBuff(sCompletedEvent, sizeof(sCompletedEvent), "%s", name ? name : "");
}

// The Razir Oderure host of the process (the floor keeps it).
AUTO_COMMAND ACMD_NAME(setErrorTracker) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void setErrorTrackerCmd(const char *host)
{
	setErrorTracker(host);
}

void superassertReadErrorTrackerOption(void)
{
	char host[128];
	if (cmdLineGetOptionValue("SetErrorTracker", host, sizeof(host)) && host[0])
		setErrorTracker(host);
}
// Before anything can report: step 0, after the thread-local printf slots.
AUTO_RUN_FIRST(superassertReadErrorTrackerOption, 170);

void superassertRegisterSocket(uintptr_t socket)
{
	LONG n = InterlockedIncrement(&sSocketCount);
	if (n > SUPERASSERT_MAX_SOCKETS) {
		InterlockedDecrement(&sSocketCount);
		return;
	}
	sSockets[n - 1] = socket;
}

int superassertGetRegisteredSockets(uintptr_t *out, int max)
{
	LONG n = sSocketCount;
	if (n > SUPERASSERT_MAX_SOCKETS)
		n = SUPERASSERT_MAX_SOCKETS;
	for (LONG i = 0; i < n && i < max; i++)
		out[i] = sSockets[i];
	return (int)n;
}

static void closeRegisteredSockets(void)
{
	LONG n = InterlockedExchange(&sSocketCount, 0);
	if (n > SUPERASSERT_MAX_SOCKETS)
		n = SUPERASSERT_MAX_SOCKETS;
	for (LONG i = 0; i < n; i++)
		closesocket((SOCKET)sSockets[i]);
}

// ---- Small helpers ----------------------------------------------------------------------

static void printLine(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt, ap);
	va_end(ap);
	if (text) {
		hkFloorHooks.printConsole(text);
		free(text);
	}
}

static int isFloatingPointExceptionCode(uint32_t code)
{
	return (code >= 0xC000008D && code <= 0xC0000093) || code == 0xC00002B4 || code == 0xC00002B5;
}

int superassertIsFillPattern(uintptr_t address)
{
	static const uint32_t patterns[] = { 0xCDCDCDCD, 0xFDFDFDFD, 0xDDDDDDDD, 0xBAADF00D,
		0xFEEEFEEE, 0xFAFAFAFA, 0xFBFBFBFB, 0x4BADBEEF };
	uint32_t a = (uint32_t)address;
	if (a == 0 || a == 0xFEFEFEFE)
		return 1;
	for (uint32_t p : patterns)
		if (a == p)
			return 1;
	return 0;
}

void superassertRecordAccessTrivia(uintptr_t kind, uintptr_t address)
{
	if (kind == 0)
		triviaPrintf("ExceptionAccess:Type", "%s", "Read");
	else if (kind == 1)
		triviaPrintf("ExceptionAccess:Type", "%s", "Write");
	else if (kind == 8)
		triviaPrintf("ExceptionAccess:Type", "%s", "DEM");
	if (superassertIsFillPattern(address))
		triviaPrintf("ExceptionAccess:Address", "0x%lx", (unsigned long)address);
	else if (address < 0x10000)
		triviaPrintf("ExceptionAccess:Address", "%s", "Near NULL [0-64k]");
	else
		triviaPrintf("ExceptionAccess:Address", "%s", "Non-NULL");
}

static void setNumCrashes(void)
{
	// Trivia are structs: only once the configuration defaults exist.
	if (giCurAutoRunStep >= 3)
		triviaPrintf("NumCrashes", "%d", superassertGetAssertCount());
}

// ---- Hand-over to the reporter -----------------------------------------------------------------

// An overridable function may be called once start-up step 0 registered
// its default; before that (an early report) the default's value stands.
static int lateLinkRegistered(const char *name)
{
	const LateLinkInfo *info = lateLinkFind(name);
	return info && info->storedSignature && *info->storedSignature;
}

static bool forceDumps(void)
{
	return lateLinkRegistered("assertForceDumps") ? assertForceDumps() : false;
}

static bool sendDumps(void)
{
	return lateLinkRegistered("shouldSendDumps") ? shouldSendDumps() : true;
}

// Appends text to the 1024-byte command line at its length n; the new length.
static int saAppend(char *cmd, int n, const char *text)
{
	errorPrintBuff(cmd + n, 1024 - n, "%s", text);
	return n + (int)strlen(cmd + n);
}

static const char *appGlobalTypeName(void)
{
	GlobalType type = GetAppGlobalType();
	if ((int)type < 0 || (int)type > 150)
		type = (GlobalType)0;
	return GlobalTypeToName(type);
}

static char sReporterSwitches[256];

void superassertSetReporterSwitches(const char *switches)
{
	errorPrintBuff(sReporterSwitches, sizeof(sReporterSwitches), "%s", switches ? switches : "");
}

// Under the porting layer its own crash files go with the report: the
// exception report and the system facts, and the memory map, in three fresh
// "TDF" files of "<executable's folder>\crash\". Only plain Win32 calls:
// other threads may be stopped holding the heap's lock.
static void addPortingLayerFiles(struct _EXCEPTION_POINTERS *exceptionPointers)
{
	if (!IsUsingCider())
		return;
	wchar_t dir[MAX_PATH];
	DWORD n = GetModuleFileNameW(NULL, dir, MAX_PATH);
	if (!n || n >= MAX_PATH)
		return;
	wchar_t *slash = NULL;
	for (wchar_t *p = dir; *p; p++)
		if (*p == L'\\' || *p == L'/')
			slash = p;
	if (!slash || (size_t)(slash - dir) + 8 >= MAX_PATH)
		return;
	memcpy(slash + 1, L"crash\\", 7 * sizeof(wchar_t));
	CreateDirectoryW(dir, NULL);
	static char files[3][MAX_PATH * 3];
	for (int i = 0; i < 3; i++) {
		wchar_t wide[MAX_PATH];
		files[i][0] = 0;
		if (!GetTempFileNameW(dir, L"TDF", 0, wide) ||
			!WideCharToMultiByte(CP_UTF8, 0, wide, -1, files[i], sizeof(files[i]), NULL, NULL))
			return;
	}
	tgDumpExceptionInfo(exceptionPointers, files[0], files[1]);
	errorReporterArgsAddString("macreport", files[0]);
	errorReporterArgsAddString("macinfo", files[1]);
	if (tgGenerateVMMap((uintptr_t)files[2], 0))
		errorReporterArgsAddString("macvmmap", files[2]);
}

int superassertBuildReporterArgs(const SuperassertLaunchRecord *rec)
{
	int symbolized = stackTextLooksSymbolized(rec->stackText);
	if (rec->reporterProcess)
		*rec->reporterProcess = NULL;
	if (WQCrash > 1)
		return 0;
	errorReporterArgsInit();
	addPortingLayerFiles(rec->exceptionPointers);
	if (sBeganEvent[0])
		errorReporterArgsAddString("beganevent", sBeganEvent);
	if (sCompletedEvent[0])
		errorReporterArgsAddString("completedevent", sCompletedEvent);
	errorReporterArgsAddString("assertbuf", superassertReportText());
	errorReporterArgsAddString("errortracker", superassertGetErrorTrackerHost());
	errorReporterArgsAddInt("assertmode", (int)superassertGetMode());
	errorReporterArgsAddInt("errortype", rec->errorType);
	errorReporterArgsAddString("platformname", "PC");
	errorReporterArgsAddString("executablename", getExecutableName());
	errorReporterArgsAddString("productname", NULL);
	errorReporterArgsAddString("versionstring", getBuildVersionText());
	errorReporterArgsAddString("svnbranch", GetSVNBranchString());
	errorReporterArgsAddString("expression", rec->expression);
	errorReporterArgsAddString("appglobaltype", appGlobalTypeName());
	static char user[160];
	if (superassertGetAccountName()[0])
		errorPrintBuff(user, sizeof(user), "Account: %s", superassertGetAccountName());
	else
		errorPrintBuff(user, sizeof(user), "%s", getUserNameUTF8());
	errorReporterArgsAddString("userwhogotit", user);
	errorReporterArgsAddString("errortext", rec->errorText);
	errorReporterArgsAddString("stackdata", ((superassertGetMode() & 0x400) || !symbolized) ? rec->stackReport : rec->stackText);
	errorReporterArgsAddString("sourcefile", rec->file);
	errorReporterArgsAddInt("sourcefileline", rec->line);
	errorReporterArgsAddInt("clientcount", errorGetClientCount());
	errorReporterArgsAddString("trivia", NULL);
	const char *details = triviaGetValue("details");
	if (details)
		errorReporterArgsAddString("triviadetails", details);
	// The memory system's report (written when memory ran out).
	const char *memoryReport = memReportOutOfMemoryText();
	errorReporterArgsAddString("memorydump", memoryReport[0] ? memoryReport : NULL);
	errorReporterArgsAddPointer("debugme", (const void *)&sAnswer);
	errorReporterArgsAddPointer("exceptioninfo", rec->exceptionPointers);
	errorReporterArgsAddInt("debugger", IsDebuggerPresent() ? 1 : 0);
	bool forced = forceDumps();
	errorReporterArgsAddInt("servermode", (forceServerMode || IsContinuousBuilder || forced) ? 1 : 0);
	errorReporterArgsAddInt("productionmode", (isProductionMode() || IsContinuousBuilder || forced) ? 1 : 0);
	int validating = errorIsDuringDataValidation();
	errorReporterArgsAddInt("isvalidationerror", validating);
	if (validating)
		errorReporterArgsAddString("validationerrorfile", errorGetValidationFilename());
	errorReporterArgsAddString("shardinfostring", GetShardInfoString());
	errorReporterArgsAddInt("leaveCrashesUpForever", LeaveCrashesUpForever);
	errorReporterArgsAddInt("IsContinuousBuilder", IsContinuousBuilder);
	if (rec->perfTrace)
		errorReporterArgsAddString("xperffile", rec->perfTraceFile);

	char cmd[1024];
	errorPrintBuff(cmd, sizeof(cmd), "%s", errorReporterArgsGetCommandLine());
	int n = (int)strlen(cmd);
	n = saAppend(cmd, n, rec->perfTrace ? " -xperfMode" : "");
	n = saAppend(cmd, n, !sendDumps() ? " -dontsenddumps" : "");
	n = saAppend(cmd, n, IgnoreProgrammerMode ? " -ignoreprogrammermode 1" : "");
	n = saAppend(cmd, n, (isProductionMode() && (superassertGetMode() & 0x20000)) ? " -productionMode" : "");
	errorPrintBuff(cmd + n, sizeof(cmd) - n, " -WQCrash %d", WQCrash + 1);
	n = (int)strlen(cmd);
	if (sReporterSwitches[0]) {
		n = saAppend(cmd, n, " ");
		n = saAppend(cmd, n, sReporterSwitches);
	}
	return superassertLaunchReporterEx(cmd, NULL, rec->reporterProcess);
}

void superassertLaunchDeferred(void)
{
	char exe[MAX_PATH * 3];
	wchar_t wide[MAX_PATH];
	DWORD n = GetModuleFileNameW(NULL, wide, MAX_PATH);
	if (!n || !WideCharToMultiByte(CP_UTF8, 0, wide, -1, exe, sizeof(exe), NULL, NULL))
		exe[0] = 0;
	for (char *p = exe; *p; p++)
		if (*p >= 'A' && *p <= 'Z')
			*p = (char)(*p - 'A' + 'a');
	if (strstr(exe, "veldaneerror"))
		return;
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESHOWWINDOW;
	si.wShowWindow = SW_HIDE;
	superassertLaunchReporter("-deferred", &si);
}

int superassertSendPerformanceTrace(const char *message, const char *traceFile)
{
	char text[1024], file[260];
	errorPrintBuff(text, sizeof(text), "%s", message ? message : "");
	errorPrintBuff(file, sizeof(file), "%s", traceFile ? traceFile : "");
	SuperassertLaunchRecord rec;
	memset(&rec, 0, sizeof(rec));
	rec.errorType = ERRORDATATYPE_XPERF;
	rec.expression = "";
	rec.errorText = text;
	rec.stackText = "";
	rec.stackReport = "";
	rec.file = "";
	rec.perfTrace = 1;
	rec.perfTraceFile = file;
	return superassertBuildReporterArgs(&rec);
}

// Waits for the started reporter's answer word. 1 with *answer set when it
// answered; 0 when it ended without an answer.
// The reporter's answer word, or the external assert dialog's decision
// taken as the same answer (4 ignore: 2; any other debug: 1); 0 for none.
// Both words are reset once one is taken.
static int answerWord(void)
{
	int word = sAnswer;
	if (word == 1 || word == 2)
		return word;
	int decision = assertDialogState;
	if (decision) {
		assertDialogState = 0;
		return decision == 4 ? 2 : 1;
	}
	return 0;
}

static int waitForAnswer(HANDLE process, int *answer)
{
	int word;
	for (;;) {
		word = answerWord();
		if (word == 1 || word == 2)
			break;
		if (!process) {
			// A launch a test hook answered: no process to wait for.
			word = 0;
			break;
		}
		if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
			word = answerWord();
			if (word == 1 || word == 2)
				break;
			if (!LeaveCrashesUpForever) {
				CloseHandle(process);
				sAnswer = 0;
				return 0;
			}
			// Kept open for a programmer: wait as long as it takes.
			CloseHandle(process);
			process = NULL;
			for (;;) {
				word = answerWord();
				if (word == 1 || word == 2)
					break;
				Sleep(100);
			}
			break;
		}
		Sleep(100);
	}
	if (process)
		CloseHandle(process);
	sAnswer = 0;
	assertDialogState = 0;
	if (word == 1) {
		*answer = 0;
		superassertSetPassNextException(1);
	} else {
		*answer = -1;
	}
	return 1;
}

// The assertion's provoked fault: launch and wait inside the filter, where
// the fault's record and context are still on the stack.
static const SuperassertLaunchRecord *volatile sFaultRecord;
static volatile int sFaultStarted;
static volatile int sFaultAnswer;

static LONG WINAPI launchFromFaultFilter(EXCEPTION_POINTERS *info)
{
	SuperassertLaunchRecord rec = *sFaultRecord;
	rec.exceptionPointers = info;
	HANDLE process = NULL;
	rec.reporterProcess = &process;
	int answer = -1;
	int started = superassertBuildReporterArgs(&rec) && waitForAnswer(process, &answer);
	sFaultAnswer = answer;
	sFaultStarted = started;
	return EXCEPTION_EXECUTE_HANDLER;
}

int superassertLaunchAndWait(const SuperassertLaunchRecord *rec, int *answer)
{
	int started;
	*answer = -1;
	if (!rec->exceptionPointers) {
		sFaultRecord = rec;
		sFaultStarted = 0;
		sFaultAnswer = -1;
		__TRY
		{
			*(volatile int *)0 = 0;
		}
		__EXCEPT(launchFromFaultFilter)
		{
		}
		__ENDTRY
		started = sFaultStarted;
		*answer = sFaultAnswer;
		sFaultRecord = NULL;
	} else {
		SuperassertLaunchRecord r = *rec;
		HANDLE process = NULL;
		r.reporterProcess = &process;
		int a = -1;
		started = superassertBuildReporterArgs(&r) && waitForAnswer(process, &a);
		*answer = a;
	}
	if (!started) {
		printLine("%s\n", "No reporter took the report.");
		return 0;
	}
	hkFloorHooks.zoneEnableRecursion(rec->profiling);
	errorReporterArgsInit();
	superassertSetInProgress(0);
	return 1;
}

// ---- Without a reporter ------------------------------------------------------------------------

// The production log: the report text alone, in a file named after the
// program and the time; not for programs whose users describe the crash
// themselves (mode bit 0x4000).
static void writeProductionLog(const char *text)
{
	if (!isProductionMode() || (superassertGetMode() & 0x4000))
		return;
	FileWrapper *fw = x_fopen(superassertGetLogFileName(), "w");
	if (!fw)
		return;
	x_fprintf(fw, "%s", text);
	x_fclose(fw);
}

void superassertErrorWebLink(int uniqueId, char *out, size_t size)
{
	if (ErrorTrackerWebLink[0]) {
		errorPrintBuff(out, size, "%s%d", ErrorTrackerWebLink, uniqueId);
		return;
	}
	// The web server is the tracker's host on its own port.
	char host[128];
	errorPrintBuff(host, sizeof(host), "%s", superassertGetErrorTrackerHost());
	char *colon = strchr(host, ':');
	if (colon)
		*colon = 0;
	errorPrintBuff(out, size, "http://%s/detail?id=%d", host, uniqueId);
}

void superassertSetErrorTrackerWebLink(const char *base)
{
	errorPrintBuff(ErrorTrackerWebLink, sizeof(ErrorTrackerWebLink), "%s", base ? base : "");
}

// Sends the report and waits for the Razir Oderure's answer on this thread:
// the id, the dump flags and the response text steer the rest of the road,
// and the process ends right after it, so the error thread's queue would
// send too late or never.
static void sendReportAndWait(ErrorData *ed)
{
	int threading = enableErrorThreading;
	errorTrackerSetThreading(0);
	errorTrackerSendError(ed);
	errorTrackerSetThreading(threading);
}

// What the answer brings into the report: the id lines, the tracker's own
// stack text for one without symbols, and (assertions) the memory report.
static void takeTrackerAnswer(char *text, int isCrash, int symbolized)
{
	int id = errorTrackerGetUniqueID();
	if (id) {
		char number[32], link[512];
		errorPrintBuff(number, sizeof(number), "%d", id);
		superassertErrorWebLink(id, link, sizeof(link));
		superassertTextAppend(text, SUPERASSERT_REPORT_TEXT_SIZE, "Unique Error ID: ");
		superassertTextAppend(text, SUPERASSERT_REPORT_TEXT_SIZE, number);
		superassertTextAppend(text, SUPERASSERT_REPORT_TEXT_SIZE, "\n");
		superassertTextAppend(text, SUPERASSERT_REPORT_TEXT_SIZE, link);
		superassertTextAppend(text, SUPERASSERT_REPORT_TEXT_SIZE, "\n");
	}
	const char *response = errorTrackerGetResponseText();
	if (!symbolized && errorTrackerGetResponseCode() == 0 && response && response[0])
		errorPrintBuff(sStackText, sizeof(sStackText), "%s", response);
	if (!isCrash && id) {
		const char *memoryReport = memReportOutOfMemoryText();
		if (memoryReport[0])
			errorTrackerSendMemoryDump(id, memoryReport, (int)strlen(memoryReport) + 1);
	}
}

static void reportWithoutReporter(const SuperassertLaunchRecord *rec, int isCrash, int othersSuspended,
	unsigned long lastError)
{
	superassertWriteDumpsByMode(isCrash ? rec->exceptionPointers : NULL);
	ErrorData ed;
	memset(&ed, 0, sizeof(ed));
	static char user[160];
	if (superassertGetAccountName()[0])
		errorPrintBuff(user, sizeof(user), "A:%s", superassertGetAccountName());
	else
		errorPrintBuff(user, sizeof(user), "W:%s", getUserNameUTF8());
	int symbolized = stackTextLooksSymbolized(rec->stackText);
	ed.Type = rec->errorType;
	ed.PlatformName = (char *)"PC";
	ed.ExecutableName = (char *)getExecutableName();
	ed.VersionString = (char *)getBuildVersionText();
	ed.SVNBranch = (char *)GetSVNBranchString();
	ed.AppGlobalType = (char *)appGlobalTypeName();
	if (!isCrash)
		ed.Expression = (char *)rec->expression;
	ed.UserWhoGotIt = user;
	ed.ErrorString = (char *)rec->errorText;
	ed.StackData = (char *)(((superassertGetMode() & 0x400) || !symbolized) ? rec->stackReport : rec->stackText);
	if (!isCrash) {
		ed.SourceFile = (char *)rec->file;
		ed.SourceFileLine = rec->line;
	}
	ed.ClientCount = errorGetClientCount();
	ed.ProductionMode = isProductionMode() ? 1 : 0;
	if (isCrash && othersSuspended)
		superassertSuspendOtherThreads(1);
	// The trivia travel as records once their tables exist (start-up step
	// 2); the list stays locked until the record is sent. Taken after the
	// others run again: one of them may hold the lock.
	TriviaList trivia;
	int withTrivia = giCurAutoRunStep >= 3 && triviaLockCreated();
	if (withTrivia) {
		trivia.triviaDatas = *triviaLockAndGetList();
		ed.TriviaList = &trivia;
	}
	sendReportAndWait(&ed);
	if (withTrivia) {
		ed.TriviaList = NULL;
		triviaUnlock();
	}

	char *text = superassertReportText();
	takeTrackerAnswer(text, isCrash, symbolized);
	// An end-user program asks its user what happened when the tracker
	// gave no id or wants a description; the stack part goes on otherwise.
	int id = errorTrackerGetUniqueID();
	if (isProductionMode() && (superassertGetMode() & 0x4000) && (!id || (errorTrackerGetDumpFlags() & 0x20))) {
		char description[CRASHDIALOG_DESCRIPTION_SIZE];
		crashDescriptionDialog(id, description, sizeof(description));
		superassertSetDumpDescription(description);
	} else if (!isCrash || rec->stackText[0]) {
		superassertAppendStackPart(text, SUPERASSERT_REPORT_TEXT_SIZE, rec->stackText, lastError);
	}
	if (!isCrash) {
		assertDialogStart();
		sharedMallocUnlockManager();
		superassertWriteAndSendDumps(text, NULL);
	} else {
		if (!(superassertGetMode() & 0x800))
			superassertWriteAndSendDumps(text, rec->exceptionPointers);
		if (othersSuspended) {
			// The log writer keeps running: the end waits for it to drain.
			if (logGetWriterThread())
				superassertExcludeThread(tmGetThreadId(logGetWriterThread()));
			superassertSuspendOtherThreads(0);
		}
		assertDialogStart();
		sharedMallocUnlockManager();
	}
	if (!isCrash && sAfterReport)
		sAfterReport(rec->expression, rec->errorText, rec->file, rec->line);
	writeProductionLog(text);
	hkFloorHooks.printConsole(text);
	hkFloorHooks.printConsole("\n");
	logWaitForQueueToEmpty();
	superassertAbortProcess();
}

// ---- Dumps the Razir Oderure asked for ----------------------------------------------------------

static char sDumpDescription[2048];

void superassertSetDumpDescription(const char *description)
{
	errorPrintBuff(sDumpDescription, sizeof(sDumpDescription), "%s", description ? description : "");
}

static void dumpFailedBox(int flags, const char *title)
{
	if (!(flags & 0x20))
		superassertMessageBox("No dumps were sent to Razir Oderure. Please leave the error dialog up and find a "
							  "programmer to look at the crash.",
			title, MB_OK | MB_ICONERROR);
}

void superassertWriteAndSendDumps(const char *reportText, struct _EXCEPTION_POINTERS *exceptionPointers)
{
	int flags = errorTrackerGetDumpFlags();
	uint32_t mode = superassertGetMode();
	if ((flags & 0x20) && (flags & 0x2) && (mode & 0x4000) && !(mode & 0x8000)) {
		int answer = superassertMessageBox("This bug may require an additional few hundred MBs of debugging "
										   "information to help fix the issue.\nUploading this may take a while. Do "
										   "you wish to continue?",
			"Confirm Extra Debugging Information", MB_YESNO | MB_ICONWARNING);
		if (answer == IDNO) {
			errorTrackerPreferMiniDump();
			flags = errorTrackerGetDumpFlags();
		}
	}
	int fullWanted = (flags & 0x2) != 0;
	int miniWanted = (flags & 0x1) != 0;
	bool fullWritten = false, miniWritten = false;
	if (fullWanted) {
		fullWritten = writeFullDump(exceptionPointers);
		if (!fullWritten)
			dumpFailedBox(flags, "Failed to Write Full Dump");
		miniWritten = writeMiniDump(exceptionPointers);
		if (!miniWritten)
			dumpFailedBox(flags, "Failed to Write Mini Dump");
	} else if (miniWanted) {
		miniWritten = writeMiniDump(exceptionPointers);
		if (!miniWritten)
			dumpFailedBox(flags, "Failed to Write Mini Dump");
	}
	if (fullWritten || miniWritten) {
		if (miniWritten)
			errorTrackerSendDump(reportText, sDumpDescription, 1);
		if (fullWanted && fullWritten)
			errorTrackerSendDump(reportText, sDumpDescription, 2);
	} else if (isProductionMode() && (flags & 0x20) && (fullWanted || miniWanted)) {
		errorTrackerSendDumpDescriptionOnly(sDumpDescription);
	}
}

// ---- The roads --------------------------------------------------------------------------------------

// The memory report (the reporter's "memorydump") ends with the address
// space's state, read with every floating-point exception masked.
static void appendVirtualMemoryStats(void)
{
	if (!memReportOutOfMemoryText()[0])
		return;
	uint32_t saved = 0;
	fpuControlSaveAndSet(&saved, FPU_EXCEPTIONS_ALL_MASKED, FPU_EXCEPTIONS_ALL_MASKED);
	char stats[1024];
	virtualMemoryGetStats();
	virtualMemoryStatsFormat(virtualMemoryGlobalStats(), stats, sizeof(stats));
	memReportAppendToOutOfMemoryText(stats);
	fpuControlSet(saved, FPU_CONTROL_MASK_ALL);
}

// An assertion raised by the report road itself on the same thread is
// printed and continued, so the report in progress finishes instead of
// recursing without end.
static thread_local int tRoadDepth;

struct RoadDepth {
	RoadDepth() { tRoadDepth++; }
	~RoadDepth() { tRoadDepth--; }
};

int superassertAssertRoad(const char *expr, const char *msg, int isFatal, const char *file, int line,
	unsigned long lastError)
{
	RoadDepth depth;
	if (tRoadDepth > 1) {
		printLine("Assertion inside a report: %s\n", msg ? msg : expr);
		return -1;
	}
	setNumCrashes();
	superassertClearDumpsWritten();
	char date[64];
	timeMakeLocalDateString(date, sizeof(date));
	printLine("%s PROGRAM ASSERT OCCURRED! %s\n", date, msg ? msg : expr);
	memlog_printf(&memlog_default, "Assertion occured: %s", msg ? msg : expr);
	if (sPreAssert && InterlockedCompareExchange(&sPreAssertRunning, 1, 0) == 0) {
		sPreAssert();
		InterlockedExchange(&sPreAssertRunning, 0);
	}
	int profiling = 0;
	hkFloorHooks.zoneDisableRecursion(&profiling);
	closeRegisteredSockets();
	appendVirtualMemoryStats();

	char *text = superassertReportText();
	superassertBuildAssertHead(text, SUPERASSERT_REPORT_TEXT_SIZE, expr, msg, file, line);
	char expression[512], message[1024];
	errorPrintBuff(expression, sizeof(expression), "%s", expr ? expr : "");
	errorPrintBuff(message, sizeof(message), "%s", msg ? msg : "");

	sStackText[0] = sStackReport[0] = 0;
	// The walker starts before the others stop: its start-up takes the
	// loader's and the heap's locks, which a suspended thread may hold.
	stackWalkInit();
	fallbackRefreshHostRanges();
	superassertSuspendOtherThreads(0);
	stackWalkDumpStackToBuffer(sStackText, sizeof(sStackText), NULL, NULL, NULL, sStackReport);
	superassertSuspendOtherThreads(1);
	if (PrintCallstackReport)
		hkFloorHooks.printConsole(sStackReport);
	if (sReportTextCallback)
		sReportTextCallback(text);
	superassertSetDefaultMode();

	SuperassertLaunchRecord rec;
	memset(&rec, 0, sizeof(rec));
	rec.errorType = isFatal ? ERRORDATATYPE_FATALERROR : ERRORDATATYPE_ASSERT;
	rec.expression = expression;
	rec.errorText = message;
	rec.stackText = sStackText;
	rec.stackReport = sStackReport;
	rec.file = file ? file : "";
	rec.line = line;
	rec.profiling = profiling;
	if (superassertGetMode() & 0x10000) {
		superassertAppendStackPart(text, SUPERASSERT_REPORT_TEXT_SIZE, sStackText, lastError);
		assertDialogStart();
		int answer;
		if (superassertLaunchAndWait(&rec, &answer))
			return answer;
		// The stack part goes on again below: rebuild the head.
		superassertBuildAssertHead(text, SUPERASSERT_REPORT_TEXT_SIZE, expr, msg, file, line);
	}
	reportWithoutReporter(&rec, 0, 0, lastError);
	return 0;
}

int superassertCrashRoad(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart,
	unsigned long lastError)
{
	RoadDepth depth;
	if (tRoadDepth > 1) {
		// A crash inside the report road: not reported again.
		printLine("Exception inside a report: %s\n", getExceptionCodeName(code));
		return 0;
	}
	setNumCrashes();
	superassertClearDumpsWritten();
	disableFPExceptions(1);
	int profiling = 0;
	hkFloorHooks.zoneDisableRecursion(&profiling);
	char date[64];
	timeMakeLocalDateString(date, sizeof(date));
	printLine("%s PROGRAM CRASH OCCURRED!\n", date);

	// Trivia allocate: recorded before the others stop, so no suspended
	// thread can hold the heap's lock meanwhile. The walker starts first
	// for the same reason.
	EXCEPTION_RECORD *er = info ? info->ExceptionRecord : NULL;
	if (code == EXCEPTION_ACCESS_VIOLATION && er && er->NumberParameters >= 2)
		superassertRecordAccessTrivia(er->ExceptionInformation[0], er->ExceptionInformation[1]);
	stackWalkInit();
	fallbackRefreshHostRanges();
	superassertSuspendOtherThreads(0);
	if (!isFloatingPointExceptionCode(code))
		closeRegisteredSockets();

	const char *name = getExceptionCodeName(code);
	memlog_printf(&memlog_default, "Exception caught: %s", name);
	char *text = superassertReportText();
	superassertBuildCrashHead(text, SUPERASSERT_REPORT_TEXT_SIZE, code);
	char message[1024];
	errorPrintBuff(message, sizeof(message), "Exception caught: %s\n", name);
	sStackText[0] = sStackReport[0] = 0;
	stackWalkDumpStackToBuffer(sStackText, sizeof(sStackText), info ? info->ContextRecord : NULL, teb, stackStart,
		sStackReport);
	if (sReportTextCallback)
		sReportTextCallback(text);
	superassertSetDefaultMode();
	if (PrintCallstackReport)
		hkFloorHooks.printConsole(sStackReport);

	SuperassertLaunchRecord rec;
	memset(&rec, 0, sizeof(rec));
	rec.errorType = ERRORDATATYPE_CRASH;
	rec.expression = "";
	rec.errorText = message;
	rec.stackText = sStackText;
	rec.stackReport = sStackReport;
	rec.file = "";
	rec.line = 0;
	rec.profiling = profiling;
	rec.exceptionPointers = info;
	if (superassertGetMode() & 0x10000) {
		superassertAppendStackPart(text, SUPERASSERT_REPORT_TEXT_SIZE, sStackText, lastError);
		assertDialogStart();
		int answer;
		if (info && superassertLaunchAndWait(&rec, &answer)) {
			superassertSuspendOtherThreads(1);
			maskFloatingPointExceptionsInContext(info->ContextRecord);
			return answer;
		}
		superassertBuildCrashHead(text, SUPERASSERT_REPORT_TEXT_SIZE, code);
	}
	reportWithoutReporter(&rec, 1, 1, lastError);
	return 0;
}
