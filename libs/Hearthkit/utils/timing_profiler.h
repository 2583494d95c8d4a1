// Zone profiler: named, nested zones per thread, thread frames and
// recursion control. A call site tests autoTimersPublicState.enabled and
// makes no call while it is 0.
//
// Minimal: the zone tree, frames, readers and recordings come later. Until
// then the PERFINFO_ macros compile to nothing, `enabled` stays 0 and the
// functions below are accepted and ignored; callers never change.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The per-call-site word whose address is the zone's identity. The profiler
// never reads or writes it; it only has to stay at one address.
typedef uint32_t PerfInfoStaticData;

typedef struct AutoTimersPublicState {
	volatile uint32_t connected; // 1 while a profiler viewer is attached
	volatile uint32_t enabled;   // 1 while at least one reader listens
} AutoTimersPublicState;

extern AutoTimersPublicState autoTimersPublicState;

// Zones on the calling thread.
void autoTimerStart(const char *locName, PerfInfoStaticData *site);
void autoTimerStartWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
void autoTimerStartBlocking(const char *locName, PerfInfoStaticData *site);
void autoTimerStartBlockingWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
void autoTimerStartValue(const char *locName, PerfInfoStaticData *site, uint64_t startValue);
void autoTimerStop(void);
void autoTimerStopWithID(intptr_t id);
void autoTimerStopChecked(const char *locName);
void autoTimerStopValue(uint64_t endValue);
void autoTimerAddValue(uint64_t amount);

// Thread frames: main loops call Begin at the top of each pass.
void autoTimerThreadFrameBegin(const char *threadName);
void autoTimerThreadFrameEnd(void);

// Switch profiling off for this thread while the caller runs (the tracked
// allocator and the assert handler). *didDisable reports whether it did;
// pass that value back to autoTimerEnableRecursion.
void autoTimerDisableRecursion(int *didDisable);
void autoTimerEnableRecursion(int didDisable);

// Library start-up (once).
void autoTimerInit(void);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------
// Call-site macros. Each START has its STOP on every return path.
//   PERFINFO_AUTO_START_FUNC()          zone named after the function
//   PERFINFO_AUTO_START(name)           zone with a literal name
//   PERFINFO_AUTO_START_BLOCKING(name)  zone marked blocking (waits)
//   PERFINFO_AUTO_STOP()                closes the innermost zone
//   PERFINFO_AUTO_STOP_FUNC()           closes the function's zone (checked)
//   PERFINFO_AUTO_STOP_CHECKED(name)    closes after comparing the name
//   PERFINFO_AUTO_STOP_START(name)      closes one zone and opens the next
// The real forms (kept here for when the profiler is switched on):
//   do { if (autoTimersPublicState.enabled) { static PerfInfoStaticData s_pi;
//        autoTimerStart(name, &s_pi); } } while (0)
// ---------------------------------------------------------------------------
#define PERFINFO_AUTO_START_FUNC() ((void)0)
#define PERFINFO_AUTO_START(name) ((void)0)
#define PERFINFO_AUTO_START_BLOCKING(name) ((void)0)
#define PERFINFO_AUTO_STOP() ((void)0)
#define PERFINFO_AUTO_STOP_FUNC() ((void)0)
#define PERFINFO_AUTO_STOP_CHECKED(name) ((void)0)
#define PERFINFO_AUTO_STOP_START(name) ((void)0)
#define PERFINFO_AUTO_THREAD_FRAME_BEGIN(threadName) ((void)0)
#define PERFINFO_AUTO_THREAD_FRAME_END() ((void)0)
