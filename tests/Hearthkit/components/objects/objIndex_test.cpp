// Object indices: the tree's shape after splits, borrows and merges, a
// random run against a sorted reference (order, counts, bounds, ordinals),
// equal keys and removal by identity, iterators and copies, header indices
// and their null texts, the debug text, the header accessors and the extra
// header data check.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_memsites.h"
#include "hk_threads.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "memtrack.h"
#include "objIndex.h"
#include "objIndex_h_ast.h"
#include "objectpath.h"
#include "parsetable.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"

extern "C" void Struct_OITestSubElement_AutoGen(void);
extern "C" void Struct_OITestElement_AutoGen(void);
extern "C" void Struct_ExtraHeaderDataConfig_AutoGen(void);

namespace {

// Googletest runs SetUp once before the first test. The parser and the object path pools are
// prepared before the three generated functions run, and the tests below need all of it: they
// create elements from parse_OITestElement and resolve paths on it.
struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		ObjectPathInitPools();
		Struct_OITestSubElement_AutoGen();
		Struct_OITestElement_AutoGen();
		Struct_ExtraHeaderDataConfig_AutoGen();
	}
};
// The initialiser runs before main, which is early enough for googletest to pick the environment
// up. Googletest owns the object from then on, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Builds one element on the parser's heap, with the name copied by StructAllocString. The caller
// owns the result and must give it back with StructDestroy; a null name leaves the field as
// StructCreate set it.
OITestElement *element(int id, int classnum = 0, const char *name = nullptr)
{
	OITestElement *e = (OITestElement *)StructCreate(parse_OITestElement);
	e->id = id;
	e->classnum = classnum;
	if (name)
		e->Name = StructAllocString(name);
	return e;
}

// Owns the elements of one test. An index holds only pointers to them, so they have to stay alive
// while it is in use. The vector stores pointers too, so its growth never moves an element, and a
// position in all serves as the element's name in the expectations.
struct Elements {
	std::vector<OITestElement *> all;
	OITestElement *add(int id, int classnum = 0, const char *name = nullptr)
	{
		all.push_back(element(id, classnum, name));
		return all.back();
	}
	~Elements()
	{
		for (OITestElement *e : all)
			StructDestroy(parse_OITestElement, e);
	}
};

// One column, ascending by id. The path list is variadic and ends at the NULL, so leaving that out
// would make the callee read past the arguments.
ObjectIndex *byId(int order)
{
	return objIndexCreateFromPaths(order, 0, parse_OITestElement, ".id", NULL);
}

// Walks the tree: counts, entry elements, fill, leaf depth, chains.
void checkShape(ObjectIndex *oi)
{
	// The order t is half a node's capacity: every node but the root holds t to 2t entries. With t
	// = 3 that is 3 to 6.
	int t = oi->order;
	std::vector<std::vector<ObjectBTNode *>> levels(oi->depth);
	// A local struct can call its own method recursively, but it can't see the function's locals,
	// so the index, the order and the level lists are handed in as members.
	struct Walk {
		ObjectIndex *oi;
		int t;
		std::vector<std::vector<ObjectBTNode *>> &levels;
		// Returns the number of elements below the node, counted from the leaves up, and on the
		// way files each node under its level.
		uint64_t visit(ObjectBTNode *node, int level)
		{
			EXPECT_LT(level, (int)oi->depth);
			// EXPECT_LT only records the failure. This return keeps levels[level] in bounds when
			// the tree is deeper than its depth field says.
			if (level >= (int)oi->depth)
				return 0;
			// Children are visited from left to right, so each level's list ends up in key order.
			// The chain checks after the walk depend on that.
			levels[level].push_back(node);
			EXPECT_LE(node->kvCount, 2 * t);
			// The root is exempt from the minimum: after the first split it has just two entries,
			// whatever the order.
			if (node != oi->root) {
				EXPECT_GE(node->kvCount, t) << "underfull node at level " << level;
			}
			// Leaf status comes from the level, not from the node, so the check on child pointers
			// below also proves that all leaves lie at the same depth.
			bool leaf = level == oi->depth - 1;
			uint64_t sum = 0;
			for (int i = 0; i < node->kvCount; i++) {
				ObjectBTKV *kv = node->kvs[i];
				EXPECT_EQ(kv->child == nullptr, leaf);
				if (kv->child) {
					sum += visit(kv->child, level + 1);
					// An inner entry repeats the last element of its child. Over leaves 1 2 3 and
					// 4 5 the parent's entries are therefore 3 and 5, and an insert or removal at
					// a leaf's end has to update the levels above.
					EXPECT_EQ(kv->element, kv->child->kvs[kv->child->kvCount - 1]->element) << "entry is not its child's largest";
				} else
					sum++;
			}
			// A node's count is the number of elements in its whole subtree, not of its own
			// entries: a root over leaves of 3 and 2 has kvCount 2 and count 5.
			EXPECT_EQ(node->count, sum);
			return sum;
		}
	} walk{oi, t, levels};
	// This call also fills levels, so it has to run before the loop over them.
	EXPECT_EQ(walk.visit(oi->root, 0), oi->count);
	for (auto &level : levels) {
		// front and back of an empty vector are undefined, hence an ASSERT. It leaves only this
		// function; the calling test carries on.
		ASSERT_FALSE(level.empty());
		EXPECT_EQ(level.front()->prev, nullptr);
		EXPECT_EQ(level.back()->next, nullptr);
		// Written as i + 1 < size because size() - 1 would wrap around for an unsigned zero.
		for (size_t i = 0; i + 1 < level.size(); i++) {
			EXPECT_EQ(level[i]->next, level[i + 1]);
			EXPECT_EQ(level[i + 1]->prev, level[i]);
		}
	}
	// The last level is the leaves; head and tail must be the two ends of their chain.
	EXPECT_EQ(oi->head, levels.back().front());
	EXPECT_EQ(oi->tail, levels.back().back());
}

// Collects all elements from smallest to largest. Init returns false for an empty index, which
// then gives an empty vector, and a null from Next ends the walk.
std::vector<void *> forward(ObjectIndex *oi)
{
	std::vector<void *> out;
	ObjectIndexIterator it;
	if (objIndexIteratorInit(oi, &it, OBJINDEX_FORWARD))
		while (void *e = objIndexIteratorNext(&it))
			out.push_back(e);
	return out;
}

// The same walk from the last element to the first, which follows the chain's prev side. Among
// equal elements the order is the exact reverse of forward's.
std::vector<void *> backward(ObjectIndex *oi)
{
	std::vector<void *> out;
	ObjectIndexIterator it;
	if (objIndexIteratorInit(oi, &it, OBJINDEX_BACKWARD))
		while (void *e = objIndexIteratorNext(&it))
			out.push_back(e);
	return out;
}

// Pairs objIndexInitKeyInt with objIndexDeinitKey, so that a key is given back on each way out of
// a scope, a failed ASSERT included. A refused key fails the test through EXPECT_TRUE but does not
// stop it.
struct IntKey {
	ObjectIndex *oi;
	ObjectIndexKey key;
	IntKey(ObjectIndex *index, int value) : oi(index) { EXPECT_TRUE(objIndexInitKeyInt(oi, &key, value)); }
	~IntKey() { objIndexDeinitKey(oi, &key, 1); }
};

// Turns an earray into a vector for comparison and frees it. The pointer comes by value, so the
// caller's variable still holds the old address afterwards; callers set it to null before they
// fill it again.
std::vector<void *> copied(void **array)
{
	std::vector<void *> out(array, array + eaSize(&array));
	eaDestroy(&array);
	return out;
}

} // namespace

TEST(ObjIndex, AFullRootLeafSplitsIntoTwoLeavesUnderANewRoot)
{
	Elements els;
	// One list of elements serves all three orders. Each index gets only the elements added in its
	// own round, and the earlier ones simply stay alive until the test ends.
	for (int t : {2, 3, 7}) {
		ObjectIndex *oi = byId(t);
		ASSERT_NE(oi, nullptr);
		for (int i = 0; i < 2 * t; i++)
			objIndexInsert(oi, els.add(i));
		EXPECT_EQ(oi->depth, 1) << "2t entries still fit one leaf";
		objIndexInsert(oi, els.add(2 * t));
		EXPECT_EQ(oi->depth, 2);
		// An ASSERT, since the next lines read kvs[0] and kvs[1].
		ASSERT_EQ(oi->root->kvCount, 2);
		// With t = 2 the ids 0 to 3 fill one leaf, and inserting 4 leaves 3 entries on the left
		// and 2 on the right. Both halves meet the minimum of t.
		EXPECT_EQ(oi->root->kvs[0]->child->kvCount, t + 1);
		EXPECT_EQ(oi->root->kvs[1]->child->kvCount, t);
		EXPECT_EQ(oi->head, oi->root->kvs[0]->child);
		EXPECT_EQ(oi->tail, oi->root->kvs[1]->child);
		EXPECT_EQ(objIndexGetCount(oi), (uint64_t)(2 * t + 1));
		checkShape(oi);
		// Destroy also sets the caller's pointer to null. The elements are not the index's to
		// free; els does that.
		objIndexDestroy(&oi);
		EXPECT_EQ(oi, nullptr);
	}
	ObjectIndex *defaulted = byId(0);
	EXPECT_EQ(defaulted->order, 7) << "orders below 2 become 7";
	objIndexDestroy(&defaulted);
}

TEST(ObjIndex, RemovalBorrowsMergesAndLowersTheRoot)
{
	Elements els;
	const int t = 3;
	ObjectIndex *oi = byId(t);
	// Two leaves of t + 1 and t (ids 0..6).
	for (int i = 0; i < 2 * t + 1; i++)
		objIndexInsert(oi, els.add(i * 10));
	ASSERT_EQ(oi->depth, 2);
	// The right leaf drops below t and its left neighbour has more than t:
	// it borrows the left leaf's last element.
	EXPECT_TRUE(objIndexRemove(oi, els.all[6], 1));
	EXPECT_EQ(oi->depth, 2);
	EXPECT_EQ(oi->root->kvs[0]->child->kvCount, t);
	EXPECT_EQ(oi->root->kvs[1]->child->kvCount, t);
	// Removing 60 left 40 50 on the right, one below t. Moving 30 across gives 0 10 20 and 30 40
	// 50, and the left entry in the root has to change from 30 to 20, which checkShape verifies.
	EXPECT_EQ(oi->root->kvs[1]->child->kvs[0]->element, els.all[3]);
	checkShape(oi);
	// Now neither can lend: the leaves merge and the root with one child
	// gives way to it.
	EXPECT_TRUE(objIndexRemove(oi, els.all[0], 1));
	EXPECT_EQ(oi->depth, 1);
	EXPECT_EQ(oi->root, oi->head);
	EXPECT_EQ(oi->root, oi->tail);
	// Removing 0 leaves 2 entries beside 3. Together they are 2t - 1 = 5, which fits one leaf, so
	// a merge of a short leaf with a minimal one can't overflow.
	EXPECT_EQ(oi->root->kvCount, 2 * t - 1);
	checkShape(oi);
	EXPECT_FALSE(objIndexRemove(oi, els.all[0], 1)) << "already gone";
	std::vector<void *> expected = {els.all[1], els.all[2], els.all[3], els.all[4], els.all[5]};
	EXPECT_EQ(forward(oi), expected);
	objIndexDestroy(&oi);
}

// Random inserts and removals against a sorted vector where a new element
// goes before the equal ones; every few steps the whole order, the shape and
// the queries of random keys are compared.
TEST(ObjIndex, RandomRunMatchesASortedReference)
{
	for (int t : {2, 4, 5, 7}) {
		SCOPED_TRACE("order " + std::to_string(t));
		// A fixed seed for each order makes every run repeat the same steps, so a failure can be
		// reproduced.
		std::mt19937 rng(1234 + t);
		Elements els;
		// The ids run from -10 to 69, so 600 elements give about 7 per id and equal keys are
		// common. The cast comes before the subtraction because rng() is unsigned.
		for (int i = 0; i < 600; i++)
			els.add((int)(rng() % 80) - 10);
		std::vector<OITestElement *> ref;
		std::vector<bool> in(els.all.size());
		auto less = [](OITestElement *a, int id) { return a->id < id; };
		ObjectIndex *oi = byId(t);
		for (int step = 0; step < 4000; step++) {
			size_t pick = rng() % els.all.size();
			OITestElement *e = els.all[pick];
			// The first 2000 steps ask for an insert three times out of four and grow the tree;
			// the later ones ask for it one time in three and shrink it, which exercises borrows
			// and merges.
			bool grow = step < 2000 ? rng() % 4 != 0 : rng() % 3 == 0;
			// A pick that is already in the index goes to the removal branch even when growing, so
			// no element is inserted twice. When shrinking, the pick may be absent, and the
			// removal must then report false.
			if (grow && !in[pick]) {
				objIndexInsert(oi, e);
				// lower_bound returns the first position not below the id, so a new 5 in 3 5 5
				// goes to position 1, ahead of its equals, as in the index.
				ref.insert(std::lower_bound(ref.begin(), ref.end(), e->id, less), e);
				in[pick] = true;
			} else {
				// The last argument 0 only looks the element up. It has to run before the real
				// removal, which must still find the element there.
				EXPECT_EQ(objIndexRemove(oi, e, 0), (bool)in[pick]) << "lookup without removal";
				EXPECT_EQ(objIndexRemove(oi, e, 1), (bool)in[pick]);
				if (in[pick])
					ref.erase(std::find(ref.begin(), ref.end(), e));
				in[pick] = false;
			}
			if (step % 97 != 0)
				continue;
			ASSERT_EQ(objIndexGetCount(oi), ref.size());
			checkShape(oi);
			std::vector<void *> order(ref.begin(), ref.end());
			ASSERT_EQ(forward(oi), order);
			std::reverse(order.begin(), order.end());
			ASSERT_EQ(backward(oi), order);
			// The probes are -12, -5, 2, .., 65. They include a key below the smallest possible id
			// and keys that may have no element of their own.
			for (int probe = -12; probe < 72; probe += 7) {
				IntKey key(oi, probe);
				// lo is the first element not below the probe and hi the first one above it, so hi
				// - lo is the number of equal elements and all answers below follow from the two.
				auto lo = std::lower_bound(ref.begin(), ref.end(), probe, less);
				auto hi = std::upper_bound(ref.begin(), ref.end(), probe,
					[](int id, OITestElement *a) { return id < a->id; });
				EXPECT_EQ(objIndexCountKey(oi, &key.key), (uint64_t)(hi - lo)) << probe;
				void *found = nullptr;
				// Without an exact match the search settles for the nearest element in its
				// direction. In 3 5 5 9, a forward search for 6 gives the 9 and a backward one the
				// second 5; for 5 itself, forward gives the first 5 and backward the second.
				EXPECT_EQ(objIndexFindFirst(oi, OBJINDEX_FORWARD, &key.key, &found), lo != ref.end());
				EXPECT_EQ(found, lo != ref.end() ? *lo : nullptr) << probe;
				EXPECT_EQ(objIndexFindFirst(oi, OBJINDEX_BACKWARD, &key.key, &found), hi != ref.begin());
				EXPECT_EQ(found, hi != ref.begin() ? *(hi - 1) : nullptr) << probe;
				void *nth = nullptr;
				bool equal = lo + 1 < hi;
				// With a key, the position is counted from the first element not below it. The
				// result is true only if the element reached still equals the key, but the element
				// is handed out either way, which the next check relies on.
				EXPECT_EQ(objIndexGetNth(oi, &key.key, 1, &nth), equal) << probe;
				if (lo + 1 < ref.end()) {
					EXPECT_EQ(nth, *(lo + 1));
				}
				IntKey to(oi, probe + 15);
				auto end = std::upper_bound(ref.begin(), ref.end(), probe + 15,
					[](int id, OITestElement *a) { return id < a->id; });
				// The counted range includes both ends, unlike the copied range below. For probe 2
				// the count takes ids 2 to 17, while the copy stops after 16.
				EXPECT_EQ(objIndexCountRange(oi, &key.key, &to.key), (uint64_t)std::max<ptrdiff_t>(0, end - lo));
				void **array = nullptr;
				objIndexCopyEArrayRangeFromTo(oi, &array, &key.key, 0, &to.key);
				auto stop = std::lower_bound(ref.begin(), ref.end(), probe + 15, less);
				EXPECT_EQ(copied(array), std::vector<void *>(lo, std::max(lo, stop))) << probe;
				array = nullptr;
				objIndexCopyEArrayOfKey(oi, &array, &key.key, 0);
				EXPECT_EQ(copied(array), std::vector<void *>(lo, hi)) << probe;
			}
			// Guards the modulo against an empty reference. A null key then counts positions from
			// the start of the whole index.
			int64_t n = ref.empty() ? 0 : (int64_t)(rng() % ref.size());
			void *nth = nullptr;
			EXPECT_EQ(objIndexGetNth(oi, nullptr, n, &nth), !ref.empty());
			EXPECT_EQ(nth, ref.empty() ? nullptr : ref[n]);
		}
		objIndexDestroy(&oi);
	}
}

TEST(ObjIndex, EqualElementsGoFirstAndLeaveByIdentityFromAnyLeaf)
{
	Elements els;
	ObjectIndex *oi = byId(2);
	std::vector<void *> expected;
	// All twenty have the id 5 and differ only in classnum, which is no column here. Each new one
	// goes in front of its equals, so the expected order is newest first.
	for (int i = 0; i < 20; i++) {
		OITestElement *e = els.add(5, i);
		objIndexInsert(oi, e);
		expected.insert(expected.begin(), e);
	}
	objIndexInsert(oi, els.add(1));
	objIndexInsert(oi, els.add(9));
	expected.insert(expected.begin(), els.all[20]);
	expected.push_back(els.all[21]);
	// Order 2 allows 4 entries per node, so two levels hold at most 16 elements and 22 need a
	// third.
	ASSERT_GT(oi->depth, 2) << "the equal run spans leaves";
	EXPECT_EQ(forward(oi), expected);
	IntKey five(oi, 5);
	EXPECT_EQ(objIndexCountKey(oi, &five.key), 20u);
	// The first one inserted now sits last among the equal ones, leaves away.
	EXPECT_TRUE(objIndexRemove(oi, els.all[0], 1));
	expected.erase(std::find(expected.begin(), expected.end(), els.all[0]));
	EXPECT_EQ(forward(oi), expected);
	checkShape(oi);
	// Same id, different object: an equal key must not be enough to remove some other element in
	// its place.
	OITestElement *stranger = els.add(5, 99);
	EXPECT_FALSE(objIndexRemove(oi, stranger, 1)) << "an equal element that was never inserted";
	EXPECT_EQ(objIndexGetCount(oi), 21u);
	objIndexDestroy(&oi);
}

TEST(ObjIndex, IteratorsStartFromKeysOffsetsAndElements)
{
	Elements els;
	ObjectIndex *oi = byId(2);
	for (int i = 0; i < 10; i++)
		objIndexInsert(oi, els.add(i * 10)); // 0, 10, .., 90
	// A zeroed key has no type and places no bound, so the offset counts from whichever end the
	// direction starts at.
	ObjectIndexKey untyped = {};
	ObjectIndexIterator it;
	ASSERT_TRUE(objIndexGetIteratorFrom(oi, &it, OBJINDEX_BACKWARD, &untyped, 0));
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[9]) << "backward untyped starts at the last";
	// Ten elements have the offsets 0 to 9; an offset of 10 yields no iterator at all instead of
	// an exhausted one.
	EXPECT_FALSE(objIndexGetIteratorFrom(oi, &it, OBJINDEX_FORWARD, &untyped, 10)) << "offset beyond the count";
	ASSERT_TRUE(objIndexGetIteratorFrom(oi, &it, OBJINDEX_FORWARD, &untyped, 9));
	// Peek leaves the position alone, so the following Next returns the same element.
	EXPECT_EQ(objIndexIteratorPeek(&it), els.all[9]);
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[9]);
	EXPECT_EQ(objIndexIteratorNext(&it), nullptr);

	// 35 lies between two elements and 40 hits one, so both the inexact and the exact start are
	// covered.
	IntKey k35(oi, 35), k40(oi, 40);
	// The offset moves on in the iterator's direction. Forward from 35 starts at 40, position 4,
	// and offset 2 reaches 60. Backward from 35 starts at 30, position 3, so offset 3 reaches 0
	// and offset 4 runs off the front.
	struct {
		int direction;
		ObjectIndexKey *key;
		int offset;
		int expect; // element position, -1 none
	} from[] = {
		{OBJINDEX_FORWARD, &k35.key, 0, 4}, {OBJINDEX_FORWARD, &k35.key, 2, 6}, {OBJINDEX_BACKWARD, &k35.key, 0, 3},
		{OBJINDEX_BACKWARD, &k35.key, 3, 0}, {OBJINDEX_BACKWARD, &k35.key, 4, -1}, {OBJINDEX_FORWARD, &k40.key, 0, 4},
		{OBJINDEX_BACKWARD, &k40.key, 1, 3},
	};
	for (auto &row : from) {
		bool ok = objIndexGetIteratorFrom(oi, &it, row.direction, row.key, row.offset);
		EXPECT_EQ(ok, row.expect >= 0) << row.offset;
		if (ok) {
			EXPECT_EQ(objIndexIteratorNext(&it), els.all[row.expect]) << row.offset;
		}
	}
	// Two before 40 going forward; two before it going backward.
	ASSERT_TRUE(objIndexGetIteratorBefore(oi, &it, OBJINDEX_FORWARD, &k40.key, 2));
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[2]);
	// Before means against the direction of travel, so a backward iterator starts two elements
	// above 40, at 60, and would then go down through 50 to 40.
	ASSERT_TRUE(objIndexGetIteratorBefore(oi, &it, OBJINDEX_BACKWARD, &k40.key, 2));
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[6]);

	ASSERT_TRUE(objIndexGetIteratorAtElement(oi, &it, OBJINDEX_FORWARD, els.all[7]));
	// The last argument is the wanted outcome of comparing the key with the element: 1 asks for a
	// key below the element, -1 for one above it and 0 for an equal one.
	EXPECT_EQ(objIndexIteratorNextMatch(&it, &k40.key, 1), els.all[7]) << "40 < 70";
	EXPECT_EQ(objIndexIteratorNextMatch(&it, &k40.key, -1), nullptr) << "40 > 80 fails, the iterator moved on";
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[9]);
	ASSERT_TRUE(objIndexGetIteratorAtElement(oi, &it, OBJINDEX_FORWARD, els.all[4]));
	EXPECT_EQ(objIndexIteratorNextMatch(&it, &k40.key, 0), els.all[4]);
	// Reversing changes the direction, not the position. After returning 40 the iterator stood at
	// 50, so the reversed one gives 50 first and then 40 again.
	objIndexIteratorReverse(&it);
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[5]);
	EXPECT_EQ(objIndexIteratorNext(&it), els.all[4]);

	void **array = nullptr;
	ASSERT_TRUE(objIndexGetIteratorFrom(oi, &it, OBJINDEX_FORWARD, &untyped, 0));
	// Stops before the first element beyond 35, so 0, 10, 20 and 30 are copied.
	EXPECT_EQ(objIndexIteratorCopyUntil(&it, &array, &k35.key), 4u);
	EXPECT_EQ(copied(array), std::vector<void *>(els.all.begin(), els.all.begin() + 4));
	array = nullptr;
	// The copies append to the array and return only the number they added. This one gives 70 80
	// 90, the next 10 20, the third nothing and the last, backward from one past 40, gives 30 20;
	// want lists them in that order.
	EXPECT_EQ(objIndexCopyEArrayFrom(oi, &array, 7, 0, 0), 3u) << "0 is no limit";
	EXPECT_EQ(objIndexCopyEArrayFrom(oi, &array, 1, 2, 0), 2u);
	EXPECT_EQ(objIndexCopyEArrayFrom(oi, &array, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u) << "a negative maximum copies nothing";
	EXPECT_EQ(objIndexCopyEArrayFromKey(oi, &array, &k40.key, 1, OBJINDEX_BACKWARD, 2, 0), 2u);
	std::vector<void *> want = {els.all[7], els.all[8], els.all[9], els.all[1], els.all[2], els.all[3], els.all[2]};
	EXPECT_EQ(copied(array), want);
	array = nullptr;
	ASSERT_TRUE(objIndexIteratorInit(oi, &it, OBJINDEX_FORWARD));
	// The same two arguments that copied nothing through objIndexCopyEArrayFrom mean no limit
	// here, so the two calls are not interchangeable.
	EXPECT_EQ(objIndexIteratorCopy(&it, &array, 0xFFFFFFFFu, 0xFFFFFFFFu), 10u) << "no limit for the iterator copy";
	eaDestroy(&array);
	// From 70 backward down to 40, which stays out.
	IntKey k70(oi, 70);
	// The direction follows from the keys: the start lies above the end, so the copy runs
	// downwards, and the end key is excluded as it is going up.
	EXPECT_EQ(objIndexCopyEArrayRangeFromTo(oi, &array, &k70.key, 0, &k40.key), 3u);
	want = {els.all[7], els.all[6], els.all[5]};
	EXPECT_EQ(copied(array), want);
	objIndexDestroy(&oi);
}

TEST(ObjIndex, CountsOfOpenRangesAndEmptyIndices)
{
	Elements els;
	ObjectIndex *oi = byId(3);
	ObjectIndexKey open = {};
	EXPECT_EQ(objIndexGetFirst(oi), nullptr);
	EXPECT_EQ(objIndexGetLast(oi), nullptr);
	ObjectIndexIterator it;
	EXPECT_FALSE(objIndexIteratorInit(oi, &it, OBJINDEX_FORWARD));
	{
		IntKey k(oi, 3);
		EXPECT_EQ(objIndexCountKey(oi, &k.key), 0u);
		// This element never enters the index, so its removal must fail on an empty tree as well.
		EXPECT_FALSE(objIndexRemove(oi, els.add(3), 1));
	}
	// i % 10 puts three elements on each id from 0 to 9; the counts below are multiples of three.
	for (int i = 0; i < 30; i++)
		objIndexInsert(oi, els.add(i % 10));
	IntKey to(oi, 4), from(oi, 7), past(oi, 100);
	// Two open ends give 0, not the total of 30; the total comes from objIndexGetCount.
	EXPECT_EQ(objIndexCountRange(oi, &open, &open), 0u) << "both sides open";
	EXPECT_EQ(objIndexCountRange(oi, &open, &to.key), 15u) << "0..4, three each";
	// The ids 7, 8 and 9 with three elements each. A single open end reaches to that end of the
	// index.
	EXPECT_EQ(objIndexCountRange(oi, &from.key, &open), 9u);
	EXPECT_EQ(objIndexCountRange(oi, &past.key, &open), 0u);
	EXPECT_EQ(objIndexCountRange(oi, &from.key, &to.key), 0u) << "an empty range";
	EXPECT_EQ(((OITestElement *)objIndexGetFirst(oi))->id, 0);
	EXPECT_EQ(((OITestElement *)objIndexGetLast(oi))->id, 9);
	EXPECT_TRUE(objIndexVerify(oi)) << "object indices are taken as ordered";
	objIndexDestroy(&oi);
}

TEST(ObjIndex, SeveralColumnsOrderWholeElementsAndMultiKeys)
{
	Elements els;
	ObjectIndex *oi = objIndexCreateFromPaths(3, 0, parse_OITestElement, ".classnum", ".sub.Name", ".id", NULL);
	ASSERT_NE(oi, nullptr);
	ASSERT_EQ(eaSize(&oi->columns), 3);
	const char *names[] = {"b", "a", "c", "a"};
	for (int i = 0; i < 24; i++) {
		// classnum repeats every 3 steps and the name every 4, but "a" occurs twice in names. Ids
		// fall as i rises, so the id column has to reverse the order of insertion: i = 0 and 12
		// share 0 and "b", and id 88 sorts before 100.
		OITestElement *e = els.add(100 - i, i % 3);
		e->sub.Name = StructAllocString(names[i % 4]);
		objIndexInsert(oi, e);
	}
	std::vector<OITestElement *> sorted(els.all);
	// Mirrors the columns in their order, each one deciding only when those before it are equal.
	std::stable_sort(sorted.begin(), sorted.end(), [](OITestElement *a, OITestElement *b) {
		if (a->classnum != b->classnum)
			return a->classnum < b->classnum;
		int c = strcmp(a->sub.Name, b->sub.Name);
		return c ? c < 0 : a->id < b->id;
	});
	EXPECT_EQ(forward(oi), std::vector<void *>(sorted.begin(), sorted.end()));
	checkShape(oi);
	ObjectIndexKey key;
	// Takes one value per column, in column order. The ids run from 77 to 100, so 0 matches
	// nothing, and the forward search lands on the first element with classnum 1 and name "a".
	ASSERT_TRUE(objIndexInitKeyMulti(oi, &key, 1, "a", 0));
	void *found = nullptr;
	ASSERT_TRUE(objIndexFindFirst(oi, OBJINDEX_FORWARD, &key, &found));
	OITestElement *first = (OITestElement *)found;
	EXPECT_EQ(first->classnum, 1);
	EXPECT_STREQ(first->sub.Name, "a");
	objIndexDeinitKey(oi, &key, 1);
	// A single-value key compares on the first column only.
	IntKey one(oi, 1);
	// i % 3 gives 8 of the 24 elements the classnum 1.
	EXPECT_EQ(objIndexCountKey(oi, &one.key), 8u);
	// PATHFLAG_ADDREF gives this test its own reference to the path, which is why both paths are
	// released at the end.
	ObjectPath *path = nullptr;
	ASSERT_TRUE(ParserResolvePath(".sub", parse_OITestElement, NULL, NULL, NULL, NULL, NULL, &path, NULL, NULL, NULL,
		PATHFLAG_ADDREF));
	EXPECT_TRUE(objIndexPathAffectsIndex(oi, path)) << "a struct that holds a column";
	ObjectPath *other = nullptr;
	// The element's own Name is another field than the column .sub.Name, so a matching last part
	// must not count.
	ASSERT_TRUE(ParserResolvePath(".Name", parse_OITestElement, NULL, NULL, NULL, NULL, NULL, &other, NULL, NULL, NULL,
		PATHFLAG_ADDREF));
	EXPECT_FALSE(objIndexPathAffectsIndex(oi, other));
	EXPECT_FALSE(objIndexPathAffectsIndex(oi, nullptr));
	ObjectPath **paths = nullptr;
	eaPush(&paths, other);
	EXPECT_FALSE(objIndexPathsAffectIndex(oi, paths));
	// One affecting path in the list is enough, wherever it stands.
	eaPush(&paths, path);
	EXPECT_TRUE(objIndexPathsAffectIndex(oi, paths));
	// Frees the array only; the two paths in it still need their own release.
	eaDestroy(&paths);
	ObjectPathRelease(path);
	ObjectPathRelease(other);
	objIndexDestroy(&oi);
}

TEST(ObjIndex, TheDebugTextShowsLevelsEndsAndColumns)
{
	Elements els;
	ObjectIndex *oi = objIndexCreateFromPaths(2, 0, parse_OITestElement, ".id", ".classnum", NULL);
	for (int i = 1; i <= 5; i++)
		objIndexInsert(oi, els.add(i, 10 * i));
	char *text = nullptr;
	objIndexPrint(oi, &text);
	// The number before a bracket is the node's count, square brackets enclose an inner node and
	// round ones a leaf. An entry shows its first column with the second in angle brackets, and !
	// marks the two ends of the leaf chain. The last lines spell out the first and last leaf.
	EXPECT_STREQ(text, " 5[3<30> 5<50>]\n"
					   " 3(!1<10> 2<20> 3<30>) 2(4<40> 5<50>!)\n"
					   "first: 1<10> 2<20> 3<30>\nlast: 4<40> 5<50>\n");
	estrDestroy(&text);
	objIndexDestroy(&oi);
}

namespace {
// Declared ahead because the next test uses it before its definition; both unnamed namespaces are
// the same one within a source file.
StashTable headerNames();
}

TEST(ObjIndex, BadCreationsAndKeysAreRefused)
{
	HkAssertRecorder rec;
	EXPECT_EQ(objIndexCreate(7, 0, nullptr, nullptr, nullptr), nullptr);
	EXPECT_TRUE(rec.contains("Tried to create an index with no sort columns."));
	rec.clear();
	EXPECT_EQ(objIndexCreateFromPaths(7, 0, parse_OITestElement, ".nothing", NULL), nullptr);
	// The bad path is reported by name and dropped, which leaves no column, so the second message
	// follows from the first.
	EXPECT_TRUE(rec.contains("Could not resolve path: .nothing for ObjectIndex creation."));
	EXPECT_TRUE(rec.contains("Tried to create an index with no sort columns."));
	rec.clear();
	StashTable names = headerNames();
	EXPECT_EQ(objIndexCreate(7, 0, nullptr, nullptr, names), nullptr);
	const char *texts[] = {"nothing", NULL};
	EXPECT_EQ(objIndexCreate(7, 0, nullptr, texts, names), nullptr);
	EXPECT_TRUE(rec.contains("nothing does not resolve to a valid header field for a header based index"));
	EXPECT_TRUE(rec.contains("ObjectIndex must have at least 1 valid sort column."));
	stashTableDestroy(names);
	rec.clear();
	ObjectIndex *oi = objIndexCreateFromPaths(7, 0, parse_OITestElement, ".Name", NULL);
	ObjectIndexKey key;
	// A refused key was never set up, so only the string key below is deinitialised.
	EXPECT_FALSE(objIndexInitKeyInt(oi, &key, 3));
	EXPECT_TRUE(rec.contains("Trying to create an int key for a non-int index."));
	EXPECT_TRUE(objIndexInitKeyString(oi, &key, "x"));
	objIndexDeinitKey(oi, &key, 1);
	objIndexDestroy(&oi);
}

namespace {

// Maps the column texts to header field ids, which is how objIndexCreate resolves the texts of a
// header index. The caller destroys the table.
StashTable headerNames()
{
	StashTable names = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	stashAddInt(names, "level", OBJ_HEADER_LEVEL, true);
	stashAddInt(names, "savedName", OBJ_HEADER_SAVEDNAME, true);
	stashAddInt(names, "containerId", OBJ_HEADER_CONTAINERID, true);
	return names;
}

// The zeroed block leaves all other texts null, and a null name keeps savedName null as well. The
// header is given back with objHeaderDestroy, which frees its texts too.
ContainerHeader *header(int id, int level, const char *name)
{
	ContainerHeader *h = (ContainerHeader *)hkCalloc(1, sizeof(ContainerHeader));
	h->containerId = id;
	h->level = level;
	objHeaderSetString(h, OBJ_HEADER_SAVEDNAME, name);
	return h;
}

} // namespace

TEST(ObjIndex, HeaderIndicesSortNullTextsFirstAndStillFindThem)
{
	StashTable names = headerNames();
	const char *texts[] = {"savedName", "containerId", NULL};
	// Order 2 makes six headers split, so the null texts also take part in the comparisons that
	// lead down from the root.
	ObjectIndex *oi = objIndexCreate(2, 0, nullptr, texts, names);
	ASSERT_NE(oi, nullptr);
	EXPECT_TRUE(oi->useHeaders);
	std::vector<ContainerHeader *> hs = {header(1, 5, "bob"), header(2, 3, nullptr), header(3, 9, "Alice"),
		header(4, 1, nullptr), header(5, 2, "carl"), header(6, 2, "BOB")};
	for (ContainerHeader *h : hs)
		objIndexInsert(oi, h);
	// Ids 2 and 4 have no name and lead, in id order. Alice follows, then bob and BOB, which count
	// as equal and are ordered by ids 1 and 6, then carl.
	std::vector<void *> expected = {hs[1], hs[3], hs[2], hs[0], hs[5], hs[4]};
	EXPECT_EQ(forward(oi), expected) << "null first, case ignored, then by id";
	EXPECT_TRUE(objIndexVerify(oi));
	ObjectIndexKey key;
	ASSERT_TRUE(objIndexInitKeyString(oi, &key, "bob"));
	EXPECT_EQ(objIndexCountKey(oi, &key), 2u);
	objIndexDeinitKey(oi, &key, 1);
	ASSERT_TRUE(objIndexInitKeyMulti(oi, &key, "BOB", 6));
	void *found = nullptr;
	EXPECT_TRUE(objIndexFindFirst(oi, OBJINDEX_FORWARD, &key, &found));
	// Both columns are needed to single out id 6, since the name alone matches two headers.
	EXPECT_EQ(found, hs[5]);
	objIndexDeinitKey(oi, &key, 1);
	// Headers whose text is null are removed like any other.
	EXPECT_TRUE(objIndexRemove(oi, hs[3], 1));
	EXPECT_TRUE(objIndexRemove(oi, hs[1], 1));
	EXPECT_EQ(objIndexGetCount(oi), 4u);
	checkShape(oi);
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objIndexInitKeyInt(oi, &key, 1)) << "the first column is a text";
		EXPECT_FALSE(objIndexInitKeyF32(oi, &key, 1.0f));
		EXPECT_TRUE(rec.contains("F32 keys for header based indexed are currently not supported"));
	}
	// Out of order once a field changes behind the index's back.
	objHeaderSetString(hs[2], OBJ_HEADER_SAVEDNAME, "zed");
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objIndexVerify(oi));
	}
	objIndexDestroy(&oi);
	for (ContainerHeader *h : hs) {
		objHeaderDestroy(&h);
	}
	stashTableDestroy(names);
}

// A header key of several columns is built in the thread's scratch header,
// which is given back when the thread ends.
namespace {

struct HeaderFinder {
	ObjectIndex *oi;
	void *found;
};

// Has a thread function's signature so that it can run on a new thread or be called directly.
// Returns 1 when the key is refused and 0 otherwise; the element found is passed back through the
// argument. The key is given back only after the search, which still reads it.
DWORD WINAPI findByHeaderKey(void *arg)
{
	HeaderFinder *f = (HeaderFinder *)arg;
	ObjectIndexKey key;
	if (!objIndexInitKeyMulti(f->oi, &key, "carl", 5))
		return 1;
	objIndexFindFirst(f->oi, OBJINDEX_FORWARD, &key, &f->found);
	objIndexDeinitKey(f->oi, &key, 1);
	return 0;
}

} // namespace

TEST(ObjIndex, AThreadsScratchHeaderGoesWithTheThread)
{
	StashTable names = headerNames();
	const char *texts[] = {"savedName", "containerId", NULL};
	ObjectIndex *oi = objIndexCreate(2, 0, nullptr, texts, names);
	ASSERT_NE(oi, nullptr);
	std::vector<ContainerHeader *> hs = {header(1, 5, "bob"), header(5, 2, "carl"), header(6, 2, "carl")};
	for (ContainerHeader *h : hs)
		objIndexInsert(oi, h);
	HeaderFinder mine = {oi, nullptr};
	// Has to come before the count is taken: this thread's scratch header stays allocated, and
	// creating it later would upset the comparison.
	ASSERT_EQ(findByHeaderKey(&mine), 0u); // this thread's scratch, kept
	EXPECT_EQ(mine.found, hs[1]);
	const int before = hkLiveBlocksOf("objIndex.cpp");
	for (int i = 0; i < 3; i++) {
		HeaderFinder f = {oi, nullptr};
		ASSERT_EQ(hkRunOneThread(findByHeaderKey, &f), 0u);
		EXPECT_EQ(f.found, hs[1]) << i;
		// Each round starts a fresh thread, which builds a scratch header of its own. One that was
		// not given back would raise the live blocks by the first round already.
		EXPECT_EQ(hkLiveBlocksOf("objIndex.cpp"), before) << i;
	}
	objIndexDestroy(&oi);
	for (ContainerHeader *h : hs)
		objHeaderDestroy(&h);
	stashTableDestroy(names);
}

TEST(ObjIndex, HeaderIntColumnsOrderAsSignedNumbers)
{
	StashTable names = headerNames();
	const char *texts[] = {"level", NULL};
	ObjectIndex *oi = objIndexCreate(7, 0, nullptr, texts, names);
	// As an unsigned number -0x7FFFFFFF is 0x80000001, larger than 0x7FFFFFFF, and would sort
	// last. Coming first shows that the comparison is signed.
	std::vector<ContainerHeader *> hs = {header(1, 0x7FFFFFFF, "a"), header(2, -0x7FFFFFFF, "b"), header(3, 0, "c")};
	for (ContainerHeader *h : hs)
		objIndexInsert(oi, h);
	std::vector<void *> expected = {hs[1], hs[2], hs[0]};
	EXPECT_EQ(forward(oi), expected);
	EXPECT_TRUE(objIndexVerify(oi));
	ObjectIndexKey key;
	ASSERT_TRUE(objIndexInitKeyInt(oi, &key, 0));
	EXPECT_EQ(objIndexCountKey(oi, &key), 1u);
	objIndexDestroy(&oi);
	for (ContainerHeader *h : hs) {
		objHeaderDestroy(&h);
	}
	stashTableDestroy(names);
}

TEST(ObjIndex, HeaderFieldsByIdAndTheirKinds)
{
	HkAssertRecorder rec;
	ContainerHeader h = {};
	for (int id = 0; id < OBJ_HEADER_FIELD_COUNT; id++) {
		// The kind decides which accessor a field may use, and each value contains the field's id,
		// so two ids that shared one member would be noticed.
		uint32_t kind = objGetHeaderFieldType(id);
		if (kind == MULTI_INT) {
			objHeaderSetInt(&h, id, 100 + id);
			EXPECT_EQ(objHeaderGetInt(&h, id), 100 + id);
		} else {
			EXPECT_EQ(kind, (uint32_t)MULTI_STRING) << id;
			std::string s = "v" + std::to_string(id);
			objHeaderSetString(&h, id, s.c_str());
			// Setting a text again replaces the one set before.
			objHeaderSetString(&h, id, (s + "!").c_str());
			EXPECT_EQ(objHeaderGetString(&h, id), s + "!");
		}
	}
	EXPECT_EQ(rec.count(), 0);
	// Field 9 received 100 + 9, and field 14 the text v14 and then v14!, which ties these ids to
	// the members.
	EXPECT_EQ(h.virtualShardId, 109);
	EXPECT_STREQ(h.extraData5, "v14!");
	EXPECT_EQ(objGetHeaderFieldType(15), 0u);
	// Using the accessor of the wrong kind raises an assertion; the returned value is of no
	// interest here.
	objHeaderGetInt(&h, OBJ_HEADER_SAVEDNAME);
	EXPECT_TRUE(rec.contains("unsupported field for header int access"));
	objHeaderSetString(&h, OBJ_HEADER_LEVEL, "x");
	EXPECT_TRUE(rec.contains("unsupported field for header string access"));
	ContainerHeader *copy = objHeaderCopy(&h);
	ASSERT_NE(copy, nullptr);
	// The copy has its own texts, so destroying it must leave h intact, and h is used again below.
	EXPECT_NE(copy->savedName, h.savedName);
	EXPECT_STREQ(copy->savedName, h.savedName);
	objHeaderDestroy(&copy);
	EXPECT_EQ(copy, nullptr);
	// h lives on the stack, so its contents are cleared instead of the header being destroyed.
	objHeaderClear(&h);
	EXPECT_EQ(h.savedName, nullptr);
	EXPECT_EQ(h.level, 0);
}

TEST(ObjIndex, ExtraHeaderDataPathsAndTheChangeCheck)
{
	std::string dir = hkTestFolder("objindex");
	std::string data = dir + "data";
	// CreateDirectoryA makes only the last part of a path, so the levels are created one by one
	// from the top.
	CreateDirectoryA(data.c_str(), NULL);
	CreateDirectoryA((data + "/defs").c_str(), NULL);
	CreateDirectoryA((data + "/defs/config").c_str(), NULL);
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	std::string def = data + "/" + ExtraHeaderDataConfigPath;
	// The binary path is a global that later tests share, so it is saved here and put back at the
	// end.
	char savedBin[260];
	strcpy(savedBin, ExtraHeaderDataConfigBinPath);
	ExtraHeaderDataConfigBinPath[0] = 0; // text only
	ASSERT_TRUE(hkWriteBytes(def, "ExtraHeaderData1Path .pSaved.className\nExtraHeaderData3Path .pPlayer.guild\n"));
	std::string local = fileLocalDataDir();
	CreateDirectoryA(local.c_str(), NULL);
	std::string last = local + "/ExtraHeaderConfigLast.txt";
	// A file left by an earlier run would turn the first check into a comparison.
	DeleteFileA(last.c_str());
	{
		HkAssertRecorder rec;
		objCheckExtraHeaderDataConfig();
		EXPECT_EQ(rec.contains("The game specific header data has changed"), 0) << "a first run";
	}
	EXPECT_STREQ(objGetExtraHeaderDataPath(OBJ_HEADER_EXTRA_DATA_1), ".pSaved.className");
	// The definition names only the paths 1 and 3; one that is left out reads as null, not as an
	// empty text.
	EXPECT_EQ(objGetExtraHeaderDataPath(OBJ_HEADER_EXTRA_DATA_2), nullptr);
	EXPECT_STREQ(objGetExtraHeaderDataPath(OBJ_HEADER_EXTRA_DATA_3), ".pPlayer.guild");
	EXPECT_TRUE(fileExistsEx(last.c_str(), 0)) << "the first run writes the file";
	{
		HkAssertRecorder rec;
		objCheckExtraHeaderDataConfig();
		EXPECT_EQ(rec.contains("The game specific header data has changed"), 0) << "unchanged";
	}
	// Changes path 1 and drops path 3. The check compares with the file written by the first run,
	// reports the difference and then stores the new state, so the same change is reported once.
	ASSERT_TRUE(hkWriteBytes(def, "ExtraHeaderData1Path .pSaved.other\n"));
	{
		HkAssertRecorder rec;
		objCheckExtraHeaderDataConfig();
		EXPECT_TRUE(rec.contains("The game specific header data has changed. Check with the game team to see if this is expected."));
	}
	EXPECT_STREQ(objGetExtraHeaderDataPath(OBJ_HEADER_EXTRA_DATA_1), ".pSaved.other");
	{
		HkAssertRecorder rec;
		objCheckExtraHeaderDataConfig();
		EXPECT_EQ(rec.contains("The game specific header data has changed"), 0) << "the changed configuration was written";
		// 9 is a valid header field but lies just below the extra data range, so the call asserts
		// and returns null.
		EXPECT_EQ(objGetExtraHeaderDataPath(9), nullptr);
		EXPECT_TRUE(rec.raised("OBJ_HEADER_EXTRA_DATA_1 <= field && field <= OBJ_HEADER_EXTRA_DATA_5"));
	}
	DeleteFileA(last.c_str());
	strcpy(ExtraHeaderDataConfigBinPath, savedBin);
	fileDataDirsResetForTest();
}

namespace {

// Shared by the writer and four readers. The index is guarded by its own read and write lock; the
// two counters are raised with interlocked operations because several readers may do so at once.
struct Shared {
	ObjectIndex *oi;
	std::vector<OITestElement *> *pool;
	volatile LONG stop;
	volatile LONG badWalks;
	volatile LONG walks;
};

DWORD WINAPI readerThread(void *arg)
{
	Shared *s = (Shared *)arg;
	while (!s->stop) {
		// The count and the walk belong under one lock. If the lock were released in between, a
		// writer could change the number and a correct index would look wrong.
		objIndexLockRead(s->oi);
		uint64_t count = objIndexGetCount(s->oi);
		uint64_t seen = 0;
		// Lower than any id in the test, so the first element always passes the order check.
		int last = -1000000;
		bool ordered = true;
		ObjectIndexIterator it;
		if (objIndexIteratorInit(s->oi, &it, OBJINDEX_FORWARD))
			while (OITestElement *e = (OITestElement *)objIndexIteratorNext(&it)) {
				ordered &= e->id >= last;
				last = e->id;
				seen++;
			}
		objIndexUnlockRead(s->oi);
		// Bad walks are counted here and judged by the main thread after all readers have ended.
		if (seen != count || !ordered)
			InterlockedIncrement(&s->badWalks);
		InterlockedIncrement(&s->walks);
	}
	return 0;
}

} // namespace

// Readers under the read lock never see a change half made by a writer
// under the write lock.
TEST(ObjIndex, ReadersUnderTheReadLockSeeWholeChanges)
{
	Elements els;
	for (int i = 0; i < 400; i++)
		els.add((i * 37) % 101);
	Shared s = {};
	s.oi = byId(3);
	s.pool = &els.all;
	HANDLE threads[4];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, readerThread, &s, 0, NULL);
	std::vector<bool> in(els.all.size());
	unsigned seed = 7;
	for (int step = 0; step < 600; step++) {
		// A small generator with a fixed start, so the sequence of changes is the same in each
		// run. The shift drops the low bits, which repeat after short periods.
		seed = seed * 1103515245u + 12345u;
		size_t pick = (seed >> 8) % els.all.size();
		// Held for one whole insert or removal, splits and merges included. The in list needs no
		// lock, as only this thread uses it.
		objIndexLockWrite(s.oi);
		if (in[pick])
			objIndexRemove(s.oi, els.all[pick], 1);
		else
			objIndexInsert(s.oi, els.all[pick]);
		objIndexUnlockWrite(s.oi);
		in[pick] = !in[pick];
	}
	InterlockedExchange(&s.stop, 1);
	// The readers use s, which is on this stack, and the index, so they must have ended before
	// either goes away.
	WaitForMultipleObjects(4, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	// Without at least one finished walk, the zero in badWalks would prove nothing.
	EXPECT_GT(s.walks, 0);
	EXPECT_EQ(s.badWalks, 0);
	checkShape(s.oi);
	objIndexDestroy(&s.oi);
}
