// The process command line and single option queries on it. Safe to call
// from the earliest start-up code (before the command lists exist): nothing
// here reaches the command parser.
//
// The effective command line is the process command line alone or, when it
// names "-CommandLineFile <file>", the process command line, a blank and the
// file's text with " -CLDupTest" appended.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The effective command line (UTF-8). The wide process command line is
// converted once; the command-line file is looked for and read again on
// every call. The text stays valid until a later call finds it changed.
const char *GetProcessCommandLineUTF8(void);
// The command-line file's text with " -CLDupTest" appended, as of the last
// GetProcessCommandLineUTF8 call; null when no file is named.
const char *cmdLineGetCommandLineFileText(void);

// True when "-name" (without regard to case; the first occurrence only,
// followed by white space or the end) or else "-?name" is in the effective
// command line. buffer (may be null) receives "1" when the option is
// followed by the end, "+", "-" or "?" (but not a sign and a digit), else
// the next word (up to white space). A word longer than bufferSize - 1 is cut to fit and reported
// through Errorf; the option still counts as present.
int cmdLineGetOptionValue(const char *name, char *buffer, int bufferSize);
// The same for the index-th (from 0) occurrence of either form, in the
// order they stand.
int cmdLineGetOptionValueAt(const char *name, int index, char *buffer, int bufferSize);
// Test hook: use this UTF-8 text as the process command line (null restores
// the process's own).
void cmdLineSetForTest(const char *commandLine);
// Hands the early options down to the modules that take them before they
// start (the first hearthkitEarlyInit call, ahead of the arrays), each read
// as present with a non-zero value: "-PoolEArrays" to Earray_SetPooled,
// "-SpecialHeapForTSMPs" to tsmpSetSpecialHeap.
void cmdLinePushEarlyOptions(void);

#ifdef __cplusplus
}
#endif
