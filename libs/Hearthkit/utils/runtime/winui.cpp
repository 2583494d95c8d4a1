// The Windows user-interface helpers.
#include "winui.h"

#include <commdlg.h>
#include <stdlib.h>
#include <string.h>

#include "ContinuousBuilderSupport.h"
#include "RegistryReader.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileedit.h"
#include "genericdialog.h"
#include "logging.h"
#include "quickprintf.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"

// ---- Small helpers -----------------------------------------------------------------------

static int bothShiftAndCtrlHeld(void)
{
	return (GetAsyncKeyState(VK_SHIFT) & 0x8000) && (GetAsyncKeyState(VK_CONTROL) & 0x8000);
}

// Backslash form, without a trailing backslash, into out.
static void backslashForm(const char *in, char *out, int size)
{
	int n = 0;
	for (; in && in[n] && n < size - 1; n++)
		out[n] = in[n] == '/' ? '\\' : in[n];
	out[n] = 0;
	while (n > 0 && out[n - 1] == '\\')
		out[--n] = 0;
}

static void backslashAll(char *s)
{
	for (; *s; s++)
		if (*s == '/')
			*s = '\\';
}

// The control's rectangle in its parent's client coordinates.
static RECT childRect(HWND parent, HWND child)
{
	RECT r;
	GetWindowRect(child, &r);
	MapWindowPoints(HWND_DESKTOP, parent, (POINT *)&r, 2);
	return r;
}

// ---- Error and alert dialogs -----------------------------------------------------------

typedef struct ErrorDialogRecord {
	const char *title;
	const char *text;
	const char *faultLine;
	int red;
	int hasFile;
	HWND owner;
	HFONT boldFont;
	int ticks;
} ErrorDialogRecord;

typedef struct ErrorDialogHandlerEntry {
	ErrorDialogHandler handler;
	void *userData;
} ErrorDialogHandlerEntry;

static ErrorDialogHandlerEntry **s_handlers;
static MsgAlertOverride s_alertOverride;

#define DEFBUTTON (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON)
#define BUTTON (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON)
#define STATICTEXT (WS_CHILD | WS_VISIBLE | SS_LEFT)

static const DialogItemDef kErrorDialogItems[] = {
	{ERRORDIALOG_OK, 0x80, DEFBUTTON, L"OK", 156, 125, 61, 15},
	{ERRORDIALOG_COPY, 0x80, BUTTON, L"Copy to Clipboard", 10, 125, 73, 15},
	{ERRORDIALOG_DESCRIPTION, 0x82, STATICTEXT, L"Description", 10, 28, 207, 84},
	{ERRORDIALOG_FAULTLINE, 0x82, STATICTEXT, L"FaultMessage", 10, 8, 207, 16},
	{ERRORDIALOG_EDITFILE, 0x80, BUTTON, L"Edit File", 87, 125, 59, 15},
};

const DLGTEMPLATE *errorDialogTemplate(int *size)
{
	static DialogTemplateBuffer b;
	if (!b.size)
		dialogTemplateBuild(&b, L"Veldane Studios - Error Dialog", kErrorDialogItems,
			(int)(sizeof(kErrorDialogItems) / sizeof(kErrorDialogItems[0])), 228, 150);
	if (size)
		*size = b.size;
	return (const DLGTEMPLATE *)b.bytes;
}

static void runErrorDialog(ErrorDialogRecord *rec)
{
	if (rec->owner)
		ShowWindow(rec->owner, SW_SHOW);
	DialogBoxIndirectParamW(winGetHInstance(), errorDialogTemplate(NULL), rec->owner, errorDialogProc, (LPARAM)rec);
}

void errorDialogWithFile(HWND owner, const char *text, const char *title, const char *faultLine, int red)
{
	if (bothShiftAndCtrlHeld() || getVerboseLevel() == 2)
		return;
	ErrorDialogRecord rec = {};
	rec.title = title;
	rec.text = text;
	rec.faultLine = faultLine;
	rec.red = red;
	rec.hasFile = text && strncmp(text, "File: ", 6) == 0;
	rec.owner = owner;
	runErrorDialog(&rec);
}

void errorDialog(HWND owner, const char *text, const char *title, const char *faultLine, int red)
{
	int n = eaSize(&s_handlers);
	if (n && s_handlers[n - 1]->handler) {
		s_handlers[n - 1]->handler(owner, text, title, faultLine, red, s_handlers[n - 1]->userData);
		return;
	}
	errorDialogWithFile(owner, text, title, faultLine, red);
}

void errorDialogPushHandler(ErrorDialogHandler handler, void *userData)
{
	ErrorDialogHandlerEntry *e = (ErrorDialogHandlerEntry *)calloc(1, sizeof(*e));
	e->handler = handler;
	e->userData = userData;
	eaPush(&s_handlers, e);
}

void errorDialogPopHandler(void)
{
	free(eaPop(&s_handlers));
}

void errorDialogSetHandler(ErrorDialogHandler handler, void *userData)
{
	while (eaSize(&s_handlers))
		errorDialogPopHandler();
	errorDialogPushHandler(handler, userData);
}

static void errorDialogFitText(HWND window, ErrorDialogRecord *rec)
{
	HWND text = GetDlgItem(window, ERRORDIALOG_DESCRIPTION);
	HWND fault = GetDlgItem(window, ERRORDIALOG_FAULTLINE);
	RECT tr = childRect(window, text);
	const char *s = rec->text ? rec->text : "";
	const double wantedHeight = 12.5 * textLineCount(s);
	const int wantedWidth = 7 * textLongestWord(s);
	int dw = wantedWidth - (tr.right - tr.left) + 6;
	int dh = (int)(wantedHeight - (tr.bottom - tr.top) + 6);
	dw = dw < 0 ? 0 : dw > 300 ? 300 : dw;
	dh = dh < 0 ? 0 : dh > 200 ? 200 : dh;
	if (!dw && !dh)
		return;
	winMoveChildBy(window, text, 0, 0, dw, dh);
	winMoveChildBy(window, fault, 0, 0, dw, 0);
	RECT wr;
	GetWindowRect(window, &wr);
	SetWindowPos(window, NULL, wr.left - dw / 2, wr.top, wr.right - wr.left + dw, wr.bottom - wr.top + dh,
		SWP_NOZORDER | SWP_NOACTIVATE);
	static const int kButtons[] = {ERRORDIALOG_OK, ERRORDIALOG_COPY, ERRORDIALOG_EDITFILE};
	for (int id : kButtons)
		winMoveChildBy(window, GetDlgItem(window, id), dw, dh, 0, 0);
}

static void errorDialogInit(HWND window, ErrorDialogRecord *rec)
{
	SetWindowLongPtrW(window, DWLP_USER, (LONG_PTR)rec);
	SetWindowText_UTF8(window, rec->title ? rec->title : "Program Error");
	// At most 4095 bytes, never cutting a character in two.
	char text[4096];
	const char *src = rec->text ? rec->text : "";
	int n = (int)strlen(src);
	if (n > 4095) {
		n = 4095;
		while (n > 0 && (src[n] & 0xC0) == 0x80)
			n--;
	}
	memcpy(text, src, (size_t)n);
	text[n] = 0;
	SetWindowText_UTF8(GetDlgItem(window, ERRORDIALOG_DESCRIPTION), text);
	ShowWindow(GetDlgItem(window, ERRORDIALOG_EDITFILE), rec->hasFile ? SW_SHOW : SW_HIDE);
	ShowCursor(TRUE);
	HWND fault = GetDlgItem(window, ERRORDIALOG_FAULTLINE);
	if (rec->faultLine) {
		rec->boldFont = CreateFontW(20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
			CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
		SendMessageW(fault, WM_SETFONT, (WPARAM)rec->boldFont, TRUE);
		SetWindowText_UTF8(fault, rec->faultLine);
	} else {
		ShowWindow(fault, SW_HIDE);
		HWND description = GetDlgItem(window, ERRORDIALOG_DESCRIPTION);
		RECT fr = childRect(window, fault);
		RECT tr = childRect(window, description);
		winMoveChildBy(window, description, 0, fr.top - tr.top, 0, tr.top - fr.top);
	}
	errorDialogFitText(window, rec);
	SetTimer(window, 1, 1000, NULL);
}

static void errorDialogEditFile(const ErrorDialogRecord *rec)
{
	const char *text = rec->text;
	if (!text || strlen(text) <= 8)
		return;
	char path[260];
	int n = 0;
	for (const char *p = text + 6; *p && *p != '\n' && n < 259; p++)
		path[n++] = *p;
	path[n] = 0;
	char located[MAX_PATH];
	if (!fileLocateWrite(path, located, sizeof(located)))
		quick_sprintf(located, sizeof(located), "%s", path);
	fileEditOrOpen(located);
}

INT_PTR CALLBACK errorDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	ErrorDialogRecord *rec = (ErrorDialogRecord *)GetWindowLongPtrW(window, DWLP_USER);
	switch (message) {
	case WM_INITDIALOG:
		errorDialogInit(window, (ErrorDialogRecord *)lParam);
		return TRUE;
	case WM_COMMAND:
		switch (LOWORD(wParam)) {
		case ERRORDIALOG_OK:
			KillTimer(window, 1);
			EndDialog(window, 0);
			ShowCursor(FALSE);
			if (rec && rec->boldFont) {
				DeleteObject(rec->boldFont);
				rec->boldFont = NULL;
			}
			return TRUE;
		case IDCANCEL: // Escape does not close it
			return TRUE;
		case ERRORDIALOG_COPY:
			if (rec && rec->text)
				winCopyToClipboard(rec->text);
			return TRUE;
		case ERRORDIALOG_EDITFILE:
			if (rec)
				errorDialogEditFile(rec);
			return TRUE;
		}
		break;
	case WM_TIMER:
		if (rec && ++rec->ticks == 5 && rec->owner)
			flashWindowInTaskbar(rec->owner);
		return TRUE;
	case WM_CTLCOLORSTATIC:
		if (rec && rec->red && (HWND)lParam == GetDlgItem(window, ERRORDIALOG_FAULTLINE)) {
			SetTextColor((HDC)wParam, RGB(200, 0, 0));
			SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
			return (INT_PTR)GetSysColorBrush(COLOR_BTNFACE);
		}
		break;
	}
	return FALSE;
}

void msgAlert(HWND owner, const char *text)
{
	if (bothShiftAndCtrlHeld()) {
		printf_timed("msgAlert: %s\n", text ? text : "");
		return;
	}
	char *copy = NULL;
	estrCopy2(&copy, text ? text : "");
	ErrorDialogRecord rec = {};
	rec.text = copy;
	rec.owner = owner;
	runErrorDialog(&rec);
	estrDestroy(&copy);
}

void msgAlertEx(HWND owner, const char *text)
{
	if (IsContinuousBuilder) {
		Errorf(1, __FILE__, __LINE__, "Message Alert: %s", text ? text : "");
		return;
	}
	if (s_alertOverride)
		s_alertOverride(owner, text);
	else
		msgAlert(owner, text);
}

void setMsgAlertOverride(MsgAlertOverride fn) { s_alertOverride = fn; }

// ---- Windows and text -----------------------------------------------------------------

static HINSTANCE s_instance;

void winSetHInstance(HINSTANCE h) { s_instance = h; }

HINSTANCE winGetHInstance(void)
{
	if (!s_instance)
		s_instance = GetModuleHandleW(NULL);
	return s_instance;
}

void winMoveChildBy(HWND parent, HWND child, int dx, int dy, int dw, int dh)
{
	if (!child)
		return;
	RECT r = childRect(parent, child);
	SetWindowPos(child, NULL, r.left + dx, r.top + dy, r.right - r.left + dw, r.bottom - r.top + dh,
		SWP_NOZORDER | SWP_NOACTIVATE);
}

void winMoveChildNoRepaint(HWND parent, HWND child, int dx, int dy)
{
	if (!child)
		return;
	RECT r = childRect(parent, child);
	SetWindowPos(child, NULL, r.left + dx, r.top + dy, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOREDRAW);
}

int textLineCount(const char *s)
{
	int n = 1;
	for (; s && *s; s++)
		n += *s == '\n';
	return n;
}

int textLongestWord(const char *s)
{
	int best = 0, run = 0;
	for (; s && *s; s++) {
		const int blank = *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n';
		run = blank ? 0 : run + 1;
		if (run > best)
			best = run;
	}
	return best;
}

const char *utf8ToLocaleStatic(const char *s)
{
	static char out[1024];
	if (!s)
		s = "";
	const int cap = (int)strlen(s) + 1;
	wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * (size_t)cap);
	wide[0] = 0;
	UTF8ToWideStrConvert(s, wide, cap);
	if (cap > 1023)
		wide[1023] = 0;
	out[0] = 0;
	WideToMBStrConvert(wide, out, sizeof(out), CP_ACP);
	free(wide);
	return out;
}

void winGetWindowTextEString(char **estr, HWND hwnd)
{
	GetWindowText_UTF8(hwnd, estr);
}

void setWindowTextWithCrLf(HWND hwnd, const char *text)
{
	char *out = NULL;
	estrCopy2(&out, "");
	for (const char *p = text ? text : ""; *p; p++) {
		if (*p == '\n' && (p == text || p[-1] != '\r'))
			estrConcatf(&out, "\r");
		estrConcatf(&out, "%c", *p);
	}
	SetWindowText_UTF8(hwnd, out);
	estrDestroy(&out);
}

int setWindowTextIfChanged(HWND hwnd, const char *text)
{
	if (!text)
		text = "";
	int len = (int)strlen(text);
	int cap = len >= 1024 ? len + 15 : 1023;
	wchar_t *wide = (wchar_t *)calloc((size_t)cap + 1, sizeof(wchar_t));
	GetWindowTextW(hwnd, wide, cap + 1);
	char *current = (char *)calloc((size_t)cap * 3 + 4, 1);
	WideToUTF8StrConvert(wide, current, cap * 3 + 4);
	int differs = strcmp(current, text) != 0;
	free(current);
	free(wide);
	if (differs)
		SetWindowText_UTF8(hwnd, text);
	return differs;
}

int setWindowTextIfChangedf(HWND hwnd, const char *fmt, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, fmt);
	estrConcatfv(&text, fmt, args);
	va_end(args);
	int changed = setWindowTextIfChanged(hwnd, text ? text : "");
	estrDestroy(&text);
	return changed;
}

typedef struct TitleForProcess {
	DWORD pid;
	const char *title;
} TitleForProcess;

static BOOL CALLBACK setTitleIfOfProcess(HWND hwnd, LPARAM param)
{
	const TitleForProcess *t = (const TitleForProcess *)param;
	DWORD pid = 0;
	GetWindowThreadProcessId(hwnd, &pid);
	if (pid == t->pid)
		SetWindowText_UTF8(hwnd, t->title);
	return TRUE;
}

void setWindowTitleForProcess(DWORD pid, const char *title)
{
	TitleForProcess t = {pid, title ? title : ""};
	EnumWindows(setTitleIfOfProcess, (LPARAM)&t);
}

HICON createLetterIcon(char letter, uint32_t rgb)
{
	HDC screen = GetDC(NULL);
	HDC dc = CreateCompatibleDC(screen);
	BYTE maskBits[16 * 2];
	memset(maskBits, 0xFF, sizeof(maskBits));
	HBITMAP mask = CreateBitmap(16, 16, 1, 1, maskBits);
	HBITMAP color = CreateCompatibleBitmap(screen, 16, 16);
	HGDIOBJ oldBitmap = SelectObject(dc, color);
	RECT all = {0, 0, 16, 16};
	FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
	wchar_t text[2] = {(wchar_t)(unsigned char)letter, 0};
	HFONT font = NULL;
	SIZE size = {0, 0};
	for (int height = 16; height >= 6; height--) {
		if (font)
			DeleteObject(font);
		font = CreateFontW(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
			ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Arial");
		SelectObject(dc, font);
		GetTextExtentPoint32W(dc, text, 1, &size);
		if (size.cx <= 15 && size.cy < 16)
			break;
	}
	SetBkMode(dc, TRANSPARENT);
	const int x = 8 - size.cx / 2, y = 8 - size.cy / 2;
	SetTextColor(dc, RGB(0, 0, 0));
	for (int dy = -1; dy <= 1; dy++)
		for (int dx = -1; dx <= 1; dx++)
			TextOutW(dc, x + dx, y + dy, text, 1);
	SetTextColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
	TextOutW(dc, x, y, text, 1);
	SelectObject(dc, oldBitmap);
	ICONINFO info = {};
	info.fIcon = TRUE;
	info.hbmMask = mask;
	info.hbmColor = color;
	HICON icon = CreateIconIndirect(&info);
	DeleteObject(mask);
	DeleteObject(color);
	if (font)
		DeleteObject(font);
	DeleteDC(dc);
	ReleaseDC(NULL, screen);
	return icon;
}

void setWindowLetterIcon(HWND hwnd, char letter, uint32_t rgb)
{
	HICON icon = createLetterIcon(letter, rgb);
	SendMessageW(hwnd, WM_SETICON, ICON_SMALL, (LPARAM)icon);
	SendMessageW(hwnd, WM_SETICON, ICON_BIG, (LPARAM)icon);
}

static const int kRenderWidth = 1200, kRenderRows = 28, kRenderHeight = 18;

// Renders into a 1200 x 28 grey bitmap; the pixels (top row first) and the
// drawn width + 10, or null.
static uint8_t *renderTextRows(const char *text, int *width)
{
	struct {
		BITMAPINFOHEADER header;
		RGBQUAD palette[256];
	} bmi = {};
	bmi.header.biSize = sizeof(BITMAPINFOHEADER);
	bmi.header.biWidth = kRenderWidth;
	bmi.header.biHeight = -kRenderRows; // top row first
	bmi.header.biPlanes = 1;
	bmi.header.biBitCount = 8;
	bmi.header.biCompression = BI_RGB;
	bmi.header.biXPelsPerMeter = 3200;
	bmi.header.biYPelsPerMeter = 3200;
	bmi.header.biClrUsed = 256;
	for (int i = 0; i < 256; i++)
		bmi.palette[i].rgbRed = bmi.palette[i].rgbGreen = bmi.palette[i].rgbBlue = (BYTE)i;
	HDC dc = CreateCompatibleDC(NULL);
	void *bits = NULL;
	HBITMAP bitmap = CreateDIBSection(dc, (BITMAPINFO *)&bmi, DIB_RGB_COLORS, &bits, NULL, 0);
	if (!bitmap || !bits) {
		DeleteDC(dc);
		return NULL;
	}
	HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
	HFONT font = CreateFontW(16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
		NONANTIALIASED_QUALITY, VARIABLE_PITCH, L"Arial");
	HGDIOBJ oldFont = SelectObject(dc, font);
	memset(bits, 255, (size_t)kRenderWidth * kRenderRows);
	if (!text)
		text = "";
	const int cap = (int)strlen(text) + 1; // UTF-16 needs no more units than UTF-8 bytes
	wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * (size_t)cap);
	wide[0] = 0;
	UTF8ToWideStrConvert(text, wide, cap);
	int n = WideStrUnitCount(wide);
	SIZE size = {0, 0};
	if (n) {
		SetBkMode(dc, TRANSPARENT);
		SetTextColor(dc, RGB(0, 0, 0));
		TextOutW(dc, 5, 0, wide, n);
		GetTextExtentPoint32W(dc, wide, n, &size);
	}
	GdiFlush();
	free(wide);
	uint8_t *pixels = (uint8_t *)malloc((size_t)kRenderWidth * kRenderRows);
	memcpy(pixels, bits, (size_t)kRenderWidth * kRenderRows);
	SelectObject(dc, oldFont);
	SelectObject(dc, oldBitmap);
	DeleteObject(font);
	DeleteObject(bitmap);
	DeleteDC(dc);
	*width = size.cx + 10 > kRenderWidth ? kRenderWidth : size.cx + 10;
	return pixels;
}

uint8_t *renderTextToBitmap(const char *text, int *width, int *height)
{
	int w = 0;
	uint8_t *rows = renderTextRows(text, &w);
	if (!rows)
		return NULL;
	uint8_t *out = (uint8_t *)malloc((size_t)w * kRenderHeight);
	for (int y = 0; y < kRenderHeight; y++)
		memcpy(out + (size_t)y * w, rows + (size_t)y * kRenderWidth, (size_t)w);
	free(rows);
	if (width)
		*width = w;
	if (height)
		*height = kRenderHeight;
	return out;
}

static WinJpegWriter s_jpegWriter;

void winSetJpegWriter(WinJpegWriter writer) { s_jpegWriter = writer; }

int renderTextToJpeg(const char *text, const char *path)
{
	if (!s_jpegWriter)
		return 0;
	int w = 0;
	uint8_t *rows = renderTextRows(text, &w);
	if (!rows)
		return 0;
	uint8_t *rgb = (uint8_t *)malloc((size_t)w * kRenderRows * 3);
	for (int y = 0; y < kRenderRows; y++)
		for (int x = 0; x < w; x++)
			memset(rgb + ((size_t)y * w + x) * 3, rows[(size_t)y * kRenderWidth + x], 3);
	int ok = s_jpegWriter(path, rgb, 3, w, kRenderRows, 95);
	free(rgb);
	free(rows);
	return ok;
}

int winIsShuttingDown(void) { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

int winutilReturnFalse(void) { return 0; }

void storeInt(int *target, int value) { *target = value; }

void *getCurrentThreadTeb(void)
{
	void *teb;
	__asm__ __volatile__("movl %%fs:0x18, %0" : "=r"(teb));
	return teb;
}

__attribute__((noinline, optimize("no-omit-frame-pointer"))) void *getCallerFramePointer(void)
{
	// The saved frame pointer at our own frame is the caller's.
	return *(void **)__builtin_frame_address(0);
}

// ---- Dialog resizing -------------------------------------------------------------------

typedef struct DialogResizeRecord {
	HWND hwnd;
	int lastWidth, lastHeight;
	int minWidth, minHeight;
} DialogResizeRecord;

static DialogResizeRecord **s_resizeRecords;

// A window's record is also marked on the window itself, so a record left by
// a destroyed window whose handle came back is started afresh.
static LPCWSTR resizeMark(void)
{
	static ATOM atom;
	if (!atom)
		atom = GlobalAddAtomW(L"HkDialogResize");
	return (LPCWSTR)MAKEINTATOM(atom);
}

static DialogResizeRecord *resizeRecord(HWND hwnd)
{
	DialogResizeRecord *r = NULL;
	for (int i = 0; i < eaSize(&s_resizeRecords) && !r; i++)
		if (s_resizeRecords[i]->hwnd == hwnd)
			r = s_resizeRecords[i];
	if (!r) {
		r = (DialogResizeRecord *)calloc(1, sizeof(*r));
		r->hwnd = hwnd;
		eaPush(&s_resizeRecords, r);
	} else if (GetPropW(hwnd, resizeMark())) {
		return r;
	}
	r->lastWidth = r->lastHeight = -1;
	r->minWidth = r->minHeight = 0;
	SetPropW(hwnd, resizeMark(), (HANDLE)1);
	return r;
}

void dialogResizeSetMinimum(HWND hwnd, int minWidth, int minHeight)
{
	DialogResizeRecord *r = resizeRecord(hwnd);
	if (minWidth)
		r->minWidth = minWidth;
	if (minHeight)
		r->minHeight = minHeight;
}

typedef struct ResizePass {
	HWND parent;
	int dw, dh;
	int anchor1X, anchor1Y, anchor2X, anchor2Y;
} ResizePass;

// One axis: the new start and size of an edge at `start` of length `size`.
static void resizeAxis(int start, int size, int growth, int anchor1, int anchor2, int *newStart, int *newSize)
{
	*newStart = start;
	*newSize = size;
	if (start >= anchor1) {
		int moved = start + growth;
		if (moved < anchor2 + 1)
			moved = anchor2 + 1;
		*newStart = moved;
	} else if (start <= anchor2 && start >= anchor2 - 10) {
		*newSize = size + growth;
	}
}

static BOOL CALLBACK resizeChild(HWND child, LPARAM param)
{
	const ResizePass *p = (const ResizePass *)param;
	if (GetParent(child) != p->parent)
		return TRUE;
	RECT r = childRect(p->parent, child);
	int x, w, y, h;
	resizeAxis(r.left, r.right - r.left, p->dw, p->anchor1X, p->anchor2X, &x, &w);
	resizeAxis(r.top, r.bottom - r.top, p->dh, p->anchor1Y, p->anchor2Y, &y, &h);
	SetWindowPos(child, NULL, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
	return TRUE;
}

void dialogResizeOnSize(HWND hwnd, int width, int height, int anchorId1, int anchorId2)
{
	DialogResizeRecord *rec = resizeRecord(hwnd);
	if (rec->lastWidth < 0) {
		rec->lastWidth = width;
		rec->lastHeight = height;
		if (!rec->minWidth)
			rec->minWidth = width;
		if (!rec->minHeight)
			rec->minHeight = height;
		return;
	}
	if (width < rec->minWidth)
		width = rec->minWidth;
	if (height < rec->minHeight)
		height = rec->minHeight;
	ResizePass pass = {hwnd, width - rec->lastWidth, height - rec->lastHeight, 0, 0, 0, 0};
	HWND a1 = GetDlgItem(hwnd, anchorId1), a2 = GetDlgItem(hwnd, anchorId2);
	if (a1) {
		RECT r = childRect(hwnd, a1);
		pass.anchor1X = r.left;
		pass.anchor1Y = r.top;
	}
	if (a2) {
		RECT r = childRect(hwnd, a2);
		pass.anchor2X = r.left;
		pass.anchor2Y = r.top;
	}
	if (pass.dw || pass.dh)
		EnumChildWindows(hwnd, resizeChild, (LPARAM)&pass);
	rec->lastWidth = width;
	rec->lastHeight = height;
	RedrawWindow(hwnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

typedef struct DialogLayoutItem {
	int left, right, top, bottom;
	int horizontalMode, verticalMode;
	int controlId;
} DialogLayoutItem;

struct DialogLayout {
	HWND hwnd;
	RECT windowRect;
	DialogLayoutItem **items;
};

DialogLayout *dialogLayoutCreate(HWND hwnd)
{
	DialogLayout *layout = (DialogLayout *)calloc(1, sizeof(*layout));
	layout->hwnd = hwnd;
	GetWindowRect(hwnd, &layout->windowRect);
	return layout;
}

void dialogLayoutAddItem(DialogLayout *layout, int controlId, int horizontalMode, int verticalMode)
{
	if (!layout || !controlId)
		return;
	HWND control = GetDlgItem(layout->hwnd, controlId);
	if (!control)
		return;
	RECT r = childRect(layout->hwnd, control);
	DialogLayoutItem *item = (DialogLayoutItem *)calloc(1, sizeof(*item));
	item->left = r.left;
	item->right = r.right;
	item->top = r.top;
	item->bottom = r.bottom;
	item->horizontalMode = horizontalMode;
	item->verticalMode = verticalMode;
	item->controlId = controlId;
	eaPush(&layout->items, item);
}

// One axis of an item: lo/hi edges at registration, recorded and current
// window extents; `keepMode` is the mode that leaves this axis alone and
// `edgeMode` the one that moves with the far edge.
static void layoutAxis(int mode, int keepMode, int edgeMode, int lo, int hi, int recorded, int current, int *outLo,
	int *outHi)
{
	const int growth = current - recorded;
	if (recorded <= 0)
		recorded = 1;
	switch (mode) {
	case LAYOUT_SCALE:
		*outLo = MulDiv(lo, current, recorded);
		*outHi = MulDiv(hi, current, recorded);
		return;
	case LAYOUT_CENTER: {
		int centre = MulDiv((lo + hi) / 2, current, recorded);
		*outLo = centre - (hi - lo) / 2;
		*outHi = *outLo + (hi - lo);
		return;
	}
	case LAYOUT_STRETCH:
		*outLo = lo;
		*outHi = hi + growth;
		return;
	}
	if (mode == keepMode) {
		*outLo = lo;
		*outHi = hi;
	} else if (mode == edgeMode) {
		*outLo = lo + growth;
		*outHi = hi + growth;
	} else { // the mode of the other axis: collapses the control
		*outLo = lo;
		*outHi = lo;
	}
}

void dialogLayoutApply(DialogLayout *layout)
{
	if (!layout)
		return;
	RECT now;
	GetWindowRect(layout->hwnd, &now);
	const int rw = layout->windowRect.right - layout->windowRect.left;
	const int rh = layout->windowRect.bottom - layout->windowRect.top;
	const int cw = now.right - now.left, ch = now.bottom - now.top;
	for (int i = 0; i < eaSize(&layout->items); i++) {
		const DialogLayoutItem *item = layout->items[i];
		HWND control = GetDlgItem(layout->hwnd, item->controlId);
		if (!control)
			continue;
		int l, r, t, b;
		layoutAxis(item->horizontalMode, LAYOUT_KEEP_H, LAYOUT_RIGHT, item->left, item->right, rw, cw, &l, &r);
		layoutAxis(item->verticalMode, LAYOUT_KEEP_V, LAYOUT_BOTTOM, item->top, item->bottom, rh, ch, &t, &b);
		SetWindowPos(control, NULL, l, t, r - l, b - t, SWP_NOZORDER | SWP_NOACTIVATE);
	}
}

void dialogLayoutDestroy(DialogLayout *layout)
{
	if (!layout)
		return;
	for (int i = 0; i < eaSize(&layout->items); i++)
		free(layout->items[i]);
	eaDestroy(&layout->items);
	free(layout);
}

// ---- File dialogs and associations -------------------------------------------------------

static BOOL systemFileDialog(OPENFILENAMEW *ofn, int save)
{
	return save ? GetSaveFileNameW(ofn) : GetOpenFileNameW(ofn);
}

static WinFileDialogFn s_fileDialog = systemFileDialog;

void winSetFileDialogForTest(WinFileDialogFn fn) { s_fileDialog = fn ? fn : systemFileDialog; }

char *fileOpenSaveDialog(HWND owner, const char *filter, char *path, int save)
{
	// The filter's pairs in UTF-16, up to and with its two NULs.
	wchar_t wideFilter[2048];
	int used = 0;
	for (const char *p = filter; p && *p && used < 2040;) {
		int n = UTF8ToWideStrConvert(p, wideFilter + used, 2040 - used);
		if (n < 0)
			n = 0;
		used += n + 1;
		wideFilter[used - 1] = 0;
		p += strlen(p) + 1;
	}
	wideFilter[used] = 0;
	wideFilter[used + 1] = 0;

	char start[260];
	backslashForm(path ? path : "", start, sizeof(start));
	wchar_t file[255];
	file[0] = 0;
	UTF8ToWideStrConvert(start, file, 254);
	file[254] = 0;

	wchar_t cwd[MAX_PATH + 1];
	DWORD cwdLen = GetCurrentDirectoryW(MAX_PATH + 1, cwd);

	OPENFILENAMEW ofn = {};
	ofn.lStructSize = sizeof(ofn);
	ofn.hwndOwner = owner;
	ofn.lpstrFilter = filter ? wideFilter : NULL;
	ofn.lpstrFile = file;
	ofn.nMaxFile = 255;
	ofn.Flags = OFN_OVERWRITEPROMPT | OFN_LONGNAMES;
	BOOL ok = s_fileDialog(&ofn, save);
	if (cwdLen && cwdLen <= MAX_PATH)
		SetCurrentDirectoryW(cwd);
	if (!ok || !path)
		return NULL;
	WideToUTF8StrConvert(file, path, 260);
	return path;
}

void registerFileAssociation(const char *verb, const char *extension, const char *arguments)
{
	// clang-format off
	assert(extension[0]=='.');
	// clang-format on
	if (!extension || extension[0] != '.')
		return;
	char progId[260];
	quick_sprintf(progId, sizeof(progId), "%s_auto_file", extension + 1);
	RegReader *rr = rrCreate();
	rrInitForKeyf(rr, "HKEY_CLASSES_ROOT\\%s", extension);
	rrWriteString(rr, "", progId);
	rrClose(rr);
	char *exe = NULL;
	GetModuleFileName_UTF8(NULL, &exe);
	if (exe)
		backslashAll(exe);
	char command[1024];
	quick_sprintf(command, sizeof(command), "\"%s\" %s", exe ? exe : "", arguments ? arguments : "");
	rrInitForKeyf(rr, "HKEY_CLASSES_ROOT\\%s\\shell\\%s\\command", progId, verb);
	rrWriteString(rr, "", command);
	rrDestroy(rr);
	estrDestroy(&exe);
}

void registerFileAssociationDefaultArgs(const char *verb, const char *extension)
{
	registerFileAssociation(verb, extension, "\"%1\"");
}

// ---- PATH --------------------------------------------------------------------------------

// The user's PATH into out; 0 when it is absent.
static int readUserPath(char *out, int size)
{
	out[0] = 0;
	RegReader *rr = rrCreate();
	rrInitForKeyf(rr, "%s\\Environment", "HKEY_CURRENT_USER");
	int ok = rrReadString(rr, "PATH", out, size);
	rrDestroy(rr);
	if (!ok)
		out[0] = 0;
	return ok;
}

static int pathTextContains(char *pathText, const char *dir)
{
	char d[MAX_PATH];
	quick_sprintf(d, sizeof(d), "%s", dir ? dir : "");
	backslashAll(d);
	backslashAll(pathText);
	return strFindNoCase(pathText, d) != NULL;
}

int userPathContains(const char *dir)
{
	char path[4096];
	readUserPath(path, sizeof(path));
	return pathTextContains(path, dir);
}

int processPathContains(const char *dir)
{
	char *path = NULL;
	GetEnvironmentVariable_UTF8("PATH", &path);
	int found = path ? pathTextContains(path, dir) : 0;
	estrDestroy(&path);
	return found;
}

void addToUserPath(const char *dir, int atFront)
{
	char d[MAX_PATH];
	backslashForm(dir, d, sizeof(d));
	char old[4096];
	int hadOld = readUserPath(old, sizeof(old));
	char *result = NULL;
	estrCopy2(&result, "");
	if (atFront)
		estrConcatf(&result, "%s;", d);
	for (const char *p = old; *p;) {
		const char *end = strchr(p, ';');
		int n = end ? (int)(end - p) : (int)strlen(p);
		char entry[MAX_PATH];
		quick_sprintf(entry, sizeof(entry), "%.*s", n, p);
		backslashForm(entry, entry, sizeof(entry));
		if (entry[0]) {
			if (utils_stricmp(entry, d) == 0) {
				estrDestroy(&result);
				return;
			}
			estrConcatf(&result, "%s;", entry);
		}
		p += n;
		if (*p == ';')
			p++;
	}
	if (!atFront)
		estrConcatf(&result, "%s;", d);
	if (strcmp(result, old) != 0) {
		printf_timed("Adding \"%s\" to system path.\n", d);
		filelog_printf("AddToPath", "Changed path from:\n%s\n\nTo:\n%s\n%s\n", old, result,
			hadOld ? "" : "(Failed to read initial value)");
		RegReader *rr = rrCreate();
		rrInitForKeyf(rr, "%s\\Environment", "HKEY_CURRENT_USER");
		rrWriteString(rr, "PATH", result);
		rrDestroy(rr);
		SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, (LPARAM)L"Environment", SMTO_NORMAL, 5000, NULL);
	}
	estrDestroy(&result);
}

void addToProcessPath(const char *dir)
{
	char d[MAX_PATH];
	quick_sprintf(d, sizeof(d), "%s", dir ? dir : "");
	backslashAll(d);
	char *path = NULL;
	GetEnvironmentVariable_UTF8("PATH", &path);
	estrConcatf(&path, ";%s", d);
	SetEnvironmentVariable_UTF8("PATH", path);
	estrDestroy(&path);
}

// ---- Accessibility shortcut keys ------------------------------------------------------

static BOOL systemParameters(UINT action, UINT param, void *data, UINT winIni)
{
	return SystemParametersInfoW(action, param, data, winIni);
}

static WinSystemParametersFn s_systemParameters = systemParameters;

void accessibilitySetSystemParametersForTest(WinSystemParametersFn fn)
{
	s_systemParameters = fn ? fn : systemParameters;
}

static struct {
	STICKYKEYS sticky;
	TOGGLEKEYS toggle;
	FILTERKEYS filter;
	RegReader *rr;
	int inEffect;
} s_access;

void accessibilityForgetStateForTest(void)
{
	rrDestroy(s_access.rr);
	memset(&s_access, 0, sizeof(s_access));
}

static void accessibilityApply(const STICKYKEYS *sticky, const TOGGLEKEYS *toggle, const FILTERKEYS *filter)
{
	s_systemParameters(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), (void *)sticky, 0);
	s_systemParameters(SPI_SETTOGGLEKEYS, sizeof(TOGGLEKEYS), (void *)toggle, 0);
	s_systemParameters(SPI_SETFILTERKEYS, sizeof(FILTERKEYS), (void *)filter, 0);
}

static void accessibilityRestore(void)
{
	if (!s_access.inEffect)
		return;
	accessibilityApply(&s_access.sticky, &s_access.toggle, &s_access.filter);
	rrDeleteValue(s_access.rr, "AccessRestore_Sticky");
	rrDeleteValue(s_access.rr, "AccessRestore_Toggle");
	rrDeleteValue(s_access.rr, "AccessRestore_Filter");
	rrDeleteValue(s_access.rr, "NeedAccessRestore");
	s_access.inEffect = 0;
}

void accessibilityShortcutsControl(int mode)
{
	switch (mode) {
	case ACCESSIBILITY_STARTUP: {
		s_access.sticky.cbSize = sizeof(STICKYKEYS);
		s_access.toggle.cbSize = sizeof(TOGGLEKEYS);
		s_access.filter.cbSize = sizeof(FILTERKEYS);
		s_systemParameters(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS), &s_access.sticky, 0);
		s_systemParameters(SPI_GETTOGGLEKEYS, sizeof(TOGGLEKEYS), &s_access.toggle, 0);
		s_systemParameters(SPI_GETFILTERKEYS, sizeof(FILTERKEYS), &s_access.filter, 0);
		if (!s_access.rr)
			s_access.rr = rrCreate();
		rrInitForKey(s_access.rr, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane");
		uint32_t need = 0, flags = 0;
		if (rrReadInt(s_access.rr, "NeedAccessRestore", &need)) {
			// A previous run switched the shortcuts off and never restored them:
			// the saved flags are the user's, and this run restores them.
			if (rrReadInt(s_access.rr, "AccessRestore_Sticky", &flags))
				s_access.sticky.dwFlags = flags;
			if (rrReadInt(s_access.rr, "AccessRestore_Toggle", &flags))
				s_access.toggle.dwFlags = flags;
			if (rrReadInt(s_access.rr, "AccessRestore_Filter", &flags))
				s_access.filter.dwFlags = flags;
			s_access.inEffect = 1;
		}
		break;
	}
	case ACCESSIBILITY_SWITCH_OFF: {
		RegReader *rr = s_access.rr;
		assert(rr);
		if (!rr || s_access.inEffect)
			break;
		rrWriteInt(rr, "AccessRestore_Sticky", s_access.sticky.dwFlags);
		rrWriteInt(rr, "AccessRestore_Toggle", s_access.toggle.dwFlags);
		rrWriteInt(rr, "AccessRestore_Filter", s_access.filter.dwFlags);
		rrWriteInt(rr, "NeedAccessRestore", 1);
		s_access.inEffect = 1;
		STICKYKEYS sticky = s_access.sticky;
		TOGGLEKEYS toggle = s_access.toggle;
		FILTERKEYS filter = s_access.filter;
		if (!(sticky.dwFlags & SKF_STICKYKEYSON)) {
			sticky.dwFlags &= ~(SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY);
			s_systemParameters(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &sticky, 0);
		}
		if (!(toggle.dwFlags & TKF_TOGGLEKEYSON)) {
			toggle.dwFlags &= ~(TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY);
			s_systemParameters(SPI_SETTOGGLEKEYS, sizeof(TOGGLEKEYS), &toggle, 0);
		}
		if (!(filter.dwFlags & FKF_FILTERKEYSON)) {
			filter.dwFlags &= ~(FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY);
			s_systemParameters(SPI_SETFILTERKEYS, sizeof(FILTERKEYS), &filter, 0);
		}
		break;
	}
	case ACCESSIBILITY_RESTORE_AT_EXIT:
		if (s_access.rr)
			accessibilityRestore();
		break;
	case ACCESSIBILITY_RESTORE: {
		RegReader *rr = s_access.rr;
		assert(rr);
		if (rr)
			accessibilityRestore();
		break;
	}
	}
}

void accessibilityShortcutsRestore(void) { accessibilityShortcutsControl(ACCESSIBILITY_RESTORE_AT_EXIT); }

// ---- Scroll bars ------------------------------------------------------------------------

static int s_scrollPos[2] = {1, 1}; // SB_HORZ, SB_VERT

static void setBar(HWND hwnd, int bar, int max, int page)
{
	SCROLLINFO si = {};
	si.cbSize = sizeof(si);
	si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
	si.nMin = 1;
	si.nMax = max;
	si.nPage = (UINT)page;
	si.nPos = 1;
	SetScrollInfo(hwnd, bar, &si, TRUE);
}

void scrollSetPageToClient(HWND hwnd)
{
	RECT r;
	GetClientRect(hwnd, &r);
	setBar(hwnd, SB_HORZ, r.right, r.right);
	setBar(hwnd, SB_VERT, r.bottom, r.bottom);
}

void scrollSetContentSize(HWND hwnd, int width, int height)
{
	s_scrollPos[0] = s_scrollPos[1] = 1;
	RECT r;
	GetClientRect(hwnd, &r);
	setBar(hwnd, SB_HORZ, width, r.right);
	setBar(hwnd, SB_VERT, height, r.bottom);
}

void scrollOnSize(HWND hwnd, int sizeType, int cx, int cy)
{
	if (sizeType != SIZE_RESTORED && sizeType != SIZE_MAXIMIZED)
		return;
	const int bars[2] = {SB_HORZ, SB_VERT};
	const int pages[2] = {cx, cy};
	for (int i = 0; i < 2; i++) {
		SCROLLINFO si = {};
		si.cbSize = sizeof(si);
		si.fMask = SIF_PAGE;
		si.nPage = (UINT)pages[i];
		SetScrollInfo(hwnd, bars[i], &si, TRUE);
		si.fMask = SIF_ALL;
		GetScrollInfo(hwnd, bars[i], &si);
		const int end = si.nMax - (int)si.nPage + 1;
		if ((si.nPos >= end && si.nPos != si.nMin) || sizeType == SIZE_MAXIMIZED)
			scrollBy(hwnd, bars[i], si.nPos);
	}
}

int scrollNewPosition(HWND hwnd, int bar, int code)
{
	SCROLLINFO si = {};
	si.cbSize = sizeof(si);
	si.fMask = SIF_ALL;
	GetScrollInfo(hwnd, bar, &si);
	const int last = si.nMax - (int)si.nPage + 1;
	int pos;
	switch (code) {
	case SB_LINEUP:
		pos = si.nPos - 1 < si.nMin ? si.nMin : si.nPos - 1;
		break;
	case SB_LINEDOWN:
		pos = si.nPos + 1 > last ? last : si.nPos + 1;
		break;
	case SB_PAGEUP:
		pos = si.nPos - (int)si.nPage < si.nMin ? si.nMin : si.nPos - (int)si.nPage;
		break;
	case SB_PAGEDOWN:
		pos = si.nPos + (int)si.nPage > last ? last : si.nPos + (int)si.nPage;
		break;
	case SB_THUMBTRACK:
		pos = si.nTrackPos;
		break;
	case SB_TOP:
		pos = si.nMin;
		break;
	case SB_BOTTOM:
		pos = last;
		break;
	default:
		return -1;
	}
	return pos;
}

static int scrollOnBar(HWND hwnd, int bar, int code)
{
	int pos = scrollNewPosition(hwnd, bar, code);
	if (pos < 0)
		return -1;
	SetScrollPos(hwnd, bar, pos, TRUE);
	scrollBy(hwnd, bar, pos);
	return pos;
}

int scrollOnHScroll(HWND hwnd, int code) { return scrollOnBar(hwnd, SB_HORZ, code); }

int scrollOnVScroll(HWND hwnd, int code) { return scrollOnBar(hwnd, SB_VERT, code); }

void scrollBy(HWND hwnd, int bar, int position)
{
	const int axis = bar == SB_VERT ? 1 : 0;
	const int delta = s_scrollPos[axis] - position;
	if (delta)
		ScrollWindow(hwnd, axis ? 0 : delta, axis ? delta : 0, NULL, NULL);
	s_scrollPos[axis] = position;
}

// ---- Other -------------------------------------------------------------------------------

int checkRequiredDataFiles(void)
{
	if (errorGetPrintOnlyMode() || isProductionMode())
		return 1;
	if (fileExistsEx("shaders/D3D/error.vhl", 0))
		return 1;
	char caption[300];
	quick_sprintf(caption, sizeof(caption), "%s: Missing Required Files", getExecutableName());
	MessageBox_UTF8(NULL,
		"Unable to find required game data files.  If this problem persists, reinstalling the application may fix "
		"the situation.",
		caption, MB_OK | MB_ICONERROR);
	return 0;
}
