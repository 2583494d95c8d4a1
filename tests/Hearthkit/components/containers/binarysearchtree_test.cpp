// Handle-addressed search tree: duplicate keys, ranges and the searcher, a
// seeded random run against std::multimap with validation after every step,
// handle stability across removals and pool growth.
#include <stdint.h>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "binarysearchtree.h"
#include "earray.h"
#include "timing.h"

namespace {

class BstTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

std::multiset<int32_t> keysOf(const BSTHandle *h, int n)
{
	std::multiset<int32_t> s;
	for (int i = 0; i < n; i++)
		s.insert(BSTNodeFromHandle(h[i])->key);
	return s;
}

void removeAll(BinarySearchTree *t)
{
	while (t->root != BST_INVALID_HANDLE)
		bstRemove(t, t->root);
}

TEST_F(BstTest, DuplicatesRangesAndSearcher)
{
	HkAssertRecorder rec; // validation reports would land here
	BinarySearchTree t = {BST_INVALID_HANDLE, 0};
	BSTSearcher s;
	bstSearcherBegin(&s, &t, 1, 0);
	EXPECT_EQ(bstSearcherNext(&s), BST_INVALID_HANDLE); // empty tree
	for (int32_t k : {5, 3, 8, 5, 1, 9, 5, -2})
		bstInsert(&t, (void *)(intptr_t)(k * 10), k);
	bstValidate(&t);
	BSTHandle out[16];
	EXPECT_EQ(keysOf(out, bstFindRange(t.root, 5, 6, out, 16)), (std::multiset<int32_t>{5, 5, 5}));
	EXPECT_EQ(keysOf(out, bstFindRangeInclusive(&t, 5, 5, out, 16)), (std::multiset<int32_t>{5, 5, 5}));
	EXPECT_EQ(bstFindRangeInclusive(&t, 6, 4, out, 16), 0);
	EXPECT_EQ(keysOf(out, bstFindRange(t.root, -5, 4, out, 16)), (std::multiset<int32_t>{-2, 1, 3}));
	EXPECT_EQ(bstFindRange(t.root, 0, 100, out, 2), 2);
	EXPECT_EQ(bstFindRange(t.root, 0, 100, out, 0), 0);
	std::multiset<int32_t> all;
	bstSearcherBegin(&s, &t, 1, 0);
	for (BSTHandle h; (h = bstSearcherNext(&s)) != BST_INVALID_HANDLE;)
		all.insert(BSTNodeFromHandle(h)->key);
	EXPECT_EQ(all, (std::multiset<int32_t>{-2, 1, 3, 5, 5, 5, 8, 9}));
	std::multiset<int32_t> mid;
	bstSearcherBegin(&s, &t, 3, 9);
	for (BSTHandle h; (h = bstSearcherNext(&s)) != BST_INVALID_HANDLE;)
		mid.insert(BSTNodeFromHandle(h)->key);
	EXPECT_EQ(mid, (std::multiset<int32_t>{3, 5, 5, 5, 8}));
	removeAll(&t);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(BstTest, RandomRunAgainstMultimapKeepsHandles)
{
	HkAssertRecorder rec;
	BinarySearchTree t = {BST_INVALID_HANDLE, 0};
	std::map<BSTHandle, std::pair<int32_t, intptr_t>> live; // handle -> key, data
	uint32_t seed = 4242;
	for (int step = 0; step < 6000; step++) {
		seed = seed * 1664525u + 1013904223u;
		int32_t key = (int32_t)((seed >> 8) % 300) - 150;
		if ((seed >> 4) % 3 != 0 || live.empty()) {
			BSTHandle h = bstInsert(&t, (void *)(intptr_t)step, key);
			ASSERT_EQ(live.count(h), 0u);
			live[h] = {key, step};
		} else {
			auto it = live.begin();
			std::advance(it, (seed >> 12) % live.size());
			bstRemove(&t, it->first);
			live.erase(it);
		}
		bstValidate(&t);
		ASSERT_EQ(rec.count(), 0) << "step " << step << ": " << rec.last().expr;
		if (step % 50 == 0) {
			// Every live handle still reads its own key and data.
			for (auto &e : live) {
				ASSERT_EQ(BSTNodeFromHandle(e.first)->key, e.second.first);
				ASSERT_EQ((intptr_t)BSTNodeFromHandle(e.first)->data, e.second.second);
			}
			std::multimap<int32_t, BSTHandle> ref;
			for (auto &e : live)
				ref.emplace(e.second.first, e.first);
			int32_t lo = key - 20, hi = key + 20;
			static BSTHandle out[8192];
			int n = bstFindRange(t.root, lo, hi, out, 8192);
			std::set<BSTHandle> got(out, out + n), want;
			for (auto it = ref.lower_bound(lo); it != ref.end() && it->first < hi; ++it)
				want.insert(it->second);
			ASSERT_EQ(got, want) << step;
		}
	}
	removeAll(&t);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(BstTest, PoolGrowsBy1024AndIsAllFreeAfterwards)
{
	HkAssertRecorder rec;
	BinarySearchTree t = {BST_INVALID_HANDLE, 0};
	bstInsert(&t, nullptr, 1);
	int base = bstPoolGetSize();
	EXPECT_EQ(base % 1024, 0);
	EXPECT_GE(base, 1024);
	std::vector<BSTHandle> hs;
	gPrinted.clear();
	printfSetHook(capturePrint);
	for (int i = 0; i < base; i++) {
		hs.push_back(bstInsert(&t, (void *)(intptr_t)i, i));
		if (i == base - 3) { // the pool still has free records: nothing said yet
			EXPECT_EQ(gPrinted, "");
		}
	}
	printfSetHook(nullptr);
	EXPECT_EQ(bstPoolGetSize(), base + 1024); // moved and grown
	// One line for the one growth, with the new total.
	EXPECT_EQ(gPrinted, "Now have " + std::to_string(base + 1024) + " BST handles\n");
	bstValidate(&t);
	for (int i = 0; i < base; i += 97)
		EXPECT_EQ(BSTNodeFromHandle(hs[i])->key, i);
	BinarySearchTree one = {BST_INVALID_HANDLE, 0};
	bstInsert(&one, nullptr, 7);
	bstValidate(&one);
	removeAll(&one);
	removeAll(&t);
	bstValidatePool();
	EXPECT_EQ(rec.count(), 0);
	bstTestRun(3000);
	bstValidatePool();
	EXPECT_EQ(rec.count(), 0);
}

// Over many growths (some within the block, some moving it) the pool still
// grows by 1024 records at a time, the free list reaches every new record
// and every node keeps its key and data.
TEST_F(BstTest, ManyGrowthsStepBy1024AndKeepEveryNode)
{
	HkAssertRecorder rec;
	BinarySearchTree t = {BST_INVALID_HANDLE, 0};
	std::vector<BSTHandle> hs;
	std::vector<int> sizes;
	int base = bstPoolGetSize();
	for (int i = 0; i < 9 * 1024 + 5; i++) {
		hs.push_back(bstInsert(&t, (void *)(intptr_t)(i * 3), (i * 7919) % 10007));
		if (sizes.empty() || sizes.back() != bstPoolGetSize())
			sizes.push_back(bstPoolGetSize());
	}
	for (size_t k = 1; k < sizes.size(); k++)
		EXPECT_EQ(sizes[k] - sizes[k - 1], 1024) << k;
	EXPECT_GE(bstPoolGetSize(), 9 * 1024 + 5);
	EXPECT_LE(bstPoolGetSize(), base + 10 * 1024);
	bstValidate(&t);
	for (size_t i = 0; i < hs.size(); i++) {
		ASSERT_EQ(BSTNodeFromHandle(hs[i])->key, (int)((i * 7919) % 10007)) << i;
		ASSERT_EQ(BSTNodeFromHandle(hs[i])->data, (void *)(intptr_t)(i * 3)) << i;
	}
	removeAll(&t);
	bstValidatePool();
	EXPECT_EQ(rec.count(), 0);
}

// A corrupt tree deeper than the search stacks: the stack assertions fire
// and nothing is written past the stacks. The nodes go back to the pool.
TEST_F(BstTest, ZzCorruptDeepTreeNeverOverrunsTheStacks)
{
	const int kDepth = 2100;
	std::vector<BSTHandle> chain(kDepth), leaf(kDepth);
	for (int i = 0; i < kDepth; i++) {
		BinarySearchTree a = {BST_INVALID_HANDLE, 0}, b = {BST_INVALID_HANDLE, 0};
		chain[i] = bstInsert(&a, nullptr, 0);
		leaf[i] = bstInsert(&b, nullptr, 0);
	}
	for (int i = 0; i < kDepth; i++) {
		BSTNode *n = BSTNodeFromHandle(chain[i]);
		n->hLeftChild = i + 1 < kDepth ? chain[i + 1] : BST_INVALID_HANDLE;
		n->hRightChild = leaf[i];
	}
	BinarySearchTree t = {chain[0], 0};
	HkAssertRecorder rec;
	static BSTHandle out[8192];
	int n = bstFindRange(t.root, 0, 1, out, 8192);
	EXPECT_GT(rec.count(), 0);
	EXPECT_STREQ(rec.last().expr, "iCurDepth < 2048");
	EXPECT_GE(n, 2048);
	rec.clear();
	BSTSearcher s;
	bstSearcherBegin(&s, &t, 0, 1);
	int got = 0;
	while (bstSearcherNext(&s) != BST_INVALID_HANDLE && got < 10000)
		got++;
	EXPECT_STREQ(rec.last().expr, "pSearcher->iCurDepth < 2048");
	EXPECT_LE(s.iCurDepth, 2048);
	EXPECT_GT(got, 0);
	for (int i = 0; i < kDepth; i++) {
		for (BSTHandle h : {chain[i], leaf[i]}) {
			BSTNode *node = BSTNodeFromHandle(h);
			node->hLeftChild = node->hRightChild = BST_INVALID_HANDLE;
			BinarySearchTree alone = {h, 0};
			bstRemove(&alone, h);
		}
	}
	bstValidatePool();
}

} // namespace
