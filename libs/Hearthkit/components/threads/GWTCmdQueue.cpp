// GWTCmdQueue: reserve, commit, get, release, cleanup and dispatch.
#include "GWTCmdQueue.h"

#include <windows.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "memtrack.h"
#include "superassert.h"

AUTO_MEMBUDGET("EngineMisc");

GWTQueuedCmd gwtLastUnhandledCmd;

int gBackgroundThreadsCanMoveScanStart = 1;
AUTO_CMD_INT(gBackgroundThreadsCanMoveScanStart, BackgroundThreadsCanMoveScanStart);

// Failed tries of a blocking reserve between yields.
#define GWT_RESERVE_SPINS 64

static inline int32_t loadAcquire(volatile int32_t *p)
{
#if defined(_MSC_VER)
	return *p;
#else
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
#endif
}

static inline void storeRelease(volatile int32_t *p, int32_t v)
{
#if defined(_MSC_VER)
	*p = v;
#else
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
#endif
}

static inline int tryLock(volatile int32_t *word)
{
	return InterlockedCompareExchange((volatile LONG *)word, 1, 0) == 0;
}

static inline int unlock(volatile int32_t *word)
{
	return InterlockedCompareExchange((volatile LONG *)word, 0, 1) == 1;
}

static inline int ringMod(const GWTCmdQueue *q, int v)
{
	return v & (q->size - 1);
}

// a is before b: d = (b - a) mod size is not 0 and a lies within d of the
// write index going backwards.
static inline int isBefore(const GWTCmdQueue *q, int a, int b, int write)
{
	int d = ringMod(q, b - a);
	return d != 0 && ringMod(q, write - a) >= d;
}

void gwtCmdQueueInit_dbg(GWTCmdQueue *queue, int size, int readers, volatile uint32_t *counter,
	const char *file, int line)
{
	memset(queue, 0, sizeof(*queue));
	// A one-block ring can never hold an entry (one block always stays
	// free): a blocking reserve would spin for ever.
	if (size < 2)
		size = 2;
	if (readers < 1)
		readers = 1;
	queue->size = size;
	queue->queue = (GWTQueuedCmd *)memTrackCalloc((size_t)size, sizeof(GWTQueuedCmd), MEMTRACK_BLOCK_ORDINARY, file, line);
	queue->readerCount = readers;
	queue->positions = (volatile int32_t *)memTrackCalloc((size_t)readers * GWT_POSITION_STRIDE, sizeof(int32_t),
		MEMTRACK_BLOCK_ORDINARY, file, line);
	for (int r = 0; r < readers; r++)
		queue->positions[r * GWT_POSITION_STRIDE] = GWT_READER_IDLE;
	queue->counter = counter ? counter : &queue->ownCounter;
}

void gwtCmdQueueDeinit(GWTCmdQueue *queue)
{
	if (!queue->queue)
		return;
	// Entries never dispatched (and one reserved but not committed) still
	// own their heap payloads.
	int i = queue->readIndex;
	int end = queue->pendingWriteIndex;
	while (i != end) {
		GWTQueuedCmd *cmd = &queue->queue[i];
		if (!cmd->numBlocks)
			break;
		if (cmd->heapPayload) {
			memTrackFree(cmd->heapPayload, MEMTRACK_BLOCK_ORDINARY);
			cmd->heapPayload = NULL;
		}
		i = gwtCmdQueueNext(queue, i);
	}
	memTrackFree(queue->queue, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree((void *)queue->positions, MEMTRACK_BLOCK_ORDINARY);
	queue->queue = NULL;
	queue->positions = NULL;
}

int gwtCmdQueueNext(GWTCmdQueue *queue, int i)
{
	return ringMod(queue, i + queue->queue[i].numBlocks);
}

int gwtCmdQueueIsEmpty(GWTCmdQueue *queue)
{
	return loadAcquire(&queue->readIndex) == loadAcquire(&queue->writeIndex);
}

int gwtCmdQueueIndexOf(GWTCmdQueue *queue, GWTQueuedCmd *cmd)
{
	return (int)(cmd - queue->queue);
}

// ---- Writer ------------------------------------------------------------------

GWTQueuedCmd *gwtCmdQueueReserve(GWTCmdQueue *queue, int type, uint32_t bytes, int block, int payloadSize)
{
	int size = queue->size;
	int heap = (uint64_t)bytes + GWT_CMD_BLOCK_SIZE > (uint64_t)size * GWT_CMD_BLOCK_SIZE / 2;
	int blocks = heap ? 1 : (int)((bytes + GWT_CMD_BLOCK_SIZE - 1) / GWT_CMD_BLOCK_SIZE) + 1;
	int write = queue->writeIndex;
	int pad = size - write;
	if (pad >= blocks)
		pad = 0;
	int tries = 0;
	// Free space only grows behind the writer's back: it looks at the read
	// index again (a cache line the readers write) only when the room it
	// knows of is too little.
	if (queue->writerFree < blocks + pad)
		queue->writerFree = ringMod(queue, loadAcquire(&queue->readIndex) - write - 1);
	while (queue->writerFree < blocks + pad) {
		if (!block)
			return NULL;
		if (!heap) {
			heap = 1;
			blocks = 1;
			pad = size - write;
			if (pad >= blocks)
				pad = 0;
			continue;
		}
		// Readers give blocks back: let them run.
		if (++tries >= GWT_RESERVE_SPINS) {
			tries = 0;
			SwitchToThread();
		} else
			YieldProcessor();
		queue->writerFree = ringMod(queue, loadAcquire(&queue->readIndex) - write - 1);
	}
	queue->writerFree -= blocks + pad;
	queue->pendingWriteIndex = ringMod(queue, write + blocks + pad);
	GWTQueuedCmd *cmd = &queue->queue[write];
	if (pad) {
		memset(cmd, 0, sizeof(*cmd));
		cmd->type = WT_CMD_PAD;
		cmd->numBlocks = pad;
		cmd->flags = GWT_CMD_NEEDS_PROCESSING;
		cmd->seq = (uint32_t)InterlockedIncrement((volatile LONG *)queue->counter);
		cmd = &queue->queue[0];
		HK_CHECK(cmd == &queue->queue[0], "cmd == &cmdQueue->queue[0]", NULL);
	}
	memset(cmd, 0, sizeof(*cmd));
	cmd->type = type;
	cmd->numBlocks = blocks;
	cmd->flags = GWT_CMD_NEEDS_PROCESSING;
	cmd->payloadSize = payloadSize;
	cmd->size = bytes;
	cmd->seq = (uint32_t)InterlockedIncrement((volatile LONG *)queue->counter);
	if (heap)
		cmd->heapPayload = memTrackMalloc(bytes ? bytes : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return cmd;
}

GWTQueuedCmd *gwtCmdQueueCurrent(GWTCmdQueue *queue)
{
	GWTQueuedCmd *cmd = &queue->queue[queue->writeIndex];
	if (cmd->type == WT_CMD_PAD)
		cmd = &queue->queue[0];
	return cmd;
}

void gwtCmdQueueCommit(GWTCmdQueue *queue)
{
	storeRelease(&queue->writeIndex, queue->pendingWriteIndex);
}

uint8_t *gwtCmdQueueWriteData(GWTQueuedCmd *cmd)
{
	return cmd->heapPayload ? (uint8_t *)cmd->heapPayload : (uint8_t *)(cmd + 1);
}

void *gwtCmdQueueData(GWTQueuedCmd *cmd)
{
	if (cmd->heapPayload)
		return cmd->heapPayload;
	if (cmd->size == 4)
		return NULL;
	return cmd + 1;
}

// ---- Readers -------------------------------------------------------------------

static void cleanup(GWTCmdQueue *q, int reader)
{
	// Nothing to pass and nothing to give back: spare the try-lock (every
	// reader takes that cache line).
	int start = loadAcquire(&q->scanStart);
	if (start == loadAcquire(&q->readIndex)) {
		GWTQueuedCmd *first = &q->queue[start];
		if (start == loadAcquire(&q->writeIndex) || first->locked || (first->flags & GWT_CMD_NEEDS_PROCESSING))
			return;
	}
	if (q->cleanupLock || !tryLock(&q->cleanupLock))
		return;
	int write = loadAcquire(&q->writeIndex);
	int i = q->scanStart;
	// An entry that is unlocked and no longer needs processing is final:
	// its holder cleared the flag before it unlocked, and a scanner that
	// locks it for a moment (having read the flag just before) sees the flag
	// clear and lets go. Reading spares two interlocked operations per entry.
	while (i != write) {
		GWTQueuedCmd *cmd = &q->queue[i];
		if (loadAcquire(&cmd->locked) || (cmd->flags & GWT_CMD_NEEDS_PROCESSING))
			break;
		i = gwtCmdQueueNext(q, i);
	}
	// The exchange orders the new scan start before the reads of the
	// positions (a reader publishes its position, then checks the scan start).
	InterlockedExchange((volatile LONG *)&q->scanStart, i);
	(void)reader;
	int m = i;
	int read = q->readIndex;
	if (m != read) {
		for (int p = 0; p < q->readerCount; p++) {
			int pos = q->positions[p * GWT_POSITION_STRIDE];
			if (pos != GWT_READER_IDLE && isBefore(q, pos, m, write))
				m = pos;
		}
		while (isBefore(q, read, m, write)) {
			GWTQueuedCmd *cmd = &q->queue[read];
			int n = cmd->numBlocks;
			HK_CHECK(!cmd->locked, "!cmd->locked", NULL);
			HK_CHECK(!(cmd->flags & GWT_CMD_NEEDS_PROCESSING), "!cmd->needsProcessing", NULL);
			// A zero count would never move on.
			if (!HK_CHECK(n, "numBlocks", NULL))
				break;
			cmd->numBlocks = 0;
			read = ringMod(q, read + n);
			storeRelease(&q->readIndex, read);
		}
	}
	storeRelease(&q->cleanupLock, 0);
}

GWTQueuedCmd *gwtCmdQueueGet(int reader, GWTCmdQueue *queue, GWTCmdFilterFunc filter)
{
	return gwtCmdQueueGetEx(reader, queue, filter, NULL);
}

GWTQueuedCmd *gwtCmdQueueGetEx(int reader, GWTCmdQueue *queue, GWTCmdFilterFunc filter, GWTCmdFilterFunc peek)
{
	cleanup(queue, reader);
	if (gwtCmdQueueIsEmpty(queue))
		return NULL;
	// Publish the scan start as this reader's position, then make sure no
	// cleanup moved past it meanwhile: blocks from the position on stay
	// in place until the scan ends.
	int i;
	for (;;) {
		i = loadAcquire(&queue->scanStart);
		InterlockedExchange((volatile LONG *)&queue->positions[reader * GWT_POSITION_STRIDE], i);
		if (loadAcquire(&queue->scanStart) == i)
			break;
	}
	GWTQueuedCmd *found = NULL;
	for (;;) {
		if (i == loadAcquire(&queue->writeIndex))
			break;
		GWTQueuedCmd *cmd = &queue->queue[i];
		// Reading first spares the interlocked exchange (and the cache line
		// it takes from other readers) for entries that are taken, done or
		// not ready.
		int candidate = !cmd->locked && (cmd->flags & GWT_CMD_NEEDS_PROCESSING) && (!peek || peek(cmd));
		if (candidate && tryLock(&cmd->locked)) {
			if (cmd->flags & GWT_CMD_NEEDS_PROCESSING) {
				HK_CHECK(cmd->numBlocks, "cmd->numBlocks", NULL);
				if (!filter || filter(cmd)) {
					found = cmd;
					break;
				}
			}
			int wasLocked = unlock(&cmd->locked);
			HK_CHECK(wasLocked, "wasLocked", NULL);
		}
		int n = cmd->numBlocks;
		if (!HK_CHECK(n, "cmd->numBlocks", NULL))
			break;
		i = ringMod(queue, i + n);
		// Entries after the wrap are seen once the scan start has passed it.
		if (i == 0)
			break;
	}
	// The scan is over; a taken entry is locked, and the scan start never
	// passes a locked entry, so its blocks stay too.
	storeRelease(&queue->positions[reader * GWT_POSITION_STRIDE], GWT_READER_IDLE);
	return found;
}

void gwtCmdQueueRelease(GWTCmdQueue *queue, GWTQueuedCmd *cmd)
{
	(void)queue;
	if (!cmd->numBlocks) {
		superassertf("cmd->numBlocks", "Trying to remove an invalid entry, entry->numBlocks == %d", 0, __FILE__, __LINE__,
			cmd->numBlocks);
		return;
	}
	HK_CHECK(cmd->flags & GWT_CMD_NEEDS_PROCESSING, "cmd->needsProcessing", NULL);
	// Only the holder changes a committed entry's flags; the unlock below
	// publishes the store.
	cmd->flags = cmd->flags & ~(uint32_t)GWT_CMD_NEEDS_PROCESSING;
	int wasLocked = unlock(&cmd->locked);
	HK_CHECK(wasLocked, "wasLocked", NULL);
}

void gwtCmdQueueUnlock(GWTQueuedCmd *cmd)
{
	int wasLocked = unlock(&cmd->locked);
	HK_CHECK(wasLocked, "wasLocked", NULL);
}

void gwtCmdQueueDispatch(GWTQueuedCmd *cmd, void **handlers, GWTDefaultCmdHandler defaultHandler, void *userData,
	struct GWTThreadContext *context)
{
	void *heap = cmd->heapPayload;
	uint8_t *data = (uint8_t *)gwtCmdQueueData(cmd);
	int type = cmd->type;
	if (type >= WT_CMD_USER_START) {
		GWTCmdHandler handler = type < eaSize(&handlers) ? (GWTCmdHandler)handlers[type] : NULL;
		if (handler)
			handler(userData, data, context);
		else if (defaultHandler)
			defaultHandler(userData, type, data, context);
		else {
			gwtLastUnhandledCmd = *cmd;
			superassert("0", "Unhandled command passed to worker thread!", 0, __FILE__, __LINE__);
		}
	} else if (type == WT_CMD_FUNCTION) {
		uint8_t *p = gwtCmdQueueWriteData(cmd);
		GWTFunctionCmd fn;
		memcpy(&fn, p, sizeof(fn));
		if (fn)
			fn(p + sizeof(fn), context);
	}
	if (heap) {
		cmd->heapPayload = NULL;
		memTrackFree(heap, MEMTRACK_BLOCK_ORDINARY);
	}
}
