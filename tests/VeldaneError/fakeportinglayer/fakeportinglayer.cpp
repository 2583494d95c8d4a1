// A stand-in for the porting layer's exports, built as a real PE DLL
// (mingw-w64) for the reporter's tests: IsTransgaming answers yes and every
// dialog call is recorded as one line "Name(arg,...)" in call order. The
// "Close" button's callback runs inside the next TGDlgProcess after
// FakeLayerPressButton, on the thread that processes the window.
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef void(__cdecl *ButtonCallback)(void *);

static CRITICAL_SECTION sLock;
static char sCalls[65536];
static size_t sUsed;
static int sNextItem;
static ButtonCallback sCallback;
static void *sCallbackData;
static volatile LONG sPress;
static int sProcessCount;
static char sDialog; // the dialog's address is the handle

static void record(const char *line)
{
	EnterCriticalSection(&sLock);
	size_t n = strlen(line);
	if (sUsed + n + 1 < sizeof(sCalls)) {
		memcpy(sCalls + sUsed, line, n);
		sUsed += n;
		sCalls[sUsed++] = '\n';
		sCalls[sUsed] = 0;
	}
	LeaveCriticalSection(&sLock);
}

static const char *handleText(void *dialog) { return dialog == &sDialog ? "D" : "?"; }

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *)
{
	if (reason == DLL_PROCESS_ATTACH)
		InitializeCriticalSection(&sLock);
	return TRUE;
}

__declspec(dllexport) BOOL __cdecl IsTransgaming(void) { return TRUE; }

__declspec(dllexport) void *__cdecl TGDlgCreate(int width, int a, int b)
{
	char line[128];
	snprintf(line, sizeof(line), "TGDlgCreate(%d,%d,%d)", width, a, b);
	record(line);
	sNextItem = 1;
	return &sDialog;
}

__declspec(dllexport) int __cdecl TGDlgAddTextA(void *dialog, const char *text, int kind)
{
	char line[1024];
	snprintf(line, sizeof(line), "TGDlgAddTextA(%s,\"%s\",%d)=%d", handleText(dialog), text ? text : "(null)", kind,
		sNextItem);
	record(line);
	return sNextItem++;
}

__declspec(dllexport) int __cdecl TGDlgAddProgressBar(void *dialog, int percent)
{
	char line[128];
	snprintf(line, sizeof(line), "TGDlgAddProgressBar(%s,%d)=%d", handleText(dialog), percent, sNextItem);
	record(line);
	return sNextItem++;
}

__declspec(dllexport) int __cdecl TGDlgAddButtonA(void *dialog, const char *text, ButtonCallback callback, void *data)
{
	char line[256];
	snprintf(line, sizeof(line), "TGDlgAddButtonA(%s,\"%s\",%s)=%d", handleText(dialog), text ? text : "(null)",
		callback ? "callback" : "null", sNextItem);
	record(line);
	sCallback = callback;
	sCallbackData = data;
	return sNextItem++;
}

__declspec(dllexport) int __cdecl TGDlgDisplay(void *dialog, unsigned flags)
{
	char line[128];
	snprintf(line, sizeof(line), "TGDlgDisplay(%s,0x%08X)", handleText(dialog), flags);
	record(line);
	return 1;
}

// Counted, not recorded: it runs every few milliseconds.
__declspec(dllexport) int __cdecl TGDlgProcess(void *)
{
	sProcessCount++;
	if (InterlockedExchange(&sPress, 0) && sCallback) {
		record("button pressed");
		sCallback(sCallbackData);
	}
	return 1;
}

__declspec(dllexport) int __cdecl TGDlgUpdateTextA(void *dialog, int item, const char *text)
{
	char line[1024];
	snprintf(line, sizeof(line), "TGDlgUpdateTextA(%s,%d,\"%s\")", handleText(dialog), item, text ? text : "(null)");
	record(line);
	return 1;
}

__declspec(dllexport) int __cdecl TGDlgSetProgressBarValue(void *dialog, int item, int percent)
{
	char line[128];
	snprintf(line, sizeof(line), "TGDlgSetProgressBarValue(%s,%d,%d)", handleText(dialog), item, percent);
	record(line);
	return 1;
}

__declspec(dllexport) void __cdecl TGDlgDestroy(void *dialog)
{
	char line[64];
	snprintf(line, sizeof(line), "TGDlgDestroy(%s)", handleText(dialog));
	record(line);
}

// ---- the test's side ----

// The calls so far (copied into buf), then forgotten with clear.
__declspec(dllexport) int __cdecl FakeLayerCalls(char *buf, int size, int clear)
{
	EnterCriticalSection(&sLock);
	int n = (int)sUsed < size - 1 ? (int)sUsed : size - 1;
	memcpy(buf, sCalls, n);
	buf[n] = 0;
	if (clear) {
		sUsed = 0;
		sCalls[0] = 0;
	}
	LeaveCriticalSection(&sLock);
	return n;
}

__declspec(dllexport) void __cdecl FakeLayerPressButton(void) { InterlockedExchange(&sPress, 1); }

__declspec(dllexport) int __cdecl FakeLayerProcessCount(void) { return sProcessCount; }
}
