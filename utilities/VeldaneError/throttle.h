// The upload throttle: the first upload is measured for 3 seconds, then
// every upload is held to half that rate (never below 5120 bytes a second)
// by sleeping in the update callback; progress is shown at most once a
// second.
#pragma once

#include <stddef.h>

#define THROTTLE_RATE_FLOOR 5120.0f

enum { THROTTLE_ESTIMATING = 1, THROTTLE_THROTTLING = 2 };

// The start callback (the file's uncompressed size) and the update callback
// (bytes read so far).
void throttleStart(size_t total);
void throttleUpdate(size_t done);
// The progress bar and the remaining time ("rate" in KB a second).
void showProgress(size_t remaining, size_t total, float rate);

// The measured rate (bytes a second, 0 until measured) and the state.
float throttleRate(void);
int throttleState(void);

// The clock and the sleep the throttle uses (tests put in a clock of their
// own; null restores the timer and the profiled sleep). elapsed gives the
// seconds since the last restart.
typedef struct ThrottleClock {
	void (*restart)(void);
	float (*elapsed)(void);
	void (*sleepMs)(unsigned ms);
} ThrottleClock;
void throttleSetClockForTest(const ThrottleClock *clock);
// Forgets the rate and state (tests).
void throttleResetForTest(void);
