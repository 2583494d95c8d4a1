// The console print sink: printf_timed / vprintf_timed, the print hook and
// lock, the console and its redirected form, the copy file with its writer
// thread, and the copies to the machine monitor, debugger, memory log and
// network print target.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "printsink.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "AtExit.h"
#include "MachineMonitorSupport.h"
#include "autorun.h"
#include "cmdparse.h"
#include "estring.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

static uint8_t sbDisablePrintf;
AUTO_CMD_INT(sbDisablePrintf, DisablePrintf) ACMD_COMMENT("Turn off most printing to the console.") ACMD_FLAGS(0x2);

int timeStampAllPrintfs;
AUTO_CMD_INT(timeStampAllPrintfs, TimeStampAllPrintfs) ACMD_FLAGS(0x2);

uint8_t serializePrintf;
AUTO_CMD_INT(serializePrintf, SerializePrintf) ACMD_FLAGS(0x2);

static uint8_t sbUseCRTprintf;
AUTO_CMD_INT(sbUseCRTprintf, useCRTprintf)
	ACMD_COMMENT("NOTE NOTE this is now a dummy function, the actual work is done with a ParseCommandOutOfCommandLine") ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

static VprintfFunc vprintf_func;

static DWORD tls_threadData_index = (DWORD)0xFFFFFFFF;
static volatile int32_t s_tlsGuard;

static CRITICAL_SECTION s_printLock;
static TimerHandle s_printLockTimer = -1;
static volatile int32_t s_printLockGuard;

// Console output: the handle (read once), the use-CRT choice (from the
// command line at the first print, or after the first failed WriteConsole):
// then the formatted text goes to the handle with WriteFile.
static HANDLE s_stdout;
static volatile LONG s_stdoutKnown;
static volatile LONG s_useCRT;
static volatile LONG s_crtChoiceRead;
static uint32_t s_lastStampSecond;

// The copy file.
#define PRINTF_TO_FILE_BLOCK_TEXT 240
typedef struct PrintfToFile_Block {
	SLIST_ENTRY link;
	uint32_t length; // at most 240
	char text[PRINTF_TO_FILE_BLOCK_TEXT];
} PrintfToFile_Block;

ThreadSafeMemoryPool tsmemPoolPrintfToFile_Block;
static FileWrapper *s_copyFile;
static SLIST_HEADER *s_copyList;
static CRITICAL_SECTION s_copyWriteLock; // one taker-and-writer at a time: the thread or a flush
static DWORD s_lastCopyStampMs;
static int s_copyStamped;

// ---------------------------------------------------------------------------
// The thread's scratch string
// ---------------------------------------------------------------------------

// The thread ends: its scratch string goes.
static void printScratchFree(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	char **h = (char **)tlsValue;
	if (!h)
		return;
	threadLocalSet(tls_threadData_index, NULL);
	estrDestroy(h);
	hkFree(h);
}

static char **printScratch(void)
{
	if (tls_threadData_index == (DWORD)0xFFFFFFFF && onceGuardBegin(&s_tlsGuard)) {
		tls_threadData_index = threadLocalAlloc();
		if (tls_threadData_index != (DWORD)0xFFFFFFFF)
			atExitRegister(printScratchFree, NULL, (int)tls_threadData_index);
		onceGuardEnd(&s_tlsGuard);
	}
	assert(tls_threadData_index != ((DWORD)0xFFFFFFFF));
	char **h = (char **)threadLocalGet(tls_threadData_index);
	if (!h) {
		h = (char **)hkCalloc(1, sizeof(char *));
		int tls_success = h && threadLocalSet(tls_threadData_index, h); // also arms the thread's exit
		assert(tls_success);
	}
	return h;
}

// ---------------------------------------------------------------------------
// The print lock
// ---------------------------------------------------------------------------

static void printLockInit(void)
{
	if (onceGuardBegin(&s_printLockGuard)) {
		InitializeCriticalSection(&s_printLock);
		s_printLockTimer = timerAlloc();
		timerPause(s_printLockTimer);
		onceGuardEnd(&s_printLockGuard);
	}
}

static void printLockTake(void)
{
	printLockInit();
	CS_ENTER_TIMED(&s_printLock);
	timerUnpause(s_printLockTimer);
}

static void printLockRelease(void)
{
	timerPause(s_printLockTimer);
	LeaveCriticalSection(&s_printLock);
}

void printfEnterCS(void)
{
	if (serializePrintf)
		printLockTake();
}

void printfLeaveCS(void)
{
	if (serializePrintf)
		printLockRelease();
}

// The seconds spent holding the print lock.
AUTO_COMMAND ACMD_EXTERN_C;
float printf_time(void)
{
	printLockInit();
	return timerElapsed(s_printLockTimer);
}

void printfSetHook(VprintfFunc fn)
{
	if (!HK_CHECK(fn != vprintf_timed, "vprintf_func != vprintf_timed", NULL))
		return;
	vprintf_func = fn;
}

int printfGetDisabled(void)
{
	devassert(sbDisablePrintf == true || sbDisablePrintf == false);
	return sbDisablePrintf;
}

void printfSetDisabled(int bDisable)
{
	devassert(bDisable == true || bDisable == false);
	sbDisablePrintf = (uint8_t)(bDisable != 0);
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

static HANDLE outputHandle(void)
{
	if (!s_stdoutKnown) {
		s_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
		s_stdoutKnown = 1;
	}
	return s_stdout;
}

void printfStdOutReopened(void)
{
	printfSetOutputHandleForTest(nullptr);
}

void printfSetOutputHandleForTest(void *handle)
{
	s_stdout = (HANDLE)handle;
	s_stdoutKnown = handle != nullptr;
	s_useCRT = 0;
	s_crtChoiceRead = 0;
	s_lastStampSecond = 0;
}

int printfWritesToFile(void)
{
	return s_useCRT != 0;
}

static void readCrtChoice(void)
{
	if (s_crtChoiceRead)
		return;
	char value[11] = "";
	if (cmdLineGetOptionValue("useCRTprintf", value, (int)sizeof(value)) && atoi(value))
		s_useCRT = 1;
	s_crtChoiceRead = 1;
}

// The "run-time printf" of this system: the formatted text written as it is
// to the standard-output handle (a format text never reaches the C runtime).
static int writeAsFile(HANDLE out, const char *text, int len)
{
	DWORD written = 0;
	if (!out || out == INVALID_HANDLE_VALUE || len <= 0)
		return 0;
	if (!WriteFile(out, text, (DWORD)len, &written, NULL))
		return 0;
	return (int)written;
}

static int writeConsoleText(const char *text, int len)
{
	HANDLE out = outputHandle();
	if (!out || out == INVALID_HANDLE_VALUE || len <= 0)
		return 0;
	if (!s_useCRT) {
		DWORD written = 0;
		if (WriteConsole_UTF8(out, text, (DWORD)len, &written, NULL))
			return len;
		OutputDebugStringA("WriteConsole() failed, reverting to CRT printf (expected if writing to a pipe).\n");
		s_useCRT = 1;
	}
	return writeAsFile(out, text, len);
}

static void writeTimeStamp(void)
{
	uint32_t now = timeSecondsSince2000();
	if (now == s_lastStampSecond)
		return;
	s_lastStampSecond = now;
	char stamp[32];
	timeMakeLocalDateStringFromSecondsSince2000(stamp, sizeof(stamp), now);
	int attribute = consoleGetColorAttribute();
	consoleSetColor(0, 7);
	HANDLE out = outputHandle();
	writeAsFile(out, stamp, (int)strlen(stamp));
	writeAsFile(out, ": ", 2);
	consoleSetColor(attribute & 15, (attribute >> 4) & 15);
}

// ---------------------------------------------------------------------------
// The copy file
// ---------------------------------------------------------------------------

static void copyQueue(const char *text, uint32_t len)
{
	while (len) {
		uint32_t n = len < PRINTF_TO_FILE_BLOCK_TEXT ? len : PRINTF_TO_FILE_BLOCK_TEXT;
		PrintfToFile_Block *b = (PrintfToFile_Block *)tsmpAlloc(&tsmemPoolPrintfToFile_Block);
		b->length = n;
		memcpy(b->text, text, n);
		InterlockedPushEntrySList(s_copyList, &b->link);
		text += n;
		len -= n;
	}
}

// Takes the whole list and writes it oldest first; false when it was empty.
static int copyWritePending(void)
{
	EnterCriticalSection(&s_copyWriteLock);
	PSLIST_ENTRY e = InterlockedFlushSList(s_copyList);
	if (!e) {
		LeaveCriticalSection(&s_copyWriteLock);
		return 0;
	}
	PSLIST_ENTRY oldest = nullptr; // reverse: the list comes newest first
	while (e) {
		PSLIST_ENTRY next = e->Next;
		e->Next = oldest;
		oldest = e;
		e = next;
	}
	for (e = oldest; e;) {
		PrintfToFile_Block *b = (PrintfToFile_Block *)e;
		e = e->Next;
		if (b->length) {
			DWORD now = timeGetTimeNonZero();
			if (!s_copyStamped || now - s_lastCopyStampMs > 1000) {
				char stamp[32];
				timeMakeLocalDateString(stamp, sizeof(stamp));
				x_fwrite(stamp, 1, strlen(stamp), s_copyFile);
				x_fwrite(": ", 1, 2, s_copyFile);
				s_copyStamped = 1;
				s_lastCopyStampMs = now;
			}
			x_fwrite(b->text, 1, b->length, s_copyFile);
		}
		tsmpFree(&tsmemPoolPrintfToFile_Block, b);
	}
	x_fflush(s_copyFile);
	LeaveCriticalSection(&s_copyWriteLock);
	return 1;
}

static DWORD WINAPI copyFileThread(void *unused)
{
	(void)unused;
	for (;;) {
		if (!copyWritePending())
			Sleep(100);
	}
}

void printfFlushCopyFile(void)
{
	if (s_copyFile)
		copyWritePending();
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void ForkPrintfsToFile(const char *path)
{
	printLockTake();
	if (vprintf_func || !path || !*path) {
		printLockRelease();
		return;
	}
	if (!HK_CHECK(!tsmemPoolPrintfToFile_Block.structSize, "!tsmemPoolPrintfToFile_Block.structSize", "TSMP_CREATE called twice")) {
		printLockRelease();
		return;
	}
	makeDirectoriesForFile(path);
	FileWrapper *f = x_fopen(path, "wb");
	if (f) {
		s_copyList = (SLIST_HEADER *)hkAlignedCalloc(sizeof(SLIST_HEADER), MEMORY_ALLOCATION_ALIGNMENT);
		InitializeSListHead(s_copyList);
		tsmpInit(&tsmemPoolPrintfToFile_Block, 128, sizeof(PrintfToFile_Block), 0, "PrintfToFile_Block", "PrintfToFile_Block");
		InitializeCriticalSection(&s_copyWriteLock);
		s_copyFile = f;
		HANDLE h = CreateThread(NULL, 0, copyFileThread, NULL, 0, NULL);
		if (h)
			CloseHandle(h);
	}
	printLockRelease();
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

static std::atomic<int> s_posColumn, s_posLine;

static void trackPosition(const char *text, uint32_t len)
{
	int column = s_posColumn.load(std::memory_order_relaxed);
	int line = s_posLine.load(std::memory_order_relaxed);
	for (uint32_t i = 0; i < len; i++) {
		if (text[i] == '\n') {
			line++;
			column = 0;
		} else if (text[i] == '\r') {
			column = 0;
		} else {
			column++;
		}
	}
	s_posColumn.store(column, std::memory_order_relaxed);
	s_posLine.store(line, std::memory_order_relaxed);
}

void printfGetPosition(int *column, int *line)
{
	if (column)
		*column = s_posColumn.load(std::memory_order_relaxed);
	if (line)
		*line = s_posLine.load(std::memory_order_relaxed);
}

static int hasNonBlank(const char *text, uint32_t len)
{
	for (uint32_t i = 0; i < len; i++)
		if (text[i] != ' ' && text[i] != '\n')
			return 1;
	return 0;
}

static std::atomic<PrintLinkForwarder> s_linkForwarder;

void printfSetLinkForwarder(PrintLinkForwarder forward) { s_linkForwarder.store(forward, std::memory_order_release); }

int vprintf_timed(const char *format, va_list args)
{
	PERFINFO_AUTO_START("vprintf");
	char **scratch = printScratch();
	va_list copy;
	int r = 0;
	if (vprintf_func) {
		va_copy(copy, args);
		r = vprintf_func(format, copy);
		va_end(copy);
		if (scratch) {
			estrClear(scratch);
			va_copy(copy, args);
			estrConcatfv(scratch, format, copy);
			va_end(copy);
			trackPosition(*scratch ? *scratch : "", estrLength(scratch));
			if (s_copyFile)
				copyQueue(*scratch, estrLength(scratch));
		}
		PERFINFO_AUTO_STOP();
		return r;
	}
	printfEnterCS();
	PERFINFO_AUTO_START("estrConcatfv");
	estrClear(scratch);
	va_copy(copy, args);
	estrConcatfv(scratch, format, copy);
	va_end(copy);
	PERFINFO_AUTO_STOP();
	const char *text = *scratch ? *scratch : "";
	uint32_t len = estrLength(scratch);
	trackPosition(text, len);

	if (MachineMonitor_IsActive())
		MachineMonitor_Print(text, (int)len);
	if (!sbDisablePrintf) {
		readCrtChoice();
		if (timeStampAllPrintfs)
			writeTimeStamp();
		r = writeConsoleText(text, (int)len);
		if (s_copyFile)
			copyQueue(text, len);
	}
	if (IsDebuggerPresent()) {
		PERFINFO_AUTO_START("debug");
		PERFINFO_AUTO_START("OutputDebugString");
		OutputDebugString_UTF8(text);
		PERFINFO_AUTO_STOP();
		PERFINFO_AUTO_STOP();
	}
	if (hasNonBlank(text, len))
		memlog_printf(nullptr, "%s", text);
	PrintLinkForwarder forward = s_linkForwarder.load(std::memory_order_acquire);
	if (forward) {
		va_copy(copy, args);
		forward(format, copy);
		va_end(copy);
	}
	printfLeaveCS();
	PERFINFO_AUTO_STOP();
	return r;
}

int printf_timed(const char *format, ...)
{
	PERFINFO_AUTO_START("printf");
	va_list ap;
	va_start(ap, format);
	int r = vprintf_timed(format, ap);
	va_end(ap);
	PERFINFO_AUTO_STOP();
	return r;
}

int _vscprintf_timed(const char *format, va_list args)
{
	PERFINFO_AUTO_START("_vscprintf");
	printfEnterCS();
	va_list copy;
	va_copy(copy, args);
	int r = quick_vscprintf(format, copy);
	va_end(copy);
	printfLeaveCS();
	PERFINFO_AUTO_STOP();
	return r;
}
