// The reporter's UI thread and progress window (dialog 103): the windows of
// a report mode, the tray icon and the message loop on the UI thread, the
// porting layer's window instead under that layer, closing, the end-of-run
// rules, the wait for the user's description and the production log.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "ui.h"

// Creates the UI thread (the porting layer's loop when IsUsingCider); true
// when it started.
bool startUiThread(void);
DWORD uiThreadId(void);
// Asks the UI thread for the windows of the report mode (WM_USER + 2).
void showModeWindows(void);
// End of the run: sets report finished, then closes the windows when
// shouldAutoClose holds, otherwise waits until the user closed them.
void finishUi(bool succeeded);
// Closes everything, once (either thread).
void closeReporter(void);
// The end-of-run rules.
bool shouldAutoClose(bool succeeded);
bool closeWithoutDescription(void);

// The main thread's wait for the description: at once when the windows
// close without one, the reporter is closing, or the dialog is done;
// otherwise "Waiting for description..." and 100 ms polls. The state
// (UI_DESCRIPTION_ of reporterdialogs.h) and the description (empty unless
// submitted).
int uiWaitForDescription(char *description, int size);

// A line of the production log "[PID %d ETID %d EXE %s] %s" (process id,
// unique id, process name, text) in "c:\VeldaneError.log"; error lines of a
// production-server run go there as "ERROR: %s".
void productionLog(const char *text);
void productionLogf(const char *format, ...);

// Tests: ends the UI thread (its windows go with it) and clears every flag,
// so that the next startUiThread begins afresh.
void uiStopForTest(void);
