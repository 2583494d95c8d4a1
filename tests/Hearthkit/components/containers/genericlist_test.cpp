// GenericList: a table of operation sequences, both sorts (stability of the
// insertion sort), copying members in place, validation counts.
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "genericlist.h"

namespace {

class GenericListTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

struct Item {
	GenericListLinks links;
	int key;
	char tag;
};

// Returns the tags from head to tail, ending in "!" at the first member whose back link is wrong,
// so one string comparison checks both directions.
std::string order(Item *head)
{
	std::string s;
	Item *prev = nullptr;
	for (Item *x = head; x; x = (Item *)x->links.next) {
		if (x->links.prev != prev)
			return s + "!";
		s += x->tag;
		prev = x;
	}
	return s;
}

// The new member becomes the head, so members are added last first: c, b, a reads "abc".
Item *add(Item **head, char tag, int key)
{
	Item *x = (Item *)listAddNewMember(head, sizeof(Item));
	x->tag = tag;
	x->key = key;
	return x;
}

// The qsort form: the arguments point at array slots that hold Item pointers, hence one more
// dereference than in comesAfter.
int cmpSlots(const void *a, const void *b)
{
	return (*(Item *const *)a)->key - (*(Item *const *)b)->key;
}
// Strictly greater, so equal keys answer 0 and the insertion sort leaves them in place; with >= it
// would swap ties and lose its stability.
int comesAfter(void *a, void *b) { return ((Item *)a)->key > ((Item *)b)->key; }

TEST_F(GenericListTest, BuildRemoveFreeAndAppend)
{
	Item *head = nullptr;
	Item *c = add(&head, 'c', 3);
	Item *b = add(&head, 'b', 2);
	Item *a = add(&head, 'a', 1);
	EXPECT_EQ(order(head), "abc");
	EXPECT_EQ(listLength(head), 3);
	EXPECT_TRUE(listContains(head, b));
	// Removing unlinks without freeing, which is why a can be added again below, whereas
	// listFreeMember gives up b for good.
	EXPECT_EQ(listRemoveMember(a, (void **)&head), a); // the head moves
	EXPECT_EQ(order(head), "bc");
	EXPECT_TRUE(!a->links.next && !a->links.prev);
	listAddMember((void **)&head, a);
	listFreeMember(b, (void **)&head);
	EXPECT_EQ(order(head), "ac");
	listAddMember((void **)&head, nullptr);
	EXPECT_EQ(listLength(head), 2);
	listValidate((void **)&head, 2);
	listClearList((void **)&head);
	EXPECT_EQ(head, nullptr);
	(void)c;

	// Building in order through the append cursor.
	Item items[3] = {};
	Item *first = nullptr, *cur = nullptr;
	for (int i = 0; i < 3; i++) {
		items[i].tag = (char)('x' + i);
		// The cursor moves to the member just appended, so the first one has to be caught after
		// the first call or the head is lost.
		listAppendAfter((void **)&cur, &items[i]);
		if (!first)
			first = cur;
	}
	EXPECT_EQ(order(first), "xyz");
}

TEST_F(GenericListTest, SortsAndStability)
{
	struct Case { const char *tags; const int keys[6]; const char *stable; };
	// First row: f has 0, b and d tie at 1 and keep their order, c has 2, a and e tie at 3, which
	// gives "fbdcae".
	Case cases[] = {
		{"abcdef", {3, 1, 2, 1, 3, 0}, "fbdcae"},
		{"abcdef", {1, 1, 1, 1, 1, 1}, "abcdef"},
		{"abcdef", {6, 5, 4, 3, 2, 1}, "fedcba"},
		{"abcdef", {1, 2, 3, 4, 5, 6}, "abcdef"},
	};
	for (const Case &c : cases) {
		Item *head = nullptr;
		for (int i = 5; i >= 0; i--)
			add(&head, c.tags[i], c.keys[i]);
		head = (Item *)listInsertionSort(head, comesAfter);
		EXPECT_EQ(order(head), c.stable);
		listValidate((void **)&head, 6);
		// qsort order: keys ascending (equal keys in any order).
		listSort((void **)&head, cmpSlots);
		std::string o = order(head);
		ASSERT_EQ(o.size(), 6u);
		int last = -1;
		for (Item *x = head; x; x = (Item *)x->links.next) {
			EXPECT_GE(x->key, last);
			last = x->key;
		}
		listClearList((void **)&head);
	}
	Item one = {};
	Item *h = &one;
	EXPECT_EQ(listInsertionSort(h, comesAfter), &one);
	listSort((void **)&h, cmpSlots);
	EXPECT_EQ(h, &one);
}

TEST_F(GenericListTest, CopyKeepsThePlaceClearKeepsLinksValidateCounts)
{
	Item *head = nullptr;
	add(&head, 'c', 3);
	Item *b = add(&head, 'b', 2);
	add(&head, 'a', 1);
	Item outside = {};
	outside.tag = 'z';
	outside.key = 26;
	// The links of outside are null, so copying all of sizeof(Item) blindly would cut the list at
	// b. "azc" shows that only the payload was taken over.
	listCopyMember(b, &outside, sizeof(Item));
	EXPECT_EQ(order(head), "azc");
	EXPECT_EQ(b->key, 26);
	listClearMember(b, sizeof(Item));
	EXPECT_EQ(b->key, 0);
	EXPECT_EQ(listLength(head), 3);
	HkAssertRecorder rec;
	listValidate((void **)&head, 4);
	EXPECT_STREQ(rec.last().expr, "count == realcount");
	Item *empty = nullptr;
	listValidate((void **)&empty, 1);
	EXPECT_STREQ(rec.last().expr, "!count");
	listClearList((void **)&head);
}

} // namespace
