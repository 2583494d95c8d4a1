// Floating-point control: the process-wide control word and the
// save-and-restore pair used around code that needs another word.
//
// Control words are in the run-time library's abstract form (the _controlfp
// bits): exception masks inexact 0x1, underflow 0x2, overflow 0x4,
// divide-by-zero 0x8, invalid 0x10, denormal 0x80000; rounding 0x300;
// precision 0x30000. Applied to both the x87 unit and SSE.
//
// The exception mask and its commands, and dumps of the units' words.
//
// Minimal: the force and disable commands and the programmer rule come
// later (only their two flags and the rule's name are here, the rule
// answering false); the rest of the math helpers come later.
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

// ---- The exception mask ---------------------------------------------------------
// Applying the mask sets the calling thread's word under FPU_CONTROL_MASK_ALL,
// so rounding goes back to nearest and x87 precision to 64-bit mantissas.
// The run time's set call leaves the denormal mask bit alone.

// Clears the bit of the named exception ("Inexact", "Underflow", "Overflow",
// "ZeroDivide" or "DivZero", "Invalid", "Denormal", "All"; any case) in the
// stored mask and applies it. An unknown name is reported through Errorf
// ("Invalid string passed to enableFPException: <name>") and the unchanged
// mask is applied.
void enableFPException(const char *exception);
// The stored mask.
uint32_t getFPExceptionMask(void);
// Stores mask & FPU_EXCEPTIONS_ALL_MASKED and applies it.
void setFPExceptionMask(uint32_t mask);
// 1 when the current word's exception and rounding bits (0x8031F) equal the
// stored mask; the word is only read.
int fpExceptionMaskIsCurrent(void);
// The current control word (read with an empty change mask).
void getFPControlWord(uint32_t *out);
// Start-up default (step 6): when exceptions are forced on, or not switched
// off and fpProgrammerMustKeepExceptions holds, enables "DivZero",
// "Overflow" and "Invalid".
void applyDefaultFPExceptions(void);

// Last arguments of the force and disable commands (0 or 1).
extern int32_t gFPExceptionsForced;
extern int32_t gFPExceptionsDisabled;
// Whether this run is a developer's who must keep exceptions on.
// Minimal: false until global types and the user's error groups exist.
int fpProgrammerMustKeepExceptions(void);

// ---- Dumps ----------------------------------------------------------------------
// Each appends its lines to the text already in buffer, cut at size bytes.

// A run-time abstract control and status word of the x87 unit (sse 0) or
// of SSE (sse non-zero).
void dumpCrtFPWords(uint32_t control, uint32_t status, int sse, char *buffer, int size);
// A raw MXCSR value.
void dumpMxcsr(uint32_t mxcsr, char *buffer, int size);
// Raw x87 control and status words.
void dumpX87Words(uint32_t control, uint32_t status, char *buffer, int size);
// Each dumps into a 768-byte buffer and prints it.
void printX87Words(uint32_t control, uint32_t status);
void printMxcsr(uint32_t mxcsr);
void printCrtSseWords(uint32_t control, uint32_t status);
// The run time's x87 and SSE control and status words, dumped and printed
// (x87 pair first).
void printCrtFPWords(void);

// Clears the status word, stores the current control word in *saved, then
// applies value under mask. Returns the resulting control word.
uint32_t fpuControlSaveAndSet(uint32_t *saved, uint32_t value, uint32_t mask);
// Clears the status word and applies value under mask (restores a word
// saved by fpuControlSaveAndSet).
uint32_t fpuControlSet(uint32_t value, uint32_t mask);
// The calling thread's current control word.
uint32_t fpuControlGet(void);

// Random integer in [0, n) from the seeded generator (body in rand.cpp).
int randIntBelow(int n);

#ifdef __cplusplus
}
#endif
