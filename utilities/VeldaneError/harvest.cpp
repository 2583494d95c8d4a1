// The failing process's facts (see harvest.h).
#include "harvest.h"

#include <string.h>

#include "autorun.h"
#include "memtrack.h"
#include "stashtable.h"
#include "timing.h"
#include "ui.h"
#include "estring.h"
#include "utf8wrappers.h"

char gWqArgs[100];
AUTO_CMD_STRING(gWqArgs, wqArgs);

int gWqProcessId;
AUTO_CMD_INT(gWqProcessId, wqProcessId);
AUTO_CMD_INT(gWqProcessId, pid);

int gWqThreadId;
AUTO_CMD_INT(gWqThreadId, wqThreadId);

int gInfo;
AUTO_CMD_INT(gInfo, info);

char gManualDump[512];
AUTO_CMD_STRING(gManualDump, manualDump) ACMD_COMMENT("For stalled processes\n");

uint8_t gXperfMode;
AUTO_CMD_INT(gXperfMode, xperfMode);

int gHarvestStringCap = 64 << 20;
AUTO_CMD_INT(gHarvestStringCap, HarvestStringCap)
ACMD_COMMENT("Longest string (bytes) a String record of the argument block may name");

#define HARVEST_MARKER "VELDANEERROR"
#define HARVEST_BLOCK_SIZE 4096
#define HARVEST_KEY_MAX 1023

uint64_t gDebugMeAddress;
uint32_t gExceptionInfoAddress;
int gHarvestProductionMode;
int gHarvestAssertMode;
char gHarvestProcessName[260];
HANDLE gFailingProcess;

static StashTable sStrings; // key -> tracked string copy
static StashTable sInts;    // key -> integer

const char *harvestGetProcessName(void) { return gHarvestProcessName[0] ? gHarvestProcessName : "UNKNOWNEXE"; }

// ---- number and word fields (the block's own parser) ----------------------------

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A signed decimal after optional blanks; false without digits or when it
// does not fit 64 bits.
static bool parseInt64(const char **text, int64_t *out)
{
	const char *p = *text;
	while (isBlank(*p))
		p++;
	bool negative = false;
	if (*p == '+' || *p == '-')
		negative = *p++ == '-';
	if (*p < '0' || *p > '9')
		return false;
	uint64_t value = 0;
	const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	for (; *p >= '0' && *p <= '9'; p++) {
		unsigned digit = (unsigned)(*p - '0');
		if (value > (limit - digit) / 10)
			return false;
		value = value * 10 + digit;
	}
	*out = negative ? (int64_t)(0 - value) : (int64_t)value;
	*text = p;
	return true;
}

static bool parseInt32(const char **text, int *out)
{
	int64_t value;
	if (!parseInt64(text, &value) || value < INT32_MIN || value > INT32_MAX)
		return false;
	*out = (int)value;
	return true;
}

static bool expectChar(const char **text, char c)
{
	if (**text != c)
		return false;
	(*text)++;
	return true;
}

// A word after optional blanks, cut at HARVEST_KEY_MAX characters; false
// when there is none.
static bool parseKey(const char **text, char *key)
{
	const char *p = *text;
	while (isBlank(*p))
		p++;
	int n = 0;
	while (*p && !isBlank(*p) && n < HARVEST_KEY_MAX)
		key[n++] = *p++;
	key[n] = 0;
	*text = p;
	return n > 0;
}

// A 64-bit address of the block as this 32-bit process's pointer: it must
// be a 32-bit address, sign- or zero-extended.
static bool toAddress32(uint64_t address, uintptr_t *out)
{
	uint32_t high = (uint32_t)(address >> 32);
	uint32_t low = (uint32_t)address;
	if (!(high == 0 || (high == 0xFFFFFFFFu && (low & 0x80000000u))))
		return false;
	*out = (uintptr_t)low;
	return true;
}

// ---- remote reads ----------------------------------------------------------------

// Whether every byte of [address, address + size) is committed readable
// memory of the process.
static bool remoteRangeReadable(HANDLE process, uintptr_t address, size_t size)
{
	uintptr_t end = address + size;
	if (end < address)
		return false;
	while (address < end) {
		MEMORY_BASIC_INFORMATION info;
		if (!VirtualQueryEx(process, (const void *)address, &info, sizeof(info)))
			return false;
		const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
			PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
		if (info.State != MEM_COMMIT || !(info.Protect & readable) || (info.Protect & PAGE_GUARD))
			return false;
		uintptr_t next = (uintptr_t)info.BaseAddress + info.RegionSize;
		if (next <= address)
			return false;
		address = next;
	}
	return true;
}

bool readRemoteString(HANDLE process, uint64_t address, int length, char *buf, int bufSize)
{
	uintptr_t at;
	if (!process || !address || length < 1 || !buf || bufSize < 1 || !toAddress32(address, &at))
		return false;
	int64_t wanted = (int64_t)length + 1;
	SIZE_T count = (SIZE_T)(wanted < bufSize ? wanted : bufSize);
	SIZE_T got = 0;
	if (!ReadProcessMemory(process, (const void *)at, buf, count, &got) || got != count)
		return false;
	buf[count - 1] = 0;
	return true;
}

bool readArgumentBlock(HANDLE process, char *out, int outSize)
{
	if (!out || outSize < 1)
		return false;
	out[0] = 0;
	if (!gWqArgs[0])
		return true;
	const char *p = gWqArgs;
	int64_t address;
	int length;
	if (!parseInt64(&p, &address) || !expectChar(&p, ':') || !parseInt32(&p, &length))
		return false;
	return readRemoteString(process, (uint64_t)address, length, out, outSize);
}

// ---- tables ------------------------------------------------------------------------

static void freeStringValue(void *value) { hkFree(value); }

static void destroyTables(void)
{
	if (sStrings)
		stashTableDestroyEx(sStrings, NULL, freeStringValue);
	if (sInts)
		stashTableDestroy(sInts);
	sStrings = sInts = NULL;
}

void harvestResetForTest(void)
{
	destroyTables();
	gDebugMeAddress = 0;
	gExceptionInfoAddress = 0;
	gHarvestProductionMode = 0;
	gHarvestAssertMode = 0;
	gHarvestProcessName[0] = 0;
}

static void storeString(const char *key, char *value)
{
	void *old;
	if (stashFindPointer(sStrings, key, &old))
		hkFree(old);
	stashAddPointer(sStrings, key, value, true);
}

// One record, the text after its "|". Records that do not parse completely
// are skipped.
static void harvestRecord(HANDLE process, const char *token)
{
	char key[HARVEST_KEY_MAX + 1];
	const char *p = token + 1;
	switch (token[0]) {
	case 'I': {
		int value;
		if (expectChar(&p, ':') && parseInt32(&p, &value) && expectChar(&p, ':') && parseKey(&p, key))
			stashAddInt(sInts, key, value, true);
		break;
	}
	case 'P': {
		int64_t pointer;
		if (!expectChar(&p, ':') || !parseInt64(&p, &pointer) || !expectChar(&p, ':') || !parseKey(&p, key))
			break;
		if (!strcmp(key, "debugme"))
			gDebugMeAddress = (uint64_t)pointer;
		else if (!strcmp(key, "exceptioninfo"))
			gExceptionInfoAddress = (uint32_t)pointer;
		break;
	}
	case 'S': {
		int64_t address;
		int length;
		uintptr_t at;
		if (!expectChar(&p, ':') || !parseInt64(&p, &address) || !expectChar(&p, ':') || !parseInt32(&p, &length) ||
			!expectChar(&p, ':') || !parseKey(&p, key))
			break;
		if (length < 1 || length > gHarvestStringCap || !toAddress32((uint64_t)address, &at) || !at ||
			!remoteRangeReadable(process, at, (size_t)length + 1))
			break;
		char *value = (char *)hkMalloc((size_t)length + 1);
		if (!value)
			break;
		if (!readRemoteString(process, (uint64_t)address, length, value, length + 1)) {
			hkFree(value);
			break;
		}
		value[length] = 0;
		storeString(key, value);
		break;
	}
	default: break;
	}
}

bool readCrashArguments(HANDLE process)
{
	logLine("Harvesting data from crashed process...");
	destroyTables();
	sStrings = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_ReleaseOnRemove | StashCaseSensitive);
	sInts = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_ReleaseOnRemove | StashCaseSensitive);

	char *path = NULL;
	DWORD n = process ? GetModuleFileNameEx_UTF8(process, NULL, &path) : 0;
	gHarvestProcessName[0] = 0;
	if (n > 0 && path && strlen(path) < sizeof(gHarvestProcessName))
		strcpy(gHarvestProcessName, path);
	estrDestroy(&path);
	if (!gHarvestProcessName[0])
		logError("Couldn't detect process name, using UNKNOWNEXE\n");

	static char block[HARVEST_BLOCK_SIZE];
	if (!readArgumentBlock(process, block, HARVEST_BLOCK_SIZE)) {
		printf_timed("Failed to read arguments!\n");
		return false;
	}
	// The first token must be the marker word exactly.
	char *bar = strchr(block, '|');
	size_t markerLength = bar ? (size_t)(bar - block) : strlen(block);
	if (markerLength != strlen(HARVEST_MARKER) || memcmp(block, HARVEST_MARKER, markerLength))
		return false;
	while (bar) {
		char *token = bar + 1;
		bar = strchr(token, '|');
		if (bar)
			*bar = 0;
		harvestRecord(process, token);
	}
	gHarvestProductionMode = harvestGetInt("productionmode", 0);
	gHarvestAssertMode = harvestGetInt("assertmode", 0);
	return true;
}

const char *harvestGetString(const char *key, const char *defaultValue)
{
	void *value;
	if (key && sStrings && stashFindPointer(sStrings, key, &value))
		return (const char *)value;
	return defaultValue;
}

int harvestGetInt(const char *key, int defaultValue)
{
	int value;
	if (key && sInts && stashFindInt(sInts, key, &value))
		return value;
	return defaultValue;
}

bool answerCrashedProcess(ProgrammerAction action)
{
	uint32_t word;
	if (action == PROGRAMMER_ACTION_DEBUG)
		word = 1;
	else if (action == PROGRAMMER_ACTION_IGNORE)
		word = 2;
	else
		return false;
	uintptr_t at;
	if (!gFailingProcess || !gDebugMeAddress)
		return false;
	SIZE_T written = 0;
	if (!toAddress32(gDebugMeAddress, &at) ||
		!WriteProcessMemory(gFailingProcess, (void *)at, &word, sizeof(word), &written) || written != sizeof(word)) {
		logError("Failed to debug process!");
		return false;
	}
	return true;
}

// ---- the crash report run (minimal) ----------------------------------------------

int gReportMode = REPORT_MODE_CUSTOMER;
static bool sProcessDone;

bool harvestCrashedProcess(void)
{
	if (!gWqArgs[0]) {
		logError("Did not receive argument address.");
		return false;
	}
	if (!gWqProcessId) {
		logError("No process ID specified.");
		return false;
	}
	logLine("Attaching to crashed process...");
	gFailingProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
			PROCESS_VM_OPERATION | PROCESS_TERMINATE,
		FALSE, (DWORD)gWqProcessId);
	if (!gFailingProcess) {
		printf_timed("Couldn't open process PID %d for read!\n", gWqProcessId);
		return false;
	}
	return readCrashArguments(gFailingProcess);
}

bool terminateCrashedProcess(int flags)
{
	if (!gFailingProcess || sProcessDone)
		return true;
	logLine("Terminating crashed process...");
	if (!(flags & 2)) {
		if (harvestGetInt("leaveCrashesUpForever", 0)) {
			logHighlight("Leaving process open; LeaveCrashesUpForever set");
			return false;
		}
		if (GetFileAttributes_UTF8("c:\\VeldaneErrorDoNotKill.txt") != INVALID_FILE_ATTRIBUTES) {
			logHighlight("Leaving process open; DoNotKill File Found");
			return false;
		}
	}
	TerminateProcess(gFailingProcess, (UINT)-1);
	CloseHandle(gFailingProcess);
	gFailingProcess = NULL;
	sProcessDone = true;
	return true;
}
