// The memory log: a fixed ring of the last 256 formatted lines, written
// cheaply from any thread (no lock, no allocation, no output) and printed
// only on demand. One default log; callers may keep logs of their own (a
// zero-initialised MemLog). Every call takes the log first; null means the
// default log.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMLOG_NUM_LINES 256
#define MEMLOG_LINE_LENGTH 256

// Echo callback: printf-style, gets "[%d] %s" or "[%d][%d] %s".
typedef void (*MemLogCallback)(const char *format, ...);

typedef struct MemLogEntry {
	int32_t sequence;  // process-wide order of all memory logs together
	int32_t thread_id; // writer's thread id when thread ids are on, else 0
	char text[MEMLOG_LINE_LENGTH];
} MemLogEntry;

typedef struct MemLog {
	MemLogEntry entries[MEMLOG_NUM_LINES];
	volatile int32_t count;   // writes so far; write n goes to entry (n - 1) & 255
	volatile int32_t wrapped; // entry 255 has been written
	MemLogCallback callback;
	int32_t thread_ids;
	volatile int32_t dumping; // writes are dropped while set
} MemLog;

extern MemLog memlog_default;

void memlog_printf(MemLog *log, const char *format, ...);
void memlog_vprintf(MemLog *log, const char *format, va_list args);
// Zeroes the whole record (entries, counters, callback and flags).
void memlog_clear(MemLog *log);
void memlog_setCallback(MemLog *log, MemLogCallback callback);
void memlog_enableThreadIds(MemLog *log);
// Prints the entries oldest first through the debugger-or-console printf.
void memlog_dump(MemLog *log);
// The dump's printer (set by the library's installer).
typedef void (*MemLogPrintv)(const char *fmt, va_list args);
void memlogSetDumpPrinter(MemLogPrintv printv);
// Ready-made echo callback: the text and a line break to the debugger output.
void memlog_debugOutputEcho(const char *format, ...);
// The echo's writer of a UTF-8 line to the debugger (set by the library's
// installer to the UTF-8 wrapper); unset, the echo converts and writes it
// itself. Null puts that back.
typedef void (*MemLogDebugWriter)(const char *text);
void memlogSetDebugWriter(MemLogDebugWriter writer);

#ifdef __cplusplus
}
#endif
