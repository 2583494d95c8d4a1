// The file loader's job queue: jobs run on the loader thread, one at a time
// in the order queued (two saves of one file must land in that order), each
// with its own copy of the path; the pending count covers queued and running
// jobs. Also the synchronous-write switch.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "fileLoader.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Seen {
	std::vector<std::string> paths;
	std::vector<int> order;
	DWORD thread = 0;
	bool otherThread = true;
	volatile LONG running = 0;
	bool overlapped = false;
};
Seen g_seen;

void recordJob(const char *path, void *data)
{
	if (InterlockedIncrement(&g_seen.running) > 1)
		g_seen.overlapped = true;
	if (GetCurrentThreadId() == g_seen.thread)
		g_seen.otherThread = false;
	g_seen.paths.push_back(path);
	g_seen.order.push_back((int)(intptr_t)data);
	Sleep(1);
	InterlockedDecrement(&g_seen.running);
}

} // namespace

TEST(FileLoaderJobs, RunInOrderOnTheLoaderThread)
{
	hearthkitDoAutoRuns();
	g_seen = Seen();
	g_seen.thread = GetCurrentThreadId();
	const int n = 40;
	for (int i = 0; i < n; i++) {
		std::string path = "dir/file" + std::to_string(i) + ".pref";
		fileLoaderQueueJob(path.c_str(), 0, recordJob, (void *)(intptr_t)i);
		path.assign(path.size(), 'x'); // the queue holds its own copy
	}
	EXPECT_GT(fileLoaderPendingCount(), 0);
	for (int i = 0; i < 1000 && fileLoaderPendingCount(); i++)
		Sleep(5);
	ASSERT_EQ(fileLoaderPendingCount(), 0);
	ASSERT_EQ((int)g_seen.order.size(), n);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(g_seen.order[i], i);
		EXPECT_EQ(g_seen.paths[i], "dir/file" + std::to_string(i) + ".pref");
	}
	EXPECT_TRUE(g_seen.otherThread);
	EXPECT_FALSE(g_seen.overlapped);
	fileLoaderQueueJob("ignored", 0, NULL, NULL); // no callback: nothing queued
	EXPECT_EQ(fileLoaderPendingCount(), 0);
}

TEST(FileLoaderJobs, SyncWriteSwitch)
{
	EXPECT_EQ(hearthkitSyncFileWrites(), 0);
	hearthkitSetSyncFileWrites(5);
	EXPECT_EQ(hearthkitSyncFileWrites(), 1);
	hearthkitSetSyncFileWrites(0);
	EXPECT_EQ(hearthkitSyncFileWrites(), 0);
}
