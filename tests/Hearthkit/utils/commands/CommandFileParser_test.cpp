// Definition files through tables of command words: the actions, comments,
// values, includes, long lines and random input.
#include <windows.h>

#include "hk_test.h"
#include "hk_printcapture.h"

#include "hk_asserthook.h"
#include "CommandFileParser.h"
#include "earray.h"
#include "cmdlineopts.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_tempfiles.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"

#include <stddef.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

// The arrays' allocator hooks, before any test.
static int sEarraysReady = (Earray_InitSystem(), 1);

namespace {

// kItemWords writes these fields through offsetof, which carries no type, so changing a field's
// type here means changing the action in its row as well.
struct Item {
	int id;
	int count;
	float weight;
	char *name;
	uint8_t on;
};

// The pool pointer sits inside the struct because the "Item" row names its pool as an offset into
// the current state. The same holds for items: the "EndItem" row gives its offset as the place
// where the popped Item is appended.
struct Group {
	char *name;
	Item **items; // EArray
	MemoryPool *itemPool;
};

// The word tables hold the addresses of these pointers, not their values, so the pools can be
// created after the tables are initialised. gNoPool stays null, which is what makes the "NoPool"
// word fail.
MemoryPool *gGroupPool, *gItemPool, *gNoPool;
// Holds plain pointers into gGroupPool; clearing the vector drops the pointers and leaves the
// groups in the pool.
std::vector<Group *> gGroups;
std::vector<std::string> gSeen; // "word:value" of the recording words
// Runs as the second action of "Group", when the struct just allocated is already the current
// state. Without it itemPool would stay null from the zeroed allocation and a following "Item"
// would have no pool.
int initGroup(CommandFileParser *parser, const char *)
{
	((Group *)CommandFileParserGetState(parser))->itemPool = gItemPool;
	return 0;
}

// Has to run before the CFA_POP_STATE in the "EndGroup" row: after the pop the finished group is
// no longer the current state.
int collectGroup(CommandFileParser *parser, const char *)
{
	gGroups.push_back((Group *)CommandFileParserGetState(parser));
	return 0;
}

int recordValue(CommandFileParser *parser, const char *value)
{
	char where[64];
	quick_sprintf(where, sizeof(where), "@%d", CommandFileParserGetLine(parser));
	gSeen.push_back(std::string(value ? value : "(none)") + where);
	return 0;
}

// A negative return ends the run, and CommandFileParserRun hands the same -1 to its caller.
int stopRun(CommandFileParser *, const char *) { return -1; }

// switchAndRepeat uses kStarWords before its definition, and a const array can be declared without
// its contents only as extern.
extern const CommandFileWord kItemWords[], kGroupWords[], kStarWords[];

// Switches to the star table and has the line dispatched again there.
int switchAndRepeat(CommandFileParser *parser, const char *)
{
	// The star table must be on top before the line is dispatched again; under kGroupWords
	// "Switch" would lead straight back to this function.
	CommandFileParserPushCommandWords(parser, kStarWords);
	CommandFileParserRestoreLine(parser);
	CommandFileParserRepeatLine(parser);
	return 0;
}

// clang-format off
const CommandFileWord kItemWords[] = {
	{"Id", {{CFA_INT, offsetof(Item, id)}}},
	{"Count", {{CFA_INT2, offsetof(Item, count)}}},
	{"Weight", {{CFA_FLOAT, offsetof(Item, weight)}}},
	{"Name", {{CFA_STRING, offsetof(Item, name)}}},
	{"On", {{CFA_BOOL, offsetof(Item, on)}}},
	{"Nop", {{CFA_NOTHING, 0}, {CFA_NOTHING2, 0}, {CFA_NOTHING, 0}, {CFA_NOTHING2, 0}}},
	{"EndItem", {{CFA_POP_STATE, offsetof(Group, items)}, {CFA_POP_WORDS, 0}}},
	{NULL, {}},
};

// The actions of a row run from left to right, each on the state the previous one left. "Group"
// allocates, then sets the pool, then stores the name in the new struct. "Item" allocates from the
// group's pool and pushes kItemWords; "EndItem" there undoes both, so "EndGroup" is found in this
// table again. 99 is no known action and "Loose" writes to offset 0 of whatever state is current,
// both for the error messages. "include" has no row, since the parser handles it itself.
const CommandFileWord kGroupWords[] = {
	{"Group", {{CFA_ALLOC_FROM_POOL, (intptr_t)&gGroupPool}, {CFA_CALL, (intptr_t)initGroup},
		{CFA_STRING, offsetof(Group, name)}}},
	{"Item", {{CFA_ALLOC_FROM_STATE, offsetof(Group, itemPool)}, {CFA_PUSH_WORDS, (intptr_t)kItemWords}}},
	{"EndGroup", {{CFA_CALL, (intptr_t)collectGroup}, {CFA_POP_STATE, 0}}},
	{"Tag", {{CFA_CALL, (intptr_t)recordValue}}},
	{"NoPool", {{CFA_ALLOC_FROM_POOL, (intptr_t)&gNoPool}, {CFA_CALL, (intptr_t)recordValue}}},
	{"Loose", {{CFA_INT, 0}}},
	{"Bad", {{99, 0}, {CFA_CALL, (intptr_t)recordValue}}},
	{"Stop", {{CFA_CALL, (intptr_t)stopRun}}},
	{"Switch", {{CFA_CALL, (intptr_t)switchAndRepeat}}},
	{NULL, {}},
};

// "Back" returns to the table below. Until then a line such as "Tag y" arrives through "*",
// although it is recorded just as the group table's own "Tag" would record it.
const CommandFileWord kStarWords[] = {
	{"Back", {{CFA_POP_WORDS, 0}}},
	{"*", {{CFA_CALL, (intptr_t)recordValue}}},
	{NULL, {}},
};
// clang-format on

void writeFile(const std::string &name, const std::string &text)
{
	// Binary mode keeps the bytes as given, so a test decides between "\n", "\r\n" and no line end
	// at all.
	FileWrapper *f = x_fopen(name.c_str(), "wb");
	// A failed ASSERT returns from this helper only; the calling test carries on with its next
	// statement.
	ASSERT_TRUE(f) << name;
	x_fwrite(text.data(), 1, text.size(), f);
	x_fclose(f);
}

class CommandFile : public testing::Test {
  protected:
	static void SetUpTestSuite()
	{
		// The pools are made once and shared by the tests of the suite, so groups from earlier
		// tests may still occupy them.
		gGroupPool = createMemoryPoolNamed("CfpTestGroup");
		initMemoryPool(gGroupPool, sizeof(Group), 16);
		// Zeroed memory is part of what the tests rely on: items must start as a null EArray, and
		// a "Name" without a value is expected to leave a null pointer.
		mpSetMode(gGroupPool, 1); // zero on alloc
		gItemPool = createMemoryPoolNamed("CfpTestItem");
		initMemoryPool(gItemPool, sizeof(Item), 16);
		mpSetMode(gItemPool, 1);
		// The parent comes first because CreateDirectoryA makes one level at a time. The results
		// are ignored, as the folders may exist from an earlier run.
		CreateDirectoryA("cfp_test", NULL);
		CreateDirectoryA("cfp_test\\sub", NULL);
	}
	void SetUp() override
	{
		gGroups.clear();
		gSeen.clear();
		gPrinted.clear();
		// The parser reports errors by printing, so from here its messages land in gPrinted, where
		// a test can compare them word for word.
		printfSetHook(capturePrint);
	}
	void TearDown() override { printfSetHook(nullptr); }
	// Parses text written to cfp_test/<name>; returns the run's result.
	static int run(const std::string &text, const char *name = "cfp_test/main.txt")
	{
		writeFile(name, text);
		CommandFileParser *parser = CommandFileParserCreate();
		EXPECT_TRUE(CommandFileParserOpen(parser, name, kGroupWords));
		int result = CommandFileParserRun(parser);
		// Holds for each text passed to run: groups and items opened in it must be closed again,
		// or this check fails.
		EXPECT_EQ(CommandFileParserGetState(parser), nullptr);
		CommandFileParserDestroy(parser);
		return result;
	}
	using Seen = std::vector<std::string>;
};

} // namespace

TEST_F(CommandFile, ActionsBuildNestedStructs)
{
	// The first line ends in blanks and "\r\n", and neither may reach the group's name. The second
	// "Name" must replace the first, and the second Item gives its words without values.
	EXPECT_EQ(run("Group  first group  \r\n"
				  "Item\n"
				  "\tId 42\n"
				  "\tCount 7\n"
				  "\tWeight 2.5\n"
				  "\tName   spaced name  \n"
				  "\tName replaced\n"
				  "\tOn true\n"
				  "\tNop whatever\n"
				  "EndItem\n"
				  "Item\n"
				  "\tId\n"
				  "\tName\n"
				  "\tWeight\n"
				  "EndItem\n"
				  "EndGroup\n"),
		0);
	ASSERT_EQ(gGroups.size(), 1u);
	Group *g = gGroups[0];
	EXPECT_STREQ(g->name, "first group");
	// CFA_POP_STATE appends, so items keeps the order of the file: the first Item is index 0.
	ASSERT_EQ(eaSize(&g->items), 2);
	Item *a = g->items[0], *b = g->items[1];
	EXPECT_EQ(a->id, 42);
	EXPECT_EQ(a->count, 7);
	// 2.5 has an exact binary form, so comparing with == is sound here.
	EXPECT_EQ(a->weight, 2.5f);
	EXPECT_STREQ(a->name, "replaced");
	EXPECT_EQ(a->on, 1);
	// No value: 0, 0.0 and no text.
	EXPECT_EQ(b->id, 0);
	EXPECT_EQ(b->weight, 0.0f);
	EXPECT_EQ(b->name, nullptr);
	EXPECT_EQ(gPrinted, "");
}

TEST_F(CommandFile, BoolValues)
{
	// A nonzero number is stored as 1, so "5" and "-1" both give 1. The word true matches in any
	// letter case but only as a whole: "truest" gives 0.
	struct Case {
		const char *line;
		int on;
	} cases[] = {
		{"On true", 1},
		{"On TRUE", 1},
		{"On tRuE  # set", 1},
		{"On 5", 1},
		{"On -1", 1},
		{"On no", 0},
		{"On 0", 0},
		{"On", 0},
		{"On truest", 0},
		{"On false", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		// SetUp runs once per test, not per case, so the group of the previous case is dropped
		// here.
		gGroups.clear();
		// "On 1" comes first so that the false cases have to write a 0. In a zeroed Item they
		// would pass even if the second line did nothing.
		run(std::string("Group g\nItem\nOn 1\n") + c.line + "\nEndItem\nEndGroup\n");
		ASSERT_EQ(gGroups.size(), 1u);
		ASSERT_EQ(eaSize(&gGroups[0]->items), 1);
		EXPECT_EQ(gGroups[0]->items[0]->on, c.on);
	}
}

TEST_F(CommandFile, ValuesCommentsAndMessages)
{
	EXPECT_EQ(run("Tag a, b ,c\n"                                // 1: one run per value, blanks kept
				  "Tag\n"                                        // 2: once without a value
				  "Tag x\ty\n"                                   // 3: a tab separates values
				  "Tag cut # here, not this\n"                   // 4
				  "Tag url//comment\n"                           // 5
				  "Tag one /* two /* nested */ still */ three\n" // 6
				  "Tag open /* across\n"                         // 7
				  "Tag hidden\n"                                 // 8
				  "Tag */ after\n"                               // 9
				  "Tag stray */ close\n"                         // 10
				  "   \t \n"                                     // 11: empty
				  "# only a comment\n"                           // 12
				  "Zap 1\n"                                      // 13: unknown word
				  "Bad q\n"                                      // 14: unknown action, then the next
				  "NoPool\n"                                     // 15: no pool
				  "Loose 3\n"                                    // 16: a field without a struct
				  "Tag last"),                                   // 17: no line end
		0);
	// Comment characters become blanks; line 8 lies inside the block and
	// line 9's word comes after its end.
	EXPECT_EQ(gSeen,
		(Seen{"a@1", "b @1", "c@1", "(none)@2", "x@3", "y@3", "cut @4", "url@5",
			"one" + std::string(30, ' ') + "three@6", "open" + std::string(10, ' ') + "@7", "stray    close@10", "q@14",
			"(none)@15", "last@17"}));
	EXPECT_EQ(gPrinted,
		"Invalid command \"after\" found cfp_test/main.txt:9\n"
		"Found unmatched comment block closing token on line 10\n"
		"Invalid command \"Zap\" found cfp_test/main.txt:13\n"
		"Error executing the \"Bad\" command at line 14 in file \"cfp_test/main.txt\"\n"
		"Unknown command action\n"
		"Error executing the \"NoPool\" command at line 15 in file \"cfp_test/main.txt\"\n"
		"Could not allocate memory for new structure\n"
		"Error executing the \"Loose\" command at line 16 in file \"cfp_test/main.txt\"\n"
		"No current structure\n");
}

TEST_F(CommandFile, StarEntriesAndRepeatedLines)
{
	// "Switch" pushes the star table and has its line dispatched again, now
	// to "*", which takes every word but "Back".
	EXPECT_EQ(run("Switch 1\nanything goes\nTag y\nBack\nTag x\n"), 0);
	EXPECT_EQ(gSeen, (Seen{"1@1", "goes@2", "y@3", "x@5"}));
	EXPECT_EQ(gPrinted, "");
}

TEST_F(CommandFile, FunctionEndsTheRun)
{
	EXPECT_EQ(run("Tag a\nStop\nTag b\n"), -1);
	EXPECT_EQ(gSeen, Seen{"a@1"});
}

// A line over 1023 characters is cut there; the rest of it is never a line.
TEST_F(CommandFile, LongLinesAreCut)
{
	std::string longValue(2000, 'v');
	// The planted commas and command word lie beyond the cut. If the tail were parsed, it would
	// show up as extra values in gSeen or as an unknown command in gPrinted.
	longValue.replace(1500, 8, ",Tag ,zz");
	EXPECT_EQ(run("Tag a\nTag " + longValue + "\nTag b\n"), 0);
	ASSERT_EQ(gSeen.size(), 3u);
	EXPECT_EQ(gSeen[0], "a@1");
	// 1023 characters less the four of "Tag " leave 1019 of the value.
	EXPECT_EQ(gSeen[1], std::string(1019, 'v') + "@2");
	EXPECT_EQ(gSeen[2], "b@3");
	EXPECT_EQ(gPrinted, "Line 2 of cfp_test/main.txt is longer than 1023 characters: the rest of it is skipped\n");
	// Exactly 1023 characters, with "\r\n": whole, no message.
	gSeen.clear();
	gPrinted.clear();
	// 4 + 1019 is exactly 1023, which shows that the "\r\n" does not count towards the limit.
	run("Tag " + std::string(1019, 'w') + "\r\nTag c\r\n");
	EXPECT_EQ(gSeen, (Seen{std::string(1019, 'w') + "@1", "c@2"}));
	EXPECT_EQ(gPrinted, "");
}

TEST_F(CommandFile, Includes)
{
	writeFile("cfp_test/inc_a.txt", "Tag fromA\n");
	// The missing include ends this file, so "notReached" stays unread, while the files that
	// included it carry on.
	writeFile("cfp_test/up.txt", "Tag fromUp\ninclude inc_none.txt\nTag notReached\n");
	// "../up.txt" is taken from this file's own folder, cfp_test/sub, and so leads to
	// cfp_test/up.txt.
	writeFile("cfp_test/sub/inner.txt", "Tag fromInner\nInclude ../up.txt\n");
	writeFile("cfp_test/sub/quoted name.txt", "Tag fromQuoted\n");
	EXPECT_EQ(run("include cfp_test/inc_a.txt\n"      // by its name
				  "include sub/inner.txt\n"           // beside the including file
				  "Include \"sub/quoted name.txt\"\n" // a quoted name
				  "Tag end\n"),
		0);
	EXPECT_EQ(gSeen, (Seen{"fromA@1", "fromInner@1", "fromUp@1", "fromQuoted@1", "end@4"}));
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/up.txt:2, include file does not exist\n");
	gSeen.clear();
	gPrinted.clear();
	// The same kind of error that merely ended an included file above makes the run return -1 when
	// it stands in the outermost file.
	EXPECT_EQ(run("include\n"), -1);
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/main.txt:1, no include filename\n");
	gPrinted.clear();
	// cfp_test/main.txt has one folder to go up from; three steps are too many, which is reported
	// as a bad name and not as a missing file.
	EXPECT_EQ(run("include ../../../x.txt\n"), -1);
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/main.txt:1, bad include filename\n");
}

// A name the file layer finds in a data folder is read from there, also
// when the including file lies elsewhere; a name found nowhere is reported.
TEST_F(CommandFile, IncludesFoundInTheDataFolders)
{
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileSetForceProductionMode(0);
	cmdLineSetForTest("test.exe");
	std::string root = hkMakeTempRoot("hk_cfp_", "data");
	CreateDirectoryA((root + "/data").c_str(), NULL);
	CreateDirectoryA((root + "/data/defs").c_str(), NULL);
	// The shared file lies neither under the working folder nor beside cfp_test/main.txt, so it
	// can be found only through the data folder. Its own bad include then ends it, and main.txt
	// goes on to "end".
	writeFile(root + "/data/defs/shared.txt", "Tag fromData\ninclude defs/missing.txt\n");
	fileAddGameDataDirOverride((root + "/data").c_str());
	fileLoadDataDirs(0);
	EXPECT_EQ(run("include defs/shared.txt\nTag end\n"), 0);
	EXPECT_EQ(gSeen, (Seen{"fromData@1", "end@2"}));
	// The message gives the full path where the file was found, not the name written in the
	// include line.
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, " + root +
			"/data/defs/shared.txt:2, include file does not exist\n");
	// These settings outlive the test, so they are reset for the ones after it. The checks above
	// are EXPECTs, so this point is reached even when one fails.
	fileDataDirsResetForTest();
	fileSetForceProductionMode(-1);
	cmdLineSetForTest(NULL);
}

TEST_F(CommandFile, IncludeLoopsEndTheRun)
{
	writeFile("cfp_test/loop_b.txt", "Tag inB\ninclude loop_a.txt\nTag afterLoop\n");
	writeFile("cfp_test/loop_a.txt", "Tag inA\ninclude loop_b.txt\nTag backInA\n");
	EXPECT_TRUE(CommandFileParserParseFile("cfp_test/loop_a.txt", kGroupWords));
	// The include that would close the loop is refused in loop_b, which ends there without
	// "afterLoop". loop_a continues on its third line, and the parse as a whole succeeds.
	EXPECT_EQ(gSeen, (Seen{"inA@1", "inB@1", "backInA@3"}));
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/loop_b.txt:2, include loop\n");
	// A file that includes itself.
	gSeen.clear();
	gPrinted.clear();
	EXPECT_EQ(run("Tag x\ninclude main.txt\n"), -1);
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/main.txt:2, include loop\n");
	// A chain of 40 distinct files stops at 32.
	gSeen.clear();
	gPrinted.clear();
	// chain39 names a file that is not written, but the limit is met earlier and that error must
	// not appear.
	for (int i = 0; i < 40; i++)
		writeFile("cfp_test/chain" + std::to_string(i) + ".txt",
			"Tag " + std::to_string(i) + "\ninclude chain" + std::to_string(i + 1) + ".txt\n");
	EXPECT_TRUE(CommandFileParserParseFile("cfp_test/chain0.txt", kGroupWords));
	EXPECT_EQ(gSeen.size(), 32u);
	// chain0 to chain31 are 32 open files; the include in the last of them is refused with the
	// same message as a real loop.
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, cfp_test/chain31.txt:2, include loop\n");
}

TEST_F(CommandFile, OpenAndParseFileFailures)
{
	EXPECT_FALSE(CommandFileParserParseFile("cfp_test/absent.txt", kGroupWords));
	EXPECT_FALSE(CommandFileParserParseFile(nullptr, kGroupWords));
	// Created after the two failing calls above, so the single assert counted below belongs to the
	// open without a word table.
	HkAssertRecorder rec;
	CommandFileParser *parser = CommandFileParserCreate();
	EXPECT_FALSE(CommandFileParserOpen(parser, "cfp_test/main.txt", nullptr));
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "context && filename && commandWords");
	// A parser whose open failed has nothing to read: running it returns 0, and it must still be
	// destroyed.
	EXPECT_EQ(CommandFileParserRun(parser), 0);
	CommandFileParserDestroy(parser);
}

TEST_F(CommandFile, StateStack)
{
	CommandFileParser *parser = CommandFileParserCreate();
	// Only the addresses matter; the values are not set or read.
	int a, b;
	EXPECT_EQ(CommandFileParserGetState(parser), nullptr);
	CommandFileParserPushState(parser, &a);
	EXPECT_EQ(CommandFileParserGetParentState(parser), nullptr);
	CommandFileParserPushState(parser, &b);
	EXPECT_EQ(CommandFileParserGetState(parser), &b);
	EXPECT_EQ(CommandFileParserGetParentState(parser), &a);
	EXPECT_EQ(CommandFileParserPopState(parser), &b);
	EXPECT_EQ(CommandFileParserPopState(parser), &a);
	// Popping an empty stack gives null, the same answer as asking for the state of a new parser.
	EXPECT_EQ(CommandFileParserPopState(parser), nullptr);
	CommandFileParserDestroy(parser);
}

// Bounded random definition files (fixed seed): comments, includes of each
// other, commas, tabs, quotes and long lines. No assertion, no fault.
TEST_F(CommandFile, RandomFiles)
{
	// The standard fixes the output of mt19937 for a given seed. Using it with % instead of a
	// library distribution keeps the files the same everywhere, so a failing round can be
	// repeated.
	std::mt19937 rng(57);
	// The pieces are joined without separators, so "Group" followed by "Item" forms an unknown
	// word, while the file names let includes hit each other and form loops. "Stop" is left out,
	// so no function ends a run early.
	const char *pieces[] = {"Group", "Item", "EndItem", "EndGroup", "Tag", "Id", "On", "Name", "Weight", "Switch",
		"include", "Include", "Bad", "NoPool", "Loose", "*", " ", "\t", ",", "/*", "*/", "//", "#", "\"", "../",
		"r1.txt", "r2.txt", "sub/r3.txt", "true", "-7", "3.5", "\r\n", "\n", "x"};
	const char *names[] = {"cfp_test/r1.txt", "cfp_test/r2.txt", "cfp_test/sub/r3.txt"};
	HkAssertRecorder rec;
	for (int round = 0; round < 60; round++) {
		for (const char *name : names) {
			std::string text;
			int n = (int)(rng() % 200);
			for (int i = 0; i < n; i++)
				text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
			// About one file in four gets a run of 1000 to 3999 equal characters, which lies
			// around and beyond the limit of 1023 per line.
			if (rng() % 4 == 0)
				text += std::string(1000 + rng() % 3000, "ab,#/*"[rng() % 6]);
			writeFile(name, text);
		}
		gGroups.clear();
		// The result is ignored, since random text may well fail to parse. All three files are
		// rewritten before this call, so includes read this round's text.
		CommandFileParserParseFile(names[round % 3], kGroupWords);
		ASSERT_EQ(rec.asserts(), 0) << "round " << round;
	}
}
