// The process control word: force and disable commands, the programmer rule
// per program type and group with its deferred error, the default applied at
// start-up, and save and restore leaving both units as they were.
#include "hk_test.h"

#include <string.h>
#include <set>
#include <string>

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "crtfloat.h"
#include "error.h"
#include "fpexception.h"
#include "hearthkit.h"
#include "hk_asserthook.h"
#include "mathutil.h"

namespace {

// Stands in for the current user's group membership. Lookups are exact and case-sensitive, so
// "art" does not count as "Art".
std::set<std::string> gGroups;

int testGroups(const char *group)
{
	return gGroups.count(group) != 0;
}

// Compared with EXPECT_STREQ after the adjacent literals are joined, so each character counts,
// including the blanks at the line ends.
const char kDeferredText[] =
	"Programmers must have exceptions enabled except when working around an FPU/SSE exception they cannot fix. "
	"Instead, please notify an appropriate system owner or file a JIRA. An exception is that we may wrap "
	"third-party API calls or blocks of code with macros FP_NO_EXCEPTIONS_BEGIN and FP_NO_EXCEPTIONS_END. That "
	"exception does not include blindly supressing such errors in APIs to which we have passed bad data.";

// The rule depends on process-wide state: the application type, the builder flag, the forced and
// disabled flags, the stored mask and the group hook. TearDown puts all of it back so that tests
// can run in any order.
struct FpRule : testing::Test {
	void SetUp() override
	{
		// Must be read before the next line, because setting the mask also rewrites the thread's
		// control word.
		savedWord_ = fpuControlGet();
		setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
		gGroups.clear();
		fpSetUserGroupTestForTest(testGroups);
		ErrorOncePerFrame(); // nothing queued by anyone else
	}
	void TearDown() override
	{
		// With no hook installed, group questions go back to the error layer.
		fpSetUserGroupTestForTest(nullptr);
		SetAppGlobalType(GLOBALTYPE_NONE);
		IsContinuousBuilder = 0;
		gFPExceptionsForced = 0;
		gFPExceptionsDisabled = 0;
		setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
		// Comes after setFPExceptionMask, which writes the control word itself; in the other order
		// the saved word would be overwritten.
		fpuControlSet(savedWord_, FPU_CONTROL_MASK_ALL);
	}
	uint32_t savedWord_ = 0;
};

} // namespace

// Two answers are checked per case. The developer answer depends on group membership alone, and
// "All" neither grants nor removes it. The must-keep answer also needs a client, app server or
// game server type, no builder flag, and no membership in "All". So "Art All" on a client gives 0
// and 1, while "Art" alone gives 1 and 1.
TEST_F(FpRule, ProgrammerRuleByTypeBuilderAndGroup)
{
	const struct {
		GlobalType type;
		int builder;
		const char *groups; // blank-separated
		int must, developer;
	} cases[] = {
		{GLOBALTYPE_CLIENT, 0, "Software", 1, 1},
		{GLOBALTYPE_CLIENT, 0, "Art", 1, 1},
		{GLOBALTYPE_APPSERVER, 0, "Design", 1, 1},
		{GLOBALTYPE_GAMESERVER, 0, "Audio", 1, 1},
		{GLOBALTYPE_CLIENT, 0, "Art All", 0, 1},
		{GLOBALTYPE_CLIENT, 0, "All", 0, 0},
		{GLOBALTYPE_CLIENT, 0, "", 0, 0},
		{GLOBALTYPE_CLIENT, 0, "QA art", 0, 0}, // group names as the error layer gives them
		{GLOBALTYPE_CLIENT, 1, "Software", 0, 1},
		{GLOBALTYPE_NONE, 0, "Software", 0, 1},
		{(GlobalType)7, 0, "Software", 0, 1},
		{GLOBALTYPE_TIVVODLL, 0, "Art", 0, 1},
	};
	for (const auto &c : cases) {
		gGroups.clear();
		std::string list = c.groups;
		// Splits at blanks. For "Art All" the first pass finds the blank at 3, inserts "Art" and
		// moves to 4; the second finds none, takes the size 7 as the end, inserts "All" and stops
		// at 8. A case without groups never enters the loop, so no empty name is inserted.
		for (size_t start = 0; start < list.size();) {
			size_t end = list.find(' ', start);
			if (end == std::string::npos)
				end = list.size();
			gGroups.insert(list.substr(start, end - start));
			start = end + 1;
		}
		SetAppGlobalType(c.type);
		IsContinuousBuilder = c.builder;
		EXPECT_EQ(fpProgrammerMustKeepExceptions(), c.must) << c.type << " " << c.builder << " " << c.groups;
		EXPECT_EQ(fpUserInDeveloperGroup(), c.developer) << c.groups;
	}
}

TEST_F(FpRule, WithoutTheHookTheErrorLayersGroupsDecide)
{
	fpSetUserGroupTestForTest(nullptr);
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	// The error layer knows no developer groups of this user yet.
	EXPECT_EQ(fpUserInDeveloperGroup(), 0);
	EXPECT_EQ(fpProgrammerMustKeepExceptions(), 0);
}

TEST_F(FpRule, DisableWithZeroOnlyStoresTheFlag)
{
	enableFPException("DivZero");
	// Preset to 1 so that the store of 0 can be seen.
	gFPExceptionsDisabled = 1;
	HkAssertRecorder rec;
	disableFPExceptions(0);
	EXPECT_EQ(gFPExceptionsDisabled, 0);
	// Still only divide-by-zero unmasked: 0x8001F without 0x8 is 0x80017, so the call did not mask
	// it again.
	EXPECT_EQ(getFPExceptionMask(), 0x80017u);
	EXPECT_EQ(fpuControlGet() & 0x1Fu, 0x17u);
	// Flushes the deferred queue; without this, an error that was filed by mistake would go
	// unnoticed.
	ErrorOncePerFrame();
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(FpRule, DisableFilesTheDeferredErrorForAProgrammerAndStillMasks)
{
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	gGroups = {"Art"};
	// The two names bring the mask down to 0x80013, so the return to 0x8001F below proves that
	// disabling masks even when it files the error.
	enableFPException("DivZero");
	enableFPException("Overflow");
	HkAssertRecorder rec;
	disableFPExceptions(1);
	EXPECT_EQ(gFPExceptionsDisabled, 1);
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu);
	EXPECT_EQ(fpuControlGet() & 0x1Fu, 0x1Fu);
	EXPECT_EQ(rec.count(), 0); // deferred: nothing shown yet
	ErrorOncePerFrame();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().file, "mathutil");
	// The file name and line are fixed values that TheFrameTickShowsTheDeferredError expects too,
	// so both tests change together.
	EXPECT_EQ(rec.last().line, 464);
	EXPECT_STREQ(rec.last().msg, kDeferredText);
	ErrorOncePerFrame();
	EXPECT_EQ(rec.count(), 1); // shown once

	// The same user also in "All": no error, the same switch.
	rec.clear();
	gGroups = {"Art", "All"};
	// Unmasks something again (0x8000F); otherwise the mask would already be 0x8001F and the last
	// check would prove nothing.
	enableFPException("Invalid");
	disableFPExceptions(1);
	ErrorOncePerFrame();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu);
}

TEST_F(FpRule, TheFrameTickShowsTheDeferredError)
{
	SetAppGlobalType(GLOBALTYPE_APPSERVER);
	gGroups = {"Design"};
	HkAssertRecorder rec;
	disableFPExceptions(1);
	EXPECT_EQ(rec.count(), 0);
	// Here the library's own frame tick must flush the queue, with no direct call to
	// ErrorOncePerFrame.
	hearthkitOncePerFrame(-1, -1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().file, "mathutil");
	EXPECT_EQ(rec.last().line, 464);
}

TEST_F(FpRule, ForceAfterDisableUnmasksTheThree)
{
	disableFPExceptions(1);
	forceFPExceptions(1);
	EXPECT_EQ(gFPExceptionsForced, 1);
	// 0x1C is cleared from 0x8001F: overflow 0x4, divide-by-zero 0x8 and invalid 0x10.
	EXPECT_EQ(getFPExceptionMask(), 0x80003u); // inexact, underflow, denormal stay masked
	unsigned int x87 = 0, sse = 0;
	// A zero mask changes nothing and only reads. The x87 and SSE words come back separately, so a
	// unit that was not updated shows up.
	__control87_2(0, 0, &x87, &sse);
	EXPECT_EQ(x87 & 0x1Fu, 0x03u);
	EXPECT_EQ(sse & 0x1Fu, 0x03u);
	forceFPExceptions(0); // stores the flag, changes nothing
	EXPECT_EQ(gFPExceptionsForced, 0);
	EXPECT_EQ(getFPExceptionMask(), 0x80003u);
}

TEST_F(FpRule, DefaultAppliedForAProgrammerUnlessDisabled)
{
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	gGroups = {"Software"};
	applyDefaultFPExceptions();
	EXPECT_EQ(getFPExceptionMask(), 0x80003u);
	// Masks everything again so that the second call starts from the same state as the first and
	// differs only in the disabled flag.
	setFPExceptionMask(FPU_EXCEPTIONS_ALL_MASKED);
	gFPExceptionsDisabled = 1;
	applyDefaultFPExceptions();
	EXPECT_EQ(getFPExceptionMask(), 0x8001Fu);
	// Rounding and precision of the applied word are the defaults.
	EXPECT_EQ(fpuControlGet() & (_MCW_RC | _MCW_PC), (unsigned)(_RC_NEAR | _PC_64));
}

TEST_F(FpRule, SaveAndRestoreLeaveBothUnitsAsTheyWere)
{
	// An unusual starting word: rounding up, 53-bit precision, divide-by-zero
	// and invalid unmasked.
	fpuControlSet(_RC_UP | _PC_53 | (FPU_EXCEPTIONS_ALL_MASKED & ~(_EM_ZERODIVIDE | _EM_INVALID)), FPU_CONTROL_MASK_ALL);
	unsigned int x87Before = 0, sseBefore = 0;
	__control87_2(0, 0, &x87Before, &sseBefore);
	uint32_t saved = 0;
	// The value has all bits set, but the mask limits the change to the exception bits.
	fpuControlSaveAndSet(&saved, 0xFFFFFFFFu, FPU_EXCEPTIONS_ALL_MASKED);
	EXPECT_EQ(fpuControlGet() & FPU_EXCEPTIONS_ALL_MASKED, FPU_EXCEPTIONS_ALL_MASKED);
	EXPECT_EQ(fpuControlGet() & (_MCW_RC | _MCW_PC), (unsigned)(_RC_UP | _PC_53)); // outside the mask: kept
	// Volatile operands keep the compiler from folding the division, so it really runs under the
	// new word. Masked, it yields infinity; unmasked, it would trap.
	volatile double zero = 0.0;
	volatile double quiet = 1.0 / zero;
	EXPECT_GT(quiet, 1e300);
	// Uses the same mask as the save, so exactly the bits that were changed are put back.
	fpuControlSet(saved, FPU_EXCEPTIONS_ALL_MASKED);
	unsigned int x87After = 0, sseAfter = 0;
	__control87_2(0, 0, &x87After, &sseAfter);
	EXPECT_EQ(x87After, x87Before);
	EXPECT_EQ(sseAfter, sseBefore);
}

TEST(FpRuleCommands, RecordsAreRegistered)
{
	// The command records are registered by the auto-runs, so this must precede the lookups.
	hearthkitDoAutoRuns();
	for (const char *name : {"forceFPExceptions", "disableFPExceptions"}) {
		Cmd *cmd = cmdListFindCmd(&gEarlyCmdList, name);
		ASSERT_NE(cmd, nullptr) << name;
		EXPECT_EQ(cmd->access_level, 0) << name;
	}
}
