// Notifications of a crash report: the launcher (packets 15 and 16), the
// ControllerTracker hosts (packet 12), the failing program's named events.
#pragma once

enum {
	LAUNCHER_REPORT_BEGAN = 15,
	LAUNCHER_DUMPS_DONE = 16,
	CONTROLLERTRACKER_CRASH = 12,
};
#define CONTROLLERTRACKER_DEFAULT_PORT 6970

// Before the dumps are written: the ControllerTracker hosts, the launcher,
// the event named by "beganevent".
void notifyReportBegan(void);
// After the dumps: the launcher, the event named by "completedevent".
void notifyReportCompleted(void);
// Each entry of the comma-separated list, last entry first.
void notifyControllerTrackers(const char *myName, const char *hostList);
// One entry "host[:port]"; a port of 0 (or no number) skips it.
void NotifyCriticalSystems(const char *myName, const char *hostEntry);
// False when the launcher did not accept a link within 2 seconds.
bool NotifyLauncher(int command);
// 6934 + the shared machine index, or 6999 for index 0.
int launcherPort(void);

// The launcher's host name ("localhost"; tests may point it elsewhere).
void notifySetLauncherHostForTest(const char *host);
