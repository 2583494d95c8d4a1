// File cache and timestamp cache.
//
// The file cache keeps, per data-relative file name, the file's contents
// and/or its checksum with the time stamp they were taken at, so that asking
// again costs a table lookup and a time-stamp query until the file changes.
// Records not requested for five seconds are dropped by fileCachePurge (the
// library tick). The timestamp cache keeps the last-write time of absolute
// files (the archives and their lock files), refreshed from one directory
// monitor per folder instead of a stat per question.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One cached data file (a struct tag only: the request below has its name).
struct FileCacheData {
	void *data;          // the contents (fileAlloc), or null
	uint32_t size;       // bytes of data
	uint32_t checksum;   // first word of the contents' MD5; 0 when not known
	alignas(8) int64_t timestamp; // fileLastChanged at which data and checksum were taken
	alignas(8) int64_t last_used; // CPU tick count of the last request
};

#define FILECACHE_WANT_CHECKSUM 1
#define FILECACHE_WANT_CONTENTS 2

// The record of name (never null; data-relative after fileRelativePath).
// wanted: FILECACHE_WANT_* bits; once a record holds a part it keeps
// refreshing it. timestamp 0: the file system is asked. The record is the
// cache's: its fields may change under another request.
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow" // the request is named after its record
#endif
struct FileCacheData *FileCacheData(const char *name, int wanted, int64_t timestamp);
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The checksum of a data file (0 when it cannot be read). Declared in file.h
// too.
uint32_t fileCachedChecksum(const char *name);
// The contents of a data file (null when it cannot be read). They stay owned
// by the cache and valid until the next fileCachePurge; a reload by another
// request keeps the old contents until then too.
const void *fileCachedAlloc(const char *name, int *size);
const void *fileCachedAllocAtTime(const char *name, int *size, int64_t timestamp);
// The same, held: the contents stay valid, across purges and reloads, until
// the caller gives them back with fileCachedRelease (any thread).
const void *fileCachedAllocHeld(const char *name, int *size);
void fileCachedRelease(const void *data);

// Requests reuse a record's stored time stamp instead of asking the file
// system (while it is not 0).
void fileCacheSetTrustTimestamps(int trust);

// Drops records not requested for five seconds (the library tick), and the
// contents replaced since the previous purge.
void fileCachePurge(void);
// Records in the cache.
int fileCacheCount(void);

// The last-write time of path (seconds since 1970), or -1.
int64_t fileCachedTimestamp(const char *path);
// Stops tracking path; the folder's monitor goes with its last file.
void fileCacheTimestampRelease(const char *path);
// Folders watched and files tracked.
int fileCacheTimestampFolderCount(void);
int fileCacheTimestampFileCount(void);

// Start-up: the table, the record pool and the locks.
void fileCacheInit(void);
void fileCacheDirInit(void);

// The listings of the two commands.
void fileCacheDump(void);
void fileCacheTimestampDump(void);

// Test hook: the monitor of path's folder reports lost changes.
void fileCacheTimestampLoseChangesForTest(const char *path);
// Test hook: the tick counter the cache reads (null: timerCpuTicks64).
void fileCacheSetTickSourceForTest(int64_t (*ticks)(void));

#ifdef __cplusplus
}
#endif
