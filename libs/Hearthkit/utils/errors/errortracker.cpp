// Reports to the Razir Oderure.
#include <windows.h>

#include "errortracker.h"

#include "autorun.h"
#include "stringutil.h"
#include "threadutil.h"
#include "timing.h"
#include "trivia.h"

int enableErrorThreading = 1;

void errorTrackerSetThreading(int enable)
{
	enableErrorThreading = enable;
}

static CRITICAL_SECTION gErrorAccess;
static CRITICAL_SECTION gErrorThreadAccess;
static CRITICAL_SECTION gErrorThreadStashAccess;
static volatile int32_t sLocksOnce;
static volatile int32_t sLocksCreated;

void errorTrackerInitLocks(void)
{
	if (onceGuardBegin(&sLocksOnce)) {
		InitializeCriticalSection(&gErrorAccess);
		InitializeCriticalSection(&gErrorThreadAccess);
		InitializeCriticalSection(&gErrorThreadStashAccess);
		sLocksCreated = 1;
		onceGuardEnd(&sLocksOnce);
	}
	triviaInitLock();
}
AUTO_RUN_EARLYINIT(errorTrackerInitLocks);

int errorTrackerLocksCreated(void)
{
	return sLocksCreated;
}

static ErrorReportXperfSender sXperfSender;

void errorReportSetXperfSender(ErrorReportXperfSender sender) { sXperfSender = sender; }

int errorReportSendXperf(const char *data, const char *traceFile)
{
	char dataText[1024], fileText[260];
	strncpyTruncate(dataText, data ? data : "", sizeof(dataText));
	strncpyTruncate(fileText, traceFile ? traceFile : "", sizeof(fileText));
	if (sXperfSender)
		return sXperfSender(dataText, fileText);
	printf_timed("XPERF report of %s not sent: no Razir Oderure client\n", fileText);
	return 0;
}
