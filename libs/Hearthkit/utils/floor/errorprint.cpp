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
	// The measure is the runtime formatter's count; the engine's text may be
	// longer ("%f" of 1e23), then the block doubles and the text is formatted again.
	for (;;) {
		char *text = (char *)malloc((size_t)n + 1);
		if (!text)
			return nullptr;
		text[0] = 0;
		if (n <= 0)
			return text;
		va_copy(ap2, ap);
		int written = quick_vsprintf(text, n + 1, fmt, ap2);
		va_end(ap2);
		if (written >= 0 || n >= (int)QUICK_PRINTF_MAX_RESULT)
			return text;
		free(text);
		n = n < (int)QUICK_PRINTF_MAX_RESULT / 2 ? n * 2 + 16 : (int)QUICK_PRINTF_MAX_RESULT;
	}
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
