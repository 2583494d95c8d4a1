// Entry of the crash and error reporter.
#include <windows.h>

#include "autorun.h"
#include "printsink.h"

extern "C" int wmain(int argc, wchar_t **argv)
{
	DO_AUTO_RUNS();
	printfFlushCopyFile(); // the copy file's writer may still hold the last lines
	return 0;
}
