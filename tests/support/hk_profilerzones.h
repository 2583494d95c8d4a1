// Looking at this thread's profiler zones in tests: a frame tap that drops
// the records (attached, it switches the profiler on), and zone lookups by
// name.
#pragma once

#include <stdint.h>
#include <string.h>

#include "timing_profiler.h"

inline void hkIgnoreFrame(void *, const uint8_t *, uint32_t) {}

// The first zone named name among first and its later siblings; null when none.
inline PerformanceInfo *hkZoneNamed(PerformanceInfo *first, const char *name)
{
	for (PerformanceInfo *z = first; z; z = z->nextSibling)
		if (z->locName && !strcmp(z->locName, name))
			return z;
	return nullptr;
}

// Runs of the top-level zone named name outside frames (0 when none).
inline uint32_t hkZoneRuns(const char *name)
{
	PerformanceInfo *z = hkZoneNamed(autoTimerThreadFirstZone(0), name);
	return z ? z->count : 0;
}
