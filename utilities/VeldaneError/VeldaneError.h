// The reporter's entry, its own options, the machine mode and the choice of
// the run's mode (the program's main module).
#pragma once

#include <stdint.h>

#include "reporteroptions.h"

// The "Lang" option: 1 to 16 is a language, anything else English.
void Lang(int eLang);

// Splits a UTF-8 command line into arguments in one GlobalAlloc block
// (free it with GlobalFree): blanks, tabs, carriage returns and line feeds
// separate arguments outside double quotes; a quote starts quoted text up to
// the next quote (the quotes go, the blanks inside stay) and, where an
// argument may begin, a new argument. No escape character. Element 0 is
// null, the arguments follow from element 1, then a null; *count is the
// number of arguments plus one. Null when the block cannot be allocated
// (*count 0).
char **splitCommandLine(const char *commandLine, int *count);

// readMachineMode: the machine mode of the registry value "Mode" and the
// dump directory ("DumpDir", default "c:\dumps", at most 260 characters),
// read once per run (reporteroptions.h).
void readMachineMode(void);

// Step 13: a language given with "Lang" is stored as the registry string
// "lang" of "VeldaneError" (its Language enum name); otherwise a stored name
// becomes the language (a name not in the enum gives English). Then the
// user texts of the language are loaded.
void chooseReporterLanguage(void);

// "VeldaneError Info" with the machine mode and the dump directory when
// "info" is set; returns whether it was.
bool showSettingsBox(void);
// The deferred package: the mutex "_Veldane_DeferredDump_Lock_" (created once
// per run, waited for up to 1000 ms, then held until the process ends) and
// both "%TEMP%\__VeldaneErrorPkg" and "%TEMP%\__VeldaneErrorDmp" ("c:"
// without TEMP).
bool deferredPackageReady(void);
// The modes of a run, as the choice of step 16 finds them.
typedef enum ReporterMode {
	REPORTER_MODE_INFO,               // the settings box, nothing else
	REPORTER_MODE_DEFERRED_NOT_READY, // "deferred" without a ready package: nothing
	REPORTER_MODE_DEFERRED,
	REPORTER_MODE_STALLED, // stalled process or manual dump
	REPORTER_MODE_CRASH_REPORT,
} ReporterMode;
// Step 16: chooses the mode and runs it (the UI thread, the mode's own work,
// the end of the windows and the end of the failing process); returns the
// mode that ran.
ReporterMode runReporterMode(void);

// Steps 2 to 17 on a UTF-8 command line, inside the crash guard; 0.
int reporterMain(const char *commandLine);

// Tests: the message box of the settings box (null: the real one), and the
// time of the last start-up, from the entry to the mode choice.
typedef int (*ReporterMessageBoxFn)(const char *text, const char *caption);
void reporterSetMessageBoxForTest(ReporterMessageBoxFn fn);
