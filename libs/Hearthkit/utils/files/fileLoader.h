// Background file loader.
//
// Minimal: delivery and the pending count, which do nothing before the
// loader (later in this file) has had a request.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Delivers completed loads on the calling thread (the library tick).
void fileLoaderCheck(void);
// Loads queued and not delivered.
int fileLoaderPendingCount(void);

#ifdef __cplusplus
}
#endif
