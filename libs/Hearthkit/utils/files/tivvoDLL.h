// Source-control client DLL wrapper.
//
// Minimal: only the switch; loading the DLL and the wrapped operations come
// later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// off = 1 switches the wrapper off (the DLL is not loaded any more); off = 0
// switches it on again.
void tivvoDLLDisable(int off);
// Whether the wrapper is on.
int tivvoDLLIsEnabled(void);

#ifdef __cplusplus
}
#endif
