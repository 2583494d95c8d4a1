// The run-time library's floating-point environment calls: control words,
// status words and clearing, in the run time's abstract encoding.
//
// A Windows compiler's run time has them in <float.h>. The glibc run time of
// this build has none of them, so they are defined here on the x87 control
// and status words (fnstcw/fldcw/fnstsw/fnclex) and MXCSR (stmxcsr/ldmxcsr):
// one abstract setting drives both units.
#pragma once

#if defined(_MSC_VER) || defined(__MINGW32__)
#include <float.h>
#else

#define HK_CRT_FLOAT_LAYER 1

#ifdef __cplusplus
extern "C" {
#endif

// Exception masks (control word) and exception flags (status word).
#define _MCW_EM 0x0008001Fu
#define _EM_INEXACT 0x00000001u
#define _EM_UNDERFLOW 0x00000002u
#define _EM_OVERFLOW 0x00000004u
#define _EM_ZERODIVIDE 0x00000008u
#define _EM_INVALID 0x00000010u
#define _EM_DENORMAL 0x00080000u
#define _EM_AMBIGUOUS 0x80000000u // x87 and SSE differ in masks or rounding

// Rounding.
#define _MCW_RC 0x00000300u
#define _RC_NEAR 0x00000000u
#define _RC_DOWN 0x00000100u
#define _RC_UP 0x00000200u
#define _RC_CHOP 0x00000300u

// x87 precision.
#define _MCW_PC 0x00030000u
#define _PC_64 0x00000000u
#define _PC_53 0x00010000u
#define _PC_24 0x00020000u

// x87 infinity control.
#define _MCW_IC 0x00040000u
#define _IC_PROJECTIVE 0x00000000u
#define _IC_AFFINE 0x00040000u

// SSE denormal control.
#define _MCW_DN 0x03000000u
#define _DN_SAVE 0x00000000u
#define _DN_FLUSH 0x01000000u
#define _DN_FLUSH_OPERANDS_SAVE_RESULTS 0x02000000u
#define _DN_SAVE_OPERANDS_FLUSH_RESULTS 0x03000000u

// Status word bits.
#define _SW_INEXACT 0x00000001u
#define _SW_UNDERFLOW 0x00000002u
#define _SW_OVERFLOW 0x00000004u
#define _SW_ZERODIVIDE 0x00000008u
#define _SW_INVALID 0x00000010u
#define _SW_DENORMAL 0x00080000u
#define _SW_STACKOVERFLOW 0x00000200u
#define _SW_STACKUNDERFLOW 0x00000400u

// new word = (current & ~mask) | (value & mask) on both units; returns the
// resulting word: the two units' words ORed, plus _EM_AMBIGUOUS when their
// masks or rounding differ.
unsigned int _control87(unsigned int value, unsigned int mask);
// _control87 that leaves the denormal exception mask alone.
unsigned int _controlfp(unsigned int value, unsigned int mask);
// _controlfp into *current (when given); 22 (EINVAL, nothing changed) when
// value sets a bit under mask that is no control field, else 0.
int _controlfp_s(unsigned int *current, unsigned int value, unsigned int mask);
// Applies value under mask to each unit whose word pointer is given and
// stores that unit's resulting word there (x87: masks, rounding, precision,
// infinity; SSE: masks, rounding, denormal control). Returns 1.
int __control87_2(unsigned int value, unsigned int mask, unsigned int *x87, unsigned int *sse);
// The exception flags raised since the last clear, both units together.
unsigned int _statusfp(void);
// The same per unit (each pointer may be null).
void _statusfp2(unsigned int *x87, unsigned int *sse);
// Clears the flags of both units; returns them as they were.
unsigned int _clearfp(void);

#ifdef __cplusplus
}
#endif

#endif
