// Speed and comparison runs of core modules: console routines that time a
// module from above it, so the module itself needs neither the timers nor
// the containers the run uses.
#pragma once

#include <stdint.h>

#include "hashfunctions.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocator speed: 10000 rounds of 100 allocations (sizes drawn below 50)
// and their frees; prints "%1.3fM memory ops/second (%1.3fs spent timing)\n".
void memTrackSpeedTest(void);

// Times 1,000,000 calls each of quick_sprintf("%s/%s"), strCombine and the
// runtime formatter on the same strings and prints the seconds.
void quickSprintfSpeedTest(void);

struct StashSetImp;
// Collision and speed comparison of one function over the strings of a set;
// prints "%s : %d collisions (%.1f%%), %1.5fs\n".
void hashFunctionTestOne(const struct StashSetImp *pStrings, HashFunction fn, const char *pcLabel);
// All six comparisons over a set of strings, in the command's order.
void hashFunctionTestOnSet(const struct StashSetImp *pStrings);
// Bits of the comparison table for n strings: pow2Ceil(n x 1.5 truncated).
uint32_t hashFunctionTestTableBits(uint32_t uiNumStrings);
// Console command: compares every function over the string cache's strings
// (stringCacheGetStashSet() of the string cache).
void hashFunctionTest(int dummy);

#ifdef __cplusplus
}
#endif
