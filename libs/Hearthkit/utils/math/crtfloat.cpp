// The run time's floating-point environment calls on the x87 unit and SSE,
// for run times that lack them (see crtfloat.h).
#include "crtfloat.h"

#ifdef HK_CRT_FLOAT_LAYER

#include <stdint.h>

// ---- The units' registers ------------------------------------------------------

static inline uint16_t readX87Control(void)
{
	uint16_t cw;
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
	return cw;
}

static inline void writeX87Control(uint16_t cw)
{
	__asm__ __volatile__("fldcw %0" : : "m"(cw));
}

static inline uint16_t readX87Status(void)
{
	uint16_t sw;
	__asm__ __volatile__("fnstsw %0" : "=m"(sw));
	return sw;
}

static inline uint32_t readMxcsr(void)
{
	uint32_t v;
	__asm__ __volatile__("stmxcsr %0" : "=m"(v));
	return v;
}

static inline void writeMxcsr(uint32_t v)
{
	__asm__ __volatile__("ldmxcsr %0" : : "m"(v));
}

// ---- Encodings -------------------------------------------------------------------
// Both units keep six exception bits in one order (x87 masks and flags from
// bit 0, SSE masks from bit 7 and flags from bit 0): invalid, denormal,
// zero-divide, overflow, underflow, precision.

static const uint32_t kAbstractOfUnitBit[6] = {
	_EM_INVALID, _EM_DENORMAL, _EM_ZERODIVIDE, _EM_OVERFLOW, _EM_UNDERFLOW, _EM_INEXACT,
};

// Maps bit i through the table: 0x04 (zero-divide) gives 0x08, and 0x3F gives the whole of
// _MCW_EM. It serves for masks and raised flags alike, since the _SW_ values equal the _EM_ ones.
static uint32_t abstractFromUnitBits(uint32_t bits)
{
	uint32_t w = 0;
	for (int i = 0; i < 6; i++)
		if (bits & (1u << i))
			w |= kAbstractOfUnitBit[i];
	return w;
}

// The inverse mapping. Bits outside the table are ignored, so callers can pass a whole abstract
// word with rounding and precision still in it.
static uint32_t unitBitsFromAbstract(uint32_t w)
{
	uint32_t bits = 0;
	for (int i = 0; i < 6; i++)
		if (w & kAbstractOfUnitBit[i])
			bits |= 1u << i;
	return bits;
}

static const uint32_t kX87Fields = _MCW_EM | _MCW_RC | _MCW_PC | _MCW_IC;
static const uint32_t kSseFields = _MCW_EM | _MCW_RC | _MCW_DN;

// Example: 0x027F has all six masks, rounding 0 and precision field 2, which gives 0x8001F |
// _PC_53 = 0x9001F.
static uint32_t abstractFromX87(uint16_t cw)
{
	uint32_t w = abstractFromUnitBits(cw & 0x3F);
	w |= (uint32_t)((cw >> 10) & 3) << 8; // rounding: same order of values
	switch ((cw >> 8) & 3) {
	case 0: w |= _PC_24; break;
	case 2: w |= _PC_53; break;
	default: break; // 64-bit (and the reserved value 1)
	}
	if (cw & 0x1000)
		w |= _IC_AFFINE;
	return w;
}

static uint16_t x87FromAbstract(uint16_t old, uint32_t w)
{
	// Clears bits 0-5 and 8-12, the fields rebuilt below; the rest of the old word passes through.
	uint16_t cw = (uint16_t)(old & ~0x1F3Fu);
	cw |= (uint16_t)unitBitsFromAbstract(w);
	cw |= (uint16_t)(((w >> 8) & 3) << 10);
	switch (w & _MCW_PC) {
	case _PC_64: cw |= 0x300; break;
	case _PC_53: cw |= 0x200; break;
	default: break; // 24-bit, and 0x30000 reads as 24-bit too
	}
	if (w & _IC_AFFINE)
		cw |= 0x1000;
	return cw;
}

// MXCSR: DAZ bit 6, masks 7-12, rounding 13-14, FTZ bit 15.
static uint32_t abstractFromMxcsr(uint32_t v)
{
	uint32_t w = abstractFromUnitBits((v >> 7) & 0x3F);
	w |= ((v >> 13) & 3) << 8;
	bool ftz = (v >> 15) & 1, daz = (v >> 6) & 1;
	if (ftz && daz)
		w |= _DN_FLUSH;
	else if (daz)
		w |= _DN_FLUSH_OPERANDS_SAVE_RESULTS;
	else if (ftz)
		w |= _DN_SAVE_OPERANDS_FLUSH_RESULTS;
	return w;
}

static uint32_t mxcsrFromAbstract(uint32_t old, uint32_t w)
{
	// Keeps the raised flags in bits 0-5 and the reserved bits as read, so changing a control
	// field neither clears the status nor sets a bit that ldmxcsr faults on.
	uint32_t v = old & ~((0x3Fu << 7) | (3u << 13) | (1u << 15) | (1u << 6));
	v |= unitBitsFromAbstract(w) << 7;
	v |= ((w >> 8) & 3) << 13;
	switch (w & _MCW_DN) {
	case _DN_FLUSH: v |= (1u << 15) | (1u << 6); break;
	case _DN_FLUSH_OPERANDS_SAVE_RESULTS: v |= 1u << 6; break;
	case _DN_SAVE_OPERANDS_FLUSH_RESULTS: v |= 1u << 15; break;
	default: break;
	}
	return v;
}

// ---- Calls -------------------------------------------------------------------------

extern "C" int __control87_2(unsigned int value, unsigned int mask, unsigned int *x87, unsigned int *sse)
{
	if (x87) {
		uint16_t cw = readX87Control();
		uint32_t w = abstractFromX87(cw);
		// Fields this unit lacks are dropped from the mask. If nothing is left the call is a pure
		// read, which is how _control87(0, 0) queries.
		uint32_t m = mask & kX87Fields;
		if (m) {
			w = (w & ~m) | (value & m);
			writeX87Control(x87FromAbstract(cw, w));
		}
		*x87 = w;
	}
	if (sse) {
		uint32_t v = readMxcsr();
		uint32_t w = abstractFromMxcsr(v);
		uint32_t m = mask & kSseFields;
		if (m) {
			w = (w & ~m) | (value & m);
			writeMxcsr(mxcsrFromAbstract(v, w));
		}
		*sse = w;
	}
	return 1;
}

extern "C" unsigned int _control87(unsigned int value, unsigned int mask)
{
	unsigned int x87 = 0, sse = 0;
	__control87_2(value, mask, &x87, &sse);
	unsigned int w = x87 | sse;
	// Precision, infinity and denormal control belong to one unit each, so just the shared fields
	// are compared. With x87 at nearest and SSE at chop the XOR is 0x300, and the result reads
	// _RC_CHOP plus the ambiguity bit.
	if ((x87 ^ sse) & (_MCW_EM | _MCW_RC))
		w |= _EM_AMBIGUOUS;
	return w;
}

extern "C" unsigned int _controlfp(unsigned int value, unsigned int mask)
{
	return _control87(value, mask & ~_EM_DENORMAL);
}

extern "C" int _controlfp_s(unsigned int *current, unsigned int value, unsigned int mask)
{
	const unsigned int all = _MCW_EM | _MCW_IC | _MCW_RC | _MCW_PC | _MCW_DN;
	// A stray bit counts when value and mask both have it, so a mask of all ones passes if value
	// holds known fields. _EM_DENORMAL is accepted here but dropped by _controlfp.
	if (value & mask & ~all) {
		if (current)
			*current = _controlfp(0, 0);
		return 22; // EINVAL
	}
	unsigned int w = _controlfp(value, mask);
	if (current)
		*current = w;
	return 0;
}

extern "C" void _statusfp2(unsigned int *x87, unsigned int *sse)
{
	if (x87)
		*x87 = abstractFromUnitBits(readX87Status() & 0x3F);
	if (sse)
		*sse = abstractFromUnitBits(readMxcsr() & 0x3F);
}

extern "C" unsigned int _statusfp(void)
{
	unsigned int x87 = 0, sse = 0;
	_statusfp2(&x87, &sse);
	return x87 | sse;
}

extern "C" unsigned int _clearfp(void)
{
	unsigned int was = _statusfp();
	// The flags must be read before this point, as both clears destroy them. MXCSR mixes flags
	// with controls, hence the read and masked write back.
	__asm__ __volatile__("fnclex");
	writeMxcsr(readMxcsr() & ~0x3Fu);
	return was;
}

#endif
