// Red-black tree: insert results, ceiling cases, successor relocation on
// remove, walks both ways, destroy callbacks, typed trees, and a seeded
// random run against std::map with full validation after every step.
#include <stdint.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "memtrack.h"
#include "parsetable.h"
#include "redblacktree.h"

namespace {

// Exercises a red-black tree through its plain node interface and through typed wrappers for int,
// unsigned, string and struct keys. Integers cast to pointers act as keys and values. The validate
// helper checks colours, links, key order and black heights, then walks the tree in both
// directions beside a std::map that holds the expected content. The random run repeats this after
// each change, while the other tests pin down return codes, callback order and reported misuse.
class RedBlackTreeTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

void *P(intptr_t v) { return (void *)v; }

// Returns the black height, or -1 after a reported violation.
int checkNode(RedBlackTree *t, RedBlackTreeNode *n, RedBlackTreeNode *parent, std::string *err)
{
	// Leaves are the tree's own embedded sentinel and not null, so the child pointers below can be
	// read without a null test. It counts as one black level.
	if (n == &t->sentinel)
		return 1;
	if (n->parent != parent)
		*err = "parent link";
	if (n->red && (n->left->red || n->right->red))
		*err = "red node with a red child";
	// Compares direct children only, and equal keys fail too. A key misplaced deeper down is
	// caught by the ordered walks in validate.
	if (n->left != &t->sentinel && t->compare(n->left->key, n->key) >= 0)
		*err = "left key order";
	if (n->right != &t->sentinel && t->compare(n->right->key, n->key) <= 0)
		*err = "right key order";
	int l = checkNode(t, n->left, n, err), r = checkNode(t, n->right, n, err);
	if (l != r)
		*err = "black heights differ";
	// A black node adds one level and a red one adds none, so both sides of each node must come to
	// the same number.
	return l + !n->red;
}

std::string validate(RedBlackTree *t, const std::map<int, intptr_t> &ref)
{
	std::string err;
	// Comes first because checkNode reads the sentinel's colour as that of a black child.
	if (t->sentinel.red)
		return "red sentinel";
	// The root has to be black with a null parent, which is also why checkNode starts with nullptr
	// as the expected parent.
	if (t->root != &t->sentinel && (t->root->red || t->root->parent))
		return "root";
	checkNode(t, t->root, nullptr, &err);
	if (!err.empty())
		return err;
	if (t->count != ref.size())
		return "count";
	auto it = ref.begin();
	// The map iterates in ascending key order, so stepping both together checks order, keys and
	// values at once.
	for (RedBlackTreeNode *n = rbtFirst(t); n; n = rbtNext(t, n), ++it)
		if (it == ref.end() || (intptr_t)n->key != it->first || (intptr_t)n->value != it->second)
			return "forward walk";
	if (it != ref.end())
		return "forward walk short";
	auto rit = ref.rbegin();
	// Stepping back from rbtEnd gives the last node, which starts the reverse walk.
	for (RedBlackTreeNode *n = rbtPrev(t, rbtEnd(t)); n; n = rbtPrev(t, n), ++rit)
		if (rit == ref.rend() || (intptr_t)n->key != rit->first)
			return "backward walk";
	return rit == ref.rend() ? "" : "backward walk short";
}

TEST_F(RedBlackTreeTest, InsertResultsAndCeiling)
{
	RedBlackTree *t = rbtCreate(rbtCompareInt);
	EXPECT_EQ(rbtFirst(t), nullptr);
	EXPECT_EQ(rbtPrev(t, nullptr), nullptr);
	EXPECT_EQ(rbtFindCeiling(t, P(5)), nullptr);
	RedBlackTreeNode *n = nullptr;
	EXPECT_EQ(rbtInsert(t, P(10), P(100), 0, &n, nullptr), RBT_INSERTED);
	EXPECT_EQ(rbtPrev(t, nullptr), n); // one node: it
	// A marker that no real node has: RBT_EXISTS must leave the output pointer as it was, so
	// callers cannot count on it being filled.
	RedBlackTreeNode *untouched = (RedBlackTreeNode *)P(0x1234);
	EXPECT_EQ(rbtInsert(t, P(10), P(101), 0, &untouched, nullptr), RBT_EXISTS);
	EXPECT_EQ(untouched, (RedBlackTreeNode *)P(0x1234));
	EXPECT_EQ(t->count, 1u);
	void *old = nullptr;
	// With the flag set, the value is swapped inside the same node and the previous one is handed
	// back through old.
	EXPECT_EQ(rbtInsert(t, P(10), P(102), 1, &untouched, &old), RBT_REPLACED);
	EXPECT_EQ(old, P(100));
	EXPECT_EQ(untouched, n);
	EXPECT_EQ(n->value, P(102));
	for (int k : {20, 30, 40})
		rbtInsert(t, P(k), P(k * 10), 0, nullptr, nullptr);
	// An expect of 0 stands for no ceiling. With keys 10, 20, 30 and 40, asking for 11 gives 20,
	// and 41 gives nothing.
	struct { intptr_t key, expect; } ceil[] = {{5, 10}, {10, 10}, {11, 20}, {29, 30}, {40, 40}, {41, 0}};
	for (auto &c : ceil) {
		RedBlackTreeNode *x = rbtFindCeiling(t, P(c.key));
		EXPECT_EQ(x ? (intptr_t)x->key : 0, c.expect) << c.key;
	}
	EXPECT_EQ(rbtFind(t, P(30))->value, P(300));
	EXPECT_EQ(rbtFind(t, P(31)), nullptr);
	void *k, *v;
	rbtNodeGetKeyValue(t, rbtFind(t, P(20)), &k, &v);
	EXPECT_EQ(k, P(20));
	EXPECT_EQ(v, P(200));
	rbtDestroy(t, nullptr, nullptr);
}

TEST_F(RedBlackTreeTest, RemovingATwoChildNodeMovesTheSuccessorIntoIt)
{
	RedBlackTree *t = rbtCreate(rbtCompareInt);
	for (int k = 1; k <= 7; k++)
		rbtInsert(t, P(k), P(k * 10), 0, nullptr, nullptr);
	RedBlackTreeNode *z = rbtFind(t, P(4));
	ASSERT_NE(z->left, &t->sentinel);
	ASSERT_NE(z->right, &t->sentinel);
	// Removal may keep this record and drop the successor's record from the tree instead, so node
	// pointers saved before a remove may afterwards mean another key or no node at all.
	rbtRemoveNode(t, z);
	EXPECT_EQ(z->key, P(5)); // the removed record now holds the successor
	EXPECT_EQ(z->value, P(50));
	EXPECT_EQ(rbtFind(t, P(5)), z);
	std::map<int, intptr_t> ref = {{1, 10}, {2, 20}, {3, 30}, {5, 50}, {6, 60}, {7, 70}};
	EXPECT_EQ(validate(t, ref), "");
	rbtDestroy(t, nullptr, nullptr);
}

std::vector<intptr_t> gReleased;
void releaseKey(void *k) { gReleased.push_back((intptr_t)k); }
// Negated so that keys and values can be told apart in one list.
void releaseValue(void *v) { gReleased.push_back(-(intptr_t)v); }

TEST_F(RedBlackTreeTest, DestroyReleasesParentsBeforeChildren)
{
	RedBlackTree *t = rbtCreate(rbtCompareInt);
	for (int k = 1; k <= 3; k++)
		rbtInsert(t, P(k), k == 3 ? nullptr : P(k), 0, nullptr, nullptr);
	gReleased.clear();
	rbtDestroy(t, releaseKey, releaseValue); // root 2, then 1, then 3 (null value)
	// Each node gives its key before its value. Key 3 has a null value, for which the callback is
	// not called; a call would have added a 0 at the end.
	EXPECT_EQ(gReleased, (std::vector<intptr_t>{2, -2, 1, -1, 3}));
}

TEST_F(RedBlackTreeTest, RandomRunAgainstStdMap)
{
	RedBlackTree *t = rbtCreate(rbtCompareInt);
	std::map<int, intptr_t> ref;
	// A fixed seed with wrapping unsigned arithmetic repeats the same sequence on each run.
	uint32_t seed = 12345;
	for (int step = 0; step < 4000; step++) {
		seed = seed * 1664525u + 1013904223u;
		// The shifted seed has 24 bits and stays non-negative as an int, so the keys run from -250
		// to 249. So few keys make repeats and successful removals common.
		int key = (int)(seed >> 8) % 500 - 250;
		// 0 inserts without overwriting, 1 inserts with overwriting and 2 removes. For the
		// inserts, op is passed on as the overwrite flag.
		int op = (seed >> 4) % 3;
		if (op < 2) {
			RedBlackTreeNode *n = nullptr;
			int r = rbtInsert(t, P(key), P(step), op, &n, nullptr);
			bool had = ref.count(key);
			ASSERT_EQ(r, had ? (op ? RBT_REPLACED : RBT_EXISTS) : RBT_INSERTED);
			// The map changes only where the tree should: for a new key, or for an old one with
			// overwriting on.
			if (!had || op)
				ref[key] = step;
		} else {
			RedBlackTreeNode *n = rbtFind(t, P(key));
			ASSERT_EQ(n != nullptr, ref.count(key) == 1);
			if (n) {
				rbtRemoveNode(t, n);
				ref.erase(key);
			}
		}
		// Checking after each step makes a failure point to the operation that caused it.
		std::string err = validate(t, ref);
		ASSERT_EQ(err, "") << "step " << step;
		auto it = ref.lower_bound(key + 1);
		RedBlackTreeNode *c = rbtFindCeiling(t, P(key + 1));
		// INT32_MIN lies outside the key range, so it can stand for "no ceiling" on both sides.
		ASSERT_EQ(c ? (intptr_t)c->key : INT32_MIN, it == ref.end() ? INT32_MIN : it->first) << step;
	}
	rbtDestroy(t, nullptr, nullptr);
}

TEST_F(RedBlackTreeTest, TypedIntAndU32)
{
	TypedRedBlackTree *it = rbtIntCreate(), *ut = rbtU32Create();
	EXPECT_TRUE(rbtIntInsert(it, -5, P(1), false));
	EXPECT_TRUE(rbtIntInsert(it, 3, P(2), false));
	EXPECT_FALSE(rbtIntInsert(it, 3, P(9), false));
	// Overwriting counts as success but adds no node, so the count stays 2.
	EXPECT_TRUE(rbtIntInsert(it, 3, P(3), true));
	EXPECT_EQ(it->count, 2u);
	EXPECT_EQ((intptr_t)rbtFirst(it->tree)->key, -5); // signed order
	// The same 32 bits as -5, but as an unsigned key it is 4294967291 and sorts after 3.
	EXPECT_TRUE(rbtU32Insert(ut, 0xFFFFFFFBu, P(1), false));
	EXPECT_TRUE(rbtU32Insert(ut, 3, P(2), false));
	EXPECT_EQ((uintptr_t)rbtFirst(ut->tree)->key, 3u); // unsigned order
	void *v = nullptr;
	EXPECT_TRUE(rbtIntFind(it, 3, &v));
	EXPECT_EQ(v, P(3));
	EXPECT_TRUE(rbtIntRemove(it, 3, &v));
	EXPECT_EQ(it->count, 1u);
	EXPECT_FALSE(rbtIntRemove(it, 3, &v));
	EXPECT_FALSE(rbtIntFind(nullptr, 1, &v));
	EXPECT_FALSE(rbtU32Remove(nullptr, 1, &v));
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(rbtIntInsert(nullptr, 1, P(1), false));
		EXPECT_STREQ(rec.last().expr, "pTree && pTree->eType == REDBLACKTREE_INT");
		rbtU32Find(it, 1, &v); // wrong kind: reported, goes on
		EXPECT_STREQ(rec.last().expr, "pTree->eType == REDBLACKTREE_U32");
	}
	// Takes the address of the pointer and sets it to null, so a second call does nothing; a null
	// address is accepted too.
	rbtIntDestroy(&it);
	EXPECT_EQ(it, nullptr);
	rbtIntDestroy(&it);
	rbtIntDestroy(nullptr);
	rbtU32Destroy(&ut);
}

TEST_F(RedBlackTreeTest, StringTreeWithCopiedKeys)
{
	TypedRedBlackTree *t = rbtStringCreate(true);
	char *a = (char *)hkMalloc(8), *b = (char *)hkMalloc(8);
	strcpy(a, "Beta");
	strcpy(b, "alpha");
	EXPECT_TRUE(rbtStringInsert(t, a, P(1), false));
	EXPECT_TRUE(rbtStringInsert(t, b, P(2), false));
	EXPECT_FALSE(rbtStringInsert(t, "BETA", P(3), false)); // case-insensitive
	// The originals are freed before the lookups below, which therefore work only on the tree's
	// copies.
	hkFree(a);
	hkFree(b); // the tree holds its own copies
	// Order ignores case as well: by character code 'B' (66) would come before 'a' (97), putting
	// Beta first.
	EXPECT_STREQ((const char *)rbtFirst(t->tree)->key, "alpha");
	void *v = nullptr;
	EXPECT_TRUE(rbtStringFind(t, "beta", &v));
	EXPECT_EQ(v, P(1));
	EXPECT_TRUE(rbtStringRemove(t, "ALPHA", &v));
	EXPECT_EQ(v, P(2));
	EXPECT_EQ(t->count, 1u);
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(rbtStringInsert(t, nullptr, P(1), false));
		EXPECT_STREQ(rec.last().expr, "pTree && pTree->eType == REDBLACKTREE_STRING && pKey");
		EXPECT_FALSE(rbtStringFind(t, nullptr, &v));
	}
	rbtStringDestroy(&t); // frees the remaining copy
	EXPECT_EQ(t, nullptr);
}

TEST_F(RedBlackTreeTest, StructTreeWithoutAStringKeyColumnFailsPKey)
{
	// clang-format off
	static ParseTable keyless[] = {
		{ "value", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	// Creating the tree succeeds without a key column; the gap shows up at the first insert, which
	// finds no key, reports pKey and returns false.
	TypedRedBlackTree *t = rbtStructCreate(keyless);
	RbtTestRecord *r = rbtTestRecordCreate("name", 5);
	EXPECT_STREQ(r->name, "name");
	EXPECT_EQ(r->value, 5);
	EXPECT_FALSE(rbtStructInsert(t, r, false, false));
	EXPECT_STREQ(rec.last().expr, "pKey");
	EXPECT_FALSE(rbtStructInsert(t, nullptr, false, false));
	EXPECT_STREQ(rec.last().expr, "pTree && pTree->eType == REDBLACKTREE_STRINGKEYEDSTRUCT && pStruct");
	EXPECT_EQ(t->count, 0u);
	rbtStructDestroy(&t, false);
	// The insert was refused, so the record still belongs to the test and is freed here, not by
	// the tree.
	hkFree(r);
}

TEST_F(RedBlackTreeTest, SecondPoolCreationAsserts)
{
	RedBlackTree *t = rbtCreate(rbtCompareInt); // the pool exists after this
	rbtInsert(t, P(1), P(1), 0, nullptr, nullptr);
	// Set up after the first creation, so the message read below comes from the explicit second
	// call.
	HkAssertRecorder rec;
	rbtInitNodePool();
	EXPECT_STREQ(rec.last().msg, "TSMP_CREATE called twice");
	rbtDestroy(t, nullptr, nullptr);
}

} // namespace
