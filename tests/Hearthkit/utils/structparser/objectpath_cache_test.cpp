// The compiled-path cache after the library's start-up: a second resolution
// walks the compiled path (the hit counter shows it), references and
// release, dropping a table's paths, pruning at 95%, per-thread tables, the
// statistics text and verify mode; the built-in root resolvers in their
// order.
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "textparser.h"

extern "C" void hearthkitAutoRunStep7(void);
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		hearthkitAutoRunStep7();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new StartUp);

struct Leaf {
	int value;
	int more[4];
};
struct Tree {
	int size;
	Leaf leaf;
	Leaf **leaves;
	RefHandle link;
};
// clang-format off
ParseTable parse_Leaf[] = {
	{ "Leaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Leaf), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Leaf, value), 0, NULL, 0, NULL },
	{ "more",  TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Leaf, more), 4, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Tree[] = {
	{ "Tree", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Tree), 0, NULL, 0, NULL },
	{ "size",   TOK_INT_X, offsetof(Tree, size), 0, NULL, 0, NULL },
	{ "leaf",   TOK_STRUCT_X, offsetof(Tree, leaf), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Tree, leaves), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { TREE_SIZE = 1, TREE_LEAF, TREE_LEAVES };

Tree *makeTree()
{
	ParserSetTableInfoEx(parse_Leaf, sizeof(Leaf), "Leaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Tree, sizeof(Tree), "Tree", NULL, __FILE__, 0);
	Tree *t = (Tree *)StructCreate(parse_Tree);
	t->leaf.value = 3;
	for (int i = 0; i < 3; i++) {
		Leaf *l = (Leaf *)StructCreate(parse_Leaf);
		l->value = 10 + i;
		eaPush(&t->leaves, l);
	}
	return t;
}

uint32_t hits()
{
	uint32_t h = 0;
	ObjectPathGetCacheCounts(&h, NULL);
	return h;
}

int resolve(const char *path, Tree *t, void **s, int *column, ObjectPath **compiled = NULL, uint32_t flags = 0)
{
	return ParserResolvePath(path, parse_Tree, t, NULL, column, s, NULL, compiled, NULL, NULL, NULL, flags);
}

TEST(ObjectPathCache, TheSecondResolutionWalksTheCompiledPath)
{
	ASSERT_TRUE(gEnableObjectPathCache);
	Tree *t = makeTree();
	uint32_t before = hits();
	void *s1 = NULL, *s2 = NULL;
	int c1 = -9, c2 = -9;
	ObjectPath *p1 = NULL, *p2 = NULL;
	ASSERT_EQ(resolve(".leaves[2].value", t, &s1, &c1, &p1), 1);
	EXPECT_EQ(hits(), before) << "a miss";
	ASSERT_NE(p1, nullptr);
	ASSERT_EQ(resolve(".leaves[2].value", t, &s2, &c2, &p2), 1);
	EXPECT_EQ(hits(), before + 1);
	EXPECT_EQ(p2, p1) << "the cached record";
	EXPECT_EQ(s2, s1);
	EXPECT_EQ(s1, (void *)t->leaves[2]);
	EXPECT_EQ(c2, c1);
	EXPECT_EQ(eaSize(&p1->Path), 2);
	EXPECT_EQ(p1->Path[0]->index, 2);
	EXPECT_EQ(p1->Path[0]->descend, 1);
	EXPECT_EQ(p1->Path[1]->descend, 0);
	EXPECT_EQ(strncmp(p1->key->lookupString, "0x", 2), 0);
	EXPECT_STREQ(p1->key->lookupString + 10, ".leaves[2].value");
	EXPECT_EQ(strlen(p1->key->lookupString), 10 + strlen(".leaves[2].value"));

	// The compiled walk checks the index against this struct.
	Tree *small = makeTree();
	StructDestroy(parse_Leaf, eaPop(&small->leaves));
	char *err = NULL;
	EXPECT_EQ(ParserResolvePath(".leaves[2].value", parse_Tree, small, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0),
		0);
	EXPECT_STREQ(err, "Integer index was outside the range of elements: 2 (2)");
	EXPECT_EQ(ParserResolvePath(".leaves[2].value", parse_Tree, small, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(eaSize(&small->leaves), 3) << "created through the compiled walk";

	// Fuzzy fields and canonical texts never use or fill the cache.
	uint32_t q0 = 0, q1 = 0;
	ObjectPathGetCacheCounts(NULL, &q0);
	EXPECT_EQ(ParserResolvePath(".sise", parse_Tree, t, NULL, &c1, NULL, NULL, &p1, NULL, NULL, NULL,
				  PATHFLAG_FUZZY_FIELDS),
		1);
	EXPECT_EQ(c1, TREE_SIZE);
	EXPECT_EQ(p1, nullptr);
	char *canon = NULL;
	EXPECT_EQ(ParserResolvePath(".leaf.value", parse_Tree, t, NULL, NULL, NULL, NULL, NULL, NULL, &canon, NULL, 0), 1);
	ObjectPathGetCacheCounts(NULL, &q1);
	EXPECT_EQ(q1, q0) << "not even asked";
	estrDestroy(&canon);
	estrDestroy(&err);
	StructDestroy(parse_Tree, small);
	StructDestroy(parse_Tree, t);
}

// A key's text lives in the key itself up to 300 characters, on the heap
// past them; either way the cache finds it again.
TEST(ObjectPathCache, KeyTextInlineUntilItOutgrowsTheKey)
{
	Tree *t = makeTree();
	std::string longPath = ".leaves[" + std::string(300, '0') + "2].value";
	for (const std::string &text : {std::string(".leaves[1].value"), longPath}) {
		void *s1 = NULL, *s2 = NULL;
		ObjectPath *p1 = NULL, *p2 = NULL;
		ASSERT_EQ(resolve(text.c_str(), t, &s1, NULL, &p1), 1) << text.size();
		ASSERT_NE(p1, nullptr);
		EXPECT_EQ(s1, (void *)t->leaves[text == longPath ? 2 : 1]);
		const char *k = p1->key->lookupString;
		bool inKey = k >= p1->key->lookupStorage && k < p1->key->lookupStorage + sizeof(p1->key->lookupStorage);
		EXPECT_EQ(inKey, text.size() + 10 <= OBJECTPATH_KEY_INLINE) << text.size();
		EXPECT_EQ(std::string(p1->key->pathString), text);
		uint32_t before = hits();
		ASSERT_EQ(resolve(text.c_str(), t, &s2, NULL, &p2), 1);
		EXPECT_EQ(hits(), before + 1);
		EXPECT_EQ(p2, p1);
		EXPECT_EQ(s2, s1);
	}
	StructDestroy(parse_Tree, t);
}

TEST(ObjectPathCache, ReferencesReleaseAndDroppedTables)
{
	Tree *t = makeTree();
	ObjectPath *p = NULL, *q = NULL;
	ASSERT_EQ(resolve(".leaf.more[1]", t, NULL, NULL, &p, PATHFLAG_ADDREF), 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->rc, 2) << "the cache's and the caller's";
	ASSERT_EQ(resolve(".leaf.more[1]", t, NULL, NULL, &q, PATHFLAG_ADDREF), 1);
	EXPECT_EQ(q, p);
	EXPECT_EQ(p->rc, 3);
	ObjectPathRelease(q);
	ObjectPathRelease(p);
	EXPECT_EQ(p->rc, 1) << "still cached";
	ObjectPath *mapped = NULL;
	ObjectPathLockCache();
	EXPECT_TRUE(stashFindPointer(ObjectPathGetCache(), p->key->lookupString, (void **)&mapped));
	ObjectPathUnlockCache();
	EXPECT_EQ(mapped, p);
	// The cache's own reference: removed and destroyed.
	std::string key = p->key->lookupString;
	ObjectPathRelease(p);
	mapped = NULL;
	EXPECT_FALSE(stashFindPointer(ObjectPathGetCache(), key.c_str(), (void **)&mapped));

	// A path whose key now maps to another record: destroyed, the entry kept.
	ObjectPath *r = NULL;
	ASSERT_EQ(resolve(".leaf.value", t, NULL, NULL, &r, PATHFLAG_ADDREF), 1);
	ObjectPath *stray = ObjectPathCopy(r);
	stray->rc = 1;
	ObjectPathRelease(stray);
	EXPECT_TRUE(stashFindPointer(ObjectPathGetCache(), r->key->lookupString, (void **)&mapped));
	EXPECT_EQ(mapped, r);
	ObjectPathRelease(r);

	// Clearing a table drops the paths rooted at it.
	ObjectPath *s = NULL;
	ASSERT_EQ(resolve(".leaves[0].value", t, NULL, NULL, &s), 1);
	key = s->key->lookupString;
	ObjectPathCleanTPI(parse_Tree);
	EXPECT_FALSE(stashFindPointer(ObjectPathGetCache(), key.c_str(), (void **)&mapped));
	StructDestroy(parse_Tree, t);
}

TEST(ObjectPathCache, PruningAtNinetyFivePercent)
{
	Tree *t = makeTree();
	ObjectPathCleanTPI(parse_Tree);
	uint32_t start = stashGetCount(ObjectPathGetCache());
	uint32_t saved = gCompiledObjectPathCacheSize;
	// 95% of the capacity is reached with 19 more paths, not before.
	gCompiledObjectPathCacheSize = (start + 19) * 100 / 95;
	std::vector<std::string> paths;
	for (int i = 0; i < 4; i++)
		paths.push_back(".leaf.more[" + std::to_string(i) + "]");
	for (int i = 0; i < 3; i++) {
		paths.push_back(".leaves[" + std::to_string(i) + "].value");
		for (int j = 0; j < 4; j++)
			paths.push_back(".leaves[" + std::to_string(i) + "].more[" + std::to_string(j) + "]");
	}
	ASSERT_EQ(paths.size(), 19u);
	for (const std::string &p : paths)
		ASSERT_EQ(resolve(p.c_str(), t, NULL, NULL), 1) << p;
	EXPECT_EQ(stashGetCount(ObjectPathGetCache()), start + 19) << "no pruning below 95%";
	// The next miss prunes every fourth path held only by the cache, then
	// adds its own.
	ASSERT_EQ(resolve(".size", t, NULL, NULL), 1);
	uint32_t after = stashGetCount(ObjectPathGetCache());
	EXPECT_LT(after, start + 20);
	EXPECT_GE(after, start + 20 - (start + 19 + 3) / 4);
	gCompiledObjectPathCacheSize = saved;
	ObjectPathCleanTPI(parse_Tree);
	StructDestroy(parse_Tree, t);
}

// A path found again comes from the thread's lookaside without the table;
// once any compiled path is destroyed the lookaside is not trusted, so a
// dropped path is compiled afresh, never reused.
TEST(ObjectPathCache, TheLookasideNeverHandsOutADroppedPath)
{
	Tree *t = makeTree();
	ObjectPath *first = NULL, *again = NULL, *fresh = NULL;
	void *s = NULL;
	ASSERT_EQ(resolve(".leaves[2].value", t, NULL, NULL, &first), 1);
	ASSERT_EQ(resolve(".leaves[2].value", t, NULL, NULL, &again), 1);
	uint32_t before = hits();
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(resolve(".leaves[2].value", t, &s, NULL, &again), 1);
	EXPECT_EQ(hits(), before + 5);
	EXPECT_EQ(again, first);
	EXPECT_EQ(s, t->leaves[2]);
	ObjectPathCleanTPI(parse_Tree); // destroys every path rooted at the tree
	before = hits();
	ASSERT_EQ(resolve(".leaves[2].value", t, &s, NULL, &fresh), 1);
	EXPECT_EQ(hits(), before) << "compiled again, not found";
	EXPECT_EQ(s, t->leaves[2]);
	ASSERT_NE(fresh, nullptr);
	EXPECT_STREQ(fresh->key->pathString, ".leaves[2].value");
	// Same-looking texts of another case are other paths.
	ASSERT_EQ(resolve(".LEAVES[1].value", t, &s, NULL), 1);
	EXPECT_EQ(s, t->leaves[1]);
	ObjectPathCleanTPI(parse_Tree);
	StructDestroy(parse_Tree, t);
}

struct ThreadRun {
	Tree *tree;
	ObjectPath *compiled;
	ObjectPath *held; // taken with a reference of its own
	StashTableImp *cache;
	uint32_t count;
	int heldRc;
	int ok;
};

DWORD WINAPI resolveOnThread(void *arg)
{
	ThreadRun *run = (ThreadRun *)arg;
	run->ok = resolve(".leaves[1].value", run->tree, NULL, NULL, &run->compiled) &&
		resolve(".leaves[1].value", run->tree, NULL, NULL, &run->compiled) &&
		resolve(".leaves[0].value", run->tree, NULL, NULL, &run->held, PATHFLAG_ADDREF);
	run->cache = ObjectPathGetCache();
	run->count = stashGetCount(run->cache);
	run->heldRc = run->held ? run->held->rc : 0;
	return 0;
}

TEST(ObjectPathCache, PerThreadTables)
{
	Tree *t = makeTree();
	ObjectPathCleanTPI(parse_Tree);
	StashTableImp *global = ObjectPathGetCache();
	uint32_t globalCount = stashGetCount(global);
	gEnableTLSCompiledObjectPaths = 1;
	ThreadRun run = {t, NULL, NULL, NULL, 0, 0, 0};
	uint32_t before = hits();
	HANDLE h = CreateThread(NULL, 0, resolveOnThread, &run, 0, NULL);
	ASSERT_NE(h, nullptr);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(run.ok, 1);
	EXPECT_EQ(hits(), before + 1) << "the thread's own table answered the second time";
	EXPECT_NE(run.cache, global);
	ASSERT_NE(run.cache, nullptr);
	EXPECT_EQ(run.count, 2u);
	// The thread's table went with the thread: a path it held for a caller
	// lost only the table's reference and lives until its release.
	ASSERT_NE(run.held, nullptr);
	EXPECT_EQ(run.heldRc, 2);
	EXPECT_EQ(run.held->rc, 1);
	EXPECT_STREQ(run.held->key->pathString, ".leaves[0].value");
	ObjectPathRelease(run.held);
	// The program's default does not override what the user gave.
	ParserSetTLSCompiledObjectPathsDefault(0);
	EXPECT_EQ(gEnableTLSCompiledObjectPaths, 0);
	ObjectPathTLSSwitchGiven();
	gEnableTLSCompiledObjectPaths = 1;
	ParserSetTLSCompiledObjectPathsDefault(0);
	EXPECT_EQ(gEnableTLSCompiledObjectPaths, 1);
	gEnableTLSCompiledObjectPaths = 0;
	EXPECT_EQ(stashGetCount(global), globalCount);
	StructDestroy(parse_Tree, t);
}

// Each thread counts its own queries; a read sums the live threads and the
// ended ones, so nothing is lost either side of a thread's end.
struct CountingRun {
	Tree *tree;
	HANDLE resolved, release;
	int ok;
};

DWORD WINAPI resolveManyAndWait(void *arg)
{
	CountingRun *run = (CountingRun *)arg;
	int ok = 1;
	for (int i = 0; i < 500; i++)
		ok &= resolve(i % 2 ? ".leaves[2].value" : ".leaf.value", run->tree, NULL, NULL);
	run->ok = ok;
	SetEvent(run->resolved);
	WaitForSingleObject(run->release, INFINITE);
	return 0;
}

TEST(ObjectPathCache, CountsOfLiveAndEndedThreadsAddUp)
{
	Tree *t = makeTree();
	ASSERT_EQ(resolve(".leaves[2].value", t, NULL, NULL), 1); // both paths cached before the threads run
	ASSERT_EQ(resolve(".leaf.value", t, NULL, NULL), 1);
	uint32_t h0 = 0, q0 = 0;
	ObjectPathGetCacheCounts(&h0, &q0);
	const int kThreads = 4;
	CountingRun runs[kThreads];
	HANDLE threads[kThreads];
	HANDLE release = CreateEventW(NULL, TRUE, FALSE, NULL);
	for (int i = 0; i < kThreads; i++) {
		runs[i] = {t, CreateEventW(NULL, TRUE, FALSE, NULL), release, 0};
		threads[i] = CreateThread(NULL, 0, resolveManyAndWait, &runs[i], 0, NULL);
		ASSERT_NE(threads[i], nullptr);
	}
	for (int i = 0; i < kThreads; i++)
		WaitForSingleObject(runs[i].resolved, INFINITE);
	uint32_t h1 = 0, q1 = 0;
	ObjectPathGetCacheCounts(&h1, &q1);
	EXPECT_EQ(q1 - q0, 2000u) << "the live threads' queries";
	EXPECT_EQ(h1 - h0, 2000u);
	SetEvent(release);
	WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
	uint32_t h2 = 0, q2 = 0;
	ObjectPathGetCacheCounts(&h2, &q2);
	EXPECT_EQ(q2, q1) << "kept when the threads ended";
	EXPECT_EQ(h2, h1);
	for (int i = 0; i < kThreads; i++) {
		EXPECT_EQ(runs[i].ok, 1);
		CloseHandle(runs[i].resolved);
		CloseHandle(threads[i]);
	}
	CloseHandle(release);
	StructDestroy(parse_Tree, t);
}

TEST(ObjectPathCache, StatisticsText)
{
	Tree *t = makeTree();
	ObjectPathCleanTPI(parse_Tree);
	for (int i = 0; i < 3; i++)
		resolve(".leaves[0].value", t, NULL, NULL);
	resolve(".size", t, NULL, NULL);
	char *text = NULL;
	ObjectPathCacheStatsText(&text);
	uint32_t h = 0, q = 0;
	ObjectPathGetCacheCounts(&h, &q);
	EXPECT_EQ(strncmp(text, "ObjectPaths Cached:", 19), 0) << text;
	std::string body = text;
	std::string line = " (" + std::to_string(h) + " hits, " + std::to_string(q) + " queries)\n";
	EXPECT_NE(body.find(line), std::string::npos) << text;
	EXPECT_NE(body.find(" Hitrate "), std::string::npos);
	// Most walked first.
	size_t leaves = body.find(".leaves[0].value\n"), size = body.find(".size\n");
	ASSERT_NE(leaves, std::string::npos) << text;
	ASSERT_NE(size, std::string::npos) << text;
	EXPECT_LT(leaves, size);
	EXPECT_NE(body.find("  3: 0x"), std::string::npos) << "two hits and the check walk of the miss: " << text;
	gCacheVerifyOnly = 1;
	estrClear(&text);
	ObjectPathCacheStatsText(&text);
	body = text;
	EXPECT_EQ(body.substr(body.size() - strlen("\nCache is in verify mode only.")), "\nCache is in verify mode only.");
	// Verify mode returns the text walk's results.
	void *s = NULL;
	EXPECT_EQ(resolve(".leaves[0].value", t, &s, NULL), 1);
	EXPECT_EQ(s, (void *)t->leaves[0]);
	gCacheVerifyOnly = 0;
	gEnableObjectPathCache = 0;
	estrClear(&text);
	ObjectPathCacheStatsText(&text);
	EXPECT_STREQ(text, "ObjectPath Cache disabled.");
	gEnableObjectPathCache = 1;
	estrDestroy(&text);
	ObjectPathCleanTPI(parse_Tree);
	StructDestroy(parse_Tree, t);
}

// The reference system's resolver is asked first: its answer 1 (its
// dictionary, no such referent) ends the lookup.
int gLaterCalls;
int laterResolver(const char *name, const char *key, ParseTable **table, void **structptr, int *index)
{
	(void)key;
	gLaterCalls++;
	if (strcmp(name, "PathTrees") && strcmp(name, "Forest"))
		return 0;
	*table = parse_Tree;
	*structptr = NULL;
	*index = -1;
	return 2;
}

TEST(ObjectPathCache, BuiltInRootResolversInOrder)
{
	Tree *t = makeTree();
	static bool once;
	if (!once) {
		once = true;
		RefSystem_RegisterDictionary("PathTrees", 0, parse_Tree, 0, 0, NULL, __FILE__, __LINE__);
		ParserRegisterRootPathFunc(laterResolver);
	}
	RefSystem_AddReferentWithReason("PathTrees", "oak", t, "test");
	ParseTable *table = NULL;
	void *s = NULL;
	int column = -9;
	char *err = NULL;
	EXPECT_EQ(ParserResolvePath("PathTrees[oak].leaf.value", NULL, NULL, &table, &column, &s, NULL, NULL, &err, NULL, NULL,
				  0),
		1)
		<< (err ? err : "");
	EXPECT_EQ(s, (void *)&t->leaf);
	gLaterCalls = 0;
	EXPECT_EQ(ParserResolvePath("PathTrees[elm].size", NULL, NULL, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0), 0);
	EXPECT_STREQ(err, "failed global textparser table lookup of PathTrees");
	EXPECT_EQ(gLaterCalls, 0) << "no resolver after an answer of 1";
	// Without a key both built-ins answer 0: only a later resolver can.
	EXPECT_EQ(ParserResolvePath("Oak.size", NULL, NULL, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0), 0);
	EXPECT_STREQ(err, "failed global textparser table lookup of Oak");
	EXPECT_EQ(gLaterCalls, 1);
	EXPECT_EQ(ParserResolvePath("Forest.size", NULL, NULL, &table, &column, NULL, NULL, NULL, &err, NULL, NULL, 0), 1);
	EXPECT_EQ(table, parse_Tree);
	EXPECT_EQ(column, TREE_SIZE);
	RefSystem_RemoveReferentWithReason(t, 0, "test");
	estrDestroy(&err);
	StructDestroy(parse_Tree, t);
}

} // namespace
