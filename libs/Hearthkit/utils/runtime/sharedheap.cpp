// Shared heap (see sharedheap.h).
#include <windows.h>

#include "sharedheap.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "mspace.h"
#include "sharedmemory.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"

// Gives processes a common heap with named, reference-counted allocations; plain allocations fall
// back to the process heap when it is unusable. One shared block, sharedHeapMM, holds the
// allocator's space, the name table and the page count, and the space grows through shMoreCore,
// which creates numbered page blocks. A named mutex guards it: shLock takes it and maps the pages
// other processes added. sharedHeapAcquire_dbg returns an existing handle unlocked, or a new one
// with the lock still held; its first caller then calls sharedHeapHandleAlloc, fills the data and
// unlocks.
static_assert(sizeof(SharedHeapHandle) == 268, "a handle is 268 bytes");
static_assert(sizeof(SharedHeapLockEntry) == 520, "a history entry is 520 bytes");
static_assert(offsetof(SharedHeapMemoryManager, history) == 16, "history at 16");
// Room for 128 history entries: 16 + 128 * 520 = 66,576, which is 0x10410. Processes attach to the
// same block, so a build with another layout would misread it.
static_assert(offsetof(SharedHeapMemoryManager, historyCursor) == 0x10410, "cursor at 0x10410");
static_assert(sizeof(SharedHeapMemoryManager) == 0x10418, "the manager block is 66,584 bytes");

#define MM_BLOCK_NAME "sharedHeapMemoryManager"
#define PAGE_NAME_FORMAT "sharedHeapAllocPage%d"
#define SHEEPDUMP_TRIES 10

static SharedHeapStatus s_status = SHARED_HEAP_ENABLED;
static SharedHeapMemoryManager *sharedHeapMM;
static SharedMemoryHandle *s_mmHandle;
static HANDLE sharedHeapMMMutex;
// Kept beside the shared bMMLocked, which another process may have set; this one tells whether the
// lock is ours.
static int s_holding; // this process holds the manager mutex
static size_t s_maxSize = 0x18000000;
static char s_mutexName[128] = "sharedHeapMemoryManagerMutex";
static size_t s_pageLimit, s_pageBytes;
static void (*s_sleep)(DWORD ms);
static SharedHeapTableCalls s_table;

// The page blocks this process has mapped, in page order.
typedef struct SharedHeapPage {
	SharedMemoryHandle *handle;
	char *data;
	size_t size;
} SharedHeapPage;
static SharedHeapPage *s_pages;
static uint32_t uiNumLocalSharedPagesAllocated, s_pageCap;
// Pages only held open by the lazy sync (never mapped here).
static uint32_t s_lazyPagesHeld;

// The calls are this process's own function pointers, while the table they work on is shared, so
// each process sets them before initSharedHeapMemoryManager; without a create call the heap is
// disabled there.
void sharedHeapSetTableCalls(const SharedHeapTableCalls *calls)
{
	if (calls)
		s_table = *calls;
	else
		memset(&s_table, 0, sizeof(s_table));
}

void sharedHeapSetPageLimitForTest(size_t bytes)
{
	s_pageLimit = bytes;
	s_pageBytes = 0;
}

void sharedHeapSetSleepForTest(void (*sleepFn)(DWORD ms)) { s_sleep = sleepFn; }

void sharedHeapSetMutexNameForTest(const char *name)
{
	strncpy(s_mutexName, name ? name : "sharedHeapMemoryManagerMutex", sizeof(s_mutexName) - 1);
}

SharedHeapMemoryManager *sharedHeapGetManager(void) { return sharedHeapMM; }
uint32_t sharedHeapLocalPageCount(void) { return uiNumLocalSharedPagesAllocated; }
int sharedHeapIsEnabled(void) { return s_status == SHARED_HEAP_ENABLED; }
size_t sharedHeapGetMaxSize(void) { return s_maxSize; }
void sharedHeapSetMaxSize(size_t size) { s_maxSize = size; }

// Reports once, on the change from enabled: nothing for "disabled", a plain line when the reason
// mentions reloading, otherwise an error. Existing memory is not freed, and the status is per
// process.
void sharedHeapDisable(const char *reason)
{
	if (s_status == SHARED_HEAP_ENABLED && utils_stricmp(reason ? reason : "", "disabled") != 0) {
		if (strFindNoCase(reason ? reason : "", "reloading"))
			printf_timed("Shared heap disabled: %s\n", reason);
		else
			Errorf(1, __FILE__, __LINE__, "Shared heap disabled: %s\n", reason ? reason : "");
	}
	s_status = SHARED_HEAP_DISABLED;
}

// Page 3 becomes sharedHeapAllocPage3. Processes must derive the same name, since the name is how
// a page is found.
static void shPageName(uint32_t page, char *out, size_t size)
{
	char *text = NULL;
	estrPrintf(&text, PAGE_NAME_FORMAT, (int)page);
	strncpy(out, text, size - 1);
	out[size - 1] = 0;
	estrDestroy(&text);
}

static void shAddLocalPage(SharedMemoryHandle *h)
{
	if (uiNumLocalSharedPagesAllocated == s_pageCap) {
		s_pageCap = s_pageCap ? s_pageCap * 2 : 16;
		s_pages = (SharedHeapPage *)memTrackRealloc(s_pages, sizeof(SharedHeapPage) * s_pageCap, MEMTRACK_BLOCK_ORDINARY,
			__FILE__, __LINE__);
	}
	SharedHeapPage *p = &s_pages[uiNumLocalSharedPagesAllocated++];
	p->handle = h;
	p->data = (char *)sharedMemoryGetDataPtr(h);
	p->size = sharedMemoryGetSize(h);
}

static int shInPages(const void *ptr)
{
	const char *p = (const char *)ptr;
	for (uint32_t i = 0; i < uiNumLocalSharedPagesAllocated; i++)
		if (p >= s_pages[i].data && p < s_pages[i].data + s_pages[i].size)
			return 1;
	return 0;
}

// dlmalloc's system-memory hook: one new page block per call, while the
// manager lock is held.
static void *shMoreCore(size_t size, void *)
{
	if (s_pageLimit && s_pageBytes + size > s_pageLimit)
		return NULL; // the test's growth limit
	char name[64];
	// The local count serves as the new page's number, which holds because shLock mapped the pages
	// of other processes beforehand. Otherwise the name could already exist and the first-caller
	// check below would fail.
	shPageName(uiNumLocalSharedPagesAllocated, name, sizeof(name));
	sharedMemoryPushDefaultAccess(PAGE_READWRITE);
	SharedMemoryHandle *h = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&h, name);
	if (r == SMAR_Failed) {
		sharedMemoryPopDefaultAccess();
		sharedMemoryRelease(h);
		sharedHeapDisable("Failed to acquire shared heap page handle");
		return NULL;
	}
	if (!HK_CHECK(r == SMAR_FirstCaller, "ret == SHAR_FirstCaller", NULL)) {
		sharedMemoryPopDefaultAccess();
		return NULL;
	}
	void *data = sharedMemorySetSize(h, size);
	if (!data) {
		sharedMemoryLock(h);
		sharedMemoryPopDefaultAccess();
		sharedMemoryRelease(h);
		sharedHeapDisable("Failed to allocate shared heap page size");
		return NULL;
	}
	sharedMemoryLock(h); // published; stays read-write
	sharedMemoryPopDefaultAccess();
	HK_CHECK(sharedHeapMM && sharedHeapMM->bMMLocked, "sharedHeapMM->bMMLocked", NULL);
	sharedHeapMM->uiNumPagesAllocated++;
	shAddLocalPage(h);
	s_pageBytes += size;
	return data;
}

static const MSpaceProvider s_provider = {shMoreCore, NULL};

// Waits for the manager mutex; an abandoned one disables the heap (its
// holder died in the middle of a change), and so does a failed wait.
static int shWaitMutex(DWORD ms, int *timedOut)
{
	DWORD w = WAIT_TIMED_TEXT(sharedHeapMMMutex, ms, "WaitForSingleObject(sharedHeapMMMutex)");
	if (timedOut)
		*timedOut = w == WAIT_TIMEOUT;
	if (w == WAIT_OBJECT_0)
		return 1;
	if (w == WAIT_ABANDONED) {
		// An abandoned wait still grants ownership, so the mutex has to be released here.
		ReleaseMutex(sharedHeapMMMutex);
		sharedHeapDisable("The shared heap's mutex was abandoned by a process that died holding it");
	}
	return 0;
}

static void shReleaseMutex(void)
{
	// Cleared before the release, as another thread may take the mutex the moment it is free and
	// set the flag.
	s_holding = 0;
	ReleaseMutex(sharedHeapMMMutex);
}

// One process creates the manager block and the others attach to it; the mutex is held meanwhile,
// so none attaches to a half-built block. Calling it again after success or after a disable does
// nothing.
void initSharedHeapMemoryManager(void)
{
	if (sharedHeapMM || s_status != SHARED_HEAP_ENABLED)
		return;
	if (!s_table.create) {
		sharedHeapDisable("disabled");
		return;
	}
	if (!sharedHeapMMMutex || sharedHeapMMMutex == INVALID_HANDLE_VALUE)
		sharedHeapMMMutex = sharedMemoryGetServices()->createMutex(s_mutexName);
	if (!sharedHeapMMMutex) {
		sharedHeapMMMutex = INVALID_HANDLE_VALUE;
		sharedMemoryGetServices()->messageBox("Error creating mutex", "Error");
		sharedHeapDisable("Can't create mutex in initSharedHeapMemoryManager");
		return;
	}
	if (!shWaitMutex(INFINITE, NULL))
		return;
	s_holding = 1;
	sharedMemoryPushDefaultAccess(PAGE_READWRITE);
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&s_mmHandle, MM_BLOCK_NAME);
	if (r == SMAR_DataAcquired) {
		sharedHeapMM = (SharedHeapMemoryManager *)sharedMemoryGetDataPtr(s_mmHandle);
		sharedMemoryPopDefaultAccess();
		sharedHeapMM->bMMLocked = 0;
		shReleaseMutex();
		return;
	}
	if (r == SMAR_FirstCaller) {
		SharedHeapMemoryManager *mm = (SharedHeapMemoryManager *)sharedMemorySetSize(s_mmHandle, sizeof(SharedHeapMemoryManager));
		if (!mm) {
			sharedMemoryLock(s_mmHandle);
			sharedMemoryRelease(s_mmHandle); // frees the private stand-in
			s_mmHandle = NULL;
			sharedMemoryPopDefaultAccess();
			sharedHeapDisable("Failed to set shared heap MM size\n");
			shReleaseMutex();
			return;
		}
		sharedHeapMM = mm;
		// Set before mspaceCreate and the table's create call: growing the heap runs shMoreCore,
		// which checks both the manager pointer and this flag.
		mm->bMMLocked = 1;
		s_status = SHARED_HEAP_ENABLED;
		mm->uiNumPagesAllocated = 0;
		mm->mmHashTable = NULL;
		sharedMemoryLock(s_mmHandle);
		sharedMemoryPopDefaultAccess();
		mm->sharedMSpace = mspaceCreate(&s_provider, 0);
		if (!HK_CHECK(mm->sharedMSpace, "sharedHeapMM->sharedMSpace", NULL)) {
			sharedHeapDisable("Failed to create the shared heap's memory space");
			mm->bMMLocked = 0;
			shReleaseMutex();
			return;
		}
		mm->mmHashTable = s_table.create(0x20000);
		memset(mm->history, 0, sizeof(mm->history));
		mm->historyCursor = 0;
		mm->bMMLocked = 0;
		shReleaseMutex();
		return;
	}
	sharedHeapDisable("Failed to acquire sharedHeapMemoryManager handle");
	sharedHeapMM = NULL;
	shReleaseMutex();
	sharedMemoryPopDefaultAccess();
}

// Maps every page other processes created since this one last looked;
// false when one cannot be mapped.
static int shSyncPages(void)
{
	int ok = 1;
	sharedMemoryPushDefaultAccess(PAGE_READWRITE);
	// Pages are numbered without gaps, so with 3 mapped here and 5 in the shared count, pages 3
	// and 4 are opened. The loop stops at the first failure, which keeps index and page number
	// equal.
	while (uiNumLocalSharedPagesAllocated < sharedHeapMM->uiNumPagesAllocated) {
		char name[64];
		shPageName(uiNumLocalSharedPagesAllocated, name, sizeof(name));
		SharedMemoryHandle *h = NULL;
		SharedMemoryAcquireResult r = sharedMemoryAcquire(&h, name);
		if (!HK_CHECK(r == SMAR_DataAcquired, "ret == SMAR_DataAcquired", NULL)) {
			if (r == SMAR_FirstCaller)
				sharedMemoryLock(h);
			sharedMemoryRelease(h);
			ok = 0;
			break;
		}
		shAddLocalPage(h);
	}
	sharedMemoryPopDefaultAccess();
	return ok;
}

// On success the mutex is held, the history names the holder and the known pages are mapped; on
// failure nothing is held. The flag is not a count, so locks must not be nested: one unlock would
// clear it for both.
static int shLock(const char *name, const char *file, int line)
{
	if (!HK_CHECK(sharedHeapMMMutex && sharedHeapMMMutex != INVALID_HANDLE_VALUE, "sharedHeapMMMutex", NULL) || !sharedHeapMM)
		return 0;
	if (!shWaitMutex(INFINITE, NULL))
		return 0;
	s_holding = 1;
	sharedHeapMM->bMMLocked = 1;
	SharedHeapLockEntry *e = &sharedHeapMM->history[sharedHeapMM->historyCursor % SHARED_HEAP_HISTORY];
	memset(e, 0, sizeof(*e));
	strncpy(e->name, name ? name : "no handle given", sizeof(e->name) - 1);
	strncpy(e->file, file ? file : "", sizeof(e->file) - 1);
	e->line = line;
	e->processId = (int32_t)GetCurrentProcessId();
	sharedHeapMM->historyCursor = (sharedHeapMM->historyCursor + 1) % SHARED_HEAP_HISTORY;
	// Another process may have grown the heap since the last lock; touching its blocks before
	// mapping them would fault.
	if (!shSyncPages()) {
		sharedHeapDisable("Failed to acquire shared heap page handle");
		sharedHeapMM->bMMLocked = 0;
		shReleaseMutex();
		return 0;
	}
	return 1;
}

void sharedHeapMemoryManagerLock_dbg(const char *handleName, const char *file, int line)
{
	shLock(handleName, file, line);
}

void sharedHeapMemoryManagerUnlock(void)
{
	if (!HK_CHECK(sharedHeapMM && sharedHeapMM->bMMLocked, "sharedHeapMM->bMMLocked", NULL))
		return;
	HK_CHECK(sharedHeapMM->uiNumPagesAllocated == uiNumLocalSharedPagesAllocated,
		"sharedHeapMM->uiNumPagesAllocated == uiNumLocalSharedPagesAllocated", NULL);
	if (!HK_CHECK(sharedHeapMMMutex && sharedHeapMMMutex != INVALID_HANDLE_VALUE, "sharedHeapMMMutex", NULL))
		return;
	// The flag is cleared while the mutex is still held; afterwards the write could undo the next
	// holder's.
	sharedHeapMM->bMMLocked = 0;
	shReleaseMutex();
}

// ---- Allocation -------------------------------------------------------------------

static int shSpaceUsable(void)
{
	return s_status == SHARED_HEAP_ENABLED && sharedHeapMM && sharedHeapMM->sharedMSpace;
}

// Without a usable shared heap the memory comes from the process heap and is private to this
// process; a size of 0 then becomes 1 byte. With one, the caller must hold the manager lock.
void *sharedHeapMalloc(size_t size)
{
	if (!shSpaceUsable())
		return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
	HK_CHECK(s_holding, "sharedHeapMM->bMMLocked", NULL);
	return mspaceMalloc(sharedHeapMM->sharedMSpace, &s_provider, size);
}

void *sharedHeapCalloc(size_t count, size_t size)
{
	if (size && count > (size_t)-1 / size)
		return NULL;
	if (!shSpaceUsable())
		return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (count * size) != 0 ? count * size : 1);
	HK_CHECK(s_holding, "sharedHeapMM->bMMLocked", NULL);
	return mspaceCalloc(sharedHeapMM->sharedMSpace, &s_provider, count, size);
}

void sharedHeapFree(void *address)
{
	if (!address)
		return;
	// Decided by address, not by the current status: memory taken from the shared heap before it
	// was disabled must still go back there, and fallback memory to the process heap.
	if (sharedHeapMM && sharedHeapMM->sharedMSpace && shInPages(address)) {
		mspaceFree(sharedHeapMM->sharedMSpace, address);
		return;
	}
	HeapFree(GetProcessHeap(), 0, address);
}

// ---- Handles ------------------------------------------------------------------------

SharedHeapAcquireResult sharedHeapAcquire_dbg(SharedHeapHandle **phandle, const char *name, const char *file, int line)
{
	if (!sharedHeapMM)
		initSharedHeapMemoryManager();
	if (s_status != SHARED_HEAP_ENABLED || !sharedHeapMM || !sharedHeapMM->mmHashTable)
		return SHAR_Failed;
	if (!HK_CHECK(phandle && name, "phandle && name", NULL) || !HK_CHECK(strlen(name) < 256, "strlen(name) < 256", NULL))
		return SHAR_Failed;
	if (!shLock(name, file, line))
		return SHAR_Failed;
	void *found = NULL;
	if (s_table.find(sharedHeapMM->mmHashTable, name, &found) && found) {
		SharedHeapHandle *h = (SharedHeapHandle *)found;
		h->uiRefCount++;
		*phandle = h;
		sharedHeapMemoryManagerUnlock();
		return SHAR_DataAcquired;
	}
	SharedHeapHandle *h = (SharedHeapHandle *)mspaceCalloc(sharedHeapMM->sharedMSpace, &s_provider, 1, sizeof(SharedHeapHandle));
	if (!h) {
		if (sharedHeapMM->bMMLocked)
			sharedHeapMemoryManagerUnlock();
		return SHAR_Failed;
	}
	strcpy(h->pcName, name);
	// The key is the copy inside the handle, which lies in the shared heap; the caller's text
	// would mean nothing in another process.
	s_table.add(sharedHeapMM->mmHashTable, h->pcName, h);
	*phandle = h;
	// The reference count is still 0 here; sharedHeapHandleAlloc sets it to 1. Holding the lock
	// keeps other processes from finding the handle before it has data.
	return SHAR_FirstCaller; // the manager lock stays held
}

static void shForget(SharedHeapHandle *h)
{
	// The entry goes first, because its key lies in the handle freed below. The caller holds the
	// lock.
	s_table.remove(sharedHeapMM->mmHashTable, h->pcName);
	if (h->data)
		mspaceFree(sharedHeapMM->sharedMSpace, h->data);
	mspaceFree(sharedHeapMM->sharedMSpace, h);
}

// For the handle a first caller got, with the lock still held. If the allocation fails the handle
// itself is freed, so the caller must drop its pointer, but the lock stays held and must be
// released, as sharedHeapSelfTest does.
int sharedHeapHandleAlloc(SharedHeapHandle *pHandle, size_t size)
{
	if (!HK_CHECK(pHandle && pHandle->data == ((void *)0), "pHandle && pHandle->data == ((void *)0)", NULL))
		return 0;
	if (!HK_CHECK(size, "size", NULL) || !sharedHeapMM)
		return 0;
	pHandle->data = mspaceMalloc(sharedHeapMM->sharedMSpace, &s_provider, size);
	if (!pHandle->data) {
		shForget(pHandle);
		return 0;
	}
	pHandle->uiRefCount = 1;
	pHandle->size = (uint32_t)size;
	sharedHeapMM->totalAllocated += (uint32_t)size;
	return 1;
}

// Takes no lock itself; the caller holds it around the call, as sharedHeapSelfTest does. The last
// reference frees the data, the table entry and the handle.
void sharedHeapRelease(SharedHeapHandle *pHandle)
{
	if (!pHandle || !sharedHeapMM)
		return;
	if (!HK_CHECK(pHandle->uiRefCount > 0, "pHandle->uiRefCount > 0", NULL))
		return;
	if (--pHandle->uiRefCount)
		return;
	if (!HK_CHECK(pHandle->data && pHandle->pcName[0], "pHandle->data && pHandle->pcName[0]", NULL))
		return;
	sharedHeapMM->totalAllocated -= pHandle->size;
	shForget(pHandle);
}

// The way out for a first caller that never filled its handle: the count must be 0, which
// sharedHeapRelease refuses.
void sharedHeapDestroyHandle(SharedHeapHandle *pHandle)
{
	if (!pHandle || !sharedHeapMM)
		return;
	if (!HK_CHECK(pHandle->uiRefCount == 0, "pHandle->uiRefCount == 0", NULL))
		return;
	if (!HK_CHECK(pHandle->pcName[0], "pHandle->pcName[0]", NULL))
		return;
	if (pHandle->data)
		sharedHeapMM->totalAllocated -= pHandle->size;
	shForget(pHandle);
}

// Grows the heap ahead of use: one large block is allocated and freed again, leaving its pages as
// free space for later allocations. The handle stays in the table without data as a mark, so a
// later caller gets the recorded size instead of reserving again.
size_t sharedHeapReserve(size_t size)
{
	if (size < 0x800000)
		return 0;
	// Tries shrinking sizes down to 8 MB: a request for 32 MB that fails goes on with 16 and 8,
	// then gives up and disables the heap.
	while (size >= 0x800000) {
		SharedHeapHandle *h = NULL;
		SharedHeapAcquireResult r = sharedHeapAcquire(&h, "reserveAlloc");
		if (r == SHAR_DataAcquired)
			return h->size;
		if (r != SHAR_FirstCaller)
			break;
		if (sharedHeapHandleAlloc(h, size)) {
			mspaceFree(sharedHeapMM->sharedMSpace, h->data); // the pages stay
			h->data = NULL;
			sharedHeapMM->totalAllocated -= (uint32_t)size;
			sharedHeapMemoryManagerUnlock();
			return size;
		}
		sharedHeapMemoryManagerUnlock();
		size /= 2;
	}
	sharedHeapDisable("Failed to reserve any shared heap space");
	return 0;
}

// ---- Syncing pages without the blocking lock ---------------------------------------------

int sharedHeapLazySyncHandlesOnly(void)
{
	PERFINFO_AUTO_START("sharedHeapLazySyncHandlesOnly");
	int ran = 0;
	int timedOut;
	// A wait of 0 gives up at once when another process has the mutex; the return value 0 tells
	// the caller that nothing ran.
	if (s_status == SHARED_HEAP_ENABLED && sharedHeapMM && shWaitMutex(0, &timedOut)) {
		s_holding = 1;
		sharedHeapMM->bMMLocked = 1;
		// Held open only, so a page outlives its creator; never mapped here
		// (the lock's sync still maps them before this process touches the
		// space).
		uint32_t known = uiNumLocalSharedPagesAllocated > s_lazyPagesHeld ? uiNumLocalSharedPagesAllocated : s_lazyPagesHeld;
		// With 3 pages mapped, 5 held open and 7 in the shared count, pages 5 and 6 are opened.
		for (; known < sharedHeapMM->uiNumPagesAllocated; known++) {
			char name[64], mapping[512];
			shPageName(known, name, sizeof(name));
			sharedMemoryMappingName(name, mapping, sizeof(mapping));
			sharedMemoryGetServices()->openMappingWithRetries(FILE_MAP_READ, mapping);
		}
		s_lazyPagesHeld = known;
		sharedHeapMM->bMMLocked = 0;
		shReleaseMutex();
		ran = 1;
	}
	PERFINFO_AUTO_STOP();
	return ran;
}

// Like the lock's page sync, but without waiting and without a history entry. A failure to map
// disables the heap, since its pointers could then lead to unmapped memory.
int sharedHeapTrySyncPages(void)
{
	int timedOut;
	if (s_status != SHARED_HEAP_ENABLED || !sharedHeapMM || !shWaitMutex(0, &timedOut))
		return 0;
	s_holding = 1;
	sharedHeapMM->bMMLocked = 1;
	int ok = shSyncPages();
	if (!ok) {
		char text[512] = "";
		wchar_t w[256];
		DWORD code = GetLastError();
		if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, w, 256, NULL))
			WideCharToMultiByte(CP_UTF8, 0, w, -1, text, sizeof(text), NULL, NULL);
		sharedHeapDisable(text[0] ? text : "Failed to map a shared heap page");
	}
	sharedHeapMM->bMMLocked = 0;
	shReleaseMutex();
	return ok;
}

// Changes the protection in this process alone, for the pages mapped so far; pages mapped later
// come in read-write.
void sharedHeapProtectPages(DWORD protection)
{
	DWORD old;
	for (uint32_t i = 0; i < uiNumLocalSharedPagesAllocated; i++)
		VirtualProtect(s_pages[i].data, s_pages[i].size, protection, &old);
}

// For a process that fails inside the lock: marks the failure in the shared block and frees the
// mutex, so that others do not keep waiting for it.
void sharedMallocUnlockManager(void)
{
	if (!s_holding)
		return;
	if (sharedHeapMM) {
		sharedHeapMM->bFailedWhileLocked = 1;
		sharedHeapMM->bMMLocked = 0;
	}
	shReleaseMutex();
}

// ---- Reports ----------------------------------------------------------------------------

typedef struct ShDump {
	HANDLE file;
} ShDump;

static void shWriteText(HANDLE f, const char *text)
{
	DWORD put;
	if (f != INVALID_HANDLE_VALUE)
		WriteFile(f, text, (DWORD)strlen(text), &put, NULL);
}

static void shPrintHandle(void *value, void *context)
{
	const SharedHeapHandle *h = (const SharedHeapHandle *)value;
	ShDump *d = (ShDump *)context;
	printf_timed("%10lu - %s\n", (unsigned long)h->size, h->pcName);
	char *line = NULL;
	estrPrintf(&line, "%lu,%s\n", (unsigned long)h->size, h->pcName);
	shWriteText(d->file, line);
	estrDestroy(&line);
}

static const char kDashes[] = "---------------------------------------------------------\n";

void sharedHeapPrintInfo(void)
{
	if (!sharedHeapMM || !sharedHeapMM->sharedMSpace) {
		printf_timed("No shared heap MSPACE, means no info!\n");
		return;
	}
	// Bounded: a file held open elsewhere does not hang the report.
	ShDump d;
	// Ten tries with a one-second sleep between them, so about 9 seconds at most. This runs before
	// the lock is taken, so other processes are not held up by the wait.
	for (int tries = 0;; tries++) {
		d.file = CreateFileW(L"c:/sheepdump.csv", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
		if (d.file != INVALID_HANDLE_VALUE)
			break;
		if (tries + 1 >= SHEEPDUMP_TRIES) {
			Errorf(1, __FILE__, __LINE__, "Could not open c:/sheepdump.csv after %d tries; the breakdown is printed only", SHEEPDUMP_TRIES);
			break;
		}
		printf_timed("Let go of c:/sheepdump.csv, please!\n");
		if (s_sleep)
			s_sleep(1000);
		else
			Sleep(1000);
	}
	shWriteText(d.file, "Size,Name\n");
	printf_timed("Heap breakdown:\n");
	printf_timed("Alloc size | Name\n");
	printf_timed("%s", kDashes);
	sharedHeapMemoryManagerLock(NULL);
	if (sharedHeapMM->mmHashTable && s_table.forEach)
		s_table.forEach(sharedHeapMM->mmHashTable, shPrintHandle, &d);
	if (d.file != INVALID_HANDLE_VALUE)
		CloseHandle(d.file);
	MSpaceStats st;
	mspaceGetStats(sharedHeapMM->sharedMSpace, &st);
	printf_timed("Shared Heap Memory Manager Info:\n");
	printf_timed("%s", kDashes);
	printf_timed("Heap allocator's view (on disk):\n");
	printf_timed("system bytes     = %10lu\n", (unsigned long)st.footprint);
	printf_timed("in use bytes     = %10lu\n", (unsigned long)st.inUse);
	printf_timed("free bytes       = %10lu\n", (unsigned long)st.freeBytes);
	printf_timed("segments         = %10d\n", st.segments);
	printf_timed("%s", kDashes);
	printf_timed("Game heap manager's view (virtual):\n");
	// Counts the data of named handles; blocks from sharedHeapMalloc are not in it.
	printf_timed("Allocated bytes  = %10lu\n", (unsigned long)sharedHeapMM->totalAllocated);
	printf_timed("%s", kDashes);
	sharedHeapMemoryManagerUnlock();
}

// Acquires one name twice, so either path ends with two references, both dropped at the end; the
// last one in any process frees the block.
void sharedHeapSelfTest(void)
{
	SharedHeapHandle *h = NULL;
	SharedHeapAcquireResult ret = sharedHeapAcquire(&h, "testHeapAlloc");
	if (ret == SHAR_FirstCaller) {
		if (!sharedHeapHandleAlloc(h, 134217728)) {
			sharedHeapMemoryManagerUnlock();
			return;
		}
		strcpy((char *)h->data, "Test String!");
		// The text is complete before the lock goes, and the second acquire below takes the lock
		// again.
		sharedHeapMemoryManagerUnlock();
	} else if (ret != SHAR_DataAcquired) {
		return;
	}
	SharedHeapHandle *again = NULL;
	ret = sharedHeapAcquire(&again, "testHeapAlloc");
	HK_CHECK(ret == SHAR_DataAcquired, "ret == SHAR_DataAcquired", NULL);
	if (ret != SHAR_DataAcquired)
		return;
	printf_timed("Test String! = %s\n", (const char *)again->data);
	sharedHeapMemoryManagerLock(NULL);
	sharedHeapRelease(again);
	sharedHeapRelease(h);
	sharedHeapMemoryManagerUnlock();
}
