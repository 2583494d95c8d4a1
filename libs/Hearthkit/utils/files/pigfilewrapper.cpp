// Archive entry file handles.
#include "pigfilewrapper.h"

#include <stdio.h>
#include <string.h>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "error.h"
#include "file.h"
#include "hogg.h"
#include "piglib.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "winutil.h"
#include "zutils.h"

// Serves archive entries as read-only files from a fixed table of handles, where a non-null
// data.parent_hog marks a slot as taken. Opening checks the mode and descriptor, claims a slot
// under the critical section and copies the descriptor into it. pig_fread chooses between the
// slot's buffer and pigReadEntryBytes; pig_fgetc and pig_fgets build on it, and pigSetPos keeps
// position and end flag in step. The critical section covers claiming, releasing and buffer
// detachment but not position or buffer contents, so a handle belongs to one thread at a time.
static PigFileHandle pig_file_handles[PIG_FILE_HANDLE_COUNT];
// Not lowered when a slot is freed, so it bounds the scan in pigFileHandlesInUse. It is 0 both
// before the first open and when only slot 0 was used.
static int s_pigHighestIndex;
static CRITICAL_SECTION pigFileWrapperCritsec;
static volatile LONG s_pigInited;
static int s_pigDebug;

void pigSetDebug(int on) { s_pigDebug = on; }
int pigGetDebug(void) { return s_pigDebug; }

// pigAllocHandle and pigFileHandlesInUse call this first, because both enter the critical section
// created here.
void pigFileWrapperInit(void)
{
	static volatile int32_t once;
	if (!onceGuardBegin(&once))
		return;
	InitializeCriticalSection(&pigFileWrapperCritsec);
	memset(pig_file_handles, 0, sizeof(pig_file_handles));
	s_pigHighestIndex = 0;
	s_pigInited = 1;
	onceGuardEnd(&once);
}

// Takes the lowest free slot, or gives null when all are taken. The caller must fill in data,
// since only the other fields are reset here.
static PigFileHandle *pigAllocHandle(void)
{
	pigFileWrapperInit();
	PigFileHandle *fh = NULL;
	EnterCriticalSection(&pigFileWrapperCritsec);
	for (int i = 0; i < PIG_FILE_HANDLE_COUNT; i++) {
		if (pig_file_handles[i].data.parent_hog)
			continue;
		fh = &pig_file_handles[i];
		// Marked in use at once; the caller copies the descriptor in.
		fh->data.parent_hog = (HogFile *)1;
		fh->pos = 0;
		fh->flags = 0;
		fh->bufferlen = 0;
		fh->last_used = (uint32_t)GetTickCount();
		// pig_fclose drops the buffer before it gives up the slot, so a free slot has none; a
		// pointer still here would be lost by the next line.
		HK_CHECK(fh->buffer == NULL, "fh->buffer == ((void *)0)", NULL);
		fh->buffer = NULL;
		if (i > s_pigHighestIndex)
			s_pigHighestIndex = i;
		break;
	}
	LeaveCriticalSection(&pigFileWrapperCritsec);
	if (!fh)
		HK_CHECK(false, "!\"Ran out of pig_file_handles!\"", NULL);
	return fh;
}

// The pointer is detached under the lock and freed after it, so of two threads dropping the same
// buffer only one gets it to free.
static void pigDropBuffer(PigFileHandle *handle)
{
	EnterCriticalSection(&pigFileWrapperCritsec);
	uint8_t *buffer = handle->buffer;
	handle->buffer = NULL;
	handle->bufferlen = 0;
	LeaveCriticalSection(&pigFileWrapperCritsec);
	hkFree(buffer);
}

// On success the handle takes over the archive reference the descriptor may own, and pig_fclose
// releases it. On null the reference stays with the caller, as pigOpenDynamicEntry shows.
PigFileHandle *pig_fopen_pfd(const PigFileDescriptor *desc, const char *mode)
{
	// "rb" passes and so does a null mode; "r+b" is refused for its plus sign.
	if (mode && strpbrk(mode, "wWaA+")) {
		HK_CHECK(false, "!\"Write accessed asked for on a pigged file!\"", NULL);
		return NULL;
	}
	if (!desc || !desc->parent_hog) {
		HK_CHECK(false, "!\"Bad handle passed to pig_fopen_pfd\"", NULL);
		return NULL;
	}
	PigFileHandle *fh = pigAllocHandle();
	if (!fh)
		return NULL;
	fh->data = *desc;
	// An empty entry starts at its end, so reads return 0 before reaching pigReadEntryBytes, which
	// reports a position at or past the size.
	if (!fh->data.size)
		fh->flags |= PIGFH_EOF;
	if (hogFileIsZipped(desc->parent_hog, desc->file_index))
		unzipGetThreadStream();
	if (s_pigDebug)
		printfDebugOrConsole("PIG: fopen(%s)\r\n", desc->debug_name ? desc->debug_name : "");
	return fh;
}

int pig_fclose(PigFileHandle *handle)
{
	if (!HK_CHECK(handle->data.parent_hog, "handle->data.parent_hog", "Tried to close an already closed file"))
		return 0;
	pigDropBuffer(handle);
	// Read out before the slot is released: once parent_hog is null, another thread's open may
	// claim the slot and overwrite data.
	HogFile *hog = handle->data.parent_hog;
	bool owns = pigDescOwnsReference(&handle->data);
	EnterCriticalSection(&pigFileWrapperCritsec);
	handle->data.parent_hog = NULL;
	LeaveCriticalSection(&pigFileWrapperCritsec);
	if (owns)
		hogFileDestroy(hog, 1);
	return 0;
}

// Sets the end flag as soon as the position reaches the size, not on the first read beyond it as C
// stdio does. pig_fread relies on this: with the flag clear, size - pos is at least 1.
static void pigSetPos(PigFileHandle *handle, uint32_t pos)
{
	handle->pos = pos;
	if (pos >= handle->data.size)
		handle->flags |= PIGFH_EOF;
	else
		handle->flags &= ~PIGFH_EOF;
}

int pig_fseek(PigFileHandle *handle, int32_t dist, int whence)
{
	// 64 bits wide, so adding a signed distance to a 32-bit position cannot wrap before the clamp
	// below.
	int64_t target = handle->pos;
	switch (whence) {
	case SEEK_SET:
		HK_CHECK(dist >= 0, "dist>=0", NULL);
		target = dist;
		break;
	case SEEK_CUR:
		target = (int64_t)handle->pos + dist;
		break;
	case SEEK_END:
		target = (int64_t)handle->data.size + dist;
		break;
	default:
		HK_CHECK(false, "0", NULL);
		break;
	}
	const char *name = handle->data.debug_name ? handle->data.debug_name : "";
	// Out-of-range targets are clamped and still return 0. In a 100-byte entry SEEK_SET 150 lands
	// on 100 with the end flag set, and SEEK_END -120 lands on 0.
	if (target > (int64_t)handle->data.size) {
		target = handle->data.size;
		if (s_pigDebug)
			printfDebugOrConsole("warning: seek past end of file (%s)\n", name);
	} else if (target < 0) {
		target = 0;
		if (s_pigDebug)
			printfDebugOrConsole("warning: seek past begining of file (%s)\n", name);
	}
	pigSetPos(handle, (uint32_t)target);
	return 0;
}

uint32_t pig_ftell(PigFileHandle *handle) { return handle->pos; }

uint32_t pig_fsize(PigFileHandle *handle) { return handle->data.size; }

static bool pigBufferCovers(const PigFileHandle *handle)
{
	// The first comparison keeps the unsigned subtraction from wrapping. A block with buffer_start
	// 2048 and bufferlen 2048 covers positions 2048 to 4095.
	return handle->buffer && handle->pos >= handle->buffer_start &&
		handle->pos - handle->buffer_start < handle->bufferlen;
}

static bool pigIsZipped(const PigFileHandle *handle)
{
	return hogFileIsZipped(handle->data.parent_hog, handle->data.file_index);
}

uint32_t pig_fread(PigFileHandle *handle, void *buf, int32_t size, const char *caller_fname, int line)
{
	(void)caller_fname;
	(void)line;
	if (handle->flags & PIGFH_EOF)
		return 0;
	if (!HK_CHECK(size >= 0, "size >= 0", NULL))
		return 0;
	uint32_t n = (uint32_t)size;
	// A request past the end is shortened: at position 90 of 100 bytes, asking for 30 gives 10.
	if (n > handle->data.size - handle->pos)
		n = handle->data.size - handle->pos;
	uint8_t *dst = (uint8_t *)buf;
	uint32_t delivered = 0;
	// A range wholly inside the header data skips the buffer, as pigReadEntryBytes copies it from
	// memory.
	if ((uint64_t)handle->pos + n > pigDescHeaderDataSize(&handle->data)) {
		for (;;) {
			handle->last_used = (uint32_t)GetTickCount();
			// Delivers what the buffer holds and goes on with the rest. With a block of an
			// uncompressed entry covering 0 to 2047, 100 bytes at 2000 take 48 from the block and
			// 52 from the direct read below.
			if (pigBufferCovers(handle)) {
				uint32_t avail = handle->buffer_start + handle->bufferlen - handle->pos;
				uint32_t take = n < avail ? n : avail;
				memcpy(dst, handle->buffer + (handle->pos - handle->buffer_start), take);
				pig_fseek(handle, (int32_t)take, SEEK_CUR);
				dst += take;
				delivered += take;
				n -= take;
				if (!n)
					return delivered;
			}
			// Otherwise the whole entry is inflated and the loop runs once more; that buffer
			// covers the rest of the request, so the second pass returns.
			if ((handle->flags & PIGFH_UNBUFFERED) || (!handle->pos && n == handle->data.size) || !pigIsZipped(handle))
				break;
			pigDropBuffer(handle);
			uint8_t *whole = (uint8_t *)hkMalloc(handle->data.size);
			uint32_t got = pigReadEntryBytes(&handle->data, whole, 0, handle->data.size);
			if (got != handle->data.size) {
				hkFree(whole);
				return delivered;
			}
			handle->buffer = whole;
			handle->bufferlen = got;
			handle->buffer_start = 0;
		}
	}
	uint32_t got = n ? pigReadEntryBytes(&handle->data, dst, handle->pos, n) : 0;
	// Moves only by the bytes obtained, so a failed read leaves the position where it was.
	pigSetPos(handle, handle->pos + got);
	return delivered + got;
}

int pig_fgetc(PigFileHandle *handle, const char *caller_fname, int line)
{
	if (handle->flags & PIGFH_EOF)
		return -1;
	handle->last_used = (uint32_t)GetTickCount();
	if (pigBufferCovers(handle)) {
		int c = handle->buffer[handle->pos - handle->buffer_start];
		pigSetPos(handle, handle->pos + 1);
		return c;
	}
	// Beyond the header data, a buffered handle gets the whole entry inflated by pig_fread, and
	// the following bytes come from the branch above.
	if (pigIsZipped(handle)) {
		uint8_t c;
		return pig_fread(handle, &c, 1, caller_fname, line) == 1 ? c : -1;
	}
	uint8_t *block = (uint8_t *)hkMalloc(PIG_FILE_BLOCK);
	uint32_t start = handle->pos;
	uint32_t got = pig_fread(handle, block, PIG_FILE_BLOCK, caller_fname, line);
	pigDropBuffer(handle);
	if (!got) {
		hkFree(block);
		return -1;
	}
	handle->buffer = block;
	handle->bufferlen = got;
	handle->buffer_start = start;
	// pig_fread moved past the whole block, but only one byte is handed out. This also clears the
	// end flag when the block reached the entry's end.
	pigSetPos(handle, start + 1);
	return block[0];
}

char *pig_fgets(PigFileHandle *handle, char *buf, int len, const char *caller_fname, int line)
{
	if (handle->flags & PIGFH_EOF)
		return NULL;
	int stored = 0;
	while (stored < len - 1) {
		int c = pig_fgetc(handle, caller_fname, line);
		if (c < 0)
			break;
		// Folds CR LF into LF by overwriting the stored CR: the bytes a, CR, LF come out as a, LF.
		if (c == '\n' && stored && buf[stored - 1] == '\r')
			stored--;
		buf[stored++] = (char)c;
		if (c == '\n' || c == 0 || (handle->flags & PIGFH_EOF))
			break;
	}
	if (len > 0)
		buf[stored] = 0;
	return buf;
}

int pig_setvbuf(PigFileHandle *handle, int type)
{
	if (type == 4) {
		handle->flags |= PIGFH_UNBUFFERED;
		pigDropBuffer(handle);
	} else {
		handle->flags &= ~PIGFH_UNBUFFERED;
	}
	return 0;
}

void pig_freeBuffer(PigFileHandle *handle) { pigDropBuffer(handle); }

int pigFileWrapperTick(void) { return 1; }

void *pig_getFILE(PigFileHandle *handle)
{
	(void)handle;
	HK_CHECK(false, "0", NULL);
	return NULL;
}

void *pig_getHandle(PigFileHandle *handle)
{
	(void)handle;
	HK_CHECK(false, "0", NULL);
	return NULL;
}

PigFileHandle *pig_fopen(const char *name, const char *mode)
{
	(void)name;
	HK_CHECK(false, "0", NULL);
	PigFileDescriptor desc;
	// The -1 indexes leave the descriptor zeroed, so pig_fopen_pfd returns null whatever the mode.
	PigSetGetFileDescriptor(&desc, -1, -1);
	return pig_fopen_pfd(&desc, mode);
}

HANDLE pig_getOSReadHandle(PigFileHandle *handle)
{
	return hogFileLockFileHandle(handle->data.parent_hog, handle->data.file_index);
}

int pigFileHandlesInUse(void)
{
	pigFileWrapperInit();
	int n = 0;
	EnterCriticalSection(&pigFileWrapperCritsec);
	for (int i = 0; i <= s_pigHighestIndex; i++)
		if (pig_file_handles[i].data.parent_hog)
			n++;
	LeaveCriticalSection(&pigFileWrapperCritsec);
	return n;
}

int pigFileHandlesHighestIndex(void) { return s_pigHighestIndex; }

PigFileHandle *pigOpenDynamicEntry(const char *name, const char *mode)
{
	if (!name || name[0] != '#')
		return NULL;
	// "#data/x.hogg#a/b.txt" splits into archive "data/x.hogg" and entry "a/b.txt".
	const char *second = strchr(name + 1, '#');
	if (!second)
		return NULL;
	char archive[MAX_PATH];
	size_t n = (size_t)(second - (name + 1));
	if (n >= sizeof(archive))
		return NULL;
	memcpy(archive, name + 1, n);
	archive[n] = 0;
	PigFileDescriptor desc;
	PigSetGetDynamicFileDescriptor(&desc, archive, second + 1);
	if (!HK_CHECK(desc.parent_hog, "fopen() called on a file in a dynamic hogg which does not exist", NULL))
		return NULL;
	PigFileHandle *fh = pig_fopen_pfd(&desc, mode);
	// A failed open did not take the reference, so it is released here.
	if (!fh && pigDescOwnsReference(&desc))
		hogFileDestroy(desc.parent_hog, 1);
	return fh;
}

PigFileHandle *pigOpenArchivePath(const char *name, const char *mode, int hidden, char *diskPath, int diskPathSize)
{
	if (diskPath && diskPathSize > 0)
		diskPath[0] = 0;
	// The last colon is used so that a drive letter is passed over: "C:/d/a.hogg:/t/x.txt" gives
	// "t/x.txt".
	const char *colon = name ? strrchr(name, ':') : NULL;
	if (!colon || !colon[1])
		return NULL;
	const char *rel = colon + 2; // past ":/"
	FolderCache *fc = folder_cache; // read once: another thread may replace it
	// Each query is paired with a FolderNodeUnlock, even when it finds no node. A node's fields
	// are read before its unlock.
	FolderNode *node = FolderCacheQuery(fc, rel, 0, 1);
	PigFileDescriptor desc = {};
	bool patched = false;
	if (node && node->needs_patching && fc->patch_hook) {
		patched = fc->patch_hook(fc, node, rel, &desc, hidden);
		FolderNodeUnlock();
		// The earlier node pointer is not used after its unlock; the patcher may also have changed
		// what the name stands for.
		node = FolderCacheQuery(fc, rel, 0, 1);
	}
	if (!node) {
		FolderNodeUnlock();
		HK_CHECK(false, "node", NULL);
		return NULL;
	}
	if (patched) {
		// The patcher's own descriptor of the entry.
		FolderNodeUnlock();
		if (!HK_CHECK(desc.parent_hog, "pfd.parent_hog", NULL))
			return NULL;
		return pig_fopen_pfd(&desc, mode);
	}
	int location = node->virtual_location, index = node->file_index;
	// The folder cache without archives answers from the disk: the file
	// there is what the name stands for.
	if (location >= 0 && FolderCacheGetMode() == FOLDER_CACHE_MODE_FS_ONLY && diskPath && diskPathSize > 0) {
		char *real = FolderCacheGetRealPath(fc, node, diskPath, diskPathSize);
		FolderNodeUnlock();
		if (!real)
			diskPath[0] = 0;
		return NULL;
	}
	FolderNodeUnlock();
	if (!HK_CHECK(location < 0, "virtual_location<0", NULL) || !HK_CHECK(index >= 0, "file_index>=0", NULL))
		return NULL;
	// Archive nodes hold their set index as -1 - index: location -1 is archive 0 and -3 is archive
	// 2.
	PigSetGetFileDescriptor(&desc, -1 - location, index);
	if (!HK_CHECK(desc.parent_hog, "pfd.parent_hog", NULL))
		return NULL;
	return pig_fopen_pfd(&desc, mode);
}

// ---- The x_f layer's archive-entry mode ----------------------------------------------------

static void *pigCallOpen(const char *name, const char *mode, int hidden, char *diskPath, int diskPathSize)
{
	// Cleared here too because the dynamic route never touches it; a path left by an earlier call
	// would look like a disk file to open.
	if (diskPath && diskPathSize > 0)
		diskPath[0] = 0;
	if (name && name[0] == '#')
		return pigOpenDynamicEntry(name, mode);
	return pigOpenArchivePath(name, mode, hidden, diskPath, diskPathSize);
}
static int pigCallClose(void *h) { return pig_fclose((PigFileHandle *)h); }
static int pigCallSeek(void *h, int32_t dist, int origin) { return pig_fseek((PigFileHandle *)h, dist, origin); }
static uint32_t pigCallTell(void *h) { return pig_ftell((PigFileHandle *)h); }
static int pigCallGetc(void *h, const char *f, int l) { return pig_fgetc((PigFileHandle *)h, f, l); }
static uint32_t pigCallRead(void *h, void *buf, int32_t n, const char *f, int l)
{
	return pig_fread((PigFileHandle *)h, buf, n, f, l);
}
static char *pigCallGets(void *h, char *buf, int len, const char *f, int l)
{
	return pig_fgets((PigFileHandle *)h, buf, len, f, l);
}
static int pigCallSetvbuf(void *h, int type) { return pig_setvbuf((PigFileHandle *)h, type); }
static uint32_t pigCallSize(void *h) { return pig_fsize((PigFileHandle *)h); }
static void *pigCallOSReadHandle(void *h) { return pig_getOSReadHandle((PigFileHandle *)h); }
static int pigCallEof(void *h) { return (((PigFileHandle *)h)->flags & PIGFH_EOF) != 0; }

// Initialised by position, so the order has to follow the members of FileWrapperPigCalls.
static const FileWrapperPigCalls s_pigCalls = {pigCallOpen, pigCallClose, pigCallSeek, pigCallTell, pigCallGetc,
	pigCallRead, pigCallGets, pigCallSetvbuf, pigCallSize, pigCallOSReadHandle, pigCallEof};

const FileWrapperPigCalls *pigFileWrapperCalls(void) { return &s_pigCalls; }
