// Allocating UTF-8/UTF-16 conversions: a whole string into a new, owned
// string of the other encoding. Results are tracked blocks of plain memory
// (free them with the tracked free) or EStrings; the converting is done by
// the buffer converters of utf8.h.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// New UTF-16 copy (length + 1 units for a UTF-8 text of length bytes),
// charged to file/line; NULL for NULL. A text the converter rejects raises
// "nChars" and gives what the converter wrote.
wchar_t *UTF8ToWideStrDup_dbg(const char *str, const char *file, int line);
#define UTF8ToWideStrDup(str) UTF8ToWideStrDup_dbg((str), __FILE__, __LINE__)

// A UTF-8 multi-string (strings each ending in a NUL, then one more NUL; the
// first string is taken even when empty) as a new UTF-16 multi-string; NULL
// for NULL.
wchar_t *UTF8ToWideMultiStrDup_dbg(const char *str, const char *file, int line);
#define UTF8ToWideMultiStrDup(str) UTF8ToWideMultiStrDup_dbg((str), __FILE__, __LINE__)

// *estr (created when NULL) receives the UTF-8 form of str; length in units
// sizes the target (0: up to the terminator), the text is read up to its
// terminator. A NULL text leaves the EString empty.
void WideToUTF8EString_dbg(const wchar_t *str, int length, char **estr, const char *file, int line);
#define WideToUTF8EString(str, length, estr) WideToUTF8EString_dbg((str), (length), (estr), __FILE__, __LINE__)

// New UTF-8 copy of exact size; NULL for NULL.
char *WideToUTF8StrDup(const wchar_t *str);
// New UTF-8 copy of exact size charged to file/line; a new empty string for
// NULL. (A call of its own: WideToUTF8StrDup is not its macro.)
char *WideToUTF8StrDup_dbg(const wchar_t *str, const char *file, int line);

// The pooled copy (string cache, canonical case) of the UTF-8 form; the
// pooled empty string for NULL. Never freed; equal texts without regard to
// case share one copy, so the result can differ from str in letter case.
const char *WideToUTF8StringCached(const wchar_t *str);

#ifdef __cplusplus
}
#endif
