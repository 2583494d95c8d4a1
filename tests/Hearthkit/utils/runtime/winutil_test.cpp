// Console colours and the debugger-or-console print (no debugger here, so
// the text takes the console road; a pipe stands for the console).
#include "hk_test.h"
#include "hk_readall.h"

#include <windows.h>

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

