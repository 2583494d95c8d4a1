// Stale-container cleanup: a periodic check queues unpacked containers that
// nobody touched for a while, type by type within time budgets, and a
// removal callback packs a bounded number of them every second until the
// queues are empty. Only stores that keep packed text take part.
#pragma once

#include <stdint.h>

#include "autorun.h"

struct Container;
struct TimedCallback;

#ifdef __cplusplus
extern "C" {
#endif

#define STALE_CUTOFF_COUNT 10

// Fills up to 10 cutoff times (seconds since 2000) for this check.
typedef void (*StaleContainerPrepareCB)(uint32_t now, uint32_t secondsPerHour, uint32_t playedCutoff,
	uint32_t cutoffs[STALE_CUTOFF_COUNT]);
// The index of the container's cutoff, or negative for the played cutoff.
typedef int (*StaleContainerCutoffCB)(struct Container *container);
// True keeps the container.
typedef bool (*StaleContainerKeepCB)(struct Container *container, uint32_t cutoff);

// One queued container (pool "StaleContainerRef", 256 per chunk).
typedef struct StaleContainerRef {
	int containerType;
	uint32_t containerID;
	uint32_t accessCutoff; // seconds since 2000
} StaleContainerRef;

// Options.
extern int StaleContainerCheckInterval;        // 60 s
extern int64_t StaleContainerProcessTime;      // 50 ms
extern int64_t StaleContainerTypeProcessTime;  // 10 ms
extern int ContainerUnloadMaxRate;             // 1000 a run
extern int64_t ContainerUnloadProcessTime;     // 50 ms
extern int64_t ContainerUnloadTypeProcessTime; // 10 ms
extern int debugshortenStaleContainerThreshold;
extern uint8_t debugMakeRemovesSlow;

// Adds a per-type entry (an equal one is not added twice).
void objAddStaleContainerCheck(int containerType, StaleContainerPrepareCB prepare, StaleContainerCutoffCB cutoff,
	StaleContainerKeepCB keep);
// Forgets every entry and empties the queues (tests and shut-down).
void objClearStaleContainerChecks(void);
// Commands: start and stop the periodic check.
void activateStaleContainerCleanup(void);
void deactivateStaleContainerCleanup(void);
// The passes. Finding returns the number queued; removing the number
// unloaded (the removal callback removes itself when the queues are empty).
int objFindStaleContainers(void);
int objRemoveStaleContainers(struct TimedCallback *callback);
// The containers queued now over every type.
int objStaleContainersQueued(void);
// Free repacks (the struct dropped, the packed text kept) per type; index 0
// is the total.
int objGetFreeRepackCount(int containerType);
// Overridable in tests: whether container saves are outstanding (the
// removal run then does nothing). Null: none are.
extern int (*gStaleSavesOutstanding)(void);

#ifdef __cplusplus
}
#endif
