// Build-script records: commands read from script text (the words after the
// keyword, the bracketed field list, its syntax errors), the context
// registry and stack, step descriptions, and the search for a running
// non-interruptible descendant.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "BuildScripting.h"
#include "BuildScripting_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "textparser.h"
#include "textparserread.h"

namespace {

// Reads short scripts through the struct parser and checks the command records they give, then
// calls the context functions on records built by hand. The parsing tests get a new list from one
// helper and destroy it with the same parse table. The context registry and stack outlive a test,
// so the test that uses them resets them before and after. The descendant search works on a small
// tree whose parent and child links the test sets itself.
BuildScriptCommandList *readScript(const char *text)
{
	BuildScriptCommandList *list = (BuildScriptCommandList *)StructCreate(parse_BuildScriptCommandList);
	ParserReadTextWithFileName(text, "test.script", parse_BuildScriptCommandList, list, 0);
	return list;
}

} // namespace

TEST(BuildScripting, CommandsFromScriptText)
{
	// Six keywords give six records. The braced block belongs to the SYSTEM line before it, so
	// SubType and If land in c[5] instead of starting a new command.
	BuildScriptCommandList *list = readScript("REM\n"
											  "SYSTEM \"build.bat\"\n"
											  "SYSTEM (NumTries 2) \"build.bat\"\n"
											  "SET x=1\n"
											  "WAIT 5\n"
											  "SYSTEM (FailureTime 600 NumTries 3) \"make all\"\n"
											  "{\n"
											  "\tSubType IGNORERESULT\n"
											  "\tIf \"$X$ = 1\"\n"
											  "}\n");
	// Stops the test on a wrong count, since the checks below index up to c[5].
	ASSERT_EQ(eaSize(&list->Command), 6);
	BuildScriptCommand **c = list->Command;
	EXPECT_EQ(c[0]->Command, COMMENT) << "REM is a name of COMMENT";
	EXPECT_EQ(c[0]->ScriptString, nullptr);
	EXPECT_EQ(c[1]->Command, SYSTEM);
	EXPECT_STREQ(c[1]->ScriptString, "build.bat");
	// No bracketed list was given, so these are the defaults: one try, a FailureTime of 120 and an
	// IfIndex of -1.
	EXPECT_EQ(c[1]->NumTries, 1);
	EXPECT_EQ(c[1]->FailureTime, 120);
	EXPECT_EQ(c[1]->IfIndex, -1);
	EXPECT_STREQ(c[2]->ScriptString, "build.bat");
	EXPECT_EQ(c[2]->NumTries, 2);
	// SET is another name of SETVARIABLE, and its unquoted argument is stored just as a quoted one
	// is.
	EXPECT_EQ(c[3]->Command, SETVARIABLE);
	EXPECT_STREQ(c[3]->ScriptString, "x=1");
	EXPECT_EQ(c[4]->Command, WAIT);
	EXPECT_STREQ(c[4]->ScriptString, "5");
	EXPECT_EQ(c[5]->FailureTime, 600);
	EXPECT_EQ(c[5]->NumTries, 3);
	EXPECT_STREQ(c[5]->ScriptString, "make all");
	EXPECT_EQ(c[5]->SubType, IGNORERESULT);
	EXPECT_STREQ(c[5]->IfExpression, "$X$ = 1");
	EXPECT_EQ(eaSize(&c[5]->InternalStrs), 0) << "consumed after reading";
	EXPECT_GT(c[5]->LineNum, 0);
	StructDestroy(parse_BuildScriptCommandList, list);
}

TEST(BuildScripting, BadArgumentListsAreReportedAndChangeNothing)
{
	// Three ways to get the list wrong: a field without a value, a pair without brackets, and a
	// field the record does not have.
	struct {
		const char *text;
		const char *message;
	} cases[] = {
		{"SYSTEM (FailureTime) \"x\"\n", "Invalid argument syntax"},
		{"SYSTEM FailureTime 600 \"x\"\n", "Invalid argument syntax"},
		{"SYSTEM (NoSuchField 3) \"x\"\n", "Invalid arguments... can't set field \"NoSuchField\" to value \"3\""},
	};
	for (const auto &c : cases) {
		// A new recorder for each case, so that a message raised by an earlier case can't satisfy
		// this one.
		HkAssertRecorder rec;
		BuildScriptCommandList *list = readScript(c.text);
		ASSERT_EQ(eaSize(&list->Command), 1) << c.text;
		// 120 is the default, so the 600 of the second case must not have been stored. The command
		// still keeps its quoted text.
		EXPECT_EQ(list->Command[0]->FailureTime, 120) << c.text;
		EXPECT_STREQ(list->Command[0]->ScriptString, "x") << c.text;
		bool seen = false;
		for (int i = 0; i < rec.count(); i++)
			if (strstr(rec.at(i).text, c.message))
				seen = true;
		EXPECT_TRUE(seen) << c.text;
		StructDestroy(parse_BuildScriptCommandList, list);
	}
	// CompileErrors marks the step's extended error type.
	BuildScriptCommandList *list = readScript("SYSTEM (CompileErrors 1) \"cl\"\n");
	EXPECT_STREQ(list->Command[0]->ExtendedErrorType, "COMPILE");
	StructDestroy(parse_BuildScriptCommandList, list);
}

TEST(BuildScripting, RegistryStackAndDescriptions)
{
	BuildScripting_ResetForTest();
	BuildScriptingContext *root = BuildScripting_CreateRootContext();
	ASSERT_NE(root, nullptr);
	EXPECT_STREQ(root->ContextName, "Root");
	EXPECT_EQ(BuildScripting_GetRootContext(), root);
	EXPECT_TRUE(BuildScripting_IsRootContext(root));
	EXPECT_EQ(BuildScripting_GetState(root), INACTIVE);
	{
		// Each misuse below raises an assertion and still returns: the second create gives back
		// the existing root, while pop and get on an empty stack give null.
		HkAssertRecorder rec;
		EXPECT_EQ(BuildScripting_CreateRootContext(), root);
		EXPECT_TRUE(rec.raised("!spRootContext", "Can't create root scripting context twice"));
		EXPECT_EQ(BuildScripting_PopCurExecutingContext(), nullptr);
		EXPECT_TRUE(rec.raised("0", "Trying to pop cur executing context when it doesn't exist"));
		EXPECT_EQ(BuildScripting_GetCurExecutingContext(), nullptr);
		EXPECT_TRUE(rec.raised("0", "Trying to get cur executing context when it doesn't exist"));
	}
	BuildScripting_PushCurExecutingContext(root);
	EXPECT_EQ(BuildScripting_GetCurExecutingContext(), root);
	EXPECT_EQ(BuildScripting_PopCurExecutingContext(), root);

	// Descriptions: a FOR over a 300-character list is cut at 256 and "...".
	BuildScriptCommand *cmd = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
	char *text = NULL;
	cmd->Command = FOR;
	// Descriptions are built from ScriptString_Use, so the test fills that field and leaves
	// ScriptString alone.
	estrCopy2(&cmd->ScriptString_Use, std::string(300, 'a').c_str());
	BuildScripting_DescribeCommand(&text, cmd);
	EXPECT_EQ(std::string(text), "FOR (" + std::string(256, 'a') + "...)");
	cmd->Command = WAIT_FOR_DETACHED_CHILDREN;
	// With an empty string this command is described as ALL, where ENDIF below gets no brackets at
	// all.
	estrClear(&cmd->ScriptString_Use);
	BuildScripting_DescribeCommand(&text, cmd);
	EXPECT_STREQ(text, "WAIT_FOR_DETACHED_CHILDREN (ALL)");
	cmd->Command = ENDIF;
	BuildScripting_DescribeCommand(&text, cmd);
	EXPECT_STREQ(text, "ENDIF");
	// The buffer still holds ENDIF from the call before, which shows that this command writes
	// nothing to it.
	cmd->Command = SENDEMAIL_WITH_ERRORS;
	BuildScripting_DescribeCommand(&text, cmd);
	EXPECT_STREQ(text, "ENDIF") << "left as it was";
	cmd->Command = SETVARIABLE;
	estrCopy2(&cmd->ScriptString_Use, "a=b");
	estrCopy2(&cmd->DisplayString_Use, "Setting a");
	// The root's list holds cmd from here on, so the test does not destroy it separately.
	eaPush(&root->commandList.Command, cmd);
	root->ScriptState = RUNNING;
	// Has to run before the step text is read: it builds the text from the command, its script
	// string and its display string.
	BuildScripting_SetCurStepStrings(root);
	EXPECT_STREQ(BuildScripting_GetCurStepText(root), "SETVARIABLE (a=b) (Setting a)");
	EXPECT_FALSE(BuildScripting_CurStepIsControllerStyle(root));
	cmd->SubType = CONTROLLER_STYLE;
	EXPECT_TRUE(BuildScripting_CurStepIsControllerStyle(root));
	BuildScripting_ExtendCurStepFailureTime(root, 30);
	// The extension is added to the default: 120 + 30 = 150.
	EXPECT_EQ(cmd->FailureTime, 150);
	estrDestroy(&text);
	BuildScripting_ResetForTest();
	EXPECT_EQ(BuildScripting_GetRootContext(), nullptr);
}

TEST(BuildScripting, FindsARunningNonInterruptibleDescendant)
{
	auto make = [](const char *name, int state, int flags) {
		BuildScriptingContext *c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
		estrCopy2(&c->ContextName, name);
		c->ScriptState = state;
		c->ChildBehaviorFlags = flags;
		return c;
	};
	// The root is itself running and non-interruptible, so a search that tested its starting point
	// would wrongly succeed on it.
	BuildScriptingContext *root = make("Root", RUNNING, NON_INTERRUPTIBLE);
	BuildScriptingContext *child = make("child", RUNNING, 0);
	BuildScriptingContext *grand = make("grand", RUNNING, NON_INTERRUPTIBLE);
	BuildScriptingContext *done = make("done", SUCCEEDED, NON_INTERRUPTIBLE);
	const char *name = NULL;
	EXPECT_FALSE(BuildScripting_FindRunningNonInterruptibleChild(root, &name)) << "the context itself is not tested";
	eaPush(&root->Children, child);
	child->Parent = root;
	eaPush(&child->Children, done);
	done->Parent = child;
	// Neither descendant meets both conditions: child is running but has no flag, and done has the
	// flag but has already succeeded.
	EXPECT_FALSE(BuildScripting_FindRunningNonInterruptibleChild(root, &name));
	// Linked through DetachedChildren and two levels down, so the search must recurse and look at
	// both child arrays.
	eaPush(&child->DetachedChildren, grand);
	grand->Parent = child;
	ASSERT_TRUE(BuildScripting_FindRunningNonInterruptibleChild(root, &name));
	EXPECT_STREQ(name, "grand") << "a detached grandchild";
	EXPECT_FALSE(BuildScripting_IsRootContext(grand));
	StructDestroy(parse_BuildScriptingContext, root);
}
