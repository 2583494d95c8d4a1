// Floating-point exceptions by name: the stored exception mask (the
// library's control word, gDefaultFPControlWord of mathutil.h) changed and
// applied by exception name, its start-up default, and readable dumps of the
// x87 and SSE control and status words.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

// ---- Force, disable and the programmer rule ----------------------------------------

// Command "forceFPExceptions": stores enabled != 0; when set, enables
// "DivZero", "Overflow" and "Invalid" in that order.
void forceFPExceptions(int enabled);
// Command "disableFPExceptions": stores disabled != 0; when set, masks every
// exception (0x8001F applied under FPU_CONTROL_MASK_ALL), after filing a
// deferred error when fpProgrammerMustKeepExceptions holds (the switch
// happens either way; the error records the breach).
void disableFPExceptions(int disabled);
// fpProgrammerMustKeepExceptions (mathutil.h): false for a continuous
// builder and for programs other than CLIENT, APPSERVER and GAMESERVER;
// otherwise true when the user is in "Software", "Art", "Design" or "Audio"
// and not in "All".
// True when the user is in one of the four developer groups.
int fpUserInDeveloperGroup(void);
// The group test (null: the error layer's errorGroupIsRelevantEx without the
// implicit "All"); the user's groups come from the error layer.
typedef int (*FPUserGroupTestFn)(const char *group);
void fpSetUserGroupTestForTest(FPUserGroupTestFn fn);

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

#ifdef __cplusplus
}
#endif
