// "ZippingThread": one process-wide worker that deflates buffers or files
// and inflates buffers in the background. Jobs run one at a time in queue
// order; their callbacks run on whichever thread calls zippingThreadMonitor
// (the library's per-frame tick does). Created by the first request and
// never destroyed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zipped data handed to a callback belongs to it (memTrackFree).
typedef void (*ZipDataCallback)(void *zipped, unsigned int zippedLen, void *userData);
// zipped is null and every figure 0 when the file could not be loaded.
typedef void (*ZipFileCallback)(void *zipped, unsigned int zippedLen, unsigned int fileLen, uint32_t adler32, void *userData);
// success: unzipDataEx returned 0 (the whole stream fitted).
typedef void (*UnzipDataCallback)(bool success, const void *src, unsigned int srcLen, void *dst, unsigned int dstCapacity,
	unsigned int producedLen, void *userData);

#define ZIPTHREAD_CMD_ZIP_DATA 3
#define ZIPTHREAD_MSG_ZIP_DATA 4
#define ZIPTHREAD_CMD_ZIP_FILE 5
#define ZIPTHREAD_MSG_ZIP_FILE 6
#define ZIPTHREAD_CMD_UNZIP_DATA 7
#define ZIPTHREAD_MSG_UNZIP_DATA 8

// Level 9, rsync off. The caller keeps data alive until the callback ran.
void zipDataAsync(const void *data, unsigned int len, ZipDataCallback callback, void *userData);
// Loads the file (an absolute path as given, any other relative to the
// working directory) and deflates it at level 9, with the Adler-32 of its
// bytes. Paths of 260 bytes or more are refused at once (callback with null).
void zipFileAsync(const char *path, ZipFileCallback callback, void *userData);
// Inflates into dst (capacity dstCapacity) without yielding. The caller
// keeps src and dst alive until the callback ran.
void unzipDataAsync(const void *src, unsigned int srcLen, void *dst, unsigned int dstCapacity, UnzipDataCallback callback,
	void *userData);

// Runs the handlers of finished jobs on the calling thread; nothing before
// the first request.
void zippingThreadMonitor(void);

// The worker, or null before the first request.
struct WorkerThread *zippingThreadGet(void);

#ifdef __cplusplus
}
#endif
