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
// Also here: the key of a struct as text (ParserGetKeyString,
// ParserGetStructKeyText), the report of a table unfit for text writing and
// the table-name query, and the records of file-loading calls.
#pragma once

#include <stdbool.h>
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
// StructCompare of the two key sub-structs (a null key first).
int ParserCompareStructKeys(void *context, const void *a, const void *b);

// 64-bit value (address of an int64_t) against element.
int ParserCompareInt64ToIntKey(void *context, const void *key, const void *b);
int ParserCompareInt64ToInt64Key(void *context, const void *key, const void *b);
int ParserCompareInt64ToStringKey(void *context, const void *key, const void *b);
int ParserCompareInt64ToReferenceKey(void *context, const void *key, const void *b);

// Text (address of a const char *) against element.
int ParserCompareTextToStringKey(void *context, const void *key, const void *b);
int ParserCompareTextToReferenceKey(void *context, const void *key, const void *b);
// Integer keys: a text that is a name of the key column's enum list stands
// for its value; otherwise the text is read as a decimal number.
int ParserCompareIntKeyText(void *context, const void *key, const void *b);
int ParserCompareInt64KeyText(void *context, const void *key, const void *b);
// Struct keys: the key sub-struct written as text, compared as text keys are.
int ParserCompareTextToStructKey(void *context, const void *key, const void *b);

// Element against element for the column's type: U8, INT16, INT, INT64 ->
// ParserCompareIntKeys; STRING, CURRENTFILE, FILENAME ->
// ParserCompareStringKeys; REFERENCE -> ParserCompareReferenceKeys; STRUCT
// -> ParserCompareStructKeys; any other type or a negative column: null.
ParserCompareFieldFunction ParserGetCompareFunction(ParseTable *tpi, int column);
// 64-bit value against element: INT, INT64, STRING, CURRENTFILE, FILENAME
// and REFERENCE columns; others: null.
ParserCompareFieldFunction ParserGetCompareIntKeyFunction(ParseTable *tpi, int column);
// Text against element: INT -> ParserCompareIntKeyText, INT64 ->
// ParserCompareInt64KeyText, STRING, CURRENTFILE, FILENAME ->
// ParserCompareTextToStringKey, REFERENCE -> ParserCompareTextToReferenceKey,
// STRUCT -> ParserCompareTextToStructKey; others: null.
ParserCompareFieldFunction ParserGetKeyCompareFunction(ParseTable *tpi, int column);

// ---- key texts ---------------------------------------------------------------------

// Appends the key of structptr to *out; true when a key was appended. With
// the registry's key kind: integers as decimal digits (with useEnumNames the
// key column's enum name first), 64-bit ones with "%I64d", texts and referent
// names escaped or as they are (a null or empty text appends nothing and
// answers false), struct keys as their text. Without one: objGetKeyEString or
// objGetEscapedKeyEString. In development mode an unescaped key holding a
// double quote, a backslash or a line feed raises the "BAD_ESCAPING_KEY" alert.
bool ParserGetKeyString_dbg(ParseTable *tpi, const void *structptr, char **out, bool escaped, bool useEnumNames,
	const char *file, int line);
#define ParserGetKeyString(tpi, structptr, out, escaped, useEnumNames) \
	ParserGetKeyString_dbg((tpi), (structptr), (out), (escaped), (useEnumNames), __FILE__, __LINE__)

// The key for messages, in one process-wide 256-byte buffer that the next
// call overwrites: "unknown" without a key column; an empty key leaves the
// buffer as it was. Not locked.
const char *ParserGetStructKeyText(ParseTable *tpi, const void *structptr);

// Reports a table whose registry record holds a reason why it cannot be
// written as text (with its parent and field name when given); nothing
// otherwise.
void ParserReportIllegalTextTable(ParseTable *parentTable, const char *fieldName, ParseTable *tpi);

// The name from the header row or the registry record; null for a null or
// unknown table.
const char *ParserGetTableNameOrNull(ParseTable *tpi);

// ---- load-call records ------------------------------------------------------------------

// One file-loading call: its directories, file mask and the loaded table's
// name.
typedef struct ParserLoadFilesOccurrence {
	char *Dirs;
	char *Mask;
	char *ParseTableName;
	uint8_t WasResourceLoader; // the table was the resource loader's own
} ParserLoadFilesOccurrence;

typedef struct ParserLoadFilesOccurrenceList {
	ParserLoadFilesOccurrence **Occurrences;
} ParserLoadFilesOccurrenceList;

extern ParseTable parse_ParserLoadFilesOccurrence[];
extern ParseTable parse_ParserLoadFilesOccurrenceList[];

// Appends a record of a load call to the process-wide list (never trimmed;
// not locked: loading runs on one thread at a time). The two tables are
// registered on the first call.
void ParserRecordLoadFilesOccurrence(const char *dirs, const char *mask, ParseTable *tpi);
// The process-wide list.
ParserLoadFilesOccurrenceList *ParserGetLoadFilesOccurrences(void);

#ifdef __cplusplus
}
#endif
