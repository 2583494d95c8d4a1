// Entry of the crash and error reporter.
#include <windows.h>

#include "autorun.h"
#include "hearthkit.h"
#include "printsink.h"
#include "sysutil.h"
#include "utf8dup.h"
#include "memtrack.h"

extern "C" int wmain(int argc, wchar_t **argv)
{
	(void)argc;
	(void)argv;
	// Before the command line is split into arguments.
	char *cmdLine = WideToUTF8StrDup(GetCommandLineW());
	waitForDebuggerIfRequested(cmdLine ? cmdLine : "", 0, NULL);
	hkFree(cmdLine);
	DO_AUTO_RUNS();
	hearthkitSetToolDefaults(); // the reporter is a tool program
	printfFlushCopyFile(); // the copy file's writer may still hold the last lines
	return 0;
}
