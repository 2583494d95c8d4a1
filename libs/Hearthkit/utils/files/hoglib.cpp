// The hogg library: settings and modes, the transaction log and error
// reports, handles and their sharing and locks, entry accessors and list
// maintenance, space accounting, figures, and writing a new archive.
#include "hogg.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "cryptdigest.h"
#include "datalist.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "intrinsics.h"
#include "file.h"
#include "fileCache.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "piglib.h"
#include "GlobalTypes.h"
#include "sysutil.h"
#include "locks.h"
#include "logging.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashset.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "threadedfilecopy.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "utils.h"
#include "alerts.h"
#include "memcheck.h"
#include "ThreadManager.h"
#include "timing_profiler.h"
#include "zutils.h"

// Keeps an archive of many entries in one file, described by a header, two journals, a file list,
// an EA list and a DataList that holds the names and header blobs. Callers change the in-memory
// lists under data_access and queue a HogFileMod, and one worker thread carries the queue out on
// disk in order, journalling the steps that must survive a crash. Work on an open archive runs
// under a counted reference on a named mutex, and taking the first reference also detects changes
// by other processes and reloads. Locks are taken in the order mutex reference, file_access,
// data_access. Opens of one path share a handle with a reference count, and hogFileReadInternal
// both loads an archive and repairs it.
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

// The mode is read when a handle is made, where hogFileInit turns it into three switches: 0
// journals and flushes around each step, 1 journals without those flushes, 2 drops the op journal,
// 3 drops the DataList journal as well. A handle already open keeps its switches until a reload,
// which takes over those of the freshly made record. A value outside 0 to 3 is reported and leaves
// the mode unchanged.
void hogSetSafetyMode(int mode)
{
	if (HK_CHECK(mode >= 0 && mode <= 3, "mode >= 0 && mode <= 3", NULL))
		s_hogSafetyMode = mode;
}

int hogGetSafetyMode(void) { return s_hogSafetyMode; }

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
// Maps the command's number to a mode: 0 gives mode 1, 2 gives mode 3, and other values give mode
// 2. Mode 0, the slowest, can't be reached from here.
void hogUnsafeMode(int n) { hogSetSafetyMode(n == 2 ? 3 : n ? 2 : 1); }

// ---- Transaction log and reports ----------------------------------------------------

static MemLog s_hogMemLog;

// Writes to the in-memory log on each call and to the log file when logHogTransactions is set. The
// arguments are walked twice in that case, and a va_list can't be reused after a walk, which is
// why the first walk uses a copy. The file line is cut to the 256-byte buffer.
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

MemLog *hogGetMemLog(void) { return &s_hogMemLog; }

// The length test is made on the formatted text, so a format that expands to 9 characters prints
// nothing and one of 10 prints. The text is cut to what the 266-byte buffer holds.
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

// Returns the code it was given, so a caller can report and return in one statement. Two texts are
// built: the long one with archive, entry and extra number for the log, and a short one for the
// fatal report, which names archive and entry separately. Level 1 prints, level 2 prints and
// raises a fatal error, and other levels only write the log file.
int hogShowError(const char *message, const char *archive_name, int code, int level, const char *file_name, int extra)
{
	char *shortText = NULL, *longText = NULL;
	estrPrintf(&shortText, "%s: ", message);
	estrPrintf(&longText, "%s: ", message);
	if (archive_name)
		estrConcatf(&longText, "%s: ", archive_name);
	if (file_name)
		estrConcatf(&longText, "%s: ", file_name);
	// Codes 0 and 1 carry no detail and are left out of the text.
	if (code > 1) {
		estrConcatf(&shortText, "%d ", code);
		estrConcatf(&longText, "%d ", code);
	}
	// Both 0 and -1 stand for "no extra number", so an entry index of 0 doesn't show up in the
	// report either.
	if (extra != 0 && extra != -1)
		estrConcatf(&longText, "%d ", extra);
	filelog_printf("hog_errors.log", "%s", longText);
	// Outside a data file's context the report names the archive; the mark
	// is given up afterwards (a mark left behind would make the thread's
	// later loads skip their date checks).
	bool marked = archive_name && !errorIsDuringDataValidation();
	if (marked)
		errorValidationPush(archive_name);
	if (level == 1 || level == 2)
		printf_timed("%s\n", longText);
	if (level == 2) {
		ErrorDetailsf("%s", longText);
		if (archive_name && file_name)
			FatalErrorf("%s(%s): %s", archive_name, file_name, shortText);
		else
			FatalErrorf("%s", shortText);
	}
	if (marked)
		errorValidationPop();
	estrDestroy(&shortText);
	estrDestroy(&longText);
	return code;
}

// Accepts a null handle: the report then has no archive name and falls back to level 1, which
// prints without being fatal.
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

// The count changes only while the section is held, so plain adds do
// (the section's own enter and leave order them for other threads).
static void hogCsEnter(HogCritSect *c)
{
	EnterCriticalSection(&c->cs);
	c->debug_count = c->debug_count + 1;
}

static void hogCsLeave(HogCritSect *c)
{
	// clang-format off
	if (!HK_CHECK(c->debug_count > 0, "c->debug_count > 0", "Leaving a CRITICAL_SECTION we're not in"))
		return;
	// clang-format on
	c->debug_count = c->debug_count - 1;
	LeaveCriticalSection(&c->cs);
}

void hogEnterDataAccess(HogFile *handle) { hogCsEnter(&handle->data_access); }
void hogLeaveDataAccess(HogFile *handle) { hogCsLeave(&handle->data_access); }
void hogEnterFileAccess(HogFile *handle) { hogCsEnter(&handle->file_access); }
void hogLeaveFileAccess(HogFile *handle) { hogCsLeave(&handle->file_access); }
void hogEnterDoingFlush(HogFile *handle) { hogCsEnter(&handle->doing_flush); }
void hogLeaveDoingFlush(HogFile *handle) { hogCsLeave(&handle->doing_flush); }

// With once set, the depth must be exactly one. Callers ask for that before a loop that leaves the
// section and sleeps: at depth two a single leave would still shut the worker out and the wait
// would not end. While guaranteed_no_ops is set, as during repair and reload callbacks, a deeper
// hold is accepted.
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

// Queued mutex releases are counted in both counters, so the difference is the work that changes
// an archive. With one add and one release queued the counters are 2 and 1, and the result is 1.
int hogTotalPendingOperationCount(void) { return (int)(s_hogPendingOperations - s_hogPendingReleases); }

// ---- Initialisation and destruction --------------------------------------------------------

void hogFileInit(uint32_t dl_journal_size, HogFile *handle, int error_level, int mode, uint32_t flags)
{
	// clang-format off
	HK_CHECK(!(flags & HOG_MULTIPLE_READS) || (flags & HOG_READONLY), "!(flags & HOG_MULTIPLE_READS) || (flags & HOG_READONLY)", NULL);
	// clang-format on
	if (flags & HOG_NO_JOURNAL)
		mode = 3;
	// From here the record must not already be a live handle: the check below refuses one, because
	// the clearing that follows would wipe critical sections and pointers still in use.
	hogLog("0x%08p: Create", handle);
	// clang-format off
	if (!HK_CHECK(!isValidHogHandle(handle) && !handle->crit_sect_inited, "!isValidHogHandle(handle) && !handle->crit_sect_inited", NULL))
		return;
	// clang-format on
	memset(handle, 0, sizeof(*handle));
	handle->error_level = error_level;
	handle->header.hog_header_flag = HOG_HEADER_FLAG;
	// Sizes outside the allowed range are pulled to the nearer limit, not refused. Since a
	// requested size of 0 ends up at the minimum, hogFileReadEx replaces 0 by the default before
	// it gets here.
	if (dl_journal_size < HOG_MIN_DL_JOURNAL_SIZE)
		dl_journal_size = HOG_MIN_DL_JOURNAL_SIZE;
	if (dl_journal_size > HOG_MAX_DL_JOURNAL_SIZE)
		dl_journal_size = HOG_MAX_DL_JOURNAL_SIZE;
	handle->header.dl_journal_size = dl_journal_size;
	// The version on disk follows from the journal size: up to the default size the archive gets
	// the small-journal version, above it the other one. hogFileReadInternal accepts both and
	// holds the small version to a journal below 65536 bytes.
	handle->header.version = dl_journal_size > HOG_DEFAULT_DL_JOURNAL_SIZE ? HOG_VERSION : HOG_VERSION_SMALL_DL_JOURNAL;
	handle->header.op_journal_size = HOG_OP_JOURNAL_SIZE;
	// No DataList entry exists yet; hogFileCreateDataListEntry fills this in for a new archive and
	// the header read does for an existing one.
	handle->header.datalist_fileno = HOG_NO_ID;
	dataListInit(&handle->datalist);
	InitializeCriticalSection(&handle->file_access.cs);
	InitializeCriticalSection(&handle->data_access.cs);
	InitializeCriticalSection(&handle->doing_flush.cs);
	// Tells hogFileDestroy that the sections exist. A record that is only zeroed, such as one a
	// failed read has already torn down, can therefore be destroyed again without touching them.
	handle->crit_sect_inited = 1;
	// Both events reset themselves when one waiter wakes. Since one signal wakes one thread, the
	// loops that wait on them use a time limit and test their condition again.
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
	// Set once the sections and events exist, since isValidHogHandle is the test the public calls
	// make before they use them.
	handle->magic = HOG_HANDLE_MAGIC;
	hogStartThreads();
}

HogFile *hogFileAlloc(int error_level, uint32_t flags)
{
	HogFile *handle = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(HOG_DEFAULT_DL_JOURNAL_SIZE, handle, error_level, s_hogSafetyMode, flags);
	return handle;
}

// Waits until the handle's queue is empty and no change is under way, then returns the last error
// of the worker thread and clears it, so one failure is reported to one flusher. The caller must
// not hold data_access, because the worker needs it to finish. Holding doing_flush also makes the
// worker stop lingering between changes.
int hogFileModifyFlush(HogFile *handle)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return 0;
	hogEnterDoingFlush(handle);
	// The worker may be waiting on this event in the hope of more work; waking it lets the last
	// change count as done at once.
	SetEvent(handle->starting_flush_event);
	for (;;) {
		hogEnterDataAccess(handle);
		hogAssertInDataAccess(handle, true);
		// An empty queue isn't enough: a change already taken off it still holds its count in
		// async_operation_count until its mutex reference is given back. Leaving the loop here
		// keeps data_access held, so the error below belongs to the state just seen.
		if (!handle->mod_ops_head && !handle->async_operation_count)
			break;
		hogLeaveDataAccess(handle);
		// Two flushers share the auto-reset event: a bounded wait keeps one
		// from missing the last wake-up.
		WaitForSingleObject(handle->done_doing_operation_event, 50);
	}
	int code = handle->last_mod_error;
	handle->last_mod_error = 0;
	hogLeaveDataAccess(handle);
	hogLeaveDoingFlush(handle);
	return code;
}


static void hogFreeEntryData(HogFile *handle)
{
	// Only an archive being built holds entry bytes: most records hold none.
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		if (handle->filelist[i].entry_data) {
			hkFree(handle->filelist[i].entry_data);
			handle->filelist[i].entry_data = NULL;
		}
	}
}

// Brings the lists back to empty so that the record can be cleared or reused. Entry bytes go
// first, since they are reached through the file list that is freed after them.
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

// Gives up one shared reference and returns while others remain; the last one tears the handle
// down. Unwritten changes are flushed first, then the header is put right, and only then are files
// and locks released. A handle that was never shared goes straight to the teardown. With
// free_record 0 the record is zeroed rather than freed, which suits one on the stack.
void hogFileDestroy(HogFile *handle, int free_record)
{
	if (!handle)
		return;
	// Must come first: with references left, the handle is still in use elsewhere and nothing of
	// it may be touched.
	if (hogFileReleaseSharedRef(handle) > 0)
		return;
	if (handle->crit_sect_inited) {
		// clang-format off
		HK_CHECK(!(handle->create_flags & HOG_SKIP_MUTEX), "!(handle->create_flags & HOG_SKIP_MUTEX)", NULL);
		// clang-format on
		if (!handle->use_dl_journal && handle->dl_journal_used && handle->file && !handle->read_only) {
			// Without a DataList journal, changes to the DataList have only been counted in
			// dl_journal_used. The whole DataList is written now instead, and the file is cut to
			// the space in use. Both calls queue their work, which the flush below waits for.
			hogAcquireMutex(handle);
			hogEnterDataAccess(handle);
			hogFileFlushDataListDiff(handle);
			hogLeaveDataAccess(handle);
			hogFileModifyTruncate(handle);
			hogFileUnlock(handle);
		}
		hogLog("0x%08p: Destroy:start flush", handle);
		hogFileModifyFlush(handle);
		hogLog("0x%08p: Destroy:end flush", handle);
		// hogFileReadInternal overwrote the header flag when it opened this archive without a
		// DataList journal. It is restored only after the flush, so a process that dies earlier
		// leaves a file whose header check fails rather than one with a stale DataList.
		if (handle->magic_invalidated && handle->file) {
			uint8_t flag[4];
			hogPutU32(flag, HOG_HEADER_FLAG);
			x_fseek(handle->file, 0, 0);
			x_fwrite(flag, 1, 4, handle->file);
			handle->magic_invalidated = 0;
		}
		// Gives back the reference that single-app mode holds. It has to happen while the magic is
		// still set, because the call refuses an invalid handle, and before the check below that
		// no reference is left.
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
	// Three cases: "./x" goes under the current directory, an absolute path is taken as it is, and
	// another path goes through fileLocateWrite. If that result holds no drive colon, the path as
	// given is put under the current directory instead.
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

// Builds one kernel object name for the different spellings of a path: separators and colons
// become underscores and lower-case letters upper-case. For example "c:/data/a.hogg" with the
// suffix "Ver" gives "C__DATA_A.HOGGVer". The suffix is copied unchanged, so the mutex and the
// semaphore of one archive get different names.
char *hogMakeSyncObjectName(const char *path, const char *suffix, char *out, int out_size)
{
	char abs[MAX_PATH * 4];
	hogMakeAbsolute(path, abs, sizeof(abs));
	size_t len = strlen(abs), slen = strlen(suffix);
	const char *src = abs;
	// Keeps the name to 249 characters by dropping the front of the path, since the end tells
	// archives apart better. A path of 300 characters with a 3-character suffix keeps its last
	// 246.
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

// The handles open in this process, by normalised path. The lock does double duty: it guards the
// table and, held across an open, keeps a second thread from opening the same archive meanwhile.
typedef struct HogSharedHandles {
	CRITICAL_SECTION cs;
	StashTable table;
} HogSharedHandles;

static HogSharedHandles *hogShared(void)
{
	// Made on first use; C++ runs the initialiser of a local static once even when threads race
	// for it. It lives until the process ends.
	static HogSharedHandles *shared = [] {
		HogSharedHandles *s = (HogSharedHandles *)hkCalloc(1, sizeof(HogSharedHandles));
		InitializeCriticalSection(&s->cs);
		s->table = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		return s;
	}();
	return shared;
}

// The key is the mutex name without a suffix, so paths that share a named mutex share a handle
// too. A relative path is resolved for writing first, so it meets the absolute path of the same
// file.
static void hogSharedKey(const char *path, char *key, int size)
{
	char located[MAX_PATH];
	if (!fileIsAbsolutePath(path))
		path = fileLocateWrite(path, located, sizeof(located));
	hogMakeSyncObjectName(path, "", key, size);
}

// On a hit the reference count goes up and the lock is released. On a miss it returns NULL with
// the lock still held, and the caller must end with hogFileAddSharedHandleAndUnlock on each of its
// ways out, or later opens in the process will block.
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

// The second half of an open. After a success it files the handle with one reference; after a
// failure it is called with two nulls and just releases the lock that hogFileGetSharedHandleOrLock
// left held. One null and one non-null argument is a caller's mistake and is reported.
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

// Returns how many references remain. It gives 0 both for the last reference and for a handle that
// was never shared, and hogFileDestroy treats the two alike. The failure paths of the open calls
// reach this with the table's lock already held by the same thread, which a critical section
// allows.
int hogFileReleaseSharedRef(HogFile *handle)
{
	HogSharedHandles *s = hogShared();
	EnterCriticalSection(&s->cs);
	int left = 0;
	if (handle->shared_ref_count > 0) {
		left = --handle->shared_ref_count;
		if (!left && handle->shared_key) {
			HogFile *found = NULL;
			// The table entry goes only if it still points at this handle, so another handle filed
			// under the same key is left alone.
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

// Redirects in the order they were added. The first prefix that matches wins, so a narrower prefix
// has to be added before a wider one.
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

// Both texts must end in a slash, so the prefix "data/" can't match "database/x" and the
// replacement joins cleanly to the rest. The list keeps its own copies with forward slashes; a
// refused pair is freed and the list stays as it was.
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

// Compares with forward slashes and without regard to case. With a redirect from "c:/old/" to
// "d:/new/", the path "C:\old\a.hogg" gives "d:/new/a.hogg". When no prefix matches, out holds the
// path exactly as given, backslashes included. Only one redirect is applied; its result isn't
// looked up again.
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
	// The named semaphore's count serves as a version number shared by processes. Windows offers
	// no plain read of it, so one unit is taken and given back, and the release reports the count
	// before it. At version 5 the wait leaves 4, the release reports 4, and the result is 5.
	if ((handle->create_flags & HOG_NO_MUTEX) || !handle->version.semaphore)
		return -1;
	HANDLE sem = handle->version.semaphore;
	// Another process may be between its own take and release, leaving nothing to take for a
	// moment. It is given time to finish and the take is tried once more.
	if (WaitForSingleObject(sem, 0) != WAIT_OBJECT_0) {
		Sleep(100);
		WaitForSingleObject(sem, 0);
	}
	LONG prev = 0;
	ReleaseSemaphore(sem, 1, &prev);
	handle->version.value_on_last_get = prev + 1;
	return prev + 1;
}

// Raises the shared count by one, which tells other processes that the archive changed. The count
// before must equal the value this handle last read: a difference means someone else changed the
// version while this handle held the mutex.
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

// The reference taken and given back with data_access held by the caller
// (the public calls enter and leave it around them).
static void hogAcquireMutexHeld(HogFile *handle)
{
	// A nested reference is only counted. The named mutex, the version check and the possible
	// reload belong to the step from 0 to 1, so code that already holds a reference can call
	// freely without the lists being replaced under it.
	if (handle->mutex.reference_count > 0) {
		handle->mutex.reference_count++;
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
		// A second sign of change beside the semaphore: the file's timestamp is compared with the
		// one noted at the last release.
		bool stamp_changed = handle->stamp_registered &&
			(uint32_t)fileCachedTimestamp(handle->stamp_path) != handle->stamp_on_release;
		// archive_size is still 0 while an archive is first being opened, and then there are no
		// lists to reload. Otherwise a changed version or stamp means that another process has
		// written since the last release, and the lists in memory no longer describe the file.
		if (handle->archive_size && (stamp_changed || version != handle->version.value_on_last_release)) {
			// clang-format off
			HK_CHECK(!handle->assert_if_semaphore_changed && !(handle->create_flags & HOG_NO_MUTEX), "Semaphore modified while HOG_SKIP_MUTEX was set", NULL);
			// clang-format on
			hogLog("0x%08p: hogAcquireMutex:Got Mutex, need reload", handle);
			hogFileReload(handle);
		}
	}
}

// Takes a reference on the archive, nested or first. A call that queues a change takes one for it,
// and hogFileAddMod hands that reference to the worker, which gives it back when the change is
// done. The first reference may reload the lists, so entry pointers from before it must be fetched
// again.
void hogAcquireMutex(HogFile *handle)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	hogEnterDataAccess(handle);
	hogAcquireMutexHeld(handle);
	hogLeaveDataAccess(handle);
}

// Raises the shared version and records the new value as this handle's own, so its next acquire
// doesn't mistake its own flush for a foreign change and reload.
static void hogPublishFlush(HogFile *handle)
{
	int v = hogVersionIncrement(handle);
	handle->version.increment_count++;
	handle->version.value_on_last_release = v;
}

static void hogReleaseMutexHeld(HogFile *handle, bool needs_flush, bool is_operation)
{
	// clang-format off
	if (!HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL))
		return;
	// clang-format on
	if (needs_flush)
		handle->needs_flush = 1;
	// The last reference has to flush before it gives the mutex up, or another process could read
	// old bytes. The flush runs outside data_access so that other threads can go on meanwhile. It
	// also has to be left because file_access comes first in the lock order.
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
	// Tested again, since another thread may have taken a reference while data_access was free. In
	// that case the mutex stays and that thread's release will do the rest.
	if (handle->mutex.reference_count == 1) {
		// Set again in the gap by another thread's release. This time the flush happens with
		// data_access held, so no further request can slip in before the mutex goes.
		if (handle->needs_flush) {
			hogLog("0x%08p: hogReleaseMutex:fflush() INSIDE CRITICAL!", handle);
			if (handle->file)
				x_fflush(handle->file);
			handle->needs_flush = 0;
			hogPublishFlush(handle);
		}
		// Noted after the flush, so the stamp covers this process's own writes and the next
		// acquire sees only later ones.
		if (handle->stamp_registered)
			handle->stamp_on_release = (uint32_t)fileCachedTimestamp(handle->stamp_path);
		if (!(handle->create_flags & (HOG_SKIP_MUTEX | HOG_NO_MUTEX)) && handle->mutex.handle) {
			hogLog("0x%08p: hogReleaseMutex:releaseThreadAgnosticMutex()", handle);
			threadAgnosticMutexDestroy(handle->mutex.handle);
			handle->mutex.handle = NULL;
		}
	}
	handle->mutex.reference_count--;
	if (is_operation) {
		InterlockedDecrement(&s_hogPendingOperations);
		// Flushers wait for the last one (every queued change holds a count).
		if (InterlockedDecrement(&handle->async_operation_count) == 0)
			SetEvent(handle->done_doing_operation_event);
	}
}

void hogReleaseMutex(HogFile *handle, bool needs_flush, bool is_operation)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return;
	hogEnterDataAccess(handle);
	hogReleaseMutexHeld(handle, needs_flush, is_operation);
	hogLeaveDataAccess(handle);
}

void hogFileUnlock(HogFile *handle) { hogReleaseMutex(handle, false, false); }

// Needs a mutex reference already, since data_access alone doesn't keep other processes from
// changing the archive.
void hogFileLockDataCS(HogFile *handle)
{
	// clang-format off
	HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL);
	// clang-format on
	hogEnterDataAccess(handle);
}

void hogFileUnlockDataCS(HogFile *handle) { hogLeaveDataAccess(handle); }

// Holds one mutex reference for as long as the mode is on. Later acquires then only nest, so they
// skip the named mutex and the check for foreign changes, and other processes are kept out
// throughout. The worker doesn't linger after a change in this mode, as there is no release to
// save. Setting the current state again does nothing.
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

// Switches the named mutex off or on for an open handle. Before switching it off, one acquire and
// release picks up changes from other processes. After switching it on, the first acquire checks
// that the version didn't move in between, since changes made while the mutex was skipped by this
// handle would then clash with another writer's.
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
		// The flag may change only while no reference exists: the release tests it to decide
		// whether a named mutex was taken, and a change between acquire and release would make the
		// two disagree.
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

// Counts the lists by their capacity, not by the slots in use. The name tables and the free-space
// tree aren't part of the sum.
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

// Takes no mutex reference, so it doesn't notice changes by other processes. A name whose first
// add still waits in the asynchronous queue counts as present.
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

// The headerdata words hold an EA id only when the marker is there; without it the same bytes are
// plain header data and ea_id means nothing.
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

// The pointer goes into the file list, which may move when the list grows, so it is good only
// while data_access is held. An entry marked for deletion is refused unless accept_queued is set,
// which hogFileWaitForFileData uses for the entry it marked itself.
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

// Counts slots, free ones included, so it is the bound for a walk over indices, not a number of
// entries.
int hogFileGetNumFiles(HogFile *handle) { return (int)handle->filelist_count; }

// Entries in use, with the DataList's own entry and those queued for deletion; the count goes down
// when the worker carries the delete out.
int hogFileGetNumUsedFiles(HogFile *handle) { return handle->num_files; }

// Differs from hogFileGetNumUsedFiles in leaving out the DataList's own entry and entries already
// marked for deletion.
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

// An entry without a stored name gets a made-up one from its index: 12 gives
// "autofiles/00000012.dat". hogFileUpgrade recognises entries by that prefix. A free or deleted
// slot, or a blob that doesn't end in a zero byte, gives NULL.
const char *hogFileGetFileName(HogFile *handle, int index)
{
	hogEnterDataAccess(handle);
	const char *name = NULL;
	HogFileListEntry *e = hogLiveEntry(handle, index);
	if (e) {
		HogEAHeader *ea = hogEntryEA(handle, e);
		if (ea && ea->name_id != HOG_NO_ID) {
			// Only a terminated blob is a name (a damaged archive may hold
			// others).
			uint32_t size = 0;
			const char *raw = (const char *)dataListLookup(&handle->datalist, (int)ea->name_id, &size);
			if (raw && size && !raw[size - 1])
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

// Takes no lock; the caller holds data_access. A slot that isn't live gives 0, which can't be told
// from a stored timestamp of 0.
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

// Nothing is copied: the pointer is the one the DataList gave, and data_access has been left by
// the time the caller uses it. A caller that goes on to change archives should copy the bytes
// first, as hogFileUpgrade does.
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

// Gives 0 for a slot that isn't live and for an empty entry, whose offset is stored as 0.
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

// Looks in the table of finished names only; names still waiting in the asynchronous queue are
// hogFindHeld's business. index_out becomes -1 on a miss, except when lookups by name are switched
// off for the handle, where the call reports it and leaves index_out alone.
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

// An index of -1 removes the name; another index adds it. An existing name is not overwritten: the
// call returns false, which is how the loader notices duplicate names. The table is made on first
// use.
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

static volatile DWORD s_hogAsyncThreadId;
static bool hogOnAsyncThread(void) { return s_hogAsyncThreadId && s_hogAsyncThreadId == GetCurrentThreadId(); }

// The lookup with data_access held once by the caller.
static int hogFindHeld(HogFile *handle, const char *name)
{
	int pending;
	// The asynchronous thread never waits for its own queue: the adds still
	// pending for the name are queued behind the one it carries out.
	while (!hogOnAsyncThread() && handle->async_new_files && stashFindInt(handle->async_new_files, name, &pending)) {
		hogAssertInDataAccess(handle, true);
		hogLeaveDataAccess(handle);
		Sleep(0);
		hogEnterDataAccess(handle);
	}
	int index = -1;
	hogFileLookupName(handle, name, &index);
	return index;
}

// Returns with data_access held whether or not the name was found, so the index stays valid until
// the caller leaves it. A caller must leave it after a -1 too.
int hogFileFindAndLockDA(HogFile *handle, const char *name)
{
	hogEnterDataAccess(handle);
	return hogFindHeld(handle, name);
}

// The locks are gone when the index is returned, so another thread may have deleted the entry by
// then. Callers that act on the result use hogFileFindAndLockDA instead.
int hogFileFind(HogFile *handle, const char *name)
{
	if (!isValidHogHandle(handle)) {
		hogAcquireMutex(handle);
		int index = hogFileFindAndLockDA(handle, name);
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return index;
	}
	// Reference, lookup and release under one entry of data_access (the
	// release may leave it for a flush, as it does on its own).
	hogEnterDataAccess(handle);
	hogAcquireMutexHeld(handle);
	int index = hogFindHeld(handle, name);
	hogReleaseMutexHeld(handle, false, false);
	hogLeaveDataAccess(handle);
	return index;
}

// Waits until no asynchronous update for the entry is outstanding. With mark_queued_for_delete the
// entry is first hidden from live lookups, so no new user can find it during the wait.
HogFileListEntry *hogFileWaitForFileData(HogFile *handle, int index, bool report, bool mark_queued_for_delete)
{
	hogAssertInDataAccess(handle, true);
	bool accept = false;
	for (;;) {
		// Fetched anew in each round, because the file list may have been moved or the slot freed
		// while data_access was left.
		HogFileListEntry *e = hogFileGetFileEntry(index, handle, report, accept);
		if (!e)
			return NULL;
		if (mark_queued_for_delete) {
			e->queued_for_delete = 1;
			// The entry now carries the mark this call set, so the next round has to accept it.
			accept = true;
		}
		if (!e->dirty_async)
			return e;
		hogLeaveDataAccess(handle);
		Sleep(1);
		hogEnterDataAccess(handle);
	}
}

// dirty counts the writes still owed to the entry's bytes on disk. While it isn't 0,
// hogFileWaitForFile flushes the queue before it lets a reader at the entry.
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
	// An entry queued for delete still has its earlier writes to finish.
	HogFileListEntry *e = index >= 0 && (uint32_t)index < handle->filelist_count && handle->filelist[index].in_use
		? &handle->filelist[index]
		: NULL;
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
	// The returned count becomes the handle's new threshold in hogFileCheckImplementationLimit, so
	// the warning comes again only for a larger list.
	ErrorfDeferred(__FILE__, __LINE__, "Hog file has %lu files, limit is 100,000,000", (unsigned long)new_count);
	return new_count;
}

static int hogCompareDescending(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x > y ? -1 : x < y;
}

// Free lists are kept in descending order because slots are popped from the end, which gives the
// lowest free slot first and keeps the lists filled from the front. The scan finds a list already
// in order and saves the sort.
static void hogSortFreeList(int **list)
{
	int n = ea32Size(list);
	int k = 1;
	while (k < n && (*list)[k - 1] >= (*list)[k]) // often in order already
		k++;
	if (k < n)
		qsort(*list, (size_t)n, sizeof(int), hogCompareDescending);
}

void hogFileCheckImplementationLimit(HogFile *handle, uint32_t count)
{
	if (count > HOG_FILE_WARN_COUNT && count > handle->warned_file_count)
		handle->warned_file_count =
			hogWarnImplementationLimitExceeded(handle->filename, handle->warned_file_count, count);
}

// Grows the list to count slots; a smaller count leaves it as it is. New slots start out free. The
// array may move, so pointers to entries held across the call are no longer good.
void hogFileSetFileListCount(HogFile *handle, uint32_t count)
{
	hogFileCheckImplementationLimit(handle, count);
	if (count > handle->filelist_max) {
		uint32_t cap = handle->filelist_max ? handle->filelist_max : 16;
		// Capacity doubles, so 40 slots with room for 16 make it 64. Near the top of the 32-bit
		// range it takes the exact count, since doubling would wrap.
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
		// Free lists store the index plus one; hogFileAllocFileIndex subtracts it again.
		ea32Push(&handle->file_free_list, (int)handle->filelist_count + 1);
		handle->filelist_count++;
		grew = true;
	}
	if (grew)
		hogSortFreeList(&handle->file_free_list);
	// The EA list and the data area start behind the file list, so this size moves both positions
	// at once. A queued change therefore carries the positions that held when it was queued.
	handle->header.file_list_size = HOG_FILE_SLOT_SIZE * handle->filelist_count;
}

// The EA counterpart of hogFileSetFileListCount, with the same doubling and the same index plus
// one. EA pointers held across the call may be stale.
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

// Only records the wish. The slots are made when the archive is first written, or the next time
// its lists grow.
void hogFileReserveFiles(HogFile *handle, uint32_t count)
{
	handle->filelist_min_count = count;
	handle->ealist_min_count = count;
}

// Takes the lowest free slot. Before the archive is on disk the list simply grows here; with a
// file open, growth has to go through hogFileFitFileList first, because the new slots need room in
// the file. Size and timestamp are placeholders for the caller to replace.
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

// Joins a free EA slot to an entry that has none. The list may grow and move here while the
// archive is being built, so an EA pointer from before the call must be fetched again. It returns
// -1 with the entry unchanged when no slot is to be had.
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

// The name goes into the DataList first, and the table gets the DataList's own text rather than
// the caller's. The name table is made without deep-copied keys, so its keys must last as long as
// the entry does.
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

// Replaces the entry's header blob, or adds one when there is none. The id may change in the
// process and is stored back.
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
	// Empty contents have the checksum 0 without a digest being made.
	if (!size)
		return 0;
	uint32_t digest[4];
	cryptMD5(data, (int)size, digest);
	// Turns the first digest word round: 0x11223344 becomes 0x44332211.
	uint32_t w = digest[0];
	return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// Takes over data: it is freed on the failures that return -1 and otherwise belongs to the entry.
// The checksum covers the unpacked contents, so a caller who hands in packed bytes must supply it;
// for plain bytes it is worked out here.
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

// The bytes of the list as they stand on disk; the caller frees them. The image starts as zeros,
// so a free slot needs only its size word set to the value that marks it free. An empty entry's
// offset is put to 0 in memory as well.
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

// Builds the EA list's disk bytes, which the caller frees. A free slot is written as zeros with
// the not-in-use flag, whatever the record in memory still holds.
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
	// Frees the range in memory at once. Bytes that a later change puts there are also queued
	// later, so the worker writes them after the changes already waiting.
	hogLog("0x%08p: Freeing offs: %I64d size: %d", handle, offset, size);
	if (size && handle->free_space2)
		hfst2FreeSpace(handle->free_space2, offset, size);
}

// Finds room for size bytes at or behind data_start, which is set anew on each call.
// hogFileMoveFile passes a higher limit than the usual start to get an entry out of the way of
// growing lists. The range may lie beyond the end of the file; the callers then grow the archive.
uint64_t hogFileAllocSpace(HogFile *handle, uint32_t size, uint64_t data_start)
{
	if (!handle->free_space2) {
		handle->free_space2 = hfst2Create();
		hfst2DoneAllocingSpace(handle->free_space2);
	}
	hfst2SetStartLocation(handle->free_space2, data_start);
	return hfst2GetSpace(handle->free_space2, size);
}

// Rebuilds the map of used ranges from the file list and returns false when entries overlap. A
// range that collides is left out of the map, and overlaps_out receives both the later entry and
// the earlier ones it collides with, so the loader can prune them together.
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
			// Ranges are half-open: 100 to 150 and 150 to 200 only touch, while 100 to 150 and 149
			// to 200 overlap.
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

// With a free-space map this is the size the map reports, which can be below archive_size while
// the file has unused bytes at its end. Without one, as in read-only opens, it is the file's
// length.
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

// One walk over the live entries gathers the sums the other figures are made of. The caller holds
// data_access. required_end is the end of the last stored byte, and for an archive without stored
// bytes it equals data_start, so the differences below never go negative.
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

// The gaps between entries. With data from 1000, entries at 1000 to 1400 and 1600 to 2000 span
// 1000 bytes and store 800, so 200 are lost. Overlapping entries can store more than the span, and
// the test keeps the subtraction from wrapping.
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

// What a rewrite could save: file bytes beyond the lists and stored entries, plus the free slots
// of both lists. For a file of 10000 bytes, data from 4000, 5000 bytes stored, 10 free file slots
// and 5 free EA slots, that is 1000 + 320 + 80 = 1400.
static uint64_t hogWastedOf(HogFile *handle, const HogFigures *f)
{
	uint64_t used = f->data_start + f->on_disk;
	uint64_t wasted = handle->archive_size > used ? handle->archive_size - used : 0;
	wasted += (uint64_t)HOG_FILE_SLOT_SIZE * (handle->filelist_count - (uint32_t)handle->num_files);
	wasted += (uint64_t)HOG_EA_SLOT_SIZE * (uint32_t)ea32Size(&handle->ea_free_list);
	return wasted;
}

#define HOG_DEFAULT_DEFRAG_THRESHOLD 102400ull

// A threshold of 0 means the default of 102400 bytes. wasted_out is filled whichever way the
// answer goes.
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

// Appends to the caller's string. Slack is the space behind the last entry, fragmentation the gaps
// before it, and the defrag line uses the default threshold together with the free list slots.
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
	// Windows file time counts 100-nanosecond steps from 1601, so the seconds are scaled by ten
	// million and shifted by the distance to 1970. Second 1 becomes 116444736010000000.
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

// Equal names are ordered by index, since qsort doesn't keep their order by itself.
static int hogCompareDumpRows(const void *a, const void *b)
{
	const HogDumpRow *x = (const HogDumpRow *)a, *y = (const HogDumpRow *)b;
	int c = fast_stricmp(x->name, y->name);
	return c ? c : x->index - y->index;
}

// info 1 prints the summary and adds offset and an H mark for header data to the rows; info 2
// prints the summary alone. detail 0 lists bare names, 1 adds size and date, and higher values add
// checksum and unpacked size. The number in front of a row is its place in the sorted list, not
// the entry's index.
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
	// One row more than needed, so an empty archive doesn't ask for zero bytes.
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
	// The reverse of the sum in hogDateText, cut to whole seconds and 32 bits.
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
	// The entry takes over data, and the bytes it held before are freed here. An entry without a
	// stored name is reported and keeps its old checksum and header data.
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

// Replaces an entry by name while an archive is being built. data is taken over in both outcomes:
// an unknown name frees it and returns -1.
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

// Puts the DataList into the archive as an entry of its own. That entry's name is itself kept in
// the DataList, so adding it changes the very bytes being stored. The first image therefore only
// serves to create the entry, and a second one, taken afterwards, includes the name.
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

// Small pieces collect in the buffer. A piece that doesn't fit empties it first, to keep the
// order, and one as large as the whole buffer is then written directly instead of being copied
// through.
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

// Leaves a fifth of the slots spare, so the first additions don't force the lists to grow: 10
// becomes 12, while 4 stays 4 because the fifth is rounded down. A reserved minimum can raise the
// result, and it stops at the 32-bit limit.
static uint32_t hogGrownCount(uint32_t count, uint32_t min_count)
{
	uint64_t grown = (uint64_t)count + count / 5;
	if (grown < min_count)
		grown = min_count;
	return grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)grown;
}

// Writes an archive being built to a new file in one pass: zeros for the header, both journals,
// the two lists, then the entries' bytes. The real header follows at the very end. The lists and
// locks of the handle stay usable afterwards, but the handle doesn't keep the file open. It
// returns false on the first failed write.
bool hogFileWriteFresh(HogFile *handle, const char *path)
{
	if (!HK_CHECK(isValidHogHandle(handle), "isValidHogHandle(handle)", NULL))
		return false;
	makeDirectoriesForFile(path);
	FileWrapper *fw = x_fopen(path, handle->flush_each_write ? "wcb" : "wb");
	if (!fw)
		return false;
	// A path that leads to another kind of file, such as one held in memory, is refused before
	// anything is written.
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

	// Has to come before the lists are grown and the offsets given out, since the DataList is an
	// entry too and takes a slot, an EA and space of its own.
	hogFileCreateDataListEntry(handle);

	HogWriter w = {fw, (uint8_t *)hkMalloc(1 << 20), 0, 1 << 20, 0, true};
	hogWriterZeros(&w, HOG_HEADER_SIZE, zeros, scratch_size);

	// The list sizes settle where the data begins, so the spare slots are added before data_start
	// is computed.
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
	// Entries follow one another without gaps in index order, which the writing loop below must
	// repeat. With data from 4096, sizes 100, 0 and 50 get the offsets 4096, 0 and 4196.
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
		// The check above ties this write to the plan: the bytes handed in so far must end exactly
		// at the entry's offset, or the lists already written would point elsewhere.
		hogWriterPut(&w, e->entry_data, e->header.size);
	}
	hogWriterFlush(&w);
	hkFree(w.buf);

	// The header goes in last and only after a clean run. Until then its place holds zeros, so a
	// file cut short has no valid header that vouches for missing contents.
	if (w.ok) {
		uint8_t header[HOG_HEADER_SIZE];
		hogHeaderToDisk(&handle->header, header);
		if (x_fseek(fw, 0, 0) != 0 || x_fwrite(header, 1, HOG_HEADER_SIZE, fw) != HOG_HEADER_SIZE ||
			x_fwrite(zeros, 1, handle->header.op_journal_size, fw) != handle->header.op_journal_size)
			w.ok = false;
	}
	// Closing may write out what the file layer still buffers, so its failure counts as a failed
	// write.
	if (x_fclose(fw) != 0)
		w.ok = false;
	hkFree(zeros);

	// The DataList image is made afresh for each write and would only go stale. The other entries
	// keep their bytes until the lists are freed.
	if (handle->header.datalist_fileno != HOG_NO_ID && handle->header.datalist_fileno < handle->filelist_count) {
		HogFileListEntry *dl = &handle->filelist[handle->header.datalist_fileno];
		hkFree(dl->entry_data);
		dl->entry_data = NULL;
	}
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
	return w.ok;
}

// Builds an archive holding nothing but its DataList, through a temporary handle on the stack.
// hogFileDestroy gets free_record 0 for that reason and clears the record instead of freeing it.
bool hogFileCreateEmpty(const char *path, int error_level, uint32_t flags, uint32_t dl_journal_size)
{
	HogFile handle;
	memset(&handle, 0, sizeof(handle));
	hogFileInit(dl_journal_size, &handle, error_level, s_hogSafetyMode, flags);
	bool ok = hogFileWriteFresh(&handle, path);
	hogFileDestroy(&handle, 0);
	return ok;
}

// ---- Checked writes and reads ---------------------------------------------------------------

static volatile LONG64 s_hogTotalWritten;
static volatile LONG64 s_hogTotalRead;
static DWORD s_hogLastWriteError;
static int s_hogLastWriteErrno;
static HogWriteFailHook s_hogWriteFailHook;
static HogReadHook s_hogReadHook;
static HogRetrySleepHook s_hogRetrySleepHook;
static HogMemTestHook s_hogMemTestHook;

void hogSetWriteFailHookForTest(HogWriteFailHook fn) { s_hogWriteFailHook = fn; }
void hogSetReadHookForTest(HogReadHook fn) { s_hogReadHook = fn; }
void hogSetRetrySleepHookForTest(HogRetrySleepHook fn) { s_hogRetrySleepHook = fn; }
void hogSetMemTestHookForTest(HogMemTestHook fn) { s_hogMemTestHook = fn; }
uint64_t hogGetTotalBytesRead(void) { return (uint64_t)s_hogTotalRead; }
uint64_t hogGetTotalBytesWritten(void) { return (uint64_t)s_hogTotalWritten; }

// The memory-backed kind of file reports the new position from a seek, the others report 0 on
// success.
static bool hogSeek(FileWrapper *fw, uint64_t position)
{
	int64_t r = x_fseek(fw, (int64_t)position, 0);
	if (fileWrapperGetMode(fw) == IO_ESTRING)
		return r == (int64_t)position;
	return r == 0;
}

// Asks the test hook first, so a test can make even an empty write fail. An empty write otherwise
// succeeds without touching the file.
static bool hogWriteAttempt(HogFile *handle, const void *data, uint32_t length, uint64_t position, int attempt)
{
	if (s_hogWriteFailHook && s_hogWriteFailHook(handle, position, attempt))
		return false;
	if (!length)
		return true;
	return fileWrapperWriteFast(handle->file, data, length) == length;
}

// Writes at a position under file_access, trying up to ten times with 15 ms between tries. Returns
// 0 for success, 1 for a missing file or failed seek and 2 when the tries are used up. Callers
// fold the result into 16 * r + step, so 33 means that the write of step 1 gave out.
int checkedWriteData(HogFile *handle, const void *data, uint32_t length, uint64_t position)
{
	hogEnterFileAccess(handle);
	HK_CHECK(!handle->read_only, "!handle->read_only", NULL);
	hogLog("0x%08p: checkedWriteData 0x%p %u %I64u", handle, data, length, position);
	int result = 0;
	if (!handle->file || !hogSeek(handle->file, position)) {
		result = 1;
	} else {
		for (int attempt = 1;; attempt++) {
			if (hogWriteAttempt(handle, data, length, position, attempt)) {
				InterlockedAdd64(&s_hogTotalWritten, length);
				break;
			}
			s_hogLastWriteError = GetLastError();
			s_hogLastWriteErrno = errno;
			filelog_printf("hog_errors.log", "Failed writing to file, retrying...  last error = %d\n",
				(int)s_hogLastWriteError);
			// Which processes hold the archive goes to the log "hog_errors".
			reportHandleUsers("HOGG_WRITE_FAIL", handle->filename, "hog_errors",
				"Failed writing to file, retrying...  last error = %dn", (int)s_hogLastWriteError);
			if (s_hogRetrySleepHook)
				s_hogRetrySleepHook(15);
			else
				Sleep(15);
			if (attempt == 10) {
				result = 2;
				break;
			}
			// A failed attempt may have moved the file position by a part of the bytes, so the
			// next one starts from the right place again.
			if (!hogSeek(handle->file, position)) {
				result = 1;
				break;
			}
		}
	}
	hogLeaveFileAccess(handle);
	return result;
}

static FileWrapper *hogReadFile(HogFile *handle, FileWrapper *fw, void *buffer, uint32_t length, uint64_t position,
	bool *ok)
{
	*ok = false;
	if (!fw || !hogSeek(fw, position))
		return fw;
	InterlockedAdd64(&s_hogTotalRead, length);
	*ok = x_fread(buffer, 1, length, fw) == length;
	if (*ok && s_hogReadHook)
		s_hogReadHook(handle, buffer, length, position);
	return fw;
}

// Like checkedWriteData, but without retries: 1 for a missing file or failed seek, 2 for fewer
// bytes than asked. The bytes are counted as read before the outcome is known.
int checkedReadData(HogFile *handle, uint32_t length, void *buffer, uint64_t position)
{
	hogEnterFileAccess(handle);
	int result = 0;
	if (!handle->file || !hogSeek(handle->file, position)) {
		result = 1;
	} else {
		InterlockedAdd64(&s_hogTotalRead, length);
		if (length && x_fread(buffer, 1, length, handle->file) != length)
			result = 2;
		else if (length && s_hogReadHook)
			s_hogReadHook(handle, buffer, length, position);
	}
	hogLeaveFileAccess(handle);
	return result;
}

// Takes no lock, so the caller must hold file_access for the seek and the read to belong together.
// A short count is returned as it is; errors come back as 0.
uint32_t hogFileReadRawBytes(HogFile *handle, void *buffer, uint32_t size, uint64_t position)
{
	if (!size)
		return 0;
	if (!handle->file || !hogSeek(handle->file, position))
		return 0;
	InterlockedAdd64(&s_hogTotalRead, size);
	size_t n = x_fread(buffer, 1, size, handle->file);
	return n == (size_t)-1 ? 0 : (uint32_t)n;
}

// Does nothing unless the handle flushes around each step (mode 0). In that mode it is the barrier
// between two steps of a change, making sure the earlier one has been pushed out before the later
// one is written.
void hogFileFlushIfSafe(HogFile *handle)
{
	if (!handle->flush_each_write)
		return;
	hogEnterFileAccess(handle);
	if (handle->file)
		x_fflush(handle->file);
	hogLeaveFileAccess(handle);
}

uint32_t hogFileGetDLJournalSize(HogFile *handle) { return handle->header.dl_journal_size; }
uint32_t hogHeaderSize(void) { return HOG_HEADER_SIZE; }
uint64_t hogFileDLJournalPos(HogFile *handle) { return hogDLJournalPos(&handle->header); }
uint64_t hogFileFileListPos(HogFile *handle) { return hogFileListPos(&handle->header); }
uint64_t hogFileEAListPos(HogFile *handle) { return hogEAListPos(&handle->header); }
uint64_t hogFileDataStartPos(HogFile *handle) { return hogDataStartPos(&handle->header); }

// The rates are measured over at least one second: a call sooner returns the previous figures, and
// the first call starts the timers and gives 0. With 3,000,000 bytes read in 1.5 seconds the read
// rate is 2,000,000. The outputs may each be null.
void hogGetIOStats(float *read_rate, float *write_rate, float *read_average, float *write_average)
{
	static TimerHandle s_total, s_sample;
	static bool s_started;
	static uint64_t s_lastRead, s_lastWritten;
	static float s_readRate, s_writeRate;
	static CRITICAL_SECTION s_cs;
	static volatile LONG s_csInit;
	// The first thread moves the state from 0 to 1 and makes the section; the others wait for 2,
	// since entering a section that isn't set up yet is undefined.
	if (InterlockedCompareExchange(&s_csInit, 1, 0) == 0) {
		InitializeCriticalSection(&s_cs);
		s_csInit = 2;
	}
	while (s_csInit != 2)
		Sleep(0);
	EnterCriticalSection(&s_cs);
	uint64_t readTotal = hogGetTotalBytesRead(), writeTotal = hogGetTotalBytesWritten();
	if (!s_started) {
		s_started = true;
		s_total = timerAlloc();
		s_sample = timerAlloc();
		s_lastRead = readTotal;
		s_lastWritten = writeTotal;
	} else {
		float dt = timerElapsed(s_sample);
		if (dt >= 1.0f) {
			s_readRate = (float)(readTotal - s_lastRead) / dt;
			s_writeRate = (float)(writeTotal - s_lastWritten) / dt;
			s_lastRead = readTotal;
			s_lastWritten = writeTotal;
			timerStart(s_sample);
		}
	}
	float since = timerElapsed(s_total);
	if (read_rate)
		*read_rate = s_readRate;
	if (write_rate)
		*write_rate = s_writeRate;
	if (read_average)
		*read_average = since > 0 ? (float)readTotal / since : 0.0f;
	if (write_average)
		*write_average = since > 0 ? (float)writeTotal / since : 0.0f;
	LeaveCriticalSection(&s_cs);
}

// ---- The op journal ---------------------------------------------------------------------------

int hogJournalJournal(uint32_t length, HogFile *handle, const void *record)
{
	// Records a change before its slots are overwritten, so that a process dying midway leaves
	// enough to finish the job. On disk it stands right behind the header as length, record,
	// terminator. Returns 0, or 16 * r + step with the step from 1 to 3. The caller does the
	// in-place writes next and then calls hogJournalReset.
	HK_CHECK(!(handle->create_flags & HOG_SKIP_MUTEX), "!(handle->create_flags & HOG_SKIP_MUTEX)", NULL);
	hogEnterDataAccess(handle);
	// The version goes up even when the handle keeps no op journal, because other processes must
	// reload after the change either way.
	int v = hogVersionIncrement(handle);
	handle->version.increment_count++;
	handle->version.value_on_last_release = v;
	hogLeaveDataAccess(handle);
	if (!handle->use_op_journal)
		return 0;
	// Length word and terminator take 8 bytes beside the record, and all of it has to fit the area
	// in front of the DataList journal.
	if (!HK_CHECK(length + 8 <= handle->header.op_journal_size, "length + 8 <= op_journal_size", NULL))
		return 16 * 2 + 2;
	if (handle->flush_each_write)
		hogFileFlushIfSafe(handle);
	// Set before the writing starts, so a later reset clears the record even if only part of it
	// arrived.
	handle->op_journal_used = length;
	uint8_t word[4];
	hogPutU32(word, length);
	int r = checkedWriteData(handle, word, 4, HOG_HEADER_SIZE);
	if (r)
		return 16 * r + 1;
	r = checkedWriteData(handle, record, length, HOG_HEADER_SIZE + 4);
	if (r)
		return 16 * r + 2;
	// The terminator goes last: hogJournalCheck ignores a record without it, so a half-written one
	// is never replayed. In that case the in-place writes haven't begun and the old slots are
	// still whole.
	hogPutU32(word, HOG_OP_JOURNAL_TERMINATOR);
	r = checkedWriteData(handle, word, 4, HOG_HEADER_SIZE + 4 + (uint64_t)length);
	if (r)
		return 16 * r + 3;
	if (handle->flush_each_write)
		hogFileFlushIfSafe(handle);
	return 0;
}

// Clears the record once the slots are written. A result of 1 just says that nothing was
// journalled; real errors start at 17, which is why the callers test for more than 1.
int hogJournalReset(HogFile *handle)
{
	if (!handle->use_op_journal)
		return 0;
	if (!handle->op_journal_used)
		return 1;
	uint8_t zeros[HOG_OP_JOURNAL_SIZE + 4] = {0};
	uint32_t used = handle->op_journal_used;
	if (used + 4 > sizeof(zeros))
		used = sizeof(zeros) - 4;
	// The terminator is cleared first. Were the length and record wiped before it, an interruption
	// could leave a damaged record that still looks finished.
	int r = checkedWriteData(handle, zeros, 4, HOG_HEADER_SIZE + 4 + (uint64_t)used);
	if (r)
		return 16 * r + 1;
	r = checkedWriteData(handle, zeros, used + 4, HOG_HEADER_SIZE);
	if (r)
		return 16 * r + 2;
	handle->op_journal_used = 0;
	return 0;
}

// Says whether the area holds a finished record. Zero length means none, and a length that would
// put the terminator outside the area is rejected before it is used as an offset. The terminator
// must stand directly behind the record.
bool hogJournalCheck(const uint8_t *buffer, HogFile *handle)
{
	uint32_t size = hogGetU32(buffer);
	if (!size) {
		hogLog("0x%08p: Journal:None", handle);
		return false;
	}
	hogLog("0x%08p: Journal:Size: %d", handle, (int)size);
	uint32_t area = handle->header.op_journal_size ? handle->header.op_journal_size : HOG_OP_JOURNAL_SIZE;
	if ((uint64_t)size + 4 > HOG_OP_JOURNAL_SIZE || (uint64_t)size + 8 > area) {
		hogLog("0x%08p: Journal:Too large", handle);
		return false;
	}
	if (hogGetU32(buffer + 4 + size) == HOG_OP_JOURNAL_TERMINATOR) {
		hogLog("0x%08p: Journal:Found and terminated", handle);
		return true;
	}
	hogLog("0x%08p: Journal:Not terminated", handle);
	return false;
}

// Written over a slot on disk when its entry is deleted, and over the room a growing file list
// gains.
static const uint8_t s_hogEmptyFileSlot[HOG_FILE_SLOT_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
static const uint8_t s_hogEmptyEASlot[HOG_EA_SLOT_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

static void hogDecodeAddOrUpdate(const uint8_t *p, HogOpAddOrUpdate *r)
{
	r->type = hogGetU32(p);
	r->zero = hogGetU32(p + 4);
	r->file_index = hogGetU32(p + 8);
	r->size = hogGetU32(p + 12);
	r->timestamp = hogGetU32(p + 16);
	r->reserved1 = hogGetU32(p + 20);
	r->headerdata.flagFFFE = hogGetU16(p + 24);
	r->headerdata.zero = hogGetU16(p + 26);
	r->headerdata.ea_id = hogGetU32(p + 28);
	r->checksum = hogGetU32(p + 32);
	r->reserved2 = hogGetU32(p + 36);
	r->offset = hogGetU64(p + 40);
	r->unpacksize = hogGetU32(p + 48);
	r->name_id = hogGetU32(p + 52);
	r->header_data_id = hogGetU32(p + 56);
	r->reserved3 = hogGetU32(p + 60);
}

// Mirrors hogDecodeAddOrUpdate field by field. The offsets are the disk format of a journal
// record, written out by hand so that they don't depend on how the compiler lays the structure
// out; the two functions must change together.
static void hogEncodeAddOrUpdate(const HogOpAddOrUpdate *r, uint8_t *p)
{
	hogPutU32(p, r->type);
	hogPutU32(p + 4, r->zero);
	hogPutU32(p + 8, r->file_index);
	hogPutU32(p + 12, r->size);
	hogPutU32(p + 16, r->timestamp);
	hogPutU32(p + 20, r->reserved1);
	hogPutU16(p + 24, r->headerdata.flagFFFE);
	hogPutU16(p + 26, r->headerdata.zero);
	hogPutU32(p + 28, r->headerdata.ea_id);
	hogPutU32(p + 32, r->checksum);
	hogPutU32(p + 36, r->reserved2);
	hogPutU64(p + 40, r->offset);
	hogPutU32(p + 48, r->unpacksize);
	hogPutU32(p + 52, r->name_id);
	hogPutU32(p + 56, r->header_data_id);
	hogPutU32(p + 60, r->reserved3);
}

static bool hogRecHasEA(const HogOpAddOrUpdate *r)
{
	return r->headerdata.flagFFFE == HOG_EA_MARKER && r->headerdata.ea_id != HOG_NO_ID;
}

// The in-place writes of the journalled kinds, shared by the thread and replay.
static int hogWriteDelInPlace(HogFile *handle, uint64_t filelist_pos, uint64_t ealist_pos, uint32_t index,
	uint32_t ea_id)
{
	// The positions are parameters because a queued change must use those of its own time, while a
	// replay takes them from the header it has just read. The file slot goes first, so an
	// interruption leaves at worst an EA without an owner. Both writes can be repeated without
	// harm.
	int r = checkedWriteData(handle, s_hogEmptyFileSlot, HOG_FILE_SLOT_SIZE, filelist_pos + 32ull * index);
	if (!r && ea_id != HOG_NO_ID)
		r = checkedWriteData(handle, s_hogEmptyEASlot, HOG_EA_SLOT_SIZE, ealist_pos + 16ull * ea_id);
	return r;
}

static int hogWriteAddOrUpdateInPlace(HogFile *handle, uint64_t filelist_pos, uint64_t ealist_pos,
	const HogOpAddOrUpdate *rec)
{
	// Writes whole slots from absolute values, so replaying it over finished or half-finished
	// slots gives the same result. The EA slot is written only when the record names one, and with
	// a flag word of 0, which means in use.
	HogFileHeader fh;
	memset(&fh, 0, sizeof(fh));
	fh.offset = rec->offset;
	fh.size = rec->size;
	fh.timestamp = rec->timestamp;
	fh.checksum = rec->checksum;
	fh.headerdata = rec->headerdata;
	uint8_t img[HOG_FILE_SLOT_SIZE];
	hogFileHeaderToDisk(&fh, img);
	int r = checkedWriteData(handle, img, HOG_FILE_SLOT_SIZE, filelist_pos + 32ull * rec->file_index);
	if (!r && hogRecHasEA(rec)) {
		HogEAHeader ea = {rec->name_id, rec->header_data_id, rec->unpacksize, 0};
		uint8_t eimg[HOG_EA_SLOT_SIZE];
		hogEAHeaderToDisk(&ea, eimg);
		r = checkedWriteData(handle, eimg, HOG_EA_SLOT_SIZE, ealist_pos + 16ull * rec->headerdata.ea_id);
	}
	return r;
}

// Moves the journal from one length to another so that a reader sees the old or the new one at
// each moment. The words are a busy flag, the new and the old length, and a set flag selects the
// old. From 100 to 140 the states are (1,100,100), (1,140,100), (0,140,100), (0,140,140), which
// read as 100, 100, 140 and 140.
static int hogWriteDLJournalHeaderWords(HogFile *handle, uint64_t dl_pos, uint32_t newsize)
{
	uint8_t w[4];
	int r;
	hogPutU32(w, 1);
	if ((r = checkedWriteData(handle, w, 4, dl_pos)) != 0)
		return r;
	hogPutU32(w, newsize);
	if ((r = checkedWriteData(handle, w, 4, dl_pos + 4)) != 0)
		return r;
	hogPutU32(w, 0);
	if ((r = checkedWriteData(handle, w, 4, dl_pos)) != 0)
		return r;
	hogPutU32(w, newsize);
	return checkedWriteData(handle, w, 4, dl_pos + 8);
}

// Puts grown lists into effect once the new EA list stands at its new place. The room between the
// old and the new EA list becomes free file slots, and then the two sizes in the header are
// changed. The numbers must agree with the file list's start, or nothing is written.
static int hogFileListResizeInPlace(HogFile *handle, uint64_t filelist_pos, const HogOpFileListResize *rec)
{
	if ((uint64_t)rec->new_filelist_size + filelist_pos != rec->new_ealist_pos)
		return hogShowHandleError(handle, "Inconsistent operation data ", 1, 0);
	if (rec->new_ealist_pos >= rec->old_ealist_pos + 32u) {
		// The gap in file slots: from 5000 to 5640 it is 640 bytes, or 20 slots. This overwrites
		// the old EA list, so it has to wait until the new one is on disk and journalled.
		uint32_t units = (rec->new_ealist_pos - rec->old_ealist_pos) / 32u;
		for (uint32_t i = 0; i < units; i++) {
			int r = checkedWriteData(handle, s_hogEmptyFileSlot, HOG_FILE_SLOT_SIZE, rec->old_ealist_pos + 32ull * i);
			if (r)
				return 16 * r + 3;
		}
		// The slots have to be in place before the header makes them part of the list.
		hogFileFlushIfSafe(handle);
	}
	uint8_t w[4];
	hogPutU32(w, rec->new_filelist_size);
	int r = checkedWriteData(handle, w, 4, 8);
	if (!r) {
		hogPutU32(w, rec->new_ealist_size);
		r = checkedWriteData(handle, w, 4, 12);
	}
	if (r)
		return 16 * r + 3;
	return 0;
}

// Finishes the change an interrupted process had journalled, by repeating its in-place writes.
// They store absolute values, so it doesn't matter how far the first attempt got. Returns 7 when
// the archive may not be written, 1 for a record that makes no sense, or 16 * r + step for a
// failed write. The reader calls it before loading the lists, because it alters them on disk.
int hogJournalReplay(HogFile *handle, const uint8_t *buffer)
{
	if (handle->read_only || (handle->create_flags & HOG_NO_REPAIR)) {
		hogLog("0x%08p: Journal:Hogg journal operation needs to be applied, but file opened in read-only or "
			   "no-repair mode.",
			handle);
		return 7;
	}
	uint32_t size = hogGetU32(buffer);
	const uint8_t *rec = buffer + 4;
	// Lets the reset at the end clear the whole record that was found.
	handle->op_journal_used = size;
	// A record too short for a type counts as type 0 and ends in the default case.
	uint32_t kind = size >= 4 ? hogGetU32(rec) : 0;
	hogLog("0x%08p: Journal:Op: %d", handle, (int)kind);
	uint64_t fl = hogFileFileListPos(handle), ea = hogFileEAListPos(handle);
	uint32_t fcount = handle->header.file_list_size / HOG_FILE_SLOT_SIZE;
	uint32_t ecount = handle->header.ea_list_size / HOG_EA_SLOT_SIZE;
	int r = 0;
	switch (kind) {
	case HOJ_DELETE: {
		if (size < sizeof(HogOpDelete))
			return 1;
		uint32_t index = hogGetU32(rec + 4), ea_id = hogGetU32(rec + 8);
		hogLog("0x%08p: Journal:Del: file_id:%d ea_id:%d", handle, (int)index, (int)ea_id);
		// Both indices come from the file and are checked against the list sizes before they turn
		// into write positions.
		if (index >= fcount || (ea_id != HOG_NO_ID && ea_id >= ecount))
			return 1;
		if ((r = hogWriteDelInPlace(handle, fl, ea, index, ea_id)) != 0)
			return 16 * r + 1;
		break;
	}
	case HOJ_ADD_OR_UPDATE: {
		if (size < sizeof(HogOpAddOrUpdate))
			return 1;
		HogOpAddOrUpdate a;
		hogDecodeAddOrUpdate(rec, &a);
		hogLog("0x%08p: Journal:AddOrUpdate: file_id:%d size:%d timestamp:%d offset:%I64d", handle, (int)a.file_index,
			(int)a.size, (int)a.timestamp, a.offset);
		if (a.headerdata.flagFFFE == HOG_EA_MARKER)
			hogLog("0x%08p: Journal:AddOrUpdate: ea_id:%d  unpacksize:%d name_id:%d header_data_id:%d crc:%08X", handle,
				(int)a.headerdata.ea_id, (int)a.unpacksize, (int)a.name_id, (int)a.header_data_id, a.checksum);
		else
			hogLog("0x%08p: Journal:AddOrUpdate: NO ea_id; headerdata: 0x%0I64x", handle, hogGetU64(rec + 24));
		if (a.file_index >= fcount || (hogRecHasEA(&a) && a.headerdata.ea_id >= ecount))
			return 1;
		if ((r = hogWriteAddOrUpdateInPlace(handle, fl, ea, &a)) != 0)
			return 16 * r + 2;
		break;
	}
	case HOJ_OLD_FORMAT:
		hogShowHandleError(handle, "Corrupt hog file of older version, journal format not supported", 1, 0);
		return 1;
	case HOJ_MOVE: {
		if (size < sizeof(HogOpMove))
			return 1;
		uint32_t index = hogGetU32(rec + 8);
		uint64_t new_offset = hogGetU64(rec + 24);
		hogLog("0x%08p: Journal:Move: file_id:%d offset:%I64d", handle, (int)index, new_offset);
		if (index >= fcount)
			return 1;
		// The entry's bytes were copied before the move was journalled, so only the offset at the
		// start of the file slot is left to write.
		uint8_t w[8];
		hogPutU64(w, new_offset);
		if ((r = checkedWriteData(handle, w, 8, fl + 32ull * index)) != 0)
			return 16 * r + 4;
		break;
	}
	case HOJ_FILELIST_RESIZE: {
		if (size < sizeof(HogOpFileListResize))
			return 1;
		HogOpFileListResize f;
		f.type = kind;
		f.new_filelist_size = hogGetU32(rec + 4);
		f.old_ealist_pos = hogGetU32(rec + 8);
		f.old_ealist_size = hogGetU32(rec + 12);
		f.new_ealist_pos = hogGetU32(rec + 16);
		f.new_ealist_size = hogGetU32(rec + 20);
		f.reserved = hogGetU32(rec + 24);
		hogLog("0x%08p: Journal:FileListResize: old ea pos:0x%x  new ea pos:0x%x  new ea size:%d", handle,
			f.old_ealist_pos, f.new_ealist_pos, (int)f.new_ealist_size);
		// The lists only grow, and by whole slots; a record that says otherwise is damaged.
		if (f.new_ealist_pos < f.old_ealist_pos || f.new_filelist_size % HOG_FILE_SLOT_SIZE ||
			f.new_ealist_size % HOG_EA_SLOT_SIZE)
			return 1;
		if ((r = hogFileListResizeInPlace(handle, fl, &f)) != 0)
			return 16 * r + 5;
		// The reader goes on with this header to find and load the lists, so it needs the new
		// sizes as well.
		handle->header.file_list_size = f.new_filelist_size;
		handle->header.ea_list_size = f.new_ealist_size;
		break;
	}
	case HOJ_DATALIST_FLUSH: {
		hogLog("0x%08p: Journal:DataListFlush", handle);
		if ((r = hogWriteDLJournalHeaderWords(handle, hogFileDLJournalPos(handle), 0)) != 0)
			return 16 * r + 6;
		break;
	}
	default:
		hogShowHandleError(handle, "Invalid item in journal", 1, (int)kind);
		return 1;
	}
	hogJournalReset(handle);
	return 0;
}

// ---- The DataList journal -----------------------------------------------------------------------

int hogFileModifyDoDataListDiff(HogFileMod *mod, HogFile *handle)
{
	HK_CHECK(mod->type == HFM_DATALISTDIFF, "mod->type == HFM_DATALISTDIFF", NULL);
	// The new records go behind the part in use, where a reader doesn't look yet. The header words
	// written next make them count, so an interruption in between loses the addition but leaves
	// the journal readable.
	int r = checkedWriteData(handle, mod->datalistdiff.data, mod->datalistdiff.size, mod->datalistdiff.write_pos);
	if (r)
		return 16 * r + 1;
	r = hogWriteDLJournalHeaderWords(handle, mod->datalistdiff.dl_journal_pos, mod->datalistdiff.newsize);
	return r ? 16 * r + 2 : 0;
}

int hogDLJournalReset(HogFileMod *mod, HogFile *handle)
{
	uint64_t pos = mod ? mod->datalistflush.size_offset : hogFileDLJournalPos(handle);
	int r = hogWriteDLJournalHeaderWords(handle, pos, 0);
	return r ? 16 * r + 2 : 0;
}

// Applies the journal to a DataList already loaded. A set busy flag means the length was being
// changed, and the old length is then the one to trust. Returns 2 for a region that can't hold its
// own length or records that don't apply, and leaves dl_journal_used unchanged.
int hogDLJournalLoad(const uint8_t *journal, uint32_t size, HogFile *handle)
{
	if (size < HOG_DL_JOURNAL_HEADER_SIZE)
		return 2;
	uint32_t inuse = hogGetU32(journal), newsize = hogGetU32(journal + 4), oldsize = hogGetU32(journal + 8);
	hogLog("0x%08p: DLJournal: inuse: %d old: %d new: %d", handle, (int)inuse, (int)oldsize, (int)newsize);
	uint32_t used = inuse ? oldsize : newsize;
	if ((uint64_t)used + HOG_DL_JOURNAL_HEADER_SIZE > size)
		return 2;
	if (used) {
		DataListJournal j = {used, (uint8_t *)journal + HOG_DL_JOURNAL_HEADER_SIZE};
		if (dataListApplyJournal(&handle->datalist, &j) != 0)
			return 2;
	}
	handle->dl_journal_used = used;
	return 0;
}

// ---- The modification queue and its threads -------------------------------------------------

static volatile LONG s_hogMaxOperationCount = 32700;
static volatile uint64_t s_hogMaxBufferSize = 0x10000000ull;
static ManagedThread *s_hogThreadingThread;
static ManagedThread *s_hogAsyncThread;
static DWORD s_hogThreadingThreadId;
static volatile LONG s_hogThreadsState;

// Sets how many changes may wait in a handle's queue before callers are held back; 0 means no
// limit by count. The byte limit below works the same way.
void hogSetMaxOperationCount(uint32_t count) { s_hogMaxOperationCount = (LONG)count; }
void hogSetMaxBufferSize(uint32_t low, uint32_t high) { s_hogMaxBufferSize = ((uint64_t)high << 32) | low; }
ManagedThread *hogGetThreadingThread(void) { return s_hogThreadingThread; }

TSMP_DEFINE(HogFileMod);
TSMP_DEFINE(QueuedNewPigEntry);
static volatile LONG s_hogPoolsState; // 0 none, 1 being made, 2 made

// The two record pools, made once by whichever thread asks first.
static void hogMakePools(void)
{
	if (s_hogPoolsState == 2)
		return;
	// One thread wins the step from 0 to 1 and makes the pools. The others wait for 2, so none
	// allocates from a pool still being set up.
	if (InterlockedCompareExchange(&s_hogPoolsState, 1, 0) != 0) {
		while (s_hogPoolsState != 2)
			Sleep(0);
		return;
	}
	TSMP_CREATE(HogFileMod, 256);
	TSMP_CREATE(QueuedNewPigEntry, 256);
	InterlockedExchange(&s_hogPoolsState, 2);
}

HogFileMod *hogAllocMod(void)
{
	hogMakePools();
	return TSMP_CALLOC(HogFileMod);
}

void hogFreeMod(HogFileMod *mod)
{
	if (mod)
		TSMP_FREE(HogFileMod, mod);
}

QueuedNewPigEntry *hogAllocQueuedNewPigEntry(void)
{
	hogMakePools();
	return TSMP_CALLOC(QueuedNewPigEntry);
}

void hogFreeQueuedNewPigEntry(QueuedNewPigEntry *q)
{
	if (q)
		TSMP_FREE(QueuedNewPigEntry, q);
}

int hogPoolAllocationCount(int which)
{
	return which ? (int)tsmp_QueuedNewPigEntry.allocationCount : (int)tsmp_HogFileMod.allocationCount;
}

static DWORD WINAPI hogThreadingThreadMain(void *arg)
{
	(void)arg;
	// The thread has no work loop of its own. An alertable sleep lets Windows run the calls that
	// were queued to the thread, after which it sleeps again.
	for (;;)
		SleepEx(INFINITE, TRUE);
	return 0;
}

static DWORD WINAPI hogAsyncThreadMain(void *arg)
{
	(void)arg;
	for (;;) {
		autoTimerThreadFrameBegin("hogAsyncThread");
		SleepEx(INFINITE, TRUE);
		autoTimerThreadFrameEnd();
	}
	return 0;
}

// A program may hand in a thread of its own before the first handle is made. Such a thread has to
// sleep alertably from time to time, because asynchronous updates reach it as queued calls.
void hogStartAsyncThread(ManagedThread *thread)
{
	HK_CHECK(!s_hogAsyncThread, "!hog_async_thread", NULL);
	s_hogAsyncThread = thread ? thread : tmCreateThread(hogAsyncThreadMain, NULL, 0, -1, "hogAsyncThread");
}

// Runs once per process; a second caller waits until both threads exist, so that hogFileAddMod has
// a thread to queue to.
void hogStartThreads(void)
{
	if (InterlockedCompareExchange(&s_hogThreadsState, 1, 0) != 0) {
		while (s_hogThreadsState != 2)
			Sleep(1);
		return;
	}
	tmRegisterMainThread(); // once; for programs without the start-up steps
	s_hogThreadingThread = tmCreateThread(hogThreadingThreadMain, NULL, 0, -1, "hogThreadingThread");
	HK_CHECK(s_hogThreadingThread, "hog_threading_thread", NULL);
	if (!s_hogAsyncThread)
		hogStartAsyncThread(NULL);
	s_hogThreadsState = 2;
}

static void CALLBACK hogThreadingHasWorkFunc(ULONG_PTR param);

// Appends a change to the queue and makes sure the worker will come for it. The caller gives away
// one mutex reference with the change: the worker returns it when the change is done, so the
// archive stays locked against other processes until then. The payload must not be 0 and only
// serves the queue's size limit.
void hogFileAddMod(HogFileMod *mod, HogFile *handle, uint32_t payload)
{
	hogEnterDataAccess(handle);
	HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL);
	HK_CHECK(payload, "byte_size", NULL);
	// Taken now, because a later growth of the lists moves these positions in the header while
	// this change still waits.
	mod->filelist_pos = hogFileFileListPos(handle);
	mod->ealist_pos = hogFileEAListPos(handle);
	mod->byte_size = payload + 96;
	mod->next = NULL;
	if (handle->mod_ops_tail)
		handle->mod_ops_tail->next = mod;
	else
		handle->mod_ops_head = mod;
	handle->mod_ops_tail = mod;
	handle->mod_list_count++;
	handle->mod_list_byte_size += mod->byte_size;
	// Lowered again when the worker gives back the change's reference, not when the change leaves
	// the queue. A flush therefore also waits for the change being carried out.
	InterlockedIncrement(&handle->async_operation_count);
	InterlockedIncrement(&s_hogPendingOperations);
	// One call at a time per handle: it carries out changes until the queue
	// is empty.
	if (!handle->thread_scheduled) {
		handle->thread_scheduled = 1;
		tmQueueUserAPC(hogThreadingHasWorkFunc, s_hogThreadingThread, (ULONG_PTR)handle);
	}
	// A worker that lingers after its last change picks this one up at once.
	if (!handle->single_app_mode)
		SetEvent(handle->starting_flush_event);
	hogLeaveDataAccess(handle);
}

// Releases a reference in queue order, behind the changes already waiting, so the caller needn't
// wait for the flush a last release may bring. If the worker is just about to release one of its
// own, the two go together and no change is queued.
void hogAsyncReleaseMutex(HogFile *handle, bool needs_flush)
{
	hogLog("0x%08p: Mod:ReleaseMutex:%d", handle, (int)needs_flush);
	hogEnterDataAccess(handle);
	if (handle->release_lingering && !needs_flush && !handle->mod_ops_head) {
		// Nothing is queued before this release and the thread is about to
		// release the finished change's reference: this one goes with it.
		// Counted as a queued release, so flushes wait for it.
		HK_CHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL);
		handle->covered_releases++;
		InterlockedIncrement(&handle->async_operation_count);
		InterlockedIncrement(&s_hogPendingOperations);
		InterlockedIncrement(&s_hogPendingReleases);
		hogLeaveDataAccess(handle);
		return;
	}
	hogLeaveDataAccess(handle);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_RELEASEMUTEX;
	mod->releasemutex.needs_flush = needs_flush;
	InterlockedIncrement(&s_hogPendingReleases);
	hogFileAddMod(mod, handle, 4);
}

// Takes the oldest change off the queue, or returns NULL. The handle's operation count stays up
// until the worker has finished with it.
HogFileMod *hogFileGetMod(HogFile *handle)
{
	hogEnterDataAccess(handle);
	HogFileMod *mod = handle->mod_ops_head;
	if (mod) {
		handle->mod_ops_head = mod->next;
		if (!handle->mod_ops_head)
			handle->mod_ops_tail = NULL;
		mod->next = NULL;
		// clang-format off
		HK_CHECK(mod->byte_size > 0 && mod->byte_size <= handle->mod_list_byte_size, "mod->byte_size && mod->byte_size <= handle->mod_list_byte_size", NULL);
		// clang-format on
		handle->mod_list_byte_size -= mod->byte_size;
		handle->mod_list_count--;
	}
	hogLeaveDataAccess(handle);
	return mod;
}

bool hogFileHasPendingOps(HogFile *handle) { return handle->mod_ops_head || handle->async_operation_count; }

uint64_t hogFileGetQueuedModSize(HogFile *handle) { return handle->mod_list_byte_size; }

static int hogModifyDoDelete(HogFile *handle, HogFileMod *mod)
{
	// The slot is freed here rather than when the delete was queued, so its index can't be given
	// to a new entry before this point. An entry that reuses it is written by a later change on
	// this same thread, so it can't be overwritten by the clearing below.
	uint32_t index = mod->del.file_index;
	hogEnterDataAccess(handle);
	HogFileListEntry *e = index < handle->filelist_count ? &handle->filelist[index] : NULL;
	// clang-format off
	if (!HK_CHECK(e && e->in_use && e->queued_for_delete && !e->dirty && !e->dirty_async, "file_entry->in_use && file_entry->queued_for_delete && !dirty", NULL)) {
		// clang-format on
		hogLeaveDataAccess(handle);
		return 1;
	}
	hkFree(e->entry_data);
	memset(e, 0, sizeof(*e));
	e->header.size = HOG_FREE_SLOT_SIZE;
	ea32Push(&handle->file_free_list, (int)index + 1);
	handle->num_files--;
	// The EA was marked unused when the delete was queued, but its id becomes available only now,
	// for the same reason as the slot.
	if (mod->del.ea_id != HOG_NO_ID)
		ea32Push(&handle->ea_free_list, (int)mod->del.ea_id + 1);
	hogLeaveDataAccess(handle);
	uint8_t rec[sizeof(HogOpDelete)];
	hogPutU32(rec, HOJ_DELETE);
	hogPutU32(rec + 4, index);
	hogPutU32(rec + 8, mod->del.ea_id);
	// The order common to the journalled changes: record first, then the slots, then the journal
	// is cleared. Stopping after the first step leaves a record to replay, and stopping before it
	// leaves the old entry.
	int r = hogJournalJournal(sizeof(rec), handle, rec);
	if (r)
		return 16 * r + 1;
	if ((r = hogWriteDelInPlace(handle, mod->filelist_pos, mod->ealist_pos, index, mod->del.ea_id)) != 0)
		return 16 * r + 2;
	r = hogJournalReset(handle);
	return r > 1 ? 16 * r + 3 : 0;
}

// The stored checksum is that of the unpacked contents, so packed bytes are inflated first, and
// must inflate to exactly the recorded size.
static bool hogVerifyEntryChecksum(const HogOpAddOrUpdate *rec, const void *data)
{
	const void *plain = data;
	uint32_t plainSize = rec->size;
	void *inflated = NULL;
	if (rec->unpacksize) {
		inflated = hkMalloc(rec->unpacksize ? rec->unpacksize : 1);
		unsigned int n = rec->unpacksize;
		if (unzipDataEx(inflated, &n, data, rec->size, true) != 0 || n != rec->unpacksize) {
			hkFree(inflated);
			return false;
		}
		plain = inflated;
		plainSize = rec->unpacksize;
	}
	bool ok = hogChecksum(plain, plainSize) == rec->checksum;
	hkFree(inflated);
	return ok;
}

static int hogModifyDoAddOrUpdate(HogFile *handle, HogFileMod *mod, bool is_add)
{
	// The contents go to their range first, while the slots on disk still describe the old state.
	// The journal and the slots follow. A stop before the journal therefore leaves the old entry
	// whole, since its bytes lie elsewhere. An update without data, such as a new timestamp,
	// rewrites just the slots.
	HogOpAddOrUpdate *rec = &mod->addOrUpdate.rec;
	bool wrote = false;
	if (rec->size && (is_add || mod->addOrUpdate.data)) {
		if (hog_verify_crcs)
			HK_CHECK(hogVerifyEntryChecksum(rec, mod->addOrUpdate.data), "hogVerifyEntryChecksum", NULL);
		tfcFileWriteLock(); // shared with the threaded file copier
		if (is_add)
			HK_CHECK(rec->offset, "mod->addOrUpdate.offset", NULL);
		int r = checkedWriteData(handle, mod->addOrUpdate.data, rec->size, rec->offset);
		if (!r)
			hogFileFlushIfSafe(handle);
		tfcFileWriteUnlock();
		if (r)
			return 16 * r + 1;
		wrote = true;
	}
	uint8_t img[sizeof(HogOpAddOrUpdate)];
	rec->type = HOJ_ADD_OR_UPDATE;
	rec->zero = 0;
	hogEncodeAddOrUpdate(rec, img);
	int r = hogJournalJournal(sizeof(img), handle, img);
	if (r)
		return 16 * r + 2;
	if ((r = hogWriteAddOrUpdateInPlace(handle, mod->filelist_pos, mod->ealist_pos, rec)) != 0)
		return 16 * r + 3;
	r = hogJournalReset(handle);
	if (r > 1)
		return 16 * r + 4;
	// Takes back the count made when the change was queued. An add counts even when it is empty,
	// an update only when it brings bytes.
	if (is_add || wrote)
		hogUnDirtyFile((int)rec->file_index, handle);
	return 0;
}

static int hogModifyDoMove(HogFile *handle, HogFileMod *mod)
{
	// Copies the bytes to the new range, flushes them in mode 0, and only then journals and
	// rewrites the offset. The new range was taken before the old one was given up, so the copy
	// doesn't touch its source and an interruption leaves a valid entry at either place.
	HogOpMove *m = &mod->move;
	void *buf = hkMalloc(m->size ? m->size : 1);
	int r = checkedReadData(handle, m->size, buf, m->old_offset);
	if (r) {
		hkFree(buf);
		return 16 * r + 1;
	}
	r = checkedWriteData(handle, buf, m->size, m->new_offset);
	hkFree(buf);
	if (r)
		return 16 * r + 2;
	hogFileFlushIfSafe(handle);
	uint8_t rec[sizeof(HogOpMove)];
	hogPutU32(rec, HOJ_MOVE);
	hogPutU32(rec + 4, 0);
	hogPutU32(rec + 8, m->file_index);
	hogPutU32(rec + 12, m->size);
	hogPutU64(rec + 16, m->old_offset);
	hogPutU64(rec + 24, m->new_offset);
	if ((r = hogJournalJournal(sizeof(rec), handle, rec)) != 0)
		return 16 * r + 3;
	uint8_t w[8];
	hogPutU64(w, m->new_offset);
	if ((r = checkedWriteData(handle, w, 8, mod->filelist_pos + 32ull * m->file_index)) != 0)
		return 16 * r + 4;
	r = hogJournalReset(handle);
	if (r > 1)
		return 16 * r + 5;
	hogUnDirtyFile((int)m->file_index, handle);
	return 0;
}

static int hogModifyDoFileListResize(HogFile *handle, HogFileMod *mod)
{
	// Writes the new EA list to its new place before anything refers to it, then journals the
	// growth and lets hogFileListResizeInPlace switch over.
	HogOpFileListResize *f = &mod->filelist_resize.rec;
	// When the EA list doesn't move, its old part on disk is kept up by the changes queued before
	// this one, and only the added end is written. Growing from 160 to 240 bytes writes bytes 160
	// to 239.
	uint32_t from = f->new_ealist_pos == f->old_ealist_pos ? f->old_ealist_size : 0; // first changed byte
	int r = 0;
	if (f->new_ealist_size > from)
		r = checkedWriteData(handle, mod->filelist_resize.image + from, f->new_ealist_size - from,
			(uint64_t)f->new_ealist_pos + from);
	if (r)
		return 16 * r + 1;
	hogFileFlushIfSafe(handle);
	uint8_t rec[sizeof(HogOpFileListResize)];
	hogPutU32(rec, HOJ_FILELIST_RESIZE);
	hogPutU32(rec + 4, f->new_filelist_size);
	hogPutU32(rec + 8, f->old_ealist_pos);
	hogPutU32(rec + 12, f->old_ealist_size);
	hogPutU32(rec + 16, f->new_ealist_pos);
	hogPutU32(rec + 20, f->new_ealist_size);
	hogPutU32(rec + 24, f->reserved);
	if ((r = hogJournalJournal(sizeof(rec), handle, rec)) != 0)
		return 16 * r + 2;
	// Returned as it is, because the function already gives its own step code.
	if ((r = hogFileListResizeInPlace(handle, mod->filelist_pos, f)) != 0)
		return r;
	r = hogJournalReset(handle);
	return r > 1 ? 16 * r + 4 : 0;
}

static int hogModifyDoDataListFlush(HogFile *handle, HogFileMod *mod)
{
	// Empties the DataList journal after the DataList's entry has been rewritten in full by the
	// change queued just before. The journalled record lets a replay empty it too if the process
	// stops between the two.
	uint8_t rec[sizeof(HogOpDataListFlush)];
	hogPutU32(rec, HOJ_DATALIST_FLUSH);
	hogPutU32(rec + 4, 0);
	hogPutU64(rec + 8, mod->datalistflush.size_offset);
	int r = hogJournalJournal(sizeof(rec), handle, rec);
	if (r)
		return 16 * r + 2;
	if ((r = hogWriteDLJournalHeaderWords(handle, mod->datalistflush.size_offset, 0)) != 0)
		return 16 * r + 3;
	r = hogJournalReset(handle);
	return r > 1 ? 16 * r + 4 : 0;
}

// Sets the file's length for a growth or a truncation. A growth leaves a file that is already long
// enough, or whose size can't be read, as it is. For the memory-backed kind the length is set by
// seeking to it.
static int hogModifyDoSetSize(HogFile *handle, uint64_t newsize, bool grow)
{
	hogEnterFileAccess(handle);
	int r = 0;
	if (fileWrapperGetMode(handle->file) == IO_ESTRING) {
		char **estr = (char **)((FileWrapperHead *)handle->file)->fptr;
		uint64_t cur = estrLength(estr);
		if (grow)
			HK_CHECK(newsize >= cur, "newsize >= cursize", NULL);
		if (newsize != cur && (!grow || newsize > cur))
			x_fseek(handle->file, (int64_t)newsize, 0);
	} else {
		int64_t cur = fileGetSize64(handle->file);
		if (grow) {
			HK_CHECK(cur < 0 || newsize >= (uint64_t)cur, "newsize >= cursize", NULL);
			if (cur >= 0 && newsize > (uint64_t)cur)
				r = fileSetSize(handle->file, (int64_t)newsize);
		} else {
			r = fileSetSize(handle->file, (int64_t)newsize);
		}
	}
	hogLeaveFileAccess(handle);
	return r;
}

// Reports a failed change as fatal, or, with no_assert_on_hogg_write set, as an ordinary error
// after which the worker goes on with the queue.
static void hogReportModError(HogFile *handle, int code)
{
	if (no_assert_on_hogg_write) {
		hogShowError("Error modifying .hogg file Err#", handle->filename, code, 1, NULL, 0);
		return;
	}
	printf_timed("An error occurred while attempting to modify a hogg file (Err# 0x%x).\n", code);
	printf_timed("Any operations queued up to be written after this point are probably lost,\nbut the file should "
				 "be in a recoverable state.  If no programmer is around\nto debug the problem it should be find to "
				 "restart the application.\n");
	hogShowError("Error modifying .hogg file Err#", handle->filename, code, 2, NULL, 0);
}

// Carries out the first queued change of the handle; true when another is
// queued behind it.
static bool hogThreadingDoOneMod(HogFile *handle)
{
	// Called by the worker thread alone. The change is carried out, its buffers are freed, and the
	// reference it brought along is given back at the end, which may flush the file and free the
	// named mutex.
	HogFileMod *mod = hogFileGetMod(handle);
	if (!HK_CHECK(mod, "mod", NULL)) {
		hogEnterDataAccess(handle);
		handle->thread_scheduled = 0;
		hogLeaveDataAccess(handle);
		return false;
	}
	autoTimerThreadFrameBegin("hogThreadingThread");
	if (!s_hogThreadingThreadId)
		s_hogThreadingThreadId = GetCurrentThreadId();
	// The order of the writes rests on a single thread doing them for the open handles.
	HK_CHECK(s_hogThreadingThreadId == GetCurrentThreadId(), "hog_threading_thread_id == GetCurrentThreadId()", NULL);
	if (delay_hog_loading)
		Sleep((DWORD)delay_hog_loading);
	int code = 0, r = 0;
	// Copied, since the record is freed before the type is used for the last time.
	uint32_t type = mod->type;
	bool needs_flush = true;
	switch (type) {
	case HFM_DEL:
		r = hogModifyDoDelete(handle, mod);
		break;
	case HFM_ADD:
	case HFM_UPDATE:
		r = hogModifyDoAddOrUpdate(handle, mod, type == HFM_ADD);
		// The bytes belong to the change and are freed whether or not it succeeded, by the
		// caller's own routine if one was given.
		if (mod->addOrUpdate.data) {
			if (mod->data_callback)
				mod->data_callback(mod->addOrUpdate.data);
			else
				hkFree(mod->addOrUpdate.data);
			mod->addOrUpdate.data = NULL;
		}
		// What the add's queuing counted as being written (updates count nothing).
		if (type == HFM_ADD)
			tfcMemoryInFlightRemove(mod->addOrUpdate.rec.size);
		break;
	case HFM_MOVE:
		r = hogModifyDoMove(handle, mod);
		break;
	case HFM_DATALISTDIFF:
		r = hogFileModifyDoDataListDiff(mod, handle);
		hkFree(mod->datalistdiff.data);
		break;
	case HFM_TRUNCATE:
		r = hogModifyDoSetSize(handle, mod->truncate.newsize, false);
		break;
	case HFM_FILELIST_RESIZE:
		r = hogModifyDoFileListResize(handle, mod);
		hkFree(mod->filelist_resize.image);
		break;
	case HFM_DATALISTFLUSH:
		r = hogModifyDoDataListFlush(handle, mod);
		break;
	case HFM_RELEASEMUTEX:
		hogLog("0x%08p: AsyncReleaseMutex start", handle);
		// A queued release asks for a flush only if its caller did; the other changes have written
		// something and do ask for one.
		needs_flush = mod->releasemutex.needs_flush != 0;
		break;
	case HFM_GROW:
		r = hogModifyDoSetSize(handle, mod->grow.newsize, true);
		break;
	default:
		r = 1;
		break;
	}
	// Packs the failure into one number: the low four bits tell the kind of change, the rest the
	// step and result beneath it.
	if (r)
		code = 16 * r + (type == HFM_GROW ? 9 : (int)type);
	if (code)
		hogReportModError(handle, code);
	hogFreeMod(mod);
	if (code) {
		hogEnterDataAccess(handle);
		// Kept for the next flush to return. A later failure replaces an earlier one that nobody
		// has fetched.
		handle->last_mod_error = code;
		hogLeaveDataAccess(handle);
	}
	// Waits up to ten times 1 ms before giving the reference back. If more work arrives in that
	// time, a run of small changes shares one hold of the mutex and one flush. New work or a
	// waiting flush ends the wait early, and single-app mode skips it because its own reference
	// keeps the mutex anyway.
	if (!handle->single_app_mode) {
		hogEnterDataAccess(handle);
		// While this is set, hogAsyncReleaseMutex may leave its reference to be released below.
		handle->release_lingering = 1;
		hogLeaveDataAccess(handle);
		for (int i = 0; i < 10; i++) {
			if (handle->mod_ops_head || handle->doing_flush.debug_count)
				break;
			WaitForSingleObject(handle->starting_flush_event, 1);
		}
	}
	// Decided before this change counts as done: once it does, a flush may
	// return and the handle be destroyed. While another change is queued the
	// handle stays.
	hogEnterDataAccess(handle);
	handle->release_lingering = 0;
	uint32_t covered = handle->covered_releases;
	handle->covered_releases = 0;
	bool more = handle->mod_ops_head != NULL;
	if (!more)
		handle->thread_scheduled = 0;
	hogLeaveDataAccess(handle);
	if (type == HFM_RELEASEMUTEX)
		InterlockedDecrement(&s_hogPendingReleases);
	// This change's reference first: the covered ones keep the counts above
	// 0, so only the last call can let a flush return.
	hogReleaseMutex(handle, needs_flush, true);
	for (uint32_t k = 0; k < covered; k++) {
		InterlockedDecrement(&s_hogPendingReleases);
		hogReleaseMutex(handle, false, true);
	}
	autoTimerThreadFrameEnd();
	return more;
}

// Queued when the handle's queue gets work and no call is scheduled:
// carries out its changes until the queue is empty.
static void CALLBACK hogThreadingHasWorkFunc(ULONG_PTR param)
{
	// Once a call returns false the handle may already be gone, so nothing here touches it after
	// the loop.
	HogFile *handle = (HogFile *)param;
	while (hogThreadingDoOneMod(handle)) {
	}
}

// Gives an answer only at depth one. A caller that holds data_access itself would keep the worker
// from draining the queue, so it is told that there is no need to wait.
bool hogFileNeedsToFlush(HogFile *handle)
{
	hogEnterDataAccess(handle);
	bool over = false;
	if (handle->data_access.debug_count == 1) {
		uint32_t maxCount = (uint32_t)s_hogMaxOperationCount;
		uint64_t maxBytes = s_hogMaxBufferSize;
		over = (maxCount && handle->mod_list_count > maxCount) || (maxBytes && handle->mod_list_byte_size > maxBytes);
	}
	hogLeaveDataAccess(handle);
	return over;
}

// Holds back a caller that queues faster than the disk can follow: it sleeps until the queue is
// within both limits, at first 32700 changes and 268435456 bytes. Code that still holds
// data_access passes straight through, and the outermost call does the waiting.
void hogFileModifyCheckForFlush(HogFile *handle)
{
	for (;;) {
		hogEnterDataAccess(handle);
		if (handle->data_access.debug_count > 1) {
			hogLeaveDataAccess(handle);
			return;
		}
		hogLeaveDataAccess(handle);
		if (!hogFileNeedsToFlush(handle))
			return;
		Sleep(10);
	}
}

// ---- Extraction ---------------------------------------------------------------------------------

HogFileListEntry *hogFileWaitForFile(HogFile *handle, int index, bool lock_file_access, bool acquire_mutex)
{
	// Waits until the entry has no write outstanding, so its bytes on disk are the current ones.
	// It returns with data_access held, and with the file lock and mutex reference if asked for,
	// even when the result is NULL. The caller has to leave them in both cases.
	if (acquire_mutex)
		hogAcquireMutex(handle);
	if (lock_file_access)
		hogEnterFileAccess(handle);
	hogEnterDataAccess(handle);
	hogAssertInDataAccess(handle, true);
	for (;;) {
		if (index < 0 || (uint32_t)index >= handle->filelist_count)
			return NULL;
		HogFileListEntry *e = &handle->filelist[index];
		if (!e->in_use || e->queued_for_delete)
			return NULL;
		if (!e->dirty)
			return e;
		// The worker needs both locks to write the bytes this call waits for, so they are left
		// during the flush and taken again in the same order. The slot is looked up afresh
		// afterwards.
		hogLeaveDataAccess(handle);
		if (lock_file_access)
			hogLeaveFileAccess(handle);
		int code = hogFileModifyFlush(handle);
		if (code)
		{
			char *text = NULL;
			estrPrintf(&text, "Failure flushing (error code: 0x%x)", code);
			hogShowHandleError(handle, text, code, 0);
			estrDestroy(&text);
		}
		if (lock_file_access)
			hogEnterFileAccess(handle);
		hogEnterDataAccess(handle);
	}
}

// Called with data_access held, which guards the pool of extra files. With HOG_MULTIPLE_READS each
// reader works on a file of its own and so needs no file_access; otherwise they share the handle's
// file and its position.
static FileWrapper *hogTakeReadFile(HogFile *handle)
{
	if (!(handle->create_flags & HOG_MULTIPLE_READS))
		return handle->file;
	FileWrapper *fw = eaPop(&handle->extra_read_files);
	if (!fw)
		fw = x_fopen(handle->filename, handle->filemode ? handle->filemode : "rb");
	return fw;
}

// Puts a reader's extra file back for the next one; the pool grows to the largest number of reads
// that ran at once.
static void hogGiveBackReadFile(HogFile *handle, FileWrapper *fw)
{
	if (!(handle->create_flags & HOG_MULTIPLE_READS) || !fw)
		return;
	hogEnterDataAccess(handle);
	HK_CHECK(fw != handle->file, "file != handle->file", NULL);
	eaPush(&handle->extra_read_files, fw);
	hogLeaveDataAccess(handle);
}

// Reads [start, start + length) of the entry's contents from fw: the stored
// bytes, inflated when packed (the pig layer's extraction). Returns the
// bytes placed.
static uint32_t hogReadEntryBytes(HogFile *handle, FileWrapper *fw, int index, void *buffer, uint32_t start,
	uint32_t length, uint64_t offset, uint32_t unpacked, uint32_t packed)
{
	// Reads are cut at the end of the contents. With 1000 bytes, 200 asked from 900 give 100, and
	// a start at or past the end gives 0. The 64-bit sum keeps a large start and length from
	// wrapping.
	if ((uint64_t)start >= unpacked || !length)
		return 0;
	if ((uint64_t)start + length > unpacked)
		length = unpacked - start;
	return PigExtractBytesInternal(handle, fw, index, buffer, start, length, offset, unpacked, packed);
}

// Reads stored bytes from the given file without taking a lock. Returns 0, 1 when the seek failed,
// or 2 for a short read.
int hogFileReadEntryData(HogFile *handle, FileWrapper *fw, void *buffer, uint32_t length, uint64_t position)
{
	if (!fw || !hogSeek(fw, position))
		return 1;
	InterlockedAdd64(&s_hogTotalRead, length);
	if (length && x_fread(buffer, 1, length, fw) != length)
		return 2;
	if (length && s_hogReadHook)
		s_hogReadHook(handle, buffer, length, position);
	return 0;
}

int hogFileSeekCheck(HogFile *handle, FileWrapper *fw, uint64_t position)
{
	(void)handle;
	return fw && hogSeek(fw, position) ? 0 : 1;
}

// Leaves file access (when taken) and the mutex of an entry read; data
// access is already left.
static void hogEndEntryRead(HogFile *handle, bool lock_file)
{
	if (lock_file)
		hogLeaveFileAccess(handle);
	hogAsyncReleaseMutex(handle, false);
}

// The locks of an entry read: the mutex, file access (unless the archive
// allows multiple reads) and data access. With the sizes given they are
// taken directly and *entry is NULL; otherwise the wait for the entry takes
// them and gives it, and a vanished entry leaves them all again: false.
static bool hogBeginEntryRead(HogFile *handle, int index, bool sizes_given, bool lock_file, HogFileListEntry **entry)
{
	*entry = NULL;
	// The caller already knows the offset and sizes, so the entry isn't looked at and pending
	// writes aren't waited for.
	if (sizes_given) {
		hogAcquireMutex(handle);
		if (lock_file)
			hogEnterFileAccess(handle);
		hogEnterDataAccess(handle);
		return true;
	}
	*entry = hogFileWaitForFile(handle, index, lock_file, true);
	if (*entry)
		return true;
	hogLeaveDataAccess(handle);
	hogEndEntryRead(handle, lock_file);
	return false;
}

// Reads part of an entry's contents, unpacked. data_access is held just long enough to fetch the
// position and a file; the slow read runs under file_access, or under none of the two with
// multiple reads. The mutex reference lasts until the end and is given back through the queue.
uint32_t hogFileExtractBytesEx(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length,
	uint64_t offset, uint32_t unpacked_size, uint32_t packed_size, bool sizes_given)
{
	bool lock_file = !(handle->create_flags & HOG_MULTIPLE_READS);
	HogFileListEntry *e;
	if (!hogBeginEntryRead(handle, index, sizes_given, lock_file, &e)) {
		hogLog("0x%08p: hogFileWaitForFile failed with no file_entry for index %d", handle, index);
		return 0;
	}
	// Null when the sizes were given; the caller's values are then used as they are.
	if (e) {
		offset = e->header.offset;
		hogFileGetSizesInternal(handle, index, &unpacked_size, &packed_size);
	}
	// A crash while reading names the entry.
	errorValidationPush(hogFileGetFileName(handle, index));
	FileWrapper *fw = hogTakeReadFile(handle);
	hogLeaveDataAccess(handle);
	uint32_t count = hogReadEntryBytes(handle, fw, index, buffer, start, length, offset, unpacked_size, packed_size);
	errorValidationPop();
	if (lock_file)
		hogLeaveFileAccess(handle);
	hogGiveBackReadFile(handle, fw);
	hogAsyncReleaseMutex(handle, false);
	return count;
}

uint32_t hogFileExtractBytes(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length)
{
	return hogFileExtractBytesEx(handle, index, buffer, start, length, 0, 0, 0, false);
}

// Whole-entry reads for the checksum diagnosis (the entry's sizes known).
static bool hogRereadEntry(HogFile *handle, int index, void *buffer, uint64_t offset, uint32_t unpacked, uint32_t packed)
{
	// Relies on known offset and sizes, so it doesn't wait for the entry; true only when the whole
	// entry was read.
	return hogFileExtractBytesEx(handle, index, buffer, 0, unpacked, offset, unpacked, packed, true) == unpacked;
}

// Called after a checksum mismatch to tell failing memory from failing disk. It takes over data
// and returns a buffer for the caller to free, which need not be the same one. It reports its
// finding and doesn't change the caller's verdict that the checksum was wrong.
static void *hogDiagnoseBadChecksum(HogFile *handle, int index, const char *name, void *data, uint32_t size,
	uint32_t first_hash, uint32_t stored, uint64_t offset, uint32_t packed)
{
	// A test can put its own routine in place of the memory test.
	HogMemTestHook test = s_hogMemTestHook ? s_hogMemTestHook : memTestRange;
	if (test(data, size) != 0) {
		FatalErrorf("Memory inconsistency #1 detected.  Most likely cause is bad RAM.");
		hkFree(data);
		data = hkMalloc((size_t)size + 1);
		((uint8_t *)data)[size] = 0;
	}
	bool ok = hogRereadEntry(handle, index, data, offset, size, packed);
	HK_CHECK(ok, "bytes_read == unpacked_size", NULL);
	uint32_t second = hogChecksum(data, size);
	// A second read that matches the stored checksum, or merely differs from the first, shows that
	// two reads of the same bytes disagreed, which gives code 17. The same wrong result twice goes
	// on to the next comparison.
	if (second == stored || second != first_hash) {
		hogShowFileError(handle, "Disk read error - two repeated reads returned different results.", name, 17, 0);
		return data;
	}
	void *third = hkMalloc((size_t)size + 1);
	((uint8_t *)third)[size] = 0;
	hogRereadEntry(handle, index, third, offset, size, packed);
	uint32_t again = hogChecksum(data, size);
	if (again == stored) {
		hogShowFileError(handle, "Memory inconsistency #2 detected.  Most likely cause is bad RAM.", name, 18, 0);
		hkFree(data);
		return third;
	}
	if (again == first_hash)
		hogShowFileError(handle, "File read from disk has bad CRC.  Verifying Files in the launcher may fix this issue.",
			name, 20, 0);
	else
		hogShowFileError(handle, "Memory inconsistency #3 detected.  Most likely cause is bad RAM.", name, 19, 0);
	hkFree(third);
	return data;
}

// Reads a whole entry into a new buffer with a zero byte behind it, which the caller frees. A
// non-zero unpacked_size means that the offset and sizes are already known. A wrong checksum still
// returns the data, so a caller who cares must pass crc_ok_out and look at it. The checksum isn't
// computed without it.
void *hogFileExtractEx(HogFile *handle, int index, uint32_t *count_out, bool *crc_ok_out, uint64_t offset,
	uint32_t unpacked_size, uint32_t packed_size, int alloc_option)
{
	(void)alloc_option;
	if (count_out)
		*count_out = 0;
	if (!handle->file || index == -1)
		return NULL;
	if (crc_ok_out)
		*crc_ok_out = false;
	bool lock_file = !(handle->create_flags & HOG_MULTIPLE_READS);
	uint32_t stored = 0;
	HogFileListEntry *e;
	if (!hogBeginEntryRead(handle, index, unpacked_size != 0, lock_file, &e)) {
		hogLog("0x%08p: File disappeared while reading (index=%d)", handle, index);
		return NULL;
	}
	if (e) {
		offset = e->header.offset;
		hogFileGetSizesInternal(handle, index, &unpacked_size, &packed_size);
		stored = e->header.checksum;
	} else if (crc_ok_out) {
		// With given sizes the header wasn't read, so the stored checksum is fetched separately,
		// and only for a caller who wants the check.
		stored = hogFileGetFileChecksum(handle, index);
	}
	const char *name = hogFileGetFileName(handle, index);
	char nameCopy[HOG_MAX_NAME_BYTES];
	fast_strcpy_s(nameCopy, sizeof(nameCopy), name ? name : "");
	// Sizes come from the archive: stored bytes past its end, or more than
	// a deflate stream of them can give, are refused before allocating.
	uint32_t stored_size = packed_size ? packed_size : unpacked_size;
	// Written as a subtraction after testing the offset, so a huge size can't wrap past the test.
	uint64_t end = hogFileGetArchiveSizeInternal(handle);
	if (offset > end || stored_size > end - offset || (packed_size && unpacked_size > hogMaxInflatedSize(packed_size))) {
		hogLeaveDataAccess(handle);
		if (lock_file)
			hogLeaveFileAccess(handle);
		hogShowFileError(handle, "Read wrong number of bytes", nameCopy, 13, 0);
		hogAsyncReleaseMutex(handle, false);
		return NULL;
	}
	// One that cannot be held is refused rather than wrapped.
	uint8_t *data = NULL;
	// One byte more than the contents, for the terminator. Sizes from 0x7FFFFFFF up are refused,
	// which also keeps the sum from overflowing.
	if ((uint64_t)unpacked_size + 1 <= (uint64_t)SIZE_MAX && (uint64_t)unpacked_size < 0x7FFFFFFFull)
		data = (uint8_t *)hkMalloc((size_t)unpacked_size + 1);
	hogLeaveDataAccess(handle);
	if (!data) {
		if (lock_file)
			hogLeaveFileAccess(handle);
		hogShowFileError(handle, "Failed to allocate memory", nameCopy, 15, (int)unpacked_size);
		hogAsyncReleaseMutex(handle, false);
		return NULL;
	}
	// file_access (when taken) is held across: the inner read re-enters it.
	uint32_t count = unpacked_size ? hogFileExtractBytesEx(handle, index, data, 0, unpacked_size, offset, unpacked_size,
										 packed_size, true)
								   : 0;
	// Lets text entries be used as C strings; the count given out doesn't include it.
	data[unpacked_size] = 0;
	if (lock_file)
		hogLeaveFileAccess(handle);
	if (count != unpacked_size) {
		hkFree(data);
		hogShowFileError(handle, "Read wrong number of bytes", nameCopy, 13, (int)count);
		hogAsyncReleaseMutex(handle, false);
		return NULL;
	}
	if (count_out)
		*count_out = unpacked_size;
	if (crc_ok_out) {
		// Empty contents count as correct whatever checksum is stored.
		if (!unpacked_size) {
			*crc_ok_out = true;
		} else {
			uint32_t first = hogChecksum(data, unpacked_size);
			*crc_ok_out = first == stored;
			if (!*crc_ok_out)
				data = (uint8_t *)hogDiagnoseBadChecksum(handle, index, nameCopy, data, unpacked_size, first, stored,
					offset, packed_size);
		}
	}
	hogAsyncReleaseMutex(handle, false);
	return data;
}

void *hogFileExtract(HogFile *handle, int index, uint32_t *count_out, bool *crc_ok_out)
{
	return hogFileExtractEx(handle, index, count_out, crc_ok_out, 0, 0, 0, 0);
}

// Reads the bytes as stored, packed or not, and gives either the full length or 0. The range isn't
// cut to the entry's size, so the caller must stay inside it.
uint32_t hogFileExtractRawBytes(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length,
	bool sizes_given, uint64_t offset)
{
	bool lock_file = !(handle->create_flags & HOG_MULTIPLE_READS);
	HogFileListEntry *e;
	if (!hogBeginEntryRead(handle, index, sizes_given, lock_file, &e))
		return 0;
	if (e)
		offset = e->header.offset;
	FileWrapper *fw = hogTakeReadFile(handle);
	hogLeaveDataAccess(handle);
	uint32_t result = 0;
	if (length) {
		bool ok;
		hogReadFile(handle, fw, buffer, length, offset + start, &ok);
		result = ok ? length : 0;
	}
	hogGiveBackReadFile(handle, fw);
	hogEndEntryRead(handle, lock_file);
	return result;
}

// Returns the packed bytes of an entry without inflating them, with the packed size in count_out.
// An entry stored unpacked gives NULL without a report. hogFileUpgrade uses it to carry entries
// over without packing them again.
void *hogFileExtractCompressedEx(HogFile *handle, int index, uint32_t *count_out, uint32_t unpacked_size,
	uint32_t packed_size, int alloc_option, uint64_t offset)
{
	(void)alloc_option;
	if (count_out)
		*count_out = 0;
	if (!handle->file || index == -1)
		return NULL;
	bool lock_file = !(handle->create_flags & HOG_MULTIPLE_READS);
	HogFileListEntry *e;
	if (!hogBeginEntryRead(handle, index, unpacked_size != 0, lock_file, &e)) {
		hogShowHandleError(handle, "File disappeared while reading", 14, index);
		return NULL;
	}
	if (e) {
		offset = e->header.offset;
		hogFileGetSizesInternal(handle, index, &unpacked_size, &packed_size);
	}
	const char *name = hogFileGetFileName(handle, index);
	char nameCopy[HOG_MAX_NAME_BYTES];
	fast_strcpy_s(nameCopy, sizeof(nameCopy), name ? name : "");
	uint8_t *data = NULL;
	if (packed_size && (uint64_t)packed_size < 0x7FFFFFFFull)
		data = (uint8_t *)hkMalloc((size_t)packed_size + 1);
	hogLeaveDataAccess(handle);
	if (!packed_size || !data) {
		if (lock_file)
			hogLeaveFileAccess(handle);
		if (packed_size)
			hogShowFileError(handle, "Failed to allocate memory", nameCopy, 15, (int)packed_size);
		hogAsyncReleaseMutex(handle, false);
		return NULL;
	}
	uint32_t n = hogFileExtractRawBytes(handle, index, data, 0, packed_size, true, offset);
	if (lock_file)
		hogLeaveFileAccess(handle);
	if (n != packed_size) {
		hkFree(data);
		hogShowFileError(handle, "Read wrong number of bytes", nameCopy, 13, (int)n);
		data = NULL;
	} else {
		data[packed_size] = 0;
		if (count_out)
			*count_out = packed_size;
	}
	hogAsyncReleaseMutex(handle, false);
	return data;
}

void *hogFileExtractCompressed(HogFile *handle, int index, uint32_t *count_out)
{
	return hogFileExtractCompressedEx(handle, index, count_out, 0, 0, 0, 0);
}

// An entry that can't be read also gives false, because ok keeps its starting value.
bool hogFileVerifyFileCRC(HogFile *handle, int index)
{
	bool ok = false;
	uint32_t count = 0;
	void *data = hogFileExtractEx(handle, index, &count, &ok, 0, 0, 0, 0);
	hkFree(data);
	return ok;
}

HANDLE hogFileLockFileHandle(HogFile *handle, int index)
{
	HANDLE result = INVALID_HANDLE_VALUE;
	HogFileListEntry *e = hogFileWaitForFile(handle, index, true, true);
	if (e) {
		uint32_t unpacked = 0, packed = 0;
		hogFileGetSizesInternal(handle, index, &unpacked, &packed);
		HK_CHECK(unpacked, "unpacked_size", "Attempting to lock a file which does not exist");
		HK_CHECK(!packed, "!packed_size", "Can only lock uncompressed files");
		result = (HANDLE)fileGetOSReadHandle(handle->file);
		HK_CHECK(result != INVALID_HANDLE_VALUE, "handle != INVALID_HANDLE_VALUE", NULL);
		if (result != INVALID_HANDLE_VALUE) {
			LARGE_INTEGER pos;
			pos.QuadPart = (LONGLONG)e->header.offset;
			HK_CHECK(SetFilePointerEx(result, pos, NULL, FILE_BEGIN), "SetFilePointerEx", NULL);
		}
	}
	// hogFileWaitForFile leaves the locks and the reference with its caller even when it finds no
	// entry, so they are given back on both paths.
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
	hogAsyncReleaseMutex(handle, false);
	return result;
}

// ---- Update, delete and growth ----------------------------------------------------------------------

int hogFileModifyUpdate(HogFile *handle, int file_index, NewPigEntry *entry)
{
	// Done before this call takes its own locks, since packing a large buffer takes time.
	hogChecksumAndPackEntry(entry);
	// Contents of 1000 bytes packed to 400 take 400 on disk and record 1000 as the unpacked size.
	// Stored plainly, they take 1000 and record 0.
	uint32_t disk_size = entry->pack_size ? entry->pack_size : entry->size;
	uint32_t unpacksize = entry->pack_size ? entry->size : 0;
	// The reference goes with the change queued further down; the paths that queue nothing give it
	// back themselves.
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	HogFileListEntry *e =
		(file_index >= 0 && (uint32_t)file_index < handle->filelist_count) ? &handle->filelist[file_index] : NULL;
	if (!e || !e->in_use || e->queued_for_delete) {
		hogShowHandleError(handle, e ? "Invalid file index (file removed) " : "Invalid file index ", 1, file_index);
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		if (entry->data) {
			if (entry->free_callback)
				entry->free_callback(entry->data);
			else
				hkFree(entry->data);
			entry->data = NULL;
		}
		return 1;
	}
	HogEAHeader *ea = hogEntryHasEA(e) ? hogEntryEA(handle, e) : NULL;
	HK_CHECK(ea || !entry->pack_size, "ea_entry || !pack_size", NULL);
	uint32_t old_header_id = ea ? ea->header_data_id : HOG_NO_ID;
	int code = 0;
	uint32_t new_header_id = old_header_id;
	// The new header blob is added before the old one is freed, and the free is queued after the
	// entry's own update. A stop in between leaves an unused blob, which the next load prunes,
	// rather than an entry that names a missing one.
	if (ea && entry->header_data && entry->header_data_size) {
		DataListJournal j = {0, NULL};
		new_header_id = (uint32_t)dataListAdd(&handle->datalist, entry->header_data, entry->header_data_size, false, &j);
		hogAcquireMutex(handle);
		int r = hogFileAddDataListDiff(handle, &j);
		hogReleaseMutex(handle, false, false);
		if (r) {
			hogLeaveDataAccess(handle);
			hogReleaseMutex(handle, false, false);
			return 16 * r + 3;
		}
	} else {
		old_header_id = HOG_NO_ID; // nothing to free
	}
	// The new range is taken before the old one is freed, so the new bytes
	// never land on the old ones before the entry's header moves.
	uint64_t new_offset = 0;
	if (disk_size) {
		new_offset = hogFileAllocSpace(handle, disk_size, hogFileDataStartPos(handle));
		if (new_offset + disk_size > handle->archive_size)
			hogFileModifyGrowToAtLeast(handle, new_offset + disk_size);
	}
	if (e->header.size) {
		hogLog("0x%08p: Freeing offs: %I64d size: %d", handle, e->header.offset, (int)e->header.size);
		hogFileFreeSpace(handle, e->header.offset, e->header.size);
	}
	hogLog("0x%08p: Mod:Update file %d, Offs:%I64d->%I64d, size:%d->%d", handle, file_index, e->header.offset,
		new_offset, (int)e->header.size, (int)disk_size);
	// The lists in memory show the new state at once, while the disk follows when the worker gets
	// there. The dirty count raised below keeps readers waiting until it has.
	e->header.checksum = entry->checksum[0];
	e->header.offset = new_offset;
	e->header.size = disk_size;
	e->header.timestamp = entry->timestamp;
	if (ea) {
		ea->unpacksize = unpacksize;
		ea->header_data_id = new_header_id;
	}
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_UPDATE;
	// The record is a copy of the entry as it is now, so later changes to the entry don't alter
	// what this one writes.
	HogOpAddOrUpdate *rec = &mod->addOrUpdate.rec;
	rec->file_index = (uint32_t)file_index;
	rec->size = disk_size;
	rec->timestamp = entry->timestamp;
	rec->headerdata = e->header.headerdata;
	rec->checksum = entry->checksum[0];
	rec->offset = new_offset;
	rec->unpacksize = unpacksize;
	rec->name_id = ea ? ea->name_id : HOG_NO_ID;
	rec->header_data_id = ea ? ea->header_data_id : HOG_NO_ID;
	mod->addOrUpdate.data = disk_size ? entry->data : NULL;
	if (!disk_size && entry->data) {
		if (entry->free_callback)
			entry->free_callback(entry->data);
		else
			hkFree(entry->data);
	}
	// The buffer has a new owner, or is gone; the caller must not free it as well.
	entry->data = NULL;
	mod->data_callback = entry->free_callback;
	if (mod->addOrUpdate.data)
		e->dirty++; // hogDirtyFile under the lock already held
	hogFileAddMod(mod, handle, disk_size + 1);
	if (old_header_id != HOG_NO_ID) {
		DataListJournal j = {0, NULL};
		dataListFree(&handle->datalist, (int)old_header_id, &j);
		hogAcquireMutex(handle);
		int r = hogFileAddDataListDiff(handle, &j);
		hogReleaseMutex(handle, false, false);
		if (r && !code)
			code = 16 * r + 4;
	}
	// Observers are told while data_access is held and before the bytes are on disk. Changes to
	// the DataList's own entry aren't passed on.
	const char *name = hogFileGetFileName(handle, file_index);
	if (handle->callback && name && strcmp(name, HOG_DATALIST_NAME) != 0)
		handle->callback(handle->callback_user_data, name, unpacksize ? unpacksize : disk_size, entry->timestamp,
			file_index);
	hogLeaveDataAccess(handle);
	hogFileModifyCheckForFlush(handle);
	return code;
}

// Queues the removal of an entry and returns 0, or -1 when there is none. In memory, the name, the
// blobs and the space are given up at once. The slot itself stays taken until the worker has
// cleared it on disk.
int hogFileModifyDelete_dbg(HogFile *handle, int file_index, const char *caller_file, int caller_line)
{
	HK_CHECK(!handle->read_only, "!handle->read_only", NULL);
	HK_DEVCHECK(handle->mutex.reference_count > 0, "handle->mutex.reference_count > 0", NULL);
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	bool left = false;
	// A caller that already holds data_access sets this flag, and one level is given up here. The
	// wait below leaves the section to let the asynchronous thread in, which works only at depth
	// one. left records that the level is gone, so the exits don't leave a second time and the
	// caller's own hold remains.
	if (handle->delete_releases_data_access) {
		HK_CHECK(handle->data_access.debug_count == 2, "handle->debug_in_data_access == 2", NULL);
		handle->delete_releases_data_access = 0;
		hogLeaveDataAccess(handle);
		left = true;
	}
	HogFileListEntry *e = file_index == -1 ? NULL : hogFileWaitForFileData(handle, file_index, false, true);
	if (!e) {
		if (!left)
			hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return -1;
	}
	HK_CHECK(!(handle->create_flags & HOG_RAM_CACHED), "!(handle->create_flags & HOG_RAM_CACHED)", NULL);
	hogLog("0x%08p: Mod:Delete %d Offs:%I64d, size:%d from %s:%d", handle, file_index, e->header.offset,
		(int)e->header.size, caller_file, caller_line);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_DEL;
	mod->del.type = HOJ_DELETE;
	mod->del.file_index = (uint32_t)file_index;
	bool hasEA = hogEntryHasEA(e) && e->header.headerdata.ea_id != HOG_NO_ID;
	mod->del.ea_id = hasEA ? e->header.headerdata.ea_id : HOG_NO_ID;
	// During a repair the space map holds overlapping ranges, and freeing one entry's range could
	// release another's. The loader rebuilds the map after the deletes instead.
	if (!handle->doing_delete_during_load_or_repair && e->header.size)
		hogFileFreeSpace(handle, e->header.offset, e->header.size);
	const char *nameCopy = NULL;
	DataListJournal j = {0, NULL};
	if (hasEA) {
		HogEAHeader *ea = hogEntryEA(handle, e);
		if (ea) {
			const char *name = ea->name_id != HOG_NO_ID
				? dataListLookupString(&handle->datalist, (int)ea->name_id, false)
				: NULL;
			// Copied, because the DataList's text is freed before the callback is told.
			if (name && handle->callback)
				nameCopy = allocAddString(name);
			if (name && !(handle->create_flags & HOG_NO_ACCESS_BY_NAME) && handle->fn_to_index_lookup) {
				// Only this entry's own mapping goes: a pruned duplicate
				// (same name in another case) leaves the kept entry's.
				int mapped = -1;
				bool removed = false;
				if (stashFindInt(handle->fn_to_index_lookup, name, &mapped) && mapped == file_index)
					removed = stashRemoveInt(handle->fn_to_index_lookup, name, NULL);
				if (!handle->doing_delete_during_load_or_repair)
					HK_CHECK(removed, "stashRemoveInt(handle->fn_to_index_lookup, name)", NULL);
			}
			// The two frees go into one diff: the second appends to the first.
			if (ea->name_id != HOG_NO_ID)
				dataListFree(&handle->datalist, (int)ea->name_id, &j);
			if (ea->header_data_id != HOG_NO_ID)
				dataListFree(&handle->datalist, (int)ea->header_data_id, &j);
			ea->name_id = ea->header_data_id = HOG_NO_ID;
			ea->unpacksize = 0;
			ea->flags = HOGEA_NOT_IN_USE;
		}
	}
	// What is still needed once this entry's range has been freed. The file is cut when that is
	// below nine tenths of its length: with 1000 bytes and 850 needed, 900 exceeds 850 and it is;
	// with 950 needed it is not.
	uint64_t used_end = handle->free_space2 ? hfst2GetTotalSize(handle->free_space2) : handle->archive_size;
	bool truncate = handle->archive_size && 0.9 * (double)handle->archive_size > (double)used_end;
	// The delete uses up the first reference, and the truncation needs one of its own. Taking it
	// before the delete is queued keeps the count from falling to 0 in between.
	if (truncate)
		hogAcquireMutex(handle);
	hogFileAddMod(mod, handle, 4);
	if (j.size) {
		hogAcquireMutex(handle);
		int r = hogFileAddDataListDiff(handle, &j);
		hogReleaseMutex(handle, false, false);
		if (r) {
			if (truncate)
				hogReleaseMutex(handle, false, false);
			if (!left)
				hogLeaveDataAccess(handle);
			return 16 * r + 2;
		}
	} else {
		hkFree(j.data);
	}
	if (truncate) {
		uint64_t newsize = used_end;
		hogLog("0x%08p: Mod:Truncate:%I64d", handle, newsize);
		if (!disable_truncate_assert) {
			for (uint32_t i = 0; i < handle->filelist_count; i++) {
				HogFileListEntry *o = &handle->filelist[i];
				if (o->in_use && !o->queued_for_delete && o->header.size)
					HK_CHECK(o->header.offset + o->header.size <= newsize, "offset + size <= newsize",
						"Trying to truncate when the data is actually in use");
			}
		}
		// Lowered at once so that an add made from here on counts from the shorter file and queues
		// a growth behind the truncation.
		handle->archive_size = newsize;
		HogFileMod *t = hogAllocMod();
		t->type = HFM_TRUNCATE;
		t->truncate.newsize = newsize;
		hogFileAddMod(t, handle, 4);
	}
	// Size 0 and index -1 tell the observer that the name is gone.
	if (nameCopy)
		handle->callback(handle->callback_user_data, nameCopy, 0, 0, -1);
	if (!left)
		hogLeaveDataAccess(handle);
	hogFileModifyCheckForFlush(handle);
	return 0;
}

// Queues a longer file when size exceeds the present length. Small steps are rounded up to a tenth
// of the file so that a run of adds doesn't extend it each time: from 1000, a request for 1050
// gives 1100, and one for 1200 gives exactly 1200.
void hogFileModifyGrowToAtLeast(HogFile *handle, uint64_t size)
{
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	if (size <= handle->archive_size) {
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return;
	}
	uint64_t cur = handle->archive_size;
	uint64_t newsize;
	if (!cur || (double)(size - cur) / (double)cur > 0.1) {
		newsize = size;
	} else {
		newsize = (uint64_t)((double)cur * 1.1);
		if (newsize < size)
			newsize = size;
	}
	// Raised now, so later requests compare with the length the file is going to have.
	handle->archive_size = newsize;
	hogLog("0x%08p: Mod:GrowTo:%I64d", handle, newsize);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_GROW;
	mod->grow.newsize = newsize;
	hogFileAddMod(mod, handle, 4);
	hogLeaveDataAccess(handle);
}

// Records a change already made to the DataList in memory so that it reaches the disk. It takes
// over the diff's buffer and leaves the diff empty. Three ways lead there: append to the journal,
// rewrite the whole DataList when the journal is full, or only note that something changed when
// the handle keeps no journal.
int hogFileAddDataListDiff(HogFile *handle, DataListJournal *diff)
{
	hogEnterDataAccess(handle);
	int code = 0;
	if (handle->use_dl_journal) {
		if ((uint64_t)handle->dl_journal_used + diff->size + HOG_DL_JOURNAL_HEADER_SIZE <
			handle->header.dl_journal_size) {
			hogAcquireMutex(handle);
			hogLog("0x%08p: Mod:  DataListDiff size %d", handle, (int)diff->size);
			HogFileMod *mod = hogAllocMod();
			mod->type = HFM_DATALISTDIFF;
			mod->datalistdiff.dl_journal_pos = hogFileDLJournalPos(handle);
			mod->datalistdiff.size = diff->size;
			// Behind the records already queued, not just those on disk: dl_journal_used is raised
			// with each queued diff, so the next one lands after this one.
			mod->datalistdiff.write_pos =
				hogFileDLJournalPos(handle) + HOG_DL_JOURNAL_HEADER_SIZE + handle->dl_journal_used;
			mod->datalistdiff.newsize = handle->dl_journal_used + diff->size;
			mod->datalistdiff.data = diff->data;
			handle->dl_journal_used = mod->datalistdiff.newsize;
			hogFileAddMod(mod, handle, diff->size ? diff->size : 1);
			diff->data = NULL;
		} else {
			// The DataList in memory already contains the change, so writing it out whole makes
			// the diff unnecessary.
			hkFree(diff->data);
			diff->data = NULL;
			int r = hogFileFlushDataListDiff(handle);
			if (r)
				code = 16 * r + 1;
		}
	} else {
		// This number is never a position here. It being non-zero tells hogFileDestroy that the
		// DataList must be written at the end.
		handle->dl_journal_used += diff->size;
		hkFree(diff->data);
		diff->data = NULL;
	}
	diff->size = 0;
	hogLeaveDataAccess(handle);
	return code;
}

// Stores the complete DataList as an update of its own entry and then queues the emptying of the
// journal. The order matters: emptied first, the journal's changes would be on disk nowhere until
// the update is done. The reference taken here passes to the second change.
int hogFileFlushDataListDiff(HogFile *handle)
{
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	hogLog("0x%08p: hogFileFlushDataListDiff:Modifying DataList file", handle);
	uint32_t size = 0;
	void *blob = dataListWrite(&handle->datalist, &size);
	int index = (int)handle->header.datalist_fileno;
	int code = 0;
	if (!HK_CHECK(blob && size && index >= 0, "datalist blob", NULL)) {
		hkFree(blob);
		code = 16 * 1 + 1;
	} else {
		NewPigEntry pe;
		memset(&pe, 0, sizeof(pe));
		pe.fname = HOG_DATALIST_NAME;
		pe.data = blob;
		pe.size = size;
		pe.timestamp = (handle->create_flags & HOG_NO_INTERNAL_TIMESTAMPS) ? 0 : hogSecondsSince1970();
		int r = hogFileModifyUpdate(handle, index, &pe);
		if (r)
			code = 16 * r + 1;
	}
	if (code) {
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return code;
	}
	hogLog("0x%08p: Mod:FlushDataListDiff", handle);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_DATALISTFLUSH;
	mod->datalistflush.type = HOJ_DATALIST_FLUSH;
	mod->datalistflush.size_offset = hogFileDLJournalPos(handle);
	hogFileAddMod(mod, handle, 4);
	// Diffs added from now on start at the front of the journal. They are queued behind the
	// emptying, so the worker has cleared the old length before it writes them.
	handle->dl_journal_used = 0;
	hogLeaveDataAccess(handle);
	return 0;
}

// ---- Opening, reading and repair ---------------------------------------------------------------

static volatile LONG64 s_hogFileSlotsRead;
static volatile LONG64 s_hogEASlotsRead;

uint64_t hogMaxInflatedSize(uint32_t packed)
{
	// A deflate block cannot expand more than 1032:1.
	return (uint64_t)packed * 1032u + 64u;
}

// A failure of the read: reported at the handle's level (silent ones only
// logged). Returns code.
static int hogReadFail(HogFile *handle, int code, const char *text, int extra, bool silent)
{
	hogLog(silent ? "0x%08p: FAIL_SILENT:%s" : "0x%08p: FAIL:%s", handle, text);
	if (!silent)
		hogShowError(text, handle->filename, code, handle->error_level, NULL, extra);
	return code;
}

// A repair report: it ends the read with HOG_NO_REPAIR, else the read
// repairs (0).
static int hogReadRepair(HogFile *handle, int code, const char *text, int extra)
{
	hogLog("0x%08p: FAIL_SAFE:%s", handle, text);
	hogShowError(text, handle->filename, code, handle->error_level, NULL, extra);
	return (handle->create_flags & HOG_NO_REPAIR) ? code : 0;
}

// The DataList blob at id when it is a name: NUL-terminated, at most 1024
// bytes with the NUL. Null otherwise.
static const char *hogDataListName(HogFile *handle, uint32_t id)
{
	if (id == HOG_NO_ID)
		return NULL;
	uint32_t size = 0;
	const char *s = (const char *)dataListLookup(&handle->datalist, (int)id, &size);
	if (!s || !size || size > HOG_MAX_NAME_BYTES || s[size - 1])
		return NULL;
	return s;
}

static bool hogDataListHolds(HogFile *handle, uint32_t id)
{
	return id != HOG_NO_ID && dataListLookup(&handle->datalist, (int)id, NULL) != NULL;
}

// The stored name the name pass of the read meets at entry i (a live entry
// whose EA is in use and names a good name), else null: its look-ahead.
// *name_id: its DataList id.
static const char *hogAheadName(HogFile *handle, uint32_t i, uint32_t ecount, uint32_t *name_id)
{
	const HogFileListEntry *e = &handle->filelist[i];
	if (!e->in_use || !hogEntryHasEA(e) || e->header.headerdata.ea_id == HOG_NO_ID)
		return NULL;
	uint32_t ea_id = e->header.headerdata.ea_id;
	if (ea_id >= ecount || (handle->ealist[ea_id].flags & HOGEA_NOT_IN_USE))
		return NULL;
	*name_id = handle->ealist[ea_id].name_id;
	return hogDataListName(handle, *name_id);
}

// The in-use DataList journal bytes of a journal region, after checking
// that every record is whole and every add takes a free id, the id just
// past the end or an existing one (so a corrupt id never grows the list).
// -1: unreadable.
static int hogCheckDLJournal(const uint8_t *region, uint32_t region_size, const uint8_t *blob, uint32_t blob_size,
	DataListJournal *out)
{
	// Checks the journal without applying it, and on success out points into the region rather
	// than at a copy. Record type 1 adds a blob: type byte, id, length and the bytes, 9 + length
	// in all. Type 2 frees one: type byte and id, 5 in all.
	out->size = 0;
	out->data = NULL;
	if (region_size < HOG_DL_JOURNAL_HEADER_SIZE)
		return -1;
	uint32_t inuse = hogGetU32(region), size = hogGetU32(region + 4), oldsize = hogGetU32(region + 8);
	uint32_t used = inuse ? oldsize : size;
	if ((uint64_t)used + HOG_DL_JOURNAL_HEADER_SIZE > region_size)
		return -1;
	// The number of ids the DataList begins with, raised by each add that appends one. With 10, an
	// add of id 10 is accepted and makes it 11, while id 12 is refused.
	uint64_t slots = blob_size >= 8 ? hogGetU32(blob + 4) : 0;
	const uint8_t *j = region + HOG_DL_JOURNAL_HEADER_SIZE;
	for (uint32_t pos = 0; pos < used;) {
		if (j[pos] == 1) {
			if (used - pos < 9)
				return -1;
			uint32_t id = hogGetU32(j + pos + 1), len = hogGetU32(j + pos + 5);
			// The length is compared with what is left of the region, so a huge value can't wrap
			// the position.
			if (!len || len > used - pos - 9 || id > slots)
				return -1;
			if (id == slots)
				slots++;
			pos += 9 + len;
		} else if (j[pos] == 2) {
			if (used - pos < 5)
				return -1;
			pos += 5;
		} else {
			return -1;
		}
	}
	out->size = used;
	out->data = (uint8_t *)j;
	return 0;
}

// The loader's temporary buffers in one record, so its single exit can free them from whatever
// point it is reached. The op journal's buffer has a fixed size, which is why a header that claims
// a larger journal is refused.
typedef struct HogReadWork {
	uint8_t journal[HOG_OP_JOURNAL_SIZE];
	uint8_t *dl_journal;
	uint8_t *lists;
	// One bit for each DataList id that an entry uses as its name, so the DataList load can tell
	// names from other blobs.
	uint32_t *name_bits;
	uint32_t name_bit_count;
	uint32_t *name_hashes; // by DataList id: the pooled names' hashes the DataList load gave
	int *ea_owner;   // file index + 1 by EA id
	int *name_owner; // file index + 1 by DataList id
	uint8_t *referenced;
	int *prune; // EArray32 of file indices
} HogReadWork;

static void hogReadWorkFree(HogReadWork *w)
{
	hkFree(w->dl_journal);
	hkFree(w->lists);
	hkFree(w->name_bits);
	hkFree(w->name_hashes);
	hkFree(w->ea_owner);
	hkFree(w->name_owner);
	hkFree(w->referenced);
	ea32Destroy(&w->prune);
	memset(w, 0, sizeof(*w));
}

// The free list of index + 1 of every free slot, in descending order; the
// free slots all lie in [first, end).
template <typename IsFree>
static void hogPushFreeIndices(int **list, uint32_t free_count, uint32_t first, uint32_t end, IsFree is_free,
	HogFile *handle)
{
	// Walks backwards so the list comes out in descending order without sorting, which is what the
	// allocators expect. The extra capacity leaves room for slots freed later.
	ea32Destroy(list);
	ea32SetCapacity(list, (int)(free_count + 256));
	for (uint32_t i = end; i-- > first;)
		if (is_free(handle, i))
			ea32Push(list, (int)i + 1);
}

// The tests of a free slot, as types so that the push above inlines them.
struct HogSlotFree {
	bool operator()(HogFile *handle, uint32_t i) const { return !handle->filelist[i].in_use; }
};
struct HogEASlotFree {
	bool operator()(HogFile *handle, uint32_t i) const { return (handle->ealist[i].flags & HOGEA_NOT_IN_USE) != 0; }
};

static void hogRemoveFile(const char *path)
{
	remove_UTF8(path);
}

// An archive held in memory has to drop its cached copy before changes are written, so the loader
// calls this ahead of its repairs.
void hogFileFreeRAMCache(HogFile *handle)
{
	hogEnterFileAccess(handle);
	hogEnterDataAccess(handle);
	if (handle->create_flags & HOG_RAM_CACHED) {
		handle->create_flags &= ~HOG_RAM_CACHED;
		if (handle->file && fileWrapperGetMode(handle->file) == IO_RAMCACHED)
			fileRAMCachedFreeCache(handle->file);
	}
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
}

// On this little-endian machine the lists' disk layout is the records'
// own: the file list is read in pieces of this size (a multiple of both
// slot sizes) and copied a slot at a time into its larger records, the EA
// list straight into place.
#define HOG_LIST_CHUNK (64 * 1024)
static_assert(sizeof(HogFileHeader) == HOG_FILE_SLOT_SIZE && offsetof(HogFileHeader, size) == 8 &&
		offsetof(HogFileHeader, headerdata) == 24 && sizeof(HogHeaderData) == 8,
	"a file slot is read as the header record");
static_assert(sizeof(HogEAHeader) == HOG_EA_SLOT_SIZE && offsetof(HogEAHeader, flags) == 12,
	"an EA slot is read as the EA record");

// Opens an archive and fills the handle: header, replay of a finished op journal, EA list, file
// list, DataList with its journal, name table and, for writable handles, repair and the free-space
// map. Returns 0 or an error code. On an error the handle has been destroyed but its record, now
// zeroed, still belongs to the caller.
int hogFileReadInternal(const char *path, HogFile *handle)
{
	// clang-format off
	if (!HK_CHECK(!handle->file && !handle->filelist_count, "!handle->file && \"Cannot reuse a handle without calling hogFileDestroy() first!\"", NULL))
		return 4;
	// clang-format on
	const uint32_t flags = handle->create_flags;
	const bool resource = handle->resource_id != 0;
	// A read-only or must-exist open never creates or removes a file.
	const bool keep_files = (flags & (HOG_READONLY | HOG_MUST_EXIST)) != 0;
	HogReadWork *w = (HogReadWork *)hkCalloc(1, sizeof(HogReadWork));
	int code = 0;
	bool took_reference = false;
	char located[MAX_PATH], size_path[MAX_PATH];
	uint8_t head[HOG_HEADER_SIZE];
	uint64_t data_start = 0, lists_end = 0;
	uint32_t fcount = 0, ecount = 0, ffree = 0, efree = 0, names = 0;
	uint32_t dlno = 0;
	void *dl_data = NULL;
	uint32_t dl_count = 0;
	DataListStringHashes dl_hashes = {NULL, 0, NULL};
	bool known_hashes = false;
	bool lists_clean = true; // no slot of the file list needs the checking pass's reports
	uint32_t first_free = 0, end_free = 0; // the free slots of a list lie in [first_free, end_free)

	// Leaves early, before a lock or reference is taken, so it cleans up by itself instead of
	// using the common exit.
	if (!resource && !fileExistsEx(path, 1)) {
		hkFree(w);
		code = hogReadFail(handle, 2, "File does not exist", 0, true);
		hogFileDestroy(handle, 0);
		return code;
	}
	hogEnterFileAccess(handle);
	hogEnterDataAccess(handle);

	fast_strcpy_s(located, sizeof(located), path);
	if (!resource && !fileIsAbsolutePath(located))
		fileLocateWrite(path, located, sizeof(located));
	hkFree(handle->filename);
	hkFree(handle->stamp_path);
	handle->filename = strdup(located);
	handle->stamp_path = strdup(located);
	fast_strcpy_s(size_path, sizeof(size_path), located);

	if (!(flags & HOG_NO_MUTEX)) {
		char name[MAX_PATH];
		hkFree(handle->mutex.name);
		hkFree(handle->version.semaphore_name);
		handle->mutex.name = strdup(hogMakeSyncObjectName(located, "", name, sizeof(name)));
		handle->version.semaphore_name = strdup(hogMakeSyncObjectName(located, "Ver", name, sizeof(name)));
		if (!handle->version.semaphore)
			handle->version.semaphore = CreateSemaphore_UTF8(NULL, 1, 0x7FFFFFFF, handle->version.semaphore_name);
		// clang-format off
		HK_DEVCHECK(handle->version.semaphore, "handle->version.semaphore", "Failed to open semaphore object");
		// clang-format on
		hogLog("0x%08p: Loading %s", handle, located);
	}
	// A reference also without the named mutex: the repair's deletes are
	// queued under it.
	hogAcquireMutex(handle);
	// Tells the exit whether there is a reference to give back. archive_size was still 0 when it
	// was taken, so the acquire didn't try to reload a handle with nothing in it.
	took_reference = true;

	// Writable is tried first even for a caller who didn't insist on it. If that fails, the
	// archive is opened read-only further down, unless HOG_MUST_BE_WRITABLE is set. A caller who
	// needs to write has to look at read_only.
	if (!(flags & HOG_READONLY) && !resource) {
		handle->filemode = handle->flush_each_write ? "r+cb~" : "r+b~";
		handle->file = (flags & HOG_RAM_CACHED) ? fileOpenRAMCached(located, handle->filemode)
												: x_fopen(located, handle->filemode);
	}
	if (!handle->file) {
		if (flags & HOG_MUST_BE_WRITABLE) {
			code = hogReadFail(handle, 3, "Failed to open file as writable", 0, false);
			goto end;
		}
		if (!resource) {
			hkFree(handle->filename);
			handle->filename = strdup(path);
			if (fileIsAbsolutePath(path) || !fileLocateRead(path, size_path, sizeof(size_path)))
				fast_strcpy_s(size_path, sizeof(size_path), fileIsAbsolutePath(path) ? path : located);
			handle->read_only = 1;
			handle->filemode = "rb";
			handle->file =
				(flags & HOG_RAM_CACHED) ? fileOpenRAMCached(size_path, "rb~") : x_fopen(size_path, "rb~");
		} else {
			DWORD size = 0;
			const void *bytes = getHoggResource(handle->resource_id, &size);
			handle->read_only = 1;
			handle->filemode = "rb";
			if (bytes) {
				handle->file = fileWrapMemoryAsRAMCached(bytes, (uint32_t)size);
				handle->archive_size = size;
			}
		}
	}
	if (!handle->file) {
		code = hogReadFail(handle, 4, "Error opening hog file", 0, false);
		goto end;
	}
	{
		FileIOMode mode = fileWrapperGetMode(handle->file);
		// clang-format off
		HK_CHECK(handle->read_only || mode == IO_WINIO || mode == IO_MASTER_DISK_LAYOUT || mode == IO_NETFILE || mode == IO_RAMCACHED,
			"handle->read_only || iomode is WinIO, master disk layout, remote file or RAM-cached", NULL);
		// clang-format on
	}
	if ((flags & HOG_MULTIPLE_READS) && handle->read_only && !resource)
		hkFree(handle->filename), handle->filename = strdup(size_path);

	if (!resource) {
		if (dirExists(size_path)) {
			code = hogReadFail(handle, 5, "Error statting hog file", 0, true);
			goto end;
		}
		int64_t size = fileSize64(size_path);
		if (size < 0)
			size = fileGetSize64(handle->file);
		if (size < 1) {
			code = hogReadFail(handle, 5, "Error statting hog file", 0, true);
			goto end;
		}
		handle->archive_size = (uint64_t)size;
		handle->stamp_on_release = (uint32_t)fileCachedTimestamp(handle->stamp_path);
		handle->stamp_registered = 1;
	}
	// The state about to be read is the baseline: the next acquire reloads only if the version has
	// moved on from here.
	handle->version.value_on_last_release = handle->version.value_on_last_get;
	if (flags & HOG_NO_MUTEX)
		handle->version.value_on_last_release = -1;
	hogLog("0x%08p: File size: %I64d", handle, handle->archive_size);

	// Too short even for a header, so it holds nothing to save. A writable open removes the file,
	// so that a later open can create the archive afresh; opens that must not alter anything leave
	// it.
	if (handle->archive_size < HOG_HEADER_SIZE) {
		if (!keep_files && !resource) {
			x_fclose(handle->file);
			handle->file = NULL;
			hogRemoveFile(size_path);
		}
		code = hogReadFail(handle, 6, "File too small", 0, true);
		goto end;
	}

	if (checkedReadData(handle, HOG_HEADER_SIZE, head, 0)) {
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}
	hogHeaderFromDisk(&handle->header, head);
	if (handle->header.version != HOG_VERSION_SMALL_DL_JOURNAL && handle->header.version != HOG_VERSION) {
		code = hogReadFail(handle, 7, "Hog file incorrect/unreadable version", handle->header.version, false);
		goto end;
	}
	// The journal is read into a buffer of fixed size, so a larger claim must be refused before
	// the read.
	if (handle->header.op_journal_size > HOG_OP_JOURNAL_SIZE) {
		code = hogReadFail(handle, 8, "Hog file has too large of op journal to read", handle->header.op_journal_size,
			false);
		goto end;
	}
	if (handle->header.version == HOG_VERSION_SMALL_DL_JOURNAL) {
		// clang-format off
		HK_DEVCHECK(handle->header.dl_journal_size < (1 << 16), "handle->header.dl_journal_size < (1<<16)", NULL);
		// clang-format on
	}
	if (handle->header.hog_header_flag != HOG_HEADER_FLAG) {
		code = hogReadFail(handle, 9, "Hog file has invalid header flag", (int)handle->header.hog_header_flag, false);
		goto end;
	}

	if (checkedReadData(handle, handle->header.op_journal_size, w->journal, HOG_HEADER_SIZE)) {
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}
	// Has to happen before the lists are read, since the replay rewrites slots and may change the
	// list sizes in the header.
	if (hogJournalCheck(w->journal, handle)) {
		hogLog("0x%08p: Has OP Journal", handle);
		int r = hogJournalReplay(handle, w->journal);
		if (r) {
			code = hogReadFail(handle, 16 * r + 13, "Failed to recover from op journal", 0, false);
			goto end;
		}
	}

	// Journals and lists must lie inside the file: sizes from a damaged
	// header are never allocated.
	lists_end = hogDataStartPos(&handle->header);
	if (lists_end > handle->archive_size) {
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}
	data_start = lists_end;

	w->dl_journal = (uint8_t *)hkMalloc(handle->header.dl_journal_size ? handle->header.dl_journal_size : 1);
	if (checkedReadData(handle, handle->header.dl_journal_size, w->dl_journal, hogFileDLJournalPos(handle))) {
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}

	fcount = handle->header.file_list_size / HOG_FILE_SLOT_SIZE;
	ecount = handle->header.ea_list_size / HOG_EA_SLOT_SIZE;
	w->lists = (uint8_t *)hkMalloc(HOG_LIST_CHUNK);
	// Every record is written whole below (the unread ones zeroed when a
	// read fails), so neither list is cleared first.
	handle->filelist = (HogFileListEntry *)hkMalloc((fcount ? fcount : 1) * sizeof(HogFileListEntry));
	memset(handle->filelist, 0, sizeof(HogFileListEntry)); // an empty list's one record
	handle->filelist_count = handle->filelist_max = fcount;
	handle->ealist = (HogEAHeader *)hkMalloc((ecount ? ecount : 1) * sizeof(HogEAHeader));
	memset(handle->ealist, 0, sizeof(HogEAHeader));
	handle->ealist_count = handle->ealist_max = ecount;
	InterlockedAdd64(&s_hogFileSlotsRead, fcount);
	InterlockedAdd64(&s_hogEASlotsRead, ecount);

	// The EA list first (read straight into place, any bytes of a last
	// partial slot through the piece buffer), so that each piece of the file
	// list is checked while it is at hand.
	if (ecount && checkedReadData(handle, ecount * HOG_EA_SLOT_SIZE, handle->ealist, hogFileEAListPos(handle))) {
		memset(handle->filelist, 0, (size_t)fcount * sizeof(HogFileListEntry));
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}
	if (handle->header.ea_list_size % HOG_EA_SLOT_SIZE &&
		checkedReadData(handle, handle->header.ea_list_size % HOG_EA_SLOT_SIZE, w->lists,
			hogFileEAListPos(handle) + ecount * HOG_EA_SLOT_SIZE)) {
		memset(handle->filelist, 0, (size_t)fcount * sizeof(HogFileListEntry));
		code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
		goto end;
	}
	for (uint32_t i = 0; i < ecount; i++) {
		HogEAHeader *ea = &handle->ealist[i];
		if (ea->flags & HOGEA_NOT_IN_USE) {
			memset(ea, 0, sizeof(*ea));
			// A free slot is reduced to its flag, so leftovers from its last owner can't be taken
			// for valid ids.
			ea->flags = HOGEA_NOT_IN_USE;
			if (!efree++)
				first_free = i;
			end_free = i + 1;
		}
	}
	// Pushed from the highest index down, which leaves the lowest free slot at the end where it is
	// popped first.
	hogPushFreeIndices(&handle->ea_free_list, efree, first_free, end_free, HogEASlotFree(), handle);
	first_free = end_free = 0;

	if (!(flags & HOG_NO_STRING_CACHE)) {
		w->name_bit_count = 2 * fcount;
		w->name_bits = (uint32_t *)hkCalloc((w->name_bit_count + 31) / 32 + 1, sizeof(uint32_t));
		if (!(flags & HOG_NO_ACCESS_BY_NAME)) {
			w->name_hashes = (uint32_t *)hkMalloc(((size_t)w->name_bit_count + 1) * sizeof(uint32_t));
			dl_hashes.hash = w->name_hashes;
			dl_hashes.count = w->name_bit_count;
		}
	}

	// Each slot is copied into its record and checked as the pass below
	// checks it; while no slot needs a report that pass is not run (for a
	// sound slot it only marks and counts the name).
	handle->num_files = 0;
	for (uint32_t done = 0; done < handle->header.file_list_size;) {
		uint32_t left = handle->header.file_list_size - done;
		uint32_t n = left < HOG_LIST_CHUNK ? left : HOG_LIST_CHUNK;
		if (checkedReadData(handle, n, w->lists, hogFileFileListPos(handle) + done)) {
			memset(&handle->filelist[done / HOG_FILE_SLOT_SIZE], 0,
				(size_t)(fcount - done / HOG_FILE_SLOT_SIZE) * sizeof(HogFileListEntry));
			code = hogReadFail(handle, 1, "Unexpected end of file", 0, false);
			goto end;
		}
		// Copies and tests one slot at a time while the piece is at hand. A fault only clears
		// lists_clean here; reporting and repair are left to the second pass, which sound archives
		// skip.
		for (uint32_t k = 0; k + HOG_FILE_SLOT_SIZE <= n; k += HOG_FILE_SLOT_SIZE) {
			HogFileListEntry r;
			memset(&r, 0, sizeof(r));
			memcpy(&r.header, w->lists + k, HOG_FILE_SLOT_SIZE);
			if (r.header.size == HOG_FREE_SLOT_SIZE) {
				memset(&r.header, 0, sizeof(r.header));
				r.header.size = HOG_FREE_SLOT_SIZE;
				if (!ffree++)
					first_free = (done + k) / HOG_FILE_SLOT_SIZE;
				end_free = (done + k) / HOG_FILE_SLOT_SIZE + 1;
			} else {
				r.in_use = 1;
				handle->num_files++;
				if (hogEntryHasEA(&r) && r.header.headerdata.ea_id != HOG_NO_ID) {
					uint32_t id = r.header.headerdata.ea_id;
					if (id >= ecount || (handle->ealist[id].flags & HOGEA_NOT_IN_USE)) {
						lists_clean = false;
					} else if (handle->ealist[id].name_id != HOG_NO_ID) {
						uint32_t nid = handle->ealist[id].name_id;
						if (w->name_bits && nid < w->name_bit_count)
							w->name_bits[nid / 32] |= 1u << (nid % 32);
						names++;
					}
				}
				// The size is compared with what remains behind the offset instead of adding the
				// two, which could wrap for damaged values.
				if (r.header.size &&
					(r.header.offset > handle->archive_size || r.header.size > handle->archive_size - r.header.offset ||
						r.header.offset < data_start))
					lists_clean = false;
			}
			handle->filelist[(done + k) / HOG_FILE_SLOT_SIZE] = r;
		}
		done += n;
	}
	hogPushFreeIndices(&handle->file_free_list, ffree, first_free, end_free, HogSlotFree(), handle);
	hkFree(w->lists);
	w->lists = NULL;

	// The second pass marks and counts the names again from the start, so what the first pass
	// gathered is thrown away.
	if (!lists_clean) {
		names = 0;
		if (w->name_bits)
			memset(w->name_bits, 0, ((w->name_bit_count + 31) / 32 + 1) * sizeof(uint32_t));
	}
	// Looks at the slots once more to report and repair. An entry with an unusable EA id is put on
	// the prune list, and so is one whose bytes would lie past the end of the file. Pruning itself
	// waits until the names and overlaps have been checked too. With HOG_NO_REPAIR the first fault
	// ends the read.
	for (uint32_t i = 0; !lists_clean && i < fcount; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		if (!e->in_use)
			continue;
		if (hogEntryHasEA(e) && e->header.headerdata.ea_id != HOG_NO_ID) {
			uint32_t id = e->header.headerdata.ea_id;
			int bad = id >= ecount ? 11 : (handle->ealist[id].flags & HOGEA_NOT_IN_USE) ? 10 : 0;
			if (bad) {
				hogLog("0x%08p: Pruning corrupt file (invalid ea_id) #%d", handle, (int)i);
				if ((code = hogReadRepair(handle, bad, "Invalid ea_id ", (int)i)) != 0)
					goto end;
				printf_timed("%s: Pruning corrupt file (invalid ea_id) #%d\n", handle->filename, (int)i);
				e->header.headerdata.ea_id = HOG_NO_ID;
				ea32PushUnique(&w->prune, (int)i);
			} else if (handle->ealist[id].name_id != HOG_NO_ID) {
				uint32_t nid = handle->ealist[id].name_id;
				if (w->name_bits && nid < w->name_bit_count)
					w->name_bits[nid / 32] |= 1u << (nid % 32);
				names++;
			}
		}
		if (e->header.size &&
			(e->header.offset > handle->archive_size || e->header.size > handle->archive_size - e->header.offset)) {
			const char *text = "Fileheader extends past end of .hogg, probably corrupt .hogg file!  #";
			// The DataList holds the names of all entries, so damage to its own entry can't be
			// repaired by dropping it.
			if (i == handle->header.datalist_fileno) {
				code = hogReadFail(handle, 12, text, (int)i, false);
				goto end;
			}
			if ((code = hogReadRepair(handle, 12, text, (int)i)) != 0)
				goto end;
			// Emptied so that the space map below doesn't see the impossible range. A read-only
			// handle keeps the entry, and reading it is refused later by the size check in
			// hogFileExtractEx.
			if (!handle->read_only) {
				e->header.offset = 0;
				e->header.size = 0;
				ea32PushUnique(&w->prune, (int)i);
				continue;
			}
		}
		if (e->header.size && e->header.offset < data_start) {
			code = hogReadFail(handle, 16,
				"Fileheader extends past beginning of data portion of .hogg, probably corrupt .hogg file!  #", (int)i,
				false);
			goto end;
		}
	}

	dlno = handle->header.datalist_fileno;
	// An index past the list is as good as none.
	if (dlno == HOG_NO_ID || dlno >= fcount) {
		code = hogReadFail(handle, 17, "No DataList file specified in Hogg file", (int)dlno, false);
		goto end;
	}

	{
		HogFileListEntry *dle = &handle->filelist[dlno];
		HogEAHeader *dlea = dle->in_use ? hogEntryEA(handle, dle) : NULL;
		// A packed size no deflate stream can reach is never allocated.
		bool impossible = dlea && dlea->unpacksize && dlea->unpacksize > hogMaxInflatedSize(dle->header.size);
		// The extraction waits for the entry with data_access one deep and allocates and reads
		// without it, so this hold has to be given up around the call.
		hogLeaveDataAccess(handle);
		if (dle->in_use && !impossible)
			dl_data = hogFileExtractEx(handle, (int)dlno, &dl_count, NULL, 0, 0, 0, 0);
		hogEnterDataAccess(handle);
		if (impossible) {
			code = hogReadFail(handle, 19, "Corrupt DataList in Hogg file", 0, false);
			goto end;
		}
	}
	// A writable open can't go on without names. A read-only one may, unless repairs are
	// forbidden.
	if (!dl_data) {
		if (!(flags & HOG_READONLY)) {
			code = hogReadFail(handle, 18, "Missing DataList in Hogg file", 0, false);
			goto end;
		}
		if ((code = hogReadRepair(handle, 18, "Missing DataList in Hogg file", 0)) != 0)
			goto end;
	} else {
		// The journal is tested as a whole before a record of it is applied, so a damaged one is
		// refused instead of leaving the DataList half changed.
		DataListJournal j;
		int ok = hogCheckDLJournal(w->dl_journal, handle->header.dl_journal_size, (const uint8_t *)dl_data, dl_count,
			&j);
		if (ok == 0) {
			hogLog("0x%08p: DLJournal: inuse: %d old: %d new: %d", handle, (int)hogGetU32(w->dl_journal),
				(int)hogGetU32(w->dl_journal + 8), (int)hogGetU32(w->dl_journal + 4));
			ok = dataListReadWithJournal(&handle->datalist, dl_data, dl_count, w->name_bits, w->name_bit_count,
					 j.size ? &j : NULL, 0, &dl_hashes, &dl_data) < 0
				? -1
				: 0;
		}
		hkFree(dl_data); // null when the DataList kept it
		dl_data = NULL;
		if (ok) {
			code = hogReadFail(handle, 19, "Corrupt DataList in Hogg file", 0, false);
			goto end;
		}
		handle->dl_journal_used = j.size;
	}
	hkFree(w->name_bits);
	w->name_bits = NULL;

	if (!(flags & HOG_NO_ACCESS_BY_NAME)) {
		if (handle->fn_to_index_lookup)
			stashTableDestroy(handle->fn_to_index_lookup);
		// Sized for the names counted above with some room to spare, so the table needn't grow
		// while it is filled.
		handle->fn_to_index_lookup = stashTableCreateWithStringKeys((int)(names * 1.4) + 1, StashDefault);
		known_hashes = stashSetHashesLikeTable(dl_hashes.set, handle->fn_to_index_lookup);
	}
	if (!handle->read_only && !handle->async_new_files)
		handle->async_new_files = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);

	{
		uint32_t ids = (uint32_t)dataListGetNumEntries(&handle->datalist);
		// Both arrays hold the index plus one, so the zeros they start with mean that no entry has
		// claimed the id.
		w->ea_owner = (int *)hkCalloc(ecount ? ecount : 1, sizeof(int));
		w->name_owner = (int *)hkCalloc(ids ? ids : 1, sizeof(int));
		// While every name stored so far came from the string cache (one
		// copy per text, case folded), names are told apart by address.
		bool all_pooled = !(flags & HOG_NO_ACCESS_BY_NAME);
		// The name table's work waits on memory: each name is fetched
		// HOG_NAME_AHEAD entries before it is added, and hashed (and its home
		// cell fetched) HOG_NAME_AHEAD / 2 entries before. A name the
		// DataList load pooled comes with its hash: its text is not read.
		// The name found ahead (and its id) serves the entry's own pass.
		// Names told apart by text (not all pooled) are hashed and measured
		// ahead too, and the stored keys their walk compares are fetched
		// HOG_NAME_AHEAD / 4 entries before.
		enum { HOG_NAME_AHEAD = 16 };
		uint32_t ahead_index[HOG_NAME_AHEAD], ahead_hash[HOG_NAME_AHEAD], ahead_id[HOG_NAME_AHEAD];
		uint32_t ahead_length[HOG_NAME_AHEAD], ahead_home[HOG_NAME_AHEAD];
		const char *ahead_name[HOG_NAME_AHEAD];
		const bool by_name = !(flags & HOG_NO_ACCESS_BY_NAME);
		// The look-ahead arrays work as a ring over the entry index modulo 16. A slot counts only
		// when ahead_index names the entry at hand, so the marker used here can't match a real
		// one.
		for (uint32_t k = 0; k < HOG_NAME_AHEAD; k++)
			ahead_index[k] = UINT32_MAX;
		StashTable names_table = handle->fn_to_index_lookup;
		for (uint32_t i = 0; i < fcount; i++) {
			if (by_name) {
				uint32_t nid = HOG_NO_ID;
				if (all_pooled && !known_hashes) {
					const char *later =
						i + HOG_NAME_AHEAD < fcount ? hogAheadName(handle, i + HOG_NAME_AHEAD, ecount, &nid) : NULL;
					if (later)
						hkPrefetch(later);
				}
				uint32_t next = i + HOG_NAME_AHEAD / 2;
				const char *soon = next < fcount ? hogAheadName(handle, next, ecount, &nid) : NULL;
				if (soon) {
					// A handed hash comes without the name's length.
					uint32_t k = next % HOG_NAME_AHEAD;
					ahead_length[k] = UINT32_MAX;
					uint32_t h = known_hashes && nid < w->name_bit_count &&
							(handle->datalist.flags[nid] & DLF_POOLED_STRING)
						? w->name_hashes[nid]
						: stashStringKeyHashLength(names_table, soon, handle->datalist.size_list[nid] - 1, &ahead_length[k]);
					ahead_home[k] = stashPrefetchHash(names_table, h);
					ahead_index[k] = next;
					ahead_hash[k] = h;
					ahead_id[k] = nid;
					ahead_name[k] = soon;
				}
				uint32_t keys_at = i + HOG_NAME_AHEAD / 4;
				if (!all_pooled && ahead_index[keys_at % HOG_NAME_AHEAD] == keys_at)
					stashPrefetchKeysAt(names_table, ahead_home[keys_at % HOG_NAME_AHEAD], 4);
			}
			HogFileListEntry *e = &handle->filelist[i];
			if (!e->in_use || !hogEntryHasEA(e) || e->header.headerdata.ea_id == HOG_NO_ID)
				continue;
			uint32_t ea_id = e->header.headerdata.ea_id;
			if (ea_id >= ecount || (handle->ealist[ea_id].flags & HOGEA_NOT_IN_USE))
				continue;
			HogEAHeader *ea = &handle->ealist[ea_id];
			bool bad = false;
			if (ea->header_data_id != HOG_NO_ID && !hogDataListHolds(handle, ea->header_data_id)) {
				hogLog("0x%08p: File with bad header data: file %d header_data_id %d", handle, (int)i,
					(int)ea->header_data_id);
				bad = true;
			}
			if (ea->name_id != HOG_NO_ID) {
				uint32_t slot = i % HOG_NAME_AHEAD;
				// The prepared name is used only if it was made for this entry and the entry still
				// has the same name id; otherwise it is looked up again.
				const bool ahead = ahead_index[slot] == i && ahead_id[slot] == ea->name_id;
				const char *name = ahead ? ahead_name[slot] : hogDataListName(handle, ea->name_id);
				if (!name) {
					hogLog("0x%08p: File with bad stored name: file %d name_id %d", handle, (int)i, (int)ea->name_id);
					bad = true;
				} else if (w->name_owner[ea->name_id]) {
					hogLog("0x%08p: File referencing the same name_id: file %d name_id %d conflicted_file_id %d name "
						   "%s",
						handle, (int)i, (int)ea->name_id, w->name_owner[ea->name_id] - 1, name);
					bad = true;
				} else {
					w->name_owner[ea->name_id] = (int)i + 1;
					// Once a name that isn't pooled turns up, this stays false for the rest of the
					// load: two equal texts may then have different addresses, and names have to
					// be compared by their text.
					all_pooled = all_pooled && (handle->datalist.flags[ea->name_id] & DLF_POOLED_STRING);
					// Adding fails when the name is already in the table, which marks this entry
					// as the duplicate. The quicker forms use the hash prepared ahead and, while
					// the names are all pooled, compare addresses.
					if (by_name &&
						!(all_pooled ? (ahead ? stashAddPooledIntHashed(names_table, name, ahead_hash[slot], (int)i)
											  : stashAddPooledInt(names_table, name, (int)i))
							: ahead && ahead_length[slot] != UINT32_MAX
							? stashAddIntHashed(names_table, name, ahead_hash[slot], ahead_length[slot], (int)i)
							: storeNameToId(handle, name, (int)i))) {
						hogLog("0x%08p: File with duplicate name: file %d name %s", handle, (int)i, name);
						bad = true;
					}
				}
			}
			if (w->ea_owner[ea_id]) {
				int other = w->ea_owner[ea_id] - 1;
				hogLog("0x%08p: Pruning corrupt files (two files referencing the same ea_id #%d) #%d and #%d", handle,
					(int)ea_id, other, (int)i);
				if ((code = hogReadRepair(handle, 20, "Two files referencing the same ea_id", (int)i)) != 0)
					goto end;
				printf_timed("Pruning corrupt files (two files referencing the same ea_id #%d) #%d and #%d\n",
					(int)ea_id, other, (int)i);
				// Nothing tells which of the two entries is the rightful owner of the EA, so both
				// are pruned. The later one loses its link here, so that the EA isn't freed twice.
				ea32PushUnique(&w->prune, other);
				ea32PushUnique(&w->prune, (int)i);
				if (!(flags & HOG_READONLY))
					e->header.headerdata.ea_id = HOG_NO_ID;
			}
			if (bad) {
				hogLog("0x%08p: Pruning corrupt file (missing name or header_data or duplicate files) file %d  ea_id %d",
					handle, (int)i, (int)ea_id);
				if ((code = hogReadRepair(handle, 21, "Corrupt file missing name or header_data or duplicate files",
						 (int)i)) != 0)
					goto end;
				printf_timed("Pruning corrupt file (missing name or header_data or duplicate files) #%d\n", (int)i);
				ea32PushUnique(&w->prune, (int)i);
			}
			if (!w->ea_owner[ea_id])
				w->ea_owner[ea_id] = (int)i + 1;
		}
	}

	for (uint32_t id = ecount; id-- > 1;) {
		HogEAHeader *ea = &handle->ealist[id];
		if ((ea->flags & HOGEA_NOT_IN_USE) || w->ea_owner[id])
			continue;
		hogLog("0x%08p: Pruning unused ea list item #%d", handle, (int)id);
		memset(ea, 0, sizeof(*ea));
		ea->flags = HOGEA_NOT_IN_USE;
		ea32PushUnique(&handle->ea_free_list, (int)id + 1);
	}
	hogSortFreeList(&handle->ea_free_list);

	{
		HogFileListEntry *dle = &handle->filelist[dlno];
		HogEAHeader *dlea = dle->in_use ? hogEntryEA(handle, dle) : NULL;
		const char *name = dlea && !(dlea->flags & HOGEA_NOT_IN_USE) ? hogDataListName(handle, dlea->name_id) : NULL;
		// The header names an entry as the DataList, and that entry's own name has to confirm it.
		// A missing name is final; a different one can be tolerated by a read-only open that
		// allows repairs.
		if (!name) {
			code = hogReadFail(handle, 23, "Corrupt ?DataList entry in Hogg file", (int)dlno, false);
			goto end;
		}
		if (fast_stricmp(name, HOG_DATALIST_NAME) != 0) {
			if (!(flags & HOG_READONLY)) {
				code = hogReadFail(handle, 23, "Corrupt ?DataList entry in Hogg file", (int)dlno, false);
				goto end;
			}
			if ((code = hogReadRepair(handle, 23, "Corrupt ?DataList entry in Hogg file", (int)dlno)) != 0)
				goto end;
		}
	}

	// Space and repairs matter only to a handle that can write. Overlapping entries join the prune
	// list here, the later one together with those it collides with, as it isn't known whose bytes
	// are intact.
	if (!handle->read_only) {
		int *overlaps = NULL;
		hogFileBuildFreeSpace(handle, &overlaps);
		for (int k = 0; k < ea32Size(&overlaps); k++)
			ea32PushUnique(&w->prune, overlaps[k]);
		ea32Destroy(&overlaps);
		if (ea32Size(&w->prune)) {
			if (handle->create_flags & HOG_RAM_CACHED)
				hogFileFreeRAMCache(handle);
			uint8_t saved = handle->guaranteed_no_ops;
			// The deletes below run with data_access held deeper than one, which the depth check
			// would otherwise report.
			handle->guaranteed_no_ops = 1;
			// Last added first.
			for (int k = ea32Size(&w->prune) - 1; k >= 0; k--) {
				int index = w->prune[k];
				HogFileListEntry *e = &handle->filelist[index];
				if (!HK_CHECK(e->in_use, "file_entry->in_use", NULL))
					continue;
				HogEAHeader *ea = hogEntryEA(handle, e);
				if (ea && !(ea->flags & HOGEA_NOT_IN_USE)) {
					// A blob another entry still uses is not freed with this one.
					for (uint32_t o = 0; o < ecount; o++) {
						HogEAHeader *other = &handle->ealist[o];
						if (other == ea || (other->flags & HOGEA_NOT_IN_USE))
							continue;
						if (ea->name_id != HOG_NO_ID &&
							(other->name_id == ea->name_id || other->header_data_id == ea->name_id))
							ea->name_id = HOG_NO_ID;
						if (ea->header_data_id != HOG_NO_ID &&
							(other->name_id == ea->header_data_id || other->header_data_id == ea->header_data_id))
							ea->header_data_id = HOG_NO_ID;
					}
				}
				// Tells the delete to leave the space map alone and not to insist that the entry's
				// name was in the table, since a pruned duplicate's name belongs to the entry that
				// stays.
				handle->doing_delete_during_load_or_repair = 1;
				hogFileModifyDelete(handle, index);
				handle->doing_delete_during_load_or_repair = 0;
			}
			// The worker needs both locks to carry out the deletes, so they are left while the
			// flush waits for it.
			hogLeaveDataAccess(handle);
			hogLeaveFileAccess(handle);
			hogFileModifyFlush(handle);
			hogEnterFileAccess(handle);
			hogEnterDataAccess(handle);
			// Built again from the entries that are left, because the first map had collisions and
			// the deletes didn't update it. It must now be free of overlaps.
			bool clean = hogFileBuildFreeSpace(handle, NULL);
			// clang-format off
			HK_CHECK(clean, "hogFileBuildFreeSpace(handle, NULL)", NULL);
			// clang-format on
			handle->guaranteed_no_ops = saved;
		}
	}

	{
		// Drops blob ids that lead nowhere and then, for writable handles, frees the blobs no EA
		// refers to. Such blobs can remain when a process stopped between adding a blob and
		// writing its entry.
		uint32_t ids = (uint32_t)dataListGetNumEntries(&handle->datalist);
		// The marks serve only the pruning of unused blobs below.
		const bool prune_blobs = !handle->read_only && !(flags & HOG_NO_REPAIR);
		w->referenced = (uint8_t *)hkCalloc(prune_blobs && ids ? ids : 1, 1);
		for (uint32_t id = 0; id < handle->ealist_count; id++) {
			HogEAHeader *ea = &handle->ealist[id];
			if (ea->flags & HOGEA_NOT_IN_USE)
				continue;
			if (ea->name_id != HOG_NO_ID && !hogDataListHolds(handle, ea->name_id)) {
				if ((code = hogReadRepair(handle, 24, "File with invalid filename index", (int)id)) != 0)
					goto end;
				ea->name_id = HOG_NO_ID;
			}
			if (ea->header_data_id != HOG_NO_ID && !hogDataListHolds(handle, ea->header_data_id)) {
				if ((code = hogReadRepair(handle, 25, "File with invalid header data index", (int)id)) != 0)
					goto end;
				ea->header_data_id = HOG_NO_ID;
			}
			if (!prune_blobs)
				continue;
			if (ea->name_id != HOG_NO_ID && ea->name_id < ids)
				w->referenced[ea->name_id] = 1;
			if (ea->header_data_id != HOG_NO_ID && ea->header_data_id < ids)
				w->referenced[ea->header_data_id] = 1;
		}
		if (prune_blobs) {
			DataListJournal j = {0, NULL};
			for (uint32_t id = 0; id < ids; id++) {
				uint32_t size = 0;
				const uint8_t *bytes = (const uint8_t *)dataListLookup(&handle->datalist, (int)id, &size);
				if (!bytes || !size || w->referenced[id])
					continue;
				uint8_t c[6];
				for (int k = 0; k < 6; k++)
					c[k] = (uint32_t)k < size && bytes[k] ? bytes[k] : ' ';
				uint32_t word = size >= 4 ? hogGetU32(bytes) : 0;
				hogLog("0x%08p: Pruning unused data list item #%d: (0x%x) \"%c%c%c%c%c%c...\"", handle, (int)id, word,
					c[0], c[1], c[2], c[3], c[4], c[5]);
				// The frees collect in one diff, which is queued once after the loop.
				dataListFree(&handle->datalist, (int)id, &j);
			}
			if (j.size) {
				if (handle->create_flags & HOG_RAM_CACHED)
					hogFileFreeRAMCache(handle);
				int r = hogFileAddDataListDiff(handle, &j);
				if (r) {
					code = hogReadFail(handle, 16 * r + 14, "Error while pruning invalid DataList entries", 0, false);
					goto end;
				}
			} else {
				hkFree(j.data);
			}
		}
	}

	// Without a DataList journal the file on disk falls behind as soon as names change. The header
	// flag is therefore overwritten while the archive is open and restored by hogFileDestroy after
	// the final write. If the process dies in between, the next open refuses the file for its
	// header flag.
	if (!handle->read_only && !handle->use_dl_journal) {
		uint8_t word[4];
		hogPutU32(word, HOG_HEADER_FLAG_INVALIDATED);
		if (!checkedWriteData(handle, word, 4, 0))
			handle->magic_invalidated = 1;
	}

	if ((flags & HOG_MULTIPLE_READS) && !handle->extra_read_files)
		eaCreate(&handle->extra_read_files);

end:
	// The common exit of success and failure. Buffers go first, then the locks in reverse order.
	hkFree(dl_data);
	hogReadWorkFree(w);
	hkFree(w);
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
	// Waits for the repairs queued above, with no lock held, so that a failed repair still fails
	// the open.
	if (!code)
		code = hogFileModifyFlush(handle);
	if (took_reference)
		hogReleaseMutex(handle, false, false);
	// After the reference is returned, since the teardown checks that none is left. The caller's
	// own destroy then finds a zeroed record and has only that to free.
	if (code)
		hogFileDestroy(handle, 0);
	return code;
}

// ---- The open calls ------------------------------------------------------------------------------

HogFile *hogFileReadEx(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags,
	uint32_t dl_journal_size)
{
	if (err_return)
		*err_return = 0;
	// clang-format off
	if (!HK_CHECK(!(flags & HOG_SKIP_MUTEX), "!(flags & HOG_SKIP_MUTEX)", NULL))
		return NULL;
	// clang-format on
	char fixed[MAX_PATH], redirected[MAX_PATH];
	// Separators and redirects are settled before the shared table is searched, so the various
	// spellings of a path lead to the same handle.
	fast_strcpy_s(fixed, sizeof(fixed), path);
	for (char *p = fixed; *p; p++)
		if (*p == '\\')
			*p = '/';
	hogApplyPathRedirects(fixed, redirected, sizeof(redirected));
	path = redirected;

	// With a handle already open, its flags stay as they are and the caller's are only checked
	// against it. A writable request on a read-only handle tries to reopen it in place. When that
	// isn't possible, or a read-only handle was demanded of a writable one, the reference is given
	// back and the call fails with code 3.
	HogFile *shared = hogFileGetSharedHandleOrLock(path);
	if (shared) {
		hogLog("0x%08p: hogFileRead(%s):Returning cached handle", shared, path);
		if (created_out)
			*created_out = false;
		const char *refusal = NULL;
		if ((flags & HOG_MUST_BE_WRITABLE) && shared->read_only) {
			hogFileReloadAsWritable(shared);
			if (shared->read_only)
				refusal = "Requesting a writable handle to a hogg file which was previously opened read-only.  "
						  "Caller must first close the read-only handle.";
		} else if ((flags & HOG_MUST_BE_READONLY) && !shared->read_only) {
			refusal = "Requesting a read-only handle to a hogg file which was previously opened writable.  Caller "
					  "must first close the writable handle.";
		}
		if (refusal) {
			hogShowError(refusal, path, 3, error_level, NULL, 0);
			if (err_return)
				*err_return = 3;
			hogFileReleaseSharedRef(shared);
			return NULL;
		}
		return shared;
	}

	// The shared-handle lock is held from here to the end. The reader holds
	// the archive's named mutex while it reads (the mutex is not taken
	// twice: a second acquisition in one process waits for the first);
	// a creation takes it around the writing.
	char mutex_name[MAX_PATH];
	ThreadAgnosticMutex *open_mutex = NULL;
	// From here on there is a new record and the table's lock is held, so each way out has to
	// settle both.
	HogFile *handle = hogFileAlloc(error_level, flags);
	int code = 0;
	bool failed = false, silent = false;
	char located[MAX_PATH];
	const char *where = fileIsAbsolutePath(path) ? path : fileLocateRead(path, located, sizeof(located));
	int64_t size = where ? fileSize64(where) : -1;
	// An empty file counts as missing: it is created anew when the flags allow it, and is
	// otherwise an error with code 2.
	if (size > 0) {
		if (created_out)
			*created_out = false;
		code = hogFileReadInternal(path, handle);
		failed = code != 0;
	} else if (flags & (HOG_MUST_EXIST | HOG_READONLY)) {
		// Nothing to read, and nothing may be made: the file stays as it is.
		code = 2;
		failed = true;
		silent = (flags & HOG_MUST_EXIST) != 0;
		hogLog("0x%08p: FAIL_SILENT:%s", handle, "File does not exist");
	} else {
		if (created_out)
			*created_out = true;
		char target[MAX_PATH];
		const char *make = fileIsAbsolutePath(path) ? path : fileLocateWrite(path, target, sizeof(target));
		if (!(flags & HOG_NO_MUTEX))
			open_mutex = threadAgnosticMutexCreate(hogMakeSyncObjectName(path, "", mutex_name, sizeof(mutex_name)));
		if (where)
			remove_UTF8(where);
		// The archive is written by a temporary handle and then read back like an existing one, so
		// a new archive passes the same checks as an old one.
		bool made = hogFileCreateEmpty(make, error_level, flags,
			dl_journal_size ? dl_journal_size : HOG_DEFAULT_DL_JOURNAL_SIZE);
		threadAgnosticMutexDestroy(open_mutex);
		open_mutex = NULL;
		if (made) {
			code = hogFileReadInternal(path, handle);
			failed = code != 0;
		} else {
			hogShowError("Unable to create hogg file! ", path, 1, error_level, NULL, 0);
			code = 1;
			failed = true;
			silent = true; // reported
		}
	}
	if (failed) {
		if (!silent)
			hogShowError("Unable to read from hogg file! ", path, code, error_level, NULL, 0);
		if (err_return)
			*err_return = code;
		// The table's lock is still held by this thread, and the destroy enters it again before
		// the next call lets it go.
		hogFileDestroy(handle, 1);
		hogFileAddSharedHandleAndUnlock(NULL, NULL);
		return NULL;
	}
	hogFileAddSharedHandleAndUnlock(path, handle);
	return handle;
}

HogFile *hogFileReadShared(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags,
	uint32_t dl_journal_size)
{
	// No shared-memory block can be had yet: the ordinary open.
	return hogFileReadEx(path, created_out, error_level, err_return, flags, dl_journal_size);
}

HogFile *hogFileRead(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags)
{
	GlobalType type = GetAppGlobalType();
	if (!IsClient() && type != GLOBALTYPE_GAMESERVER && type != GLOBALTYPE_TESTCLIENT)
		return hogFileReadEx(path, created_out, error_level, err_return, flags, HOG_DEFAULT_DL_JOURNAL_SIZE);
	if (flags & HOG_SHARED_MEMORY)
		return hogFileReadShared(path, created_out, error_level, err_return, flags, HOG_DEFAULT_DL_JOURNAL_SIZE);
	return hogFileReadEx(path, created_out, error_level, err_return, flags, HOG_DEFAULT_DL_JOURNAL_SIZE);
}

// A read-only open that fails because the archive is missing or needs repair gets a second chance:
// one writable open creates or repairs it, and then the read-only open is repeated. Without
// HOG_READONLY it is a plain open.
HogFile *hogFileReadReadOnlySafeEx(const char *path, bool *created_out, int error_level, int *err_return,
	uint32_t flags, uint32_t dl_journal_size)
{
	if (!(flags & HOG_READONLY))
		return hogFileReadEx(path, created_out, error_level, err_return, flags, dl_journal_size);
	int code = 0;
	// Error level 0 keeps the first attempt out of the console, since its failure may be put right
	// below. The level the caller asked for is set on success.
	HogFile *handle = hogFileReadEx(path, created_out, 0, &code, flags, dl_journal_size);
	if (handle) {
		handle->error_level = error_level;
		if (err_return)
			*err_return = 0;
		return handle;
	}
	// Opened once writable, which creates or repairs the archive.
	HogFile *writable = hogFileReadEx(path, created_out, error_level, err_return, flags & ~HOG_READONLY,
		dl_journal_size);
	if (writable)
		hogFileDestroy(writable, 1);
	return hogFileReadEx(path, NULL, error_level, err_return, flags, dl_journal_size);
}

HogFile *hogFileReadReadOnlySafe(const char *path, bool *created_out, int error_level, int *err_return,
	uint32_t flags)
{
	return hogFileReadReadOnlySafeEx(path, created_out, error_level, err_return, flags, HOG_DEFAULT_DL_JOURNAL_SIZE);
}

// Opens an archive embedded in the program. The made-up name with the program's file name and
// resource id serves as the key for sharing. The data lives in memory, so the flags rule out
// writing, repair and the named mutex.
HogFile *hogFileReadFromResource(int resource_id, int error_level, int *err_return, uint32_t flags)
{
	if (err_return)
		*err_return = 0;
	// clang-format off
	if (!HK_CHECK(!(flags & HOG_SKIP_MUTEX), "!(flags & HOG_SKIP_MUTEX)", NULL))
		return NULL;
	// clang-format on
	char exe[MAX_PATH], name[MAX_PATH + 32];
	DWORD n = GetModuleFileNameA(NULL, exe, sizeof(exe));
	exe[n < sizeof(exe) ? n : sizeof(exe) - 1] = 0;
	const char *base = exe;
	for (const char *p = exe; *p; p++)
		if (*p == '/' || *p == '\\')
			base = p + 1;
	quick_sprintf(name, sizeof(name), "?RESOURCE:%s:%d", base, resource_id);
	HogFile *shared = hogFileGetSharedHandleOrLock(name);
	if (shared) {
		hogLog("0x%08p: hogFileReadFromFilePointer(%s):Returning cached handle", shared, name);
		return shared;
	}
	HogFile *handle =
		hogFileAlloc(error_level, flags | HOG_READONLY | HOG_NO_REPAIR | HOG_NO_MUTEX | HOG_RAM_CACHED);
	handle->resource_id = resource_id;
	int code = hogFileReadInternal(name, handle);
	if (code) {
		hogShowError("Unable to read from hogg file! ", name, code, error_level, NULL, 0);
		if (err_return)
			*err_return = code;
		hogFileDestroy(handle, 1);
		hogFileAddSharedHandleAndUnlock(NULL, NULL);
		return NULL;
	}
	hogFileAddSharedHandleAndUnlock(name, handle);
	return handle;
}

// Opens the handle's own path again, which finds it in the shared table and raises its count.
// HOG_MUST_EXIST keeps the call from creating a file should the handle not be there.
HogFile *hogFileAddSharedReference(HogFile *handle)
{
	int code = 0;
	HogFile *again = hogFileRead(handle->filename, NULL, handle->error_level, &code,
		(handle->create_flags & ~HOG_SKIP_MUTEX) | HOG_MUST_EXIST);
	// clang-format off
	HK_CHECK(again == handle && code == 0, "new_handle == handle && !err_return", NULL);
	// clang-format on
	return again;
}

void hogFileLock(HogFile *handle) { hogAcquireMutex(handle); }

// The acquire does the work: its version and timestamp checks reload the lists if another process
// has written. Within an outer reference it only nests and checks nothing.
void hogFileCheckForModifications(HogFile *handle)
{
	hogAcquireMutex(handle);
	hogReleaseMutex(handle, false, false);
}

// ---- Reload --------------------------------------------------------------------------------------

// The stored name of a live slot with a name, else null (no lock, no copy).
static const char *hogSlotName(HogFile *handle, uint32_t index)
{
	if (index >= handle->filelist_count || !handle->filelist[index].in_use)
		return NULL;
	HogEAHeader *ea = hogEntryEA(handle, &handle->filelist[index]);
	if (!ea || (ea->flags & HOGEA_NOT_IN_USE))
		return NULL;
	return hogDataListName(handle, ea->name_id);
}

// The slot must be in use; the caller has made sure by getting a name for it.
static void hogSlotSizeAndTime(HogFile *handle, uint32_t index, uint32_t *size, uint32_t *timestamp)
{
	HogFileListEntry *e = &handle->filelist[index];
	HogEAHeader *ea = hogEntryEA(handle, e);
	*size = ea && ea->unpacksize ? ea->unpacksize : e->header.size;
	*timestamp = e->header.timestamp;
}

// Replaces the lists by what is on disk now, while the handle itself stays where it is. A second
// record reads the archive, the archive's fields are exchanged, and the second record is destroyed
// with the old ones. Returns 0, -1 when the file is gone, or the read's error, in which case the
// old lists remain. Pointers to entries and indices from before are no longer valid.
int hogFileReload(HogFile *handle)
{
	if (hog_verbose)
		printf_timed("Reloading changes to %s...", handle->filename);
	if (!fileExistsEx(handle->filename, 1)) {
		if (hog_verbose)
			printf_timed("deleted!\n");
		// These values make the next acquire see a difference, so the archive is loaded again once
		// the file is back.
		handle->version.value_on_last_release = -1;
		handle->version.value_on_last_get = -1;
		handle->stamp_on_release = (uint32_t)-1;
		return -1;
	}
	// The caller holds the named mutex: the second record reads without it
	// and takes over neither the mutex nor the version record.
	HogFile *fresh = hogFileAlloc(handle->error_level, (handle->create_flags & ~HOG_SKIP_MUTEX) | HOG_NO_MUTEX);
	int code = hogFileReadInternal(handle->filename, fresh);
	if (code) {
		// The lists stay as they were; the next change seen tries again.
		hogShowHandleError(handle, "Failed to read the hogg we're reloading", code, 0);
		hogFileDestroy(fresh, 1);
		return code;
	}
	// The archive's fields change places; what belongs to the process (the
	// mutex and version records, the flags, the locks and events, the
	// callback, the shared references, single-app mode, the queue) stays,
	// in place, so no thread waiting on a lock ever sees its memory move.
#define HOG_SWAP(field)                                                                                              \
	do {                                                                                                             \
		auto t_ = handle->field;                                                                                     \
		handle->field = fresh->field;                                                                                \
		fresh->field = t_;                                                                                           \
	} while (0)
	HOG_SWAP(header);
	HOG_SWAP(filelist);
	HOG_SWAP(num_files);
	HOG_SWAP(filelist_min_count);
	HOG_SWAP(filelist_count);
	HOG_SWAP(filelist_max);
	HOG_SWAP(ealist);
	HOG_SWAP(ealist_min_count);
	HOG_SWAP(ealist_count);
	HOG_SWAP(ealist_max);
	HOG_SWAP(datalist);
	HOG_SWAP(filename);
	HOG_SWAP(resource_id);
	HOG_SWAP(stamp_path);
	HOG_SWAP(archive_size);
	HOG_SWAP(file);
	HOG_SWAP(extra_read_files);
	HOG_SWAP(filemode);
	HOG_SWAP(read_only);
	HOG_SWAP(dl_journal_used);
	HOG_SWAP(op_journal_used);
	HOG_SWAP(fn_to_index_lookup);
	HOG_SWAP(async_new_files);
	HOG_SWAP(file_free_list);
	HOG_SWAP(ea_free_list);
	HOG_SWAP(free_space2);
	HOG_SWAP(flush_each_write);
	HOG_SWAP(use_op_journal);
	HOG_SWAP(use_dl_journal);
	HOG_SWAP(magic_invalidated);
	HOG_SWAP(stamp_registered);
	HOG_SWAP(stamp_on_release);
	HOG_SWAP(warned_file_count);
#undef HOG_SWAP
	// The handle has now seen everything up to the version it last read, so the same change
	// doesn't cause another reload.
	handle->version.value_on_last_release = handle->version.value_on_last_get;
	handle->guaranteed_no_ops = 1;
	if (handle->callback) {
		// Compares old and new slots up to the longer of the two lists. A name that vanished is
		// reported as deleted, and a slot with a different name as one deletion and one addition.
		// The same name is reported only if its size or timestamp changed. The DataList's entry is
		// passed over.
		uint32_t count = handle->filelist_count > fresh->filelist_count ? handle->filelist_count : fresh->filelist_count;
		for (uint32_t i = 0; i < count; i++) {
			const char *now = hogSlotName(handle, i), *before = hogSlotName(fresh, i);
			if ((now && !strcmp(now, HOG_DATALIST_NAME)) || (before && !strcmp(before, HOG_DATALIST_NAME)))
				continue;
			uint32_t size = 0, timestamp = 0;
			if (now)
				hogSlotSizeAndTime(handle, i, &size, &timestamp);
			if (before && !now) {
				handle->callback(handle->callback_user_data, before, 0, 0, -1);
			} else if (before && fast_stricmp(before, now) != 0) {
				handle->callback(handle->callback_user_data, before, 0, 0, -1);
				handle->callback(handle->callback_user_data, now, size, timestamp, (int)i);
			} else if (before) {
				uint32_t old_size, old_time;
				hogSlotSizeAndTime(fresh, i, &old_size, &old_time);
				if (old_size != size || old_time != timestamp)
					handle->callback(handle->callback_user_data, now, size, timestamp, (int)i);
			} else if (now) {
				handle->callback(handle->callback_user_data, now, size, timestamp, (int)i);
			}
		}
	}
	handle->guaranteed_no_ops = 0;
	// The old record's file and lists go; nothing of it is written back.
	fresh->dl_journal_used = 0;
	// Keeps the teardown from treating the old state as unsaved work: it must not write the
	// DataList or the header flag over what another process has put there.
	fresh->magic_invalidated = 0;
	fresh->shared_ref_count = 0;
	hogFileDestroy(fresh, 1);
	if (hog_verbose)
		printf_timed("done.\n");
	return 0;
}

void hogFileReloadAsWritable(HogFile *handle)
{
	// Reopens a read-only handle for writing without changing its address, so the other holders
	// keep theirs. If the reload fails, the old flags return. If the file can be opened only for
	// reading, the reload still succeeds and read_only is set again, which the caller has to
	// check.
	hogAcquireMutex(handle);
	for (;;) {
		// The flags may change only when nothing is queued. The loop ends with data_access held,
		// so nothing can be queued before the reload is over.
		hogFileModifyFlush(handle);
		hogEnterDataAccess(handle);
		if (!handle->mod_ops_head && !handle->async_operation_count)
			break;
		hogLeaveDataAccess(handle);
	}
	uint32_t flags = handle->create_flags;
	uint8_t read_only = handle->read_only;
	handle->create_flags &= ~(HOG_READONLY | HOG_MULTIPLE_READS);
	handle->read_only = 0;
	if (hogFileReload(handle) != 0) {
		// Still the read-only lists and file.
		handle->create_flags = flags;
		handle->read_only = read_only;
	}
	hogLeaveDataAccess(handle);
	hogReleaseMutex(handle, false, false);
}

// ---- Modification calls ---------------------------------------------------------------------------

void hogChecksumAndPackEntry(NewPigEntry *entry)
{
	// The null data that marks a delete passes through untouched.
	if (!entry->data)
		return; // a delete: nothing to checksum or pack
	// Asked for while the contents are still unpacked, and only when the caller supplied none.
	if (!entry->header_data) {
		uint32_t header_size = 0;
		entry->header_data = pigGetHeaderData(entry, &header_size);
		entry->header_data_size = entry->header_data ? header_size : 0;
	}
	pigChecksumAndPackEntry(entry, MEMTRACK_BLOCK_ORDINARY);
}

// Frees the buffer the way its owner asked and clears the pointer, so a second call does nothing.
static void hogFreeEntryBuffer(NewPigEntry *entry)
{
	if (!entry->data)
		return;
	if (entry->free_callback)
		entry->free_callback(entry->data);
	else
		hkFree(entry->data);
	entry->data = NULL;
}

// The number of adds queued for a name that has no entry yet; updates of existing entries are
// counted in the entry's dirty_async instead.
int hogFileGetAsyncNewFileCount(HogFile *handle, const char *name)
{
	hogEnterDataAccess(handle);
	int count = 0;
	if (handle->async_new_files)
		stashFindInt(handle->async_new_files, name, &count);
	hogLeaveDataAccess(handle);
	return count;
}

// Decides by name what an entry means: data for an unknown name adds, data for a known one
// updates, and no data deletes. Deleting an unknown name does nothing and returns 0. The lists
// have changed when it returns, while the disk is still written by the worker; hogFileModifyFlush
// waits for that.
int hogFileModifyUpdateNamedSync2(HogFile *handle, NewPigEntry *entry)
{
	// clang-format off
	if (!HK_CHECK(isValidHogHandle(handle) && !handle->read_only && !(handle->create_flags & HOG_RAM_CACHED),
			"isValidHogHandle(handle) && !handle->read_only && !(handle->create_flags & HOG_RAM_CACHED)", NULL))
		return 1;
	// clang-format on
	hogChecksumAndPackEntry(entry);
	hogAcquireMutex(handle);
	int index = hogFileFindAndLockDA(handle, entry->fname);
	int r = 0;
	if (index < 0) {
		if (entry->data)
			r = hogFileModifyAddNew(entry, handle);
	} else if (entry->data) {
		hogLog("0x%08p: hogFileModifyUpdateNamedSync2:hogFileModifyUpdate: %s data:%08p size:%d  index = %d", handle,
			entry->fname, entry->data, (int)entry->size, index);
		r = hogFileModifyUpdate(handle, index, entry);
	} else {
		hogLog("0x%08p: hogFileModifyUpdateNamedSync2:hogFileModifyDelete: %s data:%08p size:%d  index = %d", handle,
			entry->fname, entry->data, (int)entry->size, index);
		// Set because data_access is already held by the lookup above; hogFileModifyDelete then
		// gives up one level during its wait.
		handle->delete_releases_data_access = 1;
		r = hogFileModifyDelete(handle, index);
	}
	hogLeaveDataAccess(handle);
	hogReleaseMutex(handle, false, false);
	// Repeated here, outside data_access, because the same check inside the calls above returns at
	// once while the section is held.
	hogFileModifyCheckForFlush(handle);
	return r;
}

int hogFileModifyUpdateNamedSync(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	HogDataCallback data_callback)
{
	NewPigEntry entry;
	memset(&entry, 0, sizeof(entry));
	entry.fname = name;
	entry.data = data;
	entry.size = size;
	entry.timestamp = timestamp;
	entry.free_callback = data_callback;
	return hogFileModifyUpdateNamedSync2(handle, &entry);
}

// Refuses a name that already exists with -1; the buffer then still belongs to the caller.
int hogFileModifyAddNew(NewPigEntry *entry, HogFile *handle)
{
	hogChecksumAndPackEntry(entry);
	int index = hogFileFindAndLockDA(handle, entry->fname);
	if (index >= 0) {
		hogLeaveDataAccess(handle);
		return -1;
	}
	int r = hogFileModifyAdd(handle, entry);
	hogLeaveDataAccess(handle);
	hogFileModifyCheckForFlush(handle);
	return r;
}

// Adds an entry whose name is known to be new and whose contents are already packed. Room in both
// lists is made first, then the name and header blob are recorded, and the slot, EA and space
// follow. The queued change goes last and takes over the buffer and the reference.
int hogFileModifyAdd(HogFile *handle, NewPigEntry *entry)
{
	uint32_t stored = entry->pack_size ? entry->pack_size : entry->size;
	uint32_t unpacked = entry->pack_size ? entry->size : 0;
	hogLog("0x%08p: hogFileModifyAdd: %s data:%08p size:%d", handle, entry->fname, entry->data, (int)stored);
	hogAcquireMutex(handle); // kept by the queued mod
	hogEnterDataAccess(handle);
	int r = hogFileFitFileList(handle);
	if (r) {
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return 16 * r + 1;
	}
	if ((r = hogFileFitEAList(handle)) != 0) {
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return 16 * r + 2;
	}
	// Name and header blob share one diff, so they reach the journal together.
	DataListJournal j = {0, NULL};
	int name_id = dataListAdd(&handle->datalist, entry->fname, (uint32_t)strlen(entry->fname) + 1, true, &j);
	int header_id = -1;
	if (entry->header_data && entry->header_data_size)
		header_id = dataListAdd(&handle->datalist, entry->header_data, entry->header_data_size, false, &j);
	if ((r = hogFileAddDataListDiff(handle, &j)) != 0) {
		hogLeaveDataAccess(handle);
		hogReleaseMutex(handle, false, false);
		return 16 * r + 3;
	}
	int index = hogFileAllocFileIndex(handle);
	HogFileListEntry *e = &handle->filelist[index];
	e->header.size = stored;
	e->header.timestamp = entry->timestamp;
	e->header.checksum = entry->checksum[0];
	if (hog_verify_crcs && entry->data) {
		HogOpAddOrUpdate check;
		memset(&check, 0, sizeof(check));
		check.size = stored;
		check.unpacksize = unpacked;
		check.checksum = entry->checksum[0];
		// clang-format off
		HK_CHECK(!stored || hogVerifyEntryChecksum(&check, entry->data), "hogVerifyEntryChecksum", NULL);
		// clang-format on
	}
	// The name table needs the DataList's own copy of the name, as the caller's text may not last.
	const char *stored_name = dataListLookupString(&handle->datalist, name_id, false);
	if (!(handle->create_flags & HOG_NO_ACCESS_BY_NAME)) {
		bool added = storeNameToId(handle, stored_name, index);
		// clang-format off
		HK_CHECK(added, "storeNameToId(handle, stored_name, file_index)", NULL);
		// clang-format on
	}
	int ea_id = hogFileAllocEA(index, handle);
	// Fetched after hogFileAllocEA rather than before, since the list and the id are settled only
	// then.
	HogEAHeader *ea = &handle->ealist[ea_id];
	ea->name_id = (uint32_t)name_id;
	ea->header_data_id = (uint32_t)header_id;
	ea->unpacksize = unpacked;
	uint64_t offset = 0;
	if (stored) {
		offset = hogFileAllocSpace(handle, stored, hogFileDataStartPos(handle));
		if (offset + stored > handle->archive_size)
			hogFileModifyGrowToAtLeast(handle, offset + stored);
	}
	e->header.offset = offset;
	hogLog("0x%08p: Mod:Add file %d Offs:%I64d, size:%d", handle, index, offset, (int)stored);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_ADD;
	HogOpAddOrUpdate *rec = &mod->addOrUpdate.rec;
	rec->file_index = (uint32_t)index;
	rec->size = stored;
	rec->timestamp = entry->timestamp;
	rec->headerdata = e->header.headerdata;
	rec->checksum = entry->checksum[0];
	rec->offset = offset;
	rec->unpacksize = unpacked;
	rec->name_id = (uint32_t)name_id;
	rec->header_data_id = (uint32_t)header_id;
	mod->addOrUpdate.data = entry->data;
	mod->data_callback = entry->free_callback;
	entry->data = NULL;
	// Raised before the change is queued, because the worker takes it off again when it has
	// written the bytes.
	e->dirty++;
	// Counted before the thread can take it off again.
	tfcMemoryInFlightAdd(stored);
	hogFileAddMod(mod, handle, stored + 1);
	if (handle->callback)
		handle->callback(handle->callback_user_data, stored_name, unpacked ? unpacked : stored, entry->timestamp,
			index);
	hogLeaveDataAccess(handle);
	hogFileModifyCheckForFlush(handle);
	return 0;
}

// Makes sure that a free file slot exists before an add goes on. A growth is queued ahead of the
// add itself, so the slot is part of the list on disk by the time it is written.
int hogFileFitFileList(HogFile *handle)
{
	if (ea32Size(&handle->file_free_list))
		return 0;
	hogLog("0x%08p: FitFileList:Growing", handle);
	return hogFileGrowFileAndEAList(handle);
}

int hogFileFitEAList(HogFile *handle)
{
	if (ea32Size(&handle->ea_free_list))
		return 0;
	hogLog("0x%08p: FitEAList:Growing", handle);
	return hogFileGrowFileAndEAList(handle);
}

// Enlarges the two lists of an open archive. Since the lists lie in front of the data, entries in
// the way are moved behind the new end first, then the file is lengthened, and last the resize is
// queued. The worker keeps that order. Returns 0, 1 when a list would exceed 32 bits, or the
// move's error.
int hogFileGrowFileAndEAList(HogFile *handle)
{
	hogLog("0x%08p: GrowFileAndEAList", handle);
	uint32_t files = handle->filelist_count, used = (uint32_t)handle->num_files;
	uint64_t new_files = files;
	// A list grows only if its spare slots are below 5 percent of those in use, by a fifth or at
	// least 16. The EA list does the same below 15 percent.
	if (!used || (double)(files - used) / used < 0.05) {
		new_files = (uint64_t)(files * 1.2);
		if (new_files < (uint64_t)files + 16)
			new_files = (uint64_t)files + 16;
		// The new EA list is written before the old one is given up, so the two must not overlap:
		// the added file slots have to cover the old EA list. With 100 full slots and 100 EAs, 20
		// more slots are 640 bytes but the EAs take 1600, so the list goes to 150 slots.
		if (HOG_FILE_SLOT_SIZE * (new_files - files) < handle->header.ea_list_size)
			new_files = files + (handle->header.ea_list_size + HOG_FILE_SLOT_SIZE - 1) / HOG_FILE_SLOT_SIZE;
		// clang-format off
		HK_CHECK(HOG_FILE_SLOT_SIZE * (new_files - files) >= handle->header.ea_list_size, "new file-list bytes cover the old EA list", NULL);
		// clang-format on
	}
	uint32_t eas = handle->ealist_count, used_eas = eas - (uint32_t)ea32Size(&handle->ea_free_list);
	uint64_t new_eas = eas;
	if (!used_eas || (double)(eas - used_eas) / used_eas < 0.15) {
		new_eas = (uint64_t)(eas * 1.2);
		if (new_eas < (uint64_t)eas + 16)
			new_eas = (uint64_t)eas + 16;
	}
	// Lists of similar length are kept that way, since an entry normally needs a slot in both.
	uint32_t diff = files > eas ? files - eas : eas - files;
	if (new_eas < new_files && diff < 100)
		new_eas = new_files;
	if (new_files < handle->filelist_min_count)
		new_files = handle->filelist_min_count;
	if (new_eas < handle->ealist_min_count)
		new_eas = handle->ealist_min_count;
	if (new_files > 0xFFFFFFFFu / HOG_FILE_SLOT_SIZE || new_eas > 0xFFFFFFFFu / HOG_EA_SLOT_SIZE)
		return 1;
	uint64_t new_ea_pos = HOG_HEADER_SIZE + (uint64_t)handle->header.op_journal_size +
		handle->header.dl_journal_size + HOG_FILE_SLOT_SIZE * new_files;
	uint64_t new_end = new_ea_pos + HOG_EA_SLOT_SIZE * new_eas;
	hogLog("0x%08p: GrowFileAndEAList: FileList:%d->%d EAList:%d->%d", handle, (int)files, (int)new_files, (int)eas,
		(int)new_eas);
	hogAcquireMutex(handle); // kept by the queued resize
	for (uint32_t i = 0; i < handle->filelist_count; i++) {
		HogFileListEntry *e = &handle->filelist[i];
		// Only stored bytes in front of the new end are in the way. An entry without bytes
		// occupies no space and stays.
		if (!hogEntryLive(e) || !e->header.size || e->header.offset >= new_end || e->header.offset >= (1ull << 32))
			continue;
		int r = hogFileMoveFile(handle, (int)i, new_end);
		if (r) {
			hogReleaseMutex(handle, false, false);
			return 16 * r + 1;
		}
	}
	if (new_end > handle->archive_size)
		hogFileModifyGrowToAtLeast(handle, new_end);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_FILELIST_RESIZE;
	HogOpFileListResize *rec = &mod->filelist_resize.rec;
	rec->type = HOJ_FILELIST_RESIZE;
	rec->new_filelist_size = (uint32_t)(HOG_FILE_SLOT_SIZE * new_files);
	// The old position and size are read before the counts change below, because both come from
	// the header that the counts update.
	rec->old_ealist_pos = (uint32_t)hogFileEAListPos(handle);
	rec->old_ealist_size = handle->header.ea_list_size;
	rec->new_ealist_pos = (uint32_t)new_ea_pos;
	rec->new_ealist_size = (uint32_t)(HOG_EA_SLOT_SIZE * new_eas);
	hogFileSetFileListCount(handle, (uint32_t)new_files);
	hogFileSetEAListCount(handle, (uint32_t)new_eas);
	// The image is taken after the new slots exist and shows the EA list as of now, which is the
	// state the changes queued before it lead up to.
	mod->filelist_resize.image = hogFileBuildEAListImage(handle);
	// clang-format off
	HK_CHECK(hogFileEAListPos(handle) == new_ea_pos, "hogFileEAListPos(handle) == new_ealist_pos", NULL);
	// clang-format on
	hogFileAddMod(mod, handle, rec->new_ealist_size ? rec->new_ealist_size : 1);
	return 0;
}

// Queues the move of an entry's bytes to a range at or behind min_offset. The new range is
// reserved before the old one is freed, so the copy can't overlap its source. Until the worker has
// moved the bytes, the dirty count makes readers wait.
int hogFileMoveFile(HogFile *handle, int file_index, uint64_t min_offset)
{
	HogFileListEntry *e = hogFileGetFileEntry(file_index, handle, false, false);
	if (!e) {
		bool removed = file_index >= 0 && (uint32_t)file_index < handle->filelist_count;
		return hogShowHandleError(handle, removed ? "Invalid file index (file removed) " : "Invalid file index ", 1,
			file_index);
	}
	// clang-format off
	if (!HK_CHECK(e->header.size, "file_entry->header.size", NULL))
		return 1;
	// clang-format on
	hogAcquireMutex(handle);
	uint32_t size = e->header.size;
	uint64_t old_offset = e->header.offset;
	uint64_t new_offset = hogFileAllocSpace(handle, size, min_offset);
	if (new_offset + size > handle->archive_size)
		hogFileModifyGrowToAtLeast(handle, new_offset + size);
	hogLog("0x%08p: Mod:Move %d From:%I64d, To: %I64d, size:%d", handle, file_index, old_offset, new_offset, (int)size);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_MOVE;
	mod->move.type = HOJ_MOVE;
	mod->move.file_index = (uint32_t)file_index;
	mod->move.size = size;
	mod->move.old_offset = old_offset;
	mod->move.new_offset = new_offset;
	e->dirty++;
	hogFileAddMod(mod, handle, size + 1);
	hogFileFreeSpace(handle, old_offset, size);
	e->header.offset = new_offset;
	return 0;
}

// Cuts unused space off the end of the file. The reference goes to the queued change, or is
// returned when there is nothing to cut.
int hogFileModifyTruncate(HogFile *handle)
{
	hogEnterDataAccess(handle);
	hogAcquireMutex(handle);
	uint64_t end = handle->free_space2 ? hfst2GetTotalSize(handle->free_space2) : handle->archive_size;
	if (handle->archive_size <= end) {
		hogReleaseMutex(handle, false, false);
	} else {
		hogLog("0x%08p: Mod:Truncate:%I64d", handle, end);
		HogFileMod *mod = hogAllocMod();
		mod->type = HFM_TRUNCATE;
		mod->truncate.newsize = end;
		hogFileAddMod(mod, handle, 4);
		handle->archive_size = end;
	}
	hogLeaveDataAccess(handle);
	return 0;
}

// Rewrites an entry's slots with a new timestamp and leaves its bytes alone: the queued update
// carries no data, so the worker skips the contents and the dirty count isn't raised. An equal
// timestamp queues no write.
int hogFileModifyUpdateTimestamp(HogFile *handle, int file_index, uint32_t timestamp)
{
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	HogFileListEntry *e = hogFileGetFileEntry(file_index, handle, false, false);
	if (!e) {
		bool removed = file_index >= 0 && (uint32_t)file_index < handle->filelist_count;
		hogShowHandleError(handle, removed ? "Invalid file index (file removed) " : "Invalid file index ", 1,
			file_index);
		hogLog("0x%08p: Mod:UpdateTimestamp file %d DOES NOT EXIST", handle, file_index);
		hogLeaveDataAccess(handle);
		hogAsyncReleaseMutex(handle, false);
		return 1;
	}
	if (e->header.timestamp == timestamp) {
		hogLog("0x%08p: Mod:UpdateTimestamp file %d timestamp identical (%d)", handle, file_index, (int)timestamp);
		hogLeaveDataAccess(handle);
		hogAsyncReleaseMutex(handle, false);
		return 0;
	}
	hogLog("0x%08p: Mod:UpdateTimestamp file %d, timestamp:%d->%d", handle, file_index, (int)e->header.timestamp,
		(int)timestamp);
	e->header.timestamp = timestamp;
	HogEAHeader *ea = hogEntryEA(handle, e);
	HogFileMod *mod = hogAllocMod();
	mod->type = HFM_UPDATE;
	HogOpAddOrUpdate *rec = &mod->addOrUpdate.rec;
	rec->file_index = (uint32_t)file_index;
	rec->size = e->header.size;
	rec->timestamp = timestamp;
	rec->headerdata = e->header.headerdata;
	rec->checksum = e->header.checksum;
	rec->offset = e->header.offset;
	rec->unpacksize = ea ? ea->unpacksize : 0;
	rec->name_id = ea ? ea->name_id : HOG_NO_ID;
	rec->header_data_id = ea ? ea->header_data_id : HOG_NO_ID;
	hogFileAddMod(mod, handle, 4);
	const char *name = hogFileGetFileName(handle, file_index);
	if (handle->callback && name)
		handle->callback(handle->callback_user_data, name, rec->unpacksize ? rec->unpacksize : rec->size, timestamp,
			file_index);
	hogLeaveDataAccess(handle);
	hogFileModifyCheckForFlush(handle);
	return 0;
}

static void CALLBACK hogFileModifyUpdateAsyncCallback(ULONG_PTR param)
{
	// The second half of hogFileModifyUpdateNamedAsync2, run on the asynchronous thread. Checksum
	// and packing are done first and without locks. Then the counts made at queueing are taken
	// back, and the entry goes through the ordinary update, which queues the disk work.
	QueuedNewPigEntry *q = (QueuedNewPigEntry *)param;
	HogFile *handle = q->handle;
	// Lets hogFindHeld recognise this thread, which must not wait for adds that it would have to
	// carry out itself.
	s_hogAsyncThreadId = GetCurrentThreadId();
	hogChecksumAndPackEntry(&q->entry);
	// clang-format off
	HK_CHECK(q->entry.data, "entry->data", NULL);
	// clang-format on
	hogEnterFileAccess(handle);
	hogEnterDataAccess(handle);
	// The queued entry is taken out of the totals here; the change queued for it below is counted
	// on its own.
	handle->mod_list_count--;
	handle->mod_list_byte_size -= q->entry.size;
	// Gives back the reference and the count from the queueing. data_access is held outside this
	// call, so a flush can't see the count at 0 before the change below is queued.
	hogReleaseMutex(handle, true, true);
	bool cleared_delete = false;
	if (q->file_index == -1) {
		int count = 0;
		bool found = handle->async_new_files && stashFindInt(handle->async_new_files, q->entry.fname, &count);
		// clang-format off
		HK_CHECK(found && count > 0, "stashFindInt(handle->async_new_files, entry->fname, &count) && count > 0", NULL);
		// clang-format on
		if (found) {
			// The table counts the adds waiting for a name. The last one removes it, which ends
			// the wait in hogFindHeld.
			if (count <= 1)
				stashRemoveInt(handle->async_new_files, q->entry.fname, NULL);
			else
				stashAddInt(handle->async_new_files, q->entry.fname, count - 1, true);
		}
	} else {
		hogUnDirtyFile(q->file_index, handle);
		HogFileListEntry *e = &handle->filelist[q->file_index];
		// clang-format off
		if (HK_CHECK(e->dirty_async > 0, "file_entry->dirty_async > 0", NULL))
			e->dirty_async--;
		// clang-format on
		if (e->queued_for_delete) {
			// Someone deleting the entry has marked it and is waiting for this update to finish.
			// The mark is lifted for the moment, because an update of a marked entry is refused,
			// and is put back afterwards so that the delete can go on.
			e->queued_for_delete = 0;
			cleared_delete = true;
		}
	}
	int r = hogFileModifyUpdateNamedSync2(handle, &q->entry);
	if (r)
		hogFreeEntryBuffer(&q->entry);
	if (cleared_delete && (uint32_t)q->file_index < handle->filelist_count)
		handle->filelist[q->file_index].queued_for_delete = 1;
	hogLeaveDataAccess(handle);
	hogLeaveFileAccess(handle);
	hogFreeQueuedNewPigEntry(q);
}

// Hands the checksum and packing of new contents to another thread. The caller's buffer changes
// hands and entry->data is cleared. Until the entry is processed, the name counts as pending or
// the entry as dirty, so lookups and reads in this process wait for it. A delete has nothing to
// pack and is done directly.
int hogFileModifyUpdateNamedAsync2(HogFile *handle, NewPigEntry *entry)
{
	// clang-format off
	if (!HK_CHECK(isValidHogHandle(handle) && !handle->read_only && !(handle->create_flags & HOG_RAM_CACHED),
			"isValidHogHandle(handle) && !handle->read_only && !(handle->create_flags & HOG_RAM_CACHED)", NULL))
		return 1;
	if (!(entry->flags & PIG_ENTRY_NO_CHECKSUM_OK))
		HK_DEVCHECK(!entry->pack_size || entry->checksum[0], "!entry->pack_size || entry->checksum[0]", NULL);
	// clang-format on
	if (!entry->data)
		return hogFileModifyUpdateNamedSync2(handle, entry);
	QueuedNewPigEntry *q = hogAllocQueuedNewPigEntry();
	q->entry = *entry;
	// The name is kept in the string pool, since the caller's text may be gone when the other
	// thread reads it.
	q->entry.fname = allocAddString(entry->fname);
	entry->data = NULL; // the queued record owns it now
	hogAcquireMutex(handle);
	hogEnterDataAccess(handle);
	// No wait here for the name's pending adds: they are the ones ahead of
	// this one in the queue.
	int index = -1;
	hogFileLookupName(handle, q->entry.fname, &index);
	// Counted before the call is queued, so a flush made right after this returns waits for the
	// entry.
	InterlockedIncrement(&handle->async_operation_count);
	InterlockedIncrement(&s_hogPendingOperations);
	if (index < 0) {
		int count = 0;
		stashFindInt(handle->async_new_files, q->entry.fname, &count);
		stashAddInt(handle->async_new_files, q->entry.fname, count + 1, true);
	} else {
		// dirty makes readers wait and dirty_async makes a delete wait; the second is lowered
		// before the real update is queued, the first again by the worker.
		handle->filelist[index].dirty++;
		handle->filelist[index].dirty_async++;
	}
	// The waiting entry counts towards the queue's limits with its unpacked size, so that many
	// large updates hold their caller back.
	handle->mod_list_count++;
	handle->mod_list_byte_size += q->entry.size;
	hogLeaveDataAccess(handle);
	q->handle = handle;
	q->file_index = index;
	tmQueueUserAPC(hogFileModifyUpdateAsyncCallback, s_hogAsyncThread, (ULONG_PTR)q);
	hogFileModifyCheckForFlush(handle);
	return 0;
}

int hogFileModifyUpdateNamedAsync(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	HogDataCallback data_callback)
{
	NewPigEntry entry;
	memset(&entry, 0, sizeof(entry));
	entry.fname = name;
	entry.data = data;
	entry.size = size;
	entry.timestamp = timestamp;
	entry.free_callback = data_callback;
	return hogFileModifyUpdateNamedAsync2(handle, &entry);
}

bool hogFileAddFileFromDisk(HogFile *handle, const char *disk_path, const char *name)
{
	int size = 0;
	void *file_data = fileAlloc(disk_path, &size);
	// clang-format off
	if (!HK_CHECK(file_data, "file_data", NULL))
		return true;
	// clang-format on
	hogFileModifyUpdateNamedAsync(handle, name, file_data, (uint32_t)size, 0, NULL);
	return true;
}

// Adds the files directly inside a folder under their bare names; folders within it are skipped.
void hogFileAddFolder(HogFile *handle, const char *folder, bool remove_folder)
{
	char pattern[MAX_PATH];
	quick_sprintf(pattern, sizeof(pattern), "%s/*", folder);
	WIN32_FIND_DATAA fd;
	HANDLE find = FindFirstFile_UTF8(pattern, &fd);
	if (find != INVALID_HANDLE_VALUE) {
		do {
			if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				continue;
			char path[MAX_PATH];
			quick_sprintf(path, sizeof(path), "%s/%s", folder, fd.cFileName);
			printf_timed("Adding %s\n", path);
			const char *base = path;
			for (const char *p = path; *p; p++)
				if (*p == '/' || *p == '\\')
					base = p + 1;
			hogFileAddFileFromDisk(handle, path, base);
			printf_timed(" done.\n");
		} while (FindNextFile_UTF8(find, &fd));
		FindClose(find);
	}
	if (remove_folder) {
		// The originals may go only once their contents have been written to the archive, so the
		// queue is emptied before the folder is deleted.
		hogFileModifyFlush(handle);
		deleteDirectoryTree(folder, 1);
	}
}

// ---- Whole-archive walks --------------------------------------------------------------------------

void hogScanAllFiles(HogFile *handle, HogScanCallback fn, void *user_data)
{
	// Calls fn for the named entries in index order until it returns false, leaving out the
	// DataList. One mutex reference spans the walk, so other processes can't change the archive
	// meanwhile. data_access is left before each call, so fn may read or delete entries, and the
	// list's length is read again in each round.
	hogAcquireMutex(handle);
	for (uint32_t i = 0;; i++) {
		hogEnterDataAccess(handle);
		if (i >= handle->filelist_count) {
			hogLeaveDataAccess(handle);
			break;
		}
		HogFileListEntry *e = hogFileWaitForFileData(handle, (int)i, false, false);
		const char *name = e ? hogFileGetFileName(handle, (int)i) : NULL;
		bool special = i == handle->header.datalist_fileno;
		hogLeaveDataAccess(handle);
		if (!e || !name || special)
			continue;
		if (!fn(handle, (int)i, name, user_data))
			break;
	}
	hogReleaseMutex(handle, false, false);
}

static bool hogDeleteOne(HogFile *handle, int index, const char *name, void *user_data)
{
	(void)name;
	(void)user_data;
	hogFileModifyDelete(handle, index);
	return true;
}

void hogDeleteAllFiles(HogFile *handle) { hogScanAllFiles(handle, hogDeleteOne, NULL); }

typedef struct HogVerifyState {
	char **estr;
	bool delete_bad;
	bool ok;
} HogVerifyState;

// Returns true even for a bad entry, so that the walk reports the remaining ones too. Lack of data
// and a wrong checksum get different texts.
static bool hogVerifyOne(HogFile *handle, int index, const char *name, void *user_data)
{
	HogVerifyState *st = (HogVerifyState *)user_data;
	uint32_t count = 0;
	bool crc = false;
	void *data = hogFileExtractEx(handle, index, &count, &crc, 0, 0, 0, 0);
	if (!data || !crc) {
		estrConcatf(st->estr, !data ? "%d:%s: Unable to extract file data\n" : "%d:%s: Checksum on file data is invalid\n",
			index, name);
		st->ok = false;
		if (st->delete_bad)
			hogFileModifyDelete(handle, index);
	}
	hkFree(data);
	return true;
}

// Replaces the caller's text with the findings. With delete_bad, the faulty entries are deleted as
// they are found, but the result still says false.
bool hogFileVerifyToEstr(HogFile *handle, char **estr, bool delete_bad)
{
	estrClear(estr);
	HogVerifyState st = {estr, delete_bad, true};
	hogScanAllFiles(handle, hogVerifyOne, &st);
	if (st.ok)
		estrConcatf(estr, "All files verified OK!");
	return st.ok;
}

// ---- Upgrade --------------------------------------------------------------------------------------

int hogFileUpgrade(HogFile *handle)
{
	// Copies the entries into a new archive beside the old one and swaps the files. Results 1 and
	// 2 come before anything was changed and leave the handle open; 0 and 3 have destroyed it. The
	// name is copied first because the files are renamed after the handle is gone.
	char temp[MAX_PATH + 16], backup[MAX_PATH + 16], archive[MAX_PATH];
	fast_strcpy_s(archive, sizeof(archive), handle->filename);
	quick_sprintf(temp, sizeof(temp), "%s.upgrade_temp", archive);
	quick_sprintf(backup, sizeof(backup), "%s.bak", archive);
	// Leftovers of an earlier attempt are removed. If one of them still exists, the later renames
	// would fail, so the call gives up with 2.
	remove_UTF8(temp);
	remove_UTF8(backup);
	if (GetFileAttributes_UTF8(temp) != INVALID_FILE_ATTRIBUTES ||
		GetFileAttributes_UTF8(backup) != INVALID_FILE_ATTRIBUTES)
		return 2;
	HogFile *fresh = hogFileRead(temp, NULL, handle->error_level, NULL, 0);
	if (!fresh)
		return 1;
	printf_timed("Upgrading %s to new hogg version... ", archive);
	hogAcquireMutex(handle);
	hogAcquireMutex(fresh);
	int total = hogFileGetNumFiles(handle), done = 0, left_out = 0;
	char progress[32] = "";
	for (int i = 0; i < total; i++) {
		const char *name = hogFileGetFileName(handle, i);
		if (!name || hogFileIsSpecialFile(handle, i))
			continue;
		if (!strncmp(name, "autofiles/", 10)) {
			// clang-format off
			HK_DEVCHECK(0, "0", "Hog file upgrading does not support nameless files");
			// clang-format on
			left_out++;
			continue;
		}
		NewPigEntry entry;
		memset(&entry, 0, sizeof(entry));
		entry.fname = name;
		entry.timestamp = hogFileGetFileTimestamp(handle, i);
		uint32_t unpacked = 0, packed = 0, count = 0;
		hogFileGetSizes(handle, i, &unpacked, &packed);
		uint32_t hd_size = 0;
		const void *hd = hogFileGetHeaderData(handle, i, &hd_size);
		// The header data belongs to the old archive's DataList and is copied, so it stays valid
		// while the new archive is being written.
		void *hd_copy = hd && hd_size ? hkMalloc(hd_size) : NULL;
		if (hd_copy)
			memcpy(hd_copy, hd, hd_size);
		entry.header_data = hd_copy;
		entry.header_data_size = hd_copy ? hd_size : 0;
		bool ok = false;
		// Packed entries are carried over as they are. Their checksum covers the unpacked contents
		// and so can't be worked out from these bytes; the stored one goes along. Plain entries
		// are read with a checksum test and may be packed by the add.
		if (packed) {
			entry.data = hogFileExtractCompressedEx(handle, i, &count, 0, 0, 0, 0);
			entry.size = unpacked;
			entry.pack_size = packed;
			entry.checksum[0] = hogFileGetFileChecksum(handle, i);
			entry.flags = PIG_ENTRY_NO_CHECKSUM_OK;
			ok = entry.data && count == packed;
		} else {
			bool crc = false;
			entry.data = hogFileExtractEx(handle, i, &count, &crc, 0, 0, 0, 0);
			entry.size = count;
			ok = entry.data && crc;
		}
		if (ok) {
			hogFileModifyUpdateNamedSync2(fresh, &entry);
		} else {
			Errorf(1, __FILE__, __LINE__, "Error extracting file %s for hog file version upgrade", name);
			hkFree(entry.data);
			left_out++;
		}
		hkFree(hd_copy);
		done++;
		if (done % 10 == 0 || i == total - 1) {
			// The line starts with as many backspaces as the last figure had characters, so the
			// count is rewritten in place on the console.
			size_t back = strlen(progress);
			char line[64 + sizeof(progress)];
			memset(line, '\b', back);
			quick_sprintf(progress, sizeof(progress), "%d/%d", done, total);
			quick_sprintf(line + back, sizeof(line) - back, "%s", progress);
			printf_timed("%s", line);
		}
	}
	if (progress[0]) {
		size_t n = strlen(progress);
		// Steps back over the figure, blanks it and steps back again: a figure of 5 characters
		// takes 15.
		char erase[3 * sizeof(progress) + 1];
		memset(erase, '\b', n);
		memset(erase + n, ' ', n);
		memset(erase + 2 * n, '\b', n);
		erase[3 * n] = 0;
		printf_timed("%s", erase);
	}
	hogReleaseMutex(fresh, false, false);
	hogReleaseMutex(handle, false, false);
	// Both handles are closed before the renames, since Windows won't rename a file that is open
	// without sharing for it. Closing also flushes the new archive.
	hogFileDestroy(fresh, 1);
	hogFileDestroy(handle, 1);
	// The original is set aside before the new file takes its name, so a complete copy exists
	// under one of the names at each moment.
	bool moved = MoveFile_UTF8(archive, backup) && MoveFile_UTF8(temp, archive);
	// clang-format off
	HK_CHECK(moved, "rename(archive, backup) && rename(temp, archive)", NULL);
	// clang-format on
	if (left_out) {
		// What was left out is still in the original, kept as ".bak".
		printf_timed("done, %d entries left out (kept in %s).\n", left_out, backup);
		return 3;
	}
	// The old archive goes only when nothing was left out; otherwise it stays as the one place
	// that still has the missing entries.
	remove_UTF8(backup);
	printf_timed("done.\n");
	return 0;
}
