// Background file loader: one thread, "fileLoaderThread", that reads data
// files and archive entries and runs work items (exec actions), highest
// priority first, oldest first on ties. Loads are handed back on the thread
// that calls fileLoaderCheck (the library tick, once per frame); work items
// and the archive loads' loader-thread callbacks run on the loader thread.
// A patch client may hold back requests through the request hooks. The
// loader keeps a ring of its last 256 timed operations for throughput
// statistics.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HogFile HogFile;

// A LOAD completion, on the delivering thread: the name as requested, the
// whole file (one zero byte after it, not counted; null when unreadable) and
// its length. The callback owns bytes (free with hkFree).
typedef void (*FileLoaderLoadFunc)(const char *filename, void *bytes, int count, void *userData);
// An archive load's callbacks: the pooled entry name, the uncompressed bytes
// and count (null, 0 when the compressed bytes were taken), the stored
// compressed bytes and count (null, 0 when none) and the entry's checksum.
// All result fields are clear when the entry is missing. The completion
// callback owns both buffers (free with hkFree).
typedef void (*FileLoaderHoggFunc)(const char *filename, void *bytes, int count, void *compressed,
	int compressedCount, uint32_t checksum, void *userData);
// A work item, on the loader thread.
typedef void (*FileLoaderExecFunc)(const char *userText, void *userData);

// Request hook: 0 the file is ready, 1 or 2 it is being patched (ask the
// still-patching hook from then on), 3 ask again later.
typedef int (*FileLoaderRequestHook)(const char *filename);
// Still-patching hook: true while the file must still be held.
typedef int (*FileLoaderPatchingHook)(const char *filename);
// Called by the loader thread when work is pending but none could run.
typedef void (*FileLoaderIdleHook)(void);

// Loads a data file (data-relative, existing; a development check). A
// priority below 0 is never run.
void fileLoaderRequestLoad(const char *filename, int priority, FileLoaderLoadFunc callback, void *userData);
// Loads an archive entry: its compressed bytes when it is stored compressed
// and uncompressedOnly is 0, else the uncompressed bytes. threadCallback
// (optional) runs on the loader thread, callback on the delivering thread.
void fileLoaderRequestLoadFromHogg(HogFile *hog, const char *entryName, int priority, int uncompressedOnly,
	FileLoaderHoggFunc threadCallback, FileLoaderHoggFunc callback, void *userData);
// Runs fn (userText, userData) on the loader thread. userText is pooled
// with its case (as is an archive request's entry name). An
// uncounted item is not in the pending counts and never held for patching.
void fileLoaderRequestExec(const char *userText, int priority, int uncounted, FileLoaderExecFunc fn, void *userData);

// A job: called on the loader thread with the queued path and data.
typedef void (*FileLoaderJobFunc)(const char *path, void *data);

// Queues a job on the loader thread (started on first use), which calls
// callback with a copy of the path and the data. Jobs are counted work items
// of priority 0, so jobs run one at a time in the order queued. flags:
// reserved, 0.
void fileLoaderQueueJob(const char *path, int flags, FileLoaderJobFunc callback, void *data);

// Delivers completed loads on the calling thread (the library tick).
void fileLoaderCheck(void);
// Completed-but-undelivered, being-delivered and queued counted actions.
int fileLoaderActionsPending(void);
// Loads and jobs queued and not finished: fileLoaderActionsPending.
int fileLoaderPendingCount(void);
// Actions held for patching.
int fileLoaderPatchingCount(void);
// Installs the hooks (any may be null).
void fileLoaderSetHooks(FileLoaderRequestHook requestHook, FileLoaderPatchingHook patchingHook,
	FileLoaderIdleHook idleHook);
// Actions queued since the start, counted ones only.
int fileLoaderTotalQueued(void);

// ---- Timing ring -------------------------------------------------------------------

enum {
	FILELOADER_TIMING_READ = 0,
	FILELOADER_TIMING_SECOND = 1,
	FILELOADER_TIMING_EXEC = 3,
	FILELOADER_TIMING_COUNT = 256,
};

// One timed operation; start and end in processor ticks (timerCpuTicks64).
typedef struct FileLoaderTiming {
	alignas(8) int64_t start;
	alignas(8) int64_t end;
	alignas(8) int64_t bytes;
	int32_t kind;
	int32_t pad;
} FileLoaderTiming;

typedef struct FileLoaderStats {
	float opsPerSecond;
	float kbPerSecond;         // read bytes over the window
	float kbPerSecondReading;  // read bytes over the time spent reading
	float kbPerSecondSecond;   // second-kind bytes over their time
	float idleFraction;
} FileLoaderStats;

// The statistics, the ring's next index and the ring as one block.
typedef struct FileLoaderStatsBlock {
	FileLoaderStats stats;
	int32_t next;
	FileLoaderTiming ring[FILELOADER_TIMING_COUNT];
} FileLoaderStatsBlock;

#ifdef __cplusplus
static_assert(sizeof(FileLoaderTiming) == 32, "a timing record is 32 bytes");
static_assert(sizeof(FileLoaderStatsBlock) == 8216, "statistics, index and ring are 8216 bytes");
#endif

void fileLoaderTimingAddRead(int64_t start, int64_t end, int64_t bytes);
void fileLoaderTimingAddSecond(int64_t start, int64_t end, int64_t bytes);
void fileLoaderTimingAddExec(int64_t start, int64_t end);
// Opens a read record at the current slot (start and end now, no bytes)
// without advancing; closing sets its bytes and end and advances.
void fileLoaderTimingOpenRead(void);
void fileLoaderTimingCloseRead(int64_t bytes);
// Recomputes the statistics from the ring (unchanged while the ring spans
// no time).
void fileLoaderComputeStats(void);
void fileLoaderGetStats(FileLoaderStats *out);
void fileLoaderGetStatsBlock(FileLoaderStatsBlock *out);
// Test hook: clears the ring and the statistics.
void fileLoaderTimingResetForTest(void);

// The process-wide switch: while set, file writes that could go to the
// loader thread are done at once on the calling thread. Default 0.
int hearthkitSyncFileWrites(void);
void hearthkitSetSyncFileWrites(int on);

#ifdef __cplusplus
}
#endif
