// Stalled process and manual dump mode (see stalled.h).
#include "stalled.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <string.h>

#include "dumps.h"
#include "errornet.h"
#include "estring.h"
#include "harvest.h"
#include "quickprintf.h"
#include "progresswindow.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "reportertracker.h"
#include "errornet_h_ast.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "ui.h"
#include "utf8dup.h"
#include "utils.h"
#include "winesupport.h"

// Runs one manual dump from choosing the process to the thank-you box. The process id and
// description come either from the manual-dump options or from the chooser, and
// stalledProcessReport then opens the process, sends the report, writes full dumps while the
// threads are suspended, and uploads. Its steps share the harvest globals for process id, name and
// handle, so these must be set before the report is sent.
char gManualDumpDescription[2048];
int gStalledErrorWaitMs = 5000;

static char *copyOrNull(const char *text) { return StructAllocString(text ? text : ""); }

bool sendManualDumpReport(void)
{
	ErrorData data;
	// Fields not filled below stay null. The filled ones are allocated copies, even of literals,
	// because StructDeInitVoid releases the record at the end.
	memset(&data, 0, sizeof(data));
	data.Type = ERRORDATATYPE_MANUALDUMP;
	data.PlatformName = copyOrNull("PC");
	data.ExecutableName = copyOrNull(harvestGetProcessName());
	data.UserWhoGotIt = copyOrNull(getUserNameUTF8());
	data.Expression = copyOrNull("Manual UserDumps");
	data.ErrorString = copyOrNull(gManualDumpDescription);
	logLine("Communicating with Veldane Razir Oderure...");
	// A send that succeeds but leaves the unique id at 0 counts as failed.
	bool sent = gReporterTracker.sendError(&data) && gReporterTracker.getUniqueID() != 0;
	updateAnswerTexts();
	StructDeInitVoid(parse_ErrorData, &data);
	return sent;
}

bool freezeProcess(int processId, bool freeze)
{
	logLine(freeze ? "Freezing Process ..." : "Thawing Process ...");
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return false;
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
		// A thread snapshot covers the whole system whatever process id it is given, so the owner
		// is compared here.
		if (entry.th32OwnerProcessID != (DWORD)processId || entry.th32ThreadID == GetCurrentThreadId())
			continue;
		HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
		if (!thread)
			continue;
		// Windows keeps a suspend count for each thread, so every freeze needs exactly one
		// matching thaw; two freezes and one thaw would leave the process stopped.
		if (freeze)
			SuspendThread(thread);
		else
			ResumeThread(thread);
		CloseHandle(thread);
	}
	CloseHandle(snapshot);
	return true;
}

void readProcessName(HANDLE process)
{
	HMODULE first;
	DWORD needed;
	char line[128];
	if (!EnumProcessModules(process, &first, sizeof(first), &needed)) {
		quick_sprintf(line, sizeof(line), "EnumProcessModules failed: %d", (int)GetLastError());
		logError(line);
		return;
	}
	wchar_t name[MAX_PATH];
	if (!GetModuleBaseNameW(process, first, name, MAX_PATH)) {
		quick_sprintf(line, sizeof(line), "GetModuleBaseName failed: %d", (int)GetLastError());
		logError(line);
		return;
	}
	copyCutUtf8(gHarvestProcessName, sizeof(gHarvestProcessName), name);
}

static void copyDescription(const char *text)
{
	strncpy(gManualDumpDescription, text ? text : "", sizeof(gManualDumpDescription) - 1);
	gManualDumpDescription[sizeof(gManualDumpDescription) - 1] = 0;
}

bool stalledProcessReport(void)
{
	if (IsUsingCider())
		return false;
	// Both options are needed: a description with process id 0 still leads to the chooser.
	bool manual = gManualDump[0] && gWqProcessId;
	if (manual) {
		copyDescription(gManualDump);
		gReportMode = REPORT_MODE_PRODUCTION_SERVER;
	} else {
		// Without windows nobody can choose.
		if (gSkipUserInput || !chooseProcess())
			return false;
		copyDescription(chooserDescription());
		gReportMode = REPORT_MODE_CUSTOMER;
	}
	showModeWindows();
	if (manual) {
		logHighlight("Stalled Process mode.");
	} else {
		gWqProcessId = gChosenProcessId;
		strncpy(gHarvestProcessName, gChosenProcessName, sizeof(gHarvestProcessName) - 1);
		gHarvestProcessName[sizeof(gHarvestProcessName) - 1] = 0;
	}
	HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, (DWORD)gWqProcessId);
	if (!process) {
		logError("Couldn't attach to selected process!");
		SLEEP_TIMED(gStalledErrorWaitMs);
		return false;
	}
	// The global takes over the new handle, so it is not closed on the later returns; a handle
	// from before is closed first.
	if (gFailingProcess)
		CloseHandle(gFailingProcess);
	gFailingProcess = process;
	// The chooser already supplied a name; with the options only the id is known. If the name
	// can't be read, the old one stays and the report still goes out.
	if (manual)
		readProcessName(process);
	if (!sendManualDumpReport()) {
		logError("Failed to talk to ErrorTracker.");
		SLEEP_TIMED(gStalledErrorWaitMs);
		return false;
	}
	// Suspended only while the dumps are written, so the process runs again during the upload.
	freezeProcess(gWqProcessId, true);
	writeDumps(process, DUMP_FULL);
	freezeProcess(gWqProcessId, false);
	bool sent = sendDiagnostics();
	cleanUpDumps(false);
	logHeading("Complete!");
	if (!gForceAutoClose && !gSkipUserInput)
		showThankYou();
	return sent;
}
