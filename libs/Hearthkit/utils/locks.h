// Lock kinds beside plain critical sections (which are entered through
// EnterCriticalSection_timed): the recursive event lock.
//
// Minimal: thread-agnostic mutexes, marker mutexes, reader/writer locks and
// lazy critical sections come later.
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

#ifdef __cplusplus
}
#endif
