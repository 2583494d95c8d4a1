// Archive synchronization, comparison and defragmentation.
#include "hogsync.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "hogg.h"
#include "loadprint.h"
#include "mathutil.h"
#include "memtrack.h"
#include "processors.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "superassert.h"
#include "sysutil2.h"
#include "ThreadManager.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"
#include "utils.h"
#include "zutils.h"

// Copies archives through a two-stage pipeline and builds comparison and defragmentation around
// it. hogSync prunes the destinations, queues one SyncAction per entry still needed, and then
// writes results on the calling thread while the workers read, unzip and check entries. The two
// queues are touched only under sync_cs, and an action belongs to whoever took it off a queue. A
// failed action still travels to the done queue, because hogSync counts actions back until all
// have returned. hogDefrag is a hogSync into a temporary file, an optional hogDiff against the
// original, and a rename.
#define SYNC_MEMORY_SLACK (8u << 20)
#define SYNC_WAIT_BUDGET_MS 300000

// One entry to copy: the new entry as it will be written, then where it
// comes from.
typedef struct SyncAction {
	NewPigEntry entry;
	HogFile *source;
	int index;
	uint64_t offset;
	uint8_t failed; // the read failed: nothing to write
} SyncAction;

// Guards both queues. It is initialized once, before the first worker starts, and stays in place
// because the workers loop for good.
static CRITICAL_SECTION sync_cs;
static bool sync_inited;
static SyncAction **sync_actions_todo; // workers take the last
static SyncAction **sync_actions_done; // the writer takes the first
static int sync_thread_count;
static std::atomic<uint64_t> sync_max_memory{0x40000000ull};
static volatile bool sync_unpack;
// Only changes matter, not the value: workers bump it when they ask for and get a buffer, the
// writer before and after a write. A waiting worker that sees it move starts its wait budget
// afresh.
static volatile LONG sync_progress;
// Stored bytes of the reads under way, from the buffer's allocation to the end of the read.
// Entries parked in the done queue are no longer counted; their number is limited in syncHogWorker
// instead.
static std::atomic<int64_t> sync_bytes_in_flight;
static std::atomic<int64_t> sync_peak_in_flight;
static std::atomic<int> sync_memory_waits;
static uint64_t sync_bytes_copied;
static HogSyncStats sync_last_stats;
static HogSyncSleepHook s_sleepHook;
static HogSyncAllocHook s_allocHook;

// Refused once the workers run, since the count has by then fixed the number of threads and also
// sets the done queue's limit. Zero or a negative n becomes 1.
void hogSyncSetThreadCount(int n)
{
	// clang-format off
	HK_CHECK(!sync_inited, "!sync_inited", NULL);
	// clang-format on
	if (!sync_inited)
		sync_thread_count = n > 0 ? n : 1;
}

void hogSyncSetMaxMemory(uint64_t bytes)
{
	// Atomic, so a change during a synchronization is seen by a waiting worker on its next pass.
	sync_max_memory = bytes;
}

void hogSyncSetSleepHookForTest(HogSyncSleepHook fn)
{
	s_sleepHook = fn;
}

void hogSyncSetAllocHookForTest(HogSyncAllocHook fn)
{
	s_allocHook = fn;
}

void hogSyncGetLastStats(HogSyncStats *out)
{
	if (out)
		*out = sync_last_stats;
}

static void syncSleep(DWORD ms)
{
	if (s_sleepHook)
		s_sleepHook(ms);
	else
		Sleep(ms);
}

static void *syncAlloc(const char *name, size_t bytes)
{
	// Buffers from the hook are released with hkFree like the others, so the hook has to return
	// memory that hkFree accepts.
	if (s_allocHook)
		return s_allocHook(name, bytes);
	return memTrackAllocInternal(bytes, MEMTRACK_BLOCK_ORDINARY, 1, __FILE__, __LINE__);
}

// The stored form of a checksum (the first MD5 word) of size bytes, with
// the three further words in digest.
static void syncChecksum(const void *data, uint32_t size, uint32_t digest[4])
{
	// Works on a throwaway entry so that the caller's entry keeps its own data, size and flags;
	// only the checksum words are taken over.
	NewPigEntry e;
	memset(&e, 0, sizeof(e));
	e.data = (void *)data;
	e.size = size;
	e.flags = PIG_ENTRY_STORE_UNCOMPRESSED; // the data stays the caller's
	hogChecksumAndPackEntry(&e);
	memcpy(digest, e.checksum, sizeof(e.checksum));
}

static void syncNoteInFlight(int64_t delta)
{
	int64_t now = (sync_bytes_in_flight += delta);
	// Raises the peak without a lock. A failed exchange reloads peak, so with now 15 and peak 10,
	// another thread storing 20 first ends the loop and 20 stays.
	int64_t peak = sync_peak_in_flight.load();
	while (now > peak && !sync_peak_in_flight.compare_exchange_weak(peak, now)) {
	}
}

// An entry's name when it is a named entry other than "?DataList", else null.
static const char *syncNamedEntry(HogFile *hog, int index)
{
	if (hogFileIsSpecialFile(hog, index))
		return NULL;
	// The id is read inside the archive's data access section, which is left again before the name
	// is fetched. A negative id marks an index without a named entry.
	hogEnterDataAccess(hog);
	int ea = hogFileGetEAIDInternal(hog, index);
	hogLeaveDataAccess(hog);
	if (ea < 0)
		return NULL;
	const char *name = hogFileGetFileName(hog, index);
	if (!name || !strcmp(name, HOG_DATALIST_NAME))
		return NULL;
	return name;
}

// Waits while the capped available memory is short (more than one worker),
// then allocates bytes + 1; null when no buffer could be had.
static void *syncWaitForMemory(const char *name, uint64_t bytes)
{
	InterlockedIncrement(&sync_progress);
	// The budget counts requested sleep, not clock time: each pass subtracts the wait chosen on
	// the pass before. Waits of 400 and then 700 ms without progress leave 298,900 of the 300,000.
	int budget = SYNC_WAIT_BUDGET_MS, wait = 0;
	LONG seen = sync_progress;
	for (;;) {
		budget -= wait;
		wait = randIntBelow(1000);
		uint64_t avail = 0;
		getPhysicalMemory64(NULL, &avail);
		uint64_t cap = sync_max_memory;
		if (avail > cap)
			avail = cap;
		// Any movement in the pipeline means memory may yet be released, so only a stretch without
		// progress uses the budget up.
		LONG now = sync_progress;
		if (now != seen) {
			seen = now;
			budget = SYNC_WAIT_BUDGET_MS;
		}
		int64_t in_flight = sync_bytes_in_flight;
		// The room asked for covers this entry, the slack and what the other reads hold: 100 MiB
		// with 300 MiB in flight needs 408 MiB available. A lone worker skips the test, and once
		// the budget is spent the allocation is tried regardless of the figures.
		if (wait < budget && sync_thread_count > 1 &&
			avail < bytes + SYNC_MEMORY_SLACK + (uint64_t)(in_flight > 0 ? in_flight : 0)) {
			sync_memory_waits++;
			syncSleep((DWORD)wait);
			continue;
		}
		// The extra byte gives an empty entry a real buffer, so null can only mean failure. The
		// comparison keeps a 64-bit size from being cut down by the cast where size_t is narrower.
		void *buf = bytes + 1 <= (uint64_t)SIZE_MAX ? syncAlloc(name, (size_t)bytes + 1) : NULL;
		if (buf)
			return buf;
		// A refused allocation is retried on the same budget, but only with several workers; a
		// single one gives up at once.
		if (sync_thread_count > 1 && wait < budget) {
			syncSleep((DWORD)wait);
			continue;
		}
		return NULL;
	}
}

// Reads one entry of the source into its action (a worker). A read that
// cannot be completed marks the action failed.
static void syncHogDoRead(SyncAction *action, int index, HogFile *source, bool unpack)
{
	NewPigEntry *e = &action->entry;
	// The action was built from an index earlier on, so the name is compared again before anything
	// is read under that index.
	const char *stored_name = hogFileGetFileName(source, index);
	// clang-format off
	if (!HK_CHECK(stored_name && !strcmp(stored_name, e->fname), "!strcmp(hogFileGetFileName(src_hog, index), action->entry.fname)", NULL)) {
		// clang-format on
		action->failed = 1;
		return;
	}
	e->timestamp = hogFileGetFileTimestamp(source, index);
	uint32_t hd_size = 0;
	e->header_data = hogFileGetHeaderData(source, index, &hd_size);
	e->header_data_size = e->header_data ? hd_size : 0;
	uint32_t stored_checksum = hogFileGetFileChecksum(source, index);
	uint32_t size = 0, packed = 0;
	hogFileGetSizes(source, index, &size, &packed);
	// The size as stored in the source: an entry of 1000 bytes packed to 400 needs a 400-byte read
	// buffer. A packed size of 0 means the entry is stored uncompressed.
	uint64_t bytes = packed ? packed : size;
	e->size = size;
	e->pack_size = 0;
	e->flags = packed && !unpack ? PIG_ENTRY_KEEP_COMPRESSED : PIG_ENTRY_STORE_UNCOMPRESSED;

	uint8_t *buf = (uint8_t *)syncWaitForMemory(e->fname, bytes);
	if (!buf) {
		printf_timed("Out of memory, did not recover in 60 seconds\n");
		action->failed = 1;
		return;
	}
	InterlockedIncrement(&sync_progress);
	syncNoteInFlight((int64_t)bytes);
	uint32_t digest[4];
	if (!packed) {
		// The offset recorded when the action was built is passed along, and a short count fails
		// the action instead of writing a partial entry.
		uint32_t count = hogFileExtractBytesEx(source, index, buf, 0, size, action->offset, size, 0, true);
		// clang-format off
		if (!HK_CHECK(count == size, "count == action->entry.size", NULL)) {
			// clang-format on
			hkFree(buf);
			action->failed = 1;
			syncNoteInFlight(-(int64_t)bytes);
			return;
		}
		e->data = buf;
		memset(e->checksum, 0, sizeof(e->checksum));
		// An empty entry keeps the all-zero checksum set above, and its stored checksum is not
		// compared.
		if (size) {
			syncChecksum(buf, size, digest);
			// A mismatch does not fail the action. The entry is still copied, but without its
			// header data and under the checksum of the bytes actually read.
			if (digest[0] != stored_checksum) {
				printf_timed("Checksum failure on %s  (header:%08x data:%08x)               \n", e->fname,
					stored_checksum, digest[0]);
				e->header_data = NULL;
				e->header_data_size = 0;
			}
			memcpy(e->checksum, digest, sizeof(digest));
		}
		sync_bytes_copied += size;
	} else {
		uint32_t count = hogFileExtractRawBytes(source, index, buf, 0, packed, true, action->offset);
		// clang-format off
		if (!HK_CHECK(count == packed, "count == action->entry.pack_size", NULL)) {
			// clang-format on
			hkFree(buf);
			action->failed = 1;
			syncNoteInFlight(-(int64_t)bytes);
			return;
		}
		sync_bytes_copied += packed;
		// Compressed data is unpacked even when it will be written compressed, to prove that it
		// unzips to exactly the recorded size and to check it against the stored checksum, which
		// covers the unpacked bytes.
		uint8_t *out = (uint8_t *)syncAlloc(e->fname, (size_t)size + 1);
		// Goes in as the room in out and comes back as the bytes produced, so a stream that ends
		// early shows up as a different length.
		unsigned int out_len = size;
		int zr = out ? unzipDataEx(out, &out_len, buf, packed, true) : -1;
		if (!out) {
			printf_timed("Out of memory, did not recover in 60 seconds\n");
		} else if (zr != 0 || out_len != size) {
			printf_timed("Data corruption in source hogg file, cannot unzip data.\n");
		}
		if (!out || zr != 0 || out_len != size) {
			hkFree(out);
			hkFree(buf);
			action->failed = 1;
			syncNoteInFlight(-(int64_t)bytes);
			return;
		}
		memset(e->checksum, 0, sizeof(e->checksum));
		// The source supplies only the first word. The other three stay zero unless the checksum
		// is recomputed below.
		e->checksum[0] = stored_checksum;
		if (stored_checksum) {
			syncChecksum(out, size, digest);
			if (digest[0] != stored_checksum) {
				printf_timed("Checksum failure on %s  (header:%08x data:%08x)               \n", e->fname,
					stored_checksum, digest[0]);
				e->header_data = NULL;
				e->header_data_size = 0;
			}
			memcpy(e->checksum, digest, sizeof(digest));
		}
		// Exactly one of the two buffers goes on with the entry and the other is freed here: the
		// unpacked one when unpacking, else the packed one.
		if (unpack) {
			e->data = out;
			hkFree(buf);
			// An entry stored without a checksum gets one when it is written unpacked. Kept
			// compressed, it stays at zero, which the flag in the other branch permits.
			if (!stored_checksum && size)
				syncChecksum(out, size, e->checksum);
		} else {
			e->data = buf;
			e->pack_size = packed;
			e->flags |= PIG_ENTRY_NO_CHECKSUM_OK;
			hkFree(out);
		}
	}
	// Every path that raised the in-flight figure lowers it by the same amount; otherwise later
	// waits would count memory that is no longer being read into.
	syncNoteInFlight(-(int64_t)bytes);
}

static DWORD WINAPI syncHogWorker(void *arg)
{
	(void)arg;
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("syncHogWorker");
		SyncAction *action = NULL;
		EnterCriticalSection(&sync_cs);
		// Holds the readers back when the writer is slower, so that finished buffers do not pile
		// up: 4 workers stop taking work at 108 waiting entries. Reads already under way still
		// finish, so the queue can pass the limit by a few.
		if (eaSize(&sync_actions_done) < 2 * sync_thread_count + 100)
			action = eaPop(&sync_actions_todo);
		LeaveCriticalSection(&sync_cs);
		if (!action) {
			Sleep(1);
		} else {
			// Runs outside the lock; holding it here would let only one worker read at a time and
			// would stall the writer.
			syncHogDoRead(action, action->index, action->source, sync_unpack);
			EnterCriticalSection(&sync_cs);
			eaPush(&sync_actions_done, action);
			LeaveCriticalSection(&sync_cs);
		}
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
	return 0;
}

static void syncStartWorkers(void)
{
	if (sync_inited)
		return;
	sync_inited = true;
	InitializeCriticalSection(&sync_cs);
	// The default applies only when hogSyncSetThreadCount has not set a count, and falls back to 1
	// if no cores are reported.
	if (sync_thread_count <= 0)
		sync_thread_count = getNumRealCpus() > 0 ? getNumRealCpus() : 1;
	for (int i = 0; i < sync_thread_count; i++)
		tmCreateThread(syncHogWorker, NULL, 0, i % 6, "syncHogWorker");
}

static void syncDestName(char *out, int size, const char *base, int i)
{
	// For base "data", index 0 gives "data.hogg" and index 2 gives "data2.hogg"; there is no
	// "data0.hogg".
	if (i == 0)
		quick_sprintf(out, size, "%s.hogg", base);
	else
		quick_sprintf(out, size, "%s%d.hogg", base, i);
}

// Writes one read entry into the first destination with room for it (a
// new one when none has room). True when it was written.
static bool syncFinalizeAction(SyncAction *action, HogFile ***dests, const char *base, uint64_t max_size,
	uint32_t dest_flags, uint32_t dl_journal_size, uint32_t sync_flags)
{
	InterlockedIncrement(&sync_progress);
	NewPigEntry *e = &action->entry;
	// The bytes the entry takes in the archive: the packed size if it stays compressed, else the
	// full size.
	uint64_t bytes = e->pack_size ? e->pack_size : e->size;
	HogFile *hog = NULL;
	for (int i = 0; i < eaSize(dests) && !hog; i++) {
		HogFile *d = (*dests)[i];
		// An archive at its limit can still take an entry into a gap. With max_size 1000 and an
		// archive of 900, an entry of 150 fits only if the largest free range exceeds 150. Without
		// a limit the first destination takes everything.
		if (!max_size || hogFileGetArchiveSize(d) + bytes < max_size || hogFileGetLargestFreeSpace(d) > bytes)
			hog = d;
	}
	if (!hog) {
		char name[MAX_PATH + 32];
		syncDestName(name, sizeof(name), base, eaSize(dests));
		bool created = false;
		// The index is the number of open destinations, so the list must follow the file numbering
		// without gaps. The file has to be new: an existing one was not opened and pruned by
		// hogSync, and the entry then counts as not copied.
		hog = hogFileReadEx(name, &created, 2, NULL, dest_flags | HOG_MUST_BE_WRITABLE, dl_journal_size);
		// clang-format off
		if (!HK_CHECK(hog && created, "bCreated", NULL)) {
			// clang-format on
			if (hog)
				hogFileDestroy(hog, 1);
			return false;
		}
		hogFileSetSingleAppMode(hog, true);
		// Joining the caller's list makes the archive available to later entries and lets hogSync
		// truncate and close it at the end.
		eaPush(dests, hog);
	}
	if (sync_flags & HOGSYNC_UNPACK)
		e->flags = (e->flags & ~PIG_ENTRY_KEEP_COMPRESSED) | PIG_ENTRY_STORE_UNCOMPRESSED;
	int r = hogFileModifyUpdateNamedSync2(hog, e);
	// clang-format off
	HK_DEVCHECK(r == 0, "0==hogFileModifyUpdateNamedSync2(hog_file, &action->entry)", NULL);
	// clang-format on
	InterlockedIncrement(&sync_progress);
	return r == 0;
}

// Descending because workers pop from the end: offsets 900, 500, 100 are taken as 100, 500, 900,
// so the source is read roughly front to back.
static int syncCompareOffsetsDescending(const void *a, const void *b)
{
	const SyncAction *x = *(const SyncAction *const *)a, *y = *(const SyncAction *const *)b;
	if (x->source != y->source)
		return x->source < y->source ? -1 : 1;
	if (x->offset != y->offset)
		return x->offset > y->offset ? -1 : 1;
	return 0;
}

static const char *syncRate(char *buf, int size, uint64_t bytes, double seconds)
{
	// Keeps a copy too short to measure from dividing by zero.
	if (seconds <= 0)
		seconds = 0.0001;
	return formatUnitScaled(unitTableBytes, (int64_t)(bytes / seconds), buf, size);
}

int hogSync(const char *dest_path, const char *src_path, uint64_t max_size, uint32_t dest_flags,
	uint32_t dl_journal_size, uint32_t sync_flags)
{
	// Cleared first, so a call that returns -1 leaves all figures at zero rather than those of the
	// call before.
	memset(&sync_last_stats, 0, sizeof(sync_last_stats));
	size_t dlen = dest_path ? strlen(dest_path) : 0;
	// clang-format off
	if (!HK_CHECK(dlen > 5 && !fast_stricmp(dest_path + dlen - 5, ".hogg"), "strEndsWith(dest_hog, \".hogg\")", NULL))
		// clang-format on
		return -1;
	char base[MAX_PATH + 16];
	fast_strcpy_s(base, sizeof(base), dest_path);
	base[dlen - 5] = 0;
	syncStartWorkers();

	TimerHandle total_timer = timerAlloc();
	loadstart_printf("Opening source (%s)...", src_path);
	// Opened for multiple reads because all the workers extract from this one handle.
	HogFile *src = hogFileRead(src_path, NULL, 2, NULL, HOG_MUST_EXIST | HOG_READONLY | HOG_MULTIPLE_READS);
	if (!src) {
		loadend_printf(" failed.");
		char msg[MAX_PATH + 64];
		quick_sprintf(msg, sizeof(msg), "Error opening source file for syncing : \"%s\"\n", src_path);
		HK_DEVCHECK(0, "0", msg);
		timerFree(total_timer);
		return -1;
	}
	loadend_printf(" done.");
	if (!dl_journal_size)
		dl_journal_size = hogFileGetDLJournalSize(src);

	loadstart_printf("Opening output...");
	HogFile **dests = NULL;
	uint32_t used = (uint32_t)hogFileGetNumUsedFiles(src);
	// The extra share is cut to a whole number: 10 used files reserve 11 places.
	uint32_t reserve = (sync_flags & HOGSYNC_EXACT_RESERVE) ? used : (uint32_t)(used * 1.15);
	for (int i = 0;; i++) {
		char name[MAX_PATH + 32];
		syncDestName(name, sizeof(name), base, i);
		uint32_t flags = dest_flags | HOG_MUST_BE_WRITABLE | (i ? HOG_MUST_EXIST : 0);
		// The first archive may be created, while numbered ones are opened only if present. The
		// first missing number ends the list, so an archive behind a gap is left alone.
		if (i && GetFileAttributes_UTF8(name) == INVALID_FILE_ATTRIBUTES)
			break;
		HogFile *d = hogFileReadEx(name, NULL, 2, NULL, flags, dl_journal_size);
		if (!d)
			break;
		hogFileSetSingleAppMode(d, true);
		hogFileReserveFiles(d, reserve);
		eaPush(&dests, d);
	}
	// clang-format off
	if (!HK_CHECK(eaSize(&dests) > 0, "eaSize(&hogs_dest)", NULL)) {
		// clang-format on
		loadend_printf(" failed.");
		hogFileDestroy(src, 1);
		eaDestroy(&dests);
		timerFree(total_timer);
		return -1;
	}
	loadend_printf(" done.");

	bool skip_mutex = (sync_flags & HOGSYNC_SKIP_MUTEX) != 0;
	if (skip_mutex)
		hogFileSetSkipMutex(src, true);
	else
		hogFileSetSingleAppMode(src, true);

	// Every named source entry, by name: index + 1.
	loadstart_printf("Pruning orphaned and outdated files...");
	int num_src = hogFileGetNumFiles(src);
	StashTable table = stashTableCreateWithStringKeys((uint32_t)(2 * (num_src > 0 ? num_src : 1)), StashDefault);
	for (int i = 0; i < num_src; i++) {
		const char *name = syncNamedEntry(src, i);
		if (!name)
			continue;
		// With duplicate names the first index stays in the table. Later ones are skipped here and
		// again when the actions are built.
		int existing = 0;
		// clang-format off
		if (!HK_DEVCHECK(!stashFindInt(table, name, &existing), "!stashFindInt(htFiles, filename, NULL)", "Duplicate file name in source hogg"))
			// clang-format on
			continue;
		stashAddInt(table, name, i + 1, false);
	}
	int pruned = 0, scanned = 0, total_dest = 0, last_count = -1;
	bool progress_shown = false;
	for (int d = 0; d < eaSize(&dests); d++)
		total_dest += hogFileGetNumFiles(dests[d]);
	for (int d = 0; d < eaSize(&dests); d++) {
		HogFile *hog = dests[d];
		int n = hogFileGetNumFiles(hog);
		for (int i = 0; i < n; i++, scanned++) {
			if (scanned % 500 == 0 && scanned != last_count && scanned) {
				if (!progress_shown)
					printf_timed("\n");
				progress_shown = true;
				last_count = scanned;
				printf_timed("%d/%d (%d of %d hoggs, %d pruned)\r", scanned, total_dest, d + 1, eaSize(&dests), pruned);
			}
			const char *name = syncNamedEntry(hog, i);
			if (!name)
				continue;
			int src_plus1 = 0;
			bool keep = false;
			if (stashFindInt(table, name, &src_plus1)) {
				int s = src_plus1 - 1;
				uint32_t su = 0, du = 0;
				hogFileGetSizes(src, s, &su, NULL);
				hogFileGetSizes(hog, i, &du, NULL);
				// Timestamp, unpacked size and checksum decide; the contents are not read.
				if (hogFileGetFileTimestamp(src, s) == hogFileGetFileTimestamp(hog, i) && su == du &&
					hogFileGetFileChecksum(src, s) == hogFileGetFileChecksum(hog, i)) {
					// What stays in the table after this pass is the list of entries to copy.
					// Removing the name also means that a second copy in a later destination is no
					// longer found and gets deleted, so one copy remains across the set.
					stashRemoveInt(table, name, NULL); // up to date
					keep = true;
				}
			}
			if (!keep) {
				// Outdated copies go before the copying starts, since the new version may land in
				// a different destination and would not replace the old one there.
				hogFileModifyDelete(hog, i);
				pruned++;
			}
		}
		hogFileModifyFlush(hog);
	}
	loadend_printf("done (%d pruned).", pruned);

	loadstart_printf("Determining diff...");
	SyncAction **actions = NULL;
	for (int i = 0; i < num_src; i++) {
		const char *name = syncNamedEntry(src, i);
		int v = 0;
		// The index comparison leaves out later duplicates, whose name leads to the first entry's
		// index.
		if (!name || !stashFindInt(table, name, &v) || v != i + 1)
			continue;
		SyncAction *a = (SyncAction *)hkCalloc(1, sizeof(SyncAction));
		// The name is not copied here, so the source has to stay open until the last action has
		// been written.
		a->entry.fname = name;
		a->source = src;
		a->index = i;
		a->offset = hogFileGetOffset(src, i);
		eaPush(&actions, a);
	}
	stashTableDestroy(table);
	int to_sync = eaSize(&actions);
	loadend_printf(" done (%d to sync).", to_sync);

	loadstart_printf("Sorting...");
	if (to_sync)
		qsort(actions, (size_t)to_sync, sizeof(actions[0]), syncCompareOffsetsDescending);
	EnterCriticalSection(&sync_cs);
	// clang-format off
	HK_CHECK(!eaSize(&sync_actions_todo), "!eaSize(&sync_actions_todo)", NULL);
	// clang-format on
	sync_bytes_copied = 0;
	sync_bytes_in_flight = 0;
	sync_peak_in_flight = 0;
	sync_memory_waits = 0;
	sync_unpack = (sync_flags & HOGSYNC_UNPACK) != 0;
	for (int i = 0; i < to_sync; i++)
		eaPush(&sync_actions_todo, actions[i]);
	LeaveCriticalSection(&sync_cs);
	// Frees the array only; the actions now belong to the queue and are freed one by one after
	// writing.
	eaDestroy(&actions);
	loadend_printf(" done.");

	loadstart_printf("Copying files...");
	TimerHandle copy_timer = timerAlloc(), interval_timer = timerAlloc();
	int written = 0, copied = 0, failed = 0, peak_waiting = 0;
	uint64_t interval_bytes = 0;
	float last_line = -1.0f;
	char rate[64] = "", average[64];
	bool copy_line_shown = false;
	// Counts failed actions as well as copied ones, so the loop ends when every queued action has
	// come back and no worker still uses the source.
	while (written < to_sync) {
		SyncAction *a = NULL;
		EnterCriticalSection(&sync_cs);
		int waiting = eaSize(&sync_actions_done);
		if (waiting > peak_waiting)
			peak_waiting = waiting;
		if (waiting)
			a = eaRemove(&sync_actions_done, 0);
		LeaveCriticalSection(&sync_cs);
		if (!a) {
			Sleep(1);
			continue;
		}
		if (!a->failed && syncFinalizeAction(a, &dests, base, max_size, dest_flags, dl_journal_size, sync_flags))
			copied++;
		else
			failed++;
		hkFree(a);
		written++;
		float elapsed = timerElapsed(copy_timer);
		// Time is checked only at every hundredth entry, and the final entry prints in any case.
		if ((written % 100 == 0 && elapsed - last_line >= 0.25f) || written == to_sync) {
			uint64_t now_bytes = sync_bytes_copied;
			float interval = timerElapsed(interval_timer);
			if (interval > 1.0f || !rate[0]) {
				syncRate(rate, sizeof(rate), now_bytes - interval_bytes, interval);
				interval_bytes = now_bytes;
				timerStart(interval_timer);
			}
			syncRate(average, sizeof(average), now_bytes, elapsed);
			if (!copy_line_shown)
				printf_timed("\n");
			copy_line_shown = true;
			last_line = elapsed;
			printf_timed("%d/%d  (%1.2fs total, %s/s, %s/s average)  \r", written, to_sync, elapsed, rate, average);
		}
	}
	char amount[64];
	printf_timed("\n");
	loadend_printf("done (%d copied, %s).", copied,
		formatUnitScaled(unitTableBytes, (int64_t)sync_bytes_copied, amount, sizeof(amount)));

	loadstart_printf("Closing...");
	if (skip_mutex)
		hogFileSetSkipMutex(src, false);
	// Possible only now that no read is outstanding, since the actions hold the source handle and
	// names from it.
	hogFileDestroy(src, 1);
	for (int d = 0; d < eaSize(&dests); d++) {
		hogFileModifyTruncate(dests[d]);
		hogFileDestroy(dests[d], 1);
	}
	eaDestroy(&dests);
	float total = timerElapsed(total_timer);
	loadend_printf("done (%1.2fs total, %s/s).", total,
		syncRate(rate, sizeof(rate), sync_bytes_copied, timerElapsed(copy_timer)));
	timerFree(copy_timer);
	timerFree(interval_timer);
	timerFree(total_timer);

	sync_last_stats.pruned = pruned;
	sync_last_stats.to_copy = to_sync;
	sync_last_stats.copied = copied;
	sync_last_stats.not_copied = failed;
	sync_last_stats.bytes_copied = sync_bytes_copied;
	sync_last_stats.peak_bytes_in_flight = sync_peak_in_flight;
	sync_last_stats.peak_waiting = peak_waiting;
	sync_last_stats.memory_waits = sync_memory_waits;
	return failed;
}

// ---- Comparison ---------------------------------------------------------------------------------

typedef struct DiffRecord {
	const char *name;
	int first_index; // -1: absent
	int second_index;
	uint64_t first_offset;
	uint64_t second_offset;
} DiffRecord;

// Orders records by the smaller of their offsets: 500 in the first and 200 in the second sorts at
// 200. A missing side counts as the maximum, so its zero offset does not pull the record to the
// front.
static uint64_t diffKey(const DiffRecord *r)
{
	uint64_t a = r->first_index >= 0 ? r->first_offset : UINT64_MAX;
	uint64_t b = r->second_index >= 0 ? r->second_offset : UINT64_MAX;
	return a < b ? a : b;
}

static int diffCompare(const void *a, const void *b)
{
	uint64_t x = diffKey((const DiffRecord *)a), y = diffKey((const DiffRecord *)b);
	return x < y ? -1 : x > y ? 1 : 0;
}

static void diffSetMode(HogFile *hog, bool skip_mutex, bool on)
{
	if (skip_mutex)
		hogFileSetSkipMutex(hog, on);
	else
		hogFileSetSingleAppMode(hog, on);
}

int hogDiff(const char *first_path, const char *second_path, int verbose, uint32_t flags)
{
	if (verbose)
		loadstart_printf("Loading hogs to diff...");
	HogFile *first = hogFileRead(first_path, NULL, 1, NULL, HOG_MUST_EXIST | HOG_READONLY);
	// Opened only if the first one was, so the message below names the archive that really failed.
	HogFile *second = first ? hogFileRead(second_path, NULL, 1, NULL, HOG_MUST_EXIST | HOG_READONLY) : NULL;
	if (verbose)
		loadend_printf(" done.");
	if (!first || !second) {
		printf_timed("Failed to open %s\n", first ? second_path : first_path);
		if (first)
			hogFileDestroy(first, 1);
		return -1;
	}
	bool skip_mutex = (flags & HOGDIFF_SKIP_MUTEX) != 0;
	// The same path twice gives one shared handle with two references.
	diffSetMode(first, skip_mutex, true);
	if (second != first)
		diffSetMode(second, skip_mutex, true);

	if (verbose)
		loadstart_printf("Generating diff...");
	int n1 = hogFileGetNumFiles(first), n2 = hogFileGetNumFiles(second);
	// n1 + n2 is the worst case, with no name in common; the extra record keeps the request above
	// zero for two empty archives.
	DiffRecord *recs = (DiffRecord *)hkCalloc((size_t)(n1 + n2 + 1), sizeof(DiffRecord));
	int count = 0;
	for (int i = 0; i < n1; i++) {
		const char *name = syncNamedEntry(first, i);
		if (!name)
			continue;
		DiffRecord *r = &recs[count++];
		r->name = name;
		r->first_index = i;
		r->first_offset = hogFileGetOffset(first, i);
		r->second_index = hogFileFind(second, name);
		r->second_offset = r->second_index >= 0 ? hogFileGetOffset(second, r->second_index) : 0;
	}
	for (int i = 0; i < n2; i++) {
		const char *name = syncNamedEntry(second, i);
		// Names found in both archives already have a record from the first loop, so only those
		// missing from the first are added.
		if (!name || hogFileFind(first, name) >= 0)
			continue;
		DiffRecord *r = &recs[count++];
		r->name = name;
		r->first_index = -1;
		r->second_index = i;
		r->second_offset = hogFileGetOffset(second, i);
	}
	if (verbose) {
		loadend_printf(" done (%d unique files).", count);
		loadstart_printf("Sorting...");
	}
	qsort(recs, (size_t)count, sizeof(DiffRecord), diffCompare);
	if (verbose) {
		loadend_printf(" done.");
		printf_timed("Comparing...\n");
	}

	int result = 0;
	TimerHandle timer = timerAlloc();
	float last_line = 0;
	for (int k = 0; k < count; k++) {
		const DiffRecord *r = &recs[k];
		if (r->first_index < 0) {
			printf_timed("%s: Exists in second hog only\n", r->name);
			result = -1;
		} else if (r->second_index < 0) {
			printf_timed("%s: Exists in first hog only\n", r->name);
			result = -1;
		} else {
			uint32_t u1 = 0, p1 = 0, u2 = 0, p2 = 0;
			hogFileGetSizes(first, r->first_index, &u1, &p1);
			hogFileGetSizes(second, r->second_index, &u2, &p2);
			// The packed sizes count too, so equal contents stored compressed in one archive and
			// plain in the other are reported as different.
			if (u1 != u2 || p1 != p2) {
				printf_timed("%s: Different sizes - first:%d/%d  second:%d/%d\n", r->name, (int)u1, (int)p1, (int)u2,
					(int)p2);
				result = -1;
			}
			uint32_t t1 = hogFileGetFileTimestamp(first, r->first_index);
			uint32_t t2 = hogFileGetFileTimestamp(second, r->second_index);
			if (!(flags & HOGDIFF_IGNORE_TIMESTAMPS) && t1 != t2) {
				printf_timed("%s: Different timestamps - first:%d  second:%d\n", r->name, (int)t1, (int)t2);
				result = -1;
			}
			uint32_t c1 = hogFileGetFileChecksum(first, r->first_index);
			uint32_t c2 = hogFileGetFileChecksum(second, r->second_index);
			// Only a warning that leaves the result alone; the byte comparison below decides. A
			// zero means that no checksum was stored.
			if (c1 && c2 && c1 != c2 && verbose >= 2)
				printf_timed("Warning:%s: Different checksums - first:0x%08x  second:0x%08x\n", r->name, c1, c2);
			if (u1 == u2) {
				uint32_t n_a = 0, n_b = 0;
				char *a = (char *)hogFileExtract(first, r->first_index, &n_a, NULL);
				char *b = (char *)hogFileExtract(second, r->second_index, &n_b, NULL);
				// clang-format off
				HK_CHECK(n_a == n_b, "count1 == count2", NULL);
				// clang-format on
				if (n_a != n_b || (n_a && (!a || !b || memcmp(a, b, n_a)))) {
					printf_timed("%s: data differs between two hogs\n", r->name);
					result = -1;
				}
				hkFree(a);
				hkFree(b);
			}
		}
		if (verbose) {
			float now = timerElapsed(timer);
			if (now - last_line > 1.0f || k == count - 1) {
				last_line = now;
				printf_timed("%d/%d (%1.1f%%)    \r", k + 1, count, 100.0 * (k + 1) / count);
			}
		}
	}
	timerFree(timer);
	hkFree(recs);
	if (skip_mutex) {
		hogFileSetSkipMutex(first, false);
		if (second != first)
			hogFileSetSkipMutex(second, false);
	}
	// Each open is matched by one destroy, also when both names are the same handle, so the second
	// reference is still valid for the next line.
	hogFileDestroy(second, 1);
	hogFileDestroy(first, 1);
	return result;
}

// ---- Defragmentation ------------------------------------------------------------------------------

int hogDefrag(const char *path, uint32_t dl_journal_size, uint32_t sync_flags, char *temp_name_out,
	int temp_name_size)
{
	if (gMasterDiskLayoutInited)
		return 0;
	char temp[MAX_PATH + 16];
	// The 16 bytes held back leave room for ".temp.hogg" and its terminator even after a path
	// without extension.
	fast_strcpy_s(temp, sizeof(temp) - 16, path);
	char *dot = strrchr(temp, '.');
	char *slash = strrchr(temp, '/'), *bslash = strrchr(temp, '\\');
	// A dot in a directory name is no extension: "a.b/file" becomes "a.b/file.temp.hogg", not
	// "a.temp.hogg".
	if (!dot || (slash && dot < slash) || (bslash && dot < bslash))
		dot = temp + strlen(temp);
	fast_strcpy_s(dot, (int)(sizeof(temp) - (size_t)(dot - temp)), ".temp.hogg");
	// hogSync would open a leftover file and reuse it, so the rewrite goes ahead only once the
	// name is free.
	if (GetFileAttributes_UTF8(temp) != INVALID_FILE_ATTRIBUTES) {
		remove_UTF8(temp);
		if (GetFileAttributes_UTF8(temp) != INVALID_FILE_ATTRIBUTES) {
			HK_CHECK(0, "0", "hogDefrag - failed to remove existing temporary file");
			return -1;
		}
	}
	// clang-format off
	HK_CHECK(!hogFileIsOpenInMyProcess(path) && !hogFileIsOpenInMyProcess(temp), "!hogFileIsOpenInMyProcess(hogFileName) && !hogFileIsOpenInMyProcess(tempName)", NULL);
	// clang-format on
	int r = hogSync(temp, path, 0, HOG_APPEND_ONLY | HOG_NO_JOURNAL, dl_journal_size, sync_flags);
	// clang-format off
	HK_CHECK(!hogFileIsOpenInMyProcess(path) && !hogFileIsOpenInMyProcess(temp), "!hogFileIsOpenInMyProcess(hogFileName) && !hogFileIsOpenInMyProcess(tempName)", NULL);
	// clang-format on
	if (r != 0) {
		// An entry that could not be copied exists only in the original.
		remove_UTF8(temp);
		return r;
	}
	// clang-format off
	HK_CHECK(GetFileAttributes_UTF8(temp) != INVALID_FILE_ATTRIBUTES, "fileExists(tempName)", NULL);
	// clang-format on
	if (sync_flags & HOGSYNC_VERIFY) {
		// Runs before the rename, while the original still exists to compare with. Timestamps are
		// compared as well.
		int diff = hogDiff(path, temp, 1, (sync_flags & HOGSYNC_SKIP_MUTEX) ? HOGDIFF_SKIP_MUTEX : 0);
		// clang-format off
		if (!HK_CHECK(diff == 0, "diff==0", NULL)) {
			// clang-format on
			remove_UTF8(temp);
			return -1;
		}
	}
	// Filled in even when the temporary file is then moved away; the file exists under this name
	// afterwards only with HOGSYNC_KEEP_BOTH.
	if (temp_name_out && temp_name_size > 0)
		fast_strcpy_s(temp_name_out, temp_name_size, temp);
	if (!(sync_flags & HOGSYNC_KEEP_BOTH)) {
		// One step: the name holds the original or the new archive, never
		// neither.
		if (!MoveFileEx_UTF8(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
			HK_CHECK(0, "0", "hogDefrag - failed to rename temporary file to original name");
			return -1;
		}
	}
	return 0;
}
