// Bin-file bookkeeping: modes, platform and the touched table.
#include "binning.h"

#include <windows.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "stashtable.h"
#include "stringcache.h"
#include "threadutil.h"
#include "timing.h"

AUTO_MEMBUDGET("EngineMisc");

static int s_makeBinsMode;
static int s_makeBinsModeOn;
static uint8_t s_makeBinsOption;
static int s_makeBinsPlatform = BINPLATFORM_PC;

int binLeaveUntouchedFiles;
AUTO_CMD_INT(binLeaveUntouchedFiles, binLeaveUntouchedFiles) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);

static StashTable s_touched;
static uint32_t s_touchedStart;
static const char *s_nameSpaceFilter;

static volatile int32_t s_touchedLockOnce;
static CRITICAL_SECTION sTouchedOutputFileCS;

void binSetMakeBinsMode(int value)
{
	s_makeBinsMode = value;
	s_makeBinsModeOn = value != 0;
}

int binGetMakeBinsMode(void) { return s_makeBinsMode; }
int binIsMakeBinsMode(void) { return s_makeBinsModeOn; }
void binSetMakeBinsOption(int value) { s_makeBinsOption = (uint8_t)value; }
int binGetMakeBinsOption(void) { return s_makeBinsOption; }

// The platform bin files are made for.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void makeBinsPlatform(const char *pchPlatform)
{
	static const struct {
		const char *name;
		int platform;
	} kPlatforms[] = {{"PC", BINPLATFORM_PC}, {"XBone", BINPLATFORM_XBONE}, {"PS4", BINPLATFORM_PS4}};
	for (const auto &p : kPlatforms)
		if (pchPlatform && !utils_stricmp(pchPlatform, p.name)) {
			s_makeBinsPlatform = p.platform;
			return;
		}
	Errorf(1, __FILE__, __LINE__, "makeBinsPlatform: Unknown platform %s\n", pchPlatform ? pchPlatform : "");
}

int binGetMakeBinsPlatform(void) { return s_makeBinsPlatform; }
void binSetMakeBinsPlatformForTest(int platform) { s_makeBinsPlatform = platform; }

static void lockTouched(void)
{
	if (onceGuardBegin(&s_touchedLockOnce)) {
		InitializeCriticalSection(&sTouchedOutputFileCS);
		onceGuardEnd(&s_touchedLockOnce);
	}
	EnterCriticalSection(&sTouchedOutputFileCS);
}

static void unlockTouched(void) { LeaveCriticalSection(&sTouchedOutputFileCS); }

static const char *relative(const char *path)
{
	while (*path == '/' || *path == '\\')
		path++;
	return path;
}

void binRecordTouchedFile(const char *path)
{
	if (!s_makeBinsModeOn || !path || !path[0])
		return;
	lockTouched();
	if (!s_touched) {
		s_touched = stashTableCreateWithStringKeys(2048, StashDefault);
		s_touchedStart = timeSecondsSince2000();
	}
	const char *pooled = allocAddString(relative(path));
	stashAddPointer(s_touched, pooled, (void *)pooled, false);
	unlockTouched();
}

bool DEFAULT_LATELINK_binNotifyTouchedOutputFile_Multiplexed(const char *path)
{
	(void)path;
	return false;
}

bool binNotifyTouchedOutputFile(const char *path)
{
	// Outside a make-bins run nothing is recorded, and loads may run before
	// the start-up steps register the override's default.
	if (!s_makeBinsModeOn)
		return false;
	if (binNotifyTouchedOutputFile_Multiplexed(path))
		return true;
	binRecordTouchedFile(path);
	return false;
}

int binIsTouchedFile(const char *path)
{
	void *value = NULL;
	return s_touched && path && stashFindPointer(s_touched, relative(path), &value);
}

int binTouchedFileCount(void) { return s_touched ? (int)stashGetCount(s_touched) : 0; }

const char **binTouchedFilesCopy(void)
{
	const char **out = NULL;
	if (!s_touched)
		return NULL;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(s_touched, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&out, (const char *)stashElementGetPointer(e));
	return out;
}

uint32_t binTouchedStartTime(void) { return s_touched ? s_touchedStart : 0; }
void binSetTouchedStartTime(uint32_t seconds) { s_touchedStart = seconds; }

void binClearTouchedFiles(void)
{
	if (s_touched)
		stashTableDestroy(s_touched);
	s_touched = NULL;
	s_touchedStart = 0;
}

void binSetNameSpaceFilter(const char *nameSpace)
{
	s_nameSpaceFilter = nameSpace && nameSpace[0] ? allocAddString(nameSpace) : NULL;
}

const char *binGetNameSpaceFilter(void) { return s_nameSpaceFilter; }

// The commands exist so that the command line accepts them; hearthkitEarlyInit
// reads their values straight from the process command line before step 0.
AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0) ACMD_COMMENT("these commands are redundant");
void leanTargetMode(int on)
{
}

AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0) ACMD_COMMENT("these commands are redundant");
void makeDataBins(int on)
{
}

AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0) ACMD_COMMENT("these commands are redundant");
void makeMapBins(int on)
{
}
