// The reporter's log lines, status lines, shared window flags and window
// placement (see ui.h).
#include "ui.h"

#include <commctrl.h>
#include <richedit.h>

#include <string.h>

#include "errorprogressdlg.h"
#include "memtrack.h"
#include "portingui.h"
#include "reporteroptions.h"
#include "reportertexts.h"
#include "timing.h"
#include "utf8.h"
#include "utf8dup.h"
#include "utf8wrappers.h"
#include "winesupport.h"

// Sends log, status, progress and time texts to wherever the user can see them: the progress
// window, the porting layer or standard output. Log lines are translated and pass through
// logStyled, which serves the error sink and the hook before it tries the window. The status,
// percent and time setters keep their value in a static first and then update the control. Writers
// other than the UI thread rely on uiWindowTakesLines, which holds them back until that thread has
// set its ready or ended flag.
volatile uint8_t gUiWindowReady;
volatile uint8_t gUiEnded;

static HWND sProgress;
// Set when the UI thread was started: log lines wait for the window.
static volatile uint8_t sUiStarted;
static ReporterLogHook sLogHook;
static UiErrorLineFn sErrorLineSink;

void reporterSetLogHook(ReporterLogHook hook) { sLogHook = hook; }

void uiSetErrorLineSink(UiErrorLineFn sink) { sErrorLineSink = sink; }

HWND uiProgressWindow(void) { return sProgress; }

void uiSetProgressWindow(HWND window) { sProgress = window; }

// Until this is set, lines skip the window without waiting; once it is set, they block until the
// UI thread reports ready or ended.
void uiMarkStarted(bool started) { sUiStarted = started; }

// ---- log lines -----------------------------------------------------------------------

COLORREF logStyleColour(int style)
{
	switch (style) {
	case LOG_DETAIL: return RGB(64, 64, 64);
	case LOG_HIGHLIGHT: return RGB(0, 0, 255);
	case LOG_ERROR: return RGB(255, 0, 0);
	default: return RGB(0, 0, 0);
	}
}

bool logStyleBold(int style) { return style == LOG_HEADING || style == LOG_HIGHLIGHT || style == LOG_ERROR; }

static const char *logStylePrefix(int style)
{
	switch (style) {
	case LOG_HEADING: return "\n";
	case LOG_DETAIL: return "\n      ";
	case LOG_ERROR: return "\nERROR: ";
	default: return "\n   ";
	}
}

// The window takes lines: the UI thread was started and made it. Waits
// (10 ms sleeps) while it is still starting.
bool uiWindowTakesLines(void)
{
	if (gSkipUserInput || IsUsingCider() || !sUiStarted)
		return false;
	// The UI thread sets both flags, so a call from that thread before either is set would wait
	// for itself forever.
	while (!gUiWindowReady && !gUiEnded)
		SLEEP_TIMED(10);
	return gUiWindowReady && sProgress;
}

// One append at the end of the log: select the end, set colour and weight,
// replace the selection, scroll by the lines added.
static void appendToLog(HWND log, const char *text, COLORREF colour, bool bold)
{
	wchar_t *wide = UTF8ToWideStrDup(text);
	if (!wide)
		return;
	int before = (int)SendMessageW(log, EM_GETLINECOUNT, 0, 0);
	// Counts characters rather than bytes, since the selection below is given in character
	// positions.
	GETTEXTLENGTHEX length = {GTL_NUMCHARS, 1200};
	LRESULT end = SendMessageW(log, EM_GETTEXTLENGTHEX, (WPARAM)&length, 0);
	// Equal start and end make an empty selection, so the replacement inserts at the end and
	// overwrites nothing.
	SendMessageW(log, EM_SETSEL, (WPARAM)end, (LPARAM)end);
	CHARFORMAT2W format;
	memset(&format, 0, sizeof(format));
	format.cbSize = sizeof(format);
	// Only the attributes named in the mask change; the log's font and size stay as they are.
	format.dwMask = CFM_COLOR | CFM_BOLD;
	format.crTextColor = colour;
	format.dwEffects = bold ? CFE_BOLD : 0;
	SendMessageW(log, EM_SETCHARFORMAT, SCF_SELECTION, (LPARAM)&format);
	// FALSE keeps the insertion out of the control's undo list.
	SendMessageW(log, EM_REPLACESEL, FALSE, (LPARAM)wide);
	int after = (int)SendMessageW(log, EM_GETLINECOUNT, 0, 0);
	if (after > before)
		SendMessageW(log, EM_LINESCROLL, 0, after - before);
	hkFree(wide);
}

// The styled line into the window; the heading and the detail have plain
// black prefixes.
void logToWindow(int style, const char *text, bool withPrefix)
{
	HWND log = GetDlgItem(sProgress, IDC_PROGRESS_LOG);
	if (!log)
		return;
	if (withPrefix) {
		// The prefix is appended separately because its format can differ from the text's: "ERROR:
		// " is red and bold like its line, while a heading's line break stays plain.
		bool plainPrefix = style == LOG_HEADING || style == LOG_DETAIL;
		appendToLog(log, logStylePrefix(style), plainPrefix ? RGB(0, 0, 0) : logStyleColour(style),
			plainPrefix ? false : logStyleBold(style));
	}
	appendToLog(log, text, logStyleColour(style), logStyleBold(style));
}

// Null is logged as an empty text. The sink and the hook run before the window check, which may
// sleep, so they get the line without delay. Standard output is used only when neither the window
// nor a hook takes the line. A sink that itself logs an error would come back here and recurse.
static void logStyled(int style, const char *text)
{
	const char *shown = reporterText(text ? text : "");
	if (style == LOG_ERROR && sErrorLineSink)
		sErrorLineSink(shown);
	// Only headings and plain lines replace the porting layer's message; the other styles still
	// reach standard output when no hook is set.
	if (IsUsingCider() && (style == LOG_HEADING || style == LOG_LINE))
		portingSetMessage(shown);
	if (sLogHook)
		sLogHook(style, shown);
	if (uiWindowTakesLines())
		logToWindow(style, shown, true);
	else if (!sLogHook)
		printf_timed("%s\n", shown);
}

void logHeading(const char *text) { logStyled(LOG_HEADING, text); }

void logLine(const char *text) { logStyled(LOG_LINE, text); }

void logDetail(const char *text) { logStyled(LOG_DETAIL, text); }

void logHighlight(const char *text) { logStyled(LOG_HIGHLIGHT, text); }

void logError(const char *text) { logStyled(LOG_ERROR, text); }

// ---- status, progress and time lines ------------------------------------------------------

static char sStatus[512];
static int sPercent;
static char sTimeText[128];

static void copyText(char *to, size_t size, const char *text)
{
	strncpy(to, text ? reporterText(text) : "", size - 1);
	// strncpy adds no terminator when the text fills the buffer, so the last byte is set here.
	to[size - 1] = 0;
}

static void setControlText(int id, const char *text)
{
	wchar_t *wide = UTF8ToWideStrDup(text);
	SetWindowTextW(GetDlgItem(sProgress, id), wide ? wide : L"");
	hkFree(wide);
}

void setStatusText(const char *text)
{
	// Stored before the early returns, so uiStatusText gives the last status even when no window
	// is shown.
	copyText(sStatus, sizeof(sStatus), text);
	if (gSkipUserInput)
		return;
	if (IsUsingCider()) {
		portingSetMessage(sStatus);
		return;
	}
	if (uiWindowTakesLines())
		setControlText(IDC_PROGRESS_STATUS, sStatus);
}

void setProgressPosition(int percent)
{
	// Clamped to the bar's range: 130 becomes 100 and -5 becomes 0.
	sPercent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
	if (IsUsingCider())
		portingSetPercent(sPercent);
	else if (uiWindowTakesLines())
		SendMessageW(GetDlgItem(sProgress, IDC_PROGRESS_BAR), PBM_SETPOS, (WPARAM)sPercent, 0);
}

void setTimeText(const char *text)
{
	copyText(sTimeText, sizeof(sTimeText), text);
	if (IsUsingCider())
		portingSetTimeText(sTimeText);
	else if (uiWindowTakesLines())
		setControlText(IDC_PROGRESS_TIME, sTimeText);
}

void portingLayerProgress(int percent, const char *text)
{
	setProgressPosition(percent);
	setTimeText(text);
}

const char *uiStatusText(void) { return sStatus; }

int uiProgressPosition(void) { return sPercent; }

const char *uiTimeText(void) { return sTimeText; }

// ---- placement --------------------------------------------------------------------------

static RECT workArea(void)
{
	RECT area;
	// If the work area can't be read, the whole primary screen stands in for it.
	if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
		SetRect(&area, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
	return area;
}

static void moveTo(HWND window, int x, int y)
{
	// The zero width and height are ignored because of SWP_NOSIZE.
	SetWindowPos(window, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void placeBottomRight(HWND window)
{
	RECT area = workArea(), r;
	if (!window || !GetWindowRect(window, &r))
		return;
	// Flush with the corner: with a right edge of 1920, a window 400 wide goes to x 1520.
	moveTo(window, area.right - (r.right - r.left), area.bottom - (r.bottom - r.top));
}

void placeCentered(HWND window)
{
	RECT area = workArea(), r;
	if (!window || !GetWindowRect(window, &r))
		return;
	int w = r.right - r.left, h = r.bottom - r.top;
	// Adding the area's own left edge matters when a taskbar at the left makes the work area start
	// above 0.
	int x = area.left + (area.right - area.left - w) / 2;
	int y = area.top + (area.bottom - area.top - h) / 2;
	// Inside the work area; the left and top edges win.
	if (x + w > area.right)
		x = area.right - w;
	if (y + h > area.bottom)
		y = area.bottom - h;
	// Must follow the right-edge check. A window 2000 wide in an area from 0 to 1920 starts at
	// -40, is pulled to -80 by that check and returns to 0 here.
	if (x < area.left)
		x = area.left;
	if (y < area.top)
		y = area.top;
	moveTo(window, x, y);
}

void placeLeftOf(HWND window, HWND reference)
{
	RECT r, ref;
	if (!window || !reference || !GetWindowRect(window, &r) || !GetWindowRect(reference, &ref))
		return;
	// The window's right edge meets the reference's left edge, and their tops line up.
	moveTo(window, ref.left - (r.right - r.left), ref.top);
}

void uploadProgressStartTick(void) { errorProgressDlgStartTick(); }

char gReporterLogFile[260] = "c:\\VeldaneError.log";

void reporterLogToFile(const char *line)
{
	// Append access puts each write at the end of the file, and OPEN_ALWAYS creates a missing one.
	// The file is opened and closed for every line, so no handle is held in between; if opening
	// fails, the line is dropped silently.
	HANDLE f = CreateFile_UTF8(gReporterLogFile, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
		FILE_ATTRIBUTE_NORMAL, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return;
	DWORD written;
	WriteFile(f, line, (DWORD)strlen(line), &written, NULL);
	WriteFile(f, "\r\n", 2, &written, NULL);
	CloseHandle(f);
}

// The log hook, the error sink and the log file path are kept, so a test that changed them has to
// restore them itself.
void uiResetForTest(void)
{
	sProgress = NULL;
	sUiStarted = 0;
	gUiWindowReady = 0;
	gUiEnded = 0;
	sStatus[0] = 0;
	sTimeText[0] = 0;
	sPercent = 0;
}
