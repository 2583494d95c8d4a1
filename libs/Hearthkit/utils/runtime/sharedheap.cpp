// Shared heap (minimal: the process heap stands in for the shared space).
#include <windows.h>

#include "sharedheap.h"

void *sharedHeapCalloc(size_t count, size_t size)
{
	if (size && count > (size_t)-1 / size)
		return NULL;
	return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size);
}

void sharedHeapFree(void *address)
{
	if (address)
		HeapFree(GetProcessHeap(), 0, address);
}
