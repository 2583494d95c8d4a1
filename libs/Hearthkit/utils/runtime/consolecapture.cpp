// The console snapshot: the text up to the cursor as a table of cells, and
// that table as HTML for the server-monitor pages.
#include "consolecapture.h"

#include "estring.h"
#include "httpxpathsupport.h"
#include "quickprintf.h"
#include "textparser.h"
#include "winutil.h"

#include "consolecapture_h_ast.h"

// One shared snapshot, overwritten by the next capture. The size below changes only when a read
// succeeds.
static CHAR_INFO s_capture[CONSOLE_CAPTURE_CELLS];
static COORD s_captureSize;

int consoleCapture(void)
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!GetConsoleScreenBufferInfo(consoleGetStdOut(), &info) || info.dwSize.X <= 0)
		return 0;
	int width = info.dwSize.X < CONSOLE_CAPTURE_MAX_WIDTH ? info.dwSize.X : CONSOLE_CAPTURE_MAX_WIDTH;
	// Rounding down keeps width times height within the buffer: 110 columns allow 148 rows, 80
	// columns allow 204.
	int height = CONSOLE_CAPTURE_CELLS / width;
	if (info.dwSize.Y < height)
		height = info.dwSize.Y;
	int cursorRow = info.dwCursorPosition.Y;
	while (height > 0) {
		SMALL_RECT region;
		region.Left = 0;
		region.Right = (SHORT)(width - 1);
		// With 148 rows allowed, a cursor in row 10 gives rows 0 to 10. A cursor in row 500 gives
		// the last 148 rows, 353 to 500.
		if (cursorRow + 1 < height) {
			region.Top = 0;
			region.Bottom = (SHORT)cursorRow;
		} else {
			region.Top = (SHORT)(cursorRow - height + 1);
			region.Bottom = (SHORT)cursorRow;
		}
		COORD bufSize = {(SHORT)width, (SHORT)(region.Bottom - region.Top + 1)};
		COORD origin = {0, 0};
		if (ReadConsoleOutputW(consoleGetStdOut(), s_capture, bufSize, origin, &region)) {
			s_captureSize.X = (SHORT)width;
			s_captureSize.Y = (SHORT)(region.Bottom - region.Top + 1);
			return s_captureSize.Y;
		}
		// A read can fail because it asks for too much at once, so it is tried again with half the
		// rows, still ending at the cursor, until none are left.
		height /= 2;
	}
	return 0;
}

const CHAR_INFO *consoleCaptureBuffer(void) { return s_capture; }

void consoleCaptureSize(COORD *size) { *size = s_captureSize; }

const char *consoleAttributeToCss(int attribute)
{
	static char buf[64];
	char c[6];
	for (int half = 0; half < 2; half++) {
		// The low four bits are the text colour and the next four the background. 0x1E gives
		// "color: #ff0; background: #008;": intense red and green on plain blue.
		int bits = (attribute >> (half * 4)) & 0x0F;
		int intense = (bits & 8) != 0;
		const int colourBits[3] = {4, 2, 1}; // red, green, blue
		for (int k = 0; k < 3; k++)
			c[half * 3 + k] = (bits & colourBits[k]) ? (intense ? 'f' : '8') : '0';
	}
	quick_sprintf(buf, sizeof(buf), "color: #%c%c%c; background: #%c%c%c;", c[0], c[1], c[2], c[3], c[4], c[5]);
	return buf;
}

static void appendCellChar(char **estr, WCHAR ch)
{
	switch (ch) {
	case '"': estrConcatStatic(estr, "&quot;"); return;
	case '&': estrConcatStatic(estr, "&amp;"); return;
	case '\'': estrConcatStatic(estr, "&#39;"); return;
	case '<': estrConcatStatic(estr, "&lt;"); return;
	case '>': estrConcatStatic(estr, "&gt;"); return;
	}
	char utf8[4];
	int n;
	// An empty cell still takes up a column, so it is written as a space to keep the row aligned.
	if (ch == 0)
		ch = ' ';
	if (ch < 0x80) {
		utf8[0] = (char)ch;
		n = 1;
	} else if (ch < 0x800) {
		utf8[0] = (char)(0xC0 | (ch >> 6));
		utf8[1] = (char)(0x80 | (ch & 0x3F));
		n = 2;
	} else if (ch >= 0xD800 && ch < 0xE000) {
		utf8[0] = '?'; // half of a pair: a cell holds one code unit
		n = 1;
	} else {
		// Three-byte UTF-8 for the rest of the 16-bit range: U+2588 becomes E2 96 88.
		utf8[0] = (char)(0xE0 | (ch >> 12));
		utf8[1] = (char)(0x80 | ((ch >> 6) & 0x3F));
		utf8[2] = (char)(0x80 | (ch & 0x3F));
		n = 3;
	}
	estrConcat(estr, utf8, (uint32_t)n);
}

void consoleCellsToHtml(char **estr, const CHAR_INFO *cells, int width, int height)
{
	estrConcatStatic(estr, "<pre style=\"font-family: monospace;\">\n");
	// An empty table has no first cell to read, so the opening span falls back to attribute 7,
	// light grey on black.
	int attribute = (width > 0 && height > 0) ? cells[0].Attributes : 7;
	estrConcatf(estr, "<span style=\"%s\">", consoleAttributeToCss(attribute));
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			const CHAR_INFO *cell = &cells[y * width + x];
			// The current attribute carries over line ends, so neighbouring rows of one colour
			// share a span.
			if (cell->Attributes != attribute) {
				attribute = cell->Attributes;
				estrConcatf(estr, "</span><span style=\"%s\">", consoleAttributeToCss(attribute));
			}
			appendCellChar(estr, cell->Char.UnicodeChar);
		}
		estrConcatStatic(estr, "\n");
	}
	estrConcatStatic(estr, "</span></pre>");
}

void consoleCaptureToHtml(char **estr)
{
	int rows = consoleCapture();
	// After a failed capture both dimensions are 0, so the result is an empty block and not the
	// previous snapshot.
	consoleCellsToHtml(estr, s_capture, rows ? s_captureSize.X : 0, rows);
}

// Minimal page: the console's HTML as the page's text until structs render
// through their field tables.
static bool consoleXPathCB(const char *, UrlArgumentList *, int, StructInfoForHttpXpath *record, GetHttpFlags)
{
	ConsoleForServerMon *page = (ConsoleForServerMon *)StructCreate(parse_ConsoleForServerMon);
	consoleCaptureToHtml(&page->Console);
	// The text has to be handed over before the page that holds it is destroyed below.
	estrCopy2(&record->StructString, page->Console ? page->Console : "");
	record->IsRootStruct = 1;
	StructDestroy(parse_ConsoleForServerMon, page);
	return true;
}

void consoleRegisterServerMonPage(void) { RegisterCustomXPathDomain(".console", consoleXPathCB, nullptr); }
AUTO_RUN(consoleRegisterServerMonPage, 250);
