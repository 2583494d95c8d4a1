// Master disk layout (see MasterDiskLayout.h).
#include <windows.h>

#include "MasterDiskLayout.h"
#include "MasterDiskLayout_h_ast.h"

#include <string.h>

#include "FolderCache.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "zutils.h"

// Serves game files out of large chunk files, using a table of file locations loaded at start.
// Loading turns stored indexes into pointers, opens the chunks and gives folder_cache the tree and
// a path table, which masterDiskLayoutFind searches. A read brings the file's whole clump into a
// block of a 256-slot ring, then copies or inflates the file from it, so files of one clump can
// share a disk read while the block stays. Background reads end in a completion routine, which
// runs only while the starting thread waits alertably. A recursive lock guards the ring and the
// file handle slots.
uint8_t gMasterDiskLayoutSwitch;
AUTO_CMD_INT(gMasterDiskLayoutSwitch, MasterDiskLayout) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;

// One waiting or running background request. The OVERLAPPED comes first:
// the completion routine gets it back.
typedef struct MdlRequest {
	// The system writes here until the read completes, so the request lives on the heap and must
	// not be freed or moved before then.
	OVERLAPPED ov;
	MasterDiskLayoutCallback callback;
	MasterDiskFileLocation *loc;
	void *userData;
	// Kept so that the completion routine can close a loose file's handle.
	HANDLE handle;
} MdlRequest;

// A clump's bytes behind a 16-byte head.
typedef struct MdlRawData {
	// Lets eviction clear the clump's pointer, so that no clump is left pointing at a freed block.
	struct MdlRawData **owner; // the clump's raw_data field
	// Requests for the same clump that came in while it was being read. A block with waiters is
	// not evicted.
	MdlRequest **waiters;
	uint8_t status; // 0 reading, 1 read, 2 handed out
	uint32_t size;  // of the allocation
	char data[1];
} MdlRawData;

enum { MDL_READING = 0, MDL_READ = 1, MDL_HANDED_OUT = 2 };
#define MDL_RAW_HEAD 16
#define MDL_RING 256
#define MDL_DEFAULT_START_TRIES 8
#define MDL_DEFAULT_EVICT_TRIES 2000

// An open file is a private, fully unpacked copy in memory. cur stays between start and end, and a
// slot whose loc is null is free.
struct MdlFileHandle {
	MasterDiskFileLocation *loc;
	char *cur;
	char *end;
	char *start;
};

static MasterDiskLayout *s_layout;
static CRITICAL_SECTION MasterDiskCritSec;
static LONG s_lockMade;
// Blocks in order of loading. s_ringNext is the slot to fill next, so once the ring is full it
// holds the oldest block.
static MdlRawData *s_ring[MDL_RING];
static int s_ringNext;
// Counts blocks put in since the layout was set up; evicting or removing one does not lower it.
static int s_ringLoaded;
// Sums the allocation sizes of the blocks now in the ring, so it is a little more than their clump
// bytes.
static int64_t s_ringBytes;
// Counts waiting requests as well as started reads. It goes up once per request and down once,
// just before that request's callback.
static volatile LONG s_outstanding;
static int s_debug;
static int s_startTries = MDL_DEFAULT_START_TRIES, s_evictTries = MDL_DEFAULT_EVICT_TRIES;
static MdlFileHandle *mdl_file_handles;
// One past the highest slot used so far. Closing a file does not lower it; masterDiskLayoutDestroy
// uses it to bound its sweep.
static int s_handleMax;

static void mdlLockMake(void)
{
	// Only the caller that changes the flag from 0 to 1 initializes the section, so repeated calls
	// leave a lock in use alone.
	if (InterlockedCompareExchange(&s_lockMade, 1, 0) == 0)
		InitializeCriticalSection(&MasterDiskCritSec);
}

// mdlLockMake must have run before. The section is recursive: mdl_fopen holds it while
// masterDiskLayoutReadFileLoc takes it again, and each lock needs its own unlock.
static void mdlLock(void) { EnterCriticalSection(&MasterDiskCritSec); }

static void mdlUnlock(void) { LeaveCriticalSection(&MasterDiskCritSec); }

// Null until loading has succeeded, and again after masterDiskLayoutDestroy.
MasterDiskLayout *masterDiskLayoutGet(void) { return gMasterDiskLayoutInited ? s_layout : NULL; }

void masterDiskLayoutSetDebug(int on) { s_debug = on; }

void masterDiskLayoutSetTriesForTest(int startTries, int evictTries)
{
	// Zero or a negative count brings the default back.
	s_startTries = startTries > 0 ? startTries : MDL_DEFAULT_START_TRIES;
	s_evictTries = evictTries > 0 ? evictTries : MDL_DEFAULT_EVICT_TRIES;
}

// Exchanging 0 for 0 changes nothing; it is an atomic read of the counter.
int masterDiskLayoutOutstandingReads(void) { return (int)InterlockedCompareExchange(&s_outstanding, 0, 0); }

void masterDiskLayoutRingStats(int *loadedCount, int64_t *bytesHeld)
{
	if (loadedCount)
		*loadedCount = s_ringLoaded;
	if (bytesHeld)
		*bytesHeld = s_ringBytes;
}

// ---- Load ------------------------------------------------------------------------------

static FolderNode *mdlNodeAt(MasterDiskLayout *layout, int index)
{
	// An index outside the table, such as -1, becomes a null link.
	return index >= 0 && index < eaSize(&layout->files) ? &layout->files[index]->node : NULL;
}

// Replaces the stored indexes of one entry with pointers. All files must be loaded already, since
// a link may point to a later entry.
static void mdlFixUp(MasterDiskLayout *layout, MasterDiskFileLocation *loc)
{
	loc->node.next = mdlNodeAt(layout, loc->next_index);
	loc->node.prev = mdlNodeAt(layout, loc->prev_index);
	loc->node.contents = mdlNodeAt(layout, loc->contents_index);
	loc->node.contents_tail = mdlNodeAt(layout, loc->contents_tail_index);
	loc->node.parent = mdlNodeAt(layout, loc->parent_index);
	// With a clump table, pig_index selects a clump that several files may share, and the file's
	// offset counts from the start of that clump. An index out of range leaves the clump null, and
	// reads of such a file give no bytes.
	if (eaSize(&layout->clump)) {
		loc->clump =
			loc->pig_index >= 0 && loc->pig_index < eaSize(&layout->clump) ? layout->clump[loc->pig_index] : NULL;
		return;
	}
	// The two roots, directories and entries without a path have no bytes to read, so they get no
	// clump.
	if (loc == &layout->root || loc == &layout->root_tail || !loc->path || loc->node.is_dir)
		return;
	// Without a clump table each file becomes its own clump. A file at offset 4096 with 300 packed
	// bytes gets a clump at 4096 of size 300, and its own offset becomes 0, because unpacking adds
	// it to the start of the clump's bytes.
	MasterDiskClump *c = (MasterDiskClump *)hkCalloc(1, sizeof(MasterDiskClump));
	c->chunkid = loc->pig_index;
	c->offset = loc->offset;
	c->size = loc->packed_size;
	loc->offset = 0;
	loc->clump = c;
	// The layout remembers these clumps because masterDiskLayoutDestroy has to free them one by
	// one.
	eaPush(&layout->runtimeClumps, c);
}

// Packed mode reads the table from inside the hogg and takes chunk names relative to the
// masterdisk folder. The other mode reads a plain file and uses the chunk names as they stand.
static int masterDiskLayoutLoad(MasterDiskLayout *layout, const char *gameDir, int packed)
{
	char path[MAX_PATH];
	int ok;
	if (packed) {
		quick_sprintf(path, sizeof(path), "%s/masterdisk/gmasterDisk.hogg", gameDir);
		ok = ParserReadBinaryFileFromHogg(path, "foldercacheClumps.bin", parse_MasterDiskLayout, layout, NULL, NULL,
			NULL, NULL, 0, 0, 0, 0, 0);
	} else {
		quick_sprintf(path, sizeof(path), "%s/masterdisk/foldercache.bin", gameDir);
		ok =
			ParserOpenReadBinaryFile(NULL, path, parse_MasterDiskLayout, layout, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0);
	}
	if (!ok) {
		// clang-format off
		HK_CHECK(0, "0 && \"Could not initialize masterdisklayout\"", NULL);
		// clang-format on
		return 0;
	}
	for (int i = 0; i < eaSize(&layout->files); i++)
		mdlFixUp(layout, layout->files[i]);
	mdlFixUp(layout, &layout->root);
	mdlFixUp(layout, &layout->root_tail);
	for (int i = 0; i < eaSize(&layout->hogOrChunkName); i++) {
		char chunk[MAX_PATH];
		if (packed)
			quick_sprintf(chunk, sizeof(chunk), "%s/masterdisk/%s", gameDir, layout->hogOrChunkName[i]);
		else
			quick_sprintf(chunk, sizeof(chunk), "%s", layout->hogOrChunkName[i]);
		// Opened for overlapped use, which ReadFileEx requires. Each read carries its own
		// position, so all reads of a chunk can share this handle.
		HANDLE h = CreateFile_UTF8(chunk, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
			OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
		if (h == INVALID_HANDLE_VALUE) {
			printf_timed("Opening (%s) Error %x\n", chunk, (unsigned)GetLastError());
			HK_CHECK(0, "0", NULL);
		}
		// A failed open is pushed too: a clump's chunkid indexes this array, so leaving out one
		// entry would shift all later chunks.
		eaPush(&layout->chunkOrHogHandles, (void *)h);
	}
	return 1;
}

// Takes nothing: the bytes stay in async_read_data until the first read of the file picks them up.
// The pointer prints as null when the load failed.
static void mdlFevLoaded(MasterDiskFileLocation *loc, void *)
{
	printf_timed("Loaded %s %p\n", loc->path, loc->async_read_data);
}

static const FileWrapperLayoutCalls *mdlCalls(void);

int masterDiskLayoutInitFrom(const char *gameDir, int packed)
{
	mdlLockMake();
	// Zeroed is the empty layout (its tables have no defaults): loading may
	// come before the start-up steps that plan struct creation.
	MasterDiskLayout *layout = (MasterDiskLayout *)hkCalloc(1, sizeof(MasterDiskLayout));
	if (!masterDiskLayoutLoad(layout, gameDir, packed)) {
		printf_timed("FAILED TO INIT MASTER DISK LAYOUT\n");
		for (int i = 0; i < eaSize(&layout->chunkOrHogHandles); i++)
			if ((HANDLE)layout->chunkOrHogHandles[i] != INVALID_HANDLE_VALUE)
				CloseHandle((HANDLE)layout->chunkOrHogHandles[i]);
		eaDestroy(&layout->chunkOrHogHandles);
		StructDestroy(parse_MasterDiskLayout, layout);
		return 0;
	}
	// The layout, ring and folder cache must all be set before the preload at the end, which finds
	// files by path and puts blocks into the ring.
	s_layout = layout;
	memset(s_ring, 0, sizeof(s_ring));
	s_ringNext = s_ringLoaded = 0;
	s_ringBytes = 0;
	printf_timed("MASTER DISK LAYOUT INITED");
	gMasterDiskLayoutInited = 1;
	fileWrapperSetLayoutCalls(mdlCalls());
	// clang-format off
	HK_CHECK(!folder_cache, "!folder_cache", NULL);
	// clang-format on
	if (!folder_cache)
		folder_cache = FolderCacheCreate();
	folder_cache->root = &layout->root.node;
	folder_cache->root_tail = &layout->root_tail.node;
	int n = eaSize(&layout->files);
	// The table is created for at least one entry even when the layout has no files.
	folder_cache->htAllFiles = stashTableCreateWithStringKeys((uint32_t)(n ? n : 1), StashDefault);
	for (int i = 0; i < n; i++)
		if (layout->files[i]->path)
			stashAddPointer(folder_cache->htAllFiles, layout->files[i]->path, layout->files[i], true);
	// Starts a background load for each path ending in ".fev", whatever its case. The length test
	// keeps p + len - 4 inside the string.
	for (int i = 0; i < n; i++) {
		const char *p = layout->files[i]->path;
		size_t len = p ? strlen(p) : 0;
		if (len >= 4 && !fast_stricmp(p + len - 4, ".fev"))
			masterDiskLayoutLoadAsync(p, NULL, mdlFevLoaded);
	}
	printf_timed("Preloaded %d\n", 0);
	return 1;
}

void masterDiskLayoutInit(void)
{
	int on = 0, second = 0;
	fileMasterDiskLayoutOptions(&on, &second);
	// The packed form is used when the second option is set or the switch is 2.
	masterDiskLayoutInitFrom(fileGameDir(), second || gMasterDiskLayoutSwitch == 2);
}

// Loading calls the layout's loader when the layout is switched on.
static const int s_initInstalled = (fileSetMasterDiskLayoutInit(masterDiskLayoutInit), 1);

static void mdlFreeRaw(MdlRawData *raw);

void masterDiskLayoutDestroy(void)
{
	// Without a layout there is nothing to free, so a second call does nothing.
	MasterDiskLayout *layout = s_layout;
	if (!layout)
		return;
	mdlLockMake();
	mdlLock();
	// The file layer loses its calls before anything they use is freed.
	fileWrapperSetLayoutCalls(NULL);
	gMasterDiskLayoutInited = 0;
	// Freeing a block writes null through its owner pointer into a clump, so the ring must be
	// emptied while the clumps still exist.
	for (int i = 0; i < MDL_RING; i++) {
		if (s_ring[i])
			mdlFreeRaw(s_ring[i]);
		s_ring[i] = NULL;
	}
	s_ringNext = s_ringLoaded = 0;
	s_ringBytes = 0;
	// Files still open lose their buffers here, and their handles must not be used afterwards. The
	// slot table itself stays allocated for the next layout.
	for (int i = 0; i < s_handleMax; i++) {
		if (mdl_file_handles[i].loc)
			hkFree(mdl_file_handles[i].start);
		memset(&mdl_file_handles[i], 0, sizeof(MdlFileHandle));
	}
	s_handleMax = 0;
	// Frees background results that no read has picked up.
	for (int i = 0; i < eaSize(&layout->files); i++)
		hkFree(layout->files[i]->async_read_data);
	for (int i = 0; i < eaSize(&layout->chunkOrHogHandles); i++)
		if ((HANDLE)layout->chunkOrHogHandles[i] != INVALID_HANDLE_VALUE)
			CloseHandle((HANDLE)layout->chunkOrHogHandles[i]);
	eaDestroy(&layout->chunkOrHogHandles);
	for (int i = 0; i < eaSize(&layout->runtimeClumps); i++)
		hkFree(layout->runtimeClumps[i]);
	eaDestroy(&layout->runtimeClumps);
	if (folder_cache) {
		// The tree and the table point into the layout: not the cache's own.
		stashTableDestroy(folder_cache->htAllFiles);
		folder_cache->htAllFiles = NULL;
		folder_cache->root = folder_cache->root_tail = NULL;
		FolderCacheDestroy(folder_cache);
	}
	s_layout = NULL;
	// Comes last, since the steps above still walk the layout's arrays.
	StructDestroy(parse_MasterDiskLayout, layout);
	mdlUnlock();
}

// ---- Find ------------------------------------------------------------------------------

MasterDiskFileLocation *masterDiskLayoutFind(const char *name)
{
	if (!name)
		return NULL;
	char in[MAX_PATH * 2];
	if (name[0] == '#') {
		// "#archive#path" is the archive's folder: "archive/path".
		quick_sprintf(in, sizeof(in), "%s", name + 1);
		// The leading '#' is already gone, so this is the second one: "#data#maps/a.txt" becomes
		// "data/maps/a.txt".
		char *hash = strchr(in, '#');
		if (hash)
			*hash = '/';
		name = in;
	}
	// Strips leading dots and then slashes, so "./data\\maps//a.txt" ends up as "data/maps/a.txt"
	// after the loop below has turned backslashes and merged repeated slashes.
	while (*name == '.')
		name++;
	while (*name == '/' || *name == '\\')
		name++;
	char path[MAX_PATH];
	size_t n = 0;
	bool cut = false;
	for (const char *p = name; *p; p++) {
		char c = *p == '\\' ? '/' : *p;
		if (c == '/' && n && path[n - 1] == '/')
			continue;
		// Keeps one byte for the terminator. A longer name is reported and then looked up in its
		// cut form.
		if (n >= MAX_PATH - 1) {
			cut = true;
			break;
		}
		path[n++] = c;
	}
	path[n] = 0;
	if (cut)
		HK_CHECK(0, "0", NULL);
	// clang-format off
	if (!HK_CHECK(folder_cache, "folder_cache", NULL))
		return NULL;
	// clang-format on
	if (!folder_cache->htAllFiles)
		return NULL;
	void *found = NULL;
	if (!stashFindPointer(folder_cache->htAllFiles, path, &found))
		return NULL;
	return (MasterDiskFileLocation *)found;
}

// Binary search for an index into files, or -1. It relies on the files being in ascending
// fast_stricmp order of path, with a missing path counting as "".
int masterDiskLayoutFindIndex(const char *path)
{
	MasterDiskLayout *layout = s_layout;
	if (!layout || !path)
		return -1;
	int lo = 0, hi = eaSize(&layout->files) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int c = fast_stricmp(layout->files[mid]->path ? layout->files[mid]->path : "", path);
		if (!c)
			return mid;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return -1;
}

int masterDiskLayoutFileSize(const char *name)
{
	MasterDiskFileLocation *loc = masterDiskLayoutFind(name);
	// 0 means either an empty file or one that is not in the layout; masterDiskLayoutFileExists
	// tells them apart.
	return loc ? loc->node.size : 0;
}

int masterDiskLayoutFileExists(const char *name) { return masterDiskLayoutFind(name) != NULL; }

void masterDiskLayoutNotFound(const char *name, const char *file, const char *function, int line)
{
	// Names containing "/Logs/" or ".exe" anywhere are passed over without a message. The match is
	// case-sensitive.
	if (strstr(name, "/Logs/") || strstr(name, ".exe"))
		return;
	printf_timed("Error, Could not find %s in master disk layout from %s %s %d\n", name, file, function, line);
}

// ---- Clump handles and raw data --------------------------------------------------------

// The handle to read the clump from; a loose file's own handle (the caller
// closes it), INVALID_HANDLE_VALUE when none opens.
static HANDLE masterDiskLayoutGetHandle(MasterDiskFileLocation *loc)
{
	MasterDiskLayout *layout = s_layout;
	int chunk = loc->clump->chunkid;
	if (chunk >= 0) {
		// clang-format off
		if (!HK_CHECK(chunk < eaSize(&layout->chunkOrHogHandles), "index < ((void)(0 ? EAPtrTest(&layout->chunkOrHogHandles) : 1), (*(&layout->chunkOrHogHandles)? ((EArray*)(((char*)*(&layout->chunkOrHogHandles)) - (uintptr_t)&(((EArray*)(0x0))->structptrs)))->count : 0))", NULL))
			return INVALID_HANDLE_VALUE;
		// clang-format on
		return (HANDLE)layout->chunkOrHogHandles[chunk];
	}
	// Negative ids number the loose directories from -1 down: -1 gives looseDirs[0] and -3 gives
	// looseDirs[2]. An id past the end leaves the path without a directory.
	int dir = -1 - chunk;
	const char *looseDir = dir < eaSize(&layout->looseDirs) ? layout->looseDirs[dir] : NULL;
	char path[MAX_PATH * 2];
	if (looseDir)
		quick_sprintf(path, sizeof(path), "%s/%s", looseDir, loc->path);
	else
		quick_sprintf(path, sizeof(path), "%s", loc->path);
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
		OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
	// When the named directory does not have the file, the loose directories are tried in order
	// and the first that opens wins.
	for (int i = 0; h == INVALID_HANDLE_VALUE && i < eaSize(&layout->looseDirs); i++) {
		quick_sprintf(path, sizeof(path), "%s/%s", layout->looseDirs[i], loc->path);
		h = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
			OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
	}
	if (h == INVALID_HANDLE_VALUE) {
		printf_timed("Error opening %s is %d\n", loc->path, (int)GetLastError());
		HK_CHECK(0, "0", NULL);
	}
	return h;
}

static void mdlCloseIfLoose(MasterDiskFileLocation *loc, HANDLE h)
{
	// Chunk handles are shared and stay open until masterDiskLayoutDestroy; only a loose file's
	// handle belongs to the single read.
	if (loc->clump->chunkid < 0 && h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
}

static void mdlFreeRaw(MdlRawData *raw)
{
	// The clump may already point to a newer block, so its pointer is cleared only if it still
	// names this one.
	if (raw->owner && *raw->owner == raw)
		*raw->owner = NULL;
	eaDestroy(&raw->waiters);
	hkFree(raw);
}

// Takes a block out without freeing it and leaves a hole, which mdlAllocRaw later fills without
// evicting. Callers hold the lock.
static void mdlRingRemove(MdlRawData *raw)
{
	for (int i = 0; i < MDL_RING; i++) {
		if (s_ring[i] == raw) {
			s_ring[i] = NULL;
			s_ringBytes -= raw->size;
		}
	}
}

// Allocates the clump's raw data and puts it into the ring, evicting the
// oldest block when its slot is taken. Null when the clump is too large or
// the oldest block stayed busy (its reader's completion routine cannot run
// while this thread holds the lock).
static MdlRawData *mdlAllocRaw(MasterDiskClump *clump)
{
	// clang-format off
	if (!HK_CHECK(clump->size < 128 * 1024 * 1024 && clump->size >= 0, "size < 128*1024*1024", NULL))
		return NULL;
	// clang-format on
	mdlLock();
	// The wait lets this thread's own completion routines serve the oldest
	// block; those of another thread's reads need the lock held here, so
	// the wait is bounded. (Completion routines may load more meanwhile:
	// the slot is looked at afresh each time.)
	for (int tries = 0;; tries++) {
		MdlRawData *old = s_ring[s_ringNext];
		if (!old)
			break;
		// A block being read is still the target of a system write, and waiters still need its
		// bytes; only a block with neither may go.
		if (old->status != MDL_READING && !eaSize(&old->waiters)) {
			s_ringBytes -= old->size;
			s_ring[s_ringNext] = NULL;
			mdlFreeRaw(old);
			break;
		}
		if (tries >= s_evictTries) {
			mdlUnlock();
			return NULL;
		}
		SleepEx(0, TRUE);
	}
	uint32_t size = (uint32_t)clump->size + 20;
	MdlRawData *raw = (MdlRawData *)hkMalloc(size);
	raw->owner = &clump->raw_data;
	raw->waiters = NULL;
	// The new block holds no valid bytes yet. The caller must fill it, or take it out of the ring
	// and free it.
	raw->status = MDL_READING;
	raw->size = size;
	clump->raw_data = raw;
	s_ringLoaded++;
	s_ringBytes += size;
	s_ring[s_ringNext] = raw;
	s_ringNext = (s_ringNext + 1) % MDL_RING;
	mdlUnlock();
	return raw;
}

// The file's bytes from its read clump into dest (node size bytes); false
// when the inflate failed.
static bool mdlUnpackFrom(MasterDiskFileLocation *loc, const char *clumpBytes, char *dest)
{
	const char *src = clumpBytes + loc->offset;
	// Equal sizes mean the file is stored as it is: 1000 packed and 1000 unpacked bytes are
	// copied, while 400 packed for 1000 unpacked are inflated.
	if (loc->packed_size == loc->node.size) {
		memcpy(dest, src, (size_t)loc->node.size);
		return true;
	}
	// Goes in as the room in dest. No terminator is written here; callers allocate one byte more
	// and add it.
	unsigned int len = (unsigned int)loc->node.size;
	return unzipDataEx(dest, &len, src, (unsigned int)loc->packed_size, false) >= 0;
}

static bool mdlUnpack(MasterDiskFileLocation *loc, char *dest)
{
	return mdlUnpackFrom(loc, loc->clump->raw_data->data, dest);
}

// Reads the whole clump into dest with one overlapped read; false (after the
// report) when it failed.
static bool mdlReadClump(MasterDiskFileLocation *loc, char *dest)
{
	HANDLE h = masterDiskLayoutGetHandle(loc);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	OVERLAPPED ov;
	memset(&ov, 0, sizeof(ov));
	// The position is split into two 32-bit halves: 0x100002000 gives Offset 0x2000 and OffsetHigh
	// 1.
	ov.Offset = (DWORD)(uint64_t)loc->clump->offset;
	ov.OffsetHigh = (DWORD)((uint64_t)loc->clump->offset >> 32);
	// Each read gets its own event, because the chunk handle may have other reads in flight and
	// could not tell which one finished.
	ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
	DWORD got = 0;
	BOOL ok = ReadFile(h, dest, (DWORD)loc->clump->size, NULL, &ov);
	if (!ok && GetLastError() == ERROR_IO_PENDING) {
		if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0)
			HK_CHECK(0, "WaitForSingleObject(gSyncronousReadEvent)", NULL);
		ok = TRUE;
	}
	if (ok)
		ok = GetOverlappedResult(h, &ov, &got, FALSE);
	// Saved before CloseHandle, which may overwrite the thread's last error.
	DWORD err = GetLastError();
	CloseHandle(ov.hEvent);
	mdlCloseIfLoose(loc, h);
	// A short read counts as a failure, since files further into the clump would be missing.
	if (!ok || got != (DWORD)loc->clump->size) {
		printf_timed("Error reading %s %d\n", loc->path, (int)err);
		HK_CHECK(0, "0", NULL);
		return false;
	}
	return true;
}

// ---- Synchronous read ------------------------------------------------------------------

char *masterDiskLayoutReadFileLoc(MasterDiskFileLocation *loc)
{
	// Returns a buffer the caller owns and frees, with a zero byte after the file's bytes so that
	// text can be used as a string. Null when there is no location, no clump or no data.
	if (!loc || !loc->clump)
		return NULL;
	mdlLockMake();
	mdlLock();
	// Background bytes are handed over once. Clearing the pointer passes ownership to the caller,
	// and the next read unpacks a fresh copy.
	if (loc->async_read_data) {
		char *bytes = loc->async_read_data;
		loc->async_read_data = NULL;
		mdlUnlock();
		return bytes;
	}
	// A block still being read belongs to a background read: its completion
	// routine may run in this thread's alertable waits.
	for (int i = 0; loc->clump->raw_data && loc->clump->raw_data->status == MDL_READING && i < s_evictTries; i++) {
		// Gives up one level of the lock during the wait; a caller such as mdl_fopen still holds
		// its own. The number of rounds is limited for that reason.
		mdlUnlock();
		SleepEx(0, TRUE);
		mdlLock();
	}
	// Asked again because a completion routine run in the wait may have unpacked this very file.
	if (loc->async_read_data) {
		char *bytes = loc->async_read_data;
		loc->async_read_data = NULL;
		mdlUnlock();
		return bytes;
	}
	MdlRawData *raw = loc->clump->raw_data;
	char *bytes = (char *)hkMalloc((size_t)loc->node.size + 1);
	bool ok;
	if (raw && raw->status == MDL_READING) {
		// Another thread's read, not done: read a copy of our own rather
		// than into the block the system is still filling.
		char *copy = (char *)hkMalloc((size_t)loc->clump->size + 1);
		ok = mdlReadClump(loc, copy) && mdlUnpackFrom(loc, copy, bytes);
		hkFree(copy);
	} else {
		if (!raw)
			raw = mdlAllocRaw(loc->clump);
		if (!raw) {
			mdlUnlock();
			hkFree(bytes);
			return NULL;
		}
		// Only a block just allocated is still in the reading state here, so a clump already in
		// the ring is unpacked without touching the disk.
		if (raw->status == MDL_READING && !mdlReadClump(loc, raw->data)) {
			// Nothing (or not all) arrived: no bytes, and no block that
			// would hand the missing ones out later.
			mdlRingRemove(raw);
			mdlFreeRaw(raw);
			mdlUnlock();
			hkFree(bytes);
			return NULL;
		}
		raw->status = MDL_READ;
		ok = mdlUnpack(loc, bytes);
		raw->status = MDL_HANDED_OUT;
	}
	if (!ok)
		HK_CHECK(0, "0", NULL);
	bytes[loc->node.size] = 0;
	mdlUnlock();
	return bytes;
}

char *masterDiskLayoutReadFile(const char *name) { return masterDiskLayoutReadFileLoc(masterDiskLayoutFind(name)); }

// ---- Background load -------------------------------------------------------------------

// Unpacks the file into async_read_data; false when it could not.
static bool mdlUnpackAsync(MasterDiskFileLocation *loc)
{
	// clang-format off
	if (!HK_CHECK(loc->clump->raw_data != ((void *)0), "loc->clump->raw_data != ((void *)0)", NULL))
		return false;
	// Bytes already there are kept; replacing them would lose the only pointer to the old buffer.
	if (!HK_CHECK(!loc->async_read_data, "!loc->async_read_data", NULL))
		return true;
	// clang-format on
	char *bytes = (char *)hkMalloc((size_t)loc->node.size + 1);
	bool ok = mdlUnpack(loc, bytes);
	HK_CHECK(ok, "ret>=0", NULL);
	if (!ok) {
		hkFree(bytes);
		return false;
	}
	bytes[loc->node.size] = 0;
	loc->async_read_data = bytes;
	return true;
}

// Calls back every request waiting on the block, each with its bytes, or
// with none when failed; empties the list.
static void mdlServeWaiters(MdlRawData *raw, bool failed)
{
	// Takes the whole list off the block under the lock, then calls back without it, so callbacks
	// may start other loads.
	mdlLock();
	MdlRequest **waiters = raw->waiters;
	raw->waiters = NULL;
	mdlUnlock();
	for (int i = 0; i < eaSize(&waiters); i++) {
		MdlRequest *w = waiters[i];
		// Two waiters may want the same file; the second finds the bytes unpacked by the first.
		if (!failed && !w->loc->async_read_data)
			mdlUnpackAsync(w->loc);
		InterlockedDecrement(&s_outstanding);
		w->callback(w->loc, w->userData);
		hkFree(w);
	}
	eaDestroy(&waiters);
}

// Ends a request whose clump could not be read: the block leaves the ring,
// the request and its waiters are called back without bytes.
static void mdlFailRequest(MdlRequest *req, MdlRawData *raw)
{
	mdlLock();
	if (raw) {
		mdlRingRemove(raw);
		// Detached from the clump before any callback, so a new load of the same clump starts a
		// fresh read and does not join the failed one.
		if (raw->owner && *raw->owner == raw)
			*raw->owner = NULL;
		raw->owner = NULL;
	}
	mdlUnlock();
	InterlockedDecrement(&s_outstanding);
	req->callback(req->loc, req->userData);
	if (raw) {
		mdlServeWaiters(raw, true);
		mdlFreeRaw(raw);
	}
	hkFree(req);
}

static void WINAPI mdlReadDone(DWORD dwErrorCode, DWORD bytes, OVERLAPPED *ov)
{
	(void)bytes;
	// Works because ov is the request's first member, so both have the same address.
	MdlRequest *req = (MdlRequest *)ov;
	MasterDiskFileLocation *loc = req->loc;
	MdlRawData *raw = loc->clump->raw_data;
	HK_CHECK(!dwErrorCode, "!dwErrorCode", NULL);
	mdlCloseIfLoose(loc, req->handle);
	if (!raw) {
		// Evicted meanwhile: nothing to unpack from.
		InterlockedDecrement(&s_outstanding);
		req->callback(loc, req->userData);
		hkFree(req);
		return;
	}
	raw->status = MDL_READ;
	if (!loc->async_read_data)
		mdlUnpackAsync(loc);
	InterlockedDecrement(&s_outstanding);
	req->callback(loc, req->userData);
	raw->status = MDL_HANDED_OUT;
	// Waiters are served on the thread that started the read, which need not be the thread that
	// asked for their files.
	mdlServeWaiters(raw, false);
	hkFree(req);
}

// Calls back at once, before returning, when the bytes or the clump are already in memory or the
// file has no clump. Otherwise the callback comes later from an alertable wait. The bytes are in
// the location's async_read_data, and null there means the load failed.
void masterDiskLayoutLoadAsync(const char *name, void *userData, MasterDiskLayoutCallback callback)
{
	MasterDiskFileLocation *loc = masterDiskLayoutFind(name);
	// clang-format off
	if (!HK_CHECK(loc, "loc", NULL))
		return;
	// clang-format on
	if (!loc->clump) {
		callback(loc, userData);
		return;
	}
	if (loc->async_read_data) {
		callback(loc, userData);
		return;
	}
	// Held from the look at raw_data until the request has joined the block or a new one is
	// allocated, so two threads do not each start a read of one clump.
	mdlLock();
	MdlRawData *raw = loc->clump->raw_data;
	if (raw && raw->status != MDL_READING) {
		mdlUnpackAsync(loc);
		mdlUnlock();
		callback(loc, userData);
		return;
	}
	MdlRequest *req = (MdlRequest *)hkCalloc(1, sizeof(MdlRequest));
	req->callback = callback;
	req->loc = loc;
	req->userData = userData;
	InterlockedIncrement(&s_outstanding);
	// The clump is already being read, so the request joins that block and starts no read of its
	// own.
	if (raw) {
		eaPush(&raw->waiters, req);
		mdlUnlock();
		return;
	}
	raw = mdlAllocRaw(loc->clump);
	mdlUnlock();
	if (!raw) {
		mdlFailRequest(req, NULL);
		return;
	}
	req->handle = masterDiskLayoutGetHandle(loc);
	req->ov.Offset = (DWORD)(uint64_t)loc->clump->offset;
	req->ov.OffsetHigh = (DWORD)((uint64_t)loc->clump->offset >> 32);
	for (int attempt = 0;; attempt++) {
		// Once ReadFileEx has accepted the read, the request and block belong to mdlReadDone and
		// must not be touched here.
		if (req->handle != INVALID_HANDLE_VALUE &&
			ReadFileEx(req->handle, raw->data, (DWORD)loc->clump->size, &req->ov, mdlReadDone))
			return;
		printf_timed("%d %s %d %d %d\n", masterDiskLayoutOutstandingReads(), loc->path, loc->clump->size, attempt,
			(int)GetLastError());
		HK_CHECK(0, "0", NULL);
		// With the default of 8 tries, attempts 0 to 7 run and the last one ends the loop. A
		// handle that did not open ends it after the first, as trying again would not change it.
		if (attempt + 1 >= s_startTries || req->handle == INVALID_HANDLE_VALUE)
			break;
		// The alertable wait lets this thread's finished reads complete before the next try.
		SleepEx(0, TRUE);
	}
	mdlCloseIfLoose(loc, req->handle);
	mdlFailRequest(req, raw);
}

// ---- File handles ----------------------------------------------------------------------

MdlFileHandle *mdl_fopen(struct FileWrapper *fw, MasterDiskFileLocation *loc, const char *mode)
{
	if (!loc)
		return NULL;
	// The mode only causes a warning; the file opens the same way whatever was asked for.
	if (mode && strpbrk(mode, "wWaA+"))
		printf_timed("Warning Write accessed asked for on a master disk layout file!");
	mdlLockMake();
	mdlLock();
	if (!mdl_file_handles)
		mdl_file_handles = (MdlFileHandle *)hkCalloc(MDL_FILE_HANDLES, sizeof(MdlFileHandle));
	int i = 0;
	// Takes the lowest free slot, so the table stays dense and s_handleMax low.
	while (i < MDL_FILE_HANDLES && mdl_file_handles[i].loc)
		i++;
	if (i == MDL_FILE_HANDLES) {
		mdlUnlock();
		// clang-format off
		HK_CHECK(0, "!\"Ran out of mdl_file_handles!\"", NULL);
		// clang-format on
		return NULL;
	}
	MdlFileHandle *h = &mdl_file_handles[i];
	// The slot is marked as used only after this succeeds, so a failed read leaves it free. The
	// lock keeps other threads from taking it meanwhile.
	char *bytes = masterDiskLayoutReadFileLoc(loc);
	if (!bytes) {
		mdlUnlock();
		return NULL;
	}
	h->loc = loc;
	h->start = h->cur = bytes;
	// Leaves out the added zero byte, so reads stop at the file's real end.
	h->end = bytes + loc->node.size;
	if (i + 1 > s_handleMax)
		s_handleMax = i + 1;
	mdlUnlock();
	// Callers without a wrapper pass null and use only the returned handle.
	if (fw) {
		FileWrapperHead *head = (FileWrapperHead *)fw;
		head->fptr = h;
		head->iomode = IO_MASTER_DISK_LAYOUT;
	}
	return h;
}

int mdl_fclose(MdlFileHandle *h)
{
	mdlLock();
	hkFree(h->start);
	// Clearing loc is what frees the slot for the next mdl_fopen.
	memset(h, 0, sizeof(*h));
	mdlUnlock();
	return 0;
}

int mdl_fseek(MdlFileHandle *h, int32_t dist, int origin)
{
	// The target is worked out in 64 bits, so adding a large distance cannot overflow before the
	// clamp.
	int64_t size = h->end - h->start, at;
	if (origin == 0) {
		// clang-format off
		HK_CHECK(dist >= 0, "dist>=0", NULL);
		// clang-format on
		at = dist;
	} else if (origin == 1) {
		at = (h->cur - h->start) + (int64_t)dist;
	} else if (origin == 2) {
		at = size + dist;
	} else {
		HK_CHECK(0, "0", NULL);
		return 0;
	}
	// Targets outside the file are clamped and still return 0. In a 100-byte file, 10 past the end
	// gives 100, and 50 back from position 30 gives 0.
	if (at > size) {
		if (s_debug)
			printf_timed("warning: seek past end of file (%s)\n", h->loc->path);
		at = size;
	} else if (at < 0) {
		if (s_debug)
			printf_timed("warning: seek past begining of file (%s)\n", h->loc->path);
		at = 0;
	}
	h->cur = h->start + at;
	return 0;
}

int32_t mdl_ftell(MdlFileHandle *h) { return (int32_t)(h->cur - h->start); }

int32_t mdl_fsize(MdlFileHandle *h) { return h->loc->node.size; }

int mdl_fgetc(MdlFileHandle *h)
{
	if (h->cur >= h->end)
		return -1;
	// The cast keeps a byte of 0xFF as 255, distinct from the -1 that marks the end.
	return (unsigned char)*h->cur++;
}

int32_t mdl_fread(MdlFileHandle *h, void *dest, int32_t size)
{
	// clang-format off
	if (!HK_CHECK(size >= 0, "size >= 0", NULL))
		return 0;
	// clang-format on
	int32_t left = (int32_t)(h->end - h->cur);
	// Asking for 20 bytes at position 90 of a 100-byte file gives 10, and at the end gives 0.
	if (size > left)
		size = left;
	if (size <= 0)
		return 0;
	memcpy(dest, h->cur, (size_t)size);
	h->cur += size;
	return size;
}

// Changes only this handle's copy in memory; nothing reaches the disk or other handles. A write
// that does not fit before the end is refused whole, so a file cannot grow.
int32_t mdl_fwrite(MdlFileHandle *h, const void *src, int32_t size)
{
	// clang-format off
	if (!HK_CHECK(size >= 0, "size >= 0", NULL))
		return 0;
	// clang-format on
	if (size > h->end - h->cur) {
		HK_CHECK(0, "0", NULL);
		return 0;
	}
	memcpy(h->cur, src, (size_t)size);
	h->cur += size;
	return size;
}

char *mdl_fgets(MdlFileHandle *h, char *buf, int len)
{
	if (h->cur >= h->end || len <= 0)
		return NULL;
	int n = 0;
	while (n < len - 1 && h->cur < h->end) {
		char c = *h->cur++;
		// Turns "\r\n" into "\n" by stepping back over the '\r': the line "ab\r\n" is returned as
		// "ab\n".
		if (c == '\n' && n && buf[n - 1] == '\r')
			n--;
		buf[n++] = c;
		// A zero byte ends the line as a newline does, and the next call goes on after it.
		if (c == '\n' || c == 0)
			break;
	}
	buf[n] = 0;
	return buf;
}

// ---- The x_f layer's calls -------------------------------------------------------------

static void *mdlFindCall(const char *name) { return masterDiskLayoutFind(name); }

// The adapters from here on only cast the file layer's untyped pointers back to this file's types.
static void *mdlOpenCall(void *loc, const char *mode) { return mdl_fopen(NULL, (MasterDiskFileLocation *)loc, mode); }

static int mdlCloseCall(void *h) { return mdl_fclose((MdlFileHandle *)h); }
static int mdlSeekCall(void *h, int32_t dist, int origin) { return mdl_fseek((MdlFileHandle *)h, dist, origin); }
static int32_t mdlTellCall(void *h) { return mdl_ftell((MdlFileHandle *)h); }
static int mdlGetcCall(void *h) { return mdl_fgetc((MdlFileHandle *)h); }
static int32_t mdlReadCall(void *h, void *dest, int32_t size) { return mdl_fread((MdlFileHandle *)h, dest, size); }
static int32_t mdlWriteCall(void *h, const void *src, int32_t size)
{
	return mdl_fwrite((MdlFileHandle *)h, src, size);
}
static char *mdlGetsCall(void *h, char *buf, int len) { return mdl_fgets((MdlFileHandle *)h, buf, len); }
static int32_t mdlSizeCall(void *h) { return mdl_fsize((MdlFileHandle *)h); }

// Filled by position, so the order must match the members of FileWrapperLayoutCalls.
static const FileWrapperLayoutCalls s_calls = {mdlFindCall, mdlOpenCall, masterDiskLayoutNotFound, mdlCloseCall,
	mdlSeekCall, mdlTellCall, mdlGetcCall, mdlReadCall, mdlWriteCall, mdlGetsCall, mdlSizeCall};

static const FileWrapperLayoutCalls *mdlCalls(void) { return &s_calls; }
