// EString text operations.
#include <windows.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "estringutil.h"
#include "earray.h"
#include "error.h"
#include "memtrack.h"
#include "stringutil.h"
#include "base64.h"
#include "superassert.h"
#include "utf8.h"
#include "utf8dup.h"
#include "utf8wrappers.h"

// Growth of the calls without file and line is booked here.
#define ESTRUTIL_FILE __FILE__
#define ESTRUTIL_LINE 1

const IdentifierEscapeName identifierEscapeNames[32] = {
	{'_', "under"}, {'-', "dash"}, {'"', "doublequote"}, {'\'', "singlequote"},
	{'\\', "bslash"}, {'/', "fslash"}, {'.', "period"}, {',', "comma"},
	{'?', "questmark"}, {'(', "lparens"}, {')', "rparens"}, {'[', "lbracket"},
	{']', "rbracket"}, {'{', "lbrace"}, {'}', "rbrace"}, {'=', "equals"},
	{'+', "plus"}, {'!', "exclpoint"}, {'#', "hash"}, {'@', "at"},
	{'$', "dollar"}, {'^', "caret"}, {'~', "tilde"}, {'`', "backsinglequote"},
	{'%', "percent"}, {'&', "ampersand"}, {'*', "asterisk"}, {'|', "vertbar"},
	{':', "colon"}, {';', "semicolon"}, {'<', "lessthan"}, {'>', "greaterthan"},
};

const HtmlEntity htmlEntityTable[6] = {
	{"&amp;", '&'}, {"&nbsp;", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
};

// ---- Helpers -------------------------------------------------------------------

static inline bool isAsciiAlnum(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static inline bool isAsciiDigit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

static inline bool isLineSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static inline uint32_t lengthOf(char *const *h)
{
	return (h && *h) ? estrHdrStringLength(*h) : 0;
}

// Character-by-character appends: the first makes a 64-byte EString.
static inline void putBytes(char **h, const char *bytes, uint32_t n)
{
	if (!*h)
		estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
	estrConcat_dbg(h, bytes, n, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

static inline void putChar(char **h, char c)
{
	putBytes(h, &c, 1);
}

static inline void putStr(char **h, const char *s)
{
	putBytes(h, s, (uint32_t)strlen(s));
}

// Decimal of v (at least minDigits digits).
static void putUnsigned(char **h, uint32_t v, int minDigits)
{
	char buf[12];
	int n = 0;
	do {
		buf[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (n < minDigits)
		buf[n++] = '0';
	char out[12];
	for (int i = 0; i < n; i++)
		out[i] = buf[n - 1 - i];
	putBytes(h, out, (uint32_t)n);
}

// The low `digits` hex digits of v, leading zeros included.
static void putHex(char **h, uint32_t v, int digits, bool upper)
{
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	char out[8];
	for (int i = digits - 1; i >= 0; i--) {
		out[i] = set[v & 15];
		v >>= 4;
	}
	putBytes(h, out, (uint32_t)digits);
}

// Empties h, creating it when null.
static void setText(char **h, const char *bytes, uint32_t n)
{
	if (!*h)
		estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
	else
		estrClear(h);
	if (n)
		estrConcat_dbg(h, bytes, n, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// A source text that lies inside *h's block is copied to the heap first
// (*aside, destroyed by the caller): the calls clear, destroy or grow *h
// before or while they read it. Returns the text to read.
static const char *sourceApart(char **h, const char *text, char **aside)
{
	if (!h || !*h || !text)
		return text;
	uintptr_t t = (uintptr_t)text, lo = (uintptr_t)*h;
	if (t < lo || t > lo + estrHdrBufferLength(*h))
		return text;
	// Bytes up to the end of the block: a counted source may hold NULs.
	uint32_t n = (uint32_t)(lo + estrHdrBufferLength(*h) + 1 - t);
	estrConcat_dbg(aside, text, n, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return *aside;
}

// Sequence length of a UTF-8 lead byte.
static inline int utf8SequenceLength(unsigned char c)
{
	char b = (char)c;
	return UTF8GetCodepointLength(&b);
}

// The code point of the sequence at text; a sequence cut by the NUL yields 0
// (reported) with *next at the NUL, so nothing behind the terminator is read.
static uint32_t utf8ToCodepoint(const char *text, const char **next)
{
	uint32_t cp = (uint32_t)UTF8ToCodepoint(text, next);
	if (!*next)
		*next = text + strlen(text);
	return cp;
}

// One UTF-16 unit as UTF-8 (nothing for 0).
static void putUtf16Unit(char **h, uint16_t unit)
{
	wchar_t w[2] = {(wchar_t)unit, 0};
	char buf[8];
	int n = WideToUTF8StrConvert(w, buf, (int)sizeof(buf));
	if (n > 0)
		putBytes(h, buf, (uint32_t)n);
}

// ---- Copies, joins and bridges --------------------------------------------

extern "C" char *estrDupTrimmed_dbg(const char *str, const char *file, int line)
{
	char *s = estrDupFromStr_dbg(str, file, line);
	if (s)
		estrTrim(&s, NULL);
	return s;
}

extern "C" int estrConcatSeparatedStrings_dbg(char **h, const char *const *const *strings, const char *sep,
	const char *file, int line)
{
	if (!h)
		return 0;
	if (!*h)
		estrCreate_dbg(h, file, line);
	int n = (strings && *strings) ? ((const EArray *)((const char *)*strings - EARRAY_HEADER_SIZE))->count : 0;
	for (int i = 0; i < n; i++) {
		if (i > 0 && sep)
			estrAppend2_dbg(h, sep, file, line);
		if ((*strings)[i])
			estrAppend2_dbg(h, (*strings)[i], file, line);
	}
	return n;
}

extern "C" void estrAppendBase64(char **h, const void *bytes, int count)
{
	if (!h)
		return;
	if (count < 0)
		count = 0;
	uint32_t old = lengthOf(h);
	uint32_t need = old + (uint32_t)((count + 2) / 3) * 4 + 1;
	uint32_t cap = estrReserveCapacity_dbg(h, need, ESTRUTIL_FILE, ESTRUTIL_LINE);
	if (!*h || cap < need)
		return;
	int n = cryptBase64Encode(0, bytes, count, *h + old, (int)(cap - old));
	estrForceSize_dbg(h, old + (n > 0 ? (uint32_t)n : 0), ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" int estrCopyFromBase64(char **h, const char *text, int textLength)
{
	if (!h)
		return 0;
	if (textLength < 0 || !text)
		textLength = 0;
	// Small inputs decode on the stack; larger ones into a heap block, so
	// worker threads with small stacks can decode any size.
	char small[256];
	int outSize = textLength + 1;
	char *buf = outSize <= (int)sizeof(small) ? small
		: (char *)memTrackMalloc((size_t)outSize, MEMTRACK_BLOCK_ORDINARY, ESTRUTIL_FILE, ESTRUTIL_LINE);
	int n = text ? cryptBase64Decode(0, text, textLength, buf, outSize) : 0;
	if (n <= 0) {
		Errorf(1, __FILE__, __LINE__, "Base64 Decode buffer was too small");
		n = 0;
	} else {
		estrSetSize_dbg(h, (uint32_t)n, ESTRUTIL_FILE, ESTRUTIL_LINE);
		if (*h)
			memcpy(*h, buf, (size_t)n);
	}
	if (buf != small)
		memTrackFree(buf, MEMTRACK_BLOCK_ORDINARY);
	return n;
}

extern "C" void estrGetEnvironmentVariable_dbg(char **h, const char *name, const char *file, int line)
{
	if (!h)
		return;
	if (!name) {
		estrClear(h);
		if (!*h)
			estrCreate_dbg(h, file, line);
		return;
	}
	GetEnvironmentVariable_UTF8_dbg(name, h, file, line);
}

// ---- Editing in place -----------------------------------------------------

// Case-folded byte (ASCII A-Z only), as strFindNoCase compares.
static inline unsigned char foldAscii(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Whether the n bytes at a equal those at b (folded when ignoreCase).
static inline bool bytesMatch(const char *a, const char *b, uint32_t n, int ignoreCase)
{
	if (!ignoreCase)
		return memcmp(a, b, n) == 0;
	for (uint32_t i = 0; i < n; i++) {
		if (foldAscii((unsigned char)a[i]) != foldAscii((unsigned char)b[i]))
			return false;
	}
	return true;
}

// Position of the first match of what (n bytes) at or behind pos that ends
// by end; end when there is none. Exact matches skip to their first byte.
static uint32_t nextMatch(const char *text, uint32_t pos, uint32_t end, const char *what, uint32_t n, int ignoreCase)
{
	for (; pos + n <= end; pos++) {
		if (!ignoreCase) {
			if (text[pos] != what[0]) {
				const char *q = (const char *)memchr(text + pos, what[0], end - n + 1 - pos);
				if (!q)
					return end;
				pos = (uint32_t)(q - text);
			}
			if (n == 1 || memcmp(text + pos + 1, what + 1, n - 1) == 0)
				return pos;
		} else if (bytesMatch(text + pos, what, n, 1)) {
			return pos;
		}
	}
	return end;
}

extern "C" int estrReplaceOccurrences_dbg(int ignoreCase, char **h, const char *whatToFind, const char *replaceWith,
	const char *file, int line)
{
	if (!h || !*h || !**h)
		return 0;
	if (!HK_CHECK(whatToFind, "str && *str && pWhatToFind", NULL))
		return 0;
	uint32_t iWhatToFindLength = (uint32_t)strlen(whatToFind);
	if (!HK_CHECK(iWhatToFindLength, "iWhatToFindLength", "Can't do replace occurrences with zero-length pWhatToFind"))
		return 0;
	if (!replaceWith)
		replaceWith = "";
	uint32_t replLen = (uint32_t)strlen(replaceWith);
	// Linear: the matches are found left to right in the old text, each
	// search resuming behind the previous match, exactly where an in-place
	// replacement resumed behind its inserted text; the search stops at the
	// first NUL, as a C-string search does, and the rest follows unchanged.
	// A shorter replacement compacts the text forwards in place; a longer
	// one first grows the string once to its final length (the same block
	// the stepwise growth ended with, a top scratch block still in place),
	// then rebuilds it from a copy of the old text.
	char *text = *h;
	uint32_t len = estrHdrStringLength(text);
	uint32_t searchable = (uint32_t)strnlen(text, len);
	uint64_t matches = 0;
	for (uint32_t pos = 0;; pos += iWhatToFindLength) {
		pos = nextMatch(text, pos, searchable, whatToFind, iWhatToFindLength, ignoreCase);
		if (pos == searchable)
			break;
		matches++;
	}
	if (!matches)
		return 0;
	uint64_t newLen = (uint64_t)len + matches * replLen - matches * iWhatToFindLength;
	if (newLen > 0xFFFFFFFFu - ESTR_OVERHEAD) {
		Errorf(1, file, line, "estrReplaceOccurrences: the text would grow to %I64u characters", (unsigned long long)newLen);
		return 0;
	}
	const char *from = text;
	char *copy = nullptr;
	if (replLen > iWhatToFindLength) {
		// The replacement may lie inside the text: it is read from the copy.
		copy = (char *)memTrackAllocInternal((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, 1, file, line);
		if (!copy) {
			Errorf(1, file, line, "estrReplaceOccurrences: no memory for a copy of %u characters", len);
			return 0;
		}
		memcpy(copy, text, (size_t)len + 1);
		if (replaceWith >= text && replaceWith <= text + len)
			replaceWith = copy + (replaceWith - text);
		estrSetSize_dbg(h, (uint32_t)newLen, file, line);
		if (!*h || estrHdrStringLength(*h) != newLen) {
			memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
			return 0;
		}
		text = *h;
		from = copy;
	} else if (replaceWith >= text && replaceWith <= text + len) {
		// Compacting in place would overwrite a replacement read from the text.
		char *r = (char *)memTrackAllocInternal((size_t)replLen + 1, MEMTRACK_BLOCK_ORDINARY, 1, file, line);
		if (!r)
			return 0;
		memcpy(r, replaceWith, (size_t)replLen + 1);
		replaceWith = copy = r;
	}
	uint32_t w = 0, pos = 0;
	for (;;) {
		uint32_t hit = nextMatch(from, pos, searchable, whatToFind, iWhatToFindLength, ignoreCase);
		if (hit == searchable)
			break;
		if (hit > pos) {
			memmove(text + w, from + pos, hit - pos);
			w += hit - pos;
		}
		memcpy(text + w, replaceWith, replLen);
		w += replLen;
		pos = hit + iWhatToFindLength;
	}
	memmove(text + w, from + pos, len - pos);
	w += len - pos;
	if (copy)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	estrSetSize_dbg(h, w, file, line);
	return 1;
}

extern "C" void estrReplaceChars(char **h, const char *chars, char replacement)
{
	if (!h || !*h || !chars)
		return;
	uint32_t n = estrHdrStringLength(*h);
	for (uint32_t i = 0; i < n; i++) {
		if ((*h)[i] && strchr(chars, (*h)[i]))
			(*h)[i] = replacement;
	}
}

extern "C" int estrFillChars(char **h, char c)
{
	if (!h || !*h)
		return 0;
	uint32_t n = estrHdrStringLength(*h);
	memset(*h, c, n);
	return (int)n;
}

extern "C" int estrCountChar(const char *const *h, char c)
{
	if (!h || !*h)
		return 0;
	uint32_t n = estrHdrStringLength(*h);
	int count = 0;
	for (uint32_t i = 0; i < n; i++)
		count += (*h)[i] == c;
	return count;
}

static inline bool isTrimChar(char c, const char *extra)
{
	return isLineSpace(c) || (c && extra && strchr(extra, c));
}

extern "C" int estrTrim(char **h, const char *extra)
{
	if (!h || !*h)
		return 0;
	uint32_t n = estrHdrStringLength(*h);
	if (!n)
		return 0;
	uint32_t end = n;
	while (end > 0 && isTrimChar((*h)[end - 1], extra))
		end--;
	int removed = (int)(n - end);
	estrSetSize_dbg(h, end, ESTRUTIL_FILE, ESTRUTIL_LINE);
	if (end) {
		uint32_t start = 0;
		while (start < end && isTrimChar((*h)[start], extra))
			start++;
		if (start)
			estrRemove(h, 0, start);
		removed += (int)start;
	}
	return removed;
}

extern "C" void estrTrimUnderscores(char **h)
{
	if (!h || !*h)
		return;
	uint32_t n = estrHdrStringLength(*h);
	uint32_t end = n;
	while (end > 0 && (*h)[end - 1] == '_')
		end--;
	estrSetSize_dbg(h, end, ESTRUTIL_FILE, ESTRUTIL_LINE);
	uint32_t start = 0;
	while (start < end && (*h)[start] == '_')
		start++;
	if (start)
		estrRemove(h, 0, start);
}

extern "C" void estrAppendStripUnderscores(const char *str, char **estr)
{
	if (!str)
		return;
	const char *run = str;
	for (;;) {
		const char *p = run;
		while (*p && *p != '_')
			p++;
		if (p > run)
			estrConcat_dbg(estr, run, (uint32_t)(p - run), ESTRUTIL_FILE, ESTRUTIL_LINE);
		if (!*p)
			break;
		run = p + 1;
	}
}

extern "C" void estrMakeAlphaNumAndUnderscoresEx(char **h, const char *keep)
{
	if (!h || !*h)
		return;
	uint32_t n = estrHdrStringLength(*h);
	for (uint32_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)(*h)[i];
		if (isAsciiAlnum(c) || (c && keep && strchr(keep, (char)c)))
			continue;
		(*h)[i] = '_';
	}
}

extern "C" void estrMakeAlphaNumAndUnderscores(char **h)
{
	estrMakeAlphaNumAndUnderscoresEx(h, NULL);
}

// Cuts the text at idx.
static void truncateAt(char **h, uint32_t idx)
{
	estrSetSize_dbg(h, idx, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" void estrTruncateAtFirstOccurrence(char **h, char c)
{
	if (!h || !*h)
		return;
	const char *p = (const char *)memchr(*h, c, estrHdrStringLength(*h));
	if (p)
		truncateAt(h, (uint32_t)(p - *h));
}

extern "C" void estrTruncateAtLastOccurrence(char **h, char c)
{
	if (!h || !*h)
		return;
	for (uint32_t i = estrHdrStringLength(*h); i > 0; i--) {
		if ((*h)[i - 1] == c) {
			truncateAt(h, i - 1);
			return;
		}
	}
}

extern "C" void estrTruncateAtNthOccurrence(char **h, char c, int n)
{
	if (!h || !*h || n < 1)
		return;
	uint32_t len = estrHdrStringLength(*h);
	for (uint32_t i = 0; i < len; i++) {
		if ((*h)[i] == c && --n == 0) {
			truncateAt(h, i);
			return;
		}
	}
}

extern "C" void estrTruncateAtFirstWhitespace(char **h)
{
	if (!h || !*h)
		return;
	uint32_t len = estrHdrStringLength(*h);
	for (uint32_t i = 0; i < len; i++) {
		if (isLineSpace((*h)[i])) {
			truncateAt(h, i);
			return;
		}
	}
}

extern "C" void estrRemoveUpToFirstOccurrence(char **h, char c)
{
	if (!h || !*h)
		return;
	uint32_t len = estrHdrStringLength(*h);
	const char *p = (const char *)memchr(*h, c, len);
	if (p)
		estrRemove(h, 0, (uint32_t)(p - *h) + 1);
	else
		truncateAt(h, 0);
}

extern "C" void estrRemoveUpToLastOccurrence(char **h, char c)
{
	if (!h || !*h)
		return;
	for (uint32_t i = estrHdrStringLength(*h); i > 0; i--) {
		if ((*h)[i - 1] == c) {
			estrRemove(h, 0, i);
			return;
		}
	}
}

extern "C" void estrFixupNewLinesForWindows_dbg(char **h, const char *file, int line)
{
	if (!h || !*h)
		return;
	// One pass: a CR before every LF whose preceding byte is not a CR (an
	// inserted CR never precedes the next LF, so the old bytes decide). The
	// string grows once to its final length, then is rebuilt from its end.
	uint32_t len = estrHdrStringLength(*h);
	uint32_t added = 0;
	for (uint32_t i = 0; i < len; i++)
		added += (*h)[i] == '\n' && (i == 0 || (*h)[i - 1] != '\r');
	if (!added)
		return;
	estrSetSize_dbg(h, len + added, file, line);
	if (!*h || estrHdrStringLength(*h) != len + added)
		return;
	char *text = *h;
	uint32_t w = len + added;
	for (uint32_t i = len; i-- > 0;) {
		char c = text[i];
		text[--w] = c;
		if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
			text[--w] = '\r';
	}
}

extern "C" void estrInsertAtLineStarts_dbg(char **h, const char *str, const char *file, int line)
{
	if (!h || !*h || !str)
		return;
	uint32_t len = estrHdrStringLength(*h);
	int *positions = nullptr;
	ea32Push(&positions, 0);
	for (uint32_t i = 1; i < len; i++) {
		char c = (*h)[i], prev = (*h)[i - 1];
		if (c != '\r' && c != '\n' && (prev == '\r' || prev == '\n'))
			ea32Push(&positions, (int)i);
	}
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	uint32_t n = (uint32_t)strlen(source);
	for (int k = ea32Size(&positions) - 1; k >= 0; k--)
		estrInsert_dbg(h, (uint32_t)ea32Get(&positions, k), source, n, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	ea32Destroy(&positions);
}

static inline bool isControlDropped(unsigned char c)
{
	return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31);
}

static void estrCopyWithoutControlCharsBody(char **h, const char *str)
{
	if (!h)
		return;
	estrClear(h);
	if (!str)
		return;
	uint32_t n = (uint32_t)strlen(str);
	estrReserveCapacity_dbg(h, n, ESTRUTIL_FILE, ESTRUTIL_LINE);
	uint32_t runStart = 0;
	for (uint32_t i = 0; i <= n; i++) {
		if (i == n || isControlDropped((unsigned char)str[i])) {
			if (i > runStart)
				estrConcat_dbg(h, str + runStart, i - runStart, ESTRUTIL_FILE, ESTRUTIL_LINE);
			runStart = i + 1;
		}
	}
}

extern "C" void estrCopyWithoutControlChars(char **h, const char *str)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	estrCopyWithoutControlCharsBody(h, source);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// The in-place form of estrRemoveFunctionCalls, for the inputs the linear
// pass does not take (a name with parentheses, a text with a NUL inside):
// after each removal the search starts again where it stood.
static int removeFunctionCallsInPlace(char **h, const char *name, int keepArguments)
{
	uint32_t nameLen = (uint32_t)strlen(name);
	uint32_t searchPos = 0;
	int handled = 0;
	while (searchPos <= estrHdrStringLength(*h)) {
		const char *hit = strFindNoCase(*h + searchPos, name);
		if (!hit)
			break;
		uint32_t idx = (uint32_t)(hit - *h);
		uint32_t open = idx + nameLen;
		if ((*h)[open] != '(') {
			searchPos = idx + 1;
			continue;
		}
		uint32_t len = estrHdrStringLength(*h);
		int depth = 1;
		uint32_t k = open + 1;
		for (; k < len; k++) {
			char c = (*h)[k];
			if (c == '(')
				depth++;
			else if (c == ')' && --depth == 0)
				break;
		}
		if (depth) {
			searchPos = idx + 1;
			continue;
		}
		if (keepArguments) {
			estrRemove(h, k, 1);
			estrRemove(h, idx, nameLen + 1);
		} else {
			estrRemove(h, idx, k - idx + 1);
		}
		handled++;
	}
	return handled;
}

// The matching ")" of every "(" of text (n bytes), -1 where none follows;
// other entries are unused. Null when the memory for it cannot be had.
static int *matchParentheses(const char *text, uint32_t n)
{
	int *match = (int *)memTrackAllocInternal((size_t)n * sizeof(int) + 1, MEMTRACK_BLOCK_ORDINARY, 1,
		ESTRUTIL_FILE, ESTRUTIL_LINE);
	int *stack = (int *)memTrackAllocInternal((size_t)n * sizeof(int) + 1, MEMTRACK_BLOCK_ORDINARY, 1,
		ESTRUTIL_FILE, ESTRUTIL_LINE);
	if (!match || !stack) {
		if (match)
			memTrackFree(match, MEMTRACK_BLOCK_ORDINARY);
		if (stack)
			memTrackFree(stack, MEMTRACK_BLOCK_ORDINARY);
		return nullptr;
	}
	int depth = 0;
	for (uint32_t i = 0; i < n; i++) {
		if (text[i] == '(') {
			match[i] = -1;
			stack[depth++] = (int)i;
		} else if (text[i] == ')' && depth) {
			match[stack[--depth]] = (int)i;
		}
	}
	memTrackFree(stack, MEMTRACK_BLOCK_ORDINARY);
	return match;
}

extern "C" int estrRemoveFunctionCalls(char **h, const char *name, int keepArguments)
{
	if (!h || !*h || !**h || !name || !*name)
		return 0;
	const char *text = *h;
	uint32_t n = estrHdrStringLength(text);
	if (strpbrk(name, "()") || memchr(text, 0, n))
		return removeFunctionCallsInPlace(h, name, keepArguments);
	// One pass over the text, giving what the in-place form gives. Removing a
	// call (a matched pair with what lies between, or only the pair) leaves
	// the pairing of every other parenthesis as it was, so the pairs of the
	// old text answer every "is it closed" at once. After a removal the
	// in-place search resumes where it stood; only a match that starts in
	// the last name-length bytes before the removal can see a different
	// text, so those bytes (not before where the search stood) go back from
	// the output to the input side ("pending") and are looked at again. With keepArguments the ")" of a
	// removed call is marked and skipped when reached.
	const uint32_t nameLen = (uint32_t)strlen(name);
	int *match = matchParentheses(text, n);
	uint8_t *gone = match ? (uint8_t *)memTrackCallocInternal((size_t)n + 1, 1, MEMTRACK_BLOCK_ORDINARY, 1,
		ESTRUTIL_FILE, ESTRUTIL_LINE) : nullptr;
	if (!gone) {
		// Without memory for the pairs the in-place form does the work.
		if (match)
			memTrackFree(match, MEMTRACK_BLOCK_ORDINARY);
		return removeFunctionCallsInPlace(h, name, keepArguments);
	}
	char *out = nullptr;
	estrStackCreate_dbg(&out, n, ESTRUTIL_FILE, ESTRUTIL_LINE);
	char *pending = nullptr;
	estrStackCreate_dbg(&pending, 2 * nameLen + 2, ESTRUTIL_FILE, ESTRUTIL_LINE);
	uint32_t r = 0;     // next input byte after pending
	uint32_t floor = 0; // output bytes the in-place search never looks at again
	int handled = 0;
	for (;;) {
		while (r < n && gone[r])
			r++;
		// The name-length bytes at the head, then the byte after them.
		uint32_t pendLen = estrHdrStringLength(pending);
		uint32_t k = 0, t = r;
		bool same = true;
		for (; k < nameLen; k++) {
			char c;
			if (k < pendLen) {
				c = pending[k];
			} else {
				while (t < n && gone[t])
					t++;
				if (t >= n)
					break;
				c = text[t++];
			}
			if (foldAscii((unsigned char)c) != foldAscii((unsigned char)name[k]))
				same = false;
		}
		if (k < nameLen) {
			// Fewer bytes than the name remain: no further match.
			estrConcat_dbg(&out, pending, pendLen, ESTRUTIL_FILE, ESTRUTIL_LINE);
			for (; r < n; r++) {
				if (!gone[r])
					estrConcat_dbg(&out, text + r, 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
			}
			break;
		}
		while (t < n && gone[t])
			t++;
		if (same && t < n && text[t] == '(' && match[t] >= 0) {
			handled++;
			estrClear(&pending);
			if (keepArguments) {
				gone[match[t]] = 1;
				r = t + 1;
			} else {
				r = (uint32_t)match[t] + 1;
			}
			uint32_t outLen = estrHdrStringLength(out);
			uint32_t back = outLen - floor < nameLen ? outLen - floor : nameLen;
			estrConcat_dbg(&pending, out + outLen - back, back, ESTRUTIL_FILE, ESTRUTIL_LINE);
			estrSetSize_dbg(&out, outLen - back, ESTRUTIL_FILE, ESTRUTIL_LINE);
			continue;
		}
		// No call starts here: one byte moves to the output. A name that
		// matched here was refused: the in-place search resumes behind it.
		if (pendLen) {
			estrConcat_dbg(&out, pending, 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
			estrRemove(&pending, 0, 1);
		} else {
			estrConcat_dbg(&out, text + r, 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
			r++;
		}
		if (same)
			floor = estrHdrStringLength(out);
	}
	if (handled) {
		uint32_t outLen = estrHdrStringLength(out);
		memcpy(*h, out, outLen);
		estrSetSize_dbg(h, outLen, ESTRUTIL_FILE, ESTRUTIL_LINE);
	}
	estrDestroy_dbg(&pending, ESTRUTIL_FILE, ESTRUTIL_LINE);
	estrDestroy_dbg(&out, ESTRUTIL_FILE, ESTRUTIL_LINE);
	memTrackFree(gone, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(match, MEMTRACK_BLOCK_ORDINARY);
	return handled;
}

extern "C" void estrRemoveCmdLineOption(char **h, const char *option)
{
	if (!h || !*h || !option || !*option)
		return;
	uint32_t len = estrHdrStringLength(*h);
	uint32_t optLen = (uint32_t)strlen(option);
	if (strEndsWith(*h, option)) {
		truncateAt(h, len - optLen);
		return;
	}
	char *pattern = nullptr;
	estrStackCreate(&pattern, optLen + 2);
	estrConcat(&pattern, option, optLen);
	estrConcat(&pattern, " ", 1);
	const char *hit = strFindNoCase(*h, pattern);
	estrDestroy(&pattern);
	if (!hit)
		return;
	uint32_t idx = (uint32_t)(hit - *h);
	const char *dash = idx + 1 < len ? (const char *)memchr(*h + idx + 1, '-', len - idx - 1) : nullptr;
	uint32_t end = dash ? (uint32_t)(dash - *h) : len;
	estrRemove(h, idx, end - idx);
}

static int estrWordWrap_dbgBody(char **h, const char *text, int width, const char *file, int line)
{
	if (!h)
		return 0;
	if (!*h)
		estrCreate_dbg(h, file, line);
	if (!text)
		return 0;
	int count = 0;
	int spaceText = -1;       // index in text of the remembered whitespace
	uint32_t spaceOut = 0;    // its index in the EString
	for (int i = 0; text[i];) {
		char c = text[i];
		if (isLineSpace(c)) {
			spaceText = i;
			spaceOut = estrHdrStringLength(*h);
		}
		estrConcat_dbg(h, &c, 1, file, line);
		count++;
		i++;
		if (count >= width) {
			if (spaceText >= 0) {
				estrSetSize_dbg(h, spaceOut, file, line);
				estrConcatString_dbg(h, "\n\r", 2, file, line);
				i = spaceText + 1;
			} else {
				estrConcatString_dbg(h, "\n\r", 2, file, line);
			}
			count = 0;
			spaceText = -1;
		}
	}
	return count;
}

extern "C" int estrWordWrap_dbg(char **h, const char *text, int width, const char *file, int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, text, &aside);
	int r = estrWordWrap_dbgBody(h, source, width, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

#define ALIGN_MAX_WORDS 256

extern "C" void estrAlignColumns(char **h, int gap)
{
	if (!h || !*h)
		return;
	char **lines = nullptr;
	strSplitToEArray_dbg(*h, "\n", &lines, 0, ESTRUTIL_FILE, ESTRUTIL_LINE);
	int nLines = eaSize(&lines);
	char ***words = (char ***)memTrackCalloc(nLines ? (size_t)nLines : 1, sizeof(char **), MEMTRACK_BLOCK_ORDINARY,
		ESTRUTIL_FILE, ESTRUTIL_LINE);
	int width[ALIGN_MAX_WORDS] = {0};
	for (int i = 0; i < nLines; i++) {
		strSplitToEArray_dbg(lines[i], "\t", &words[i], 0x4, ESTRUTIL_FILE, ESTRUTIL_LINE);
		int iNumWords = eaSize(&words[i]);
		HK_CHECK(iNumWords <= ALIGN_MAX_WORDS, "iNumWords <= 256", NULL);
		if (iNumWords <= 1)
			continue;
		for (int j = 0; j < iNumWords && j < ALIGN_MAX_WORDS; j++) {
			int l = (int)strlen(words[i][j]);
			if (l > width[j])
				width[j] = l;
		}
	}
	estrDestroy_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
	estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
	for (int i = 0; i < nLines; i++) {
		if (i > 0)
			estrConcat_dbg(h, "\n", 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
		int iNumWords = eaSize(&words[i]);
		for (int j = 0; j < iNumWords; j++) {
			if (j > 0) {
				int prevWidth = j - 1 < ALIGN_MAX_WORDS ? width[j - 1] : 0;
				int pad = prevWidth - (int)strlen(words[i][j - 1]) + gap;
				if (pad > 0)
					estrConcatChar_dbg(h, ' ', pad, ESTRUTIL_FILE, ESTRUTIL_LINE);
			}
			estrAppend2_dbg(h, words[i][j], ESTRUTIL_FILE, ESTRUTIL_LINE);
		}
		eaDestroyEx(&words[i], nullptr);
	}
	memTrackFree(words, MEMTRACK_BLOCK_ORDINARY);
	eaDestroyEx(&lines, nullptr);
}

extern "C" void estrTokenizeToEArray_dbg(char ***earray, const char *delims, const char *str, const char *file, int line)
{
	if (!earray || !str)
		return;
	if (!delims)
		delims = "";
	char *tmp = nullptr;
	uint32_t n = (uint32_t)strlen(str);
	estrReserveCapacity_dbg(&tmp, n, file, line);
	estrConcat_dbg(&tmp, str, n, file, line);
	char *cursor = nullptr;
	for (char *tok = strTokWithCursor(tmp, delims, &cursor); tok; tok = strTokWithCursor(nullptr, delims, &cursor)) {
		char *e = nullptr;
		uint32_t tl = (uint32_t)strlen(tok);
		estrReserveCapacity_dbg(&e, tl, file, line);
		estrConcat_dbg(&e, tok, tl, file, line);
		eaPush_dbg(earray, e, file, line);
	}
	estrDestroy_dbg(&tmp, file, line);
}

// Index of the last '/' or '\', or -1.
static int lastSeparator(const char *path)
{
	int last = -1;
	for (int i = 0; path[i]; i++) {
		if (path[i] == '/' || path[i] == '\\')
			last = i;
	}
	return last;
}

// A path that lies inside one of the outputs is copied to the scratch stack
// first (writing an output would change it); *aside is destroyed by the
// caller. Returns the path to read.
static const char *pathOutsideOutputs(const char *path, char **aside, char **a, char **b, char **c)
{
	char **outs[3] = {a, b, c};
	size_t n = strlen(path) + 1;
	for (char **o : outs) {
		if (o && *o && (uintptr_t)path + n > (uintptr_t)*o && (uintptr_t)path < (uintptr_t)*o + estrHdrBufferLength(*o) + 1) {
			estrStackCreate_dbg(aside, (uint32_t)n, ESTRUTIL_FILE, ESTRUTIL_LINE);
			estrConcat_dbg(aside, path, (uint32_t)n - 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
			return *aside;
		}
	}
	return path;
}

extern "C" void estrGetDirAndFileName(const char *path, char **dir, char **fileName)
{
	if (!path)
		return;
	char *aside = nullptr;
	path = pathOutsideOutputs(path, &aside, dir, fileName, nullptr);
	int sep = lastSeparator(path);
	if (dir)
		setText(dir, path, sep < 0 ? 0 : (uint32_t)sep);
	if (fileName) {
		const char *name = path + sep + 1;
		setText(fileName, name, (uint32_t)strlen(name));
	}
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" void estrGetDirAndFileNameAndExtension(const char *path, char **dir, char **base, char **ext)
{
	if (!path)
		return;
	char *aside = nullptr;
	path = pathOutsideOutputs(path, &aside, dir, base, ext);
	int sep = lastSeparator(path);
	if (dir)
		setText(dir, path, sep < 0 ? 0 : (uint32_t)sep);
	const char *name = path + sep + 1;
	const char *dot = strrchr(name, '.');
	if (dot) {
		if (base) {
			if (!*base)
				estrCreate_dbg(base, ESTRUTIL_FILE, ESTRUTIL_LINE);
			estrConcat_dbg(base, name, (uint32_t)(dot - name), ESTRUTIL_FILE, ESTRUTIL_LINE);
		}
		if (ext) {
			if (!*ext)
				estrCreate_dbg(ext, ESTRUTIL_FILE, ESTRUTIL_LINE);
			estrAppend2_dbg(ext, dot + 1, ESTRUTIL_FILE, ESTRUTIL_LINE);
		}
	} else if (base) {
		setText(base, name, (uint32_t)strlen(name));
	}
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" void estrFormatByteSize_dbg(char **h, int64_t bytes, const char *file, int line)
{
	if (!h)
		return;
	estrClear(h);
	if (bytes >= 0 && bytes < 1024)
		estrPrintf_dbg(h, file, line, "%d bytes", (int)bytes);
	else if (bytes >= 0 && bytes < 1048576)
		estrPrintf_dbg(h, file, line, "%.2f KB", (double)bytes / 1024.0);
	else if (bytes >= 0 && bytes < 1073741824)
		estrPrintf_dbg(h, file, line, "%.2f MB", (double)bytes / 1048576.0);
	else
		estrPrintf_dbg(h, file, line, "%.2f GB", (double)bytes / 1073741824.0);
}

// ---- Backslash escapes ----------------------------------------------------

// Escapes (or unescapes) srcLen bytes of src at the end of h, reserving
// reserve characters; returns the bytes appended.
static int appendThrough(char **h, const char *src, int srcLen, uint32_t reserve, bool escape, int terminated,
	const char *file, int line)
{
	uint32_t old = lengthOf(h);
	uint32_t cap = estrReserveCapacity_dbg(h, old + reserve, file, line);
	if (!*h || cap < old + reserve)
		return 0;
	int dstSize = (int)(cap - old);
	int written = escape ? strEscapeToBuffer(src, srcLen, *h + old, dstSize, terminated)
		: strUnescapeToBuffer(src, srcLen, *h + old, dstSize, terminated);
	if (written < 0)
		written = 0;
	estrForceSize_dbg(h, old + (uint32_t)written, file, line);
	return written;
}

static int estrAppendEscaped_dbgBody(char **h, const char *str, const char *file, int line)
{
	if (!h || !str)
		return 0;
	uint32_t n = (uint32_t)strlen(str);
	if (!n) {
		estrReserveCapacity_dbg(h, lengthOf(h), file, line);
		return 0;
	}
	return appendThrough(h, str, (int)n, 2 * n + 1, true, 1, file, line);
}

extern "C" int estrAppendEscaped_dbg(char **h, const char *str, const char *file, int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	int r = estrAppendEscaped_dbgBody(h, source, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

static int estrAppendEscapedCount_dbgBody(char **h, const char *bytes, int count, int escapeNuls, const char *file,
	int line)
{
	if (!h || !bytes)
		return 0;
	if (count < 0)
		count = 0;
	if (escapeNuls) {
		if (!count)
			return 0;
		return appendThrough(h, bytes, count, 2 * (uint32_t)count + 1, true, 0, file, line);
	}
	// Without escapeNuls the first NUL ends the input (count 0: the whole
	// string); the room follows the bytes really read.
	uint32_t n = (uint32_t)(count ? strnlen(bytes, (size_t)count) : strlen(bytes));
	if (!n)
		return 0;
	return appendThrough(h, bytes, (int)n, 2 * n + 1, true, 1, file, line);
}

extern "C" int estrAppendEscapedCount_dbg(char **h, const char *bytes, int count, int escapeNuls, const char *file,
	int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, bytes, &aside);
	int r = estrAppendEscapedCount_dbgBody(h, source, count, escapeNuls, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

extern "C" int estrAppendEscapedf_dbg(char **h, const char *file, int line, const char *format, ...)
{
	if (!h)
		return 0;
	char *scratch = nullptr;
	estrStackCreate_dbg(&scratch, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
	va_list va;
	va_start(va, format);
	estrConcatfv_dbg(&scratch, file, line, format, va);
	va_end(va);
	int n = estrAppendEscapedCount_dbg(h, scratch, (int)lengthOf(&scratch), 0, file, line);
	estrDestroy_dbg(&scratch, file, line);
	return n;
}

static int estrAppendUnescaped_dbgBody(char **h, const char *str, const char *file, int line)
{
	if (!h || !str)
		return 0;
	uint32_t n = (uint32_t)strlen(str);
	if (!n)
		return 0;
	return appendThrough(h, str, (int)n, n + 1, false, 1, file, line);
}

extern "C" int estrAppendUnescaped_dbg(char **h, const char *str, const char *file, int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	int r = estrAppendUnescaped_dbgBody(h, source, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

static int estrAppendUnescapedCount_dbgBody(char **h, const char *bytes, int count, const char *file, int line)
{
	if (!h || !bytes || count <= 0)
		return 0;
	// At most count bytes; a NUL before them ends the input.
	uint32_t n = (uint32_t)strnlen(bytes, (size_t)count);
	if (!n)
		return 0;
	return appendThrough(h, bytes, (int)n, n + 1, false, 1, file, line);
}

extern "C" int estrAppendUnescapedCount_dbg(char **h, const char *bytes, int count, const char *file, int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, bytes, &aside);
	int r = estrAppendUnescapedCount_dbgBody(h, source, count, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

// ---- URL ------------------------------------------------------------------------

static void estrCopyWithURLEscapingBody(char **h, const char *str)
{
	if (!h)
		return;
	estrClear(h);
	if (!str)
		return;
	static const char hex[] = "0123456789ABCDEF";
	for (const unsigned char *p = (const unsigned char *)str; *p;) {
		const unsigned char *run = p; // letters and digits go as one run
		while (isAsciiAlnum(*p))
			p++;
		if (p != run)
			putBytes(h, (const char *)run, (uint32_t)(p - run));
		if (!*p)
			break;
		if (*p == ' ') {
			putChar(h, '+');
		} else {
			char esc[3] = {'%', hex[*p >> 4], hex[*p & 15]};
			putBytes(h, esc, 3);
		}
		p++;
	}
}

extern "C" void estrCopyWithURLEscaping(char **h, const char *str)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	estrCopyWithURLEscapingBody(h, source);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

static inline bool isUrlPunctuation(long v)
{
	return (v >= 33 && v <= 47) || (v >= 58 && v <= 64) || (v >= 91 && v <= 96) || (v >= 123 && v <= 125);
}

// Two characters read as strtol reads them in base 16 (leading white space,
// a sign, then hex digits up to the first other character).
static long hexPairValue(char a, char b)
{
	const char two[2] = {a, b};
	int i = 0;
	while (i < 2 && (two[i] == ' ' || (two[i] >= '\t' && two[i] <= '\r')))
		i++;
	bool negative = false;
	if (i < 2 && (two[i] == '+' || two[i] == '-'))
		negative = two[i++] == '-';
	long v = 0;
	for (; i < 2; i++) {
		char c = two[i];
		int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (d < 0)
			break;
		v = v * 16 + d;
	}
	return negative ? -v : v;
}

static void estrCopyWithURLUnescapingBody(char **h, const char *str)
{
	if (!h)
		return;
	estrClear(h);
	if (!str)
		return;
	// Decoded bytes gather in out and go to h in runs.
	char out[256];
	uint32_t n = 0;
	for (size_t i = 0; str[i];) {
		if (n > sizeof(out) - 1) {
			putBytes(h, out, n);
			n = 0;
		}
		char c = str[i];
		if (c == '+') {
			out[n++] = ' ';
			i++;
		} else if (c == '%' && str[i + 1] && str[i + 2]) {
			long v = hexPairValue(str[i + 1], str[i + 2]);
			if (isUrlPunctuation(v)) {
				out[n++] = (char)v;
				i += 3;
			} else if (v == 0) {
				out[n++] = '%';
				i += 3;
			} else {
				out[n++] = '%';
				i++;
			}
		} else if (c == '%') {
			out[n++] = c;
			i++;
		} else {
			// The bytes that stay, up to the next '+' or '%', as one run.
			size_t end = i + 1;
			while (str[end] && str[end] != '+' && str[end] != '%')
				end++;
			if (n) {
				putBytes(h, out, n);
				n = 0;
			}
			putBytes(h, str + i, (uint32_t)(end - i));
			i = end;
		}
	}
	if (n)
		putBytes(h, out, n);
}

extern "C" void estrCopyWithURLUnescaping(char **h, const char *str)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, str, &aside);
	estrCopyWithURLUnescapingBody(h, source);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// ---- HTML -----------------------------------------------------------------------

static void estrCopyWithHTMLEscapingBody(char **h, const char *text, int convertNewlines)
{
	if (!h)
		return;
	estrClear(h);
	if (!text)
		return;
	if (text[0] == ' ' && !text[1]) {
		putStr(h, "&nbsp;");
		return;
	}
	for (const char *p = text; *p;) {
		// Printable bytes other than the five, tab, vertical tab and form
		// feed (and the line ends unless they are converted) go as one run.
		const char *run = p;
		for (;;) {
			unsigned char b = (unsigned char)*p;
			if (b >= 32 && b <= 126 ? (b == '&' || b == '<' || b == '>' || b == '\'' || b == '"')
						: !(b == 9 || b == 11 || b == 12 || (!convertNewlines && (b == 10 || b == 13))))
				break;
			p++;
		}
		if (p != run)
			putBytes(h, run, (uint32_t)(p - run));
		if (!*p)
			break;
		unsigned char c = (unsigned char)*p;
		switch (c) {
		case '&': putStr(h, "&amp;"); p++; continue;
		case '<': putStr(h, "&lt;"); p++; continue;
		case '>': putStr(h, "&gt;"); p++; continue;
		case '\'': putStr(h, "&#39;"); p++; continue;
		case '"': putStr(h, "&quot;"); p++; continue;
		case '\n':
			if (convertNewlines)
				putStr(h, "<br />");
			else
				putChar(h, '\n');
			p++;
			continue;
		case '\r':
			if (!convertNewlines)
				putChar(h, '\r');
			p++;
			continue;
		}
		if (utf8SequenceLength(c) >= 2) {
			const char *next = p;
			uint32_t cp = utf8ToCodepoint(p, &next);
			putStr(h, "&#");
			putUnsigned(h, cp, 1);
			putChar(h, ';');
			p = next;
			continue;
		}
		if ((c >= 9 && c <= 13) || (c >= 32 && c <= 126)) {
			putChar(h, (char)c);
		} else {
			putStr(h, "&amp;#0x");
			putHex(h, c, 2, false);
			putChar(h, ';');
		}
		p++;
	}
}

extern "C" void estrCopyWithHTMLEscaping(char **h, const char *text, int convertNewlines)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, text, &aside);
	estrCopyWithHTMLEscapingBody(h, source, convertNewlines);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" void estrCopyWithHTMLEscapingSafe(char **h, const char *text, int convertNewlines)
{
	if (!h)
		return;
	estrCopyWithHTMLEscaping(h, text, convertNewlines);
	if (!*h)
		estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

static void estrCopyWithHTMLUnescapingBody(char **h, const char *text)
{
	if (!h)
		return;
	estrClear(h);
	if (!text)
		return;
	// The first ';' at or behind a position, kept between the "&#" that ask
	// for it (the positions only grow): one scan over the text in all.
	const char *semiFound = nullptr;
	const char *semiFrom = nullptr;
	for (const char *p = text; *p;) {
		if (p[0] == '&' && p[1] == '#') {
			if (!semiFrom || (semiFound && semiFound < p + 2)) {
				semiFrom = p + 2;
				semiFound = strchr(semiFrom, ';');
			}
			const char *semi = semiFound;
			if (semi) {
				uint16_t v = 0;
				for (const char *d = p + 2; isAsciiDigit((unsigned char)*d); d++)
					v = (uint16_t)(v * 10 + (*d - '0'));
				putUtf16Unit(h, v);
				p = semi + 1;
				continue;
			}
		}
		if (*p == '&') {
			bool matched = false;
			for (const HtmlEntity &e : htmlEntityTable) {
				if (strStartsWith(p, e.entity)) {
					putChar(h, e.c);
					p += strlen(e.entity);
					matched = true;
					break;
				}
			}
			if (matched)
				continue;
		}
		// Up to the next '&' nothing changes: one run.
		const char *amp = strchr(p + 1, '&');
		uint32_t run = amp ? (uint32_t)(amp - p) : (uint32_t)strlen(p);
		putBytes(h, p, run);
		p += run;
	}
}

extern "C" void estrCopyWithHTMLUnescaping(char **h, const char *text)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, text, &aside);
	estrCopyWithHTMLUnescapingBody(h, source);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

extern "C" void estrCopyWithHTMLUnescapingSafe(char **h, const char *text)
{
	if (!h)
		return;
	estrCopyWithHTMLUnescaping(h, text);
	if (!*h)
		estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// ---- JSON -----------------------------------------------------------------------

// One UTF-16 unit as a JSON "\\u" escape of four lower-case hex digits.
static void putJsonUnit(char **h, uint32_t unit)
{
	putStr(h, "\\u");
	putHex(h, unit, 4, false);
}

static void estrCopyWithJSONEscapingBody(char **h, const char *text)
{
	if (!h)
		return;
	estrClear(h);
	if (!text)
		return;
	if (!*text) {
		if (!*h)
			estrCreate_dbg(h, ESTRUTIL_FILE, ESTRUTIL_LINE);
		return;
	}
	for (const char *p = text; *p;) {
		// Printable ASCII other than '\\' and '"' (and vertical tab and form
		// feed) goes as one run.
		const char *run = p;
		while ((*p >= 32 && *p <= 126 && *p != '\\' && *p != '"') || *p == 11 || *p == 12)
			p++;
		if (p != run)
			putBytes(h, run, (uint32_t)(p - run));
		if (!*p)
			break;
		unsigned char c = (unsigned char)*p;
		switch (c) {
		case '\t': putStr(h, "\\t"); p++; continue;
		case '\n': putStr(h, "\\n"); p++; continue;
		case '\r': putStr(h, "\\r"); p++; continue;
		case '\\': putStr(h, "\\\\"); p++; continue;
		case '"': putStr(h, "\\\""); p++; continue;
		}
		if (utf8SequenceLength(c) >= 2) {
			const char *next = p;
			uint32_t cp = utf8ToCodepoint(p, &next);
			if (cp < 0x10000) {
				putJsonUnit(h, cp);
			} else if (cp < 0x110000) {
				putJsonUnit(h, 0xD800 + ((cp - 0x10000) >> 10));
				putJsonUnit(h, 0xDC00 + ((cp - 0x10000) & 0x3FF));
			}
			p = next;
			continue;
		}
		if ((c >= 9 && c <= 13) || (c >= 32 && c <= 126))
			putChar(h, (char)c);
		p++;
	}
}

extern "C" void estrCopyWithJSONEscaping(char **h, const char *text)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, text, &aside);
	estrCopyWithJSONEscapingBody(h, source);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// ---- Identifiers ----------------------------------------------------------------

// h = text as an identifier: letters and digits kept, " " to "_", "Q" to
// "QQ", punctuation to "Q" and its name (withNames), any other byte to "Q"
// and three digits.
static void escapeAsIdentifierInto(char **h, const char *text, bool withNames, const char *file, int line);

static void escapeAsIdentifier(char **h, const char *text, bool withNames, const char *file, int line)
{
	if (!h)
		return;
	char *aside = nullptr;
	text = sourceApart(h, text, &aside);
	escapeAsIdentifierInto(h, text, withNames, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
}

// The body of escapeAsIdentifier (text lies outside *h).
static void escapeAsIdentifierInto(char **h, const char *text, bool withNames, const char *file, int line)
{
	estrDestroy_dbg(h, file, line);
	if (!text)
		return;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		unsigned char c = *p;
		if (c == 'Q') {
			putStr(h, "QQ");
			continue;
		}
		if (isAsciiAlnum(c)) { // letters and digits other than Q: one run
			const unsigned char *run = p;
			while (isAsciiAlnum(p[1]) && p[1] != 'Q')
				p++;
			putBytes(h, (const char *)run, (uint32_t)(p - run + 1));
			continue;
		}
		if (c == ' ') {
			putChar(h, '_');
			continue;
		}
		if (withNames) {
			const IdentifierEscapeName *found = nullptr;
			for (const IdentifierEscapeName &e : identifierEscapeNames) {
				if ((unsigned char)e.c == c) {
					found = &e;
					break;
				}
			}
			if (found) {
				putChar(h, 'Q');
				putStr(h, found->name);
				continue;
			}
		}
		putChar(h, 'Q');
		putUnsigned(h, c, 3);
	}
}

extern "C" void estrEscapeAsIdentifier_dbg(char **h, const char *text, const char *file, int line)
{
	escapeAsIdentifier(h, text, true, file, line);
}

extern "C" void estrEscapeAsIdentifierSimple_dbg(char **h, const char *text, const char *file, int line)
{
	escapeAsIdentifier(h, text, false, file, line);
}

static int estrUnescapeFromIdentifier_dbgBody(char **h, const char *text, const char *file, int line)
{
	if (!h)
		return 0;
	estrDestroy_dbg(h, file, line);
	if (!text)
		return 1;
	for (const char *p = text; *p;) {
		if (*p == '_') {
			putChar(h, ' ');
			p++;
			continue;
		}
		if (*p != 'Q') {
			putChar(h, *p);
			p++;
			continue;
		}
		if (p[1] == 'Q') {
			putChar(h, 'Q');
			p += 2;
			continue;
		}
		if (isAsciiDigit((unsigned char)p[1])) {
			if (!isAsciiDigit((unsigned char)p[2]) || !isAsciiDigit((unsigned char)p[3]))
				return 0;
			int v = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
			putChar(h, (char)(uint8_t)(v % 256));
			p += 4;
			continue;
		}
		const IdentifierEscapeName *found = nullptr;
		if (p[1]) {
			for (const IdentifierEscapeName &e : identifierEscapeNames) {
				if (strStartsWith(p + 1, e.name)) {
					found = &e;
					break;
				}
			}
		}
		if (!found)
			return 0;
		putChar(h, found->c);
		p += 1 + strlen(found->name);
	}
	return 1;
}

extern "C" int estrUnescapeFromIdentifier_dbg(char **h, const char *text, const char *file, int line)
{
	char *aside = nullptr;
	const char *source = sourceApart(h, text, &aside);
	int r = estrUnescapeFromIdentifier_dbgBody(h, source, file, line);
	estrDestroy_dbg(&aside, ESTRUTIL_FILE, ESTRUTIL_LINE);
	return r;
}

// ---- JSON and XML text ------------------------------------------------------

extern "C" void estrAppendJSONEscaped(char **h, const char *text)
{
	if (!h || !text)
		return;
	const unsigned char *s = (const unsigned char *)text;
	for (;;) {
		const unsigned char *run = s;
		while (*s >= 32 && *s < 127 && *s != '"' && *s != '\\')
			s++;
		if (s != run)
			estrConcat(h, (const char *)run, (uint32_t)(s - run));
		unsigned c = *s;
		if (!c)
			return;
		if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\') {
			char esc[2] = {'\\', c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : (char)c};
			estrConcat(h, esc, 2);
			s++;
			continue;
		}
		if (c == 11 || c == 12) {
			estrAppend2(h, c == 11 ? "\\u000b" : "\\u000c");
			s++;
			continue;
		}
		if (c < 0xC2 || c > 0xF4) { // control, stray continuation, overlong lead
			s++;
			continue;
		}
		int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
		uint32_t cp = c & (0x3Fu >> extra);
		int i = 1;
		for (; i <= extra && (s[i] & 0xC0) == 0x80; i++)
			cp = cp << 6 | (s[i] & 0x3F);
		if (i <= extra) { // broken sequence: the lead byte goes, the rest is seen again
			s++;
			continue;
		}
		s += extra + 1;
		static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
		if (cp < minimum[extra] || (cp >= 0xD800 && cp < 0xE000) || cp >= 0x110000)
			continue;
		char buf[16];
		static const char hex[] = "0123456789abcdef";
		auto put = [&](char *p, uint32_t v) {
			p[0] = '\\', p[1] = 'u';
			for (int k = 0; k < 4; k++)
				p[2 + k] = hex[(v >> (12 - 4 * k)) & 15];
		};
		if (cp < 0x10000) {
			put(buf, cp);
			estrConcat(h, buf, 6);
		} else {
			cp -= 0x10000;
			put(buf, 0xD800 + (cp >> 10));
			put(buf + 6, 0xDC00 + (cp & 0x3FF));
			estrConcat(h, buf, 12);
		}
	}
}

extern "C" void estrCopyJSONEscaped(char **h, const char *text)
{
	if (!h)
		return;
	estrClear(h);
	estrAppendJSONEscaped(h, text);
}

extern "C" void estrCopyValidXMLChars(char **h, const char *text)
{
	if (!h)
		return;
	estrClear(h);
	if (!text)
		return;
	const char *s = text;
	for (;;) {
		const char *run = s;
		while ((unsigned char)*s >= 0x20 || *s == '\t' || *s == '\n' || *s == '\r')
			s++;
		if (s != run)
			estrConcat(h, run, (uint32_t)(s - run));
		if (!*s)
			return;
		s++;
	}
}
