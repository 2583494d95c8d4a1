// The application's version text.
#include <windows.h>

#include "appversion.h"

#include <string.h>

#include "RegistryReader.h"
#include "appregcache.h"
#include "crypt.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "sysutil.h"
#include "utf8wrappers.h"

// An empty buffer means no override is set. appGetVersionString returns this buffer itself, so a
// later appSetVersionOverride changes the text a caller still holds.
static char sVersionOverride[256];
static char sDevVersionText[100];

void appSetVersionOverride(const char *text)
{
	// Null counts as empty text, so both null and "" clear the override. Longer text is cut to 255
	// bytes, which leaves room for the terminator.
	size_t n = text ? strlen(text) : 0;
	if (n > sizeof(sVersionOverride) - 1)
		n = sizeof(sVersionOverride) - 1;
	memcpy(sVersionOverride, text ? text : "", n);
	sVersionOverride[n] = 0;
}

// The last-change time of a file as ctime writes it ("Wed Jun 30 21:49:08
// 1993\n", local time); the start of 1970 when the file is missing.
static void lastChangedCtimeText(const char *path, char *out, int size)
{
	static const char *const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char *const kMonths[12] = {
		"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
	};
	ULARGE_INTEGER epoch;
	epoch.QuadPart = 116444736000000000ull; // 1970-01-01 in file-time units
	FILETIME written = {epoch.LowPart, epoch.HighPart};
	WIN32_FIND_DATAA found;
	HANDLE find = FindFirstFile_UTF8(path, &found);
	if (find != INVALID_HANDLE_VALUE) {
		// The time comes from the directory entry, so the executable itself is not opened.
		written = found.ftLastWriteTime;
		FindClose(find);
	}
	FILETIME local;
	SYSTEMTIME t;
	// When the local time can't be computed, the same moment is written in UTC.
	if (!FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &t))
		FileTimeToSystemTime(&written, &t);
	// wMonth runs from 1 to 12, so June gives (6 + 11) % 12 = 5, the index of "Jun". The remainder
	// also keeps a month of 0 inside the table.
	quick_sprintf(out, size, "%s %s %2d %02d:%02d:%02d %d\n", kDays[t.wDayOfWeek % 7], kMonths[(t.wMonth + 11) % 12],
		t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
}

const char *appGetDevVersionText(void)
{
	char executableDir[260];
	getExecutableDir(executableDir);
	char path[520];
	quick_sprintf(path, sizeof(path), "%s/%s", executableDir, appRegGetExecutableName());
	char changed[64];
	lastChangedCtimeText(path, changed, sizeof(changed));
	size_t n = strlen(changed);
	// Without this test an empty text would write to changed[-1].
	if (n)
		changed[n - 1] = 0; // the newline
	quick_sprintf(sDevVersionText, sizeof(sDevVersionText), "dev: %s %d", changed, fileDataDirBranchNumber());
	return sDevVersionText;
}

const char *appGetVersionString(const char *product)
{
	// The override is tested first, so neither the folders nor the registry are consulted while
	// one is set.
	if (sVersionOverride[0])
		return sVersionOverride;
	if (!appIsRunningFromInstallDir() && fileDataHoggMissing())
		return appGetDevVersionText();
	const char *version = regGetCurrentVersion(product ? product : appRegGetAppName());
	return version ? version : "Could not find registry key";
}

const char *appGetVersionStringForApp(void)
{
	return appGetVersionString(appRegGetAppName());
}

const char *appGetVersionStringFor(const char *product)
{
	return appGetVersionString(product ? product : appRegGetAppName());
}

int fileMD5(const char *path, uint32_t digestOut[4])
{
	int len = 0;
	// A null path takes the same way out as a file that can't be loaded, before the MD5 object is
	// touched.
	void *data = path ? fileAlloc(path, &len) : NULL;
	if (!data)
		return 0;
	cryptMD5Update(data, len);
	cryptMD5Final(digestOut);
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	return 1;
}
