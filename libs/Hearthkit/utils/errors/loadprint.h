// Load progress and verbose printing: nested, timed progress lines of long
// start-up and loading steps, and detail lines shown at a raised verbose
// level.
//
// Minimal: the per-thread depth, column and block timers only; the console
// cursor check, unaccounted time, profiler zones, the XML task profile and
// the untracked-memory report come later behind the same calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Formats into 1000 bytes; at a verbose level above 0 ends an open load line
// and prints the text in colour 8, indented by two blanks per open block.
void verbose_printf(const char *fmt, ...);
// Opens a timed block: ends an open load line, prints the text indented by
// two blanks per open block, and leaves the line open for the end text.
void loadstart_printf(const char *fmt, ...);
// Closes the innermost block: the text (continuing the start line, or on a
// new indented line when something else was printed), blanks up to column 70,
// then the elapsed seconds "(%0.2f)\n" in colour 10 (up to 1.5 s) or 14.
void loadend_printf(const char *fmt, ...);
// The calling thread's number of open blocks.
int loadGetDepth(void);
// All load printing of the calling thread off (1) or on (0).
void loadSetQuiet(int quiet);

#ifdef __cplusplus
}
#endif
