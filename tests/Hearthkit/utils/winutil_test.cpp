// Console colours and the debugger-or-console print (no debugger here, so
// the text takes the console road; a pipe stands for the console).
#include "hk_test.h"
#include "hk_readall.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "winutil.h"

TEST(ConsolePrint, WithoutDebuggerTextGoesToStandardOutput)
{
	ASSERT_FALSE(IsDebuggerPresent());
	HANDLE readEnd, writeEnd;
	ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, NULL, 1 << 16));
	HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
	SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // before the sink's first print
	printfDebugOrConsole("%s=%d %I64u\n", "x", -5, (uint64_t)1 << 40);
	printfDebugOrConsole("second\n");
	SetStdHandle(STD_OUTPUT_HANDLE, old);
	CloseHandle(writeEnd);
	std::string got = hkReadAll(readEnd);
	CloseHandle(readEnd);
	EXPECT_EQ(got, "x=-5 1099511627776\nsecond\n");
}

TEST(ConsoleColor, MinusOneKeepsAHalfAndResetIsGreyOnBlack)
{
	consoleResetColor();
	EXPECT_EQ(consoleGetColorAttribute(), 7);
	struct Step {
		int fg, bg, attribute;
	} steps[] = {{12, -1, 0x0C}, {-1, 1, 0x1C}, {-1, -1, 0x1C}, {15, 4, 0x4F}, {2, 0, 0x02}};
	for (const Step &s : steps) {
		consoleSetColor(s.fg, s.bg);
		EXPECT_EQ(consoleGetColorAttribute(), s.attribute) << s.fg << "," << s.bg;
	}
	consoleResetColor();
	EXPECT_EQ(consoleGetColorAttribute(), 7);
}

TEST(WinText, LineEnds)
{
	char buf[64];
	const char *src = "a\nb\n\nc";
	char *end = textToCRLF(buf, src);
	EXPECT_STREQ(buf, "a\r\nb\r\n\r\nc");
	EXPECT_EQ(end, buf + strlen(buf));
	end = textStripCR(buf, "x\r\ny\r\r");
	EXPECT_STREQ(buf, "x\ny");
	EXPECT_EQ(end, buf + 3);
}

TEST(WinClipboard, RoundTripsOfBothKinds)
{
	// Needs the display (Xvfb under the test runner).
	ASSERT_TRUE(winCopyToClipboard("one\ntwo"));
	const char *ansi = winGetClipboardAnsiText();
	ASSERT_NE(ansi, nullptr);
	EXPECT_STREQ(ansi, "one\r\ntwo");
	const char *text = winGetClipboardText(); // the system's conversion, "\r" removed
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "one\ntwo");

	const char *utf8 = "gr\xC3\xBC\xC3\x9F\n\xE2\x82\xAC 5";
	ASSERT_TRUE(winCopyToClipboardUnicode(utf8));
	text = winGetClipboardText();
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, utf8);
	EXPECT_EQ(winGetClipboardText(), text); // the same cached buffer

	ASSERT_TRUE(OpenClipboard(nullptr));
	EmptyClipboard();
	CloseClipboard();
	EXPECT_EQ(winGetClipboardText(), nullptr);
	EXPECT_EQ(winGetClipboardAnsiText(), nullptr);
}

namespace {
LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
	return DefWindowProcW(w, m, wp, lp);
}
} // namespace

TEST(WinProcessWindows, FindHideAndShowTheWindowsOfAProcess)
{
	WNDCLASSW wc = {};
	wc.lpfnWndProc = plainProc;
	wc.hInstance = GetModuleHandleW(nullptr);
	wc.lpszClassName = L"HkWinutilTest";
	RegisterClassW(&wc);
	HWND w = CreateWindowExW(0, L"HkWinutilTest", L"t", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
		wc.hInstance, nullptr);
	ASSERT_NE(w, nullptr);
	// The system keeps windows of its own in the process too.
	HWND found = findProcessWindow(GetCurrentProcessId());
	ASSERT_NE(found, nullptr);
	DWORD owner = 0;
	GetWindowThreadProcessId(found, &owner);
	EXPECT_EQ(owner, GetCurrentProcessId());
	showProcessWindows(GetCurrentProcessId());
	EXPECT_TRUE(IsWindowVisible(w));
	hideProcessWindows(GetCurrentProcessId());
	EXPECT_FALSE(IsWindowVisible(w));
	EXPECT_EQ(findProcessWindow(0x7FFFFFF0u), nullptr);
	DestroyWindow(w);
	// No console window under the test runner: the console calls do nothing.
	if (!getConsoleWindowHandle()) {
		EXPECT_FALSE(isConsoleWindowVisible());
		hideConsoleWindow();
		printConsoleBanner();
	}
}
