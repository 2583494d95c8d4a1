// The library's main module: the once-only start-up, tool defaults, the
// per-frame tick with its frame timer and statistics, and the event-flood
// detectors. (hearthkitEarlyInit and the start-up runners live in autorun.h.)
//
// The tick and start-up call the file system, reference system, HTTP
// client and object containers through their own calls, which stay empty
// until those modules are built.
#pragma once

#include <stdint.h>

#include <windows.h>

#include "latelink.h"
#include "sysutil.h"
#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HearthkitTickFunction)(void);

// Number of ticks, starting at 1.
extern uint64_t hearthkitFrameCount;
// Sum of frame lengths in the library frame timer's units (3000 a second).
extern uint64_t hearthkitFrameTimestamp;
// The per-frame command queue the tick runs (set by the library's installer).
void hearthkitSetFrameCommands(void (*run)(void));
// The HTTP clients' time-out pass, run at its place in every tick once set.
void hearthkitSetHttpClientTick(void (*run)(void));
// The process's absolute time: the same counter, read directly.
#define gAbsTime hearthkitFrameTimestamp

// The per-frame tick, on the ticking thread. With both arguments -1 the
// frame length is measured from the previous tick (scale 1; 0 and 0 on the
// first tick).
void hearthkitOncePerFrame(float frameSeconds, float timeScale);

// Adds a function (once) to the list run at the end of every tick. An extra
// tick function must not add another.
void hearthkitAddExtraTickFunction(HearthkitTickFunction fn);

// Test hook: the tick names each of its steps to fn, in order (null: off).
typedef void (*HearthkitTickTraceFn)(const char *step);
void hearthkitSetTickTraceForTest(HearthkitTickTraceFn fn);

// The frame seconds and time scale the last tick worked with.
void hearthkitGetLastTickTimes(float *frameSeconds, float *timeScale);

// ---- Start-up ----------------------------------------------------------------

// The once-only start-up of the process-wide facilities (error mode, 1 ms
// timer period, SSE detection, random seeds, sine tables, cached seconds,
// the file housekeeping callback, the frame timer, pool compaction and the
// profiler). True on the call that did the work, false afterwards. The
// minimal form leaves out the reference-table sizing.
int hearthkitStartup(int minimal);
int hearthkitStartupNormal(void);
int hearthkitStartupMinimal(void);

// For tool programs: the error layer's print-only mode (Errorf only prints,
// ErrorOrAlert does nothing), every path absolute, no data-directory search,
// folder cache mode 4 and the source-control DLL off.
void hearthkitSetToolDefaults(void);

// Pending operations of the dynamic cache, the background file loader and
// all archives.
int hearthkitPendingFileOperationCount(void);

// Starts a new frame of the library frame timer with the scale and adds its
// length in units (at least 1) to hearthkitFrameTimestamp. Creates the timer
// when start-up has not.
void hearthkitFrameTimerTick(float timeScale);

// Frame statistics of one tick: the longest frame, the "Fps" line once a
// second and the "LongFrame" line (LOG_FRAMEPERF). Times in milliseconds.
void hearthkitLogFramePerf(uint32_t previousMs, uint32_t nowMs);
// Longest frame seen by the statistics (milliseconds).
uint32_t hearthkitLongestFrameMs(void);
// Program default used while LogFramePerf is -1.
void hearthkitSetLogFramePerfDefault(int flag);
// The settable variables LogFramePerf (-1) and LongFrameThresholdMs (1000).
extern int giLogFramePerf;
extern int giLongFrameThresholdMs;

void hearthkitSetSyncPrefsWrites(int flag);
int hearthkitGetSyncPrefsWrites(void);

// ---- Versions -------------------------------------------------------------------

// The product-version text, a 256-byte buffer that programs write in place;
// "none" (set in step 0) stands for no product version. Command ProdVersion.
char *ProdVersion(void);
// "SVN Rev: %d (%s)" with the build revision and branch (128-byte static
// text). Command SVNVersion.
const char *SVNVersion(void);

// ---- Shared machine index ----------------------------------------------------

// The value of the "SetSharedMachineIndex" option, read from the command
// line once (decimal, at most 32 characters); 0 when absent or not a number.
int GetSharedMachineIndex(void);

// ---- Shard facts --------------------------------------------------------------

// The shard info string, "none" when unset or empty.
const char *GetShardInfoString(void);
int ShardInfoStringIsSet(void);
// Copies a non-empty text; an empty or null one clears the string.
void SetShardInfoString(const char *text);
// The value after "key (" in text up to its matching ")" (nested parentheses
// counted), in a 64-byte static text (truncated); null when the key or the
// closing parenthesis is missing.
const char *GetValueFromShardInfoString(const char *text, const char *key);
// Overridable. The default: the computer name, or the text between "name ("
// and the next ")" of the shard info string; at most 63 characters.
LATELINK const char *GetShardNameFromShardInfoString(void);
// Computed once: "Dev", or the text between "category (" and the next ")".
const char *GetShardCategoryFromShardInfoString(void);
void SetShardCategoryManually(const char *text);
// Computed once: the text between "controllertracker (" and the next ")",
// else the status-reporting default (empty until that module exists).
const char *GetControllerTrackerFromShardInfoString(void);
// The part of name before its first " shard" (64-byte static text); null
// when it has none.
const char *GetNameBeforeShardWord(const char *name);
// The cluster supervisor host; an empty text clears it.
void SetTalbrix(const char *text);
const char *GetTalbrix(void);

// ---- Event-flood detectors ---------------------------------------------------
// Times are unsigned 32-bit seconds; differences wrap as unsigned. The plain
// detector (EventFloodDetector) is in utils.h.

typedef struct EventTextFloodDetector EventTextFloodDetector;

// count must be above 0.
EventTextFloodDetector *EventTextFloodDetectorCreate(int count, uint32_t windowSeconds, uint32_t throttleSeconds);
// True when a flood is reported; then *output (an EString, may be null) gets
// the last count texts, oldest first, each followed by "\n".
int EventTextFloodDetectorCheck(EventTextFloodDetector *detector, uint32_t now, const char *text, char **output);
void EventTextFloodDetectorDestroy(EventTextFloodDetector **detector);

// ---- Server configuration and other processes --------------------------------

// Computed once: "server/config" in production mode, or when the folder
// server/config exists under the first data folder; else "server".
const char *GetServerConfigDir(void);

// A command whose body is empty: the option is read by GetSharedMachineIndex.
void SetSharedMachineIndex(int index);

// Watches the process on the managed thread
// "Hearthkit_KillMeWhenAnotherProcessDiesThread": once a second it checks
// that pid still runs an executable of that name; when not, it records the
// shutdown and exits this process with code 0.
void KillMeWhenAnotherProcessDies(const char *exeName, int pid);

// ---- Shell execution ----------------------------------------------------------

// Receives the result and the arguments of the shell call; its value is
// what ShellExecuteWithCallback returns.
typedef HINSTANCE (*ShellExecuteCompletionFn)(HINSTANCE result, HWND window, const char *verb, const char *file,
	const char *parameters, const char *directory, INT show);
typedef HINSTANCE (*ShellExecuteWithCallbackOverrideFn)(HWND window, const char *verb, const char *file,
	const char *parameters, const char *directory, INT show, ShellExecuteCompletionFn callback);
// The second override when installed; else ShellExecute_UTF8 and then the
// callback, when given.
HINSTANCE ShellExecuteWithCallback(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, INT show, ShellExecuteCompletionFn callback);
// Installs both overrides (null: none); the first is ShellExecuteWithOverride's.
void SetShellExecuteOverrides(ShellExecuteOverrideFn override, ShellExecuteWithCallbackOverrideFn callbackOverride);

// ---- Small services -----------------------------------------------------------

// min + (a draw of the seeded generator) mod (max - min + 1).
int randomIntBetween(int min, int max);
// Adds an audit entry to the file's security descriptor; true on success.
int AddAuditingToFile(const char *path);
// Adds the timed callback "Add:spamPrintfs" (every 0.1 s): a line of 0 to 99
// random characters and a console title with a random number.
void BeginSpammingPrintfs(void);

// Overridable: the cluster name (default null) and the call after SetTalbrix
// (default nothing).
LATELINK const char *ShardCommon_GetClusterName(void);
LATELINK void TalbrixWasJustSet(void);

typedef struct ParseTable ParseTable;
typedef struct PCLStatusMonitoringUpdate PCLStatusMonitoringUpdate;
// Overridable, supplied by the HTTP library: writes a struct as an XML-RPC
// response into *text. The default asserts (no HTTP library linked).
LATELINK void XMLRPC_WriteSimpleStructResponse(char **text, void *structPtr, ParseTable *table);
// Overridable, supplied by the patch client library: appends the status of
// every monitored patch client to *statuses (EArray). The default reports
// the error "NO_PCL_LINKED" on its first call and adds nothing.
LATELINK void PCLStatusMonitoring_GetAllStatuses(PCLStatusMonitoringUpdate ***statuses);

#ifdef __cplusplus
}
#endif
