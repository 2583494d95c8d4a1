// Whole-struct services over a field table that create no struct: struct
// and field comparison, column matching between two tables and compact
// copies through an allocator. Cloning and field initialisation are in
// textparserclone.h, the struct content checksum in parsetablecrc.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"
#include "textparsercallbacks.h"

// Compare flags.
#define STRUCTCOMPARE_NULL_LEFT_ABSENT 0x01 // a null left struct counts as holding no elements
#define STRUCTCOMPARE_DIRTY_ONLY 0x02       // a right struct whose dirty byte is clear counts as equal
#define STRUCTCOMPARE_SUBTREE 0x08          // the second mask selects whole subtrees, not excluded columns

// Three-way comparison of two structs of the table: a null struct sorts
// first (two nulls are equal); then every column up to the end row in
// order (alias rows skipped; with a non-zero include mask only columns with
// all its bits), the first difference decides. The second mask excludes
// columns with any of its bits, or with STRUCTCOMPARE_SUBTREE marks
// subtrees: a column with every bit of both masks is compared whole (flag
// and second mask dropped), a sub-struct column without them is searched,
// any other column without them is skipped.
int StructCompare(ParseTable *pti, const void *a, const void *b, uint32_t flags, uint64_t include, uint64_t mask);

// One column of two structs (arrays element by element); 0 when equal.
int FieldCompare(ParseTable *pti, int column, const void *a, const void *b, uint32_t flags, uint32_t includeLo,
	uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi);

// ---- column matching ------------------------------------------------------------------

// Appends (eaPush) the column's name to *names and, unless its type code is
// IGNORE, START, END or COMMAND, the names of the alias rows
// (TOK_REDUNDANTNAME, same type code and offset, same param for a BIT).
void ParserColumnGetNames(ParseTable *pti, int column, const char ***names);
// The column of ptiB (alias rows left out) that shares a name, aliases
// included and case ignored, with column of ptiA; -1 when none, and -1
// after an error when two match.
int ParserFindMatchingColumn(ParseTable *ptiA, int column, ParseTable *ptiB);
// Type codes 3 to 24 that hold a plain value (not UNUSED1, FUNCTIONCALL,
// STRUCT, POLYMORPH, STASHTABLE).
bool ParserTypeIsValue(uint32_t typeCode);

// ---- compact copies -------------------------------------------------------------------

// Copies src so that everything it owns lives in memory from
// alloc(allocData, size) (the tracked heap without an allocator): into dest,
// or into a new block of the table's size when dest is null. A table whose
// header marks it plain data is copied as bytes only. Returns dest, or null
// when no block could be had.
void *StructCompress(ParseTable *pti, const void *src, void *dest, CustomMemoryAllocator alloc, void *allocData);
