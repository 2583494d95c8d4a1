// Event timing log: begin, end and instant events of named owners per frame
// of the main loop, handed out for the last complete frame with times
// relative to its start.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventOwner EventOwner;

#define ETL_EVENT_BEGIN 0
#define ETL_EVENT_END 1
#define ETL_EVENT_INSTANT 2

// The flat record of one event time (40 bytes). Names are borrowed from the
// log and live until the next frame marker.
typedef struct EventLogFullEntry {
	const char *eventName;
	alignas(8) uint64_t start; // relative to the last frame start (timerCpuTicks64)
	uint64_t end;
	uint32_t value;
	uint32_t threadId;
	const char *groupName;
	const char *ownerName;
} EventLogFullEntry;

// Creates the lock once (start-up step 4).
void etlInit(void);

// Recording switch (off initially). Callers test etlIsEnabled before they
// build an event.
void etlSetEnabled(int enabled);
int etlIsEnabled(void);

// A new owner in the group (found or created by name, case-insensitive).
// A freed owner of that name in the group is revived with the new text; a
// live one makes the call return null.
EventOwner *etlCreateEventOwner(const char *name, const char *text, const char *groupName);
// Marks the owner freed (null ignored); destroyed at a later frame marker
// once it has no carried-over event.
void etlFreeEventOwner(EventOwner *owner);

// Records an event of the owner (null: the default owner "Unknown"); kind is
// one of ETL_EVENT_*. Nothing at all while recording is disabled.
void etlAddEventInternal(EventOwner *owner, const char *eventName, uint32_t value, int kind);

// Closes the frame (the library tick calls it). Events open across the
// marker end at it and continue, open, in the new frame.
void etlSetFrameMarker(void);
// Current frame start minus the previous one when positive, else 0.
uint64_t etlGetLastFrameLength(void);
// A new EArray of EventLogFullEntry for the last complete frame, in order of
// owners, entries and times; free it with etlFreeFrameEvents.
EventLogFullEntry **etlGetLastFrameEvents(void);
void etlFreeFrameEvents(EventLogFullEntry ***events);

#ifdef __cplusplus
}
#endif
