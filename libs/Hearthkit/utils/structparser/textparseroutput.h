// Small writers of struct text shared by the struct text writer and the
// field types' writetext routines: indented lines, integers and floats as
// digits or enum names, the short float form, the quoting test and the
// one-line write check of a table. The parser's critical sections are set
// up together by TextParserInitLocks.
//
// Output goes to a FileWrapper; in its EString mode text is appended to the
// EString directly, otherwise written with x_fwrite.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "filewrapper.h"
#include "parsetable.h"
#include "structdefines.h"
#include "textparsercallbacks.h"

struct FileWrapper;

// Writes size bytes to the output: an append to the EString of an EString
// wrapper (charged to the wrapper's opener), x_fwrite otherwise.
static inline void ParserOutputWrite(struct FileWrapper *out, const void *bytes, size_t size)
{
	if (size)
		fileWrapperWriteFast(out, bytes, size);
}
// The output's position: the EString's length, or x_ftell.
int64_t ParserOutputTell(struct FileWrapper *out);

// indent tabs, the text and "\r\n" when newline is non-zero; up to 31 tabs
// in one write, more one at a time.
void ParserWriteIndentedString(struct FileWrapper *out, const char *text, int indent, int newline);
// The same for a text of the given length: a length of 0 writes no tabs and
// no text, only the optional line end.
void ParserWriteIndentedText(int indent, struct FileWrapper *out, const char *text, int length, int newline);
// The field types' name for the same routine.
inline constexpr auto &WriteTextIndented = ParserWriteIndentedText;

// The value's key in enumList when it has one, else "%i" / "%u".
void ParserWriteIntValue(struct FileWrapper *out, int value, int indent, int newline, const StaticDefine *enumList);
void ParserWriteUIntValue(struct FileWrapper *out, uint32_t value, int indent, int newline,
	const StaticDefine *enumList);
// "%I64d"; with an enum list the key whose value text equals it.
void ParserWriteInt64Value(struct FileWrapper *out, int64_t value, int indent, int newline,
	const StaticDefine *enumList);
// "%.6f" for 1 <= |value| < 1000000, else "%.6g"; enum lookup as for 64 bits.
void ParserWriteFloatValue(struct FileWrapper *out, float value, int indent, int newline, const StaticDefine *enumList);
// "%.49g" of the value widened to double: its exact decimal expansion.
void ParserWriteFloatExact(struct FileWrapper *out, float value, int indent, int newline);

// The float texts of the writers above, into buf (at least 24 bytes for the
// short form, 100 for the exact one); the length.
int ParserFormatFloatValue(char *buf, int size, float value);
int ParserFormatFloatExact(char *buf, int size, float value);

// The short float form of the difference writers: "-" for a negative
// value, every integer digit, ".", then six decimals made by repeated
// single-precision multiplication (truncated, not rounded); at most 32
// characters ("inf", "-inf", "nan" for the values the scaling never ends
// on). Returns the length; buf is terminated.
int ParserShortFloatText(char buf[33], float v);

// Decimal digits of an unsigned value, built backwards in a 16-byte buffer
// two at a time; *length gets the count. Returns the first character
// (inside buf, not terminated).
extern const char g_ParserDigitPairs[201];
static inline const char *ParserUIntToDecimal(char buf[16], uint32_t value, int *length)
{
	char *end = buf + 16, *p = end;
	while (value >= 100) {
		uint32_t pair = (value % 100) * 2;
		value /= 100;
		p -= 2;
		p[0] = g_ParserDigitPairs[pair];
		p[1] = g_ParserDigitPairs[pair + 1];
	}
	if (value >= 10) {
		p -= 2;
		p[0] = g_ParserDigitPairs[value * 2];
		p[1] = g_ParserDigitPairs[value * 2 + 1];
	} else {
		*--p = (char)('0' + value);
	}
	*length = (int)(end - p);
	return p;
}
// The same for a signed value with a leading "-"; the magnitude is taken in
// unsigned arithmetic, so -2147483648 keeps its digits.
static inline const char *ParserIntToDecimal(char buf[16], int32_t value, int *length)
{
	uint32_t mag = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
	char *p = (char *)ParserUIntToDecimal(buf, mag, length);
	if (value < 0) {
		*--p = '-';
		(*length)++;
	}
	return p;
}

// True when the text must be written in double quotes to read back as one
// token: empty; a blank, comma, line feed, carriage return, tab or "|"
// anywhere; "#", "/" or "<" first.
bool ParserStringNeedsQuotes(const char *text);

// Writes a whole column with its name at indent + 1 tabs: an EArray through
// the EArray text writer, a fixed array through the fixed-array writer, any
// other column through its type's writetext slot; flags and masks are
// passed on. Returns 1. (Its body is textparseroutput_column.cpp: the array
// writers write through this module.)
int TokenWriteTextFile(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int indent,
	uint32_t flags, uint64_t include, uint64_t exclude);

// Before a struct is written as a one-line string: raises "BAD_TPI_WRITING"
// when a struct or polymorph column's sub-table has fields that are not
// struct parameters and "\n" as its end. Each table is checked once.
void ParserCheckTableValidForWriting(ParseTable *pti);

// Sets up every critical section of the text parser (the write check, the
// format-string, global and checksum locks) once; callers may call it any
// number of times, from any thread.
void TextParserInitLocks(void);
extern struct _RTL_CRITICAL_SECTION gTextWriteValidityCheckLock;
