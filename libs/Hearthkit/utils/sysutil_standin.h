// minimal: private stand-ins for the formatting and the assert handler used by
// stringutil, utils, fileutil and zutils until the printf engine and the
// assert handler are in the tree; those replace this file.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

namespace sysutil_standin {

// Small formatter: flags - 0 + space, width and precision (also *), sizes
// h l ll I64 I, conversions d i u x X c s f %. Returns the characters
// written without the NUL, or -1 when the text was cut.
static inline int vformat(char *buf, int size, const char *fmt, va_list ap)
{
	int pos = 0;
	bool cut = false;
	auto put = [&](char c) {
		if (pos < size - 1)
			buf[pos++] = c;
		else
			cut = true;
	};
	for (const char *f = fmt; *f; f++)
	{
		if (*f != '%')
		{
			put(*f);
			continue;
		}
		f++;
		bool left = false, zero = false, plus = false, space = false;
		for (;; f++)
		{
			if (*f == '-') left = true;
			else if (*f == '0') zero = true;
			else if (*f == '+') plus = true;
			else if (*f == ' ') space = true;
			else break;
		}
		int width = 0, prec = -1;
		if (*f == '*') { width = va_arg(ap, int); if (width < 0) { left = true; width = -width; } f++; }
		else while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
		if (*f == '.')
		{
			f++;
			prec = 0;
			if (*f == '*') { prec = va_arg(ap, int); f++; }
			else while (*f >= '0' && *f <= '9') prec = prec * 10 + (*f++ - '0');
		}
		int longness = 0;
		if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { longness = 2; f += 3; }
		else if (*f == 'I') f++;
		else if (*f == 'l' && f[1] == 'l') { longness = 2; f += 2; }
		else if (*f == 'l' || *f == 'h') f++;
		char tmp[400];
		int n = 0;
		const char *body = tmp;
		char sign = 0;
		switch (*f)
		{
		case 'd': case 'i': case 'u': case 'x': case 'X':
		{
			uint64_t v;
			if (*f == 'd' || *f == 'i')
			{
				int64_t s = longness == 2 ? va_arg(ap, int64_t) : va_arg(ap, int);
				if (s < 0) { sign = '-'; v = 0 - (uint64_t)s; } else { v = (uint64_t)s; if (plus) sign = '+'; else if (space) sign = ' '; }
			}
			else
				v = longness == 2 ? va_arg(ap, uint64_t) : va_arg(ap, unsigned int);
			unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
			const char *digits = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
			char rev[32];
			int r = 0;
			do { rev[r++] = digits[v % base]; v /= base; } while (v);
			while (r < prec && r < 30) rev[r++] = '0';
			while (r) tmp[n++] = rev[--r];
			break;
		}
		case 'c':
			tmp[n++] = (char)va_arg(ap, int);
			break;
		case 's':
		{
			body = va_arg(ap, const char *);
			if (!body) body = "(null)";
			n = (int)strlen(body);
			if (prec >= 0 && n > prec) n = prec;
			break;
		}
		case 'f':
		{
			double d = va_arg(ap, double);
			if (prec < 0) prec = 6;
			if (prec > 20) prec = 20;
			if (d < 0) { sign = '-'; d = -d; } else if (plus) sign = '+'; else if (space) sign = ' ';
			double scale = 1;
			for (int i = 0; i < prec; i++) scale *= 10;
			double whole = d * scale + 0.5;
			uint64_t iv = (uint64_t)whole;
			if ((double)iv == whole && (iv & 1)) iv--; // ties to even, as printf does
			char rev[48];
			int r = 0;
			for (int i = 0; i < prec; i++) { rev[r++] = (char)('0' + iv % 10); iv /= 10; }
			if (prec) rev[r++] = '.';
			do { rev[r++] = (char)('0' + iv % 10); iv /= 10; } while (iv);
			while (r) tmp[n++] = rev[--r];
			break;
		}
		case '%':
			tmp[n++] = '%';
			break;
		default:
			return -1;
		}
		int total = n + (sign ? 1 : 0);
		int pad = width > total ? width - total : 0;
		bool zeroPad = zero && !left && *f != 's' && *f != 'c';
		if (!left && !zeroPad) while (pad-- > 0) put(' ');
		if (sign) put(sign);
		if (zeroPad) while (pad-- > 0) put('0');
		for (int i = 0; i < n; i++) put(body[i]);
		if (left) while (pad-- > 0) put(' ');
	}
	if (size > 0)
		buf[pos] = 0;
	return cut ? -1 : pos;
}

static inline int format(char *buf, int size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vformat(buf, size, fmt, ap);
	va_end(ap);
	return r;
}

} // namespace sysutil_standin

namespace sysutil_standin {

// Records the last failed assertion (expression and formatted message) and
// lets the caller continue.
struct LastAssert
{
	char expr[256];
	char msg[1024];
	int count;
};
inline LastAssert gLastAssert;

static inline int assertFailed(const char *expr, const char *file, int line, const char *fmt, ...)
{
	gLastAssert.count++;
	strncpy(gLastAssert.expr, expr, sizeof(gLastAssert.expr) - 1);
	gLastAssert.msg[0] = 0;
	if (fmt)
	{
		va_list ap;
		va_start(ap, fmt);
		vformat(gLastAssert.msg, sizeof(gLastAssert.msg), fmt, ap);
		va_end(ap);
	}
	return 1;
}

} // namespace sysutil_standin
