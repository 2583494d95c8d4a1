// Process and system utilities.
// minimal: the computer name, the executable's name and folder, shell
// opening, shortcuts and the free-space monitor so far; the rest of the
// module comes later.
#pragma once

// The computer name (GetComputerNameW) in UTF-8, cached after the first call
// (1024 bytes); empty when the query fails.
const char *getComputerNameUTF8(void);

// The executable's full path (the module file name with forward slashes and
// single separators), cached in 260 bytes; empty when it cannot be had.
// minimal: without the file system's path simplifier (real letter case,
// "/./" and ".." folding).
const char *getExecutableName(void);
// The executable's folder (forward slashes) into buf (260 bytes); returns buf.
char *getExecutableDir(char *buf);

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Opening files and pages ---------------------------------------------------

// ShellExecute_UTF8 unless an override is set (tests and tools replace the
// real opening). Minimal: the override is one function pointer.
typedef HINSTANCE (*ShellExecuteOverrideFn)(HWND window, const char *operation, const char *file,
	const char *parameters, const char *directory, INT show);
HINSTANCE ShellExecuteWithOverride(HWND window, const char *operation, const char *file, const char *parameters,
	const char *directory, INT show);
void shellExecuteSetOverride(ShellExecuteOverrideFn fn);

// Opens the file with its associated program ("open", SW_SHOW).
void shellOpenFile(const char *path);
// Host of the internal documentation server (setting "DocumentationHost",
// empty by default: nothing is opened then).
extern char gDocumentationHost[256];
// Opens http://<host>:8081/display/<topic>.
void openDocumentationPage(const char *topic);

// A shell link to target saved at linkPath (".lnk" appended when missing).
// Working directory: workingDir, or the folder of target (a target without
// one fails). iconIndex >= 0 takes that icon of target; arguments and
// description when given. 1 when the link was saved.
int createShellShortcut(const char *target, const char *linkPath, int iconIndex, const char *workingDir,
	const char *arguments, const char *description);

// ---- Free-space monitor ---------------------------------------------------------

typedef void (*DiskSpaceCallback)(uint64_t freeBytes, void *userData);

// One watched drive; allocated zeroed and never freed.
typedef struct DiskSpaceWatch {
	char driveLetter;
	int32_t minPercent;
	uint64_t minBytes;
	uint32_t lastAlertTime;       // seconds since 2000, 0 for none
	int32_t secondsBetweenChecks;
	int32_t secondsBetweenAlerts;
	DiskSpaceCallback callback;
	void *userData;
	uint64_t lastFreeBytes;       // kept for the callback
} DiskSpaceWatch;

// While non-zero every monitor skips its checks.
extern int DisableFreeDiskSpaceCheck;

// Starts a monitor thread for the drive (0: the executable's drive; any other
// value that is not a letter is ignored). Returns the record, or null.
DiskSpaceWatch *diskSpaceMonitorStart(char driveLetter, int secondsBetweenChecks, int secondsBetweenAlerts,
	int minPercent, uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData);
// diskSpaceMonitorStart for every fixed drive.
void diskSpaceMonitorStartAllFixedDrives(int secondsBetweenChecks, int secondsBetweenAlerts, int minPercent,
	uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData);
// One check of the monitor loop (what the thread runs after each sleep): a
// drive short of space raises "DISK_NEARLY_FULL" at most once per alert
// interval and queues the callback. Totals below 100 bytes are skipped.
void diskSpaceMonitorCheck(DiskSpaceWatch *watch);

// Test hooks: the free-space source (null: GetDiskFreeSpaceEx_UTF8) and the
// clock in seconds since 2000 (null: timeSecondsSince2000).
typedef BOOL (*DiskFreeSpaceFn)(const char *root, uint64_t *freeToCaller, uint64_t *total);
void diskSpaceMonitorSetSourceForTest(DiskFreeSpaceFn fn);
void diskSpaceMonitorSetClockForTest(uint32_t (*clock)(void));

#ifdef __cplusplus
}
#endif
