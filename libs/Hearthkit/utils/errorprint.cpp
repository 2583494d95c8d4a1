// Text output of the error and assert layers (minimal; see errorprint.h).
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "errorprint.h"
#include "floorhooks.h"
#include "quickprintf.h"

int errorPrintBuf(char *buf, size_t size, const char *fmt, va_list ap)
{
	if (!fmt)
		fmt = "";
	va_list ap2;
	va_copy(ap2, ap);
	int n = quick_vsprintf(buf, (int)size, fmt, ap);
	if (n < 0)
		n = quick_vscprintf(fmt, ap2);
	va_end(ap2);
	return n < 0 ? 0 : n;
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
	if (!fmt)
		fmt = "";
	va_list ap2;
	va_copy(ap2, ap);
	int n = quick_vscprintf(fmt, ap2);
	va_end(ap2);
	if (n < 0)
		n = 0;  // a refused format gives an empty text
	char *text = (char *)malloc((size_t)n + 1);
	if (!text)
		return nullptr;
	text[0] = 0;
	if (n > 0)
		quick_vsprintf(text, n + 1, fmt, ap);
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
	hkFloorHooks.printConsole(text);
}
