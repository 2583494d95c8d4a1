// Starting other programs: detached and waited-for children, queryable
// children with captured output and time-outs, the command interpreter,
// process trees, and finding, walking and ending processes by name.
#pragma once

#include <windows.h>
#include <stdint.h>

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

// ---- The command interpreter, queryable processes, output capture -----------------------

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileWrapper FileWrapper;

// Runs cmd through the run-time library's command interpreter and returns its
// result. The game client in production mode reports that it should not.
int system_run(const char *cmd);

// A child whose end can be polled. Allocated zeroed; freed by
// QueryableProcessComplete (once finished) or KillQueryableProcess.
typedef struct QueryableProcessHandle {
	HANDLE hHandle;
	FileWrapper *outputFile; // null once the output thread is done
	HANDLE inputRead, inputWrite;
	HANDLE outputRead, outputWrite;
	DWORD pid;
} QueryableProcessHandle;

// Starts cmd (through "cmd.exe /c %s" unless pid is wanted or cmd is 7001
// bytes or longer); with outputFile the child's standard output and error
// are echoed to the console and written to that file. Null on failure.
QueryableProcessHandle *StartQueryableProcessEx(const char *cmd, const char *workingDir, int noNewConsole,
	int minimized, int hidden, const char *outputFile, int *pid);
// True when finished: frees the handle, nulls *ppHandle, stores the exit code.
// A null handle counts as finished with exit code -1.
int QueryableProcessComplete(QueryableProcessHandle **ppHandle, int *exitCode);
// Ends the child and all its descendants, frees the handle, nulls *ppHandle.
void KillQueryableProcess(QueryableProcessHandle **ppHandle);
// Runs cmd; its exit code, or -1 when it cannot start or ran longer than
// timeoutSeconds (the whole process tree is ended then).
int system_withTimeout(const char *cmd, const char *workingDir, int timeoutSeconds, int minimized, int hidden);

// Ends pid and every process descended from it (a Toolhelp walk, repeated
// until none is left). 1 when none of the tree remains, 0 otherwise.
int killProcessTree(DWORD pid);

// Runs cmd with its standard output and error appended to the EString
// *output until it closes them; the exit code, -1 when it cannot start.
int system_getOutput(const char *cmd, char **output);
// The same with a shown window, the output read through an overlapped pipe
// so that the wait ends: -1 when more than timeoutSeconds passed or a read
// failed (the child is left running).
int system_getOutputEx(const char *cmd, char **output, int timeoutSeconds);
// An inbound byte pipe of one instance that only this machine may open,
// under a name of this process ("\\.\Pipe\RemoteExeAnon.<pid>.<counter>.<random>"),
// bufferSize bytes each way (4096 for 0), with its write end opened. The
// flags may hold FILE_FLAG_OVERLAPPED only (else ERROR_INVALID_PARAMETER).
// 0 on failure, the last error kept.
BOOL createOverlappedPipe(HANDLE *readEnd, HANDLE *writeEnd, SECURITY_ATTRIBUTES *security, DWORD bufferSize,
	DWORD readFlags, DWORD writeFlags);
// Starts cmd with an inherited pipe as standard input, writes the size bytes
// of data into it and closes it; returns 259 at once with detach, else the
// exit code. -1 when it cannot start.
int system_sendInput(const char *cmd, const void *data, int size, int detach, int hidden);
// The read end of an anonymous pipe (buffer of size bytes) that holds data
// and whose write end is closed; 0 on failure.
HANDLE pipeFromBuffer(const void *data, int size);
// Reads up to size bytes, closes the pipe end; the bytes read (0 on failure).
int pipeReadAndClose(void *buffer, int size, HANDLE readEnd);
// Closes h; asserts "success" when that fails.
void closeHandleChecked(HANDLE h);

// ---- Full-debug builds -----------------------------------------------------------------

// Lets the full-debug rewrite run in production mode too. Setting
// "DoFullDebugFixupInProdMode".
extern int DoFullDebugFixupInProdMode;
// The production-mode flag, computed once.
int utilsIsProductionMode(void);
// The EString *exe gets ".exe" when it lacks it; when "<name>FD.exe" exists
// and is newer than the name given, *exe becomes that name.
void fixupExeNameForFullDebug(char **exe);
// Trims the EString *cmd and rewrites its executable (quoted, or the first
// word) with fixupExeNameForFullDebug. A quote without its end or an empty
// quoted name is reported ("BAD_STR_FOR_DETACH_W_FD_FIXUP") and only trimmed.
void fixupEntireCommandStringForFullDebugFixup(char **cmd);
// system_detach of the rewritten command (unchanged in production mode
// without DoFullDebugFixupInProdMode).
int system_detach_with_fulldebug_fixup(const char *cmd, int minimized, int hidden);
QueryableProcessHandle *StartQueryableProcessWithFullDebugFixup(const char *cmd, const char *workingDir,
	int noNewConsole, int minimized, int hidden, const char *outputFile);

// ---- Other starts --------------------------------------------------------------------

// Trims cmd; a first word that names a file in dir (and no drive) gets
// "dir\" in front; starts it minimized in dir. 0, or -1 when it cannot start.
int system_detachInDirectory(const char *cmd, const char *dir);

// The run-time library's spawn modes.
enum { HK_P_WAIT = 0, HK_P_NOWAIT = 1, HK_P_OVERLAY = 2, HK_P_NOWAITO = 3, HK_P_DETACH = 4 };
// The run-time library's spawn (the runtime here has none): starts program
// (".exe" tried when it has no extension; the search path is not used) with
// the arguments joined by spaces as they are. HK_P_WAIT: the exit code;
// HK_P_NOWAIT: the process handle; HK_P_NOWAITO, HK_P_DETACH: 0; HK_P_OVERLAY
// ends this process after the start. -1 with errno (ENOENT, E2BIG, ENOEXEC,
// ENOMEM, EINVAL) on failure.
intptr_t hkWspawnv(int mode, const wchar_t *program, const wchar_t *const *args);
// Splits cmdLine (at most 99 arguments, quotes kept) and spawns the first
// argument with hkWspawnv; returns what it returns (-1, asserted, for an
// empty command, too many arguments or a failed start).
intptr_t spawnProcess(const char *cmdLine, int mode);

// The text of this process's command line after the program, "" without
// arguments. commandLineArgumentsOf: the same for any command line.
const char *getCommandLineArguments(void);
const char *commandLineArgumentsOf(const char *commandLine);

// The process can be opened with all access, has a priority class and has
// not ended.
int processIsRunning(DWORD pid);
// And, for a name that is not empty, its first module's base name without
// extension is name (case ignored).
int processIsRunningWithName(DWORD pid, const char *name);

// Switch WOW64 file-system redirection off / on again; the call's result, 0
// where the system has no such call.
int wow64DisableFsRedirection(void);
int wow64EnableFsRedirection(void);

#ifdef __cplusplus
}
#endif

// ---- Process control -------------------------------------------------------------------

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KillProcessOptions {
	const char *exeName; // ".exe" is appended when missing
	uint8_t skipSelf;    // never the calling process
	int *excludedPids;   // EArray32, may be null
	uint8_t alsoFD;      // also the name with "FD" before ".exe"
	uint8_t compareMode; // 0: base names (case ignored); 1: exeNamesEquivalent
	const char *pathPrefix; // may be null: only main modules under it
} KillProcessOptions;

// Terminates pid with exit code 0: the result of TerminateProcess, 0 when
// the process cannot be opened.
int killProcessById(DWORD pid);
int killAllProcessesNamed(const char *name);
// The number of process ids looked at, 0 when the listing fails.
int killAllProcessesEx(const KillProcessOptions *options);
// The first module's base name is name or (alsoFD) its FD variant.
int processIsNamedEx(DWORD pid, const char *name, int alsoFD);
int countProcessesNamed(const char *name);
// Pushes the ids of the processes so named onto the EArray32 *ids.
void findProcessesNamed(const char *name, int **ids);

typedef struct ForEachThreadInfo {
	void *userData;
	DWORD pid;
	DWORD tid;
} ForEachThreadInfo;
typedef int (*ForEachThreadCallback)(ForEachThreadInfo *info);
// pid 0: every thread of the machine. While callback returns nonzero.
int forEachThread(ForEachThreadCallback callback, DWORD pid, void *userData);

typedef struct ForEachModuleInfo {
	void *userData;
	DWORD pid;
	void *base;
	uint32_t size;
	const char *path; // UTF-8, full path
} ForEachModuleInfo;
typedef int (*ForEachModuleCallback)(ForEachModuleInfo *info);
int forEachModule(ForEachModuleCallback callback, DWORD pid, void *userData);

// Bytes of the process's working set that are not shared (0 when it cannot
// be read).
uint64_t getProcessPrivateWorkingSet(HANDLE process);

#ifdef __cplusplus
}
#endif
