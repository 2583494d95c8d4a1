// The stay-up watchdog: a program started with "-StayUp" becomes a
// supervisor that starts a copy of itself again whenever the copy exits.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*StayUpCallback)(void *data);

// 0 at once when no argument from index 1 on is "-StayUp" (case ignored);
// otherwise watches a child until it fails four times, cannot start, or
// keepWatching (may be null) returns 0, and returns 1. canRelaunch (may be
// null) returning 0 holds back a relaunch.
int stayUpRun(int argc, char **argv, StayUpCallback canRelaunch, void *canRelaunchData, StayUpCallback keepWatching,
	void *keepWatchingData);
// One supervision step; *child starts as INVALID_HANDLE_VALUE. 0 means stop.
int stayUpTick(int argc, char **argv, HANDLE *child, StayUpCallback canRelaunch, void *data);
// The child's command line (valid until the next call); increments the
// launch count.
const char *stayUpBuildCommandLine(int argc, char **argv);
// arg quoted so that CommandLineToArgvW gives it back unchanged (valid until
// the next call).
const char *stayUpQuoteArg(const char *arg);
HANDLE stayUpLaunchChild(int argc, char **argv);
int stayUpWasStartedByStayUp(void);
int stayUpGetCount(void);
void stayUpKillParent(void);

// Test hooks: the start of a child (null: CreateProcess) and the tick clock
// (null: GetTickCount); resets the counters when reset is set.
typedef HANDLE (*StayUpLaunchHook)(const char *commandLine);
typedef DWORD (*StayUpClockHook)(void);
void stayUpSetHooksForTest(StayUpLaunchHook launch, StayUpClockHook clock, int reset);

#ifdef __cplusplus
}
#endif
