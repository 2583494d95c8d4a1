// Choice tables: a folder of ".choice" files (tests/fixtures/choice) loaded
// as a game server would, the queries (counts through includes, timed
// values, first values through Choice values) and the validation's reports,
// and world-variable definitions that take their default from a table.
#include "hk_autoruns.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "hk_test.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "ChoiceTable_common.h"
#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ThreadManager.h"
#include "WorldVariable.h"
#include "WorldVariable_h_ast.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// Copies four choice fixtures into a temporary data folder, loads them once per process into the
// "ChoiceTable" dictionary and runs the tests against the result. The tests reach the tables
// through table(), which calls loadOnce() first, so they can run alone or in any order. Loading
// and validation go through asGameServer(), which switches the global program type for the length
// of one call. The loaded tables are shared by the tests, and the registered environment undoes
// the file settings and deletes the folder at the end.
std::string readFixture(const std::string &rel)
{
	std::string path = std::string(HK_TEST_FIXTURES) + "/choice/" + rel;
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	// A fixture that cannot be opened gives an empty string, the same as an empty file.
	if (h == INVALID_HANDLE_VALUE)
		return out;
	char buf[4096];
	DWORD n = 0;
	// The loop ends on a failed read or on zero bytes, which marks the end of the file. A file of
	// 5000 bytes comes as 4096, then 904, then 0. The buffer has no terminator, so the append
	// needs the count n.
	while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n)
		out.append(buf, n);
	CloseHandle(h);
	return out;
}

// Runs the body as a game server, the program's type put back afterwards.
template <typename F> void asGameServer(F body)
{
	GlobalType saved = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	// The body has to return normally, because the type is put back by a plain call after it.
	body();
	SetAppGlobalType(saved);
}

// Stays empty until loadOnce() makes the folder, which is how TearDown knows whether there is
// anything to undo.
std::string gRoot;

// The temporary data folder goes when the program ends.
struct RemoveData : testing::Environment {
	void TearDown() override
	{
		if (gRoot.empty())
			return;
		// The file system lets go of the folder and the overrides from loadOnce() are replaced
		// before the folder itself is deleted.
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(gRoot.c_str(), 1);
	}
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. Googletest owns the environment from then on, so nothing here deletes it.
const testing::Environment *const kRemoveData = testing::AddGlobalTestEnvironment(new RemoveData);

void loadOnce()
{
	static bool loaded;
	if (loaded)
		return;
	// Set before the work starts, so a load that goes wrong is not tried again by the next test.
	loaded = true;
	giCurAutoRunStep = 7;
	tmRegisterMainThread();
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileSetForceProductionMode(0);
	cmdLineSetForTest("test.exe");
	gRoot = hkMakeTempRoot("hk_choice", "c");
	std::string data = gRoot + "/data";
	// CreateDirectoryA makes one level at a time, so each parent has to come before its child.
	CreateDirectoryA(data.c_str(), NULL);
	CreateDirectoryA((data + "/defs").c_str(), NULL);
	CreateDirectoryA((data + "/defs/choice").c_str(), NULL);
	for (const char *name : {"Loot", "Gems", "Daily", "Broken"}) {
		// The same relative path serves both sides: "defs/choice/Loot.choice" is read below the
		// fixture folder and written below the temporary data folder.
		std::string rel = std::string("defs/choice/") + name + ".choice";
		hkWriteBytes(data + "/" + rel, readFixture(rel));
	}
	// The override has to be in place before the data folders are loaded, and the folders before
	// the tables are.
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	// Without archives only a program that makes its bins reads the text files.
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	asGameServer([] { choiceTablesLoad(); });
	gbMakeDataBins = wasMakeBins;
}

// The referent belongs to the dictionary, so callers must not destroy it. A test asserts the
// pointer before it reads fields through it.
const ChoiceTable *table(const char *name)
{
	loadOnce();
	return (const ChoiceTable *)RefSystem_ReferentFromString("ChoiceTable", name);
}

} // namespace

TEST(ChoiceTable, QueriesCountThroughIncludes)
{
	const ChoiceTable *loot = table("Loot"), *gems = table("Gems"), *daily = table("Daily");
	ASSERT_TRUE(loot && gems && daily);
	EXPECT_EQ(choiceTableCountValues(loot, NULL), 3) << "one of its own and the two gems";
	ChoiceEntry **entries = NULL;
	// With an array passed in, the call collects the entries as well as counting them. Only the
	// array is destroyed afterwards, not the entries.
	choiceTableCountValues(gems, &entries);
	EXPECT_EQ(eaSize(&entries), 2);
	eaDestroy(&entries);
	// Loot answers -1 to both timed queries, which keeps "does not apply" apart from a count of 0.
	EXPECT_EQ(choiceTableNumUniqueIntervals(loot), -1);
	EXPECT_EQ(choiceTableNumTimedValues(loot), -1);
	EXPECT_EQ(choiceTableNumTimedValues(daily), 3);
	EXPECT_EQ(choiceTableValuesPerInterval(daily), 3) << "0 picks all values";
	// Three timed values at three per interval fill exactly one interval.
	EXPECT_EQ(choiceTableNumUniqueIntervals(daily), 1);
	EXPECT_EQ(choiceTableGetDefType(loot, allocAddString("Count")), WVAR_INT);
	EXPECT_EQ(choiceTableGetDefType(loot, allocAddString("Nope")), 0);
	EXPECT_EQ(loot->Entry[0]->Weight, 2.0f);
	EXPECT_EQ(gems->Entry[0]->Weight, 1.0f) << "the default weight";

	// The caller owns both the strings and the array, so each name is freed before the array goes.
	char **names = choiceTableGetDefNames("Loot");
	ASSERT_EQ(eaSize(&names), 2);
	EXPECT_STREQ(names[0], "Count");
	EXPECT_STREQ(names[1], "Item");
	for (char *n : {names[0], names[1]})
		StructFreeString(n);
	eaDestroy(&names);
	EXPECT_EQ(choiceTableGetDefNames("Nope"), nullptr);

	ChoiceValue *found = NULL;
	const WorldVariable *first = choiceTableGetFirstValue(daily, "Quest", &found);
	EXPECT_STREQ(first->StringVal, "Wolves");
	EXPECT_TRUE(found);
	// An unknown name still gives a variable that can be read, of type WVAR_NONE, and the last
	// argument may be NULL.
	EXPECT_EQ(choiceTableGetFirstValue(daily, "Nope", NULL)->Type, WVAR_NONE);
}

TEST(ChoiceTable, ValidationReportsEachFault)
{
	const ChoiceTable *broken = table("Broken");
	ASSERT_TRUE(broken);
	// The recorder starts after table() has done the loading, so the exact error count below
	// covers the three validate calls and not the load.
	HkAssertRecorder rec;
	int valid[3] = {};
	asGameServer([&] {
		valid[0] = choiceTableValidate((ChoiceTable *)table("Loot"));
		valid[1] = choiceTableValidate((ChoiceTable *)table("Daily"));
		valid[2] = choiceTableValidate((ChoiceTable *)broken);
	});
	EXPECT_TRUE(valid[0]);
	EXPECT_TRUE(valid[1]);
	EXPECT_FALSE(valid[2]);
	// Each text must turn up once and the total must be seven, so an additional report fails the
	// test as surely as a lacking one.
	const char *const texts[] = {
		"Choice Table \"Broken\" must have a positive timed random interval.",
		"Choice Table \"Broken\" cannot choose more values per timed interval than the number of entries.",
		"Entry: #1 -- Entry includes choice table \"Loot\" that is a different select type.",
		"Entry: #2 -- Entry has negative weight \"-1.000000\".",
		"Entry: #2 -- Entry does not have the 2 values.",
		"Entry: #3, Name: Quest -- Name references non-existant choice table 'Nowhere'.",
		"Entry: #3, Name: Reward -- Name is of type INT, but references choice table entry of type STRING.",
	};
	for (const char *t : texts)
		EXPECT_EQ(rec.contains(t), 1) << t;
	EXPECT_EQ(rec.errors(), (int)(sizeof(texts) / sizeof(texts[0])));
	EXPECT_TRUE(strstr(rec.lastKind(HK_RAISED_ERROR).datafile, "Broken.choice"));
}

// A definition that takes its default from a table: the column's type must
// match and a timed index must lie within the table's values.
TEST(ChoiceTable, WorldVariableDefinitionsFromATable)
{
	// Called for its side effect: it loads the tables, so the reference set below finds "Daily"
	// even when this test runs alone.
	table("Daily");
	WorldVariableDef *def = (WorldVariableDef *)StructCreate(parse_WorldVariableDef);
	def->Name = allocAddString("Quest");
	def->Type = WVAR_STRING;
	def->DefaultType = WVARDEF_CHOICE_TABLE;
	RefSystem_SetHandleFromStringWithReason("ChoiceTable", "Daily", &def->ChoiceTable, "test");
	def->ChoiceName = StructAllocString("Quest");
	HkAssertRecorder rec;
	// The index counts from 1. Daily has 3 timed values, so 3 is the last one accepted and 4 the
	// first one refused.
	def->ChoiceIndex = 3;
	EXPECT_TRUE(worldVariableDefValidate(def, def, "Map C", "maps/c.zone"));
	def->ChoiceIndex = 4;
	EXPECT_FALSE(worldVariableDefValidate(def, def, "Map C", "maps/c.zone"));
	EXPECT_EQ(rec.contains("Map C is attempting to set variable 'Quest' based on timed index '4' that is out of bounds"),
		1);
	// The index is still 4, so a false result alone would not show that the type was noticed; the
	// message about the type does.
	def->Type = WVAR_INT;
	EXPECT_FALSE(worldVariableDefValidate(def, def, "Map C", "maps/c.zone"));
	EXPECT_EQ(rec.contains("Map C is attempting to set variable 'Quest', which is of type 'INT', but its Choice Table "
						   "is of a different type"),
		1);
	// The text is allocated for the caller, who frees it.
	char *text = worldVariableDefToString(def);
	EXPECT_STREQ(text, "Quest [Choice Table: 'Daily' | Field: 'Quest'] (INT)");
	StructFreeString(text);
	StructDestroy(parse_WorldVariableDef, def);
}
