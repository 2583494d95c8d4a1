// The expression language's function registry.
//
// Minimal: only the checksum of a registered function's descriptor, which
// binary struct files record as a dependency; no function is registered
// until the expression core comes, so every name gives 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The Adler-32 checksum of the registered function's descriptor; 0 for a
// name no function has.
uint32_t exprFuncGetCRCByName(const char *name);

#ifdef __cplusplus
}
#endif
