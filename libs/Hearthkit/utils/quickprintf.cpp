// The printf engine (see quickprintf.h): one pass over the format, digits
// produced backwards and reversed in place, no allocation, locale or lock.
// Anything it does not render goes whole to the runtime formatter.
#include "quickprintf.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "autorun.h"
#include "crtprintf.h"
#include "faststring.h"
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
};

// The integer emitter. base16 selects hex with the given digit table.
// Writes nothing and ends the call cut when fewer than 2 bytes remain; drops
// the number whole when it and a NUL do not fit.
template <typename U>
inline void emitInteger(Out &o, U value, bool negative, bool isSigned, const char *hexDigits, int width, int precision,
	char pad)
{
	int remaining = o.remaining;
	if (remaining < 2) {
		o.out += remaining;
		o.remaining = 0;
		return;
	}
	char *start = o.out;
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
	if (remaining < 2) {
		o.out += remaining;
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
	} else {
		if (o.remaining > 0)
			*o.out = 0;
		o.out += o.remaining;
		o.remaining = 0;
	}
}

// The main loop. limit is the smaller of size and count; counted tells
// whether count < size (then the end is no cut). Returns INT_MIN when the
// format has to go to the fallback.
int engineFormat(char *buffer, unsigned limit, bool counted, const char *format, va_list args)
{
	if (limit > INT_MAX)
		limit = INT_MAX;
	Out o = { buffer, (int)limit };
	va_list ap;
	va_copy(ap, args);
	const char *f = format;
	while (o.remaining >= 0) {
		char c = *f;
		if (!c)
			break;
		if (c != '%') {
			if (o.remaining > 0)
				*o.out++ = c;
			o.remaining--;
			f++;
			continue;
		}
		const char *d = f + 1;
		char pad = *d == '0' ? '0' : ' ';
		int width = 0;
		bool widthDigits = false;
		while (*d >= '0' && *d <= '9') {
			width = width * 10 + (*d++ - '0');
			widthDigits = true;
		}
		int precision = -1;
		if (*d == '.') {
			if (!widthDigits)
				width = 1;
			d++;
			precision = 0;
			while (*d >= '0' && *d <= '9')
				precision = precision * 10 + (*d++ - '0');
		}
		char conv = *d;
		if (conv == 'I') {
			if (d[1] != '6' || d[2] != '4')
				goto fallback;
			char c3 = d[3];
			if (!(c3 == 'd' || c3 == 'i' || c3 == 'u' || c3 == 'x' || c3 == 'X'))
				goto fallback;
			d += 3;
			if (c3 == 'd' || c3 == 'i') {
				int64_t v = va_arg(ap, int64_t);
				bool neg = v < 0;
				emitInteger<uint64_t>(o, neg ? (uint64_t)0 - (uint64_t)v : (uint64_t)v, neg, true, NULL, width,
					precision, pad);
			} else {
				uint64_t v = va_arg(ap, uint64_t);
				emitInteger<uint64_t>(o, v, false, false, c3 == 'u' ? NULL : (c3 == 'x' ? kHexLower : kHexUpper),
					width, precision, pad);
			}
			f = d + 1;
			continue;
		}
		switch (conv) {
		case 'd':
		case 'i': {
			int32_t v = va_arg(ap, int32_t);
			bool neg = v < 0;
			emitInteger<uint32_t>(o, neg ? 0u - (uint32_t)v : (uint32_t)v, neg, true, NULL, width, precision, pad);
			break;
		}
		case 'u':
			emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, NULL, width, precision, pad);
			break;
		case 'x':
			emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, kHexLower, width, precision, pad);
			break;
		case 'X':
			emitInteger<uint32_t>(o, va_arg(ap, uint32_t), false, false, kHexUpper, width, precision, pad);
			break;
		case 'p':
			emitInteger<uintptr_t>(o, (uintptr_t)va_arg(ap, void *), false, false, kHexLower, width, precision, pad);
			break;
		case 's': {
			if (width || precision >= 0)
				goto fallback;
			const char *s = va_arg(ap, const char *);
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
			break;
		}
		case 'c': {
			if (width || precision >= 0)
				goto fallback;
			char ch = (char)va_arg(ap, int);
			if (o.remaining > 0)
				*o.out++ = ch;
			o.remaining--;
			break;
		}
		case '%':
			if (width || precision >= 0)
				goto fallback;
			if (o.remaining > 0)
				*o.out++ = '%';
			o.remaining--;
			break;
		case 'f': {
			double v = va_arg(ap, double);
			if (!(v > -kFloatLimit && v < kFloatLimit))
				goto fallback;
			if (width == 0 && precision < 0) {
				emitPlainFloat(o, v);
			} else {
				int p = precision < 0 ? 6 : precision;
				if (width > 1 || p > 9 || fabs(v) > 1000000.0)
					goto fallback;
				emitPrecisionFloat(o, v, p);
			}
			break;
		}
		case 'A':
			emitAddress(o, va_arg(ap, uint32_t));
			break;
		default:
			goto fallback;
		}
		f = d + 1;
	}
	va_end(ap);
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

fallback:
	va_end(ap);
	return INT_MIN;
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

extern "C" int quick_vscprintf(const char *format, va_list args)
{
	size_t len = strlen(format);
	char *copy = (char *)HK_ALLOCA(len + 1);
	fast_strcpy_s(copy, (unsigned)(len + 1), format);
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
	return crt_vscprintf(copy, args);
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
