// The print sink: the hook, the redirected console, DisablePrintf, the
// memory log, time stamps, the print lock's timer, the copy file (blocks,
// order, stamps, the flush at shut-down) and the timed wrappers.
#include "hk_test.h"
#include "hk_printcapture.h"
#include "hk_startup.h"

#include <windows.h>

#include <string>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_memsites.h"
#include "hk_readall.h"
#include "hk_threads.h"
#include "memlog.h"
#include "printsink.h"
#include "superassert.h"
#include "timing.h"

namespace {

std::string lastMemLogLine()
{
	int32_t n = memlog_default.count;
	if (!n)
		return std::string();
	return memlog_default.entries[(n - 1) & (MEMLOG_NUM_LINES - 1)].text;
}

std::string g_hookFormat;
int g_hookValue;
int testHook(const char *format, va_list args)
{
	g_hookFormat = format;
	g_hookValue = va_arg(args, int);
	return 42;
}

TEST(PrintSink, RedirectedOutputSwitchesOnceToFileWrites)
{
	HkCapturedOutput out;
	EXPECT_FALSE(printfWritesToFile());
	EXPECT_EQ(printf_timed("first %d\n", 1), 8);
	EXPECT_TRUE(printfWritesToFile()); // WriteConsole failed on the pipe
	EXPECT_EQ(printf_timed("second %s %I64d\n", "x", (long long)-5), 12);
	EXPECT_TRUE(printfWritesToFile());
	// The system's own directives, formatted by its engine, never by glibc.
	EXPECT_EQ(out.take(), "first 1\nsecond x -5\n");
	EXPECT_EQ(printf_timed("%s", ""), 0);
}

TEST(PrintSink, HookTakesThePrintAndItselfIsRefused)
{
	HkCapturedOutput out;
	{
		HkAssertRecorder rec;
		printfSetHook(vprintf_timed);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "vprintf_func != vprintf_timed");
	}
	printfSetHook(testHook);
	EXPECT_EQ(printf_timed("hooked %d\n", 77), 42);
	EXPECT_EQ(g_hookFormat, "hooked %d\n");
	EXPECT_EQ(g_hookValue, 77);
	printfSetHook(nullptr);
	EXPECT_EQ(out.take(), ""); // nothing reached the console
	printf_timed("unhooked\n");
	EXPECT_EQ(out.take(), "unhooked\n");
}

// A printing thread's scratch string is given back when the thread ends;
// its lines still reach the console.
namespace {

DWORD WINAPI printOnAThread(void *arg)
{
	printf_timed("from thread %d\n", (int)(intptr_t)arg);
	return 0;
}

} // namespace

TEST(PrintSink, APrintingThreadsScratchGoesWithTheThread)
{
	HkCapturedOutput out;
	printf_timed("main\n"); // this thread's scratch, kept
	EXPECT_EQ(out.take(), "main\n");
	const int before = hkLiveBlocksOf("printsink.cpp");
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(hkRunOneThread(printOnAThread, (void *)(intptr_t)i), 0u);
		EXPECT_EQ(out.take(), "from thread " + std::to_string(i) + "\n");
		EXPECT_EQ(hkLiveBlocksOf("printsink.cpp"), before) << i;
	}
}

TEST(PrintSink, DisablePrintfKeepsTheOtherCopiesAndBlankLinesStayOutOfTheMemoryLog)
{
	HkCapturedOutput out;
	EXPECT_EQ(printfGetDisabled(), 0);
	printfSetDisabled(1);
	EXPECT_EQ(printf_timed("quiet %d\n", 3), 0);
	printfSetDisabled(0);
	EXPECT_EQ(out.take(), "");
	EXPECT_EQ(lastMemLogLine(), "quiet 3"); // the memory log still gets it (its line break dropped)
	int32_t before = memlog_default.count;
	printf_timed("  \n \n");
	printf_timed("%s", "");
	EXPECT_EQ(memlog_default.count, before); // blanks and line feeds only
	printf_timed("\tx\n");
	EXPECT_EQ(memlog_default.count, before + 1);
	EXPECT_EQ(out.take(), "  \n \n\tx\n");
	HkAssertRecorder rec;
	printfSetDisabled(2);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(printfGetDisabled(), 1);
	printfSetDisabled(0);
}

TEST(PrintSink, TimeStampOncePerSecond)
{
	HkCapturedOutput out;
	timeStampAllPrintfs = 1;
	std::string got;
	// Two prints inside one second (retried when a second boundary fell
	// between them).
	for (int attempt = 0; attempt < 5; attempt++) {
		out.take();
		uint32_t before = timeSecondsSince2000Uncached();
		printfSetOutputHandleForTest(out.wr); // forgets the last stamped second too
		printf_timed("a\n");
		printf_timed("b\n");
		if (timeSecondsSince2000Uncached() == before) {
			got = out.take();
			break;
		}
	}
	timeStampAllPrintfs = 0;
	// "yyyy-mm-dd hh:mm:ss: a\nb\n"
	ASSERT_EQ(got.size(), 19u + 2u + 4u) << got;
	EXPECT_EQ(got.substr(19), ": a\nb\n");
	EXPECT_EQ(got[4], '-');
	EXPECT_EQ(got[13], ':');
}

TEST(PrintSink, PrintLockTimeGrowsOnlyWhileHeldAndSerialized)
{
	float t0 = printf_time();
	printfEnterCS(); // SerializePrintf off: no lock, no time
	Sleep(30);
	printfLeaveCS();
	EXPECT_FLOAT_EQ(printf_time(), t0);
	serializePrintf = 1;
	printfEnterCS();
	Sleep(40);
	printfLeaveCS();
	float t1 = printf_time();
	EXPECT_GE(t1 - t0, 0.03f);
	Sleep(40);
	EXPECT_FLOAT_EQ(printf_time(), t1);
	HkCapturedOutput out;
	printf_timed("serialized\n");
	EXPECT_EQ(out.take(), "serialized\n");
	serializePrintf = 0;
}

std::wstring tempPath(const wchar_t *name)
{
	wchar_t dir[MAX_PATH];
	GetTempPathW(MAX_PATH, dir);
	return std::wstring(dir) + name;
}

std::string narrow(const std::wstring &w)
{
	std::string s;
	for (wchar_t c : w)
		s += (char)c;
	return s;
}

// The copy file's content without its "yyyy-mm-dd hh:mm:ss: " stamps.
std::string withoutStamps(const std::string &s, int *stamps)
{
	std::string out;
	*stamps = 0;
	for (size_t i = 0; i < s.size();) {
		if (i + 21 <= s.size() && s[i + 4] == '-' && s[i + 7] == '-' && s[i + 10] == ' ' && s[i + 13] == ':' && s.compare(i + 19, 2, ": ") == 0) {
			(*stamps)++;
			i += 21;
			continue;
		}
		out += s[i++];
	}
	return out;
}

// Runs in a child: the copy file is process-wide and lives to the exit.
TEST(PrintSinkChild, CopyRun)
{
	if (!hkInChild())
		return;
	char path[MAX_PATH];
	ASSERT_TRUE(GetEnvironmentVariableA("HK_PRINT_COPY", path, sizeof(path)));
	char mode[16] = "";
	GetEnvironmentVariableA("HK_PRINT_MODE", mode, sizeof(mode));
	Earray_InitSystem();
	HkCapturedOutput out;
	ForkPrintfsToFile(path);
	if (!strcmp(mode, "blocks")) {
		std::string big(600, 'x');
		for (int i = 0; i < 600; i++)
			big[i] = (char)('a' + i % 26);
		printf_timed("%s", big.c_str());
		printfSetDisabled(1);
		printf_timed("not copied\n");
		printfSetDisabled(0);
		printf_timed("|tail\n");
		printfFlushCopyFile();
		// A second fork is refused by the pool's check.
		HkAssertRecorder rec;
		ForkPrintfsToFile(path);
		if (rec.count() != 1 || strcmp(rec.last().msg, "TSMP_CREATE called twice"))
			ExitProcess(3);
		ExitProcess(0);
	}
	// "exit": lines printed right before a clean exit.
	for (int i = 0; i < 200; i++)
		printf_timed("line %d\n", i);
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess(0);
}

DWORD runCopyChild(const wchar_t *file, const char *mode, std::string *content)
{
	std::wstring path = tempPath(file);
	DeleteFileW(path.c_str());
	SetEnvironmentVariableA("HK_PRINT_COPY", narrow(path).c_str());
	SetEnvironmentVariableA("HK_PRINT_MODE", mode);
	DWORD code = hkRunInChild("PrintSinkChild.CopyRun");
	SetEnvironmentVariableA("HK_PRINT_COPY", nullptr);
	SetEnvironmentVariableA("HK_PRINT_MODE", nullptr);
	*content = hkReadWholeFile(path.c_str());
	DeleteFileW(path.c_str());
	return code;
}

TEST(PrintSink, CopyFileGetsBlocksInOrderOnceWithOneStamp)
{
	std::string content;
	ASSERT_EQ(runCopyChild(L"hk_printcopy_blocks.txt", "blocks", &content), 0u);
	std::string big(600, 'x');
	for (int i = 0; i < 600; i++)
		big[i] = (char)('a' + i % 26);
	int stamps = 0;
	EXPECT_EQ(withoutStamps(content, &stamps), big + "|tail\n");
	EXPECT_EQ(stamps, 1);
}

TEST(PrintSink, CopyFileHoldsEveryLinePrintedBeforeACleanExit)
{
	std::string content;
	ASSERT_EQ(runCopyChild(L"hk_printcopy_exit.txt", "exit", &content), 0u);
	int stamps = 0;
	std::string text = withoutStamps(content, &stamps);
	std::string want;
	for (int i = 0; i < 200; i++)
		want += "line " + std::to_string(i) + "\n";
	EXPECT_EQ(text, want);
	EXPECT_GE(stamps, 1);
}

TEST(TimedWrappers, ReturnWhatTheCallsReturn)
{
	HANDLE ev[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, TRUE, nullptr)};
	EXPECT_EQ(WaitForMultipleObjects_timed(2, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
	EXPECT_EQ(WaitForMultipleObjects_timed(2, ev, TRUE, 0), (DWORD)WAIT_TIMEOUT);
	EXPECT_EQ(WaitForMultipleObjectsEx_timed(2, ev, FALSE, 0, FALSE), WAIT_OBJECT_0 + 1);
	EXPECT_TRUE(SetEvent_timed(ev[0]));
	EXPECT_EQ(WAIT_TIMED(ev[0], 0), WAIT_OBJECT_0);
	EXPECT_TRUE(ResetEvent_timed(ev[0]));
	EXPECT_EQ(WAITEX_TIMED(ev[0], 0, FALSE), (DWORD)WAIT_TIMEOUT);
	EXPECT_EQ(MsgWaitForMultipleObjects_timed(1, &ev[1], FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
	EXPECT_EQ(MsgWaitForMultipleObjectsEx_timed(1, &ev[0], 0, QS_ALLINPUT, 0), (DWORD)WAIT_TIMEOUT);
	char buf[16];
	EXPECT_EQ(sprintf_timed(buf, sizeof(buf), "%d-%s", 12, "ab"), 5);
	EXPECT_STREQ(buf, "12-ab");
	CloseHandle(ev[0]);
	CloseHandle(ev[1]);
}

} // namespace
