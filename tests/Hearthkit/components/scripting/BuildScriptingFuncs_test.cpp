// Build-script expression functions and library commands: the text
// commands' cases, the long-term variables across calls, the running time,
// the functions inside conditions and the commands run from a script.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>

#include "BuildScripting.h"
#include "BuildScriptingExec.h"
#include "BuildScriptingFuncs.h"
#include "BuildScriptingVars.h"
#include "BuildScripting_h_ast.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_tempfiles.h"
#include "textparser.h"
#include "timing.h"
#include "trivia.h"
#include "triviafile.h"


namespace {

std::string gDir;
char gPath[400];

char *statusHook(const char *shortName)
{
	snprintf(gPath, sizeof(gPath), "%s%s", gDir.c_str(), shortName);
	return gPath;
}

char *logHook(BuildScriptingContext *context, const char *shortName)
{
	(void)context;
	return statusHook(shortName);
}

} // namespace

TEST(BuildScriptingFuncs, TextCommands)
{
	struct {
		std::string got, expected;
	} cases[] = {
		{bscmdTruncateStringAtSubstr("abcXYZdef", "xyz"), "abc"},
		{bscmdTruncateStringAtSubstr("abcXYZdef", "q"), ""},
		{bscmdTruncateStringAfterSubstr("a/b/c", "/"), "c"},
		{bscmdTruncateStringAfterSubstr("a/b/c", "q"), "a/b/c"},
		{bscmdRemoveSubstrings("one-TWO-two", "two"), "one--"},
		{bscmdNormalizeList("b\\x,A\r\nc"), "A, b/x, c"},
		{bscmdNormalizeList(" , z , ,y"), "y, z"},
		{bscmdNormalizeListBackslashes("b/x,A"), "A, b\\x"},
		{bscmdRemoveItemsMatchingSubstrs("alpha, beta,gamma, delta", "ET, mm"), "alpha, delta"},
		{bscmdGetWordAfterWord("revision 42 done", "REVISION", "none"), "42"},
		{bscmdGetWordAfterWord("revision 42 done", "done", "none"), "none"},
		{bscmdGetWordAfterWord("a,,b\tc", "b", "none"), "c"},
		{BuildScripting_RunningTimeText(3661), "1 Hour, 1 Minute, 1 Second"},
		{BuildScripting_RunningTimeText(59), "59 Seconds"},
		{BuildScripting_RunningTimeText(7320), "2 Hours, 2 Minutes, 0 Seconds"},
	};
	for (const auto &t : cases)
		EXPECT_EQ(t.got, t.expected);
}

TEST(BuildScriptingFuncs, FileCommands)
{
	gDir = hkTestFolder("bsfuncs");
	CreateDirectoryA((gDir + "x").c_str(), NULL);
	hkWriteBytes(gDir + "x/a.txt", "a");
	hkWriteBytes(gDir + "x/b.log", "b");
	EXPECT_STREQ(bscmdFilesAllExistInDir(gDir.c_str(), ".txt", "a, b"), "Files that didn't exist: b");
	EXPECT_STREQ(bscmdFilesAllExistInDir(gDir.c_str(), ".TXT", "A a"), "0");

	hkWriteBytes(gDir + "merge.txt", "U  one\n  C  two  \nc three\nCx four\n\n");
	EXPECT_STREQ(bscmdCheckSVNMergeOutputForConflicts((gDir + "merge.txt").c_str()), " C  two   c three   ");
	EXPECT_STREQ(bscmdCheckSVNMergeOutputForConflicts((gDir + "none.txt").c_str()), " ");
	hkWriteBytes(gDir + "count.txt", "a\\b\nplain\nc\\d\\e\n");
	EXPECT_STREQ(bscmdGetSVNCountFromFile((gDir + "count.txt").c_str()), "2");
	EXPECT_STREQ(bscmdGetSVNCountFromFile((gDir + "none.txt").c_str()), "0");
	EXPECT_STREQ(bscmdGetTriviaFromFile((gDir + "none.txt").c_str(), "key"), "FileNotFound");
	TriviaList *trivia = triviaListCreate();
	triviaListPrintf(trivia, "Branch", "%s", "12");
	triviaListPrintf(trivia, "Empty", "%s", "");
	ASSERT_TRUE(triviaListWriteToFile(trivia, (gDir + "trivia.txt").c_str()));
	triviaListDestroy(&trivia);
	EXPECT_STREQ(bscmdGetTriviaFromFile((gDir + "trivia.txt").c_str(), "Branch"), "12");
	EXPECT_STREQ(bscmdGetTriviaFromFile((gDir + "trivia.txt").c_str(), "Empty"), "ValueNotFound");
	EXPECT_STREQ(bscmdGetTriviaFromFile((gDir + "trivia.txt").c_str(), "Missing"), "ValueNotFound");

	HkLateLinkOverride status("BuildScriptingGetStatusFileLocation", BuildScriptingGetStatusFileLocation, statusHook);
	EXPECT_STREQ(bscmdGetLongTermVariable("Counter"), "0");
	bscmdSetLongTermVariable("Counter", "5");
	bscmdSetLongTermVariable("Other", "x y");
	bscmdSetLongTermVariable("COUNTER", "6");
	EXPECT_STREQ(bscmdGetLongTermVariable("counter"), "6");
	EXPECT_STREQ(bscmdGetLongTermVariable("Other"), "x y");
	EXPECT_TRUE(hkPathExists(gDir + "LongTermVars.txt"));
}

TEST(BuildScriptingFuncs, ExpressionFunctionsInConditions)
{
	gDir = hkTestFolder("bsexpr");
	hkWriteBytes(gDir + "f256.bin", std::string(256, 'x'));
	std::string file = gDir + "f256.bin";
	std::string stamp = bscmdGetCurTivvoDateString();
	struct {
		std::string expr;
		bool truth;
	} cases[] = {
		{"FILE_SIZE(\"" + file + "\") = 256", true},
		{"FILE_EXISTS(\"" + file + "\")", true},
		{"FILE_EXISTS(\"" + gDir + "missing\")", false},
		{"DIR_EXISTS(\"" + gDir + "\")", true},
		{"STRING_IS_EMPTY(\"  \")", true},
		{"STRING_IS_EMPTY(\" x \")", false},
		{"XBOX_IS_READY()", false},
		{"XBOX_FILE_SIZE(\"" + file + "\") = 0", true},
		{"TIVVO_TIME_MINUTES_OLD(\"" + stamp + "\") < 2", true},
		{"HOUR_OF_DAY() < 24", true},
	};
	BuildScriptingContext *c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	c->ScriptState = RUNNING;
	for (const auto &t : cases)
		EXPECT_EQ(BuildScripting_ExpressionIsTrue(t.expr.c_str(), c), t.truth) << t.expr;
	EXPECT_EQ(c->ScriptState, RUNNING);
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(BuildScripting_ExpressionIsTrue("DEFINED(\"X\")", c));
		EXPECT_TRUE(rec.contains("DEFINED is deprecated, use CHECK instead"));
	}
	StructDestroy(parse_BuildScriptingContext, c);
}

TEST(BuildScriptingFuncs, ScriptsRunLibraryCommands)
{
	gDir = hkTestFolder("bscmds");
	HkLateLinkOverride status("BuildScriptingGetStatusFileLocation", BuildScriptingGetStatusFileLocation, statusHook);
	HkLateLinkOverride logs("BuildScriptingGetLogFileLocation", BuildScriptingGetLogFileLocation, logHook);
	hkWriteBytes(gDir + "main.script",
		"EXECUTE_COMMAND \"SetLongTermVariable LastBuild 77\"\n"
		"SET \"WORD = {{COMMAND TRUNCATE_STRING_AT_SUBSTR 12xyz XYZ}}\"\n"
		"SET \"LAST = {{COMMAND GetLongTermVariable LastBuild}}\"\n"
		"EXECUTE_COMMAND \"NoSuchCommandAnywhere 1\"\n");
	BuildScriptingContext *c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	estrCopy2(&c->ContextName, "Root");
	char **dirs = nullptr;
	eaPush(&dirs, (char *)gDir.c_str());
	BuildScripting_StartScript(c, "main.script", 0, dirs);
	eaDestroy(&dirs);
	for (int i = 0; i < 100 && c->ScriptState == RUNNING; i++)
		BuildScripting_Tick(c);
	const char *value = nullptr;
	EXPECT_TRUE(BuildScripting_GetVariableRaw(c, "$WORD$", &value, nullptr));
	EXPECT_STREQ(value, "12");
	EXPECT_TRUE(BuildScripting_GetVariableRaw(c, "$LAST$", &value, nullptr));
	EXPECT_STREQ(value, "77");
	EXPECT_EQ(c->ScriptState, FAILED);
	EXPECT_NE(std::string(c->FailureMessage).find("Couldn't EXECUTE_COMMAND NoSuchCommandAnywhere 1"), std::string::npos)
		<< c->FailureMessage;
	StructDestroy(parse_BuildScriptingContext, c);
}
