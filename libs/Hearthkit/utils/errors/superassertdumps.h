// The library's dump file names: the paths of the mini and full dump that
// the crash handler writes and the Razir Oderure client uploads.
//
// minimal: only the fixed names set from outside (the reporter registers
// its own dump files); the computed paths, the dump writes and the log file
// name come later behind this header.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Fixed paths used unchanged (at most 265 characters); null or "" clears
// one.
void superassertSetMiniDumpName(const char *path);
void superassertSetFullDumpName(const char *path);
// The UTF-8 paths; "" while no name is set.
const char *getMiniDumpPathUTF8(void);
const char *getFullDumpPathUTF8(void);

#ifdef __cplusplus
}
#endif
