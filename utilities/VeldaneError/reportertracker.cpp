// The reporter's calls into the Razir Oderure client (see reportertracker.h).
#include "reportertracker.h"

#include <string.h>

#include "errornet.h"
#include "errornet_h_ast.h"
#include "errorprogressdlg.h"
#include "errortracker.h"
#include "superassert.h"
#include "superassertdumps.h"

// Adapts the tracker client's calls to the signatures of one table of function pointers, so that
// the reporter reaches the network through gReporterTracker and a test can replace single entries.
// Calls whose signatures already fit are entered directly; the small wrappers build the parameter
// records or split one call into two.
static int clientSendError(ErrorData *error) { return errorTrackerSendError(error); }

static void clientSendAdditional(int uniqueId, const char *path, int dumpIndex, const char *name)
{
	ErrorAdditionalDumpFile file = {};
	file.DumpIdx = dumpIndex;
	// The cast only drops const for the record's field; the record lives on the stack, and the
	// name stays the caller's.
	file.Filename = (char *)name;
	errorTrackerSendGenericFile(uniqueId, ErrorFileType_DumpAdditional, path, &file, parse_ErrorAdditionalDumpFile);
}

static void clientSendXperf(int uniqueId, const char *path, const char *fileName)
{
	ErrorXperfData data = {};
	data.Filename = (char *)fileName;
	errorTrackerSendGenericFile(uniqueId, ErrorFileType_Xperf, path, &data, parse_ErrorXperfData);
}

static void clientSetCallbacks(ReporterUploadStartFn start, ReporterUploadUpdateFn update, ReporterUploadTextFn text)
{
	// The byte-count callbacks go to the tracker client, the text callback to the progress dialog
	// module.
	errorTrackerSetProgressCallbacks(start, update);
	errorProgressDlgSetCallback(text);
}

static void clientSetDumpNames(const char *mini, const char *full)
{
	superassertSetMiniDumpName(mini);
	superassertSetFullDumpName(full);
}

ReporterTracker reporterTrackerDefaults(void)
{
	// Not zeroed, so a member added to the table needs its own assignment here or it holds
	// garbage.
	ReporterTracker t;
	t.sendError = clientSendError;
	t.getDumpFlags = errorTrackerGetDumpFlags;
	t.getUniqueID = errorTrackerGetUniqueID;
	t.getDumpIndex = errorTrackerGetDumpIndex;
	t.getResponseCode = errorTrackerGetResponseCode;
	t.getResponseText = errorTrackerGetResponseText;
	t.sendDump = errorTrackerSendDump;
	t.sendMemoryDump = errorTrackerSendMemoryDump;
	t.sendAdditionalDumpFile = clientSendAdditional;
	t.sendXperfFile = clientSendXperf;
	t.sendDescriptionUpdate = errorTrackerSendDumpDescriptionUpdate;
	t.setProgressCallbacks = clientSetCallbacks;
	t.setDumpNames = clientSetDumpNames;
	return t;
}

ReporterTracker gReporterTracker = reporterTrackerDefaults();

void reporterSetErrorTracker(const char *host) { setErrorTracker(host); }

const char *reporterTrackerHost(void) { return superassertGetErrorTrackerHost(); }
