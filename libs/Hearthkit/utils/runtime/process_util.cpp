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

int forEachProcess(ForEachProcessCallback callback, void *userData)
{
	if (!callback)
		return 0;
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return 0;
	PROCESSENTRY32W entry;
	ZeroMemory(&entry, sizeof(entry));
	entry.dwSize = sizeof(entry);
	for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
		char name[MAX_PATH * 3];
		name[0] = 0;
		entry.szExeFile[MAX_PATH - 1] = 0;
		WideToUTF8StrConvert(entry.szExeFile, name, (int)sizeof(name));
		ForEachProcessInfo info = {userData, entry.th32ProcessID, entry.th32ParentProcessID, name};
		if (!callback(&info))
			break;
	}
	CloseHandle(snapshot);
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
		printf_UTF8(buf);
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

int system_getOutput(const char *cmd, char **output)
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
	SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
	si.wShowWindow = SW_HIDE;
	si.hStdInput = inRead;
	si.hStdOutput = outWrite;
	si.hStdError = outWrite;
	BOOL started = CreateProcess_UTF8(NULL, cmd, NULL, NULL, TRUE, CREATE_NEW_PROCESS_GROUP, NULL, NULL, &si, &pi);
	CloseHandle(inRead);
	CloseHandle(outWrite);
	CloseHandle(inWrite);
	if (!started) {
		CloseHandle(outRead);
		return -1;
	}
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
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return 0;
	THREADENTRY32 entry;
	ZeroMemory(&entry, sizeof(entry));
	entry.dwSize = sizeof(entry);
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
		if (pid && entry.th32OwnerProcessID != pid)
			continue;
		ForEachThreadInfo info = {userData, entry.th32OwnerProcessID, entry.th32ThreadID};
		if (!callback(&info))
			break;
	}
	CloseHandle(snapshot);
	return 0;
}

int forEachModule(ForEachModuleCallback callback, DWORD pid, void *userData)
{
	if (!callback)
		return 0;
	HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
	if (!h)
		return 0;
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
			if (!callback(&info))
				break;
		}
	}
	CloseHandle(h);
	return 0;
}
