// The struct parser's calls on structs described by a field table (the
// ParseTable rows of the struct's type): table size, init, de-init,
// destroy, copy and override. Struct-parser calls return 1 on success and
// 0 on failure.
//
// Minimal: field tables, the table registry, the init, de-init and copy
// plans and the override walk come later behind these calls, with the same
// names and arguments. Until then no table can be registered, so these calls
// have nothing to walk: ParserGetTableSize answers 0, and for a non-null
// struct each other call reports
// "<call>: field tables are not available yet" through Errorf, leaves the
// struct's memory untouched (StructDestroyVoid does not free it either, as
// nothing says it came from the struct allocator) and fails.
#pragma once

#include <stdint.h>

typedef struct ParseTable ParseTable;

// Struct byte size of the table; 0 while no table is registered.
int ParserGetTableSize(ParseTable *pti);

// Index of the table's KEY column, or -1 (always -1 while no table is
// registered).
int ParserGetTableKeyColumn(ParseTable *pti);

// The text stored in a column element of the struct: the address of a text
// held inside the struct, the pointer of a text held by pointer; null for
// other columns (always null while no table is registered).
const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, void *unused);

// Initialises memory the caller owns (defaults, per-instance fields, the
// creation comment: null makes one, 1 keeps the template's, anything else is
// stored); returns the table fixup callback's answer to the init event, or 0.
int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line);
#define StructInit(pti, structptr) StructInit_dbg((pti), (structptr), NULL, __FILE__, __LINE__)

// Releases everything the struct owns and leaves its memory; null: nothing.
void StructDeInitVoid(ParseTable *pti, void *structptr);

// StructDeInitVoid, then the struct's memory goes back to the struct
// allocator; a null struct frees nothing and calls no fixup.
void StructDestroyVoid(ParseTable *pti, void *structptr);

// Copies source into dest (both of the table): plain bytes in bulk, owning
// fields through their copy callbacks, restricted to the fields that have
// every bit of requiredMask (when non-zero) and none of excludedMask.
int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask);

// Copies into dest the fields that src marks as set (its used-field bits);
// appendArrays appends struct arrays instead of replacing them, mergeKeyed
// merges keyed struct arrays by key, copyFlags deep-copies. Returns 0 when src
// marks nothing.
int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags);

// Byte-swaps every field of the struct in place by its field table, for
// big-endian hosts. This host is little-endian: the struct is left as is.
inline void EndianSwapStruct(ParseTable *pti, void *structptr)
{
	(void)pti;
	(void)structptr;
}
