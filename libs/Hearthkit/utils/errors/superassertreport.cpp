// The assert handler's hand-over to the reporter (see superassertreport.h).
#include <windows.h>

#include <string.h>

#include "superassertreport.h"

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "errorprint.h"
#include "errorreporterargs.h"
#include "file.h"
#include "hearthkit.h"
#include "sysutil.h"
#include "utils.h"

// The report text (layout comes with the report builder).
static char sReportText[20480];
// The reporter writes 1 (debug) or 2 (ignore) here.
static volatile int sAnswer;

// Appends text to the 1024-byte command line at its length n; the new length.
static int saAppend(char *cmd, int n, const char *text)
{
	errorPrintBuff(cmd + n, 1024 - n, "%s", text);
	return n + (int)strlen(cmd + n);
}

int superassertBuildReporterArgs(const SuperassertLaunchRecord *rec)
{
	int symbolized = stackTextLooksSymbolized(rec->stackText);
	if (WQCrash > 1)
		return 0;
	errorReporterArgsInit();
	// The porting layer's "macreport", "macinfo" and "macvmmap" and the
	// crash events come with those; product, version text, trivia, memory
	// report and the validation error with their modules.
	errorReporterArgsAddString("assertbuf", sReportText);
	errorReporterArgsAddString("errortracker", superassertGetErrorTrackerHost());
	errorReporterArgsAddInt("assertmode", (int)superassertGetMode());
	errorReporterArgsAddInt("errortype", rec->errorType);
	errorReporterArgsAddString("platformname", "PC");
	errorReporterArgsAddString("executablename", getExecutableName());
	errorReporterArgsAddString("productname", NULL);
	errorReporterArgsAddString("versionstring", NULL);
	errorReporterArgsAddString("svnbranch", NULL);
	errorReporterArgsAddString("expression", rec->expression);
	GlobalType type = GetAppGlobalType();
	if ((int)type < 0 || (int)type > 150)
		type = (GlobalType)0;
	errorReporterArgsAddString("appglobaltype", GlobalTypeToName(type));
	static char user[160];
	if (superassertGetAccountName()[0])
		errorPrintBuff(user, sizeof(user), "Account: %s", superassertGetAccountName());
	else
		errorPrintBuff(user, sizeof(user), "%s", getUserNameUTF8());
	errorReporterArgsAddString("userwhogotit", user);
	errorReporterArgsAddString("errortext", rec->errorText);
	errorReporterArgsAddString("stackdata", ((superassertGetMode() & 0x400) || !symbolized) ? rec->stackReport : rec->stackText);
	errorReporterArgsAddString("sourcefile", rec->file);
	errorReporterArgsAddInt("sourcefileline", rec->line);
	errorReporterArgsAddInt("clientcount", 0);
	errorReporterArgsAddString("trivia", NULL);
	errorReporterArgsAddString("memorydump", NULL);
	errorReporterArgsAddPointer("debugme", (const void *)&sAnswer);
	errorReporterArgsAddPointer("exceptioninfo", rec->exceptionPointers);
	errorReporterArgsAddInt("debugger", IsDebuggerPresent() ? 1 : 0);
	bool forceDumps = assertForceDumps();
	errorReporterArgsAddInt("servermode", (forceServerMode || IsContinuousBuilder || forceDumps) ? 1 : 0);
	errorReporterArgsAddInt("productionmode", (isProductionMode() || IsContinuousBuilder || forceDumps) ? 1 : 0);
	errorReporterArgsAddInt("isvalidationerror", 0);
	errorReporterArgsAddString("shardinfostring", GetShardInfoString());
	errorReporterArgsAddInt("leaveCrashesUpForever", LeaveCrashesUpForever);
	errorReporterArgsAddInt("IsContinuousBuilder", IsContinuousBuilder);
	if (rec->perfTrace)
		errorReporterArgsAddString("xperffile", rec->perfTraceFile);

	char cmd[1024];
	errorPrintBuff(cmd, sizeof(cmd), "%s", errorReporterArgsGetCommandLine());
	int n = (int)strlen(cmd);
	n = saAppend(cmd, n, rec->perfTrace ? " -xperfMode" : "");
	n = saAppend(cmd, n, !shouldSendDumps() ? " -dontsenddumps" : "");
	n = saAppend(cmd, n, IgnoreProgrammerMode ? " -ignoreprogrammermode 1" : "");
	n = saAppend(cmd, n, (isProductionMode() && (superassertGetMode() & 0x20000)) ? " -productionMode" : "");
	errorPrintBuff(cmd + n, sizeof(cmd) - n, " -WQCrash %d", WQCrash + 1);
	return superassertLaunchReporter(cmd, NULL);
}
