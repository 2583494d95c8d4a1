// Start-up through DO_AUTO_RUNS and the file system's step 7, in a program
// that is a generated unit of its own (autorun_test_unit.cpp). The tests run
// in order and share the process's one start-up.
#include "hk_test.h"

#include "auto_float.h"
#include "autorun.h"
#include "autorun_trace.h"
#include "hk_asserthook.h"
#include "autorun_test_unit.h"
#include "cmdparse.h"
#include "cmdread.h"

#include <string>

// Joins the names of the program's records from entry `from` on. Passing an earlier
// gAutoRunTestLogCount shows just what ran since then.
static std::string logText(int from = 0)
{
	std::string s;
	for (int i = from; i < gAutoRunTestLogCount; i++) {
		if (!s.empty())
			s += ", ";
		s += gAutoRunTestLog[i].what;
	}
	return s;
}

TEST(AutoRun, DoAutoRunsRunsSteps0To6OfEveryUnitOnceInOrder)
{
	// Start-up can be watched only once per process, so this test has to come before any other
	// that triggers it. The ASSERTs stop it at once if a step has already run.
	ASSERT_EQ(giCurAutoRunStep, 0);
	ASSERT_EQ(autoRunTraceCount(), 0);
	ASSERT_EQ(gBuildRevision, 0);

	DO_AUTO_RUNS();

	EXPECT_EQ(giCurAutoRunStep, 6);
	// Within each step the program's own runner starts first, then the two libraries: 7 steps of 3
	// units give 21 entries.
	EXPECT_EQ(traceText(), "P0 H0 K0 P1 H1 K1 P2 H2 K2 P3 H3 K3 P4 H4 K4 P5 H5 K5 P6 H6 K6");
	// The unit declares its step 5 functions as alpha, Zed, late, first, so this order comes from
	// rank and name and not from the declarations.
	EXPECT_EQ(logText(), "step0, step1, step2, step3, step4, "
	                     "step5 first, step5 Zed, step5 alpha, step5 late, step6");
	// Each of the program's registrations sees its own step in the counter,
	// after the runners of that step of all three units and before any
	// runner of the next step.
	for (int i = 0; i < gAutoRunTestLogCount; i++) {
		// Character 4 is the digit right after "step", so "step5 Zed" gives 5. By then 3 * (5 + 1)
		// = 18 runners must have started.
		int step = gAutoRunTestLog[i].what[4] - '0';
		EXPECT_EQ(gAutoRunTestLog[i].counter, step) << gAutoRunTestLog[i].what;
		EXPECT_EQ(gAutoRunTestLog[i].traceCount, 3 * (step + 1)) << gAutoRunTestLog[i].what;
	}
	EXPECT_EQ(gBuildRevision, 164283);
}

// Declared by hand because autorun_test_unit.h does not offer it; the test below calls this single
// runner directly.
extern "C" void autorunTestAutoRunStep2(void);

TEST(AutoRun, RepeatedDoAutoRunsChangesNothing)
{
	int trace = autoRunTraceCount(), log = gAutoRunTestLogCount;
	// The counts of both command tables would show a second registration that leaves no mark in
	// the trace or the log.
	uint32_t pub = stashGetCount(gGlobalCmdList.sCmdsByName), early = stashGetCount(gEarlyCmdList.sCmdsByName);
	DO_AUTO_RUNS();
	hearthkitDoAutoRuns();
	prismkitDoAutoRuns();
	hearthkitAutoRunStep3();
	autorunTestAutoRunStep2();
	EXPECT_EQ(giCurAutoRunStep, 6);
	EXPECT_EQ(autoRunTraceCount(), trace);
	EXPECT_EQ(gAutoRunTestLogCount, log);
	EXPECT_EQ(stashGetCount(gGlobalCmdList.sCmdsByName), pub);
	EXPECT_EQ(stashGetCount(gEarlyCmdList.sCmdsByName), early);
}

TEST(AutoRun, NamedFloatsAreFiledInStep5)
{
	// The variable starts as 9.0f in its definition; step 5 overwrites that with the default given
	// to AUTO_FLOAT.
	EXPECT_EQ(autorunTestNamedFloat, 0.75f);
	EXPECT_EQ(AutoFloatFind("autorunTestNamed"), &autorunTestNamedFloat);
	EXPECT_TRUE(CmdParseFunc("setf autorunTestNamed 2.5", nullptr, 0, 9, 0, nullptr));
	EXPECT_EQ(autorunTestNamedFloat, 2.5f);
}

TEST(AutoRun, SettableVariablesAreRegisteredAndBoundInStep2)
{
	// Type 2 covers both integers, with the size telling 4 bytes from 1, and type 11 both texts,
	// where -1 stands for the char pointer and 64 for the array. Access is 9 unless
	// ACMD_ACCESSLEVEL sets it, and ACMD_HIDDEN turns flags 0x16 into 0x17.
	struct Case {
		CmdList *list;
		const char *name;
		void *var;
		int type, size, access;
		uint32_t flags, valueFlags;
	} cases[] = {
		{&gGlobalCmdList, "autorunTestInt", &autorunTestInt, 2, 4, 9, 0x16, 0},
		{&gEarlyCmdList, "autorunTestFlag", &autorunTestFlag, 2, 1, 0, 0x1e, 0},
		{&gGlobalCmdList, "autorunTestFloat", &autorunTestFloat, 4, 4, 9, 0x17, 0},
		{&gGlobalCmdList, "autorunTestText", autorunTestText, 11, 64, 9, 0x16, 0},
		{&gGlobalCmdList, "autorunTestEString", &autorunTestEString, 11, -1, 9, 0x16, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Cmd *cmd = cmdListFindCmd(c.list, c.name);
		ASSERT_NE(cmd, nullptr);
		EXPECT_STREQ(cmd->name, c.name);
		EXPECT_EQ(cmd->data[0].ptr, c.var);
		EXPECT_EQ(cmd->data[0].data_size, c.size);
		EXPECT_EQ(cmd->data[0].type, c.type);
		EXPECT_EQ(cmd->data[0].name, nullptr);
		EXPECT_EQ(cmd->data[0].flags, c.valueFlags);
		// A zero type follows the single argument.
		EXPECT_EQ(cmd->data[1].type, 0);
		EXPECT_EQ(cmd->flags, c.flags);
		EXPECT_EQ(cmd->access_level, c.access);
		EXPECT_EQ(cmd->default_access_level, c.access);
		EXPECT_EQ(cmd->num_args, 1);
		EXPECT_EQ(cmd->num_tokens, 1);
		EXPECT_STREQ(cmd->filename, "autorun_test_unit.cpp");
		EXPECT_STREQ(cmd->library, "autorunTest");
		// A variable has no handler; it is reached through data[0].ptr.
		EXPECT_EQ(cmd->handler, nullptr);
		// Each record sits in exactly one list.
		CmdList *other = c.list == &gGlobalCmdList ? &gEarlyCmdList : &gGlobalCmdList;
		EXPECT_EQ(cmdListFindCmd(other, c.name), nullptr);
	}
	Cmd *text = cmdListFindCmd(&gGlobalCmdList, "autorunTestText");
	ASSERT_NE(text, nullptr);
	// Category words are stored with a blank before and after each one.
	EXPECT_STREQ(text->categories, " debug profile ");
	EXPECT_STREQ(text->comment, "A \"quoted\" text");
	EXPECT_STREQ(cmdListFindCmd(&gGlobalCmdList, "autorunTestInt")->comment, "No comment provided");
}

TEST(AutoRun, CommandsAreRegisteredInStep2)
{
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "autorun_Test_Command");
	ASSERT_NE(cmd, nullptr);
	// Lookup ignores both case and underscores, so all three spellings reach the same record.
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "autorunTestCommand"), cmd);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "AUTORUN_TEST_COMMAND"), cmd);
	EXPECT_EQ(cmd->access_level, 4);
	EXPECT_EQ(cmd->flags, 0u);
	EXPECT_STREQ(cmd->categories, " test ");
	EXPECT_EQ(cmd->num_args, 0);
	ASSERT_NE(cmd->handler, nullptr);
	cmd->handler(cmd, nullptr);
	// The count is absolute, so nothing else in this program may run the command earlier.
	EXPECT_EQ(gAutoRunTestCommandCalls, 1);

	Cmd *early = cmdListFindCmd(&gEarlyCmdList, "autorunTestEarly");
	ASSERT_NE(early, nullptr);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "autorunTestEarly"), nullptr);
	EXPECT_EQ(early->flags, 0x1cu);
	EXPECT_EQ(early->access_level, 0);
	EXPECT_EQ(early->num_args, 2);
	EXPECT_EQ(early->num_tokens, 2);
	EXPECT_STREQ(early->data[0].name, "value");
	EXPECT_EQ(early->data[0].type, 2);
	EXPECT_EQ(early->data[0].flags, 0x4u);
	EXPECT_STREQ(early->data[1].name, "text");
	EXPECT_EQ(early->data[1].type, 11);

	// The library's early switches.
	for (const char *name : {"leanTargetMode", "makeDataBins", "makeMapBins"}) {
		Cmd *c = cmdListFindCmd(&gEarlyCmdList, name);
		ASSERT_NE(c, nullptr) << name;
		EXPECT_EQ(c->flags, 0x1cu) << name;
		EXPECT_EQ(c->access_level, 0) << name;
		EXPECT_STREQ(c->library, "Hearthkit") << name;
		EXPECT_STREQ(c->filename, "binning.cpp") << name;
	}
}

TEST(AutoRun, FileSystemRunsStep7OnceAfterwards)
{
	// Trace and log grow for the whole process, so step 7 is measured from the counts taken here.
	int trace = autoRunTraceCount(), log = gAutoRunTestLogCount;
	EXPECT_EQ(doAutoRunsPostFileSystem(), 0);
	EXPECT_EQ(giCurAutoRunStep, 7);
	EXPECT_EQ(traceText(trace), "P7 H7 K7");
	EXPECT_EQ(logText(log), "step7");
	EXPECT_EQ(gAutoRunTestLog[log].counter, 7);

	EXPECT_EQ(doAutoRunsPostFileSystem(), 0);
	// A late DO_AUTO_RUNS must not take the counter back from 7 to 6.
	DO_AUTO_RUNS();
	EXPECT_EQ(giCurAutoRunStep, 7);
	EXPECT_EQ(autoRunTraceCount(), trace + 3);
	EXPECT_EQ(gAutoRunTestLogCount, log + 1);
}

TEST(AutoRun, BuildRevisionAndBranch)
{
	// All units share the server part; the branch is what they have in common.
	EXPECT_STREQ(GetSVNBranchString(), HK_SVN_SERVER "/");

	// Registering only ever raises the revision: 200000 stays, while 5 goes up to 164249 with one
	// library and to 164283 with all units.
	gBuildRevision = 200000;
	autoRunRegisterSVNBranches();
	EXPECT_EQ(gBuildRevision, 200000);
	gBuildRevision = 5;
	prismkitRegisterSVNBranch();
	EXPECT_EQ(gBuildRevision, 164249);
	autoRunRegisterSVNBranches();
	EXPECT_EQ(gBuildRevision, 164283);
	EXPECT_STREQ(GetSVNBranchString(), HK_SVN_SERVER "/");

	// Null, empty and an identical URL leave the branch as it is.
	RegisterSVNBranch(nullptr);
	RegisterSVNBranch("");
	RegisterSVNBranch(HK_SVN_SERVER "/");
	EXPECT_STREQ(GetSVNBranchString(), HK_SVN_SERVER "/");

	// A URL that shares nothing is an assertion and empties the branch; the
	// next URL then starts it afresh, cut to 127 characters.
	HkAssertRecorder rec;
	std::string expected = std::string("Incompatible build branches ") + HK_SVN_SERVER "/" + " and ftp://elsewhere/x";
	RegisterSVNBranch("ftp://elsewhere/x");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "i > 0");
	EXPECT_EQ(std::string(rec.last().msg), expected);
	EXPECT_STREQ(GetSVNBranchString(), "");
	std::string longUrl = "http://a/" + std::string(200, 'b');
	RegisterSVNBranch(longUrl.c_str());
	EXPECT_EQ(std::string(GetSVNBranchString()), longUrl.substr(0, 127));
	// The stored URL goes on with more b's where this one has a c, so the common start ends after
	// "bbb". The branch stays like this for the rest of the process, so a test that expects the
	// server's URL has to run earlier.
	RegisterSVNBranch("http://a/bbbc");
	EXPECT_STREQ(GetSVNBranchString(), "http://a/bbb");
}
