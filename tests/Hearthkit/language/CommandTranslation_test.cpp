// Translated command names: building a list's table per language from the
// "Command_Name_" messages, the conflicts reported, and the lookups.
#include "hk_test.h"

#include "CommandTranslation.h"
#include "Message.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "ResourceManager.h"
#include "timedcallback.h"
#include "GlobalTypes.h"
#include "CommandTranslation_h_ast.h"
#include "textparser.h"
#include "AppLocale_h_enums.h"
#include "earray.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "timing.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// With englishOnly at 0 the tests can use French, German and other locales. SetUp runs once,
// before the first test of the whole program, so tests from other sources in the same executable
// get these settings too.
struct AllLocales : testing::Environment {
	void SetUp() override
	{
		englishOnly = 0;
		englishOnlyGiven = 1;
	}
};
// The initializer registers the environment during static initialization, ahead of the test run.
// GoogleTest owns the object from then on, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AllLocales);

// Fields not set here stay zero, library and flags among them. The name and comment pointers are
// stored as given, so the strings must outlive the command; the callers pass literals.
Cmd makeCmd(const char *name, const char *comment = "No comment provided")
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = 0;
	c.comment = comment;
	return c;
}

// Messages of the "Message" dictionary for the test's life.
struct Filed {
	std::vector<Message *> messages;
	// file matters where errors are checked: a conflict is reported against the file name of its
	// message.
	void add(const char *key, const char *text, const char *file = nullptr)
	{
		Message *m = msgCreate(key, nullptr, nullptr, text);
		if (file)
			msgSetFilename(m, file);
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");
		messages.push_back(m);
	}
	// The dictionary is shared by the whole process, so the messages are taken out again to keep
	// their keys from reaching later tests.
	~Filed()
	{
		for (Message *m : messages)
			RefSystem_RemoveReferentWithReason(m, 1, "test");
	}
};

// A translation dictionary standing in a locale's slot for the test's life.
struct Translations {
	// A locale index, not a Language value: gTranslationDicts is indexed by locale, while a list's
	// sCmdsByName_Translated is indexed by language.
	int index;
	TranslatedMessageDictionary dict = {};
	std::vector<TranslatedMessage> rows;
	Translations(Language language, std::initializer_list<std::pair<const char *, const char *>> texts)
		: index(locGetIndexByLanguage(language))
	{
		rows.reserve(texts.size() + 8);
		// The cast only satisfies the field's type. The texts are literals, so they must be
		// neither written to nor freed, and the destructor leaves the strings alone.
		for (const auto &t : texts)
			rows.push_back(TranslatedMessage{t.first, (char *)t.second});
		rebuild();
		// The slot holds the address of this object's own member, so the object must stay where it
		// is while installed.
		gTranslationDicts[index] = &dict;
	}
	void add(const char *key, const char *text)
	{
		// The push may move the rows and leave the dictionary's pointers stale; the rebuild takes
		// fresh addresses.
		rows.push_back(TranslatedMessage{key, (char *)text});
		rebuild();
	}
	// dict.Message holds pointers into rows, so the array and the lookup table are both thrown
	// away and made anew from the current elements.
	void rebuild()
	{
		eaDestroy(&dict.Message);
		for (TranslatedMessage &r : rows)
			eaPush(&dict.Message, &r);
		stashTableDestroy(dict.sLookupTable);
		dict.sLookupTable = nullptr;
		msgRebuildTranslationLookup(&dict);
	}
	~Translations()
	{
		// The slot is emptied first, so no lookup can reach the dictionary while its array and
		// table are being freed.
		gTranslationDicts[index] = nullptr;
		eaDestroy(&dict.Message);
		stashTableDestroy(dict.sLookupTable);
	}
};

// The loop goes by reference so that the null lands in the list itself. The lists are static and
// outlive the test, and a pointer left behind would be to a freed table.
void freeTables(CmdList *list)
{
	for (StashTable &t : list->sCmdsByName_Translated) {
		stashTableDestroy(t);
		t = nullptr;
	}
}

// The commands of the list's English table in table order.
std::vector<Cmd *> tableOrder(CmdList *list)
{
	// This is the order in which the hash table iterates, which need not be the order of
	// registration.
	std::vector<Cmd *> order;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &el))
		order.push_back((Cmd *)stashElementGetPointer(el));
	return order;
}

} // namespace

TEST(CommandTranslation, BuildsTheTableAndReportsConflicts)
{
	// The commands and the list are static because registration keeps pointers to them beyond the
	// end of the test.
	static Cmd alpha = makeCmd("ctAlpha"), own = makeCmd("ctOwn"), clash = makeCmd("ctClash"),
		twinA = makeCmd("ctTwinA"), twinB = makeCmd("ctTwinB"), empty = makeCmd("ctEmpty"),
		asDefault = makeCmd("ctAsDefault"), untranslated = makeCmd("ctUntranslated"), bare = makeCmd("ctBare");
	static CmdList list;
	for (Cmd *c : {&alpha, &own, &clash, &twinA, &twinB, &empty, &asDefault, &untranslated, &bare})
		cmdListRegisterCmd(&list, c);

	Filed filed;
	// ctBare is left out to have a command with no message, and ctAsDefault gets its own default
	// text below.
	for (const char *name : {"ctAlpha", "ctOwn", "ctClash", "ctTwinA", "ctTwinB", "ctEmpty", "ctUntranslated"}) {
		char key[64];
		quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Name_%s", name);
		filed.add(key, name, "defs/commands.ms");
	}
	// Differs from the French text only in case, which must still count as not translated.
	filed.add("Command_Name_ctAsDefault", "Par Defaut", "defs/commands.ms");
	Translations fr(LANGUAGE_FRENCH, {
		{"Command_Name_ctAlpha", "mon_commande"},
		{"Command_Name_ctOwn", "CTOWN"},          // its own name in another case
		{"Command_Name_ctClash", "ct_Alpha"},     // another command's English name
		{"Command_Name_ctTwinA", "jumeau"},
		{"Command_Name_ctTwinB", "jumeau"},
		{"Command_Name_ctEmpty", ""},
		{"Command_Name_ctAsDefault", "par defaut"}, // its message's default text
	});

	// Which twin comes first in table order holds the name.
	Cmd *firstTwin = nullptr, *secondTwin = nullptr;
	// The first twin met fills firstTwin and the next one secondTwin.
	for (Cmd *c : tableOrder(&list))
		if (c == &twinA || c == &twinB)
			(firstTwin ? secondTwin : firstTwin) = c;
	ASSERT_TRUE(firstTwin && secondTwin);

	HkAssertRecorder rec;
	printfSetHook(capturePrint);
	gPrinted.clear();
	// Nine commands go in. Those with their own name, an empty text, the default text, no
	// translation or no message drop out silently; the clash and the second twin drop out with an
	// error. That leaves ctAlpha and the first twin, hence the count of 2 printed.
	cmdListBuildTranslatedNames(&list, LANGUAGE_FRENCH);
	printfSetHook(nullptr);

	EXPECT_NE(gPrinted.find("Processing translated commands for FRENCH... "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("2 translated commands."), std::string::npos) << gPrinted;

	// Underscores and case do not matter in a lookup, so "mon_commande" and "MONCOMMANDE" both
	// find the entry for "moncommande". The same folding makes "ct_Alpha" collide with the English
	// name ctAlpha.
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "moncommande", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "mon_commande", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "MONCOMMANDE", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "jumeau", LANGUAGE_FRENCH), firstTwin);
	// The translated table answers for translated names only: even ctAlpha, which has an entry
	// under its French name, is not found by its English one.
	for (const char *absent : {"ctown", "ctAlpha", "ctalpha", "pardefaut", "ctUntranslated", "ctBare", ""})
		EXPECT_EQ(cmdListFindTranslatedCmd(&list, absent, LANGUAGE_FRENCH), nullptr) << absent;
	// No German table was built, and a lookup in a missing table returns null.
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "moncommande", LANGUAGE_GERMAN), nullptr);
	EXPECT_EQ(list.sCmdsByName_Translated[LANGUAGE_GERMAN], nullptr);

	// Only the two conflicts are reported, against the message's file.
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_EQ(rec.contains("Command translation key:\"Command_Name_ctClash\" value:\"ct_Alpha\" could not be added "
						   "for language FRENCH. It is already the English command name \"ctAlpha\"."),
		1);
	// The text is put together at run time because the hash order decides which twin loses its
	// name.
	std::string twin = std::string("Command translation key:\"Command_Name_") + secondTwin->name +
		"\" value:\"jumeau\" could not be added for language FRENCH. It is the same as the translation for " +
		firstTwin->name + ".";
	EXPECT_EQ(rec.contains(twin.c_str()), 1);
	for (int i = 0; i < rec.count(); i++)
		EXPECT_STREQ(rec.at(i).datafile, "defs/commands.ms");
	freeTables(&list);
}

TEST(CommandTranslation, BuiltOncePerLanguageUntilReloaded)
{
	static Cmd jump = makeCmd("ctJump");
	static CmdList list;
	cmdListRegisterCmd(&list, &jump);
	Filed filed;
	filed.add("Command_Name_ctJump", "ctJump");
	Translations de(LANGUAGE_GERMAN, {{"Command_Name_ctJump", "springen"}});

	cmdListBuildTranslatedNames(&list, LANGUAGE_GERMAN);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "springen", LANGUAGE_GERMAN), &jump);

	// A later translation is not seen by a second build, only by a reload.
	de.rows[0].TranslatedString = (char *)"huepfen";
	// A table already exists for German, so this call leaves it as it is and the old name keeps
	// working.
	cmdListBuildTranslatedNames(&list, LANGUAGE_GERMAN);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "springen", LANGUAGE_GERMAN), &jump);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "huepfen", LANGUAGE_GERMAN), nullptr);

	printfSetHook(capturePrint);
	gPrinted.clear();
	// The callback is given only a language and still rebuilds this list, so it finds registered
	// lists by itself. That is another reason for the list to be static.
	cmdTranslationReloadCB(LANGUAGE_GERMAN);
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("Regenerating command lists for language GERMAN... "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Done."), std::string::npos) << gPrinted;
	// The reload replaces the table instead of adding to it, so the old name is gone.
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "springen", LANGUAGE_GERMAN), nullptr);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "huepfen", LANGUAGE_GERMAN), &jump);
	freeTables(&list);
}

TEST(CommandTranslation, ExactNameListsAndBadLanguagesGetNoTable)
{
	static Cmd jump = makeCmd("ctJumpExact");
	static CmdList exact;
	// Set before registering, so the list has exact names from its first command on.
	exact.exact_names = 1;
	cmdListRegisterCmd(&exact, &jump);
	Filed filed;
	filed.add("Command_Name_ctJumpExact", "ctJumpExact");
	// A usable translation is on file, which leaves exact_names as the reason for the missing
	// table.
	Translations de(LANGUAGE_GERMAN, {{"Command_Name_ctJumpExact", "springen"}});
	cmdListBuildTranslatedNames(&exact, LANGUAGE_GERMAN);
	EXPECT_EQ(exact.sCmdsByName_Translated[LANGUAGE_GERMAN], nullptr);

	static CmdList list;
	static Cmd other = makeCmd("ctJumpOther");
	cmdListRegisterCmd(&list, &other);
	// One below the range, the first value past its end, and one further out. These values would
	// index outside the per-language array, so they must be refused before it is touched.
	for (int language : {-1, (int)LANGUAGE_MAX, 99}) {
		HkAssertRecorder rec;
		cmdListBuildTranslatedNames(&list, (Language)language);
		EXPECT_EQ(rec.contains("Trying to generate command mappings for an invalid language ID"), 1) << language;
		EXPECT_NE(rec.count(), 0) << language;
	}
	for (StashTable t : list.sCmdsByName_Translated)
		EXPECT_EQ(t, nullptr);
}

TEST(CommandTranslation, TranslatedNameAndHelp)
{
	static Cmd help = makeCmd("ctHelpMe", "Helps you.");
	Filed filed;
	filed.add("Command_Name_ctHelpMe", "ctHelpMe");
	filed.add("Command_Help_ctHelpMe", "Helps you.");
	Translations fr(LANGUAGE_FRENCH,
		{{"Command_Name_ctHelpMe", "aide_moi"}, {"Command_Help_ctHelpMe", "Vous aide."}});
	// The display name keeps its underscore; it is dropped only for table lookups.
	EXPECT_STREQ(cmdGetTranslatedName("ctHelpMe", LANGUAGE_FRENCH), "aide_moi");
	EXPECT_STREQ(cmdGetTranslatedHelp(&help, LANGUAGE_FRENCH), "Vous aide.");
	EXPECT_STREQ(cmdGetTranslatedName("ctHelpMe", LANGUAGE_ENGLISH), "ctHelpMe");
	EXPECT_STREQ(cmdGetTranslatedHelp(&help, LANGUAGE_ENGLISH), "Helps you.");
	// No message: the name and the comment.
	static Cmd plain = makeCmd("ctNoMessage", "Plain comment.");
	// Without a message there is nothing to translate, so the caller gets the English text back
	// and not null or an empty string.
	EXPECT_STREQ(cmdGetTranslatedName("ctNoMessage", LANGUAGE_FRENCH), "ctNoMessage");
	EXPECT_STREQ(cmdGetTranslatedHelp(&plain, LANGUAGE_FRENCH), "Plain comment.");
}

TEST(CommandTranslation, MessageChangesScheduleOneRebuild)
{
	static Cmd jump = makeCmd("ctJumpLater");
	static CmdList list;
	cmdListRegisterCmd(&list, &jump);
	Filed filed;
	filed.add("Command_Name_ctJumpLater", "ctJumpLater");
	Translations it(LANGUAGE_ITALIAN, {{"Command_Name_ctJumpLater", "saltare"}});
	// The table is built with "saltare" before the text changes, so whichever name resolves later
	// tells whether a rebuild has run.
	cmdListBuildTranslatedNames(&list, LANGUAGE_ITALIAN);
	it.rows[0].TranslatedString = (char *)"balzare";
	TimedCallback_Tick(0, 1); // nothing pending from before

	// The callback receives the language as its user pointer, the value itself cast and not an
	// address.
	void *italian = (void *)(intptr_t)LANGUAGE_ITALIAN;
	// Ignored: other event kinds and keys.
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_PRE_MODIFIED, "Message", "Command_Name_ctJumpLater", nullptr, italian);
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_LOCKED, "Message", "Command_Name_ctJumpLater", nullptr, italian);
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_MODIFIED, "Message", "Msg_Other", nullptr, italian);
	// A null resource name must be tolerated as well as ignored.
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_MODIFIED, "Message", nullptr, nullptr, italian);
	printfSetHook(capturePrint);
	gPrinted.clear();
	// Had one of the ignored events scheduled a rebuild, this tick would run it, print the line
	// and drop "saltare".
	TimedCallback_Tick(0, 1);
	EXPECT_EQ(gPrinted.find("Regenerating"), std::string::npos) << gPrinted;
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "saltare", LANGUAGE_ITALIAN), &jump);

	// Three changes, one rebuild at the next tick.
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_ADDED, "Message", "Command_Name_ctJumpLater", nullptr, italian);
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_MODIFIED, "Message", "Command_Help_ctJumpLater", nullptr, italian);
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_REMOVED, "Message", "Command_Fake", nullptr, italian);
	// The callbacks only schedule; the old table stays in use until the tick.
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "saltare", LANGUAGE_ITALIAN), &jump);
	TimedCallback_Tick(0, 1);
	// A second tick would bring out a second rebuild, which the search past the first match checks
	// for.
	TimedCallback_Tick(0, 1);
	printfSetHook(nullptr);
	size_t first = gPrinted.find("Regenerating command lists for language ITALIAN... ");
	ASSERT_NE(first, std::string::npos) << gPrinted;
	EXPECT_EQ(gPrinted.find("Regenerating", first + 1), std::string::npos) << gPrinted;
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "balzare", LANGUAGE_ITALIAN), &jump);

	// Once it has run, a change schedules again.
	it.rows[0].TranslatedString = (char *)"saltellare";
	cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_MODIFIED, "Message", "Command_Name_ctJumpLater", nullptr, italian);
	TimedCallback_Tick(0, 1);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "saltellare", LANGUAGE_ITALIAN), &jump);
	freeTables(&list);
}

TEST(CommandTranslation, DumpWritesMessagesByAccessLevel)
{
	static Cmd user = makeCmd("ctDumpUser", "For everyone."), csr = makeCmd("ctDumpCsr", "For support."),
		top = makeCmd("ctDumpLevel9", "For developers."), hidden = makeCmd("ctDumpHidden", "Hidden."),
		skipped = makeCmd("ctDumpSkipped", "Skipped.");
	// Level 0 goes to the User file and level 8 to the CSR file, while level 9 is past the cut and
	// goes to neither.
	user.access_level = 0;
	csr.access_level = 8;
	top.access_level = 9;
	hidden.access_level = 0;
	hidden.flags = CMDF_HIDDEN;
	skipped.access_level = 0;
	// The library name becomes part of the message scope, "CommandHelp/GameLib". csr keeps a null
	// library and is written under "Unknown".
	user.library = "GameLib";
	// The dump takes no list as argument and reads the global one. Nothing here removes the
	// commands afterwards, so they have to be static.
	for (Cmd *c : {&user, &csr, &top, &hidden, &skipped})
		cmdListRegisterCmd(&gGlobalCmdList, c);

	std::string dir = hkTestFolder("ctdump");
	std::string root = dir + "out/sub";
	// CreateDirectoryA makes one level at a time, so the parent comes first.
	CreateDirectoryA((dir + "out").c_str(), NULL);
	CreateDirectoryA(root.c_str(), NULL);
	// An older file is put in place to show that the dump replaces its contents and does not
	// append.
	ASSERT_TRUE(hkWriteBytes(root + "/Commands_Test_User.ms", "stale text"));
	CommandNameList except = {}, added = {};
	// In lower case on purpose: the exception list must match ctDumpSkipped whatever the case. The
	// name is a literal, so only the array is destroyed afterwards.
	eaPush(&except.Names, (char *)"ctdumpskipped");
	CmdParseDumpMessages("Test", &except, &added, root.c_str());
	eaDestroy(&except.Names);

	std::string userText = hkReadWholeFile((root + "/Commands_Test_User.ms").c_str(), "<missing>");
	std::string csrText = hkReadWholeFile((root + "/Commands_Test_CSR.ms").c_str(), "<missing>");
	const std::string header = "### This file is automatically generated and should not be modified by hand.\r\n\r\n";
	EXPECT_EQ(userText.compare(0, header.size(), header), 0) << userText.substr(0, 200);
	EXPECT_EQ(csrText.compare(0, header.size(), header), 0) << csrText.substr(0, 200);
	EXPECT_EQ(userText.find("stale text"), std::string::npos);

	// The help message comes before the name message, each a "Message" record.
	size_t help = userText.find("Command_Help_ctDumpUser");
	size_t name = userText.find("Command_Name_ctDumpUser");
	ASSERT_NE(help, std::string::npos);
	ASSERT_NE(name, std::string::npos);
	EXPECT_LT(help, name);
	for (const char *part : {"CommandHelp/GameLib", "Description for command ctDumpUser", "For everyone.",
			 "CommandName/GameLib", "Translated name for command ctDumpUser"})
		EXPECT_NE(userText.find(part), std::string::npos) << part;
	// rfind searches backwards from the help key, so the record keyword has to stand before it.
	EXPECT_NE(userText.rfind("Message ", help), std::string::npos);
	EXPECT_NE(csrText.find("Command_Name_ctDumpCsr"), std::string::npos);
	EXPECT_NE(csrText.find("CommandName/Unknown"), std::string::npos);
	EXPECT_EQ(userText.find("ctDumpCsr"), std::string::npos);
	for (const char *absent : {"ctDumpLevel9", "ctDumpHidden", "ctDumpSkipped"}) {
		EXPECT_EQ(userText.find(absent), std::string::npos) << absent;
		EXPECT_EQ(csrText.find(absent), std::string::npos) << absent;
	}

	// Exact comparison: the names added must keep the spelling of the command.
	auto listed = [&](const char *n) {
		for (int i = 0; i < eaSize(&added.Names); i++)
			if (!strcmp(added.Names[i], n))
				return true;
		return false;
	};
	EXPECT_TRUE(listed("ctDumpUser"));
	EXPECT_TRUE(listed("ctDumpCsr"));
	EXPECT_FALSE(listed("ctDumpLevel9"));
	EXPECT_FALSE(listed("ctDumpHidden"));
	EXPECT_FALSE(listed("ctDumpSkipped"));
	// Unlike except, added was filled by the dump, so its names are released along with the array.
	StructDeInitVoid(parse_CommandNameList, &added);
	hkClearFolder(dir);
}

namespace {
// The loader is given nothing but a locale index, so the test passes it the dictionary and the
// wanted outcome through these globals.
Translations *gOnDemand;
bool gLoadSucceeds;
void onDemandLoader(int localeIndex)
{
	// Returning without filling the slot plays the part of a failed load.
	if (gLoadSucceeds && gOnDemand && localeIndex == gOnDemand->index)
		gTranslationDicts[localeIndex] = &gOnDemand->dict;
}
} // namespace

TEST(CommandTranslation, LoadingALocaleBuildsTheMainListOnce)
{
	static Cmd loadMe = makeCmd("ctLoadMe");
	cmdListRegisterCmd(&gGlobalCmdList, &loadMe);
	Filed filed;
	filed.add("Command_Name_ctLoadMe", "ctLoadMe");
	// Looking up this key triggers the load; it has no translation of its own and its result is
	// not used.
	filed.add("Msg_ctProbe", "probe");

	struct Case {
		const char *what;
		Language language;
		GlobalType type;
		const char *translated;
	};
	const Case cases[] = {
		{"an ordinary process", LANGUAGE_SPANISH, GLOBALTYPE_NONE, "cargame"},
		{"a login server builds none", LANGUAGE_POLISH, GLOBALTYPE_LOGINSERVER, "zaladuj"},
		{"an auction server builds none", LANGUAGE_RUSSIAN, GLOBALTYPE_AUCTIONSERVER, "zagruzi"},
	};
	GlobalType own = GetAppGlobalType();
	msgSetTranslationsLoader(onDemandLoader);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Translations dict(c.language, {{"Command_Name_ctLoadMe", c.translated}});
		// The constructor has already installed the dictionary, so it is taken out again to make
		// the locale look unloaded.
		gTranslationDicts[dict.index] = nullptr; // not loaded yet
		gOnDemand = &dict;
		SetAppGlobalType(c.type);

		// A load that leaves nothing builds no table, so a later one still can.
		gLoadSucceeds = false;
		langTranslateMessageKey(c.language, "Msg_ctProbe");
		EXPECT_EQ(gGlobalCmdList.sCmdsByName_Translated[c.language], nullptr);
		gLoadSucceeds = true;
		// The slot is still null after the failed attempt, so this lookup calls the loader again.
		langTranslateMessageKey(c.language, "Msg_ctProbe");
		// Restored before the ASSERT, which would leave the function and let the server type carry
		// over into later tests.
		SetAppGlobalType(own);
		// Shows that the load did happen; otherwise the null expected for the two servers would
		// prove nothing.
		ASSERT_NE(gTranslationDicts[dict.index], nullptr);
		Cmd *found = cmdListFindTranslatedCmd(&gGlobalCmdList, c.translated, c.language);
		EXPECT_EQ(found, c.type == GLOBALTYPE_NONE ? &loadMe : nullptr);
		// The global list outlives the test, so the table is freed and its slot cleared before the
		// next case.
		stashTableDestroy(gGlobalCmdList.sCmdsByName_Translated[c.language]);
		gGlobalCmdList.sCmdsByName_Translated[c.language] = nullptr;
		// The dictionary dies at the end of this pass, so the loader must not keep its address.
		gOnDemand = nullptr;
	}
	msgSetTranslationsLoader(nullptr);
}
