// The reporter's window under the porting layer (see portingui.h).
#include "portingui.h"

#include <string.h>

#include "timing.h"
#include "winesupport.h"

// What the main thread stored; the lock only guards the texts while they are
// copied, the changed flag is the signal.
static CRITICAL_SECTION sLock;
// 0: lock not created; 1: one thread is creating it; 2: ready for use.
static volatile LONG sLockReady;
static char sMessage[512];
static char sTime[128];
static int sPercent;
static volatile uint8_t sChanged; // main thread sets, UI thread clears

static void lockTexts(void)
{
	// The exchange lets exactly one caller see 0 and create the lock, whichever thread comes
	// first. The others wait below until the value is 2, since entering an uninitialized critical
	// section is not allowed.
	if (InterlockedCompareExchange(&sLockReady, 1, 0) == 0) {
		InitializeCriticalSection(&sLock);
		sLockReady = 2;
	}
	while (sLockReady != 2)
		Sleep(0);
	EnterCriticalSection(&sLock);
}

static void unlockTexts(void) { LeaveCriticalSection(&sLock); }

// Null is stored as an empty text, and longer texts are cut to size - 1 bytes. The changed flag is
// set under the lock, together with the text it announces.
static void store(char *to, size_t size, const char *text)
{
	lockTexts();
	strncpy(to, text ? text : "", size - 1);
	to[size - 1] = 0;
	sChanged = 1;
	unlockTexts();
}

void portingSetMessage(const char *text) { store(sMessage, sizeof(sMessage), text); }

void portingSetTimeText(const char *text) { store(sTime, sizeof(sTime), text); }

void portingSetPercent(int percent)
{
	lockTexts();
	sPercent = percent;
	sChanged = 1;
	unlockTexts();
}

// The dialog hands back the pointer given with the button, which is the run's closing flag;
// setting it ends the loop in portingUiRun.
static void CDECL closePressed(void *closing) { *(volatile bool *)closing = true; }

void portingUiRun(volatile uint8_t *ready, volatile bool *closing)
{
	const WinePlatformExports *tg = wineSupportExports();
	// If one export is missing, the function returns with ready still unset and no dialog created.
	if (!tg->TGDlgCreate || !tg->TGDlgAddTextA || !tg->TGDlgAddProgressBar || !tg->TGDlgAddButtonA ||
		!tg->TGDlgDisplay || !tg->TGDlgProcess || !tg->TGDlgUpdateTextA || !tg->TGDlgSetProgressBarValue ||
		!tg->TGDlgDestroy)
		return;
	// Local copies let the dialog calls run without the lock, so a slow window does not hold up
	// the storing thread.
	char message[sizeof(sMessage)], time[sizeof(sTime)];
	int percent;
	lockTexts();
	memcpy(message, sMessage, sizeof(message));
	memcpy(time, sTime, sizeof(time));
	percent = sPercent;
	sChanged = 0;
	unlockTexts();

	void *dialog = tg->TGDlgCreate(300, 0, 0);
	tg->TGDlgAddTextA(dialog, PORTING_TITLE, 0);
	tg->TGDlgAddTextA(dialog, PORTING_INTRO, 1);
	int bar = tg->TGDlgAddProgressBar(dialog, percent);
	int messageItem = tg->TGDlgAddTextA(dialog, message, 1);
	int timeItem = tg->TGDlgAddTextA(dialog, time, 1);
	tg->TGDlgAddButtonA(dialog, "Close", closePressed, (void *)closing);
	tg->TGDlgDisplay(dialog, 0x80000001);
	*ready = 1;
	while (!*closing) {
		tg->TGDlgProcess(dialog);
		// Read without the lock; a change missed here is picked up on the next pass, after about 3
		// ms.
		if (sChanged) {
			lockTexts();
			memcpy(message, sMessage, sizeof(message));
			memcpy(time, sTime, sizeof(time));
			percent = sPercent;
			// Cleared in the same locked section as the copy, so a later store sets it again and
			// is not lost.
			sChanged = 0;
			unlockTexts();
			tg->TGDlgUpdateTextA(dialog, messageItem, message);
			tg->TGDlgUpdateTextA(dialog, timeItem, time);
			tg->TGDlgSetProgressBarValue(dialog, bar, percent);
		}
		Sleep(3);
	}
	tg->TGDlgDestroy(dialog);
}

void portingUiResetForTest(void)
{
	lockTexts();
	sMessage[0] = 0;
	sTime[0] = 0;
	sPercent = 0;
	sChanged = 0;
	unlockTexts();
}
