// The storage class of a field table row, read from its type word: where a
// column's elements live (direct or indirect; single, fixed array or
// EArray). Below the token store, so the table registry reads it too.
#pragma once

#include <stdint.h>

// Storage classes: the class of a column is one of these; a type's
// storage_compatibility is a mask of them.
typedef enum TokenStorageType {
	TOK_STORAGE_DIRECT_SINGLE = 0x01,
	TOK_STORAGE_DIRECT_FIXEDARRAY = 0x02,
	TOK_STORAGE_DIRECT_EARRAY = 0x04,
	TOK_STORAGE_INDIRECT_SINGLE = 0x08,
	TOK_STORAGE_INDIRECT_FIXEDARRAY = 0x10,
	TOK_STORAGE_INDIRECT_EARRAY = 0x20,
} TokenStorageType;

// The class of a type word: FIXED_ARRAY wins over EARRAY; INDIRECT shifts
// the class left by 3.
static inline int TokenStoreGetStorageType(uint64_t type)
{
	// Bits 18-20 (EARRAY, FIXED_ARRAY, INDIRECT) index eight 3-bit class
	// numbers: 0, 2, 1, 1, 3, 5, 4, 4.
	uint32_t idx = ((uint32_t)type >> 18) & 7;
	return 1 << ((0x92B250u >> (idx * 3)) & 7);
}

// True when the column's class lies in mask.
static inline int TokenStoreIsCompatible(uint64_t type, uint32_t mask)
{
	return (TokenStoreGetStorageType(type) & (int)mask) != 0;
}
