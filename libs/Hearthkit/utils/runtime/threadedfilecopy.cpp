// Threaded file copy: request and result rings per copy thread, the
// overflow ring, the in-flight byte budget and the file-write lock.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "threadedfilecopy.h"

#include <string.h>
#include <wine/exception.h>

#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "fileWatch.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "mathutil.h"
#include "memorypool.h"
#include "memtrack.h"
#include "stackwalk.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"

#define TFC_MAX_THREADS 16
#define TFC_RING_ENTRIES 64
#define TFC_OVERFLOW_ENTRIES 262144
#define TFC_PENDING_PER_THREAD 5 // a thread's ring takes requests while it holds fewer
#define TFC_READ_PIECE 65536

typedef struct TFCLock {
	CRITICAL_SECTION critSect;
} TFCLock;

static int tfc_max_threads;
static TFCRing **tfc_request_rings; // EArray, index = copy thread
static TFCRing **tfc_result_rings;
static TFCRing *tfc_overflow_ring;
static DWORD tfc_thread_ids[TFC_MAX_THREADS];
static int tfc_num_threads;

static uint64_t tfc_memory_in_flight;
static TFCLock critSectMallocTrack;
static TFCLock critSectFileWrite;
static volatile LONG tfc_locks_count;
static volatile LONG tfc_locks_ready;

static uint64_t tfc_bytes_transferred;
static uint64_t tfc_bytes_at_sample;
static uint64_t tfc_bytes_per_second;
static TimerHandle tfc_sample_timer;
static CRITICAL_SECTION tfc_bytes_transferred_critsect;
static volatile int32_t tfc_transferred_guard;

MP_DEFINE(TFCRequest);

// ---------------------------------------------------------------------------
// Rings: one producer, one consumer.
// ---------------------------------------------------------------------------

static TFCRing *tfcRingCreate(int capacity)
{
	TFCRing *ring = (TFCRing *)hkCalloc(1, sizeof(*ring));
	ring->entries = (TFCQueueEntry *)hkCalloc(capacity, sizeof(TFCQueueEntry));
	ring->capacity = capacity;
	return ring;
}

static void tfcRingDestroy(TFCRing *ring)
{
	if (!ring)
		return;
	hkFree(ring->entries);
	hkFree(ring);
}

static int tfcRingCount(const TFCRing *ring)
{
	if (!ring)
		return 0;
	int r = __atomic_load_n(&ring->read, __ATOMIC_ACQUIRE);
	int w = __atomic_load_n(&ring->write, __ATOMIC_ACQUIRE);
	return (w - r + ring->capacity) % ring->capacity;
}

static void tfcRingPush(TFCRing *ring, const TFCQueueEntry *entry)
{
	for (;;) {
		int r = __atomic_load_n(&ring->read, __ATOMIC_ACQUIRE);
		if ((r + ring->capacity - 1) % ring->capacity != ring->write)
			break;
		SLEEP_TIMED_TEXT(1, "Sleep(1) tfcRingPush full");
	}
	ring->entries[ring->write] = *entry;
	__atomic_store_n(&ring->write, (ring->write + 1) % ring->capacity, __ATOMIC_RELEASE);
}

// The oldest entry, left in the ring; null when empty.
static TFCQueueEntry *tfcRingPeek(TFCRing *ring)
{
	if (__atomic_load_n(&ring->write, __ATOMIC_ACQUIRE) == ring->read)
		return NULL;
	return &ring->entries[ring->read];
}

static void tfcRingPop(TFCRing *ring)
{
	__atomic_store_n(&ring->read, (ring->read + 1) % ring->capacity, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------
// Locks and counters
// ---------------------------------------------------------------------------

void tfcInitLocks(void)
{
	if (tfc_locks_ready)
		return;
	if (InterlockedIncrement(&tfc_locks_count) == 1) {
		InitializeCriticalSection(&critSectFileWrite.critSect);
		InitializeCriticalSection(&critSectMallocTrack.critSect);
		InterlockedExchange(&tfc_locks_ready, 1);
		return;
	}
	while (!tfc_locks_ready)
		SLEEP_TIMED_TEXT(1, "Sleep(1) tfcInitLocks");
}
AUTO_RUN(tfcInitLocks, 730);

void tfcMemoryInFlightAdd(uint64_t bytes)
{
	tfcInitLocks();
	CS_ENTER_TIMED(&critSectMallocTrack.critSect);
	tfc_memory_in_flight += bytes;
	LeaveCriticalSection(&critSectMallocTrack.critSect);
}

void tfcMemoryInFlightRemove(uint64_t bytes)
{
	tfcInitLocks();
	CS_ENTER_TIMED(&critSectMallocTrack.critSect);
	tfc_memory_in_flight -= bytes;
	LeaveCriticalSection(&critSectMallocTrack.critSect);
}

uint64_t tfcMemoryInFlight(void)
{
	tfcInitLocks();
	CS_ENTER_TIMED(&critSectMallocTrack.critSect);
	uint64_t v = tfc_memory_in_flight;
	LeaveCriticalSection(&critSectMallocTrack.critSect);
	return v;
}

#define TFC_INFLIGHT_HARD 314572800ull  // 300 MiB
#define TFC_INFLIGHT_SOFT 157286400ull  // 150 MiB
#define TFC_INFLIGHT_LIMIT 0x100000000ull

void tfcMemoryInFlightWaitAndAdd(uint64_t size)
{
	for (;;) {
		uint64_t inFlight = tfcMemoryInFlight();
		if (!(inFlight >= TFC_INFLIGHT_LIMIT || inFlight > TFC_INFLIGHT_HARD ||
				(inFlight > TFC_INFLIGHT_SOFT && inFlight + size > TFC_INFLIGHT_HARD)))
			break;
		SLEEP_TIMED_TEXT(100, "Sleep(100) tfcMemoryInFlightWaitAndAdd");
	}
	tfcMemoryInFlightAdd(size);
}

void tfcFileWriteLock(void)
{
	tfcInitLocks();
	CS_ENTER_TIMED(&critSectFileWrite.critSect);
}

void tfcFileWriteUnlock(void) { LeaveCriticalSection(&critSectFileWrite.critSect); }

static void tfcTransferredInit(void)
{
	if (tfc_transferred_guard >= 0 && onceGuardBegin(&tfc_transferred_guard)) {
		InitializeCriticalSection(&tfc_bytes_transferred_critsect);
		onceGuardEnd(&tfc_transferred_guard);
	}
}

static void tfcTransferredAdd(uint64_t bytes)
{
	tfcTransferredInit();
	CS_ENTER_TIMED(&tfc_bytes_transferred_critsect);
	tfc_bytes_transferred += bytes;
	LeaveCriticalSection(&tfc_bytes_transferred_critsect);
}

uint64_t tfcGetBytesPerSecond(void)
{
	tfcTransferredInit();
	if (!tfc_sample_timer)
		tfc_sample_timer = timerAlloc();
	float elapsed = timerElapsed(tfc_sample_timer);
	if (elapsed > 3.f) {
		CS_ENTER_TIMED(&tfc_bytes_transferred_critsect);
		uint64_t now = tfc_bytes_transferred;
		LeaveCriticalSection(&tfc_bytes_transferred_critsect);
		tfc_bytes_per_second = (uint64_t)((double)(now - tfc_bytes_at_sample) / elapsed);
		tfc_bytes_at_sample = now;
		timerStart(tfc_sample_timer);
	}
	return tfc_bytes_per_second;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

TFCRequest *tfcRequestAlloc(void)
{
	MP_CREATE(TFCRequest, 8);
	assertmsg(memPoolTFCRequest, "Memory pool is not initialized.");
	if (!memPoolTFCRequest)
		return NULL;
	TFCRequest *request = MP_ALLOC(TFCRequest);
	memset(request, 0, sizeof(*request));
	return request;
}

void tfcRequestFree(TFCRequest *request)
{
	if (request)
		MP_FREE(TFCRequest, request);
}

TFCRequest *tfcRequestCreate(const char *source, const char *destination, uint32_t flags,
	TFCProgressCallback progressCallback, TFCCompletionCallback completionCallback, void *userData)
{
	TFCRequest *request = tfcRequestAlloc();
	if (!request)
		return NULL;
	fast_strcpy_s(request->source, sizeof(request->source), source ? source : "");
	fast_strcpy_s(request->destination, sizeof(request->destination), destination ? destination : "");
	request->flags = flags;
	request->progressCallback = progressCallback;
	request->completionCallback = completionCallback;
	request->userData = userData;
	return request;
}

// ---------------------------------------------------------------------------
// File buffers: a fresh block of several megabytes costs a page fault per
// page on its first touch, and its release unmaps it again. While copies are
// in use, freed buffers are kept (at most 16 blocks, 160 MiB) for the next
// files of about their size; the cache is emptied once nothing has been
// pending for 5 seconds (seen by tfcProcessResults) and by tfcInit.
// A block carries its capacity in a header before the data.
// ---------------------------------------------------------------------------

#define TFC_BUFFER_HEADER 16
#define TFC_CACHE_BLOCKS 16
#define TFC_CACHE_BYTES (160ull << 20)

static CRITICAL_SECTION tfc_cache_critsect;
static volatile int32_t tfc_cache_guard;
static char *tfc_cache[TFC_CACHE_BLOCKS];
static int tfc_cache_count;
static uint64_t tfc_cache_bytes;

static uint32_t tfcBufferCapacity(const char *data) { return *(const uint32_t *)(data - TFC_BUFFER_HEADER); }

static void tfcCacheInit(void)
{
	if (tfc_cache_guard >= 0 && onceGuardBegin(&tfc_cache_guard)) {
		InitializeCriticalSection(&tfc_cache_critsect);
		onceGuardEnd(&tfc_cache_guard);
	}
}

static char *tfcBufferAlloc(uint32_t size)
{
	tfcCacheInit();
	CS_ENTER_TIMED(&tfc_cache_critsect);
	for (int i = 0; i < tfc_cache_count; i++) {
		char *data = tfc_cache[i];
		uint32_t cap = tfcBufferCapacity(data);
		if (cap >= size && cap / 2 <= size) {
			tfc_cache[i] = tfc_cache[--tfc_cache_count];
			tfc_cache_bytes -= cap;
			LeaveCriticalSection(&tfc_cache_critsect);
			return data;
		}
	}
	LeaveCriticalSection(&tfc_cache_critsect);
	char *block = (char *)hkMalloc((size_t)size + TFC_BUFFER_HEADER);
	*(uint32_t *)block = size;
	return block + TFC_BUFFER_HEADER;
}

static void tfcBufferFree(void *p)
{
	if (!p)
		return;
	char *data = (char *)p;
	uint32_t cap = tfcBufferCapacity(data);
	tfcCacheInit();
	CS_ENTER_TIMED(&tfc_cache_critsect);
	if (tfc_cache_count < TFC_CACHE_BLOCKS && tfc_cache_bytes + cap <= TFC_CACHE_BYTES) {
		tfc_cache[tfc_cache_count++] = data;
		tfc_cache_bytes += cap;
		data = NULL;
	}
	LeaveCriticalSection(&tfc_cache_critsect);
	if (data)
		hkFree(data - TFC_BUFFER_HEADER);
}

static void tfcBufferCacheEmpty(void)
{
	tfcCacheInit();
	CS_ENTER_TIMED(&tfc_cache_critsect);
	int n = tfc_cache_count;
	char *blocks[TFC_CACHE_BLOCKS];
	memcpy(blocks, tfc_cache, sizeof(blocks));
	tfc_cache_count = 0;
	tfc_cache_bytes = 0;
	LeaveCriticalSection(&tfc_cache_critsect);
	for (int i = 0; i < n; i++)
		hkFree(blocks[i] - TFC_BUFFER_HEADER);
}

// ---------------------------------------------------------------------------
// Copying one file
// ---------------------------------------------------------------------------

static int tfcIsExecutableName(const char *path)
{
	size_t n = strlen(path);
	if (n < 4)
		return 0;
	const char *ext = path + n - 4;
	return !fast_stricmp(ext, ".exe") || !fast_stricmp(ext, ".pdb") || !fast_stricmp(ext, ".dll");
}

int64_t tfcCopyFile(TFCRequest *request)
{
	request->data = NULL;
	request->size = 0;
	struct _stat64 st;
	if (fwStat(request->source, &st) != 0 || !(st.st_mode & 0x8000))
		return -1;
	if ((uint64_t)st.st_size >= TFC_INFLIGHT_LIMIT || st.st_size < 0)
		return -1; // the size is 32 bits: a larger file would be cut short
	FileWrapper *in = x_fopen(request->source, "rb");
	if (!in)
		return -1;
	uint32_t total = (uint32_t)st.st_size;
	tfcMemoryInFlightWaitAndAdd(total);
	char *buffer = tfcBufferAlloc(total);
	if (request->progressCallback)
		request->progressCallback(request, 0, total);
	uint32_t bytes_read = 0;
	while (bytes_read < total) {
		uint32_t piece = total - bytes_read < TFC_READ_PIECE ? total - bytes_read : TFC_READ_PIECE;
		size_t got = x_fread(buffer + bytes_read, 1, piece, in);
		if (got != piece) {
			tfcMemoryInFlightRemove(total);
			tfcBufferFree(buffer);
			x_fclose(in);
			return -1;
		}
		bytes_read += piece;
		if (request->progressCallback)
			request->progressCallback(request, bytes_read, total);
		tfcTransferredAdd(piece);
	}
	assert(bytes_read==total);
	x_fclose(in);

	if (!(request->flags & TFC_READ_ONLY)) {
		makeDirectoryTree(request->destination);
		int exists = GetFileAttributes_UTF8(request->destination) != INVALID_FILE_ATTRIBUTES;
		if (exists)
			_chmod_UTF8(request->destination, 0x180);
		// An existing file is overwritten in place and cut to the new size:
		// its pages are reused, where a truncation frees them first.
		FileWrapper *out = exists ? x_fopen(request->destination, "r+b") : NULL;
		int inPlace = out != NULL;
		if (!out)
			out = x_fopen(request->destination, "wb");
		if (!out && tfcIsExecutableName(request->destination)) {
			fileRenameToBak(request->destination);
			out = x_fopen(request->destination, "wb");
		}
		if (!out) {
			tfcMemoryInFlightRemove(total);
			tfcBufferFree(buffer);
			return -1;
		}
		tfcFileWriteLock();
		size_t written = total ? x_fwrite(buffer, 1, total, out) : 0;
		if (inPlace)
			fileSetSize(out, total);
		tfcFileWriteUnlock();
		int closed = x_fclose(out);
		if (written != total || closed != 0) { // a short write is no copy
			tfcMemoryInFlightRemove(total);
			tfcBufferFree(buffer);
			return -1;
		}
	}
	request->data = buffer;
	request->size = total;
	return bytes_read;
}

static void tfcPutDone(TFCRing *results, TFCRequest *request, int64_t n)
{
	TFCQueueEntry done = {TFC_ENTRY_DONE, request, 0, 1};
	if (n >= 0)
		done.done = done.total = (uint32_t)n;
	tfcRingPush(results, &done);
}

// ---------------------------------------------------------------------------
// Copy threads
// ---------------------------------------------------------------------------

typedef struct TFCThreadRings {
	TFCRing *requests;
	TFCRing *results;
} TFCThreadRings;

static void tfcThreadLoop(TFCThreadRings *rings)
{
	stackWalkSetMainPointer(&rings);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	for (;;) {
		TFCQueueEntry *entry = tfcRingPeek(rings->requests);
		if (!entry) {
			SLEEP_TIMED_TEXT(1, "Sleep(1) tfcThreadMain");
			continue;
		}
		TFCRequest *request = entry->request;
		tfcPutDone(rings->results, request, tfcCopyFile(request));
		tfcRingPop(rings->requests); // pending until copied
	}
}

static DWORD WINAPI tfcThreadMain(void *arg)
{
	TFCThreadRings *volatile rings = (TFCThreadRings *)arg;
	__TRY
	{
		tfcThreadLoop(rings);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

static void tfcEnsureRings(int index)
{
	if (eaSize(&tfc_request_rings) <= index) {
		eaSetSize(&tfc_request_rings, index + 1);
		eaSetSize(&tfc_result_rings, index + 1);
	}
	if (!tfc_request_rings[index]) {
		tfc_request_rings[index] = tfcRingCreate(TFC_RING_ENTRIES);
		tfc_result_rings[index] = tfcRingCreate(TFC_RING_ENTRIES);
	}
}

static int tfcRequestRingCount(int index)
{
	return index < eaSize(&tfc_request_rings) ? tfcRingCount(tfc_request_rings[index]) : 0;
}

void tfcInit(int maxThreads)
{
	tfc_max_threads = maxThreads < 0 ? 0 : maxThreads > TFC_MAX_THREADS ? TFC_MAX_THREADS : maxThreads;
	tfcInitLocks();
	tfcBufferCacheEmpty();
	tfcRingDestroy(tfc_overflow_ring);
	tfc_overflow_ring = tfcRingCreate(TFC_OVERFLOW_ENTRIES);
}

int tfcThreadCount(void) { return tfc_num_threads; }

void tfcQueueRequest(TFCRequest *request)
{
	tfcGetBytesPerSecond();
	if (tfc_max_threads > 0) {
		int best = 0, bestCount = tfcRequestRingCount(0);
		for (int i = 1; i < tfc_max_threads; i++) {
			int count = tfcRequestRingCount(i);
			if (count < bestCount) {
				best = i;
				bestCount = count;
			}
		}
		if (best >= tfc_num_threads) {
			tfcEnsureRings(best);
			TFCThreadRings *rings = (TFCThreadRings *)hkCalloc(1, sizeof(*rings));
			rings->requests = tfc_request_rings[best];
			rings->results = tfc_result_rings[best];
			HANDLE h = CreateThread(NULL, 0, tfcThreadMain, rings, 0, &tfc_thread_ids[best]);
			if (h)
				CloseHandle(h);
			assert(tfc_num_threads == best);
			tfc_num_threads = best + 1;
		}
		TFCQueueEntry entry = {TFC_ENTRY_COPY, request, 0, 0};
		if (tfcRingCount(tfc_request_rings[best]) < TFC_PENDING_PER_THREAD)
			tfcRingPush(tfc_request_rings[best], &entry);
		else
			tfcRingPush(tfc_overflow_ring, &entry);
	} else {
		tfcEnsureRings(0);
		tfcPutDone(tfc_result_rings[0], request, tfcCopyFile(request));
	}
}

// Rings holding results: the started copy threads, at least ring 0.
static int tfcResultRingCount(void)
{
	int n = tfc_num_threads > 0 ? tfc_num_threads : 1;
	return n < eaSize(&tfc_result_rings) ? n : eaSize(&tfc_result_rings);
}

void tfcProcessResults(TFCStatusCallback statusCallback)
{
	int rings = tfcResultRingCount();
	if (rings <= 0)
		return;
	int counts[TFC_MAX_THREADS + 1] = {0};
	int total = 0, least = -1, leastCount = 0;
	for (int i = 0; i < rings; i++) {
		TFCRing *results = tfc_result_rings[i];
		TFCQueueEntry *entry;
		while ((entry = tfcRingPeek(results)) != NULL) {
			TFCQueueEntry e = *entry;
			tfcRingPop(results);
			if (e.kind == TFC_ENTRY_PROGRESS) {
				if (e.request->progressCallback)
					e.request->progressCallback(e.request, e.done, e.total);
			} else if (e.kind == TFC_ENTRY_DONE) {
				if (e.request->completionCallback)
					e.request->completionCallback(e.request, e.done == e.total, e.total);
				tfcMemoryInFlightRemove(e.request->size);
				tfcBufferFree(e.request->data);
				e.request->data = NULL;
				tfcRequestFree(e.request);
			} else {
				assert(0);
			}
		}
		int pending = tfcRingCount(tfc_request_rings[i]);
		counts[i] = pending;
		total += pending;
		if (i < tfc_num_threads && (least < 0 || pending < leastCount)) {
			least = i;
			leastCount = pending;
		}
	}
	int overflow = tfcRingCount(tfc_overflow_ring);
	total += overflow;
	while (least >= 0 && tfcRingCount(tfc_request_rings[least]) < TFC_PENDING_PER_THREAD && tfc_overflow_ring &&
		tfcRingCount(tfc_overflow_ring)) {
		TFCQueueEntry e = *tfcRingPeek(tfc_overflow_ring);
		tfcRingPop(tfc_overflow_ring);
		tfcRingPush(tfc_request_rings[least], &e);
		if (tfcRingCount(tfc_overflow_ring)) {
			int now = tfcRingCount(tfc_request_rings[least]);
			for (int i = 0; i < tfc_num_threads; i++) {
				int c = tfcRingCount(tfc_request_rings[i]);
				if (c < now) {
					least = i;
					now = c;
				}
			}
		}
	}
	counts[tfc_num_threads] = overflow;
	static TimerHandle idleTimer;
	static int idle;
	if (tfcPendingCount()) {
		idle = 0;
	} else if (!idle) {
		if (!idleTimer)
			idleTimer = timerAlloc();
		timerStart(idleTimer);
		idle = 1;
	} else if (timerElapsed(idleTimer) > 5.f) {
		tfcBufferCacheEmpty();
	}
	if (statusCallback)
		statusCallback(total, tfc_num_threads + 1, counts);
}

int tfcPendingCount(void)
{
	int total = 0, rings = tfcResultRingCount();
	for (int i = 0; i < rings; i++)
		total += tfcRingCount(tfc_request_rings[i]) + tfcRingCount(tfc_result_rings[i]);
	return total + tfcRingCount(tfc_overflow_ring);
}

void tfcWaitForAll(TFCStatusCallback statusCallback)
{
	for (;;) {
		tfcProcessResults(statusCallback);
		if (!tfcPendingCount())
			return;
		SLEEP_TIMED_TEXT(1, "Sleep(1) tfcWaitForAll");
	}
}
