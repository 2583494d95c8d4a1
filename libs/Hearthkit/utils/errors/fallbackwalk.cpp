// The heuristic stack walker (minimal; see fallbackwalk.h).
#include <windows.h>

#include "fallbackwalk.h"

#include "intrinsics.h"

void fallback_captureCurrentContext(FallbackThreadState *state, void *teb, void *start, int hasContext, uint32_t ip,
	uint32_t fp)
{
	if (!state)
		return;
	state->teb = teb ? teb : (void *)NtCurrentTeb();
	state->start = start ? start : HK_FRAME_ADDRESS();
	state->hasContext = hasContext;
	state->ip = ip;
	state->fp = fp;
}

int fallback_stackWalkDumpStackToBuffer(char *stackBuf, int size, const FallbackThreadState *state, char *report,
	int reportSize, void *mainPointer, int frameCount)
{
	(void)stackBuf;
	(void)size;
	(void)state;
	(void)report;
	(void)reportSize;
	(void)mainPointer;
	(void)frameCount;
	return 0;
}
