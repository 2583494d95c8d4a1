// The store's removal, its cached-delete list with the expiry heap, moves
// and undeletes with their indices and callbacks, header stores, and the
// registries of removed, modified and invalid containers (an own program:
// the registries and the container source are process-wide).
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objIndex.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "timing.h"

namespace {

struct Saved {
	char *savedName;
	int fixupVersion;
};
struct Hero {
	int myContainerId;
	int level;
	Saved *pSaved;
};
struct Guild {
	int id;
	int size;
};
// clang-format off
ParseTable parse_DelSaved[] = {
	{ "DelSaved", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Saved), 0, NULL, 0, NULL },
	{ "savedName", TOK_STRING_X | TOK_INDIRECT, offsetof(Saved, savedName), 0, NULL, 0, NULL },
	{ "fixupVersion", TOK_INT_X, offsetof(Saved, fixupVersion), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DelHero[] = {
	{ "DelHero", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Hero), 0, NULL, 0, NULL },
	{ "myContainerId", TOK_INT_X | TOK_KEY, offsetof(Hero, myContainerId), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Hero, level), 0, NULL, 0, NULL },
	{ "pSaved", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Hero, pSaved), sizeof(Saved), parse_DelSaved, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_DelGuild[] = {
	{ "DelGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Guild, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		ObjectPathInitPools();
		objContainerRegistryInit();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_DelSaved, sizeof(Saved), "DelSaved", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DelHero, sizeof(Hero), "DelHero", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_DelGuild, sizeof(Guild), "DelGuild", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objdel_");

Guild *guild(int id, int size = 0)
{
	Guild *g = (Guild *)StructCreate(parse_DelGuild);
	g->id = id;
	g->size = size;
	return g;
}

Hero *hero(int id, const char *name)
{
	Hero *h = (Hero *)StructCreate(parse_DelHero);
	h->myContainerId = id;
	h->pSaved = (Saved *)StructCreate(parse_DelSaved);
	h->pSaved->savedName = StructAllocString(name);
	return h;
}

std::vector<std::string> gEvents;
void onRemove(Container *c, void *s)
{
	gEvents.push_back(std::string("remove ") + (c ? "?" : "") + std::to_string(((Guild *)s)->id));
}
void onDelete(Container *c, void *)
{
	gEvents.push_back("delete " + std::to_string(c->containerID));
}
void onUndelete(Container *c, void *)
{
	gEvents.push_back("undelete " + std::to_string(c->containerID));
}

std::vector<int> sizesIn(ObjectIndex *index)
{
	std::vector<int> out;
	ObjectIndexIterator it;
	if (objIndexIteratorInit(index, &it, OBJINDEX_FORWARD))
		while (void *e = objIndexIteratorNext(&it))
			out.push_back(((Guild *)e)->size);
	return out;
}

int count(TrackedContainer **list)
{
	return eaSize(&list);
}

std::vector<uint32_t> ids(uint32_t *list)
{
	std::vector<uint32_t> out(list, list + ea32Size(&list));
	ea32Destroy(&list);
	std::sort(out.begin(), out.end());
	return out;
}

} // namespace

TEST(ObjContainerDeleted, RemovalMovesAndUndeletesKeepListsIndicesAndCounts)
{
	ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	ContainerStore *store = objGetOrCreateContainerStore(GLOBALTYPE_GUILD);
	ASSERT_NE(store, nullptr);
	ObjectIndex *bySize = objStoreAddIndex(store, ".size", NULL);
	ObjectIndex *deletedBySize = objStoreAddDeletedIndex(store, ".size", NULL);
	ASSERT_NE(bySize, nullptr);
	EXPECT_EQ(objStoreFindIndex(store, ".SIZE"), bySize);
	EXPECT_EQ(objStoreFindIndex(store, ".id"), nullptr);
	EXPECT_EQ(objStoreFindIndex(nullptr, ".size"), nullptr);
	objStoreSetRemoveCallback(GLOBALTYPE_GUILD, onRemove);
	objStoreSetDeleteCallback(GLOBALTYPE_GUILD, onDelete);
	objStoreSetUndeleteCallback(GLOBALTYPE_GUILD, onUndelete);
	for (int i = 1; i <= 5; i++)
		ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, guild(i, 10 * i)), nullptr);
	EXPECT_EQ(sizesIn(bySize), (std::vector<int>{10, 20, 30, 40, 50}));
	int owned = objCountOwnedContainersWithType(GLOBALTYPE_GUILD);

	// The middle one goes; the one moved into its place is still found.
	EXPECT_TRUE(objRemoveFromContainerStoreByType(GLOBALTYPE_GUILD, 2, 1, 0));
	EXPECT_FALSE(objRemoveFromContainerStoreByType(GLOBALTYPE_GUILD, 2, 1, 0)) << "already gone";
	for (uint32_t id : {1u, 3u, 4u, 5u})
		EXPECT_NE(objGetContainerEx(GLOBALTYPE_GUILD, id, 0, 0, 0), nullptr) << id;
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_GUILD), 4);
	EXPECT_EQ(objCountOwnedContainersWithType(GLOBALTYPE_GUILD), owned - 1);
	EXPECT_EQ(sizesIn(bySize), (std::vector<int>{10, 30, 40, 50}));
	EXPECT_EQ(gEvents, (std::vector<std::string>{"remove 2"}));

	// To the cached-delete list: found only there, in the deleted index.
	EXPECT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_GUILD, 4, 0));
	EXPECT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_GUILD, 5, 1));
	EXPECT_FALSE(objMoveContainerToDeleted(GLOBALTYPE_GUILD, 4, 0));
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 4, 0, 0, 0), nullptr);
	Container *four = objGetDeletedContainerEx(GLOBALTYPE_GUILD, 4, 0, 0, 0);
	ASSERT_NE(four, nullptr);
	EXPECT_TRUE(objDeletedContainerExists(GLOBALTYPE_GUILD, 5));
	EXPECT_FALSE(objContainerExists(GLOBALTYPE_GUILD, 5));
	EXPECT_EQ(objCountDeletedContainersWithType(GLOBALTYPE_GUILD), 2);
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_GUILD), 2);
	EXPECT_EQ(sizesIn(bySize), (std::vector<int>{10, 30}));
	EXPECT_EQ(sizesIn(deletedBySize), (std::vector<int>{40, 50}));
	EXPECT_EQ(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 5), 1u) << "expires at once";
	uint32_t now = timeSecondsSince2000();
	EXPECT_LE(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 4), now);
	EXPECT_GE(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 4), now - 5);
	EXPECT_EQ(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 3), 0u);
	ASSERT_NE(objPeekFirstCachedDelete(store), nullptr);
	EXPECT_EQ(objPeekFirstCachedDelete(store)->containerID, 5u) << "the one that expires first is on top";
	EXPECT_EQ(objCachedDeleteExpiry(objGetCachedDeleteEntry(store, 5)), 1u + (uint32_t)objGetCachedDeleteTimeout());
	EXPECT_EQ(ids(objGetContainerIDList(GLOBALTYPE_GUILD, 1)), (std::vector<uint32_t>{4, 5}));
	EXPECT_EQ(ids(objGetContainerIDList(GLOBALTYPE_GUILD, 0)), (std::vector<uint32_t>{1, 3}));

	// Straight into the list with a delete time of its own; the same id
	// may be live and deleted, not twice deleted.
	Container *added = (Container *)tsmpAlloc(objContainerPool());
	memset(added, 0, sizeof(*added));
	added->schema = objFindContainerSchema(GLOBALTYPE_GUILD);
	added->containerData = guild(9, 90);
	EXPECT_TRUE(objAddToContainerStore(store, added, 0, 0, 77));
	EXPECT_EQ(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 9), 77u);
	EXPECT_EQ(sizesIn(deletedBySize), (std::vector<int>{40, 50, 90}));
	Container *again = objCopyContainer(added, 0, "test");
	EXPECT_FALSE(objAddToContainerStore(store, again, 0, 0, 78)) << "id 9 is in the list";
	EXPECT_TRUE(objAddToContainerStore(store, again, 0, 0, 0)) << "and not live";
	EXPECT_TRUE(objRemoveFromContainerStoreByType(GLOBALTYPE_GUILD, 9, 0, 0));

	// Back, then out of the deleted list for good.
	gEvents.clear();
	EXPECT_TRUE(objUndeleteContainer(GLOBALTYPE_GUILD, 4, ""));
	EXPECT_FALSE(objUndeleteContainer(GLOBALTYPE_GUILD, 4, ""));
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 4, 0, 0, 0), four);
	EXPECT_EQ(objGetContainerDeleteTime(GLOBALTYPE_GUILD, 4), 0u);
	EXPECT_EQ(sizesIn(bySize), (std::vector<int>{10, 30, 40}));
	EXPECT_TRUE(objRemoveFromDeletedContainersByType(GLOBALTYPE_GUILD, 5, 1, 0));
	EXPECT_FALSE(objDeletedContainerExists(GLOBALTYPE_GUILD, 5));
	EXPECT_EQ(objPeekFirstCachedDelete(store)->containerID, 9u);
	EXPECT_EQ(sizesIn(deletedBySize), (std::vector<int>{90}));
	EXPECT_EQ(gEvents, (std::vector<std::string>{"undelete 4", "remove 5"}));
	EXPECT_EQ(objCountDeletedContainersWithType(GLOBALTYPE_GUILD), 1);
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_GUILD), 3);
	EXPECT_EQ(objCountOwnedContainersWithType(GLOBALTYPE_GUILD), owned - 2) << "5 went while deleted, 4 came back";

	// Everything goes; the indices keep nothing.
	objRemoveAllContainers();
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_GUILD), 0);
	EXPECT_EQ(objCountDeletedContainersWithType(GLOBALTYPE_GUILD), 0);
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 1, 0, 0, 0), nullptr);
	EXPECT_EQ(objIndexGetCount(bySize), 0u);
	EXPECT_EQ(objIndexGetCount(deletedBySize), 0u);
	EXPECT_EQ(objPeekFirstCachedDelete(store), nullptr);
	EXPECT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_GUILD, 1, 0) == 0);
}

TEST(ObjContainerDeleted, HeaderStoresIndexHeadersAndRenameOnUndelete)
{
	ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_ENTITYPLAYER, parse_DelHero, NULL, NULL, NULL, NULL, 0), nullptr);
	StashTable names = stashTableCreateWithStringKeys(8, StashDeepCopyKeys_NeverRelease);
	stashAddInt(names, ".pSaved.savedName", OBJ_HEADER_SAVEDNAME, true);
	ContainerStore *store = objCreateContainerStore(objFindContainerSchema(GLOBALTYPE_ENTITYPLAYER), names, 16, 0, 0, 0);
	ASSERT_NE(store, nullptr);
	EXPECT_TRUE(store->flags & OBJ_STORE_USE_HEADERS);
	ObjectIndex *byName = objStoreAddIndex(store, ".pSaved.savedName", NULL);
	ObjectIndex *deletedByName = objStoreAddDeletedIndex(store, ".pSaved.savedName", NULL);
	ASSERT_NE(byName, nullptr);
	EXPECT_TRUE(byName->useHeaders);
	for (auto [id, name] : std::vector<std::pair<int, const char *>>{{7, "Mora"}, {3, "anna"}, {5, "Zed"}})
		ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_ENTITYPLAYER, 0, hero(id, name)), nullptr);
	Container *c3 = objGetContainerEx(GLOBALTYPE_ENTITYPLAYER, 3, 0, 0, 0);
	ASSERT_NE(c3, nullptr);
	ASSERT_NE(c3->header, nullptr);
	EXPECT_EQ(c3->header->containerId, 3);
	EXPECT_STREQ(c3->header->savedName, "anna");
	EXPECT_EQ(c3->header->accountId, 0) << "the struct has no player fields";
	EXPECT_EQ(objGetContainerHeader(c3), c3->header);
	EXPECT_EQ(objElementContainerID(store, c3->header), 3u);

	std::vector<uint32_t> order;
	ObjectIndexIterator it;
	ASSERT_TRUE(objIndexIteratorInit(byName, &it, OBJINDEX_FORWARD));
	while (void *s = objStoreIndexIteratorNext(store, &it))
		order.push_back((uint32_t)((Hero *)s)->myContainerId);
	EXPECT_EQ(order, (std::vector<uint32_t>{3, 7, 5})) << "the index holds headers; the walk gives structs";
	ObjectIndexKey key;
	ASSERT_TRUE(objIndexInitKeyString(byName, &key, "zed"));
	void *found = nullptr;
	EXPECT_TRUE(objStoreIndexGetNth(store, byName, &key, 0, &found));
	EXPECT_EQ(((Hero *)found)->myContainerId, 5);

	// Undeleting under a new name rebuilds the header and its place.
	ASSERT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_ENTITYPLAYER, 5, 0));
	EXPECT_EQ(objIndexGetCount(byName), 2u);
	EXPECT_EQ(objIndexGetCount(deletedByName), 1u);
	EXPECT_EQ(objGetDeletedContainerEx(GLOBALTYPE_ENTITYPLAYER, 5, 0, 0, 0)->containerData, nullptr)
		<< "unloaded on the way: the index holds headers";
	ASSERT_TRUE(objUndeleteContainer(GLOBALTYPE_ENTITYPLAYER, 5, "Bea"));
	Container *c5 = objGetContainerEx(GLOBALTYPE_ENTITYPLAYER, 5, 0, 0, 0);
	ASSERT_NE(c5->containerData, nullptr) << "unpacked to take the name";
	ASSERT_NE(c5, nullptr);
	EXPECT_STREQ(((Hero *)c5->containerData)->pSaved->savedName, "Bea");
	EXPECT_STREQ(c5->header->savedName, "Bea");
	EXPECT_EQ(objIndexGetCount(deletedByName), 0u);
	order.clear();
	ASSERT_TRUE(objIndexIteratorInit(byName, &it, OBJINDEX_FORWARD));
	while (void *s = objStoreIndexIteratorNext(store, &it))
		order.push_back((uint32_t)((Hero *)s)->myContainerId);
	EXPECT_EQ(order, (std::vector<uint32_t>{3, 5, 7}));
	EXPECT_TRUE(objIndexVerify(byName));
	// Undeleting with an empty name keeps it.
	ASSERT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_ENTITYPLAYER, 5, 0));
	ASSERT_TRUE(objUndeleteContainer(GLOBALTYPE_ENTITYPLAYER, 5, NULL));
	EXPECT_STREQ(objGetContainerEx(GLOBALTYPE_ENTITYPLAYER, 5, 1, 0, 0)->header->savedName, "Bea");
	{
		HkAssertRecorder rec;
		objVerifyContainerHeader(c5);
		EXPECT_EQ(rec.count(), 0);
		((Hero *)c5->containerData)->pSaved->fixupVersion = 4;
		objVerifyContainerHeader(c5);
		EXPECT_TRUE(rec.raised("verifyHeader->fixupVersion == container->header->fixupVersion"));
	}
	ContainerHeader *copied = objCopyContainer(c5, 1, "test")->header;
	EXPECT_NE(copied, c5->header);
	EXPECT_STREQ(copied->savedName, "Bea");

	// The header lists what resolved.
	Hero *bare = hero(11, "x");
	ContainerHeader *h = nullptr;
	EXPECT_FALSE(objBuildContainerHeader(bare, &h, store->schema)) << "no player fields";
	EXPECT_EQ(h->containerId, 11);
	EXPECT_STREQ(h->savedName, "x");
	EXPECT_EQ(h->pubAccountName, nullptr);
	objHeaderDestroy(&h);
	ContainerHeader *none = nullptr;
	{
		HkAssertRecorder rec;
		objRebuildHeaderExtraData(bare, &none, store->schema);
		EXPECT_TRUE(rec.raised("*outputheader", "Trying to create extra data when the header does not already exist."));
	}
	StructDestroy(parse_DelHero, bare);
	objRemoveAllContainers();
	EXPECT_EQ(objIndexGetCount(byName), 0u);
}

TEST(ObjContainerDeleted, RegistriesTrackModifiedRemovedAndInvalidContainers)
{
	ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_TEAM, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_ENTITYSAVEDPET, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	char *savedSource = gContainerSource.sourcePath;
	// Nothing is tracked without a container source.
	Container *quiet = objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 0, guild(1));
	ASSERT_NE(quiet, nullptr);
	EXPECT_FALSE(quiet->flags & CONTAINER_FLAG_MODIFIED_TRACKED);
	EXPECT_EQ(count(objModifiedContainers(GLOBALTYPE_TEAM)), 0);

	gContainerSource.sourcePath = (char *)"testsource";
	Container *team = objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 0, guild(2));
	Container *pet = objAddExistingContainerToRepository(GLOBALTYPE_ENTITYSAVEDPET, 0, guild(3));
	ASSERT_TRUE(team && pet);
	EXPECT_TRUE(team->flags & CONTAINER_FLAG_MODIFIED_TRACKED) << "adds mark";
	team->flags &= ~CONTAINER_FLAG_MODIFIED_TRACKED;
	objMarkContainerModified(team);
	objMarkContainerModified(team);
	objMarkContainerModified(quiet);
	TrackedContainer **teams = objModifiedContainers(GLOBALTYPE_TEAM);
	ASSERT_EQ(eaSize(&teams), 2) << "a container is listed once";
	EXPECT_EQ(teams[0]->container, team);
	EXPECT_EQ(teams[1]->container, quiet);
	EXPECT_EQ(count(objModifiedContainers(GLOBALTYPE_ENTITYSAVEDPET)), 1);
	EXPECT_EQ(objModifiedContainers(GLOBALTYPE_GUILD), objModifiedContainers(GLOBALTYPE_TEAM)) << "the list of the rest";

	// Removal hands the container to the removed registry and takes it off
	// its modified list (the last entry moves into the gap).
	EXPECT_TRUE(objRemoveFromContainerStoreByType(GLOBALTYPE_TEAM, 2, 1, 0));
	TrackedContainer **removed = objRemovedContainers();
	ASSERT_EQ(eaSize(&removed), 1);
	EXPECT_EQ(removed[0]->container, team) << "kept, not destroyed";
	EXPECT_EQ(removed[0]->conRef.containerType, GLOBALTYPE_TEAM);
	EXPECT_EQ(removed[0]->conRef.containerID, 2u);
	teams = objModifiedContainers(GLOBALTYPE_TEAM);
	ASSERT_EQ(eaSize(&teams), 1);
	EXPECT_EQ(teams[0]->container, quiet);
	// A ref the registry holds is not taken again unless forced.
	Container *twin = objCopyContainer(team, 0, "twin");
	Container *caller = twin;
	EXPECT_FALSE(objRegisterRemovedContainer(&caller, 0));
	EXPECT_EQ(caller, twin) << "the caller keeps it";
	EXPECT_TRUE(objRegisterRemovedContainer(&caller, 1));
	EXPECT_EQ(caller, nullptr);
	EXPECT_EQ(count(objRemovedContainers()), 2);
	TrackedContainer **taken = objTakeRemovedContainers();
	EXPECT_EQ(eaSize(&taken), 2);
	EXPECT_EQ(count(objRemovedContainers()), 0);
	for (TrackedContainer *t : std::vector<TrackedContainer *>(taken, taken + eaSize(&taken))) {
		objDestroyContainer(t->container, __FILE__, __LINE__);
		tsmpFree(objTrackedContainerPool(), t);
	}
	eaDestroy(&taken);

	// A refused add leaves one copy per type and id.
	int before = objInvalidContainerCount();
	Guild *dup = guild(3);
	EXPECT_EQ(objAddExistingContainerToRepository(GLOBALTYPE_ENTITYSAVEDPET, 0, dup), nullptr);
	EXPECT_EQ(objAddExistingContainerToRepository(GLOBALTYPE_ENTITYSAVEDPET, 0, dup), nullptr);
	ASSERT_EQ(objInvalidContainerCount(), before + 1);
	Container *invalid = objGetInvalidContainer(before);
	EXPECT_EQ(invalid->containerID, 3u);
	EXPECT_FALSE(invalid->flags & CONTAINER_FLAG_DETACHED);
	EXPECT_NE(invalid->containerData, (void *)dup) << "a copy";
	StructDestroy(parse_DelGuild, dup);
	gContainerSource.sourcePath = savedSource;
}

TEST(ObjContainerDeleted, StoreWalksCrossStoresHoldTheirLockAndGiveUnpackedOnesFirst)
{
	objRemoveAllContainers();
	for (int type : {GLOBALTYPE_GUILD, GLOBALTYPE_TEAM})
		if (!objFindContainerSchema(type)) {
			ASSERT_NE(objRegisterNativeSchema(type, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
		}
	ContainerStore *teams = objGetOrCreateContainerStore(GLOBALTYPE_TEAM);
	std::vector<Container *> made;
	for (int i = 1; i <= 4; i++) {
		Container *c = (Container *)tsmpAlloc(objContainerPool());
		memset(c, 0, sizeof(*c));
		c->schema = teams->schema;
		if (i % 2)
			c->containerData = guild(i); // 1 and 3 unpacked, 2 and 4 packed
		ASSERT_TRUE(objAddToContainerStore(teams, c, i, 0, 0));
		made.push_back(c);
	}
	Container *g = objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, guild(7));
	ASSERT_NE(g, nullptr);

	objSetStoreLocksEnabled(1);
	ContainerStoreIterator it;
	ASSERT_TRUE(objStoreIterInitAllTypes(&it, 1, 1));
	EXPECT_EQ(objHeldStoreLockCount(), 1) << "the walk holds its store's lock";
	std::vector<Container *> walked;
	while (Container *c = objStoreIterNext(&it, 1, 1))
		walked.push_back(c);
	EXPECT_EQ(objHeldStoreLockCount(), 0) << "released at the end";
	// Guild (24) after Team (23).
	std::vector<Container *> expected = made;
	expected.push_back(g);
	EXPECT_EQ(walked, expected);

	walked.clear();
	ASSERT_TRUE(objStoreIterInit(GLOBALTYPE_TEAM, &it, 0, 1));
	while (Container *c = objStoreIterNextLoadedFirst(&it, 0, 1))
		walked.push_back(c);
	EXPECT_EQ(walked, (std::vector<Container *>{made[0], made[2], made[1], made[3]}));
	EXPECT_EQ(objHeldStoreLockCount(), 0);
	// With every container unpacked one pass does it.
	walked.clear();
	ASSERT_TRUE(objStoreIterInit(GLOBALTYPE_GUILD, &it, 1, 1));
	while (void *s = objStoreIterNextLoadedFirstStruct(&it, 1, 1))
		walked.push_back((Container *)s);
	EXPECT_EQ(walked, (std::vector<Container *>{(Container *)g->containerData}));
	EXPECT_EQ(objHeldStoreLockCount(), 0);

	ASSERT_TRUE(objStoreIterInitAtID(GLOBALTYPE_TEAM, 3, &it, 0, 1));
	EXPECT_EQ(objStoreIterNext(&it, 0, 1), made[2]);
	objStoreIterDone(&it);
	EXPECT_FALSE(objStoreIterInitAtID(GLOBALTYPE_TEAM, 30, &it, 1, 1));
	EXPECT_EQ(objHeldStoreLockCount(), 0);
	objSetStoreLocksEnabled(0);
	objRemoveAllContainers();
}

TEST(ObjContainerDeleted, GettersUnpackOnDemandAndCountIt)
{
	if (!objFindContainerSchema(GLOBALTYPE_GUILD)) {
		ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	}
	Container *c = objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, guild(41, 12));
	ASSERT_NE(c, nullptr);
	objUnloadContainer(c);
	ASSERT_EQ(c->containerData, nullptr) << "packed";
	ASSERT_NE(c->fileData, nullptr);
	int live = objGetLiveUnpackCount(GLOBALTYPE_GUILD);
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 41, 0, 0, 0), c);
	EXPECT_EQ(c->containerData, nullptr) << "not asked to unpack";
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 41, 1, 0, 0), c);
	ASSERT_NE(c->containerData, nullptr);
	EXPECT_EQ(((Guild *)c->containerData)->size, 12);
	EXPECT_EQ(objGetLiveUnpackCount(GLOBALTYPE_GUILD), live + 1);
	EXPECT_EQ(c->fileData, nullptr) << "the store keeps no file data";
	// Deleted containers count apart. The store's deleted index holds
	// structs, so the move does not unload.
	ASSERT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_GUILD, 41, 0));
	EXPECT_NE(c->containerData, nullptr);
	objUnloadContainer(c);
	int deleted = objGetDeletedUnpackCount(GLOBALTYPE_GUILD);
	EXPECT_EQ(objGetDeletedContainerEx(GLOBALTYPE_GUILD, 41, 1, 0, 0), c);
	EXPECT_NE(c->containerData, nullptr);
	EXPECT_EQ(objGetDeletedUnpackCount(GLOBALTYPE_GUILD), deleted + 1);
	EXPECT_TRUE(objRemoveFromDeletedContainersByType(GLOBALTYPE_GUILD, 41, 0, 0));
	// Without such an index a container is unloaded as it moves.
	if (!objFindContainerSchema(GLOBALTYPE_ACCOUNT)) {
		ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_ACCOUNT, parse_DelGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	}
	Container *a = objAddExistingContainerToRepository(GLOBALTYPE_ACCOUNT, 0, guild(42, 3));
	ASSERT_NE(a, nullptr);
	ASSERT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_ACCOUNT, 42, 0));
	EXPECT_EQ(a->containerData, nullptr);
	EXPECT_NE(a->fileData, nullptr);
	UnloadOnCachedDelete = 0;
	ASSERT_TRUE(objUndeleteContainer(GLOBALTYPE_ACCOUNT, 42, NULL));
	ASSERT_NE(objGetContainerEx(GLOBALTYPE_ACCOUNT, 42, 1, 0, 0), nullptr);
	ASSERT_TRUE(objMoveContainerToDeleted(GLOBALTYPE_ACCOUNT, 42, 0));
	EXPECT_NE(a->containerData, nullptr) << "the option is off";
	UnloadOnCachedDelete = 1;
}
