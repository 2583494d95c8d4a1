// Column format options: the named integer and string options that a field
// table's author writes into a row's formatString ("MAX_ARRAY_SIZE = 3000 ,
// HTML_CLASS = \"wide\""), parsed once per distinct text into a shared
// record that the row then points at (a formatString beginning with "!").
// Field tables are therefore writable data. Records are never freed.
//
// Option text: words split like struct text (quoted strings kept whole);
// groups of name, "=", value, separated by ",". A value in double quotes is
// a string option (quotes removed, escapes kept); any other value an
// integer read as "%d".
#pragma once

#include <stdbool.h>

#include "stashtable.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParsedFormatString {
	char marker[4];     // "!"
	char *text;         // copy of the option text
	StashTable ints;    // option name -> index into intValues (created with the first one)
	int *intValues;     // EArray32 of the integer options (a stash value cannot be -2)
	StashTable strings; // option name -> copy of the text (created with the first one)
} ParsedFormatString;

// True when the row has a non-empty formatString.
int TokenHasFormatString(const ParseTable *row);
// The option text: null when empty, the record's copy once parsed.
const char *GetTPIFormatString(const ParseTable *row);
// Stores text and parses it at once.
void SetTPIFormatString(ParseTable *row, const char *text);
void ClearTPIFormatString(ParseTable *row);
// An option of the row's formatString (parsed when needed): true and *out
// when present, false and *out untouched otherwise.
bool GetIntFromTPIFormatString(ParseTable *row, const char *name, int *out);
bool GetStringFromTPIFormatString(ParseTable *row, const char *name, const char **out);
// True when the integer option exists and is not 0.
bool GetBoolFromTPIFormatString(ParseTable *row, const char *name);
// Sets up gTextParserFormatStringCritSec once (TextParserInitLocks calls it).
void ParserFormatStringInitLock(void);

// The row's record; null for a null or empty formatString. A malformed text
// of a compiled-in table is a fatal assertion.
ParsedFormatString *ParserParseFormatString(ParseTable *row);
// The checking form for texts from outside (stored or received table
// descriptions): a malformed text leaves the row unchanged and gives null,
// with the reason appended to the EString errorOut, or reported through
// Errorf when errorOut is null.
ParsedFormatString *ParserCheckFormatString(ParseTable *row, char **errorOut);

#ifdef __cplusplus
}
#endif
