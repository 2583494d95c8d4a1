// IntAverager: integer samples of the last minute, hour or day with the
// latest value, maximum, minimum, sum and average. Windows chain: a minute
// window feeds its average into an hour window once a minute, which feeds a
// day window once an hour.
//
// IntAverageCounter: counts events per second and feeds those counts into
// such a chain.
//
// Times are whole seconds (timeSecondsSince2000).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Window kinds, and the queries 4-6 (average of that window kind).
#define INTAVERAGER_MINUTE 4
#define INTAVERAGER_HOUR 5
#define INTAVERAGER_DAY 6
// Queries 1-3.
#define INTAVERAGER_INSTANTANEOUS 1
#define INTAVERAGER_MAX 2
#define INTAVERAGER_MIN 3

typedef struct IntAveragerSample {
	uint32_t time;
	int32_t value;
} IntAveragerSample;

typedef struct IntAverager {
	int32_t kind;
	int64_t sum;
	uint64_t totalSamples;
	int32_t capacity;
	int32_t head;       // slot of the oldest sample
	int32_t count;
	int32_t maxSlot;    // -1 when invalid
	int32_t minSlot;
	IntAveragerSample *ring;
	uint32_t lastFeed;  // 0 before the first sample
	struct IntAverager *next;
} IntAverager;

typedef struct IntAverageCounter {
	int32_t current;    // events in the current second
	uint64_t total;
	uint32_t second;    // 0 before the first event
	IntAverager *chain;
} IntAverageCounter;

// Kind 4: minute (64 slots); 5: minute -> hour (64, 64); 6: minute -> hour
// -> day (64, 64, 32). Other kinds assert and give NULL.
IntAverager *IntAverager_Create(int kind);
IntAverager *IntAverager_CreateWindow(int kind, int slots);
void IntAverager_AddSample(IntAverager *av, int value);
void IntAverager_AddSampleAtTime(IntAverager *av, int value, uint32_t time);
int IntAverager_GetValue(const IntAverager *av, int query);
int64_t IntAverager_GetSum(const IntAverager *av, int query);
int IntAverager_GetBlendedAverage(const IntAverager *av, int query);
uint32_t IntAverager_GetTotalSamples(const IntAverager *av);
// count + the next window's weight x periods per next window.
int64_t IntAverager_GetWeight(const IntAverager *av);
// 60 for the minute kind, 24 for the hour kind.
int IntAverager_PeriodsPerNextWindow(int kind);
void IntAverager_Reset(IntAverager *av);
void IntAverager_Destroy(IntAverager *av);

IntAverageCounter *IntAverageCounter_Create(int kind);
void IntAverageCounter_CountEvent(IntAverageCounter *c);
void IntAverageCounter_CountEventAtTime(IntAverageCounter *c, uint32_t time);
int IntAverageCounter_GetValue(IntAverageCounter *c, int query);
// As GetValue with the clock reading given.
int IntAverageCounter_GetValueAtTime(IntAverageCounter *c, int query, uint32_t now);
uint64_t IntAverageCounter_GetTotalEvents(const IntAverageCounter *c);
void IntAverageCounter_Reset(IntAverageCounter *c);
void IntAverageCounter_Destroy(IntAverageCounter *c);

#ifdef __cplusplus
}
#endif
