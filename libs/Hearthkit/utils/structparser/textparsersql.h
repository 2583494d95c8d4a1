// SQL (MySQL) dumps of structs: the schema of a table tree as CREATE TABLE
// statements built from its description, and one INSERT statement per
// struct with a pivot table linking parents and children.
//
// Names: a table description N is the table "pt_N", an enum list E
// "sd_E" (dots as underscores), a dictionary "dc_" + its name; a column
// named by a reserved word is "tp_" + its name. A name of other characters
// than letters, digits and '_' is written in backticks (backticks doubled).
// Every value that is not a number is written as a quoted literal, escaped
// from the raw value: backslash, quote, NUL, CR, LF and Ctrl-Z.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct StructFunctionCall;
struct ParseInfoColumn;

// Flag of ParserWriteStructSQL: the identifier is drawn from the counter,
// not from the key column.
#define SQLFLAG_COUNTER_ID 4

// Appends the schema of the table tree to the EString *out; false when the
// table has no description (no header row).
bool ParseTableWriteSQLSchema(char **out, ParseTable *table, const char *name);
// One column definition from a description's column, appended to *out;
// returns the column's type word, 0 when the column is left out.
uint64_t ParseInfoColumnsWriteSQL(char **out, struct ParseInfoColumn *column);
// Appends the INSERT statements of the struct tree and returns the struct's
// identifier text (an EString for the caller to destroy), or null when no
// statement was written. *idCounter numbers the structs without a key
// (pre-increment).
char *ParserWriteStructSQL_dbg(char **out, ParseTable *table, const void *structptr, uint64_t *idCounter, int flags,
	const char *file, int line);
#define ParserWriteStructSQL(out, table, structptr, idCounter, flags) \
	ParserWriteStructSQL_dbg((out), (table), (structptr), (idCounter), (flags), __FILE__, __LINE__)
// True for one of the 227 MySQL reserved words (ASCII case ignored).
bool SQLIsReservedWord(const char *name);
// Appends text as a quoted SQL literal.
void SQLAppendLiteral(char **out, const char *text, size_t length);
