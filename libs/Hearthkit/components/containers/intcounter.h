// A small integer histogram in an EArray of key/count records, and a
// separately allocated integer pair.
#pragma once

#include <stdint.h>

typedef struct IntCounter {
	int32_t key;
	int32_t count;
} IntCounter;

typedef struct IntPair {
	int32_t a;
	int32_t b;
} IntPair;

// One zeroed 32-bit integer (utilsFreeMem).
int32_t *intAllocZero(void);
// Adds n to key's record, appending one with count n when key is absent;
// returns the record.
IntCounter *intCounterAdd(IntCounter ***array, int32_t key, int32_t n);
// Sorts the records by count, largest first (equal counts in no particular
// order), and appends copies of the first n to out.
void intCounterTopN(IntCounter ***array, int n, IntCounter ***out);
// Frees every record and the array; the variable becomes null.
void intCounterDestroy(IntCounter ***array);
// A pair record into *out (nothing for a null out); returns it.
IntPair *intPairCreate(IntPair **out, int32_t a, int32_t b);
void intPairDestroy(IntPair **p);
