// Translated command names: building a list's table per language from the
// "Command_Name_" messages, the conflicts reported, and the lookups.
#include "hk_test.h"

#include "CommandTranslation.h"
#include "Message.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "AppLocale_h_enums.h"
#include "earray.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "timing.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct AllLocales : testing::Environment {
	void SetUp() override
	{
		englishOnly = 0;
		englishOnlyGiven = 1;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AllLocales);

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
	void add(const char *key, const char *text, const char *file = nullptr)
	{
		Message *m = msgCreate(key, nullptr, nullptr, text);
		if (file)
			msgSetFilename(m, file);
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");
		messages.push_back(m);
	}
	~Filed()
	{
		for (Message *m : messages)
			RefSystem_RemoveReferentWithReason(m, 1, "test");
	}
};

// A translation dictionary standing in a locale's slot for the test's life.
struct Translations {
	int index;
	TranslatedMessageDictionary dict = {};
	std::vector<TranslatedMessage> rows;
	Translations(Language language, std::initializer_list<std::pair<const char *, const char *>> texts)
		: index(locGetIndexByLanguage(language))
	{
		rows.reserve(texts.size() + 8);
		for (const auto &t : texts)
			rows.push_back(TranslatedMessage{t.first, (char *)t.second});
		rebuild();
		gTranslationDicts[index] = &dict;
	}
	void add(const char *key, const char *text)
	{
		rows.push_back(TranslatedMessage{key, (char *)text});
		rebuild();
	}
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
		gTranslationDicts[index] = nullptr;
		eaDestroy(&dict.Message);
		stashTableDestroy(dict.sLookupTable);
	}
};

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
	static Cmd alpha = makeCmd("ctAlpha"), own = makeCmd("ctOwn"), clash = makeCmd("ctClash"),
		twinA = makeCmd("ctTwinA"), twinB = makeCmd("ctTwinB"), empty = makeCmd("ctEmpty"),
		asDefault = makeCmd("ctAsDefault"), untranslated = makeCmd("ctUntranslated"), bare = makeCmd("ctBare");
	static CmdList list;
	for (Cmd *c : {&alpha, &own, &clash, &twinA, &twinB, &empty, &asDefault, &untranslated, &bare})
		cmdListRegisterCmd(&list, c);

	Filed filed;
	for (const char *name : {"ctAlpha", "ctOwn", "ctClash", "ctTwinA", "ctTwinB", "ctEmpty", "ctUntranslated"}) {
		char key[64];
		quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Name_%s", name);
		filed.add(key, name, "defs/commands.ms");
	}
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
	for (Cmd *c : tableOrder(&list))
		if (c == &twinA || c == &twinB)
			(firstTwin ? secondTwin : firstTwin) = c;
	ASSERT_TRUE(firstTwin && secondTwin);

	HkAssertRecorder rec;
	printfSetHook(capturePrint);
	gPrinted.clear();
	cmdListBuildTranslatedNames(&list, LANGUAGE_FRENCH);
	printfSetHook(nullptr);

	EXPECT_NE(gPrinted.find("Processing translated commands for FRENCH... "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("2 translated commands."), std::string::npos) << gPrinted;

	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "moncommande", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "mon_commande", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "MONCOMMANDE", LANGUAGE_FRENCH), &alpha);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "jumeau", LANGUAGE_FRENCH), firstTwin);
	for (const char *absent : {"ctown", "ctAlpha", "ctalpha", "pardefaut", "ctUntranslated", "ctBare", ""})
		EXPECT_EQ(cmdListFindTranslatedCmd(&list, absent, LANGUAGE_FRENCH), nullptr) << absent;
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "moncommande", LANGUAGE_GERMAN), nullptr);
	EXPECT_EQ(list.sCmdsByName_Translated[LANGUAGE_GERMAN], nullptr);

	// Only the two conflicts are reported, against the message's file.
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_EQ(rec.contains("Command translation key:\"Command_Name_ctClash\" value:\"ct_Alpha\" could not be added "
						   "for language FRENCH. It is already the English command name \"ctAlpha\"."),
		1);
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
	cmdListBuildTranslatedNames(&list, LANGUAGE_GERMAN);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "springen", LANGUAGE_GERMAN), &jump);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "huepfen", LANGUAGE_GERMAN), nullptr);

	printfSetHook(capturePrint);
	gPrinted.clear();
	cmdTranslationReloadCB(LANGUAGE_GERMAN);
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("Regenerating command lists for language GERMAN... "), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Done."), std::string::npos) << gPrinted;
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "springen", LANGUAGE_GERMAN), nullptr);
	EXPECT_EQ(cmdListFindTranslatedCmd(&list, "huepfen", LANGUAGE_GERMAN), &jump);
	freeTables(&list);
}

TEST(CommandTranslation, ExactNameListsAndBadLanguagesGetNoTable)
{
	static Cmd jump = makeCmd("ctJumpExact");
	static CmdList exact;
	exact.exact_names = 1;
	cmdListRegisterCmd(&exact, &jump);
	Filed filed;
	filed.add("Command_Name_ctJumpExact", "ctJumpExact");
	Translations de(LANGUAGE_GERMAN, {{"Command_Name_ctJumpExact", "springen"}});
	cmdListBuildTranslatedNames(&exact, LANGUAGE_GERMAN);
	EXPECT_EQ(exact.sCmdsByName_Translated[LANGUAGE_GERMAN], nullptr);

	static CmdList list;
	static Cmd other = makeCmd("ctJumpOther");
	cmdListRegisterCmd(&list, &other);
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
	EXPECT_STREQ(cmdGetTranslatedName("ctHelpMe", LANGUAGE_FRENCH), "aide_moi");
	EXPECT_STREQ(cmdGetTranslatedHelp(&help, LANGUAGE_FRENCH), "Vous aide.");
	EXPECT_STREQ(cmdGetTranslatedName("ctHelpMe", LANGUAGE_ENGLISH), "ctHelpMe");
	EXPECT_STREQ(cmdGetTranslatedHelp(&help, LANGUAGE_ENGLISH), "Helps you.");
	// No message: the name and the comment.
	static Cmd plain = makeCmd("ctNoMessage", "Plain comment.");
	EXPECT_STREQ(cmdGetTranslatedName("ctNoMessage", LANGUAGE_FRENCH), "ctNoMessage");
	EXPECT_STREQ(cmdGetTranslatedHelp(&plain, LANGUAGE_FRENCH), "Plain comment.");
}
