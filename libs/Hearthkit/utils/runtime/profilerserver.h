// The per-process profiler server: a named pipe "VeldaneProfiler<pid>" (or
// with ".1" to ".99" when taken) on which a profiler viewer of this machine
// and user asks for streams and receives the records, plus a report of the
// process's times once a second; and the start-up offer to waiting viewers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Started once by the profiler's start-up; returns when the pipe is up.
void autoTimerStartProcessServer(void);
// Called with 1 when a pipe client connects and 0 when one disconnects.
typedef void (*AutoTimerProfilerClientCallback)(int connected);
void autoTimerSetProfilerClientCallback(AutoTimerProfilerClientCallback callback);
// Skips the start-up offer; returns the previous value.
int autoTimerSetSkipConnectOnStartup(int skip);
// The pipe name the server uses, "" before it runs or when none was free.
const char *autoTimerProcessServerPipeName(void);
// Takes the first free name for this process: the named mutex of the name
// is acquired and kept in *mutexOut. 0 when all 100 are taken.
int autoTimerProcessServerTakeName(char *name, uint32_t size, void **mutexOut);
// Parses and applies a "TimerSetForcedOpen " or "TimerSetBreakPoint " text;
// 0 for any other text or when remote flags are not allowed.
int autoTimerParseFlagText(const char *text);
// Number of pipe clients attached now.
uint32_t autoTimerProcessServerClientCount(void);

#ifdef __cplusplus
}
#endif
