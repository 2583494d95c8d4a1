// Stack walking.
//
// minimal: only the per-thread main pointer and the loading of the
// debug-help library are here now; the walker thread, symbol lookup and
// stack texts come later behind the same calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records the calling thread's main pointer: an address on the stack frame
// of the thread's entry function. Every thread procedure and the program's
// entry function call it first.
void stackWalkSetMainPointer(void *address);
// The calling thread's main pointer, or NULL when it never set one.
void *stackWalkGetMainPointer(void);
// Loads dbghelp.dll (imagehlp.dll when it is missing) from the system
// folder, once; the module, or NULL. (minimal: the symbol functions are
// looked up with the walker.)
void *stackWalkLoadDbgHelp(void);
// Prepares the walker once (cheap afterwards) and returns the walker
// thread's id, 0 when there is no walker: then callers get no stack text.
// minimal: loads the debug-help library and returns 0; the walker thread,
// the symbol path and the module table come with the walker.
unsigned long stackWalkInit(void);
// Whether stackWalkInit has run.
int stackWalkInitDone(void);

#ifdef __cplusplus
}
#endif
