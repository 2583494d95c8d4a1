// Temporary body: plain process-heap blocks until the tracked core lands.
#include "memtrack.h"
#include <windows.h>
#include <string.h>

int fill_on_alloc = 0;
int fill_on_free = 2;
int clear_guardbands = 1;
int allow_free_callback = 0;
int workaround_cor15550 = -1;
uint8_t enableLFH = 0;

void memTrackInit(void) {}
// A request for 0 bytes is raised to 1, so it still yields a block of its own. The block type and
// call site are not used here; blocks of every type share the process heap.
void *memTrackAllocInternal(size_t size, int, int, const char *, int) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void *memTrackCallocInternal(size_t count, size_t size, int, int, const char *, int) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size ? count * size : 1); }
void *memTrackMalloc(size_t size, int b, const char *f, int l) { return memTrackAllocInternal(size, b, 0, f, l); }
void *memTrackCalloc(size_t c, size_t s, int b, const char *f, int l) { return memTrackCallocInternal(c, s, b, 0, f, l); }
// Follows realloc: a null p allocates, a size of 0 frees p and returns null, and otherwise the
// block may move. Bytes added by growth are not cleared, which is why gmeshSetVertCount_dbg zeroes
// its new tail itself.
void *memTrackReallocInternal(void *p, size_t size, int b, int, const char *f, int l)
{
	if (!p) return memTrackMalloc(size, b, f, l);
	if (!size) { HeapFree(GetProcessHeap(), 0, p); return nullptr; }
	return HeapReAlloc(GetProcessHeap(), 0, p, size);
}
void *memTrackRealloc(void *p, size_t s, int b, const char *f, int l) { return memTrackReallocInternal(p, s, b, 0, f, l); }
void *memTrackReallocEx(void *p, size_t s, int b, int q, const char *f, int l) { return memTrackReallocInternal(p, s, b, q, f, l); }
// Null is ignored, so callers may pass a pointer that was not set. The type and size arguments
// have no effect.
void memTrackFreeInternal(void *p, int, size_t) { if (p) HeapFree(GetProcessHeap(), 0, p); }
void memTrackFree(void *p, int b) { memTrackFreeInternal(p, b, 0); }
void *memTrackDup(size_t size, const void *src, const char *f, int l) { void *p = memTrackMalloc(size, 1, f, l); memcpy(p, src, size); return p; }
int memTrackUpdateStatsByName(const char *, int, intptr_t, int) { return 0; }
void memTrackUpdateStatsByPooledName(const char *, int, intptr_t, int) {}
void *memTrackAlignedMalloc(size_t size, size_t, const char *f, int l) { return memTrackMalloc(size, 1, f, l); }
void *memTrackAlignedCalloc(size_t size, size_t, const char *f, int l) { return memTrackCalloc(1, size, 1, f, l); }
