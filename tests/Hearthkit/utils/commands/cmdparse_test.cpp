// Command records, command lists and the early option reader.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_latelink.h"
#include "hk_startup.h"
#include "cmdparse.h"
#include "NameList.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "structdefines.h"
#include "cmdparse_h_enums.h"
#include "timing.h"

#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

// The arrays' allocator hooks, before any test.
static int sEarraysReady = (Earray_InitSystem(), 1);

// Builds a record with every other field zero: no arguments, flags, products or categories. The
// name pointer is stored as given, so its text must outlive the record; a null name makes the end
// marker of a command array.
static Cmd makeCmd(const char *name, int access = 9)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	c.comment = "No comment provided";
	return c;
}

// Pins sizes and offsets, so adding, reordering or resizing a field fails here. The argument slots
// start at 28 and the flags follow directly: 28 + 12 * 32 = 412.
TEST(CmdRecord, LayoutIsFixed)
{
	EXPECT_EQ(sizeof(Cmd), 480u);
	EXPECT_EQ(sizeof(CmdArg), 32u);
	EXPECT_EQ(offsetof(Cmd, data), 28u);
	EXPECT_EQ(offsetof(Cmd, flags), 412u);
	EXPECT_EQ(offsetof(Cmd, return_data), 424u);
	EXPECT_EQ(offsetof(Cmd, num_tokens), 460u);
	EXPECT_EQ(offsetof(Cmd, default_access_level), 472u);
}

TEST(CmdRecord, InitCountsArgumentsAndWords)
{
	// A type of 0 marks an unused slot. Some types take several words, so the token count can
	// exceed the argument count: types 7, 8, 9 and 10 are four arguments but 3 + 4 + 12 + 4 = 23
	// words.
	struct Case {
		int types[CMD_MAX_ARGS];
		int args, tokens;
	} cases[] = {
		{{0}, 0, 0},
		{{2}, 1, 1},
		{{2, 11, 4}, 3, 3},
		{{7, 8, 9, 10}, 4, 3 + 4 + 12 + 4},
		{{2, 0, 2}, 1, 1}, // the first empty slot ends the list
		{{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 12, 12},
	};
	for (const Case &c : cases) {
		Cmd cmd = makeCmd("x", 7);
		for (int j = 0; j < CMD_MAX_ARGS; j++)
			cmd.data[j].type = c.types[j];
		cmdFinishRecord(&cmd);
		EXPECT_EQ(cmd.num_args, c.args);
		EXPECT_EQ(cmd.num_tokens, c.tokens);
		// The level at registration is remembered apart from access_level, so that a later
		// override can be recognised and undone.
		EXPECT_EQ(cmd.default_access_level, 7);
		// A second registration (another list, an alias array) counts the same.
		cmdFinishRecord(&cmd);
		// The counts are set afresh, not added to: a record with three arguments stays at 3 and
		// does not become 6.
		EXPECT_EQ(cmd.num_args, c.args);
		EXPECT_EQ(cmd.num_tokens, c.tokens);
	}
}

TEST(CmdRecord, InitChecksStringAndStructSlots)
{
	static char buffer[8];
	HkAssertRecorder rec;
	Cmd ok = makeCmd("ok");
	ok.data[0].type = MULTI_STRING; // no variable: no size needed
	ok.data[1].type = MULTI_STRING;
	ok.data[1].ptr = buffer;
	ok.data[1].data_size = sizeof(buffer);
	cmdFinishRecord(&ok);
	EXPECT_EQ(rec.count(), 0);

	// A variable without a size is the one forbidden mix here. The record above shows the two
	// allowed ones: neither variable nor size, or both.
	Cmd noSize = makeCmd("noSize");
	noSize.data[0].type = MULTI_STRING;
	noSize.data[0].ptr = buffer;
	cmdFinishRecord(&noSize);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "cmd->data[j].data_size || !cmd->data[j].ptr");
	EXPECT_STREQ(rec.last().msg, "Strings with global variables must have size!");
	// Empties the recorder so that the next count covers the next record alone.
	rec.clear();

	Cmd bareStruct = makeCmd("bareStruct");
	bareStruct.data[0].type = MULTI_NP_POINTER;
	cmdFinishRecord(&bareStruct);
	ASSERT_EQ(rec.count(), 2); // no flag, no table
	EXPECT_STREQ(rec.at(0).expr, "cmd->data[j].flags & CMDAF_TEXTPARSER");
	EXPECT_STREQ(rec.at(0).msg, "Pointers must be declared as TextParser");
	EXPECT_STREQ(rec.at(1).expr, "cmd->data[j].ptr");
	EXPECT_STREQ(rec.at(1).msg, "Pointers must provide a StructInfo pointer");
	// The argument is still counted after both reports, so a faulty declaration does not end the
	// argument list.
	EXPECT_EQ(bareStruct.num_args, 1);
	rec.clear();

	// In the public list an access level 0 command with a struct argument
	// is reported and stays registered (so it outlives the test: later tests
	// walk the public list).
	static int table;
	// Static because the public list holds on to this pointer after the test has returned.
	static Cmd publicStruct;
	publicStruct = makeCmd("publicStruct", 0);
	publicStruct.data[0].type = MULTI_NP_POINTER;
	publicStruct.data[0].flags = CMDAF_TEXTPARSER | CMDAF_FUNCTION_ARG;
	// With the flag and a non-null table in place, the two pointer assertions stay quiet, and the
	// access level report is the one message left.
	publicStruct.data[0].ptr = &table;
	cmdListRegisterCmd(&gGlobalCmdList, &publicStruct);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg, "Public access level 0 comand takes a tp block: publicStruct");
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "publicStruct"), &publicStruct);
}

TEST(CmdList, NamesIgnoreCaseAndUnderscoresUnlessExact)
{
	// Static storage starts zeroed, and a zeroed CmdList is ready for its first registration.
	static CmdList list, exact;
	// Set before anything is registered, because the stored key is made from the name at
	// registration.
	exact.exact_names = 1;
	Cmd doThing = makeCmd("Do_Thing");
	cmdListRegisterCmd(&list, &doThing);
	// Underscores are dropped before the comparison, so "_d_o_t_h_i_n_g_" becomes "dothing" and
	// matches without regard to case.
	for (const char *n : {"Do_Thing", "DoThing", "dothing", "_d_o_t_h_i_n_g_"})
		EXPECT_EQ(cmdListFindCmd(&list, n), &doThing) << n;
	// The whole name has to match; one letter more or less finds nothing, and so does a null name.
	EXPECT_EQ(cmdListFindCmd(&list, "DoThings"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&list, "DoThin"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&list, nullptr), nullptr);

	Cmd exactThing = makeCmd("Do_Thing");
	cmdListRegisterCmd(&exact, &exactThing);
	EXPECT_EQ(cmdListFindCmd(&exact, "Do_Thing"), &exactThing);
	// With exact names the underscore counts, so the shorter spelling is a different name.
	EXPECT_EQ(cmdListFindCmd(&exact, "DoThing"), nullptr);
}

TEST(CmdList, DuplicateIsReportedAndTheLaterRecordWins)
{
	static CmdList list;
	// Both names reduce to "GetLogDir" and so share one key.
	Cmd first = makeCmd("GetLogDir"), second = makeCmd("Get_Log_Dir");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdListAddCmd(&list, &first), 1);
	EXPECT_EQ(rec.count(), 0);
	// A duplicate still returns 1 and replaces the entry: the count stays 1 and the lookup gives
	// the later record.
	EXPECT_EQ(cmdListAddCmd(&list, &second), 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!stashFindPointer(cmdlist->sCmdsByName,name,((void *)0))");
	// The message shows the later name as it was written, with its underscores.
	EXPECT_STREQ(rec.last().msg, "Duplicate command named Get_Log_Dir found in Command List!");
	EXPECT_EQ(stashGetCount(list.sCmdsByName), 1u);
	EXPECT_EQ(cmdListFindCmd(&list, "getlogdir"), &second);
}

TEST(CmdList, RegisterArrayStopsAtTheFirstRecordWithoutName)
{
	static CmdList list;
	static Cmd cmds[4];
	cmds[0] = makeCmd("memMonitorDisplayStats");
	cmds[1] = makeCmd("mmds");
	// This record ends the array. Registration stops at it, so the fourth record never enters the
	// list.
	cmds[2] = makeCmd(nullptr);
	cmds[3] = makeCmd("notReached");
	cmdListRegisterCmdArray(&list, cmds);
	EXPECT_EQ(stashGetCount(list.sCmdsByName), 2u);
	EXPECT_EQ(cmdListFindCmd(&list, "mmds"), &cmds[1]);
	EXPECT_EQ(cmdListFindCmd(&list, "notReached"), nullptr);
}

TEST(CmdList, ProductFilterAtRegistration)
{
	// A command with a product list is registered when no product is set or when the product
	// equals one entry, ignoring case. "Prod" is refused although both entries begin with it, so
	// entries are compared whole.
	struct Case {
		const char *product;
		bool registered;
	} cases[] = {{nullptr, true}, {"ProdB", true}, {"prodb", true}, {"ProdA", true}, {"ProdC", false}, {"Prod", false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product ? c.product : "(none)");
		// A fresh list for each row keeps the result of one product from showing up under the
		// next.
		CmdList list = {};
		Cmd cmd = makeCmd("forProducts");
		cmd.products = "ProdA,ProdB";
		Cmd plain = makeCmd("everywhere");
		// Must come before the registration, which is when the product is compared.
		cmdSetProductNameForTest(c.product);
		EXPECT_STREQ(GetProductNameIfSet(), c.product);
		cmdListRegisterCmd(&list, &cmd);
		cmdListRegisterCmd(&list, &plain);
		// A refused command looks up as null and differs from &cmd, so one comparison covers both
		// outcomes.
		EXPECT_EQ(cmdListFindCmd(&list, "forProducts") == &cmd, c.registered);
		EXPECT_EQ(cmdListFindCmd(&list, "everywhere"), &plain);
		stashTableDestroy(list.sCmdsByName);
	}
	// Clears the product again; otherwise registrations in later tests would be filtered by the
	// last row.
	cmdSetProductNameForTest(nullptr);
}

TEST(CmdList, KeysAreInternedWithoutUnderscores)
{
	static CmdList list;
	Cmd c = makeCmd("Get_Log_Dir");
	cmdListAddCmd(&list, &c);
	StashTableIterator it;
	StashElement el;
	stashGetIterator(list.sCmdsByName, &it);
	// Stops the test on an empty table, because el would then hold no element to read.
	ASSERT_TRUE(stashGetNextElement(&it, &el));
	EXPECT_STREQ(stashElementGetStringKey(el), "GetLogDir");
	// Compares addresses, not text: the key is the string cache's own copy, while the line above
	// checks its spelling.
	EXPECT_EQ(stashElementGetStringKey(el), allocFindString("GetLogDir"));
}

TEST(CmdList, DuplicateIsSilentInProductionMode)
{
	static CmdList list;
	Cmd first = makeCmd("twice"), second = makeCmd("Twice");
	// The forced mode surrounds just the two additions and is ended before the checks, so it does
	// not reach other tests. Only the report is missing; the later record still wins.
	fileSetForceProductionMode(1);
	HkAssertRecorder rec;
	cmdListAddCmd(&list, &first);
	cmdListAddCmd(&list, &second);
	fileSetForceProductionMode(-1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(cmdListFindCmd(&list, "twice"), &second);
}

// The gates of cmdListFindCmdChecked fail closed.
TEST(CmdList, CheckedLookupGates)
{
	static CmdList list;
	static Cmd debug9 = makeCmd("debugNine", 9);
	static Cmd cmdline = makeCmd("onCmdLine", 0);
	static Cmd early = makeCmd("earlyOne", 0);
	static Cmd categorised = makeCmd("catCmd", 4);
	static Cmd uncategorised = makeCmd("plainCmd", 4);
	cmdline.flags = CMDF_COMMANDLINE;
	early.flags = CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE;
	// Two categories in one string, each with a space on both sides. The arrays below use the same
	// form, and " profile " matches " Profile " despite the case.
	categorised.categories = " debug Profile ";
	for (Cmd *c : {&debug9, &cmdline, &early, &categorised, &uncategorised})
		cmdListRegisterCmd(&list, c);

	const char *profileCats[] = {" profile "};
	const char *otherCats[] = {" test "};
	char **profile = nullptr, **other = nullptr;
	// The arrays hold pointers to string literals, so at the end the arrays are destroyed but
	// their elements are not freed.
	for (const char *t : profileCats)
		eaPush(&profile, (char *)t);
	for (const char *t : otherCats)
		eaPush(&other, (char *)t);

	// Each row changes the caller's context and says whether the command may be seen. A null cats
	// means no category limit, while an empty array lets no category match. The limit applies up
	// to level 8: plainCmd is refused at 8 and found at 9 with the same array.
	struct Case {
		const char *what, *name;
		int level;
		uint32_t flags;
		char ***cats;
		bool found;
	} cases[] = {
		{"level 9 at 4", "debugNine", 4, 0, nullptr, false},
		{"level 9 at 9", "debugNine", 9, 0, nullptr, true},
		{"level 9 at 12", "debug_Nine", 12, 0, nullptr, true},
		{"cmdline only, plain cmd", "debugNine", 12, CMD_CONTEXT_FLAG_COMMANDLINE_ONLY, nullptr, false},
		{"cmdline only, cmdline cmd", "onCmdLine", 0, CMD_CONTEXT_FLAG_COMMANDLINE_ONLY, nullptr, true},
		{"normal pass, early cmd", "earlyOne", 10, CMD_CONTEXT_FLAG_NORMAL_CMDLINE, nullptr, false},
		{"normal pass, cmdline cmd", "onCmdLine", 10, CMD_CONTEXT_FLAG_NORMAL_CMDLINE, nullptr, true},
		{"category matches (case)", "catCmd", 8, 0, &profile, true},
		{"category differs", "catCmd", 8, 0, &other, false},
		{"no categories never match", "plainCmd", 8, 0, &profile, false},
		{"categories ignored above 8", "plainCmd", 9, 0, &profile, true},
		{"empty category list", "plainCmd", 4, 0, (char ***)1, false},
		{"unknown", "noSuchCmd", 12, 0, nullptr, false},
	};
	// A created array without elements, to tell "a list with nothing in it" from "no list".
	char **empty = nullptr;
	eaCreate(&empty);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CmdContext cx;
		memset(&cx, 0, sizeof(cx));
		cx.access_level = c.level;
		cx.flags = c.flags;
		// The value 1 only marks the row that wants the empty array, so it must be tested before
		// the branch that dereferences cats.
		if (c.cats == (char ***)1)
			cx.categories = (const char **)empty;
		else if (c.cats)
			cx.categories = (const char **)*c.cats;
		Cmd *found = cmdListFindCmdChecked(&list, c.name, &cx);
		EXPECT_EQ(found != nullptr, c.found);
	}
	// Without a context the lookup refuses even a level 0 command.
	EXPECT_EQ(cmdListFindCmdChecked(&list, "onCmdLine", nullptr), nullptr);
	eaDestroy(&profile);
	eaDestroy(&other);
	eaDestroy(&empty);
}

TEST(CmdList, FindForStringTranslatedNamesAndOverrides)
{
	static CmdList list;
	static Cmd show = makeCmd("showStats", 7);
	cmdListRegisterCmd(&list, &show);
	// The lookup uses the first word alone and returns that command's access level, here 7. The
	// result is 9000 when no command matches, also for empty text.
	EXPECT_EQ(cmdListFindCmdForString(&list, "showStats now please"), 7);
	EXPECT_EQ(cmdListFindCmdForString(&list, "show_stats"), 7);
	EXPECT_EQ(cmdListFindCmdForString(&list, "noSuch thing"), 9000);
	EXPECT_EQ(cmdListFindCmdForString(&list, ""), 9000);

	// The translated name is an extra key to the same record, valid for language 3 alone. It
	// follows the same rules on case and underscores, and the languages 4, 19 and -1 find nothing.
	cmdListAddTranslatedCmd(&list, "zeige_Werte", 3, &show);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "zeigeWerte", 3), &show);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "ZEIGE_WERTE", 3), &show);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "zeigeWerte", 4), nullptr);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "zeigeWerte", 19), nullptr);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "zeigeWerte", -1), nullptr);

	// Not overridden yet, since the level still equals the one stored at registration.
	EXPECT_FALSE(cmdIsOverriddenForLevel(&list, "showStats", 0, 9));
	// Lowers the level from 7 to 2 by hand while the remembered level stays 7. A caller at 7 could
	// use the command anyway and is told of the override; a caller at 6 could not, and gets false.
	show.access_level = 2;
	EXPECT_TRUE(cmdIsOverriddenForLevel(&list, "showStats x", 0, 7));
	EXPECT_FALSE(cmdIsOverriddenForLevel(&list, "showStats", 0, 6)); // below the original level
	// The translated name leads to the same record, but only under its own language: 3 finds it
	// and 2 does not.
	EXPECT_TRUE(cmdIsOverriddenForLevel(&list, "zeigeWerte 1", 3, 9));
	EXPECT_FALSE(cmdIsOverriddenForLevel(&list, "zeigeWerte 1", 2, 9));
	// The record is static, so its level is put back.
	show.access_level = 7;
}

// Console text of the override pass.
static std::string sPrinted;
// Receives the format and its arguments separately, so the text is formatted here before it is
// appended. Several prints add up in sPrinted, and tests clear it before each pass they compare.
static int capturePrint(const char *format, va_list args)
{
	char buf[1024];
	quick_vsprintf(buf, sizeof(buf), format, args);
	sPrinted += buf;
	return 0;
}

TEST(CmdList, OverrideAccessLevels)
{
	static CmdList list;
	static Cmd a = makeCmd("cmdA", 9), b = makeCmd("cmdB", 9), high = makeCmd("cmdHigh", 11);
	for (Cmd *c : {&a, &b, &high})
		cmdListRegisterCmd(&list, c);
	// Stays in place for the whole test and is taken out at the end, so later output goes its
	// normal way.
	printfSetHook(capturePrint);
	sPrinted.clear();
	// Entries are separated by commas, and each needs a name and a number. "cmdB" has no number,
	// so it is reported and keeps level 9 while cmdA is set to 4.
	cmdOverrideAccessLevels(&list, "public", "cmdA 4,cmdB", 10);
	EXPECT_EQ(a.access_level, 4);
	EXPECT_EQ(b.access_level, 9);
	EXPECT_EQ(sPrinted,
		"\nAbout to try to apply override access levels to list public\nInput string is: cmdA 4,cmdB\n"
		"Successfully setting cmdA's AL to 4\n"
		"Error: line \"cmdB\" is not properly formatted (should be \"doSomeCmd n\")\n");

	sPrinted.clear();
	// Earlier overrides are undone first, so cmdA returns to 9 though this string does not name
	// it. Then the entries run in order, and a bad one does not stop the rest: 4x is no integer,
	// 11 and -1 lie outside 0 to 10, cmdC is unknown, cmdHigh already stands above 10, and the
	// last entry sets cmdB to 0.
	cmdOverrideAccessLevels(&list, "public", "cmdB 4x, cmdB 11, cmdB -1, cmdC 3, cmdHigh 2, cmdB 0", 10);
	EXPECT_EQ(a.access_level, 9); // restored first
	EXPECT_EQ(b.access_level, 0);
	EXPECT_EQ(high.access_level, 11);
	EXPECT_EQ(sPrinted,
		"\nAbout to try to apply override access levels to list public\nInput string is: cmdB 4x, cmdB 11, cmdB -1, "
		"cmdC 3, cmdHigh 2, cmdB 0\n"
		"Command cmdA had been overridden from 9 to 4, restoring it to original value (may override it right back in a "
		"moment)\n"
		"Error: Unrecognized presumed integer 4x\n"
		"Error: Access level 11 to set is out of range (should be 0 <= n <= 10)\n"
		"Error: Access level -1 to set is out of range (should be 0 <= n <= 10)\n"
		"Did not find command cmdC, likely it was in the other list (global vs. private)\n"
		"Error: Can't set access level of cmdHigh, it's access level 11 already which is greater than our max settable "
		"value 10\n"
		"Successfully setting cmdB's AL to 0\n");

	sPrinted.clear();
	// An empty string still runs the restoring step, which makes it the way to drop every
	// override: cmdB goes from 0 back to 9.
	cmdOverrideAccessLevels(&list, "public", "", 10);
	EXPECT_EQ(b.access_level, 9);
	EXPECT_NE(sPrinted.find("Command cmdB had been overridden from 9 to 0"), std::string::npos);
	printfSetHook(nullptr);
}

TEST(CmdList, ApplyProductFilterMovesCommandsOut)
{
	// Static because both lists are global and keep pointers to these records after the test.
	static Cmd only = makeCmd("prodOnly"), other = makeCmd("otherOnly"), plain = makeCmd("anyProduct");
	only.products = "ProdA,ProdB";
	other.products = "ProdC";
	for (Cmd *c : {&only, &other, &plain})
		cmdListRegisterCmd(&gGlobalCmdList, c);
	// A translated entry in every language, so the check at the end shows that the filter clears
	// each table and not just the first.
	for (int lang = 0; lang < CMD_LANGUAGE_COUNT; lang++)
		cmdListAddTranslatedCmd(&gGlobalCmdList, "autreSeulement", lang, &other);
	static Cmd priv = makeCmd("privateOther");
	priv.products = "ProdD";
	cmdListRegisterCmd(&gPrivateCmdList, &priv);

	// Works on commands already registered, in the public and the private list alike. "ProdB" is
	// the second entry of prodOnly's list, and a command without a product list stays.
	cmdApplyProductFilter("ProdB");
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "prodOnly"), &only);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "anyProduct"), &plain);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "otherOnly"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&gPrivateCmdList, "privateOther"), nullptr);
	void *moved = nullptr;
	// The lookups below need this table, so a missing one ends the test here.
	ASSERT_NE(gGlobalCmdList.sCmdsOtherProducts, nullptr);
	EXPECT_TRUE(stashFindPointer(gGlobalCmdList.sCmdsOtherProducts, "otherOnly", &moved));
	// A filtered command is moved, not lost: the other table holds the same record.
	EXPECT_EQ(moved, &other);
	EXPECT_TRUE(stashFindPointer(gPrivateCmdList.sCmdsOtherProducts, "privateOther", nullptr));
	for (int lang = 0; lang < CMD_LANGUAGE_COUNT; lang++)
		EXPECT_EQ(cmdListFindTranslatedCmd(&gGlobalCmdList, "autreSeulement", lang), nullptr) << lang;
}

TEST(CmdRecord, DefaultsCategoriesAndTags)
{
	CmdArg arg;
	memset(&arg, 0, sizeof(arg));
	// autocomplete_data also carries the default value, but counts as one only with
	// CMDAF_HAS_DEFAULT. Until then the pointer form gives null and the string form "".
	arg.autocomplete_data = (void *)"dflt";
	EXPECT_EQ(cmdArgGetDefault(&arg), nullptr);
	EXPECT_STREQ(cmdArgGetDefaultString(&arg), "");
	arg.flags = CMDAF_HAS_DEFAULT;
	EXPECT_STREQ((const char *)cmdArgGetDefault(&arg), "dflt");
	EXPECT_STREQ(cmdArgGetDefaultString(&arg), "dflt");

	char **cats = nullptr;
	// Runs of spaces and tabs separate the words, and each stored word gets exactly one space on
	// either side, so that "debug" cannot match inside a longer word.
	cmdParseCategories("  debug\tprofile  x", &cats);
	ASSERT_EQ(eaSize(&cats), 3);
	EXPECT_STREQ(cats[0], " debug ");
	EXPECT_STREQ(cats[1], " profile ");
	EXPECT_STREQ(cats[2], " x ");
	// Null text adds nothing and leaves the three earlier entries in place.
	cmdParseCategories(nullptr, &cats);
	EXPECT_EQ(eaSize(&cats), 3);
	// The strings are separate blocks, freed one by one before the array that points to them is
	// destroyed.
	for (char *c : std::vector<char *>(cats, cats + eaSize(&cats)))
		memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&cats);

	Cmd c = makeCmd("tagged");
	cmdAddTag(&c, 1);
	// Tags are added at the end, so the second one lands at index 1.
	cmdAddTag(&c, 116);
	ASSERT_EQ(ea32Size(&c.server_types), 2);
	EXPECT_EQ(c.server_types[1], 116);
	ea32Destroy(&c.server_types);
}

TEST(CmdRecord, SetArgEnum)
{
	// The marker entries at both ends frame the names. The table is static because the arguments
	// below end up pointing straight at it.
	static StaticDefine levels[] = {{DEFINE_INT, 0}, {"Low", 1}, {"High", 2}, {DEFINE_END, 0}};
	StaticDefineRegisterNamed(levels, "CmdParseTestLevels");
	static int names;
	Cmd c = makeCmd("withEnums");
	// Three starting points: an enum argument without completion data, a plain integer, and an
	// enum argument that already has a completion type and list of its own.
	c.data[0] = {"pLevel", MULTI_INT, nullptr, 4, CMDAF_FUNCTION_ARG | CMDAF_ENUM_NAMES, 0, 0, nullptr};
	c.data[1] = {"pPlain", MULTI_INT, nullptr, 4, CMDAF_FUNCTION_ARG, 0, 0, nullptr};
	c.data[2] = {"pListed", MULTI_INT, nullptr, 4, CMDAF_FUNCTION_ARG | CMDAF_ENUM_NAMES, 0, 5, &names};
	// Both the argument name and the enum name are matched without regard to case.
	cmdSetArgEnum(&c, "PLEVEL", "cmdparsetestlevels");
	EXPECT_EQ(c.data[0].max_or_define, (intptr_t)levels);
	EXPECT_EQ(c.data[0].autocomplete_type, CMDAUTOCOMPLETE_ENUM);
	EXPECT_EQ(c.data[0].autocomplete_data, (void *)levels);
	cmdSetArgEnum(&c, "pPlain", "CmdParseTestLevels"); // no enum flag: unchanged
	EXPECT_EQ(c.data[1].max_or_define, 0);
	EXPECT_EQ(c.data[1].autocomplete_type, 0);
	cmdSetArgEnum(&c, "pListed", "CmdParseTestLevels"); // keeps its own name list
	EXPECT_EQ(c.data[2].max_or_define, (intptr_t)levels);
	EXPECT_EQ(c.data[2].autocomplete_type, 5);
	EXPECT_EQ(c.data[2].autocomplete_data, (void *)&names);
	// A full copy, so the comparison below shows that neither an unknown enum nor an unknown
	// argument changes a single byte of the record.
	Cmd before = c;
	cmdSetArgEnum(&c, "pLevel", "NoSuchEnumAnywhere");
	cmdSetArgEnum(&c, "pNone", "CmdParseTestLevels");
	EXPECT_EQ(memcmp(&before, &c, sizeof(c)), 0);
}

TEST(CmdRecord, AccessLevelIsARegisteredEnum)
{
	Enum_AccessLevel_AutoGen(); // start-up step 2 in a program
	Enum_AccessLevel_AutoGen(); // once only
	StaticDefine *levels = FindNamedStaticDefine("AccessLevel");
	// The lookup by name must give the very table, not a copy; the tests below rely on the
	// pointer, so a mismatch ends the test.
	ASSERT_EQ(levels, AccessLevelEnum);
	struct Row {
		const char *name;
		int value;
	} rows[] = {{"ACCESS_USER", 0}, {"ACCESS_UGC", 2}, {"ACCESS_GM", 4}, {"ACCESS_GM_FULL", 7}, {"ACCESS_DEBUG", 9},
		{"ACCESS_CRASH", 10}, {"ACCESS_INTERNAL", 11}};
	// Checks both directions, name to number and number to name.
	for (const Row &r : rows) {
		EXPECT_EQ(StaticDefineIntGetInt(levels, r.name), r.value) << r.name;
		EXPECT_STREQ(StaticDefineIntRevLookup(levels, r.value), r.name);
	}
	// The values have gaps, and a number without a name gives null rather than the nearest one.
	EXPECT_EQ(StaticDefineIntRevLookup(levels, 1), nullptr);
}

// The library decides first and the command name second. Libraries ending in "Lib" come after the
// others: "aaa" of GraphicsLib follows "beta" of Hearthkit, though both its command and its
// library would sort earlier by letter.
TEST(CmdRecord, HelpOrder)
{
	Cmd a = makeCmd("beta"), b = makeCmd("Alpha"), lib = makeCmd("aaa"), prog = makeCmd("zzz");
	a.library = b.library = "Hearthkit";
	lib.library = "GraphicsLib";
	prog.library = "veldaneerror";
	EXPECT_GT(cmdCompareForHelp(&a, &b), 0);         // by name, case ignored
	EXPECT_GT(cmdCompareForHelp(&lib, &a), 0);       // "...Lib" after the rest
	EXPECT_LT(cmdCompareForHelp(&a, &prog), 0);      // library name first
	EXPECT_EQ(cmdCompareForHelp(&a, &a), 0);
}

// Starts at -1, a value the switch is not called with here, so a 0 later proves that extraStuff
// ran.
static int sExtraStuffFlag = -1;
static void extraStuff(int flag) { sExtraStuffFlag = flag; }

TEST(CmdSets, BansAutocompletionAndUgcSwitch)
{
	EXPECT_FALSE(cmdIsBanned("killAll"));
	BanCommand("killAll");
	EXPECT_TRUE(cmdIsBanned("killAll"));
	const char **names = nullptr;
	eaPush(&names, "first");
	eaPush(&names, "second");
	// Replaces the set instead of adding to it, so the earlier ban on killAll is gone.
	cmdSetBannedCommands(names);
	EXPECT_FALSE(cmdIsBanned("killAll")); // the set is emptied first
	EXPECT_TRUE(cmdIsBanned("second"));
	EXPECT_FALSE(cmdIsBanned(nullptr));
	eaDestroy(&names);

	char name[] = "noComplete";
	DisableAutoCompleteForCommand(name);
	// Changes the caller's buffer after the call. Had only the pointer been kept, the lookup would
	// now know the changed spelling and not the original.
	name[0] = 'X'; // a copy is kept
	EXPECT_TRUE(cmdIsAutoCompleteDisabled("noComplete"));
	EXPECT_FALSE(cmdIsAutoCompleteDisabled("Xocomplete"));

	UseRealAccessLevelInUGC(1);
	EXPECT_EQ(gbUseRealAccessLevelInUGC, 1);
	{
		// The replacement lasts as long as this object. The last call comes after the block, so it
		// does not reach extraStuff and the flag stays 0.
		HkLateLinkOverride o("UseRealAccessLevelInUGC_ExtraStuff", UseRealAccessLevelInUGC_ExtraStuff, extraStuff);
		UseRealAccessLevelInUGC(0);
	}
	EXPECT_EQ(gbUseRealAccessLevelInUGC, 0);
	EXPECT_EQ(sExtraStuffFlag, 0);
	UseRealAccessLevelInUGC(1); // the default again
	EXPECT_EQ(sExtraStuffFlag, 0);
}

// ---- Running command text -------------------------------------------------------

TEST(CmdText, SeparatorOutsideQuotesAndVariableText)
{
	// In the second row the first pair is inside quotes and is skipped, and the next one starts at
	// offset 9. A quote that is never closed hides the rest of the text, and in "a$$$" the first
	// two signs form the pair, at offset 1.
	struct Case {
		const char *text;
		int at; // -1: none
	} cases[] = {
		{"a $$ b", 2},
		{"\"a $$ b\" $$ c", 9},
		{"\"a $$ b", -1},
		{"$", -1},
		{"a$$$", 1},
		{"", -1},
	};
	for (const Case &c : cases) {
		const char *sep = cmdFindCommandSeparator(c.text);
		EXPECT_EQ(sep ? (int)(sep - c.text) : -1, c.at) << c.text;
	}
	EXPECT_EQ(cmdFindCommandSeparator(nullptr), nullptr);

	float f = 0.5f;
	// One byte wide, and the record gives its size as 1, so the value must be read as a signed
	// byte to print -3.
	int8_t small = -3;
	Cmd vf = makeCmd("vf"), vs = makeCmd("vs");
	vf.data[0] = {nullptr, MULTI_FLOAT, &f, 4, 0, 0, 0, nullptr};
	vs.data[0] = {nullptr, MULTI_INT, &small, 1, 0, 0, 0, nullptr};
	// Finishing the records counts their arguments before the text is built from them.
	cmdFinishRecord(&vf);
	cmdFinishRecord(&vs);
	char buf[64];
	cmdGetVariableText(&vf, buf, sizeof(buf));
	EXPECT_STREQ(buf, "vf  0.500000");
	cmdGetVariableText(&vs, buf, sizeof(buf));
	EXPECT_STREQ(buf, "vs  -3");
	// Four bytes leave room for three characters, so "vs  -3" is cut after its first space.
	cmdGetVariableText(&vs, buf, 4); // cut, still terminated
	EXPECT_STREQ(buf, "vs ");
}

// Resets the list, then asks for names until it gets null. Each name is copied into a string at
// once, so the result does not depend on what the list does on the next call.
static std::vector<std::string> walkNames(NameList *list, bool skipEarlierDupes)
{
	std::vector<std::string> names;
	list->resetCB(list);
	for (const char *n; (n = list->getNextCB(list, skipEarlierDupes));)
		names.push_back(n);
	return names;
}

static int countOf(const std::vector<std::string> &names, const char *name)
{
	int n = 0;
	for (const std::string &s : names)
		n += s == name;
	return n;
}

TEST(CmdNameLists, ListsHoldThePublicCommandsByLevelAndTheCombinedListWalksAll)
{
	// One record for each rule: open to everyone, level 9, hidden, above level 9, and private.
	// They are static because the global lists keep them.
	static Cmd open0 = makeCmd("nlOpenCmd", 0), dev9 = makeCmd("nlDevCmd", 9), hidden0 = makeCmd("nlHiddenCmd", 0),
		   above = makeCmd("nlAboveCmd", 10), priv = makeCmd("nlPrivateCmd", 0);
	hidden0.flags = CMDF_HIDDEN;
	for (Cmd *c : {&open0, &dev9, &hidden0, &above})
		cmdListRegisterCmd(&gGlobalCmdList, c);
	cmdListRegisterCmd(&gPrivateCmdList, &priv);

	cmdBuildNameLists();
	NameList *first = gpCmdNameList, *all = gpAllCmdNameLists;
	// The walks below call through these pointers, so a missing list ends the test.
	ASSERT_TRUE(first && gpCmdNameListLevel9 && gpCmdParseMRUNameList && all);
	// Code elsewhere may hold these pointers, so building again must not replace the lists.
	cmdBuildNameLists(); // a second build keeps the lists
	EXPECT_EQ(gpCmdNameList, first);
	EXPECT_EQ(gpAllCmdNameLists, all);

	// Up to level 9: hidden commands show above level 8; level 10 and the
	// private list never.
	std::vector<std::string> at9 = walkNames(gpCmdNameList, false);
	EXPECT_EQ(countOf(at9, "nlOpenCmd"), 1);
	EXPECT_EQ(countOf(at9, "nlDevCmd"), 1);
	EXPECT_EQ(countOf(at9, "nlHiddenCmd"), 1);
	EXPECT_EQ(countOf(at9, "nlAboveCmd"), 0);
	EXPECT_EQ(countOf(at9, "nlPrivateCmd"), 0);

	// Lowered to a user's level, the first list drops the level-9 and hidden
	// commands; the level-9 list keeps them.
	NameList_CmdList_SetAccessLevel(gpCmdNameList, 4);
	// The level belongs to each list on its own: lowering the first one to 4 leaves the other at
	// 9.
	std::vector<std::string> at4 = walkNames(gpCmdNameList, false), nine = walkNames(gpCmdNameListLevel9, false);
	EXPECT_EQ(countOf(at4, "nlOpenCmd"), 1);
	EXPECT_EQ(countOf(at4, "nlDevCmd"), 0);
	EXPECT_EQ(countOf(at4, "nlHiddenCmd"), 0);
	EXPECT_EQ(countOf(nine, "nlDevCmd"), 1);
	EXPECT_EQ(countOf(nine, "nlHiddenCmd"), 1);
	EXPECT_EQ(countOf(nine, "nlAboveCmd"), 0);

	// The combined list walks the three in order: the first list, the level-9
	// list, then the recent entries of "cmdparse".
	NameList_MRU_Add(gpCmdParseMRUNameList, "nlRecentText 3");
	std::vector<std::string> every = walkNames(all, false), once = walkNames(all, true);
	// Reading back() from an empty vector is undefined, so the test must stop first.
	ASSERT_FALSE(every.empty());
	EXPECT_EQ(every.back(), "nlRecentText 3"); // newest entry of the recent list
	// With the first list at level 4, nlOpenCmd comes once from each command list, giving 2, while
	// nlDevCmd gives 0 + 1 = 1. Skipping earlier duplicates brings both to 1.
	EXPECT_EQ(countOf(every, "nlOpenCmd"), 2);   // from both command lists
	EXPECT_EQ(countOf(every, "nlDevCmd"), 1);    // the level-9 list only
	EXPECT_EQ(countOf(once, "nlOpenCmd"), 1);
	EXPECT_EQ(countOf(once, "nlDevCmd"), 1);
	EXPECT_EQ(countOf(once, "nlHiddenCmd"), 1);
	EXPECT_EQ(countOf(once, "nlAboveCmd"), 0);
	EXPECT_EQ(countOf(once, "nlRecentText 3"), 1);
	// At least, not exactly, because the recent list may hold older entries. It also keeps the
	// ranges cut out below inside the vector.
	ASSERT_GE(every.size(), at4.size() + nine.size() + 1);
	EXPECT_EQ(std::vector<std::string>(every.begin(), every.begin() + at4.size()), at4); // the first list leads
	EXPECT_EQ(std::vector<std::string>(every.begin() + at4.size(), every.begin() + at4.size() + nine.size()), nine);
	// The list is global, so its level goes back to 9 for other tests.
	NameList_CmdList_SetAccessLevel(gpCmdNameList, 9);
}
