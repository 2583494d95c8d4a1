// Conversion of structs between two field tables: through the text form
// (StructConvert), field by field matched by name (StructConvertInternal),
// and the safe text forms that store the table's description beside the
// struct text so that it reads back after the table changed.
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

// A new struct of targetTable holding source (of sourceTable) written as
// text and read back with the target table; null for a null source or when
// the read fails (reported, labelled "Converting %s to %s. File %s line %d").
void *StructConvert_dbg(ParseTable *sourceTable, const void *source, ParseTable *targetTable, const char *file, int line);
#define StructConvert(sourceTable, source, targetTable) \
	StructConvert_dbg((sourceTable), (source), (targetTable), __FILE__, __LINE__)

// Reads text into target (of table). tableText is the description of the
// table text was written with and tableCRC that table's layout CRC: when it
// equals table's own the text is read directly; otherwise the stored table
// is rebuilt, the text read with it and converted field by field (fields
// the current table lacks are dropped). 1 on success; 0 when the
// description cannot be read or fields had to be dropped for kinds that do
// not convert.
int ParserReadTextSafe(const char *text, const char *tableText, uint32_t tableCRC, ParseTable *table, void *target,
	int readFlags, const char *fileName, const char *function, int line);
// Writes struct (of table) into the EString *text and table's description
// into *tableText, with table's layout CRC in *crcOut: what
// ParserReadTextSafe reads. 0 when the table cannot be described; else the
// struct writer's result.
int ParserWriteTextSafe(char **text, char **tableText, uint32_t *crcOut, ParseTable *table, void *structptr,
	uint32_t flags, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
