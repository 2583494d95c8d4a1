// A stand-in for the NVIDIA control-panel library: data id 2 is the graphics
// memory (768 MB); display "0" reports a second display in the word at byte
// 600 when the caller's record is laid out as expected (size 0x90C, words 1
// and 3 -1). Built with mingw-w64 as a real PE (exports undecorated).
#include <stdint.h>
#include <string.h>
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI NvCplGetDataInt(long dataId, long *value)
{
	if (dataId != 2)
		return FALSE;
	*value = 768;
	return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI NvGetDisplayInfo(const char *display, void *record)
{
	uint32_t *words = (uint32_t *)record;
	if (strcmp(display, "0") || words[0] != 0x90C || words[1] != 0xFFFFFFFFu || words[3] != 0xFFFFFFFFu)
		return FALSE;
	words[600 / 4] = 3;
	return TRUE;
}
