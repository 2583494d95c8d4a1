// AssociationList: callbacks in order, the kind assertion, removal through
// an iterator without skipping, alHasOneAssociation, destroy.
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "associationlist.h"
#include "earray.h"

namespace {

// Joins small groups of lists by associations and checks which callbacks fire, in what order and
// with whose user data. Each Owner is the user pointer of its own list, so a callback can append a
// short entry with that owner's name to one log string, which the tests compare as text. gLog is
// protected in the fixture, so the free callbacks reach it through gLogPtr, which each test sets
// before its first alCreate. SetUp empties the log.
class AssociationListTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		gLog.clear();
	}
	static std::string gLog;
};
std::string AssociationListTest::gLog;

// alCreate fills list through its address and alDestroy nulls it, so a callback can read from its
// owner whether the variable is still set.
struct Owner {
	const char *name;
	AssociationList *list;
};

std::string *gLogPtr;
void onEmpty(void *user, AssociationList *l) { *gLogPtr += std::string("E:") + ((Owner *)user)->name + " "; }
// Adds "!" after the value when any of the node's four links is still set. An entry such as "R:p:7
// " without the mark therefore shows that the node was off both lists before the call.
void onRemove(void *user, AssociationList *l, AssociationNode *n, uint32_t v)
{
	*gLogPtr += std::string("R:") + ((Owner *)user)->name + ":" + std::to_string(v) + (n->node1.next || n->node1.prev || n->node2.next || n->node2.prev ? "!" : "") + " ";
}
void onNotify(void *user, AssociationList *l, AssociationNode *n) { *gLogPtr += std::string("N:") + ((Owner *)user)->name + " "; }

// The flag in the last member decides the side: {1} is for the first list given to
// alAddAssociation, {0} in kSecondary for the second.
const AssociationListType kPrimary = {onEmpty, onNotify, onRemove, nullptr, {1}};
const AssociationListType kSecondary = {onEmpty, onNotify, onRemove, nullptr, {0}};

TEST_F(AssociationListTest, CallbacksInOrderAndBothSidesUpdated)
{
	gLogPtr = &gLog;
	Owner p = {"p", nullptr}, s1 = {"s1", nullptr}, s2 = {"s2", nullptr};
	alCreate(&p.list, &p, &kPrimary);
	alCreate(&s1.list, &s1, &kSecondary);
	alCreate(&s2.list, &s2, &kSecondary);
	AssociationNode *a = nullptr, *b = nullptr;
	alAddAssociation(&a, p.list, s1.list, 7);
	alAddAssociation(&b, p.list, s2.list, 8);
	EXPECT_EQ(alCount(p.list), 2);
	EXPECT_FALSE(alHasOneAssociation(p.list));
	EXPECT_TRUE(alHasOneAssociation(s1.list));
	AssociationList *other = nullptr;
	uint32_t v = 0;
	ASSERT_EQ(alGetFirst(p.list, &other, &v), 1); // the newest first
	EXPECT_EQ(other, s2.list);
	EXPECT_EQ(v, 8u);
	ASSERT_EQ(alGetFirst(s1.list, &other, &v), 1);
	EXPECT_EQ(other, p.list);
	void *u1, *u2;
	alNodeGetUserData(a, &u1, &u2);
	EXPECT_EQ(u1, &p);
	EXPECT_EQ(u2, &s1);
	// Follows p.list from the newest node but calls the callback of the list at the other end, so
	// s2 comes before s1 and p is not logged.
	alNotifyAll(p.list);
	EXPECT_EQ(gLog, "N:s2 N:s1 ");
	gLog.clear();
	// onRemove of the primary side (node already off both lists), then
	// onEmpty of the secondary list that became empty.
	EXPECT_EQ(alRemoveAssociation(a), 1);
	EXPECT_EQ(gLog, "R:p:7 E:s1 ");
	EXPECT_EQ(alCount(p.list), 1);
	gLog.clear();
	alRemoveAssociation(b); // both lists empty: primary first
	EXPECT_EQ(gLog, "R:p:8 E:p E:s2 ");
	EXPECT_EQ(alRemoveAssociation(nullptr), 0);
	EXPECT_TRUE(alIsEmpty(p.list));
	EXPECT_TRUE(alIsEmpty(nullptr));
	alDestroy(&p.list);
	alDestroy(&s1.list);
	alDestroy(&s2.list);
	EXPECT_EQ(p.list, nullptr);
}

void onEmptyCheckNull(void *user, AssociationList *l) { gLogPtr->append(((Owner *)user)->list ? "set " : "null "); }
const AssociationListType kPrimaryNullCheck = {onEmptyCheckNull, nullptr, nullptr, nullptr, {1}};

TEST_F(AssociationListTest, DestroyEmptiesWithTheVariableAlreadyNull)
{
	gLogPtr = &gLog;
	Owner p = {"p", nullptr}, s = {"s", nullptr};
	alCreate(&p.list, &p, &kPrimaryNullCheck);
	alCreate(&s.list, &s, &kSecondary);
	alAddAssociation(nullptr, p.list, s.list, 1);
	alAddAssociation(nullptr, p.list, s.list, 2);
	alDestroy(&p.list);
	// s loses two associations but logs "E:s" once, since its list is empty only after the second
	// removal.
	EXPECT_EQ(gLog, "null E:s "); // the last removal empties p, then s
	EXPECT_TRUE(alIsEmpty(s.list));
	alDestroy(&s.list);
}

TEST_F(AssociationListTest, KindAssertionAndMissingList)
{
	HkAssertRecorder rec;
	gLogPtr = &gLog;
	Owner p1 = {"p1", nullptr}, p2 = {"p2", nullptr};
	alCreate(&p1.list, &p1, &kPrimary);
	alCreate(&p2.list, &p2, &kPrimary);
	AssociationNode *n = (AssociationNode *)1;
	alAddAssociation(&n, p1.list, p2.list, 1);
	EXPECT_STREQ(rec.last().expr, "al1 && al1->listType && al1->listType->flags.isPrimary && al2 && al2->listType && !al2->listType->flags.isPrimary");
	alRemoveAssociation(n); // it went on: remove it again
	// n still holds the address of the removed node, so null afterwards shows that the call writes
	// the variable even when it makes no association.
	alAddAssociation(&n, p1.list, nullptr, 1);
	EXPECT_EQ(n, nullptr);
	EXPECT_TRUE(alIsEmpty(p1.list));
	alDestroy(&p1.list);
	alDestroy(&p2.list);
}

TEST_F(AssociationListTest, IteratorRemovalVisitsEveryOtherNode)
{
	gLogPtr = &gLog;
	Owner p = {"p", nullptr};
	Owner s[5] = {{"s0", nullptr}, {"s1", nullptr}, {"s2", nullptr}, {"s3", nullptr}, {"s4", nullptr}};
	alCreate(&p.list, &p, &kPrimary);
	for (int i = 0; i < 5; i++) {
		alCreate(&s[i].list, &s[i], &kSecondary);
		alAddAssociation(nullptr, p.list, s[i].list, (uint32_t)i);
	}
	std::vector<uint32_t> seen;
	AssociationListIterator *it = nullptr;
	alIterCreate(&it, p.list);
	ASSERT_NE(it, nullptr);
	// True although p.list has five nodes; the other list of the current node, s[4], has just this
	// one association.
	EXPECT_TRUE(alIterIsOnlyAssociation(it));
	uint32_t v;
	AssociationList *other;
	while (it && alIterGetOther(it, &other, &v)) {
		seen.push_back(v);
		// Values 4, 2 and 0 go while 3 and 1 stay, so the walk has to survive a removal at the
		// start, in the middle and at the end.
		if (v % 2 == 0) {
			EXPECT_EQ(alIterRemoveCurrent(it), 1);
			EXPECT_EQ(alIterGetOther(it, &other, &v), 0); // until the next step
			EXPECT_EQ(alIterRemoveCurrent(it), 0);
		}
		alIterNext(&it);
	}
	EXPECT_EQ(it, nullptr);
	EXPECT_EQ(seen, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
	EXPECT_EQ(alCount(p.list), 2);
	alIterCreate(&it, p.list);
	void *ud;
	ASSERT_EQ(alIterGetOtherUserData(it, &ud), 1);
	EXPECT_EQ(ud, &s[3]);
	EXPECT_EQ(alIterSetValue(it, 33), 1);
	alIterDestroy(&it);
	EXPECT_EQ(it, nullptr);
	alIterCreate(&it, s[0].list); // no associations: no iterator
	EXPECT_EQ(it, nullptr);
	alDestroy(&p.list);
	for (Owner &o : s)
		alDestroy(&o.list);
}

} // namespace
