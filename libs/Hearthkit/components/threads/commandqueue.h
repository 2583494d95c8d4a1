// CommandQueue: a growable byte ring of queued calls. Each call is a 32-bit
// function address followed by the argument bytes that function reads back
// itself (strings as a 32-bit length, zero included, then the bytes).
// Native byte order; the queue never leaves the process.
//
// With threadSafe the queue owns a re-entrant critical section and every
// call except create and destroy holds it, so composite calls are atomic.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMMANDQUEUE_MIN_CAPACITY 128
#define COMMANDQUEUE_DEV_LOCK 1

typedef struct CommandQueue {
	char *buffer;                         // tracked, charged to the creator
	int32_t capacity;                     // bytes, at least 128
	int32_t readOffset;
	int32_t used;                         // bytes waiting
	CRITICAL_SECTION *pCriticalSection;   // null: one thread only
	const char *file;                     // creator, for later buffers
	int line;
	uint32_t flags;                       // COMMANDQUEUE_DEV_LOCK
} CommandQueue;

// A queued call: reads its own arguments from the queue.
typedef void (*CommandQueueFunc)(CommandQueue *queue);

CommandQueue *CommandQueue_Create(int capacity, int threadSafe, const char *file, int line);
void CommandQueue_Destroy(CommandQueue *queue);

void CommandQueue_Write(CommandQueue *queue, const void *src, int n);
void CommandQueue_WriteByte(CommandQueue *queue, uint8_t byte);
void CommandQueue_WriteString(CommandQueue *queue, const char *text);
// Queues a call: the function's address; its arguments follow with the
// write calls above (hold the queue's lock around both when other threads
// write too).
void CommandQueue_WriteFunc(CommandQueue *queue, CommandQueueFunc fn);

// min(n, used) bytes (0 for n <= 0).
int CommandQueue_Read(CommandQueue *queue, void *out, int n);
uint8_t CommandQueue_ReadByte(CommandQueue *queue);
// Appends the stored bytes (terminating zero included) to the EString.
void CommandQueue_ReadString(CommandQueue *queue, char **estr, const char *file, int line);

// Runs every queued call in order; with keep the same calls wait again for
// the next run (only for queues written from offset 0 that never wrapped).
void CommandQueue_ExecuteAllCommandsEx(CommandQueue *queue, int keep);
#define CommandQueue_ExecuteAllCommands(queue) CommandQueue_ExecuteAllCommandsEx((queue), 0)

void CommandQueue_Lock(CommandQueue *queue);
void CommandQueue_Unlock(CommandQueue *queue);
// Owners set the lock bit while nobody may write (writes then assert).
void CommandQueue_SetDevLock(CommandQueue *queue, int on);

#ifdef __cplusplus
}
#endif
