// Text output of the error and assert layers: formatting into buffers and
// heap texts, and console output.
//
// Formatting goes through the library's printf engine (quick_vsprintf),
// console output through the floor's console entry (floorhooks.h: the
// library's printf, printf_timed, once installed).
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats into buf (cut to size - 1 characters, always terminated when size
// > 0); returns the length of the whole text.
int errorPrintBuf(char *buf, size_t size, const char *fmt, va_list ap);
int errorPrintBuff(char *buf, size_t size, const char *fmt, ...);
// The formatted text in a malloc'ed string (NULL when out of memory).
char *errorPrintAlloc(const char *fmt, va_list ap);
char *errorPrintAllocf(const char *fmt, ...);
// Writes text on the console (and to the debugger when one is attached).
void errorPrintConsole(const char *text);

#ifdef __cplusplus
}
#endif
