// Structs kept in the Windows registry, field by field (one string value per
// column, named after it, holding the column's text form) or whole (a
// string value holding the struct's text form and a 32-bit value
// "<name>_Length" with its byte count). A key name beginning with "HKEY"
// (any case) is a full path; any other goes under
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\". A missing key is created by the
// first write.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes every named column (not a further name of another column's
// storage) that passes the masks (a non-zero include mask: every bit of
// both halves; no exclude bit) as its text form (at most 1023 characters);
// a column without a text form is left out. 0 when the key cannot be
// opened, else 1.
int ParserWriteRegistry(const char *keyName, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// Sets every named column from the value of its name; 1 when every value
// was there, 0 when any was missing (the others are still set).
int ParserReadRegistry(const char *keyName, ParseTable *pti, void *structptr);

// 0 when the key cannot be opened or a write fails ("rrWriteString failure",
// "rrWriteInt failure"), else 1.
int ParserWriteRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *valueName);
// The reader's result; 0 without touching the struct when the key cannot be
// opened, either value is missing or of another type, the length is above
// 16 MiB, or the text is not of that length.
int ParserReadRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, const char *valueName);

#ifdef __cplusplus
}
#endif
