// Starting other programs.
#include "process_util.h"
#include "stringutil.h"

#include <string.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>
#include <stdlib.h>

#include <psapi.h>

#include "floorhooks.h"
#include "earray.h"
#include "faststring.h"
#include "quickprintf.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "superassert.h"
#include "timing_profiler.h"

#include "threadutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "estringutil.h"
#include "uuid.h"

#include <errno.h>

AUTO_MEMBUDGET("EngineMisc");

static SystemStartHook sStartHook;

void systemSetStartHookForTest(SystemStartHook hook) { sStartHook = hook; }

static DWORD processSessionId(void)
{
	static volatile int32_t sGuard;
	static DWORD sSession;
	if (onceGuardBegin(&sGuard)) {
		DWORD id = 0;
		if (ProcessIdToSessionId(GetCurrentProcessId(), &id))
			sSession = id;
		onceGuardEnd(&sGuard);
	}
	return sSession;
}

DWORD getProcessSessionId(void)
{
	return processSessionId();
}

static int startOnce(const SystemStartRequest *r)
{
	if (sStartHook)
		return sStartHook(r);
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	DWORD flags = CREATE_NEW_PROCESS_GROUP;
	BOOL inherit = FALSE;
	if (r->output) {
		si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
		si.wShowWindow = SW_HIDE;
		si.hStdInput = NULL;
		si.hStdOutput = r->output;
		si.hStdError = r->output;
		inherit = TRUE;
		flags |= CREATE_NO_WINDOW;
	} else {
		flags |= CREATE_NEW_CONSOLE;
		if ((r->minimized || r->hidden) && processSessionId() != 0) {
			si.dwFlags = STARTF_USESHOWWINDOW;
			si.wShowWindow = r->hidden ? SW_HIDE : SW_MINIMIZE;
		}
	}
	if (!CreateProcess_UTF8(r->applicationName, r->commandLine, NULL, NULL, inherit, flags, NULL, r->workingDir, &si,
			&pi))
		return 0;
	if (r->wait)
		WAIT_TIMED_TEXT(pi.hProcess, INFINITE, "WaitForSingleObject(pi.hProcess)");
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return (int)pi.dwProcessId;
}

int systemStartProcess(const char *cmd, int minimized, int hidden, int wait, const char *workingDir)
{
	if (!cmd)
		return 0;
	SystemStartRequest r = {NULL, cmd, workingDir, NULL, wait, minimized, hidden};
	int pid = startOnce(&r);
	if (!pid && cmd[0] == '.' && (cmd[1] == '/' || cmd[1] == '\\')) {
		r.commandLine = cmd + 2;
		pid = startOnce(&r);
	}
	return pid;
}

int system_detach(const char *cmd, int minimized, int hidden)
{
	return systemStartProcess(cmd, minimized, hidden, 0, NULL);
}

int system_detach_w_workingDir(const char *cmd, const char *workingDir, int minimized, int hidden)
{
	return systemStartProcess(cmd, minimized, hidden, 0, workingDir);
}

int system_wait(const char *cmd, int minimized, int hidden)
{
	return systemStartProcess(cmd, minimized, hidden, 1, NULL);
}

int systemStartProcessWithOutput(const char *applicationName, const char *cmd, const char *workingDir, HANDLE output)
{
	if (!cmd)
		return 0;
	SystemStartRequest r = {applicationName, cmd, workingDir, output, 0, 0, 1};
	return startOnce(&r);
}

// The walks run in profiler zones of their own, each system call and each
// callback in an inner zone.
template <typename Start, typename Call> static auto puZone(Start start, Call call)
{
	start();
	auto value = call();
	PERFINFO_AUTO_STOP();
	return value;
}
#define PU_ZONE_CALL(name, expr) puZone([] { PERFINFO_AUTO_START(name); }, [&] { return (expr); })

int forEachProcess(ForEachProcessCallback callback, void *userData)
{
	if (!callback)
		return 0;
	PERFINFO_AUTO_START("forEachProcess");
	HANDLE snapshot = PU_ZONE_CALL("CreateToolhelp32Snapshot", CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
	if (snapshot == INVALID_HANDLE_VALUE) {
		PERFINFO_AUTO_STOP();
		return 0;
	}
	PROCESSENTRY32W entry;
	ZeroMemory(&entry, sizeof(entry));
	entry.dwSize = sizeof(entry);
	for (BOOL more = PU_ZONE_CALL("Process32First", Process32FirstW(snapshot, &entry)); more;
		 more = PU_ZONE_CALL("Process32Next", Process32NextW(snapshot, &entry))) {
		char name[MAX_PATH * 3];
		name[0] = 0;
		entry.szExeFile[MAX_PATH - 1] = 0;
		WideToUTF8StrConvert(entry.szExeFile, name, (int)sizeof(name));
		ForEachProcessInfo info = {userData, entry.th32ProcessID, entry.th32ParentProcessID, name};
		if (!PU_ZONE_CALL("callback", callback(&info)))
			break;
	}
	PU_ZONE_CALL("CloseHandle", CloseHandle(snapshot));
	PERFINFO_AUTO_STOP();
	return 0;
}

// ---- Process names ---------------------------------------------------------------

typedef struct ProcessNameQuery {
	const char *name;
	DWORD pid;
	int named;
} ProcessNameQuery;

static int isProcessNamedCallback(ForEachProcessInfo *info)
{
	ProcessNameQuery *q = (ProcessNameQuery *)info->userData;
	if (info->pid != q->pid)
		return 1;
	q->named = info->exeName && utils_stricmp(info->exeName, q->name) == 0;
	return 0;
}

int isProcessNamed(const char *name, DWORD pid)
{
	ProcessNameQuery q = {name, pid, 0};
	if (!name || !name[0])
		return 0;
	forEachProcess(isProcessNamedCallback, &q);
	return q.named;
}

// ---- The command interpreter ---------------------------------------------------------

int system_run(const char *cmd)
{
	// The game client is global type 6; asked through the floor table, as
	// the global types sit above this module.
	if (hkFloorHooks.appGlobalType && hkFloorHooks.appGlobalType() == 6 && isProductionMode()) {
		static const char kNoSystem[] =
			"Do not call system() on the GameClient, it may pop up a console window, which will screw up D3D.";
		if (isProductionEditMode())
			FatalErrorf("%s", kNoSystem);
		else
			Errorf(1, __FILE__, __LINE__, "%s", kNoSystem);
	}
	return system_UTF8(cmd);
}

// ---- Process trees -------------------------------------------------------------------

typedef struct TreeWalk {
	std::vector<DWORD> *tree; // the root first, then descendants as found
	std::vector<std::pair<DWORD, DWORD>> all; // (pid, parent) of the snapshot
} TreeWalk;

static int collectAllCallback(ForEachProcessInfo *info)
{
	((TreeWalk *)info->userData)->all.push_back({info->pid, info->parentPid});
	return 1;
}

// The live descendants of root (not root itself) in the current snapshot.
static std::vector<DWORD> liveDescendants(DWORD root, const std::vector<DWORD> &known)
{
	TreeWalk w = {nullptr, {}};
	forEachProcess(collectAllCallback, &w);
	std::vector<DWORD> found(known.begin(), known.end());
	if (std::find(found.begin(), found.end(), root) == found.end())
		found.push_back(root);
	for (bool grew = true; grew;) {
		grew = false;
		for (auto &p : w.all) {
			if (p.first == root || p.first == GetCurrentProcessId())
				continue;
			if (std::find(found.begin(), found.end(), p.second) != found.end() &&
				std::find(found.begin(), found.end(), p.first) == found.end()) {
				found.push_back(p.first);
				grew = true;
			}
		}
	}
	std::vector<DWORD> live;
	for (DWORD pid : found) {
		if (pid == root)
			continue;
		for (auto &p : w.all)
			if (p.first == pid) {
				live.push_back(pid);
				break;
			}
	}
	return live;
}

static bool inSnapshot(DWORD pid)
{
	TreeWalk w = {nullptr, {}};
	forEachProcess(collectAllCallback, &w);
	for (auto &p : w.all)
		if (p.first == pid)
			return true;
	return false;
}

static void terminateAndWait(DWORD pid)
{
	HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
	if (!h)
		return;
	TerminateProcess(h, 1);
	WaitForSingleObject(h, 5000);
	CloseHandle(h);
}

int killProcessTree(DWORD pid)
{
	if (!pid || pid == GetCurrentProcessId())
		return 0;
	// The tree is read before the root dies: an orphan keeps its parent id,
	// which is how grandchildren are still found once their parent is gone.
	std::vector<DWORD> known = liveDescendants(pid, {});
	terminateAndWait(pid);
	for (int round = 0; round < 20; round++) {
		std::vector<DWORD> live = liveDescendants(pid, known);
		if (live.empty())
			return !inSnapshot(pid);
		for (DWORD d : live) {
			if (std::find(known.begin(), known.end(), d) == known.end())
				known.push_back(d);
			terminateAndWait(d);
		}
	}
	return liveDescendants(pid, known).empty() && !inSnapshot(pid);
}

// ---- Queryable processes -------------------------------------------------------------

static void closeIf(HANDLE *h)
{
	if (*h) {
		CloseHandle(*h);
		*h = NULL;
	}
}

static DWORD WINAPI queryableProcessOutputThread(void *arg)
{
	QueryableProcessHandle *handle = (QueryableProcessHandle *)arg;
	char buf[17];
	DWORD got = 0;
	while (ReadFile(handle->outputRead, buf, 16, &got, NULL) && got) {
		buf[got] = 0;
		printf_timed("%s", buf);
		x_fwrite(buf, 1, got, handle->outputFile);
	}
	CloseHandle(handle->outputRead);
	handle->outputRead = NULL;
	FileWrapper *file = handle->outputFile;
	x_fclose(file);
	InterlockedExchangePointer((void *volatile *)&handle->outputFile, NULL);
	return 0;
}

QueryableProcessHandle *StartQueryableProcessEx(const char *cmd, const char *workingDir, int noNewConsole,
	int minimized, int hidden, const char *outputFile, int *pid)
{
	PERFINFO_AUTO_START("StartQueryableProcessEx");
	QueryableProcessHandle *handle = (QueryableProcessHandle *)calloc(1, sizeof(QueryableProcessHandle));
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	if (hidden || minimized) {
		si.dwFlags = STARTF_USESHOWWINDOW;
		si.wShowWindow = hidden ? SW_HIDE : SW_MINIMIZE;
	}
	std::string line = cmd ? cmd : "";
	if (!pid && line.size() < 7001)
		line = "cmd.exe /c " + line;
	if (outputFile) {
		makeDirectoryTree(outputFile);
		handle->outputFile = x_fopen(outputFile, "wb");
		if (!handle->outputFile) {
			free(handle);
			PERFINFO_AUTO_STOP();
			return NULL;
		}
		SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
		if (!CreatePipe(&handle->inputRead, &handle->inputWrite, &sa, 0) ||
			!CreatePipe(&handle->outputRead, &handle->outputWrite, &sa, 0)) {
			closeIf(&handle->inputRead);
			closeIf(&handle->inputWrite);
			x_fclose(handle->outputFile);
			free(handle);
			PERFINFO_AUTO_STOP();
			return NULL;
		}
		// The parent's ends stay with the parent.
		SetHandleInformation(handle->inputWrite, HANDLE_FLAG_INHERIT, 0);
		SetHandleInformation(handle->outputRead, HANDLE_FLAG_INHERIT, 0);
		si.dwFlags |= STARTF_USESTDHANDLES;
		si.hStdInput = handle->inputRead;
		si.hStdOutput = handle->outputWrite;
		si.hStdError = handle->outputWrite;
	}
	DWORD flags = CREATE_NEW_PROCESS_GROUP | (noNewConsole ? 0 : CREATE_NEW_CONSOLE);
	if (!CreateProcess_UTF8(NULL, line.c_str(), NULL, NULL, outputFile ? TRUE : FALSE, flags, NULL, workingDir, &si,
			&pi)) {
		closeIf(&handle->inputRead);
		closeIf(&handle->inputWrite);
		closeIf(&handle->outputRead);
		closeIf(&handle->outputWrite);
		if (handle->outputFile)
			x_fclose(handle->outputFile);
		free(handle);
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	closeIf(&handle->inputRead);
	closeIf(&handle->outputWrite);
	closeIf(&handle->inputWrite);
	handle->hHandle = pi.hProcess;
	handle->pid = pi.dwProcessId;
	if (pid)
		*pid = (int)pi.dwProcessId;
	CloseHandle(pi.hThread);
	if (outputFile) {
		HANDLE thread = CreateThread(NULL, 64000, queryableProcessOutputThread, handle, 0, NULL);
		if (thread)
			CloseHandle(thread);
		else
			queryableProcessOutputThread(handle); // read here: nothing lost
	}
	PERFINFO_AUTO_STOP();
	return handle;
}

static void waitForOutputThread(QueryableProcessHandle *handle)
{
	while (InterlockedCompareExchangePointer((void *volatile *)&handle->outputFile, NULL, NULL))
		Sleep(1);
}

int QueryableProcessComplete(QueryableProcessHandle **ppHandle, int *exitCode)
{
	if (!ppHandle || !*ppHandle) {
		if (exitCode)
			*exitCode = -1;
		return 1;
	}
	PERFINFO_AUTO_START("QueryableProcessComplete");
	QueryableProcessHandle *handle = *ppHandle;
	if (!handle->hHandle) {
		assertmsg((*ppHandle)->hHandle != 0, "Can't query nonexistent");
		PERFINFO_AUTO_STOP();
		return 0;
	}
	DWORD code = 0;
	if (!GetExitCodeProcess(handle->hHandle, &code) || code == STILL_ACTIVE) {
		PERFINFO_AUTO_STOP();
		return 0;
	}
	waitForOutputThread(handle);
	CloseHandle(handle->hHandle);
	free(handle);
	*ppHandle = NULL;
	if (exitCode)
		*exitCode = (int)code;
	PERFINFO_AUTO_STOP();
	return 1;
}

void KillQueryableProcess(QueryableProcessHandle **ppHandle)
{
	if (!ppHandle || !*ppHandle)
		return;
	QueryableProcessHandle *handle = *ppHandle;
	// Our own tree walk: Wine's taskkill rejects "/T", which left the tree running.
	killProcessTree(handle->pid);
	waitForOutputThread(handle);
	closeIf(&handle->hHandle);
	free(handle);
	*ppHandle = NULL;
}

int system_withTimeout(const char *cmd, const char *workingDir, int timeoutSeconds, int minimized, int hidden)
{
	QueryableProcessHandle *handle = StartQueryableProcessEx(cmd, workingDir, 1, minimized, hidden, NULL, NULL);
	if (!handle)
		return -1;
	uint32_t start = timeSecondsSince2000();
	int code = -1;
	while (!QueryableProcessComplete(&handle, &code)) {
		if ((int64_t)timeSecondsSince2000() - (int64_t)start > timeoutSeconds) {
			KillQueryableProcess(&handle);
			return -1;
		}
		Sleep(10);
	}
	return code;
}

// ---- Output capture ------------------------------------------------------------------

// Starts cmd with its standard input on a pipe closed at once (the child
// reads the end) and its output and errors on a second pipe, whose read end
// goes to *outRead (overlapped with overlapped). False when nothing started.
static bool startWithOutputPipe(const char *cmd, bool overlapped, WORD show, HANDLE *outRead, PROCESS_INFORMATION *pi)
{
	SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
	HANDLE inRead = NULL, inWrite = NULL, outWrite = NULL;
	*outRead = NULL;
	if (!cmd)
		return false;
	if (!(overlapped ? createOverlappedPipe(&inRead, &inWrite, &sa, 0, 0, 0) : CreatePipe(&inRead, &inWrite, &sa, 0)))
		return false;
	if (!(overlapped ? createOverlappedPipe(outRead, &outWrite, &sa, 0, FILE_FLAG_OVERLAPPED, 0)
					 : CreatePipe(outRead, &outWrite, &sa, 0))) {
		CloseHandle(inRead);
		CloseHandle(inWrite);
		return false;
	}
	SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
	SetHandleInformation(*outRead, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW si;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(pi, sizeof(*pi));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
	si.wShowWindow = show;
	si.hStdInput = inRead;
	si.hStdOutput = outWrite;
	si.hStdError = outWrite;
	BOOL started = CreateProcess_UTF8(NULL, cmd, NULL, NULL, TRUE, CREATE_NEW_PROCESS_GROUP, NULL, NULL, &si, pi);
	CloseHandle(inRead);
	CloseHandle(outWrite);
	CloseHandle(inWrite);
	if (!started) {
		CloseHandle(*outRead);
		*outRead = NULL;
		return false;
	}
	return true;
}

int system_getOutput(const char *cmd, char **output)
{
	HANDLE outRead;
	PROCESS_INFORMATION pi;
	if (!startWithOutputPipe(cmd, false, SW_HIDE, &outRead, &pi))
		return -1;
	char buf[1024];
	DWORD got = 0;
	while (ReadFile(outRead, buf, sizeof(buf), &got, NULL) && got)
		if (output)
			estrConcat(output, buf, got);
	CloseHandle(outRead);
	DWORD code = STILL_ACTIVE;
	while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE)
		Sleep(1);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return (int)code;
}

// ---- Process control -------------------------------------------------------------------

int killProcessById(DWORD pid)
{
	HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
	if (!h) {
		// Reported as a failure: nothing was ended.
		printf_UTF8(STACK_SPRINTF("Access denied when opening process (Error code: %d)\n", (int)GetLastError()));
		return 0;
	}
	BOOL ok = TerminateProcess(h, 0);
	CloseHandle(h);
	return ok ? 1 : 0;
}

// The name with ".exe" and its FD variant (".exe" → "FD.exe").
static std::string withExe(const char *name)
{
	std::string s = name ? name : "";
	if (s.size() < 4 || utils_stricmp(s.c_str() + s.size() - 4, ".exe") != 0)
		s += ".exe";
	return s;
}

static std::string fdVariant(const std::string &exe)
{
	return exe.substr(0, exe.size() - 4) + "FD" + exe.substr(exe.size() - 4);
}

// The first module's base name and full path, UTF-8. False when the process
// cannot be opened or read.
static bool mainModuleNames(DWORD pid, std::string *base, std::string *path)
{
	HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
	if (!h)
		return false;
	HMODULE first = NULL;
	DWORD needed = 0;
	wchar_t wbase[MAX_PATH], wpath[MAX_PATH];
	bool ok = EnumProcessModules(h, &first, sizeof(first), &needed) && needed &&
		GetModuleBaseNameW(h, first, wbase, MAX_PATH) && GetModuleFileNameExW(h, first, wpath, MAX_PATH);
	CloseHandle(h);
	if (!ok)
		return false;
	char buf[MAX_PATH * 3];
	buf[0] = 0;
	WideToUTF8StrConvert(wbase, buf, (int)sizeof(buf));
	*base = buf;
	buf[0] = 0;
	WideToUTF8StrConvert(wpath, buf, (int)sizeof(buf));
	*path = buf;
	return true;
}

static std::string sKillName, sKillNameFD, sKillPrefix;

static void killProcessIfNamed(DWORD pid, int compareMode)
{
	std::string base, path;
	if (!mainModuleNames(pid, &base, &path))
		return;
	if (!sKillPrefix.empty() &&
		(path.size() < sKillPrefix.size() || fast_strnicmp(path.c_str(), sKillPrefix.c_str(), sKillPrefix.size()) != 0))
		return;
	bool match;
	if (compareMode == 1)
		match = exeNamesEquivalent(base.c_str(), sKillName.c_str()) != 0;
	else
		match = utils_stricmp(base.c_str(), sKillName.c_str()) == 0 ||
			(!sKillNameFD.empty() && utils_stricmp(base.c_str(), sKillNameFD.c_str()) == 0);
	if (!match)
		return;
	printf_UTF8(STACK_SPRINTF("Killing PID %6u: %s\n", (unsigned)pid, base.c_str()));
	killProcessById(pid);
}

int killAllProcessesNamed(const char *name)
{
	KillProcessOptions options = {name, 0, NULL, 0, 0, NULL};
	return killAllProcessesEx(&options);
}

int killAllProcessesEx(const KillProcessOptions *options)
{
	if (!options || !options->exeName || !options->exeName[0])
		return 0;
	sKillName = withExe(options->exeName);
	sKillNameFD = options->alsoFD ? fdVariant(sKillName) : std::string();
	sKillPrefix = options->pathPrefix ? options->pathPrefix : "";
	DWORD ids[1024];
	DWORD bytes = 0;
	if (!EnumProcesses(ids, sizeof(ids), &bytes))
		return 0;
	int count = (int)(bytes / sizeof(DWORD));
	DWORD self = GetCurrentProcessId();
	for (int i = 0; i < count; i++) {
		if (options->skipSelf && ids[i] == self)
			continue;
		if (options->excludedPids && ea32Find(&options->excludedPids, (int)ids[i]) >= 0)
			continue;
		killProcessIfNamed(ids[i], options->compareMode);
	}
	return count;
}

int processIsNamedEx(DWORD pid, const char *name, int alsoFD)
{
	if (!name || !name[0])
		return 0;
	std::string base, path;
	if (!mainModuleNames(pid, &base, &path))
		return 0;
	std::string exe = withExe(name);
	return utils_stricmp(base.c_str(), exe.c_str()) == 0 ||
		(alsoFD && utils_stricmp(base.c_str(), fdVariant(exe).c_str()) == 0);
}

typedef struct NamedSearch {
	const char *name;
	int count;
	int **ids;
} NamedSearch;

static int namedSearchCallback(ForEachProcessInfo *info)
{
	NamedSearch *s = (NamedSearch *)info->userData;
	if (processIsNamedEx(info->pid, s->name, 1)) {
		s->count++;
		if (s->ids)
			ea32Push(s->ids, (int)info->pid);
	}
	return 1;
}

int countProcessesNamed(const char *name)
{
	NamedSearch s = {name, 0, NULL};
	forEachProcess(namedSearchCallback, &s);
	return s.count;
}

void findProcessesNamed(const char *name, int **ids)
{
	NamedSearch s = {name, 0, ids};
	forEachProcess(namedSearchCallback, &s);
}

int forEachThread(ForEachThreadCallback callback, DWORD pid, void *userData)
{
	if (!callback)
		return 0;
	PERFINFO_AUTO_START("forEachThread");
	HANDLE snapshot = PU_ZONE_CALL("CreateToolhelp32Snapshot", CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
	if (snapshot == INVALID_HANDLE_VALUE) {
		PERFINFO_AUTO_STOP();
		return 0;
	}
	THREADENTRY32 entry;
	ZeroMemory(&entry, sizeof(entry));
	entry.dwSize = sizeof(entry);
	for (BOOL more = PU_ZONE_CALL("Thread32First", Thread32First(snapshot, &entry)); more;
		 more = PU_ZONE_CALL("Thread32Next", Thread32Next(snapshot, &entry))) {
		if (pid && entry.th32OwnerProcessID != pid)
			continue;
		ForEachThreadInfo info = {userData, entry.th32OwnerProcessID, entry.th32ThreadID};
		if (!PU_ZONE_CALL("callback", callback(&info)))
			break;
	}
	PU_ZONE_CALL("CloseHandle", CloseHandle(snapshot));
	PERFINFO_AUTO_STOP();
	return 0;
}

int forEachModule(ForEachModuleCallback callback, DWORD pid, void *userData)
{
	if (!callback)
		return 0;
	HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
	if (!h)
		return 0;
	PERFINFO_AUTO_START("forEachModule");
	HMODULE modules[1024];
	DWORD needed = 0;
	if (EnumProcessModules(h, modules, sizeof(modules), &needed)) {
		DWORD n = needed / sizeof(HMODULE);
		if (n > 1024)
			n = 1024;
		for (DWORD i = 0; i < n; i++) {
			wchar_t wpath[MAX_PATH];
			MODULEINFO mi;
			ZeroMemory(&mi, sizeof(mi));
			if (!GetModuleFileNameExW(h, modules[i], wpath, MAX_PATH))
				wpath[0] = 0;
			GetModuleInformation(h, modules[i], &mi, sizeof(mi));
			char path[MAX_PATH * 3];
			path[0] = 0;
			WideToUTF8StrConvert(wpath, path, (int)sizeof(path));
			ForEachModuleInfo info = {userData, pid, mi.lpBaseOfDll, (uint32_t)mi.SizeOfImage, path};
			if (!PU_ZONE_CALL("callback", callback(&info)))
				break;
		}
	}
	PU_ZONE_CALL("CloseHandle", CloseHandle(h));
	PERFINFO_AUTO_STOP();
	return 0;
}

// ---- Output through an overlapped pipe -----------------------------------------------

#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008 // the system value; Wine's headers lack it
#endif

static volatile LONG sOverlappedPipeCounter;

BOOL createOverlappedPipe(HANDLE *readEnd, HANDLE *writeEnd, SECURITY_ATTRIBUTES *security, DWORD bufferSize,
	DWORD readFlags, DWORD writeFlags)
{
	if ((readFlags | writeFlags) & ~(DWORD)FILE_FLAG_OVERLAPPED) {
		SetLastError(ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	if (!bufferSize)
		bufferSize = 4096;
	// The random part and the first-instance flag keep another process from
	// taking the name first; remote clients are refused.
	char name[MAX_PATH];
	quick_sprintf(name, sizeof(name), "\\\\.\\Pipe\\RemoteExeAnon.%08x.%08x.%08x", (unsigned)GetCurrentProcessId(),
		(unsigned)InterlockedIncrement(&sOverlappedPipeCounter), (unsigned)uuidRandomU32());
	HANDLE r = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | readFlags,
		PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, bufferSize, bufferSize, 0, security);
	if (r == INVALID_HANDLE_VALUE)
		return FALSE;
	HANDLE w = CreateFileA(name, GENERIC_WRITE, 0, security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | writeFlags, NULL);
	if (w == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		CloseHandle(r);
		SetLastError(err);
		return FALSE;
	}
	*readEnd = r;
	*writeEnd = w;
	return TRUE;
}

// A read still posted is cancelled and waited for, so that it cannot
// complete into the caller's record after the handle is gone.
static void cancelPendingRead(HANDLE h, OVERLAPPED *ol)
{
	DWORD got = 0;
	CancelIo(h);
	GetOverlappedResult(h, ol, &got, TRUE);
}

int system_getOutputEx(const char *cmd, char **output, int timeoutSeconds)
{
	HANDLE outRead;
	PROCESS_INFORMATION pi;
	if (!startWithOutputPipe(cmd, true, SW_SHOW, &outRead, &pi))
		return -1;
	CloseHandle(pi.hThread);
	HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
	const DWORD start = timeGetTimeNonZero();
	const DWORD limit = (DWORD)(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000u;
	bool failed = false;
	char buf[1024];
	for (;;) {
		if (timeGetTimeNonZero() - start > limit) {
			failed = true;
			break;
		}
		OVERLAPPED ol;
		ZeroMemory(&ol, sizeof(ol));
		ResetEvent(event);
		ol.hEvent = event;
		DWORD got = 0;
		BOOL ok = ReadFile(outRead, buf, sizeof(buf), &got, &ol);
		DWORD err = ok ? 0 : GetLastError();
		if (!ok && err == ERROR_IO_PENDING) {
			for (;;) {
				ok = GetOverlappedResult(outRead, &ol, &got, FALSE);
				err = ok ? 0 : GetLastError();
				if (ok || err != ERROR_IO_INCOMPLETE)
					break;
				if (timeGetTimeNonZero() - start > limit)
					break;
				Sleep(1);
			}
			if (!ok && err == ERROR_IO_INCOMPLETE) {
				cancelPendingRead(outRead, &ol);
				failed = true;
				break;
			}
		}
		if (!ok) {
			if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF)
				failed = true;
			break;
		}
		if (!got)
			continue; // a zero-byte write of the child
		if (output)
			estrConcat(output, buf, got);
	}
	CloseHandle(outRead);
	if (event)
		CloseHandle(event);
	if (failed) {
		CloseHandle(pi.hProcess); // the child is left running
		return -1;
	}
	DWORD code = STILL_ACTIVE;
	while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE)
		Sleep(1);
	CloseHandle(pi.hProcess);
	return (int)code;
}

// ---- Input from a buffer -----------------------------------------------------------------

void closeHandleChecked(HANDLE h)
{
	BOOL success = CloseHandle(h);
	assert(success);
}

int system_sendInput(const char *cmd, const void *data, int size, int detach, int hidden)
{
	SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
	HANDLE inRead = NULL, inWrite = NULL, outRead = NULL, outWrite = NULL;
	if (!cmd || !CreatePipe(&inRead, &inWrite, &sa, 0))
		return -1;
	if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
		CloseHandle(inRead);
		CloseHandle(inWrite);
		return -1;
	}
	SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
	CloseHandle(outRead); // what the child writes goes nowhere
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	if (hidden) {
		si.dwFlags |= STARTF_USESHOWWINDOW;
		si.wShowWindow = SW_HIDE;
	}
	si.hStdInput = inRead;
	si.hStdOutput = outWrite;
	si.hStdError = outWrite;
	BOOL started = CreateProcess_UTF8(NULL, cmd, NULL, NULL, TRUE, CREATE_NEW_PROCESS_GROUP, NULL, NULL, &si, &pi);
	CloseHandle(inRead);
	CloseHandle(outWrite);
	if (!started) {
		CloseHandle(inWrite);
		return -1;
	}
	CloseHandle(pi.hThread);
	const char *at = (const char *)data;
	for (int left = data ? size : 0; left > 0;) {
		DWORD put = 0;
		BOOL success = WriteFile(inWrite, at, (DWORD)left, &put, NULL);
		assert(success);
		if (!success)
			break;
		at += put;
		left -= (int)put;
	}
	CloseHandle(inWrite);
	if (detach) {
		CloseHandle(pi.hProcess);
		return STILL_ACTIVE;
	}
	DWORD code = STILL_ACTIVE;
	while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE)
		Sleep(1);
	CloseHandle(pi.hProcess);
	return (int)code;
}

HANDLE pipeFromBuffer(const void *data, int size)
{
	HANDLE r = NULL, w = NULL;
	if (size < 0 || !CreatePipe(&r, &w, NULL, (DWORD)size))
		return 0;
	const char *at = (const char *)data;
	for (int left = data ? size : 0; left > 0;) {
		DWORD put = 0;
		if (!WriteFile(w, at, (DWORD)left, &put, NULL) || !put) {
			CloseHandle(w);
			CloseHandle(r);
			return 0;
		}
		at += put;
		left -= (int)put;
	}
	closeHandleChecked(w);
	return r;
}

int pipeReadAndClose(void *buffer, int size, HANDLE readEnd)
{
	int total = 0;
	while (total < size) {
		DWORD got = 0;
		if (!ReadFile(readEnd, (char *)buffer + total, (DWORD)(size - total), &got, NULL) || !got)
			break;
		total += (int)got;
	}
	CloseHandle(readEnd);
	return total;
}

// ---- Full-debug builds -------------------------------------------------------------------

int DoFullDebugFixupInProdMode;
AUTO_CMD_INT(DoFullDebugFixupInProdMode, DoFullDebugFixupInProdMode) ACMD_FLAGS(0x2);

static int sUtilsProductionMode = -1;

int utilsIsProductionMode(void)
{
	if (sUtilsProductionMode == -1)
		sUtilsProductionMode = fileCalcProductionMode() ? 1 : 0;
	return sUtilsProductionMode;
}

void fixupExeNameForFullDebug(char **exe)
{
	if (!exe)
		return;
	uint32_t len = estrLength(exe);
	if (len < 4 || utils_stricmp(*exe + len - 4, ".exe") != 0) {
		estrConcat(exe, ".exe", 4);
		len += 4;
	}
	std::string fd(*exe, len - 4);
	fd += "FD";
	fd.append(*exe + len - 4, 4);
	if (fileExistsEx(fd.c_str(), 1) && fileLastChangedSS2000(fd.c_str()) > fileLastChangedSS2000(*exe))
		estrCopy2(exe, fd.c_str());
}

void fixupEntireCommandStringForFullDebugFixup(char **cmd)
{
	if (!cmd || !*cmd)
		return;
	estrTrim(cmd, NULL);
	const char *s = *cmd;
	char *exe = NULL;
	if (s[0] == '"') {
		const char *close = strchr(s + 1, '"');
		if (!close || close == s + 1) {
			AssertOrAlert("BAD_STR_FOR_DETACH_W_FD_FIXUP", __FILE__, __LINE__,
				"fixupEntireCommandStringForFullDebugFixup called with input string <<%s>>, which is improperly formatted",
				s);
			return;
		}
		estrConcat(&exe, s + 1, (uint32_t)(close - s - 1));
		fixupExeNameForFullDebug(&exe);
		std::string rest(close + 1);
		estrPrintf(cmd, "\"%s\"%s", exe, rest.c_str());
	} else {
		const char *space = s[0] ? strchr(s + 1, ' ') : NULL;
		uint32_t wordLen = space ? (uint32_t)(space - s) : (uint32_t)strlen(s);
		estrConcat(&exe, s, wordLen);
		fixupExeNameForFullDebug(&exe);
		std::string rest(s + wordLen);
		estrPrintf(cmd, "%s%s", exe, rest.c_str());
	}
	estrDestroy(&exe);
}

int system_detach_with_fulldebug_fixup(const char *cmd, int minimized, int hidden)
{
	PERFINFO_AUTO_START("system_detach_with_fulldebug_fixup");
	int pid;
	if (utilsIsProductionMode() && !DoFullDebugFixupInProdMode) {
		pid = system_detach(cmd, minimized, hidden);
	} else {
		char *fixed = NULL;
		estrCopy2(&fixed, cmd ? cmd : "");
		fixupEntireCommandStringForFullDebugFixup(&fixed);
		pid = system_detach(fixed, minimized, hidden);
		estrDestroy(&fixed);
	}
	PERFINFO_AUTO_STOP();
	return pid;
}

QueryableProcessHandle *StartQueryableProcessWithFullDebugFixup(const char *cmd, const char *workingDir,
	int noNewConsole, int minimized, int hidden, const char *outputFile)
{
	char *fixed = NULL;
	estrCopy2(&fixed, cmd ? cmd : "");
	fixupEntireCommandStringForFullDebugFixup(&fixed);
	QueryableProcessHandle *handle =
		StartQueryableProcessEx(fixed, workingDir, noNewConsole, minimized, hidden, outputFile, NULL);
	estrDestroy(&fixed);
	return handle;
}

// ---- Other starts ----------------------------------------------------------------------------

int system_detachInDirectory(const char *cmd, const char *dir)
{
	if (!cmd)
		return -1;
	char *line = NULL;
	estrCopy2(&line, cmd);
	estrTrim(&line, NULL);
	bool drive = ((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z')) && line[1] == ':';
	if (dir && dir[0] && !drive) {
		size_t wordLen = strcspn(line, " ");
		std::string inDir = std::string(dir) + "\\" + std::string(line, wordLen);
		if (fileExistsEx(inDir.c_str(), 1))
			estrInsertf(&line, 0, "%s\\", dir);
	}
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESHOWWINDOW;
	si.wShowWindow = SW_MINIMIZE;
	BOOL started = CreateProcess_UTF8(NULL, line, NULL, NULL, FALSE, CREATE_NEW_PROCESS_GROUP, NULL,
		dir && dir[0] ? dir : NULL, &si, &pi);
	estrDestroy(&line);
	if (!started)
		return -1;
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return 0;
}

static int spawnErrno(DWORD err)
{
	switch (err) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_INVALID_DRIVE:
		return ENOENT;
	case ERROR_BAD_EXE_FORMAT:
	case ERROR_EXE_MACHINE_TYPE_MISMATCH:
		return ENOEXEC;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_FILENAME_EXCED_RANGE:
		return E2BIG;
	default:
		return ENOENT;
	}
}

intptr_t hkWspawnv(int mode, const wchar_t *program, const wchar_t *const *args)
{
	if (mode < HK_P_WAIT || mode > HK_P_DETACH || !program || !program[0] || !args) {
		errno = EINVAL;
		return -1;
	}
	std::u16string line;
	for (int i = 0; args[i]; i++) {
		if (i)
			line += u' ';
		line += (const char16_t *)args[i];
	}
	if (line.size() >= 32767) {
		errno = E2BIG;
		return -1;
	}
	std::u16string path((const char16_t *)program);
	if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
		path = path.substr(1, path.size() - 2); // a quoted program is the path inside
	size_t base = path.find_last_of(u"\\/");
	bool hasExtension = path.find(u'.', base == std::u16string::npos ? 0 : base + 1) != std::u16string::npos;
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	DWORD flags = mode == HK_P_DETACH ? DETACHED_PROCESS : 0;
	std::vector<char16_t> buf(line.begin(), line.end());
	buf.push_back(0);
	BOOL started = CreateProcessW((const wchar_t *)path.c_str(), (wchar_t *)buf.data(), NULL, NULL, FALSE, flags, NULL,
		NULL, &si, &pi);
	if (!started && !hasExtension) {
		std::u16string withExt = path + u".exe";
		started = CreateProcessW((const wchar_t *)withExt.c_str(), (wchar_t *)buf.data(), NULL, NULL, FALSE, flags,
			NULL, NULL, &si, &pi);
	}
	if (!started) {
		errno = spawnErrno(GetLastError());
		return -1;
	}
	CloseHandle(pi.hThread);
	switch (mode) {
	case HK_P_WAIT: {
		WaitForSingleObject(pi.hProcess, INFINITE);
		DWORD code = 0;
		GetExitCodeProcess(pi.hProcess, &code);
		CloseHandle(pi.hProcess);
		return (intptr_t)code;
	}
	case HK_P_NOWAIT:
		return (intptr_t)pi.hProcess;
	case HK_P_OVERLAY:
		CloseHandle(pi.hProcess);
		ExitProcess(0);
	default:
		CloseHandle(pi.hProcess);
		return 0;
	}
}

intptr_t spawnProcess(const char *cmdLine, int mode)
{
	enum { kMaxArgs = 99 };
	std::string copy = cmdLine ? cmdLine : "";
	copy.push_back(0); // room for a closing quote put back
	char *args[kMaxArgs + 2];
	int iArgCount = tokenizeLineQuotedKeepQuotes(&copy[0], args, kMaxArgs + 1, NULL);
	if (iArgCount > kMaxArgs) {
		(void)(superassertf("iArgCount > 0", "Too many args in %s passed in to spawnProcess", 0, __FILE__, __LINE__,
				   cmdLine) ||
			(superassertDebugBreak(), 0));
		return -1;
	}
	std::vector<std::vector<wchar_t>> wide((size_t)(iArgCount > 0 ? iArgCount : 0));
	std::vector<const wchar_t *> wideArgs((size_t)(iArgCount > 0 ? iArgCount : 0) + 1, nullptr);
	for (int i = 0; i < iArgCount; i++) {
		int n = (int)strlen(args[i]) + 1;
		wide[(size_t)i].resize((size_t)n);
		UTF8ToWideStrConvert(args[i], wide[(size_t)i].data(), n);
		wideArgs[(size_t)i] = wide[(size_t)i].data();
	}
	if (!wideArgs[0]) {
		(void)SUPERASSERT_REPORT_("wideArgs[0]", NULL);
		return -1;
	}
	intptr_t result = hkWspawnv(mode, wideArgs[0], wideArgs.data());
	if (result == -1) {
		switch (errno) {
		case ENOENT:
			(void)SUPERASSERT_REPORT_("\"Could not find process\"==0", NULL);
			break;
		case E2BIG:
			(void)SUPERASSERT_REPORT_("\"Argument list is too long\"==0", NULL);
			break;
		case ENOEXEC:
			(void)SUPERASSERT_REPORT_("\"Not an executable\"==0", NULL);
			break;
		case ENOMEM:
			(void)SUPERASSERT_REPORT_("\"Not enough memory to spawn process\"==0", NULL);
			break;
		case EINVAL:
			(void)SUPERASSERT_REPORT_("\"Invalid mode specified\"==0", NULL);
			break;
		}
	}
	return result;
}

// ---- This process's arguments --------------------------------------------------------------

const char *commandLineArgumentsOf(const char *commandLine)
{
	const char *p = commandLine ? commandLine : "";
	while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
		p++;
	if (*p == '"') {
		const char *close = strchr(p + 1, '"');
		return close ? close + 1 : "";
	}
	const char *space = strchr(p, ' ');
	if (!space)
		return "";
	while (*space == ' ')
		space++;
	return space;
}

const char *getCommandLineArguments(void)
{
	return commandLineArgumentsOf(GetProcessCommandLineUTF8());
}

// ---- Process tests -------------------------------------------------------------------------

int processIsRunning(DWORD pid)
{
	HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
	if (!h)
		return 0;
	// A process that has ended stays open while anyone holds a handle to it:
	// only one whose object is not yet signalled is running.
	int running = GetPriorityClass(h) != 0 && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
	CloseHandle(h);
	return running;
}

int processIsRunningWithName(DWORD pid, const char *name)
{
	if (!processIsRunning(pid))
		return 0;
	if (!name || !name[0])
		return 1;
	std::string base, path;
	if (!mainModuleNames(pid, &base, &path))
		return 0;
	size_t dot = base.rfind('.');
	if (dot != std::string::npos)
		base.resize(dot);
	return utils_stricmp(base.c_str(), name) == 0;
}

// ---- WOW64 ---------------------------------------------------------------------------------

typedef BOOL(WINAPI *Wow64DisableFn)(PVOID *oldValue);
typedef BOOL(WINAPI *Wow64EnableFn)(BOOLEAN enable);

int wow64DisableFsRedirection(void)
{
	HMODULE hModule = GetModuleHandleA("kernel32");
	assert(hModule);
	Wow64DisableFn fn = hModule ? (Wow64DisableFn)(void *)GetProcAddress(hModule, "Wow64DisableWow64FsRedirection") : NULL;
	if (!fn)
		return 0;
	PVOID old = NULL;
	return fn(&old) ? 1 : 0;
}

int wow64EnableFsRedirection(void)
{
	HMODULE hModule = GetModuleHandleA("kernel32");
	assert(hModule);
	Wow64EnableFn fn = hModule ? (Wow64EnableFn)(void *)GetProcAddress(hModule, "Wow64EnableWow64FsRedirection") : NULL;
	if (!fn)
		return 0;
	return fn(TRUE) ? 1 : 0;
}

// ---- Working set ---------------------------------------------------------------------------

// The working-set record of the system (Wine's headers lack it): the entry
// count, then one word per page, bit 8 set for a shared page.
typedef struct PuWorkingSetInfo {
	ULONG_PTR NumberOfEntries;
	ULONG_PTR WorkingSetInfo[1];
} PuWorkingSetInfo;

static PuWorkingSetInfo *sWorkingSetInfo;
static size_t sWorkingSetInfoBytes;

uint64_t getProcessPrivateWorkingSet(HANDLE process)
{
	static DWORD sPageSize;
	if (!sPageSize) {
		SYSTEM_INFO info;
		GetSystemInfo(&info);
		sPageSize = info.dwPageSize;
	}
	PuWorkingSetInfo first;
	ZeroMemory(&first, sizeof(first));
	if (QueryWorkingSet(process, &first, sizeof(first)))
		return sPageSize;
	if (GetLastError() != ERROR_BAD_LENGTH)
		return 0;
	size_t bytes = (size_t)first.NumberOfEntries * 4 + 40;
	if (bytes > sWorkingSetInfoBytes) {
		sWorkingSetInfo = (PuWorkingSetInfo *)realloc(sWorkingSetInfo, bytes);
		if (!sWorkingSetInfo) {
			(void)SUPERASSERT_REPORT_("pWSIArray", NULL);
			sWorkingSetInfoBytes = 0;
			return 0;
		}
		sWorkingSetInfoBytes = bytes;
	}
	ZeroMemory(sWorkingSetInfo, sWorkingSetInfoBytes);
	if (!QueryWorkingSet(process, sWorkingSetInfo, (DWORD)sWorkingSetInfoBytes))
		return 0;
	uint64_t total = 0;
	size_t room = (sWorkingSetInfoBytes - sizeof(ULONG_PTR)) / sizeof(ULONG_PTR);
	size_t n = sWorkingSetInfo->NumberOfEntries < room ? sWorkingSetInfo->NumberOfEntries : room;
	for (size_t i = 0; i < n; i++)
		if (!(sWorkingSetInfo->WorkingSetInfo[i] & 0x100))
			total += sPageSize;
	return total;
}
