#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "earray.h"
#include "file.h"
#include "filescancache.h"
#include "fileutil.h"

namespace {

struct EarraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const kEarrays = testing::AddGlobalTestEnvironment(new EarraysReady);

std::vector<std::string> gRequests;
std::vector<int> gModes;
int gPushed;
void requestTree(const char *folder) { gRequests.push_back(folder); }
void pushMode(int mode) { gModes.push_back(mode); gPushed++; }
void popMode(void) { gPushed--; }

std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c += 32;
	return s;
}

// The process's folder cache, in a mode that walks its tree, with the nodes
// of the test; the previous cache and mode come back afterwards.
struct CacheTree {
	// The data directories load first: loading them may put in a cache of its own.
	bool loaded = (fileEnsureInitialized(), true);
	FolderCache *saved = folder_cache;
	FolderCacheMode savedMode = FolderCacheGetMode();
	FolderCache *cache = FolderCacheCreate();
	CacheTree(FolderCacheMode mode = FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS)
	{
		folder_cache = cache;
		FolderCacheSetMode(mode);
		fileScanCacheInstall();
		static const FileScanFolderCacheCalls calls = {requestTree, pushMode, popMode};
		fileScanSetFolderCacheCalls(&calls);
		gRequests.clear();
		gModes.clear();
		gPushed = 0;
	}
	~CacheTree()
	{
		fileScanSetFolderCacheCalls(nullptr);
		folder_cache = saved;
		FolderCacheSetMode(savedMode);
		FolderCacheDestroy(cache);
	}
	FolderNode *add(const char *path, int size = 1, int t = 100, bool seen = true)
	{
		FolderNode *n = FolderNodeAdd(&cache->root, &cache->root_tail, nullptr, path, t, size, 0, -1, nullptr, 0, nullptr);
		if (n)
			n->seen_in_fs = seen;
		return n;
	}
};

struct Walk {
	std::vector<std::string> seen; // "folder|name" (folders with "|d")
	std::string stopAt;
	std::string answerThree; // a folder answered 3
	bool descend = true;
};

int record(const char *folder, FileScanInfo *info, void *userData)
{
	Walk *w = (Walk *)userData;
	bool dir = (info->attrib & 0x10) != 0;
	std::string name = lower(info->name);
	w->seen.push_back(lower(folder) + "|" + name + (dir ? "|d" : ""));
	if (name == w->stopAt)
		return 2;
	if (name == w->answerThree)
		return 3;
	return dir && w->descend ? 1 : 0;
}

int recordNode(const char *path, FolderNode *node, void (*)(void), void *userData)
{
	((Walk *)userData)->seen.push_back(lower(path));
	return 1;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

} // namespace

TEST(FileScanCache, WalkResultsThroughTheCache)
{
	CacheTree t;
	t.add("texts/foo/a.txt", 7);
	t.add("texts/foo/sub/b.txt");
	t.add("texts/foo/z.txt");
	t.add("other/c.txt");

	Walk all;
	fileScanAllDataDirs("texts/foo", record, &all);
	EXPECT_EQ(sorted(all.seen), sorted({"texts/foo|a.txt", "texts/foo|sub|d", "texts/foo/sub|b.txt", "texts/foo|z.txt"}));

	// 0 never descends; 2 ends the whole walk; 3 neither descends nor stops.
	struct {
		const char *stopAt, *three;
		bool descend;
		std::vector<std::string> seen;
	} cases[] = {
		{"", "", false, {"texts/foo|a.txt", "texts/foo|sub|d", "texts/foo|z.txt"}},
		{"sub", "", true, {"texts/foo|a.txt", "texts/foo|sub|d"}},
		{"", "sub", true, {"texts/foo|a.txt", "texts/foo|sub|d", "texts/foo|z.txt"}},
	};
	for (auto &c : cases) {
		Walk w;
		w.stopAt = c.stopAt;
		w.answerThree = c.three;
		w.descend = c.descend;
		fileScanAllDataDirs("texts/foo/", record, &w);
		EXPECT_EQ(w.seen, c.seen) << c.stopAt << c.three;
	}

	// The empty folder walks from the top; a folder not in the cache walks nothing.
	Walk top, none;
	top.descend = false;
	fileScanAllDataDirs("", record, &top);
	EXPECT_EQ(sorted(top.seen), sorted({"|other|d", "|texts|d"}));
	EXPECT_EQ(fileScanAllDataDirs("nothere/x", record, &none), 0);
	EXPECT_TRUE(none.seen.empty());

	// The fast form hands the nodes with their data-relative paths.
	Walk nodes;
	fileScanAllDataDirsByNode("other", recordNode, &nodes);
	EXPECT_EQ(nodes.seen, std::vector<std::string>({"other/c.txt"}));

	// A file node carries its size and time in every time field.
	FileScanInfo got = {};
	fileScanAllDataDirs("texts/foo",
		[](const char *, FileScanInfo *info, void *u) -> int {
			if (!strcmp(info->name, "a.txt"))
				*(FileScanInfo *)u = *info;
			return 0;
		},
		&got);
	EXPECT_EQ(got.size, 7u);
	EXPECT_EQ(got.attrib, 0u);
	EXPECT_EQ(got.time_create, 100);
	EXPECT_EQ(got.time_write, 100);
}

TEST(FileScanCache, TreeRequestsAndModePushes)
{
	CacheTree t;
	Walk w;
	struct {
		const char *dir;
		const char *request;
		std::vector<int> modes;
	} cases[] = {
		{"texts/foo", "texts", {0}},
		{"/server/objectdb/schemas", "server/objectdb/schemas", {}},
		{"Server\\objectdb", "Server/objectdb", {}},
		{"defs/x/y", "defs", {}},
		{"fx", "fx", {0}},
		{"sound/", "sound", {0}},
		{"bin/images", "bin", {0}},
	};
	for (auto &c : cases) {
		gRequests.clear();
		gModes.clear();
		fileScanAllDataDirs(c.dir, record, &w);
		EXPECT_EQ(gRequests, std::vector<std::string>({c.request})) << c.dir;
		EXPECT_EQ(gModes, c.modes) << c.dir;
		EXPECT_EQ(gPushed, 0) << "every push is popped";
	}

	// A lean target pushes mode 2 for its folders instead of asking for a tree.
	fileScanSetLeanTarget(1);
	gRequests.clear();
	gModes.clear();
	fileScanAllDataDirs("texture_library", record, &w);
	fileScanSetLeanTarget(0);
	EXPECT_TRUE(gRequests.empty());
	EXPECT_EQ(gModes, std::vector<int>({2}));
	EXPECT_EQ(gPushed, 0);
}

TEST(FileScanCache, DevelopmentModeSkipsFilesNotSeenOnDisk)
{
	CacheTree t(FOLDER_CACHE_MODE_DEVELOPMENT);
	t.add("d/seen.txt", 1, 1, true);
	t.add("d/archived.txt", 1, 1, false);
	Walk w, n;
	fileScanAllDataDirs("d", record, &w);
	EXPECT_EQ(w.seen, std::vector<std::string>({"d|seen.txt"}));
	fileScanAllDataDirsByNode("d", recordNode, &n);
	EXPECT_EQ(n.seen, std::vector<std::string>({"d/seen.txt"}));
	// Served from the master disk layout, every file counts.
	fileScanSetMasterDiskLayout(1);
	Walk m;
	fileScanAllDataDirs("d", record, &m);
	fileScanSetMasterDiskLayout(0);
	EXPECT_EQ(sorted(m.seen), sorted({"d|archived.txt", "d|seen.txt"}));
}

namespace {
struct Nest {
	std::vector<std::string> outer, inner;
};
int innerRecord(const char *folder, FileScanInfo *info, void *u)
{
	((Nest *)u)->inner.push_back(lower(info->name));
	return 0;
}
int outerRecord(const char *folder, FileScanInfo *info, void *u)
{
	Nest *n = (Nest *)u;
	n->outer.push_back(lower(info->name));
	if (lower(info->name) == "a")
		fileScanAllDataDirs("other", innerRecord, n);
	return (info->attrib & 0x10) ? 1 : 0;
}
} // namespace

TEST(FileScanCache, NestedScansKeepTheirProcessors)
{
	CacheTree t;
	t.add("top/a/1.txt");
	t.add("top/b/2.txt");
	t.add("other/o.txt");
	Nest n;
	fileScanAllDataDirs("top", outerRecord, &n);
	EXPECT_EQ(n.outer, std::vector<std::string>({"a", "1.txt", "b", "2.txt"}));
	EXPECT_EQ(n.inner, std::vector<std::string>({"o.txt"}));
}
