// The recursive event lock and the one-word and event reader/writer locks.
#include "eventlocks.h"

#include <stdlib.h>

#include "intrinsics.h"
#include "superassert.h"
#include "timing.h"

void csCreateEvent(EventCriticalSection *cs)
{
	PERFINFO_AUTO_START("csCreateEvent");
	if (!InterlockedExchange(&cs->eventCreating, 1)) {
		if (!cs->eventWait)
			cs->eventWait = CreateEventA(NULL, FALSE, FALSE, NULL);
	} else {
		while (!cs->eventWait)
			SLEEP_TIMED(0);
	}
	PERFINFO_AUTO_STOP();
}

void csEnter(EventCriticalSection *cs)
{
	DWORD me = GetCurrentThreadId();
	if (cs->ownerThreadID == me) {
		assert(cs->sharedEnterCount);
		assert(cs->ownerEnterCount);
		cs->ownerEnterCount = cs->ownerEnterCount + 1;
		return;
	}
	if (InterlockedIncrement(&cs->sharedEnterCount) != 1) {
		if (!cs->eventWait)
			csCreateEvent(cs);
		WAIT_TIMED_TEXT(cs->eventWait, INFINITE, "WaitForSingleObject(cs->eventWait)");
		assert(!cs->ownerThreadID);
		assert(!cs->ownerEnterCount);
	}
	cs->ownerThreadID = me;
	cs->ownerEnterCount = 1;
	if (autoTimersPublicState.enabled)
		cs->acquireCycles = (int64_t)hkRdtsc();
}

int csEnterIsOutermost(EventCriticalSection *cs)
{
	csEnter(cs);
	return cs->ownerEnterCount == 1;
}

void csLeave(EventCriticalSection *cs)
{
	if (cs->ownerThreadID != GetCurrentThreadId()) {
		devassert(cs->ownerThreadID == GetCurrentThreadId());
		return;
	}
	cs->ownerEnterCount = cs->ownerEnterCount - 1;
	if (cs->ownerEnterCount)
		return;
	cs->ownerThreadID = 0;
	if (cs->acquireCycles) {
		if (autoTimersPublicState.enabled) {
			int64_t held = (int64_t)hkRdtsc() - cs->acquireCycles;
			if (held >= 1000) {
				static PerfInfoStaticData s_site;
				autoTimerStartValue("csLeave:TotalCycles", &s_site, 0);
				autoTimerStopValue((uint64_t)held);
			}
		}
		cs->acquireCycles = 0;
	}
	if (InterlockedDecrement(&cs->sharedEnterCount)) {
		if (!cs->eventWait)
			csCreateEvent(cs);
		PERFINFO_AUTO_START("csLeave");
		SetEvent(cs->eventWait);
		PERFINFO_AUTO_STOP();
	}
}

// ---------------------------------------------------------------------------
// One-word reader/writer lock
// ---------------------------------------------------------------------------

#define RW_READERS_MASK 0xFFFFu
#define RW_UPGRADER_UNIT 0x10000u
#define RW_WRITER 0x80000000u

// The reader count must never reach bit 15.
#define RW_CHECK_OVERFLOW(newValue) \
	HK_CHECK(!((newValue) & (RW_UPGRADER_UNIT >> 1)), "!(newValue & (((U32)1 << (16)) >> 1))", NULL)

static inline uint32_t lockIncrement(volatile uint32_t *lock)
{
	return (uint32_t)InterlockedIncrement((volatile LONG *)lock);
}

static inline uint32_t lockDecrement(volatile uint32_t *lock)
{
	return (uint32_t)InterlockedDecrement((volatile LONG *)lock);
}

// Adds delta with a compare-exchange loop; the new value.
static uint32_t lockAdd(volatile uint32_t *lock, uint32_t delta)
{
	for (;;) {
		uint32_t old = *lock;
		uint32_t value = old + delta;
		if ((uint32_t)InterlockedCompareExchange((volatile LONG *)lock, (LONG)value, (LONG)old) == old)
			return value;
	}
}

// Sets the writer bit; the previous value.
static uint32_t lockSetWriter(volatile uint32_t *lock)
{
	for (;;) {
		uint32_t old = *lock;
		if ((uint32_t)InterlockedCompareExchange((volatile LONG *)lock, (LONG)(old | RW_WRITER), (LONG)old) == old)
			return old;
	}
}

// Sleep(0) for the first 1,000 sleeps counted in *sleeps, then Sleep(1).
static void lockSleep(int *sleeps)
{
	if (*sleeps < 1000) {
		(*sleeps)++;
		Sleep(0);
	} else
		Sleep(1);
}

void readLockU32(volatile uint32_t *lock)
{
	assert(!((intptr_t)lock & 0x3));
	int firstPass = 1;
	for (;;) {
		if (*lock > RW_READERS_MASK) {
			if (firstPass) {
				PERFINFO_AUTO_START("readLockU32:SleepForWriter");
				int sleeps = 0;
				while (*lock > RW_READERS_MASK)
					lockSleep(&sleeps);
				PERFINFO_AUTO_STOP();
			} else {
				PERFINFO_AUTO_START("readLockU32:SleepForWriter(secondary)");
				while (*lock > RW_READERS_MASK)
					Sleep(1);
				PERFINFO_AUTO_STOP();
			}
		}
		if (lockIncrement(lock) < RW_UPGRADER_UNIT)
			return;
		// A writer got in between.
		uint32_t newValue = lockDecrement(lock);
		RW_CHECK_OVERFLOW(newValue);
		firstPass = 0;
	}
}

void readUnlockU32(volatile uint32_t *lock)
{
	lockDecrement(lock);
}

void writeLockU32(volatile uint32_t *lock, int hasReadLock)
{
	assert(!((intptr_t)lock & 0x3));
	int sleeps = 0;
	uint32_t reading = hasReadLock ? 1 : 0; // the caller's own readers on the word
	int converted = 0;
	if (lockSetWriter(lock) & RW_WRITER) {
		PERFINFO_AUTO_START("writeLockU32:SleepForWriter");
		do {
			if (reading) {
				// Wait as an upgrader, so the holder of the writer bit does
				// not wait for this reader.
				HK_CHECK((*lock & RW_READERS_MASK) >= (uint32_t)hasReadLock, "(*lock & (((U32)1 << (16)) - 1)) >= hasReadLock", NULL);
				uint32_t newValue = lockAdd(lock, RW_UPGRADER_UNIT - 1);
				RW_CHECK_OVERFLOW(newValue);
				reading = 0;
				converted = 1;
			}
			lockSleep(&sleeps);
		} while (lockSetWriter(lock) & RW_WRITER);
		PERFINFO_AUTO_STOP();
	}
	if ((*lock & RW_READERS_MASK) != reading) {
		PERFINFO_AUTO_START("writeLockU32:SleepForReaders");
		while ((*lock & RW_READERS_MASK) != reading)
			lockSleep(&sleeps);
		PERFINFO_AUTO_STOP();
	}
	if (converted) {
		uint32_t newValue = lockAdd(lock, 1 - RW_UPGRADER_UNIT);
		HK_CHECK((newValue & RW_READERS_MASK) >= (uint32_t)hasReadLock, "(newValue & (((U32)1 << (16)) - 1)) >= hasReadLock", NULL);
	}
}

void writeUnlockU32(volatile uint32_t *lock)
{
	InterlockedAnd((volatile LONG *)lock, (LONG)~RW_WRITER);
}

// ---------------------------------------------------------------------------
// Event reader/writer lock
// ---------------------------------------------------------------------------

void rwlInit(RWLock *rwl)
{
	if (!HK_CHECK(rwl, "rwl", NULL))
		return;
	rwl->lock = 0;
	rwl->TriggerReaders = CreateEventA(NULL, TRUE, TRUE, NULL);
	rwl->TriggerNextWriter = CreateEventA(NULL, TRUE, TRUE, NULL);
}

RWLock *rwlCreate(void)
{
	RWLock *rwl = (RWLock *)calloc(1, sizeof(RWLock));
	rwlInit(rwl);
	return rwl;
}

void rwlDestroy(RWLock *rwl)
{
	if (!rwl)
		return;
	CloseHandle(rwl->TriggerReaders);
	CloseHandle(rwl->TriggerNextWriter);
	free(rwl);
}

// No lock or unlock calls an event unless a thread waits. Waiters are
// counted outside the record (its layout is fixed), per lock address in a
// small table: a shared slot only costs a spare event call. Each kind of
// waiter resets its event itself right before its last look at the word,
// and sets it again when that look finds the way open (another waiter may
// have lost its wake-up to the reset):
// - readers wait on TriggerReaders for a word without writer or upgraders;
// - writers wait on TriggerNextWriter for bit 31;
// - the holder of bit 31 waits on TriggerNextWriter for the readers to
//   leave. A writer resets the event only while no holder waits so, and
//   sets it again if one started meanwhile; the holder's own reset takes
//   nothing from the writers, who cannot go on before it unlocks.
// Readers enter with a compare-and-exchange from a word without writer or
// upgraders, so the count never holds a passing reader that the holder
// would wait for unwoken.
#define RWL_WAIT_SLOTS 64
static volatile LONG sRwlWaiters[RWL_WAIT_SLOTS];  // readers and writers asleep or about to be
static volatile LONG sRwlDrainers[RWL_WAIT_SLOTS]; // holders of bit 31 waiting for readers

static inline int rwlSlot(const RWLock *rwl)
{
	uintptr_t a = (uintptr_t)rwl;
	return (int)((a >> 4 ^ a >> 10) & (RWL_WAIT_SLOTS - 1));
}

static void rwlWaitForNoWriter(RWLock *rwl, int slot)
{
	InterlockedIncrement(&sRwlWaiters[slot]);
	for (;;) {
		if (rwl->lock <= RW_READERS_MASK)
			break;
		ResetEvent_timed(rwl->TriggerReaders);
		if (rwl->lock <= RW_READERS_MASK) {
			SetEvent_timed(rwl->TriggerReaders);
			break;
		}
		WAIT_TIMED(rwl->TriggerReaders, INFINITE);
	}
	InterlockedDecrement(&sRwlWaiters[slot]);
}

static void rwlWaitForWriterBit(RWLock *rwl, int slot)
{
	InterlockedIncrement(&sRwlWaiters[slot]);
	for (;;) {
		if (!(rwl->lock & RW_WRITER))
			break;
		if (sRwlDrainers[slot]) {
			// The holder may be about to sleep on the event: leave it alone.
			SLEEP_TIMED(1);
			continue;
		}
		ResetEvent_timed(rwl->TriggerNextWriter);
		if (!(rwl->lock & RW_WRITER) || sRwlDrainers[slot]) {
			SetEvent_timed(rwl->TriggerNextWriter);
			continue;
		}
		WAIT_TIMED(rwl->TriggerNextWriter, INFINITE);
	}
	InterlockedDecrement(&sRwlWaiters[slot]);
}

void rwlReadLock(RWLock *rwl)
{
	assert(!((intptr_t)&rwl->lock & 0x3));
	for (;;) {
		uint32_t old = rwl->lock;
		if (old > RW_READERS_MASK) {
			rwlWaitForNoWriter(rwl, rwlSlot(rwl));
			continue;
		}
		if ((uint32_t)InterlockedCompareExchange((volatile LONG *)&rwl->lock, (LONG)(old + 1), (LONG)old) == old)
			return;
	}
}

void rwlReadUnlock(RWLock *rwl)
{
	// A leaving reader never opens the lock to readers (the bits above the
	// count stay), so it wakes only a holder of bit 31 waiting for the count.
	if ((lockDecrement(&rwl->lock) & RW_WRITER) && sRwlDrainers[rwlSlot(rwl)])
		SetEvent_timed(rwl->TriggerNextWriter);
}

void rwlWriteLock(RWLock *rwl, int hasReadLock)
{
	assert(!((intptr_t)&rwl->lock & 0x3));
	const int slot = rwlSlot(rwl);
	uint32_t reading = hasReadLock ? 1 : 0;
	int converted = 0;
	while (lockSetWriter(&rwl->lock) & RW_WRITER) {
		if (reading) {
			HK_CHECK((rwl->lock & RW_READERS_MASK) >= (uint32_t)hasReadLock, "(rwl->lock & (((U32)1 << (16)) - 1)) >= hasReadLock", NULL);
			uint32_t newValue = lockAdd(&rwl->lock, RW_UPGRADER_UNIT - 1);
			RW_CHECK_OVERFLOW(newValue);
			reading = 0;
			converted = 1;
			// The reader count fell: wake the writer that waits for it, or
			// both upgraders would wait on the event for ever.
			SetEvent_timed(rwl->TriggerNextWriter);
		}
		rwlWaitForWriterBit(rwl, slot);
	}
	if ((rwl->lock & RW_READERS_MASK) != reading) {
		InterlockedIncrement(&sRwlDrainers[slot]);
		for (;;) {
			ResetEvent_timed(rwl->TriggerNextWriter);
			if ((rwl->lock & RW_READERS_MASK) == reading)
				break;
			WAIT_TIMED(rwl->TriggerNextWriter, INFINITE);
		}
		InterlockedDecrement(&sRwlDrainers[slot]);
	}
	if (converted) {
		uint32_t newValue = lockAdd(&rwl->lock, 1 - RW_UPGRADER_UNIT);
		HK_CHECK((newValue & RW_READERS_MASK) >= (uint32_t)hasReadLock, "(newValue & (((U32)1 << (16)) - 1)) >= hasReadLock", NULL);
	}
}

void rwlWriteUnlock(RWLock *rwl)
{
	InterlockedAnd((volatile LONG *)&rwl->lock, (LONG)~RW_WRITER);
	if (sRwlWaiters[rwlSlot(rwl)]) {
		SetEvent_timed(rwl->TriggerNextWriter);
		SetEvent_timed(rwl->TriggerReaders);
	}
}
