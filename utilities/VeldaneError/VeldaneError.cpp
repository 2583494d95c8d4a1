// Entry of the crash and error reporter, and its own options.
#include <windows.h>

#include "VeldaneError.h"
#include "autorun.h"
#include "cmdline.h"
#include "hearthkit.h"
#include "printsink.h"
#include "sysutil.h"
#include "utf8dup.h"
#include "memtrack.h"

int gReporterLanguage = 1;
uint8_t gReporterLanguageSet;

AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void Lang(int eLang)
{
	if (eLang >= 1 && eLang <= 16) {
		gReporterLanguage = eLang;
		gReporterLanguageSet = 1;
	} else
		gReporterLanguage = 1;
}

uint8_t gDontSendDumps;
AUTO_CMD_INT(gDontSendDumps, DontSendDumps);

uint8_t gForceAutoClose;
AUTO_CMD_INT(gForceAutoClose, ForceAutoClose);

uint8_t gForceStayUp;
AUTO_CMD_INT(gForceStayUp, ForceStayUp);

uint8_t gSkipUserInput;
AUTO_CMD_INT(gSkipUserInput, SkipUserInput)
ACMD_COMMENT("Skips all user input and automatically sends all data to Razir Oderure");

int gDeferred;
AUTO_CMD_INT(gDeferred, deferred);

extern "C" int wmain(int argc, wchar_t **argv)
{
	// Before the command line is split into arguments.
	char *cmdLine = WideToUTF8StrDup(GetCommandLineW());
	waitForDebuggerIfRequested(cmdLine ? cmdLine : "", 0, NULL);
	hkFree(cmdLine);
	DO_AUTO_RUNS();
	hearthkitSetToolDefaults(); // the reporter is a tool program
	// The options are commands.
	char **args = (char **)hkCalloc((size_t)argc + 1, sizeof(char *));
	for (int i = 0; i < argc; i++)
		args[i] = argv[i] ? WideToUTF8StrDup(argv[i]) : NULL;
	cmdParseCommandLine(argc, args, 0, 1);
	for (int i = 0; i < argc; i++)
		hkFree(args[i]);
	hkFree(args);
	printfFlushCopyFile(); // the copy file's writer may still hold the last lines
	return 0;
}
