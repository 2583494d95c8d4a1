// Summaries, percentile, histogram and the normal distribution.
#include "statistics.h"

#include <math.h>

#include "autorun.h"
#include "blockearray.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "qsortG.h"
#include "superassert.h"
#include "timing_profiler.h"

namespace {

// The six value lines of a summary, in order: sum, min, max, q1, med, q3.
struct SummaryFormats {
	// Each format takes the label and then the value, in the same order as the values array in
	// appendSummary.
	const char *lines[6];
};
const SummaryFormats kF32Formats = {{" %s_sum %f", " %s_min %f", " %s_max %f", " %s_q1 %f", " %s_med %f", " %s_q3 %f"}};
const SummaryFormats kU64Formats = {
	{" %s_sum %I64u", " %s_min %I64u", " %s_max %I64u", " %s_q1 %I64u", " %s_med %I64u", " %s_q3 %I64u"}};
const SummaryFormats kU32Formats = {{" %s_sum %lu", " %s_min %lu", " %s_max %lu", " %s_q1 %lu", " %s_med %lu", " %s_q3 %lu"}};

// Values go to the printf engine as its conversions read them.
inline double asArgument(float v) { return v; }
inline uint64_t asArgument(uint64_t v) { return v; }
// %lu reads an unsigned long, so the 32-bit value is converted to that type before it enters the
// variable argument list.
inline unsigned long asArgument(uint32_t v) { return v; }

// Sorts the caller's elements in place, which the quartile lookups need, so their earlier order is
// lost.
template <class T>
void appendSummary(char **estr, T **sample, const char *label, QSortGCompare compare, const SummaryFormats &formats,
	const char *file, int line)
{
	int n = beaSize((void **)sample);
	if (n <= 0)
		return;
	T *v = *sample;
	qsortG(v, (uint32_t)n, sizeof(T), compare);
	estrConcatf_dbg(estr, file, line, " %s_n %d", label, n);
	// The sum has the element type and so shares its range and precision.
	T sum = 0, lo = v[0], hi = v[0];
	for (int i = 0; i < n; i++) {
		sum += v[i];
		if (v[i] < lo)
			lo = v[i];
		if (v[i] > hi)
			hi = v[i];
	}
	// Quartiles are plain elements with no interpolation. For n = 10 they are v[2], v[5] and v[7];
	// for n = 1 all three are v[0].
	const T values[6] = {sum, lo, hi, v[n / 4], v[n / 2], v[n - n / 4 - 1]};
	for (int i = 0; i < 6; i++)
		estrConcatf_dbg(estr, file, line, formats.lines[i], label, asArgument(values[i]));
}

} // namespace

void statisticsAppendF32(char **estr, float **sample, const char *label, const char *file, int line)
{
	// The early return for an empty sample sits inside appendSummary, so the timer stop below is
	// still reached.
	PERFINFO_AUTO_START_FUNC();
	appendSummary(estr, sample, label, cmpF32, kF32Formats, file, line);
	PERFINFO_AUTO_STOP();
}

void statisticsAppendU64(char **estr, uint64_t **sample, const char *label, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	appendSummary(estr, sample, label, cmpU64, kU64Formats, file, line);
	PERFINFO_AUTO_STOP();
}

void statisticsAppendU32(char **estr, uint32_t **sample, const char *label, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	appendSummary(estr, sample, label, cmpU32, kU32Formats, file, line);
	PERFINFO_AUTO_STOP();
}

// The values must already be ascending; nothing here sorts or checks them.
float statisticsSortedF32Percentile(const float *sortedValues, int count, float fraction)
{
	if (!sortedValues || count <= 0)
		return INFINITY;
	// A fraction outside 0..1 would index outside the values.
	if (!(fraction >= 0.0f))
		fraction = 0.0f;
	else if (fraction > 1.0f)
		fraction = 1.0f;
	// Ten values with fraction 0.25 give index 2; fraction 1 gives 10, which the next test pulls
	// back to 9.
	int index = (int)((float)count * fraction);
	if (index >= count)
		index = count - 1;
	return sortedValues[index];
}

void statisticsHistogramF32(float **centres, int **counts, float *const *values, int bucketCount, float maxOverride)
{
	int n = eafSize(values);
	if (!n || bucketCount <= 0)
		return;
	const float *v = *values;
	float lo = v[0], hi = v[0];
	for (int i = 1; i < n; i++) {
		if (v[i] < lo)
			lo = v[i];
		if (v[i] > hi)
			hi = v[i];
	}
	// An override of exactly 0 counts as none.
	if (maxOverride != 0.0f)
		hi = maxOverride;
	// Values from 0 to 10 in 5 buckets give a step of 2 and centres 1, 3, 5, 7 and 9.
	float step = (hi - lo) / (float)bucketCount;
	ea32SetSize(centres, bucketCount);
	ea32SetSize(counts, bucketCount);
	float *c = *centres;
	int *k = *counts;

	// Bucket i spans [edge[i], edge[i + 1]); the first edge is -infinity, the
	// last +infinity unless the maximum was overridden.
	float *edge = (float *)hkMalloc((size_t)(bucketCount + 1) * sizeof(float));
	float b = lo;
	edge[0] = -INFINITY;
	for (int i = 0; i < bucketCount; i++) {
		// Edges come from repeated addition, so rounding can leave the last one slightly off hi;
		// the infinite last edge below still catches the maximum.
		float next = b + step;
		c[i] = (b + next) / 2.0f;
		k[i] = 0;
		edge[i + 1] = next;
		b = next;
	}
	if (maxOverride == 0.0f)
		edge[bucketCount] = INFINITY;

	// The binary search needs edges that never fall. An override below the minimum makes the step
	// negative and can break that order.
	bool ascending = true;
	for (int i = 0; i < bucketCount && ascending; i++)
		ascending = edge[i] <= edge[i + 1];
	for (int i = 0; i < n; i++) {
		float x = v[i];
		if (ascending) {
			// A NaN fails this test and is not counted.
			if (!(x >= edge[0] && x < edge[bucketCount]))
				continue;
			// The last edge not above x.
			int l = 0, h = bucketCount;
			// Keeps edge[l] <= x < edge[h]. When all values are equal the step is 0, and they land
			// in the last bucket.
			while (h - l > 1) {
				int m = (l + h) / 2;
				if (edge[m] <= x)
					l = m;
				else
					h = m;
			}
			k[l]++;
		} else {
			// Without ordered edges, each bucket's range is tested by itself.
			for (int j = 0; j < bucketCount; j++)
				if (x >= edge[j] && x < edge[j + 1])
					k[j]++;
		}
	}
	hkFree(edge);
}

float statisticsNormalDist(float x)
{
	if (x < -12.0f)
		return 0.0f;
	if (x > 12.0f)
		return 1.0f;
	if (x == 0.0f)
		return 0.5f;
	float a = fabsf(x);
	float a2 = a * a;
	// First term of a series for the area between 0 and |x|; each later term multiplies by a²/k
	// for odd k. For x = 1 the terms 0.2420, 0.0807, 0.0161 and so on reach 0.3413, giving 0.8413.
	float term = (float)(a * pow(2.71828, -0.5 * a2)) / 2.5066282749176025f;
	float sum = term;
	for (int k = 3; k < 200; k += 2) {
		term = term * a2 / (float)k;
		float next = sum + term;
		// Stops once a term no longer raises the float sum; the negated test also ends the loop on
		// NaN.
		if (!(next > sum))
			return x > 0.0f ? 0.5f + next : 0.5f - next;
		sum = next;
	}
	// Reached when the sum is still growing after k = 199; the result is then set to its limit.
	return x > 0.0f ? 1.0f : 0.0f;
}

float statisticsPNormalDist_dbg(float q, const char *file, int line)
{
	static const float c[11] = {1.570796251296997f, 0.03706987947225571f, -0.0008364353561773896f,
		-0.00022509471455123276f, 6.8412182372412644e-06f, 5.82423854211811e-06f, -1.0452749847900122e-06f,
		8.360937187035233e-08f, -3.2310811803881734e-09f, 3.657762981390533e-11f, 6.936233813877035e-13f};
	if (q <= 0.0f || q >= 1.0f) {
		Errorf(1, file, line, "qn <= 0 or qn >= 1 in statisticsPNormalDist_dbg: qn = %f", (double)q);
		return 0.0f;
	}
	if (q == 0.5f)
		return 0.0f;
	// The curve is symmetric about 0.5, so the smaller tail is used and the sign is restored at
	// the end. For q = 0.975, p is 0.025, w is about 2.328 and the result about 1.96.
	float p = q > 0.5f ? 1.0f - q : q;
	float w = -logf(4.0f * p * (1.0f - p));
	float s = c[0];
	float wi = 1.0f;
	for (int i = 1; i <= 10; i++) {
		wi *= w;
		s += c[i] * wi;
	}
	float r = sqrtf(s * w);
	return q <= 0.5f ? -r : r;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void StatisticsTest(void)
{
	// xs[i] and ps[i] are pairs, checked in both directions, so the arrays must stay aligned.
	static const float xs[5] = {1.96f, 2.24f, 1.64f, 0.67f, 0.25f};
	static const float ps[5] = {0.975f, 0.9875f, 0.95f, 0.75f, 0.6f};
	for (int i = 0; i < 5; i++) {
		float expected = ps[i];
		float result = statisticsNormalDist(xs[i]);
		assertmsgf(fabs(expected - result) < 0.01, "Was %f [expected %f]", result, expected);
	}
	for (int i = 0; i < 5; i++) {
		float expected = xs[i];
		float result = statisticsPNormalDist(ps[i]);
		assertmsgf(fabs(expected - result) < 0.01, "Was %f [expected %f]", result, expected);
	}
}
