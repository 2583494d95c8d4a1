// The reporter's calls into the Razir Oderure client (see reportertracker.h).
#include "reportertracker.h"

#include <string.h>

#include "errornet.h"
#include "errortracker.h"
#include "superassert.h"

static int defaultSendError(ErrorData *error) { return errorTrackerSendError(error); }
static int defaultZero(void) { return 0; }
static int defaultNoIndex(void) { return -1; }
static const char *defaultNoText(void) { return ""; }
static int defaultSendDump(const char *, const char *, int) { return 2; } // "Connect timeout"
static void defaultSendMemoryDump(int, const char *, int) {}
static void defaultSendAdditional(int, const char *, int, const char *) {}
static void defaultSendXperf(int, const char *, const char *) {}
static void defaultSendDescription(const char *) {}
static void defaultSetCallbacks(ReporterUploadStartFn, ReporterUploadUpdateFn, ReporterUploadTextFn) {}
static void defaultSetDumpNames(const char *, const char *) {}

ReporterTracker reporterTrackerDefaults(void)
{
	ReporterTracker t;
	t.sendError = defaultSendError;
	t.getDumpFlags = defaultZero;
	t.getUniqueID = defaultZero;
	t.getDumpIndex = defaultNoIndex;
	t.getResponseCode = defaultZero;
	t.getResponseText = defaultNoText;
	t.sendDump = defaultSendDump;
	t.sendMemoryDump = defaultSendMemoryDump;
	t.sendAdditionalDumpFile = defaultSendAdditional;
	t.sendXperfFile = defaultSendXperf;
	t.sendDescriptionUpdate = defaultSendDescription;
	t.setProgressCallbacks = defaultSetCallbacks;
	t.setDumpNames = defaultSetDumpNames;
	return t;
}

ReporterTracker gReporterTracker = reporterTrackerDefaults();

static char sHost[128];

void reporterSetErrorTracker(const char *host)
{
	if (!host || !host[0])
		return;
	strncpy(sHost, host, sizeof(sHost) - 1);
	sHost[sizeof(sHost) - 1] = 0;
}

const char *reporterTrackerHost(void) { return sHost[0] ? sHost : superassertGetErrorTrackerHost(); }
