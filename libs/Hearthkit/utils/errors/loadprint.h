// Load progress and verbose printing: nested, timed progress lines of long
// start-up and loading steps, the time between them ("UNACCOUNTED FOR"),
// optional profiler zones per step, an XML task profile written at shutdown,
// and detail lines shown at a raised verbose level.
//
// Console lines: every printing call reads the console cursor first (the
// console when there is one, else the print sink's own position); when it
// is not where this module left it, somebody else printed, so an open load
// line is given up (and a line they left open is ended).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Settable: each load block also runs a profiler zone "Load: <step text>".
extern int use_load_perfinfo_timers;
// Settable: each loadend_printf reports changes of untracked memory.
extern uint8_t show_physical_untracked;

// Formats into 1000 bytes; at a verbose level above 0 ends an open load line
// and prints the text in colour 8, indented by two blanks per open block;
// otherwise records it in the default memory log.
void verbose_printf(const char *fmt, ...);
// Opens a timed block: reports unaccounted time, ends an open load line,
// prints the text indented by two blanks per open block, and leaves the
// line open for the end text. A 16th open block asserts (in production an
// Errorf "devassert: ...") and opens anyway.
void loadstart_printf(const char *fmt, ...);
// Closes the innermost block: the text (continuing the start line, or on a
// new indented line when something else was printed), blanks up to column 70,
// then the elapsed seconds in the time format ("(%0.2f)\n") in the colour of
// loadTimeColor.
void loadend_printf(const char *fmt, ...);
// More text on the current load line (1024-byte format).
void loadupdate_printf(const char *fmt, ...);
// 10 (light green) up to 1.5 seconds, 14 (light yellow) above.
int loadTimeColor(float seconds);
// The calling thread's number of open blocks, and its timer level (0..9).
int loadGetDepth(void);
int loadGetLevel(void);
// Per thread: all load printing off (1) or on (0); gaps above 0.08 s
// between blocks shown as "UNACCOUNTED FOR" blocks; a function called after
// every loadend_printf (null: none).
void loadSetQuiet(int quiet);
void loadSetShowUnaccounted(int show);
typedef void (*LoadEndCallback)(void);
void loadSetEndCallback(LoadEndCallback callback);
// Tests: seconds added to the innermost open block's timer, and to the
// time since the last block ended.
void loadAddBlockSecondsForTest(float seconds);
void loadAddUnaccountedSecondsForTest(float seconds);
// The time format becomes "(%0.<digits>f)\n"; loadGetTimeFormat returns it.
void loadSetTimePrecision(int digits);
const char *loadGetTimeFormat(void);
// The name of the current meta task, shown in "UNACCOUNTED FOR (last task
// was %s)" at level 0; null source or result: none known.
typedef const char *(*LoadLastTaskNameSource)(void);
void loadSetLastTaskNameSource(LoadLastTaskNameSource source);
// The source installed now (the library's: the last meta task that ran).
LoadLastTaskNameSource loadGetLastTaskNameSource(void);
// Where the console cursor is read from (tests; null: the console, else the
// print sink's position). Returns 0 to fall back.
typedef int (*LoadCursorSource)(int *column, int *row);
void loadSetCursorSource(LoadCursorSource source);
// The services of the layers above, installed by the library: the print
// sink's position (the cursor without a console), the untracked memory
// amount, and the writer of the profile files (a text file, "wt").
typedef int (*LoadUntrackedSource)(void);
typedef void (*LoadProfileWriter)(const char *path, const char *text, size_t len);
void loadSetServices(LoadCursorSource printPosition, LoadUntrackedSource untracked, LoadProfileWriter writer);

// XML task profile: XMLTiming names the output file, reads the timer
// frequency and opens the task "Root"; every load block is a task inside the
// open one. XMLTimingFiltered adds a second file listing only the tasks
// above iSeconds ("%3d:%02d" minutes and seconds, the indentation, the name).
// xmlTimingShutdown (run when the program records its shutdown) closes every
// open task and writes the filtered files, then the profile ("wt").
void XMLTiming(const char *pFileName);
void XMLTimingFiltered(const char *pFileName, int iSeconds);
void xmlTimingShutdown(void);
// The profile text so far, and a reset (tests).
const char *xmlTimingGetText(void);
void xmlTimingResetForTest(void);

#ifdef __cplusplus
}
#endif
