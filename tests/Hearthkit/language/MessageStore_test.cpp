// Message store: reading text and types files (with their errors),
// formatting with variables, handlers, attributes and conditions, Korean
// particles, and writing a store back to its file.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "AppLocale.h"
#include "MessageStore.h"
#include "autorun.h"
#include "file.h"
#include "fileutil.h"
#include "logwriter.h"

namespace {

// Runs once, before the first test of the program, so the start-up work is not repeated for each
// fixture.
struct MsEnv : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// The log folder named before the tests: the log writer's thread
		// would otherwise ask for it on its first file, which loads the data
		// folders, maybe while a test has just reset them for its own load.
		logSetDir((hkTempDirUtf8() + "hk_msgstore_logs_" + std::to_string(GetCurrentProcessId())).c_str());
		// Keeps languages other than English usable; the Korean test switches to one.
		englishOnly = 0;
		englishOnlyGiven = 1;
	}
};
// The test framework takes ownership of the environment, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new MsEnv);

// The UTF-8 byte order mark. The loader accepts it at the head of a file, and saving keeps it
// there.
const char kBom[] = "\xEF\xBB\xBF";

// A temporary folder of files, and a store (locale 0) that reads them.
struct Store : testing::Test {
	std::string dir;
	MessageStore *store = nullptr;
	void SetUp() override
	{
		dir = hkTestFolder("hk_msgstore_");
		// The flag turns on the extended text that msSaveChanges demands; the store made with
		// false in the saving test is reported for lacking it.
		store = msCreateStore(true);
		msInitStore(store, 0, nullptr);
	}
	void TearDown() override
	{
		msDestroyStore(store);
		deleteDirectoryTree(dir.c_str(), 1);
	}
	// Writes the bytes as given, so a test controls its line ends. The returned path is the
	// spelling that the error reports are expected to repeat.
	std::string put(const char *name, const std::string &text)
	{
		std::string path = dir + "/" + name;
		EXPECT_TRUE(hkWriteBytes(path, text));
		return path;
	}
	// A missing ID reads as "(none)", which lets the tests compare strings without handling null.
	std::string text(const char *id)
	{
		const char *t = msGetMessage(store, id);
		return t ? t : "(none)";
	}
	// Formats into a fixed 256-byte buffer and checks that the returned count is the length
	// written. The arguments are passed on unconverted, so their C types must suit the types file:
	// 3 for %d, 2.5 for %.1f.
	template <typename... A> std::string print(const char *id, A... args)
	{
		char out[256];
		int n = msPrintf(store, out, sizeof(out), id, args...);
		EXPECT_EQ(n, (int)strlen(out)) << id;
		return out;
	}
};

// The value points at the argument, itself a string pointer, hence the double indirection. Slot 3
// of the scratch array receives the index of the attribute's value: 0 for Bob (Male), 1 for anyone
// else, null included (Female). The slot must be the number given to msAddAttribute. The output is
// the text for a plain {Target}.
bool genderHandler(MsFormatContext *cx)
{
	const char *who = *(const char *const *)cx->value;
	cx->scratch[3] = who && !strcmp(who, "Bob") ? 0 : 1;
	strcpy(cx->output, who ? who : "");
	return true;
}

} // namespace

TEST_F(Store, TextFilesAndTheirErrors)
{
	std::string path = put("a.txt", std::string(kBom) +
		"// a comment\r"
		"\"Plain\", \"Hello there\"\r\n"
		"\r\n"
		"# another comment\r"
		"\"Quoted\", \"He said \"hi\" twice\"  \r"
		"\"Multi\", <<first line\r"
		"second line>> ignored\r"
		"\"Extra\", \"text\" junk\r"
		"\"Open\r"
		"\"NoText\", nothing\r"
		"\"NoEnd\", \"half\r"
		"\"Unclosed\", <<never closed\r");
	HkAssertRecorder rec;
	// Broken entries are reported one by one and the load still succeeds; a file that cannot be
	// opened is what makes it fail, as at the end of this test.
	EXPECT_TRUE(msLoadFile(store, path.c_str(), nullptr));
	EXPECT_EQ(text("Plain"), "Hello there");
	EXPECT_EQ(text("plain"), "Hello there") << "IDs without case";
	EXPECT_EQ(text("Quoted"), "He said \"hi\" twice");
	// The line end inside << >> belongs to the text, and what follows >> on that line is dropped.
	EXPECT_EQ(text("Multi"), "first line\rsecond line");
	EXPECT_EQ(text("Extra"), "text") << "kept with a warning";
	EXPECT_EQ(text("NoText"), "(none)");
	const char *file = path.c_str();
	// Counts matching reports in the recorder, which it holds by reference, so it serves again
	// after the recorder is cleared.
	auto has = [&](const std::string &t) { return rec.contains(t.c_str()); };
	EXPECT_EQ(has("Warning: Extra characters after message for MessageID: \"Extra\" found on line 8 in file " + path), 1);
	EXPECT_EQ(has("Unable to find MessageID terminator on line 9 in file " + path), 1);
	EXPECT_EQ(has("Unable to find message for MessageID \"NoText\" on line 10 in file " + path), 1);
	EXPECT_EQ(has("No terminator for MessageID: \"NoEnd\" found on line 11 in file " + path), 1);
	EXPECT_EQ(has("Unable to find >> terminator for MessageID \"Unclosed\" on line 12 in file " + path), 1);
	(void)file;

	rec.clear();
	std::string more = put("b.txt", "\"Plain\", \"Hello there\"\r\"Plain\", \"Other\"\r\"Braces\", \"{a}}\"\r"
									"\"Tab\", \"bad`char\"\rstray line\r\"Cond\", \"{x=1}\"\r");
	EXPECT_TRUE(msLoadFile(store, more.c_str(), nullptr));
	EXPECT_EQ(has("Duplicate MessageID: \"Plain\" found on line 2 in file " + more), 1);
	EXPECT_EQ(rec.contains("Duplicate MessageID: \"Plain\" found on line 1"), 0) << "the same text is no duplicate";
	EXPECT_EQ(has("Found a {} mismatch in messageID Braces in file " + more + ", line 3"), 1);
	// A brace mismatch keeps the message out of the store, unlike the bad character below, which
	// is reported and kept.
	EXPECT_EQ(text("Braces"), "(none)");
	EXPECT_EQ(has("Bad character '`' (96) in \"Tab\", line 4 in file " + more), 1);
	EXPECT_EQ(text("Tab"), "bad`char") << "added all the same";
	EXPECT_EQ(has("Unable to find MessageID on line 5 in file " + more), 1);
	// A bad condition gives two reports: the first names the fault, the second the message it was
	// found in.
	EXPECT_EQ(has("Found conditional but no clause to print based on the outcome, file " + more + ", message Cond, line 6"), 1);
	EXPECT_EQ(has("The previous error occurred in messageID Cond in file " + more + ", line 6"), 1);
	EXPECT_FALSE(msLoadFile(store, (dir + "/missing.txt").c_str(), nullptr));
}

TEST_F(Store, VariablesFromTheTypesFile)
{
	// The doubled backslashes put \n, \{ and \} into the file as two characters each; they become
	// a newline and plain braces when printed.
	std::string txt = put("m.txt", "\"Coins\", \"{Name} has {Count} coins\"\r\"Price\", \"{Cost} gold\\n\\{ok\\}\"\r"
								  "\"Who\", \"{Nobody} is here\"\r\"Ref\", \"see: {Other}\"\r\"v_Late\", \"late {N}\"\r"
								  "\"Target\", \"Hello {Other}\"\r");
	std::string longLine = "\"Coins\" " + std::string(1500, 'x') + "\n";
	std::string types = put("m.types", "# the variables\r\n\"Coins\" { Name , %s } {Count,%d}\r\n" + longLine +
									   "\"Price\" {Cost, %.1f}\n\"Ref\" {Other, %r}\n\"Late\" {N, %d}\n\"Ghost\" {A, %d}\n");
	HkAssertRecorder rec;
	ASSERT_TRUE(msLoadFile(store, txt.c_str(), types.c_str()));
	EXPECT_EQ(rec.contains("Unknown MessageID: \"Ghost\" found on line 7 in file"), 1) << "lines after the long one";
	EXPECT_EQ(print("Coins", "Ann", 3), "Ann has 3 coins");
	EXPECT_EQ(print("Price", 2.5), "2.5 gold\n{ok}");
	// A token without a variable in the types file prints its own name.
	EXPECT_EQ(print("Who"), "Nobody is here");
	// The inserted text is not formatted a second time, so its {Other} stays as written.
	EXPECT_EQ(print("Ref", "Target"), "see: Hello {Other}") << "a message ID argument gives its text";
	EXPECT_EQ(print("v_Late", 7), "late 7") << "the variables of ID go to v_ID too";
	// An ID that the store does not know serves as the format string itself.
	EXPECT_EQ(print("Missing %d and %s", 5, "x"), "Missing 5 and x");
	// Without a buffer the call measures: "Count 42" is 8 characters.
	EXPECT_EQ(msPrintf(store, nullptr, 0, "Count %d", 42), 8);
	char tiny[8];
	rec.clear();
	// "Ann has 3 coins" needs 16 bytes with its end. When the text does not fit, the buffer is
	// left empty rather than holding a cut text.
	msPrintf(store, tiny, sizeof(tiny), "Coins", "Ann", 3);
	EXPECT_STREQ(tiny, "");
	EXPECT_GE(rec.errors(), 1);
}

TEST_F(Store, HandlersAttributesAndConditions)
{
	const char *genders[] = {"Male", "Female", nullptr};
	msSetFormatHandler(store, 'p', genderHandler);
	// The 3 is the scratch slot that genderHandler fills; the list of value names ends with null.
	msAddAttribute(store, "Gender", genders, 3);
	// A condition reads as {variable.attribute=value yes|no}. For "Eve" the handler stores 1,
	// which is Female, so the test for Male fails and "her" is chosen. The one argument serves
	// both tokens of "Thanks". A condition without an attribute compares the variable itself, as
	// in {N=1 one|many}.
	std::string txt = put("h.txt", "\"Thanks\", \"Thank {Target.Gender=Male him|her}, {Target}!\"\r"
								  "\"Sex\", \"{Target.Gender}\"\r\"Num\", \"{N=1 one|many}\"\r");
	std::string types = put("h.types", "\"Thanks\" {Target, %p}\n\"Sex\" {Target, %p}\n\"Num\" {N, %d}\n");
	ASSERT_TRUE(msLoadFile(store, txt.c_str(), types.c_str()));
	EXPECT_EQ(print("Thanks", "Bob"), "Thank him, Bob!");
	EXPECT_EQ(print("Thanks", "Eve"), "Thank her, Eve!");
	EXPECT_EQ(print("Sex", "Eve"), "Female");
	EXPECT_EQ(print("Num", 1), "one");
	EXPECT_EQ(print("Num", 2), "many");

	struct {
		const char *token;
		const char *report;
	} checks[] = {
		{"x=1", "Found conditional but no clause to print based on the outcome"},
		{"x|y", "Found | but no text if conditional is true, or no conditional test"},
		{"x.Gen der=Male a|b", nullptr}, // 's' splits no attribute
	};
	for (const auto &c : checks) {
		HkAssertRecorder rec;
		// No output buffer and no value are passed: this checks the token's form, with file and
		// line there for the report.
		bool ok = ParseAttrCond(store, nullptr, 0, c.token, nullptr, 's', "Id", "f.txt", 3);
		EXPECT_EQ(ok, c.report == nullptr) << c.token;
		if (c.report) {
			EXPECT_EQ(rec.contains(c.report), 1) << c.token;
		}
	}
	HkAssertRecorder rec;
	char out[64];
	const char *who = "Bob";
	// With a value at hand the names are looked up too. An attribute that was not added, a value
	// not in its list, and a type letter without a handler each fail with their own report.
	EXPECT_FALSE(ParseAttrCond(store, out, sizeof(out), "T.Mood", &who, 'p', "Id", nullptr, 0));
	EXPECT_EQ(rec.contains("Unsupported attribute value Mood"), 1);
	EXPECT_FALSE(ParseAttrCond(store, out, sizeof(out), "T.Gender=Other a|b", &who, 'p', "Id", nullptr, 0));
	EXPECT_EQ(rec.contains("Unsupported conditional value Other"), 1);
	EXPECT_FALSE(ParseAttrCond(store, out, sizeof(out), "T", &who, 'q', "Id", nullptr, 0));
	EXPECT_EQ(rec.contains("Unknown paramType in ParseAttrCond while parsing T"), 1);
}

TEST_F(Store, KoreanParticlesFollowTheWordBefore)
{
	// The current locale is shared by the whole process, so it is put back at the end. The
	// assertion that can leave the test early stands before the first change.
	int saved = getCurrentLocale();
	// The bracketed pair is 은 then 는: the first follows a final consonant, the second a vowel.
	std::string txt = put("k.txt", "\"Word\", \"{W}[\xEC\x9D\x80\xEB\x8A\x94]\"\r\"Num\", \"{N}[\xEC\x9D\x80\xEB\x8A\x94]\"\r"
								  "\"Plain\", \"[x]\"\r");
	std::string types = put("k.types", "\"Word\" {W, %s}\n\"Num\" {N, %d}\n");
	ASSERT_TRUE(msLoadFile(store, txt.c_str(), types.c_str()));
	setCurrentLocale(locGetIndexByLanguage(LANGUAGE_KOREAN));
	// 사과 ends in a vowel: 는; 사람 in a consonant: 은.
	EXPECT_EQ(print("Word", "\xEC\x82\xAC\xEA\xB3\xBC"), "\xEC\x82\xAC\xEA\xB3\xBC\xEB\x8A\x94");
	EXPECT_EQ(print("Word", "\xEC\x82\xAC\xEB\x9E\x8C"), "\xEC\x82\xAC\xEB\x9E\x8C\xEC\x9D\x80");
	// Digits are judged by their Korean reading: 3 is "sam", which ends in a consonant, and 2 is
	// "i", a vowel.
	EXPECT_EQ(print("Num", 3), "3\xEC\x9D\x80");
	EXPECT_EQ(print("Num", 2), "2\xEB\x8A\x94");
	EXPECT_EQ(print("Word", "Tokyo"), "Tokyo\xEB\x8A\x94");
	EXPECT_EQ(print("Word", "!!"), "!![\xEC\x9D\x80\xEB\x8A\x94]") << "nothing to judge: copied";
	EXPECT_EQ(print("Plain"), "[x]") << "no token before";
	// In another locale the brackets are ordinary text and are copied.
	setCurrentLocale(locGetIndexByLanguage(LANGUAGE_ENGLISH));
	EXPECT_EQ(print("Num", 3), "3[\xEC\x9D\x80\xEB\x8A\x94]");
	setCurrentLocale(saved);
}

TEST_F(Store, SavingChangesAndWholeStores)
{
	std::string path = put("s.txt", std::string(kBom) + "# header\r\n\"Keep\", \"kept\"\r\n\"Change\", \"old\"\r\n");
	ASSERT_TRUE(msLoadFile(store, path.c_str(), nullptr));
	// The new text contains quotes, so it is saved between << and >> instead of plain quotes.
	msSetMessage(store, "Change", "new \"quoted\"", nullptr);
	msSetMessage(store, "Added", "fresh", "# added today");
	msSaveChanges(store);
	EXPECT_EQ(hkReadWholeFile(path.c_str()), std::string(kBom) + "# header\r\n\"Keep\", \"kept\"\r\n"
		"\"Change\", <<new \"quoted\">>\r\n# added today\r\n\"Added\", \"fresh\"\r\n");
	// Nothing pending: the file stays as it is.
	hkWriteBytes(path, std::string(kBom) + "\"Keep\", \"kept\"\r\n");
	// The file was just cut down to "Keep" from outside the store. Had the first save left its
	// changes pending, "Change" and "Added" would come back here.
	msSaveChanges(store);
	EXPECT_EQ(hkReadWholeFile(path.c_str()), std::string(kBom) + "\"Keep\", \"kept\"\r\n");

	// Writes the whole store from memory, so both messages return to the file. The comment given
	// with "Added" does not.
	msSaveStore(store);
	EXPECT_EQ(hkReadWholeFile(path.c_str()), std::string(kBom) +
		"\"Keep\", \"kept\"\r\n\"Change\", <<new \"quoted\">>\r\n\"Added\", \"fresh\"\r\n");
	// Reads the saved file back to show that the << >> form survives the round trip.
	MessageStore *again = msCreateStore(false);
	msInitStore(again, 1, nullptr);
	ASSERT_TRUE(msLoadFile(again, path.c_str(), nullptr));
	EXPECT_STREQ(msGetMessage(again, "Change"), "new \"quoted\"");
	HkAssertRecorder rec;
	msSaveChanges(again);
	EXPECT_EQ(rec.contains("store->useExtendedTextMessage"), 1);
	// After locking, a change is reported and dropped; the message must not appear in the store.
	msLockStore(again);
	msSetMessage(again, "Refused", "x", nullptr);
	EXPECT_EQ(rec.contains("!store->bLocked"), 1);
	EXPECT_FALSE(msHasMessage(again, "Refused"));
	// The fixture destroys its own store, not this one.
	msDestroyStore(again);
}

// A directory of every data directory: each ".txt" and ".ms" file with its
// types file under "texts/English".
TEST_F(Store, DirectoriesLoadEveryTextFileWithItsTypes)
{
	std::string data = dir + "/data";
	// The last part of the path stands for a file name; the folders before it are the ones made.
	for (const char *sub : {"/texts/German/menu/x", "/texts/English/menu/x"})
		makeDirectoriesForFile((data + sub).c_str());
	hkWriteBytes(data + "/texts/German/menu/a.txt", "\"Hello\", \"Hallo {Name}\"\r");
	hkWriteBytes(data + "/texts/German/b.ms", "\"Bye\", \"Tschuess\"\r");
	hkWriteBytes(data + "/texts/German/menu/c.doc", "\"Skipped\", \"no\"\r");
	// The types file is kept under English alone, at the same relative path as the German text,
	// and still supplies {Name}.
	hkWriteBytes(data + "/texts/English/menu/a.types", "\"Hello\" {Name, %s}\n");
	// The data folders are process-wide. Earlier ones are dropped first, so that "texts/German" is
	// looked up under this test's folder.
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	msLoadDirectory(store, "texts/German");
	EXPECT_EQ(print("Hello", "Ann"), "Hallo Ann");
	EXPECT_EQ(text("Bye"), "Tschuess");
	EXPECT_FALSE(msHasMessage(store, "Skipped"));
	// The folder is deleted in TearDown, so it must not stay registered as a data directory.
	fileDataDirsResetForTest();
}
