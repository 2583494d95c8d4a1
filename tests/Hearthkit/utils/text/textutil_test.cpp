/*
 * Runs the string helpers of textutil through tables of inputs and expected results, from
 * tokenising and list editing to number parsing, comparison and owned copies. The environment
 * registered below readies earrays before the first test runs. Helpers that cut text work on
 * writable local arrays. Lists come in two kinds: those that own their strings go through
 * freeList, and those that borrow them are only eaDestroyed.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "textutil.h"

// Registered during static initialisation, ahead of main, so that googletest knows of it before
// the tests start. The framework owns and deletes the object.
static struct TextUtilTestSetUp : ::testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
} *const sSetUp = (TextUtilTestSetUp *)::testing::AddGlobalTestEnvironment(new TextUtilTestSetUp);

static std::vector<std::string> listOf(char **list)
{
	std::vector<std::string> v;
	for (int i = 0; i < eaSize(&list); i++)
		v.push_back(list[i]);
	return v;
}

// For lists whose strings are heap blocks of their own. A list that holds literals or shares
// another list's pointers must not come here, or memory it does not own would be freed.
static void freeList(char ***list)
{
	for (int i = 0; i < eaSize(list); i++)
		memTrackFree((*list)[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(list);
}

TEST(TextUtilTokenize, QuotedLines)
{
	struct Case {
		const char *line;
		int max;
		std::vector<std::string> tokens;
		const char *assertMsg; // NULL: none
	} cases[] = {
		{"a \"b c\" <&x y&> d", 8, {"a", "\"b c\"", "<&x y&>", "d"}, NULL},
		{"", 4, {}, NULL},
		{"  \t\r\n ", 4, {}, NULL},
		{"one", 4, {"one"}, NULL},
		{"\"a\\\" b\" c ", 4, {"\"a\\\" b\"", "c"}, NULL},
		{"<&a&>", 4, {"<&a&>"}, NULL},
		{"a b c", 2, {"a", "b"}, "Token overflow"},
		{"a \"unterminated", 4, {"a"}, "Malformed string = found EOL inside \"-string"},
		{"a \"esc\\", 4, {"a"}, "Malformed string - apparent escaped null terminator"},
		{"\"q\"x", 4, {}, "Malformed string - expected whitespace or null terminator after close quotes"},
		{"a <&open", 4, {"a"}, "Malformed textparser-style quoted string"},
		{"<&b&>c", 4, {}, "Malformed string - expected whitespace or null terminator after <& &>"},
	};
	// A failing row still returns the tokens finished before the fault: the unterminated string
	// after a gives 1 and "a", while "q" with x behind it gives 0, since a quoted token counts
	// only once white space or the end follows it.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		HkAssertRecorder rec;
		char buf[64];
		strcpy(buf, c.line);
		char *tokens[9];
		// The non-null marker 1 tells an untouched slot from one set to NULL. Nine slots suffice
		// because the largest max is 8, so tokens[c.max] is in range for each row.
		for (auto &t : tokens)
			t = (char *)1;
		int n = StringTokenizeQuoted(tokens, buf, c.max);
		ASSERT_EQ(n, (int)c.tokens.size());
		for (int i = 0; i < n; i++)
			EXPECT_EQ(tokens[i], c.tokens[i]);
		EXPECT_EQ(tokens[c.max], (char *)1); // nothing past the array
		if (c.assertMsg) {
			ASSERT_EQ(rec.asserts(), 1);
			EXPECT_STREQ(rec.last().msg, c.assertMsg);
		} else {
			EXPECT_EQ(rec.asserts(), 0);
		}
	}
}

TEST(TextUtilTokenize, QuotedFields)
{
	char a[] = "'x,y','z'";
	char *s1, *s2;
	char *next = StringParseQuotedField(a, &s1);
	ASSERT_NE(next, nullptr);
	EXPECT_STREQ(s1, "x,y");
	EXPECT_TRUE(StringParseQuotedField1(next, &s2));
	EXPECT_STREQ(s2, "z");
	char b[] = "\"it's\"";
	// The opening quote decides which character closes the field, so the apostrophe is plain text.
	// All six characters are used up and the result points at the terminating NUL; a NULL result
	// would mean failure.
	EXPECT_EQ(StringParseQuotedField(b, &s1), b + 6);
	EXPECT_STREQ(s1, "it's");
	char c[] = "plain";
	EXPECT_EQ(StringParseQuotedField(c, &s1), nullptr);
	char d[] = "'open";
	EXPECT_EQ(StringParseQuotedField(d, &s1), nullptr);
	char e[] = "'1','2','3','4','5'";
	char *f[5];
	EXPECT_TRUE(StringParseQuotedFields5(e, &f[0], &f[1], &f[2], &f[3], &f[4]));
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(f[i], std::to_string(i + 1));
	char g[] = "'1','2'";
	EXPECT_FALSE(StringParseQuotedFields5(g, &f[0], &f[1], &f[2], &f[3], &f[4]));
}

TEST(TextUtilLists, SplitJoinAddRemoveDiff)
{
	struct Case {
		const char *in;
		int forceLines;
		std::vector<std::string> out;
	} cases[] = {
		{" a , b,,c ", 0, {"a", "b", "", "c"}},
		{"x\r\ny", 0, {"x", "y"}},
		{" x \n y \n\n", 0, {" x ", " y"}},
		{"a,b", 1, {"a,b"}},
		{"", 0, {""}},
	};
	// Split at commas, pieces are trimmed at both ends and the empty one in "b,,c" is kept. Split
	// at line breaks, they keep their blanks, except that white space at the end of the whole text
	// goes, which turns the second line " y " into " y". With forceLines a comma is plain text.
	for (const Case &c : cases) {
		char buf[64];
		strcpy(buf, c.in);
		char **list = NULL;
		StringSplitToList(&list, buf, c.forceLines);
		EXPECT_EQ(listOf(list), c.out) << c.in;
		freeList(&list);
	}

	char **list = NULL;
	char *err = NULL;
	estrCreate(&err);
	char *add1[] = {(char *)"a", (char *)"b", (char *)"c"};
	char **toAdd = NULL;
	for (auto s : add1)
		eaPush(&toAdd, s);
	// The list gets heap copies, not the literals: freeList releases its strings at the end, while
	// toAdd is only eaDestroyed.
	EXPECT_TRUE(StringListAddRemove(&list, toAdd, NULL, 1, &err));
	char *joined = NULL;
	EXPECT_EQ(StringListJoin(&list, &joined), 3);
	EXPECT_STREQ(joined, "a, b, c");
	char **toRemove = NULL;
	eaPush(&toRemove, (char *)"b");
	eaPush(&toRemove, (char *)"zz");
	// b is found and removed, and with 0 as the fourth argument the missing zz does not spoil the
	// result. The later call with 1 and zz alone returns false and reports it.
	EXPECT_TRUE(StringListAddRemove(&list, NULL, toRemove, 0, &err));
	EXPECT_EQ(listOf(list), (std::vector<std::string>{"a", "c"}));
	eaRemove(&toRemove, 0);
	EXPECT_FALSE(StringListAddRemove(&list, NULL, toRemove, 1, &err));
	EXPECT_STREQ(err, "ERROR: Couldn't find zz to remove");
	estrClear(&err);
	EXPECT_FALSE(StringListAddRemove(&list, toAdd, NULL, 0, &err));
	EXPECT_STREQ(err, "ERROR: a already present");

	char **only1 = NULL, **only2 = NULL, **other = NULL;
	eaPush(&other, (char *)"c");
	eaPush(&other, (char *)"d");
	// The list is still a, c after the refused add; had b slipped in, it would show up in only1
	// too. c is in both lists and so lands in neither result.
	StringListsDiff(&only1, &only2, list, other, strcmp);
	EXPECT_EQ(listOf(only1), (std::vector<std::string>{"a"}));
	EXPECT_EQ(listOf(only2), (std::vector<std::string>{"d"}));
	EXPECT_EQ(only1[0], list[0]); // shared, not copied
	eaDestroy(&only1);
	eaDestroy(&only2);
	eaDestroy(&other);
	eaDestroy(&toAdd);
	eaDestroy(&toRemove);
	freeList(&list);
	estrDestroy(&joined);
	estrDestroy(&err);
}

TEST(TextUtilParse, NumbersTable)
{
	struct IntCase {
		const char *in;
		bool strict, errnoForm;
		int value;
	} ints[] = {
		{"12", true, true, 12}, {"-7", true, true, -7}, {"12x", false, true, 12}, {"", false, false, 0},
		{"99999999999", false, false, 0x7fffffff}, {" 5", true, true, 5}, {"x", false, false, 0},
	};
	for (auto &c : ints) {
		int v = -99;
		EXPECT_EQ(!!StringToIntStrict(c.in, &v), c.strict) << c.in;
		// Placed between the two calls, this looks at what StringToIntStrict stored. For "12x" it
		// returns false yet has stored 12, so an unchanged target is not the sign of failure.
		if (c.strict || c.errnoForm) {
			EXPECT_EQ(v, c.value) << c.in;
		}
		EXPECT_EQ(!!StringToIntErrno(c.in, &v), c.errnoForm) << c.in;
	}
	unsigned u = 99;
	// Unlike StringToIntErrno, which rejects "" in the table above, the unsigned form accepts it
	// and stores 0. Starting from 99 shows that the 0 was written.
	EXPECT_TRUE(StringToUintErrno("", &u));
	EXPECT_EQ(u, 0u);
	EXPECT_TRUE(StringToUintStrict("4000000000", &u));
	EXPECT_EQ(u, 4000000000u);
	EXPECT_FALSE(StringToUintStrict("5000000000", &u));

	struct FloatCase {
		const char *in;
		bool ok;
		float value;
	} floats[] = {{"1.5", true, 1.5f}, {" ", false, 0}, {"1.5 ", false, 0}, {"", false, 0}, {"-2e3", true, -2000.0f},
		{"abc", false, 0}};
	for (auto &c : floats) {
		float f = -1;
		EXPECT_EQ(!!StringToFloatStrict(c.in, &f), c.ok) << c.in;
		if (c.ok) {
			EXPECT_EQ(f, c.value);
		}
	}

	unsigned char bytes[12];
	// The 0xee fill exposes a store wider than asked for: after a one-byte -2, stored as 0xfe, the
	// next byte must still be 0xee. 300 is 0x12c, so two bytes hold 0x2c and then 0x01.
	memset(bytes, 0xee, sizeof(bytes));
	StringToIntOfSize("-2", bytes, 1);
	EXPECT_EQ(bytes[0], 0xfe);
	EXPECT_EQ(bytes[1], 0xee);
	StringToIntOfSize("300", bytes, 2);
	EXPECT_EQ(bytes[0] | (bytes[1] << 8), 300);
	EXPECT_EQ(bytes[2], 0xee);
	StringToIntOfSize("x", bytes, 4); // nothing read: nothing stored
	EXPECT_EQ(bytes[2], 0xee);
	StringToIntOfSize("5000000000", bytes, 8);
	int64_t big;
	memcpy(&big, bytes, 8);
	EXPECT_EQ(big, 5000000000LL);
	memset(bytes, 0xee, sizeof(bytes));
	StringToUintOfSize("7", bytes, 3); // no such width
	EXPECT_EQ(bytes[0], 0xee);
	StringToUintOfSize("65535", bytes, 2);
	EXPECT_EQ(bytes[0] | (bytes[1] << 8), 65535);

	struct VecCase {
		const char *in;
		bool ok;
		float v[3];
	} vecs[] = {{"1, 2, 3", true, {1, 2, 3}}, {"1, x, 2, 3", true, {1, 2, 3}}, {"1, 2", false, {}},
		{"4 5 6 7", true, {4, 5, 6}}, {"", false, {}}};
	// A piece that is not a number is skipped rather than failing the parse, and numbers after the
	// third are ignored.
	for (auto &c : vecs) {
		float v[3] = {0, 0, 0};
		EXPECT_EQ(!!StringToVec3(c.in, v), c.ok) << c.in;
		for (int i = 0; c.ok && i < 3; i++) {
			EXPECT_EQ(v[i], c.v[i]) << c.in;
		}
	}
	EXPECT_FALSE(StringToVec3("1 2 3", NULL));

	struct EqCase {
		const char *a, *b;
		bool equal;
	} eqs[] = {{"1", "1.0", true}, {"abc", "ABC", true}, {"", NULL, true}, {NULL, NULL, true}, {"", "a", false},
		{"2", "3", false}, {"1.5", "1.50", true}, {"1", "one", false}, {"10", "1e1", true}};
	for (auto &c : eqs)
		EXPECT_EQ(!!StringValuesEqual(c.a, c.b), c.equal) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
}

TEST(TextUtilCompare, CompareSearchTable)
{
	struct CmpCase {
		const char *a, *b;
		int cmp, icmpSign;
	} cmps[] = {{NULL, "", 0, 0}, {"a", NULL, 1, 1}, {NULL, "a", 1, 1}, {"a", "b", -1, -1}, {"b", "a", 1, 1},
		{"abc", "abc", 0, 0}, {"ABC", "abc", -1, 0}};
	// NULL against "a" gives 1 in either order, so that sign means different, not greater.
	for (auto &c : cmps) {
		EXPECT_EQ(strcmp_safe(c.a, c.b), c.cmp);
		int r = stricmp_safe(c.a, c.b);
		EXPECT_EQ((r > 0) - (r < 0), c.icmpSign);
	}

	const char *t = "abcabc";
	EXPECT_EQ(strrstr(t, "bc"), t + 4);
	EXPECT_EQ(strrstr(t, "x"), nullptr);
	EXPECT_EQ(strrstr(t, ""), t + 6);
	const char bytes[] = "xxhello\0world";
	// The array is 14 bytes with its closing NUL, and "world" fills 8 to 12. A length of 13 just
	// covers it and 12 cuts off the d; the NUL at 7 does not end the search.
	EXPECT_EQ(memFindString(bytes, sizeof(bytes) - 1, "world"), bytes + 8);
	EXPECT_EQ(memFindString(bytes, sizeof(bytes) - 2, "world"), nullptr);
	EXPECT_EQ(memFindString(bytes, 7, "hello"), bytes + 2);
	EXPECT_EQ(memFindString(bytes, 6, "hello"), nullptr);

	struct WordCase {
		const char *text, *word;
		int at; // -1: NULL
	} words[] = {{"foo,bar baz", "bar", 4}, {"foobar", "bar", -1}, {"bar", "BAR", 0}, {"barx bar", "bar", 5},
		{"a\tbar\n", "bar", 2}, {"x", "", -1}};
	// A match needs a boundary on both sides. In "barx bar" the first hit is followed by x, so the
	// search goes on to offset 5.
	for (auto &c : words) {
		char *p = StringFindWord(c.text, c.word);
		EXPECT_EQ(p, c.at < 0 ? nullptr : c.text + c.at) << c.text;
	}

	struct LevCase {
		const char *a, *b;
		int d;
	} levs[] = {{"kitten", "sitting", 3}, {"", "abc", -1}, {"abc", NULL, -1}, {"abc", "abc", 0}, {"a", "b", 1},
		{"flaw", "lawn", 2}, {"abc", "xabcx", 2}};
	for (auto &c : levs)
		EXPECT_EQ(levenshtein_distance(c.a, c.b), c.d) << c.a;
	std::string longA(600, 'a'), longB(500, 'b');
	// 500 substitutions and 100 removals make 600.
	EXPECT_EQ(levenshtein_distance(longA.c_str(), longB.c_str()), 600);
}

TEST(TextUtilClasses, WhiteSpaceAndClassesTable)
{
	struct Case {
		const char *text;
		int allWhite, hasWhite, printable, ascii, firstOffset;
	} cases[] = {
		{"", 1, 0, 1, 1, 0},
		{" \t\r\n", 1, 1, 0, 1, 4},
		{"ab", 0, 0, 1, 1, 0},
		{"  a b", 0, 1, 0, 1, 2},
		{"\x0b", 0, 0, 0, 1, 0}, // vertical tab is not white space here
		{"\xC3\xA9", 0, 0, 0, 0, 0},
		{"~!", 0, 0, 1, 1, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(StringIsAllWhiteSpace(c.text), c.allWhite);
		EXPECT_EQ(StringContainsWhitespace(c.text), c.hasWhite);
		EXPECT_EQ(StringIsPrintableNoSpace(c.text), c.printable);
		EXPECT_EQ(StringIsAscii(c.text), c.ascii);
		int off = -1;
		EXPECT_EQ(StringFirstNonWhitespace(c.text, &off), c.text + c.firstOffset);
		EXPECT_EQ(off, c.firstOffset);
	}
	EXPECT_FALSE(StringContainsWhitespace(NULL));
	EXPECT_FALSE(StringIsPrintableNoSpace(NULL));
	EXPECT_TRUE(StringIsAscii(NULL));

	struct LineCase {
		const char *text;
		int lines;
	} lines[] = {{"", 0}, {"a", 1}, {"a\nb", 2}, {"a\r\n\r\nb\n", 2}, {"\n\n", 0}};
	for (auto &c : lines)
		EXPECT_EQ(StringCountLines(c.text), c.lines) << c.text;
	EXPECT_EQ(StringCountLines(NULL), 0);
	const char *text = "one\ntwo two\r\nthree";
	int len = -1;
	// Offset 6 lies in "two two", which starts at 4; the length 7 leaves out the CR as well as the
	// LF.
	EXPECT_EQ(StringGetLineBounds(text + 6, text, &len), text + 4);
	EXPECT_EQ(len, 7);
	EXPECT_EQ(StringGetLineBounds(text + 1, text, &len), text);
	EXPECT_EQ(len, 3);
	EXPECT_EQ(StringGetLineBounds(text + 15, text, &len), text + 13);
	EXPECT_EQ(len, 5);
}

TEST(TextUtilCopies, TrimReplacePickWords)
{
	char *t = strdupTrimmed("  a b \n");
	EXPECT_STREQ(t, "a b");
	// Equal text hands back the old pointer, so t and same are one block, not two to free.
	char *same = strdupReplace("a b", t);
	EXPECT_EQ(same, t);
	char *other = strdupReplace("c", same);
	EXPECT_STREQ(other, "c");
	EXPECT_EQ(strdupReplace(NULL, other), nullptr);
	char *empty = strdupTrimmed(" \t ");
	EXPECT_STREQ(empty, "");
	freeStringUtil(empty);
	char *d = strdupStringUtil("x");
	EXPECT_STREQ(d, "x");
	freeStringUtil(d);

	char *e = NULL;
	// The bar inside braces does not split, so there are three alternatives and index 1 is the
	// braced text, braces included.
	EXPECT_EQ(StringPickAlternative(&e, "a|{b|c}|d", 1), 1);
	EXPECT_STREQ(e, "{b|c}");
	estrClear(&e);
	EXPECT_EQ(StringPickAlternative(&e, " a | d ", 1), 1);
	EXPECT_STREQ(e, "d");
	for (int i = 0; i < 20; i++) {
		estrClear(&e);
		int k = StringPickAlternative(&e, "a|{b|c}|d", 7);
		ASSERT_GE(k, 0);
		ASSERT_LE(k, 2);
		const char *want[] = {"a", "{b|c}", "d"};
		EXPECT_STREQ(e, want[k]);
	}
	estrDestroy(&e);

	struct WordsCase {
		const char *text, *spec;
		bool all;
	} words[] = {{"The quick brown fox", "quick FOX", true}, {"The quick brown fox", "\"brown fox\" the", true},
		{"The quick brown fox", "\"fox brown\"", false}, {"abc", "", true}, {"abc", "a  \"\" c", true},
		{"abc", "abc d", false}};
	// Bare words may come in any order and case, and match inside a word, as a and c do in "abc".
	// A quoted phrase must occur with its words in the order given.
	for (auto &c : words)
		EXPECT_EQ(!!StringContainsAllWords(c.text, c.spec), c.all) << c.spec;
}
