// Timed callbacks: functions run once (or repeatedly) on the thread that
// ticks the library, after a delay.
//
// Minimal: one-shot callbacks only, run by the library tick once their
// delay has passed; repeating callbacks, removal and the profiler labels
// come later behind the same calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The function gets the seconds since it was queued and its user data.
typedef void (*TimedCallbackFunc)(float elapsedSeconds, void *userData);

// Runs fn once, on the ticking thread, when delaySeconds have passed. Any
// thread may queue. label names the callback.
void TimedCallback_Run(TimedCallbackFunc fn, void *userData, float delaySeconds, const char *label);
// Runs every queued callback that is due (the library tick calls it).
void timedCallbackRunDue(void);

#ifdef __cplusplus
}
#endif
