// Shared helpers of the field types' routines.
#include "textparsercallbacks_helpers.h"
#include "stringutil.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "cryptdigest.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "MultiVal.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "sock.h"
#include "structdiffop.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparseroutput.h"
#include "utils.h"

static inline void lowerStatus(int *status)
{
	if (status && *status > 0)
		*status = 0;
}

// ---- float rounding ------------------------------------------------------------

// clang-format off
const FloatRoundingInfo floattable[6] = {
	{0,              1.0f,  1.0f,   32},
	{FLOAT_HUNDREDTHS, 0.01f, 100.0f, 8},
	{FLOAT_TENTHS,   0.1f,  10.0f,  6},
	{FLOAT_ONES,     1.0f,  1.0f,   7},
	{FLOAT_FIVES,    5.0f,  0.2f,   5},
	{FLOAT_TENS,     10.0f, 0.1f,   4},
};
// clang-format on
#define FLOATTABLE_COUNT ((int)(sizeof(floattable) / sizeof(floattable[0])))

// The rounding codes the routines take: 1 to 5.
#ifndef _countof
#define _countof(a) ((int)(sizeof(a) / sizeof((a)[0])))
#endif

float FloatFromSteps(int steps, int fa)
{
	// clang-format off
	devassert(fa);
	devassert(fa < _countof(floattable));
	// clang-format on
	if (fa <= 0 || fa >= FLOATTABLE_COUNT)
		return (float)steps;
	return (float)steps * floattable[fa].unit;
}

int FloatToSteps(float value, int fa)
{
	devassert(fa);
	if (fa <= 0 || fa >= FLOATTABLE_COUNT)
		return 0;
	float scaled = value * floattable[fa].stepsPerUnit + 0.5f;
	// Outside the int range (and for NaN) the conversion is undefined: clamp.
	int steps;
	if (scaled != scaled)
		steps = 0;
	else if (scaled <= -2147483648.0f)
		steps = INT32_MIN;
	else if (scaled >= 2147483648.0f)
		steps = INT32_MAX;
	else
		steps = (int)scaled;
	if (steps == 0 && value > 0.0f)
		steps = 1;
	return steps;
}

int FloatRoundingBits(int fa)
{
	// clang-format off
	devassert(fa);
	devassert(fa < _countof(floattable));
	// clang-format on
	if (fa <= 0 || fa >= FLOATTABLE_COUNT)
		return 32;
	return floattable[fa].bits;
}

// ---- parameter tokens ----------------------------------------------------------

// A scan error met while reading or peeking (a failed include on the next
// line, say) lowers the caller's status to the scan's.
static inline void lowerStatusTo(int *status, int err)
{
	if (status && err < *status)
		*status = err;
}

static const char *readParam(struct Tokenizer *tok, int flags, int *status, size_t *length)
{
	int err = 1;
	const char *t = TokenizerGetLineTokenLength(tok, flags, &err, length);
	lowerStatusTo(status, err);
	if (!t) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Missing parameter value");
		lowerStatus(status);
	}
	return t;
}

const char *ReadParamToken(struct Tokenizer *tok, int *status)
{
	size_t length;
	return readParam(tok, PARAM_TOKEN_FLAGS, status, &length);
}

const char *ReadParamTokenLength(struct Tokenizer *tok, int *status, size_t *length)
{
	return readParam(tok, PARAM_TOKEN_FLAGS, status, length);
}

const char *ReadParamTokenOrInt(struct Tokenizer *tok, int *status)
{
	size_t length;
	return readParam(tok, PARAM_TOKEN_OR_INT_FLAGS, status, &length);
}

static void skipRestOfLine(struct Tokenizer *tok, int *status)
{
	int err = 1;
	while (TokenizerGetLineToken(tok, PARAM_TOKEN_FLAGS, &err))
		;
	lowerStatusTo(status, err);
}

void SkipRestOfLine(struct Tokenizer *tok)
{
	skipRestOfLine(tok, NULL);
}

void RejectExtraParam(struct Tokenizer *tok, int *status)
{
	int err = 1;
	const char *t = TokenizerReadToken(tok, PARAM_TOKEN_FLAGS, &err);
	lowerStatusTo(status, err);
	if (!t || TokenizerIsEol(t))
		return;
	TokenizerErrorf(tok, __FILE__, __LINE__, "Extra parameter value \"%s\"", t);
	lowerStatus(status);
	skipRestOfLine(tok, status);
}

// Base 16: an optional "-", then hex digits; the magnitude must fit 32 bits
// (a negative one is stored negated, as the unsigned reading does). False on
// overflow, no digits or characters after them.
static bool parseHex32(const char *s, uint32_t *value)
{
	while (*s == ' ' || *s == '\t')
		s++;
	bool neg = *s == '-';
	s += neg || *s == '+';
	uint64_t v = 0;
	int n = 0;
	bool overflow = false;
	for (int d; (d = strHexDigitValue(*s)) >= 0; s++, n++) {
		v = v * 16 + (uint64_t)d;
		if (v > 0xFFFFFFFFull) {
			overflow = true;
			v = 0xFFFFFFFFull;
		}
	}
	*value = neg ? 0u - (uint32_t)v : (uint32_t)v;
	return n > 0 && !overflow && !*s;
}

int ParseIntParam(struct Tokenizer *tok, const char *text, int *status)
{
	const char *s = text ? text : "";
	bool hex = false;
	if (s[0] == '#') {
		s++;
		hex = true;
	} else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		s += 2;
		hex = true;
	}
	if (hex) {
		uint32_t v = 0;
		if (!parseHex32(s, &v)) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected integer value", s);
			lowerStatus(status);
		}
		return (int)v;
	}
	// Most values are short decimals: up to nine digits cannot overflow.
	{
		const char *d = s + (*s == '-');
		uint32_t m = 0;
		int n = 0;
		for (; n < 10 && *d >= '0' && *d <= '9'; d++, n++)
			m = m * 10 + (uint32_t)(*d - '0');
		if (n && n < 10 && !*d)
			return *s == '-' ? -(int)m : (int)m;
	}
	int32_t v = 0;
	const char *end = s;
	int rc = fastStrtolCore(s, &v, &end);
	if (rc == FASTPARSE_OVERFLOW) {
		uint32_t u = 0;
		rc = fastStrtoulCore(s, &u, &end);
		// A negative number past the signed range does not fit either.
		if (rc == FASTPARSE_OK && !strchr(s, '-'))
			v = (int32_t)u;
		else
			rc = FASTPARSE_OVERFLOW;
	}
	if (rc != FASTPARSE_OK || *end) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected integer value", s);
		lowerStatus(status);
	}
	return v;
}

int64_t ParseInt64Param(struct Tokenizer *tok, const char *text, int *status)
{
	const char *s = text ? text : "";
	int64_t v = 0;
	const char *end = s;
	int rc = fastStrToInt64Core(s, &v, &end);
	if (rc != FASTPARSE_OK || *end) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected integer value", s);
		lowerStatus(status);
	}
	return v;
}

uint32_t ParseIpParam(struct Tokenizer *tok, const char *text, int *status)
{
	const char *s = text ? text : "";
	uint32_t ip = ipFromString(s);
	if (!ip && fast_stricmp(s, "0.0.0.0") != 0) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected IP String in the form of x.x.x.x", s);
		lowerStatus(status);
	}
	return ip;
}

// Length of the decimal float text at s (sign, digits, point, exponent);
// 0 when there are no digits.
static size_t decimalFloatLength(const char *s)
{
	const char *p = s;
	if (*p == '+' || *p == '-')
		p++;
	size_t digits = 0;
	while (*p >= '0' && *p <= '9')
		p++, digits++;
	if (*p == '.') {
		p++;
		while (*p >= '0' && *p <= '9')
			p++, digits++;
	}
	if (!digits)
		return 0;
	if (*p == 'e' || *p == 'E') {
		const char *e = p + 1;
		if (*e == '+' || *e == '-')
			e++;
		if (*e >= '0' && *e <= '9') {
			while (*e >= '0' && *e <= '9')
				e++;
			p = e;
		}
	}
	return (size_t)(p - s);
}

// The value of a plain decimal s (sign, at most 15 digits around an optional
// point, nothing after them) into *d: the digits are an exact double and so
// is the power of ten, so the one division is rounded as strtod rounds.
// False for any other text.
static bool shortDecimalValue(const char *s, double *d)
{
	static const double kPow10[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
		1e14, 1e15};
	bool neg = *s == '-';
	s += neg || *s == '+';
	uint64_t m = 0;
	int digits = 0, fraction = 0;
	for (; *s >= '0' && *s <= '9'; s++, digits++)
		m = m * 10 + (uint64_t)(*s - '0');
	if (*s == '.')
		for (s++; *s >= '0' && *s <= '9'; s++, digits++, fraction++)
			m = m * 10 + (uint64_t)(*s - '0');
	if (*s || !digits || digits > 15)
		return false;
	double v = (double)m / kPow10[fraction];
	*d = neg ? -v : v;
	return true;
}

float ParseFloatParam(struct Tokenizer *tok, const char *text, int *status)
{
	const char *s = text ? text : "";
	while (*s == ' ' || *s == '\t')
		s++;
	double quick;
	if (shortDecimalValue(s, &quick))
		return (float)quick;
	size_t len = decimalFloatLength(s);
	double d = 0.0;
	bool ok = len > 0;
	if (ok) {
		// strtod reads only what was checked as decimal text (no "inf",
		// "nan" or hex forms); the copy ends it there.
		char buf[128];
		char *heap = NULL;
		const char *copy = buf;
		if (len < sizeof(buf)) {
			memcpy(buf, s, len);
			buf[len] = 0;
		} else {
			estrConcat(&heap, s, (uint32_t)len);
			copy = heap;
		}
		errno = 0;
		d = strtod(copy, NULL);
		// An overflow is an error; an underflow reads as the tiny value.
		ok = errno != ERANGE || fabs(d) < 1.0;
		estrDestroy(&heap);
		if (fabs(d) > (double)FLT_MAX)
			ok = false;
	}
	float f = (float)d;
	if (!ok || s[len]) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected float value", text ? text : "");
		lowerStatus(status);
	}
	return f;
}

// An unsigned decimal token: digits only, 32 bits.
static bool parseUnsignedDecimal(const char *s, uint32_t *value)
{
	if (!(*s >= '0' && *s <= '9'))
		return false;
	uint32_t v = 0;
	const char *end = s;
	int rc = fastStrtoulCore(s, &v, &end);
	*value = v;
	return rc == FASTPARSE_OK && !*end;
}

uint32_t ParseFlagsParam(struct Tokenizer *tok, int *status)
{
	uint32_t flags = 0;
	int err = 1;
	const char *t;
	while ((t = TokenizerGetLineToken(tok, PARAM_TOKEN_OR_INT_FLAGS, &err)) != NULL) {
		if (t == g_TokenizerIntSentinel) {
			flags |= (uint32_t)TokenizerGetIntValue(tok);
			continue;
		}
		uint32_t v = 0;
		if (!parseUnsignedDecimal(t, &v)) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected integer value", t);
			lowerStatus(status);
		}
		flags |= v;
	}
	lowerStatusTo(status, err);
	return flags;
}

// "%d" as a scan format: leading blanks skipped, an optional sign and at
// least one digit; characters after the number are ignored.
static bool scanDecimal(const char *s, int *value)
{
	while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
		s++;
	const char *p = s + (*s == '-' || *s == '+');
	if (!(*p >= '0' && *p <= '9'))
		return false;
	// Wrapping like the run time's scan of an out-of-range number.
	uint32_t v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10u + (uint32_t)(*p - '0');
	*value = *s == '-' ? (int)(0u - v) : (int)v;
	return true;
}

// A name of the list: two lookups with different defaults tell a missing
// name from one whose value equals a default.
static bool lookupName(const StaticDefine *names, const char *key, int *value)
{
	if (!names)
		return false;
	int v = StaticDefineIntLookupInt(names, key, 0);
	if (v == 0 && StaticDefineIntLookupInt(names, key, 1) == 1)
		return false;
	*value = v;
	return true;
}

uint32_t FlagsFromText(const char *text, const StaticDefine *names, int *status)
{
	if (!text || !text[0])
		return 0;
	size_t len = strlen(text);
	char small[256];
	char *heap = NULL;
	char *copy = small;
	if (len < sizeof(small)) {
		memcpy(small, text, len + 1);
	} else {
		estrConcat(&heap, text, (uint32_t)len);
		copy = heap;
	}
	uint32_t flags = 0;
	bool ok = true;
	for (char *part = copy; ok && part;) {
		char *bar = strchr(part, '|');
		if (bar)
			*bar = 0;
		while (*part == ' ' || *part == '\t')
			part++;
		int v = 0;
		if (!lookupName(names, part, &v) && !scanDecimal(part, &v))
			ok = false;
		flags |= (uint32_t)v;
		part = bar ? bar + 1 : NULL;
	}
	estrDestroy(&heap);
	if (!ok) {
		lowerStatus(status);
		return 0;
	}
	return flags;
}

// ---- flag sets as text ---------------------------------------------------------

void WriteFlagsText(struct FileWrapper *out, uint32_t value, const StaticDefine *names, int lineEnd)
{
	bool first = true;
	for (int bit = 0; bit < 32; bit++) {
		uint32_t b = 1u << bit;
		if (!(value & b))
			continue;
		ParserOutputWrite(out, first ? " " : ", ", first ? 1 : 2);
		first = false;
		const char *name = names ? StaticDefineIntRevLookup(names, (int)b) : NULL;
		if (name) {
			ParserOutputWrite(out, name, strlen(name));
		} else {
			char buf[16];
			int n;
			const char *digits = ParserUIntToDecimal(buf, b, &n);
			ParserOutputWrite(out, digits, (size_t)n);
		}
	}
	if (lineEnd)
		ParserOutputWrite(out, "\r\n", 2);
}

void FlagsToText(char **estr, uint32_t value, const StaticDefine *names)
{
	bool first = true;
	for (int bit = 0; bit < 32; bit++) {
		uint32_t b = 1u << bit;
		if (!(value & b))
			continue;
		if (!first)
			estrConcatStatic(estr, "| ");
		first = false;
		const char *name = names ? StaticDefineIntRevLookup(names, (int)b) : NULL;
		if (name) {
			estrAppend2(estr, name);
		} else {
			char buf[16];
			int n;
			const char *digits = ParserUIntToDecimal(buf, b, &n);
			estrConcat(estr, digits, (uint32_t)n);
		}
	}
}

// ---- rows without data ---------------------------------------------------------

// Skips a "{ ... }" block when the next token opens one; the depth counts
// nested braces until it is 0 or the input ends. A block cut off by the end
// of the input is damaged text; scan errors met on the way lower *status.
static void skipBraceBlock(struct Tokenizer *tok, const char *name, int *status)
{
	int err = 1;
	const int flags = TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA;
	const char *t = TokenizerReadToken(tok, flags, &err);
	lowerStatusTo(status, err);
	if (!t || strcmp(t, "{") != 0)
		return;
	TokenizerGetToken(tok, flags, &err);
	int depth = 1;
	while (depth > 0 && (t = TokenizerGetToken(tok, flags, &err)) != NULL) {
		if (!strcmp(t, "{"))
			depth++;
		else if (!strcmp(t, "}"))
			depth--;
	}
	lowerStatusTo(status, err);
	if (depth > 0) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Input ends inside a %s", name && *name ? name : "struct");
		lowerStatusTo(status, 0);
	}
}

int ignore_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	(void)index;
	if (tpi && (tpi[column].type & TOK_NO_INDEX)) {
		// A special ignored field: its line's tokens joined by blanks go to
		// the table's fixup.
		char *text = NULL;
		int err = 1;
		const char *t;
		while ((t = TokenizerGetLineToken(tok, PARAM_TOKEN_FLAGS, &err)) != NULL) {
			if (text)
				estrConcatStatic(&text, " ");
			estrAppend2(&text, t);
		}
		lowerStatusTo(status, err);
		TokenizerAddSpecialIgnoredField(tok, structptr, tpi, tpi[column].name, text ? text : "");
		estrDestroy(&text);
	} else {
		skipRestOfLine(tok, status);
	}
	if (tpi && !(tpi[column].type & TOK_IGNORE_STRUCT))
		return 0;
	int err = 1;
	const char *t = TokenizerReadToken(tok, PARAM_TOKEN_FLAGS, &err);
	lowerStatusTo(status, err);
	if (t && TokenizerIsEol(t))
		TokenizerGetToken(tok, PARAM_TOKEN_FLAGS, &err);
	skipBraceBlock(tok, tpi ? tpi[column].name : NULL, status);
	return 0;
}

int unparsable_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	TokenizerErrorf(tok, __FILE__, __LINE__, "Found unparsable field %s",
		tpi && tpi[column].name ? tpi[column].name : "");
	lowerStatus(status);
	return ignore_parse(tok, tpi, ptcc, column, structptr, index, status);
}

// ---- checksums -----------------------------------------------------------------

void ParserCRCUpdateU8(uint8_t value) { cryptAdler32Update(&value, 1); }

void ParserCRCUpdateU16(uint16_t value)
{
	uint8_t b[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
	cryptAdler32Update(b, 2);
}

void ParserCRCUpdateU32(uint32_t value)
{
	uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
	cryptAdler32Update(b, 4);
}

void ParserCRCUpdateU64(uint64_t value)
{
	uint8_t b[8];
	for (int i = 0; i < 8; i++)
		b[i] = (uint8_t)(value >> (8 * i));
	cryptAdler32Update(b, 8);
}

void ParserCRCUpdateFloat(float value, int fa)
{
	if (value == 0.0f)
		value = 0.0f; // -0.0 hashes as 0.0
	if (fa) {
		ParserCRCUpdateU32((uint32_t)FloatToSteps(value, fa));
		return;
	}
	uint32_t bits;
	memcpy(&bits, &value, 4);
	ParserCRCUpdateU32(bits);
}

void ParserCRCUpdateText(const char *text, int caseless)
{
	size_t len = text ? strlen(text) : 0;
	if (!len) {
		ParserCRCUpdateU32(0);
		return;
	}
	// Fed in pieces an int length can carry.
	while (len) {
		int piece = len > 0x40000000 ? 0x40000000 : (int)len;
		if (caseless)
			cryptAdler32UpdateCaseless(text, piece);
		else
			cryptAdler32Update(text, piece);
		text += piece;
		len -= (size_t)piece;
	}
}

// ---- struct differences ----------------------------------------------------------

MultiVal *ParserDiffNewOperand(StructDiffOp ***ops)
{
	int n = ops ? eaSize(ops) : 0;
	if (!n)
		return NULL;
	StructDiffOp *op = (*ops)[n - 1];
	if (!op)
		return NULL;
	MultiValDestroy(op->Operand);
	op->Operand = MultiValCreate();
	return op->Operand;
}

// ---- shared-memory checks ------------------------------------------------------

int ParserCheckElementShared(ParseTable *tpi, int column, int index, const void *p)
{
	if (sharedMemoryInUse() && sharedMemoryIsPointerShared(p))
		return 1;
	const char *tableName = ParserGetTableName(tpi);
	assertmsgf(0,
		"Element %s (index %d) in struct %s is not pointing to valid shared memory! This will crash when loaded from "
		"shared memory. ",
		tpi[column].name, index, tableName ? tableName : "UNKNOWN");
	return 0;
}
