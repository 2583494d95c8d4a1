// The shared heap between processes: this program starts copies of itself
// (the case SharedHeapChild.Role, told its part through HK_SH_ROLE). Every
// process of one run uses the manager mutex named after the parent, so the
// run meets no other program's heap; a child that needs a heap of its own
// also takes its own shared machine index.
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_rolechild.h"

#include <stdio.h>
#include <string.h>
#include <string>

#include "sharedheap.h"
#include "sharedmemory.h"
#include "sysutil.h"
#include "timing.h"

namespace {

std::string env(const char *name)
{
	char v[512];
	DWORD n = GetEnvironmentVariableA(name, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v, n) : std::string();
}

// The run's parent process id (this process when it is the parent).
unsigned long runId()
{
	std::string p = env("HK_SH_PARENT");
	return p.empty() ? (unsigned long)GetCurrentProcessId() : strtoul(p.c_str(), nullptr, 10);
}

std::string uniq(const char *base)
{
	char b[128];
	snprintf(b, sizeof(b), "%s_%lu", base, runId());
	return b;
}

void useRunMutex()
{
	static bool done;
	if (!done) {
		sharedHeapSetMutexNameForTest(uniq("hk_sharedheap_test").c_str());
		done = true;
	}
}

using Child = HkRoleChild;
using ChildResult = HkRoleResult;

Child startChild(const std::string &role)
{
	return hkStartRoleChild("SharedHeapChild.Role",
		{{"HK_SH_ROLE", role}, {"HK_SH_PARENT", std::to_string(GetCurrentProcessId())}});
}

ChildResult runChild(const std::string &role)
{
	Child c = startChild(role);
	return hkFinishRoleChild(c);
}

// A named allocation of size bytes holding text, made by this process.
SharedHeapHandle *makeHandle(const std::string &name, size_t size, const char *text)
{
	SharedHeapHandle *h = NULL;
	if (sharedHeapAcquire(&h, name.c_str()) != SHAR_FirstCaller)
		return NULL;
	if (!sharedHeapHandleAlloc(h, size))
		return NULL;
	strcpy((char *)h->data, text);
	sharedHeapMemoryManagerUnlock();
	return h;
}

int s_machineIndex;
int ownMachineIndex() { return s_machineIndex; }

// A heap of this child alone: another shared machine index gives other
// block names, and another mutex name.
void useOwnWorld()
{
	SharedMemoryServices svc = *sharedMemoryGetServices();
	s_machineIndex = 1000 + (int)(GetCurrentProcessId() % 100000);
	svc.sharedMachineIndex = ownMachineIndex;
	sharedMemorySetServices(&svc);
	char name[64];
	snprintf(name, sizeof(name), "hk_sharedheap_own_%lu", (unsigned long)GetCurrentProcessId());
	sharedHeapSetMutexNameForTest(name);
}

void noSleep(DWORD) {}

} // namespace

// ---- The children's parts ------------------------------------------------------------

TEST(SharedHeapChild, Role)
{
	std::string role = env("HK_SH_ROLE");
	if (role.empty())
		GTEST_SKIP() << "runs in children only";
	fileMappingSetSleepForTest(noSleep);
	size_t colon = role.find(':');
	std::string kind = role.substr(0, colon), arg = colon == std::string::npos ? "" : role.substr(colon + 1);
	if (kind == "reserve") {
		useOwnWorld();
		unsigned long limitMB = 0, wantMB = 0;
		sscanf(arg.c_str(), "%lu:%lu", &limitMB, &wantMB);
		initSharedHeapMemoryManager();
		ASSERT_TRUE(sharedHeapIsEnabled());
		sharedHeapSetPageLimitForTest(limitMB << 20);
		HkAssertRecorder rec; // the disabling Errorf
		hkEmit("reserved", std::to_string(sharedHeapReserve(wantMB << 20)));
		hkEmit("enabled", std::to_string(sharedHeapIsEnabled()));
		return;
	}
	useRunMutex();
	if (kind == "find") {
		SharedHeapHandle *h = NULL;
		ASSERT_EQ(sharedHeapAcquire(&h, arg.c_str()), SHAR_DataAcquired);
		hkEmit("data", hkHex(h->data));
		hkEmit("count", std::to_string(h->uiRefCount));
		hkEmit("text", (const char *)h->data);
		return;
	}
	if (kind == "bigpage") {
		// Makes a handle that needs a new page, then waits until told to end.
		initSharedHeapMemoryManager();
		sharedHeapMemoryManagerLock("sync"); // maps the pages made so far
		sharedHeapMemoryManagerUnlock();
		uint32_t before = sharedHeapLocalPageCount();
		SharedHeapHandle *h = makeHandle(arg, 3 << 20, "on a new page");
		ASSERT_TRUE(h);
		hkEmit("pages", std::to_string(sharedHeapLocalPageCount() - before));
		HANDLE made = OpenEventA(EVENT_MODIFY_STATE, FALSE, (arg + "_made").c_str());
		HANDLE end = OpenEventA(SYNCHRONIZE, FALSE, (arg + "_end").c_str());
		ASSERT_TRUE(made && end);
		SetEvent(made);
		WaitForSingleObject(end, 120000);
		return;
	}
	if (kind == "diehold") {
		initSharedHeapMemoryManager();
		sharedHeapMemoryManagerLock("diehold");
		ExitProcess(7);
	}
	if (kind == "crashunlock") {
		initSharedHeapMemoryManager();
		sharedHeapMemoryManagerLock("crashunlock");
		sharedMallocUnlockManager(); // what the crash handler does
		ExitProcess(9);
	}
	if (kind == "afterabandon") {
		HkAssertRecorder rec;
		SharedHeapHandle *h = NULL;
		EXPECT_EQ(sharedHeapAcquire(&h, arg.c_str()), SHAR_Failed);
		EXPECT_FALSE(sharedHeapIsEnabled());
		ASSERT_GE(rec.errors(), 1);
		hkEmit("error", rec.lastKind(HK_RAISED_ERROR).text);
		return;
	}
	FAIL() << "unknown role " << role;
}

// ---- In this process -------------------------------------------------------------------

TEST(SharedHeap, TheFirstAcquireBuildsTheManager)
{
	useRunMutex();
	SharedHeapHandle *h = makeHandle(uniq("shtest_first"), 64, "first");
	ASSERT_TRUE(h);
	SharedHeapMemoryManager *mm = sharedHeapGetManager();
	ASSERT_TRUE(mm);
	EXPECT_TRUE(mm->sharedMSpace);
	EXPECT_TRUE(mm->mmHashTable);
	EXPECT_GE(mm->uiNumPagesAllocated, 1u);
	EXPECT_EQ(mm->uiNumPagesAllocated, sharedHeapLocalPageCount());
	EXPECT_FALSE(mm->bMMLocked);
	EXPECT_EQ(h->uiRefCount, 1u);
	EXPECT_EQ(h->size, 64u);
	EXPECT_GE(mm->totalAllocated, 64u);
	// Both the handle and its data live in the shared pages.
	EXPECT_TRUE(sharedMemoryIsPointerShared(h));
	EXPECT_TRUE(sharedMemoryIsPointerShared(h->data));
	// Pages stay writable after they are published.
	MEMORY_BASIC_INFORMATION mbi;
	VirtualQuery(h->data, &mbi, sizeof(mbi));
	EXPECT_EQ(mbi.Protect, (DWORD)PAGE_READWRITE);
	std::string u;
	char *text = NULL;
	sharedMemoryPrintUsage(&text);
	u = text;
	EXPECT_NE(u.find("\"sharedHeapMemoryManager\""), std::string::npos) << u;
	EXPECT_NE(u.find("\"sharedHeapAllocPage0\""), std::string::npos) << u;
}

TEST(SharedHeap, AHandleMadeInOneProcessIsFoundWithCountTwoInAnother)
{
	useRunMutex();
	std::string name = uniq("shtest_handle");
	SharedHeapHandle *h = makeHandle(name, 1000, "made by the parent");
	ASSERT_TRUE(h);
	ChildResult r = runChild("find:" + name);
	ASSERT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "data"), hkHex(h->data));
	EXPECT_EQ(hkField(r.out, "count"), "2");
	EXPECT_EQ(hkField(r.out, "text"), "made by the parent");
	EXPECT_EQ(h->uiRefCount, 2u);
	// Released twice (ours and the child's count) it is gone.
	uint32_t total = sharedHeapGetManager()->totalAllocated;
	sharedHeapMemoryManagerLock(name.c_str());
	sharedHeapRelease(h);
	sharedHeapRelease(h);
	sharedHeapMemoryManagerUnlock();
	EXPECT_EQ(sharedHeapGetManager()->totalAllocated, total - 1000);
	SharedHeapHandle *again = NULL;
	ASSERT_EQ(sharedHeapAcquire(&again, name.c_str()), SHAR_FirstCaller);
	EXPECT_EQ(again->uiRefCount, 0u);
	EXPECT_EQ(again->data, nullptr);
	sharedHeapDestroyHandle(again); // the lock of the first caller is still held
	sharedHeapMemoryManagerUnlock();
}

TEST(SharedHeap, PagesMadeByAnotherProcessAreMappedAtTheNextLock)
{
	useRunMutex();
	std::string name = uniq("shtest_page");
	HANDLE made = CreateEventA(nullptr, TRUE, FALSE, (name + "_made").c_str());
	HANDLE end = CreateEventA(nullptr, TRUE, FALSE, (name + "_end").c_str());
	Child c = startChild("bigpage:" + name);
	ASSERT_TRUE(c.started);
	ASSERT_EQ(WaitForSingleObject(made, 120000), WAIT_OBJECT_0);
	uint32_t before = sharedHeapLocalPageCount();
	EXPECT_GT(sharedHeapGetManager()->uiNumPagesAllocated, before);
	sharedHeapMemoryManagerLock("pages");
	EXPECT_EQ(sharedHeapLocalPageCount(), sharedHeapGetManager()->uiNumPagesAllocated);
	sharedHeapMemoryManagerUnlock();
	SharedHeapHandle *h = NULL;
	ASSERT_EQ(sharedHeapAcquire(&h, name.c_str()), SHAR_DataAcquired);
	EXPECT_STREQ((const char *)h->data, "on a new page");
	SetEvent(end);
	ChildResult r = hkFinishRoleChild(c);
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "pages"), "1");
	// This process maps the page, so the data outlives its creator.
	EXPECT_STREQ((const char *)h->data, "on a new page");
	CloseHandle(made);
	CloseHandle(end);
}

TEST(SharedHeap, TheLockHistoryWrapsAfter128Entries)
{
	useRunMutex();
	SharedHeapMemoryManager *mm = sharedHeapGetManager();
	ASSERT_TRUE(mm);
	uint32_t start = mm->historyCursor;
	for (int i = 0; i < 130; i++) {
		sharedHeapMemoryManagerLock(i == 129 ? NULL : "wrap");
		ASSERT_LT(mm->historyCursor, 128u);
		sharedHeapMemoryManagerUnlock();
	}
	EXPECT_EQ(mm->historyCursor, (start + 130) % 128);
	const SharedHeapLockEntry &last = mm->history[(start + 129) % 128];
	EXPECT_STREQ(last.name, "no handle given");
	EXPECT_EQ(last.processId, (int32_t)GetCurrentProcessId());
	EXPECT_NE(strstr(last.file, "sharedheap_test.cpp"), nullptr) << last.file;
	EXPECT_STREQ(mm->history[(start + 128) % 128].name, "wrap");
}

TEST(SharedHeap, NamesOf256CharactersAreRefused)
{
	useRunMutex();
	HkAssertRecorder rec;
	std::string name(256, 'h');
	SharedHeapHandle *h = NULL;
	EXPECT_EQ(sharedHeapAcquire(&h, name.c_str()), SHAR_Failed);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "strlen(name) < 256");
	name.pop_back();
	EXPECT_TRUE(makeHandle(name, 8, "255"));
	EXPECT_TRUE(sharedHeapIsEnabled());
}

TEST(SharedHeap, AReserveHalvesUntilItFitsAndDisablesWhenNothingDoes)
{
	struct {
		int limitMB, wantMB;
		const char *reserved;
		const char *enabled;
	} cases[] = {
		{12, 16, "8388608", "1"},
		{0, 4, "0", "1"},
		{4, 16, "0", "0"},
		{0, 16, "16777216", "1"},
	};
	for (auto &c : cases) {
		char role[64];
		snprintf(role, sizeof(role), "reserve:%d:%d", c.limitMB, c.wantMB);
		ChildResult r = runChild(role);
		EXPECT_EQ(r.code, 0u) << role << r.out;
		EXPECT_EQ(hkField(r.out, "reserved"), c.reserved) << role << r.out;
		EXPECT_EQ(hkField(r.out, "enabled"), c.enabled) << role;
	}
}

TEST(SharedHeap, TheCsvDumpGivesUpOnAFileHeldOpenAndWritesOtherwise)
{
	useRunMutex();
	ASSERT_TRUE(makeHandle(uniq("shtest_csv"), 321, "csv"));
	HANDLE held = CreateFileW(L"c:/sheepdump.csv", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(held, INVALID_HANDLE_VALUE);
	static int sleeps;
	sleeps = 0;
	sharedHeapSetSleepForTest([](DWORD ms) { sleeps += ms == 1000; });
	HkAssertRecorder rec;
	gPrinted.clear();
	printfSetHook(capturePrint);
	sharedHeapPrintInfo();
	printfSetHook(NULL);
	CloseHandle(held);
	EXPECT_EQ(sleeps, 9);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_NE(gPrinted.find("Let go of c:/sheepdump.csv, please!\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("Heap breakdown:\nAlloc size | Name\n"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("       321 - " + uniq("shtest_csv") + "\n"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Game heap manager's view (virtual):\nAllocated bytes  = "), std::string::npos);

	sleeps = 0;
	sharedHeapPrintInfo();
	sharedHeapSetSleepForTest(NULL);
	EXPECT_EQ(sleeps, 0);
	HANDLE f = CreateFileW(L"c:/sheepdump.csv", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	std::string csv = hkReadAllAndClose(f, "missing");
	EXPECT_EQ(csv.find("Size,Name\n"), 0u) << csv;
	EXPECT_NE(csv.find("\n321," + uniq("shtest_csv") + "\n"), std::string::npos) << csv;
	DeleteFileW(L"c:/sheepdump.csv");
}

TEST(SharedHeap, ALazySyncKeepsAPageAliveAfterItsCreatorEnds)
{
	useRunMutex();
	std::string name = uniq("shtest_lazy");
	HANDLE made = CreateEventA(nullptr, TRUE, FALSE, (name + "_made").c_str());
	HANDLE end = CreateEventA(nullptr, TRUE, FALSE, (name + "_end").c_str());
	Child c = startChild("bigpage:" + name);
	ASSERT_TRUE(c.started);
	ASSERT_EQ(WaitForSingleObject(made, 120000), WAIT_OBJECT_0);
	uint32_t mapped = sharedHeapLocalPageCount();
	ASSERT_GT(sharedHeapGetManager()->uiNumPagesAllocated, mapped);
	EXPECT_TRUE(sharedHeapLazySyncHandlesOnly());
	// Held open, not mapped: the lock still maps the page before use.
	EXPECT_EQ(sharedHeapLocalPageCount(), mapped);
	SetEvent(end);
	ChildResult r = hkFinishRoleChild(c);
	EXPECT_EQ(r.code, 0u) << r.out;
	HkAssertRecorder rec;
	SharedHeapHandle *h = NULL;
	ASSERT_EQ(sharedHeapAcquire(&h, name.c_str()), SHAR_DataAcquired);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ((const char *)h->data, "on a new page");
	EXPECT_EQ(sharedHeapLocalPageCount(), sharedHeapGetManager()->uiNumPagesAllocated);
	EXPECT_TRUE(sharedHeapTrySyncPages());
	CloseHandle(made);
	CloseHandle(end);
}

TEST(SharedHeap, TheSelfTestFindsItsStringAgain)
{
	useRunMutex();
	HkAssertRecorder rec;
	gPrinted.clear();
	printfSetHook(capturePrint);
	sharedHeapSelfTest();
	printfSetHook(NULL);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(gPrinted, "Test String! = Test String!\n");
	SharedHeapHandle *h = NULL;
	ASSERT_EQ(sharedHeapAcquire(&h, "testHeapAlloc"), SHAR_FirstCaller); // released twice: gone
	sharedHeapDestroyHandle(h);
	sharedHeapMemoryManagerUnlock();
}

// The abandoned-mutex cases leave the heap of the run as it was (the dying
// child changed nothing), but stand last.

TEST(SharedHeap, AManagerMutexAbandonedByADeadHolderDisablesTheHeapThatFindsIt)
{
	useRunMutex();
	ChildResult r = runChild("diehold:");
	EXPECT_EQ(r.code, 7u) << r.out;
	r = runChild("afterabandon:" + uniq("shtest_abandon"));
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_NE(hkField(r.out, "error").find("abandoned"), std::string::npos) << r.out;
	// The abandonment is told once: this process goes on.
	EXPECT_TRUE(makeHandle(uniq("shtest_after"), 16, "after"));
	EXPECT_TRUE(sharedHeapIsEnabled());
}

TEST(SharedHeap, ACrashingHolderReleasesTheMutexAndLeavesTheFlag)
{
	useRunMutex();
	SharedHeapMemoryManager *mm = sharedHeapGetManager();
	ASSERT_TRUE(mm);
	mm->bFailedWhileLocked = 0;
	ChildResult r = runChild("crashunlock:");
	EXPECT_EQ(r.code, 9u) << r.out;
	EXPECT_EQ(mm->bFailedWhileLocked, 1);
	EXPECT_FALSE(mm->bMMLocked);
	EXPECT_TRUE(makeHandle(uniq("shtest_aftercrash"), 16, "after"));
	EXPECT_TRUE(sharedHeapIsEnabled());
}
