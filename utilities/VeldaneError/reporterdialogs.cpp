// The reporter's dialogs, tray icon and menu (see reporterdialogs.h).
#include "reporterdialogs.h"

#include <psapi.h>

#include <string.h>

#include "assertdialog.h"
#include "estring.h"
#include "faststring.h"
#include "harvest.h"
#include "quickprintf.h"
#include "reporteroptions.h"
#include "reportertexts.h"
#include "reportertracker.h"
#include "stringutil.h"
#include "sysutil.h"
#include "timing.h"
#include "ui.h"
#include "memtrack.h"
#include "utf8.h"
#include "utf8dup.h"
#include "utf8wrappers.h"
#include "winesupport.h"
#include "workerthread.h"

// Creates and serves the reporter's dialogs: the developer window, the description dialog, the
// process chooser, the closing questions and the tray icon. The modeless ones live in static
// handles that are NULL until created, and the update functions do nothing without them. The
// description passes to the waiting main thread through a text buffer and a state byte, written in
// that order. The chooser leaves its result in globals, and chooseProcess reports whether they
// hold a process. Text is kept as UTF-8 and converted to UTF-16 where it meets the Windows calls.
static HWND sDescription;
static HWND sDeveloper;
static char *sDeveloperText; // EString
static char sDescriptionText[REPORTER_DESCRIPTION_SIZE];
// Stays 0 until the user answers, then holds the UI_DESCRIPTION_ state. Volatile because the main
// thread polls it.
static volatile uint8_t sDescriptionDone; // UI thread
static ReporterDialogBoxFn sMessageBoxForTest;

HWND uiDescriptionWindow(void) { return sDescription; }

HWND uiDeveloperWindow(void) { return sDeveloper; }

void reporterDialogsSetMessageBoxForTest(ReporterDialogBoxFn fn) { sMessageBoxForTest = fn; }

static HINSTANCE module(void) { return GetModuleHandleW(NULL); }

// A NULL window is skipped, which lets callers pass on what GetDlgItem returns for a missing item
// or dialog. A NULL text clears the window's text.
static void setText(HWND window, const char *text)
{
	if (!window)
		return;
	wchar_t *wide = UTF8ToWideStrDup(text ? text : "");
	SetWindowTextW(window, wide ? wide : L"");
	hkFree(wide);
}

static void setItemText(HWND dialog, int id, const char *text) { setText(GetDlgItem(dialog, id), text); }

// The translated text into the item.
static void setItemTr(HWND dialog, int id, const char *english) { setItemText(dialog, id, reporterText(english)); }

static int messageBox(HWND owner, const char *text, const char *caption, UINT type)
{
	// With a replacement set no box appears, so a test is not blocked by a modal window.
	if (sMessageBoxForTest)
		return sMessageBoxForTest(owner, text, caption, type);
	wchar_t *wText = UTF8ToWideStrDup(text);
	wchar_t *wCaption = UTF8ToWideStrDup(caption);
	int result = MessageBoxW(owner, wText, wCaption, type);
	hkFree(wText);
	hkFree(wCaption);
	return result;
}

// Converts UTF-16 to UTF-8 and stops before the first character that does not fit whole. The
// result is terminated, and the return value counts its bytes without the terminator. With size 4,
// "a" takes 1 byte and "é" 2, making 3; a following "€" would need 3 more and is dropped, so 3 is
// returned.
int copyCutUtf8(char *out, int size, const wchar_t *text)
{
	if (!out || size <= 0)
		return 0;
	int used = 0;
	for (const wchar_t *p = text ? text : L""; *p;) {
		uint32_t c = (uint16_t)*p++;
		// Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
		// 0x1F600. Looking at the next unit stays within the string, as at the end it is the
		// terminator and fails the range test.
		if (c >= 0xD800 && c < 0xDC00 && *p >= 0xDC00 && *p < 0xE000)
			c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)*p++ - 0xDC00);
		char bytes[4];
		int n;
		if (c < 0x80) {
			bytes[0] = (char)c;
			n = 1;
		} else if (c < 0x800) {
			// The lead byte carries the high bits and each following byte six more: U+00E9 becomes
			// C3 A9, and in the next branch U+20AC becomes E2 82 AC.
			bytes[0] = (char)(0xC0 | (c >> 6));
			bytes[1] = (char)(0x80 | (c & 0x3F));
			n = 2;
		} else if (c < 0x10000) {
			bytes[0] = (char)(0xE0 | (c >> 12));
			bytes[1] = (char)(0x80 | ((c >> 6) & 0x3F));
			bytes[2] = (char)(0x80 | (c & 0x3F));
			n = 3;
		} else {
			bytes[0] = (char)(0xF0 | (c >> 18));
			bytes[1] = (char)(0x80 | ((c >> 12) & 0x3F));
			bytes[2] = (char)(0x80 | ((c >> 6) & 0x3F));
			bytes[3] = (char)(0x80 | (c & 0x3F));
			n = 4;
		}
		// One byte of size is reserved for the terminator.
		if (used + n > size - 1)
			break;
		memcpy(out + used, bytes, n);
		used += n;
	}
	out[used] = 0;
	return used;
}

// The item's text as UTF-8 into out (size bytes), cut at a whole character.
static void getItemUtf8(HWND dialog, int id, char *out, int size)
{
	HWND item = GetDlgItem(dialog, id);
	int length = item ? GetWindowTextLengthW(item) : 0;
	// Zeroed memory with room for the terminator, so a missing item reads as an empty text.
	wchar_t *wide = (wchar_t *)hkCalloc(length + 1, sizeof(wchar_t));
	if (wide && item)
		GetWindowTextW(item, wide, length + 1);
	copyCutUtf8(out, size, wide);
	hkFree(wide);
}

// ---- the developer window -----------------------------------------------------------------

void ticketAddress(char *buf, int size, int uniqueId)
{
	const char *host = reporterTrackerHost();
	quick_sprintf(buf, size, "http://%s/detail?id=%d", host && host[0] ? host : "localhost", uniqueId);
}

static const char *findNoCase(const char *text, const char *word)
{
	size_t n = strlen(word);
	for (const char *p = text; *p; p++) {
		if (fast_strnicmp(p, word, n) == 0)
			return p;
	}
	return NULL;
}

// Rebuilds the whole text from scratch: the ticket part, the assert text with its process id part
// moved to the end, then the server's response if there is one. An id of 0 means that no ticket
// has been given yet.
void buildDeveloperText(char **estr, int uniqueId, const char *ticketHost, const char *assertText,
	const char *responseText)
{
	estrCopy2(estr, "");
	if (uniqueId) {
		estrConcatf(estr, "ErrorTracker ID: %d\nhttp://%s/detail?id=%d\n\n", uniqueId,
			ticketHost && ticketHost[0] ? ticketHost : "localhost", uniqueId);
	} else {
		estrConcatf(estr, "-- No ErrorTracker ID Yet --\n\n");
	}
	const char *text = assertText ? assertText : "---";
	// "Process ID:" up to its line break and the empty lines behind it go last.
	const char *found = findNoCase(text, "Process ID:");
	// Without the word, or without a line break behind it, the text is used in its own order.
	const char *lineEnd = found ? strchr(found, '\n') : NULL;
	if (lineEnd) {
		const char *split = lineEnd + 1;
		// Steps over empty lines with either kind of line break, two characters for "\r\n" and one
		// for "\n".
		while (*split == '\n' || (*split == '\r' && split[1] == '\n'))
			split += *split == '\r' ? 2 : 1;
		// Everything before split moves behind the rest, including lines ahead of the process id.
		// "A\nProcess ID: 5\n\nB" becomes "BA\nProcess ID: 5\n\n".
		estrConcatf(estr, "%s", split);
		estrConcatf(estr, "%.*s", (int)(split - text), text);
	} else {
		estrConcatf(estr, "%s", text);
	}
	if (responseText && responseText[0])
		estrConcatf(estr, "%s", responseText);
}

// Windows edit controls break lines at "\r\n". A "\n" that already has its "\r" is left as it is,
// so "a\nb\r\n" becomes "a\r\nb\r\n". The caller's string is destroyed and replaced.
static void crlf(char **estr)
{
	char *out = NULL;
	estrCopy2(&out, "");
	for (const char *p = *estr; *p; p++) {
		// The test for the first character comes before p[-1], which would otherwise read ahead of
		// the string.
		if (*p == '\n' && (p == *estr || p[-1] != '\r'))
			estrConcatChar(&out, '\r', 1);
		estrConcatChar(&out, *p, 1);
	}
	estrDestroy(estr);
	*estr = out;
}

void updateDeveloperText(void)
{
	if (!sDeveloper)
		return;
	// The finished text stays in sDeveloperText, where the copy button takes it from.
	buildDeveloperText(&sDeveloperText, gReporterTracker.getUniqueID(), reporterTrackerHost(),
		harvestGetString("assertbuf", "---"), gReporterTracker.getResponseText());
	crlf(&sDeveloperText);
	setItemText(sDeveloper, IDC_DEV_DETAILS, sDeveloperText);
	setItemText(sDeveloper, IDC_DEV_EXECUTABLE, harvestGetString("executablename", "--"));
	setItemText(sDeveloper, IDC_DEV_MESSAGE, harvestGetString("errortext", "--"));
}

// The programmer's choice; once it ended the process, the actions are
// disabled and the reporter's windows close.
static void processAction(int choice)
{
	programmerAction(choice);
	if (gProcessDone) {
		disableProcessActions();
		// Posted, not sent, so that the button's handler returns before closeReporter runs.
		PostMessageW(uiProgressWindow(), WM_CLOSE_REPORTER, 0, 0);
	}
}

static INT_PTR CALLBACK developerProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
	if (message == WM_INITDIALOG)
		return TRUE;
	if (message != WM_COMMAND)
		return FALSE;
	switch (LOWORD(wParam)) {
	case IDC_DEV_DEBUG: processAction(0); return TRUE;
	case IDC_DEV_IGNORE: processAction(1); return TRUE;
	case IDC_DEV_TERMINATE: processAction(2); return TRUE;
	case IDC_DEV_REPORT: processAction(3); return TRUE;
	case IDC_DEV_REMOTE_DEBUGGER:
		logHighlight("Running Remote Debugger...");
		startRemoteDebugger();
		return TRUE;
	case IDC_DEV_VISIT:
		// The address is built from the ticket id, so there is nothing to open while the id is 0.
		if (gReporterTracker.getUniqueID()) {
			char address[1024];
			logHighlight("Visiting ErrorTracker...");
			ticketAddress(address, sizeof(address), gReporterTracker.getUniqueID());
			shellOpenFile(address);
		} else {
			logError("No ErrorTracker Info!");
		}
		return TRUE;
	case IDC_DEV_COPY:
		if (sDeveloperText && sDeveloperText[0]) {
			logHighlight("Copy to Clipboard...");
			winCopyToClipboard(sDeveloperText);
		} else {
			logHighlight("Skipped copy to Clipboard (nothing to copy)");
		}
		return TRUE;
	case IDC_DEV_EXPLAIN:
		// The description dialog is created hidden, and the mode that opens this window does not
		// show it; this button does, and is then disabled.
		if (sDescription)
			ShowWindow(sDescription, SW_SHOW);
		EnableWindow(GetDlgItem(window, IDC_DEV_EXPLAIN), FALSE);
		return TRUE;
	case IDCANCEL:
		// The close box acts as the progress window's cancel button.
		PostMessageW(uiProgressWindow(), WM_COMMAND, IDC_PROGRESS_CANCEL, 0);
		return TRUE;
	}
	return FALSE;
}

// Opens the window once; later calls return at once. It has to run on the UI thread, which
// dispatches its messages.
void openDeveloperWindow(void)
{
	if (sDeveloper)
		return;
	// sDeveloper is still NULL while developerProc handles WM_INITDIALOG, so the filling is done
	// after this call and not in the procedure.
	sDeveloper = CreateDialogParamW(module(), MAKEINTRESOURCEW(IDD_DEVELOPER), uiProgressWindow(), developerProc, 0);
	if (!sDeveloper)
		return;
	wchar_t caption[256];
	GetWindowTextW(sDeveloper, caption, 256);
	char *captionUtf8 = WideToUTF8StrDup(caption);
	char date[128];
	timeMakeLocalDateString(date, sizeof(date));
	char *full = NULL;
	// The caption from the dialog resource is kept, with the local date added in brackets.
	estrPrintf(&full, "%s [%s]", captionUtf8 ? captionUtf8 : "", date);
	setText(sDeveloper, full);
	estrDestroy(&full);
	hkFree(captionUtf8);
	updateDeveloperText();
	// The process may have ended before this window existed, when disableProcessActions had no
	// buttons to disable.
	if (gProcessDone)
		disableProcessActions();
	placeLeftOf(sDeveloper, uiProgressWindow());
	// Shown without taking the focus from the window the user is working in.
	ShowWindow(sDeveloper, SW_SHOWNOACTIVATE);
}

void disableProcessActions(void)
{
	if (!sDeveloper)
		return;
	static const int ids[] = {IDC_DEV_DEBUG, IDC_DEV_IGNORE, IDC_DEV_TERMINATE, IDC_DEV_REPORT};
	for (int id : ids)
		EnableWindow(GetDlgItem(sDeveloper, id), FALSE);
}

void disableExplainButton(void)
{
	// Under the porting layer uiThreadBody returns before any of these dialogs is created.
	if (IsUsingCider() || !sDeveloper)
		return;
	EnableWindow(GetDlgItem(sDeveloper, IDC_DEV_EXPLAIN), FALSE);
}

void setProgressCaption(void)
{
	HWND progress = uiProgressWindow();
	if (!progress)
		return;
	char caption[128];
	quick_sprintf(caption, sizeof(caption), "VeldaneError PID:%d ETID:%d", gWqProcessId,
		gReporterTracker.getUniqueID());
	setText(progress, caption);
	// Each call puts the cancel label back, also when it comes through updateAnswerTexts.
	// setCloseButtonText must therefore follow the last caption update for "Close" to stay.
	setItemTr(progress, IDC_PROGRESS_CANCEL, "Cancel Error Report");
}

void setCloseButtonText(void)
{
	if (IsUsingCider() || !uiProgressWindow())
		return;
	setItemTr(uiProgressWindow(), IDC_PROGRESS_CANCEL, "Close");
}

// Brings the ticket id and the server's response into all windows that show them. It can be called
// again whenever the tracker's answer changes.
void updateAnswerTexts(void)
{
	if (gSkipUserInput || IsUsingCider() || !uiProgressWindow())
		return;
	updateDeveloperText();
	char id[32];
	int uniqueId = gReporterTracker.getUniqueID();
	if (uniqueId)
		quick_sprintf(id, sizeof(id), "%d", uniqueId);
	else
		strcpy(id, "Unknown");
	// With no description dialog GetDlgItem finds no item, and setText skips it.
	setItemText(sDescription, IDC_DESC_TICKET, id);
	setProgressCaption();
}

// ---- the description dialog ----------------------------------------------------------------

static INT_PTR CALLBACK descriptionProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
	// Once closing has begun the answer no longer changes.
	if (gRunClosing)
		return FALSE;
	if (message == WM_INITDIALOG)
		return TRUE;
	if (message != WM_COMMAND)
		return FALSE;
	int id = LOWORD(wParam);
	if (id != IDOK && id != IDCANCEL)
		return FALSE;
	// The text is read only on submit; cancelling does not store what was typed.
	if (id == IDOK)
		getItemUtf8(window, IDC_DESC_TEXT, sDescriptionText, sizeof(sDescriptionText));
	if (sDeveloper)
		EnableWindow(GetDlgItem(sDeveloper, IDC_DEV_EXPLAIN), FALSE);
	// The dialog is modeless, so it is hidden and not ended with EndDialog. It stays alive, and
	// updateAnswerTexts can still write the ticket id into it.
	ShowWindow(window, SW_HIDE);
	// Set last: uiWaitForDescription copies the text as soon as it sees the submitted state, so
	// the buffer must be complete by then.
	sDescriptionDone = id == IDOK ? UI_DESCRIPTION_SUBMITTED : UI_DESCRIPTION_CANCELLED;
	return TRUE;
}

// Creates the dialog hidden, as a child of the reporter's progress window in ownership.
// showWindowsOfMode shows it for customers, the explain button for developers. Returns NULL when
// it cannot be created.
HWND createDescriptionDialog(HWND progressWindow)
{
	sDescription =
		CreateDialogParamW(module(), MAKEINTRESOURCEW(IDD_DESCRIPTION), progressWindow, descriptionProc, 0);
	if (!sDescription)
		return NULL;
	placeCentered(sDescription);
	setItemTr(sDescription, IDCANCEL, "Cancel");
	setItemTr(sDescription, IDOK, "Submit");
	setItemTr(sDescription, IDC_DESC_INTRO,
		"Oops! Your Veldane Application has crashed. To help us out, please indicate what was going on at the "
		"time of the crash, while we gather information.");
	setItemTr(sDescription, IDC_DESC_GROUP, "Details");
	setText(sDescription, reporterText("VeldaneError: Oops!"));
	setItemTr(sDescription, IDC_DESC_TICKET, "Requesting...");
	// The dialog keeps what fits the description.
	SendDlgItemMessageW(sDescription, IDC_DESC_TEXT, EM_SETLIMITTEXT, 0, 0);
	ShowWindow(sDescription, SW_HIDE);
	return sDescription;
}

const char *getDescription(void) { return sDescriptionText; }

bool isDescriptionDone(void) { return sDescriptionDone != 0; }

int descriptionState(void) { return sDescriptionDone; }

// ---- the process chooser ----------------------------------------------------------------

int gChosenProcessId = -1;
char gChosenProcessName[261];
char gReporterToolsDir[260] = "c:\\Veldane\\tools\\bin";
// -1 means not yet checked; isGameProcess then stores 0 or 1 and keeps it. A later change of
// gReporterToolsDir has no effect until isGameProcessResetForTest.
static int sDevelopmentMachine = -1;
static char sChooserDescription[2048];

// The family's game clients and launcher.
static const char *const sGameExecutables[] = {
	"VeldaneClient.exe",
	"VeldaneClientFD.exe",
	"VeldaneGame.exe",
	"VeldaneLauncher.exe",
};

void isGameProcessResetForTest(void) { sDevelopmentMachine = -1; }

// On a machine that has the tools directory every process counts. Elsewhere the name must equal
// one of the listed executables, and NULL matches none.
bool isGameProcess(const char *exeName)
{
	if (sDevelopmentMachine < 0) {
		DWORD attributes = GetFileAttributes_UTF8(gReporterToolsDir);
		// A plain file of that name does not count; it has to be a directory.
		sDevelopmentMachine = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
	}
	if (sDevelopmentMachine)
		return true;
	for (const char *game : sGameExecutables) {
		if (exeName && fast_stricmp(exeName, game) == 0)
			return true;
	}
	return false;
}

// Adds a row such as "1234 - VeldaneGame.exe" for each matching process. chooserProc relies on
// this form when it takes the name from the row, so the separator must stay the same in both
// places.
void fillProcessList(HWND listBox)
{
	DWORD ids[1024];
	DWORD bytes = 0;
	if (!EnumProcesses(ids, sizeof(ids), &bytes))
		return;
	// EnumProcesses reports bytes: 400 bytes of 4-byte ids make 100 processes. Ids beyond the
	// array's 1024 are not returned.
	int count = (int)(bytes / sizeof(DWORD));
	for (int i = 0; i < count; i++) {
		if (ids[i] == GetCurrentProcessId())
			continue;
		HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
		// Processes that this user may not open are left out of the list.
		if (!process)
			continue;
		HMODULE first;
		DWORD needed;
		wchar_t name[MAX_PATH];
		// The first module of a process is its executable, so room for one handle is enough.
		if (EnumProcessModules(process, &first, sizeof(first), &needed) &&
			GetModuleBaseNameW(process, first, name, MAX_PATH)) {
			char *utf8 = WideToUTF8StrDup(name);
			if (utf8 && isGameProcess(utf8)) {
				char item[MAX_PATH + 32];
				quick_sprintf(item, sizeof(item), "%d - %s", (int)ids[i], utf8);
				wchar_t *wide = UTF8ToWideStrDup(item);
				// The returned row is used for the id because a sorted list box may insert the
				// text anywhere.
				LRESULT index = SendMessageW(listBox, LB_ADDSTRING, 0, (LPARAM)wide);
				if (index >= 0)
					SendMessageW(listBox, LB_SETITEMDATA, (WPARAM)index, (LPARAM)ids[i]);
				hkFree(wide);
			}
			hkFree(utf8);
		}
		CloseHandle(process);
	}
}

static INT_PTR CALLBACK chooserProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
	if (message == WM_INITDIALOG) {
		placeCentered(window);
		setText(window, reporterText("Veldane Error: Choose Process"));
		setItemTr(window, IDC_CHOOSER_INTRO,
			"Choose a Veldane Process that you consider to be stalled or frozen, and push Send. It will gather "
			"and send data back to Veldane which will help us solve this issue. Thank you.");
		setItemTr(window, IDCANCEL, "Quit");
		setItemTr(window, IDOK, "Send");
		setItemTr(window, IDC_CHOOSER_DETAILS, "Details");
		setItemTr(window, IDC_CHOOSER_PROCESSES, "Processes");
		fillProcessList(GetDlgItem(window, IDC_CHOOSER_LIST));
		return TRUE;
	}
	if (message != WM_COMMAND)
		return FALSE;
	if (LOWORD(wParam) == IDOK) {
		HWND list = GetDlgItem(window, IDC_CHOOSER_LIST);
		LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
		// Without a selection gChosenProcessId keeps its value. The dialog still ends with 1, and
		// chooseProcess then returns false if that value is -1.
		if (selected != LB_ERR) {
			gChosenProcessName[0] = 0;
			gChosenProcessId = (int)SendMessageW(list, LB_GETITEMDATA, (WPARAM)selected, 0);
			// LB_GETITEMDATA gives LB_ERR, which is -1, on failure, the same value that stands for
			// no process.
			if (gChosenProcessId != -1) {
				LRESULT length = SendMessageW(list, LB_GETTEXTLEN, (WPARAM)selected, 0);
				wchar_t *item = (wchar_t *)hkCalloc(length + 1, sizeof(wchar_t));
				SendMessageW(list, LB_GETTEXT, (WPARAM)selected, (LPARAM)item);
				// The name starts behind the first " - ", so "1234 - My - App.exe" gives "My -
				// App.exe". Later separators belong to the name.
				for (const wchar_t *p = item; p && p[0]; p++) {
					if (p[0] == L' ' && p[1] == L'-' && p[2] == L' ') {
						copyCutUtf8(gChosenProcessName, sizeof(gChosenProcessName), p + 3);
						break;
					}
				}
				hkFree(item);
			}
		}
		getItemUtf8(window, IDC_CHOOSER_DESCRIPTION, sChooserDescription, sizeof(sChooserDescription));
		EndDialog(window, 1);
		return TRUE;
	}
	if (LOWORD(wParam) == IDCANCEL) {
		EndDialog(window, 2);
		return TRUE;
	}
	return FALSE;
}

const char *chooserDescription(void) { return sChooserDescription; }

// Only Send ends the dialog with 1. Quit gives 2 and a dialog that cannot be created gives 0 or
// -1, so both return false.
bool chooseProcess(void)
{
	INT_PTR result = DialogBoxParamW(module(), MAKEINTRESOURCEW(IDD_CHOOSER), NULL, chooserProc, 0);
	return result == 1 && gChosenProcessId != -1;
}

// ---- the thank-you box and the programmer question ------------------------------------------

static INT_PTR CALLBACK thankYouProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
	if (message == WM_INITDIALOG) {
		char id[32];
		quick_sprintf(id, sizeof(id), "%d", gReporterTracker.getUniqueID());
		setItemText(window, IDC_THANKS_TICKET, id);
		placeCentered(window);
		return TRUE;
	}
	if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
		EndDialog(window, LOWORD(wParam));
		return TRUE;
	}
	return FALSE;
}

void showThankYou(void)
{
	// The thank-you dialog shows the ticket id, so without one a plain message takes its place.
	if (gReporterTracker.getUniqueID())
		DialogBoxParamW(module(), MAKEINTRESOURCEW(IDD_THANK_YOU), uiProgressWindow(), thankYouProc, 0);
	else
		messageBox(uiProgressWindow(), reporterText("No error ticket ID found. Please try again later."),
			"Veldane Error", MB_OK);
}

static INT_PTR CALLBACK waitProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
	if (message == WM_INITDIALOG) {
		placeCentered(window);
		setItemText(window, IDC_WAIT_RESPONSE, gReporterTracker.getResponseText());
		return TRUE;
	}
	if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
		EndDialog(window, LOWORD(wParam));
		return TRUE;
	}
	return FALSE;
}

// True means that the window must stay open: cancelPressed closes the reporter only on false. The
// question is asked only when a programmer is required, the process has not ended and the mode is
// neither stalled nor customer.
bool confirmClose(void)
{
	if (gProcessDone || isStalledMode() || isCustomerMode())
		return false;
	if (!programmerRequired())
		return false;
	INT_PTR answer =
		DialogBoxParamW(module(), MAKEINTRESOURCEW(IDD_WAIT_FOR_PROGRAMMER), uiProgressWindow(), waitProc, 0);
	// Only OK allows closing. A dialog that fails to open gives another value and so also keeps
	// the reporter open.
	return answer != IDOK;
}

// ---- the fatal error box --------------------------------------------------------------------

static void showFatalText(void *, void *data, WTCmdPacket *)
{
	// The command's data is the queued pointer and not the characters, hence the extra
	// indirection. This handler owns the string and destroys it after the box is closed.
	char *text = *(char **)data;
	messageBox(NULL, text, reporterText("Fatal Error"), MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL);
	estrDestroy(&text);
}

void showFatalErrorBox(const char *errorText, const char *details)
{
	char *text = NULL;
	if (details && details[0])
		estrPrintf(&text, "%s: %s\r\n\r\n%s: %s", reporterText("Fatal Error"), errorText ? errorText : "",
			reporterText("Technical Details"), details);
	else
		estrPrintf(&text, "%s: %s", reporterText("Fatal Error"), errorText ? errorText : "");
	WorkerThread *worker = wtCreate(16, 16, NULL, "ClientErrorThread", 0);
	wtRegisterCmdDispatch(worker, 3, showFatalText);
	wtSetThreaded(worker, 1, 0, 0);
	wtStart(worker, 0);
	// The number 3 must match the one registered above for showFatalText to run. The string is
	// handed over here and is not destroyed in this function.
	wtQueueCmd(worker, 3, &text, sizeof(text));
	wtFlush(worker, 1);
	wtDestroy(worker);
}

// ---- the tray icon ----------------------------------------------------------------------------

static NOTIFYICONDATAW sTray;
static NOTIFYICONDATAW sTrayAdded;
static bool sTrayShown;

const NOTIFYICONDATAW *trayIconAdded(void) { return &sTrayAdded; }

void addTrayIcon(HWND owner)
{
	memset(&sTray, 0, sizeof(sTray));
	sTray.cbSize = sizeof(sTray);
	sTray.hWnd = owner;
	sTray.uID = ID_TRAY_ICON;
	sTray.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
	// Mouse events on the icon reach progressProc as this message, with the mouse message in
	// lParam.
	sTray.uCallbackMessage = WM_TRAY_NOTIFY;
	sTray.hIcon = LoadIconW(module(), MAKEINTRESOURCEW(1));
	UTF8ToWideStrConvert("VeldaneError", sTray.szTip, ARRAYSIZE(sTray.szTip));
	sTray.uTimeout = 10000;
	// Only with NIF_INFO does the icon bring up a balloon; deferred and stalled runs start without
	// one.
	if (!gDeferred && !isStalledMode()) {
		sTray.uFlags |= NIF_INFO;
		UTF8ToWideStrConvert("Gathering crash data, please wait...", sTray.szInfo, ARRAYSIZE(sTray.szInfo));
		UTF8ToWideStrConvert("Veldane Error Handler", sTray.szInfoTitle, ARRAYSIZE(sTray.szInfoTitle));
		sTray.dwInfoFlags = NIIF_INFO;
	}
	// Copied before the balloon text is cleared below, so trayIconAdded still shows what was
	// added.
	sTrayAdded = sTray;
	sTrayShown = Shell_NotifyIconW(NIM_ADD, &sTray) != 0;
	// Later changes show no balloon.
	sTray.szInfo[0] = 0;
}

// May be called repeatedly: closeReporter, the end of the message loop and uiStopForTest all do
// so, and only the first call after a successful add deletes the icon.
void removeTrayIcon(void)
{
	if (!sTrayShown)
		return;
	sTrayShown = false;
	Shell_NotifyIconW(NIM_DELETE, &sTray);
}

// ---- tests ----------------------------------------------------------------------------------

void reporterDialogsResetForTest(void)
{
	// The handles are only forgotten, not destroyed. uiStopForTest calls this after waiting for
	// the UI thread, whose windows end with it.
	sDescription = NULL;
	sDeveloper = NULL;
	estrDestroy(&sDeveloperText);
	sDescriptionText[0] = 0;
	sDescriptionDone = 0;
	gChosenProcessId = -1;
	gChosenProcessName[0] = 0;
	sChooserDescription[0] = 0;
	memset(&sTrayAdded, 0, sizeof(sTrayAdded));
}
