// GWTCmdQueue: the ring of variable-size commands and messages inside a
// GenericWorkerThread.
//
// One writer at a time (it brings its own lock) appends entries; any number
// of readers, each with a reader index, take entries out of order, hold each
// through its locked word while they handle it and release it. Blocks go
// back to the writer only after every scanning reader's position has passed
// them. A reader publishes its position only for the length of one scan, so
// a reader that stopped reading (a sleeping worker) holds nothing back; the
// entry it took stays locked, and the scan start never passes a locked
// entry.
//
// Blocks are 48 bytes. An entry's header fills its first block; the payload
// follows inline, or lives in a heap block when bytes + 48 is more than half
// the ring (the entry then takes one block). An entry that does not fit
// before the ring end leaves a WT_CMD_PAD entry there and starts at block 0.
// A ring of n blocks holds at most n - 1 blocks of entries.
//
// Ordering: the writer publishes the write index with release ordering after
// the entry is complete; readers read it with acquire ordering. Only the
// holder of the cleanup try-lock moves the scan start and the read index.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WT_CMD_PAD 1
#define WT_CMD_FUNCTION 2
#ifndef WT_CMD_USER_START
#define WT_CMD_USER_START 3
#endif

#define GWT_CMD_BLOCK_SIZE 48
#define GWT_CMD_END_MARKER 0x4BADBEEFu
// GWTQueuedCmd.flags
#define GWT_CMD_NEEDS_PROCESSING 1
// A reader position while the reader is not scanning.
#define GWT_READER_IDLE (-1)
#define GWT_POSITION_STRIDE 16

struct GWTThreadContext;

// The header of an entry; fills the entry's first block.
typedef struct GWTQueuedCmd {
	uint32_t seq;                 // stamped from the owner's shared counter
	int32_t type;                 // WT_CMD_PAD, WT_CMD_FUNCTION, user types from 3
	int32_t payloadSize;          // as the queueing call gave it
	volatile int32_t numBlocks;   // header included; 0 once given back
	uint32_t size;                // stored payload bytes (end marker included)
	alignas(8) uint64_t queueTime; // CPU ticks when a command was reserved
	volatile int32_t locked;      // 1 while a thread holds the entry
	volatile uint32_t flags;      // GWT_CMD_NEEDS_PROCESSING
	void *heapPayload;            // set when the payload lives in a heap block
	uint32_t reserved;
} GWTQueuedCmd;
static_assert(sizeof(GWTQueuedCmd) == GWT_CMD_BLOCK_SIZE, "an entry header fills one 48-byte block");
static_assert(offsetof(GWTQueuedCmd, queueTime) == 24, "queue time at offset 24");

typedef struct GWTCmdQueue {
	GWTQueuedCmd *queue;          // size blocks, zeroed
	int32_t size;                 // blocks, a power of two
	// Reader side (the cleanup lock's holder moves these), on a cache line
	// of its own: the writer's stores to the write index must not take it
	// from the readers.
	alignas(64) volatile int32_t readIndex; // first block not yet given back
	volatile int32_t cleanupLock; // try-lock, 0 free
	volatile int32_t scanStart;   // first entry that may still need processing
	alignas(64) volatile int32_t writeIndex; // readers never look at or past it
	int32_t pendingWriteIndex;    // end of the entry most recently reserved
	int32_t writerFree;           // blocks known free at the writer's last look
	int32_t readerCount;
	// Per reader, GWT_POSITION_STRIDE words apart (a cache line each): where
	// its scan began, GWT_READER_IDLE between scans.
	volatile int32_t *positions;
	volatile uint32_t *counter;   // shared sequence counter (ownCounter if none given)
	volatile uint32_t ownCounter;
} GWTCmdQueue;

// Accepts (non-zero) or rejects an entry a reader is about to take; the entry
// is locked by the caller while the filter runs.
typedef int (*GWTCmdFilterFunc)(GWTQueuedCmd *cmd);

// Handler shapes (see GenericWorkerThread.h for the context).
typedef void (*GWTCmdHandler)(void *userData, void *payload, struct GWTThreadContext *context);
typedef void (*GWTDefaultCmdHandler)(void *userData, int type, void *payload, struct GWTThreadContext *context);
typedef void (*GWTFunctionCmd)(void *args, struct GWTThreadContext *context);

// size is a power of two (at least 2: one block always stays free); counter
// may be null (the ring then counts on its own).
void gwtCmdQueueInit_dbg(GWTCmdQueue *queue, int size, int readers, volatile uint32_t *counter,
	const char *file, int line);
#define gwtCmdQueueInit(queue, size, readers, counter) \
	gwtCmdQueueInit_dbg((queue), (size), (readers), (counter), __FILE__, __LINE__)
// Frees the heap payloads of entries still in the ring, the blocks and the
// positions.
void gwtCmdQueueDeinit(GWTCmdQueue *queue);

// Writer side (the writer's lock is held). Null when the ring is full and
// block is false; a blocking reserve waits (yielding) for readers to give
// blocks back. The entry stays invisible to readers until gwtCmdQueueCommit.
GWTQueuedCmd *gwtCmdQueueReserve(GWTCmdQueue *queue, int type, uint32_t bytes, int block, int payloadSize);
// The entry being built: at the write index, or block 0 behind a pad entry.
GWTQueuedCmd *gwtCmdQueueCurrent(GWTCmdQueue *queue);
// Publishes the entry reserved last (write index = pending write index).
void gwtCmdQueueCommit(GWTCmdQueue *queue);
// Where the writer puts the payload: inline or heap, never null.
uint8_t *gwtCmdQueueWriteData(GWTQueuedCmd *cmd);

// Reader side.
GWTQueuedCmd *gwtCmdQueueGet(int reader, GWTCmdQueue *queue, GWTCmdFilterFunc filter);
// The same; peek (may be null) is asked first, without the entry locked, and
// an entry it rejects is skipped without locking it.
GWTQueuedCmd *gwtCmdQueueGetEx(int reader, GWTCmdQueue *queue, GWTCmdFilterFunc filter, GWTCmdFilterFunc peek);
void gwtCmdQueueRelease(GWTCmdQueue *queue, GWTQueuedCmd *cmd);
// Puts back a taken entry unprocessed (it stays pending).
void gwtCmdQueueUnlock(GWTQueuedCmd *cmd);
// Runs the entry's handler and frees its heap payload.
void gwtCmdQueueDispatch(GWTQueuedCmd *cmd, void **handlers, GWTDefaultCmdHandler defaultHandler, void *userData,
	struct GWTThreadContext *context);
// The payload as handlers see it: null for an empty payload.
void *gwtCmdQueueData(GWTQueuedCmd *cmd);
int gwtCmdQueueIsEmpty(GWTCmdQueue *queue);
int gwtCmdQueueNext(GWTCmdQueue *queue, int i);
// Index of an entry in its ring.
int gwtCmdQueueIndexOf(GWTCmdQueue *queue, GWTQueuedCmd *cmd);

// The header of the last entry that had no handler (post-mortem).
extern GWTQueuedCmd gwtLastUnhandledCmd;
// Settable; read by nothing.
extern int gBackgroundThreadsCanMoveScanStart;

#ifdef __cplusplus
}
#endif
