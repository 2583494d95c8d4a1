// CrashDemo: a small family program for the reporter's whole road. It starts
// the library as every family program does, then reads a null pointer (or
// fails an assertion); its crash handler writes the argument block and hands
// the report to the reporter beside it, which ends this process.
//
//   CrashDemo [-assert] [-server HOST[:PORT]] [-reporterSwitches TEXT]
//             [-memoryReport] [-ballast MB] [-walk] [-hold]
//   CrashDemo -describe TEXT
//
// -server: the Razir Oderure host the report goes to (default "localhost").
// -reporterSwitches: switches added to the reporter's command line.
// -memoryReport: take the memory system's report first (the one it writes
// when memory runs out), so that the report carries one.
// -ballast: hold that many megabytes of dump-like data (runs of zeros,
// short repeats and random bytes), so that a full dump has a size to upload.
// -walk: walk the stack once (as the crash handler does, loading the
// symbols), e.g. before -hold.
// -hold: print "CRASHDEMO-HOLD" and wait to be ended, without failing.
// -describe: stand in for the user: wait (up to 5 minutes) for the reporter's
// description dialog, type TEXT into it and submit it; exit code 0 when it
// was submitted.
// Standard output: "CRASHDEMO-PID %d", then right before the failure
// "CRASHDEMO-FAIL %I64d" with the system time in milliseconds since 1970.
#include <windows.h>
#include <wine/exception.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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

static int describe(const char *text)
{
	wchar_t wide[2048];
	if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 2048))
		return 2;
	for (int i = 0; i < 3000; i++) {
		HWND dialog = FindWindowW(nullptr, L"VeldaneError: Oops!");
		if (dialog && IsWindowVisible(dialog) && GetDlgItem(dialog, 1007)) {
			SetDlgItemTextW(dialog, 1007, wide);
			PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
			out("CRASHDEMO-DESCRIBED\n");
			return 0;
		}
		Sleep(100);
	}
	return 1;
}

static void demoBody(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	int assertRoad = 0, hold = 0, walk = 0;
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
		else if (!strcmp(argv[i], "-hold"))
			hold = 1;
		else if (!strcmp(argv[i], "-ballast") && i + 1 < argc)
			holdBallast(atoi(argv[++i]));
	}
	out("CRASHDEMO-PID %d\n", (int)GetCurrentProcessId());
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
	if (argc == 3 && !strcmp(argv[1], "-describe"))
		return describe(argv[2]);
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
