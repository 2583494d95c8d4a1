// Production mode, the editing and disk-access switches, the tool
// switches and the path tests (the calls into the system are in
// filesystemcalls.cpp).
#include "file.h"

#include <string.h>
#include <windows.h>

#include "autorun.h"
#include "faststring.h"
#include "memtrack.h"
#include "superassert.h"

// Answers whether the program runs in production or development mode and keeps the switches that
// other code reads through small getters. The mode is worked out on the first question and cached;
// the setters that can change the answer put the cache back to -1, so the next question works it
// out anew. The path tests judge a name by its characters, apart from a switch that makes every
// path absolute.
AUTO_MEMBUDGET("EngineMisc");

static int s_allPathsAbsolute, s_noDataDirSearch;

int g_force_production_mode = -1;
// Stays -1 until setProductionModeDefault gives 0 or 1; while it is -1 and nothing is forced, the
// data archive on disk decides.
static int g_production_mode_default = -1;
// The command callback's record types (cmdparse.h); the generated registration
// binds the variable and its callback.
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

// -1 means not worked out yet; otherwise 0 or 1.
static volatile int s_productionModeCached = -1;

// A new value of productionMode clears the cached mode.
void productionModeChanged(Cmd *cmd, CmdContext *cmd_context)
{
	s_productionModeCached = -1;
}
AUTO_CMD_INT(g_force_production_mode, productionMode) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_CALLBACK(productionModeChanged)
	ACMD_COMMENT("Forcing production mode status, usually with -productionMode.\n0: Force production mode off\n1: Force production mode on\n-1: Use default production mode value\n");

// ---- Start-up proof -------------------------------------------------------------

static int sbIsAutoRunWorking;

void fileMarkAutoRunWorking(void)
{
	sbIsAutoRunWorking = 1;
}
AUTO_RUN_FIRST(fileMarkAutoRunWorking, 10);

int fileAutoRunWorking(void)
{
	return sbIsAutoRunWorking;
}

void fileSetAutoRunWorkingForTest(int on)
{
	sbIsAutoRunWorking = on ? 1 : 0;
}

// ---- Editing switches -------------------------------------------------------------
// Command-line only: a caller at run time cannot switch production behaviour.

uint8_t g_fileFixData;
AUTO_CMD_INT(g_fileFixData, fix) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("Selects the fix version of the data files whatever the paths look like");
uint8_t g_hideDevUI;
AUTO_CMD_INT(g_hideDevUI, hideDevUI) ACMD_FLAGS(0x17) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("If set, don't show dev ui (budgets window, etc)\n");
uint8_t g_disableEditors;
AUTO_CMD_INT(g_disableEditors, disableEditors) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("If set, disable editor setup and access\n");

static int s_productionEditMode;


// A request to enable ends as 0 when productionEditAllowed() says no, so a set flag means the
// permission was there when the command ran.
AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void ProductionEdit(uint8_t enable)
{
	s_productionEditMode = productionEditAllowed() ? (enable ? 1 : 0) : 0;
}

int isProductionEditMode(void)
{
	return s_productionEditMode;
}

// Unlike devUINotHidden, this also needs development mode: in production mode it is 0 whatever
// hideDevUI says.
int showDevUI(void)
{
	return isDevelopmentMode() && !g_hideDevUI;
}

int devUINotHidden(void)
{
	return !g_hideDevUI;
}

int editorsManuallyDisabled(void)
{
	return g_disableEditors;
}

void setEditorsManuallyDisabled(int flag)
{
	g_disableEditors = flag ? 1 : 0;
}

// ---- Disk access ------------------------------------------------------------------

uint8_t diskAccessAllowed = 1;
AUTO_CMD_INT(diskAccessAllowed, diskAccessAllowed) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(performance)
	ACMD_COMMENT("Sets a flag saying whether or not disk access should be allowed from the\nprimary thread (for performance debugging)\n");

// One saved value fits, so a push has to be popped before the next push.
static uint8_t g_disk_access_allowed_stack[1];
static int g_disk_access_allowed_stack_depth;
static volatile DWORD s_primaryFileThread;

// Hands back the old value so that the caller can restore it with a second call; the push and pop
// pair keeps it here instead.
int setDiskAccessAllowed(int flag)
{
	int old = diskAccessAllowed;
	diskAccessAllowed = flag ? 1 : 0;
	return old;
}

void pushDiskAccessAllowed(int flag)
{
	int ok = g_disk_access_allowed_stack_depth <
			(int)(sizeof(g_disk_access_allowed_stack) / sizeof((g_disk_access_allowed_stack)[0])) &&
		g_disk_access_allowed_stack_depth >= 0;
	assertmsg(ok, "g_disk_access_allowed_stack_depth < (sizeof(g_disk_access_allowed_stack) / "
				  "sizeof((g_disk_access_allowed_stack)[0])) && g_disk_access_allowed_stack_depth>= 0");
	// With the slot taken, both the switch and the saved value stay as they were.
	if (!ok)
		return;
	g_disk_access_allowed_stack[g_disk_access_allowed_stack_depth++] = diskAccessAllowed;
	diskAccessAllowed = flag ? 1 : 0;
}

void popDiskAccessAllowed(void)
{
	int ok = g_disk_access_allowed_stack_depth <=
			(int)(sizeof(g_disk_access_allowed_stack) / sizeof((g_disk_access_allowed_stack)[0])) &&
		g_disk_access_allowed_stack_depth > 0;
	assertmsg(ok, "g_disk_access_allowed_stack_depth <= (sizeof(g_disk_access_allowed_stack) / "
				  "sizeof((g_disk_access_allowed_stack)[0])) && g_disk_access_allowed_stack_depth > 0");
	if (!ok)
		return;
	// The decrement comes first because depth counts used slots: at depth 1 the value lies in slot
	// 0.
	diskAccessAllowed = g_disk_access_allowed_stack[--g_disk_access_allowed_stack_depth];
}

void fileDiskAccessCheck(void)
{
	// The first thread to get here leaves its id. The plain test saves later calls the interlocked
	// operation, and the exchange against 0 lets one thread win when several arrive together.
	if (!s_primaryFileThread)
		InterlockedCompareExchange((volatile LONG *)&s_primaryFileThread, (LONG)GetCurrentThreadId(), 0);
}

// ---- Path tests ---------------------------------------------------------------------

int fileIsAbsolutePathInternal(const char *path)
{
	// Past this test path[0] is a real character, so path[1] is at worst the terminator and may be
	// read below.
	if (!path || !path[0])
		return 0;
	if (path[1] == ':')
		return 1;
	if (path[0] == '.') {
		// "./a", "../a" and a lone "." (followed by the terminator) are absolute; ".svn/a" falls
		// through and ends as relative.
		unsigned char c = (unsigned char)path[1];
		int alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
		if (!alnum)
			return 1;
	}
	if ((path[0] == '/' && path[1] == '/') || (path[0] == '\\' && path[1] == '\\'))
		return 1;
	return path[0] == '#' || path[0] == '@';
}

// True once start-up step 0 put in the default of an overridable function
// (before that a call through its name is reported).
static bool lateLinkInstalled(const char *name)
{
	const LateLinkInfo *info = lateLinkFind(name);
	return info && info->storedSignature && *info->storedSignature;
}

void DEFAULT_LATELINK_fileHandleRelativePath(const char *path)
{
	(void)path;
}

int fileIsAbsolutePath(const char *path)
{
	if (s_allPathsAbsolute)
		return 1;
	if (fileIsAbsolutePathInternal(path))
		return 1;
	// Looked up on the first call that gets this far and then kept, a null result included. The
	// signature test holds the call back until start-up has filled it in.
	static const LateLinkInfo *sHandler = lateLinkFind("fileHandleRelativePath");
	if (sHandler && sHandler->storedSignature && *sHandler->storedSignature)
		fileHandleRelativePath(path);
	return 0;
}

// ---- Platform ---------------------------------------------------------------------

static const char *s_platformName;

const char *DEFAULT_LATELINK_filePlatformName(void)
{
	return s_platformName;
}

void fileSetPlatformNameForTest(const char *name)
{
	s_platformName = name;
}

const char *filePlatformNameOrDefault(void)
{
	// Before the function is installed the name is read directly, which is also what the default
	// would answer.
	return lateLinkInstalled("filePlatformName") ? filePlatformName() : s_platformName;
}

int fileCalcProductionMode(void)
{
	int mode;
	// The forced value beats the default, and the default beats the disk: with -1 forced and a
	// default of 0 the answer is 0 even where the archive exists.
	if (g_force_production_mode != -1) {
		assert(g_force_production_mode == 0 || g_force_production_mode == 1);
		mode = g_force_production_mode ? 1 : 0;
	} else if (g_production_mode_default == -1) {
		mode = !fileDataHoggMissing();
	} else {
		assert(g_production_mode_default == 0 || g_production_mode_default == 1);
		mode = g_production_mode_default ? 1 : 0;
	}
	s_productionModeCached = mode;
	return mode;
}

int isProductionMode(void)
{
	// Read once into a local: if another thread resets the cache between the test and the return,
	// the caller still gets 0 or 1 and not -1.
	int m = s_productionModeCached;
	if (m < 0)
		m = fileCalcProductionMode();
	return m;
}

int isDevelopmentMode(void)
{
	return !isProductionMode();
}

int isDevelopmentModeInternal(void)
{
	return !isProductionMode();
}

void setProductionModeDefault(int enable)
{
	// The assert rejects -1, so a default once given is not taken back to unset through here.
	assert(enable == 0 || enable == 1);
	g_production_mode_default = enable;
	s_productionModeCached = -1;
}

void fileSetForceProductionMode(int mode)
{
	g_force_production_mode = mode;
	// Without this reset a mode already cached would stay in force and the new setting would go
	// unnoticed.
	s_productionModeCached = -1;
}

int is_pigged_path(const char *path)
{
	if (!path)
		return 0;
	if (path[0] == '#')
		return 1;
	const char *first = strchr(path, ':');
	// No drive letter can come before a leading '.', so one ':' is enough: "./a.hogg:/b" gives 1.
	if (path[0] == '.')
		return first != NULL;
	// The first ':' may belong to a drive: "c:/a.txt" has one and gives 0, "c:/a.hogg:/b" has two
	// and gives 1.
	return first && first != strrchr(path, ':');
}

// ---- Tool switches ----------------------------------------------------------------

void fileSetAllPathsAbsoluteFlag(int on)
{
	// While this is on, fileIsAbsolutePath answers 1 before it looks at the path, even for null.
	s_allPathsAbsolute = on ? 1 : 0;
}

int fileAllPathsAbsolute(void)
{
	return s_allPathsAbsolute;
}

void fileSetGameDataDirSearchDisabledFlag(int off)
{
	s_noDataDirSearch = off ? 1 : 0;
}

int fileGameDataDirSearchDisabled(void)
{
	return s_noDataDirSearch;
}
