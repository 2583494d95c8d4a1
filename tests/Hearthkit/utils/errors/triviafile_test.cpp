// Trivia files: written and read back through the struct text form, merged
// into the global trivia, incomplete lines skipped, random files survived.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hearthkit.h"
#include "parsetableinfo.h"
#include "trivia.h"
#include "trivia_h_ast.h"
#include "triviafile.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

struct TriviaFileTest : testing::Test {
	std::string dir;
	void SetUp() override
	{
		static bool started = false;
		if (!started) {
			started = true;
			hearthkitDoAutoRuns();
		}
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		dir = std::string(tmp) + "hk_trivia_" + std::to_string(GetCurrentProcessId()) + "_";
	}
	std::string path(const char *name) { return dir + name; }
	void write(const std::string &p, const std::string &text)
	{
		HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
		CloseHandle(h);
	}
};

std::vector<std::pair<std::string, std::string>> entries(TriviaList *list)
{
	std::vector<std::pair<std::string, std::string>> out;
	for (int i = 0; list && i < eaSize(&list->triviaDatas); i++)
		out.emplace_back(list->triviaDatas[i]->Key ? list->triviaDatas[i]->Key : "<null>",
			list->triviaDatas[i]->Val ? list->triviaDatas[i]->Val : "<null>");
	return out;
}

} // namespace

TEST_F(TriviaFileTest, TablesAreRegisteredUnderTheirNames)
{
	EXPECT_EQ(ParserFindTableByName("TriviaData"), parse_TriviaData);
	EXPECT_EQ(ParserFindTableByName("TriviaList"), parse_TriviaList);
}

TEST_F(TriviaFileTest, WrittenListsReadBackWhole)
{
	TriviaList *list = triviaListCreate();
	struct Fact {
		const char *key, *val;
	} facts[] = {
		{ "map", "zone_3" },
		{ "with_blank", "two words" },
		{ "quoted", "say \"hi\"" },
		{ "lines", "a\nb\tc" },
		{ "empty", "" },
		{ "Percent", "100% $x \\ y" },
	};
	for (const Fact &f : facts)
		triviaListPrintf(list, f.key, "%s", f.val);
	std::string p = path("round.txt");
	ASSERT_TRUE(triviaListWriteToFile(list, p.c_str()));
	// One line per fact, the word Trivia, the key and the value as the
	// struct text writer quotes them.
	std::string text = hkReadWholeFile(p.c_str());
	for (const char *line : { "\nTrivia map zone_3\r\n", "\nTrivia with_blank \"two words\"\r\n", "\nTrivia quoted <&say \"hi\"&>\r\n" })
		EXPECT_NE(text.find(line), std::string::npos) << line << text;
	TriviaList *back = triviaListCreateFromFile(p.c_str());
	ASSERT_NE(back, nullptr);
	// The writer leaves an empty value out, so that fact reads back without
	// one and is skipped; every other fact comes back exactly.
	auto want = entries(list);
	want.erase(want.begin() + 4);
	EXPECT_EQ(entries(back), want) << text;
	triviaListDestroy(&back);
	EXPECT_EQ(back, nullptr);
	// Null arguments and unreadable files.
	EXPECT_FALSE(triviaListWriteToFile(nullptr, p.c_str()));
	EXPECT_FALSE(triviaListWriteToFile(list, nullptr));
	EXPECT_EQ(triviaListCreateFromFile(nullptr), nullptr);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(triviaListCreateFromFile(path("missing.txt").c_str()), nullptr);
		EXPECT_EQ(rec.asserts(), 0);
	}
	triviaListDestroy(&list);
	DeleteFileA(p.c_str());
}

TEST_F(TriviaFileTest, IncompleteLinesAreSkippedAndTheFileIsMerged)
{
	std::string p = path("merge.txt");
	write(p,
		"Trivia map \"new zone\"\n"
		"Trivia lonelykey\n"          // no value
		"Trivia\n"                    // neither
		"Trivia account bob\n"
		"Trivia map \"newest zone\"\n"); // the last wins over the first
	TriviaList *list = triviaListCreateFromFile(p.c_str());
	ASSERT_NE(list, nullptr);
	std::vector<std::pair<std::string, std::string>> want = {
		{ "map", "new zone" }, { "account", "bob" }, { "map", "newest zone" } };
	EXPECT_EQ(entries(list), want);
	triviaListDestroy(&list);

	triviaPrintf("map", "old zone");
	triviaPrintf("shard", "one");
	ASSERT_TRUE(triviaAddFromFile(p.c_str()));
	// Merged from the last line to the first: the first line's value stays.
	EXPECT_STREQ(triviaGetValue("map"), "new zone");
	EXPECT_STREQ(triviaGetValue("account"), "bob");
	EXPECT_STREQ(triviaGetValue("shard"), "one");
	EXPECT_EQ(triviaGetValue("lonelykey"), nullptr);
	// The text is re-rendered: the moved fact is the newest.
	std::string text = printTrivia();
	EXPECT_EQ(text.rfind("account bob\n", 0), 0u) << text;
	EXPECT_NE(text.find("map new zone\n"), std::string::npos) << text;
	// A file that cannot be read changes nothing.
	EXPECT_FALSE(triviaAddFromFile(path("missing.txt").c_str()));
	EXPECT_EQ(std::string(printTrivia()), text);
	triviaRemove("map");
	triviaRemove("account");
	triviaRemove("shard");
	DeleteFileA(p.c_str());
}

TEST_F(TriviaFileTest, RandomFilesNeverBreakTheReader)
{
	// Pieces of the struct text form and of trivia lines, joined at random.
	const char *pieces[] = { "Trivia", " ", "\n", "\"", "key", "value", "{", "}", "<&", "&>", "\\", "\t", "\r\n",
		"Trivia a b\n", "Trivia \"x y\" \"z\n", "#", "//", "0", "-1", "\xC3\xA9", "\x01", "End", "Trivia k" };
	const int kPieces = (int)(sizeof(pieces) / sizeof(pieces[0]));
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) & 0x7fff;
	};
	std::string p = path("random.txt");
	std::string back = path("random_back.txt");
	HkAssertRecorder rec;
	for (int round = 0; round < 150; round++) {
		std::string text;
		int n = (int)(next() % 24);
		for (int i = 0; i < n; i++)
			text += pieces[next() % kPieces];
		write(p, text);
		TriviaList *list = triviaListCreateFromFile(p.c_str());
		if (!list)
			continue;
		// Only complete facts are kept, and they survive a write and a read.
		for (int i = 0; i < eaSize(&list->triviaDatas); i++) {
			ASSERT_NE(list->triviaDatas[i]->Key, nullptr) << text;
			ASSERT_NE(list->triviaDatas[i]->Key[0], 0) << text;
			ASSERT_NE(list->triviaDatas[i]->Val, nullptr) << text;
		}
		ASSERT_TRUE(triviaListWriteToFile(list, back.c_str()));
		TriviaList *again = triviaListCreateFromFile(back.c_str());
		ASSERT_NE(again, nullptr);
		EXPECT_EQ(entries(again), entries(list)) << text;
		triviaListDestroy(&again);
		triviaListDestroy(&list);
	}
	EXPECT_EQ(rec.asserts(), 0);
	DeleteFileA(p.c_str());
	DeleteFileA(back.c_str());
}

TEST_F(TriviaFileTest, AStructsFieldsBecomeFactsWithoutItsAliases)
{
	// Key and value both have an older alias name (pKey, pVal).
	TriviaData fact = {};
	fact.Key = estrCreateFromStr("map");
	std::string longValue(1500, 'v');
	longValue[1022] = 'E';
	fact.Val = estrCreateFromStr(longValue.c_str());
	triviaPrintStruct("fact ", parse_TriviaData, &fact);
	EXPECT_STREQ(triviaGetValue("fact_Key"), "map");
	const char *val = triviaGetValue("fact_Val");
	ASSERT_TRUE(val);
	EXPECT_EQ(strlen(val), 1023u); // cut to its limit
	EXPECT_EQ(val[1022], 'E');
	EXPECT_EQ(triviaGetValue("fact_pKey"), nullptr);
	EXPECT_EQ(triviaGetValue("fact_pVal"), nullptr);
	EXPECT_EQ(triviaGetValue("fact_TriviaData"), nullptr); // the header row
	estrDestroy(&fact.Key);
	estrDestroy(&fact.Val);
	// Nothing at all for a missing table or struct.
	triviaPrintStruct("none_", nullptr, &fact);
	triviaPrintStruct("none_", parse_TriviaData, nullptr);
	EXPECT_EQ(triviaGetValue("none_Key"), nullptr);
	for (const char *k : {"fact_Key", "fact_Val"})
		triviaRemove(k);
}

TEST_F(TriviaFileTest, ManyListsAndCommentsHaveTheirTables)
{
	EXPECT_EQ(ParserFindTableByName("TriviaListMultiple"), parse_TriviaListMultiple);
	EXPECT_EQ(ParserFindTableByName("CommentEntry"), parse_CommentEntry);
	TriviaListMultiple *many = (TriviaListMultiple *)StructCreate(parse_TriviaListMultiple);
	for (int i = 0; i < 2; i++) {
		TriviaList *list = triviaListCreate();
		triviaListPrintf(list, "shard", "s%d", i);
		eaPush(&many->triviaLists, list);
	}
	char *text = nullptr;
	ParserWriteText(&text, parse_TriviaListMultiple, many, 0, 0, 0, 0, 0, nullptr);
	TriviaListMultiple *back = (TriviaListMultiple *)StructCreate(parse_TriviaListMultiple);
	EXPECT_TRUE(ParserReadText(text, parse_TriviaListMultiple, back, 0, "triviafile_test", __FUNCTION__, __LINE__));
	ASSERT_EQ(eaSize(&back->triviaLists), 2) << text;
	EXPECT_STREQ(triviaListGetValue(back->triviaLists[1], "shard"), "s1");
	estrDestroy(&text);
	StructDestroy(parse_TriviaListMultiple, back);
	StructDestroy(parse_TriviaListMultiple, many);
}
