// Private to the runtime modules (timing, filewrapper, winutil): a small
// formatter standing in for the library's printf engine until its header
// lands; then these calls forward to it. Windows forms: %I64d, %Iu, %p as
// 8 upper-case hex digits. No %n.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace hk_runtime_standin {

struct Out {
	char *buf;
	size_t size;
	size_t len; // characters produced (may exceed size - 1)
	void put(char c)
	{
		if (len + 1 < size)
			buf[len] = c;
		len++;
	}
	void pad(char c, int n)
	{
		while (n-- > 0)
			put(c);
	}
};

inline void emitNumber(Out &o, uint64_t v, bool neg, int base, bool upper, int width, int prec,
	bool left, bool zero, char signCh, bool alt)
{
	char digits[72];
	int n = 0;
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	if (v == 0 && prec != 0)
		digits[n++] = '0';
	while (v) {
		digits[n++] = set[v % base];
		v /= base;
	}
	int zeros = prec > n ? prec - n : 0;
	char sign = neg ? '-' : signCh;
	const char *prefix = (alt && base == 16 && n && !(n == 1 && digits[0] == '0')) ? (upper ? "0X" : "0x") : "";
	int body = n + zeros + (sign ? 1 : 0) + (int)strlen(prefix);
	if (!left && !(zero && prec < 0))
		o.pad(' ', width - body);
	if (sign)
		o.put(sign);
	for (const char *p = prefix; *p; p++)
		o.put(*p);
	if (!left && zero && prec < 0)
		o.pad('0', width - body);
	o.pad('0', zeros);
	while (n)
		o.put(digits[--n]);
	if (left)
		o.pad(' ', width - body);
}

inline void emitFloat(Out &o, double d, int width, int prec, bool left, bool zero, char signCh)
{
	if (prec < 0)
		prec = 6;
	if (prec > 17)
		prec = 17;
	bool neg = d < 0;
	if (neg)
		d = -d;
	double scale = 1;
	for (int i = 0; i < prec; i++)
		scale *= 10;
	double r = d * scale + 0.5;
	uint64_t whole = (uint64_t)(d), frac;
	uint64_t all = (uint64_t)r;
	whole = all / (uint64_t)scale;
	frac = all % (uint64_t)scale;
	char tmp[64];
	int n = 0;
	for (int i = 0; i < prec; i++) {
		tmp[n++] = (char)('0' + frac % 10);
		frac /= 10;
	}
	if (prec)
		tmp[n++] = '.';
	do {
		tmp[n++] = (char)('0' + whole % 10);
		whole /= 10;
	} while (whole);
	char sign = neg ? '-' : signCh;
	int body = n + (sign ? 1 : 0);
	if (!left && !zero)
		o.pad(' ', width - body);
	if (sign)
		o.put(sign);
	if (!left && zero)
		o.pad('0', width - body);
	while (n)
		o.put(tmp[--n]);
	if (left)
		o.pad(' ', width - body);
}

// Returns the full length; the buffer holds at most size - 1 characters and
// is always terminated when size > 0.
inline size_t vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
	Out o{buf, size, 0};
	for (const char *p = fmt; p && *p; p++) {
		if (*p != '%') {
			o.put(*p);
			continue;
		}
		const char *start = p++;
		bool left = false, zero = false, alt = false;
		char signCh = 0;
		for (;; p++) {
			if (*p == '-') left = true;
			else if (*p == '0') zero = true;
			else if (*p == '+') signCh = '+';
			else if (*p == ' ') { if (!signCh) signCh = ' '; }
			else if (*p == '#') alt = true;
			else break;
		}
		int width = 0, prec = -1;
		if (*p == '*') {
			width = va_arg(ap, int);
			if (width < 0) { left = true; width = -width; }
			p++;
		} else
			while (*p >= '0' && *p <= '9')
				width = width * 10 + (*p++ - '0');
		if (*p == '.') {
			p++;
			prec = 0;
			if (*p == '*') {
				prec = va_arg(ap, int);
				p++;
			} else
				while (*p >= '0' && *p <= '9')
					prec = prec * 10 + (*p++ - '0');
		}
		int lenBits = 32;
		if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { lenBits = 64; p += 3; }
		else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { p += 3; }
		else if (p[0] == 'I' || p[0] == 'z' || p[0] == 't' || p[0] == 'j') { if (p[0] == 'j') lenBits = 64; p++; }
		else if (p[0] == 'l' && p[1] == 'l') { lenBits = 64; p += 2; }
		else if (p[0] == 'l' || p[0] == 'h' || p[0] == 'L') { if (p[0] == 'h' && p[1] == 'h') p++; p++; }
		switch (*p) {
		case 'd':
		case 'i': {
			int64_t v = lenBits == 64 ? va_arg(ap, int64_t) : va_arg(ap, int);
			uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
			emitNumber(o, u, v < 0, 10, false, width, prec, left, zero, signCh, false);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o': {
			uint64_t v = lenBits == 64 ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
			int base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
			emitNumber(o, v, false, base, *p == 'X', width, prec, left, zero, 0, alt);
			break;
		}
		case 'p': {
			uintptr_t v = (uintptr_t)va_arg(ap, void *);
			emitNumber(o, v, false, 16, true, width, 2 * (int)sizeof(void *), left, false, 0, false);
			break;
		}
		case 'c': {
			char c = (char)va_arg(ap, int);
			if (!left) o.pad(' ', width - 1);
			o.put(c);
			if (left) o.pad(' ', width - 1);
			break;
		}
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			size_t n = strlen(s);
			if (prec >= 0 && (size_t)prec < n)
				n = (size_t)prec;
			if (!left) o.pad(' ', width - (int)n);
			for (size_t i = 0; i < n; i++)
				o.put(s[i]);
			if (left) o.pad(' ', width - (int)n);
			break;
		}
		case 'f':
		case 'F':
		case 'g':
		case 'e':
			emitFloat(o, va_arg(ap, double), width, prec, left, zero, signCh);
			break;
		case '%':
			o.put('%');
			break;
		default: // unknown or %n: copied as written
			for (const char *q = start; q <= p && *q; q++)
				o.put(*q);
			if (!*p)
				p--;
			break;
		}
	}
	if (size)
		buf[o.len < size ? o.len : size - 1] = 0;
	return o.len;
}

inline size_t format(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	size_t n = vformat(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

} // namespace hk_runtime_standin
