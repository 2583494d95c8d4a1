// The stay-up watchdog.
#include "stayup.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "process_util.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing_profiler.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "quickprintf.h"
#include "autorun.h"

uint8_t StartedByStayUp;
AUTO_CMD_INT(StartedByStayUp, StartedByStayUp) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
int StayUpCount;
AUTO_CMD_INT(StayUpCount, StayUpCount) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
int StayUpParentPid;
AUTO_CMD_INT(StayUpParentPid, StayUpParentPid) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
char StayUpParentExeName[128];
AUTO_CMD_STRING(StayUpParentExeName, StayUpParentExeName) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;

static int sLaunchCount = 1;
static int sFailureCount;
static DWORD sLastLaunchTick;
static std::string sCommandLine;
static std::string sQuoted;
static StayUpLaunchHook sLaunchHook;
static StayUpClockHook sClockHook;

void stayUpSetHooksForTest(StayUpLaunchHook launch, StayUpClockHook clock, int reset)
{
	sLaunchHook = launch;
	sClockHook = clock;
	if (reset) {
		sLaunchCount = 1;
		sFailureCount = 0;
		sLastLaunchTick = 0;
	}
}

static DWORD nowTick(void)
{
	return sClockHook ? sClockHook() : GetTickCount();
}

static void toStdErr(const char *text)
{
	DWORD put = 0;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &put, NULL);
}

// Quoted by the CommandLineToArgvW rules: a plain argument stays as it is;
// one holding a blank, a tab or a quote, or empty, is put between quotes with
// each quote escaped and the backslashes before a quote (or the closing
// quote) doubled. A bare quote-only rule would let a trailing backslash eat
// the closing quote and merge the next argument.
const char *stayUpQuoteArg(const char *arg)
{
	if (!arg)
		arg = "";
	if (arg[0] && !strpbrk(arg, " \t\"\n\v")) {
		sQuoted = arg;
		return sQuoted.c_str();
	}
	sQuoted = "\"";
	size_t backslashes = 0;
	for (const char *p = arg;; p++) {
		if (*p == '\\') {
			backslashes++;
			continue;
		}
		if (*p == '"' || *p == 0) {
			sQuoted.append(backslashes * 2, '\\');
			if (*p == 0)
				break;
			sQuoted += "\\\"";
		} else {
			sQuoted.append(backslashes, '\\');
			sQuoted += *p;
		}
		backslashes = 0;
	}
	sQuoted += '"';
	return sQuoted.c_str();
}

const char *stayUpBuildCommandLine(int argc, char **argv)
{
	wchar_t wexe[MAX_PATH];
	char exe[MAX_PATH * 3];
	exe[0] = 0;
	if (GetModuleFileNameW(NULL, wexe, MAX_PATH))
		WideToUTF8StrConvert(wexe, exe, (int)sizeof(exe));
	const char *file = strrchr(exe, '\\');
	file = file ? file + 1 : exe;
	sCommandLine = stayUpQuoteArg(exe);
	sCommandLine += STACK_SPRINTF(" -StartedByStayUp -StayupCount %d -StayUpParentPid %d -StayUpParentExeName ",
		sLaunchCount, (int)GetCurrentProcessId());
	sCommandLine += stayUpQuoteArg(file);
	sLaunchCount++;
	for (int i = 1; i < argc; i++) {
		if (!argv[i] || utils_stricmp(argv[i], "-StayUp") == 0)
			continue;
		sCommandLine += ' ';
		sCommandLine += stayUpQuoteArg(argv[i]);
	}
	return sCommandLine.c_str();
}

HANDLE stayUpLaunchChild(int argc, char **argv)
{
	const char *cmd = stayUpBuildCommandLine(argc, argv);
	if (sLaunchHook)
		return sLaunchHook(cmd);
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	if (!CreateProcess_UTF8(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
		return INVALID_HANDLE_VALUE;
	CloseHandle(pi.hThread);
	return pi.hProcess;
}

int stayUpTick(int argc, char **argv, HANDLE *child, StayUpCallback canRelaunch, void *data)
{
	if (!child) {
		assertmsg(child, "hProcess");
		return 0;
	}
	DWORD code = 0;
	if (*child != INVALID_HANDLE_VALUE && *child && GetExitCodeProcess(*child, &code) && code == STILL_ACTIVE) {
		if (nowTick() - sLastLaunchTick > 600000u)
			sFailureCount = 0;
		return 1;
	}
	if (sLaunchCount > 1) { // a launch happened before
		if (++sFailureCount >= 4) {
			toStdErr("FAiled too many times, aborting STAYUP\n");
			return 0;
		}
	}
	if (canRelaunch && !canRelaunch(data))
		return 1;
	if (*child != INVALID_HANDLE_VALUE && *child)
		CloseHandle(*child);
	*child = stayUpLaunchChild(argc, argv);
	if (*child == INVALID_HANDLE_VALUE || !*child) {
		*child = INVALID_HANDLE_VALUE;
		toStdErr("Could not launch child process!\n");
		return 0;
	}
	toStdErr(STACK_SPRINTF("Started new child process [pid:%u]...\n\n", (unsigned)GetProcessId(*child)));
	sLastLaunchTick = nowTick();
	return 1;
}

int stayUpRun(int argc, char **argv, StayUpCallback canRelaunch, void *canRelaunchData, StayUpCallback keepWatching,
	void *keepWatchingData)
{
	int watch = 0;
	for (int i = 1; i < argc; i++)
		if (argv[i] && utils_stricmp(argv[i], "-StayUp") == 0)
			watch = 1;
	if (!watch)
		return 0;
	HANDLE child = INVALID_HANDLE_VALUE;
	while (stayUpTick(argc, argv, &child, canRelaunch, canRelaunchData)) {
		if (keepWatching && !keepWatching(keepWatchingData))
			return 1;
		PERFINFO_AUTO_START("STAYUP_TICK_SLEEP");
		Sleep(1000);
		PERFINFO_AUTO_STOP();
	}
	PERFINFO_AUTO_START("STAYUP_MSG_SLEEP");
	Sleep(4000);
	PERFINFO_AUTO_STOP();
	return 1;
}

int stayUpWasStartedByStayUp(void)
{
	return StartedByStayUp != 0;
}

int stayUpGetCount(void)
{
	return StartedByStayUp ? StayUpCount : 0;
}

void stayUpKillParent(void)
{
	if (StayUpParentPid && StayUpParentExeName[0] && isProcessNamed(StayUpParentExeName, (DWORD)StayUpParentPid))
		killProcessById((DWORD)StayUpParentPid);
}
