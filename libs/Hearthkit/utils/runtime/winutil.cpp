// The text console: creation, colours, output helpers, title, size,
// snapshot, colour table and control keys.
#include "winutil.h"

#include <string.h>

#include "MachineMonitorSupport.h"
#include "autorun.h"
#include "memlog.h"
#include "multiMon.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"

AUTO_MEMBUDGET("EngineMisc");

// ---- Creation and streams ----------------------------------------------------------

int consoleHideNewWindow;

static void noBanner(void) {}
static void (*s_bannerPrinter)(void) = noBanner;

void consoleSetBannerPrinter(void (*printer)(void)) { s_bannerPrinter = printer ? printer : noBanner; }

static void noReopen(void) {}
static void (*s_outputReopened)(void) = noReopen;

void consoleSetOutputReopenedHandler(void (*handler)(void)) { s_outputReopened = handler ? handler : noReopen; }

static const char *noPortingLayer(void) { return NULL; }
static const char *(*s_portingLayerVersion)(void) = noPortingLayer;

void consoleSetPortingLayerQuery(const char *(*query)(void)) { s_portingLayerVersion = query ? query : noPortingLayer; }

static HANDLE s_consoleStdOut;

void reopenStdStreamOnConsole(void *stream, DWORD stdHandleId, const char *mode)
{
	(void)stream; // the library's streams are the Win32 handles themselves
	int reading = mode && mode[0] == 'r';
	HANDLE h = CreateFileW(reading ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
		FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return;
	SetStdHandle(stdHandleId, h);
	if (stdHandleId == STD_OUTPUT_HANDLE) {
		s_consoleStdOut = NULL;
		s_outputReopened(); // the print sink takes the new handle
	}
}

void newConsoleWindow(void)
{
	static volatile int32_t sGuard;
	if (!onceGuardBegin(&sGuard))
		return;
	int hadWindow = GetConsoleWindow() != NULL;
	AllocConsole();
	if (!hadWindow && consoleHideNewWindow) {
		HWND w = GetConsoleWindow();
		if (w)
			ShowWindow(w, SW_HIDE);
	}
	reopenStdStreamOnConsole(NULL, STD_INPUT_HANDLE, "r");
	reopenStdStreamOnConsole(NULL, STD_OUTPUT_HANDLE, "w");
	reopenStdStreamOnConsole(NULL, STD_ERROR_HANDLE, "w");
	s_bannerPrinter();
	onceGuardEnd(&sGuard);
}

void consoleBringToFront(void)
{
	HWND w = GetConsoleWindow();
	if (w)
		BringWindowToTop(w);
}

// ---- Colours ------------------------------------------------------------------------

static volatile WORD s_consoleAttribute = 7;

typedef struct ConsoleColorEntry {
	int fg, bg;
} ConsoleColorEntry;
static ConsoleColorEntry s_colorStack[8];
static int iCurConsolePushDepth;

HANDLE consoleGetStdOut(void)
{
	if (!s_consoleStdOut)
		s_consoleStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
	return s_consoleStdOut;
}

static int haveStdOut(void)
{
	HANDLE out = consoleGetStdOut();
	return out && out != INVALID_HANDLE_VALUE;
}

void consoleSetColor(int fg, int bg)
{
	WORD a = s_consoleAttribute;
	if (fg != -1)
		a = (WORD)((a & 0xF0) | (fg & 0x0F));
	if (bg != -1)
		a = (WORD)((a & 0x0F) | ((bg & 0x0F) << 4));
	s_consoleAttribute = a;
	if (haveStdOut())
		SetConsoleTextAttribute(consoleGetStdOut(), a);
}

void consoleResetColor(void) { consoleSetColor(7, 0); }

int consoleGetColorAttribute(void) { return s_consoleAttribute; }

static int consoleReportedAttribute(void)
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!haveStdOut() || !GetConsoleScreenBufferInfo(consoleGetStdOut(), &info))
		return s_consoleAttribute;
	return info.wAttributes;
}

int consoleGetForegroundColor(void) { return consoleReportedAttribute() & 0x0F; }

int consoleGetBackgroundColor(void) { return (consoleReportedAttribute() >> 4) & 0x0F; }

int consolePushColor(void)
{
	if (iCurConsolePushDepth >= 8)
		return 0;
	s_colorStack[iCurConsolePushDepth].fg = s_consoleAttribute & 0x0F;
	s_colorStack[iCurConsolePushDepth].bg = (s_consoleAttribute >> 4) & 0x0F;
	return ++iCurConsolePushDepth;
}

void consolePopColor(void)
{
	if (iCurConsolePushDepth == 0)
		return;
	iCurConsolePushDepth--;
	// clang-format off
	assert(iCurConsolePushDepth >= 0 && iCurConsolePushDepth < 8);
	// clang-format on
	consoleSetColor(s_colorStack[iCurConsolePushDepth].fg, s_colorStack[iCurConsolePushDepth].bg);
}

int consoleGetPushDepth(void) { return iCurConsolePushDepth; }

void printfColor(int color, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	printfEnterCS();
	consoleSetColor(color, 0);
	vprintf_timed(fmt, ap);
	consoleSetColor(7, 0);
	printfLeaveCS();
	va_end(ap);
}

// The monitor reads the colours of its print records from here.
static struct ConsoleColorSourceInstall {
	ConsoleColorSourceInstall() { MachineMonitor_SetConsoleColorSource(consoleGetColorAttribute); }
} s_colorSourceInstall;

// ---- Output -----------------------------------------------------------------------------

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

void consoleProgressBar(int filled, int cells)
{
	for (int i = 0; i < cells; i++)
		printf_timed("%c", i < filled ? 219 : 176);
}

void consoleBackspace(int n, int erase)
{
	for (int i = 0; i < n; i++) {
		if (erase)
			printf_timed("%c %c", 8, 8);
		else
			printf_timed("%c", 8);
	}
}

int consoleIsCursorOnLeft(void)
{
	PERFINFO_AUTO_START_FUNC();
	CONSOLE_SCREEN_BUFFER_INFO info;
	int onLeft = haveStdOut() && GetConsoleScreenBufferInfo(consoleGetStdOut(), &info) && info.dwCursorPosition.X == 0;
	PERFINFO_AUTO_STOP();
	return onLeft;
}

// One key press from the console input without echo; 0 when there is none.
static int readKeyNoEcho(void)
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	if (!in || in == INVALID_HANDLE_VALUE)
		return 0;
	for (;;) {
		INPUT_RECORD record;
		DWORD read = 0;
		if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0)
			return 0;
		if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.UnicodeChar)
			return record.Event.KeyEvent.uChar.UnicodeChar;
	}
}

int consoleAskYesNo(void)
{
	int answer = 0;
	for (;;) {
		int c = readKeyNoEcho();
		if (c == 'y' || c == 'Y') {
			answer = 1;
			break;
		}
		if (c == 'n' || c == 'N' || c == '\r' || c == '\n' || c == 0)
			break;
	}
	printf_timed("\n");
	return answer;
}

// ---- Title --------------------------------------------------------------------------

static char s_titleCache[1000];

void setConsoleTitleEx(const char *title, int pid)
{
	if (!title || !strcmp(title, s_titleCache))
		return;
	PERFINFO_AUTO_START("setConsoleTitleEx");
	if (pid)
		quick_sprintf(s_titleCache, sizeof(s_titleCache), "[pid %d] %s", pid, title);
	else
		quick_sprintf(s_titleCache, sizeof(s_titleCache), "%s", title);
	if (MachineMonitor_IsActive())
		MachineMonitor_SetConsoleTitle(s_titleCache);
	WCHAR wide[1000];
	UTF8ToWideStrConvert(title, wide, 1000);
	SetConsoleTitleW(wide);
	PERFINFO_AUTO_STOP();
}

void setConsoleTitle(const char *title) { setConsoleTitleEx(title, 0); }

void setConsoleTitleWithPid(const char *title) { setConsoleTitleEx(title, (int)GetCurrentProcessId()); }

const char *consoleGetCachedTitle(void) { return s_titleCache; }

// ---- Size -------------------------------------------------------------------------------

int consoleResizingDisabled;

void consoleGetWindowSize(int *columns, int *rows)
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	int c = 0, r = 0;
	if (haveStdOut() && GetConsoleScreenBufferInfo(consoleGetStdOut(), &info)) {
		c = info.srWindow.Right - info.srWindow.Left + 1;
		r = info.srWindow.Bottom - info.srWindow.Top + 1;
	}
	if (columns)
		*columns = c;
	if (rows)
		*rows = r;
}

void consoleEnsureBufferSize(int columns, int rows)
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (haveStdOut() && GetConsoleScreenBufferInfo(consoleGetStdOut(), &info)) {
		if (columns < info.dwSize.X)
			columns = info.dwSize.X;
		if (rows < info.dwSize.Y)
			rows = info.dwSize.Y;
	}
	consoleSetSize(columns, rows, 0);
}

void consoleSetSize(int columns, int rows, int windowRows)
{
	if (consoleResizingDisabled || s_portingLayerVersion())
		return;
	HANDLE out = consoleGetStdOut();
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!haveStdOut() || !GetConsoleScreenBufferInfo(out, &info))
		return;
	if (columns <= 0)
		columns = info.dwSize.X;
	if (rows <= 0)
		rows = info.dwSize.Y;
	COORD size = {(SHORT)columns, (SHORT)rows};
	SetConsoleScreenBufferSize(out, size);

	HWND window = GetConsoleWindow();
	WINDOWINFO wi, desk;
	ZeroMemory(&wi, sizeof(wi));
	ZeroMemory(&desk, sizeof(desk));
	wi.cbSize = desk.cbSize = sizeof(WINDOWINFO);
	CONSOLE_FONT_INFO font;
	ZeroMemory(&font, sizeof(font));
	if (window && GetWindowInfo(window, &wi) && GetWindowInfo(GetDesktopWindow(), &desk) &&
		GetCurrentConsoleFont(out, FALSE, &font)) {
		COORD fontSize = GetConsoleFontSize(out, font.nFont);
		int fontWidth = fontSize.X;
		if (fontWidth && wi.rcWindow.left != wi.rcWindow.right) {
			int frame = GetSystemMetrics(SM_CYFRAME);
			int found = 0;
			for (int i = 0; i < multimonCount(); i++) {
				MONITORINFOEXW mi;
				multimonGetInfo(i, &mi);
				RECT r = mi.rcMonitor;
				r.left -= 200;
				r.right -= 200;
				r.top -= 200;
				POINT corner = {wi.rcWindow.left, wi.rcWindow.top};
				if (PtInRect(&r, corner)) {
					int space = r.right - wi.rcWindow.left;
					if (space < columns * fontWidth + 2 * frame)
						columns = (space - 2 * frame - GetSystemMetrics(SM_CXVSCROLL)) / fontWidth;
					found = 1;
					break;
				}
			}
			if (!found) {
				int toLeft = wi.rcWindow.left - desk.rcWindow.left;
				int toRight = desk.rcWindow.right - wi.rcWindow.left;
				if (toLeft < toRight)
					columns -= toLeft / fontWidth;
				else
					columns = toRight / fontWidth;
			}
		}
	}
	SMALL_RECT rect = info.srWindow;
	GetConsoleScreenBufferInfo(out, &info);
	int width = columns < info.dwSize.X ? columns : info.dwSize.X;
	rect.Right = (SHORT)(rect.Left + width - 1);
	if (windowRows > 0) {
		COORD largest = GetLargestConsoleWindowSize(out);
		if (windowRows > largest.Y - 2)
			windowRows = largest.Y - 2;
		rect.Bottom = (SHORT)(rect.Top + windowRows - 1);
	}
	SetConsoleWindowInfo(out, TRUE, &rect);
}

// ---- Colour table -------------------------------------------------------------------

const char *consoleColorTableKey(char *buf, int size)
{
	const char *cmd = GetCommandLineA();
	char first[MAX_PATH];
	int n = 0;
	if (*cmd == '"') {
		cmd++;
		while (*cmd && *cmd != '"' && n < (int)sizeof(first) - 1)
			first[n++] = *cmd++;
	} else {
		while (*cmd && *cmd != ' ' && n < (int)sizeof(first) - 1)
			first[n++] = *cmd++;
	}
	first[n] = 0;
	for (int i = 0; i < n; i++)
		if (first[i] == '\\')
			first[i] = '_';
	quick_sprintf(buf, size, "HKEY_CURRENT_USER\\Console\\%s", first);
	return buf;
}

void consoleSetColorTable(const uint32_t colors[16])
{
	char key[MAX_PATH + 64];
	consoleColorTableKey(key, sizeof(key));
	WCHAR subKey[MAX_PATH + 64];
	UTF8ToWideStrConvert(key + strlen("HKEY_CURRENT_USER\\"), subKey, MAX_PATH + 64);
	HKEY h;
	if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &h, NULL) == ERROR_SUCCESS) {
		for (int i = 0; i < 16; i++) {
			WCHAR name[16] = L"ColorTable00";
			name[10] = (WCHAR)('0' + i / 10);
			name[11] = (WCHAR)('0' + i % 10);
			DWORD v = colors[i];
			RegSetValueExW(h, name, 0, REG_DWORD, (const BYTE *)&v, sizeof(v));
		}
		RegCloseKey(h);
	}
	consoleApplyColorTable(colors);
}

// The extended screen-buffer record (96 bytes), declared here so that the
// calls are looked up at run time.
typedef struct ConsoleBufferInfoEx {
	ULONG cbSize;
	COORD dwSize;
	COORD dwCursorPosition;
	WORD wAttributes;
	SMALL_RECT srWindow;
	COORD dwMaximumWindowSize;
	WORD wPopupAttributes;
	BOOL bFullscreenSupported;
	COLORREF ColorTable[16];
} ConsoleBufferInfoEx;
static_assert(sizeof(ConsoleBufferInfoEx) == 96, "the system's record is 96 bytes");

typedef BOOL(WINAPI *ConsoleBufferInfoExFn)(HANDLE, ConsoleBufferInfoEx *);

void consoleApplyColorTable(const uint32_t colors[16])
{
	HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
	if (!kernel)
		return;
	ConsoleBufferInfoExFn getEx = (ConsoleBufferInfoExFn)(void *)GetProcAddress(kernel, "GetConsoleScreenBufferInfoEx");
	ConsoleBufferInfoExFn setEx = (ConsoleBufferInfoExFn)(void *)GetProcAddress(kernel, "SetConsoleScreenBufferInfoEx");
	if (!getEx || !setEx || !haveStdOut())
		return;
	ConsoleBufferInfoEx info;
	ZeroMemory(&info, sizeof(info));
	info.cbSize = sizeof(info);
	if (!getEx(consoleGetStdOut(), &info))
		return;
	for (int i = 0; i < 16; i++)
		info.ColorTable[i] = colors[i];
	setEx(consoleGetStdOut(), &info);
}

// ---- Control keys and close -------------------------------------------------------------

bool DEFAULT_LATELINK_TripleControlCOverride(void) { return false; }

static ConsoleCloseCallback s_closeCallback = consoleCloseDefault;
static int64_t s_ctrlTimes[3];
static int s_ctrlNext;
static int64_t (*s_ctrlClock)(void) = timeMsecsSince2000;

void consoleSetCtrlClockForTest(int64_t (*clock)(void))
{
	s_ctrlClock = clock ? clock : timeMsecsSince2000;
	memset(s_ctrlTimes, 0, sizeof(s_ctrlTimes));
	s_ctrlNext = 0;
}

ConsoleCloseCallback consoleSetCloseCallback(ConsoleCloseCallback fn)
{
	ConsoleCloseCallback previous = s_closeCallback;
	s_closeCallback = fn;
	return previous;
}

void consoleInvokeCloseCallback(void)
{
	if (s_closeCallback)
		s_closeCallback(0);
}

static void callClose(DWORD type)
{
	if (s_closeCallback)
		s_closeCallback(type);
}

BOOL WINAPI consoleCtrlHandler(DWORD type)
{
	switch (type) {
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
	case CTRL_CLOSE_EVENT: {
		int64_t now = s_ctrlClock();
		s_ctrlTimes[s_ctrlNext] = now;
		int other1 = (s_ctrlNext + 1) % 3, other2 = (s_ctrlNext + 2) % 3;
		s_ctrlNext = other1;
		if (now - s_ctrlTimes[other1] < 3000 && now - s_ctrlTimes[other2] < 3000) {
			callClose(type);
			return TRUE;
		}
		consolePushColor();
		consoleSetColor(0, 12);
		printf_timed("Ctrl-C received - press twice more quickly to actually close this app (PID = %u)\n",
			(unsigned)GetCurrentProcessId());
		consolePopColor();
		return TRUE;
	}
	case CTRL_LOGOFF_EVENT:
	case CTRL_SHUTDOWN_EVENT:
		printf_timed("Exiting. (PID = %u)\n", (unsigned)GetCurrentProcessId());
		callClose(type);
		return TRUE;
	}
	return FALSE;
}

void consoleCloseDefault(DWORD type)
{
	if (type == 0 && TripleControlCOverride())
		return;
	printf_timed("Exiting. (PID = %u)\n", (unsigned)GetCurrentProcessId());
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess((UINT)-1);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Disable the console close button, and use safe Ctrl-C handler.\n");
void removeConsoleCloseButton(int iDummy)
{
	(void)iDummy;
	HWND w = GetConsoleWindow();
	if (w) {
		HMENU menu = GetSystemMenu(w, FALSE);
		if (menu)
			DeleteMenu(menu, 61536, MF_BYCOMMAND);
	}
	SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
}

// ---- The machine ---------------------------------------------------------------------

const char *getComputerNameUTF8(void)
{
	static char sComputerName[1024];
	static bool sHaveName;
	if (!sHaveName)
	{
		WCHAR wide[1024];
		DWORD len = 1024;
		sComputerName[0] = 0;
		if (GetComputerNameW(wide, &len))
		{
			wide[len < 1024 ? len : 1023] = 0;
			WideToUTF8StrConvert(wide, sComputerName, (int)sizeof(sComputerName));
		}
		sHaveName = true;
	}
	return sComputerName;
}
