#include <windows.h>

#include "hk_test.h"
#include "hk_watchedfolders.h"

#include "earray.h"

#include <string.h>

#include <string>
#include <vector>

#include "DirMonitor.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "utf8wrappers.h"

namespace {

struct EarraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const kEarrays = testing::AddGlobalTestEnvironment(new EarraysReady);

struct Change {
	std::string name; // '/' for separators; "<lost>" for a lost batch
	bool removed;
	bool added;
	uint32_t time;
};

// A fresh folder under the temporary directory, removed afterwards.
struct TempDir {
	std::string path;
	TempDir()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		char buf[MAX_PATH];
		static int serial;
		quick_sprintf(buf, sizeof(buf), "%sdirmon_%u_%d", tmp, (unsigned)GetCurrentProcessId(), ++serial);
		path = buf;
		for (char &c : path)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(path.c_str(), nullptr);
	}
	~TempDir() { deleteDirectoryTreeInternal(path.c_str(), 1); }
	std::string at(const char *rel) const { return path + "/" + rel; }
};

void writeFile(const std::string &path, const char *text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD n = 0;
	WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
	CloseHandle(h);
}

// Polls until want(changes) holds or about five seconds of waits passed
// (changes may be coalesced or split by the system).
template <class Want> std::vector<Change> collect(DirMonitor *m, Want want, DirMonInfo **lastError = nullptr)
{
	std::vector<Change> got;
	for (int round = 0; round < 50 && !want(got); round++) {
		DirMonInfo *err = nullptr;
		DirMonInfo *info;
		while ((info = dirMonCheckDirs(m, 100, &err)) != nullptr) {
			Change c;
			if (info->filename) {
				c.name = info->filename;
				for (char &ch : c.name)
					if (ch == '\\')
						ch = '/';
			} else {
				c.name = "<lost>";
				if (lastError)
					*lastError = err;
			}
			c.removed = info->removed;
			c.added = info->added;
			c.time = info->time;
			got.push_back(c);
			if (want(got))
				break;
		}
	}
	return got;
}

bool hasName(const std::vector<Change> &v, const std::string &name)
{
	for (const Change &c : v)
		if (c.name == name)
			return true;
	return false;
}

// The names seen, for a failure's message.
std::string namesOf(const std::vector<Change> &v)
{
	std::string text = "seen:";
	for (const Change &c : v)
		text += " " + c.name;
	return text;
}

TEST(DirMonitor, ChangesBelowTheWatchedFolderAreRelativeToIt)
{
	// Wine 8 reports changes below sub-folders made after the watch began
	// (not below those that were there before), so the folders come after.
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	// Each step is checked on its own: a later change can only be reported
	// below a folder whose creation was.
	CreateDirectoryA(dir.at("sub").c_str(), nullptr);
	std::vector<Change> got = collect(m, [](const std::vector<Change> &v) { return hasName(v, "sub"); });
	EXPECT_TRUE(hasName(got, "sub")) << namesOf(got);
	CreateDirectoryA(dir.at("sub/deeper").c_str(), nullptr);
	got = collect(m, [](const std::vector<Change> &v) { return hasName(v, "sub/deeper"); });
	EXPECT_TRUE(hasName(got, "sub/deeper")) << namesOf(got);
	writeFile(dir.at("sub/f.txt"), "one");
	writeFile(dir.at("sub/deeper/g.txt"), "two");
	got = collect(m,
		[](const std::vector<Change> &v) { return hasName(v, "sub/f.txt") && hasName(v, "sub/deeper/g.txt"); });
	EXPECT_TRUE(hasName(got, "sub/f.txt")) << namesOf(got);
	EXPECT_TRUE(hasName(got, "sub/deeper/g.txt")) << namesOf(got);
	EXPECT_EQ(m->watched[0]->dirname, dir.path);
	hkEmptyWatchedFolders(m); // "sub/deeper" is two levels down
	dirMonDestroy(m);
}

TEST(DirMonitor, ARenameIsTheOldNameRemovedThenTheNewNameAdded)
{
	TempDir dir;
	writeFile(dir.at("a.txt"), "x");
	DirMonitor *m = dirMonCreate();
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	ASSERT_TRUE(MoveFileA(dir.at("a.txt").c_str(), dir.at("b.txt").c_str()));
	std::vector<Change> got = collect(m, [](const std::vector<Change> &v) { return hasName(v, "b.txt"); });
	size_t i = 0;
	while (i < got.size() && got[i].name != "a.txt")
		i++;
	ASSERT_LT(i + 1, got.size());
	EXPECT_TRUE(got[i].removed);
	EXPECT_FALSE(got[i].added);
	EXPECT_EQ(got[i + 1].name, "b.txt");
	EXPECT_TRUE(got[i + 1].added);
	EXPECT_FALSE(got[i + 1].removed);
	dirMonDestroy(m);
}

TEST(DirMonitor, ALostBatchGivesANullNameAndNamesTheWatch)
{
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	dirMonSetBufferSize(m, 16); // too small for any change record
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	writeFile(dir.at("a_rather_long_file_name.txt"), "x");
	DirMonInfo *err = nullptr;
	std::vector<Change> got = collect(
		m, [](const std::vector<Change> &v) { return hasName(v, "<lost>"); }, &err);
	EXPECT_TRUE(hasName(got, "<lost>"));
	EXPECT_EQ(err, m->watched[0]);
	dirMonDestroy(m);
}

TEST(DirMonitor, APostedKeyIsDeliveredLikeALostBatchAndReadingGoesOn)
{
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	DirMonInfo *watch = m->watched[0];
	watch->time = 1234;
	dirMonPostKey(m, watch->completionKey);
	DirMonInfo *err = nullptr;
	DirMonInfo *info = dirMonCheckDirs(m, 1000, &err);
	ASSERT_EQ(info, watch);
	EXPECT_EQ(info->filename, nullptr);
	EXPECT_EQ(err, watch);
	EXPECT_EQ(info->previous_time, 1234u);
	EXPECT_GT(info->time, 1234u);
	// The read that was in flight still delivers.
	writeFile(dir.at("after.txt"), "x");
	std::vector<Change> got = collect(m, [](const std::vector<Change> &v) { return hasName(v, "after.txt"); });
	EXPECT_TRUE(hasName(got, "after.txt"));
	// A stale key (another unique id) is ignored.
	while (dirMonCheckDirs(m, 200, nullptr))
		;
	dirMonPostKey(m, watch->completionKey ^ 0x10000);
	EXPECT_EQ(dirMonCheckDirs(m, 0, &err), nullptr);
	EXPECT_EQ(err, nullptr);
	dirMonDestroy(m);
}

TEST(DirMonitor, AZeroTimeoutReturnsAtOnceWhenNothingIsPending)
{
	DirMonitor *m = dirMonCreate();
	DirMonInfo *err = (DirMonInfo *)1;
	EXPECT_EQ(dirMonCheckDirs(m, 0, &err), nullptr); // no port yet
	EXPECT_EQ(err, nullptr);
	TempDir dir;
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	EXPECT_EQ(dirMonCheckDirs(m, 0, nullptr), nullptr);
	dirMonDestroy(m);
}

TEST(DirMonitor, TheTimeIsThatOfTheChangedFileItself)
{
	// The watched folder is not the working directory: the file's time is
	// read at the folder joined with the name.
	TempDir dir;
	for (int noTimes = 0; noTimes < 2; noTimes++) {
		SCOPED_TRACE(noTimes);
		DirMonitor *m = dirMonCreate();
		dirMonSetFlags(m, noTimes ? DIRMON_FLAG_NO_TIMESTAMPS : 0);
		ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
		std::string name = noTimes ? "old2.txt" : "old.txt";
		writeFile(dir.at(name.c_str()), "x");
		HANDLE h =
			CreateFileA(dir.at(name.c_str()).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		// 2001-01-01 00:00:00 UTC
		uint64_t t = (978307200ull + 11644473600ull) * 10000000ull;
		FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
		SetFileTime(h, nullptr, nullptr, &ft);
		CloseHandle(h);
		std::vector<Change> got = collect(m, [&](const std::vector<Change> &v) { return hasName(v, name); });
		ASSERT_TRUE(hasName(got, name));
		for (const Change &c : got)
			if (c.name == name) {
				EXPECT_EQ(c.time, noTimes ? 0u : 978307200u);
			}
		dirMonDestroy(m);
	}
}

TEST(DirMonitor, WatchesAreAddedAndRemovedByName)
{
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	EXPECT_FALSE(dirMonAddDirectory(m, dir.at("missing").c_str(), nullptr));
	EXPECT_EQ(eaSize(&m->watched), 0);
	void *owned = hkMalloc(32); // the watch frees it
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), owned));
	EXPECT_EQ(m->watched[0]->userData, owned);
	std::string upper = dir.path;
	for (char &c : upper)
		if (c >= 'a' && c <= 'z')
			c -= 32;
	dirMonRemoveDirectory(m, upper.c_str());
	EXPECT_EQ(eaSize(&m->watched), 0);
	writeFile(dir.at("unwatched.txt"), "x");
	EXPECT_EQ(dirMonCheckDirs(m, 200, nullptr), nullptr);
	dirMonDestroy(m);
}

TEST(DirMonitor, RemovingAWatchInTheMiddleOfABatchDeliversNothingMore)
{
	// The rest of the batch lies in the watch's buffer: removing the watch
	// must drop it rather than deliver from freed memory.
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	char name[32];
	for (int round = 0; round < 50 && !m->curDirMonOp.next; round++) {
		for (int i = 0; i < 5; i++) {
			quick_sprintf(name, sizeof(name), "r%d_%d.txt", round, i);
			writeFile(dir.at(name), "x");
		}
		dirMonCheckDirs(m, 200, nullptr);
	}
	ASSERT_NE(m->curDirMonOp.next, nullptr);
	dirMonRemoveDirectory(m, dir.path.c_str());
	EXPECT_EQ(m->curDirMonOp.info, nullptr);
	EXPECT_EQ(m->curDirMonOp.next, nullptr);
	EXPECT_EQ(dirMonCheckDirs(m, 0, nullptr), nullptr);
	dirMonDestroy(m);
}

int gCalls;
void *gLastUser;
void countCompletion(DirMonitor *, int success, int, DWORD bytes, void *userData)
{
	gCalls++;
	gLastUser = userData;
	EXPECT_TRUE(success);
	EXPECT_EQ(bytes, 0u);
}

TEST(DirMonitor, CompletionKeysOfReusedSlotsNoLongerMatch)
{
	DirMonitor *m = dirMonCreate();
	int a = 1, b = 2;
	uint32_t k1 = dirMonAddCompletionObject(m, nullptr, countCompletion, &a);
	ASSERT_NE(k1, 0u);
	ASSERT_NE(m->dirMonCompletionPort, nullptr);
	dirMonRemoveCompletionObject(m, k1);
	uint32_t k2 = dirMonAddCompletionObject(m, nullptr, countCompletion, &b);
	EXPECT_EQ(k2 & 0xFFFF, k1 & 0xFFFF); // the slot is reused
	EXPECT_NE(k2, k1);
	gCalls = 0;
	dirMonPostKey(m, k1);
	EXPECT_EQ(dirMonCheckDirs(m, 100, nullptr), nullptr);
	EXPECT_EQ(gCalls, 0);
	dirMonPostKey(m, k2);
	EXPECT_EQ(dirMonCheckDirs(m, 100, nullptr), nullptr);
	EXPECT_EQ(gCalls, 1);
	EXPECT_EQ(gLastUser, &b);
	dirMonDestroy(m);
}

} // namespace

// A watch whose read was re-armed by another thread (the monitor thread
// of a folder cache) is removed without waiting for a change that never
// comes: the removal cancels the read whichever thread issued it.
struct ReaderThread {
	DirMonitor *m;
	std::string file;
	volatile LONG delivered;
};

DWORD WINAPI readOneChange(void *param)
{
	ReaderThread *r = (ReaderThread *)param;
	writeFile(r->file, "x");
	for (int i = 0; i < 100 && !r->delivered; i++) {
		DirMonInfo *info;
		while ((info = dirMonCheckDirs(r->m, 100, nullptr)) != nullptr)
			InterlockedExchange(&r->delivered, 1);
	}
	return 0; // the thread ends; the read it re-armed stays pending
}

struct Removal {
	DirMonitor *m;
	std::string path;
};

DWORD WINAPI removeWatch(void *param)
{
	Removal *r = (Removal *)param;
	dirMonRemoveDirectory(r->m, r->path.c_str());
	return 0;
}

TEST(DirMonitor, AWatchReArmedByAnotherThreadIsRemovedAtOnce)
{
	TempDir dir;
	DirMonitor *m = dirMonCreate();
	ASSERT_TRUE(dirMonAddDirectory(m, dir.path.c_str(), nullptr));
	ReaderThread reader = {m, dir.at("a.txt"), 0};
	HANDLE t = CreateThread(nullptr, 0, readOneChange, &reader, 0, nullptr);
	WaitForSingleObject(t, 30000);
	CloseHandle(t);
	ASSERT_TRUE(reader.delivered);

	Removal removal = {m, dir.path};
	HANDLE r = CreateThread(nullptr, 0, removeWatch, &removal, 0, nullptr);
	DWORD waited = WaitForSingleObject(r, 20000);
	EXPECT_EQ(waited, (DWORD)WAIT_OBJECT_0) << "the removal waited for a read another thread issued";
	if (waited != WAIT_OBJECT_0) {
		writeFile(dir.at("wake.txt"), "x"); // lets the stuck removal finish
		WaitForSingleObject(r, 30000);
	}
	CloseHandle(r);
	EXPECT_EQ(eaSize(&m->watched), 0);
	dirMonDestroy(m);
}
