/*
 * Fills a fixed static array in call order; nothing here removes an entry or resets a count, so
 * pointers into the array stay valid and its first sCount entries are the ones to read.
 */
#include "autoruntrace.h"


enum { AUTORUN_REGISTRATIONS_MAX = 4096 };

static AutoRunRegistration sRegistrations[AUTORUN_REGISTRATIONS_MAX];
static int sCount;
static int sDropped;

void autoRunTraceRegistration(char unit, int step, const char *module, const char *name)
{
	if (sCount >= AUTORUN_REGISTRATIONS_MAX) {
		sDropped++;
		return;
	}
	AutoRunRegistration *r = &sRegistrations[sCount++];
	r->unit = unit;
	r->step = (int8_t)step;
	r->module = module;
	r->name = name;
}

int autoRunRegistrationCount(void)
{
	return sCount;
}

int autoRunRegistrationsDropped(void)
{
	return sDropped;
}

const AutoRunRegistration *autoRunRegistrations(void)
{
	return sRegistrations;
}
