// Status reporting (minimal; see StatusReporting.h).
#include "StatusReporting.h"

static volatile int sState;

int StatusReporting_GetState(void)
{
	return sState;
}

void StatusReporting_SetState(int state)
{
	sState = state;
}
