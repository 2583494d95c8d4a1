// Looking at this thread's profiler zones in tests: a frame tap that drops
// the records (attached, it switches the profiler on), and zone lookups by
// name.
//
// Counts outside frames hold only until the next implicit frame: a top-level
// zone that closes once the minimum frame length has passed writes the frame
// and clears every count, and on a loaded machine any pause between two calls
// is that long. A test that counts runs makes its calls inside an explicit
// frame (autoTimerThreadFrameBegin(nullptr) .. autoTimerThreadFrameEnd()) and
// reads them with hkFrameZoneRuns before the frame ends.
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

// Runs of the top-level zone named name in this thread's open frame so far
// (0 when none).
inline uint32_t hkFrameZoneRuns(const char *name)
{
	PerformanceInfo *z = hkZoneNamed(autoTimerThreadFirstZone(1), name);
	return z ? z->count : 0;
}
