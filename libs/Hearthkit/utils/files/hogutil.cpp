// Archive free-space tree: free ranges by offset and by size.
#include "hogutil.h"

#include "autorun.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadsafememorypool.h"

// Keeps track of the unused byte ranges of an archive and hands them out by best fit. Each range
// is one pooled element that sits in two red-black trees, one ordered by offset for finding
// neighbours and one by size for finding room. A tree is first built by cutting used ranges out of
// a single huge one with hfst2AllocSpace; during that time only the offset tree is kept.
// hfst2DoneAllocingSpace then fills the size tree, and only after it may hfst2GetSpace and
// hfst2FreeSpace be called. The last range is the open-ended tail, whose start is total_size.
static ThreadSafeMemoryPool tsmemPoolHFST2Element;

void hfst2InitPool(void)
{
	// A set structSize marks the pool as ready, so the startup run and the call from
	// hfst2AllocElem can come in either order.
	if (tsmemPoolHFST2Element.structSize)
		return;
	memBudgetAddStructMappingIfNew("HFST2Element", __FILE__);
	tsmpInit(&tsmemPoolHFST2Element, 1024, sizeof(HFST2Element), 0, "HFST2Element", "HFST2Element");
}
AUTO_RUN(hfst2InitPool, 90);

static HFST2Element *hfst2AllocElem(uint64_t offs, uint64_t size)
{
	if (!tsmemPoolHFST2Element.structSize)
		hfst2InitPool();
	HFST2Element *e = (HFST2Element *)tsmpAlloc(&tsmemPoolHFST2Element);
	e->offs = offs;
	e->size = size;
	return e;
}

// (key, node): -1 below the node's range, 1 at or past its end, 0 inside.
static int32_t hfst2CompareOffs(const void *keyp, const void *nodep)
{
	const HFST2Element *key = (const HFST2Element *)keyp, *node = (const HFST2Element *)nodep;
	// Range ends are exclusive: a node at 100 with size 50 matches keys 100 to 149, and 150 lies
	// past it. Since ranges never overlap, a key matches at most one node.
	if (key->offs < node->offs)
		return -1;
	if (key->offs >= node->offs + node->size)
		return 1;
	return 0;
}

// By size, equal sizes by offset; an offset of all ones matches any range
// of the size.
static int32_t hfst2CompareSize(const void *keyp, const void *nodep)
{
	const HFST2Element *key = (const HFST2Element *)keyp, *node = (const HFST2Element *)nodep;
	if (key->size == node->size) {
		if (key->offs == ~0ull || key->offs == node->offs)
			return 0;
		return key->offs < node->offs ? -1 : 1;
	}
	return key->size < node->size ? -1 : 1;
}

static void hfst2Insert(HFST2 *t, HFST2Element *e)
{
	int r = rbtInsert(t->offset_tree, e, e, 0, NULL, NULL);
	// clang-format off
	HK_CHECK(r == RBT_INSERTED, "r == RBT_INSERTED", NULL);
	// clang-format on
	if (!t->allocingSpace) {
		r = rbtInsert(t->size_tree, e, e, 0, NULL, NULL);
		// clang-format off
		HK_CHECK(r == RBT_INSERTED, "r == RBT_INSERTED", NULL);
		// clang-format on
	}
}

static void hfst2RemoveFromSizeTree(HFST2 *t, HFST2Element *e)
{
	RedBlackTreeNode *n = rbtFind(t->size_tree, e);
	if (HK_CHECK(n && n->key == e, "n && n->key == e", NULL))
		rbtRemoveNode(t->size_tree, n);
}

// The tail is never removed, only moved or resized, because total_size is defined as its start.
// The element returns to the pool here, so callers must not use it afterwards.
static void hfst2Remove(HFST2 *t, HFST2Element *e)
{
	// clang-format off
	if (!HK_CHECK(e->offs != t->total_size, "elem->offs != hfst->total_size", NULL))
		return;
	// clang-format on
	RedBlackTreeNode *n = rbtFind(t->offset_tree, e);
	if (HK_CHECK(n && n->key == e, "n && n->key == e", NULL))
		rbtRemoveNode(t->offset_tree, n);
	if (!t->allocingSpace)
		hfst2RemoveFromSizeTree(t, e);
	tsmpFree(&tsmemPoolHFST2Element, e);
}

// The new range never passes a neighbour, so the offset order holds.
static void hfst2Resize(HFST2 *t, HFST2Element *e, uint64_t offs, uint64_t size)
{
	if (!HK_CHECK(size, "size", NULL))
		return;
	// The size tree is searched by the element's current values, so it has to leave that tree
	// before they change and be entered again after.
	bool resort = !t->allocingSpace && size != e->size;
	if (resort)
		hfst2RemoveFromSizeTree(t, e);
	// Tested before the offset is overwritten, as the tail is known only by its old start.
	bool tail = e->offs == t->total_size;
	e->offs = offs;
	e->size = size;
	if (tail)
		t->total_size = offs;
	if (resort) {
		int r = rbtInsert(t->size_tree, e, e, 0, NULL, NULL);
		// clang-format off
		HK_CHECK(r == RBT_INSERTED, "r == RBT_INSERTED", NULL);
		// clang-format on
	}
}

static HFST2Element *hfst2FindContaining(HFST2 *t, uint64_t offs)
{
	HFST2Element key = {offs, 1};
	RedBlackTreeNode *n = rbtFind(t->offset_tree, &key);
	return n ? (HFST2Element *)n->key : NULL;
}

HFST2 *hfst2Create(void)
{
	HFST2 *t = (HFST2 *)hkCalloc(1, sizeof(HFST2));
	t->offset_tree = rbtCreate(hfst2CompareOffs);
	t->size_tree = rbtCreate(hfst2CompareSize);
	// Set before the first insert, so that the initial range enters the offset tree alone.
	t->allocingSpace = 1;
	hfst2Insert(t, hfst2AllocElem(0, HFST2_TAIL_SIZE));
	return t;
}

static void hfst2ReleaseElem(void *e) { tsmpFree(&tsmemPoolHFST2Element, e); }

void hfst2Destroy(HFST2 *t)
{
	if (!t)
		return;
	// Both trees hold the same elements (the size tree none while building):
	// the elements go back with the offset tree.
	rbtDestroy(t->size_tree, NULL, NULL);
	rbtDestroy(t->offset_tree, hfst2ReleaseElem, NULL);
	hkFree(t);
}

void hfst2SetAppendOnly(HFST2 *t, int on) { t->append_only = on ? 1 : 0; }

bool hfst2AllocSpace(HFST2 *t, uint64_t offs, uint64_t size)
{
	// clang-format off
	if (!HK_CHECK(t->allocingSpace, "hfst->allocingSpace", NULL) || !HK_CHECK(size, "size", NULL))
		return false;
	// clang-format on
	HFST2Element *r = hfst2FindContaining(t, offs);
	if (!r)
		return false;
	// Cuts a used range out of the free range around it. From a free 100 to 200, taking 30 at 100
	// leaves 130 to 200, taking 30 at 170 leaves 100 to 170, and taking 20 at 140 leaves 100 to
	// 140 and 160 to 200. False means that the range was not entirely free.
	uint64_t rEnd = r->offs + r->size;
	if (r->offs == offs) {
		if (r->size == size)
			hfst2Remove(t, r);
		else if (size > r->size)
			return false;
		else
			hfst2Resize(t, r, offs + size, r->size - size);
	} else if (rEnd == offs + size) {
		hfst2Resize(t, r, r->offs, r->size - size);
	} else {
		if (offs + size > rEnd)
			return false;
		// The range keeps its back part first, so the front part does not
		// overlap it when entered.
		uint64_t front = r->offs;
		hfst2Resize(t, r, offs + size, rEnd - (offs + size));
		hfst2Insert(t, hfst2AllocElem(front, offs - front));
	}
	return true;
}

void hfst2DoneAllocingSpace(HFST2 *t)
{
	// clang-format off
	if (!HK_CHECK(t->allocingSpace, "hfst->allocingSpace", NULL))
		return;
	// clang-format on
	t->allocingSpace = 0;
	for (RedBlackTreeNode *n = rbtFirst(t->offset_tree); n; n = rbtNext(t->offset_tree, n)) {
		int r = rbtInsert(t->size_tree, n->key, n->key, 0, NULL, NULL);
		// clang-format off
		HK_CHECK(r == RBT_INSERTED, "r == RBT_INSERTED", NULL);
		// clang-format on
	}
}

void hfst2SetStartLocation(HFST2 *t, uint64_t offs)
{
	t->start_location = offs;
	for (;;) {
		RedBlackTreeNode *n = rbtFirst(t->offset_tree);
		if (!n)
			return;
		HFST2Element *e = (HFST2Element *)n->key;
		if (e->offs >= offs)
			return;
		// With a start of 4096, a free range at 1000 of size 500 is dropped, and one at 4000 of
		// size 200 becomes 4096 of size 104. After a removal the loop takes the new first range.
		uint64_t end = e->offs + e->size;
		if (end <= offs) {
			hfst2Remove(t, e);
			continue;
		}
		hfst2Resize(t, e, offs, end - offs);
		return;
	}
}

uint64_t hfst2GetSpace(HFST2 *t, uint64_t size)
{
	// clang-format off
	if (!HK_CHECK(!t->allocingSpace, "!hfst->allocingSpace", NULL) || !HK_CHECK(size, "size", NULL))
		return 0;
	// clang-format on
	HFST2Element key = {~0ull, t->append_only ? HFST2_APPEND_ONLY_REQUEST : size};
	// In append-only mode the search asks for at least HFST2_APPEND_ONLY_REQUEST bytes, so smaller
	// gaps are passed over even when they would fit.
	if (t->append_only && size > key.size)
		key.size = size;
	// Finds the smallest range that is large enough: with gaps of 30 and 80, a request for 50
	// takes the front of the 80 and leaves 30. If no gap fits, the tail serves it and total_size
	// grows through hfst2Resize.
	RedBlackTreeNode *iter = rbtFindCeiling(t->size_tree, &key);
	// clang-format off
	if (!HK_CHECK(iter, "iter", NULL))
		return 0;
	// clang-format on
	HFST2Element *e = (HFST2Element *)iter->key;
	// clang-format off
	HK_CHECK(e->offs >= t->start_location && e->size >= size, "elem->offs >= hfst->start_location && elem->size >= size", NULL);
	// clang-format on
	uint64_t result = e->offs;
	if (e->size == size)
		hfst2Remove(t, e);
	else
		hfst2Resize(t, e, e->offs + size, e->size - size);
	return result;
}

void hfst2FreeSpace(HFST2 *t, uint64_t offs, uint64_t size)
{
	// clang-format off
	if (!HK_CHECK(!t->allocingSpace, "!hfst->allocingSpace", NULL) || !HK_CHECK(offs, "offs", NULL) ||
		!HK_CHECK(size, "size", NULL))
		return;
	// clang-format on
	HFST2Element *left = hfst2FindContaining(t, offs - 1);
	if (left) {
		// clang-format off
		if (!HK_CHECK(left->offs + left->size == offs, "left->offs + left->size == offs", NULL))
			return;
		// clang-format on
		hfst2Resize(t, left, left->offs, left->size + size);
	}
	// Looks for a free range starting right behind the freed one. If that is the tail, the merge
	// moves its start back and total_size shrinks.
	HFST2Element *right = hfst2FindContaining(t, offs + size);
	if (right) {
		// clang-format off
		if (!HK_CHECK(right->offs == offs + size, "right->offs == offs + size", NULL))
			return;
		// clang-format on
		if (!left) {
			hfst2Resize(t, right, offs, size + right->size);
		} else {
			// Saved first because removing left frees it; left's size already includes the freed
			// bytes. The right element is the one kept, since it may be the tail, and left goes
			// before right grows over its place.
			uint64_t merged_offs = left->offs, merged_size = left->size + right->size;
			hfst2Remove(t, left);
			hfst2Resize(t, right, merged_offs, merged_size);
		}
	} else if (!left) {
		hfst2Insert(t, hfst2AllocElem(offs, size));
	}
}

uint64_t hfst2GetTotalSize(const HFST2 *t)
{
	// A start location beyond the last used byte still counts as part of the archive.
	return t->total_size > t->start_location ? t->total_size : t->start_location;
}

uint64_t hfst2GetLargestFreeSpace(HFST2 *t)
{
	// The last element by size is the tail, which is not a real gap, so the one before it gives
	// the answer. The result is 0 if only the tail is left, or if the size tree has not been
	// filled yet.
	RedBlackTreeNode *last = rbtPrev(t->size_tree, NULL);
	if (!last)
		return 0;
	// clang-format off
	HK_CHECK(((HFST2Element *)last->key)->size > HFST2_TAIL_SIZE / 2, "last->size > HFST2_TAIL_SIZE / 2", NULL);
	// clang-format on
	RedBlackTreeNode *before = rbtPrev(t->size_tree, last);
	return before ? ((HFST2Element *)before->key)->size : 0;
}

void hfst2ForEachFreeRange(HFST2 *t, HFST2RangeFunc fn, void *user)
{
	// Runs in offset order and includes the tail. fn must not take or free space in this tree, as
	// that could remove the node the walk stands on.
	for (RedBlackTreeNode *n = rbtFirst(t->offset_tree); n; n = rbtNext(t->offset_tree, n)) {
		const HFST2Element *e = (const HFST2Element *)n->key;
		fn(user, e->offs, e->size);
	}
}

// Includes the tail, so a full archive without gaps reports 1.
uint32_t hfst2GetRangeCount(const HFST2 *t) { return t->offset_tree->count; }
