// Pooled storage of the arrays: six size-classed thread-safe pools behind an
// 8-byte prefix; blocks too large for pool 5 live on the tracked heap.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "earraypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "threadsafememorypool.h"
#include "superassert.h"
#include "intrinsics.h"

// Sorts a requested size into a size class and takes a fixed-size record from that class's pool,
// or a heap block when the largest class is too small. The prefix in front of the returned address
// remembers the choice, so free and realloc find the owner without being told the old size.
// eaPoolInitSystem has to run before the first pooled allocation, because the sPools entries are
// null until then.
static_assert(sizeof(ThreadSafeMemoryPool) <= 64, "pool descriptors are 64-byte blocks");

// One pointer: the site table keys on the name's address.
static const char kPooledEarrays[] = "PooledEarrays";
static ThreadSafeMemoryPool *sPools[EA_POOL_COUNT];
static int sHeaderSize = EARRAY_HEADER_SIZE;

int eaPoolRecordSize(int k)
{
	return EA_POOL_PREFIX + sHeaderSize + (1 << (k + 6));
}

int eaPoolNumForSize(size_t size)
{
	const size_t H = (size_t)sHeaderSize;
	if (size <= H + 64)
		return 0;
	size_t slots = size - H;
	// With H = 12, size 77 leaves 65, log2c is 7 and the pool is 1; 2060 leaves 2048, log2c is 11
	// and the pool is 5; 2061 gives 12 and so the heap. Subtracting 1 keeps an exact power of two
	// in its own class.
	int log2c = 32 - (int)hkClzNonZero32((uint32_t)(slots - 1)); // ceil(log2(slots)), slots > 64
	int k = log2c - 6;
	return k > 5 ? EA_POOL_HEAP : k;
}

ThreadSafeMemoryPool *eaPoolGet(int k)
{
	return (k >= 0 && k < EA_POOL_COUNT) ? sPools[k] : nullptr;
}

void eaPoolInitSystem(int headerSize, EArrayAllocHook *allocHook, EArrayReallocHook *reallocHook, EArrayFreeHook *freeHook)
{
	sHeaderSize = headerSize;
	for (int k = 0; k < EA_POOL_COUNT; k++) {
		// A repeated call keeps an existing pool with its old record size, so the header size must
		// stay the same.
		if (!sPools[k]) {
			char name[32];
			quick_sprintf(name, (int)sizeof(name), "Earrays_le%d", 1 << (k + 6));
			ThreadSafeMemoryPool *pool = (ThreadSafeMemoryPool *)memTrackAlignedCalloc(64, 64, __FILE__, __LINE__);
			// The chunk list would itself be an array from these pools.
			tsmpSetNoInternalEArrays(pool, 1);
			const int R = eaPoolRecordSize(k);
			// R also stands in for the line number, giving each pool its own statistics entry, the
			// one that taking and returning records adjust.
			tsmpInit_dbg(pool, EA_POOL_RECORDS_PER_CHUNK, (uint32_t)R, 0, name, kPooledEarrays, R);
			sPools[k] = pool;
		}
	}
	if (allocHook)
		*allocHook = eaPooledAlloc;
	if (reallocHook)
		*reallocHook = eaPooledRealloc;
	if (freeHook)
		*freeHook = eaPooledFree;
}

// A record of pool k booked to the caller's site.
static EArrayPoolPrefix *eapTakeRecord(int k, const char *file, int line)
{
	const int R = eaPoolRecordSize(k);
	// Moves R bytes from the pool's entry to the caller's, so a record in use is not counted
	// twice.
	memTrackUpdateStatsByName(kPooledEarrays, R, -R, 0);
	EArrayPoolPrefix *prefix = (EArrayPoolPrefix *)tsmpAlloc(sPools[k]);
	prefix->site = memTrackUpdateStatsByName(file, line, R, 1);
	prefix->iPoolNum = (uint8_t)k;
	return prefix;
}

// Gives a pooled record back to its pool and takes it off the pool's and the
// site's statistics.
static void eapReturnRecord(EArrayPoolPrefix *prefix)
{
	const int k = prefix->iPoolNum;
	const int R = eaPoolRecordSize(k);
	memTrackUpdateStatsByName(kPooledEarrays, R, R, 0);
	// The site must be read before tsmpFree, after which the record belongs to the pool again.
	memTrackUpdateStatsByIndex(prefix->site, -R, -1);
	tsmpFree(sPools[k], prefix);
}

void *eaPooledAlloc(size_t size, int blockType, const char *file, int line)
{
	const int k = eaPoolNumForSize(size);
	EArrayPoolPrefix *prefix;
	if (k == EA_POOL_HEAP) {
		prefix = (EArrayPoolPrefix *)memTrackMalloc(size + EA_POOL_PREFIX, blockType, file, line);
		// The site stays unset here; only pooled records are booked through it.
		prefix->iPoolNum = EA_POOL_HEAP;
	} else {
		prefix = eapTakeRecord(k, file, line);
	}
	return (char *)prefix + EA_POOL_PREFIX;
}

void eaPooledFree(void *block, int blockType)
{
	if (!block)
		return;
	EArrayPoolPrefix *prefix = (EArrayPoolPrefix *)((char *)block - EA_POOL_PREFIX);
	const int iOldPoolNum = prefix->iPoolNum;
	if (!HK_CHECK(iOldPoolNum >= 0 && iOldPoolNum <= (11 - 6 + 1), "iOldPoolNum >= 0 && iOldPoolNum <= (11 - 6 + 1)", nullptr))
		return;
	if (iOldPoolNum == EA_POOL_HEAP)
		memTrackFree(prefix, blockType);
	else
		eapReturnRecord(prefix);
}

void *eaPooledRealloc(void *block, size_t size, int blockType, const char *file, int line)
{
	if (!block)
		return eaPooledAlloc(size, blockType, file, line);
	EArrayPoolPrefix *pOldBlock = (EArrayPoolPrefix *)((char *)block - EA_POOL_PREFIX);
	if (!HK_CHECK(pOldBlock->iPoolNum >= 0 && pOldBlock->iPoolNum <= (11 - 6 + 1),
		"pOldBlock->iPoolNum >= 0 && pOldBlock->iPoolNum <= (11 - 6 + 1)", nullptr))
		return nullptr;
	const int d = eaPoolNumForSize(size);
	const int e = pOldBlock->iPoolNum;
	const size_t H = (size_t)sHeaderSize;
	if (d == EA_POOL_HEAP && e == EA_POOL_HEAP) {
		EArrayPoolPrefix *p = (EArrayPoolPrefix *)memTrackRealloc(pOldBlock, size + EA_POOL_PREFIX, blockType, file, line);
		return (char *)p + EA_POOL_PREFIX;
	}
	if (d == EA_POOL_HEAP) {
		EArrayPoolPrefix *p = (EArrayPoolPrefix *)memTrackMalloc(size + EA_POOL_PREFIX, blockType, file, line);
		p->iPoolNum = EA_POOL_HEAP;
		// The prefix holds no requested size, so the old record's whole capacity is copied; a heap
		// request is larger than that.
		memcpy((char *)p + EA_POOL_PREFIX, block, H + ((size_t)1 << (e + 6)));
		eapReturnRecord(pOldBlock);
		return (char *)p + EA_POOL_PREFIX;
	}
	// The record already has room for the largest size of its class.
	if (d == e)
		return block;
	EArrayPoolPrefix *p = eapTakeRecord(d, file, line);
	// The smaller class bounds both blocks: going from pool 3 to pool 1 copies 12 + 128 bytes.
	const int m = d < e ? d : e;
	memcpy((char *)p + EA_POOL_PREFIX, block, H + ((size_t)1 << (m + 6)));
	eaPooledFree(block, blockType);
	return (char *)p + EA_POOL_PREFIX;
}
