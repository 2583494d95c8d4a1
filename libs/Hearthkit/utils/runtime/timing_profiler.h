// Zone profiler: named, nested zones per thread, thread frames, recursion
// control, a depth limit, remote zone flags and the host function table. A
// call site tests autoTimersPublicState.enabled and makes no call while it
// is 0.
//
// Each frame write becomes one bit-packed record in a FragmentedBuffer,
// shared by reference among the readers whose streams want it. The first
// stream switches the profiler on and the last one off.
#pragma once

#include <stdint.h>

#include "intrinsics.h"

typedef struct Packet Packet;
typedef struct FragmentedBuffer FragmentedBuffer;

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

extern HK_HIDDEN AutoTimersPublicState autoTimersPublicState;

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
// A packet's current position for packet zones (its size while it is being
// written, its read index otherwise), handed in by the packet layer when its
// module starts (net/packet); without it every packet stands at 0 and packet
// zones count their runs only.
typedef int (*AutoTimerPacketPosition)(const Packet *pak);
void autoTimerSetPacketPosition(AutoTimerPacketPosition position);
HK_HIDDEN void autoTimerStart(const char *locName, PerfInfoStaticData *site);
// id: pointer-sized, nonzero; plain stops leave the zone open.
void autoTimerStartWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
HK_HIDDEN void autoTimerStartBlocking(const char *locName, PerfInfoStaticData *site);
void autoTimerStartBlockingWithID(const char *locName, PerfInfoStaticData *site, intptr_t id);
void autoTimerStartPacket(Packet *pak, const char *locName, PerfInfoStaticData *site);
void autoTimerStartValue(const char *locName, PerfInfoStaticData *site, uint64_t startValue);
HK_HIDDEN void autoTimerStop(void);
// Closes the zone opened with id and every zone above it.
void autoTimerStopWithID(intptr_t id);
HK_HIDDEN void autoTimerStopChecked(const char *locName);
void autoTimerStopPacket(Packet *pak);
void autoTimerStopValue(uint64_t endValue);
void autoTimerAddValue(uint64_t amount);

// Thread frames: main loops call Begin at the top of each pass.
HK_HIDDEN void autoTimerThreadFrameBegin(const char *threadName);
HK_HIDDEN void autoTimerThreadFrameEnd(void);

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

// Library start-up (once): the profiler's own part, then its cleanup thread
// and process server. Defined with those threads (profilerstart.cpp).
void autoTimerInit(void);
// The profiler's own part; 1 when it ran now (not before, no host table).
int autoTimerInitCore(void);

// Commands.
void timerSetMaxDepth(int depth);     // 0 gives 1, above 100 gives 100
void timerTestStartWithoutStop(int count);
void timerTrackCallStacks(int enable); // accepted and ignored
int autoTimerGetMaxDepth(void);

// ---- Readers and streams -----------------------------------------------------------
// A reader collects the records meant for its streams until its consumer
// reads them; each stream sees each record once. Records are shared by
// reference; a reader whose unread bytes reach 50,000,000 is cut off.
typedef struct AutoTimerReader AutoTimerReader;
typedef struct AutoTimerReaderStream AutoTimerReaderStream;

enum {
	AUTO_TIMER_READER_MSG_NEW_BUFFER = 0,     // a record to consume
	AUTO_TIMER_READER_MSG_WAIT = 1,           // nothing unread: the consumer should wait
	AUTO_TIMER_READER_MSG_BUFFER_AVAILABLE = 2 // a record arrived while the consumer waited
};

#define AUTO_TIMER_READER_CUTOFF_BYTES 50000000u

typedef struct AutoTimerReaderMsg {
	int msgType;
	void *userData;                   // the reader's
	FragmentedBuffer *buffer;         // new buffer: the record (bit mode; read it, never write)
	uint32_t buffersLeft;             // new buffer: records still unread after this one
	uint32_t streamCount;             // new buffer: this reader's streams that want it
	AutoTimerReaderStream *const *streams;
	void *const *streamUserData;
	int *stop;                        // new buffer: set to end this read
} AutoTimerReaderMsg;

typedef void (*AutoTimerReaderCallback)(const AutoTimerReaderMsg *msg);

int autoTimerReaderCreate(AutoTimerReader **readerOut, AutoTimerReaderCallback callback, void *userData);
// Attaches a stream; its first record is a "FirstInfo", then every frame.
int autoTimerReaderStreamCreate(AutoTimerReader *reader, AutoTimerReaderStream **streamOut, void *userData);
// A null holder or stream is ignored.
void autoTimerReaderStreamDestroy(AutoTimerReaderStream **streamInOut);
// Frees a reader that has no streams.
void autoTimerReaderDestroy(AutoTimerReader **readerInOut);
// Delivers unread records to the callback (on the calling thread).
void autoTimerReaderRead(AutoTimerReader *reader);
void *autoTimerReaderStreamGetUserData(const AutoTimerReaderStream *stream);
uint32_t autoTimerReaderGetUnreadCount(const AutoTimerReader *reader);
uint64_t autoTimerReaderGetUnreadBytes(const AutoTimerReader *reader);
int autoTimerReaderIsCutOff(const AutoTimerReader *reader);
uint32_t autoTimerReaderGetStreamCount(void);

// Hands a finished record to the readers: forAll, or to the streams whose
// sequence number lies in (low, high]. Takes the buffer; frees it when no
// reader wants it.
void autoTimerDistributeBuffer(FragmentedBuffer *fb, int forAll, uint32_t low, uint32_t high);

// Record encodings (bits least significant first).
int autoTimerWritePacked32(FragmentedBuffer *fb, uint32_t value);
int autoTimerWritePacked64(FragmentedBuffer *fb, uint64_t value);
// A "FirstInfo" record of the threads known now.
FragmentedBuffer *autoTimerCreateFirstInfo(void);

// A tap: one reader with one stream whose records are handed over as bytes
// on the thread that wrote them. Handy where only the profiler's being on
// matters.
typedef void (*AutoTimerFrameCallback)(void *userData, const uint8_t *bytes, uint32_t byteCount);
typedef struct AutoTimerFrameReader AutoTimerFrameReader;
AutoTimerFrameReader *autoTimerFrameReaderAttach(AutoTimerFrameCallback callback, void *userData);
void autoTimerFrameReaderDetach(AutoTimerFrameReader **reader);

// ---- Services of the profiler's threads --------------------------------------------
// Installed by autoTimerInit: the thread started with the first stream and
// the figures of the "FirstInfo" record.
typedef struct AutoTimerServices {
	void (*startSystemStatsThread)(void);
	uint64_t (*cpuCyclesPerSecond)(void);
	uint32_t (*cpuCountReal)(void);
	uint32_t (*cpuCountVirtual)(void);
} AutoTimerServices;
void autoTimerSetServices(const AutoTimerServices *services);

// Manual-reset event set while at least one stream exists (null before the first).
void *autoTimerGetHasReadersEvent(void);
// Cleanup: the auto-reset event set when a thread record is created.
void *autoTimerGetNewThreadEvent(void);
void autoTimerSetCleanupThreadId(uint32_t threadId);
// Under the thread list's lock: frees the records marked dead (writing each
// one's last frame, flagged dead) and hands the handle of every record not
// yet added to add(context, handle, record).
typedef void (*AutoTimerAddThreadHandle)(void *context, void *threadHandle, void *threadRecord);
void autoTimerCleanupRefresh(AutoTimerAddThreadHandle add, void *context);
void autoTimerCleanupMarkDead(void *threadRecord);
// Statistics: a record for a thread of this process not yet known.
void autoTimerAddThreadById(uint32_t threadId);
// One "ScanFrame" of the threads' operating-system times (when any changed).
void autoTimerSendScanFrame(void);
void autoTimerClearScanBaselines(void);
// The optional process-times entry points (null when missing).
int autoTimerQueryProcessCycleTime(void *process, uint64_t *cycles);
int autoTimerQueryProcessTimes(void *process, uint64_t *user, uint64_t *kernel);
// The thread list, known thread ids (tests, the statistics thread).
int autoTimerIsThreadKnown(uint32_t threadId);
// Development mode or a debugger: remote breakpoint and forced-open
// requests are acted on only then.
int autoTimerRemoteFlagsAllowed(void);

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
// Test hook: the thread's operating-system times (cycles, and user and
// kernel time in 100-nanosecond units) read at frame edges (null: the
// system's QueryThreadCycleTime and GetThreadTimes).
typedef void (*AutoTimerThreadTimesSource)(uint64_t *cycles, uint64_t *user, uint64_t *kernel);
void autoTimerSetThreadTimesSource(AutoTimerThreadTimesSource source);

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
