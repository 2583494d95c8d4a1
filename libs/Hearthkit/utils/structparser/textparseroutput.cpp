// Text output helpers of the struct text writers.
#include "textparseroutput.h"

#include <math.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "error.h"
#include "estring.h"
#include "filewrapper.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparserformat.h"
#include "threadutil.h"

// Turns struct values into indented text: the number writers look for an enum key first and
// otherwise format digits, then hand the result to one of two line writers that add tabs and an
// optional CR LF. The formatting functions only fill a caller's buffer and return the length. A
// separate check inspects a table's child tables before one-line writing and caches its verdict as
// bits in the table info. This critical section serialises that check, so TextParserInitLocks has
// to run before it is entered.
CRITICAL_SECTION gTextWriteValidityCheckLock;

// ---- output ------------------------------------------------------------------

int64_t ParserOutputTell(struct FileWrapper *out) { return x_ftell(out); }

// Element 31 is the terminating zero, so one write may take at most 31 bytes from here; a longer
// one would put the zero into the output.
static const char s_tabs[32] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

static void writeTabs(struct FileWrapper *out, int indent)
{
	if (indent <= 0)
		return;
	if (indent < 32) {
		fileWrapperWriteFast(out, s_tabs, (size_t)indent);
		return;
	}
	for (int i = 0; i < indent; i++)
		fileWrapperWriteFast(out, s_tabs, 1);
}

void ParserWriteIndentedString(struct FileWrapper *out, const char *text, int indent, int newline)
{
	writeTabs(out, indent);
	// The tabs are already out at this point, so null or empty text still leaves an indented line,
	// unlike in ParserWriteIndentedText.
	if (text && text[0])
		fileWrapperWriteFast(out, text, strlen(text));
	if (newline)
		fileWrapperWriteFast(out, "\r\n", 2);
}

void ParserWriteIndentedText(int indent, struct FileWrapper *out, const char *text, int length, int newline)
{
	if (length > 0) {
		writeTabs(out, indent);
		fileWrapperWriteFast(out, text, (size_t)length);
	}
	if (newline)
		fileWrapperWriteFast(out, "\r\n", 2);
}

// ---- numbers -------------------------------------------------------------------

// "00" to "99": two digits per step of the decimal conversion.
const char g_ParserDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
									 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
									 "8081828384858687888990919293949596979899";

void ParserWriteIntValue(struct FileWrapper *out, int value, int indent, int newline, const StaticDefine *enumList)
{
	const char *key = enumList ? StaticDefineIntRevLookup(enumList, value) : NULL;
	if (key) {
		ParserWriteIndentedString(out, key, indent, newline);
		return;
	}
	// The longest result, "-2147483648", needs 12 bytes with its terminator.
	char buf[16];
	int len = quick_sprintf(buf, sizeof(buf), "%i", value);
	assert(len != -1);
	ParserWriteIndentedText(indent, out, buf, len < 0 ? 0 : len, newline);
}

void ParserWriteUIntValue(struct FileWrapper *out, uint32_t value, int indent, int newline,
	const StaticDefine *enumList)
{
	// The lookup takes an int, so 4294967295 is searched as -1; without a key it is still printed
	// unsigned.
	const char *key = enumList ? StaticDefineIntRevLookup(enumList, (int)value) : NULL;
	if (key) {
		ParserWriteIndentedString(out, key, indent, newline);
		return;
	}
	char buf[16];
	int len = quick_sprintf(buf, sizeof(buf), "%u", value);
	assert(len != -1);
	ParserWriteIndentedText(indent, out, buf, len < 0 ? 0 : len, newline);
}

// Writes a formatted number, or the key of the list whose value text equals it.
static void writeNumberText(struct FileWrapper *out, const char *text, int len, int indent, int newline,
	const StaticDefine *enumList)
{
	// The search uses the formatted spelling, so a float 1 is looked up as "1.000000" and 0.5 as
	// "0.5".
	const char *key = enumList ? StaticDefineLookupValueString(enumList, text) : NULL;
	if (key)
		ParserWriteIndentedString(out, key, indent, newline);
	else
		ParserWriteIndentedText(indent, out, text, len < 0 ? 0 : len, newline);
}

void ParserWriteInt64Value(struct FileWrapper *out, int64_t value, int indent, int newline,
	const StaticDefine *enumList)
{
	char buf[22];
	int len = quick_sprintf(buf, sizeof(buf), "%I64d", value);
	assert(len != -1);
	writeNumberText(out, buf, len, indent, newline, enumList);
}

int ParserFormatFloatValue(char *buf, int size, float value)
{
	// The sign is dropped only to choose the format. 1.5 gives "1.500000" with six decimals, while
	// 0.25 gives "0.25" with up to six significant digits. NaN fails both comparisons and takes
	// the second format.
	float mag = fabsf(value);
	return quick_sprintf(buf, size, mag >= 1.0f && mag < 1000000.0f ? "%.6f" : "%.6g", (double)value);
}

int ParserFormatFloatExact(char *buf, int size, float value)
{
	// Widening to double loses nothing, so 0.1f shows what the float really holds:
	// 0.100000001490116119384765625.
	return quick_sprintf(buf, size, "%.49g", (double)value);
}

void ParserWriteFloatValue(struct FileWrapper *out, float value, int indent, int newline, const StaticDefine *enumList)
{
	char buf[24];
	int len = ParserFormatFloatValue(buf, 21, value);
	assert(len != -1);
	writeNumberText(out, buf, len, indent, newline, enumList);
}

void ParserWriteFloatExact(struct FileWrapper *out, float value, int indent, int newline)
{
	char buf[101];
	int len = ParserFormatFloatExact(buf, sizeof(buf), value);
	assert(len != -1);
	ParserWriteIndentedText(indent, out, buf, len < 0 ? 0 : len, newline);
}

// The short float form: all integer digits, ".", six more digits, made by
// repeated single-precision multiplication (the decimals are truncated);
// at most 32 characters. Infinities and NaN, for which the scaling would
// not end, are written "inf", "-inf" and "nan".
int ParserShortFloatText(char buf[33], float v)
{
	// NaN is the only value unequal to itself. The copies of 4 bytes here and below include the
	// terminator.
	if (v != v) {
		memcpy(buf, "nan", 4);
		return 3;
	}
	int n = 0;
	// Negative zero is not below 0, so it is written without a sign.
	if (v < 0) {
		buf[n++] = '-';
		v = -v;
	}
	if (isinf(v)) {
		memcpy(buf + n, "inf", 4);
		return n + 3;
	}
	// e is the decimal place of the next digit. For 12.5 the scaling leaves v = 1.25 and e = 1;
	// the loop writes "1", then "2." at e = 0, then "500000" for e = -1 to -6, giving "12.500000".
	int e = 0;
	while (v >= 10.0f) {
		v = v * 0.1f;
		e++;
	}
	do {
		int d = (int)v;
		// Each step must yield one character, so a digit above 9 is held at 9.
		if (d > 9)
			d = 9;
		// Stopping at 32 characters leaves the last byte of buf for the terminator.
		if (n < 32)
			buf[n++] = (char)('0' + d);
		if (e == 0 && n < 32)
			buf[n++] = '.';
		e--;
		v = (v - (float)d) * 10.0f;
	} while (e > -7);
	buf[n] = 0;
	return n;
}

bool ParserStringNeedsQuotes(const char *text)
{
	if (!text || !text[0])
		return true;
	// These characters count only in first place: "a/b" stays bare, "/b" is quoted.
	if (text[0] == '#' || text[0] == '/' || text[0] == '<')
		return true;
	return strpbrk(text, " ,\n\r\t|") != NULL;
}

// ---- one-line write check ------------------------------------------------------

#define TEXTWRITE_CHECKED 1u
// BAD and CLASSIFIED describe a table as a child, CHECKED as a parent. They share one word, so
// bits are added with fetch_or to keep the others.
#define TEXTWRITE_BAD 2u
#define TEXTWRITE_CLASSIFIED 4u

// A sub-table is bad for one-line writing when its end row is named "\n"
// and it has a named field that is not a struct parameter.
static bool classifyForOneLine(ParseTable *sub)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(sub);
	if (!info)
		return false;
	std::atomic_ref<uint32_t> bits(info->textWriteCheck);
	if (!(bits.load(std::memory_order_relaxed) & TEXTWRITE_CLASSIFIED)) {
		bool lineEnd = false, nonParam = false;
		for (int i = 0; !ParseTableRowIsTerminator(&sub[i]); i++) {
			if (ParseTableRowIsHeader(sub, i) || !sub[i].name)
				continue;
			uint64_t type = sub[i].type;
			uint32_t code = TOK_GET_TYPE(type);
			if (code == TOK_END && strcmp(sub[i].name, "\n") == 0)
				lineEnd = true;
			// ParserReadTokenizer skips the body of a table that ends in "\n" and reads just its
			// struct params, so any other named field would not be read back. Aliases, the
			// used-field array and ignored rows don't count.
			if (!(type & (TOK_REDUNDANTNAME | TOK_STRUCTPARAM | TOK_USEDFIELD)) && code != TOK_IGNORE &&
				code != TOK_START && code != TOK_END)
				nonParam = true;
		}
		// Both bits go in with one operation, so whoever sees CLASSIFIED also sees the final
		// verdict.
		bits.fetch_or(TEXTWRITE_CLASSIFIED | (lineEnd && nonParam ? TEXTWRITE_BAD : 0u), std::memory_order_relaxed);
	}
	return (bits.load(std::memory_order_relaxed) & TEXTWRITE_BAD) != 0;
}

void ParserCheckTableValidForWriting(ParseTable *pti)
{
	ParseTableInfo *info = pti ? ParserGetTableInfoInternal(pti) : NULL;
	if (!info || (std::atomic_ref<uint32_t>(info->textWriteCheck).load(std::memory_order_acquire) & TEXTWRITE_CHECKED))
		return;
	TextParserInitLocks();
	EnterCriticalSection(&gTextWriteValidityCheckLock);
	// Another thread may have finished this table while we waited for the lock; testing again
	// avoids a second round of alerts.
	if (!(std::atomic_ref<uint32_t>(info->textWriteCheck).load(std::memory_order_relaxed) & TEXTWRITE_CHECKED)) {
		for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
			if (ParseTableRowIsHeader(pti, i))
				continue;
			uint32_t code = TOK_GET_TYPE(pti[i].type);
			// Only direct children with a name of their own are examined; deeper levels are not
			// followed.
			if ((code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) || !pti[i].name || !pti[i].name[0] ||
				(pti[i].type & TOK_REDUNDANTNAME) || !pti[i].subtable)
				continue;
			ParseTable *sub = (ParseTable *)pti[i].subtable;
			if (classifyForOneLine(sub))
				AssertOrAlert("BAD_TPI_WRITING", __FILE__, __LINE__,
					"Someone is trying to write a string using %s. This is illegal because it has a child, %s, which "
					"has "
					"one or more non-struct-param fields and \"\\n\" as its end string",
					ParserGetTableName(pti), ParserGetTableName(sub));
		}
		// Set after the scan even when it raised an alert, so a bad table is not reported on every
		// write. The release pairs with the acquire load in the unlocked test above.
		std::atomic_ref<uint32_t>(info->textWriteCheck).fetch_or(TEXTWRITE_CHECKED, std::memory_order_release);
	}
	LeaveCriticalSection(&gTextWriteValidityCheckLock);
}

// ---- locks -----------------------------------------------------------------------

static volatile int32_t s_locksOnce;

void TextParserInitLocks(void)
{
	// A new parser lock must be initialised before onceGuardEnd, which marks the whole set as
	// ready.
	if (onceGuardBegin(&s_locksOnce)) {
		InitializeCriticalSection(&gTextWriteValidityCheckLock);
		ParserFormatStringInitLock();
		ParserGlobalLockInit();
		ParserCRCLockInit();
		onceGuardEnd(&s_locksOnce);
	}
}
