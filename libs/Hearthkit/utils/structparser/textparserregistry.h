// Structs kept in the Windows registry, whole: a string value holding the
// struct's text form and a 32-bit value "<name>_Length" with its length.
// A key name beginning with "HKEY" (any case) is a full path; any other goes
// under "HKEY_CURRENT_USER\SOFTWARE\Veldane\".
//
// Minimal: the whole form only; the field-by-field form (ParserWriteRegistry,
// ParserReadRegistry) comes later.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the key cannot be opened or a write fails ("rrWriteString failure",
// "rrWriteInt failure"), else 1.
int ParserWriteRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *valueName);
// The reader's result; 0 without touching the struct when the key cannot be
// opened or either value is missing.
int ParserReadRegistryStringified(const char *keyName, ParseTable *pti, void *structptr, const char *valueName);

#ifdef __cplusplus
}
#endif
