// Field addressing and storage classes: where the element of a column
// lives.
//
// Minimal: only the storage class of a type word is here; the element
// accessors of every class come later behind the same names.
#pragma once

#include <stdint.h>

#include "parsetable.h"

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
	int base = (type & TOK_FIXED_ARRAY) ? 2 : (type & TOK_EARRAY) ? 4 : 1;
	return (type & TOK_INDIRECT) ? base << 3 : base;
}

// True when the column's class lies in mask.
static inline int TokenStoreIsCompatible(uint64_t type, uint32_t mask)
{
	return (TokenStoreGetStorageType(type) & (int)mask) != 0;
}
