// MedianTracker.
#include "mediantracker.h"

#include <algorithm>
#include <math.h>

#include "earray.h"
#include "memtrack.h"
#include "superassert.h"

// Keeps float samples in a buffer of bounded size and interpolates percentiles from them. Adding
// only appends and clears Sorted; sorting waits for the next query or for a full buffer, when
// neighbours are also merged.
MedianTracker *MedianTracker_Create(int iMaxValsToStore)
{
	if (!HK_CHECK(iMaxValsToStore > 0, "iMaxValsToStore > 0", NULL))
		return NULL;
	MedianTracker *mt = (MedianTracker *)memTrackCalloc(1, sizeof(MedianTracker), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	mt->MaxSize = iMaxValsToStore + (iMaxValsToStore & 1);
	if (mt->MaxSize < 0)
		mt->MaxSize = 0x7FFFFFFE;
	return mt;
}

// NaNs order above every number, so the sort always sees a strict order.
static bool floatLess(float a, float b)
{
	if (isnan(a))
		return false;
	if (isnan(b))
		return true;
	return a < b;
}

static void sortAndCompact(MedianTracker *mt)
{
	int n = ea32Size(&mt->Vals);
	std::sort(mt->Vals, mt->Vals + n, floatLess);
	mt->Sorted = true;
	if (n == mt->MaxSize) {
		int half = n / 2;
		// Reads at 2i and 2i + 1 never fall behind the write at i, so this works in place and
		// stays sorted: 1, 2, 5, 9 becomes 1.5, 7.
		for (int i = 0; i < half; i++)
			mt->Vals[i] = (mt->Vals[2 * i] + mt->Vals[2 * i + 1]) / 2;
		ea32SetSize(&mt->Vals, half);
	}
}

void MedianTracker_AddValue(MedianTracker *mt, float value)
{
	if (!HK_CHECK(mt, "mt", NULL))
		return;
	ea32Push(&mt->Vals, value);
	mt->Sorted = false;
	if (ea32Size(&mt->Vals) >= mt->MaxSize)
		sortAndCompact(mt);
}

float MedianTracker_GetPercentile(MedianTracker *mt, float x)
{
	if (!mt)
		return 0;
	if (!mt->Sorted)
		sortAndCompact(mt);
	int n = ea32Size(&mt->Vals);
	if (!n)
		return 0;
	if (n == 1 || !(x > 0))
		return mt->Vals[0];
	if (x >= 1)
		return mt->Vals[n - 1];
	// Four values and x = 0.5 give p = 1.5, the mean of Vals[1] and Vals[2].
	float p = (float)(n - 1) * x;
	int i = (int)p;
	float f = p - (float)i;
	// Float rounding can lift p to the last index, where Vals[i + 1] would lie past the end.
	if (i >= n - 1)
		return mt->Vals[n - 1];
	return (1 - f) * mt->Vals[i] + f * mt->Vals[i + 1];
}

void MedianTracker_Destroy(MedianTracker *mt)
{
	if (!mt)
		return;
	ea32Destroy(&mt->Vals);
	memTrackFree(mt, MEMTRACK_BLOCK_ORDINARY);
}
