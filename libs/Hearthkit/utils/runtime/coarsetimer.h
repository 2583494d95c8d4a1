// Coarse timers: a tree of tagged, nested millisecond intervals on one
// thread (multimedia timer), so that a frame that took too long can be
// reported with the breakdown of where its time went; and the per-frame
// slow-frame check that prints the tree, raises an alert and can save a
// system trace.
//
// Tags are compared by address: callers pass literals. A null manager means
// the global one (nothing happens when there is none). While the setting
// disableCoarseTimer is on every call does nothing and returns 0.
#pragma once

#include <stdint.h>

#include "timing.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoarseTimer {
	struct CoarseTimer **children; // EArray, in start order
	struct CoarseTimer *parent;
	const char *tag;
	const char *trivia;            // optional, shown beside the tag
	uint32_t time;                 // start ms while open, duration after the stop
	uint32_t selfTime;             // duration - children's durations (worst-node search)
	uint32_t unfinished : 1;
} CoarseTimer;

typedef struct CoarseTimerManager {
	CoarseTimer **freeList;        // EArray of recycled nodes
	CoarseTimer *start;            // root of the current tree
	CoarseTimer *cur;              // innermost open node
	uint32_t threadId;             // owner
	CoarseTimer **blocks;          // EArray of the node blocks, freed with the manager
} CoarseTimerManager;

// The setting "disableCoarseTimer" (0: coarse timers on).
extern int disableCoarseTimer;
extern CoarseTimerManager *globalCoarseTimerManager;

CoarseTimerManager *coarseTimerManagerCreate(int global);
void coarseTimerManagerDestroy(CoarseTimerManager *manager);
void coarseTimerClearGlobalManager(void);
int coarseTimerGetGlobalManager(CoarseTimerManager **out);
void coarseTimerEnable(int enable);

int coarseTimerAddInstance_dbg(CoarseTimerManager *manager, const char *tag, const char *trivia, const char *file,
	int line);
int coarseTimerStopInstance_dbg(CoarseTimerManager *manager, const char *tag, const char *trivia, const char *file,
	int line);
#define coarseTimerAddInstance(manager, tag, trivia) \
	coarseTimerAddInstance_dbg((manager), (tag), (trivia), __FILE__, __LINE__)
#define coarseTimerStopInstance(manager, tag, trivia) \
	coarseTimerStopInstance_dbg((manager), (tag), (trivia), __FILE__, __LINE__)

// Recycles the whole tree; without force, open timers are a development
// assertion first.
int coarseTimerClearEx(CoarseTimerManager *manager, int force);
int coarseTimerClear(CoarseTimerManager *manager);
// Removes leaves of at most min_ms (depth first, after their own pruning).
int coarseTimerPrune(CoarseTimerManager *manager, uint32_t min_ms);
// The tree into *out_details (EString, appended), the worst node's tag and
// trivia (or "UNDEFINED") into *out_worst (EString, appended); either may be
// null.
int coarseTimerPrint(CoarseTimerManager *manager, char **out_details, char **out_worst);
// Fills every node's self time; the node with the largest one (first on
// ties), or null.
CoarseTimer *coarseTimerFindWorst(CoarseTimerManager *manager);

// The next slow frame is not reported.
void coarseTimerIgnoreThisFrame(void);

// Flags of coarseTimerCheckSlowFrame.
enum {
	COARSE_SLOW_FRAME_ALERT = 1,      // raise "COARSE_SLOW_FRAME_<TAG>"
	COARSE_SLOW_FRAME_XPERF = 2,      // save the system trace "slowFrame"
	COARSE_SLOW_FRAME_ALWAYS = 4,     // also in development mode and on a builder
};
typedef void (*CoarseSlowFrameCallback)(uint32_t ms, const char *details);
// Once per frame, from the frame loop.
int coarseTimerCheckSlowFrame(float threshold_seconds, uint32_t report_interval_seconds, int skip_frames, int flags,
	CoarseSlowFrameCallback callback);

// Test hooks: the millisecond source (the multimedia timer when null), and
// a reset of the slow-frame state (its manager destroyed, counters zeroed).
void coarseTimerSetMsecSource(TimerMsecSource source);
void coarseTimerSlowFrameReset(void);

#ifdef __cplusplus
}
#endif
