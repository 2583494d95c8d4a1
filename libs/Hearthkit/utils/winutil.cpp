// Console colours and the debugger-or-console print.
#include "winutil.h"

#include <windows.h>

#include <string.h>

#include "autorun.h"
#include "GlobalTypes.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "sysutil.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"

static volatile WORD s_consoleAttribute = 7;
static HANDLE s_consoleStdOut;

static HANDLE consoleStdOut(void)
{
	if (!s_consoleStdOut)
		s_consoleStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
	return s_consoleStdOut;
}

void consoleSetColor(int fg, int bg)
{
	WORD a = s_consoleAttribute;
	if (fg != -1)
		a = (WORD)((a & 0xF0) | (fg & 0x0F));
	if (bg != -1)
		a = (WORD)((a & 0x0F) | ((bg & 0x0F) << 4));
	s_consoleAttribute = a;
	HANDLE out = consoleStdOut();
	if (out && out != INVALID_HANDLE_VALUE)
		SetConsoleTextAttribute(out, a);
}

void consoleResetColor(void)
{
	consoleSetColor(7, 0);
}

int consoleGetColorAttribute(void)
{
	return s_consoleAttribute;
}

void vprintfDebugOrConsole(const char *fmt, va_list args)
{
	if (IsDebuggerPresent()) {
		char buf[4096];
		quick_vsprintf(buf, sizeof(buf), fmt, args);
		OutputDebugStringA(buf);
		memlog_printf(nullptr, "%s", buf);
	} else {
		vprintf_timed(fmt, args);
	}
}

void printfDebugOrConsole(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintfDebugOrConsole(fmt, ap);
	va_end(ap);
}

// ---- Text and the clipboard -----------------------------------------------------------

char *textToCRLF(char *dst, const char *src)
{
	for (; *src; src++) {
		if (*src == '\n')
			*dst++ = '\r';
		*dst++ = *src;
	}
	*dst = 0;
	return dst;
}

char *textStripCR(char *dst, const char *src)
{
	for (; *src; src++)
		if (*src != '\r')
			*dst++ = *src;
	*dst = 0;
	return dst;
}

int winCopyToClipboard(const char *text)
{
	if (!text)
		text = "";
	HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2 * strlen(text) + 1);
	if (!block)
		return 0;
	char *p = (char *)GlobalLock(block);
	if (!p) {
		GlobalFree(block);
		return 0;
	}
	textToCRLF(p, text);
	GlobalUnlock(block);
	if (!OpenClipboard(NULL)) {
		GlobalFree(block);
		return 0;
	}
	EmptyClipboard();
	if (!SetClipboardData(CF_TEXT, block))
		GlobalFree(block); // still ours
	CloseClipboard();
	return 1;
}

int winCopyToClipboardUnicode(const char *text)
{
	if (!OpenClipboard(NULL))
		return 0;
	if (!text)
		text = "";
	size_t len = strlen(text);
	char *crlf = (char *)hkMalloc(2 * len + 1);
	textToCRLF(crlf, text);
	int wideLen = UTF8ToWideStrConvert(crlf, NULL, 0);
	HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2 * ((size_t)wideLen + 1));
	wchar_t *widestr = block ? (wchar_t *)GlobalLock(block) : NULL;
	assert(widestr);
	int ok = 0;
	if (widestr) {
		widestr[0] = 0;
		if (wideLen)
			UTF8ToWideStrConvert(crlf, widestr, wideLen + 1);
		GlobalUnlock(block);
		EmptyClipboard();
		if (SetClipboardData(CF_UNICODETEXT, block))
			ok = 1;
		else
			GlobalFree(block);
	} else if (block)
		GlobalFree(block);
	hkFree(crlf);
	CloseClipboard();
	return ok;
}

typedef struct ClipboardBuffer {
	char *text;
	size_t capacity;
} ClipboardBuffer;

static ClipboardBuffer sClipAnsi, sClipText;

static void clipboardBufferFree(ClipboardBuffer *b)
{
	if (b->text)
		hkFree(b->text);
	b->text = NULL;
	b->capacity = 0;
}

static char *clipboardBufferReserve(ClipboardBuffer *b, size_t size)
{
	if (b->capacity < size) {
		clipboardBufferFree(b);
		b->text = (char *)hkMalloc(size);
		b->capacity = size;
	}
	return b->text;
}

const char *winGetClipboardAnsiText(void)
{
	if (!OpenClipboard(NULL)) {
		clipboardBufferFree(&sClipAnsi);
		return NULL;
	}
	HANDLE h = GetClipboardData(CF_TEXT);
	const char *data = h ? (const char *)GlobalLock(h) : NULL;
	if (h)
		assert(data);
	if (!data) {
		CloseClipboard();
		clipboardBufferFree(&sClipAnsi);
		return NULL;
	}
	size_t n = strlen(data);
	memcpy(clipboardBufferReserve(&sClipAnsi, n + 1), data, n + 1);
	GlobalUnlock(h);
	CloseClipboard();
	return sClipAnsi.text;
}

const char *winGetClipboardText(void)
{
	if (!OpenClipboard(NULL)) {
		clipboardBufferFree(&sClipText);
		return NULL;
	}
	HANDLE h = GetClipboardData(CF_UNICODETEXT);
	const wchar_t *data = h ? (const wchar_t *)GlobalLock(h) : NULL;
	if (h)
		assert(data);
	if (!data) {
		CloseClipboard();
		clipboardBufferFree(&sClipText);
		return NULL;
	}
	int size = WideToUTF8StrConvert(data, NULL, 0) + 1;
	char *out = clipboardBufferReserve(&sClipText, (size_t)size);
	out[0] = 0;
	if (size > 1)
		WideToUTF8StrConvert(data, out, size);
	GlobalUnlock(h);
	CloseClipboard();
	textStripCR(out, out);
	return out;
}

// ---- The console window and other processes' windows ------------------------------------

static HWND sConsoleWindow;
static int sConsoleSearchTried;

typedef HWND(WINAPI *GetConsoleWindowFn)(void);

HWND getConsoleWindowHandle(void)
{
	if (sConsoleWindow)
		return sConsoleWindow;
	HMODULE kernel = GetModuleHandleA("kernel32.dll");
	GetConsoleWindowFn fn = kernel ? (GetConsoleWindowFn)(void *)GetProcAddress(kernel, "GetConsoleWindow") : NULL;
	if (fn) {
		sConsoleWindow = fn();
		return sConsoleWindow;
	}
	if (sConsoleSearchTried)
		return NULL;
	sConsoleSearchTried = 1;
	WCHAR saved[1024];
	DWORD savedLen = GetConsoleTitleW(saved, 1023);
	saved[savedLen < 1023 ? savedLen : 1023] = 0;
	char title[64];
	quick_sprintf(title, sizeof(title), "TempConsoleTitle: %d", (int)GetCurrentProcessId());
	SetConsoleTitle_UTF8(title);
	for (int i = 0; i < 6 && !sConsoleWindow; i++) {
		sConsoleWindow = FindWindow_UTF8(NULL, title);
		if (!sConsoleWindow && i == 5) {
			printf_timed("Warning: couldn't find window named %s\n", title);
			Sleep(100);
		}
	}
	SetConsoleTitleW(saved);
	return sConsoleWindow;
}

void hideConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_HIDE);
}

void showConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_SHOW);
}

void restoreConsoleWindow(void)
{
	HWND w = getConsoleWindowHandle();
	if (w)
		ShowWindow(w, SW_SHOWNORMAL);
}

int isConsoleWindowVisible(void)
{
	HWND w = getConsoleWindowHandle();
	if (!w)
		return 0;
	WINDOWINFO info;
	ZeroMemory(&info, sizeof(info));
	info.cbSize = sizeof(info);
	return GetWindowInfo(w, &info) && (info.dwStyle & WS_VISIBLE) != 0;
}

typedef struct ProcessWindowsWalk {
	DWORD pid;
	int show; // -1 find only
	HWND found;
} ProcessWindowsWalk;

static BOOL CALLBACK processWindowsProc(HWND window, LPARAM param)
{
	ProcessWindowsWalk *walk = (ProcessWindowsWalk *)param;
	DWORD owner = 0;
	GetWindowThreadProcessId(window, &owner);
	if (owner == walk->pid) {
		walk->found = window;
		if (walk->show >= 0)
			ShowWindow(window, walk->show ? SW_SHOW : SW_HIDE);
	}
	return TRUE;
}

void hideProcessWindows(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, 0, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
}

void showProcessWindows(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, 1, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
}

HWND findProcessWindow(DWORD pid)
{
	ProcessWindowsWalk walk = {pid, -1, NULL};
	EnumWindows(processWindowsProc, (LPARAM)&walk);
	return walk.found;
}

int NoConsoleBanner;
AUTO_CMD_INT(NoConsoleBanner, NoConsoleBanner) ACMD_COMMENT("Do not print the executable's banner on a new console.");

void printConsoleBanner(void)
{
	static volatile int32_t sGuard;
	if (!getConsoleWindowHandle())
		return;
	if (!onceGuardBegin(&sGuard))
		return;
	int saved = consoleGetColorAttribute();
	consoleSetColor(8, -1);
	printf_timed("[%s]", getExecutableName());
	consoleSetColor(6, -1);
	printf_timed(" [Debug]");
	consoleSetColor(9, -1);
	printf_timed(" [x86]");
	consoleSetColor(8, -1);
	printf_timed("\n");
	consoleSetColor(saved & 0x0F, (saved >> 4) & 0x0F);
	onceGuardEnd(&sGuard);
}

void printConsoleBannerIfWanted(void)
{
	GlobalType type = GetAppGlobalType();
	if (type == GLOBALTYPE_NONE || (int)type == 61 || NoConsoleBanner)
		return;
	printConsoleBanner();
}
