// PO export: the PO text of the entries (grouping, escapes, order, views),
// the word counts and statistics, categories, and the export run that the
// message load starts and that ends the process.
#include "hk_test.h"

#include "MessagePOExport.h"
#include "MessagePOExport_h_ast.h"
#include "MessageLoad.h"
#include "Message.h"
#include "Message_h_ast.h"
#include "MessageReport.h"
#include "CommandTranslation.h"
#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "earray.h"
#include "estring.h"
#include "FolderCache.h"
#include "cmdlineopts.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_latelink.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "stashtable.h"
#include "textparser.h"
#include "timing.h"

#include <string.h>

#include <string>

namespace {

// Takes the place of IsGameServerBasedType during a test, so that a chat server process counts as
// game-server-based.
bool serverBased() { return true; }

// -1 means that no exit was asked for; a finished export run records 0.
int gExitCode = -1;
void recordExit(int code) { gExitCode = code; }

int german() { return locGetIndexByLanguage(LANGUAGE_GERMAN); }

// Builds the text of one message. Without desc there is no Description line at all, and extra is
// put in as whole lines before the closing brace. The texts are placed between quotes as they are,
// so they must not hold a quote themselves.
std::string msg(const char *key, const char *text, const char *desc = nullptr, const char *extra = "")
{
	std::string s = std::string("Message\r\n{\r\n\tMessageKey ") + key + "\r\n";
	if (desc)
		s += std::string("\tDescription \"") + desc + "\"\r\n";
	return s + "\tDefaultString \"" + text + "\"\r\n" + extra + "}\r\n";
}

// english is the text the translation was made from; when it differs from the message's own text,
// the entry counts as changed.
std::string trans(const char *key, const char *text, const char *english)
{
	return std::string("Message\r\n{\r\n\tMessageKey ") + key + "\r\n\tTranslatedString \"" + text +
		"\"\r\n\tDefaultString \"" + english + "\"\r\n}\r\n";
}

// A game-server-based development process of its own data folder, in PO
// export mode for German; the exit is recorded instead of ending the test.
struct Export : testing::Test {
	HkTempDataDir dirs;
	GlobalType type = GLOBALTYPE_NONE;
	int makeDataBins = 0;
	MsgLoadTranslationsFn loader = nullptr;
	HkLateLinkOverride *gameServer = nullptr;
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		dirs.root = hkMakeTempRoot("hk_poexport_", "");
		dirs.data = dirs.root + "/data";
		for (const char *d : {"", "/messages", "/ui", "/defs", "/server", "/server/config"})
			CreateDirectoryA((dirs.data + d).c_str(), NULL);
		fileAddGameDataDirOverride(dirs.data.c_str());
		fileLoadDataDirs(0);
		FolderCacheSetManualCallbacks(1);
		makeDataBins = gbMakeDataBins;
		gbMakeDataBins = 1;
		type = GetAppGlobalType();
		SetAppGlobalType(GLOBALTYPE_CHATSERVER);
		englishOnly = 0;
		englishOnlyGiven = 1;
		// Allocated on the heap because the override has to last from SetUp to TearDown.
		gameServer = new HkLateLinkOverride("IsGameServerBasedType", IsGameServerBasedType, serverBased);
		reset();
		loader = msgSetTranslationsLoader(msgLoadTranslationsForLocale);
		msgPOExportSetExitForTest(recordExit);
		gExitCode = -1;
		// A locale in this list is what makes the message load go on to the export.
		ea32Push(&eaLocalesToMake, german());
	}
	void TearDown() override
	{
		ea32Destroy(&eaLocalesToMake);
		msgPOExportSetExitForTest(nullptr);
		// The export run ends the process. Here the exit is only recorded and the call returns, so
		// the shutting-down state has to be taken back for the tests that follow.
		setShuttingDown(0, __FILE__, __LINE__);
		reset();
		delete gameServer;
		msgSetTranslationsLoader(loader);
		SetAppGlobalType(type);
		fileSetForceProductionMode(-1);
		FolderCacheSetManualCallbacks(0);
		gbMakeDataBins = makeDataBins;
		cmdLineSetForTest(NULL);
		fileDataDirsResetForTest();
		deleteDirectoryTree(dirs.root.c_str(), 1);
	}
	void reset()
	{
		msgLoadResetForTest();
		RefSystem_ClearDictionary("Message", 0);
		for (int i = 0; i < LOCALE_ID_COUNT; i++) {
			if (gTranslationDicts[i])
				StructDestroy(parse_TranslatedMessageDictionary, gTranslationDicts[i]);
			gTranslationDicts[i] = nullptr;
		}
		CheckForChangedDefaultStringsForTranslations = 0;
		// A scope filter left from one test would silently shorten the exports of the next.
		estrClear(&RestrictPoScope);
		resDictRemoveEventCallback("Message", cmdTranslationMessageChangedCB);
		for (StashTable &t : gGlobalCmdList.sCmdsByName_Translated) {
			stashTableDestroy(t);
			t = nullptr;
		}
	}
	void put(const char *rel, const std::string &text)
	{
		ASSERT_TRUE(hkWriteBytes(dirs.data + "/" + rel, text)) << rel;
	}
	// A PO file of the export without its header, line ends as "\n".
	std::string po(const char *view, const char *category, bool keepHeader = false)
	{
		// Gives a path such as translations/German_<type>_Dupes/Everything.po, with the process
		// kind in the middle. A file that does not exist reads as "(missing)", so a test can ask
		// for its absence with a plain comparison.
		const char *typeName = GlobalTypeToName(GetAppGlobalType());
		std::string path = dirs.data + "/translations/German_" + typeName + "_" + view + "/" + category + ".po";
		std::string text = hkReadWholeFile(path.c_str(), "(missing)");
		std::string out;
		// Drops a "\r" only when "\n" follows; a lone one stays in the text and would show up in a
		// comparison.
		for (size_t i = 0; i < text.size(); i++)
			if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
				out += text[i];
		// The header is cut off only when the file starts with exactly that text. If it does not,
		// it stays, and the caller's comparison fails.
		std::string header = msgPOHeader();
		if (!keepHeader && out.compare(0, header.size(), header) == 0)
			out = out.substr(header.size());
		return out;
	}
	// Builds the expected "#: path:line" from the loaded message, because the temporary folder's
	// path is not known beforehand. It therefore works only after the load.
	static std::string where(const char *key)
	{
		const Message *m = (const Message *)RefSystem_ReferentFromString("Message", key);
		if (!m)
			return "(no message)";
		char located[MAX_PATH];
		return std::string("#: ") + fileLocateWrite(m->Filename, located, sizeof(located)) + ":" +
			std::to_string(m->LineNum) + "\n";
	}
};

} // namespace

TEST(POExportText, EscapesWordsAndHeader)
{
	struct {
		const char *in, *out;
	} cases[] = {
		{"plain", "plain"}, {"a\nb", "a\\nb"}, {"a\rb", "a\\rb"}, {"say \"hi\"", "say \\\"hi\\\""},
		{"back\\slash", "back\\\\slash"}, {"\ttab", "\ttab"}, {"", ""},
	};
	for (const auto &c : cases) {
		char *out = nullptr;
		msgAppendPOEscaped(&out, c.in);
		// Appending an empty text may leave the string null, which counts as empty here. A tab
		// goes through unescaped, unlike line ends, quotes and backslashes.
		EXPECT_STREQ(out ? out : "", c.out) << c.in;
		estrDestroy(&out);
	}
	// Runs of white space separate words, so the double space does not make an empty fourth one.
	EXPECT_EQ(msgWordCount("a  b\tc"), 3);
	EXPECT_EQ(msgWordCount(""), 0);
	EXPECT_EQ(msgWordCount(nullptr), 0);

	std::string header = msgPOHeader();
	std::string product = GetProductName();
	int lines = 0;
	for (char c : header)
		lines += c == '\n';
	EXPECT_EQ(lines, 19);
	EXPECT_EQ(header.find("{Product}"), std::string::npos);
	// rfind from position 0 can match only at the start, which makes this a test of how the header
	// begins.
	EXPECT_EQ(header.rfind("# Translations template for " + product + "_class.\n", 0), 0u) << header;
	for (const char *field : {"\"MIME-Version: 1.0\\n\"\n", "\"Content-Type: text/plain; charset=utf-8\\n\"\n",
			 "\"Content-Transfer-Encoding: 8bit\\n\"\n", "\"Generated-By: Babel None\\n\"\n\n",
			 "#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n"})
		EXPECT_NE(header.find(field), std::string::npos) << field;
	EXPECT_NE(header.find("\"Project-Id-Version: " + product + "_class VERSION\\n\"\n"), std::string::npos);
}

TEST_F(Export, EntriesGroupSortEscapeAndGoToTheirViews)
{
	// Greet.One and Greet.Two share text and description and so become one entry; Hail has the
	// same text but another description and gets its own. Quote has no translation.
	put("messages/a.ms", msg("Greet.One", "Hello", "a hello") + msg("Greet.Two", "Hello", "a hello") +
			msg("Hail", "Hello", "another hello") + msg("Quote", "Say hi now", nullptr) +
			msg("Secret", "Hidden", nullptr, "\tDoNotTranslate 1\r\n") + msg("Bye", "Good bye now", nullptr));
	// Greet.One translated, Greet.Two not: a duplicate. Bye translated from an
	// older English text: changed.
	put("messages/a.German.translation",
		trans("Greet.One", "Hallo", "Hello") + trans("Bye", "Tschuess", "Good bye") + trans("Hail", "Heil", "Hello"));
	HkAssertRecorder rec;
	gPrinted.clear();
	printfSetHook(capturePrint);
	// Returns only because the exit is recorded; the export has run to its end by then.
	EXPECT_TRUE(msgLoadAllMessages());
	printfSetHook(nullptr);
	EXPECT_EQ(gExitCode, 0);

	// One entry for two keys: both keys and both places are listed, and the translation of
	// Greet.One serves for the pair.
	std::string greet = "#. description=a hello\n#. key=Greet.One\n#. key=Greet.Two\n" + where("Greet.One") +
		where("Greet.Two") + "msgctxt \"a hello\"\nmsgid \"Hello\"\nmsgstr \"Hallo\"\n\n";
	std::string quote = "#. key=Quote\n" + where("Quote") + "msgctxt \"\"\nmsgid \"Say hi now\"\nmsgstr \"\"\n\n";
	std::string hail = "#. description=another hello\n#. key=Hail\n" + where("Hail") +
		"msgctxt \"another hello\"\nmsgid \"Hello\"\nmsgstr \"Heil\"\n\n";
	std::string bye = "#. key=Bye\n" + where("Bye") + "msgctxt \"\"\nmsgid \"Good bye now\"\nmsgstr \"Tschuess\"\n\n";
	// An entry counts once, however many keys it has: Quote 3, Hail 1, the Greet pair 1 and Bye 3
	// make the 8 of the All view.
	auto words = [](int n) { return "\n\n# Wordcount: " + std::to_string(n) + "\n"; };
	// Descending order of the first keys; Secret is not exported.
	EXPECT_EQ(po("All", "Everything"), quote + hail + greet + bye + words(3 + 1 + 1 + 3));
	// Only Quote. Greet.Two lacks a translation of its own, but its group has one and goes to
	// Dupes instead.
	EXPECT_EQ(po("Untranslated", "Everything"), quote + words(3));
	EXPECT_EQ(po("Dupes", "Everything"), greet + words(1));
	EXPECT_EQ(po("TransChanged", "Everything"), bye + words(3));
	// What All holds without the changed entry: 8 words less the 3 of Bye.
	EXPECT_EQ(po("AllBut_TransChanged", "Everything"), quote + hail + greet + words(5));
	// The file is written even without an entry, with a word count of 0.
	EXPECT_EQ(po("All", "Priority"), words(0));
	EXPECT_EQ(po("Dupes", "Priority"), "(missing)") << "duplicates only for Everything";
	std::string whole = po("All", "Everything", true);
	EXPECT_EQ(whole.rfind(msgPOHeader(), 0), 0u);
	// Without a categories file neither named categories nor "Uncategorized".
	EXPECT_EQ(po("All", "Uncategorized"), "(missing)");

	EXPECT_NE(gPrinted.find("We have 1 languages to export PO files for...\n"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Going to try to export PO files for German\n"), std::string::npos);
	// The 1 in brackets agrees with the single group in the Dupes view.
	EXPECT_EQ(rec.contains("There are new dupe messages for lang=German(1). You need to run POToTranslate on the "
						   "*_Dupes/*.po for these languages."),
		1);
	std::string stats = hkReadWholeFile(
		(dirs.data + "/translations/POStats_" + GlobalTypeToName(GetAppGlobalType()) + ".txt").c_str(), "(missing)");
	EXPECT_NE(stats.find("WordCount(All) 8"), std::string::npos) << stats;
	EXPECT_NE(stats.find("WordCount(Dupes) 1"), std::string::npos) << stats;
	EXPECT_NE(stats.find("Lang GERMAN"), std::string::npos) << stats;
}

TEST_F(Export, CategoriesTakeMessagesInFileOrder)
{
	put("ui/menu.ms", msg("Menu.Open", "Open") + msg("Menu.Close", "Close"));
	put("messages/a.ms", msg("Msg.Hello", "Hello"));
	put("defs/b.ms", msg("Def.Sword", "Sword"));
	// "UI/" also matches the folder "ui/", so case does not count. Both names ui/ as well, but a
	// message goes to the first category that fits and the ui messages are already taken.
	put("server/config/POExportCategories.txt",
		"Category UI\r\n{\r\n\tFileNameSubString UI/\r\n}\r\n"
		"Category Both\r\n{\r\n\tFileNameSubString ui/\r\n\tFileNameSubString messages/\r\n}\r\n");
	HkAssertRecorder rec;
	EXPECT_TRUE(msgLoadAllMessages());
	// Lists the keys in the order they are written, a space after each; 7 is the length of "#.
	// key=".
	auto keys = [](const std::string &text) {
		std::string out;
		for (size_t at = text.find("#. key="); at != std::string::npos; at = text.find("#. key=", at + 1))
			out += text.substr(at + 7, text.find('\n', at) - at - 7) + " ";
		return out;
	};
	EXPECT_EQ(keys(po("All", "Everything")), "Msg.Hello Menu.Open Menu.Close Def.Sword ");
	EXPECT_EQ(keys(po("All", "UI")), "Menu.Open Menu.Close ");
	EXPECT_EQ(keys(po("All", "Both")), "Msg.Hello ") << "the ui messages went to UI";
	// What no category took. This file appears only when there is a categories file, as the
	// previous test shows.
	EXPECT_EQ(keys(po("All", "Uncategorized")), "Def.Sword ");
	EXPECT_EQ(po("Untranslated", "Uncategorized"), keys("") + "#. key=Def.Sword\n" + where("Def.Sword") +
			"msgctxt \"\"\nmsgid \"Sword\"\nmsgstr \"\"\n\n\n\n# Wordcount: 1\n");
	EXPECT_EQ(gExitCode, 0);

	// The scope filter keeps only messages whose scope holds the text.
	Message *m = (Message *)RefSystem_ReferentFromString("Message", "Menu.Open");
	ASSERT_TRUE(m);
	// None of the files above gives a scope, so one is set on the loaded message. The filter
	// "menus" finds it in "UI/Menus" regardless of case.
	msgSetScope(m, "UI/Menus");
	estrCopy2(&RestrictPoScope, "menus");
	POFileStats stats = {};
	// Called directly, since the load does its work only once. Null means success; a failure
	// returns its text, as the last check shows.
	EXPECT_EQ(msgExportPOFiles(german(), &stats), nullptr);
	// The export writes the same file anew: of the four keys it held before, only the one within
	// the scope is left.
	EXPECT_EQ(keys(po("All", "Everything")), "Menu.Open ");
	EXPECT_NE(po("All", "Everything").find("#. scope=UI/Menus\n"), std::string::npos);
	EXPECT_EQ(stats.WordCountAll, 1);
	EXPECT_EQ(stats.Lang, LANGUAGE_GERMAN);

	// The missing name is reported first, although the other pointers are null too.
	EXPECT_STREQ(msgExportPOCategory(nullptr, nullptr, nullptr, german(), LANGUAGE_GERMAN, nullptr),
		"NULL pCategoryName");
}
