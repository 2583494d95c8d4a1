// Start-up state shared by the generated runners of every unit: the step
// counter, the build revision and branch, the early initialisation and the
// start-up trace.
#include "autorun.h"
#include "cmdparse.h"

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

// Reads an early option as an integer; 0 when absent or not a number.
static int readEarlyIntOption(const char *name)
{
	char value[101]; // at most 100 characters of the value
	if (!cmdLineGetOptionValue(name, value, sizeof(value)))
		return 0;
	return (int)strtol(value, NULL, 10);
}

static int sbEarlyInitDone;

void hearthkitEarlyInit(void)
{
	hearthkitEarlyInitEveryCall();
	if (sbEarlyInitDone)
		return;
	sbEarlyInitDone = 1;
	hearthkitEarlyInitOnce();
	gbLeanTargetMode = readEarlyIntOption("leanTargetMode");
	if (gbLeanTargetMode) {
		gbMakeDataBins = 0;
		gbMakeMapBins = 0;
	} else {
		gbMakeDataBins = readEarlyIntOption("makeDataBins");
		gbMakeMapBins = readEarlyIntOption("makeMapBins");
	}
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
