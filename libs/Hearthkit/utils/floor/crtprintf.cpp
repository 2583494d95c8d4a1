// The runtime formatter with the Windows C runtime's rendering (see
// crtprintf.h). One pass over the format into a bounded sink; floating-point
// digits are exact, generated from the binary value in 9-digit chunks.
#include "crtprintf.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "superassert.h"

namespace {

// ---- Output sink ------------------------------------------------------------

// The length counts in 64 bits: widths and precisions up to INT_MAX each
// make texts far beyond 32 bits, which are then reported as cut.
struct Sink {
	char *buf;     // NULL when only counting
	size_t cap;    // characters that may be stored
	uint64_t len;  // characters produced (stored or not)
};

// One character; stored while room remains, always counted.
inline void sinkPut(Sink &s, char c)
{
	if (s.len < s.cap)
		s.buf[s.len] = c;
	s.len++;
}

// n characters; the part that fits is stored, all are counted.
inline void sinkWrite(Sink &s, const char *p, size_t n)
{
	if (s.len < s.cap) {
		size_t room = s.cap - (size_t)s.len;
		memcpy(s.buf + s.len, p, n < room ? n : room);
	}
	s.len += n;
}

// c n times (nothing for n <= 0); counted in one step however large n is.
inline void sinkRepeat(Sink &s, char c, int64_t n)
{
	if (n <= 0)
		return;
	if (s.len < s.cap) {
		size_t room = s.cap - (size_t)s.len;
		memset(s.buf + s.len, c, (uint64_t)n < room ? (size_t)n : room);
	}
	s.len += (uint64_t)n;
}

// ---- Directive ----------------------------------------------------------------

enum {
	FL_LEFT = 1,
	FL_SIGN = 2,
	FL_SPACE = 4,
	FL_ALT = 8,
	FL_ZERO = 16,
};

enum SizeMod {
	SZ_NONE,
	SZ_CHAR,     // hh
	SZ_SHORT,    // h
	SZ_LONG,     // l (32 bits), also wide for c and s
	SZ_64,       // ll, I64, j
	SZ_32,       // I32, I, z, t
	SZ_LDOUBLE,  // L
	SZ_WIDE,     // w
};

// Writes the field: left padding, prefix (sign, "0x"), zeros, body pieces,
// right padding. bodyLen is the length of what emit() writes.
template <typename Emit>
inline void emitField(Sink &s, int flags, int width, const char *prefix, int prefixLen, int64_t zeros, int64_t bodyLen,
	bool zeroPadAllowed, Emit emit)
{
	int64_t total = prefixLen + zeros + bodyLen;
	int64_t pad = width > total ? width - total : 0;
	if (!(flags & FL_LEFT)) {
		if ((flags & FL_ZERO) && zeroPadAllowed) {
			sinkWrite(s, prefix, (size_t)prefixLen);
			sinkRepeat(s, '0', pad + zeros);
			emit();
			return;
		}
		sinkRepeat(s, ' ', pad);
	}
	sinkWrite(s, prefix, (size_t)prefixLen);
	sinkRepeat(s, '0', zeros);
	emit();
	if (flags & FL_LEFT)
		sinkRepeat(s, ' ', pad);
}

// ---- Integers -----------------------------------------------------------------

// d i u o x X p: digits of the magnitude, sign or "0x" prefix, precision
// zeros and padding; a precision turns the "0" flag off.
void formatInteger(Sink &s, char conv, int flags, int width, int precision, uint64_t value, bool negative)
{
	char digits[24];
	char *end = digits + sizeof(digits);
	char *p = end;
	if (conv == 'x' || conv == 'X') {
		const char *hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
		if (value >> 32) {
			while (value) {
				*--p = hex[value & 15];
				value >>= 4;
			}
		} else {
			uint32_t v = (uint32_t)value;
			while (v) {
				*--p = hex[v & 15];
				v >>= 4;
			}
		}
	} else if (conv == 'o') {
		while (value) {
			*--p = (char)('0' + (value & 7));
			value >>= 3;
		}
	} else {
		while (value >> 32) {
			uint64_t q = value / 10;
			*--p = (char)('0' + (unsigned)(value - q * 10));
			value = q;
		}
		uint32_t v = (uint32_t)value;
		while (v) {
			uint32_t q = v / 10;
			*--p = (char)('0' + (v - q * 10));
			v = q;
		}
	}
	int ndigits = (int)(end - p);
	bool isZero = ndigits == 0;

	char prefix[2];
	int prefixLen = 0;
	if (conv == 'd' || conv == 'i') {
		if (negative)
			prefix[prefixLen++] = '-';
		else if (flags & FL_SIGN)
			prefix[prefixLen++] = '+';
		else if (flags & FL_SPACE)
			prefix[prefixLen++] = ' ';
	} else if ((conv == 'x' || conv == 'X') && (flags & FL_ALT) && !isZero) {
		prefix[0] = '0';
		prefix[1] = conv;
		prefixLen = 2;
	}

	bool zeroPad = true;
	if (precision < 0)
		precision = 1;
	else
		zeroPad = false; // a precision turns the "0" flag off
	int zeros = precision > ndigits ? precision - ndigits : 0;
	if (conv == 'o' && (flags & FL_ALT) && zeros == 0 && (ndigits == 0 || *p != '0'))
		zeros = 1;

	emitField(s, flags, width, prefix, prefixLen, zeros, ndigits, zeroPad, [&] { sinkWrite(s, p, (size_t)ndigits); });
}

// ---- Strings ------------------------------------------------------------------

// UTF-8 of a code point below 0x110000 into out (1 to 4 bytes); the count.
int utf8Encode(uint32_t cp, char *out)
{
	if (cp < 0x80) {
		out[0] = (char)cp;
		return 1;
	}
	if (cp < 0x800) {
		out[0] = (char)(0xC0 | (cp >> 6));
		out[1] = (char)(0x80 | (cp & 0x3F));
		return 2;
	}
	if (cp < 0x10000) {
		out[0] = (char)(0xE0 | (cp >> 12));
		out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
		out[2] = (char)(0x80 | (cp & 0x3F));
		return 3;
	}
	out[0] = (char)(0xF0 | (cp >> 18));
	out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
	out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
	out[3] = (char)(0x80 | (cp & 0x3F));
	return 4;
}

// Next code point of a UTF-16 string; an unpaired surrogate gives U+FFFD.
inline uint32_t utf16Next(const uint16_t *&w)
{
	uint32_t c = *w++;
	if (c >= 0xD800 && c < 0xDC00) {
		if (*w >= 0xDC00 && *w < 0xE000)
			return 0x10000 + ((c - 0xD800) << 10) + (*w++ - 0xDC00);
		return 0xFFFD;
	}
	if (c >= 0xDC00 && c < 0xE000)
		return 0xFFFD;
	return c;
}

// %S / %ls: a UTF-16 string as UTF-8, the precision counting bytes of whole
// characters; NULL prints "(null)".
void formatWideString(Sink &s, int flags, int width, int precision, const uint16_t *w)
{
	static const uint16_t kNull[] = { '(', 'n', 'u', 'l', 'l', ')', 0 };
	if (!w)
		w = kNull;
	// Bytes that fit the precision, never splitting a character.
	int bytes = 0;
	for (const uint16_t *q = w; *q;) {
		char tmp[4];
		int n = utf8Encode(utf16Next(q), tmp);
		if (precision >= 0 && bytes + n > precision)
			break;
		bytes += n;
	}
	emitField(s, flags, width, "", 0, 0, bytes, true, [&] {
		int left = bytes;
		for (const uint16_t *q = w; left > 0;) {
			char tmp[4];
			int n = utf8Encode(utf16Next(q), tmp);
			sinkWrite(s, tmp, (size_t)n);
			left -= n;
		}
	});
}

// ---- Floating point -------------------------------------------------------------

// Exact decimal digits of a finite non-negative double, rounded to nearest
// (ties to even) at a given position. value = 0.d[0]d[1]... x 10^dp; digits
// past n are zeros. Zero has n == 0, dp == 1.
struct Decimal {
	char d[1160];
	int n;
	int dp;
};

inline uint32_t divmod1e9(uint64_t num, uint32_t *rem)
{
	// num / 1e9 with a quotient below 2^32 (the high word is below 1e9): one
	// divl in GCC extended asm; other compilers (MSVC) divide in C.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
	uint32_t q, r;
	__asm__("divl %4" : "=a"(q), "=d"(r) : "a"((uint32_t)num), "d"((uint32_t)(num >> 32)), "r"(1000000000u));
	*rem = r;
	return q;
#else
	*rem = (uint32_t)(num % 1000000000u);
	return (uint32_t)(num / 1000000000u);
#endif
}

// Writes the 9 digits of v (< 1e9), leading zeros included.
inline void put9(char *out, uint32_t v)
{
	for (int i = 8; i >= 0; i--) {
		uint32_t q = v / 10;
		out[i] = (char)('0' + (v - q * 10));
		v = q;
	}
}

// Decimal digits of an integer below 2^64 (no leading zeros); returns count.
int u64Digits(uint64_t v, char *out)
{
	char tmp[24];
	char *p = tmp + sizeof(tmp);
	while (v >> 32) {
		uint64_t q = v / 1000000000u;
		uint32_t r = (uint32_t)(v - q * 1000000000u);
		p -= 9;
		put9(p, r);
		v = q;
	}
	uint32_t w = (uint32_t)v;
	while (w) {
		uint32_t q = w / 10;
		*--p = (char)('0' + (w - q * 10));
		w = q;
	}
	int n = (int)(tmp + sizeof(tmp) - p);
	memcpy(out, p, (size_t)n);
	return n;
}

// Decimal digits of m * 2^shift (m below 2^53, shift up to 971).
int bigIntDigits(uint64_t m, int shift, char *out)
{
	uint32_t w[34];
	memset(w, 0, sizeof(w));
	int word = shift >> 5, bit = shift & 31;
	w[word] = (uint32_t)(m << bit);
	uint64_t hi = bit ? (m >> (32 - bit)) : (m >> 32);
	w[word + 1] = (uint32_t)hi;
	w[word + 2] = bit ? (uint32_t)(m >> (64 - bit)) : 0;
	int nw = word + 3;
	while (nw > 0 && w[nw - 1] == 0)
		nw--;
	// Chunks of 9 digits, least significant first.
	uint32_t chunks[40];
	int nc = 0;
	while (nw > 0) {
		uint32_t rem = 0;
		for (int i = nw - 1; i >= 0; i--) {
			uint64_t cur = ((uint64_t)rem << 32) | w[i];
			w[i] = divmod1e9(cur, &rem);
		}
		chunks[nc++] = rem;
		while (nw > 0 && w[nw - 1] == 0)
			nw--;
	}
	int n = u64Digits(chunks[nc - 1], out);
	for (int i = nc - 2; i >= 0; i--) {
		put9(out + n, chunks[i]);
		n += 9;
	}
	return n;
}

// Fills dec with the digits of v (finite, >= 0), rounded: fixed mode keeps
// `precision` fraction digits, otherwise `precision` + 1 significant digits.
void decimalDigits(double v, bool fixed, int precision, Decimal &dec)
{
	uint64_t bits;
	memcpy(&bits, &v, 8);
	int bexp = (int)((bits >> 52) & 0x7FF);
	uint64_t m = bits & 0xFFFFFFFFFFFFFull;
	if (bexp == 0) {
		if (m == 0) {
			dec.n = 0;
			dec.dp = 1;
			return;
		}
		bexp = 1;
	} else {
		m |= 1ull << 52;
	}
	int e = bexp - 1075; // v = m * 2^e

	const int cap = (int)sizeof(dec.d) - 10;
	int n = 0;
	// Fraction as fixed point: words f[lo..nw) with the binary point above f[nw-1].
	uint32_t f[36];
	int nw = 0, lo = 0;
	if (e >= 0) {
		n = bigIntDigits(m, e, dec.d);
	} else {
		int k = -e;
		uint64_t frac;
		if (k < 64) {
			uint64_t ip = m >> k;
			if (ip)
				n = u64Digits(ip, dec.d);
			frac = m & ((1ull << k) - 1);
		} else {
			frac = m;
		}
		if (frac) {
			// Place frac / 2^k at the top of nw words.
			nw = (k + 31) >> 5;
			int sh = nw * 32 - k; // frac << sh has its point at bit 32*nw
			memset(f, 0, sizeof(f[0]) * (size_t)nw);
			int word = sh >> 5, bit = sh & 31;
			f[word] = (uint32_t)(frac << bit);
			if (word + 1 < nw)
				f[word + 1] = (uint32_t)(bit ? (frac >> (32 - bit)) : (frac >> 32));
			if (word + 2 < nw && bit)
				f[word + 2] = (uint32_t)(frac >> (64 - bit));
			lo = 0;
			while (lo < nw && f[lo] == 0)
				lo++;
		}
	}

	int dp = n;
	int lz = 0;
	int keep = 0;
	bool haveKeep = false;
	if (n > 0) {
		keep = fixed ? n + precision : precision + 1;
		haveKeep = true;
	}
	bool sticky = false;
	while (lo < nw) {
		if (haveKeep && n > keep) {
			sticky = true;
			break;
		}
		// f *= 1e9; the carry out of the top is the next 9 digits.
		uint32_t carry = 0;
		for (int i = lo; i < nw; i++) {
			uint64_t t = (uint64_t)f[i] * 1000000000u + carry;
			f[i] = (uint32_t)t;
			carry = (uint32_t)(t >> 32);
		}
		while (lo < nw && f[lo] == 0)
			lo++;
		if (n == 0) {
			if (carry == 0) {
				lz += 9;
				if (fixed && lz > precision)
					break; // below half a unit of the last place
				continue;
			}
			char tmp[9];
			put9(tmp, carry);
			int z = 0;
			while (tmp[z] == '0')
				z++;
			lz += z;
			memcpy(dec.d, tmp + z, (size_t)(9 - z));
			n = 9 - z;
			dp = -lz;
			keep = fixed ? dp + precision : precision + 1;
			haveKeep = true;
			if (keep < 0)
				break;
		} else {
			if (n + 9 > cap) {
				sticky = true;
				break;
			}
			put9(dec.d + n, carry);
			n += 9;
		}
	}
	if (n == 0 || keep < 0) {
		// Nothing reaches the rounding position.
		dec.n = 0;
		dec.dp = 1;
		return;
	}
	if (n <= keep) {
		while (dec.d[n - 1] == '0')
			n--;
		dec.n = n;
		dec.dp = dp;
		return;
	}
	char rd = dec.d[keep];
	for (int i = keep + 1; i < n && !sticky; i++)
		sticky = dec.d[i] != '0';
	bool up = rd > '5' || (rd == '5' && (sticky || (keep > 0 && ((dec.d[keep - 1] - '0') & 1))));
	n = keep;
	if (up) {
		int i = keep - 1;
		while (i >= 0 && dec.d[i] == '9')
			i--;
		if (i < 0) {
			dec.d[0] = '1';
			n = 1;
			dp++;
		} else {
			dec.d[i]++;
			n = i + 1;
		}
	}
	while (n > 0 && dec.d[n - 1] == '0')
		n--;
	if (n == 0)
		dp = 1;
	dec.n = n;
	dec.dp = dp;
}

// Digit i of dec, "0" outside the stored ones.
inline char decDigit(const Decimal &dec, int i)
{
	return (i >= 0 && i < dec.n) ? dec.d[i] : '0';
}

// Digits rounded to any precision are exact within this many fraction (or
// significant) digits: a double has at most 1074 fraction digits and 767
// significant ones, so every digit past it is a zero.
const int kMaxExactDigits = 1100;

// Writes the value part of a finite float ("123.45", "1.2e+05").
struct FloatBody {
	const Decimal *dec;
	bool expStyle;
	int64_t fracDigits;
	bool point;
	char expChar;
	int exp10;

	int64_t length() const
	{
		int64_t len;
		if (expStyle) {
			int ae = exp10 < 0 ? -exp10 : exp10;
			int ed = ae >= 100 ? 3 : 2;
			len = 1 + 2 + ed;
		} else {
			len = dec->dp > 0 ? dec->dp : 1;
		}
		return len + (point ? 1 : 0) + fracDigits;
	}

	// The digits from decimal position first on, count of them: the known
	// ones through the chunk, the zeros behind them in one repeat, so a
	// precision of two billion costs what its stored digits cost.
	template <typename Put, typename Flush>
	void digits(Sink &s, int first, int64_t count, Put put, Flush flush) const
	{
		int64_t stored = dec->n - first;
		if (stored > count)
			stored = count;
		int i = 0;
		for (; i < stored; i++)
			put(decDigit(*dec, first + i));
		if (i < count) {
			flush();
			sinkRepeat(s, '0', count - i);
		}
	}

	void write(Sink &s) const
	{
		char chunk[64];
		int c = 0;
		auto flush = [&] {
			sinkWrite(s, chunk, (size_t)c);
			c = 0;
		};
		auto put = [&](char ch) {
			chunk[c++] = ch;
			if (c == (int)sizeof(chunk))
				flush();
		};
		if (expStyle) {
			put(decDigit(*dec, 0));
			if (point)
				put('.');
			digits(s, 1, fracDigits, put, flush);
			put(expChar);
			int ae = exp10 < 0 ? -exp10 : exp10;
			put(exp10 < 0 ? '-' : '+');
			if (ae >= 100)
				put((char)('0' + ae / 100));
			put((char)('0' + ae / 10 % 10));
			put((char)('0' + ae % 10));
		} else {
			if (dec->dp > 0)
				digits(s, 0, dec->dp, put, flush);
			else
				put('0');
			if (point)
				put('.');
			if (dec->dp >= 0) {
				digits(s, dec->dp, fracDigits, put, flush);
			} else {
				// Zeros between the point and the first stored digit.
				int64_t lead = -(int64_t)dec->dp < fracDigits ? -(int64_t)dec->dp : fracDigits;
				flush();
				sinkRepeat(s, '0', lead);
				digits(s, 0, fracDigits - lead, put, flush);
			}
		}
		flush();
	}
};

// %a of a finite value (sign prefix given): "0x1.hhhp+d", rounded to the
// precision (ties to even), 13 hex digits without one.
void formatHexFloat(Sink &s, char conv, int flags, int width, int precision, uint64_t bits, const char *prefix,
	int prefixLen)
{
	const bool upper = false;
	const char *hex = "0123456789abcdef";
	int bexp = (int)((bits >> 52) & 0x7FF);
	uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
	int lead;
	int exp2;
	if (bexp == 0) {
		lead = 0;
		exp2 = frac ? -1022 : 0;
	} else {
		lead = 1;
		exp2 = bexp - 1023;
	}
	int digits = precision < 0 ? 13 : precision;
	if (digits < 13) {
		int shift = 52 - 4 * digits;
		uint64_t rem = frac & ((1ull << shift) - 1);
		uint64_t half = 1ull << (shift - 1);
		frac >>= shift;
		uint64_t odd = digits ? (frac & 1) : (uint64_t)(lead & 1);
		if (rem > half || (rem == half && odd)) {
			frac++;
			if (digits == 0 ? frac > 0 : (frac >> (4 * digits)) != 0) {
				lead++;
				frac &= digits ? ((1ull << (4 * digits)) - 1) : 0;
			}
		}
	}
	char body[32];
	int b = 0;
	body[b++] = (char)('0' + lead);
	bool point = digits > 0 || (flags & FL_ALT);
	if (point)
		body[b++] = '.';
	int shown = digits < 13 ? digits : 13;
	for (int i = shown - 1; i >= 0; i--)
		body[b + i] = hex[(frac >> (4 * (shown - 1 - i))) & 15];
	b += shown;
	int extraZeros = digits > 13 ? digits - 13 : 0;
	char tail[8];
	int t = 0;
	tail[t++] = upper ? 'P' : 'p';
	tail[t++] = exp2 < 0 ? '-' : '+';
	int ae = exp2 < 0 ? -exp2 : exp2;
	char ed[5];
	int nd = 0;
	do {
		ed[nd++] = (char)('0' + ae % 10);
		ae /= 10;
	} while (ae);
	while (nd)
		tail[t++] = ed[--nd];
	char pre[4];
	int pl = 0;
	for (int i = 0; i < prefixLen; i++)
		pre[pl++] = prefix[i];
	pre[pl++] = '0';
	pre[pl++] = upper ? 'X' : 'x';
	emitField(s, flags, width, pre, pl, 0, (int64_t)b + extraZeros + t, true, [&] {
		sinkWrite(s, body, (size_t)b);
		sinkRepeat(s, '0', extraZeros);
		sinkWrite(s, tail, (size_t)t);
	});
}

// e E f F g G a: infinities and NaNs as words, otherwise the exact decimal
// digits rounded to the precision and laid out by the conversion.
void formatFloat(Sink &s, char conv, int flags, int width, int precision, double v)
{
	uint64_t bits;
	memcpy(&bits, &v, 8);
	bool negative = (bits >> 63) != 0;
	char prefix[2];
	int prefixLen = 0;
	if (negative)
		prefix[prefixLen++] = '-';
	else if (flags & FL_SIGN)
		prefix[prefixLen++] = '+';
	else if (flags & FL_SPACE)
		prefix[prefixLen++] = ' ';
	bool upper = conv == 'E' || conv == 'F' || conv == 'G';

	if (((bits >> 52) & 0x7FF) == 0x7FF) {
		uint64_t payload = bits & 0xFFFFFFFFFFFFFull;
		const char *text;
		if (!payload)
			text = upper ? "INF" : "inf";
		else if (!(payload >> 51))
			text = upper ? "NAN(SNAN)" : "nan(snan)";
		else if (negative && payload == (1ull << 51))
			text = upper ? "NAN(IND)" : "nan(ind)";
		else
			text = upper ? "NAN" : "nan";
		int len = (int)strlen(text);
		emitField(s, flags, width, prefix, prefixLen, 0, len, false, [&] { sinkWrite(s, text, (size_t)len); });
		return;
	}
	bits &= ~(1ull << 63);
	if (conv == 'a') {
		formatHexFloat(s, conv, flags, width, precision, bits, prefix, prefixLen);
		return;
	}
	double mag;
	memcpy(&mag, &bits, 8);
	if (precision < 0)
		precision = 6;

	Decimal dec;
	FloatBody body;
	body.dec = &dec;
	body.expChar = upper ? 'E' : 'e';
	bool alt = (flags & FL_ALT) != 0;
	char lc = (char)(conv | 0x20);
	if (lc == 'f') {
		decimalDigits(mag, true, precision < kMaxExactDigits ? precision : kMaxExactDigits, dec);
		body.expStyle = false;
		body.fracDigits = precision;
		body.point = precision > 0 || alt;
		body.exp10 = 0;
	} else if (lc == 'e') {
		decimalDigits(mag, false, precision < kMaxExactDigits ? precision : kMaxExactDigits, dec);
		body.expStyle = true;
		body.fracDigits = precision;
		body.point = precision > 0 || alt;
		body.exp10 = dec.n ? dec.dp - 1 : 0;
	} else { // g
		int P = precision == 0 ? 1 : precision;
		decimalDigits(mag, false, P - 1 < kMaxExactDigits ? P - 1 : kMaxExactDigits, dec);
		int X = dec.n ? dec.dp - 1 : 0;
		int sig = dec.n; // significant digits without trailing zeros
		if (X < P && X >= -4) {
			body.expStyle = false;
			body.fracDigits = alt ? (int64_t)P - 1 - X : (sig - (X + 1) > 0 ? sig - (X + 1) : 0);
			if (!dec.n) {
				dec.dp = 1;
			}
		} else {
			body.expStyle = true;
			body.fracDigits = alt ? P - 1 : (sig - 1 > 0 ? sig - 1 : 0);
		}
		body.exp10 = X;
		body.point = body.fracDigits > 0 || alt;
	}
	emitField(s, flags, width, prefix, prefixLen, 0, body.length(), true, [&] { body.write(s); });
}

// ---- The format loop --------------------------------------------------------------

// A directive the runtime refuses is asserted through HK_CHECK (a "break"
// answer stops in the debugger); the call then gives -1 and an empty text.
#define CRT_INCORRECT_SPECIFIER "(\"Incorrect format specifier\", 0)"

// One parsed directive: "%" flags width ["." precision] [size] conversion.
struct Directive {
	int flags;
	int width;
	int precision; // -1: none
	SizeMod size;
	char conv;
};

// Decimal digits at p, saturated at INT_MAX (a larger field only makes the
// text too long, which the caller reports as a cut).
inline int parseCount(const char *&p)
{
	int v = 0;
	while (*p >= '0' && *p <= '9') {
		int d = *p++ - '0';
		v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
	}
	return v;
}

// Flags "-+ #0" at p.
inline int parseFlags(const char *&p)
{
	int flags = 0;
	for (;; p++) {
		if (*p == '-')
			flags |= FL_LEFT;
		else if (*p == '+')
			flags |= FL_SIGN;
		else if (*p == ' ')
			flags |= FL_SPACE;
		else if (*p == '#')
			flags |= FL_ALT;
		else if (*p == '0')
			flags |= FL_ZERO;
		else
			return flags;
	}
}

// Width: digits, or "*" from the arguments (negative: left-justified). Digits
// right after "*" replace the width taken, as the Windows runtime reads them.
inline void parseWidth(const char *&p, va_list &ap, Directive &d)
{
	d.width = 0;
	if (*p == '*') {
		int w = va_arg(ap, int);
		if (w < 0) {
			d.flags |= FL_LEFT;
			w = w == INT_MIN ? INT_MAX : -w;
		}
		d.width = w;
		p++;
		if (*p >= '0' && *p <= '9')
			d.width = parseCount(p);
	} else {
		d.width = parseCount(p);
	}
}

// Precision after ".": digits (none = 0) or "*" (negative = none).
inline void parsePrecision(const char *&p, va_list &ap, Directive &d)
{
	d.precision = -1;
	if (*p != '.')
		return;
	p++;
	if (*p == '*') {
		d.precision = va_arg(ap, int);
		if (d.precision < 0)
			d.precision = -1;
		p++;
	} else {
		d.precision = parseCount(p);
	}
}

// Length modifier: hh h l ll L w j z t I I32 I64.
inline SizeMod parseSize(const char *&p)
{
	switch (*p) {
	case 'h':
		p++;
		if (*p == 'h') {
			p++;
			return SZ_CHAR;
		}
		return SZ_SHORT;
	case 'l':
		p++;
		if (*p == 'l') {
			p++;
			return SZ_64;
		}
		return SZ_LONG;
	case 'L':
		p++;
		return SZ_LDOUBLE;
	case 'w':
		p++;
		return SZ_WIDE;
	case 'j':
		p++;
		return SZ_64;
	case 'z':
	case 't':
		p++;
		return SZ_32;
	case 'I':
		p++;
		if (p[0] == '6' && p[1] == '4') {
			p += 2;
			return SZ_64;
		}
		if (p[0] == '3' && p[1] == '2')
			p += 2;
		return SZ_32;
	default:
		return SZ_NONE;
	}
}

// Parses the directive after its "%" (reading "*" arguments); false for an
// unfinished one (the format ends inside it).
bool parseDirective(const char *&p, va_list &ap, Directive &d)
{
	d.flags = parseFlags(p);
	parseWidth(p, ap, d);
	parsePrecision(p, ap, d);
	d.size = parseSize(p);
	d.conv = *p;
	if (!d.conv)
		return false;
	p++;
	return true;
}

// d i: the signed argument of the directive's size.
void convertSigned(Sink &s, const Directive &d, va_list &ap)
{
	int64_t v;
	if (d.size == SZ_64)
		v = va_arg(ap, int64_t);
	else if (d.size == SZ_SHORT)
		v = (short)va_arg(ap, int);
	else if (d.size == SZ_CHAR)
		v = (signed char)va_arg(ap, int);
	else
		v = va_arg(ap, int32_t);
	bool neg = v < 0;
	uint64_t mag = neg ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
	formatInteger(s, d.conv, d.flags, d.width, d.precision, mag, neg);
}

// u o x X: the unsigned argument of the directive's size.
void convertUnsigned(Sink &s, const Directive &d, va_list &ap)
{
	uint64_t v;
	if (d.size == SZ_64)
		v = va_arg(ap, uint64_t);
	else if (d.size == SZ_SHORT)
		v = (unsigned short)va_arg(ap, unsigned);
	else if (d.size == SZ_CHAR)
		v = (unsigned char)va_arg(ap, unsigned);
	else
		v = va_arg(ap, uint32_t);
	formatInteger(s, d.conv, d.flags, d.width, d.precision, v, false);
}

// c C: one character, narrow or UTF-16 (written as UTF-8).
void convertChar(Sink &s, const Directive &d, va_list &ap)
{
	bool wide = d.conv == 'C' ? (d.size != SZ_SHORT) : (d.size == SZ_LONG || d.size == SZ_WIDE);
	int c = va_arg(ap, int);
	char tmp[4];
	int n;
	if (wide) {
		uint32_t cp = (uint16_t)c;
		if (cp >= 0xD800 && cp < 0xE000)
			cp = 0xFFFD;
		n = utf8Encode(cp, tmp);
	} else {
		tmp[0] = (char)c;
		n = 1;
	}
	emitField(s, d.flags, d.width, "", 0, 0, n, true, [&] { sinkWrite(s, tmp, (size_t)n); });
}

// s S: a narrow or UTF-16 string; the precision bounds what is read.
void convertString(Sink &s, const Directive &d, va_list &ap)
{
	bool wide = d.conv == 'S' ? (d.size != SZ_SHORT) : (d.size == SZ_LONG || d.size == SZ_WIDE);
	if (wide) {
		formatWideString(s, d.flags, d.width, d.precision, va_arg(ap, const uint16_t *));
		return;
	}
	const char *str = va_arg(ap, const char *);
	if (!str)
		str = "(null)";
	size_t len;
	if (d.precision >= 0) {
		const char *z = (const char *)memchr(str, 0, (size_t)d.precision);
		len = z ? (size_t)(z - str) : (size_t)d.precision;
	} else {
		len = strlen(str);
	}
	emitField(s, d.flags, d.width, "", 0, 0, (int64_t)len, true, [&] { sinkWrite(s, str, len); });
}

// Renders one parsed directive, taking its argument; false when refused.
bool convertDirective(Sink &s, const Directive &d, va_list &ap)
{
	switch (d.conv) {
	case 'd':
	case 'i':
		convertSigned(s, d, ap);
		return true;
	case 'u':
	case 'o':
	case 'x':
	case 'X':
		convertUnsigned(s, d, ap);
		return true;
	case 'p': {
		uintptr_t v = (uintptr_t)va_arg(ap, void *);
		formatInteger(s, 'X', d.flags, d.width, (int)(2 * sizeof(void *)), v, false);
		return true;
	}
	case 'c':
	case 'C':
		convertChar(s, d, ap);
		return true;
	case 's':
	case 'S':
		convertString(s, d, ap);
		return true;
	case 'A': {
		// The engine's address directive, so that a format mixing it with
		// directives the engine hands over keeps its argument list in step.
		char tmp[16];
		int n = crtFormatAddress(tmp, va_arg(ap, uint32_t));
		emitField(s, d.flags, d.width, "", 0, 0, n, false, [&] { sinkWrite(s, tmp, (size_t)n); });
		return true;
	}
	case 'e':
	case 'E':
	case 'f':
	case 'F':
	case 'g':
	case 'G':
	case 'a': {
		double v;
		if (d.size == SZ_LDOUBLE)
			v = (double)va_arg(ap, long double);
		else
			v = va_arg(ap, double);
		formatFloat(s, d.conv, d.flags, d.width, d.precision, v);
		return true;
	}
	case '%':
		sinkPut(s, '%');
		return true;
	case 'n':
		return HK_CHECK(false, "(\"'n' format specifier disabled\", 0)", NULL);
	default:
		return HK_CHECK(false, CRT_INCORRECT_SPECIFIER, NULL);
	}
}

// Formats into the sink: literal runs copied whole, each directive parsed,
// then rendered; false when the format was refused.
bool crtFormat(Sink &s, const char *fmt, va_list &ap)
{
	const char *p = fmt;
	for (;;) {
		const char *run = p;
		while (*p && *p != '%')
			p++;
		if (p != run)
			sinkWrite(s, run, (size_t)(p - run));
		if (!*p)
			return true;
		p++; // past '%'
		Directive d;
		if (!HK_CHECK(parseDirective(p, ap, d), CRT_INCORRECT_SPECIFIER, NULL))
			return false;
		if (!convertDirective(s, d, ap))
			return false;
	}
}

} // namespace

extern "C" int crt_vsnprintf_ex(char *buffer, size_t size, const char *format, va_list args, int *refused)
{
	if (refused)
		*refused = 0;
	if (!size || !buffer)
		return -1;
	Sink s = { buffer, size, 0 };
	va_list ap;
	va_copy(ap, args);
	bool ok = crtFormat(s, format, ap);
	va_end(ap);
	if (!ok) {
		if (refused)
			*refused = 1;
		buffer[0] = 0;
		return -1;
	}
	// Past INT_MAX the length has no int result: a cut like any other.
	if (s.len < size && s.len <= INT_MAX) {
		buffer[s.len] = 0;
		return (int)s.len;
	}
	buffer[s.len < size ? (size_t)s.len : size - 1] = 0;
	return -1;
}

extern "C" int crt_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
	return crt_vsnprintf_ex(buffer, size, format, args, NULL);
}

extern "C" int crt_snprintf(char *buffer, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = crt_vsnprintf(buffer, size, format, ap);
	va_end(ap);
	return r;
}

extern "C" int crt_vsnprintf_count(char *buffer, size_t size, size_t count, const char *format, va_list args)
{
	if (count >= size)
		return crt_vsnprintf(buffer, size, format, args);
	Sink s = { buffer, count, 0 };
	va_list ap;
	va_copy(ap, args);
	bool ok = crtFormat(s, format, ap);
	va_end(ap);
	if (!ok) {
		buffer[0] = 0;
		return -1;
	}
	size_t n = s.len < count ? (size_t)s.len : count;
	buffer[n] = 0;
	return n <= INT_MAX ? (int)n : -1;
}

extern "C" int64_t crt_vscprintf64(const char *format, va_list args)
{
	Sink s = { NULL, 0, 0 };
	va_list ap;
	va_copy(ap, args);
	bool ok = crtFormat(s, format, ap);
	va_end(ap);
	return ok ? (int64_t)s.len : -1;
}

extern "C" int crt_vscprintf(const char *format, va_list args)
{
	int64_t n = crt_vscprintf64(format, args);
	return n <= INT_MAX ? (int)n : -1;
}

extern "C" int crt_scprintf(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = crt_vscprintf(format, ap);
	va_end(ap);
	return r;
}

extern "C" int crtFormatAddress(char *out, uint32_t value)
{
	int n = 0;
	for (int i = 0; i < 4; i++) {
		unsigned b = (value >> (8 * i)) & 255;
		if (i)
			out[n++] = '.';
		if (b >= 100)
			out[n++] = (char)('0' + b / 100);
		if (b >= 10)
			out[n++] = (char)('0' + b / 10 % 10);
		out[n++] = (char)('0' + b % 10);
	}
	return n;
}
