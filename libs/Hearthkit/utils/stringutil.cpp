// Text comparison, search, tokenizing, splitting and escaping; the
// process-wide argument tokenizer.
#include "stringutil.h"

#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"


static inline int foldSigned(signed char c)
{
	return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static inline unsigned char foldUnsigned(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

// ---- Comparison and tests -------------------------------------------------------

int utils_stricmp(const char *a, const char *b)
{
	if (a == b)
		return 0;
	if (!a)
		return -1;
	if (!b)
		return 1;
	for (;; a++, b++)
	{
		signed char ca = (signed char)*a, cb = (signed char)*b;
		if (!ca || !cb)
			return ca - cb;
		int fa = foldSigned(ca), fb = foldSigned(cb);
		if (fa != fb)
			return fa - fb;
	}
}

int strStartsWith(const char *s, const char *prefix)
{
	if (!s || !prefix)
		return 0;
	for (; *prefix; s++, prefix++)
	{
		if (foldUnsigned((unsigned char)*s) != foldUnsigned((unsigned char)*prefix))
			return 0; // also when s ends first
	}
	return 1;
}

int strEndsWith(const char *s, const char *suffix)
{
	if (!s || !suffix)
		return 0;
	size_t ls = strlen(s), lx = strlen(suffix);
	if (lx > ls)
		return 0;
	return utils_stricmp(s + ls - lx, suffix) == 0;
}

char *strFindNoCase(const char *haystack, const char *needle)
{
	if (!*needle)
		return (char *)haystack;
	for (const char *start = haystack; *start; start++)
	{
		const unsigned char *h = (const unsigned char *)start, *n = (const unsigned char *)needle;
		while (*n && *h && foldUnsigned(*h) == foldUnsigned(*n))
		{
			h++;
			n++;
		}
		if (!*n)
			return (char *)start;
		if (!*h)
			return nullptr; // the haystack ended during a comparison
	}
	return nullptr;
}

// ---- Copying and editing ----------------------------------------------------------

char *strncpyTruncate(char *dst, const char *src, int size)
{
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
	int used = (int)strnlen(buf, size > 0 ? size : 0);
	if (used >= size)
		return -1;
	va_list ap;
	va_start(ap, fmt);
	int r = quick_vsprintf(buf + used, size - used, fmt, ap);
	va_end(ap);
	return r;
}

char *strFitToWidth(const char *s, int width, char *out, int outSize, int rightAlign)
{
	if (outSize <= 0)
		return out;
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
	int dots = width < 3 ? width : 3;
	memcpy(out, "...", dots);
	int keep = width - dots;
	memcpy(out + dots, s + len - keep, keep);
	out[width] = 0;
	return out;
}

// ---- Tokenizers ---------------------------------------------------------------------

char *strTokWithCursor(char *s, const char *delims, char **cursor)
{
	char *p = s ? s : *cursor;
	if (!p)
		return nullptr;
	p += strspn(p, delims);
	if (!*p)
	{
		*cursor = p;
		return nullptr;
	}
	char *e = p + strcspn(p, delims);
	if (*e)
	{
		*e = 0;
		*cursor = e + 1;
	}
	else
		*cursor = e;
	return p;
}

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
	char *p = s ? s : *last;
	if (!p)
		return nullptr;
	p += strspn(p, delims);
	if (!*p)
	{
		*last = p;
		return nullptr;
	}
	char *e = p + strcspn(p, delims);
	if (*e)
	{
		*saved = *e;
		*e = 0;
		*last = e + 1;
	}
	else
		*last = e;
	return p;
}

char *strSepNext(char **cursor, const char *delims)
{
	char *p = *cursor;
	if (!p || !*p)
		return nullptr;
	char *e = p + strcspn(p, delims);
	if (*e)
	{
		*e = 0;
		*cursor = e + 1;
	}
	else
		*cursor = e;
	return p;
}

// ---- Splitting into a string EArray ---------------------------------------------------

static inline bool isSplitSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void strSplitToEArray_dbg(const char *s, const char *delims, char ***array, int flags, const char *file, int line)
{
	if (!s)
		return;
	const char *p = s;
	for (;;)
	{
		// Find the end of this piece.
		const char *e = p;
		if (flags & 0x40)
		{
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
		if ((flags & 0x40) && t - b >= 2 && *b == '"' && t[-1] == '"')
		{
			b++;
			t--;
		}
		int len = (int)(t - b);
		bool skip = (flags & 0x8) && len == 0;
		if (!skip && (flags & 0x10))
		{
			for (int i = 0; i < eaSize(array); i++)
			{
				const char *have = (*array)[i];
				if ((int)strlen(have) == len && memcmp(have, b, len) == 0)
				{
					skip = true;
					break;
				}
			}
		}
		if (!skip)
		{
			char *piece = (char *)memTrackMalloc(len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
			memcpy(piece, b, len);
			piece[len] = 0;
			for (char *c = piece; *c; c++)
			{
				if ((flags & 0x1) && *c == '\\')
					*c = '/';
				else if ((flags & 0x2) && *c == '/')
					*c = '\\';
			}
			eaPush_dbg(array, piece, file, line);
		}
		if (!*e)
			break;
		// A CR delimiter directly followed by an LF delimiter is one break.
		if ((flags & 0x20) && e[0] == '\r' && e[1] == '\n')
			e++;
		p = e + 1;
	}
}

// ---- Escaping ---------------------------------------------------------------------------

static inline char escapeLetter(char c)
{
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
		while (*sArgTokCursor == ' ')
			sArgTokCursor++;
		return start;
	}
	return strSepNext(&sArgTokCursor, " ");
}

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
