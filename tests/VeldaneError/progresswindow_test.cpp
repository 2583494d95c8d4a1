// The progress window and UI thread on a real display (Xvfb), driven by
// window messages: resource ids and texts, Escape and close in every phase,
// the mode's windows, the tray icon and menu, the production log, the
// end-of-run rules and pictures of the windows.
#include "hk_test.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "VeldaneError.h"
#include "dumps.h"
#include "errorprogressdlg.h"
#include "harvest.h"
#include "progresswindow.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "ui.h"
#include "hk_richedit.h"
#include "utf8dup.h"
#include "crashreport.h"
#include "ve_faketracker.h"
#include "ve_heldfailer.h"
#include "ve_uirun.h"

// Reads the dialogs before showModeWindows() has run, so it pins what the dialog template and the
// UI thread's own start leave behind: hidden window, empty bar, one log line. Other tests take
// this state as their starting point, for example ModeWindows when it compares the text added to
// the log.
TEST(ProgressWindow, ResourceControlsAndFirstLine)
{
	UiRun run;
	NEED_WINDOW(run);
	HWND p = run.progress();
	EXPECT_EQ(windowText(p), "VeldaneError PID:0 ETID:0");
	EXPECT_FALSE(IsWindowVisible(p)); // hidden until the mode's windows
	// RichEdit20W is registered by Riched20.dll, not by Windows itself. The DLL has to be loaded
	// before the dialog is created, or creation fails because the class is unknown.
	EXPECT_EQ(className(GetDlgItem(p, 1003)), "RichEdit20W");
	EXPECT_EQ(className(GetDlgItem(p, 1001)), "msctls_progress32");
	EXPECT_EQ(className(GetDlgItem(p, 1004)), "Static");
	EXPECT_EQ(className(GetDlgItem(p, 1006)), "Static");
	EXPECT_EQ(itemText(p, 1002), "Cancel Error Report");
	EXPECT_TRUE(GetWindowLongW(GetDlgItem(p, 1002), GWL_STYLE) & BS_DEFPUSHBUTTON);
	PBRANGE range;
	// With wParam FALSE the control returns the high limit and also fills the PBRANGE. The window
	// belongs to the UI thread, and SendDlgItemMessageW blocks until that thread has answered, so
	// range is filled on the next line.
	SendDlgItemMessageW(p, 1001, PBM_GETRANGE, FALSE, (LPARAM)&range);
	EXPECT_EQ(range.iLow, 0);
	EXPECT_EQ(range.iHigh, 100);
	EXPECT_EQ(SendDlgItemMessageW(p, 1001, PBM_GETPOS, 0, 0), 0);
	// "Initializing..." as a heading without a leading line break.
	EXPECT_EQ(logRange(run.log(), 0, logLength(run.log())), L"Initializing...");
	CharLook first = lookAt(run.log(), 0);
	EXPECT_EQ(first.colour, RGB(0, 0, 0));
	EXPECT_TRUE(first.bold);
	// Bottom right of the work area.
	RECT area, r;
	SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
	GetWindowRect(p, &r);
	EXPECT_EQ(r.right, area.right);
	EXPECT_EQ(r.bottom, area.bottom);
	// The description dialog exists already, owned by the progress window.
	ASSERT_NE(uiDescriptionWindow(), nullptr);
	// Ownership keeps the description dialog above the progress window and destroys it together
	// with its owner.
	EXPECT_EQ(GetWindow(uiDescriptionWindow(), GW_OWNER), p);
}

// Each case builds its own UiRun inside the loop, because showModeWindows() changes window
// visibility, the log and the description state, and the next case must start from the state
// before that call.
TEST(ProgressWindow, ModeWindows)
{
	struct Case {
		const char *name;
		int mode;
		bool stalled;
		bool progressShown, descriptionShown, developer, switchLine, descriptionDone;
	};
	// The customer gets the description dialog alone; the two internal modes get the progress and
	// developer windows plus the log line. A stalled run uses the customer mode too but shows the
	// progress window, and its description counts as done without the dialog having been shown.
	const Case cases[] = {
		{"customer", REPORT_MODE_CUSTOMER, false, false, true, false, false, false},
		{"developer client", REPORT_MODE_DEVELOPER_CLIENT, false, true, false, true, true, false},
		{"production server", REPORT_MODE_PRODUCTION_SERVER, false, true, false, true, true, false},
		{"stalled", REPORT_MODE_CUSTOMER, true, true, false, false, false, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		UiRun run(c.mode);
		NEED_WINDOW(run);
		// Clearing gWqArgs is what makes the run a stalled one. It has to happen before
		// showModeWindows(), since the customer and stalled rows have the same report mode and
		// differ in nothing else that the call could go by.
		if (c.stalled)
			gWqArgs[0] = 0;
		// The log already holds "Initializing...", so the length is taken first and the later
		// comparison covers just the text that showModeWindows() adds.
		int before = logLength(run.log());
		showModeWindows();
		EXPECT_EQ(IsWindowVisible(run.progress()) != 0, c.progressShown);
		EXPECT_EQ(IsWindowVisible(uiDescriptionWindow()) != 0, c.descriptionShown);
		EXPECT_EQ(uiDeveloperWindow() != nullptr, c.developer);
		std::wstring added = logRange(run.log(), before, logLength(run.log()));
		// A rich edit control keeps a paragraph break as a single \r, hence no \n here. Both sides
		// are booleans: a row with switchLine false requires that the added text is not this line,
		// not that nothing was added.
		EXPECT_EQ(added == L"\r      Switching to Internal Mode...", c.switchLine);
		EXPECT_EQ(isDescriptionDone(), c.descriptionDone);
		if (c.developer) {
			// Left of the progress window, tops aligned, shown without activation.
			RECT d, p;
			GetWindowRect(uiDeveloperWindow(), &d);
			GetWindowRect(run.progress(), &p);
			// The right edge of a window rectangle is exclusive, so d.right equal to p.left means
			// that the two windows touch without a gap or an overlap.
			EXPECT_EQ(d.right, p.left);
			EXPECT_EQ(d.top, p.top);
			EXPECT_TRUE(IsWindowVisible(uiDeveloperWindow()));
			// Moving the progress window takes the developer window along.
			SetWindowPos(run.progress(), nullptr, 600, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
			// SetWindowPos on another thread's window returns after that thread has handled the
			// position messages. The developer window must have followed by then, so the
			// rectangles can be read without waiting.
			GetWindowRect(uiDeveloperWindow(), &d);
			GetWindowRect(run.progress(), &p);
			EXPECT_EQ(d.right, p.left);
			EXPECT_EQ(d.top, p.top);
		}
	}
}

// Escape and the close box in every phase of a run.
TEST(ProgressWindow, EscapeAndCloseInEveryPhase)
{
	enum Target { LOG_CONTROL, DESCRIPTION_EDIT, DEVELOPER_BUTTON, CLOSE_BOX };
	struct Case {
		const char *name;
		int mode;
		bool showModes;
		bool uploading;
		bool finished;
		Target target;
		bool closes;          // the reporter closes (UI ended)
		bool descriptionDone; // the description dialog was cancelled
		bool progressHidden;  // the close box only hid the window
	};
	// Escape in the description cancels that dialog alone in both modes, and the run goes on. The
	// close box depends on the mode: it hides the progress window for a customer, but ends the
	// reporter for a developer client. Escape in the log closes even before the mode's windows are
	// up.
	const Case cases[] = {
		{"before the mode's windows, Escape in the log", REPORT_MODE_CUSTOMER, false, false, false, LOG_CONTROL, true, false, false},
		{"customer, Escape in the description", REPORT_MODE_CUSTOMER, true, false, false, DESCRIPTION_EDIT, false, true, false},
		{"customer, close box hides", REPORT_MODE_CUSTOMER, true, false, false, CLOSE_BOX, false, false, true},
		{"developer, Escape in the developer window", REPORT_MODE_DEVELOPER_CLIENT, true, false, false, DEVELOPER_BUTTON, true, false, false},
		{"developer, close box closes", REPORT_MODE_DEVELOPER_CLIENT, true, false, false, CLOSE_BOX, true, false, false},
		{"developer, Escape during the upload", REPORT_MODE_DEVELOPER_CLIENT, true, true, false, LOG_CONTROL, true, false, false},
		{"developer, Escape after the end", REPORT_MODE_DEVELOPER_CLIENT, true, false, true, LOG_CONTROL, true, false, false},
		{"developer, Escape in the description", REPORT_MODE_DEVELOPER_CLIENT, true, false, false, DESCRIPTION_EDIT, false, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		UiRun run(c.mode);
		NEED_WINDOW(run);
		if (c.showModes)
			showModeWindows();
		// The finished phase is set up by setCloseButtonText() alone; no harvest runs in this
		// test.
		if (c.finished) {
			setCloseButtonText();
			EXPECT_EQ(itemText(run.progress(), 1002), "Close");
		}
		HWND target = nullptr;
		switch (c.target) {
		case LOG_CONTROL: target = run.log(); break;
		case DESCRIPTION_EDIT: target = GetDlgItem(uiDescriptionWindow(), IDC_DESC_TEXT); break;
		case DEVELOPER_BUTTON: target = GetDlgItem(uiDeveloperWindow(), IDC_DEV_COPY); break;
		case CLOSE_BOX: break;
		}
		// IDCANCEL is what the default dialog handling makes of a click on the close box. The
		// Escape cases post the key to a child control instead, where keyboard focus would deliver
		// it, so they also need the UI thread's message loop to turn the key into a cancel.
		if (c.target == CLOSE_BOX)
			PostMessageW(run.progress(), WM_COMMAND, IDCANCEL, 0);
		else
			PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
		// The message was only posted, so gUiEnded is waited for first. Reading the other flags
		// straight away would race with the UI thread, which sets them while it handles the close.
		if (c.closes) {
			EXPECT_TRUE(waitFor(&gUiEnded));
			EXPECT_TRUE(gRunClosing);
			EXPECT_TRUE(gReportFinished);
			// The upload stops at its next check.
			EXPECT_TRUE(errorProgressDlgIsCancelled());
		} else {
			// Until the UI thread has handled what was posted.
			for (int i = 0; i < 500; i++) {
				// What to wait for depends on the row: the cancelled description, or else the
				// hidden progress window. The loop gives up after 500 x 10 ms, about 5 seconds,
				// and the expectations below then fail instead of the test hanging.
				bool done = c.descriptionDone ? isDescriptionDone() : !IsWindowVisible(run.progress());
				if (done)
					break;
				Sleep(10);
			}
			EXPECT_FALSE(gUiEnded);
			EXPECT_FALSE(gRunClosing);
			// This matters for the hiding row too: hiding the progress window must not count as
			// cancelling the description, which the customer can still fill in.
			EXPECT_EQ(isDescriptionDone(), c.descriptionDone);
			if (c.descriptionDone) {
				EXPECT_FALSE(IsWindowVisible(uiDescriptionWindow()));
			}
			if (c.progressHidden) {
				EXPECT_FALSE(IsWindowVisible(run.progress()));
			}
		}
	}
}

// The UI thread adds its tray icon just after it says it is ready: a message
// sent to its window returns once the thread is past that.
static const NOTIFYICONDATAW *trayIconOnceAdded()
{
	SendMessageW(uiProgressWindow(), WM_NULL, 0, 0);
	return trayIconAdded();
}

TEST(ProgressWindow, TrayMenuAndIcon)
{
	UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
	NEED_WINDOW(run);
	const NOTIFYICONDATAW *tray = trayIconOnceAdded();
	EXPECT_EQ(tray->uID, 200u);
	EXPECT_EQ(tray->hWnd, run.progress());
	// The shell reports mouse events on the icon by sending this message with the icon id in
	// wParam and the mouse message in lParam. The double-click below is built the same way, from
	// 200 and WM_LBUTTONDBLCLK.
	EXPECT_EQ(tray->uCallbackMessage, (UINT)(WM_USER + 100));
	EXPECT_EQ(tray->uTimeout, 10000u);
	// Windows shows the balloon fields only when NIF_INFO is set, so the texts checked next would
	// have no effect without this flag.
	EXPECT_TRUE(tray->uFlags & NIF_INFO);
	EXPECT_EQ(std::wstring(tray->szInfo), L"Gathering crash data, please wait...");
	EXPECT_EQ(std::wstring(tray->szInfoTitle), L"Veldane Error Handler");
	EXPECT_EQ(tray->dwInfoFlags, (DWORD)NIIF_INFO);
	EXPECT_NE(tray->hIcon, nullptr);
	// A double-click and "Show Progress..." show the windows.
	SendMessageW(run.progress(), WM_USER + 100, 200, WM_LBUTTONDBLCLK);
	EXPECT_TRUE(IsWindowVisible(run.progress()));
	// Hidden again so that the menu command has to show the window by itself; otherwise the check
	// after it would pass on the double-click's result.
	ShowWindow(run.progress(), SW_HIDE);
	SendMessageW(run.progress(), WM_COMMAND, 40001, 0);
	EXPECT_TRUE(IsWindowVisible(run.progress()));
	// The menu resource.
	HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(104));
	// This is a separate copy loaded from the resource, not a menu on display. No window owns it,
	// so the test destroys it, and the popup taken from it goes with it.
	ASSERT_NE(menu, nullptr);
	HMENU popup = GetSubMenu(menu, 0);
	wchar_t text[64];
	GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
	EXPECT_EQ(std::wstring(text), L"SYSTRAY");
	const struct {
		UINT id;
		const wchar_t *text;
		bool greyed;
	} items[] = {{40003, L"Veldane Error", true}, {40001, L"Show Progress...", false}, {40002, L"Exit", false}};
	for (auto &item : items) {
		GetMenuStringW(popup, item.id, text, 64, MF_BYCOMMAND);
		EXPECT_EQ(std::wstring(text), item.text);
		EXPECT_EQ((GetMenuState(popup, item.id, MF_BYCOMMAND) & MF_GRAYED) != 0, item.greyed);
	}
	// GetMenuItemCount counts separators as well as commands, so the total can exceed the three
	// ids checked above. An item added to the resource changes this number.
	EXPECT_EQ(GetMenuItemCount(popup), 5);
	DestroyMenu(menu);
	// "Exit" closes.
	PostMessageW(run.progress(), WM_COMMAND, 40002, 0);
	EXPECT_TRUE(waitFor(&gUiEnded));
}

// Does without UiRun because gWqArgs and gDeferred must be in place before the UI thread starts:
// the thread decides about the balloon when it adds its icon. The order is therefore stop, reset,
// set the globals, start.
TEST(ProgressWindow, NoBalloonInStalledOrDeferredRuns)
{
	for (int deferred = 0; deferred < 2; deferred++) {
		uiStopForTest();
		harvestRunResetForTest();
		gSkipUserInput = 0;
		gWqArgs[0] = 0; // stalled unless deferred
		// The first pass, with 0, is a stalled run; the second, with 1, is a deferred one. Both
		// still add icon 200 and leave out just the balloon.
		gDeferred = deferred;
		startUiThread();
		if (!waitFor(&gUiWindowReady))
			GTEST_SKIP() << "no display";
		const NOTIFYICONDATAW *tray = trayIconOnceAdded();
		EXPECT_EQ(tray->uID, 200u);
		EXPECT_FALSE(tray->uFlags & NIF_INFO);
		EXPECT_EQ(tray->szInfo[0], 0);
		uiStopForTest();
	}
	// The last pass leaves gDeferred at 1, so it is put back for the tests that follow.
	gDeferred = 0;
}

// Pins which calls reach the log file. On a production server logError() and productionLogf() do
// and logLine() does not; after the switch to the developer server mode logError() writes nothing
// there either.
TEST(ProgressWindow, ProductionLogLines)
{
	UiRun run(REPORT_MODE_PRODUCTION_SERVER);
	char path[MAX_PATH];
	GetTempPathA(MAX_PATH, path);
	// The process id in the name keeps test programs that run at the same time apart. A leftover
	// file is deleted because the whole content is compared below, and an old line in it would
	// make that fail.
	std::string file = std::string(path) + "ve_ui_prodlog_" + std::to_string(GetCurrentProcessId()) + ".log";
	DeleteFileA(file.c_str());
	char saved[260];
	strcpy(saved, gReporterLogFile);
	strcpy(gReporterLogFile, file.c_str());
	gWqProcessId = 321;
	gFake.uniqueId = 77;
	strcpy(gHarvestProcessName, "c:\\game\\GameServer.exe");
	logError("Error Writing Dump: 0x00000005");
	logLine("not logged");
	productionLogf("harvestSuccess: %s", "True");
	gReportMode = REPORT_MODE_DEVELOPER_SERVER;
	logError("not logged either");
	// The path is put back before the first ASSERT, so an early return cannot leave later tests
	// logging to the temporary file.
	strcpy(gReporterLogFile, saved);
	// Share mode 0 makes the open fail while another handle to the file is still open. The test
	// thus also requires that the logging calls close the file after writing.
	HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	char buf[1024];
	DWORD got = 0;
	ReadFile(f, buf, sizeof(buf) - 1, &got, nullptr);
	buf[got] = 0;
	CloseHandle(f);
	DeleteFileA(file.c_str());
	// The prefix is made of gWqProcessId, the tracker's unique id and gHarvestProcessName.
	// logError() puts "ERROR: " before its text, productionLogf() adds nothing, and both end the
	// line with CRLF.
	EXPECT_STREQ(buf,
		"[PID 321 ETID 77 EXE c:\\game\\GameServer.exe] ERROR: Error Writing Dump: 0x00000005\r\n"
		"[PID 321 ETID 77 EXE c:\\game\\GameServer.exe] harvestSuccess: True\r\n");
	gHarvestProcessName[0] = 0;
}

// Needs no window: both functions decide from globals and the tracker's answer, which each pass
// sets afresh, so no row inherits a value from the row before it.
TEST(EndOfRun, ShouldAutoCloseAndCloseWithoutDescription)
{
	FakeTracker tracker;
	struct Case {
		const char *name;
		bool closing;
		int mode;
		bool stayUp, autoClose;
		int responseCode, dumpFlags;
		const char *process;
		bool succeeded;
		bool autoCloses, withoutDescription;
	};
	// The directory and the odd capitals are deliberate. The production rows expect this path to
	// be recognised as the game server, so the match has to ignore both.
	const char *game = "C:\\srv\\gameSERVER.exe";
	const char *client = "C:\\game\\client.exe";
	// The rows show an order of precedence. Closing and customer mode come first, then
	// ForceStayUp, ForceAutoClose, response code 3, dump flag 0x100 and last the mode. For
	// example, "programmer required" has code 3 together with 0x100 and stays open, while
	// "ForceAutoClose" also has code 3 and closes.
	const Case cases[] = {
		{"closing already", true, REPORT_MODE_DEVELOPER_SERVER, true, false, 0, 0, client, false, true, false},
		{"customer always", false, REPORT_MODE_CUSTOMER, true, false, 0, 0, client, false, true, false},
		{"customer with both forces", false, REPORT_MODE_CUSTOMER, true, true, 0, 0, client, false, true, false},
		{"ForceStayUp", false, REPORT_MODE_PRODUCTION_SERVER, true, false, 0, 0x100, game, true, false, false},
		{"ForceStayUp wins over ForceAutoClose", false, REPORT_MODE_DEVELOPER_SERVER, true, true, 0, 0, client, true, false, false},
		{"ForceAutoClose", false, REPORT_MODE_DEVELOPER_SERVER, false, true, 3, 0, client, false, true, true},
		{"programmer required", false, REPORT_MODE_PRODUCTION_SERVER, false, false, 3, 0x100, game, true, false, true},
		{"dump flag 0x100", false, REPORT_MODE_DEVELOPER_CLIENT, false, false, 0, 0x100, client, false, true, true},
		{"developer server succeeded stays", false, REPORT_MODE_DEVELOPER_SERVER, false, false, 0, 0, game, true, false, false},
		{"developer client stays", false, REPORT_MODE_DEVELOPER_CLIENT, false, false, 0, 0, client, true, false, false},
		{"production GameServer failed closes", false, REPORT_MODE_PRODUCTION_SERVER, false, false, 0, 0, game, false, true, true},
		{"production other succeeded", false, REPORT_MODE_PRODUCTION_SERVER, false, false, 0, 0, client, true, true, false},
		{"production other failed", false, REPORT_MODE_PRODUCTION_SERVER, false, false, 0, 0, client, false, false, false},
		{"response 1 outside production", false, REPORT_MODE_DEVELOPER_CLIENT, false, false, 1, 0, client, true, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gRunClosing = c.closing;
		gReportMode = c.mode;
		gForceStayUp = c.stayUp;
		gForceAutoClose = c.autoClose;
		gFake.responseCode = c.responseCode;
		gFake.dumpFlags = c.dumpFlags;
		strcpy(gHarvestProcessName, c.process);
		EXPECT_EQ(shouldAutoClose(c.succeeded), c.autoCloses);
		// The two answers are independent: with a programmer required the reporter stays open, yet
		// no description is asked for.
		EXPECT_EQ(closeWithoutDescription(), c.withoutDescription);
	}
	gRunClosing = false;
	gForceStayUp = gForceAutoClose = 0;
	gHarvestProcessName[0] = 0;
	gReportMode = REPORT_MODE_CUSTOMER;
}

// Cancel while an upload runs: the upload ends "Send cancelled" and the run
// goes on without waiting for a description.
TEST(EndOfRun, CancelDuringTheUploadSkipsTheDescription)
{
	UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
	NEED_WINDOW(run);
	showModeWindows();
	gFake.uniqueId = 9;
	gFake.dumpFlags = DUMP_MINI;
	struct Upload {
		// Takes the place of the tracker's upload. It posts the Escape and then holds the upload
		// open until the UI thread has handled the key, so the cancel is certain to arrive during
		// the send and not before or after it.
		static int send(const char *, const char *, int)
		{
			// The user presses Escape in the progress window mid-upload.
			PostMessageW(GetDlgItem(uiProgressWindow(), IDC_PROGRESS_LOG), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
			for (int i = 0; i < 1000 && !errorProgressDlgIsCancelled(); i++)
				Sleep(10);
			// The result 7 is what sendDiagnostics() logs as "Send cancelled". If the flag has not
			// appeared after 1000 x 10 ms, the function returns 0 and that log line is missing,
			// which fails the test.
			return errorProgressDlgIsCancelled() ? 7 : 0;
		}
	};
	gReporterTracker.sendDump = Upload::send;
	reporterSetLogHook(recordLine);
	gLines.clear();
	dumpsResetForTest();
	// The fake send() ignores its arguments, so the file need not exist. The written bits, the
	// requested bits and the tracker's flags must each name the mini dump for it to be sent.
	strcpy(gMiniDumpName, "c:\\nonexistent.mdmp");
	gDumpsWrittenBits = DUMP_MINI;
	gDumpsRequested = DUMP_MINI;
	EXPECT_FALSE(sendDiagnostics());
	EXPECT_TRUE(hasLine("Dump send FAILED: Send cancelled"));
	// Starts non-empty so that the final check proves that uiWaitForDescription() empties the
	// buffer even when it does not wait.
	char description[64] = "x";
	EXPECT_EQ(uiWaitForDescription(description, sizeof(description)), UI_DESCRIPTION_NONE);
	EXPECT_FALSE(hasLine("Waiting for description..."));
	EXPECT_STREQ(description, "");
	dumpsResetForTest();
}

// The screenshot tool captures the reporter's windows as PNG pictures under
// the build tree (build/screenshots).
TEST(Screenshot, ReporterWindowsAsPictures)
{
	UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
	NEED_WINDOW(run);
	// A caption of this process alone (other test programs show theirs).
	gWqProcessId = (int)GetCurrentProcessId();
	setProgressCaption();
	std::string caption = "VeldaneError PID:" + std::to_string(GetCurrentProcessId()) + " ETID:0";
	showModeWindows();
	logHeading("Harvesting data from crashed process...");
	logLine("Attaching to crashed process...");
	logDetail("Mode: Dev Client");
	logHighlight("Programmer; Choose Process Action");
	logError("Failed to talk to ErrorTracker.");
	setStatusText("Sending Mini Dump...");
	setProgressPosition(42);
	setTimeText("12 seconds");
	// The developer client mode leaves the description dialog hidden, so it must be shown here or
	// there would be no such window to capture.
	ShowWindow(uiDescriptionWindow(), SW_SHOW);
	struct Shot {
		const char *file;
		const char *title; // null: the whole screen
	} shots[] = {
		{"progress.png", caption.c_str()},
		{"description.png", "VeldaneError: Oops!"},
		{"screen.png", nullptr},
	};
	CreateDirectoryA(VE_SHOTS, nullptr);
	for (const Shot &s : shots) {
		SCOPED_TRACE(s.file);
		std::string out = std::string(VE_SHOTS) + "/" + s.file;
		// The script is a Unix program: Wine starts it as one.
		std::string command = std::string("/bin/bash \"") + VE_SCREENSHOT + "\" \"" + out + "\"";
		if (s.title)
			command += std::string(" \"") + s.title + "\"";
		// The loop below takes the mere existence of the file as success, so a picture from an
		// earlier run has to go first.
		DeleteFileA(out.c_str());
		STARTUPINFOA si = {sizeof(si)};
		PROCESS_INFORMATION pi = {};
		ASSERT_TRUE(CreateProcessA(nullptr, (char *)command.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
			<< GetLastError();
		// Wine starts a Unix program detached (no exit code to wait for):
		// the picture appears whole once the tool is done.
		CloseHandle(pi.hProcess);
		CloseHandle(pi.hThread);
		// Polls for up to 600 x 100 ms, one minute, since there is no process handle that could
		// tell when the tool has ended.
		bool appeared = false;
		for (int i = 0; i < 600 && !appeared; i++) {
			appeared = GetFileAttributesA(out.c_str()) != INVALID_FILE_ATTRIBUTES;
			if (!appeared)
				Sleep(100);
		}
		ASSERT_TRUE(appeared) << out;
		// A PNG file: its signature.
		HANDLE f = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(f, INVALID_HANDLE_VALUE);
		unsigned char head[8] = {};
		DWORD got = 0;
		ReadFile(f, head, 8, &got, nullptr);
		CloseHandle(f);
		EXPECT_EQ(got, 8u);
		EXPECT_EQ(memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
	}
}


namespace {
// Set in the log hook by the thread that runs the harvest and polled by the helper thread.
// volatile makes the loop read it again on each turn.
volatile bool gSawWaiting;
void watchForWait(int style, const char *text)
{
	recordLine(style, text);
	if (!strcmp(text, "Waiting for description..."))
		gSawWaiting = true;
}
// Plays the customer. It waits up to 30 seconds for the run to ask, and submits even if the line
// never came, so that a missing line shows up as a failed expectation and not as a run stuck on
// the dialog.
DWORD WINAPI submitWhenAsked(void *)
{
	for (int i = 0; i < 3000 && !gSawWaiting; i++)
		Sleep(10);
	HWND d = uiDescriptionWindow();
	setItem(d, IDC_DESC_TEXT, "It crashed when I opened the map");
	PostMessageW(d, WM_COMMAND, IDOK, 0);
	return 0;
}
} // namespace

// A customer's crash report with the windows up: the description dialog
// shows, the run waits for it, and the submitted text is sent after the
// uploads.
TEST(CrashRunWithWindows, SubmittedDescriptionIsSent)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer failer("-i productionmode 1");
	ASSERT_TRUE(failer.ready);
	UiRun run(REPORT_MODE_CUSTOMER);
	NEED_WINDOW(run);
	// harvestCrashedProcess() learns its target from these globals: the arguments and the process
	// id belong to the held failing program, while the ticket id comes from the fake tracker.
	strcpy(gWqArgs, failer.wqArgs.c_str());
	gWqProcessId = (int)failer.pi.dwProcessId;
	gFake.uniqueId = 4242;
	gSawWaiting = false;
	gLines.clear();
	reporterSetLogHook(watchForWait);
	// The helper has to run before the harvest starts, because harvestCrashedProcess() waits for
	// the description on this thread and nobody else would press Submit.
	HANDLE helper = CreateThread(nullptr, 0, submitWhenAsked, nullptr, 0, nullptr);
	harvestCrashedProcess();
	WaitForSingleObject(helper, 30000);
	CloseHandle(helper);
	reporterSetLogHook(nullptr);
	EXPECT_EQ(gReportMode, REPORT_MODE_CUSTOMER);
	// The customer sees the description dialog only, with the ticket id.
	EXPECT_FALSE(IsWindowVisible(run.progress()));
	EXPECT_EQ(uiDeveloperWindow(), nullptr);
	EXPECT_EQ(itemText(uiDescriptionWindow(), IDC_DESC_TICKET), "4242");
	EXPECT_EQ(windowText(run.progress()), "VeldaneError PID:" + std::to_string(failer.pi.dwProcessId) + " ETID:4242");
	EXPECT_EQ(itemText(run.progress(), IDC_PROGRESS_CANCEL), "Close");
	ASSERT_FALSE(gFake.calls.empty());
	// Looking at the last recorded call proves the order as well as the text: nothing is sent to
	// the tracker after the description.
	EXPECT_EQ(gFake.calls.back(), "description It crashed when I opened the map");
	// Keeps just the four milestones, so other log lines may come and go between them. A milestone
	// that is repeated, missing or out of place still makes the comparison fail.
	std::vector<std::string> order;
	for (auto &l : gLines) {
		if (l.second == "Waiting for description..." || l.second == "Sending Description..." ||
			l.second == "Description Sent." || l.second == "All Error Reporting Complete!")
			order.push_back(l.second);
	}
	const std::vector<std::string> expected = {"Waiting for description...", "Sending Description...",
		"Description Sent.", "All Error Reporting Complete!"};
	EXPECT_EQ(order, expected);
	gWqArgs[0] = 0;
}
