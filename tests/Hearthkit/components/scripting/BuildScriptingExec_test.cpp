// The build-script executor end to end: scripts loaded from files (includes,
// macros, skips), run tick by tick through their steps (variables, loops,
// conditions, jumps, SYSTEM processes with output capture, retries and
// refusals, joined and detached children), and the block checks' failures.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuildScripting.h"
#include "BuildScriptingExec.h"
#include "BuildScriptingVars.h"
#include "BuildScripting_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// Filled by logHook and emptied by each ScriptRun constructor, so the lines outlive a run's
// context but not the start of the next run. Two runs alive together write into the same list.
std::vector<std::string> gLog;
std::vector<std::string> gSteps;
// Set by the newest ScriptRun. The file and path helpers read it at call time, so a test must
// construct its ScriptRun before it builds paths from gDir.
std::string gDir;
// One buffer serves locationHook, statusHook and linkHook. A later call overwrites the text an
// earlier one returned, so a result has to be used or copied before the next call.
char gPath[400];

// Only a context with a parent gets its name in brackets in front: a child named bg logs "[bg]
// ...", while the root's lines stay bare. The tests use this to tell whose line they found. The
// context is dereferenced, so it must not be null.
void logHook(BuildScriptingContext *context, bool highlighted, const char *text)
{
	(void)highlighted;
	gLog.push_back(std::string(context->Parent ? std::string("[") + context->ContextName + "] " : "") + text);
}

char *locationHook(BuildScriptingContext *context, const char *shortName)
{
	(void)context;
	snprintf(gPath, sizeof(gPath), "%s%s", gDir.c_str(), shortName);
	return gPath;
}

// Passing a null context is fine here because locationHook ignores it.
char *statusHook(const char *shortName) { return locationHook(nullptr, shortName); }

char *linkHook(BuildScriptingContext *context, const char *fileName, const char *linkText)
{
	(void)context;
	snprintf(gPath, sizeof(gPath), "<%s:%s>", fileName ? fileName : "", linkText);
	return gPath;
}

void addStepHook(const char *stepText, const char *contextName, int depth, bool isChildStart, bool isDetached)
{
	(void)isChildStart;
	(void)isDetached;
	// An entry reads context, depth, text: the root's step "later" at depth 0 is stored as
	// "Root:0:later".
	gSteps.push_back(std::string(contextName) + ":" + std::to_string(depth) + ":" + stepText);
}

// One script run with its hooks, its folder and its root context. The overrides are members, so
// they are constructed before the constructor's body and destroyed after the destructor's body.
// The context is therefore created and destroyed with the hooks still in place.
struct ScriptRun {
	HkLateLinkOverride log{"BuildScriptingLogging", BuildScriptingLogging, logHook};
	HkLateLinkOverride logs{"BuildScriptingGetLogFileLocation", BuildScriptingGetLogFileLocation, locationHook};
	HkLateLinkOverride status{"BuildScriptingGetStatusFileLocation", BuildScriptingGetStatusFileLocation, statusHook};
	HkLateLinkOverride link{"BuildScriptingGetLinkToLogFile", BuildScriptingGetLinkToLogFile, linkHook};
	HkLateLinkOverride steps{"BuildScripting_AddStep", BuildScripting_AddStep, addStepHook};
	BuildScriptingContext *c;
	char cwd[MAX_PATH] = {};

	ScriptRun()
	{
		// The working directory belongs to the whole process. It is kept here and put back by the
		// destructor, so that a run cannot change it for later tests.
		GetCurrentDirectoryA(sizeof(cwd), cwd);
		gDir = hkTestFolder("bsexec");
		gLog.clear();
		gSteps.clear();
		BuildScripting_ResetExecForTest();
		c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
		estrCopy2(&c->ContextName, "Root");
	}
	~ScriptRun()
	{
		StructDestroy(parse_BuildScriptingContext, c);
		SetCurrentDirectoryA(cwd);
	}
	// A failed ASSERT leaves only this helper. The test is marked as failed but goes on to start
	// the script without its file.
	void file(const char *name, const std::string &text) { ASSERT_TRUE(hkWriteBytes(gDir + name, text)); }
	void start(const char *name = "main.script")
	{
		// The array only borrows gDir's characters, so gDir must not be changed while
		// BuildScripting_StartScript uses the list.
		char **dirs = nullptr;
		eaPush(&dirs, (char *)gDir.c_str());
		BuildScripting_StartScript(c, name, 0, dirs);
		eaDestroy(&dirs);
	}
	// Ticks until the context leaves RUNNING (or a limit of about a minute).
	int runToEnd()
	{
		// Sleeps 10 ms after a tick that leaves the context running, and 6000 of those make the
		// minute. At the limit the result is still RUNNING, so the caller's comparison fails
		// instead of the test hanging. A context that already failed in start is never ticked.
		for (int i = 0; i < 6000 && c->ScriptState == RUNNING; i++) {
			BuildScripting_Tick(c);
			if (c->ScriptState == RUNNING)
				Sleep(10);
		}
		return c->ScriptState;
	}
	// The name is passed with its dollar signs, as in "$LIST$". A variable that is set but empty
	// gives "", and one that was never set gives "<unset>", so the two cases can be told apart in
	// a failed comparison.
	std::string var(const char *name)
	{
		const char *v = nullptr;
		return BuildScripting_GetVariableRaw(c, name, &v, nullptr) ? (v ? v : "") : "<unset>";
	}
	bool logged(const std::string &part) const
	{
		return std::any_of(gLog.begin(), gLog.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; });
	}
	// Counts the log lines that contain the text, not its occurrences, so a line holding it twice
	// counts once.
	int loggedCount(const std::string &part) const
	{
		return (int)std::count_if(
			gLog.begin(), gLog.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; });
	}
	// The message may still be null when nothing has failed, and a std::string must not be built
	// from a null pointer.
	std::string failure() const { return c->FailureMessage ? c->FailureMessage : ""; }
};

std::string dump() { std::string s; for (auto &l : gLog) s += l + "\n"; return s; }

} // namespace

TEST(BuildScriptingExec, AScriptRunsItsStepsEndToEnd)
{
	ScriptRun r;
	// Main includes this file twice. The first include must run both SETs, its own and the one
	// from deeper.script, while the second carries "If 0" and must be passed over with everything
	// it brought in.
	r.file("inner.script", "SET \"FROM_INNER = yes\"\n"
						   "INCLUDE deeper.script\n");
	r.file("deeper.script", "SET \"FROM_DEEPER = NAME\"\n");
	r.file("main.script", "SET \"COUNT = 0\"\n"
						  "INCLUDE inner.script\n"
						  "INCLUDE inner.script\n"
						  "{\n\tIf 0\n}\n"
						  "SET \"LIST_SO_FAR =\"\n{\n\tSetVariableRaw 1\n}\n"
						  "FOR \"ITEM = a, b, c\"\n"
						  "SET \"LIST = $LIST_SO_FAR$$ITEM$\"\n"
						  "IF \"CHECK(SKIP_B)\"\n"
						  "SET \"SKIP_B = 0\"\n"
						  "ELSE\n"
						  "SET \"SKIP_B = 1\"\n"
						  "ENDIF\n"
						  "SET_NO_EXPAND \"LIST_SO_FAR = $LIST$,\"\n"
						  "ENDFOR\n"
						  "SET \"SUM = MATH(2*21)\"\n"
						  "SET \"SUM_NAME = SUM\"\n"
						  "GOTO later\n"
						  "FAIL \"never reached\"\n"
						  "REM later\n"
						  "SYSTEM \"echo captured text\"\n"
						  "{\n\tVariableForSystemOutput OUT\n\tVariableForSystemResult RES\n\tDisplayString \"say it\"\n}\n"
						  "SYSTEM \"exit 3\"\n"
						  "{\n\tSubType IGNORERESULT\n\tVariableForSystemResult RES3\n}\n"
						  "REQUIREVARIABLES \"OUT, $SUM_NAME$\"\n");
	r.start();
	// Fatal, because the lines below index into the command list, which cannot be relied on if the
	// load failed.
	ASSERT_EQ(r.c->ScriptState, RUNNING) << r.failure();
	// Loading puts included commands in line behind their INCLUDE. Index 0 is the SET of COUNT, 1
	// the INCLUDE of inner, 2 its SET, 3 its INCLUDE of deeper and 4 the SET from deeper. The
	// outer INCLUDE therefore covers commands 2 to 4, which makes 3.
	BuildScriptCommand **cmds = r.c->commandList.Command;
	EXPECT_EQ(cmds[1]->Command, INCLUDE);
	EXPECT_EQ(cmds[1]->ScriptInt, 3) << "the outer INCLUDE covers both files' commands";
	EXPECT_EQ(cmds[2]->IncludeDepth, 1);
	EXPECT_EQ(cmds[4]->IncludeDepth, 2);
	EXPECT_EQ(cmds[eaSize(&cmds) - 1]->Command, WAIT_FOR_DETACHED_CHILDREN) << "every script ends waiting";

	EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure() << "\n" << dump();
	EXPECT_EQ(r.var("$FROM_INNER$"), "yes");
	EXPECT_EQ(r.var("$FROM_DEEPER$"), "NAME");
	// The second INCLUDE covers three commands as well. Skipping it means moving past those three
	// and the INCLUDE itself, hence 4 steps.
	EXPECT_TRUE(r.logged("Skipping an INCLUDE command... need to skip forward 4 steps"));
	// LIST_SO_FAR holds the text "$LIST$," from the first pass on, so expansion has to go on into
	// the value it inserts. Pass one gives "a", pass two expands "$LIST$,b" to "a,b", and pass
	// three gives "a,b,c".
	EXPECT_EQ(r.var("$LIST$"), "a,b,c");
	EXPECT_EQ(r.var("$LIST_SO_FAR$"), "$LIST$,") << "SET_NO_EXPAND stores its text unexpanded";
	// SKIP_B is unset in the first pass, so ELSE sets it to 1. The second pass finds it true and
	// sets 0, and the third finds 0, which counts as false, and sets 1 again.
	EXPECT_EQ(r.var("$SKIP_B$"), "1") << "three passes alternate the branch";
	EXPECT_EQ(r.c->CurForDepth, 0);
	EXPECT_EQ(r.var("$SUM$"), "42");
	EXPECT_FALSE(r.logged("never reached"));
	// Only the start is compared, because echo ends its output with a line break.
	EXPECT_EQ(r.var("$OUT$").find("captured text"), 0u) << r.var("$OUT$");
	EXPECT_EQ(r.var("$RES$"), "0");
	// IGNORERESULT keeps exit code 3 from failing the step, yet the variable still receives the
	// real code.
	EXPECT_EQ(r.var("$RES3$"), "3");
	EXPECT_TRUE(r.logged("(SYS000_)SYSTEM: echo captured text"));
	// The output file's name joins the step's number, the same SYS000_ that the log line shows,
	// with its DisplayString, where the blank becomes an underscore.
	EXPECT_TRUE(hkPathExists(gDir + "SYS000_say_it.txt"));
	EXPECT_TRUE(r.logged("Build scripting is complete with no errors..."));
	// The REM that serves as the GOTO target is also announced as a step, under its own text.
	EXPECT_NE(std::find(gSteps.begin(), gSteps.end(), "Root:0:later"), gSteps.end());
}

// Each row runs one SYSTEM step. With CONTROLLER_STYLE, exit code -2 ends in success with errors
// while -1 is a failure. NoScriptStringInErrorReport takes the command text out of the message,
// leaving "step (Scripting starting up)".
TEST(BuildScriptingExec, SystemStepsRetryRefuseAndJudgeTheirResults)
{
	struct {
		const char *script;
		int state;
		const char *message; // in the failure message or the log
		// Counts repeats, not attempts: NumTries 3 with a command that always fails gives two
		// "Current step failed" lines, since the last failure ends the script instead.
		int retries;
	} cases[] = {
		{"SYSTEM (NumTries 3) \"exit 1\"\n", FAILED, "Return value 1 from step SYSTEM (exit 1)(Scripting starting up)", 2},
		{"SYSTEM \"echo a 2>&1\"\n", FAILED, "contains a > character or forkprintfs. This is illegal.", 0},
		{"SYSTEM \"exit 5\"\n{\n\tSubType FAILURE_IS_NON_FATAL\n}\n", SUCCEEDED_WITH_ERRORS,
			"Build Scripting encountered error (Return value 5 from step", 0},
		{"SYSTEM \"exit -2\"\n{\n\tSubType CONTROLLER_STYLE\n}\n", SUCCEEDED_WITH_ERRORS,
			"System command completed with errors", 0},
		{"SYSTEM \"exit -1\"\n{\n\tSubType CONTROLLER_STYLE\n}\n", FAILED, "Return value -1 from step", 0},
		{"SYSTEM \"exit 1\"\n{\n\tSubType FAILURE_IS_NON_FATAL\n\tNoScriptStringInErrorReport 1\n}\n",
			SUCCEEDED_WITH_ERRORS, "(Return value 1 from step (Scripting starting up))", 0},
	};
	for (const auto &t : cases) {
		ScriptRun r;
		r.file("main.script", t.script);
		r.start();
		EXPECT_EQ(r.runToEnd(), t.state) << t.script << r.failure() << "\n" << dump();
		// A non-fatal error lets the script finish, so its text is looked for in the log as well
		// as in the context's failure message.
		EXPECT_TRUE(r.failure().find(t.message) != std::string::npos || r.logged(t.message))
			<< t.script << r.failure() << "\n" << dump();
		EXPECT_EQ(r.loggedCount("Current step failed"), t.retries) << t.script << dump();
		if (t.retries == 2) {
			EXPECT_TRUE(r.logged("... retrying 2/3"));
			EXPECT_TRUE(r.logged("... retrying 3/3"));
			// The script can read the same text through a variable that the context reports as its
			// failure.
			EXPECT_EQ(r.var("$FAILURESTRING$"), r.failure());
		}
	}
}

TEST(BuildScriptingExec, TestingOnlyRunsNothingAndTimeLimitsEndSteps)
{
	{
		ScriptRun r;
		// If the command really ran, exit code 9 would fail the script, so success here means that
		// it was not executed.
		r.file("main.script", "SYSTEM \"exit 9\"\n{\n\tWorkingDir c:\\\n}\n");
		BuildScripting_SetTestingOnly(r.c, true);
		r.start();
		EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure();
		EXPECT_FALSE(r.logged("SYSTEM: exit 9"));
	}
	{
		ScriptRun r;
		// Thirty pings sent a second apart take about half a minute, so FailureTime 1 passes long
		// before the process would end by itself. The step is non-fatal, so the script still
		// finishes, with errors.
		r.file("main.script", "SYSTEM \"ping -n 30 127.0.0.1\"\n{\n\tFailureTime 1\n\tSubType FAILURE_IS_NON_FATAL\n}\n");
		r.start();
		EXPECT_EQ(r.runToEnd(), SUCCEEDED_WITH_ERRORS) << r.failure() << dump();
		EXPECT_TRUE(r.logged("Failure time overflow. More than")) << dump();
		EXPECT_TRUE(r.logged("(a non-critical step)"));
		EXPECT_EQ(r.c->RunningProcess, nullptr);
	}
	{
		ScriptRun r;
		// Ten minutes is far beyond runToEnd's limit. The SET can be reached only if the skip ends
		// the WAIT.
		r.file("main.script", "WAIT 600\nSET \"AFTER = 1\"\n");
		r.start();
		BuildScripting_Tick(r.c);
		EXPECT_EQ(r.c->CurCommandNum, 0);
		BuildScripting_SkipCurrentStep(r.c);
		EXPECT_EQ(r.runToEnd(), SUCCEEDED);
		EXPECT_EQ(r.var("$AFTER$"), "1");
	}
}

// Two joined children run first, one of which fails without being fatal to the parent. Then a
// detached child runs beside the parent's own steps. Results come back as <name>_RESULT variables,
// and other variables only through EXPORT_VARS_TO_PARENT.
TEST(BuildScriptingExec, ChildrenRunSideBySideAndReportTheirResults)
{
	ScriptRun r;
	r.file("main.script", "SET \"SEEN = before\"\n"
						  "BEGIN_CHILDREN\n"
						  "REM \"the children\"\n"
						  "BEGIN_CHILD \"first one\"\n"
						  "SET \"MINE = 1\"\n"
						  "EXPORT_VARS_TO_PARENT MINE\n"
						  "END_CHILD\n"
						  "BEGIN_CHILD second\n"
						  "{\n\tSubType FAILURE_IS_NON_FATAL\n}\n"
						  "FAIL \"second gave up\"\n"
						  "END_CHILD\n"
						  "END_CHILDREN\n"
						  "BEGIN_DETACHED_CHILD bg\n"
						  "WAIT 0.2\n"
						  "SET \"CHILD_SAW = $SEEN$\"\n"
						  "EXPORT_VARS_TO_PARENT CHILD_SAW\n"
						  "END_DETACHED_CHILD\n"
						  "SET \"SEEN = after\"\n"
						  "WAIT_FOR_DETACHED_CHILDREN bg\n"
						  "WAIT_FOR_DETACHED_CHILDREN bg\n");
	r.start();
	EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure() << "\n" << dump();
	EXPECT_EQ(r.var("$MINE$"), "1");
	EXPECT_EQ(r.var("$first_one_RESULT$"), "SUCCEEDED") << "the name's blank became an underscore";
	EXPECT_EQ(r.var("$second_RESULT$"), "FAILED");
	EXPECT_NE(r.var("$second_FAILURE_REASON$").find("second gave up"), std::string::npos);
	EXPECT_EQ(r.var("$bg_RESULT$"), "SUCCEEDED");
	// The child copies SEEN only after its wait of 0.2 seconds, when the parent has gone on to set
	// it to "after". It still reads the value from when it was started.
	EXPECT_EQ(r.var("$CHILD_SAW$"), "before") << "a child sees the parent's variables of its start";
	EXPECT_TRUE(r.logged("Created and started DETACHED child scripting context bg"));
	EXPECT_TRUE(r.logged("[bg] Created as DETACHED child scripting context, parent is Root"));
	EXPECT_TRUE(r.logged("Began WAIT_FOR_DETACHED_CHILDREN: Contexts that are still running: bg. Contexts that are "
						 "completed: (NONE)"));
	// The second wait for bg comes after it has finished. A completed child stays known by name
	// together with its result, so waiting again succeeds at once.
	EXPECT_TRUE(r.logged("Began WAIT_FOR_DETACHED_CHILDREN: Contexts that are still running: (NONE). Contexts that are "
						 "completed: bg(SUCCEEDED)"));
	EXPECT_TRUE(r.logged("All 2 children have completed... cleaning them up and proceeding"));
	EXPECT_EQ(eaSize(&r.c->Children), 0);
}

TEST(BuildScriptingExec, MalformedBlocksAndJumpsFailTheContext)
{
	// Not every row is malformed. In the nested IF row the inner IF 0 takes its own ELSE, then the
	// outer ELSE is skipped to the last ENDIF and FAIL "after" runs, which shows that the pairs
	// are matched by nesting. The GOTO row with "target" and "TARGET" shows that labels are
	// compared without case, and "100% bad" must come through with its percent sign intact.
	struct {
		const char *script, *message;
	} cases[] = {
		{"BEGIN_CHILDREN\nSYSTEM \"echo x\"\nEND_CHILDREN\n",
			"At the top level between a BEGIN_CHILDREN and an END_CHILDREN, found a SYSTEM, which is not legal"},
		{"BEGIN_CHILDREN\nREM only\nEND_CHILDREN\n", "Got to END_CHILDREN without ever seeing BEGIN_CHILD"},
		{"IF 1\nSET \"A = 1\"\n", "has no matching ENDIF"},
		{"IF 1\nELSE\nELSE\nENDIF\n", "has two ELSE commands"},
		{"IF 1\nIF 0\nELSE\nENDIF\nELSE\nENDIF\nFAIL \"after\"\n", "(after)"},
		{"GOTO target\nREM target\nREM TARGET\n", "Found two possible targets for GOTO to target"},
		{"GOTO nowhere\n", "Wanted to goto nowhere... couldn't find it"},
		{"GOTO inelse\nIF 1\nREM inelse\nELSE\nENDIF\n", "nonmatched ELSE at"},
		{"REQUIREVARIABLES \"A, B\"\n", "(Couldn't find required variable A\n)"},
		{"BEGIN_DETACHED_CHILD kid\nWAIT 0\n", "Never found match for BEGIN_DETACHED_CHILD"},
		{"END_CHILDREN\n", "Want to wait for child contexts, but there aren't any"},
		{"WAIT_FOR_DETACHED_CHILDREN ghost\n", "It does not exist, and never seems to have existed"},
		{"SENDEMAIL \"a@b|only subject\"\n", "Badly formatted SENDEMAIL command"},
		{"SET \"X = $UNKNOWN$\"\n", "Found an extra $ in string \"X = $UNKNOWN$\""},
		{"IF \"NoSuchFunction(1)\"\nENDIF\n", "tried to evaluate an invalid function name"},
		{"FAIL_IF_EXPRESSION_TRUE 1\n", "Failing build scripting because expression \"1\" (originally \"1\") is true"},
		{"FAIL_IF_STRING_NONEMPTY \"100% bad\"\n", "(100% bad)"},
	};
	for (const auto &t : cases) {
		ScriptRun r;
		r.file("main.script", t.script);
		r.start();
		EXPECT_EQ(r.runToEnd(), FAILED) << t.script << "\n" << dump();
		EXPECT_NE(r.failure().find(t.message), std::string::npos) << t.script << "\n" << r.failure();
		// However a block fails, the failure must be logged exactly once.
		EXPECT_EQ(r.loggedCount("Build Scripting failed with message"), 1) << t.script << "\n" << dump();
	}
}

TEST(BuildScriptingExec, LoadFailuresAndMacros)
{
	{
		ScriptRun r;
		r.start("missing.script");
		// A file that cannot be found fails the context inside start, before any tick, so the
		// message has no step to name.
		EXPECT_EQ(r.c->ScriptState, FAILED);
		EXPECT_EQ(r.failure(), "Build Scripting failed with message (Couldn't find file missing.script) during script "
							   "startup (or some other time with no current step)");
	}
	{
		ScriptRun r;
		r.file("main.script", "INCLUDE c:\\no\\such\\file.script\n");
		r.start();
		EXPECT_EQ(r.c->ScriptState, FAILED);
		EXPECT_NE(r.failure().find("parse error while including file c:\\no\\such\\file.script"), std::string::npos)
			<< r.failure();
	}
	{
		ScriptRun r;
		// The macro replaces VALUE but leaves value alone, so the variable becomes "replaced
		// value".
		r.file("macro.script", "SET \"GOT = VALUE value\"\n");
		r.file("main.script", "INCLUDE macro.script\n{\n\tSimpleMacro VALUE replaced\n}\n");
		r.start();
		EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure();
		EXPECT_EQ(r.var("$GOT$"), "replaced value") << "macros match case exactly";
		// Command 0 is the INCLUDE and command 1 the SET it brought in. The paths are compared
		// with forward slashes and without case, since the two may be spelled differently on
		// Windows.
		EXPECT_STRCASEEQ(hkForwardSlashes(r.c->commandList.Command[1]->SourceFileName).c_str(), (gDir + "macro.script").c_str())
			<< "commands name the included file, not the macro copy";
	}
	{
		ScriptRun r;
		r.file("main.script", "");
		r.start();
		EXPECT_EQ(r.runToEnd(), SUCCEEDED);
		// The single command is the WAIT_FOR_DETACHED_CHILDREN that loading adds at the end of a
		// script.
		EXPECT_EQ(eaSize(&r.c->commandList.Command), 1);
	}
}

// The parent fails while a child marked NonInterruptible is still waiting. The parent stays
// RUNNING in a special failing mode until that child ends, and only then enters FAILED.
TEST(BuildScriptingExec, AFailingParentWaitsForItsNonInterruptibleChild)
{
	ScriptRun r;
	r.file("main.script", "BEGIN_DETACHED_CHILD slow\n"
						  "{\n\tNonInterruptible 1\n}\n"
						  "WAIT 0.5\n"
						  "SET \"DONE = 1\"\n"
						  "END_DETACHED_CHILD\n"
						  "FAIL \"parent fails\"\n"
						  "FAIL \"a second report\"\n");
	r.start();
	// Two ticks take the parent to its first FAIL, well within the child's wait of half a second.
	BuildScripting_Tick(r.c);
	BuildScripting_Tick(r.c);
	EXPECT_EQ(r.c->ScriptState, RUNNING) << "waiting for the child";
	EXPECT_TRUE(r.c->InSpecialFailingModeWaitingForUninterruptibleChildContexts);
	ASSERT_EQ(eaSize(&r.c->DetachedChildren), 1);
	// Valid only until the parent enters FAILED, which destroys its detached children, so it must
	// not be used after runToEnd.
	BuildScriptingContext *child = r.c->DetachedChildren[0];
	EXPECT_EQ(child->ScriptState, RUNNING);
	EXPECT_EQ(r.runToEnd(), FAILED) << dump();
	EXPECT_EQ(r.loggedCount("we must wait for uninterruptible child slow"), 1);
	// The first failure's message is the one kept. The second FAIL in the script must not replace
	// it.
	EXPECT_NE(r.failure().find("(parent fails)"), std::string::npos) << r.failure();
	EXPECT_TRUE(r.logged("[slow] doing SETVARIABLE DONE = 1")) << "the child ran to its end first";
	EXPECT_EQ(eaSize(&r.c->DetachedChildren), 0) << "destroyed when the parent entered FAILED";
}

TEST(BuildScriptingExec, ADelayedFailureKillsTheRunningProcess)
{
	ScriptRun r;
	r.file("main.script", "WAIT 0\nSYSTEM \"ping -n 30 127.0.0.1\"\n");
	r.start();
	BuildScripting_FailAfterDelay(r.c, 0);
	EXPECT_EQ(r.c->BuildScriptingFailTime, 0) << "a WAIT is not a SYSTEM step";
	// Ticks up to 200 times with 5 ms between, about a second, until the SYSTEM step has started
	// its process. The delayed failure takes hold only on such a step.
	for (int i = 0; i < 200 && !r.c->RunningProcess; i++) {
		BuildScripting_Tick(r.c);
		Sleep(5);
	}
	ASSERT_NE(r.c->RunningProcess, nullptr);
	BuildScripting_FailAfterDelay(r.c, 0);
	EXPECT_TRUE(r.c->FailAfterDelayCalled);
	EXPECT_EQ(r.runToEnd(), FAILED);
	// The killed process is judged like one that ended by itself, with a return value of -1, so
	// the failure carries the ordinary message for a bad result.
	EXPECT_NE(r.failure().find("Return value -1 from step SYSTEM (ping -n 30 127.0.0.1)"), std::string::npos)
		<< r.failure();
	EXPECT_EQ(r.c->RunningProcess, nullptr);
}

// The outer FOR carries "If 0", so the skip has to pass the inner loop and stop at the second
// ENDFOR. Entering either loop would run the FAIL or leave the loop depth unbalanced.
TEST(BuildScriptingExec, OutputCopiesCommandLineAdditionsAndSkippedLoops)
{
	ScriptRun r;
	std::string out = gDir + "copy.txt", app = gDir + "append.txt";
	// The file exists beforehand so that appending can be told from overwriting: "before" must
	// still come first at the end.
	hkWriteBytes(app, "before\r\n");
	r.file("main.script", "FOR \"X = 1, 2\"\n"
						  "{\n\tIf 0\n}\n"
						  "FOR \"Y = a, b\"\n"
						  "FAIL \"inside the skipped loop\"\n"
						  "ENDFOR\n"
						  "ENDFOR\n"
						  "SYSTEM \"echo copied\"\n"
						  "{\n\tOutputFile \"" + out + "\"\n\tAppendFile \"" + app + "\"\n\tIsExpectingCBComments 1\n}\n"
						  "WAIT_UNTIL_EXPRESSION_TRUE 1\n");
	r.start();
	EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure() << "\n" << dump();
	// IsExpectingCBComments adds the context's name to the command line. Echo prints that addition
	// too, so the output checks below search for "copied" instead of comparing whole texts.
	EXPECT_TRUE(r.logged("SYSTEM: echo copied -SuperEsc ContextNameOnCB Root")) << dump();
	EXPECT_NE(hkReadWholeFile(out.c_str()).find("copied"), std::string::npos);
	std::string appended = hkReadWholeFile(app.c_str());
	EXPECT_EQ(appended.find("before\r\n"), 0u);
	EXPECT_NE(appended.find("copied"), std::string::npos) << appended;
	EXPECT_TRUE(r.logged("Expression \"1\" is true... moving on to next command"));
	EXPECT_EQ(r.c->CurForDepth, 0);
}

// The include depth inside a child is lowered only when a single INCLUDE fills the whole child. In
// the first row five commands less BEGIN_CHILD, INCLUDE and END_CHILD leave 2, equal to the
// INCLUDE's count, so those two go from depth 2 to 1. The second row has a third WAIT outside the
// INCLUDE, so nothing changes.
TEST(BuildScriptingExec, AChildMadeOfOneIncludeKeepsItsOwnDepth)
{
	struct {
		std::vector<int> commands;
		int scriptInt;
		bool flattened;
	} cases[] = {
		{{BEGIN_CHILD, INCLUDE, WAIT, WAIT, END_CHILD}, 2, true},
		{{BEGIN_CHILD, INCLUDE, WAIT, WAIT, WAIT, END_CHILD}, 2, false},
		{{BEGIN_CHILD, WAIT, WAIT, WAIT, END_CHILD}, 2, false},
		{{BEGIN_CHILD, INCLUDE, END_CHILD}, 0, false},
	};
	for (const auto &t : cases) {
		BuildScriptCommandList *list = (BuildScriptCommandList *)StructCreate(parse_BuildScriptCommandList);
		for (int command : t.commands) {
			BuildScriptCommand *c = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
			c->Command = command;
			c->IncludeDepth = 2;
			c->ScriptInt = command == INCLUDE ? t.scriptInt : 0;
			eaPush(&list->Command, c);
		}
		BuildScripting_FlattenChildInclude(list);
		int n = eaSize(&list->Command);
		EXPECT_EQ(list->Command[1]->IncludeDepth, 2);
		EXPECT_EQ(list->Command[n - 1]->IncludeDepth, 2);
		// In the last row the list has three commands and index 2 is END_CHILD itself, whose depth
		// stays 2.
		EXPECT_EQ(list->Command[2]->IncludeDepth, t.flattened && n > 3 ? 1 : 2) << t.commands.size();
		StructDestroy(parse_BuildScriptCommandList, list);
	}
}

TEST(BuildScriptingExec, AbortsEndTheContextWithoutTheRootsFinalWork)
{
	struct {
		const char *script, *message;
	} cases[] = {
		{"ABORT \"enough\"\n", "Build Scripting aborted with message (enough)"},
		{"ABORT\n", "Build Scripting aborted with message (Non-commented abort at "},
		{"ABORT_IF_EXPRESSION_TRUE 0\nABORT_IF_EXPRESSION_TRUE \"1 + 1\"\n",
			"(Aborting build scripting because expression \"1 + 1\" (originally \"1 + 1\") is true)"},
		{"WAIT 600\n", "Build Scripting aborted with message (Force aborted by user)"},
	};
	for (const auto &t : cases) {
		ScriptRun r;
		r.file("main.script", t.script);
		r.start();
		// One tick lets the WAIT begin before the forced abort, so a step in progress is what gets
		// aborted. The other scripts abort by their own commands.
		BuildScripting_Tick(r.c);
		if (!strncmp(t.script, "WAIT", 4))
			BuildScripting_ForceAbort(r.c);
		EXPECT_EQ(r.runToEnd(), ABORTED) << t.script << dump();
		EXPECT_NE(r.failure().find(t.message), std::string::npos) << t.script << r.failure();
		EXPECT_FALSE(r.logged("not sending email")) << "no e-mail, no log, no last-run file after an abort";
	}
}

TEST(BuildScriptingExec, AChildWaitsForAVariableInTheRoot)
{
	ScriptRun r;
	// The root's wait of 0.3 seconds gives the child time to find READY unset and log that it is
	// waiting. The root then waits at its end for the child, which is why waiter_RESULT is set
	// when it succeeds.
	r.file("main.script", "BEGIN_DETACHED_CHILD waiter\n"
						  "WAIT_FOR_VARIABLE_IN_ROOT READY\n"
						  "{\n\tDisplayString \"the go signal\"\n}\n"
						  "END_DETACHED_CHILD\n"
						  "WAIT 0.3\n"
						  "SET \"READY = 1\"\n");
	r.start();
	EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure() << dump();
	EXPECT_TRUE(r.logged("[waiter] Got to WAIT_FOR_VARIABLE_IN_ROOT READY, it is not set, beginning waiting"));
	EXPECT_TRUE(r.logged("[waiter] READY is now set, proceeding"));
	EXPECT_EQ(r.var("$waiter_RESULT$"), "SUCCEEDED");
}

TEST(BuildScriptingExec, ExpressionWaitsShareOneTestClock)
{
	// Both constructors run before a file is written, so gDir is already the folder b set up, and
	// both contexts load the same main.script from it.
	ScriptRun a, b;
	const char *script = "WAIT_UNTIL_EXPRESSION_TRUE (ScriptInt 100) 0\n{\n\tFailureExpression 1\n}\n";
	a.file("main.script", script);
	a.start();
	char **dirs = nullptr;
	eaPush(&dirs, (char *)gDir.c_str());
	BuildScripting_StartScript(b.c, "main.script", 0, dirs);
	eaDestroy(&dirs);
	BuildScripting_Tick(a.c);
	EXPECT_EQ(a.c->ScriptState, FAILED) << "the first test finds the failure expression true";
	EXPECT_NE(a.failure().find("While waiting for \"0\" to be true, \"1\" was true... failing"), std::string::npos)
		<< a.failure();
	// The failure expression is true for b as well, so a test of its own would have failed it at
	// once. That it is still running after two ticks shows that no test was made for it.
	BuildScripting_Tick(b.c);
	BuildScripting_Tick(b.c);
	EXPECT_EQ(b.c->ScriptState, RUNNING) << "the other context's test postponed this one's";
}

namespace {

// What extendedErrorsHook returns: the tests use 2 for an error worth retrying and 0 for a result
// to be accepted as success.
int gVerdict;
int gAnalysed;
int extendedErrorsHook(char *errorType, char *outputFile, char **errorText)
{
	EXPECT_STREQ(errorType, "COMPILE");
	EXPECT_NE(strstr(outputFile, "SYS"), nullptr);
	estrCopy2(errorText, "linker busy");
	gAnalysed++;
	return gVerdict;
}

std::string gMailBody;
bool gMailHtml;
void mailHook(bool withErrors, char **recipients, const char *bodyFile, const char *subject)
{
	(void)recipients;
	(void)subject;
	gMailHtml = withErrors;
	// Read during the call, so the checks compare what the body file held at the moment of
	// sending.
	gMailBody = hkReadWholeFile(bodyFile);
}
void errorsHook(char **estr, bool html) { estrAppend2(estr, html ? "<li>error one</li>" : "error one"); }

} // namespace

TEST(BuildScriptingExec, ExtendedErrorAnalysisDecidesRetriesAndSuccess)
{
	HkLateLinkOverride analysis("BuildScripting_GetExtendedErrors", BuildScripting_GetExtendedErrors, extendedErrorsHook);
	{
		ScriptRun r;
		gVerdict = 2;
		gAnalysed = 0;
		// The script asks for five tries, but a retry verdict lowers the limit to three, so the
		// analysis runs three times. The log's total follows the attempt, 2/2 and then 3/3, and
		// never shows the 5.
		r.file("main.script", "SYSTEM (NumTries 5) \"exit 1\"\n{\n\tCompileErrors 1\n}\n");
		r.start();
		EXPECT_EQ(r.runToEnd(), FAILED) << dump();
		EXPECT_EQ(gAnalysed, 3) << "a retryable error allows three tries at most";
		EXPECT_TRUE(r.logged("Got extended error message <<linker busy>>, that is a RETRY error, so retrying compile"));
		EXPECT_TRUE(r.logged("... retrying 2/2"));
		EXPECT_TRUE(r.logged("... retrying 3/3"));
	}
	{
		ScriptRun r;
		gVerdict = 0;
		// The command exits with 7, which would fail the step by itself. The verdict 0 from the
		// analysis turns it into a success.
		r.file("main.script", "SYSTEM \"echo 100% done & exit 7\"\n"
							  "{\n\tCompileErrors 1\n\tVariableForSystemResult RC\n\tVariableForEscapedSystemOutput ESC\n}\n");
		r.start();
		EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure() << dump();
		EXPECT_EQ(r.var("$RC$"), "7") << "the variable gets the value before the analysis changes it";
		EXPECT_EQ(r.var("$ESC$").find("100\\p done "), 0u) << r.var("$ESC$") << " (the escaped form of a percent sign)";
	}
}

TEST(BuildScriptingExec, EmailStepsWriteTheirBodyFiles)
{
	HkLateLinkOverride mail("BuildScripting_SendEmail", BuildScripting_SendEmail, mailHook);
	HkLateLinkOverride errors("BuildScriptingAppendErrorsToEstring", BuildScriptingAppendErrorsToEstring, errorsHook);
	ScriptRun r;
	r.file("main.script", "SENDEMAIL \"a@x.invalid|plain|a < b | c\"\n"
						  "SENDEMAIL_WITH_ERRORS \"a@x.invalid|html|a < b\"\n");
	r.start();
	// One tick sends only the first mail, so its body can be checked before the second mail
	// overwrites the globals.
	BuildScripting_Tick(r.c);
	EXPECT_FALSE(gMailHtml);
	EXPECT_EQ(gMailBody, "a < b | c") << "the body is everything after the second bar";
	EXPECT_EQ(r.runToEnd(), SUCCEEDED) << r.failure();
	EXPECT_TRUE(gMailHtml);
	// The mail with errors is HTML: the script's "<" is escaped, and the error list is then added
	// with its tags unescaped. The plain mail above keeps its "<" as written.
	EXPECT_EQ(gMailBody, "a &lt; b<li>error one</li>");
}

TEST(BuildScriptingExec, QueriesOnTheContextTree)
{
	// Builds a running context by hand, with one WAIT step at include depth 2, and links it to its
	// parent both ways. A detached context goes into the parent's other list, and the queries must
	// search both.
	auto make = [](const char *name, BuildScriptingContext *parent, bool detached) {
		BuildScriptingContext *c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
		estrCopy2(&c->ContextName, name);
		c->ScriptState = RUNNING;
		c->Parent = parent;
		if (parent)
			eaPush(detached ? &parent->DetachedChildren : &parent->Children, c);
		BuildScriptCommand *step = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
		step->Command = WAIT;
		step->IncludeDepth = 2;
		eaPush(&c->commandList.Command, step);
		return c;
	};
	BuildScriptingContext *root = make("Root", nullptr, false);
	BuildScriptingContext *a = make("A", root, false);
	BuildScriptingContext *b = make("B", a, true);
	BuildScriptingContext *other = make("Other", root, true);
	b->commandList.Command[0]->IsExpectingCBComments = 1;
	b->commandList.Command[0]->ResetTimeoutOnAnyUpdate = 1;
	b->CurForDepth = 1;
	b->TimeEnteredState = 0;

	EXPECT_STREQ(BuildScripting_GetFullContextName(root), "");
	// The root's name is left out of full names, so B under A is "A/B" and the root itself is the
	// empty string.
	EXPECT_STREQ(BuildScripting_GetFullContextName(b), "A/B");
	EXPECT_EQ(BuildScripting_FindContextByName(root, "b"), b);
	EXPECT_EQ(BuildScripting_FindContextByName(root, "OTHER"), other);
	EXPECT_EQ(BuildScripting_FindContextByName(root, "nobody"), nullptr);
	EXPECT_EQ(BuildScripting_FindContextExpectingCBComments(root), b);
	// The step's include depth of 2 plus one open FOR loop gives 3. Once the context is no longer
	// running it has no current step, and the depth is 0.
	EXPECT_EQ(BuildScripting_GetCurStepDepth(b), 3);
	b->ScriptState = SUCCEEDED;
	EXPECT_EQ(BuildScripting_GetCurStepDepth(b), 0);
	EXPECT_EQ(BuildScripting_FindContextExpectingCBComments(root), nullptr);
	b->ScriptState = RUNNING;
	BuildScripting_ResetTimeoutIfRequested(b);
	EXPECT_GT(b->TimeEnteredState, 0) << "the step's clock restarts";
	a->TimeEnteredState = 0;
	BuildScripting_ResetTimeoutIfRequested(a);
	EXPECT_EQ(a->TimeEnteredState, 0) << "only a step that asks for it";
	StructDestroy(parse_BuildScriptingContext, root);
}
