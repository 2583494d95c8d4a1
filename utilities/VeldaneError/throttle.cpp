// The upload throttle (see throttle.h).
#include "throttle.h"

#include "reporteroptions.h"
#include "estring.h"
#include "timing.h"
#include "ui.h"
#include "winesupport.h"

// Limits upload speed by sleeping inside the progress callback. throttleStart resets the byte
// counters and the clock for each file, and throttleUpdate first measures a rate, then compares
// the time used with the time the bytes should have taken. The rate outlives a single upload, so
// later files skip the measuring.
static TimerHandle sTimer = -1;
static bool sHaveTimer;
static int sState;
static float sRate;
static size_t sTotal;
static size_t sBase;
static float sLastDisplay;

static void timerRestart(void)
{
	// Allocated on the first start and reused afterwards; until then the elapsed time reads as 0.
	if (!sHaveTimer) {
		sTimer = timerAlloc();
		sHaveTimer = true;
	}
	timerStart(sTimer);
}
static float timerSeconds(void) { return sHaveTimer ? timerElapsed(sTimer) : 0.0f; }
static void profiledSleep(unsigned ms) { SLEEP_TIMED(ms); }

static const ThrottleClock kRealClock = {timerRestart, timerSeconds, profiledSleep};
static ThrottleClock sClock = kRealClock;

// The table is copied, so the caller's clock structure need not outlive the call.
void throttleSetClockForTest(const ThrottleClock *clock) { sClock = clock ? *clock : kRealClock; }

// The clock in use and the allocated timer are left alone.
void throttleResetForTest(void)
{
	sState = 0;
	sRate = 0;
	sTotal = sBase = 0;
	sLastDisplay = 0;
}

float throttleRate(void) { return sRate; }
int throttleState(void) { return sState; }

void throttleStart(size_t total)
{
	sClock.restart();
	sLastDisplay = 0;
	sBase = 0;
	sTotal = total;
	if (sRate > 0) {
		sState = THROTTLE_THROTTLING;
	} else {
		sState = THROTTLE_ESTIMATING;
		setStatusText("Estimating available bandwidth...");
	}
}

static void display(size_t done)
{
	float elapsed = sClock.elapsed();
	if (sLastDisplay != 0 && elapsed - sLastDisplay <= 1.0f)
		return;
	// No time passed yet: no rate to speak of (rather than a division by zero).
	float rate = elapsed > 0 ? ((float)(done - sBase) / elapsed) / 1024.0f : 0.0f;
	showProgress(sTotal - done, sTotal, rate);
	sLastDisplay = elapsed;
}

void throttleUpdate(size_t done)
{
	if (sState == THROTTLE_ESTIMATING) {
		float elapsed = sClock.elapsed();
		if (elapsed > 3.0f) {
			// 600000 bytes in 4 seconds give 75000 bytes a second; 20000 bytes in 4 seconds would
			// give 2500 and are raised to 5120.
			sRate = (float)done / elapsed * 0.5f;
			if (sRate < THROTTLE_RATE_FLOOR)
				sRate = THROTTLE_RATE_FLOOR;
			// Bytes and time of the measuring phase are dropped together, so they don't count
			// against the new rate.
			sBase = done;
			sClock.restart();
			sState = THROTTLE_THROTTLING;
		}
		display(done);
	} else if (sState == THROTTLE_THROTTLING) {
		// At 10000 bytes a second, 50000 bytes should take 5 seconds; if 3 have passed, the
		// callback sleeps 2000 ms.
		float should = (float)(done - sBase) / sRate;
		float elapsed = sClock.elapsed();
		if (elapsed < should)
			sClock.sleepMs((unsigned)((should - elapsed) * 1000.0f));
		display(done);
	}
}

void showProgress(size_t remaining, size_t total, float rate)
{
	if (gSkipUserInput)
		return;
	int percent = total ? (int)((double)(total - remaining) / (double)total * 100.0) : 0;
	int seconds = rate != 0 ? (int)((double)remaining / ((double)rate * 1000.0)) : 0;
	char *text = NULL;
	timeMakeDurationString(seconds, &text);
	if (IsUsingCider())
		portingLayerProgress(percent, text ? text : "");
	else {
		setProgressPosition(percent);
		setTimeText(text ? text : "");
	}
	estrDestroy(&text);
}
