// The generic dialogs under the test display, driven by messages a second
// thread posts once the dialog is up; one of them saved as a PNG.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "genericdialog.h"
#include "hk_screenshot.h"
#include "hk_startup.h"

namespace {

// What the driver thread does once the dialog titled `title` is up.
struct Driver {
	const wchar_t *title;
	UINT message = WM_COMMAND; // posted to the dialog
	WPARAM wParam = 0;
	const wchar_t *typeText = nullptr; // put into the input field first
	int readId = 0;                    // control whose text and line count are read
	const char *pngPath = nullptr;     // screenshot of the dialog
	// results
	HWND found = NULL;
	std::wstring text;
	int lines = 0;
	HkImage image;
};

DWORD WINAPI driveDialog(void *param)
{
	Driver *d = (Driver *)param;
	for (int i = 0; i < 1000 && !d->found; i++) {
		d->found = FindWindowW(L"#32770", d->title);
		if (!d->found)
			Sleep(10);
	}
	if (!d->found)
		return 0;
	Sleep(50); // let it paint
	if (d->readId) {
		wchar_t buf[1024] = {0};
		GetDlgItemTextW(d->found, d->readId, buf, 1023);
		d->text = buf;
		d->lines = (int)SendMessageW(GetDlgItem(d->found, d->readId), EM_GETLINECOUNT, 0, 0);
	}
	if (d->typeText)
		SetDlgItemTextW(d->found, GENERICDIALOG_INPUT_EDIT, d->typeText);
	if (d->pngPath) {
		// A loaded machine paints late: capture again (bounded) until the
		// dialog's text and buttons show, not only its background.
		for (int i = 0; i < 50; i++) {
			RedrawWindow(d->found, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
			Sleep(100);
			d->image = hkCaptureWindow(d->found);
			if (d->image.distinctColours() > 2)
				break;
		}
	}
	PostMessageW(d->found, d->message, d->wParam, 0);
	return 0;
}

struct DriverThread {
	HANDLE thread;
	explicit DriverThread(Driver *d) { thread = CreateThread(NULL, 0, driveDialog, d, 0, NULL); }
	~DriverThread()
	{
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
	}
};

} // namespace

TEST(GenericDialog, OkCancelOkAllAnswersByButton)
{
	const struct {
		UINT message;
		WPARAM wParam;
		int result;
	} cases[] = {{WM_COMMAND, IDOK, 1}, {WM_COMMAND, GENERICDIALOG_OK_ALL, 3}, {WM_COMMAND, IDCANCEL, 2},
		{WM_CLOSE, 0, 2}};
	for (const auto &c : cases) {
		Driver d;
		d.title = L"Pick one";
		d.message = c.message;
		d.wParam = c.wParam;
		int result;
		{
			DriverThread t(&d);
			result = dialogOkCancelOkAll("Overwrite the file?", "Pick one");
		}
		ASSERT_NE(d.found, (HWND)NULL);
		EXPECT_EQ(result, c.result) << c.message << " " << c.wParam;
	}
}

TEST(GenericDialog, OkOkAllAnswersByButton)
{
	const struct {
		UINT message;
		WPARAM wParam;
		int result;
	} cases[] = {{WM_COMMAND, IDOK, 1}, {WM_COMMAND, GENERICDIALOG_OK_ALL, 3}, {WM_CLOSE, 0, 1}};
	for (const auto &c : cases) {
		Driver d;
		d.title = L"Notice";
		d.message = c.message;
		d.wParam = c.wParam;
		d.readId = GENERICDIALOG_OKOKALL_TEXT;
		int result;
		{
			DriverThread t(&d);
			result = dialogOkOkAll("Done.", "Notice");
		}
		EXPECT_EQ(result, c.result);
		EXPECT_EQ(d.text, L"Done.");
	}
}

TEST(GenericDialog, ABareLineFeedShowsTwoLines)
{
	Driver d;
	d.wParam = IDOK;
	d.readId = GENERICDIALOG_OKCANCEL_TEXT;
	d.title = L"Lines";
	{
		DriverThread t(&d);
		EXPECT_EQ(dialogOkCancelOkAll("two\nwords", "Lines"), 1);
	}
	EXPECT_EQ(d.text, L"two\r\nwords");
	EXPECT_EQ(d.lines, 2);
}

TEST(GenericDialog, TextInputReturnsTheFieldOrNull)
{
	Driver ok;
	ok.title = L"Name";
	ok.wParam = IDOK;
	ok.typeText = L"h\x00e9llo w\x20acrld";
	ok.readId = GENERICDIALOG_INPUT_PROMPT;
	const char *answer;
	{
		DriverThread t(&ok);
		answer = dialogTextInput("Your name:", "Name");
	}
	ASSERT_NE(answer, nullptr);
	EXPECT_STREQ(answer,
		"h\xC3\xA9llo w\xE2\x82\xAC"
		"rld");
	EXPECT_EQ(ok.text, L"Your name:");

	Driver cancel;
	cancel.title = L"Name";
	cancel.wParam = IDCANCEL;
	cancel.typeText = L"ignored";
	{
		DriverThread t(&cancel);
		EXPECT_EQ(dialogTextInput("Your name:", "Name"), nullptr);
	}
}

namespace {
int sExtraSeen;
INT_PTR CALLBACK extraProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	if (message == WM_APP + 7) {
		sExtraSeen = (int)wParam;
		EndDialog(window, 1);
		return TRUE;
	}
	return FALSE;
}
} // namespace

TEST(GenericDialog, TheExtraProcedureGetsWhatTheDialogLeaves)
{
	Driver d;
	d.title = L"Extra";
	d.message = WM_APP + 7;
	d.wParam = 42;
	sExtraSeen = 0;
	{
		DriverThread t(&d);
		EXPECT_EQ(dialogOkCancelOkAllEx("text", "Extra", extraProc), 1);
	}
	EXPECT_EQ(sExtraSeen, 42);
}

TEST(GenericDialog, ScreenshotSavedAsPng)
{
	Driver d;
	d.title = L"Screenshot";
	d.wParam = IDOK;
	d.pngPath = "genericdialog_okcancelokall.png";
	{
		DriverThread t(&d);
		EXPECT_EQ(dialogOkCancelOkAll("The program stopped.\nSend a report?", "Screenshot"), 1);
	}
	ASSERT_GT(d.image.width, 100);
	ASSERT_GT(d.image.height, 50);
	EXPECT_GT(d.image.distinctColours(), 2) << "the dialog was drawn";
	ASSERT_TRUE(hkWritePng(d.pngPath, d.image));
	HANDLE h = CreateFileA(d.pngPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	char sig[8] = {0};
	DWORD got = 0;
	ReadFile(h, sig, 8, &got, NULL);
	CloseHandle(h);
	EXPECT_EQ(std::string(sig, got), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(GenericDialog, LineFeedsBecomeCrLfWithinTheBuffer)
{
	const struct {
		const char *in;
		int size;
		const char *out;
	} cases[] = {
		{"a\nb", 16, "a\r\nb"},
		{"a\r\nb", 16, "a\r\nb"},
		{"\n\n", 16, "\r\n\r\n"},
		{"x\n", 3, "x\r"}, // what does not fit is cut
		{"", 4, ""},
	};
	for (const auto &c : cases) {
		char buf[16] = {0};
		strcpy(buf, c.in);
		textLFToCRLFInPlace(buf, c.size);
		EXPECT_STREQ(buf, c.out) << c.in;
	}
}

TEST(GenericDialog, TemplatesHoldTheirControls)
{
	// The extended template's header: version 1, 0xFFFF, then the control
	// count at byte 16 and the size in dialog units at 22.
	const struct {
		int which, count, cx, cy;
	} cases[] = {{0, 4, 245, 90}, {1, 3, 245, 90}, {2, 4, 215, 111}};
	for (const auto &c : cases) {
		int size = 0;
		const BYTE *t = (const BYTE *)genericDialogTemplate(c.which, &size);
		ASSERT_NE(t, nullptr);
		EXPECT_GT(size, 60);
		WORD w[2];
		memcpy(w, t, 4);
		EXPECT_EQ(w[0], 1);
		EXPECT_EQ(w[1], 0xFFFF);
		WORD count, cx, cy;
		memcpy(&count, t + 16, 2);
		memcpy(&cx, t + 22, 2);
		memcpy(&cy, t + 24, 2);
		EXPECT_EQ(count, c.count);
		EXPECT_EQ(cx, c.cx);
		EXPECT_EQ(cy, c.cy);
	}
}
