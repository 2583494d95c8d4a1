// Three ready-made modal dialogs built from in-memory templates (title
// "Dialog", font "MS Shell Dlg" 8): OK / Cancel / OK to All, OK / OK to All,
// and text input. The title (512 bytes) and the message (1024 bytes) are
// copied with bare line feeds made "\r\n"; the window flashes in the task
// bar until it comes to the front. An extra dialog procedure, when given,
// receives the messages the dialog does not handle itself.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// An in-memory extended dialog template for the indirect dialog calls:
// modal frame, centred, caption and system menu, font "MS Shell Dlg" 8, and
// the items in order (class atoms 0x80 button, 0x81 edit, 0x82 static).
typedef struct DialogItemDef {
	WORD id;
	WORD classAtom;
	DWORD style;
	const wchar_t *text;
	short x, y, cx, cy;
} DialogItemDef;
typedef struct DialogTemplateBuffer {
	alignas(4) BYTE bytes[1024];
	int size;
} DialogTemplateBuffer;
void dialogTemplateBuild(DialogTemplateBuffer *b, const wchar_t *title, const DialogItemDef *items, int count, short cx,
	short cy);

// Control ids of the templates.
enum {
	GENERICDIALOG_OK_ALL = 1029,
	GENERICDIALOG_OKOKALL_TEXT = 1030,
	GENERICDIALOG_INPUT_PROMPT = 1033,
	GENERICDIALOG_INPUT_EDIT = 1034,
	GENERICDIALOG_OKCANCEL_TEXT = 1035,
};

// 1 "OK", 3 "OK to All", 2 "Cancel" or closing.
int dialogOkCancelOkAll(const char *message, const char *title);
int dialogOkCancelOkAllEx(const char *message, const char *title, DLGPROC extraProc);
// 3 "OK to All", else 1.
int dialogOkOkAll(const char *message, const char *title);
int dialogOkOkAllEx(const char *message, const char *title, DLGPROC extraProc);
// "OK": the edit field's text (UTF-8, owned by the module, replaced by the
// next call); "Cancel": null.
const char *dialogTextInput(const char *message, const char *title);
const char *dialogTextInputEx(const char *message, const char *title, DLGPROC extraProc);

// Every "\n" not preceded by "\r" becomes "\r\n", within size bytes
// (terminator included; what does not fit is cut).
void textLFToCRLFInPlace(char *buffer, int size);
// FlashWindowEx with FLASHW_TRAY | FLASHW_TIMERNOFG.
void flashWindowInTaskbar(HWND window);

// The in-memory template of each dialog (0 OK/Cancel/OK to All, 1 OK/OK to
// All, 2 text input) and its size in bytes.
const DLGTEMPLATE *genericDialogTemplate(int which, int *size);

#ifdef __cplusplus
}
#endif
