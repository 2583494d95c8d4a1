// StringTable: chunked append-only string storage with an optional index.
#include <windows.h>

#include "stringtable.h"

#include <string.h>

#include "memtrack.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "timing.h"
#include "superassert.h"

// Stores strings back to back in a linked list of chunks and, for an indexable table, records each
// string's address so it can be fetched by number. The mode is chosen while the table is empty;
// adds then fill free space or put a bigger chunk at the head, so a stored string never moves and
// its pointer holds until the table is cleared or destroyed. A table can also be flattened into
// one block, which may be published in shared memory as a read-only table. Nothing here locks a
// table, so threads that add to the same one must take turns.
typedef struct StrTableChunk {
	char *pcData;
	uint32_t uiSize;         // bytes in the chunk
	uint32_t uiCurrentIndex; // bytes used
	struct StrTableChunk *pNextChunk; // next older chunk
} StrTableChunk;

// Addresses of the strings in the order added; a string's position here is its index. Growing
// reallocates this array but leaves the strings where they are.
typedef struct StrTableIndex {
	const char **ppStrings;
	int size;
	int maxSize;
} StrTableIndex;

// The table record. A non-null pSharedHeapHandle means the record itself lies in a shared memory
// block, so it is released through that handle and not through the heap. The creator's file and
// line are passed on to later allocations, which are thus booked to the code that made the table.
typedef struct StringTableImp {
	StrTableIndex indexTable;
	StrTableChunk *pFirstMemChunk; // newest
	SharedMemoryHandle *pSharedHeapHandle;
	const char *creatorFile;
	int creatorLine;
	uint32_t indexable : 1;
	uint32_t readOnly : 1;
	uint32_t virtualAlloc : 1;
} StringTableImp;

// Both sizes hold only with 4-byte pointers. They fix where the parts of a flattened block start:
// chunk record at byte 32, index at byte 48.
static_assert(sizeof(StrTableChunk) == 16, "chunk record is 16 bytes");
static_assert(sizeof(StringTableImp) == 32, "table record is 32 bytes");

// Caps on the doubling of chunk sizes in bytes, for ordinary and for virtual memory tables. A
// single string longer than the cap still gets a chunk of its exact length.
#define STR_CHUNK_LIMIT 131072u
#define STR_CHUNK_LIMIT_VIRTUAL 4194304u

// Parts of a table that lie inside one block (a copy) are not freed.
static inline bool strTableChunkInBlock(const StringTableImp *t, const StrTableChunk *c)
{
	// In a flattened block the chunk record directly follows the table record, so its address
	// alone tells it from a chunk allocated separately.
	return c == (const StrTableChunk *)(t + 1);
}

static inline bool strTableIndexInBlock(const StringTableImp *t)
{
	// An empty index (null) does not match, so a block table whose index was cleared gets a heap
	// index on its next add, and that one is freed normally.
	return t->indexTable.ppStrings == (const char **)((const char *)t + sizeof(StringTableImp) + sizeof(StrTableChunk));
}

static StrTableChunk *strTableNewChunk(StringTableImp *t, uint32_t uiSize, bool bVirtual)
{
	StrTableChunk *c = (StrTableChunk *)memTrackCalloc(1, sizeof(StrTableChunk), MEMTRACK_BLOCK_ORDINARY, t->creatorFile, t->creatorLine);
	if (bVirtual)
		c->pcData = (char *)VirtualAlloc(NULL, uiSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	else
		c->pcData = (char *)memTrackMalloc(uiSize, MEMTRACK_BLOCK_ORDINARY, t->creatorFile, t->creatorLine);
	c->uiSize = uiSize;
	return c;
}

StringTable strTableCreate_dbg(StrTableMode eMode, uint32_t uiFirstChunkSize, const char *pcFile, int iLine)
{
	StringTableImp *t = (StringTableImp *)memTrackCalloc(1, sizeof(StringTableImp), MEMTRACK_BLOCK_ORDINARY, pcFile, iLine);
	t->creatorFile = pcFile;
	t->creatorLine = iLine;
	// The first chunk is made before the mode is set and always comes from the ordinary heap, even
	// for a virtual memory table; strTableDestroy relies on this when it picks how to free the
	// oldest chunk. The minimum of 128 also gives the doubling in strTableAddString a non-zero
	// start.
	t->pFirstMemChunk = strTableNewChunk(t, uiFirstChunkSize < 128 ? 128 : uiFirstChunkSize, false);
	strTableSetMode(t, eMode);
	return t;
}

int strTableSetMode(StringTable table, StrTableMode eMode)
{
	if (!HK_CHECK(!table->readOnly, "!table->readOnly", NULL))
		return 0;
	// Changing mode later would leave earlier strings out of the index, or make strTableDestroy
	// free heap chunks as virtual memory. A second chunk counts as content even after
	// strTableClear, which keeps the chunks.
	if (table->pFirstMemChunk && (table->pFirstMemChunk->uiCurrentIndex || table->pFirstMemChunk->pNextChunk)) {
		HK_CHECK(false, "\"Can't call strTableSetMode() on a table that has strings in it\" == 0", NULL);
		return 0;
	}
	// Modes are only ever switched on: a call without a flag leaves that flag as it was.
	if (eMode & Indexable)
		table->indexable = 1;
	if (eMode & StrTableVirtualAlloc)
		table->virtualAlloc = 1;
	return 1;
}

void strTableSetReadOnly(StringTable table) { table->readOnly = 1; }
bool strTableIsIndexable(cStringTable table) { return table->indexable; }

static void strTableIndexAppend(StringTableImp *t, const char *s)
{
	StrTableIndex *ix = &t->indexTable;
	if (ix->size >= ix->maxSize) {
		// A block's index is followed directly by its string bytes and is not an allocation of its
		// own, so it can be neither extended nor reallocated.
		if (strTableIndexInBlock(t)) {
			HK_CHECK(false, "!arrayIsFull(&pStringTableImp->indexTable)", NULL);
			return; // a block's index cannot grow
		}
		// Capacity runs 0, 16, 32, 64: the 17th string doubles it from 16 to 32.
		int n = ix->maxSize ? ix->maxSize * 2 : 16;
		ix->ppStrings = (const char **)memTrackRealloc((void *)ix->ppStrings, sizeof(char *) * (size_t)n, MEMTRACK_BLOCK_ORDINARY, t->creatorFile, t->creatorLine);
		ix->maxSize = n;
	}
	ix->ppStrings[ix->size++] = s;
}

// Appends a copy and returns its address, or NULL for NULL or a read-only table. Equal texts are
// not merged: adding one twice stores two copies with two indices.
const char *strTableAddString(StringTable table, const char *pcString)
{
	if (!HK_CHECK(!table->readOnly, "!table->readOnly", NULL))
		return NULL;
	if (!pcString)
		return NULL;
	uint32_t L = (uint32_t)strlen(pcString) + 1;
	for (;;) {
		// First fit, from the newest chunk to the oldest, so short strings still fill gaps left in
		// older chunks. Addresses therefore need not follow the order of adding; only the index
		// keeps that order.
		for (StrTableChunk *c = table->pFirstMemChunk; c; c = c->pNextChunk) {
			// Used bytes never exceed the size, so this subtraction cannot wrap, whereas adding L
			// to the used bytes could.
			if (c->uiSize - c->uiCurrentIndex >= L) {
				char *copy = c->pcData + c->uiCurrentIndex;
				memcpy(copy, pcString, L);
				c->uiCurrentIndex += L;
				if (table->indexable)
					strTableIndexAppend(table, copy);
				return copy;
			}
		}
		StrTableChunk *pOldFirstChunk = table->pFirstMemChunk;
		if (!HK_CHECK(pOldFirstChunk, "pOldFirstChunk", NULL))
			return NULL;
		// A new chunk would come from this process's own memory, which other processes reading the
		// shared block could not reach.
		if (!HK_CHECK(!table->pSharedHeapHandle, "!table->pSharedHeapHandle", NULL))
			return NULL;
		uint32_t limit = table->virtualAlloc ? STR_CHUNK_LIMIT_VIRTUAL : STR_CHUNK_LIMIT;
		uint32_t uiSize = pOldFirstChunk->uiSize * 2;
		if (uiSize > limit)
			uiSize = limit;
		// The new chunk may still be too small, and the outer loop then tries again. With a
		// 128-byte chunk and L = 1000 it adds 256, 512 and 1024 and stores the string in the last.
		// For L = 200000 in an ordinary table the sizes climb to 131072 first, and only then is a
		// chunk of exactly 200000 made.
		if (uiSize < L && pOldFirstChunk->uiSize >= limit)
			uiSize = L; // longer than any chunk: a chunk of its own
		StrTableChunk *c = strTableNewChunk(table, uiSize, table->virtualAlloc);
		c->pNextChunk = pOldFirstChunk;
		table->pFirstMemChunk = c;
	}
}

int strTableAddStringGetIndex(StringTable table, const char *pcString)
{
	HK_CHECK(table->indexable, "table->indexable", NULL);
	const char *s = strTableAddString(table, pcString);
	if (!table->indexable || !s)
		return -1;
	// The index is append-only, so the string just added is its last entry.
	return table->indexTable.size - 1;
}

char *strTableGetString(StringTable table, int iIndex)
{
	if (!table->indexable) {
		HK_CHECK(false, "\"Can't call strTableGetString on non-indexable string table!\" == 0", NULL);
		return NULL;
	}
	// The result is writable, so a read-only table is refused here; its strings are available
	// through strTableGetConstString.
	if (table->readOnly) {
		HK_CHECK(false, "\"Please call strTableGetConstString instead, this table is readOnly!\" == 0", NULL);
		return NULL;
	}
	if (iIndex < 0 || iIndex >= table->indexTable.size)
		return NULL;
	return (char *)table->indexTable.ppStrings[iIndex];
}

const char *strTableGetConstString(cStringTable table, int iIndex)
{
	if (!table->indexable) {
		HK_CHECK(false, "\"Can't call strTableGetString on non-indexable string table!\" == 0", NULL);
		return NULL;
	}
	if (iIndex < 0 || iIndex >= table->indexTable.size)
		return NULL;
	return table->indexTable.ppStrings[iIndex];
}

int strTableGetNumStrings(cStringTable table)
{
	// A table without an index reports 0 even when it holds strings.
	return table->indexable ? table->indexTable.size : 0;
}

StashTable strTableCreateStringToIndexMap(StringTable table)
{
	if (!table->indexable) {
		HK_CHECK(false, "\"Can't call strTableCreateStringToIndexMap on non-indexable string table!\" == 0", NULL);
		return NULL;
	}
	StashTable map = stashTableCreateWithStringKeys_dbg((uint32_t)table->indexTable.size, StashDefault, table->creatorFile, table->creatorLine);
	for (int i = 0; i < table->indexTable.size; i++) {
		// The map is keyed by text while the table accepts repeated texts. An add that fails trips
		// the check below, but the loop goes on and the map is still returned.
		bool bSuccess = stashAddInt(map, table->indexTable.ppStrings[i], i, false);
		HK_CHECK(bSuccess, "bSuccess", NULL);
	}
	return map;
}

// Calls fn in index order until it returns 0, and returns fn's last result. An empty table gives 1
// without any call.
int strTableForEachString(cStringTable table, StrTableStringProcessor fn)
{
	HK_CHECK(table->indexable && !table->pSharedHeapHandle, "table->indexable && !table->pSharedHeapHandle", NULL);
	int iResult = 1;
	for (int i = 0; i < table->indexTable.size; i++) {
		iResult = fn(table->indexTable.ppStrings[i]);
		if (!iResult)
			break;
	}
	return iResult;
}

// Does nothing: single strings are not released, so the pointers and indices of the others stay
// valid.
void strTableRemoveString(StringTable table, const char *pcString)
{
	(void)table;
	(void)pcString;
}

void strTableClear(StringTable table)
{
	if (!HK_CHECK(!table->readOnly, "!table->readOnly", NULL))
		return; // a read-only table may live in shared memory
	// The chunks are kept for reuse, so memory usage stays the same apart from the index. Pointers
	// handed out earlier now refer to bytes that the next adds overwrite.
	for (StrTableChunk *c = table->pFirstMemChunk; c; c = c->pNextChunk)
		c->uiCurrentIndex = 0;
	// This test compares the index address, so it has to come before the pointer is set to NULL.
	if (!strTableIndexInBlock(table))
		memTrackFree((void *)table->indexTable.ppStrings, MEMTRACK_BLOCK_ORDINARY);
	table->indexTable.ppStrings = NULL;
	table->indexTable.size = 0;
	table->indexTable.maxSize = 0;
}

void strTableDestroy(StringTable table)
{
	if (!table)
		return;
	HK_CHECK(!table->virtualAlloc, "!table->virtualAlloc", NULL);
	if (table->pSharedHeapHandle) {
		// The handle pointer in a published table is the creator's: only the
		// creating process releases it; in any other it is left alone.
		if (sharedMemoryIsOwnHandle(table->pSharedHeapHandle)) {
			sharedMemoryManagerLock();
			sharedMemoryRelease(table->pSharedHeapHandle);
			sharedMemoryManagerUnlock();
		}
		return;
	}
	HK_CHECK(!table->readOnly, "!table->readOnly", NULL);
	bool bBlock = false;
	// New chunks go in at the head, so a block's own chunk is always the oldest; the value left
	// after the last pass tells whether the table lies in a block.
	for (StrTableChunk *o = table->pFirstMemChunk; o; o = o->pNextChunk)
		bBlock = strTableChunkInBlock(table, o);
	StrTableChunk *c = table->pFirstMemChunk;
	while (c) {
		// Read before the record is freed below; it also tells whether this is the oldest chunk.
		StrTableChunk *next = c->pNextChunk;
		if (!strTableChunkInBlock(table, c)) {
			// Chunks after the first of a virtual-memory table are virtual.
			if (table->virtualAlloc && next)
				VirtualFree(c->pcData, 0, MEM_RELEASE);
			else
				memTrackFree(c->pcData, MEMTRACK_BLOCK_ORDINARY);
			memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
		}
		c = next;
	}
	if (!strTableIndexInBlock(table))
		memTrackFree((void *)table->indexTable.ppStrings, MEMTRACK_BLOCK_ORDINARY);
	// The memory of a block belongs to whoever supplied it; only chunks and an index added later
	// were freed above.
	if (!bBlock)
		memTrackFree(table, MEMTRACK_BLOCK_ORDINARY);
}

size_t strTableGetMemoryUsage(cStringTable table)
{
	// Counts whole chunks and the index capacity, unlike strTableGetUsedBytes, which counts just
	// the stored bytes with their terminators.
	size_t n = sizeof(StringTableImp);
	for (const StrTableChunk *c = table->pFirstMemChunk; c; c = c->pNextChunk)
		n += c->uiSize + sizeof(StrTableChunk);
	if (table->indexable)
		n += sizeof(char *) * (size_t)table->indexTable.maxSize;
	return n;
}

size_t strTableGetUsedBytes(cStringTable table)
{
	size_t n = 0;
	for (const StrTableChunk *c = table->pFirstMemChunk; c; c = c->pNextChunk)
		n += c->uiCurrentIndex;
	return n;
}

size_t strTableGetCopySize(cStringTable table)
{
	// Exact size of a flattened copy, without spare room. Indexable with "a", "bc" and "def": 32 +
	// 16 for the records, 2 + 3 + 4 for the strings and 3 * 4 for the index make 69 bytes.
	size_t n = sizeof(StringTableImp) + sizeof(StrTableChunk) + strTableGetUsedBytes(table);
	if (table->indexable)
		n += sizeof(char *) * (size_t)table->indexTable.size;
	return n;
}

// Record, chunk record, index (capacity = strings), string bytes.
static StringTableImp *strTableLayOutBlock(cStringTable table, void *pAllocatedSpace, size_t uiTotalSize, size_t *puiStrings)
{
	// The zeroes matter: they leave the copy with no strings, no next chunk, no shared handle, and
	// neither read-only nor virtual memory mode, whatever the source has.
	memset(pAllocatedSpace, 0, uiTotalSize);
	StringTableImp *copy = (StringTableImp *)pAllocatedSpace;
	StrTableChunk *chunk = (StrTableChunk *)(copy + 1);
	size_t uiIndexArraySize = table->indexable ? sizeof(char *) * (size_t)table->indexTable.size : 0;
	size_t uiOverhead = sizeof(StringTableImp) + sizeof(StrTableChunk);
	// What remains after records and index goes to the strings: 69 - 48 - 12 = 9 in the example of
	// strTableGetCopySize. A block too small gives 0 instead of wrapping.
	size_t uiStrings = uiTotalSize > uiOverhead + uiIndexArraySize ? uiTotalSize - uiOverhead - uiIndexArraySize : 0;
	copy->indexable = table->indexable;
	copy->creatorFile = table->creatorFile;
	copy->creatorLine = table->creatorLine;
	copy->pFirstMemChunk = chunk;
	if (table->indexable) {
		copy->indexTable.ppStrings = (const char **)(chunk + 1);
		copy->indexTable.maxSize = table->indexTable.size;
	}
	chunk->pcData = (char *)(chunk + 1) + uiIndexArraySize;
	chunk->uiSize = (uint32_t)uiStrings;
	*puiStrings = uiStrings;
	return copy;
}

// Only lays out the block: the result has room for the source's strings and index but starts
// empty. strTableCopyIntoBlock also fills it.
StringTable strTableCopyToAllocatedSpace(cStringTable table, void *pAllocatedSpace, size_t uiTotalSize)
{
	// Any size mismatch trips the check, but only a block that is too small is refused.
	if (!HK_CHECK(uiTotalSize == strTableGetCopySize(table), "uiTotalSize == strTableGetCopySize(table)", NULL)
	    && uiTotalSize < strTableGetCopySize(table))
		return NULL;
	size_t uiStrings;
	return strTableLayOutBlock(table, pAllocatedSpace, uiTotalSize, &uiStrings);
}

StringTable strTableCopyIntoBlock(cStringTable table, void *pAllocatedSpace, size_t uiTotalSize)
{
	// The strings are copied by walking the index, so a table without one has nothing to walk.
	if (!HK_CHECK(table->indexable, "table->indexable", NULL))
		return NULL;
	size_t uiOverheadSize = sizeof(StringTableImp) + sizeof(StrTableChunk);
	size_t uiIndexArraySize = sizeof(char *) * (size_t)table->indexTable.size;
	size_t uiTotalStringSize = strTableGetUsedBytes(table);
	if (!HK_CHECK(uiTotalSize == uiOverheadSize + uiIndexArraySize + uiTotalStringSize, "uiTotalSize == uiOverheadSize + uiIndexArraySize + uiTotalStringSize", NULL)
	    && uiTotalSize < uiOverheadSize + uiIndexArraySize + uiTotalStringSize)
		return NULL;
	size_t uiStrings;
	StringTableImp *pStringTableImp = strTableLayOutBlock(table, pAllocatedSpace, uiTotalSize, &uiStrings);
	HK_CHECK(pStringTableImp->pFirstMemChunk->pcData + uiTotalStringSize == (char *)pAllocatedSpace + uiTotalSize,
	         "pStringTableImp->pFirstMemChunk->pcData + uiTotalStringSize == (char*)pAllocatedSpace + uiTotalSize", NULL);
	// Set to exactly the bytes needed, so the adds below fill the chunk completely and none has to
	// allocate a chunk outside the block.
	pStringTableImp->pFirstMemChunk->uiSize = (uint32_t)uiTotalStringSize;
	for (int i = 0; i < table->indexTable.size; i++) {
		HK_CHECK(pStringTableImp->indexTable.size < pStringTableImp->indexTable.maxSize, "!arrayIsFull(&pStringTableImp->indexTable)", NULL);
		// Adding each string anew makes the copy's index point into the block. These are plain
		// addresses, so another process can use the block only where it is mapped at the same
		// address.
		strTableAddString(pStringTableImp, table->indexTable.ppStrings[i]);
	}
	HK_CHECK(pStringTableImp->indexTable.size == pStringTableImp->indexTable.maxSize, "arrayIsFull(&pStringTableImp->indexTable)", NULL);
	HK_CHECK(pStringTableImp->indexTable.size == table->indexTable.size, "pStringTableImp->indexTable.size == table->indexTable.size", NULL);
	HK_CHECK(pStringTableImp->pFirstMemChunk->uiCurrentIndex == pStringTableImp->pFirstMemChunk->uiSize,
	         "pStringTableImp->pFirstMemChunk->uiCurrentIndex == pStringTableImp->pFirstMemChunk->uiSize", NULL);
	HK_CHECK(!pStringTableImp->pFirstMemChunk->pNextChunk, "!pStringTableImp->pFirstMemChunk->pNextChunk", NULL);
	return pStringTableImp;
}

StringTable strTableCopyToSharedHeap(cStringTable table, const char *pcSharedName)
{
	if (!HK_CHECK(table->indexable, "table->indexable", NULL))
		return NULL;
	SharedMemoryHandle *pHandle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&pHandle, pcSharedName);
	if (r == SMAR_Failed)
		return NULL;
	if (r == SMAR_DataAcquired) {
		StringTableImp *pSharedTable = (StringTableImp *)sharedMemoryGetDataPtr(pHandle);
		if (!HK_CHECK(pSharedTable, "pSharedTable", NULL))
			return NULL;
		// Another process may have published under this name first; its table is used when string
		// count and byte total agree. The texts are not compared: "ab", "c" and "xy", "z" both
		// give 2 strings and 5 bytes.
		if (pSharedTable->indexTable.size == table->indexTable.size && strTableGetUsedBytes(pSharedTable) == strTableGetUsedBytes(table))
			return pSharedTable;
		sharedMemoryRelease(pHandle);
		return NULL;
	}
	size_t n = strTableGetCopySize(table);
	if (!sharedMemorySetSize(pHandle, n)) {
		// Shared memory is off now; the handle's private stand-in is not used.
		sharedMemoryLock(pHandle);
		sharedMemoryRelease(pHandle);
		return NULL;
	}
	void *space = sharedMemoryAlloc(pHandle, n);
	if (!HK_CHECK(pHandle, "pHandle", NULL) || !space)
		return NULL;
	StringTableImp *pStringTableImp = strTableCopyIntoBlock(table, space, n);
	if (!HK_CHECK(pStringTableImp, "pStringTableImp", NULL))
		return NULL;
	// Set only after the copy, since strTableAddString refuses a read-only table, and before
	// sharedMemoryLock, after which the block can no longer be written.
	pStringTableImp->pSharedHeapHandle = pHandle;
	pStringTableImp->readOnly = 1;
	// Publishing makes the block read-only and unlocks the manager.
	sharedMemoryLock(pHandle);
	return pStringTableImp;
}

// Returns the published table, or NULL with *pbFirstCaller telling the two cases apart: true asks
// the caller to build the table and publish it under the same name, false means shared memory
// failed.
StringTable strTableGetSharedTable(const char *pcSharedName, bool *pbFirstCaller)
{
	SharedMemoryHandle *pHandle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&pHandle, pcSharedName);
	switch (r) {
	case SMAR_FirstCaller:
		// The name is given back unfilled (its mutex and the manager's are
		// released), so other processes do not wait on this one until the
		// caller publishes with strTableCopyToSharedHeap.
		*pbFirstCaller = true;
		sharedMemoryLock(pHandle);
		sharedMemoryRelease(pHandle);
		return NULL;
	case SMAR_Failed:
		*pbFirstCaller = false;
		return NULL;
	case SMAR_DataAcquired: {
		*pbFirstCaller = false;
		StringTableImp *pSharedTable = (StringTableImp *)sharedMemoryGetDataPtr(pHandle);
		HK_CHECK(pSharedTable, "pSharedTable", NULL);
		return pSharedTable;
	}
	default:
		// An unknown result is reported and then handled like a failure.
		superassert("0", NULL, 1, __FILE__, __LINE__);
		*pbFirstCaller = false;
		return NULL;
	}
}

void strTablePrintTracking(void)
{
	printf_timed("ERROR: Please #define STRING_TABLE_TRACK in stringtable.c for string table tracking information!\n");
}
