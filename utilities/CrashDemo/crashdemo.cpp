// CrashDemo: a small family program for the reporter's whole road. It starts
// the library as every family program does, then reads a null pointer (or
// fails an assertion); its crash handler writes the argument block and hands
// the report to the reporter beside it, which ends this process.
//
//   CrashDemo [-assert] [-server HOST[:PORT]] [-reporterSwitches TEXT]
//             [-memoryReport] [-ballast MB] [-walk] [-warm] [-hold]
//   CrashDemo -describe TEXT [PID]
//   CrashDemo -watch TEXT [PID]
//
// -server: the Razir Oderure host the report goes to (default "localhost").
// -reporterSwitches: switches added to the reporter's command line.
// -memoryReport: take the memory system's report first (the one it writes
// when memory runs out), so that the report carries one.
// -ballast: hold that many megabytes of dump-like data (runs of zeros,
// short repeats and random bytes), so that a full dump has a size to upload.
// At start-up, as a family program does, it has the stack walker prepared
// in the background (stackWalkPreload), so a crash costs only its walk.
// -walk: walk the stack once (as the crash handler does, loading the
// symbols), e.g. before -hold.
// -warm: fail only once that preparation is over (a program that has run
// for a while), and print "CRASHDEMO-WARM %d" with its milliseconds.
// -hold: print "CRASHDEMO-HOLD" and wait to be ended, without failing.
// -describe: stand in for the user: wait (up to 5 minutes) for the reporter's
// description dialog, type TEXT into it and submit it (an empty TEXT
// cancels it); exit code 0 when it was answered. Where the mode shows the
// developer window instead, its "Click Here To Explain What Happened"
// button brings the dialog up first.
// -watch: stand in for the user watching the progress window: print every
// status line it shows as "CRASHDEMO-STATUS %s"; once the status line is
// TEXT or a log line holds TEXT, print the window's whole log between the
// lines "CRASHDEMO-LOG-BEGIN" and "CRASHDEMO-LOG-END", close the reporter
// with its cancel/close button and exit 0 (1 when TEXT did not show within
// 5 minutes, or the reporter ended first).
// PID (of the failing program) picks the reporter of that crash: only its
// windows (the progress window "VeldaneError PID:<PID> ETID:..." and the
// windows it owns) are touched.
// Standard output: "CRASHDEMO-PID %d", then right before the failure
// "CRASHDEMO-FAIL %I64d" with the system time in milliseconds since 1970.
#include <windows.h>
#include <wine/exception.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "autorun.h"
#include "memreport.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "superassert.h"
#include "superassertreport.h"

static void out(const char *fmt, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	int n = quick_vsprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	DWORD written;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)(n > 0 ? n : 0), &written, nullptr);
}

static int64_t unixMilliseconds(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	int64_t t = ((int64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (t - 116444736000000000LL) / 10000;
}

static volatile int *volatile sNowhere;

static int __attribute__((noinline)) readThroughNull(void)
{
	return *sNowhere;
}

static void holdBallast(int megabytes)
{
	if (megabytes <= 0)
		return;
	size_t size = (size_t)megabytes << 20;
	uint8_t *block = (uint8_t *)VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	if (!block)
		return;
	uint32_t x = 116;
	for (size_t i = 0; i < size; i++) {
		x = x * 1103515245u + 12345u;
		size_t zone = (i >> 12) & 3;
		block[i] = zone == 0 ? 0 : zone == 1 ? (uint8_t)(i & 0x3F) : (uint8_t)(x >> 24);
	}
}

// The first top-level window (shown, or any) whose caption starts with the
// prefix.
struct WindowSearch {
	const wchar_t *prefix;
	bool visibleOnly;
	HWND found;
};

// The progress window's caption prefix of the crash's reporter ("" for any).
static wchar_t sReporterCaption[64];

static bool startsWith(const wchar_t *text, const wchar_t *prefix)
{
	return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// (The runtime's wide calls take 4-byte characters: no wcsstr.)
static bool contains(const wchar_t *text, const wchar_t *part)
{
	size_t n = wcslen(part);
	for (; *text; text++)
		if (!wcsncmp(text, part, n))
			return true;
	return false;
}

static bool ofTheReporter(HWND window)
{
	if (!sReporterCaption[0])
		return true;
	// The progress window itself, or a window it owns.
	for (HWND w = window; w; w = GetWindow(w, GW_OWNER)) {
		wchar_t caption[256];
		if (GetWindowTextW(w, caption, 256) && startsWith(caption, sReporterCaption))
			return true;
	}
	return false;
}

static BOOL CALLBACK matchCaption(HWND window, LPARAM data)
{
	WindowSearch *search = (WindowSearch *)data;
	wchar_t caption[256];
	if ((search->visibleOnly && !IsWindowVisible(window)) || !GetWindowTextW(window, caption, 256))
		return TRUE;
	if (!startsWith(caption, search->prefix) || !ofTheReporter(window))
		return TRUE;
	search->found = window;
	return FALSE;
}

static HWND findWindowByPrefix(const wchar_t *prefix, bool visibleOnly)
{
	WindowSearch search = {prefix, visibleOnly, nullptr};
	EnumWindows(matchCaption, (LPARAM)&search);
	return search.found;
}

static void pressButton(HWND dialog, int id)
{
	PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

static int describe(const char *text)
{
	wchar_t wide[2048];
	if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 2048))
		return 2;
	bool explained = false;
	for (int i = 0; i < 3000; i++) {
		HWND dialog = findWindowByPrefix(L"VeldaneError: Oops!", true);
		if (dialog && GetDlgItem(dialog, 1007)) {
			SetDlgItemTextW(dialog, 1007, wide);
			pressButton(dialog, wide[0] ? IDOK : IDCANCEL);
			out("CRASHDEMO-DESCRIBED\n");
			return 0;
		}
		HWND developer = explained ? nullptr : findWindowByPrefix(L"Developer Details [", true);
		if (developer && IsWindowEnabled(GetDlgItem(developer, 1014))) {
			pressButton(developer, 1014);
			explained = true;
		}
		Sleep(100);
	}
	return 1;
}

static void outRaw(const char *text)
{
	DWORD written;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, nullptr);
}

// The text of a control of another process (empty when it does not answer
// within 2 s).
static void controlText(HWND control, wchar_t *text, int size)
{
	DWORD_PTR got = 0;
	text[0] = 0;
	if (!SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &got))
		text[0] = 0;
	text[size - 1] = 0;
}

static char *toUtf8(const wchar_t *text)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
	char *utf8 = (char *)calloc(n > 0 ? n : 1, 1);
	if (n > 0)
		WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, n, nullptr, nullptr);
	return utf8;
}

static int watch(const char *wanted)
{
	enum { LOG_SIZE = 1 << 20 };
	wchar_t last[512] = L"";
	wchar_t wantedWide[512];
	if (!MultiByteToWideChar(CP_UTF8, 0, wanted, -1, wantedWide, 512))
		return 2;
	wchar_t *log = (wchar_t *)calloc(LOG_SIZE, sizeof(wchar_t));
	LRESULT logLength = -1;
	bool seenWindow = false;
	for (int i = 0; i < 30000; i++) {
		// Hidden too: customer mode shows only the description dialog.
		HWND progress = findWindowByPrefix(L"VeldaneError PID:", false);
		if (!progress) {
			if (seenWindow)
				return 1;
			Sleep(10);
			continue;
		}
		seenWindow = true;
		wchar_t status[512];
		controlText(GetDlgItem(progress, 1004), status, 512);
		bool done = !wcscmp(status, wantedWide);
		if (wcscmp(status, last) != 0) {
			memcpy(last, status, sizeof(last));
			char *utf8 = toUtf8(status);
			out("CRASHDEMO-STATUS %s\n", utf8);
			free(utf8);
		}
		HWND logControl = GetDlgItem(progress, 1003);
		DWORD_PTR length = 0;
		SendMessageTimeoutW(logControl, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
		if (done || (LRESULT)length != logLength) {
			logLength = (LRESULT)length;
			controlText(logControl, log, LOG_SIZE);
			done = done || contains(log, wantedWide);
		}
		if (done) {
			char *utf8 = toUtf8(log);
			outRaw("CRASHDEMO-LOG-BEGIN\n");
			outRaw(utf8);
			outRaw("\nCRASHDEMO-LOG-END\n");
			free(utf8);
			pressButton(progress, 1002);
			return 0;
		}
		Sleep(20);
	}
	return 1;
}

static void demoBody(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	DWORD started = GetTickCount();
	stackWalkPreload();
	int assertRoad = 0, hold = 0, walk = 0, warm = 0;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-assert"))
			assertRoad = 1;
		else if (!strcmp(argv[i], "-server") && i + 1 < argc)
			setErrorTracker(argv[++i]);
		else if (!strcmp(argv[i], "-reporterSwitches") && i + 1 < argc)
			superassertSetReporterSwitches(argv[++i]);
		else if (!strcmp(argv[i], "-memoryReport"))
			memReportOnOutOfMemory();
		else if (!strcmp(argv[i], "-walk"))
			walk = 1;
		else if (!strcmp(argv[i], "-warm"))
			warm = 1;
		else if (!strcmp(argv[i], "-hold"))
			hold = 1;
		else if (!strcmp(argv[i], "-ballast") && i + 1 < argc)
			holdBallast(atoi(argv[++i]));
	}
	out("CRASHDEMO-PID %d\n", (int)GetCurrentProcessId());
	if (warm) {
		while (!stackWalkPreloadDone())
			Sleep(5);
		out("CRASHDEMO-WARM %d\n", (int)(GetTickCount() - started));
	}
	if (walk) {
		static char stack[10240];
		stackWalkDumpStackToBuffer(stack, sizeof(stack), nullptr, nullptr, nullptr, nullptr);
	}
	if (hold) {
		out("CRASHDEMO-HOLD\n");
		for (;;)
			Sleep(1000);
	}
	out("CRASHDEMO-FAIL %I64d\n", unixMilliseconds());
	if (assertRoad) {
		superassert("demoValue == 1", "CrashDemo: the assertion road", 0, __FILE__, __LINE__);
		out("CRASHDEMO-CONTINUED\n");
		return;
	}
	out("CRASHDEMO-READ %d\n", readThroughNull());
}

int main(int argc, char **argv)
{
	int base;
	stackWalkSetMainPointer(&base);
	if (argc >= 3 && argc <= 4 && (!strcmp(argv[1], "-describe") || !strcmp(argv[1], "-watch"))) {
		if (argc == 4) {
			char prefix[64];
			quick_sprintf(prefix, sizeof(prefix), "VeldaneError PID:%d ETID:", atoi(argv[3]));
			MultiByteToWideChar(CP_UTF8, 0, prefix, -1, sReporterCaption, 64);
		}
		return !strcmp(argv[1], "-describe") ? describe(argv[2]) : watch(argv[2]);
	}
	// clang-format off
	__TRY
	{
		demoBody(argc, argv);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	// clang-format on
	return 0;
}
