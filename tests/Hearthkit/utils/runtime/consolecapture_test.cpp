// The console snapshot as HTML: colours as CSS, spans per colour run, the
// HTML specials escaped.
#include "hk_test.h"

#include <windows.h>

#include "consolecapture.h"
#include "estring.h"
#include "hk_startup.h"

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
	EXPECT_STREQ(html, "before:<pre style=\"font-family: monospace;\">\n"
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
	EXPECT_STREQ(html, "<pre style=\"font-family: monospace;\">\n<span style=\"color: #0f0; background: #000;\">"
					   "\xC3\xA9\xE2\x82\xAC\n</span></pre>");
	estrDestroy(&html);
}

