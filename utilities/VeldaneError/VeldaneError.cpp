// Entry of the crash and error reporter.
#include <windows.h>

#include "autorun.h"

extern "C" int wmain(int argc, wchar_t **argv)
{
	DO_AUTO_RUNS();
	return 0;
}
