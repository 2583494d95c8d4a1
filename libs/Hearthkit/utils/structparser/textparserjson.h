// JSON form of structs: a struct described by a field table written as a
// JSON object and created from a parsed JSON object.
//
// Writer: every named data column in table order (not further names of
// another column's storage, IGNORE, START, END, COMMAND or FLATEMBED rows,
// nor columns the masks leave out); member names are the column names in
// lower case. Each element goes through its type's writejsonfile slot, or
// the struct text form (writetext) for types without one. Integers as
// numbers, their enum names or flag-name lists, IP columns as dotted texts,
// "JSON_SECS_TO_RFC822" columns as RFC 822 dates, INT64 quoted, texts
// escaped, references as "@Dict[name]", sub-structs as objects (null when
// absent), polymorph elements as { "Type": {...}}, arrays as [...],
// "DICTIONARY_KEY"/"DICTIONARY_VALUE" arrays as members of the enclosing
// object. So that the output is always JSON: floats are numbers (NaN and
// infinities null), rotations and matrices arrays of their floats, function
// calls {"name": ..., "children": [...]}, MultiVal texts and reference
// names escaped, dictionary keys always strings, an empty dictionary writes
// no stray separator.
//
// Reader: members matched to columns by name without regard to case ("-"
// read as "_" when no column has the name), unknown members ignored; the
// first member that does not fit stops the read with one message. INT64
// columns read their quoted texts with a 64-bit conversion; rotations,
// matrices and function calls read the forms the writer gives.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct JsonItem;
struct FileWrapper;

// Writer options.
#define PARSERJSON_OMIT_DEFAULTS 0x1u // only columns the struct text writer would write
#define PARSERJSON_COMPACT 0x2u       // members separated by "," instead of ",\n"

// Appends the struct as a JSON object to *estr; a null estr writes nothing
// and gives 0. Otherwise ParserWriteJSONFile's result.
int ParserWriteJSON(char **estr, ParseTable *tpi, void *structptr, uint32_t options, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// The same on an open output; a fixup callback that answers event 3 with
// anything but 1 writes nothing and that answer is returned; else 1.
int ParserWriteJSONFile(struct FileWrapper *out, ParseTable *tpi, void *structptr, uint32_t options,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// One column: with index -1 an array column whole, else the one element.
void ParserWriteJSONField(char **estr, ParseTable *tpi, int column, void *structptr, int index, uint32_t options);
// The object writer: column -1 writes every column, another value only that
// one. Returns 1.
int ParserWriteJSONStruct(ParseTable *tpi, int column, void *structptr, struct FileWrapper *out, uint32_t options,
	uint64_t include, uint64_t exclude);

// A new struct from JSON text, or null ("Invalid JSON" when the text does
// not parse); errorEString (may be null) gets the one message.
void *ParserReadJSON(const char *text, ParseTable *tpi, char **errorEString);
// A JSON array of objects appended to *outArray as new structs. "Invalid
// JSON" leaves the array alone; "Not an array" and any element that fails
// destroy the array with every struct in it. Returns success.
int ParserReadJSONArray(const char *text, ParseTable *tpi, void ***outArray, char **errorEString);
// A new struct from a parsed object item, or null.
void *ParserReadJSONItem(const struct JsonItem *item, ParseTable *tpi, char **errorEString);
// Installs the tracked allocator as the JSON hooks (start-up step 5).
void ParserJSONInitHooks(void);

#ifdef __cplusplus
}
#endif
