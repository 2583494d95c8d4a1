// Directory monitor (see DirMonitor.h).
#include "DirMonitor.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "fileutil.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"
#include "widecrt.h"
#include "autorun.h"

AUTO_MEMBUDGET("FileSystem");

#define FN_ASSERT_TEXT(cond, text) ((void)(!!(cond) || SUPERASSERT_REPORT_(text, NULL)))

// Set when the completion just handled lost its watch's changes: the
// watch is then the one change of this call.
static int sLostBatch;

static DirMonitor s_defaultMonitor;

// The changed name of the change being delivered (module-wide).
static char s_filename[1024];

static DirMonitor *dirMonOrDefault(DirMonitor *dirMonitor) { return dirMonitor ? dirMonitor : &s_defaultMonitor; }

static uint32_t dirMonNow(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (uint32_t)(t / 10000000u - 11644473600ull);
}

// ---- Completion objects ----------------------------------------------------------

uint32_t dirMonAddCompletionObject_dbg(DirMonitor *dirMonitor, HANDLE handle, DirMonCompletionCallback callback,
	void *userData, const char *file, int line)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	auto &objs = dirMonitor->dirMonCompletionObjects.objects;
	auto &avail = dirMonitor->dirMonCompletionObjects.available;
	int index;
	DirMonCompletionObject *object;
	if (avail.count) {
		index = avail.items[--avail.count];
		object = &objs.items[index];
		// clang-format off
		assert(!object->handle);
		// clang-format on
	} else {
		// clang-format off
		assert(dirMonitor->dirMonCompletionObjects.objects.count < (1 << 16));
		// clang-format on
		if (objs.count >= (1 << 16))
			return 0;
		if (objs.count == objs.capacity) {
			int cap = objs.capacity ? objs.capacity * 2 : 16;
			objs.items = (DirMonCompletionObject *)hkRealloc(objs.items, cap * sizeof(*objs.items));
			objs.capacity = cap;
		}
		index = objs.count++;
		object = &objs.items[index];
	}
	if (++dirMonitor->nextUniqueId == 0)
		dirMonitor->nextUniqueId = 1;
	memset(object, 0, sizeof(*object));
	object->selfIndex = (uint16_t)index;
	object->uniqueId = dirMonitor->nextUniqueId;
	object->handle = handle;
	object->callback = callback;
	object->userData = userData;
	object->file = file;
	object->line = line;
	uint32_t key = ((uint32_t)object->uniqueId << 16) | (uint32_t)index;
	if (handle || !dirMonitor->dirMonCompletionPort) {
		HANDLE port =
			CreateIoCompletionPort(handle ? handle : INVALID_HANDLE_VALUE, dirMonitor->dirMonCompletionPort, key, 0);
		if (!dirMonitor->dirMonCompletionPort)
			dirMonitor->dirMonCompletionPort = port;
	}
	// clang-format off
	assert(dirMonitor->dirMonCompletionPort);
	// clang-format on
	return key;
}

static DirMonCompletionObject *dirMonFindObject(DirMonitor *dirMonitor, uint32_t key)
{
	uint32_t index = key & 0xFFFF;
	auto &objs = dirMonitor->dirMonCompletionObjects.objects;
	if ((int)index >= objs.count)
		return nullptr;
	DirMonCompletionObject *object = &objs.items[index];
	if (object->uniqueId != (key >> 16) || !object->uniqueId)
		return nullptr;
	return object;
}

void dirMonRemoveCompletionObject(DirMonitor *dirMonitor, uint32_t key)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	DirMonCompletionObject *object = dirMonFindObject(dirMonitor, key);
	if (!object)
		return;
	uint32_t index = key & 0xFFFF;
	// clang-format off
	assert(object->selfIndex == index);
	// clang-format on
	// CancelIoEx: the read may have been re-armed by another thread (the
	// monitor's), which CancelIo on this one would leave pending, and the
	// watch's removal would then wait for a change that may never come.
	if (object->handle && !CancelIoEx(object->handle, NULL) && GetLastError() != ERROR_NOT_FOUND)
		printf_timed("CancelIo failed: %d\n", (int)GetLastError());
	auto &avail = dirMonitor->dirMonCompletionObjects.available;
	if (avail.count == avail.capacity) {
		int cap = avail.capacity ? avail.capacity * 2 : 16;
		avail.items = (uint16_t *)hkRealloc(avail.items, cap * sizeof(*avail.items));
		avail.capacity = cap;
	}
	avail.items[avail.count++] = (uint16_t)index;
	memset(object, 0, sizeof(*object));
}

// ---- Watches ---------------------------------------------------------------------

static int dirMonStartRead(DirMonInfo *info)
{
	memset(&info->overlapped, 0, sizeof(info->overlapped));
	info->bytesReturned = 0;
	const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
		FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
		FILE_NOTIFY_CHANGE_SECURITY; // 0x15F: everything but the last access
	return ReadDirectoryChangesW(info->handle, info->buffer, info->bufferSize, TRUE, filter, nullptr, &info->overlapped,
			   nullptr) != 0;
}

static void dirMonReadDone(DirMonitor *dirMonitor, int success, int aborted, DWORD bytes, void *userData)
{
	DirMonInfo *info = (DirMonInfo *)userData;
	if (success && bytes) {
		info->bytesReturned = bytes;
		dirMonitor->curDirMonOp.info = info;
		dirMonitor->curDirMonOp.next = (FILE_NOTIFY_INFORMATION *)info->buffer;
		return;
	}
	if (success || aborted) {
		// The system dropped the changes (or an empty completion was posted,
		// or the read was aborted): the caller must look for itself.
		if (aborted)
			memlog_printf(nullptr, "Aborted dirMon operation!");
		info->filename = nullptr;
		info->removed = info->added = 0;
		info->previous_time = info->time;
		info->time = dirMonNow();
		dirMonitor->curDirMonOp.info = info;
		dirMonitor->curDirMonOp.next = nullptr;
		if (dirMonitor->errorOut)
			*dirMonitor->errorOut = info;
		sLostBatch = 1;
		// A posted key leaves the read in flight: a second read on the same
		// record would overwrite it while the system still owns it.
		if (HasOverlappedIoCompleted(&info->overlapped))
			dirMonStartRead(info);
	}
}

static void dirMonFreeWatch(DirMonitor *dirMonitor, DirMonInfo *info)
{
	HANDLE h = info->handle;
	dirMonRemoveCompletionObject(dirMonitor, info->completionKey);
	if (h && h != INVALID_HANDLE_VALUE) {
		// The cancelled read must end before its buffer and record go.
		if (!HasOverlappedIoCompleted(&info->overlapped)) {
			DWORD ignored;
			GetOverlappedResult(h, &info->overlapped, &ignored, TRUE);
		}
		CloseHandle(h);
	}
	if (dirMonitor->curDirMonOp.info == info) {
		dirMonitor->curDirMonOp.info = nullptr;
		dirMonitor->curDirMonOp.next = nullptr;
	}
	if (dirMonitor->errorOut && *dirMonitor->errorOut == info)
		*dirMonitor->errorOut = nullptr;
	hkFree(info->buffer);
	hkFree(info->userData);
	hkFree(info);
}

static void dirMonMakeName(const char *dirname, char *out, int size)
{
	if (dirname[0] == '.')
		makeAbsolutePath(dirname, out, size);
	else
		quick_sprintf(out, size, "%s", dirname);
}

int dirMonAddDirectory(DirMonitor *dirMonitor, const char *dirname, void *userData)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	assert(dirname);
	if (!dirname)
		return 0;
	// clang-format off
	assert(strlen(dirname) <= 260);
	// clang-format on
	if (strlen(dirname) > 260)
		return 0;
	char name[261];
	dirMonMakeName(dirname, name, sizeof(name));
	HANDLE h = CreateFile_UTF8(name, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	DirMonInfo *info = (DirMonInfo *)hkCalloc(1, sizeof(DirMonInfo));
	quick_sprintf(info->dirname, sizeof(info->dirname), "%s", name);
	info->handle = h;
	info->userData = userData;
	info->bufferSize = dirMonitor->bufferSize ? dirMonitor->bufferSize : DIRMON_DEFAULT_BUFFER_SIZE;
	info->buffer = hkMalloc(info->bufferSize);
	dirMonitor->dir_mon_started = 1;
	eaPush(&dirMonitor->watched, info);
	info->completionKey = dirMonAddCompletionObject(dirMonitor, h, dirMonReadDone, info);
	if (!info->completionKey || !dirMonStartRead(info)) {
		eaFindAndRemove(&dirMonitor->watched, info);
		dirMonFreeWatch(dirMonitor, info);
		return 0;
	}
	return 1;
}

void dirMonRemoveDirectory(DirMonitor *dirMonitor, const char *dirname)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	if (!dirname)
		return;
	char name[261];
	dirMonMakeName(dirname, name, sizeof(name));
	for (int i = 0; i < eaSize(&dirMonitor->watched); i++) {
		DirMonInfo *info = dirMonitor->watched[i];
		if (!utils_stricmp(info->dirname, name)) {
			eaRemove(&dirMonitor->watched, i);
			dirMonFreeWatch(dirMonitor, info);
			return;
		}
	}
}

// ---- The monitor -----------------------------------------------------------------

DirMonitor *dirMonCreate(void) { return (DirMonitor *)hkCalloc(1, sizeof(DirMonitor)); }

void dirMonDestroy(DirMonitor *dirMonitor)
{
	// clang-format off
	FN_ASSERT_TEXT(dirMonitor, "dirMonitor!=((void *)0)");
	// clang-format on
	if (!dirMonitor)
		return;
	while (eaSize(&dirMonitor->watched)) {
		DirMonInfo *info = eaRemove(&dirMonitor->watched, eaSize(&dirMonitor->watched) - 1);
		dirMonFreeWatch(dirMonitor, info);
	}
	eaDestroy(&dirMonitor->watched);
	hkFree(dirMonitor->dirMonCompletionObjects.objects.items);
	hkFree(dirMonitor->dirMonCompletionObjects.available.items);
	if (dirMonitor->dirMonCompletionPort)
		CloseHandle(dirMonitor->dirMonCompletionPort);
	if (dirMonitor == &s_defaultMonitor)
		memset(dirMonitor, 0, sizeof(*dirMonitor));
	else
		hkFree(dirMonitor);
}

void dirMonSetFlags(DirMonitor *dirMonitor, uint32_t flags) { dirMonOrDefault(dirMonitor)->flags = flags; }

void dirMonSetBufferSize(DirMonitor *dirMonitor, uint32_t bytes)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	// clang-format off
	assert(!dirMonitor->dir_mon_started);
	// clang-format on
	if (!dirMonitor->dir_mon_started)
		dirMonitor->bufferSize = bytes;
}

void dirMonPostKey(DirMonitor *dirMonitor, uint32_t key)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	if (dirMonitor->dirMonCompletionPort)
		PostQueuedCompletionStatus(dirMonitor->dirMonCompletionPort, 0, key, nullptr);
}

DirMonInfo *dirMonCheckDirs(DirMonitor *dirMonitor, int timeout, DirMonInfo **errorOut)
{
	dirMonitor = dirMonOrDefault(dirMonitor);
	PERFINFO_AUTO_START("dirMonCheckDirs");
	dirMonitor->errorOut = errorOut;
	if (errorOut)
		*errorOut = nullptr;
	sLostBatch = 0;
	DirMonInfo *result = nullptr;
	if (!dirMonitor->curDirMonOp.next && dirMonitor->dirMonCompletionPort) {
		DWORD bytes = 0;
		ULONG_PTR key = 0;
		OVERLAPPED *ol = nullptr;
		PERFINFO_AUTO_START_BLOCKING("GetQueuedCompletionStatus");
		BOOL ok = GetQueuedCompletionStatus(dirMonitor->dirMonCompletionPort, &bytes, &key, &ol,
			timeout < 0 ? INFINITE : (DWORD)timeout);
		DWORD err = ok ? 0 : GetLastError();
		PERFINFO_AUTO_STOP();
		if ((ok || ol) && key) {
			DirMonCompletionObject *object = dirMonFindObject(dirMonitor, (uint32_t)key);
			if (object && object->callback)
				object->callback(dirMonitor, ok, !ok && err == ERROR_OPERATION_ABORTED, bytes, object->userData);
		}
	}
	if (dirMonitor->curDirMonOp.next) {
		// clang-format off
		assert(dirMonitor->curDirMonOp.info);
		// clang-format on
		DirMonInfo *info = dirMonitor->curDirMonOp.info;
		FILE_NOTIFY_INFORMATION *rec = dirMonitor->curDirMonOp.next;
		info->removed = rec->Action == FILE_ACTION_REMOVED || rec->Action == FILE_ACTION_RENAMED_OLD_NAME;
		info->added = rec->Action == FILE_ACTION_ADDED || rec->Action == FILE_ACTION_RENAMED_NEW_NAME;
		const int filenameSize = (int)sizeof(s_filename);
		int chars = (int)(rec->FileNameLength / sizeof(WCHAR));
		int iBytes = WideCharToMultiByte(CP_UTF8, 0, rec->FileName, chars, nullptr, 0, nullptr, nullptr);
		// clang-format off
		assert(iBytes < filenameSize);
		// clang-format on
		if (iBytes >= filenameSize)
			iBytes = 0; // a name that does not fit is not cut into another name
		else
			WideCharToMultiByte(CP_UTF8, 0, rec->FileName, chars, s_filename, filenameSize, nullptr, nullptr);
		s_filename[iBytes] = 0;
		info->filename = s_filename;
		dirMonitor->curDirMonOp.next =
			rec->NextEntryOffset ? (FILE_NOTIFY_INFORMATION *)((char *)rec + rec->NextEntryOffset) : nullptr;
		if (!(dirMonitor->flags & DIRMON_FLAG_NO_TIMESTAMPS)) {
			// The time of the file itself: the name joined to its folder.
			char full[1400];
			quick_sprintf(full, sizeof(full), "%s/%s", info->dirname, s_filename);
			struct _stat64 st;
			info->previous_time = info->time;
			info->time = _stat64_UTF8(full, &st) == 0 ? (uint32_t)st.st_mtime : dirMonNow();
		}
		if (!dirMonitor->curDirMonOp.next)
			dirMonStartRead(info);
		result = info;
	} else if (sLostBatch && dirMonitor->curDirMonOp.info) {
		result = dirMonitor->curDirMonOp.info;
	}
	sLostBatch = 0;
	PERFINFO_AUTO_STOP();
	return result;
}
