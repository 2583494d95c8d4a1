/*
 * Checks the texts that make up an assertion or crash report, from the shortened paths, time and
 * exception names to the assembled head and stack parts. The small helpers wrap the buffer-filling
 * calls into strings, and tables of inputs fix the exact result at each length limit. The head
 * builders start a report text and superassertAppendStackPart continues it, so the later tests
 * build in that order. The version, extra text and extra info settings outlive a single call, so
 * each test that sets them puts null back before it ends.
 */
#include <windows.h>

#include <string.h>

#include <string>

#include "hk_test.h"
#include "hk_startup.h"
#include "asserttext.h"
#include "buildversion.h"
#include "superassert.h"

namespace {

std::string shortFile(const std::string &file)
{
	// The buffer is much larger than the 52 characters a shortened name may have, so the
	// shortening rules decide the result and not the buffer's end.
	char out[128];
	superassertShortenSourceFile(out, sizeof(out), file.c_str());
	return out;
}

std::string shortProgram(const std::string &path)
{
	char out[128];
	superassertShortenProgramPath(out, sizeof(out), path.c_str());
	return out;
}

// The letters run through the alphabet and wrap after 26, so neighbouring characters differ and a
// cut one place too early or late changes the text. letters(28) ends in "zab".
std::string letters(int n, char first = 'a')
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += (char)(first + i % 26);
	return s;
}

} // namespace

TEST(AssertText, SourceFileShortening)
{
	// The prefix has 7 characters and the extension 4, so 41 letters give 52, the longest name
	// left as it is. One letter more makes the shortening start.
	const std::string s52 = "c:\\src\\" + letters(41) + ".cpp";      // 52
	const std::string s53 = "c:\\src\\" + letters(42) + ".cpp";      // 53
	const std::string tail10 = letters(49, 'A') + "\\abcde.cpp"; // head 49, tail 10
	const std::string noSep = letters(60);
	const std::string head35 = letters(35, 'A') + "/" + letters(20); // head 35, tail 21
	const std::string longTail = letters(40, 'A') + "\\" + letters(30); // head 40, tail 31
	const std::string hugeName = letters(200);
	ASSERT_EQ(s52.size(), 52u);
	ASSERT_EQ(s53.size(), 53u);
	ASSERT_EQ(tail10.size(), 59u);
	static const struct {
		const std::string *file;
		std::string expected;
	} cases[] = {
		{ &s52, s52 },
		// Head 6 ("c:\src"), tail 47: rule 2 with half of 47 (23).
		{ &s53, s53.substr(0, 26) + "..." + s53.substr(30) },
		// Rule 1: the short tail stays whole.
		{ &tail10, tail10.substr(0, 39) + "..." + "\\abcde.cpp" },
		// No separator: head 0, rule 2 with half of 60.
		{ &noSep, noSep.substr(0, 19) + "..." + noSep.substr(30) },
		// Head exactly 35 takes rule 3.
		{ &head35, head35.substr(0, 32) + "..." + head35.substr(35, 7) + "..." + head35.substr(49) },
		{ &longTail, longTail.substr(0, 32) + "..." + longTail.substr(40, 7) + "..." + longTail.substr(64) },
		// A name of more than 99 characters keeps "..." and its last 49.
		{ &hugeName, "..." + hugeName.substr(151) },
	};
	// The expected pieces add up to 52 in each shortened case: 26+3+23 for s53, 39+3+10 for
	// tail10, 19+3+30 for noSep, 32+3+7+3+7 for head35 and longTail, and 3+49 for hugeName.
	for (const auto &c : cases) {
		std::string got = shortFile(*c.file);
		EXPECT_EQ(got, c.expected) << *c.file;
		// Names up to 52 characters come back unchanged, so only longer ones must fill the limit
		// exactly.
		if (c.file->size() > 52) {
			EXPECT_EQ(got.size(), 52u) << *c.file;
		}
	}
	// A 60-character path with a 10-character tail: its first 39, "...", the tail.
	std::string p60 = letters(50, 'A') + "\\abcde.cpp";
	ASSERT_EQ(p60.size(), 60u);
	EXPECT_EQ(shortFile(p60), p60.substr(0, 39) + "...\\abcde.cpp");
	// Forward slashes count as separators too.
	std::string slash = letters(50, 'A') + "/abcde.cpp";
	EXPECT_EQ(shortFile(slash), slash.substr(0, 39) + ".../abcde.cpp");
	EXPECT_EQ(shortFile(""), "");
}

TEST(AssertText, ProgramPathShortening)
{
	// 3+42+4 characters make 49, the longest path kept whole. At 50 the first four go and "..."
	// takes their place, which gives 3+46, again 49.
	std::string p49 = "C:\\" + letters(42) + ".exe";
	std::string p50 = "C:\\" + letters(43) + ".exe";
	ASSERT_EQ(p49.size(), 49u);
	EXPECT_EQ(shortProgram(p49), p49);
	EXPECT_EQ(shortProgram(p50), "..." + p50.substr(4));
	EXPECT_EQ(shortProgram(p50).size(), 49u);
	// However long the path is, the end survives: of 300 characters the last 46 stay behind the
	// "...".
	std::string p300(300, 'x');
	EXPECT_EQ(shortProgram(p300), "..." + std::string(46, 'x'));
}

TEST(AssertText, TimeTextIsTwelveHourWithoutYear)
{
	// Hours 0 and 12 are the turning points of the twelve-hour clock: 0 shows as 12 AM, 12 as 12
	// PM, and 13 as 01 PM.
	static const struct {
		WORD dow, month, day, hour, minute, second;
		const char *expected;
	} cases[] = {
		{ 3, 1, 2, 2, 3, 55, "Wed Jan 02 02:03:55 AM" },
		{ 0, 12, 31, 0, 0, 0, "Sun Dec 31 12:00:00 AM" },
		{ 1, 6, 15, 12, 30, 1, "Mon Jun 15 12:30:01 PM" },
		{ 5, 10, 9, 13, 5, 9, "Fri Oct 09 01:05:09 PM" },
		{ 6, 2, 28, 23, 59, 59, "Sat Feb 28 11:59:59 PM" },
		{ 2, 3, 3, 11, 59, 59, "Tue Mar 03 11:59:59 AM" },
	};
	for (const auto &c : cases) {
		SYSTEMTIME t = {};
		// The year is set although the text must not show it. The weekday is taken from wDayOfWeek
		// and not worked out from the date: January 2, 2026 is a Friday, yet the first case
		// expects "Wed".
		t.wYear = 2026;
		t.wMonth = c.month;
		t.wDayOfWeek = c.dow;
		t.wDay = c.day;
		t.wHour = c.hour;
		t.wMinute = c.minute;
		t.wSecond = c.second;
		char buf[100];
		superassertFormatTimeText(buf, sizeof(buf), &t);
		EXPECT_STREQ(buf, c.expected);
	}
	const char *now = superassertTimeText();
	// The layout has a fixed width of 3+1+3+1+2+1+8+1+2 = 22 characters, which puts AM or PM at
	// offset 20. The rest depends on the clock and is not compared.
	ASSERT_EQ(strlen(now), 22u) << now;
	EXPECT_TRUE(!strcmp(now + 20, "AM") || !strcmp(now + 20, "PM")) << now;
}

TEST(AssertText, ExceptionCodeNames)
{
	static const struct {
		uint32_t code;
		const char *name;
	} cases[] = {
		{ 0xC0000005, "EXCEPTION_ACCESS_VIOLATION" },
		{ 0xC00000FD, "EXCEPTION_STACK_OVERFLOW" },
		{ 0xC00002B4, "STATUS_FLOAT_MULTIPLE_FAULTS" },
		{ 0xC00002B5, "STATUS_FLOAT_MULTIPLE_TRAPS" },
		{ 0x80000001, "EXCEPTION_GUARD_PAGE" },
		{ 0xC0000008, "EXCEPTION_INVALID_HANDLE" },
		{ 0xE06D7363, "e06d7363" },
		{ 0x1, "1" },
	};
	// A code without a name comes back as lower-case hexadecimal with neither prefix nor leading
	// zeros, so 0x1 gives "1".
	for (const auto &c : cases)
		EXPECT_STREQ(getExceptionCodeName(c.code), c.name);
}

TEST(AssertText, AssertionHeadLayout)
{
	// Without a version text the Program line is followed directly by the SVN Revision line, which
	// the expected head relies on.
	superassertSetVersionText(nullptr);
	std::string program = superassertProgramPath();
	char shortPath[64];
	superassertShortenProgramPath(shortPath, sizeof(shortPath), program.c_str());
	char text[4096];
	superassertBuildAssertHead(text, sizeof(text), "count > 0", "no items", "app/items.cpp", 42);
	std::string t = text;
	std::string head = std::string("Assertion failed\n\nProgram: ") + shortPath + "\nSVN Revision: " +
		getBuildVersionText() + "\nTime: ";
	EXPECT_EQ(t.compare(0, head.size(), head), 0) << t;
	// The time changes from run to run, so the text is compared in two parts: from the start up to
	// "Time: ", and from the process id to the end.
	size_t pid = t.find("\nProcess ID: ");
	ASSERT_NE(pid, std::string::npos);
	EXPECT_EQ(t.substr(pid), "\nProcess ID: " + std::to_string(GetCurrentProcessId()) +
		"\nFile: app/items.cpp\nLine: 42\nExpression: count > 0\n\nError Message: no items\n");

	// No message: no "Error Message: " line. A version text gets its line.
	superassertSetVersionText("Build 7.1");
	superassertBuildAssertHead(text, sizeof(text), "p", nullptr, "f.cpp", 1);
	t = text;
	EXPECT_NE(t.find("\nVersion: Build 7.1\nSVN Revision: "), std::string::npos) << t;
	EXPECT_EQ(t.find("Error Message: "), std::string::npos) << t;
	// "Expression: p" and its two line ends are 15 characters. With a null message they must be
	// the last thing in the text.
	EXPECT_EQ(t.substr(t.size() - 15), "Expression: p\n\n") << t;
	superassertSetVersionText(nullptr);
}

TEST(AssertText, CrashHeadAndStackPart)
{
	char text[8192];
	superassertBuildCrashHead(text, sizeof(text), 0xE06D7363);
	std::string t = text;
	// rfind with position 0 can match only at the very start, so this is a prefix test.
	EXPECT_EQ(t.rfind("Exception caught: e06d7363\nProgram: ", 0), 0u) << t;
	EXPECT_EQ(t.find("File: "), std::string::npos);
	EXPECT_EQ(t.substr(t.size() - 2), "\n\n");

	superassertBuildCrashHead(text, sizeof(text), 0xC0000005);
	// The append goes on from the end of the text already in the buffer. The old length lets the
	// test compare the added part alone.
	size_t headLen = strlen(text);
	superassertAppendStackPart(text, sizeof(text), "  0 main (0,0,0,0)\n", 0);
	EXPECT_EQ(std::string(text + headLen),
		"\n  0 main (0,0,0,0)\n\nHeap is NOT corrupted\nLast windows SYSTEM error: No windows SYSTEM error code found.\n");

	// The extra texts, then a system error with the system's own line end.
	superassertSetExtraText("shard 3");
	superassertSetExtraInfo("zone Forest");
	// An empty string makes the next append start at the beginning of the buffer, so the crash
	// head drops out of the comparison.
	text[0] = 0;
	superassertAppendStackPart(text, sizeof(text), "S", ERROR_FILE_NOT_FOUND);
	t = text;
	EXPECT_EQ(t.rfind("\nS\n\nshard 3\n\nExtra Info:\nzone Forest\nHeap is NOT corrupted\nLast windows SYSTEM error: ", 0), 0u) << t;
	char expected[1024];
	superassertLastErrorText(expected, sizeof(expected), ERROR_FILE_NOT_FOUND);
	EXPECT_NE(std::string(expected).find("\n"), std::string::npos) << expected;
	EXPECT_EQ(t.substr(t.size() - strlen(expected)), expected);
	superassertSetExtraText(nullptr);
	superassertSetExtraInfo(nullptr);

	// A code the system has no text for.
	superassertLastErrorText(expected, sizeof(expected), 0x2FFFFFFF);
	// 0x2FFFFFFF is 805306367 in decimal. The fallback text brings its own line end, as the
	// system's texts do.
	EXPECT_STREQ(expected, "Error code: 805306367\n");
}

TEST(AssertText, ReportTextIsCutAtItsBuffer)
{
	char *text = superassertReportText();
	superassertBuildAssertHead(text, SUPERASSERT_REPORT_TEXT_SIZE, "big", "stack", "f.cpp", 1);
	// The stack text alone is meant to overfill the report buffer. The length of size minus one
	// shows that it was filled and ended, and the system error line that would follow the stack no
	// longer fits.
	std::string stack(30000, 's');
	superassertAppendStackPart(text, SUPERASSERT_REPORT_TEXT_SIZE, stack.c_str(), 0);
	EXPECT_EQ(strlen(text), (size_t)SUPERASSERT_REPORT_TEXT_SIZE - 1);
	EXPECT_EQ(std::string(text).find("Last windows SYSTEM error: "), std::string::npos);
	// The report text is a shared buffer, so it is emptied for whoever uses it next.
	text[0] = 0;
}
