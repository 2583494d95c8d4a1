// The log record ring, the background writer thread that drains it and the
// log files it owns: names, rotation, gzip files, completion tags, write
// failures. The logging calls (logging.h) format lines and queue them here.
//
// Ring: an array of 32-byte slots. Producers reserve, copy and publish under
// the recursive lock `multiple_writers`; the one writer thread consumes
// without it. The write index is published with a release store after the
// copy and read with an acquire load; the read index likewise.
//
// A write refused for sharing or access runs the handle report under the
// alert key "LOGGING_FAILED" (reportHandleUsers of the system layer, which
// floorhooksinstall.cpp installs; without it the alert alone).
#pragma once

#include <stdint.h>

#include "latelink.h"

struct _RTL_CRITICAL_SECTION;
struct ManagedThread;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Records ----------------------------------------------------------------------
#define kLog_WriteMsg 0x001
#define kLog_Flush 0x002
#define kLog_Close 0x004
#define kLog_SetOptions 0x008
#define kLog_Zip 0x010
#define kLog_FlushEachWrite 0x020
#define kLog_FixedRotation 0x040
#define kLog_CloseAll 0x080
#define kLog_RenameOnClose 0x100

// The first slot of a record; the message runs on through the following
// slots. A record of n message bytes takes ((n + 15) >> 5) + 1 slots. A
// padding record is all zero but count.
typedef struct LogMsgSlot {
	const char *path; // pooled; null for close-all and padding
	uint32_t flags;
	uint32_t value;   // rotation minutes, or the message time
	uint32_t count;   // slots of this record
	char msg[32 - sizeof(const char *) - 12];
} LogMsgSlot;
#ifdef __cplusplus
static_assert(sizeof(LogMsgSlot) == 32, "one log slot is 32 bytes");
#endif

#define LOG_SLOT_SIZE 32
#define LOG_SLOTS_FOR(size) ((((uint32_t)(size) + 15u) >> 5) + 1u)

// Queues one record (the path is pooled here). Returns 1 when queued, 0
// when logging is disabled or the record was dropped (a record made on the
// writer thread that finds no room; see logGetWriterDroppedCount).
int logWriteLocal(const char *path, const void *message, uint32_t size, uint32_t flags, uint32_t value);
// The same for a path that is already pooled.
int logWriteLocalPooled(const char *pooledPath, const void *message, uint32_t size, uint32_t flags, uint32_t value);

// ---- Ring configuration and queries -------------------------------------------------
// Before the writer starts: initial capacity = the power of two at or above
// bytes/4, /32 slots; maximum = the power of two at or above bytes, /32.
void logSetMsgQueueSize(uint32_t bytes);
uint32_t logGetMsgQueueSize(void);      // capacity in bytes
uint32_t logGetMsgQueueMaxSize(void);   // maximum capacity in bytes
uint32_t logGetMsgQueueUsedBytes(void);
uint32_t logGetWriterWaitCount(void);
// Records made on the writer thread that found no room and were dropped.
uint32_t logGetWriterDroppedCount(void);
// Waits for the ring to drain, then capacity 1 slot and both indices 0.
void logShrinkMsgQueue(void);

// Overridable: called after every growth of the ring (32, old, new and
// maximum capacity in slots); the default (in logging) does nothing.
LATELINK void LoggingResizeHappened(int slotSize, int oldSlots, int newSlots, int maxSlots);

// Settable MaxAllowedLogSize: a larger message raises the alert
// "LOGSERVER_LOG_TOO_LARGE" (and is still written). 0 = no limit.
extern int MaxAllowedLogSize;
void logSetMaxAllowedLogSize(int n);
void logSetMaxAllowedLogSizeIfUnset(int n);

// Logging disabled: every writing call returns 0; logSetDir creates nothing.
void logDisableLogging(int flag);
int logIsLoggingDisabled(void);

// ---- Directory and switches ------------------------------------------------------------
// "\\\\..." or a dir with ':' is used as it is (ending in one '/'); any other
// (also "") becomes fileLogDir() + "/" + dir + "/". Forward slashes.
void logSetDir(const char *dir);
const char *logGetDir(void); // logSetDir("") on first use
int logDirIsSet(void);
void logEnableHighPerformance(void); // keep files open from now on
int logIsHighPerformance(void);
void logAutoRotateLogFiles(int flag);
int logIsAutoRotating(void);
void logSetUseMessageTime(int flag);

// Settable variables of the writer.
extern int AlertLogErrors;             // 1
extern int ZipAllLogs;                 // 0
extern char DirectoryForCompletionFiles[260];
extern int AllFilesHeavy;              // 0
extern int TryToRotateAllFilesAtOnce;  // 0

// The handle report of a write refused for sharing or access (alert key,
// file, report log name, format, ...); returns the previous one.
typedef void (*LogHandleReportFunc)(const char *alertKey, const char *path, const char *logName, const char *fmt, ...);
LogHandleReportFunc logSetHandleReport(LogHandleReportFunc fn);

// ---- The writer ---------------------------------------------------------------------------
// Start-up step 6: the ring, the managed thread "logBackgroundWriter" and
// the lock. Later calls do nothing.
void logStartBackgroundWriter(void);
int logBackgroundWriterRunning(void);
// Drains the ring before the process ends: 0 at once when the writer never
// started. Takes `multiple_writers` by trying every 1 ms for up to 30 s
// (returns the seconds waited when it could not), queues a close-all under
// it, then waits until the ring is empty and the writer idle (at most 30 s
// from the start); returns 0.
int logWaitForQueueToEmpty(void);
// The writer's write step in the calling thread, under the lock the writer
// resolves and writes under. 1 when written.
int logWriteFileImmediate(const char *name, const char *text);
// The current file name of a log, resolved as the writer does ("" for an
// empty name). Returns buf.
char *logGetCurrentFileName(const char *name, char *buf, int size);
// True on the writer thread.
int logIsWriterThread(void);

// ---- Tests and diagnostics ------------------------------------------------------------------
struct ManagedThread *logGetWriterThread(void);
struct _RTL_CRITICAL_SECTION *logGetProducerLockForTest(void);
// The ring as it is: its slots, their number and both indices.
const LogMsgSlot *logGetRingForTest(uint32_t *slots, uint32_t *readIndex, uint32_t *writeIndex);
// Both guards of logWaitForQueueToEmpty (30,000 ms); returns the previous.
int logSetDrainGuardMsForTest(int ms);
// Writes that failed after their open attempts; alerts raised for them.
uint32_t logGetWriteFailureCount(void);
// Lines written to a new numbered file because their file had been declared
// complete.
uint32_t logGetReopenedCompleteCount(void);

#ifdef __cplusplus
}
#endif
