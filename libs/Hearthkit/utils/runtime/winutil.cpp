// Console colours and the debugger-or-console print.
#include "winutil.h"

#include <windows.h>

#include "memlog.h"
#include "quickprintf.h"
#include "timing.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static volatile WORD s_consoleAttribute = 7;
static HANDLE s_consoleStdOut;

static HANDLE consoleStdOut(void)
{
	if (!s_consoleStdOut)
		s_consoleStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
	return s_consoleStdOut;
}

void consoleSetColor(int fg, int bg)
{
	WORD a = s_consoleAttribute;
	if (fg != -1)
		a = (WORD)((a & 0xF0) | (fg & 0x0F));
	if (bg != -1)
		a = (WORD)((a & 0x0F) | ((bg & 0x0F) << 4));
	s_consoleAttribute = a;
	HANDLE out = consoleStdOut();
	if (out && out != INVALID_HANDLE_VALUE)
		SetConsoleTextAttribute(out, a);
}

void consoleResetColor(void)
{
	consoleSetColor(7, 0);
}

int consoleGetColorAttribute(void)
{
	return s_consoleAttribute;
}

void vprintfDebugOrConsole(const char *fmt, va_list args)
{
	if (IsDebuggerPresent()) {
		char buf[4096];
		quick_vsprintf(buf, sizeof(buf), fmt, args);
		OutputDebugStringA(buf);
		memlog_printf(nullptr, "%s", buf);
	} else {
		vprintf_timed(fmt, args);
	}
}

void printfDebugOrConsole(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintfDebugOrConsole(fmt, ap);
	va_end(ap);
}

