// UTF-8 and UTF-16 conversion, walkers, case maps and NFC (see utf8.h).
#include "utf8.h"

#include <string.h>
#include <windows.h>
#include <emmintrin.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/udata.h>
#include <unicode/unorm2.h>

#include "error.h"
#include "estring.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"
#include "superassert.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static_assert(sizeof(wchar_t) == sizeof(UChar), "UTF-16 units are 2 bytes");

// An ICU status that is a failure, reported with the status in the message
// (formatted only on failure; the text lives to the end of the check).
struct IcuStatusText {
	char text[1000];
};
static IcuStatusText icuStatusText(const char *fmt, int err)
{
	IcuStatusText t;
	quick_sprintf(t.text, (int)sizeof(t.text), fmt, err);
	return t;
}
#define ICU_CHECK(err, fmt) \
	((void)HK_CHECK((err) <= U_ZERO_ERROR, "((err)<=U_ZERO_ERROR)", icuStatusText(fmt, (int)(err)).text))

// The ICU common data linked into the program.
extern "C" const char U_ICUDATA_ENTRY_POINT[];

// ---- Lead-byte width table --------------------------------------------------------

static constexpr int8_t widthOf(int b)
{
	return b < 0xc0 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf8 ? 4 : b < 0xfc ? 5 : b < 0xfe ? 6 : 1;
}

struct WidthTable {
	int8_t w[256];
	constexpr WidthTable() : w()
	{
		for (int i = 0; i < 256; i++)
			w[i] = widthOf(i);
	}
};
static constexpr WidthTable sWidth;

static inline int widthAt(const char *s)
{
	return sWidth.w[(unsigned char)*s];
}

// One table step from a non-NUL position, stopping early at a NUL.
static inline const char *stepOne(const char *s)
{
	int w = widthAt(s);
	if (w == 1)
		return s + 1;
	if (w == 2)
		return s[1] ? s + 2 : s + 1;
	if (w == 3)
		return !s[1] ? s + 1 : !s[2] ? s + 2 : s + 3;
	s++;
	while (--w > 0 && *s)
		s++;
	return s;
}

int UTF8GetCodepointLength(const char *str)
{
	return str ? widthAt(str) : 0;
}

// ---- Buffer conversions -----------------------------------------------------------

static inline int textLength(const char *s)
{
	return s ? (int)strlen(s) : 0;
}

int WideStrUnitCount(const wchar_t *str)
{
	if (!str)
		return 0;
	const uint16_t *s = (const uint16_t *)str;
	if ((uintptr_t)s & 1) {
		const uint16_t *p = s;
		while (*p)
			p++;
		return (int)(p - s);
	}
	// Aligned 16-byte blocks from the one holding the text's start: a read
	// never leaves the pages the text lies in. Units before the start are
	// masked out.
	const __m128i *b = (const __m128i *)((uintptr_t)s & ~(uintptr_t)15);
	uint32_t zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(b), _mm_setzero_si128()));
	zero &= ~0u << ((uintptr_t)s & 15);
	while (!zero) {
		b++;
		zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(b), _mm_setzero_si128()));
	}
	return (int)((const uint16_t *)((const char *)b + hkCtzNonZero32(zero)) - s);
}

int UTF8ToWideStrConvert(const char *str, wchar_t *outBuffer, int outBufferMaxLength)
{
	int cap = (outBuffer && outBufferMaxLength > 0) ? outBufferMaxLength : 0;
	int n = textLength(str);
	if (!n) {
		if (cap)
			outBuffer[0] = 0;
		return 0;
	}
	int result = MultiByteToWideChar(CP_UTF8, 0, str, n, cap ? outBuffer : NULL, cap);
	if (!result) {
		errorPrintWinErr("MultiByteToWideChar", __FILE__, __LINE__, GetLastError());
		if (cap)
			outBuffer[0] = 0;
		return 0;
	}
	if (cap) {
		if (!HK_CHECK(result < outBufferMaxLength, "result < outBufferMaxLength", NULL)) {
			outBuffer[0] = 0;
			return 0;
		}
		outBuffer[result] = 0;
	}
	return result;
}

int UTF8ToWideStrConvert_Verbose(const char *str, wchar_t *outBuffer, int outBufferMaxLength)
{
	printf_timed("In UTF8ToWideStrConvert_Verbose, converting <<%s>>, bufferMaxLength %d\n", str ? str : "",
		outBufferMaxLength);
	int cap = (outBuffer && outBufferMaxLength > 0) ? outBufferMaxLength : 0;
	int n = textLength(str);
	if (!n) {
		if (cap) {
			outBuffer[0] = 0;
			printf_timed("First return\n");
		} else {
			printf_timed("Second return\n");
		}
		return 0;
	}
	printf_timed("Size: %d\n", n);
	int result = UTF8ToWideStrConvert(str, outBuffer, outBufferMaxLength);
	printf_timed("Result: %d\n", result);
	return result;
}

wchar_t *UTF8ToWideStrConvertRealloc_dbg(const char *str, wchar_t *buffer, int *capacity, const char *file,
	int line)
{
	int need = UTF8ToWideStrConvert(str, NULL, 0) + 1;
	int have = capacity ? *capacity : 0;
	if (!buffer || have < need) {
		buffer = (wchar_t *)memTrackRealloc(buffer, (size_t)need * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file,
			line);
		have = need;
		if (capacity)
			*capacity = need;
	}
	UTF8ToWideStrConvert(str, buffer, have);
	return buffer;
}

// UTF-16 to UTF-8 into a buffer that holds 3 bytes a unit: what the platform
// converter writes (a unit that is not part of a valid surrogate pair
// becomes U+FFFD), without the call. Returns the bytes written.
static int wideToUTF8Fitting(const wchar_t *str, int n, char *outBuffer)
{
	const uint16_t *s = (const uint16_t *)str;
	unsigned char *o = (unsigned char *)outBuffer;
	const __m128i high = _mm_set1_epi16((short)0xFF80);
	int i = 0;
	while (i < n) {
		if (i + 8 <= n) {
			// Eight units packed to bytes and stored at once; the ASCII units
			// before the first other one are kept (the buffer has room for
			// the store: 3 bytes for each unit left).
			__m128i v = _mm_loadu_si128((const __m128i *)(s + i));
			uint32_t ascii = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128()));
			_mm_storel_epi64((__m128i *)o, _mm_packus_epi16(v, v));
			if (ascii == 0xFFFF) {
				o += 8;
				i += 8;
				continue;
			}
			int k = (int)(hkCtzNonZero32(~ascii) >> 1);
			o += k;
			i += k;
		}
		uint32_t c = s[i++];
		if (c < 0x80) {
			*o++ = (unsigned char)c;
		} else if (c < 0x800) {
			o[0] = (unsigned char)(0xC0 | (c >> 6));
			o[1] = (unsigned char)(0x80 | (c & 0x3F));
			o += 2;
		} else {
			if (c - 0xD800u < 0x800u) {
				if (c < 0xDC00u && i < n && (uint32_t)s[i] - 0xDC00u < 0x400u) {
					uint32_t cp = 0x10000u + ((c - 0xD800u) << 10) + ((uint32_t)s[i++] - 0xDC00u);
					o[0] = (unsigned char)(0xF0 | (cp >> 18));
					o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
					o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
					o[3] = (unsigned char)(0x80 | (cp & 0x3F));
					o += 4;
					continue;
				}
				c = 0xFFFD;
			}
			o[0] = (unsigned char)(0xE0 | (c >> 12));
			o[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
			o[2] = (unsigned char)(0x80 | (c & 0x3F));
			o += 3;
		}
	}
	return (int)(o - (unsigned char *)outBuffer);
}

int WideToMBStrConvert(const wchar_t *str, char *outBuffer, int outBufferMaxLength, unsigned codePage)
{
	int cap = (outBuffer && outBufferMaxLength > 0) ? outBufferMaxLength : 0;
	int n = WideStrUnitCount(str);
	if (!n) {
		if (cap)
			outBuffer[0] = 0;
		return 0;
	}
	if (codePage == CP_UTF8 && cap && n <= (cap - 1) / 3) {
		// Fits whatever the text holds: no platform call.
		int written = wideToUTF8Fitting(str, n, outBuffer);
		outBuffer[written] = 0;
		return written;
	}
	int result = WideCharToMultiByte(codePage, 0, str, n, cap ? outBuffer : NULL, cap, NULL, NULL);
	if (!result) {
		errorPrintWinErr("WideCharToMultiByte", __FILE__, __LINE__, GetLastError());
		printf_timed("WideCharToMultiByte error. Out size: %d. Input string: <<%S>>\n", outBufferMaxLength, str);
		char head[96];
		quick_sprintf(head, sizeof(head), "WideCharToMultiByte error. Out size: %d. Input string: <<",
			outBufferMaxLength);
		OutputDebugStringA(head);
		OutputDebugStringW(str);
		OutputDebugStringA(">>\n");
		if (cap)
			outBuffer[0] = 0;
		return 0;
	}
	if (cap) {
		if (!HK_CHECK(result < outBufferMaxLength, "result < outBufferMaxLength", NULL)) {
			outBuffer[0] = 0;
			return 0;
		}
		outBuffer[result] = 0;
	}
	return result;
}

int WideToUTF8StrConvert(const wchar_t *str, char *outBuffer, int outBufferMaxLength)
{
	return WideToMBStrConvert(str, outBuffer, outBufferMaxLength, CP_UTF8);
}

// Through a tracked UTF-16 copy of the whole text.
static int reencode(const char *str, char *outBuffer, int outBufferMaxLength, UINT from, UINT to)
{
	if (!str || !outBuffer || outBufferMaxLength <= 0)
		return 0;
	int units = MultiByteToWideChar(from, 0, str, -1, NULL, 0);
	if (units <= 0) {
		errorPrintWinErr("MultiByteToWideChar", __FILE__, __LINE__, GetLastError());
		outBuffer[0] = 0;
		return 0;
	}
	wchar_t *wide = (wchar_t *)memTrackMalloc((size_t)units * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, __FILE__,
		__LINE__);
	MultiByteToWideChar(from, 0, str, -1, wide, units);
	int result = WideCharToMultiByte(to, 0, wide, -1, outBuffer, outBufferMaxLength, NULL, NULL);
	if (!result) {
		errorPrintWinErr("WideCharToMultiByte", __FILE__, __LINE__, GetLastError());
		outBuffer[0] = 0;
	}
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

int UTF8ToACPStrConvert(const char *str, char *outBuffer, int outBufferMaxLength)
{
	return reencode(str, outBuffer, outBufferMaxLength, CP_UTF8, CP_ACP);
}

int ACPToUTF8StrConvert(const char *str, char *outBuffer, int outBufferMaxLength)
{
	return reencode(str, outBuffer, outBufferMaxLength, CP_ACP, CP_UTF8);
}

static char sStaticUtf8[4096];
static char sStaticChar[2][7];
static volatile LONG sStaticCharTurn;

char *WideToUTF8Static(const wchar_t *str, int *outLength)
{
	int n = WideToUTF8StrConvert(str, sStaticUtf8, (int)sizeof(sStaticUtf8));
	if (outLength)
		*outLength = n;
	return sStaticUtf8;
}

char *WideCharToUTF8Static(wchar_t c)
{
	char *buf = sStaticChar[InterlockedIncrement(&sStaticCharTurn) & 1];
	wchar_t w[2] = {c, 0};
	WideToUTF8StrConvert(w, buf, 7);
	return buf;
}

wchar_t UTF8ToWideChar(const char *str)
{
	if (!str || !*str)
		return 0;
	unsigned char b = (unsigned char)*str;
	if ((b & 0xc0) != 0xc0)
		return (wchar_t)b;
	int w = widthAt(str);
	int n = 1;
	while (n < w && str[n])
		n++;
	wchar_t out[2];
	int result = MultiByteToWideChar(CP_UTF8, 0, str, n, out, 2);
	if (result != 1) {
		// Nothing, or a surrogate pair that one unit cannot hold.
		errorPrintWinErr("MultiByteToWideChar", __FILE__, __LINE__,
			result ? (uint32_t)ERROR_INSUFFICIENT_BUFFER : (uint32_t)GetLastError());
		return 0;
	}
	return out[0];
}

// ---- Walking UTF-8 ----------------------------------------------------------------

int UTF8ToCodepoint(const char *str, const char **next)
{
	if (!str || !*str) {
		if (next)
			*next = NULL;
		return 0;
	}
	int w = widthAt(str);
	if (w == 1) {
		if (next)
			*next = str + 1;
		return (int)(signed char)*str;
	}
	int cp = (unsigned char)str[0] & ((1 << (7 - w)) - 1);
	for (int i = 1; i < w; i++) {
		if (!str[i]) {
			devassertmsgf(str[i], "UTF8ToCodepoint encountered invalid UTF8 encoding. str=\"%*s\" i=%d", w, str, i);
			if (next)
				*next = NULL;
			return 0;
		}
		cp = (cp << 6) | ((unsigned char)str[i] & 0x3f);
	}
	if (next)
		*next = str + w;
	return cp;
}

char *UTF8GetNextCodepoint(const char *str)
{
	devassert(str);
	if (!str)
		return NULL;
	devassertmsg(UTF8ByteIsCodepointInitial(*str),
		"UTF8GetNextCodepoint() called on a non-initial byte. We make no guarantees that the returned byte is an "
		"initial byte.");
	if (*str)
		str = stepOne(str);
	devassertmsg(UTF8ByteIsCodepointInitial(*str),
		"UTF8GetNextCodepoint() isn't returning an initial byte, probably because your string was malformed, or "
		"you passed a non-initial byte.");
	return (char *)str;
}

int UTF8StringIsValid(const char *str, const char **bad)
{
	devassert(str);
	if (!str) {
		if (bad)
			*bad = NULL;
		return 0;
	}
	int pending = 0;
	for (const unsigned char *p = (const unsigned char *)str;; p++) {
		unsigned char c = *p;
		if (!c)
			return pending == 0;
		if (pending) {
			if (c < 0x80 || c > 0xbf) {
				if (bad)
					*bad = (const char *)p;
				return 0;
			}
			pending--;
		} else if (c >= 0x80) {
			if (c <= 0xbf) {
				if (bad)
					*bad = (const char *)p;
				return 0;
			}
			pending = c <= 0xdf ? 1 : c <= 0xef ? 2 : 3;
		}
	}
}

// Whether any of the 16 bytes at p is zero or 0x80 or above.
static inline bool blockEndsAscii(const char *p)
{
	__m128i v = _mm_load_si128((const __m128i *)p);
	int high = _mm_movemask_epi8(v);
	int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
	return (high | zero) != 0;
}

int UTF8GetLength(const char *str)
{
	devassert(str);
	if (!str)
		return 0;
	const char *p = str;
	int n = 0;
	for (;;) {
		// Aligned 16-byte blocks of plain ASCII count as 16 code points; an
		// aligned load never crosses into the next page.
		if (!((uintptr_t)p & 15)) {
			while (!blockEndsAscii(p)) {
				p += 16;
				n += 16;
			}
		}
		// Up to the next aligned block: ASCII bytes one by one, other
		// leads by their table step.
		do {
			unsigned char c = (unsigned char)*p;
			if (c < 0x80) {
				if (!c)
					return n;
				p++;
			} else {
				p = stepOne(p);
			}
			n++;
		} while ((uintptr_t)p & 15);
	}
}

char *UTF8GetCodepointPtr(const char *str, int index)
{
	if (!str || index < 0)
		return NULL;
	const char *p = str;
	for (int i = 0; i < index; i++) {
		if (!*p)
			return NULL;
		p = stepOne(p);
	}
	return (char *)p;
}

int UTF8GetCodepointOffset(const char *str, int index)
{
	const char *p = UTF8GetCodepointPtr(str, index);
	return p ? (int)(p - str) : -1;
}

int UTF8PointerToCodepointIndex(const char *str, const char *pos)
{
	if (!str || !pos)
		return -1;
	int index = -1;
	for (const char *p = str; p <= pos; p = stepOne(p)) {
		index++;
		if (!*p)
			break;
	}
	return index;
}

int UTF8CopyCodepoints(char *dst, const char *src, int count)
{
	if (count <= 0)
		return 0;
	const char *p = src ? src : "";
	int have = 0;
	while (have < count && *p) {
		p = stepOne(p);
		have++;
	}
	int bytes = (int)(p - (src ? src : p));
	int zeros = count - have;
	if (dst) {
		if (bytes)
			memmove(dst, src, (size_t)bytes);
		memset(dst + bytes, 0, (size_t)zeros);
	}
	return bytes + zeros;
}

// Code point index, or the NUL when the text is shorter.
static char *pointOrEnd(char *str, int index)
{
	char *p = str;
	for (int i = 0; i < index && *p; i++)
		p = (char *)stepOne(p);
	return p;
}

char *UTF8RemoveCodepoints(char *str, int start, int end)
{
	if (!str || end - start <= 0)
		return NULL;
	if (start < 0)
		start = 0;
	char *to = pointOrEnd(str, start);
	char *from = pointOrEnd(to, end - start);
	memmove(to, from, strlen(from) + 1);
	return to;
}

char *strnchr(const char *str, int count, char c)
{
	if (!str)
		return NULL;
	for (int i = 0; i < count; i++) {
		if (str[i] == c)
			return (char *)str + i;
		if (!str[i])
			break;
	}
	return NULL;
}

// ---- Normalisation ------------------------------------------------------------

// Whether the text holds a byte of 0x80 or above (one scan).
static bool hasHighByte(const char *s)
{
	const unsigned char *p = (const unsigned char *)s;
	while (((uintptr_t)p & 15) && *p) {
		if (*p >= 0x80)
			return true;
		p++;
	}
	if ((uintptr_t)p & 15)
		return false;
	for (;;) {
		__m128i v = _mm_load_si128((const __m128i *)p);
		int high = _mm_movemask_epi8(v);
		int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
		if (zero) {
			// Only high bytes before the first NUL count.
			int before = (zero & -zero) - 1;
			return (high & before) != 0;
		}
		if (high)
			return true;
		p += 16;
	}
}

int UTF8HasHighByte(const char *str)
{
	return str && hasHighByte(str);
}

// n units: the caller's small space when it is enough, else a tracked block.
static UChar *unitsFor(UChar *space, int spaceUnits, int n)
{
	if (n <= spaceUnits)
		return space;
	return (UChar *)memTrackMalloc((size_t)n * sizeof(UChar), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void releaseUnits(UChar *space, UChar *units)
{
	if (units != space)
		memTrackFree(units, MEMTRACK_BLOCK_ORDINARY);
}

static void copyInto(char **estr, const char *s, size_t n)
{
	estrClear(estr);
	if (n)
		estrConcat_dbg(estr, s, (uint32_t)n, __FILE__, __LINE__);
}

// Canonical reordering inside ICU sorts a run of non-starters by insertion,
// quadratic in the run. A run longer than this many code points goes through
// nfcPresorted instead.
enum { kNfcRunLimit = 30 };

// True when the text holds a run of more than kNfcRunLimit code points that
// (after decomposition) may be non-starters.
static bool hasLongMarkRun(const UChar *s, int32_t n)
{
	int run = 0;
	for (int32_t i = 0; i < n;) {
		UChar32 c;
		U16_NEXT(s, i, n, c);
		if (c < 0xC0) // no marks, no decompositions
			run = 0;
		else if (u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0)
			run++;
		else
			run = u_getIntPropertyValue(c, UCHAR_TRAIL_CANONICAL_COMBINING_CLASS) != 0;
		if (run > kNfcRunLimit)
			return true;
	}
	return false;
}

// The canonical decomposition of s with every run of non-starters stably
// sorted by combining class (a counting sort: linear), in tracked units;
// NULL on failure. ICU's composition of such text is linear and gives the
// same result as composing s itself.
static UChar *nfdPresorted(const UChar *s, int32_t n, int32_t *outLen)
{
	UErrorCode err = U_ZERO_ERROR;
	const UNormalizer2 *nfd = unorm2_getNFDInstance(&err);
	if (U_FAILURE(err))
		return NULL;
	// A code point takes at least one unit and decomposes into at most 4.
	int32_t cap = n * 4 + 1;
	UChar32 *cps = (UChar32 *)memTrackMalloc((size_t)cap * sizeof(UChar32), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uint8_t *ccs = (uint8_t *)memTrackMalloc((size_t)cap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	UChar32 *tmp = (UChar32 *)memTrackMalloc((size_t)cap * sizeof(UChar32), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int32_t count = 0;
	for (int32_t i = 0; i < n;) {
		UChar32 c;
		U16_NEXT(s, i, n, c);
		UChar d[32];
		err = U_ZERO_ERROR;
		int32_t dl = unorm2_getDecomposition(nfd, c, d, 32, &err);
		if (U_FAILURE(err) || dl < 0) {
			cps[count++] = c;
			continue;
		}
		for (int32_t j = 0; j < dl;) {
			UChar32 dc;
			U16_NEXT(d, j, dl, dc);
			cps[count++] = dc;
		}
	}
	for (int32_t i = 0; i < count; i++)
		ccs[i] = u_getCombiningClass(cps[i]);
	for (int32_t i = 0; i < count;) {
		if (!ccs[i]) {
			i++;
			continue;
		}
		int32_t end = i;
		while (end < count && ccs[end])
			end++;
		if (end - i > 1) {
			int32_t start[257] = {0};
			for (int32_t k = i; k < end; k++)
				start[ccs[k] + 1]++;
			for (int c = 1; c < 257; c++)
				start[c] += start[c - 1];
			for (int32_t k = i; k < end; k++)
				tmp[start[ccs[k]]++] = cps[k];
			memcpy(cps + i, tmp, (size_t)(end - i) * sizeof(UChar32));
		}
		i = end;
	}
	UChar *out = (UChar *)memTrackMalloc((size_t)(count * 2 + 1) * sizeof(UChar), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int32_t len = 0;
	for (int32_t i = 0; i < count; i++)
		U16_APPEND_UNSAFE(out, len, cps[i]); // room for two units each
	out[len] = 0;
	memTrackFree(tmp, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ccs, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(cps, MEMTRACK_BLOCK_ORDINARY);
	*outLen = len;
	return out;
}

void UTF8NormalizeString(const char *str, char **estr)
{
	if (!HK_CHECK(estr, "pestrNormalized", NULL))
		return;
	if (!*estr)
		estrCreate(estr);
	estrClear(estr);
	if (!str)
		return;
	if (!hasHighByte(str)) {
		copyInto(estr, str, strlen(str));
		return;
	}
	UErrorCode err = U_ZERO_ERROR;
	udata_setCommonData(&U_ICUDATA_ENTRY_POINT, &err); // the data is usually in place already
	err = U_ZERO_ERROR;
	const UNormalizer2 *nfc = unorm2_getNFCInstance(&err);
	if (U_FAILURE(err)) {
		ICU_CHECK(err, "unorm2_getNFCInstance failed with err=%d");
		copyInto(estr, str, strlen(str));
		return;
	}
	int cwSrcLength = UTF8ToWideStrConvert(str, NULL, 0);
	if (cwSrcLength <= 0) {
		assertmsgf(cwSrcLength > 0, "UTF8NormalizeString - UTF8ToWideStrConvert returned %d", cwSrcLength);
		copyInto(estr, str, strlen(str));
		return;
	}
	UChar small[256];
	UChar *src = unitsFor(small, 128, cwSrcLength + 1);
	UTF8ToWideStrConvert(str, (wchar_t *)src, cwSrcLength + 1);
	// ICU's check composes a segment to compare it, so a long run goes
	// presorted straight to the normaliser, which gives NFC's result either way.
	UBool normalized = false;
	int32_t sortedLen = 0;
	UChar *sorted = hasLongMarkRun(src, cwSrcLength) ? nfdPresorted(src, cwSrcLength, &sortedLen) : NULL;
	if (sorted) {
		releaseUnits(small, src);
		src = sorted;
		cwSrcLength = sortedLen;
	} else
		normalized = unorm2_isNormalized(nfc, src, cwSrcLength, &err);
	if (U_FAILURE(err)) {
		ICU_CHECK(err, "unorm2_isNormalized failed with err=%d");
		copyInto(estr, str, strlen(str));
	} else if (normalized) {
		copyInto(estr, str, strlen(str));
	} else {
		int32_t len = unorm2_normalize(nfc, src, cwSrcLength, NULL, 0, &err);
		if (err == U_BUFFER_OVERFLOW_ERROR) {
			err = U_ZERO_ERROR;
			UChar *dst = unitsFor(small + 128, 128, len + 1);
			len = unorm2_normalize(nfc, src, cwSrcLength, dst, len + 1, &err);
			if (U_SUCCESS(err)) {
				dst[len] = 0;
				int bytes = WideToUTF8StrConvert((const wchar_t *)dst, NULL, 0);
				estrSetSize_dbg(estr, (uint32_t)bytes, __FILE__, __LINE__);
				WideToUTF8StrConvert((const wchar_t *)dst, *estr, bytes + 1);
				estrForceSize_dbg(estr, (uint32_t)bytes, __FILE__, __LINE__);
			} else {
				copyInto(estr, str, strlen(str));
			}
			releaseUnits(small + 128, dst);
		} else {
			copyInto(estr, str, strlen(str));
		}
	}
	releaseUnits(small, src);
}

void UTF8NormalizeStringInPlace(char **str)
{
	if (!str || !*str || !**str)
		return;
	char *normalized = NULL;
	estrStackCreate(&normalized, ESTR_SCRATCH_TEMP_CAPACITY);
	UTF8NormalizeString(*str, &normalized);
	memTrackFree(*str, MEMTRACK_BLOCK_ORDINARY);
	uint32_t n = estrLength(&normalized);
	*str = (char *)memTrackDup(n + 1, normalized, __FILE__, __LINE__);
	estrDestroy(&normalized);
}


// ---- Case maps ------------------------------------------------------------------

struct CaseTables {
	int8_t up[256];
	int8_t down[256];
	constexpr CaseTables() : up(), down()
	{
		for (int c = 'a'; c <= 'z'; c++)
			up[c] = -32;
		for (int c = 0xe0; c <= 0xfe; c++)
			if (c != 0xf7)
				up[c] = -32;
		for (int c = 'A'; c <= 'Z'; c++)
			down[c] = 32;
		for (int c = 0xc0; c <= 0xde; c++)
			if (c != 0xd7)
				down[c] = 32;
	}
};
static constexpr CaseTables sCase;

wchar_t UnicodeToUpper(wchar_t c)
{
	unsigned u = (unsigned)(uint16_t)c;
	if (u < 256)
		return u == 0xff ? (wchar_t)0x178 : (wchar_t)(u + sCase.up[u]);
	if (u >= 0xd800 && u <= 0xdfff)
		return c;
	UChar32 m = u_toupper((UChar32)u);
	return m <= 0xffff ? (wchar_t)m : c;
}

wchar_t UnicodeToLower(wchar_t c)
{
	unsigned u = (unsigned)(uint16_t)c;
	if (u < 256)
		return (wchar_t)(u + sCase.down[u]);
	if (u >= 0xd800 && u <= 0xdfff)
		return c;
	UChar32 m = u_tolower((UChar32)u);
	return m <= 0xffff ? (wchar_t)m : c;
}

wchar_t UnicodeToUpperTurkish(wchar_t c)
{
	if (c == L'i')
		return (wchar_t)0x130;
	if (c == (wchar_t)0x131)
		return L'I';
	return UnicodeToUpper(c);
}

wchar_t UnicodeToLowerTurkish(wchar_t c)
{
	if (c == (wchar_t)0x130)
		return L'i';
	if (c == L'I')
		return (wchar_t)0x131;
	return UnicodeToLower(c);
}

int UTF8StrnicmpLang(const char *a, const char *b, int n, int language)
{
	if (n <= 0 || !a || !b)
		return 0;
	bool turkish = language == UTF8_LANGUAGE_TURKISH;
	int diff = 0;
	for (int i = 0; i < n; i++) {
		const char *na = NULL, *nb = NULL;
		wchar_t ca = (wchar_t)UTF8ToCodepoint(a, &na);
		wchar_t cb = (wchar_t)UTF8ToCodepoint(b, &nb);
		ca = turkish ? UnicodeToLowerTurkish(ca) : UnicodeToLower(ca);
		cb = turkish ? UnicodeToLowerTurkish(cb) : UnicodeToLower(cb);
		diff = (int)(uint16_t)ca - (int)(uint16_t)cb;
		if (diff || !na || !nb)
			break;
		a = na;
		b = nb;
	}
	return diff;
}

void UTF8ConversionSelfTest(void)
{
	const wchar_t ws_src[] = {(wchar_t)0xf123, (wchar_t)0x00f1, (wchar_t)0x000f, (wchar_t)0x8000, (wchar_t)0x0080,
		0};
	char utf8[32];
	wchar_t ws_test[8];
	int m = WideToUTF8StrConvert(ws_src, NULL, 0);
	int n = WideToUTF8StrConvert(ws_src, utf8, (int)sizeof(utf8));
	// clang-format off
	assert(m==n);
	// clang-format on
	int k = UTF8ToWideStrConvert(utf8, NULL, 0);
	int l = UTF8ToWideStrConvert(utf8, ws_test, 8);
	// clang-format off
	assert(k==l);
	// clang-format on
	assert(!memcmp(ws_src, ws_test, sizeof(ws_src)));
	wchar_t i = UTF8ToWideChar(utf8);
	assert(i == ws_src[0]);
}

// ---- ICU's heap -------------------------------------------------------------------------

// ICU hands zero sizes to none of these (it keeps its own empty block).
static void *U_CALLCONV icuAlloc(const void *, size_t size)
{
	return memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void *U_CALLCONV icuRealloc(const void *, void *mem, size_t size)
{
	return memTrackRealloc(mem, size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void U_CALLCONV icuFree(const void *, void *mem)
{
	if (mem)
		memTrackFree(mem, MEMTRACK_BLOCK_ORDINARY);
}

bool utf8UseTrackedHeapForICU(void)
{
	UErrorCode err = U_ZERO_ERROR;
	u_setMemoryFunctions(NULL, icuAlloc, icuRealloc, icuFree, &err);
	return U_SUCCESS(err);
}
