// The recursive event lock and the one-word and event reader/writer locks:
// Win32 and the profiler's zones only, so the profiler itself and the
// containers below the services can lock with them (locks.h carries the
// rest of the lock kinds).
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Recursive lock whose waiters sleep on an auto-reset event created at the
// first contention. A zero-filled record (static or not) is a valid,
// unentered lock; there is no create call.
typedef struct EventCriticalSection {
	volatile DWORD ownerThreadID;   // holder's thread id, 0 when free
	volatile uint32_t ownerEnterCount; // holder's recursion depth
	volatile LONG sharedEnterCount; // holder plus waiters (interlocked)
	volatile LONG eventCreating;    // interlocked flag of csCreateEvent
	HANDLE volatile eventWait;      // auto-reset event, null until contention
	alignas(8) volatile int64_t acquireCycles; // tick at acquisition while profiling
} EventCriticalSection;
#ifdef __cplusplus
static_assert(sizeof(EventCriticalSection) == 32, "EventCriticalSection layout");
#endif

void csEnter(EventCriticalSection *cs);
// Enters; true when the caller's enter count is now 1.
int csEnterIsOutermost(EventCriticalSection *cs);
// A caller that does not hold the lock is a development assertion and
// changes nothing.
void csLeave(EventCriticalSection *cs);
// Makes sure cs->eventWait exists (one thread creates it, others wait).
void csCreateEvent(EventCriticalSection *cs);

// ---- One-word reader/writer lock ----------------------------------------------
// An aligned 32-bit word: bits 0-15 readers, bits 16-30 readers waiting to
// upgrade, bit 31 the writer. Writers have priority: a writer or a waiting
// upgrader keeps new readers out. Waits spin with Sleep(0), then Sleep(1).
void readLockU32(volatile uint32_t *lock);
void readUnlockU32(volatile uint32_t *lock);
// hasReadLock 1: the caller holds one read lock on the word and keeps it
// (it holds both afterwards); 0 otherwise. A writer that holds a read lock
// must pass 1, or it waits for itself.
void writeLockU32(volatile uint32_t *lock, int hasReadLock);
void writeUnlockU32(volatile uint32_t *lock);

// ---- Event reader/writer lock: the same protocol, waiters sleep on events ----
typedef struct RWLock {
	volatile uint32_t lock;
	HANDLE TriggerReaders;    // manual reset, set while no writer is active
	HANDLE TriggerNextWriter; // manual reset, set when the word may have changed for writers
} RWLock;

void rwlInit(RWLock *rwl);
RWLock *rwlCreate(void);
void rwlDestroy(RWLock *rwl);
void rwlReadLock(RWLock *rwl);
void rwlReadUnlock(RWLock *rwl);
void rwlWriteLock(RWLock *rwl, int hasReadLock);
void rwlWriteUnlock(RWLock *rwl);

#ifdef __cplusplus
}
#endif
