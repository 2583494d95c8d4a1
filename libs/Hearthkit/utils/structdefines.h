// Enum tables: StaticDefine lists of name/value pairs that the code
// generator emits beside each enum and registers by name.
//
// Minimal: only the list format and the two walks the profiler's enum zones
// need are here; registration, the fast lookup records, dynamic Define
// contexts and the other lookups come with the struct parser.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One entry: a key text, or a small marker (below) in place of it.
typedef struct StaticDefine {
	const char *key;
	intptr_t value;
} StaticDefine;

#define DEFINE_END ((const char *)0)      // end of the list
#define DEFINE_INT ((const char *)1)      // following values are 32-bit integers
#define DEFINE_STRING ((const char *)2)   // following values point to value texts
#define DEFINE_DYNAMIC ((const char *)3)  // entries of a Define context (value: its handle variable)
#define DEFINE_TAIL ((const char *)5)     // lookups continue in the list at value

// Smallest and largest integer value (signed); both 0 for an empty list.
void StaticDefineGetMinMax(const StaticDefine *list, int *minOut, int *maxOut);
// The key text of an integer value, or null.
const char *StaticDefineIntRevLookup(const StaticDefine *list, int value);

#ifdef __cplusplus
}
#endif
