/*
 * Checks the memory budget module from name lookup to printed report: names are mapped to budgets,
 * start-up builds the budgets from a built-in list or a budget file, and lookups then say which
 * budget a source file is charged to. The module keeps its state in globals, so the MemBudget
 * fixture resets it around each of its tests, and HkAssertRecorder collects the asserts, errors
 * and alerts that a step raises. A config file has to be set before memBudgetStartup, because it
 * is refused afterwards. The two MemoryBudgetTable tests stand outside the fixture and read files
 * into budget roots of their own.
 */
#include <windows.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"
#include "error.h"
#include "file.h"
#include "memorybudget.h"
#include "memorybudget_h_ast.h"
#include "memtrack.h"
#include "rand.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The process id keeps two test processes running at once off each other's files. GetTempPathA
// returns a path that ends in a backslash, so the name can follow directly. The same name gives
// the same path within a run, which lets a test rebuild the path instead of keeping it.
std::string tempFile(const char *name)
{
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	return std::string(dir) + "hk_mb_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// CREATE_ALWAYS empties an existing file first, so a shorter text leaves no tail of the previous
// one; the fuzz loop relies on this. The bytes go out without newline translation. A failed
// ASSERT_NE leaves only this helper, and the calling test runs on.
void writeFile(const std::string &path, const std::string &text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	DWORD put = 0;
	WriteFile(h, text.data(), (DWORD)text.size(), &put, NULL);
	CloseHandle(h);
}

// Reads a single block, so at most the first 4096 bytes come back. A file that can't be opened
// gives the same empty string as an empty file.
std::string readFile(const std::string &path)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return "";
	char buf[4096];
	DWORD got = 0;
	ReadFile(h, buf, sizeof(buf), &got, NULL);
	CloseHandle(h);
	return std::string(buf, got);
}

// Owns the string that memReportPrintToEString builds through &text. It starts as null and is
// freed when the scope ends; str() turns a null, meaning nothing was printed, into an empty
// string.
struct Capture {
	char *text = nullptr;
	~Capture() { estrDestroy(&text); }
	std::string str() const { return text ? text : ""; }
};

// Start-up is left to each test, so that mappings, budgets or a config file can be put in first.
// Until then there are no budgets and lookups give default_memory_budget. The reset in TearDown
// keeps a test's budgets from reaching tests outside the fixture.
struct MemBudget : ::testing::Test {
	// Budget files go through the struct parser, which needs its tables.
	void SetUp() override { hearthkitDoAutoRuns(); Earray_InitSystem(); memBudgetTestReset(); }
	void TearDown() override { memBudgetTestReset(); }
	// Built-in budgets with the fixed mappings.
	void startBuiltIn()
	{
		memBudgetAddDefaultMappings();
		memBudgetStartup();
	}
};

// The lookup key is the file name without folder and extension, compared without case:
// "D:/elsewhere/RigidBody.cpp", "RIGIDBODY.CPP" and "x\\y\\rigidBody.h" all come down to the key
// that "C:/src/game/Physics/RigidBody.cpp" was stored under.
TEST_F(MemBudget, FileNamePartFindsTheSameBudget)
{
	EXPECT_TRUE(memBudgetAddMapping("C:/src/game/Physics/RigidBody.cpp", "Physics"));
	memBudgetAddMapping("C:\\src\\crt\\dbgheap.h", "Unsorted");
	startBuiltIn();
	MemoryBudget *physics = memBudgetFindBudget("Physics");
	ASSERT_NE(physics, nullptr);
	const char *names[] = { "RigidBody", "rigidbody", "RIGIDBODY.CPP", "D:/elsewhere/RigidBody.cpp", "x\\y\\rigidBody.h" };
	for (const char *n : names)
		EXPECT_EQ(memBudgetGetBudgetForFile(n), physics) << n;
	// A pseudo-name is its own key; one with an extension is kept without it.
	EXPECT_EQ(memBudgetGetBudgetForFile("StartupSize"), memBudgetFindBudget("EXE"));
	EXPECT_EQ(memBudgetGetBudgetForFile("dbgheap"), memBudgetFindBudget("Unsorted"));
	EXPECT_EQ(memBudgetGetBudgetForFile("VideoMemory:RenderTarget"), memBudgetFindBudget("Framebuffers"));
}

// "a/b/Dup.cpp" and "other/dup.c" share the key "dup", so the second call returns false and raises
// one assert. The string cache's name is refused too, in either case of letters, but without an
// assert, and its lookup ends in "Unknown".
TEST_F(MemBudget, DuplicateAndIgnoredMappings)
{
	HkAssertRecorder rec;
	EXPECT_TRUE(memBudgetAddMapping("a/b/Dup.cpp", "World"));
	EXPECT_FALSE(memBudgetAddMapping("other/dup.c", "Audio"));
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "bRet");
	rec.clear();
	EXPECT_FALSE(memBudgetAddMapping("cannotLockStringCache", "World"));
	EXPECT_FALSE(memBudgetAddMapping("CANNOTLOCKSTRINGCACHE", "World"));
	EXPECT_EQ(rec.count(), 0);
	startBuiltIn();
	// The first mapping stays.
	EXPECT_EQ(memBudgetGetBudgetForFile("dup"), memBudgetFindBudget("World"));
	EXPECT_EQ(memBudgetGetBudgetForFile("cannotLockStringCache"), memBudgetFindBudget("Unknown"));
}

// The IfNew form is for callers that can't know whether a name is already mapped: a taken key or a
// null name returns false and raises nothing, where memBudgetAddMapping would assert on the
// duplicate.
TEST_F(MemBudget, MappingIfNewKeepsTheFirstWithoutAsserting)
{
	HkAssertRecorder rec;
	EXPECT_TRUE(memBudgetAddMappingIfNew("RefDict_Powers", "World"));
	EXPECT_FALSE(memBudgetAddMappingIfNew("RefDict_Powers", "Audio"));
	// The name without its extension is the key, as for every mapping.
	EXPECT_TRUE(memBudgetAddMapping("src/Sounds.cpp", "Audio"));
	EXPECT_FALSE(memBudgetAddMappingIfNew("other/sounds.h", "World"));
	EXPECT_FALSE(memBudgetAddMappingIfNew(nullptr, "World"));
	EXPECT_EQ(rec.count(), 0);
	startBuiltIn();
	EXPECT_EQ(memBudgetGetBudgetForFile("RefDict_Powers"), memBudgetFindBudget("World"));
	EXPECT_EQ(memBudgetGetBudgetForFile("Sounds"), memBudgetFindBudget("Audio"));
}

// A struct name is looked up in two steps: WidgetDef leads to src/ui/widgetdefs.h, and that file's
// key "widgetdefs" leads to UISystem. The file's own mapping may come later than the struct's, and
// may be made with the .cpp while the struct names the .h.
TEST_F(MemBudget, StructNamesResolveThroughTheirFile)
{
	HkAssertRecorder rec;
	memBudgetAddStructMapping("WidgetDef", "src/ui/widgetdefs.h");
	memBudgetAddStructMapping("WidgetDef", "other/WidgetDefs.h"); // same name part: fine
	EXPECT_EQ(rec.count(), 0);
	memBudgetAddStructMapping("WidgetDef", "src/ui/gadgets.h");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "utils_stricmp(buf1, buf2)==0");
	// The message shows the first file as it was registered, but the new one only as the name part
	// used in the comparison.
	EXPECT_STREQ(rec.last().msg, "Same struct (WidgetDef) exists in two different files (src/ui/widgetdefs.h and gadgets)");
	rec.clear();
	// The IfNew form accepts the same conflicting file without an assert, and the lookup below
	// shows that the first file, widgetdefs, still stands.
	memBudgetAddStructMappingIfNew("WidgetDef", "src/ui/gadgets.h");
	memBudgetAddStructMappingIfNew("Gadget", "src/ui/gadgets.h");
	EXPECT_EQ(rec.count(), 0);
	memBudgetAddMapping("src/ui/widgetdefs.cpp", "UISystem");
	memBudgetAddMapping("src/ui/gadgets.cpp", "Physics");
	startBuiltIn();
	EXPECT_EQ(memBudgetGetBudgetForFile("WidgetDef"), memBudgetFindBudget("UISystem"));
	EXPECT_EQ(memBudgetGetBudgetForFile("Gadget"), memBudgetFindBudget("Physics"));
	// A source or header name is never taken for a struct name.
	EXPECT_EQ(memBudgetGetBudgetForFile("x/Gadget.cpp"), memBudgetFindBudget("Unknown"));
	EXPECT_EQ(memBudgetGetBudgetForFile("x/Gadget.h"), memBudgetFindBudget("Unknown"));
}

TEST_F(MemBudget, LastMatchingFilespecRuleWins)
{
	memBudgetAddFilespecMapping("c:/game/net/*", "Networking");
	memBudgetAddFilespecMapping("c:/game/net/audio/*", "Audio");
	memBudgetAddFilespecMapping("c:/nomatch/*", "World");
	startBuiltIn();
	EXPECT_EQ(memBudgetGetBudgetForFile("c:/game/net/audio/voice.cpp"), memBudgetFindBudget("Audio"));
	EXPECT_EQ(memBudgetGetBudgetForFile("c:/game/net/link.cpp"), memBudgetFindBudget("Networking"));
	EXPECT_EQ(memBudgetGetBudgetForFile("c:/game/render/x.cpp"), memBudgetFindBudget("Unknown"));
}

TEST_F(MemBudget, FallbackBeforeAndAfterStartup)
{
	HkAssertRecorder rec; // new allocation sites of the test itself assert too once budgets lack "Unknown"
	EXPECT_EQ(memBudgetGetBudgetForFile("anything.cpp"), &default_memory_budget);
	EXPECT_STREQ(default_memory_budget.Name, "default");
	memBudgetAddMapping("mapped.cpp", "World");
	// The mapping is stored, but the budget it names can't be found before start-up, so the lookup
	// still gives the default budget. The same key gives World once the budgets are loaded.
	EXPECT_EQ(memBudgetGetBudgetForFile("mapped"), &default_memory_budget); // no budgets yet
	writeFile(tempFile("nounknown.txt"), "Budget\n{\n\tName World\n\tSize 2\n}\n");
	std::string path = tempFile("nounknown.txt");
	memBudgetSetConfigFile(path.c_str());
	memBudgetStartup();
	// No "Unknown" in this file: an unmapped name gets the default budget.
	EXPECT_EQ(memBudgetGetBudgetForFile("mapped"), memBudgetFindBudget("World"));
	// Drops whatever was raised since the recorder was set up, so that the count below belongs to
	// the one lookup that follows.
	rec.clear();
	EXPECT_EQ(memBudgetGetBudgetForFile("unmapped.cpp"), &default_memory_budget);
	ASSERT_EQ(rec.asserts(), 1);
	// The default budget is the expected answer only while no budgets exist. Once some are loaded,
	// a missing "Unknown" makes this condition false and the lookup asserts, though it still
	// returns the default budget.
	EXPECT_STREQ(rec.last().expr, "!stBudgets || !stashGetCount(stBudgets)");
	DeleteFileA(path.c_str());
}

TEST_F(MemBudget, BuiltInBudgetsAndAllowances)
{
	startBuiltIn();
	// Sizes are in bytes at 1048576 to the MB, so 99614720 is 95 MB. The rows stand in the order
	// of the built-in list, because the loop compares by index.
	static const struct { const char *name; int32_t allowed; } expected[] = {
		{ "Textures:Art", 99614720 }, { "Textures:Misc", 0 }, { "Materials", 0 },
		{ "Geometry:Art", 36700160 }, { "Geometry:Misc", 0 }, { "Terrain:Art", 11534336 },
		{ "Terrain:System", 1048576 }, { "Framebuffers", 50331648 }, { "Animation", 41943040 },
		{ "Physics", 15728640 }, { "FXSystem", 10485760 }, { "Audio", 20971520 },
		{ "Unknown", 10485760 }, { "World", 31457280 }, { "FileSystem", 20971520 },
		{ "GameSystems", 36700160 }, { "EXE", 20971520 }, { "SystemReserved", 33554432 },
		{ "Slack", 94371840 }, { "Unsorted", 0 }, { "Renderer", 0 }, { "Fonts", 0 },
		{ "Networking", 0 }, { "EngineMisc", 0 }, { "UISystem", 0 },
	};
	MemoryBudget **budgets = memBudgetGetBudgets();
	// Has to stop the test on failure, since the loop below indexes 25 entries in both arrays.
	ASSERT_EQ(eaSize(&budgets), 25);
	int dev = isDevelopmentMode();
	for (int i = 0; i < 25; i++) {
		EXPECT_STREQ(budgets[i]->Name, expected[i].name);
		int32_t add = 0;
		// Development mode adds an allowance on top of four budgets. World, for example, goes from
		// 30 MB to 30 + 110 = 140 MB. Working the sum out here lets the test hold in both modes.
		if (dev) {
			if (!strcmp(expected[i].name, "FileSystem")) add = 62914560;
			if (!strcmp(expected[i].name, "EngineMisc")) add = 199229440;
			if (!strcmp(expected[i].name, "GameSystems")) add = 73400320;
			if (!strcmp(expected[i].name, "World")) add = 115343360;
		}
		EXPECT_EQ(budgets[i]->allowed, expected[i].allowed + add) << expected[i].name;
	}
	EXPECT_STREQ(memBudgetGetConfigFile(), "Default");
	EXPECT_EQ(memBudgetFindBudget("Editors"), nullptr); // allowance of a missing budget skipped
	// A second start-up changes nothing; the config file is refused now.
	memBudgetStartup();
	EXPECT_EQ(eaSize(&budgets), 25);
	// World is checked again because it gets an allowance in development mode: a second start-up
	// that added it once more would show 250 MB instead of 140.
	EXPECT_EQ(memBudgetFindBudget("World")->allowed, 31457280 + (dev ? 115343360 : 0));
	HkAssertRecorder rec;
	memBudgetSetConfigFile("x.budget");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Budget config file already set, or memBudgetStartup() already called.");
	EXPECT_STREQ(memBudgetGetConfigFile(), "Default");
}

TEST_F(MemBudget, SummaryStatusThresholds)
{
	memBudgetAddBudget("Big", 104857600);
	memBudgetAddBudget("Zero", 0);
	memBudgetStartup();
	MemoryBudget *big = memBudgetFindBudget("Big");
	MemoryBudget *zero = memBudgetFindBudget("Zero");
	ASSERT_TRUE(big && zero);
	int dev = isDevelopmentMode();
	(void)dev;
	// The limits for a budget of 100 MB: up to and including 75 MB (78643200 bytes) is "ok", one
	// byte more is "Close", exactly 100 MB is still "Close", and one byte above that is "OVER".
	struct Case { int64_t size; const char *status; } cases[] = {
		{ 0, "ok" }, { 78643200, "ok" }, { 78643201, "Close" }, { 104857600, "Close" }, { 104857601, "OVER" },
	};
	for (const Case &c : cases) {
		big->size = c.size;
		// The extra 5000 bytes keep the Zero budget in use in the first case too. With nothing
		// allowed, its status is "NoBudget" whatever the size.
		zero->size = c.size + 5000;
		Capture cap;
		memBudgetPrintSummary(memReportPrintToEString, &cap.text, 0);
		std::string out = cap.str();
		// The status is set flush right in nine characters after a leading space, so "ok" gets
		// seven more spaces and "Close" gets four.
		std::string want = std::string(" ") + std::string(9 - strlen(c.status), ' ') + c.status + "              Big : ";
		EXPECT_NE(out.find(want), std::string::npos) << out;
		EXPECT_NE(out.find(" NoBudget             Zero : "), std::string::npos) << out;
	}
	big->size = 0;
	zero->size = 5000;
	// The built-in budgets follow the two added first.
	Capture cap;
	memBudgetPrintSummary(memReportPrintToEString, &cap.text, 0);
	EXPECT_EQ(cap.str().substr(0, 200), (std::string(78, '-') + "\nMemory Budget Summary:\n"
		"        ok              Big :      0 bytes of 100.00 MB   \n"
		"  NoBudget             Zero :   4.88 KB    of      0 bytes\n"
		"        ok     Textures:Art :      0 bytes of  95.00 MB   \n").substr(0, 200));
	Capture csv;
	memBudgetPrintSummaryEx(memReportPrintToEString, &csv.text, 0, 1);
	std::string c = csv.str();
	EXPECT_EQ(c.substr(0, 160), (std::string(78, '-') + "\nMemory Budget Summary:\nStatus, Module, Used (MB), Budget (MB)\n"
		" ok, Big,   0.00, 100.00\n NoBudget, Zero,   0.00,   0.00\n ok, Textures:Art,   0.00,  95.00\n").substr(0, 160));
	// Row 1 of the sheet is the header and the 27 budgets, two added here and 25 built in, fill
	// rows 2 to 28. The sums must cover exactly that range. The tail compared is 35 characters
	// long, newline included.
	EXPECT_EQ(c.substr(c.size() - 35), "Totals, ,=sum(c2:c28),=sum(d2:d28)\n");
}

// Modules are hidden only when a budget has more than four of them, so Few and Many get the same
// entries except that Many has a fifth.
TEST_F(MemBudget, DetailsHideSmallModulesOfLargeBudgets)
{
	memBudgetAddBudget("Few", 1048576);
	memBudgetAddBudget("Many", 1048576);
	memBudgetStartup();
	// The budgets' lists hold pointers to these entries, not copies. Each budget gets an array of
	// its own, so no entry sits in two lists.
	static ModuleMemOperationStats few[4], many[5];
	const char *names[] = { "alpha", "beta", "gamma", "delta", "epsilon" };
	int64_t sizes[] = { 5000, 100, 3000, 1024, 2000 };
	MemoryBudget *f = memBudgetFindBudget("Few"), *m = memBudgetFindBudget("Many");
	for (int i = 0; i < 5; i++) {
		many[i].moduleName = names[i];
		many[i].size = sizes[i];
		eaPush(&m->stats, &many[i]);
		if (i < 4) {
			few[i] = many[i];
			eaPush(&f->stats, &few[i]);
		}
	}
	Capture cap;
	memBudgetPrintSummary(memReportPrintToEString, &cap.text, 1);
	std::string out = cap.str();
	size_t manyAt = out.find(" Many : ");
	ASSERT_NE(manyAt, std::string::npos);
	// Few was added first and so is printed first, which lets the output be split where Many
	// begins.
	std::string fewPart = out.substr(0, manyAt), manyPart = out.substr(manyAt);
	// Four modules: all listed, smallest first.
	EXPECT_NE(fewPart.find("           " + std::string(45, ' ') + "beta : 100 bytes\n"), std::string::npos) << fewPart;
	EXPECT_LT(fewPart.find("beta :"), fewPart.find("delta :"));
	EXPECT_LT(fewPart.find("gamma :"), fewPart.find("alpha :"));
	// Five: the modules of 1024 bytes or less are left out.
	EXPECT_EQ(manyPart.find("beta :"), std::string::npos);
	// delta is exactly 1024 bytes, the largest size that is still left out.
	EXPECT_EQ(manyPart.find("delta :"), std::string::npos);
	EXPECT_NE(manyPart.find("epsilon : 1.95 KB\n"), std::string::npos) << manyPart;
	// Hiding affects the printout only: the budget's own list keeps its five modules.
	EXPECT_EQ(eaSize(&m->stats), 5);
	eaDestroy(&f->stats);
	eaDestroy(&m->stats);
}

// A name that is too long keeps its end, after "...": ten characters leave room for the last
// seven, "le_name". A struct name is followed by its file in brackets, which comes to exactly 30
// characters for Thing, so a width of 34 adds four spaces in front.
TEST_F(MemBudget, FormatName)
{
	char buf[260];
	EXPECT_STREQ(memBudgetFormatName("short", 10, buf, sizeof(buf)), "     short");
	EXPECT_STREQ(memBudgetFormatName("a_rather_long_module_name", 10, buf, sizeof(buf)), "...le_name");
	memBudgetAddStructMapping("Thing", "src/things/thingdefs.h");
	EXPECT_STREQ(memBudgetFormatName("Thing", 30, buf, sizeof(buf)), "Thing (src/things/thingdefs.h)");
	EXPECT_STREQ(memBudgetFormatName("Thing", 34, buf, sizeof(buf)), "    Thing (src/things/thingdefs.h)");
	// The file is fitted to width - (length of "Thing (" + 1) = 12.
	EXPECT_STREQ(memBudgetFormatName("Thing", 20, buf, sizeof(buf)), "Thing (...ingdefs.h)");
}

TEST_F(MemBudget, BudgetFileAndOverride)
{
	std::string path = tempFile("budgets.txt");
	writeFile(path,
		"// budgets\n"
		"Budget\n{\n\tName World\n\tSize 2.5\n\tSizeSecondary 1\n"
		"\tBudget\n\t{\n\t\tName Terrain\n\t\tSize 0.5\n\t}\n}\n"
		"Budget\n{\n\tName \"Unknown\"\n\tSize 1\n}\n");
	// Must come before memBudgetStartup, which then takes its budgets from this file instead of
	// the built-in list.
	memBudgetSetConfigFile(path.c_str());
	memBudgetStartup();
	MemoryBudget **budgets = memBudgetGetBudgets();
	ASSERT_EQ(eaSize(&budgets), 2);
	MemoryBudget *world = memBudgetFindBudget("world");
	ASSERT_NE(world, nullptr);
	// World's development allowance is added to a size read from a file as well, and again after
	// an override. The sub-budget and the secondary size get none.
	int32_t dev = isDevelopmentMode() ? 115343360 : 0;
	EXPECT_EQ(world->allowed, 2621440 + dev);
	EXPECT_EQ(world->allowedSecondary, 1048576);
	ASSERT_EQ(eaSize(&world->subBudgets), 1);
	EXPECT_EQ(world->subBudgets[0]->allowed, 524288);
	EXPECT_EQ(memBudgetFindBudget("Unknown")->allowed, 1048576);

	std::string over = tempFile("override.txt");
	writeFile(over,
		"Budget\n{\n\tName WORLD\n\tSize 3\n"
		"\tBudget\n\t{\n\t\tName terrain\n\t\tSize 0.25\n\t}\n"
		"\tBudget\n\t{\n\t\tName Rivers\n\t\tSize 1\n\t}\n}\n"
		"Budget\n{\n\tName Missing\n\tSize 1\n}\n");
	HkAssertRecorder rec;
	// Entries are matched to the loaded budgets without regard to case, so WORLD and terrain find
	// World and Terrain and replace their sizes: 3 MB is 3145728 bytes, 0.25 MB is 262144.
	memBudgetOverrideBudgets(over.c_str());
	EXPECT_EQ(world->allowed, 3145728 + dev);
	EXPECT_EQ(world->subBudgets[0]->allowed, 262144);
	// One error for each entry without a counterpart, in file order: Rivers inside World comes
	// before Missing. The text names the parent "World" as loaded, not "WORLD" as the override
	// file spells it.
	ASSERT_EQ(rec.errors(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Loading new budget file which has a mapping for sub-budget \"World\":\"Rivers\" which did not exist in the original budget file.");
	EXPECT_STREQ(rec.at(1).msg, "Loading new budget file which has a mapping for \"Missing\" which did not exist in the original budget file.");
	DeleteFileA(path.c_str());
	DeleteFileA(over.c_str());
}

// Random damage to budget files: every read ends cleanly, and a file that
// does not parse leaves the loaded budgets as they were.
TEST_F(MemBudget, RandomBudgetFilesNeverCorruptLoadedBudgets)
{
	std::string path = tempFile("base.txt");
	const std::string base =
		"Budget\n{\n\tName World\n\tSize 2\n\tSizeSecondary 1\n"
		"\tBudget\n\t{\n\t\tName Terrain\n\t\tSize 0.5\n\t}\n}\n"
		"Budget\n{\n\tName Unknown\n\tSize 1\n}\nBudget\n{\n\tName \"Audio\"\n\tSize 4\n}\n";
	writeFile(path, base);
	memBudgetSetConfigFile(path.c_str());
	memBudgetStartup();
	// The loop below reads three budgets by index, so any other count has to end the test here.
	ASSERT_EQ(eaSize(&budgets_root.subBudgets), 3);
	const char pieces[] = "{}\" \n/#BudgetNameSize0123456789.-e";
	// The fixed seed makes the 600 damaged files the same on every run, so a failure can be
	// repeated.
	uint32_t seed = 12345;
	std::string fuzz = tempFile("fuzz.txt");
	int parsed = 0, refused = 0;
	HkAssertRecorder rec;
	for (int iter = 0; iter < 600; iter++) {
		std::string text = base;
		int edits = 1 + randomU32Seeded(&seed, RandType_LCG) % 6;
		for (int e = 0; e < edits; e++) {
			uint32_t r = randomU32Seeded(&seed, RandType_LCG);
			size_t at = text.empty() ? 0 : r % text.size();
			// Bits 16 and 17 pick the kind of damage: remove one to eight characters, insert one
			// from the budget syntax, overwrite one with any byte value, or cut the file off.
			// Earlier edits may have emptied the text, so the overwrite checks for that before it
			// indexes.
			switch ((r >> 16) % 4) {
			case 0: if (!text.empty()) text.erase(at, 1 + (r >> 8) % 8); break;
			case 1: text.insert(at, 1, pieces[(r >> 20) % (sizeof(pieces) - 1)]); break;
			case 2: if (!text.empty()) text[at] = (char)(r >> 24); break;
			default: text.resize(at); break;
			}
		}
		writeFile(fuzz, text);
		// Taken anew in each round, because an earlier file that parsed may rightly have changed
		// these sizes.
		std::vector<int32_t> before;
		for (MemoryBudget *b : std::vector<MemoryBudget *>(budgets_root.subBudgets, budgets_root.subBudgets + 3))
			before.push_back(b->allowed);
		MemoryBudget probe = {};
		// Reading into a separate root first tells whether the file parses, without touching the
		// loaded budgets. The override then reads the same file again, and its effect is judged by
		// that answer.
		int ok = memBudgetReadFile(fuzz.c_str(), &probe);
		memBudgetDeInit(&probe);
		memBudgetOverrideBudgets(fuzz.c_str());
		if (ok) {
			parsed++;
		} else {
			refused++;
			// Sizes are compared only for a refused file; one that parses may change them.
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(budgets_root.subBudgets[i]->allowed, before[i]) << text;
		}
	}
	// Both counts must be above zero, or the damage would have tried only one of the two paths.
	EXPECT_GT(parsed, 0);
	EXPECT_GT(refused, 0);
	DeleteFileA(path.c_str());
	DeleteFileA(fuzz.c_str());
}

// The hook is called with a text and a caption and no context pointer, so it hands its results to
// the test through these globals.
std::string gBoxText, gBoxCaption;
MemoryBudget *gNested;
// Runs while the lookup that found no budget is still in progress, which is what makes the lookup
// below a nested one.
void boxHook(const char *text, const char *caption)
{
	gBoxText = text;
	gBoxCaption = caption;
	// A lookup made inside a lookup is charged to the default budget.
	gNested = memBudgetGetBudgetForFile("nested.cpp");
}

TEST_F(MemBudget, UnbudgetedSourceModes)
{
	startBuiltIn();
	memBudgetSetMessageBoxHook(boxHook);
	memBudgetSetUnbudgetedMode(1);
	{
		HkAssertRecorder rec;
		// Mode 1 shows the message box and then asserts with the same text, which gives the path
		// as the caller passed it. The lookup still returns "Unknown".
		EXPECT_EQ(memBudgetGetBudgetForFile("c:/src/stray.cpp"), memBudgetFindBudget("Unknown"));
		const char *want = "Memory allocated from c:/src/stray.cpp, which does not belong to any budget.  Allocations must be assigned to budgets.  Please attach and debug/fix, program will now assert.";
		EXPECT_EQ(gBoxText, want);
		EXPECT_EQ(gBoxCaption, "Untracked memory allocation");
		EXPECT_EQ(gNested, &default_memory_budget);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "0");
		EXPECT_STREQ(rec.last().msg, want);
	}
	memBudgetSetMessageBoxHook(nullptr);
	// Modes 2 and 3 write their log only when a folder is set.
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	std::string logDir = std::string(dir) + "hk_mb_log_" + std::to_string(GetCurrentProcessId());
	memBudgetSetUnbudgetedMode(3);
	{
		HkAssertRecorder rec;
		memBudgetUnbudgetedLogDir[0] = 0;
		memBudgetGetBudgetForFile("first_stray.cpp");
		// With no folder set, the first stray file must not have created one. This has to be
		// checked before the folder name is filled in below.
		EXPECT_EQ(GetFileAttributesA(logDir.c_str()), INVALID_FILE_ATTRIBUTES);
		strcpy(memBudgetUnbudgetedLogDir, logDir.c_str());
		memBudgetGetBudgetForFile("second_stray.cpp");
		EXPECT_EQ(rec.asserts(), 0);
	}
	// Emptied again so that the alert loop below adds nothing to the log that is read at the end.
	memBudgetUnbudgetedLogDir[0] = 0;
	// The alert of modes 2 and 3 goes to the software group and is silenced
	// with the other alerts.
	ASSERT_TRUE(errorGroupIsRelevant("Software"));
	for (int mode : {2, 3}) {
		memBudgetSetUnbudgetedMode(mode);
		HkAssertRecorder rec;
		// The mode is part of the name, so the second round doesn't look up a name that the first
		// has already seen.
		std::string a = "alerting_stray" + std::to_string(mode) + ".cpp";
		std::string b = "silent_stray" + std::to_string(mode) + ".cpp";
		memBudgetGetBudgetForFile(a.c_str());
		ASSERT_EQ(rec.countKind(HK_RAISED_ALERT), 1) << mode;
		EXPECT_NE(std::string(rec.lastKind(HK_RAISED_ALERT).msg).find(a), std::string::npos) << mode;
		gDisableAlerts = 1;
		memBudgetGetBudgetForFile(b.c_str());
		// Cleared right after the lookup, since the flag is global and would silence later alerts
		// as well.
		gDisableAlerts = 0;
		EXPECT_EQ(rec.countKind(HK_RAISED_ALERT), 1) << mode;
		EXPECT_EQ(rec.asserts(), 0) << mode;
	}
	memBudgetSetUnbudgetedMode(0);
	WIN32_FIND_DATAA fd;
	// The test doesn't know the log's file name, so it takes the first .log in the folder.
	HANDLE h = FindFirstFileA((logDir + "\\*.log").c_str(), &fd);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	FindClose(h);
	std::string logFile = logDir + "\\" + fd.cFileName;
	std::string log = readFile(logFile);
	EXPECT_EQ(log.find("first_stray"), std::string::npos);
	EXPECT_NE(log.find(" second_stray.cpp"), std::string::npos) << log;
	DeleteFileA(logFile.c_str());
	// RemoveDirectoryA works only on an empty folder, so the log file has to be deleted first.
	RemoveDirectoryA(logDir.c_str());
}

// Sets up by hand what memory counted before start-up looks like: a module listed under the
// default budget, with that budget's totals matching it. Start-up must then move the list entry,
// the 4096 bytes and the count of 2 to EXE, where "StartupSize" is mapped, and leave the default
// budget empty.
TEST_F(MemBudget, PendingModulesMoveToTheirBudgets)
{
	static ModuleMemOperationStats mod = {};
	mod.moduleName = "StartupSize";
	mod.parentBudget = &default_memory_budget;
	mod.size = 4096;
	mod.count = 2;
	eaPush(&default_memory_budget.stats, &mod);
	default_memory_budget.size = 4096;
	default_memory_budget.count = 2;
	startBuiltIn();
	MemoryBudget *exe = memBudgetFindBudget("EXE");
	EXPECT_EQ(mod.parentBudget, exe);
	EXPECT_EQ(exe->size, 4096);
	EXPECT_EQ(exe->count, 2);
	EXPECT_EQ(default_memory_budget.size, 0);
	EXPECT_EQ(eaSize(&default_memory_budget.stats), 0);
	eaDestroy(&exe->stats);
}

} // namespace

namespace {

// A budget tree as "name size secondary [children]".
std::string budgetTree(MemoryBudget *const *list)
{
	// Recurses into sub-budgets and adds brackets only where there are some, so Terrain inside
	// World reads "World 2.500000 1.000000 [Terrain 0.500000 0.000000;];". Comparing two such
	// strings compares names, sizes, order and nesting at once.
	std::string s;
	for (int i = 0; i < eaSize(&list); i++) {
		MemoryBudget *b = list[i];
		s += std::string(b->Name ? b->Name : "(null)") + " " + std::to_string(b->Size) + " " +
			std::to_string(b->SizeSecondary);
		if (b->subBudgets)
			s += " [" + budgetTree(b->subBudgets) + "]";
		s += ";";
	}
	return s;
}

} // namespace

// The field table and the module's own reader agree on the budget file:
// the struct parser's text of a budget tree reads back through the module,
// and a hand-written file reads the same both ways.
TEST(MemoryBudgetTable, StructTextAndTheBudgetReaderAgree)
{
	hearthkitDoAutoRuns();
	EXPECT_STREQ(ParserGetTableName(parse_MemoryBudget), "MemoryBudget");
	EXPECT_STREQ(ParserGetTableName(parse_ModuleMemOperationStats), "ModuleMemOperationStats");
	EXPECT_STREQ(ParserGetTableName(parse_MemoryBudgetFileEntry), "MemoryBudgetFileEntry");

	MemoryBudget root = {}, world = {}, terrain = {}, audio = {};
	world.Name = "World", world.Size = 2.5f, world.SizeSecondary = 1;
	// Filled in only to prove that the writer leaves it out; the text is searched for "allowed"
	// below.
	world.allowed = 12345; // not a column
	terrain.Name = "Terrain", terrain.Size = 0.5f;
	// The space in the name makes the round trip depend on quoting as well.
	audio.Name = "Audio Stuff", audio.Size = 4;
	eaPush(&world.subBudgets, &terrain);
	eaPush(&root.subBudgets, &world);
	eaPush(&root.subBudgets, &audio);
	char *text = nullptr;
	ParserWriteText(&text, parse_MemoryBudget, &root, 0, 0, 0, 0, 0, NULL);
	std::string written = text ? text : "";
	estrDestroy(&text);
	EXPECT_EQ(written.find("allowed"), std::string::npos) << written;
	EXPECT_NE(written.find("\tBudget\r\n\t{\r\n\t\tName World\r\n\t\tSize 2.5"), std::string::npos) << written;
	std::string path = tempFile("written.budget");
	// The written text is one struct in braces; the file holds its inside.
	size_t open = written.find('{'), close = written.rfind('}');
	ASSERT_NE(open, std::string::npos);
	writeFile(path, written.substr(open + 1, close - open - 1));
	MemoryBudget read = {};
	ASSERT_TRUE(memBudgetReadFile(path.c_str(), &read)) << written;
	// 2.5, 1, 0.5 and 4 have exact binary values, so passing through text can't shift them and the
	// trees can be compared as strings.
	EXPECT_EQ(budgetTree(read.subBudgets), budgetTree(root.subBudgets));
	memBudgetDeInit(&read);

	const char *file = "Budget\n{\n\tName World\n\tSize 2.5\n\tSizeSecondary 1\n"
			   "\tBudget\n\t{\n\t\tName Terrain\n\t\tSize 0.5\n\t}\n}\n"
			   "Budget\n{\n\tName \"Unknown\"\n\tSize 1\n}\n";
	writeFile(path, file);
	ASSERT_TRUE(memBudgetReadFile(path.c_str(), &read));
	MemoryBudget *parsed = (MemoryBudget *)StructCreate(parse_MemoryBudget);
	EXPECT_TRUE(ParserReadText(file, parse_MemoryBudget, parsed, 0, "budgets", __FUNCTION__, __LINE__));
	EXPECT_EQ(budgetTree(parsed->subBudgets), budgetTree(read.subBudgets));
	EXPECT_EQ(budgetTree(read.subBudgets), "World 2.500000 1.000000 [Terrain 0.500000 0.000000;];Unknown 1.000000 0.000000;");
	StructDestroy(parse_MemoryBudget, parsed);
	memBudgetDeInit(&read);
	// The entries are local variables, so only the arrays that pointed to them are released.
	eaDestroy(&world.subBudgets);
	eaDestroy(&root.subBudgets);
	DeleteFileA(path.c_str());
}

// The library reads budget files through the struct parser's loader; the
// module's own reader (a program without the loader) reads them the same,
// and both refuse the same broken files without keeping any of them.
TEST(MemoryBudgetTable, TheLoaderAndTheOwnReaderReadBudgetFilesAlike)
{
	hearthkitDoAutoRuns();
	// The file calls are a setting for the whole module, so the installed ones are kept here and
	// put back after each comparison. Setting null selects the module's own reader.
	const MemBudgetFileCalls *installed = memBudgetGetFileCalls();
	ASSERT_NE(installed, nullptr);
	// An empty tree string is not the same as null: an empty file is accepted and simply holds no
	// budgets.
	struct Case {
		const char *text;
		const char *tree; // null: refused
	} cases[] = {
		{"Budget\n{\n\tName World\n\tSize 2.5\n\tSizeSecondary 1\n"
		 "\tBudget\n\t{\n\t\tName Terrain\n\t\tSize 0.5\n\t}\n}\n"
		 "Budget\n{\n\tName \"Audio Stuff\"\n\tSize 4\n}\n",
			"World 2.500000 1.000000 [Terrain 0.500000 0.000000;];Audio Stuff 4.000000 0.000000;"},
		{"// comment\nBudget\n{\n\tName A\n\tBudget\n\t{\n\t\tName B\n"
		 "\t\tBudget\n\t\t{\n\t\t\tName C\n\t\t\tSize 1\n\t\t}\n\t}\n}\n",
			"A 0.000000 0.000000 [B 0.000000 0.000000 [C 1.000000 0.000000;];];"},
		{"", ""},
		{"Budget\n{\n\tName World\n\tSize 2\n", nullptr},          // no closing brace
		{"Budget\n{\n\tName World\n}\nBogus 3\n", nullptr},       // unknown field
		{"Budget\n{\n\tName World\n\tSize lots\n}\n", nullptr}, // not a number
	};
	std::string path = tempFile("readers.budget");
	for (const Case &c : cases) {
		writeFile(path, c.text);
		std::string trees[2];
		// Way 0 uses the module's own reader, way 1 the struct parser's loader.
		for (int way = 0; way < 2; way++) {
			memBudgetSetFileCalls(way ? installed : nullptr);
			MemoryBudget read = {};
			HkAssertRecorder rec;
			int ok = memBudgetReadFile(path.c_str(), &read);
			EXPECT_EQ(ok, c.tree != nullptr) << way << " " << c.text;
			if (!ok) {
				// A refused file must leave nothing behind, not even the budgets read before the
				// broken place, and must raise at least one error.
				EXPECT_EQ(read.subBudgets, nullptr) << way << " " << c.text;
				EXPECT_GE(rec.errors(), 1) << way << " " << c.text;
			}
			trees[way] = budgetTree(read.subBudgets);
			memBudgetDeInit(&read);
			EXPECT_EQ(read.subBudgets, nullptr);
		}
		memBudgetSetFileCalls(installed);
		if (c.tree) {
			EXPECT_EQ(trees[1], c.tree) << c.text;
		}
		// The loader's tree was compared with the expected text above, so this comparison ties the
		// module's own reader to it too.
		EXPECT_EQ(trees[0], trees[1]) << c.text;
	}
	// A missing file is refused quietly both ways.
	DeleteFileA(path.c_str());
	for (int way = 0; way < 2; way++) {
		memBudgetSetFileCalls(way ? installed : nullptr);
		MemoryBudget read = {};
		HkAssertRecorder rec;
		EXPECT_FALSE(memBudgetReadFile(path.c_str(), &read));
		// Unlike a broken file, a missing one returns false without raising an error.
		EXPECT_EQ(rec.errors(), 0);
	}
	memBudgetSetFileCalls(installed);
}
