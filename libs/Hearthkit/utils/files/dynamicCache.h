// Dynamic cache of derived data files.
//
// Minimal: the per-frame check and the pending count, which do nothing until
// the cache itself comes later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Per-frame check (the library tick), with the seconds since the last frame.
void dynamicCacheCheckAll(float frameSeconds);
// Operations queued and not finished.
int dynamicCachePendingCount(void);

#ifdef __cplusplus
}
#endif
