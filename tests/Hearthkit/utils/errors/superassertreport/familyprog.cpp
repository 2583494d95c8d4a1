// A family program for the crash handler's tests: linked with the library,
// it asserts or crashes on request so that the handler's whole road runs,
// with the reporter found beside it (tests place a stand-in there).
//
//   familyprog <scenario> [-WQCrash N] [-mode HEX] [-leave] [-production]
//              [-startup] [-tracker HOST:PORT] [-oom] [-describe TEXT | -cancel TEXT]
//              [-logburst PATH N] [-cider] [-dumpfail] [-answerwait MS]
//
// Scenarios: "assert" (an assertion; then a fault under a guard whose
// verdict is printed), "crash-at HEX" (a read of that address), "shutdown"
// (a crash after setShuttingDown), "overflow" (a stack overflow in a guarded
// thread), "walker-assert" (an assertion raised on the stack walker's
// thread while it walks), "walk" (prints a stack text and exits 0), "cmd
// TEXT" (runs a command line of the library after the start-up steps, under
// the crash filter; prints "CMD-RETURNED" when it comes back).
// "-dumpfail" makes every dump write fail, "-cider" makes the program believe it runs under the porting layer,
// "-startup" runs the library's start-up steps first, "-tracker" names the
// Razir Oderure (a local peer), "-logburst" queues N lines for the log
// writer's file PATH (after the start-up) right before the scenario, "-oom"
// makes the memory
// system's out-of-memory report first, "-describe" and "-cancel" answer the
// crash description dialog when it opens: they type the text and press
// "Send", respectively "Cancel".
// "-answerwait" sets how long the report waits for the tracker's answer
// (for a tracker told not to answer).
// Results go to standard output as "ANSWER:%d", "NEXT:%d", "VERDICT:%d",
// "ADDRESS:%s" and "DIALOG-TITLE:%s", "DIALOG-HEADLINE:%s",
// "DIALOG-FONT:%d %d" lines.
#include <windows.h>
#include <wine/exception.h>

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "cmdread.h"
#include "crashdialog.h"
#include "errortracker.h"
#include "file.h"
#include "logwriter.h"
#include "memreport.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "superassert.h"
#include "superassertdumps.h"
#include "trivia.h"
#include "winesupport.h"

static void out(const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = quick_vsprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	DWORD written;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)(n > 0 ? n : 0), &written, nullptr);
}

static volatile int sVerdict = 99;
static volatile uintptr_t sFaultAddress;

static LONG WINAPI recordingFilter(EXCEPTION_POINTERS *info)
{
	sVerdict = superassertHandleException(info->ExceptionRecord->ExceptionCode, info, NtCurrentTeb(), nullptr);
	return EXCEPTION_EXECUTE_HANDLER;
}

static int faultUnderGuard(uintptr_t address)
{
	sFaultAddress = address;
	__TRY
	{
		volatile int v = *(volatile int *)sFaultAddress;
		(void)v;
	}
	__EXCEPT(recordingFilter)
	{
	}
	__ENDTRY
	return sVerdict;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion" // the stack overflow is the point
static int __attribute__((noinline)) recurse(int depth)
{
	volatile char pad[4096];
	pad[0] = (char)depth;
	return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

static DWORD WINAPI overflowingThread(void *)
{
	int base;
	stackWalkSetMainPointer(&base);
	__TRY
	{
		recurse(0);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

static const char *volatile sCommand;
static volatile int sCommandVerdict = 99;

static LONG WINAPI commandFilter(EXCEPTION_POINTERS *info)
{
	sCommandVerdict = superassertHandleException(info->ExceptionRecord->ExceptionCode, info, NtCurrentTeb(), nullptr);
	return EXCEPTION_EXECUTE_HANDLER;
}

static int commandUnderGuard(void)
{
	__TRY
	{
		char *output = nullptr;
		int found = cmdParseDefault(sCommand, &output, 0, 9, 0, nullptr);
		out("CMD-RETURNED %d %s\n", found, output ? output : "");
	}
	__EXCEPT(commandFilter)
	{
	}
	__ENDTRY
	return sCommandVerdict;
}

// Answers the crash description dialog once it opens: a timer of the main
// thread, which only the dialog's message loop dispatches.
static const char *sDescribeText;
static int sDescribeButton;

static BOOL CALLBACK findCrashDialog(HWND window, LPARAM found)
{
	if (GetDlgItem(window, CRASHDIALOG_IDC_DESCRIPTION) && GetDlgItem(window, CRASHDIALOG_IDC_HEADLINE)) {
		*(HWND *)found = window;
		return FALSE;
	}
	return TRUE;
}

static void CALLBACK answerDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
	HWND dialog = nullptr;
	EnumThreadWindows(GetCurrentThreadId(), findCrashDialog, (LPARAM)&dialog);
	if (!dialog)
		return;
	KillTimer(nullptr, timer);
	char title[256] = "", headline[256] = "";
	GetWindowTextA(dialog, title, sizeof(title));
	GetDlgItemTextA(dialog, CRASHDIALOG_IDC_HEADLINE, headline, sizeof(headline));
	LOGFONTW font = {};
	HFONT hf = (HFONT)SendMessageW(GetDlgItem(dialog, CRASHDIALOG_IDC_HEADLINE), WM_GETFONT, 0, 0);
	if (hf)
		GetObjectW(hf, sizeof(font), &font);
	out("DIALOG-TITLE:%s\nDIALOG-HEADLINE:%s\nDIALOG-FONT:%d %d\n", title, headline, (int)font.lfHeight,
		(int)font.lfWeight);
	SetDlgItemTextA(dialog, CRASHDIALOG_IDC_DESCRIPTION, sDescribeText);
	PostMessageW(dialog, WM_COMMAND, (WPARAM)sDescribeButton, 0);
}

// "-dumpfail": every in-process dump write fails.
static BOOL WINAPI failingDumpWriter(HANDLE, DWORD, HANDLE, DWORD, void *, void *, void *)
{
	return FALSE;
}

static volatile LONG sWalkerAsserted;

static void assertOnTheWalker(int frame)
{
	if (frame == 1 && InterlockedExchange(&sWalkerAsserted, 1) == 0)
		superassert("walkerFrame", "assertion inside the stack walker", 0, __FILE__, __LINE__);
}

int main(int argc, char **argv)
{
	int base;
	stackWalkSetMainPointer(&base);
	hearthkitEarlyInit();
	hearthkitAutoRunStep0();
	const char *scenario = argc > 1 ? argv[1] : "";
	const char *arg = "";
	int startup = 0, oom = 0, burstLines = 0;
	const char *burstPath = nullptr;
	for (int i = 2; i < argc; i++) {
		if (!strcmp(argv[i], "-WQCrash") && i + 1 < argc)
			WQCrash = atoi(argv[++i]);
		else if (!strcmp(argv[i], "-mode") && i + 1 < argc)
			superassertSetMode((uint32_t)strtoul(argv[++i], nullptr, 16));
		else if (!strcmp(argv[i], "-leave"))
			LeaveCrashesUpForever = 1;
		else if (!strcmp(argv[i], "-production"))
			fileSetForceProductionMode(1);
		else if (!strcmp(argv[i], "-tracker") && i + 1 < argc)
			setErrorTracker(argv[++i]);
		else if (!strcmp(argv[i], "-dumpfail"))
			superassertSetDumpWriter(failingDumpWriter);
		else if (!strcmp(argv[i], "-cider"))
			fakeTransgaming = 1;
		else if (!strcmp(argv[i], "-startup"))
			startup = 1;
		else if (!strcmp(argv[i], "-oom"))
			oom = 1;
		else if (!strcmp(argv[i], "-answerwait") && i + 1 < argc)
			errorTrackerSetWaitTimes(atoi(argv[++i]), 0);
		else if (!strcmp(argv[i], "-logburst") && i + 2 < argc) {
			burstPath = argv[++i];
			burstLines = atoi(argv[++i]);
		}
		else if ((!strcmp(argv[i], "-describe") || !strcmp(argv[i], "-cancel")) && i + 1 < argc) {
			sDescribeButton = !strcmp(argv[i], "-describe") ? IDOK : IDCANCEL;
			sDescribeText = argv[++i];
			SetTimer(nullptr, 0, 50, answerDialog);
		}
		else
			arg = argv[i];
	}
	if (startup)
		hearthkitDoAutoRuns();
	if (oom) {
		memReportReserveSlack();
		memReportOnOutOfMemory();
	}
	for (int i = 0; i < burstLines; i++) {
		char line[64];
		int n = quick_sprintf(line, sizeof(line), "burst line %d\n", i);
		logWriteLocal(burstPath, line, (uint32_t)n, kLog_WriteMsg, 0);
	}
	if (!strcmp(scenario, "assert")) {
		int answer = superassert("x == 1", "family assert", 0, __FILE__, __LINE__);
		out("ANSWER:%d\n", answer);
		out("NEXT:%d\n", faultUnderGuard(0));
		return 0;
	}
	if (!strcmp(scenario, "crash-at")) {
		out("VERDICT:%d\n", faultUnderGuard((uintptr_t)strtoul(arg, nullptr, 16)));
		const char *a = triviaGetValue("ExceptionAccess:Address");
		out("ADDRESS:%s\n", a ? a : "(none)");
		return 0;
	}
	if (!strcmp(scenario, "shutdown")) {
		setShuttingDown(1, __FILE__, __LINE__);
		out("VERDICT:%d\n", faultUnderGuard(0));
		return 0;
	}
	if (!strcmp(scenario, "overflow")) {
		HANDLE t = CreateThread(nullptr, 1 << 20, overflowingThread, nullptr, 0, nullptr);
		WaitForSingleObject(t, 60000);
		out("OVERFLOW-RETURNED\n");
		return 0;
	}
	if (!strcmp(scenario, "walker-assert")) {
		stackWalkSetFrameHook(assertOnTheWalker);
		char text[10240] = "";
		stackWalkDumpStackToBuffer(text, sizeof(text), nullptr, nullptr, nullptr, nullptr);
		out("WALK:%s\n", text);
		return 0;
	}
	if (!strcmp(scenario, "cmd")) {
		hearthkitDoAutoRuns();
		sCommand = arg;
		out("VERDICT:%d\n", commandUnderGuard());
		return 0;
	}
	out("unknown scenario %s\n", scenario);
	return 2;
}
