// The failing process's facts (see harvest.h).
#include "harvest.h"

#include <string.h>

#include <windows.h>
#include <tlhelp32.h>

#include "reporteroptions.h"
#include "MachineMonitorSupport.h"
#include "autorun.h"
#include "datavalidation.h"
#include "errornet.h"
#include "errornet_h_ast.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "reportertracker.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "winesupport.h"
#include "memtrack.h"
#include "stashtable.h"
#include "timing.h"
#include "ui.h"
#include "estring.h"
#include "faststring.h"
#include "utf8wrappers.h"

// The address and length of the argument block in the failing process, both decimal: "1245184:300"
// is 300 characters at address 1245184.
char gWqArgs[100];
AUTO_CMD_STRING(gWqArgs, wqArgs);

int gWqProcessId;
// Both option names fill the same variable.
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

// 64 << 20 is 67108864 bytes. The limit is checked before the memory for a string is allocated.
int gHarvestStringCap = 64 << 20;
AUTO_CMD_INT(gHarvestStringCap, HarvestStringCap)
ACMD_COMMENT("Longest string (bytes) a String record of the argument block may name");

// The block is this word followed by records, each after a "|": "I:120:sourcefileline" is an
// integer, "P:address:debugme" a pointer and "S:address:length:key" a string that is fetched from
// the failing process.
#define HARVEST_MARKER "VELDANEERROR"
// Includes the terminating null, so at most 4095 characters of the block are used.
#define HARVEST_BLOCK_SIZE 4096
#define HARVEST_KEY_MAX 1023

// Where answerCrashedProcess writes its answer in the failing process; 0 means the block named no
// such place.
uint64_t gDebugMeAddress;
uint32_t gExceptionInfoAddress;
int gHarvestProductionMode;
int gHarvestAssertMode;
char gHarvestProcessName[260];
// Opened by harvestCrashedProcess; terminateCrashedProcess closes it and sets it to null, which
// later calls take as "already ended".
HANDLE gFailingProcess;

// The table owns its values, which come from hkMalloc: they are freed when a key is stored again
// and when the tables are destroyed.
static StashTable sStrings; // key -> tracked string copy
static StashTable sInts;    // key -> integer

// Case-insensitive strstr.
static char *findNoCase(char *text, const char *word)
{
	size_t n = strlen(word);
	for (char *p = text; *p; p++)
		if (!fast_strnicmp(p, word, n))
			return p;
	return NULL;
}

const char *harvestGetProcessName(void) { return gHarvestProcessName[0] ? gHarvestProcessName : "UNKNOWNEXE"; }

// ---- number and word fields (the block's own parser) ----------------------------

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A signed decimal after optional blanks; false without digits or when it
// does not fit 64 bits.
static bool parseInt64(const char **text, int64_t *out)
{
	// Parsing runs on a copy, so *text moves only when a number was read in full.
	const char *p = *text;
	while (isBlank(*p))
		p++;
	bool negative = false;
	if (*p == '+' || *p == '-')
		negative = *p++ == '-';
	if (*p < '0' || *p > '9')
		return false;
	uint64_t value = 0;
	// A negative number may reach 2^63, one more than the largest positive one.
	const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	for (; *p >= '0' && *p <= '9'; p++) {
		unsigned digit = (unsigned)(*p - '0');
		// Tests the next step before doing it, so value never overflows. With 922337203685477580
		// so far, a digit 7 gives exactly INT64_MAX and passes, while an 8 lowers the right side
		// to 922337203685477579 and is refused.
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
	// A number that fits 64 bits but not 32 has already moved *text; the callers drop the whole
	// record then.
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
	// A longer word is cut, not refused, and key must have room for HARVEST_KEY_MAX + 1 bytes.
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
	// Addresses are parsed as signed numbers, so one in the upper half may arrive negative:
	// -2147479552 is 0xFFFFFFFF80001000 and gives 0x80001000. 0x180001000 has high word 1 and is
	// refused.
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
	// The sum wrapped around, so the range would run past the end of the address space.
	if (end < address)
		return false;
	// Goes from region to region, since a range may span several with different protection. Each
	// query answers for the whole region that contains the address.
	while (address < end) {
		MEMORY_BASIC_INFORMATION info;
		if (!VirtualQueryEx(process, (const void *)address, &info, sizeof(info)))
			return false;
		const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
			PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
		if (info.State != MEM_COMMIT || !(info.Protect & readable) || (info.Protect & PAGE_GUARD))
			return false;
		uintptr_t next = (uintptr_t)info.BaseAddress + info.RegionSize;
		// At the top of the address space the next address can wrap to 0; without this test the
		// loop could start over and never end.
		if (next <= address)
			return false;
		address = next;
	}
	return true;
}

// Reads the string with its terminator, or as much as the buffer holds: a length of 5000 with a
// buffer of 4096 reads 4096 bytes and makes the last one the null. A partial read counts as a
// failure.
bool readRemoteString(HANDLE process, uint64_t address, int length, char *buf, int bufSize)
{
	uintptr_t at;
	if (!process || !address || length < 1 || !buf || bufSize < 1 || !toAddress32(address, &at))
		return false;
	// Widened first, because adding 1 to the largest int would overflow.
	int64_t wanted = (int64_t)length + 1;
	SIZE_T count = (SIZE_T)(wanted < bufSize ? wanted : bufSize);
	SIZE_T got = 0;
	if (!ReadProcessMemory(process, (const void *)at, buf, count, &got) || got != count)
		return false;
	buf[count - 1] = 0;
	return true;
}

// Parses gWqArgs and fetches the block it names. An empty option gives an empty block and true;
// malformed text gives false.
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
	// The string table needs the destructor for its values; the integers are stored in the table
	// itself.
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
	// The old copy must be freed before the table overwrites its pointer, or it would leak. For a
	// repeated key the last record therefore wins.
	if (stashFindPointer(sStrings, key, &old))
		hkFree(old);
	stashAddPointer(sStrings, key, value, true);
}

// One record, the text after its "|". Records that do not parse completely
// are skipped.
static void harvestRecord(HANDLE process, const char *token)
{
	char key[HARVEST_KEY_MAX + 1];
	// For an empty token, as "||" produces, this points past the terminator, but the switch then
	// takes the default and never reads it.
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
		// Pointer records with any other key are dropped.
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
		// The whole range is checked before allocating, so a false length or address in the block
		// costs no memory. The extra byte is the string's terminator.
		if (length < 1 || length > gHarvestStringCap || !toAddress32((uint64_t)address, &at) || !at ||
			!remoteRangeReadable(process, at, (size_t)length + 1))
			break;
		char *value = (char *)hkMalloc((size_t)length + 1);
		if (!value)
			break;
		// The read can still fail after the range check, because the other process may change its
		// memory in between.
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

// Rebuilds both tables, so pointers from an earlier harvestGetString become invalid here. Single
// bad records are skipped, but an unreadable block or a wrong marker gives false.
bool readCrashArguments(HANDLE process)
{
	logLine("Harvesting data from crashed process...");
	destroyTables();
	sStrings = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_ReleaseOnRemove | StashCaseSensitive);
	sInts = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_ReleaseOnRemove | StashCaseSensitive);

	char *path = NULL;
	DWORD n = process ? GetModuleFileNameEx_UTF8(process, NULL, &path) : 0;
	gHarvestProcessName[0] = 0;
	// A path of 260 bytes or more is dropped, not cut, and the name then reads as UNKNOWNEXE.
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
	// Comparing the length as well refuses words that merely begin like the marker. A block with
	// the marker alone is accepted and yields no facts.
	size_t markerLength = bar ? (size_t)(bar - block) : strlen(block);
	if (markerLength != strlen(HARVEST_MARKER) || memcmp(block, HARVEST_MARKER, markerLength))
		return false;
	while (bar) {
		char *token = bar + 1;
		// The next bar is found before the current record is handled and becomes its terminator,
		// so each record is parsed as a string of its own. The last record ends with the block.
		bar = strchr(token, '|');
		if (bar)
			*bar = 0;
		harvestRecord(process, token);
	}
	gHarvestProductionMode = harvestGetInt("productionmode", 0);
	gHarvestAssertMode = harvestGetInt("assertmode", 0);
	return true;
}

// The returned text belongs to the table and must not be freed; it lasts until its key is stored
// again or the tables are destroyed. Without a table the default comes back.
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

// Writes 1 (debug) or 2 (ignore) to the address given by the "debugme" record. Any other action, a
// closed process or a missing address gives false with no write.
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

// ---- the crash report run ------------------------------------------------------------

int gReportMode = REPORT_MODE_CUSTOMER;
volatile bool gProcessDone;
// Set by waitForProgrammer and cleared by programmerAction; volatile makes the waiting loop read
// it again each time round.
volatile bool gWaitingForProgrammer;
volatile bool gReportFinished;
volatile bool gRunClosing;
volatile bool gDumpsBeingWritten;
volatile bool gDumpsWritten;
bool gReportSent;

const char *harvestProcessBaseName(void)
{
	const char *name = harvestGetProcessName();
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			name = p + 1;
	// A path that ends in a separator leaves nothing after it and gets the fallback name.
	return *name ? name : "UNKNOWNEXE";
}

bool isDeveloperMode(void) { return gReportMode == REPORT_MODE_DEVELOPER_CLIENT || gReportMode == REPORT_MODE_DEVELOPER_SERVER; }

bool isCustomerMode(void) { return gReportMode == REPORT_MODE_CUSTOMER; }

bool programmerRequired(void)
{
	int code = gReporterTracker.getResponseCode();
	// Response 3 calls for a programmer in every mode; response 1 does so except on a production
	// server or when the dump flags contain 0x100.
	return code == 3 ||
		(code == 1 && gReportMode != REPORT_MODE_PRODUCTION_SERVER && !(gReporterTracker.getDumpFlags() & 0x100));
}

// Without the 0x4000 bit the program counts as a server, and productionMode picks production or
// developer. With it, developer mode means a client, while in production serverMode decides:
// 0x4001 with productionMode 1 gives the customer mode for serverMode 0 and the production server
// for 1.
int reportModeFor(int assertMode, int productionMode, int serverMode)
{
	if (!assertMode)
		return REPORT_MODE_CUSTOMER;
	if (!(assertMode & 0x4000))
		return productionMode ? REPORT_MODE_PRODUCTION_SERVER : REPORT_MODE_DEVELOPER_SERVER;
	if (!productionMode)
		return REPORT_MODE_DEVELOPER_CLIENT;
	return serverMode ? REPORT_MODE_PRODUCTION_SERVER : REPORT_MODE_CUSTOMER;
}

void chooseReportMode(void)
{
	gReportMode = reportModeFor(gHarvestAssertMode, gHarvestProductionMode, harvestGetInt("servermode", 0));
	// Indexed by the mode, so the lines must stay in the order of the REPORT_MODE_ values.
	static const char *const modeLines[] = {"Mode: Customer", "Mode: Dev Client", "Mode: Dev Server", "Mode: Prod Server"};
	if (gProductionServer) {
		gReportMode = REPORT_MODE_PRODUCTION_SERVER;
		logDetail("Forced Mode: Prod Server");
	} else if (gProgrammerMachine) {
		gReportMode = REPORT_MODE_PRODUCTION_SERVER;
		logDetail("Forced Mode: Prod Server [Programmer]");
	} else {
		logDetail(modeLines[gReportMode]);
	}
}

// Sets the exception mask bits in each thread of the failing process and returns how many threads
// were changed. Threads that cannot be opened or read are passed over.
int maskFloatingPointExceptions(void)
{
	// A thread snapshot covers the whole system whatever process id is given, hence the owner test
	// in the loop.
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return 0;
	int masked = 0;
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
		// Never the calling thread: suspending it would never return.
		if (entry.th32OwnerProcessID != (DWORD)gWqProcessId || entry.th32ThreadID == GetCurrentThreadId())
			continue;
		HANDLE thread =
			OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, entry.th32ThreadID);
		if (!thread)
			continue;
		// The context of a running thread is not reliable, so the thread is stopped first. Every
		// way through the block below reaches ResumeThread.
		SuspendThread(thread);
		CONTEXT context;
		memset(&context, 0, sizeof(context));
		context.ContextFlags = CONTEXT_ALL;
		// A control word of 0 is no x87 state at all (Wine gives none for a
		// thread inside a system call): writing it back would wipe the
		// thread's floating-point registers, so that thread is left alone.
		if (GetThreadContext(thread, &context) && context.FloatSave.ControlWord != 0) {
			// Bits 0 to 4 mask the invalid, denormal, divide-by-zero, overflow and underflow
			// exceptions, so 0x0272 becomes 0x027F; the precision bit stays as it was.
			context.FloatSave.ControlWord |= 0x1F;
			// The extended registers are the FXSAVE image: its x87 control word
			// at 0 and MXCSR at 24.
			uint16_t fcw;
			uint32_t mxcsr;
			memcpy(&fcw, context.ExtendedRegisters, 2);
			memcpy(&mxcsr, context.ExtendedRegisters + 24, 4);
			fcw |= 0x1F;
			// In MXCSR the mask bits are 7 to 12, so this sets all six, precision included.
			mxcsr |= 0x1F80;
			memcpy(context.ExtendedRegisters, &fcw, 2);
			memcpy(context.ExtendedRegisters + 24, &mxcsr, 4);
			// The context carries the x87 control word twice, in FloatSave and in the extended
			// registers; both were changed so that neither brings the old mask back.
			if (SetThreadContext(thread, &context))
				masked++;
		}
		ResumeThread(thread);
		CloseHandle(thread);
	}
	CloseHandle(snapshot);
	return masked;
}

// A manual dump with a process id counts as stalled even when an argument block was given;
// otherwise the lack of both "deferred" and a block decides.
bool isStalledMode(void)
{
	if (gManualDump[0] && gWqProcessId)
		return true;
	return !gDeferred && !gWqArgs[0];
}

// Returns false at once unless a programmer sits at this machine and may be asked. Otherwise it
// blocks until a choice is made or the run closes, and true means the process has been dealt with
// and needs no report.
bool waitForProgrammer(void)
{
	if (gSkipUserInput || isCustomerMode() || !gProgrammerMachine || IgnoreProgrammerMode ||
		harvestGetInt("IsContinuousBuilder", 0) || IsUsingCider())
		return false;
	logHighlight("Programmer; Choose Process Action");
	gWaitingForProgrammer = true;
	while (gWaitingForProgrammer && !gRunClosing)
		SLEEP_TIMED(50);
	return gProcessDone;
}

void programmerAction(int choice)
{
	// On a programmer's machine the choice may come before any dump exists, because
	// waitForProgrammer runs ahead of the report; elsewhere it has to wait for the dumps.
	if (gDumpsBeingWritten || (!gProgrammerMachine && !gDumpsWritten)) {
		logError("Waiting for dumps...");
		return;
	}
	gWaitingForProgrammer = false;
	switch (choice) {
	case 0: answerCrashedProcess(PROGRAMMER_ACTION_DEBUG); break;
	case 1: answerCrashedProcess(PROGRAMMER_ACTION_IGNORE); break;
	case 2: terminateCrashedProcess(2); break;
	default: return; // report: the run goes on
	}
	gProcessDone = true;
	// The developer window then disables its actions and closes the windows.
}

// Flag 2 ends the process whatever else holds. Flag 1 skips the tests of the mode, the programmer
// and the debugger, but still respects leaveCrashesUpForever and the DoNotKill file. With 0 each
// test applies. False means the process was left open.
bool terminateCrashedProcess(int flags)
{
	// A process that is already gone counts as ended, so calling this twice does no harm.
	if (!gFailingProcess || gProcessDone)
		return true;
	logLine("Terminating crashed process...");
	if (!(flags & 2)) {
		if (!(flags & 1)) {
			if (isDeveloperMode())
				return false;
			// Customers skip these two tests: a needed programmer or an attached debugger does not
			// keep their process open.
			if (!isCustomerMode()) {
				if (programmerRequired()) {
					logHighlight("Leaving process open; Programmer required");
					return false;
				}
				if (harvestGetInt("debugger", 0)) {
					logHighlight("Leaving process open; Debugger attached");
					return false;
				}
			}
		}
		if (harvestGetInt("leaveCrashesUpForever", 0)) {
			logHighlight("Leaving process open; LeaveCrashesUpForever set");
			return false;
		}
		if (GetFileAttributes_UTF8(gDoNotKillFile) != INVALID_FILE_ATTRIBUTES) {
			logHighlight("Leaving process open; DoNotKill File Found");
			return false;
		}
	}
	TerminateProcess(gFailingProcess, (UINT)-1);
	CloseHandle(gFailingProcess);
	gFailingProcess = NULL;
	gProcessDone = true;
	return true;
}

char gDoNotKillFile[260] = "c:\\VeldaneErrorDoNotKill.txt";

// ---- the report ----------------------------------------------------------------------------

static char *factCopy(const char *key)
{
	// The report gets a copy of its own, since sendErrorData frees the structure while the table
	// keeps its string. A missing fact stays null.
	const char *value = harvestGetString(key, NULL);
	return value ? StructAllocString(value) : NULL;
}

// Finds the first word of the last line above the totals. In "Foo 12 3\r\n-----\r\nTOTAL:" the
// text is cut at "TOTAL:", at the last dash and at the line break before the dashes, which leaves
// "Foo 12 3" and gives "Foo". Without "TOTAL:" out is empty and the result false.
bool lastMemoryItem(const char *memoryReport, char *out, int outSize)
{
	out[0] = 0;
	if (!memoryReport)
		return false;
	char *copy = NULL;
	estrCopy2(&copy, memoryReport);
	char *total = findNoCase(copy, "TOTAL:");
	bool found = total != NULL;
	if (found) {
		*total = 0;
		if (char *dash = strrchr(copy, '-'))
			*dash = 0;
		if (char *br = strrchr(copy, '\n'))
			*br = 0;
		// A carriage return of that line break goes with it.
		size_t cut = strlen(copy);
		if (cut && copy[cut - 1] == '\r')
			copy[cut - 1] = 0;
		char *line = copy;
		for (char *p = copy; *p; p++)
			if (*p == '\n' || *p == '\r')
				line = p + 1;
		while (*line == ' ' || *line == '\t')
			line++;
		int n = 0;
		while (line[n] && line[n] != ' ' && line[n] != '\t' && line[n] != '\r' && line[n] != '\n' && n < outSize - 1)
			n++;
		memcpy(out, line, (size_t)n);
		out[n] = 0;
	}
	estrDestroy(&copy);
	return found;
}

void fillErrorData(ErrorData *data)
{
	// Zeroing makes each unset string null, which runDataValidation tests for and the final
	// clean-up of the structure relies on.
	memset(data, 0, sizeof(*data));
	data->Type = harvestGetInt("errortype", ERRORDATATYPE_ASSERT);
	data->PlatformName = factCopy("platformname");
	data->ExecutableName = factCopy("executablename");
	data->ProductName = factCopy("productname");
	data->VersionString = factCopy("versionstring");
	data->SVNBranch = factCopy("svnbranch");
	data->Expression = factCopy("expression");
	data->UserWhoGotIt = factCopy("userwhogotit");
	data->ErrorString = factCopy("errortext");
	data->StackData = factCopy("stackdata");
	data->SourceFile = factCopy("sourcefile");
	data->SourceFileLine = harvestGetInt("sourcefileline", 0);
	data->ClientCount = harvestGetInt("clientcount", 0);
	data->Trivia = factCopy("trivia");
	data->ProductionMode = harvestGetInt("productionmode", 0);
	data->ShardInfoString = factCopy("shardinfostring");
	data->AppGlobalType = factCopy("appglobaltype");
	// The id of this reporter; the failing process's id goes into the machine monitor's summary
	// instead.
	data->uWQPId = (int)GetCurrentProcessId();
	const char *memory = harvestGetString("memorydump", NULL);
	if (memory) {
		char item[256];
		lastMemoryItem(memory, item, sizeof(item));
		data->lastMemItem = StructAllocString(item);
		if (gReportMode == REPORT_MODE_PRODUCTION_SERVER) {
			char path[MAX_PATH + 64];
			quick_sprintf(path, sizeof(path), "%s\\%s.T%d.ET%d.memdump.txt", gDumpDir, harvestProcessBaseName(),
				(int)timeSecondsSince2000(), gReporterTracker.getUniqueID());
			makeDirectoriesForFile(path);
			HANDLE f = CreateFile_UTF8(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
			if (f != INVALID_HANDLE_VALUE) {
				DWORD written;
				WriteFile(f, memory, (DWORD)strlen(memory), &written, NULL);
				CloseHandle(f);
			}
		}
	}
	// Has to come after the fields above, because it extends the Trivia and ErrorString already
	// filled in.
	if (harvestGetInt("isvalidationerror", 0))
		runDataValidation(data, NULL, harvestGetString("validationerrorfile", ""));
}

// Adds the file name and the validation lines to Trivia, replacing the old string. Names shorter
// than 2 or longer than 259 characters leave the data unchanged.
void runDataValidation(ErrorData *data, const char *processPath, const char *dataFile)
{
	size_t n = dataFile ? strlen(dataFile) : 0;
	if (n < 2 || n > 259)
		return;
	logLine("Gathering Data Validation Info...");
	char *text = NULL;
	estrCopy2(&text, data->Trivia ? data->Trivia : "");
	size_t len = strlen(text);
	if (len && text[len - 1] != '\n')
		estrConcatf(&text, "\n");
	// An empty text gets its line break too: the line must start a line.
	if (!len)
		estrConcatf(&text, "\n");
	estrConcatf(&text, "ValidationError:Filename %s\n", dataFile);
	bool allGood = false;
	// The text already contains the old trivia, where the request to append the file name is
	// looked for. If the report fails, the Filename line is still kept.
	dataValidationReport(gFailingProcess, processPath, dataFile, &text, &allGood);
	if (data->Trivia)
		StructFreeString(data->Trivia);
	data->Trivia = StructAllocString(text);
	// Set only when the program asked for the name and no archive reported the file bad; the error
	// text then ends with a blank and the file name.
	if (allGood) {
		char *error = NULL;
		estrPrintf(&error, "%s %s", data->ErrorString ? data->ErrorString : "", dataFile);
		if (data->ErrorString)
			StructFreeString(data->ErrorString);
		data->ErrorString = StructAllocString(error);
		estrDestroy(&error);
	}
	estrDestroy(&text);
}

bool sendErrorData(void)
{
	ErrorData data;
	fillErrorData(&data);
	// (The fatal error box and the answer in the windows: crashreport.)
	if (reportsThroughMachineMonitor()) {
		VeldaneError_SummaryForMachineMonitor summary = {};
		summary.CrashedPID = gWqProcessId;
		summary.Data = &data;
		MachineMonitor_SendErrorData(&summary); // queues its own copy
	}
	// The tracker's address comes from the block and must be set before sendError makes contact.
	reporterSetErrorTracker(harvestGetString("errortracker", ""));
	logLine("Communicating with Veldane Razir Oderure...");
	// A report that came back without an id counts as not sent, which puts the run on the failure
	// path.
	bool sent = gReporterTracker.sendError(&data) && gReporterTracker.getUniqueID() != 0;
	// Frees the copies made by fillErrorData; the monitor and the tracker have both finished with
	// the structure by now.
	StructDeInitVoid(parse_ErrorData, &data);
	return sent;
}

void harvestRunResetForTest(void)
{
	gReportMode = REPORT_MODE_CUSTOMER;
	gProcessDone = false;
	gWaitingForProgrammer = false;
	gReportFinished = false;
	gRunClosing = false;
	gReportSent = false;
	// A run that left the process open still holds its handle, so it is closed here before being
	// forgotten.
	if (gFailingProcess)
		CloseHandle(gFailingProcess);
	gFailingProcess = NULL;
}
