// HTTP client.
//
// Minimal: the per-frame timeout check, empty until the client comes later
// in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Timeout check over the live clients (the library tick).
void httpClientOncePerFrame(void);

#ifdef __cplusplus
}
#endif
