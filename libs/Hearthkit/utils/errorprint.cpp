// Text output of the error and assert layers (minimal; see errorprint.h).
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "errorprint.h"

namespace {

struct Out {
	char *buf;
	size_t size;
	size_t len;
	void put(char c)
	{
		if (len + 1 < size)
			buf[len] = c;
		len++;
	}
	void puts(const char *s, size_t n)
	{
		for (size_t i = 0; i < n; i++)
			put(s[i]);
	}
	void pad(char c, int n)
	{
		for (; n > 0; n--)
			put(c);
	}
};

struct Spec {
	bool left, plus, space, zero, alt;
	int width, prec;
};

void emitField(Out &o, const Spec &sp, const char *prefix, const char *body, size_t n)
{
	size_t np = strlen(prefix);
	int padn = sp.width - (int)(np + n);
	if (!sp.left && !sp.zero)
		o.pad(' ', padn);
	o.puts(prefix, np);
	if (!sp.left && sp.zero)
		o.pad('0', padn);
	o.puts(body, n);
	if (sp.left)
		o.pad(' ', padn);
}

void emitInt(Out &o, Spec sp, uint64_t v, bool neg, unsigned base, bool upper)
{
	char digits[72];
	int n = 0;
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	while (v) {
		digits[n++] = set[v % base];
		v /= base;
	}
	char body[96];
	int bn = 0;
	int minDigits = sp.prec >= 0 ? sp.prec : 1;
	for (int i = n; i < minDigits; i++)
		body[bn++] = '0';
	while (n)
		body[bn++] = digits[--n];
	const char *prefix = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
	if (sp.alt && base == 16 && bn && body[0] != '0')
		prefix = upper ? "0X" : "0x";
	if (sp.prec >= 0)
		sp.zero = false;
	emitField(o, sp, prefix, body, (size_t)bn);
}

void emitFloat(Out &o, Spec sp, double d)
{
	int prec = sp.prec < 0 ? 6 : sp.prec > 17 ? 17 : sp.prec;
	bool neg = d < 0;
	if (neg)
		d = -d;
	char body[400];
	int bn = 0;
	if (d != d) {
		memcpy(body, "nan", 3);
		bn = 3;
	} else if (d > 1e300) {
		memcpy(body, "inf", 3);
		bn = 3;
	} else {
		double scale = 1;
		for (int i = 0; i < prec; i++)
			scale *= 10;
		double rounded = d + 0.5 / scale;
		char idig[330];
		int in = 0;
		double whole = rounded;
		double wi = 1;
		while (wi * 10 <= whole)
			wi *= 10;
		for (; wi >= 1; wi /= 10) {
			int dg = (int)(whole / wi);
			if (dg > 9)
				dg = 9;
			idig[in++] = (char)('0' + dg);
			whole -= dg * wi;
		}
		if (!in)
			idig[in++] = '0';
		memcpy(body, idig, (size_t)in);
		bn = in;
		if (prec > 0 || sp.alt)
			body[bn++] = '.';
		double frac = whole;
		for (int i = 0; i < prec; i++) {
			frac *= 10;
			int dg = (int)frac;
			if (dg > 9)
				dg = 9;
			if (dg < 0)
				dg = 0;
			body[bn++] = (char)('0' + dg);
			frac -= dg;
		}
	}
	const char *prefix = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
	emitField(o, sp, prefix, body, (size_t)bn);
}

} // namespace

int errorPrintBuf(char *buf, size_t size, const char *fmt, va_list ap)
{
	Out o { buf, size, 0 };
	if (!fmt)
		fmt = "";
	for (const char *p = fmt; *p; p++) {
		if (*p != '%') {
			o.put(*p);
			continue;
		}
		const char *start = p++;
		Spec sp { false, false, false, false, false, 0, -1 };
		for (;; p++) {
			if (*p == '-') sp.left = true;
			else if (*p == '+') sp.plus = true;
			else if (*p == ' ') sp.space = true;
			else if (*p == '0') sp.zero = true;
			else if (*p == '#') sp.alt = true;
			else break;
		}
		if (*p == '*') {
			sp.width = va_arg(ap, int);
			if (sp.width < 0) {
				sp.left = true;
				sp.width = -sp.width;
			}
			p++;
		} else {
			while (*p >= '0' && *p <= '9')
				sp.width = sp.width * 10 + (*p++ - '0');
		}
		if (*p == '.') {
			p++;
			sp.prec = 0;
			if (*p == '*') {
				sp.prec = va_arg(ap, int);
				p++;
			} else {
				while (*p >= '0' && *p <= '9')
					sp.prec = sp.prec * 10 + (*p++ - '0');
			}
		}
		int size64 = 0;  // 0 int, 1 long (32-bit), 2 64-bit
		if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { size64 = 2; p += 3; }
		else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { p += 3; }
		else if (*p == 'I') { p++; }
		else if (p[0] == 'l' && p[1] == 'l') { size64 = 2; p += 2; }
		else if (*p == 'l' || *p == 'z' || *p == 't' || *p == 'L') { size64 = *p == 'L' ? 0 : 1; p++; }
		else if (*p == 'j' || *p == 'q') { size64 = 2; p++; }
		else { while (*p == 'h') p++; }
		char c = *p;
		switch (c) {
		case 'd': case 'i': {
			int64_t v = size64 == 2 ? va_arg(ap, int64_t) : size64 == 1 ? (int64_t)va_arg(ap, long) : (int64_t)va_arg(ap, int);
			emitInt(o, sp, v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v, v < 0, 10, false);
			break;
		}
		case 'u': case 'x': case 'X': case 'o': {
			uint64_t v = size64 == 2 ? va_arg(ap, uint64_t) : size64 == 1 ? (uint64_t)va_arg(ap, unsigned long) : (uint64_t)va_arg(ap, unsigned int);
			sp.plus = sp.space = false;
			emitInt(o, sp, v, false, c == 'o' ? 8 : c == 'u' ? 10 : 16, c == 'X');
			break;
		}
		case 'p': {
			Spec ps = sp;
			ps.prec = 8;
			ps.alt = false;
			emitInt(o, ps, (uint64_t)(uintptr_t)va_arg(ap, void *), false, 16, true);
			break;
		}
		case 'c': {
			char ch = (char)va_arg(ap, int);
			emitField(o, sp, "", &ch, 1);
			break;
		}
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			size_t n = strlen(s);
			if (sp.prec >= 0 && (size_t)sp.prec < n)
				n = (size_t)sp.prec;
			sp.zero = false;
			emitField(o, sp, "", s, n);
			break;
		}
		case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
			emitFloat(o, sp, va_arg(ap, double));
			break;
		case '%':
			o.put('%');
			break;
		case 'n':
			(void)va_arg(ap, void *);  // never written
			break;
		default:
			// Unknown conversion: copy the directive as written.
			o.puts(start, (size_t)(p - start) + (c ? 1 : 0));
			if (!c)
				p--;
			break;
		}
	}
	if (size)
		buf[o.len < size ? o.len : size - 1] = 0;
	return (int)o.len;
}

int errorPrintBuff(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = errorPrintBuf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

char *errorPrintAlloc(const char *fmt, va_list ap)
{
	va_list ap2;
	va_copy(ap2, ap);
	char small[256];
	int n = errorPrintBuf(small, sizeof(small), fmt, ap2);
	va_end(ap2);
	char *text = (char *)malloc((size_t)n + 1);
	if (!text)
		return nullptr;
	if ((size_t)n < sizeof(small)) {
		memcpy(text, small, (size_t)n + 1);
	} else {
		va_copy(ap2, ap);
		errorPrintBuf(text, (size_t)n + 1, fmt, ap2);
		va_end(ap2);
	}
	return text;
}

char *errorPrintAllocf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt, ap);
	va_end(ap);
	return text;
}

void errorPrintConsole(const char *text)
{
	if (!text || !text[0])
		return;
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (out && out != INVALID_HANDLE_VALUE) {
		DWORD written = 0;
		WriteFile(out, text, (DWORD)strlen(text), &written, nullptr);
	}
	OutputDebugStringA(text);
}
