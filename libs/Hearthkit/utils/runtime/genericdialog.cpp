// The generic modal dialogs.
#include "genericdialog.h"

#include <stdlib.h>
#include <string.h>

#include "estring.h"
#include "quickprintf.h"
#include "utf8.h"

// ---- Templates ---------------------------------------------------------------------------

static void putWord(DialogTemplateBuffer *b, WORD w)
{
	memcpy(b->bytes + b->size, &w, 2);
	b->size += 2;
}

static void putDword(DialogTemplateBuffer *b, DWORD d)
{
	memcpy(b->bytes + b->size, &d, 4);
	b->size += 4;
}

static void putText(DialogTemplateBuffer *b, const wchar_t *text)
{
	// The terminator is written too, so L"OK" takes 6 bytes and an empty text 2.
	do
		putWord(b, (WORD)*text);
	while (*text++);
}

static void alignDword(DialogTemplateBuffer *b)
{
	// Ends because size is always even here: 70 becomes 72 after one zero word.
	while (b->size & 3)
		putWord(b, 0);
}

#define DEFBUTTON (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON)
#define BUTTON (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON)
#define READONLY_TEXT (WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL)

// In these tables 0x80 is the system atom for the button class and 0x81 for the edit class;
// positions and sizes are in dialog units. The message areas are read-only edits, so their text
// can scroll.
static const DialogItemDef kOkCancelOkAll[] = {
	{IDOK, 0x80, DEFBUTTON, L"OK", 87, 69, 50, 14},
	{GENERICDIALOG_OK_ALL, 0x80, BUTTON, L"OK to All", 20, 69, 50, 14},
	{GENERICDIALOG_OKCANCEL_TEXT, 0x81, READONLY_TEXT, L"", 7, 7, 231, 55},
	{IDCANCEL, 0x80, DEFBUTTON, L"Cancel", 149, 69, 50, 14},
};
static const DialogItemDef kOkOkAll[] = {
	{IDOK, 0x80, DEFBUTTON, L"OK", 58, 69, 50, 14},
	{GENERICDIALOG_OK_ALL, 0x80, BUTTON, L"OK to All", 139, 69, 50, 14},
	{GENERICDIALOG_OKOKALL_TEXT, 0x81, READONLY_TEXT, L"", 7, 7, 231, 55},
};
static const DialogItemDef kTextInput[] = {
	{IDOK, 0x80, DEFBUTTON, L"OK", 95, 90, 50, 14},
	{IDCANCEL, 0x80, BUTTON, L"Cancel", 158, 90, 50, 14},
	{GENERICDIALOG_INPUT_PROMPT, 0x81, READONLY_TEXT | WS_BORDER, L"", 7, 7, 201, 51},
	{GENERICDIALOG_INPUT_EDIT, 0x81, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, L"", 7, 65, 201,
		16},
};

// Writes the extended dialog template that Windows parses field by field, so the order and width
// of every put matter. A missing word would shift all that follows.
void dialogTemplateBuild(DialogTemplateBuffer *b, const wchar_t *title, const DialogItemDef *items, int count, short cx,
	short cy)
{
	b->size = 0;
	putWord(b, 1);      // version
	putWord(b, 0xFFFF); // extended template
	putDword(b, 0);     // help id
	putDword(b, 0);     // extended style
	putDword(b, DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
	putWord(b, (WORD)count);
	// The position x, y, left at 0 because DS_CENTER places the dialog.
	putWord(b, 0);
	putWord(b, 0);
	putWord(b, (WORD)cx);
	putWord(b, (WORD)cy);
	putWord(b, 0); // no menu
	putWord(b, 0); // the dialog class
	putText(b, title);
	putWord(b, 8);   // points
	putWord(b, 400); // weight
	putWord(b, 0);   // italic, character set
	putText(b, L"MS Shell Dlg");
	for (int i = 0; i < count; i++) {
		// Windows expects each item to start on a 4-byte boundary, and the texts before it can end
		// on any even offset.
		alignDword(b);
		putDword(b, 0); // help id
		putDword(b, 0); // extended style
		putDword(b, items[i].style);
		putWord(b, (WORD)items[i].x);
		putWord(b, (WORD)items[i].y);
		putWord(b, (WORD)items[i].cx);
		putWord(b, (WORD)items[i].cy);
		putDword(b, items[i].id);
		// 0xFFFF announces that the class is given as an atom and not as a string.
		putWord(b, 0xFFFF);
		putWord(b, items[i].classAtom);
		putText(b, items[i].text);
		putWord(b, 0); // no creation data
	}
}

const DLGTEMPLATE *genericDialogTemplate(int which, int *size)
{
	static DialogTemplateBuffer templates[3];
	static int built;
	if (!built) {
		// The index must match the values of GenericDialogKind, which runDialog passes as which,
		// and each count must match the length of its table.
		dialogTemplateBuild(&templates[0], L"Dialog", kOkCancelOkAll, 4, 245, 90);
		dialogTemplateBuild(&templates[1], L"Dialog", kOkOkAll, 3, 245, 90);
		dialogTemplateBuild(&templates[2], L"Dialog", kTextInput, 4, 215, 111);
		built = 1;
	}
	if (which < 0 || which > 2)
		return NULL;
	if (size)
		*size = templates[which].size;
	return (const DLGTEMPLATE *)templates[which].bytes;
}

// ---- Helpers -----------------------------------------------------------------------------

void textLFToCRLFInPlace(char *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	// Looks no further than size - 1 bytes, so an unterminated buffer is not overrun.
	int len = (int)strnlen(buffer, (size_t)size - 1);
	// Worst case is a buffer of bare line feeds, where each becomes two characters.
	char *copy = (char *)malloc((size_t)len * 2 + 1);
	int n = 0;
	for (int i = 0; i < len; i++) {
		// Looks back in the source, not the copy, so an existing CR LF stays as it is and each LF
		// of a run gets its own CR.
		if (buffer[i] == '\n' && (i == 0 || buffer[i - 1] != '\r'))
			copy[n++] = '\r';
		copy[n++] = buffer[i];
	}
	// The result may be cut to fit: "a\nb" in a buffer of 4 grows to 4 characters and keeps the
	// first 3, a CR LF.
	if (n > size - 1)
		n = size - 1;
	memcpy(buffer, copy, (size_t)n);
	buffer[n] = 0;
	free(copy);
}

void flashWindowInTaskbar(HWND window)
{
	FLASHWINFO info;
	ZeroMemory(&info, sizeof(info));
	info.cbSize = sizeof(info);
	info.hwnd = window;
	// Flashes the taskbar button until the window comes to the foreground.
	info.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG; // 14
	FlashWindowEx(&info);
}

// ---- The dialogs ---------------------------------------------------------------------------

typedef enum GenericDialogKind {
	DIALOG_OKCANCELOKALL,
	DIALOG_OKOKALL,
	DIALOG_TEXTINPUT,
} GenericDialogKind;

// Lives on the heap for one modal run. runDialog passes it through lParam, and the dialog
// procedure keeps it in DWLP_USER for the later messages.
typedef struct GenericDialogRun {
	GenericDialogKind kind;
	char title[512];
	char message[1024];
	DLGPROC extraProc;
} GenericDialogRun;

static char *s_inputText; // the last text input's answer

static void setTextUtf8(HWND window, int id, const char *text)
{
	// Enough room, since UTF-8 never uses fewer bytes than UTF-16 uses units for the same text.
	int cap = (int)strlen(text) + 1;
	wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * (size_t)cap);
	UTF8ToWideStrConvert(text, wide, cap);
	if (id)
		SetDlgItemTextW(window, id, wide);
	else
		SetWindowTextW(window, wide);
	free(wide);
}

static int messageControl(GenericDialogKind kind)
{
	switch (kind) {
	case DIALOG_OKCANCELOKALL: return GENERICDIALOG_OKCANCEL_TEXT;
	case DIALOG_OKOKALL: return GENERICDIALOG_OKOKALL_TEXT;
	default: return GENERICDIALOG_INPUT_PROMPT;
	}
}

static void takeInputText(HWND window)
{
	HWND edit = GetDlgItem(window, GENERICDIALOG_INPUT_EDIT);
	int len = edit ? GetWindowTextLengthW(edit) : 0;
	wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * ((size_t)len + 1));
	wide[0] = 0;
	if (edit)
		GetWindowTextW(edit, wide, len + 1);
	// A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
	// units.
	char *utf8 = (char *)malloc((size_t)len * 3 + 1);
	WideToUTF8StrConvert(wide, utf8, len * 3 + 1);
	// Replaces the module's answer, which dialogTextInputEx returns after the dialog and its edit
	// control are gone.
	estrCopy2(&s_inputText, utf8);
	free(utf8);
	free(wide);
}

static INT_PTR CALLBACK genericDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	GenericDialogRun *run = (GenericDialogRun *)GetWindowLongPtrW(window, DWLP_USER);
	if (message == WM_INITDIALOG) {
		run = (GenericDialogRun *)lParam;
		SetWindowLongPtrW(window, DWLP_USER, (LONG_PTR)run);
		setTextUtf8(window, 0, run->title);
		setTextUtf8(window, messageControl(run->kind), run->message);
		flashWindowInTaskbar(window);
		return TRUE;
	}
	// Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the run.
	if (!run)
		return FALSE;
	// Results are 1 for OK, 3 for OK to All and, depending on the kind, 2 or 0 for Cancel. A
	// message handled here returns at once; the others, including commands with unlisted ids, fall
	// through to extraProc.
	switch (run->kind) {
	case DIALOG_OKCANCELOKALL:
		if (message == WM_COMMAND) {
			switch (LOWORD(wParam)) {
			case IDOK: EndDialog(window, 1); return TRUE;
			case GENERICDIALOG_OK_ALL: EndDialog(window, 3); return TRUE;
			case IDCANCEL: EndDialog(window, 2); return TRUE;
			}
		} else if (message == WM_CLOSE) {
			EndDialog(window, 2);
			return TRUE;
		}
		break;
	case DIALOG_OKOKALL:
		if (message == WM_COMMAND) {
			switch (LOWORD(wParam)) {
			case GENERICDIALOG_OK_ALL: EndDialog(window, 3); return TRUE;
			case IDOK:
			// This dialog has no Cancel button, but the Escape key still sends IDCANCEL; it counts
			// as OK.
			case IDCANCEL: EndDialog(window, 1); return TRUE;
			}
		} else if (message == WM_CLOSE) {
			EndDialog(window, 1);
			return TRUE;
		}
		break;
	case DIALOG_TEXTINPUT:
		if (message == WM_COMMAND) {
			switch (LOWORD(wParam)) {
			case IDOK:
				// The text has to be fetched while the edit control still exists.
				takeInputText(window);
				EndDialog(window, 1);
				return TRUE;
			case IDCANCEL: EndDialog(window, 0); return TRUE;
			}
		} else if (message == WM_DESTROY || message == WM_CLOSE || message == WM_WINDOWPOSCHANGING) {
			// TRUE keeps the default handling from running, so WM_CLOSE does not end this dialog;
			// IDOK and IDCANCEL do. extraProc does not see these three messages either.
			return TRUE;
		}
		break;
	}
	if (run->extraProc)
		return run->extraProc(window, message, wParam, lParam);
	return FALSE;
}

static INT_PTR runDialog(GenericDialogKind kind, const char *message, const char *title, DLGPROC extraProc)
{
	GenericDialogRun *run = (GenericDialogRun *)calloc(1, sizeof(GenericDialogRun));
	run->kind = kind;
	run->extraProc = extraProc;
	quick_sprintf(run->title, sizeof(run->title), "%s", title ? title : "");
	quick_sprintf(run->message, sizeof(run->message), "%s", message ? message : "");
	// Done after the copy, so the caller's strings are not changed. The edit control that shows
	// the message breaks lines only at CR LF.
	textLFToCRLFInPlace(run->title, sizeof(run->title));
	textLFToCRLFInPlace(run->message, sizeof(run->message));
	const DLGTEMPLATE *tmpl = genericDialogTemplate(kind, NULL);
	INT_PTR result =
		DialogBoxIndirectParamW(GetModuleHandleW(NULL), tmpl, GetActiveWindow(), genericDialogProc, (LPARAM)run);
	// Can be freed here because the call above returns only once the dialog is gone.
	free(run);
	return result;
}

int dialogOkCancelOkAllEx(const char *message, const char *title, DLGPROC extraProc)
{
	INT_PTR r = runDialog(DIALOG_OKCANCELOKALL, message, title, extraProc);
	// Anything else counts as Cancel, including the -1 of a dialog that could not be created or
	// another value extraProc passed to EndDialog.
	return r == 1 || r == 3 ? (int)r : 2;
}

int dialogOkCancelOkAll(const char *message, const char *title) { return dialogOkCancelOkAllEx(message, title, NULL); }

int dialogOkOkAllEx(const char *message, const char *title, DLGPROC extraProc)
{
	// Here a failure to open the dialog counts as a plain OK.
	return runDialog(DIALOG_OKOKALL, message, title, extraProc) == 3 ? 3 : 1;
}

int dialogOkOkAll(const char *message, const char *title) { return dialogOkOkAllEx(message, title, NULL); }

const char *dialogTextInputEx(const char *message, const char *title, DLGPROC extraProc)
{
	// Drops the previous answer, so a pointer returned earlier is valid only until the next text
	// input call. The caller must not free it.
	estrDestroy(&s_inputText);
	if (runDialog(DIALOG_TEXTINPUT, message, title, extraProc) != 1)
		return NULL;
	return s_inputText;
}

const char *dialogTextInput(const char *message, const char *title) { return dialogTextInputEx(message, title, NULL); }
