// A watcher of file accesses. Watched files are put under the system's
// object-access auditing; a scan of the "Security" event log hands every new
// handle request (event 4656) on one of them to a callback as an
// AccessEvent (AccessEventPub.h). The watched files are kept in
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\AccessLib" ("File_%d", numbered from
// 0 without gaps) with the newest record seen ("LastRead"), and other
// processes of this user add files through the pipe "\\.\pipe\AccessLibPipe"
// (local clients only; the text is an absolute path of an existing file or
// folder, others are refused).
//
// Threads: accessLibInit, accessLibAddFile, accessLibProcessQueuedFiles,
// accessLibReadSecurityLog and accessLibCanonicalPath are the owner's, and
// one thread only (the path cache asserts it); the pipe thread only queues
// names.
#pragma once

#include <stdint.h>

#include <windows.h>

#include "AccessEventPub.h"

#ifdef __cplusplus
extern "C" {
#endif

// The callback owns the record (StructDestroy(parse_AccessEvent, event)).
typedef void (*AccessEventCallback)(AccessEvent *event);

// Watches the files saved in the registry (without saving them again),
// starts the pipe thread and returns its handle.
HANDLE accessLibInit(void);
// Watches path, saved for later runs unless bNoSave. With bNoSave it also
// turns auditing on again for the canonical path and returns that result;
// otherwise false.
bool accessLibAddFile(const char *path, bool bNoSave);
// Watches (and saves) the names the pipe received, the last received first.
void accessLibProcessQueuedFiles(void);
// Scans the log for events newer than the last scan (the whole log the first
// time) and calls callback with each access to a watched file.
void accessLibReadSecurityLog(AccessEventCallback callback);
// The canonical form of path (fileSimplifyPath) into out (260 bytes);
// folders are remembered, files resolved on every call.
void accessLibCanonicalPath(const char *path, char *out);
// Where an event's IP (this machine's first local address) comes from: put in
// by the link layer (net/netlink) wherever it is linked in; without it events carry 0.
void accessLibSetLocalIpSource(uint32_t (*source)(void));

// The event-log calls (null members: the system's), so that tests can serve
// records that Wine's empty log does not have.
typedef struct AccessLibEventLogLayer {
	HANDLE (*open)(const wchar_t *server, const wchar_t *source);
	BOOL (*read)(HANDLE log, DWORD flags, DWORD offset, void *buffer, DWORD size, DWORD *read, DWORD *needed);
	BOOL (*close)(HANDLE log);
} AccessLibEventLogLayer;
void accessLibSetEventLogLayerForTest(const AccessLibEventLogLayer *layer);
// Forgets the watched files, the caches, the queue and the last-read number
// (not the registry, not the pipe thread).
void accessLibResetForTest(void);

#ifdef __cplusplus
}
#endif
