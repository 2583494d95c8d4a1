// Event timing log: begin, end and instant events of named owners per frame
// of the main loop.
//
// Minimal: only the enabled flag and the event call that callers make; the
// owners, groups, frame markers and the frame readers come later behind the
// same calls. Until then no event is recorded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventOwner EventOwner;

#define ETL_EVENT_BEGIN 0
#define ETL_EVENT_END 1
#define ETL_EVENT_INSTANT 2

// Recording switch (off initially). Callers test etlIsEnabled before they
// build an event.
void etlSetEnabled(int enabled);
int etlIsEnabled(void);

// Records an event of the owner (null: the default owner); kind is one of
// ETL_EVENT_*. Nothing at all while recording is disabled.
void etlAddEventInternal(EventOwner *owner, const char *eventName, uint32_t value, int kind);

#ifdef __cplusplus
}
#endif
