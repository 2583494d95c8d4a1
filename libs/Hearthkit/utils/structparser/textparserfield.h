// Services over one column of a struct: polymorph-table membership, one
// field (or one element) as text or as a MultiVal, struct-wide arithmetic
// (interpolation, rates, integration, cyclic motion, dynamic operations),
// the struct's source-file field, alias rows, and field offsets and struct
// sizes of tables built at run time. Each dispatches by storage class to the
// type's slot in g_tokentable or to the array helpers of
// textparserdispatch.h and textparserarrays.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"

struct MultiVal;

// ---- polymorph tables ------------------------------------------------------------------

// True when a row of the polymorph table names tpi as its subtable. Every
// data row must be a plain STRUCT row (type word exactly TOK_STRUCT_X);
// another row is a development assertion and is skipped.
bool PolyTableContains(ParseTable *polytable, ParseTable *tpi);

// True when the element holds the column's default: param for numbers (an
// F32 param in -1024..1024 is the value itself, any other its bits; a BIT's
// default is its SPECIAL_DEFAULT option), the default text for texts (a null
// default matches an absent or empty text). Other types are never at a
// default.
bool FieldIsDefault(ParseTable *tpi, int column, const void *structptr, int index);

// The row of the polymorph table whose concrete table's object-type column
// holds its default in element: rows in order from 0, rows of type code 0
// skipped, every other row a plain STRUCT row (assertion), a table without
// an object-type column a development assertion that never matches. False
// when no row matches (or no element); *indexOut is set only on a match.
bool StructDeterminePolyType(ParseTable *polytable, const void *element, int *indexOut);
// That row's table, or null.
ParseTable *StructDeterminePolyTable(ParseTable *polytable, const void *element);

// The element at index of a STRUCT or POLYMORPH column (null without struct
// or element) with its table and struct size in *subtableOut and *sizeOut
// (either may be null): a STRUCT column's sub-table, a polymorph element's
// concrete row (an element of no type: development assertion, then the
// first row; no element: null and 0). Any other column type is a fatal
// assertion.
void *StructGetSubtable(ParseTable *tpi, int column, const void *structptr, int index, ParseTable **subtableOut,
	size_t *sizeOut);
// The concrete row of one polymorph element in *indexOut; false when the
// element is absent or of no type. A column of another type is an assertion.
bool StructGetPolyColumnType(ParseTable *tpi, int column, const void *structptr, int index, int *indexOut);

// ---- one column as text ----------------------------------------------------------------

// A column (TokenWriteText) or one element (FieldWriteText) as text into a
// caller buffer: built in a scratch EString of the buffer's size, then
// copied with fast_strcpy_s. False when the text cannot be made (the buffer
// is untouched) or does not fit (the bounded copy reports it and empties the
// buffer).
bool TokenWriteTextToBuffer(ParseTable *tpi, int column, const void *structptr, char *buffer, int bufferSize,
	uint32_t flags);
bool FieldWriteTextToBuffer(ParseTable *tpi, int column, const void *structptr, int index, char *buffer, int bufferSize,
	uint32_t flags);

// ---- one column as a MultiVal --------------------------------------------------------------

// The tomultival slot for one element (1 success; 0 without the slot).
// copyStrings: the MultiVal owns a copy of a text value. typeOnly: with a
// null struct the slot fills an empty MultiVal of the field's kind; a null
// struct without it answers 0.
int FieldToMultiVal(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int copyStrings,
	int typeOnly);
// The frommultival slot for one element; 0 without the slot or struct.
int FieldFromMultiVal(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
// Element 0 of a single field (strings copied); array columns answer 0.
int TokenToMultiVal(ParseTable *tpi, int column, void *structptr, struct MultiVal *out);
int TokenFromMultiVal(ParseTable *tpi, int column, void *structptr, const struct MultiVal *in);

// ---- struct arithmetic ------------------------------------------------------------------
// The column forms run the type's slot over the column (arrays through the
// array helpers: rotations whole, elements below the smaller count of an
// EArray); the struct forms run the column form over every row but alias
// rows. Values keep their type's rounding. A type without the slot is left
// alone.

// out = (1 - t) a + t b
void TokenInterp(ParseTable *tpi, int column, const void *a, const void *b, void *out, float t);
void StructInterp(ParseTable *tpi, const void *a, const void *b, void *out, float t);
// out = (b - a) / dt
void TokenCalcRate(ParseTable *tpi, int column, const void *a, const void *b, void *out, float dt);
void StructCalcRate(ParseTable *tpi, const void *a, const void *b, void *out, float dt);
// out = value + rate dt
void TokenIntegrate(ParseTable *tpi, int column, const void *value, const void *rate, void *out, float dt);
void StructIntegrate(ParseTable *tpi, const void *value, const void *rate, void *out, float dt);
// out = value + amplitude (sin 2pi (frequency (t + dt) + phase) - sin 2pi (frequency t + phase))
void TokenCalcCyclic(ParseTable *tpi, int column, const void *value, const void *amplitude, const void *frequency,
	const void *phase, void *out, float t, float dt);
void StructCalcCyclic(ParseTable *tpi, const void *value, const void *amplitude, const void *frequency,
	const void *phase, void *out, float t, float dt);
// Dynamic operation op with count operand values on dest (source: the
// operand struct of a copy, may be null); seed is the random state.
void TokenApplyDynOp(ParseTable *tpi, int column, int index, int op, const float *values, int count, void *dest,
	const void *src, uint32_t *seed);
void StructApplyDynOp(ParseTable *tpi, int op, const float *values, int count, void *dest, const void *src,
	uint32_t *seed);

// ---- source file --------------------------------------------------------------------------

// The file name held by the table's first CURRENTFILE row (an embedded
// buffer, a pointer, or the first element of a pointer array); null for a
// null struct, a table without the row or an empty array.
const char *ParserGetFilename(ParseTable *tpi, const void *structptr);
// Stores the pooled copy of fileName in that row; nothing for a null struct
// or a table without the row.
void ParserSetFilename(ParseTable *tpi, void *structptr, const char *fileName);

// ---- alias rows -----------------------------------------------------------------------------

// Another row, not an alias, with the same storeoffset and type code (for a
// BIT also the same param): the real row behind an alias. -1 when none.
int ParserFindAliasedColumn(ParseTable *tpi, int column);

// ---- offsets and sizes of tables built at run time ------------------------------------------

// Places the column at *offset and advances it: a single field through its
// calcoffset slot; an EArray handle aligned to the pointer size; a fixed
// array per element. A non-zero storeoffset that changes is an assertion.
void TokenCalcOffset(ParseTable *pti, int iColumn, size_t *offset);

// Sets every row's storeoffset and answers the struct size (a multiple of
// 4). thisTableOnly: this table's rows alone, with the params it has.
// Otherwise the sub-tables' sizes first (each table once, memoised), so
// every STRUCT and POLYMORPH row's param becomes its sub-table's size; an
// embedded sub-struct that leads back to a table being sized is a
// development assertion and gets param 0.
int ParserCalcTableOffsets(ParseTable *tpi, int thisTableOnly);
