// The library's main module: the per-frame tick.
// (hearthkitEarlyInit and the start-up runners live in autorun.h.)
//
// Minimal: the tick runs the steps whose modules exist (extra tick
// functions, debugger thread names, the cached wall clock, the frame count);
// timed callbacks, pool and scratch-stack compaction, the frame timer, the
// file system's frame work and the frame statistics join as their modules
// land.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HearthkitTickFunction)(void);

// Number of ticks, starting at 1.
extern uint64_t hearthkitFrameCount;
// Sum of frame lengths in the library frame timer's units (3000 a second).
extern uint64_t hearthkitFrameTimestamp;

// The per-frame tick, on the ticking thread. With both arguments -1 the
// frame length is measured from the previous tick (scale 1; 0 and 0 on the
// first tick).
void hearthkitOncePerFrame(float frameSeconds, float timeScale);

// Adds a function (once) to the list run at the end of every tick. An extra
// tick function must not add another.
void hearthkitAddExtraTickFunction(HearthkitTickFunction fn);

// The frame seconds and time scale the last tick worked with.
void hearthkitGetLastTickTimes(float *frameSeconds, float *timeScale);

#ifdef __cplusplus
}
#endif
