// Process and system utilities.
#include "sysutil.h"

#include <windows.h>

#include <string.h>

#include "alerts.h"
#include "autorun.h"
#include "estring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "ThreadManager.h"
#include "timedcallback.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"

#include <shlobj.h> // after the headers that name a parameter "small"

const char *getExecutableName(void)
{
	static char sExecutableName[260];
	static volatile int32_t sGuard;
	if (onceGuardBegin(&sGuard)) {
		char *name = NULL;
		GetModuleFileName_UTF8(NULL, &name);
		size_t n = name ? strlen(name) : 0;
		if (n < sizeof(sExecutableName)) {
			memcpy(sExecutableName, name ? name : "", n + 1);
			pathForwardSlashes(sExecutableName);
			pathFixDoubleSlashes(sExecutableName);
		}
		estrDestroy(&name);
		onceGuardEnd(&sGuard);
	}
	return sExecutableName;
}

char *getExecutableDir(char *buf)
{
	const char *name = getExecutableName();
	size_t n = strlen(name);
	memcpy(buf, name, n + 1);
	getDirectoryName(buf);
	pathForwardSlashes(buf);
	return buf;
}

const char *getComputerNameUTF8(void)
{
	static char sComputerName[1024];
	static bool sHaveName;
	if (!sHaveName)
	{
		WCHAR wide[1024];
		DWORD len = 1024;
		sComputerName[0] = 0;
		if (GetComputerNameW(wide, &len))
		{
			wide[len < 1024 ? len : 1023] = 0;
			WideToUTF8StrConvert(wide, sComputerName, (int)sizeof(sComputerName));
		}
		sHaveName = true;
	}
	return sComputerName;
}

// ---- Opening files and pages -----------------------------------------------------------

static ShellExecuteOverrideFn sShellExecuteOverride;

void shellExecuteSetOverride(ShellExecuteOverrideFn fn)
{
	sShellExecuteOverride = fn;
}

HINSTANCE ShellExecuteWithOverride(HWND window, const char *operation, const char *file, const char *parameters,
	const char *directory, INT show)
{
	if (sShellExecuteOverride)
		return sShellExecuteOverride(window, operation, file, parameters, directory, show);
	return ShellExecute_UTF8(window, operation, file, parameters, directory, show);
}

void shellOpenFile(const char *path)
{
	ShellExecuteWithOverride(nullptr, "open", path, nullptr, nullptr, SW_SHOW);
}

char gDocumentationHost[256];
AUTO_CMD_STRING(gDocumentationHost, DocumentationHost) ACMD_COMMENT("Host of the internal documentation server that openDocumentationPage opens pages on.");

void openDocumentationPage(const char *topic)
{
	if (!gDocumentationHost[0])
	{
		printf_timed("No documentation server is set (DocumentationHost); not opening %s\n", topic ? topic : "");
		return;
	}
	char url[1024];
	quick_sprintf(url, sizeof(url), "http://%s:8081/display/%s", gDocumentationHost, topic ? topic : "");
	shellOpenFile(url);
}

// ---- Shortcuts ------------------------------------------------------------------------------

namespace {

struct Wide {
	WCHAR text[MAX_PATH * 2];
	explicit Wide(const char *utf8)
	{
		text[0] = 0;
		if (utf8)
			UTF8ToWideStrConvert(utf8, text, MAX_PATH * 2);
	}
};

} // namespace

int createShellShortcut(const char *target, const char *linkPath, int iconIndex, const char *workingDir,
	const char *arguments, const char *description)
{
	if (!target || !linkPath)
		return 0;
	char dir[260];
	if (workingDir)
		strncpyTruncate(dir, workingDir, sizeof(dir));
	else
	{
		strncpyTruncate(dir, target, sizeof(dir));
		if (!strchr(dir, '/') && !strchr(dir, '\\'))
			return 0; // no folder to start in
		getDirectoryName(dir);
	}
	char link[260];
	if (strEndsWith(linkPath, ".lnk"))
		strncpyTruncate(link, linkPath, sizeof(link));
	else
		quick_sprintf(link, sizeof(link), "%s.lnk", linkPath);

	HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
	int saved = 0;
	IShellLinkW *shellLink = nullptr;
	if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void **)&shellLink)))
	{
		Wide wTarget(target), wDir(dir);
		shellLink->SetPath(wTarget.text);
		shellLink->SetWorkingDirectory(wDir.text);
		shellLink->SetShowCmd(SW_SHOWNORMAL);
		if (iconIndex >= 0)
			shellLink->SetIconLocation(wTarget.text, iconIndex);
		if (arguments)
			shellLink->SetArguments(Wide(arguments).text);
		if (description)
			shellLink->SetDescription(Wide(description).text);
		IPersistFile *file = nullptr;
		if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void **)&file)))
		{
			saved = SUCCEEDED(file->Save(Wide(link).text, TRUE));
			file->Release();
		}
		shellLink->Release();
	}
	if (SUCCEEDED(init))
		CoUninitialize();
	return saved;
}

// ---- Free-space monitor -------------------------------------------------------------------------

int DisableFreeDiskSpaceCheck;
AUTO_CMD_INT(DisableFreeDiskSpaceCheck, DisableFreeDiskSpaceCheck);

static DiskFreeSpaceFn sFreeSpaceSource;
static uint32_t (*sClock)(void);

void diskSpaceMonitorSetSourceForTest(DiskFreeSpaceFn fn)
{
	sFreeSpaceSource = fn;
}

void diskSpaceMonitorSetClockForTest(uint32_t (*clock)(void))
{
	sClock = clock;
}

static BOOL diskFreeSpace(const char *root, uint64_t *freeToCaller, uint64_t *total)
{
	if (sFreeSpaceSource)
		return sFreeSpaceSource(root, freeToCaller, total);
	ULARGE_INTEGER f, t, tf;
	if (!GetDiskFreeSpaceEx_UTF8(root, &f, &t, &tf))
		return FALSE;
	*freeToCaller = f.QuadPart;
	*total = t.QuadPart;
	return TRUE;
}

static void runDiskSpaceCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	DiskSpaceWatch *w = (DiskSpaceWatch *)userData;
	if (w->callback)
		w->callback(w->lastFreeBytes, w->userData);
}

void diskSpaceMonitorCheck(DiskSpaceWatch *w)
{
	if (DisableFreeDiskSpaceCheck)
		return;
	char root[8];
	quick_sprintf(root, sizeof(root), "%c:\\", w->driveLetter);
	uint64_t freeBytes = 0, total = 0;
	if (!diskFreeSpace(root, &freeBytes, &total) || total / 100 == 0)
		return; // also totals below 100 bytes, whose hundredth is 0
	uint64_t percent = freeBytes / (total / 100);
	if (percent >= (uint64_t)(int64_t)w->minPercent && freeBytes >= w->minBytes)
		return;
	uint32_t now = sClock ? sClock() : timeSecondsSince2000();
	if (!w->lastAlertTime || now - w->lastAlertTime >= (uint32_t)w->secondsBetweenAlerts)
	{
		TriggerAlertDeferred("DISK_NEARLY_FULL", 2, 0, "Drive %c has only %d percent free space", w->driveLetter, (int)percent);
		w->lastAlertTime = now ? now : 1;
	}
	if (w->callback)
	{
		w->lastFreeBytes = freeBytes;
		TimedCallback_Run(runDiskSpaceCallback, w, 0, "Run:RunDiskSpaceCallback");
	}
}

static DWORD WINAPI diskSpaceMonitorThread(void *arg)
{
	DiskSpaceWatch *w = (DiskSpaceWatch *)arg;
	for (;;)
	{
		Sleep((DWORD)(w->secondsBetweenChecks > 0 ? w->secondsBetweenChecks : 0) * 1000);
		diskSpaceMonitorCheck(w);
	}
	return 0;
}

DiskSpaceWatch *diskSpaceMonitorStart(char driveLetter, int secondsBetweenChecks, int secondsBetweenAlerts,
	int minPercent, uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData)
{
	if (!driveLetter)
	{
		char *exe = nullptr;
		if (GetModuleFileName_UTF8(nullptr, &exe))
			driveLetter = (unsigned char)exe[0] > 0x7F ? 0 : exe[0];
		estrDestroy(&exe);
		if (!driveLetter)
			return nullptr;
	}
	if (!((driveLetter >= 'a' && driveLetter <= 'z') || (driveLetter >= 'A' && driveLetter <= 'Z')))
		return nullptr;
	DiskSpaceWatch *w = (DiskSpaceWatch *)memTrackCalloc(1, sizeof(DiskSpaceWatch), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	w->driveLetter = driveLetter;
	w->minPercent = minPercent;
	w->minBytes = ((uint64_t)minBytesHigh << 32) | minBytesLow;
	w->secondsBetweenChecks = secondsBetweenChecks;
	w->secondsBetweenAlerts = secondsBetweenAlerts;
	w->callback = callback;
	w->userData = userData;
	char name[32];
	quick_sprintf(name, sizeof(name), "DiskSpaceMonitor %c", driveLetter);
	if (!tmCreateThread(diskSpaceMonitorThread, w, 64000, -1, name))
		return nullptr; // the record stays, as records are never freed
	return w;
}

void diskSpaceMonitorStartAllFixedDrives(int secondsBetweenChecks, int secondsBetweenAlerts, int minPercent,
	uint32_t minBytesLow, uint32_t minBytesHigh, DiskSpaceCallback callback, void *userData)
{
	DWORD drives = GetLogicalDrives();
	for (int i = 0; i < 26; i++)
	{
		if (!(drives & (1u << i)))
			continue;
		char root[8];
		quick_sprintf(root, sizeof(root), "%c:\\", 'a' + i);
		if (GetDriveType_UTF8(root) == DRIVE_FIXED)
			diskSpaceMonitorStart((char)('a' + i), secondsBetweenChecks, secondsBetweenAlerts, minPercent, minBytesLow,
				minBytesHigh, callback, userData);
	}
}
