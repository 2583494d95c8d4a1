// CommandQueue: growable byte ring of queued calls.
#include "commandqueue.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Doubling beyond this would overflow the signed capacity.
#define COMMANDQUEUE_MAX_CAPACITY 0x40000000

// Stores deferred calls as raw bytes in a growable ring: a function pointer, then whatever
// arguments the writer puts after it. Running the queue reads a pointer, calls the function with
// the queue, and the function reads its own arguments back in the order they were written. The
// waiting bytes are described by readOffset and used, from which the write position follows. With
// threadSafe set a critical section guards them; it can be entered again by its holder, so the
// calls here nest.
CommandQueue *CommandQueue_Create(int capacity, int threadSafe, const char *file, int line)
{
	CommandQueue *q = (CommandQueue *)memTrackCalloc(1, sizeof(CommandQueue), MEMTRACK_BLOCK_ORDINARY, file, line);
	if (capacity < COMMANDQUEUE_MIN_CAPACITY)
		capacity = COMMANDQUEUE_MIN_CAPACITY;
	if (capacity > COMMANDQUEUE_MAX_CAPACITY)
		capacity = COMMANDQUEUE_MAX_CAPACITY;
	q->capacity = capacity;
	q->buffer = (char *)memTrackMalloc((size_t)capacity, MEMTRACK_BLOCK_ORDINARY, file, line);
	q->file = file;
	q->line = line;
	if (threadSafe) {
		q->pCriticalSection = (CRITICAL_SECTION *)memTrackMalloc(sizeof(CRITICAL_SECTION), MEMTRACK_BLOCK_ORDINARY, file, line);
		InitializeCriticalSection(q->pCriticalSection);
	}
	return q;
}

void CommandQueue_Destroy(CommandQueue *pQueue)
{
	if (!pQueue)
		return;
	PERFINFO_AUTO_START("CommandQueue_Destroy");
	if (pQueue->pCriticalSection) {
		DeleteCriticalSection(pQueue->pCriticalSection);
		memTrackFree(pQueue->pCriticalSection, MEMTRACK_BLOCK_ORDINARY);
	}
	memTrackFree(pQueue->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(pQueue, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

void CommandQueue_Lock(CommandQueue *pQueue)
{
	if (pQueue->pCriticalSection)
		CS_ENTER_TIMED(pQueue->pCriticalSection);
}

void CommandQueue_Unlock(CommandQueue *pQueue)
{
	if (pQueue->pCriticalSection)
		LeaveCriticalSection(pQueue->pCriticalSection);
}

void CommandQueue_SetDevLock(CommandQueue *pQueue, int on)
{
	CommandQueue_Lock(pQueue);
	if (on)
		pQueue->flags |= COMMANDQUEUE_DEV_LOCK;
	else
		pQueue->flags &= ~COMMANDQUEUE_DEV_LOCK;
	CommandQueue_Unlock(pQueue);
}

void CommandQueue_Write(CommandQueue *pQueue, const void *src, int n)
{
	if (n < 1)
		return;
	CommandQueue_Lock(pQueue);
	HK_DEVCHECK(!(pQueue->flags & COMMANDQUEUE_DEV_LOCK), "!pQueue->dev_lock", NULL);
	const char *s = (const char *)src;
	if (pQueue->capacity - pQueue->used >= n) {
		// Were the capacity 1024, with readOffset 1000 and used 20, writing would start at 1020:
		// of 10 bytes, 4 go to the end and 6 to the start.
		int w = (int)(((int64_t)pQueue->readOffset + pQueue->used) % pQueue->capacity);
		int room = pQueue->capacity - w;
		if (room < n) {
			memcpy(pQueue->buffer + w, s, (size_t)room);
			memcpy(pQueue->buffer, s + room, (size_t)(n - room));
		} else
			memcpy(pQueue->buffer + w, s, (size_t)n);
	} else {
		if ((int64_t)pQueue->capacity + n > COMMANDQUEUE_MAX_CAPACITY) {
			Errorf(1, __FILE__, __LINE__, "CommandQueue_Write: %d more bytes do not fit a queue of %d bytes", n, pQueue->capacity);
			CommandQueue_Unlock(pQueue);
			return;
		}
		// A capacity of 1024 and n = 3000 need 4024, so 2048 is doubled to 4096. As the sum was
		// limited to 2^30, the result stays below 2^31 and fits capacity.
		int64_t cap = 2 * (int64_t)pQueue->capacity;
		while (cap < (int64_t)pQueue->capacity + n)
			cap *= 2;
		char *nb = (char *)memTrackMalloc((size_t)cap, MEMTRACK_BLOCK_ORDINARY, pQueue->file, pQueue->line);
		// Unrolls the ring: the part up to the buffer's end is copied first, then the wrapped
		// part, so the new bytes can follow at used without wrapping.
		int first = pQueue->capacity - pQueue->readOffset;
		if (first > pQueue->used)
			first = pQueue->used;
		memcpy(nb, pQueue->buffer + pQueue->readOffset, (size_t)first);
		memcpy(nb + first, pQueue->buffer, (size_t)(pQueue->used - first));
		memTrackFree(pQueue->buffer, MEMTRACK_BLOCK_ORDINARY);
		pQueue->buffer = nb;
		pQueue->capacity = (int32_t)cap;
		pQueue->readOffset = 0;
		memcpy(nb + pQueue->used, s, (size_t)n);
	}
	pQueue->used += n;
	CommandQueue_Unlock(pQueue);
}

void CommandQueue_WriteByte(CommandQueue *pQueue, uint8_t byte)
{
	CommandQueue_Write(pQueue, &byte, 1);
}

void CommandQueue_WriteString(CommandQueue *pQueue, const char *text)
{
	if (!text)
		text = "";
	size_t len = strlen(text) + 1;
	if (len > COMMANDQUEUE_MAX_CAPACITY) {
		Errorf(1, __FILE__, __LINE__, "CommandQueue_WriteString: text too long");
		return;
	}
	// The length counts the terminator, so "abc" is stored as 4 and then 4 bytes. The lock spans
	// both writes to keep other writers' bytes from coming between.
	uint32_t n = (uint32_t)len;
	CommandQueue_Lock(pQueue);
	CommandQueue_Write(pQueue, &n, 4);
	CommandQueue_Write(pQueue, text, (int)n);
	CommandQueue_Unlock(pQueue);
}

// The lock is held for this one write. With several writers the caller holds CommandQueue_Lock
// around the function and its arguments.
void CommandQueue_WriteFunc(CommandQueue *pQueue, CommandQueueFunc fn)
{
	CommandQueue_Write(pQueue, &fn, (int)sizeof(fn));
}

int CommandQueue_Read(CommandQueue *pQueue, void *out, int n)
{
	if (n <= 0)
		return 0;
	CommandQueue_Lock(pQueue);
	int count = n < pQueue->used ? n : pQueue->used;
	int room = pQueue->capacity - pQueue->readOffset;
	char *o = (char *)out;
	if (room < count) {
		memcpy(o, pQueue->buffer + pQueue->readOffset, (size_t)room);
		memcpy(o + room, pQueue->buffer, (size_t)(count - room));
	} else
		memcpy(o, pQueue->buffer + pQueue->readOffset, (size_t)count);
	pQueue->readOffset = (int32_t)(((int64_t)pQueue->readOffset + count) % pQueue->capacity);
	pQueue->used -= count;
	CommandQueue_Unlock(pQueue);
	return count;
}

uint8_t CommandQueue_ReadByte(CommandQueue *pQueue)
{
	uint8_t b = 0;
	CommandQueue_Read(pQueue, &b, 1);
	return b;
}

void CommandQueue_ReadString(CommandQueue *pQueue, char **estr, const char *file, int line)
{
	CommandQueue_Lock(pQueue);
	uint32_t n = 0;
	if (CommandQueue_Read(pQueue, &n, 4) == 4 && n) {
		// A length beyond the waiting bytes is damage: read what is there.
		if (n > (uint32_t)pQueue->used)
			n = (uint32_t)pQueue->used;
		uint32_t old = estrLength(estr);
		estrForceSize_dbg(estr, old + n, file, line);
		CommandQueue_Read(pQueue, *estr + old, (int)n);
	}
	CommandQueue_Unlock(pQueue);
}

void CommandQueue_ExecuteAllCommandsEx(CommandQueue *pQueue, int keep)
{
	CommandQueue_Lock(pQueue);
	if (pQueue->used > 0) {
		PERFINFO_AUTO_START("CommandQueue_ExecuteAllCommandsEx");
		// used is read anew each time, so commands queued by a running function are run too. A
		// function has to read exactly the bytes written for it, or the next pointer is taken from
		// the wrong place.
		while (pQueue->used > 0) {
			CommandQueueFunc fn = NULL;
			if (CommandQueue_Read(pQueue, &fn, (int)sizeof(fn)) != (int)sizeof(fn) || !fn)
				break;
			fn(pQueue);
		}
		PERFINFO_AUTO_STOP();
	}
	if (keep) {
		// A run that began at offset 0 and read 60 bytes leaves readOffset 60 and used 0; this
		// makes the 60 bytes waiting again, so the same commands can be run once more.
		pQueue->used += pQueue->readOffset;
		pQueue->readOffset = 0;
	}
	CommandQueue_Unlock(pQueue);
}
