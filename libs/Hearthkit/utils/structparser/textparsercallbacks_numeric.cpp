// The routines of the numeric field types: U8, INT16, INT, INT64, F32 and
// BIT, and the rows that share them (BOOL and BOOLFLAG take the U8
// routines, TIMESTAMP and LINENUM the INT ones).
//
// Values are read and written through the token store's typed accessors;
// plain integers are written with the writer's own decimal conversion and
// floats in differences with the short digit loop, so the common cases call
// no formatting engine and allocate nothing.
#include "textparsercallbacks.h"

#include <math.h>
#include <string.h>

#include "estring.h"
#include "faststring.h"
#include "MultiVal.h"
#include "rand.h"
#include "sock.h"
#include "structdiffop.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparserformat.h"
#include "textparseroutput.h"
#include "timing.h"
#include "tokenstore.h"
#include "utils.h"
#include "textutil.h"
#include "utils_opt.h"
#include "quickprintf.h"

// Status follows a positive-is-success convention. Only a positive value is pulled down, so 1
// becomes 0 while an earlier -1 stays -1, and a null status is accepted. Callers report the error
// first and then call this.
static inline void lowerStatus(int *status)
{
	if (status && *status > 0)
		*status = 0;
}

static inline int formatOf(const ParseTable *tpi, int column) { return TOK_FORMAT_NUMBER(tpi[column].format); }

// The column's enum names (subtable read as a StaticDefine list).
static inline const StaticDefine *enumOf(ParseTable *tpi, int column)
{
	// The subtable pointer can mean different things depending on the column, so its
	// interpretation is asked for before the cast. NULL tells the callers that there are no names,
	// and the text routines then fall back to digits.
	return TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST ? (const StaticDefine *)tpi[column].subtable
																		 : NULL;
}

// The routines below read param as a default only for a directly stored single value. For other
// storage the empty value is taken as 0, or is not assumed at all.
static inline bool isDirect(const ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_DIRECT_SINGLE;
}
// Lets the null-difference writers tell an array element that an empty struct would not have from
// one that it would hold as 0.
static inline bool isEArray(const ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_DIRECT_EARRAY;
}

// ---- defaults ------------------------------------------------------------------

static inline int32_t paramWord(const ParseTable *tpi, int column) { return (int32_t)tpi[column].param; }

// F32: a param in -1024..1024 is the default as an integer, any other param
// holds the float's bits.
static float f32ParamDefault(const ParseTable *tpi, int column)
{
	// A param of 5 gives 5.0f. The bits of 1.5f are 0x3FC00000, or 1069547520 as an integer, which
	// is far outside the window and so is taken as a bit pattern. Zero means 0.0f under either
	// reading.
	int32_t p = paramWord(tpi, column);
	if (p >= -1024 && p <= 1024)
		return (float)p;
	float f;
	// Copying the bytes keeps the bit pattern as it is; a cast would convert 1069547520 to a float
	// of about that size instead of giving 1.5f.
	memcpy(&f, &p, 4);
	return f;
}

// BIT: the SPECIAL_DEFAULT option as a decimal number, else 0.
static uint32_t bitDefault(ParseTable *tpi, int column)
{
	// A BIT column cannot keep its default in param as the other types do, because bit_calcoffset
	// uses param to describe the run of bits. The type flag is tested first, so columns without a
	// default skip the search of the format string.
	if (!(tpi[column].type & TOK_SPECIAL_DEFAULT))
		return 0;
	const char *text = NULL;
	if (!GetStringFromTPIFormatString(&tpi[column], "SPECIAL_DEFAULT", &text) || !text)
		return 0;
	return (uint32_t)fastAtoi(text);
}

// At its default for the text writers: not REQUIRED, equal to the default,
// and not (write flag 0x4 with the used-field bit set).
static inline bool atWriteDefault(ParseTable *tpi, int column, void *structptr, bool equal, uint32_t flags)
{
	if (!equal || (tpi[column].type & TOK_REQUIRED))
		return false;
	// A field that was explicitly set to a value equal to the default is therefore still written
	// under flag 0x4. The used-field lookup runs only when that flag is given and the earlier
	// tests have passed.
	return !((flags & 0x4) && TokenIsSpecified(tpi, column, structptr, -1, 0));
}

// Stores param as the starting value of a direct column; other storage is left as it was. The
// value is narrowed to 8 bits, so a param of 300 is stored as 44, and the default tests in this
// file that use param for U8 apply the same cast so that a fresh field compares as default.
uint8_t u8_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isDirect(tpi, column))
		TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)paramWord(tpi, column), NULL, NULL);
	return 0;
}

// Narrows param to 16 signed bits, so 40000 is stored as -25536. Writing, comparing and null
// differences use the same cast on param; changing it in one place would make a freshly set field
// look modified.
uint8_t int16_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isDirect(tpi, column))
		TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)paramWord(tpi, column), NULL, NULL);
	return 0;
}

uint8_t int_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isDirect(tpi, column))
		TokenStoreSetInt(tpi, column, structptr, index, paramWord(tpi, column), NULL, NULL);
	return 0;
}

// The default passes through 32 bits and is then sign-extended: a param of -1 gives -1 in all 64
// bits, and a default outside the 32-bit signed range cannot be expressed here.
uint8_t int64_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isDirect(tpi, column))
		TokenStoreSetInt64(tpi, column, structptr, index, (int64_t)paramWord(tpi, column), NULL, NULL);
	return 0;
}

// Uses the same decoding of param as the writers and the compare, so a fresh field tests equal to
// its default.
uint8_t f32_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isDirect(tpi, column))
		TokenStoreSetF32(tpi, column, structptr, index, f32ParamDefault(tpi, column), NULL, NULL);
	return 0;
}

// Without the SPECIAL_DEFAULT option the run is not touched and keeps the bits the struct memory
// already had. With it, the number from the format string is stored.
uint8_t bit_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	(void)index;
	if (tpi[column].type & TOK_SPECIAL_DEFAULT)
		TokenStoreSetBit(tpi, column, structptr, bitDefault(tpi, column));
	return 0;
}

// ---- parse ---------------------------------------------------------------------

// One integer parameter: the tokenizer's integer or ParseIntParam. False
// when the line has no token (nothing is stored then).
static bool readIntParam(struct Tokenizer *tok, int *status, int *value)
{
	// The tokenizer may return a sentinel pointer in place of text, with the number waiting in
	// TokenizerGetIntValue. The sentinel is recognised by its address, so that test has to come
	// before anything reads the token as text.
	const char *t = ReadParamTokenOrInt(tok, status);
	if (!t)
		return false;
	*value = t == g_TokenizerIntSentinel ? TokenizerGetIntValue(tok) : ParseIntParam(tok, t, status);
	// True says that a token was there, not that it was a good number; the conversion is given
	// status to report that.
	return true;
}

// Reads flags or one integer, then stores it through the token store. A missing token leaves the
// field alone, whereas a value out of range is reported, lowers status and is stored as 0. The
// return value is 0 on each path, so callers have to look at status to learn of a failure.
int u8_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	int v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		uint32_t f = ParseFlagsParam(tok, status);
		// The limit is tested while the word is still unsigned. After the cast to int a flag word
		// with its top bit set would be negative and would pass a test for greater than 255.
		if (f > 255) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "U8 FLAGS parameter exceeds 255");
			lowerStatus(status);
			f = 0;
		}
		v = (int)f;
	} else {
		if (!readIntParam(tok, status, &v))
			return 0;
		// Both 256 and -1 are refused here. Without the test the cast below would quietly store
		// them as 0 and 255.
		if (v < 0 || v > 255) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "U8 parameter exceeds 0..255");
			lowerStatus(status);
			v = 0;
		}
	}
	TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)v, status, tok);
	return 0;
}

// Flags and plain numbers are treated differently: a flag word above 16 bits is reported and
// replaced by 0, while a number is cut to 16 bits without a message, so 65537 is stored as 1.
int int16_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	int v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		uint32_t f = ParseFlagsParam(tok, status);
		// Bit 15 is a valid flag, so the limit is the unsigned 65535 and not 32767. A word of
		// 0x8000 passes and is stored as the same 16 bits, which read back as -32768.
		if (f > 65535) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "U16 FLAGS parameter exceeds 65536");
			lowerStatus(status);
			f = 0;
		}
		v = (int)f;
	} else if (!readIntParam(tok, status, &v)) {
		return 0;
	}
	// No range check: the low 16 bits are kept.
	TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)(uint16_t)v, status, tok);
	return 0;
}

// The date form at the start of text is the first second of 2000.
static bool isFirstSecondOf2000(const char *text)
{
	// The first 19 characters must match and the text must then end or go on with a space. This
	// accepts something following after a blank but refuses "2000-01-01 00:00:001". Position 19 is
	// read only after 19 characters matched, so a shorter text is not read past its end.
	return strncmp(text, "2000-01-01 00:00:00", 19) == 0 && (!text[19] || text[19] == ' ');
}

// DATESS2000: the date token and the time token after it, read as one
// "yyyy-mm-dd hh:mm:ss" text; the time token is consumed when they give a
// date.
static int parseDateParam(struct Tokenizer *tok, const char *dateToken, int *status)
{
	// Holds both tokens at their longest: 60 for the date, a space, 60 for the time and the
	// terminator make 122 bytes. Raising either limit of 60 means checking this size and that of
	// the date copy.
	char text[128];
	size_t n = strlen(dateToken);
	if (n > 60)
		n = 60;
	memcpy(text, dateToken, n);
	text[n] = 0;
	// The next read may move the window under the date token: keep a copy.
	char date[64];
	// The time is appended to text below, so the error message also needs this copy to show the
	// date token by itself.
	memcpy(date, text, n + 1);
	int err = 1;
	// This read only looks ahead. The time token is taken from the stream at the end, once the
	// date has proved good; on a bad date it stays there for whoever reads next.
	const char *timeToken = TokenizerReadToken(tok, PARAM_TOKEN_FLAGS, &err);
	// Status only moves down, so a clean peek cannot hide an error that was already recorded.
	if (status && err < *status)
		*status = err; // a scan error met by the peek counts here
	if (timeToken && !TokenizerIsEol(timeToken)) {
		size_t m = strlen(timeToken);
		if (m > 60)
			m = 60;
		text[n] = ' ';
		memcpy(text + n + 1, timeToken, m);
		text[n + 1 + m] = 0;
	} else {
		// A null timeToken records that no second token was joined, which keeps the last step from
		// consuming the end of the line.
		timeToken = NULL;
	}
	// The tokens "2000-01-01" and "00:01:40" are joined to "2000-01-01 00:01:40", which is 100
	// seconds. The converter also returns 0 for text that it cannot read, hence the extra test
	// that follows.
	uint32_t t = timeGetSecondsSince2000FromDateString(text);
	// 0 is also the value of 2000-01-01 00:00:00, which a DATESS2000 field
	// holding 0 is written as: that text reads back.
	if (!t && !isFirstSecondOf2000(text)) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Got %s, expected date value\n", date);
		lowerStatus(status);
		return 0;
	}
	// Takes the token that was only looked at before, with the same flags so that the same token
	// is meant. The err of this second read is not used, since the peek already passed its result
	// on to status.
	if (timeToken)
		TokenizerGetToken(tok, PARAM_TOKEN_FLAGS, &err);
	return (int)t;
}

// The format picks the reader: a flag list, an address, a date of one or two tokens, or a plain
// integer. A line without a token stores nothing. After a date error the field is set to 0 with
// status lowered.
int int_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	int v;
	int fmt = formatOf(tpi, column);
	if (fmt == TOK_FORMAT_FLAGS) {
		v = (int)ParseFlagsParam(tok, status);
	} else {
		const char *t = ReadParamTokenOrInt(tok, status);
		if (!t)
			return 0;
		// The sentinel is tested before the format, so a number the tokenizer delivers as an
		// integer is stored directly even in an IP or DATESS2000 column. The address and date
		// readers therefore receive real text.
		if (t == g_TokenizerIntSentinel)
			v = TokenizerGetIntValue(tok);
		else if (fmt == TOK_FORMAT_IP)
			v = (int)ParseIpParam(tok, t, status);
		else if (fmt == TOK_FORMAT_DATESS2000)
			v = parseDateParam(tok, t, status);
		else
			v = ParseIntParam(tok, t, status);
	}
	TokenStoreSetInt(tpi, column, structptr, index, v, status, tok);
	return 0;
}

int int64_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	int64_t v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		v = (int64_t)ParseFlagsParam(tok, status);
	} else {
		const char *t = ReadParamTokenOrInt(tok, status);
		if (!t)
			return 0;
		// The sentinel carries a number through TokenizerGetIntValue, which is widened here; text
		// goes to the 64-bit parser instead. The pointer test has to come first, because the
		// sentinel is not a number in text form.
		v = t == g_TokenizerIntSentinel ? (int64_t)TokenizerGetIntValue(tok) : ParseInt64Param(tok, t, status);
	}
	TokenStoreSetInt64(tpi, column, structptr, index, v, status, tok);
	return 0;
}

// There is no range test: the 32-bit word goes to the bit setter as it is. A parsed -1 arrives
// there as 0xFFFFFFFF, which sets every bit of the run.
int bit_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	(void)index;
	uint32_t v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		v = ParseFlagsParam(tok, status);
	} else {
		int iv;
		if (!readIntParam(tok, status, &iv))
			return 0;
		v = (uint32_t)iv;
	}
	TokenStoreSetBit(tpi, column, structptr, v);
	return 0;
}

int f32_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	// Uses the plain token reader and not the integer one the other types use, so the value
	// arrives as text and there is no sentinel to handle. "3" and "3.5" take the same path.
	const char *t = ReadParamToken(tok, status);
	if (!t)
		return 0;
	float f = ParseFloatParam(tok, t, status);
	TokenStoreSetF32(tpi, column, structptr, index, f, status, tok);
	return 0;
}

// ---- writetext -------------------------------------------------------------------

// The field name at depth + 1 when names are written.
static inline void writeName(struct FileWrapper *out, ParseTable *tpi, int column, int level)
{
	// A column without a name is written as an empty string, which keeps strlen from being given a
	// null pointer. Fields sit one level deeper than the struct that holds them.
	const char *name = tpi[column].name ? tpi[column].name : "";
	WriteTextIndented(level + 1, out, name, (int)strlen(name), 0);
}

static inline void writeDecimal(struct FileWrapper *out, int32_t v, int showname)
{
	// The converter returns a pointer to the first character, which need not be the start of buf.
	// Other callers here give it 16 bytes; the two extra ones leave room for the line end directly
	// after the digits. No terminator is needed, since the length goes along with the write.
	char buf[16 + 2];
	int n;
	char *p = (char *)ParserIntToDecimal(buf, v, &n);
	if (showname) {
		p[n++] = '\r';
		p[n++] = '\n';
	}
	ParserOutputWrite(out, p, (size_t)n);
}

// The unsigned twin of writeDecimal: the word 0xFFFFFFFF comes out as 4294967295 where the signed
// one would write -1.
static inline void writeUnsigned(struct FileWrapper *out, uint32_t v, int showname)
{
	char buf[16 + 2];
	int n;
	char *p = (char *)ParserUIntToDecimal(buf, v, &n);
	if (showname) {
		p[n++] = '\r';
		p[n++] = '\n';
	}
	ParserOutputWrite(out, p, (size_t)n);
}

// The text of the small integer types after the name and space: flags,
// enum name or digits (a BIT run unsigned).
static void writeSmallInt(struct FileWrapper *out, ParseTable *tpi, int column, int32_t v, int showname,
	bool isUnsigned)
{
	// The order of the choices matters. A FLAGS column goes to the flags writer even when it has
	// no names, then names are tried, and plain digits come last. Each branch is given showname
	// and so takes care of its own line end.
	const StaticDefine *names = enumOf(tpi, column);
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		WriteFlagsText(out, (uint32_t)v, names, showname);
	else if (names && isUnsigned)
		ParserWriteUIntValue(out, (uint32_t)v, 0, showname, names);
	else if (names)
		ParserWriteIntValue(out, v, 0, showname, names);
	else if (isUnsigned)
		writeUnsigned(out, (uint32_t)v, showname);
	else
		writeDecimal(out, v, showname);
}

// Marks the parameters as used for the shared writer signature. Inheritance, masks and filter have
// no effect on what these writers put out; int_writetext does hand the masks on, but
// int_writestring ignores them too.
#define WRITETEXT_UNUSED_() \
	(void)inheritance; \
	(void)include; \
	(void)exclude; \
	(void)filter; \
	(void)filterData

// With showname set, a field at its default writes nothing and a changed one writes a whole line.
// Without it the value is written in any case, preceded by a space, and the caller supplies the
// surroundings. The result is 1 for a value that counts as changed and 0 for one at its default,
// even if text was written.
int u8_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	int err = 1;
	uint8_t v = TokenStoreGetU8(tpi, column, structptr, index, &err);
	// The default gets the same 8-bit cast as in u8_initstruct. Comparing with the full param
	// would make a column with a param of 300 look changed at once, because the field holds 44.
	bool atDefault = atWriteDefault(tpi, column, structptr, v == (uint8_t)paramWord(tpi, column), flags);
	if (showname) {
		if (atDefault)
			return 0;
		writeName(out, tpi, column, level);
	}
	ParserOutputWrite(out, " ", 1);
	writeSmallInt(out, tpi, column, v, showname, false);
	return !atDefault;
}

// Works as u8_writetext does, with the value widened with its sign so that -5 is written as -5.
// The default is cut to 16 bits before the test, matching int16_initstruct.
int int16_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	int err = 1;
	int16_t v = TokenStoreGetInt16(tpi, column, structptr, index, &err);
	bool atDefault = atWriteDefault(tpi, column, structptr, v == (int16_t)paramWord(tpi, column), flags);
	if (showname) {
		if (atDefault)
			return 0;
		writeName(out, tpi, column, level);
	}
	ParserOutputWrite(out, " ", 1);
	writeSmallInt(out, tpi, column, v, showname, false);
	return !atDefault;
}

// The index plays no part, since a bit run is a single value. The default comes from bitDefault,
// not from param, and the value is written unsigned, so a full word of ones is 4294967295.
int bit_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	(void)index;
	uint32_t v = TokenStoreGetBit(tpi, column, structptr);
	bool atDefault = atWriteDefault(tpi, column, structptr, v == bitDefault(tpi, column), flags);
	if (showname) {
		if (atDefault)
			return 0;
		writeName(out, tpi, column, level);
	}
	ParserOutputWrite(out, " ", 1);
	writeSmallInt(out, tpi, column, (int32_t)v, showname, true);
	return !atDefault;
}

// Has a fast path for plain numbers and a slower one for formats, enum names and lines too long
// for the buffer. Both must produce the same text and the same result: 1 for a changed value, 0
// for one at its default.
int int_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	ParseTable *ptcc = &tpi[column];
	int err = 1;
	int32_t v = TokenStoreGetInt_inline(tpi, ptcc, column, structptr, index, &err);
	bool atDefault = atWriteDefault(tpi, column, structptr, v == (int32_t)ptcc->param, flags);
	if (showname && atDefault)
		return 0;
	int fmt = TOK_FORMAT_NUMBER(ptcc->format);
	// Columns without a subtable skip the lookup in enumOf, which keeps the plain-number path
	// short.
	const StaticDefine *names = ptcc->subtable ? enumOf(tpi, column) : NULL;
	// Any of these three changes the text: a format, write flag 0x40 that forces unsigned output,
	// or an enum list. A new option that affects the digits has to be added here as well, or plain
	// columns will ignore it.
	if (!fmt && !(flags & 0x40) && !names) {
		// A plain number: tabs, name, space, digits and line end in one write
		// when they fit the line buffer.
		const char *name = ptcc->name ? ptcc->name : "";
		size_t nameLen = showname ? strlen(name) : 0;
		int tabs = showname ? level + 1 : 0;
		// These limits keep the line within 256 bytes: 31 tabs, 191 name characters, a space, 11
		// characters for -2147483648 and two for the line end add up to 236. Anything longer, or a
		// negative depth, takes the slower path below.
		if (tabs >= 0 && tabs < 32 && nameLen < 192) {
			char line[256];
			char *p = line;
			for (int t = 0; t < tabs; t++)
				*p++ = '\t';
			for (size_t k = 0; k < nameLen; k++)
				*p++ = name[k];
			*p++ = ' ';
			char digits[16];
			int n;
			// As in writeDecimal, d points somewhere inside digits, so both the pointer and the
			// length have to be used.
			const char *d = ParserIntToDecimal(digits, v, &n);
			memcpy(p, d, (size_t)n);
			p += n;
			if (showname) {
				*p++ = '\r';
				*p++ = '\n';
			}
			// For level 0, name "Count" and value 42 this writes one tab, "Count 42" and the line
			// end, 11 bytes in all. The buffer has no terminator and is written by length.
			ParserOutputWrite(out, line, (size_t)(p - line));
			return !atDefault;
		}
	}
	if (showname)
		writeName(out, tpi, column, level);
	ParserOutputWrite(out, " ", 1);
	// Flags are written directly because WriteFlagsText also handles the line end; int_writestring
	// would append only the value.
	if (fmt == TOK_FORMAT_FLAGS) {
		WriteFlagsText(out, (uint32_t)v, names, showname);
	} else if (fmt || (flags & 0x40) || names) {
		// The string is built in an estring that starts with 64 bytes and is given back by
		// estrDestroy below. An early return added between the two would skip that release.
		char *text = NULL;
		estrStackCreate(&text, 64);
		// Reads the field again and does the formatting, so the text writer and the string writer
		// agree on IP addresses, dates, percentages and names. It adds no line end; that follows
		// after the write.
		int_writestring(tpi, column, structptr, index, &text, flags, include, exclude, __FILE__, __LINE__);
		ParserOutputWrite(out, text, estrLength(&text));
		if (showname)
			ParserOutputWrite(out, "\r\n", 2);
		estrDestroy(&text);
	} else {
		// Reached by plain numbers whose name or depth did not fit the line buffer.
		writeDecimal(out, v, showname);
	}
	return !atDefault;
}

// Follows the pattern of u8_writetext, with the value and its 32-bit default compared in 64 bits.
// A value such as 4294967296 therefore does not pass for a default of 0.
int int64_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, &err);
	bool atDefault = atWriteDefault(tpi, column, structptr, v == (int64_t)paramWord(tpi, column), flags);
	if (showname) {
		if (atDefault)
			return 0;
		writeName(out, tpi, column, level);
	}
	ParserOutputWrite(out, " ", 1);
	// Flag text is made from the low 32 bits of the field. Other formats write the full 64-bit
	// number or its name.
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		WriteFlagsText(out, (uint32_t)v, enumOf(tpi, column), showname);
	else
		ParserWriteInt64Value(out, v, 0, showname, enumOf(tpi, column));
	return !atDefault;
}

// The column's HIGH_PREC_FLOAT option is present and non-zero.
static bool highPrecisionFloat(ParseTable *tpi, int column)
{
	// The format string is tested for null before it is searched. An option that is present with
	// the value 0 counts as off.
	int on = 0;
	return tpi[column].formatString && GetIntFromTPIFormatString(&tpi[column], "HIGH_PREC_FLOAT", &on) && on;
}

// The percent format wins over HIGH_PREC_FLOAT, and that wins over the ordinary float text with
// its enum names. Defaults, names and the result work as in the integer writers.
int f32_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	WRITETEXT_UNUSED_();
	int err = 1;
	float v = TokenStoreGetF32(tpi, column, structptr, index, &err);
	// Float equality: -0.0 equals 0.0.
	bool atDefault = atWriteDefault(tpi, column, structptr, v == f32ParamDefault(tpi, column), flags);
	if (showname) {
		if (atDefault)
			return 0;
		writeName(out, tpi, column, level);
	}
	ParserOutputWrite(out, " ", 1);
	if (formatOf(tpi, column) == TOK_FORMAT_PERCENT) {
		char buf[64];
		// The value is scaled and rounded to a whole percentage of at least two characters: 0.5
		// gives "50%" and 0.05 gives "05%". Anything finer than one percent is lost in the text.
		// The largest finite float needs about 41 digits, so 64 bytes leave room.
		int n = quick_sprintf(buf, sizeof(buf), "%02.0f%%", (double)v * 100.0);
		// A negative count from the formatter is turned into an empty text, so it cannot reach the
		// writer as a length.
		ParserWriteIndentedText(0, out, buf, n < 0 ? 0 : n, showname);
	} else if (highPrecisionFloat(tpi, column)) {
		ParserWriteFloatExact(out, v, 0, showname);
	} else {
		ParserWriteFloatValue(out, v, 0, showname, enumOf(tpi, column));
	}
	return !atDefault;
}
#undef WRITETEXT_UNUSED_

// ---- difference lines ----------------------------------------------------------

// "set <path> = \"<value>\"\n", grown once to its final length.
static void diffLine(char **out, const char *path, const char *value, size_t valueLen, const char *file, int line)
{
	// Appends to whatever out already holds. A null path is written as an empty one. The value
	// goes between the quotes without escaping, so the callers have to pass text that needs none.
	size_t pathLen = path ? strlen(path) : 0;
	uint32_t start = estrLength(out);
	// Counts the fixed pieces of 4, 4 and 2 characters plus path and value. Path ".Count" with
	// value "42" takes 4 + 6 + 4 + 2 + 2 = 18 characters. If a piece of the line changes, its
	// length has to change both here and in the matching append.
	uint32_t total = (uint32_t)(4 + pathLen + 4 + valueLen + 2);
	estrReserveCapacity_dbg(out, start + total, file, line);
	estrConcatInline(out, "set ", 4, file, line);
	estrConcatInline(out, path ? path : "", (uint32_t)pathLen, file, line);
	estrConcatInline(out, " = \"", 4, file, line);
	estrConcatInline(out, value, (uint32_t)valueLen, file, line);
	estrConcatInline(out, "\"\n", 2, file, line);
}

// The digits live in a local buffer, and that is enough because diffLine appends them to out
// before this returns.
static void diffLineDecimal(char **out, const char *path, int32_t v, const char *file, int line)
{
	char buf[16];
	int n;
	const char *p = ParserIntToDecimal(buf, v, &n);
	diffLine(out, path, p, (size_t)n, file, line);
}

static void diffLineUnsigned(char **out, const char *path, uint32_t v, const char *file, int line)
{
	char buf[16];
	int n;
	const char *p = ParserUIntToDecimal(buf, v, &n);
	diffLine(out, path, p, (size_t)n, file, line);
}

// Both u8_writehdiff and u8_textdiffwithnull go through here, which keeps their lines identical.
// The value is written as digits even if the column has enum names or the FLAGS format.
static void u8HdiffValue(char **out, const char *path, uint8_t v, const char *file, int line)
{
	diffLineUnsigned(out, path, v, file, line);
}

// Writes the new value without looking at the old struct, so a line appears even if nothing
// changed; whether there is a difference has to be settled before the call.
void u8_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	int err = 1;
	u8HdiffValue(out, path, TokenStoreGetU8(tpi, column, newstruct, index, &err), file, line);
}

// Digits are written with their sign, regardless of enum names or a FLAGS format. The old struct
// is not read.
void int16_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	int err = 1;
	diffLineDecimal(out, path, TokenStoreGetInt16(tpi, column, newstruct, index, &err), file, line);
}

void bit_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags, (void)index;
	diffLineUnsigned(out, path, TokenStoreGetBit(tpi, column, newstruct), file, line);
}

static void int64HdiffValue(char **out, const char *path, int64_t v, const char *file, int line)
{
	// The longest 64-bit number, -9223372036854775808, has 20 characters, so 24 bytes hold it with
	// its terminator. %I64d is the Microsoft conversion for a 64-bit integer.
	char buf[24];
	int n = quick_sprintf(buf, sizeof(buf), "%I64d", v);
	diffLine(out, path, buf, n < 0 ? 0 : (size_t)n, file, line);
}

void int64_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	int err = 1;
	int64HdiffValue(out, path, TokenStoreGetInt64(tpi, column, newstruct, index, &err), file, line);
}

// Shared by the ordinary and the null difference, so one value gets the same digits from both. The
// column's rounding code does not enter into the text.
static void f32HdiffValue(char **out, const char *path, float v, const char *file, int line)
{
	char buf[33];
	int n = ParserShortFloatText(buf, v);
	diffLine(out, path, buf, (size_t)n, file, line);
}

void f32_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	int err = 1;
	f32HdiffValue(out, path, TokenStoreGetF32(tpi, column, newstruct, index, &err), file, line);
}

// An enum name that holds whitespace cannot be read back.
static void checkEnumName(ParseTable *tpi, int column, const char *name)
{
	// Returns early for names without whitespace, or when the setting switches the check off. The
	// assert is therefore reached only with an offending name, and its condition is false at that
	// point.
	if (DontAssertOnSpacesInEnums || !StringContainsWhitespace(name))
		return;
	const char *pRetVal = name;
	// clang-format off
	assertmsgf(!StringContainsWhitespace(pRetVal),
		"while writing parsetable %s column %d, trying to write out enum value \"%s\", which contains whitespace. "
		"This is generally illegal because it won't be able to be read back in. You can avoid this by adding "
		"WRITETEXTFLAG_SPACES_OK_IN_ENUMS to the writing call, or turn off this assert entirely (temporarily) by "
		"adding -DontAssertOnSpacesInEnums to the shared command line",
		ParserGetTableName(tpi), column, pRetVal);
	// clang-format on
}

// The INT diff line of value v; the null difference writes the same line.
static void intHdiffValue(char **out, ParseTable *tpi, int column, int32_t v, const char *path, uint32_t flags,
	const char *file, int line)
{
	// Formats with their own text are handled first; other values try an enum name, then the date
	// option, then digits. Friendly dates and kilobyte sizes have no case here, so they end up as
	// a name or as exact digits instead of a rounded text.
	switch (formatOf(tpi, column)) {
	case TOK_FORMAT_IP: {
		const char *ip = makeIpStr((uint32_t)v);
		diffLine(out, path, ip, strlen(ip), file, line);
		return;
	}
	// A stored -1 is written as 4294967295 here.
	case TOK_FORMAT_UNSIGNED: diffLineUnsigned(out, path, (uint32_t)v, file, line); return;
	case TOK_FORMAT_DATESS2000: {
		char date[32];
		timeMakeDateStringFromSecondsSince2000(date, sizeof(date), (uint32_t)v);
		diffLine(out, path, date, strlen(date), file, line);
		return;
	}
	case TOK_FORMAT_PERCENT: {
		char buf[24];
		// The field holds whole percentages already, so nothing is scaled: 5 becomes "05%" and 50
		// becomes "50%". The F32 text writer, in contrast, multiplies by 100.
		int n = quick_sprintf(buf, sizeof(buf), "%02d%%", v);
		diffLine(out, path, buf, n < 0 ? 0 : (size_t)n, file, line);
		return;
	}
	case TOK_FORMAT_FLAGS: {
		// The line is assembled piece by piece because FlagsToText appends directly to out and its
		// length is not known in advance. The fixed pieces must stay the same as those in
		// diffLine.
		size_t pathLen = path ? strlen(path) : 0;
		estrConcatInline(out, "set ", 4, file, line);
		estrConcatInline(out, path ? path : "", (uint32_t)pathLen, file, line);
		estrConcatInline(out, " = \"", 4, file, line);
		FlagsToText(out, (uint32_t)v, enumOf(tpi, column));
		estrConcatInline(out, "\"\n", 2, file, line);
		return;
	}
	default: break;
	}
	const StaticDefine *names = enumOf(tpi, column);
	// A value that has no name in the list gives NULL and goes on to the digits, so no value is
	// lost.
	const char *name = names ? StaticDefineIntRevLookup(names, v) : NULL;
	if (name) {
		checkEnumName(tpi, column, name);
		diffLine(out, path, name, strlen(name), file, line);
		return;
	}
	int rfc = 0;
	// Three things must agree before a date is written: flag 0x20 from the caller, a format
	// string, and a non-zero option in it. Since this comes after the enum lookup, a value with a
	// name is still written as that name.
	if ((flags & 0x20) && tpi[column].formatString &&
		GetIntFromTPIFormatString(&tpi[column], "JSON_SECS_TO_RFC822", &rfc) && rfc) {
		char date[128];
		timeMakeHttpDateStringFromSecondsSince2000(date, sizeof(date), (uint32_t)v);
		diffLine(out, path, date, strlen(date), file, line);
		return;
	}
	diffLineDecimal(out, path, v, file, line);
}

// Only the new struct is read. Of the flags, 0x20 is the one that matters to intHdiffValue.
void int_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude;
	int err = 1;
	intHdiffValue(out, tpi, column, TokenStoreGetInt(tpi, column, newstruct, index, &err), path, flags, file, line);
}

// ---- null differences ------------------------------------------------------------
// Each writes exactly its type's writehdiff line, or nothing for an element
// at its empty-struct value (a direct column's default, 0 in a fixed array;
// an earray element has none and is always written).

#define NULLDIFF_UNUSED_() (void)pathLength, (void)include, (void)exclude

// The result is 1 when a line was added and 0 when the value was left out. For a direct column the
// default gets the same 8-bit cast as in u8_initstruct, so a freshly set field adds nothing.
int u8_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_(), (void)flags;
	int err = 1;
	uint8_t v = TokenStoreGetU8(tpi, column, structptr, index, &err);
	if (v == (isDirect(tpi, column) ? (uint8_t)paramWord(tpi, column) : 0))
		return 0;
	u8HdiffValue(out, path, v, file, line);
	return 1;
}

int int16_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_(), (void)flags;
	int err = 1;
	int16_t v = TokenStoreGetInt16(tpi, column, structptr, index, &err);
	// Both sides are 16-bit values when the column is direct: a param of 40000 is compared as
	// -25536, which is what int16_initstruct stored.
	if (v == (isDirect(tpi, column) ? (int16_t)paramWord(tpi, column) : 0))
		return 0;
	diffLineDecimal(out, path, v, file, line);
	return 1;
}

int int_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_();
	int err = 1;
	int32_t v = TokenStoreGetInt(tpi, column, structptr, index, &err);
	// With a direct column whose param is 5, a value of 5 is left out and 0 is written. In a fixed
	// array it is 0 that is left out. An earray element skips the test, because an empty struct
	// has no such element to compare with.
	if (!isEArray(tpi, column) && v == (isDirect(tpi, column) ? paramWord(tpi, column) : 0))
		return 0;
	// The flags are passed on because intHdiffValue may choose the date text for 0x20; dropping
	// them here would make this line differ from the one int_writehdiff writes.
	intHdiffValue(out, tpi, column, v, path, flags, file, line);
	return 1;
}

int int64_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_(), (void)flags;
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, &err);
	// The three kinds of storage are treated as in int_textdiffwithnull, with the default widened
	// to 64 bits before it is compared.
	if (!isEArray(tpi, column) && v == (isDirect(tpi, column) ? (int64_t)paramWord(tpi, column) : 0))
		return 0;
	int64HdiffValue(out, path, v, file, line);
	return 1;
}

int bit_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_(), (void)flags, (void)index;
	uint32_t v = TokenStoreGetBit(tpi, column, structptr);
	// Only a 0 in a column without SPECIAL_DEFAULT is left out. A column that has the option gets
	// its line for every value, as the value is not compared with that default.
	if (v == 0 && !(tpi[column].type & TOK_SPECIAL_DEFAULT))
		return 0;
	diffLineUnsigned(out, path, v, file, line);
	return 1;
}

int f32_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	NULLDIFF_UNUSED_(), (void)flags;
	int err = 1;
	float v = TokenStoreGetF32(tpi, column, structptr, index, &err);
	// Elements of an earray skip the comparison and are written even when they are 0.0.
	if (!isEArray(tpi, column)) {
		float empty = isDirect(tpi, column) ? f32ParamDefault(tpi, column) : 0.0f;
		// A non-zero code makes the test below compare rounded steps, so a value that differs from
		// the default by less than the rounding can show adds no line. A code of 0 asks for exact
		// equality.
		int fa = TOK_GET_PRECISION(tpi[column].type);
		// Negative zero counts as zero; with a rounding code, equal step
		// counts are equal.
		float a = v == 0.0f ? 0.0f : v, b = empty == 0.0f ? 0.0f : empty;
		if (fa ? FloatToSteps(a, fa) == FloatToSteps(b, fa) : a == b)
			return 0;
	}
	// Writes v itself, not the normalised copy used for the test.
	f32HdiffValue(out, path, v, file, line);
	return 1;
}
#undef NULLDIFF_UNUSED_

// ---- writestring / readstring ----------------------------------------------------

static inline void appendDecimal(char **out, int32_t v, const char *file, int line)
{
	// Appends the bare digits to out, without the quotes and path that the difference lines have.
	char buf[16];
	int n;
	const char *p = ParserIntToDecimal(buf, v, &n);
	estrConcatInline(out, p, (uint32_t)n, file, line);
}

static inline void appendUnsigned(char **out, uint32_t v, const char *file, int line)
{
	char buf[16];
	int n;
	const char *p = ParserUIntToDecimal(buf, v, &n);
	estrConcatInline(out, p, (uint32_t)n, file, line);
}

// The enum name of v (StaticDefineValueToText, which refuses names with
// whitespace in the struct text writer) or its digits.
static void appendEnumOrDecimal(char **out, ParseTable *tpi, int column, int32_t v, bool isUnsigned, uint32_t flags,
	const char *file, int line)
{
	// The name may be missing although the column has a list, namely for a value that is not in
	// it. Both cases lead to the digits, signed or unsigned as the caller asks.
	const char *name = enumOf(tpi, column) ? StaticDefineValueToText(tpi, column, v, flags) : NULL;
	if (name)
		estrAppend2_dbg(out, name, file, line);
	else if (isUnsigned)
		appendUnsigned(out, (uint32_t)v, file, line);
	else
		appendDecimal(out, v, file, line);
}

// Appends the value to out without a leading space or a line end. In contrast to the difference
// line, flags and enum names are written as text here. The result tells whether err was still
// positive after the read.
int u8_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)include, (void)exclude;
	int err = 1;
	uint8_t v = TokenStoreGetU8(tpi, column, structptr, index, &err);
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		FlagsToText(out, v, enumOf(tpi, column));
	else
		appendEnumOrDecimal(out, tpi, column, v, false, flags, file, line);
	return err > 0;
}

int int16_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)include, (void)exclude;
	int err = 1;
	int16_t v = TokenStoreGetInt16(tpi, column, structptr, index, &err);
	// The cast to 16 unsigned bits comes before the widening. Without it a field of 0x8000 would
	// be sign-extended to 0xFFFF8000 and show 16 flags that are not there.
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		FlagsToText(out, (uint32_t)(uint16_t)v, enumOf(tpi, column));
	else
		appendEnumOrDecimal(out, tpi, column, v, false, flags, file, line);
	return err > 0;
}

// Sizes in kilobytes: "%6d KB", else "%6.2f MB" (GB, TB) with the factor in
// single precision.
static void appendKilobytes(char **out, int32_t v, const char *file, int line)
{
	// The first row of the table is recognised by its address and keeps the exact integer, padded
	// to six characters. Later rows scale the number and show two decimals, so their text is
	// rounded.
	const UnitSpec *row = unitTableFind(unitTableKilobytes, v);
	if (row == unitTableKilobytes)
		estrConcatf_dbg(out, file, line, "%6d %s", v, row->name);
	else
		estrConcatf_dbg(out, file, line, "%6.2f %s", (double)((float)v * row->scale), row->name);
}

// Picks the text by format after the write flags had their say, and appends it to out.
// int_writetext relies on this for everything but flags and plain numbers, so a change here also
// changes the text files.
int int_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)include, (void)exclude;
	int err = 1;
	int32_t v = TokenStoreGetInt(tpi, column, structptr, index, &err);
	int fmt = formatOf(tpi, column);
	// Returns before the write flags are looked at, so neither 0x1 nor 0x40 alters a FLAGS column.
	if (fmt == TOK_FORMAT_FLAGS) {
		FlagsToText(out, (uint32_t)v, enumOf(tpi, column));
		return err > 0;
	}
	// Flag 0x1 drops the formats numbered above 8, so those values appear as a name or digits.
	// Flag 0x40 comes second and so has the last word: with both set the number is unsigned.
	if ((flags & 0x1) && fmt > 8)
		fmt = 0;
	if (flags & 0x40)
		fmt = TOK_FORMAT_UNSIGNED;
	switch (fmt) {
	case TOK_FORMAT_IP: estrAppend2_dbg(out, makeIpStr((uint32_t)v), file, line); break;
	case TOK_FORMAT_UNSIGNED: appendUnsigned(out, (uint32_t)v, file, line); break;
	case TOK_FORMAT_DATESS2000: {
		char date[32];
		estrAppend2_dbg(out, timeMakeDateStringFromSecondsSince2000(date, sizeof(date), (uint32_t)v), file, line);
		break;
	}
	case TOK_FORMAT_PERCENT: estrConcatf_dbg(out, file, line, "%02d%%", v); break;
	case TOK_FORMAT_FRIENDLYDATE:
	case TOK_FORMAT_FRIENDLYSS2000:
		// For the friendly date formats 0 stands for no date. Without this test it would be shown
		// as a time relative to the start of the count.
		if (!v) {
			estrConcatInline(out, "N/A", 3, file, line);
		} else {
			// One format already holds a time_t value, the other counts seconds from 2000 and has
			// to be converted first, because the relative text is made from a time_t.
			int64_t t = fmt == TOK_FORMAT_FRIENDLYDATE ? v : timeGetTimeTFromSecondsSince2000((uint32_t)v);
			timeToRelativeString((int32_t)t, out);
		}
		break;
	case TOK_FORMAT_KBYTES: appendKilobytes(out, v, file, line); break;
	// Takes plain numbers and any format without a case above, and tries the enum name before the
	// digits.
	default: appendEnumOrDecimal(out, tpi, column, v, false, flags, file, line); break;
	}
	return err > 0;
}

// Appends digits or flags; enum names are not looked up here, although int64_writetext does pass
// them on. Flags are taken from the low 32 bits.
int int64_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, &err);
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		FlagsToText(out, (uint32_t)v, enumOf(tpi, column));
	else
		estrConcatf_dbg(out, file, line, "%I64d", v);
	return err > 0;
}

// The bit getter has no error argument, so the result is 1 in every case. The value is passed as
// unsigned, which keeps a full 32-bit run from being written as negative.
int bit_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)include, (void)exclude, (void)index;
	uint32_t v = TokenStoreGetBit(tpi, column, structptr);
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS)
		FlagsToText(out, v, enumOf(tpi, column));
	else
		appendEnumOrDecimal(out, tpi, column, (int32_t)v, true, flags, file, line);
	return 1;
}

int f32_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	float v = TokenStoreGetF32(tpi, column, structptr, index, &err);
	char buf[48];
	// %g keeps six significant digits, so the text can differ from the stored value: 1234567
	// becomes "1.23457e+06". HIGH_PREC_FLOAT is not consulted here.
	int n = quick_sprintf(buf, sizeof(buf), "%g", (double)v);
	if (n < 0)
		n = 0;
	// Trailing zeros after the point go, one "0" at a time while the
	// character before the last is not the point. An exponent form keeps its
	// digits: "1.5e+10" must not become "1.5e+1".
	if (memchr(buf, '.', (size_t)n) && !memchr(buf, 'e', (size_t)n)) {
		// The zero directly after the point stays: "2.500" becomes "2.5", and "2.000" becomes
		// "2.0" rather than "2.". The test for n >= 2 keeps the look at the character before the
		// last inside the buffer.
		while (n >= 2 && buf[n - 1] == '0' && buf[n - 2] != '.')
			n--;
	}
	estrConcatInline(out, buf, (uint32_t)n, file, line);
	return err > 0;
}

// Scan formats: leading blanks skipped, characters after the number
// ignored, at least one digit.
static const char *skipBlanks(const char *s)
{
	// These are the six characters that isspace accepts in the C locale, spelled out so the result
	// does not depend on the locale.
	while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
		s++;
	return s;
}

// "%d" / "%u": an optional sign and digits; out-of-range numbers wrap to 32
// bits.
static bool scan32(const char *text, uint32_t *value)
{
	// The text "-5" is read as 5 and then negated to 4294967291, the bit pattern of -5, so one
	// scanner serves signed and unsigned fields. "4294967296" wraps to 0, and "12abc" gives 12.
	const char *s = skipBlanks(text);
	bool neg = *s == '-';
	// Adds one if a single sign is present. A second sign, or a blank after the sign, fails the
	// digit test that follows.
	s += neg || *s == '+';
	if (!(*s >= '0' && *s <= '9'))
		return false;
	uint32_t v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10u + (uint32_t)(*s - '0');
	*value = neg ? 0u - v : v;
	return true;
}

// "%d" with its range test: the value must fit lo..hi (in 64 bits).
static bool scanInRange(const char *text, int64_t lo, int64_t hi, int *value)
{
	// Used for the small types, which refuse a number out of range where scan32 would wrap it:
	// "300" fails for 0..255. On failure the caller's value is left alone.
	const char *s = skipBlanks(text);
	bool neg = *s == '-';
	s += neg || *s == '+';
	if (!(*s >= '0' && *s <= '9'))
		return false;
	int64_t v = 0;
	for (; *s >= '0' && *s <= '9'; s++) {
		v = v * 10 + (*s - '0');
		// Stops once the number passes 2 to the power of 40, long before the multiplication could
		// overflow 64 bits. The limits passed in have to lie below that, as the 8-bit and 16-bit
		// ones do.
		if (v > (int64_t)1 << 40)
			return false;
	}
	if (neg)
		v = -v;
	if (v < lo || v > hi)
		return false;
	*value = (int)v;
	return true;
}

// An enum name of the column (two lookups tell a missing name from a value
// equal to the default).
static bool enumValue(ParseTable *tpi, int column, const char *text, int *value)
{
	const StaticDefine *names = enumOf(tpi, column);
	if (!names)
		return false;
	// A result of 0 may be a real enum value or the default given for a missing name. The second
	// lookup uses 1 as its default: a name that stands for 0 gives 0 again, while a missing one
	// gives 1 and is refused.
	int v = StaticDefineIntLookupInt(names, text, 0);
	if (v == 0 && StaticDefineIntLookupInt(names, text, 1) == 1)
		return false;
	*value = v;
	return true;
}

// U8 and INT16: flags, an enum name or "%d", within lo..hi.
static bool readSmall(ParseTable *tpi, int column, const char *text, int64_t lo, int64_t hi, int *value)
{
	// A name is tried before a number, so an enum name that looks like digits wins. A null text
	// and anything that cannot be read give false with the caller's value unchanged.
	if (!text)
		return false;
	int v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		int st = 1;
		v = (int)FlagsFromText(text, enumOf(tpi, column), &st);
		if (st <= 0)
			return false;
	} else if (!enumValue(tpi, column, text, &v) && !scanInRange(text, lo, hi, &v)) {
		return false;
	}
	// scanInRange has tested its own numbers, but a flag word or an enum value reaches this point
	// unchecked. An enum value of 300 is refused here for a U8 column.
	if (v < lo || v > hi)
		return false;
	*value = v;
	return true;
}

// Text that is missing, unreadable or out of range returns 0 and leaves the field as it was,
// unlike u8_parse, which stores 0 after a range error.
int u8_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	int v;
	if (!readSmall(tpi, column, text, 0, 255, &v))
		return 0;
	int err = 1;
	TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)v, &err, NULL);
	return err > 0;
}

// As for U8, a number outside the range is refused. This is stricter than int16_parse, which keeps
// the low 16 bits.
int int16_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	int v;
	if (!readSmall(tpi, column, text, -32768, 32767, &v))
		return 0;
	int err = 1;
	TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)v, &err, NULL);
	return err > 0;
}

// Each format has its own reader: flags, an address, unsigned digits, or else an enum name with
// digits as the fallback. The field is written only after the text was accepted.
int int_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	if (!text)
		return 0;
	int fmt = formatOf(tpi, column);
	uint32_t v = 0;
	int iv;
	if (fmt == TOK_FORMAT_FLAGS) {
		int st = 1;
		v = FlagsFromText(text, enumOf(tpi, column), &st);
		if (st <= 0)
			return 0;
	} else if (fmt == TOK_FORMAT_IP) {
		v = ipFromString(text);
		// ipFromString gives 0 both for a text it cannot read and for the address 0.0.0.0. Only
		// that exact spelling is accepted as a true 0.
		if (!v && fast_stricmp(text, "0.0.0.0") != 0)
			return 0;
	} else if (fmt == TOK_FORMAT_UNSIGNED) {
		// The unsigned format goes straight to the digits and does not look for enum names, as in
		// int_writestring.
		if (!scan32(text, &v))
			return 0;
	} else if (enumValue(tpi, column, text, &iv)) {
		v = (uint32_t)iv;
	} else if (!scan32(text, &v)) {
		return 0;
	}
	int err = 1;
	TokenStoreSetInt(tpi, column, structptr, index, (int32_t)v, &err, NULL);
	return err > 0;
}

int int64_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	if (!text)
		return 0;
	int64_t v;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		int st = 1;
		v = (int64_t)FlagsFromText(text, enumOf(tpi, column), &st);
		if (st <= 0)
			return 0;
	} else {
		// "%I64d": blanks skipped, then a signed 64-bit number; overflow fails.
		const char *s = skipBlanks(text), *end = s;
		// The digits are converted by the shared 64-bit scanner, and any result but OK leaves the
		// field alone. The end position is asked for but not examined.
		if (fastStrToInt64Core(s, &v, &end) != FASTPARSE_OK)
			return 0;
	}
	int err = 1;
	TokenStoreSetInt64(tpi, column, structptr, index, v, &err, NULL);
	return err > 0;
}

// Accepts flags, an enum name or a number, with no range test: "-1" reaches the setter as
// 0xFFFFFFFF. The setter reports nothing, so accepted text returns 1.
int bit_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags, (void)index;
	if (!text)
		return 0;
	uint32_t v;
	int iv;
	if (formatOf(tpi, column) == TOK_FORMAT_FLAGS) {
		int st = 1;
		v = FlagsFromText(text, enumOf(tpi, column), &st);
		if (st <= 0)
			return 0;
	} else if (enumValue(tpi, column, text, &iv)) {
		v = (uint32_t)iv;
	} else if (!scan32(text, &v)) {
		return 0;
	}
	TokenStoreSetBit(tpi, column, structptr, v);
	return 1;
}

int f32_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	if (!text)
		return 0;
	// "%g": blanks skipped, a decimal float; characters after it ignored.
	const char *s = skipBlanks(text);
	char *end = NULL;
	// Looks past one sign and insists on a digit, or on a point followed by a digit. "-.5" passes,
	// while "nan" and "inf", which strtod would accept, are refused.
	const char *p = s + (*s == '-' || *s == '+');
	if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')))
		return 0;
	// The number is read in double precision from s, sign included, and narrowed to float when
	// stored.
	double d = strtod(s, &end);
	if (end == s)
		return 0;
	int err = 1;
	TokenStoreSetF32(tpi, column, structptr, index, (float)d, &err, NULL);
	return err > 0;
}

// ---- MultiVal ----------------------------------------------------------------------

#define TOMULTIVAL_DUMMY_(kind) \
	(void)duplicate; \
	if (!structptr && dummy) { \
		MultiValSetDummy(out, (MultiValType)kind); \
		return 1; \
	}

// With no struct and dummy set, only the kind of value is set and 1 is returned, so a caller can
// ask for the type without data. With a struct, the value is widened to 64 bits and the getter's
// status is the result.
int u8_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	TOMULTIVAL_DUMMY_(MULTI_INT);
	int err = 1;
	MultiValSetInt(out, (int64_t)TokenStoreGetU8(tpi, column, structptr, index, &err));
	return err;
}

// The sign is kept on widening, so -1 stays -1 in the MultiVal.
int int16_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	TOMULTIVAL_DUMMY_(MULTI_INT);
	int err = 1;
	MultiValSetInt(out, (int64_t)TokenStoreGetInt16(tpi, column, structptr, index, &err));
	return 1;
}

int int_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	TOMULTIVAL_DUMMY_(MULTI_INT);
	int err = 1;
	MultiValSetInt(out, (int64_t)TokenStoreGetInt(tpi, column, structptr, index, &err));
	return err;
}

int int64_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	TOMULTIVAL_DUMMY_(MULTI_INT);
	int err = 1;
	MultiValSetInt(out, TokenStoreGetInt64(tpi, column, structptr, index, &err));
	return err;
}

// A bit run is widened without a sign: 32 set bits give 4294967295, not -1. The index is not used.
int bit_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	(void)index;
	TOMULTIVAL_DUMMY_(MULTI_INT);
	MultiValSetInt(out, (int64_t)TokenStoreGetBit(tpi, column, structptr));
	return 1;
}

// The value is held as a double, which represents every float exactly, so the step loses nothing.
int f32_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy)
{
	TOMULTIVAL_DUMMY_(MULTI_FLOAT);
	int err = 1;
	MultiValSetFloat(out, (double)TokenStoreGetF32(tpi, column, structptr, index, &err));
	return err;
}
#undef TOMULTIVAL_DUMMY_

// Fails without touching the field if the MultiVal gives no integer, or if the number does not
// fit. It is refused and not clamped, so 256 leaves the old value in place.
int u8_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(in, &ok);
	if (!ok)
		return ok;
	if (v < 0 || v > 255)
		return 0;
	int err = 1;
	TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)v, &err, NULL);
	return err > 0;
}

// The range test takes place in 64 bits, before the narrowing cast; after the cast 65536 would
// look like a valid 0.
int int16_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(in, &ok);
	if (!ok)
		return ok;
	if (v < -32768 || v > 32767)
		return 0;
	int err = 1;
	TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)v, &err, NULL);
	return err > 0;
}

int int_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(in, &ok);
	if (!ok)
		return ok;
	int err = 1;
	// There is no range test for INT: the low 32 bits are stored. That lets 4294967295 and -1 both
	// arrive as the same bit pattern, and 4294967301 is stored as 5.
	TokenStoreSetInt(tpi, column, structptr, index, (int32_t)(uint32_t)v, &err, NULL);
	return err > 0;
}

int int64_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(in, &ok);
	if (!ok)
		return ok;
	int err = 1;
	TokenStoreSetInt64(tpi, column, structptr, index, v, &err, NULL);
	return err > 0;
}

int bit_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	(void)index;
	uint8_t ok = 0;
	int64_t v = MultiValGetInt(in, &ok);
	if (!ok)
		return ok;
	TokenStoreSetBit(tpi, column, structptr, (uint32_t)v); // the run keeps the bits that fit
	return 1;
}

// Narrows the double to the nearest float, so a value such as 0.1 does not come back with the same
// double bits.
int f32_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{
	uint8_t ok = 0;
	double v = MultiValGetFloat(in, &ok);
	if (!ok)
		return ok;
	int err = 1;
	TokenStoreSetF32(tpi, column, structptr, index, (float)v, &err, NULL);
	return err > 0;
}

// ---- compare -------------------------------------------------------------------------
// A null left struct stands for the column's default.

int u8_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	// The default is cast as in u8_initstruct, so a null left side compares equal to a struct that
	// was just set up. Storage that is not direct compares with 0.
	int l = lhs                 ? TokenStoreGetU8(tpi, column, lhs, index, &err)
		: isDirect(tpi, column) ? (uint8_t)paramWord(tpi, column)
								: 0;
	return l - (int)TokenStoreGetU8(tpi, column, rhs, index, &err);
}

// Two 16-bit values differ by at most 65535, so the difference fits an int and can be returned
// directly. The result is negative, zero or positive.
int int16_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int l = lhs                 ? TokenStoreGetInt16(tpi, column, lhs, index, &err)
		: isDirect(tpi, column) ? (int16_t)paramWord(tpi, column)
								: 0;
	return l - (int)TokenStoreGetInt16(tpi, column, rhs, index, &err);
}

// Returns a difference instead of just -1, 0 or 1, and it is 0 exactly when both values are equal.
// Address columns are ordered by octet instead.
int int_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int32_t l = lhs             ? TokenStoreGetInt(tpi, column, lhs, index, &err)
		: isDirect(tpi, column) ? paramWord(tpi, column)
								: 0;
	int32_t r = TokenStoreGetInt(tpi, column, rhs, index, &err);
	if (formatOf(tpi, column) == TOK_FORMAT_IP) {
		// Addresses in network order compare by their first octet first.
		const uint8_t *a = (const uint8_t *)&l, *b = (const uint8_t *)&r;
		for (int i = 0; i < 4; i++)
			if (a[i] != b[i])
				return (int)a[i] - (int)b[i];
		return 0;
	}
	// The wrapping difference, computed unsigned (no signed overflow).
	return (int32_t)((uint32_t)l - (uint32_t)r);
}

int int64_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int64_t l = lhs             ? TokenStoreGetInt64(tpi, column, lhs, index, &err)
		: isDirect(tpi, column) ? (int64_t)paramWord(tpi, column)
								: 0;
	int64_t r = TokenStoreGetInt64(tpi, column, rhs, index, &err);
	// The difference of two 64-bit numbers does not fit an int: for 4294967296 and 0 its low 32
	// bits would be 0 and look equal. Comparing avoids the subtraction.
	return l < r ? -1 : l > r ? 1 : 0;
}

int bit_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude, (void)index;
	uint32_t r = TokenStoreGetBit(tpi, column, rhs);
	// With no left struct a SPECIAL_DEFAULT column counts as different, whatever the right side
	// holds; the option's value is not read. bit_textdiffwithnull likewise writes such a column
	// every time. Without the option the missing side counts as 0.
	if (!lhs)
		return (tpi[column].type & TOK_SPECIAL_DEFAULT) ? -1 : (int32_t)(0u - r);
	return (int32_t)(TokenStoreGetBit(tpi, column, lhs) - r);
}

int f32_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)include, (void)exclude;
	int err = 1;
	float l = lhs               ? TokenStoreGetF32(tpi, column, lhs, index, &err)
		: isDirect(tpi, column) ? f32ParamDefault(tpi, column)
								: 0.0f;
	float r = TokenStoreGetF32(tpi, column, rhs, index, &err);
	if (l == 0.0f)
		l = 0.0f; // -0.0 counts as 0.0
	if (r == 0.0f)
		r = 0.0f;
	int fa = TOK_GET_PRECISION(tpi[column].type);
	// A rounding code takes precedence over flag 0x4, because this returns first. The result is
	// the difference in steps, so values that round to the same step are equal.
	if (fa)
		return (int32_t)((uint32_t)FloatToSteps(l, fa) - (uint32_t)FloatToSteps(r, fa));
	// Flag 0x4 allows a tolerance. A value below 0.01 in size equals zero, and two values of the
	// same sign are equal when their ratio is within 0.01 of 1. So 100 and 100.5 are equal, while
	// 100 and 102 are not.
	if (flags & 0x4) {
		if (l == 0.0f && r == 0.0f)
			return 0;
		if ((l == 0.0f && fabsf(r) < 0.01f) || (r == 0.0f && fabsf(l) < 0.01f))
			return 0;
		// The test for a non-zero r comes before the division and protects it. Values of opposite
		// sign are not matched here, however small they are.
		if (((l > 0.0f) == (r > 0.0f)) && r != 0.0f && fabsf(l / r - 1.0f) < 0.01f)
			return 0;
	}
	return l < r ? -1 : l > r ? 1 : 0;
}

// ---- layout, copies, byte order ----------------------------------------------------------

static void placeColumn(ParseTable *tpi, int column, size_t *size, size_t width, size_t align)
{
	// Rounds the running size up to the next multiple of align. With a size of 5, a width of 4 and
	// an align of 4 the column lands at 8 and the size becomes 12. Each call builds on the size
	// left by the previous one, so columns have to be placed in their order.
	size_t at = (*size + align - 1) / align * align;
	tpi[column].storeoffset = (uint32_t)at;
	*size = at + width;
}

void u8_calcoffset(ParseTable *tpi, int column, size_t *size) { placeColumn(tpi, column, size, 1, 1); }
void int16_calcoffset(ParseTable *tpi, int column, size_t *size) { placeColumn(tpi, column, size, 2, 2); }
void int_calcoffset(ParseTable *tpi, int column, size_t *size) { placeColumn(tpi, column, size, 4, 4); }
void f32_calcoffset(ParseTable *tpi, int column, size_t *size) { placeColumn(tpi, column, size, 4, 4); }
void int64_calcoffset(ParseTable *tpi, int column, size_t *size) { placeColumn(tpi, column, size, 8, 8); }
void bit_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	// Unaligned: the word's offset as it is; a param of 0 is the whole word.
	placeColumn(tpi, column, size, 4, 1);
	// Only a param of 0 is replaced, so a run that already has its description keeps it. The bit
	// routines depend on this having been filled in.
	if (!tpi[column].param)
		tpi[column].param = 0x200000;
}

// Numbers are copied by value, so the allocator and its data have nothing to do. The masks are not
// tested here either; the copy takes place whenever one of these routines is called.
#define COPYFIELD_UNUSED_() (void)ptcc, (void)alloc, (void)allocData, (void)include, (void)exclude

// Reads and writes the same column and index through the token store, so the copy works for
// whatever storage the accessors support.
void u8_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_();
	int err = 1;
	TokenStoreSetU8(tpi, column, dest, index, TokenStoreGetU8(tpi, column, src, index, &err), &err, NULL);
}
void int16_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_();
	int err = 1;
	TokenStoreSetInt16(tpi, column, dest, index, TokenStoreGetInt16(tpi, column, src, index, &err), &err, NULL);
}
void int_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_();
	int err = 1;
	TokenStoreSetInt(tpi, column, dest, index, TokenStoreGetInt(tpi, column, src, index, &err), &err, NULL);
}
void int64_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_();
	int err = 1;
	TokenStoreSetInt64(tpi, column, dest, index, TokenStoreGetInt64(tpi, column, src, index, &err), &err, NULL);
}
void f32_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_();
	int err = 1;
	TokenStoreSetF32(tpi, column, dest, index, TokenStoreGetF32(tpi, column, src, index, &err), &err, NULL);
}
// Goes through the bit accessors instead of copying bytes, because a run can share its word with
// other columns.
void bit_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	COPYFIELD_UNUSED_(), (void)index;
	TokenStoreSetBit(tpi, column, dest, TokenStoreGetBit(tpi, column, src));
}
#undef COPYFIELD_UNUSED_

#define COPY2_UNUSED_() (void)alloc, (void)allocData, (void)include, (void)exclude, (void)report

// Source and destination have their own table, column and index, but both are accessed as U8, so
// the two columns must have that type. No text is added to the report and the result is 0.
int u8_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_();
	int err = 1;
	TokenStoreSetU8(destTpi, destColumn, dest, destIndex, TokenStoreGetU8(srcTpi, srcColumn, src, srcIndex, &err), &err,
		NULL);
	return 0;
}
int int16_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_();
	int err = 1;
	TokenStoreSetInt16(destTpi, destColumn, dest, destIndex, TokenStoreGetInt16(srcTpi, srcColumn, src, srcIndex, &err),
		&err, NULL);
	return 0;
}
int int_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_();
	int err = 1;
	TokenStoreSetInt(destTpi, destColumn, dest, destIndex, TokenStoreGetInt(srcTpi, srcColumn, src, srcIndex, &err),
		&err, NULL);
	return 0;
}
int int64_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_();
	int err = 1;
	TokenStoreSetInt64(destTpi, destColumn, dest, destIndex, TokenStoreGetInt64(srcTpi, srcColumn, src, srcIndex, &err),
		&err, NULL);
	return 0;
}
int f32_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_();
	int err = 1;
	TokenStoreSetF32(destTpi, destColumn, dest, destIndex, TokenStoreGetF32(srcTpi, srcColumn, src, srcIndex, &err),
		&err, NULL);
	return 0;
}
// The value is taken out of one run and put into another, so the two may sit at different bit
// positions. The indexes have no meaning for a run.
int bit_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	COPY2_UNUSED_(), (void)srcIndex, (void)destIndex;
	TokenStoreSetBit(destTpi, destColumn, dest, TokenStoreGetBit(srcTpi, srcColumn, src));
	return 0;
}
#undef COPY2_UNUSED_

// 0x1234 becomes 0x3412. The value is held unsigned so that the right shift brings in zeros and
// not copies of the sign bit. Swapping a second time restores the original.
void int16_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	int err = 1;
	uint16_t v = (uint16_t)TokenStoreGetInt16(tpi, column, structptr, index, &err);
	TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)(uint16_t)((v >> 8) | (v << 8)), &err, NULL);
}

static inline uint32_t swap32(uint32_t v)
{
	// Moves each byte to the mirrored place: 0x11223344 becomes 0x44332211. The masks cut away the
	// neighbouring bytes that the shifts by 8 bring along.
	return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void int_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	int err = 1;
	uint32_t v = (uint32_t)TokenStoreGetInt(tpi, column, structptr, index, &err);
	TokenStoreSetInt(tpi, column, structptr, index, (int32_t)swap32(v), &err, NULL);
}

void f32_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	// Through the integer accessors: the bit pattern is swapped, not the value.
	int_endianswap(tpi, column, structptr, index);
}

void int64_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	int err = 1;
	uint64_t v = (uint64_t)TokenStoreGetInt64(tpi, column, structptr, index, &err);
	// Swaps the bytes within each half and exchanges the halves: 0x1122334455667788 becomes
	// 0x8877665544332211. Swapping the halves without exchanging them would leave the two words in
	// the wrong order.
	uint64_t s = ((uint64_t)swap32((uint32_t)v) << 32) | swap32((uint32_t)(v >> 32));
	TokenStoreSetInt64(tpi, column, structptr, index, (int64_t)s, &err, NULL);
}

// ---- interpolation and dynamic operations ------------------------------------------------

// Nearest integer, ties to even, in single precision; clamped to the 32-bit
// range (a float beyond it has no integer).
static inline int32_t roundEven32(float f)
{
	// A NaN is the one value that differs from itself. It becomes 0 here, because converting it to
	// an integer is undefined.
	if (f != f)
		return 0;
	// Rounds by the current rounding mode, which is ties-to-even unless the program changes it:
	// 2.5 gives 2 and 3.5 gives 4.
	float r = nearbyintf(f);
	// Compares with 2 to the power of 31, which a float can hold exactly, as INT32_MAX has no
	// exact float. Values from there on would not fit the cast below.
	if (r >= 2147483648.0f)
		return INT32_MAX;
	if (r <= -2147483648.0f)
		return INT32_MIN;
	return (int32_t)r;
}

// Half away from zero in extended precision; clamped to 64 bits.
static inline int64_t roundAway64(long double v)
{
	if (v != v)
		return 0;
	// Adds half in the direction of the sign, and the cast at the end cuts off the fraction: 2.5
	// becomes 3 and -2.5 becomes -3. The range tests must come after this step, since it can push
	// a value over the limit.
	v += v < 0 ? -0.5L : 0.5L;
	if (v >= 9223372036854775808.0L)
		return INT64_MAX;
	if (v <= -9223372036854775808.0L)
		return INT64_MIN;
	return (int64_t)v;
}

// This form gives exactly a at t = 0 and exactly b at t = 1 for finite inputs. t is not clamped,
// so a value outside 0..1 extrapolates.
static inline float lerpF(float a, float b, float t) { return (1.0f - t) * a + t * b; }
// Converts both ends to long double before the arithmetic, so no intermediate step can overflow 64
// bits.
static inline long double lerpLD(int64_t a, int64_t b, float t)
{
	return (1.0L - (long double)t) * (long double)a + (long double)t * (long double)b;
}

// The three integer widths share one path: read as 32 bits, store through
// the type's setter (which keeps the low 8 or 16 bits).
typedef int32_t (*getIntFn)(ParseTable *tpi, int column, const void *structptr, int index);
// The setters do not clamp. A caller that wants a result held at the limits of the type must clamp
// it before the call, as smallDynOp does.
typedef void (*setIntFn)(ParseTable *tpi, int column, void *structptr, int index, int32_t v);

static int32_t getU8(ParseTable *tpi, int column, const void *s, int index)
{
	int err = 1;
	return TokenStoreGetU8(tpi, column, s, index, &err);
}
// Cuts to 8 bits, so 260 is stored as 4. No status is passed, so a failed store is not reported to
// the caller.
static void setU8(ParseTable *tpi, int column, void *s, int index, int32_t v)
{
	TokenStoreSetU8(tpi, column, s, index, (uint8_t)v, NULL, NULL);
}
static int32_t getI16(ParseTable *tpi, int column, const void *s, int index)
{
	int err = 1;
	return TokenStoreGetInt16(tpi, column, s, index, &err);
}
static void setI16(ParseTable *tpi, int column, void *s, int index, int32_t v)
{
	TokenStoreSetInt16(tpi, column, s, index, (int16_t)(uint16_t)v, NULL, NULL);
}
static int32_t getI32(ParseTable *tpi, int column, const void *s, int index)
{
	int err = 1;
	return TokenStoreGetInt(tpi, column, s, index, &err);
}
static void setI32(ParseTable *tpi, int column, void *s, int index, int32_t v)
{
	TokenStoreSetInt(tpi, column, s, index, v, NULL, NULL);
}

// Blends in single precision and then rounds: 10 and 20 at t = 0.25 give 12.5, which is stored as
// 12 because ties go to the even number.
void u8_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	setU8(tpi, column, result, index,
		roundEven32(lerpF((float)getU8(tpi, column, a, index), (float)getU8(tpi, column, b, index), t)));
}
void int16_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	setI16(tpi, column, result, index,
		roundEven32(lerpF((float)getI16(tpi, column, a, index), (float)getI16(tpi, column, b, index), t)));
}
void int_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	int32_t va = getI32(tpi, column, a, index), vb = getI32(tpi, column, b, index);
	int32_t r;
	// Equal ends are returned unchanged. Sent through a float, a number such as 16777217 would
	// come back as 16777216, since a float holds 24 significant bits.
	if (va == vb) {
		r = va;
	} else if (formatOf(tpi, column) & 8) {
		// Colours (format 8 and 9-15): each byte on its own, truncated.
		uint32_t ua = (uint32_t)va, ub = (uint32_t)vb, ur = 0;
		// Treats the word as four separate 0..255 values, so that one does not carry into the
		// next. Blending the bytes 0 and 255 at t = 0.5 gives 127.5, stored as 127.
		for (int i = 0; i < 4; i++) {
			float f = lerpF((float)((ua >> (8 * i)) & 0xFF), (float)((ub >> (8 * i)) & 0xFF), t);
			// With t outside 0..1 a byte could leave its range and spill into its neighbour when
			// shifted, so it is clamped before the cast. A NaN counts as 0.
			int byte = f != f ? 0 : f < 0.0f ? 0 : f > 255.0f ? 255 : (int)f;
			ur |= (uint32_t)byte << (8 * i);
		}
		r = (int32_t)ur;
	} else {
		r = roundEven32(lerpF((float)va, (float)vb, t));
	}
	setI32(tpi, column, result, index, r);
}
// Blends in long double and rounds halves away from zero, while the narrower integer types round
// halves to even.
void int64_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	int err = 1;
	int64_t va = TokenStoreGetInt64(tpi, column, a, index, &err), vb = TokenStoreGetInt64(tpi, column, b, index, &err);
	TokenStoreSetInt64(tpi, column, result, index, roundAway64(lerpLD(va, vb, t)), NULL, NULL);
}
void f32_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	int err = 1;
	float va = TokenStoreGetF32(tpi, column, a, index, &err), vb = TokenStoreGetF32(tpi, column, b, index, &err);
	TokenStoreSetF32(tpi, column, result, index, lerpF(va, vb, t), NULL, NULL);
}

// Computes (b - a) / step and rounds it: going from 10 to 20 in a step of 0.5 gives a rate of 20.
// The rate is kept in a field of the same integer type, so one of at most a half in size is stored
// as 0. A step of 0 yields an infinity or a NaN, which roundEven32 turns into a limit or 0.
static void smallRate(getIntFn get, setIntFn set, ParseTable *tpi, int column, const void *a, const void *b,
	void *result, int index, float step)
{
	set(tpi, column, result, index,
		roundEven32(((float)get(tpi, column, b, index) - (float)get(tpi, column, a, index)) / step));
}
void u8_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	smallRate(getU8, setU8, tpi, column, a, b, result, index, step);
}
void int16_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	smallRate(getI16, setI16, tpi, column, a, b, result, index, step);
}
void int_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	smallRate(getI32, setI32, tpi, column, a, b, result, index, step);
}
// Both values are widened before the subtraction, so the distance between two far ends does not
// overflow 64 bits.
void int64_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	int err = 1;
	int64_t va = TokenStoreGetInt64(tpi, column, a, index, &err), vb = TokenStoreGetInt64(tpi, column, b, index, &err);
	TokenStoreSetInt64(tpi, column, result, index, roundAway64(((long double)vb - (long double)va) / (long double)step),
		NULL, NULL);
}
void f32_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	int err = 1;
	float va = TokenStoreGetF32(tpi, column, a, index, &err), vb = TokenStoreGetF32(tpi, column, b, index, &err);
	TokenStoreSetF32(tpi, column, result, index, (vb - va) / step, NULL, NULL);
}

// The counterpart of smallRate: a start of 10 and a rate of 20 over a step of 0.5 give 20 again.
// The rate is read from the same column and index of a second struct. The sum is rounded once,
// after the multiplication.
static void smallIntegrate(getIntFn get, setIntFn set, ParseTable *tpi, int column, const void *a, const void *rate,
	void *result, int index, float step)
{
	set(tpi, column, result, index,
		roundEven32((float)get(tpi, column, a, index) + (float)get(tpi, column, rate, index) * step));
}
void u8_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	smallIntegrate(getU8, setU8, tpi, column, a, rate, result, index, step);
}
void int16_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	smallIntegrate(getI16, setI16, tpi, column, a, rate, result, index, step);
}
void int_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	smallIntegrate(getI32, setI32, tpi, column, a, rate, result, index, step);
}
// The product and the sum are formed in long double, and roundAway64 clamps the result to 64 bits
// instead of letting it wrap.
void int64_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	int err = 1;
	int64_t va = TokenStoreGetInt64(tpi, column, a, index, &err),
			vr = TokenStoreGetInt64(tpi, column, rate, index, &err);
	TokenStoreSetInt64(tpi, column, result, index, roundAway64((long double)va + (long double)vr * (long double)step),
		NULL, NULL);
}
void f32_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{
	int err = 1;
	float va = TokenStoreGetF32(tpi, column, a, index, &err), vr = TokenStoreGetF32(tpi, column, rate, index, &err);
	TokenStoreSetF32(tpi, column, result, index, va + vr * step, NULL, NULL);
}

// The change of a sine wave over the step: the products in single
// precision, the sines in double, narrowed.
static float cyclicDelta(float frequency, float phase, float time, float step)
{
	// Phase is counted in whole turns, and the factor 2 pi turns it into radians below. With
	// frequency 1, phase 0 and time 0, a step of 0.25 goes from sine 0 to sine 1, so the result is
	// 1.
	float x0 = frequency * time + phase;
	float x1 = frequency * (time + step) + phase;
	float s1 = (float)sin(6.283185307179586 * (double)x1);
	float s0 = (float)sin(6.283185307179586 * (double)x0);
	return s1 - s0;
}

// Adds the change of the wave over this step to the base, not the wave's absolute value. A base of
// 100, an amplitude of 10 and a change of 1 give 110. Frequency and phase come from integer fields
// here and so are whole numbers.
static void smallCyclic(getIntFn get, setIntFn set, ParseTable *tpi, int column, const void *base,
	const void *amplitude, const void *frequency, const void *phase, void *result, int index, float time, float step)
{
	float d = cyclicDelta((float)get(tpi, column, frequency, index), (float)get(tpi, column, phase, index), time, step);
	set(tpi, column, result, index,
		roundEven32((float)get(tpi, column, base, index) + (float)get(tpi, column, amplitude, index) * d));
}
void u8_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	smallCyclic(getU8, setU8, tpi, column, base, amplitude, frequency, phase, result, index, time, step);
}
void int16_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	smallCyclic(getI16, setI16, tpi, column, base, amplitude, frequency, phase, result, index, time, step);
}
void int_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	smallCyclic(getI32, setI32, tpi, column, base, amplitude, frequency, phase, result, index, time, step);
}
void int64_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	int err = 1;
	float d = cyclicDelta((float)TokenStoreGetInt64(tpi, column, frequency, index, &err),
		(float)TokenStoreGetInt64(tpi, column, phase, index, &err), time, step);
	// Base and amplitude stay in long double to keep large values exact where the type allows it;
	// only the change of the wave is a float.
	long double v = (long double)TokenStoreGetInt64(tpi, column, base, index, &err) +
		(long double)TokenStoreGetInt64(tpi, column, amplitude, index, &err) * (long double)d;
	TokenStoreSetInt64(tpi, column, result, index, roundAway64(v), NULL, NULL);
}
void f32_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	int err = 1;
	float d = cyclicDelta(TokenStoreGetF32(tpi, column, frequency, index, &err),
		TokenStoreGetF32(tpi, column, phase, index, &err), time, step);
	TokenStoreSetF32(tpi, column, result, index,
		TokenStoreGetF32(tpi, column, base, index, &err) + TokenStoreGetF32(tpi, column, amplitude, index, &err) * d,
		NULL, NULL);
}

// A random fraction in [-1, 1) from the caller's state.
static inline float dynRandom(uint32_t *seed)
{
	// The random word is read as signed and scaled by 2 to the power of -31: 0x40000000 gives 0.5
	// and 0xC0000000 gives -0.5.
	return (float)(int32_t)randomU32Seeded(seed, RandType_Table) * (1.0f / 2147483648.0f);
}

// U8 and INT16: the result clamped to lo..hi.
static void smallDynOp(getIntFn get, setIntFn set, int32_t lo, int32_t hi, ParseTable *tpi, int column, void *dest,
	const void *src, int index, int op, const float *values, uint32_t *seed)
{
	// Held in 64 bits so that adding a 32-bit operand cannot overflow before the clamp at the end.
	int64_t v = get(tpi, column, dest, index);
	// A missing operand list counts as 0, so an add changes nothing while a multiply gives 0.
	float operand = values ? values[0] : 0.0f;
	int64_t r;
	// Operation 1 adds a random share of the operand, 4 copies from src, 5 adds, 6 multiplies, 7
	// takes the lower and 8 the higher of value and operand. An unknown number returns with the
	// field untouched. The same numbers are used by the INT, INT64 and F32 versions, so a new one
	// has to be added to each.
	switch (op) {
	case 1: r = v + roundEven32(operand * dynRandom(seed)); break;
	case 4:
		// A copy without a source leaves the field as it is.
		if (!src)
			return;
		r = get(tpi, column, src, index);
		break;
	case 5: r = v + roundEven32(operand); break;
	case 6: r = roundEven32((float)v * operand); break;
	case 7:
	case 8: {
		int64_t o = roundEven32(operand);
		// The operand is brought into the type's range before the comparison, so an operand of
		// 1000 acts as 255 for a U8.
		o = o < lo ? lo : o > hi ? hi : o;
		r = op == 7 ? (o < v ? o : v) : (o > v ? o : v);
		break;
	}
	default: return;
	}
	set(tpi, column, dest, index, (int32_t)(r < lo ? lo : r > hi ? hi : r));
}

void u8_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)count;
	// With these limits a U8 of 200 with 100 added becomes 255 and does not wrap to 44.
	smallDynOp(getU8, setU8, 0, 255, tpi, column, dest, src, index, op, values, seed);
}
void int16_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)count;
	smallDynOp(getI16, setI16, -32768, 32767, tpi, column, dest, src, index, op, values, seed);
}
void int_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)count;
	// The sums are done on unsigned words, so INT wraps where U8 and INT16 clamp: 2147483647 plus
	// 1 becomes -2147483648. Signed addition would be undefined in that case.
	uint32_t v = (uint32_t)getI32(tpi, column, dest, index);
	float operand = values ? values[0] : 0.0f;
	uint32_t r;
	switch (op) {
	case 1:
		r = v + (uint32_t)roundEven32(operand * dynRandom(seed)); // wrapping
		break;
	case 4:
		if (!src)
			return;
		r = (uint32_t)getI32(tpi, column, src, index);
		break;
	case 5: r = v + (uint32_t)roundEven32(operand); break;
	// The product is clamped by roundEven32, unlike the sums. Values beyond 24 significant bits
	// lose their lowest digits in the conversion to float.
	case 6: r = (uint32_t)roundEven32((float)(int32_t)v * operand); break;
	case 7:
	case 8: {
		// The lower and higher tests need signed numbers; compared unsigned, -1 would count as the
		// largest value.
		int32_t o = roundEven32(operand), sv = (int32_t)v;
		r = (uint32_t)(op == 7 ? (o < sv ? o : sv) : (o > sv ? o : sv));
		break;
	}
	default: return;
	}
	setI32(tpi, column, dest, index, (int32_t)r);
}
void int64_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)count;
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, dest, index, &err);
	double operand = values ? values[0] : 0.0;
	int64_t r;
	switch (op) {
	// The sum wraps at 64 bits, using unsigned arithmetic to keep the overflow defined. The random
	// part is rounded with halves away from zero.
	case 1: r = (int64_t)((uint64_t)v + (uint64_t)roundAway64((long double)(operand * (double)dynRandom(seed)))); break;
	case 4:
		if (!src)
			return;
		r = TokenStoreGetInt64(tpi, column, src, index, &err);
		break;
	case 5:
		// The operand is rounded to a 32-bit integer first.
		r = (int64_t)((uint64_t)v + (uint64_t)(int64_t)(int32_t)roundAway64((long double)operand));
		break;
	// The product is formed in double, which is exact for whole numbers up to 2 to the power of
	// 53, and is clamped to 64 bits.
	case 6: r = roundAway64((long double)((double)v * operand)); break;
	case 7:
	case 8: {
		// An operand of 2.5 counts as 3 here, whereas int_applydynop rounds it to 2.
		int64_t o = roundAway64((long double)operand);
		r = op == 7 ? (o < v ? o : v) : (o > v ? o : v);
		break;
	}
	default: return;
	}
	TokenStoreSetInt64(tpi, column, dest, index, r, NULL, NULL);
}
void f32_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)count;
	int err = 1;
	float v = TokenStoreGetF32(tpi, column, dest, index, &err);
	float operand = values ? values[0] : 0.0f;
	float r;
	switch (op) {
	case 1: r = v + operand * dynRandom(seed); break;
	case 4:
		if (!src)
			return;
		r = TokenStoreGetF32(tpi, column, src, index, &err);
		break;
	case 5: r = v + operand; break;
	case 6: r = v * operand; break;
	// Written so that a NaN operand fails the comparison and the old value stays. The same holds
	// for operation 8.
	case 7: r = operand < v ? operand : v; break;
	case 8: r = operand > v ? operand : v; break;
	default: return;
	}
	TokenStoreSetF32(tpi, column, dest, index, r, NULL, NULL);
}

// ---- earray copies ---------------------------------------------------------------------

// The destination's array becomes a copy of the source's, charged to the
// struct type's name (line 100003) or, for a table without one, here.
void int_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	// Takes the address of the array pointer, not the array, because the copy may have to give the
	// destination a new array.
	int32_t **d = (int32_t **)TokenStoreGetValueEArrayAddress(tpi, column, dest);
	int32_t *const *s = (int32_t *const *)TokenStoreGetValueEArrayAddress(tpi, column, src);
	const char *name = TokenStoreGetChargeName(tpi);
	// The two calls copy the same data and differ in where the memory is charged.
	if (name)
		ea32Copy_dbg(d, s, name, TOKENSTORE_LINE_ARRAY);
	else
		ea32Copy(d, s);
}

void int64_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	// The same steps as for INT with 8-byte elements, which is why the ea64 functions are needed;
	// the 32-bit ones would count the elements wrongly.
	int64_t **d = (int64_t **)TokenStoreGetValueEArrayAddress(tpi, column, dest);
	int64_t *const *s = (int64_t *const *)TokenStoreGetValueEArrayAddress(tpi, column, src);
	const char *name = TokenStoreGetChargeName(tpi);
	if (name)
		ea64Copy_dbg(d, s, name, TOKENSTORE_LINE_ARRAY);
	else
		ea64Copy(d, s);
}

// F32 charges its own file and line.
void f32_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	// Floats have the same 4-byte width as INT elements, so the 32-bit array copy serves them too.
	float **d = (float **)TokenStoreGetValueEArrayAddress(tpi, column, dest);
	float *const *s = (float *const *)TokenStoreGetValueEArrayAddress(tpi, column, src);
	ea32Copy(d, s);
}

// ---- checksums ---------------------------------------------------------------------------

void u8_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	// Feeds a running checksum that is not among the arguments. The result therefore depends on
	// the order of the calls, and each type adds its own width, one byte here. Changing a width or
	// the order changes the checksum of unchanged data.
	ParserCRCUpdateU8(TokenStoreGetU8(tpi, column, structptr, index, NULL));
}

void int16_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	ParserCRCUpdateU16((uint16_t)TokenStoreGetInt16(tpi, column, structptr, index, NULL));
}

void int_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	ParserCRCUpdateU32((uint32_t)TokenStoreGetInt(tpi, column, structptr, index, NULL));
}

// Only the top 16 bits: stamps that differ within 65536 seconds hash alike.
void timestamp_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	// The shift gives fixed blocks of 65536 seconds: stamps 0 and 65535 both feed 0, while 65536
	// feeds 1.
	ParserCRCUpdateU16((uint16_t)((uint32_t)TokenStoreGetInt(tpi, column, structptr, index, NULL) >> 16));
}

void int64_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	ParserCRCUpdateU64((uint64_t)TokenStoreGetInt64(tpi, column, structptr, index, NULL));
}

void bit_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	(void)index;
	// Feeds a full 32-bit word whatever the length of the run.
	ParserCRCUpdateU32(TokenStoreGetBit(tpi, column, structptr));
}

void f32_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	// The column's rounding code goes along with the value; f32_compare uses the same code to
	// decide equality.
	ParserCRCUpdateFloat(TokenStoreGetF32(tpi, column, structptr, index, NULL), TOK_GET_PRECISION(tpi[column].type));
}

// ---- struct differences ------------------------------------------------------------------

#define APPENDMULTIVAL_UNUSED_() \
	(void)oldstruct, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line

// Adds the new value as an operand to the list of operations. If no operand can be had, nothing is
// read or stored. The old struct is ignored, so the caller decides whether there is a change to
// record.
void u8_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_();
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetInt(mv, (int64_t)TokenStoreGetU8(tpi, column, newstruct, index, NULL));
}

void int16_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_();
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetInt(mv, (int64_t)TokenStoreGetInt16(tpi, column, newstruct, index, NULL));
}

void int_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_();
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetInt(mv, (int64_t)TokenStoreGetInt(tpi, column, newstruct, index, NULL));
}

void int64_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_();
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetInt(mv, TokenStoreGetInt64(tpi, column, newstruct, index, NULL));
}

// The run is widened without a sign, as in bit_tomultival, so both routes give the same number for
// the same bits.
void bit_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_(), (void)index;
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetInt(mv, (int64_t)TokenStoreGetBit(tpi, column, newstruct));
}

// Stores a float operand where the other numeric types store an integer one.
void f32_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	APPENDMULTIVAL_UNUSED_();
	if (MultiVal *mv = ParserDiffNewOperand(ops))
		MultiValSetFloat(mv, (double)TokenStoreGetF32(tpi, column, newstruct, index, NULL));
}
#undef APPENDMULTIVAL_UNUSED_

// ---- copy plans --------------------------------------------------------------------------

// The element's bytes as one span: copied, or left alone when the masks
// exclude the column.
static inline void planSpan(int index, uint32_t offset, uint32_t queryFlags, uint32_t width,
	StructCopyPlanBuilder *plan)
{
	// Element 2 of a 4-byte type at offset 16 covers the bytes from 24 to 27. An excluded column
	// is still added, marked as not to be copied, instead of being skipped, so the builder knows
	// about those bytes.
	StructCopyPlanAddSpan(!(queryFlags & COPYQUERYFLAG_EXCLUDED), offset + (uint32_t)index * width, width, plan);
}

#define BUILDCOPYPLAN_UNUSED_() (void)tpi, (void)column, (void)planFlags, (void)include, (void)exclude

// The masks are not looked at here, since their outcome already arrives as a bit in queryFlags.
// The width given must match the one u8_calcoffset uses; the same goes for the other types.
void u8_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	BUILDCOPYPLAN_UNUSED_();
	planSpan(index, offset, queryFlags, 1, plan);
}

void int16_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	BUILDCOPYPLAN_UNUSED_();
	planSpan(index, offset, queryFlags, 2, plan);
}

// INT, TIMESTAMP, LINENUM.
void int_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	BUILDCOPYPLAN_UNUSED_();
	planSpan(index, offset, queryFlags, 4, plan);
}

// F32 and the floats of the angle types.
void f32_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	BUILDCOPYPLAN_UNUSED_();
	planSpan(index, offset, queryFlags, 4, plan);
}

// Eight bytes per element, so element 1 at offset 8 starts at 16.
void int64_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	BUILDCOPYPLAN_UNUSED_();
	planSpan(index, offset, queryFlags, 8, plan);
}
#undef BUILDCOPYPLAN_UNUSED_

// A whole word is one span; a shorter run goes bit by bit, so that the
// other columns sharing its word are left to their own plans.
void bit_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)index, (void)planFlags, (void)include, (void)exclude;
	uint32_t eQueryFlags = queryFlags;
	// clang-format off
	if (eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY) {
		// The enclosing test has already found the flag set, so this assertion fails whenever it
		// is reached. Bit runs are not planned as array elements, and the return leaves the plan
		// without an entry.
		assert(!(eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY));
		return;
	}
	// clang-format on
	int on = !(queryFlags & COPYQUERYFLAG_EXCLUDED);
	int first, count;
	// A run whose layout is rejected adds nothing to the plan.
	if (!TokenStoreBitLayoutOk(&tpi[column], &first, &count))
		return;
	// Steps back from the byte where the column starts to its 4-byte word. With a storeoffset of
	// 10 the remainder is 2, so an offset of 10 gives word 8. The bit positions used below count
	// from that word.
	uint32_t word = offset - tpi[column].storeoffset % 4; // the run's 32-bit word
	if (count == 32) {
		StructCopyPlanAddSpan(on, word, 4, plan);
		return;
	}
	// Turns each position in the word into a byte and a bit within it. A run of 4 bits starting at
	// 6 covers bits 6 and 7 of the first byte and bits 0 and 1 of the second.
	for (int b = first; b < first + count; b++)
		StructCopyPlanAddBit(on, word + (uint32_t)(b / 8), b % 8, plan);
}
