// The error roads that need the layers above the Errorf layer: data-file
// errors handed to the error thread ("ErrorThread"), the last-run error log
// that tools read to learn which data files failed, and the installation of
// the error layer's upper services (alerts, status reporting, struct text,
// attribution).
#pragma once

#include <stdarg.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// One data-file error on its way to the error thread.
typedef struct ErrorFilenameCache {
	char *ErrorFilename;           // the data file (owned)
	char *FullErrorString; AST(ESTRING) // the formatted message
	int CallerLine;
	const char *CallerFilename; AST(POOL_STRING) // the source file, not owned
} ErrorFilenameCache;
AUTO_STRUCT;

// Formats the message, prints it and "\n" in console colour 13, logs
// "Dispatching ErrorFilenamef_NonBlocking %s:%s to worker thread" (message,
// data file) to ERRORS and queues the record; the error thread reports it
// through ErrorFilenamevInternal_Blocking. The v form skips formatting when
// fmt is null.
void ErrorFilenamef_NonBlocking(const char *file, int line, const char *datafile, const char *fmt, ...);
void ErrorFilenamev_NonBlocking(const char *file, int line, const char *datafile, const char *fmt, va_list ap);
// Creates and starts the error thread (once).
void errorThreadStart(void);
// Waits until the error thread has handled everything queued so far.
void errorThreadFlush(void);

// The last-run log "errorLogLastRun.log" in the log directory. Start does
// nothing with dontLogErrors or in production mode; otherwise it activates
// the log, deletes it when larger than ERROR_LAST_RUN_LOG_MAX bytes and
// appends "STARTING IGNORE:".
#define ERROR_LAST_RUN_LOG_MAX 200000
void errorLogLastRunStart(void);
// While active: "FILEERROR: %s" / "FILERELOAD: %s".
void errorLogLastRunFileError(const char *datafile);
void errorLogLastRunFileReload(const char *datafile);
int errorLogLastRunIsActive(void);

// Test hook: sees each coloured console line of the non-blocking road
// (colour, text) instead of the console; null restores the console.
typedef void (*ErrorColorLineHook)(int color, const char *text);
void errorLogsSetColorLineHook(ErrorColorLineHook hook);

// Fills this module's members of the error layer's services (the
// non-blocking road, alerts, status reporting, struct text, the fresh
// thread's prologue).
struct ErrorUpperServices;
void errorLogsInstall(struct ErrorUpperServices *up);

#ifdef __cplusplus
}
#endif
