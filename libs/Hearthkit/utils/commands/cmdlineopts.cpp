// The process command line, the command-line file and option queries.
#include <windows.h>

#include "cmdlineopts.h"
#include "autorun.h"
#include "earray.h"
#include "earraypool.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "utf8.h"
#include "utils.h"

#include <string.h>

// Texts live on the process heap: option queries run before the tracked
// heap's users are set up. A replaced effective text is kept (a caller may
// still read it); it changes only when the command-line file does.
typedef struct CmdLineText {
	struct CmdLineText *older;
	char *fileText; // the file's text and " -CLDupTest", or null
	char text[1];   // the effective command line
} CmdLineText;

static SRWLOCK s_lock = SRWLOCK_INIT;
static volatile int32_t s_convertOnce;
static char *s_processLine; // converted once
static char *s_testLine;    // cmdLineSetForTest
static CmdLineText *s_current;

static char *heapDup(const char *text, size_t len)
{
	char *copy = (char *)HeapAlloc(GetProcessHeap(), 0, len + 1);
	if (copy) {
		memcpy(copy, text, len);
		copy[len] = 0;
	}
	return copy;
}

static void convertProcessLine(void)
{
	if (!onceGuardBegin(&s_convertOnce))
		return;
	const wchar_t *wide = GetCommandLineW();
	int needed = wide ? WideToUTF8StrConvert(wide, NULL, 0) + 1 : 1;
	char *utf8 = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)(needed > 1 ? needed : 1));
	if (utf8) {
		utf8[0] = 0;
		if (needed > 1)
			WideToUTF8StrConvert(wide, utf8, needed);
	}
	s_processLine = utf8;
	onceGuardEnd(&s_convertOnce);
}

void cmdLineSetForTest(const char *commandLine)
{
	AcquireSRWLockExclusive(&s_lock);
	char *old = s_testLine;
	s_testLine = commandLine ? heapDup(commandLine, strlen(commandLine)) : NULL;
	ReleaseSRWLockExclusive(&s_lock);
	if (old)
		HeapFree(GetProcessHeap(), 0, old);
}

// The command-line file's text, CR LF read as LF, with " -CLDupTest"
// appended (process heap); null when the line names no file.
static char *readCommandLineFile(const char *line)
{
	static const char kOption[] = "-CommandLineFile";
	const char *p = strFindNoCase(line, kOption);
	if (!p)
		return NULL;
	p += sizeof(kOption) - 1;
	while (*p == ' ' || *p == '"')
		p++;
	char name[MAX_PATH];
	int n = 0;
	// A relative name is read from the working directory, not located among
	// the data directories: loading those reads the options.
	const char *start = p;
	while (*start && *start != ' ' && *start != '"' && n < (int)sizeof(name) - 1)
		name[n++] = *start++;
	name[n] = 0;
	int relative = n && !fileIsAbsolutePathInternal(name);
	n = 0;
	if (relative) {
		name[n++] = '.';
		name[n++] = '\\';
	}
	for (; *p && *p != ' ' && *p != '"' && n < (int)sizeof(name) - 1; p++)
		name[n++] = *p == '/' ? '\\' : *p;
	name[n] = 0;
	if (relative && n == 2)
		n = 0;
	int len = 0;
	char *data = n ? (char *)fileAlloc(name, &len) : NULL;
	assertmsgf(data, "Someone told us to load our command line from %s, but we can't", relative ? name + 2 : name);
	static const char kDup[] = " -CLDupTest";
	char *text = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)len + sizeof(kDup));
	if (text) {
		int k = 0;
		for (int i = 0; i < len; i++)
			if (!(data[i] == '\r' && i + 1 < len && data[i + 1] == '\n'))
				text[k++] = data[i];
		memcpy(text + k, kDup, sizeof(kDup));
	}
	if (data)
		hkFree(data);
	return text;
}

const char *GetProcessCommandLineUTF8(void)
{
	convertProcessLine();
	AcquireSRWLockExclusive(&s_lock);
	const char *line = s_testLine ? s_testLine : s_processLine ? s_processLine : "";
	char *fileText = readCommandLineFile(line);
	size_t lineLen = strlen(line), fileLen = fileText ? strlen(fileText) : 0;
	size_t total = lineLen + (fileText ? 1 + fileLen : 0);
	CmdLineText *cur = s_current;
	int same = cur && strlen(cur->text) == total && !memcmp(cur->text, line, lineLen) &&
		(fileText ? cur->fileText && !strcmp(cur->fileText, fileText) && cur->text[lineLen] == ' ' : !cur->fileText);
	if (!same) {
		CmdLineText *next = (CmdLineText *)HeapAlloc(GetProcessHeap(), 0, sizeof(CmdLineText) + total);
		if (next) {
			memcpy(next->text, line, lineLen);
			if (fileText) {
				next->text[lineLen] = ' ';
				memcpy(next->text + lineLen + 1, fileText, fileLen);
			}
			next->text[total] = 0;
			next->fileText = fileText;
			next->older = cur;
			s_current = next;
			fileText = NULL; // kept by the record
		}
	}
	if (fileText)
		HeapFree(GetProcessHeap(), 0, fileText);
	const char *result = s_current ? s_current->text : "";
	ReleaseSRWLockExclusive(&s_lock);
	return result;
}

const char *cmdLineGetCommandLineFileText(void)
{
	GetProcessCommandLineUTF8();
	AcquireSRWLockShared(&s_lock);
	const char *text = s_current ? s_current->fileText : NULL;
	ReleaseSRWLockShared(&s_lock);
	return text;
}

// ---- Option queries ------------------------------------------------------------

static int isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position right after the matched option text of occurrence p (an
// occurrence of "-name" or "-?name" counts when white space or the end
// follows it).
static const char *optionEnd(const char *p, size_t optionLen)
{
	const char *end = p + optionLen;
	return !*end || isBlank(*end) ? end : NULL;
}

static int optionValue(const char *name, const char *after, char *buffer, int bufferSize)
{
	if (!buffer || bufferSize <= 0)
		return 1;
	while (isBlank(*after))
		after++;
	// A sign and a digit is a number, not the next option (no command name
	// begins with a digit).
	int number = (*after == '+' || *after == '-') && after[1] >= '0' && after[1] <= '9';
	if (!*after || ((*after == '+' || *after == '-') && !number) || *after == '?') {
		if (bufferSize >= 2) {
			buffer[0] = '1';
			buffer[1] = 0;
		} else
			buffer[0] = 0;
		return 1;
	}
	size_t n = 0;
	while (after[n] && !isBlank(after[n]))
		n++;
	size_t fit = n < (size_t)bufferSize - 1 ? n : (size_t)bufferSize - 1;
	memcpy(buffer, after, fit);
	buffer[fit] = 0;
	if (fit < n)
		Errorf(0, __FILE__, __LINE__, "Command line option -%s: its value of %d characters is cut to \"%s\"", name,
			(int)n, buffer);
	return 1;
}

// "-" + name and "-?" + name, or 0 when the name does not fit.
static int optionForms(const char *name, char *plain, char *quiet, int size)
{
	size_t n = strlen(name);
	if (n + 3 > (size_t)size)
		return 0;
	plain[0] = '-';
	memcpy(plain + 1, name, n + 1);
	quiet[0] = '-';
	quiet[1] = '?';
	memcpy(quiet + 2, name, n + 1);
	return 1;
}

int cmdLineGetOptionValue(const char *name, char *buffer, int bufferSize)
{
	char plain[260], quiet[260];
	if (!name || !name[0] || !optionForms(name, plain, quiet, sizeof(plain)))
		return 0;
	const char *line = GetProcessCommandLineUTF8();
	const char *forms[2] = {plain, quiet};
	for (const char *form : forms) {
		const char *p = strFindNoCase(line, form);
		const char *end = p ? optionEnd(p, strlen(form)) : NULL;
		if (end)
			return optionValue(name, end, buffer, bufferSize);
	}
	return 0;
}

int cmdLineGetOptionValueAt(const char *name, int index, char *buffer, int bufferSize)
{
	char plain[260], quiet[260];
	if (!name || !name[0] || index < 0 || !optionForms(name, plain, quiet, sizeof(plain)))
		return 0;
	if (!index)
		return cmdLineGetOptionValue(name, buffer, bufferSize);
	const char *line = GetProcessCommandLineUTF8();
	size_t plainLen = strlen(plain), quietLen = strlen(quiet);
	for (const char *p = line; *p; p++) {
		const char *end = NULL;
		if (!fast_strnicmp(p, plain, plainLen))
			end = optionEnd(p, plainLen);
		else if (!fast_strnicmp(p, quiet, quietLen))
			end = optionEnd(p, quietLen);
		if (end && index-- == 0)
			return optionValue(name, end, buffer, bufferSize);
	}
	return 0;
}

void cmdLinePushEarlyOptions(void)
{
	char value[64] = "";
	bool pooled = false;
	if (cmdLineGetOptionValue("PoolEArrays", value, (int)sizeof(value)))
		pooled = fastAtoi(value) != 0;
	Earray_SetPooled(pooled ? eaPoolInitSystem : nullptr);
	char special[16] = "0";
	tsmpSetSpecialHeap(cmdLineGetOptionValue("SpecialHeapForTSMPs", special, (int)sizeof(special)) && fastAtoi(special));
}
// Ahead of Earray_InitSystem (rank 10), which starts the array pools.
AUTO_RUN_EARLYINIT(cmdLinePushEarlyOptions, 5);
