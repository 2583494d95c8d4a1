// The assert handler's hand-over to the reporter: the report record and the
// reporter's argument block. Above the floor (it names the executable, the
// program's global type, the Windows user and the shard), so the handler
// itself stays on the floor (superassert.h).
#pragma once

#include "superassert.h"

#ifdef __cplusplus
extern "C" {
#endif

// One report for the reporter.
typedef struct SuperassertLaunchRecord {
	int errorType; // ErrorDataType: 2 ASSERT, 3 CRASH, 6 FATALERROR, 7 XPERF
	const char *expression;
	const char *errorText;
	const char *stackText;
	const char *stackReport;
	const char *file;
	int line;
	int profiling;
	struct _EXCEPTION_POINTERS *exceptionPointers;
	int perfTrace;             // performance-trace mode
	const char *perfTraceFile; // its "xperffile"
} SuperassertLaunchRecord;

// Writes the report into the argument block (errorreporterargs.h) and starts
// the reporter with the block's switches and " -xperfMode", " -dontsenddumps"
// (shouldSendDumps false), " -ignoreprogrammermode 1", " -productionMode"
// (production mode with mode bit 0x20000) and " -WQCrash %d" (WQCrash + 1).
// Starts nothing when WQCrash exceeds 1. Returns 1 when the reporter started.
int superassertBuildReporterArgs(const SuperassertLaunchRecord *rec);

#ifdef __cplusplus
}
#endif
