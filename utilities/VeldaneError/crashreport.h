// The crash report run: from the failing process id and argument block to
// the report, the dumps and their uploads, the notifications and the end of
// the failing process.
#pragma once

// The run: "Did not receive argument address." without "wqArgs", "No
// process ID specified." without "wqProcessId", "Couldn't open process PID
// %d for read!" (standard output) when the process does not open; then the
// block, the floating-point masking, the mode, the programmer's wait, the
// report and the normal, failure or performance-trace road. True when the
// whole report succeeded.
bool harvestCrashedProcess(void);

// "C:\veldane\tools\xperf\traces\" (tests point it elsewhere).
extern char gXperfTraceDir[260];
// A trace name from the block must be a bare file name.
bool xperfTraceNameAllowed(const char *name);

