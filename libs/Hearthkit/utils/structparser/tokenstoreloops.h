// Per-element loops over fixed-array and earray columns for the slots that
// have no column-level form (the shared-memory fixups, the re-applied
// preparse, the leaf-first fixup, the shared-memory check; the compare
// loops are textparserdispatch.h's), the quick may-differ test struct
// comparison runs before a column's compare, and the dirty-byte read.
//
// The field_ calls choose by class: an earray column runs the earray loop,
// a fixed-array column the fixed-array loop, any other column the slot
// once with index 0. An empty slot gives the slot's default.
#pragma once

#include <stdint.h>

#include "parsetable.h"

void fixedarray_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void earray_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void field_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void fixedarray_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void earray_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void field_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, void *fixupContext);
void fixedarray_reapplypreparse(ParseTable *tpi, int column, void *structptr, const char *file, int timestamp,
	int line);
void earray_reapplypreparse(ParseTable *tpi, int column, void *structptr, const char *file, int timestamp, int line);
void field_reapplypreparse(ParseTable *tpi, int column, void *structptr, const char *file, int timestamp, int line);
// 1, or 0 when any element answered 0 (every element is still visited).
int fixedarray_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra);
int earray_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra);
int field_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int kind, void *extra);
// 1, or 0 when any element failed; the earray's own storage must lie in
// shared memory (asserted).
int fixedarray_checksharedmemory(ParseTable *tpi, int column, const void *structptr);
int earray_checksharedmemory(ParseTable *tpi, int column, const void *structptr);
int field_checksharedmemory(ParseTable *tpi, int column, const void *structptr);

// 0 when the column certainly holds the same value in both structs, nonzero
// when it may differ (the column's compare then decides).
int TokenStoreColumnMayDiffer(ParseTable *tpi, int column, const void *lhs, const void *rhs);

// True, and the byte, when the table's structs carry a dirty byte.
int ParserGetDirtyByte(ParseTable *tpi, const void *structptr, uint8_t *value);
