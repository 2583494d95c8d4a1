// Thread-exit callbacks: the 32-slot table and the thread-detach hook, an
// FlsAlloc callback that fires on every armed thread as it ends.
#include "AtExit.h"

#include <windows.h>
#include <winternl.h>
#include <wine/exception.h>

#include "autorun.h"
#include "mathutil.h"
#include "stackwalk.h"
#include "superassert.h"
#include "threadutil.h"
#include "memtrack.h"

AUTO_MEMBUDGET("EngineMisc");

uint8_t DisableAtExit;
AUTO_CMD_INT(DisableAtExit, DisableAtExit) ACMD_FLAGS(0x2) ACMD_COMMENT("For debugging, profiling, etc.");

typedef struct AtExitSlot {
	AtExitFunc fn;
	void *userData;
	uint32_t tlsIndexPlusOne; // 0: no thread-local value wanted
} AtExitSlot;

static AtExitSlot s_slots[AT_EXIT_MAX_CALLBACKS];
static volatile LONG s_slotCount;

static volatile int32_t s_flsGuard;
static DWORD s_flsIndex = FLS_OUT_OF_INDEXES;

static void WINAPI atExitFlsCallback(void *data);

static DWORD atExitFlsIndex(void)
{
	if (s_flsGuard >= 0 && onceGuardBegin(&s_flsGuard)) {
		s_flsIndex = FlsAlloc(atExitFlsCallback);
		onceGuardEnd(&s_flsGuard);
	}
	return s_flsIndex;
}

void atExitArmThread(void)
{
	DWORD idx = atExitFlsIndex();
	if (idx == FLS_OUT_OF_INDEXES)
		return;
	if (!FlsGetValue(idx))
		FlsSetValue(idx, (void *)(uintptr_t)1);
}

int atExitRegister(AtExitFunc fn, void *userData, int tlsIndex)
{
	// The table has 32 slots: refuse the 33rd rather than write past it.
	LONG slot = InterlockedIncrement(&s_slotCount) - 1;
	if (slot >= AT_EXIT_MAX_CALLBACKS) {
		InterlockedDecrement(&s_slotCount);
		assertmsg(slot < AT_EXIT_MAX_CALLBACKS, "Too many thread-exit callbacks registered");
		return 0;
	}
	s_slots[slot].userData = userData;
	s_slots[slot].tlsIndexPlusOne = tlsIndex < 0 ? 0 : (uint32_t)tlsIndex + 1;
	MemoryBarrier();
	s_slots[slot].fn = fn;
	return 1;
}

int atExitRegisterSimple(AtExitFunc fn, void *userData)
{
	return atExitRegister(fn, userData, -1);
}

// A deferred registration: the caller's pair, and one ended thread's call
// carried to the next tick.
typedef struct AtExitDeferred {
	AtExitFunc fn;
	void *userData;
} AtExitDeferred;

typedef struct AtExitDeferredCall {
	AtExitFunc fn;
	void *userData;
	uint32_t threadId;
	void *tlsValue;
} AtExitDeferredCall;

static AtExitTickRunner sTickRunner;

void atExitSetTickRunner(AtExitTickRunner runner)
{
	sTickRunner = runner;
}

void atExitRunDeferredCall(void *data)
{
	AtExitDeferredCall *call = (AtExitDeferredCall *)data;
	call->fn(call->userData, call->threadId, call->tlsValue);
	memTrackFree(call, MEMTRACK_BLOCK_ORDINARY);
}

static void atExitDeferToTick(void *data, uint32_t threadId, void *tlsValue)
{
	const AtExitDeferred *pair = (const AtExitDeferred *)data;
	AtExitDeferredCall *call =
		(AtExitDeferredCall *)memTrackMalloc(sizeof(AtExitDeferredCall), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	call->fn = pair->fn;
	call->userData = pair->userData;
	call->threadId = threadId;
	call->tlsValue = tlsValue;
	if (!sTickRunner || !sTickRunner(call))
		memTrackFree(call, MEMTRACK_BLOCK_ORDINARY);
}

int atExitRegisterDeferredTls(AtExitFunc fn, void *userData, int tlsIndex)
{
	AtExitDeferred *pair = (AtExitDeferred *)memTrackMalloc(sizeof(AtExitDeferred), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pair->fn = fn;
	pair->userData = userData;
	if (atExitRegister(atExitDeferToTick, pair, tlsIndex))
		return 1;
	memTrackFree(pair, MEMTRACK_BLOCK_ORDINARY);
	return 0;
}

int atExitRegisterDeferred(AtExitFunc fn, void *userData)
{
	return atExitRegisterDeferredTls(fn, userData, -1);
}

void atExitRunForThread(void)
{
	int mainPointer;
	if (DisableAtExit || superassertInProgress())
		return;
	// The thread that ends the process comes here after the others were
	// ended wherever they stood: a lock or once guard one of them held stays
	// held for good (a managed thread just starting, inside the main
	// pointer's once guard, left the exit waiting on it). What the callbacks
	// would give back goes with the process.
	if (RtlDllShutdownInProgress())
		return;
	fpuControlSet(0, 0); // clears the status word
	stackWalkSetMainPointer(&mainPointer);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	uint32_t threadId = GetCurrentThreadId();
	// The thread crash guard: a stack overflow parks the thread for the
	// watchdog, any other exception goes to the crash handler.
	__TRY
	{
		for (int i = 0; i < AT_EXIT_MAX_CALLBACKS; i++) {
			AtExitFunc fn = s_slots[i].fn;
			if (!fn)
				break;
			uint32_t tls = s_slots[i].tlsIndexPlusOne;
			void *value = tls ? threadLocalGet(tls - 1) : NULL;
			fn(s_slots[i].userData, threadId, value);
		}
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
}

static void WINAPI atExitFlsCallback(void *data)
{
	// Also called by FlsFree for every thread; the index is never freed, so
	// this is a thread ending.
	if (data)
		atExitRunForThread();
}
