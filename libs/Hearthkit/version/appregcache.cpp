// Product-installation facts from the registry.
#include <windows.h>

#include "appregcache.h"

#include <string.h>

#include "RegistryReader.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "superassert.h"
#include "sysutil.h"
#include "utf8.h"
#include "utf8wrappers.h"

#define APP_VALUE_BYTES 1024
#define VERSION_BYTES 260
#define INSTALL_DIR_BYTES 260

static void copyCut(char *out, size_t size, const char *text)
{
	size_t n = text ? strlen(text) : 0;
	if (n > size - 1)
		n = size - 1;
	memcpy(out, text ? text : "", n);
	out[n] = 0;
}

// ---- Patch value and transfer rate ------------------------------------------------

static char sPatchValue[APP_VALUE_BYTES];
static int sPatchValueRead;
static char sTransferRate[APP_VALUE_BYTES];
static int sTransferRateRead;

const char *regGetPatchValue(void)
{
	if (!sPatchValueRead) {
		regGetAppString("PatchValue", "", sPatchValue, sizeof(sPatchValue));
		sPatchValueRead = 1;
	}
	return sPatchValue;
}

const char *regGetTransferRate(void)
{
	if (!sTransferRateRead) {
		regGetAppString("TransferRate", "", sTransferRate, sizeof(sTransferRate));
		sTransferRateRead = 1;
	}
	return sTransferRate;
}

// ---- Product versions ------------------------------------------------------------------

#define CURRENT_VERSION_VALID 0x1
#define LAST_VERSION_VALID 0x2

typedef struct VersionCache {
	char text[VERSION_BYTES];
	char product[128];
	int found;
} VersionCache;

static VersionCache sCurrentVersion;
static VersionCache sLastVersion;
static unsigned sVersionFlags;

static const char *productVersion(VersionCache *cache, unsigned validBit, const char *product, const char *value)
{
	if (!product)
		product = "";
	if (!(sVersionFlags & validBit) || strcmp(cache->product, product) != 0) {
		copyCut(cache->product, sizeof(cache->product), product);
		RegReader *reader = rrCreate();
		cache->found = rrInitForKeyf(reader, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\%s", product) &&
			rrReadString(reader, value, cache->text, sizeof(cache->text));
		rrDestroy(reader);
		sVersionFlags |= validBit;
	}
	return cache->found ? cache->text : NULL;
}

const char *regGetCurrentVersion(const char *product)
{
	return productVersion(&sCurrentVersion, CURRENT_VERSION_VALID, product, "CurrentVersion");
}

const char *regGetLastVersion(const char *product)
{
	return productVersion(&sLastVersion, LAST_VERSION_VALID, product, "LastVersion");
}

void appRegCacheReset(void)
{
	sVersionFlags &= ~(CURRENT_VERSION_VALID | LAST_VERSION_VALID);
}

// ---- Installation directory ------------------------------------------------------------

#define INSTALL_DIR_VALUE "Installation Directory"
#define INSTALL_KEY_ACCESS (KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE)

static char sInstallDir[INSTALL_DIR_BYTES];

// "SOFTWARE\Veldane\<application>" under HKEY_CURRENT_USER, created or
// opened; the result of the create call.
static LONG openInstallKey(HKEY *key, DWORD *disposition)
{
	char sub[256];
	quick_sprintf(sub, sizeof(sub), "SOFTWARE\\Veldane\\%s", appRegGetAppName());
	return RegCreateKeyEx_UTF8(HKEY_CURRENT_USER, sub, 0, NULL, REG_OPTION_NON_VOLATILE, INSTALL_KEY_ACCESS, NULL,
		key, disposition);
}

void appRegSetInstallDir(const char *dir)
{
	HKEY key = NULL;
	LONG opResult = openInstallKey(&key, NULL);
	assert(0L == opResult);
	if (opResult != ERROR_SUCCESS)
		return;
	const char *text = dir ? dir : "";
	int units = UTF8ToWideStrConvert(text, NULL, 0);
	if (units < 0)
		units = 0;
	wchar_t *wide = (wchar_t *)memTrackCalloc((size_t)units + 1, sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, __FILE__,
		__LINE__);
	if (units)
		UTF8ToWideStrConvert(text, wide, units + 1);
	opResult = RegSetValueEx_UTF8(key, INSTALL_DIR_VALUE, 0, REG_SZ, (const BYTE *)wide,
		(DWORD)(((size_t)units + 1) * sizeof(wchar_t)));
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	assert(0L == opResult);
	RegCloseKey(key);
	// The next question reads the new value.
	sInstallDir[0] = 0;
}

const char *appRegGetInstallDir(void)
{
	if (sInstallDir[0])
		return sInstallDir;
	HKEY key = NULL;
	DWORD disposition = 0;
	LONG regCreateResult = openInstallKey(&key, &disposition);
	if (!HK_CHECK(regCreateResult == ERROR_SUCCESS, "regCreateResult", NULL))
		return NULL;
	const char *answer = NULL;
	if (disposition != REG_CREATED_NEW_KEY) {
		wchar_t wide[INSTALL_DIR_BYTES + 1];
		DWORD type = 0, size = INSTALL_DIR_BYTES * sizeof(wchar_t);
		if (RegQueryValueEx_UTF8(key, INSTALL_DIR_VALUE, NULL, &type, (BYTE *)wide, &size) == ERROR_SUCCESS) {
			if (type == REG_SZ) {
				DWORD units = size / sizeof(wchar_t);
				wide[units < INSTALL_DIR_BYTES ? units : INSTALL_DIR_BYTES] = 0;
				// A text that does not fit the cache gives no answer.
				int needed = wide[0] ? WideToUTF8StrConvert(wide, NULL, 0) : 0;
				sInstallDir[0] = 0;
				if (needed >= 0 && needed < INSTALL_DIR_BYTES) {
					if (needed)
						WideToUTF8StrConvert(wide, sInstallDir, sizeof(sInstallDir));
					answer = sInstallDir;
				}
			} else {
				LONG regDeleteResult = RegDeleteValue_UTF8(key, INSTALL_DIR_VALUE);
				assert(0L == regDeleteResult);
			}
		}
	}
	RegCloseKey(key);
	return answer;
}

// ---- Executable name and the installed copy ------------------------------------------

static char sExecutableName[128] = "GameClient.exe";
static int sRunningFromInstallDir = -1;

void appRegSetExecutableName(const char *name)
{
	copyCut(sExecutableName, sizeof(sExecutableName), name);
}

const char *appRegGetExecutableName(void)
{
	return sExecutableName;
}

// Forward slashes, without the trailing ones.
static void comparablePath(char *path)
{
	pathForwardSlashes(path);
	size_t n = strlen(path);
	while (n > 1 && path[n - 1] == '/')
		path[--n] = 0;
}

int appIsRunningFromInstallDir(void)
{
	if (sRunningFromInstallDir >= 0)
		return sRunningFromInstallDir;
	const char *installDir = appRegGetInstallDir();
	if (!installDir)
		return 0;
	char install[INSTALL_DIR_BYTES];
	copyCut(install, sizeof(install), installDir);
	char executableDir[INSTALL_DIR_BYTES];
	const char *name = getExecutableName();
	HK_CHECK(name && name[0], "executableDir", NULL);
	copyCut(executableDir, sizeof(executableDir), name ? name : "");
	getDirectoryName(executableDir);
	comparablePath(install);
	comparablePath(executableDir);
	sRunningFromInstallDir = utils_stricmp(install, executableDir) == 0;
	return sRunningFromInstallDir;
}

void appRegCacheResetAllForTest(void)
{
	sPatchValueRead = sTransferRateRead = 0;
	sPatchValue[0] = sTransferRate[0] = 0;
	sVersionFlags = 0;
	sInstallDir[0] = 0;
	sRunningFromInstallDir = -1;
	copyCut(sExecutableName, sizeof(sExecutableName), "GameClient.exe");
}
