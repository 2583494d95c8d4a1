// Whole-archive utilities of the hogg library: synchronization (a set of
// destination archives made to hold exactly the entries of a source),
// comparison down to the bytes, and defragmentation (a rewrite by
// synchronization that then takes the archive's place).
//
// Synchronization reads the source on a pool of worker threads
// ("syncHogWorker", started by the first hogSync of the process and kept to
// its end) while the calling thread writes, within a memory cap. One
// synchronization runs at a time in a process.
#pragma once

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HogFile HogFile;

// Synchronization flags.
#define HOGSYNC_VERIFY 0x1        // hogDefrag: the result must compare equal to the original
#define HOGSYNC_KEEP_BOTH 0x2     // hogDefrag: the original is not replaced
#define HOGSYNC_EXACT_RESERVE 0x4 // reserve the source's used-file count (else 1.15 times it)
#define HOGSYNC_SKIP_MUTEX 0x8    // skip-mutex mode on the source instead of single-app mode
#define HOGSYNC_UNPACK 0x10       // every entry is written uncompressed

// Comparison flags.
#define HOGDIFF_IGNORE_TIMESTAMPS 0x1
#define HOGDIFF_SKIP_MUTEX 0x2

// Worker count (before the first synchronization; default the physical
// cores) and the memory cap of the workers' buffers (default 1 GiB).
void hogSyncSetThreadCount(int n);
void hogSyncSetMaxMemory(uint64_t bytes);

// Makes dest_path ("<base>.hogg", then "<base>1.hogg", "<base>2.hogg" ... as
// they exist or are needed) hold exactly the entries of src_path: entries
// the source lacks or holds differently are deleted, the missing ones
// copied. max_size 0: one destination of any size. dest_flags: the
// destinations' create flags; dl_journal_size 0: the source's. Returns 0,
// -1 when the source or the first destination cannot be opened, or the
// number of entries that could not be copied.
int hogSync(const char *dest_path, const char *src_path, uint64_t max_size, uint32_t dest_flags,
	uint32_t dl_journal_size, uint32_t sync_flags);

// Figures of the last synchronization.
typedef struct HogSyncStats {
	int pruned;
	int to_copy;
	int copied;
	int not_copied;
	uint64_t bytes_copied;       // bytes read from the source as stored
	int64_t peak_bytes_in_flight; // buffers held by the workers at once
	int peak_waiting;            // read actions waiting to be written at once
	int memory_waits;            // waits of a worker for memory under the cap
} HogSyncStats;
void hogSyncGetLastStats(HogSyncStats *out);

// Test hooks: the worker's pauses (null: Sleep), and the allocation of an
// entry's buffer (null: the tracked heap; returning null fails it).
typedef void (*HogSyncSleepHook)(DWORD ms);
void hogSyncSetSleepHookForTest(HogSyncSleepHook fn);
typedef void *(*HogSyncAllocHook)(const char *name, size_t bytes);
void hogSyncSetAllocHookForTest(HogSyncAllocHook fn);

// 0 when the two archives hold the same entries, -1 otherwise or when either
// cannot be opened. verbose 0 prints the differences, 1 also progress, 2
// also checksum warnings.
int hogDiff(const char *first_path, const char *second_path, int verbose, uint32_t flags);

// Rewrites the archive into "<path without extension>.temp.hogg" by
// synchronization and, unless HOGSYNC_KEEP_BOTH, moves it into the
// archive's place in one step; the original is kept whenever an entry
// could not be copied. Does nothing while the master disk layout is in use.
// Returns 0, -1, or the synchronization's code; temp_name_out (may be null)
// gets the temporary name.
int hogDefrag(const char *path, uint32_t dl_journal_size, uint32_t sync_flags, char *temp_name_out,
	int temp_name_size);

#ifdef __cplusplus
}
#endif
