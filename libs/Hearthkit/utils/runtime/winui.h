// The Windows user-interface helpers the programs share: the error and alert
// dialog (built in memory, with replaceable handlers), dialog resizing and
// layout rules, window texts and letter icons, text rendered into pixels,
// the file open and save dialogs, file-type associations, the user's and
// the process's PATH, the accessibility shortcut keys a full-screen program
// switches off, scroll bars of one scrollable window, and a few thread
// queries. Texts are UTF-8. Everything runs on the thread that owns the
// windows concerned and is unprotected.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <windows.h>

#include <commdlg.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Error and alert dialogs -----------------------------------------------------------

// Control ids of the error dialog.
enum {
	ERRORDIALOG_OK = 1,
	ERRORDIALOG_COPY = 12,
	ERRORDIALOG_EDITFILE = 13,
	ERRORDIALOG_DESCRIPTION = 1003,
	ERRORDIALOG_FAULTLINE = 1004,
};

typedef void (*ErrorDialogHandler)(HWND owner, const char *text, const char *title, const char *faultLine, int red,
	void *userData);

// Shows the error dialog modally (nothing while Shift and Ctrl are held or at
// verbose level 2). A text starting with "File: " gets the "Edit File"
// button. A null title is "Program Error"; a null faultLine hides that line.
void errorDialogWithFile(HWND owner, const char *text, const char *title, const char *faultLine, int red);
// The top handler of the stack when there is one, else errorDialogWithFile.
void errorDialog(HWND owner, const char *text, const char *title, const char *faultLine, int red);
void errorDialogSetHandler(ErrorDialogHandler handler, void *userData); // empties the stack, then pushes
void errorDialogPushHandler(ErrorDialogHandler handler, void *userData);
void errorDialogPopHandler(void);
// The template (228 x 150 dialog units) and its window procedure.
const DLGTEMPLATE *errorDialogTemplate(int *size);
INT_PTR CALLBACK errorDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog with text alone ("Program Error", no fault line, no file
// button); with Shift and Ctrl held it prints "msgAlert: %s\n" instead.
void msgAlert(HWND owner, const char *text);
// Under the continuous builder: the error "Message Alert: %s". Otherwise the
// override when set, else msgAlert.
void msgAlertEx(HWND owner, const char *text);
typedef void (*MsgAlertOverride)(HWND owner, const char *text);
void setMsgAlertOverride(MsgAlertOverride fn);

// ---- Windows and text -----------------------------------------------------------------

void winSetHInstance(HINSTANCE h);
HINSTANCE winGetHInstance(void); // the executable's handle unless set
// Moves and resizes a child by deltas, in the parent's client coordinates.
void winMoveChildBy(HWND parent, HWND child, int dx, int dy, int dw, int dh);
void winMoveChildNoRepaint(HWND parent, HWND child, int dx, int dy);
int textLineCount(const char *s);   // 1 + the number of LF
int textLongestWord(const char *s); // the longest run without a blank (space, tab, CR, LF)
// At most 1023 UTF-16 units of s in the locale's multibyte text (static buffer).
const char *utf8ToLocaleStatic(const char *s);
void winGetWindowTextEString(char **estr, HWND hwnd);
// Every LF not preceded by CR becomes CR LF.
void setWindowTextWithCrLf(HWND hwnd, const char *text);
// Sets the text only when it differs; returns whether it did.
int setWindowTextIfChanged(HWND hwnd, const char *text);
int setWindowTextIfChangedf(HWND hwnd, const char *fmt, ...);
// Every top-level window of process pid.
void setWindowTitleForProcess(DWORD pid, const char *title);
// A 16 x 16 icon of one outlined letter in rgb (0xRRGGBB).
HICON createLetterIcon(char letter, uint32_t rgb);
void setWindowLetterIcon(HWND hwnd, char letter, uint32_t rgb);
// One line of text in black on white, one byte per pixel (0 black, 255
// white), *height 18 and *width the text's width + 10 (at most 1200).
// Free the pixels with free().
uint8_t *renderTextToBitmap(const char *text, int *width, int *height);
// The same 28 rows as an RGB JPEG at quality 95 (through the JPEG writer
// installed with winSetJpegWriter; 0 when none is installed).
int renderTextToJpeg(const char *text, const char *path);
typedef int (*WinJpegWriter)(const char *path, const uint8_t *pixels, int channels, int width, int height, int quality);
void winSetJpegWriter(WinJpegWriter writer);
int winIsShuttingDown(void);
int winutilReturnFalse(void);
void storeInt(int *target, int value);
void *getCurrentThreadTeb(void);
void *getCallerFramePointer(void);

// ---- Dialog resizing -------------------------------------------------------------------

void dialogResizeSetMinimum(HWND hwnd, int minWidth, int minHeight);
// Moves children right of anchor 1 with the growth, stretches the ones left
// of it whose left edge lies within 10 pixels left of anchor 2; the same
// vertically with top edges.
void dialogResizeOnSize(HWND hwnd, int width, int height, int anchorId1, int anchorId2);

typedef struct DialogLayout DialogLayout;
// Horizontal / vertical modes of a layout item.
enum {
	LAYOUT_SCALE = 0,       // both edges scaled
	LAYOUT_CENTER = 1,      // centre scaled, size kept
	LAYOUT_KEEP_H = 2,      // horizontally unchanged
	LAYOUT_KEEP_V = 3,      // vertically unchanged
	LAYOUT_RIGHT = 4,       // moves with the right edge
	LAYOUT_BOTTOM = 5,      // moves with the bottom edge
	LAYOUT_STRETCH = 6,     // far edge moves with the window's
};
DialogLayout *dialogLayoutCreate(HWND hwnd);
void dialogLayoutAddItem(DialogLayout *layout, int controlId, int horizontalMode, int verticalMode);
void dialogLayoutApply(DialogLayout *layout);
void dialogLayoutDestroy(DialogLayout *layout);

// ---- File dialogs and associations -------------------------------------------------------

// filter: description and pattern pairs separated by NUL, ended by two NULs.
// path (at least 256 bytes) gives the start and receives the choice; the
// current directory is restored afterwards. path on success, else null.
char *fileOpenSaveDialog(HWND owner, const char *filter, char *path, int save);
// Test hook: stands in for GetOpenFileNameW / GetSaveFileNameW (null: those).
typedef BOOL (*WinFileDialogFn)(OPENFILENAMEW *ofn, int save);
void winSetFileDialogForTest(WinFileDialogFn fn);
// "HKEY_CLASSES_ROOT\<ext>" = "<ext without dot>_auto_file", and its
// "shell\<verb>\command" = "\"<this program>\" <arguments>".
void registerFileAssociation(const char *verb, const char *extension, const char *arguments);
void registerFileAssociationDefaultArgs(const char *verb, const char *extension);

// ---- PATH --------------------------------------------------------------------------------

// Substring tests, case ignored, both in backslash form.
int userPathContains(const char *dir);
int processPathContains(const char *dir);
// Puts dir first or last in the user's PATH unless an entry equals it.
void addToUserPath(const char *dir, int atFront);
void addToProcessPath(const char *dir);

// ---- Accessibility shortcut keys ------------------------------------------------------

enum {
	ACCESSIBILITY_STARTUP = 0,
	ACCESSIBILITY_RESTORE_AT_EXIT = 1,
	ACCESSIBILITY_RESTORE = 2,
	ACCESSIBILITY_SWITCH_OFF = 3,
};
void accessibilityShortcutsControl(int mode);
void accessibilityShortcutsRestore(void); // mode 1
// Test hooks: the SystemParametersInfoW stand-in (null: the system's), and
// forgetting the state as a crashed run would.
typedef BOOL (*WinSystemParametersFn)(UINT action, UINT param, void *data, UINT winIni);
void accessibilitySetSystemParametersForTest(WinSystemParametersFn fn);
void accessibilityForgetStateForTest(void);

// ---- Scroll bars (one scrollable window at a time) --------------------------------

void scrollSetPageToClient(HWND hwnd);
void scrollSetContentSize(HWND hwnd, int width, int height);
void scrollOnSize(HWND hwnd, int sizeType, int cx, int cy);
int scrollOnHScroll(HWND hwnd, int code);
int scrollOnVScroll(HWND hwnd, int code);
// The position a scroll code leads to on bar (SB_HORZ / SB_VERT); -1 for
// other codes.
int scrollNewPosition(HWND hwnd, int bar, int code);
void scrollBy(HWND hwnd, int bar, int position);

// ---- Other -------------------------------------------------------------------------------

// False (after a message box) when the game data files are missing; true
// at once in print-only mode and in production mode.
int checkRequiredDataFiles(void);

#ifdef __cplusplus
}
#endif
