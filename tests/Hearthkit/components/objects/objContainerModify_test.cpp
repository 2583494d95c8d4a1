// Changing containers by path operations: the indices a change touches (and
// only those) lose and regain the element once, failures stop the apply,
// and the commit records (once, batched, before and after, patterns,
// filters) hear about the operations they take.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objIndex.h"
#include "objPath.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// The key is id; size and rank each get an index in the first test, and motto gets none.
struct Band {
	int id;
	int size;
	int rank;
	char *motto;
};
// clang-format off
ParseTable parse_ModBand[] = {
	{ "ModBand", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Band), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Band, id), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Band, size), 0, NULL, 0, NULL },
	{ "rank", TOK_INT_X, offsetof(Band, rank), 0, NULL, 0, NULL },
	{ "motto", TOK_STRING_X | TOK_INDIRECT, offsetof(Band, motto), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	// googletest runs this once before the first test, so the pools and the registry exist before
	// a container is made. The table gets its name and size here, before bands() registers a
	// schema from it.
	void SetUp() override
	{
		hkParserTestSetUp();
		ObjectPathInitPools();
		objContainerRegistryInit();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_ModBand, sizeof(Band), "ModBand", NULL, __FILE__, 0);
	}
};
// Initialised before main, so the environment is known when the tests start. googletest owns the
// object from here on and deletes it; nothing here may free it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objmod_");

// Can be called repeatedly: the schema is registered on the first call only, and each test asks
// for the store of the same type. Containers, indices and commit records made by an earlier test
// are therefore still there, which is why the tests use separate ids (1 to 3, 10, 20).
ContainerStore *bands()
{
	if (!objFindContainerSchema(GLOBALTYPE_GUILD))
		objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_ModBand, NULL, NULL, NULL, NULL, 0);
	return objGetOrCreateContainerStore(GLOBALTYPE_GUILD);
}

// The id is given through the key field of the struct; the id argument of the add call stays 0.
// The struct is handed over to the repository and is not freed here.
Container *band(int id, int size, int rank)
{
	Band *b = (Band *)StructCreate(parse_ModBand);
	b->id = id;
	b->size = size;
	b->rank = rank;
	return objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, b);
}

// Walks the index forward and collects ids, so one comparison checks both which elements are in it
// and their order by the indexed column. An iterator that cannot start gives an empty list.
std::vector<int> idsIn(ObjectIndex *index)
{
	std::vector<int> out;
	ObjectIndexIterator it;
	if (objIndexIteratorInit(index, &it, OBJINDEX_FORWARD))
		while (void *e = objIndexIteratorNext(&it))
			out.push_back(((Band *)e)->id);
	return out;
}

// Shared by all record functions, so the order of entries is the order of calls across records.
// Clear it before each change whose calls are to be compared.
std::vector<std::string> gCalls;
// Builds one entry per call, for example "B .size .rank .size" for a call with three operations.
// That makes a batched call distinguishable from three single ones.
std::string describe(const char *who, ObjectPathOperation **ops)
{
	std::string s = who;
	for (int i = 0; i < eaSize(&ops); i++)
		s += std::string(" ") + ops[i]->path;
	return s;
}
void recordA(Container *, ObjectPathOperation **ops)
{
	gCalls.push_back(describe("A", ops));
}
void recordB(Container *, ObjectPathOperation **ops)
{
	gCalls.push_back(describe("B", ops));
}
void recordC(Container *, ObjectPathOperation **ops)
{
	gCalls.push_back(describe("C", ops));
}
void recordBefore(Container *, ObjectPathOperation **ops)
{
	gCalls.push_back(describe("before", ops));
}
// True lets the operation through to the record. The compared path includes its leading dot.
bool notRank(Container *, ObjectPathOperation *op)
{
	return strcmp(op->path, ".rank") != 0;
}

// The index is free: a write lock can be taken at once.
bool unlocked(ObjectIndex *index)
{
	// The result is true in every case and only lets the call stand inside EXPECT_TRUE; a lock
	// still held would show in the lock call itself.
	objIndexLockWrite(index);
	objIndexUnlockWrite(index);
	return true;
}

} // namespace

TEST(ObjContainerModify, ChangesMoveElementsOnlyInTheIndicesTheyTouch)
{
	objSetStoreLocksEnabled(0);
	ContainerStore *store = bands();
	ObjectIndex *bySize = objStoreAddIndex(store, ".size", NULL);
	ObjectIndex *byRank = objStoreAddIndex(store, ".rank", NULL);
	ASSERT_TRUE(bySize && byRank);
	// Ranks fall while sizes rise, so the two indices hold the same elements in opposite order and
	// cannot be mistaken for each other.
	Container *a = band(1, 10, 3), *b = band(2, 20, 2), *c = band(3, 30, 1);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(idsIn(bySize), (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(idsIn(byRank), (std::vector<int>{3, 2, 1}));

	EXPECT_TRUE(objModifyContainer(a, "set .size = 25\n"));
	EXPECT_EQ(((Band *)a->containerData)->size, 25);
	// Size 25 puts element 1 between 20 and 30, hence 2, 1, 3. The rank order must stay as it was.
	EXPECT_EQ(idsIn(bySize), (std::vector<int>{2, 1, 3}));
	EXPECT_EQ(idsIn(byRank), (std::vector<int>{3, 2, 1}));
	// Two changes of one column: out once, in once.
	EXPECT_TRUE(objModifyContainer(c, "set .size = 5\nset .size = 15\n"));
	// The last value counts: sizes are now 15, 20 and 25 for ids 3, 2 and 1. The count of three
	// rules out an element inserted twice or lost.
	EXPECT_EQ(idsIn(bySize), (std::vector<int>{3, 2, 1}));
	EXPECT_EQ(objIndexGetCount(bySize), 3u);
	// A column no index lies under.
	EXPECT_TRUE(objModifyContainer(b, "set .motto = \"onward\"\n"));
	EXPECT_STREQ(((Band *)b->containerData)->motto, "onward");
	EXPECT_EQ(objIndexGetCount(bySize), 3u);
	EXPECT_EQ(objIndexGetCount(byRank), 3u);
	EXPECT_TRUE(unlocked(bySize) && unlocked(byRank));
	// A path that does not resolve stops the apply; what ran stays and the
	// indices hold every element in order.
	EXPECT_FALSE(objModifyContainer(b, "set .rank = 9\nset .nothing = 1\nset .size = 1\n"));
	// The first operation ran and the third, behind the failing one, did not: rank is 9 but size
	// is still 20. With ranks 1, 3 and 9 the order by rank becomes 3, 1, 2.
	EXPECT_EQ(((Band *)b->containerData)->rank, 9);
	EXPECT_EQ(((Band *)b->containerData)->size, 20);
	EXPECT_EQ(idsIn(byRank), (std::vector<int>{3, 1, 2}));
	EXPECT_EQ(idsIn(bySize), (std::vector<int>{3, 2, 1}));
	EXPECT_TRUE(unlocked(byRank));
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objModifyContainer(b, "set .size\n")) << "no value";
		EXPECT_EQ(idsIn(bySize), (std::vector<int>{3, 2, 1}));
	}
	EXPECT_FALSE(objModifyContainer(nullptr, "set .size = 1\n"));
	EXPECT_FALSE(objModifyContainer(b, nullptr));

	// The two-call form for callers that apply operations themselves.
	ObjectPathOperation **ops = NULL;
	// Remove, apply, insert must run in this order. If rank changed while the element was still in
	// byRank, its place there would no longer fit its value. The paths list carries what the
	// remove call found over to the insert call.
	ASSERT_TRUE(objPathParseOperations(parse_ModBand, "set .rank = 0\n", &ops));
	ObjectPath **paths = NULL;
	EXPECT_TRUE(objUpdateIndexRemove(b, ops, &paths));
	// Between the two calls only the index over .rank lacks the element; the one over .size still
	// has all three.
	EXPECT_EQ(objIndexGetCount(byRank), 2u);
	EXPECT_EQ(objIndexGetCount(bySize), 3u);
	EXPECT_TRUE(objPathApplyOperations(parse_ModBand, b->containerData, ops, NULL));
	EXPECT_TRUE(objUpdateIndexInsert(b, ops, &paths));
	EXPECT_EQ(eaSize(&paths), 0) << "the caller's list is emptied";
	// Rank 0 now comes before 1 and 3, so element 2 moves from last to first.
	EXPECT_EQ(idsIn(byRank), (std::vector<int>{2, 3, 1}));
	EXPECT_TRUE(unlocked(byRank));
	Container *copy = objCopyContainer(b, 1, "copy");
	EXPECT_FALSE(objUpdateIndexRemove(copy, ops, NULL)) << "a detached copy";
	objDestroyContainer(copy, __FILE__, __LINE__);
	// The operations are destroyed one by one before the array that lists them, since the array is
	// the only way to reach them.
	for (int i = 0; i < eaSize(&ops); i++)
		objPathOperationDestroy(ops[i]);
	eaDestroy(&ops);
	eaDestroy(&paths);
}

TEST(ObjContainerModify, CommitRecordsHearTheOperationsTheyTake)
{
	ContainerStore *store = bands();
	ASSERT_NE(store, nullptr);
	Container *d = band(10, 1, 1);
	ASSERT_NE(d, nullptr);
	// The three numbers after the pattern are once, batched and before; the last argument is the
	// filter. Nothing in these tests takes the records out again, so they also hear the changes of
	// the next test.
	objRegisterCommitCallback(GLOBALTYPE_GUILD, recordA, ".*", 1, 0, 0, NULL);     // once, after
	objRegisterCommitCallback(GLOBALTYPE_GUILD, recordB, ".size", 0, 1, 0, NULL);  // batched
	objRegisterCommitCallback(GLOBALTYPE_GUILD, recordB, ".r*k", 0, 1, 0, NULL);   // batched, same function
	objRegisterCommitCallback(GLOBALTYPE_GUILD, recordC, "*", 0, 0, 0, notRank);  // filtered
	objRegisterGlobalCommitCallback(recordBefore, "*", 0, 1);
	objRegisterCommitCallback(GLOBALTYPE_PREFSTORE, recordA, "*", 0, 0, 0, NULL); // no schema: nothing

	gCalls.clear();
	EXPECT_TRUE(objModifyContainer(d, "set .size = 2\nset .rank = 3\nset .size = 4\n"));
	std::vector<std::string> expected = {
		"before .size", "before .rank", "before .size", // the global record, before the change
		"A .size",                                      // once: the first only
		"C .size", "C .size",                           // the filter leaves .rank out
		"B .size .rank .size",                          // one call for both records, in operation order
	};
	// The comparison covers the order too: the batched call comes after the unbatched ones.
	EXPECT_EQ(gCalls, expected);

	// A failing apply: the before-records heard it, the after-records not.
	gCalls.clear();
	EXPECT_FALSE(objModifyContainer(d, "set .rank = 1\nset .nope = 2\n"));
	// The before-record is told of .nope although that path does not resolve, so hearing an
	// operation there is no proof that it was applied.
	EXPECT_EQ(gCalls, (std::vector<std::string>{"before .rank", "before .nope"}));
	gCalls.clear();
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objModifyContainer(d, "set .rank = 1\nset .size\n"));
	}
	EXPECT_TRUE(gCalls.empty()) << "a text that does not parse notifies nobody";
	EXPECT_EQ(((Band *)d->containerData)->rank, 1) << "and changes nothing (the failed apply before left 1)";

	// Direct notification: a record registered twice under one batched
	// function gets an operation both took twice.
	ObjectPathOperation **ops = NULL;
	ASSERT_TRUE(objPathParseOperations(parse_ModBand, "set .rank = 5\n", &ops));
	gCalls.clear();
	objRegisterCommitCallback(GLOBALTYPE_GUILD, recordB, "*", 0, 1, 0, NULL);
	EXPECT_TRUE(objContainerCommitNotify(d, ops, 0));
	// The path .rank matches both ".r*k" and the new "*" of recordB, but not its ".size", so it
	// appears twice in one call. The filter keeps C out, and the last argument 0 of the notify
	// call leaves the before-record out.
	EXPECT_EQ(gCalls, (std::vector<std::string>{"A .rank", "B .rank .rank"}));
	Container *copy = objCopyContainer(d, 1, "copy");
	EXPECT_FALSE(objContainerCommitNotify(copy, ops, 0));
	EXPECT_FALSE(objContainerCommitNotify(d, NULL, 0));
	objDestroyContainer(copy, __FILE__, __LINE__);
	for (int i = 0; i < eaSize(&ops); i++)
		objPathOperationDestroy(ops[i]);
	eaDestroy(&ops);
}

TEST(ObjContainerModify, ASuccessfulChangeMarksTheContainerModified)
{
	ContainerStore *store = bands();
	ASSERT_NE(store, nullptr);
	// The path is set to a string literal, which must not be freed, so the old pointer is kept and
	// put back at the end.
	char *saved = gContainerSource.sourcePath;
	gContainerSource.sourcePath = (char *)"modsource";
	Container *e = band(20, 1, 1);
	ASSERT_NE(e, nullptr);
	// Clearing the flag first makes the checks below depend on the two modify calls alone,
	// whatever adding the container did to it.
	e->flags &= ~CONTAINER_FLAG_MODIFIED_TRACKED;
	EXPECT_FALSE(objModifyContainer(e, "set .nope = 1\n"));
	EXPECT_FALSE(e->flags & CONTAINER_FLAG_MODIFIED_TRACKED) << "a failed change is not saved";
	EXPECT_TRUE(objModifyContainer(e, "set .size = 2\n"));
	EXPECT_TRUE(e->flags & CONTAINER_FLAG_MODIFIED_TRACKED);
	gContainerSource.sourcePath = saved;
}
