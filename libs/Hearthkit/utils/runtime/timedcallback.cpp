// Timed callbacks and auto callbacks.
#include "timedcallback.h"

#include <windows.h>

#include <algorithm>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "stashtable.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

// Keeps registered callbacks in two lists, one driven by accumulated frame time and one sorted by
// due time, and calls the due ones from a tick. One lock guards both lists, but the tick copies
// them under it and makes the calls after releasing it, so a callback can itself add or remove
// records. Removal only marks a record; a later pass of the tick unlinks and frees it. The second
// half builds argument lists for a stored function: arguments are pushed in order, read back by
// index with a type check, and released according to how each one is managed.
AUTO_MEMBUDGET("EngineMisc");

// ---------------------------------------------------------------------------
// Timed callbacks
// ---------------------------------------------------------------------------

static CRITICAL_SECTION s_CallbacksCrit;
static volatile int32_t s_startupGuard;
static volatile bool s_started;
static TimedCallback **s_periodic; // in order of adding
static TimedCallback **s_timed;    // by due time, ascending
static StashTable s_sites;         // name -> PerfInfoStaticData (ticking thread only)

void TimedCallback_Startup(void)
{
	// s_started is set only after the critical section exists, because the other entry points test
	// it before they enter the lock.
	if (s_startupGuard >= 0 && onceGuardBegin(&s_startupGuard)) {
		InitializeCriticalSection(&s_CallbacksCrit);
		s_started = true;
		onceGuardEnd(&s_startupGuard);
	}
}
AUTO_RUN_EARLYINIT(TimedCallback_Startup);

static bool tcEarlierDue(const TimedCallback *a, const TimedCallback *b)
{
	return a->dueTime < b->dueTime;
}

// Fills the zeroed record before it is pushed, so another thread taking the lock sees it complete.
// Only the name pointer is stored, so the text must outlive the record.
TimedCallback *TimedCallback_AddInternal(TimedCallbackFunc function, void *userData, int oneShot, float periodSeconds,
	uint32_t dueTime, const char *name)
{
	if (!s_started) {
		printf_timed("Warning: TimedCallback_AddInternal called before TimedCallback_Startup(), callback ignored.\n");
		return NULL;
	}
	TimedCallback *cb = (TimedCallback *)memTrackCalloc(1, sizeof(TimedCallback), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	cb->function = function;
	cb->userData = userData;
	cb->name = name;
	CS_ENTER_TIMED(&s_CallbacksCrit);
	// dueTime and period share a union, so the list a record is in decides which of them is valid.
	// oneShot is not stored for a timed record, because the tick removes it after its call anyway.
	if (dueTime) {
		cb->dueTime = dueTime;
		eaPush(&s_timed, cb);
		// The tick stops at the first record not yet due, which needs ascending order. std::sort
		// is not stable, so records with equal due times may run in any order.
		std::sort(s_timed, s_timed + eaSize(&s_timed), tcEarlierDue);
	} else {
		cb->period = periodSeconds;
		cb->oneShot = oneShot ? 1 : 0;
		eaPush(&s_periodic, cb);
	}
	LeaveCriticalSection(&s_CallbacksCrit);
	return cb;
}

TimedCallback *TimedCallback_Add(TimedCallbackFunc function, void *userData, float periodSeconds, const char *name)
{
	return TimedCallback_AddInternal(function, userData, 0, periodSeconds, 0, name);
}

TimedCallback *TimedCallback_Run(TimedCallbackFunc function, void *userData, float delaySeconds, const char *name)
{
	return TimedCallback_AddInternal(function, userData, 1, delaySeconds, 0, name);
}

TimedCallback *TimedCallback_RunAtTime(TimedCallbackFunc function, void *userData, uint32_t dueTime, const char *name)
{
	// A dueTime of 0 selects the periodic list instead: with period 0 and oneShot set, the
	// callback runs at the next tick.
	return TimedCallback_AddInternal(function, userData, 1, 0, dueTime, name);
}

TimedCallback *TimedCallback_RunAtClockTime(TimedCallbackFunc function, void *userData, int clockHHMM, const char *name)
{
	uint32_t now = timeSecondsSince2000();
	// For 930 this gives 9 * 3600 + 30 * 60 = 34200 seconds after midnight.
	int target = (clockHHMM / 100) * 3600 + (clockHHMM % 100) * 60;
	int64_t local = (int64_t)now + timeLocalOffsetSeconds();
	// The second modulo keeps the result in 0..86399 even if a negative offset makes local
	// negative.
	int ofDay = (int)(((local % 86400) + 86400) % 86400);
	int difference = target - ofDay;
	// With a target of 34200, 10:00:00 (36000) gives -1800 and so 84600 seconds from now. At
	// 09:29:57 the difference is 3, which becomes 86403, so the call comes a day later.
	if (difference < 5)
		difference += 86400;
	return TimedCallback_RunAtTime(function, userData, (uint32_t)((int64_t)now + difference), name);
}


// Compares addresses only, so the pointer passed in is not dereferenced unless it is found. The
// caller must hold s_CallbacksCrit.
static bool tcInList(TimedCallback **list, const TimedCallback *cb)
{
	for (int i = 0; i < eaSize(&list); i++)
		if (list[i] == cb)
			return true;
	return false;
}

// Marks instead of freeing, because the tick may hold this record in its snapshot and still reads
// it after the callback returns. That lets a callback remove itself.
int TimedCallback_Remove(TimedCallback *callback)
{
	if (!callback || !s_started)
		return 0;
	CS_ENTER_TIMED(&s_CallbacksCrit);
	bool found = tcInList(s_periodic, callback) || tcInList(s_timed, callback);
	if (found)
		callback->removed = 1;
	LeaveCriticalSection(&s_CallbacksCrit);
	return found;
}

int TimedCallback_RemoveByFunction(TimedCallbackFunc function)
{
	if (!s_started)
		return 0;
	bool any = false;
	CS_ENTER_TIMED(&s_CallbacksCrit);
	for (TimedCallback **list : {s_periodic, s_timed})
		for (int i = 0; i < eaSize(&list); i++)
			if (list[i]->function == function) {
				// The lists keep their length here, so the index stays valid. Records already
				// marked count as matches too.
				list[i]->removed = 1;
				any = true;
			}
	LeaveCriticalSection(&s_CallbacksCrit);
	return any;
}

void TimedCallback_Free(TimedCallback *callback)
{
	if (!callback || !s_started)
		return;
	CS_ENTER_TIMED(&s_CallbacksCrit);
	// A record is in one list at most, so the second search runs only when the first fails. A
	// pointer found in neither list is not freed.
	bool found = eaFindAndRemove(&s_periodic, callback) >= 0 || eaFindAndRemove(&s_timed, callback) >= 0;
	LeaveCriticalSection(&s_CallbacksCrit);
	if (found)
		memTrackFree(callback, MEMTRACK_BLOCK_ORDINARY);
}

// The stable profiler site of a callback name.
static PerfInfoStaticData *tcSiteOf(const char *name)
{
	// Created on first use and without a lock, which relies on a single ticking thread. Each name
	// gets one zeroed record that stays allocated, so callbacks with equal names share it.
	if (!s_sites)
		s_sites = stashTableCreateWithStringKeys_dbg(10, (StashTableMode)StashDeepCopyKeys_NeverRelease, __FILE__, __LINE__);
	void *site = NULL;
	if (!stashFindPointer(s_sites, name, &site)) {
		site = memTrackCalloc(1, sizeof(PerfInfoStaticData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		stashAddPointer(s_sites, name, site, false);
	}
	return (PerfInfoStaticData *)site;
}

static void tcCall(TimedCallback *cb, float elapsed)
{
	// Decided once before the call, so start and stop stay paired even if the callback switches
	// the profiler on or off.
	bool zone = cb->name && autoTimersPublicState.enabled;
	if (zone)
		autoTimerStart(cb->name, tcSiteOf(cb->name));
	cb->function(cb, elapsed, cb->userData);
	if (zone)
		autoTimerStop();
}

enum { TC_STACK_SNAPSHOT_BYTES = 131072 };

// A copy of a list's pointers: on the stack while it fits, else the heap.
struct TcSnapshot {
	TimedCallback **items;
	int count;
	bool heap;
};

static void tcTakeSnapshot(TcSnapshot *s, TimedCallback **list, TimedCallback **stackSpace, int stackCount)
{
	s->count = eaSize(&list);
	// A count equal to stackCount still fits on the stack. The heap flag tells the tick whether it
	// has to free items.
	s->heap = s->count > stackCount;
	s->items = s->heap ? (TimedCallback **)memTrackMalloc((size_t)s->count * sizeof(*s->items), MEMTRACK_BLOCK_ORDINARY, __FILE__,
								 __LINE__)
					   : stackSpace;
	// A list that has had nothing pushed is still null, and memcpy must not be given a null source
	// even for zero bytes.
	if (s->count)
		memcpy(s->items, list, (size_t)s->count * sizeof(*s->items));
}

void TimedCallback_Tick(float frameSeconds, float timeScale)
{
	if (!s_started)
		return;
	// Read once before any callback runs, so every timed record in this tick is compared with the
	// same time.
	uint32_t now = timeSecondsSince2000();
	PERFINFO_AUTO_START("TimedCallback_Tick");
	// Two snapshots share the stack allowance.
	enum { kStackItems = TC_STACK_SNAPSHOT_BYTES / (int)sizeof(TimedCallback *) / 2 };
	TimedCallback *stackPeriodic[kStackItems];
	TimedCallback *stackTimed[kStackItems];
	TcSnapshot periodic, timed;
	// Both copies are taken under one lock. Records added by a callback are not in them and wait
	// for the next tick.
	CS_ENTER_TIMED(&s_CallbacksCrit);
	tcTakeSnapshot(&periodic, s_periodic, stackPeriodic, kStackItems);
	tcTakeSnapshot(&timed, s_timed, stackTimed, kStackItems);
	LeaveCriticalSection(&s_CallbacksCrit);

	for (int i = 0; i < periodic.count; i++) {
		TimedCallback *cb = periodic.items[i];
		// Tested when the record's turn comes, so one removed by an earlier callback in this same
		// tick is freed without being called.
		if (cb->removed) {
			TimedCallback_Free(cb);
			continue;
		}
		// Dividing by the scale turns scaled time back into unscaled time: a 0.05 second frame at
		// scale 0.5 adds 0.1. The small divisor for scale 0 avoids 0 / 0, whose NaN would stay in
		// elapsed and keep the period test false.
		double divisor = cb->scaledTime ? 1.0 : (timeScale == 0 ? 0.00001 : (double)timeScale);
		cb->elapsed = (float)((double)cb->elapsed + (double)frameSeconds / divisor);
		if (cb->elapsed >= cb->period) {
			tcCall(cb, cb->elapsed);
			// Any overshoot is dropped, not carried over: with period 1.0 and elapsed 1.3 the
			// function receives 1.3 and counting restarts at 0. A long frame therefore causes one
			// call, not several.
			cb->elapsed = 0;
			if (cb->oneShot)
				TimedCallback_Remove(cb);
		}
	}
	for (int i = 0; i < timed.count; i++) {
		TimedCallback *cb = timed.items[i];
		// Comes before the due test, so a cancelled record is freed even if its time lies ahead.
		// One sorted behind a live record that is not yet due stays until a tick gets that far.
		if (cb->removed) {
			TimedCallback_Free(cb);
			continue;
		}
		if (cb->dueTime > now)
			break;
		tcCall(cb, 0.0f);
		// Only marks the record; the next tick finds it near the front of the sorted list and
		// frees it.
		TimedCallback_Remove(cb);
	}
	if (periodic.heap)
		memTrackFree(periodic.items, MEMTRACK_BLOCK_ORDINARY);
	if (timed.heap)
		memTrackFree(timed.items, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

// ---------------------------------------------------------------------------
// Auto callbacks
// ---------------------------------------------------------------------------

// Set by the struct form when it adds a struct argument: struct arguments
// are destroyed through the struct parser, which sits above this module.
static void (*sAutoCallbackStructDestroy)(ParseTable *pti, void *structptr);

void AutoCallback_SetStructDestroy(void (*destroy)(ParseTable *pti, void *structptr))
{
	sAutoCallbackStructDestroy = destroy;
}

AutoCallbackHandle *AutoCallback_Create(AutoCallbackFunc function)
{
	AutoCallbackHandle *h = (AutoCallbackHandle *)memTrackCalloc(1, sizeof(AutoCallbackHandle), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	h->function = function;
	return h;
}

// The argument's index is its position in push order, starting at 0. Value and pti are left zeroed
// for the caller to fill in through the returned record.
AutoCallbackArg *AutoCallback_PushArg(AutoCallbackHandle *handle, AutoCallbackArgType type, AutoCallbackManageType manage)
{
	AutoCallbackArg *a = (AutoCallbackArg *)memTrackCalloc(1, sizeof(AutoCallbackArg), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	a->eArgType = type;
	a->eManageType = manage;
	eaPush(&handle->ppArgs, a);
	return a;
}

void AutoCallback_AddInt(AutoCallbackHandle *handle, int64_t value)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	AutoCallback_PushArg(handle, ACA_INT, ACB_MANAGE_NONE)->value.i = value;
}

void AutoCallback_AddFloat(AutoCallbackHandle *handle, float value)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	AutoCallback_PushArg(handle, ACA_FLOAT, ACB_MANAGE_NONE)->value.f = value;
}

void AutoCallback_AddPointer(AutoCallbackHandle *handle, void *pointer)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	AutoCallback_PushArg(handle, ACA_POINTER, ACB_MANAGE_NONE)->value.p = pointer;
}

void AutoCallback_AddString(AutoCallbackHandle *handle, char *text, AutoCallbackManageType manageType)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	// A rejected call adds nothing and leaves the text with the caller. ACB_MANAGE_NONE is refused
	// too, so a stored string always belongs to the handle.
	if (!HK_CHECK(manageType == ACB_MANAGE_OWN || manageType == ACB_MANAGE_OWN_ESTRING || manageType == ACB_MANAGE_CLONE, "0",
			"Invalid manageType to AutoCallback_AddString"))
		return;
	// Only the local pointer changes, so the caller keeps its own buffer. With ACB_MANAGE_OWN the
	// text is later released by memTrackFree as an ordinary block and must have been allocated to
	// match.
	if (manageType == ACB_MANAGE_CLONE && text)
		text = strdup_dbg(text, __FILE__, __LINE__);
	AutoCallback_PushArg(handle, ACA_STRING, manageType)->value.p = text;
}


// Shared by the getters. The type test keeps them from reading the wrong union member: asking for
// an int where a float was pushed yields 0, not the float's bits. A failed get therefore looks the
// same as a stored 0 or null.
static AutoCallbackArg *acGet(AutoCallbackHandle *handle, int index, AutoCallbackArgType type, const char *wrongKind)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return NULL;
	if (!HK_CHECK(index >= 0 && index < eaSize(&handle->ppArgs), "index >= 0 && index < eaSize(&handle->ppArgs)", NULL))
		return NULL;
	AutoCallbackArg *a = handle->ppArgs[index];
	if (!HK_CHECK(a->eArgType == type, "0", wrongKind))
		return NULL;
	return a;
}

int64_t AutoCallback_GetInt(AutoCallbackHandle *handle, int index)
{
	AutoCallbackArg *a = acGet(handle, index, ACA_INT, "Trying to do AutoCallback_GetInt on non-int arg");
	return a ? a->value.i : 0;
}

float AutoCallback_GetFloat(AutoCallbackHandle *handle, int index)
{
	AutoCallbackArg *a = acGet(handle, index, ACA_FLOAT, "Trying to do AutoCallback_GetFloat on non-float arg");
	return a ? a->value.f : 0.0f;
}

void *AutoCallback_GetPointer(AutoCallbackHandle *handle, int index)
{
	AutoCallbackArg *a = acGet(handle, index, ACA_POINTER, "Trying to do AutoCallback_GetPointer on non-pointer arg");
	return a ? a->value.p : NULL;
}

// Returns the handle's own pointer, not a copy, so it is valid only until the argument is
// destroyed.
char *AutoCallback_GetString(AutoCallbackHandle *handle, int index)
{
	AutoCallbackArg *a = acGet(handle, index, ACA_STRING, "Trying to do AutoCallback_GetString on non-string arg");
	return a ? (char *)a->value.p : NULL;
}

void *AutoCallback_GetStruct(AutoCallbackHandle *handle, int index)
{
	AutoCallbackArg *a = acGet(handle, index, ACA_STRUCT, "Trying to do AutoCallback_GetStruct on non-struct arg");
	return a ? a->value.p : NULL;
}

// Frees the value as its management type demands, then the record. It does not take the record out
// of the handle's array.
void AutoCallback_DestroyArg(AutoCallbackArg *arg)
{
	if (!arg)
		return;
	if (arg->eManageType != ACB_MANAGE_NONE) {
		if (arg->eArgType == ACA_STRING && arg->eManageType == ACB_MANAGE_OWN_ESTRING) {
			// estrDestroy needs the address of a char pointer, while the union holds a void
			// pointer, hence the local.
			char *s = (char *)arg->value.p;
			estrDestroy(&s);
		} else if (arg->eArgType == ACA_STRING) {
			memTrackFree(arg->value.p, MEMTRACK_BLOCK_ORDINARY);
		} else if (arg->eArgType == ACA_STRUCT) {
			if (sAutoCallbackStructDestroy)
				sAutoCallbackStructDestroy(arg->pti, arg->value.p);
		} else {
			// The int, float and pointer Add functions push ACB_MANAGE_NONE, so only a direct
			// AutoCallback_PushArg with another pairing gets here.
			assertmsg(0, "Unsupported AutoCallback arg/management type");
		}
	}
	memTrackFree(arg, MEMTRACK_BLOCK_ORDINARY);
}

void AutoCallback_Destroy(AutoCallbackHandle *handle)
{
	if (!handle)
		return;
	// The arguments go first, since the array holds the only pointers the handle has to them.
	for (int i = 0; i < eaSize(&handle->ppArgs); i++)
		AutoCallback_DestroyArg(handle->ppArgs[i]);
	eaDestroy(&handle->ppArgs);
	memTrackFree(handle, MEMTRACK_BLOCK_ORDINARY);
}
