// The run time's control-word calls against Wine's own run time: the same
// settings give the same results and the same register contents.
#include <windows.h>

#include "hk_test.h"

#include "crtfloat.h"

#ifdef HK_CRT_FLOAT_LAYER

namespace {

// The calling convention is part of each pointer type because on 32-bit x86 a mismatch would leave
// the stack unbalanced after the call.
typedef unsigned(__cdecl *Control87Fn)(unsigned, unsigned);
typedef int(__cdecl *Control87_2Fn)(unsigned, unsigned, unsigned *, unsigned *);
typedef int(__cdecl *ControlfpSFn)(unsigned *, unsigned, unsigned);
typedef unsigned(__cdecl *StatusFn)(void);
typedef void(__cdecl *Status2Fn)(unsigned *, unsigned *);

// Entry points looked up at run time. A pointer is null when the library or that export is absent,
// so a test asserts the ones it needs before calling through them.
struct Crt {
	Control87Fn control87, controlfp;
	Control87_2Fn control87_2;
	ControlfpSFn controlfp_s;
	StatusFn statusfp, clearfp;
	Status2Fn statusfp2;
};

// The module stays loaded on return because the pointers lead into it. If loading fails, the
// zeroed struct comes back and the caller's ASSERT_TRUE stops the test instead of a call through
// null.
Crt loadWineCrt()
{
	Crt c {};
	HMODULE m = LoadLibraryA("msvcr100.dll");
	if (!m)
		return c;
	c.control87 = (Control87Fn)(void *)GetProcAddress(m, "_control87");
	c.controlfp = (Control87Fn)(void *)GetProcAddress(m, "_controlfp");
	c.control87_2 = (Control87_2Fn)(void *)GetProcAddress(m, "__control87_2");
	c.controlfp_s = (ControlfpSFn)(void *)GetProcAddress(m, "_controlfp_s");
	c.statusfp = (StatusFn)(void *)GetProcAddress(m, "_statusfp");
	c.clearfp = (StatusFn)(void *)GetProcAddress(m, "_clearfp");
	c.statusfp2 = (Status2Fn)(void *)GetProcAddress(m, "_statusfp2");
	return c;
}

// The control state of both floating-point units. MXCSR keeps its sticky exception flags in the
// same register as its control bits, so comparing mxcsr compares the flags too.
struct Regs {
	uint16_t x87;
	uint32_t mxcsr;
};

Regs readRegs()
{
	Regs r;
	__asm__ __volatile__("fnstcw %0" : "=m"(r.x87));
	__asm__ __volatile__("stmxcsr %0" : "=m"(r.mxcsr));
	return r;
}

// Pending x87 exceptions are cleared first: fldcw checks for them, and a new control word that
// unmasks one would make it trap. ldmxcsr replaces the SSE flags along with the control bits.
void writeRegs(Regs r)
{
	__asm__ __volatile__("fnclex");
	__asm__ __volatile__("fldcw %0" : : "m"(r.x87));
	__asm__ __volatile__("ldmxcsr %0" : : "m"(r.mxcsr));
}

// Settings covering every field: exception masks one by one and together,
// rounding, precision (the reserved value too), infinity, denormal control,
// and several fields at once.
const unsigned kSettings[][2] = {
	{0, 0},
	{0, _EM_INEXACT}, {0, _EM_UNDERFLOW}, {0, _EM_OVERFLOW}, {0, _EM_ZERODIVIDE}, {0, _EM_INVALID},
	{0, _EM_DENORMAL}, {_EM_DENORMAL, _EM_DENORMAL}, {0, _MCW_EM}, {_MCW_EM, _MCW_EM},
	{_RC_DOWN, _MCW_RC}, {_RC_UP, _MCW_RC}, {_RC_CHOP, _MCW_RC}, {_RC_NEAR, _MCW_RC},
	{_PC_24, _MCW_PC}, {_PC_53, _MCW_PC}, {_PC_64, _MCW_PC}, {0x30000, _MCW_PC},
	{_IC_AFFINE, _MCW_IC}, {_IC_PROJECTIVE, _MCW_IC},
	{_DN_FLUSH, _MCW_DN}, {_DN_FLUSH_OPERANDS_SAVE_RESULTS, _MCW_DN},
	{_DN_SAVE_OPERANDS_FLUSH_RESULTS, _MCW_DN}, {_DN_SAVE, _MCW_DN},
	{0x8001F, 0xB031F}, {0x80000 | _RC_UP | _PC_24, 0xB031F}, {0, 0xB031F},
	{0xFFFFFFFFu, _MCW_EM | _MCW_RC}, {_EM_ZERODIVIDE | _RC_CHOP | _DN_FLUSH, 0xFFFFFFFFu & ~0x80000000u},
};

// Starting points: the state a process starts with, and one with every
// field away from its default (rounding differs between the units, so the
// ambiguous flag shows).
Regs startingPoints(int i)
{
	if (i == 0)
		return Regs {0x027F, 0x1F80};
	// In 0x1E72 the x87 rounding bits (10 and 11) are 11, which is chop; in 0x9D40 the SSE
	// rounding bits (13 and 14) are 00, which is nearest.
	return Regs {0x1E72, 0x9D40};
}

} // namespace

TEST(CrtFloat, EverySettingMatchesWinesRunTime)
{
	Crt crt = loadWineCrt();
	// Asserted before any register is changed, since a failing ASSERT returns at once and would
	// skip the restore at the end.
	ASSERT_TRUE(crt.control87 && crt.controlfp && crt.control87_2 && crt.controlfp_s);
	Regs saved = readRegs();
	for (int start = 0; start < 2; start++) {
		for (const auto &s : kSettings) {
			SCOPED_TRACE(testing::Message() << std::hex << "start " << start << " value 0x" << s[0] << " mask 0x" << s[1]);
			// _control87
			writeRegs(startingPoints(start));
			// Nothing runs between loading the start state, the call and the read back, so a
			// difference in the registers comes from the call itself.
			unsigned ours = _control87(s[0], s[1]);
			Regs oursRegs = readRegs();
			writeRegs(startingPoints(start));
			unsigned wine = crt.control87(s[0], s[1]);
			Regs wineRegs = readRegs();
			EXPECT_EQ(ours, wine);
			EXPECT_EQ(oursRegs.x87, wineRegs.x87);
			EXPECT_EQ(oursRegs.mxcsr, wineRegs.mxcsr);
			// _controlfp
			writeRegs(startingPoints(start));
			// Unlike _control87, _controlfp leaves the denormal exception mask alone; the two
			// _EM_DENORMAL settings tell them apart.
			ours = _controlfp(s[0], s[1]);
			oursRegs = readRegs();
			writeRegs(startingPoints(start));
			wine = crt.controlfp(s[0], s[1]);
			wineRegs = readRegs();
			EXPECT_EQ(ours, wine);
			EXPECT_EQ(oursRegs.x87, wineRegs.x87);
			EXPECT_EQ(oursRegs.mxcsr, wineRegs.mxcsr);
			// __control87_2 on both units, then on each alone
			for (int which = 0; which < 3; which++) {
				// which 0 passes both pointers, 1 only the x87 one, 2 only the SSE one. An output
				// whose pointer is null keeps its 1 on both sides, so the comparisons below hold
				// for it too.
				unsigned ox = 1, os = 1, wx = 1, ws = 1;
				writeRegs(startingPoints(start));
				int ro = __control87_2(s[0], s[1], which != 2 ? &ox : nullptr, which != 1 ? &os : nullptr);
				oursRegs = readRegs();
				writeRegs(startingPoints(start));
				int rw = crt.control87_2(s[0], s[1], which != 2 ? &wx : nullptr, which != 1 ? &ws : nullptr);
				wineRegs = readRegs();
				EXPECT_EQ(ro, rw);
				EXPECT_EQ(ox, wx) << "unit choice " << which;
				EXPECT_EQ(os, ws) << "unit choice " << which;
				EXPECT_EQ(oursRegs.x87, wineRegs.x87) << "unit choice " << which;
				EXPECT_EQ(oursRegs.mxcsr, wineRegs.mxcsr) << "unit choice " << which;
			}
			// _controlfp_s (settings that are all control fields)
			if (!(s[0] & s[1] & 0x80000000u)) {
				unsigned oc = 1, wc = 1;
				writeRegs(startingPoints(start));
				int ro = _controlfp_s(&oc, s[0], s[1]);
				oursRegs = readRegs();
				writeRegs(startingPoints(start));
				int rw = crt.controlfp_s(&wc, s[0], s[1]);
				wineRegs = readRegs();
				EXPECT_EQ(ro, rw);
				EXPECT_EQ(oc, wc);
				EXPECT_EQ(oursRegs.x87, wineRegs.x87);
				EXPECT_EQ(oursRegs.mxcsr, wineRegs.mxcsr);
			}
		}
	}
	// Without this, later tests would run with flush to zero on and some exceptions unmasked.
	writeRegs(saved);
}

TEST(CrtFloat, ControlfpSRefusesBitsOutsideTheFields)
{
	Regs saved = readRegs();
	// A zero mask selects no bits, so this only reads the current word.
	unsigned before = _controlfp(0, 0);
	unsigned cur = 0;
	// The stray bit is in both value and mask, so it counts as a requested change. The call must
	// fail as a whole with 22 (EINVAL): the valid rounding change beside it is not applied either,
	// and cur still receives the current word.
	EXPECT_EQ(_controlfp_s(&cur, 0x10000000u | _RC_UP, 0x10000000u | _MCW_RC), 22);
	EXPECT_EQ(cur, before);
	EXPECT_EQ(_controlfp(0, 0), before);
	EXPECT_EQ(_controlfp_s(nullptr, 0, 0), 0);
	writeRegs(saved);
}

TEST(CrtFloat, StatusWordsMatchWinesRunTime)
{
	Crt crt = loadWineCrt();
	ASSERT_TRUE(crt.statusfp && crt.clearfp && crt.statusfp2);
	Regs saved = readRegs();
	writeRegs(Regs {0x037F, 0x1F80}); // everything masked
	struct Raise {
		uint16_t x87Flags;  // written into the x87 status word
		uint32_t sseFlags;  // written into MXCSR
	};
	// Pairs such as {0x01, 0x02} put different flags in the two units, which tests both the merged
	// word and the split one.
	const Raise cases[] = {
		{0x00, 0x00}, {0x04, 0x00}, {0x00, 0x04}, {0x01, 0x02}, {0x20, 0x10},
		{0x08, 0x20}, {0x3F, 0x00}, {0x00, 0x3F}, {0x41, 0x01},
	};
	for (const Raise &c : cases) {
		SCOPED_TRACE(testing::Message() << "x87 " << c.x87Flags << " sse " << c.sseFlags);
		// Load the flags: the x87 ones through a saved environment.
		auto load = [&]() {
			writeRegs(Regs {0x037F, 0x1F80u | c.sseFlags});
			// No instruction sets x87 status flags directly, so they go through the environment
			// image: 28 bytes in 32-bit protected mode, with the status word at byte 4, env[2].
			uint16_t env[14];
			__asm__ __volatile__("fnstenv %0" : "=m"(env));
			env[2] = (uint16_t)((env[2] & ~0x7Fu) | c.x87Flags);
			__asm__ __volatile__("fldenv %0" : : "m"(env));
		};
		load();
		// The two reads must leave the flags in place, so _clearfp comes last; it returns the
		// flags it found, and the read after it must give 0.
		unsigned ours = _statusfp();
		unsigned ox = 0, os = 0;
		_statusfp2(&ox, &os);
		unsigned oursCleared = _clearfp();
		unsigned oursAfter = _statusfp();
		load();
		unsigned wine = crt.statusfp();
		unsigned wx = 0, ws = 0;
		crt.statusfp2(&wx, &ws);
		unsigned wineCleared = crt.clearfp();
		unsigned wineAfter = crt.statusfp();
		EXPECT_EQ(ours, wine);
		EXPECT_EQ(ox, wx);
		EXPECT_EQ(os, ws);
		EXPECT_EQ(oursCleared, wineCleared);
		EXPECT_EQ(oursAfter, 0u);
		EXPECT_EQ(wineAfter, 0u);
	}
	writeRegs(saved);
}

TEST(CrtFloat, RealOperationsRaiseTheFlags)
{
	Regs saved = readRegs();
	writeRegs(Regs {0x037F, 0x1F80});
	_clearfp();
	// volatile keeps the compiler from folding the division, which would then raise no flag at run
	// time.
	volatile double zero = 0.0, one = 1.0;
	volatile double r = one / zero; // SSE division
	(void)r;
	EXPECT_EQ(_statusfp(), _SW_ZERODIVIDE);
	unsigned x87 = 1, sse = 1;
	_statusfp2(&x87, &sse);
	EXPECT_EQ(x87, 0u);
	EXPECT_EQ(sse, _SW_ZERODIVIDE);
	EXPECT_EQ(_clearfp(), _SW_ZERODIVIDE);
	volatile float tiny = 1e-30f;
	// The product, about 1e-50, is below the smallest float denormal (about 1.4e-45), so it is
	// both too small and inexact.
	volatile float u = tiny * 1e-20f;
	(void)u;
	EXPECT_EQ(_statusfp(), _SW_UNDERFLOW | _SW_INEXACT);
	_clearfp();
	writeRegs(saved);
}

#endif
