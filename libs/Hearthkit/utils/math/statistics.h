// Small statistics for performance and test reports: one-line summaries of
// a sample, a percentile of a sorted sample, a histogram, and the standard
// normal distribution function and its inverse.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Append the summary of the sample (a BlockEarray handle of f32, u64 or u32
// elements; sorted ascending in place) to the EString: " <label>_n <count>",
// then _sum, _min, _max, _q1 (element n/4), _med (n/2) and _q3 (n - n/4 - 1),
// each as " <label>_<key> <value>" with the value as "%f", "%I64u" or "%lu".
// The float sum is single precision, the u32 sum wraps in 32 bits. An empty
// sample appends nothing. file and line are the caller's, for the appends.
void statisticsAppendF32(char **estr, float **sample, const char *label, const char *file, int line);
void statisticsAppendU64(char **estr, uint64_t **sample, const char *label, const char *file, int line);
void statisticsAppendU32(char **estr, uint32_t **sample, const char *label, const char *file, int line);

// The element at index count * fraction (truncated; count gives the last).
// A fraction outside 0..1 is taken as the nearer end (a NaN as 0). No values
// or a count of 0 give +infinity.
float statisticsSortedF32Percentile(const float *sortedValues, int count, float fraction);

// Histogram of an EArray32 of f32 into bucketCount buckets between the
// sample's minimum and maximum (a nonzero maxOverride replaces the maximum):
// centres (f32) and counts (int) are resized to bucketCount. The first
// bucket is open below; the last is open above unless the maximum was
// overridden, when values at or above it fall into no bucket. Nothing for an
// empty sample or a bucket count below 1.
void statisticsHistogramF32(float **centres, int **counts, float *const *values, int bucketCount, float maxOverride);

// The standard normal distribution function: 0 below -12, 1 above 12.
float statisticsNormalDist(float x);

// Its inverse. q outside (0, 1) is reported as an error at the caller's
// file and line and gives 0.
float statisticsPNormalDist_dbg(float q, const char *file, int line);
#define statisticsPNormalDist(q) statisticsPNormalDist_dbg((q), __FILE__, __LINE__)

// The command StatisticsTest: checks both functions against known values,
// asserting "fabs(expected - result) < 0.01" on a miss and going on.
void StatisticsTest(void);

#ifdef __cplusplus
}
#endif
