// ImbeddedList: nodes moving between lists, removal, clearing and
// destruction leaving nodes free, iteration, the devasserts.
#include <string>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "imbeddedlist.h"

namespace {

class ImbeddedListTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

// Nodes store the address of a char here, not a copy, so the array has to outlive them.
char gData[5] = {'A', 'B', 'C', 'D', 'E'};

// Collects the data through the iterator, then checks the back links over the raw nodes and adds
// "!" on a mismatch. The loop ends on null data, so a node holding null would cut the walk short.
std::string order(ImbeddedList *l)
{
	std::string s;
	ImbeddedListNode *it;
	for (char *d = (char *)imbeddedListIterFirst(l, &it); d; d = (char *)imbeddedListIterNext(&it))
		s += *d;
	// Back links agree.
	for (ImbeddedListNode *n = l->pHead; n; n = n->pNext)
		if (n->pNext && n->pNext->pPrev != n)
			return s + "!";
	return s;
}

std::string gCleared;
// Receives the node's data, not the node; the collected string also records the order of the
// calls.
void clearCb(void *d) { gCleared += *(char *)d; }

TEST_F(ImbeddedListTest, MoveRemoveClearDestroy)
{
	ImbeddedList *a = imbeddedListCreate(), *b = imbeddedListCreate();
	ImbeddedListNode *n[5];
	for (int i = 0; i < 5; i++) {
		n[i] = imbeddedListNodeCreate(&gData[i]);
		EXPECT_TRUE(imbeddedListNodeIsFree(n[i]));
	}
	for (int i = 0; i < 4; i++)
		imbeddedListAddHead(a, n[i]);
	EXPECT_EQ(order(a), "DCBA");
	imbeddedListAddHead(a, n[1]); // already on this list: nothing
	EXPECT_EQ(order(a), "DCBA");
	// A node has a single pair of links and can be on one list at a time, so it must leave a
	// before it joins b.
	imbeddedListAddHead(b, n[1]); // moves
	EXPECT_EQ(order(a), "DCA");
	EXPECT_EQ(order(b), "B");
	EXPECT_TRUE(imbeddedListNodeIsInList(b, n[1]));
	EXPECT_FALSE(imbeddedListContains(a, n[1]));
	EXPECT_EQ(imbeddedListRemove(a, n[3]), n[2]); // the head: successor back
	EXPECT_EQ(order(a), "CA");
	EXPECT_EQ(imbeddedListRemove(a, n[0]), nullptr); // the last
	EXPECT_EQ(order(a), "C");
	EXPECT_EQ(imbeddedListRemove(nullptr, n[0]), nullptr);
	imbeddedListAddHead(a, n[4]);
	gCleared.clear();
	imbeddedListClear(a, clearCb);
	EXPECT_EQ(gCleared, "EC");
	EXPECT_EQ(a->pHead, nullptr);
	EXPECT_TRUE(imbeddedListNodeIsFree(n[4]));
	EXPECT_TRUE(n[2]->pNext == nullptr && n[2]->pPrev == nullptr);
	// A list does not own its nodes: destroying it only unlinks them, and each still needs its own
	// destroy.
	imbeddedListDestroy(b); // n[1] stays allocated and free
	EXPECT_TRUE(imbeddedListNodeIsFree(n[1]));
	EXPECT_EQ(n[1]->pData, &gData[1]);
	imbeddedListAddHead(a, n[1]);
	imbeddedListNodeDestroy(&n[1]); // removed first
	EXPECT_EQ(n[1], nullptr);
	EXPECT_EQ(a->pHead, nullptr);
	imbeddedListNodeDestroy(&n[1]); // null variable: nothing
	// n[1] is already null and is passed over; the others are on no list by now.
	for (int i = 0; i < 5; i++)
		imbeddedListNodeDestroy(&n[i]);
	imbeddedListDestroy(a);
}

TEST_F(ImbeddedListTest, WrongListAndNullIterator)
{
	HkAssertRecorder rec;
	ImbeddedList *a = imbeddedListCreate(), *b = imbeddedListCreate();
	ImbeddedListNode *x = imbeddedListNodeCreate(&gData[0]);
	ImbeddedListNode *y = imbeddedListNodeCreate(&gData[1]);
	imbeddedListAddHead(a, x);
	imbeddedListAddHead(a, y);
	// y is the head of a. Were the head of b adjusted instead, a would keep pointing at an
	// unlinked node.
	imbeddedListRemove(b, y); // reported, unlinked from the list that holds it
	EXPECT_GE(rec.count(), 1);
	EXPECT_EQ(order(a), "A");
	EXPECT_EQ(b->pHead, nullptr);
	rec.clear();
	EXPECT_EQ(imbeddedListIterFirst(a, nullptr), nullptr);
	EXPECT_EQ(rec.count(), 1);
	// x is still linked into a and gets unlinked by this call, so the nodes go before the lists.
	imbeddedListNodeDestroy(&x);
	imbeddedListNodeDestroy(&y);
	imbeddedListDestroy(a);
	imbeddedListDestroy(b);
}

} // namespace
