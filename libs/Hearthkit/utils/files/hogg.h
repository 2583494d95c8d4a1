// Hogg archives.
//
// Minimal: the pending operation count of all open archives (none can be
// open yet); the archive handles come later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Pending operations minus pending releases, all handles.
int hogTotalPendingOperationCount(void);

#ifdef __cplusplus
}
#endif
