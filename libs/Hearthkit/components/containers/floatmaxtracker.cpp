// FloatMaxTracker over a BlockEarray.
#include "floatmaxtracker.h"

#include "blockearray.h"
#include "memtrack.h"
#include "superassert.h"

// Keeps only the samples that can still be a maximum: a new one removes the entries at the end of
// the list that don't exceed it, so values fall as times rise. After 5 at time 1, 3 at 2 and 4 at
// 3, the list holds 5 and 4, and a query from time 2 gives 4.
FloatMaxTracker *FloatMaxTracker_Create(void)
{
	FloatMaxTracker *t = (FloatMaxTracker *)memTrackCalloc(1, sizeof(FloatMaxTracker), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	beaSetCapacity(&t->entries, sizeof(FloatMaxEntry), 32);
	return t;
}

void FloatMaxTracker_AddSample(FloatMaxTracker *t, float value, uint32_t time)
{
	if (!HK_CHECK(t, "t", NULL))
		return;
	int n = beaSize((void **)&t->entries);
	// An equal value also replaces the old entry, so the later time is kept.
	if (n && !(value < t->entries[n - 1].value)) {
		if (value >= t->entries[0].value) {
			n = 0;
		} else {
			// Keep the entries that exceed the new value.
			while (n > 0 && !(t->entries[n - 1].value > value))
				n--;
		}
		beaSetSize(&t->entries, sizeof(FloatMaxEntry), n);
	}
	FloatMaxEntry *e = (FloatMaxEntry *)beaPushEmpty(&t->entries, sizeof(FloatMaxEntry));
	e->value = value;
	e->time = time;
}

float FloatMaxTracker_GetMax(const FloatMaxTracker *t, uint32_t minTime)
{
	if (!t)
		return 0;
	int n = beaSize((void **)&t->entries);
	// Values fall along the list, so the first entry recent enough is the largest.
	for (int i = 0; i < n; i++)
		if (t->entries[i].time >= minTime)
			return t->entries[i].value;
	return 0;
}

void FloatMaxTracker_Destroy(FloatMaxTracker **pt)
{
	if (!pt || !*pt)
		return;
	beaDestroy(&(*pt)->entries, sizeof(FloatMaxEntry));
	memTrackFree(*pt, MEMTRACK_BLOCK_ORDINARY);
	*pt = NULL;
}
