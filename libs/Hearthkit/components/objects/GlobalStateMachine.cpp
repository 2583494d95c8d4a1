// The global state machine (minimal: see GlobalStateMachine.h).
#include "GlobalStateMachine.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "superassert.h"

AUTO_MEMBUDGET("EngineMisc");

typedef struct GlobalState {
	char name[64];
	int hHandle;
	bool bAddStateCalled;
} GlobalState;

static GlobalState **sStates;
static int sEmptyState;

int GSM_GetStateHandle(const char *name)
{
	for (int i = 0; name && i < eaSize(&sStates); i++)
		if (!utils_stricmp(sStates[i]->name, name))
			return i + 1;
	return 0;
}

const char *GSM_GetStateName(int handle)
{
	return handle > 0 && handle <= eaSize(&sStates) ? sStates[handle - 1]->name : nullptr;
}

int GSM_GetStateCount(void)
{
	return eaSize(&sStates);
}

static GlobalState *findOrCreate(const char *name)
{
	if (int h = GSM_GetStateHandle(name))
		return sStates[h - 1];
	if (strlen(name) >= 63) {
		assertmsgf(0, "State name %s is too long", name);
		return nullptr;
	}
	GlobalState *s = (GlobalState *)calloc(1, sizeof(GlobalState));
	strcpy(s->name, name);
	s->hHandle = eaPush(&sStates, s) + 1;
	return s;
}

int GSM_AddGlobalState(const char *name)
{
	if (!name || !*name) {
		assertmsg(0, "name");
		return 0;
	}
	GlobalState *s = findOrCreate(name);
	if (!s)
		return 0;
	assertmsgf(!s->bAddStateCalled, "GSM_AddGlobalState called twice for state %s", name);
	s->bAddStateCalled = true;
	return s->hHandle;
}

void GSM_AddEmptyState(void)
{
	if (!sEmptyState)
		sEmptyState = GSM_AddGlobalState("__EMPTY__");
}
AUTO_RUN(GSM_AddEmptyState, 80);

int GSM_GetEmptyStateHandle(void)
{
	return sEmptyState;
}
