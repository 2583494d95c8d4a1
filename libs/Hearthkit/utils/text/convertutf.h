// Conversions between UTF-32, UTF-16 and UTF-8 with exact, table-driven
// rules, and two in-place wrappers over them.
//
// Each routine takes a pointer to the source pointer, the source end, a
// pointer to the target pointer, the target end and the flags; it advances
// both pointers over what it converted and stops at the first unit it cannot
// convert (the source pointer then stands on it). Strict conversion refuses
// surrogate code points and values above U+10FFFF with sourceIllegal; lenient
// conversion writes U+FFFD for them where the routine says so.
//
// Where these rules go beyond the classic ones:
// - ConvertUTF32toUTF8 writes 0x110000-0x1FFFFF as four-byte sequences and
//   replaces 0x200000 and above by U+FFFD (EF BF BD) without sourceIllegal.
// - The UTF-8 legality test has no rule for the lead byte 0xED: encoded
//   surrogates are legal sequences and are caught after decoding (strict:
//   sourceIllegal, lenient: U+FFFD).
// - A lead byte with six or more trailing bytes is asserted against.
//
// The buffer converters of utf8.h (the system's rules) are the everyday
// ones; these are for data whose bytes must follow exactly these rules.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;

typedef enum ConversionResult {
	conversionOK = 0,	 // the whole source was converted
	sourceExhausted = 1, // the source ends inside a character
	targetExhausted = 2, // no room in the target for the next character
	sourceIllegal = 3,	 // an illegal sequence or value in the source
} ConversionResult;

typedef enum ConversionFlags {
	strictConversion = 0,
	lenientConversion = 1,
} ConversionFlags;

#define UNI_REPLACEMENT_CHAR ((UTF32)0x0000FFFD)
#define UNI_MAX_BMP ((UTF32)0x0000FFFF)
#define UNI_MAX_UTF16 ((UTF32)0x0010FFFF)
#define UNI_MAX_LEGAL_UTF32 ((UTF32)0x0010FFFF)

ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF16 **targetStart,
	UTF16 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF32 **targetStart,
	UTF32 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF8 **targetStart,
	UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF16 **targetStart,
	UTF16 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF8 **targetStart,
	UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF32 **targetStart,
	UTF32 *targetEnd, ConversionFlags flags);

// Whether the sequence at source is complete before sourceEnd and legal.
int isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd);

// Reads the NUL-terminated UTF-16 string in buffer, converts it strictly to
// UTF-8 and writes at most size - 1 bytes of it back into buffer, terminated
// (a cut never splits a sequence). Illegal or incomplete input gives "".
void wideToUtf8InPlace(void *buffer, int size);
// Converts the UTF-8 string in buffer strictly to UTF-16 (at most 20000
// units; more, or bad input, gives "") and then to the system's ANSI code
// page back into buffer, at most size bytes, terminated.
void utf8ToCodePageInPlace(char *buffer, int size);

#ifdef __cplusplus
}
#endif
