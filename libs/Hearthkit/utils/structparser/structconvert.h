// Conversion of structs between two field tables.
//
// Minimal: only the field-by-field copy StructConvertInternal is here; the
// conversion through text (StructConvert) and the safe text forms
// (ParserReadTextSafe, ParserWriteTextSafe) come later behind this header.
#pragma once

#include <stdint.h>

#include "parsetable.h"

// Copies the fields of source (of sourceTable) into target (of targetTable,
// already initialised), matching columns by name, aliases counted on both
// sides. The masks are the 64-bit include and exclude masks in halves. The
// result is the highest reached: 0 everything copied, 1 a source field has
// no match, 2 a matched pair could not be copied (different array kinds, or
// types that cannot go through text), above 2 from the copy routines. Each
// problem adds one line to *errorText (an EString; may be null). Target
// columns no source column matched keep what they hold.
int StructConvertInternal(ParseTable *sourceTable, const void *source, ParseTable *targetTable, void *target,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, char **errorText);
