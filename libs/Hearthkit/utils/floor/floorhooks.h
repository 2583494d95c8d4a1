// The floor's calls upward (CONVENTIONS.md, "Layering").
//
// The floor modules (superassert, memtrack, the printf engines, threadutil,
// autorun, latelink, errorprint) include only the floor. What they need of
// the layers above (the error layer, the run mode, the profiler, the
// at-exit handling, the early options, ...) they call through this table.
// Every entry holds a floor default from the start (floorhooksdefaults.cpp),
// so the floor works with nothing above it; floorhooksinstall.cpp puts the library's services in
// from a global constructor that runs before the other constructors (the
// library's link options keep that module in every program).
//
// Tests may save the table, change entries and put it back.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _EXCEPTION_POINTERS;

typedef struct HkFloorHooks {
	// ---- Report texts (errorprint) ----------------------------------------------
	// The assert handler's formatting: errorPrintBuf and errorPrintAlloc
	// (the printf engine asserts, so the handler reaches it through here).
	int (*formatv)(char *buf, size_t size, const char *fmt, va_list ap);
	char *(*formatAllocv)(const char *fmt, va_list ap);

	// ---- Reports (error layer) ------------------------------------------------
	// Writes text on the console. Default: the standard output.
	void (*printConsole)(const char *text);
	// Errorf: an error with its report flag, tied to file and line. Default:
	// the formatted text and a line end on the console.
	void (*errorv)(int report, const char *file, int line, const char *fmt, va_list ap);
	// ErrorFilenamev: an error about a data file. Default: as errorv.
	void (*errorFilenamev)(const char *file, int line, const char *datafile, const char *fmt, va_list ap);
	// FatalErrorv. Default: the fatal assertion "0" with the formatted text
	// (1000 bytes).
	void (*fatalErrorv)(const char *fmt, va_list ap);

	// ---- Run mode and program ---------------------------------------------------
	// isProductionMode. Default: 0 (development).
	int (*isProductionMode)(void);
	// IsContinuousBuilder. Default: 0.
	int (*isContinuousBuilder)(void);
	// GetAppGlobalType. Default: 0 (none).
	int (*appGlobalType)(void);
	// A shutdown drains the log writer and writes out the print-copy file.
	// Default: nothing.
	void (*shutdownFlush)(void);

	// ---- The allocator's system questions -------------------------------------------
	// osIsVistaOrLater. Default: 1.
	int (*osIsVistaOrLater)(void);
	// heapDisableDebugFlags. Default: nothing.
	void (*heapDisableDebugFlags)(void *heap);
	// Books a new allocation site's file to its memory budget. Default:
	// nothing.
	void (*bookSiteFile)(const char *file);

	// ---- Profiler zones ------------------------------------------------------------
	// Non-zero while the profiler records (read on every heap call).
	// Default: a word that stays 0.
	const volatile uint32_t *profilerEnabled;
	// autoTimerStart, autoTimerStop, autoTimerDisableRecursion,
	// autoTimerEnableRecursion. Defaults: nothing.
	void (*zoneStart)(const char *name, uint32_t *site);
	void (*zoneStop)(void);
	void (*zoneDisableRecursion)(int *didDisable);
	void (*zoneEnableRecursion)(int didDisable);

	// ---- Threads and start-up ---------------------------------------------------------
	// atExitArmThread: a thread keeps a value in a thread-local slot.
	// Default: nothing.
	void (*armThreadExit)(void);
	// cmdLineGetOptionValue: an early option's value. Default: 0 (absent).
	int (*earlyOption)(const char *name, char *buffer, int bufferSize);
	// binSetMakeBinsMode. Default: nothing.
	void (*setMakeBinsMode)(int value);

	// ---- The assert handler's report roads ------------------------------------------------
	// The assertion and crash roads after the entry steps (superassertreport):
	// the report text, the stack, the reporter and its answer, the road
	// without a reporter. Defaults: print the report, end with exit code 3.
	int (*assertRoad)(const char *expr, const char *msg, int isFatal, const char *file, int line,
		unsigned long lastError);
	int (*crashRoad)(uint32_t code, struct _EXCEPTION_POINTERS *info, void *teb, void *stackStart,
		unsigned long lastError);
} HkFloorHooks;

// The table (every entry set; the defaults until the install).
extern HkFloorHooks hkFloorHooks;
// The defaults alone.
extern const HkFloorHooks hkFloorHookDefaults;

#ifdef __cplusplus
}
#endif
