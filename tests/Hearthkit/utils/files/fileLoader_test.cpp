// The background file loader: jobs in queue order, priorities, patch hooks,
// loads delivered only by fileLoaderCheck, archive loads, the queueing
// invariant and the timing statistics. Also the synchronous-write switch.
#include "hk_test.h"

#include <windows.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmdlineopts.h"
#include "file.h"
#include "fileLoader.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_tempfiles.h"
#include "hogg.h"
#include "memtrack.h"
#include "piglib.h"
#include "stringcache.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Seen {
	std::mutex lock;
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
	{
		std::lock_guard<std::mutex> g(g_seen.lock);
		g_seen.paths.push_back(path);
		g_seen.order.push_back((int)(intptr_t)data);
	}
	Sleep(1);
	InterlockedDecrement(&g_seen.running);
}

void resetSeen()
{
	std::lock_guard<std::mutex> g(g_seen.lock);
	g_seen.paths.clear();
	g_seen.order.clear();
	g_seen.thread = GetCurrentThreadId();
	g_seen.otherThread = true;
	g_seen.overlapped = false;
}

std::vector<std::string> seenPaths()
{
	std::lock_guard<std::mutex> g(g_seen.lock);
	return g_seen.paths;
}

// A work item that holds the loader thread until released, so that what is
// queued meanwhile is pending together.
HANDLE g_gate, g_atGate;
void waitAtGate(const char *, void *)
{
	SetEvent(g_atGate);
	WaitForSingleObject(g_gate, 10000);
}

void holdLoader()
{
	if (!g_gate) {
		g_gate = CreateEventW(NULL, TRUE, FALSE, NULL);
		g_atGate = CreateEventW(NULL, FALSE, FALSE, NULL);
	}
	ResetEvent(g_gate);
	fileLoaderRequestExec("gate", 100, 1, waitAtGate, NULL);
	WaitForSingleObject(g_atGate, 10000);
}

bool waitFor(bool (*done)(), int ms = 5000)
{
	for (int i = 0; i < ms / 5; i++) {
		if (done())
			return true;
		Sleep(5);
	}
	return done();
}

bool nothingPending() { return fileLoaderPendingCount() == 0; }

// Queues an uncounted marker at the lowest runnable priority and waits for
// it: everything runnable queued before it has run by then. The loader
// writes the marker's timing record just after its callback returns, so the
// wait ends once the ring's newest record is an exec that ended after the
// callback ran: nothing of the marker is left to land in the ring later.
volatile LONG g_markerRan;
volatile int64_t g_markerTicks;
void markerRan(const char *, void *)
{
	g_markerTicks = timerCpuTicks64();
	InterlockedExchange(&g_markerRan, 1);
}
bool markerDone()
{
	if (!g_markerRan)
		return false;
	FileLoaderStatsBlock *b = (FileLoaderStatsBlock *)hkCalloc(1, sizeof(FileLoaderStatsBlock));
	fileLoaderGetStatsBlock(b);
	const FileLoaderTiming &newest = b->ring[b->next ? b->next - 1 : FILELOADER_TIMING_COUNT - 1];
	bool recorded = newest.kind == FILELOADER_TIMING_EXEC && newest.end >= g_markerTicks;
	hkFree(b);
	return recorded;
}
bool drainRunnable()
{
	InterlockedExchange(&g_markerRan, 0);
	fileLoaderRequestExec("marker", 0, 1, markerRan, NULL);
	return waitFor(markerDone);
}

} // namespace

TEST(FileLoaderJobs, RunInOrderOnTheLoaderThread)
{
	hearthkitDoAutoRuns();
	resetSeen();
	const int n = 40;
	for (int i = 0; i < n; i++) {
		std::string path = "dir/file" + std::to_string(i) + ".pref";
		fileLoaderQueueJob(path.c_str(), 0, recordJob, (void *)(intptr_t)i);
		path.assign(path.size(), 'x'); // the queue holds its own copy
	}
	EXPECT_GT(fileLoaderPendingCount(), 0);
	ASSERT_TRUE(waitFor(nothingPending));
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

TEST(FileLoaderPriorities, HighestFirstOldestOnTiesNegativeNever)
{
	hearthkitDoAutoRuns();
	resetSeen();
	holdLoader();
	struct {
		const char *text;
		int priority;
		int uncounted;
	} items[] = {
		{"low", 1, 0}, {"highA", 5, 0}, {"highB", 5, 0}, {"never", -1, 1}, {"zero", 0, 0}, {"highC", 5, 1},
	};
	for (auto &it : items)
		fileLoaderRequestExec(it.text, it.priority, it.uncounted, recordJob, NULL);
	EXPECT_EQ(fileLoaderPendingCount(), 4); // the uncounted ones are not in it
	SetEvent(g_gate);
	ASSERT_TRUE(waitFor(nothingPending));
	ASSERT_TRUE(drainRunnable());
	std::vector<std::string> want = {"highA", "highB", "highC", "low", "zero"};
	EXPECT_EQ(seenPaths(), want);
	EXPECT_TRUE(g_seen.otherThread); // work items run on the loader thread
}

TEST(FileLoaderPriorities, ManyPendingRunInPriorityThenQueueOrderAcrossTheWholeRange)
{
	// Enough pending at once for a deep heap, priorities from the extremes
	// of the range with many ties; the negative ones (uncounted) never run.
	hearthkitDoAutoRuns();
	resetSeen();
	holdLoader();
	const int prios[] = {0, 2147483647, -1, 7, 1, 7, -2147483647 - 1, 65536, 0, 2147483646, 7, -65536, 1};
	struct Item {
		std::string text;
		int priority;
		int order;
	};
	std::vector<Item> items;
	uint32_t r = 12345;
	for (int i = 0; i < 150; i++) {
		r = r * 1103515245u + 12345u;
		items.push_back({"item" + std::to_string(i), prios[(r >> 16) % (sizeof(prios) / sizeof(prios[0]))], i});
	}
	for (auto &it : items)
		fileLoaderRequestExec(it.text.c_str(), it.priority, it.priority < 0, recordJob, NULL);
	SetEvent(g_gate);
	ASSERT_TRUE(waitFor(nothingPending, 10000));
	ASSERT_TRUE(drainRunnable());
	std::vector<Item> want;
	for (auto &it : items)
		if (it.priority >= 0)
			want.push_back(it);
	std::stable_sort(want.begin(), want.end(), [](const Item &a, const Item &b) { return a.priority > b.priority; });
	std::vector<std::string> wantText;
	for (auto &it : want)
		wantText.push_back(it.text);
	EXPECT_EQ(seenPaths(), wantText);
}

namespace {

volatile DWORD g_loaderId;
void noteLoader(const char *, void *) { g_loaderId = GetCurrentThreadId(); }
void neverRuns(const char *, void *) { ADD_FAILURE() << "a negative priority ran"; }

uint64_t cpuTime(HANDLE thread)
{
	FILETIME created, exited, kernel, user;
	if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
		return 0;
	auto v = [](FILETIME f) { return ((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime; };
	return v(kernel) + v(user); // 100 ns units
}

} // namespace

TEST(FileLoaderPriorities, OnlyNegativePrioritiesPendingLetTheLoaderSleep)
{
	hearthkitDoAutoRuns();
	fileLoaderRequestExec("note", 0, 1, noteLoader, NULL);
	ASSERT_TRUE(drainRunnable());
	HANDLE loader = OpenThread(THREAD_QUERY_INFORMATION, FALSE, g_loaderId);
	ASSERT_NE(loader, nullptr);
	fileLoaderRequestExec("parked", -5, 1, neverRuns, NULL);
	ASSERT_TRUE(drainRunnable());
	uint64_t before = cpuTime(loader);
	Sleep(300);
	uint64_t used = cpuTime(loader) - before;
	EXPECT_LT(used, 500000u) << "the loader thread spun for " << used / 10000 << " ms of 300";
	CloseHandle(loader);
}

namespace {

std::mutex g_hookLock;
std::map<std::string, int> g_requestAnswer;  // absent: 0
std::map<std::string, int> g_stillPatching;  // absent: 0
std::map<std::string, int> g_requestCalls;
volatile LONG g_idleCalls;

int requestHook(const char *name)
{
	std::lock_guard<std::mutex> g(g_hookLock);
	g_requestCalls[name]++;
	auto it = g_requestAnswer.find(name);
	return it == g_requestAnswer.end() ? 0 : it->second;
}

int stillPatchingHook(const char *name)
{
	std::lock_guard<std::mutex> g(g_hookLock);
	auto it = g_stillPatching.find(name);
	return it != g_stillPatching.end() && it->second;
}

void idleHook() { InterlockedIncrement(&g_idleCalls); }

void setAnswer(std::map<std::string, int> &m, const char *name, int v)
{
	std::lock_guard<std::mutex> g(g_hookLock);
	m[name] = v;
}

int requestCalls(const char *name)
{
	std::lock_guard<std::mutex> g(g_hookLock);
	return g_requestCalls[name];
}

bool hasSeen(const char *name)
{
	for (auto &p : seenPaths())
		if (p == name)
			return true;
	return false;
}

struct PatchHooks : testing::Test {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		resetSeen();
		std::lock_guard<std::mutex> g(g_hookLock);
		g_requestAnswer.clear();
		g_stillPatching.clear();
		g_requestCalls.clear();
		g_idleCalls = 0;
	}
	void TearDown() override { fileLoaderSetHooks(NULL, NULL, NULL); }
};

} // namespace

TEST_F(PatchHooks, AnswersHoldAndReleaseRequests)
{
	// Answer per name at queueing: 0 ready, 1 and 2 held until the
	// still-patching hook lets go, 3 asked again later.
	setAnswer(g_requestAnswer, "p/one", 1);
	setAnswer(g_requestAnswer, "p/two", 2);
	setAnswer(g_requestAnswer, "p/three", 3);
	setAnswer(g_stillPatching, "p/one", 1);
	setAnswer(g_stillPatching, "p/two", 1);
	// Not asked: no '/', absolute, uncounted.
	setAnswer(g_requestAnswer, "flat", 1);
	setAnswer(g_requestAnswer, "c:/abs/x", 1);
	setAnswer(g_requestAnswer, "p/uncounted", 1);
	fileLoaderSetHooks(requestHook, stillPatchingHook, idleHook);
	holdLoader();
	for (const char *name : {"p/zero", "p/one", "p/two", "p/three", "flat", "c:/abs/x"})
		fileLoaderRequestExec(name, 1, 0, recordJob, NULL);
	fileLoaderRequestExec("p/uncounted", 1, 1, recordJob, NULL);
	SetEvent(g_gate);
	ASSERT_TRUE(drainRunnable());
	EXPECT_TRUE(hasSeen("p/zero"));
	EXPECT_TRUE(hasSeen("flat"));
	EXPECT_TRUE(hasSeen("c:/abs/x"));
	EXPECT_TRUE(hasSeen("p/uncounted"));
	EXPECT_FALSE(hasSeen("p/one"));
	EXPECT_FALSE(hasSeen("p/two"));
	EXPECT_FALSE(hasSeen("p/three"));
	EXPECT_EQ(requestCalls("flat"), 0);
	EXPECT_EQ(requestCalls("c:/abs/x"), 0);
	EXPECT_EQ(requestCalls("p/uncounted"), 0);
	EXPECT_EQ(fileLoaderPatchingCount(), 3);
	EXPECT_EQ(fileLoaderPendingCount(), 3);
	// While held, the loader polls the hooks and calls the idle hook.
	Sleep(20);
	EXPECT_GT(g_idleCalls, 0);
	EXPECT_GT(requestCalls("p/three"), 1);
	EXPECT_EQ(requestCalls("p/one"), 1); // state 1: only the still-patching hook is asked

	setAnswer(g_stillPatching, "p/two", 0);
	ASSERT_TRUE(waitFor([] { return hasSeen("p/two"); }));
	EXPECT_EQ(fileLoaderPatchingCount(), 2);
	EXPECT_FALSE(hasSeen("p/one"));
	// Answer 0 for a waiting request: the still-patching hook decides at once.
	setAnswer(g_stillPatching, "p/three", 0);
	setAnswer(g_requestAnswer, "p/three", 0);
	ASSERT_TRUE(waitFor([] { return hasSeen("p/three"); }));
	setAnswer(g_stillPatching, "p/one", 0);
	ASSERT_TRUE(waitFor(nothingPending));
	EXPECT_EQ(fileLoaderPatchingCount(), 0);
	EXPECT_TRUE(hasSeen("p/one"));
}

TEST_F(PatchHooks, AnAnswerOfThreeStopsAskingForTheRestOfTheWalk)
{
	// The walk goes from the highest priority; once one answers 3 the lower
	// ones are not asked again in that walk, so "p/low" is asked only when
	// it is queued.
	setAnswer(g_requestAnswer, "p/high", 3);
	setAnswer(g_requestAnswer, "p/low", 3);
	fileLoaderSetHooks(requestHook, stillPatchingHook, NULL);
	holdLoader();
	fileLoaderRequestExec("p/low", 1, 0, recordJob, NULL);
	fileLoaderRequestExec("p/high", 9, 0, recordJob, NULL);
	SetEvent(g_gate);
	ASSERT_TRUE(waitFor([] { return requestCalls("p/high") > 5; }));
	EXPECT_EQ(requestCalls("p/low"), 1);
	EXPECT_EQ(fileLoaderPatchingCount(), 2);
	setAnswer(g_requestAnswer, "p/high", 0);
	setAnswer(g_requestAnswer, "p/low", 0);
	ASSERT_TRUE(waitFor(nothingPending));
	EXPECT_EQ(seenPaths(), (std::vector<std::string>{"p/high", "p/low"}));
}

TEST_F(PatchHooks, WithoutARequestHookNothingIsHeld)
{
	fileLoaderSetHooks(NULL, stillPatchingHook, NULL);
	setAnswer(g_stillPatching, "p/a", 1);
	fileLoaderRequestExec("p/a", 1, 0, recordJob, NULL);
	ASSERT_TRUE(waitFor(nothingPending));
	EXPECT_TRUE(hasSeen("p/a"));
	EXPECT_EQ(fileLoaderPatchingCount(), 0);
}

namespace {

struct Delivery {
	std::string name;
	std::string bytes;
	bool null = false;
	int count = -1;
	std::string compressed;
	int compressedCount = -1;
	uint32_t checksum = 0;
	DWORD thread = 0;
	void *user = nullptr;
};
std::vector<Delivery> g_delivered;
std::vector<Delivery> g_onLoader;

void loadDone(const char *name, void *bytes, int count, void *user)
{
	Delivery d;
	d.name = name;
	d.null = !bytes;
	if (bytes) {
		d.bytes.assign((const char *)bytes, (size_t)count);
		EXPECT_EQ(((const char *)bytes)[count], 0); // terminated past the data
	}
	d.count = count;
	d.thread = GetCurrentThreadId();
	d.user = user;
	g_delivered.push_back(d);
	hkFree(bytes);
}

Delivery hoggDelivery(const char *name, void *bytes, int count, void *compressed, int compressedCount,
	uint32_t checksum, void *user)
{
	Delivery d;
	d.name = name;
	d.null = !bytes;
	if (bytes)
		d.bytes.assign((const char *)bytes, (size_t)count);
	if (compressed)
		d.compressed.assign((const char *)compressed, (size_t)compressedCount);
	d.count = count;
	d.compressedCount = compressedCount;
	d.checksum = checksum;
	d.thread = GetCurrentThreadId();
	d.user = user;
	return d;
}

void hoggOnLoader(const char *name, void *bytes, int count, void *compressed, int compressedCount,
	uint32_t checksum, void *user)
{
	g_onLoader.push_back(hoggDelivery(name, bytes, count, compressed, compressedCount, checksum, user));
}

void hoggDone(const char *name, void *bytes, int count, void *compressed, int compressedCount,
	uint32_t checksum, void *user)
{
	g_delivered.push_back(hoggDelivery(name, bytes, count, compressed, compressedCount, checksum, user));
	hkFree(bytes);
	hkFree(compressed);
}

size_t g_expectDelivered;
bool onlyDeliveriesPending() { return fileLoaderPendingCount() == (int)g_expectDelivered; }

struct Loads : testing::Test {
	std::string root, data;
	void SetUp() override
	{
		HkTempDataDir dirs = hkStartWithTempDataDir("hk_loader_", "l");
		root = dirs.root;
		data = dirs.data;
		g_delivered.clear();
		g_onLoader.clear();
	}
	void TearDown() override
	{
		fileDataDirsResetForTest();
		cmdLineSetForTest(NULL);
		hkClearFolder(root + "/");
		RemoveDirectoryA(root.c_str());
	}
};

} // namespace

TEST_F(Loads, DeliveredOnlyByTheCheckOnItsThread)
{
	CreateDirectoryA((data + "/a").c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(data + "/a/one.txt", "first file"));
	ASSERT_TRUE(hkWriteBytes(data + "/a/empty.txt", ""));
	const char *names[] = {"a/one.txt", "a/empty.txt"};
	for (int i = 0; i < 2; i++)
		fileLoaderRequestLoad(allocAddString(names[i]), 1, loadDone, (void *)(intptr_t)(i + 1));
	g_expectDelivered = 2;
	ASSERT_TRUE(drainRunnable());
	ASSERT_TRUE(waitFor(onlyDeliveriesPending));
	EXPECT_TRUE(g_delivered.empty()); // loaded, not delivered yet
	EXPECT_EQ(fileLoaderActionsPending(), 2);
	fileLoaderCheck();
	ASSERT_EQ(g_delivered.size(), 2u);
	EXPECT_EQ(g_delivered[0].name, allocAddString("a/one.txt")); // the pooled name
	EXPECT_EQ(g_delivered[0].bytes, "first file");
	EXPECT_EQ(g_delivered[0].count, 10);
	EXPECT_EQ(g_delivered[0].user, (void *)1);
	EXPECT_EQ(g_delivered[0].thread, GetCurrentThreadId());
	EXPECT_FALSE(g_delivered[1].null);
	EXPECT_EQ(g_delivered[1].count, 0);
	EXPECT_EQ(fileLoaderActionsPending(), 0);
	fileLoaderCheck(); // nothing twice
	EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(Loads, BadRequestsAreReportedAndStillComplete)
{
	HkAssertRecorder rec;
	// A missing file: the development check, then a delivery with no bytes.
	// A name that is not the pooled copy is reported and pooled anyway.
	char local[32];
	strcpy(local, "gone/missing.txt");
	fileLoaderRequestLoad(local, 0, loadDone, NULL);
	strcpy(local, "overwritten");
	g_expectDelivered = 1;
	ASSERT_TRUE(drainRunnable());
	ASSERT_TRUE(waitFor(onlyDeliveriesPending));
	fileLoaderCheck();
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0].name, allocAddString("gone/missing.txt"));
	EXPECT_TRUE(g_delivered[0].null);
	EXPECT_EQ(g_delivered[0].count, 0);
	EXPECT_EQ(rec.contains("fileExists(filename) && !fileIsAbsolutePath(filename)"), 1);
	EXPECT_TRUE(rec.raised("filename == allocAddString(filename)"));
}

namespace {

volatile LONG g_innerRan;
void innerWork(const char *, void *) { InterlockedExchange(&g_innerRan, 1); }
void queueFromLoader(const char *, void *) { fileLoaderRequestExec("inner", 0, 1, innerWork, NULL); }

} // namespace

TEST(FileLoaderInvariants, QueueingFromTheLoaderThreadIsReported)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	g_innerRan = 0;
	fileLoaderRequestExec("outer", 0, 0, queueFromLoader, NULL);
	ASSERT_TRUE(waitFor(nothingPending));
	ASSERT_TRUE(drainRunnable());
	EXPECT_TRUE(rec.raised("fileLoader_tid != GetCurrentThreadId()"));
	EXPECT_EQ(g_innerRan, 1); // after the report the request still goes in
}

TEST_F(Loads, ArchiveEntriesCompressedOrNotAndMissing)
{
	std::string text;
	for (int i = 0; i < 400; i++)
		text += "line " + std::to_string(i % 7) + " of a text that packs well\n";
	std::string raw = "\x01\x02\x03 raw";
	std::string path = root + "/e.hogg";
	uint32_t textChecksum = 0, rawChecksum = 0;
	{
		HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
		hogEnterDataAccess(h);
		const std::pair<const char *, std::string> entries[] = {{"text.txt", text}, {"raw.bin", raw}};
		for (const auto &e : entries) {
			NewPigEntry n = {};
			n.fname = e.first;
			n.size = (uint32_t)e.second.size();
			n.data = hkMalloc(n.size ? n.size : 1);
			memcpy(n.data, e.second.data(), n.size);
			pigChecksumAndPackEntry(&n, 0);
			(e.second == text ? textChecksum : rawChecksum) = n.checksum[0];
			hogFileAddFileDuringCreate(h, e.first, n.data, n.pack_size ? n.pack_size : n.size, 5, NULL, 0,
				n.pack_size ? n.size : 0, n.checksum);
		}
		hogLeaveDataAccess(h);
		ASSERT_TRUE(hogFileWriteFresh(h, path.c_str()));
		hogFileDestroy(h, 1);
	}
	HogFile *hog = hogFileRead(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX);
	ASSERT_NE(hog, nullptr);
	ASSERT_TRUE(hogFileIsZipped(hog, hogFileFind(hog, "text.txt")));
	fileLoaderRequestLoadFromHogg(hog, "text.txt", 3, 0, hoggOnLoader, hoggDone, (void *)7);
	fileLoaderRequestLoadFromHogg(hog, "text.txt", 2, 1, NULL, hoggDone, NULL);
	fileLoaderRequestLoadFromHogg(hog, "raw.bin", 1, 0, NULL, hoggDone, NULL);
	fileLoaderRequestLoadFromHogg(hog, "nope.txt", 0, 0, hoggOnLoader, hoggDone, NULL);
	g_expectDelivered = 4;
	ASSERT_TRUE(drainRunnable());
	ASSERT_TRUE(waitFor(onlyDeliveriesPending));
	EXPECT_TRUE(g_delivered.empty());
	ASSERT_EQ(g_onLoader.size(), 2u);
	EXPECT_NE(g_onLoader[0].thread, GetCurrentThreadId());
	EXPECT_EQ(g_onLoader[0].user, (void *)7);
	fileLoaderCheck();
	ASSERT_EQ(g_delivered.size(), 4u);
	// Compressed entry, compressed bytes wanted: only those.
	const Delivery &packed = g_delivered[0];
	EXPECT_EQ(packed.name, "text.txt");
	EXPECT_TRUE(packed.null);
	EXPECT_EQ(packed.count, 0);
	EXPECT_GT(packed.compressedCount, 0);
	EXPECT_LT(packed.compressedCount, (int)text.size());
	EXPECT_EQ(packed.checksum, 0u);
	// Uncompressed bytes always: the text and its checksum.
	EXPECT_EQ(g_delivered[1].bytes, text);
	EXPECT_EQ(g_delivered[1].compressedCount, 0);
	EXPECT_EQ(g_delivered[1].checksum, textChecksum);
	// An entry stored as is gives its bytes even when compressed ones are asked for.
	EXPECT_EQ(g_delivered[2].bytes, raw);
	EXPECT_EQ(g_delivered[2].checksum, rawChecksum);
	// Missing: every result field clear, both callbacks called.
	const Delivery &missing = g_delivered[3];
	EXPECT_EQ(missing.name, "nope.txt");
	EXPECT_TRUE(missing.null);
	EXPECT_EQ(missing.count, 0);
	EXPECT_EQ(missing.compressedCount, 0);
	EXPECT_EQ(missing.checksum, 0u);
	EXPECT_EQ(g_onLoader[1].name, "nope.txt");
	hogFileDestroy(hog, 1);
}

TEST(FileLoaderTiming, StatisticsFromASyntheticRing)
{
	hearthkitDoAutoRuns();
	ASSERT_TRUE(waitFor(nothingPending));
	ASSERT_TRUE(drainRunnable());
	fileLoaderTimingResetForTest();
	FileLoaderStats st;
	// An empty ring spans no time: the statistics stay as they are.
	fileLoaderComputeStats();
	fileLoaderGetStats(&st);
	EXPECT_EQ(st.opsPerSecond, 0.0f);
	EXPECT_EQ(st.idleFraction, 0.0f);

	// 256 records 10 ms apart: reads of 5 ms and 2 KB, every fourth one of
	// the second kind (2 ms, 1 KB), one exec in the middle.
	const int64_t ms = timerCpuSpeed64() / 1000;
	const int64_t base = 1000 * ms;
	double readS = 0, readB = 0, secS = 0, secB = 0;
	for (int i = 0; i < 256; i++) {
		int64_t s = base + i * 10 * ms;
		if (i == 128) {
			fileLoaderTimingAddExec(s, s + 3 * ms);
		} else if (i % 4 == 3) {
			fileLoaderTimingAddSecond(s, s + 2 * ms, 1024);
			secS += 2 * ms;
			secB += 1024;
		} else {
			fileLoaderTimingAddRead(s, s + 5 * ms, 2048);
			readS += 5 * ms;
			readB += 2048;
		}
	}
	fileLoaderComputeStats();
	fileLoaderGetStats(&st);
	const double speed = (double)timerCpuSpeed64();
	const double window = 255 * 10 * ms / speed;
	readS /= speed;
	secS /= speed;
	EXPECT_NEAR(st.opsPerSecond, 256 / window, 1e-3);
	EXPECT_NEAR(st.idleFraction, 1 - readS / window, 1e-5);
	EXPECT_NEAR(st.kbPerSecond, readB / (window * 1024), 1e-2);
	EXPECT_NEAR(st.kbPerSecondReading, readB / (readS * 1024), 1e-2);
	EXPECT_NEAR(st.kbPerSecondSecond, secB / (secS * 1024), 1e-2);

	// The ring wraps: one more record replaces the oldest, and an open read
	// record takes the next slot without advancing until it is closed.
	fileLoaderTimingAddRead(base + 256 * 10 * ms, base + 256 * 10 * ms + 5 * ms, 4096);
	FileLoaderStatsBlock *b = (FileLoaderStatsBlock *)hkCalloc(1, sizeof(FileLoaderStatsBlock));
	fileLoaderGetStatsBlock(b);
	EXPECT_EQ(b->next, 1);
	EXPECT_EQ(b->ring[0].bytes, 4096);
	EXPECT_EQ(b->ring[128].kind, FILELOADER_TIMING_EXEC);
	EXPECT_EQ(b->ring[3].kind, FILELOADER_TIMING_SECOND);
	EXPECT_EQ(memcmp(&b->stats, &st, sizeof(st)), 0);
	fileLoaderTimingOpenRead();
	fileLoaderGetStatsBlock(b);
	EXPECT_EQ(b->next, 1);
	EXPECT_EQ(b->ring[1].start, b->ring[1].end);
	EXPECT_EQ(b->ring[1].bytes, 0);
	fileLoaderTimingCloseRead(77);
	fileLoaderGetStatsBlock(b);
	EXPECT_EQ(b->next, 2);
	EXPECT_EQ(b->ring[1].bytes, 77);
	EXPECT_GE(b->ring[1].end, b->ring[1].start);
	hkFree(b);
	fileLoaderTimingResetForTest();
}

namespace {

// The statistics recomputed from a copy of the ring by walking every record.
FileLoaderStats statsFromRing(const FileLoaderStatsBlock &b)
{
	FileLoaderStats st = {};
	int next = b.next;
	int newest = next ? next - 1 : FILELOADER_TIMING_COUNT - 1;
	if (!b.ring[newest].end)
		newest = next;
	double window = (double)(b.ring[newest].start - b.ring[next].start);
	double readT = 0, readB = 0, secT = 0, secB = 0;
	for (const FileLoaderTiming &t : b.ring) {
		if (t.kind == FILELOADER_TIMING_READ) {
			readT += (double)(t.end - t.start);
			readB += (double)t.bytes;
		} else if (t.kind == FILELOADER_TIMING_SECOND) {
			secT += (double)(t.end - t.start);
			secB += (double)t.bytes;
		}
	}
	const double speed = (double)timerCpuSpeed64();
	double ws = window / speed, rs = readT / speed, ss = secT / speed;
	st.idleFraction = (float)(1 - rs / ws);
	st.kbPerSecond = (float)(readB / (ws * 1024));
	st.kbPerSecondReading = rs != 0 ? (float)(readB / (rs * 1024)) : 0.0f;
	st.kbPerSecondSecond = ss != 0 ? (float)(secB / (ss * 1024)) : 0.0f;
	st.opsPerSecond = (float)(256 / ws);
	return st;
}

} // namespace

TEST(FileLoaderTiming, StatisticsFollowTheRingThroughManyWraps)
{
	// Records of every kind overwrite records of every other kind, open read
	// records are closed (and one reopened before closing): after each step
	// the statistics are those of the records the ring holds.
	hearthkitDoAutoRuns();
	ASSERT_TRUE(waitFor(nothingPending));
	ASSERT_TRUE(drainRunnable());
	fileLoaderTimingResetForTest();
	const int64_t ms = timerCpuSpeed64() / 1000;
	FileLoaderStatsBlock *b = (FileLoaderStatsBlock *)hkCalloc(1, sizeof(FileLoaderStatsBlock));
	int64_t t = 1000 * ms;
	uint32_t r = 99;
	for (int i = 0; i < 900; i++) {
		r = r * 1103515245u + 12345u;
		int64_t len = (int64_t)((r >> 8) % 7 + 1) * ms;
		int64_t bytes = (int64_t)((r >> 4) % 5000);
		switch ((r >> 20) % 5) {
		case 0:
		case 1:
			fileLoaderTimingAddRead(t, t + len, bytes);
			break;
		case 2:
			fileLoaderTimingAddSecond(t, t + len, bytes);
			break;
		case 3:
			fileLoaderTimingAddExec(t, t + len);
			break;
		case 4:
			fileLoaderTimingOpenRead();
			if (r & 1)
				fileLoaderTimingOpenRead();
			fileLoaderTimingCloseRead(bytes);
			break;
		}
		t += 10 * ms;
		if (i % 37 != 36 && i != 899)
			continue;
		fileLoaderComputeStats();
		fileLoaderGetStatsBlock(b);
		FileLoaderStats want = statsFromRing(*b);
		SCOPED_TRACE("after record " + std::to_string(i));
		// The open/close records carry real clock times, far from the
		// synthetic ones: the window spans both, and only the sums matter.
		EXPECT_NEAR(b->stats.idleFraction, want.idleFraction, 1e-4);
		EXPECT_NEAR(b->stats.kbPerSecond, want.kbPerSecond, fabs(want.kbPerSecond) * 1e-5 + 1e-6);
		EXPECT_NEAR(b->stats.kbPerSecondReading, want.kbPerSecondReading, fabs(want.kbPerSecondReading) * 1e-5 + 1e-6);
		EXPECT_NEAR(b->stats.kbPerSecondSecond, want.kbPerSecondSecond, fabs(want.kbPerSecondSecond) * 1e-5 + 1e-6);
		EXPECT_NEAR(b->stats.opsPerSecond, want.opsPerSecond, fabs(want.opsPerSecond) * 1e-5 + 1e-9);
	}
	hkFree(b);
	fileLoaderTimingResetForTest();
}
