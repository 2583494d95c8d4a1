// Floating-point control. The run-time library here has no _controlfp_s,
// so the abstract control word is mapped onto the x87 control word and
// MXCSR directly.
#include "mathutil.h"

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

uint32_t gDefaultFPControlWord = FPU_EXCEPTIONS_ALL_MASKED;

// Abstract word bits.
enum : uint32_t {
	FP_EM_INEXACT = 0x1,
	FP_EM_UNDERFLOW = 0x2,
	FP_EM_OVERFLOW = 0x4,
	FP_EM_ZERODIVIDE = 0x8,
	FP_EM_INVALID = 0x10,
	FP_EM_DENORMAL = 0x80000,
	FP_RC_MASK = 0x300, // near 0, down 0x100, up 0x200, chop 0x300
	FP_PC_MASK = 0x30000, // 64-bit 0, 53-bit 0x10000, 24-bit 0x20000
	FP_IC_AFFINE = 0x40000,
	FP_DN_MASK = 0x03000000, // SSE denormal control
};

// The units' registers: GCC extended asm; MSVC (x86) inline asm for the x87
// word and the SSE intrinsics for MXCSR.
static uint16_t readX87(void)
{
	uint16_t cw;
#if defined(_MSC_VER)
	__asm fnstcw cw
#else
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
#endif
	return cw;
}

static void writeX87(uint16_t cw)
{
#if defined(_MSC_VER)
	__asm fldcw cw
#else
	__asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
}

static uint32_t readMxcsr(void)
{
#if defined(_MSC_VER)
	return _mm_getcsr();
#else
	uint32_t v;
	__asm__ __volatile__("stmxcsr %0" : "=m"(v));
	return v;
#endif
}

static void writeMxcsr(uint32_t v)
{
#if defined(_MSC_VER)
	_mm_setcsr(v);
#else
	__asm__ __volatile__("ldmxcsr %0" : : "m"(v));
#endif
}

static void clearStatus(void)
{
#if defined(_MSC_VER)
	__asm fnclex
#else
	__asm__ __volatile__("fnclex");
#endif
	writeMxcsr(readMxcsr() & ~0x3Fu);
}

// The exception-mask bits share one order in both units, starting at bit 0
// (x87) and bit 7 (SSE): invalid, denormal, zero-divide, overflow,
// underflow, precision.
static uint32_t masksFromUnit(uint32_t unitBits)
{
	uint32_t w = 0;
	if (unitBits & 0x01) w |= FP_EM_INVALID;
	if (unitBits & 0x02) w |= FP_EM_DENORMAL;
	if (unitBits & 0x04) w |= FP_EM_ZERODIVIDE;
	if (unitBits & 0x08) w |= FP_EM_OVERFLOW;
	if (unitBits & 0x10) w |= FP_EM_UNDERFLOW;
	if (unitBits & 0x20) w |= FP_EM_INEXACT;
	return w;
}

static uint32_t masksToUnit(uint32_t w)
{
	uint32_t u = 0;
	if (w & FP_EM_INVALID) u |= 0x01;
	if (w & FP_EM_DENORMAL) u |= 0x02;
	if (w & FP_EM_ZERODIVIDE) u |= 0x04;
	if (w & FP_EM_OVERFLOW) u |= 0x08;
	if (w & FP_EM_UNDERFLOW) u |= 0x10;
	if (w & FP_EM_INEXACT) u |= 0x20;
	return u;
}

static uint32_t abstractFromX87(uint16_t cw)
{
	uint32_t w = masksFromUnit(cw & 0x3F);
	w |= (uint32_t)((cw >> 10) & 3) << 8; // rounding: same order
	switch ((cw >> 8) & 3) {
	case 0: w |= 0x20000; break; // 24-bit
	case 2: w |= 0x10000; break; // 53-bit
	default: break;              // 64-bit
	}
	if (cw & 0x1000)
		w |= FP_IC_AFFINE;
	return w;
}

static uint16_t x87FromAbstract(uint16_t old, uint32_t w)
{
	uint16_t cw = (uint16_t)(old & ~0x0F3F);
	cw |= (uint16_t)masksToUnit(w);
	cw |= (uint16_t)(((w >> 8) & 3) << 10);
	switch (w & FP_PC_MASK) {
	case 0x20000: break;                 // 24-bit: 00
	case 0x10000: cw |= 2 << 8; break;   // 53-bit
	default: cw |= 3 << 8; break;        // 64-bit
	}
	return cw;
}

static uint32_t mxcsrFromAbstract(uint32_t old, uint32_t w)
{
	uint32_t v = old & ~(0x3Fu << 7) & ~(3u << 13) & ~(1u << 15) & ~(1u << 6);
	v |= masksToUnit(w) << 7;
	v |= ((w >> 8) & 3) << 13;
	switch (w & FP_DN_MASK) {
	case 0x01000000: v |= (1u << 15) | (1u << 6); break; // flush operands and results
	case 0x02000000: v |= 1u << 15; break;              // flush results
	case 0x03000000: v |= 1u << 6; break;               // flush operands
	default: break;
	}
	return v;
}

// _controlfp semantics: new word = (current & ~mask) | (value & mask),
// applied to both units; returns the resulting word.
static uint32_t controlfp(uint32_t value, uint32_t mask)
{
	uint16_t x87 = readX87();
	uint32_t mx = readMxcsr();
	uint32_t cur = abstractFromX87(x87);
	// Denormal control lives in MXCSR only.
	if ((mx & (1u << 15)) && (mx & (1u << 6))) cur |= 0x01000000;
	else if (mx & (1u << 15)) cur |= 0x02000000;
	else if (mx & (1u << 6)) cur |= 0x03000000;
	if (!mask)
		return cur;
	uint32_t w = (cur & ~mask) | (value & mask);
	writeX87(x87FromAbstract(x87, w));
	writeMxcsr(mxcsrFromAbstract(mx, w));
	return w;
}

uint32_t fpuControlGet(void)
{
	return controlfp(0, 0);
}

uint32_t fpuControlSaveAndSet(uint32_t *saved, uint32_t value, uint32_t mask)
{
	clearStatus();
	uint32_t cur = controlfp(0, 0);
	if (saved)
		*saved = cur;
	return controlfp(value, mask);
}

uint32_t fpuControlSet(uint32_t value, uint32_t mask)
{
	clearStatus();
	return controlfp(value, mask);
}
