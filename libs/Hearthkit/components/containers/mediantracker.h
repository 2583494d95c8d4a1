// MedianTracker: a bounded set of float samples from which medians and other
// percentiles are read. When it fills up it sorts and halves itself by
// merging neighbours (value i becomes the mean of values 2i and 2i + 1).
// The field table parse_MedianTracker is in mediantracker_h_ast.h.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MedianTracker {
	int32_t MaxSize;   // even
	bool Sorted;
	float *Vals;       // EArray32
} MedianTracker;
AUTO_STRUCT;

// maxVals > 0, rounded up to even; NULL after the assertion otherwise.
MedianTracker *MedianTracker_Create(int iMaxValsToStore);
void MedianTracker_AddValue(MedianTracker *mt, float value);
// Linear between neighbours; 0 for a NULL or empty tracker.
float MedianTracker_GetPercentile(MedianTracker *mt, float fraction);
void MedianTracker_Destroy(MedianTracker *mt);

#ifdef __cplusplus
}
#endif
