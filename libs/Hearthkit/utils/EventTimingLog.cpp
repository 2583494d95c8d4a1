// Event timing log (minimal: the switch; events are not stored yet).
#include "EventTimingLog.h"

static volatile uint8_t etl_enabled;

void etlSetEnabled(int enabled)
{
	etl_enabled = enabled ? 1 : 0;
}

int etlIsEnabled(void)
{
	return etl_enabled;
}

void etlAddEventInternal(EventOwner *owner, const char *eventName, uint32_t value, int kind)
{
	(void)owner;
	(void)eventName;
	(void)value;
	(void)kind;
	if (!etl_enabled)
		return;
	// Owners and frames are not built yet: nothing to record into.
}
