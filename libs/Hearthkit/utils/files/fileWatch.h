// File-watcher client: stat and folder listings asked of the FileWatcher
// service when it runs, of the system otherwise.
//
// Minimal: no service connection yet; every call takes the local fallback
// (the run time's stat). The pipe client comes later in this file.
#pragma once

#include "widecrt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The status of a UTF-8 path (either slash): 0 with st filled, -1 when the
// path does not exist.
int fwStat(const char *path, struct _stat64 *st);

#ifdef __cplusplus
}
#endif
