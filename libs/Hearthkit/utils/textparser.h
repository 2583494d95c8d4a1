// The struct parser's calls on structs described by a field table (the
// ParseTable rows of the struct's type): create, init, de-init, destroy,
// copy and override. The table registry and its queries are in
// parsetableinfo.h, the rows in parsetable.h. Struct-parser calls return 1
// on success and 0 on failure.
//
// Minimal: the init, de-init and copy plans and the override walk come
// later behind these calls, with the same names and arguments. Until then:
// - StructCreate gives zero-filled memory of the table's size, StructInit
//   zero-fills; no defaults are applied;
// - StructDeInitVoid and StructDestroyVoid release what the rows own: texts
//   held by pointer (TOK_STRING_X, neither pooled, EString nor unowned),
//   EStrings, indirect sub-structs and EArrays of them, value EArrays;
// - copy and override still fail.
// For a table without a size (no header row, never registered) and a
// non-null struct each call reports "<call>: field tables are not available
// yet" through Errorf, leaves the struct's memory untouched and fails.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"
#include "parsetableinfo.h"

// A new struct of the table, or null (reported) when the table has no size.
void *StructCreate_dbg(ParseTable *pti, const char *comment, const char *file, int line);
#define StructCreate(pti) StructCreate_dbg((pti), NULL, __FILE__, __LINE__)
#define StructDestroy(pti, structptr) StructDestroyVoid((pti), (structptr))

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
