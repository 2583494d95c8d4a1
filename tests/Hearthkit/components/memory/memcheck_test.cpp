#include <windows.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "memcheck.h"
#include "memreport.h"
#include "memtrack.h"
#include "memtracklog.h"

extern "C" void memCheckSetHeapValidateForTest(int (*fn)(void *, unsigned long, const void *));
extern "C" void memCheckSetRamReadForTest(uint32_t (*fn)(volatile uint32_t *));

namespace {

// Made by a static constructor, before any test (and before memTrackInit
// is called by anyone but the allocator itself).
std::string *staticString = new std::string(100, 's');

std::string siteOf(const void *p)
{
	std::string d = memTrackDescribeBlock(p);
	return d.substr(0, d.find(" ("));
}

TEST(MemCheckOperators, EveryFormLandsOnItsPseudoSite)
{
	EXPECT_EQ(siteOf(staticString->data()), "Unknown C++:0");
	struct alignas(64) Wide {
		char c[100];
	};
	struct alignas(256) Wider {
		char c[10];
	};
	int *one = new int(5);
	int *many = new int[10];
	int *quiet = new (std::nothrow) int;
	int *quietMany = new (std::nothrow) int[3];
	Wide *wide = new Wide;
	Wide *wides = new Wide[2];
	Wider *wider = new Wider;
	EXPECT_EQ(siteOf(one), "Unknown C++:0");
	EXPECT_EQ(siteOf(quiet), "Unknown C++:0");
	EXPECT_EQ(siteOf(many), "Unknown C++[]:0");
	EXPECT_EQ(siteOf(quietMany), "Unknown C++[]:0");
	EXPECT_EQ((uintptr_t)wide % 64, 0u);
	EXPECT_EQ((uintptr_t)wides % 64, 0u);
	EXPECT_EQ((uintptr_t)wider % 256, 0u);
	EXPECT_EQ(memTrackBlockSize(wide), sizeof(Wide));
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
	delete one;
	delete[] many;
	::operator delete(quiet, std::nothrow);
	delete[] quietMany;
	delete wide;
	delete[] wides;
	delete wider;
	void *zero = ::operator new(0);
	EXPECT_NE(zero, nullptr);
	::operator delete(zero, (size_t)0);
	// The four-argument form books to the caller's line.
	int line = __LINE__ + 1;
	char *own = new (MEMTRACK_BLOCK_ORDINARY, __FILE__, line) char[40];
	EXPECT_EQ(siteOf(own), std::string(__FILE__) + ":" + std::to_string(line));
	delete[] own;
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
}

std::vector<void *> hookedFrees;
void *hookMalloc(size_t size, int, const char *, int) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void hookFree(void *p, int)
{
	hookedFrees.push_back(nullptr); // reserved below: no allocation here
	hookedFrees.back() = p;
	HeapFree(GetProcessHeap(), 0, p);
}

TEST(MemCheckOperators, PreHookBlockIsNotFreedOnceTheHookIsIn)
{
	int saved = memcheck_pre_hook_count;
	hookedFrees.clear();
	hookedFrees.reserve(16);
	{
		HkAssertRecorder rec;
		int *before = new int(1); // the last block made without a hook
		EXPECT_EQ(memcheck_pre_hook_block, before);
		memcheck_pre_hook_count = 1;
		memTrackSetHooks(hookMalloc, nullptr, nullptr, hookFree);
		int *after = new int(2);
		delete before; // made before the hook: nothing is freed
		EXPECT_TRUE(hookedFrees.empty());
		delete after;
		ASSERT_EQ(hookedFrees.size(), 1u);
		EXPECT_EQ(hookedFrees[0], after);
		// Blocks under the hook leave the pre-hook state alone.
		memcheck_pre_hook_count = 2;
		int *third = new int(3);
		memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
		EXPECT_EQ(rec.count(), 0);
		EXPECT_EQ(memcheck_pre_hook_block, before);
		EXPECT_EQ(memcheck_pre_hook_count, 2);
		void *volatile hooked = third; // made by the hook
		HeapFree(GetProcessHeap(), 0, hooked);
		memTrackFree(before, MEMTRACK_BLOCK_ORDINARY);
	}
	memcheck_pre_hook_count = saved;
}

// A static object freeing at exit: its delete runs after the main thread
// began to exit and must not reach Win32.
struct ExitProbe {
	std::string *s = nullptr;
	~ExitProbe()
	{
		if (!s)
			return;
		if (!memcheck_process_exiting)
			_exit(3);
		delete s;
	}
} exitProbe;

TEST(MemCheckOperators, StaticObjectFreesCleanlyAtExit)
{
	if (hkInChild()) {
		exitProbe.s = new std::string(1000, 'x');
		return;
	}
	EXPECT_EQ(hkRunInChild("MemCheckOperators.StaticObjectFreesCleanlyAtExit"), 0u);
}

volatile uint32_t *stuckWord;
uint32_t stuckValue;
uint32_t stuckRead(volatile uint32_t *p)
{
	return p == stuckWord ? stuckValue : *p;
}

TEST(MemCheck, RamTestCodes)
{
	memCheckSetRamReadForTest(stuckRead);
	std::vector<uint32_t> buf(1000);
	EXPECT_EQ(memTestRange(buf.data(), buf.size() * 4), 0);
	EXPECT_EQ(buf[999], ~999u); // the last pass leaves the inverted addresses
	EXPECT_EQ(memTestRange(buf.data(), 3), 0);
	EXPECT_EQ(memTestRange(buf.data(), 4), 0); // no pattern test, the fills on one word
	EXPECT_EQ(memTestRange(buf.data(), 0), 0);
	// A stuck word: the reads of one word always give 0.
	struct Case {
		size_t stuck, words;
		int code;
	} cases[] = {{0, 1000, -1}, {0, 1, -2}, {500, 1000, -2}, {999, 1000, -2}};
	for (const Case &c : cases) {
		stuckWord = &buf[c.stuck];
		EXPECT_EQ(memTestRange(buf.data(), c.words * 4), c.code) << c.stuck;
	}
	// Stuck at all ones outside word 0: the pattern test passes, the zero
	// fill fails.
	stuckValue = 0xFFFFFFFF;
	stuckWord = &buf[3];
	EXPECT_EQ(memTestRange(buf.data(), 16), -2);
	stuckWord = nullptr;
	stuckValue = 0;
	memCheckSetRamReadForTest(nullptr);
}

TEST(MemCheck, HeapValidationStepsDisableAndPeriodic)
{
	if (!hkInChild()) {
		HkChildOutput r = hkRunChildCapturing("MemCheck.HeapValidationStepsDisableAndPeriodic", "HK_TEST_CHILD", "1");
		EXPECT_EQ(r.code, 0u) << r.out;
		EXPECT_NE(r.out.find("Heap validation failed on (heap_valid = heapValidate(GetProcessHeap(), 0, NULL))\r\n"),
		          std::string::npos)
		    << r.out;
		EXPECT_NE(r.out.find("Heap validation failed on memTrackValidateHeap()\r\n"), std::string::npos) << r.out;
		return;
	}
	memTrackInit();
	EXPECT_TRUE(heapValidateAllReturn());
	// The process heap fails: the tracked heap is not walked.
	memCheckSetHeapValidateForTest([](void *, unsigned long, const void *) { return 0; });
	memtrack_heap_check.walks = -7;
	EXPECT_FALSE(heapValidateAllReturn());
	EXPECT_EQ(memtrack_heap_check.walks, -7);
	{
		HkAssertRecorder rec;
		heapValidateAll();
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "heapValidateAllReturn()");
	}
	// Disabled: success without touching a heap.
	disableHeapValidateAll(1);
	EXPECT_TRUE(heapValidateAllReturn());
	disableHeapValidateAll(0);
	// Periodic: validates on the third call; after a failure on every call.
	EXPECT_TRUE(heapValidateAllPeriodic(3));
	EXPECT_TRUE(heapValidateAllPeriodic(3));
	EXPECT_FALSE(heapValidateAllPeriodic(3));
	EXPECT_FALSE(heapValidateAllPeriodic(3));
	memCheckSetHeapValidateForTest(nullptr);
	EXPECT_TRUE(heapValidateAllPeriodic(3));
	EXPECT_TRUE(heapValidateAllPeriodic(3)); // counter back at 0: no check yet
	// A broken trailer in the tracked heap fails the last step.
	uint8_t *p = (uint8_t *)memTrackMalloc(40, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uint8_t saved = p[40];
	p[40] ^= 0xFF;
	HkAssertRecorder rec;
	EXPECT_FALSE(heapValidateAllReturn());
	p[40] = saved;
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

TEST(MemCheck, RuntimeHooksReportAsAssertions)
{
	HkAssertRecorder rec;
	int result = 0;
	EXPECT_FALSE(memCheckCrtReportHook(0, (char *)"warning", &result));
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(memCheckCrtReportHook(2, (char *)"bad pointer", &result));
	EXPECT_EQ(result, 1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!\"CRT Error\"");
	EXPECT_STREQ(rec.last().msg, "bad pointer");
	// The handler's mode word: bit 0x04 gives way to 0x20 unless the report
	// is a run-time check; 0x80 always goes.
	uint32_t savedMode = superassertGetMode();
	struct {
		uint32_t before;
		const char *message;
		uint32_t after;
	} modes[] = {
		{0x04, "bad pointer", 0x20}, {0x84 | 0x100, "heap", 0x120}, {0x84, "a run-time check failure", 0x04},
		{0x04, "Run-Time Check Failure #2", 0x04}, {0x80 | 0x01, "heap", 0x01}, {0x00, "heap", 0x00},
	};
	for (const auto &m : modes) {
		superassertSetMode(m.before);
		memCheckCrtReportHook(1, (char *)m.message, &result);
		EXPECT_EQ(superassertGetMode(), m.after) << m.message << " " << m.before;
	}
	superassertSetMode(savedMode);
	rec.clear();
	EXPECT_TRUE(memCheckCrtReportHook(2, (char *)"bad pointer", &result));
	memCheckInvalidParameterHandler(L"p != NULL", L"strcpy_s", nullptr, 12, 0);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "CRT Invalid Paramater in function strcpy_s  ( 12): p != NULL");
}

TEST(MemCheck, ReportAndHeapWalkFiles)
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	std::string report = std::string(dir) + "hk_mc_report_" + std::to_string(GetCurrentProcessId()) + ".txt";
	std::string walk = std::string(dir) + "hk_mc_walk_" + std::to_string(GetCurrentProcessId()) + ".txt";
	memlogWriteAllocReport(report.c_str(), 0);
	HANDLE h = CreateFileA(report.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	char buf[64] = {};
	DWORD got = 0;
	ReadFile(h, buf, 51, &got, NULL);
	CloseHandle(h);
	EXPECT_EQ(std::string(buf, got), std::string(50, '-') + "\n");
	HANDLE heap = HeapCreate(0, 0, 0);
	void *a = HeapAlloc(heap, 0, 100);
	void *top = dumpSystemHeap(heap, 1, walk.c_str());
	EXPECT_GE((uintptr_t)top, (uintptr_t)a);
	h = CreateFileA(walk.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	char text[4096] = {};
	ReadFile(h, text, sizeof(text) - 1, &got, NULL);
	CloseHandle(h);
	EXPECT_EQ(std::string(text).rfind("DataSize, OverHead,  Address,   Region,    Flags\r\n", 0), 0u) << text;
	EXPECT_NE(std::string(text).find("     100, "), std::string::npos) << text;
	HeapDestroy(heap);
	DeleteFileA(report.c_str());
	DeleteFileA(walk.c_str());
}

TEST(MemCheck, AddressSpaceSqueeze)
{
	uint64_t before = memCheckFreeAddressSpace();
	setFreeVirtualMemory(1 << 20); // a terabyte: more than is free, nothing changes
	EXPECT_EQ(memCheckFreeAddressSpace(), before);
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MemCheck.AddressSpaceSqueeze"), 0u);
		return;
	}
	uint64_t target = before / 2 / 1048576;
	setFreeVirtualMemory((int)target);
	uint64_t after = memCheckFreeAddressSpace();
	EXPECT_LE(after, target * 1048576);
	EXPECT_GT(after + (64u << 20), target * 1048576);
}

} // namespace
