// NamedBitArray: a BitArray whose bits have names. The names come from a
// definition file of "Bit" lines (one name each, indices in file order; the
// command-file rules for includes and comments apply), loaded once and
// shared by every array made from it.
//
//   Bit Visible
//   Bit Selected, Locked     // two bits, one per value
//   include more.bits
//
// The ByName calls do nothing and return 0 for a name the definition does
// not hold. Definitions are loaded and destroyed by one thread.
#pragma once

#include <stdint.h>

#include "bitarray.h"
#include "stashtable.h"
#include "array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemoryPool MemoryPool;

typedef struct NamedBitArrayBit {
	const char *name; // the bit table's copy of the key
	int index;
} NamedBitArrayBit;

typedef struct NamedBitArrayDef {
	char *name;          // the key it is registered under
	StashTable bitTable; // bit name -> NamedBitArrayBit (case-sensitive)
	Array bits;          // the bit records in index order
	MemoryPool *bitPool;
} NamedBitArrayDef;

typedef struct NamedBitArray {
	NamedBitArrayDef *def;
	BitArray *bits; // as many bits as the definition has
} NamedBitArray;

// The registered definition of that file name, else the file read with the
// one word "Bit" and registered under the name; null when the file cannot be
// located.
NamedBitArrayDef *nbaLoadDef(const char *fileName);
NamedBitArrayDef *nbaFindDef(const char *name);
// Frees every definition (arrays made from them must be gone).
void nbaDestroyAllDefs(void);

// The bit's index, or -1.
int nbaDefGetBitIndex(const NamedBitArrayDef *def, const char *name);
// False when the name exists; else the bit gets the next index.
int nbaDefAddBit(NamedBitArrayDef *def, const char *name);
// The name of the bit, or null out of range.
const char *nbaGetBitName(const NamedBitArray *array, int index);

NamedBitArray *nbaCreate(NamedBitArrayDef *def);
// Null when the definition cannot be loaded.
NamedBitArray *nbaCreateFromFile(const char *fileName);
void nbaDestroy(NamedBitArray *array);

// By index: the BitArray calls and their results.
int nbaSetBit(NamedBitArray *array, uint32_t bit);
int nbaClearBit(NamedBitArray *array, uint32_t bit);
int nbaSetOrClearBit(NamedBitArray *array, uint32_t bit, int set);
uint32_t nbaTestBit(const NamedBitArray *array, uint32_t bit);
int nbaSetBitByName(NamedBitArray *array, const char *name);
int nbaClearBitByName(NamedBitArray *array, const char *name);
int nbaSetOrClearBitByName(NamedBitArray *array, const char *name, int set);
uint32_t nbaTestBitByName(const NamedBitArray *array, const char *name);

int nbaAndNot(NamedBitArray *target, const NamedBitArray *mask);
void nbaSetAll(NamedBitArray *array);
void nbaClearAll(NamedBitArray *array);
void nbaInvert(NamedBitArray *array);
uint32_t nbaCountSet(const NamedBitArray *array);
uint32_t nbaGetCapacityBits(const NamedBitArray *array);
void nbaOr(const NamedBitArray *array1, const NamedBitArray *array2, NamedBitArray *output);
void nbaAnd(const NamedBitArray *array1, const NamedBitArray *array2, NamedBitArray *output);
void nbaCopy(const NamedBitArray *input, NamedBitArray *output);
int nbaEqual(const NamedBitArray *array1, const NamedBitArray *array2);

#ifdef __cplusplus
}
#endif
