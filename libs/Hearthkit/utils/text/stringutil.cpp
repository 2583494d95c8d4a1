// Text comparison, search, tokenizing, splitting and escaping; the
// process-wide argument tokenizer.
#include "stringutil.h"

#include <ctype.h>
#include <stdint.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "intrinsics.h"
#include "estring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "superassert.h"
#include "autorun.h"

// Works on zero-terminated byte strings in three ways: in place, into a caller's buffer, or into
// new or static memory. Most tokenizers share tokSkip and tokCutAt, which write a zero over the
// delimiter and keep the position in a cursor, so the text must be writable and outlive its
// tokens. The argument tokenizer and the calls with "Static" in their names keep process-wide
// state, so two uses must not be interleaved. Splitting appends owned or pooled pieces to an
// EArray, and the escape calls turn special bytes into a backslash and a letter and back again.
AUTO_MEMBUDGET("EngineMisc");

// ---- Copying and editing ----------------------------------------------------------

char *strncpyTruncate(char *dst, const char *src, int size)
{
	// With no room even for the terminator dst is left untouched. Otherwise the result is always
	// terminated, and unlike strncpy the rest of dst is not filled with zeros.
	if (size <= 0)
		return dst;
	int i = 0;
	for (; i < size - 1 && src[i]; i++)
		dst[i] = src[i];
	dst[i] = 0;
	return dst;
}

int strcatf(char *buf, int size, const char *fmt, ...)
{
	// The search for the terminator stays within size; a buffer without one, or a size of 0 or
	// less, gives -1 and nothing is written.
	int used = (int)strnlen(buf, size > 0 ? size : 0);
	if (used >= size)
		return -1;
	va_list ap;
	va_start(ap, fmt);
	int r = quick_vsprintf(buf + used, size - used, fmt, ap);
	va_end(ap);
	// This is the formatter's result for the appended part alone, not the new total length.
	return r;
}

char *strFitToWidth(const char *s, int width, char *out, int outSize, int rightAlign)
{
	if (outSize <= 0)
		return out;
	// The width is limited to what fits beside the terminator, so out always ends up exactly width
	// characters long.
	if (width > outSize - 1)
		width = outSize - 1;
	if (width < 0)
		width = 0;
	int len = (int)strlen(s);
	if (len <= width)
	{
		int pad = width - len;
		if (rightAlign)
		{
			memset(out, ' ', pad);
			memcpy(out + pad, s, len);
		}
		else
		{
			memcpy(out, s, len);
			memset(out + len, ' ', pad);
		}
		out[width] = 0;
		return out;
	}
	// A text that is too long keeps its end, not its start: "abcdefgh" at width 6 becomes
	// "...fgh". Below width 3 only that many dots appear.
	int dots = width < 3 ? width : 3;
	memcpy(out, "...", dots);
	int keep = width - dots;
	memcpy(out + dots, s + len - keep, keep);
	out[width] = 0;
	return out;
}

// ---- Tokenizers ---------------------------------------------------------------------

// Ends the token p at e, unless e is the end of the string, and leaves the
// cursor past the cut.
static inline char *tokCutAt(char *p, char *e, char **cursor)
{
	// At the end of the text the cursor stays on the terminator instead of passing it, so the next
	// call finds an empty rest and stops.
	if (*e)
	{
		*e = 0;
		*cursor = e + 1;
	}
	else
		*cursor = e;
	return p;
}

// Skips the characters of skip at p; null, with the cursor at the end, when
// nothing follows them.
static inline char *tokSkip(char *p, const char *skip, char **cursor)
{
	if (!p)
		return nullptr;
	p += strspn(p, skip);
	if (!*p)
	{
		*cursor = p;
		return nullptr;
	}
	return p;
}

// Skips the delimiters at p and cuts the token that follows at its first
// delimiter (the cut character kept in *saved when saved is given); the
// cursor then stands past the cut. Null when only delimiters are left.
static char *tokCutNext(char *p, const char *delims, char **cursor, char *saved)
{
	p = tokSkip(p, delims, cursor);
	if (!p)
		return nullptr;
	char *e = p + strcspn(p, delims);
	// *saved is written only when a character was really cut; for the last token it keeps the
	// value it had.
	if (*e && saved)
		*saved = *e;
	return tokCutAt(p, e, cursor);
}

char *strTokWithCursor(char *s, const char *delims, char **cursor)
{
	return tokCutNext(s ? s : *cursor, delims, cursor, nullptr);
}

// Puts the previously cut character back before cutting the next token, so once the loop has run
// to its null the text is whole again. For "a,b" the first call cuts at the comma and the second
// restores it and returns "b". A token is therefore terminated only until the next call, and a
// loop left early leaves one cut in place.
char *strTokRestoring(char *s, const char *delims, char **cursor, char *saved)
{
	char **last = cursor;
	if (s)
		*saved = 0;
	else if (*saved && *last)
	{
		assert((*last)[-1]=='\0');
		(*last)[-1] = *saved;
		*saved = 0;
	}
	return tokCutNext(s ? s : *last, delims, last, saved);
}

// Unlike strTokWithCursor this keeps empty tokens: "a,,b" gives "a", "" and "b". A delimiter at
// the very end yields no extra token, since the cursor then stands at the terminator.
char *strSepNext(char **cursor, const char *delims)
{
	char *p = *cursor;
	if (!p || !*p)
		return nullptr;
	char *e = p + strcspn(p, delims);
	return tokCutAt(p, e, cursor);
}

// ---- Splitting into a string EArray ---------------------------------------------------

static inline bool isSplitSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The pieces of the array by content, for the 0x10 flag: an open-addressed
// table of array indices (slot value index + 1), so a split stays linear.
struct SplitSeen
{
	// Index + 1 is stored so that 0, as left by the zeroed allocation, can mean a free slot.
	int *slots;
	uint32_t mask; // slot count - 1; 0 before the first add
	int used;
};

static uint32_t splitHash(const char *p, int len)
{
	uint32_t h = 2166136261u;
	// The cast makes the hash the same whether char is signed or not; the multiplication wraps, as
	// unsigned arithmetic does.
	for (int i = 0; i < len; i++)
		h = (h ^ (unsigned char)p[i]) * 16777619u;
	return h;
}

// Whether a piece equal to the len bytes at p is in the table.
static bool splitSeenHas(const SplitSeen *seen, char **array, const char *p, int len)
{
	if (!seen->mask)
		return false;
	// Probing runs to the first free slot. It ends because splitSeenAdd keeps at least half of the
	// slots free, and the mask works as a remainder because the slot count is a power of two.
	for (uint32_t i = splitHash(p, len) & seen->mask;; i = (i + 1) & seen->mask)
	{
		int slot = seen->slots[i];
		if (!slot)
			return false;
		const char *have = array[slot - 1];
		if ((int)strlen(have) == len && memcmp(have, p, len) == 0)
			return true;
	}
}

// Flags 0x1 and 0x2: the piece's slashes turned in place.
static void splitTurnSlashes(char *piece, int flags)
{
	// With both flags set the two kinds of slash are exchanged, because each character is tested
	// once: "a/b\c" becomes "a\b/c".
	if (!(flags & (0x1 | 0x2)))
		return;
	for (char *c = piece; *c; c++)
	{
		if ((flags & 0x1) && *c == '\\')
			*c = '/';
		else if ((flags & 0x2) && *c == '/')
			*c = '\\';
	}
}

// Adds array[index] (kept at most half full; grows by rehashing the array).
static void splitSeenAdd(SplitSeen *seen, char **array, int index)
{
	// 64 slots take 32 pieces: for the next one (32 + 1) * 2 = 66 exceeds 64 and the table doubles
	// to 128.
	if ((uint32_t)(seen->used + 1) * 2 > seen->mask + 1 || !seen->mask)
	{
		uint32_t count = seen->mask ? (seen->mask + 1) * 2 : 64;
		// When the array already holds many pieces, one doubling may not do: index 99 needs 202
		// slots and so gets 256.
		while (count < (uint32_t)(index + 1) * 2 + 2)
			count *= 2;
		memTrackFree(seen->slots, MEMTRACK_BLOCK_ORDINARY);
		seen->slots = (int *)memTrackCalloc(count, sizeof(int), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		seen->mask = count - 1;
		seen->used = 0;
		// The old slots are dropped and the array is entered again from the start, including the
		// piece at index, which is why the function returns without adding it once more.
		for (int i = 0; i <= index; i++)
		{
			uint32_t j = splitHash(array[i], (int)strlen(array[i])) & seen->mask;
			while (seen->slots[j])
				j = (j + 1) & seen->mask;
			seen->slots[j] = i + 1;
			seen->used++;
		}
		return;
	}
	uint32_t j = splitHash(array[index], (int)strlen(array[index])) & seen->mask;
	while (seen->slots[j])
		j = (j + 1) & seen->mask;
	seen->slots[j] = index + 1;
	seen->used++;
}

// The string cache's copy of the len bytes at p (0x10000 any case, 0x20000
// exact case).
static const char *splitPooledPiece(const char *p, int len, int flags, const char *file, int line)
{
	char local[1024];
	// Strictly less than the buffer size, so the terminator fits too; only longer pieces go to the
	// heap.
	char *tmp = len < (int)sizeof(local) ? local : (char *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(tmp, p, len);
	tmp[len] = 0;
	// The slashes are turned in the private copy, since the pooled string may be shared and must
	// not be edited afterwards.
	splitTurnSlashes(tmp, flags);
	const char *pooled = (flags & 0x10000) ? allocAddString_dbg(tmp, 1, 0, 0, file, line) : allocAddCaseSensitiveString(tmp);
	if (tmp != local)
		memTrackFree(tmp, MEMTRACK_BLOCK_ORDINARY);
	return pooled;
}

// Appends to the array without clearing it. Each delimiter ends a piece, so "a,,b" gives three
// pieces, "a," gives "a" and "", and an empty text gives one empty piece unless 0x8 is set. The
// flags decide ownership: pooled pieces belong to the string cache, 0x40000 makes estrings, and
// the rest are plain tracked blocks, so the caller must release each kind in its own way.
void strSplitToEArray_dbg(const char *s, const char *delims, char ***array, int flags, const char *file, int line)
{
	if (!s)
		return;
	// The pieces already in the array count as seen.
	SplitSeen seen = { nullptr, 0, 0 };
	// Adding the last index to an empty table enters the whole array, so this one call covers the
	// pieces that were there before.
	if ((flags & 0x10) && eaSize(array) > 0)
		splitSeenAdd(&seen, *array, eaSize(array) - 1);
	const char *p = s;
	for (;;)
	{
		// Find the end of this piece.
		const char *e = p;
		if (flags & 0x40)
		{
			// Delimiters between quotes do not split; an unclosed quote takes the rest of the text
			// into the piece.
			bool inQuotes = false;
			for (; *e; e++)
			{
				if (*e == '"')
					inQuotes = !inQuotes;
				else if (!inQuotes && strchr(delims, *e))
					break;
			}
		}
		else
			e = p + strcspn(p, delims);

		const char *b = p, *t = e;
		if (flags & (0x4 | 0x40))
		{
			while (b < t && isSplitSpace(*b))
				b++;
			while (t > b && isSplitSpace(t[-1]))
				t--;
		}
		// Only a pair around the whole piece is removed, after the trimming, so blanks inside the
		// quotes survive: ' " a,b " ' becomes ' a,b '. The length test stops a single quote from
		// counting as both ends.
		if ((flags & 0x40) && t - b >= 2 && *b == '"' && t[-1] == '"')
		{
			b++;
			t--;
		}
		int len = (int)(t - b);
		// Emptiness is judged after trimming and unquoting, so a piece of blanks with 0x4 or a
		// bare "" with 0x40 is dropped as well.
		bool skip = (flags & 0x8) && len == 0;
		if (!skip && (flags & (0x10000 | 0x20000)))
		{
			// A pooled piece (slash flags applied before pooling); with 0x10
			// it is skipped when the pooled string is already there.
			const char *pooled = splitPooledPiece(b, len, flags, file, line);
			if (!((flags & 0x10) && eaFind(array, pooled) >= 0))
				eaPush_dbg(array, (char *)pooled, file, line);
			// The pooled piece is finished at this point; this keeps the code below from adding an
			// owned copy too.
			skip = true;
		}
		if (!skip)
		{
			char *piece;
			if (flags & 0x40000)
			{
				piece = nullptr;
				// Starting from "" gives even an empty piece a real estring instead of a null
				// pointer.
				estrCopy2_dbg(&piece, "", file, line);
				estrConcat_dbg(&piece, b, (uint32_t)len, file, line);
			}
			else
			{
				piece = (char *)memTrackMalloc(len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
				memcpy(piece, b, len);
				piece[len] = 0;
			}
			splitTurnSlashes(piece, flags);
			// A piece equal to one already there (after its slashes were turned) is dropped.
			if ((flags & 0x10) && splitSeenHas(&seen, *array, piece, len))
			{
				if (flags & 0x40000)
					estrDestroy(&piece);
				else
					memTrackFree(piece, MEMTRACK_BLOCK_ORDINARY);
			}
			else
			{
				eaPush_dbg(array, piece, file, line);
				if (flags & 0x10)
					splitSeenAdd(&seen, *array, eaSize(array) - 1);
			}
		}
		if (!*e)
			break;
		// A CR delimiter directly followed by an LF delimiter is one break.
		if ((flags & 0x20) && e[0] == '\r' && e[1] == '\n')
			e++;
		p = e + 1;
	}
	if (seen.slots)
		memTrackFree(seen.slots, MEMTRACK_BLOCK_ORDINARY);
}

// ---- Escaping ---------------------------------------------------------------------------

static inline char escapeLetter(char c)
{
	// 0 means that the character needs no escape. The zero byte itself maps to the digit '0',
	// which is not 0, so the two cases stay apart.
	switch (c)
	{
	case '\0': return '0';
	case '\t': return 't';
	case '\n': return 'n';
	case '\r': return 'r';
	case '"': return 'q';
	case '$': return 'd';
	case '%': return 'p';
	case '\'': return 's';
	case '\\': return '\\';
	default: return 0;
	}
}

static inline char unescapeLetter(char c)
{
	switch (c)
	{
	case '0': return '\0';
	case 't': return '\t';
	case 'n': return '\n';
	case 'r': return '\r';
	case 'q': return '"';
	case 'd': return '$';
	case 'p': return '%';
	case 's': return '\'';
	default: return c; // '\\' and any other byte stand for themselves
	}
}

// With terminated set the text ends at its zero byte, and srcLen 0 means no other limit; without
// it exactly srcLen bytes are read and zero bytes are escaped too. The result is the number of
// bytes written without the terminator, so a"b becomes a\qb and gives 4. Output that does not fit
// is cut silently.
int strEscapeToBuffer(const char *src, int srcLen, char *dst, int dstSize, int terminated)
{
	if (!src || !dst)
		return 0;
	if (terminated && srcLen == 0)
		srcLen = INT_MAX;
	int reserve = terminated ? 1 : 0;
	int written = 0;
	for (int i = 0; i < srcLen; i++)
	{
		char c = src[i];
		if (terminated && !c)
			break;
		char letter = escapeLetter(c);
		int need = letter ? 2 : 1;
		// Checked for the whole escape, so a pair is never split: "a" and a line feed into 3
		// terminated bytes give just "a", as 1 + 2 + 1 is more than 3.
		if (written + need + reserve > dstSize)
			break;
		if (letter)
		{
			dst[written++] = '\\';
			dst[written++] = letter;
		}
		else
			dst[written++] = c;
	}
	if (terminated && dstSize > 0)
		dst[written] = 0;
	return written;
}

int strUnescapeToBuffer(const char *src, int srcLen, char *dst, int dstSize, int terminated)
{
	if (!src || !dst)
		return 0;
	if (terminated && srcLen == 0)
		srcLen = INT_MAX;
	// One byte is held back for the terminator, so the loop can run to the limit and the zero
	// still fits.
	int limit = dstSize - (terminated ? 1 : 0);
	int written = 0;
	for (int i = 0; i < srcLen && written < limit; i++)
	{
		char c = src[i];
		if (terminated && !c)
			break;
		if (c == '\\')
		{
			if (i + 1 >= srcLen || (terminated && !src[i + 1]))
				break; // a lone backslash at the end is dropped
			// The increment consumes the letter as well, so an escaped backslash cannot start
			// another escape.
			c = unescapeLetter(src[++i]);
		}
		dst[written++] = c;
	}
	if (terminated && dstSize > 0)
		dst[written] = 0;
	return written;
}

// ---- Argument tokenizer -------------------------------------------------------------------

static char *sArgTokStart;
// One cursor for the whole process: a second argTokBegin abandons the first text. The text is cut
// in place and must stay alive as long as its tokens are used.
static char *sArgTokCursor;

void argTokBegin(char *text)
{
	sArgTokStart = text;
	sArgTokCursor = text;
}

char *argTokNext(void)
{
	if (!sArgTokCursor || !*sArgTokCursor)
		return nullptr;
	// A quote counts only at the start of a token; in a"b c" the text is still split at the blank.
	if (*sArgTokCursor == '"')
	{
		char *start = sArgTokCursor + 1;
		char *close = strchr(start, '"');
		if (!close)
		{
			// The rest of the text is the token; the tokenizer then stands at
			// its end, so the next call ends the loop.
			sArgTokCursor = start + strlen(start);
			return start;
		}
		*close = 0;
		sArgTokCursor = close + 1;
		// The blanks after a closing quote are passed over here, because strSepNext would return
		// an empty token for each of them. After an unquoted token only one blank is consumed, so
		// two in a row do give an empty token.
		while (*sArgTokCursor == ' ')
			sArgTokCursor++;
		return start;
	}
	return strSepNext(&sArgTokCursor, " ");
}

// 0 means that no token was left and *out is unchanged. A token that is not a number still returns
// 1, with atoi's value of 0.
int argTokNextInt(int *out)
{
	char *tok = argTokNext();
	if (!tok)
		return 0;
	*out = atoi(tok);
	return 1;
}

int argTokNextFloat(float *out)
{
	char *tok = argTokNext();
	if (!tok)
		return 0;
	*out = (float)atof(tok);
	return 1;
}

// Passes over the empty tokens that repeated blanks produce in argTokNext, and trims quoted tokens
// too: " x " in quotes arrives as x.
int argTokNextNonEmpty(char **out)
{
	char *tok;
	while ((tok = argTokNext()) != nullptr)
	{
		tok = StringSkipWhitespace(tok);
		if (!*tok)
			continue;
		StringTrimTrailingWhitespace(tok);
		*out = tok;
		return 1;
	}
	return 0;
}

void argTokEnd(void)
{
	sArgTokStart = nullptr;
	sArgTokCursor = nullptr;
}

char *StringSkipWhitespace(const char *text)
{
	// The cast is needed because isspace is undefined for negative values, which bytes above 127
	// have where char is signed.
	while (*text && isspace((unsigned char)*text))
		text++;
	return (char *)text;
}

void StringTrimTrailingWhitespace(char *text)
{
	size_t n = strlen(text);
	while (n && isspace((unsigned char)text[n - 1]))
		text[--n] = 0;
}

// Null counts as blank here, whereas StringIsAlnum answers 0 for null and 1 for an empty string.
int StringIsBlank(const char *text)
{
	if (!text)
		return 1;
	return *StringSkipWhitespace(text) == 0;
}

int StringIsAlnum(const char *text)
{
	if (!text)
		return 0;
	for (; *text; text++)
		if (!isalnum((unsigned char)*text))
			return 0;
	return 1;
}

// ---- Further comparison and tests ---------------------------------------------------------

int strStartsWithAny(const char *s, char **prefixes)
{
	for (int i = 0; i < eaSize(&prefixes); i++)
		if (strStartsWith(s, prefixes[i]))
			return 1;
	return 0;
}

// Takes a list ended by a null pointer, while strStartsWithAny needs an EArray, whose size is
// stored with it; the two kinds must not be swapped.
int strStartsWithAnyList(const char *s, const char *const *prefixes)
{
	for (; prefixes && *prefixes; prefixes++)
		if (strStartsWith(s, *prefixes))
			return 1;
	return 0;
}

int strEndsWithAnyEArray(const char *s, char **suffixes)
{
	for (int i = 0; i < eaSize(&suffixes); i++)
		if (strEndsWith(s, suffixes[i]))
			return 1;
	return 0;
}

int strEndsWithAny(const char *s, const char *const *suffixes)
{
	for (; suffixes && *suffixes; suffixes++)
		if (strEndsWith(s, *suffixes))
			return 1;
	return 0;
}

// Shared loop of the three tests below: null fails, but an empty string passes since no byte
// contradicts the test.
template <class Pred> static int allBytes(const char *s, Pred pred)
{
	if (!s)
		return 0;
	for (; *s; s++)
		if (!pred((unsigned char)*s))
			return 0;
	return 1;
}

// Digits only: a sign or a decimal point fails, so "-5" and "1.5" give 0.
int strIsNumeric(const char *s)
{
	return allBytes(s, [](unsigned char c) { return isdigit(c) != 0; });
}

int strIsAlpha(const char *s)
{
	return allBytes(s, [](unsigned char c) { return isalpha(c) != 0; });
}

int strIsAlphaNumeric(const char *s)
{
	return allBytes(s, [](unsigned char c) { return isalnum(c) != 0; });
}

int strCountChar(const char *s, char c)
{
	int n = 0;
	for (; *s; s++)
		n += *s == c;
	return n;
}

int strLength(const char *s)
{
	return (int)strlen(s);
}

// ---- Further copying and editing --------------------------------------------------------------

char *strcpyUnsafe(char *dst, const char *src)
{
	// There is no size to check against: dst must have room for strlen(src) + 1 bytes.
	char *d = dst;
	while ((*d++ = *src++) != 0)
	{
	}
	return dst;
}

char *strdupPrintf_dbg(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int len = quick_vscprintf(fmt, ap);
	va_end(ap);
	if (len < 0)
		len = 0;
	for (;;) {
		char *out = (char *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
		// Formatting uses up the argument list, so it is started again for each attempt.
		va_start(ap, fmt);
		int n = quick_vsprintf(out, len + 1, fmt, ap);
		va_end(ap);
		// The measure is the runtime formatter's count; the engine's text may
		// be longer ("%f" of 1e23), then the block doubles.
		if (n >= 0 || len >= (int)QUICK_PRINTF_MAX_RESULT) {
			out[n >= 0 ? n : len] = 0;
			return out;
		}
		memTrackFree(out, MEMTRACK_BLOCK_ORDINARY);
		// The extra 16 lets even a measured length of 0 grow, and testing against half the maximum
		// keeps the doubling from passing it. At the maximum the loop ends with whatever text
		// fitted.
		len = len < (int)QUICK_PRINTF_MAX_RESULT / 2 ? len * 2 + 16 : (int)QUICK_PRINTF_MAX_RESULT;
	}
}

char *strTrimSpaces(char *s)
{
	char *b = s;
	while (*b == ' ')
		b++;
	size_t n = strlen(b);
	while (n && b[n - 1] == ' ')
		n--;
	// Source and target overlap when there were leading blanks, hence memmove. The pointer s stays
	// the start of the text, so an allocated string can still be freed through it.
	memmove(s, b, n);
	s[n] = 0;
	return s;
}

char *strReplaceChar(char *s, char from, char to)
{
	for (char *p = s; *p; p++)
		if (*p == from)
			*p = to;
	return s;
}

int strReplaceFirstNoCase(char *buf, int size, const char *find, const char *replace)
{
	char *at = strFindNoCase(buf, find);
	if (!at || size <= 0)
		return 0;
	const char *after = at + strlen(find);
	size_t tailLen = strlen(after);
	char local[1024];
	char *tail = tailLen < sizeof(local) ? local : (char *)memTrackMalloc(tailLen + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// The tail is saved first because a replacement longer than the match would overwrite it.
	memcpy(tail, after, tailLen + 1);
	*at = 0;
	// size is that of the whole buffer, so the part before the match is taken off. Whatever does
	// not fit is cut from the end, and the result is still 1.
	int room = size - (int)(at - buf);
	strncpyTruncate(at, replace, room);
	int used = (int)strlen(buf);
	strncpyTruncate(buf + used, tail, size - used);
	if (tail != local)
		memTrackFree(tail, MEMTRACK_BLOCK_ORDINARY);
	return 1;
}

char *strReplaceAllNoCase(const char *s, const char *find, const char *replace)
{
	static char *sResult;
	// The previous result is overwritten here, so callers must copy what they want to keep and
	// must not pass that result in as s.
	estrCopy2(&sResult, ""); // exists even when s is empty
	size_t findLen = strlen(find);
	const char *p = s;
	const char *at;
	// An empty find string would match without moving p forward, so it is ruled out and the text
	// is copied unchanged.
	while (findLen && (at = strFindNoCase(p, find)) != nullptr)
	{
		estrConcat(&sResult, p, (uint32_t)(at - p));
		estrAppend2(&sResult, replace);
		// The search goes on behind the match in the source, so inserted text is not searched
		// again and replacing "a" with "aa" ends.
		p = at + findLen;
	}
	estrAppend2(&sResult, p);
	if (!HK_CHECK(sResult, "ret", "strReplaceAllNoCase: no result buffer"))
		return nullptr;
	return sResult;
}

char *strInsertAfterEachChar(const char *s, const char *text, char c)
{
	static char *sResult;
	estrCopy2(&sResult, "");
	for (const char *p = s; *p; p++)
	{
		estrConcatChar(&sResult, *p, 1);
		if (*p == c)
			estrAppend2(&sResult, text);
	}
	if (!HK_CHECK(sResult, "ret", "strInsertAfterEachChar: no result buffer"))
		return nullptr;
	return sResult;
}

char *strInsertStatic(const char *s, const char *at, const char *text)
{
	static char *sBuffer;
	static size_t sCapacity;
	if (!s || !at || !text)
		return nullptr;
	// at must point into s, since the head length is the distance between them: "XY" inserted at
	// offset 1 of "ab" needs 1 + 2 + 1 + 1 = 5 bytes.
	size_t head = (size_t)(at - s), textLen = strlen(text), tailLen = strlen(at);
	size_t need = head + textLen + tailLen + 1;
	if (need > sCapacity)
	{
		char *grown = (char *)memTrackRealloc(sBuffer, need, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		if (!HK_CHECK(grown, "ret", "strInsertStatic: out of memory"))
			return nullptr;
		sBuffer = grown;
		sCapacity = need;
	}
	memmove(sBuffer + head + textLen, at, tailLen + 1); // s may be the buffer itself
	memmove(sBuffer, s, head);
	memcpy(sBuffer + head, text, textLen);
	return sBuffer;
}

// maxLen counts characters without the terminator, so buf needs maxLen + 1 bytes. "Bob" becomes
// "Bob1" and "Bob9" becomes "Bob10"; with maxLen 5 "Bob99" becomes "Bo100", as the name gives way
// to the number.
int strIncrementTrailingNumber(char *buf, int maxLen)
{
	int len = (int)strlen(buf);
	int digitsStart = len;
	while (digitsStart > 0 && buf[digitsStart - 1] >= '0' && buf[digitsStart - 1] <= '9')
		digitsStart--;
	if (digitsStart == len)
	{
		// No trailing number: append "1", or replace the last byte when full.
		if (len < maxLen)
		{
			buf[len] = '1';
			buf[len + 1] = 0;
		}
		else if (len > 0)
			buf[len - 1] = '1';
		return 1;
	}
	// Add one to the decimal digits.
	char digits[64];
	int nd = len - digitsStart;
	// At most 62 digits are worked on, which leaves room in the 64 bytes for a carried digit and
	// the terminator.
	if (nd >= (int)sizeof(digits) - 1)
		nd = (int)sizeof(digits) - 2;
	memcpy(digits, buf + len - nd, nd);
	int i = nd - 1;
	for (; i >= 0; i--)
	{
		if (digits[i] == '9')
			digits[i] = '0';
		else
		{
			digits[i]++;
			break;
		}
	}
	// The carry ran out of the front: "99" has become "00", so a 1 is put before it to make "100".
	if (i < 0)
	{
		memmove(digits + 1, digits, nd);
		digits[0] = '1';
		nd++;
	}
	digits[nd] = 0;
	if (nd > maxLen)
	{
		// The number alone is too long: it starts again at 0.
		digits[0] = '0';
		digits[1] = 0;
		nd = 1;
	}
	int nameLen = len - (len - digitsStart); // bytes before the digits
	// The number is kept whole and the name shortened: 3 + 3 exceeds 5 for "Bob99", so 2 bytes of
	// the name remain.
	if (nameLen + nd > maxLen)
		nameLen = maxLen - nd; // take bytes off the name
	if (nameLen < 0)
		nameLen = 0;
	memcpy(buf + nameLen, digits, nd + 1);
	return 1;
}

// ---- Further tokenizers -------------------------------------------------------------------------

char *strTokParenAware(char *s, const char *delims, char **cursor)
{
	char *p = tokSkip(s ? s : *cursor, delims, cursor);
	if (!p)
		return nullptr;
	char *e = p;
	// Delimiters inside parentheses do not cut: "f(a,b),c" gives "f(a,b)" and "c". Each round
	// either finds a delimiter before the next '(' and stops, or jumps over one balanced group and
	// looks on from there.
	for (;;)
	{
		char *d = e + strcspn(e, delims);
		char *paren = strchr(e, '(');
		if (!paren || paren >= d)
		{
			e = d;
			break;
		}
		// Skip to the matching ')'; unbalanced runs to the end.
		int depth = 0;
		char *q = paren;
		for (; *q; q++)
		{
			if (*q == '(')
				depth++;
			else if (*q == ')' && --depth == 0)
				break;
		}
		if (!*q)
		{
			e = q;
			break;
		}
		e = q + 1;
	}
	return tokCutAt(p, e, cursor);
}

// Two character sets: skip is dropped before the token and delims ends it. With skip " " and
// delims "," the text " a b,c" gives "a b" and "c".
char *strTokSkipThenCut(char *s, const char *skip, const char *delims, char **cursor)
{
	char *p = tokSkip(s ? s : *cursor, skip, cursor);
	if (!p)
		return nullptr;
	char *e = p + strcspn(p, delims);
	return tokCutAt(p, e, cursor);
}

char *strSepWithDelimiter(char **cursor, const char *delims, char *found)
{
	char *p = *cursor;
	if (!p || !*p)
	{
		if (found)
			*found = 0;
		return nullptr;
	}
	char *e = p + strcspn(p, delims);
	// Read before the cut overwrites it. The last token reports 0, just like the call that finds
	// nothing.
	if (found)
		*found = *e;
	return tokCutAt(p, e, cursor);
}

char *strTokQuoted(char *s, const char *skip, const char *delims, char **cursor)
{
	char *p = tokSkip(s ? s : *cursor, skip, cursor);
	if (!p)
		return nullptr;
	char *e;
	if (*p == '"')
	{
		// Only the closing quote is consumed, so a separator behind it is left for the next call;
		// skip should therefore contain the separators. An unclosed quote takes the rest of the
		// text.
		p++;
		e = strchr(p, '"');
		if (!e)
			e = p + strlen(p);
	}
	else
		e = p + strcspn(p, delims);
	return tokCutAt(p, e, cursor);
}

// Shared by all callers of strTokQuotedStatic, including tokenizeLineQuotedStatic, so starting a
// new text ends any split still in progress.
static char *sStaticQuotedCursor;

char *strTokQuotedStatic(char *s, const char *skip, const char *delims)
{
	return strTokQuoted(s, skip, delims, &sStaticQuotedCursor);
}

char *tokenizeNextWithDelims(const char *s, const char *delims)
{
	static const char *sStart;
	static const char *sPos;
	static char sToken[128];
	if (!s)
	{
		sStart = sPos = nullptr;
		return nullptr;
	}
	// Texts are told apart by address alone: the same pointer continues and a different one starts
	// over. To read a buffer again, or after refilling it, pass a null s first. The text itself is
	// not modified.
	if (s != sStart)
	{
		sStart = s;
		sPos = s;
	}
	while (*sPos == ' ')
		sPos++;
	if (!*sPos)
		return nullptr;
	// A delimiter is a token of its own: "a=b c" with "=" gives "a", "=", "b" and "c". Each result
	// lies in the one static buffer and lasts until the next call.
	if (strchr(delims, *sPos))
	{
		sToken[0] = *sPos++;
		sToken[1] = 0;
		return sToken;
	}
	const char *p = sPos;
	while (*p && *p != ' ' && !strchr(delims, *p))
		p++;
	int iBytesRead = (int)(p - sPos);
	assertmsgf(iBytesRead < 128 - 1, "Token overflow while tokenizing %s", sStart);
	if (iBytesRead > 127)
		iBytesRead = 127;
	memcpy(sToken, sPos, iBytesRead);
	sToken[iBytesRead] = 0;
	sPos = p; // an over-long token is skipped whole
	return sToken;
}

// ---- Line and argument splitting ------------------------------------------------------------------

// Ends buf at its first line break (CR LF counts as one); *rest, when
// given, gets the next line, or null when none follows.
static void cutFirstLine(char *buf, char **rest)
{
	// Without a line break *rest is not written, so callers set it to null beforehand.
	char *eol = buf + strcspn(buf, "\r\n");
	if (*eol)
	{
		char *next = eol + 1;
		if (*eol == '\r' && *next == '\n')
			next++;
		*eol = 0;
		if (rest)
			*rest = *next ? next : nullptr;
	}
}

// The arguments point into line, which is cut up in place. At most maxArgs are returned and the
// surplus is ignored; the closing null is added only if there is a free entry, so it cannot be
// relied on when the result equals maxArgs.
int tokenizeLineQuoted(char *line, char **args, int maxArgs, char **rest)
{
	if (rest)
		*rest = nullptr;
	if (!line)
		return 0;
	cutFirstLine(line, rest);
	int n = 0;
	char *p = line;
	for (;;)
	{
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p || n >= maxArgs)
			break;
		if (*p == '"')
		{
			char *close = strchr(p + 1, '"');
			if (!close)
			{
				// An unclosed quote rejects the line and also ends the reading of further lines,
				// although line has already been changed.
				if (rest)
					*rest = nullptr;
				return 0;
			}
			*close = 0;
			args[n++] = p + 1;
			p = close + 1;
			continue;
		}
		args[n++] = p;
		p += strcspn(p, " \t\r\n");
		if (*p)
			*p++ = 0;
	}
	if (n < maxArgs)
		args[n] = nullptr;
	return n;
}

int tokenizeLineQuotedKeepQuotes(char *line, char **args, int maxArgs, char **rest)
{
	int n = tokenizeLineQuoted(line, args, maxArgs, rest);
	for (int i = 0; i < n; i++)
	{
		char *a = args[i];
		// An unquoted argument is neither empty nor contains a blank or tab, so one that passes
		// this test had quotes on both sides, and there is a byte in front for the opening one.
		// Quotes that were not needed are not restored: "abc" stays abc.
		if (*a && !strpbrk(a, " \t"))
			continue;
		size_t len = strlen(a);
		a[-1] = '"';
		a[len] = '"';
		a[len + 1] = 0;
		args[i] = a - 1;
	}
	return n;
}

int tokenizeLineQuotedStatic(char *buf, char **values, int maxValues, char **rest, const char *skip, const char *delims)
{
	if (rest)
		*rest = nullptr;
	if (!buf)
		return 0;
	cutFirstLine(buf, rest);
	int n = 0;
	for (char *tok = strTokQuotedStatic(buf, skip, delims); tok; tok = strTokQuotedStatic(nullptr, skip, delims))
	{
		// Counting goes on past maxValues without storing, so a result above maxValues tells the
		// caller that values were left out.
		if (n < maxValues)
			values[n] = tok;
		n++;
	}
	return n;
}

// Returns the full length of the value even when dst holds less, which lets strGetLineValueStatic
// see that it must grow its buffer. A missing key and an empty value both give 0.
int strGetLineValue(const char *text, const char *key, char *dst, int dstSize)
{
	if (dst && dstSize > 0)
		dst[0] = 0;
	size_t keyLen = strlen(key);
	for (const char *line = text; line && *line;)
	{
		const char *p = line;
		while (*p == ' ' || *p == '\t')
			p++;
		// The blank after the key keeps "name" from matching a line that starts with "names". For
		// the line name "Bob Lee" the value is Bob Lee and the result 7.
		if (strStartsWith(p, key) && p[keyLen] == ' ')
		{
			const char *v = p + keyLen + 1;
			if (*v == '"')
				v++;
			const char *e = v;
			while (*e && *e != '\n' && *e != '"')
				e++;
			int len = (int)(e - v);
			if (dst && dstSize > 0)
			{
				int n = len < dstSize - 1 ? len : dstSize - 1;
				memcpy(dst, v, n);
				dst[n] = 0;
			}
			return len;
		}
		const char *nl = strchr(line, '\n');
		line = nl ? nl + 1 : nullptr;
	}
	return 0;
}

char *strGetLineValueStatic(const char *text, const char *key)
{
	static char sDefault[512];
	static char *sBuffer = sDefault;
	static int sSize = (int)sizeof(sDefault);
	int len = strGetLineValue(text, key, sBuffer, sSize);
	// Equal is already too long because of the terminator. A length of 600 gets 600 + 300 + 1 =
	// 901 bytes, and the value is then read a second time.
	if (len >= sSize)
	{
		int grown = len + len / 2 + 1;
		char *p = (char *)memTrackMalloc((size_t)grown, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		if (!HK_CHECK(p, "ret", "strGetLineValueStatic: out of memory"))
			return sBuffer;
		// The first buffer is a static array and must not be freed.
		if (sBuffer != sDefault)
			memTrackFree(sBuffer, MEMTRACK_BLOCK_ORDINARY);
		sBuffer = p;
		sSize = grown;
		strGetLineValue(text, key, sBuffer, sSize);
	}
	return sBuffer;
}

// ---- Identifiers and common prefixes ----------------------------------------------------------------

void strExtractIdentifiers(const char *s, char ***array, const char *extra)
{
	// Letters and digits are compared as ASCII ranges, independent of the locale. The test of c
	// before strchr matters because strchr would find the terminator of extra for a zero byte, and
	// the scan would run past the end.
	auto isIdent = [extra](unsigned char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
			(c && extra && strchr(extra, c));
	};
	const char *p = s;
	while (*p)
	{
		if (!isIdent((unsigned char)*p))
		{
			p++;
			continue;
		}
		const char *b = p;
		while (*p && isIdent((unsigned char)*p))
			p++;
		// Runs of digits count too: "foo.bar(2)" gives "foo", "bar" and "2", or "foo.bar" and "2"
		// when extra is ".". The pieces are allocated for the caller.
		size_t n = (size_t)(p - b);
		char *piece = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(piece, b, n);
		piece[n] = 0;
		eaPush(array, piece);
	}
}

void strCommonPrefix(char **out, char **strings)
{
	int iSize = eaSize(&strings);
	estrClear(out);
	if (!HK_CHECK(iSize, "iSize", nullptr))
		return;
	size_t n = strlen(strings[0]);
	for (int i = 1; i < iSize; i++)
	{
		size_t k = 0;
		// k stays below the length of the first string, so a shorter string stops the loop by its
		// terminator. The prefix can only shrink: "abcd" and "abx" leave 2 bytes, "ab".
		while (k < n && strings[i][k] == strings[0][k])
			k++;
		n = k;
	}
	estrConcat(out, strings[0], (uint32_t)n);
}

// ---- Further escaping ---------------------------------------------------------------------------------

int strEscapeString(const char *src, char *dst, int dstSize)
{
	// Length 0 with the terminated flag means the whole string up to its zero byte.
	return strEscapeToBuffer(src, 0, dst, dstSize, 1);
}

int strUnescapeString(const char *src, char *dst, int dstSize)
{
	return strUnescapeToBuffer(src, 0, dst, dstSize, 1);
}

// A process-wide result buffer of at least 256 bytes, grown to need.
static char *staticBuffer(char **buf, size_t *capacity, size_t need)
{
	if (need < 256)
		need = 256;
	// The buffer only grows, and when that fails the old one is kept and null returned. Growing
	// may move it, so pointers from earlier calls must not be used afterwards.
	if (need > *capacity)
	{
		char *grown = (char *)memTrackRealloc(*buf, need, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		if (!HK_CHECK(grown, "ret", "out of memory for a static result"))
			return nullptr;
		*buf = grown;
		*capacity = need;
	}
	return *buf;
}

char *strEscapeStatic(const char *src)
{
	static char *sBuf;
	static size_t sCap;
	// The worst case is an escape for each byte: 3 characters need 2 * 3 + 1 = 7 bytes, so the
	// result is not cut.
	size_t need = 2 * strlen(src) + 1;
	char *b = staticBuffer(&sBuf, &sCap, need);
	if (!b)
		return nullptr;
	strEscapeToBuffer(src, 0, b, (int)sCap, 1);
	return b;
}

char *strUnescapeStatic(const char *src)
{
	static char *sBuf;
	static size_t sCap;
	// Unescaping never lengthens the text, so the source length plus the terminator is enough. The
	// buffer is separate from that of strEscapeStatic, so one result of each can be held together.
	size_t need = strlen(src) + 1;
	char *b = staticBuffer(&sBuf, &sCap, need);
	if (!b)
		return nullptr;
	strUnescapeToBuffer(src, 0, b, (int)sCap, 1);
	return b;
}
