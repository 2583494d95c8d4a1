// Task profiles: accumulated performance-counter ticks of a task and the
// bytes it read and wrote.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct TaskProfileTime {
	alignas(8) int64_t totalTimeAccum; // accumulated ticks
	alignas(8) int64_t startTimeMarker; // tick count at the last start
} TaskProfileTime;
AUTO_STRUCT;

typedef struct TaskProfile {
	TaskProfileTime totalTaskTime;
	alignas(8) int64_t bytesRead;
	alignas(8) int64_t bytesWrite;
} TaskProfile;
AUTO_STRUCT;

static_assert(sizeof(TaskProfileTime) == 16, "TaskProfileTime is 16 bytes");
static_assert(sizeof(TaskProfile) == 32, "TaskProfile is 32 bytes");

#ifdef __cplusplus
extern "C" {
#endif

// The performance counter now (QueryPerformanceCounter).
int64_t taskProfileReadTicks(void);
// Milliseconds per counter tick: 1000 / QueryPerformanceFrequency.
double taskProfileMsPerTick(void);

// start: the marker is now; stop: the ticks since the marker join the
// total and the marker clears; a write counts as read too.
void taskProfileStart(TaskProfile *profile);
void taskProfileStop(TaskProfile *profile);
void taskProfileAddRead(TaskProfile *profile, int64_t bytes);
void taskProfileAddWrite(TaskProfile *profile, int64_t bytes);

// Register the two field tables with the struct parser, once each.
void parseTableRegister_TaskProfileTime(void);
void parseTableRegister_TaskProfile(void);

#ifdef __cplusplus
}
#endif
