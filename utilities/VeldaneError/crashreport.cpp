// The crash report run (see crashreport.h).
#include "crashreport.h"

#include <string.h>

#include "dumps.h"
#include "harvest.h"
#include "notify.h"
#include "quickprintf.h"
#include "reporteroptions.h"
#include "reportertracker.h"
#include "timing.h"
#include "errornet.h"
#include "progresswindow.h"
#include "reporterdialogs.h"
#include "ui.h"
#include "utf8wrappers.h"
#include "winesupport.h"

// ---- the roads after the report ------------------------------------------------------------

bool xperfTraceNameAllowed(const char *name)
{
	// The longest name that passes has 259 characters; null and empty names are refused.
	if (!name || !name[0] || strlen(name) >= 260)
		return false;
	// The colon is refused as well as the separators, because "D:x.etl" would leave the trace
	// directory without a slash. "." and ".." hold none of the three characters and so need tests
	// of their own.
	if (strpbrk(name, "/\\:") || !strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	return true;
}

// True means that the named trace exists in gXperfTraceDir and was handed to the tracker; a block
// without "xperffile" gives false.
static bool performanceTracePath(void)
{
	const char *name = harvestGetString("xperffile", NULL);
	if (!name)
		return false;
	// A forged block must not name any other file for upload.
	if (!xperfTraceNameAllowed(name)) {
		logError("Refused trace file name that is not a bare file name");
		return false;
	}
	char path[MAX_PATH + 64];
	quick_sprintf(path, sizeof(path), "%s%s", gXperfTraceDir, name);
	if (GetFileAttributes_UTF8(path) == INVALID_FILE_ATTRIBUTES)
		return false;
	gReporterTracker.sendXperfFile(gReporterTracker.getUniqueID(), path, name);
	return true;
}

char gXperfTraceDir[260] = "C:\\veldane\\tools\\xperf\\traces\\";

static void sendUserDescription(void)
{
	char description[2048];
	int state = uiWaitForDescription(description, sizeof(description));
	if (!gReportSent || state == UI_DESCRIPTION_NONE)
		return;
	if (description[0]) {
		logLine("Sending Description...");
		gReporterTracker.sendDescriptionUpdate(description);
		logLine("Description Sent.");
	} else {
		logLine("Description cancelled.");
	}
}

// The order matters: the dumps need the process alive, so they come before its end, and the
// uploads read the dump files, so they come before the cleanup that deletes them.
static bool normalPath(void)
{
	notifyReportBegan();
	bool dumped = writeDumps(gFailingProcess, 0);
	bool ended = terminateCrashedProcess(0);
	notifyReportCompleted();
	bool sentAll = sendDiagnostics();
	cleanUpDumps(false);
	setStatusText("Complete!");
	logHeading("Cleanup Complete!");
	// A process left open on purpose also counts against success: in a developer mode
	// terminateCrashedProcess(0) returns false, so the result is false even when each dump was
	// written and sent.
	bool success = sentAll && dumped && ended;
	if (gReportMode == REPORT_MODE_PRODUCTION_SERVER)
		productionLogf("harvestSuccess: %s", success ? "True" : "False");
	if (!gSkipUserInput) {
		setCloseButtonText();
		if (!IsUsingCider())
			sendUserDescription();
	}
	logHeading("All Error Reporting Complete!");
	if (!gSkipUserInput && shouldAutoClose(success))
		closeReporter();
	return success;
}

static bool failurePath(void)
{
	logError("Failed to talk to ErrorTracker.");
	if (!gSkipUserInput)
		disableExplainButton();
	if (!gXperfMode) {
		notifyReportBegan();
		// DUMP_MINI is passed because no answer from the tracker may have set any dump flags;
		// without it there could be nothing to keep.
		writeDumps(gFailingProcess, DUMP_MINI);
		terminateCrashedProcess(0);
		notifyReportCompleted();
		// Nothing was sent: the dumps are kept for a later look.
		cleanUpDumps(true);
	}
	setStatusText("Complete (Failed)");
	return false;
}

bool harvestCrashedProcess(void)
{
	if (!gWqArgs[0]) {
		logError("Did not receive argument address.");
		return false;
	}
	if (!gWqProcessId) {
		logError("No process ID specified.");
		return false;
	}
	logLine("Attaching to crashed process...");
	// The write and operation rights serve answerCrashedProcess, which writes into the process,
	// and the terminate right serves terminateCrashedProcess. gFailingProcess owns the handle from
	// here on.
	gFailingProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
			PROCESS_VM_OPERATION | PROCESS_TERMINATE,
		FALSE, (DWORD)gWqProcessId);
	if (!gFailingProcess) {
		printf_timed("Couldn't open process PID %d for read!\n", gWqProcessId);
		return false;
	}
	if (!readCrashArguments(gFailingProcess))
		return false;
	if (!gXperfMode)
		maskFloatingPointExceptions();
	// This needs the integers that readCrashArguments stored, and it must precede the windows, the
	// programmer's wait and the isCustomerMode test, which depend on gReportMode.
	chooseReportMode();
	if (!gSkipUserInput && !IsUsingCider())
		showModeWindows();
	if (reportsThroughMachineMonitor())
		uploadProgressStartTick();
	// True here means that the programmer's choice already dealt with the process, so no report is
	// sent.
	if (waitForProgrammer())
		return true;
	if (harvestGetInt("errortype", ERRORDATATYPE_ASSERT) == ERRORDATATYPE_FATALERROR && isCustomerMode())
		showFatalErrorBox(harvestGetString("errortext", ""), NULL);
	gReportSent = sendErrorData();
	updateAnswerTexts();
	bool result;
	if (!gReportSent)
		result = failurePath();
	else if (gXperfMode)
		result = performanceTracePath();
	else
		result = normalPath();
	gReportFinished = true;
	return result;
}

