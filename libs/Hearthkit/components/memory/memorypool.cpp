// MemoryPool: fixed-size nodes from chunks of the tracked heap, the process
// list of pools and compaction of entirely free chunks on the library tick.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "memorypool.h"
#include "autorun.h"
#include "earray.h"
#include "memtrack.h"
#include "stringutil.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winutil.h"
#include "superassert.h"

// Hands out equal-sized nodes from chunks that a pool keeps sorted by address. A free node carries
// a sentinel and the link to the next free node in its own memory, while a bitmap in the chunk
// records separately which nodes are in use. A pool is created, then initialised with its sizes,
// and gets its first chunk on the first allocation. Frees can queue a pool for compaction; the
// tick then unhooks its entirely free chunks under the lock and releases them after leaving it.
// Allocation and free take that lock only for a queued pool, so users of one pool must otherwise
// serialise themselves.
AUTO_MEMBUDGET("EngineMisc");

// Two levels are needed so that __LINE__ is expanded to its number before it is turned into a
// string.
#define MP_STR2(x) #x
#define MP_STR(x) MP_STR2(x)

// Reports a failed check with the given expression text; evaluates to the
// condition so callers can abandon the operation.

static MemoryPool *memoryPoolList;
// Guards the pool list, the compaction queue and the deferred chunks. Pools that are on the queue
// are also allocated from and freed to under it.
static CRITICAL_SECTION mpCritSect;
static volatile int32_t mpCritSectGuard;
static MemoryPool **poolsToCompact;
static volatile int mpCompactionPending;
static uint8_t mpCompactionEnabled = 1;
// Set by the first enabled tick. Until then no pool is queued and mpFreeChunk releases chunks
// directly, since nothing would empty the queue or the deferred list.
static volatile int mpCompactionStarted;
// Chunks already removed from their pools, linked through their first word and waiting to be
// released.
static MemoryPoolChunk *deferredChunks;
static volatile LONG compactionsInProgress;
static int mpValidateAlways;

// Enters the lock of the pool list and the compaction queue (created on first
// use).
static void mpLock(void)
{
	// The plain test of the guard skips the once-call when the value has gone negative. The
	// critical section can be entered again by the thread that holds it, which mpFree_dbg relies
	// on when it queues a pool from inside the lock.
	if (mpCritSectGuard >= 0 && onceGuardBegin(&mpCritSectGuard)) {
		InitializeCriticalSection(&mpCritSect);
		onceGuardEnd(&mpCritSectGuard);
	}
	CS_ENTER_TIMED_TEXT(&mpCritSect, "EnterCriticalSection(&mpCritSect)");
}

static void mpUnlock(void)
{
	LeaveCriticalSection(&mpCritSect);
}

static inline int chunkCount(const MemoryPool *pool)
{
	return eaSize(&pool->chunks);
}

// One bit per node in 32-bit words, set while the node is in use. Node 37 is bit 5 of word 1.
static inline int bitTest(const uint32_t *map, uint32_t i) { return (map[i >> 5] >> (i & 31)) & 1; }
static inline void bitSet(uint32_t *map, uint32_t i) { map[i >> 5] |= 1u << (i & 31); }
static inline void bitClear(uint32_t *map, uint32_t i) { map[i >> 5] &= ~(1u << (i & 31)); }

// ---------------------------------------------------------------------------
// Names and fill words

const char *memTrackGetHeapName(int blockType)
{
	static const char *const names[] = { "ContainerHeap", "PacketHeap", "ChurnHeap", "StructStringHeap",
		"TSMPHeap", "SubscriptionHeap", "CrashHeap" };
	// The unsigned cast makes a negative type a huge number, so it ends at "UnknownHeap". Types 11
	// to 17 index the table: 12 gives "PacketHeap".
	uint32_t t = (uint32_t)blockType;
	if (t <= 10)
		return "Main";
	if (t <= 17)
		return names[t - 11];
	return "UnknownHeap";
}

// Matches the whole 32-bit word, and zero counts as a fill value too.
int isDebugFillValue(uint32_t value)
{
	switch (value) {
	case 0:
	case 0xCDCDCDCDu:
	case 0xFDFDFDFDu:
	case 0xDDDDDDDDu:
	case 0xBAADF00Du:
	case 0xFEEEFEEEu:
	case 0xFAFAFAFAu:
	case 0xFBFBFBFBu:
	case 0x4BADBEEFu:
	case 0xFEu:
	case 0xFEFEu:
	case 0xFEFEFEu:
	case 0xFEFEFEFEu:
		return 1;
	default:
		return 0;
	}
}

bool isMemoryFillPattern(uint32_t value)
{
	// The three values that are only partly 0xFE bytes are left out here, although
	// isDebugFillValue accepts them.
	return value != 0xFEu && value != 0xFEFEu && value != 0xFEFEFEu && isDebugFillValue(value);
}

// ---------------------------------------------------------------------------
// Creation

// Links pool into the pool list, before the first named pool whose name sorts
// after it without case.
static void mpLinkPool(MemoryPool *pool)
{
	mpLock();
	MemoryPool *prev = nullptr;
	MemoryPool *p = memoryPoolList;
	for (; p; prev = p, p = p->next) {
		// Unnamed pools are stepped over and do not stop the search. Equal names do not stop it
		// either, so a new pool goes behind existing ones of the same name. With "Alpha" and
		// "Delta" listed, "beta" goes before "Delta".
		if (p->name && strcmp(p->name, MEMORYPOOL_UNNAMED) != 0 && utils_stricmp(p->name, pool->name) > 0)
			break;
	}
	pool->prev = prev;
	pool->next = p;
	if (prev)
		prev->next = pool;
	else
		memoryPoolList = pool;
	if (p)
		p->prev = pool;
	mpUnlock();
}

// Takes pool out of the pool list.
static void mpUnlinkPool(MemoryPool *pool)
{
	mpLock();
	// Without a predecessor the head moves only if it really is this pool, so unlinking a pool
	// that is not in the list leaves the head alone.
	if (pool->prev)
		pool->prev->next = pool->next;
	else if (memoryPoolList == pool)
		memoryPoolList = pool->next;
	if (pool->next)
		pool->next->prev = pool->prev;
	pool->next = pool->prev = nullptr;
	mpUnlock();
}

MemoryPool *createMemoryPoolNamed_dbg(const char *name, const char *file, int line)
{
	MemoryPool *pool = (MemoryPool *)memTrackCalloc(1, sizeof(MemoryPool), 1, file, line);
	// The name and file pointers are stored as they are, not copied, so both texts must outlive
	// the pool.
	pool->name = name ? name : MEMORYPOOL_UNNAMED;
	pool->chunkAlignment = 16;
	pool->chunkAlignmentMask = 15;
	pool->creatorFile = file;
	pool->creatorLine = line;
	mpLinkPool(pool);
	return pool;
}

MemoryPool *createMemoryPool_dbg(const char *file, int line)
{
	return createMemoryPoolNamed_dbg(nullptr, file, line);
}

uint32_t initMemoryPoolOffset_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, uint32_t offset,
	const char *file, int line)
{
	(void)file;
	(void)line;
	if (!HK_CHECK(pool, "pool", nullptr))
		return 0;
	HK_CHECK(structCount > 0, "structCount > 0", nullptr);
	// Sizes are fixed once. A second call fails the check and returns the chunk size already set,
	// leaving the pool unchanged.
	if (!HK_CHECK(!pool->structSize && !pool->structCount, "!pool->structSize && !pool->structCount", nullptr))
		return pool->chunkSize;
	if (!structCount)
		structCount = 1;
	// Free nodes hold their sentinel and link in the node memory itself, hence the minimum size of
	// 8.
	pool->structSize = structSize < 8 ? 8 : structSize;
	pool->structCount = structCount;
	if (!HK_CHECK(offset < pool->chunkAlignment, "offset < pool->chunkAlignment", nullptr))
		offset = 0;
	// One bit per node, rounded up to whole 32-bit words: 33 nodes need 2 words, 8 bytes.
	pool->inUseMapBytes = ((structCount + 31) / 32) * 4;
	pool->offset = offset;
	pool->flags |= MP_FLAG_MODE;
	// The data starts after a 16-byte header and the map, rounded up to the alignment. That
	// address is a multiple of 4, so with 16-byte alignment the padding is at most 12; header and
	// padding together then need at most 28 bytes, the alignment plus 12. Sixteen nodes of 16
	// bytes give 256 + 16 + 4 + 12 = 288.
	pool->chunkSize = pool->structCount * pool->structSize + pool->chunkAlignment + pool->inUseMapBytes + 12;
	// An offset shifts the data by up to one more alignment step, see mpInitChunk.
	if (offset)
		pool->chunkSize += pool->chunkAlignment;
	return pool->chunkSize;
}

uint32_t initMemoryPool_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, const char *file, int line)
{
	return initMemoryPoolOffset_dbg(pool, structSize, structCount, 0, file, line);
}

MemoryPool *initMemoryPoolLazy_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, const char *file, int line)
{
	PERFINFO_AUTO_START("initMemoryPoolLazy_dbg");
	if (!pool) {
		pool = createMemoryPool_dbg(file, line);
		initMemoryPool_dbg(pool, structSize, structCount, file, line);
	} else {
		// An existing pool is emptied but keeps its chunks and its original sizes; structSize and
		// structCount are ignored here. Nodes handed out before this call become invalid.
		mpFreeAll(pool);
	}
	PERFINFO_AUTO_STOP();
	return pool;
}

int mpSetMode(MemoryPool *pool, int mode)
{
	// Only bit 0 of mode counts. While it is on, mpAlloc_dbg zeroes nodes and mpFree_dbg
	// overwrites them with the freed fill.
	if (mode & 1)
		pool->flags |= MP_FLAG_MODE;
	else
		pool->flags &= ~MP_FLAG_MODE;
	return 1;
}

int mpGetMode(MemoryPool *pool)
{
	return pool->flags & MP_FLAG_MODE;
}

void mpSetCompactParams(MemoryPool *pool, int limit, float ratio)
{
	// The limit is the number of frees between two compaction checks, and the ratio is the share
	// of used nodes below which the pool gets queued. A limit of 0 turns off the check on free and
	// also the preference for partly used chunks in mpAlloc_dbg.
	pool->compactLimit = limit < 0 ? 0 : limit;
	pool->compactRatio = ratio;
}

void mpGetCompactParams(MemoryPool *pool, int *limit, float *ratio)
{
	if (limit)
		*limit = pool->compactLimit;
	if (ratio)
		*ratio = pool->compactRatio;
}

void mpSetChunkAlignment(MemoryPool *pool, uint32_t alignment)
{
	HK_CHECK(alignment && !(alignment & (alignment - 1)), "isPower2(alignment)", nullptr);
	// Must come before the pool's initialisation, because the chunk size is computed there from
	// the alignment and is not recomputed here.
	HK_CHECK(!chunkCount(pool), "!eaSize(&pool->chunks)", nullptr);
	pool->chunkAlignment = alignment;
	pool->chunkAlignmentMask = alignment - 1;
}

// ---------------------------------------------------------------------------
// Chunks

// Lays out a new chunk: the in-use map, the aligned data and the free list
// through every node.
static void mpInitChunk(MemoryPool *pool, MemoryPoolChunk *chunk)
{
	// Also used by mpFreeAll to reset a chunk in place. Only the map, the counts and the free-list
	// fields are rewritten; other node bytes keep their old content.
	chunk->inUseMap = (uint32_t *)((char *)chunk + 16);
	uintptr_t a = (uintptr_t)chunk + 16 + pool->inUseMapBytes;
	HK_CHECK(!((intptr_t)a & 3), "!((intptr_t)address & 3)", nullptr);
	if (a & pool->chunkAlignmentMask)
		a = (a + pool->chunkAlignmentMask) & ~(uintptr_t)pool->chunkAlignmentMask;
	// Places the first node so that the byte at offset within it falls on the alignment. With
	// alignment 16 and offset 4 the data moves 12 bytes past an aligned address, and node + 4 is
	// aligned.
	if (pool->offset)
		a += pool->chunkAlignment - pool->offset;
	chunk->data = (void *)a;
	memset(chunk->inUseMap, 0, pool->inUseMapBytes);
	chunk->freeCount = pool->structCount;
	chunk->freelist = chunk->data;
	char *node = (char *)chunk->data;
	for (uint32_t i = 0; i < pool->structCount; i++, node += pool->structSize) {
		MemoryPoolNode *n = (MemoryPoolNode *)node;
		n->sentinel = MEMORYPOOL_SENTINEL;
		n->next = i + 1 < pool->structCount ? (MemoryPoolNode *)(node + pool->structSize) : nullptr;
	}
}

MemoryPoolChunk *mpAddMemoryChunk_dbg(MemoryPool *pool, const char *file, int line)
{
	if (!HK_CHECK(pool, "pool", nullptr))
		return nullptr;
	PERFINFO_AUTO_START("mpAddMemoryChunk_dbg");
	MemoryPoolChunk *chunk = (MemoryPoolChunk *)memTrackCalloc(pool->chunkSize, 1, 1, file, line);
	if (!HK_CHECK(chunk, "memoryChunk", nullptr)) {
		PERFINFO_AUTO_STOP();
		return nullptr;
	}
	mpInitChunk(pool, chunk);
	int n = chunkCount(pool);
	int idx = 0;
	// Address order is what lets mpFindChunkIndex use a binary search.
	while (idx < n && (uintptr_t)pool->chunks[idx] < (uintptr_t)chunk)
		idx++;
	eaInsert_dbg(&pool->chunks, chunk, idx, false, file, line);
	// Both cursors assume that the chunks already present are full, as they are when mpAlloc_dbg
	// calls this: the new chunk is then the lowest with a free node, and no chunk is partly used.
	pool->firstFreeNode = idx;
	pool->firstFreeNonEmptyNode = chunkCount(pool);
	PERFINFO_AUTO_STOP();
	return chunk;
}

// Matches the whole chunk, so addresses in the header, map or padding are found as well. Whether
// the address is a real node is decided in mpReleaseNodeInternal. Returns -1 when no chunk holds
// it.
int mpFindChunkIndex(MemoryPool *pool, const void *address)
{
	if (!pool)
		return -1;
	uintptr_t a = (uintptr_t)address;
	int lo = 0, hi = chunkCount(pool) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		uintptr_t c = (uintptr_t)pool->chunks[mid];
		if (a < c)
			hi = mid - 1;
		else if (a >= c + pool->chunkSize)
			lo = mid + 1;
		else
			return mid;
	}
	return -1;
}

int mpContainsAddress(MemoryPool *pool, const void *address)
{
	return mpFindChunkIndex(pool, address) >= 0;
}

// ---------------------------------------------------------------------------
// Allocation and free

static void mpValidate(MemoryPool *pool)
{
	// Once switched on, this walks the whole pool before and after an allocation or a free, so the
	// cost grows with the pool.
	if (mpValidateAlways)
		HK_CHECK(mpVerifyFreelistFastWhileLocked(pool), "mpVerifyFreelistFastWhileLocked(pool)", nullptr);
}

void *mpAlloc_dbg(MemoryPool *pool, int bookToCaller, const char *file, int line)
{
	if (!HK_CHECK(pool, "pool", nullptr))
		return nullptr;
	PERFINFO_AUTO_START("mpAlloc_dbg");
	// Read once and kept, so that the unlock at the end matches the lock taken here whatever
	// happens to the flag in between.
	const int locked = (pool->flags & MP_FLAG_QUEUED) != 0;
	if (locked)
		mpLock();
	mpValidate(pool);

	void *memory = nullptr;
	int n = chunkCount(pool);
	// True when no node is free, which includes the first allocation with no chunks (0 == 0). With
	// three chunks of 16, the allocation after the 48th adds a fourth.
	if ((uint32_t)pool->allocationCount == (uint32_t)n * pool->structCount) {
		// Decides whose file and line the new chunk is booked to: the caller's or those of the
		// pool's creator.
		if (bookToCaller)
			mpAddMemoryChunk_dbg(pool, file, line);
		else
			mpAddMemoryChunk_dbg(pool, pool->creatorFile, pool->creatorLine);
		n = chunkCount(pool);
	}
	const int chunkListSize = n;
	HK_CHECK(pool->firstFreeNode <= chunkListSize, "pool->firstFreeNode <= chunkListSize", nullptr);
	HK_CHECK(pool->firstFreeNonEmptyNode <= chunkListSize, "pool->firstFreeNonEmptyNode <= chunkListSize", nullptr);

	int chunk_idx = chunkListSize;
	// With compaction in use, partly used chunks are filled first, so that entirely free chunks
	// stay free and can be released. The cursor skips full and entirely free chunks; no partly
	// used chunk lies below it.
	if (pool->compactLimit) {
		while (pool->firstFreeNonEmptyNode < chunkListSize) {
			MemoryPoolChunk *c = pool->chunks[pool->firstFreeNonEmptyNode];
			if (c->freeCount == 0 || c->freeCount == pool->structCount)
				pool->firstFreeNonEmptyNode++;
			else
				break;
		}
		if (pool->firstFreeNonEmptyNode < chunkListSize)
			chunk_idx = pool->firstFreeNonEmptyNode;
	}
	// Falls back to the lowest chunk with a free node. The other cursor is set to it as well,
	// because taking a node can turn an entirely free chunk into a partly used one.
	if (chunk_idx == chunkListSize) {
		while (pool->firstFreeNode < chunkListSize && pool->chunks[pool->firstFreeNode]->freeCount == 0)
			pool->firstFreeNode++;
		if (pool->firstFreeNode < chunkListSize) {
			chunk_idx = pool->firstFreeNode;
			pool->firstFreeNonEmptyNode = chunk_idx;
		}
	}
	if (HK_CHECK(chunk_idx != chunkListSize, "chunk_idx != chunkListSize", nullptr) &&
		HK_CHECK(chunkListSize, "chunkListSize", nullptr)) {
		MemoryPoolChunk *chunk = pool->chunks[chunk_idx];
		// This allocation takes the chunk's last free node, so a cursor standing on the chunk must
		// step past it.
		if (chunk->freeCount == 1) {
			if (pool->firstFreeNode == chunk_idx)
				pool->firstFreeNode++;
			if (pool->firstFreeNonEmptyNode == chunk_idx)
				pool->firstFreeNonEmptyNode++;
		}
		if (HK_CHECK(chunk->freelist, "chunk->freelist", nullptr)) {
			memory = chunk->freelist;
			chunk->freelist = ((MemoryPoolNode *)memory)->next;
			chunk->freeCount--;
			HK_CHECK(!chunk->freeCount == !chunk->freelist, "!chunk->freeCount == !chunk->freelist", nullptr);
			uint32_t memory_index = (uint32_t)((char *)memory - (char *)chunk->data) / pool->structSize;
			// The bitmap is checked against the free list: a node that is on the list but marked
			// in use means that the pool's memory was overwritten.
			HK_CHECK(!bitTest(chunk->inUseMap, memory_index),
				"!(!!((chunk->inUseMap)[(memory_index) >> 5] & (1 << ((memory_index) & 31))))", "MemoryPool corrupted");
			bitSet(chunk->inUseMap, memory_index);
			HK_CHECK(((MemoryPoolNode *)memory)->sentinel == MEMORYPOOL_SENTINEL,
				"((MemoryPoolNode*)memory)->sentinel == 0xFBFBFBFB", nullptr);
			// Without the mode flag the node keeps its old content, including the sentinel, until
			// the caller writes to it.
			if (pool->flags & MP_FLAG_MODE)
				memset(memory, 0, pool->structSize);
			pool->allocationCount++;
			HK_CHECK(pool->allocationCount > 0, "pool->allocationCount > 0", nullptr);
		}
	}
	mpValidate(pool);
	if (locked)
		mpUnlock();
	PERFINFO_AUTO_STOP();
	return memory;
}

// Steps 1-4 of a free: 1 when the node was taken back, 0 when refused.
static int mpReleaseNodeInternal(MemoryPool *pool, void *node, uint32_t *newFreeCount, int *chunkIndexOut)
{
	int chunk_idx = mpFindChunkIndex(pool, node);
	if (!HK_CHECK(chunk_idx >= 0, "chunk_idx >= 0", "Tried to free memory to a memory pool that doesn't own the memory!"))
		return 0;
	MemoryPoolChunk *chunk = pool->chunks[chunk_idx];
	HK_CHECK((size_t)chunk->freeCount < pool->structCount, "(size_t)chunk->freeCount < pool->structCount", nullptr);
	// Signed, so that an address in the chunk's header or map gives a negative offset and is
	// refused.
	intptr_t offset = (char *)node - (char *)chunk->data;
	// A node outside the node area or off a node boundary would set the wrong
	// bit and link a foreign address: refused after the assertion.
	if (!HK_CHECK(offset >= 0 && offset % pool->structSize == 0, "offset % pool->structSize == 0", nullptr))
		return 0;
	uint32_t memory_idx = (uint32_t)offset / pool->structSize;
	// Catches addresses in the slack behind the last node. With 16 nodes of 16 bytes, offset 256
	// gives index 16 and is refused.
	if (memory_idx >= pool->structCount) {
		HK_CHECK(0, "memory_idx < pool->structCount", "Tried to free memory to a memory pool that doesn't own the memory!");
		return 0;
	}
	// The bitmap detects a double free before the node could be linked into the list twice, which
	// would make the list circular or hand the node out twice.
	if (!HK_CHECK(bitTest(chunk->inUseMap, memory_idx),
		"(!!((chunk->inUseMap)[(memory_idx) >> 5] & (1 << ((memory_idx) & 31))))",
		"Freeing a memory pool node which is already freed"))
		return 0;
	bitClear(chunk->inUseMap, memory_idx);
	chunk->freeCount++;
	// Keeps the rule that no chunk below firstFreeNode has a free node, which mpAlloc_dbg and
	// compactMemoryPool depend on.
	if (pool->firstFreeNode > chunk_idx)
		pool->firstFreeNode = chunk_idx;
	// An entirely free chunk does not count as partly used, so it does not pull this cursor back.
	if (chunk->freeCount < pool->structCount && pool->firstFreeNonEmptyNode > chunk_idx)
		pool->firstFreeNonEmptyNode = chunk_idx;
	MemoryPoolNode *n = (MemoryPoolNode *)node;
	n->sentinel = MEMORYPOOL_SENTINEL;
	// Freed nodes go to the head of the list, so the chunk hands out the one freed last first.
	n->next = (MemoryPoolNode *)chunk->freelist;
	chunk->freelist = n;
	HK_CHECK(pool->allocationCount > 0, "pool->allocationCount > 0", nullptr);
	pool->allocationCount--;
	// Tells the compaction checks that there may be a chunk to release. The flag is a hint: the
	// chunk can be used again before the tick, so compactMemoryPool looks at the counts itself.
	if (chunk->freeCount == pool->structCount)
		pool->flags |= MP_FLAG_CHUNK_FREE;
	if (newFreeCount)
		*newFreeCount = chunk->freeCount;
	if (chunkIndexOut)
		*chunkIndexOut = chunk_idx;
	return 1;
}

int mpReleaseNode(MemoryPool *pool, void *node, uint32_t *newFreeCount)
{
	// The bare release: it takes no lock, writes no freed fill and does not count towards
	// compaction, unlike mpFree_dbg. Returns 0 when the node was refused.
	return mpReleaseNodeInternal(pool, node, newFreeCount, nullptr);
}

int mpFree_dbg(MemoryPool *pool, void *node, const char *file, int line)
{
	(void)file;
	(void)line;
	// Freeing null is accepted and does nothing. The result is 1 even when the release refuses the
	// node, so it does not tell whether the free took place.
	if (!node)
		return 1;
	if (!HK_CHECK(pool, "pool", nullptr))
		return 1;
	PERFINFO_AUTO_START("mpFree_dbg");
	// Must be remembered: mpCheckCompaction below can set the flag during this call, and testing
	// it again at the end would leave a lock that was not entered.
	const int locked = (pool->flags & MP_FLAG_QUEUED) != 0;
	if (locked)
		mpLock();
	mpValidate(pool);
	if (mpReleaseNodeInternal(pool, node, nullptr, nullptr)) {
		mpValidate(pool);
		// The fill starts at byte 8, since the release has just written the sentinel and the link
		// at the front of the node.
		if ((pool->flags & MP_FLAG_MODE) && pool->structSize > 8)
			memset((char *)node + 8, MEMORYPOOL_FREED_FILL, pool->structSize - 8);
		// A queued pool is already due for compaction, so its frees are not counted. With a limit
		// of 64, the 64th counted free runs the check and restarts the count.
		if (!(pool->flags & MP_FLAG_QUEUED) && pool->compactLimit) {
			if (++pool->freesSinceCompactCheck == pool->compactLimit) {
				pool->freesSinceCompactCheck = 0;
				mpCheckCompaction(pool, pool->compactRatio);
			}
		}
	}
	if (locked)
		mpUnlock();
	PERFINFO_AUTO_STOP();
	return 1;
}

int mpIsNodeFree(const void *node)
{
	if (!HK_CHECK(node, "memory", nullptr))
		return 0;
	// Judges by the sentinel alone, so a node in use that holds the same value in that place reads
	// as free. mpGetNodeState asks the bitmap instead, at the cost of a walk over the nodes.
	return ((const MemoryPoolNode *)node)->sentinel == MEMORYPOOL_SENTINEL;
}

// Returns 1 for a node in use, 2 for a free one and 0 when the address is not the start of a node
// in this pool.
int mpGetNodeState(MemoryPool *pool, const void *address)
{
	for (int c = 0; c < chunkCount(pool); c++) {
		MemoryPoolChunk *chunk = pool->chunks[c];
		const char *node = (const char *)chunk->data;
		for (uint32_t i = 0; i < pool->structCount; i++, node += pool->structSize)
			if (node == address)
				return bitTest(chunk->inUseMap, i) ? 1 : 2;
	}
	return 0;
}

void mpForEachAllocation(MemoryPool *pool, MemoryPoolForEachAllocationFunc callback, void *userData)
{
	for (int c = 0; c < chunkCount(pool); c++) {
		MemoryPoolChunk *chunk = pool->chunks[c];
		char *node = (char *)chunk->data;
		for (uint32_t i = 0; i < pool->structCount; i++, node += pool->structSize)
			if (bitTest(chunk->inUseMap, i))
				callback(pool, node, userData);
	}
}

uint32_t mpGetSentinelValue(void)
{
	return MEMORYPOOL_SENTINEL;
}

// ---------------------------------------------------------------------------
// Reset and destruction

// Takes pool off the compaction queue.
static void mpUnqueue(MemoryPool *pool)
{
	mpLock();
	pool->flags &= ~MP_FLAG_QUEUED;
	// The pool may not be on the queue, since destroyMemoryPool calls this for unqueued pools too
	// once compaction has started.
	int i = eaFind(&poolsToCompact, pool);
	if (i >= 0)
		eaRemove(&poolsToCompact, i);
	mpUnlock();
}

void mpFreeAll(MemoryPool *pool)
{
	PERFINFO_AUTO_START("mpFreeAll");
	if (pool->flags & MP_FLAG_QUEUED)
		mpUnqueue(pool);
	// The chunks are kept and their free lists rebuilt, so outstanding nodes become invalid
	// without being freed one by one.
	for (int c = chunkCount(pool) - 1; c >= 0; c--)
		mpInitChunk(pool, pool->chunks[c]);
	pool->allocationCount = 0;
	pool->firstFreeNode = 0;
	pool->firstFreeNonEmptyNode = chunkCount(pool);
	PERFINFO_AUTO_STOP();
}

static void mpFreeChunkBlock(void *chunk)
{
	memTrackFree(chunk, 1);
}

void mpFreeAllocatedMemory(MemoryPool *pool)
{
	PERFINFO_AUTO_START("mpFreeAllocatedMemory");
	// The pool leaves the queue first, so that the tick does not compact it while its chunks are
	// being released.
	if (pool->flags & MP_FLAG_QUEUED)
		mpUnqueue(pool);
	for (int c = 0; c < chunkCount(pool); c++)
		memTrackFree(pool->chunks[c], 1);
	// The sizes stay set, so the pool remains usable and the next allocation adds a chunk again.
	eaClear(&pool->chunks);
	pool->allocationCount = 0;
	pool->firstFreeNode = 0;
	pool->firstFreeNonEmptyNode = 0;
	PERFINFO_AUTO_STOP();
}

void destroyMemoryPool(MemoryPool *pool)
{
	if (!pool)
		return;
	PERFINFO_AUTO_START("destroyMemoryPool");
	// The pool leaves the queue and the list before its memory is released; otherwise the tick or
	// a walk over the pools could reach freed memory.
	if (mpCompactionStarted || (pool->flags & MP_FLAG_QUEUED))
		mpUnqueue(pool);
	mpUnlinkPool(pool);
	eaDestroyEx(&pool->chunks, mpFreeChunkBlock);
	memTrackFree(pool, 1);
	PERFINFO_AUTO_STOP();
}

// ---------------------------------------------------------------------------
// Reading

const char *mpGetName(const MemoryPool *pool) { return pool ? pool->name : nullptr; }
const char *mpGetFileName(const MemoryPool *pool) { return pool ? pool->creatorFile : nullptr; }
int mpGetFileLine(const MemoryPool *pool) { return pool ? pool->creatorLine : 0; }
uint32_t mpStructSize(const MemoryPool *pool) { return pool ? pool->structSize : 0; }
int mpGetAllocatedCount(const MemoryPool *pool) { return pool ? pool->allocationCount : 0; }

size_t mpGetAllocatedChunkMemory(const MemoryPool *pool)
{
	if (!pool || !pool->chunks)
		return 0;
	// Counts the node areas only, without headers, maps and padding. Two chunks of 16 nodes of 16
	// bytes give 512, though they occupy 576.
	return (size_t)pool->structCount * pool->structSize * (size_t)chunkCount(pool);
}

void mpForEachMemoryPool(MemoryPoolForEachFunc callback, void *userData)
{
	for (MemoryPool *p = memoryPoolList; p;) {
		// The successor is read before the callback, which may therefore destroy the pool it
		// receives. The walk takes no lock.
		MemoryPool *next = p->next;
		callback(p, userData);
		p = next;
	}
}

MemoryPool *mpGetPoolList(void)
{
	return memoryPoolList;
}

// ---------------------------------------------------------------------------
// Compaction

int mpCompactionHasStarted(void) { return mpCompactionStarted; }
int mpCompactionIsPending(void) { return mpCompactionPending; }

void mpSetCompactionEnabled(uint8_t enabled)
{
	mpCompactionEnabled = enabled;
}

// Puts pool on the compaction queue and marks a compaction pending.
static void mpQueueLocked(MemoryPool *pool)
{
	mpLock();
	// From here until compactMemoryPool or mpUnqueue clears the flag, allocations and frees on
	// this pool go through the lock.
	pool->flags |= MP_FLAG_QUEUED;
	eaPush(&poolsToCompact, pool);
	mpCompactionPending = 1;
	mpUnlock();
}

void mpCheckCompaction(MemoryPool *pool, float ratio)
{
	int n = chunkCount(pool);
	// Pools with fewer than three chunks are left alone by this check.
	if (n < 3 || !mpCompactionEnabled)
		return;
	if (!(pool->flags & MP_FLAG_CHUNK_FREE) || (pool->flags & MP_FLAG_QUEUED))
		return;
	// Queues only when the used share is strictly below the ratio. With 4 chunks of 16 nodes and
	// 20 in use the share is 20 / 64 = 0.3125, so a ratio of 0.5 queues the pool and 0.25 does
	// not.
	if (!(ratio > (float)pool->allocationCount / (float)((double)n * pool->structCount)))
		return;
	if (!mpCompactionStarted)
		return;
	mpQueueLocked(pool);
}

void mpQueueCompaction(MemoryPool *pool)
{
	if (!mpCompactionStarted)
		return;
	// Skips the ratio and the minimum chunk count of mpCheckCompaction; one chunk reported as
	// entirely free is enough.
	if ((pool->flags & MP_FLAG_CHUNK_FREE) && !(pool->flags & MP_FLAG_QUEUED))
		mpQueueLocked(pool);
	pool->freesSinceCompactCheck = 0;
}

void mpFreeChunk(MemoryPoolChunk *chunk)
{
	// The link overwrites the start of the chunk's header, so the chunk must already be out of its
	// pool. The list is changed without locking here; mpCompactPools holds the lock around this.
	if (mpCompactionStarted) {
		*(MemoryPoolChunk **)chunk = deferredChunks;
		deferredChunks = chunk;
	} else {
		memTrackFree(chunk, 1);
	}
}

// Frees a list of chunks linked through their first word.
static void mpFreeChunkList(MemoryPoolChunk *list)
{
	while (list) {
		// The link lives in the block being released, so it has to be read first.
		MemoryPoolChunk *next = *(MemoryPoolChunk **)list;
		memTrackFree(list, 1);
		list = next;
	}
}

void mpFreeDeferredChunks(void)
{
	mpLock();
	// The list is detached under the lock and released outside it, which keeps the heap calls from
	// holding up other threads.
	MemoryPoolChunk *list = deferredChunks;
	deferredChunks = nullptr;
	mpUnlock();
	mpFreeChunkList(list);
}

void compactMemoryPool(MemoryPool *pool)
{
	PERFINFO_AUTO_START("compactMemoryPool");
	HK_CHECK(pool->firstFreeNode >= 0, "pool->firstFreeNode>=0", nullptr);
	int n = chunkCount(pool);
	int found = 0;
	// Chunks below firstFreeNode have no free node, so the search can start there.
	for (int i = pool->firstFreeNode < 0 ? 0 : pool->firstFreeNode; i < n; i++)
		if (pool->chunks[i]->freeCount >= pool->structCount) {
			found = 1;
			break;
		}
	if (found) {
		PERFINFO_AUTO_START("compactMemoryPool:compacting");
		for (int i = 0; i < chunkCount(pool);) {
			MemoryPoolChunk *chunk = pool->chunks[i];
			if (chunk->freeCount >= pool->structCount) {
				// After the removal the next chunk sits at index i, so i advances only when a
				// chunk is kept. Cursors above i move down by one to stay on the same chunk:
				// removing chunk 2 turns a cursor of 5 into 4.
				eaRemove(&pool->chunks, i);
				mpFreeChunk(chunk);
				if (pool->firstFreeNode > i)
					pool->firstFreeNode--;
				if (pool->firstFreeNonEmptyNode > i)
					pool->firstFreeNonEmptyNode--;
			} else {
				i++;
			}
		}
		PERFINFO_AUTO_STOP();
	}
	// Cleared even when no chunk was released. Without the queued flag, allocations and frees stop
	// taking the lock.
	pool->flags &= ~(MP_FLAG_QUEUED | MP_FLAG_CHUNK_FREE);
	PERFINFO_AUTO_STOP();
}

void mpCompactPools(void)
{
	if (!mpCompactionEnabled)
		return;
	// Set before the pending test, because pools cannot be queued until this is set; the first
	// tick thus opens the queue even though it finds it empty.
	mpCompactionStarted = 1;
	if (!mpCompactionPending)
		return;
	PERFINFO_AUTO_START("mpCompactPools");
	InterlockedIncrement(&compactionsInProgress);
	mpLock();
	mpCompactionPending = 0;
	// Popping leaves the queued flag on the pool; compactMemoryPool clears it while the lock is
	// still held.
	while (eaSize(&poolsToCompact)) {
		MemoryPool *pool = eaPop(&poolsToCompact);
		compactMemoryPool(pool);
	}
	// The released chunks are freed once the lock is left.
	MemoryPoolChunk *list = deferredChunks;
	deferredChunks = nullptr;
	mpUnlock();
	InterlockedDecrement(&compactionsInProgress);
	mpFreeChunkList(list);
	PERFINFO_AUTO_STOP();
}


// ---------------------------------------------------------------------------
// Consistency checks

// One pass over the pool; prints the first finding when report is set.
// full adds the checks of the unlocked form.
static int mpCheckPool(MemoryPool *pool, int report, int full)
{
#define MP_FINDING(...)                                  \
	do {                                                 \
		if (report)                                      \
			printfDebugOrConsole(__VA_ARGS__);           \
		return 0;                                        \
	} while (0)
	const int n = chunkCount(pool);
	int totalFree = 0;
	// Compares four records of the same state for a chunk: the bitmap, freeCount, the free list
	// and the two cursors. Damage to one of them shows as a disagreement with the others.
	for (int c = 0; c < n; c++) {
		MemoryPoolChunk *chunk = pool->chunks[c];
		if (full && !chunk->data)
			MP_FINDING("chunk %d is missing its data pointer.\n", c);
		if (full && chunk->freeCount > pool->structCount)
			MP_FINDING("chunk %d claims %d free elements when only %d elements were allocated.\n", c,
				(int)chunk->freeCount, (int)pool->structCount);
		if (chunk->freeCount && c < pool->firstFreeNode)
			MP_FINDING("firstFreeNode is pointing to chunk %d, when chunk %d has %d free node(s).\n",
				pool->firstFreeNode, c, (int)chunk->freeCount);
		if (chunk->freeCount && chunk->freeCount < pool->structCount && c < pool->firstFreeNonEmptyNode)
			MP_FINDING("firstFreeNonEmptyNode is pointing to chunk %d, when chunk %d has %d free node(s).\n",
				pool->firstFreeNonEmptyNode, c, (int)chunk->freeCount);
		uint32_t clear = 0;
		const char *node = (const char *)chunk->data;
		for (uint32_t i = 0; i < pool->structCount; i++, node += pool->structSize) {
			if (!bitTest(chunk->inUseMap, i)) {
				if (((const MemoryPoolNode *)node)->sentinel != MEMORYPOOL_SENTINEL)
					MP_FINDING("Freelist has a corrupt entry at 0x%08p.\n", node);
				clear++;
			}
		}
		if (clear != chunk->freeCount)
			MP_FINDING("Chunk %d (%p)'s bitfield says there are %d free elements, but freeCount is %d\n", c, chunk,
				(int)clear, (int)chunk->freeCount);
		if (!chunk->freelist != !chunk->freeCount)
			MP_FINDING("Chunk %d has a freelist, but no free count, or the opposite.\n", c);
		uint32_t walked = 0;
		const char *start = (const char *)chunk->data;
		const char *end = start + (size_t)pool->structCount * pool->structSize;
		for (const MemoryPoolNode *f = (const MemoryPoolNode *)chunk->freelist; f; f = f->next) {
			const char *p = (const char *)f;
			// The range and boundary tests come before the node is read, so a damaged link is
			// reported instead of followed.
			if (p < start || p >= end)
				MP_FINDING("Chunk %d, Node at 0x%p is out of range for the chunk.\n", c, p);
			if ((p - start) % pool->structSize)
				MP_FINDING("Chunk %d, Node at 0x%p is not the right offset from data pointer.\n", c, p);
			if (f->sentinel != MEMORYPOOL_SENTINEL)
				MP_FINDING("Chunk %d, Freelist has a corrupt entry(2) at 0x%08p.\n", c, p);
			if (bitTest(chunk->inUseMap, (uint32_t)((p - start) / pool->structSize)))
				MP_FINDING("Chunk %d, Node at 0x%08p is in freelist, but is flagged as inUse.\n", c, p);
			// Bounds the walk, so a circular list ends with a finding instead of looping forever.
			if (++walked > chunk->freeCount)
				MP_FINDING("Chunk %d, Infinite loop or too many elements in freelist.\n", c);
		}
		if (walked != chunk->freeCount) {
			if (full)
				MP_FINDING("Pool has wrong number of elements in its freelist (chunk: %d has: %d expected: %d).\n", c,
					(int)walked, (int)chunk->freeCount);
			MP_FINDING("Chunk %d has wrong number of elements in its freelist (has: %d expected: %d).\n", c,
				(int)walked, (int)chunk->freeCount);
		}
		totalFree += (int)walked;
	}
	// With three chunks of 16 nodes and 20 allocated, 48 - 20 = 28 nodes must be free.
	int expected = n * (int)pool->structCount - pool->allocationCount;
	if (totalFree != expected)
		MP_FINDING("Pool has wrong number of elements flagged as free in its bitfields (has: %d expected: %d).\n",
			totalFree, expected);
	return 1;
#undef MP_FINDING
}

int mpVerifyFreelistFastWhileLocked(MemoryPool *pool)
{
	if (!pool)
		return 1;
	return mpCheckPool(pool, 1, 0);
}

int mpVerifyFreelist(MemoryPool *pool)
{
	if (!pool)
		return 1;
	// Takes no lock, so a change in progress on another thread can look like damage. Up to 25
	// silent passes with a short sleep after a failure give it time to settle; the last pass then
	// prints what is still wrong.
	for (int attempt = 0; attempt < 25; attempt++) {
		if (mpCheckPool(pool, 0, 1))
			return 1;
		static PerfInfoStaticData s_pi_sleep;
		Sleep_timed(1, "Sleep(1" __FILE__ ":" MP_STR(__LINE__) ")", &s_pi_sleep);
	}
	return mpCheckPool(pool, 1, 1);
}

int mpVerifyAndReport(MemoryPool *pool, int *allOk)
{
	int ok = mpVerifyFreelist(pool);
	if (!ok)
		printfDebugOrConsole("MemPool %s has corrupt freelist.\n", pool->name);
	// Accumulates over several pools, so the caller must start allOk at 1. One failure keeps it at
	// 0.
	if (allOk)
		*allOk = *allOk && ok;
	return ok;
}

int mpVerifyAllPools(void)
{
	int ok = 1;
	for (MemoryPool *p = memoryPoolList; p; p = p->next)
		mpVerifyAndReport(p, &ok);
	return ok;
}

void mpEnableValidation(void)
{
	mpValidateAlways = 1;
}

// Prints the self-test's validation lines for pool.
static void mpSelfTestValidate(MemoryPool *pool)
{
	printf_timed("Validating memory pool\n");
	if (mpVerifyFreelist(pool))
		printf_timed("The memory pool is valid\n");
	else
		printf_timed("The memory pool has been corrupted\n");
}

void mpSelfTest(void)
{
	MemoryPool *pool = createMemoryPool_dbg(__FILE__, __LINE__);
	initMemoryPool_dbg(pool, 16, 16, __FILE__, __LINE__);
	printf_timed("MemoryPool created\n");
	// Checked before the first chunk exists: zero chunks and zero allocations agree, so an empty
	// pool is valid.
	mpSelfTestValidate(pool);
	void *p = mpAlloc_dbg(pool, 1, __FILE__, __LINE__);
	printf_timed("\n");
	printf_timed("Memory allocated\n");
	mpSelfTestValidate(pool);
	mpFree_dbg(pool, p, __FILE__, __LINE__);
	printf_timed("\n");
	printf_timed("Memory freed\n");
	mpSelfTestValidate(pool);
	destroyMemoryPool(pool);
}
