// The log record ring, the background writer and the log files (see
// logwriter.h).
#include "logwriter.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ThreadManager.h"
#include "alerts.h"
#include "autorun.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"

// ---- Settings ------------------------------------------------------------------------------

int MaxAllowedLogSize;
AUTO_CMD_INT(MaxAllowedLogSize, MaxAllowedLogSize);
int AlertLogErrors = 1;
AUTO_CMD_INT(AlertLogErrors, AlertLogErrors);
int ZipAllLogs;
AUTO_CMD_INT(ZipAllLogs, ZipAllLogs);
char DirectoryForCompletionFiles[260];
AUTO_CMD_STRING(DirectoryForCompletionFiles, DirectoryForCompletionFiles) ACMD_FLAGS(0x2);
int AllFilesHeavy;
AUTO_CMD_INT(AllFilesHeavy, AllFilesHeavy) ACMD_COMMENT("if true, then rotate every file every hour, rather than only files that get above a certain size") ACMD_FLAGS(0x2);
int TryToRotateAllFilesAtOnce;
AUTO_CMD_INT(TryToRotateAllFilesAtOnce, TryToRotateAllFilesAtOnce) ACMD_FLAGS(0x2);

static int s_loggingDisabled;
static int s_keepFilesOpen;
static int s_autoRotate;
static int s_useMessageTime;

// ---- The ring ----------------------------------------------------------------------------------

#define LOG_DEFAULT_SLOTS 4096u
#define LOG_DEFAULT_MAX_SLOTS 65536u
#define LOG_HEAVY_BYTES 10000000u
#define LOG_ALERT_INTERVAL 600u

static LogMsgSlot *msg_queue;
static uint32_t s_capacity = LOG_DEFAULT_SLOTS;
static uint32_t s_maxCapacity = LOG_DEFAULT_MAX_SLOTS;
static std::atomic<uint32_t> s_writeIdx;
static std::atomic<uint32_t> s_readIdx;
// The writer sets busy while it may read slots; a producer that reallocates
// sets resizing and then checks busy (and the writer the other way round),
// so one of them always sees the other.
static std::atomic<int> s_busy;
static std::atomic<int> s_resizing;
static volatile LONG s_waitCount;
static volatile LONG s_droppedOnWriter;
static volatile LONG s_writeFailures;
static volatile LONG s_reopenedComplete;

static CRITICAL_SECTION multiple_writers;
// The writer resolves and writes every record under this lock, and so do
// logWriteFileImmediate and logGetCurrentFileName.
static CRITICAL_SECTION s_filesLock;
static std::atomic<int> background_writer_running;
static ManagedThread *log_background_thread_ptr;
static volatile DWORD s_writerThreadId;
static int s_drainGuardMs = 30000;

static uint32_t pow2AtOrAbove(uint32_t n)
{
	uint32_t p = 1;
	while (p < n && p < 0x80000000u)
		p <<= 1;
	return p;
}

void logSetMsgQueueSize(uint32_t bytes)
{
	assertmsg(!msg_queue, "logSetMsgQueueSize() called after log message queue has been inited.");
	if (msg_queue)
		return;
	uint32_t initial = pow2AtOrAbove(bytes / 4) / LOG_SLOT_SIZE;
	uint32_t maximum = pow2AtOrAbove(bytes) / LOG_SLOT_SIZE;
	s_capacity = initial ? initial : 1;
	s_maxCapacity = maximum ? maximum : 1;
}

uint32_t logGetMsgQueueSize(void)
{
	return s_capacity * LOG_SLOT_SIZE;
}

uint32_t logGetMsgQueueMaxSize(void)
{
	return s_maxCapacity * LOG_SLOT_SIZE;
}

uint32_t logGetMsgQueueUsedBytes(void)
{
	uint32_t w = s_writeIdx.load(std::memory_order_acquire), r = s_readIdx.load(std::memory_order_acquire);
	return ((w - r) & (s_capacity - 1)) * LOG_SLOT_SIZE;
}

uint32_t logGetWriterWaitCount(void)
{
	return (uint32_t)s_waitCount;
}

uint32_t logGetWriterDroppedCount(void)
{
	return (uint32_t)s_droppedOnWriter;
}

uint32_t logGetWriteFailureCount(void)
{
	return (uint32_t)s_writeFailures;
}

uint32_t logGetReopenedCompleteCount(void)
{
	return (uint32_t)s_reopenedComplete;
}

int logIsWriterThread(void)
{
	return s_writerThreadId && GetCurrentThreadId() == s_writerThreadId;
}

static void ringSleep1(void)
{
	InterlockedIncrement(&s_waitCount);
	SLEEP_TIMED(1);
}

// Under the lock: waits until the ring is empty and the writer idle, and
// returns with `resizing` set (the writer reads no slot until it is cleared).
static void ringWaitEmptyAndIdle(void)
{
	for (;;) {
		if (s_readIdx.load() == s_writeIdx.load() && !s_busy.load()) {
			s_resizing.store(1);
			if (!s_busy.load() && s_readIdx.load() == s_writeIdx.load())
				return;
			s_resizing.store(0);
		}
		ringSleep1();
	}
}

static LogMsgSlot *ringAlloc(uint32_t slots)
{
	return (LogMsgSlot *)memTrackCalloc(slots, LOG_SLOT_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void ringGrow(void)
{
	ringWaitEmptyAndIdle();
	uint32_t oldCap = s_capacity;
	LogMsgSlot *bigger = ringAlloc(oldCap * 2);
	memTrackFree(msg_queue, MEMTRACK_BLOCK_ORDINARY);
	msg_queue = bigger;
	s_capacity = oldCap * 2;
	s_resizing.store(0);
	LoggingResizeHappened(LOG_SLOT_SIZE, (int)oldCap, (int)s_capacity, (int)s_maxCapacity);
}

void logShrinkMsgQueue(void)
{
	if (!background_writer_running.load())
		return;
	CS_ENTER_TIMED(&multiple_writers);
	ringWaitEmptyAndIdle();
	memTrackFree(msg_queue, MEMTRACK_BLOCK_ORDINARY);
	msg_queue = ringAlloc(1);
	s_capacity = 1;
	s_readIdx.store(0);
	s_writeIdx.store(0);
	s_resizing.store(0);
	LeaveCriticalSection(&multiple_writers);
}

// Under the lock: reserves, copies and publishes one record. mayWait 0
// returns 0 at once when there is no room (the writer's own records);
// deadline (GetTickCount, 0 = none) bounds the waits.
static int ringPush(const char *path, const void *message, uint32_t size, uint32_t flags, uint32_t value, int mayWait,
	DWORD deadline)
{
	uint32_t need = LOG_SLOTS_FOR(size);
	uint32_t w, pad;
	for (;;) {
		w = s_writeIdx.load(std::memory_order_relaxed);
		uint32_t r = s_readIdx.load(std::memory_order_acquire);
		uint32_t cap = s_capacity;
		uint32_t toEnd = cap - w;
		pad = toEnd < need ? toEnd : 0;
		uint32_t freeSlots = (r - w - 1) & (cap - 1);
		if (freeSlots >= need + pad)
			break;
		if (!mayWait)
			return 0;
		if (deadline && (int32_t)(GetTickCount() - deadline) >= 0)
			return 0;
		if (cap < s_maxCapacity || need + pad >= cap) {
			ringGrow();
			continue;
		}
		ringSleep1();
	}
	if (pad) {
		LogMsgSlot *p = &msg_queue[w];
		memset(p, 0, LOG_SLOT_SIZE);
		p->count = pad;
		w = 0;
	}
	LogMsgSlot *slot = &msg_queue[w];
	slot->path = path;
	slot->flags = flags;
	slot->value = value;
	slot->count = need;
	if (size)
		memcpy(slot->msg, message, size);
	// The copy is complete before the writer can see the index.
	s_writeIdx.store((w + need) & (s_capacity - 1), std::memory_order_release);
	return 1;
}

static void logCheckSize(const char *path, const void *message, uint32_t size)
{
	if (!MaxAllowedLogSize || size <= (uint32_t)MaxAllowedLogSize)
		return;
	char head[4097];
	uint32_t n = size < 4096 ? size : 4096;
	memcpy(head, message, n);
	head[n] = 0;
	TriggerAlertDeferred("LOGSERVER_LOG_TOO_LARGE", 1, 0, "Attempting to write log of size %d to file %s. (%s...)", (int)size,
		path ? path : "", head);
}

int logWriteLocalPooled(const char *path, const void *message, uint32_t size, uint32_t flags, uint32_t value)
{
	if (s_loggingDisabled)
		return 0;
	assert(!(flags & kLog_WriteMsg && flags & kLog_RenameOnClose));
	logCheckSize(path, message, size);
	if (!background_writer_running.load()) {
		assert(background_writer_running);
		return 0;
	}
	if (logIsWriterThread()) {
		// The writer never waits for itself: a producer holding the lock may
		// be waiting for it, and only it frees room.
		int queued = 0;
		if (TryEnterCriticalSection(&multiple_writers)) {
			queued = ringPush(path, message, size, flags, value, 0, 0);
			LeaveCriticalSection(&multiple_writers);
		}
		if (!queued)
			InterlockedIncrement(&s_droppedOnWriter);
		return queued;
	}
	CS_ENTER_TIMED(&multiple_writers);
	ringPush(path, message, size, flags, value, 1, 0);
	LeaveCriticalSection(&multiple_writers);
	return 1;
}

int logWriteLocal(const char *path, const void *message, uint32_t size, uint32_t flags, uint32_t value)
{
	return logWriteLocalPooled(path ? allocAddCaseSensitiveString(path) : NULL, message, size, flags, value);
}

void logSetMaxAllowedLogSize(int n)
{
	MaxAllowedLogSize = n;
}

void logSetMaxAllowedLogSizeIfUnset(int n)
{
	if (!MaxAllowedLogSize)
		MaxAllowedLogSize = n;
}

void logDisableLogging(int flag)
{
	s_loggingDisabled = flag;
}

int logIsLoggingDisabled(void)
{
	return s_loggingDisabled;
}

// ---- Directory and switches ----------------------------------------------------------------

static char s_logDir[260];
static int s_logDirSet;
static volatile LONG s_logDirGeneration;

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
void logSetDir(const char *dir)
{
	char buf[260];
	if (!dir)
		dir = "";
	if (!strncmp(dir, "\\\\", 2) || strchr(dir, ':')) {
		fast_strcpy_s(buf, sizeof(buf), dir);
		size_t n = strlen(buf);
		while (n && (buf[n - 1] == '/' || buf[n - 1] == '\\'))
			buf[--n] = 0;
		if (n + 1 < sizeof(buf)) {
			buf[n] = '/';
			buf[n + 1] = 0;
		}
	} else {
		quick_sprintf(buf, sizeof(buf), "%s/%s/", fileLogDir(), dir);
	}
	if (!s_loggingDisabled)
		makeDirectories(buf);
	pathForwardSlashes(buf);
	fast_strcpy_s(s_logDir, sizeof(s_logDir), buf);
	s_logDirSet = 1;
	InterlockedIncrement(&s_logDirGeneration);
}

const char *logGetDir(void)
{
	if (!s_logDirSet)
		logSetDir("");
	return s_logDir;
}

int logDirIsSet(void)
{
	return s_logDirSet;
}

void logEnableHighPerformance(void)
{
	s_keepFilesOpen = 1;
}

int logIsHighPerformance(void)
{
	return s_keepFilesOpen;
}

void logAutoRotateLogFiles(int flag)
{
	s_autoRotate = flag;
}

int logIsAutoRotating(void)
{
	return s_autoRotate;
}

void logSetUseMessageTime(int flag)
{
	s_useMessageTime = flag;
}

// ---- Log files ---------------------------------------------------------------------------------

typedef struct LogFileData {
	const char *name;        // pooled full base path
	const char *currentName; // pooled; null until resolved
	const char *resolvedName; // the current name as resolved, before any renumbering
	FileWrapper *file;
	uint32_t rotateMinutes;
	uint32_t nextRotation;
	uint32_t bytesSinceRotation;
	uint32_t lastMessageTime;
	uint8_t zip, flushEachWrite, heavy, fixedRotation, writeFailed;
	uint8_t reportedReopen;
} LogFileData;

static StashTable s_logFiles;
static StashTable s_completedNames;
static uint32_t s_lastFailureAlert;
static int s_logDirLenForTags = -1;

static void appendTo(char *buf, size_t size, const char *more)
{
	size_t n = strlen(buf), m = strlen(more);
	if (n + m < size)
		memcpy(buf + n, more, m + 1);
}

static int logNameIsAbsolute(const char *name)
{
	if (name[0] && name[1] == ':')
		return 1;
	if (name[0] == '.' && name[1] && !((name[1] >= 'a' && name[1] <= 'z') || (name[1] >= 'A' && name[1] <= 'Z') ||
		    (name[1] >= '0' && name[1] <= '9')))
		return 1;
	if ((name[0] == '/' && name[1] == '/') || (name[0] == '\\' && name[1] == '\\'))
		return 1;
	return name[0] == '#' || name[0] == '@';
}

// The dot of the extension in the last component, or null.
static char *logFindExtension(char *path)
{
	char *dot = NULL;
	for (char *p = path; *p; p++) {
		if (*p == '/' || *p == '\\')
			dot = NULL;
		else if (*p == '.')
			dot = p;
	}
	return dot;
}

static int logNameCompleted(const char *currentName)
{
	void *v;
	return s_completedNames && stashFindPointer(s_completedNames, currentName, &v);
}

static void logWriteCompletionFile(const char *currentName)
{
	if (!s_completedNames)
		s_completedNames = stashTableCreateWithStringKeys(16, StashDefault);
	stashAddPointer(s_completedNames, currentName, (void *)currentName, false);
	printf_timed("COMPLETE: %s\n", currentName);
	if (s_logDirLenForTags < 0)
		s_logDirLenForTags = (int)strlen(logGetDir());
	const char *rest = currentName;
	if ((int)strlen(currentName) >= s_logDirLenForTags && !fast_strnicmp(currentName, logGetDir(), s_logDirLenForTags))
		rest = currentName + s_logDirLenForTags;
	char tag[600];
	quick_sprintf(tag, sizeof(tag), "%s/%s.complete", DirectoryForCompletionFiles, rest);
	makeDirectoriesForFile(tag);
	FileWrapper *pFile = x_fopen(tag, "wt");
	assertmsgf(pFile, "Can't open %s for writing", tag);
	if (!pFile)
		return;
	x_fwrite("Complete", 1, 8, pFile);
	x_fclose(pFile);
}

static LogFileData *logGetFileData(const char *fname_orig, uint32_t time, int recursive);
static LogFileData *logGetFileDataEx(const char *fname_orig, uint32_t time, int recursive, int pooled);
static LogFileData *logResolveFileData(LogFileData *fileData, uint32_t time, int recursive);

static void logRotateAllDueAt(LogFileData *fileData, uint32_t time)
{
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_logFiles, &it);
	while (stashGetNextElement(&it, &e)) {
		LogFileData *other = (LogFileData *)stashElementGetPointer(e);
		if (other != fileData && other->nextRotation == fileData->nextRotation)
			logGetFileDataEx(other->name, time, 1, 1);
	}
}

// Pooled record paths already resolved to their record, while the log
// directory and ZipAllLogs stay as they were.
static StashTable s_pathCache;
static LONG s_pathCacheDirGen = -1;
static int s_pathCacheZipAll;

// pooled: fname_orig is a pooled text (record paths, record names), which
// may key the address cache.
static LogFileData *logGetFileDataEx(const char *fname_orig, uint32_t time, int recursive, int pooled)
{
	PERFINFO_AUTO_START("logGetFileData");
	if (!fname_orig || !fname_orig[0]) {
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	if (s_pathCacheDirGen != s_logDirGeneration || s_pathCacheZipAll != ZipAllLogs) {
		if (s_pathCache)
			stashTableDestroy(s_pathCache);
		s_pathCache = stashTableCreateAddress(64);
		s_pathCacheDirGen = s_logDirGeneration;
		s_pathCacheZipAll = ZipAllLogs;
	}
	// Runs of records for one file skip the lookup.
	static const char *s_lastPath;
	static LogFileData *s_lastData;
	static LONG s_lastGen = -1;
	static int s_lastZipAll;
	LogFileData *fileData = NULL;
	if (pooled && fname_orig == s_lastPath && s_lastGen == s_logDirGeneration && s_lastZipAll == ZipAllLogs) {
		fileData = logResolveFileData(s_lastData, time, recursive);
		PERFINFO_AUTO_STOP();
		return fileData;
	}
	if (pooled && stashFindPointer(s_pathCache, fname_orig, (void **)&fileData)) {
		s_lastPath = fname_orig;
		s_lastData = fileData;
		s_lastGen = s_pathCacheDirGen;
		s_lastZipAll = s_pathCacheZipAll;
		fileData = logResolveFileData(fileData, time, recursive);
		PERFINFO_AUTO_STOP();
		return fileData;
	}
	char fname[260];
	if (logNameIsAbsolute(fname_orig))
		fast_strcpy_s(fname, sizeof(fname), fname_orig);
	else
		quick_sprintf(fname, sizeof(fname), "%s%s", logGetDir(), fname_orig);
	if (!logFindExtension(fname))
		appendTo(fname, sizeof(fname), ".log");
	if (ZipAllLogs && !strEndsWith(fname, ".gz"))
		appendTo(fname, sizeof(fname), ".gz");

	if (!s_logFiles)
		s_logFiles = stashTableCreateWithStringKeys(10, StashDefault);
	if (!stashFindPointer(s_logFiles, fname, (void **)&fileData)) {
		fileData = (LogFileData *)memTrackCalloc(1, sizeof(LogFileData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		fileData->name = allocAddCaseSensitiveString(fname);
		fileData->zip = strEndsWith(fname, ".gz") ? 1 : 0;
		stashAddPointer(s_logFiles, fileData->name, fileData, false);
		LogFileData *pTempFileData = NULL;
		assertmsgf(stashFindPointer(s_logFiles, fname, (void **)&pTempFileData) && pTempFileData == fileData,
			"Log filename %s got munged into %s during allocAdd, meaning it couldn't be queried back out of the stashTable, meaning logging will fail horribly",
			fname, fileData->name);
	}
	// Only pooled texts may key the address cache: they never move.
	if (pooled)
		stashAddPointer(s_pathCache, fname_orig, fileData, false);
	fileData = logResolveFileData(fileData, time, recursive);
	PERFINFO_AUTO_STOP();
	return fileData;
}

static LogFileData *logGetFileData(const char *fname_orig, uint32_t time, int recursive)
{
	return logGetFileDataEx(fname_orig, time, recursive, 0);
}

// Steps 3-6 of resolving: the time, the period, rotation or the plain name.
static LogFileData *logResolveFileData(LogFileData *fileData, uint32_t time, int recursive)
{
	uint32_t period;
	if (!fileData->fixedRotation && s_autoRotate)
		period = fileData->heavy || AllFilesHeavy ? 60 : 10080;
	else
		period = fileData->rotateMinutes;
	// The time matters only to a file that rotates. Under message times a
	// record without a time (options, flush, close) takes the last message
	// time; before the first message it leaves the file as it is: "now"
	// would name the file after today's period before its first line.
	if (!time && period) {
		if (s_useMessageTime && !fileData->lastMessageTime)
			return fileData;
		time = s_useMessageTime ? fileData->lastMessageTime : timeSecondsSince2000();
	}

	if (period && time >= fileData->nextRotation) {
		if (DirectoryForCompletionFiles[0] && fileData->file)
			logWriteCompletionFile(fileData->currentName);
		if (fileData->currentName && fileData->nextRotation && TryToRotateAllFilesAtOnce && !recursive &&
			fileData->file)
			logRotateAllDueAt(fileData, time);
		char base[260];
		fast_strcpy_s(base, sizeof(base), fileData->name);
		char *dotStart = logFindExtension(base);
		assert(dotStart);
		char ext[260] = "";
		if (dotStart) {
			fast_strcpy_s(ext, sizeof(ext), dotStart);
			*dotStart = 0;
		}
		uint32_t hourStart = time - time % 3600;
		uint32_t minute = (time % 3600) / 60;
		uint32_t periodStart = period >= 60 ? hourStart : hourStart + (minute - minute % period) * 60;
		char stamp[32];
		timeMakeFilenameDateStringFromSecondsSince2000(stamp, sizeof(stamp), periodStart);
		char current[260];
		quick_sprintf(current, sizeof(current), "%s_%s%s", base, stamp, ext);
		if (fileData->zip && !strFindNoCase(current, ".gz"))
			appendTo(current, sizeof(current), ".gz");
		fileData->currentName = fileData->resolvedName = allocAddCaseSensitiveString(current);
		fileData->nextRotation = periodStart + period * 60;
		fileData->bytesSinceRotation = 0;
		fileData->writeFailed = 0;
		if (fileData->file) {
			x_fclose(fileData->file);
			fileData->file = NULL;
		}
	} else if (!fileData->currentName) {
		if (fileData->zip && !strFindNoCase(fileData->name, ".gz")) {
			char current[260];
			quick_sprintf(current, sizeof(current), "%s.gz", fileData->name);
			fileData->currentName = allocAddCaseSensitiveString(current);
		} else {
			fileData->currentName = fileData->name;
		}
		fileData->resolvedName = fileData->currentName;
		fileData->writeFailed = 0;
	}
	return fileData;
}

// A line for a file already declared complete goes to the first numbered
// name that is not complete: "_1", "_2", ... before the rotation stamp (or
// before the extension when there is none), so the stamp stays where the
// readers look for it.
static void logPickReopenName(LogFileData *fileData)
{
	const char *complete = fileData->currentName;
	const char *cur = fileData->resolvedName ? fileData->resolvedName : complete;
	size_t n = strlen(cur);
	char work[260];
	fast_strcpy_s(work, sizeof(work), cur);
	char *dot = logFindExtension(work);
	size_t cut = dot ? (size_t)(dot - work) : n;
	if (cur != fileData->name) {
		// Rotated: the stamp follows the base name and a "_".
		fast_strcpy_s(work, sizeof(work), fileData->name);
		dot = logFindExtension(work);
		size_t baseLen = dot ? (size_t)(dot - work) : strlen(work);
		if (n > baseLen && cur[baseLen] == '_')
			cut = baseLen;
	}
	char head[260];
	memcpy(head, cur, cut);
	head[cut] = 0;
	char candidate[280];
	for (int i = 1; i < 100000; i++) {
		quick_sprintf(candidate, sizeof(candidate), "%s_%d%s", head, i, cur + cut);
		if (!logNameCompleted(candidate))
			break;
	}
	const char *pooled = allocAddCaseSensitiveString(candidate);
	if (!fileData->reportedReopen) {
		fileData->reportedReopen = 1;
		printf_timed("We already claimed that %s was complete, now opening it again; writing to %s instead\n", complete, pooled);
		TriggerAlertDeferred("LOGGING_REOPENED_COMPLETE", 1, 0,
			"We already claimed that %s was complete, now opening it again; writing to %s instead", complete, pooled);
	}
	InterlockedIncrement(&s_reopenedComplete);
	fileData->currentName = pooled;
}

static std::atomic<LogHandleReportFunc> s_handleReport{nullptr};

LogHandleReportFunc logSetHandleReport(LogHandleReportFunc fn)
{
	return s_handleReport.exchange(fn);
}

static int logWriteToFile(LogFileData *fileData, const char *text, uint32_t len)
{
	if (!fileData->file) {
		for (int attempt = 0; attempt < 7; attempt++) {
			if (DirectoryForCompletionFiles[0] && logNameCompleted(fileData->currentName))
				logPickReopenName(fileData);
			makeDirectoriesForFile(fileData->currentName);
			fileData->file = x_fopen(fileData->currentName, fileData->zip ? "abz" : "ab");
			if (fileData->file)
				break;
			if (fileData->writeFailed)
				break;
			Sleep(0);
		}
	}
	if (fileData->file) {
		x_fwrite(text, 1, len, fileData->file);
		if (!s_keepFilesOpen) {
			x_fclose(fileData->file);
			fileData->file = NULL;
		} else if (fileData->flushEachWrite) {
			x_fflush(fileData->file);
		}
		fileData->bytesSinceRotation += len;
		if (!fileData->fixedRotation && fileData->bytesSinceRotation > LOG_HEAVY_BYTES) {
			fileData->heavy = 1;
			fileData->nextRotation = 1;
		}
		return 1;
	}
	DWORD code = GetLastError();
	fileData->writeFailed = 1;
	InterlockedIncrement(&s_writeFailures);
	char *errText = NULL;
	errorWinErrorText(&errText, code);
	printf_timed("Failed to write to log file (%s). Error might be: (%s): %s\n", fileData->currentName, errText, text);
	if (AlertLogErrors) {
		uint32_t now = timeSecondsSince2000Uncached();
		if (now - s_lastFailureAlert > LOG_ALERT_INTERVAL) {
			s_lastFailureAlert = now;
			if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
				char shortName[260];
				getFileNameNoExtNoDirs(shortName, sizeof(shortName), fileData->name);
				pathBackSlashes(shortName);
				LogHandleReportFunc report = s_handleReport.load();
				if (report)
					report("LOGGING_FAILED", shortName, "log_sharing", "Failed to write log file. Error might be: (%s): %s",
						errText, text);
				else
					TriggerAlertDeferred("LOGGING_FAILED", 1, 0,
						"Failed to write log file. Error might be: (%s): %s\nAffected file: %s\n", errText, text, shortName);
			} else {
				TriggerAlertDeferred("LOGGING_FAILED", 2, 0,
					"At least one log write failed. Filename: (%s). Possible windows error: (%s)", fileData->currentName,
					errText);
			}
		}
	}
	estrDestroy(&errText);
	return 0;
}

static int logCloseFile(LogFileData *fileData)
{
	if (!s_keepFilesOpen || !fileData->file)
		return 0;
	if (DirectoryForCompletionFiles[0])
		logWriteCompletionFile(fileData->currentName);
	x_fclose(fileData->file);
	fileData->file = NULL;
	return 1;
}

static void logCloseAll(void)
{
	if (!s_logFiles)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_logFiles, &it);
	while (stashGetNextElement(&it, &e))
		logCloseFile((LogFileData *)stashElementGetPointer(e));
}

static uint32_t recordTextLength(const LogMsgSlot *slot)
{
	size_t room = (size_t)slot->count * LOG_SLOT_SIZE - offsetof(LogMsgSlot, msg);
	const char *end = (const char *)memchr(slot->msg, 0, room);
	return (uint32_t)(end ? (size_t)(end - slot->msg) : room);
}

static void logHandleRecord(const LogMsgSlot *slot)
{
	uint32_t flags = slot->flags;
	if (flags == kLog_CloseAll) {
		PERFINFO_AUTO_START("handleCloseAll");
		logCloseAll();
		PERFINFO_AUTO_STOP();
		return;
	}
	// A write with message times resolves at its own time only: resolving at
	// "now" first would stamp the file with today's period.
	int messageTime = (flags & kLog_WriteMsg) && s_useMessageTime;
	LogFileData *fileData = logGetFileDataEx(slot->path, messageTime ? slot->value : 0, 0, 1);
	if (!fileData)
		return; // padding
	if (messageTime)
		fileData->lastMessageTime = slot->value;
	if (flags & kLog_SetOptions) {
		PERFINFO_AUTO_START("handleSetOptions");
		uint8_t zip = (flags & kLog_Zip) ? 1 : 0;
		uint8_t fixed = (flags & kLog_FixedRotation) ? 1 : 0;
		fileData->flushEachWrite = (flags & kLog_FlushEachWrite) ? 1 : 0;
		int reset = fileData->rotateMinutes != slot->value || fileData->fixedRotation != fixed;
		if (fileData->zip != zip) {
			// A name resolved before the file became compressed lacks its
			// ".gz": resolve it again, and leave the plain file as it is.
			reset = 1;
			if (fileData->file) {
				x_fclose(fileData->file);
				fileData->file = NULL;
			}
		}
		fileData->zip = zip || strEndsWith(fileData->name, ".gz");
		if (reset) {
			fileData->rotateMinutes = slot->value;
			fileData->fixedRotation = fixed;
			fileData->nextRotation = 0;
			fileData->currentName = NULL;
		}
		fileData = logGetFileDataEx(slot->path, (flags & kLog_WriteMsg) && s_useMessageTime ? slot->value : 0, 0, 1);
		PERFINFO_AUTO_STOP();
	}
	if (flags & kLog_WriteMsg) {
		PERFINFO_AUTO_START("handleWriteMsg");
		logWriteToFile(fileData, slot->msg, recordTextLength(slot));
		PERFINFO_AUTO_STOP();
	}
	if (flags & kLog_Flush) {
		PERFINFO_AUTO_START("handleFlushLog");
		if (s_keepFilesOpen && fileData->file)
			x_fflush(fileData->file);
		PERFINFO_AUTO_STOP();
	}
	if (flags & kLog_Close) {
		PERFINFO_AUTO_START("handleCloseLog");
		int closed = s_keepFilesOpen ? logCloseFile(fileData) : 0;
		if ((flags & kLog_RenameOnClose) && (!s_keepFilesOpen || closed)) {
			if (!MoveFile_UTF8(fileData->currentName, slot->msg))
				printf_timed("Failed to rename log from %s to %s!\n", fileData->currentName, slot->msg);
		}
		PERFINFO_AUTO_STOP();
	}
}

static DWORD WINAPI logBackgroundWriter(void *arg)
{
	(void)arg;
	s_writerThreadId = GetCurrentThreadId();
	int idle = 0, held = 0;
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("logBackgroundWriter");
		s_busy.store(1);
		if (!s_resizing.load()) {
			for (;;) {
				uint32_t r = s_readIdx.load(std::memory_order_relaxed);
				uint32_t w = s_writeIdx.load(std::memory_order_acquire);
				if (r == w)
					break;
				idle = 100;
				const LogMsgSlot *slot = &msg_queue[r];
				// The file lock is held across up to 256 records at a time.
				if (!held)
					EnterCriticalSection(&s_filesLock);
				logHandleRecord(slot);
				if (++held == 256) {
					LeaveCriticalSection(&s_filesLock);
					held = 0;
				}
				s_readIdx.store((r + slot->count) & (s_capacity - 1), std::memory_order_release);
			}
			if (held) {
				LeaveCriticalSection(&s_filesLock);
				held = 0;
			}
		}
		s_busy.store(0);
		PERFINFO_AUTO_THREAD_FRAME_END();
		if (idle > 0) {
			idle--;
			SLEEPEX_TIMED(1, TRUE);
		} else {
			SLEEPEX_TIMED(100, TRUE);
		}
	}
	return 0;
}

static void logInitLocks(void)
{
	static volatile LONG s_init;
	if (InterlockedCompareExchange(&s_init, 1, 0) == 0) {
		InitializeCriticalSection(&multiple_writers);
		InitializeCriticalSection(&s_filesLock);
		s_init = 2;
	}
	while (s_init != 2)
		Sleep(0);
}

void logStartBackgroundWriter(void)
{
	if (background_writer_running.load())
		return;
	logInitLocks();
	msg_queue = ringAlloc(s_capacity);
	log_background_thread_ptr = tmCreateThread(logBackgroundWriter, NULL, 0, -1, "logBackgroundWriter");
	assert(log_background_thread_ptr);
	if (!log_background_thread_ptr)
		return;
	if (!s_writerThreadId)
		s_writerThreadId = tmGetThreadId(log_background_thread_ptr);
	background_writer_running.store(1);
}
AUTO_RUN_LATE(logStartBackgroundWriter, 70);

int logBackgroundWriterRunning(void)
{
	return background_writer_running.load();
}

ManagedThread *logGetWriterThread(void)
{
	return log_background_thread_ptr;
}

const LogMsgSlot *logGetRingForTest(uint32_t *slots, uint32_t *readIndex, uint32_t *writeIndex)
{
	if (slots)
		*slots = s_capacity;
	if (readIndex)
		*readIndex = s_readIdx.load();
	if (writeIndex)
		*writeIndex = s_writeIdx.load();
	return msg_queue;
}

struct _RTL_CRITICAL_SECTION *logGetProducerLockForTest(void)
{
	return &multiple_writers;
}

int logSetDrainGuardMsForTest(int ms)
{
	int prev = s_drainGuardMs;
	s_drainGuardMs = ms;
	return prev;
}

int logWaitForQueueToEmpty(void)
{
	if (!background_writer_running.load())
		return 0;
	// The writer cannot wait for itself to drain.
	if (logIsWriterThread())
		return 0;
	DWORD start = GetTickCount();
	DWORD guard = (DWORD)s_drainGuardMs;
	// A thread that died holding the lock never leaves it: try, never block.
	while (!TryEnterCriticalSection(&multiple_writers)) {
		DWORD waited = GetTickCount() - start;
		if (waited >= guard)
			return (int)(waited / 1000);
		SLEEP_TIMED(1);
	}
	// Recursive: the close-all record is queued under the lock held here,
	// waiting for room no longer than the guard.
	ringPush(NULL, NULL, 0, kLog_CloseAll, 0, 1, start + guard);
	while ((s_readIdx.load() != s_writeIdx.load() || s_busy.load()) && GetTickCount() - start < guard)
		SLEEP_TIMED(1);
	LeaveCriticalSection(&multiple_writers);
	return 0;
}

static CRITICAL_SECTION *filesLock(void)
{
	logInitLocks();
	return &s_filesLock;
}

int logWriteFileImmediate(const char *name, const char *text)
{
	if (s_loggingDisabled || !text)
		return 0;
	CRITICAL_SECTION *cs = filesLock();
	EnterCriticalSection(cs);
	LogFileData *fileData = logGetFileData(name, 0, 0);
	int r = fileData ? logWriteToFile(fileData, text, (uint32_t)strlen(text)) : 0;
	LeaveCriticalSection(cs);
	return r;
}

char *logGetCurrentFileName(const char *name, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	buf[0] = 0;
	if (!name || !name[0])
		return buf;
	CRITICAL_SECTION *cs = filesLock();
	EnterCriticalSection(cs);
	LogFileData *fileData = logGetFileData(name, 0, 0);
	if (fileData && fileData->currentName)
		fast_strcpy_s(buf, size, fileData->currentName);
	LeaveCriticalSection(cs);
	return buf;
}
