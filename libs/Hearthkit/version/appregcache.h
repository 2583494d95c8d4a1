// The product-installation facts kept in the registry: the installed and
// previous versions of a product, the installation directory of the
// application, the patch value and transfer rate, and the executable name.
// Each is read once and cached (see appRegCacheReset).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The application values "PatchValue" and "TransferRate" (empty when
// missing), read at the first call into 1024-byte caches.
const char *regGetPatchValue(void);
const char *regGetTransferRate(void);

// "CurrentVersion" / "LastVersion" of
// "HKEY_CURRENT_USER\SOFTWARE\Veldane\<product>", or null when it cannot be
// read. Read once per product name (asking for another product reads again).
const char *regGetCurrentVersion(const char *product);
const char *regGetLastVersion(const char *product);
// Forgets both version texts.
void appRegCacheReset(void);

// Writes "Installation Directory" (REG_SZ) under the application's key,
// creating the key when needed; a failure is an assertion ("0L == opResult").
void appRegSetInstallDir(const char *dir);
// The application's "Installation Directory", cached once found: null when
// the key had to be created, the value is missing or too long, or it is not
// REG_SZ (such a value is deleted).
const char *appRegGetInstallDir(void);

// The executable name of the application (127 characters at most;
// "GameClient.exe" until set).
void appRegSetExecutableName(const char *name);
const char *appRegGetExecutableName(void);

// 1 when the executable's folder is the installation directory (compared
// without regard to case or slash kind), decided once; 0 without an
// installation directory (then asked again next time).
int appIsRunningFromInstallDir(void);

// Tests: forgets every cached fact.
void appRegCacheResetAllForTest(void);

#ifdef __cplusplus
}
#endif
