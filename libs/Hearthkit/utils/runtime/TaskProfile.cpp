// Task profile ticks and the registration of the two profile tables.
#include "TaskProfile.h"

#include <windows.h>

#include "TaskProfile_h_ast.h"
#include "autorun.h"

// Measures a task's time in raw performance-counter ticks and sums its byte counts; conversion to
// milliseconds is left to the reader of the totals.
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
	// At 10,000,000 ticks per second this gives 0.0001 ms per tick.
	return 1000.0 / (double)frequency.QuadPart;
}

void taskProfileStart(TaskProfile *profile) { profile->totalTaskTime.startTimeMarker = taskProfileReadTicks(); }

void taskProfileStop(TaskProfile *profile)
{
	// Repeated start and stop pairs add up. A stop without a start would add the whole counter
	// value, as the marker is then 0.
	profile->totalTaskTime.totalTimeAccum += taskProfileReadTicks() - profile->totalTaskTime.startTimeMarker;
	profile->totalTaskTime.startTimeMarker = 0;
}

void taskProfileAddRead(TaskProfile *profile, int64_t bytes) { profile->bytesRead += bytes; }

void taskProfileAddWrite(TaskProfile *profile, int64_t bytes)
{
	profile->bytesWrite += bytes;
	profile->bytesRead += bytes;
}

void parseTableRegister_TaskProfileTime(void)
{
	Struct_TaskProfileTime_AutoGen();
}

void parseTableRegister_TaskProfile(void)
{
	Struct_TaskProfile_AutoGen();
}
