// Small text functions on NUL-terminated UTF-8 byte strings: case-insensitive
// comparison and search (ASCII A-Z folded only), in-place tokenizers with a
// caller-held cursor, splitting into a string EArray, the backslash escapes
// of quoted text, and the process-wide argument tokenizer.
#pragma once

#include <stddef.h>

#include "faststring.h"

// ---- Comparison and tests (1 = true, 0 = false) ---------------------------
// utils_stricmp, strStartsWith, strEndsWith, strFindNoCase and the other
// case-insensitive compares live in faststring.h (the floor).

// Value of one hexadecimal digit (either case), -1 for any other character.
static inline int strHexDigitValue(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// ---- Copying and editing ---------------------------------------------------

// Copies at most size - 1 bytes and always terminates (size > 0); returns dst.
char *strncpyTruncate(char *dst, const char *src, int size);

// Formats with the printf engine at the current end of buf, never past size
// bytes in total. Returns the engine's result for the appended part (-1 when
// the text was cut).
int strcatf(char *buf, int size, const char *fmt, ...);

// width is limited to outSize - 1. A shorter string is padded with spaces to
// width (left-aligned, or right-aligned with rightAlign); a longer one becomes
// "..." followed by its last width - 3 bytes. Returns out.
char *strFitToWidth(const char *s, int width, char *out, int outSize, int rightAlign);

// ---- Tokenizers (cut in place) ---------------------------------------------

// Skips leading delimiters and cuts at the next one; null at the end. A
// non-null s starts a new text, null continues from *cursor.
char *strTokWithCursor(char *s, const char *delims, char **cursor);

// As strTokWithCursor, but remembers the overwritten delimiter in *saved and
// writes it back at the start of the next call, so the text is whole again
// once the last token (null) has been returned.
char *strTokRestoring(char *s, const char *delims, char **cursor, char *saved);

// strsep form: the text up to the next delimiter (cut), null when *cursor is
// null; never skips empty fields.
char *strSepNext(char **cursor, const char *delims);

// ---- Splitting into a string EArray ----------------------------------------
// Flag bits of strSplitToEArray_dbg:
//   0x1  '\' becomes '/' in each piece      0x2  '/' becomes '\'
//   0x4  trim white space at both ends      0x8  skip empty pieces (after trim)
//   0x10 skip a piece already in the array  0x20 CR LF is one line break
//   0x40 delimiters inside double quotes do not cut; pieces are trimmed and
//        one pair of quotes around a piece of two or more bytes is removed
//   0x10000 each piece is the string cache's pooled copy (never freed)
//   0x20000 the same, keeping the exact case
//   0x40000 each piece is an EString copy (free with eaDestroyEString)

// Cuts s (not modified) at every byte of delims and appends each piece as a
// new tracked string charged to file and line (free with eaDestroyEx).
void strSplitToEArray_dbg(const char *s, const char *delims, char ***array, int flags, const char *file, int line);
#define strSplitToEArray(s, delims, array, flags) strSplitToEArray_dbg(s, delims, array, flags, __FILE__, __LINE__)

// ---- Escaping for quoted text ----------------------------------------------
// NUL "\0", tab "\t", LF "\n", CR "\r", '"' "\q", '$' "\d", '%' "\p",
// '\'' "\s", '\\' "\\"; every other byte unchanged.

// Escapes srcLen bytes of src (with terminated, srcLen 0 means the whole
// string and a NUL ends the input). Stops when the next output plus (with
// terminated) the NUL would not fit in dstSize; with terminated always
// writes the NUL. Returns the bytes written (without the NUL). Null src or
// dst gives 0.
int strEscapeToBuffer(const char *src, int srcLen, char *dst, int dstSize, int terminated);

// The inverse; a backslash before any other byte gives that byte, a lone
// backslash at the end is dropped. Writes at most dstSize - terminated bytes
// (plus the NUL with terminated) and returns the number written.
int strUnescapeToBuffer(const char *src, int srcLen, char *dst, int dstSize, int terminated);

// ---- Argument tokenizer (one process-wide cursor, one text at a time) ------

// Starts tokenizing text, which is cut in place.
void argTokBegin(char *text);
// Next space-separated token, or null at the end. A token that starts with a
// double quote runs to the next double quote (cut out), and the spaces after
// it are skipped; without a closing quote it is the rest of the text.
char *argTokNext(void);
// The next token through atoi / atof; false at the end.
int argTokNextInt(int *out);
int argTokNextFloat(float *out);
// Like argTokNext, skipping tokens that are empty or only white space; the
// token is trimmed of white space at both ends. False at the end.
int argTokNextNonEmpty(char **out);
// Clears the tokenizer's state.
void argTokEnd(void);

// First character of text that is not white space.
char *StringSkipWhitespace(const char *text);
// Cuts trailing white space in place.
void StringTrimTrailingWhitespace(char *text);
// True for null or only white space.
int StringIsBlank(const char *text);
// True when every character is a letter or digit (also for an empty text).
int StringIsAlnum(const char *text);

// ---- Further comparison and tests ------------------------------------------

// strStartsWith / strEndsWith against any element: of a string EArray (null
// is empty) or of a null-terminated array.
int strStartsWithAny(const char *s, char **prefixes);
int strStartsWithAnyList(const char *s, const char *const *prefixes);
int strEndsWithAnyEArray(const char *s, char **suffixes);
int strEndsWithAny(const char *s, const char *const *suffixes);
// Null: false. Every byte a digit / letter / letter or digit (run-time
// classification); an empty string is true.
int strIsNumeric(const char *s);
int strIsAlpha(const char *s);
int strIsAlphaNumeric(const char *s);
int strCountChar(const char *s, char c);
int strLength(const char *s);

// ---- Further copying and editing -------------------------------------------

// Forward byte copy, terminator included (shifts a string left in itself).
char *strcpyUnsafe(char *dst, const char *src);
// A new formatted text, charged to file and line.
char *strdupPrintf_dbg(const char *file, int line, const char *fmt, ...);
#define strdupPrintf(fmt, ...) strdupPrintf_dbg(__FILE__, __LINE__, fmt, ##__VA_ARGS__)
// Removes leading and trailing spaces (byte 32 only) in place.
char *strTrimSpaces(char *s);
char *strReplaceChar(char *s, char from, char to);
// Replaces the first case-insensitive occurrence of find, bounded by size;
// 0 when find is absent.
int strReplaceFirstNoCase(char *buf, int size, const char *find, const char *replace);
// Process-wide static EString results (one thread only).
char *strReplaceAllNoCase(const char *s, const char *find, const char *replace);
char *strInsertAfterEachChar(const char *s, const char *text, char c);
// Static buffer (grown, never shrunk): s up to at (a position in s), text,
// then s from at on. Null arguments give null.
char *strInsertStatic(const char *s, const char *at, const char *text);
// Adds one to the decimal number at the end of buf, keeping at most maxLen
// bytes (see the implementation for the cut rules).
int strIncrementTrailingNumber(char *buf, int maxLen);

// ---- Further tokenizers ------------------------------------------------------

// strTokWithCursor where delimiters inside balanced "()" do not cut; an
// unbalanced "(" runs to the end.
char *strTokParenAware(char *s, const char *delims, char **cursor);
// Skips bytes of skip, then cuts at the first byte of delims.
char *strTokSkipThenCut(char *s, const char *skip, const char *delims, char **cursor);
// strSepNext that stores the delimiter that ended the field (0 at the end).
char *strSepWithDelimiter(char **cursor, const char *delims, char *found);
// Skips bytes of skip; a token starting with '"' runs (unquoted) to the next
// '"', any other to the next byte of delims.
char *strTokQuoted(char *s, const char *skip, const char *delims, char **cursor);
// strTokQuoted with the one static cursor.
char *strTokQuotedStatic(char *s, const char *skip, const char *delims);
// Static tokenizer: null resets, a new s restarts, the same s continues.
// Spaces skipped; a delimiter is a one-byte token. Tokens of 128 bytes or
// more are asserted and cut to 127 (the rest of the token is skipped).
char *tokenizeNextWithDelims(const char *s, const char *delims);

// ---- Line and argument splitting ---------------------------------------------

// Splits the first line in place into at most maxArgs arguments (blanks and
// tabs separate; "..." is one argument without its quotes). CR, LF or CR LF
// ends the line; rest gets the text after it (null at the end). A missing
// closing quote gives 0. The slot after the last argument is set to null
// when there is room.
int tokenizeLineQuoted(char *line, char **args, int maxArgs, char **rest);
// The same, with the quotes put back around arguments that are empty or
// hold a blank or tab.
int tokenizeLineQuotedKeepQuotes(char *line, char **args, int maxArgs, char **rest);
// The first line split with strTokQuotedStatic; stores at most maxValues,
// returns the count of all tokens.
int tokenizeLineQuotedStatic(char *buf, char **values, int maxValues, char **rest, const char *skip, const char *delims);
// The value of the first line "key value" (key any case, after blanks/tabs,
// followed by a space); one leading '"' skipped; ends at the text's end, LF
// or '"'. Copies up to dstSize - 1 bytes; returns the full value length
// (>= dstSize means cut). 0 and empty dst when there is no such line.
int strGetLineValue(const char *text, const char *key, char *dst, int dstSize);
// The same into a static buffer (512 bytes, grown when needed).
char *strGetLineValueStatic(const char *text, const char *key);

// Appends every run of letters, digits, '_' and bytes of extra (may be null)
// to the string EArray as new strings.
void strExtractIdentifiers(const char *s, char ***array, const char *extra);
// out = the longest common prefix of a non-empty string EArray.
void strCommonPrefix(char **out, char **strings);

// ---- Further escaping ----------------------------------------------------------

// strEscapeToBuffer / strUnescapeToBuffer on a NUL-terminated source, always
// terminated.
int strEscapeString(const char *src, char *dst, int dstSize);
int strUnescapeString(const char *src, char *dst, int dstSize);
// Into process-wide static buffers (at least 256 bytes).
char *strEscapeStatic(const char *src);
char *strUnescapeStatic(const char *src);
