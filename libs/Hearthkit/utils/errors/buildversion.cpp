// The build version text and the crash test commands (see buildversion.h).
#include <windows.h>

#include <math.h>
#include <string.h>

#include "buildversion.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "error.h"
#include "errorlogs.h"
#include "errorprint.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "superassert.h"
#include "timedcallback.h"
#include "timing.h"
#include "tivvoDLL.h"


// ---- Build version text ---------------------------------------------------------------------------

static char sVersionText[160];
static char *sEarlyVersionText; // the development form before the data folders are loaded

static BuildVersionHooks sHooks;

void buildVersionSetHooks(const BuildVersionHooks *hooks)
{
	if (hooks)
		sHooks = *hooks;
	else
		memset(&sHooks, 0, sizeof(sHooks));
	sVersionText[0] = 0;
	estrDestroy(&sEarlyVersionText);
}

static int developmentMode(void) { return sHooks.isDevelopmentMode ? sHooks.isDevelopmentMode() : isDevelopmentMode(); }
static int dataDirsLoaded(void) { return sHooks.dataDirsLoaded ? sHooks.dataDirsLoaded() : fileDataDirsLoaded(); }
static int branchNumber(void)
{
	return sHooks.branchNumber ? sHooks.branchNumber() : tivvoDLLQueryBranchNumber(fileDataDir());
}

const char *getBuildVersionText(void)
{
	if (sVersionText[0])
		return sVersionText;
	const char *prod = ProdVersion();
	if (prod && prod[0] && fast_stricmp(prod, "none") != 0) {
		errorPrintBuff(sVersionText, sizeof(sVersionText), "%s", prod);
		return sVersionText;
	}
	autoRunRegisterSVNBranches();
	if (developmentMode()) {
		if (!dataDirsLoaded()) {
			// The long form needs the data folders: this one stays apart so a
			// later call can still make it.
			if (!sEarlyVersionText)
				estrPrintf(&sEarlyVersionText, "%d (%s)", gBuildRevision, GetShortProductName());
			return sEarlyVersionText;
		}
		int branch = branchNumber();
		if (branch != -1) {
			errorPrintBuff(sVersionText, sizeof(sVersionText), "%d (%s %d)", gBuildRevision, GetShortProductName(),
				branch);
			return sVersionText;
		}
	}
	errorPrintBuff(sVersionText, sizeof(sVersionText), "%d", gBuildRevision);
	return sVersionText;
}

const char *getShortBuildVersionText(void)
{
	static char *sShort;
	if (!sShort) {
		const char *full = getBuildVersionText();
		const char *end = strchr(full, '(');
		size_t n = end ? (size_t)(end - full) : strlen(full);
		const char *start = full;
		while (start < full + n && (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n'))
			start++;
		while (n > (size_t)(start - full) &&
			(full[n - 1] == ' ' || full[n - 1] == '\t' || full[n - 1] == '\r' || full[n - 1] == '\n'))
			n--;
		char text[160];
		size_t len = n - (size_t)(start - full);
		if (len > sizeof(text) - 1)
			len = sizeof(text) - 1;
		memcpy(text, start, len);
		text[len] = 0;
		estrCopy2(&sShort, text);
	}
	return sShort;
}

// ---- Commands ---------------------------------------------------------------------------------

static void printText(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = errorPrintAlloc(fmt, ap);
	va_end(ap);
	if (text) {
		printf_timed("%s", text);
		free(text);
	}
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void assertNow(const char *errorString)
{
	if (!superassert("0", errorString, 0, __FILE__, __LINE__))
		DebugBreak();
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void crashNow(void)
{
	// Both operands unknown to the compiler, so the division is done.
	volatile int one = 1, zero = 0;
	volatile int result = one / zero;
	(void)result;
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void crashDivZero(void)
{
	volatile double a = 1.0, b = 0.0;
	double c = a / b;
	printText("%s: Did %f / %f, got %f.\n", "crashDivZero", (double)a, (double)b, c);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void crashInvalidFloat(void)
{
	volatile double a = -1.0;
	double c = sqrt(a);
	printText("%s: Did sqrt(-1), got %f.\n", "crashInvalidFloat", c);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void crashBadThread(void)
{
	DWORD id;
	HANDLE thread = CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(uintptr_t)0xDEADBEEF, NULL, 0, &id);
	if (thread)
		CloseHandle(thread);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void infLoopNow(void)
{
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

static volatile int sRecurseSink;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion" // the stack overflow is the point
static int __attribute__((noinline)) recurseForEver(int depth)
{
	volatile int here = depth;
	sRecurseSink = recurseForEver(here + 1) + here;
	return sRecurseSink;
}
#pragma GCC diagnostic pop

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void infRecurseNow(void)
{
	recurseForEver(0);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void errorfNow(const char *errorString)
{
	Errorf(1, __FILE__, __LINE__, "%s", errorString);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void errorDetailsfNow(const char *errorString, const char *errorDetails)
{
	ErrorDetailsf("%s", errorDetails);
	Errorf(1, __FILE__, __LINE__, "%s", errorString);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void allocNow(int size)
{
	void *kept = malloc(size > 0 ? (size_t)size : 0);
	(void)kept;
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void alertfNow(const char *errorString)
{
	if (!gDisableAlerts)
		Alertf(__FILE__, __LINE__, "%s", errorString);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void allocNowMegs(int size)
{
	for (int i = 0; i < size; i++) {
		void *kept = malloc(1024 * 1024);
		(void)kept;
		printText("Just malloced a meg\n");
	}
}

static volatile int sOverflowSink;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion" // the stack overflow is the point
static void __attribute__((noinline)) takeStack(int bytes)
{
	char *block = (char *)__builtin_alloca(bytes > 0 ? (size_t)bytes : 1);
	block[0] = (char)bytes;
	sOverflowSink = sOverflowSink + block[0];
	takeStack(bytes);
	__asm__ __volatile__("" ::"r"(block) : "memory");
}
#pragma GCC diagnostic pop

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void stackOverflowNow(int iBytesAtATime)
{
	takeStack(iBytesAtATime);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void RAMOverflowNow(int iBytesAtATime)
{
	for (;;) {
		void *kept = malloc(iBytesAtATime > 0 ? (size_t)iBytesAtATime : 1);
		(void)kept;
	}
}

AUTO_COMMAND ACMD_FLAGS(0x4) ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Displays the current build version\n");
const char *version(void)
{
	return getBuildVersionText();
}

static void versionSlowCB(TimedCallback *callback, float elapsedSeconds, void *userData)
{
	CmdSlowReturnInfo *info = (CmdSlowReturnInfo *)userData;
	DoSlowCmdReturn_String(1, getBuildVersionText(), info);
	free(info);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("displays the version a second later, useful for debugging things that depend on slow command return\n");
void VersionSlow(CmdContext *context)
{
	CmdSlowReturnInfo *info = (CmdSlowReturnInfo *)malloc(sizeof(*info));
	if (!info)
		return;
	*info = context->slowReturnInfo;
	context->slowReturnInfo.bDoingSlowReturn |= 1;
	TimedCallback_Run(versionSlowCB, info, 1.0f, "Run:VersionSlowCB");
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void fatalErrorfNow(const char *errorString)
{
	FatalErrorf("%s", errorString);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void fatalErrorDetailsfNow(const char *errorString, const char *detailsString)
{
	ErrorDetailsf("%s", detailsString);
	FatalErrorf("%s", errorString);
}

// The blocks of bigAlloc, last on top.
#define BIG_ALLOC_BYTES 100000000
static void **sBigBlocks;
static int sBigCount, sBigCapacity;

int bigAllocCount(void)
{
	return sBigCount;
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void bigAlloc(void)
{
	void *block = malloc(BIG_ALLOC_BYTES);
	if (!block)
		return;
	if (sBigCount == sBigCapacity) {
		int capacity = sBigCapacity ? sBigCapacity * 2 : 8;
		void **grown = (void **)realloc(sBigBlocks, (size_t)capacity * sizeof(*grown));
		if (!grown) {
			free(block);
			return;
		}
		sBigBlocks = grown;
		sBigCapacity = capacity;
	}
	sBigBlocks[sBigCount++] = block;
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void bigFree(void)
{
	if (sBigCount > 0)
		free(sBigBlocks[--sBigCount]);
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void ErrorFilenamefNow(const char *pFileName, const char *pString)
{
	ErrorFilenamef(__FILE__, __LINE__, pFileName, "%s", pString);
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void ErrorFilenamefNonBlockingNow(const char *pFileName, const char *pString)
{
	ErrorFilenamef_NonBlocking(__FILE__, __LINE__, pFileName, "%s", pString);
}

AUTO_COMMAND;
void WriteStdErr(const char *pStr)
{
	const char *text = pStr ? pStr : "";
	DWORD written = 0;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text) + 1, &written, NULL);
}
