// Dumps of the failing process (MiniDumpWriteDump through the debug-help
// library), their uploads with the memory report and the porting layer's
// crash files, and their cleanup.
#pragma once

#include <windows.h>

#include <stddef.h>

enum {
	DUMP_MINI = 1, // mini dump, kind 0x101
	DUMP_FULL = 2, // full dump, kind 0x103
};
#define DUMP_KIND_MINI 0x101
#define DUMP_KIND_FULL 0x103

// The dump files of this run (empty until written).
extern char gMiniDumpName[260];
extern char gFullDumpName[260];
extern int gDumpsRequested; // DUMP_ bits
extern int gDumpsWrittenBits;
// Read by the UI thread (the dumps-being-written and dumps-written flags
// are the run's, harvest.h).
extern volatile bool gUploading;

// Writes the dumps the Razir Oderure asked for ORed with extra (0 on the
// normal path, DUMP_MINI on the failure path, DUMP_FULL for a stalled
// process; both in production-server mode). True when every requested dump
// was written. A dump whose file could not be created is not written.
bool writeDumps(HANDLE process, int extra);
// One dump of the process to the file (created with its folders).
bool writeDump(HANDLE process, int which, const char *fileName);
// "%s\%s.T%d.ET%d.mdmp|dmp" in the dump directory in production-server mode,
// else a fresh temporary file (prefix "mdmp" or "dmp") in %temp% (else ".").
bool makeDumpFileName(int which, char *buf, int size);

// The uploads: the memory report, the written dumps, the porting layer's
// crash files. Nothing with DontSendDumps (true). False when a dump upload
// failed.
bool sendDiagnostics(void);
bool sendOneDump(const char *progressText, const char *description, int which);
// The translated text of an upload result code.
const char *dumpResultText(int code);
// The progress-text callback: "Sending: %Iu / %Iu bytes" in the status line.
void showUploadProgress(size_t done, size_t total);

// Deletes the dump files outside production-server mode. With keep (the
// report never reached the Razir Oderure) they stay and the log says where.
void cleanUpDumps(bool keep);

// A porting-layer crash file of the failing program may only be a file in
// the "crash" folder beside its executable (exePath): true when path is.
bool portingLayerCrashFileAllowed(const char *exePath, const char *path);

// Forgets the names and flags of the last run (tests).
void dumpsResetForTest(void);
