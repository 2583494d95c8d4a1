// Floating-point exceptions by name: the stored mask, the two command
// records, the early command line, trapping per thread, and the dumps.
#include "hk_test.h"

#include <windows.h>
#include <wine/exception.h>
#include <string.h>
#include <string>

#include "autorun.h"
#include "fpexception.h"
#include "mathutil.h"
#include "cmdparse.h"
#include "crtfloat.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "ThreadManager.h"

namespace {

// Every case starts from the all-masked mask and leaves the thread's word as
// it found it.
struct FpMask : testing::Test {
	void SetUp() override
	{
		savedWord_ = fpuControlGet();
		// Also writes the thread's word, which is why the word is saved first and, in TearDown,
		// restored last.
		setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
	}
	void TearDown() override
	{
		setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
		fpuControlSet(savedWord_, FPU_CONTROL_MASK_ALL);
	}
	uint32_t savedWord_ = 0;
};

} // namespace

// Names match without regard to case, and "DivZero" is a second name for "ZeroDivide". A set bit
// means masked, so enabling clears it: "overflow" turns 0x8001F into 0x8001B.
TEST_F(FpMask, EachNameClearsItsBit)
{
	const struct {
		const char *name;
		uint32_t cleared;
	} cases[] = {
		{"Inexact", 0x1}, {"UNDERFLOW", 0x2}, {"overflow", 0x4}, {"ZeroDivide", 0x8},
		{"DivZero", 0x8}, {"divzero", 0x8}, {"dIvZeRo", 0x8}, {"Invalid", 0x10},
		{"Denormal", 0x80000}, {"All", 0x8001F}, {"aLL", 0x8001F},
	};
	for (const auto &c : cases) {
		// Enabling only ever clears bits, so without this reset each case would inherit the names
		// before it.
		setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
		enableFPException(c.name);
		EXPECT_EQ(getFPExceptionMask(), 0x8001Fu & ~c.cleared) << c.name;
		// The units follow, except the denormal mask, which the run time's
		// set call never changes.
		EXPECT_EQ(fpuControlGet() & 0x1Fu, 0x1Fu & ~c.cleared) << c.name;
	}
}

TEST_F(FpMask, NamesAccumulateAndRepeatsChangeNothing)
{
	enableFPException("DivZero");
	enableFPException("Overflow");
	enableFPException("DivZero");
	// 0x8001F loses 0x8 and then 0x4, which leaves 0x80013; the repeated name finds its bit
	// already clear.
	EXPECT_EQ(getFPExceptionMask(), 0x80013u);
	enableFPException("All");
	EXPECT_EQ(getFPExceptionMask(), 0u);
	enableFPException("Inexact");
	EXPECT_EQ(getFPExceptionMask(), 0u);
	// Bits outside the six exception masks are dropped before the value is stored.
	setFPExceptionMask(0xFFFFFFFFu);
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu);
}

TEST_F(FpMask, UnknownNamesAreReportedAndTheMaskIsReapplied)
{
	// The whole name must match: neither a trailing blank nor the prefix "Div" is accepted.
	const char *names[] = {"Bogus", "", "DivZero ", "Div"};
	for (const char *name : names) {
		HkAssertRecorder rec;
		enableFPException("Overflow");
		// Moves the thread's rounding away from what the stored mask implies, so that the
		// re-application by the failing call can be observed.
		_controlfp(_RC_UP, _MCW_RC);
		EXPECT_FALSE(fpExceptionMaskIsCurrent());
		// Drops anything recorded so far, so the single error counted below belongs to the bad
		// name.
		rec.clear();
		enableFPException(name);
		ASSERT_EQ(rec.errors(), 1) << "[" << name << "]";
		EXPECT_STREQ(rec.last().msg, (std::string("Invalid string passed to enableFPException: ") + name).c_str());
		// The mask keeps the earlier "Overflow" (0x8001F without 0x4); the unknown name neither
		// adds to it nor resets it.
		EXPECT_EQ(getFPExceptionMask(), 0x8001Bu);
		// Re-applied: rounding is back to nearest.
		EXPECT_EQ(fpuControlGet() & _MCW_RC, _RC_NEAR);
		EXPECT_TRUE(fpExceptionMaskIsCurrent());
	}
}

TEST_F(FpMask, MaskIsCurrentUntilTheRoundingOrMasksChange)
{
	setFPExceptionMask(0x8001F);
	EXPECT_TRUE(fpExceptionMaskIsCurrent());
	uint32_t word = 0;
	getFPControlWord(&word);
	// 0x8031F covers the exception bits plus the rounding field 0x300. Nearest is 0 in that field,
	// so only 0x8001F remains.
	EXPECT_EQ(word & 0x8031Fu, 0x8001Fu);
	_controlfp(_RC_CHOP, _MCW_RC);
	EXPECT_FALSE(fpExceptionMaskIsCurrent());
	setFPExceptionMask(0x8001F);
	EXPECT_TRUE(fpExceptionMaskIsCurrent());
	// Unmasks overflow directly in the thread's word. The stored mask does not learn of it, so the
	// two now disagree.
	_controlfp(0, _EM_OVERFLOW);
	EXPECT_FALSE(fpExceptionMaskIsCurrent());
	// Applying also sets 64-bit x87 precision.
	_controlfp(_PC_24, _MCW_PC);
	setFPExceptionMask(0x8001F);
	EXPECT_EQ(fpuControlGet() & _MCW_PC, _PC_64);
}

TEST_F(FpMask, DefaultEnablesTheThreeOnlyWhenForcedOrForAProgrammer)
{
	applyDefaultFPExceptions();
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu); // no developer machine here
	// With both flags set, forced wins over disabled and the three exceptions are unmasked.
	gFPExceptionsForced = 1;
	gFPExceptionsDisabled = 1;
	applyDefaultFPExceptions();
	// Cleared by hand because this fixture's TearDown resets only the mask and the control word; a
	// leftover flag would change later tests.
	gFPExceptionsForced = 0;
	gFPExceptionsDisabled = 0;
	EXPECT_EQ(getFPExceptionMask(), 0x80003u);
}

// The same command name lives in two lists, once for the early command line and once for run time.
// The records differ in access level and flags but share category, description and argument, which
// the loop checks for both.
TEST(FpCommands, BothRecordsAreRegistered)
{
	hearthkitDoAutoRuns();
	const char *comment = "Enables floating point exceptions.  Valid parameters are: Inexact, Underflow, Overflow, "
		"ZeroDivide, Invalid, Denormal or All";
	Cmd *early = cmdListFindCmd(&gEarlyCmdList, "enableFPException");
	// Fatal on failure, because the record is dereferenced right after.
	ASSERT_TRUE(early);
	EXPECT_EQ(early->access_level, 0);
	EXPECT_EQ(early->flags, CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE | CMDF_CMD_LINE_ONLY);
	Cmd *late = cmdListFindCmd(&gGlobalCmdList, "enableFPException");
	ASSERT_TRUE(late);
	// Guards against both lookups returning one shared record.
	EXPECT_NE(late, early);
	EXPECT_EQ(late->access_level, ACCESS_DEBUG);
	EXPECT_EQ(late->flags, 0u);
	for (Cmd *c : {early, late}) {
		EXPECT_STREQ(c->categories, " debug ");
		EXPECT_STREQ(c->comment, comment);
		EXPECT_EQ(c->num_args, 1);
		EXPECT_STREQ(c->data[0].name, "exception");
		EXPECT_EQ(c->data[0].type, MULTI_STRING);
	}
}

// The run-time form forwards to the same mask.
extern void enableFPExceptionCmd(const char *exception);

TEST_F(FpMask, RunTimeFormForwards)
{
	// Lower case is accepted here too; clearing 0x10 from 0x8001F leaves 0x8000F.
	enableFPExceptionCmd("invalid");
	EXPECT_EQ(getFPExceptionMask(), 0x8000Fu);
}

// The early form from a real command line: this program started again with
// the options, running the library's start-up.
TEST(FpEarlyCommandLine, Child)
{
	WCHAR flag[8];
	// The variable is the only thing that tells the child from an ordinary run. The call returns 0
	// when it is not set, and then the test skips.
	if (!GetEnvironmentVariableW(L"HK_FP_EARLY_CHILD", flag, 8))
		GTEST_SKIP() << "runs as the child of FpEarlyCommandLine.FromTheProgramsOwnArguments";
	// Start-up handles the early options, so the mask is already changed when this returns, with
	// no call to enableFPException in the test itself.
	hearthkitDoAutoRuns();
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu & ~0x8u & ~0x4u);
	EXPECT_TRUE(fpExceptionMaskIsCurrent());
	// Both options took effect: 0x1F without 0x8 and 0x4 is 0x13.
	EXPECT_EQ(fpuControlGet() & 0x1Fu, 0x13u);
}

TEST(FpEarlyCommandLine, FromTheProgramsOwnArguments)
{
	WCHAR exe[MAX_PATH];
	ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
	// The path is quoted because it may contain blanks, and the filter limits the child to the one
	// test that reads the mask. The option is given twice to show that repeated options
	// accumulate, once in mixed case.
	std::u16string cmd = u"\"" + std::u16string((const char16_t *)exe) +
		u"\" --gtest_filter=FpEarlyCommandLine.Child -enableFPException dIVzERO -enableFPException Overflow";
	// Set before the process is created, since the child receives a copy of this environment at
	// that moment.
	SetEnvironmentVariableW(L"HK_FP_EARLY_CHILD", L"1");
	STARTUPINFOW si = {sizeof(si)};
	PROCESS_INFORMATION pi = {};
	// CreateProcessW may write to its command line, so it gets the string's own buffer and not a
	// literal.
	BOOL ok = CreateProcessW(nullptr, (LPWSTR)&cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
	// Removed before the assertion below can leave the test; otherwise the variable would linger
	// and Child would no longer skip in this process.
	SetEnvironmentVariableW(L"HK_FP_EARLY_CHILD", nullptr);
	ASSERT_TRUE(ok);
	ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
	// A nonzero start value, so that a failed GetExitCodeProcess is not taken for success.
	DWORD code = 99;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	EXPECT_EQ(code, 0u);
}

// ---- Trapping on one thread, quiet on another -----------------------------------

namespace {

// Carries the code from the exception filter to the thread body. Only the trapping thread writes
// it, so it needs no lock.
volatile DWORD gTrapCode;

// Runs as the filter of the __EXCEPT blocks. Returning EXCEPTION_EXECUTE_HANDLER passes control to
// the handler body, so the faulting division is not resumed.
LONG CALLBACK recordTrap(EXCEPTION_POINTERS *ep)
{
	gTrapCode = ep->ExceptionRecord->ExceptionCode;
	return EXCEPTION_EXECUTE_HANDLER;
}

// Lives on the test's stack and is shared by both threads. Each thread writes its own fields, and
// the test reads them only after both have ended. A code left at 0 means no trap came.
struct TrapResults {
	DWORD sseCode = 0;
	DWORD x87Code = 0;
	double quietSse = 0;
	double quietX87 = 0;
	HANDLE trapsDone = nullptr;
};

DWORD WINAPI trappingThread(void *p)
{
	TrapResults *r = (TrapResults *)p;
	// Changes the stored mask and the calling thread's units; the quiet thread's units keep the
	// word they had.
	enableFPException("DivZero");
	gTrapCode = 0;
	__TRY
	{
		volatile double zero = 0.0, one = 1.0;
		volatile double q = one / zero;
		(void)q;
	}
	__EXCEPT(recordTrap)
	{
		// Clears the exception flags left by the SSE trap before the x87 half starts.
		_clearfp();
	}
	__ENDTRY
	r->sseCode = gTrapCode;
	// Without this reset, an x87 division that failed to trap would report the SSE code again.
	gTrapCode = 0;
	// The x87 unit raises a pending exception only at the next waiting instruction, so fwait
	// forces it to arrive inside this block. The final fstp drops the quotient and keeps the
	// register stack balanced when no trap comes.
	__TRY
	{
		__asm__ __volatile__("fldz; fld1; fdivp; fwait; fstp %%st(0)" : : : "st");
	}
	__EXCEPT(recordTrap)
	{
		// The no-wait forms are needed: a waiting instruction would raise the pending exception
		// again, outside the protected block. fninit also empties the register stack that the trap
		// left filled.
		__asm__ __volatile__("fnclex; fninit");
	}
	__ENDTRY
	r->x87Code = gTrapCode;
	// Puts the stored mask back, which the test checks at its end, and reloads the word that
	// fninit replaced.
	setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
	// Signalled last, so the quiet thread divides only after both traps are over.
	SetEvent(r->trapsDone);
	return 0;
}

DWORD WINAPI quietThread(void *p)
{
	TrapResults *r = (TrapResults *)p;
	// Started while everything was masked; divides once the other thread has
	// trapped with the stored mask unmasking divide-by-zero.
	WaitForSingleObject(r->trapsDone, 30000);
	volatile double zero = 0.0, one = 1.0;
	r->quietSse = one / zero;
	double x;
	// fstpl waits for pending exceptions, so an unmasked divide-by-zero would trap here; masked,
	// it stores infinity and pops the stack.
	__asm__ __volatile__("fldz; fld1; fdivp; fstpl %0" : "=m"(x));
	r->quietX87 = x;
	return 0;
}

} // namespace

TEST(FpTraps, DivisionByZeroTrapsOnlyWhereEnabled)
{
	Earray_InitSystem();
	tmRegisterMainThread();
	// Comes before the threads are created, so that they start with everything masked.
	setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
	TrapResults r;
	// Manual-reset and initially unsignalled: once set it stays set, so it does not matter whether
	// the quiet thread is already waiting.
	r.trapsDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	ManagedThread *quiet = tmCreateThread(quietThread, &r, 0, -1, "FpQuiet");
	ManagedThread *trapping = tmCreateThread(trappingThread, &r, 0, -1, "FpTrapping");
	ASSERT_TRUE(quiet && trapping);
	// Both waits must finish before the results are read, and before r and its event go away,
	// because the threads hold a pointer to r.
	EXPECT_EQ(WaitForSingleObject(tmGetThreadHandle(trapping), 30000), WAIT_OBJECT_0);
	EXPECT_EQ(WaitForSingleObject(tmGetThreadHandle(quiet), 30000), WAIT_OBJECT_0);
	tmDestroyThread(trapping, 1);
	tmDestroyThread(quiet, 1);
	CloseHandle(r.trapsDone);
	// The two units report the same fault differently: the SSE trap arrives with the general
	// multiple-traps code, the x87 trap with the specific one.
	EXPECT_EQ(r.sseCode, (DWORD)STATUS_FLOAT_MULTIPLE_TRAPS);
	EXPECT_EQ(r.x87Code, (DWORD)EXCEPTION_FLT_DIVIDE_BY_ZERO);
	// Infinity is the only double above the largest finite value, about 1.8e308, so this shows the
	// masked division gave its default result.
	EXPECT_GT(r.quietSse, 1e308);
	EXPECT_GT(r.quietX87, 1e308);
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu);
}

// ---- Dumps ---------------------------------------------------------------------------

TEST(FpDumps, MxcsrResetValue)
{
	// The dump functions append to the text in the buffer, so it has to start as a valid string.
	char buf[1024] = "";
	// In 0x1F80 only bits 7 to 12 are set, which are the six masks; flags, rounding and both flush
	// bits are zero.
	dumpMxcsr(0x1F80, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"SSE Control and Status Word MXCSR (0x00001f80 00000000000000000001111110000000b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Clear\nDenormal Operand: Clear\nDivide-by-zero: Clear\n"
		"Overflow: Clear\nUnderflow: Clear\nInexact (precision): Clear\n"
		"Denormals -> zero: N\n"
		"Exception Masks\n"
		"Invalid Operation: Masked\nDenormal Operand: Masked\nDivide-by-zero: Masked\n"
		"Overflow: Masked\nUnderflow: Masked\nInexact (precision): Masked\n"
		"Round mode: 0=Nearest (even)\n"
		"Flush to Zero: N\n");
}

TEST(FpDumps, MxcsrSetWord)
{
	// Flags invalid and underflow, DAZ, masks all but zero-divide, round up,
	// flush to zero.
	char buf[1024] = "";
	// The rounding field is bits 13 and 14, here binary 10, hence "2=Up". Bit 15 is flush to zero
	// and bit 6 is denormals to zero.
	dumpMxcsr(0xDDD1, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"SSE Control and Status Word MXCSR (0x0000ddd1 00000000000000001101110111010001b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Occurred\nDenormal Operand: Clear\nDivide-by-zero: Clear\n"
		"Overflow: Clear\nUnderflow: Occurred\nInexact (precision): Clear\n"
		"Denormals -> zero: Y\n"
		"Exception Masks\n"
		"Invalid Operation: Masked\nDenormal Operand: Masked\nDivide-by-zero: Enabled\n"
		"Overflow: Masked\nUnderflow: Masked\nInexact (precision): Masked\n"
		"Round mode: 2=Up (to +inf)\n"
		"Flush to Zero: Y\n");
}

TEST(FpDumps, X87ResetWords)
{
	char buf[1024] = "";
	// The low six bits of 0x037F are the masks, bits 8 and 9 hold precision 3, and bits 10 and 11
	// hold rounding 0.
	dumpX87Words(0x037F, 0x0000, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"X87 Control Word (0x037f 0000001101111111b)\n"
		"Exceptions\n"
		"Invalid Operation: Masked\nDenormal Operand: Masked\nDivide-by-zero: Masked\n"
		"Overflow: Masked\nUnderflow: Masked\nInexact (precision): Masked\n"
		"Precision mode: 3=Extended\n"
		"Round mode: 0=Nearest (even)\n"
		"Infinity mode: 0=projective\n"
		"X87 Status Word (0x0000 0000000000000000b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Clear\nDenormal Operand: Clear\nDivide-by-zero: Clear\n"
		"Overflow: Clear\nUnderflow: Clear\nInexact (precision): Clear\n"
		"Stack fault: Clear\n"
		"Unmasked exception issued: N\n"
		"Condition0: 0\nCondition1: 0\nCondition2: 0\nCondition3: 0\n"
		"Stack top: 0\n"
		"FPU busy: N\n");
}

TEST(FpDumps, X87SetWords)
{
	char buf[1024] = "";
	// Control 0x1E72 has bits 1, 4 and 5 set as masks, precision 2, rounding 3 and the infinity
	// bit 12. In status 0xC6E5, condition bits 0 to 2 are bits 8 to 10, but condition 3 is bit 14,
	// with the three-bit stack top between them.
	dumpX87Words(0x1E72, 0xC6E5, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"X87 Control Word (0x1e72 0001111001110010b)\n"
		"Exceptions\n"
		"Invalid Operation: Enabled\nDenormal Operand: Masked\nDivide-by-zero: Enabled\n"
		"Overflow: Enabled\nUnderflow: Masked\nInexact (precision): Masked\n"
		"Precision mode: 2=Double\n"
		"Round mode: 3=Chop (to zero/truncate to int)\n"
		"Infinity mode: 1=affine\n"
		"X87 Status Word (0xc6e5 1100011011100101b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Occurred\nDenormal Operand: Clear\nDivide-by-zero: Occurred\n"
		"Overflow: Clear\nUnderflow: Clear\nInexact (precision): Occurred\n"
		"Stack fault: Occurred\n"
		"Unmasked exception issued: Y\n"
		"Condition0: 0\nCondition1: 1\nCondition2: 1\nCondition3: 1\n"
		"Stack top: 0\n"
		"FPU busy: Y\n");
}

TEST(FpDumps, CrtWordsOfBothUnits)
{
	char buf[1024] = "";
	// These words use the run time's layout, where the exception bits run the other way from the
	// hardware's: invalid is 0x10 and inexact 0x1. Status 0x212 is therefore invalid, underflow
	// and stack fault (0x200). The third argument selects the unit, 0 for x87 and 1 for SSE.
	dumpCrtFPWords(0x00090119, 0x00000212, 0, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"CRT X87 Control and Status Word (0x00090119 00000000000010010000000100011001b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Occurred\nDenormal Operand: Clear\nDivide-by-zero: Clear\n"
		"Overflow: Clear\nUnderflow: Occurred\nInexact (precision): Clear\n"
		"Stack fault: Occurred\n"
		"Exception Masks\n"
		"Invalid Operation: Masked\nDenormal Operand: Masked\nDivide-by-zero: Masked\n"
		"Overflow: Enabled\nUnderflow: Enabled\nInexact (precision): Masked\n"
		"Round mode: 1=Down (to -inf)\n"
		"Precision mode: 2=Double\n"
		"Denormals -> zero: N\n");
	buf[0] = 0;
	// The status again has 0x200 set, but the SSE form prints no stack fault line and no precision
	// line.
	dumpCrtFPWords(0x0108001F, 0x00000208, 1, buf, sizeof(buf));
	EXPECT_STREQ(buf,
		"CRT SSE Control and Status Word (0x0108001f 00000001000010000000000000011111b)\n"
		"Exceptions since clearfp()\n"
		"Invalid Operation: Clear\nDenormal Operand: Clear\nDivide-by-zero: Occurred\n"
		"Overflow: Clear\nUnderflow: Clear\nInexact (precision): Clear\n"
		"Exception Masks\n"
		"Invalid Operation: Masked\nDenormal Operand: Masked\nDivide-by-zero: Masked\n"
		"Overflow: Masked\nUnderflow: Masked\nInexact (precision): Masked\n"
		"Round mode: 0=Nearest (even)\n"
		"Denormals -> zero: Y\n");
	// Precision of the three x87 values.
	const struct {
		uint32_t pc;
		const char *line;
	} pcs[] = {{0x20000, "Precision mode: 0=Single\n"}, {0x10000, "Precision mode: 2=Double\n"},
		{0x0, "Precision mode: 3=Extended\n"}, {0x30000, "Precision mode: 1=Reserved\n"}};
	for (const auto &p : pcs) {
		buf[0] = 0;
		// The printed number is the hardware's precision code, not the run time's field value:
		// field 0x20000 prints 0, 0x10000 prints 2 and 0 prints 3.
		dumpCrtFPWords(0x8001F | p.pc, 0, 0, buf, sizeof(buf));
		EXPECT_NE(strstr(buf, p.line), nullptr) << p.line;
	}
}

TEST(FpDumps, AppendsAndCutsAtTheBufferEnd)
{
	char full[1024] = "head\n";
	dumpMxcsr(0x1F80, full, sizeof(full));
	EXPECT_EQ(strncmp(full, "head\nSSE Control", 16), 0);
	// The dump is told of 64 bytes; the other 8 are a guard filled with 0x5A that must survive.
	char small[64 + 8];
	memset(small, 0x5A, sizeof(small));
	strcpy(small, "head\n");
	dumpMxcsr(0x1F80, small, 64);
	// At most 63 characters, since the terminator has to fit into the 64 bytes.
	EXPECT_LE(strlen(small), 63u);
	// The cut text must be an exact prefix of the full dump, existing head included.
	EXPECT_EQ(strncmp(small, full, strlen(small)), 0);
	for (int i = 64; i < (int)sizeof(small); i++)
		EXPECT_EQ((unsigned char)small[i], 0x5A) << i;
	char x87[100];
	memset(x87, 0x5A, sizeof(x87));
	// The fill left no terminator, and appending needs one to find the end of the text.
	x87[0] = 0;
	dumpX87Words(0x037F, 0, x87, 90);
	EXPECT_LE(strlen(x87), 89u);
	for (int i = 90; i < 100; i++)
		EXPECT_EQ((unsigned char)x87[i], 0x5A) << i;
}
