// UTF-8 and UTF-16 conversion: the buffer converters between UTF-8 (the
// text of the whole library), UTF-16 (the operating system's) and the ANSI
// code page; code-point walkers over UTF-8 text; a well-formedness test;
// UTF-16 case maps; NFC normalisation through ICU.
//
// Conversions go through MultiByteToWideChar/WideCharToMultiByte on the
// input's exact length, so malformed input converts as the system converts it
// (one U+FFFD per invalid sequence). A failed conversion is reported and
// leaves an empty result; it is never fatal.
//
// Every walker steps by the 256-entry lead-byte width table (five- and
// six-byte leads step as one code point) and never steps past a NUL, also
// inside a sequence that the NUL cuts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Buffer conversions -------------------------------------------------------

// UTF-8 to UTF-16. With a buffer and a length > 0: the code units written
// (NUL written after them, not counted); a text that fills the buffer exactly
// raises "result < outBufferMaxLength" and gives 0 with the buffer emptied; a
// text that does not fit is reported and gives 0 with the buffer emptied.
// With a NULL buffer or a length of 0 or less: the code units needed.
int UTF8ToWideStrConvert(const char *str, wchar_t *outBuffer, int outBufferMaxLength);
// As UTF8ToWideStrConvert, printing each step on the console.
int UTF8ToWideStrConvert_Verbose(const char *str, wchar_t *outBuffer, int outBufferMaxLength);
// Converts into *buffer, first growing it (tracked realloc under file/line)
// to the needed length + 1 when it is NULL or *capacity is smaller; the new
// capacity is stored. Returns the buffer.
wchar_t *UTF8ToWideStrConvertRealloc_dbg(const char *str, wchar_t *buffer, int *capacity, const char *file,
	int line);
#define UTF8ToWideStrConvertRealloc(str, buffer, capacity) \
	UTF8ToWideStrConvertRealloc_dbg((str), (buffer), (capacity), __FILE__, __LINE__)

// The UTF-16 units of a text before its terminator; 0 for NULL.
int WideStrUnitCount(const wchar_t *str);

// UTF-16 to UTF-8, with the rules of UTF8ToWideStrConvert (lengths in bytes).
int WideToUTF8StrConvert(const wchar_t *str, char *outBuffer, int outBufferMaxLength);
// UTF-16 to any code page, same rules.
int WideToMBStrConvert(const wchar_t *str, char *outBuffer, int outBufferMaxLength, unsigned codePage);

// Through a temporary UTF-16 copy; the system converter's count, which
// includes the NUL (0 on failure).
int UTF8ToACPStrConvert(const char *str, char *outBuffer, int outBufferMaxLength);
int ACPToUTF8StrConvert(const char *str, char *outBuffer, int outBufferMaxLength);

// Into one process-wide 4096-byte buffer (overwritten by the next call on any
// thread); *outLength (when given) receives the length.
char *WideToUTF8Static(const wchar_t *str, int *outLength);
// One code unit into a process-wide 7-byte buffer (two alternating copies).
char *WideCharToUTF8Static(wchar_t c);

// The first character of str as one UTF-16 unit: a first byte not of the form
// 11xxxxxx is returned as it is; 0 for NULL or empty; a character that needs
// a surrogate pair is reported and gives 0.
wchar_t UTF8ToWideChar(const char *str);

// ---- Walking UTF-8 ----------------------------------------------------------------

// The lead-byte width table entry of the first byte (0x00-0xBF 1, 0xC0-0xDF
// 2, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5, 0xFC-0xFD 6, 0xFE-0xFF 1).
int UTF8GetCodepointLength(const char *str);
// True unless the byte's top two bits are 10.
static inline int UTF8ByteIsCodepointInitial(char c)
{
	return ((unsigned char)c & 0xc0) != 0x80;
}

// The code point at the start of str; *next (when given) the position after
// it. NULL or empty: 0, *next NULL. A one-byte entry gives the byte as a
// signed 8-bit value (a stray continuation byte is negative). Continuation
// bytes are not checked for their 10 prefix; a NUL inside the sequence is a
// devassert and gives 0 with *next NULL.
int UTF8ToCodepoint(const char *str, const char **next);
// The position of the next code point (the same position at the NUL);
// devasserts when str or the result is not an initial byte.
char *UTF8GetNextCodepoint(const char *str);
// True when every sequence is complete (lead bytes 0xC0-0xDF, 0xE0-0xEF and
// 0xF0-0xFF expect 1, 2 and 3 continuation bytes); otherwise *bad (when
// given) is the first bad byte, except for a sequence cut by the NUL.
// Overlong forms, surrogates and values above U+10FFFF pass: this is no
// security filter.
int UTF8StringIsValid(const char *str, const char **bad);
// Code points up to the NUL (a NULL text is a devassert and gives 0).
int UTF8GetLength(const char *str);
// The position of code point index; the NUL itself when the text has exactly
// index code points; NULL past the end or for a negative index.
char *UTF8GetCodepointPtr(const char *str, int index);
// Byte offset of code point index, or -1 past the end.
int UTF8GetCodepointOffset(const char *str, int index);
// Index of the code point holding pos (the code point count when pos is at
// the NUL).
int UTF8PointerToCodepointIndex(const char *str, const char *pos);
// Copies the bytes of the first count code points of src to dst (overlap
// allowed), then one zero byte for each of the count code points src does not
// have. Returns the bytes written; with a NULL dst only counts.
int UTF8CopyCodepoints(char *dst, const char *src, int count);
// Removes code points [start, end): the tail from code point end (or the NUL)
// moves down to code point start (or the NUL). Returns the position of the
// removal, NULL (nothing changed) when end - start is not positive.
char *UTF8RemoveCodepoints(char *str, int start, int end);
// The first c within count bytes (stopping at the NUL), or NULL.
char *strnchr(const char *str, int count, char c);

// ---- Normalisation ------------------------------------------------------------

// *estr (created when NULL, else cleared) receives the NFC form of str. Text
// without a byte of 0x80 or above is copied without reaching ICU; a text that
// cannot be normalised is copied unchanged.
void UTF8NormalizeString(const char *str, char **estr);
// Replaces a tracked heap string by a tracked copy of its NFC form.
void UTF8NormalizeStringInPlace(char **str);
// Every text of the struct in NFC: string fields that are not pooled (each
// element of a string array) are set back through the struct parser; embedded,
// optional and arrayed sub-structs are walked with their tables. File names,
// pooled strings and polymorph columns are left as they are.
void StructNormalizeStrings(struct ParseTable *tpi, void *structptr);
// Whether the text has a byte of 0x80 or above (false for null).
int UTF8HasHighByte(const char *str);

// ---- Case maps of UTF-16 code units -----------------------------------------------

wchar_t UnicodeToUpper(wchar_t c);
wchar_t UnicodeToLower(wchar_t c);
// i to U+0130 and U+0131 to I first.
wchar_t UnicodeToUpperTurkish(wchar_t c);
// U+0130 to i and I to U+0131 first.
wchar_t UnicodeToLowerTurkish(wchar_t c);

// The Language value of Turkish, whose case rules UTF8StrnicmpLang applies.
#define UTF8_LANGUAGE_TURKISH 16
// Compares the first n code points lower-cased (the Turkish forms for
// UTF8_LANGUAGE_TURKISH); the difference of the first differing pair as
// 16-bit units, 0 when equal or n is 0.
int UTF8StrnicmpLang(const char *a, const char *b, int n, int language);

// Converts a UTF-16 sample to UTF-8 and back, asserting the round trip.
void UTF8ConversionSelfTest(void);

// Makes ICU allocate through the tracked heap (booked to this module). Only
// before ICU's first allocation: the library calls it from its first global
// constructor. False when ICU refused (it then keeps the C run-time heap).
bool utf8UseTrackedHeapForICU(void);

#ifdef __cplusplus
}
#endif
