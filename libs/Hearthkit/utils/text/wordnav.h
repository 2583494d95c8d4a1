// Text routines for user-facing strings: moving by words through UTF-8 text
// by code-point index, removing markup tags and comments, decoding "\x"
// escapes, and printing a number with a count of significant digits, grouped
// with commas or shortened with the translated thousands letter.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 31 default word delimiters: , . ( ) { } [ ] ? | " \ / : ; ! @ # $ % ^ &
// * - _ ` ~ + = space and line feed.
extern const char kWordDelimitersDefault[];

// ---- word movement ------------------------------------------------------------------
// A delimiter text that is NULL or empty means the default set, except in
// UTF8RunEnd and UTF8RunEndIndex, where only NULL does (empty: no delimiter).
// A delimiter is matched as a whole code point.

// Skips delimiters, then non-delimiters, then delimiters: the start of the
// next word, or the NUL.
const char *UTF8NextWordStart(const char *pos, const char *delims);
// The last character of the run that begins at pos (delimiters when the
// first character is one, otherwise non-delimiters); pos itself at the NUL.
const char *UTF8RunEnd(const char *pos, const char *delims);
// Code-point index of the next word start after index; the length in code
// points for an index past the end.
int UTF8NextWordIndex(const char *text, int index, const char *delims);
// Code-point index of the last word start (as UTF8NextWordStart finds them
// from the text's start) before index (index - 1 when index is the length);
// 0 when there is none.
int UTF8PrevWordIndex(const char *text, int index);
// The same with the given delimiters; without such a word start, the index
// of the text's first non-delimiter when it lies before the position, else 0.
int UTF8PrevWordIndexDelims(const char *text, int index, const char *delims);
// Code-point index of UTF8RunEnd at index; the length past the end.
int UTF8RunEndIndex(const char *text, int index, const char *delims);

// ---- markup and comments --------------------------------------------------------------

// Appends text without every "<...>" part; a "<" without a later ">" drops
// the rest of the text.
void estrAppendStripTags_dbg(const char *text, char **estr, const char *file, int line);
#define estrAppendStripTags(text, estr) estrAppendStripTags_dbg((text), (estr), __FILE__, __LINE__)
// Appends text with its tags dropped; a "<br>" tag (any case) not at the very
// start adds one space unless the last appended character is white space.
// True when a tag was found (the EString then exists); without a tag the
// text is appended only when appendWhenNoTag, and the result is false.
bool estrAppendStripHtml(const char *text, char **estr, bool appendWhenNoTag);
// The same for opening tags that begin with "<font " (any case) only; every
// other tag, "</font>" included, stays; no spaces are added.
bool estrAppendStripFontTags(const char *text, char **estr, bool appendWhenNoTag);
// A tracked copy without "#" and "//" comments (each to the next LF or CR,
// which stays). Flag 2: no LF directly after another LF of the output; flag
// 1: no space or tab directly after an LF of the output (the start counts as
// following an LF).
char *strdupStripComments_dbg(const char *text, int flags, const char *file, int line);
#define strdupStripComments(text, flags) strdupStripComments_dbg((text), (flags), __FILE__, __LINE__)

// A tracked copy of text where a backslash, "x" and one or two hex digits
// become the byte they give; a backslash without "x" and a hex digit stays.
// Built in one process-wide EString: not reentrant. NULL for NULL.
char *StringUnescapeHexDup(const char *text);

// ---- number text ------------------------------------------------------------------------

// x rounded to digits significant digits (digits of 0 counts as 1); 0 stays 0.
double roundToSignificantDigits(double x, int digits);
// Writes value with digits significant digits into out (at least 64 bytes):
// with commas, "," groups the integer digits; with thousands, numbers of
// four integer digits or more are shortened with the letter of the message
// "StringUtil_OneThousand_OneLetter" of the current locale's language
// (12345 with 3 digits: "12.3K"). Nothing is written for digits <= 0.
void StringFormatNumberSignificant(char *out, float value, int digits, bool commas, bool thousands);

#ifdef __cplusplus
}
#endif
