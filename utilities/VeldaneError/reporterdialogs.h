// The reporter's dialogs besides the progress window: the developer window
// (101), the description dialog (102), the process chooser (105), the
// thank-you box (108), the wait-for-a-programmer question (109), the fatal
// error box and the tray icon with its menu (104). Every text of the user
// text lists is shown translated.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <stdint.h>

enum {
	IDD_DEVELOPER = 101,
	IDD_DESCRIPTION = 102,
	IDM_TRAY = 104,
	IDD_CHOOSER = 105,
	IDD_THANK_YOU = 108,
	IDD_WAIT_FOR_PROGRAMMER = 109,

	// developer window
	IDC_DEV_DETAILS = 1007,
	IDC_DEV_DEBUG = 1008,
	IDC_DEV_REMOTE_DEBUGGER = 1009,
	IDC_DEV_TERMINATE = 1010,
	IDC_DEV_VISIT = 1011,
	IDC_DEV_COPY = 1012,
	IDC_DEV_IGNORE = 1013,
	IDC_DEV_EXPLAIN = 1014,
	IDC_DEV_EXECUTABLE = 1015,
	IDC_DEV_MESSAGE = 1016,
	IDC_DEV_REPORT = 1017,
	// description dialog
	IDC_DESC_TEXT = 1007,
	IDC_DESC_TICKET = 1008,
	IDC_DESC_GROUP = 1018,
	IDC_DESC_INTRO = 1020,
	// process chooser
	IDC_CHOOSER_DESCRIPTION = 1007,
	IDC_CHOOSER_LIST = 1010,
	IDC_CHOOSER_INTRO = 1017,
	IDC_CHOOSER_DETAILS = 1018,
	IDC_CHOOSER_PROCESSES = 1019,
	// thank-you box and the programmer question
	IDC_THANKS_TICKET = 1007,
	IDC_WAIT_RESPONSE = 1011,

	ID_TRAY_ICON = 200,
	ID_TRAY_TITLE = 40003,
};

// The description dialog holds at most this many bytes of UTF-8.
#define REPORTER_DESCRIPTION_SIZE 1024

// ---- UI thread -----------------------------------------------------------------

// Creates the description dialog owned by the progress window, centred,
// hidden, with its translated texts (the UI thread at start-up).
HWND createDescriptionDialog(HWND progressWindow);
HWND uiDescriptionWindow(void);
HWND uiDeveloperWindow(void);
// Creates and shows the developer window (once).
void openDeveloperWindow(void);
void updateDeveloperText(void);
// The crash details text as updateDeveloperText builds it (before the line
// breaks become CRLF); the ticket host is the plain web address.
void buildDeveloperText(char **estr, int uniqueId, const char *ticketHost, const char *assertText,
	const char *responseText);
// "http://<host>/detail?id=<id>" of the Razir Oderure host.
void ticketAddress(char *buf, int size, int uniqueId);
// After the Razir Oderure's answer: the details, the ticket id ("%d" or
// "Unknown") in the description dialog and the caption.
void updateAnswerTexts(void);
void setProgressCaption(void);
void setCloseButtonText(void);
void disableProcessActions(void);
void disableExplainButton(void);
// Before closing by the user: true keeps the reporter open.
bool confirmClose(void);

// ---- the description -------------------------------------------------------------

// The user's description (UTF-8, at most 1023 bytes, never a cut character)
// and whether the dialog was submitted or cancelled.
const char *getDescription(void);
bool isDescriptionDone(void);
enum { UI_DESCRIPTION_NONE, UI_DESCRIPTION_SUBMITTED, UI_DESCRIPTION_CANCELLED };
// UI_DESCRIPTION_NONE until the dialog was submitted or cancelled.
int descriptionState(void);
// Copies UTF-16 text into a UTF-8 buffer of size bytes, cut at the last whole
// character that fits (size - 1 bytes at most); the bytes written.
int copyCutUtf8(char *out, int size, const wchar_t *text);

// ---- stalled mode -------------------------------------------------------------

// Runs the process chooser (dialog 105, no owner); true when a process was
// chosen (gChosenProcessId, gChosenProcessName; the description typed in
// chooserDescription, at most 2047 bytes).
bool chooseProcess(void);
const char *chooserDescription(void);
extern int gChosenProcessId;          // -1 until chosen
extern char gChosenProcessName[261];
// Lists "%d - %s" (id, name) of the processes isGameProcess accepts.
void fillProcessList(HWND listBox);
bool isGameProcess(const char *exeName);
// The development tools directory ("c:\Veldane\tools\bin"): where it
// exists, the chooser lists every process.
extern char gReporterToolsDir[260];
void isGameProcessResetForTest(void);
// Dialog 108 with the ticket id, or the "No error ticket ID" box.
void showThankYou(void);

// ---- fatal error box and tray icon ------------------------------------------

// "%s: %s\r\n\r\n%s: %s" (or "%s: %s" without details) in a system-modal
// warning box on the worker "ClientErrorThread"; returns once it closed.
void showFatalErrorBox(const char *errorText, const char *details);
void addTrayIcon(HWND owner);
void removeTrayIcon(void);
// The record of the last addTrayIcon, as it was added (tests).
const NOTIFYICONDATAW *trayIconAdded(void);

// Tests: replaces MessageBox (null: the real one).
typedef int (*ReporterDialogBoxFn)(HWND owner, const char *text, const char *caption, UINT type);
void reporterDialogsSetMessageBoxForTest(ReporterDialogBoxFn fn);
// Tests: forgets the windows and flags.
void reporterDialogsResetForTest(void);
