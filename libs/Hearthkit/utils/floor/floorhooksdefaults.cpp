// The floor's upward calls: the table and its floor defaults (see floorhooks.h;
// apart from the header, which includes nothing, so every floor module may
// include it).
#include "floorhooks.h"

#include <windows.h>

#include <string.h>

#include "errorprint.h"
#include "quickprintf.h"
#include "superassert.h"

static void defaultPrintConsole(const char *text)
{
	if (!text || !text[0])
		return;
	DWORD written = 0;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static void defaultErrorv(int report, const char *file, int line, const char *fmt, va_list ap)
{
	(void)report;
	(void)file;
	(void)line;
	char text[1000];
	text[0] = 0;
	if (fmt)
		quick_vsprintf(text, (int)sizeof(text) - 1, fmt, ap);
	size_t n = strlen(text);
	text[n] = '\n';
	text[n + 1] = 0;
	hkFloorHooks.printConsole(text);
}

static void defaultErrorFilenamev(const char *file, int line, const char *datafile, const char *fmt, va_list ap)
{
	(void)datafile;
	defaultErrorv(1, file, line, fmt, ap);
}

static void defaultFatalErrorv(const char *fmt, va_list ap)
{
	char text[1000];
	text[0] = 0;
	if (fmt)
		quick_vsprintf(text, (int)sizeof(text), fmt, ap);
	if (!superassert("0", text, 1, __FILE__, __LINE__))
		superassertDebugBreak();
}

static int defaultNo(void)
{
	return 0;
}

static int defaultYes(void)
{
	return 1;
}

static void defaultNothing(void)
{
}

static void defaultHeapFlags(void *heap)
{
	(void)heap;
}

static void defaultBookSiteFile(const char *file)
{
	(void)file;
}

static const volatile uint32_t sProfilerOff = 0;

static void defaultZoneStart(const char *name, uint32_t *site)
{
	(void)name;
	(void)site;
}

static void defaultZoneDisableRecursion(int *didDisable)
{
	if (didDisable)
		*didDisable = 0;
}

static void defaultZoneEnableRecursion(int didDisable)
{
	(void)didDisable;
}

static int defaultEarlyOption(const char *name, char *buffer, int bufferSize)
{
	(void)name;
	if (buffer && bufferSize > 0)
		buffer[0] = 0;
	return 0;
}

static void defaultSetMakeBinsMode(int value)
{
	(void)value;
}

// Both tables are constant-initialized: the install may run before any
// other constructor.
#define HK_FLOOR_DEFAULTS \
	{ \
		errorPrintBuf, \
		errorPrintAlloc, \
		defaultPrintConsole, \
		defaultErrorv, \
		defaultErrorFilenamev, \
		defaultFatalErrorv, \
		defaultNo, \
		defaultNo, \
		defaultNo, \
		defaultNothing, \
		defaultYes, \
		defaultHeapFlags, \
		defaultBookSiteFile, \
		&sProfilerOff, \
		defaultZoneStart, \
		defaultNothing, \
		defaultZoneDisableRecursion, \
		defaultZoneEnableRecursion, \
		defaultNothing, \
		defaultEarlyOption, \
		defaultSetMakeBinsMode, \
		superassertPlainAssertRoad, \
		superassertPlainCrashRoad, \
	}

const HkFloorHooks hkFloorHookDefaults = HK_FLOOR_DEFAULTS;
HkFloorHooks hkFloorHooks = HK_FLOOR_DEFAULTS;
