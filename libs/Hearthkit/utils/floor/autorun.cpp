// Start-up state shared by the generated runners of every unit: the step
// counter, the build revision and branch, the early initialisation and the
// start-up trace.
#include "autorun.h"
#include "floorhooks.h"

#include <stdlib.h>
#include <string.h>

#include "superassert.h"

int giCurAutoRunStep;
int gBuildRevision;
int gbLeanTargetMode;
int gbMakeDataBins;
int gbMakeMapBins;

static char sBuildBranch[128];

void RegisterSVNBranch(const char *url)
{
	if (!url || !url[0])
		return;
	if (!sBuildBranch[0]) {
		size_t n = strlen(url);
		if (n > sizeof(sBuildBranch) - 1)
			n = sizeof(sBuildBranch) - 1;
		memcpy(sBuildBranch, url, n);
		sBuildBranch[n] = 0;
		return;
	}
	if (strcmp(url, sBuildBranch) == 0)
		return;
	size_t i = 0;
	while (sBuildBranch[i] && url[i] == sBuildBranch[i])
		i++;
	assertmsgf(i > 0, "Incompatible build branches %s and %s", sBuildBranch, url);
	sBuildBranch[i] = 0;
}

const char *GetSVNBranchString(void)
{
	return sBuildBranch;
}

// The program unit's own branch routine; its generated code stores it from a
// static initializer. Null in a program that is no generated unit.
static void (*spProgramRegisterSVNBranch)(void);

void autoRunSetProgramSVNBranch(void (*registerBranch)(void))
{
	spProgramRegisterSVNBranch = registerBranch;
}

void autoRunRegisterSVNBranches(void)
{
	if (spProgramRegisterSVNBranch)
		spProgramRegisterSVNBranch();
	hearthkitRegisterSVNBranch();
}

// Reads an early option as a decimal integer (an optional sign, then
// digits only); 0 when absent, empty, not a number or out of range. At most
// 100 characters of the value are read.
int autoRunReadEarlyIntOption(const char *name)
{
	char value[102]; // one more than read, to see a value that is too long
	if (!hkFloorHooks.earlyOption(name, value, (int)sizeof(value)) || strlen(value) > 100)
		return 0;
	const char *p = value;
	int negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (!*p)
		return 0;
	long long n = 0;
	for (; *p; p++) {
		if (*p < '0' || *p > '9' || n > 2147483648LL)
			return 0;
		n = n * 10 + (*p - '0');
	}
	if (negative)
		n = -n;
	if (n > 2147483647LL || n < -2147483647LL - 1)
		return 0;
	return (int)n;
}

static int sbEarlyInitDone;

int hearthkitEarlyInitDone(void)
{
	return sbEarlyInitDone;
}

void hearthkitEarlyInit(void)
{
	hearthkitEarlyInitEveryCall();
	if (sbEarlyInitDone)
		return;
	sbEarlyInitDone = 1;
	hearthkitEarlyInitOnce();
	gbLeanTargetMode = autoRunReadEarlyIntOption("leanTargetMode");
	if (gbLeanTargetMode) {
		gbMakeDataBins = 0;
		gbMakeMapBins = 0;
	} else {
		gbMakeDataBins = autoRunReadEarlyIntOption("makeDataBins");
		gbMakeMapBins = autoRunReadEarlyIntOption("makeMapBins");
	}
	hkFloorHooks.setMakeBinsMode(gbMakeDataBins & 0xff);
}

// ---- Trace -------------------------------------------------------------------
// Three units of eight steps fit; a test program unit adds eight more.

#define AUTORUN_TRACE_MAX 64
static AutoRunTraceEntry sTrace[AUTORUN_TRACE_MAX];
static int sTraceCount;

void autoRunTrace(char unit, int step)
{
	if (sTraceCount < AUTORUN_TRACE_MAX) {
		sTrace[sTraceCount].unit = unit;
		sTrace[sTraceCount].step = (int8_t)step;
		sTraceCount++;
	}
}

int autoRunTraceCount(void)
{
	return sTraceCount;
}

const AutoRunTraceEntry *autoRunTraceEntries(void)
{
	return sTrace;
}
