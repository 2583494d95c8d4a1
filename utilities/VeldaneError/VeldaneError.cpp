// Entry of the crash and error reporter, its own options and the choice of
// the run's mode (see VeldaneError.h).
#include <windows.h>

#include <wine/exception.h>

#include <string.h>

#include "VeldaneError.h"
#include "AppLocale.h"
#include "AppLocale_h_enums.h"
#include "MachineMonitorSupport.h"
#include "RegistryReader.h"
#include "autorun.h"
#include "cmdline.h"
#include "crtfloat.h"
#include "errortracker.h"
#include "estring.h"
#include "crashreport.h"
#include "harvest.h"
#include "hearthkit.h"
#include "logwriter.h"
#include "memtrack.h"
#include "printsink.h"
#include "process_util.h"
#include "reportertexts.h"
#include "stackwalk.h"
#include "stalled.h"
#include "structdefines.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "progresswindow.h"
#include "ui.h"
#include "utf8dup.h"
#include "utf8wrappers.h"
#include "winesupport.h"

// Takes the reporter from its raw command line to a finished report. The line is split and parsed
// into global option flags, then the language and machine mode are read from the registry, and
// these globals steer the rest. One run shows the settings box, stops because a deferred package
// is not ready, or handles a deferred, stalled or crashed case with an optional UI around it.
// Options must be parsed before language and mode are chosen, and queued log output is drained
// last.
int gReporterLanguage = 1;
uint8_t gReporterLanguageSet;

AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void Lang(int eLang)
{
	// A value outside 1 to 16 falls back to 1 without setting the flag, so by itself it does not
	// count as an explicit choice and a stored language can still win.
	if (eLang >= 1 && eLang <= 16) {
		gReporterLanguage = eLang;
		gReporterLanguageSet = 1;
	} else
		gReporterLanguage = 1;
}

uint8_t gDontSendDumps;
AUTO_CMD_INT(gDontSendDumps, DontSendDumps);

uint8_t gForceAutoClose;
AUTO_CMD_INT(gForceAutoClose, ForceAutoClose);

uint8_t gForceStayUp;
AUTO_CMD_INT(gForceStayUp, ForceStayUp);

uint8_t gSkipUserInput;
AUTO_CMD_INT(gSkipUserInput, SkipUserInput)
ACMD_COMMENT("Skips all user input and automatically sends all data to Razir Oderure");

int gDeferred;
AUTO_CMD_INT(gDeferred, deferred);

#define REPORTER_APP "VeldaneError"

// ---- the command line -----------------------------------------------------------

static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns the arguments from element 1 on, with element 0 left null and a null after the last;
// count includes element 0. Returns NULL with a count of 0 when the allocation fails.
char **splitCommandLine(const char *commandLine, int *count)
{
	if (!commandLine)
		commandLine = "";
	size_t n = strlen(commandLine);
	// At most (n + 1) / 2 arguments (each but the last ends at a separator),
	// plus element 0 and the closing null; their texts with one NUL each take
	// at most n + 1 bytes.
	size_t slots = (n + 1) / 2 + 2;
	// Pointers and texts share one block, so a single GlobalFree releases everything. For "a b", n
	// is 3 and slots is 4: element 0, two arguments and the closing null.
	char **argv = (char **)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, slots * sizeof(char *) + n + 2);
	*count = 0;
	if (!argv)
		return NULL;
	char *text = (char *)(argv + slots);
	int argc = 1;
	argv[0] = NULL;
	const char *p = commandLine;
	while (*p) {
		while (isSeparator(*p))
			p++;
		if (!*p)
			break;
		argv[argc++] = text;
		bool quoted = false;
		for (; *p; p++) {
			// Quotes only switch separator handling off and on and are not copied, so "a b"c
			// becomes the single argument a bc. An unclosed quote runs to the end of the line.
			if (*p == '"')
				quoted = !quoted;
			else if (!quoted && isSeparator(*p))
				break;
			else
				*text++ = *p;
		}
		*text++ = 0;
	}
	argv[argc] = NULL;
	*count = argc;
	return argv;
}

// ---- machine mode and the settings box -------------------------------------------

bool gProgrammerMachine;
bool gProductionServer;
char gDumpDir[261] = "c:\\dumps";

void readMachineMode(void)
{
	int mode = regReadModeOverride();
	gProgrammerMachine = mode == 1;
	gProductionServer = mode == 2;
	regGetStringForApp(REPORTER_APP, "DumpDir", "c:\\dumps", gDumpDir, (int)sizeof(gDumpDir));
}

static ReporterMessageBoxFn sMessageBoxForTest;

void reporterSetMessageBoxForTest(ReporterMessageBoxFn fn) { sMessageBoxForTest = fn; }

bool showSettingsBox(void)
{
	// False means the box was not requested and the run should go on; true means it was shown and
	// replaces the report.
	if (!gInfo)
		return false;
	char text[1024];
	sprintf_timed(text, (int)sizeof(text), " * ProductionServer: %s\n * ProgrammerMachine: %s\n * DumpDir: %s\n",
		gProductionServer ? "True" : "False", gProgrammerMachine ? "True" : "False", gDumpDir);
	if (sMessageBoxForTest)
		sMessageBoxForTest(text, "VeldaneError Info");
	else
		MessageBox_UTF8(NULL, text, "VeldaneError Info", MB_OK);
	return true;
}

// ---- language ------------------------------------------------------------------

void chooseReporterLanguage(void)
{
	// A language given explicitly is stored for later runs; otherwise the stored name is used. A
	// stored name that yields no positive value falls back to English, and with nothing stored the
	// current default stays.
	if (gReporterLanguageSet) {
		const char *name = StaticDefineIntRevLookup(LanguageEnum, gReporterLanguage);
		if (name)
			regSetStringForApp(REPORTER_APP, "lang", name);
	} else {
		char stored[129];
		regGetStringForApp(REPORTER_APP, "lang", "", stored, (int)sizeof(stored));
		if (stored[0]) {
			int language = StaticDefineIntGetInt(LanguageEnum, stored);
			gReporterLanguage = language > 0 ? language : LANGUAGE_ENGLISH;
		}
	}
	loadReporterTexts(gReporterLanguage);
}

// ---- modes ---------------------------------------------------------------------

bool deferredPackageReady(void)
{
	// Both statics outlive the call: once obtained, the lock is kept until the process ends, so a
	// later call goes straight to the file check.
	static HANDLE sMutex;
	static bool sHeld;
	if (!sMutex)
		sMutex = CreateMutex_UTF8(NULL, FALSE, "_Veldane_DeferredDump_Lock_");
	if (!sMutex)
		return false;
	if (!sHeld) {
		DWORD got = WAIT_TIMED_TEXT(sMutex, 1000, "deferred package lock");
		// An abandoned mutex still passes ownership to the waiter, so a previous holder that died
		// does not block this run.
		sHeld = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
	}
	if (!sHeld)
		return false;
	char *temp = NULL;
	if (!GetEnvironmentVariable_UTF8("TEMP", &temp) || !temp || !temp[0])
		estrCopy2(&temp, "c:");
	char pkg[MAX_PATH * 2], dmp[MAX_PATH * 2];
	sprintf_timed(pkg, (int)sizeof(pkg), "%s\\__VeldaneErrorPkg", temp);
	sprintf_timed(dmp, (int)sizeof(dmp), "%s\\__VeldaneErrorDmp", temp);
	estrDestroy(&temp);
	// Both the package and the dump must exist; one alone counts as not ready.
	return GetFileAttributes_UTF8(pkg) != INVALID_FILE_ATTRIBUTES &&
		GetFileAttributes_UTF8(dmp) != INVALID_FILE_ATTRIBUTES;
}

bool isMachineMonitorRunning(void)
{
	static bool sAsked;
	// The connection is attempted only on the first call, while the active state is asked anew
	// each time.
	if (!sAsked) {
		sAsked = true;
		MachineMonitor_InitIfRunning();
	}
	return MachineMonitor_IsActive() != 0;
}

bool reportsThroughMachineMonitor(void)
{
	return isMachineMonitorRunning() && gReportMode == REPORT_MODE_PRODUCTION_SERVER && !gForceStayUp &&
		!gProgrammerMachine;
}

ReporterMode runReporterMode(void)
{
	if (showSettingsBox())
		return REPORTER_MODE_INFO;
	// Checked before the UI thread starts, so a deferred run that is not ready returns without
	// opening or finishing any UI.
	if (gDeferred && !deferredPackageReady())
		return REPORTER_MODE_DEFERRED_NOT_READY;
	if (!gSkipUserInput)
		startUiThread();
	ReporterMode mode;
	bool succeeded;
	if (gDeferred) {
		mode = REPORTER_MODE_DEFERRED;
		// A deferred run harvests nothing here and counts as succeeded.
		succeeded = true;
	} else if (isStalledMode()) {
		mode = REPORTER_MODE_STALLED;
		succeeded = stalledProcessReport();
	} else {
		mode = REPORTER_MODE_CRASH_REPORT;
		succeeded = harvestCrashedProcess();
	}
	if (!gSkipUserInput)
		finishUi(succeeded);
	// Comes after harvesting, which needs the failed process still there, and after the UI has
	// finished.
	if (!gXperfMode)
		terminateCrashedProcess(1);
	return mode;
}

// ---- the entry -----------------------------------------------------------------

static void reporterBody(const char *commandLine)
{
	// Mask every exception, round to nearest, 64-bit precision.
	unsigned int current;
	_controlfp_s(&current, 0x8001F, 0xB031F);
	waitForDebuggerIfRequested(commandLine, 0, NULL);
	int argc;
	char **argv = splitCommandLine(commandLine, &argc);
	appRegSetAppName(REPORTER_APP);
	DO_AUTO_RUNS();
	if (IsUsingCider())
		ForkPrintfsToFile("C:\\Veldane\\tools\\bin\\veldaneerror_stdout.txt");
	hearthkitSetToolDefaults(); // the reporter is a tool program
	superassertSetMode(0x6405);
	errorTrackerSetThreading(0);
	SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
	// Element 1 is the program itself.
	if (argv && argc > 1)
		cmdParseCommandLine(argc - 1, argv + 1, 0, 1);
	// Must follow command-line parsing, because an explicit language takes precedence over the
	// stored one.
	chooseReporterLanguage();
	// Session 0 is where Windows runs services, with no interactive user to answer a dialog, so
	// input is skipped. This has to be settled before the run decides whether to start the UI.
	if (isMachineMonitorRunning() && getProcessSessionId() == 0)
		gSkipUserInput = 1;
	readMachineMode();
	runReporterMode();
	// Freed only after the run, so option values that point into the block stay valid while the
	// report is made.
	if (argv)
		GlobalFree(argv);
	logWaitForQueueToEmpty();
	printfFlushCopyFile(); // the copy file's writer may still hold the last lines
}

int reporterMain(const char *commandLine)
{
	int base;
	// The address of a local in this outermost frame marks the stack's base for the walker, so it
	// is set before any work that could fail.
	stackWalkSetMainPointer(&base);
	// clang-format off
	__TRY
	{
		reporterBody(commandLine);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	// clang-format on
	return 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
	char *commandLine = WideToUTF8StrDup(GetCommandLineW());
	reporterMain(commandLine ? commandLine : "");
	hkFree(commandLine);
	return 0;
}
