// Starting other programs.
#include "process_util.h"
#include "stringutil.h"

#include <string.h>

#include <tlhelp32.h>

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
