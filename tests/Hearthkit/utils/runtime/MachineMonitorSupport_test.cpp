// The machine-monitor hook's decision and its queued console records.
#include "hk_test.h"
#include "hk_rolechild.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>
#include <stdlib.h>

#include "MachineMonitorSupport.h"
#include "machinemonitorlink.h"
#include "threadsafememorypool.h"
#include "autorun.h"

namespace {

// The records stay in this process: no link thread takes them.
const int kNoLinkThread = (MachineMonitor_SetLinkStarter(nullptr), 0);

struct Taken {
	int command, size;
	bool allocated;
	std::string text;
};

std::vector<Taken> takeAll()
{
	std::vector<Taken> out;
	MachineMonitor_ServerToMonitor_CommandStruct *all = MachineMonitor_TakeOutgoing();
	for (auto *r = all; r; r = r->next)
		out.push_back({(int)r->Command, r->Size, r->AllocatedString != nullptr, MachineMonitor_RecordText(r)});
	MachineMonitor_FreeRecords(all);
	return out;
}

} // namespace

TEST(MachineMonitor, NothingIsDecidedBeforeStepThree)
{
	ASSERT_LT(giCurAutoRunStep, 3);
	EXPECT_EQ(MachineMonitor_InitIfRunning(), 0);
	EXPECT_EQ(MachineMonitor_IsActive(), 0);
}

TEST(MachineMonitor, RecordsKeepShortTextsInsideAndComeOutOldestFirst)
{
	MachineMonitor_ForceStart();
	ASSERT_TRUE(MachineMonitor_IsActive());
	takeAll();
	std::string t199(199, 'a'), t200(200, 'b');
	MachineMonitor_Print(t199.c_str(), 199);
	MachineMonitor_Print(t200.c_str(), 200);
	MachineMonitor_SetConsoleTitle("title");
	MachineMonitor_SetConsoleTitle(nullptr);
	MachineMonitor_Print("cut here", 3);
	std::vector<Taken> got = takeAll();
	ASSERT_EQ(got.size(), 5u);
	EXPECT_EQ(got[0].command, MACHINEMONITOR_PRINT);
	EXPECT_EQ(got[0].size, 199);
	EXPECT_FALSE(got[0].allocated);
	EXPECT_EQ(got[0].text, t199);
	EXPECT_TRUE(got[1].allocated);
	EXPECT_EQ(got[1].text, t200);
	EXPECT_EQ(got[2].command, MACHINEMONITOR_SETCONSOLETITLE);
	EXPECT_EQ(got[2].text, "title");
	EXPECT_EQ(got[3].text, "") << "a null title counts as empty";
	EXPECT_EQ(got[3].size, 0);
	EXPECT_EQ(got[4].text, "cut");
	EXPECT_TRUE(takeAll().empty());
}

TEST(MachineMonitor, ANeverSentQueueDropsItsOldestPastTwoMebibytes)
{
	MachineMonitor_ForceStart();
	takeAll();
	// 3000 prints of 1000 bytes: 3,000,000 counted bytes, more than 2 MiB.
	for (int i = 0; i < 3000; i++) {
		char text[1001];
		memset(text, 'a' + i % 26, 1000);
		text[1000] = 0;
		for (int d = 0, v = i; d < 4; d++, v /= 10)
			text[3 - d] = (char)('0' + v % 10); // the print's number in its first four bytes
		MachineMonitor_Print(text, 1000);
	}
	// Small records count 224 bytes each.
	MachineMonitor_Print("x", 1);
	std::vector<Taken> got = takeAll();
	ASSERT_FALSE(got.empty());
	int64_t counted = 0;
	int previous = -1;
	for (size_t k = 0; k + 1 < got.size(); k++) {
		counted += got[k].size;
		ASSERT_EQ(got[k].text.size(), 1000u);
		int n = std::stoi(got[k].text.substr(0, 4));
		EXPECT_GT(n, previous) << "oldest first";
		previous = n;
	}
	counted += 224;
	EXPECT_LE(counted, 2097152);
	EXPECT_GE(counted, 2097152 - 1048576 - 1000);
	EXPECT_EQ(previous, 2999) << "the newest prints are kept";
	EXPECT_EQ(got.back().text, "x");
}

namespace {

MachineMonitor_ServerToMonitor_CommandStruct *textRecord(int size)
{
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(MACHINEMONITOR_PRINT);
	std::string text((size_t)size, 'p');
	MachineMonitor_SetRecordText(r, text.c_str(), size);
	return r;
}

int listLength(const MachineMonitor_ServerToMonitor_CommandStruct *r)
{
	int n = 0;
	for (; r; r = r->next)
		n++;
	return n;
}

} // namespace

// The count must follow what is really pending: a long run of sends that
// never lowered it would later drop records that were never over the limit.
TEST(MachineMonitorPending, TheQueuedByteCountFollowsWhatIsPending)
{
	MachineMonitorPending pending = {};
	struct Case {
		int size;
		int64_t counted;
	} sizes[] = {{0, 224}, {1, 224}, {224, 224}, {225, 225}, {5000, 5000}};
	int64_t total = 0;
	for (const Case &c : sizes) {
		MachineMonitor_PendingAppend(&pending, textRecord(c.size));
		total += c.counted;
		EXPECT_EQ(pending.queuedBytes, total) << c.size;
	}
	MachineMonitor_FreeRecords(MachineMonitor_PendingTake(&pending));
	EXPECT_EQ(pending.queuedBytes, 0) << "a send lowers the count by what it took";

	// Many connected passes of small records never add up to a drop.
	for (int pass = 0; pass < 20000; pass++) {
		MachineMonitor_PendingAppend(&pending, textRecord(10));
		MachineMonitor_FreeRecords(MachineMonitor_PendingTake(&pending));
	}
	EXPECT_EQ(pending.queuedBytes, 0);
	MachineMonitor_PendingAppend(&pending, textRecord(3));
	EXPECT_EQ(MachineMonitor_PendingDropIfOver(&pending), 0) << "nothing near the limit";
	MachineMonitor_FreeRecords(MachineMonitor_PendingTake(&pending));
}

TEST(MachineMonitorPending, DroppingStartsPastTwoMebibytesAndTakesOneMebibyteOfCountedBytes)
{
	struct Case {
		int records, size;
		int dropped;
	} cases[] = {
		{2048, 1024, 0},     // exactly 2 MiB: kept
		{2049, 1024, 1024},  // one record over: 1 MiB goes
		{9363, 224, 4682},   // 2,097,312 counted bytes of small records
		{10000, 10, 4682},   // Size 10 counts as 224 both ways
		{3, 1048576, 1},     // one big record is a whole step
	};
	for (const Case &c : cases) {
		MachineMonitorPending pending = {};
		for (int i = 0; i < c.records; i++)
			MachineMonitor_PendingAppend(&pending, textRecord(c.size));
		int64_t before = pending.queuedBytes;
		int dropped = MachineMonitor_PendingDropIfOver(&pending);
		EXPECT_EQ(dropped, c.dropped) << c.records << "x" << c.size;
		int64_t afterDrop = pending.queuedBytes;
		if (dropped) {
			EXPECT_GE(before - afterDrop, 1048576);
		}
		MachineMonitor_ServerToMonitor_CommandStruct *left = MachineMonitor_PendingTake(&pending);
		int64_t counted = 0;
		for (auto *r = left; r; r = r->next)
			counted += MachineMonitor_CountedBytes(r);
		EXPECT_EQ(listLength(left), c.records - c.dropped);
		EXPECT_EQ(afterDrop, counted) << "the count is what is still pending";
		EXPECT_EQ(pending.queuedBytes, 0) << "taking the rest leaves nothing counted";
		MachineMonitor_FreeRecords(left);
	}
}

TEST(MachineMonitorPending, ResendRecordsAreCopiedAndTheReportersMessagesKeepTheirOrder)
{
	MachineMonitor_ForceStart();
	takeAll();
	MachineMonitorPending pending = {};
	VeldaneError_SummaryForMachineMonitor summary = {};
	summary.CrashedPID = 4711;
	MachineMonitor_SetAuthProductName("Veldane");
	MachineMonitor_SendErrorSummary(&summary);
	summary.uETID = 99;
	summary.GoingToDoADump = 1;
	MachineMonitor_SendErrorSummaryUpdate(&summary);
	MachineMonitor_SendDumpUpdate("sent %d of %d", 3, 7);
	MachineMonitor_SendDumpComplete(1, "dump %s", "done");
	MachineMonitor_SendDumpComplete(0, "failed");
	MachineMonitor_CollectOutgoing(&pending);

	MachineMonitor_ServerToMonitor_CommandStruct *all = MachineMonitor_PendingTake(&pending);
	std::vector<int> commands;
	for (auto *r = all; r; r = r->next)
		commands.push_back((int)r->Command);
	EXPECT_EQ(commands, (std::vector<int>{3, 4, 5, 6, 7, 7}));
	ASSERT_EQ(listLength(all), 6);
	auto *r = all;
	EXPECT_STREQ(r->AllocatedString, "Veldane");
	EXPECT_EQ(r->Flags, MACHINEMONITOR_RESEND_ON_RECONNECT);
	r = r->next;
	ASSERT_NE(r->VeldaneErrorSummary, nullptr);
	EXPECT_EQ(r->VeldaneErrorSummary->CrashedPID, 4711);
	EXPECT_EQ(r->VeldaneErrorSummary->uETID, 0u) << "a copy, not the caller's summary";
	r = r->next;
	EXPECT_EQ(r->VeldaneErrorSummary->uETID, 99u);
	EXPECT_EQ(r->VeldaneErrorSummary->GoingToDoADump, 1);
	r = r->next;
	EXPECT_STREQ(r->AllocatedString, "sent 3 of 7");
	EXPECT_EQ(r->Size, 11);
	r = r->next;
	EXPECT_STREQ(r->AllocatedString, "dump done");
	EXPECT_EQ(r->Flags, MACHINEMONITOR_SUCCESS);
	EXPECT_EQ(r->next->Flags, 0);

	ASSERT_NE(pending.resendHead, nullptr);
	EXPECT_EQ(pending.resendHead, pending.resendTail) << "only the product name is resent";
	EXPECT_STREQ(pending.resendHead->AllocatedString, "Veldane");
	EXPECT_NE(pending.resendHead, all) << "the resend list keeps its own copy";
	MachineMonitor_FreeRecords(all);
	MachineMonitor_FreeRecords(pending.resendHead);

	MachineMonitor_ResendHello();
	EXPECT_TRUE(MachineMonitor_TakeHelloRequest());
	EXPECT_FALSE(MachineMonitor_TakeHelloRequest()) << "the request is taken once";
}

TEST(MachineMonitorPending, TheFrameRateIsUnknownBeforeTheHundredthFrame)
{
	struct Case {
		uint64_t frameCount, frames, msecs;
		int fps;
	} cases[] = {{99, 99, 1000, -1}, {100, 100, 1000, 100}, {5000, 60, 1000, 60}, {5000, 90, 1500, 60},
		{5000, 7, 2001, 3}, {5000, 10, 0, -1}};
	for (const Case &c : cases) {
		MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_FpsRecord(c.frameCount, c.frames, c.msecs);
		EXPECT_EQ(r->Command, MACHINEMONITOR_HERE_IS_FPS);
		EXPECT_EQ(r->Size, c.fps) << c.frameCount << " " << c.frames << "/" << c.msecs;
		MachineMonitor_FreeRecords(r);
	}
}

// Records from many threads at once all arrive, each thread's in its own
// order, and the records come from their pools.
namespace {
const int kPushThreads = 8, kPushEach = 500;
DWORD WINAPI pushPrints(void *p)
{
	int thread = (int)(intptr_t)p;
	for (int i = 0; i < kPushEach; i++) {
		std::string text = std::to_string(thread) + ":" + std::to_string(i);
		MachineMonitor_Print(text.c_str(), (int)text.size());
	}
	return 0;
}
} // namespace

TEST(MachineMonitor, RecordsFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
	MachineMonitor_ForceStart();
	takeAll();
	ASSERT_GT(tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct.structSize, 0u);
	ASSERT_GT(tsmemPoolMachineMonitor_MonitorToServer_CommandStruct.structSize, 0u);
	HANDLE threads[kPushThreads];
	for (int t = 0; t < kPushThreads; t++) {
		threads[t] = CreateThread(nullptr, 0, pushPrints, (void *)(intptr_t)t, 0, nullptr);
		ASSERT_NE(threads[t], nullptr);
	}
	// Taken while the threads still push: nothing is lost or doubled.
	std::vector<Taken> got;
	for (;;) {
		DWORD done = WaitForMultipleObjects(kPushThreads, threads, TRUE, 1);
		std::vector<Taken> some = takeAll();
		got.insert(got.end(), some.begin(), some.end());
		if (done == WAIT_OBJECT_0)
			break;
	}
	std::vector<Taken> rest = takeAll();
	got.insert(got.end(), rest.begin(), rest.end());
	for (HANDLE h : threads)
		CloseHandle(h);
	ASSERT_EQ(got.size(), (size_t)(kPushThreads * kPushEach));
	std::vector<int> next(kPushThreads, 0);
	for (const Taken &r : got) {
		size_t colon = r.text.find(':');
		ASSERT_NE(colon, std::string::npos) << r.text;
		int t = atoi(r.text.substr(0, colon).c_str()), i = atoi(r.text.c_str() + colon + 1);
		ASSERT_TRUE(t >= 0 && t < kPushThreads) << r.text;
		EXPECT_EQ(i, next[t]) << "thread " << t;
		next[t] = i + 1;
	}
}

// The marker file decides once per process: modified 172,799 seconds ago a
// monitor runs, 172,800 seconds ago (or no file) it does not; before
// start-up step 3 nothing is decided. One process per case.
extern "C" void hearthkitDoAutoRuns(void);

TEST(MachineMonitorMarkerChild, Role)
{
	char age[64] = "", marker[MAX_PATH] = "";
	if (!GetEnvironmentVariableA("HK_MM_AGE", age, sizeof(age)) ||
		!GetEnvironmentVariableA("HK_MM_MARKER", marker, sizeof(marker)))
		GTEST_SKIP() << "runs in children only";
	MachineMonitor_SetLinkStarter(nullptr);
	wchar_t wide[MAX_PATH];
	MultiByteToWideChar(CP_UTF8, 0, marker, -1, wide, MAX_PATH);
	MachineMonitor_SetMarkerFileForTest(wide);
	if (strcmp(age, "none") != 0) {
		HANDLE f = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(f, INVALID_HANDLE_VALUE);
		FILETIME now;
		GetSystemTimeAsFileTime(&now);
		ULARGE_INTEGER t;
		t.LowPart = now.dwLowDateTime;
		t.HighPart = now.dwHighDateTime;
		t.QuadPart -= (ULONGLONG)atoi(age) * 10000000ull;
		FILETIME when = {t.LowPart, t.HighPart};
		ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &when));
		CloseHandle(f);
	}
	hkEmit("early", std::to_string(MachineMonitor_InitIfRunning()));
	hearthkitDoAutoRuns();
	hkEmit("monitored", std::to_string(MachineMonitor_IsActive()));
	// Decided once: the file going away changes nothing.
	DeleteFileA(marker);
	hkEmit("again", std::to_string(MachineMonitor_InitIfRunning()));
}

TEST(MachineMonitor, TheMarkerFilesAgeDecidesOncePerProcess)
{
	char temp[MAX_PATH];
	GetTempPathA(MAX_PATH, temp);
	struct Case {
		const char *age;
		const char *monitored;
	} cases[] = {{"0", "1"}, {"172799", "1"}, {"172800", "0"}, {"400000", "0"}, {"none", "0"}};
	int serial = 0;
	for (const Case &c : cases) {
		std::string marker = std::string(temp) + "mm_marker_" + std::to_string(GetCurrentProcessId()) + "_" +
			std::to_string(++serial) + ".txt";
		HkRoleChild child = hkStartRoleChild("MachineMonitorMarkerChild.Role", {{"HK_MM_AGE", c.age},
			{"HK_MM_MARKER", marker}});
		HkRoleResult r = hkFinishRoleChild(child);
		DeleteFileA(marker.c_str());
		EXPECT_EQ(r.code, 0u) << c.age << "\n" << r.out;
		EXPECT_EQ(hkField(r.out, "early"), "0") << "nothing before step 3; age " << c.age;
		EXPECT_EQ(hkField(r.out, "monitored"), c.monitored) << "age " << c.age;
		EXPECT_EQ(hkField(r.out, "again"), c.monitored) << "age " << c.age;
	}
}
