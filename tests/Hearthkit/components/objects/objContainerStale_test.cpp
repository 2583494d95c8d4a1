// Stale-container cleanup: which containers a check queues, what a removal
// run unloads (free repack or repack), the unload allowance and the pause
// while saves are outstanding.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>

#include <vector>

#include "FreeThread.h"
#include "GlobalTypes.h"
#include "earray.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objContainerStale.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "timing.h"

namespace {

struct Unit {
	int id;
	int hp;
};
// clang-format off
ParseTable parse_StaleUnit[] = {
	{ "StaleUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unit), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Unit, id), 0, NULL, 0, NULL },
	{ "hp", TOK_INT_X, offsetof(Unit, hp), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const int kType = GLOBALTYPE_TEAM;

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		setUseFreeThread(0);
		ParserSetTableInfoEx(parse_StaleUnit, sizeof(Unit), "StaleUnit", NULL, __FILE__, 0);
		ContainerSchema *schema = objRegisterNativeSchema(kType, parse_StaleUnit, NULL, NULL, NULL, NULL, 0);
		objCreateContainerStore(schema, NULL, 0, 1, 0, 0); // keeps packed text
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objstalelog");

uint32_t gNextId = 100;

// A live container last touched ageSeconds ago; withText keeps its packed
// text beside the struct.
Container *unit(int ageSeconds, bool withText)
{
	Unit *u = (Unit *)StructCreate(parse_StaleUnit);
	u->hp = 7;
	uint32_t id = gNextId++;
	u->id = (int)id;
	Container *c = objAddExistingContainerToRepository(kType, id, u);
	if (c && withText) {
		objUnloadContainer(c);
		objUnpackContainerEx(c->schema, c, &c->containerData, true, false, false);
	}
	if (c)
		c->lastAccessTime = timeSecondsSince2000() - (uint32_t)ageSeconds;
	return c;
}

std::vector<uint32_t> gKept;
bool keepListed(Container *c, uint32_t)
{
	for (uint32_t id : gKept)
		if (id == c->containerID)
			return true;
	return false;
}

int gOutstanding;
int savesOutstanding(void)
{
	return gOutstanding;
}

struct Budgets {
	Budgets()
	{
		// Generous time budgets: these tests count containers, not time.
		StaleContainerProcessTime = StaleContainerTypeProcessTime = 1000000;
		ContainerUnloadProcessTime = ContainerUnloadTypeProcessTime = 1000000;
		ContainerUnloadMaxRate = 1000;
		objClearStaleContainerChecks();
		// Whatever earlier tests left is fresh again.
		ContainerStore *store = objFindContainerStore(kType);
		for (int i = 0; store && i < eaSize(&store->containers); i++)
			store->containers[i]->lastAccessTime = timeSecondsSince2000();
	}
	~Budgets() { objClearStaleContainerChecks(); }
};

} // namespace

TEST(StaleContainers, OnlyUntouchedIdleContainersAreQueued)
{
	Budgets b;
	Container *stale = unit(7200, true);
	Container *fresh = unit(60, true);
	Container *saving = unit(7200, true);
	Container *busy = unit(7200, true);
	Container *detached = unit(7200, true);
	Container *kept = unit(7200, true);
	Container *packed = unit(7200, true);
	ASSERT_TRUE(stale && fresh && saving && busy && detached && kept && packed);
	ContainerUpdate *pending = objCreateContainerUpdate(saving);
	busy->busy = 1;
	detached->flags |= CONTAINER_FLAG_DETACHED;
	gKept = {kept->containerID};
	objUnloadContainer(packed); // no struct: nothing to unload
	objAddStaleContainerCheck(kType, NULL, NULL, keepListed);
	objAddStaleContainerCheck(kType, NULL, NULL, keepListed); // not added twice
	EXPECT_EQ(objFindStaleContainers(), 1);
	EXPECT_EQ(objStaleContainersQueued(), 1);

	int freeRepacks = objGetFreeRepackCount(kType);
	EXPECT_EQ(objRemoveStaleContainers(NULL), 1);
	EXPECT_EQ(stale->containerData, nullptr) << "the struct is dropped";
	EXPECT_NE(stale->fileData, nullptr) << "the packed text stays";
	EXPECT_EQ(objGetFreeRepackCount(kType), freeRepacks + 1);
	EXPECT_EQ(objGetFreeRepackCount(0), freeRepacks + 1);
	for (Container *c : {fresh, saving, busy, detached, kept})
		EXPECT_NE(c->containerData, nullptr) << c->containerID;
	EXPECT_EQ(objStaleContainersQueued(), 0);

	busy->busy = 0;
	detached->flags &= ~CONTAINER_FLAG_DETACHED;
	objFreeContainerUpdate(pending);
	// The stale one unpacks again when asked.
	EXPECT_TRUE(objUnpackContainerEx(stale->schema, stale, &stale->containerData, true, false, false));
	EXPECT_EQ(((Unit *)stale->containerData)->hp, 7);
}

// A container touched after it was queued stays; one without packed text
// is repacked.
TEST(StaleContainers, RemovalTestsAgainAndRepacks)
{
	Budgets b;
	Container *touched = unit(7200, true);
	Container *noText = unit(7200, false);
	ASSERT_TRUE(touched && noText);
	objAddStaleContainerCheck(kType, NULL, NULL, NULL);
	EXPECT_EQ(objFindStaleContainers(), 2);
	touched->lastAccessTime = timeSecondsSince2000();
	int unloads = objGetUnloadCount(kType);
	EXPECT_EQ(objRemoveStaleContainers(NULL), 1);
	EXPECT_NE(touched->containerData, nullptr);
	EXPECT_EQ(noText->containerData, nullptr);
	ASSERT_NE(noText->fileData, nullptr) << "packed by the unload";
	EXPECT_GT(noText->fileZippedSize, 0u);
	EXPECT_EQ(objGetUnloadCount(kType), unloads + 1);
}

// One run unloads at most ContainerUnloadMaxRate; nothing while saves are
// outstanding.
TEST(StaleContainers, UnloadAllowanceAndOutstandingSaves)
{
	Budgets b;
	for (int i = 0; i < 5; i++)
		ASSERT_NE(unit(7200, true), nullptr);
	objAddStaleContainerCheck(kType, NULL, NULL, NULL);
	EXPECT_EQ(objFindStaleContainers(), 5);
	gStaleSavesOutstanding = savesOutstanding;
	gOutstanding = 1;
	EXPECT_EQ(objRemoveStaleContainers(NULL), 0);
	EXPECT_EQ(objStaleContainersQueued(), 5);
	gOutstanding = 0;
	ContainerUnloadMaxRate = 2;
	EXPECT_EQ(objRemoveStaleContainers(NULL), 2);
	EXPECT_EQ(objStaleContainersQueued(), 3);
	EXPECT_EQ(objRemoveStaleContainers(NULL), 2);
	EXPECT_EQ(objRemoveStaleContainers(NULL), 1);
	EXPECT_EQ(objStaleContainersQueued(), 0);
	gStaleSavesOutstanding = NULL;
}

// The cutoff-choice callback picks one of the prepared cutoffs; the keep
// callback sees it.
TEST(StaleContainers, PreparedCutoffsReachTheKeepCallback)
{
	Budgets b;
	Container *c = unit(7200, true);
	ASSERT_NE(c, nullptr);
	static uint32_t sSeen;
	static uint32_t sPrepared;
	objAddStaleContainerCheck(
		kType,
		[](uint32_t now, uint32_t hour, uint32_t played, uint32_t cutoffs[STALE_CUTOFF_COUNT]) {
			(void)played;
			cutoffs[3] = sPrepared = now - 2 * hour;
		},
		[](Container *) { return 3; },
		[](Container *, uint32_t cutoff) {
			sSeen = cutoff;
			return true;
		});
	EXPECT_EQ(objFindStaleContainers(), 0) << "kept";
	EXPECT_EQ(sSeen, sPrepared);
	EXPECT_NE(sPrepared, 0u);
}
