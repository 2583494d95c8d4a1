// Threaded file copy: whole files copied on up to 16 copy threads. The
// owner queues requests and later collects the results (a completion
// callback per file, on the owner's thread). Each copy thread reads a source
// completely into memory, then writes it to its destination under the
// process-wide file-write lock; the file data held in memory is bounded by
// the process-wide in-flight byte count, which the archive writer shares.
//
// Executables, libraries and debug symbol files that cannot be overwritten
// are moved aside to their backup name and written anew. Files of 4 GiB or
// more are refused (the size is 32 bits).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TFCRequest TFCRequest;
// On the copy thread (or the caller in the synchronous mode).
typedef void (*TFCProgressCallback)(TFCRequest *request, uint32_t done, uint32_t total);
// On the owner's thread, from tfcProcessResults; success false comes with
// total 1.
typedef void (*TFCCompletionCallback)(TFCRequest *request, int success, uint32_t total);
// Total pending, ring count (copy threads + 1), pending per ring (the
// overflow ring last).
typedef void (*TFCStatusCallback)(int totalPending, int ringCount, const int *pendingPerRing);

enum {
	TFC_READ_ONLY = 1, // read (and report progress), write nothing
};

struct TFCRequest {
	char source[260];
	char destination[260];
	TFCProgressCallback progressCallback;
	TFCCompletionCallback completionCallback;
	void *userData;
	void *data;     // the contents read; owned by the copy, released after the completion callback
	uint32_t size;  // bytes
	uint32_t flags; // TFC_*
};

typedef struct TFCQueueEntry {
	int32_t kind; // TFC_ENTRY_*
	TFCRequest *request;
	uint32_t done;
	uint32_t total;
} TFCQueueEntry;

enum {
	TFC_ENTRY_COPY = 0,
	TFC_ENTRY_PROGRESS = 1,
	TFC_ENTRY_DONE = 2,
};

// One producer, one consumer; holds capacity - 1 entries.
typedef struct TFCRing {
	TFCQueueEntry *entries;
	int32_t capacity;
	volatile int32_t read;
	volatile int32_t write;
} TFCRing;

TFCRequest *tfcRequestCreate(const char *source, const char *destination, uint32_t flags,
	TFCProgressCallback progressCallback, TFCCompletionCallback completionCallback, void *userData);
TFCRequest *tfcRequestAlloc(void);
void tfcRequestFree(TFCRequest *request);

// Copy thread limit min(maxThreads, 16); 0 copies inside tfcQueueRequest.
// Replaces the overflow ring: not while requests are pending.
void tfcInit(int maxThreads);
void tfcQueueRequest(TFCRequest *request);
// Owner thread: completions, refills of idle copy threads from the overflow
// ring, then the status callback (may be null).
void tfcProcessResults(TFCStatusCallback statusCallback);
// tfcProcessResults until nothing is pending.
void tfcWaitForAll(TFCStatusCallback statusCallback);
int tfcPendingCount(void);
// Bytes per second read by the copies, sampled over at least 3 seconds.
uint64_t tfcGetBytesPerSecond(void);
// Copy threads started.
int tfcThreadCount(void);

// Reads the source and (unless read only) writes the destination; the bytes
// read, or -1.
int64_t tfcCopyFile(TFCRequest *request);

// The process-wide in-flight byte count and file-write lock (shared with
// the archive writer).
void tfcInitLocks(void);
void tfcMemoryInFlightAdd(uint64_t bytes);
void tfcMemoryInFlightRemove(uint64_t bytes);
// Waits (100 ms at a time) until the file is admitted: at most 150 MiB in
// flight, or a total that stays at or below 300 MiB (never at 4 GiB or
// more); then adds size.
void tfcMemoryInFlightWaitAndAdd(uint64_t size);
uint64_t tfcMemoryInFlight(void);
void tfcFileWriteLock(void);
void tfcFileWriteUnlock(void);

#ifdef __cplusplus
}
#endif
