// Event timing log: pooled records under one lock.
#include "EventTimingLog.h"

#include <windows.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

// Records named begin, end and instant events per owner for the running frame and hands out the
// finished frame as a flat list. Each owner has two entry arrays: events go into the current one,
// and etlSetFrameMarker turns it into the previous one, which etlGetLastFrameEvents reads. One
// critical section guards the owners, entries and pools, and it must be set up by etlInit before
// other calls. Fetched lists borrow their name strings, so they should be used before the next
// frame marker.
AUTO_MEMBUDGET("EngineMisc");

// One timed occurrence in raw timer ticks; start and end are equal for an instant event.
typedef struct EventLogTime {
	int64_t start;
	int64_t end;
	uint32_t value;
	uint32_t threadId;
} EventLogTime;

// Gathers all occurrences of one event name within one owner and one frame.
typedef struct EventLogEntry {
	char *name;
	int open; // a begin without its end
	EventLogTime **times;
} EventLogEntry;

typedef struct EventOwnerGroup {
	char *name;
	EventOwner **owners;
} EventOwnerGroup;

// Listed both in its group and in etl_owners. The freed flag only requests destruction, which
// waits for a frame marker.
struct EventOwner {
	char *name;
	char *text;
	int freed;
	EventOwnerGroup *group;
	EventLogEntry **previousEntries;
	EventLogEntry **currentEntries;
};

static_assert(sizeof(EventLogEntry) == 12 || sizeof(void *) != 4, "EventLogEntry is 12 bytes");
static_assert(sizeof(EventLogTime) == 24, "EventLogTime is 24 bytes");
static_assert(sizeof(EventLogFullEntry) == 40 || sizeof(void *) != 4, "EventLogFullEntry is 40 bytes");

static CRITICAL_SECTION etl_critical_section;
static volatile int32_t etl_init_guard;
static int etl_inited;
static volatile uint8_t etl_enabled;
// The enabled state as of the last frame marker. It keeps etlAddEventInternal from reporting an
// unmatched end when logging was switched on mid-frame and the begin was never recorded.
static int etl_enabled_at_marker;
static int64_t etl_frame_start;
static int64_t etl_last_frame_start;
static EventOwnerGroup **etl_groups;
static EventOwner **etl_owners;
static EventOwner *etl_default_owner;

static MemoryPool *memPoolEventLogEntry;
static MemoryPool *memPoolEventLogTime;
static MemoryPool *memPoolEventLogFullEntry;

#define ETL_LOCK() CS_ENTER_TIMED(&etl_critical_section)
#define ETL_UNLOCK() LeaveCriticalSection(&etl_critical_section)

void etlInit(void)
{
	if (etl_init_guard >= 0 && onceGuardBegin(&etl_init_guard)) {
		InitializeCriticalSection(&etl_critical_section);
		// Set only once the critical section exists, because the asserts in the other functions
		// take it as proof that locking works.
		etl_inited = 1;
		onceGuardEnd(&etl_init_guard);
	}
}

AUTO_RUN_EARLY(etlInit, 150);

// Takes effect without the lock. Events open when logging is turned off stay open, and frame
// markers keep carrying them forward until an end is recorded.
void etlSetEnabled(int enabled)
{
	etl_enabled = enabled ? 1 : 0;
}

int etlIsEnabled(void)
{
	return etl_enabled;
}

// Creates a pool on first use. Callers hold the lock, so two threads cannot both create it.
static MemoryPool *etlPool(MemoryPool **pool, const char *name, uint32_t size, uint32_t count)
{
	if (!*pool) {
		MemoryPool *p = createMemoryPoolNamed(name);
		initMemoryPool(p, size, count);
		*pool = p;
	}
	return *pool;
}

static void etlCreatePools(void)
{
	etlPool(&memPoolEventLogEntry, "EventLogEntry", sizeof(EventLogEntry), 512);
	etlPool(&memPoolEventLogTime, "EventLogTime", sizeof(EventLogTime), 1024);
}

static EventLogTime *etlNewTime(EventLogEntry *entry, int64_t start, int64_t end, uint32_t value, uint32_t threadId)
{
	EventLogTime *t = (EventLogTime *)mpAlloc(memPoolEventLogTime);
	t->start = start;
	t->end = end;
	t->value = value;
	t->threadId = threadId;
	eaPush(&entry->times, t);
	return t;
}

static EventLogEntry *etlNewEntry(EventOwner *owner, const char *name)
{
	EventLogEntry *e = (EventLogEntry *)mpAlloc(memPoolEventLogEntry);
	// Cleared because eaPush later relies on a null times array, and open must start at zero.
	memset(e, 0, sizeof(*e));
	// The entry owns its copy, which also lets a carried entry outlive the one it was made from.
	e->name = strdup(name);
	eaPush(&owner->currentEntries, e);
	return e;
}

static void etlFreeEntry(EventLogEntry *e)
{
	for (int i = 0; i < eaSize(&e->times); i++)
		mpFree(memPoolEventLogTime, e->times[i]);
	eaDestroy(&e->times);
	memTrackFree(e->name, MEMTRACK_BLOCK_ORDINARY);
	mpFree(memPoolEventLogEntry, e);
}

static EventOwnerGroup *etlFindGroup(const char *name, int create)
{
	for (int i = 0; i < eaSize(&etl_groups); i++)
		if (fast_stricmp(etl_groups[i]->name, name) == 0)
			return etl_groups[i];
	if (!create)
		return NULL;
	EventOwnerGroup *g = (EventOwnerGroup *)memTrackCalloc(1, sizeof(*g), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	g->name = strdup(name);
	eaPush(&etl_groups, g);
	return g;
}

// Expects the lock to be held. A name already live in the group returns null, while a freed owner
// not yet destroyed is revived with the new text and keeps its entries.
static EventOwner *etlCreateEventOwnerLocked(const char *name, const char *text, const char *groupName)
{
	EventOwnerGroup *g = etlFindGroup(groupName ? groupName : "", 1);
	for (int i = 0; i < eaSize(&g->owners); i++) {
		EventOwner *o = g->owners[i];
		if (fast_stricmp(o->name, name) != 0)
			continue;
		if (!o->freed)
			return NULL;
		o->freed = 0;
		memTrackFree(o->text, MEMTRACK_BLOCK_ORDINARY);
		o->text = strdup(text ? text : "");
		return o;
	}
	EventOwner *o = (EventOwner *)memTrackCalloc(1, sizeof(*o), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	o->name = strdup(name);
	o->text = strdup(text ? text : "");
	o->group = g;
	eaPush(&g->owners, o);
	eaPush(&etl_owners, o);
	return o;
}

EventOwner *etlCreateEventOwner(const char *name, const char *text, const char *groupName)
{
	assert(etl_inited);
	if (!name)
		return NULL;
	PERFINFO_AUTO_START("etlCreateEventOwner");
	ETL_LOCK();
	EventOwner *o = etlCreateEventOwnerLocked(name, text, groupName);
	ETL_UNLOCK();
	PERFINFO_AUTO_STOP();
	return o;
}

void etlFreeEventOwner(EventOwner *owner)
{
	assert(etl_inited);
	if (!owner)
		return;
	PERFINFO_AUTO_START("etlFreeEventOwner");
	ETL_LOCK();
	// Destruction is left to the frame marker, which holds it back while an event of this owner is
	// still open.
	owner->freed = 1;
	ETL_UNLOCK();
	PERFINFO_AUTO_STOP();
}

static EventLogEntry *etlFindEntry(EventOwner *owner, const char *name)
{
	for (int i = 0; i < eaSize(&owner->currentEntries); i++)
		if (fast_stricmp(owner->currentEntries[i]->name, name) == 0)
			return owner->currentEntries[i];
	return NULL;
}

void etlAddEventInternal(EventOwner *owner, const char *eventName, uint32_t value, int kind)
{
	if (!etl_enabled)
		return;
	assert(etl_inited);
	if (!eventName)
		return;
	PERFINFO_AUTO_START("etlAddEventInternal");
	ETL_LOCK();
	etlCreatePools();
	if (!owner) {
		if (!etl_default_owner)
			etl_default_owner = etlCreateEventOwnerLocked("Unknown", "Unknown", "Unknown");
		owner = etl_default_owner;
	}
	// Read inside the lock so no frame marker can slip in between. A time taken earlier could fall
	// before the frame it is filed under and trip the asserts in etlGetLastFrameEvents.
	int64_t now = timerCpuTicks64();
	EventLogEntry *entry = etlFindEntry(owner, eventName);
	uint32_t threadId = GetCurrentThreadId();
	switch (kind) {
	case ETL_EVENT_BEGIN:
		if (!entry)
			entry = etlNewEntry(owner, eventName);
		// Events of one name do not nest: begins at 100 and 250 with an end at 300 give 100 to 250
		// and 250 to 300.
		if (entry->open && eaSize(&entry->times))
			entry->times[eaSize(&entry->times) - 1]->end = now;
		// The end is provisional and is overwritten by the matching end, a repeated begin or the
		// frame marker.
		etlNewTime(entry, now, now, value, threadId);
		entry->open = 1;
		break;
	case ETL_EVENT_END:
		if (entry && entry->open) {
			entry->times[eaSize(&entry->times) - 1]->end = now;
			entry->open = 0;
		} else if (etl_enabled_at_marker) {
			Errorf(1, __FILE__, __LINE__, "Got end for event \"%s\" that was never started!", eventName);
		}
		break;
	case ETL_EVENT_INSTANT:
		if (!entry)
			entry = etlNewEntry(owner, eventName);
		etlNewTime(entry, now, now, value, threadId);
		break;
	default:
		Errorf(1, __FILE__, __LINE__, "Unknown event type found!");
		break;
	}
	ETL_UNLOCK();
	PERFINFO_AUTO_STOP();
}

// Frees only the arrays, so the caller must have freed the entries first. The group remains, even
// when empty.
static void etlDestroyOwner(EventOwner *o)
{
	eaFindAndRemove(&o->group->owners, o);
	eaFindAndRemove(&etl_owners, o);
	if (o == etl_default_owner)
		etl_default_owner = NULL;
	eaDestroy(&o->previousEntries);
	eaDestroy(&o->currentEntries);
	memTrackFree(o->name, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(o->text, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(o, MEMTRACK_BLOCK_ORDINARY);
}

// Closes the running frame. For each owner it frees the older frame's entries, swaps the two
// arrays so their storage is reused, and splits events that are still open.
void etlSetFrameMarker(void)
{
	assert(etl_inited);
	PERFINFO_AUTO_START("etlSetFrameMarker");
	ETL_LOCK();
	int64_t now = timerCpuTicks64();
	etl_last_frame_start = etl_frame_start;
	etl_frame_start = now;
	etl_enabled_at_marker = etl_enabled;
	for (int i = 0; i < eaSize(&etl_owners); i++) {
		EventOwner *o = etl_owners[i];
		for (int j = 0; j < eaSize(&o->previousEntries); j++)
			etlFreeEntry(o->previousEntries[j]);
		eaSetSize(&o->previousEntries, 0);
		EventLogEntry **swap = o->previousEntries;
		o->previousEntries = o->currentEntries;
		o->currentEntries = swap;
		for (int j = 0; j < eaSize(&o->previousEntries); j++) {
			EventLogEntry *e = o->previousEntries[j];
			if (!e->open)
				continue;
			// An event begun at 900 and still open at marker 1000 is reported as 900 to 1000, then
			// continues in the new frame from 1000 with the same value and thread id.
			EventLogTime *last = e->times[eaSize(&e->times) - 1];
			last->end = now;
			e->open = 0;
			EventLogEntry *carried = etlNewEntry(o, e->name);
			etlNewTime(carried, now, now, last->value, last->threadId);
			carried->open = 1;
		}
	}
	// Runs backwards because etlDestroyOwner removes the owner from the array being walked.
	for (int i = eaSize(&etl_owners) - 1; i >= 0; i--) {
		EventOwner *o = etl_owners[i];
		// Carried events sit in currentEntries, so a freed owner survives until they end. When it
		// goes, its entries from the frame just closed go too.
		if (o->freed && !eaSize(&o->currentEntries)) {
			for (int j = 0; j < eaSize(&o->previousEntries); j++)
				etlFreeEntry(o->previousEntries[j]);
			etlDestroyOwner(o);
		}
	}
	ETL_UNLOCK();
	PERFINFO_AUTO_STOP();
}

uint64_t etlGetLastFrameLength(void)
{
	int64_t d = etl_frame_start - etl_last_frame_start;
	// Returns zero instead of letting a negative difference turn into a huge unsigned value.
	return d > 0 ? (uint64_t)d : 0;
}

// Copies each occurrence of the finished frame into a pooled record, ordered by owner and entry
// rather than by time. The result must be returned through etlFreeFrameEvents.
EventLogFullEntry **etlGetLastFrameEvents(void)
{
	assert(etl_inited);
	EventLogFullEntry **out = NULL;
	PERFINFO_AUTO_START("etlGetLastFrameEvents");
	ETL_LOCK();
	etlPool(&memPoolEventLogFullEntry, "EventLogFullEntry", sizeof(EventLogFullEntry), 1024);
	eaCreate(&out);
	for (int i = 0; i < eaSize(&etl_owners); i++) {
		EventOwner *o = etl_owners[i];
		for (int j = 0; j < eaSize(&o->previousEntries); j++) {
			EventLogEntry *e = o->previousEntries[j];
			for (int k = 0; k < eaSize(&e->times); k++) {
				EventLogTime *t = e->times[k];
				assert(t->start >= etl_last_frame_start);
				assert(t->end >= etl_last_frame_start);
				EventLogFullEntry *f = (EventLogFullEntry *)mpAlloc(memPoolEventLogFullEntry);
				// Borrowed from the entry, which the next frame marker frees.
				f->eventName = e->name;
				// Times become relative to the frame start: 5200 to 5600 in a frame begun at 5000
				// is stored as 200 to 600.
				f->start = (uint64_t)(t->start - etl_last_frame_start);
				f->end = (uint64_t)(t->end - etl_last_frame_start);
				f->value = t->value;
				f->threadId = t->threadId;
				f->groupName = o->group->name;
				f->ownerName = o->name;
				eaPush(&out, f);
			}
		}
	}
	ETL_UNLOCK();
	PERFINFO_AUTO_STOP();
	return out;
}

void etlFreeFrameEvents(EventLogFullEntry ***events)
{
	if (!events || !*events)
		return;
	// The lock covers the shared pool; the array belongs to the caller and is destroyed outside
	// it.
	ETL_LOCK();
	for (int i = 0; i < eaSize(events); i++)
		mpFree(memPoolEventLogFullEntry, (*events)[i]);
	ETL_UNLOCK();
	eaDestroy(events);
}
