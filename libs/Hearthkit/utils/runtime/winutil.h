// Console colours and the debugger-or-console print.
//
// Minimal: console creation, the colour stack, title, snapshot and control
// keys come later.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Windows console attribute: foreground bits 0-3, background 4-7.
// -1 keeps the current foreground or background.
void consoleSetColor(int fg, int bg);
void consoleResetColor(void); // consoleSetColor(7, 0)
int consoleGetColorAttribute(void); // the stored attribute (initially 7)

// With a debugger attached: formats into 4096 bytes and sends the text to
// the debugger; otherwise prints through printf_timed.
void printfDebugOrConsole(const char *fmt, ...);
void vprintfDebugOrConsole(const char *fmt, va_list args);

#ifdef __cplusplus
}
#endif
