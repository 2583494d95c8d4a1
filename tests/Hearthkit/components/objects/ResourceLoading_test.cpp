// The end of resource loading: which dictionaries the finishing pass
// validates, and the shared blocks it publishes.
#include "hk_test.h"
#include "hk_parserenv.h"

#include <stddef.h>

#include <algorithm>

#include <string>
#include <vector>

#include <windows.h>

#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "file.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// Both tests build small string-keyed dictionaries through dictWithItems, report loaded data with
// resDictAddLoadedSharedMemory and then run resFinishLoading. Validation comes back through
// recordFinal into gFinalCalls, which the first test clears before each pass so that it counts
// that pass alone. The loaded flag of the resource system is shared by the whole process and set
// by the pass, so both tests end by putting it back to 0.
struct RlItem {
	char *name;
};
// clang-format off
ParseTable parse_RlItem[] = {
	{ "RlItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RlItem), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RlItem, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RlEnv : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RlItem, sizeof(RlItem), "RlItem", NULL, __FILE__, 0);
	}
};
// Initialising this constant registers the environment before main runs the tests; googletest owns
// and deletes the object.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RlEnv);

std::vector<std::string> gFinalCalls; // "dictionary/name" per FINAL_LOCATION validation

int recordFinal(int eType, const char *dictName, const char *name, void *, int)
{
	if (eType == RESVALIDATE_FINAL_LOCATION)
		gFinalCalls.push_back(std::string(dictName) + "/" + name);
	return 0;
}

// A dictionary of two items, validated by recordFinal.
ResourceDictionary *dictWithItems(const char *name)
{
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ResourceDictionary *d = resRegisterDictionaryForStashTable(name, "Test", 0, table, parse_RlItem, __FILE__, __LINE__);
	resDictManageValidation(name, recordFinal);
	for (const char *key : {"one", "two"}) {
		RlItem *it = (RlItem *)StructCreate(parse_RlItem);
		// The name has to be set before the insert below, which passes the item's own string as
		// the key.
		StructSetString(&it->name, key);
		stashAddPointer(table, it->name, it, true);
	}
	return d;
}

} // namespace

TEST(ResourceLoading, TheFinishingPassValidatesOwedDictionariesOnce)
{
	ResourceDictionary *owed = dictWithItems("RlOwed");
	ResourceDictionary *finished = dictWithItems("RlFinished");
	dictWithItems("RlUntouched");
	// The last argument decides the debt: 0 leaves bNeedsFinishLoading set, 1 leaves it clear.
	// RlUntouched gets no such call and must not appear in the results either.
	resDictAddLoadedSharedMemory("RlOwed", NULL, 0);
	resDictAddLoadedSharedMemory("RlFinished", NULL, 1);
	resDictAddLoadedSharedMemory("RlNoSuchDictionary", NULL, 0); // ignored
	EXPECT_TRUE(owed->bNeedsFinishLoading);
	EXPECT_FALSE(finished->bNeedsFinishLoading);
	EXPECT_EQ(eaSize((void ***)&owed->ppLoadedSharedMemory), 0) << "no block, nothing listed";

	gFinalCalls.clear();
	// Start from 0, so that the loaded check after the pass proves the pass itself set the flag.
	resSetResourceSystemLoaded(0);
	resFinishLoading();
	std::vector<std::string> calls = gFinalCalls;
	// Sorted so that the comparison does not depend on the order in which the table is walked.
	std::sort(calls.begin(), calls.end());
	EXPECT_EQ(calls, (std::vector<std::string>{"RlOwed/one", "RlOwed/two"}));
	EXPECT_FALSE(owed->bNeedsFinishLoading);
	EXPECT_TRUE(resResourceSystemIsLoaded());

	gFinalCalls.clear();
	resFinishLoading();
	EXPECT_TRUE(gFinalCalls.empty()) << "the debt is paid once";
	resSetResourceSystemLoaded(0);
}

TEST(ResourceLoading, BlocksStillHeldForWritingArePublishedAndTheListEmptied)
{
	ResourceDictionary *d = dictWithItems("RlBlocks");
	// The process id keeps the block names apart between concurrent runs; an existing block would
	// not give SMAR_FirstCaller.
	std::string pid = std::to_string(GetCurrentProcessId());
	SharedMemoryHandle *held = NULL, *published = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&held, ("RlHeld_" + pid).c_str()), SMAR_FirstCaller);
	ASSERT_TRUE(sharedMemorySetSize(held, 64));
	sharedMemoryManualLock(held);
	ASSERT_EQ(sharedMemoryAcquire(&published, ("RlPublished_" + pid).c_str()), SMAR_FirstCaller);
	ASSERT_TRUE(sharedMemorySetSize(published, 64));
	sharedMemoryLock(published);
	ASSERT_EQ(sharedMemoryGetState(held), SMS_MANUALLOCK);
	ASSERT_EQ(sharedMemoryGetState(published), SMS_READY);

	// Both blocks are listed, whether the last argument is 0 or 1.
	resDictAddLoadedSharedMemory("RlBlocks", held, 0);
	resDictAddLoadedSharedMemory("RlBlocks", published, 1);
	ASSERT_EQ(eaSize((void ***)&d->ppLoadedSharedMemory), 2);
	HkAssertRecorder rec;
	resFinishLoading();
	// last() is read only when something was recorded.
	EXPECT_EQ(rec.asserts(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_EQ(sharedMemoryGetState(held), SMS_READY);
	EXPECT_EQ(sharedMemoryGetState(published), SMS_READY);
	EXPECT_EQ(eaSize((void ***)&d->ppLoadedSharedMemory), 0);
	resSetResourceSystemLoaded(0);
}
