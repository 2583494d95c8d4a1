// FloatMaxTracker: the largest float sample since a given time, in constant
// space per distinct maximum. The entries {value, time} always have
// strictly decreasing values and increasing times; samples are expected in
// time order and are never expired otherwise.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FloatMaxEntry {
	float value;
	uint32_t time;
} FloatMaxEntry;

typedef struct FloatMaxTracker {
	FloatMaxEntry *entries;   // BlockEarray of 8-byte entries
} FloatMaxTracker;

FloatMaxTracker *FloatMaxTracker_Create(void);
void FloatMaxTracker_AddSample(FloatMaxTracker *t, float value, uint32_t time);
// The largest sample at or after minTime; 0 when none is recent enough.
float FloatMaxTracker_GetMax(const FloatMaxTracker *t, uint32_t minTime);
// Frees and clears *pt (NULL accepted).
void FloatMaxTracker_Destroy(FloatMaxTracker **pt);

#ifdef __cplusplus
}
#endif
