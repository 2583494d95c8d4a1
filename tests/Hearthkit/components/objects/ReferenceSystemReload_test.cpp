// Reloading one data file of a reference dictionary from its file-change
// callback: the entries follow the file and the load line names the
// dictionary and its new referent count.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <stdarg.h>
#include <ctype.h>

#include <string>

#include <windows.h>

#include "ReferenceSystem.h"
#include "ReferenceSystemReload.h"
#include "ResourceInfo.h"
#include "cmdlineopts.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "loadprint.h"
#include "printsink.h"
#include "textparser.h"
#include "textparserdictionary.h"
#include "textparserload.h"
#include "textparserreload.h"
#include "timing.h"

namespace {

struct Env : testing::Environment {
	void SetUp() override { hkParserTestSetUp(); }
};
// googletest runs this SetUp once before the first test and deletes the object itself, so nothing
// here frees it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// The texts written by rune() give only Name and Power; they have no line for file.
struct Rune {
	char *name;
	const char *file;
	int power;
};
// clang-format off
ParseTable parse_ReloadRune[] = {
	{ "Rune", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rune), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Rune, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Rune, file), 0, NULL, 0, NULL },
	{ "Power", TOK_INT_X, offsetof(Rune, power), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string rune(const char *name, int power)
{
	// The leading word has to match the parse name the test gives the dictionary. Each entry ends
	// in a line break, so results can be joined into one file's text.
	return std::string("Rune\r\n{\r\n\tName ") + name + "\r\n\tPower " + std::to_string(power) + "\r\n}\r\n";
}

std::string gPrinted;
// Appends each formatted piece, so a line printed in several calls ends up whole in gPrinted.
int capturePrint(const char *format, va_list args)
{
	char *text = NULL;
	int n = estrConcatfv(&text, format, args);
	// text starts as NULL and is measured only if formatting gave it a buffer.
	if (text)
		gPrinted.append(text, estrLength(&text));
	estrDestroy(&text);
	return n;
}
int sinkCursor(int *column, int *row)
{
	printfGetPosition(column, row);
	return 1;
}

// The elapsed time "(<digits>.<digits>)" becomes "(T)"; blanks collapse.
std::string masked(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		// The cast keeps isdigit defined for characters with a negative value.
		if (s[i] == '(' && i + 1 < s.size() && isdigit((unsigned char)s[i + 1])) {
			size_t j = i + 1;
			while (j < s.size() && (isdigit((unsigned char)s[j]) || s[j] == '.'))
				j++;
			// Only digits and dots may stand before the closing bracket: "(0.02)" becomes "(T)",
			// while "(4 total)" stops at the blank and is copied unchanged.
			if (j < s.size() && s[j] == ')') {
				out += "(T)";
				// Leaves i on the closing bracket; the loop's own increment then steps past it.
				i = j;
				continue;
			}
		}
		// Compares with the last character written, not the last one read, so a run of blanks
		// leaves one.
		if (s[i] == ' ' && !out.empty() && out.back() == ' ')
			continue;
		out += s[i];
	}
	return out;
}

struct Reload : testing::Test {
	std::string root, data;
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_ReloadRune, sizeof(Rune), "ReloadRune", NULL, __FILE__, 0);
		// The file settings and command line outlive a single test, so they are set here each time
		// and put back in TearDown.
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		root = hkMakeTempRoot("hk_refreload", "r");
		data = root + "/data";
		CreateDirectoryA(data.c_str(), NULL);
		CreateDirectoryA((data + "/defs").c_str(), NULL);
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
	}
	void TearDown() override
	{
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		// The tree goes last, after the data directories that point into it have been reset.
		deleteDirectoryTree(root.c_str(), 1);
	}
	void put(const char *rel, const std::string &text) { hkWriteBytes(data + "/" + rel, text); }
	int power(const char *dict, const char *name)
	{
		Rune *r = (Rune *)RefSystem_ReferentFromString(dict, name);
		// -1 means no such entry, so test runes need other powers.
		return r ? r->power : -1;
	}
	// The callback's console text, times masked.
	std::string reload(const char *file, const char *display, const char *dict)
	{
		// gPrinted is shared by all calls; without this the text of an earlier reload would come
		// first and the checks for position 0 would fail.
		gPrinted.clear();
		printfSetHook(capturePrint);
		loadSetCursorSource(sinkCursor);
		RefSystem_ReloadFileCB(file, 0, display, dict);
		printfSetHook(nullptr);
		loadSetCursorSource(nullptr);
		return masked(gPrinted);
	}
};

} // namespace

// The file's entries are replaced, added and removed, a handle follows its
// referent, and the line ends with the dictionary's referent count; the
// dictionary may be given by handle, and without a display name the line
// names the file.
TEST_F(Reload, ReloadsTheFileIntoTheDictionary)
{
	DictionaryHandle h = RefSystem_RegisterDictionary("ReloadRunes", 0, parse_ReloadRune, 0, 0, NULL, __FILE__, __LINE__);
	resDictSetParseName("ReloadRunes", "Rune"); // the files' struct word
	put("defs/a.rune", rune("Fire", 3) + rune("Ice", 4));
	put("defs/b.rune", rune("Wind", 5));
	ASSERT_EQ(ParserLoadFilesToDictionary("defs", ".rune", NULL, 0, "ReloadRunes"), 1);
	ASSERT_EQ(RefSystem_GetReferentCount("ReloadRunes"), 3);
	RefHandle fire = NULL;
	RefSystem_SetHandleFromStringWithReason("ReloadRunes", "Fire", &fire, "test");

	// Fire stays with a new power, Ice goes, Mist and Stone arrive: with Wind from the other file
	// that makes 4.
	put("defs/a.rune", rune("Fire", 30) + rune("Mist", 6) + rune("Stone", 7));
	std::string text = reload("defs/a.rune", "Runes", "ReloadRunes");
	EXPECT_EQ(text.find("Reloading Runes... done. (4 total)"), 0u) << text;
	EXPECT_EQ(power("ReloadRunes", "Fire"), 30);
	EXPECT_EQ(power("ReloadRunes", "Mist"), 6);
	EXPECT_EQ(power("ReloadRunes", "Ice"), -1);
	EXPECT_EQ(power("ReloadRunes", "Wind"), 5);
	// A resolved handle holds the referent's own address, so the two pointers can be compared
	// directly.
	EXPECT_EQ(fire, (RefHandle)RefSystem_ReferentFromString("ReloadRunes", "Fire"));

	put("defs/b.rune", rune("Wind", 50));
	// The dictionary argument is typed as a name, so the integer handle is passed as a pointer
	// value.
	text = reload("defs/b.rune", NULL, (const char *)(intptr_t)h);
	EXPECT_EQ(text.find("Reloading defs/b.rune... done. (4 total)"), 0u) << text;
	EXPECT_EQ(power("ReloadRunes", "Wind"), 50);
	// fire is a local whose address was registered, so it must be removed before the function
	// returns.
	RefSystem_RemoveHandleWithReason(&fire, "test");
	// Repeats the call for as long as it answers -1.
	while (ParserValidateDictionariesForReload() == -1)
		;
}
