// Test helper: a fresh UI thread of the reporter on the test's display, and
// a driver thread that finds a modal dialog by its caption and works it
// while the test thread sits inside the dialog call.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "autorun.h"
#include "errorprogressdlg.h"
#include "harvest.h"
#include "memtrack.h"
#include "progresswindow.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "ui.h"
#include "utf8dup.h"
#include "ve_faketracker.h"

namespace {

// The reporter's start-up (its registrations and user texts) once per program.
struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

inline std::string windowText(HWND w)
{
	wchar_t buf[8192];
	int n = GetWindowTextW(w, buf, 8192);
	buf[n < 0 ? 0 : n] = 0;
	char *utf8 = WideToUTF8StrDup(buf);
	std::string s = utf8 ? utf8 : "";
	hkFree(utf8);
	return s;
}

inline std::string itemText(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }

inline void setItem(HWND dialog, int id, const std::string &utf8)
{
	wchar_t *wide = UTF8ToWideStrDup(utf8.c_str());
	SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)wide);
	hkFree(wide);
}

inline bool waitFor(volatile uint8_t *flag, int ms = 10000)
{
	for (int i = 0; i < ms / 10 && !*flag; i++)
		Sleep(10);
	return *flag != 0;
}

inline bool haveDisplay() { return GetEnvironmentVariableA("DISPLAY", nullptr, 0) != 0; }

// A fresh UI thread in the crash-report mode of the test's choosing.
struct UiRun {
	FakeTracker tracker;
	bool ready = false;
	explicit UiRun(int mode = REPORT_MODE_DEVELOPER_CLIENT, bool stalled = false)
	{
		uiStopForTest();
		harvestRunResetForTest();
		harvestResetForTest();
		gSkipUserInput = 0;
		gForceAutoClose = 0;
		gForceStayUp = 0;
		gDeferred = 0;
		gManualDump[0] = 0;
		gWqProcessId = 0;
		strcpy(gWqArgs, stalled ? "" : "1:1"); // a crash report unless stalled
		gReportMode = mode;
		errorProgressDlgClearCancel();
		startUiThread();
		ready = waitFor(&gUiWindowReady);
		// The log hook stays off: the lines go into the window.
		reporterSetLogHook(nullptr);
	}
	~UiRun()
	{
		uiStopForTest();
		gWqArgs[0] = 0;
		errorProgressDlgClearCancel();
	}
	HWND progress() const { return uiProgressWindow(); }
	HWND log() const { return GetDlgItem(uiProgressWindow(), IDC_PROGRESS_LOG); }
};

#define NEED_WINDOW(run)                                \
	do {                                                \
		if (!haveDisplay() && !(run).ready)             \
			GTEST_SKIP() << "no display";               \
		ASSERT_TRUE((run).ready);                       \
	} while (0)

// Finds a top-level dialog of this process by caption (up to ms).
inline HWND findDialog(const wchar_t *caption, int ms)
{
	for (int i = 0; i < ms / 10; i++) {
		HWND w = FindWindowW(L"#32770", caption);
		DWORD pid = 0;
		if (w)
			GetWindowThreadProcessId(w, &pid);
		if (w && pid == GetCurrentProcessId() && IsWindowVisible(w))
			return w;
		Sleep(10);
	}
	return nullptr;
}

// Runs work(dialog) on a thread of its own once the dialog shows; the test
// thread meanwhile runs the modal call. join() waits for the driver.
struct DialogDriver {
	std::wstring caption;
	std::function<void(HWND)> work;
	HANDLE thread = nullptr;
	bool found = false;
	int waitMs;
	static DWORD WINAPI run(void *self)
	{
		DialogDriver *d = (DialogDriver *)self;
		HWND w = findDialog(d->caption.c_str(), d->waitMs);
		d->found = w != nullptr;
		if (w)
			d->work(w);
		return 0;
	}
	DialogDriver(const wchar_t *c, std::function<void(HWND)> f, int ms = 10000)
		: caption(c), work(std::move(f)), waitMs(ms)
	{
		thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
	}
	void join()
	{
		if (thread) {
			WaitForSingleObject(thread, 20000);
			CloseHandle(thread);
			thread = nullptr;
		}
	}
	~DialogDriver() { join(); }
};

} // namespace
