// String EArrays: case-insensitive finds, the bracketed buffer form, joins,
// de-duplication (which copy stays and which are freed), intersections, key
// sets, arrays of owned EStrings, and the set operations over structs.
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earraystrings.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "tokenstore.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

struct EArrayStringsTest : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

// Null elements become a visible marker, because a std::string must not be built from a null
// pointer.
std::vector<std::string> contents(char **arr)
{
	std::vector<std::string> v;
	for (int i = 0; i < eaSize(&arr); i++)
		v.push_back(arr[i] ? arr[i] : "<null>");
	return v;
}

// Stores the literals' own pointers without copying. Release the result with eaDestroy, which
// leaves the elements alone; freeing them would hit string literals.
char **literalArray(std::initializer_list<const char *> items)
{
	char **arr = nullptr;
	for (const char *s : items)
		eaPush(&arr, (char *)s);
	return arr;
}

TEST_F(EArrayStringsTest, Finds)
{
	char **arr = literalArray({"ABC", "abc", "abd"});
	// Case is ignored and the search runs from the front, so "ABC" at index 0 wins over the exact
	// match at index 1.
	EXPECT_EQ(eaFindString(&arr, "abc"), 0);
	EXPECT_EQ(eaFindString(&arr, "ABD"), 2);
	// A plain find compares whole strings, so the "ab" that begins all three elements is not a
	// match.
	EXPECT_EQ(eaFindString(&arr, "ab"), -1);
	EXPECT_EQ(eaFindString(&arr, nullptr), -1);
	EXPECT_EQ(eaFindString(nullptr, "abc"), -1);
	EXPECT_EQ(eaFindStringInArray(arr, "Abd"), 2);
	EXPECT_EQ(eaFindStringPrefix(arr, "aB"), 0);
	EXPECT_EQ(eaFindStringPrefix(arr, "abD"), 2);
	// The argument has to be a prefix of the element, not the reverse: "abcd" is longer than "abc"
	// and finds nothing, while an empty prefix matches the first element.
	EXPECT_EQ(eaFindStringPrefix(arr, "abcd"), -1);
	EXPECT_EQ(eaFindStringPrefix(arr, ""), 0);
	char **empty = nullptr;
	EXPECT_EQ(eaFindStringInArray(empty, "x"), -1);
	eaDestroy(&arr);
}

TEST_F(EArrayStringsTest, BufferAndJoin)
{
	char **arr = literalArray({"a", "b"});
	// The size includes the terminator. "(a, b)" has 6 characters, so 7 is the smallest size that
	// holds it whole; size 4 leaves room for "(a," and size 1 for the terminator alone.
	struct Case {
		int size;
		const char *out;
	} cases[] = {{16, "(a, b)"}, {1, ""}, {2, "("}, {3, "(a"}, {4, "(a,"}, {6, "(a, b"}, {7, "(a, b)"}};
	for (const Case &c : cases) {
		char buf[32];
		memset(buf, 'Z', sizeof(buf));
		EXPECT_EQ(eaStringsToBuffer(buf, c.size, arr), buf);
		EXPECT_STREQ(buf, c.out) << c.size;
		EXPECT_EQ(buf[c.size], 'Z') << c.size;  // nothing written beyond the size
	}
	char **none = nullptr;
	char buf[8];
	eaStringsToBuffer(buf, sizeof(buf), none);
	EXPECT_STREQ(buf, "()");

	char *joined = nullptr;
	eaJoinStrings(arr, " + ", &joined);
	EXPECT_STREQ(joined, "a + b");
	// Joining appends to the string already there, so the second result follows "a + b" directly.
	eaJoinStrings(arr, ",", &joined);
	EXPECT_STREQ(joined, "a + ba,b");
	estrDestroy(&joined);
	eaDestroy(&arr);
}

// Frees the test's tracked copies.
void freeAll(char ***arr)
{
	eaDestroyEx(arr, nullptr);
}

TEST_F(EArrayStringsTest, RemoveDuplicateStrings)
{
	char **arr = nullptr;
	const char *items[] = {"a", "A", "b", "a"};
	for (const char *s : items)
		eaPush(&arr, strdup(s));
	// The pointers are kept because text cannot tell the copies apart: index 0 and index 3 both
	// read "a", and the one at index 0 has to survive.
	char *first = arr[0], *b = arr[2];
	eaRemoveDuplicateStrings(&arr);
	ASSERT_EQ(eaSize(&arr), 2);
	EXPECT_EQ(arr[0], first);  // the first occurrence stays
	EXPECT_EQ(arr[1], b);
	freeAll(&arr);

	// The same input as EStrings, which go through their own remove and destroy calls instead of
	// those for plain strings.
	char **es = nullptr;
	for (const char *s : items)
		eaPush(&es, estrCreateFromStr(s));
	first = es[0];
	eaRemoveDuplicateEStrings(&es);
	ASSERT_EQ(eaSize(&es), 2);
	EXPECT_EQ(es[0], first);
	EXPECT_STREQ(es[1], "b");
	eaDestroyEString(&es);
	EXPECT_EQ(es, nullptr);
}

struct Item {
	int key;
	int value;
	int merged;
};

int sameKey(const Item *a, const Item *b)
{
	return a->key == b->key;
}

// x matches z and y matches z, but x does not match y.
int nearKey(const Item *a, const Item *b)
{
	// For keys 1, 3 and 2 the distances to 2 are both 1, but 1 and 3 are 2 apart, so the match is
	// not transitive.
	return abs(a->key - b->key) == 1;
}

Item *newItem(int key, int value)
{
	Item *it = (Item *)hkCalloc(1, sizeof(Item));
	it->key = key;
	it->value = value;
	return it;
}

TEST_F(EArrayStringsTest, StructDuplicates)
{
	// The recorder is set up before the first removal so that its final count covers the frees of
	// both the remove and the merge steps.
	HkAssertRecorder rec;
	Item **arr = nullptr;
	Item *a1 = newItem(1, 10), *b = newItem(2, 20), *a2 = newItem(1, 30);
	eaPush(&arr, a1);
	eaPush(&arr, b);
	eaPush(&arr, a2);
	// Unlike the string version, which keeps the first copy, this one frees a1 and keeps a2, so
	// the survivor's position changes as well.
	eaRemoveDuplicatesEx(&arr, sameKey, nullptr);
	ASSERT_EQ(eaSize(&arr), 2);
	EXPECT_EQ(arr[0], b);
	EXPECT_EQ(arr[1], a2);  // the last occurrence stays
	eaDestroyEx(&arr, nullptr);

	// Keys 1 (x), 3 (y), 2 (z): z merges into x only and is destroyed once.
	Item *x = newItem(1, 0), *y = newItem(3, 0), *z = newItem(2, 0);
	eaPush(&arr, x);
	eaPush(&arr, y);
	eaPush(&arr, z);
	eaMergeDuplicates(&arr, nearKey, nullptr);
	ASSERT_EQ(eaSize(&arr), 2);
	EXPECT_EQ(arr[0], x);
	EXPECT_EQ(arr[1], y);
	eaDestroyEx(&arr, nullptr);
	EXPECT_EQ(rec.count(), 0);  // no double free reported

	// Adjacent identical pointers.
	int v[3];
	int **p = nullptr;
	// The ints are never read; their addresses are what is compared. Just neighbouring repeats
	// collapse, so the later &v[0] after &v[1] stays and seven entries become four.
	int *seq[] = {&v[0], &v[0], &v[1], &v[0], &v[2], &v[2], &v[2]};
	for (int *e : seq)
		eaPush(&p, e);
	eaRemoveAdjacentDuplicates(&p);
	ASSERT_EQ(eaSize(&p), 4);
	EXPECT_EQ(p[0], &v[0]);
	EXPECT_EQ(p[1], &v[1]);
	EXPECT_EQ(p[2], &v[0]);
	EXPECT_EQ(p[3], &v[2]);
	eaDestroy(&p);
}

TEST_F(EArrayStringsTest, IntersectStrings)
{
	char **a = literalArray({"x", "y", "x"});
	char **b = literalArray({"X"});
	char **dst = literalArray({"old"});
	// The old destination content is dropped, "x" appears once although a holds it twice, and the
	// spelling comes from a rather than from b. The return value is the new size.
	EXPECT_EQ(eaIntersectStrings(&dst, a, b), 1);
	EXPECT_EQ(contents(dst), (std::vector<std::string>{"x"}));
	char **none = nullptr;
	EXPECT_EQ(eaIntersectStrings(&dst, a, none), 0);
	eaDestroy(&a);
	eaDestroy(&b);
	eaDestroy(&dst);
}

const void *keyOfItem(const Item *it)
{
	// The key is the number itself carried in a pointer; nothing may dereference it.
	return (const void *)(intptr_t)it->key;
}

TEST_F(EArrayStringsTest, KeySets)
{
	// Items 1 and 3 share key 2 but are different structs, so they match by key and differ by
	// address. The two halves of the test rest on this.
	Item items[5] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {5, 0, 0}};
	Item **src = nullptr, **other = nullptr, **diff = nullptr, **both = nullptr;
	for (int i = 0; i < 3; i++)
		eaPush(&src, &items[i]);
	eaPush(&other, &items[3]);
	eaPush(&other, &items[4]);
	// By key: source key 2 is among the other's keys.
	eaDifferenceByKey(&src, keyOfItem, &other, keyOfItem, &diff);
	eaIntersectionByKey(&src, keyOfItem, &other, keyOfItem, &both);
	ASSERT_EQ(eaSize(&diff), 2);
	EXPECT_EQ(diff[0], &items[0]);
	EXPECT_EQ(diff[1], &items[2]);
	ASSERT_EQ(eaSize(&both), 1);
	EXPECT_EQ(both[0], &items[1]);
	// Without key functions the elements themselves are the keys, and the
	// destination is appended to.
	eaPush(&other, &items[0]);
	// Now addresses decide: items[0] is in both arrays and drops out, while items[1] stays because
	// items[3] is another struct. The two results follow the two from the first call.
	eaDifferenceByKey(&src, nullptr, &other, nullptr, &diff);
	ASSERT_EQ(eaSize(&diff), 4);
	EXPECT_EQ(diff[2], &items[1]);
	EXPECT_EQ(diff[3], &items[2]);
	eaDestroy(&src);
	eaDestroy(&other);
	eaDestroy(&diff);
	eaDestroy(&both);
}

TEST_F(EArrayStringsTest, OwnedEStrings)
{
	char **es = nullptr;
	// Growing fills the new slots with empty, allocated EStrings, not nulls, so they can be
	// written to at once.
	eaSetSizeEString(&es, 3);
	ASSERT_EQ(eaSize(&es), 3);
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(es[i], nullptr);
		EXPECT_EQ(estrLength(&es[i]), 0u);
		EXPECT_EQ(estrGetAllocSize(&es[i]), 64u);
	}
	estrCopy2(&es[2], "gone");
	eaSetSizeEString(&es, 1);
	EXPECT_EQ(eaSize(&es), 1);
	// A negative size acts as zero.
	eaSetSizeEString(&es, -5);
	EXPECT_EQ(eaSize(&es), 0);

	char **src = nullptr;
	eaPush(&src, estrCreateFromStr("one"));
	eaPush(&src, (char *)nullptr);
	eaPush(&src, estrCreateFromStr("three"));
	char **dst = nullptr;
	// The destination starts longer than the source, so the copy also has to cut it from 5 to 3.
	eaSetSizeEString(&dst, 5);
	estrCopy2(&dst[1], "kept");
	eaCopyEStrings(&src, &dst);
	ASSERT_EQ(eaSize(&dst), 3);
	EXPECT_STREQ(dst[0], "one");
	EXPECT_STREQ(dst[1], "kept");  // a null source leaves the slot's string
	EXPECT_STREQ(dst[2], "three");
	// The copy must own its strings, since both arrays destroy theirs at the end.
	EXPECT_NE(dst[0], src[0]);

	char **emptySrc = nullptr, **nullDst = nullptr;
	// Copying an empty source into a null destination does not allocate an array.
	eaCopyEStrings(&emptySrc, &nullDst);
	EXPECT_EQ(nullDst, nullptr);

	eaClearEString(&dst);
	EXPECT_EQ(eaSize(&dst), 0);
	// Clearing drops the strings but keeps the array storage; destroying also resets the pointer
	// to null.
	EXPECT_NE(dst, nullptr);
	eaDestroyEString(&dst);
	eaDestroyEString(&src);
	eaDestroyEString(&es);
	EXPECT_EQ(dst, nullptr);
	EXPECT_EQ(src, nullptr);
}

}  // namespace

// ---- Struct elements --------------------------------------------------------

extern int giCurAutoRunStep;

namespace {

struct SetRec {
	int id;     // key
	int kind;   // what the predicates compare
	char *note; // merged when set in a later duplicate
	uint32_t *used;
	int usedSize;
};
int gSetRecDeInits;
// The table test compares the number of these event 6 calls with its destroyed column. The pointer
// is nulled after the free so that a repeated call cannot free the bits twice.
int setRecFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 && structptr) {
		gSetRecDeInits++;
		SetRec *r = (SetRec *)structptr;
		if (r->used)
			memTrackFree(r->used, MEMTRACK_BLOCK_ORDINARY); // no field type owns the bits
		r->used = nullptr;
	}
	return 1;
}
// clang-format off
ParseTable parse_SetRec[] = {
	{ "SetRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SetRec), (intptr_t)setRecFixup, NULL, 0, NULL },
	{ "id",     TOK_INT_X | TOK_KEY, offsetof(SetRec, id), 0, NULL, 0, NULL },
	{ "kind",   TOK_INT_X, offsetof(SetRec, kind), 0, NULL, 0, NULL },
	{ "note",   TOK_STRING_X | TOK_INDIRECT, offsetof(SetRec, note), 0, NULL, 0, NULL },
	{ "used",   TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(SetRec, used), offsetof(SetRec, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct StructSetTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		// SetUp runs before each test, but the table is registered once per process.
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_SetRec, sizeof(SetRec), "SetRec", setRecFixup, __FILE__);
		}
		gSetRecDeInits = 0;
	}
};

// These are row indexes into parse_SetRec, where row 0 is the info row and id is row 1. Moving a
// row in the table means changing them.
enum { SETREC_KIND = 2, SETREC_NOTE = 3 };
// A negative kind is stored as its value and marked set, with a note.
SetRec *rec(int id, int kind)
{
	SetRec *r = (SetRec *)StructCreate(parse_SetRec);
	r->id = id;
	r->kind = kind < 0 ? -kind : kind;
	// Fields assigned directly are not marked as set, and a merge passes over unmarked fields.
	// Hence records with a positive kind change nothing in the one they merge into.
	if (kind < 0) {
		r->note = StructAllocString(("from " + std::to_string(id)).c_str());
		StructSetFieldSpecified(parse_SetRec, SETREC_KIND, r, 1);
		StructSetFieldSpecified(parse_SetRec, SETREC_NOTE, r, 1);
	}
	return r;
}
// Writes id:kind in array order, with the note in brackets, so one string comparison checks order,
// values and merged notes.
std::string recs(SetRec **a)
{
	std::string s;
	for (int i = 0; i < eaSize(&a); i++) {
		s += (i ? " " : "") + std::to_string(a[i]->id) + ":" + std::to_string(a[i]->kind);
		if (a[i]->note)
			s += std::string("(") + a[i]->note + ")";
	}
	return s;
}
// Whole-struct equality through the struct comparison.
int sameStruct(const void *a, const void *b) { return StructCompare(parse_SetRec, a, b, 0, 0, 0) == 0; }
// kinds within 1 of each other match: 1 ~ 2 and 2 ~ 3 but not 1 ~ 3.
int nearKind(const void *a, const void *b)
{
	int d = ((const SetRec *)a)->kind - ((const SetRec *)b)->kind;
	return d >= -1 && d <= 1;
}
// Packs the kind into a pointer as the key, so records with different ids can match.
const void *kindKey(const void *e) { return (const void *)(intptr_t)((const SetRec *)e)->kind; }

TEST_F(StructSetTest, Table)
{
	enum Op { REMOVE_DUPS, MERGE_DUPS, DIFFERENCE, INTERSECTION };
	struct Case {
		const char *name;
		Op op;
		std::vector<std::pair<int, int>> src, other; // id:kind
		// An indexed destination orders its elements by the key field id: the difference 3:1, 2:3
		// comes out as 2:3 3:1.
		bool indexedDest;
		const char *result; // the array after the call (REMOVE/MERGE) or the destination
		int destroyed;
	};
	// In the first merge case, kind 2 is within 1 of both 1:1 and 2:3. It goes into 1:1 and is
	// destroyed once, and as its kind is unmarked, 1:1 keeps kind 1.
	const Case cases[] = {
		{"last of each group stays", REMOVE_DUPS, {{1, 5}, {2, 6}, {1, 5}}, {}, false, "2:6 1:5", 1},
		{"three equal", REMOVE_DUPS, {{4, 5}, {4, 5}, {2, 1}, {4, 5}}, {}, false, "2:1 4:5", 2},
		{"equal keys, other fields differ", REMOVE_DUPS, {{1, 1}, {1, 2}}, {}, false, "1:1 1:2", 0},
		{"merged into the first match only", MERGE_DUPS, {{1, 1}, {2, 3}, {3, 2}}, {}, false, "1:1 2:3", 1},
		// 3:2 marks kind and note set: both are merged into 1:1; 4:5 marks
		// nothing and merges nothing into 2:4.
		{"set fields are merged", MERGE_DUPS, {{1, 1}, {2, 4}, {3, -2}, {4, 5}}, {}, false, "1:2(from 3) 2:4", 2},
		{"difference by kind", DIFFERENCE, {{3, 1}, {1, 2}, {2, 3}}, {{9, 2}}, false, "3:1 2:3", 0},
		{"difference into an indexed array", DIFFERENCE, {{3, 1}, {1, 2}, {2, 3}}, {{9, 2}}, true, "2:3 3:1", 0},
		{"intersection by kind", INTERSECTION, {{3, 1}, {1, 2}, {2, 3}}, {{9, 2}, {8, 3}}, false, "1:2 2:3", 0},
		{"intersection with nothing", INTERSECTION, {{3, 1}}, {}, true, "", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Reset per case, because the cleanup of the case before also raises the counter.
		gSetRecDeInits = 0;
		SetRec **src = nullptr, **other = nullptr, **dest = nullptr;
		for (auto &p : c.src)
			eaPush(&src, rec(p.first, p.second));
		for (auto &p : c.other)
			eaPush(&other, rec(p.first, p.second));
		// Indexing is switched on while the destination is still empty, so the call under test has
		// to insert in key order.
		if (c.indexedDest)
			eaIndexedEnable(&dest, parse_SetRec);
		switch (c.op) {
		case REMOVE_DUPS: eaRemoveDuplicatesEx(&src, sameStruct, parse_SetRec); break;
		case MERGE_DUPS: eaMergeDuplicates(&src, nearKind, parse_SetRec); break;
		case DIFFERENCE: eaDifferenceByKey(&src, kindKey, &other, kindKey, &dest); break;
		case INTERSECTION: eaIntersectionByKey(&src, kindKey, &other, kindKey, &dest); break;
		}
		bool inPlace = c.op == REMOVE_DUPS || c.op == MERGE_DUPS;
		EXPECT_EQ(recs(inPlace ? src : dest), c.result);
		// Checked before the cleanup below, which destroys the remaining structs and would add to
		// the count.
		EXPECT_EQ(gSetRecDeInits, c.destroyed);
		eaDestroy(&dest); // the destination shares the source's structs
		eaDestroyStruct(&src, parse_SetRec);
		eaDestroyStruct(&other, parse_SetRec);
	}
}

} // namespace
