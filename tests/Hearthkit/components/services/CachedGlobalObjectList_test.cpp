// Cached object lists: IDs and names from 1, the container type and the
// transaction button only for persisted types, the dictionary view, and the
// size limit dropping the oldest lists first.
#include "hk_test.h"

#include <string>

#include "CachedGlobalObjectList.h"
#include "ResourceInfo.h"
#include "hk_autoruns.h"

TEST(CachedGlobalObjectList, ListsKeepTheirNamesAndKnowTheirType)
{
	const char *names[] = {"Bob", "Alice", "Carol", nullptr};
	int first = CachedGlobalObjectListCreate("matching players", "EntityPlayer", names);
	EXPECT_EQ(first, 1) << "the first list of a process";
	CachedGlobalObjectList *list = CachedGlobalObjectListFind(first);
	ASSERT_NE(list, nullptr);
	EXPECT_STREQ(list->name, "1");
	EXPECT_EQ(list->ContainerType, GLOBALTYPE_ENTITYPLAYER);
	EXPECT_STREQ(list->ApplyAtransaction,
		"ServerMonTransactionOnContainerList 1 $STRING(Apply what transaction to items in this list?)");
	EXPECT_STREQ(list->DescriptiveName, "matching players");
	ASSERT_EQ(list->NumObjects, 3);
	EXPECT_STREQ(list->Links[1]->ObjName, "Alice");
	EXPECT_EQ(resGetObject("CachedGlobalObjectLists", "1"), list);
	EXPECT_EQ(CachedGlobalObjectListFindByIDString("1"), list);

	// Not a type name, and a type that is not persisted: no button.
	for (const char *dict : {"Alerts", "Controller"}) {
		int id = CachedGlobalObjectListCreate("", dict, names);
		CachedGlobalObjectList *other = CachedGlobalObjectListFind(id);
		ASSERT_NE(other, nullptr) << dict;
		EXPECT_EQ(other->ContainerType, strcmp(dict, "Alerts") ? GLOBALTYPE_CONTROLLER : GLOBALTYPE_NONE) << dict;
		EXPECT_EQ(other->ApplyAtransaction, nullptr) << dict;
	}
	EXPECT_EQ(CachedGlobalObjectListFindByIDString("77"), nullptr);
}

TEST(CachedGlobalObjectList, TheOldestGoWhenTheCacheIsFull)
{
	std::string big(4 << 20, 'x'); // a 4 MiB name
	const char *names[] = {big.c_str(), nullptr};
	int firstID = 0, lastID = 0;
	while (CachedGlobalObjectListTotalBytes() <= CACHED_GLOBAL_OBJECT_LIST_LIMIT) {
		lastID = CachedGlobalObjectListCreate("big", "", names);
		if (!firstID)
			firstID = lastID;
	}
	EXPECT_GT(CachedGlobalObjectListTotalBytes(), CACHED_GLOBAL_OBJECT_LIST_LIMIT) << "only by the newest list";
	int before = CachedGlobalObjectListCount();
	const char *small[] = {"one", nullptr};
	int id = CachedGlobalObjectListCreate("after", "", small);
	EXPECT_EQ(id, lastID + 1);
	EXPECT_LT(CachedGlobalObjectListCount(), before + 1) << "older lists were dropped";
	EXPECT_EQ(CachedGlobalObjectListFind(1), nullptr) << "the oldest go first";
	EXPECT_NE(CachedGlobalObjectListFind(lastID), nullptr);
	EXPECT_NE(CachedGlobalObjectListFind(id), nullptr);
	EXPECT_EQ(resGetObject("CachedGlobalObjectLists", "1"), nullptr);
	// After the drop the old lists alone fit the limit.
	EXPECT_LE(CachedGlobalObjectListTotalBytes() - CachedGlobalObjectListFind(id)->MySizeBytes,
		CACHED_GLOBAL_OBJECT_LIST_LIMIT);
}
