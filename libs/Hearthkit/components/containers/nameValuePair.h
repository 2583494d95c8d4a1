// Name/value pairs: the struct-parser record {Name, Value}, lookups over an
// EArray of them, and the reading of a text of name/value tokens into pairs.
// The field tables parse_NameValuePair and parse_NameValuePairList are in
// nameValuePair_h_ast.h.
#pragma once

#include <stdbool.h>

#include "autorun.h"

typedef struct NameValuePair {
	char *pName; AST(NAME(Name))
	char *pValue; AST(NAME(Value) FORMATSTRING("HTML_DONTUSENAME = 1"))
} NameValuePair;
AUTO_STRUCT;

typedef struct NameValuePairList {
	NameValuePair **Pairs;
} NameValuePairList;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// Creates the "NameValuePair" pool (start-up step 4; a second call is the
// assertion "TSMP_CREATE called twice"), maps the struct's budget and fills
// the default separators (space, tab, LF, CR).
void nameValuePairInit(void);

// The Value of the first pair whose Name equals name ignoring case, or null.
const char *GetValueFromNameValuePairs(NameValuePair ***pairs, const char *name);
// Replaces the value of the first pair of that name with a copy of value (or
// null); otherwise appends a new pair holding copies of both.
void SetValueInNameValuePairs(NameValuePair ***pairs, const char *name, const char *value);
// Destroys the first pair of that name and removes it, keeping the order.
void RemoveNameValuePair(NameValuePair ***pairs, const char *name);

// Reads text as name/value tokens separated by white space (and each byte of
// extraSeparators), quoted tokens without escapes, an optional "name(...)"
// list (what precedes "(" is dropped); appends the pairs sorted by name
// (case folded) and returns true. False, with nothing output, for an empty
// text, unbalanced quotes or parentheses, an odd token count, a name that is
// not a word of letters, digits, '_', '.' and ':', or a repeated name.
// Into an empty array with textCopy given, the text is copied once into
// *textCopy and the pairs point into that copy (free the pairs' records,
// then the copy); otherwise each pair owns copies made for file and line.
bool GetNameValuePairsFromString_dbg(const char *text, NameValuePair ***pairs, const char *extraSeparators,
	char **textCopy, const char *file, int line);
#define GetNameValuePairsFromString(text, pairs, extraSeparators, textCopy) \
	GetNameValuePairsFromString_dbg((text), (pairs), (extraSeparators), (textCopy), __FILE__, __LINE__)
// The same split into an empty array for a caller that keeps the storage
// between texts: the text is copied into *textCopy (a memTrack block of
// *textCapacity bytes, 0 for none yet), which is replaced only when the text
// does not fit, and the pairs' records are taken from the end of *spares
// (records with null texts the caller kept; spares may be null) before new
// ones are made.
bool GetNameValuePairsFromStringReusing_dbg(const char *text, NameValuePair ***pairs, const char *extraSeparators,
	char **textCopy, uint32_t *textCapacity, NameValuePair ***spares, const char *file, int line);
#define GetNameValuePairsFromStringReusing(text, pairs, extraSeparators, textCopy, textCapacity, spares) \
	GetNameValuePairsFromStringReusing_dbg((text), (pairs), (extraSeparators), (textCopy), (textCapacity), (spares), \
		__FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
