// Word movement, markup stripping and number text (see wordnav.h).
#include "wordnav.h"

#include <math.h>
#include <string.h>

#include "AppLocale.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "messagehooks.h"
#include "quickprintf.h"
#include "superassert.h"
#include "utf8.h"
#include "utils.h"

// Apostrophe, tab, carriage return and the angle brackets are not in the list, so by default
// "don't" is one word and a tab does not end a word.
const char kWordDelimitersDefault[] = ",.(){}[]?|\"\\/:;!@#$%^&*-_`~+= \n";
static_assert(sizeof(kWordDelimitersDefault) == 32, "31 default delimiters");

// ---- word movement ------------------------------------------------------------------

static const char *delimsOrDefault(const char *delims)
{
	return delims && delims[0] ? delims : kWordDelimitersDefault;
}

// Whether the code point at p (not the NUL) is one of delims, matched whole.
static bool isDelim(const char *p, const char *delims)
{
	// A sequence cut short by the terminator is compared by the bytes it really has, so nothing
	// past the NUL is read.
	int len = 1;
	while (len < UTF8GetCodepointLength(p) && p[len])
		len++;
	for (const char *d = delims; *d; d += UTF8GetCodepointLength(d)) {
		int dl = UTF8GetCodepointLength(d);
		if (dl == len && strncmp(d, p, (size_t)len) == 0)
			return true;
		// The loop's increment jumps a whole code point; if the list ends inside its last one,
		// that jump would pass the terminator, so the search ends here.
		for (int i = 1; i < dl; i++)
			if (!d[i])
				return false;
	}
	return false;
}

static const char *stepCodepoint(const char *p)
{
	// Stops on the NUL when the last sequence is truncated, which lets the callers' loops end on
	// *p.
	int len = UTF8GetCodepointLength(p);
	for (int i = 0; i < len; i++)
		if (!*p++)
			return p - 1;
	return p;
}

static const char *skipRun(const char *p, const char *delims, bool delimiters)
{
	while (*p && isDelim(p, delims) == delimiters)
		p = stepCodepoint(p);
	return p;
}

// From inside a word this gives the next word's start, but from a delimiter it also passes the
// word that follows: in "  foo bar", index 0 leads to "bar", not "foo". With no further word the
// result points at the terminator.
const char *UTF8NextWordStart(const char *pos, const char *delims)
{
	if (!pos)
		return NULL;
	delims = delimsOrDefault(delims);
	pos = skipRun(pos, delims, true);
	pos = skipRun(pos, delims, false);
	return skipRun(pos, delims, true);
}

const char *UTF8RunEnd(const char *pos, const char *delims)
{
	// The result is the start of the run's last code point, not one past it. An empty list is kept
	// as it is here, unlike in delimsOrDefault, so the whole rest of the text is then one run.
	if (!pos || !*pos)
		return pos;
	if (!delims)
		delims = kWordDelimitersDefault;
	bool delimiters = isDelim(pos, delims);
	const char *last = pos;
	for (const char *p = stepCodepoint(pos); *p && isDelim(p, delims) == delimiters; p = stepCodepoint(p))
		last = p;
	return last;
}

int UTF8NextWordIndex(const char *text, int index, const char *delims)
{
	if (!text)
		return 0;
	const char *p = UTF8GetCodepointPtr(text, index);
	if (!p)
		return UTF8GetLength(text);
	return UTF8PointerToCodepointIndex(text, UTF8NextWordStart(p, delims));
}

// The last word start before the code point of index (index - 1 at the end),
// or NULL; *limit receives that position (NULL when there is none).
static const char *prevWordStart(const char *text, int index, const char *delims, const char **limit)
{
	*limit = NULL;
	if (!text)
		return NULL;
	int length = UTF8GetLength(text);
	const char *a = UTF8GetCodepointPtr(text, index == length ? index - 1 : index);
	*limit = a;
	if (!a)
		return NULL;
	const char *found = NULL;
	// Words can only be found walking forward, so each call scans from the start of the text. The
	// walk never yields the text's first word, with or without delimiters before it; callers have
	// to handle that case.
	for (const char *w = UTF8NextWordStart(text, delims); *w && w < a; w = UTF8NextWordStart(w, delims))
		found = w;
	return found;
}

// When only the first word lies before the index the result is 0, even if delimiters lead the
// text: "  foo bar" with index 6 gives 0, where UTF8PrevWordIndexDelims gives 2.
int UTF8PrevWordIndex(const char *text, int index)
{
	const char *a;
	const char *w = prevWordStart(text, index, NULL, &a);
	return w ? UTF8PointerToCodepointIndex(text, w) : 0;
}

int UTF8PrevWordIndexDelims(const char *text, int index, const char *delims)
{
	const char *a;
	const char *w = prevWordStart(text, index, delims, &a);
	if (w)
		return UTF8PointerToCodepointIndex(text, w);
	if (!a)
		return 0;
	// Covers the first word, which prevWordStart does not report. It counts only if it starts
	// before the limit; otherwise the result is 0.
	const char *first = skipRun(text, delimsOrDefault(delims), true);
	return *first && first < a ? UTF8PointerToCodepointIndex(text, first) : 0;
}

int UTF8RunEndIndex(const char *text, int index, const char *delims)
{
	if (!text)
		return 0;
	const char *p = UTF8GetCodepointPtr(text, index);
	if (!p)
		return UTF8GetLength(text);
	return UTF8PointerToCodepointIndex(text, UTF8RunEnd(p, delims));
}

// ---- markup and comments --------------------------------------------------------------

void estrAppendStripTags_dbg(const char *text, char **estr, const char *file, int line)
{
	if (!text)
		return;
	const char *p = text;
	while (*p) {
		const char *lt = strchr(p, '<');
		if (!lt) {
			estrConcat_dbg(estr, p, (uint32_t)strlen(p), file, line);
			return;
		}
		if (lt > p)
			estrConcat_dbg(estr, p, (uint32_t)(lt - p), file, line);
		const char *gt = strchr(lt, '>');
		// A '<' that is never closed drops the rest of the text; what came before it is already
		// appended.
		if (!gt)
			return;
		p = gt + 1;
	}
}

static bool isWhite(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static bool lastIsWhite(char **estr)
{
	// Looks at the whole string, so text the caller had there before the call counts too.
	uint32_t n = estrLength(estr);
	return n && isWhite((*estr)[n - 1]);
}

// The result tells whether the text held a '<', not whether anything was appended.
bool estrAppendStripHtml(const char *text, char **estr, bool appendWhenNoTag)
{
	if (!text)
		return false;
	const char *lt = strchr(text, '<');
	if (!lt) {
		if (appendWhenNoTag)
			estrAppend2(estr, text);
		return false;
	}
	// Created up front so that a text made only of tags still leaves a string behind.
	if (!*estr)
		estrCreate(estr);
	estrConcat(estr, text, (uint32_t)(lt - text));
	const char *p = lt;
	while (*p) {
		if (*p != '<') {
			estrConcat(estr, p, 1);
			p++;
			continue;
		}
		// A line break becomes one space unless white space is already there: "a<br><br>b" gives
		// "a b". One at the very start of the text adds nothing, and only the exact four
		// characters count, in either case; "<br/>" is removed without a space.
		if (p != text && fast_strnicmp(p, "<br>", 4) == 0 && !lastIsWhite(estr))
			estrConcat(estr, " ", 1);
		const char *gt = strchr(p, '>');
		if (!gt)
			break;
		p = gt + 1;
	}
	return true;
}

static const char *findFontTag(const char *p)
{
	// The trailing space is part of the match, so only a tag with something after its name is
	// found.
	for (; (p = strchr(p, '<')) != NULL; p++)
		if (fast_strnicmp(p, "<font ", 6) == 0)
			return p;
	return NULL;
}

bool estrAppendStripFontTags(const char *text, char **estr, bool appendWhenNoTag)
{
	if (!text)
		return false;
	const char *tag = findFontTag(text);
	if (!tag) {
		if (appendWhenNoTag)
			estrAppend2(estr, text);
		return false;
	}
	if (!*estr)
		estrCreate(estr);
	const char *p = text;
	while (tag) {
		estrConcat(estr, p, (uint32_t)(tag - p));
		const char *gt = strchr(tag, '>');
		if (!gt)
			return true;
		p = gt + 1;
		tag = findFontTag(p);
	}
	estrAppend2(estr, p);
	return true;
}

// One pass of the comment stripper: writes into out when given; the count.
static size_t stripComments(const char *text, int flags, char *out)
{
	size_t n = 0;
	char last = '\n'; // the start counts as following a line feed
	const char *p = text;
	while (*p) {
		if (*p == '#' || (p[0] == '/' && p[1] == '/')) {
			while (*p && *p != '\n' && *p != '\r')
				p++;
			continue;
		}
		char c = *p++;
		if ((flags & 2) && c == '\n' && last == '\n')
			continue;
		// A dropped blank does not update last, so the whole indentation goes; with both flags a
		// line of blanks vanishes too.
		if ((flags & 1) && (c == ' ' || c == '\t') && last == '\n')
			continue;
		if (out)
			out[n] = c;
		n++;
		last = c;
	}
	if (out)
		out[n] = 0;
	return n;
}

char *strdupStripComments_dbg(const char *text, int flags, const char *file, int line)
{
	if (!text)
		return NULL;
	// The first pass only counts, the second writes; both need the same flags for the size to fit.
	// The caller owns the block.
	size_t size = stripComments(text, flags, NULL);
	char *ret = (char *)memTrackMalloc(size + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	char *out = ret + stripComments(text, flags, ret) + 1;
	// clang-format off
	assert(out == ret + size + 1);
	// clang-format on
	return ret;
}

// Kept between calls and shared by them, so only one thread may unescape at a time. Callers
// receive their own copy.
static char *s_unescapeBuffer;

char *StringUnescapeHexDup(const char *text)
{
	if (!text)
		return NULL;
	estrClear(&s_unescapeBuffer);
	const char *p = text;
	while (*p) {
		int hi;
		// The tests run left to right, so p[3] is read only after p[2] proved to be a digit.
		// "\x41" gives "A", "\x4g" gives byte 4 and then "g", and "\xg" stays as written.
		if (p[0] == '\\' && p[1] == 'x' && (hi = hexDigitValue(p[2])) >= 0) {
			// Only the digits read are consumed: never past the terminator.
			int lo = hexDigitValue(p[3]);
			char byte = (char)(lo >= 0 ? hi * 16 + lo : hi);
			estrConcat(&s_unescapeBuffer, &byte, 1);
			p += lo >= 0 ? 4 : 3;
			continue;
		}
		estrConcat(&s_unescapeBuffer, p, 1);
		p++;
	}
	size_t n = estrLength(&s_unescapeBuffer);
	char *ret = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(ret, s_unescapeBuffer, n + 1);
	return ret;
}

// ---- number text ------------------------------------------------------------------------

double roundToSignificantDigits(double x, int digits)
{
	// Zero has no logarithm, so it must leave before the exponent is computed.
	if (x == 0)
		return 0;
	if (digits == 0)
		digits = 1;
	// The decimal exponent, rounded down (truncating would keep one digit too
	// few below 1); a negative value rounds like its absolute value.
	int e = (int)floor(log2(fabs(x)) * 0.30102999566398119523);
	// The number of decimals to keep; negative means rounding left of the point. For two digits,
	// 0.0123 has e = -2 and p = 3, giving 0.012; 1234 has e = 3 and p = -2, giving 1200.
	int p = digits - 1 - e;
	if (p >= 0) {
		double s = pow(10.0, (double)p);
		return floor(x * s + 0.5) / s;
	}
	// Scale by an exact power of ten: the reciprocal (10 to the -p) is not
	// exact, and 123 / 0.0001 prints as 1229999.99...
	double s = pow(10.0, (double)-p);
	return floor(x / s + 0.5) * s;
}

void StringFormatNumberSignificant(char *out, float value, int digits, bool commas, bool thousands)
{
	// The buffer's size is not known here, so the caller must leave room for digits, commas,
	// padding zeros and the letter. On this early return it is left untouched.
	if (!out || digits <= 0)
		return;
	char letter[8] = "";
	if (thousands) {
		const char *pchOneThousand = msgTranslateMessageKey(locGetLanguage(getCurrentLocale()),
			"StringUtil_OneThousand_OneLetter");
		// clang-format off
		devassert(pchOneThousand && pchOneThousand[0]);
		// clang-format on
		if (pchOneThousand && pchOneThousand[0]) {
			int len = UTF8GetCodepointLength(pchOneThousand);
			for (int i = 0; i < len && i < 7 && pchOneThousand[i]; i++)
				letter[i] = pchOneThousand[i];
		}
	}
	char printed[260];
	quick_sprintf(printed, sizeof(printed), "%f", roundToSignificantDigits((double)value, digits));
	const char *p = printed;
	char *o = out;
	// The sign is copied first so that it does not count as an integer digit below.
	if (*p == '-')
		*o++ = *p++;
	const char *dot = strchr(p, '.');
	int integerDigits = dot ? (int)(dot - p) : (int)strlen(p);
	bool kMode = letter[0] && !strstr(printed, letter);
	int remaining = integerDigits; // integer digits not yet passed
	int outDigits = 0;
	bool thousandsDot = false;
	// Ends once enough digits are out, so a number whose integer part uses them all gets no
	// trailing point: 123 with three digits is "123".
	for (; *p && outDigits < digits; p++) {
		if (*p == '.') {
			// After a thousands point the number's own decimal point is dropped, so 1234 with six
			// digits becomes "1.23400" plus the letter.
			if (!thousandsDot)
				*o++ = '.';
			continue;
		}
		if (*p < '0' || *p > '9')
			continue;
		bool integer = remaining > 0 && !thousandsDot;
		// The point goes before the last three integer digits: 12345 with three digits is rounded
		// to 12300 and written "12.3" plus the letter.
		if (kMode && integer && remaining == 3 && outDigits > 0) {
			if (integerDigits - digits > 2)
				break;
			*o++ = '.';
			thousandsDot = true;
		} else if (commas && integer && remaining % 3 == 0 && outDigits > 0) {
			*o++ = ',';
		}
		*o++ = *p;
		outDigits++;
		if (remaining > 0)
			remaining--;
	}
	if (kMode && integerDigits > 3) {
		int written = integerDigits - remaining; // integer digits out so far
		// Fills the thousands that the digit limit cut off: 1234567 with three digits has written
		// "123" of seven integer digits, so one zero makes it "1230" before the letter.
		if (integerDigits - digits > 3)
			for (; written < integerDigits - 3; written++)
				*o++ = '0';
		for (const char *l = letter; *l; l++)
			*o++ = *l;
	} else if (integerDigits > digits) {
		// Zeros restore the magnitude: 12345 with three digits stops at "123" and becomes "12300".
		for (int written = integerDigits - remaining; written < integerDigits; written++)
			*o++ = '0';
	}
	*o = 0;
}
