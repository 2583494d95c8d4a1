// BlockEarray: fixed-size elements by value behind a cookie-checked header.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "blockearray.h"
#include "scratchstack.h"
#include "memtrack.h"
#include "superassert.h"
#include "autorun.h"

// Stores growable arrays of same-sized elements, the owner's variable pointing straight at element
// 0 with a 16-byte header just below it. The calls that change an array first check cookie and
// block size, then grow the block if needed, then touch elements. With a ParseTable, elements are
// initialised, copied and de-initialised through a replaceable table of struct operations; without
// one they are moved as raw bytes. Growth allocates a new block and rewrites the handle, so
// element pointers held across a push, insert or resize can go stale.
AUTO_MEMBUDGET("GameSystems");

// The fields add up to 4+4+4+2+2 = 16 bytes. If that changed without BEA_HEADER_SIZE, beaHeader
// would step back to the wrong address.
static_assert(sizeof(BlockEarrayHeader) == BEA_HEADER_SIZE, "BlockEarray header is 16 bytes");

// The struct parser's calls, which the library's installer sets; unset, a
// call with a table stops at the size check.
static BeaStructOps sDefaultOps;
static BeaStructOps sOps;

// Makes the defaults active at once, so overrides set through beaSetStructOps before this call are
// replaced. Both setters copy the table, so the caller's record need not outlive the call.
void beaSetDefaultStructOps(const BeaStructOps *ops)
{
	sDefaultOps = *ops;
	sOps = *ops;
}

void beaSetStructOps(const BeaStructOps *ops)
{
	sOps = ops ? *ops : sDefaultOps;
}

// Valid just for a non-null element pointer; callers test *handle first.
static inline BlockEarrayHeader *beaHeader(void *elements)
{
	return (BlockEarrayHeader *)((char *)elements - BEA_HEADER_SIZE);
}

// The multiplication is done in size_t, so on 64-bit builds large offsets do not wrap at 32 bits.
// i must not be negative, as it is cast to unsigned.
static inline char *beaElem(void *elements, uint32_t blockSize, int i)
{
	return (char *)elements + (size_t)blockSize * (uint32_t)i;
}

// The header check of every call; 0 when the call must stop.
static int beaCheck(void **handle, uint32_t blockSize, struct ParseTable *pti, const char *fn)
{
	if (!handle) {
		superassertf("ppHandle", "NULL pointer passed in as handle pointer to %s", 0, __FILE__, __LINE__, fn);
		return 0;
	}
	if (!blockSize) {
		superassertf("iBlockSize", "zero blocksize passed in to %s", 0, __FILE__, __LINE__, fn);
		return 0;
	}
	// Struct calls work on the table's size while slots are spaced by blockSize, so the two must
	// agree before an element is touched.
	if (pti) {
		int tableSize = sOps.tableSize ? sOps.tableSize(pti) : -1;
		if (!(tableSize == (int)blockSize)) {
			superassertf("ParserGetTableSize(pTPI) == (int)iBlockSize", "In %s, mismatch between TPI size (%d) and passed in size (%d)",
				0, __FILE__, __LINE__, fn, tableSize, (int)blockSize);
			return 0;
		}
	}
	// A null *handle is a valid empty array and passes. The cookie is tested before the block
	// size, since the size means nothing if the header is not real.
	if (*handle) {
		BlockEarrayHeader *pHeader = beaHeader(*handle);
		if (!(pHeader->iCookie == 0xabcd)) {
			superassertf("pHeader->iCookie == 0xabcd", "Bad BlockEarray cookie in %s", 0, __FILE__, __LINE__, fn);
			return 0;
		}
		if (!(pHeader->iBlockSize == blockSize)) {
			superassertf("pHeader->iBlockSize == iBlockSize", "Mismatched BlockEarray blocksize in %s... %d passed in, %d saved",
				0, __FILE__, __LINE__, fn, (int)blockSize, (int)pHeader->iBlockSize);
			return 0;
		}
	}
	return 1;
}

static BlockEarrayHeader *beaNewBlock(int capacity, uint32_t blockSize, uint32_t flags, BeaAllocator allocator,
	void *userData, const char *file, int line)
{
	// Computed in 64 bits so the limit test sees the true size: 0x10000 elements of 0x10000 bytes
	// would wrap to just the 16 header bytes in 32-bit arithmetic.
	uint64_t bytes = BEA_HEADER_SIZE + (uint64_t)blockSize * (uint32_t)(capacity < 0 ? 0 : capacity);
	if (bytes > 0x7FFFFFFF) {
		superassert("BlockEarray size fits the address space", nullptr, 0, file, line);
		return nullptr;
	}
	BlockEarrayHeader *h;
	// Memory from a caller's allocator has unknown contents and is cleared unless BEA_FLAG_NO_ZERO
	// is given. The tracked heap path is a calloc, so there the flag changes nothing.
	if (allocator) {
		h = (BlockEarrayHeader *)allocator(userData, (size_t)bytes);
		if (!h)
			return nullptr;
		if (!(flags & BEA_FLAG_NO_ZERO))
			memset(h, 0, (size_t)bytes);
	} else
		h = (BlockEarrayHeader *)memTrackCalloc((size_t)bytes, 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	return h;
}

// The stored flag decides which heap gets the block back, so it must match where the block came
// from.
static void beaReleaseBlock(BlockEarrayHeader *h)
{
	if (h->flags & BEA_FLAG_SCRATCH)
		ScratchFree(h);
	else
		memTrackFree(h, MEMTRACK_BLOCK_ORDINARY);
}

// On failure returns null and leaves *handle as it was. The new array is empty: capacity is
// reserved, but iCount stays 0 until the caller adds slots.
static void *beaCreate(void **handle, int capacity, uint32_t blockSize, uint32_t flags, BeaAllocator allocator,
	void *userData, const char *file, int line)
{
	BlockEarrayHeader *h = beaNewBlock(capacity, blockSize, flags, allocator, userData, file, line);
	if (!h)
		return nullptr;
	h->iCount = 0;
	h->iCapacity = capacity;
	h->iBlockSize = blockSize;
	h->iCookie = BEA_COOKIE;
	// BEA_FLAG_ZERO_NOT_INIT is 0x10000 and drops out here, so callers must pass it on each call
	// that should honour it.
	h->flags = (uint16_t)(flags & 0xFFFF);
	*handle = (char *)h + BEA_HEADER_SIZE;
	return *handle;
}

// Moves the array to a new block of capacity n, larger or smaller. If allocation fails, the handle
// and the old block stay untouched; there is no return value, so callers that need the room must
// compare the capacity again.
static void beaRealloc(void **handle, uint32_t blockSize, struct ParseTable *pti, int n, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	BlockEarrayHeader *old = beaHeader(*handle);
	BlockEarrayHeader *h = beaNewBlock(n, blockSize, flags, allocator, userData, file, line);
	if (!h)
		return;
	*h = *old;
	// The copied header may carry the scratch bit, but the new block is not from the scratch
	// stack; leaving the bit set would send it to ScratchFree later.
	h->flags &= (uint16_t)~BEA_FLAG_SCRATCH;
	h->iCookie = BEA_COOKIE;
	h->iCapacity = n;
	// Shrinking drops the tail: with 5 elements and n = 3 the count becomes 3, and elements 3 and
	// 4 are de-initialised below when there is a table.
	h->iCount = old->iCount < n ? old->iCount : n;
	void *oldElems = *handle;
	void *newElems = (char *)h + BEA_HEADER_SIZE;
	if (!pti)
		memcpy(newElems, oldElems, (size_t)blockSize * (uint32_t)h->iCount);
	else {
		// Each destination is initialised before the copy because copy works on an existing
		// struct, and each source is de-initialised just after it.
		for (int i = 0; i < h->iCount; i++) {
			sOps.init(pti, beaElem(newElems, blockSize, i), file, line);
			sOps.copy(pti, beaElem(oldElems, blockSize, i), beaElem(newElems, blockSize, i));
			sOps.deinit(pti, beaElem(oldElems, blockSize, i));
		}
		for (int i = h->iCount; i < old->iCount; i++)
			sOps.deinit(pti, beaElem(oldElems, blockSize, i));
	}
	// Comes last, since the loops above still read the old elements and old->iCount.
	beaReleaseBlock(old);
	*handle = newElems;
}

// New element at slot i: zeroed or initialised.
static void beaFreshSlot(void *elems, uint32_t blockSize, struct ParseTable *pti, int i, uint32_t flags, int zeroRegardless,
	const char *file, int line)
{
	char *p = beaElem(elems, blockSize, i);
	// The slot is cleared before init because it may hold leftovers of a removed element. For
	// plain elements, push passes zeroRegardless = 1 and gets zeros even with BEA_FLAG_NO_ZERO;
	// insert and set-size pass 0 and honour the flag.
	if (pti && !(flags & BEA_FLAG_ZERO_NOT_INIT)) {
		memset(p, 0, blockSize);
		sOps.init(pti, p, file, line);
	} else if (zeroRegardless || !(flags & BEA_FLAG_NO_ZERO))
		memset(p, 0, blockSize);
}

int beaSize(void **handle)
{
	return (handle && *handle) ? beaHeader(*handle)->iCount : 0;
}

int beaCapacity(void **handle)
{
	return (handle && *handle) ? beaHeader(*handle)->iCapacity : 0;
}

int beaBlockSize(void **handle)
{
	return (handle && *handle) ? (int)beaHeader(*handle)->iBlockSize : 0;
}

// For 12-byte elements with 3 in use and capacity 4, the result is 52 bytes, or 64 with
// includeCapacity.
size_t beaMemUsage(void **handle, int includeCapacity)
{
	if (!handle || !*handle)
		return 0;
	BlockEarrayHeader *h = beaHeader(*handle);
	return BEA_HEADER_SIZE + (size_t)h->iBlockSize * (uint32_t)(includeCapacity ? h->iCapacity : h->iCount);
}

// Returns nonzero when there is room for one more element. Capacity runs 2, 4, 8 and so on, and a
// block with capacity 0 restarts at 2.
static int beaGrowForOne(void **handle, uint32_t blockSize, struct ParseTable *pti, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	if (!*handle)
		return beaCreate(handle, 2, blockSize, flags, allocator, userData, file, line) != nullptr;
	BlockEarrayHeader *h = beaHeader(*handle);
	if (h->iCount >= h->iCapacity)
		beaRealloc(handle, blockSize, pti, h->iCapacity ? h->iCapacity * 2 : 2, flags, allocator, userData, file, line);
	// The header is fetched again because the block may have moved; if the reallocation failed,
	// count still equals capacity and the result is 0.
	h = beaHeader(*handle);
	return h->iCount < h->iCapacity;
}

void *beaPushEmptyEx(void **handle, uint32_t blockSize, struct ParseTable *pti, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	if (!beaCheck(handle, blockSize, pti, "beaPushEmptyEx"))
		return nullptr;
	if (!beaGrowForOne(handle, blockSize, pti, flags, allocator, userData, file, line))
		return nullptr;
	BlockEarrayHeader *h = beaHeader(*handle);
	int i = h->iCount++;
	beaFreshSlot(*handle, blockSize, pti, i, flags, 1, file, line);
	return beaElem(*handle, blockSize, i);
}

void *beaInsertEmptyEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	if (!beaCheck(handle, blockSize, pti, "beaInsertEmptyEx"))
		return nullptr;
	int count = beaSize(handle);
	// index == count is allowed and appends.
	if (!(index >= 0 && index <= count)) {
		superassertf("iIndex <= pHeader->iCount", "Trying to insert a %dth element in a %d element blockEarray",
			0, __FILE__, __LINE__, index, count);
		return nullptr;
	}
	if (!beaGrowForOne(handle, blockSize, pti, flags, allocator, userData, file, line))
		return nullptr;
	BlockEarrayHeader *h = beaHeader(*handle);
	void *elems = *handle;
	if (index == count)
		beaFreshSlot(elems, blockSize, pti, index, flags, 0, file, line);
	else if (pti) {
		// Runs from the tail down so no element is overwritten before it is copied: with count 4
		// and index 1 the copies are 3 to 4, 2 to 3, 1 to 2. Slot 1 then still holds its old
		// struct, which is de-initialised before being made fresh.
		for (int i = count; i > index; i--)
			sOps.copy(pti, beaElem(elems, blockSize, i - 1), beaElem(elems, blockSize, i));
		sOps.deinit(pti, beaElem(elems, blockSize, index));
		if (!(flags & BEA_FLAG_ZERO_NOT_INIT)) {
			memset(beaElem(elems, blockSize, index), 0, blockSize);
			sOps.init(pti, beaElem(elems, blockSize, index), file, line);
		} else
			memset(beaElem(elems, blockSize, index), 0, blockSize);
	} else {
		// Source and destination overlap, hence memmove.
		memmove(beaElem(elems, blockSize, index + 1), beaElem(elems, blockSize, index), (size_t)blockSize * (uint32_t)(count - index));
		if (!(flags & BEA_FLAG_NO_ZERO))
			memset(beaElem(elems, blockSize, index), 0, blockSize);
	}
	h->iCount++;
	return beaElem(elems, blockSize, index);
}

void beaSetSizeEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int n, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	if (!beaCheck(handle, blockSize, pti, "beaSetSizeEx"))
		return;
	// Negative sizes count as 0, and a null array asked for size 0 stays null.
	if (n < 0)
		n = 0;
	if (!*handle) {
		if (!n)
			return;
		if (!beaCreate(handle, n, blockSize, flags, allocator, userData, file, line))
			return;
	}
	BlockEarrayHeader *h = beaHeader(*handle);
	// Shrinking keeps the block and its capacity, so growing back needs no allocation.
	if (n < h->iCount) {
		if (pti)
			for (int i = n; i < h->iCount; i++)
				sOps.deinit(pti, beaElem(*handle, blockSize, i));
		h->iCount = n;
		return;
	}
	// Grows to exactly n, without the doubling that push uses. If that fails, the array keeps its
	// old size.
	if (n > h->iCapacity) {
		beaRealloc(handle, blockSize, pti, n, flags, allocator, userData, file, line);
		h = beaHeader(*handle);
		if (n > h->iCapacity)
			return;
	}
	for (int i = h->iCount; i < n; i++)
		beaFreshSlot(*handle, blockSize, pti, i, flags, 0, file, line);
	h->iCount = n;
}

void beaSetCapacityEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int n, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line)
{
	if (!beaCheck(handle, blockSize, pti, "beaSetCapacityEx"))
		return;
	if (n < 0)
		n = 0;
	if (!*handle) {
		if (n)
			beaCreate(handle, n, blockSize, flags, allocator, userData, file, line);
		return;
	}
	// A smaller n discards the elements above it. n = 0 leaves a header-only block, not a null
	// handle.
	if (beaHeader(*handle)->iCapacity != n)
		beaRealloc(handle, blockSize, pti, n, flags, allocator, userData, file, line);
}

// The checks before a removal; count is the element count when they pass.
static bool beaCheckRemove(void **handle, uint32_t blockSize, struct ParseTable *pti, const char *caller, int index,
	int *count)
{
	if (!beaCheck(handle, blockSize, pti, caller))
		return false;
	*count = beaSize(handle);
	// A null or empty array has count 0, so each index is refused and callers may use *handle
	// afterwards.
	if (!(index >= 0 && index < *count)) {
		superassertf("iIndex < pHeader->iCount", "Trying to remove the %dth element from a %d-entry blockEarray",
			0, __FILE__, __LINE__, index, *count);
		return false;
	}
	return true;
}

void beaRemoveEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index)
{
	int count;
	if (!beaCheckRemove(handle, blockSize, pti, "beaRemoveEx", index, &count))
		return;
	void *elems = *handle;
	// Keeps the order: with count 4 and index 1, element 2 moves to 1 and 3 to 2, then the
	// duplicate left in slot 3 is de-initialised.
	if (pti) {
		for (int i = index; i < count - 1; i++)
			sOps.copy(pti, beaElem(elems, blockSize, i + 1), beaElem(elems, blockSize, i));
		sOps.deinit(pti, beaElem(elems, blockSize, count - 1));
	} else
		memmove(beaElem(elems, blockSize, index), beaElem(elems, blockSize, index + 1), (size_t)blockSize * (uint32_t)(count - index - 1));
	beaHeader(elems)->iCount--;
}

void beaRemoveFastEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index)
{
	int count;
	if (!beaCheckRemove(handle, blockSize, pti, "beaRemoveFastEx", index, &count))
		return;
	void *elems = *handle;
	// The last element fills the hole, so the cost is constant but the order changes. Removing the
	// last element itself skips the copy onto itself.
	if (index != count - 1) {
		if (pti)
			sOps.copy(pti, beaElem(elems, blockSize, count - 1), beaElem(elems, blockSize, index));
		else
			memcpy(beaElem(elems, blockSize, index), beaElem(elems, blockSize, count - 1), blockSize);
	}
	if (pti)
		sOps.deinit(pti, beaElem(elems, blockSize, count - 1));
	beaHeader(elems)->iCount--;
}

void beaDestroyEx(void **handle, uint32_t blockSize, struct ParseTable *pti)
{
	// Tested before beaCheck, which would report a null handle; here it is a quiet no-op.
	if (!handle || !*handle)
		return;
	if (!beaCheck(handle, blockSize, pti, "beaDestroyEx"))
		return;
	BlockEarrayHeader *h = beaHeader(*handle);
	if (pti)
		for (int i = 0; i < h->iCount; i++)
			sOps.deinit(pti, beaElem(*handle, blockSize, i));
	beaReleaseBlock(h);
	*handle = nullptr;
}

void beaScratchCreate(void **handle, int n, uint32_t blockSize)
{
	// The check reads *handle, so the variable must be initialised, normally to null.
	if (!beaCheck(handle, blockSize, nullptr, "beaScratchCreate"))
		return;
	if (n < 0)
		n = 0;
	uint64_t bytes = BEA_HEADER_SIZE + (uint64_t)blockSize * (uint32_t)n;
	if (bytes > 0x7FFFFFFF) {
		superassert("BlockEarray size fits the address space", nullptr, 0, __FILE__, __LINE__);
		return;
	}
	BlockEarrayHeader *h = (BlockEarrayHeader *)ScratchAlloc_dbg((uint32_t)bytes, 1, 1, __FILE__, __LINE__);
	h->iCount = 0;
	h->iCapacity = n;
	h->iBlockSize = blockSize;
	h->iCookie = BEA_COOKIE;
	// Marks the block so that destroying or reallocating the array returns it through ScratchFree.
	h->flags = BEA_FLAG_SCRATCH;
	*handle = (char *)h + BEA_HEADER_SIZE;
}
