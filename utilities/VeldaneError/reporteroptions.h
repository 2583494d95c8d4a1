// The reporter's own options, its machine mode and whether it reports
// through the machine monitor: defined by the entry (VeldaneError.cpp), read
// by every part of the run.
#pragma once

#include <stdint.h>

extern int gReporterLanguage;        // a Language value, 1 ("ENGLISH") by default
extern uint8_t gReporterLanguageSet; // "Lang" gave a language
extern uint8_t gDontSendDumps;       // "DontSendDumps": upload nothing after writing dumps
extern uint8_t gForceAutoClose;      // "ForceAutoClose": close the windows at the end
extern uint8_t gForceStayUp;         // "ForceStayUp": never close the windows by themselves
extern uint8_t gSkipUserInput;       // "SkipUserInput": no windows at all
extern int gDeferred;                // "deferred": deferred mode

// The machine mode of the registry value "Mode" and the dump directory
// ("DumpDir", default "c:\dumps", at most 260 characters), read once per run.
extern bool gProgrammerMachine;
extern bool gProductionServer;
extern char gDumpDir[261];
bool isMachineMonitorRunning(void);
// The machine monitor runs, the report mode is production server and neither
// "ForceStayUp" nor the programmer-machine mode is set.
bool reportsThroughMachineMonitor(void);

