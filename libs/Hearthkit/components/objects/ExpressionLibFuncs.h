// The library's general-purpose expression functions (arithmetic, random
// numbers, strings, variables), under the tag "util" ("UIGen" for
// GenFloatToInt).
//
// Minimal: described by hand until the code generator emits descriptions;
// random points, points, extern variables, entity arrays, enums, colours,
// time and the command functions come later.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers the library's functions once (any thread; later callers wait
// for the first); later calls do nothing.
void exprLibraryFunctionsRegister(void);

#ifdef __cplusplus
}
#endif
