// File-watcher client: folder listings and file status asked of the
// FileWatcher service over its named pipe when the service runs, of the
// system otherwise.
//
// Every message, both ways, is one pipe message of at most 1000 bytes: a u32
// type, then its fields (little-endian u32s, NUL-terminated strings, 8-byte
// FILETIMEs). 0 hello, 1 find first, 2 find next, 3 find close, 4 stat.
// Minimal: names beginning "net:/veldane/" are listed locally (the file
// server's find calls come with the file server).
#pragma once

#include <windows.h>

#include "widecrt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first entry of a path or pattern into data (the UTF-8 find record;
// callers read attributes, last-write time, size and name). *handleOut (must
// be given) gets the find handle, a 1-based slot index, on success. Asks the
// service when connected; its handle 0 (cannot answer) or a failed request
// falls back to FindFirstFileW, retried up to 5 times 300 ms apart on a
// sharing violation.
int fwFindFirstFile(int *handleOut, const char *path, WIN32_FIND_DATAA *data);
// The next entry: false at the end, or for a handle that is not open.
int fwFindNextFile(int handle, WIN32_FIND_DATAA *data);
// Closes the handle (false when it is not open; for a service handle, when
// the service did not confirm). The slot is freed in any case.
int fwFindClose(int handle);
// The status of a path: 0 with st filled (from the
// service only mode, size and modification time; the rest is left as it
// was), -1 when it does not exist or is 260 bytes or longer, else the run
// time's error code. st may be null.
int fwStat(const char *path, struct _stat64 *st);
// -1 when fwStat fails; 0 when the read and write bits (0x180) already equal
// mode; else the run time's chmod.
int fwChmod(const char *path, int mode);

// True when the service holds its running mutex.
int fileWatcherIsRunning(void);
// Starts the first service executable that exists with "-autostart"
// (hidden); 0 when neither exists.
int fileWatcherStart(void);
// Bit 0 of the disabled flags: no new connections.
void fileWatchSetDisabled(int disabled);
// Milliseconds to wait for the pipe and each reply (0: forever; 1000 at
// start).
void fileWatchSetTimeout(int milliseconds);
const char *fileWatchGetPipeName(void);
const char *fileWatchGetRunningMutexName(void);
const char *fileWatchGetCheckRunningMutexName(void);

// The form every path takes on the wire: absolute (from the current
// directory), '/' separators, "." and ".." folded, blanks trimmed. outSize
// must be above 5.
char *fileWatchNormalizePath(const char *path, char *out, int outSize);

// ---- Test support -------------------------------------------------------------------

// Other pipe and mutex names (null: the service's), so a test's own service
// serves only its process. Disconnects and clears the back-off.
void fileWatchSetNamesForTest(const char *pipe, const char *runningMutex, const char *checkMutex);
// The clock of the back-off (performance-counter ticks and their frequency;
// null: the performance counter).
void fileWatchSetClockForTest(int64_t (*now)(void), int64_t frequency);
// Counters: clock reads by the back-off, requests written to the pipe.
typedef struct FileWatchCounters {
	int clockReads;
	int requestsSent;
	int connects;
} FileWatchCounters;
void fileWatchGetCounters(FileWatchCounters *out);
// Whether a pipe is open now.
int fileWatchIsConnected(void);
// Closes the pipe and clears the back-off.
void fileWatchResetForTest(void);

#ifdef __cplusplus
}
#endif
