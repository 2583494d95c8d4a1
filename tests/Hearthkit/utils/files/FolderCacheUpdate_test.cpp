// Folder cache updates: single updates and deletions with their callbacks,
// the directory monitor's changes and failures, archive changes from other
// threads, overrides, the commands of peers and the touch commands.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_foldertree.h"
#include "hk_printcapture.h"

#include <functional>
#include <string>
#include <vector>

#include "DirMonitor.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "timedcallback.h"
#include "earray.h"
#include "file.h"
#include "utf8wrappers.h"
#include "widecrt.h"

namespace {

// The whole start-up, as a client: the peer commands register in a client only.
struct ClientStartUp : testing::Environment {
	void SetUp() override
	{
		GlobalType keep = GetAppGlobalType();
		SetAppGlobalType(GLOBALTYPE_CLIENT);
		hearthkitDoAutoRuns();
		SetAppGlobalType(keep);
	}
};
testing::Environment *const kStartUp = testing::AddGlobalTestEnvironment(new ClientStartUp);

const int64_t T = 1600000000;

std::vector<std::string> gCalls;

void record(const char *tag, const char *relpath, int when)
{
	gCalls.push_back(std::string(tag) + " " + relpath + " " + std::to_string(when));
}
void anyCallback(const char *relpath, int when) { record("any", relpath, when); }
void deleteCallback(const char *relpath, int when) { record("del", relpath, when); }
void updateCallback(const char *relpath, int when) { record("upd", relpath, when); }
void extCallback(FolderCache *, FolderNode *node, int location, const char *relpath, int when, void *userData)
{
	record((const char *)userData, relpath, when);
	gCalls.back() += std::string(node ? " node" : " -") + " @" + std::to_string(location);
}

void registerOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE | FOLDER_CACHE_CALLBACK_DELETE |
			FOLDER_CACHE_CALLBACK_ATTRIB_CHANGE,
		"f*", anyCallback);
	FolderCacheSetCallbackEx(FOLDER_CACHE_CALLBACK_UPDATE | FOLDER_CACHE_CALLBACK_DELETE, "ext/*", extCallback,
		(void *)"ext");
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_DELETE, "mon/*", deleteCallback);
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "mon/*", updateCallback);
}

void setMode(FolderCacheMode mode)
{
	FolderCache *keep = folder_cache;
	folder_cache = nullptr;
	FolderCacheSetMode(mode);
	folder_cache = keep;
}

struct UpdateTest : testing::Test {
	FolderCacheMode old = FolderCacheGetMode();
	void SetUp() override
	{
		registerOnce();
		setMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
		fileSetForceProductionMode(1); // monitor failures keep the mode
		FolderCacheDoCallbacks();
		gCalls.clear();
	}
	void TearDown() override
	{
		setMode(old);
		fileSetForceProductionMode(-1);
	}
	std::vector<std::string> run()
	{
		FolderCacheDoCallbacks();
		std::vector<std::string> out;
		out.swap(gCalls);
		return out;
	}
};

FolderNode *find(FolderCache *c, const char *path)
{
	FolderNodeLock();
	FolderNode *n = FolderNodeFind(c->root, path);
	FolderNodeUnlock();
	return n;
}

TEST_F(UpdateTest, UpdatesQueueOneCallPerPathAndKind)
{
	HkFolderTree t("hk_fcupd_");
	t.write("low/f.txt", "low", T);
	t.write("high/f.txt", "12345", T);
	FolderCacheAddFolder(t.cache, t.dir("low").c_str(), 0, NULL, 0);
	FolderCacheAddFolder(t.cache, t.dir("high").c_str(), 1, NULL, 0);
	FolderNode *f = find(t.cache, "f.txt");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(f->virtual_location, 1);
	ASSERT_EQ(f->size, 5);

	struct Step {
		int location, size;
		int64_t time;
		int attrib;
		std::vector<std::string> calls;
		int size_after, writeable_after;
	} steps[] = {
		// Exactly one hour apart with the same size: unchanged content.
		{1, 5, T + 3600, 0, {}, 5, 1},
		// Two saves before the callbacks run: one call.
		{1, 6, T + 10, 0, {}, 6, 1},
		{1, 7, T + 20, 0, {"any f.txt 1"}, 7, 1},
		// Only the read-only bit: an attribute change, no update.
		{1, 7, T + 20, FILE_ATTRIBUTE_READONLY, {"any f.txt 4"}, 7, 0},
		// A lower location's copy is shadowed.
		{0, 99, T + 99, 0, {}, 7, 0},
	};
	for (const Step &s : steps) {
		handleUpdate(t.cache, s.location, -1, "f.txt", s.size, (int)s.time, s.attrib);
		if (s.calls.empty() && &s == &steps[1])
			continue; // the second save follows before the calls run
		EXPECT_EQ(run(), s.calls) << s.size;
		EXPECT_EQ(f->size, s.size_after);
		EXPECT_EQ(f->writeable, s.writeable_after);
	}
	EXPECT_EQ(f->timestamp, T + 20);

	// A new file through an extended callback carries its node and location.
	handleUpdate(t.cache, 1, -1, "ext\\n.txt", 3, (int)T, 0);
	EXPECT_EQ(run(), (std::vector<std::string>{"ext ext/n.txt 1 node @1"}));
	ASSERT_NE(find(t.cache, "ext/n.txt"), nullptr);
	EXPECT_EQ(FolderCacheQuery(t.cache, "ext/n.txt", 0, 0), find(t.cache, "ext/n.txt")) << "in the table";
	// Deleted before the calls run: the node's pending call is dropped.
	handleUpdate(t.cache, 1, -1, "ext/gone.txt", 3, (int)T, 0);
	handleDelete(t.cache, 1, "ext/gone.txt");
	EXPECT_EQ(run(), (std::vector<std::string>{"ext ext/gone.txt 2 - @1"}));
	EXPECT_EQ(FolderCacheQuery(t.cache, "ext/gone.txt", 0, 0), nullptr);
}

TEST_F(UpdateTest, DeletingAFolderWithContentsNeedsASingleDataDirectory)
{
	struct Case {
		int dirs;
		bool folder_stays;
	} cases[] = {{2, true}, {1, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.dirs);
		HkFolderTree t("hk_fcdel_");
		t.write("a/fold/x.txt", "x", T);
		t.write("b/other.txt", "o", T);
		FolderCacheAddFolder(t.cache, t.dir("a").c_str(), 0, NULL, 0);
		if (c.dirs == 2)
			FolderCacheAddFolder(t.cache, t.dir("b").c_str(), 1, NULL, 0);
		handleDelete(t.cache, 0, "fold");
		EXPECT_EQ(find(t.cache, "fold/x.txt") != nullptr, c.folder_stays);
		EXPECT_EQ(run(), (std::vector<std::string>{})) << "folders queue no calls";
		handleDelete(t.cache, 0, "fold/x.txt");
		EXPECT_EQ(find(t.cache, "fold"), nullptr) << "its last file takes the folder";
		EXPECT_EQ(run(), c.folder_stays ? std::vector<std::string>{"any fold/x.txt 2"} : std::vector<std::string>{});
	}
}

// Processes monitor changes until cond holds (each round waits for the
// monitor's events; no time is asserted).
// Up to 30 s: the monitor's changes come through the system's directory
// notifications, which a loaded machine delivers late.
template <class F> bool pumpUntil(F cond)
{
	DWORD start = GetTickCount();
	do {
		FolderCacheDoCallbacks();
		if (cond())
			return true;
		Sleep(10);
	} while (GetTickCount() - start < 30000);
	return false;
}

TEST_F(UpdateTest, TheDirectoryMonitorFeedsUpdatesDeletionsAndRenamesBack)
{
	HkFolderTree t("hk_fcmon_");
	t.write("d/mon/keep.txt", "k", T);
	t.write("d/mon/a.txt", "a", T);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	ASSERT_NE(find(t.cache, "mon/a.txt"), nullptr);
	FolderCacheCheckUpdateSeen();

	std::vector<std::string> all;
	t.write("d/mon/new.txt", "first");
	t.write("d/mon/new.txt", "second save");
	ASSERT_TRUE(pumpUntil([&] {
		for (const std::string &c : gCalls)
			all.push_back(c);
		gCalls.clear();
		FolderNode *n = find(t.cache, "mon/new.txt");
		return n && n->size == 11;
	}));
	EXPECT_EQ(all, (std::vector<std::string>{"upd mon/new.txt 1"}));
	EXPECT_TRUE(FolderCacheCheckUpdateSeen());
	EXPECT_TRUE(FolderCacheIsGettingUpdates());

	// A rename and back before the changes are read: delete, then update.
	ASSERT_TRUE(MoveFileA(t.path("d/mon/a.txt").c_str(), t.path("d/mon/t.tmp").c_str()));
	ASSERT_TRUE(MoveFileA(t.path("d/mon/t.tmp").c_str(), t.path("d/mon/a.txt").c_str()));
	all.clear();
	ASSERT_TRUE(pumpUntil([&] {
		for (const std::string &c : gCalls)
			all.push_back(c);
		gCalls.clear();
		return all.size() >= 2;
	}));
	EXPECT_EQ(all, (std::vector<std::string>{"del mon/a.txt 2", "upd mon/a.txt 1"}));
	EXPECT_NE(find(t.cache, "mon/a.txt"), nullptr);

	DeleteFileA(t.path("d/mon/keep.txt").c_str());
	all.clear();
	ASSERT_TRUE(pumpUntil([&] {
		for (const std::string &c : gCalls)
			all.push_back(c);
		gCalls.clear();
		return !find(t.cache, "mon/keep.txt");
	}));
	EXPECT_EQ(all, (std::vector<std::string>{"del mon/keep.txt 2"}));
}

// The monitor thread alone (no query or callback pass on this thread) brings
// a change on disk into the cache; its callback waits for this thread. The
// thread lives until the process ends, so it runs in a child.
TEST_F(UpdateTest, TheMonitorThreadAloneBringsAChangeIn)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("UpdateTest.TheMonitorThreadAloneBringsAChangeIn"), 0u);
		return;
	}
	HkFolderTree t("hk_fcmonthread_");
	t.write("d/mon/old.txt", "o", T);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	FolderCacheCheckUpdateSeen();
	FolderCacheStartMonitorThread();

	struct Step {
		const char *what;
		std::function<void()> change;
		std::function<bool()> arrived;
		std::vector<std::string> calls;
	} steps[] = {
		{"new file", [&] { t.write("d/mon/th.txt", "thread"); },
			[&] {
				FolderNode *n = find(t.cache, "mon/th.txt");
				return n && n->size == 6;
			},
			{"upd mon/th.txt 1"}},
		{"deleted file", [&] { DeleteFileA(t.path("d/mon/old.txt").c_str()); },
			[&] { return !find(t.cache, "mon/old.txt"); }, {"del mon/old.txt 2"}},
	};
	for (Step &s : steps) {
		SCOPED_TRACE(s.what);
		gCalls.clear();
		s.change();
		bool arrived = false;
		for (int i = 0; i < 1000 && !arrived; i++) {
			Sleep(10);
			arrived = s.arrived();
		}
		ASSERT_TRUE(arrived);
		EXPECT_TRUE(gCalls.empty()) << "callbacks run on the main thread only";
		EXPECT_EQ(run(), s.calls);
	}
	// The thread keeps using the cache and its monitor: end here, before the
	// tree's teardown frees them under it.
	hkClearFolder(t.root);
	TerminateProcess(GetCurrentProcess(), testing::Test::HasFailure() ? 1 : 0);
}

TEST_F(UpdateTest, EveryThirdMonitorFailureInARowReportsThatUpdatesStopped)
{
	HkFolderTree t("hk_fcfail_");
	t.write("d/x.txt", "x", T);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	ASSERT_EQ(eaSize(&t.monitor->watched), 1);
	uint32_t key = t.monitor->watched[0]->completionKey;
	HkAssertRecorder rec;
	HkCapturedOutput out;
	out.take();
	std::string line = "ERROR reading directory changes (" + t.dir("d") + ")!  ";
	for (int i = 1; i <= 6; i++) {
		SCOPED_TRACE(i);
		dirMonPostKey(t.monitor, key);
		EXPECT_EQ(handleDirMonUpdate(0), 1);
		EXPECT_EQ(rec.contains("The application appears to no longer be getting updates from the filesystem."),
			i >= 6 ? 2 : i >= 3 ? 1 : 0);
		std::string printed = out.take();
		EXPECT_NE(printed.find(line), std::string::npos) << printed;
		EXPECT_NE(printed.find("seconds since last update check. Disabling directory cache!\n"), std::string::npos);
		EXPECT_EQ(FolderCacheIsGettingUpdates(), i < 3);
	}
	EXPECT_EQ(t.cache->monitor_failed, 1);
	EXPECT_EQ(FolderCacheGetMode(), FOLDER_CACHE_MODE_SEMI_PRODUCTION) << "production keeps the mode";

	// With errors ignored a failure is no change.
	FolderCacheIgnoreDirMonErrors(1);
	dirMonPostKey(t.monitor, key);
	EXPECT_EQ(handleDirMonUpdate(0), 0);
	FolderCacheIgnoreDirMonErrors(0);
	EXPECT_EQ(out.take(), "");
}

DWORD WINAPI archiveChangeThread(void *arg)
{
	void *ud = arg;
	folderCacheArchiveUpdateCallback(ud, "fromthread.txt", 4, (uint32_t)T, 3);
	folderCacheArchiveUpdateCallback(ud, "first.bin", 0, 0, -1);
	return 0;
}

TEST_F(UpdateTest, ArchiveChangesFromOtherThreadsApplyAtTheNextNodeLock)
{
	HkFolderTree t("hk_fcarc_");
	t.write("game/data/disk.txt", "d", T);
	HogFile *h = t.archive("game/data/piggs/a.hogg", {{"first.bin", {"pad", (uint32_t)T}}});
	ASSERT_NE(h, nullptr);
	FolderCacheAddFolder(t.cache, t.dir("game/data").c_str(), 0, NULL, 0);
	FolderCacheAddPig(t.cache, h, -1);
	ASSERT_NE(FolderCacheQuery(t.cache, "first.bin", 0, 0), nullptr);

	HANDLE th = CreateThread(NULL, 0, archiveChangeThread, folderCacheArchiveCallbackData(t.cache, -1), 0, NULL);
	WaitForSingleObject(th, INFINITE);
	CloseHandle(th);
	FolderNodeLock(); // applies the queue
	FolderNode *n = FolderNodeFind(t.cache->root, "fromthread.txt");
	EXPECT_EQ(FolderNodeFind(t.cache->root, "first.bin"), nullptr);
	FolderNodeUnlock();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->virtual_location, -1);
	EXPECT_EQ(n->file_index, 3);
	EXPECT_EQ(n->size, 4);

	// A real modification of the mounted archive reports itself the same way.
	hogFileModifyUpdateNamedSync(h, "added.txt", hkDupBytes("abc"), 3, (uint32_t)T, NULL);
	FolderNode *added = FolderCacheQuery(t.cache, "added.txt", 0, 0);
	ASSERT_NE(added, nullptr);
	EXPECT_EQ(added->virtual_location, -1);
	EXPECT_EQ(added->size, 3);

	HkAssertRecorder rec;
	folderCacheArchiveUpdateCallback(folderCacheArchiveCallbackData(t.cache, -1), "zero.txt", 1, 1, 0);
	EXPECT_TRUE(rec.raised("file_index != 0"));
	FolderNodeLock();
	FolderNodeUnlock();

	// The archive outlives the cache: a change queued before the cache goes
	// and the changes after it are dropped.
	folderCacheArchiveUpdateCallback(folderCacheArchiveCallbackData(t.cache, -1), "queued.txt", 1, (uint32_t)T, 5);
	folder_cache = nullptr;
	FolderCacheDestroy(t.cache);
	t.cache = FolderCacheCreate();
	folder_cache = t.cache;
	hogFileModifyUpdateNamedSync(h, "late.txt", hkDupBytes("x"), 1, (uint32_t)T, NULL);
	FolderNodeLock();
	FolderNodeUnlock();
	EXPECT_EQ(t.cache->root, nullptr);
}

TEST_F(UpdateTest, OverrideBringsOnePathInLineWithTheDisk)
{
	HkFolderTree t("hk_fcovr_");
	t.write("d/f1.txt", "abc", T);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	FolderNode *n = FolderCacheQuery(t.cache, "f1.txt", 0, 0);
	ASSERT_NE(n, nullptr);
	t.write("d/f1.txt", "abcdef", T + 7); // changed behind the monitor's back
	FolderCacheFileSystemOverride(t.cache, "f1.txt");
	n = FolderCacheQuery(t.cache, "f1.txt", 0, 0);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->size, 6);
	EXPECT_EQ(n->timestamp, T + 7);
	std::vector<std::string> calls = run();
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.back(), "any f1.txt 1");

	DeleteFileA(t.path("d/f1.txt").c_str());
	FolderCacheFileSystemOverride(t.cache, "f1.txt");
	FolderNodeLock();
	EXPECT_EQ(FolderNodeFind(t.cache->root, "f1.txt"), nullptr);
	FolderNodeUnlock();

	HkAssertRecorder rec;
	FolderCacheFileSystemOverride(t.cache, "c:/abs.txt");
	EXPECT_TRUE(rec.raised("relpath[1]!=':'"));
}

TEST_F(UpdateTest, PeersUpdateAndDeleteOnlyAtTheRaisedLevel)
{
	HkFolderTree t("hk_fcremote_");
	t.mkdirs("x/game/data");
	t.mkdirs("x/core/data");
	FolderCacheAddFolder(t.cache, t.dir("x/game/data").c_str(), 0, NULL, 0);
	FolderCacheAddFolder(t.cache, t.dir("x/core/data").c_str(), 1, NULL, 0);
	struct Case {
		const char *context;
		int location;
	} cases[] = {
		{"D:/elsewhere/core/data", 1},
		{"D:/elsewhere/game/data", 0},
		{"data", 0}, // a tie: the first directory
		{"zzz", 0},  // nothing in common
		{"", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(FolderCacheRemoteLocation(t.cache, c.context), c.location) << c.context;

	const char *update = "FolderCacheHandleRemoteUpdate D:/y/core/data remote/r.txt 5 1600000000 0";
	EXPECT_FALSE(CmdParseFunc(update, NULL, 0, 0, 0, NULL));
	EXPECT_EQ(find(t.cache, "remote/r.txt"), nullptr) << "refused below level 9";
	EXPECT_TRUE(CmdParseFunc(update, NULL, 0, 9, 0, NULL));
	FolderNode *r = find(t.cache, "remote/r.txt");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->virtual_location, 1);
	EXPECT_EQ(r->size, 5);
	const char *remove = "FolderCacheHandleRemoteDelete D:/y/core/data remote/r.txt";
	EXPECT_FALSE(CmdParseFunc(remove, NULL, 0, 0, 0, NULL));
	EXPECT_NE(find(t.cache, "remote/r.txt"), nullptr);
	EXPECT_TRUE(CmdParseFunc(remove, NULL, 0, 9, 0, NULL));
	EXPECT_EQ(find(t.cache, "remote/r.txt"), nullptr);
}

int64_t mtimeOf(const std::string &path)
{
	struct _stat64 st;
	return _stat64_UTF8(path.c_str(), &st) == 0 ? (int64_t)st.st_mtime : -1;
}

TEST_F(UpdateTest, TouchCommandsMoveEachPatternsFilesOnByAHundredSeconds)
{
	HkFolderTree t("hk_fctouch_");
	t.write("d/touch/a.txt", "a", T);
	t.write("d/touch/sub/b.txt", "b", T);
	t.write("d/touch/c.bin", "c", T);
	t.write("d/one.def", "o", T);
	SetFileAttributesA(t.path("d/one.def").c_str(), FILE_ATTRIBUTE_READONLY);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	// Patterns of the other tests (f*, ext/*, mon/*) match no file here.
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "touch/*.txt", anyCallback);
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "one.def", anyCallback);
	HkCapturedOutput out;
	out.take();

	ForceReloadsByTouchingFiles_OneByOne(); // the newest pattern first
	EXPECT_EQ(mtimeOf(t.path("d/one.def")), T + 100);
	EXPECT_EQ(mtimeOf(t.path("d/touch/a.txt")), T);
	EXPECT_NE(GetFileAttributesA(t.path("d/one.def").c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "restored";
	ForceReloadsByTouchingFiles_OneByOne();
	EXPECT_EQ(mtimeOf(t.path("d/touch/a.txt")), T + 100);
	EXPECT_EQ(mtimeOf(t.path("d/touch/sub/b.txt")), T + 100);
	EXPECT_EQ(mtimeOf(t.path("d/touch/c.bin")), T) << "not matched";
	EXPECT_EQ(out.take(), "About to force reloading of one.def\nAbout to force reloading of touch/*.txt\n");
	for (int i = 0; i < 4; i++)
		ForceReloadsByTouchingFiles_OneByOne(); // ext/*, mon/* and then nothing
	out.take();
	ForceReloadsByTouchingFiles_OneByOne();
	EXPECT_EQ(out.take(), "") << "past the last pattern";

	ForceReloadsByTouchingFiles_All();
	EXPECT_EQ(mtimeOf(t.path("d/one.def")), T + 200);
	EXPECT_EQ(mtimeOf(t.path("d/touch/sub/b.txt")), T + 200);
	SetFileAttributesA(t.path("d/one.def").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(UpdateTest, AForcedUpdateQueuesItsCallAfterOneSecond)
{
	TimedCallback_Startup();
	FolderCacheForceUpdateCallbacksForFile("mon\\\\forced.txt");
	TimedCallback_Tick(0.5f, 1);
	EXPECT_EQ(run(), (std::vector<std::string>{})) << "not yet due";
	TimedCallback_Tick(0.6f, 1);
	EXPECT_EQ(run(), (std::vector<std::string>{"upd mon/forced.txt 1"})) << "forward slashes, doubled ones folded";
	TimedCallback_Tick(5.0f, 1);
	EXPECT_EQ(run(), (std::vector<std::string>{})) << "once";
}

TEST(FolderCacheMonitorThread, SleepsBackOffWithin16And128Ms)
{
	struct Case {
		int previous, seen, next;
	} cases[] = {{128, 1, 16}, {16, 0, 32}, {32, 0, 64}, {64, 0, 128}, {128, 0, 128}, {64, 1, 16}, {0, 0, 16}};
	for (const Case &c : cases)
		EXPECT_EQ(FolderCacheMonitorNextSleep(c.previous, c.seen), c.next) << c.previous << " " << c.seen;
}

} // namespace

// A watch left behind by a destroyed cache (made on the monitor in use then,
// another one when the cache went) never reaches the freed cache: its
// changes are passed over and the live cache keeps getting its own.
TEST_F(UpdateTest, AChangeForADestroyedCacheIsPassedOver)
{
	HkFolderTree t("hk_fcgone_");
	t.write("keep/mon/x.txt", "x", T);
	t.write("gone/mon/a.txt", "a", T);
	FolderCache *other = FolderCacheCreate();
	FolderCacheAddFolder(other, t.dir("gone").c_str(), 0, NULL, 0);
	FolderCacheAddFolder(t.cache, t.dir("keep").c_str(), 0, NULL, 0);
	DirMonitor *elsewhere = dirMonCreate();
	FolderCacheSetDirMonitor(elsewhere);
	FolderCacheDestroy(other); // its watch stays on t.monitor
	FolderCacheSetDirMonitor(t.monitor);
	dirMonDestroy(elsewhere);
	EXPECT_TRUE(FolderCacheIsLive(t.cache));
	EXPECT_FALSE(FolderCacheIsLive(other));
	t.write("gone/mon/b.txt", "b");
	t.write("keep/mon/y.txt", "y");
	ASSERT_TRUE(pumpUntil([&] { return find(t.cache, "mon/y.txt") != nullptr; }));
	EXPECT_EQ(find(t.cache, "mon/b.txt"), nullptr);
	run();
}
