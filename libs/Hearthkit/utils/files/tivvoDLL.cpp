// Source-control client DLL wrapper (minimal; see tivvoDLL.h).
#include "tivvoDLL.h"

#include <windows.h>

#include <string.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "RegistryReader.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "trivia.h"
#include "triviafile.h"
#include "winui.h"
#include "utf8wrappers.h"
#include "autorun.h"

static HMODULE s_module;
static int s_enabled = 1;
static int s_loadTried;
static int s_forced;
static int s_demoMode;
static char *s_testPath;
static CRITICAL_SECTION g_tivvodll_cs;
static volatile int32_t s_lockGuard;

// One resolved-or-not pointer per export, looked up once.
struct TivvoExport {
	const char *name;
	void *fn;
	int looked;
};
enum {
	EX_QueryLastAuthor,
	EX_QueryIsFileMine,
	EX_QueryIsFileLockedByMeOrNew,
	EX_QueryIsFileLatest,
	EX_QueryIsFileLocked,
	EX_QueryUserName,
	EX_QueryAvailable,
	EX_QueryBranchName,
	EX_QueryBranchNumber,
	EX_QueryCoreBranchNumForDir,
	EX_QueryGroupListForUser,
	EX_QueryGroupList,
	EX_QueryFullGroupList,
	EX_QueryFullUserList,
	EX_SetVprintfFunc,
	EX_SetCrashStateFunc,
	EX_SetMemoryAllocators,
	EX_SetAutoTimer,
	EX_DoOperation,
	EX_DoOperations,
	EX_SetDefaultCheckinComment,
	EX_GetErrorString,
	EX_DoCommand,
	EX_BlockFile,
	EX_UnblockFile,
	EX_QueryIsFileBlocked,
	EX_ForceManifest,
	EX_CreateConsoleHidden,
	EX_ForceDirtyBit,
	EX_COUNT
};
static TivvoExport s_exports[EX_COUNT] = {
	{"TivvoQueryLastAuthor", 0, 0},
	{"TivvoQueryIsFileMine", 0, 0},
	{"TivvoQueryIsFileLockedByMeOrNew", 0, 0},
	{"TivvoQueryIsFileLatest", 0, 0},
	{"TivvoQueryIsFileLocked", 0, 0},
	{"TivvoQueryUserName", 0, 0},
	{"TivvoQueryAvailable", 0, 0},
	{"TivvoQueryBranchName", 0, 0},
	{"TivvoQueryBranchNumber", 0, 0},
	{"TivvoQueryCoreBranchNumForDir", 0, 0},
	{"TivvoQueryGroupListForUser", 0, 0},
	{"TivvoQueryGroupList", 0, 0},
	{"TivvoQueryFullGroupList", 0, 0},
	{"TivvoQueryFullUserList", 0, 0},
	{"TivvoSetVprintfFunc", 0, 0},
	{"TivvoSetCrashStateFunc", 0, 0},
	{"TivvoSetMemoryAllocators", 0, 0},
	{"TivvoSetAutoTimer", 0, 0},
	{"TivvoDoOperation", 0, 0},
	{"TivvoDoOperations", 0, 0},
	{"TivvoSetDefaultCheckinComment", 0, 0},
	{"TivvoGetErrorString", 0, 0},
	{"TivvoDoCommand", 0, 0},
	{"TivvoBlockFile", 0, 0},
	{"TivvoUnblockFile", 0, 0},
	{"TivvoQueryIsFileBlocked", 0, 0},
	{"TivvoForceManifest", 0, 0},
	{"TivvoCreateConsoleHidden", 0, 0},
	{"TivvoForceDirtyBit", 0, 0},
};

typedef const char *(__cdecl *TextOfPathFn)(const char *);
typedef int(__cdecl *IntOfPathFn)(const char *);
typedef const char *(__cdecl *TextFn)(void);
typedef int(__cdecl *IntFn)(void);
typedef const char *const *(__cdecl *ListOfTextFn)(const char *);
typedef const char *const *(__cdecl *ListFn)(void);

static const char kFailedToLoad[] = "Failed to load TivvoDLL.DLL";

static void tivvoLockInit(void)
{
	if (onceGuardBegin(&s_lockGuard)) {
		InitializeCriticalSection(&g_tivvodll_cs);
		onceGuardEnd(&s_lockGuard);
	}
}

static int tivvoFileExists(const char *path)
{
	return path && path[0] && GetFileAttributes_UTF8(path) != INVALID_FILE_ATTRIBUTES;
}

// The DLL beside the tool's executable named by a registry value: its
// extension becomes "DLL.dll", then "FDDLL" -> "DLLFD" (and, for the first
// key, "CCDLL" -> "DLLCC").
static int tivvoPathFromRegistry(const char *key, const char *value, int ccToo, char *out, int outSize)
{
	RegReader *rr = rrCreate();
	char exe[MAX_PATH * 2] = "";
	int ok = rrInitForKey(rr, key) && rrReadString(rr, value, exe, sizeof(exe)) && exe[0];
	rrDestroy(rr);
	if (!ok)
		return 0;
	// The shell command form may quote the path and add arguments.
	char *path = exe;
	if (path[0] == '"') {
		path++;
		char *end = strchr(path, '"');
		if (end)
			*end = 0;
	}
	changeFileExt(path, "DLL.dll", out, outSize);
	strReplaceFirstNoCase(out, outSize, "FDDLL", "DLLFD");
	if (ccToo)
		strReplaceFirstNoCase(out, outSize, "CCDLL", "DLLCC");
	return tivvoFileExists(out);
}

// A path the loader takes as it is: from a drive's root, or rooted.
static int tivvoIsRootedPath(const char *path)
{
	if (!path || !path[0])
		return 0;
	if (path[0] == '/' || path[0] == '\\')
		return 1;
	return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':' &&
		(path[2] == '/' || path[2] == '\\');
}

static HMODULE tivvoLoadFrom(const char *path)
{
	// An absolute path only: a bare name would take the default search
	// (working directory and PATH), where anyone may plant a DLL.
	if (!tivvoIsRootedPath(path))
		return NULL;
	return LoadLibrary_UTF8(path);
}

// The profiler zone of an export wrapper, named after it and closed on
// every return (a zone opened while the profiler ran is closed even when it
// stopped meanwhile).
struct TivvoWrapperZone {
	bool open;
	TivvoWrapperZone(const char *name, PerfInfoStaticData *site) : open(PERFINFO_ENABLED_)
	{
		if (open)
			autoTimerStart(name, site);
	}
	~TivvoWrapperZone()
	{
		if (open)
			autoTimerStop();
	}
};
#define TIVVO_WRAPPER_ZONE()                       \
	static PerfInfoStaticData s_wrapperZoneSite; \
	TivvoWrapperZone wrapperZone(__func__, &s_wrapperZoneSite)

// ---- Services handed to the DLL ----------------------------------------------------

// The DLL's blocks are charged to "TivvoDLL_<source file stem>", each name
// booked to the "EngineMisc" budget the first time it is seen.
static StashTable s_budgetNames;
static CRITICAL_SECTION tivvoDLLBudgetMapCS;
static volatile int32_t s_budgetGuard;

static const char *tivvoAllocName(const char *file)
{
	char stem[251] = "";
	getFileNameNoExt(stem, sizeof(stem), file ? file : "unknown");
	char name[270];
	quick_sprintf(name, sizeof(name), "TivvoDLL_%s", stem);
	const char *pooled = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	if (!pooled)
		return "TivvoDLL_unknown";
	if (strcmp(pooled, "cannotLockStringCache") == 0)
		return pooled;
	if (onceGuardBegin(&s_budgetGuard)) {
		InitializeCriticalSection(&tivvoDLLBudgetMapCS);
		s_budgetNames = stashTableCreateAddress(64);
		onceGuardEnd(&s_budgetGuard);
	}
	EnterCriticalSection(&tivvoDLLBudgetMapCS);
	void *known = NULL;
	if (!stashAddressFindPointerFull(s_budgetNames, pooled, &known)) {
		memBudgetAddMapping(pooled, "EngineMisc");
		int remembered = stashAddressAddPointer(s_budgetNames, pooled, (void *)pooled, false);
		HK_CHECK(remembered, "stashAddressAddPointer(tivvoDLLBudgetMap)", NULL);
	}
	LeaveCriticalSection(&tivvoDLLBudgetMapCS);
	return pooled;
}

static void *__cdecl tivvoMalloc(size_t size, const char *file, int line)
{
	return memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, tivvoAllocName(file), line);
}

static void *__cdecl tivvoCalloc(size_t count, size_t size, const char *file, int line)
{
	return memTrackCalloc(count, size, MEMTRACK_BLOCK_ORDINARY, tivvoAllocName(file), line);
}

static void *__cdecl tivvoRealloc(void *block, size_t size, const char *file, int line)
{
	return memTrackRealloc(block, size, MEMTRACK_BLOCK_ORDINARY, tivvoAllocName(file), line);
}

static void __cdecl tivvoFree(void *block)
{
	memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
}

// The DLL's zones keep the DLL's names: each (pooled) name gets a site of
// its own on first use.
static StashTable s_zoneSites;
static CRITICAL_SECTION tivvoDLLZoneSitesCS;
static volatile int32_t s_zoneSitesGuard;

static void __cdecl tivvoTimerStart(const char *name)
{
	if (!PERFINFO_ENABLED_)
		return;
	const char *pooled = allocAddString(name && name[0] ? name : "TivvoDLL");
	if (onceGuardBegin(&s_zoneSitesGuard)) {
		InitializeCriticalSection(&tivvoDLLZoneSitesCS);
		s_zoneSites = stashTableCreateAddress(32);
		onceGuardEnd(&s_zoneSitesGuard);
	}
	EnterCriticalSection(&tivvoDLLZoneSitesCS);
	void *site = NULL;
	if (!stashAddressFindPointerFull(s_zoneSites, pooled, &site)) {
		site = memTrackCalloc(1, sizeof(PerfInfoStaticData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		stashAddressAddPointer(s_zoneSites, pooled, site, false);
	}
	LeaveCriticalSection(&tivvoDLLZoneSitesCS);
	autoTimerStart(pooled, (PerfInfoStaticData *)site);
}

static void __cdecl tivvoTimerStop(void)
{
	PERFINFO_AUTO_STOP();
}

static TivvoAutoTimer s_autoTimer = {tivvoTimerStart, tivvoTimerStop};

static void tivvoDLLLoad(void)
{
	if (s_loadTried)
		return;
	if (!s_forced && !fileDataHoggMissing()) {
		// A production install: source control is never loaded.
		tivvoDLLDisable(1);
		return;
	}
	s_loadTried = 1;
	char path[MAX_PATH * 2] = "";
	if (s_testPath)
		fast_strcat_trunc(path, sizeof(path), s_testPath);
	else if (!tivvoPathFromRegistry("HKEY_LOCAL_MACHINE\\Software\\Veldane\\Tivvo", "Registered", 1, path, sizeof(path)) &&
		!tivvoPathFromRegistry("HKEY_CLASSES_ROOT\\*\\shell\\Tivvo Checkout\\command", "", 0, path, sizeof(path))) {
		// The bare name, searched in the system folder only.
		char *sys = NULL;
		UINT n = GetSystemDirectoryA(path, sizeof(path));
		if (n && n < sizeof(path)) {
			estrPrintf(&sys, "%s\\TivvoDLL.dll", path);
			path[0] = 0;
			fast_strcat_trunc(path, sizeof(path), sys);
		} else {
			path[0] = 0;
		}
		estrDestroy(&sys);
	}
	s_module = tivvoLoadFrom(path);
	static const char kToolsDll[] = "c:/Veldane/tools/bin/TivvoDLL.dll";
	static const char kToolsBin[] = "C:\\Veldane\\tools\\bin";
	// Registered in the user's PATH after this process started: taken from
	// there directly.
	if (!s_module && isDevelopmentMode() && tivvoFileExists(kToolsDll) && userPathContains(kToolsBin) &&
		!processPathContains(kToolsBin))
		s_module = tivvoLoadFrom("C:\\Veldane\\tools\\bin\\TivvoDLL.dll");
	if (!s_module) {
		if (isDevelopmentMode()) {
			printf_timed("TivvoDLL: Failed to load TivvoDLL.dll\n");
			if (!tivvoFileExists(kToolsDll))
				printf_timed("c:/Veldane/tools/bin/TivvoDLL.dll does not exist.\n");
			else if (!userPathContains(kToolsBin))
				printf_timed("C:\\Veldane\\tools\\bin does not exist in the PATH.  Run \"tivvo -register\" to add it.\n");
			else if (processPathContains(kToolsBin))
				printf_timed("Unknown reason why TivvoDLL.dll would fail to load. %s\n", lastWinErrorString());
			else
				printf_timed("C:\\Veldane\\tools\\bin has been added to the path, but this process does not have it.  "
							 "A reboot may be required.\n");
		}
		s_enabled = 0;
		return;
	}
	if (!errorGetPrintOnlyMode())
		printf_timed("Loaded DLL: %s\n", path);
	if ((GetAsyncKeyState(VK_SHIFT) & 0x8000) && (GetAsyncKeyState(VK_CONTROL) & 0x8000)) {
		char name[MAX_PATH] = "";
		GetModuleFileNameA(s_module, name, sizeof(name));
		printf_timed("TivvoDLL Using: %s\n", name);
	}
	// The library's services for the DLL.
	tivvoDLLSetMemoryAllocators(tivvoMalloc, tivvoCalloc, tivvoRealloc, tivvoFree);
	tivvoDLLSetVprintfFunc(vprintf_timed);
	tivvoDLLSetCrashStateFunc(superassertSetInProgress);
	tivvoDLLSetAutoTimer(&s_autoTimer);
}

static void *tivvoExport(int which)
{
	if (!s_loadTried)
		tivvoDLLLoad();
	if (!s_enabled || !s_module)
		return NULL;
	TivvoExport *e = &s_exports[which];
	if (!e->looked) {
		e->fn = (void *)GetProcAddress(s_module, e->name);
		e->looked = 1;
		if (!e->fn)
			printf_timed("TivvoDLL: GetProcAddress failed on %s.\n", e->name);
	}
	if (e->fn)
		tivvoLockInit();
	return e->fn;
}

// The data path resolved for writing (259 characters at most).
static const char *tivvoDataPath(const char *path, char *buf, int size)
{
	buf[0] = 0;
	if (path && path[0])
		fileLocateWrite(path, buf, size);
	return buf;
}

static const char *tivvoCallText(int which, const char *arg, const char *dflt)
{
	TextOfPathFn fn = (TextOfPathFn)tivvoExport(which);
	if (!fn)
		return dflt;
	EnterCriticalSection(&g_tivvodll_cs);
	const char *r = fn(arg);
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

static int tivvoCallInt(int which, const char *arg, int dflt)
{
	IntOfPathFn fn = (IntOfPathFn)tivvoExport(which);
	if (!fn)
		return dflt;
	EnterCriticalSection(&g_tivvodll_cs);
	int r = fn(arg);
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

// Data-path wrappers: the path is resolved only once the export is there, so
// that without the client every query answers its default at once. An empty
// (or emptily resolved) path answers `emptyAnswer` without a call, where one
// is given.
static const char *tivvoCallTextOfData(int which, const char *path, const char *dflt, const char *emptyAnswer)
{
	if ((!path || !path[0]) && emptyAnswer)
		return emptyAnswer;
	if (!tivvoExport(which))
		return dflt;
	char buf[260];
	tivvoDataPath(path, buf, sizeof(buf));
	if (!buf[0] && emptyAnswer)
		return emptyAnswer;
	return tivvoCallText(which, buf, dflt);
}

static int tivvoCallIntOfData(int which, const char *path, int dflt, const int *emptyAnswer)
{
	if ((!path || !path[0]) && emptyAnswer)
		return *emptyAnswer;
	if (!tivvoExport(which))
		return dflt;
	char buf[260];
	tivvoDataPath(path, buf, sizeof(buf));
	if (!buf[0] && emptyAnswer)
		return *emptyAnswer;
	return tivvoCallInt(which, buf, dflt);
}

static char **tivvoCopyList(const char *const *list)
{
	char **out = NULL;
	for (int i = 0; list && list[i]; i++)
		eaPush(&out, strdup(list[i]));
	return out;
}

static char **tivvoCallList(int which, const char *arg, int takesArg)
{
	void *fn = tivvoExport(which);
	if (!fn)
		return NULL;
	EnterCriticalSection(&g_tivvodll_cs);
	const char *const *list = takesArg ? ((ListOfTextFn)fn)(arg) : ((ListFn)fn)();
	char **out = tivvoCopyList(list);
	LeaveCriticalSection(&g_tivvodll_cs);
	return out;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void tivvoDLLDisable(int off)
{
	s_enabled = !off;
	if (off)
		s_loadTried = 1;
	else
		s_forced = 1;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void tivvoDLLDemoMode(int demoMode)
{
	s_demoMode = demoMode ? 1 : 0;
	tivvoDLLDisable(demoMode);
}

int tivvoDLLIsEnabled(void)
{
	if (!s_loadTried)
		tivvoDLLLoad();
	return s_enabled && s_module;
}

int tivvoDLLQueryBranchNumber(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	char buf[260] = "";
	fast_strcat_trunc(buf, sizeof(buf), path ? path : "");
	for (char *p = buf; *p; p++)
		if (*p == '\\')
			*p = '/';
	return tivvoCallInt(EX_QueryBranchNumber, buf, -1);
}

int tivvoDLLQueryCoreBranchNumForDir(const char *dir)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallInt(EX_QueryCoreBranchNumForDir, dir, -2);
}

const char *tivvoDLLQueryBranchName(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallText(EX_QueryBranchName, path, kFailedToLoad);
}

const char *tivvoDLLQueryLastAuthor(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	if (gbDisableLastAuthor)
		return "UNKNOWN";
	return tivvoCallTextOfData(EX_QueryLastAuthor, path, "Source Control not available", "UNKNOWN");
}

int tivvoDLLQueryIsFileMine(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	if (gbDisableLastAuthor)
		return 1;
	static const int kNone = 0;
	return tivvoCallIntOfData(EX_QueryIsFileMine, path, 1, &kNone);
}

int tivvoDLLQueryIsFileLockedByMeOrNew(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallIntOfData(EX_QueryIsFileLockedByMeOrNew, path, 1, NULL);
}

int tivvoDLLQueryIsFileLatest(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallIntOfData(EX_QueryIsFileLatest, path, 1, NULL);
}

const char *tivvoDLLQueryIsFileLocked(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallTextOfData(EX_QueryIsFileLocked, path, kFailedToLoad, NULL);
}

const char *tivvoDLLQueryUserName(void)
{
	TIVVO_WRAPPER_ZONE();
	TextFn fn = (TextFn)tivvoExport(EX_QueryUserName);
	if (!fn)
		return kFailedToLoad;
	EnterCriticalSection(&g_tivvodll_cs);
	const char *r = fn();
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

int tivvoDLLQueryAvailable(void)
{
	TIVVO_WRAPPER_ZONE();
	IntFn fn = (IntFn)tivvoExport(EX_QueryAvailable);
	if (!fn)
		return 0;
	EnterCriticalSection(&g_tivvodll_cs);
	int r = fn();
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

char **tivvoDLLQueryGroupListForUser(const char *user)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallList(EX_QueryGroupListForUser, user, 1);
}

char **tivvoDLLQueryGroupList(void)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallList(EX_QueryGroupList, NULL, 0);
}

char **tivvoDLLQueryFullGroupList(void)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallList(EX_QueryFullGroupList, NULL, 0);
}

char **tivvoDLLQueryFullUserList(void)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallList(EX_QueryFullUserList, NULL, 0);
}

// ---- Services, operations, blocking and switches ------------------------------------

// Calls a setter export under the lock: 1 when it was there.
#define TIVVO_SETTER(which, type, arg)                        \
	do {                                                      \
		void *exported = tivvoExport(which);                  \
		if (!exported)                                        \
			return 0;                                         \
		EnterCriticalSection(&g_tivvodll_cs);                 \
		((void(__cdecl *)(type))exported)(arg);               \
		LeaveCriticalSection(&g_tivvodll_cs);                 \
		return 1;                                             \
	} while (0)

int tivvoDLLSetVprintfFunc(TivvoVprintfFn fn)
{
	TIVVO_WRAPPER_ZONE();
	TIVVO_SETTER(EX_SetVprintfFunc, TivvoVprintfFn, fn);
}

int tivvoDLLSetCrashStateFunc(TivvoCrashStateFn fn)
{
	TIVVO_WRAPPER_ZONE();
	TIVVO_SETTER(EX_SetCrashStateFunc, TivvoCrashStateFn, fn);
}

int tivvoDLLSetAutoTimer(TivvoAutoTimer *timer)
{
	TIVVO_WRAPPER_ZONE();
	TIVVO_SETTER(EX_SetAutoTimer, TivvoAutoTimer *, timer);
}

int tivvoDLLSetMemoryAllocators(TivvoMallocFn mallocFn, TivvoCallocFn callocFn, TivvoReallocFn reallocFn,
	TivvoFreeFn freeFn)
{
	TIVVO_WRAPPER_ZONE();
	void *fn = tivvoExport(EX_SetMemoryAllocators);
	if (!fn)
		return 0;
	EnterCriticalSection(&g_tivvodll_cs);
	((void(__cdecl *)(TivvoMallocFn, TivvoCallocFn, TivvoReallocFn, TivvoFreeFn))fn)(mallocFn, callocFn, reallocFn,
		freeFn);
	LeaveCriticalSection(&g_tivvodll_cs);
	return 1;
}

static int tivvoNoDll(void)
{
	return s_demoMode ? TIVVO_NO_ERROR : TIVVO_ERROR_NO_DLL;
}

// Without the client a check-out only makes the file writable.
static void tivvoCheckoutLocally(const char *located)
{
	if (located && located[0])
		_chmod_UTF8(located, 0x180);
}

int tivvoDLLDoOperation(const char *path, TIVVOOperation op, int flags)
{
	PERFINFO_AUTO_START("tivvoDLLDoOperation");
	char located[260];
	tivvoDataPath(path, located, sizeof(located));
	void *fn = tivvoExport(EX_DoOperation);
	int result;
	if (fn) {
		EnterCriticalSection(&g_tivvodll_cs);
		result = ((int(__cdecl *)(const char *, int, int))fn)(located, (int)op, flags);
		LeaveCriticalSection(&g_tivvodll_cs);
	} else {
		if (op == TIVVO_CHECKOUT)
			tivvoCheckoutLocally(located);
		result = tivvoNoDll();
	}
	PERFINFO_AUTO_STOP();
	return result;
}

int tivvoDLLDoOperationsInitSub(void)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoExport(EX_DoOperations) ? 0 : TIVVO_ERROR_NO_DLL;
}

typedef int(__cdecl *DoOperationsFn)(const char **files, int count, int op, int flags);

int tivvoDLLDoOperations(char **files, TIVVOOperation op, int flags)
{
	int count = eaSize(&files);
	if (!count)
		return 0;
	PERFINFO_AUTO_START("tivvoDLLDoOperations");
	// One group per folder that holds a data directory, and one for the rest.
	char **roots = NULL;
	char ***dirs = fileGetDataDirs();
	for (int i = 0; dirs && i < eaSize(dirs); i++) {
		char root[260] = "";
		fast_strcat_trunc(root, sizeof(root), (*dirs)[i]);
		pathForwardSlashes(root);
		char *slash = strrchr(root, '/');
		if (slash)
			*slash = 0;
		eaPush(&roots, strdup(root));
	}
	int groupCount = eaSize(&roots) + 1;
	char ***groups = (char ***)hkCalloc((size_t)groupCount, sizeof(char **));
	for (int i = 0; i < count; i++) {
		char located[260];
		tivvoDataPath(files[i], located, sizeof(located));
		int g = groupCount - 1;
		for (int r = 0; r < eaSize(&roots); r++)
			if (roots[r][0] && fast_strnicmp(located, roots[r], strlen(roots[r])) == 0) {
				g = r;
				break;
			}
		eaPush(&groups[g], strdup(located));
	}
	int result = 0;
	if (tivvoDLLDoOperationsInitSub() != 0) {
		if (op == TIVVO_CHECKOUT)
			for (int g = 0; g < groupCount; g++)
				for (int i = 0; i < eaSize(&groups[g]); i++)
					tivvoCheckoutLocally(groups[g][i]);
		result = tivvoNoDll();
	} else {
		DoOperationsFn fn = (DoOperationsFn)tivvoExport(EX_DoOperations);
		EnterCriticalSection(&g_tivvodll_cs);
		for (int g = 0; g < groupCount; g++) {
			int n = eaSize(&groups[g]);
			if (!n)
				continue;
			int r = fn((const char **)groups[g], n, (int)op, flags);
			if (r && !result)
				result = r;
		}
		LeaveCriticalSection(&g_tivvodll_cs);
	}
	for (int g = 0; g < groupCount; g++)
		tivvoDLLFreeList(&groups[g]);
	hkFree(groups);
	tivvoDLLFreeList(&roots);
	PERFINFO_AUTO_STOP();
	return result;
}

static void tivvoAddFolderFiles(char ***out, const char *folder)
{
	char located[260];
	tivvoDataPath(folder, located, sizeof(located));
	if (!located[0])
		return;
	char **names = fileScanDirRecurseNames(located, 0x01);
	for (int i = 0; i < eaSize(&names); i++)
		eaPush(out, strdup(names[i]));
	fileScanDirFreeNames(names);
}

int tivvoDLLDoOperationOnFolder(const char *folder, TIVVOOperation op, int flags)
{
	TIVVO_WRAPPER_ZONE();
	char **files = NULL;
	tivvoAddFolderFiles(&files, folder);
	int result = tivvoDLLDoOperations(files, op, flags);
	tivvoDLLFreeList(&files);
	return result;
}

int tivvoDLLDoOperationOnFolders(char **folders, TIVVOOperation op, int flags)
{
	TIVVO_WRAPPER_ZONE();
	char **files = NULL;
	for (int i = 0; i < eaSize(&folders); i++)
		tivvoAddFolderFiles(&files, folders[i]);
	int result = tivvoDLLDoOperations(files, op, flags);
	tivvoDLLFreeList(&files);
	return result;
}

int tivvoDLLSetDefaultCheckinComment(const char *comment)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallInt(EX_SetDefaultCheckinComment, comment, TIVVO_ERROR_NO_DLL);
}

const char *tivvoDLLGetErrorString(TivvoErrorValue error)
{
	TIVVO_WRAPPER_ZONE();
	void *fn = tivvoExport(EX_GetErrorString);
	if (!fn)
		return kFailedToLoad;
	EnterCriticalSection(&g_tivvodll_cs);
	const char *r = ((const char *(__cdecl *)(int))fn)((int)error);
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

int tivvoDLLDoCommand(const char *command)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallInt(EX_DoCommand, command, TIVVO_ERROR_NO_DLL);
}

int tivvoDLLBlockFile(const char *path, const char *reason)
{
	TIVVO_WRAPPER_ZONE();
	void *fn = tivvoExport(EX_BlockFile);
	if (!fn)
		return tivvoNoDll();
	char located[260];
	tivvoDataPath(path, located, sizeof(located));
	EnterCriticalSection(&g_tivvodll_cs);
	int r = ((int(__cdecl *)(const char *, const char *))fn)(located, reason);
	LeaveCriticalSection(&g_tivvodll_cs);
	return r;
}

int tivvoDLLUnblockFile(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	if (!tivvoExport(EX_UnblockFile))
		return tivvoNoDll();
	return tivvoCallIntOfData(EX_UnblockFile, path, TIVVO_ERROR_NO_DLL, NULL);
}

int tivvoDLLQueryIsFileBlocked(const char *path)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallIntOfData(EX_QueryIsFileBlocked, path, 0, NULL);
}

static int tivvoCallFlag(int which, int value, int returnsResult)
{
	void *fn = tivvoExport(which);
	if (!fn)
		return 0;
	EnterCriticalSection(&g_tivvodll_cs);
	int r = ((int(__cdecl *)(int))fn)(value);
	LeaveCriticalSection(&g_tivvodll_cs);
	return returnsResult ? (r != 0) : 1;
}

int tivvoDLLForceManifest(int on)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallFlag(EX_ForceManifest, on, 0);
}

int tivvoDLLCreateConsoleHidden(int on)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallFlag(EX_CreateConsoleHidden, on, 0);
}

int tivvoDLLForceDirtyBit(int value)
{
	TIVVO_WRAPPER_ZONE();
	return tivvoCallFlag(EX_ForceDirtyBit, value, 1);
}

// ---- Patch manifests -----------------------------------------------------------------

static int tivvoManifestNameKept(const char *name)
{
	return strFindNoCaseConst(name, "/bin/") || strFindNoCaseConst(name, "/tmpbin/") ||
		strFindNoCaseConst(name, "/HeatMapTemplates/");
}

// "<name>\t<first> <size> <checksum>"; false for a line of another form.
static int tivvoParseManifestLine(char *line, char **name, uint32_t numbers[3])
{
	char *tab = strchr(line, '\t');
	if (!tab || tab == line)
		return 0;
	*tab = 0;
	*name = line;
	char *p = tab + 1;
	for (int i = 0; i < 3; i++) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (*p < '0' || *p > '9')
			return 0;
		uint32_t v = 0;
		while (*p >= '0' && *p <= '9')
			v = v * 10 + (uint32_t)(*p++ - '0');
		numbers[i] = v;
	}
	return 1;
}

StashTable tivvoLoadPatchManifest(const char *path)
{
	StashTable table = stashTableCreateWithStringKeys(10240, StashDefault);
	char folder[260];
	tivvoDataPath(path, folder, sizeof(folder));
	pathForwardSlashes(folder);
	size_t n = strlen(folder);
	if (n && folder[n - 1] == '/')
		folder[n - 1] = 0;
	const char *colon = strchr(folder, ':');
	if (colon && strchr(colon + 1, ':'))
		return table;
	// The install root: the first folder upwards with patch information.
	char trivia[300];
	for (;;) {
		char dir[300];
		quick_sprintf(trivia, sizeof(trivia), "%s/%s/%s", folder, ".patch", "patch_trivia.txt");
		quick_sprintf(dir, sizeof(dir), "%s/%s/", folder, ".patch");
		char old[310];
		quick_sprintf(old, sizeof(old), "%s.old", trivia);
		if (fileExistsEx(trivia, 0))
			break;
		if (fileExistsEx(old, 0)) {
			fast_strcpy_s(trivia, sizeof(trivia), old);
			break;
		}
		if (dirExists(dir))
			break;
		char *slash = strrchr(folder, '/');
		if (!slash)
			return table;
		*slash = 0;
	}
	HANDLE mutex = triviaAcquireDumbMutex(trivia);
	TriviaList *list = triviaListCreateFromFile(trivia);
	triviaReleaseDumbMutex(mutex);
	char project[260] = "";
	const char *value = list ? triviaListGetValue(list, "PatchProject") : NULL;
	if (value)
		fast_strcat_trunc(project, sizeof(project), value);
	triviaListDestroy(&list);
	if (!project[0])
		return table;
	char manifest[600];
	quick_sprintf(manifest, sizeof(manifest), "%s/.patch/%s.manifest", folder, project);
	FileWrapper *fw = x_fopen(manifest, "rt");
	if (!fw)
		return table;
	char line[1024];
	if (x_fgets(line, sizeof(line), fw)) {
		while (x_fgets(line, sizeof(line), fw)) {
			char *name;
			uint32_t numbers[3];
			if (!tivvoParseManifestLine(line, &name, numbers) || !tivvoManifestNameKept(name))
				continue;
			const char *data = strstr(name, "data/");
			const char *key = allocAddString_dbg(data ? data + 5 : name, 0, 0, 0, __FILE__, __LINE__);
			void *existing = NULL;
			if (!key || stashFindPointerFull(table, key, &existing))
				continue;
			TivvoManifestEntry *e = (TivvoManifestEntry *)hkCalloc(1, sizeof(TivvoManifestEntry));
			e->first = numbers[0];
			e->size = numbers[1];
			e->checksum = numbers[2];
			stashAddPointer(table, key, e, false);
		}
	}
	x_fclose(fw);
	return table;
}

void tivvoDestroyPatchManifest(StashTable table)
{
	if (!table)
		return;
	StashTableIterator it;
	StashElement element;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &element))
		hkFree(stashElementGetPointer(element));
	stashTableDestroy(table);
}

int tivvoManifestFileMatches(StashTable table, const char *path, uint32_t *firstOut)
{
	if (!table || !path)
		return 0;
	char key[260] = "";
	fast_strcat_trunc(key, sizeof(key), path);
	pathForwardSlashes(key);
	pathFixDoubleSlashes(key);
	void *found = NULL;
	if (!stashFindPointerFull(table, key, &found) || !found)
		return 0;
	const TivvoManifestEntry *e = (const TivvoManifestEntry *)found;
	if (firstOut)
		*firstOut = e->first;
	if ((uint32_t)fileSize(key, 0) != e->size)
		return 0;
	char located[260];
	tivvoDataPath(key, located, sizeof(located));
	FileWrapper *fw = x_fopen(located, "rb");
	if (!fw)
		return 0;
	CryptoPP::Weak::MD5 md5;
	unsigned char piece[1024];
	for (;;) {
		size_t got = x_fread(piece, 1, sizeof(piece), fw);
		if (got == 0 || got == (size_t)-1)
			break;
		md5.Update(piece, got);
	}
	x_fclose(fw);
	unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
	md5.Final(digest);
	uint32_t word = (uint32_t)digest[0] | ((uint32_t)digest[1] << 8) | ((uint32_t)digest[2] << 16) |
		((uint32_t)digest[3] << 24);
	return word == e->checksum;
}

void tivvoDLLFreeList(char ***list)
{
	if (!list || !*list)
		return;
	for (int i = 0; i < eaSize(list); i++)
		hkFree((*list)[i]);
	eaDestroy(list);
}

int tivvoDLLQueryFileStatus(const char *path)
{
	const char *author = tivvoDLLQueryLastAuthor(path);
	if (!author || fast_stricmp(author, "UNKNOWN") == 0 || strFindNoCaseConst(author, "Source Control not available"))
		return 0;
	if (fast_stricmp(author, "You have this file checked out") == 0)
		return 1;
	if (fast_stricmp(author, "Not in database") == 0)
		return 3;
	return 2;
}

void tivvoDLLSetPathForTest(const char *path)
{
	if (s_testPath)
		hkFree(s_testPath);
	s_testPath = path ? strdup(path) : NULL;
}

void tivvoDLLResetForTest(void)
{
	if (s_module)
		FreeLibrary(s_module);
	s_module = NULL;
	s_enabled = 1;
	s_loadTried = 0;
	s_forced = 0;
	s_demoMode = 0;
	for (TivvoExport &e : s_exports) {
		e.fn = NULL;
		e.looked = 0;
	}
}
