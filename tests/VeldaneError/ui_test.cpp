// The log lines in the progress window on a real display (Xvfb): styles,
// colours and weights read back from the rich edit, the status, time and
// progress lines, and standard output without a UI thread.
#include "hk_test.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "VeldaneError.h"
#include "dumps.h"
#include "errorprogressdlg.h"
#include "harvest.h"
#include "progresswindow.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "ui.h"
#include "hk_richedit.h"
#include "utf8dup.h"
#include "ve_faketracker.h"
#include "ve_uirun.h"

TEST(LogLines, LogStylesAndColours)
{
	UiRun run;
	NEED_WINDOW(run);
	struct Case {
		void (*fn)(const char *);
		const wchar_t *prefix;
		COLORREF prefixColour;
		bool prefixBold;
		COLORREF colour;
		bool bold;
	};
	const Case cases[] = {
		{logHeading, L"\r", RGB(0, 0, 0), false, RGB(0, 0, 0), true},
		{logLine, L"\r   ", RGB(0, 0, 0), false, RGB(0, 0, 0), false},
		{logDetail, L"\r      ", RGB(0, 0, 0), false, RGB(64, 64, 64), false},
		{logHighlight, L"\r   ", RGB(0, 0, 255), true, RGB(0, 0, 255), true},
		{logError, L"\rERROR: ", RGB(255, 0, 0), true, RGB(255, 0, 0), true},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(n);
		int before = logLength(run.log());
		std::string text = "styled " + std::to_string(n++);
		c.fn(text.c_str());
		int after = logLength(run.log());
		std::wstring wideText(text.begin(), text.end());
		std::wstring added = logRange(run.log(), before, after);
		EXPECT_EQ(added, c.prefix + wideText);
		int prefixLength = (int)wcslen(c.prefix);
		// The last character of the prefix (the break for a heading) and
		// the first of the text.
		CharLook p = lookAt(run.log(), before + prefixLength - 1);
		CharLook t = lookAt(run.log(), before + prefixLength);
		if (prefixLength > 1) {
			EXPECT_EQ(p.colour, c.prefixColour);
			EXPECT_EQ(p.bold, c.prefixBold);
		}
		EXPECT_EQ(t.colour, c.colour);
		EXPECT_EQ(t.bold, c.bold);
	}
	// A text of the user text lists shows translated; any other as written.
	int before = logLength(run.log());
	logLine("Notifying Launcher...");
	EXPECT_EQ(logRange(run.log(), before, logLength(run.log())), L"\r   Notifying Launcher...");
}

TEST(LogLines, StatusTimeAndBar)
{
	UiRun run;
	NEED_WINDOW(run);
	setStatusText("Sending Mini Dump...");
	setTimeText("12 seconds");
	EXPECT_EQ(itemText(run.progress(), 1004), "Sending Mini Dump...");
	EXPECT_EQ(itemText(run.progress(), 1006), "12 seconds");
	const int positions[][2] = {{40, 40}, {150, 100}, {-5, 0}, {100, 100}};
	for (auto &p : positions) {
		setProgressPosition(p[0]);
		EXPECT_EQ(SendDlgItemMessageW(run.progress(), 1001, PBM_GETPOS, 0, 0), p[1]) << p[0];
	}
}

TEST(LogLines, WithoutUiThreadLinesGoToStandardOutput)
{
	uiStopForTest();
	gSkipUserInput = 1;
	std::vector<std::pair<int, std::string>> seen;
	gLines.clear();
	reporterSetLogHook(recordLine);
	logLine("Attaching to crashed process...");
	logError("x");
	setStatusText("Complete!");
	reporterSetLogHook(nullptr);
	gSkipUserInput = 0;
	ASSERT_EQ(gLines.size(), 2u);
	EXPECT_EQ(gLines[0].second, "Attaching to crashed process...");
	EXPECT_EQ(gLines[1].first, LOG_ERROR);
	EXPECT_STREQ(uiStatusText(), "Complete!");
	EXPECT_EQ(uiProgressWindow(), nullptr);
}

