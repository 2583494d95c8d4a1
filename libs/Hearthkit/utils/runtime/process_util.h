// Starting other programs.
//
// minimal: only the shared start of detached and waited-for children
// (systemStartProcess, system_detach, system_detach_w_workingDir,
// system_wait), a start with the child's output going to a handle, and the
// walk over the machine's processes (forEachProcess); the queryable
// processes, output capture, pipes, full-debug rewrite, the process tests,
// the thread and module walks and the kill calls come later behind the same
// calls.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The command line is UTF-8; the child gets CREATE_NEW_PROCESS_GROUP |
// CREATE_NEW_CONSOLE and no inherited handles, a minimized (SW_MINIMIZE) or
// hidden (SW_HIDE) window when asked and the process runs outside session 0.
// A command starting "./" or ".\\" that cannot be started is tried once
// without those two bytes. With wait, waits without limit. Returns the
// child's process id, 0 when it could not be started.
int systemStartProcess(const char *cmd, int minimized, int hidden, int wait, const char *workingDir);
int system_detach(const char *cmd, int minimized, int hidden);
int system_detach_w_workingDir(const char *cmd, const char *workingDir, int minimized, int hidden);
int system_wait(const char *cmd, int minimized, int hidden);

// Starts applicationName (may be null: the first word of cmd) with the
// command line cmd in workingDir (null: the caller's), detached, without a
// window, standard output and error going to output (inherited; null: none).
// The child's process id, 0 on failure.
int systemStartProcessWithOutput(const char *applicationName, const char *cmd, const char *workingDir, HANDLE output);

// ---- Walking the processes of the machine -----------------------------------------------

// Valid only during the callback.
typedef struct ForEachProcessInfo {
	void *userData;
	DWORD pid;
	DWORD parentPid;
	const char *exeName; // UTF-8, no folder
} ForEachProcessInfo;
typedef int (*ForEachProcessCallback)(ForEachProcessInfo *info);

// Calls callback for every process of a Toolhelp snapshot, in snapshot
// order, while it returns nonzero. 0 at once for a null callback; returns 0.
int forEachProcess(ForEachProcessCallback callback, void *userData);

// Test hook: every start of this module goes to hook instead of
// CreateProcessW (null: the real start). The hook returns the pid to report.
typedef struct SystemStartRequest {
	const char *applicationName; // null: none
	const char *commandLine;
	const char *workingDir; // null: none
	HANDLE output;          // null: none
	int wait, minimized, hidden;
} SystemStartRequest;
typedef int (*SystemStartHook)(const SystemStartRequest *request);
void systemSetStartHookForTest(SystemStartHook hook);

// The terminal-services session id of this process (cached; 0 for a
// service, and when it cannot be read).
DWORD getProcessSessionId(void);

// True when process pid runs an executable of that name (its base name,
// compared without regard to case). Minimal: through the process walk.
int isProcessNamed(const char *name, DWORD pid);

#ifdef __cplusplus
}
#endif
