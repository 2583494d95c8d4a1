// The crash description dialog of an end-user program without a reporter:
// "Program Crash", built from an in-memory template (no resource), asks the
// user what they were doing; the text goes with the dumps to the Razir
// Oderure.
#pragma once

#include <stddef.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRASHDIALOG_DESCRIPTION_SIZE 2048
#define CRASHDIALOG_IDC_DESCRIPTION 1007
#define CRASHDIALOG_IDC_HEADLINE 1008

// Shows the dialog modally (the mouse cursor shown meanwhile). Its headline
// is "%s has encountered an unexpected crash" and its title "%s Crash- ID
// #%d" (uniqueId not 0) or "%s Crash", with the product's display name in
// the current language (the product name when it has none). "Send" (IDOK)
// and "Cancel" (IDCANCEL) copy the edit box (at most 2,048 characters) into
// description as UTF-8, cut at a whole character to fit size bytes; "Cancel"
// then clears it. Returns IDOK, IDCANCEL, or -1 when the dialog could not
// be shown (description then "").
int crashDescriptionDialog(int uniqueId, char *description, size_t size);

// The dialog's procedure (WM_INITDIALOG's lParam: its CrashDialogState).
typedef struct CrashDialogState {
	int uniqueId;
	char *description;
	size_t size;
	HFONT boldFont;
} CrashDialogState;
INT_PTR CALLBACK crashDescriptionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The product's display name the dialog shows (a static buffer).
const char *crashDialogProductName(void);

#ifdef __cplusplus
}
#endif
