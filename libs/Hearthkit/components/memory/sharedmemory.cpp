// Named shared memory blocks (minimal: see sharedmemory.h).
#include <windows.h>

#include "sharedmemory.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

struct SharedMemoryHandle {
	void *data;
	uint32_t size;
	uint32_t bytes_alloced; // carving cursor of sharedMemoryAlloc
	char name[128];
	SharedMemoryState state;
	HANDLE hMutex;
	HANDLE hMapping;
	uint8_t heapFallback; // data is private heap memory
};

// One published block, as the manager records it.
typedef struct SharedMemoryNode {
	struct SharedMemoryNode *next;
	uint32_t size;
	void *data;
	int refCount;
	char *name;
} SharedMemoryNode;

// Process-wide state; not locked: acquiring and sizing run on one thread at
// a time.
static SharedMemoryMode shared_memory_mode = SMM_WANTED;
static int manager_lock;
static SharedMemoryNode *s_nodes; // newest first
// Every block this process sized (published or not), for the pointer test.
typedef struct SharedMemoryRegion {
	const char *start;
	size_t size;
} SharedMemoryRegion;
static SharedMemoryRegion *s_regions;
static int s_regionCount, s_regionCapacity;
static int s_inUse;

static void sharedMemoryAddRegion(const void *data, size_t size)
{
	if (s_regionCount == s_regionCapacity) {
		s_regionCapacity = s_regionCapacity ? s_regionCapacity * 2 : 8;
		s_regions = (SharedMemoryRegion *)memTrackRealloc(s_regions, sizeof(SharedMemoryRegion) * (size_t)s_regionCapacity,
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	s_regions[s_regionCount].start = (const char *)data;
	s_regions[s_regionCount].size = size;
	s_regionCount++;
	s_inUse = 1;
}

// The address-space examination belongs to the mapping layer; until it
// exists the answer is "disabled".
static void sharedMemoryTestMode(void)
{
	if (shared_memory_mode == SMM_WANTED)
		shared_memory_mode = SMM_DISABLED;
}

static SharedMemoryNode *sharedMemoryFindNode(const char *name)
{
	for (SharedMemoryNode *n = s_nodes; n; n = n->next)
		if (strcmp(n->name, name) == 0)
			return n;
	return NULL;
}

// Unlinks the node of that name, if any.
static void sharedMemoryRemoveNode(const char *name)
{
	for (SharedMemoryNode **pn = &s_nodes; *pn; pn = &(*pn)->next) {
		if (strcmp((*pn)->name, name) == 0) {
			SharedMemoryNode *n = *pn;
			*pn = n->next;
			memTrackFree(n->name, MEMTRACK_BLOCK_ORDINARY);
			memTrackFree(n, MEMTRACK_BLOCK_ORDINARY);
			return;
		}
	}
}

static void sharedMemoryAddNode(void *data, uint32_t size, const char *name)
{
	SharedMemoryNode *n =
		(SharedMemoryNode *)memTrackCalloc(1, sizeof(*n), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	size_t len = strlen(name) + 1;
	n->name = (char *)memTrackMalloc(len, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(n->name, name, len);
	n->data = data;
	n->size = size;
	n->refCount = 1;
	n->next = s_nodes;
	s_nodes = n;
}

// Finished blocks are read-only.
static void sharedMemoryProtectDefault(SharedMemoryHandle *handle)
{
	DWORD old;
	if (handle->data && !handle->heapFallback)
		VirtualProtect(handle->data, handle->size, PAGE_READONLY, &old);
}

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
		*phandle = (SharedMemoryHandle *)memTrackCalloc(1, sizeof(SharedMemoryHandle), MEMTRACK_BLOCK_ORDINARY,
			__FILE__, __LINE__);
	SharedMemoryHandle *handle = *phandle;
	strcpy(handle->name, name);

	sharedMemoryManagerLock();
	SharedMemoryNode *node = sharedMemoryFindNode(name);
	if (node) {
		HK_CHECK(handle->size == 0, "handle->size==0", NULL);
		node->refCount++;
		handle->data = node->data;
		handle->size = node->size;
		handle->bytes_alloced = 0;
		handle->state = SMS_READY;
		sharedMemoryProtectDefault(handle);
		sharedMemoryManagerUnlock();
		return SMAR_DataAcquired;
	}
	// Not published yet: this caller fills it, with the manager held.
	handle->data = NULL;
	handle->state = SMS_LOCKED;
	return SMAR_FirstCaller;
}

void *sharedMemorySetSize(SharedMemoryHandle *handle, size_t size)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return NULL;
	if (!HK_CHECK(shared_memory_mode == SMM_ENABLED, "shared_memory_mode == SMM_ENABLED", NULL))
		return NULL;
	if (sharedMemoryFindNode(handle->name)) {
		superassert("0", "Cannot resize shared memory chunks!", 1, __FILE__, __LINE__);
		return NULL;
	}
	void *data =
		size && size <= 0xFFFFFFFFu ? VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) : NULL;
	if (!data) {
		// Shared memory goes off for the run; the caller gets private memory
		// through the handle and null here.
		handle->state = SMS_FAILED;
		shared_memory_mode = SMM_DISABLED;
		sharedMemoryManagerUnlock();
		handle->data = memTrackCalloc(1, size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		handle->size = (uint32_t)size;
		handle->bytes_alloced = 0;
		handle->heapFallback = 1;
		return NULL;
	}
	handle->size = (uint32_t)size;
	handle->data = data;
	handle->state = SMS_ALLOCATED;
	sharedMemoryAddRegion(data, size);
	handle->bytes_alloced = 0;
	return data;
}

void *sharedMemoryAlloc(SharedMemoryHandle *handle, size_t size)
{
	if (!HK_CHECK(handle && handle->data, "handle && handle->data", NULL))
		return NULL;
	if (size > handle->size - handle->bytes_alloced) {
		HK_CHECK(false, "0", "Trying to alloc more memory from a shared memory block than was originally inited!");
		return NULL;
	}
	char *p = (char *)handle->data + handle->bytes_alloced;
	memset(p, 0, size);
	handle->bytes_alloced += (uint32_t)size;
	return p;
}

void sharedMemoryLock(SharedMemoryHandle *handle)
{
	if (!handle)
		return;
	if (handle->state == SMS_ALLOCATED && shared_memory_mode != SMM_DISABLED) {
		sharedMemoryRemoveNode(handle->name);
		sharedMemoryAddNode(handle->data, handle->size, handle->name);
	}
	switch (handle->state) {
	case SMS_ALLOCATED:
	case SMS_LOCKED:
	case SMS_MANUALLOCK:
		handle->state = SMS_READY;
		sharedMemoryProtectDefault(handle);
		sharedMemoryManagerUnlock();
		break;
	case SMS_FAILED: break;
	default: HK_CHECK(false, "handle->state == SMS_ALLOCATED", NULL); break;
	}
}

void sharedMemoryRelease(SharedMemoryHandle *handle)
{
	if (!handle)
		return;
	// With shared memory on, the view stays mapped until the process ends.
	if (shared_memory_mode != SMM_ENABLED && handle->heapFallback)
		memTrackFree(handle->data, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(handle, MEMTRACK_BLOCK_ORDINARY);
}

void *sharedMemoryGetDataPtr(const SharedMemoryHandle *handle) { return handle ? handle->data : NULL; }

size_t sharedMemoryGetSize(const SharedMemoryHandle *handle) { return handle ? handle->size : 0; }

size_t sharedMemoryGetUsed(const SharedMemoryHandle *handle) { return handle ? handle->bytes_alloced : 0; }

void sharedMemorySetUsed(SharedMemoryHandle *handle, size_t used)
{
	if (handle)
		handle->bytes_alloced = (uint32_t)used;
}

int sharedMemoryIsLocked(const SharedMemoryHandle *handle)
{
	return handle && (handle->state == SMS_LOCKED || handle->state == SMS_ALLOCATED || handle->state == SMS_MANUALLOCK);
}

int sharedMemoryInUse(void) { return s_inUse; }

int sharedMemoryIsPointerShared(const void *ptr)
{
	const char *p = (const char *)ptr;
	for (int i = 0; i < s_regionCount; i++)
		if (p >= s_regions[i].start && p < s_regions[i].start + s_regions[i].size)
			return 1;
	return 0;
}

void sharedMemorySetMode(SharedMemoryMode mode) { shared_memory_mode = mode; }

SharedMemoryMode sharedMemoryGetMode(void) { return shared_memory_mode; }

// The manager's mutex comes with the manager block; the count is kept now.
void sharedMemoryManagerLock(void) { manager_lock++; }

void sharedMemoryManagerUnlock(void)
{
	if (manager_lock > 0)
		manager_lock--;
}

void sharedMemoryDecideDefault(void) {}
