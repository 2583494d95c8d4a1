// Entry of the crash and error reporter.
#include <windows.h>

extern "C" int wmain(int argc, wchar_t **argv)
{
	return 0;
}
