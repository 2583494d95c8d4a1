// MirrorRingBuffer: one page-file mapping viewed twice back to back.
#include "mirrorringbuffer.h"

#include <string.h>

#include "superassert.h"
#include "utf8wrappers.h"

bool mirrorRingInit(MirrorRingBuffer *buf, uint32_t size)
{
	// Views start on allocation-granularity boundaries only.
	if (!HK_CHECK((size & 0xffff) == 0, "(size & 0xffff) == 0", NULL))
		return false;
	memset(buf, 0, sizeof(*buf));
	if (!size || size > 0x7FFF0000u)
		return false;
	for (int attempt = 0; attempt < 5 && !buf->base; attempt++) {
		// Find a free range of twice the size, then map into it; another
		// thread may take the range in between, so retry.
		void *range = VirtualAlloc(NULL, (SIZE_T)size * 2, MEM_RESERVE, PAGE_NOACCESS);
		if (!range)
			return false;
		VirtualFree(range, 0, MEM_RELEASE);
		HANDLE h = CreateFileMapping_UTF8(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, size * 2, NULL);
		if (!h)
			continue;
		void *v1 = MapViewOfFileEx(h, FILE_MAP_ALL_ACCESS, 0, 0, size, range);
		void *v2 = v1 ? MapViewOfFileEx(h, FILE_MAP_ALL_ACCESS, 0, 0, size, (uint8_t *)range + size) : NULL;
		if (v1 && v2) {
			buf->base = (uint8_t *)v1;
			buf->mapping = h;
			buf->size = size;
			break;
		}
		if (v1)
			UnmapViewOfFile(v1);
		CloseHandle(h);
	}
	return buf->base != NULL;
}

void mirrorRingDestroy(MirrorRingBuffer *buf)
{
	if (buf->base) {
		UnmapViewOfFile(buf->base);
		UnmapViewOfFile(buf->base + buf->size);
	}
	if (buf->mapping)
		CloseHandle(buf->mapping);
	memset(buf, 0, sizeof(*buf));
}

uint32_t mirrorRingGetCapacity(MirrorRingBuffer *buf)
{
	return buf->size ? buf->size - 1 : 0;
}

uint32_t mirrorRingAvail(MirrorRingBuffer *buf)
{
	if (!buf->size)
		return 0;
	return (uint32_t)(((uint64_t)buf->readOffset + buf->size - buf->writeOffset - 1) % buf->size);
}

void *mirrorRingReserve(MirrorRingBuffer *buf, uint32_t n)
{
	if (!buf->base || mirrorRingAvail(buf) < n)
		return NULL;
	uint8_t *p = buf->base + buf->writeOffset;
	buf->writeOffset = (uint32_t)(((uint64_t)buf->writeOffset + n) % buf->size);
	return p;
}

void mirrorRingConsume(MirrorRingBuffer *buf, uint32_t size)
{
	// In use are size - 1 - avail bytes (one always stays free); consuming
	// more would make the ring look full of bytes never written.
	if (!HK_CHECK(buf->size && buf->size - 1 - mirrorRingAvail(buf) >= size, "buf->size - mirrorRingAvail(buf) >= size", NULL))
		return;
	buf->readOffset = (uint32_t)(((uint64_t)buf->readOffset + size) % buf->size);
}
