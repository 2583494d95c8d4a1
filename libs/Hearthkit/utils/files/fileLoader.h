// Background file loader: one thread, "fileLoaderThread", that runs queued
// file jobs in the order they were queued.
//
// Minimal: the jobs (work items that name a path) and the pending count; the
// file reads with their priorities and delivery on the main thread come
// later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A job: called on the loader thread with the queued path and data.
typedef void (*FileLoaderJobFunc)(const char *path, void *data);

// Queues a job on the loader thread (started on first use), which calls
// callback with a copy of the path and the data. flags: reserved, 0.
void fileLoaderQueueJob(const char *path, int flags, FileLoaderJobFunc callback, void *data);

// Delivers completed loads on the calling thread (the library tick).
void fileLoaderCheck(void);
// Loads and jobs queued and not finished.
int fileLoaderPendingCount(void);

// The process-wide switch: while set, file writes that could go to the
// loader thread are done at once on the calling thread. Default 0.
int hearthkitSyncFileWrites(void);
void hearthkitSetSyncFileWrites(int on);

#ifdef __cplusplus
}
#endif
