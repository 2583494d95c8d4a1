// The printf engine (see quickprintf.h): one pass over the format, digits
// produced backwards and reversed in place, no allocation, locale or lock.
// Anything it does not render goes whole to the runtime formatter.
#include "quickprintf.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <windows.h>

#include "autorun.h"
#include "crtprintf.h"
#include "superassert.h"
#include "threadutil.h"

namespace {

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// The single-precision limits: plain floats outside them go to the fallback.
const double kFloatLimit = 3.4028234663852886e38;

const uint32_t kPow10[10] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000 };

struct Out {
	char *out;
	int remaining;
	// The counted forms with count below size: the text is the first count
	// characters of the whole result, so a number at the end is cut, not
	// dropped.
	bool counted;
};

// Counted forms: writes the first o.remaining characters of the number's
// whole text (what the emitter below writes when it fits) and ends the call.
template <typename U>
void emitIntegerClipped(Out &o, U value, bool negative, bool isSigned, const char *hexDigits, int width,
	int precision, char pad)
{
	char digits[24];
	int nd = 0;
	do {
		unsigned d = hexDigits ? (unsigned)(value & 15) : (unsigned)(value % 10);
		digits[nd++] = hexDigits ? hexDigits[d] : (char)('0' + d);
		value = hexDigits ? value >> 4 : value / 10;
	} while (value);
	int signLen = negative ? 1 : 0;
	int64_t total = signLen + nd;
	if (width > total)
		total = width;
	if (precision > total)
		total = precision;
	int64_t padCount = total - signLen - nd;
	// Character i before the sign moves past leading spaces: the sign, the
	// pad characters (raw position p counts from the units digit), the digits.
	auto body = [&](int64_t i) -> char {
		if (i < signLen)
			return '-';
		int64_t k = i - signLen;
		if (k < padCount) {
			int64_t p = total - 1 - k;
			return p < precision ? '0' : pad;
		}
		return digits[nd - 1 - (k - padCount)];
	};
	int64_t spaces = 0;
	if (isSigned && negative && total > 1 && body(1) == ' ') {
		int64_t j = 1;
		while (j < total && body(j) == ' ')
			j++;
		spaces = j - 1;
	}
	int64_t n = total < o.remaining ? total : o.remaining;
	for (int64_t i = 0; i < n; i++)
		o.out[i] = !spaces ? body(i) : (i < spaces ? ' ' : (i == spaces ? '-' : body(i)));
	o.out += n;
	o.remaining -= (int)n;
}

// The integer emitter. base16 selects hex with the given digit table.
// Writes nothing and ends the call cut when fewer than 2 bytes remain; drops
// the number whole when it and a NUL do not fit (the counted forms cut it).
template <typename U>
inline void emitInteger(Out &o, U value, bool negative, bool isSigned, const char *hexDigits, int width, int precision,
	char pad)
{
	int remaining = o.remaining;
	if (remaining < 2) {
		if (o.counted) {
			emitIntegerClipped<U>(o, value, negative, isSigned, hexDigits, width, precision, pad);
			return;
		}
		o.out += remaining;
		o.remaining = 0;
		return;
	}
	char *start = o.out;
	const U original = value;
	int count = 0;
	if (negative)
		start[count++] = '-';
	int signLen = count;
	if (hexDigits) {
		do {
			start[count++] = hexDigits[value & 15];
			value >>= 4;
		} while (value && count < remaining);
	} else if (sizeof(U) > 4 && (value >> 31 >> 1)) {
		do {
			U q = value / 10;
			start[count++] = (char)('0' + (unsigned)(value - q * 10));
			value = q;
		} while (value && count < remaining);
	} else {
		uint32_t v = (uint32_t)value;
		do {
			uint32_t q = v / 10;
			start[count++] = (char)('0' + (v - q * 10));
			v = q;
		} while (v && count < remaining);
	}
	while ((count < width || count < precision) && count < remaining) {
		start[count] = count < precision ? '0' : pad;
		count++;
	}
	if (count < remaining) {
		start[count] = 0;
		for (char *a = start + signLen, *b = start + count - 1; a < b; a++, b--) {
			char t = *a;
			*a = *b;
			*b = t;
		}
		if (isSigned && negative && count > 1 && start[1] == ' ') {
			int j = 1;
			while (j < count && start[j] == ' ')
				j++;
			memset(start, ' ', (size_t)(j - 1));
			start[j - 1] = '-';
		}
		o.out += count;
		o.remaining = remaining - count;
	} else if (o.counted) {
		emitIntegerClipped<U>(o, original, negative, isSigned, hexDigits, width, precision, pad);
	} else {
		start[0] = 0;
		o.out += remaining;
		o.remaining = 0;
	}
}

// "%f" without width or precision: six decimals cut, in doubles.
inline void emitPlainFloat(Out &o, double v)
{
	int remaining = o.remaining;
	// The counted forms keep the characters that fit, down to one.
	if (remaining < (o.counted ? 1 : 2)) {
		o.out += remaining > 0 ? remaining : 0;
		o.remaining = 0;
		return;
	}
	char *out = o.out;
	int count = 0;
	if (v < 0) {
		out[count++] = '-';
		v = -v;
	}
	int e = 0;
	while (v >= 10) {
		v *= 0.1;
		e++;
	}
	for (int i = e; i >= -6; i--) {
		if (count >= remaining)
			break;
		int d = (int)v;
		out[count++] = (char)('0' + d);
		v -= d;
		if (i == 0 && count < remaining)
			out[count++] = '.';
		v *= 10;
	}
	o.out += count;
	o.remaining = remaining - count;
}

// Float with a precision or width 1 (the caller checked the limits).
inline void emitPrecisionFloat(Out &o, double v, int precision)
{
	double mag = fabs(v);
	uint32_t ip = (uint32_t)mag;
	double fp = mag - ip;
	if (v < 0 && o.remaining > 0) {
		*o.out++ = '-';
		o.remaining--;
	}
	uint32_t jp = 0;
	if (precision == 0) {
		if (fp >= 0.5)
			ip++;
	} else {
		double s = fp * kPow10[precision];
		jp = (uint32_t)s;
		if (s - jp >= 0.5) {
			if (jp == kPow10[precision] - 1) {
				jp = 0;
				ip++;
			} else {
				jp++;
			}
		}
	}
	emitInteger<uint32_t>(o, ip, false, false, NULL, 0, -1, ' ');
	if (precision > 0) {
		if (o.remaining > 0) {
			*o.out++ = '.';
			o.remaining--;
		}
		emitInteger<uint32_t>(o, jp, false, false, NULL, 0, precision, ' ');
	}
}

// "%A": the four bytes in memory order, dotted decimal.
inline void emitAddress(Out &o, uint32_t value)
{
	char tmp[16];
	int n = crtFormatAddress(tmp, value);
	if (n < o.remaining) {
		memcpy(o.out, tmp, (size_t)n);
		o.out += n;
		o.remaining -= n;
	} else if (o.counted) {
		int k = n < o.remaining ? n : o.remaining;
		memcpy(o.out, tmp, (size_t)(k > 0 ? k : 0));
		o.out += k;
		o.remaining -= k;
	} else {
		if (o.remaining > 0)
			*o.out = 0;
		o.out += o.remaining;
		o.remaining = 0;
	}
}

// A parsed engine directive: [0] width ["." precision], then its conversion.
struct EngineDirective {
	char pad;       // '0' when a "0" follows the "%", else ' '
	int width;      // 1 when only a precision is given
	int precision;  // -1: none
};

// Decimal digits at p, saturated at INT_MAX.
inline int engineCount(const char *&p)
{
	int v = 0;
	while (*p >= '0' && *p <= '9') {
		int d = *p++ - '0';
		v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
	}
	return v;
}

// Reads pad, width and precision after the "%"; returns the conversion's
// position.
inline const char *engineParse(const char *d, EngineDirective &dir)
{
	dir.pad = *d == '0' ? '0' : ' ';
	const char *digits = d;
	dir.width = engineCount(d);
	dir.precision = -1;
	if (*d == '.') {
		if (d == digits)
			dir.width = 1;
		d++;
		dir.precision = engineCount(d);
	}
	return d;
}

// "I64" conversions at d (d[0] == 'I'); advances d to the conversion letter.
// False: not one the engine renders.
inline bool engineEmit64(Out &o, const char *&d, const EngineDirective &dir, va_list &ap)
{
	if (d[1] != '6' || d[2] != '4')
		return false;
	char c3 = d[3];
	if (!(c3 == 'd' || c3 == 'i' || c3 == 'u' || c3 == 'x' || c3 == 'X'))
		return false;
	d += 3;
	if (c3 == 'd' || c3 == 'i') {
		int64_t v = va_arg(ap, int64_t);
		bool neg = v < 0;
		emitInteger<uint64_t>(o, neg ? (uint64_t)0 - (uint64_t)v : (uint64_t)v, neg, true, NULL, dir.width,
			dir.precision, dir.pad);
	} else {
		uint64_t v = va_arg(ap, uint64_t);
		emitInteger<uint64_t>(o, v, false, false, c3 == 'u' ? NULL : (c3 == 'x' ? kHexLower : kHexUpper), dir.width,
			dir.precision, dir.pad);
	}
	return true;
}

// "%s" without width or precision: as much as fits; a longer string ends
// the call cut.
inline void emitString(Out &o, const char *s)
{
	if (!s)
		s = "(null)";
	size_t len = strlen(s);
	if (len <= (size_t)o.remaining) {
		memcpy(o.out, s, len);
		o.out += len;
		o.remaining -= (int)len;
	} else {
		memcpy(o.out, s, (size_t)o.remaining);
		o.out += o.remaining;
		o.remaining = -1;
	}
}

// One character (literal, "%c", "%%").
inline void emitChar(Out &o, char c)
{
	if (o.remaining > 0)
		*o.out++ = c;
	o.remaining--;
}

// Renders the directive whose conversion is at d; false when the format has
// to go to the fallback.
inline bool engineEmit(Out &o, const char *&d, const EngineDirective &dir, va_list &ap)
{
	switch (*d) {
	case 'I':
		return engineEmit64(o, d, dir, ap);
	case 'd':
	case 'i': {
		int32_t v = va_arg(ap, int32_t);
		bool neg = v < 0;
		emitInteger<uint32_t>(o, neg ? 0u - (uint32_t)v : (uint32_t)v, neg, true, NULL, dir.width, dir.precision,
			dir.pad);
		return true;
	}
	case 'u':
		emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, NULL, dir.width, dir.precision, dir.pad);
		return true;
	case 'x':
		emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, kHexLower, dir.width, dir.precision, dir.pad);
		return true;
	case 'X':
		emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, kHexUpper, dir.width, dir.precision, dir.pad);
		return true;
	case 'p':
		emitInteger<uintptr_t>(o, (uintptr_t)va_arg(ap, void *), false, false, kHexLower, dir.width, dir.precision,
			dir.pad);
		return true;
	case 's':
		if (dir.width || dir.precision >= 0)
			return false;
		emitString(o, va_arg(ap, const char *));
		return true;
	case 'c':
		if (dir.width || dir.precision >= 0)
			return false;
		emitChar(o, (char)va_arg(ap, int));
		return true;
	case '%':
		if (dir.width || dir.precision >= 0)
			return false;
		emitChar(o, '%');
		return true;
	case 'f': {
		double v = va_arg(ap, double);
		if (!(v > -kFloatLimit && v < kFloatLimit))
			return false;
		if (dir.width == 0 && dir.precision < 0) {
			emitPlainFloat(o, v);
			return true;
		}
		int p = dir.precision < 0 ? 6 : dir.precision;
		if (dir.width > 1 || p > 9 || fabs(v) > 1000000.0)
			return false;
		emitPrecisionFloat(o, v, p);
		return true;
	}
	case 'A':
		emitAddress(o, va_arg(ap, uint32_t));
		return true;
	default:
		return false;
	}
}

// The end of the main loop: the NUL and the result (see quickprintf.h).
inline int engineFinish(const Out &o, char *buffer, unsigned limit, bool counted)
{
	if (o.remaining > 0) {
		*o.out = 0;
		return (int)(o.out - buffer);
	}
	if (counted) {
		buffer[limit] = 0;
		return (int)limit;
	}
	if (limit > 0)
		buffer[limit - 1] = 0;
	return -1;
}

// The main loop. limit is the smaller of size and count; counted tells
// whether count < size (then the end is no cut). Returns INT_MIN when the
// format has to go to the fallback.
int engineFormat(char *buffer, unsigned limit, bool counted, const char *format, va_list args)
{
	if (limit > INT_MAX)
		limit = INT_MAX;
	Out o = { buffer, (int)limit, counted };
	va_list ap;
	va_copy(ap, args);
	const char *f = format;
	while (o.remaining >= 0) {
		char c = *f;
		if (!c)
			break;
		if (c != '%') {
			emitChar(o, c);
			f++;
			continue;
		}
		EngineDirective dir;
		const char *d = engineParse(f + 1, dir);
		if (!engineEmit(o, d, dir, ap)) {
			va_end(ap);
			return INT_MIN;
		}
		f = d + 1;
	}
	// Counted: the text is the start of the whole result, so a fallback
	// directive behind the count still hands the format over. The rest is
	// read without output.
	if (counted && *f) {
		Out skip = { o.out, 0, true };
		for (; *f; f++) {
			if (*f != '%')
				continue;
			EngineDirective dir;
			const char *d = engineParse(f + 1, dir);
			skip.remaining = 0;
			if (!engineEmit(skip, d, dir, ap)) {
				va_end(ap);
				return INT_MIN;
			}
			f = d;
		}
	}
	va_end(ap);
	return engineFinish(o, buffer, limit, counted);
}

// Thread-local slots of stackSprintfCheck: last registered buffer, count.
uint32_t sStackSprintfLastSlot = THREADLOCAL_INVALID;
uint32_t sStackSprintfCountSlot = THREADLOCAL_INVALID;

} // namespace

extern "C" int quick_vsprintf(char *buffer, int size, const char *format, va_list args)
{
	if (size <= 0)
		return -1;
	int r = engineFormat(buffer, (unsigned)size, false, format, args);
	if (r == INT_MIN)
		return crt_vsnprintf(buffer, (size_t)size, format, args);
	return r;
}

extern "C" int quick_vsnprintf_ex(char *buffer, unsigned size, const char *format, va_list args, int *refused)
{
	*refused = 0;
	if (!size)
		return -1;
	int r = engineFormat(buffer, size, false, format, args);
	if (r == INT_MIN)
		return crt_vsnprintf_ex(buffer, size, format, args, refused);
	return r;
}

extern "C" int quick_sprintf(char *buffer, int size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = quick_vsprintf(buffer, size, format, ap);
	va_end(ap);
	return r;
}

extern "C" char *quick_sprintf_returnbuf(char *buffer, int size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	quick_vsprintf(buffer, size, format, ap);
	va_end(ap);
	return buffer;
}

extern "C" int quick_vsnprintf(char *buffer, unsigned size, unsigned count, const char *format, va_list args)
{
	bool counted = count < size;
	unsigned limit = counted ? count : size;
	if (!size)
		return -1;
	int r = engineFormat(buffer, limit, counted, format, args);
	if (r == INT_MIN) {
		if (counted)
			return crt_vsnprintf_count(buffer, size, count, format, args);
		return crt_vsnprintf(buffer, size, format, args);
	}
	return r;
}

extern "C" int quick_snprintf(char *buffer, unsigned size, unsigned count, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = quick_vsnprintf(buffer, size, count, format, ap);
	va_end(ap);
	return r;
}

// Formats up to this long are copied on the stack; longer ones go to the
// process heap, so a format of any length costs a bounded stack.
static const size_t kVscprintfStackCopy = 4096;

extern "C" int64_t quick_vscprintf64(const char *format, va_list args)
{
	size_t len = strlen(format);
	char local[kVscprintfStackCopy];
	char *copy = local;
	if (len >= sizeof(local)) {
		copy = (char *)HeapAlloc(GetProcessHeap(), 0, len + 1);
		// Without the copy the original is measured: the runtime formatter
		// here counts "%F" as "%f" anyway.
		if (!copy)
			return crt_vscprintf64(format, args);
	}
	memcpy(copy, format, len + 1);
	for (char *p = copy; *p; p++) {
		if (*p != '%')
			continue;
		if (p[1] == '%') {
			p++;
			continue;
		}
		if (p[1] == 'F')
			p[1] = 'f';
	}
	int64_t n = crt_vscprintf64(copy, args);
	if (copy != local)
		HeapFree(GetProcessHeap(), 0, copy);
	return n;
}

extern "C" int quick_vscprintf(const char *format, va_list args)
{
	int64_t n = quick_vscprintf64(format, args);
	return n <= INT_MAX ? (int)n : -1;
}

extern "C" char *stackSprintfCheck(char *buffer, const char *file, int line)
{
	if (sStackSprintfLastSlot == THREADLOCAL_INVALID || sStackSprintfCountSlot == THREADLOCAL_INVALID)
		return buffer;
	char *last = (char *)threadLocalGet(sStackSprintfLastSlot);
	if (!last) {
		threadLocalSet(sStackSprintfLastSlot, buffer);
		threadLocalSet(sStackSprintfCountSlot, (void *)(intptr_t)1);
		return buffer;
	}
	if (buffer + STACK_SPRINTF_SIZE > last)
		return buffer;
	intptr_t iIncIndex = (intptr_t)threadLocalGet(sStackSprintfCountSlot);
	assertmsgf(iIncIndex < 128, "Presumed STACK_SPRINTF overflow. Is it in a loop? %s(%d)", file, line);
	threadLocalSet(sStackSprintfLastSlot, buffer);
	threadLocalSet(sStackSprintfCountSlot, (void *)(iIncIndex + 1));
	return buffer;
}

extern "C" void stackSprintfInit(void)
{
	if (sStackSprintfLastSlot == THREADLOCAL_INVALID)
		sStackSprintfLastSlot = threadLocalAlloc();
	if (sStackSprintfCountSlot == THREADLOCAL_INVALID)
		sStackSprintfCountSlot = threadLocalAlloc();
	if (sStackSprintfLastSlot != THREADLOCAL_INVALID)
		threadLocalSet(sStackSprintfLastSlot, NULL);
	if (sStackSprintfCountSlot != THREADLOCAL_INVALID)
		threadLocalSet(sStackSprintfCountSlot, NULL);
}
AUTO_RUN_FIRST(stackSprintfInit, 160);

extern "C" char *strCombine(char *buffer, int size, const char *a, const char *b)
{
	(void)size;
	while (*a)
		*buffer++ = *a++;
	*buffer++ = '/';
	while (*b)
		*buffer++ = *b++;
	*buffer = 0;
	return buffer;
}
