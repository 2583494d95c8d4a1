// The assert handler's report text: one 20,480-byte text per process,
// rebuilt by every assertion and crash, which travels to the reporter as
// "assertbuf". Its labels, their order and the shortening of long paths are
// what developers read, so they are fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUPERASSERT_REPORT_TEXT_SIZE 20480

// The process's report text (SUPERASSERT_REPORT_TEXT_SIZE bytes).
char *superassertReportText(void);

// The local time as the runtime's asctime text of day, month, day of month
// and time, a blank and "AM" or "PM" in the 12-hour clock, without the year:
// "Wed Jan 02 02:03:55 AM" (a static 100-byte buffer).
const char *superassertTimeText(void);
// The same for a given time, into buf.
void superassertFormatTimeText(char *buf, size_t size, const SYSTEMTIME *t);

// Fills the cached program path (UTF-8, at most 260 characters;
// "<program name unknown>" when it cannot be had) and process id once.
void superassertGetProgramPath(void);
const char *superassertProgramPath(void);

// A path of at most 49 characters whole, else "..." and its last 46.
void superassertShortenProgramPath(char *out, size_t size, const char *path);
// A source file of at most 52 characters whole, else shortened to exactly
// 52 by the rules of the report (tail after the last separator kept when
// short, the middle cut otherwise).
void superassertShortenSourceFile(char *out, size_t size, const char *file);

// The texts set from outside: the version text (512 bytes, shown as
// "Version: "), and two extra texts that the stack part carries.
void superassertSetVersionText(const char *text);
void superassertSetExtraText(const char *text);
void superassertSetExtraInfo(const char *text);

// The error text of a Windows error code as the report shows it: the
// system's text (with its own line end), or "Error code: %d\n".
void superassertLastErrorText(char *out, size_t size, unsigned long code);

// Rebuilds text (size bytes) as the head of an assertion report: program,
// version, build, time, process, file, line, expression and the message.
void superassertBuildAssertHead(char *text, size_t size, const char *expr, const char *msg, const char *file,
	int line);
// Rebuilds text as the head of a crash report.
void superassertBuildCrashHead(char *text, size_t size, uint32_t code);
// Appends the stack part: the stack text, the extra part, the heap line and
// the last Windows error the handler found on entry.
void superassertAppendStackPart(char *text, size_t size, const char *stackText, unsigned long lastError);
// Appends the extra part (the two extra texts and the heap line).
void superassertAppendExtraInfo(char *text, size_t size);

// Bounded append: text is cut at size - 1 characters.
void superassertTextAppend(char *text, size_t size, const char *part);

#ifdef __cplusplus
}
#endif
