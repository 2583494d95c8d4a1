// Operating-system version flags, all read together on the first query.
#include "osutil.h"

#include <windows.h>

static volatile int s_isNT = -1, s_vista = -1, s_win7 = -1, s_win8 = -1, s_64bit = -1;

void osReadVersion(void)
{
	OSVERSIONINFOW vi;
	ZeroMemory(&vi, sizeof(vi));
	vi.dwOSVersionInfoSize = sizeof(vi); // 276 bytes
	GetVersionExW(&vi);
	DWORD major = vi.dwMajorVersion, minor = vi.dwMinorVersion;
	SYSTEM_INFO si;
	ZeroMemory(&si, sizeof(si));
	GetNativeSystemInfo(&si);
	s_isNT = vi.dwPlatformId == VER_PLATFORM_WIN32_NT;
	s_vista = major > 5;
	s_win7 = major > 6 || (major == 6 && minor >= 1);
	s_win8 = major > 6 || (major == 6 && minor > 1);
	s_64bit = si.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

#define OS_FLAG(var) \
	if (var < 0)     \
		osReadVersion(); \
	return var

int osIsWinNT(void) { OS_FLAG(s_isNT); }
int osIsWin9x(void) { return !osIsWinNT(); }
int osIsVistaOrLater(void) { OS_FLAG(s_vista); }
int osIsWin7OrLater(void) { OS_FLAG(s_win7); }
int osIsWin8OrLater(void) { OS_FLAG(s_win8); }
int osIs64Bit(void) { OS_FLAG(s_64bit); }
