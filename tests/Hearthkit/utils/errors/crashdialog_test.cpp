// The crash description dialog: its template, texts and fonts, and what
// "Send" and "Cancel" leave in the description. Each case answers the open
// dialog from a timer of this thread, which the dialog's own message loop
// dispatches.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "crashdialog.h"

namespace {

// What the timer callback saw while the dialog was open. The window is gone when the test gets
// control back, so everything it wants to check is copied here first.
struct Seen {
	std::string title, headline, prompt, send, cancel;
	LOGFONTW headlineFont;
	RECT client, clientUnits;
	LONG editStyle, editExStyle, sendStyle;
	bool focusOnEdit;
};

// A timer callback receives no pointer of the caller's, so the observations and the answer to give
// pass through these globals.
Seen gSeen;
std::wstring gType;
int gButton;

// Recognises the dialog by its description control. Returning FALSE ends the enumeration, so the
// first match is kept.
BOOL CALLBACK findDialog(HWND window, LPARAM found)
{
	if (GetDlgItem(window, CRASHDIALOG_IDC_DESCRIPTION)) {
		*(HWND *)found = window;
		return FALSE;
	}
	return TRUE;
}

std::string text(HWND window)
{
	char buf[512] = "";
	GetWindowTextA(window, buf, sizeof(buf));
	return buf;
}

// Runs inside the dialog's message loop. A tick that finds no dialog yet returns and leaves the
// timer running, so the next one tries again. The first tick that finds it stops the timer, which
// makes the answer a single one.
void CALLBACK answer(HWND, UINT, UINT_PTR timer, DWORD)
{
	HWND dialog = nullptr;
	EnumThreadWindows(GetCurrentThreadId(), findDialog, (LPARAM)&dialog);
	if (!dialog)
		return;
	KillTimer(nullptr, timer);
	gSeen.title = text(dialog);
	gSeen.headline = text(GetDlgItem(dialog, CRASHDIALOG_IDC_HEADLINE));
	gSeen.send = text(GetDlgItem(dialog, IDOK));
	gSeen.cancel = text(GetDlgItem(dialog, IDCANCEL));
	HWND prompt = nullptr;
	// The prompt has no id of its own, only 0xFFFF, so the children are walked to find it.
	for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
		if (GetDlgCtrlID(child) == 0xFFFF)
			prompt = child;
	gSeen.prompt = prompt ? text(prompt) : "(none)";
	// A control that uses the system font answers null here. The font record then stays zeroed and
	// the checks on height and weight fail.
	HFONT font = (HFONT)SendMessageW(GetDlgItem(dialog, CRASHDIALOG_IDC_HEADLINE), WM_GETFONT, 0, 0);
	memset(&gSeen.headlineFont, 0, sizeof(gSeen.headlineFont));
	if (font)
		GetObjectW(font, sizeof(gSeen.headlineFont), &gSeen.headlineFont);
	GetClientRect(dialog, &gSeen.client);
	// MapDialogRect turns dialog units into pixels for this dialog's own font, so the expected
	// size fits whatever the display makes of it.
	gSeen.clientUnits = {0, 0, 280, 198};
	MapDialogRect(dialog, &gSeen.clientUnits);
	gSeen.editStyle = GetWindowLongW(GetDlgItem(dialog, CRASHDIALOG_IDC_DESCRIPTION), GWL_STYLE);
	gSeen.editExStyle = GetWindowLongW(GetDlgItem(dialog, CRASHDIALOG_IDC_DESCRIPTION), GWL_EXSTYLE);
	gSeen.sendStyle = GetWindowLongW(GetDlgItem(dialog, IDOK), GWL_STYLE);
	gSeen.focusOnEdit = GetFocus() == GetDlgItem(dialog, CRASHDIALOG_IDC_DESCRIPTION);
	SetDlgItemTextW(dialog, CRASHDIALOG_IDC_DESCRIPTION, gType.c_str());
	// The button press is posted and not sent, so this callback finishes before the dialog handles
	// it and closes.
	PostMessageW(dialog, WM_COMMAND, (WPARAM)gButton, 0);
}

int runDialog(int uniqueId, const std::wstring &type, int button, char *description, size_t size)
{
	gSeen = Seen();
	gType = type;
	gButton = button;
	// The timer must exist before the dialog opens, because the next call does not return until
	// the dialog has been answered.
	SetTimer(nullptr, 0, 20, answer);
	return crashDescriptionDialog(uniqueId, description, size);
}

} // namespace

TEST(CrashDialog, TemplateAndTexts)
{
	char description[CRASHDIALOG_DESCRIPTION_SIZE];
	std::string product = crashDialogProductName();
	ASSERT_FALSE(product.empty());
	ASSERT_EQ(runDialog(4711, L"x", IDOK, description, sizeof(description)), IDOK);
	EXPECT_EQ(gSeen.title, product + " Crash- ID #4711");
	EXPECT_EQ(gSeen.headline, product + " has encountered an unexpected crash");
	EXPECT_EQ(gSeen.prompt,
		"To assist in fixing the issue, please enter a description of what you were doing at the time:");
	EXPECT_EQ(gSeen.send, "Send");
	EXPECT_EQ(gSeen.cancel, "Cancel");
	EXPECT_EQ(gSeen.headlineFont.lfHeight, 15);
	EXPECT_EQ(gSeen.headlineFont.lfWeight, 700);
	// 280 by 198 dialog units.
	EXPECT_EQ(gSeen.client.right - gSeen.client.left, gSeen.clientUnits.right);
	EXPECT_EQ(gSeen.client.bottom - gSeen.client.top, gSeen.clientUnits.bottom);
	// A dialog draws an edit box's border as its client edge.
	EXPECT_TRUE((gSeen.editStyle & WS_BORDER) || (gSeen.editExStyle & WS_EX_CLIENTEDGE));
	EXPECT_TRUE(gSeen.editStyle & ES_AUTOHSCROLL);
	// The low four bits of a button's style hold its type, so the other style flags are masked
	// off.
	EXPECT_EQ(gSeen.sendStyle & 0xF, BS_DEFPUSHBUTTON);
	EXPECT_TRUE(gSeen.focusOnEdit);
	// Without an id the title has none.
	ASSERT_EQ(runDialog(0, L"x", IDOK, description, sizeof(description)), IDOK);
	EXPECT_EQ(gSeen.title, product + " Crash");
}

TEST(CrashDialog, WhatTheButtonsLeave)
{
	// Non-ASCII text arrives as UTF-8; a text longer than the buffer is cut
	// at a whole character; "Cancel" leaves nothing.
	std::wstring longAscii(3000, L'a'), longAccents(1500, (wchar_t)0x00E9);
	// Each accented letter takes two bytes in UTF-8. Of the 2,047 bytes that fit, 1023 letters use
	// 2046, and the last byte stays unused since half a letter must not be written.
	std::string accents;
	for (int i = 0; i < 1023; i++)
		accents += "\xC3\xA9";
	struct Case {
		std::wstring type;
		int button;
		size_t size;
		std::string want;
	} cases[] = {
		{L"I opened the map", IDOK, CRASHDIALOG_DESCRIPTION_SIZE, "I opened the map"},
		{L"", IDOK, CRASHDIALOG_DESCRIPTION_SIZE, ""},
		{L"Stra\u00DFe \u65E5\u672C", IDOK, CRASHDIALOG_DESCRIPTION_SIZE, "Stra\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
		{L"typed then cancelled", IDCANCEL, CRASHDIALOG_DESCRIPTION_SIZE, ""},
		// The edit box holds at most 2,048 characters; 2,047 bytes fit.
		{longAscii, IDOK, CRASHDIALOG_DESCRIPTION_SIZE, std::string(2047, 'a')},
		{longAccents, IDOK, CRASHDIALOG_DESCRIPTION_SIZE, accents},
		{L"\u65E5\u65E5", IDOK, 6, "\xE6\x97\xA5"}, // the second does not fit whole
	};
	// In the size 6 case the terminator leaves 5 bytes. The first character takes 3 and the second
	// would need 6 in all, so one is kept.
	for (const Case &c : cases) {
		char description[CRASHDIALOG_DESCRIPTION_SIZE];
		// Filling the buffer with "z" shows a missing terminator as well as a byte written behind
		// the given size.
		memset(description, 'z', sizeof(description));
		int result = runDialog(1, c.type, c.button, description, c.size);
		EXPECT_EQ(result, c.button);
		EXPECT_EQ(std::string(description), c.want) << c.button << " " << c.type.size();
		EXPECT_LT(strlen(description), c.size);
		// Only a size below the real buffer leaves a byte behind it that may be looked at.
		if (c.size < sizeof(description)) {
			EXPECT_EQ(description[c.size], 'z') << "written past the size";
		}
	}
}
