// Per-thread CPU usage capture: while capture is on, the code doing a kind
// of work reports the processor cycles one piece of it took; a consumer
// takes the samples once per frame. With capture off a report returns at
// once (callers test simpleCpu_IsCapturing before they measure and pass 0
// otherwise).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "autorun.h"

typedef enum SimpleCpuUsageThread {
	SIMPLECPU_GAMESERVER_MAIN = 0,
	SIMPLECPU_GAMESERVER_SENDTOCLIENT = 1,
	SIMPLECPU_MMBG_MAIN = 2,
	SIMPLECPU_WORLDCOLL_MAIN = 3,
	SIMPLECPU_PKTSEND = 4,
} SimpleCpuUsageThread;
AUTO_ENUM AEN_PREFIX(SIMPLECPU_);

// One sample: a 16-byte item of the samples' thread-safe pool.
typedef struct SimpleCpuThreadData {
	SimpleCpuUsageThread eThread; AST(NAME("Thread"))
	int64_t iTimerCpuTicks64; AST(NAME("TimerCpuTicks64"))
} SimpleCpuThreadData;
AUTO_STRUCT;

// The samples of one frame (the consumer's).
typedef struct SimpleCpuFrameData {
	SimpleCpuThreadData **ppThreadData; AST(NAME("SimpleCpuThreadData"))
} SimpleCpuFrameData;
AUTO_STRUCT;

// The consumer's frame history.
typedef struct SimpleCpuData {
	float fMaxCyclesFor30Fps; AST(NAME("MaxCyclesFor30Fps"))
	int iNextFrameIndex; AST(NAME("NextFrameIndex"))
	SimpleCpuFrameData **ppFrames; AST(NAME("SimpleCpuFrameData"))
} SimpleCpuData;
AUTO_STRUCT;

#define SIMPLECPU_MAX_SAMPLES 512

#ifdef __cplusplus
extern "C" {
#endif

// Keeps one sample of end - start cycles for the kind while capture is on
// and fewer than 512 are held; a zero start or end, or a start after the
// end, is ignored.
void simpleCpuUsageRecord(SimpleCpuUsageThread eThread, uint64_t startCycles, uint64_t endCycles);
// Hands the samples collected so far to the caller (whose list must be
// empty: a development assertion otherwise) and starts a new list. The
// caller owns the samples (StructDestroy of parse_SimpleCpuThreadData, or
// simpleCpuFreeSamples).
void simpleCpu_CaptureFrames(SimpleCpuThreadData ***peaSimpleCpuThreadDataOut);
// Switching capture off drops what was collected.
void simpleCpu_SetCapturing(bool bCapturing);
bool simpleCpu_IsCapturing(void);
// Frees a list that simpleCpu_CaptureFrames handed out, and the list.
void simpleCpuFreeSamples(SimpleCpuThreadData ***peaSamples);

#ifdef __cplusplus
}
#endif
