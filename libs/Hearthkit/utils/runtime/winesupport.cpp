// The porting layer: export lookups, detection, versions, platform facts,
// full-screen requests and notifications.
#include "winesupport.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "estring.h"
#include "quickprintf.h"
#include "RegistryReader.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"

char fakeWineVersion[64];
int fakeTransgaming;
AUTO_CMD_STRING(fakeWineVersion, fakeWineVersion) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
AUTO_CMD_INT(fakeTransgaming, fakeTransgaming) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);

static WinePlatformExports sExports;
static WineExportLookupFn sLookupForTest;
static volatile int wineLoadDone;
static int sTransgamingAsked;
static int sTransgaming;
static char *sPlatformInfo;        // EString, built on first request
static CRITICAL_SECTION sFullscreenCS;
static int sFullscreenCSReady;
static WineNotificationCallbackFn sAppCallback;

// The platform version reported under the layer.
#define CIDER_WINE_VERSION "1.5.13"

static FARPROC lookupExport(HMODULE module, const char *moduleName, const char *name)
{
	if (sLookupForTest)
		return sLookupForTest(moduleName, name);
	return module ? GetProcAddress(module, name) : NULL;
}

// The export named like the member, cast to the member's type.
#define LOOKUP(module, moduleName, member) \
	(sExports.member = (decltype(sExports.member))(void *)lookupExport((module), (moduleName), #member))

void wineSupportInit(void)
{
	if (wineLoadDone)
		return;
	HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
	HMODULE user32 = GetModuleHandleW(L"user32.dll");
	LOOKUP(ntdll, "ntdll.dll", wine_get_version);
	LOOKUP(ntdll, "ntdll.dll", IsTransgaming);
	LOOKUP(ntdll, "ntdll.dll", TGGetOS);
	LOOKUP(ntdll, "ntdll.dll", TGGetVersion);
	LOOKUP(ntdll, "ntdll.dll", TGMACOSGetVersion);
	LOOKUP(ntdll, "ntdll.dll", TGMACOSGetBundleIdentifier);
	LOOKUP(ntdll, "ntdll.dll", TGDumpExceptionInfo);
	LOOKUP(ntdll, "ntdll.dll", TGGenerateVMMap);
	LOOKUP(user32, "user32.dll", TGSetFullscreen);
	LOOKUP(user32, "user32.dll", TGIsFullscreen);
	LOOKUP(user32, "user32.dll", TGMinimizeApp);
	LOOKUP(user32, "user32.dll", TGStartFullscreen);
	LOOKUP(user32, "user32.dll", TGRegisterNotificationCallback);
	LOOKUP(user32, "user32.dll", TGDlgCreate);
	LOOKUP(user32, "user32.dll", TGDlgAddTextA);
	LOOKUP(user32, "user32.dll", TGDlgAddProgressBar);
	LOOKUP(user32, "user32.dll", TGDlgAddButtonA);
	LOOKUP(user32, "user32.dll", TGDlgDisplay);
	LOOKUP(user32, "user32.dll", TGDlgProcess);
	LOOKUP(user32, "user32.dll", TGDlgUpdateTextA);
	LOOKUP(user32, "user32.dll", TGDlgSetProgressBarValue);
	LOOKUP(user32, "user32.dll", TGDlgDestroy);
	if (sExports.TGSetFullscreen && !sFullscreenCSReady) {
		InitializeCriticalSection(&sFullscreenCS);
		sFullscreenCSReady = 1;
	}
	if (sExports.TGRegisterNotificationCallback)
		sExports.TGRegisterNotificationCallback(0, wineNotificationCallback, 0);
	wineLoadDone = 1;
}
AUTO_RUN_EARLY(wineSupportInit, 240);

#undef LOOKUP

const WinePlatformExports *wineSupportExports(void)
{
	wineSupportInit();
	return &sExports;
}

void wineSupportSetLookupForTest(WineExportLookupFn lookup)
{
	sLookupForTest = lookup;
	memset(&sExports, 0, sizeof(sExports));
	sTransgamingAsked = 0;
	sTransgaming = 0;
	estrDestroy(&sPlatformInfo);
	wineLoadDone = 0; // the critical section, once made, is kept
}

int IsUsingCider(void)
{
	wineSupportInit();
	if (fakeTransgaming)
		return 1;
	if (!sTransgamingAsked) {
		sTransgaming = sExports.IsTransgaming ? !!sExports.IsTransgaming() : 0;
		sTransgamingAsked = 1;
	}
	return sTransgaming;
}

const char *winePlatformVersion(void)
{
	wineSupportInit();
	if (fakeWineVersion[0])
		return fakeWineVersion;
	if (IsUsingCider())
		return CIDER_WINE_VERSION;
	// (The system specifications' Wine version comes here once they exist.)
	if (sExports.wine_get_version)
		return sExports.wine_get_version();
	return NULL;
}

int winePlatformVersionNumbers(int *major, int *minor, int *patch)
{
	int zero[3];
	int *out[3] = {major ? major : &zero[0], minor ? minor : &zero[1], patch ? patch : &zero[2]};
	for (int i = 0; i < 3; i++)
		*out[i] = 0;
	const char *version = winePlatformVersion();
	if (!version)
		return 0;
	char copy[128];
	strncpy(copy, version, sizeof(copy) - 1);
	copy[sizeof(copy) - 1] = 0;
	int count = 0;
	char *piece = copy;
	while (piece && count < 3) {
		char *dot = strchr(piece, '.');
		if (dot)
			*dot = 0;
		*out[count++] = atoi(piece);
		piece = dot ? dot + 1 : NULL;
	}
	return 1;
}

int winePlatformVersionAtLeast(int major, int minor, int patch)
{
	int have[3];
	if (!winePlatformVersionNumbers(&have[0], &have[1], &have[2]))
		return 0;
	const int want[3] = {major, minor, patch};
	for (int i = 0; i < 3; i++) {
		if (have[i] != want[i])
			return have[i] > want[i];
	}
	return 1;
}

// ---- Facts and requests ----------------------------------------------------------

const char *tgGetPlatformInfo(void)
{
	if (!IsUsingCider())
		return NULL;
	if (sPlatformInfo)
		return sPlatformInfo;
	estrCopy2(&sPlatformInfo, "");
	if (sExports.TGGetOS) {
		const char *os = sExports.TGGetOS();
		estrConcatf(&sPlatformInfo, "OS:\"%s\" ", os ? os : "");
	}
	char buffer[1024];
	if (sExports.TGGetVersion) {
		memset(buffer, 0, sizeof(buffer));
		if (sExports.TGGetVersion(buffer, sizeof(buffer) - 1)) {
			buffer[sizeof(buffer) - 1] = 0;
			estrConcatf(&sPlatformInfo, "CiderBuildNumber:\"%s\" ", buffer);
		}
	}
	if (sExports.TGMACOSGetVersion) {
		long major = 0, minor = 0, revision = 0;
		if (sExports.TGMACOSGetVersion(&major, &minor, &revision))
			estrConcatf(&sPlatformInfo, "MacOSVersion:%ld.%ld.%ld ", major, minor, revision);
	}
	if (sExports.TGMACOSGetBundleIdentifier) {
		memset(buffer, 0, sizeof(buffer));
		if (sExports.TGMACOSGetBundleIdentifier(buffer, sizeof(buffer) - 1)) {
			buffer[sizeof(buffer) - 1] = 0;
			estrConcatf(&sPlatformInfo, "BundleIdentifier:%s ", buffer);
		}
	}
	return sPlatformInfo;
}

int tgGetVersion(char *buffer, int size)
{
	if (!buffer || size <= 0 || !IsUsingCider() || !sExports.TGGetVersion)
		return 0;
	int ok = !!sExports.TGGetVersion(buffer, size - 1);
	if (ok)
		buffer[size - 1] = 0;
	return ok;
}

int tgIsFullscreen(void)
{
	assert(wineLoadDone);
	if (!IsUsingCider() || !sExports.TGIsFullscreen || !sFullscreenCSReady)
		return 0;
	CS_ENTER_TIMED(&sFullscreenCS);
	int answer = sExports.TGIsFullscreen() ? 1 : 0;
	LeaveCriticalSection(&sFullscreenCS);
	return answer;
}

int tgSetFullscreen(int on)
{
	assert(wineLoadDone);
	if (!IsUsingCider() || !sExports.TGSetFullscreen || !sFullscreenCSReady)
		return 0;
	CS_ENTER_TIMED(&sFullscreenCS);
	sExports.TGSetFullscreen(on ? 1 : 0);
	LeaveCriticalSection(&sFullscreenCS);
	return 1;
}

int tgMinimizeApp(void)
{
	assert(wineLoadDone);
	if (!IsUsingCider() || !sExports.TGMinimizeApp)
		return 0;
	return sExports.TGMinimizeApp() ? 1 : 0;
}

int tgDumpExceptionInfo(void *a, void *b, void *c)
{
	wineSupportInit();
	if (!IsUsingCider() || !sExports.TGDumpExceptionInfo)
		return 0;
	return sExports.TGDumpExceptionInfo(a, b, c);
}

int tgGenerateVMMap(uintptr_t target, uint8_t flag)
{
	wineSupportInit();
	if (!IsUsingCider() || !sExports.TGGenerateVMMap)
		return 0;
	return sExports.TGGenerateVMMap(target, flag);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void transgamingStartFullscreen(uint8_t on)
{
	wineSupportInit();
	if (sExports.TGStartFullscreen)
		sExports.TGStartFullscreen(on);
}

// ---- Full-screen save state ------------------------------------------------------

#define FULLSCREEN_SAVE_KEY "HKEY_LOCAL_MACHINE\\Software\\Wine\\Wine\\AppDefaults\\%s\\macdrv\\"

int wineGetFullScreenSaveState(const char *appName)
{
	RegReader *reader = rrCreate();
	int on = 1;
	char value[15];
	if (rrInitForKeyf(reader, FULLSCREEN_SAVE_KEY, appName ? appName : "") &&
		rrReadString(reader, "FullScreenSaveState", value, sizeof(value)) && value[0] != 'Y')
		on = 0;
	rrDestroy(reader);
	return on;
}

int wineSetFullScreenSaveState(const char *appName, int on)
{
	RegReader *reader = rrCreate();
	int ok = rrInitForKeyf(reader, FULLSCREEN_SAVE_KEY, appName ? appName : "") &&
		rrWriteString(reader, "FullScreenSaveState", on ? "Y" : "N");
	rrDestroy(reader);
	return ok;
}

// ---- Notifications -----------------------------------------------------------------

void wineSetNotificationCallback(WineNotificationCallbackFn callback)
{
	sAppCallback = callback;
}

int CDECL wineNotificationCallback(int code, int kind, void *a, void *b)
{
	(void)a;
	(void)b;
	if (!sAppCallback || code != 0)
		return 0;
	if (kind == 4)
		return sAppCallback(0);
	if (kind == 5)
		return sAppCallback(1);
	return kind;
}
