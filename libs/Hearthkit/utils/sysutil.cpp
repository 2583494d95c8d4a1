// Process and system utilities.
#include "sysutil.h"

#include <windows.h>

const char *getComputerNameUTF8(void)
{
	static char sComputerName[1024];
	static bool sHaveName;
	if (!sHaveName)
	{
		WCHAR wide[1024];
		DWORD len = 1024;
		sComputerName[0] = 0;
		if (GetComputerNameW(wide, &len))
		{
			wide[len < 1024 ? len : 1023] = 0;
			if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, sComputerName, sizeof(sComputerName), nullptr, nullptr))
				sComputerName[0] = 0;
		}
		sHaveName = true;
	}
	return sComputerName;
}
