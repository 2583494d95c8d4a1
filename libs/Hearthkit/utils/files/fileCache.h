// File cache and timestamp cache.
//
// Minimal: the per-frame purge, empty until the cache comes later in this
// file; the timestamp cache asks the file system every time (no directory
// monitor yet).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Drops records not requested for five seconds (the library tick).
void fileCachePurge(void);

// The last-write time of path (seconds since 1970), or -1.
int64_t fileCachedTimestamp(const char *path);
// Stops tracking path.
void fileCacheTimestampRelease(const char *path);

#ifdef __cplusplus
}
#endif
