// Small text functions on NUL-terminated UTF-8 byte strings: case-insensitive
// comparison and search (ASCII A-Z folded only), in-place tokenizers with a
// caller-held cursor, splitting into a string EArray, the backslash escapes
// of quoted text, and the process-wide argument tokenizer.
#pragma once

#include <stddef.h>

// ---- Comparison and tests (1 = true, 0 = false) ---------------------------

// Same pointer (both null included): 0; a null: -1; b null: 1. Bytes compare
// as signed 8-bit values with A-Z folded to lower case.
int utils_stricmp(const char *a, const char *b);

// False when either is null; else whether s begins with prefix (ASCII case
// ignored). An empty prefix is true.
int strStartsWith(const char *s, const char *prefix);

// False when either is null or the suffix is longer; else whether the tail of
// s equals suffix without regard to ASCII case.
int strEndsWith(const char *s, const char *suffix);

// First case-insensitive occurrence of needle in haystack, null when none;
// an empty needle gives haystack.
char *strFindNoCase(const char *haystack, const char *needle);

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
