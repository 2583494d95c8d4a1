// Reloading a changed file into live data, single-struct loads through the
// dictionary wrapper table, and the postponed validation after reloads.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ThreadManager.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "parsetableinfo.h"
#include "printsink.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserreload.h"
#include "textparserstate.h"
#include "timing.h"

extern int giCurAutoRunStep;

namespace {

struct ReloadEnv : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ReloadEnv);

struct Thing {
	char *name;
	const char *file;
	int value;
};
struct ThingList {
	Thing **things;
};
// clang-format off
ParseTable parse_Thing[] = {
	{ "Thing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Thing), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Thing, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Thing, file), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(Thing, value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_ThingList[] = {
	{ "ThingList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ThingList), 0, NULL, 0, NULL },
	{ "Thing", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(ThingList, things), sizeof(Thing), parse_Thing, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string thing(const char *name, int value)
{
	return std::string("Thing\r\n{\r\n\tName ") + name + "\r\n\tValue " + std::to_string(value) + "\r\n}\r\n";
}

struct Event {
	std::string name;
	int kind;
	int previousValue; // -1 without a previous copy
};
std::vector<Event> gEvents;

void recordEvent(void *element, void *previous, ParseTable *table, int kind)
{
	EXPECT_EQ(table, parse_Thing);
	Thing *t = (Thing *)element;
	gEvents.push_back({t->name ? t->name : "", kind, previous ? ((Thing *)previous)->value : -1});
	if (kind == RELOAD_ELEMENT_PRUNED)
		StructDestroy(parse_Thing, t); // the callback disposes of pruned elements
}

// A data directory with "defs" in development mode.
struct Reload : testing::Test {
	std::string root, data;
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_Thing, sizeof(Thing), "Thing", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_ThingList, sizeof(ThingList), "ThingList", NULL, __FILE__, 0);
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		static int count;
		root = hkForwardSlashes(tmp) + "hk_reload_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count++);
		data = root + "/data";
		CreateDirectoryA(root.c_str(), NULL);
		CreateDirectoryA(data.c_str(), NULL);
		CreateDirectoryA((data + "/defs").c_str(), NULL);
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		gEvents.clear();
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	void TearDown() override
	{
		printfSetHook(NULL);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
	}
	void put(const char *rel, const std::string &text) { hkWriteBytes(data + "/" + rel, text); }
	ThingList *loadAll()
	{
		ThingList *list = (ThingList *)StructCreate(parse_ThingList);
		EXPECT_EQ(ParserLoadFiles("defs", ".thing", NULL, 0, parse_ThingList, list), 1);
		return list;
	}
	static std::map<std::string, Thing *> byName(ThingList *list)
	{
		std::map<std::string, Thing *> m;
		for (int i = 0; i < eaSize(&list->things); i++)
			m[list->things[i]->name] = list->things[i];
		return m;
	}
};

} // namespace

TEST_F(Reload, UnchangedFileKeepsEveryPointerAndRenamedElementIsPrunedAndAdded)
{
	put("defs/a.thing", thing("Alpha", 1) + thing("Beta", 2));
	put("defs/b.thing", thing("Gamma", 3));
	ThingList *list = loadAll();
	auto before = byName(list);
	ASSERT_EQ(before.size(), 3u);
	const char *fileA = before["Alpha"]->file;
	ASSERT_TRUE(fileA);

	// The same file again: every element updated in place.
	EXPECT_EQ(ParserReloadFile(fileA, parse_ThingList, list, recordEvent, 0), 1);
	auto same = byName(list);
	EXPECT_EQ(same, before);
	ASSERT_EQ(gEvents.size(), 2u);
	for (const Event &e : gEvents)
		EXPECT_EQ(e.kind, RELOAD_ELEMENT_UPDATED) << e.name;

	// Beta renamed, Alpha's value changed: Beta pruned, Delta added, Alpha
	// updated in place with its old value in the previous copy.
	gEvents.clear();
	gPrinted.clear();
	put("defs/a.thing", thing("Alpha", 10) + thing("Delta", 4));
	EXPECT_EQ(ParserReloadFile(fileA, parse_ThingList, list, recordEvent, 0), 1);
	auto after = byName(list);
	EXPECT_EQ(after.size(), 3u);
	EXPECT_EQ(after["Alpha"], before["Alpha"]);
	EXPECT_EQ(after["Alpha"]->value, 10);
	EXPECT_EQ(after["Gamma"], before["Gamma"]);
	EXPECT_EQ(after.count("Beta"), 0u);
	ASSERT_TRUE(after.count("Delta"));
	EXPECT_STREQ(after["Delta"]->file, fileA);
	// The indexed array stays in key order: every name is found.
	ASSERT_NE(eaIndexedGetTable(&list->things), nullptr);
	for (const char *name : {"Alpha", "Delta", "Gamma"})
		EXPECT_GE(eaIndexedFindUsingString(&list->things, name), 0) << name;
	std::map<std::string, Event> events;
	for (const Event &e : gEvents)
		events[e.name] = e;
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events["Alpha"].kind, RELOAD_ELEMENT_UPDATED);
	EXPECT_EQ(events["Alpha"].previousValue, 1);
	EXPECT_EQ(events["Beta"].kind, RELOAD_ELEMENT_PRUNED);
	EXPECT_EQ(events["Delta"].kind, RELOAD_ELEMENT_ADDED);
	EXPECT_NE(gPrinted.find(std::string("Reload: pruning 1 structures deleted from ") + fileA + ": Beta \n"),
		std::string::npos)
		<< gPrinted;
	StructDestroy(parse_ThingList, list);
}

TEST_F(Reload, ElementOfAnotherFileIsRefusedAndItsLiveDataLeftAlone)
{
	put("defs/a.thing", thing("Alpha", 1));
	put("defs/b.thing", thing("Gamma", 3));
	ThingList *list = loadAll();
	auto before = byName(list);
	const char *fileA = before["Alpha"]->file;
	const char *fileB = before["Gamma"]->file;

	// A fresh struct claiming to come from a.thing holds Gamma of b.thing.
	ThingList *fresh = (ThingList *)StructCreate(parse_ThingList);
	Thing *alpha = (Thing *)StructCreate(parse_Thing);
	StructCopyVoid(parse_Thing, before["Alpha"], alpha, 0, 0, 0);
	alpha->value = 7;
	Thing *gamma = (Thing *)StructCreate(parse_Thing);
	StructCopyVoid(parse_Thing, before["Gamma"], gamma, 0, 0, 0);
	gamma->value = 99;
	eaPush(&fresh->things, alpha);
	eaPush(&fresh->things, gamma);
	EXPECT_EQ(ParserReloadStructHelper(fileA, parse_ThingList, list, fresh, recordEvent, 1), 1);
	EXPECT_NE(gPrinted.find(std::string("Error: reloading for ") + fileA + ", but struct had path of " + fileB + "\n"),
		std::string::npos)
		<< gPrinted;
	auto after = byName(list);
	EXPECT_EQ(after, before);
	EXPECT_EQ(after["Gamma"]->value, 3);
	EXPECT_EQ(after["Alpha"]->value, 7);
	ASSERT_EQ(gEvents.size(), 1u);
	EXPECT_EQ(gEvents[0].name, "Alpha");

	// Without notify no callback runs.
	gEvents.clear();
	alpha->value = 8;
	ParserReloadStructHelper(fileA, parse_ThingList, list, fresh, recordEvent, 0);
	EXPECT_TRUE(gEvents.empty());
	EXPECT_EQ(byName(list)["Alpha"]->value, 8);
	StructDestroy(parse_ThingList, fresh);
	StructDestroy(parse_ThingList, list);
}

TEST_F(Reload, UniqueNamesAndTablesThatCannotBeReloaded)
{
	struct Plain {
		int a;
	};
	// clang-format off
	static ParseTable parse_Plain[] = {
		{ "Plain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain), 0, NULL, 0, NULL },
		{ "A", TOK_INT_X, offsetof(Plain, a), 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	struct Holder {
		Plain **plains;
		int count;
	};
	static ParseTable parse_Holder[] = {
		{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
		{ "Plain", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, plains), sizeof(Plain), parse_Plain, 0, NULL },
		{ "Count", TOK_INT_X, offsetof(Holder, count), 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, __FILE__, 0);
	Plain p = {1};
	EXPECT_EQ(ParserGetStructUniqueName(parse_Plain, &p), nullptr);
	EXPECT_NE(gPrinted.find("Warning: reload called on structure missing any string fields to use as a unique ID!\n"),
		std::string::npos);
	Thing t = {};
	t.name = (char *)"Key";
	EXPECT_STREQ(ParserGetStructUniqueName(parse_Thing, &t), "Key");

	gPrinted.clear();
	Holder live = {}, fresh = {};
	EXPECT_EQ(ParserReloadStructHelper("x.txt", parse_Holder, &live, &fresh, NULL, 1), 1);
	EXPECT_EQ(gPrinted,
		"Warning: reload called on structure with unsupported high-level elements\n"
		"Warning: reload called on structure with its substructures missing a TOK_CURRENTFILE field\n");
}

TEST_F(Reload, SingleStructLoadCopiesTheFirstByKeyAndAcceptsEitherName)
{
	struct Case {
		const char *text;
		const char *deprecated;
		const char *wantName; // null: the load fails
		int wantValue;
	};
	const Case cases[] = {
		// Two entries: the first in key order, whatever the file order.
		{"Gizmo\r\n{\r\n\tName Zed\r\n\tValue 1\r\n}\r\nGizmo\r\n{\r\n\tName Abe\r\n\tValue 2\r\n}\r\n", NULL, "Abe", 2},
		// Stray top-level "Version", "{" and "}" are read and dropped.
		{"Version 3\r\n{\r\nGizmo\r\n{\r\n\tName Mid\r\n\tValue 5\r\n}\r\n}\r\n", NULL, "Mid", 5},
		// The deprecated name reads the same entries.
		{"OldGizmo\r\n{\r\n\tName Old\r\n\tValue 6\r\n}\r\n", "OldGizmo", "Old", 6},
		// No entry at all.
		{"Version 1\r\n", NULL, NULL, 0},
	};
	int n = 0;
	for (const Case &c : cases) {
		std::string file = data + "/defs/single" + std::to_string(n++) + ".txt";
		hkWriteBytes(file, c.text);
		Thing out = {};
		StructInit(parse_Thing, &out);
		int ok = ParserLoadSingleParseTableStruct(file.c_str(), "Gizmo", c.deprecated, parse_Thing, &out, 0);
		EXPECT_EQ(ok, c.wantName ? 1 : 0) << c.text;
		if (c.wantName) {
			EXPECT_STREQ(out.name, c.wantName);
			EXPECT_EQ(out.value, c.wantValue);
		}
		StructDeInitVoid(parse_Thing, &out);
		EXPECT_STREQ(ResourceLoaderStruct[0].name, "") << "the wrapper is free again";
	}
}

TEST_F(Reload, WrapperTableIsSingleUse)
{
	HkAssertRecorder rec;
	ASSERT_EQ(ParserResourceLoaderBegin("Gizmo", NULL, parse_Thing, sizeof(Thing)), 1);
	EXPECT_EQ(ParserResourceLoaderBegin("Other", NULL, parse_Thing, sizeof(Thing)), 0);
	EXPECT_EQ(rec.contains("Dictionary load/write functions can't be called recursively or from multiple threads!"), 1);
	Thing out = {};
	EXPECT_EQ(ParserLoadSingleParseTableStruct("none.txt", "Gizmo", NULL, parse_Thing, &out, 0), 0);
	EXPECT_EQ(rec.contains("Dictionary load/write functions can't be called recursively or from multiple threads!"), 2);
	ParserResourceLoaderEnd();
	EXPECT_EQ(ParserResourceLoaderBegin("Other", NULL, parse_Thing, sizeof(Thing)), 1);
	ParserResourceLoaderEnd();
}

TEST_F(Reload, ValidationAfterReloadsIsPostponedThenRunsOnce)
{
	static Thing **things;
	if (!resGetDictionary("ReloadThings"))
		resRegisterDictionaryForEArray("ReloadThings", "Test", 0, (void ***)&things, parse_Thing, __FILE__, __LINE__);
	EXPECT_EQ(ParserValidateDictionariesForReload(), 0) << "nothing queued";
	ParserQueueDictionaryForReloadValidation("ReloadThings");
	ParserQueueDictionaryForReloadValidation("ReloadThings");
	EXPECT_EQ(ParserNumDictionariesQueuedForReload(), 1);
	EXPECT_EQ(ParserValidateDictionariesForReload(), -1);
	// Another reload meanwhile postpones again.
	ParserQueueDictionaryForReloadValidation("ReloadThings");
	EXPECT_EQ(ParserValidateDictionariesForReload(), -1);
	EXPECT_EQ(ParserValidateDictionariesForReload(), -1);
	EXPECT_EQ(ParserValidateDictionariesForReload(), 1);
	EXPECT_EQ(ParserNumDictionariesQueuedForReload(), 0);
	EXPECT_EQ(ParserValidateDictionariesForReload(), 0);
}
