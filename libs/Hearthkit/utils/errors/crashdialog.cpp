// The crash description dialog (see crashdialog.h).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "crashdialog.h"

#include "AppLocale.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "quickprintf.h"
#include "utf8wrappers.h"

// ---- The in-memory template ---------------------------------------------------------------

static void put16(std::vector<uint8_t> &t, uint16_t v)
{
	// Low byte first, as the template needs: 280 (0x0118) is stored as 0x18, 0x01.
	t.push_back((uint8_t)v);
	t.push_back((uint8_t)(v >> 8));
}

static void put32(std::vector<uint8_t> &t, uint32_t v)
{
	put16(t, (uint16_t)v);
	put16(t, (uint16_t)(v >> 16));
}

static void putText(std::vector<uint8_t> &t, const char *ascii)
{
	// Each byte is widened to one UTF-16 unit, which is right for ASCII only. An empty text is
	// just its terminator.
	for (; *ascii; ascii++)
		put16(t, (uint8_t)*ascii);
	put16(t, 0);
}

static void align4(std::vector<uint8_t> &t)
{
	while (t.size() % 4)
		t.push_back(0);
}

// One item of a DLGTEMPLATE; class an atom (0x80 button, 0x81 edit, 0x82
// static).
static void putItem(std::vector<uint8_t> &t, uint32_t style, short x, short y, short cx, short cy, uint16_t id,
	uint16_t atom, const char *text)
{
	// Windows expects each item to start on a 4-byte boundary, and the texts before it have
	// varying lengths.
	align4(t);
	put32(t, style | WS_CHILD | WS_VISIBLE);
	put32(t, 0); // extended style
	put16(t, (uint16_t)x);
	put16(t, (uint16_t)y);
	put16(t, (uint16_t)cx);
	put16(t, (uint16_t)cy);
	put16(t, id);
	// 0xFFFF announces that the window class follows as an atom and not as a text.
	put16(t, 0xFFFF);
	put16(t, atom);
	putText(t, text);
	put16(t, 0); // no creation data
}

static std::vector<uint8_t> buildTemplate(void)
{
	std::vector<uint8_t> t;
	// DS_SETFONT makes the point size and the font name part of the header; they must follow the
	// title.
	put32(t, DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
	put32(t, 0); // extended style
	// Must equal the number of putItem calls below, or the dialog manager misreads the template.
	put16(t, 5); // items
	put16(t, 0);
	put16(t, 0);
	put16(t, 280);
	put16(t, 198);
	put16(t, 0); // no menu
	put16(t, 0); // default class
	putText(t, "Program Crash");
	put16(t, 8); // points
	putText(t, "MS Shell Dlg");
	putItem(t, BS_DEFPUSHBUTTON | WS_TABSTOP, 162, 172, 50, 14, IDOK, 0x80, "Send");
	putItem(t, BS_PUSHBUTTON | WS_TABSTOP, 219, 172, 50, 14, IDCANCEL, 0x80, "Cancel");
	putItem(t, SS_LEFT, 13, 23, 228, 16, 0xFFFF, 0x82,
		"To assist in fixing the issue, please enter a description of what you were doing at the time:");
	putItem(t, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 12, 42, 258, 120, CRASHDIALOG_IDC_DESCRIPTION, 0x81, "");
	putItem(t, SS_LEFT, 14, 8, 256, 12, CRASHDIALOG_IDC_HEADLINE, 0x82, "");
	return t;
}

// ---- The procedure --------------------------------------------------------------------------

const char *crashDialogProductName(void)
{
	static char name[128];
	// The translations exist only once the start-up has set the systems
	// up; an early crash must not start them from inside the report.
	const char *display = giCurAutoRunStep >= 5 ? GetProductDisplayName(locGetLanguage(getCurrentLocale())) : NULL;
	quick_sprintf(name, sizeof(name), "%s", display && display[0] ? display : GetProductName());
	return name;
}

// Copies at most size - 1 bytes of text, never ending inside a character.
static void copyWhole(char *out, size_t size, const char *text)
{
	if (!out || !size)
		return;
	size_t n = strlen(text);
	if (n >= size) {
		n = size - 1;
		// text[n] is the first byte left out. While it is a continuation byte, the cut lies inside
		// a character and moves back to its lead byte. With size 3, "a" plus a two-byte character
		// starts at n = 2, steps to 1 and keeps just "a".
		while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
			n--;
	}
	memcpy(out, text, n);
	out[n] = 0;
}

// Read without the heap's help: the report may run before the start-up.
static void takeDescription(HWND dialog, CrashDialogState *state)
{
	wchar_t wide[CRASHDIALOG_DESCRIPTION_SIZE + 1];
	// A UTF-16 unit needs at most three bytes in UTF-8 (a surrogate pair needs four for two
	// units), so the longest description fits with its terminator.
	char text[CRASHDIALOG_DESCRIPTION_SIZE * 3 + 1];
	UINT n = GetDlgItemTextW(dialog, CRASHDIALOG_IDC_DESCRIPTION, wide, CRASHDIALOG_DESCRIPTION_SIZE + 1);
	wide[n < CRASHDIALOG_DESCRIPTION_SIZE ? n : CRASHDIALOG_DESCRIPTION_SIZE] = 0;
	if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof(text), NULL, NULL))
		text[0] = 0;
	copyWhole(state->description, state->size, text);
}

INT_PTR CALLBACK crashDescriptionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
	// Null for messages that arrive before WM_INITDIALOG has stored the pointer, hence the checks
	// of state below.
	CrashDialogState *state = (CrashDialogState *)GetWindowLongPtrW(dialog, DWLP_USER);
	switch (message) {
	case WM_INITDIALOG: {
		state = (CrashDialogState *)lParam;
		SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
		// Raises the cursor's display count; the ShowCursor(FALSE) beside EndDialog takes it back,
		// so the two must stay paired.
		ShowCursor(TRUE);
		const char *product = crashDialogProductName();
		HWND headline = GetDlgItem(dialog, CRASHDIALOG_IDC_HEADLINE);
		state->boldFont = CreateFontW(15, 0, 0, 0, 700, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
			CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
		// Without the font the headline keeps the dialog's own. The font must live as long as the
		// control uses it, so it is deleted in WM_DESTROY.
		if (state->boldFont)
			SendMessageW(headline, WM_SETFONT, (WPARAM)state->boldFont, TRUE);
		char text[256];
		quick_sprintf(text, sizeof(text), "%s has encountered an unexpected crash", product);
		SetDlgItemText_UTF8(dialog, CRASHDIALOG_IDC_HEADLINE, text);
		if (state->uniqueId)
			quick_sprintf(text, sizeof(text), "%s Crash- ID #%d", product, state->uniqueId);
		else
			quick_sprintf(text, sizeof(text), "%s Crash", product);
		SetWindowText_UTF8(dialog, text);
		HWND edit = GetDlgItem(dialog, CRASHDIALOG_IDC_DESCRIPTION);
		SendMessageW(edit, EM_LIMITTEXT, CRASHDIALOG_DESCRIPTION_SIZE, 0);
		SetFocus(edit);
		// Returning TRUE would let the dialog manager move the focus to the first tab stop.
		return FALSE; // the focus is set
	}
	case WM_COMMAND:
		// The close box and Escape arrive as IDCANCEL too, so each normal way out passes here.
		if (state && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
			takeDescription(dialog, state);
			if (LOWORD(wParam) == IDCANCEL && state->description && state->size)
				state->description[0] = 0;
			EndDialog(dialog, LOWORD(wParam));
			ShowCursor(FALSE);
			return TRUE;
		}
		break;
	case WM_DESTROY:
		if (state && state->boldFont) {
			DeleteObject(state->boldFont);
			state->boldFont = NULL;
		}
		break;
	}
	return FALSE;
}

int crashDescriptionDialog(int uniqueId, char *description, size_t size)
{
	if (description && size)
		description[0] = 0;
	// The state can live on this stack frame because the call below returns only after the dialog
	// has ended.
	CrashDialogState state = { uniqueId, description, size, NULL };
	std::vector<uint8_t> t = buildTemplate();
	INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(NULL), (LPCDLGTEMPLATEW)t.data(), NULL,
		crashDescriptionDialogProc, (LPARAM)&state);
	// A failed call gives 0 or -1; both become -1, with the description already cleared above.
	if (result != IDOK && result != IDCANCEL)
		return -1;
	return (int)result;
}
