// The reporter's dialogs on a real display (Xvfb), driven by window
// messages: resource texts, the developer window, the description with its
// 1023-byte cut, the chooser's "%d - %s" list, the thank-you box, the
// programmer question and the fatal error box on its own worker.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "ThreadManager.h"
#include "VeldaneError.h"
#include "assertdialog.h"
#include "harvest.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "superassertdumps.h"
#include "progresswindow.h"
#include "ui.h"
#include "ve_faketracker.h"
#include "ve_heldfailer.h"
#include "ve_uirun.h"

namespace {

// Accepts WM_INITDIALOG and handles nothing else, so a dialog made with it shows the bare
// template. That can differ from the live dialog: label 1018 of dialog 102 reads "Details:" here,
// but "Details" once the reporter has set it up.
INT_PTR CALLBACK plainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Holds one message box as it was asked for, plus the name and id of the thread that asked, which
// FatalErrorBox needs to tell the worker from the caller.
struct BoxCall {
	std::string text, caption;
	UINT type = 0;
	std::string thread;
	DWORD threadId = 0;
};
// Filled by the thread that shows a box and read without a lock, so look at it only after the call
// that shows the box has returned.
std::vector<BoxCall> gBoxes;

// Runs on the thread that would have shown the box, which is why the current thread id can be
// recorded here. It answers IDOK at once, so the caller never blocks on a real box.
int recordBox(HWND, const char *text, const char *caption, UINT type)
{
	BoxCall b;
	b.text = text;
	b.caption = caption;
	b.type = type;
	const char *name = tmGetThreadName(tmGetThreadFromId(GetCurrentThreadId()));
	// A thread without a name gives a null pointer, and building a std::string from null is
	// undefined, so it becomes an empty string.
	b.thread = name ? name : "";
	b.threadId = GetCurrentThreadId();
	gBoxes.push_back(b);
	return IDOK;
}

// Installs the recorder for one scope. The destructor removes it even when an ASSERT leaves the
// test early, so a later test does not record by accident.
struct BoxCapture {
	BoxCapture()
	{
		gBoxes.clear();
		reporterDialogsSetMessageBoxForTest(recordBox);
	}
	~BoxCapture() { reporterDialogsSetMessageBoxForTest(nullptr); }
};

std::vector<std::string> gDebuggerStarts;
bool gDebuggerStartSucceeds = true;
// Notes which program was to be started and starts nothing. In failure mode it sets the last error
// before returning, as a real failed start would, so code that reads GetLastError() afterwards
// finds a plausible value.
int recordDebuggerStart(const char *application, const char *)
{
	gDebuggerStarts.push_back(application);
	if (!gDebuggerStartSucceeds)
		SetLastError(ERROR_FILE_NOT_FOUND);
	return gDebuggerStartSucceeds;
}
std::string gDebuggerBoxTitle;
int recordDebuggerBox(const char *, const char *caption, unsigned)
{
	gDebuggerBoxTitle = caption;
	return IDOK;
}

} // namespace

TEST(ReporterDialogs, ResourceTexts)
{
	if (!haveDisplay())
		GTEST_SKIP() << "no display";
	// Without the DLL the rich edit class is unknown and creating dialog 103 fails, so the load
	// has to come before the loop.
	LoadLibraryW(L"Riched20.dll"); // the progress window's log
	struct Item {
		int dialog, id;
		const char *text;
	};
	// Id 0 stands for the dialog's own caption; any other id is a control whose text is compared.
	const Item items[] = {
		{101, 0, "Developer Details"},
		{101, 1008, "Debug"},
		{101, 1013, "Ignore"},
		{101, 1010, "Terminate"},
		{101, 1017, "Report"},
		{101, 1011, "Visit Razir Oderure"},
		{101, 1009, "Remote Debugger"},
		{101, 1012, "Copy to Clipboard"},
		{101, 1014, "Click Here To Explain What Happened"},
		{102, 0, "VeldaneError: Oops!"},
		{102, 1020, "Oops! Your Veldane Application has crashed. To help us out, please indicate what was going on at the time of the crash, while we gather information."},
		{102, 1018, "Details:"},
		{102, IDCANCEL, "Cancel"},
		{102, IDOK, "Submit"},
		{103, 0, "Veldane Error Reporting"},
		{103, 1002, "Cancel Error Report"},
		{105, 0, "Veldane Error: Choose Process"},
		{105, 1018, "Details"},
		{105, 1019, "Processes"},
		{105, IDCANCEL, "Quit"},
		{105, IDOK, "Send"},
		{108, 0, "Thank You"},
		{108, IDOK, "Close"},
		{109, 0, "Wait for a Programmer!"},
		{109, 1011, "--"},
		{109, IDCANCEL, "Wait For Programmer"},
		{109, IDOK, "Close Anyway"},
	};
	for (const Item &item : items) {
		SCOPED_TRACE(std::to_string(item.dialog) + "/" + std::to_string(item.id));
		HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(item.dialog), nullptr, plainProc, 0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(item.id ? itemText(d, item.id) : windowText(d), item.text);
		if (item.id == IDOK || item.id == 1002) {
			// The default buttons.
			LONG style = GetWindowLongW(GetDlgItem(d, item.id), GWL_STYLE);
			// The low four bits of the style hold the button type. For dialog 109 the comparison
			// is turned round: its IDOK, "Close Anyway", must not be the default button, so that
			// pressing Enter does not pick it through the default style.
			EXPECT_EQ((style & 0xF) == BS_DEFPUSHBUTTON, item.dialog != 109);
		}
		DestroyWindow(d);
	}
	// The developer window's font, and the static texts of dialogs 108 and 109.
	HWND dev = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), nullptr, plainProc, 0);
	LOGFONTW font = {};
	// The font handle belongs to the dialog, so its data is copied out before DestroyWindow().
	GetObjectW((HFONT)SendMessageW(dev, WM_GETFONT, 0, 0), sizeof(font), &font);
	EXPECT_EQ(std::wstring(font.lfFaceName), L"Courier New");
	DestroyWindow(dev);
	const struct {
		int dialog;
		const wchar_t *text;
	} statics[] = {
		{108, L"Thank you for providing us with a user dump. Please notify Veldane about your manual user dump, using this Error Ticket ID as a reference."},
		{108, L"Error Ticket ID:"},
		{109, L"This crash needs to be debugged when it occurs. Details:"},
		{109, L"PLEASE FIND A PROGRAMMER!"},
		{102, L"Error Ticket ID:"},
	};
	for (auto &s : statics) {
		HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(s.dialog), nullptr, plainProc, 0);
		bool found = false;
		// These labels are looked up by text, not by id: the loop walks the direct children and
		// accepts a match on any of them.
		for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
			wchar_t t[512];
			GetWindowTextW(c, t, 512);
			found = found || std::wstring(t) == s.text;
		}
		EXPECT_TRUE(found) << s.dialog;
		DestroyWindow(d);
	}
}

TEST(DeveloperWindow, DetailsText)
{
	struct Case {
		const char *name;
		int uniqueId;
		const char *assertText;
		const char *response;
		const char *expected;
	};
	// When a "Process ID" line is followed by more text, everything from the start through the
	// line breaks after it moves behind the rest: "PROCESS id: 3\nrest" becomes "restPROCESS id:
	// 3\n". With nothing after the line, the text stays as it is. The response is appended with no
	// separator, so "A" and "Known issue" give "AKnown issue".
	const Case cases[] = {
		{"no id, no fact", 0, "---", "", "-- No ErrorTracker ID Yet --\n\n---"},
		{"id and address", 4242, "Assert failed", "", "ErrorTracker ID: 4242\nhttp://rz.example/detail?id=4242\n\nAssert failed"},
		{"process id part goes last", 0, "Head\nProcess ID: 12\n\n\nStack\nmore", "",
			"-- No ErrorTracker ID Yet --\n\nStack\nmoreHead\nProcess ID: 12\n\n\n"},
		{"case does not matter", 0, "PROCESS id: 3\nrest", "", "-- No ErrorTracker ID Yet --\n\nrestPROCESS id: 3\n"},
		{"process id at the very end stays", 0, "Head\nProcess ID: 12", "", "-- No ErrorTracker ID Yet --\n\nHead\nProcess ID: 12"},
		{"response text appended", 7, "A", "Known issue", "ErrorTracker ID: 7\nhttp://rz.example/detail?id=7\n\nAKnown issue"},
	};
	for (const Case &c : cases) {
		// Starts as null because buildDeveloperText() creates the string through the pointer; the
		// caller then owns it and frees it with estrDestroy().
		char *text = nullptr;
		buildDeveloperText(&text, c.uniqueId, "rz.example", c.assertText, c.response);
		EXPECT_STREQ(text, c.expected) << c.name;
		estrDestroy(&text);
	}
}

TEST(DeveloperWindow, WindowTextsAndButtons)
{
	UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
	NEED_WINDOW(run);
	showModeWindows();
	HWND dev = uiDeveloperWindow();
	ASSERT_NE(dev, nullptr);
	// "Developer Details [date]", the details with CRLF, the two facts' defaults.
	std::string caption = windowText(dev);
	// rfind() with position 0 can match only at the start, so this is a prefix test that leaves
	// the date between the brackets open.
	EXPECT_EQ(caption.rfind("Developer Details [", 0), 0u) << caption;
	EXPECT_EQ(caption.back(), ']');
	// The same text as the first row of DetailsText, with each \n turned into \r\n, which a
	// Windows edit control needs to break lines.
	EXPECT_EQ(itemText(dev, 1007), "-- No ErrorTracker ID Yet --\r\n\r\n---");
	EXPECT_EQ(itemText(dev, 1015), "--");
	EXPECT_EQ(itemText(dev, 1016), "--");
	EXPECT_EQ(GetWindow(dev, GW_OWNER), run.progress());
	// The answer: the details, the ticket id, the caption.
	gFake.uniqueId = 4242;
	gWqProcessId = 99;
	updateAnswerTexts();
	EXPECT_EQ(itemText(dev, 1007).rfind("ErrorTracker ID: 4242\r\nhttp://", 0), 0u);
	EXPECT_EQ(itemText(uiDescriptionWindow(), 1008), "4242");
	EXPECT_EQ(windowText(run.progress()), "VeldaneError PID:99 ETID:4242");
	// Id 0 after an answer gives "Unknown". Before any answer the same field reads
	// "Requesting...", as TextsSubmitAndCut checks.
	gFake.uniqueId = 0;
	updateAnswerTexts();
	EXPECT_EQ(itemText(uiDescriptionWindow(), 1008), "Unknown");
	// Buttons, each a line.
	gLines.clear();
	reporterSetLogHook(recordLine);
	// SendMessageW returns after the UI thread has handled the button, so the log line can be
	// checked at once. The ticket id is still 0 from above, which is the case that has no tracker
	// page to open.
	SendMessageW(dev, WM_COMMAND, 1011, 0);
	EXPECT_TRUE(hasLine("No ErrorTracker Info!"));
	// Remote Debugger: the line, then the monitor from its first location;
	// when no location starts, the error box.
	char locations[4][520];
	int locationCount = assertDialogDebuggerLocations(locations);
	// An ASSERT, since locations[0] is read below and would hold nothing with a count of 0.
	ASSERT_GE(locationCount, 1);
	SuperassertMessageBoxFn savedBox = superassertSetMessageBox(recordDebuggerBox);
	assertDialogSetStarter(recordDebuggerStart);
	gDebuggerStarts.clear();
	gDebuggerStartSucceeds = true;
	gDebuggerBoxTitle.clear();
	SendMessageW(dev, WM_COMMAND, 1009, 0);
	EXPECT_TRUE(hasLine("Running Remote Debugger..."));
	// A successful start ends the search, so there is a single attempt and no box. In the failing
	// round each location is tried in turn: the number of attempts equals locationCount, and then
	// the error box appears.
	ASSERT_EQ(gDebuggerStarts.size(), 1u);
	EXPECT_EQ(gDebuggerStarts[0], locations[0]);
	EXPECT_EQ(gDebuggerBoxTitle, "");
	gDebuggerStarts.clear();
	gDebuggerStartSucceeds = false;
	SendMessageW(dev, WM_COMMAND, 1009, 0);
	EXPECT_EQ(gDebuggerStarts.size(), (size_t)locationCount);
	EXPECT_EQ(gDebuggerBoxTitle, "Error running debugger");
	assertDialogSetStarter(nullptr);
	superassertSetMessageBox(savedBox);
	SendMessageW(dev, WM_COMMAND, 1012, 0);
	EXPECT_TRUE(hasLine("Copy to Clipboard..."));
	// Explain shows the description dialog and disables itself.
	SendMessageW(dev, WM_COMMAND, 1014, 0);
	EXPECT_TRUE(IsWindowVisible(uiDescriptionWindow()));
	EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dev, 1014)));
	// The process actions.
	disableProcessActions();
	// The four actions on the crashed process go dead together, while the tracker button 1011
	// stays usable because it does not act on the process.
	for (int id : {1008, 1013, 1010, 1017})
		EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dev, id))) << id;
	EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dev, 1011)));
	reporterSetLogHook(nullptr);
}

TEST(DescriptionDialog, TextsSubmitAndCut)
{
	struct Case {
		const char *name;
		std::string typed;
		bool submit;
		std::string expected;
		int state;
	};
	std::string e = "\xC3\xA9"; // two bytes
	// The limit is 1023 bytes plus the terminator, and the cut never splits a UTF-8 character.
	// 1022 bytes plus a two-byte character make 1024, so the character is dropped whole and 1022
	// remain. 1021 plus two make exactly 1023, so it stays and only the "w" is lost.
	const Case cases[] = {
		{"plain", "It froze while loading.", true, "It froze while loading.", UI_DESCRIPTION_SUBMITTED},
		{"5000 characters", std::string(5000, 'x'), true, std::string(1023, 'x'), UI_DESCRIPTION_SUBMITTED},
		{"a character that does not fit whole", std::string(1022, 'y') + e, true, std::string(1022, 'y'),
			UI_DESCRIPTION_SUBMITTED},
		{"a character that fits", std::string(1021, 'z') + e + "w", true, std::string(1021, 'z') + e,
			UI_DESCRIPTION_SUBMITTED},
		{"empty", "", true, "", UI_DESCRIPTION_SUBMITTED},
		{"cancelled", "typed but cancelled", false, "", UI_DESCRIPTION_CANCELLED},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
		NEED_WINDOW(run);
		showModeWindows();
		HWND d = uiDescriptionWindow();
		EXPECT_EQ(windowText(d), "VeldaneError: Oops!");
		EXPECT_EQ(itemText(d, IDOK), "Submit");
		EXPECT_EQ(itemText(d, IDCANCEL), "Cancel");
		EXPECT_EQ(itemText(d, 1018), "Details");
		EXPECT_EQ(itemText(d, 1008), "Requesting...");
		setItem(d, 1007, c.typed);
		ShowWindow(d, SW_SHOW);
		SendMessageW(d, WM_COMMAND, c.submit ? IDOK : IDCANCEL, 0);
		EXPECT_TRUE(isDescriptionDone());
		EXPECT_FALSE(IsWindowVisible(d));
		// Submitting and cancelling both leave the developer window's explain button disabled, so
		// the dialog cannot be reopened from there.
		EXPECT_FALSE(IsWindowEnabled(GetDlgItem(uiDeveloperWindow(), 1014)));
		if (c.submit) {
			EXPECT_EQ(std::string(getDescription()), c.expected);
		}
		char out[REPORTER_DESCRIPTION_SIZE + 16];
		// The buffer is 16 bytes longer than the size passed on and is filled with 'Q', so a write
		// past that size would change the byte checked at the end.
		memset(out, 'Q', sizeof(out));
		// The dialog is already done at this point, so the call returns the stored state and text
		// without waiting for anybody.
		EXPECT_EQ(uiWaitForDescription(out, REPORTER_DESCRIPTION_SIZE), c.state);
		EXPECT_EQ(std::string(out), c.expected);
		EXPECT_EQ(out[REPORTER_DESCRIPTION_SIZE], 'Q'); // nothing past the buffer
	}
}

// The main thread waits (100 ms polls) until the user submits; closing the
// reporter or the rules end the wait at once.
TEST(DescriptionDialog, WaitForTheUser)
{
	{
		// The inner block ends this UiRun before the loop below starts others; they use the same
		// UI thread and globals.
		UiRun run(REPORT_MODE_CUSTOMER);
		NEED_WINDOW(run);
		showModeWindows();
		EXPECT_TRUE(IsWindowVisible(uiDescriptionWindow()));
		reporterSetLogHook(recordLine);
		gLines.clear();
		struct Submit {
			static DWORD WINAPI run(void *)
			{
				// Once the wait has begun.
				for (int i = 0; i < 1000 && !hasLine("Waiting for description..."); i++)
					Sleep(10);
				setItem(uiDescriptionWindow(), 1007, "Clicked Play");
				PostMessageW(uiDescriptionWindow(), WM_COMMAND, IDOK, 0);
				return 0;
			}
		};
		// uiWaitForDescription() blocks this thread, so the typing and the click must come from
		// another one. It watches for the log line to make sure that the submit arrives during the
		// wait and not before it.
		HANDLE t = CreateThread(nullptr, 0, Submit::run, nullptr, 0, nullptr);
		char out[REPORTER_DESCRIPTION_SIZE];
		EXPECT_EQ(uiWaitForDescription(out, sizeof(out)), UI_DESCRIPTION_SUBMITTED);
		EXPECT_STREQ(out, "Clicked Play");
		EXPECT_TRUE(hasLine("Waiting for description..."));
		WaitForSingleObject(t, 10000);
		CloseHandle(t);
		reporterSetLogHook(nullptr);
	}
	struct Case {
		const char *name;
		bool closing, autoClose;
	};
	for (const Case &c : {Case{"closing", true, false}, Case{"ForceAutoClose", false, true}}) {
		SCOPED_TRACE(c.name);
		UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
		NEED_WINDOW(run);
		reporterSetLogHook(recordLine);
		gLines.clear();
		gForceAutoClose = c.autoClose;
		if (c.closing)
			closeReporter();
		char out[64] = "x";
		EXPECT_EQ(uiWaitForDescription(out, sizeof(out)), UI_DESCRIPTION_NONE);
		EXPECT_STREQ(out, "");
		EXPECT_FALSE(hasLine("Waiting for description..."));
		reporterSetLogHook(nullptr);
	}
}

TEST(ProcessChooser, ListsSendAndQuit)
{
	SKIP_WITHOUT_FAILER();
	if (!haveDisplay())
		GTEST_SKIP() << "no display";
	HeldFailer failer("");
	ASSERT_TRUE(failer.ready);
	char tempDir[MAX_PATH];
	GetTempPathA(MAX_PATH, tempDir);
	char savedTools[260];
	strcpy(savedTools, gReporterToolsDir);
	strcpy(gReporterToolsDir, tempDir); // a development machine: every process
	// Called after each change of gReporterToolsDir, here and at the end, so that isGameProcess()
	// judges by the directory now set and not by an earlier result.
	isGameProcessResetForTest();
	std::string expectItem = std::to_string(failer.pi.dwProcessId) + " - failer.exe";
	struct Case {
		const char *name;
		bool select;
		int button;
		bool chosen;
	};
	const Case cases[] = {
		{"Send with the failing program selected", true, IDOK, true},
		{"Send without a selection reports nothing", false, IDOK, false},
		{"Quit", true, IDCANCEL, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The first row leaves a chosen process behind, while the two rows after it expect
		// gChosenProcessId to be -1.
		reporterDialogsResetForTest();
		std::vector<std::string> listed;
		std::string texts[6];
		// chooseProcess() blocks in its dialog, so the driver must exist first to find the window
		// and run the callback. The callback writes to locals through references, which is why
		// join() comes before they are read.
		DialogDriver driver(L"Veldane Error: Choose Process", [&](HWND d) {
			texts[0] = itemText(d, 1017);
			texts[1] = itemText(d, IDCANCEL);
			texts[2] = itemText(d, IDOK);
			texts[3] = itemText(d, 1018);
			texts[4] = itemText(d, 1019);
			HWND list = GetDlgItem(d, 1010);
			int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
			for (int i = 0; i < count; i++) {
				wchar_t item[400];
				SendMessageW(list, LB_GETTEXT, i, (LPARAM)item);
				// The converted string is a fresh allocation owned by the caller, so it is freed
				// once the vector has its own copy.
				char *u = WideToUTF8StrDup(item);
				listed.push_back(u);
				hkFree(u);
				if (c.select && listed.back() == expectItem)
					SendMessageW(list, LB_SETCURSEL, i, 0);
			}
			setItem(d, 1007, "The game hangs at the login screen");
			PostMessageW(d, WM_COMMAND, c.button, 0);
		});
		bool chosen = chooseProcess();
		driver.join();
		ASSERT_TRUE(driver.found);
		EXPECT_EQ(chosen, c.chosen);
		EXPECT_EQ(texts[0],
			"Choose a Veldane Process that you consider to be stalled or frozen, and push Send. It will gather and "
			"send data back to Veldane which will help us solve this issue. Thank you.");
		EXPECT_EQ(texts[1], "Quit");
		EXPECT_EQ(texts[2], "Send");
		EXPECT_EQ(texts[3], "Details");
		EXPECT_EQ(texts[4], "Processes");
		bool listedFailer = false, listedSelf = false;
		std::string self = std::to_string(GetCurrentProcessId()) + " - ";
		for (auto &l : listed) {
			// The failing program is matched by its whole entry, this test program by "pid - " at
			// the start, as its file name is not known here. The separator keeps process id 12
			// from matching an entry for 123.
			listedFailer = listedFailer || l == expectItem;
			listedSelf = listedSelf || l.rfind(self, 0) == 0;
		}
		EXPECT_TRUE(listedFailer);
		EXPECT_FALSE(listedSelf);
		if (c.chosen) {
			EXPECT_EQ(gChosenProcessId, (int)failer.pi.dwProcessId);
			EXPECT_STREQ(gChosenProcessName, "failer.exe");
			EXPECT_STREQ(chooserDescription(), "The game hangs at the login screen");
		} else {
			// Quit leaves -1 even though an entry was selected, and so does Send without a
			// selection.
			EXPECT_EQ(gChosenProcessId, -1);
		}
	}
	strcpy(gReporterToolsDir, savedTools);
	isGameProcessResetForTest();
}

// With no tools directory just the known game programs count. failer.exe, which ListsSendAndQuit
// finds in the list, is refused here. Case does not matter, but the whole name must match, so
// "VeldaneClient.exe.bak" is not a game.
TEST(ProcessChooser, GameListWithoutTheToolsDirectory)
{
	char savedTools[260];
	strcpy(savedTools, gReporterToolsDir);
	strcpy(gReporterToolsDir, "c:\\no\\such\\tools\\dir");
	isGameProcessResetForTest();
	const struct {
		const char *name;
		bool game;
	} cases[] = {
		{"VeldaneClient.exe", true}, {"veldaneclient.EXE", true}, {"VeldaneLauncher.exe", true},
		{"VeldaneGame.exe", true}, {"VeldaneClientFD.exe", true}, {"failer.exe", false},
		{"VeldaneClient.exe.bak", false}, {"", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(isGameProcess(c.name), c.game) << c.name;
	strcpy(gReporterToolsDir, savedTools);
	isGameProcessResetForTest();
}

TEST(ThankYouAndQuestion, Boxes)
{
	UiRun run(REPORT_MODE_DEVELOPER_CLIENT);
	NEED_WINDOW(run);
	BoxCapture boxes;
	// Without a ticket id: the message box.
	gFake.uniqueId = 0;
	showThankYou();
	ASSERT_EQ(gBoxes.size(), 1u);
	EXPECT_EQ(gBoxes[0].text, "No error ticket ID found. Please try again later.");
	EXPECT_EQ(gBoxes[0].caption, "Veldane Error");
	// With one: dialog 108 with the id.
	gFake.uniqueId = 5150;
	std::string shown;
	HWND owner = nullptr;
	{
		DialogDriver driver(L"Thank You", [&](HWND d) {
			shown = itemText(d, 1007);
			owner = GetWindow(d, GW_OWNER);
			PostMessageW(d, WM_COMMAND, IDOK, 0);
		});
		showThankYou();
		driver.join();
		EXPECT_TRUE(driver.found);
	}
	EXPECT_EQ(shown, "5150");
	EXPECT_EQ(owner, run.progress());
	// The programmer question: its answer decides.
	struct Case {
		const char *name;
		int mode;
		bool processDone;
		int responseCode;
		int button; // 0: no dialog expected
		bool keepsOpen;
	};
	// The question needs three things at once: a process that is not done, a mode other than
	// customer, and response code 3. Each of the first three rows breaks one of them and expects
	// no dialog; the last two rows show it and differ in the button pressed.
	const Case cases[] = {
		{"process done", REPORT_MODE_DEVELOPER_CLIENT, true, 3, 0, false},
		{"customer", REPORT_MODE_CUSTOMER, false, 3, 0, false},
		{"no programmer needed", REPORT_MODE_DEVELOPER_CLIENT, false, 0, 0, false},
		{"Close Anyway", REPORT_MODE_DEVELOPER_CLIENT, false, 3, IDOK, false},
		{"Wait For Programmer", REPORT_MODE_PRODUCTION_SERVER, false, 3, IDCANCEL, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gReportMode = c.mode;
		gProcessDone = c.processDone;
		gFake.responseCode = c.responseCode;
		std::string response;
		// Without a question expected, a question that shows anyway is closed.
		DialogDriver driver(
			L"Wait for a Programmer!",
			[&](HWND d) {
				response = itemText(d, 1011);
				PostMessageW(d, WM_COMMAND, c.button ? c.button : IDOK, 0);
			},
			c.button ? 10000 : 500);
		EXPECT_EQ(confirmClose(), c.keepsOpen);
		driver.join();
		// Checks both directions: a missing question fails the last two rows, and an unexpected
		// one fails the first three.
		EXPECT_EQ(driver.found, c.button != 0);
		if (c.button) {
			EXPECT_EQ(response, ""); // the fake tracker's response text
	}
	gProcessDone = false;
		}
}

TEST(FatalErrorBox, OnItsOwnWorker)
{
	BoxCapture boxes;
	struct Case {
		const char *error, *details;
		const char *text;
	};
	// Null and empty details are treated alike: the "Technical Details" part is dropped together
	// with the blank line before it.
	const Case cases[] = {
		{"Out of memory", "Heap: 12 MB", "Fatal Error: Out of memory\r\n\r\nTechnical Details: Heap: 12 MB"},
		{"Out of memory", nullptr, "Fatal Error: Out of memory"},
		{"Out of memory", "", "Fatal Error: Out of memory"},
	};
	for (const Case &c : cases) {
		gBoxes.clear();
		showFatalErrorBox(c.error, c.details);
		// The record has to be there as soon as the call returns, so showFatalErrorBox() must wait
		// until its worker's box has been answered.
		ASSERT_EQ(gBoxes.size(), 1u);
		EXPECT_EQ(gBoxes[0].text, c.text);
		EXPECT_EQ(gBoxes[0].caption, "Fatal Error");
		EXPECT_EQ(gBoxes[0].type, (UINT)(MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL));
		EXPECT_EQ(gBoxes[0].thread, "ClientErrorThread");
		EXPECT_NE(gBoxes[0].threadId, GetCurrentThreadId());
	}
}
