// Column format options: parsing, sharing, lookups, malformed texts.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"

#include <windows.h>

#include <random>
#include <string>

#include "earray.h"
#include "estring.h"
#include "textparserformat.h"

// The row keeps the caller's pointer, not a copy, so the text must stay alive and unchanged while
// the row may still point at it. Several tests compare that pointer to see whether a parse has
// replaced it.
static ParseTable rowWith(const char *text)
{
	Earray_InitSystem();
	ParseTable row = {};
	row.name = "Field";
	row.formatString = text;
	return row;
}

TEST(FormatString, IntegersStringsAndAbsentNames)
{
	// Spaces, a tab and newlines all serve as word breaks here, and each "=" and "," stands as its
	// own word. The first lookup parses the whole text, and later ones read the resulting record.
	ParseTable row = rowWith("DEFAULT_FIELD = 1 , HTML_CLASS = \"wide \\\"x\\\"\" ,\tMAX_ARRAY_SIZE\n=\n-3000");
	EXPECT_TRUE(TokenHasFormatString(&row));
	int v = 42;
	EXPECT_TRUE(GetIntFromTPIFormatString(&row, "DEFAULT_FIELD", &v));
	EXPECT_EQ(v, 1);
	ASSERT_EQ(row.formatString[0], '!') << "the row now points at the parsed record";
	// The text spells this name in capitals, so the match ignores case.
	EXPECT_TRUE(GetIntFromTPIFormatString(&row, "max_array_size", &v));
	EXPECT_EQ(v, -3000);
	const char *s = nullptr;
	EXPECT_TRUE(GetStringFromTPIFormatString(&row, "HTML_CLASS", &s));
	EXPECT_STREQ(s, "wide \\\"x\\\"") << "quotes removed, escapes kept";
	// Reset so that the two failing lookups below show they leave the output untouched.
	v = 42;
	EXPECT_FALSE(GetIntFromTPIFormatString(&row, "HTML_CLASS", &v)) << "a string option is no integer";
	EXPECT_FALSE(GetIntFromTPIFormatString(&row, "ABSENT", &v));
	EXPECT_EQ(v, 42);
	EXPECT_FALSE(GetStringFromTPIFormatString(&row, "DEFAULT_FIELD", &s));
	EXPECT_TRUE(GetBoolFromTPIFormatString(&row, "DEFAULT_FIELD"));
	EXPECT_FALSE(GetBoolFromTPIFormatString(&row, "ABSENT"));
	// The text comes back with its original whitespace, even though the row's own pointer has
	// moved to the record.
	EXPECT_STREQ(GetTPIFormatString(&row),
		"DEFAULT_FIELD = 1 , HTML_CLASS = \"wide \\\"x\\\"\" ,\tMAX_ARRAY_SIZE\n=\n-3000");

	ParseTable minus2 = rowWith("HTML_FLOAT_PREC = -2"); // the stash's removed-cell value
	EXPECT_TRUE(GetIntFromTPIFormatString(&minus2, "HTML_FLOAT_PREC", &v));
	EXPECT_EQ(v, -2);
	// The boolean form answers false both for a stored 0 and for an absent name; only the integer
	// form tells them apart.
	ParseTable zero = rowWith("HTML_SKIP = 0");
	EXPECT_FALSE(GetBoolFromTPIFormatString(&zero, "HTML_SKIP"));
	EXPECT_TRUE(GetIntFromTPIFormatString(&zero, "HTML_SKIP", &v));
	EXPECT_EQ(v, 0);
}

TEST(FormatString, EmptyAndClearedRows)
{
	ParseTable none = rowWith(nullptr);
	ParseTable empty = rowWith("");
	int v = 5;
	for (ParseTable *r : {&none, &empty}) {
		EXPECT_FALSE(TokenHasFormatString(r));
		EXPECT_EQ(GetTPIFormatString(r), nullptr);
		EXPECT_EQ(ParserParseFormatString(r), nullptr);
		EXPECT_FALSE(GetIntFromTPIFormatString(r, "DEFAULT_FIELD", &v));
	}
	EXPECT_EQ(v, 5);
	ParseTable row = rowWith(nullptr);
	SetTPIFormatString(&row, "AccessLevel = 4");
	EXPECT_EQ(row.formatString[0], '!') << "set parses at once";
	EXPECT_STREQ(GetTPIFormatString(&row), "AccessLevel = 4");
	ClearTPIFormatString(&row);
	EXPECT_EQ(row.formatString, nullptr);
}

TEST(FormatString, OneRecordPerDistinctText)
{
	// Two arrays give equal texts at different addresses, so a shared record can only come from
	// comparing contents.
	char a[] = "SPECIAL_DEFAULT = 7";
	char b[] = "SPECIAL_DEFAULT = 7";
	ParseTable r1 = rowWith(a), r2 = rowWith(b), r3 = rowWith("SPECIAL_DEFAULT = 8");
	ParsedFormatString *p1 = ParserParseFormatString(&r1);
	ParsedFormatString *p2 = ParserParseFormatString(&r2);
	ASSERT_NE(p1, nullptr);
	EXPECT_EQ(p1, p2);
	EXPECT_EQ(r1.formatString, r2.formatString);
	EXPECT_NE(ParserParseFormatString(&r3), p1);
	EXPECT_EQ(ParserParseFormatString(&r1), p1) << "a parsed row answers its record";
	EXPECT_STREQ(p1->marker, "!");
}

// A refused text and the condition that the table form reports for it. The condition is matched
// character for character, with macros already expanded. In "A = 1 B = 2" the name is word 0, so
// word 3 should be a comma but is B. "DEFAULT_FIELD=1" is a single word, so no separate "="
// follows it.
struct Malformed {
	const char *text;
	const char *expr;
};
// clang-format off
static const Malformed kMalformed[] = {
	{"DEFAULT_FIELD=1", "strcmp(pTokens[i+1], \"=\") == 0"},
	{"A = 1 B = 2", "strcmp(pTokens[i+3], \",\") == 0"},
	{"A = x", "0"},
	{"A = 1 , A = 2", "!stashFindInt(pRetVal->ints, pName, ((void *)0))"},
	{"A = \"s\" , a = \"t\"", "!stashFindPointer(pRetVal->strings, pName, ((void *)0))"},
	{"A = 1 , A = \"t\"", "!stashFindInt(pRetVal->ints, pName, ((void *)0))"},
	{"A =", "i + 2 < iCount"},
	{"A", "strcmp(pTokens[i+1], \"=\") == 0"},
	{"A = \"open", "0"},
	{"A = \"x\"y", "0"},
};
// clang-format on

TEST(FormatString, MalformedTextsFailThroughTheCheckingForm)
{
	HkAssertRecorder rec;
	for (const Malformed &m : kMalformed) {
		ParseTable row = rowWith(m.text);
		char *err = nullptr;
		EXPECT_EQ(ParserCheckFormatString(&row, &err), nullptr) << m.text;
		EXPECT_EQ(row.formatString, m.text) << "the row keeps its text";
		EXPECT_GT(estrLength(&err), 0u) << m.text;
		estrDestroy(&err);
		// The refused row still holds its text, so this call parses it afresh. Only this call adds
		// to the recorder, which is why the error total below equals the number of table entries.
		ParserCheckFormatString(&row, nullptr); // reported as an error instead
	}
	EXPECT_EQ(rec.asserts(), 0);
	EXPECT_EQ(rec.errors(), (int)(sizeof(kMalformed) / sizeof(kMalformed[0])));
	ParseTable row = rowWith("A = 1 B = 2");
	char *err = nullptr;
	ParserCheckFormatString(&row, &err);
	EXPECT_STREQ(err, "Format string \"A = 1 B = 2\": expected \",\" after 1");
	estrDestroy(&err);

	// 64 options take 3 words each plus 63 commas: 192 + 63 = 255, the largest count that passes.
	// One more comma makes 256, which is refused.
	std::string many;
	for (int i = 0; i < 64; i++)
		many += "K" + std::to_string(i) + " = " + std::to_string(i) + (i < 63 ? " , " : "");
	ParseTable big = rowWith(many.c_str()); // 255 words
	EXPECT_NE(ParserCheckFormatString(&big, nullptr), nullptr);
	std::string tooMany = many + " ,";
	ParseTable bigger = rowWith(tooMany.c_str()); // 256 words
	EXPECT_EQ(ParserCheckFormatString(&bigger, nullptr), nullptr);
}

TEST(FormatString, MalformedTextsAssertThroughTheTableForm)
{
	for (const Malformed &m : kMalformed) {
		// A new recorder for each entry starts the count at zero, so a count of 1 means that this
		// text raised exactly one assertion.
		HkAssertRecorder rec;
		ParseTable row = rowWith(m.text);
		int v;
		EXPECT_FALSE(GetIntFromTPIFormatString(&row, "A", &v));
		ASSERT_EQ(rec.count(), 1) << m.text;
		EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_STREQ(rec.last().expr, m.expr) << m.text;
	}
	HkAssertRecorder rec;
	ParseTable row = rowWith("A = x");
	ParserParseFormatString(&row);
	EXPECT_STREQ(rec.last().msg, "Expected integer, got x");
	std::string tooMany;
	for (int i = 0; i < 256; i++)
		tooMany += "w ";
	ParseTable big = rowWith(tooMany.c_str());
	ParserParseFormatString(&big);
	EXPECT_STREQ(rec.last().expr, "iCount < (sizeof(pTokens) / sizeof((pTokens)[0]))");
	EXPECT_STREQ(rec.last().msg, "Possible format string token overflow");
}

TEST(FormatString, MalformedTableTextStops)
{
	// The test runs itself a second time as a child process, so the name passed below must match
	// this suite and test. The child has no recorder, and the failed assertion is expected to end
	// it with code 3. Exit code 0 is reached only if the parse returns, and the parent then fails.
	// Leaving through ExitProcess also keeps the child from starting another child.
	if (hkInChild()) {
		ParseTable row = rowWith("DEFAULT_FIELD=1");
		ParserParseFormatString(&row);
		ExitProcess(0);
	}
	EXPECT_EQ(hkRunInChild("FormatString.MalformedTableTextStops"), 3u);
}

// A bounded random run over the checking form: a record or a refusal with a
// reason, never an assertion.
TEST(FormatString, RandomTextsOnlyGiveStatedResults)
{
	// The number of pieces must match the 15 used in the index below.
	const char *words[] = {"A", "B", "=", ",", "1", "-2", "\"s\"", "\"", "x", "<&", "&>", "\\", "\t", " ",
		"9999999999"};
	// The fixed seed repeats the same texts on every run, so a failure can be reproduced.
	std::mt19937 rng(4040);
	HkAssertRecorder rec;
	for (int round = 0; round < 3000; round++) {
		std::string text;
		int n = rng() % 10;
		for (int i = 0; i < n; i++) {
			text += words[rng() % 15];
			// One time in four no space follows, so neighbours fuse into one word: "A" and "="
			// become "A=".
			if (rng() % 4)
				text += ' ';
		}
		ParseTable row = rowWith(text.c_str());
		char *err = nullptr;
		int before = rec.count();
		ParsedFormatString *p = ParserCheckFormatString(&row, &err);
		ASSERT_EQ(rec.count(), before) << "[" << text << "] " << (rec.count() ? rec.last().text : "");
		// Zero pieces give an empty text, which yields neither a record nor a reason.
		if (text.empty()) {
			ASSERT_EQ(p, nullptr);
			ASSERT_EQ(estrLength(&err), 0u);
		} else if (p) {
			// The row's pointer is the record itself, so the "!" that marks a parsed row is the
			// record's first byte.
			ASSERT_EQ(row.formatString, (const char *)p);
			ASSERT_STREQ(p->text, text.c_str());
			ASSERT_EQ(estrLength(&err), 0u);
		} else {
			// This compares addresses, not contents; it holds because the string is not modified
			// after the row is built.
			ASSERT_EQ(row.formatString, text.c_str());
			ASSERT_GT(estrLength(&err), 0u) << text;
		}
		estrDestroy(&err);
	}
	EXPECT_EQ(rec.count(), 0);
}
