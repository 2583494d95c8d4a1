// The heuristic stack walker that replaces the debug-help walk when that
// stops early, finds no module with debug information or no frame at all.
//
// minimal: the thread state is captured, but the search over the raw stack
// (frame-pointer, frame-size and call-site steps) comes with its own issue;
// until then the walker finds no frame and the debug-help walk stands.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FallbackThreadState {
	void *teb;          // the thread information block (stack bounds)
	void *start;        // where the search starts
	int hasContext;
	uint32_t ip, fp;    // the context's instruction and frame pointer
} FallbackThreadState;

// Fills state; teb and start NULL take the calling thread's own block and
// the caller's frame.
void fallback_captureCurrentContext(FallbackThreadState *state, void *teb, void *start, int hasContext, uint32_t ip,
	uint32_t fp);

// Walks into scratch buffers and copies them over stackBuf and report when
// it found more frames than the debug-help walk (frameCount); its frame
// count.
int fallback_stackWalkDumpStackToBuffer(char *stackBuf, int size, const FallbackThreadState *state, char *report,
	int reportSize, void *mainPointer, int frameCount);

#ifdef __cplusplus
}
#endif
