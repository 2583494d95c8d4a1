// Floating-point exceptions by name, the start-up default, and the dumps of
// the units' words.
#include "fpexception.h"

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "crtfloat.h"
#include "error.h"
#include "faststring.h"
#include "mathutil.h"
#include "stringutil.h"
#include "timing.h"

// The word the run time gave back from the last application of the mask.
static unsigned int sFPControlWordApplied;

// Pushes the stored word to the calling thread's floating-point unit. The control word is kept per
// thread, so a change made here leaves threads that are already running with their old masks.
static void applyFPExceptionMask(void)
{
	_controlfp_s(&sFPControlWordApplied, gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
}

// Names are matched from the top and the first hit wins; "ZeroDivide" and "DivZero" are two
// spellings of one bit. Each entry's bit is non-zero, which lets enableFPException use 0 for "not
// found".
static const struct {
	const char *name;
	uint32_t bit;
} kFPExceptionNames[] = {
	{"Inexact", _EM_INEXACT},
	{"Underflow", _EM_UNDERFLOW},
	{"Overflow", _EM_OVERFLOW},
	{"ZeroDivide", _EM_ZERODIVIDE},
	{"DivZero", _EM_ZERODIVIDE},
	{"Invalid", _EM_INVALID},
	{"Denormal", _EM_DENORMAL},
	{"All", FPU_EXCEPTIONS_ALL_MASKED},
};

// A set bit masks an exception, so enabling one clears its bit. Calls add up: from 0x8001F,
// enabling "DivZero" (0x8), "Overflow" (0x4) and "Invalid" (0x10) in turn leaves 0x80003.
AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug) ACMD_EXTERN_C
	ACMD_COMMENT("Enables floating point exceptions.  Valid parameters are: Inexact, Underflow, Overflow, ZeroDivide, Invalid, Denormal or All");
void enableFPException(const char *exception)
{
	uint32_t bit = 0;
	for (const auto &n : kFPExceptionNames) {
		if (utils_stricmp(exception, n.name) == 0) {
			bit = n.bit;
			break;
		}
	}
	// The error does not end the function: with bit 0 the line below clears nothing, and the
	// stored word is applied again as it was.
	if (!bit)
		Errorf(1, __FILE__, __LINE__, "Invalid string passed to %s: %s", "enableFPException", exception ? exception : "");
	gDefaultFPControlWord &= ~bit;
	applyFPExceptionMask();
}

// The run-time form of the command (console, command files, links).
AUTO_COMMAND ACMD_NAME(enableFPException) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Enables floating point exceptions.  Valid parameters are: Inexact, Underflow, Overflow, ZeroDivide, Invalid, Denormal or All");
void enableFPExceptionCmd(const char *exception)
{
	enableFPException(exception);
}

uint32_t getFPExceptionMask(void)
{
	return gDefaultFPControlWord;
}

// The & drops anything that is not an exception bit. The rounding bits of the stored word are
// therefore 0 (nearest), which fpExceptionMaskIsCurrent relies on when it compares them.
void setFPExceptionMask(uint32_t mask)
{
	gDefaultFPControlWord = mask & FPU_EXCEPTIONS_ALL_MASKED;
	applyFPExceptionMask();
}

// Rounding is compared along with the exceptions: a live word with chop rounding (0x300) gives
// 0x8031F against a stored 0x8001F, so the answer is 0. Precision is left out, so a change of x87
// precision alone goes unnoticed here.
int fpExceptionMaskIsCurrent(void)
{
	unsigned int cur = 0;
	// A change mask of 0 makes the call a pure read.
	_controlfp_s(&cur, 0, 0);
	return (cur & (FPU_EXCEPTIONS_ALL_MASKED | _MCW_RC)) == gDefaultFPControlWord;
}

void getFPControlWord(uint32_t *out)
{
	unsigned int cur = 0;
	_controlfp_s(&cur, 0, 0);
	if (out)
		*out = cur;
}

// ---- Force, disable and the programmer rule ------------------------------------------

static FPUserGroupTestFn sUserGroupTest;

void fpSetUserGroupTestForTest(FPUserGroupTestFn fn)
{
	sUserGroupTest = fn;
}

// Both group questions of this file go through here, so an installed test function answers for
// "All" as well as for the developer groups.
static int fpUserInGroup(const char *group)
{
	return sUserGroupTest ? sUserGroupTest(group) : errorGroupIsRelevantEx(group, 1);
}

static const char *const kDeveloperGroups[] = {"Software", "Art", "Design", "Audio"};

int fpUserInDeveloperGroup(void)
{
	for (const char *group : kDeveloperGroups) {
		if (fpUserInGroup(group))
			return 1;
	}
	return 0;
}

// The groups are asked for only after the builder and program type checks pass. A user in "Art"
// alone gives 1; one in "Art" and "All" gives 0.
int fpProgrammerMustKeepExceptions(void)
{
	if (IsContinuousBuilder)
		return 0;
	GlobalType type = GetAppGlobalType();
	if (type != GLOBALTYPE_CLIENT && type != GLOBALTYPE_APPSERVER && type != GLOBALTYPE_GAMESERVER)
		return 0;
	return fpUserInDeveloperGroup() && !fpUserInGroup("All");
}

// Passing 0 only drops the flag; exceptions that are already enabled stay enabled. The flag itself
// is read later by applyDefaultFPExceptions.
AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug);
void forceFPExceptions(int enabled)
{
	gFPExceptionsForced = enabled != 0;
	if (enabled) {
		enableFPException("DivZero");
		enableFPException("Overflow");
		enableFPException("Invalid");
	}
}

// Passing 0 only drops the flag and masks nothing or unmasks nothing; the stored word changes only
// on the path that disables.
AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void disableFPExceptions(int disabled)
{
	gFPExceptionsDisabled = disabled != 0;
	if (!disabled)
		return;
	if (fpProgrammerMustKeepExceptions())
		ErrorfDeferred("mathutil", 464, "%s",
			"Programmers must have exceptions enabled except when working around an FPU/SSE exception they "
			"cannot fix. Instead, please notify an appropriate system owner or file a JIRA. An exception is that "
			"we may wrap third-party API calls or blocks of code with macros FP_NO_EXCEPTIONS_BEGIN and "
			"FP_NO_EXCEPTIONS_END. That exception does not include blindly supressing such errors in APIs to "
			"which we have passed bad data.");
	// This replaces the whole stored set, so exceptions enabled earlier by name are masked again.
	// An enableFPException that comes afterwards still takes effect.
	setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
}

void applyDefaultFPExceptions(void)
{
	// Force wins over disable: with both flags set the three exceptions are enabled. When neither
	// branch holds, the stored mask is left untouched and is not applied.
	if (gFPExceptionsForced || (!gFPExceptionsDisabled && fpProgrammerMustKeepExceptions())) {
		enableFPException("DivZero");
		enableFPException("Overflow");
		enableFPException("Invalid");
	}
}
AUTO_RUN_LATE(applyDefaultFPExceptions, 50);

// The early command-line pass for this command until the command parser
// runs it: every "-enableFPException <name>" of the program's own command
// line, in order, once the early record is registered.
static void fpRunEarlyCommandLine(void)
{
	if (!cmdListFindCmd(&gEarlyCmdList, "enableFPException"))
		return;
	char value[260];
	// The index counts occurrences of the option and the loop ends at the first one missing, so
	// "-enableFPException DivZero -enableFPException Overflow" unmasks both.
	for (int i = 0; cmdLineGetOptionValueAt("enableFPException", i, value, (int)sizeof(value)); i++)
		enableFPException(value);
}
AUTO_RUN_INTERNAL(fpRunEarlyCommandLine, 60);

// ---- Dumps ---------------------------------------------------------------------------

static const char *const kRoundNames[4] = {
	"Nearest (even)", "Down (to -inf)", "Up (to +inf)", "Chop (to zero/truncate to int)",
};
// Indexed by the two-bit precision field of the raw x87 control word; dumpCrtFPWords translates
// the run time's own encoding to the same index.
static const char *const kPrecisionNames[4] = {"Single", "Reserved", "Double", "Extended"};
static const char *const kInfinityNames[2] = {"projective", "affine"};

// The low `digits` bits of v as base-2 digits, most significant first.
static const char *binaryDigits(uint32_t v, int digits, char *buf)
{
	// The buffer needs digits + 1 bytes. It is returned so that the call can stand inside a
	// strcatf argument list; v = 5 with 4 digits gives "0101".
	for (int i = 0; i < digits; i++)
		buf[i] = (char)('0' + ((v >> (digits - 1 - i)) & 1));
	buf[digits] = 0;
	return buf;
}

static const char *occurred(uint32_t bits, uint32_t bit)
{
	return (bits & bit) ? "Occurred" : "Clear";
}

// For mask words, where a set bit means the exception is suppressed; occurred is its counterpart
// for status words.
static const char *masked(uint32_t bits, uint32_t bit)
{
	return (bits & bit) ? "Masked" : "Enabled";
}

static const char *yesNo(uint32_t bits, uint32_t bit)
{
	return (bits & bit) ? "Y" : "N";
}

// The six exception lines in their order: invalid, denormal, zero-divide,
// overflow, underflow, inexact; bits[i] is the bit of line i in word.
static void dumpSixLines(char *buffer, int size, uint32_t word, const uint32_t bits[6], const char *(*text)(uint32_t, uint32_t))
{
	strcatf(buffer, size, "Invalid Operation: %s\n", text(word, bits[0]));
	strcatf(buffer, size, "Denormal Operand: %s\n", text(word, bits[1]));
	strcatf(buffer, size, "Divide-by-zero: %s\n", text(word, bits[2]));
	strcatf(buffer, size, "Overflow: %s\n", text(word, bits[3]));
	strcatf(buffer, size, "Underflow: %s\n", text(word, bits[4]));
	strcatf(buffer, size, "Inexact (precision): %s\n", text(word, bits[5]));
}

// These three tables share the line order of dumpSixLines and must stay in step with it. The run
// time numbers the exceptions differently from the hardware: invalid is 0x10 here but 0x1 in the
// raw words.
static const uint32_t kCrtBits[6] = {_EM_INVALID, _EM_DENORMAL, _EM_ZERODIVIDE, _EM_OVERFLOW, _EM_UNDERFLOW, _EM_INEXACT};
// The hardware layout, used for the x87 control masks, the x87 status flags and the MXCSR flags
// alike.
static const uint32_t kLowBits[6] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};
// In MXCSR each mask bit sits seven places above its flag: invalid is flag 0x1 and mask 0x80.
static const uint32_t kMxcsrMaskBits[6] = {0x80, 0x100, 0x200, 0x400, 0x800, 0x1000};

// With sse set, the stack fault and precision lines are left out, because only the x87 unit has a
// register stack and a precision setting.
void dumpCrtFPWords(uint32_t control, uint32_t status, int sse, char *buffer, int size)
{
	char bin[33];
	strcatf(buffer, size, "CRT %s Control and Status Word (0x%08x %sb)\n", sse ? "SSE" : "X87", control, binaryDigits(control, 32, bin));
	strcatf(buffer, size, "Exceptions since clearfp()\n");
	dumpSixLines(buffer, size, status, kCrtBits, occurred);
	if (!sse)
		strcatf(buffer, size, "Stack fault: %s\n", (status & (_SW_STACKOVERFLOW | _SW_STACKUNDERFLOW)) ? "Occurred" : "Clear");
	strcatf(buffer, size, "Exception Masks\n");
	dumpSixLines(buffer, size, control, kCrtBits, masked);
	// The rounding field is 0x300, so the shift gives 0 to 3 and stays inside kRoundNames: 0x200
	// becomes 2, "Up (to +inf)".
	unsigned round = (control & _MCW_RC) >> 8;
	strcatf(buffer, size, "Round mode: %u=%s\n", round, kRoundNames[round]);
	if (!sse) {
		unsigned precision;
		// The run time's precision values are no index into kPrecisionNames: _PC_64 is 0 there but
		// "Extended" is entry 3, so each value is mapped by hand.
		switch (control & _MCW_PC) {
		case _PC_24: precision = 0; break;
		case _PC_53: precision = 2; break;
		case _PC_64: precision = 3; break;
		default: precision = 1; break; // never reported for the x87 unit
		}
		strcatf(buffer, size, "Precision mode: %u=%s\n", precision, kPrecisionNames[precision]);
	}
	strcatf(buffer, size, "Denormals -> zero: %s\n", (control & _MCW_DN) == _DN_FLUSH ? "Y" : "N");
}

// MXCSR holds flags and masks in one register, so the same word goes through dumpSixLines twice
// with different bit tables. The usual start value 0x1F80 shows every exception clear and masked,
// with round mode 0.
void dumpMxcsr(uint32_t mxcsr, char *buffer, int size)
{
	char bin[33];
	strcatf(buffer, size, "SSE Control and Status Word MXCSR (0x%08x %sb)\n", mxcsr, binaryDigits(mxcsr, 32, bin));
	strcatf(buffer, size, "Exceptions since clearfp()\n");
	dumpSixLines(buffer, size, mxcsr, kLowBits, occurred);
	strcatf(buffer, size, "Denormals -> zero: %s\n", yesNo(mxcsr, 0x40));
	strcatf(buffer, size, "Exception Masks\n");
	dumpSixLines(buffer, size, mxcsr, kMxcsrMaskBits, masked);
	unsigned round = (mxcsr >> 13) & 3;
	strcatf(buffer, size, "Round mode: %u=%s\n", round, kRoundNames[round]);
	strcatf(buffer, size, "Flush to Zero: %s\n", yesNo(mxcsr, 0x8000));
}

void dumpX87Words(uint32_t control, uint32_t status, char *buffer, int size)
{
	char bin[17];
	// The hardware words are 16 bits wide; the cut also keeps the printed hex to four digits,
	// matching the 16 binary digits that bin has room for.
	control &= 0xFFFF;
	status &= 0xFFFF;
	strcatf(buffer, size, "X87 Control Word (0x%04x %sb)\n", control, binaryDigits(control, 16, bin));
	strcatf(buffer, size, "Exceptions\n");
	dumpSixLines(buffer, size, control, kLowBits, masked);
	// For control 0x027F these give precision 2 (Double), round 0 (Nearest) and infinity 0
	// (projective), and its low six bits show all exceptions masked.
	unsigned precision = (control >> 8) & 3, round = (control >> 10) & 3, infinity = (control >> 12) & 1;
	strcatf(buffer, size, "Precision mode: %u=%s\n", precision, kPrecisionNames[precision]);
	strcatf(buffer, size, "Round mode: %u=%s\n", round, kRoundNames[round]);
	strcatf(buffer, size, "Infinity mode: %u=%s\n", infinity, kInfinityNames[infinity]);
	strcatf(buffer, size, "X87 Status Word (0x%04x %sb)\n", status, binaryDigits(status, 16, bin));
	strcatf(buffer, size, "Exceptions since clearfp()\n");
	dumpSixLines(buffer, size, status, kLowBits, occurred);
	strcatf(buffer, size, "Stack fault: %s\n", occurred(status, 0x40));
	strcatf(buffer, size, "Unmasked exception issued: %s\n", yesNo(status, 0x80));
	strcatf(buffer, size, "Condition0: %s\n", (status & 0x100) ? "1" : "0");
	strcatf(buffer, size, "Condition1: %s\n", (status & 0x200) ? "1" : "0");
	strcatf(buffer, size, "Condition2: %s\n", (status & 0x400) ? "1" : "0");
	strcatf(buffer, size, "Condition3: %s\n", (status & 0x4000) ? "1" : "0");
	// The stack top takes bits 11 to 13, which is why condition 3 sits apart from the other three
	// at 0x4000.
	strcatf(buffer, size, "Stack top: %u\n", (status >> 11) & 7);
	strcatf(buffer, size, "FPU busy: %s\n", yesNo(status, 0x8000));
}

#define FP_DUMP_BUFFER 768

void printX87Words(uint32_t control, uint32_t status)
{
	char buf[FP_DUMP_BUFFER];
	// The dump functions append to the text they find, so the buffer must hold an empty string
	// first.
	fast_strcpy_s(buf, sizeof(buf), "");
	dumpX87Words(control, status, buf, sizeof(buf));
	printf_timed("%s", buf);
}

void printMxcsr(uint32_t mxcsr)
{
	char buf[FP_DUMP_BUFFER];
	fast_strcpy_s(buf, sizeof(buf), "");
	dumpMxcsr(mxcsr, buf, sizeof(buf));
	printf_timed("%s", buf);
}

void printCrtSseWords(uint32_t control, uint32_t status)
{
	char buf[FP_DUMP_BUFFER];
	fast_strcpy_s(buf, sizeof(buf), "");
	dumpCrtFPWords(control, status, 1, buf, sizeof(buf));
	printf_timed("%s", buf);
}

void printCrtFPWords(void)
{
	unsigned int x87Control = 0, sseControl = 0, x87Status = 0, sseStatus = 0;
	// Zero masks make this a read of both units; _statusfp2 likewise reads the status without
	// clearing the exception flags.
	__control87_2(0, 0, &x87Control, &sseControl);
	_statusfp2(&x87Status, &sseStatus);
	char buf[FP_DUMP_BUFFER];
	fast_strcpy_s(buf, sizeof(buf), "");
	dumpCrtFPWords(x87Control, x87Status, 0, buf, sizeof(buf));
	printf_timed("%s", buf);
	// Emptied again before the second dump, else the x87 text would be printed twice and the two
	// dumps would have to share the 768 bytes.
	fast_strcpy_s(buf, sizeof(buf), "");
	dumpCrtFPWords(sseControl, sseStatus, 1, buf, sizeof(buf));
	printf_timed("%s", buf);
}
