// File cache and timestamp cache.
//
// Minimal: the per-frame purge, empty until the cache comes later in this
// file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Drops records not requested for five seconds (the library tick).
void fileCachePurge(void);

#ifdef __cplusplus
}
#endif
