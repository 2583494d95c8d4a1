// The console snapshot as HTML: colours as CSS, spans per colour run, the
// HTML specials escaped.
#include "hk_test.h"

#include <windows.h>

#include "consolecapture.h"
#include "estring.h"
#include "autorun.h"

namespace {
// The page's record is made through its field table: the whole start-up.
struct Startup : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);
} // namespace

TEST(ConsoleColor, AttributeToCss)
{
	struct Case {
		int attribute;
		const char *css;
	} cases[] = {
		{0x1F, "color: #fff; background: #008;"},
		{0x07, "color: #888; background: #000;"},
		{0x0C, "color: #f00; background: #000;"},
		{0x08, "color: #000; background: #000;"}, // intensity without colour bits
		{0x4E, "color: #ff0; background: #800;"},
		{0xF0, "color: #000; background: #fff;"},
		{0x35, "color: #808; background: #088;"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(consoleAttributeToCss(c.attribute), c.css) << std::hex << c.attribute;
}

TEST(ConsoleSnapshot, HtmlEscapesTextAndOpensASpanPerColourRun)
{
	// Two rows of four cells: "a<b&" grey, then "'" and "\"" in bright white
	// on blue, ">" grey again, and a blank.
	const char *text = "a<b&'\"> ";
	const WORD attrs[8] = {7, 7, 7, 7, 0x1F, 0x1F, 7, 7};
	CHAR_INFO cells[8];
	for (int i = 0; i < 8; i++) {
		cells[i].Char.UnicodeChar = (WCHAR)text[i];
		cells[i].Attributes = attrs[i];
	}
	char *html = nullptr;
	estrCopy2(&html, "before:");
	consoleCellsToHtml(&html, cells, 4, 2);
	EXPECT_STREQ(html,
		"before:<pre style=\"font-family: monospace;\">\n"
		"<span style=\"color: #888; background: #000;\">a&lt;b&amp;\n"
		"</span><span style=\"color: #fff; background: #008;\">&#39;&quot;"
		"</span><span style=\"color: #888; background: #000;\">&gt; \n"
		"</span></pre>");
	estrDestroy(&html);

	// A first cell that is not grey opens with its own colour; text outside
	// ASCII comes out as UTF-8.
	CHAR_INFO one[2];
	one[0].Char.UnicodeChar = 0x00E9;
	one[0].Attributes = 0x0A;
	one[1].Char.UnicodeChar = 0x20AC;
	one[1].Attributes = 0x0A;
	consoleCellsToHtml(&html, one, 2, 1);
	EXPECT_STREQ(html,
		"<pre style=\"font-family: monospace;\">\n<span style=\"color: #0f0; background: #000;\">"
		"\xC3\xA9\xE2\x82\xAC\n</span></pre>");
	estrDestroy(&html);
}

// ---- A real console ---------------------------------------------------------------------

#include <string.h>
#include <string>

#include "httpxpathsupport.h"
#include "timing.h"
#include "winutil.h"

namespace {

// A console of this process's own (the one the test runner gave, which has
// no screen buffer to read, is let go first).
struct OwnConsole {
	bool ready = false;
	OwnConsole()
	{
		FreeConsole();
		newConsoleWindow();
		CONSOLE_SCREEN_BUFFER_INFO info;
		ready = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0;
	}
};

OwnConsole &ownConsole()
{
	static OwnConsole c;
	return c;
}

} // namespace

TEST(ConsoleSnapshot, ARealConsoleCapturedUpToTheCursor)
{
	ASSERT_TRUE(ownConsole().ready) << "no console could be created";
	consoleSetColor(15, 1);
	printf_timed("a<b & \"c\"\n");
	consoleSetColor(10, 0);
	printf_timed("done");
	consoleResetColor();
	EXPECT_EQ(consoleGetForegroundColor(), 7) << "read back from the console";
	EXPECT_EQ(consoleGetBackgroundColor(), 0);
	EXPECT_FALSE(consoleIsCursorOnLeft());
	printf_timed("\n");
	EXPECT_TRUE(consoleIsCursorOnLeft());
	int rows = consoleCapture();
	ASSERT_GE(rows, 2);
	COORD size;
	consoleCaptureSize(&size);
	EXPECT_LE(size.X, CONSOLE_CAPTURE_MAX_WIDTH);
	EXPECT_EQ(size.Y, rows);
	EXPECT_LE(size.X * size.Y, CONSOLE_CAPTURE_CELLS);

	char *html = nullptr;
	consoleCaptureToHtml(&html);
	ASSERT_NE(html, nullptr);
	std::string page = html;
	estrDestroy(&html);
	EXPECT_EQ(page.rfind("<pre style=\"font-family: monospace;\">\n<span style=\"", 0), 0u) << page.substr(0, 80);
	EXPECT_NE(page.find("<span style=\"color: #fff; background: #008;\">a&lt;b &amp; &quot;c&quot;"),
		std::string::npos);
	EXPECT_NE(page.find("<span style=\"color: #0f0; background: #000;\">done"), std::string::npos);
	EXPECT_EQ(page.substr(page.size() - 13), "</span></pre>");

	// The server-monitor page shows the same.
	const CustomXPathDomain *d = xpathFindCustomDomain(".console");
	ASSERT_NE(d, nullptr);
	{
		StructInfoForHttpXpath record = {};
		EXPECT_TRUE(d->immediate("", nullptr, 9, &record, (GetHttpFlags)0));
		ASSERT_NE(record.StructString, nullptr);
		EXPECT_NE(std::string(record.StructString).find("a&lt;b &amp; &quot;c&quot;"), std::string::npos);
		estrDestroy(&record.StructString);
	}
}

TEST(ConsoleTitle, TheWindowShowsThePlainTitle)
{
	ASSERT_TRUE(ownConsole().ready);
	setConsoleTitleEx("VeldaneError - working", 77);
	wchar_t title[128] = {0};
	GetConsoleTitleW(title, 127);
	EXPECT_EQ(std::wstring(title), L"VeldaneError - working");
	EXPECT_STREQ(consoleGetCachedTitle(), "[pid 77] VeldaneError - working");
}

namespace {
// Key presses put into the console's input as if typed.
void typeKeys(const wchar_t *keys)
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	for (const wchar_t *k = keys; *k; k++) {
		INPUT_RECORD r[2] = {};
		for (int i = 0; i < 2; i++) {
			r[i].EventType = KEY_EVENT;
			r[i].Event.KeyEvent.bKeyDown = i == 0;
			r[i].Event.KeyEvent.wRepeatCount = 1;
			r[i].Event.KeyEvent.uChar.UnicodeChar = *k;
		}
		DWORD written = 0;
		WriteConsoleInputW(in, r, 2, &written);
	}
}
} // namespace

TEST(ConsoleInput, AskYesNoReadsKeysUntilAnAnswer)
{
	ASSERT_TRUE(ownConsole().ready);
	const struct {
		const wchar_t *keys;
		int answer;
	} cases[] = {{L"xY", 1}, {L"y", 1}, {L"qN", 0}, {L"a\r", 0}, {L"\n", 0}};
	for (const auto &c : cases) {
		FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
		typeKeys(c.keys);
		EXPECT_EQ(consoleAskYesNo(), c.answer) << (int)c.keys[0];
		EXPECT_TRUE(consoleIsCursorOnLeft()) << "the answer ends its line";
	}
}
