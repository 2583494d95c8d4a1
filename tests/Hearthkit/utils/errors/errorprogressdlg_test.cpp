// The dump upload's progress callback, cancel flags and window.
#include "hk_test.h"

#include <windows.h>

#include "errorprogressdlg.h"

namespace {
size_t gDone, gTotal;
int gCalls;
void record(size_t done, size_t total)
{
	gDone = done;
	gTotal = total;
	gCalls++;
}
} // namespace

TEST(ErrorProgressDlg, ReportsGoToTheCallbackAndTheWindowUpdateMovesTheBar)
{
	errorProgressDlgReport(1, 2); // no callback: nothing
	errorProgressDlgSetCallback(record);
	errorProgressDlgReport(10, 20);
	EXPECT_EQ(gCalls, 1);
	EXPECT_EQ(gDone, 10u);
	EXPECT_EQ(gTotal, 20u);
	EXPECT_FALSE(errorProgressDlgInUse());
	errorProgressDlgCreate("info"); // not in use: no window
	EXPECT_EQ(errorProgressDlgWindow(), nullptr);

	errorProgressDlgUseDialog();
	struct Case {
		size_t done, total;
		int bar;
		const char *status;
	} cases[] = {
		{0, 100, 0, "0 / 100 bytes"},
		{1, 3, 33, "1 / 3 bytes"},
		{2, 3, 66, "2 / 3 bytes"},
		{4096, 4096, 100, "4096 / 4096 bytes"},
		{3000000000u, 4000000000u, 75, "3000000000 / 4000000000 bytes"},
	};
	for (const Case &c : cases) {
		errorProgressDlgReport(c.done, c.total);
		EXPECT_EQ(errorProgressDlgBarPos(), c.bar) << c.status;
		EXPECT_STREQ(errorProgressDlgStatusText(), c.status);
	}
	// Without a total the bar cycles one step a report, wrapping after 100.
	int first = -1;
	for (int i = 0; i < 100; i++) {
		errorProgressDlgReport(5, 0);
		if (i == 0)
			first = errorProgressDlgBarPos();
		else
			EXPECT_EQ(errorProgressDlgBarPos(), (first + i) % 100);
	}
	errorProgressDlgReport(5, 0);
	EXPECT_EQ(errorProgressDlgBarPos(), first);
	errorProgressDlgSetCallback(NULL);
}

TEST(ErrorProgressDlg, CodeCancelsWithoutTheUserFlag)
{
	errorProgressDlgClearCancel();
	EXPECT_FALSE(errorProgressDlgIsCancelled());
	errorProgressDlgCancel();
	EXPECT_TRUE(errorProgressDlgIsCancelled());
	EXPECT_FALSE(errorProgressDlgCancelledByUser());
	errorProgressDlgClearCancel();
	EXPECT_FALSE(errorProgressDlgIsCancelled());
}

TEST(ErrorProgressDlg, TheWindowIsMadeOnceAndItsCancelSetsBothFlags)
{
	errorProgressDlgUseDialog();
	errorProgressDlgClearCancel();
	errorProgressDlgCreate("crash one");
	HWND dlg = (HWND)errorProgressDlgWindow();
	if (!dlg)
		GTEST_SKIP() << "no display";
	wchar_t title[64];
	GetWindowTextW(dlg, title, 64);
	EXPECT_EQ(std::u16string((const char16_t *)title), u"Sending Dump, please wait...");
	EXPECT_STREQ(errorProgressDlgStatusText(), "Initializing...");
	wchar_t info[64];
	GetDlgItemTextW(dlg, 1003, info, 64);
	EXPECT_EQ(std::u16string((const char16_t *)info), u"crash one");
	errorProgressDlgCreate("crash two"); // the same window, the new text
	EXPECT_EQ(errorProgressDlgWindow(), (void *)dlg);
	GetDlgItemTextW(dlg, 1003, info, 64);
	EXPECT_EQ(std::u16string((const char16_t *)info), u"crash two");
	// The window's Cancel.
	SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
	EXPECT_TRUE(errorProgressDlgIsCancelled());
	EXPECT_TRUE(errorProgressDlgCancelledByUser());
	errorProgressDlgPump();
	errorProgressDlgDestroy();
	EXPECT_EQ(errorProgressDlgWindow(), nullptr);
	errorProgressDlgClearCancel();
	errorProgressDlgSetCallback(NULL);
}
