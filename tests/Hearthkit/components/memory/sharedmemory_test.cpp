// Named shared memory blocks between processes: this program starts copies
// of itself (the case SharedMemoryChild.Role, told its part through
// HK_SM_ROLE) that acquire, publish, fail or die holding a block.
//
// The cases share this process's manager block and run in order; the ones
// whose children enter editor mode (every node dead) or abandon mutexes
// stand last.
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_rolechild.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "alerts.h"
#include "cmdlineopts.h"
#include "estring.h"
#include "sharedmemory.h"
#include "sysutil.h"

// Declared outside the unnamed namespace; inside it they would be new functions local to this test
// and would not link to the real ones.
void NoSharedMemory(int disable);
void EnableSharedMemory(int enable);

namespace {

// The call returns 0 when the variable is not set, and the size needed when the buffer is too
// small. Both give an empty role, which makes the child case skip itself.
std::string envRole()
{
	char v[512];
	DWORD n = GetEnvironmentVariableA("HK_SM_ROLE", v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v, n) : std::string();
}

// A unique block name for this run.
std::string uniq(const char *base)
{
	char b[128];
	// The process id keeps runs side by side apart. A child has another id, so it is given the
	// finished name in its role and does not build it again.
	snprintf(b, sizeof(b), "%s_%lu", base, (unsigned long)GetCurrentProcessId());
	return b;
}

// A child of this program running SharedMemoryChild.Role in the part given.
using Child = HkRoleChild;
using ChildResult = HkRoleResult;

Child startChild(const std::string &role, const char *extraArgs = "")
{
	return hkStartRoleChild("SharedMemoryChild.Role", {{"HK_SM_ROLE", role}}, extraArgs);
}

// Waits for the child to end, so whatever the child held has been closed by the system when the
// result is looked at.
ChildResult runChild(const std::string &role, const char *extraArgs = "")
{
	Child c = startChild(role, extraArgs);
	return hkFinishRoleChild(c);
}

std::string usage()
{
	char *text = NULL;
	// The text is an EString that starts as NULL and is filled by the call; the copy lets it be
	// destroyed here.
	sharedMemoryPrintUsage(&text);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

DWORD protectionOf(const void *p)
{
	// Looks at the page that holds p, so for a block of several pages it tells about that page's
	// region.
	MEMORY_BASIC_INFORMATION mbi;
	VirtualQuery(p, &mbi, sizeof(mbi));
	return mbi.Protect;
}

// A published block of size bytes holding text; its handle stays open.
SharedMemoryHandle *publish(const std::string &name, size_t size, const char *text)
{
	SharedMemoryHandle *h = NULL;
	// A name that is already published gives NULL here, so callers need a name not yet in use.
	if (sharedMemoryAcquire(&h, name.c_str()) != SMAR_FirstCaller)
		return NULL;
	char *data = (char *)sharedMemorySetSize(h, size);
	if (!data)
		return NULL;
	// Carves the string and its terminator from the block. Writing has to happen between sizing
	// and locking, because the lock makes the pages read-only by default.
	strcpy((char *)sharedMemoryAlloc(h, strlen(text) + 1), text);
	sharedMemoryLock(h);
	return h;
}

// No retry sleeps in the mapping calls of the failure cases.
void noSleep(DWORD) {}

} // namespace

// ---- The children's parts ------------------------------------------------------------

TEST(SharedMemoryChild, Role)
{
	std::string role = envRole();
	if (role.empty())
		GTEST_SKIP() << "runs in children only";
	// Set before the first shared memory call, so that no retry in this child sleeps for real.
	fileMappingSetSleepForTest(noSleep);
	// Splits at the first colon only, so the rest may contain more of them: "managername:1:x.exe"
	// gives the kind "managername" and the name "1:x.exe".
	size_t colon = role.find(':');
	std::string kind = role.substr(0, colon), name = colon == std::string::npos ? "" : role.substr(colon + 1);
	hkEmit("prefix", sharedMemoryGetPrefix());
	if (kind == "prefix")
		return;
	if (kind == "wait") {
		// Signals, then acquires the block its parent holds.
		HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "_ready").c_str());
		ASSERT_TRUE(ready);
		// The signal must come before the acquire, which does not return until the parent has
		// locked the block.
		SetEvent(ready);
		SharedMemoryHandle *h = NULL;
		ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_DataAcquired);
		hkEmit("addr", hkHex(sharedMemoryGetDataPtr(h)));
		hkEmit("size", std::to_string(sharedMemoryGetSize(h)));
		hkEmit("text", (const char *)sharedMemoryGetDataPtr(h));
		// The parent writes its second text 16 bytes before the end, so this shows that the block
		// is mapped to its full size.
		hkEmit("last", (const char *)sharedMemoryGetDataPtr(h) + sharedMemoryGetSize(h) - 16);
		EXPECT_EQ(protectionOf(sharedMemoryGetDataPtr(h)), (DWORD)PAGE_READONLY);
		return;
	}
	if (kind == "publish") {
		// The handle is not released; the process just ends, which leaves a node in the manager
		// whose block nobody holds.
		ASSERT_TRUE(publish(name, 4096, "from the child"));
		return;
	}
	if (kind == "attach") {
		SharedMemoryHandle *h = NULL;
		// Printed as a number; the parent compares it with the digits "0" and "2".
		hkEmit("result", std::to_string((int)sharedMemoryAcquire(&h, name.c_str())));
		hkEmit("text", h && sharedMemoryGetDataPtr(h) ? (const char *)sharedMemoryGetDataPtr(h) : "");
		return;
	}
	if (kind == "fail") {
		// A published block, then a sizing that fails.
		SharedMemoryHandle *a = publish(name + "_a", 4096, "published first");
		ASSERT_TRUE(a);
		char *adata = (char *)sharedMemoryGetDataPtr(a);
		SharedMemoryHandle *b = NULL;
		ASSERT_EQ(sharedMemoryAcquire(&b, (name + "_b").c_str()), SMAR_FirstCaller);
		// A size of 0 fails, and the failure reaches beyond b: shared memory is disabled for the
		// whole process and the block published earlier changes too.
		EXPECT_EQ(sharedMemorySetSize(b, 0), nullptr);
		EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
		EXPECT_TRUE(sharedMemoryInEditorMode());
		EXPECT_FALSE(sharedMemoryIsLocked(b));
		// The process runs on its own copies: the private stand-in and a
		// copy-on-write view of the published block.
		EXPECT_NE(sharedMemoryGetDataPtr(b), nullptr);
		EXPECT_EQ(protectionOf(adata), (DWORD)PAGE_WRITECOPY);
		// The locked view was read-only and this write would have faulted. On a copy-on-write page
		// it goes to a copy that belongs to this process alone.
		adata[0] = 'P';
		EXPECT_EQ(adata[0], 'P');
		std::string u = usage();
		// DEAD replaces the first four characters of the name, so the length stays the same:
		// "smtest_fail" becomes "DEADst_fail".
		EXPECT_NE(u.find("\"DEAD" + (name + "_a").substr(4) + "\""), std::string::npos) << u;
		SharedMemoryHandle *c = NULL;
		// Once disabled, even a name that nobody has used fails.
		EXPECT_EQ(sharedMemoryAcquire(&c, (name + "_c").c_str()), SMAR_Failed);
		hkEmit("done", "1");
		return;
	}
	if (kind == "diefill") {
		// Dies holding the block's mutex and the manager's, half way.
		SharedMemoryHandle *h = NULL;
		ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
		char *data = (char *)sharedMemorySetSize(h, 8192);
		ASSERT_TRUE(data);
		strcpy(data, "half");
		// Ends without locking the block, so its mutexes are abandoned. The code 7 tells the
		// parent that the child came this far and did not stop at a failed check.
		ExitProcess(7);
	}
	if (kind == "dieedit") {
		// Reopens a published block for writing and dies in the middle.
		SharedMemoryHandle *h = NULL;
		ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_DataAcquired);
		// Makes the published block writable again. Until the next lock its content may be half
		// old and half new, which is the state this child dies in.
		sharedMemoryUnlockForWrite(h);
		ASSERT_EQ(sharedMemoryGetState(h), SMS_MANUALLOCK);
		strcpy((char *)sharedMemoryGetDataPtr(h), "half rewritten");
		ExitProcess(7);
	}
	if (kind == "afterabandon") {
		SharedMemoryHandle *h = NULL;
		// Meeting the abandoned mutex costs this process its shared memory: the acquire fails and
		// the mode becomes disabled.
		EXPECT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_Failed);
		EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
		EXPECT_TRUE(sharedMemoryInEditorMode());
		hkEmit("usage", "");
		std::string u = usage();
		DWORD put;
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), u.data(), (DWORD)u.size(), &put, nullptr);
		return;
	}
	if (kind == "managername") {
		// name = "<client>:<command line>"
		static int client;
		// Static, because the lambdas below capture nothing and could not reach ordinary locals.
		static std::string line;
		// The first character is the client digit and the colon after it is skipped: "1:x.exe
		// -beaconclient" gives client 1 and the line "x.exe -beaconclient".
		client = name[0] == '1';
		line = name.substr(2);
		SharedMemoryServices svc = *sharedMemoryGetServices();
		svc.isClient = []() { return client; };
		svc.processCommandLine = []() { return line.c_str(); };
		// Has to come before publish, whose acquire brings up the manager and with it the name
		// made from these answers.
		sharedMemorySetServices(&svc);
		ASSERT_TRUE(publish(uniq("smtest_mgr"), 16, "m"));
		std::string u = usage();
		DWORD put;
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), u.data(), (DWORD)u.size(), &put, nullptr);
		return;
	}
	FAIL() << "unknown role " << role;
}

// ---- In this process -------------------------------------------------------------------

TEST(SharedMemory, TheManagerAddressIsFreeAndTheFirstAcquireEnablesIt)
{
	// Holds only while nothing in this process has acquired a block, so this case must run before
	// the others of the suite.
	ASSERT_EQ(sharedMemoryGetMode(), SMM_WANTED);
	MEMORY_BASIC_INFORMATION mbi;
	// Wine shows the area as reserved by its loader; a reservation there works.
	void *probe = VirtualAlloc((void *)(uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS, SHARED_MEMORY_MANAGER_SIZE, MEM_RESERVE, PAGE_NOACCESS);
	EXPECT_EQ(probe, (void *)(uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS);
	// The reservation must be given back, or the manager could not be mapped at this address.
	VirtualFree(probe, 0, MEM_RELEASE);
	// This handle is never released. The process therefore goes on holding a block, and the later
	// cases find the manager still there and the mode enabled.
	SharedMemoryHandle *h = publish(uniq("smtest_anchor"), 100, "anchor");
	ASSERT_TRUE(h);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
	EXPECT_TRUE(sharedMemoryInUse());
	ASSERT_TRUE(VirtualQuery((void *)(uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS, &mbi, sizeof(mbi)));
	EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT);
	// MEM_MAPPED tells a view of a mapping from private memory made by VirtualAlloc.
	EXPECT_EQ(mbi.Type, (DWORD)MEM_MAPPED);
	std::string u = usage();
	EXPECT_EQ(u.find("Shared memory usage:\n"), 0u) << u;
	EXPECT_NE(u.find("\"SharedMemoryManager\"\n"), std::string::npos) << u;
	EXPECT_NE(u.find(" 1 refs, \"" + uniq("smtest_anchor") + "\"\n"), std::string::npos) << u;
	EXPECT_NE(u.find("Total: "), std::string::npos) << u;
	// The block lies above the manager, on an allocation-granularity boundary.
	uintptr_t at = (uintptr_t)sharedMemoryGetDataPtr(h);
	EXPECT_GE(at, (uintptr_t)SHARED_MEMORY_MANAGER_ADDRESS + SHARED_MEMORY_MANAGER_SIZE);
	EXPECT_EQ(at % 0x10000, 0u);
}

TEST(SharedMemory, CarvingStopsAtTheExactRemainderAndThePointerTestIncludesTheEnd)
{
	HkAssertRecorder rec;
	SharedMemoryHandle *h = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h, uniq("smtest_carve").c_str()), SMAR_FirstCaller);
	// Between acquire and sizing the first caller holds the lock but has no memory yet.
	EXPECT_TRUE(sharedMemoryIsLocked(h));
	EXPECT_EQ(sharedMemoryGetDataPtr(h), nullptr);
	char *data = (char *)sharedMemorySetSize(h, 100);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(sharedMemoryGetState(h), SMS_ALLOCATED);
	// Fills the block with a value other than zero, so that the zeroing done by sharedMemoryAlloc
	// shows: bytes 0 to 59 are cleared and byte 60 keeps 0x5A.
	memset(data, 0x5A, 100);
	char *a = (char *)sharedMemoryAlloc(h, 60);
	EXPECT_EQ(a, data);
	EXPECT_EQ(a[0], 0);
	EXPECT_EQ(a[59], 0);
	EXPECT_EQ(a[60], 0x5A);
	// 60 + 40 uses the 100 bytes exactly, with no rounding between the pieces. One more byte gives
	// null and an assert.
	EXPECT_EQ(sharedMemoryAlloc(h, 40), data + 60);
	EXPECT_EQ(sharedMemoryGetUsed(h), 100u);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(sharedMemoryAlloc(h, 1), nullptr);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Trying to alloc more memory from a shared memory block than was originally inited!");

	int local = 0;
	// The upper bound is inclusive: data + 100 is one past the block and still counts as shared.
	// The same answers are expected again after the lock.
	struct {
		const void *p;
		bool shared;
	} cases[] = {
		{data, true}, {data + 99, true}, {data + 100, true}, {data - 1, false}, {&local, false},
	};
	for (auto &c : cases)
		EXPECT_EQ(sharedMemoryIsPointerShared(c.p) != 0, c.shared) << c.p;
	sharedMemoryLock(h);
	EXPECT_FALSE(sharedMemoryIsLocked(h));
	EXPECT_EQ(protectionOf(data), (DWORD)PAGE_READONLY);
	for (auto &c : cases)
		EXPECT_EQ(sharedMemoryIsPointerShared(c.p) != 0, c.shared) << c.p;

	// Locking a ready block is a misuse; a published name is not sized again.
	rec.clear();
	sharedMemoryLock(h);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "handle->state == SMS_ALLOCATED");
	rec.clear();
	SharedMemoryHandle *again = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&again, uniq("smtest_carve").c_str()), SMAR_DataAcquired);
	sharedMemorySetSize(again, 10);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Cannot resize shared memory chunks!");
	sharedMemoryRelease(again);
	sharedMemoryRelease(h);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, NamesMustBeShorterThan128)
{
	HkAssertRecorder rec;
	SharedMemoryHandle *h = NULL;
	std::string name = uniq("n");
	// Pads the name to 128 characters, one too many. It is refused before a handle is made and the
	// mode stays enabled; with one character less, 127, it works.
	name.resize(128, 'n');
	EXPECT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_Failed);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "strlen(name) < 128");
	EXPECT_EQ(h, nullptr);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
	name.pop_back();
	EXPECT_TRUE(publish(name, 16, "127"));
}

TEST(SharedMemory, AcquiringANameAgainInTheSameProcessUsesTheSameView)
{
	std::string name = uniq("smtest_twice");
	SharedMemoryHandle *h = publish(name, 5000, "twice");
	ASSERT_TRUE(h);
	SharedMemoryHandle *h2 = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h2, name.c_str()), SMAR_DataAcquired);
	// Each acquire makes its own handle, but both point at the one view. The count of 2 refs is
	// thus of handles, not of processes.
	EXPECT_NE(h2, h);
	EXPECT_EQ(sharedMemoryGetDataPtr(h2), sharedMemoryGetDataPtr(h));
	EXPECT_EQ(sharedMemoryGetSize(h2), 5000u);
	EXPECT_FALSE(sharedMemoryIsLocked(h2));
	EXPECT_STREQ((const char *)sharedMemoryGetDataPtr(h2), "twice");
	EXPECT_NE(usage().find(" 2 refs, \"" + name + "\""), std::string::npos) << usage();
	EXPECT_TRUE(sharedMemoryIsOwnHandle(h2));
	sharedMemoryRelease(h2);
	EXPECT_FALSE(sharedMemoryIsOwnHandle(h2));
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, AManualLockKeepsTheBlockWritableUntilLocked)
{
	SharedMemoryHandle *h = NULL;
	std::string name = uniq("smtest_manual");
	ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
	char *data = (char *)sharedMemorySetSize(h, 64);
	ASSERT_TRUE(data);
	// Puts the block in a state where it stays writable although sizing is done; only
	// sharedMemoryLock makes it read-only.
	sharedMemoryManualLock(h);
	EXPECT_EQ(sharedMemoryGetState(h), SMS_MANUALLOCK);
	EXPECT_NE(usage().find("\"" + name + "\""), std::string::npos);
	strcpy(data, "still writable");
	sharedMemoryLock(h);
	EXPECT_EQ(protectionOf(data), (DWORD)PAGE_READONLY);
	// Goes back to the manual state, with the pages writable at the same address, so data can be
	// used again. A lock has to follow.
	sharedMemoryUnlockForWrite(h);
	EXPECT_EQ(sharedMemoryGetState(h), SMS_MANUALLOCK);
	EXPECT_EQ(protectionOf(data), (DWORD)PAGE_READWRITE);
	strcpy(data, "rewritten");
	sharedMemoryLock(h);
	EXPECT_EQ(protectionOf(data), (DWORD)PAGE_READONLY);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, TheDefaultAccessHasOneLevel)
{
	HkAssertRecorder rec;
	sharedMemoryPushDefaultAccess(PAGE_READWRITE);
	EXPECT_EQ(rec.count(), 0);
	// A second push asserts and adds no level: the one pop below is enough to return to the
	// default, and the next pop asserts.
	sharedMemoryPushDefaultAccess(PAGE_READWRITE);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "dwOldDefaultMemoryAccess == 0");
	SharedMemoryHandle *h = publish(uniq("smtest_rw"), 64, "rw");
	ASSERT_TRUE(h);
	// The pushed access takes the place of read-only when the block is locked.
	EXPECT_EQ(protectionOf(sharedMemoryGetDataPtr(h)), (DWORD)PAGE_READWRITE);
	sharedMemoryPopDefaultAccess();
	rec.clear();
	sharedMemoryPopDefaultAccess();
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "dwOldDefaultMemoryAccess!=0");
	SharedMemoryHandle *r = publish(uniq("smtest_ro"), 64, "ro");
	ASSERT_TRUE(r);
	EXPECT_EQ(protectionOf(sharedMemoryGetDataPtr(r)), (DWORD)PAGE_READONLY);
}

TEST(SharedMemory, AMutexThatCannotBeCreatedFailsWithAMessageBox)
{
	static std::vector<std::string> boxes;
	// Two copies: svc gets the failing functions and saved brings the real ones back. That happens
	// before the checks, so a failed check cannot leave later cases without mutexes.
	SharedMemoryServices svc = *sharedMemoryGetServices(), saved = svc;
	svc.createMutex = [](const char *) -> HANDLE { return NULL; };
	svc.messageBox = [](const char *text, const char *caption) { boxes.push_back(std::string(caption) + ": " + text); };
	sharedMemorySetServices(&svc);
	SharedMemoryHandle *h = NULL;
	EXPECT_EQ(sharedMemoryTryAcquire(&h, "smtest_nomutex", NULL), SMAR_Failed);
	sharedMemorySetServices(&saved);
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0], "Error: Error creating mutex");
	// Unlike a name that is too long, this failure still returns a handle, in the failed state,
	// and it has to be released. It does not disable shared memory.
	EXPECT_EQ(sharedMemoryGetState(h), SMS_FAILED);
	sharedMemoryRelease(h);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, TheStartUpDecisionReadsTheCommandLine)
{
	// The cases below change the mode of the whole process; it is put back at the end for the
	// cases that follow.
	SharedMemoryMode prev = sharedMemoryGetMode();
	// An option without a value counts as 1. Production mode turns sharing on by itself, and
	// -NoSharedMemory, where given, wins over both other options, in either direction.
	struct {
		const char *line;
		bool on;
	} cases[] = {
		{"x.exe", false}, // dev data, no option
		{"x.exe -NoSharedMemory 1", false},
		{"x.exe -NoSharedMemory 0", true},
		{"x.exe -NoSharedMemory", false},
		{"x.exe -EnableSharedMemory", true},
		{"x.exe -EnableSharedMemory 0", false},
		{"x.exe -productionmode 1", true},
		{"x.exe -productionmode 0", false},
		{"x.exe -productionmode 1 -NoSharedMemory 1", false},
		{"x.exe -EnableSharedMemory 0 -NoSharedMemory 0", true},
	};
	for (auto &c : cases) {
		cmdLineSetForTest(c.line);
		// Set anew for each line, since the line before may have left the mode disabled.
		sharedMemorySetMode(SMM_WANTED);
		sharedMemoryDecideDefault();
		EXPECT_EQ(sharedMemoryGetMode() != SMM_DISABLED, c.on) << c.line;
	}
	cmdLineSetForTest(NULL);
	// The commands.
	sharedMemorySetMode(SMM_ENABLED);
	// The argument that asks for sharing leaves an enabled mode as it is; the opposite one
	// disables it. The mode is set again before the second command is tried.
	NoSharedMemory(0);
	EnableSharedMemory(1);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
	NoSharedMemory(1);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
	sharedMemorySetMode(SMM_ENABLED);
	EnableSharedMemory(0);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
	sharedMemorySetMode(prev);
}

// ---- Two and three processes ---------------------------------------------------------

TEST(SharedMemory, ASecondProcessWaitsUntilTheBlockIsLockedAndMapsItAtTheSameAddress)
{
	std::string name = uniq("smtest_wait");
	// Made before the child starts, because the child only opens the event and does not create it.
	HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (name + "_ready").c_str());
	SharedMemoryHandle *h = NULL;
	// Acquired before the child starts, so the child is surely second and has to wait.
	ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
	Child c = startChild("wait:" + name);
	ASSERT_TRUE(c.started);
	ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
	Sleep(200); // give the child time to reach its wait
	// 70000 is more than 65536, so the block needs more than one 64 KB step of address space. The
	// last text takes 15 bytes with its terminator and fits in the final 16.
	char *data = (char *)sharedMemorySetSize(h, 70000);
	ASSERT_TRUE(data);
	strcpy(data, "filled before the lock");
	strcpy(data + 70000 - 16, "the last bytes");
	sharedMemoryLock(h);
	ChildResult r = hkFinishRoleChild(c);
	CloseHandle(ready);
	ASSERT_EQ(r.code, 0u) << r.out;
	// The same address in both processes means that pointers stored inside the block hold in
	// either of them.
	EXPECT_EQ(hkField(r.out, "addr"), hkHex(data)) << r.out;
	EXPECT_EQ(hkField(r.out, "size"), "70000");
	EXPECT_EQ(hkField(r.out, "text"), "filled before the lock");
	EXPECT_EQ(hkField(r.out, "last"), "the last bytes");
	// The child has already ended, but it did so without a release, so its reference is still
	// counted.
	EXPECT_NE(usage().find(" 2 refs, \"" + name + "\""), std::string::npos) << usage();
}

TEST(SharedMemory, AStaleNodeIsRemovedOnceEveryHolderHasEnded)
{
	std::string name = uniq("smtest_stale");
	ChildResult r = runChild("publish:" + name);
	ASSERT_EQ(r.code, 0u) << r.out;
	// This process keeps the manager, so the node outlives the child's block.
	EXPECT_NE(usage().find(" 1 refs, \"" + name + "\""), std::string::npos) << usage();
	SharedMemoryHandle *h = NULL;
	// The node is still listed, but its block went with the child. The name is therefore free
	// again, and this process becomes the first caller.
	ASSERT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
	// Looked at before the sizing: the old node is gone and the new one has not been entered yet.
	EXPECT_EQ(usage().find("\"" + name + "\""), std::string::npos) << usage();
	ASSERT_TRUE(sharedMemorySetSize(h, 4096));
	strcpy((char *)sharedMemoryGetDataPtr(h), "made again");
	sharedMemoryLock(h);
	r = runChild("attach:" + name);
	EXPECT_EQ(hkField(r.out, "result"), "0") << r.out;
	EXPECT_EQ(hkField(r.out, "text"), "made again");
}

TEST(SharedMemory, ProcessesOfOneBuildShareThePrefixAndItNamesTheCodeModule)
{
	ChildResult r = runChild("prefix:");
	ASSERT_EQ(r.code, 0u) << r.out;
	std::string mine = sharedMemoryGetPrefix();
	EXPECT_EQ(hkField(r.out, "prefix"), mine);
	uint32_t id = sharedMemoryCodeModuleId(GetModuleHandleW(NULL));
	char tail[16];
	// One underscore, eight hex digits and one underscore make the 10 characters compared below.
	snprintf(tail, sizeof(tail), "_%08X_", id);
	ASSERT_GE(mine.size(), 10u);
	EXPECT_EQ(mine.substr(mine.size() - 10), tail) << mine;
	// Another code module has another id.
	EXPECT_NE(id, 0u);
	EXPECT_NE(id, sharedMemoryCodeModuleId(GetModuleHandleW(L"kernel32.dll")));
	EXPECT_EQ(id, sharedMemoryCodeModuleId(GetModuleHandleW(NULL)));
}

TEST(SharedMemory, TheManagerNameCarriesTheClientAndBeaconSuffixesInUpperCase)
{
	// The role holds the client digit and then the command line. The client suffix comes before
	// the beacon one, and the option is found in either case of letters.
	struct {
		const char *role, *node;
	} cases[] = {
		{"managername:0:", "\"SharedMemoryManager\""},
		{"managername:1:", "\"SharedMemoryManager_CLIENT\""},
		{"managername:0:x.exe -BeaconClient", "\"SharedMemoryManager_BEACONCLIENT\""},
		{"managername:1:x.exe -beaconclient", "\"SharedMemoryManager_CLIENT_BEACONCLIENT\""},
	};
	for (auto &c : cases) {
		// Each case needs a fresh process, as this one already has its manager up under its own
		// name.
		ChildResult r = runChild(c.role);
		EXPECT_EQ(r.code, 0u) << c.role << r.out;
		EXPECT_NE(r.out.find(c.node), std::string::npos) << c.role << r.out;
	}
}

TEST(SharedMemory, DisableReportsWaitForTheAlertSystem)
{
	struct Seen {
		std::vector<std::string> alerts;
	} static seen;
	seen.alerts.clear();
	alertsSetTestHook(
		[](const char *key, int level, int, const char *text, void *) {
			seen.alerts.push_back(std::string(key) + "/" + std::to_string(level) + "/" + text);
		},
		nullptr);
	// Reports made before the flush are kept and joined into one alert, "first second". After the
	// flush each goes out at once, so the third is an alert of its own.
	sharedMemoryReportDisabled("first");
	sharedMemoryReportDisabled(" second");
	EXPECT_TRUE(seen.alerts.empty());
	sharedMemoryFlushDisabledReport();
	sharedMemoryReportDisabled("third");
	alertsSetTestHook(nullptr, nullptr);
	ASSERT_EQ(seen.alerts.size(), 2u);
	EXPECT_EQ(seen.alerts[0], "SHAREDMEMORYDISABLED/2/first second");
	EXPECT_EQ(seen.alerts[1], "SHAREDMEMORYDISABLED/2/third");
}

// Editor mode and abandoned mutexes mark every node dead: these stand last.

TEST(SharedMemory, AFailedSizingDisablesMarksDeadAndRunsOnOwnCopies)
{
	std::string name = uniq("smtest_fail");
	ChildResult r = runChild("fail:" + name);
	// A failed check in the child gives a code other than 0, so its own expectations count here
	// too.
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_EQ(hkField(r.out, "done"), "1") << r.out;
	// Later processes no longer find the child's block by name.
	EXPECT_EQ(usage().find("\"" + name + "_a\""), std::string::npos) << usage();
	// The failure disables only the process it happens in; this one carries on.
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, ABlockAbandonedMidFillDisablesTheProcessThatFindsIt)
{
	std::string name = uniq("smtest_abandon");
	ChildResult r = runChild("diefill:" + name);
	EXPECT_EQ(r.code, 7u) << r.out;
	// The block is looked for by a second child and not by this process, because whoever finds the
	// abandoned mutex loses its shared memory.
	r = runChild("afterabandon:" + name);
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_NE(r.out.find("was abandoned by a process that died holding it"), std::string::npos) << r.out;
}

TEST(SharedMemory, ABlockAbandonedMidRewriteIsMarkedDead)
{
	std::string name = uniq("smtest_rewrite");
	// The handle stays open here, so the block outlives the child that dies while rewriting it.
	ASSERT_TRUE(publish(name, 4096, "whole"));
	ChildResult r = runChild("dieedit:" + name);
	EXPECT_EQ(r.code, 7u) << r.out;
	r = runChild("afterabandon:" + name);
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_NE(r.out.find("\"DEAD" + name.substr(4) + "\""), std::string::npos) << r.out;
	// Nobody finds the half-rewritten block by name any more: the mapping
	// that this process keeps alive is one the manager does not know.
	r = runChild("attach:" + name);
	// Not the "0" that a successful attach prints in the stale node case.
	EXPECT_EQ(hkField(r.out, "result"), "2") << r.out;
}
