// String utilities: the in-place tokenizer of text-parser lines, quoted
// fields, splitting and editing string lists, strict and loose number
// parses, NULL-safe compares, searches, edit distance and white-space tests.
// White space is exactly tab, line feed, carriage return and space.
//
// A string list is an EArray of tracked heap strings; calls that add to one
// allocate each entry under the caller's file and line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Tokenizing and fields -------------------------------------------------------

// Cuts line in place into at most maxTokens tokens: plain words, double-quoted
// strings (quotes and escapes kept) and "<&...&>" blocks (kept whole).
// Returns the token count; after a malformed-input assertion the walk stops
// and returns the tokens completed before it.
int StringTokenizeQuoted(char **tokens, char *line, int maxTokens);

// A field quoted with ' or ": *start = text + 1; the field ends at the first
// quote followed by a comma (result two past that quote) or else at the last
// quote (result one past it), which becomes NUL. NULL for any other first
// character or no closing quote.
char *StringParseQuotedField(char *text, char **start);
int StringParseQuotedField1(char *text, char **start1);
int StringParseQuotedFields5(char *text, char **start1, char **start2, char **start3, char **start4,
	char **start5);

// Appends the pieces of text (cut in place, trailing white space removed):
// the lines when it holds a line feed or forceLines is set (a carriage return
// before the feed dropped, lines untrimmed), else the comma-separated items
// trimmed on both ends.
void StringSplitToList_dbg(char ***list, char *text, int forceLines, const char *file, int line);
#define StringSplitToList(list, text, forceLines) StringSplitToList_dbg((list), (text), (forceLines), __FILE__, __LINE__)

// True when every space-separated word and every double-quoted phrase of spec
// occurs in text (case-insensitive).
int StringContainsAllWords(const char *text, const char *spec);

// Appends alternative index of the "|"-separated alternatives of text ("|"
// inside {...} does not separate), trimmed; an index out of range is replaced
// by a random one. Returns the index appended.
int StringPickAlternative(char **estr, const char *text, int index);

// Non-empty pieces between line feeds and carriage returns; 0 for NULL/empty.
int StringCountLines(const char *text);
// Start of the line holding pos (not before start); *length its length.
const char *StringGetLineBounds(const char *pos, const char *start, int *length);

// ---- Numbers ----------------------------------------------------------------------

// Base 10, the whole non-empty text, no range error; *out holds the parse.
int StringToIntStrict(const char *text, int *out);
int StringToUintStrict(const char *text, unsigned int *out);
// Something read and no range error; anything may follow.
int StringToIntErrno(const char *text, int *out);
// No range error (an empty text gives 0 and succeeds).
int StringToUintErrno(const char *text, unsigned int *out);
// Into a field of width 1, 2 or 4 bytes (checked parse), or 8 and more (the
// 64-bit parse, unchecked); other widths store nothing.
void StringToIntOfSize(const char *text, void *field, int width);
void StringToUintOfSize(const char *text, void *field, int width);
// The whole text, no range error, not all white space.
int StringToFloatStrict(const char *text, float *out);
// The first three strict floats among the comma- and space-separated tokens
// of text (cut at 255 bytes).
int StringToVec3(const char *text, float *out);
// Equal as integers, as floats, or as case-insensitive text; NULL and ""
// are equal.
int StringValuesEqual(const char *a, const char *b);

// ---- Compares and searches ------------------------------------------------------------

// NULL counts as "": one empty and one not gives 1 (either way round).
int strcmp_safe(const char *a, const char *b);
int stricmp_safe(const char *a, const char *b);
// The last occurrence of sub, or NULL.
char *strrstr(const char *text, const char *sub);
// The first occurrence of str lying whole inside bytes[0, length), or NULL.
const void *memFindString(const void *bytes, size_t length, const char *str);
// The first case-insensitive occurrence of word that stands alone (white
// space, a comma, the start or the end around it), or NULL.
char *StringFindWord(const char *text, const char *word);
// Byte-wise edit distance; -1 for NULL or empty texts.
int levenshtein_distance(const char *a, const char *b);

// ---- White space and character classes -------------------------------------------------

int StringIsAllWhiteSpace(const char *text);
int StringContainsWhitespace(const char *text);
// The first character that is not white space; *offset its offset.
const char *StringFirstNonWhitespace(const char *text, int *offset);
int StringIsPrintableNoSpace(const char *text);
int StringIsAscii(const char *text);

// ---- Copies and string lists -----------------------------------------------------------

char *strdupTrimmed_dbg(const char *text, const char *file, int line);
#define strdupTrimmed(text) strdupTrimmed_dbg((text), __FILE__, __LINE__)
// old when equal to text; else a new copy and old freed; NULL (old freed)
// for a NULL text.
char *strdupReplace_dbg(const char *text, char *old, const char *file, int line);
#define strdupReplace(text, old) strdupReplace_dbg((text), (old), __FILE__, __LINE__)

// *estr holds the entries joined by ", "; returns the entry count.
int StringListJoin_dbg(char ***list, char **estr, const char *file, int line);
#define StringListJoin(list, estr) StringListJoin_dbg((list), (estr), __FILE__, __LINE__)
// Removes the entries of toRemove (absent ones skipped, or an error when
// failWhenMissing), then adds copies of toAdd (one already present is an
// error). Errors go to *err when given; false on the first one.
int StringListAddRemove_dbg(char ***list, char **toAdd, char **toRemove, int failWhenMissing, char **err,
	const char *file, int line);
#define StringListAddRemove(list, toAdd, toRemove, failWhenMissing, err) \
	StringListAddRemove_dbg((list), (toAdd), (toRemove), (failWhenMissing), (err), __FILE__, __LINE__)
typedef int (*StringListCompare)(const char *a, const char *b);
// Entries of first not matched (compare 0) by any of second, and the other
// way round; the entries are shared.
void StringListsDiff(char ***onlyInFirst, char ***onlyInSecond, char **first, char **second,
	StringListCompare compare);

char *strdupStringUtil(const char *text);
void freeStringUtil(void *block);

#ifdef __cplusplus
}
#endif
