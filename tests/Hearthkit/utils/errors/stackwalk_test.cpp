/*
 * Dumps stacks as text and checks the frame lines, the module report, the symbol path and the
 * behaviour when dumps collide or time out. A walk request goes to a walker thread that is started
 * once and shared by the tests, so whatever a test changes in it (wait steps, frame hook, test
 * bits) is put back before the next one. Most tests call deepWalk for a stack of known depth,
 * which ends in walkHere, and then split the resulting text with frameLines or count marks in it.
 */
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "error.h"
#include "stackwalk.h"
#include "superassert.h"

namespace {

struct Walk {
	std::string stack, report;
};

Walk walkHere()
{
	// Static, so the large arrays take no room on the stack being walked. Each call overwrites
	// them, which is why the result is copied into strings before returning.
	static char stack[10240], report[STACKWALK_REPORT_SIZE];
	// A marker with no frame line in it: if the dump wrote nothing, frameLines would return an
	// empty list and the size checks would fail.
	strcpy(stack, "untouched");
	report[0] = 0;
	stackWalkDumpStackToBuffer(stack, sizeof(stack), nullptr, nullptr, nullptr, report);
	return Walk { stack, report };
}

// Adds one stack frame per depth step: deepWalk(3) passes through depths 3, 2, 1 and 0 before
// walkHere runs. It must not be inlined, because the tests look for its name in the lines.
Walk __attribute__((noinline)) deepWalk(int depth)
{
	if (depth <= 0)
		return walkHere();
	Walk w = deepWalk(depth - 1);
	// Leaves work to do after the inner call, so the compiler can't turn the recursion into a jump
	// that reuses one frame.
	__asm__ __volatile__("" ::: "memory");
	return w;
}

std::vector<std::string> frameLines(const std::string &stack)
{
	// A frame line starts with its number in "%3i ".
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < stack.size()) {
		size_t end = stack.find('\n', pos);
		std::string line = stack.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
		// The number's last digit is at index 2 and the blank at index 3, as in "  0 " or " 12 ".
		// The tab-indented Line and Module lines that follow a frame fail this test.
		if (line.size() > 4 && line[3] == ' ' && line[0] != '\t' && (line[2] >= '0' && line[2] <= '9'))
			lines.push_back(line);
		if (end == std::string::npos)
			break;
		pos = end + 1;
	}
	return lines;
}

int count(const std::string &text, const char *part)
{
	int n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

// Sets the walker's two test globals for one scope. The destructor restores them even when a
// failed ASSERT leaves the test early, so later walks get their symbols back.
struct TestBits {
	int prevBits;
	uint8_t prevDisplay;
	TestBits(int bits, uint8_t display)
		: prevBits(StackwalkBoundaryScanTest), prevDisplay(DisplayInvalidAddress)
	{
		StackwalkBoundaryScanTest = bits;
		DisplayInvalidAddress = display;
	}
	~TestBits()
	{
		StackwalkBoundaryScanTest = prevBits;
		DisplayInvalidAddress = prevDisplay;
	}
};

} // namespace

TEST(StackWalk, InitStartsTheWalkerThread)
{
	// Zero means that no thread was started. The repeated call must return the same id, not start
	// a second walker.
	unsigned long id = stackWalkInit();
	ASSERT_NE(id, 0ul);
	EXPECT_EQ(stackWalkInit(), id);
	EXPECT_TRUE(stackWalkInitDone());
	// The walker is never suspended, by the handler nor by the error layer:
	// offering it again adds nothing.
	EXPECT_EQ(superassertExcludeThread(id), 0);
	EXPECT_FALSE(errorThreadIsSuspendable(id));
	EXPECT_EQ(errorDontSuspendThread(id), 0);
}

// The background preparation: a report asked for while it runs waits for it
// and gets the whole walk (neither the recursion text nor an empty one), the
// preparation ends, and later walks are as before.
TEST(StackWalk, PreloadInTheBackgroundAndAReportMeanwhile)
{
	stackWalkPreload();
	stackWalkPreload(); // once
	// Asked for at once, without waiting for the preparation, so that the two can overlap.
	Walk during = deepWalk(3);
	EXPECT_EQ(during.stack.find("called recursively"), std::string::npos) << during.stack;
	std::vector<std::string> lines = frameLines(during.stack);
	ASSERT_GE(lines.size(), 4u) << during.stack;
	EXPECT_NE(lines[0].find("walkHere"), std::string::npos) << during.stack;
	EXPECT_NE(lines[1].find("deepWalk"), std::string::npos) << during.stack;
	EXPECT_NE(during.report.find("Callstack:"), std::string::npos) << during.report;
	// Polls for at least 120 seconds (12000 sleeps of 10 ms) before giving up.
	for (int i = 0; i < 12000 && !stackWalkPreloadDone(); i++)
		Sleep(10);
	ASSERT_TRUE(stackWalkPreloadDone());
	// Same depth from the same function, so the number of frames must equal that of the first
	// walk.
	Walk after = deepWalk(3);
	EXPECT_EQ(frameLines(after.stack).size(), lines.size()) << after.stack;
	EXPECT_NE(frameLines(after.stack)[0].find("walkHere"), std::string::npos) << after.stack;
}

TEST(StackWalk, CapsAtFiftyFramesNumberedFromZero)
{
	// Depths 60 down to 0 make 61 nested calls, more than the cap of 50 on their own.
	Walk w = deepWalk(60);
	std::vector<std::string> lines = frameLines(w.stack);
	// Must be an ASSERT: the loop below indexes 50 lines.
	ASSERT_EQ(lines.size(), 50u) << w.stack;
	for (int i = 0; i < 50; i++) {
		char number[8];
		snprintf(number, sizeof(number), "%3i ", i);
		EXPECT_EQ(lines[i].compare(0, 4, number), 0) << lines[i];
	}
	EXPECT_NE(w.stack.find("\nStackwalk reached max frame count and terminated early.\n"), std::string::npos);
	// The walker's own frames are not shown: the first frame is our caller.
	EXPECT_EQ(w.stack.find("stackWalkDump"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("walkHere"), std::string::npos) << w.stack;
	EXPECT_NE(lines[1].find("deepWalk"), std::string::npos) << w.stack;
	EXPECT_EQ(count(w.stack, "\n\t\tLine: "), 50);
	EXPECT_EQ(count(w.stack, "\n\t\tModule: "), 50);
}

TEST(StackWalk, ShallowWalkHasNoCapLine)
{
	Walk w = deepWalk(2);
	std::vector<std::string> lines = frameLines(w.stack);
	EXPECT_GE(lines.size(), 3u) << w.stack;
	EXPECT_LT(lines.size(), 50u) << w.stack;
	EXPECT_EQ(w.stack.find("max frame count"), std::string::npos);
}

TEST(StackWalk, ReportListsModulesThenEntryPoints)
{
	Walk w = deepWalk(3);
	const std::string &r = w.report;
	// rfind with position 0 can match only at the start, so this is a "starts with" check.
	ASSERT_EQ(r.rfind("Modules:\n\nModule: ", 0), 0u) << r;
	size_t endModules = r.find("End Modules\n\nCallstack:\n\n\t");
	ASSERT_NE(endModules, std::string::npos) << r;
	EXPECT_EQ(r.substr(r.size() - 15), "End Callstack\n\n") << r;
	int frames = (int)frameLines(w.stack).size();
	// The report has one module entry per frame and doesn't merge repeats: the nested deepWalk
	// frames share a module, yet the count equals the frames. The heading "Modules:" isn't
	// counted, as an "s" follows "Module".
	EXPECT_EQ(count(r, "Module: "), frames);
	EXPECT_EQ(count(r, "\n  PDB : "), frames);
	EXPECT_EQ(count(r, "\n  Base: "), frames);
	EXPECT_EQ(count(r, "\n  Size: "), frames);
	EXPECT_EQ(count(r, "\n  Time: "), frames);
	EXPECT_EQ(count(r, "\n  GUID: {"), frames);
	EXPECT_EQ(count(r, "\n  Age : "), frames);
	EXPECT_EQ(count(r.substr(endModules), "\n\t"), frames);
	// Entry points are eight hex digits.
	size_t e = r.find("Callstack:\n\n\t") + 13;
	// The offset 13 is the length of "Callstack:" (10) plus two newlines and a tab, so e is at the
	// first digit.
	for (int i = 0; i < 8; i++)
		EXPECT_TRUE(isxdigit((unsigned char)r[e + i])) << r.substr(e, 10);
	EXPECT_EQ(r[e + 8], '\n');
}

TEST(StackWalk, FramesWithoutSymbols)
{
	// Symbol lookup fails (as an invalid address): the address form with the
	// error number, or with DisplayInvalidAddress 0 the "SYSTEM_ERROR 487" form.
	{
		TestBits bits(STACKWALK_TEST_NO_SYMBOLS, 1);
		Walk w = deepWalk(3);
		std::vector<std::string> lines = frameLines(w.stack);
		ASSERT_GE(lines.size(), 4u) << w.stack;
		for (const std::string &line : lines)
			EXPECT_NE(line.find(")SymGetSymFromAddr(): gle = 487"), std::string::npos) << line;
		EXPECT_EQ(w.stack.find("SYSTEM_ERROR"), std::string::npos);
		EXPECT_NE(lines[0].find(".exe!"), std::string::npos) << lines[0];
	}
	{
		TestBits bits(STACKWALK_TEST_NO_SYMBOLS, 0);
		Walk w = deepWalk(3);
		std::vector<std::string> lines = frameLines(w.stack);
		ASSERT_GE(lines.size(), 4u) << w.stack;
		// Offset 4 skips the frame number and its blank; the expected text is 20 characters long.
		for (const std::string &line : lines)
			EXPECT_EQ(line.compare(4, 20, "SYSTEM_ERROR 487 at "), 0) << line;
		EXPECT_EQ(w.stack.find("SymGetSymFromAddr"), std::string::npos);
	}
	{
		// Without module information the frames print by address alone.
		TestBits bits(STACKWALK_TEST_NO_SYMBOLS | STACKWALK_TEST_NO_MODULE_INFO, 1);
		Walk w = deepWalk(1);
		std::vector<std::string> lines = frameLines(w.stack);
		ASSERT_GE(lines.size(), 2u) << w.stack;
		EXPECT_EQ(lines[0].compare(4, 2, "0x"), 0) << lines[0];
		EXPECT_NE(w.stack.find("\t\tModule: ???"), std::string::npos) << w.stack;
	}
}

TEST(StackWalk, SymbolPathLeavesTheToolsFolderOutOfEndUserPrograms)
{
	// Saved because the mode is global to the process. No ASSERT stands between the changes and
	// the restore, so the restore is reached.
	uint32_t mode = superassertGetMode();
	SetEnvironmentVariableA("_NT_SYMBOL_PATH", "srv*c:\\symbols");
	SetEnvironmentVariableA("_NT_ALTERNATE_SYMBOL_PATH", nullptr);
	char path[2048];
	superassertSetMode(0x10000);
	stackWalkBuildSymbolPath(path, sizeof(path));
	std::string tools = path;
	// Differs from the mode above only in bit 0x4000. With it set, the expected path loses its
	// last entry, the tools folder.
	superassertSetMode(0x14000);
	stackWalkBuildSymbolPath(path, sizeof(path));
	std::string endUser = path;
	superassertSetMode(mode);
	SetEnvironmentVariableA("_NT_SYMBOL_PATH", nullptr);

	char cwd[MAX_PATH], exe[MAX_PATH];
	GetCurrentDirectoryA(sizeof(cwd), cwd);
	GetModuleFileNameA(nullptr, exe, sizeof(exe));
	*strrchr(exe, '\\') = 0;
	char sysroot[MAX_PATH];
	// Carries its own leading semicolon, so an unset SYSTEMROOT leaves no empty entry in the
	// expected path.
	std::string rest = GetEnvironmentVariableA("SYSTEMROOT", sysroot, sizeof(sysroot)) ? std::string(";") + sysroot : "";
	EXPECT_EQ(tools, std::string(cwd) + ";" + exe + ";srv*c:\\symbols" + rest + ";c:\\veldane\\tools\\bin");
	EXPECT_EQ(endUser, std::string(cwd) + ";" + exe + ";srv*c:\\symbols" + rest);
}

namespace {

void WINAPI busyWalker(ULONG_PTR ms)
{
	Sleep((DWORD)ms);
}

// Filled by the hook during a walk and read after that walk's dump has returned.
std::vector<std::string> sInnerTexts;

void dumpFromTheWalker(int frame)
{
	// The hook is called for further frames too; acting on frame 0 alone gives one recorded text
	// per walk.
	if (frame != 0)
		return;
	char inner[256] = "";
	stackWalkDumpStackToBuffer(inner, sizeof(inner), nullptr, nullptr, nullptr, nullptr);
	sInnerTexts.push_back(inner);
}

} // namespace

TEST(StackWalk, TimeOutLeavesItsTextAndDropsTheLateWalk)
{
	unsigned long id = stackWalkInit();
	ASSERT_NE(id, 0ul);
	// QueueUserAPC needs this access right. The queued call runs on the walker itself, once it is
	// in an alertable wait, and blocks it there.
	HANDLE walker = OpenThread(THREAD_SET_CONTEXT, FALSE, id);
	ASSERT_NE(walker, nullptr);
	// The walker is busy for 1.5 s; the dump waits 3 steps of 100 ms.
	ASSERT_TRUE(QueueUserAPC(busyWalker, walker, 1500));
	int prev = stackWalkSetWaitSteps(3);
	char stack[4096] = "";
	char report[STACKWALK_REPORT_SIZE] = "";
	stackWalkDumpStackToBuffer(stack, sizeof(stack), nullptr, nullptr, nullptr, report);
	EXPECT_STREQ(stack, "ERROR: swDumpStackToBuffer - timeout waiting for dump");
	// Restored before the last walk below, which needs the normal waiting time.
	stackWalkSetWaitSteps(prev);
	// The abandoned walk never writes over the buffers afterwards.
	Sleep(2000);
	// The dump gave up after about 0.3 s, and 2 s more puts this check past the 1.5 s busy time,
	// when a late walk would have had its chance to write. Both buffers are still in scope, so
	// such a write would show here.
	EXPECT_STREQ(stack, "ERROR: swDumpStackToBuffer - timeout waiting for dump");
	EXPECT_STREQ(report, "");
	CloseHandle(walker);
	// The next dump works again.
	Walk w = deepWalk(1);
	EXPECT_GE(frameLines(w.stack).size(), 2u) << w.stack;
}

TEST(StackWalk, DumpDuringADumpGetsTheRecursionText)
{
	sInnerTexts.clear();
	StackWalkFrameHook prev = stackWalkSetFrameHook(dumpFromTheWalker);
	Walk w = deepWalk(1);
	// Taken out before the checks, since a failing ASSERT would otherwise leave the hook in place
	// for later tests.
	stackWalkSetFrameHook(prev);
	ASSERT_EQ(sInnerTexts.size(), 1u);
	EXPECT_EQ(sInnerTexts[0], "Couldn't generate stack - stackWalkDumpStackToBuffer was called recursively");
	// The running dump is not disturbed.
	EXPECT_GE(frameLines(w.stack).size(), 2u) << w.stack;
}

namespace {

volatile LONG sParkedReady;

DWORD WINAPI parkedThread(void *)
{
	InterlockedExchange(&sParkedReady, 1);
	// Has no way out; the test ends this thread with TerminateThread.
	for (;;)
		Sleep(50);
	return 0;
}

} // namespace

TEST(StackWalk, WalksAGivenContextOfAnotherThread)
{
	HANDLE t = CreateThread(nullptr, 0, parkedThread, nullptr, 0, nullptr);
	ASSERT_NE(t, nullptr);
	while (!sParkedReady)
		Sleep(1);
	// Gives the thread time to get from setting the flag into its sleep loop, so the context is
	// taken there.
	Sleep(50);
	// A context is reliable only while its thread is suspended, and the stack must stay still
	// until the dump has read it, so the resume comes after the dump.
	SuspendThread(t);
	CONTEXT ctx = {};
	ctx.ContextFlags = CONTEXT_FULL;
	ASSERT_TRUE(GetThreadContext(t, &ctx));
	char stack[10240] = "";
	stackWalkDumpStackToBuffer(stack, sizeof(stack), &ctx, nullptr, nullptr, nullptr);
	ResumeThread(t);
	TerminateThread(t, 0);
	CloseHandle(t);
	std::vector<std::string> lines = frameLines(stack);
	ASSERT_GE(lines.size(), 2u) << stack;
	EXPECT_EQ(lines[0].compare(0, 4, "  0 "), 0);
	EXPECT_NE(std::string(stack).find("parkedThread"), std::string::npos) << stack;
}

TEST(StackWalk, ThreadTebOfAnotherThread)
{
	HANDLE self = nullptr;
	// GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating it
	// gives a real handle that names this thread from anywhere.
	DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
		DUPLICATE_SAME_ACCESS);
	EXPECT_EQ(stackWalkGetThreadTeb(self), (void *)NtCurrentTeb());
	CloseHandle(self);
	EXPECT_EQ(stackWalkGetThreadTeb(nullptr), nullptr);
}
