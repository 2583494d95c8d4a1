// The console print sink behind printf_timed / vprintf_timed (declared in
// timing.h with the rest of the print interface): one format per print into
// the thread's scratch string, then the hook or the console, the copy file,
// the machine monitor, the debugger, the memory log and the network target.
//
// This header adds what the shut-down paths and tests need beyond that.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes every block queued for the copy file and flushes the file (the
// shut-down path and the reporter's return call it, so the last lines are
// not lost to the writer thread's sleep). Nothing when no copy file is open.
void printfFlushCopyFile(void);

// The settings TimeStampAllPrintfs and SerializePrintf.
extern int timeStampAllPrintfs;
extern uint8_t serializePrintf;

// Standard output was replaced (a new console): the next print reads the
// handle again and chooses anew between console and plain file writes.
void printfStdOutReopened(void);

// Where console output stands by what went through the sink (the hook
// included): the column (bytes since the last "\n" or "\r") and the number
// of lines printed so far. The load-progress lines read it when there is no
// console to ask.
void printfGetPosition(int *column, int *line);

// The network print target: every print is also handed (format and
// arguments) to forward while one is installed (null: none); the printf link
// installs it.
typedef int (*PrintLinkForwarder)(const char *format, va_list args);
void printfSetLinkForwarder(PrintLinkForwarder forward);

// Test hooks: the handle console output goes to (null: the standard-output
// handle, read again), which also forgets an earlier switch to plain file
// writes; and whether that switch has happened.
void printfSetOutputHandleForTest(void *handle);
int printfWritesToFile(void);

#ifdef __cplusplus
}
#endif
