// The free thread: one MultiWorkerThread named "FreeThread" that frees
// memory or runs destructors away from the calling thread. Created on the
// first queued free; lives until the process ends.
//
// Settable: UseFreeThread (1; 0 frees on the calling thread),
// FreeThreadInputQueueSize (16384; values below 3 give 2) and
// FreeThreadNumThreads (1), read when the free thread is created.
#pragma once

#include <stdint.h>

#include "timing_profiler.h"

#ifdef __cplusplus
extern "C" {
#endif


struct MultiWorkerThread;

typedef void (*FreeThreadDestructor)(void *pointer);

typedef struct FreeThreadData {
	void *pointer;
	FreeThreadDestructor destructor;     // null: a tracked free
	const char *zoneName;                // the destructor's profiler zone
	PerfInfoStaticData *zoneStatic;
} FreeThreadData;

// True when the block was freed or queued; false for a null pointer.
int freeThreadQueue(void *pointer, FreeThreadDestructor destructor, const char *zoneName,
	PerfInfoStaticData *zoneStatic);
// The free thread's input callback.
void mwtInput_FreeThread(void *data);
// Frees at once on the calling thread.
void freeThreadDoFree(void *pointer, FreeThreadDestructor destructor, const char *zoneName,
	PerfInfoStaticData *zoneStatic);

// Setters of the settable variables (they only store the value).
void setUseFreeThread(int on);
void setFreeThreadInputQueueSize(int size);
void setFreeThreadNumThreads(int count);
// The input queue length the free thread is created with.
int freeThreadInputQueueLength(void);
// The free thread, null until the first queued free.
struct MultiWorkerThread *freeThreadGet(void);

extern int gUseFreeThread;
extern int gFreeThreadInputQueueSize;
extern int gFreeThreadNumThreads;

#ifdef __cplusplus
}
#endif
