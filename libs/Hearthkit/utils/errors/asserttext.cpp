// The assert handler's report text (see asserttext.h).
#include <windows.h>
#include <psapi.h>

#include <string.h>

#include "asserttext.h"

#include "autorun.h"
#include "buildversion.h"
#include "errorprint.h"
#include "memcheck.h"
#include "memtrack.h"
#include "superassert.h"

static char sReportText[SUPERASSERT_REPORT_TEXT_SIZE];
static char sProgramPath[261];
static DWORD sProcessId;
static char sVersionText[512];
static char *sExtraText;
static char *sExtraInfo;

char *superassertReportText(void)
{
	return sReportText;
}

void superassertTextAppend(char *text, size_t size, const char *part)
{
	if (!text || !size || !part)
		return;
	size_t n = strlen(text);
	size_t room = size - 1 - (n < size - 1 ? n : size - 1);
	size_t k = strlen(part);
	if (k > room)
		k = room;
	memcpy(text + n, part, k);
	text[n + k] = 0;
}

static void appendf(char *text, size_t size, size_t partSize, const char *fmt, ...)
{
	char part[1024];
	if (partSize > sizeof(part))
		partSize = sizeof(part);
	va_list ap;
	va_start(ap, fmt);
	errorPrintBuf(part, partSize, fmt, ap);
	va_end(ap);
	superassertTextAppend(text, size, part);
}

// ---- Time --------------------------------------------------------------------------------

void superassertFormatTimeText(char *buf, size_t size, const SYSTEMTIME *t)
{
	static const char days[7][4] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
	static const char months[12][4] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
		"Dec" };
	const char *half = t->wHour >= 12 ? "PM" : "AM";
	int hour = t->wHour;
	if (hour > 12)
		hour -= 12;
	else if (hour == 0)
		hour = 12;
	// The runtime's asctime text with the year replaced at offset 20.
	char asc[32];
	errorPrintBuff(asc, sizeof(asc), "%s %s %02d %02d:%02d:%02d %04d\n", days[t->wDayOfWeek % 7],
		months[(t->wMonth + 11) % 12], t->wDay, hour, t->wMinute, t->wSecond, t->wYear);
	memcpy(asc + 20, half, 3);
	errorPrintBuff(buf, size, "%s", asc);
}

const char *superassertTimeText(void)
{
	static char sTime[100];
	SYSTEMTIME t;
	GetLocalTime(&t);
	superassertFormatTimeText(sTime, sizeof(sTime), &t);
	return sTime;
}

// ---- Program path and shortening ---------------------------------------------------------------

void superassertGetProgramPath(void)
{
	if (!sProgramPath[0]) {
		wchar_t wide[MAX_PATH];
		DWORD n = GetModuleFileNameW(NULL, wide, MAX_PATH);
		char utf8[MAX_PATH * 3];
		if (n && n < MAX_PATH && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), NULL, NULL))
			errorPrintBuff(sProgramPath, sizeof(sProgramPath), "%s", utf8);
		else
			errorPrintBuff(sProgramPath, sizeof(sProgramPath), "%s", "<program name unknown>");
	}
	if (!sProcessId)
		sProcessId = GetCurrentProcessId();
}

const char *superassertProgramPath(void)
{
	superassertGetProgramPath();
	return sProgramPath;
}

static void copyBounded(char *out, size_t size, const char *src, size_t n)
{
	if (!size)
		return;
	if (n > size - 1)
		n = size - 1;
	memcpy(out, src, n);
	out[n] = 0;
}

void superassertShortenProgramPath(char *out, size_t size, const char *path)
{
	size_t len = strlen(path);
	if (len <= 49) {
		copyBounded(out, size, path, len);
		return;
	}
	copyBounded(out, size, "...", 3);
	superassertTextAppend(out, size, path + len - 46);
}

void superassertShortenSourceFile(char *out, size_t size, const char *file)
{
	const int width = 52;
	int len = (int)strlen(file);
	if (len <= width) {
		copyBounded(out, size, file, (size_t)len);
		return;
	}
	int tailAt = 0;
	for (int i = 0; i < len; i++)
		if (file[i] == '\\' || file[i] == '/')
			tailAt = i;
	int tail = len - tailAt; // the separator included; the whole name without one
	int head = len - tail;
	char part[64];
	if (head > 35 && tail < 17) {
		copyBounded(out, size, file, (size_t)(49 - tail));
		superassertTextAppend(out, size, "...");
		superassertTextAppend(out, size, file + tailAt);
	} else if (head < 35) {
		int half = tail / 2;
		// A very long name keeps "..." and its last 49 characters.
		if (half > 49)
			half = 49;
		copyBounded(out, size, file, (size_t)(49 - half));
		superassertTextAppend(out, size, "...");
		superassertTextAppend(out, size, file + len - half);
	} else {
		copyBounded(out, size, file, 32);
		superassertTextAppend(out, size, "...");
		copyBounded(part, sizeof(part), file + tailAt, 7);
		superassertTextAppend(out, size, part);
		superassertTextAppend(out, size, "...");
		superassertTextAppend(out, size, file + len - 7);
	}
}

// ---- Texts set from outside -------------------------------------------------------------------

void superassertSetVersionText(const char *text)
{
	errorPrintBuff(sVersionText, sizeof(sVersionText), "%s", text ? text : "");
}

static void replaceHeapText(char **slot, const char *text)
{
	if (*slot)
		hkFree(*slot);
	*slot = NULL;
	if (text) {
		size_t n = strlen(text);
		*slot = (char *)hkMalloc(n + 1);
		if (*slot)
			memcpy(*slot, text, n + 1);
	}
}

void superassertSetExtraText(const char *text)
{
	replaceHeapText(&sExtraText, text);
}

void superassertSetExtraInfo(const char *text)
{
	replaceHeapText(&sExtraInfo, text);
}

// ---- The report ----------------------------------------------------------------------------------

void superassertLastErrorText(char *out, size_t size, unsigned long code)
{
	wchar_t wide[1000];
	DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, wide, 1000,
		NULL);
	int k = n ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)n, out, (int)size - 1, NULL, NULL) : 0;
	if (k > 0) {
		out[k] = 0;
		return;
	}
	errorPrintBuff(out, size, "Error code: %d\n", (int)code);
}

// Items 2 to 6 of both heads.
static void appendProgramLines(char *text, size_t size)
{
	superassertGetProgramPath();
	char shortPath[64];
	superassertShortenProgramPath(shortPath, sizeof(shortPath), sProgramPath);
	superassertTextAppend(text, size, "Program: ");
	superassertTextAppend(text, size, shortPath);
	superassertTextAppend(text, size, "\n");
	if (sVersionText[0]) {
		superassertTextAppend(text, size, "Version: ");
		superassertTextAppend(text, size, sVersionText);
		superassertTextAppend(text, size, "\n");
	}
	superassertTextAppend(text, size, "SVN Revision: ");
	superassertTextAppend(text, size, getBuildVersionText());
	superassertTextAppend(text, size, "\n");
	appendf(text, size, 100, "%s%s\n", "Time: ", superassertTimeText());
	appendf(text, size, 100, "%s%d\n", "Process ID: ", (int)sProcessId);
}

void superassertBuildAssertHead(char *text, size_t size, const char *expr, const char *msg, const char *file,
	int line)
{
	if (!text || !size)
		return;
	text[0] = 0;
	superassertTextAppend(text, size, "Assertion failed");
	superassertTextAppend(text, size, "\n\n");
	appendProgramLines(text, size);
	char shortFile[64];
	superassertShortenSourceFile(shortFile, sizeof(shortFile), file ? file : "");
	superassertTextAppend(text, size, "File: ");
	superassertTextAppend(text, size, shortFile);
	superassertTextAppend(text, size, "\n");
	appendf(text, size, 32, "Line: %d\n", line);
	superassertTextAppend(text, size, "Expression: ");
	superassertTextAppend(text, size, expr ? expr : "");
	superassertTextAppend(text, size, "\n\n");
	if (msg) {
		superassertTextAppend(text, size, "Error Message: ");
		superassertTextAppend(text, size, msg);
		superassertTextAppend(text, size, "\n");
	}
}

void superassertBuildCrashHead(char *text, size_t size, uint32_t code)
{
	if (!text || !size)
		return;
	text[0] = 0;
	appendf(text, size, 200, "Exception caught: %s\n", getExceptionCodeName(code));
	appendProgramLines(text, size);
	superassertTextAppend(text, size, "\n");
}

static int processTooBigToCheck(void)
{
	PROCESS_MEMORY_COUNTERS counters;
	memset(&counters, 0, sizeof(counters));
	counters.cb = sizeof(counters);
	if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
		return 0;
	// A 32-bit count cannot exceed 4 GiB; the test stands for wider ones.
	uint64_t usage = counters.PagefileUsage;
	return usage > 0xFFFFFFFFull;
}

void superassertAppendExtraInfo(char *text, size_t size)
{
	if (sExtraText) {
		superassertTextAppend(text, size, "\n");
		superassertTextAppend(text, size, sExtraText);
		superassertTextAppend(text, size, "\n");
	}
	if (sExtraInfo) {
		superassertTextAppend(text, size, "\nExtra Info:\n");
		superassertTextAppend(text, size, sExtraInfo);
		superassertTextAppend(text, size, "\n");
	}
	if (processTooBigToCheck())
		superassertTextAppend(text, size, "Heap corruption state unknown; process too big to check\n");
	else if (heapValidateAllReturn())
		superassertTextAppend(text, size, "Heap is NOT corrupted\n");
	else
		superassertTextAppend(text, size, "Heap is CORRUPTED\n");
}

void superassertAppendStackPart(char *text, size_t size, const char *stackText, unsigned long lastError)
{
	superassertTextAppend(text, size, "\n");
	superassertTextAppend(text, size, stackText ? stackText : "");
	superassertTextAppend(text, size, "\n");
	superassertAppendExtraInfo(text, size);
	superassertTextAppend(text, size, "Last windows SYSTEM error: ");
	if (lastError) {
		char err[4096];
		superassertLastErrorText(err, sizeof(err), lastError);
		superassertTextAppend(text, size, err);
	} else {
		superassertTextAppend(text, size, "No windows SYSTEM error code found.\n");
	}
}
