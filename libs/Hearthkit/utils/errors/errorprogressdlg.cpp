// The dump upload's progress window, callback, cancel flags and tick.
#include <windows.h>
#include <commctrl.h>

#include "errorprogressdlg.h"

#include <string.h>

#include "hearthkit.h"
#include "quickprintf.h"
#include "sysutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "autorun.h"

#include <vector>

// Shows how far a dump upload has got, and lets the user stop it. The upload hands byte counts to
// errorProgressDlgReport, which passes them to one replaceable callback. Only while that callback
// is dialogUpdate do errorProgressDlgCreate open a window and errorProgressDlgPump handle
// messages. A press of Cancel reaches dialogProc only through that pump, so the upload must call
// it regularly and then poll CancelDump, which stays set until errorProgressDlgClearCancel. Window
// and status live in unlocked statics, and Windows lets only the creating thread pump or destroy
// the window.
volatile uint8_t CancelDump;
AUTO_CMD_INT(CancelDump, CancelDump) ACMD_FLAGS(0x2);
static volatile uint8_t sCancelledByUser;
static ErrorProgressCallback sCallback;
// The value -1, not null, stands for no window; errorProgressDlgWindow turns it into null for
// callers.
static HWND sDialog = (HWND)-1;
static const char *sCrashInfo;
static char sStatus[256];
static int sCyclePos;
static int sBarPos;
static int sTickOn;
static TimerHandle sTickTimer;

// The value 2 equals the system's IDCANCEL, so Escape and the close box arrive in dialogProc as
// the Cancel button does.
enum { IDC_CANCEL = 2, IDC_COPY = 3, IDC_PROGRESS = 1009, IDC_STATUS = 1010, IDC_CRASHINFO = 1003 };

static void dialogUpdate(size_t done, size_t total)
{
	quick_sprintf(sStatus, sizeof(sStatus), "%Iu / %Iu bytes", done, total);
	// 512 of 2048 bytes gives 25. Working in double keeps the product from overflowing a 32-bit
	// size_t.
	if (total)
		sBarPos = (int)((double)done / (double)total * 100.0);
	else {
		// With an unknown total the bar runs 0, 1, up to 99 and starts again at 0, which shows
		// activity without claiming progress.
		sBarPos = sCyclePos;
		sCyclePos = (sCyclePos + 1) % 100;
	}
	if (sDialog != (HWND)-1) {
		SetDlgItemText_UTF8(sDialog, IDC_STATUS, sStatus);
		SendMessageW(GetDlgItem(sDialog, IDC_PROGRESS), PBM_SETPOS, (WPARAM)sBarPos, 0);
	}
}

void errorProgressDlgSetCallback(ErrorProgressCallback callback) { sCallback = callback; }
void errorProgressDlgUseDialog(void) { sCallback = dialogUpdate; }
int errorProgressDlgInUse(void) { return sCallback == dialogUpdate; }

void errorProgressDlgReport(size_t done, size_t total)
{
	// The local copy makes the null test and the call use the same pointer, even if the callback
	// is replaced in between.
	ErrorProgressCallback cb = sCallback;
	if (cb)
		cb(done, total);
}

// Leaves sCancelledByUser alone, so a stop requested by code can be told from one made with the
// Cancel button.
void errorProgressDlgCancel(void) { CancelDump = 1; }
int errorProgressDlgIsCancelled(void) { return CancelDump; }
int errorProgressDlgCancelledByUser(void) { return sCancelledByUser; }

void errorProgressDlgClearCancel(void)
{
	CancelDump = 0;
	sCancelledByUser = 0;
}

static INT_PTR CALLBACK dialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
	(void)lParam;
	switch (msg) {
	case WM_INITDIALOG:
		// This message arrives inside CreateDialogIndirectParamW, which is why
		// errorProgressDlgCreate stores sCrashInfo before it creates the window.
		SetDlgItemText_UTF8(dlg, IDC_CRASHINFO, sCrashInfo ? sCrashInfo : "-- Unknown --");
		return TRUE;
	case WM_COMMAND: {
		int cmd = LOWORD(wParam);
		if (cmd == IDOK || cmd == IDC_CANCEL) {
			sCancelledByUser = cmd == IDC_CANCEL;
			CancelDump = 1;
			return TRUE;
		}
		if (cmd == IDC_COPY) {
			winCopyToClipboard(sCrashInfo ? sCrashInfo : "");
			return TRUE;
		}
		break;
	}
	}
	return FALSE;
}

// ---- the in-memory template -----------------------------------------------------------

static void put16(std::vector<uint8_t> &t, uint16_t v)
{
	// Dialog templates are little-endian, so the low byte goes first.
	t.push_back((uint8_t)v);
	t.push_back((uint8_t)(v >> 8));
}

static void put32(std::vector<uint8_t> &t, uint32_t v)
{
	put16(t, (uint16_t)v);
	put16(t, (uint16_t)(v >> 16));
}

static void putText(std::vector<uint8_t> &t, const char *ascii)
{
	for (; *ascii; ascii++)
		put16(t, (uint8_t)*ascii);
	put16(t, 0);
}

static void align4(std::vector<uint8_t> &t)
{
	// Each item must start on a 4-byte boundary; a template of 70 bytes grows to 72.
	while (t.size() % 4)
		t.push_back(0);
}

// One item: class an atom (0x80 button, 0x82 static) or a class name.
static void putItem(std::vector<uint8_t> &t, uint32_t style, short x, short y, short cx, short cy, uint32_t id,
	uint16_t atom, const char *className, const char *text)
{
	align4(t);
	put32(t, 0); // help id
	put32(t, 0); // extended style
	put32(t, style | WS_CHILD | WS_VISIBLE);
	put16(t, (uint16_t)x);
	put16(t, (uint16_t)y);
	put16(t, (uint16_t)cx);
	put16(t, (uint16_t)cy);
	put32(t, id);
	if (className)
		putText(t, className);
	else {
		put16(t, 0xFFFF);
		put16(t, atom);
	}
	putText(t, text ? text : "");
	put16(t, 0); // no creation data
}

static std::vector<uint8_t> buildTemplate(void)
{
	std::vector<uint8_t> t;
	put16(t, 1);      // version
	put16(t, 0xFFFF); // extended template
	put32(t, 0);      // help id
	put32(t, 0);      // extended style
	// DS_SETFONT makes the system expect the font fields after the title. WS_VISIBLE is left out,
	// so the window stays hidden until its texts are set.
	put32(t, DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
	// Must equal the number of putItem calls below, or the system drops items or reads past the
	// end.
	put16(t, 6); // items
	put16(t, 0);
	put16(t, 0);
	put16(t, 292);
	put16(t, 325);
	put16(t, 0); // no menu
	put16(t, 0); // default class
	putText(t, "Progress Dialog");
	put16(t, 8);   // points
	put16(t, 400); // weight
	t.push_back(0);
	t.push_back(1); // character set
	putText(t, "MS Shell Dlg");
	putItem(t, BS_PUSHBUTTON | WS_TABSTOP, 8, 36, 50, 14, IDC_CANCEL, 0x80, NULL, "Cancel");
	putItem(t, BS_PUSHBUTTON | WS_TABSTOP, 172, 36, 114, 14, IDC_COPY, 0x80, NULL, "Copy to Clipboard");
	putItem(t, 0, 7, 7, 277, 14, IDC_PROGRESS, 0, "msctls_progress32", "");
	putItem(t, SS_LEFT, 7, 25, 277, 8, IDC_STATUS, 0x82, NULL, "");
	putItem(t, BS_GROUPBOX, 4, 56, 284, 264, 0xFFFFFFFFu, 0x80, NULL, "Crash Information");
	putItem(t, SS_LEFT, 8, 64, 276, 252, IDC_CRASHINFO, 0x82, NULL, "");
	return t;
}

void errorProgressDlgCreate(const char *crashInfo)
{
	if (!errorProgressDlgInUse())
		return;
	sCrashInfo = crashInfo;
	// An open window is reused: only the crash text changes, while status and bar keep their
	// state.
	if (sDialog != (HWND)-1) {
		SetDlgItemText_UTF8(sDialog, IDC_CRASHINFO, sCrashInfo ? sCrashInfo : "-- Unknown --");
		return;
	}
	// The common controls register the progress bar; loaded on first use.
	typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX *);
	// The module is not released, so the progress class stays registered for the window. If it
	// cannot be loaded, creation can fail and the upload simply runs without a window.
	HMODULE comctl = LoadLibraryW(L"comctl32.dll");
	InitFn init = comctl ? (InitFn)(void *)GetProcAddress(comctl, "InitCommonControlsEx") : NULL;
	if (init) {
		INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
		init(&icc);
	}
	std::vector<uint8_t> t = buildTemplate();
	HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(NULL), (LPCDLGTEMPLATEW)t.data(), NULL, dialogProc, 0);
	if (!dlg)
		return;
	sDialog = dlg;
	SetWindowText_UTF8(dlg, "Sending Dump, please wait...");
	SendMessageW(GetDlgItem(dlg, IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
	SendMessageW(GetDlgItem(dlg, IDC_PROGRESS), PBM_SETPOS, 0, 0);
	sBarPos = 0;
	strcpy(sStatus, "Initializing...");
	SetDlgItemText_UTF8(dlg, IDC_STATUS, sStatus);
	ShowWindow(dlg, SW_SHOW);
	// Paints at once, since no paint message is handled until the next pump.
	UpdateWindow(dlg);
}

void errorProgressDlgDestroy(void)
{
	if (sDialog != (HWND)-1) {
		DestroyWindow(sDialog);
		sDialog = (HWND)-1;
	}
}

void *errorProgressDlgWindow(void) { return sDialog == (HWND)-1 ? NULL : sDialog; }
const char *errorProgressDlgStatusText(void) { return sStatus; }
int errorProgressDlgBarPos(void) { return sBarPos; }

void errorProgressDlgStartTick(void)
{
	if (!sTickTimer)
		sTickTimer = timerAlloc();
	timerStart(sTickTimer);
	sTickOn = 1;
}

void errorProgressDlgPump(void)
{
	if (sTickOn)
		hearthkitOncePerFrame(timerElapsedAndStart(sTickTimer), 1.0f);
	if (errorProgressDlgInUse()) {
		MSG msg;
		// Takes the messages of all the thread's windows. Those that IsDialogMessageW has handled,
		// such as Tab or Escape, must not be dispatched a second time.
		while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
			if (sDialog != (HWND)-1 && IsDialogMessageW(sDialog, &msg))
				continue;
			TranslateMessage(&msg);
			DispatchMessageW(&msg);
		}
	}
}
