// Compiler intrinsics under one spelling for both compilers of the code
// (GCC through winelib, MSVC). Each has an MSVC branch with the same effect,
// so nothing else in the library needs a compiler test.
#pragma once

#include <stdint.h>

#if !defined(_MSC_VER)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#if defined(_MSC_VER)
#include <intrin.h>
#include <malloc.h>
#include <xmmintrin.h>
#endif

// Branch hints: the condition's value unchanged (as 0 or 1).
#if defined(_MSC_VER)
#define HK_LIKELY(cond) (!!(cond))
#define HK_UNLIKELY(cond) (!!(cond))
#define HK_NEARLY_ALWAYS(cond) (!!(cond))
#else
#define HK_LIKELY(cond) __builtin_expect(!!(cond), 1)
#define HK_UNLIKELY(cond) __builtin_expect(!!(cond), 0)
// For a fast path whose other branch is a call: the call's block counts as
// almost never run, so values live across it stay in registers (saved
// around the call) instead of living on the stack.
#define HK_NEARLY_ALWAYS(cond) __builtin_expect_with_probability(!!(cond), 1, 0.9999)
#endif

// A function bound inside the program: callers in the same module call it
// directly, not through the procedure linkage table.
#if defined(_MSC_VER)
#define HK_HIDDEN
#else
#define HK_HIDDEN __attribute__((visibility("hidden")))
#endif

// Frame address of the calling function (its frame pointer): a macro, since
// a call would give the helper's own frame.
#if defined(_MSC_VER)
#define HK_FRAME_ADDRESS() ((void *)((char *)_AddressOfReturnAddress() - sizeof(void *)))
#else
#define HK_FRAME_ADDRESS() __builtin_frame_address(0)
#endif

// n bytes on the calling function's stack, valid until that function
// returns (a macro: a helper would free them at its own return). It may
// stand inside a call's arguments: both compilers evaluate it before the
// call is set up.
#if defined(_MSC_VER)
#define HK_ALLOCA(n) _alloca(n)
#else
#define HK_ALLOCA(n) __builtin_alloca(n)
#endif

// Cache hint that the line at p is read soon (first level, kept).
static inline void hkPrefetch(const void *p)
{
#if defined(_MSC_VER)
	_mm_prefetch((const char *)p, _MM_HINT_T0);
#else
	__builtin_prefetch(p);
#endif
}

// Cache hint that the line at p is written soon.
static inline void hkPrefetchWrite(const void *p)
{
#if defined(_MSC_VER)
	_mm_prefetch((const char *)p, _MM_HINT_T0);
#else
	__builtin_prefetch(p, 1);
#endif
}

// Number of leading zero bits of a non-zero x (undefined for 0).
static inline uint32_t hkClzNonZero32(uint32_t x)
{
#if defined(_MSC_VER)
	unsigned long index;
	_BitScanReverse(&index, x);
	return 31u - (uint32_t)index;
#else
	return (uint32_t)__builtin_clz(x);
#endif
}

// Number of trailing zero bits of a non-zero x (undefined for 0).
static inline uint32_t hkCtzNonZero32(uint32_t x)
{
#if defined(_MSC_VER)
	unsigned long index;
	_BitScanForward(&index, x);
	return (uint32_t)index;
#else
	return (uint32_t)__builtin_ctz(x);
#endif
}

// Ends the process on the spot with an illegal-instruction fault.
[[noreturn]] static inline void hkTrap(void)
{
#if defined(_MSC_VER)
	__ud2();
	__assume(0);
#else
	__builtin_trap();
#endif
}

// Sine and cosine of x from the x87 unit's combined instruction (fsincos),
// at the unit's current precision. The instruction gives up beyond 2^63;
// those arguments and NaN return 0 and the caller takes the C library's
// functions.
static inline int hkSinCosX87(long double x, long double *s, long double *c)
{
	if (!(x < 9.2233720368547758e18L && x > -9.2233720368547758e18L))
		return 0;
#if defined(_MSC_VER)
	double xd = (double)x, sd, cd;
	__asm {
		fld xd
		fsincos
		fstp cd
		fstp sd
	}
	*s = sd;
	*c = cd;
#else
	long double sv, cv;
	__asm__("fsincos" : "=t"(cv), "=u"(sv) : "0"(x));
	*s = sv;
	*c = cv;
#endif
	return 1;
}

// CPUID leaf/subleaf into regs (EAX, EBX, ECX, EDX); 0 when the processor
// has no such leaf. GCC's helper keeps EBX, the PIC register, intact.
static inline int hkCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
#if defined(_MSC_VER)
	int r[4];
	__cpuid(r, 0);
	if ((uint32_t)r[0] < leaf)
		return 0;
	__cpuidex(r, (int)leaf, (int)subleaf);
	for (int i = 0; i < 4; i++)
		regs[i] = (uint32_t)r[i];
	return 1;
#else
	unsigned a, b, c, d;
	if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d))
		return 0;
	regs[0] = a;
	regs[1] = b;
	regs[2] = c;
	regs[3] = d;
	return 1;
#endif
}

// The processor's time-stamp counter.
static inline uint64_t hkRdtsc(void)
{
	return __rdtsc();
}

// A float or double result returned in an SSE register rather than on the
// x87 stack (an x87 load quiets a signalling NaN). Declaration and
// definition both carry it.
#if defined(_MSC_VER)
#define HK_SSE_RETURN __vectorcall
#elif defined(__i386__)
#define HK_SSE_RETURN __attribute__((sseregparm))
#else
#define HK_SSE_RETURN
#endif
