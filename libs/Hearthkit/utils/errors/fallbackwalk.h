// The heuristic stack walker that replaces the debug-help walk when that
// stops early, finds no module with debug information or no frame at all
// (code without frame pointers, a corrupted stack).
//
// It searches the raw stack words of a thread for a chain of frames (a
// frame is a stack address f whose next word, at f + 4, holds a return
// address) with three steps: the saved frame pointer ("fallback_fp"), the
// callee's stack adjustment measured by decoding its code to the return
// ("fallback_framesize", test bit 0x0100 only) and the next word that
// follows a call instruction ("fallback_callsite"). The search is depth
// first with a memo table; the chain that reaches the thread's entry
// function wins, else the one with the best score. Nothing is allocated:
// all scratch lives on the calling (walker) thread's stack.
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
	int testBits;       // the walk's StackwalkBoundaryScanTest bits (0 after the capture)
} FallbackThreadState;

// Fills state; teb and start NULL take the calling thread's own block and
// the caller's frame.
void fallback_captureCurrentContext(FallbackThreadState *state, void *teb, void *start, int hasContext, uint32_t ip,
	uint32_t fp);

// Walks into scratch buffers of the same sizes and copies them over
// stackBuf and report (reportSize bytes; report may be NULL) when it found
// more frames than the debug-help walk (frameCount), or always with test
// bit 0x0200. Returns the frames it found.
int fallback_stackWalkDumpStackToBuffer(char *stackBuf, int size, const FallbackThreadState *state, char *report,
	int reportSize, void *mainPointer, int frameCount);

// Whether the instruction before address is a call that ends exactly there
// (2 to 15 bytes back). A fault while reading gives false.
int isReturnAddress(uint32_t address);
// The bytes a function moves the stack pointer up from address to its
// return: pushes and pops, "add"/"sub" of an immediate to the stack pointer.
// 0xFFFFFFFF when any other write of the stack pointer, "leave", "enter",
// "int3" or an undecodable instruction comes first (or on a fault); 0 for
// an address IsBadCodePtr rejects.
uint32_t functionStackAdjustment(uint32_t address);

// A stack address of the state's thread: a multiple of 4 between its stack
// limit and stack base.
int fallbackIsStackAddress(const FallbackThreadState *state, uint32_t address);
// A code address: at least 4096, not a stack address, not rejected by
// IsBadCodePtr, and below 0x80000000 or inside an executable mapping of a
// host library of the process (under Wine the host's ELF libraries, the C
// runtime among them, sit above 0x80000000).
int fallbackIsCodeAddress(const FallbackThreadState *state, uint32_t address);

// Reads the executable mappings of the host libraries again (a file read:
// the report roads call it before they suspend the other threads; the walk
// itself reads no file).
void fallbackRefreshHostRanges(void);

// The memo table of one search: entries sorted by frame address, at most
// FALLBACK_MEMO_LIMIT of them.
#define FALLBACK_MEMO_SIZE 6400
#define FALLBACK_MEMO_LIMIT 6399
typedef struct FallbackMemo {
	uint32_t frame;
	int32_t best;      // the best score returned from the frame
	uint32_t next;     // the next frame chosen, 0 for none
	int32_t change;    // the score change of that step
	const char *name;  // the step's name
} FallbackMemo;
// The index of frame's entry, or -1.
int fallbackMemoFind(const FallbackMemo *memo, int count, uint32_t frame);
// Inserts an entry in order unless the table holds FALLBACK_MEMO_LIMIT
// entries already; whether it was added.
int fallbackMemoAdd(FallbackMemo *memo, int *count, const FallbackMemo *entry);

// The debug-information identity of an image (its CodeView record).
typedef struct StackWalkDebugInfo {
	uint32_t imageSize; // preset by the caller, or 0
	uint32_t timeStamp;
	char pdbFileName[256];
	uint8_t guid[16];   // a GUID
	uint32_t age;
} StackWalkDebugInfo;
// Reads the identity of the image at path or loaded at base (base wins);
// *errorText null on success, else the failing step's text.
typedef void (*StackWalkDebugInfoReader)(const char *path, const void *base, StackWalkDebugInfo *info,
	const char **errorText, uint32_t *errorCode);
// The reader the walker uses (installed through stackWalkSetDebugInfoReader).
void fallbackSetDebugInfoReader(StackWalkDebugInfoReader reader);

// Tests: the most heuristic steps one walk takes (default 2,000,000);
// returns the previous.
int fallbackSetStepBudget(int steps);

#ifdef __cplusplus
}
#endif
