// IntAverager windows and chains, IntAverageCounter.
#include "intaverager.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Averages integers over sliding minute, hour and day windows, each a ring of timed samples with a
// running sum and the slots of its extremes. Windows are chained from fine to coarse: each passes
// its average to the next at intervals of its own span, and coarser queries follow the same chain.
// The kinds must therefore compare in that order. IntAverageCounter turns events into counts per
// second and feeds them to a chain.
static uint32_t windowSpan(int kind)
{
	switch (kind) {
	case INTAVERAGER_MINUTE: return 60;
	case INTAVERAGER_HOUR: return 3600;
	default: return 86400;
	}
}

IntAverager *IntAverager_CreateWindow(int kind, int slots)
{
	if (slots < 1)
		slots = 1;
	IntAverager *av = (IntAverager *)memTrackCalloc(1, sizeof(IntAverager), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	av->kind = kind;
	av->capacity = slots;
	av->maxSlot = -1;
	av->minSlot = -1;
	av->ring = (IntAveragerSample *)memTrackCalloc((size_t)slots, sizeof(IntAveragerSample), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return av;
}

IntAverager *IntAverager_Create(int kind)
{
	switch (kind) {
	case INTAVERAGER_MINUTE:
		return IntAverager_CreateWindow(INTAVERAGER_MINUTE, 64);
	case INTAVERAGER_HOUR: {
		IntAverager *av = IntAverager_CreateWindow(INTAVERAGER_MINUTE, 64);
		av->next = IntAverager_CreateWindow(INTAVERAGER_HOUR, 64);
		return av;
	}
	case INTAVERAGER_DAY: {
		IntAverager *av = IntAverager_CreateWindow(INTAVERAGER_MINUTE, 64);
		av->next = IntAverager_CreateWindow(INTAVERAGER_HOUR, 64);
		av->next->next = IntAverager_CreateWindow(INTAVERAGER_DAY, 32);
		return av;
	}
	default:
		assertmsg(0, "Unsupported type passed to IntAverager_Create");
		return NULL;
	}
}

static inline int32_t slotAt(const IntAverager *av, int32_t i)
{
	return (av->head + i) % av->capacity;
}

// Scans from the oldest; the last value at least (at most) the running
// extreme wins, so ties go to the newest.
static void findExtremes(IntAverager *av)
{
	av->maxSlot = -1;
	av->minSlot = -1;
	for (int32_t i = 0; i < av->count; i++) {
		int32_t s = slotAt(av, i);
		int32_t v = av->ring[s].value;
		if (av->maxSlot < 0 || v >= av->ring[av->maxSlot].value)
			av->maxSlot = s;
		if (av->minSlot < 0 || v <= av->ring[av->minSlot].value)
			av->minSlot = s;
	}
}

static void growRing(IntAverager *av)
{
	int32_t capacity = av->capacity * 2;
	IntAveragerSample *ring = (IntAveragerSample *)memTrackCalloc((size_t)capacity, sizeof(IntAveragerSample), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// Unrolls the ring so the oldest sample lands in slot 0; the slots change, so the extremes are
	// searched again.
	for (int32_t i = 0; i < av->count; i++)
		ring[i] = av->ring[slotAt(av, i)];
	memTrackFree(av->ring, MEMTRACK_BLOCK_ORDINARY);
	av->ring = ring;
	av->capacity = capacity;
	av->head = 0;
	findExtremes(av);
}

static inline int64_t windowAverage(const IntAverager *av)
{
	return av->count ? av->sum / av->count : 0;
}

void IntAverager_AddSampleAtTime(IntAverager *av, int value, uint32_t time)
{
	if (!HK_CHECK(av, "av", NULL))
		return;
	av->totalSamples++;

	// For a minute window at time 100 the cutoff is 41, so seconds 41 to 100 stay, 60 in all.
	// Signed 64-bit arithmetic keeps it from wrapping when time is smaller than the span.
	int64_t cutoff = (int64_t)time - (int64_t)windowSpan(av->kind) + 1;
	while (av->count && (int64_t)av->ring[av->head].time < cutoff) {
		av->sum -= av->ring[av->head].value;
		av->count--;
		// An extreme that expires is set to -1, which forces a full scan below.
		if (av->maxSlot == av->head)
			av->maxSlot = -1;
		if (av->minSlot == av->head)
			av->minSlot = -1;
		av->head = (av->head + 1) % av->capacity;
	}
	// Checked after expiry, so the ring grows only when samples still in the window fill it;
	// several samples may share a second.
	if (av->count == av->capacity)
		growRing(av);

	int32_t s = slotAt(av, av->count);
	av->ring[s].time = time;
	av->ring[s].value = value;
	av->count++;
	av->sum += value;

	if (av->maxSlot < 0 || av->minSlot < 0) {
		findExtremes(av);
	} else {
		if (value >= av->ring[av->maxSlot].value)
			av->maxSlot = s;
		if (value <= av->ring[av->minSlot].value)
			av->minSlot = s;
	}

	// lastFeed 0 means no feed time is set yet. A first sample at 1000 sets 999, so a minute
	// window can first pass its average on at 1059, once 60 seconds are covered.
	if (av->next && av->lastFeed) {
		if (time - av->lastFeed >= windowSpan(av->kind)) {
			IntAverager_AddSampleAtTime(av->next, (int)windowAverage(av), time);
			av->lastFeed = time;
		}
	} else if (!av->lastFeed) {
		av->lastFeed = time - 1;
	}
}

void IntAverager_AddSample(IntAverager *av, int value)
{
	IntAverager_AddSampleAtTime(av, value, timeSecondsSince2000());
}

int IntAverager_GetValue(const IntAverager *av, int query)
{
	if (!av)
		return 0;
	// Expiry happens only when a sample is added, so results describe the window as of the latest
	// sample.
	switch (query) {
	case INTAVERAGER_INSTANTANEOUS:
		return av->count ? av->ring[slotAt(av, av->count - 1)].value : 0;
	case INTAVERAGER_MAX:
		return av->count && av->maxSlot >= 0 ? av->ring[av->maxSlot].value : 0;
	case INTAVERAGER_MIN:
		return av->count && av->minSlot >= 0 ? av->ring[av->minSlot].value : 0;
	case INTAVERAGER_MINUTE:
	case INTAVERAGER_HOUR:
	case INTAVERAGER_DAY:
		// A coarser query goes down the chain, but until the next window has a sample this one's
		// average stands in.
		if (query > av->kind && av->next && av->next->totalSamples)
			return IntAverager_GetValue(av->next, query);
		return (int)windowAverage(av);
	default:
		assertmsg(0, "Unsupported IntAverager query");
		return 0;
	}
}

int64_t IntAverager_GetSum(const IntAverager *av, int query)
{
	if (!av || !av->count)
		return 0;
	if (query == INTAVERAGER_INSTANTANEOUS) {
		assertmsg(0, "Getting an INSTANTANEOUS sum from an int averager has no meaning");
		return 0;
	}
	// The next window's sum adds up the averages fed to it, not the raw samples.
	if (query > av->kind && av->next && av->next->totalSamples)
		return IntAverager_GetSum(av->next, query);
	return av->sum;
}

int IntAverager_PeriodsPerNextWindow(int kind)
{
	switch (kind) {
	case INTAVERAGER_MINUTE: return 60;
	case INTAVERAGER_HOUR: return 24;
	default:
		assertmsg(0, "Unsupported IntAverager query");
		return 0;
	}
}

// Counts in units of this window's samples: 10 in a minute window and 2 in the hour window after
// it give 10 + 2 * 60 = 130.
int64_t IntAverager_GetWeight(const IntAverager *av)
{
	if (!av)
		return 0;
	int64_t w = av->count;
	if (av->next)
		w += IntAverager_GetWeight(av->next) * IntAverager_PeriodsPerNextWindow(av->kind);
	return w;
}

// Mixes one share of this window's average with w shares of the coarser result. With 4 minute
// samples averaging 75 and one hour sample of 10, w is 64 and an hour query gives (75 + 640) / 65
// = 11.
int IntAverager_GetBlendedAverage(const IntAverager *av, int query)
{
	if (!av)
		return 0;
	if (query <= av->kind || !av->next)
		return IntAverager_GetValue(av, query);
	int64_t r = IntAverager_GetBlendedAverage(av->next, query);
	if (!av->count)
		return (int)r;
	int64_t w = IntAverager_GetWeight(av);
	return (int)((av->sum / av->count + r * w) / (w + 1));
}

uint32_t IntAverager_GetTotalSamples(const IntAverager *av)
{
	return av ? (uint32_t)av->totalSamples : 0;
}

void IntAverager_Reset(IntAverager *av)
{
	for (; av; av = av->next) {
		av->sum = 0;
		av->totalSamples = 0;
		av->head = 0;
		av->count = 0;
		av->maxSlot = -1;
		av->minSlot = -1;
		av->lastFeed = 0;
	}
}

void IntAverager_Destroy(IntAverager *av)
{
	while (av) {
		IntAverager *next = av->next;
		memTrackFree(av->ring, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(av, MEMTRACK_BLOCK_ORDINARY);
		av = next;
	}
}

// ---- IntAverageCounter ----

IntAverageCounter *IntAverageCounter_Create(int kind)
{
	IntAverager *chain = IntAverager_Create(kind);
	if (!chain)
		return NULL;
	IntAverageCounter *c = (IntAverageCounter *)memTrackCalloc(1, sizeof(IntAverageCounter), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	c->chain = chain;
	return c;
}

// With second 10, current 3 and an event at 13, the chain gets 3, 0 and 0, and counting goes on in
// second 13 with current 1.
void IntAverageCounter_CountEventAtTime(IntAverageCounter *c, uint32_t time)
{
	if (!HK_CHECK(c, "c", NULL))
		return;
	c->total++;
	if (!c->second) {
		c->current = 1;
		c->second = time;
		return;
	}
	// A clock that stepped back counts into the current second.
	if (time <= c->second) {
		c->current++;
		return;
	}
	IntAverager_AddSampleAtTime(c->chain, c->current, time);
	c->second++;
	c->current = 1;
	while (c->second < time) {
		IntAverager_AddSampleAtTime(c->chain, 0, time);
		c->second++;
	}
}

void IntAverageCounter_CountEvent(IntAverageCounter *c)
{
	IntAverageCounter_CountEventAtTime(c, timeSecondsSince2000());
}

// Closes the seconds before now first, so quiet time enters the averages and the call changes the
// counter. With second 10 and current 3, now 12 adds 3 and 0; the running second isn't included
// until it is over.
int IntAverageCounter_GetValueAtTime(IntAverageCounter *c, int query, uint32_t now)
{
	if (!c || !c->second)
		return 0;
	while (c->second < now) {
		IntAverager_AddSampleAtTime(c->chain, c->current, now);
		c->current = 0;
		c->second++;
	}
	return IntAverager_GetValue(c->chain, query);
}

int IntAverageCounter_GetValue(IntAverageCounter *c, int query)
{
	return IntAverageCounter_GetValueAtTime(c, query, timeSecondsSince2000());
}

uint64_t IntAverageCounter_GetTotalEvents(const IntAverageCounter *c)
{
	return c ? c->total : 0;
}

void IntAverageCounter_Reset(IntAverageCounter *c)
{
	if (!c)
		return;
	c->current = 0;
	c->total = 0;
	// 0 marks a counter not yet started, so the next event sets the second afresh.
	c->second = 0;
	IntAverager_Reset(c->chain);
}

void IntAverageCounter_Destroy(IntAverageCounter *c)
{
	if (!c)
		return;
	IntAverager_Destroy(c->chain);
	memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
}
