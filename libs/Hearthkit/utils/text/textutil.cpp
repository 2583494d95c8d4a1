// String utilities (see textutil.h).
#include "textutil.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "rand.h"
#include "scratchstack.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing_profiler.h"

// Cuts, splits, converts, compares and copies NUL-terminated text, and edits lists of tracked
// strings. The tokenizers, field parsers and list splitter write terminators into the caller's
// buffer, so they need writable text, while searches and number conversions leave their input
// alone. White space is mostly decided by one shared helper, which keeps trimming, tokenizing and
// word search consistent. Functions that take a file and line pass them on to the allocator, so
// that memory is charged to the caller. No state is kept here between calls.
static inline bool isWhite(char c)
{
	// Only these four bytes count; unlike isspace, vertical tab and form feed are ordinary
	// characters and the locale plays no part.
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---- Tokenizing and fields -------------------------------------------------------

int StringTokenizeQuoted(char **tokens, char *line, int maxTokens)
{
	int count = 0;
	if (!line)
		return 0;
	char *p = line;
	for (;;) {
		while (isWhite(*p))
			p++;
		if (!*p)
			return count;
		int iCurTokenNum = count, iOutTokenCount = maxTokens;
		if (!HK_CHECK(iCurTokenNum < iOutTokenCount, "iCurTokenNum < iOutTokenCount", "Token overflow"))
			return count;
		// Stored before the token is checked, so after an error return tokens[count] may hold a
		// pointer that the returned count does not cover.
		tokens[count] = p;
		if (*p == '"') {
			char *pReadHead = p + 1;
			for (;;) {
				// A backslash and the byte after it are passed over together, so an escaped quote
				// does not close the token. The check on that byte keeps the step of two from
				// jumping over the terminator.
				if (*pReadHead == '\\') {
					if (!HK_CHECK(*(pReadHead + 1) != 0, "*(pReadHead+1) != 0",
							"Malformed string - apparent escaped null terminator"))
						return count;
					pReadHead += 2;
					continue;
				}
				if (!*pReadHead) {
					assertmsg(0, "Malformed string = found EOL inside \"-string");
					return count;
				}
				if (*pReadHead == '"')
					break;
				pReadHead++;
			}
			p = pReadHead + 1;
			// At the end of the text there is no separator to overwrite, so the current token is
			// added to the count here.
			if (!*p)
				return count + 1;
			if (!isWhite(*p)) {
				assertmsg(0, "Malformed string - expected whitespace or null terminator after close quotes");
				return count;
			}
		} else if (p[0] == '<' && p[1] == '&') {
			char *pEndQuotes = strstr(p + 2, "&>");
			if (!HK_CHECK(pEndQuotes, "pEndQuotes", "Malformed textparser-style quoted string"))
				return count;
			p = pEndQuotes + 2;
			if (!*p)
				return count + 1;
			if (!isWhite(*p)) {
				assertmsg(0, "Malformed string - expected whitespace or null terminator after <& &>");
				return count;
			}
		} else {
			while (*p && !isWhite(*p))
				p++;
			if (!*p)
				return count + 1;
		}
		*p++ = 0;
		count++;
	}
}

// Cuts one field out of a quoted, comma-separated text and returns where the next one begins, or
// null on failure. A quote closes the field only when a comma follows, so quotes inside the value
// need no escape: 'it's',5 yields it's and returns a pointer to 5.
char *StringParseQuotedField(char *text, char **start)
{
	if (!text)
		return NULL;
	// Written before the opening quote is checked, so *start changes even when a text without a
	// quote gives null.
	if (start)
		*start = text + 1;
	char q = text[0];
	if (q != '\'' && q != '"')
		return NULL;
	char *last = NULL;
	for (char *p = text + 1; *p; p++) {
		if (*p != q)
			continue;
		if (p[1] == ',') {
			*p = 0;
			return p + 2;
		}
		last = p;
	}
	// No quote and comma pair was found, so this is the last field: the final matching quote
	// closes it, and the result points just after that quote.
	if (!last)
		return NULL;
	*last = 0;
	return last + 1;
}

int StringParseQuotedField1(char *text, char **start1)
{
	return StringParseQuotedField(text, start1) != NULL;
}

// Each call resumes where the previous field ended. When a later field fails, the earlier ones are
// already cut and their start pointers set.
int StringParseQuotedFields5(char *text, char **start1, char **start2, char **start3, char **start4,
	char **start5)
{
	char **starts[5] = {start1, start2, start3, start4, start5};
	char *p = text;
	for (int i = 0; i < 5; i++) {
		p = StringParseQuotedField(p, starts[i]);
		if (!p)
			return 0;
	}
	return 1;
}

// The list receives its own tracked copy, so the text being split can be changed or freed
// afterwards.
static void pushCopy(char ***list, const char *s, const char *file, int line)
{
	eaPush_dbg(list, strdup_dbg(s, file, line), file, line);
}

// s with white space cut off both ends (in place).
static char *trimBoth(char *s)
{
	while (isWhite(*s))
		s++;
	char *e = s + strlen(s);
	while (e > s && isWhite(e[-1]))
		e--;
	*e = 0;
	return s;
}

// Splits by lines when forceLines is set or a line feed remains after trimming, otherwise by
// commas. Comma pieces are trimmed at both ends, while lines keep their indentation. Empty pieces
// are kept: a,,b gives three entries, and an empty text gives one empty entry.
void StringSplitToList_dbg(char ***list, char *text, int forceLines, const char *file, int line)
{
	if (!list || !text)
		return;
	// Trimming first keeps a final line break from producing an extra empty entry, and from
	// selecting line mode for a one-line text.
	StringTrimTrailingWhitespace(text);
	if (forceLines || strchr(text, '\n')) {
		char *p = text;
		for (;;) {
			char *nl = strchr(p, '\n');
			if (!nl) {
				pushCopy(list, p, file, line);
				return;
			}
			// The nl > p test keeps the look back inside the current line, so an empty line never
			// reads the byte before it.
			if (nl > p && nl[-1] == '\r')
				nl[-1] = 0;
			*nl = 0;
			pushCopy(list, p, file, line);
			p = nl + 1;
		}
	}
	char *p = text;
	for (;;) {
		char *comma = strchr(p, ',');
		if (comma)
			*comma = 0;
		pushCopy(list, trimBoth(p), file, line);
		if (!comma)
			return;
		p = comma + 1;
	}
}

// Tests that each space-separated word or quoted phrase of spec occurs somewhere in text, in any
// order and any case, also inside longer words. A null spec or one without pieces matches
// everything.
int StringContainsAllWords(const char *text, const char *spec)
{
	if (!spec)
		return 1;
	if (!text)
		text = "";
	size_t n = strlen(spec);
	char small[256];
	// Specs of up to 255 bytes fit the stack buffer with their terminator; longer ones go to the
	// heap and are freed at the end.
	char *copy = n < sizeof(small) ? small : (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, spec, n + 1);
	int all = 1;
	char *p = copy;
	while (*p && all) {
		if (*p == ' ') {
			p++;
			continue;
		}
		bool phrase = *p == '"';
		char *piece = phrase ? ++p : p;
		while (*p && (phrase ? *p != '"' : (*p != ' ' && *p != '"')))
			p++;
		char stop = *p;
		*p = 0;
		if (*piece && !strFindNoCase(text, piece))
			all = 0;
		*p = stop;
		if (stop && (phrase || stop == ' '))
			p++;
	}
	if (copy != small)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	return all;
}

// Appends one of the alternatives separated by '|' to *estr, trimmed, and returns its index. Bars
// inside braces do not separate: a|{b|c}|d has three alternatives, and index 1 gives {b|c}.
// Existing content of *estr is kept.
int StringPickAlternative(char **estr, const char *text, int index)
{
	if (!text)
		text = "";
	int separators = 0, depth = 0;
	for (const char *p = text; *p; p++) {
		if (*p == '{')
			depth++;
		else if (*p == '}' && depth > 0)
			depth--;
		else if (*p == '|' && !depth)
			separators++;
	}
	// Any index out of range, such as -1, asks for a random choice. There is one more alternative
	// than separators, so the divisor is at least 1.
	if (index < 0 || index > separators)
		index = (int)(randomU32Seeded(NULL, RandType_LCG) % (uint32_t)(separators + 1));
	const char *start = text;
	int at = 0;
	depth = 0;
	const char *p = text;
	// This pass must track braces exactly as the counting pass does, or index would select a
	// different piece.
	for (; *p; p++) {
		if (*p == '{')
			depth++;
		else if (*p == '}' && depth > 0)
			depth--;
		else if (*p == '|' && !depth) {
			if (at == index)
				break;
			at++;
			start = p + 1;
		}
	}
	const char *end = p;
	while (start < end && isWhite(*start))
		start++;
	while (end > start && isWhite(end[-1]))
		end--;
	if (estr) {
		if (!*estr)
			estrCreate(estr);
		if (end > start)
			estrConcat(estr, start, (uint32_t)(end - start));
	}
	return index;
}

// Counts only lines that hold at least one character, so CR LF pairs and blank lines add nothing:
// a, CR LF, LF, b gives 2.
int StringCountLines(const char *text)
{
	if (!text)
		return 0;
	int lines = 0;
	bool inLine = false;
	for (const char *p = text; *p; p++) {
		if (*p == '\n' || *p == '\r') {
			inLine = false;
		} else if (!inLine) {
			inLine = true;
			lines++;
		}
	}
	return lines;
}

// pos must lie in the text that begins at start. When pos is on a line break, the result is the
// line that ends there; the length leaves the break out.
const char *StringGetLineBounds(const char *pos, const char *start, int *length)
{
	if (!pos)
		return NULL;
	const char *b = pos;
	while (b > start && b[-1] != '\n' && b[-1] != '\r')
		b--;
	const char *e = pos;
	while (*e && *e != '\n' && *e != '\r')
		e++;
	if (length)
		*length = (int)(e - b);
	return b;
}

// ---- Numbers ----------------------------------------------------------------------

int StringToIntStrict(const char *text, int *out)
{
	if (!text)
		return 0;
	char *end;
	// strtol leaves errno alone on success, so an old error would otherwise make a good number
	// fail.
	errno = 0;
	long v = strtol(text, &end, 10);
	if (out)
		*out = (int)v;
	return errno == 0 && end != text && *end == 0;
}

int StringToUintStrict(const char *text, unsigned int *out)
{
	if (!text)
		return 0;
	char *end;
	errno = 0;
	unsigned long v = strtoul(text, &end, 10);
	if (out)
		*out = (unsigned int)v;
	return errno == 0 && end != text && *end == 0;
}

// Looser than StringToIntStrict: text after the digits is accepted, so 12px gives 12.
int StringToIntErrno(const char *text, int *out)
{
	if (!text)
		return 0;
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (out)
		*out = (int)v;
	return errno == 0 && end != text;
}

int StringToUintErrno(const char *text, unsigned int *out)
{
	if (!text)
		return 0;
	errno = 0;
	unsigned long v = strtoul(text, NULL, 10);
	if (out)
		*out = (unsigned int)v;
	return errno == 0;
}

// Keeps the low bytes of v, so 300 stored in one byte becomes 44, and a negative number keeps its
// two's complement form. memcpy allows an unaligned field. Widths other than 1, 2 and 4 store
// nothing.
static void storeWidth(void *field, int width, uint32_t v)
{
	if (width == 1) {
		uint8_t b = (uint8_t)v;
		memcpy(field, &b, 1);
	} else if (width == 2) {
		uint16_t h = (uint16_t)v;
		memcpy(field, &h, 2);
	} else if (width == 4) {
		memcpy(field, &v, 4);
	}
}

void StringToIntOfSize(const char *text, void *field, int width)
{
	if (!text || !field)
		return;
	// This branch stores 8 bytes without checking for errors; the narrower widths below leave the
	// field unchanged when conversion fails.
	if (width >= 8) {
		int64_t v = strtoll(text, NULL, 10);
		memcpy(field, &v, 8);
		return;
	}
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno == 0 && end != text)
		storeWidth(field, width, (uint32_t)v);
}

void StringToUintOfSize(const char *text, void *field, int width)
{
	if (!text || !field)
		return;
	if (width >= 8) {
		int64_t v = strtoll(text, NULL, 10);
		memcpy(field, &v, 8);
		return;
	}
	errno = 0;
	unsigned long v = strtoul(text, NULL, 10);
	if (errno == 0)
		storeWidth(field, width, (uint32_t)v);
}

int StringToFloatStrict(const char *text, float *out)
{
	if (!text || StringIsAllWhiteSpace(text))
		return 0;
	char *end;
	errno = 0;
	double v = strtod(text, &end);
	if (out)
		*out = (float)v;
	return errno == 0 && end != text && *end == 0;
}

// Tokens that are not numbers are skipped, so 1, x, 2, 3 gives 1 2 3, and text after the third
// number is ignored. On failure out may already hold one or two new values.
int StringToVec3(const char *text, float *out)
{
	if (!text || !*text || !out)
		return 0;
	char buf[256];
	// The tokenizer cuts its input, so it works on a copy.
	quick_sprintf(buf, sizeof(buf), "%s", text);
	int found = 0;
	char *cursor = NULL;
	for (char *tok = strTokWithCursor(buf, ", ", &cursor); tok && found < 3; tok = strTokWithCursor(NULL, ", ", &cursor)) {
		float f;
		if (StringToFloatStrict(tok, &f))
			out[found++] = f;
	}
	return found == 3;
}

// Compares by value where it can: 007 equals 7 and 1 equals 1.0. When either side is not a number,
// the texts are compared without regard to case. Null and empty are equal to each other and to
// nothing else.
int StringValuesEqual(const char *a, const char *b)
{
	bool ea = !a || !*a, eb = !b || !*b;
	if (ea || eb)
		return ea && eb;
	int ia, ib;
	bool inta = StringToIntStrict(a, &ia), intb = StringToIntStrict(b, &ib);
	// Integers are compared before any float conversion, because a float cannot tell 16777217 from
	// 16777216.
	if (inta && intb)
		return ia == ib;
	float fa, fb;
	bool numa = inta || StringToFloatStrict(a, &fa);
	bool numb = intb || StringToFloatStrict(b, &fb);
	if (numa && numb) {
		if (inta)
			fa = (float)ia;
		if (intb)
			fb = (float)ib;
		return fa == fb;
	}
	return utils_stricmp(a, b) == 0;
}

// ---- Compares and searches ------------------------------------------------------------

int strcmp_safe(const char *a, const char *b)
{
	bool ea = !a || !*a, eb = !b || !*b;
	if (ea || eb)
		return ea == eb ? 0 : 1;
	int r = strcmp(a, b);
	return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int stricmp_safe(const char *a, const char *b)
{
	bool ea = !a || !*a, eb = !b || !*b;
	if (ea || eb)
		return ea == eb ? 0 : 1;
	return utils_stricmp(a, b);
}

char *strrstr(const char *text, const char *sub)
{
	if (!text || !sub)
		return NULL;
	// An empty sub matches at the terminator. Returning here also keeps the loop below from
	// stepping past the end of text.
	if (!*sub)
		return (char *)text + strlen(text);
	const char *last = NULL;
	// Advancing by one byte lets matches overlap: the last aa in aaa is at offset 1.
	for (const char *p = strstr(text, sub); p; p = strstr(p + 1, sub))
		last = p;
	return (char *)last;
}

// The block needs no terminator and may contain zero bytes; length alone bounds the search. An
// empty str matches at the start.
const void *memFindString(const void *bytes, size_t length, const char *str)
{
	if (!bytes || !str)
		return NULL;
	size_t n = strlen(str);
	if (n > length)
		return NULL;
	const char *b = (const char *)bytes;
	for (size_t i = 0; i + n <= length; i++) {
		size_t k = 0;
		for (; k + 4 <= n; k += 4) {
			uint32_t x, y;
			memcpy(&x, b + i + k, 4);
			memcpy(&y, str + k, 4);
			if (x != y)
				break;
		}
		// A full group of four still left means the loop stopped on a difference. Otherwise 0 to 3
		// bytes remain for memcmp: with n = 6, one group and then 2 bytes.
		if (k + 4 <= n)
			continue;
		if (!memcmp(b + i + k, str + k, n - k))
			return b + i;
	}
	return NULL;
}

static inline bool wordEdge(char c)
{
	return isWhite(c) || c == ',';
}

// A match counts only between white space, commas or the ends of the text. Rejected hits do not
// stop the search: looking for cat in cats, cat returns offset 6.
char *StringFindWord(const char *text, const char *word)
{
	if (!text || !word || !*word)
		return NULL;
	size_t n = strlen(word);
	for (const char *p = strFindNoCase(text, word); p; p = strFindNoCase(p + 1, word)) {
		bool before = p == text || wordEdge(p[-1]);
		bool after = !p[n] || wordEdge(p[n]);
		if (before && after)
			return (char *)p;
	}
	return NULL;
}

// Case-sensitive edit distance by bytes, or -1 when a text is null or empty or the table cannot be
// had. Cell (i, j) holds the distance between the first i bytes of a and the first j of b, so the
// last cell is the answer: cat and cut use 4 x 4 cells and give 1.
int levenshtein_distance(const char *a, const char *b)
{
	if (!a || !b || !*a || !*b)
		return -1;
	PERFINFO_AUTO_START("levenshtein_distance");
	size_t la = strlen(a), lb = strlen(b);
	// Sized in 64 bits so that the limit is tested before the size is narrowed for the scratch
	// allocator.
	uint64_t cells = (uint64_t)(la + 1) * (uint64_t)(lb + 1);
	int *m = cells * sizeof(int) < 0x7fffffffu ? (int *)ScratchAllocUninit((uint32_t)(cells * sizeof(int))) : NULL;
	if (!m) {
		PERFINFO_AUTO_STOP();
		return -1;
	}
	size_t w = lb + 1;
	for (size_t j = 0; j <= lb; j++)
		m[j] = (int)j;
	for (size_t i = 1; i <= la; i++) {
		int *row = m + i * w, *up = row - w;
		row[0] = (int)i;
		for (size_t j = 1; j <= lb; j++) {
			// The three candidates are an insertion, a deletion, and the diagonal, which costs 1
			// only when the bytes differ.
			int best = row[j - 1] + 1;
			if (up[j] + 1 < best)
				best = up[j] + 1;
			int diag = up[j - 1] + (a[i - 1] != b[j - 1]);
			row[j] = diag < best ? diag : best;
		}
	}
	int result = m[la * w + lb];
	ScratchFree(m);
	PERFINFO_AUTO_STOP();
	return result;
}

// ---- White space and character classes -------------------------------------------------

int StringIsAllWhiteSpace(const char *text)
{
	if (!text)
		return 1;
	for (; *text; text++)
		if (!isWhite(*text))
			return 0;
	return 1;
}

int StringContainsWhitespace(const char *text)
{
	if (!text)
		return 0;
	for (; *text; text++)
		if (isWhite(*text))
			return 1;
	return 0;
}

const char *StringFirstNonWhitespace(const char *text, int *offset)
{
	if (!text)
		return NULL;
	const char *p = text;
	while (isWhite(*p))
		p++;
	if (offset)
		*offset = (int)(p - text);
	return p;
}

int StringIsPrintableNoSpace(const char *text)
{
	if (!text)
		return 0;
	// Read as unsigned, so UTF-8 bytes of 128 and up fail the upper bound instead of turning
	// negative. An empty text passes.
	for (const unsigned char *p = (const unsigned char *)text; *p; p++)
		if (*p < 33 || *p > 126)
			return 0;
	return 1;
}

int StringIsAscii(const char *text)
{
	if (!text)
		return 1;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++)
		if (*p >= 128)
			return 0;
	return 1;
}

// ---- Copies and string lists -----------------------------------------------------------

char *strdupTrimmed_dbg(const char *text, const char *file, int line)
{
	if (!text)
		return NULL;
	const char *s = text;
	while (isWhite(*s))
		s++;
	const char *e = s + strlen(s);
	while (e > s && isWhite(e[-1]))
		e--;
	size_t n = (size_t)(e - s);
	char *out = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(out, s, n);
	out[n] = 0;
	return out;
}

// Takes over old and returns the string to keep in its place: old itself when the contents match,
// otherwise a new copy, or null for null text.
char *strdupReplace_dbg(const char *text, char *old, const char *file, int line)
{
	if (old && text && !strcmp(old, text))
		return old;
	// Copied before old is freed, since text may point into old.
	char *copy = text ? strdup_dbg(text, file, line) : NULL;
	if (old)
		memTrackFree(old, MEMTRACK_BLOCK_ORDINARY);
	return copy;
}

// Replaces the content of *estr and returns the number of entries. A null entry adds no text but
// keeps its separator.
int StringListJoin_dbg(char ***list, char **estr, const char *file, int line)
{
	if (!estr)
		return 0;
	if (!*estr)
		estrCreate_dbg(estr, file, line);
	estrClear(estr);
	int n = list ? eaSize(list) : 0;
	for (int i = 0; i < n; i++)
		estrConcatf_dbg(estr, file, line, "%s%s", i ? ", " : "", (*list)[i] ? (*list)[i] : "");
	return n;
}

static int findExact(char **list, const char *s)
{
	int n = eaSize(&list);
	for (int i = 0; i < n; i++)
		if (list[i] && s && !strcmp(list[i], s))
			return i;
	return -1;
}

// Removals run before additions, so a name in both lists ends up at the end. An error stops at
// once and earlier changes stay in the list. The list must own its strings, because removed ones
// are freed here.
int StringListAddRemove_dbg(char ***list, char **toAdd, char **toRemove, int failWhenMissing, char **err,
	const char *file, int line)
{
	if (!list)
		return 0;
	for (int i = 0; i < eaSize(&toRemove); i++) {
		int at = findExact(*list, toRemove[i]);
		if (at < 0) {
			if (!failWhenMissing)
				continue;
			if (err)
				estrConcatf_dbg(err, file, line, "ERROR: Couldn't find %s to remove", toRemove[i]);
			return 0;
		}
		memTrackFree((*list)[at], MEMTRACK_BLOCK_ORDINARY);
		eaRemove(list, at);
	}
	for (int i = 0; i < eaSize(&toAdd); i++) {
		// Checked against the growing list, so a name given twice in toAdd fails the second time.
		if (findExact(*list, toAdd[i]) >= 0) {
			if (err)
				estrConcatf_dbg(err, file, line, "ERROR: %s already present", toAdd[i]);
			return 0;
		}
		pushCopy(list, toAdd[i], file, line);
	}
	return 1;
}

// Pushes the pointers of from without copying the strings, so out must not free them separately
// from their owner.
static void appendUnmatched(char ***out, char **from, char **against, StringListCompare compare)
{
	for (int i = 0; i < eaSize(&from); i++) {
		bool matched = false;
		for (int j = 0; j < eaSize(&against) && !matched; j++)
			matched = compare(from[i], against[j]) == 0;
		if (!matched)
			eaPush(out, from[i]);
	}
}

void StringListsDiff(char ***onlyInFirst, char ***onlyInSecond, char **first, char **second,
	StringListCompare compare)
{
	if (!compare)
		return;
	if (onlyInFirst)
		appendUnmatched(onlyInFirst, first, second, compare);
	// The lists swap roles, so compare also receives its arguments the other way round and must
	// report equality the same in both orders.
	if (onlyInSecond)
		appendUnmatched(onlyInSecond, second, first, compare);
}

char *strdupStringUtil(const char *text)
{
	// The allocation is charged to this place, not to the caller.
	return text ? strdup_dbg(text, __FILE__, __LINE__) : NULL;
}

void freeStringUtil(void *block)
{
	if (block)
		memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
}
