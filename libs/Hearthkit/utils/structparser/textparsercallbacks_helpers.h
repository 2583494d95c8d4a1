// Helpers shared by the field types' routines: parameter tokens and their
// conversion to numbers, addresses and flag sets with the standard parse
// errors, flag sets as text, the float-rounding table, and the routines of
// the rows that hold no data (IGNORE and the unparsable fields).
//
// Parse errors go through TokenizerErrorf and lower the caller's status
// word (a positive status becomes 0; 0, negative or null is left alone).
#pragma once

#include <stdint.h>

#include "parsetable.h"
#include "structdefines.h"

struct Tokenizer;
struct FileWrapper;
struct MultiVal;
struct StructDiffOp;

// ---- float rounding ------------------------------------------------------------

// One row per rounding code (0 none, then HUNDREDTHS to TENS).
typedef struct FloatRoundingInfo {
	int code;
	float unit;         // what one step is worth
	float stepsPerUnit; // steps per 1.0
	int bits;           // bits for a step count
} FloatRoundingInfo;
extern const FloatRoundingInfo floattable[6];

// fa must be 1 to 5 (development assertions "fa" and
// "fa < _countof(floattable)").
float FloatFromSteps(int steps, int fa);
// value * steps per 1.0 + 0.5, truncated toward zero; a positive value that
// gives 0 gives 1, so a small positive value never travels as zero.
int FloatToSteps(float value, int fa);
int FloatRoundingBits(int fa);

// ---- parameter tokens ----------------------------------------------------------

// The peek flags of a plain parameter token and of a token that may come as
// an integer (a name of the tokenizer's define list).
#define PARAM_TOKEN_FLAGS TOKENIZER_SKIP_COMMA
#define PARAM_TOKEN_OR_INT_FLAGS (TOKENIZER_SKIP_COMMA | TOKENIZER_DEFINE_INT)

// The next token of the line, consumed; null with "Missing parameter value"
// when the line has none.
const char *ReadParamToken(struct Tokenizer *tok, int *status);
// The same with the token's length in *length (set when a token comes).
const char *ReadParamTokenLength(struct Tokenizer *tok, int *status, size_t *length);
// The same, except that a define name comes as the integer sentinel token
// (g_TokenizerIntSentinel; the value is TokenizerGetIntValue).
const char *ReadParamTokenOrInt(struct Tokenizer *tok, int *status);
// Another token on the line: "Extra parameter value \"%s\"", status lowered,
// the rest of the line skipped.
void RejectExtraParam(struct Tokenizer *tok, int *status);
// Consumes the tokens before the end-of-line marker (the marker stays).
void SkipRestOfLine(struct Tokenizer *tok);

// The converters report "Got %s, expected ..." and lower the status, yet
// return what the conversion produced (the number before any trailing
// characters).
// "#" or "0x" first: base 16; signed 32 bits, else unsigned 32 bits (stored
// by bit pattern).
int ParseIntParam(struct Tokenizer *tok, const char *text, int *status);
// Base 10, signed 64 bits.
int64_t ParseInt64Param(struct Tokenizer *tok, const char *text, int *status);
// Dotted address or host name (network order); 0 only for "0.0.0.0".
uint32_t ParseIpParam(struct Tokenizer *tok, const char *text, int *status);
// Decimal float text (sign, digits, point, exponent), read in double
// precision and narrowed.
float ParseFloatParam(struct Tokenizer *tok, const char *text, int *status);
// Every remaining token of the line (define names as integers, otherwise
// unsigned decimal), or-ed together.
uint32_t ParseFlagsParam(struct Tokenizer *tok, int *status);
// "A|B| 4": each part (leading blanks skipped) a name of the list or a
// "%d" number, or-ed together; a part that is neither fails the whole text
// (status lowered, 0). Null or empty text: 0 without failure.
uint32_t FlagsFromText(const char *text, const StaticDefine *names, int *status);

// ---- flag sets as text ---------------------------------------------------------

// Every set bit from bit 0 up: " " before the first, ", " before the others,
// then the bit's name or "%u"; "\r\n" after when lineEnd.
void WriteFlagsText(struct FileWrapper *out, uint32_t value, const StaticDefine *names, int lineEnd);
// Appends every set bit to *estr: "| " between bits, the name or "%u".
void FlagsToText(char **estr, uint32_t value, const StaticDefine *names);

// ---- checksums -----------------------------------------------------------------
// The updatecrc slots feed the calling thread's running Adler-32; integers go
// in as little-endian bytes whatever the host.
void ParserCRCUpdateU8(uint8_t value);
void ParserCRCUpdateU16(uint16_t value);
void ParserCRCUpdateU32(uint32_t value);
void ParserCRCUpdateU64(uint64_t value);
// Four bytes: -0.0 as 0.0; with a rounding code fa the step count
// (FloatToSteps), without one the bit pattern.
void ParserCRCUpdateFloat(float value, int fa);
// The text's bytes without the NUL (caseless: a to z fed as A to Z); a null
// or empty text feeds a 32-bit zero.
void ParserCRCUpdateText(const char *text, int caseless);

// ---- struct differences ----------------------------------------------------------
// The appendmultival slots: a fresh Operand of the list's last operation (one
// it held before is destroyed), or null when the list is empty or its last
// operation is null.
struct MultiVal *ParserDiffNewOperand(struct StructDiffOp ***ops);

// ---- rows without data ---------------------------------------------------------
// ignore_parse and unparsable_parse are declared with the token table
// (textparsercallbacks.h). ignore_parse: a special ignored field (type bit
// 63) keeps its line's tokens, joined by blanks, for the table's fixup;
// other columns skip the line. With no table or with TOK_IGNORE_STRUCT the
// line end is consumed too and a "{ ... }" block that follows is skipped,
// nested braces counted.

// ---- shared-memory checks ------------------------------------------------------

// 1 when p lies in a shared-memory block this process uses; otherwise the
// fatal "not pointing to valid shared memory" assertion naming the column,
// the element index and the struct, and 0.
int ParserCheckElementShared(ParseTable *tpi, int column, int index, const void *p);
