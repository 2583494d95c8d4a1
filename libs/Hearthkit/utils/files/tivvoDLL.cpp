// Source-control client DLL wrapper (minimal; see tivvoDLL.h).
#include "tivvoDLL.h"

#include <windows.h>

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "RegistryReader.h"
#include "stringutil.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"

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
	if (!s_module && isDevelopmentMode() && tivvoFileExists("c:/Veldane/tools/bin/TivvoDLL.dll"))
		s_module = tivvoLoadFrom("C:\\Veldane\\tools\\bin\\TivvoDLL.dll");
	if (!s_module) {
		if (isDevelopmentMode()) {
			printf_timed("TivvoDLL: Failed to load TivvoDLL.dll\n");
			if (!tivvoFileExists("c:/Veldane/tools/bin/TivvoDLL.dll"))
				printf_timed("c:/Veldane/tools/bin/TivvoDLL.dll does not exist.\n");
			else
				printf_timed("Unknown reason why TivvoDLL.dll would fail to load. %s\n", lastWinErrorString());
		}
		s_enabled = 0;
		return;
	}
	if (!errorGetPrintOnlyMode())
		printf_timed("Loaded DLL: %s\n", path);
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

void tivvoDLLDisable(int off)
{
	s_enabled = !off;
	if (off)
		s_loadTried = 1;
	else
		s_forced = 1;
}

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
	char buf[260] = "";
	fast_strcat_trunc(buf, sizeof(buf), path ? path : "");
	for (char *p = buf; *p; p++)
		if (*p == '\\')
			*p = '/';
	return tivvoCallInt(EX_QueryBranchNumber, buf, -1);
}

int tivvoDLLQueryCoreBranchNumForDir(const char *dir)
{
	return tivvoCallInt(EX_QueryCoreBranchNumForDir, dir, -2);
}

const char *tivvoDLLQueryBranchName(const char *path)
{
	return tivvoCallText(EX_QueryBranchName, path, kFailedToLoad);
}

const char *tivvoDLLQueryLastAuthor(const char *path)
{
	if (gbDisableLastAuthor)
		return "UNKNOWN";
	return tivvoCallTextOfData(EX_QueryLastAuthor, path, "Source Control not available", "UNKNOWN");
}

int tivvoDLLQueryIsFileMine(const char *path)
{
	if (gbDisableLastAuthor)
		return 1;
	static const int kNone = 0;
	return tivvoCallIntOfData(EX_QueryIsFileMine, path, 1, &kNone);
}

int tivvoDLLQueryIsFileLockedByMeOrNew(const char *path)
{
	return tivvoCallIntOfData(EX_QueryIsFileLockedByMeOrNew, path, 1, NULL);
}

int tivvoDLLQueryIsFileLatest(const char *path)
{
	return tivvoCallIntOfData(EX_QueryIsFileLatest, path, 1, NULL);
}

const char *tivvoDLLQueryIsFileLocked(const char *path)
{
	return tivvoCallTextOfData(EX_QueryIsFileLocked, path, kFailedToLoad, NULL);
}

const char *tivvoDLLQueryUserName(void)
{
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
	return tivvoCallList(EX_QueryGroupListForUser, user, 1);
}

char **tivvoDLLQueryGroupList(void)
{
	return tivvoCallList(EX_QueryGroupList, NULL, 0);
}

char **tivvoDLLQueryFullGroupList(void)
{
	return tivvoCallList(EX_QueryFullGroupList, NULL, 0);
}

char **tivvoDLLQueryFullUserList(void)
{
	return tivvoCallList(EX_QueryFullUserList, NULL, 0);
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
