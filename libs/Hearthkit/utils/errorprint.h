// Text output of the error and assert layers: formatting into buffers and
// heap texts, and console output.
//
// Formatting goes through the library's printf engine (quick_vsprintf).
// minimal: console output is WriteFile to standard output plus
// OutputDebugString until the console layer is in place.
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
// Writes text to standard output and to the debugger channel.
void errorPrintConsole(const char *text);

#ifdef __cplusplus
}
#endif
