// Stalled process and manual dump mode: the user picks a stalled game
// process in the chooser (or "manualDump" and "pid" name one); the reporter
// sends a manual-dump report, freezes the process while it writes the
// dumps, thaws it, uploads the dumps and thanks the user with the ticket id.
// The process is never terminated.
#pragma once

#include <windows.h>

// The run; true when the uploads succeeded.
bool stalledProcessReport(void);
// Fills and sends the manual-dump record; true when sent with a unique id.
bool sendManualDumpReport(void);
// Suspends (freeze) or resumes every thread of the process once; false when
// the thread list could not be walked. The calling thread is never touched.
bool freezeProcess(int processId, bool freeze);
// The base name of the process's first module becomes the process name.
void readProcessName(HANDLE process);

// The description of the manual dump (2048 bytes).
extern char gManualDumpDescription[2048];
// How long an error line stays before the run ends (5000 ms; tests shorten it).
extern int gStalledErrorWaitMs;
