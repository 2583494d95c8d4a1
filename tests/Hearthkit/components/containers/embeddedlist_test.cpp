// EmbeddedList: a table of operation sequences for the circular list, the
// singly linked form, and the checks for missing arguments and linked
// elements.
#include <stddef.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "embeddedlist.h"

namespace {

struct Elem {
	char name;
	int pad;
	void *links[2];   // prev, next
	void *slink;      // the singly linked form's next
};

struct Fixture {
	Elem e[5];
	EmbeddedList list;
	Fixture()
	{
		for (int i = 0; i < 5; i++)
			e[i] = Elem{(char)('A' + i), 0, {nullptr, nullptr}, nullptr};
		list.head = nullptr;
		list.offset = offsetof(Elem, links);
	}
	Elem *at(char c) { return &e[c - 'A']; }
	// Forward from the head, checking every back link on the way.
	std::string order()
	{
		std::string s;
		if (!list.head)
			return s;
		Elem *h = (Elem *)list.head, *x = h;
		do {
			Elem *next = (Elem *)x->links[1];
			if (!next || next->links[0] != x)
				return s + "!";
			s += x->name;
			x = next;
		} while (x != h && s.size() < 10);
		return s;
	}
};

// Ops: "h X" add head, "t X" add tail, "b X Y" insert X before Y, "a X Y"
// insert X after Y, "r X" remove, "H" remove head, "T" remove tail.
struct Case { const char *ops; const char *expect; const char *removed; };

TEST(EmbeddedList, OperationTable)
{
	Case cases[] = {
		{"hA", "A", ""},
		{"hA hB hC", "CBA", ""},
		{"tA tB tC", "ABC", ""},
		{"tA tC bBC", "ABC", ""},
		{"tA tB bCA", "CAB", ""},   // before the head: new head
		{"tA tB aCB", "ABC", ""},   // after the tail: appended, head stays
		{"tA tB tC rB", "AC", ""},
		{"tA tB tC rA", "BC", ""},  // the head removed: its next leads
		{"tA rA", "", ""},          // the only element: empty
		{"tA tB tC H", "BC", "A"},
		{"tA tB tC T", "AB", "C"},
		{"tA T", "", "A"},          // remove tail of one: empty, returns it
		{"H T", "", "--"},           // empty list: nothing
	};
	for (const Case &c : cases) {
		Fixture f;
		std::string removed;
		for (const char *p = c.ops; *p; p++) {
			switch (*p) {
			case 'h': embeddedListAddHead(&f.list, f.at(*++p)); break;
			case 't': embeddedListAddTail(&f.list, f.at(*++p)); break;
			case 'b': { Elem *x = f.at(*++p); embeddedListInsertBefore(&f.list, f.at(*++p), x); break; }
			case 'a': { Elem *x = f.at(*++p); embeddedListInsertAfter(&f.list, f.at(*++p), x); break; }
			case 'r': embeddedListRemove(&f.list, f.at(*++p)); break;
			case 'H': { Elem *x = (Elem *)embeddedListRemoveHead(&f.list); removed += x ? x->name : '-'; break; }
			case 'T': { Elem *x = (Elem *)embeddedListRemoveTail(&f.list); removed += x ? x->name : '-'; break; }
			default: break;
			}
		}
		EXPECT_EQ(f.order(), c.expect) << c.ops;
		EXPECT_EQ(removed, c.removed) << c.ops;
		for (int i = 0; i < 5; i++) {
			bool listed = f.order().find(f.e[i].name) != std::string::npos;
			EXPECT_EQ(embeddedListContains(&f.list, &f.e[i]), listed) << c.ops << " " << f.e[i].name;
			if (!listed) { // off every list: both links null
				EXPECT_TRUE(!f.e[i].links[0] && !f.e[i].links[1]) << c.ops;
			}
		}
	}
}

TEST(EmbeddedList, ChecksAndMissingArguments)
{
	HkAssertRecorder rec;
	Fixture f;
	embeddedListAddTail(&f.list, f.at('A'));
	embeddedListAddTail(&f.list, f.at('A')); // already linked
	EXPECT_STREQ(rec.last().expr, "(*(void**)((unsigned char*)(node)+(list->offset)+sizeof(void*))) == ((void *)0)");
	rec.clear();
	embeddedListAddHead(nullptr, f.at('B'));
	EXPECT_STREQ(rec.last().expr, "list && node");
	embeddedListAddHead(&f.list, nullptr);
	embeddedListRemove(&f.list, nullptr);
	EXPECT_STREQ(rec.last().expr, "list && list->head && node");
	embeddedListInsertBefore(&f.list, nullptr, f.at('B'));
	embeddedListInsertAfter(&f.list, f.at('A'), nullptr);
	EXPECT_STREQ(rec.last().expr, "list && list->head && prevNode && node");
	EXPECT_EQ(embeddedListRemoveHead(nullptr), nullptr);
	EXPECT_FALSE(embeddedListContains(&f.list, nullptr));
	EXPECT_EQ(rec.asserts(), 7);
	// Removing an element that is on no list reports and touches nothing.
	rec.clear();
	embeddedListRemove(&f.list, f.at('C'));
	EXPECT_STREQ(rec.at(0).expr, "(*(void**)((unsigned char*)(node)+(list->offset)+sizeof(void*))) != ((void *)0)");
	EXPECT_EQ(f.order(), "A");
}

TEST(EmbeddedSList, PushPopInsertRemove)
{
	Fixture f;
	f.list.offset = offsetof(Elem, slink);
	EXPECT_EQ(embeddedSListPop(&f.list), nullptr); // empty: nothing changes
	EXPECT_EQ(f.list.head, nullptr);
	embeddedSListPush(&f.list, f.at('C'));
	embeddedSListPush(&f.list, f.at('A'));
	embeddedSListInsertAfter(&f.list, f.at('A'), f.at('B'));
	embeddedSListInsertAfter(&f.list, f.at('C'), f.at('D'));
	auto order = [&]() {
		std::string s;
		for (Elem *x = (Elem *)f.list.head; x; x = (Elem *)x->slink)
			s += x->name;
		return s;
	};
	EXPECT_EQ(order(), "ABCD");
	embeddedSListRemove(&f.list, f.at('C'));
	EXPECT_EQ(f.at('C')->slink, nullptr);
	EXPECT_EQ(order(), "ABD");
	embeddedSListRemove(&f.list, f.at('A'));
	EXPECT_EQ(order(), "BD");
	Elem *p = (Elem *)embeddedSListPop(&f.list);
	EXPECT_EQ(p->name, 'B');
	EXPECT_EQ(p->slink, nullptr);
	EXPECT_EQ(order(), "D");
}

} // namespace
