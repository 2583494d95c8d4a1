// The heuristic stack walker: the two code scans (stack adjustment to the
// return, call before a return address), the memo table's bound, and whole
// searches over made-up stacks (a fake thread information block over a
// buffer, return addresses in a small code page).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "errorprint.h"
#include "fallbackwalk.h"
#include "stackwalk.h"

namespace {

// One page of code, then a PAGE_NOACCESS page.
struct CodePage {
	uint8_t *base = nullptr;
	size_t used = 0;
	CodePage()
	{
		base = (uint8_t *)VirtualAlloc(NULL, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
		DWORD old;
		if (base)
			VirtualProtect(base + 4096, 4096, PAGE_NOACCESS, &old);
		memset(base, 0x90, 4096);
	}
	~CodePage() { VirtualFree(base, 0, MEM_RELEASE); }
	// Places bytes 16-aligned; their address.
	uint32_t put(const std::vector<uint8_t> &bytes)
	{
		used = (used + 15) & ~(size_t)15;
		uint8_t *at = base + used;
		memcpy(at, bytes.data(), bytes.size());
		used += bytes.size();
		return (uint32_t)(uintptr_t)at;
	}
	// A 5-byte near call followed by tail: the return address (after the call).
	uint32_t returnSite(const std::vector<uint8_t> &tail)
	{
		std::vector<uint8_t> b = {0xE8, 0, 0, 0, 0};
		b.insert(b.end(), tail.begin(), tail.end());
		return put(b) + 5;
	}
};

CodePage &code()
{
	static CodePage page;
	return page;
}

TEST(FallbackScan, StackAdjustmentToTheReturn)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
		uint32_t expected;
	} cases[] = {
		{"three pops, add esp 32, ret", {0x5B, 0x5E, 0x5F, 0x83, 0xC4, 0x20, 0xC3}, 44},
		{"ret with a pop count", {0x5D, 0xC2, 0x08, 0x00}, 4},
		{"other instructions are skipped", {0x90, 0x8B, 0xC1, 0x33, 0xC0, 0xC3}, 0},
		{"push and sub", {0x50, 0x83, 0xEC, 0x08, 0xC3}, (uint32_t)-12},
		{"add esp imm32", {0x81, 0xC4, 0x00, 0x01, 0x00, 0x00, 0xC3}, 0x100},
		{"pushad, popad, popad", {0x60, 0x61, 0x61, 0xC3}, 32},
		{"pusha (16-bit)", {0x66, 0x60, 0xC3}, (uint32_t)-16},
		{"pushfd and popfd twice", {0x9C, 0x9D, 0x9D, 0xC3}, 4},
		{"16-bit pop", {0x66, 0x58, 0xC3}, 2},
		{"mov esp, ebp fails", {0x89, 0xEC, 0x5D, 0xC3}, 0xFFFFFFFF},
		{"leave fails", {0xC9, 0xC3}, 0xFFFFFFFF},
		{"add esp, eax fails", {0x01, 0xC4, 0xC3}, 0xFFFFFFFF},
		{"enter fails", {0xC8, 0x10, 0x00, 0x00, 0xC3}, 0xFFFFFFFF},
		{"int3 fails", {0x5B, 0xCC, 0xC3}, 0xFFFFFFFF},
		{"invalid instruction fails", {0xFF, 0xFF, 0xC3}, 0xFFFFFFFF},
	};
	for (const Case &c : cases) {
		uint32_t at = code().put(c.bytes);
		EXPECT_EQ(functionStackAdjustment(at), c.expected) << c.what;
	}
	// Code that runs into the unreadable page without a return.
	uint8_t *end = code().base + 4096 - 3;
	memset(end, 0x90, 3);
	EXPECT_EQ(functionStackAdjustment((uint32_t)(uintptr_t)end), 0xFFFFFFFFu);
	// An address IsBadCodePtr rejects.
	EXPECT_EQ(functionStackAdjustment((uint32_t)(uintptr_t)(code().base + 4096)), 0u);
}

TEST(FallbackScan, ReturnAddressFollowsACallOfItsLength)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
		size_t after; // the candidate: this many bytes in
		bool expected;
	} cases[] = {
		{"5-byte near call", {0xE8, 0x10, 0x00, 0x00, 0x00, 0xC3}, 5, true},
		{"2-byte call eax", {0xFF, 0xD0, 0xC3}, 2, true},
		{"3-byte call [ebp+8]", {0xFF, 0x55, 0x08, 0xC3}, 3, true},
		{"6-byte call [abs]", {0xFF, 0x15, 0x00, 0x10, 0x00, 0x00, 0xC3}, 6, true},
		{"7-byte call [esp+disp]", {0xFF, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00, 0xC3}, 7, true},
		{"after a 5-byte mov", {0xB8, 0x10, 0x00, 0x00, 0x00, 0xC3}, 5, false},
		{"after nops", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}, 6, false},
		{"inside the call", {0xE8, 0x10, 0x00, 0x00, 0x00, 0xC3}, 3, false},
		{"the call ends elsewhere", {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0xC3}, 6, false},
		{"candidate does not decode", {0xE8, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF}, 5, false},
	};
	for (const Case &c : cases) {
		uint32_t at = code().put(c.bytes);
		EXPECT_EQ(isReturnAddress(at + (uint32_t)c.after) != 0, c.expected) << c.what;
	}
	// A real return address of this program.
	EXPECT_TRUE(isReturnAddress((uint32_t)(uintptr_t)__builtin_return_address(0)));
	// The first byte of a page after an unreadable one: no fault, false.
	uint8_t *page = (uint8_t *)VirtualAlloc(NULL, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
	ASSERT_NE(page, nullptr);
	memset(page + 4096, 0xC3, 4096);
	DWORD old;
	VirtualProtect(page, 4096, PAGE_NOACCESS, &old);
	EXPECT_FALSE(isReturnAddress((uint32_t)(uintptr_t)(page + 4096)));
	EXPECT_FALSE(isReturnAddress((uint32_t)(uintptr_t)page));
	VirtualFree(page, 0, MEM_RELEASE);
	EXPECT_FALSE(isReturnAddress(0));
	EXPECT_FALSE(isReturnAddress(16));
}

TEST(FallbackMemoTable, SortedAndBoundedAt6399)
{
	static FallbackMemo memo[FALLBACK_MEMO_SIZE];
	int count = 0;
	// Keys in a scrambled order.
	for (uint32_t i = 0; i < 7000; i++) {
		uint32_t key = ((i * 3001u) % 7000u) * 4u + 0x1000;
		FallbackMemo e = {key, (int32_t)i, key + 4, -4, "fallback_callsite"};
		int added = fallbackMemoAdd(memo, &count, &e);
		EXPECT_EQ(added != 0, i < FALLBACK_MEMO_LIMIT) << i;
	}
	EXPECT_EQ(count, 6399);
	for (int i = 1; i < count; i++)
		ASSERT_LT(memo[i - 1].frame, memo[i].frame);
	// Every added key is found; a key of the refused ones is not.
	for (uint32_t i = 0; i < 7000; i += 97) {
		uint32_t key = ((i * 3001u) % 7000u) * 4u + 0x1000;
		int at = fallbackMemoFind(memo, count, key);
		if (i < FALLBACK_MEMO_LIMIT) {
			ASSERT_GE(at, 0) << i;
			EXPECT_EQ(memo[at].best, (int32_t)i);
		} else {
			EXPECT_EQ(at, -1) << i;
		}
	}
	// A duplicate key is not added twice.
	int small = 0;
	FallbackMemo e = {0x2000, 1, 0, 0, nullptr};
	EXPECT_TRUE(fallbackMemoAdd(memo, &small, &e));
	EXPECT_FALSE(fallbackMemoAdd(memo, &small, &e));
	EXPECT_EQ(small, 1);
}

// A made-up thread: a stack buffer of words and a thread information block
// whose bounds are the buffer.
struct FakeStack {
	std::vector<uint32_t> words;
	NT_TIB tib;
	FallbackThreadState state;
	explicit FakeStack(size_t count) : words(count, 0)
	{
		memset(&tib, 0, sizeof(tib));
		tib.StackLimit = words.data();
		tib.StackBase = words.data() + count;
		memset(&state, 0, sizeof(state));
		state.teb = &tib;
		state.start = words.data();
	}
	uint32_t at(size_t i) const { return (uint32_t)(uintptr_t)&words[i]; }
	void *ptr(size_t i) { return &words[i]; }
};

struct Result {
	int frames;
	std::string stack, report;
};

Result walk(FakeStack &s, size_t mainIndex, int testBits, int debugHelpFrames = 0)
{
	static char stack[16384], report[STACKWALK_REPORT_SIZE];
	strcpy(stack, "untouched");
	strcpy(report, "untouched");
	s.state.testBits = testBits;
	int n = fallback_stackWalkDumpStackToBuffer(stack, sizeof(stack), &s.state, report, sizeof(report),
		mainIndex ? s.ptr(mainIndex) : nullptr, debugHelpFrames);
	return Result {n, stack, report};
}

std::vector<std::string> methods(const std::string &report)
{
	std::vector<std::string> out;
	for (size_t at = report.find("  Mthd: "); at != std::string::npos; at = report.find("  Mthd: ", at + 1))
		out.push_back(report.substr(at + 8, report.find('\n', at) - at - 8));
	return out;
}

TEST(FallbackWalk, FramePointerChainToTheEntryWins)
{
	CodePage &c = code();
	uint32_t ret[4];
	for (uint32_t &r : ret)
		r = c.returnSite({0xC3});
	FakeStack s(4096);
	// Frames at 0 -> 40 -> 100 -> 300 (saved frame pointer, return address).
	size_t frames[] = {0, 40, 100, 300};
	for (int i = 0; i < 4; i++) {
		s.words[frames[i]] = i < 3 ? s.at(frames[i + 1]) : 0;
		s.words[frames[i] + 1] = ret[i];
	}
	// Return addresses further up that a call-site chain would follow
	// without reaching the entry.
	for (size_t i = 320; i < 4000; i += 30)
		s.words[i] = ret[(i / 30) % 4];
	Result r = walk(s, 200, 0);
	ASSERT_EQ(r.frames, 3) << r.stack;
	EXPECT_EQ(methods(r.report), (std::vector<std::string> {"fallback_fp", "fallback_fp", "fallback_fp"}));
	// Each line is the return address above the frame: frames 40, 100, 300.
	char expect[64];
	errorPrintBuff(expect, sizeof(expect), "  0 0x%08x (...)\n\t\tLine: --- (0)\n\t\tModule: ???\n", ret[1]);
	EXPECT_NE(r.stack.find(expect), std::string::npos) << r.stack;
	errorPrintBuff(expect, sizeof(expect), "  2 0x%08x (...)", ret[3]);
	EXPECT_NE(r.stack.find(expect), std::string::npos) << r.stack;
	errorPrintBuff(expect, sizeof(expect), "Callstack:\n\n\t%08x\n\t%08x\n\t%08x\nEnd Callstack\n\n", ret[1], ret[2], ret[3]);
	EXPECT_NE(r.report.find(expect), std::string::npos) << r.report;
	EXPECT_EQ(r.report.rfind("Modules:\n\nModule: \n  PDB : \n  Base: ", 0), 0u) << r.report;
	EXPECT_NE(r.report.find("  Time: 0\n  GUID: {00000000-0000-0000-00 00-00 00 00 00 00 00}\n  Age : 0\n"),
		std::string::npos);
	EXPECT_NE(r.report.find("End Modules\n\nCallstack:"), std::string::npos);

	// Without frame pointers the call sites still give frames.
	r = walk(s, 200, STACKWALK_TEST_FALLBACK_NO_FP);
	ASSERT_GE(r.frames, 1) << r.stack;
	for (const std::string &m : methods(r.report))
		EXPECT_EQ(m, "fallback_callsite");
}

TEST(FallbackWalk, ContextLinesComeFirst)
{
	CodePage &c = code();
	uint32_t ip = c.returnSite({0xC3}), above = c.returnSite({0xC3}), next = c.returnSite({0xC3});
	FakeStack s(1024);
	s.words[10] = s.at(50); // the context's frame pointer at 10
	s.words[11] = above;
	s.words[51] = next;
	s.state.hasContext = 1;
	s.state.ip = ip;
	s.state.fp = s.at(10);
	s.state.start = s.ptr(2);
	Result r = walk(s, 1000, 0);
	EXPECT_EQ(methods(r.report),
		(std::vector<std::string> {"ThreadContextIp", "ThreadContextBp", "fallback_fp"})) << r.report;
	char expect[64];
	errorPrintBuff(expect, sizeof(expect), "  0 0x%08x (...)", ip);
	EXPECT_EQ(r.stack.rfind(expect, 0), 0u) << r.stack;
}

TEST(FallbackWalk, FrameSizeStepOnlyWithItsBit)
{
	CodePage &c = code();
	// The callee's rest after the call: three pops, add esp 32, ret (44).
	uint32_t r0 = c.returnSite({0x5B, 0x5E, 0x5F, 0x83, 0xC4, 0x20, 0xC3});
	uint32_t r1 = c.returnSite({0xC3});
	FakeStack s(1024);
	s.state.start = s.ptr(4);
	s.words[4] = 7; // no saved frame pointer
	s.words[5] = r0;
	// Back in the callee the stack pointer is at word 6; 44 bytes above it
	// (word 17) lies the callee's own return address: its frame is word 16.
	s.words[17] = r1;
	Result r = walk(s, 900, STACKWALK_TEST_FALLBACK_NO_FP | STACKWALK_TEST_FALLBACK_FRAMESIZE);
	ASSERT_EQ(r.frames, 1) << r.stack;
	EXPECT_EQ(methods(r.report), (std::vector<std::string> {"fallback_framesize"}));
	char expect[64];
	errorPrintBuff(expect, sizeof(expect), "\t%08x\n", r1);
	EXPECT_NE(r.report.find(expect), std::string::npos) << r.report;
	// Without the bit the same frame comes from the call-site scan.
	r = walk(s, 900, STACKWALK_TEST_FALLBACK_NO_FP);
	ASSERT_EQ(r.frames, 1) << r.stack;
	EXPECT_EQ(methods(r.report), (std::vector<std::string> {"fallback_callsite"}));
	// Past the entry function neither step is taken.
	r = walk(s, 2, STACKWALK_TEST_FALLBACK_NO_FP | STACKWALK_TEST_FALLBACK_FRAMESIZE);
	EXPECT_EQ(r.frames, 0) << r.stack;
}

TEST(FallbackWalk, ResultReplacesOnlyALongerWalk)
{
	CodePage &c = code();
	FakeStack s(256);
	s.words[0] = s.at(20);
	s.words[1] = c.returnSite({0xC3});
	s.words[21] = c.returnSite({0xC3});
	// Found 1 frame; the debug-help walk found 3: the buffers stay.
	Result r = walk(s, 100, 0, 3);
	EXPECT_EQ(r.frames, 1);
	EXPECT_EQ(r.stack, "untouched");
	EXPECT_EQ(r.report, "untouched");
	// Test bit 0x0200 takes the result anyway.
	r = walk(s, 100, STACKWALK_TEST_USE_FALLBACK, 3);
	EXPECT_EQ(r.stack.rfind("  0 0x", 0), 0u) << r.stack;
	// A state without a thread block finds nothing and writes nothing.
	FallbackThreadState none = {};
	char buf[16] = "untouched";
	EXPECT_EQ(fallback_stackWalkDumpStackToBuffer(buf, sizeof(buf), &none, nullptr, 0, nullptr, 0), 0);
	EXPECT_STREQ(buf, "untouched");
}

TEST(FallbackWalk, CorruptedStackEndsWithinTheBounds)
{
	CodePage &c = code();
	std::vector<uint32_t> rets;
	for (int i = 0; i < 16; i++)
		rets.push_back(c.returnSite({0xC3}));
	// 1 MB of words: a third point further up the stack, a third are return
	// addresses, the rest noise; every frame has several ways on.
	FakeStack s(262144);
	uint32_t x = 12345;
	for (size_t i = 0; i < s.words.size(); i++) {
		x = x * 1103515245u + 12345u;
		uint32_t kind = (x >> 16) % 3;
		if (kind == 0 && i + 64 < s.words.size())
			s.words[i] = s.at(i + 1 + (x >> 8) % 63);
		else if (kind == 1)
			s.words[i] = rets[(x >> 4) % rets.size()];
		else
			s.words[i] = x;
	}
	for (int bits : {0, (int)STACKWALK_TEST_FALLBACK_FRAMESIZE}) {
		Result r = walk(s, 0, bits);
		EXPECT_GE(r.frames, 1);
		EXPECT_LE(r.frames, 50);
		// Lines "  0 " .. numbered from 0, at most 50 of them.
		EXPECT_EQ(methods(r.report).size(), (size_t)r.frames);
	}
	// With the main pointer in the middle the entry can be passed.
	Result r = walk(s, 131072, 0);
	EXPECT_GE(r.frames, 1);
	EXPECT_LE(r.frames, 50);
}

TEST(FallbackWalk, CodeAddressBounds)
{
	FakeStack s(64);
	EXPECT_FALSE(fallbackIsCodeAddress(&s.state, 0));
	EXPECT_FALSE(fallbackIsCodeAddress(&s.state, 4095));
	EXPECT_FALSE(fallbackIsCodeAddress(&s.state, s.at(3))); // a stack address
	EXPECT_TRUE(fallbackIsCodeAddress(&s.state, code().returnSite({0xC3})));
	EXPECT_FALSE(fallbackIsCodeAddress(&s.state, (uint32_t)(uintptr_t)(code().base + 4096))); // no access
	// The C runtime's code lies where its host library was mapped (above
	// 0x80000000 under Wine): it counts as code; an unmapped high address
	// does not.
	uint32_t crt = (uint32_t)(uintptr_t)(void *)&memcpy;
	EXPECT_TRUE(fallbackIsCodeAddress(&s.state, crt)) << std::hex << crt;
	EXPECT_FALSE(fallbackIsCodeAddress(&s.state, 0xFFFF0000u));
	EXPECT_TRUE(fallbackIsStackAddress(&s.state, s.at(0)));
	EXPECT_TRUE(fallbackIsStackAddress(&s.state, s.at(63)));
	EXPECT_FALSE(fallbackIsStackAddress(&s.state, s.at(63) + 4));
	EXPECT_FALSE(fallbackIsStackAddress(&s.state, s.at(3) + 2));
}

// The whole road on this thread: the debug-help walk, then the heuristic
// walker forced in and its result taken.
void __attribute__((noinline)) walkOwnThread(std::string *stack, std::string *report)
{
	static char sb[16384], rb[STACKWALK_REPORT_SIZE];
	sb[0] = rb[0] = 0;
	stackWalkDumpStackToBuffer(sb, sizeof(sb), nullptr, nullptr, nullptr, rb);
	*stack = sb;
	*report = rb;
}

TEST(FallbackWalk, ReplacesTheDebugHelpWalkOnThisThread)
{
	ASSERT_NE(stackWalkInit(), 0u);
	int saved = StackwalkBoundaryScanTest;
	StackwalkBoundaryScanTest = STACKWALK_TEST_ALWAYS_FALLBACK | STACKWALK_TEST_USE_FALLBACK;
	std::string stack, report;
	walkOwnThread(&stack, &report);
	StackwalkBoundaryScanTest = saved;
	EXPECT_EQ(stack.rfind("  0 ", 0), 0u) << stack;
	EXPECT_NE(stack.find("fallbackwalk_test.exe!"), std::string::npos) << stack;
	std::vector<std::string> m = methods(report);
	ASSERT_FALSE(m.empty()) << report;
	for (const std::string &name : m)
		EXPECT_EQ(name.rfind("fallback_", 0), 0u) << name;
	// This program's own frames name its module and its debug identity.
	EXPECT_NE(report.find("Module: fallbackwalk_test.exe\n"), std::string::npos) << report;
}

} // namespace
