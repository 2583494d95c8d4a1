// The library's general-purpose expression functions under the tag "util"
// ("UIGen" for GenFloatToInt): arithmetic, random numbers, points, strings,
// tag stripping, variables, extern variables, enums, colours and time.
//
// Each function carries its AUTO_EXPR_FUNC marker; the code generator writes
// their descriptors (start-up step 2 registers them). Minimal: the
// entity-array and command functions come later.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The timestamp of a partition (1/3000 s), for GetCurTimeStamp and
// TimeSince when the context's partition is set; null: the process's time.
typedef int64_t (*ExprTimeStampCallback)(int partition);
void exprSetTimeStampCallback(ExprTimeStampCallback callback);

// Registers the library's functions once, for programs that evaluate before
// (or without) start-up step 2 (any thread; later callers wait for the
// first); later calls do nothing.
void exprLibraryFunctionsRegister(void);

#ifdef __cplusplus
}
#endif
