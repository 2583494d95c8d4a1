// The reporter's log lines in five styles, its status, progress and time
// lines, the flags the UI thread shares with the main thread, and window
// placement. The progress window itself and its UI thread are
// progresswindow.h; under the porting layer the lines go to the layer's
// window (portingui.h).
//
// The main thread writes into the window's controls directly once the
// window-ready flag is set; every flag below is one byte written by one
// side only (closing and report finished: closeReporter, see harvest.h).
#pragma once

#include <windows.h>

#include <stdint.h>

// Log lines in the five styles (the text translated through the user texts).
// Into the progress window once it is ready; to standard output ("%s\n")
// with SkipUserInput, under the porting layer, or while no UI thread was
// started (or it could not make its window).
void logHeading(const char *text);
void logLine(const char *text);
void logDetail(const char *text);
void logHighlight(const char *text);
void logError(const char *text);
// The status line (control 1004); the porting layer's message line.
void setStatusText(const char *text);
// The progress bar (1001, 0 to 100) and the remaining-time line (1006); the
// porting layer's window takes both at once.
void setProgressPosition(int percent);
void setTimeText(const char *text);
void portingLayerProgress(int percent, const char *text);
// What the window shows (the last values set).
const char *uiStatusText(void);
int uiProgressPosition(void);
const char *uiTimeText(void);

// Window placement in the primary monitor's work area; size, activation
// and z-order are kept.
void placeBottomRight(HWND window);
void placeCentered(HWND window);
void placeLeftOf(HWND window, HWND reference);

// Every error line, as shown, goes to the sink as well (the production log
// of progresswindow.h; null: none).
typedef void (*UiErrorLineFn)(const char *text);
void uiSetErrorLineSink(UiErrorLineFn sink);
// Appends a raw line (and CRLF) to the production log file.
void reporterLogToFile(const char *line);
// Where the log file is (tests point it elsewhere).
extern char gReporterLogFile[260];

// The library tick of the upload progress module, kept running during
// uploads through the machine monitor.
void uploadProgressStartTick(void);

// Shared flags (single bytes, each written by one thread).
extern volatile uint8_t gUiWindowReady; // UI thread: progress window and description dialog exist
extern volatile uint8_t gUiEnded;       // UI thread: its loop ended (or it could not start)

// The progress window (null until the UI thread made it), set by the UI
// thread; whether the UI thread was started (log lines then wait for the
// window, 10 ms sleeps, until it is ready or the thread ended).
HWND uiProgressWindow(void);
void uiSetProgressWindow(HWND window);
void uiMarkStarted(bool started);
// True once lines go into the window (waits while it is being made).
bool uiWindowTakesLines(void);
// One styled line into the window's log (the prefix optional).
void logToWindow(int style, const char *text, bool withPrefix);

// Resource and control ids of the progress window.
enum {
	IDD_PROGRESS = 103,
	IDC_PROGRESS_BAR = 1001,
	IDC_PROGRESS_CANCEL = 1002,
	IDC_PROGRESS_LOG = 1003,
	IDC_PROGRESS_STATUS = 1004,
	IDC_PROGRESS_TIME = 1006,
};
#define WM_SHOW_MODE_WINDOWS (WM_USER + 2)
#define WM_CLOSE_REPORTER (WM_USER + 3) // closeReporter on the UI thread
#define WM_TRAY_NOTIFY (WM_USER + 100)
#define ID_TRAY_SHOW_PROGRESS 40001
#define ID_TRAY_EXIT 40002

// Receives every log line (tests; null: none). Lines still reach the window
// when there is one; standard output is left out while a hook is set.
typedef void (*ReporterLogHook)(int style, const char *text);
void reporterSetLogHook(ReporterLogHook hook);
enum { LOG_HEADING, LOG_LINE, LOG_DETAIL, LOG_HIGHLIGHT, LOG_ERROR };

// The colour and weight of a style.
COLORREF logStyleColour(int style);
bool logStyleBold(int style);

// Tests: forgets the window, the flags and the lines.
void uiResetForTest(void);
