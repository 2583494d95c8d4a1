// The word filter's tries: tokenized, exact and substring matching with
// separators and look-alikes, removal, the node forms, masking, the stored
// list form and the process-wide sets.
#include "hk_test.h"

#include <string.h>
#include <string>
#include <vector>

#include "charreduction.h"
#include "charreduction_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserread.h"
#include "timing.h"
#include "wordfilter.h"

// Checks the word filter from single trie calls up to the process-wide profanity set. A FilterSet
// holds one trie per mode, and FilterSet_AddWord reduces a word before storing it, so texts and
// list words meet in the same small-letter form. The environment at the top builds the global
// reduction table first, and matching of capitals and accents depends on it. Matches come back as
// flat start and end pairs counted in code points, which the masking calls turn into symbols. The
// last test changes global state in a fixed order: no set, a set installed, then no set with
// errors suppressed.
extern int giCurAutoRunStep;

namespace {

// Capitals to small letters and two look-alike accents, as the list words
// and texts are reduced.
struct FilterEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		// The mapping is parsed from text into a temporary list. A to Z shift to a to z, and the
		// two-byte letter C3 A0 becomes a plain a.
		ReductionSetList *list = (ReductionSetList *)StructCreate(parse_ReductionSetList);
		ParserReadText("ReductionSet T\n{\nReductionMapping\n{\nSourceRange A Z\nTargetRange a z\nMapValueTo a \"\xC3\xA0\"\n}\n}\n",
			parse_ReductionSetList, list, 0, "filter", __FUNCTION__, __LINE__);
		// The reduction table is global, so any earlier one goes before the new one is built from
		// the list's only set.
		ReductionSetDestroyTable();
		ReductionSetBuildTable(list->eaReductionSets[0]);
		StructDestroy(parse_ReductionSetList, list);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new FilterEnv);

// Two entries per match, start then end, with the end exclusive: "a bad day" gives 2, 5. With no
// match the array may stay NULL; its size is then 0 and the vector comes out empty.
std::vector<int> spansOf(const FilterSet *set, const char *text)
{
	int *spans = NULL;
	FilterSet_FindMatches(set, text, &spans);
	std::vector<int> v(spans, spans + ea32Size(&spans));
	ea32Destroy(&spans);
	return v;
}

using V = std::vector<int>;

TEST(WordFilter, EachTrieMatchesItsWay)
{
	struct Case {
		int mode;
		const char *text;
		V spans; // empty: no match
	};
	// clang-format off
	const Case cases[] = {
		{FilterSetMode_Tokenized, "bad", {0, 3}},
		{FilterSetMode_Tokenized, "a bad day", {2, 5}},
		{FilterSetMode_Tokenized, "BAD!", {0, 3}},                // reduced to small letters
		{FilterSetMode_Tokenized, "badge", {}},
		{FilterSetMode_Tokenized, "abad", {}},
		{FilterSetMode_Tokenized, "b.a.d", {0, 5}},               // separators between the letters
		{FilterSetMode_Tokenized, "b a d", {0, 5}},
		{FilterSetMode_Tokenized, "8ad", {0, 3}},                 // 8 reads as b
		{FilterSetMode_Tokenized, "b4d", {0, 3}},
		{FilterSetMode_Tokenized, "so bad, so bad", {3, 6, 11, 14}},
		{FilterSetMode_Tokenized, "badbad", {0, 6}},              // a token of listed words
		{FilterSetMode_Tokenized, "b\xC3\xA0" "d", {0, 3}},       // a reduced two-byte letter
		{FilterSetMode_Tokenized, "", {}},
		{FilterSetMode_Substring, "xxbadxx", {2, 5}},
		{FilterSetMode_Substring, "badge", {0, 3}},
		{FilterSetMode_Substring, "bbad", {1, 4}},
		{FilterSetMode_Substring, "\xC3\xA9\xC3\xA9" "bad", {2, 5}}, // spans count code points
		{FilterSetMode_Substring, "ba", {}},
		{FilterSetMode_Substring, "8@d", {0, 3}},
		{FilterSetMode_Exact, "BAD", {0, 3}},
		{FilterSetMode_Exact, "bad", {0, 3}},
		{FilterSetMode_Exact, "bad!", {}},
		{FilterSetMode_Exact, "ba", {}},
		{FilterSetMode_Exact, "a bad", {}},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
		// A fresh set for each case holds "bad" in one trie only, so a match can come only from
		// the mode under test.
		FilterSet *set = FilterSet_Create();
		FilterSet_AddWord(set, c.mode, "bad", 0);
		EXPECT_EQ(spansOf(set, c.text), c.spans);
		// A NULL span list asks only whether there is a match, and that answer must agree with the
		// spans found above.
		EXPECT_EQ(FilterSet_FindMatches(set, c.text, NULL), !c.spans.empty());
		FilterSet_Destroy(set);
	}
}

TEST(WordFilter, TokenizedFindsWordsAmongOthers)
{
	FilterSet *set = FilterSet_Create();
	for (const char *w : {"ab", "abc", "cat", "dog"})
		FilterSet_AddWord(set, FilterSetMode_Tokenized, w, 0);
	// The lone "a" and the "and" both start down the path of "ab" and fail there. The search has
	// to go back and still find "cat" at 2 and "dog" at 12.
	EXPECT_EQ(spansOf(set, "a cat and a dog"), (V{2, 5, 12, 15}));
	EXPECT_EQ(spansOf(set, "abc"), (V{0, 3}));
	// "abcd" starts with two listed words but is no match, because the d left over completes
	// nothing. Only 0 to 2 and 3 to 6 are reported.
	EXPECT_EQ(spansOf(set, "ab abc abcd"), (V{0, 2, 3, 6}));
	EXPECT_EQ(spansOf(set, "catdog"), (V{0, 6}));
	EXPECT_EQ(spansOf(set, "cats"), V{});
	FilterSet_Destroy(set);
}

TEST(WordFilter, RemovalKeepsOtherWordsAndTheNodeForms)
{
	FilterTrieNode *root = NULL;
	FilterTrie_Insert(&root, "ab", 0);
	FilterTrie_Insert(&root, "abc", 0);
	// "ab" lies on the path of "abc", so removal may free only the last node and must leave the
	// end-of-word mark on b.
	FilterTrie_Remove(&root, "abc", 0);
	EXPECT_TRUE(FilterTrie_MatchExact(root, "ab", NULL));
	EXPECT_FALSE(FilterTrie_MatchExact(root, "abc", NULL));
	FilterTrie_Remove(&root, "abx", 0); // not there: nothing changes
	FilterTrie_Remove(&root, "a", 0);   // a prefix that is no word
	EXPECT_TRUE(FilterTrie_MatchExact(root, "ab", NULL));
	const FilterTrieNode *a = FilterTrie_GetChild(root, 'a');
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->numChildren, 1);

	// Three children: a 256-entry table; back to two: pairs again.
	FilterTrie_Insert(&root, "x1", 0); // '1' reads as l
	FilterTrie_Insert(&root, "xm", 0);
	FilterTrie_Insert(&root, "xn", 0);
	// This pointer is kept across the removal below. The node itself must stay where it is while
	// its child storage changes form; it is no longer valid once the last x word is removed.
	const FilterTrieNode *x = FilterTrie_GetChild(root, 'x');
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(x->numChildren, 3);
	// The child was inserted as '1' but is found under 'l', so look-alikes are folded when a word
	// is stored, not only when a text is matched.
	EXPECT_NE(FilterTrie_GetChild(x, 'l'), nullptr);
	FilterTrie_Remove(&root, "xm", 0);
	EXPECT_EQ(x->numChildren, 2);
	for (const char *w : {"xl", "xn", "ab"})
		EXPECT_TRUE(FilterTrie_MatchExact(root, w, NULL)) << w;
	EXPECT_FALSE(FilterTrie_MatchExact(root, "xm", NULL));
	FilterTrie_Insert(&root, "xm", 0); // and room for a new one in the pairs' place
	EXPECT_TRUE(FilterTrie_MatchExact(root, "xm", NULL));
	FilterTrie_Remove(&root, "xl", 0);
	FilterTrie_Remove(&root, "xm", 0);
	FilterTrie_Remove(&root, "xn", 0);
	EXPECT_EQ(FilterTrie_GetChild(root, 'x'), nullptr); // emptied nodes are freed
	FilterTrie_Destroy(&root);
	EXPECT_EQ(root, nullptr);
}

TEST(WordFilter, InvalidModesAreAssertions)
{
	FilterSet *set = FilterSet_Create();
	// The recorder catches the assertions so the test can go on and count them, one from the add
	// and one from the remove.
	HkAssertRecorder rec;
	FilterSet_AddWord(set, 3, "bad", 0);
	FilterSet_RemoveWord(set, -1, "bad", 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
	EXPECT_STREQ(rec.last().msg, "Invalid mode");
	// A refused mode must not create a trie in any slot.
	for (FilterTrieNode *t : set->tries)
		EXPECT_EQ(t, nullptr);
	FilterSet_Destroy(set);
}

TEST(WordFilter, StoredListFormAndStats)
{
	char *scrambled = NULL;
	// Separators are dropped and the capital is reduced before scrambling, so five characters
	// become three bytes.
	FilterScrambleWord("B-a d", &scrambled);
	ASSERT_EQ(estrLength(&scrambled), 3u);
	EXPECT_EQ(strchr(scrambled, 'b'), nullptr); // not in clear
	FilterSet *set = FilterSet_Create();
	// The final 1 says the word arrives scrambled; the plain words elsewhere pass 0. The set must
	// undo it, as the match on "so bad" and the printed "bad" show.
	FilterSet_AddWord(set, FilterSetMode_Tokenized, scrambled, 1);
	EXPECT_TRUE(FilterSet_FindMatches(set, "so bad", NULL));
	gPrinted.clear();
	printfSetHook(capturePrint);
	FilterTrie_PrintWords(set->tries[FilterSetMode_Tokenized]);
	// The hook is process-wide, so it is taken off before anything else prints.
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "bad\n");
	estrDestroy(&scrambled);
	FilterSet_Destroy(set);
}

TEST(WordFilter, StatsListEveryNodeDepthFirst)
{
	FilterTrieNode *root = NULL;
	for (const char *w : {"ab", "ac", "ax", "b"})
		FilterTrie_Insert(&root, w, 0);
	char *out = NULL;
	// In "EString" mode the name argument is really the address of the string that receives the
	// output.
	FileWrapper *fw = x_fopen((const char *)&out, "EString");
	ASSERT_NE(fw, nullptr);
	FilterTrie_WriteStats(root, fw);
	x_fclose(fw);
	// depth, children, runs of consecutive child bytes ("a" holds b, c and x: two runs)
	EXPECT_STREQ(out, "Depth,Num Children,Num Spans\n0,2,1\n1,3,2\n2,0,0\n2,0,0\n2,0,0\n1,0,0\n");
	estrDestroy(&out);
	FilterTrie_Destroy(&root);
}

TEST(WordFilter, TheProcessWideSetsAndMasking)
{
	{
		// With no set installed, each call answers false and reports its own message. The block
		// ends the recording before a set is installed.
		HkAssertRecorder rec;
		EXPECT_FALSE(IsAnyProfane("bad"));
		EXPECT_FALSE(IsAnyRestricted("bad"));
		char text[] = "bad";
		EXPECT_FALSE(ReplaceAnyWordProfane(text));
		EXPECT_EQ(rec.contains("IsAnyProfane() called without initializing the profanity trie."), 1);
		EXPECT_EQ(rec.contains("IsAnyRestricted() called without initializing the restricted trie."), 1);
		EXPECT_EQ(rec.contains("ReplaceAnyWordProfane() called without initializing the profanity trie."), 1);
	}
	g_pProfanityFilterSet = FilterSet_Create();
	FilterSet_AddWord(g_pProfanityFilterSet, FilterSetMode_Substring, "bad", 0);
	EXPECT_TRUE(IsAnyProfane("so bad"));
	// Fifteen bytes but fourteen code points, as the second word holds a two-byte letter.
	char text[] = "so bad, so b\xC3\xA0" "d";
	// Masking in place cannot shorten the text, so the two-byte letter takes two symbols: bytes 11
	// to 14 are masked and the length stays 15.
	EXPECT_TRUE(ReplaceAnyWordProfane(text));
	EXPECT_EQ(std::string(text, 3), "so ");
	EXPECT_EQ(strspn(text + 3, "!@#$%^&*()"), 3u);
	EXPECT_EQ(std::string(text + 6, 5), ", so ");
	EXPECT_EQ(strspn(text + 11, "!@#$%^&*()"), 4u); // every byte of the span
	EXPECT_EQ(strlen(text), 15u);

	char *e = estrCreateFromStr("b\xC3\xA0" "d b\xC3\xA0" "d ok");
	// The EString form may change the length, hence the pointer to the pointer. Twelve bytes
	// become ten, as each two-byte letter turns into one symbol.
	EXPECT_TRUE(ReplaceAnyWordProfaneEstring(&e));
	EXPECT_EQ(estrLength(&e), 10u); // one symbol per masked code point
	EXPECT_EQ(strspn(e, "!@#$%^&*()"), 3u);
	EXPECT_EQ(e[3], ' ');
	EXPECT_STREQ(e + 7, " ok");
	EXPECT_EQ(strspn(e + 4, "!@#$%^&*()"), 3u);
	char *clean = estrCreateFromStr("fine");
	EXPECT_FALSE(ReplaceAnyWordProfaneEstring(&clean));
	EXPECT_STREQ(clean, "fine");
	estrDestroy(&clean);
	estrDestroy(&e);
	FilterSet_Destroy(g_pProfanityFilterSet);
	// Cleared after the destroy so that no dangling set remains and the call below takes the
	// uninitialized path again.
	g_pProfanityFilterSet = NULL;

	// Kept to the end: the suppression is process-wide, and the messages expected at the start of
	// this test would not appear after it.
	FilterSuppressUninitializedErrors();
	HkAssertRecorder rec;
	EXPECT_FALSE(IsAnyProfane("bad"));
	EXPECT_EQ(rec.count(), 0);
}

} // namespace
