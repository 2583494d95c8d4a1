// The reporter's UI thread, progress window, closing and end-of-run rules
// (see progresswindow.h).
#include "progresswindow.h"

#include <commctrl.h>
#include <wine/exception.h>

#include <stdarg.h>
#include <string.h>

#include "errorprogressdlg.h"
#include "estring.h"
#include "faststring.h"
#include "harvest.h"
#include "portingui.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "reportertexts.h"
#include "reportertracker.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"
#include "ui.h"
#include "winesupport.h"

// Runs the reporter's windows on a thread of their own while the main thread polls shared flags.
// startUiThread leads to uiThreadBody, which creates the progress and description windows, sets
// gUiWindowReady and dispatches messages until a quit message arrives. Closing requests from the
// buttons, the tray menu and the end of the run meet in closeReporter, where gRunClosing lets only
// the first one through. gUiEnded tells the polling loops in finishUi and uiWaitForDescription
// that no window is left to answer.
static DWORD sUiThreadId;
static HANDLE sUiThread;

DWORD uiThreadId(void) { return sUiThreadId; }

// ---- the progress window -------------------------------------------------------------------

static void showProgressAndDeveloper(void)
{
	ShowWindow(uiProgressWindow(), SW_SHOW);
	if (uiDeveloperWindow())
		ShowWindow(uiDeveloperWindow(), SW_SHOWNOACTIVATE);
}

static void cancelPressed(void)
{
	if (!confirmClose())
		closeReporter();
}

static void showWindowsOfMode(void)
{
	if (isStalledMode()) {
		ShowWindow(uiProgressWindow(), SW_SHOW);
		// The cancel command makes descriptionProc hide its dialog and record a cancelled state,
		// so uiWaitForDescription finds an answer and does not wait in this mode.
		if (uiDescriptionWindow())
			SendMessageW(uiDescriptionWindow(), WM_COMMAND, IDCANCEL, 0);
	} else if (reportsThroughMachineMonitor()) {
		// the machine monitor shows the report
	} else if (isCustomerMode()) {
		if (uiDescriptionWindow())
			ShowWindow(uiDescriptionWindow(), SW_SHOW);
	} else {
		logDetail("Switching to Internal Mode...");
		ShowWindow(uiProgressWindow(), SW_SHOW);
		openDeveloperWindow();
	}
}

static INT_PTR CALLBACK progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	switch (message) {
	case WM_INITDIALOG: return TRUE;
	case WM_SHOW_MODE_WINDOWS: showWindowsOfMode(); return TRUE;
	case WM_CLOSE_REPORTER: closeReporter(); return TRUE;
	case WM_MOVE:
		if (uiDeveloperWindow())
			placeLeftOf(uiDeveloperWindow(), window);
		return FALSE;
	case WM_TRAY_NOTIFY:
		if (lParam == WM_RBUTTONUP) {
			HMENU menu = LoadMenuW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDM_TRAY));
			if (menu) {
				POINT at;
				GetCursorPos(&at);
				// Windows dismisses a tray menu on a click elsewhere only if its owner is the
				// foreground window. The chosen entry comes back to this procedure as WM_COMMAND.
				SetForegroundWindow(window);
				TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, window, NULL);
				DestroyMenu(menu);
			}
		} else if (lParam == WM_LBUTTONDBLCLK) {
			showProgressAndDeveloper();
		}
		return TRUE;
	case WM_COMMAND:
		switch (LOWORD(wParam)) {
		case ID_TRAY_SHOW_PROGRESS: showProgressAndDeveloper(); return TRUE;
		case IDCANCEL:
			// Without a developer window the close box merely hides the window, and the tray icon
			// can bring it back. With one it counts as the cancel button.
			if (!uiDeveloperWindow())
				ShowWindow(window, SW_HIDE);
			else
				cancelPressed();
			return TRUE;
		case IDC_PROGRESS_CANCEL:
		case ID_TRAY_EXIT: cancelPressed(); return TRUE;
		}
		break;
	}
	return FALSE;
}

static bool isOrWithin(HWND window, HWND target)
{
	return window && target && (target == window || IsChild(window, target));
}

// Separate from uiThreadMain because Wine's __TRY block must not be left by a return, and this
// body has early ones. Its exits all set gUiEnded, without which finishUi would keep polling.
static void uiThreadBody(void)
{
	if (IsUsingCider()) {
		portingUiRun(&gUiWindowReady, &gRunClosing);
		gUiEnded = 1;
		return;
	}
	// Loading the library registers the rich edit classes; a dialog with a control of an
	// unregistered class cannot be created.
	LoadLibraryW(L"Riched20.dll");
	HWND progress = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_PROGRESS), NULL, progressProc, 0);
	if (!progress) {
		// No window (no display): the log lines go to standard output.
		gUiEnded = 1;
		return;
	}
	// Registered first, because setProgressCaption and the calls after it fetch the window through
	// uiProgressWindow.
	uiSetProgressWindow(progress);
	placeBottomRight(progress);
	setProgressCaption();
	ShowWindow(uiProgressWindow(), SW_HIDE);
	logToWindow(LOG_HEADING, reporterText("Initializing..."), false);
	SendMessageW(GetDlgItem(uiProgressWindow(), IDC_PROGRESS_BAR), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
	SendMessageW(GetDlgItem(uiProgressWindow(), IDC_PROGRESS_BAR), PBM_SETPOS, 0, 0);
	// Ready once both windows exist, so that the mode's windows can be shown.
	createDescriptionDialog(uiProgressWindow());
	gUiWindowReady = 1;
	addTrayIcon(uiProgressWindow());
	MSG msg;
	// GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop.
	while (GetMessageW(&msg, NULL, 0, 0) > 0) {
		TranslateMessage(&msg);
		DispatchMessageW(&msg);
		// The loop does not call IsDialogMessageW, so Escape is turned into commands here. The key
		// message carries the focused control, hence the test for child windows too.
		if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
			if (isOrWithin(uiDescriptionWindow(), msg.hwnd))
				PostMessageW(uiDescriptionWindow(), WM_COMMAND, IDCANCEL, 0);
			else if (isOrWithin(uiProgressWindow(), msg.hwnd) || isOrWithin(uiDeveloperWindow(), msg.hwnd))
				PostMessageW(uiProgressWindow(), WM_COMMAND, IDC_PROGRESS_CANCEL, 0);
		}
	}
	removeTrayIcon();
	gUiEnded = 1;
}

static DWORD WINAPI uiThreadMain(void *)
{
	int base;
	stackWalkSetMainPointer(&base);
	// clang-format off
	__TRY
	{
		uiThreadBody();
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	// clang-format on
	return 0;
}

bool startUiThread(void)
{
	if (sUiThread)
		return true;
	uiMarkStarted(true);
	sUiThread = CreateThread(NULL, 0, uiThreadMain, NULL, 0, &sUiThreadId);
	if (!sUiThread) {
		// Nothing will ever run on the thread, so the waiting loops must see it as ended.
		gUiEnded = 1;
		return false;
	}
	return true;
}

void showModeWindows(void)
{
	if (gSkipUserInput || IsUsingCider() || !uiWindowTakesLines())
		return;
	// Sent rather than called, since a window belongs to the thread that creates it:
	// openDeveloperWindow has to run on the thread with the message loop. The call returns after
	// the windows are shown.
	SendMessageW(uiProgressWindow(), WM_SHOW_MODE_WINDOWS, 0, 0);
}

// ---- closing and the end-of-run rules --------------------------------------------------------

static bool processNameHasGameServer(void)
{
	const char *name = harvestGetProcessName();
	if (!name)
		return false;
	static const char word[] = "gameserver";
	size_t n = strlen(word);
	for (const char *p = name; *p; p++) {
		if (fast_strnicmp(p, word, n) == 0)
			return true;
	}
	return false;
}

void closeReporter(void)
{
	if (gRunClosing)
		return;
	// Set before the messages below: the cancel command leads back here through cancelPressed, and
	// that nested call must return at once.
	gRunClosing = true;
	gReportFinished = true;
	if (IsUsingCider()) {
		errorProgressDlgCancel();
		return;
	}
	if (uiProgressWindow())
		SendMessageW(uiProgressWindow(), WM_COMMAND, IDC_PROGRESS_CANCEL, 0);
	errorProgressDlgCancel();
	removeTrayIcon();
	PostQuitMessage(0);
}

// The first rule that applies decides, so the order matters: with both gForceStayUp and
// gForceAutoClose set the window stays, yet customer mode closes regardless of either. The run's
// success counts only on a production server whose process name lacks "gameserver".
bool shouldAutoClose(bool succeeded)
{
	if (gRunClosing)
		return true;
	if (isCustomerMode())
		return true;
	if (gForceStayUp)
		return false;
	if (gForceAutoClose)
		return true;
	if (programmerRequired())
		return false;
	if (gReporterTracker.getDumpFlags() & 0x100)
		return true;
	if (gReportMode != REPORT_MODE_PRODUCTION_SERVER)
		return false;
	if (processNameHasGameServer())
		return true;
	return succeeded;
}

// Leaves out the customer and programmer tests of shouldAutoClose. A customer run therefore still
// waits for the description and closes by itself afterwards.
bool closeWithoutDescription(void)
{
	if (gForceStayUp)
		return false;
	if (gForceAutoClose)
		return true;
	if (gReporterTracker.getDumpFlags() & 0x100)
		return true;
	return gReportMode == REPORT_MODE_PRODUCTION_SERVER && processNameHasGameServer();
}

void finishUi(bool succeeded)
{
	gReportFinished = true;
	if (shouldAutoClose(succeeded)) {
		closeReporter();
		return;
	}
	// Must not run on the UI thread, whose own loop has to go on for gUiEnded to be set.
	while (!gUiEnded)
		SLEEP_TIMED(50);
}

// ---- the description wait -----------------------------------------------------------

int uiWaitForDescription(char *description, int size)
{
	if (description && size > 0)
		description[0] = 0;
	if (!isDescriptionDone() && !gRunClosing && !closeWithoutDescription()) {
		logLine("Waiting for description...");
		while (!isDescriptionDone() && !gRunClosing && !gUiEnded)
			SLEEP_TIMED(100);
	}
	int state = descriptionState();
	if (state == UI_DESCRIPTION_SUBMITTED && description && size > 0) {
		// strncpy writes no terminator when the text fills the whole count, so the last byte is
		// set by hand.
		strncpy(description, getDescription(), size - 1);
		description[size - 1] = 0;
	}
	return state;
}

// ---- the production log ------------------------------------------------------------------

void productionLog(const char *text)
{
	char *line = NULL;
	estrPrintf(&line, "[PID %d ETID %d EXE %s] %s", gWqProcessId, gReporterTracker.getUniqueID(),
		harvestGetProcessName(), text ? text : "");
	reporterLogToFile(line);
	estrDestroy(&line);
}

// Error lines of a production-server run also go to the production log.
static void productionErrorLine(const char *text)
{
	if (gReportMode == REPORT_MODE_PRODUCTION_SERVER)
		productionLogf("ERROR: %s", text);
}
// Installed with the program's other static data, before any line.
static const bool sErrorLinesInstalled = (uiSetErrorLineSink(productionErrorLine), true);

void productionLogf(const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	productionLog(text);
	estrDestroy(&text);
}

// ---- tests --------------------------------------------------------------------------------

void uiStopForTest(void)
{
	if (sUiThread) {
		gRunClosing = true; // ends the porting-layer loop
		// The thread's windows go with it.
		if (!gUiEnded)
			PostThreadMessageW(sUiThreadId, WM_QUIT, 0, 0);
		// The flags are cleared only after this wait; a thread still running would otherwise see
		// gRunClosing drop back to false and carry on.
		WaitForSingleObject(sUiThread, 10000);
		CloseHandle(sUiThread);
	}
	removeTrayIcon();
	sUiThread = NULL;
	sUiThreadId = 0;
	uiResetForTest();
	gRunClosing = false;
	gReportFinished = false;
	reporterDialogsResetForTest();
	portingUiResetForTest();
	// A quit message left for this thread by a closeReporter call here.
	MSG msg;
	// A leftover WM_QUIT would end the next message loop or modal dialog on this thread at once.
	while (PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
	}
}
