// The hogg library: settings and modes, the transaction log and error
// reports, handles and their sharing and locks, entry accessors and list
// maintenance, space accounting, figures, and writing a new archive.
#include "hogg.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "crypt.h"
#include "datalist.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "locks.h"
#include "logging.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "utils.h"

AUTO_MEMBUDGET("FileSystem");

// ---- Settings and modes -------------------------------------------------------------

static int s_hogSafetyMode = 1;

bool allow_hogg_upgrade;
AUTO_CMD_INT(allow_hogg_upgrade, allow_hogg_upgrade) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
int delay_hog_loading;
AUTO_CMD_INT(delay_hog_loading, delay_hog_loading) ACMD_CATEGORY(debug);
int disable_truncate_assert;
AUTO_CMD_INT(disable_truncate_assert, disable_truncate_assert);
int hog_verbose;
AUTO_CMD_INT(hog_verbose, hog_verbose) ACMD_CATEGORY(debug);
int hog_verify_crcs;
AUTO_CMD_INT(hog_verify_crcs, hog_verify_crcs) ACMD_CATEGORY(debug);
int logHogTransactions;
AUTO_CMD_INT(logHogTransactions, logHogTransactions);
bool no_assert_on_hogg_write;
AUTO_CMD_INT(no_assert_on_hogg_write, no_assert_on_hogg_write) ACMD_FLAGS(0x2);

void hogSetSafetyMode(int mode)
{
	if (HK_CHECK(mode >= 0 && mode <= 3, "mode >= 0 && mode <= 3", NULL))
		s_hogSafetyMode = mode;
}

int hogGetSafetyMode(void) { return s_hogSafetyMode; }

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void hogUnsafeMode(int n) { hogSetSafetyMode(n == 2 ? 3 : n ? 2 : 1); }

// ---- Transaction log and reports ----------------------------------------------------

static MemLog s_hogMemLog;

void hogLog(const char *format, ...)
{
	va_list va;
	va_start(va, format);
	if (logHogTransactions) {
		char line[256];
		va_list copy;
		va_copy(copy, va);
		quick_vsnprintf(line, sizeof(line), 255, format, copy);
		va_end(copy);
		log_printf(LOG_HOGG, "PID %d : %s", (int)GetCurrentProcessId(), line);
	}
	memlog_vprintf(&s_hogMemLog, format, va);
	va_end(va);
}

void hogPrintIfLong(const char *format, ...)
{
	char buf[266];
	va_list va;
	va_start(va, format);
	quick_vsnprintf(buf, sizeof(buf), sizeof(buf) - 1, format, va);
	va_end(va);
	if (strlen(buf) >= 10)
		printf_timed("%s\n", buf);
}

int hogShowError(const char *message, const char *archive_name, int code, int level, const char *file_name, int extra)
{
	char *shortText = NULL, *longText = NULL;
	estrPrintf(&shortText, "%s: ", message);
	estrPrintf(&longText, "%s: ", message);
	if (archive_name)
		estrConcatf(&longText, "%s: ", archive_name);
	if (file_name)
		estrConcatf(&longText, "%s: ", file_name);
	if (code > 1) {
		estrConcatf(&shortText, "%d ", code);
		estrConcatf(&longText, "%d ", code);
	}
	if (extra != 0 && extra != -1)
		estrConcatf(&longText, "%d ", extra);
	filelog_printf("hog_errors.log", "%s", longText);
	if (level == 1 || level == 2)
		printf_timed("%s\n", longText);
	if (level == 2) {
		ErrorDetailsf("%s", longText);
		if (archive_name && file_name)
			FatalErrorf("%s(%s): %s", archive_name, file_name, shortText);
		else
			FatalErrorf("%s", shortText);
	}
	estrDestroy(&shortText);
	estrDestroy(&longText);
	return code;
}

int hogShowHandleError(HogFile *handle, const char *message, int code, int extra)
{
	return hogShowError(message, handle ? handle->filename : NULL, code, handle ? handle->error_level : 1, NULL, extra);
}

int hogShowFileError(HogFile *handle, const char *message, const char *file_name, int code, int extra)
{
	return hogShowError(message, handle ? handle->filename : NULL, code, handle ? handle->error_level : 1, file_name,
		extra);
}

// ---- Critical sections ------------------------------------------------------------------

static void hogCsEnter(HogCritSect *c)
{
	EnterCriticalSection(&c->cs);
	InterlockedIncrement(&c->debug_count);
}

static void hogCsLeave(HogCritSect *c)
{
	// clang-format off
	if (!HK_CHECK(c->debug_count > 0, "c->debug_count > 0", "Leaving a CRITICAL_SECTION we're not in"))
		return;
	// clang-format on
	InterlockedDecrement(&c->debug_count);
	LeaveCriticalSection(&c->cs);
}

void hogEnterDataAccess(HogFile *handle) { hogCsEnter(&handle->data_access); }
void hogLeaveDataAccess(HogFile *handle) { hogCsLeave(&handle->data_access); }
void hogEnterFileAccess(HogFile *handle) { hogCsEnter(&handle->file_access); }
void hogLeaveFileAccess(HogFile *handle) { hogCsLeave(&handle->file_access); }
void hogEnterDoingFlush(HogFile *handle) { hogCsEnter(&handle->doing_flush); }
void hogLeaveDoingFlush(HogFile *handle) { hogCsLeave(&handle->doing_flush); }

void hogAssertInDataAccess(HogFile *handle, bool once)
{
	// clang-format off
	if (once && !handle->guaranteed_no_ops)
		HK_CHECK(handle->data_access.debug_count == 1, "handle->debug_in_data_access == 1", NULL);
	else
		HK_CHECK(handle->data_access.debug_count, "handle->debug_in_data_access", NULL);
	// clang-format on
}

// ---- Pending operations -----------------------------------------------------------------

static volatile LONG s_hogPendingOperations;
static volatile LONG s_hogPendingReleases;

int hogTotalPendingOperationCount(void) { return (int)(s_hogPendingOperations - s_hogPendingReleases); }

// ---- Initialisation and destruction --------------------------------------------------------

void hogFileInit(uint32_t dl_journal_size, HogFile *handle, int error_level, int mode, uint32_t flags)
{
	// clang-format off
	HK_CHECK(!(flags & HOG_MULTIPLE_READS) || (flags & HOG_READONLY), "!(flags & HOG_MULTIPLE_READS) || (flags & HOG_READONLY)", NULL);
	// clang-format on
	if (flags & HOG_NO_JOURNAL)
		mode = 3;
	hogLog("0x%08p: Create", handle);
	// clang-format off
	if (!HK_CHECK(!isValidHogHandle(handle) && !handle->crit_sect_inited, "!isValidHogHandle(handle) && !handle->crit_sect_inited", NULL))
		return;
	// clang-format on
	memset(handle, 0, sizeof(*handle));
	handle->error_level = error_level;
	handle->header.hog_header_flag = HOG_HEADER_FLAG;
	if (dl_journal_size < HOG_MIN_DL_JOURNAL_SIZE)
		dl_journal_size = HOG_MIN_DL_JOURNAL_SIZE;
	if (dl_journal_size > HOG_MAX_DL_JOURNAL_SIZE)
		dl_journal_size = HOG_MAX_DL_JOURNAL_SIZE;
	handle->header.dl_journal_size = dl_journal_size;
	handle->header.version = dl_journal_size > HOG_DEFAULT_DL_JOURNAL_SIZE ? HOG_VERSION : HOG_VERSION_SMALL_DL_JOURNAL;
	handle->header.op_journal_size = HOG_OP_JOURNAL_SIZE;
	handle->header.datalist_fileno = HOG_NO_ID;
	dataListInit(&handle->datalist);
	InitializeCriticalSection(&handle->file_access.cs);
	InitializeCriticalSection(&handle->data_access.cs);
	InitializeCriticalSection(&handle->doing_flush.cs);
	handle->crit_sect_inited = 1;
	handle->done_doing_operation_event = CreateEventA(NULL, FALSE, FALSE, NULL);
	handle->starting_flush_event = CreateEventA(NULL, FALSE, FALSE, NULL);
	// clang-format off
	HK_CHECK(handle->done_doing_operation_event && handle->starting_flush_event, "handle->done_doing_operation_event && handle->starting_flush_event", NULL);
	// clang-format on
	handle->flush_each_write = mode == 0;
	handle->use_op_journal = mode == 0 || mode == 1;
	handle->use_dl_journal = mode != 3;
	handle->create_flags = flags;
	handle->read_only = (flags & HOG_READONLY) ? 1 : 0;
	handle->magic = HOG_HANDLE_MAGIC;
}

HogFile *hogFileAlloc(int error_level, uint32_t flags)
{
	HogFile *handle = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(HOG_DEFAULT_DL_JOURNAL_SIZE, handle, error_level, s_hogSafetyMode, flags);
	return handle;
}

int hogFileModifyFlush(HogFile *handle)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return 0;
	hogEnterDoingFlush(handle);
	hogEnterDataAccess(handle);
	int code = handle->last_mod_error;
	handle->last_mod_error = 0;
	hogLeaveDataAccess(handle);
	hogLeaveDoingFlush(handle);
	return code;
}

int hogFileReload(HogFile *handle)
{
	hogLog("0x%08p: Reload (not available)", handle);
	return -1;
}

static void hogFreeEntryData(HogFile *handle)
{
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		hkFree(handle->filelist[i].entry_data);
		handle->filelist[i].entry_data = NULL;
	}
}

void hogFileFreeLists(HogFile *handle)
{
	if (handle->filelist)
		hogFreeEntryData(handle);
	hkFree(handle->filelist);
	handle->filelist = NULL;
	handle->filelist_count = handle->filelist_max = 0;
	hkFree(handle->ealist);
	handle->ealist = NULL;
	handle->ealist_count = handle->ealist_max = 0;
	dataListDestroy(&handle->datalist);
	if (handle->fn_to_index_lookup)
		stashTableDestroy(handle->fn_to_index_lookup);
	handle->fn_to_index_lookup = NULL;
}

void hogFileDestroy(HogFile *handle, int free_record)
{
	if (!handle)
		return;
	if (hogFileReleaseSharedRef(handle) > 0)
		return;
	if (handle->crit_sect_inited) {
		// clang-format off
		HK_CHECK(!(handle->create_flags & HOG_SKIP_MUTEX), "!(handle->create_flags & HOG_SKIP_MUTEX)", NULL);
		// clang-format on
		hogLog("0x%08p: Destroy:start flush", handle);
		hogFileModifyFlush(handle);
		hogLog("0x%08p: Destroy:end flush", handle);
		if (handle->magic_invalidated && handle->file) {
			uint8_t flag[4];
			hogPutU32(flag, HOG_HEADER_FLAG);
			x_fseek(handle->file, 0, 0);
			x_fwrite(flag, 1, 4, handle->file);
			handle->magic_invalidated = 0;
		}
		hogFileSetSingleAppMode(handle, false);
	}
	hogLog("0x%08p: Destroy:Final", handle);
	handle->magic = 0;
	// clang-format off
	HK_CHECK(!handle->data_access.debug_count && !handle->doing_flush.debug_count && !handle->mutex.reference_count && !handle->mod_ops_head,
		"!handle->debug_in_data_access && !handle->debug_in_doing_flush && !handle->mutex.reference_count && !handle->mod_ops_head", NULL);
	// clang-format on
	if (handle->file)
		x_fclose(handle->file);
	for (int i = 0; i < eaSize(&handle->extra_read_files); i++)
		x_fclose(handle->extra_read_files[i]);
	eaDestroy(&handle->extra_read_files);
	hogFileFreeLists(handle);
	if (handle->async_new_files)
		stashTableDestroy(handle->async_new_files);
	if (handle->crit_sect_inited) {
		DeleteCriticalSection(&handle->file_access.cs);
		DeleteCriticalSection(&handle->data_access.cs);
		DeleteCriticalSection(&handle->doing_flush.cs);
	}
	hkFree(handle->filename);
	hkFree(handle->stamp_path);
	hkFree(handle->mutex.name);
	hkFree(handle->shared_key);
	if (handle->version.semaphore)
		CloseHandle(handle->version.semaphore);
	if (handle->done_doing_operation_event)
		CloseHandle(handle->done_doing_operation_event);
	if (handle->starting_flush_event)
		CloseHandle(handle->starting_flush_event);
	hkFree(handle->version.semaphore_name);
	ea32Destroy(&handle->file_free_list);
	ea32Destroy(&handle->ea_free_list);
	hfst2Destroy(handle->free_space2);
	if (free_record)
		hkFree(handle);
	else
		memset(handle, 0, sizeof(*handle));
}

// ---- Sync-object names and shared handles ------------------------------------------------

static void hogMakeAbsolute(const char *path, char *out, int size)
{
	char cwd[MAX_PATH];
	if (path[0] == '.' && (path[1] == '/' || path[1] == '\\')) {
		fileGetcwd(cwd, sizeof(cwd));
		quick_sprintf(out, size, "%s/%s", cwd, path + 2);
	} else if (fileIsAbsolutePath(path)) {
		fast_strcpy_s(out, size, path);
	} else {
		fileLocateWrite(path, out, size);
		if (!strchr(out, ':')) {
			fileGetcwd(cwd, sizeof(cwd));
			quick_sprintf(out, size, "%s/%s", cwd, path);
		}
	}
}

char *hogMakeSyncObjectName(const char *path, const char *suffix, char *out, int out_size)
{
	char abs[MAX_PATH * 4];
	hogMakeAbsolute(path, abs, sizeof(abs));
	size_t len = strlen(abs), slen = strlen(suffix);
	const char *src = abs;
	if (len + slen + 1 > 250)
		src = abs + len - (249 - slen);
	int n = 0;
	for (; *src && n < out_size - 1; src++) {
		char c = *src;
		if (c == '/' || c == ':' || c == '\\')
			c = '_';
		else if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
		out[n++] = c;
	}
	for (const char *s = suffix; *s && n < out_size - 1; s++)
		out[n++] = *s;
	out[n] = 0;
	return out;
}

typedef struct HogSharedHandles {
	CRITICAL_SECTION cs;
	StashTable table;
} HogSharedHandles;

static HogSharedHandles *hogShared(void)
{
	static HogSharedHandles *shared = [] {
		HogSharedHandles *s = (HogSharedHandles *)hkCalloc(1, sizeof(HogSharedHandles));
		InitializeCriticalSection(&s->cs);
		s->table = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		return s;
	}();
	return shared;
}

static void hogSharedKey(const char *path, char *key, int size)
{
	char located[MAX_PATH];
	if (!fileIsAbsolutePath(path))
		path = fileLocateWrite(path, located, sizeof(located));
	hogMakeSyncObjectName(path, "", key, size);
}

HogFile *hogFileGetSharedHandleOrLock(const char *path)
{
	char key[MAX_PATH];
	hogSharedKey(path, key, sizeof(key));
	HogSharedHandles *s = hogShared();
	EnterCriticalSection(&s->cs);
	HogFile *handle = NULL;
	if (stashFindPointer(s->table, key, (void **)&handle) && handle) {
		handle->shared_ref_count++;
		LeaveCriticalSection(&s->cs);
		return handle;
	}
	return NULL;
}

void hogFileAddSharedHandleAndUnlock(const char *path, HogFile *handle)
{
	HogSharedHandles *s = hogShared();
	// clang-format off
	HK_CHECK(!path == !handle, "!path == !handle", NULL);
	// clang-format on
	if (path && handle) {
		char key[MAX_PATH];
		hogSharedKey(path, key, sizeof(key));
		bool added = stashAddPointer(s->table, key, handle, false);
		// clang-format off
		HK_CHECK(added, "added", NULL);
		// clang-format on
		if (added) {
			hkFree(handle->shared_key);
			handle->shared_key = strdup(key);
			handle->shared_ref_count = 1;
		}
	}
	LeaveCriticalSection(&s->cs);
}

int hogFileReleaseSharedRef(HogFile *handle)
{
	HogSharedHandles *s = hogShared();
	EnterCriticalSection(&s->cs);
	int left = 0;
	if (handle->shared_ref_count > 0) {
		left = --handle->shared_ref_count;
		if (!left && handle->shared_key) {
			HogFile *found = NULL;
			if (stashFindPointer(s->table, handle->shared_key, (void **)&found) && found == handle)
				stashRemovePointer(s->table, handle->shared_key, NULL);
			hkFree(handle->shared_key);
			handle->shared_key = NULL;
		}
	}
	LeaveCriticalSection(&s->cs);
	return left;
}

bool hogFileIsOpenInMyProcess(const char *path)
{
	char key[MAX_PATH];
	hogSharedKey(path, key, sizeof(key));
	HogSharedHandles *s = hogShared();
	EnterCriticalSection(&s->cs);
	void *found = NULL;
	bool open = stashFindPointer(s->table, key, &found);
	LeaveCriticalSection(&s->cs);
	return open;
}

int hogFileGetSharedRefCount(HogFile *handle)
{
	// clang-format off
	HK_CHECK(handle->shared_ref_count > 0, "handle->shared_ref_count > 0", NULL);
	// clang-format on
	return handle->shared_ref_count;
}

// ---- Path redirects -------------------------------------------------------------------------

typedef struct HogPathRedirect {
	char *from;
	char *to;
} HogPathRedirect;

static HogPathRedirect *s_hogRedirects;
static int s_hogRedirectCount;
static CRITICAL_SECTION *hogRedirectLock(void)
{
	static CRITICAL_SECTION *cs = [] {
		CRITICAL_SECTION *c = (CRITICAL_SECTION *)hkCalloc(1, sizeof(CRITICAL_SECTION));
		InitializeCriticalSection(c);
		return c;
	}();
	return cs;
}

static char *hogDupForwardSlashes(const char *text)
{
	char *copy = strdup(text);
	for (char *p = copy; *p; p++)
		if (*p == '\\')
			*p = '/';
	return copy;
}

void hogAddPathRedirect(const char *from, const char *to)
{
	char *f = hogDupForwardSlashes(from), *t = hogDupForwardSlashes(to);
	size_t fl = strlen(f), tl = strlen(t);
	// clang-format off
	if (!HK_CHECK(fl && f[fl - 1] == '/' && tl && t[tl - 1] == '/', "strEndsWith(from, \"/\") && strEndsWith(to, \"/\")", NULL)) {
		// clang-format on
		hkFree(f);
		hkFree(t);
		return;
	}
	EnterCriticalSection(hogRedirectLock());
	s_hogRedirects = (HogPathRedirect *)hkRealloc(s_hogRedirects, (s_hogRedirectCount + 1) * sizeof(HogPathRedirect));
	s_hogRedirects[s_hogRedirectCount].from = f;
	s_hogRedirects[s_hogRedirectCount].to = t;
	s_hogRedirectCount++;
	LeaveCriticalSection(hogRedirectLock());
}

char *hogApplyPathRedirects(const char *path, char *out, int out_size)
{
	char *p = hogDupForwardSlashes(path);
	fast_strcpy_s(out, out_size, path);
	EnterCriticalSection(hogRedirectLock());
	for (int i = 0; i < s_hogRedirectCount; i++) {
		size_t fl = strlen(s_hogRedirects[i].from);
		if (!fast_strnicmp(p, s_hogRedirects[i].from, fl)) {
			quick_sprintf(out, out_size, "%s%s", s_hogRedirects[i].to, p + fl);
			break;
		}
	}
	LeaveCriticalSection(hogRedirectLock());
	hkFree(p);
	return out;
}

// ---- Named mutex and version ------------------------------------------------------------------

int hogVersionGet(HogFile *handle)
{
	if ((handle->create_flags & HOG_NO_MUTEX) || !handle->version.semaphore)
		return -1;
	HANDLE sem = handle->version.semaphore;
	if (WaitForSingleObject(sem, 0) != WAIT_OBJECT_0) {
		Sleep(100);
		WaitForSingleObject(sem, 0);
	}
	LONG prev = 0;
	ReleaseSemaphore(sem, 1, &prev);
	handle->version.value_on_last_get = prev + 1;
	return prev + 1;
}

int hogVersionIncrement(HogFile *handle)
{
	if ((handle->create_flags & HOG_NO_MUTEX) || !handle->version.semaphore)
		return -1;
	LONG prev = 0;
	ReleaseSemaphore(handle->version.semaphore, 1, &prev);
	// clang-format off
	HK_CHECK(prev < 2147483647 - 10 && prev == handle->version.value_on_last_get, "prev < 2147483647 - 10 && prev == handle->version.value_on_last_get", NULL);
	// clang-format on
	handle->version.value_on_last_get = prev + 1;
	return prev + 1;
}

void hogAcquireMutex(HogFile *handle)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	hogEnterDataAccess(handle);
	if (handle->mutex.reference_count > 0) {
		handle->mutex.reference_count++;
		hogLeaveDataAccess(handle);
		return;
	}
	// clang-format off
	HK_CHECK(!handle->async_operation_count && !handle->mutex.handle && !handle->mod_ops_head, "!handle->async_operation_count && !handle->mutex.handle && !handle->mod_ops_head", NULL);
	// clang-format on
	handle->mutex.reference_count = 1;
	if (!(handle->create_flags & HOG_SKIP_MUTEX)) {
		if (!(handle->create_flags & HOG_NO_MUTEX) && handle->mutex.name) {
			hogLog("0x%08p: hogAcquireMutex:acquireThreadAgnosticMutex()", handle);
			handle->mutex.handle = threadAgnosticMutexCreate(handle->mutex.name);
		}
		int version = hogVersionGet(handle);
		if (handle->archive_size && version != handle->version.value_on_last_release) {
			// clang-format off
			HK_CHECK(!handle->assert_if_semaphore_changed && !(handle->create_flags & HOG_NO_MUTEX), "Semaphore modified while HOG_SKIP_MUTEX was set", NULL);
			// clang-format on
			hogLog("0x%08p: hogAcquireMutex:Got Mutex, need reload", handle);
			hogFileReload(handle);
		}
	}
	hogLeaveDataAccess(handle);
}

static void hogPublishFlush(HogFile *handle)
{
	int v = hogVersionIncrement(handle);
	handle->version.increment_count++;
	handle->version.value_on_last_release = v;
}

void hogReleaseMutex(HogFile *handle, bool needs_flush, bool is_operation)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	hogEnterDataAccess(handle);
	// clang-format off
	if (!HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL)) {
		// clang-format on
		hogLeaveDataAccess(handle);
		return;
	}
	if (needs_flush)
		handle->needs_flush = 1;
	if (handle->mutex.reference_count == 1 && handle->needs_flush) {
		handle->needs_flush = 0;
		hogLeaveDataAccess(handle);
		hogEnterFileAccess(handle);
		hogLog("0x%08p: hogReleaseMutex:fflush() (preemptive)", handle);
		if (handle->file)
			x_fflush(handle->file);
		hogLeaveFileAccess(handle);
		hogEnterDataAccess(handle);
		hogPublishFlush(handle);
	}
	if (handle->mutex.reference_count == 1) {
		if (handle->needs_flush) {
			hogLog("0x%08p: hogReleaseMutex:fflush() INSIDE CRITICAL!", handle);
			if (handle->file)
				x_fflush(handle->file);
			handle->needs_flush = 0;
			hogPublishFlush(handle);
		}
		if (!(handle->create_flags & (HOG_SKIP_MUTEX | HOG_NO_MUTEX)) && handle->mutex.handle) {
			hogLog("0x%08p: hogReleaseMutex:releaseThreadAgnosticMutex()", handle);
			threadAgnosticMutexDestroy(handle->mutex.handle);
			handle->mutex.handle = NULL;
		}
	}
	handle->mutex.reference_count--;
	if (is_operation) {
		InterlockedDecrement(&handle->async_operation_count);
		InterlockedDecrement(&s_hogPendingOperations);
		SetEvent(handle->done_doing_operation_event);
	}
	hogLeaveDataAccess(handle);
}

void hogFileUnlock(HogFile *handle) { hogReleaseMutex(handle, false, false); }

void hogFileLockDataCS(HogFile *handle)
{
	// clang-format off
	HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL);
	// clang-format on
	hogEnterDataAccess(handle);
}

void hogFileUnlockDataCS(HogFile *handle) { hogLeaveDataAccess(handle); }

void hogFileSetSingleAppMode(HogFile *handle, bool on)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	if ((bool)handle->single_app_mode == on)
		return;
	hogLog("0x%08p: SetSingleAppMode(%d)", handle, (int)on);
	handle->single_app_mode = on;
	if (on)
		hogAcquireMutex(handle);
	else
		hogReleaseMutex(handle, false, false);
}

void hogFileSetSkipMutex(HogFile *handle, bool skip)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	// clang-format off
	if (!HK_CHECK(!handle->single_app_mode, "!handle->single_app_mode", NULL))
		return;
	// clang-format on
	if (skip) {
		hogAcquireMutex(handle);
		hogReleaseMutex(handle, false, false);
	}
	hogFileModifyFlush(handle);
	for (;;) {
		hogEnterDataAccess(handle);
		if (!handle->mutex.reference_count) {
			if (skip)
				handle->create_flags |= HOG_SKIP_MUTEX;
			else {
				handle->create_flags &= ~HOG_SKIP_MUTEX;
				handle->assert_if_semaphore_changed = 1;
			}
			hogLeaveDataAccess(handle);
			break;
		}
		hogLeaveDataAccess(handle);
		Sleep(1);
	}
	if (!skip && handle->assert_if_semaphore_changed) {
		hogAcquireMutex(handle);
		hogReleaseMutex(handle, false, false);
		handle->assert_if_semaphore_changed = 0;
	}
}

void hogFileSetCallbacks(HogFile *handle, void *user_data, HogFileUpdateCallback fn)
{
	hogEnterDataAccess(handle);
	handle->callback = fn;
	handle->callback_user_data = user_data;
	hogLeaveDataAccess(handle);
}

uint32_t hogFileGetCreateFlags(HogFile *handle) { return handle ? handle->create_flags : 0; }

const char *hogFileGetArchiveFileName(HogFile *handle) { return handle ? handle->filename : NULL; }

int hogFileGetErrorLevel(HogFile *handle) { return handle ? handle->error_level : 0; }

size_t hogFileMemoryUsage(HogFile *handle)
{
	size_t bytes = sizeof(HogFile);
	bytes += (size_t)handle->filelist_max * sizeof(HogFileListEntry);
	bytes += (size_t)handle->ealist_max * sizeof(HogEAHeader);
	bytes += dataListMemUsage(&handle->datalist);
	if (handle->filename)
		bytes += strlen(handle->filename) + 1;
	if (handle->stamp_path)
		bytes += strlen(handle->stamp_path) + 1;
	if (handle->mutex.name)
		bytes += strlen(handle->mutex.name) + 1;
	if (handle->version.semaphore_name)
		bytes += strlen(handle->version.semaphore_name) + 1;
	bytes += ((size_t)ea32Size(&handle->file_free_list) + ea32Size(&handle->ea_free_list)) * sizeof(int);
	return bytes;
}

bool hogFileExistsNoChangeCheck(HogFile *handle, const char *name)
{
	hogEnterDataAccess(handle);
	int index;
	bool found = handle->fn_to_index_lookup && stashFindInt(handle->fn_to_index_lookup, name, &index);
	if (!found && handle->async_new_files)
		found = stashFindInt(handle->async_new_files, name, &index);
	hogLeaveDataAccess(handle);
	return found;
}

// ---- Entries --------------------------------------------------------------------------------

static inline bool hogEntryLive(const HogFileListEntry *e) { return e->in_use && !e->queued_for_delete; }

static inline bool hogEntryHasEA(const HogFileListEntry *e) { return e->header.headerdata.flagFFFE == HOG_EA_MARKER; }

// The entry's EA, or null when it has none (or an id outside the list).
static HogEAHeader *hogEntryEA(HogFile *handle, const HogFileListEntry *e)
{
	if (!hogEntryHasEA(e))
		return NULL;
	uint32_t id = e->header.headerdata.ea_id;
	if (id == HOG_NO_ID || id >= handle->ealist_count)
		return NULL;
	return &handle->ealist[id];
}

static HogFileListEntry *hogLiveEntry(HogFile *handle, int index)
{
	if (index < 0 || (uint32_t)index >= handle->filelist_count)
		return NULL;
	HogFileListEntry *e = &handle->filelist[index];
	return hogEntryLive(e) ? e : NULL;
}

HogFileListEntry *hogFileGetFileEntry(int index, HogFile *handle, bool report, bool accept_queued)
{
	if (index < 0 || (uint32_t)index >= handle->filelist_count) {
		if (report)
			hogShowError("Invalid file index ", handle->filename, 0, 1, NULL, index);
		return NULL;
	}
	HogFileListEntry *e = &handle->filelist[index];
	if (!e->in_use || (e->queued_for_delete && !accept_queued)) {
		if (report)
			hogShowError("Invalid file index (file removed) ", handle->filename, 0, 1, NULL, index);
		return NULL;
	}
	return e;
}

HogFileListEntry *hogFileGetFileEntryReport(int index, HogFile *handle)
{
	return hogFileGetFileEntry(index, handle, true, false);
}

HogEAHeader *hogFileGetEAEntry(int ea_id, HogFile *handle)
{
	if (ea_id == -1)
		return NULL;
	// clang-format off
	if (!HK_CHECK(ea_id >= 0 && (uint32_t)ea_id < handle->ealist_count && !(handle->ealist[ea_id].flags & HOGEA_NOT_IN_USE),
			"ea_id >= 0 && ea_id < handle->ealist_count && !(handle->ealist[ea_id].flags & HOGEA_NOT_IN_USE)", NULL))
		return NULL;
	// clang-format on
	return &handle->ealist[ea_id];
}

int hogFileGetNumFiles(HogFile *handle) { return (int)handle->filelist_count; }

int hogFileGetNumUsedFiles(HogFile *handle) { return handle->num_files; }

int hogFileGetNumUserFiles(HogFile *handle)
{
	hogEnterDataAccess(handle);
	int n = 0;
	for (int i = (int)handle->filelist_count - 1; i >= 0; i--)
		if (hogEntryLive(&handle->filelist[i]) && (uint32_t)i != handle->header.datalist_fileno)
			n++;
	hogLeaveDataAccess(handle);
	return n;
}

int hogFileGetNumEAs(HogFile *handle) { return (int)handle->ealist_count; }

int hogFileGetNumUsedEAs(HogFile *handle) { return (int)handle->ealist_count - ea32Size(&handle->ea_free_list); }

const char *hogFileGetFileName(HogFile *handle, int index)
{
	hogEnterDataAccess(handle);
	const char *name = NULL;
	HogFileListEntry *e = hogLiveEntry(handle, index);
	if (e) {
		HogEAHeader *ea = hogEntryEA(handle, e);
		if (ea && ea->name_id != HOG_NO_ID) {
			name = dataListLookupString(&handle->datalist, (int)ea->name_id,
				!(handle->create_flags & HOG_NO_STRING_CACHE));
		} else {
			char buf[64];
			quick_sprintf(buf, sizeof(buf), "autofiles/%08d.dat", index);
			name = allocAddFilename(buf);
		}
	}
	hogLeaveDataAccess(handle);
	return name;
}

bool hogFileIsSpecialFile(HogFile *handle, int index)
{
	return index >= 0 && (uint32_t)index == handle->header.datalist_fileno;
}

uint32_t hogFileGetFileTimestampInternal(HogFile *handle, int index)
{
	HogFileListEntry *e = hogLiveEntry(handle, index);
	return e ? e->header.timestamp : 0;
}

uint32_t hogFileGetFileTimestamp(HogFile *handle, int index)
{
	hogEnterDataAccess(handle);
	uint32_t t = hogFileGetFileTimestampInternal(handle, index);
	hogLeaveDataAccess(handle);
	return t;
}

uint32_t hogFileGetFileChecksum(HogFile *handle, int index)
{
	hogEnterDataAccess(handle);
	HogFileListEntry *e = hogLiveEntry(handle, index);
	uint32_t c = e ? e->header.checksum : 0;
	hogLeaveDataAccess(handle);
	return c;
}

const void *hogFileGetHeaderData(HogFile *handle, int index, uint32_t *size_out)
{
	hogEnterDataAccess(handle);
	const void *data = NULL;
	uint32_t size = 0;
	HogFileListEntry *e = hogFileGetFileEntry(index, handle, true, false);
	// clang-format off
	HK_CHECK(e, "file_entry", NULL);
	// clang-format on
	HogEAHeader *ea = e ? hogEntryEA(handle, e) : NULL;
	if (ea && ea->header_data_id != HOG_NO_ID) {
		data = dataListLookup(&handle->datalist, (int)ea->header_data_id, &size);
		if (!data)
			size = 0;
	}
	hogLeaveDataAccess(handle);
	if (size_out)
		*size_out = size;
	return data;
}

void hogFileGetSizesInternal(HogFile *handle, int index, uint32_t *unpacked_out, uint32_t *packed_out)
{
	uint32_t unpacked = 0, packed = 0;
	HogFileListEntry *e = hogLiveEntry(handle, index);
	if (e) {
		HogEAHeader *ea = hogEntryEA(handle, e);
		if (ea && ea->name_id != HOG_NO_ID && ea->unpacksize) {
			unpacked = ea->unpacksize;
			packed = e->header.size;
		} else {
			unpacked = e->header.size;
		}
	}
	if (unpacked_out)
		*unpacked_out = unpacked;
	if (packed_out)
		*packed_out = packed;
}

void hogFileGetSizes(HogFile *handle, int index, uint32_t *unpacked_out, uint32_t *packed_out)
{
	hogEnterDataAccess(handle);
	hogFileGetSizesInternal(handle, index, unpacked_out, packed_out);
	hogLeaveDataAccess(handle);
}

uint32_t hogFileGetFileSizeInternal(HogFile *handle, int index)
{
	uint32_t unpacked;
	hogFileGetSizesInternal(handle, index, &unpacked, NULL);
	return unpacked;
}

uint32_t hogFileGetFileSize(HogFile *handle, int index)
{
	uint32_t unpacked;
	hogFileGetSizes(handle, index, &unpacked, NULL);
	return unpacked;
}

bool hogFileIsZipped(HogFile *handle, int index)
{
	uint32_t packed;
	hogFileGetSizes(handle, index, NULL, &packed);
	return packed != 0;
}

uint64_t hogFileGetOffset(HogFile *handle, int index)
{
	hogEnterDataAccess(handle);
	HogFileListEntry *e = hogLiveEntry(handle, index);
	uint64_t o = e ? e->header.offset : 0;
	hogLeaveDataAccess(handle);
	return o;
}

int hogFileGetEAIDInternal(HogFile *handle, int index)
{
	HogFileListEntry *e = hogLiveEntry(handle, index);
	if (!e || !hogEntryHasEA(e) || e->header.headerdata.ea_id == HOG_NO_ID)
		return -1;
	return (int)e->header.headerdata.ea_id;
}

static bool hogNameLookupAllowed(HogFile *handle)
{
	// clang-format off
	return HK_CHECK(!(handle->create_flags & HOG_NO_ACCESS_BY_NAME), "!(handle->create_flags & HOG_NO_ACCESS_BY_NAME)", NULL);
	// clang-format on
}

bool hogFileLookupName(HogFile *handle, const char *name, int *index_out)
{
	if (!hogNameLookupAllowed(handle))
		return false;
	int index = -1;
	bool found = handle->fn_to_index_lookup && stashFindInt(handle->fn_to_index_lookup, name, &index);
	if (index_out)
		*index_out = found ? index : -1;
	return found;
}

bool storeNameToId(HogFile *handle, const char *name, int index)
{
	if (!hogNameLookupAllowed(handle))
		return false;
	if (!handle->fn_to_index_lookup)
		handle->fn_to_index_lookup = stashTableCreateWithStringKeys(16, StashDefault);
	if (index == -1)
		return stashRemoveInt(handle->fn_to_index_lookup, name, NULL);
	return stashAddInt(handle->fn_to_index_lookup, name, index, false);
}

int hogFileFindAndLockDA(HogFile *handle, const char *name)
{
	hogEnterDataAccess(handle);
	int pending;
	while (handle->async_new_files && stashFindInt(handle->async_new_files, name, &pending)) {
		hogAssertInDataAccess(handle, true);
		hogLeaveDataAccess(handle);
		Sleep(0);
		hogEnterDataAccess(handle);
	}
	int index = -1;
	hogFileLookupName(handle, name, &index);
	return index;
}

int hogFileFind(HogFile *handle, const char *name)
{
	int index = hogFileFindAndLockDA(handle, name);
	hogLeaveDataAccess(handle);
	return index;
}

HogFileListEntry *hogFileWaitForFileData(HogFile *handle, int index, bool report, bool mark_queued_for_delete)
{
	hogAssertInDataAccess(handle, true);
	bool accept = false;
	for (;;) {
		HogFileListEntry *e = hogFileGetFileEntry(index, handle, report, accept);
		if (!e)
			return NULL;
		if (mark_queued_for_delete) {
			e->queued_for_delete = 1;
			accept = true;
		}
		if (!e->dirty_async)
			return e;
		hogLeaveDataAccess(handle);
		Sleep(1);
		hogEnterDataAccess(handle);
	}
}

void hogDirtyFile(int index, HogFile *handle)
{
	hogEnterDataAccess(handle);
	HogFileListEntry *e = hogLiveEntry(handle, index);
	// clang-format off
	if (HK_CHECK(e, "file_entry", NULL))
		e->dirty++;
	// clang-format on
	hogLeaveDataAccess(handle);
}

void hogUnDirtyFile(int index, HogFile *handle)
{
	hogEnterDataAccess(handle);
	HogFileListEntry *e = hogLiveEntry(handle, index);
	// clang-format off
	if (HK_CHECK(e, "file_entry", NULL) && HK_CHECK(e->dirty > 0, "file_entry->dirty > 0", NULL))
		e->dirty--;
	// clang-format on
	hogLeaveDataAccess(handle);
}

// ---- List maintenance -------------------------------------------------------------------------

U32 DEFAULT_LATELINK_hogWarnImplementationLimitExceeded(const char *archive_name, U32 old_count, U32 new_count)
{
	(void)archive_name;
	(void)old_count;
	ErrorfDeferred(__FILE__, __LINE__, "Hog file has %lu files, limit is 100,000,000", (unsigned long)new_count);
	return new_count;
}

static int hogCompareDescending(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x > y ? -1 : x < y;
}

static void hogSortFreeList(int **list)
{
	int n = ea32Size(list);
	if (n > 1)
		qsort(*list, (size_t)n, sizeof(int), hogCompareDescending);
}

void hogFileCheckImplementationLimit(HogFile *handle, uint32_t count)
{
	if (count > HOG_FILE_WARN_COUNT && count > handle->warned_file_count)
		handle->warned_file_count =
			hogWarnImplementationLimitExceeded(handle->filename, handle->warned_file_count, count);
}

void hogFileSetFileListCount(HogFile *handle, uint32_t count)
{
	hogFileCheckImplementationLimit(handle, count);
	if (count > handle->filelist_max) {
		uint32_t cap = handle->filelist_max ? handle->filelist_max : 16;
		while (cap < count)
			cap = cap > 0x7FFFFFFFu ? count : cap * 2;
		handle->filelist = (HogFileListEntry *)hkRealloc(handle->filelist, (size_t)cap * sizeof(HogFileListEntry));
		handle->filelist_max = cap;
	}
	bool grew = false;
	while (handle->filelist_count < count) {
		HogFileListEntry *e = &handle->filelist[handle->filelist_count];
		memset(e, 0, sizeof(*e));
		e->header.size = HOG_FREE_SLOT_SIZE;
		ea32Push(&handle->file_free_list, (int)handle->filelist_count + 1);
		handle->filelist_count++;
		grew = true;
	}
	if (grew)
		hogSortFreeList(&handle->file_free_list);
	handle->header.file_list_size = HOG_FILE_SLOT_SIZE * handle->filelist_count;
}

void hogFileSetEAListCount(HogFile *handle, uint32_t count)
{
	if (count > handle->ealist_max) {
		uint32_t cap = handle->ealist_max ? handle->ealist_max : 16;
		while (cap < count)
			cap = cap > 0x7FFFFFFFu ? count : cap * 2;
		handle->ealist = (HogEAHeader *)hkRealloc(handle->ealist, (size_t)cap * sizeof(HogEAHeader));
		handle->ealist_max = cap;
	}
	bool grew = false;
	while (handle->ealist_count < count) {
		HogEAHeader *ea = &handle->ealist[handle->ealist_count];
		memset(ea, 0, sizeof(*ea));
		ea->flags = HOGEA_NOT_IN_USE;
		ea32Push(&handle->ea_free_list, (int)handle->ealist_count + 1);
		handle->ealist_count++;
		grew = true;
	}
	if (grew)
		hogSortFreeList(&handle->ea_free_list);
	handle->header.ea_list_size = HOG_EA_SLOT_SIZE * handle->ealist_count;
}

void hogFileReserveFiles(HogFile *handle, uint32_t count)
{
	handle->filelist_min_count = count;
	handle->ealist_min_count = count;
}

int hogFileAllocFileIndex(HogFile *handle)
{
	if (!ea32Size(&handle->file_free_list) && !handle->file)
		hogFileSetFileListCount(handle, handle->filelist_count + 1);
	// clang-format off
	if (!HK_CHECK(ea32Size(&handle->file_free_list), "eaiSize(&handle->file_free_list)", NULL))
		return -1;
	// clang-format on
	int index = ea32Pop(&handle->file_free_list) - 1;
	HogFileListEntry *e = &handle->filelist[index];
	// clang-format off
	HK_CHECK(!e->dirty && !e->dirty_async, "!file_entry->dirty && !file_entry->dirty_async", NULL);
	// clang-format on
	handle->num_files++;
	e->in_use = 1;
	e->queued_for_delete = 0;
	e->header.offset = 0;
	e->header.size = 0xFFFFFFFFu;
	e->header.timestamp = 0xFFFFFFFFu;
	return index;
}

int hogFileAllocEA(int index, HogFile *handle)
{
	HogFileListEntry *e = hogLiveEntry(handle, index);
	// clang-format off
	if (!HK_CHECK(e && !hogEntryHasEA(e), "file_entry && !hasEA(file_entry)", NULL))
		return -1;
	// clang-format on
	if (!ea32Size(&handle->ea_free_list) && !handle->file)
		hogFileSetEAListCount(handle, handle->ealist_count + 1);
	// clang-format off
	if (!HK_CHECK(ea32Size(&handle->ea_free_list), "eaiSize(&handle->ea_free_list)", NULL))
		return -1;
	// clang-format on
	int id = ea32Pop(&handle->ea_free_list) - 1;
	HogEAHeader *ea = &handle->ealist[id];
	// clang-format off
	HK_CHECK(ea->flags & HOGEA_NOT_IN_USE, "ea_entry->flags & HOGEA_NOT_IN_USE", NULL);
	// clang-format on
	ea->flags &= ~HOGEA_NOT_IN_USE;
	ea->name_id = HOG_NO_ID;
	ea->header_data_id = HOG_NO_ID;
	ea->unpacksize = 0;
	e->header.headerdata.flagFFFE = HOG_EA_MARKER;
	e->header.headerdata.zero = 0;
	e->header.headerdata.ea_id = (uint32_t)id;
	return id;
}

void hogFileSetEAName(HogFile *handle, HogEAHeader *ea, const char *name, int index)
{
	// clang-format off
	if (!HK_CHECK(ea->name_id == HOG_NO_ID, "ea_entry->name_id == -1", NULL))
		return;
	// clang-format on
	int id = dataListAdd(&handle->datalist, name, (uint32_t)strlen(name) + 1, true, NULL);
	ea->name_id = (uint32_t)id;
	if (handle->create_flags & HOG_NO_ACCESS_BY_NAME)
		return;
	const char *stored = dataListLookupString(&handle->datalist, id, false);
	bool added = storeNameToId(handle, stored, index);
	// clang-format off
	HK_CHECK(added, "storeNameToId(handle, stored_name, file_index)", NULL);
	// clang-format on
}

void hogFileSetEAHeaderData(HogFile *handle, HogEAHeader *ea, const void *data, uint32_t size)
{
	// clang-format off
	if (!HK_CHECK(ea->header_data_id == HOG_NO_ID, "ea_entry->header_data_id == -1", NULL))
		return;
	// clang-format on
	ea->header_data_id = (uint32_t)dataListAdd(&handle->datalist, data, size, false, NULL);
}

void hogFileUpdateEAHeaderData(HogFile *handle, HogEAHeader *ea, const void *data, uint32_t size)
{
	if (ea->header_data_id == HOG_NO_ID)
		hogFileSetEAHeaderData(handle, ea, data, size);
	else
		ea->header_data_id =
			(uint32_t)dataListReplace(&handle->datalist, (int)ea->header_data_id, data, size, false, NULL);
}

// Digest bytes 0-3 read little-endian (the wrappers' words hold them most
// significant first).
static uint32_t hogChecksum(const void *data, uint32_t size)
{
	if (!size)
		return 0;
	uint32_t digest[4];
	cryptMD5(data, (int)size, digest);
	uint32_t w = digest[0];
	return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

int hogFileAddFileDuringCreate(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	const void *header_data, uint32_t header_size, uint32_t unpacked_size, const uint32_t *checksum)
{
	if (strlen(name) >= HOG_MAX_NAME_BYTES) {
		hogShowFileError(handle, "File name too long", name, 0, -1);
		hkFree(data);
		return -1;
	}
	// Names are unique without regard to case: a second entry of a name
	// would make an archive the reader has to repair.
	int existing = -1;
	if (!(handle->create_flags & HOG_NO_ACCESS_BY_NAME) && hogFileLookupName(handle, name, &existing)) {
		hogShowFileError(handle, "File name already in the archive", name, 0, existing);
		hkFree(data);
		return -1;
	}
	int index = hogFileAllocFileIndex(handle);
	if (index < 0) {
		hkFree(data);
		return -1;
	}
	HogFileListEntry *e = &handle->filelist[index];
	e->header.size = size;
	e->header.timestamp = timestamp;
	e->entry_data = data;
	int ea_id = hogFileAllocEA(index, handle);
	if (ea_id < 0)
		return index;
	HogEAHeader *ea = &handle->ealist[ea_id];
	ea->unpacksize = unpacked_size;
	hogFileSetEAName(handle, ea, name, index);
	if (checksum) {
		e->header.checksum = *checksum;
	} else {
		// clang-format off
		HK_CHECK(!unpacked_size, "!unpacksize", NULL);
		// clang-format on
		e->header.checksum = hogChecksum(data, size);
	}
	if (header_data)
		hogFileSetEAHeaderData(handle, ea, header_data, header_size);
	return index;
}

uint8_t *hogFileBuildFileListImage(HogFile *handle)
{
	size_t bytes = (size_t)HOG_FILE_SLOT_SIZE * handle->filelist_count;
	uint8_t *image = (uint8_t *)hkCalloc(1, bytes ? bytes : 1);
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		uint8_t *slot = image + (size_t)HOG_FILE_SLOT_SIZE * i;
		if (e->in_use) {
			if (!e->header.size)
				e->header.offset = 0;
			hogFileHeaderToDisk(&e->header, slot);
		} else {
			hogPutU32(slot + 8, HOG_FREE_SLOT_SIZE);
		}
	}
	return image;
}

uint8_t *hogFileBuildEAListImage(HogFile *handle)
{
	size_t bytes = (size_t)HOG_EA_SLOT_SIZE * handle->ealist_count;
	uint8_t *image = (uint8_t *)hkCalloc(1, bytes ? bytes : 1);
	for (uint32_t i = 0; i < handle->ealist_count; i++) {
		HogEAHeader *ea = &handle->ealist[i];
		uint8_t *slot = image + (size_t)HOG_EA_SLOT_SIZE * i;
		if (ea->flags & HOGEA_NOT_IN_USE)
			hogPutU32(slot + 12, HOGEA_NOT_IN_USE);
		else
			hogEAHeaderToDisk(ea, slot);
	}
	return image;
}

void hogFileDropDataListBlobs(HogFile *handle)
{
	if (handle->read_only)
		dataListDumpData(&handle->datalist);
}

// ---- Space --------------------------------------------------------------------------------

void hogFileFreeSpace(HogFile *handle, uint64_t offset, uint32_t size)
{
	hogLog("0x%08p: Freeing offs: %I64d size: %d", handle, offset, size);
	if (size && handle->free_space2)
		hfst2FreeSpace(handle->free_space2, offset, size);
}

uint64_t hogFileAllocSpace(HogFile *handle, uint32_t size, uint64_t data_start)
{
	if (!handle->free_space2) {
		handle->free_space2 = hfst2Create();
		hfst2DoneAllocingSpace(handle->free_space2);
	}
	hfst2SetStartLocation(handle->free_space2, data_start);
	return hfst2GetSpace(handle->free_space2, size);
}

bool hogFileBuildFreeSpace(HogFile *handle, int **overlaps_out)
{
	hogAssertInDataAccess(handle, false);
	hfst2Destroy(handle->free_space2);
	HFST2 *tree = handle->free_space2 = hfst2Create();
	hfst2SetAppendOnly(tree, handle->create_flags & HOG_APPEND_ONLY);
	bool ok = true;
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		if (!e->in_use || !e->header.size)
			continue;
		if (hfst2AllocSpace(tree, e->header.offset, e->header.size))
			continue;
		ok = false;
		hogLog("0x%08p: Found file overlapping other file(s) #%d (offs: %I64d size: %d)", handle, (int)i,
			e->header.offset, (int)e->header.size);
		if (overlaps_out)
			ea32Push(overlaps_out, (int)i);
		int found = 0;
		for (uint32_t j = 0; j < i; j++) {
			HogFileListEntry *o = &handle->filelist[j];
			if (!o->in_use || !o->header.size)
				continue;
			if (o->header.offset < e->header.offset + e->header.size &&
				e->header.offset < o->header.offset + o->header.size) {
				hogLog("0x%08p:   Overlapped file #%d (offs: %I64d size: %d)", handle, (int)j, o->header.offset,
					(int)o->header.size);
				if (overlaps_out)
					ea32PushUnique(overlaps_out, (int)j);
				found++;
			}
		}
		// clang-format off
		HK_CHECK(found, "found", NULL);
		// clang-format on
	}
	hfst2DoneAllocingSpace(tree);
	hfst2SetStartLocation(tree, hogDataStartPos(&handle->header));
	return ok;
}

uint64_t hogFileGetArchiveSizeInternal(HogFile *handle)
{
	return handle->free_space2 ? hfst2GetTotalSize(handle->free_space2) : handle->archive_size;
}

uint64_t hogFileGetArchiveSize(HogFile *handle)
{
	hogEnterDataAccess(handle);
	uint64_t size = hogFileGetArchiveSizeInternal(handle);
	hogLeaveDataAccess(handle);
	return size;
}

uint64_t hogFileGetLargestFreeSpace(HogFile *handle)
{
	hogEnterDataAccess(handle);
	uint64_t size = handle->free_space2 ? hfst2GetLargestFreeSpace(handle->free_space2) : 0;
	hogLeaveDataAccess(handle);
	return size;
}

// ---- Figures and info ---------------------------------------------------------------------

typedef struct HogFigures {
	uint64_t data_start;
	uint64_t required_end;
	uint64_t on_disk;
	uint64_t uncompressed;
	uint32_t live;
} HogFigures;

static void hogCalcFigures(HogFile *handle, HogFigures *f)
{
	memset(f, 0, sizeof(*f));
	f->data_start = hogDataStartPos(&handle->header);
	f->required_end = f->data_start;
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		if (!hogEntryLive(e))
			continue;
		f->live++;
		f->on_disk += e->header.size;
		uint32_t unpacked = hogFileGetFileSizeInternal(handle, (int)i);
		f->uncompressed += unpacked ? unpacked : e->header.size;
		uint64_t end = e->header.offset + e->header.size;
		if (e->header.size && end > f->required_end)
			f->required_end = end;
	}
}

static uint64_t hogFragmentationSizeOf(const HogFigures *f)
{
	uint64_t span = f->required_end - f->data_start;
	return span > f->on_disk ? span - f->on_disk : 0;
}

static float hogFragmentationOf(const HogFigures *f)
{
	uint64_t span = f->required_end - f->data_start;
	return span ? (float)((double)hogFragmentationSizeOf(f) / (double)span) : 0.0f;
}

uint64_t hogFileCalcFragmentationSize(HogFile *handle)
{
	hogEnterDataAccess(handle);
	HogFigures f;
	hogCalcFigures(handle, &f);
	hogLeaveDataAccess(handle);
	return hogFragmentationSizeOf(&f);
}

float hogFileCalcFragmentation(HogFile *handle)
{
	hogEnterDataAccess(handle);
	HogFigures f;
	hogCalcFigures(handle, &f);
	hogLeaveDataAccess(handle);
	return hogFragmentationOf(&f);
}

static uint64_t hogWastedOf(HogFile *handle, const HogFigures *f)
{
	uint64_t used = f->data_start + f->on_disk;
	uint64_t wasted = handle->archive_size > used ? handle->archive_size - used : 0;
	wasted += (uint64_t)HOG_FILE_SLOT_SIZE * (handle->filelist_count - (uint32_t)handle->num_files);
	wasted += (uint64_t)HOG_EA_SLOT_SIZE * (uint32_t)ea32Size(&handle->ea_free_list);
	return wasted;
}

#define HOG_DEFAULT_DEFRAG_THRESHOLD 102400ull

bool hogFileShouldDefragEx(HogFile *handle, uint64_t threshold, uint64_t *wasted_out)
{
	hogEnterDataAccess(handle);
	HogFigures f;
	hogCalcFigures(handle, &f);
	uint64_t wasted = hogWastedOf(handle, &f);
	hogLeaveDataAccess(handle);
	if (!threshold)
		threshold = HOG_DEFAULT_DEFRAG_THRESHOLD;
	if (wasted_out)
		*wasted_out = wasted;
	return wasted >= threshold;
}

static const char *hogBytes(uint64_t value, char *buf, int size)
{
	return formatUnitScaled(unitTableBytes, (int64_t)value, buf, size);
}

void hogFileDumpInfoToEstr(HogFile *handle, char **estr)
{
	hogEnterDataAccess(handle);
	HogFigures f;
	hogCalcFigures(handle, &f);
	uint64_t wasted = hogWastedOf(handle, &f);
	uint64_t archive = handle->archive_size;
	uint64_t slack = archive > f.required_end ? archive - f.required_end : 0;
	char a[64], b[64];
	estrConcatf(estr, "HogFile Info:\n");
	estrConcatf(estr, "  HogFile version: %d\n", (int)handle->header.version);
	estrConcatf(estr, "  DataList Journal size: %s/%s\n", hogBytes(handle->dl_journal_used, a, sizeof(a)),
		hogBytes(handle->header.dl_journal_size, b, sizeof(b)));
	estrConcatf(estr, "  Number of Files: %ld (%ld)\n", (long)f.live, (long)handle->filelist_count);
	estrConcatf(estr, "  Number of EAs: %ld (%ld)\n", (long)hogFileGetNumUsedEAs(handle), (long)handle->ealist_count);
	estrConcatf(estr, "  Number of Names and HeaderData blocks: %ld (%ld)\n",
		(long)dataListGetNumLiveEntries(&handle->datalist), (long)dataListGetNumEntries(&handle->datalist));
	estrConcatf(estr, "  Internal fragmentation: %1.1f%% (%s)\n", hogFragmentationOf(&f) * 100.0,
		hogBytes(hogFragmentationSizeOf(&f), a, sizeof(a)));
	estrConcatf(estr, "  Slack: %1.1f%% (%s)\n", archive ? (double)slack * 100.0 / (double)archive : 0.0,
		hogBytes(slack, a, sizeof(a)));
	estrConcatf(estr, "  Archive header+journal size: %s (%I64d)\n", hogBytes(f.data_start, a, sizeof(a)),
		(int64_t)f.data_start);
	estrConcatf(estr, "  All files total uncompressed Size: %s (%I64d)\n", hogBytes(f.uncompressed, a, sizeof(a)),
		(int64_t)f.uncompressed);
	estrConcatf(estr, "  All files total on-disk Size: %s (%I64d)\n", hogBytes(f.on_disk, a, sizeof(a)),
		(int64_t)f.on_disk);
	estrConcatf(estr, "  Required file size: %s (%I64d)\n", hogBytes(f.required_end, a, sizeof(a)),
		(int64_t)f.required_end);
	estrConcatf(estr, "  Actual file size: %s (%I64d)\n", hogBytes(archive, a, sizeof(a)), (int64_t)archive);
	estrConcatf(estr, "  Should defrag: %s (%s wasted)\n", wasted >= HOG_DEFAULT_DEFRAG_THRESHOLD ? "YES" : "No",
		hogBytes(wasted, a, sizeof(a)));
	hogLeaveDataAccess(handle);
}

// ctime's text without its line feed, in local time.
static void hogDateText(uint32_t t, char *buf, int size)
{
	static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
		"Dec"};
	ULARGE_INTEGER u;
	u.QuadPart = (uint64_t)t * 10000000ull + 116444736000000000ull;
	FILETIME ft = {u.LowPart, u.HighPart};
	SYSTEMTIME utc, local;
	if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(NULL, &utc, &local)) {
		quick_sprintf(buf, size, "Invalid date (%d)", (int)t);
		return;
	}
	quick_sprintf(buf, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[local.wDayOfWeek], months[local.wMonth - 1],
		(int)local.wDay, (int)local.wHour, (int)local.wMinute, (int)local.wSecond, (int)local.wYear);
}

typedef struct HogDumpRow {
	const char *name;
	int index;
} HogDumpRow;

static int hogCompareDumpRows(const void *a, const void *b)
{
	const HogDumpRow *x = (const HogDumpRow *)a, *y = (const HogDumpRow *)b;
	int c = fast_stricmp(x->name, y->name);
	return c ? c : x->index - y->index;
}

void hogFileDumpInfo(HogFile *handle, int detail, int info)
{
	hogEnterDataAccess(handle);
	if (info) {
		char *text = NULL;
		hogFileDumpInfoToEstr(handle, &text);
		printf_timed("%s", text);
		estrDestroy(&text);
		if (info == 2) {
			hogLeaveDataAccess(handle);
			return;
		}
	}
	HogDumpRow *rows = (HogDumpRow *)hkCalloc(handle->filelist_count + 1, sizeof(HogDumpRow));
	int n = 0;
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		if (!hogEntryLive(&handle->filelist[i]))
			continue;
		HogEAHeader *ea = hogEntryEA(handle, &handle->filelist[i]);
		const char *name =
			ea && ea->name_id != HOG_NO_ID ? dataListLookupString(&handle->datalist, (int)ea->name_id, false) : NULL;
		rows[n].name = name ? name : "NONAME";
		rows[n].index = (int)i;
		n++;
	}
	qsort(rows, (size_t)n, sizeof(HogDumpRow), hogCompareDumpRows);
	for (int r = 0; r < n; r++) {
		HogFileListEntry *e = &handle->filelist[rows[r].index];
		if (!detail) {
			printf_timed("%s\n", rows[r].name);
			continue;
		}
		char line[2048], date[64];
		int len = quick_sprintf(line, sizeof(line), "%06d: ", r);
		if (info) {
			HogEAHeader *ea = hogEntryEA(handle, e);
			len += quick_sprintf(line + len, sizeof(line) - len, "0x%010I64X %c ", e->header.offset,
				ea && ea->header_data_id != HOG_NO_ID ? 'H' : ' ');
		}
		hogDateText(e->header.timestamp, date, sizeof(date));
		if (detail > 1)
			len += quick_sprintf(line + len, sizeof(line) - len, "%08x ", e->header.checksum);
		len += quick_sprintf(line + len, sizeof(line) - len, "%10ld", (long)e->header.size);
		if (detail > 1)
			len += quick_sprintf(line + len, sizeof(line) - len, "/%10ld",
				(long)hogFileGetFileSizeInternal(handle, rows[r].index));
		quick_sprintf(line + len, sizeof(line) - len, " %16s %s\n", date, rows[r].name);
		printf_timed("%s", line);
	}
	hkFree(rows);
	hogLeaveDataAccess(handle);
}

// ---- Creation -------------------------------------------------------------------------------

static uint32_t hogSecondsSince1970(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	ULARGE_INTEGER u;
	u.LowPart = ft.dwLowDateTime;
	u.HighPart = ft.dwHighDateTime;
	return (uint32_t)((u.QuadPart - 116444736000000000ull) / 10000000ull);
}

// Replaces the data of the entry at index (an archive being built).
static int hogUpdateFileAt(HogFile *handle, int file, void *data, uint32_t size, uint32_t timestamp,
	const void *header_data, uint32_t header_size, uint32_t unpacked_size, const uint32_t *checksum)
{
	HogFileListEntry *e = &handle->filelist[file];
	e->header.size = size;
	e->header.timestamp = timestamp;
	hkFree(e->entry_data);
	e->entry_data = data;
	HogEAHeader *ea = hogEntryEA(handle, e);
	// clang-format off
	if (!HK_CHECK(ea && ea->name_id != HOG_NO_ID, "ea_entry && ea_entry->name_id != -1", NULL))
		return file;
	// clang-format on
	ea->unpacksize = unpacked_size;
	if (checksum) {
		e->header.checksum = *checksum;
	} else {
		// clang-format off
		HK_CHECK(!unpacked_size, "!unpacksize", NULL);
		// clang-format on
		e->header.checksum = hogChecksum(data, size);
	}
	if (header_data)
		hogFileUpdateEAHeaderData(handle, ea, header_data, header_size);
	return file;
}

int hogFileUpdateFile(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	const void *header_data, uint32_t header_size, uint32_t unpacked_size, const uint32_t *checksum)
{
	int file = -1;
	hogFileLookupName(handle, name, &file);
	// clang-format off
	if (!HK_CHECK(file != -1, "file != ((U32)-1)", NULL)) {
		// clang-format on
		hkFree(data);
		return -1;
	}
	return hogUpdateFileAt(handle, file, data, size, timestamp, header_data, header_size, unpacked_size, checksum);
}

void hogFileCreateDataListEntry(HogFile *handle)
{
	uint32_t timestamp = (handle->create_flags & HOG_NO_INTERNAL_TIMESTAMPS) ? 0 : hogSecondsSince1970();
	uint32_t size = 0;
	int index = (int)handle->header.datalist_fileno;
	if (handle->header.datalist_fileno == HOG_NO_ID || !hogLiveEntry(handle, index)) {
		void *first = dataListWrite(&handle->datalist, &size);
		index = hogFileAddFileDuringCreate(handle, HOG_DATALIST_NAME, first, size, timestamp, NULL, 0, 0, NULL);
		if (index < 0)
			return;
	}
	void *data = dataListWrite(&handle->datalist, &size);
	hogUpdateFileAt(handle, index, data, size, timestamp, NULL, 0, 0, NULL);
	handle->header.datalist_fileno = (uint32_t)index;
}

// Writes through a buffer so that small entries cost one system call per
// megabyte; every write is counted for the success check.
typedef struct HogWriter {
	FileWrapper *fw;
	uint8_t *buf;
	size_t used;
	size_t cap;
	uint64_t pos;
	bool ok;
} HogWriter;

static void hogWriterFlush(HogWriter *w)
{
	if (w->used && x_fwrite(w->buf, 1, w->used, w->fw) != w->used)
		w->ok = false;
	w->used = 0;
}

static void hogWriterPut(HogWriter *w, const void *data, size_t size)
{
	w->pos += size;
	if (w->used + size <= w->cap) {
		memcpy(w->buf + w->used, data, size);
		w->used += size;
		return;
	}
	hogWriterFlush(w);
	if (size >= w->cap) {
		if (x_fwrite(data, 1, size, w->fw) != size)
			w->ok = false;
	} else {
		memcpy(w->buf, data, size);
		w->used = size;
	}
}

static void hogWriterZeros(HogWriter *w, size_t size, const uint8_t *zeros, size_t zeros_size)
{
	while (size) {
		size_t n = size < zeros_size ? size : zeros_size;
		hogWriterPut(w, zeros, n);
		size -= n;
	}
}

static uint32_t hogGrownCount(uint32_t count, uint32_t min_count)
{
	uint64_t grown = (uint64_t)count + count / 5;
	if (grown < min_count)
		grown = min_count;
	return grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)grown;
}

bool hogFileWriteFresh(HogFile *handle, const char *path)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return false;
	makeDirectoriesForFile(path);
	FileWrapper *fw = x_fopen(path, handle->flush_each_write ? "wcb" : "wb");
	if (!fw)
		return false;
	if (fileWrapperGetMode(fw) != IO_WINIO && fileWrapperGetMode(fw) != IO_CRT) {
		x_fclose(fw);
		return false;
	}
	size_t scratch_size = handle->header.dl_journal_size > 2048 ? handle->header.dl_journal_size : 2048;
	uint8_t *zeros = (uint8_t *)hkCalloc(1, scratch_size);

	hogEnterFileAccess(handle);
	hogEnterDataAccess(handle);
	hkFree(handle->filename);
	hkFree(handle->stamp_path);
	handle->filename = strdup(path);
	handle->stamp_path = strdup(path);
	if (!(handle->create_flags & HOG_NO_MUTEX)) {
		char name[MAX_PATH];
		hkFree(handle->mutex.name);
		hkFree(handle->version.semaphore_name);
		handle->mutex.name = strdup(hogMakeSyncObjectName(path, "", name, sizeof(name)));
		handle->version.semaphore_name = strdup(hogMakeSyncObjectName(path, "Ver", name, sizeof(name)));
		if (!handle->version.semaphore)
			handle->version.semaphore = CreateSemaphore_UTF8(NULL, 1, 0x7FFFFFFF, handle->version.semaphore_name);
		// clang-format off
		HK_DEVCHECK(handle->version.semaphore, "handle->version.semaphore", "Failed to open semaphore object");
		// clang-format on
	}
	if (!handle->fn_to_index_lookup && !(handle->create_flags & HOG_NO_ACCESS_BY_NAME))
		handle->fn_to_index_lookup = stashTableCreateWithStringKeys(1, StashDefault);
	if (!handle->async_new_files)
		handle->async_new_files = stashTableCreateWithStringKeys(1, StashDeepCopyKeys_ReleaseOnRemove);

	hogFileCreateDataListEntry(handle);

	HogWriter w = {fw, (uint8_t *)hkMalloc(1 << 20), 0, 1 << 20, 0, true};
	hogWriterZeros(&w, HOG_HEADER_SIZE, zeros, scratch_size);

	hogFileSetFileListCount(handle, hogGrownCount(handle->filelist_count, handle->filelist_min_count));
	hogFileSetEAListCount(handle, hogGrownCount(handle->ealist_count, handle->ealist_min_count));
	// clang-format off
	HK_CHECK((uint64_t)HOG_FILE_SLOT_SIZE * handle->filelist_count <= 0xFFFFFFFFu && (uint64_t)HOG_EA_SLOT_SIZE * handle->ealist_count <= 0xFFFFFFFFu,
		"file_list_size and ea_list_size fit in 32 bits", NULL);
	// clang-format on

	hogWriterZeros(&w, handle->header.op_journal_size, zeros, scratch_size);
	hogWriterZeros(&w, handle->header.dl_journal_size, zeros, scratch_size);

	uint64_t data_start = hogDataStartPos(&handle->header);
	uint64_t offset = data_start;
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		if (!e->in_use)
			continue;
		if (e->header.size) {
			e->header.offset = offset;
			offset += e->header.size;
		} else {
			e->header.offset = 0;
		}
	}

	uint8_t *image = hogFileBuildFileListImage(handle);
	hogWriterPut(&w, image, (size_t)HOG_FILE_SLOT_SIZE * handle->filelist_count);
	hkFree(image);
	image = hogFileBuildEAListImage(handle);
	hogWriterPut(&w, image, (size_t)HOG_EA_SLOT_SIZE * handle->ealist_count);
	hkFree(image);
	// clang-format off
	HK_CHECK(w.pos == data_start, "x_ftell(file) == data_start", NULL);
	// clang-format on

	for (uint32_t i = 0; i < handle->filelist_count && w.ok; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		if (!e->in_use || !e->header.size)
			continue;
		// clang-format off
		if (!HK_CHECK(w.pos == e->header.offset && e->entry_data, "x_ftell(file) == file_entry->header.offset && file_entry->data", NULL)) {
			// clang-format on
			w.ok = false;
			break;
		}
		hogWriterPut(&w, e->entry_data, e->header.size);
	}
	hogWriterFlush(&w);
	hkFree(w.buf);

	if (w.ok) {
		uint8_t header[HOG_HEADER_SIZE];
		hogHeaderToDisk(&handle->header, header);
		if (x_fseek(fw, 0, 0) != 0 || x_fwrite(header, 1, HOG_HEADER_SIZE, fw) != HOG_HEADER_SIZE ||
			x_fwrite(zeros, 1, handle->header.op_journal_size, fw) != handle->header.op_journal_size)
			w.ok = false;
	}
	if (x_fclose(fw) != 0)
		w.ok = false;
	hkFree(zeros);

	if (handle->header.datalist_fileno != HOG_NO_ID && handle->header.datalist_fileno < handle->filelist_count) {
		HogFileListEntry *dl = &handle->filelist[handle->header.datalist_fileno];
		hkFree(dl->entry_data);
		dl->entry_data = NULL;
	}
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
	return w.ok;
}

bool hogFileCreateEmpty(const char *path, int error_level, uint32_t flags, uint32_t dl_journal_size)
{
	HogFile handle;
	memset(&handle, 0, sizeof(handle));
	hogFileInit(dl_journal_size, &handle, error_level, s_hogSafetyMode, flags);
	bool ok = hogFileWriteFresh(&handle, path);
	hogFileDestroy(&handle, 0);
	return ok;
}
