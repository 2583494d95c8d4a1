// Key comparators: order structs, or a search value against a struct, by
// one key column, for sorting and searching indexed struct arrays.
//
// Every comparator takes a ParserCompareContext (the table and key column)
// and two addresses: of struct pointers, or of a search value (a 64-bit
// integer, a text pointer) and then of a struct pointer. The result is below,
// equal to or above 0 as the first operand orders before, with or after the
// second.
//
// Text keys compare byte by byte with A-Z folded to lower case and bytes
// taken as signed 8-bit values: the first differing folded byte decides, the
// terminating NUL counting as 0, so bytes 128..255 order before the NUL and
// before every ASCII byte. A null text is the empty text.
//
// Minimal: string, integer and reference keys. Struct keys (through
// StructCompare), the text-against-integer-key comparators and the
// text-search chooser ParserGetKeyCompareFunction come later in this module.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParserCompareContext {
	ParseTable *tpi;
	int column;
} ParserCompareContext;

typedef int (*ParserCompareFieldFunction)(void *context, const void *a, const void *b);

// The signed-byte, A-Z-folded order of two texts (null as "").
int ParserCompareKeyTexts(const char *a, const char *b);

// Element against element (addresses of struct pointers).
int ParserCompareIntKeys(void *context, const void *a, const void *b);
int ParserCompareStringKeys(void *context, const void *a, const void *b);
int ParserCompareReferenceKeys(void *context, const void *a, const void *b);

// 64-bit value (address of an int64_t) against element.
int ParserCompareInt64ToIntKey(void *context, const void *key, const void *b);
int ParserCompareInt64ToInt64Key(void *context, const void *key, const void *b);
int ParserCompareInt64ToStringKey(void *context, const void *key, const void *b);
int ParserCompareInt64ToReferenceKey(void *context, const void *key, const void *b);

// Text (address of a const char *) against element.
int ParserCompareTextToStringKey(void *context, const void *key, const void *b);
int ParserCompareTextToReferenceKey(void *context, const void *key, const void *b);

// Element against element for the column's type: U8, INT16, INT, INT64 ->
// ParserCompareIntKeys; STRING, CURRENTFILE, FILENAME ->
// ParserCompareStringKeys; REFERENCE -> ParserCompareReferenceKeys; any
// other type or a negative column: null.
ParserCompareFieldFunction ParserGetCompareFunction(ParseTable *tpi, int column);
// 64-bit value against element: INT, INT64, STRING, CURRENTFILE, FILENAME
// and REFERENCE columns; others: null.
ParserCompareFieldFunction ParserGetCompareIntKeyFunction(ParseTable *tpi, int column);

#ifdef __cplusplus
}
#endif
