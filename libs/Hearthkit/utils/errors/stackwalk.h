// Stack walking through the debug-help library (dbghelp.dll, loaded at run
// time) on a walker thread of its own.
//
// A dump turns a thread's state into two texts: the call stack text (per
// frame the function and its first four argument words, the source line and
// the module) and the call stack report (the module of every frame with its
// debug-information identity, then the frame addresses). The caller waits
// for the walker thread in 100 ms steps, at most 1200 of them (120 s).
#pragma once

#include <stdint.h>

#include "fallbackwalk.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settable variables: a frame without symbol shows its address and error
// number even for error 487 (default 1); never treat the program's own
// symbols as loaded (default 0); test and debug bits (below).
extern uint8_t DisplayInvalidAddress;
extern uint8_t ForceOutsideVeldane;
extern int StackwalkBoundaryScanTest;

// StackwalkBoundaryScanTest bits.
enum {
	STACKWALK_TEST_NO_MODULE_INFO = 0x0001,  // module information always fails
	STACKWALK_TEST_NO_SYMBOLS = 0x0002,      // symbol lookup always fails (as error 487)
	STACKWALK_TEST_ALWAYS_FALLBACK = 0x0004, // always run the heuristic walker
	STACKWALK_TEST_FALLBACK_NO_FP = 0x0008,
	STACKWALK_TEST_FALLBACK_NO_MODULE_HANDLE = 0x0010,
	STACKWALK_TEST_FALLBACK_NO_QUERY = 0x0020,
	STACKWALK_TEST_FALLBACK_NO_BASE_SCAN = 0x0040,
	STACKWALK_TEST_PRINT = 0x0080,           // print both walkers' texts to standard output
	STACKWALK_TEST_FALLBACK_FRAMESIZE = 0x0100,
	STACKWALK_TEST_USE_FALLBACK = 0x0200,    // always take the heuristic walker's result
};

// The size of the report buffer stackWalkDumpStackToBuffer writes.
#define STACKWALK_REPORT_SIZE 10240
// The most frames one walk prints.
#define STACKWALK_MAX_FRAMES 50

// Records the calling thread's main pointer: an address on the stack frame
// of the thread's entry function. Every thread procedure and the program's
// entry function call it first. A walk that comes within 2 MiB of it is
// complete.
void stackWalkSetMainPointer(void *address);
// The calling thread's main pointer, or NULL when it never set one.
void *stackWalkGetMainPointer(void);
// Loads dbghelp.dll from the system folder, once; the module, or NULL.
void *stackWalkLoadDbgHelp(void);
// Prepares the walker once (cheap afterwards): the debug-help entry points,
// the walker thread (excluded from the assert handler's thread suspension),
// the symbol path and the module symbols. The walker thread's id, 0 when
// there is no walker: then callers get no stack text.
unsigned long stackWalkInit(void);
// Whether stackWalkInit has run.
int stackWalkInitDone(void);
// Prepares the walker in the background, once, and returns at once: a thread
// of its own runs stackWalkInit, then the walker thread walks its own stack,
// which loads the symbols of the modules every walk passes (the debug-help
// library loads them on first use, and under Wine that is most of a first
// report's time). A report asked for meanwhile waits for the preparation
// (the initialization's guard, then the walker's queue), never fails for it.
// A program calls it at start-up, so that a crash later costs only its walk.
void stackWalkPreload(void);
// Whether the preparation stackWalkPreload started is over.
int stackWalkPreloadDone(void);

// Fills stackBuf (size bytes) with the call stack text and, when report is
// given, the STACKWALK_REPORT_SIZE-byte report. context (a CONTEXT) is the
// state to walk, NULL for the calling thread from here; teb and stackStart
// are for the heuristic walker (NULL: the calling thread's). Without a
// walker the buffers stay as they were. A dump asked for while one runs
// writes "Couldn't generate stack - stackWalkDumpStackToBuffer was called
// recursively"; a walk that does not finish in time "ERROR:
// swDumpStackToBuffer - timeout waiting for dump".
void stackWalkDumpStackToBuffer(char *stackBuf, int size, void *context, void *teb, void *stackStart, char *report);

// The thread information block of another thread (NtQueryInformationThread,
// basic information); NULL when it cannot be had.
void *stackWalkGetThreadTeb(void *thread);

// Logs "stackWalkWarning: %p: %s (%d)" to the default memory log.
void stackWalkWarning(const void *address, const char *text, int number);

// The symbol search path as the walker builds it now (2048 bytes): the
// current directory, the executable's folder, "_NT_SYMBOL_PATH",
// "_NT_ALTERNATE_SYMBOL_PATH" and "SYSTEMROOT" when set and, unless the
// assert mode has bit 0x4000, "c:\veldane\tools\bin", joined by ";".
void stackWalkBuildSymbolPath(char *buf, int size);

// The debug-information identity of an image (StackWalkDebugInfo, its
// CodeView record, declared with the heuristic walker), read for a frame
// whose module the debug-help library knows no identity of. The reader is
// installed by the library (the PE debug-information reader) and serves
// both walkers; without one such frames keep a zero identity.
void stackWalkSetDebugInfoReader(StackWalkDebugInfoReader reader);

// Tests: the number of 100 ms steps a dump waits (default 1200); returns
// the previous.
int stackWalkSetWaitSteps(int steps);
// Tests: a call on the walker thread before each frame's output (NULL:
// none); returns the previous.
typedef void (*StackWalkFrameHook)(int frame);
StackWalkFrameHook stackWalkSetFrameHook(StackWalkFrameHook hook);

#ifdef __cplusplus
}
#endif
