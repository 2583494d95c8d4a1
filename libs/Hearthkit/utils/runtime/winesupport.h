// The porting layer (a Wine-based layer that runs the program on another
// operating system): run-time detection, its versions and platform facts,
// and the few window requests forwarded to it.
//
// Nothing is linked against the layer. Its exports are looked up once in
// the already loaded ntdll.dll and user32.dll with GetProcAddress; a missing
// export makes its wrapper do nothing and return false, 0 or null.
#pragma once

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- The layer's exports --------------------------------------------------------

// The function the layer calls with its notifications (code, kind, two
// further arguments).
typedef int(CDECL *TGNotificationCallbackFn)(int code, int kind, void *a, void *b);

// One pointer per export, null when the export is missing.
typedef struct WinePlatformExports {
	// ntdll.dll
	const char *(CDECL *wine_get_version)(void);
	BOOL(CDECL *IsTransgaming)(void);
	const char *(CDECL *TGGetOS)(void);
	BOOL(CDECL *TGGetVersion)(char *buffer, int size);
	BOOL(CDECL *TGMACOSGetVersion)(long *major, long *minor, long *revision);
	BOOL(CDECL *TGMACOSGetBundleIdentifier)(char *buffer, int size);
	int(CDECL *TGDumpExceptionInfo)(void *a, void *b, void *c);
	int(CDECL *TGGenerateVMMap)(uintptr_t target, uint8_t flag);
	// user32.dll
	void(CDECL *TGSetFullscreen)(uint8_t on);
	uint8_t(CDECL *TGIsFullscreen)(void);
	uint8_t(CDECL *TGMinimizeApp)(void);
	void(CDECL *TGStartFullscreen)(uint8_t on);
	void(CDECL *TGRegisterNotificationCallback)(int zero1, TGNotificationCallbackFn callback, int zero2);
	// user32.dll: the layer's simple dialog (the reporter's window under the
	// layer); items are the layer's numbers.
	void *(CDECL *TGDlgCreate)(int width, int a, int b);
	int(CDECL *TGDlgAddTextA)(void *dialog, const char *text, int kind);
	int(CDECL *TGDlgAddProgressBar)(void *dialog, int percent);
	int(CDECL *TGDlgAddButtonA)(void *dialog, const char *text, void(CDECL *callback)(void *), void *userData);
	int(CDECL *TGDlgDisplay)(void *dialog, uint32_t flags);
	int(CDECL *TGDlgProcess)(void *dialog);
	int(CDECL *TGDlgUpdateTextA)(void *dialog, int item, const char *text);
	int(CDECL *TGDlgSetProgressBarValue)(void *dialog, int item, int percent);
	void(CDECL *TGDlgDestroy)(void *dialog);
} WinePlatformExports;

// The exports found by wineSupportInit (runs it first).
const WinePlatformExports *wineSupportExports(void);

// ---- Settings ---------------------------------------------------------------------

// Settable "fakeWineVersion": a non-empty text is reported as the platform
// version. Settable "fakeTransgaming": non-zero makes IsUsingCider true.
extern char fakeWineVersion[64];
extern int fakeTransgaming;

// ---- Detection and versions ---------------------------------------------------------

// Looks the exports up once (later calls return at once), registers
// wineNotificationCallback with the layer when it offers the registration.
// Runs in start-up step 4.
void wineSupportInit(void);
// True with fakeTransgaming set; otherwise the layer's own answer, asked once
// (false when the export is missing).
int IsUsingCider(void);
// The platform version: fakeWineVersion when set; "1.5.13" under the layer;
// Wine's own version text; null on plain Windows.
const char *winePlatformVersion(void);
// The first three numbers of winePlatformVersion (missing ones 0); 0 when
// there is no version, else 1.
int winePlatformVersionNumbers(int *major, int *minor, int *patch);
// True when the platform version is not below major.minor.patch (false on
// plain Windows).
int winePlatformVersionAtLeast(int major, int minor, int patch);

// ---- The layer's facts and requests (each nothing or false off the layer) --------

// "OS:\"..\" CiderBuildNumber:\"..\" MacOSVersion:a.b.c BundleIdentifier:.. "
// with the parts whose exports exist; built once. Null off the layer.
const char *tgGetPlatformInfo(void);
// The layer's build text into buffer (size bytes, always terminated).
int tgGetVersion(char *buffer, int size);
// Full-screen query and set (serialised), and minimise. wineSupportInit must
// have run (asserted).
int tgIsFullscreen(void);
int tgSetFullscreen(int on);
int tgMinimizeApp(void);
// Forwarded unchanged; the export's result, else 0.
int tgDumpExceptionInfo(void *a, void *b, void *c);
int tgGenerateVMMap(uintptr_t target, uint8_t flag);
// Command "transgamingStartFullscreen": asks the layer to start full-screen.
void transgamingStartFullscreen(uint8_t on);

// The value "FullScreenSaveState" of
// "HKEY_LOCAL_MACHINE\Software\Wine\Wine\AppDefaults\<app>\macdrv\": get is
// true unless the value reads and does not begin with 'Y'; set writes "Y" or
// "N". Set returns 1 when the value was written.
int wineGetFullScreenSaveState(const char *appName);
int wineSetFullScreenSaveState(const char *appName, int on);

// ---- Notifications ------------------------------------------------------------------

// The application's full-screen notification: called with 1 when the layer
// minimised the application, 0 when it restored it.
typedef int (*WineNotificationCallbackFn)(uint8_t minimised);
void wineSetNotificationCallback(WineNotificationCallbackFn callback);
// What the layer calls: 0 without an application callback or with a non-zero
// code; kind 4 calls the callback with 0 and kind 5 with 1 (its result is
// returned); any other kind is returned as it is.
int CDECL wineNotificationCallback(int code, int kind, void *a, void *b);

// ---- Tests ---------------------------------------------------------------------------

// Replaces the export lookup (null: GetProcAddress in the loaded module) and
// forgets everything found and cached, so that the next query looks again.
// A lookup that finds nothing is plain Windows.
typedef FARPROC (*WineExportLookupFn)(const char *module, const char *name);
void wineSupportSetLookupForTest(WineExportLookupFn lookup);

#ifdef __cplusplus
}
#endif
