// ThreadSafeMemoryPool: lock-free node allocation on interlocked singly
// linked lists, chunk growth and compaction under csThreadSafeMemoryPool,
// and the registry of pools by unique name.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>

#include "threadsafememorypool.h"
#include "autorun.h"
#include "earray.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "threadutil.h"
#include "timing.h"
#include "superassert.h"

AUTO_MEMBUDGET("EngineMisc");

static CRITICAL_SECTION csThreadSafeMemoryPool;
// Once-guard for tsmpInitOnce. A negative value is read as finished, so later calls return without
// entering onceGuardBegin.
static volatile int32_t sTsmpInitGuard;
// Maps unique names to pools; entries are added under csThreadSafeMemoryPool. Keys are deep
// copies, so tsmpInitInternal may insert with a key built on its stack.
static StashTable sTsmpRegistry;
static int sTsmpRegistryPublished;
// Settled in tsmpInitOnce, before the first chunk exists, and fixed from then on: memTrackFree
// gets the same value when a retired chunk goes back.
static int sTsmpBlockType = TSMP_DEFAULT_BLOCK_TYPE;
static bool sbTsmpSpecialHeap;

// A chunk released by compaction, kept mapped until its grace period ends.
typedef struct TSMPRetiredChunk {
	struct TSMPRetiredChunk *next;
	void *rawBlock;
	DWORD retiredAt;
} TSMPRetiredChunk;
// Newest first and shared by the pools; the list and sRetiredCount change under
// csThreadSafeMemoryPool.
static TSMPRetiredChunk *sRetiredChunks;
static int sRetiredCount;

static void tsmpLock(void)
{
	CS_ENTER_TIMED_TEXT(&csThreadSafeMemoryPool, "EnterCriticalSection(&csThreadSafeMemoryPool)");
}

static void tsmpUnlock(void)
{
	LeaveCriticalSection(&csThreadSafeMemoryPool);
}

// The lock and the registry must exist before tsmpLock can be used, so the pool initialiser and
// tsmpFreeRetiredChunks call this first. tsmpCompact relies on a non-zero structSize instead,
// which proves that the initialiser has run.
static void tsmpInitOnce(void)
{
	if (sTsmpInitGuard < 0 || !onceGuardBegin(&sTsmpInitGuard))
		return;
	InitializeCriticalSection(&csThreadSafeMemoryPool);
	sTsmpRegistry = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	if (sbTsmpSpecialHeap)
		sTsmpBlockType = TSMP_SPECIAL_BLOCK_TYPE;
	onceGuardEnd(&sTsmpInitGuard);
}

void tsmpSetSpecialHeap(bool special)
{
	sbTsmpSpecialHeap = special;
}

// Accepted on the command line only; the command line hands its value to
// tsmpSetSpecialHeap before the pools start.
AUTO_COMMAND ACMD_EXTERN_C;
void SpecialHeapForTSMPs(int value)
{
	(void)value;
}

int tsmpChunkBlockType(void)
{
	return sTsmpBlockType;
}

static inline int isPower2(uint32_t v)
{
	return v && !(v & (v - 1));
}

// The callers pass either a node count or a byte budget, with the other as 0. A pool whose
// structSize is 0 is set up here; a later call on it changes nothing, whatever sizes it asks for.
static void tsmpInitInternal(ThreadSafeMemoryPool *pool, uint32_t structsPerBlock, uint32_t bytesPerChunk,
	uint32_t structSize, int alignment, const char *name, const char *file, int line)
{
	tsmpInitOnce();
	uint32_t a = alignment ? (uint32_t)alignment : 8;
	if (!isPower2(a) || a < 8) {
		superassertf("isPower2(iAlignment) && iAlignment >= 8", "Alignment for TSMP must be power of 2 >= %d", 0,
			__FILE__, __LINE__, 8);
		// Keep nodes aligned for the interlocked list whatever was asked.
		uint32_t p = 8;
		// Finds the next power of two from 8 upwards: 24 gives 32, and 4 gives 8.
		while (p < a)
			p <<= 1;
		a = p;
	}
	uint32_t size = structSize < 8 ? 8 : structSize;
	// A size that is a multiple of the alignment keeps neighbouring nodes aligned: 20 bytes at
	// alignment 8 become (20 + 7) & ~7 = 24.
	size = (size + a - 1) & ~(a - 1);
	// A byte budget is rounded up to whole nodes: 4096 bytes with 24-byte nodes give (4096 + 23) /
	// 24 = 171 nodes, or 4104 bytes.
	if (!structsPerBlock)
		structsPerBlock = bytesPerChunk ? (bytesPerChunk + size - 1) / size : 1;
	if (!structsPerBlock)
		structsPerBlock = 1;

	tsmpLock();
	if (!sTsmpRegistryPublished && giCurAutoRunStep > 2) {
		// Published as the resource dictionary "Threadsafe mem pools" (category
		// "System") once the resource dictionaries exist.
		sTsmpRegistryPublished = 1;
	}
	if (!pool->structSize) {
		pool->structSize = size;
		pool->structsPerBlock = structsPerBlock;
		pool->chunks = nullptr;
		const char *n = name ? name : "";
		size_t len = strlen(n);
		pool->Name = (char *)memTrackMalloc(len + 1, 1, file, line);
		memcpy(pool->Name, n, len + 1);
		pool->Alignment = alignment;
		pool->budgetFile = file;
		pool->budgetLine = line;
		InitializeSListHead(&pool->listHead);
		void *existing = nullptr;
		if (!stashFindPointer(sTsmpRegistry, pool->Name, &existing)) {
			stashAddPointer(sTsmpRegistry, pool->Name, pool, false);
		} else {
			// The name is taken, so _0, _1 and so on are tried until a key is free. A second pool
			// called Foo is registered as Foo_0, while its own Name stays Foo.
			char key[512];
			for (int i = 0;; i++) {
				quick_sprintf(key, (int)sizeof(key), "%s_%d", pool->Name, i);
				if (!stashFindPointer(sTsmpRegistry, key, &existing)) {
					stashAddPointer(sTsmpRegistry, key, pool, false);
					break;
				}
			}
		}
	}
	tsmpUnlock();
}

void tsmpInit_dbg(ThreadSafeMemoryPool *pool, uint32_t structsPerBlock, uint32_t structSize, int alignment,
	const char *name, const char *file, int line)
{
	if (!structsPerBlock)
		structsPerBlock = 1;
	tsmpInitInternal(pool, structsPerBlock, 0, structSize, alignment, name, file, line);
}

void tsmpInit(ThreadSafeMemoryPool *pool, uint32_t structsPerBlock, uint32_t structSize, int alignment,
	const char *name, const char *budgetFile)
{
	tsmpInit_dbg(pool, structsPerBlock, structSize, alignment, name, budgetFile, TSMP_BUDGET_LINE);
}

void tsmpInitByBytes_dbg(ThreadSafeMemoryPool *pool, uint32_t bytesPerChunk, uint32_t structSize, int alignment,
	const char *name, const char *file, int line)
{
	tsmpInitInternal(pool, 0, bytesPerChunk ? bytesPerChunk : 1, structSize, alignment, name, file, line);
}

void tsmpInitByBytes(ThreadSafeMemoryPool *pool, uint32_t bytesPerChunk, uint32_t structSize, int alignment,
	const char *name, const char *budgetFile)
{
	tsmpInitByBytes_dbg(pool, bytesPerChunk, structSize, alignment, name, budgetFile, TSMP_BUDGET_LINE);
}

// Belongs before the first allocation: a chunk grown while the flag is on is not in chunks, and
// clearing the flag later does not bring it back.
void tsmpSetNoInternalEArrays(ThreadSafeMemoryPool *pool, int on)
{
	if (on)
		pool->Flags |= TSMP_NO_INTERNAL_EARRAYS;
	else
		pool->Flags &= ~TSMP_NO_INTERNAL_EARRAYS;
}

ThreadSafeMemoryPool *tsmpFindByName(const char *name)
{
	void *p = nullptr;
	// The null test covers lookups made before the first pool is initialised.
	if (!sTsmpRegistry || !stashFindPointer(sTsmpRegistry, name, &p))
		return nullptr;
	return (ThreadSafeMemoryPool *)p;
}

// ---------------------------------------------------------------------------
// Allocation

static inline uint32_t tsmpChunkAlign(const ThreadSafeMemoryPool *pool)
{
	return pool->Alignment > 16 ? (uint32_t)pool->Alignment : 16;
}

// Called under the lock with the list found empty: one more chunk.
static void tsmpGrowLocked(ThreadSafeMemoryPool *pool)
{
	const uint32_t A = tsmpChunkAlign(pool);
	// The extra A bytes pay for moving the start up to a multiple of A and for the 4-byte offset
	// stored just below it.
	const size_t bytes = (size_t)pool->structSize * pool->structsPerBlock + A;
	char *raw = (char *)memTrackMalloc(bytes, sTsmpBlockType, pool->budgetFile, pool->budgetLine);
	// The + 1 moves past raw even when raw is aligned already, which leaves room for the offset.
	// With A = 16, raw 0x1008 gives start 0x1010 and offset 8; raw 0x1010 gives 0x1020 and 16.
	char *start = (char *)(((uintptr_t)raw / A + 1) * A);
	((uint32_t *)start)[-1] = (uint32_t)(start - raw);
	if (!(pool->Flags & TSMP_NO_INTERNAL_EARRAYS))
		eaPush_dbg(&pool->chunks, start, pool->budgetFile, pool->budgetLine);
	char *node = start;
	for (uint32_t i = 0; i < pool->structsPerBlock; i++, node += pool->structSize) {
		((TSMPHeader *)node)->sentinel = TSMP_SENTINEL;
		// The sentinel is written before the push, because another thread may pop the node as soon
		// as it is on the list.
		InterlockedPushEntrySList(&pool->listHead, (PSLIST_ENTRY)node);
	}
	pool->totalStructCount += pool->structsPerBlock;
}

// ---------------------------------------------------------------------------
// The free list: the Win32 list header (next, depth, sequence in one 8-byte
// word) swapped with one compare-and-exchange; every push and pop changes the
// sequence, so a pop that raced with a pop and push of the same node fails.

typedef union TSMPListWord {
	LONGLONG word;
	struct {
		PSLIST_ENTRY next;
		WORD depth;
		WORD sequence;
	} s;
} TSMPListWord;
static_assert(sizeof(TSMPListWord) == sizeof(SLIST_HEADER), "list word is the list header");

static inline LONGLONG tsmpListRead(ThreadSafeMemoryPool *pool)
{
	// A torn read only makes the swap fail; the node it names stays mapped.
	return *(volatile LONGLONG *)&pool->listHead;
}

// Waits, then doubles the next wait up to the cap: 4, 8, 16 and so on to 256. Threads that collide
// thus retry less often.
static inline void tsmpBackOff(uint32_t *spins)
{
	for (uint32_t i = 0; i < *spins; i++)
		YieldProcessor();
	if (*spins < TSMP_BACKOFF_MAX)
		*spins <<= 1;
}

static inline void *tsmpListPop(ThreadSafeMemoryPool *pool)
{
	volatile LONGLONG *head = (volatile LONGLONG *)&pool->listHead;
	uint32_t spins = TSMP_BACKOFF_START;
	TSMPListWord old, nw;
	old.word = tsmpListRead(pool);
	for (;;) {
		if (!old.s.next)
			return nullptr;
		// Another thread may have popped this node already, so the link read here can be stale.
		// The sequence has then moved on and the exchange below fails.
		nw.s.next = old.s.next->Next;
		nw.s.depth = (WORD)(old.s.depth - 1);
		nw.s.sequence = (WORD)(old.s.sequence + 1);
		LONGLONG seen = InterlockedCompareExchange64(head, nw.word, old.word);
		if (seen == old.word)
			return old.s.next;
		tsmpBackOff(&spins);
		old.word = tsmpListRead(pool);
	}
}

static inline void tsmpListPush(ThreadSafeMemoryPool *pool, void *node)
{
	volatile LONGLONG *head = (volatile LONGLONG *)&pool->listHead;
	PSLIST_ENTRY e = (PSLIST_ENTRY)node;
	uint32_t spins = TSMP_BACKOFF_START;
	TSMPListWord old, nw;
	old.word = tsmpListRead(pool);
	for (;;) {
		// Linked again on each retry, since the head may have changed. The node stays private to
		// this thread until the exchange succeeds.
		e->Next = old.s.next;
		nw.s.next = e;
		nw.s.depth = (WORD)(old.s.depth + 1);
		nw.s.sequence = (WORD)(old.s.sequence + 1);
		LONGLONG seen = InterlockedCompareExchange64(head, nw.word, old.word);
		if (seen == old.word)
			return;
		tsmpBackOff(&spins);
		old.word = tsmpListRead(pool);
	}
}

// Pops a node and grows the pool when the list is empty. It loops because other threads can take
// the new nodes before this one gets back to the pop.
void *tsmpAlloc(ThreadSafeMemoryPool *pool)
{
	if (!HK_CHECK(pool && pool->structSize, "pool->structSize", "Thread-safe memory pool used before tsmpInit"))
		return nullptr;
	void *data;
	for (;;) {
		data = tsmpListPop(pool);
		if (data)
			break;
		tsmpLock();
		// While this thread waited for the lock, the previous holder may have grown the pool.
		// Popping a node and pushing it back tests for that, so a burst of threads on an empty
		// list does not add a chunk per thread.
		void *other = InterlockedPopEntrySList(&pool->listHead);
		if (other)
			InterlockedPushEntrySList(&pool->listHead, (PSLIST_ENTRY)other);
		else
			tsmpGrowLocked(pool);
		tsmpUnlock();
	}
	// Word 1 must still hold what tsmpFree or tsmpGrowLocked wrote; it is then cleared to mark the
	// node as handed out. Other bytes keep their old contents, which is what tsmpCalloc is for.
	HK_CHECK(((TSMPHeader *)data)->sentinel == TSMP_SENTINEL, "((TSMPHeader*)data)->sentinel == 0xFCFCFCFC",
		"Memory was modified after it was freed");
	((TSMPHeader *)data)->sentinel = 0;
	InterlockedIncrement(&pool->allocationCount);
	return data;
}

void *tsmpCalloc(ThreadSafeMemoryPool *pool)
{
	void *data = tsmpAlloc(pool);
	if (data)
		memset(data, 0, pool->structSize);
	return data;
}

int tsmpFree(ThreadSafeMemoryPool *pool, void *data)
{
	if (!data)
		return pool->allocationCount;
	// A node freed twice must not enter the list a second time.
	if (!HK_CHECK(((TSMPHeader *)data)->sentinel != TSMP_SENTINEL, "((TSMPHeader*)data)->sentinel != 0xFCFCFCFC",
		"Freeing memory which has already been freed"))
		return pool->allocationCount;
	((TSMPHeader *)data)->sentinel = TSMP_SENTINEL;
	// The sentinel has to be in place by now: after the push another thread may own the node, and
	// a late write would land in its data.
	tsmpListPush(pool, data);
	return InterlockedDecrement(&pool->allocationCount);
}

// ---------------------------------------------------------------------------
// Compaction

static void tsmpRetireChunkLocked(void *start)
{
	TSMPRetiredChunk *r = (TSMPRetiredChunk *)memTrackMalloc(sizeof(TSMPRetiredChunk), 1, __FILE__, __LINE__);
	// Undoes the alignment done in tsmpGrowLocked, since the heap must get back the address it
	// handed out.
	r->rawBlock = (char *)start - ((uint32_t *)start)[-1];
	r->retiredAt = GetTickCount();
	r->next = sRetiredChunks;
	sRetiredChunks = r;
	sRetiredCount++;
}

static void tsmpFreeRetiredLocked(int force)
{
	DWORD now = GetTickCount();
	// link points at the pointer that leads to the current record, so the first record and a
	// middle one are unlinked the same way.
	TSMPRetiredChunk **link = &sRetiredChunks;
	while (*link) {
		TSMPRetiredChunk *r = *link;
		// Unsigned subtraction survives the wrap of the tick count: retired at 0xFFFFFF00 and
		// checked at 0x700, the age is 0x800 = 2048 ms.
		if (force || now - r->retiredAt >= TSMP_RETIRE_GRACE_MS) {
			*link = r->next;
			memTrackFree(r->rawBlock, sTsmpBlockType);
			memTrackFree(r, 1);
			sRetiredCount--;
		} else {
			link = &r->next;
		}
	}
}

void tsmpFreeRetiredChunks(int force)
{
	tsmpInitOnce();
	tsmpLock();
	tsmpFreeRetiredLocked(force);
	tsmpUnlock();
}

int tsmpRetiredChunkCount(void)
{
	return sRetiredCount;
}

static void tsmpPushAll(ThreadSafeMemoryPool *pool, char **nodes, size_t n)
{
	for (size_t i = 0; i < n; i++)
		InterlockedPushEntrySList(&pool->listHead, (PSLIST_ENTRY)nodes[i]);
}

// Takes the chunk array and the free list away from the pool, sorts both by address, counts the
// free nodes of each chunk in one pass and gives back what survives. Allocation continues
// meanwhile; a thread that finds the list empty grows a new chunk.
void tsmpCompact(ThreadSafeMemoryPool *pool)
{
	if (!pool->structSize || (pool->Flags & TSMP_NO_INTERNAL_EARRAYS))
		return;
	tsmpLock();
	tsmpFreeRetiredLocked(0);
	// One chunk is kept in any case, so fewer than two leave nothing to release. The flag turns a
	// second caller away while the first holds the chunk array.
	if (eaSize(&pool->chunks) <= 1 || (pool->Flags & TSMP_COMPACTING)) {
		tsmpUnlock();
		return;
	}
	pool->Flags |= TSMP_COMPACTING;
	void **taken = pool->chunks;
	pool->chunks = nullptr;
	tsmpUnlock();

	// Take every free node off the list at once.
	PSLIST_ENTRY list = InterlockedFlushSList(&pool->listHead);
	size_t nodeCount = 0;
	for (PSLIST_ENTRY e = list; e; e = e->Next)
		nodeCount++;
	const int takenCount = eaSize(&taken);
	if (!nodeCount) {
		tsmpLock();
		// Pushed back one by one, because growth may have started a new array in pool->chunks
		// since the lock was released.
		for (int i = 0; i < takenCount; i++)
			eaPush_dbg(&pool->chunks, taken[i], pool->budgetFile, pool->budgetLine);
		pool->Flags &= ~TSMP_COMPACTING;
		tsmpUnlock();
		eaDestroy(&taken);
		return;
	}
	char **nodes = (char **)memTrackMalloc(nodeCount * sizeof(char *), 1, __FILE__, __LINE__);
	size_t k = 0;
	for (PSLIST_ENTRY e = list; e; e = e->Next)
		nodes[k++] = (char *)e;
	std::sort(nodes, nodes + nodeCount);
	std::sort(taken, taken + takenCount, [](void *a, void *b) { return (uintptr_t)a < (uintptr_t)b; });

	const size_t chunkBytes = (size_t)pool->structsPerBlock * pool->structSize;
	void **survivors = nullptr;
	int freed = 0;
	size_t ni = 0;
	for (int c = 0; c < takenCount; c++) {
		char *start = (char *)taken[c];
		char *end = start + chunkBytes;
		// Nodes below this chunk belong to no taken chunk (concurrent growth).
		size_t first = ni;
		while (ni < nodeCount && nodes[ni] < start)
			ni++;
		tsmpPushAll(pool, nodes + first, ni - first);
		size_t bucket = ni;
		while (ni < nodeCount && nodes[ni] < end)
			ni++;
		size_t inBucket = ni - bucket;
		// A full bucket means that this thread holds every node of the chunk, so nobody else has
		// memory in it. The second test keeps one chunk: of three fully free ones, the two at the
		// lowest addresses are retired and freed = 2 stops the third.
		if (inBucket == pool->structsPerBlock && freed != takenCount - 1) {
			tsmpLock();
			tsmpRetireChunkLocked(start);
			tsmpUnlock();
			freed++;
		} else {
			tsmpPushAll(pool, nodes + bucket, inBucket);
			eaPush_dbg(&survivors, start, pool->budgetFile, pool->budgetLine);
		}
	}
	tsmpPushAll(pool, nodes + ni, nodeCount - ni);
	memTrackFree(nodes, 1);

	tsmpLock();
	for (int i = 0; i < eaSize(&survivors); i++)
		eaPush_dbg(&pool->chunks, survivors[i], pool->budgetFile, pool->budgetLine);
	// Subtracted rather than recomputed, since growth may have raised the total in the meantime.
	pool->totalStructCount -= pool->structsPerBlock * (uint32_t)freed;
	pool->Flags &= ~TSMP_COMPACTING;
	tsmpUnlock();
	eaDestroy(&survivors);
	eaDestroy(&taken);
}

void tsmpForEachAllocated(ThreadSafeMemoryPool *pool, TSMPForEachFunc callback, void *userData)
{
	for (int c = eaSize(&pool->chunks) - 1; c >= 0; c--) {
		char *node = (char *)pool->chunks[c];
		for (uint32_t i = 0; i < pool->structsPerBlock; i++, node += pool->structSize)
			if (((TSMPHeader *)node)->sentinel != TSMP_SENTINEL)
				callback(pool, node, userData);
	}
}

int tsmpFixup(ThreadSafeMemoryPool *pool, int fixupKind)
{
	// With 512 nodes of 24 bytes and 100 handed out, the values become 12288, 2400 and 9888.
	if (fixupKind == 9 && pool) {
		pool->TotalBytes = pool->totalStructCount * pool->structSize;
		pool->UsedBytes = (uint32_t)pool->allocationCount * pool->structSize;
		pool->FreeBytes = pool->TotalBytes - pool->UsedBytes;
	}
	return 1;
}

// The field table's fixup: pools are shown with fresh display values.
static int tsmpTableFixup(ThreadSafeMemoryPool *pool, int eventType, void *extra)
{
	(void)extra;
	return tsmpFixup(pool, eventType);
}
AUTO_FIXUPFUNC(tsmpTableFixup, ThreadSafeMemoryPool);
