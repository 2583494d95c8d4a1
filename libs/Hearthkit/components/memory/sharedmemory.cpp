// Named shared memory blocks (see sharedmemory.h).
#include <windows.h>

#include "sharedmemory.h"

#include <string.h>
#include <zlib.h>

#include "autorun.h"
#include "error.h"
#include "alerts.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Shares named memory blocks between processes, with each block at one address in all of them. A
// manager block at a fixed address holds a linked list of nodes (name, size, address) under a
// named mutex, and each block has its own mutex and mapping. sharedMemoryAcquire looks a name up:
// a known block comes back mapped, an unknown one makes the caller its creator, who calls
// sharedMemorySetSize, fills the data and calls sharedMemoryLock, which publishes the node and
// releases both mutexes. A failed acquisition or sizing turns sharing off for this process.
AUTO_MEMBUDGET("EngineMisc");

// One process's view of a block; the shared facts (size, address, name) live in the manager's node
// instead. smNewHandle allocates it zeroed and lists it in s_handles, and sharedMemoryRelease
// frees it.
struct SharedMemoryHandle {
	void *data;
	// Stays 0 after sharedMemoryTryAcquire attaches to a mapping; sharedMemoryAcquire then fills
	// it in from the node.
	uint32_t size;
	uint32_t bytes_alloced; // carving cursor of sharedMemoryAlloc
	char name[128];
	SharedMemoryState state;
	// INVALID_HANDLE_VALUE when creation failed, null before the first attempt; users test for
	// both before waiting, releasing or closing.
	HANDLE hMutex;
	HANDLE hMapping;
	uint8_t heapFallback; // data is private heap memory
};

// sharedMemoryEnterEditorMode recognises the manager's own node by this prefix, so no ordinary
// block should have a name that begins with it.
#define MANAGER_NAME "SharedMemoryManager"
#define HEAP_PAGE_PREFIX "sharedHeapAllocPage"

// ---- Services ------------------------------------------------------------------

// UTF-8 to UTF-16 for the defaults below (the installed services use the
// library's wrappers).
static void smWide(const char *text, wchar_t *out, int outCount)
{
	// Conversion fails when the text does not fit outCount, and the result is then an empty
	// string, not a cut one.
	if (!MultiByteToWideChar(CP_UTF8, 0, text ? text : "", -1, out, outCount))
		out[0] = 0;
}

static const char *smEmpty(void) { return ""; }
static int smZero(void) { return 0; }
static int smOne(void) { return 1; }
static int smNoOption(const char *, char *buffer, int bufferSize)
{
	if (buffer && bufferSize > 0)
		buffer[0] = 0;
	return 0;
}

static const char *smDefaultExecutable(void)
{
	// Cached after the first success. It stays empty on failure, so the next call tries again.
	// Three bytes per character are enough, since one UTF-16 unit takes at most three in UTF-8.
	static char name[MAX_PATH * 3];
	if (!name[0]) {
		wchar_t w[MAX_PATH];
		DWORD n = GetModuleFileNameW(NULL, w, MAX_PATH);
		// A return of MAX_PATH means the path was cut, so it is treated like a failure.
		if (n && n < MAX_PATH && !WideCharToMultiByte(CP_UTF8, 0, w, -1, name, sizeof(name), NULL, NULL))
			name[0] = 0;
		for (char *p = name; *p; p++)
			if (*p == '\\')
				*p = '/';
	}
	return name;
}

static HANDLE smDefaultCreateMutex(const char *name)
{
	wchar_t w[512];
	smWide(name, w, 512);
	// FALSE: the mutex is created or opened without being owned. Ownership comes only from the
	// wait in smWaitMutex, the same way for the first process and for later ones.
	return CreateMutexW(NULL, FALSE, w);
}

static HANDLE smDefaultOpenMapping(const char *name)
{
	wchar_t w[512];
	smWide(name, w, 512);
	return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, w);
}

static HANDLE smDefaultOpenMappingRetries(DWORD access, const char *name)
{
	wchar_t w[512];
	smWide(name, w, 512);
	return OpenFileMappingW(access, FALSE, w);
}

static HANDLE smDefaultCreateMapping(DWORD size, const char *name)
{
	wchar_t w[512];
	smWide(name, w, 512);
	// Backed by the page file, so the block lives only as long as some process holds a handle to
	// it or a view of it.
	return CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, size, w);
}

static void *smDefaultMapView(HANDLE mapping, const char *, void *base)
{
	// A length of 0 maps the whole block. With a null base the system picks the address; with a
	// base that is taken the call fails instead of moving the view.
	return MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, base);
}

static void smDefaultMessageBox(const char *text, const char *caption)
{
	wchar_t t[256], c[64];
	smWide(text, t, 256);
	smWide(caption, c, 64);
	MessageBoxW(NULL, t, c, MB_OK);
}

static void smNothing(void) {}

// The initialiser is positional: entries have to follow the field order of SharedMemoryServices.
static const SharedMemoryServices s_defaultServices = {
	smEmpty, smEmpty, smZero, smDefaultExecutable, smZero, smEmpty, smOne, smNoOption,
	smDefaultCreateMutex, smDefaultOpenMapping, smDefaultOpenMappingRetries, smDefaultCreateMapping,
	smDefaultMapView, smDefaultMessageBox, smNothing, smZero,
};
static SharedMemoryServices s_svc = s_defaultServices;

void sharedMemorySetServices(const SharedMemoryServices *services)
{
	// Copied by value, so the caller's structure need not outlive the call. Members left null fall
	// back to the defaults one by one, which lets a caller replace a single service. Install
	// services before the first sharedMemoryGetPrefix, which keeps the names it builds from them.
	s_svc = services ? *services : s_defaultServices;
#define SM_DEFAULT(f) \
	if (!s_svc.f) \
		s_svc.f = s_defaultServices.f;
	SM_DEFAULT(programTypeName) SM_DEFAULT(productName) SM_DEFAULT(sharedMachineIndex)
	SM_DEFAULT(executableName) SM_DEFAULT(isClient) SM_DEFAULT(processCommandLine) SM_DEFAULT(osIsWinNT)
	SM_DEFAULT(optionValue) SM_DEFAULT(createMutex) SM_DEFAULT(openMapping) SM_DEFAULT(openMappingWithRetries)
	SM_DEFAULT(createMapping) SM_DEFAULT(mapView) SM_DEFAULT(messageBox) SM_DEFAULT(dumpVirtualMemoryMap)
	SM_DEFAULT(waitForKey)
#undef SM_DEFAULT
}

const SharedMemoryServices *sharedMemoryGetServices(void) { return &s_svc; }

// ---- Process-wide state ----------------------------------------------------------
// Not locked: acquiring and sizing run on one thread at a time.

static SharedMemoryMode shared_memory_mode = SMM_WANTED;
static int s_semiMode, s_editorMode, s_usedSharedMemory, s_deadBlocksFound;
static int s_defaultOnInDevMode, s_verbose; // nothing sets them yet
// Nesting depth of the manager lock in this process; the mutex itself is held while this is above
// 0.
static int manager_lock;
static SharedMemoryHandle *s_manager;
// Page protection given to a block once it is attached or locked. sharedMemoryPushDefaultAccess
// and editor mode change it.
static DWORD s_defaultAccess = PAGE_READONLY;
// The value saved by sharedMemoryPushDefaultAccess; 0 means nothing is pushed, so there is one
// level only.
static DWORD dwOldDefaultMemoryAccess;
// Start and size of the block this process sized last. sharedMemoryIsPointerShared needs them
// because such a block has no node until it is published.
static const char *s_lastSized;
static size_t s_lastSizedSize;
// Address of the node that answered the last pointer query, or 0. smRemoveNode clears it when that
// node goes.
static uint32_t s_lastHitNode;

// Every handle of this process.
static SharedMemoryHandle **s_handles;
static int s_handleCount, s_handleCap;

// Every view this process mapped (views are never unmapped).
typedef struct SharedMemoryView {
	char name[128];
	void *data;
} SharedMemoryView;
static SharedMemoryView *s_views;
static int s_viewCount, s_viewCap;

// Doubles the capacity, starting at 16 (16, 32, 64), and returns the possibly moved array, which
// the caller must store back.
static void *smGrow(void *array, int *cap, size_t elem)
{
	*cap = *cap ? *cap * 2 : 16;
	return memTrackRealloc(array, elem * (size_t)*cap, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void smAddHandle(SharedMemoryHandle *h)
{
	if (s_handleCount == s_handleCap)
		s_handles = (SharedMemoryHandle **)smGrow(s_handles, &s_handleCap, sizeof(*s_handles));
	s_handles[s_handleCount++] = h;
}

static void smRemoveHandle(const SharedMemoryHandle *h)
{
	for (int i = 0; i < s_handleCount; i++)
		if (s_handles[i] == h) {
			// The last entry fills the gap, so the order of handles is not kept.
			s_handles[i] = s_handles[--s_handleCount];
			return;
		}
}

// Remembers a view so that a later acquisition of the same block can reuse it: the address is
// occupied by our own view then, and mapping there again would fail.
static void smAddView(const char *name, void *data)
{
	if (s_viewCount == s_viewCap)
		s_views = (SharedMemoryView *)smGrow(s_views, &s_viewCap, sizeof(*s_views));
	strcpy(s_views[s_viewCount].name, name);
	s_views[s_viewCount].data = data;
	s_viewCount++;
}

static int smHasView(const char *name, const void *data)
{
	for (int i = 0; i < s_viewCount; i++)
		if (s_views[i].data == data && !strcmp(s_views[i].name, name))
			return 1;
	return 0;
}

// Compares start addresses only; an address inside a view does not match.
static int smMapsAddress(const void *data)
{
	for (int i = 0; i < s_viewCount; i++)
		if (s_views[i].data == data)
			return 1;
	return 0;
}

// Stable copies of block names for the memory tracker, which keys its
// entries by the name's address.
static const char *smPooledName(const char *name)
{
	static char **names;
	static int count, cap;
	for (int i = 0; i < count; i++)
		if (!strcmp(names[i], name))
			return names[i];
	if (count == cap)
		names = (char **)smGrow(names, &cap, sizeof(*names));
	// The copies are kept for the rest of the process, because the tracker goes on using their
	// addresses.
	size_t n = strlen(name) + 1;
	names[count] = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(names[count], name, n);
	return names[count++];
}

static uint32_t smGranularity(void)
{
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	return si.dwAllocationGranularity ? si.dwAllocationGranularity : 0x10000;
}

// Works for any nonzero step, not just powers of two: 65537 rounded to 65536 gives 131072, while
// 65536 stays as it is.
static size_t smRoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Books a block under its name with sign 1 on attach or publish and -1 on release. Bytes are
// rounded to the allocation granularity, so with 64 KB a 1-byte block counts as 65536. Blocks
// whose names begin with the heap page prefix are left out.
static void smBook(const char *name, size_t size, int sign)
{
	if (strStartsWith(name, HEAP_PAGE_PREFIX))
		return;
	intptr_t bytes = (intptr_t)smRoundUp(size, smGranularity());
	memTrackUpdateStatsByName(smPooledName(name), 1, sign * bytes, sign);
}

// ---- The manager block -------------------------------------------------------------
// Header: first node, next-node address, next candidate block address; then
// the nodes: next, size, address, reference count, name (unaligned).

static uint32_t rd32(uint32_t addr)
{
	uint32_t v;
	memcpy(&v, (const void *)(uintptr_t)addr, 4);
	return v;
}

static void wr32(uint32_t addr, uint32_t v) { memcpy((void *)(uintptr_t)addr, &v, 4); }

static uint32_t smBase(void) { return (uint32_t)(uintptr_t)s_manager->data; }
static const char *nodeName(uint32_t node) { return (const char *)(uintptr_t)(node + 16); }

// The test to make before touching nodes: smBase dereferences s_manager and rd32 reads its memory
// unchecked.
static int smHaveManager(void) { return s_manager && s_manager->data && !s_manager->heapFallback; }

// Returns the node's address, or 0 when the name is unknown or there is no manager. A node marked
// dead has a changed name and is no longer found under its old one.
static uint32_t smFindNode(const char *name)
{
	if (!smHaveManager())
		return 0;
	for (uint32_t n = rd32(smBase()); n; n = rd32(n))
		if (!strcmp(nodeName(n), name))
			return n;
	return 0;
}

static void smRemoveNode(const char *name)
{
	if (!smHaveManager())
		return;
	// link is the address of the word that points to n: first the list head, later the previous
	// node. This works because a node's next field is at offset 0, as the head is in the manager
	// block.
	uint32_t link = smBase();
	for (uint32_t n = rd32(link); n; link = n, n = rd32(n)) {
		if (!strcmp(nodeName(n), name)) {
			// Only unlinked: the node's bytes are not reused, since smAddNode just appends at the
			// next-node address.
			wr32(link, rd32(n));
			size_t len = strlen(nodeName(n));
			// "freed" fits any name of 5 or more; a shorter one is cut.
			char *p = (char *)nodeName(n);
			if (len >= 5)
				strcpy(p, "freed");
			else
				memcpy(p, "freed", len);
			if (s_lastHitNode == n)
				s_lastHitNode = 0;
			return;
		}
	}
}

// Adds a node in front; false when the manager block is full.
static int smAddNode(uint32_t data, uint32_t size, const char *name)
{
	uint32_t base = smBase();
	uint32_t at = rd32(base + 4);
	uint32_t len = (uint32_t)strlen(name);
	// 17 is the 16-byte fixed part plus the name's terminator.
	if (at + 17 + len >= base + SHARED_MEMORY_MANAGER_SIZE)
		return 0;
	wr32(at, rd32(base));
	wr32(at + 4, size);
	wr32(at + 8, data);
	wr32(at + 12, 1);
	memcpy((void *)(uintptr_t)(at + 16), name, len + 1);
	// Linked in only after all fields are written, so the list never leads to a node that is half
	// filled.
	wr32(base, at);
	wr32(base + 4, at + 17 + len);
	return 1;
}

// Overwrites the first four characters in place, so "SMTEST" becomes "DEADST". The list stays
// intact, but a lookup by the real name now fails. A process that then finds the mapping still
// alive reaches the "manager doesn't know about it" failure in sharedMemoryAcquire and stops
// sharing, instead of using the block.
static void smMarkNodeDead(uint32_t node)
{
	char *p = (char *)nodeName(node);
	size_t len = strlen(p);
	memcpy(p, "DEAD", len < 4 ? len : 4);
}

// ---- Names ----------------------------------------------------------------------------

static uint32_t smFingerprint(const char *path)
{
	uLong a = adler32(0L, Z_NULL, 0);
	a = adler32(a, (const Bytef *)path, (uInt)strlen(path));
	wchar_t w[MAX_PATH * 2];
	smWide(path, w, MAX_PATH * 2);
	HANDLE f = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
	if (f != INVALID_HANDLE_VALUE) {
		unsigned char buf[1024];
		DWORD got;
		while (ReadFile(f, buf, sizeof(buf), &got, NULL) && got)
			a = adler32(a, buf, got);
		CloseHandle(f);
	}
	// The digest bytes in Adler-32's big-endian order, read little-endian.
	uint32_t v = (uint32_t)a;
	// Reverses the byte order: 0x12345678 becomes 0x78563412.
	return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Adler-32 of a file's bytes; 0 when it cannot be read.
static uint32_t smFileAdler(const wchar_t *path)
{
	HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return 0;
	uLong a = adler32(0L, Z_NULL, 0);
	// Static to keep 64 KB off the stack, so two threads must not run this at once.
	static unsigned char buf[1 << 16];
	DWORD got;
	while (ReadFile(f, buf, sizeof(buf), &got, NULL) && got)
		a = adler32(a, buf, got);
	CloseHandle(f);
	return (uint32_t)a;
}

// The loaded code is relocated differently in each process, so its file
// names the build: under winelib the module's code is "<module>.so" beside
// the name the system gives.
uint32_t sharedMemoryCodeModuleId(HMODULE module)
{
	wchar_t path[MAX_PATH + 4];
	DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
	// A full buffer means a cut path. The limit also leaves room for the three characters and the
	// terminator added below.
	if (!n || n >= MAX_PATH)
		return 0;
	// For "game.exe" this tries "game.exe.so" first; if that cannot be read, the added ending is
	// cut off again and "game.exe" itself is summed. A path already ending in ".so" goes straight
	// to the last line.
	if (n < 3 || path[n - 3] != L'.' || path[n - 2] != L's' || path[n - 1] != L'o') {
		path[n] = L'.';
		path[n + 1] = L's';
		path[n + 2] = L'o';
		path[n + 3] = 0;
		uint32_t id = smFileAdler(path);
		if (id)
			return id;
		path[n] = 0;
	}
	return smFileAdler(path);
}

// Common start of the kernel object names. Processes meet only when program type, product, mode,
// machine index, executable and code are all equal, so different builds get separate blocks
// instead of sharing layouts that may differ. It is built once and kept, so later changes to the
// services have no effect on it.
const char *sharedMemoryGetPrefix(void)
{
	static char prefix[512];
	static int done;
	if (!done) {
		char *text = NULL;
		estrPrintf(&text, "%s_%s_%s_%d_%8.8X_%8.8X_", s_svc.programTypeName(), s_svc.productName(),
			isDevelopmentMode() ? "DEV_" : "", s_svc.sharedMachineIndex(), smFingerprint(s_svc.executableName()),
			sharedMemoryCodeModuleId(GetModuleHandleW(NULL)));
		strncpy(prefix, text, sizeof(prefix) - 1);
		estrDestroy(&text);
		done = 1;
	}
	return prefix;
}

static void smObjectName(const char *kind, const char *blockName, char *out, size_t outSize)
{
	char *text = NULL;
	estrPrintf(&text, "%s_%s%s", kind, sharedMemoryGetPrefix(), blockName);
	// Longer names are cut, and two names that differ only past the cut would then denote the same
	// object.
	strncpy(out, text, outSize - 1);
	out[outSize - 1] = 0;
	estrDestroy(&text);
}

void sharedMemoryMappingName(const char *blockName, char *out, size_t outSize)
{
	smObjectName("MemMapFile", blockName, out, outSize);
}

// "SharedMemoryManager", "_Client" for a client, "_BeaconClient" for a
// beacon client; after the first 19 characters ':', '\', '/' and '.' become
// '_' and letters upper case.
static void smManagerName(char *out, size_t outSize)
{
	char name[128] = MANAGER_NAME;
	if (s_svc.isClient())
		strcat(name, "_Client");
	if (strFindNoCase(s_svc.processCommandLine(), "beaconclient"))
		strcat(name, "_BeaconClient");
	// 19 is the length of "SharedMemoryManager". That part stays unchanged, so the prefix test in
	// sharedMemoryEnterEditorMode still matches; a client gets "SharedMemoryManager_CLIENT".
	for (char *p = name + 19; *p; p++) {
		if (*p == ':' || *p == '\\' || *p == '/' || *p == '.')
			*p = '_';
		else if (*p >= 'a' && *p <= 'z')
			*p = (char)(*p - 'a' + 'A');
	}
	size_t n = strlen(name);
	if (n > outSize - 1)
		n = outSize - 1;
	memcpy(out, name, n);
	out[n] = 0;
}

// ---- Address space ---------------------------------------------------------------------

// 1 when size bytes at addr can be mapped, 0 when not (*skip: bytes to the
// end of the region there), -1 when the region query fails. Under Wine the
// low area its loader keeps for Windows allocations shows as a reservation
// although nothing holds it: a trial reservation there tells.
static int smAddressUsable(uintptr_t addr, size_t size, size_t *skip)
{
	MEMORY_BASIC_INFORMATION mbi;
	if (!VirtualQuery((void *)addr, &mbi, sizeof(mbi)))
		return -1;
	uintptr_t end = (uintptr_t)mbi.BaseAddress + mbi.RegionSize;
	*skip = end > addr ? end - addr : mbi.RegionSize;
	// A free region counts only if the part from addr onwards holds the whole size, not just the
	// region as a whole.
	if (mbi.State == MEM_FREE)
		return mbi.RegionSize >= size && end - addr >= size;
	if (mbi.State != MEM_RESERVE)
		return 0;
	// Reserving without committing takes no memory, and the reservation is dropped at once so the
	// mapping can use the address. A region that is really held makes the call fail.
	void *p = VirtualAlloc((void *)addr, size, MEM_RESERVE, PAGE_NOACCESS);
	if (p)
		VirtualFree(p, 0, MEM_RELEASE);
	return p == (void *)addr;
}

// ---- Mode ------------------------------------------------------------------------------

static void smDisable(void) { shared_memory_mode = SMM_DISABLED; }

// Settles SMM_WANTED as enabled or disabled by checking that the manager's fixed address can be
// mapped here. A mode that is already settled, or was set by sharedMemorySetMode, is left alone.
static void sharedMemoryTestMode(void)
{
	if (shared_memory_mode != SMM_WANTED)
		return;
	// Has to come before the address test: with the manager mapped, our own view occupies the
	// address and it would look taken.
	if (smHaveManager()) {
		shared_memory_mode = SMM_ENABLED; // examined before: the manager is ours
		return;
	}
	if (!s_svc.osIsWinNT()) {
		printf_timed("Shared memory DISABLED: It is not supported by the operating system.\n");
		smDisable();
		return;
	}
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	const char *at = (const char *)(uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS;
	if (at < (const char *)si.lpMinimumApplicationAddress || at + SHARED_MEMORY_MANAGER_SIZE > (const char *)si.lpMaximumApplicationAddress) {
		printf_timed("Shared memory DISABLED: Program address space does not include our desired address.\n");
		smDisable();
		return;
	}
	size_t skip;
	if (smAddressUsable((uintptr_t)at, SHARED_MEMORY_MANAGER_SIZE, &skip) == 1) {
		printf_timed("Shared memory ENABLED\n");
		shared_memory_mode = SMM_ENABLED;
	} else {
		printf_timed("Shared memory DISABLED: Our desired address is not free in this process space.\n");
		smDisable();
	}
}

void sharedMemorySetMode(SharedMemoryMode mode) { shared_memory_mode = mode; }
SharedMemoryMode sharedMemoryGetMode(void) { return shared_memory_mode; }
int sharedMemoryInEditorMode(void) { return s_editorMode; }
int sharedMemoryInUse(void) { return s_usedSharedMemory; }

// ---- Locks -----------------------------------------------------------------------------

// Waits for a mutex; false when the wait fails. An abandoned mutex (its
// holder died with it) is owned now but noted: the holder may have left a
// block half written, so the acquisition that saw it fails.
static int s_abandoned;

static int smWaitMutex(HANDLE mutex, const char *name)
{
	DWORD w = WAIT_TIMED_TEXT(mutex, INFINITE, "WaitForSingleObject(handle->hMutex)");
	// WAIT_ABANDONED also grants ownership, so the function returns 1 and the mutex must be
	// released like any other. Callers have to look at s_abandoned as well as the result.
	if (w == WAIT_ABANDONED) {
		printf_timed("Shared memory: the mutex of '%s' was abandoned by a process that died holding it\n", name);
		s_abandoned = 1;
		return 1;
	}
	return w == WAIT_OBJECT_0;
}

// Only the step from 0 to 1 waits for the mutex; nested calls just count, and the matching last
// unlock releases it. If the wait fails the count stays at 0, and the unlock that follows does
// nothing.
void sharedMemoryManagerLock(void)
{
	if (manager_lock == 0 && s_manager && s_manager->hMutex && s_manager->hMutex != INVALID_HANDLE_VALUE)
		if (!smWaitMutex(s_manager->hMutex, s_manager->name))
			return;
	manager_lock++;
}

void sharedMemoryManagerUnlock(void)
{
	if (manager_lock <= 0)
		return;
	if (--manager_lock == 0 && s_manager && s_manager->hMutex && s_manager->hMutex != INVALID_HANDLE_VALUE)
		ReleaseMutex(s_manager->hMutex);
}

static void smManagerUnlockAll(void)
{
	if (manager_lock > 0) {
		// Drops any nesting to one level, so that a single unlock really releases the mutex. Used
		// on failure, where the outer callers will not unlock any more.
		manager_lock = 1;
		sharedMemoryManagerUnlock();
	}
}

// ---- Handles ---------------------------------------------------------------------------

static SharedMemoryHandle *smNewHandle(void)
{
	SharedMemoryHandle *h =
		(SharedMemoryHandle *)memTrackCalloc(1, sizeof(SharedMemoryHandle), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	smAddHandle(h);
	return h;
}

static void smProtect(SharedMemoryHandle *handle, DWORD protection)
{
	DWORD old;
	// Private heap memory is skipped because protection works on whole pages, which other heap
	// blocks may share. A size of 0 means the block's extent is not known yet.
	if (handle->data && !handle->heapFallback && handle->size)
		VirtualProtect(handle->data, handle->size, protection, &old);
}

// Takes the block's mutex, then looks for its mapping. SMAR_DataAcquired: the view is mapped and
// the mutex released, but the size is still 0. SMAR_FirstCaller: no mapping exists, and the mutex
// stays held so that others wait until this caller has created the block. A non-null wanted
// address must be met exactly.
SharedMemoryAcquireResult sharedMemoryTryAcquire(SharedMemoryHandle **phandle, const char *name, void *wanted)
{
	if (!HK_CHECK(shared_memory_mode != SMM_DISABLED, "shared_memory_mode!=SMM_DISABLED", NULL))
		return SMAR_Failed;
	if (!HK_CHECK(phandle, "phandle", NULL))
		return SMAR_Failed;
	if (!HK_CHECK(strlen(name) < 128, "strlen(name) < 128", NULL))
		return SMAR_Failed;
	if (!*phandle)
		*phandle = smNewHandle();
	SharedMemoryHandle *handle = *phandle;
	strcpy(handle->name, name);

	char objName[512];
	smObjectName("Mutex", name, objName, sizeof(objName));
	handle->hMutex = s_svc.createMutex(objName);
	if (!handle->hMutex) {
		handle->hMutex = INVALID_HANDLE_VALUE;
		s_svc.messageBox("Error creating mutex", "Error");
		handle->state = SMS_FAILED;
		return SMAR_Failed;
	}
	if (!smWaitMutex(handle->hMutex, name)) {
		handle->state = SMS_FAILED;
		return SMAR_Failed;
	}
	smObjectName("MemMapFile", name, objName, sizeof(objName));
	// Looked up under the mutex: a creator holds it from before the mapping exists until
	// sharedMemoryLock, so a mapping found here is not one still being filled.
	HANDLE mapping = s_svc.openMapping(objName);
	if (!mapping) {
		handle->data = NULL;
		handle->state = SMS_LOCKED;
		return SMAR_FirstCaller;
	}
	handle->size = 0;
	handle->bytes_alloced = 0;
	void *data;
	if (wanted && smHasView(name, wanted))
		data = wanted; // this process maps it already
	else {
		data = s_svc.mapView(mapping, objName, wanted);
		if (data && (!wanted || data == wanted))
			smAddView(name, data);
	}
	// A view elsewhere is refused, because the manager records a single address for each block.
	// The mutex is released, so other processes are not held up by this failure.
	if (!data || (wanted && data != wanted)) {
		if (data)
			UnmapViewOfFile(data);
		CloseHandle(mapping);
		ReleaseMutex(handle->hMutex);
		handle->state = SMS_FAILED;
		return SMAR_Failed;
	}
	if (handle->hMapping)
		CloseHandle(handle->hMapping);
	handle->hMapping = mapping;
	handle->data = data;
	handle->state = SMS_READY;
	ReleaseMutex(handle->hMutex);
	return SMAR_DataAcquired;
}

// Every failure: abandon this process's other blocks, report, turn shared
// memory off and enter editor mode.
static SharedMemoryAcquireResult smFailurePath(const SharedMemoryHandle *current, const char *fmt, const char *name)
{
	char *text = NULL;
	// The usage text is built before the loop below marks nodes dead, so it still shows their real
	// names.
	estrPrintf(&text, fmt, name);
	sharedMemoryPrintUsage(&text);
	for (int i = 0; i < s_handleCount; i++) {
		SharedMemoryHandle *h = s_handles[i];
		// The failing handle is left to its caller, which deals with its mutex and state. The
		// manager has to stay usable for marking the other blocks.
		if (h == current || h == s_manager)
			continue;
		// These states hold the block's mutex. sharedMemoryLock publishes the block if needed and
		// releases it, which gives sharedMemoryMarkDead a node to mark. Sharing must still be
		// enabled at this point, since smPublish does nothing once it is off.
		if (h->state == SMS_ALLOCATED || h->state == SMS_MANUALLOCK)
			sharedMemoryLock(h);
		if (h->data && !h->heapFallback)
			sharedMemoryMarkDead(h->data);
		h->state = SMS_FAILED;
	}
	// Has to come before sharedMemoryEnterEditorMode, which checks that the manager lock is free.
	smManagerUnlockAll();
	printf_timed("%s", text);
	if (!s_deadBlocksFound) {
		s_svc.dumpVirtualMemoryMap();
		if (isProductionMode())
			sharedMemoryReportDisabled(text);
	}
	estrDestroy(&text);
	smDisable();
	sharedMemoryEnterEditorMode();
	return SMAR_Failed;
}

static void smDisableWith(const char *text)
{
	printf_timed("%s", text);
	if (isProductionMode()) {
		char line[128];
		// Texts passed in must be shorter than 128 characters. The copy loses its final newline
		// for the report.
		strcpy(line, text);
		size_t n = strlen(line);
		if (n && line[n - 1] == '\n')
			line[n - 1] = 0;
		sharedMemoryReportDisabled(line);
	}
	smDisable();
}

// An acquisition that met an abandoned mutex: the block's node (if any) is
// marked dead, the handle fails and shared memory goes off.
static SharedMemoryAcquireResult smAbandon(SharedMemoryHandle *handle)
{
	s_abandoned = 0;
	// Only a first caller (SMS_LOCKED) still owns the mutex here; on the other results
	// sharedMemoryTryAcquire has released it or never got it.
	if (handle->state == SMS_LOCKED && handle->hMutex && handle->hMutex != INVALID_HANDLE_VALUE)
		ReleaseMutex(handle->hMutex);
	uint32_t node = smFindNode(handle->name);
	if (node)
		smMarkNodeDead(node);
	// Attached data stays reachable through the handle. In other states no data was obtained.
	handle->data = handle->state == SMS_READY ? handle->data : NULL;
	handle->state = SMS_FAILED;
	return smFailurePath(handle, "Shared memory DISABLED: Failed to acquire chunk %s, so disabling all chunks!\n", handle->name);
}

// Attaches to or creates the manager; sets *created when this call made it.
static int smAcquireManager(int *created)
{
	char name[128];
	smManagerName(name, sizeof(name));
	void *at = (void *)(uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS;
	SharedMemoryAcquireResult r = sharedMemoryTryAcquire(&s_manager, name, at);
	if (r == SMAR_Failed) {
		smDisableWith("Shared memory DISABLED: Error acquiring shared memory for the memory manager!\n");
		return 0;
	}
	if (r == SMAR_FirstCaller) {
		char objName[512];
		smObjectName("MemMapFile", name, objName, sizeof(objName));
		HANDLE mapping = s_svc.createMapping(SHARED_MEMORY_MANAGER_SIZE, objName);
		void *data = mapping ? s_svc.mapView(mapping, objName, at) : NULL;
		// Covers a null view as well as one at another address; the manager is useful only at the
		// fixed address, where each process looks for it.
		if (data != at) {
			if (data)
				UnmapViewOfFile(data);
			if (mapping)
				CloseHandle(mapping);
			ReleaseMutex(s_manager->hMutex);
			s_manager->state = SMS_FAILED;
			smDisableWith("Shared memory DISABLED: Error acquiring base address!\n");
			return 0;
		}
		smAddView(name, data);
		s_manager->hMapping = mapping;
		s_manager->data = data;
		s_manager->size = SHARED_MEMORY_MANAGER_SIZE;
		s_manager->state = SMS_ALLOCATED;
		// sharedMemoryTryAcquire left the new manager's mutex held, so the count starts at 1 to
		// match and sharedMemoryAcquire must not lock again.
		manager_lock = 1;
		uint32_t base = smBase();
		wr32(base, 0);
		// The header takes 12 bytes, so the first node goes right behind it; blocks are placed
		// from the end of the manager upwards. The manager then lists itself as the first node.
		wr32(base + 4, base + 12);
		wr32(base + 8, base + SHARED_MEMORY_MANAGER_SIZE);
		smAddNode(base, SHARED_MEMORY_MANAGER_SIZE, name);
		*created = 1;
		return 1;
	}
	// The manager is attached without a node lookup, so its size is set from the constant.
	s_manager->size = SHARED_MEMORY_MANAGER_SIZE;
	if (!(s_semiMode && isProductionMode()))
		for (uint32_t n = rd32(smBase()); n; n = rd32(n))
			if (strStartsWith(nodeName(n), "DEAD"))
				s_deadBlocksFound = 1;
	return 1;
}

// Looks the block up under the manager lock and attaches to it. SMAR_DataAcquired: mapped,
// protected with the default access, and no lock held. SMAR_FirstCaller: the block's mutex and the
// manager lock are both still held, so other processes wait in their own acquisitions until this
// caller goes through sharedMemorySetSize and sharedMemoryLock. The name must be shorter than 128
// characters.
SharedMemoryAcquireResult sharedMemoryAcquire(SharedMemoryHandle **phandle, const char *name)
{
	sharedMemoryTestMode();
	if (shared_memory_mode == SMM_DISABLED)
		return SMAR_Failed;
	if (!HK_CHECK(phandle, "phandle", NULL))
		return SMAR_Failed;
	if (!HK_CHECK(strlen(name) < 128, "strlen(name) < 128", NULL))
		return SMAR_Failed;
	if (!*phandle)
		*phandle = smNewHandle();
	SharedMemoryHandle *handle = *phandle;
	strcpy(handle->name, name);
	// Cleared before either mutex is waited for, so an abandoned manager mutex fails the
	// acquisition just as the block's own does.
	s_abandoned = 0;

	int created = 0;
	if (!s_manager || !s_manager->data) {
		if (!smAcquireManager(&created)) {
			handle->state = SMS_FAILED;
			return SMAR_Failed;
		}
	}
	if (!created)
		sharedMemoryManagerLock();
	s_usedSharedMemory = 1;

	uint32_t node = smFindNode(name);
	SharedMemoryAcquireResult r;
	if (node) {
		// The address comes from the node, so this process maps the block where its creator did.
		r = sharedMemoryTryAcquire(phandle, name, (void *)(uintptr_t)rd32(node + 8));
		if (s_abandoned)
			return smAbandon(handle);
		if (r == SMAR_DataAcquired) {
			wr32(node + 12, rd32(node + 12) + 1);
			HK_CHECK(handle->size == 0, "handle->size==0", NULL);
			handle->size = rd32(node + 4);
			smProtect(handle, s_defaultAccess);
			sharedMemoryManagerUnlock();
			smBook(name, handle->size, 1);
			return SMAR_DataAcquired;
		}
		if (r == SMAR_FirstCaller) {
			// The mapping ended with its last process: the node is stale.
			smRemoveNode(name);
			return SMAR_FirstCaller;
		}
		if (r == SMAR_Failed)
			return smFailurePath(handle, "Shared memory DISABLED: Failed to acquire chunk %s, so disabling all chunks!\n", name);
	} else {
		// No address is asked for because none is known. Normally no mapping exists and the caller
		// becomes the creator; a mapping without a node, such as one whose node was marked dead,
		// is an error.
		r = sharedMemoryTryAcquire(phandle, name, NULL);
		if (s_abandoned)
			return smAbandon(handle);
		if (r == SMAR_FirstCaller)
			return SMAR_FirstCaller;
		if (r == SMAR_Failed)
			return smFailurePath(handle, "Shared memory DISABLED: Could not acquire chunk '%s', perhaps it's being mapped twice!\n", name);
		if (r == SMAR_DataAcquired)
			return smFailurePath(handle, "Shared memory DISABLED: Acquired chunk '%s', but manager doesn't know about it!\n", name);
	}
	HK_CHECK(false, "ret==SMAR_FirstCaller", NULL);
	return SMAR_Failed;
}

// The first free region at or above the manager's next block address that
// holds size bytes; 0 when a region query fails.
static void *smFindAddress(size_t size)
{
	uint32_t base = smBase();
	uint32_t gran = smGranularity();
	for (;;) {
		// Views can start only at multiples of the granularity: with 64 KB, 0x20012345 becomes
		// 0x20020000. A result of 0 means the rounding ran past the end of the 32-bit range.
		uint32_t next = (uint32_t)smRoundUp(rd32(base + 8), gran);
		wr32(base + 8, next);
		size_t skip = 0;
		// The candidate address is shared and moves past each published block. That is why a
		// region merely free in this process is not enough: below the candidate, another process
		// may hold a block.
		int usable = next ? smAddressUsable(next, size, &skip) : -1;
		if (usable < 0)
			return NULL;
		if (usable)
			return (void *)(uintptr_t)next;
		// No progress, or a step beyond 4 GB, ends the search instead of looping or wrapping
		// around.
		if (!skip || (uint64_t)next + skip > 0xFFFFFFFFull)
			return NULL;
		wr32(base + 8, next + (uint32_t)skip);
	}
}

// Creates the memory of a block after SMAR_FirstCaller, while both locks are held. On success the
// handle is SMS_ALLOCATED and writable until sharedMemoryLock. On failure it returns null, yet the
// handle then owns zeroed private memory of the same size, reachable through
// sharedMemoryGetDataPtr; sharedMemoryLock ignores such a handle.
void *sharedMemorySetSize(SharedMemoryHandle *handle, size_t size)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return NULL;
	if (!HK_CHECK(shared_memory_mode == SMM_ENABLED, "shared_memory_mode == SMM_ENABLED", NULL))
		return NULL;
	// A node means the block has been published, and others may have mapped it at its present
	// size.
	if (smFindNode(handle->name)) {
		superassert("0", "Cannot resize shared memory chunks!", 1, __FILE__, __LINE__);
		return NULL;
	}
	// Sizes of 0 or above 32 bits are not looked up and take the failure path.
	void *at = size && size <= 0xFFFFFFFFu && smHaveManager() ? smFindAddress(size) : NULL;
	char objName[512];
	smObjectName("MemMapFile", handle->name, objName, sizeof(objName));
	HANDLE mapping = at ? s_svc.createMapping((DWORD)size, objName) : NULL;
	void *data = mapping ? s_svc.mapView(mapping, objName, at) : NULL;
	if (data && data == at) {
		smAddView(handle->name, data);
		handle->hMapping = mapping;
		handle->size = (uint32_t)size;
		handle->data = data;
		handle->state = SMS_ALLOCATED;
		handle->bytes_alloced = 0;
		s_lastSized = (const char *)data;
		s_lastSizedSize = size;
		return data;
	}
	if (data)
		UnmapViewOfFile(data);
	if (mapping)
		CloseHandle(mapping);
	// Set before smFailurePath, and the mutex is released here, because that function skips the
	// handle passed to it.
	handle->state = SMS_FAILED;
	if (handle->hMutex && handle->hMutex != INVALID_HANDLE_VALUE)
		ReleaseMutex(handle->hMutex);
	smFailurePath(handle, "Shared memory DISABLED: Unabled to resize chunk '%s'\n", handle->name);
	// The caller goes on with private memory through the handle.
	handle->data = memTrackCalloc(1, size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	handle->size = (uint32_t)size;
	handle->bytes_alloced = 0;
	handle->heapFallback = 1;
	memTrackUpdateStatsByName(smPooledName("FakeSharedMemory"), 1, (intptr_t)size, 1);
	return NULL;
}

// Carves the next piece from the block and zeroes it. Pieces are not aligned: requests of 10 and 4
// bytes land at offsets 0 and 10. The block must still be writable, and pieces cannot be given
// back singly.
void *sharedMemoryAlloc(SharedMemoryHandle *handle, size_t size)
{
	if (!HK_CHECK(handle && handle->data, "handle && handle->data", NULL))
		return NULL;
	// Compared with the room left instead of adding to the cursor, because the sum could overflow
	// for a huge size.
	if (size > handle->size - handle->bytes_alloced) {
		HK_CHECK(false, "0", "Trying to alloc more memory from a shared memory block than was originally inited!");
		return NULL;
	}
	char *p = (char *)handle->data + handle->bytes_alloced;
	memset(p, 0, size);
	handle->bytes_alloced += (uint32_t)size;
	return p;
}

// Adds the node of a filled block (replacing one of the same name).
static void smPublish(SharedMemoryHandle *handle)
{
	if (shared_memory_mode == SMM_DISABLED || !smHaveManager())
		return;
	smRemoveNode(handle->name);
	if (!smAddNode((uint32_t)(uintptr_t)handle->data, handle->size, handle->name)) {
		HK_CHECK(false, "0", "Ran out of memory in the shared memory manager!");
		smDisable();
		return;
	}
	// Moves the shared candidate address past this block, so the next creator in any process looks
	// above it.
	wr32(smBase() + 8, (uint32_t)(uintptr_t)handle->data + handle->size);
	if (strcmp(handle->name, s_manager->name))
		smBook(handle->name, handle->size, 1);
	if (s_verbose)
		printf_timed("Shared Memory: Added new node at 0x%p, named '%s', used %Id/%Id bytes in smm\n", handle->data,
			handle->name, (intptr_t)(rd32(smBase() + 4) - smBase()), (intptr_t)SHARED_MEMORY_MANAGER_SIZE);
}

// Ends the creating or writing phase: publishes a new block, releases its mutex and the manager
// lock and applies the default protection. The data must be complete by now, and writes afterwards
// fault under the read-only default. A failed handle is ignored, and one that is already ready
// trips the check.
void sharedMemoryLock(SharedMemoryHandle *handle)
{
	if (!handle)
		return;
	// Published while both locks are still held, so a waiting process finds the node as soon as it
	// gets in. SMS_MANUALLOCK blocks have their node already.
	if (handle->state == SMS_ALLOCATED)
		smPublish(handle);
	switch (handle->state) {
	case SMS_ALLOCATED:
	case SMS_LOCKED:
	case SMS_MANUALLOCK:
		handle->state = SMS_READY;
		if (handle->hMutex && handle->hMutex != INVALID_HANDLE_VALUE)
			ReleaseMutex(handle->hMutex);
		smProtect(handle, s_defaultAccess);
		sharedMemoryManagerUnlock();
		break;
	case SMS_FAILED: break;
	default: HK_CHECK(false, "handle->state == SMS_ALLOCATED", NULL); break;
	}
}

// Publishes the block but keeps both locks and write access. A later sharedMemoryLock releases
// them without adding the node again.
void sharedMemoryManualLock(SharedMemoryHandle *handle)
{
	if (!handle)
		return;
	if (!HK_CHECK(handle->state == SMS_ALLOCATED, "handle->state == SMS_ALLOCATED", NULL))
		return;
	smPublish(handle);
	handle->state = SMS_MANUALLOCK;
}

// Reopens a ready block for writing; sharedMemoryLock ends it. The locks hold off other acquirers
// and writers, but a process that already has the block mapped reads it without any lock and may
// see changes in progress.
void sharedMemoryUnlockForWrite(SharedMemoryHandle *handle)
{
	if (!HK_CHECK(shared_memory_mode == SMM_ENABLED, "shared_memory_mode == SMM_ENABLED", NULL))
		return;
	if (!handle || handle->heapFallback || handle->state != SMS_READY)
		return;
	// Manager first, then the block, the same order as in sharedMemoryAcquire. The opposite order
	// could leave two processes waiting for each other.
	sharedMemoryManagerLock();
	int owned = smWaitMutex(handle->hMutex, handle->name);
	if (!owned || s_abandoned) {
		s_abandoned = 0;
		if (owned)
			ReleaseMutex(handle->hMutex);
		handle->state = SMS_FAILED;
		smFailurePath(handle, "Shared memory DISABLED: Failed to acquire chunk %s, so disabling all chunks!\n", handle->name);
		return;
	}
	smProtect(handle, PAGE_READWRITE);
	handle->state = SMS_MANUALLOCK;
}

// Gives up the handle and frees it, so the caller's pointer is invalid afterwards. Pointers into a
// shared block still work, since the view remains; the data of a private fallback block is freed.
void sharedMemoryRelease(SharedMemoryHandle *handle)
{
	if (!handle)
		return;
	smRemoveHandle(handle);
	if (shared_memory_mode != SMM_DISABLED && !handle->heapFallback) {
		if (handle->data && handle->state != SMS_FAILED)
			smBook(handle->name, handle->size, -1);
	} else if (handle->heapFallback) {
		memTrackFree(handle->data, MEMTRACK_BLOCK_ORDINARY);
	}
	// The view stays mapped until the process ends.
	if (handle->hMapping)
		CloseHandle(handle->hMapping);
	if (handle->hMutex && handle->hMutex != INVALID_HANDLE_VALUE)
		CloseHandle(handle->hMutex);
	if (handle == s_manager)
		s_manager = NULL;
	memTrackFree(handle, MEMTRACK_BLOCK_ORDINARY);
}

void sharedMemoryReleaseManagerBlock(void)
{
	if (s_manager)
		sharedMemoryRelease(s_manager);
	s_manager = NULL;
	s_lastHitNode = 0;
}

void *sharedMemoryGetDataPtr(const SharedMemoryHandle *handle) { return handle ? handle->data : NULL; }
size_t sharedMemoryGetSize(const SharedMemoryHandle *handle) { return handle ? handle->size : 0; }
size_t sharedMemoryGetUsed(const SharedMemoryHandle *handle) { return handle ? handle->bytes_alloced : 0; }
SharedMemoryState sharedMemoryGetState(const SharedMemoryHandle *handle) { return handle ? handle->state : SMS_FAILED; }

// Moves the carving cursor. Keep used within the block's size: sharedMemoryAlloc subtracts it from
// the size without a sign.
void sharedMemorySetUsed(SharedMemoryHandle *handle, size_t used)
{
	if (handle)
		handle->bytes_alloced = (uint32_t)used;
}

int sharedMemoryIsLocked(const SharedMemoryHandle *handle)
{
	return handle && (handle->state == SMS_LOCKED || handle->state == SMS_ALLOCATED || handle->state == SMS_MANUALLOCK);
}

int sharedMemoryIsOwnHandle(const SharedMemoryHandle *handle)
{
	for (int i = 0; handle && i < s_handleCount; i++)
		if (s_handles[i] == handle)
			return 1;
	return 0;
}

static int smNodeHolds(uint32_t node, uintptr_t p)
{
	uintptr_t start = rd32(node + 8);
	// The end is included, so a pointer just past the last byte also counts as held.
	return p >= start && p <= start + rd32(node + 4);
}

int sharedMemoryIsPointerShared(const void *ptr)
{
	const char *p = (const char *)ptr;
	// Asked first because it also covers a block that has been sized but not yet published.
	if (s_lastSized && p >= s_lastSized && p <= s_lastSized + s_lastSizedSize)
		return 1;
	// Blocks are placed above the manager, so a lower address can be rejected without walking the
	// list.
	if (!smHaveManager() || (uintptr_t)p < smBase())
		return 0;
	if (s_lastHitNode && smNodeHolds(s_lastHitNode, (uintptr_t)p))
		return 1;
	for (uint32_t n = rd32(smBase()); n; n = rd32(n))
		if (smNodeHolds(n, (uintptr_t)p)) {
			s_lastHitNode = n;
			return 1;
		}
	return 0;
}

void sharedMemoryMarkDead(const void *ptr)
{
	if (!smHaveManager())
		return;
	for (uint32_t n = rd32(smBase()); n; n = rd32(n)) {
		uintptr_t start = rd32(n + 8);
		// The end is excluded here, unlike in smNodeHolds: the next block may begin at exactly
		// that address.
		if ((uintptr_t)ptr >= start && (uintptr_t)ptr < start + rd32(n + 4)) {
			smMarkNodeDead(n);
			return;
		}
	}
}

// Makes shared data privately changeable for this process: pages become copy-on-write, so its
// writes do not reach the others. The nodes of all blocks are marked dead, so later lookups miss
// them. It happens once and is not undone. In semi mode on a production run only the default
// access changes.
void sharedMemoryEnterEditorMode(void)
{
	if (s_editorMode)
		return;
	s_editorMode = 1;
	if (manager_lock != 0)
		HK_CHECK(manager_lock == 0, "manager_lock == 0", "You CANNOT enter editor mode while shared memory is still locked");
	s_defaultAccess = PAGE_WRITECOPY;
	if (!smHaveManager() || (s_semiMode && isProductionMode()))
		return;
	const char *text = "Shared Memory entering EDITOR MODE (which marks all shared memory on the machine as no longer usable for future servers on this machine)\n";
	printf_timed("%s", text);
	if (isProductionMode() && !s_deadBlocksFound)
		sharedMemoryReportDisabled(text);
	for (uint32_t n = rd32(smBase()); n; n = rd32(n)) {
		// The manager's name must survive, and its pages must stay truly shared, or later changes
		// to the list would remain private.
		if (strStartsWith(nodeName(n), MANAGER_NAME))
			continue;
		smMarkNodeDead(n);
		// Only blocks this process maps: the address may hold something else here.
		void *data = (void *)(uintptr_t)rd32(n + 8);
		DWORD old;
		if (smMapsAddress(data))
			VirtualProtect(data, rd32(n + 4), PAGE_WRITECOPY, &old);
	}
}

// Replaces the protection for blocks attached or locked from now on; blocks already protected keep
// theirs. Each push needs its pop before the next one, and protection must not be 0, which marks
// the empty slot.
void sharedMemoryPushDefaultAccess(DWORD protection)
{
	if (!HK_CHECK(dwOldDefaultMemoryAccess == 0, "dwOldDefaultMemoryAccess == 0", NULL))
		return;
	dwOldDefaultMemoryAccess = s_defaultAccess;
	s_defaultAccess = protection;
}

void sharedMemoryPopDefaultAccess(void)
{
	if (!HK_CHECK(dwOldDefaultMemoryAccess != 0, "dwOldDefaultMemoryAccess!=0", NULL))
		return;
	s_defaultAccess = dwOldDefaultMemoryAccess;
	dwOldDefaultMemoryAccess = 0;
}

// Appends to the caller's string, so smFailurePath can put its message in front. The second total
// counts whole granularity units: with 64 KB, blocks of 1 and 65537 bytes add up to 65538 bytes,
// 196608 actual.
void sharedMemoryPrintUsage(char **text)
{
	if (!smHaveManager()) {
		estrConcatf(text, "Shared memory not accessible by this process or an error has occured\n");
		return;
	}
	estrConcatf(text, "Shared memory usage:\n");
	int64_t total = 0, actual = 0;
	uint32_t gran = smGranularity();
	for (uint32_t n = rd32(smBase()); n; n = rd32(n)) {
		uint32_t size = rd32(n + 4);
		estrConcatf(text, "  0x%p:%8Id bytes, %2d refs, ", (void *)(uintptr_t)rd32(n + 8), (intptr_t)size, (int)rd32(n + 12));
		estrConcatf(text, "\"%s\"\n", nodeName(n));
		total += size;
		actual += (int64_t)smRoundUp(size, gran);
	}
	estrConcatf(text, "Total: %I64d bytes, %I64d actual\n", total, actual);
}

// Attaches to or creates a block and leaves it writable here even after locking, with no mutex
// held. Callers in all processes must ask for the same size. If sizing fails, the pointer returned
// leads to private memory.
void *sharedMemoryDebugGetScratch(const char *name, size_t size)
{
	SharedMemoryHandle *handle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&handle, name);
	if (r == SMAR_FirstCaller) {
		sharedMemorySetSize(handle, size);
		sharedMemoryLock(handle);
	} else if (r == SMAR_DataAcquired) {
		HK_CHECK(size == sharedMemoryGetSize(handle), "size == sharedMemoryGetSize(handle)", NULL);
	} else {
		superassert("0", "Got un-handled return for sharedMemoryDebugGetScratch", 1, __FILE__, __LINE__);
		return NULL;
	}
	// Undoes the default protection just applied. It has no effect on private fallback memory.
	smProtect(handle, PAGE_READWRITE);
	return sharedMemoryGetDataPtr(handle);
}

// Meant to run in two processes: the first creates the block and waits for a key before locking,
// which makes the second wait in its acquisition; the second then checks the text.
void sharedMemorySelfTest(void)
{
	static const char test[] = "This is our test string!";
	SharedMemoryHandle *handle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&handle, "SMTEST");
	char *data = NULL;
	if (r == SMAR_FirstCaller) {
		// One byte more than 50 MB, so the last page holds a single used byte.
		data = (char *)sharedMemorySetSize(handle, 52428801);
		if (data) {
			strcpy(data, test);
			// The text takes 25 bytes with its terminator, so filling starts at index 25 with the
			// value 25 and wraps to 0 at index 256.
			for (size_t i = sizeof(test); i < 52428801; i++)
				data[i] = (char)(i & 0xFF);
		}
		s_svc.waitForKey();
		sharedMemoryLock(handle);
	} else if (r == SMAR_DataAcquired) {
		data = (char *)sharedMemoryGetDataPtr(handle);
	}
	if (data) {
		printf_timed("Shared memory is at 0x%p and contains \"%s\"\n", data, data);
		HK_CHECK(strcmp(data, test) == 0, "strcmp(data, test) == 0", NULL);
	}
	s_svc.waitForKey();
	// The handle is still null if sharing was off from the start; release ignores that.
	sharedMemoryRelease(handle);
}

// ---- Start-up decision and reports -------------------------------------------------------

static int smOption(const char *name, int *value)
{
	char buf[100];
	if (!s_svc.optionValue(name, buf, sizeof(buf)))
		return 0;
	*value = fast_atoi(buf);
	return 1;
}

// Chooses the start-up setting, with later steps overriding earlier ones: data source,
// productionmode, EnableSharedMemory, NoSharedMemory. With both of the last two set to 1 the
// result is off. It can only turn sharing off; when the answer is on, the mode stays as it was and
// the first acquisition tests the address.
void sharedMemoryDecideDefault(void)
{
	int on = 0, v;
	if (s_defaultOnInDevMode) {
		on = 1;
		printf_timed("Shared memory should be enabled by default in dev mode due to bDefaultSharedMemoryOnInDevMode flag.\n");
	} else {
		if (!fileDataHoggMissing()) {
			on = 1;
			printf_timed("Shared memory should be enabled by default since not using dev data.\n");
		}
		if (smOption("productionmode", &v)) {
			on = v != 0;
			if (on)
				printf_timed("Shared memory should be enabled by default since manual production mode on even though using dev data.\n");
		}
	}
	int given = 0;
	if (smOption("EnableSharedMemory", &v)) {
		on = v != 0;
		given = 1;
	}
	if (smOption("NoSharedMemory", &v)) {
		on = v == 0;
		given = 1;
	}
	if (!on) {
		smDisable();
		if (given)
			printf_timed("Shared memory DISABLED by command line\n");
	}
}

static char *s_pendingReport;
static int s_alertsReady;

void sharedMemoryReportDisabled(const char *text)
{
	// Alerts cannot be sent yet, so texts are collected, one after another, until
	// sharedMemoryFlushDisabledReport.
	if (!s_alertsReady) {
		estrConcatf(&s_pendingReport, "%s", text);
		return;
	}
	TriggerAlertf("SHAREDMEMORYDISABLED", 2, 0, __FILE__, __LINE__, "%s", text);
}

void sharedMemoryFlushDisabledReport(void)
{
	if (s_pendingReport && s_pendingReport[0])
		TriggerAlertf("SHAREDMEMORYDISABLED", 2, 0, __FILE__, __LINE__, "%s", s_pendingReport);
	estrDestroy(&s_pendingReport);
	// From here on reports go out at once. Call this when alerts can be triggered, even if nothing
	// is pending.
	s_alertsReady = 1;
}

// ---- Commands ---------------------------------------------------------------------------

AUTO_COMMAND ACMD_COMMANDLINE;
// Only a nonzero value acts; 0 leaves the mode as it is.
void NoSharedMemory(int disable)
{
	if (disable) {
		printf_timed("Shared memory DISABLED by command line '-NoSharedMemory'\n");
		smDisable();
	}
}

AUTO_COMMAND ACMD_COMMANDLINE;
// Turns sharing off when given 0. Any other value changes nothing here.
void EnableSharedMemory(int enable)
{
	if (!enable) {
		printf_timed("Shared memory DISABLED by command line '-EnableSharedMemory 0'\n");
		smDisable();
	}
}

AUTO_COMMAND ACMD_COMMANDLINE;
// Works only together with production mode: this process then neither looks for dead nodes when it
// attaches to the manager nor marks all blocks dead on entering editor mode.
void SemiSharedMemory(int semi)
{
	if (semi) {
		printf_timed("Shared memory set to 'semi' mode by command line '-SemiSharedMemory'\n");
		s_semiMode = 1;
	}
}

AUTO_COMMAND;
void printSharedMemory(void)
{
	char *text = NULL;
	sharedMemoryPrintUsage(&text);
	printf_timed("%s", text);
	estrDestroy(&text);
}
