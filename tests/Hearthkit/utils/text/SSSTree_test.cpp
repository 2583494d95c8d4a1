// The substring search tree: normalisation, substring, exact, prefix and
// suffix queries, each item once, limits and filters, removal down to an
// empty tree, and a comparison with a plain scan over many names.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include "SSSTree.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "memorypool.h"
#include "quickprintf.h"
#include "timing.h"

namespace {

// Tests a tree that files names in a normalised form and finds their payloads by whole name or by
// part of it. makeTree fills a tree from kNames, a query collects payloads into an earray, and
// sorted turns them into ints so that the order of finding plays no part. The removal test counts
// pool nodes through liveNodes, and the last test checks the tree against strstr over 3000
// generated names. The earray system is set up in the environment's SetUp, before the first test
// runs.
struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Initialising this variable registers the environment before main starts the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

// The position decides the payload: "Iron-Sword" is 1 and "Ir" is 6. Inserting a name in the
// middle shifts the numbers expected below.
const char *kNames[] = {"Iron-Sword", "Iron Shield", "Sword of Iron", "ABAB", "bronze sword 2", "Ir"};

std::vector<int> sorted(void **found)
{
	std::vector<int> v;
	// The payloads are small integers stored in the pointer itself, so they are cast back and
	// never dereferenced.
	for (int i = 0; i < eaSize(&found); i++)
		v.push_back((int)(intptr_t)found[i]);
	std::sort(v.begin(), v.end());
	return v;
}

// Tree of kNames with payload = index + 1.
SSSTree *makeTree(int minLength)
{
	SSSTree *t = SSSTree_Create(minLength);
	for (int i = 0; i < (int)(sizeof(kNames) / sizeof(kNames[0])); i++)
		SSSTree_AddElement(t, kNames[i], (void *)(intptr_t)(i + 1));
	return t;
}

TEST(SSSTree, NormalisedNames)
{
	char *out = NULL;
	// One estring serves all rows, so the "" row also shows that the text left by "a_b.c!9" is
	// replaced. The accented row holds UTF-8 bytes outside the alphabet, which are dropped and
	// leave just the t.
	const char *cases[][2] = {
		{"Iron-Sword", "IRONSWORD"}, {"iron sword", "IRONSWORD"}, {"a_b.c!9", "ABC9"}, {"", ""},
		{"\xC3\xA9t\xC3\xA9", "T"}, {"zZ09", "ZZ09"},
	};
	for (auto &c : cases) {
		SSSTree_NormalizeName(c[0], &out);
		EXPECT_STREQ(out, c[1]) << c[0];
	}
	estrDestroy(&out);
	// Digits take 0 to 9 and capitals 10 to 35. A small letter gives -1, so a name has to be
	// normalised before its characters are looked up.
	EXPECT_EQ(SSSTree_AlphabetIndex('0'), 0);
	EXPECT_EQ(SSSTree_AlphabetIndex('Z'), 35);
	EXPECT_EQ(SSSTree_AlphabetIndex('a'), -1);
}

TEST(SSSTree, SubstringQueries)
{
	SSSTree *t = makeTree(2);
	// "Ir" is shorter than nothing but filed (2 >= 2).
	struct Case {
		// Queries are normalised like names: "ONSW" matches across the dropped hyphen of
		// "Iron-Sword", and "-- d --" shrinks to one letter, below the minimum of 2.
		const char *text;
		std::vector<int> payloads;
	};
	// clang-format off
	const Case cases[] = {
		{"sword", {1, 3, 5}},
		{"ONSW", {1}},
		{"iron sword", {1}},
		{"IRON", {1, 2, 3}},
		{"ir", {1, 2, 3, 6}},
		{"AB", {4}},            // 'ABAB' once, although two of its suffixes begin with it
		{"BA", {4}},
		{"d", {}},              // shorter than the minimum
		{"-- d --", {}},
		{"swordfish", {}},
		{"ze sw", {5}},
		{"d2", {5}},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		void **found = NULL;
		SSSTree_FindElementsBySubString(t, c.text, &found);
		EXPECT_EQ(sorted(found), c.payloads);
		EXPECT_EQ(eaSize(&found), (int)c.payloads.size()); // no repeats
		eaDestroy(&found);
	}
	SSSTree_Destroy(t);
}

TEST(SSSTree, RestrictedModesLimitsAndFilters)
{
	SSSTree *t = makeTree(2);
	struct Case {
		const char *text;
		SSSTreeSearchMode mode;
		// Sorted payloads. "SWORD" as a suffix gives 1 alone, because name 5 normalises to
		// BRONZESWORD2 and ends in the digit.
		std::vector<int> payloads;
	};
	// clang-format off
	const Case cases[] = {
		{"IRON", SSSTreeSearch_Prefix, {1, 2}},
		{"SWORD", SSSTreeSearch_Prefix, {3}},
		{"SWORD", SSSTreeSearch_Suffix, {1}},
		{"IRON", SSSTreeSearch_Suffix, {3}},
		{"sword2", SSSTreeSearch_Suffix, {5}},
		{"iron sword", SSSTreeSearch_Exact, {1}},
		{"IRON", SSSTreeSearch_Exact, {}},
		{"ABAB", SSSTreeSearch_Exact, {4}},
		{"AB", SSSTreeSearch_Suffix, {4}},
		{"AB", SSSTreeSearch_Prefix, {4}},
		{"o", SSSTreeSearch_SubString, {}},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string((int)c.mode));
		void **found = NULL;
		// A limit of 0 means no limit, so the result is false even when matches were found; true
		// is kept for a search that the limit cut short.
		EXPECT_FALSE(SSSTree_FindElementsWithRestrictions(t, c.text, &found, c.mode, 0, NULL, NULL));
		EXPECT_EQ(sorted(found), c.payloads);
		eaDestroy(&found);
	}
	// A limit stops the collection and reports it; the filter sees every payload.
	void **found = NULL;
	// Four names contain IR (payloads 1, 2, 3 and 6), so a limit of 2 cuts the search short, while
	// the limit of 5 below is not reached.
	EXPECT_TRUE(SSSTree_FindElementsWithRestrictions(t, "IR", &found, SSSTreeSearch_SubString, 2, NULL, NULL));
	EXPECT_EQ(eaSize(&found), 2);
	eaDestroy(&found);
	EXPECT_FALSE(SSSTree_FindElementsWithRestrictions(t, "IR", &found, SSSTreeSearch_SubString, 5, NULL, NULL));
	EXPECT_EQ(eaSize(&found), 4);
	eaDestroy(&found);
	// Keeps odd payloads and counts its calls through the user data pointer. Having no captures,
	// the lambda converts to a plain function pointer.
	auto odd = [](void *p, void *data) {
		++*(int *)data;
		return ((intptr_t)p & 1) != 0;
	};
	int calls = 0;
	EXPECT_FALSE(SSSTree_FindElementsWithRestrictions(t, "IR", &found, SSSTreeSearch_SubString, 0, odd, &calls));
	EXPECT_EQ(sorted(found), (std::vector<int>{1, 3}));
	// A lower bound, since the test does not fix how often the filter is asked about one payload.
	EXPECT_GE(calls, 4);
	eaDestroy(&found);
	SSSTree_Destroy(t);

	// The integer form.
	SSSTree *ti = SSSTreeInt_Create(3);
	// The values need more than 16 bits and a sign, so a payload narrowed or made unsigned on the
	// way would show up below.
	EXPECT_TRUE(SSSTreeInt_AddElement(ti, "Iron-Sword", 70000));
	EXPECT_TRUE(SSSTreeInt_AddElement(ti, "Old Sword", -4));
	EXPECT_FALSE(SSSTreeInt_AddElement(ti, "ab", 1)); // shorter than 3
	int *ints = NULL;
	EXPECT_FALSE(SSSTreeInt_FindElementsWithRestrictions(ti, "sword", &ints, SSSTreeSearch_Suffix, 0, NULL, NULL));
	std::vector<int> got(ints, ints + ea32Size(&ints));
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<int>{-4, 70000}));
	ea32Destroy(&ints);
	// The name is normalised on removal too, so "old sword" finds "Old Sword". The second call
	// fails because the pair is already gone.
	EXPECT_TRUE(SSSTreeInt_RemoveElement(ti, "old sword", -4));
	EXPECT_FALSE(SSSTreeInt_RemoveElement(ti, "old sword", -4));
	SSSTree_Destroy(ti);
}

TEST(SSSTree, PreciseNames)
{
	SSSTree *t = makeTree(2);
	// Only the address matters: it is a second payload under a name that already holds payload 1.
	int sameName = 99;
	SSSTree_AddElement(t, "IRON sword", &sameName);
	void **found = NULL;
	SSSTree_FindElementsByPreciseName(t, "ironsword", &found);
	// Stops the test here on a wrong count, because the next lines index both entries. They come
	// back in the order they were added.
	ASSERT_EQ(eaSize(&found), 2);
	EXPECT_EQ(found[0], (void *)(intptr_t)1);
	EXPECT_EQ(found[1], &sameName);
	eaDestroy(&found);
	SSSTree_FindElementsByPreciseName(t, "iron", &found);
	EXPECT_EQ(eaSize(&found), 0);
	EXPECT_TRUE(SSSTree_FindPreciseElement(t, "Iron Sword", &sameName));
	EXPECT_FALSE(SSSTree_FindPreciseElement(t, "Iron Shield", &sameName));
	// This form takes a name that is already normalised and does not convert it, so the small
	// letters in the next call find nothing.
	EXPECT_TRUE(SSSTree_FindPreciseElement_InternalizedString(t, "IRONSWORD", (void *)(intptr_t)1));
	EXPECT_FALSE(SSSTree_FindPreciseElement_InternalizedString(t, "ironsword", (void *)(intptr_t)1));
	SSSTree_Destroy(t);
}

// Sums the allocated nodes over the pools named SSSTreeNode. The pools are shared by all trees, so
// callers compare two readings instead of relying on one.
int liveNodes()
{
	// The pools are created by the first tree.
	int n = 0;
	for (MemoryPool *p = mpGetPoolList(); p; p = p->next)
		if (mpGetName(p) && !strcmp(mpGetName(p), "SSSTreeNode"))
			n += mpGetAllocatedCount(p);
	return n;
}

TEST(SSSTree, RemovalFreesUnusedNodesDownToAnEmptyTree)
{
	HkAssertRecorder rec;
	int before = liveNodes();
	SSSTree *t = SSSTree_Create(2);
	int a = 1, b = 2, c = 3;
	ASSERT_TRUE(SSSTree_AddElement(t, "IRONSWORD", &a));
	// Node count for IRONSWORD and its suffixes alone, the mark to return to once the other names
	// are removed.
	int afterOne = liveNodes();
	ASSERT_TRUE(SSSTree_AddElement(t, "SWORDFISH", &b));
	ASSERT_TRUE(SSSTree_AddElement(t, "Iron-Sword", &c)); // same name, another payload
	// Two names sharing a payload and suffixes.
	ASSERT_TRUE(SSSTree_AddElement(t, "XAB", &b));
	ASSERT_TRUE(SSSTree_AddElement(t, "YAB", &b));

	EXPECT_FALSE(SSSTree_RemoveElement(t, "IRONSWORD", &b)); // not filed under that name
	EXPECT_FALSE(SSSTree_RemoveElement(t, "x", &a));        // too short
	EXPECT_TRUE(SSSTree_RemoveElement(t, "SWORDFISH", &b));
	// YAB and XAB share the suffix AB and the payload b. Removing one must leave the other's
	// entry, so AB still finds b once.
	EXPECT_TRUE(SSSTree_RemoveElement(t, "YAB", &b));
	void **found = NULL;
	SSSTree_FindElementsBySubString(t, "AB", &found);
	EXPECT_EQ(eaSize(&found), 1);
	eaDestroy(&found);
	EXPECT_TRUE(SSSTree_RemoveElement(t, "XAB", &b));
	// Takes out c but leaves a under the same name, so no node of IRONSWORD may go.
	EXPECT_TRUE(SSSTree_RemoveElement(t, "iron sword", &c));
	// Only the first name's nodes are left.
	EXPECT_EQ(liveNodes(), afterOne);
	SSSTree_FindElementsBySubString(t, "FISH", &found);
	EXPECT_EQ(eaSize(&found), 0);
	SSSTree_FindElementsBySubString(t, "RONS", &found);
	EXPECT_EQ(eaSize(&found), 1);
	eaDestroy(&found);
	EXPECT_TRUE(SSSTree_RemoveElement(t, "Iron Sword", &a));
	EXPECT_EQ(t->pRoot, nullptr);
	EXPECT_EQ(liveNodes(), before);
	EXPECT_FALSE(SSSTree_RemoveElement(t, "Iron Sword", &a));
	SSSTree_FindElementsBySubString(t, "IRON", &found);
	EXPECT_EQ(eaSize(&found), 0);

	gPrinted.clear();
	// Sends printed text to gPrinted. The hook is global, so it is taken out again right after the
	// dump.
	printfSetHook(capturePrint);
	SSSTree_Dump(t);
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted, "\n\nTree state:\nTree is empty\n");
	// Adding again after the tree emptied.
	EXPECT_TRUE(SSSTree_AddElement(t, "AB", &a));
	gPrinted.clear();
	printfSetHook(capturePrint);
	SSSTree_Dump(t);
	printfSetHook(nullptr);
	char line[64];
	// The expected line is built with the same %p formatting, since the address changes from run
	// to run.
	quick_sprintf(line, sizeof(line), "AB: (FULL) %p\n", (void *)&a);
	EXPECT_NE(gPrinted.find(line), std::string::npos) << gPrinted;
	quick_sprintf(line, sizeof(line), "B: (SUB) %p\n", (void *)&a);
	EXPECT_EQ(gPrinted.find(line), std::string::npos) << gPrinted; // "B" is shorter than 2
	SSSTree_Destroy(t);
	EXPECT_EQ(rec.count(), 0);
}

TEST(SSSTree, AgreesWithAPlainScan)
{
	// Names from syllables; every query's answer equals a strstr scan of the
	// normal forms.
	const char *syl[] = {"ka", "ro", "mi", "th", "el", "dor", "an", "zu", "9", "x-"};
	std::vector<std::string> names, normal;
	// A minimum of 1 lets the one-letter queries "9", "x" and "q" reach the tree instead of being
	// refused as too short.
	SSSTree *t = SSSTree_Create(1);
	char *n = NULL;
	// A fixed seed gives the same names on each run, so a failure can be repeated.
	unsigned seed = 7;
	for (int i = 0; i < 3000; i++) {
		std::string s;
		// The shifted value is at most 65535, so the cast stays positive and a name gets 2 to 5
		// syllables.
		int parts = 2 + (int)((seed = seed * 1103515245u + 12345u) >> 16) % 4;
		for (int k = 0; k < parts; k++)
			s += syl[((seed = seed * 1103515245u + 12345u) >> 16) % 10];
		names.push_back(s);
		SSSTree_NormalizeName(s.c_str(), &n);
		normal.push_back(n);
		SSSTree_AddElement(t, s.c_str(), (void *)(intptr_t)(i + 1));
	}
	for (const char *q : {"ka", "ROMI", "dor9", "9", "zuzu", "THEL", "x", "anan", "q"}) {
		SSSTree_NormalizeName(q, &n);
		std::vector<int> want;
		// Walking the names in order leaves want ascending, ready to compare with the sorted
		// result.
		for (int i = 0; i < (int)names.size(); i++)
			if (strstr(normal[i].c_str(), n))
				want.push_back(i + 1);
		void **found = NULL;
		SSSTree_FindElementsBySubString(t, q, &found);
		EXPECT_EQ(sorted(found), want) << q;
		eaDestroy(&found);
	}
	// Generated names can repeat; the payload i + 1 tells the copies apart, so each removal must
	// succeed exactly for its own pair.
	for (int i = 0; i < (int)names.size(); i++)
		ASSERT_TRUE(SSSTree_RemoveElement(t, names[i].c_str(), (void *)(intptr_t)(i + 1))) << names[i];
	EXPECT_EQ(t->pRoot, nullptr);
	SSSTree_Destroy(t);
	estrDestroy(&n);
}

} // namespace
