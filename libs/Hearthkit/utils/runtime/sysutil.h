// Process and system utilities: the wait-for-debugger start-up check, facts
// about the running executable, shell opening, shortcuts, the free-space
// monitor, retrying file mappings, DLL preloading, the trace hook, the
// report of processes holding a file, "HOGG" resources and a profiled sleep.
// Memory figures and the debug-heap switch are in sysutil2, the clipboard,
// console and foreign windows in winutil.
//
// minimal: getExecutableName has no path simplifier yet (the file system's
// comes later), so letter case and "/./" or ".." stay as the system gives
// them.
#pragma once

#include <stdint.h>

#include <windows.h>

#include "winutil.h"  // getComputerNameUTF8

typedef struct TimedCallback TimedCallback;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Start-up: waiting for a debugger ------------------------------------------------

// The switches "WaitForDebugger" and "WaitForDebugger_Break": from the
// registry value "WaitForDebugger" of the application "VeldaneError" (the
// text "WaitForDebugger_Break", exact case, also breaks; any other non-empty
// text only waits), then from the command line (case-insensitive substring
// tests). Exactly one form is given: the whole text with argc 0 and argv
// null, or argc/argv with a null text. Waits (and breaks) when asked, then
// makes the shared-memory start-up decision.
void waitForDebuggerIfRequested(const char *cmdLine, int argc, char **argv);
// Sets gWaitingForDebugger; until a debugger is present prints
// "WAITING FOR DEBUGGER!\r" and sleeps 1 ms; sleeps 1 ms more, then breaks
// into the debugger when asked.
void waitForDebuggerAttach(int breakIntoDebugger);
extern volatile int gWaitingForDebugger;
// Test hooks (null: IsDebuggerPresent, DebugBreak, Sleep): no test waits.
typedef struct WaitForDebuggerHooks {
	BOOL (*isDebuggerPresent)(void);
	void (*breakIntoDebugger)(void);
	void (*sleep)(DWORD ms);
} WaitForDebuggerHooks;
void waitForDebuggerSetHooksForTest(const WaitForDebuggerHooks *hooks);

// ---- The executable and the machine -------------------------------------------------

// The executable's full path (the module file name with forward slashes and
// single separators), cached in 260 bytes; empty when it cannot be had.
// Under winelib the system names the "x.exe" beside the real module.
const char *getExecutableName(void);
// The executable's folder (forward slashes) into buf (260 bytes); returns buf.
char *getExecutableDir(char *buf);
// Drive and first folder of the executable's path with backslashes and a
// trailing backslash ("C:\\game\\"), cached.
const char *getExecutableTopDir(void);
// The name of that first folder ("game"), cached.
const char *getExecutableTopDirName(void);
// The fixed file version of path's version resource as "%i", "%i.%i",
// "%i.%i.%i" (parts 1, 2, 3) or "%i.%i.%i.%i" (any other parts), in one
// shared 128-byte buffer valid until the next call; null without a version
// resource.
const char *getFileVersionText(const char *path, int parts);
const char *getExecutableVersion(int parts);
// Dotted versions compared component by component as integers: 1 when a is
// greater, -1 when b is, 0 when equal; with equal leading components the one
// with more components is greater.
int versionCompare(const char *a, const char *b);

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


// ---- Text and the clipboard -----------------------------------------------------------

// Copies src with every "\n" written as "\r\n" (dst holds 2 x length + 1);
// returns the end of the written text (its NUL).
char *textToCRLF(char *dst, const char *src);
// Copies src without its "\r" bytes; returns the end of the written text.
char *textStripCR(char *dst, const char *src);
// The text (line ends made "\r\n") as CF_TEXT; 0 when allocation, lock or
// opening the clipboard fails.
int winCopyToClipboard(const char *text);
// The UTF-8 text (line ends made "\r\n") as CF_UNICODETEXT; 0 when the
// clipboard cannot be opened.
int winCopyToClipboardUnicode(const char *text);
// CF_TEXT as it is / CF_UNICODETEXT in UTF-8 without "\r", each in its own
// cached buffer valid until the next call of the same kind; null (and the
// buffer freed) when the clipboard cannot be opened or holds no such text.
const char *winGetClipboardAnsiText(void);
const char *winGetClipboardText(void);

// ---- The console window and other processes' windows ------------------------------------

// The console window (GetConsoleWindow, else once a search by a temporary
// title "TempConsoleTitle: <pid>"); cached, null when there is none.
HWND getConsoleWindowHandle(void);
void hideConsoleWindow(void);
void showConsoleWindow(void);
void restoreConsoleWindow(void);
int isConsoleWindowVisible(void);
// Hide or show every top-level window of the process.
void hideProcessWindows(DWORD pid);
void showProcessWindows(DWORD pid);
// The last top-level window found that belongs to pid, or null.
HWND findProcessWindow(DWORD pid);
// Once per process, when a console window exists: "[<executable>]" in
// colour 8, " [Debug]" in 6, " [x86]" in 9, "\n" in 8.
void printConsoleBanner(void);
// printConsoleBanner, except for the program types 0 and 61 and while
// NoConsoleBanner is set.
void printConsoleBannerIfWanted(void);
extern int NoConsoleBanner;

// ---- File mappings that retry ----------------------------------------------------
// Up to 5 tries; after each failure (the fifth too) "... trying again in 1
// second. Tries Left = %d" (unless quiet) and a sleep of 1000 + qrand() % 200
// ms. When every try failed and not quiet, an Errorf with the system's
// message. Null on failure.

// A page-file mapping of size bytes (high size 0), no security attributes.
HANDLE createFileMappingWithRetries(DWORD protect, DWORD size, const char *name, int quiet);
HANDLE openFileMappingWithRetries(DWORD access, BOOL inherit, const char *name, int quiet);
// The whole mapping with all access at base (null: anywhere).
void *mapViewOfFileWithRetries(HANDLE mapping, const char *name, void *base, int quiet);
// Errorf "Failed to map file %s. Windows system error message: %s".
void reportFileMappingError(const char *name);
// The retries' sleep (null: sleepMilliseconds); tests pass a recorder.
void fileMappingSetSleepForTest(void (*sleepFn)(DWORD ms));

// seed = seed * 214013 + 2531011; bits 16-30 of the new seed (0 to 32767).
int qrand(void);
// The profiled sleep.
void sleepMilliseconds(DWORD ms);

// ---- Preloading DLLs ---------------------------------------------------------------
// Loads the DLLs that would otherwise load later inside address ranges the
// program wants (failures ignored): the fixed-path Google Desktop DLL,
// "nvtt.dll" only from the executable's folder, the system DLLs
// "hnetcfg.dll", "odbc32.dll" and "odbcbcp.dll" only from the system folder;
// then the debug-help library through the stack walker (stackWalkInit),
// and re-applies the floating-point control
// word (loaded DLLs may change it).
void preloadDLLs(int quiet);
// Holds 0x30000000 bytes at 0x30000000 with a page-file mapping while the
// socket layer starts and preloadDLLs runs, so that none of them lands there.
void memMapTrickPreloadDLLs(int quiet);
// Test hook: receives every load (full path or bare system name, and the
// LoadLibraryEx flags) instead of LoadLibraryEx.
void preloadDLLsSetLoaderForTest(HMODULE (*loader)(const char *path, DWORD flags));

// ---- Processes holding a file -------------------------------------------------------
// Appends "Handle output for <path>" and the handle tool's listing of the
// processes holding path to the log "<log dir>\\<logName>.log" (no ".log"
// when logName holds a "."), and raises a deferred alert (level 1, category
// 0) with fmt's message, the path and the log file's name. The tool is
// "handle.exe" with path as one quoted argument, started detached with its
// output going to the log; "-accepteula" is passed only while the setting
// HandleToolAcceptEula is on (accepting the tool's licence is the user's
// choice).
void reportHandleUsers(const char *alertKey, const char *path, const char *logName, const char *fmt, ...);
extern int HandleToolAcceptEula;

// ---- "HOGG" resources ---------------------------------------------------------------
// The executable's resource of type "HOGG" and that id in the current
// locale's language (default sublanguage), else in language 0, else in any
// language; its size into *size when found and size is given. Null when none.
const void *getHoggResource(int id, DWORD *size);

// ---- Tracing ------------------------------------------------------------------------
// A trace is started with the script "xpcirc.bat" of the tools folder
// "C:\\veldane\\tools\\xperf" and, once its file
// "traces\\<trace name>.etl" exists (checked every 10 seconds for 300
// seconds), sent to the Razir Oderure. Scripts of that folder start only
// while the setting EnableXperfScripts is on. Trace names hold only letters,
// digits, "_", "." and "-".

extern uint8_t ForceDoXperf;          // start traces even on a programmer machine
extern uint8_t ForceNoXperf;          // never start traces except forced ones
extern int MinDelayBetweenXperfs;     // seconds between two traces (20)
extern int ThrottleTimeForSameXperfName;  // seconds (3600)
extern int ThrottleCountForSameXperfName; // traces of one name in that time (2)
extern int EnableXperfScripts;        // the tools folder's scripts may run (0)

typedef struct XperfSendRequest {
	char *traceFile; // trace name + ".etl"
	char *data;      // may be null
	float secondsWaited;
} XperfSendRequest;

void xperfDump(const char *name);        // forced
void xperfDumpNoForce(const char *name); // throttled
void xperfSaveTrace(const char *name);   // xperfDumpNoForce
void xperfDumpInternal(const char *name, const char *data, int force);
// Opens the trace in the viewer ("view.bat" of the tools folder) and waits.
void xperfView(const char *name);
// On Windows 6.0 or later with a 64-bit processor, starts the tools folder's
// "xpcirc-autostart.bat" when it exists.
void xperfAutoStart(void);
// A registry machine mode of "programmer machine" sets the programmer flag.
void xperfReadMachineMode(void);
// Forgets every per-name throttle.
void xperfClearThrottles(void);
// True when name may be used in a trace name.
int xperfNameIsValid(const char *name);
// The send step: sends when the trace file exists, otherwise waits 10 more
// seconds up to 300 in all, then gives up; frees the request when done.
void xperf_SendToErrorTrackerCB(TimedCallback *callback, float elapsed, void *request);
// Test hooks: the tools folder (null: the fixed one), the clock in seconds
// since 2000 (null: timeSecondsSince2000), and a reset of the last trace
// time and the programmer flag.
void xperfSetToolsDirForTest(const char *dir);
void xperfSetClockForTest(uint32_t (*clock)(void));
void xperfResetForTest(void);

#ifdef __cplusplus
}
#endif
