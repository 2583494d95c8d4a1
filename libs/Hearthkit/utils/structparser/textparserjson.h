// JSON form of structs: a struct described by a field table written as a
// JSON object and created from a parsed JSON object.
//
// Minimal: the writer takes the columns stored directly or as a single
// pointer of the integer, bool, float and text types (others are left out;
// floats print with "%g", infinity and NaN as null), ignores the
// omit-defaults option and the column masks; the reader fills the same
// columns and refuses arrays and sub-structs. Arrays, sub-structs, enum and
// flag names, IP, dates, references, display messages, dictionaries,
// output-name lists, ParserReadJSONArray and the file forms come later
// behind the same names.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct JsonItem;

#define PARSERJSON_OMIT_DEFAULTS 0x1u
#define PARSERJSON_COMPACT 0x2u

// Appends the struct as a JSON object to *estr; a null estr writes nothing
// and gives 0, else 1.
int ParserWriteJSON(char **estr, ParseTable *tpi, void *structptr, uint32_t options, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// A new struct from JSON text, or null ("Invalid JSON" when the text does
// not parse); errorEString (may be null) gets the one message. A number an
// integer column cannot hold fails its member (the text is outside input:
// it never reaches the store's truncation check).
void *ParserReadJSON(const char *text, ParseTable *tpi, char **errorEString);
// A new struct from a parsed object item, or null.
void *ParserReadJSONItem(const struct JsonItem *item, ParseTable *tpi, char **errorEString);
// Installs the tracked allocator as the JSON hooks (start-up step 5).
void ParserJSONInitHooks(void);

#ifdef __cplusplus
}
#endif
