// Directory monitor: watches directory trees through one I/O completion
// port and hands their changes to the owner one at a time from a polling
// call. Not thread-safe: a monitor is used from one thread; a null monitor
// means the process-wide default one.
#pragma once

#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DIRMON_FLAG_NO_TIMESTAMPS 1 // do not read the time of changed files
#define DIRMON_DEFAULT_BUFFER_SIZE 0x80000

struct DirMonitor;

// One watched directory.
typedef struct DirMonInfo {
	char dirname[261];      // at most 260 characters, absolute when it began with "."
	uint32_t time;          // of the latest change (seconds since 1970)
	uint32_t previous_time; // the time before it
	// The changed file relative to the directory (UTF-8, in the module's
	// name buffer until the next call), or null for a lost batch.
	const char *filename;
	uint8_t removed; // removed, or the old name of a rename
	uint8_t added;   // added, or the new name of a rename
	void *userData;  // a tracked block the watch owns
	HANDLE handle;
	OVERLAPPED overlapped;
	void *buffer;
	uint32_t bufferSize;
	DWORD bytesReturned;
	uint32_t completionKey;
} DirMonInfo;

typedef void (
	*DirMonCompletionCallback)(struct DirMonitor *monitor, int success, int aborted, DWORD bytes, void *userData);

// One handle bound to the port. Its key is (uniqueId << 16) | selfIndex, so
// the key of a freed and reused slot no longer matches.
typedef struct DirMonCompletionObject {
	uint16_t selfIndex;
	uint16_t uniqueId;
	HANDLE handle;
	DirMonCompletionCallback callback;
	void *userData;
	const char *file;
	int line;
} DirMonCompletionObject;

typedef struct DirMonitor {
	uint32_t flags;
	DirMonInfo **watched;        // EArray
	HANDLE dirMonCompletionPort; // made with the first watch
	uint32_t bufferSize;         // of each new watch; 0 means 0x80000
	uint8_t dir_mon_started;
	struct {
		struct {
			DirMonCompletionObject *items;
			int count;
			int capacity;
		} objects; // fewer than 65536
		struct {
			uint16_t *items;
			int count;
			int capacity;
		} available; // free object indexes
	} dirMonCompletionObjects;
	uint16_t nextUniqueId; // never 0
	struct {
		DirMonInfo *info;              // the watch whose changes are being delivered
		FILE_NOTIFY_INFORMATION *next; // its next record, or null
	} curDirMonOp;
	DirMonInfo **errorOut; // the caller's variable for a watch that lost changes
} DirMonitor;

DirMonitor *dirMonCreate(void);
// Stops and frees every watch, closes the port, frees the monitor.
void dirMonDestroy(DirMonitor *dirMonitor);
void dirMonSetFlags(DirMonitor *dirMonitor, uint32_t flags);
// Only before the first watch.
void dirMonSetBufferSize(DirMonitor *dirMonitor, uint32_t bytes);
// Watches dirname and everything below. userData (a tracked block or null)
// belongs to the watch from here on, also when reading cannot be started,
// but not when the directory cannot be opened. False when it does not run.
int dirMonAddDirectory(DirMonitor *dirMonitor, const char *dirname, void *userData);
// Stops and frees the watch of that name (no regard to case).
void dirMonRemoveDirectory(DirMonitor *dirMonitor, const char *dirname);
// One change, or null: waits up to timeout ms when nothing is pending. A
// watch that lost its changes comes back with a null filename and is put
// into *errorOut (when given; cleared first).
DirMonInfo *dirMonCheckDirs(DirMonitor *dirMonitor, int timeout, DirMonInfo **errorOut);
// Posts an empty completion for key: delivered like an overflow of its watch.
void dirMonPostKey(DirMonitor *dirMonitor, uint32_t key);

// Binds handle (or, without one, just the port) under a new completion
// object; the key. Removing cancels the handle's pending I/O.
uint32_t dirMonAddCompletionObject_dbg(DirMonitor *dirMonitor, HANDLE handle, DirMonCompletionCallback callback,
	void *userData, const char *file, int line);
#define dirMonAddCompletionObject(m, h, cb, ud) dirMonAddCompletionObject_dbg((m), (h), (cb), (ud), __FILE__, __LINE__)
void dirMonRemoveCompletionObject(DirMonitor *dirMonitor, uint32_t key);

#ifdef __cplusplus
}
#endif
