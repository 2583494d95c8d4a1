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

#ifdef __cplusplus
}
#endif
