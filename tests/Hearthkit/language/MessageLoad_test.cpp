// Loading message files and translations: what a server, a client and any
// other program load, the checks on loaded messages, the translation files'
// reading checks, fake translations and reloads. Each test writes its small
// message and translation files into a fresh data folder.
#include "hk_test.h"

#include "MessageLoad.h"
#include "CommandTranslation.h"
#include "GlobalTypes.h"
#include "Message.h"
#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceValidation.h"
#include "AppLocale_h_enums.h"
#include "earray.h"
#include "FolderCache.h"
#include "cmdlineopts.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "hogg.h"
#include "metatask.h"
#include "stashtable.h"
#include "textparser.h"
#include "textparserread.h"
#include "timing.h"

#include <string.h>

#include <map>
#include <string>

namespace {

// Greeting carries Scope, Description and Final, so a test can see whether a load keeps or drops
// those columns. Untold has no entry in kGerman or kFrench, which makes it the standing case of a
// message without a translation.
const char kMessages[] = "Message\r\n{\r\n\tMessageKey Greeting\r\n\tScope UI/Menu\r\n\tDescription \"a hello\"\r\n"
						 "\tDefaultString Hello\r\n\tFinal 1\r\n}\r\n"
						 "Message\r\n{\r\n\tMessageKey Farewell\r\n\tDefaultString \"Good bye\"\r\n}\r\n"
						 "Message\r\n{\r\n\tMessageKey Untold\r\n\tDefaultString Untold\r\n}\r\n";
// Farewell again, in another file.
const char kDuplicate[] = "Message\r\n{\r\n\tMessageKey Farewell\r\n\tDefaultString \"See you\"\r\n}\r\n";
// The columns translation files carry besides the key and text are dropped.
const char kGerman[] = "Message\r\n{\r\n\tMessageKey Greeting\r\n\tTranslatedString Hallo\r\n\tScope UI/Menu\r\n"
					   "\tDescription \"a hello\"\r\n\tDefaultString Hello\r\n\tUpdated 1\r\n\tClientMsg 1\r\n"
					   "\tCoreMsg 0\r\n\tDuplicate 0\r\n\tMsgFileName messages/a.ms\r\n}\r\n"
					   "Message\r\n{\r\n\tMessageKey Farewell\r\n\tTranslatedString \"Auf Wiedersehen\"\r\n}\r\n";
// Only Greeting is translated, so a French lookup of Farewell has to fall back to the message's
// own text.
const char kFrench[] = "Message\r\n{\r\n\tMessageKey Greeting\r\n\tTranslatedString Bonjour\r\n}\r\n";

// gTranslationDicts and the load functions take a locale index, while the lookups take a Language;
// this converts the second to the first.
int localeOf(Language language) { return locGetIndexByLanguage(language); }

// The process kind, mode, locale and switches a test changes, put back after
// it; the messages and translations loaded are dropped.
struct Loading : testing::Test {
	HkTempDataDir dirs;
	GlobalType type = GLOBALTYPE_NONE;
	int locale = 0, makeDataBins = 0;
	// The loader that was installed before SetUp put in its own; msgSetTranslationsLoader returns
	// it.
	MsgLoadTranslationsFn loader = nullptr;
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		dirs.root = hkMakeTempRoot("hk_msgload_", "");
		dirs.data = dirs.root + "/data";
		// The empty entry has to come first: CreateDirectoryA makes one level only, so the data
		// folder must exist before its subfolders.
		for (const char *d : {"", "/messages", "/maps", "/defs"})
			CreateDirectoryA((dirs.data + d).c_str(), NULL);
		// Added after fileDataDirsResetForTest, which would drop it, and before fileLoadDataDirs,
		// so that the files a test writes are found under this folder.
		fileAddGameDataDirOverride(dirs.data.c_str());
		fileLoadDataDirs(0);
		// Change callbacks run when the test asks, never inside a load; a
		// missing bin falls back to the text files (as while data bins are made).
		FolderCacheSetManualCallbacks(1);
		makeDataBins = gbMakeDataBins;
		gbMakeDataBins = 1;
		type = GetAppGlobalType();
		locale = getCurrentLocale();
		// While englishOnly is on, French counts as an unsupported locale
		// (TranslationLoadsAndTheirReports turns it on for that), so tests start with it off.
		englishOnly = 0;
		englishOnlyGiven = 1;
		reset();
		// With this loader in place a lookup can bring in a locale that no load has asked for yet.
		loader = msgSetTranslationsLoader(msgLoadTranslationsForLocale);
	}
	void TearDown() override
	{
		// Messages and translations are dropped while the test's process kind and data folder are
		// still set; the folder itself is deleted last, after the data dirs have stopped pointing
		// at it.
		reset();
		msgSetTranslationsLoader(loader);
		SetAppGlobalType(type);
		setCurrentLocale(locale);
		fileSetForceProductionMode(-1);
		FolderCacheSetManualCallbacks(0);
		gbMakeDataBins = makeDataBins;
		cmdLineSetForTest(NULL);
		fileDataDirsResetForTest();
		deleteDirectoryTree(dirs.root.c_str(), 1);
	}
	void reset()
	{
		// msgLoadAllMessages does its work once per process and a second call prints nothing.
		// Without this reset only the first test to call it would load its files.
		msgLoadResetForTest();
		RefSystem_ClearDictionary("Message", 0);
		for (int i = 0; i < LOCALE_ID_COUNT; i++) {
			// The array holds the only owner's pointer, so a slot is destroyed and then cleared.
			// An empty slot also matters to the tests: it is how they tell that a locale was not
			// loaded.
			if (gTranslationDicts[i])
				StructDestroy(parse_TranslatedMessageDictionary, gTranslationDicts[i]);
			gTranslationDicts[i] = nullptr;
		}
		// Switches that single tests turn on; left on, they would change what the next test loads
		// and reports.
		ForceLoadAllTranslations = AddFakeTranslations = VerifyAllLoadedMessagesAreTranslated = 0;
		CheckForChangedDefaultStringsForTranslations = 0;
		quickLoadMessages = 0;
		// A load registers this callback. It is taken off here so that callbackRegistered() tells
		// about the current test's load and not about an earlier one.
		resDictRemoveEventCallback("Message", cmdTranslationMessageChangedCB);
		freeCommandTables();
	}
	// Destroys the translated command names, one table per language, and clears the slots. A test
	// that then finds a German table knows that its own load built it.
	static void freeCommandTables()
	{
		for (StashTable &t : gGlobalCmdList.sCmdsByName_Translated) {
			stashTableDestroy(t);
			t = nullptr;
		}
	}
	// ASSERT_TRUE returns from this function only: when a write fails the test is marked as failed
	// but runs on.
	void put(const char *rel, const char *text) { ASSERT_TRUE(hkWriteBytes(dirs.data + "/" + rel, text)) << rel; }
	// Null when no message with that key is loaded, which is why tests that read several fields
	// assert the pointer first.
	static const Message *message(const char *key)
	{
		return (const Message *)RefSystem_ReferentFromString("Message", key);
	}
	// Copies the whole dictionary into a sorted map, so one comparison catches a missing message,
	// a surplus one and a wrong text. A null DefaultString becomes "(none)" to keep it apart from
	// an empty text, and an empty dictionary gives an empty map.
	static std::map<std::string, std::string> texts()
	{
		std::map<std::string, std::string> out;
		ResourceIterator it = {};
		if (resInitIterator("Message", &it)) {
			const char *name;
			void *object;
			while (resIteratorGetNext(&it, &name, &object)) {
				const Message *m = (const Message *)object;
				out[name] = m->DefaultString ? m->DefaultString : "(none)";
			}
			resFreeIterator(&it);
		}
		return out;
	}
	// Looks for the callback by its function and then demands LANGUAGE_DEFAULT as its user value:
	// a registration with another value gives false. A missing dictionary also gives false, since
	// the loop condition tests d first.
	static bool callbackRegistered()
	{
		ResourceDictionary *d = resGetDictionary("Message");
		for (int i = 0; d && i < eaSize(&d->ppEventCallbacks); i++)
			if (d->ppEventCallbacks[i]->fn == cmdTranslationMessageChangedCB)
				return d->ppEventCallbacks[i]->userValue == (void *)(intptr_t)LANGUAGE_DEFAULT;
		return false;
	}
};

// Collects printed text in gPrinted for as long as the object lives. The destructor takes the hook
// off, so a test that leaves early through a failed ASSERT does not go on capturing into the next
// one. The text itself stays until the next Printed clears it.
struct Printed {
	Printed()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Printed() { printfSetHook(nullptr); }
};

} // namespace

TEST_F(Loading, ServerLoadsEveryMessageAndTranslation)
{
	put("messages/a.ms", kMessages);
	put("defs/b.ms", kDuplicate);
	put("messages/a.German.translation", kGerman);
	put("defs/b.French.translation", kFrench);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	// Without this switch a chat server loads no translations up front, as the next test shows.
	ForceLoadAllTranslations = 1;
	HkAssertRecorder rec;
	Printed printed;
	EXPECT_TRUE(msgLoadAllMessages());
	// Farewell twice: the dictionary keeps one (the later file's) and reports the other.
	EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"Farewell", "See you"}, {"Greeting", "Hello"},
						   {"Untold", "Untold"}}));
	EXPECT_EQ(rec.contains("Farewell"), 1);
	// Read while the loading flag is on: the server-only columns are gone.
	const Message *greeting = message("Greeting");
	ASSERT_TRUE(greeting);
	EXPECT_FALSE(greeting->Scope);
	EXPECT_FALSE(greeting->Description);
	EXPECT_FALSE(greeting->Final);
	EXPECT_FALSE(greeting->LocallyTranslated);
	struct Case {
		Language language;
		const char *key, *expected;
	} cases[] = {
		{LANGUAGE_GERMAN, "Greeting", "Hallo"},
		{LANGUAGE_GERMAN, "Farewell", "Auf Wiedersehen"},
		{LANGUAGE_GERMAN, "Untold", "Untold"}, // no translation: the English text
		{LANGUAGE_FRENCH, "Greeting", "Bonjour"},
		{LANGUAGE_FRENCH, "Farewell", "See you"},
		{LANGUAGE_ENGLISH, "Greeting", "Hello"},
		{LANGUAGE_GERMAN, "Nowhere", "dflt"},
	};
	// "dflt" appears only for Nowhere, a key that no message has. A known message without a
	// translation gives its English text instead, so German Untold reads "Untold" and French
	// Farewell reads "See you".
	for (const Case &c : cases)
		EXPECT_STREQ(langTranslateMessageKeyDefault(c.language, c.key, "dflt"), c.expected) << c.key;
	for (int i = 1; i < LOCALE_ID_COUNT; i++)
		EXPECT_TRUE(gTranslationDicts[i]) << "every locale from 1 up is loaded: " << i;
	EXPECT_FALSE(gTranslationDicts[0]);
	// Greeting and Farewell, the two records of kGerman. The lookups above have already fallen
	// back for Untold, so this also shows that a fallback adds no record.
	EXPECT_EQ(eaSize(&gTranslationDicts[localeOf(LANGUAGE_GERMAN)]->Message), 2);
	EXPECT_FALSE(gTranslationDicts[localeOf(LANGUAGE_GERMAN)]->Message[0]->DefaultString)
		<< "the English column is dropped unless changes are checked";
	EXPECT_EQ(rec.contains("Unrecognized"), 0) << "the other columns are accepted";
	EXPECT_NE(gPrinted.find("Loading Messages..."), std::string::npos);
	EXPECT_NE(gPrinted.find("Loading Translations..."), std::string::npos);
	EXPECT_NE(gPrinted.find("Loading German translations..."), std::string::npos);
	EXPECT_NE(gPrinted.find("done (2 loaded)"), std::string::npos);
	// Four records were read, three from a.ms and one from b.ms; the second Farewell takes the
	// place of the first, which leaves three.
	EXPECT_NE(gPrinted.find("done (3 messages)"), std::string::npos);
	EXPECT_TRUE(callbackRegistered());
	EXPECT_TRUE(gGlobalCmdList.sCmdsByName_Translated[LANGUAGE_GERMAN]) << "command names of every loaded locale";
	// Once per process.
	gPrinted.clear();
	EXPECT_TRUE(msgLoadAllMessages());
	EXPECT_EQ(gPrinted, "");
}

TEST_F(Loading, TranslationsOnlyWhenAServerNeedsThem)
{
	put("messages/a.ms", kMessages);
	put("messages/a.German.translation", kGerman);
	// A development server of another kind: no translations until asked.
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	EXPECT_EQ(texts().size(), 3u);
	for (int i = 0; i < LOCALE_ID_COUNT; i++)
		EXPECT_FALSE(gTranslationDicts[i]) << i;
	// The first German lookup loads German on demand.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Greeting"), "Hallo");
	// Only the language that was asked for is loaded: French stays empty although the lookup went
	// through the same loader.
	EXPECT_TRUE(gTranslationDicts[localeOf(LANGUAGE_GERMAN)]);
	EXPECT_FALSE(gTranslationDicts[localeOf(LANGUAGE_FRENCH)]);
}

TEST_F(Loading, OtherProgramsLoadNothing)
{
	put("messages/a.ms", kMessages);
	put("messages/a.German.translation", kGerman);
	// This kind is neither a client nor a server. The load still returns true and prints its
	// count, but that count is 0 even though both files are there to be read.
	SetAppGlobalType(GLOBALTYPE_NONE);
	Printed printed;
	EXPECT_TRUE(msgLoadAllMessages());
	EXPECT_TRUE(texts().empty());
	EXPECT_FALSE(callbackRegistered());
	EXPECT_NE(gPrinted.find("done (0 messages)"), std::string::npos);
}

TEST_F(Loading, ClientTranslatesEachMessageWhileLoading)
{
	put("messages/a.ms", kMessages);
	put("maps/town.ms", "Message\r\n{\r\n\tMessageKey TownSign\r\n\tDefaultString Town\r\n}\r\n");
	// The file name differs from the one above only by ".zone", and that decides which of the two
	// the client takes. Zone_Sign has no German text, so it comes through as "Zone".
	put("maps/town.zone.ms", "Message\r\n{\r\n\tMessageKey Zone_Sign\r\n\tDefaultString Zone\r\n}\r\n");
	put("messages/a.German.translation", kGerman);
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	// Set before the load, because a client puts the translation into DefaultString while it reads
	// the messages; a later change of locale would find the text already replaced.
	setCurrentLocale(localeOf(LANGUAGE_GERMAN));
	HkAssertRecorder rec;
	msgLoadAllMessages();
	// DefaultString now holds the German text; maps/ keeps only zone messages.
	EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"Farewell", "Auf Wiedersehen"}, {"Greeting", "Hallo"},
						   {"Untold", "Untold"}, {"Zone_Sign", "Zone"}}));
	const Message *greeting = message("Greeting"), *untold = message("Untold");
	ASSERT_TRUE(greeting && untold);
	EXPECT_TRUE(greeting->LocallyTranslated);
	EXPECT_FALSE(greeting->FailedLocalTranslation);
	EXPECT_FALSE(greeting->Scope) << "a client keeps no server-only column";
	// The two flags are not opposites. LocallyTranslated says that the message went through the
	// client's translation step, FailedLocalTranslation that the step found no text; Untold has
	// both and keeps its English text.
	EXPECT_TRUE(untold->LocallyTranslated);
	EXPECT_TRUE(untold->FailedLocalTranslation);
	// A locally translated message reads its own text in any language.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Greeting"), "Hallo");
	EXPECT_TRUE(callbackRegistered());
	EXPECT_TRUE(gGlobalCmdList.sCmdsByName_Translated[LANGUAGE_GERMAN]);
	EXPECT_EQ(rec.errors(), 0);
}

TEST_F(Loading, ClientFallingBackToNoneShowsNothingOrTheKey)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	setCurrentLocale(localeOf(LANGUAGE_TCHINESE));
	msgLoadAllMessages();
	const Message *greeting = message("Greeting");
	ASSERT_TRUE(greeting);
	// The English text is not kept here. With German as the locale an untranslated message stays
	// readable, but for this locale the client empties DefaultString.
	EXPECT_STREQ(greeting->DefaultString, "");
	EXPECT_TRUE(greeting->LocallyTranslated && greeting->FailedLocalTranslation);
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_TCHINESE, "Greeting"), "");
	// The switch acts at the lookup and not at the load: the same loaded message, still with an
	// empty text, now reads as its key.
	gbShowKeyIfNoTranslation = 1;
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_TCHINESE, "Greeting"), "Greeting");
	// Put back by hand, as reset() does not touch this switch.
	gbShowKeyIfNoTranslation = 0;
}

TEST_F(Loading, LoadedMessagesAreChecked)
{
	// block is the body of one message without its braces; a null report means that the message
	// must pass. A scope fails on an empty part, in the middle as in "Qa//Menu" or at the end as
	// in "Qb/", while spaces, apostrophes and colons inside a part are accepted. In Broken, 0xC3
	// opens a two-byte UTF-8 sequence, but 0x28, which is "(", cannot continue it, so the report
	// starts at that character.
	struct Case {
		const char *block, *report;
	} cases[] = {
		{"\tMessageKey NoText\r\n", "Message loaded with no Default String!"},
		{"\tMessageKey \"_Qz Key\"\r\n\tDefaultString x\r\n", "Message key is illegal: '_Qz Key'"},
		{"\tMessageKey \"it's fine: v1.2-a b\"\r\n\tDefaultString x\r\n", nullptr},
		{"\tMessageKey Scoped\r\n\tScope \"Qa//Menu\"\r\n\tDefaultString x\r\n", "Message key scope is illegal: 'Qa//Menu'"},
		{"\tMessageKey Trailing\r\n\tScope \"Qb/\"\r\n\tDefaultString x\r\n", "Message key scope is illegal: 'Qb/'"},
		{"\tMessageKey GoodScope\r\n\tScope \"UI/Main menu/it's:here\"\r\n\tDefaultString x\r\n", nullptr},
		{"\tMessageKey Broken\r\n\tDefaultString \"ab\xC3\x28\"\r\n",
			"Message Broken: Translation is not a valid UTF-8 string! Problem starts at: ("},
	};
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.block);
		// Made and parsed by hand instead of loaded from a folder, so that msgCheckLoaded sees
		// exactly one record and its reports can be counted.
		Message *m = (Message *)StructCreate(parse_Message);
		ParserReadText((std::string("{\r\n") + c.block + "}\r\n").c_str(), parse_Message, m, 0, "t.ms", __FUNCTION__,
			__LINE__);
		// The text came from memory, so the message gets its file name here. The report has to
		// name this file and not the "t.ms" given to the parser.
		msgSetFilename(m, "messages/t.ms");
		// A new recorder for this case, made after the parsing, so errors() counts the reports of
		// msgCheckLoaded alone.
		HkAssertRecorder rec;
		msgCheckLoaded(m);
		if (c.report) {
			ASSERT_EQ(rec.errors(), 1);
			EXPECT_STREQ(rec.last().msg, c.report);
			EXPECT_STREQ(rec.last().datafile, "messages/t.ms");
		} else {
			EXPECT_EQ(rec.errors(), 0);
		}
		StructDestroy(parse_Message, m);
	}
	// A zeroed message lacks both key and text. Both reports are expected, so the check may not
	// stop at the first problem it finds.
	Message nothing = {};
	HkAssertRecorder rec;
	msgCheckLoaded(&nothing);
	EXPECT_EQ(rec.contains("Message loaded with no Message Key!"), 1);
	EXPECT_EQ(rec.contains("Message loaded with no Default String!"), 1);
}

TEST_F(Loading, TranslationLoadsAndTheirReports)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	// The English messages have to be in before the translations are read, because the reports
	// below quote their default texts.
	msgLoadAllMessages();
	// Bad UTF-8 fails its record; the others load. A first byte 0xC3 is
	// suspicious; Untold has no translation.
	put("messages/a.German.translation",
		"Message\r\n{\r\n\tMessageKey Greeting\r\n\tTranslatedString \"\xC3\xA4rger\"\r\n}\r\n"
		"Message\r\n{\r\n\tMessageKey Farewell\r\n\tTranslatedString \"ab\x80z\"\r\n}\r\n");
	VerifyAllLoadedMessagesAreTranslated = 1;
	{
		HkAssertRecorder rec;
		msgLoadTranslations(localeOf(LANGUAGE_GERMAN));
		// The quoted error starts at the first bad byte: in "ab\x80z" that is 0x80, a continuation
		// byte with nothing before it to continue.
		EXPECT_EQ(rec.contains("Translation for messagekey \"Farewell\" has invalid UTF8. Err=\"\x80z\""), 1);
		// 0xC3 0xA4 is valid UTF-8, so this record is reported but still loaded.
		EXPECT_EQ(rec.contains("Possible bad encoding in translated string for lang=German key=\"Greeting\" "
							   "default=\"Hello\""), 1);
		EXPECT_EQ(rec.contains("Untranslated message for lang=German key=\"Untold\" default=\"Untold\""), 1);
		// Farewell is reported twice: once for its bytes and again as untranslated, because its
		// record was thrown away.
		EXPECT_EQ(rec.contains("Untranslated message for lang=German key=\"Farewell\" default=\"Good bye\""), 1);
	}
	// Two records in the file, one rejected: Greeting is left.
	EXPECT_EQ(eaSize(&gTranslationDicts[localeOf(LANGUAGE_GERMAN)]->Message), 1);
	VerifyAllLoadedMessagesAreTranslated = 0;
	// Locales without a name create nothing.
	struct Bad {
		int index;
		bool englishOnlyMode;
	} bad[] = {{-1, false}, {LOCALE_ID_COUNT, false}, {99, false}, {localeOf(LANGUAGE_FRENCH), true}};
	// The first three indexes are no locales at all; -1 and LOCALE_ID_COUNT are the values just
	// outside the range. French is a real locale that is refused only while englishOnly is on. The
	// comparison is with the whole printed text, so no "Loading" line may appear either.
	for (const Bad &b : bad) {
		englishOnly = b.englishOnlyMode;
		Printed printed;
		msgLoadTranslations(b.index);
		EXPECT_EQ(gPrinted, "A language translation was requested for locale " + std::to_string(b.index) +
				", that is not supported.");
		englishOnly = 0;
	}
	EXPECT_FALSE(gTranslationDicts[localeOf(LANGUAGE_FRENCH)]);
	// quickLoadMessages stops before anything is created.
	put("messages/a.French.translation", kFrench);
	quickLoadMessages = 1;
	msgLoadTranslations(localeOf(LANGUAGE_FRENCH));
	EXPECT_FALSE(gTranslationDicts[localeOf(LANGUAGE_FRENCH)]);
	quickLoadMessages = 0;
	// The same file now loads, which shows that the empty slot above came from the switch and not
	// from the file.
	LoadAllTranslations();
	EXPECT_TRUE(gTranslationDicts[localeOf(LANGUAGE_FRENCH)]);
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Greeting"), "Bonjour");
}

TEST_F(Loading, ChangedEnglishTextsAreRecorded)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	// DefaultString in a translation file is the English text the translation belongs to. "HELLO"
	// differs from the message's "Hello" by case alone, while "Bye now" really differs from "Good
	// bye".
	put("messages/a.German.translation",
		"Message\r\n{\r\n\tMessageKey Greeting\r\n\tTranslatedString Hallo\r\n\tDefaultString HELLO\r\n}\r\n"
		"Message\r\n{\r\n\tMessageKey Farewell\r\n\tTranslatedString Tschuess\r\n\tDefaultString \"Bye now\"\r\n}\r\n");
	// Has to be on before the load: otherwise the English column is dropped while reading and
	// there is nothing to compare.
	CheckForChangedDefaultStringsForTranslations = 1;
	msgLoadTranslations(localeOf(LANGUAGE_GERMAN));
	StashTable changed = msgGetChangedDefaultStrings(localeOf(LANGUAGE_GERMAN));
	ASSERT_TRUE(changed);
	EXPECT_EQ(stashGetCount(changed), 1) << "a change of case is no change";
	void *text = nullptr;
	ASSERT_TRUE(stashFindPointer(changed, "Farewell", &text));
	// The table maps the key to the English text of the translation file, not to the message's
	// current text.
	EXPECT_STREQ((const char *)text, "Bye now");
	// A changed English text is only recorded; the translation stays in use.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Farewell"), "Tschuess");
	EXPECT_FALSE(hkPathExists(dirs.data + "/bin/TranslationGerman.bin")) << "no cache while checking";
	// French was not loaded, so it has no table and the result is null.
	EXPECT_FALSE(msgGetChangedDefaultStrings(localeOf(LANGUAGE_FRENCH)));
}

TEST_F(Loading, FakeTranslations)
{
	put("messages/a.ms", kMessages);
	put("messages/a.German.translation", kGerman);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	msgLoadTranslations(localeOf(LANGUAGE_GERMAN));
	msgAddFakeTranslation(message("Untold"), localeOf(LANGUAGE_GERMAN));
	msgAddFakeTranslation(message("Greeting"), localeOf(LANGUAGE_GERMAN));
	// No French translations have been loaded at this point, and the fake one must still be found
	// by the lookup below.
	msgAddFakeTranslation(message("Untold"), localeOf(LANGUAGE_FRENCH));
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Untold"), "(DE Untold)");
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Greeting"), "Hallo") << "translated already";
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Untold"), "(FR Untold)");
	// Two records from the file and the fake Untold. Greeting had a translation, so its call added
	// nothing.
	EXPECT_EQ(eaSize(&gTranslationDicts[localeOf(LANGUAGE_GERMAN)]->Message), 3);
}

TEST_F(Loading, ClientFakeTranslationsInDevelopment)
{
	put("messages/a.ms", kMessages);
	put("messages/a.German.translation", kGerman);
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	setCurrentLocale(localeOf(LANGUAGE_GERMAN));
	// Like the locale, this must be set before the load, since the client looks for its texts
	// while loading.
	AddFakeTranslations = 1;
	msgLoadAllMessages();
	EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"Farewell", "Auf Wiedersehen"}, {"Greeting", "Hallo"},
						   {"Untold", "(DE Untold)"}}));
	// A fake text counts as a translation, so Untold is not marked as failed here, unlike in
	// ClientTranslatesEachMessageWhileLoading.
	EXPECT_FALSE(message("Untold")->FailedLocalTranslation);
}

TEST_F(Loading, ReloadingATranslationFileReloadsTheLocale)
{
	put("messages/a.ms", kMessages);
	put("messages/a.German.translation", kGerman);
	// A second German file in another folder, there to show that a change to one file does not
	// lose the texts of the other.
	put("defs/b.German.translation", "Message\r\n{\r\n\tMessageKey Untold\r\n\tTranslatedString Ungesagt\r\n}\r\n");
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	msgLoadTranslations(localeOf(LANGUAGE_GERMAN));
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Untold"), "Ungesagt");
	put("messages/a.German.translation", "Message\r\n{\r\n\tMessageKey Greeting\r\n\tTranslatedString Servus\r\n}\r\n");
	Printed printed;
	// Not a German translation file: the folder cache hands every file of
	// the watched folders to the callback.
	for (const char *other : {"messages/a.German.translation.bak", "messages/a.French.translation", "messages/a.ms",
			 "defs/notes.txt"})
		msgReloadTranslationFileCB(other, localeOf(LANGUAGE_GERMAN));
	// The name must end in the locale's suffix: ".bak" after it is enough to be passed over, and
	// so is the suffix of another language.
	EXPECT_EQ(gPrinted, "");
	// The file on disk already says "Servus", so the old text proves that nothing was read again.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Greeting"), "Hallo");
	msgReloadTranslationFileCB("messages/a.German.translation", localeOf(LANGUAGE_GERMAN));
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Greeting"), "Servus");
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Untold"), "Ungesagt") << "the other file is read again";
	// The reload replaces the locale's records instead of merging into them, so Farewell drops
	// back to its English text.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Farewell"), "Good bye") << "gone from the file";
	EXPECT_NE(gPrinted.find("Reloading German translation..."), std::string::npos);
	EXPECT_NE(gPrinted.find("Done."), std::string::npos);
}

TEST_F(Loading, ReloadingAMessageFile)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	put("messages/a.ms", "Message\r\n{\r\n\tMessageKey Greeting\r\n\tScope UI\r\n\tDefaultString Hi\r\n}\r\n");
	Printed printed;
	// Only ".ms" files: a "ui/*.ms" watch sees every file under ui/.
	put("messages/a.txt", "Message\r\n{\r\n\tMessageKey Stray\r\n\tDefaultString x\r\n}\r\n");
	msgReloadMessageFileCB("messages/a.txt", 1);
	EXPECT_EQ(gPrinted, "");
	EXPECT_EQ(texts().size(), 3u);
	msgReloadMessageFileCB("messages/a.ms", 1);
	// Farewell and Untold are no longer in the file, so reloading it removes them as well as
	// changing Greeting.
	EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"Greeting", "Hi"}}));
	EXPECT_FALSE(message("Greeting")->Scope) << "reloaded with the loading flag on";
	EXPECT_FALSE(msgIsLoading());
	EXPECT_NE(gPrinted.find("Reloading Messages..."), std::string::npos);
	// Not while the dictionary is being edited.
	resDictSetEditMode("Message", 1);
	put("messages/a.ms", "Message\r\n{\r\n\tMessageKey Greeting\r\n\tDefaultString Ho\r\n}\r\n");
	msgReloadMessageFileCB("messages/a.ms", 1);
	// "Ho" is on disk, yet the loaded text stays: the callback leaves a dictionary in edit mode
	// alone.
	EXPECT_STREQ(message("Greeting")->DefaultString, "Hi");
	// Ended by hand, because reset() does not leave edit mode and later reloads would be ignored.
	resDictSetEditMode("Message", 0);
}

TEST_F(Loading, QuickLoadLoadsNoFiles)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	quickLoadMessages = 1;
	HkAssertRecorder rec;
	msgLoadAllMessages();
	EXPECT_TRUE(texts().empty());
	// With no messages loaded, references to them have nothing to point at, so a quick load turns
	// their validation off. The flag belongs to the dictionary and outlives reset(), hence the
	// line that clears it.
	EXPECT_TRUE(RefSystem_DictionarySkipsRefValidation("Message"));
	RefSystem_SetDictionarySkipsRefValidation("Message", 0);
	EXPECT_EQ(rec.errors(), 0) << "the default locale";
}

TEST_F(Loading, MessagesOfAnArchiveBecomeWorkingCopies)
{
	put("messages/a.ms", kMessages);
	SetAppGlobalType(GLOBALTYPE_CHATSERVER);
	msgLoadAllMessages();
	std::string path = dirs.root + "/texts.hogg";
	int code = -1;
	HogFile *hog = hogFileReadEx(path.c_str(), NULL, 1, &code, 0, 1024);
	ASSERT_TRUE(hog);
	const std::string changed = "Message\r\n{\r\n\tMessageKey Greeting\r\n\tDefaultString Hiya\r\n}\r\n"
								"Message\r\n{\r\n\tMessageKey Packed\r\n\tDefaultString \"From the archive\"\r\n}\r\n";
	const std::string skipped = "Message\r\n{\r\n\tMessageKey Skipped\r\n\tDefaultString x\r\n}\r\n";
	ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, "ui/new.ms", hkDupBytes(changed), (uint32_t)changed.size(), 1, NULL), 0);
	ASSERT_EQ(hogFileModifyUpdateNamedSync(hog, "ui/notes.txt", hkDupBytes(skipped), (uint32_t)skipped.size(), 1, NULL), 0);
	// The archive is closed before the load opens it again by its path.
	hogFileDestroy(hog, 1);
	EXPECT_FALSE(msgLoadMessagesForTextInHogg((dirs.root + "/missing.hogg").c_str()));
	EXPECT_TRUE(msgLoadMessagesForTextInHogg(path.c_str()));
	// Unlike a reloaded file, an archive adds to what is there: Greeting changes, Packed is new,
	// Farewell and Untold stay. Skipped is missing because its entry is a .txt and not a .ms file.
	EXPECT_EQ(texts(), (std::map<std::string, std::string>{{"Farewell", "Good bye"}, {"Greeting", "Hiya"},
						   {"Packed", "From the archive"}, {"Untold", "Untold"}}));
	// The load edits the dictionary to make its working copies and must have finished that edit on
	// return.
	EXPECT_FALSE(resEditIsModifying("Message"));
}

TEST(MessageLoadStartup, TheStartupTaskAndTheValidationAreInstalled)
{
	// No fixture here: the test loads nothing and looks only at what the auto runs have
	// registered.
	hearthkitDoAutoRuns();
	MetaTaskTask *task = metaTaskFindTask(metaTaskFind("startup"), "AS_Messages");
	ASSERT_TRUE(task);
	ASSERT_EQ(eaSize(&task->ppFunctions), 1);
	EXPECT_STREQ(task->ppFunctions[0]->name, "msgLoadAllMessages");
	EXPECT_TRUE(task->ppFunctions[0]->fn);
	EXPECT_FALSE(task->bStartsOutOn);
	ResourceDictionary *d = resGetDictionary("Message");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->settings.pValidateCB, msgValidateCB);
	// The client names single folders below defs, while the server list takes defs as a whole.
	EXPECT_STREQ(msgGetClientMessageDirs(), "ui;messages;maps;defs/costumes/definitions;defs/species;defs/classes;"
											"defs/config;genesis/UGCInfo_SeriesEditor;defs/powers");
	EXPECT_STREQ(kServerMessageDirs, "ui;messages;defs;ai;maps;object_library;genesis;gateway");
	// Other validation phases are not the loader's.
	EXPECT_EQ(msgValidateCB(RESVALIDATE_POST_BINNING, "Message", "x", nullptr, 0), -2);
	EXPECT_EQ(msgValidateCB(RESVALIDATE_FINAL_LOCATION, "Message", "x", nullptr, 0), -2);
}
