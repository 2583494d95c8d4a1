// Zone profiler: named, nested zones per thread, thread frames, recursion
// control, a depth limit, remote zone flags and the host function table. A
// call site tests autoTimersPublicState.enabled and makes no call while it
// is 0.
//
// Minimal (readers): the reader hand-over with its streams, the profiler
// server and the recordings come later. Until then a frame reader attached
// here receives each frame's bytes as they are written; the first reader
// switches the profiler on and the last one off.
#pragma once

#include <stdint.h>

typedef struct Packet Packet;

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

// Zone kinds (info bits 0-2) and the other info and debug-flag bits.
#define AUTO_TIMER_KIND_CYCLES 0
#define AUTO_TIMER_KIND_PACKET 1
#define AUTO_TIMER_KIND_VALUE 2
#define AUTO_TIMER_INFO_KIND_MASK 7
#define AUTO_TIMER_INFO_BLOCKING 8
#define AUTO_TIMER_INFO_WRITTEN 16
#define AUTO_TIMER_FLAG_BREAKPOINT 1
#define AUTO_TIMER_FLAG_FORCED_OPEN 2
#define AUTO_TIMER_FLAG_FORCED_CLOSED 4
#define AUTO_TIMER_FLAG_SENT_SHIFT 5 // bits 5-7: the flags last written to readers

// A frame is written once at least this many cycles passed since it began.
#define AUTO_TIMER_FRAME_MIN_CYCLES 20000000ull

// Zone record: 64-byte aligned, pooled ("PerformanceInfo", 100 a chunk),
// never freed while the process runs.
typedef struct PerformanceInfo PerformanceInfo;
struct alignas(64) PerformanceInfo {
	PerfInfoStaticData *key;     // address of the call site's word
	intptr_t startId;            // id of the with-id start that opened it, 0 otherwise
	PerformanceInfo *lower;      // lookup tree of the parent's children
	PerformanceInfo *higher;
	uint64_t total;              // cycles, packet positions or values
	uint64_t max;                // longest single run (cycle zones)
	uint32_t count;              // completed runs
	uint64_t start;              // counter, packet position or start value of the open run
	uint8_t debugFlags;          // AUTO_TIMER_FLAG_*
	uint8_t info;                // kind, blocking, written
	const char *locName;
	uint32_t threadID;
	uint32_t zoneId;             // per thread, from 1
	uint32_t frameCreated;       // the thread's frame counter at creation
	PerformanceInfo *parent;
	PerformanceInfo *nextSibling;
	PerformanceInfo *firstChild;
	PerformanceInfo *lastChild;
	PerformanceInfo *childTree;  // root of the children's lookup tree
};

// Zones on the calling thread.
// One zone record of size bytes, 64-byte aligned, booked to file and line;
// called under the profiler's pool lock. Set by the library's installer.
typedef void *(*AutoTimerRecordAlloc)(uint32_t size, const char *file, int line);
void autoTimerSetRecordAlloc(AutoTimerRecordAlloc alloc);
void autoTimerStart(const char *locName, PerfInfoStaticData *site);
// id: pointer-sized, nonzero; plain stops leave the zone open.
void autoTimerStartWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
void autoTimerStartBlocking(const char *locName, PerfInfoStaticData *site);
void autoTimerStartBlockingWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
void autoTimerStartPacket(Packet *pak, const char *locName, PerfInfoStaticData *site);
void autoTimerStartValue(const char *locName, PerfInfoStaticData *site, uint64_t startValue);
void autoTimerStop(void);
// Closes the zone opened with id and every zone above it.
void autoTimerStopWithID(intptr_t id);
void autoTimerStopChecked(const char *locName);
void autoTimerStopPacket(Packet *pak);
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

// Remote zone flags, by thread id and per-thread zone id (after start-up).
void autoTimerSetBreakPoint(uint32_t threadID, uint32_t zoneId, int on);
// state nonzero: forced open (forced closed cleared); zero: forced closed.
void autoTimerSetForcedOpen(uint32_t threadID, uint32_t zoneId, int state);

// Host function table: a module loaded into a process forwards every zone
// call to the host's profiler.
typedef struct AutoTimerFunctionTable {
	uint32_t version; // 1
	void (*registerPublicState)(AutoTimersPublicState *publicState);
	void (*threadFrameBegin)(const char *threadName);
	void (*threadFrameEnd)(void);
	void (*disableRecursion)(int *didDisable);
	void (*enableRecursion)(int didDisable);
	void (*addValue)(uint64_t amount);
	void (*start)(const char *locName, PerfInfoStaticData *site);
	void (*startWithID)(const char *locName, PerfInfoStaticData *site, intptr_t id);
	void (*startBlocking)(const char *locName, PerfInfoStaticData *site);
	void (*startBlockingWithID)(const char *locName, PerfInfoStaticData *site, intptr_t id);
	void (*startPacket)(Packet *pak, const char *locName, PerfInfoStaticData *site);
	void (*startValue)(const char *locName, PerfInfoStaticData *site, uint64_t startValue);
	void (*stop)(void);
	void (*stopWithID)(intptr_t id);
	void (*stopChecked)(const char *locName);
	void (*stopPacket)(Packet *pak);
	void (*stopValue)(uint64_t endValue);
} AutoTimerFunctionTable;

const AutoTimerFunctionTable *autoTimerGetFunctionTable(void);
void autoTimerSetFunctionTable(const AutoTimerFunctionTable *table);
// Up to 8 public states of other modules, switched with this one's word.
void autoTimerRegisterPublicState(AutoTimersPublicState *publicState);

// Library start-up (once).
void autoTimerInit(void);

// Commands.
void timerSetMaxDepth(int depth);     // 0 gives 1, above 100 gives 100
void timerTestStartWithoutStop(int count);
void timerTrackCallStacks(int enable); // accepted and ignored
int autoTimerGetMaxDepth(void);

// ---- Frame readers (minimal) -------------------------------------------------------
// Each frame write hands its record to every attached reader: a reader that
// joined since the thread's last write gets a full frame, the others an
// incremental one. Called on the writing thread with profiling off there.
typedef void (*AutoTimerFrameCallback)(void *userData, const uint8_t *bytes, uint32_t byteCount);
typedef struct AutoTimerFrameReader AutoTimerFrameReader;
// The first reader switches the profiler on.
AutoTimerFrameReader *autoTimerFrameReaderAttach(AutoTimerFrameCallback callback, void *userData);
// The last reader switches it off and asks every thread to reset at its
// next profiler call. A null holder or reader is ignored.
void autoTimerFrameReaderDetach(AutoTimerFrameReader **reader);

// ---- Inspection of the calling thread (tests, diagnostics) -------------------------
// First top-level zone of root 0 ("Non-Frames") or 1 ("Frames"), null when none.
PerformanceInfo *autoTimerThreadFirstZone(int rootIndex);
// The innermost recorded zone, the call depth (all starts) and recorded depth.
PerformanceInfo *autoTimerThreadTopZone(void);
int autoTimerThreadCallDepth(void);
int autoTimerThreadRecordedDepth(void);
// Test hook: the time-stamp counter the profiler reads (null: __rdtsc).
typedef uint64_t (*AutoTimerCycleSource)(void);
void autoTimerSetCycleSource(AutoTimerCycleSource source);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------
// Call-site macros. Each START has its STOP on every return path. While
// `enabled` is 0 a site costs one test of the word and makes no call; the
// zone key is the address of the site's own static word.
//   PERFINFO_AUTO_START_FUNC()          zone named after the function
//   PERFINFO_AUTO_START(name)           zone with a literal name
//   PERFINFO_AUTO_START_BLOCKING(name)  zone marked blocking (waits)
//   PERFINFO_AUTO_STOP()                closes the innermost zone
//   PERFINFO_AUTO_STOP_FUNC()           closes the function's zone (checked)
//   PERFINFO_AUTO_STOP_CHECKED(name)    closes after comparing the name
//   PERFINFO_AUTO_STOP_START(name)      closes one zone and opens the next
// ---------------------------------------------------------------------------
#if defined(__GNUC__)
#define PERFINFO_ENABLED_ __builtin_expect(autoTimersPublicState.enabled != 0, 0)
#else
#define PERFINFO_ENABLED_ (autoTimersPublicState.enabled != 0)
#endif

#define PERFINFO_AUTO_START_WITH_(fn, name)      \
	do {                                         \
		if (PERFINFO_ENABLED_) {                 \
			static PerfInfoStaticData s_pi_site; \
			fn((name), &s_pi_site);              \
		}                                        \
	} while (0)
#define PERFINFO_AUTO_START(name) PERFINFO_AUTO_START_WITH_(autoTimerStart, name)
#define PERFINFO_AUTO_START_FUNC() PERFINFO_AUTO_START_WITH_(autoTimerStart, __func__)
#define PERFINFO_AUTO_START_BLOCKING(name) PERFINFO_AUTO_START_WITH_(autoTimerStartBlocking, name)
#define PERFINFO_AUTO_STOP()      \
	do {                          \
		if (PERFINFO_ENABLED_)    \
			autoTimerStop();      \
	} while (0)
#define PERFINFO_AUTO_STOP_CHECKED(name)   \
	do {                                   \
		if (PERFINFO_ENABLED_)             \
			autoTimerStopChecked((name));  \
	} while (0)
#define PERFINFO_AUTO_STOP_FUNC() PERFINFO_AUTO_STOP_CHECKED(__func__)
#define PERFINFO_AUTO_STOP_START(name) \
	do {                               \
		PERFINFO_AUTO_STOP();          \
		PERFINFO_AUTO_START(name);     \
	} while (0)
#define PERFINFO_AUTO_THREAD_FRAME_BEGIN(threadName) \
	do {                                             \
		if (PERFINFO_ENABLED_)                       \
			autoTimerThreadFrameBegin((threadName)); \
	} while (0)
#define PERFINFO_AUTO_THREAD_FRAME_END()   \
	do {                                   \
		if (PERFINFO_ENABLED_)             \
			autoTimerThreadFrameEnd();     \
	} while (0)
