// Task profile ticks and the registration of the two profile tables.
#include "TaskProfile.h"

#include <windows.h>

#include "TaskProfile_h_ast.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

int64_t taskProfileReadTicks(void)
{
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	return now.QuadPart;
}

double taskProfileMsPerTick(void)
{
	LARGE_INTEGER frequency;
	QueryPerformanceFrequency(&frequency);
	return 1000.0 / (double)frequency.QuadPart;
}

void parseTableRegister_TaskProfileTime(void)
{
	Struct_TaskProfileTime_AutoGen();
}

void parseTableRegister_TaskProfile(void)
{
	Struct_TaskProfile_AutoGen();
}
