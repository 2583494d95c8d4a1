// The container store: ids, adds refused for taken ids, lookups, counts,
// walks, the callbacks of an add and the object database's root paths.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_parserenv.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "GenericWorkerThread.h"
#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objSchema.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "threadsafememorypool.h"

namespace {

// The one data struct behind all container types registered here, from teams to error tracker
// entries. Its id is the table's key field: an add reads the container's id from it, or writes a
// newly chosen one into it.
struct Team {
	int id;
	int size;
};
// clang-format off
ParseTable parse_StoreTeam[] = {
	{ "StoreTeam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Team), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Team, id), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Team, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	// Runs before the first test, so the parser, the container pool and the table info are ready
	// when a test registers a schema or creates a struct. Schemas are left to the tests, since the
	// first one checks that a type's store does not exist at once.
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_StoreTeam, sizeof(Team), "StoreTeam", NULL, __FILE__, 0);
	}
};
// The test library takes ownership of the environment, so nothing here may delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
// A refused add is logged.
HkLogWriterIn *const kLogs = hkLogWriterIn("objcon_");

// An id of 0 leaves the choice of id to the add. Once an add succeeds the struct belongs to the
// container; after a refused objAddExistingContainerToRepository the caller still has to destroy
// it.
Team *team(int id)
{
	Team *t = (Team *)StructCreate(parse_StoreTeam);
	t->id = id;
	return t;
}

// Both add callbacks write to this one list, so a single comparison checks their order as well as
// their number.
std::vector<std::string> gAdded;
void schemaAdded(Container *c, void *s)
{
	// The second argument must be the container's own data; if it is not, the entry gets a " ?"
	// and the comparison in the test fails.
	gAdded.push_back("schema " + std::to_string(c->containerID) + (s == c->containerData ? "" : " ?"));
}
void storeAdded(Container *c, void *)
{
	gAdded.push_back("store " + std::to_string(c->containerID));
}

} // namespace

// Needs a Team type nobody has touched yet: it expects no store at the start and exactly two
// containers after its adds.
TEST(ObjContainer, AddsFindsCountsAndWalks)
{
	ContainerSchema *schema =
		objRegisterNativeSchema(GLOBALTYPE_TEAM, parse_StoreTeam, NULL, NULL, NULL, schemaAdded, 0);
	ASSERT_NE(schema, nullptr);
	EXPECT_EQ(objFindContainerStore(GLOBALTYPE_TEAM), nullptr) << "made on first use";
	// Setting the callback counts as first use: the find that returned null just before now
	// returns a store.
	objStoreSetAddCallback(GLOBALTYPE_TEAM, storeAdded);
	ContainerStore *store = objFindContainerStore(GLOBALTYPE_TEAM);
	ASSERT_NE(store, nullptr);
	EXPECT_EQ(objGetOrCreateContainerStore(GLOBALTYPE_TEAM), store);

	// Four cases of key against asked id. Key 5 with none asked keeps 5; key 0 with none asked
	// gets the last id plus one, 5 + 1 = 6; a second key 5 is refused; key 0 with 40 asked is
	// refused.
	Team *t5 = team(5), *tNew = team(0), *tDup = team(5), *tAsked = team(0);
	Container *c5 = objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 0, t5);
	ASSERT_NE(c5, nullptr);
	EXPECT_EQ(c5->containerID, 5u);
	EXPECT_EQ(c5->schema, schema);
	Container *cNew = objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 0, tNew);
	ASSERT_NE(cNew, nullptr);
	EXPECT_EQ(tNew->id, 6) << "the new id is written into the key";
	EXPECT_EQ(objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 0, tDup), nullptr) << "id 5 is taken";
	// A struct with id 0 cannot take another asked-for id.
	EXPECT_EQ(objAddExistingContainerToRepository(GLOBALTYPE_TEAM, 40, tAsked), nullptr);
	// For each container the schema's callback runs before the store's, and the two refused adds
	// call neither.
	EXPECT_EQ(gAdded, (std::vector<std::string>{"schema 5", "store 5", "schema 6", "store 6"}));

	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_TEAM, 5, 1, 0, 0), c5);
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_TEAM, 7, 1, 0, 0), nullptr);
	// Guild is not registered in this program, so it stands for a type without a store: lookups
	// give null, counts give 0 and a walk does not start.
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_GUILD, 5, 1, 0, 0), nullptr);
	EXPECT_TRUE(objContainerExists(GLOBALTYPE_TEAM, 6));
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_TEAM), 2);
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_GUILD), 0);
	EXPECT_GT(objGetNewContainerID(store), 6u);

	ContainerStoreIterator it;
	ASSERT_TRUE(objStoreIterInit(GLOBALTYPE_TEAM, &it, 0, 1));
	std::vector<Container *> walked;
	while (Container *c = objStoreIterNext(&it, 0, 1))
		walked.push_back(c);
	objStoreIterDone(&it);
	EXPECT_EQ(walked, (std::vector<Container *>{c5, cNew}));
	// A failed init still leaves the iterator fit to be stepped; the next call gives null at once.
	EXPECT_FALSE(objStoreIterInit(GLOBALTYPE_GUILD, &it, 0, 1));
	EXPECT_EQ(objStoreIterNext(&it, 0, 1), nullptr);

	// Unlocking sets the caller's pointer to null, so it is handed a second pointer instead of c5
	// itself.
	Container *held = c5;
	objUnlockContainer(&held);
	EXPECT_EQ(held, nullptr);

	// Root paths: the type's name and a decimal id.
	ParseTable *table = NULL;
	void *object = NULL;
	int column = 0;
	const char *name = GlobalTypeToName(GLOBALTYPE_TEAM);
	// The result tells how far the lookup came: 2 when the container is found, 1 when the type has
	// a store but the id names nothing in it, 0 when the type has no store, its name is unknown or
	// the id is empty. The id must be decimal to its end, so "6x" gives 1 and is not read as 6.
	EXPECT_EQ(objContainerRootPathLookup(name, "6", &table, &object, &column), 2);
	EXPECT_EQ(table, parse_StoreTeam);
	EXPECT_EQ(object, tNew);
	EXPECT_EQ(column, -1);
	EXPECT_EQ(objContainerRootPathLookup(name, "9", &table, &object, &column), 1);
	EXPECT_EQ(objContainerRootPathLookup(name, "6x", &table, &object, &column), 1);
	EXPECT_EQ(objContainerRootPathLookup(GlobalTypeToName(GLOBALTYPE_GUILD), "6", &table, &object, &column), 0);
	EXPECT_EQ(objContainerRootPathLookup(name, "", &table, &object, &column), 0);
	EXPECT_EQ(objContainerRootPathLookup("NoSuchType", "6", &table, &object, &column), 0);
	// The refused adds did not take these two structs. t5 and tNew now belong to their containers
	// and must not be destroyed here.
	StructDestroy(parse_StoreTeam, tDup);
	StructDestroy(parse_StoreTeam, tAsked);
}

TEST(ObjContainer, UnknownTypesAndTheCachedDeleteList)
{
	HkAssertRecorder rec;
	EXPECT_EQ(objAddExistingContainerToRepository(GLOBALTYPE_PREFSTORE, 0, NULL), nullptr);
	EXPECT_EQ(rec.contains("Invalid container type: 51"), 1);
	EXPECT_EQ(objGetOrCreateContainerStore(GLOBALTYPE_PREFSTORE), nullptr);
	EXPECT_EQ(objCreateContainerStore(NULL, NULL, 8, 0, 0, 0), nullptr);
	// Team's schema was registered by the test above, which has to run first in the same process.
	ContainerStore *store = objGetOrCreateContainerStore(GLOBALTYPE_TEAM);
	ASSERT_NE(store, nullptr);
	// A non-zero asDeleted adds to the cached-delete list with that time.
	Container *c = (Container *)tsmpAlloc(objContainerPool());
	// The container is built by hand from pool memory, so it is cleared before its schema is set;
	// no field may keep a stray value when the store reads it.
	memset(c, 0, sizeof(*c));
	c->schema = store->schema;
	EXPECT_TRUE(objAddToContainerStore(store, c, 0, 0, 1234));
	// The invalid type reported above is recorded as a message but does not count as an assert, so
	// the total is still 0.
	EXPECT_EQ(rec.asserts(), 0);
	// The cached-delete list is apart from the live containers: the same id is found in the one
	// and missing from the other.
	EXPECT_TRUE(objDeletedContainerExists(GLOBALTYPE_TEAM, c->containerID));
	EXPECT_FALSE(objContainerExists(GLOBALTYPE_TEAM, c->containerID));
	EXPECT_EQ(objGetContainerDeleteTime(GLOBALTYPE_TEAM, c->containerID), 1234u);
	EXPECT_TRUE(objRemoveFromDeletedContainersEx(store, c->containerID, 0, 0));
}

namespace {
struct StateCall {
	int oldState, newState, ownerType, ownerID;
};
std::vector<StateCall> gStateCalls;
void stateChanged(Container *c, int state, int ownerType, int ownerID)
{
	// The old state is read from meta during the call. If meta were updated before the callback,
	// oldState would equal newState and the checks on it would fail.
	gStateCalls.push_back({c->meta.containerState, state, ownerType, ownerID});
}
} // namespace

// Adders make containers this program's; a state change keeps the owned
// count and calls back while meta holds the old values; a detached copy
// takes the values without either.
TEST(ObjContainer, StateChangesCountOwnedContainers)
{
	// The copy test below uses the same type, so whichever runs first registers it.
	if (!objFindContainerSchema(GLOBALTYPE_AUCTIONLOT))
		objRegisterNativeSchema(GLOBALTYPE_AUCTIONLOT, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	// Set before the add, because the add itself changes the state from unknown to owned and that
	// call is checked too.
	objSetContainerStateCallback(stateChanged);
	gStateCalls.clear();
	Container *c = objAddExistingContainerToRepository(GLOBALTYPE_AUCTIONLOT, 0, team(31));
	ASSERT_NE(c, nullptr);
	ContainerStore *store = objFindContainerStore(GLOBALTYPE_AUCTIONLOT);
	EXPECT_EQ(c->meta.containerState, CONTAINERSTATE_OWNED);
	EXPECT_EQ(c->meta.containerOwnerType, (int)GetAppGlobalType());
	// Counts the whole store, so no earlier test may leave an owned AuctionLot container behind.
	EXPECT_EQ(store->ownedCount, 1);
	ASSERT_EQ(gStateCalls.size(), 1u);
	EXPECT_EQ(gStateCalls[0].oldState, CONTAINERSTATE_UNKNOWN);

	// The add has left the container owned with a count of 1. Owned to owned must not count twice,
	// leaving owned gives 0, going from one copy state to another must not drop to -1, owning
	// again gives 1 and unknown gives 0. The callback comes at each step, even when the state
	// stays the same.
	struct {
		int state;
		int owned;
	} steps[] = {{CONTAINERSTATE_OWNED, 1}, {CONTAINERSTATE_DB_COPY, 0}, {CONTAINERSTATE_SUBSCRIBED_COPY, 0},
		{CONTAINERSTATE_OWNED, 1}, {CONTAINERSTATE_UNKNOWN, 0}};
	for (const auto &s : steps) {
		int before = c->meta.containerState;
		gStateCalls.clear();
		EXPECT_TRUE(objChangeContainerState(c, s.state, GLOBALTYPE_TEAM, 77));
		EXPECT_EQ(store->ownedCount, s.owned) << before << " -> " << s.state;
		ASSERT_EQ(gStateCalls.size(), 1u);
		EXPECT_EQ(gStateCalls[0].oldState, before);
		EXPECT_EQ(gStateCalls[0].newState, s.state);
		EXPECT_EQ(c->meta.containerOwnerID, 77);
	}
	// Changes only the owner; the state stays at unknown, where the last step left it.
	objSetContainerOwner(c, GLOBALTYPE_GUILD, 5);
	EXPECT_EQ(c->meta.containerOwnerType, (int)GLOBALTYPE_GUILD);
	EXPECT_EQ(c->meta.containerState, CONTAINERSTATE_UNKNOWN);

	Container *copy = objCopyContainer(c, 1, "state test");
	ASSERT_NE(copy, nullptr);
	gStateCalls.clear();
	EXPECT_TRUE(objChangeContainerState(copy, CONTAINERSTATE_OWNED, GLOBALTYPE_TEAM, 1));
	EXPECT_EQ(copy->meta.containerState, CONTAINERSTATE_OWNED);
	// The last step brought the count to 0, and making the copy owned must not raise it.
	EXPECT_EQ(store->ownedCount, 0) << "a detached copy is no store's";
	EXPECT_TRUE(gStateCalls.empty());
	objDestroyContainer(copy, __FILE__, __LINE__);

	// A stored container of a type without store changes nothing.
	Container orphan = {};
	// Zeroed flags mean it is not detached, so the change needs the type's store. PrefStore has no
	// schema here and therefore gets none.
	orphan.containerType = GLOBALTYPE_PREFSTORE;
	EXPECT_FALSE(objChangeContainerState(&orphan, CONTAINERSTATE_OWNED, GLOBALTYPE_TEAM, 1));
	EXPECT_EQ(orphan.meta.containerState, CONTAINERSTATE_UNKNOWN);
	// The callback outlives the test, so it is taken out again before other tests add containers.
	objSetContainerStateCallback(NULL);
}

// A copy has its own struct and packed data; meta is not copied; destroying
// it leaves the original whole.
TEST(ObjContainer, CopiesOwnTheirDataAndDestroyAlone)
{
	if (!objFindContainerSchema(GLOBALTYPE_AUCTIONLOT))
		objRegisterNativeSchema(GLOBALTYPE_AUCTIONLOT, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	Team *t = team(0);
	t->size = 12;
	Container *c = objAddExistingContainerToRepository(GLOBALTYPE_AUCTIONLOT, 0, t);
	ASSERT_NE(c, nullptr);
	// Five bytes are four letters and the ending zero. The size counts that zero too, so the
	// copied bytes can be compared as a string.
	c->fileData = (char *)memTrackMalloc(5, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(c->fileData, "abcd", 5);
	c->fileSize = 5;
	c->fileChecksum = 0x1234;
	// Both kinds of copy get their own data; only the detached flag tells them apart.
	for (int detached : {0, 1}) {
		Container *copy = objCopyContainer(c, detached, "copy test");
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(copy->containerID, c->containerID);
		EXPECT_EQ(copy->containerType, c->containerType);
		EXPECT_EQ((copy->flags & CONTAINER_FLAG_DETACHED) != 0, detached != 0);
		// The add left the original owned, so unknown here shows that the state did not come
		// along.
		EXPECT_EQ(copy->meta.containerState, CONTAINERSTATE_UNKNOWN);
		ASSERT_NE(copy->containerData, nullptr);
		EXPECT_NE(copy->containerData, c->containerData);
		EXPECT_EQ(((Team *)copy->containerData)->size, 12);
		EXPECT_EQ(((Team *)copy->containerData)->id, (int)c->containerID);
		ASSERT_NE(copy->fileData, nullptr);
		EXPECT_NE(copy->fileData, c->fileData);
		EXPECT_STREQ(copy->fileData, "abcd");
		EXPECT_EQ(copy->fileChecksum, 0x1234u);
		objDestroyContainer(copy, __FILE__, __LINE__);
	}
	// Both copies are gone by now. Had one shared its struct or packed data with the original,
	// these reads would touch freed memory.
	EXPECT_EQ(((Team *)c->containerData)->size, 12);
	EXPECT_STREQ(c->fileData, "abcd");
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_AUCTIONLOT, c->containerID, 1, 0, 0), c);
}

// With CrashOnPlayerLeaveMap a player container's destruction asserts.
TEST(ObjContainer, PlayerContainersAssertOnDestroyWhenAsked)
{
	if (!objFindContainerSchema(GLOBALTYPE_ENTITYPLAYER))
		objRegisterNativeSchema(GLOBALTYPE_ENTITYPLAYER, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	for (int crash : {0, 1}) {
		// What gets destroyed is a detached copy; the container added to the store stays there in
		// both rounds.
		Container *c = objCopyContainer(objAddExistingContainerToRepository(GLOBALTYPE_ENTITYPLAYER, 0, team(0)), 1, "p");
		ASSERT_NE(c, nullptr);
		// A new recorder for each round keeps the counts apart: 0 with the switch off, 1 with it
		// on.
		HkAssertRecorder rec;
		CrashOnPlayerLeaveMap = (uint8_t)crash;
		objDestroyContainer(c, __FILE__, __LINE__);
		// The switch is global, so it goes back to 0 right after the destroy and before any later
		// container is destroyed.
		CrashOnPlayerLeaveMap = 0;
		EXPECT_EQ(rec.contains("Asserting because of CrashOnPlayerLeaveMap"), crash);
	}
}

namespace {
// Kept global because untilTwo does not use its argument; it has to be set to 0 before a walk that
// uses it.
int gSeen;
void countContainer(Container *, void *userData)
{
	(*(std::vector<uint32_t> *)userData).push_back(0);
	gSeen++;
}
// Non-zero lets the walk go on. With 0 or 1 containers seen it continues, with 2 it stops.
int untilTwo(void *)
{
	return gSeen < 2;
}
} // namespace

// Containers from struct text: a new id when none is asked (the text's key
// gives way), the asked one otherwise; text that does not read and taken
// ids add nothing. Id lists and the walk over them; writing one as a file.
TEST(ObjContainer, TextAddsIdListsWalksAndFiles)
{
	if (!objFindContainerSchema(GLOBALTYPE_ACCOUNTSTUB))
		objRegisterNativeSchema(GLOBALTYPE_ACCOUNTSTUB, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	// Unlike an add of an existing struct, which keeps a key of 5 when no id is asked, the text's
	// key 9 is dropped and the empty store gives out id 1.
	Container *fresh = objAddToRepositoryFromText(GLOBALTYPE_ACCOUNTSTUB, 0, "id 9\r\nsize 3\r\n");
	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(fresh->containerID, 1u);
	EXPECT_EQ(((Team *)fresh->containerData)->id, 1);
	EXPECT_EQ(((Team *)fresh->containerData)->size, 3);
	EXPECT_EQ(fresh->meta.containerState, CONTAINERSTATE_OWNED);
	Container *asked = objAddToRepositoryFromText(GLOBALTYPE_ACCOUNTSTUB, 20, "id 20\r\nsize 4\r\n");
	ASSERT_NE(asked, nullptr);
	EXPECT_EQ(asked->containerID, 20u);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(objAddToRepositoryFromText(GLOBALTYPE_ACCOUNTSTUB, 20, "id 20\r\n"), nullptr) << "taken";
		EXPECT_EQ(objAddToRepositoryFromText(GLOBALTYPE_ACCOUNTSTUB, 21, "nosuchfield 1\r\n"), nullptr);
		EXPECT_EQ(objAddToRepositoryFromText(GLOBALTYPE_PREFSTORE, 1, "id 1\r\n"), nullptr);
		// Only the PrefStore add reports an invalid type; the taken id and the unknown field fail
		// in other ways.
		EXPECT_EQ(rec.contains("Invalid container type: "), 1);
	}
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_ACCOUNTSTUB), 2);
	EXPECT_EQ(objFindContainerStore(GLOBALTYPE_ACCOUNTSTUB)->ownedCount, 2) << "failed adds leave the count";

	// The list comes in ascending id order and belongs to the caller, who destroys it. An empty
	// list is destroyed in the same way, while a type without a store gives null.
	uint32_t *ids = objGetContainerIDList(GLOBALTYPE_ACCOUNTSTUB, 0);
	ASSERT_EQ(ea32Size(&ids), 2);
	EXPECT_EQ(ids[0], 1u);
	EXPECT_EQ(ids[1], 20u);
	ea32Destroy(&ids);
	ids = objGetContainerIDList(GLOBALTYPE_ACCOUNTSTUB, 1);
	EXPECT_EQ(ea32Size(&ids), 0);
	ea32Destroy(&ids);
	EXPECT_EQ(objGetContainerIDList(GLOBALTYPE_PREFSTORE, 0), nullptr);

	std::vector<uint32_t> seen;
	gSeen = 0;
	ForEachContainerOfTypeEx(GLOBALTYPE_ACCOUNTSTUB, countContainer, NULL, &seen, 1, 0);
	EXPECT_EQ(seen.size(), 2u);
	gSeen = 0;
	seen.clear();
	// This walk takes no type, so it also meets containers left by earlier tests; the check is
	// what holds the number at 2.
	objForEachContainer(countContainer, untilTwo, &seen, 1, 0);
	EXPECT_EQ(seen.size(), 2u) << "the check stops the walk";

	std::string dir = hkTestFolder("objcontainer");
	// The expected names below start with a slash of their own; with the folder's slash kept, the
	// path would read "//20.AccountStub.con" and not match.
	if (!dir.empty() && dir.back() == '/')
		dir.pop_back();
	// The file is called after the given name, or after the id when the name is null, followed by
	// the type's name and ".con".
	struct {
		uint32_t id;
		const char *name;
		const char *message; // the file under dir, or the failure
		bool ok;
	} writes[] = {
		{20, NULL, "/20.AccountStub.con", true},
		{20, "Named", "/Named.AccountStub.con", true},
		{999, NULL, "Failed to write container AccountStub[999]: Container does not exist", false},
	};
	for (const auto &w : writes) {
		// Receives the written path on success and the reason on failure. It is copied into a
		// std::string so that it can be freed before the checks.
		char *messages = NULL;
		EXPECT_EQ(objWriteContainerToTextFile(GLOBALTYPE_ACCOUNTSTUB, w.id, dir.c_str(), w.name, &messages) != 0, w.ok);
		std::string got = messages ? messages : "";
		estrDestroy(&messages);
		if (w.ok) {
			EXPECT_EQ(got, dir + w.message);
			std::string content = hkReadWholeFile((dir + w.message).c_str());
			EXPECT_NE(content.find("size 4"), std::string::npos) << content;
		} else {
			EXPECT_EQ(got, w.message);
		}
	}
}

// Object locks: nothing is taken while they are off; on, a locked get keeps
// the id's one lock in the container until it is unlocked, a get of a
// missing id gives its lock back, and unlocking a container that holds none
// is reported. Store locks on change no result and are all given back.
TEST(ObjContainer, ObjectAndStoreLocksFollowTheirSwitches)
{
	if (!objFindContainerSchema(GLOBALTYPE_TICKETENTRY))
		objRegisterNativeSchema(GLOBALTYPE_TICKETENTRY, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	Container *c = objAddExistingContainerToRepository(GLOBALTYPE_TICKETENTRY, 0, team(0));
	ASSERT_NE(c, nullptr);
	uint32_t id = c->containerID;

	// The last argument asks for the object lock, which has no effect until the switch below is
	// on.
	Container *got = objGetContainerEx(GLOBALTYPE_TICKETENTRY, id, 1, 0, 1);
	EXPECT_EQ(got, c);
	EXPECT_EQ(c->lock, nullptr) << "object locks are off";
	EXPECT_EQ(objLockContainer(GLOBALTYPE_TICKETENTRY, id), nullptr);
	objUnlockContainer(&got);

	objSetObjectLocksEnabled(1);
	objSetStoreLocksEnabled(1);
	// This only finds the id's lock and does not take it: the hold count is 1, not more, after the
	// locked get further down.
	ObjectLock *lock = objGetContainerObjectLock(GLOBALTYPE_TICKETENTRY, id);
	ASSERT_NE(lock, nullptr);
	EXPECT_EQ(objGetContainerObjectLock(GLOBALTYPE_TICKETENTRY, id), lock) << "one lock per id";
	EXPECT_EQ(lock->userKind, (uint32_t)GLOBALTYPE_TICKETENTRY);
	EXPECT_EQ(lock->userId, id);

	// The locked get stores the lock in the container and raises its hold count from 0 to 1; the
	// unlock clears the field and brings the count back to 0.
	got = objGetContainerEx(GLOBALTYPE_TICKETENTRY, id, 1, 0, 1);
	ASSERT_EQ(got, c);
	EXPECT_EQ(c->lock, lock);
	EXPECT_EQ(lock->holdCount, 1);
	objUnlockContainer(&got);
	EXPECT_EQ(got, nullptr);
	EXPECT_EQ(c->lock, nullptr);
	EXPECT_EQ(lock->holdCount, 0);

	// An id can have a lock without having a container. It is fetched first so that its hold count
	// can be read once the get has failed.
	ObjectLock *missing = objGetContainerObjectLock(GLOBALTYPE_TICKETENTRY, id + 100);
	EXPECT_EQ(objGetContainerEx(GLOBALTYPE_TICKETENTRY, id + 100, 1, 0, 1), nullptr);
	EXPECT_EQ(missing->holdCount, 0) << "given back";
	// Takes the lock by id alone, without handing out the container, so it is released through the
	// lock pointer, which is set to null as well.
	ObjectLock *bare = objLockContainer(GLOBALTYPE_TICKETENTRY, id);
	EXPECT_EQ(bare, lock);
	EXPECT_EQ(lock->holdCount, 1);
	objUnlockContainerLock(&bare);
	EXPECT_EQ(bare, nullptr);
	EXPECT_EQ(lock->holdCount, 0);

	{
		HkAssertRecorder rec;
		got = objGetContainerEx(GLOBALTYPE_TICKETENTRY, id, 1, 0, 0); // no lock taken
		objUnlockContainer(&got);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		EXPECT_EQ(objGetContainerObjectLock(GLOBALTYPE_PREFSTORE, 1), nullptr);
		EXPECT_TRUE(rec.contains("Unable to find or create the container store for PrefStore."));
	}
	// An add and a lookup with store locks on; the held count of 0 after them shows that they gave
	// back what they took.
	EXPECT_NE(objAddExistingContainerToRepository(GLOBALTYPE_TICKETENTRY, 0, team(0)), nullptr);
	EXPECT_TRUE(objContainerExists(GLOBALTYPE_TICKETENTRY, id));
	EXPECT_EQ(objHeldStoreLockCount(), 0);
	// Both switches last beyond this test, so they are turned off for the tests that follow.
	objSetObjectLocksEnabled(0);
	objSetStoreLocksEnabled(0);
}

// Containers from path operations: the struct gets what the lines set, a
// new id when none is asked; an asked id must be the key the lines set, and
// a taken id adds nothing.
TEST(ObjContainer, OperationsAddContainers)
{
	if (!objFindContainerSchema(GLOBALTYPE_ERRORTRACKERENTRY))
		objRegisterNativeSchema(GLOBALTYPE_ERRORTRACKERENTRY, parse_StoreTeam, NULL, NULL, NULL, NULL, 0);
	// The cases share one store and depend on their order. The first gets id 1 and the second its
	// key 30. Asking for 31 without setting the key is refused, as is 30 the second time. The last
	// gets 30 + 1 = 31, so the refused 31 was not used up, and no operations at all still make a
	// container, with size 0.
	struct {
		uint32_t id;
		const char *operations;
		int size;      // -1: refused
		uint32_t want; // the id it gets
	} cases[] = {
		{0, "set .size = \"7\"\n", 7, 1},
		{30, "set .id = \"30\"\nset .size = \"8\"\n", 8, 30},
		{31, "set .size = \"3\"\n", -1, 0},
		{30, "set .id = \"30\"\n", -1, 0},
		{0, "", 0, 31},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.id << " " << c.operations);
		Container *made = objAddToRepositoryFromString(GLOBALTYPE_ERRORTRACKERENTRY, c.id, c.operations);
		if (c.size < 0) {
			EXPECT_EQ(made, nullptr);
			continue;
		}
		ASSERT_NE(made, nullptr);
		EXPECT_EQ(made->containerID, c.want);
		EXPECT_EQ(((Team *)made->containerData)->size, c.size);
		EXPECT_EQ(made->meta.containerState, CONTAINERSTATE_OWNED);
	}
	// Three of the five cases succeed; the refused ones must show up neither in the total nor in
	// the owned count.
	EXPECT_EQ(objCountTotalContainersWithType(GLOBALTYPE_ERRORTRACKERENTRY), 3);
	EXPECT_EQ(objFindContainerStore(GLOBALTYPE_ERRORTRACKERENTRY)->ownedCount, 3);
}
