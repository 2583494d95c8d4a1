// Stack walking.
//
// minimal: only the per-thread main pointer is kept now; the walker thread,
// symbol lookup and stack texts come later behind the same calls.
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

#ifdef __cplusplus
}
#endif
