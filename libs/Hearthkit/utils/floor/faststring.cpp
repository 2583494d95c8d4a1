// Fast string primitives (see faststring.h).
#include "faststring.h"

#include <emmintrin.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

#include "autorun.h"
#include "intrinsics.h"
#include "floorhooks.h"
#include "superassert.h"

int debug_did_fill;
char *debug_strcpy_failed_dst;
const char *debug_strcpy_failed_src;
unsigned debug_strcpy_failed_size;

namespace {

inline bool sizeNotGiven(unsigned size)
{
	return size == FAST_STRCPY_SIZE_UNKNOWN_1 || size == FAST_STRCPY_SIZE_UNKNOWN_2;
}

// Errorf, through the floor's table.
void reportError(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.errorv(1, file, line, fmt, ap);
	va_end(ap);
}

// The destination of a failed copy: empty, the rest filled (size known).
void emptyAndFill(char *dst, unsigned size)
{
	dst[0] = 0;
	if (sizeNotGiven(size) || size <= 1)
		return;
	unsigned n = size - 1;
	if (n > FAST_STRCPY_FILL_MAX)
		n = FAST_STRCPY_FILL_MAX;
	memset(dst + 1, FAST_STRCPY_FILL_BYTE, n);
}

} // namespace

extern "C" int fast_strcpy_s(char *dst, unsigned size, const char *src)
{
	if (!HK_CHECK(dst && size, "_Dst != NULL && _SizeInBytes > 0", NULL)) {
		errno = 22;
		return 22;
	}
	if (!src) {
		debug_strcpy_failed_dst = dst;
		debug_strcpy_failed_src = src;
		debug_strcpy_failed_size = size;
		emptyAndFill(dst, size);
		HK_CHECK(false, "_Src != NULL", NULL);
		errno = 22;
		return 22;
	}

	char *d = dst;
	const char *s = src;
	unsigned left = size;
	bool copiedNul = false;
	while (left) {
		char c = *s++;
		*d++ = c;
		left--;
		if (!c) {
			copiedNul = true;
			break;
		}
	}
	if (!copiedNul) {
		debug_strcpy_failed_dst = dst;
		debug_strcpy_failed_src = s;
		debug_strcpy_failed_size = size;
		reportError(__FILE__, __LINE__,
			"fast_strcpy_s - Buffer is too small, %d _SizeInBytes, left to copy of \"%.*s\", _Dst \"%.*s\" ", (int)size,
			(int)size, s, (int)size, dst);
		emptyAndFill(dst, size);
		return 34;
	}

	// left = bytes after the NUL.
	if (sizeNotGiven(size)) {
		debug_did_fill = 1;
	} else if (left < 7) {
		memset(d, FAST_STRCPY_FILL_BYTE, left);
		debug_did_fill = 1;
	} else {
		char *markerAt = dst + ((size - 4) & ~3u);
		uint32_t marker = 0xFC000000u | ((uint32_t)((uintptr_t)dst ^ size) & 0x00FFFF00u);
		uint32_t word;
		memcpy(&word, markerAt, 4);
		if ((word & 0xFFFFFF00u) == marker) {
			word = (word & 0xFFFFFF00u) | ((word + 1) & 0xFFu);
			memcpy(markerAt, &word, 4);
			debug_did_fill = 0;
		} else {
			memcpy(markerAt, &marker, 4);
			debug_did_fill = 1;
			size_t n = (size_t)(markerAt - d);
			if (n > FAST_STRCPY_FILL_MAX)
				n = FAST_STRCPY_FILL_MAX;
			memset(d, FAST_STRCPY_FILL_BYTE, n);
		}
	}
	return 0;
}

extern "C" int32_t fast_atoi(const char *str)
{
	return (int32_t)fast_atoi64(str);
}

extern "C" int64_t fast_atoi64(const char *str)
{
	while (*str == ' ')
		str++;
	bool neg = false;
	if (*str == '+') {
		str++;
	} else if (*str == '-') {
		neg = true;
		str++;
	}
	uint64_t v = 0;
	while (*str >= '0' && *str <= '9')
		v = v * 10 + (uint64_t)(*str++ - '0');
	return (int64_t)(neg ? (uint64_t)0 - v : v);
}

extern "C" uint64_t fast_atoui64(const char *str)
{
	while (*str == ' ')
		str++;
	uint64_t v = 0;
	while (*str >= '0' && *str <= '9')
		v = v * 10 + (uint64_t)(*str++ - '0');
	return v;
}

// Powers of ten a double holds exactly.
static const double kExactPow10[23] = {
	1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
	1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// Significant digits of a decimal text: the first 9 in hi, the next 9 in lo.
struct AtofDigits {
	uint32_t hi, lo;
	int nhi, nlo;
};

// Reads digits up to the first non-digit; false when they do not fit.
static inline bool atofReadDigits(const char *&p, AtofDigits &a)
{
	for (;; p++) {
		unsigned d = (unsigned)(*p - '0');
		if (d > 9)
			return true;
		if (a.nhi < 9) {
			a.hi = a.hi * 10 + d;
			a.nhi += (a.hi != 0); // leading zeros are not significant
		} else if (a.nlo < 9) {
			a.lo = a.lo * 10 + d;
			a.nlo++;
		} else {
			return false;
		}
	}
}

// Correctly rounded. The digits of both parts form one integer N and the
// value is N / 10^F, F the fraction digits. When N is exact as a double
// (below 2^53, so at most 16 significant digits) and the power of ten is exact
// (up to 10^22), one division rounds once; everything else goes to the
// runtime's conversion, which rounds correctly.
extern "C" double fast_atof(const char *str)
{
	const char *p = str;
	bool neg = false;
	if (*p == '-') {
		neg = true;
		p++;
	}
	AtofDigits a = { 0, 0, 0, 0 };
	// Digits that do not fit go to the runtime: so would every later form.
	if (!atofReadDigits(p, a))
		return atof(str);
	int fraction = 0;
	if (*p == '.') {
		const char *f = ++p;
		if (!atofReadDigits(p, a))
			return atof(str);
		fraction = (int)(p - f);
		if (*p && !(*p == 'e' && fast_atoi(p + 1) == 0))
			return atof(str);
	} else if (*p) {
		return atof(str);
	}
	double value = (double)(int32_t)a.hi;
	if (a.nlo) {
		// Exact while N < 2^53: both terms and their sum are integers a
		// double holds. A larger N rounds to at least 2^53 and is refused.
		value = value * kExactPow10[a.nlo] + (double)(int32_t)a.lo;
		if (!(value < 9007199254740992.0))
			return atof(str);
	}
	if (fraction) {
		if (fraction > 22)
			return atof(str);
		value /= kExactPow10[fraction];
	}
	return neg ? -value : value;
}

static inline int foldSigned(signed char c)
{
	return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static inline unsigned char foldUnsigned(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

// 16 bytes at a time where both loads stay inside their pages (an unaligned
// load that does not cross a page cannot fault, whatever lies behind the
// terminator); byte by byte otherwise. Folding is the same two comparisons
// per byte: above '@' and below '[' (signed, so bytes from 128 never fold).
#if defined(__SSE2__) || defined(_M_IX86_FP) || defined(_M_X64)
#define STRINGUTIL_SSE2 1
static inline bool pageSafe16(const void *p)
{
	return ((uintptr_t)p & 4095) <= 4096 - 16;
}

static inline __m128i foldVec(__m128i v)
{
	__m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
	return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

// Moves a and b to the first pair of bytes that differs after folding, or
// to the end of a. The compares differ only in what they make of that pair.
static inline void skipFoldedEqual(const char *&a, const char *&b)
{
	for (;;)
	{
#ifdef STRINGUTIL_SSE2
		if (pageSafe16(a) && pageSafe16(b))
		{
			__m128i va = _mm_loadu_si128((const __m128i *)a), vb = _mm_loadu_si128((const __m128i *)b);
			__m128i same = _mm_cmpeq_epi8(foldVec(va), foldVec(vb));
			__m128i endA = _mm_cmpeq_epi8(va, _mm_setzero_si128());
			uint32_t stop = (uint32_t)_mm_movemask_epi8(_mm_andnot_si128(same, _mm_set1_epi8(-1))) |
				(uint32_t)_mm_movemask_epi8(endA);
			if (!stop)
			{
				a += 16;
				b += 16;
				continue;
			}
			uint32_t i = hkCtzNonZero32(stop);
			a += i;
			b += i;
			return;
		}
#endif
		if (!*a || foldUnsigned((unsigned char)*a) != foldUnsigned((unsigned char)*b))
			return;
		a++;
		b++;
	}
}

// At most n bytes; the folded difference where they differ or a ends.
template <typename Fold> static inline int foldCompareN(const char *a, const char *b, size_t n, Fold fold)
{
	for (; n; n--, a++, b++)
	{
		int ca = fold(*a), cb = fold(*b);
		if (ca != cb || !ca)
			return ca - cb;
	}
	return 0;
}

static inline int foldSignedByte(char c)
{
	return foldSigned((signed char)c);
}

static inline int foldUnsignedByte(char c)
{
	return foldUnsigned((unsigned char)c);
}

extern "C" int fast_stricmp(const char *a, const char *b)
{
	skipFoldedEqual(a, b);
	return foldUnsignedByte(*a) - foldUnsignedByte(*b);
}

extern "C" int fast_strnicmp(const char *a, const char *b, size_t count)
{
	return foldCompareN(a, b, count, foldUnsignedByte);
}

int utils_stricmp(const char *a, const char *b)
{
	if (a == b)
		return 0;
	if (!a)
		return -1;
	if (!b)
		return 1;
	skipFoldedEqual(a, b);
	signed char ca = (signed char)*a, cb = (signed char)*b;
	if (!ca || !cb)
		return ca - cb;
	return foldSigned(ca) - foldSigned(cb);
}

int utils_strnicmp(const char *a, const char *b, int n)
{
	if (n <= 0)
		return 0;
	return foldCompareN(a, b, (size_t)n, foldSignedByte);
}

int strStartsWith(const char *s, const char *prefix)
{
	if (!s || !prefix)
		return 0;
	for (;;)
	{
#ifdef STRINGUTIL_SSE2
		if (pageSafe16(s) && pageSafe16(prefix))
		{
			__m128i vs = _mm_loadu_si128((const __m128i *)s), vp = _mm_loadu_si128((const __m128i *)prefix);
			__m128i same = _mm_cmpeq_epi8(foldVec(vs), foldVec(vp));
			uint32_t differ = (uint32_t)_mm_movemask_epi8(same) ^ 0xFFFFu;
			uint32_t end = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(vp, _mm_setzero_si128()));
			if (end)
			{
				// Whole when nothing differs before the prefix's end.
				return (differ & ((end & (0u - end)) - 1)) == 0;
			}
			if (differ)
				return 0; // also when s ends first
			s += 16;
			prefix += 16;
			continue;
		}
#endif
		if (!*prefix)
			return 1;
		if (foldUnsigned((unsigned char)*s) != foldUnsigned((unsigned char)*prefix))
			return 0; // also when s ends first
		s++;
		prefix++;
	}
}

int strEndsWith(const char *s, const char *suffix)
{
	if (!s || !suffix)
		return 0;
	size_t ls = strlen(s), lx = strlen(suffix);
	if (lx > ls)
		return 0;
	// Both runs are lx bytes long: only folded equality is asked.
	const char *t = s + ls - lx;
#ifdef STRINGUTIL_SSE2
	while (lx >= 16 || (lx && pageSafe16(t) && pageSafe16(suffix)))
	{
		__m128i same = _mm_cmpeq_epi8(foldVec(_mm_loadu_si128((const __m128i *)t)), foldVec(_mm_loadu_si128((const __m128i *)suffix)));
		uint32_t want = lx >= 16 ? 0xFFFFu : (1u << lx) - 1;
		if (((uint32_t)_mm_movemask_epi8(same) & want) != want)
			return 0;
		if (lx <= 16)
			return 1;
		t += 16;
		suffix += 16;
		lx -= 16;
	}
#endif
	for (; lx; lx--, t++, suffix++)
		if (foldUnsigned((unsigned char)*t) != foldUnsigned((unsigned char)*suffix))
			return 0;
	return 1;
}

char *strFindNoCase(const char *haystack, const char *needle)
{
	if (!*needle)
		return (char *)haystack;
	unsigned char first = foldUnsigned((unsigned char)*needle);
	unsigned char firstUpper = (first >= 'a' && first <= 'z') ? (unsigned char)(first - ('a' - 'A')) : first;
	const char *start = haystack;
	for (;;)
	{
#ifdef STRINGUTIL_SSE2
		// Skip to the next byte that can start a match, or to the end.
		if (pageSafe16(start))
		{
			__m128i v = _mm_loadu_si128((const __m128i *)start);
			__m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)first)),
				_mm_cmpeq_epi8(v, _mm_set1_epi8((char)firstUpper))), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
			uint32_t m = (uint32_t)_mm_movemask_epi8(hit);
			if (!m)
			{
				start += 16;
				continue;
			}
			start += hkCtzNonZero32(m);
		}
#endif
		if (!*start)
			return nullptr;
		if (foldUnsigned((unsigned char)*start) == first)
		{
			const unsigned char *h = (const unsigned char *)start + 1, *n = (const unsigned char *)needle + 1;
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
		start++;
	}
}

int strStartsWithIgnoreUnderscores(const char *s, const char *prefix)
{
	if (!s || !prefix)
		return 0;
	for (;;)
	{
		while (*s == '_')
			s++;
		while (*prefix == '_')
			prefix++;
		if (!*prefix)
			return 1;
		if (foldUnsigned((unsigned char)*s) != foldUnsigned((unsigned char)*prefix))
			return 0;
		s++;
		prefix++;
	}
}

int strEndsWithExact(const char *s, const char *suffix)
{
	if (!s || !suffix)
		return 0;
	size_t ls = strlen(s), lx = strlen(suffix);
	return lx <= ls && memcmp(s + ls - lx, suffix, lx) == 0;
}

const char *strFindNoCaseConst(const char *haystack, const char *needle)
{
	return strFindNoCase(haystack, needle);
}

extern "C" int fast_stricmp_nounderscore(const char *a, const char *b)
{
	const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
	for (;; x++, y++) {
		while (*x == '_')
			x++;
		while (*y == '_')
			y++;
		unsigned char ca = foldUnsigned(*x), cb = foldUnsigned(*y);
		if (ca != cb || !ca)
			return (int)ca - (int)cb;
	}
}

extern "C" char *fast_strupr(char *str)
{
	for (char *p = str; *p; p++) {
		if (*p >= 'a' && *p <= 'z')
			*p = (char)(*p - ('a' - 'A'));
	}
	return str;
}

extern "C" size_t fast_strcat_trunc(char *dst, size_t size, const char *src)
{
	if (!size)
		return 0;
	size_t len = 0;
	while (len < size && dst[len])
		len++;
	if (len >= size) {
		dst[size - 1] = 0;
		return size - 1;
	}
	while (*src && len < size - 1)
		dst[len++] = *src++;
	dst[len] = 0;
	if (*src) {
		dst[size - 1] = 0;
		return size - 1;
	}
	return len;
}

extern "C" char *strStripUnderscores(char *str)
{
	char *w = str;
	for (const char *r = str; *r; r++) {
		if (*r != '_')
			*w++ = *r;
	}
	*w = 0;
	return str;
}

extern "C" char *StringStripUnderscoresStatic(const char *str)
{
	static char sBuffer[1024];
	fast_strcpy_s(sBuffer, sizeof(sBuffer), str);
	return strStripUnderscores(sBuffer);
}

extern "C" void stringutilDisableRuntimeDebugFill(void)
{
	// The winelib C runtime fills no bounded-copy destinations of its own.
}
AUTO_RUN(stringutilDisableRuntimeDebugFill, 380);
