/*
 * Tests the tree of folder nodes through its public functions: adding, merging, finding, walking,
 * verifying, deleting and locking. Most tests build a private Tree, add paths to it and then check
 * the links, flags and order of the nodes directly. Deletions are made between FolderNodeLock and
 * FolderNodeUnlock, while plain adds and finds are called without a lock. The merge counters, the
 * acquire hook and the lock are shared by the whole process, so tests that use them reset, save or
 * restore them. Failures the code reports itself are caught with an HkAssertRecorder, which has to
 * exist before the call under test.
 */
#include <windows.h>

#include "hk_test.h"

#include "earray.h"

#include <string.h>

#include <string>
#include <vector>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "FolderCacheNode_h_ast.h"
#include "error.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "quickprintf.h"
#include "sharedheap.h"
#include "stashtable.h"
#include "sysutil.h"

namespace {

struct EarraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Registered during static initialisation, so SetUp runs before the first test. The test framework
// owns the object and deletes it.
testing::Environment *const kEarrays = testing::AddGlobalTestEnvironment(new EarraysReady);

// A private tree: its own top level, freed with the fixture.
struct Tree {
	// Must stay declared before head and tail: members are initialised in declaration order, and
	// both references bind into this cache.
	FolderCache *cache = FolderCacheCreate();
	// A reference, not a copy, so adds through the tree and deletions through the cache move the
	// same list ends.
	FolderNode *&head = cache->root;
	FolderNode *&tail = cache->root_tail;
	~Tree() { FolderCacheDestroy(cache); }
	FolderNode *add(const char *path, int t = 0, int size = 1, int loc = 0, int file_index = -1, int *created = nullptr)
	{
		// The null parent makes this an add at the top level. Tests that add below a folder call
		// FolderNodeAdd themselves with that folder's contents and contents_tail.
		return FolderNodeAdd(&head, &tail, nullptr, path, t, size, loc, file_index, created, 0, nullptr);
	}
};

// Names are pooled: the pool keeps the first case it saw of a name, so
// tests compare them folded.
std::string lower(std::string s)
{
	// Only ASCII letters change: 'A' (65) becomes 'a' (97). Bytes of UTF-8 sequences pass through
	// untouched, which the sort test relies on.
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c += 32;
	return s;
}

// Lists one level only, in next order; contents are not entered.
std::vector<std::string> names(const FolderNode *list)
{
	std::vector<std::string> out;
	for (; list; list = list->next)
		out.push_back(lower(list->name));
	return out;
}

// Counts folders as well as files, so a tree holding just a/b/c gives 3.
int countNodes(const FolderNode *list)
{
	int n = 0;
	for (; list; list = list->next)
		n += 1 + countNodes(list->contents);
	return n;
}

// The result is copied into a string before buf goes out of scope. Longer paths would be cut to
// the buffer, so use it with short ones.
std::string fullPath(FolderNode *node)
{
	char buf[260];
	return lower(FolderNodeGetFullPath(node, buf, sizeof(buf)));
}

TEST(FolderNode, FreshNodeAndRecordSize)
{
	// Pins the record size, so a field added to or widened in the node shows up here.
	EXPECT_EQ(FolderNodeGetSize(), 40);
	FolderNode *n = FolderNodeAlloc();
	EXPECT_EQ(n->size, -1);
	EXPECT_EQ(n->timestamp, 0);
	EXPECT_EQ(n->virtual_location, 0);
	EXPECT_EQ(n->name, nullptr);
	EXPECT_EQ(n->next, nullptr);
	EXPECT_EQ(n->contents, nullptr);
	EXPECT_FALSE(n->is_dir);
	EXPECT_FALSE(n->seen_in_fs);
	FolderNodeLock();
	// The node belongs to no tree, so there is no cache to pass; the lock is still taken around
	// the deletion.
	FolderNodeDelete(nullptr, n, 0);
	FolderNodeUnlock();
}

TEST(FolderNode, AddingAPathCreatesEveryComponent)
{
	Tree t;
	int created = 0;
	FolderNode *c = t.add("a/b/c", 100, 7, 2, -1, &created);
	ASSERT_NE(c, nullptr);
	// A flag and not a count: three nodes were made, yet created is 1.
	EXPECT_EQ(created, 1);
	EXPECT_EQ(countNodes(t.head), 3);
	EXPECT_EQ(fullPath(c), "/a/b/c");
	FolderNode *b = c->parent, *a = b->parent;
	EXPECT_TRUE(a->is_dir);
	EXPECT_TRUE(b->is_dir);
	EXPECT_FALSE(c->is_dir);
	EXPECT_EQ(a->parent, nullptr);
	EXPECT_EQ(t.head, a);
	EXPECT_EQ(t.tail, a);
	EXPECT_EQ(c->size, 7);
	EXPECT_EQ(c->timestamp, 100);
	EXPECT_TRUE(c->seen_in_fs);
	EXPECT_EQ(c->seen_in_fs_virtual_location, 2);
	EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);

	// Matching is without regard to case, and creates nothing.
	FolderNode *again = t.add("A/B", 0, 0, 0, -1, &created);
	EXPECT_EQ(again, b);
	EXPECT_EQ(created, 0);
	EXPECT_EQ(countNodes(t.head), 3);
	// A trailing separator names the folder itself.
	EXPECT_EQ(t.add("a/"), a);
}

TEST(FolderNode, AnArchiveNodeAddedWithNameStoragePointsIntoIt)
{
	Tree t;
	// The node's name points into these bytes instead of the name pool, so they must outlast the
	// tree; hence static.
	static const char storage[] = "c:/game/piggs/data.hogg:dir/file.txt";
	FolderNode *n = FolderNodeAdd(&t.head, &t.tail, nullptr, "dir/file.txt", 5, 6, -1, 3, nullptr, 0, storage);
	ASSERT_NE(n, nullptr);
	// The name starts 28 characters in, at "file.txt". Comparing pointers, not text, proves that
	// nothing was copied.
	EXPECT_EQ(n->name, storage + strlen("c:/game/piggs/data.hogg:dir/"));
	EXPECT_EQ(lower(n->parent->name), "dir");
	EXPECT_EQ(n->file_index, 3);
	EXPECT_EQ(n->virtual_location, -1);
	EXPECT_FALSE(n->seen_in_fs); // archives are not the file system
}

TEST(FolderNode, AFileThatAPathContinuesThroughBecomesAFolder)
{
	Tree t;
	FolderNode *x = t.add("x");
	EXPECT_FALSE(x->is_dir);
	int created = 0;
	// x was added as a plain file. Going through it must turn the same node into a folder, so
	// pointers to x stay valid.
	FolderNode *y = t.add("x/y", 0, 1, 0, -1, &created);
	EXPECT_EQ(created, 1);
	EXPECT_TRUE(x->is_dir);
	EXPECT_EQ(y->parent, x);
	EXPECT_EQ(x->contents, y);
	EXPECT_EQ(x->contents_tail, y);
}

TEST(FolderNode, PathsOfOnlySeparatorsReturnTheParent)
{
	Tree t;
	FolderNode *dir = t.add("dir/");
	ASSERT_NE(dir, nullptr);
	const char *paths[] = {"", "/", "\\", "//\\/", "./", ".\\", "/./", "\\.\\"};
	for (const char *p : paths) {
		SCOPED_TRACE(p);
		// Preset to a value the call would not write, so the 0 below proves that created is set
		// even when nothing is added.
		int created = 7;
		EXPECT_EQ(t.add(p, 0, 1, 0, -1, &created), nullptr);
		EXPECT_EQ(created, 0);
		// The same path below a folder names that folder, whereas at the top level the parent is
		// null and so is the result.
		EXPECT_EQ(FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, p, 0, 1, 0, -1, &created, 1, nullptr), dir);
		EXPECT_EQ(created, 0);
	}
	EXPECT_EQ(countNodes(t.head), 1);
	// Leading separators and one "./" are skipped before a name.
	FolderNode *n = t.add("/./dir\\sub//f");
	EXPECT_EQ(fullPath(n), "/dir/sub/f");
	EXPECT_EQ(countNodes(t.head), 3);
}

TEST(FolderNode, SiblingsAreSortedBySignedFoldedBytes)
{
	struct Case {
		std::vector<const char *> adds;
		std::vector<std::string> order;
	} cases[] = {
		// Folding: '_' (0x5F) lies between 'Z' and 'a'; folded, B is 'b'.
		{{"c", "B", "a", "_"}, {"_", "a", "b", "c"}},
		// Bytes from 0x80 up are negative, so they sort first.
		{{"a", "\xC3\xA9t\xC3\xA9", "Z"}, {"\xC3\xA9t\xC3\xA9", "a", "z"}},
		// A prefix sorts before the longer name.
		{{"abc", "ab", "abd", "a"}, {"a", "ab", "abc", "abd"}},
		// Appending in order, then into the middle, then at the head.
		{{"b", "d", "f", "e", "c", "a", "g"}, {"a", "b", "c", "d", "e", "f", "g"}},
	};
	for (const Case &c : cases) {
		// A fresh tree for each case, so that names from one row cannot affect the order of the
		// next.
		Tree t;
		for (const char *n : c.adds)
			t.add(n);
		EXPECT_EQ(names(t.head), c.order);
		// The ends are checked as well as the order: an insert at the head or tail that forgets to
		// move an end would still list correctly from the head.
		EXPECT_EQ(t.tail->next, nullptr);
		EXPECT_EQ(t.head->prev, nullptr);
		EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);
	}
	EXPECT_EQ(FolderNodeNameCompare("abc", "ABC"), 0);
	EXPECT_LT(FolderNodeNameCompare("ab", "abC"), 0);
	// As a signed byte 0x80 is -128 and 'a' is 97, so 'a' compares greater.
	EXPECT_GT(FolderNodeNameCompare("a", "\x80"), 0);
}

// Locations from 0 up are data directories and negative ones are archives. Within a kind the
// higher location wins, and an equal data directory replaces. Across kinds the times decide: new
// minus old of 0 or 3600 counts as the same file, and then the archive's copy is kept. So 4600
// against 1000 matches, but -2600 against 1000 does not, and the result depends on which copy came
// first.
TEST(FolderNode, TheMergeRuleDecidesWhichCopyStays)
{
	struct Case {
		const char *what;
		int l_old, t_old;
		int pre_seen; // -1: as added; else seen_in_fs set with this location
		int l_new, t_new;
		bool replaced;
		// Tells whether a disk copy has been met, even one that lost to an archive. In "disk an
		// hour later leaves the archive" the node stays at -1 while the seen location becomes 3.
		bool seen;
		int seen_loc;
	} cases[] = {
		{"higher data dir wins", 1, 10, -1, 2, 99, true, true, 2},
		{"lower data dir loses", 2, 10, -1, 1, 99, false, true, 2},
		{"same data dir replaces", 1, 10, -1, 1, 99, true, true, 1},
		{"higher archive wins", -2, 10, -1, -1, 99, true, false, 0},
		{"lower archive loses", -1, 10, -1, -2, 99, false, false, 0},
		{"archive of the same time replaces disk", 0, 1000, -1, -1, 1000, true, true, 0},
		{"archive an hour later replaces disk", 0, 1000, -1, -1, 4600, true, true, 0},
		{"archive an hour earlier does not", 0, 1000, -1, -1, -2600, false, true, 0},
		{"archive of another time does not", 0, 1000, -1, -1, 2000, false, true, 0},
		{"disk of the same time leaves the archive", -1, 1000, -1, 0, 1000, false, true, 0},
		{"disk an hour later leaves the archive", -1, 1000, -1, 3, 4600, false, true, 3},
		{"disk an hour earlier replaces", -1, 1000, -1, 0, -2600, true, true, 0},
		{"disk of another time replaces", -1, 1000, -1, 0, 5000, true, true, 0},
		{"disk below the one seen never replaces", -1, 1000, 3, 1, 5000, false, true, 3},
		{"disk at the one seen may replace", -1, 1000, 1, 1, 5000, true, true, 1},
	};
	// Reading the counters clears them, which drops whatever earlier tests left behind.
	FolderNodeGetMergeCounts(nullptr, nullptr);
	int updates = 0, discards = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Tree t;
		// The old copy has size 11 and index 5, the new one 22 and 9, so each field shows which
		// copy it came from.
		FolderNode *n = t.add("d/f.txt", c.t_old, 11, c.l_old, c.l_old < 0 ? 5 : -1);
		if (c.pre_seen >= 0) {
			n->seen_in_fs = 1;
			n->seen_in_fs_virtual_location = (int8_t)c.pre_seen;
		}
		// Both patching flags describe the old copy: a replacement must clear them, and a
		// discarded add must leave them alone.
		n->needs_patching = 1;
		n->started_patching = 1;
		int created = 1;
		// The other case of the path must reach the same node, so a merge changes fields in place
		// and pointers held elsewhere stay good.
		FolderNode *m = t.add("D/F.TXT", c.t_new, 22, c.l_new, c.l_new < 0 ? 9 : -1, &created);
		EXPECT_EQ(m, n);
		EXPECT_EQ(created, 0);
		EXPECT_EQ(n->virtual_location, c.replaced ? c.l_new : c.l_old);
		EXPECT_EQ(n->timestamp, c.replaced ? c.t_new : c.t_old);
		EXPECT_EQ(n->size, c.replaced ? 22 : 11);
		EXPECT_EQ(n->file_index, c.replaced ? (c.l_new < 0 ? 9 : -1) : (c.l_old < 0 ? 5 : -1));
		EXPECT_EQ((bool)n->needs_patching, !c.replaced);
		EXPECT_EQ((bool)n->started_patching, !c.replaced);
		EXPECT_EQ((bool)n->seen_in_fs, c.seen);
		if (c.seen) {
			EXPECT_EQ(n->seen_in_fs_virtual_location, c.seen_loc);
		}
		(c.replaced ? updates : discards)++;
	}
	int d = -1, u = -1;
	FolderNodeGetMergeCounts(&d, &u);
	// The table gives 8 updates and 7 discards. Creating the node and passing through the folder d
	// count as neither.
	EXPECT_EQ(d, discards);
	EXPECT_EQ(u, updates);
	FolderNodeGetMergeCounts(&d, &u);
	EXPECT_EQ(d, 0);
	EXPECT_EQ(u, 0);
}

TEST(FolderNode, SortedAddsBelowAParentUseTheInsertionCache)
{
	// A second data directory with the same files, added in order, matches
	// every node (the cache starts each search at the last match); out of
	// order the search starts from the head, and a deletion clears the
	// cache so that it never starts at a freed node.
	Tree t;
	FolderNode *dir = t.add("dir/");
	char name[16];
	for (int i = 0; i < 200; i++) {
		quick_sprintf(name, sizeof(name), "f%03d", i);
		FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, name, 1, 1, 0, -1, nullptr, 1, nullptr);
	}
	FolderNodeGetMergeCounts(nullptr, nullptr);
	for (int pass = 0; pass < 2; pass++) {
		for (int k = 0; k < 200; k++) {
			// Pass 0 runs 0 to 199 and pass 1 runs 199 down to 0, so each search in the second
			// pass wants a node before the last match.
			int i = pass == 0 ? k : 199 - k;
			quick_sprintf(name, sizeof(name), "F%03d", i);
			int created = 1;
			FolderNode *n =
				FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, name, 1, 1, 1, -1, &created, 1, nullptr);
			ASSERT_NE(n, nullptr);
			EXPECT_EQ(created, 0);
			EXPECT_EQ(FolderNodeNameCompare(n->name, name), 0);
		}
	}
	int d, u;
	FolderNodeGetMergeCounts(&d, &u);
	// Pass 0 raises each file from location 0 to 1 and pass 1 repeats location 1. Both replace,
	// giving 200 + 200.
	EXPECT_EQ(u, 400);
	EXPECT_EQ(countNodes(dir->contents), 200);

	FolderNodeLock();
	FolderNodeDelete(t.cache, FolderNodeFind(t.head, "dir/f199"), 0);
	FolderNodeDelete(t.cache, FolderNodeFind(t.head, "dir/f100"), 0);
	FolderNodeUnlock();
	// Belongs between f150 and f151, so the insert has to find its place in the middle of the
	// list.
	FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, "f150x", 1, 1, 0, -1, nullptr, 1, nullptr);
	FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, "f100", 1, 1, 0, -1, nullptr, 1, nullptr);
	// 200 less the two deleted, plus f150x and the re-added f100.
	EXPECT_EQ(countNodes(dir->contents), 200);
	std::vector<std::string> order = names(dir->contents);
	// Requires strictly rising names, which rules out duplicates as well as disorder.
	for (size_t i = 1; i < order.size(); i++)
		EXPECT_LT(FolderNodeNameCompare(order[i - 1].c_str(), order[i].c_str()), 0) << order[i];
	EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);
}

TEST(FolderNode, FindFollowsComponents)
{
	Tree t;
	FolderNode *c = t.add("a/b/c");
	FolderNode *b = c->parent;
	// A decoy: its folder name begins with "b", so a lookup that compared only a prefix could land
	// in the wrong folder.
	t.add("a/bb/c");
	t.add("z");
	struct Case {
		const char *path;
		FolderNode *want;
	} cases[] = {
		{"a/b/c", c},
		{"/A/B/C", c},
		{"a\\b\\c", c},
		{"a//b///c", c},
		{"a/b", b},
		{"a/b/", b},
		{"a/b/c/d", nullptr},
		{"a/c", nullptr},
		{"", nullptr},
		{"q", nullptr},
		{"a/b/cc", nullptr},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.path);
		EXPECT_EQ(FolderNodeFind(t.head, k.path), k.want);
	}
	// A path longer than a 260-byte buffer is never cut short.
	std::string longName(300, 'n');
	FolderNode *l = t.add(("a/" + longName).c_str());
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(FolderNodeFind(t.head, ("a/" + longName).c_str()), l);
	// The first 250 characters of a 300-character name are a different name and must not match.
	EXPECT_EQ(FolderNodeFind(t.head, ("a/" + longName.substr(0, 250)).c_str()), nullptr);
}

TEST(FolderNode, DeleteWithPruneRemovesOneEmptyLevel)
{
	Tree t;
	FolderNode *c = t.add("a/b/c");
	FolderNode *d = t.add("a/b/d");
	FolderNode *b = c->parent, *a = b->parent;
	t.add("e");
	FolderNodeLock();
	// b still holds d, so only c goes, and d becomes both ends of b's list.
	FolderNodeDeleteAndPrune(t.cache, c);
	EXPECT_EQ(b->contents, d);
	EXPECT_EQ(b->contents_tail, d);
	EXPECT_EQ(d->prev, nullptr);
	FolderNodeDeleteAndPrune(t.cache, d);
	FolderNodeUnlock();
	// b went with its last child; a stays, now empty.
	EXPECT_EQ(FolderNodeFind(t.head, "a/b"), nullptr);
	EXPECT_EQ(FolderNodeFind(t.head, "a"), a);
	EXPECT_EQ(a->contents, nullptr);
	EXPECT_EQ(a->contents_tail, nullptr);
	EXPECT_EQ(names(t.head), (std::vector<std::string>{"a", "e"}));

	// Deleting a folder takes its contents; the top level's ends move.
	t.add("e/f/g");
	FolderNodeLock();
	FolderNode *e = FolderNodeFind(t.head, "e");
	FolderNodeDelete(t.cache, e, 0);
	// The folder e was last, so the cache's tail has to step back to a.
	EXPECT_EQ(t.tail, a);
	FolderNodeDelete(t.cache, a, 1);
	FolderNodeUnlock();
	EXPECT_EQ(t.head, nullptr);
	EXPECT_EQ(t.tail, nullptr);
}

TEST(FolderNode, DeletingANodeTakesItsPathOutOfThePathTable)
{
	Tree t;
	FolderNode *f = t.add("dir/f.txt");
	FolderNode *g = t.add("dir/g.txt");
	t.cache->htAllFiles = stashTableCreateWithStringKeys(16, StashDefault);
	stashAddPointer(t.cache->htAllFiles, "dir/f.txt", f, false);
	stashAddPointer(t.cache->htAllFiles, "dir/g.txt", g, false);
	// Set by hand because the table was filled by hand; the flag marks a node as having an entry
	// in the table.
	f->in_hash_table = g->in_hash_table = 1;
	FolderNodeLock();
	FolderNodeDelete(t.cache, f, 1);
	FolderNodeUnlock();
	void *v = nullptr;
	// The keys have no leading slash, although FolderNodeGetFullPath writes one. The deletion has
	// to look up the form without it.
	EXPECT_FALSE(stashFindPointer(t.cache->htAllFiles, "DIR/F.TXT", &v));
	EXPECT_TRUE(stashFindPointer(t.cache->htAllFiles, "dir/g.txt", &v));
	EXPECT_EQ(v, g);
	EXPECT_TRUE(g->in_hash_table);
	// Destroyed and cleared here so that the fixture's destructor does not meet a table that is
	// already gone.
	stashTableDestroy(t.cache->htAllFiles);
	t.cache->htAllFiles = nullptr;
}

TEST(FolderNode, AddWithoutATailIsRefused)
{
	FolderNode *head = nullptr;
	HkAssertRecorder rec;
	int created = 5;
	// The refusal must leave no trace: null result, created cleared, head untouched and the lock
	// not held.
	EXPECT_EQ(FolderNodeAdd(&head, nullptr, nullptr, "a", 0, 0, 0, -1, &created, 0, nullptr), nullptr);
	EXPECT_TRUE(rec.raised("tail"));
	EXPECT_EQ(created, 0);
	EXPECT_EQ(head, nullptr);
	EXPECT_FALSE(FolderNodeIsLockedByMe());
}

int gFreedCount;
void countFreed(FolderCache *, FolderNode *) { gFreedCount++; }

TEST(FolderNode, TheFreedHookSeesEveryNode)
{
	Tree t;
	t.cache->freed_hook = countFreed;
	t.add("a/b/c");
	t.add("a/d");
	gFreedCount = 0;
	FolderNodeLock();
	FolderNodeDelete(t.cache, FolderNodeFind(t.head, "a/b"), 0);
	FolderNodeUnlock();
	// The folder b and its child c: the hook runs for nodes deleted along with their folder too.
	EXPECT_EQ(gFreedCount, 2);
	gFreedCount = 0;
	FolderNodeFreeList(t.cache, t.head);
	// The list was freed directly, so the cache's ends still point at freed nodes. Without this
	// the fixture's destructor would free them again.
	t.head = t.tail = nullptr;
	EXPECT_EQ(gFreedCount, 2);
}

struct WalkLog {
	std::vector<std::string> paths;
	std::string stopAt;
	std::string skipBelow;
};

// Returns the three answers a walk understands: 2 stops it and becomes its result, 0 skips what
// lies below this node, and 1 goes on.
int logWalk(const char *path, FolderNode *node, FolderNodeInnerCallback, void *userdata)
{
	WalkLog *log = (WalkLog *)userdata;
	log->paths.push_back(lower(path));
	// The last component of the path must be the node's own name, compared with case.
	EXPECT_STREQ(strrchr(path, '/') ? strrchr(path, '/') + 1 : path, node->name);
	if (log->stopAt == lower(path))
		return 2;
	if (log->skipBelow == lower(path))
		return 0;
	return 1;
}

TEST(FolderNode, WalkGivesFullPathsAndHonoursTheAnswers)
{
	Tree t;
	t.add("a/b/c");
	t.add("a/d");
	t.add("e/f");
	struct Case {
		const char *prefix;
		const char *stopAt;
		const char *skipBelow;
		int ret;
		std::vector<std::string> paths;
	} cases[] = {
		{"", "", "", 1, {"a", "a/b", "a/b/c", "a/d", "e", "e/f"}},
		{"root", "", "", 1, {"root/a", "root/a/b", "root/a/b/c", "root/a/d", "root/e", "root/e/f"}},
		{"", "a/b", "", 2, {"a", "a/b"}},
		{"", "a/b/c", "", 2, {"a", "a/b", "a/b/c"}},
		{"", "", "a", 1, {"a", "e", "e/f"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.prefix) + "|" + c.stopAt + "|" + c.skipBelow);
		WalkLog log;
		log.stopAt = c.stopAt;
		log.skipBelow = c.skipBelow;
		// Skipping below a visits a, e and e/f and still returns 1; only a stop changes the
		// result.
		EXPECT_EQ(FolderNodeRecurseEx(t.head, logWalk, nullptr, &log, 0, 0, c.prefix), c.ret);
		EXPECT_EQ(log.paths, c.paths);
	}
	EXPECT_FALSE(FolderNodeIsLockedByMe());
}

TEST(FolderNode, AnOverlongNameIsReportedAndSkipped)
{
	Tree t;
	std::string longName(256, 'L');
	t.add(("dir/" + longName).c_str());
	t.add("dir/ok\"q");
	t.add("zz");
	HkAssertRecorder rec;
	WalkLog log;
	EXPECT_EQ(FolderNodeRecurseEx(t.head, logWalk, nullptr, &log, 0, 0, ""), 1);
	// The overlong entry is left out, but its sibling and the next top-level node are still
	// visited.
	EXPECT_EQ(log.paths, (std::vector<std::string>{"dir", "dir/ok\"q", "zz"}));
	ErrorOncePerFrame();
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	std::string want =
		std::string(getExecutableName()) + " reports file " + longName + " in dir/ with overlong name, will ignore it";
	EXPECT_EQ(lower(rec.last().msg), lower(want));

	// Double quotes in the text become \q.
	rec.clear();
	FolderNode *q = FolderNodeFind(t.head, "dir/ok\"q");
	q->name = "x\"y";
	// The limit is on the whole path, not the name alone. Here 256 + 1 + 3 characters make 260,
	// the same total as "dir/" with its 256-character name above.
	std::string pre(256, 'p');
	WalkLog log2;
	// Starts at q, which is the last entry in dir because 'l' sorts before 'o'. The walk meets
	// this one node, hence exactly one error.
	EXPECT_EQ(FolderNodeRecurseEx(q, logWalk, nullptr, &log2, 0, 0, pre.c_str()), 1);
	ErrorOncePerFrame();
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	std::string want2 =
		std::string(getExecutableName()) + " reports file x\\qy in " + pre + "/ with overlong name, will ignore it";
	EXPECT_EQ(lower(rec.last().msg), lower(want2));
}

int countApply(FolderNode *node) { return node->name[0] == 's' ? 2 : 1; }

TEST(FolderNode, ApplyWalksUnderTheCallersLock)
{
	Tree t;
	t.add("a/b");
	t.add("s/t");
	t.add("u");
	FolderNodeLock();
	// The 2 returned for s comes back as the result of the whole walk.
	EXPECT_EQ(FolderNodeApply(t.head, countApply), 2);
	FolderNodeUnlock();
	HkAssertRecorder rec;
	FolderNodeApply(t.head, countApply);
	EXPECT_EQ(rec.count(), 1);
}

TEST(FolderNode, VerifyReportsBrokenLinks)
{
	Tree t;
	FolderNode *b = t.add("a/b");
	FolderNode *c = t.add("a/c");
	FolderNode *a = b->parent;
	// Each case breaks one link and names the assertion expected for it. Setting c's prev to c
	// itself makes prev->next null, since c is last, and so not c.
	struct Case {
		const char *text;
		void (*breakIt)(FolderNode *na, FolderNode *nb, FolderNode *nc);
	} cases[] = {
		{"node->parent == parent", [](FolderNode *, FolderNode *, FolderNode *nc) { nc->parent = nullptr; }},
		{"node->next->prev == node", [](FolderNode *, FolderNode *, FolderNode *nc) { nc->prev = nullptr; }},
		{"node->prev->next == node", [](FolderNode *, FolderNode *, FolderNode *nc) { nc->prev = nc; }},
		{"node->contents_tail!=((void *)0)",
			[](FolderNode *na, FolderNode *, FolderNode *) { na->contents_tail = nullptr; }},
		{"node->contents_tail==((void *)0)",
			[](FolderNode *, FolderNode *nb, FolderNode *) { nb->contents_tail = nb; }},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.text);
		// Whole-record copies, put back after each case so that the breakages do not add up and
		// the tree can be freed normally.
		FolderNode sa = *a, sb = *b, sc = *c;
		k.breakIt(a, b, c);
		HkAssertRecorder rec;
		// The result is 1 even for a broken tree. Broken links show only as raised assertions, so
		// a caller must not rely on the return value.
		EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);
		EXPECT_TRUE(rec.raised(k.text));
		*a = sa;
		*b = sb;
		*c = sc;
	}
	// With everything restored the same check must raise nothing, so the reports above came from
	// the breakages.
	HkAssertRecorder rec;
	FolderNodeVerify(t.head, nullptr);
	EXPECT_EQ(rec.count(), 0);
}

TEST(FolderNode, FullPathAndItsLimits)
{
	Tree t;
	FolderNode *n = t.add("one/two/three");
	char small[8];
	// Eight bytes hold seven characters and the terminator, so "/one/two/three" is cut to
	// "/one/tw".
	EXPECT_STREQ(FolderNodeGetFullPath(n, small, sizeof(small)), "/one/tw");
	HkAssertRecorder rec;
	EXPECT_EQ(FolderNodeGetFullPath(n, nullptr, 10), nullptr);
	EXPECT_TRUE(rec.raised("buf"));
}

TEST(FolderNode, ALargeListStaysSortedWhateverTheOrder)
{
	Tree t;
	// A fixed shuffle of 1000 names.
	unsigned x = 12345;
	std::vector<int> ids(1000);
	for (int i = 0; i < 1000; i++)
		ids[i] = i;
	// A Fisher-Yates shuffle with a fixed seed, so a failure repeats with the same order. The
	// shift drops the generator's low bits, which repeat after short periods.
	for (int i = 999; i > 0; i--) {
		x = x * 1103515245u + 12345u;
		std::swap(ids[i], ids[(x >> 8) % (unsigned)(i + 1)]);
	}
	char name[32];
	for (int id : ids) {
		quick_sprintf(name, sizeof(name), "dir/n%04d", id);
		t.add(name);
	}
	FolderNode *dir = t.head;
	ASSERT_EQ(countNodes(dir->contents), 1000);
	int i = 0;
	for (FolderNode *n = dir->contents; n; n = n->next, i++) {
		// Four padded digits make byte order equal to numeric order, so the i-th node must carry
		// the number i.
		quick_sprintf(name, sizeof(name), "n%04d", i);
		ASSERT_STREQ(n->name, name);
	}
	EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);
}

DWORD WINAPI tryLockThread(LPVOID arg)
{
	*(int *)arg = FolderNodeTryLock();
	// Released only if it was taken, and on this same thread, because the lock belongs to the
	// thread that acquired it.
	if (*(int *)arg)
		FolderNodeUnlock();
	return 0;
}

int tryFromOtherThread()
{
	// Stays -1 if the thread never stores a result, which differs from both answers of the try.
	int got = -1;
	HANDLE h = CreateThread(nullptr, 0, tryLockThread, &got, 0, nullptr);
	// The thread writes to a local of this function, so it must finish before the return. The
	// caller may hold the lock meanwhile; this ends only because the try gives up instead of
	// waiting.
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	return got;
}

int gHookCalls;
void countHook(void) { gHookCalls++; }

TEST(FolderNode, TheLockIsReentrantAndTheTryVariantGivesUp)
{
	// Later values are compared with this starting depth, not with zero.
	long depth = g_debug_is_in_critical_section;
	FolderNodeLock();
	FolderNodeLock();
	EXPECT_EQ(g_debug_is_in_critical_section, depth + 2);
	EXPECT_TRUE(FolderNodeIsLockedByMe());
	EXPECT_EQ(tryFromOtherThread(), 0);
	FolderNodeUnlock();
	// Two acquisitions need two releases; after the first the thread still owns the lock.
	EXPECT_TRUE(FolderNodeIsLockedByMe());
	FolderNodeUnlock();
	EXPECT_FALSE(FolderNodeIsLockedByMe());
	EXPECT_EQ(tryFromOtherThread(), 1);

	// Every acquisition runs the installed hook, nested ones included.
	gHookCalls = 0;
	FolderNodeAcquireHook old = FolderNodeSetAcquireHook(countHook);
	FolderNodeLock();
	EXPECT_TRUE(FolderNodeTryLock());
	FolderNodeUnlock();
	FolderNodeUnlock();
	EXPECT_EQ(gHookCalls, 2);
	// An add takes no nested acquisition for its new nodes (the hook would
	// run in the middle of linking them): only a top-level add's own one.
	{
		// The inner block destroys the tree while the counting hook is still installed, before the
		// old one is put back.
		Tree t;
		FolderNodeLock();
		gHookCalls = 0;
		t.add("x/y/z");
		FolderNode *x = t.head;
		// Three nodes were made, but the hook ran once.
		EXPECT_EQ(gHookCalls, 1);
		FolderNodeAdd(&x->contents, &x->contents_tail, x, "w/v", 0, 0, 0, -1, nullptr, 1, nullptr);
		EXPECT_EQ(gHookCalls, 1);
		FolderNodeUnlock();
	}
	FolderNodeSetAcquireHook(old);

	FolderNodeLockRecord ring[16];
	FolderNodeLock();
	FolderNodeUnlock();
	int n = FolderNodeGetLockHistory(ring, 16);
	ASSERT_GE(n, 1);
	// The record holds the file of the code that took the lock, not the file that implements it.
	EXPECT_NE(strstr(ring[0].file, "FolderCacheNode_test.cpp"), nullptr);
}

TEST(FolderNode, TheCopyInSharedMemoryTakesOverEveryLink)
{
	Tree t;
	// a and z stand on either side of m, so the copy has links to take over in both directions.
	FolderNode *a = t.add("a/");
	FolderNode *m = t.add("m/x");
	m = m->parent;
	FolderNode *z = t.add("z");
	t.add("m/y");
	FolderNode *copy = FolderNodeCopyToSharedMemory(m, nullptr);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(a->next, copy);
	EXPECT_EQ(z->prev, copy);
	EXPECT_EQ(lower(copy->name), "m");
	// The children must point to the copy, or their full paths and later deletions would go
	// through the old node.
	for (FolderNode *c = copy->contents; c; c = c->next)
		EXPECT_EQ(c->parent, copy);
	EXPECT_EQ(FolderNodeVerify(t.head, nullptr), 1);
	// Unlink the copy before the tree is freed (it is not a pool node).
	FolderNodeLock();
	// Each deletion moves copy->contents on to the next child, so the loop ends with an empty
	// list.
	while (copy->contents)
		FolderNodeDelete(t.cache, copy->contents, 0);
	// Joined by hand because FolderNodeDelete is for pool nodes; the copy then goes back to the
	// shared heap.
	a->next = z;
	z->prev = a;
	FolderNodeUnlock();
	sharedHeapFree(copy);
}

TEST(FolderNode, TheFieldTableNamesTheColumnsInOrder)
{
	std::vector<std::string> cols;
	for (ParseTable *row = parse_FolderNode; row->name && row->name[0]; row++)
		cols.push_back(row->name);
	// Order matters here as well as presence. The links next, prev, parent and contents are not
	// among the columns.
	std::vector<std::string> want = {"FolderNode", "{", "virtual_location", "seen_in_fs_virtual_location", "is_dir",
		"writeable", "hidden", "System", "needs_patching", "started_patching", "seen_in_fs", "in_hash_table",
		"delete_if_absent", "non_mirrored_file", "file_index", "name", "size", "timestamp", "}"};
	EXPECT_EQ(cols, want);
}

} // namespace
