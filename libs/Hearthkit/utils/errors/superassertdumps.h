// In-process dumps: the mini and full dump that a failing program writes of
// itself when no reporter takes its report, their paths (which the Razir
// Oderure client uploads from), and the production log file name.
//
// A dump is written by a thread of its own (a process cannot dump its own
// failing thread well from that thread) through MiniDumpWriteDump of
// "dbghelp.dll", else "imagehlp.dll", looked up at every write. The caller
// waits at most 60 s; the library is unloaded only once the dump thread has
// ended (after a time-out the thread unloads it itself when its call
// returns).
#pragma once

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fixed paths, used unchanged (no time stamp, no suffix; at most 265
// characters) when set before the first use of a path; null or "" clears
// one. The reporter registers its own dump files so.
void superassertSetMiniDumpName(const char *path);
void superassertSetFullDumpName(const char *path);

// The paths, computed once: the fixed name, else the executable's path (or,
// with assert mode bit 0x2000 and a temporary folder, that folder and the
// executable's file name), with "." and the UTC date and time ("_" for ":"
// and blanks) when the mode has 0x10 or 0x2000, then ".dmp" (full) or
// ".mdmp" (mini).
const wchar_t *getFullDumpPath(void);
const wchar_t *getMiniDumpPath(void);
const char *getFullDumpPathUTF8(void);
const char *getMiniDumpPathUTF8(void);

// Dumps of the current report: bit 1 mini written, bit 2 full written.
// Cleared at the start of every report.
void superassertClearDumpsWritten(void);
int superassertDumpsWritten(void);

// With assert mode bit 0x20 the full dump, with 0x4 the mini dump.
void superassertWriteDumpsByMode(EXCEPTION_POINTERS *exceptionPointers);
// Once per report (true at once when already written). Without exception
// pointers the dump holds a fault provoked on the calling thread. A write of
// the same kind during a write (a fault inside the dump code) gives false.
bool writeMiniDump(EXCEPTION_POINTERS *exceptionPointers);
bool writeFullDump(EXCEPTION_POINTERS *exceptionPointers);
// Writes path (UTF-8) on the dump thread with the current dump type (and the
// fallback type 1 when that fails); the thread's verdict.
bool writeDumpFile(const char *path, EXCEPTION_POINTERS *exceptionPointers);

// "%s_%s.log": the executable's full path and the UTC date and time ("_" for
// ":" and blanks); computed once (260 characters).
const char *superassertGetLogFileName(void);

// The message boxes of the dump road (title, text, MB_ flags) → the answer
// (IDYES...). Tests put in their own; NULL restores MessageBox. Returns the
// previous.
typedef int (*SuperassertMessageBoxFn)(const char *text, const char *caption, unsigned type);
SuperassertMessageBoxFn superassertSetMessageBox(SuperassertMessageBoxFn fn);
int superassertMessageBox(const char *text, const char *caption, unsigned type);

// Tests: the dump thread's wait (default 60000 ms); the writer called in
// place of MiniDumpWriteDump (NULL: the library's) and the call that
// unloads the library (NULL: FreeLibrary). Each returns the previous.
typedef BOOL(WINAPI *SuperassertDumpWriter)(HANDLE process, DWORD processId, HANDLE file, DWORD type,
	void *exceptionParam, void *userStreamParam, void *callbackParam);
typedef void (*SuperassertDumpUnload)(HMODULE module);
int superassertSetDumpWaitMs(int ms);
SuperassertDumpWriter superassertSetDumpWriter(SuperassertDumpWriter writer);
SuperassertDumpUnload superassertSetDumpUnload(SuperassertDumpUnload unload);
// Tests: forget the computed paths and the log file name.
void superassertResetDumpPaths(void);
// The type of the last write (mini 0x101, full 0x102).
DWORD superassertLastDumpType(void);

#ifdef __cplusplus
}
#endif
