// Non-blocking walks over a store (slices, turns, restarts when the id table
// grows, the final empty visit), the search and the expression query with
// their limits, the XML-RPC query command's answers and the statistics
// commands.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"
#include "hk_printcapture.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "cmdparse.h"
#include "earray.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerPack.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "timing.h"

namespace {

// In fill() size equals id, so a lower bound on size directly names the ids a search must find.
struct Item {
	int id;
	int size;
};
// clang-format off
ParseTable parse_QueryItem[] = {
	{ "QueryItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Item, id), 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Item, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	// Only the pools, the registry and the table are prepared here. Schemas are registered by
	// fill(), on the first use of each type.
	void SetUp() override
	{
		hkParserTestSetUp();
		ObjectPathInitPools();
		objContainerRegistryInit();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_QueryItem, sizeof(Item), "QueryItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objquery_");

// A store of the type with count containers of ids first.. and size = id.
ContainerStore *fill(int type, int first, int count, int slots = 8)
{
	// May be called again for the same type: the schema is then found, and the new containers join
	// those already in the store. The growing-table test relies on this, with 4 and then 40 more
	// giving 44.
	ContainerSchema *schema = objFindContainerSchema(type);
	if (!schema)
		schema = objRegisterNativeSchema(type, parse_QueryItem, NULL, NULL, NULL, NULL, 0);
	// The slot count sets how much room the store starts with; a small one makes the id table grow
	// soon.
	ContainerStore *store = objCreateContainerStore(schema, NULL, slots, 0, 0, 0);
	for (int i = 0; i < count; i++) {
		Item *item = (Item *)StructCreate(parse_QueryItem);
		item->id = first + i;
		item->size = first + i;
		EXPECT_NE(objAddExistingContainerToRepository(type, 0, item), nullptr);
	}
	return store;
}

// What one walk has seen. A stopAfter of -1 means it does not stop early. Two walks can share one
// log, in which each visit leaves the name of its walk and the final visit adds an exclamation
// mark.
struct Walk {
	std::vector<uint32_t> seen;
	int finals = 0, restarts = 0, stopAfter = -1;
	std::string *log = nullptr;
	char name = '?';
};

// A null container is the final visit at the end of a walk. Otherwise the result decides whether
// the walk goes on: with stopAfter 3, the third visit finds 3 < 3 false and returns 0.
int visit(Container *container, NonBlockingIteratorStats *stats, void *userData)
{
	Walk *w = (Walk *)userData;
	if (!container) {
		w->finals++;
		if (w->log)
			*w->log += std::string(1, w->name) + "!";
		return 0;
	}
	w->seen.push_back(container->containerID);
	if (w->log)
		*w->log += w->name;
	// The count already includes the current container. After a restart it has to begin again too,
	// because restarted() empties the list it is compared with.
	EXPECT_EQ(stats->visited, (int)w->seen.size());
	return w->stopAfter < 0 || (int)w->seen.size() < w->stopAfter;
}

// What was seen so far must be dropped, since the walk visits those containers again and they
// would be listed twice.
void restarted(void *userData)
{
	Walk *w = (Walk *)userData;
	w->restarts++;
	w->seen.clear();
}

// The limit on ticks keeps a walk that does not end from hanging the test; the checks after it
// then fail instead.
void runWalks(int maxTicks = 1000)
{
	for (int i = 0; i < maxTicks && objNonBlockingIteratorCount(); i++)
		objNonBlockingIteratorsTick();
}

// The member initialisers save the settings before the constructor body overwrites them, and the
// destructor puts them back, even when an ASSERT leaves the test early. The skip count is saved as
// well because one test changes it.
struct Tuning {
	int msecs = NonBlockingContainerIterators_MsecsPerTick, granularity = NonBlockingContainerIterators_Granularity,
		skip = NonBlockingContainerIterators_SkipTicks;
	Tuning(int g)
	{
		NonBlockingContainerIterators_MsecsPerTick = 0; // one group per slice
		NonBlockingContainerIterators_Granularity = g;
	}
	~Tuning()
	{
		NonBlockingContainerIterators_MsecsPerTick = msecs;
		NonBlockingContainerIterators_Granularity = granularity;
		NonBlockingContainerIterators_SkipTicks = skip;
	}
};

// The order in which a walk meets the ids is not part of what is tested, so results are sorted
// before they are compared.
std::vector<uint32_t> sorted(std::vector<uint32_t> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// Counting the calls separately tells an empty result apart from a callback that did not run.
struct Done {
	std::vector<uint32_t> ids;
	int calls = 0;
};

// Copies the ids, so the result does not depend on the list after the callback returns.
void queryDone(uint32_t *ids, NonBlockingIteratorStats *, void *userData)
{
	Done *d = (Done *)userData;
	d->calls++;
	d->ids.assign(ids, ids + ea32Size(&ids));
}

// The data pointer leads to a variable of the test and is read during the ticks, not when the
// search starts. That variable has to stay alive and unchanged until the walks have run.
int bigEnough(void *structptr, void *data)
{
	return ((Item *)structptr)->size >= *(int *)data;
}

} // namespace

TEST(ObjContainerQuery, WalksTakeTurnsAndEndWithAnEmptyVisit)
{
	Tuning tuning(2);
	ContainerStore *empty = fill(GLOBALTYPE_GUILD, 1, 0);
	ASSERT_NE(empty, nullptr);
	Walk none;
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_GUILD, visit, restarted, &none));
	objNonBlockingIteratorsTick();
	EXPECT_EQ(none.finals, 1) << "an empty store ends in its first slice";
	EXPECT_EQ(objNonBlockingIteratorCount(), 0);
	EXPECT_FALSE(objStartNonBlockingIterator(GLOBALTYPE_PREFSTORE, visit, restarted, &none)) << "no store";

	fill(GLOBALTYPE_TEAM, 100, 6);
	runWalks(); // frames left out by nothing yet
	std::string log;
	Walk a, b;
	a.log = b.log = &log;
	a.name = 'a';
	b.name = 'b';
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_TEAM, visit, restarted, &a));
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_TEAM, visit, restarted, &b));
	runWalks();
	// Six containers at two per slice take three turns for each walk. The final visit has a fourth
	// turn of its own, so a! and b! come after all the containers.
	EXPECT_EQ(log, "aabbaabbaabba!b!") << "two a slice, in turns";
	EXPECT_EQ(sorted(a.seen), (std::vector<uint32_t>{100, 101, 102, 103, 104, 105}));
	EXPECT_EQ(a.finals, 1);

	// A callback that says stop ends the walk without the final visit.
	Walk stop;
	stop.stopAfter = 3;
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_TEAM, visit, restarted, &stop));
	runWalks();
	// The stop takes effect in the middle of a slice: the second slice would have had room for a
	// fourth container.
	EXPECT_EQ(stop.seen.size(), 3u);
	EXPECT_EQ(stop.finals, 0);

	// Skipped frames.
	NonBlockingContainerIterators_SkipTicks = 2;
	Walk slow;
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_TEAM, visit, restarted, &slow));
	int ticks = 0;
	// Ticks are counted until the walk is gone, with 100 as a guard against one that does not
	// finish.
	while (objNonBlockingIteratorCount() && ticks < 100) {
		objNonBlockingIteratorsTick();
		ticks++;
	}
	EXPECT_EQ(slow.seen.size(), 6u);
	// Four slices, three for the containers and one for the final visit, have three gaps of two
	// frames between them: 4 + 6 = 10 ticks at least.
	EXPECT_GE(ticks, 10) << "four slices with two frames left out after each";
}

TEST(ObjContainerQuery, AGrowingIdTableRestartsTheWalk)
{
	Tuning tuning(2);
	// Four containers in four slots leave the table small, so the 40 added below are sure to
	// enlarge it.
	ContainerStore *store = fill(GLOBALTYPE_ENTITYSAVEDPET, 1, 4, 4);
	ASSERT_NE(store, nullptr);
	Walk w;
	ASSERT_TRUE(objStartNonBlockingIterator(GLOBALTYPE_ENTITYSAVEDPET, visit, restarted, &w));
	for (int i = 0; i < 10 && w.seen.empty(); i++)
		objNonBlockingIteratorsTick(); // frames an earlier walk left out may come first
	EXPECT_EQ(w.seen.size(), 2u);
	// Taken while the walk is halfway, with two of the four containers seen. The growth has to
	// happen between two slices for the restart to be tested.
	uint32_t before = stashGetMaxSize(store->idToIndex);
	fill(GLOBALTYPE_ENTITYSAVEDPET, 50, 40, 4);
	ASSERT_NE(stashGetMaxSize(store->idToIndex), before) << "the table grew";
	runWalks();
	EXPECT_EQ(w.restarts, 1);
	// The two visits from before the growth were cleared by restarted(), so 44 is the full store,
	// 4 + 40, with nothing left from the first attempt.
	EXPECT_EQ(w.seen.size(), 44u) << "every container once after the restart";
	EXPECT_EQ(w.finals, 1);
}

TEST(ObjContainerQuery, SearchesAndQueriesStopAtTheirLimitAndSkipPackedContainers)
{
	Tuning tuning(3);
	ContainerStore *store = fill(GLOBALTYPE_ACCOUNT, 1, 20);
	ASSERT_NE(store, nullptr);
	int least = 0;
	Done five;
	ASSERT_TRUE(objStartNonBlockingContainerSearch(GLOBALTYPE_ACCOUNT, bigEnough, NULL, &least, 5, queryDone, &five));
	runWalks();
	EXPECT_EQ(five.calls, 1);
	// All 20 containers match a bound of 0. At three per slice the limit of 5 falls inside the
	// second slice, so the search cannot just finish the slice it is in.
	EXPECT_EQ(five.ids.size(), 5u) << "exactly the limit";
	least = 15;
	Done all;
	ASSERT_TRUE(objStartNonBlockingContainerSearch(GLOBALTYPE_ACCOUNT, bigEnough, NULL, &least, 0, queryDone, &all));
	runWalks();
	// A limit of 0 means no limit: all six matches from 15 to 20 come back.
	EXPECT_EQ(sorted(all.ids), (std::vector<uint32_t>{15, 16, 17, 18, 19, 20}));
	Done missing;
	EXPECT_FALSE(objStartNonBlockingContainerSearch(GLOBALTYPE_PREFSTORE, bigEnough, NULL, &least, 0, queryDone, &missing));
	// Although the start reports failure, the callback has already run. A caller must not treat
	// false as a sign that its user data is still waiting to be handled.
	EXPECT_EQ(missing.calls, 1) << "done at once";

	// A packed container (no struct) is not examined.
	Container *packed = (Container *)tsmpAlloc(objContainerPool());
	// Zeroing leaves both the struct and the text pointer null. The schema is then set by hand,
	// because this container bypasses the usual way of adding one.
	memset(packed, 0, sizeof(*packed));
	packed->schema = store->schema;
	ASSERT_TRUE(objAddToContainerStore(store, packed, 99, 0, 0));
	Done every;
	ASSERT_TRUE(objStartNonBlockingContainerQuery(GLOBALTYPE_ACCOUNT, "1", NULL, 0, queryDone, &every));
	runWalks();
	EXPECT_EQ(every.calls, 1);
	// The expression "1" holds for any container examined, and the store now has 21. A result of
	// 20 therefore shows that the packed one was passed over.
	EXPECT_EQ(every.ids.size(), 20u);
	Done nothing;
	ASSERT_TRUE(objStartNonBlockingContainerQuery(GLOBALTYPE_ACCOUNT, "0", NULL, 0, queryDone, &nothing));
	runWalks();
	// A query without matches still reports once, with an empty list.
	EXPECT_EQ(nothing.calls, 1);
	EXPECT_TRUE(nothing.ids.empty());
	Done limited;
	ASSERT_TRUE(objStartNonBlockingContainerQuery(GLOBALTYPE_ACCOUNT, "1", NULL, 5, queryDone, &limited));
	runWalks();
	EXPECT_EQ(limited.ids.size(), 5u);
	Done noStore;
	EXPECT_FALSE(objStartNonBlockingContainerQuery(GLOBALTYPE_PREFSTORE, "1", NULL, 0, queryDone, &noStore));
	EXPECT_EQ(noStore.calls, 1);
}

namespace {
std::vector<std::string> gAnswers;
// Keeps each answer as text; a null answer becomes an empty string, so the number of entries
// equals the number of calls.
void answered(uint32_t, int, int, uint32_t, const char *answer, void *)
{
	gAnswers.push_back(answer ? answer : "");
}
} // namespace

TEST(ObjContainerQuery, TheXmlRpcQueryAnswersLater)
{
	Tuning tuning(10);
	// A count of 0 adds nothing and only makes sure the type has a store. The checks below do not
	// depend on how many containers it holds.
	fill(GLOBALTYPE_ACCOUNT, 1, 0);
	NonBlockingXMLRPCContainerQuery_QueryStruct query = {};
	query.Type = GLOBALTYPE_ACCOUNT;
	query.ExpressionString = (char *)"1";
	query.MaxToReturn = 2;
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.slowReturnInfo.slowReturnCallback = answered;
	NonBlockingContainerQuery_XMLRPC(&context, &query);
	// The lowest bit says that the answer comes through the callback. The list is still empty here
	// and is filled only when the walk has run.
	EXPECT_TRUE(context.slowReturnInfo.bDoingSlowReturn & 1) << "answers later";
	EXPECT_TRUE(gAnswers.empty());
	runWalks();
	ASSERT_EQ(gAnswers.size(), 1u);
	EXPECT_NE(gAnswers[0].find("Why did you call NonBlockingContainerQuery_XMLRPC not from XMLRPC, you silly person?"),
		std::string::npos)
		<< gAnswers[0];
	// The first answer has arrived by now, so the context can be cleared and used again, this time
	// marked as called through XML-RPC.
	memset(&context, 0, sizeof(context));
	context.slowReturnInfo.slowReturnCallback = answered;
	context.slowReturnInfo.eHowCalled = CMD_CONTEXT_HOWCALLED_XMLRPC;
	NonBlockingContainerQuery_XMLRPC(&context, &query);
	{
		// The library alone has no XML-RPC writer; its default says so.
		HkAssertRecorder rec;
		// The recorder surrounds the ticks and not the start of the query, because the answer is
		// written when the walk ends.
		runWalks();
		EXPECT_EQ(rec.contains("WriteSimpleStructResponse without httplib"), 1);
	}
	ASSERT_EQ(gAnswers.size(), 2u);
	EXPECT_EQ(gAnswers[1].find("Why did you call"), std::string::npos);
	// Searching backwards from position 0 can only match at the very start, so this checks that
	// the answer begins with the XML declaration.
	EXPECT_EQ(gAnswers[1].rfind("<?xml", 0), 0u) << gAnswers[1];
}

TEST(ObjContainerQuery, StatisticsCountUnpacksPerTypeAndInTotal)
{
	// Type 0 stands for the total over all types. It is compared with its earlier value, since
	// other tests may have unpacked containers too.
	int before = objGetUnpackCount(0);
	// The second argument separates live containers (0) from deleted ones (1). Both go into the
	// average for the type: (300 + 100) / 2 = 200.
	objCountUnpack(GLOBALTYPE_TEAM, 0, 300);
	objCountUnpack(GLOBALTYPE_TEAM, 1, 100);
	objCountUnpack(GLOBALTYPE_GUILD, 0, 50);
	EXPECT_EQ(objGetLiveUnpackCount(GLOBALTYPE_TEAM), 1);
	EXPECT_EQ(objGetDeletedUnpackCount(GLOBALTYPE_TEAM), 1);
	EXPECT_EQ(objGetUnpackCount(GLOBALTYPE_TEAM), 2);
	EXPECT_EQ(objGetAverageUnpackCycles(GLOBALTYPE_TEAM), 200u);
	EXPECT_EQ(objGetUnpackCount(0), before + 3);
	EXPECT_EQ(objGetAverageUnpackCycles(GLOBALTYPE_ENTITYPLAYER), 0u) << "no unpacks: divided by 1";
	EXPECT_EQ(objGetUnpackCount(151), 0);
	objCountUnpack(200, 0, 5);
	EXPECT_EQ(objGetUnpackCount(0), before + 3) << "types beyond 150 are not counted";
}

TEST(ObjContainerQuery, RepositoryStatsShowPackedShares)
{
	fill(GLOBALTYPE_ENTITYPUPPET, 1, 3);
	// The three containers end in three states: 1 keeps its struct, 2 has only its zipped text,
	// and 3 loses the text as well. One of three gives 33% in both columns, rounded down.
	Container *packed = objGetContainerEx(GLOBALTYPE_ENTITYPUPPET, 2, 0, 0, 0);
	ASSERT_NE(packed, nullptr);
	objUnloadContainer(packed); // compressed text only
	Container *gone = objGetContainerEx(GLOBALTYPE_ENTITYPUPPET, 3, 0, 0, 0);
	ASSERT_NE(gone, nullptr);
	objUnloadContainer(gone);
	hkFree(gone->fileData); // neither struct nor text: not loaded
	// The pointer and both sizes are reset together, so that the freed text is not used or freed
	// again and the container counts as not loaded.
	gone->fileData = NULL;
	gone->fileSize = gone->fileZippedSize = 0;
	gPrinted.clear();
	// The hook collects printed text in gPrinted, which is emptied first. It is removed before the
	// checks, so their own output is not collected.
	printfSetHook(capturePrint);
	objPrintRepositoryStats();
	objPrintUnpackStats();
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("EntityPuppet: 3 containers, 1 compressed (33%), 1 not loaded (33%)\n"), std::string::npos)
		<< gPrinted;
	EXPECT_NE(gPrinted.find("Unpacked "), std::string::npos);
	EXPECT_NE(gPrinted.find(" containers for an average of "), std::string::npos);
}
