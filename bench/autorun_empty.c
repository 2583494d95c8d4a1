/* The empty winelib program that autorun_bench compares start-up with: it
   only reports its own CPU time (user plus kernel, in 100 us units) as its
   exit code. */
#include <windows.h>

int main(void)
{
	FILETIME created, exited, kernel, user;
	if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
		return -1;
	ULONGLONG t = ((ULONGLONG)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
		((ULONGLONG)user.dwHighDateTime << 32 | user.dwLowDateTime);
	return (int)(t / 1000);
}
