// The library's general-purpose expression functions (arithmetic, random
// numbers, strings, variables), under the tag "util" ("UIGen" for
// GenFloatToInt).
//
// Minimal: described by hand until the code generator emits descriptions;
// random points, points, extern variables, entity arrays, enums, colours,
// time and the command functions come later.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The timestamp of a partition (1/3000 s), for GetCurTimeStamp and
// TimeSince when the context's partition is set; null: the process's time.
typedef int64_t (*ExprTimeStampCallback)(int partition);
void exprSetTimeStampCallback(ExprTimeStampCallback callback);

// Registers the library's functions once (any thread; later callers wait
// for the first); later calls do nothing.
void exprLibraryFunctionsRegister(void);

#ifdef __cplusplus
}
#endif
