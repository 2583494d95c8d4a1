// Floating-point control: the process-wide control word and the
// save-and-restore pair used around code that needs another word.
//
// Control words are in the run-time library's abstract form (the _controlfp
// bits): exception masks inexact 0x1, underflow 0x2, overflow 0x4,
// divide-by-zero 0x8, invalid 0x10, denormal 0x80000; rounding 0x300;
// precision 0x30000. Applied to both the x87 unit and SSE.
//
// The exception commands that change the mask by name, and the dumps of the
// units' words, are in fpexception.h.
//
// The force and disable commands and the programmer rule are in
// fpexception.h. Minimal: the rest of the math helpers come later.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FPU_CONTROL_MASK_ALL 0xB031Fu     // exception masks, rounding, precision
#define FPU_EXCEPTIONS_ALL_MASKED 0x8001Fu

// The library's control word, which is also the stored exception mask:
// only its exception bits are ever set (a set bit masks that exception).
// Every library thread applies it under FPU_CONTROL_MASK_ALL when it
// starts. Initially every exception masked.
extern uint32_t gDefaultFPControlWord;

// Clears the status word, stores the current control word in *saved, then
// applies value under mask. Returns the resulting control word.
uint32_t fpuControlSaveAndSet(uint32_t *saved, uint32_t value, uint32_t mask);
// Clears the status word and applies value under mask (restores a word
// saved by fpuControlSaveAndSet).
uint32_t fpuControlSet(uint32_t value, uint32_t mask);
// The calling thread's current control word.
uint32_t fpuControlGet(void);

// Last arguments of the force and disable commands (0 or 1).
extern int32_t gFPExceptionsForced;
extern int32_t gFPExceptionsDisabled;
// Whether this run is a developer's who must keep exceptions on (body in
// fpexception.cpp, with the commands that set the two flags).
int fpProgrammerMustKeepExceptions(void);

// Random integer in [0, n) from the seeded generator (body in rand.cpp).
int randIntBelow(int n);

#ifdef __cplusplus
}
#endif
