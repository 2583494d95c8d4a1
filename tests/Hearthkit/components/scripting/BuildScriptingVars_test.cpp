// Build-script variables: the store's rules, the expansion of texts and step
// strings, the variable-setting text forms, variables files, export and
// import between contexts, the last-run file and the failure report.
#include "hk_test.h"

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "BuildScripting.h"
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

std::vector<std::string> gLog;
std::string gStatusDir;
char gStatusPath[300];

void logHook(BuildScriptingContext *context, bool highlighted, const char *text)
{
	(void)context;
	(void)highlighted;
	gLog.push_back(text);
}

char *statusHook(const char *shortName)
{
	snprintf(gStatusPath, sizeof(gStatusPath), "%s%s", gStatusDir.c_str(), shortName);
	return gStatusPath;
}

char *logLocationHook(BuildScriptingContext *context, const char *shortName)
{
	(void)context;
	return statusHook(shortName);
}

// A context with the host's hooks a test needs: its lines recorded, status
// and log files in gStatusDir.
struct Ctx {
	BuildScriptingContext *c;
	HkLateLinkOverride log{"BuildScriptingLogging", BuildScriptingLogging, logHook};
	HkLateLinkOverride status{"BuildScriptingGetStatusFileLocation", BuildScriptingGetStatusFileLocation, statusHook};
	HkLateLinkOverride logs{"BuildScriptingGetLogFileLocation", BuildScriptingGetLogFileLocation, logLocationHook};
	Ctx()
	{
		if (gStatusDir.empty())
			gStatusDir = hkTempDirUtf8();
		gLog.clear();
		c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
		estrCopy2(&c->ContextName, "Root");
		c->ScriptState = RUNNING;
	}
	~Ctx() { StructDestroy(parse_BuildScriptingContext, c); }
	void set(const char *name, const char *value) { BuildScripting_SetVariable(c, name, value, "test"); }
	std::string get(const char *name)
	{
		const char *v = nullptr;
		return BuildScripting_GetVariableRaw(c, name, &v, nullptr) ? (v ? v : "") : "<unset>";
	}
	std::string expand(const char *text, bool *ok = nullptr)
	{
		char *out = nullptr;
		bool r = BuildScripting_SubstituteVariables(c, text, &out);
		if (ok)
			*ok = r;
		std::string s = out ? out : "";
		estrDestroy(&out);
		return s;
	}
};

} // namespace

TEST(BuildScriptingVars, TheStoreFoldsCaseProtectsStartingVariablesAndTrims)
{
	Ctx x;
	BuildScripting_AddResettableStartingVariable(x.c, "RESETTABLE", "r0", "host");
	BuildScriptingVariable *starting = (BuildScriptingVariable *)StructCreate(parse_BuildScriptingVariable);
	starting->VarName = StructAllocString("$FIXED$");
	starting->VarValue = StructAllocString("f0");
	starting->Comment = StructAllocString("host");
	eaPush(&x.c->variables.StartingVariables, starting);
	BuildScripting_ResetVariables(x.c);

	EXPECT_TRUE(BuildScripting_VariableExists(x.c, "$BUILDSTARTTIME$"));
	std::string start = x.get("$BUILDSTARTTIME$");
	EXPECT_EQ(start.size(), 19u) << start; // year_month_day_hours_minutes_seconds
	EXPECT_EQ(x.get("$BUILDSTARTTIME_LABEL$").size(), 13u);
	EXPECT_NE(x.get("$LOCALHOST$"), "<unset>");
	EXPECT_NE(x.get("$LOCALHOSTNAME$"), "<unset>");
	EXPECT_EQ(x.c->NumStartingVariables, 5);

	x.set("$BUILDSTARTTIME$", "changed");
	x.set("$fixed$", "f1");
	x.set("$resettable$", "r1");
	EXPECT_EQ(x.get("$BUILDSTARTTIME$"), start);
	EXPECT_EQ(x.get("$FIXED$"), "f0");
	EXPECT_EQ(x.get("$RESETTABLE$"), "r1");

	x.set("$Mixed$", "one");
	x.set("$MIXED$", "  two \t");
	int n = eaSize(&x.c->variables.ScriptingVariables);
	EXPECT_STREQ(x.c->variables.ScriptingVariables[n - 1]->VarName, "$Mixed$") << "keeps its first spelling";
	EXPECT_EQ(x.get("$mixed$"), "two");
	BuildScripting_SetVariableEx(x.c, "$RAW$", "  kept  ", "test", true);
	EXPECT_EQ(x.get("$RAW$"), "  kept  ");

	EXPECT_EQ(x.c->ScriptState, RUNNING);
	x.set("$BAD-NAME$", "v");
	EXPECT_EQ(x.get("$BAD-NAME$"), "v") << "stored although illegal";
	EXPECT_EQ(x.c->ScriptState, FAILED);
	EXPECT_NE(std::string(x.c->FailureMessage).find("this contains illegal character -(45)"), std::string::npos);
}

TEST(BuildScriptingVars, RootVarIsTrueAndVarIsTrue)
{
	Ctx x;
	struct {
		const char *value;
		bool root, plain;
	} cases[] = {
		{"1", true, true}, {"0", false, false}, {"   ", false, true}, {"00", true, true}, {"yes", true, true},
	};
	for (const auto &t : cases) {
		BuildScripting_SetVariableEx(x.c, "$FLAG$", t.value, "test", true);
		EXPECT_EQ(BuildScripting_RootVarIsTrue(x.c, "FLAG"), t.root) << "'" << t.value << "'";
		EXPECT_EQ(BuildScripting_VarIsTrue(x.c, "FLAG"), t.plain) << "'" << t.value << "'";
	}
	EXPECT_FALSE(BuildScripting_RootVarIsTrue(x.c, "NOT_SET"));
}

TEST(BuildScriptingVars, ExpansionCases)
{
	struct {
		const char *text, *expected;
	} cases[] = {
		{"($A$)", "(hello world)"},
		{"$a$ and $b$", "hello world and world"},
		{"CHECK(B)", "1"},
		{"CHECK ( $B$ )", "1"},
		{"x CHECK\t(B) y", "x 1 y"},
		{"CHECK(UNSET)", "0"},
		{"CHECK(ZERO)", "0"},
		{"CHECK(BLANK)", "0"},
		{"CHECK(ZERO_BY_REF)", "0"},
		{"CHECK(TWO_ZEROS)", "1"},
		{"aCHECK(B)", "aCHECK(B)"},
		{"_CHECK(B)", "_CHECK(B)"},
		{"CHECK B", "CHECK B"},
		{"[$?B$]", "[world]"},
		{"[$?UNSET$]", "[]"},
		{"[$?OPT$]", "[world]"},
		{"[$?$]", "[$?$]"},
		{"100%s", "100%s"},
	};
	Ctx x;
	x.set("$A$", "hello $B$");
	x.set("$B$", "world");
	x.set("$ZERO$", "0");
	BuildScripting_SetVariableEx(x.c, "$BLANK$", "   ", "test", true);
	x.set("$ZERO_BY_REF$", "$ZERO$");
	x.set("$TWO_ZEROS$", "00");
	x.set("$OPT$", "$?B$");
	for (const auto &t : cases) {
		bool ok = false;
		EXPECT_EQ(x.expand(t.text, &ok), t.expected) << t.text;
		EXPECT_TRUE(ok) << t.text;
	}
	bool ok = true;
	x.expand("CHECK(B", &ok);
	EXPECT_FALSE(ok) << "a CHECK test without its closing bracket";
	EXPECT_EQ(x.c->ScriptState, RUNNING);
}

TEST(BuildScriptingVars, ASelfReferenceFailsInsteadOfRepeatingForever)
{
	Ctx x;
	x.set("$LOOP$", "[$LOOP$]");
	bool ok = true;
	x.expand("$LOOP$", &ok);
	EXPECT_FALSE(ok);
	EXPECT_EQ(x.c->ScriptState, FAILED);
	EXPECT_NE(std::string(x.c->FailureMessage).find("refer to each other without end"), std::string::npos);
}

TEST(BuildScriptingVars, StepStringsFailOnAnUnknownVariableUnlessTheStepIsSkipped)
{
	Ctx x;
	x.set("$KNOWN$", "k");
	BuildScriptCommand *cmd = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
	cmd->ScriptString = StructAllocString("$NOPE1$");
	cmd->DisplayString = StructAllocString("show $NOPE2$");
	cmd->IfExpression = StructAllocString("0");
	EXPECT_TRUE(BuildScripting_SubstituteCommandStrings(x.c, cmd));
	EXPECT_STREQ(cmd->ScriptString_Use, "$NOPE1$") << "a skipped step keeps its strings unexpanded";
	EXPECT_EQ(x.c->ScriptState, RUNNING);

	StructFreeString(cmd->IfExpression);
	cmd->IfExpression = NULL;
	EXPECT_FALSE(BuildScripting_SubstituteCommandStrings(x.c, cmd));
	EXPECT_EQ(x.c->ScriptState, FAILED);
	EXPECT_NE(std::string(x.c->FailureMessage)
				  .find("Found an extra $ in string \"show $NOPE2$\", presumed unknown variable"),
		std::string::npos)
		<< x.c->FailureMessage << " (the display string is checked first)";

	Ctx y;
	y.set("$DIR$", "c:\\work");
	StructDestroy(parse_BuildScriptCommand, cmd);
	cmd = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
	cmd->ScriptString = StructAllocString("cd $dir$");
	cmd->OutputFile = StructAllocString("$DIR$\\out.txt");
	EXPECT_TRUE(BuildScripting_SubstituteCommandStrings(y.c, cmd));
	EXPECT_STREQ(cmd->ScriptString_Use, "cd c:\\work");
	EXPECT_STREQ(cmd->OutputFile_Use, "c:\\work\\out.txt");
	StructDestroy(parse_BuildScriptCommand, cmd);
}

TEST(BuildScriptingVars, SettingStrings)
{
	struct {
		const char *text;
		bool raw, ok;
		const char *value; // of $X$ afterwards, null: unchanged
	} cases[] = {
		{"X = 1", false, true, "1"},
		{" X = 2", false, false, nullptr},
		{"X =", false, false, nullptr},
		{"X =", true, true, ""},
		{"X=  a b  ", true, true, "  a b  "},
		{"X = MATH(3+4)", false, true, "7"},
		{"X = math(2*5) ", false, true, "10"},
		{"X 3", false, false, nullptr},
	};
	for (const auto &t : cases) {
		Ctx x;
		x.set("$X$", "before");
		EXPECT_EQ(BuildScripting_SetVariableFromString(x.c, t.text, -1, t.raw, nullptr, "c"), t.ok) << t.text;
		EXPECT_EQ(x.get("$X$"), t.value ? t.value : "before") << t.text;
	}
	Ctx x;
	EXPECT_FALSE(BuildScripting_SetVariableFromString(x.c, "X = MATH(3+4", -1, false, nullptr, "c"));
	EXPECT_EQ(x.c->ScriptState, FAILED);
	EXPECT_NE(std::string(x.c->FailureMessage)
				  .find("Unable to parse SET MATH command X = MATH(3+4... format should be SET \"VARNAME = MATH(3+4)\""),
		std::string::npos);
}

TEST(BuildScriptingVars, ForItemsAndTheirCount)
{
	struct {
		const char *list;
		int count;
		std::vector<std::string> items;
	} cases[] = {
		{"a, b, c", 3, {"a", "b", "c"}},
		{"a,b,c,", 3, {"a", "b", "c"}},
		{"a,,c", 3, {"a", "", "c"}},
		{"a,b,c,  \n", 1, {"a,b,c,"}},
		{"x, y\nz\n", 2, {"x, y", "z"}},
	};
	for (const auto &t : cases) {
		Ctx x;
		BuildScriptCommand *cmd = (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand);
		cmd->Command = FOR;
		estrCopy2(&cmd->ScriptString_Use, (std::string("V = ") + t.list).c_str());
		std::string rest = t.list;
		estrCopy2(&cmd->ScriptString_Use, t.list);
		EXPECT_EQ(BuildScripting_CountForItems(cmd), t.count) << t.list;
		std::string text = std::string("V = ") + t.list;
		for (int i = 0; i < (int)t.items.size(); i++) {
			ASSERT_TRUE(BuildScripting_SetVariableFromString(x.c, text.c_str(), i, false, &cmd->BufferedFORTokens, "c"))
				<< t.list << " item " << i;
			EXPECT_EQ(x.get("$V$"), t.items[i]) << t.list << " item " << i;
		}
		StructDestroy(parse_BuildScriptCommand, cmd);
	}
	Ctx x;
	EXPECT_TRUE(BuildScripting_SetVariableFromString(x.c, "V = p, q", 1, false, nullptr, "c"));
	EXPECT_EQ(x.get("$V$"), "q");
	EXPECT_FALSE(BuildScripting_SetVariableFromString(x.c, "V = p, q", 2, false, nullptr, "c"));
}

TEST(BuildScriptingVars, MultipleVarsAndSubdividedStrings)
{
	Ctx x;
	char t1[] = "A, B = 1, 2";
	EXPECT_TRUE(BuildScripting_SetMultipleVars(x.c, t1, "c"));
	EXPECT_EQ(x.get("$A$"), "1");
	EXPECT_EQ(x.get("$B$"), "2");
	char t2[] = "$C$ D = 3 4";
	EXPECT_TRUE(BuildScripting_SetMultipleVars(x.c, t2, "c"));
	EXPECT_EQ(x.get("$D$"), "4");
	char t3[] = "E, F = 5";
	EXPECT_FALSE(BuildScripting_SetMultipleVars(x.c, t3, "c"));
	char t4[] = "E = 5 = 6";
	EXPECT_FALSE(BuildScripting_SetMultipleVars(x.c, t4, "c"));

	EXPECT_TRUE(BuildScripting_SubdivideStringIntoVars(x.c, "P1, P2, P3, -, left-right", "c"));
	EXPECT_EQ(x.get("$P1$"), "left");
	EXPECT_EQ(x.get("$P2$"), "right");
	EXPECT_EQ(x.get("$P3$"), "");
	EXPECT_TRUE(BuildScripting_SubdivideStringIntoVars(x.c, "Q1, Q2, xy, aXYb", "c")) << "the separator folds case";
	EXPECT_EQ(x.get("$Q2$"), "b");
	EXPECT_FALSE(BuildScripting_SubdivideStringIntoVars(x.c, "P1, P2, P3, -, a-b-c-d", "c"));
	EXPECT_EQ(x.get("$P1$"), "") << "all names stay empty";
	EXPECT_FALSE(BuildScripting_SubdivideStringIntoVars(x.c, "P1, -, a-b", "c"));
}

TEST(BuildScriptingVars, VariablesFiles)
{
	std::string dir = hkTestFolder("bsvars");
	hkWriteBytes(dir + "inner.txt", "INNER = from inner\n");
	hkWriteBytes(dir + "vars.txt", "# a comment\n"
								   "// another\n"
								   "\n"
								   "  ONE = 1\n"
								   "#include \"inner.txt\"\n"
								   "BLOCK\n"
								   "#BEGIN\n"
								   "  first line\n"
								   "\n"
								   "third line  \n"
								   "#END\n"
								   "AFTER = yes\n");
	hkWriteBytes(dir + "bad.txt", "GOOD = 1\nBLOCK\nno begin\nmore\n");
	hkWriteBytes(dir + "noend.txt", "BLOCK\n#BEGIN\nvalue\n");
	Ctx x;
	eaPush(&x.c->DefaultDirectories, StructAllocString(dir.c_str()));
	EXPECT_TRUE(BuildScripting_SetVariablesFromFile(x.c, "vars.txt", false, "file"));
	EXPECT_EQ(x.get("$ONE$"), "1");
	EXPECT_EQ(x.get("$INNER$"), "from inner");
	EXPECT_EQ(x.get("$BLOCK$"), "first line\n\nthird line");
	EXPECT_EQ(x.get("$AFTER$"), "yes");

	EXPECT_FALSE(BuildScripting_SetVariablesFromFile(x.c, "missing.txt", true, "file"));
	EXPECT_EQ(x.c->ScriptState, RUNNING) << "ignored when missing";

	struct {
		const char *file, *message;
	} failures[] = {
		{"missing.txt", "Couldn't find file missing.txt"},
		{"bad.txt", "Didn't find \\n#BEGIN\\n after variable name BLOCK"},
		{"noend.txt", "never found #END in after variable name BLOCK"},
	};
	for (const auto &f : failures) {
		Ctx y;
		eaPush(&y.c->DefaultDirectories, StructAllocString(dir.c_str()));
		EXPECT_FALSE(BuildScripting_SetVariablesFromFile(y.c, f.file, false, "file"));
		ASSERT_EQ(y.c->ScriptState, FAILED) << f.file;
		EXPECT_NE(std::string(y.c->FailureMessage).find(f.message), std::string::npos) << y.c->FailureMessage;
	}
}

TEST(BuildScriptingVars, ExportAndImportBetweenContexts)
{
	Ctx root, mid, leaf;
	mid.c->Parent = root.c;
	leaf.c->Parent = mid.c;
	estrCopy2(&leaf.c->ContextName, "leaf");
	leaf.set("$ONE$", "1");
	EXPECT_FALSE(BuildScripting_ExportVars(leaf.c, "ONE, TWO", false));
	EXPECT_EQ(mid.get("$ONE$"), "1") << "names before the failing one stay copied";
	EXPECT_EQ(leaf.c->ScriptState, FAILED);
	EXPECT_NE(std::string(leaf.c->FailureMessage).find("Trying to export vars to parent... TWO does not exist"),
		std::string::npos);
	const char *comment = nullptr;
	BuildScripting_GetVariableRaw(mid.c, "$ONE$", nullptr, &comment);
	EXPECT_STREQ(comment, "Exporting from scripting context leaf to its parent... set in this context because: test");

	leaf.c->ScriptState = RUNNING;
	leaf.set("$UP$", "top");
	EXPECT_TRUE(BuildScripting_ExportVars(leaf.c, "UP", true));
	EXPECT_EQ(root.get("$UP$"), "top");

	root.set("$DOWN$", "d");
	EXPECT_TRUE(BuildScripting_ImportVars(leaf.c, "DOWN LACKING", true));
	EXPECT_EQ(mid.get("$DOWN$"), "d");
	EXPECT_EQ(leaf.get("$DOWN$"), "d");
	EXPECT_EQ(leaf.get("$LACKING$"), "0");

	EXPECT_FALSE(BuildScripting_ImportVars(root.c, "DOWN", false));
	EXPECT_NE(std::string(root.c->FailureMessage).find("Can't import vars from parent... there is no parent!"),
		std::string::npos);
	mid.c->Parent = nullptr;
	leaf.c->Parent = nullptr;
}

TEST(BuildScriptingVars, LastRunVariablesAndListings)
{
	gStatusDir = hkTestFolder("bslastrun");
	HkLateLinkOverride status("BuildScriptingGetStatusFileLocation", BuildScriptingGetStatusFileLocation, statusHook);
	gLog.clear();
	EXPECT_STREQ(BuildScripting_GetLastRunVariable("KEPT"), "__UNDEFINED__") << "no file yet";
	{
		Ctx x;
		x.set("$KEPT$", "value 1");
		BuildScripting_WriteLastRunVars(x.c);
		char *listing = nullptr;
		BuildScripting_PrintVariables(x.c, &listing, true);
		EXPECT_STREQ(listing, "//test\n$KEPT$ = \"value 1\"\n\n");
		estrDestroy(&listing);
	}
	EXPECT_STREQ(BuildScripting_GetLastRunVariable("KEPT"), "value 1");
	EXPECT_STREQ(BuildScripting_GetLastRunVariable("$kept$"), "value 1");
	EXPECT_STREQ(BuildScripting_GetLastRunVariable("OTHER"), "__UNDEFINED__");
}

TEST(BuildScriptingVars, AFailureIsReportedOnceAndChildrenPrefixTheirLines)
{
	Ctx parent, child;
	child.c->Parent = parent.c;
	estrCopy2(&child.c->ContextName, "kid");
	estrCopy2(&child.c->CurStepString, "FAIL (x)");
	estrCopy2(&child.c->CurDisplayString, "disp");
	child.c->ChildBehaviorFlags = 0;
	BuildScripting_Failf(child.c, "%s", "100% broken");
	EXPECT_EQ(child.c->ScriptState, FAILED);
	EXPECT_STREQ(child.c->FailureMessage, "Build Scripting failed with message (100% broken) during step FAIL (x)(disp)");
	EXPECT_EQ(child.get("$FAILURESTRING$"), child.c->FailureMessage);
	EXPECT_EQ(parent.get("$FAILURESTRING$"), "<unset>");

	// While it waits for a non-interruptible child a context drops reports.
	BuildScriptingContext *grandchild = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	grandchild->ChildBehaviorFlags = NON_INTERRUPTIBLE;
	grandchild->ScriptState = RUNNING;
	estrCopy2(&grandchild->ContextName, "slow");
	eaPush(&parent.c->DetachedChildren, grandchild);
	BuildScripting_Fail(parent.c, true, "first");
	EXPECT_EQ(parent.c->ScriptState, RUNNING);
	EXPECT_TRUE(parent.c->InSpecialFailingModeWaitingForUninterruptibleChildContexts);
	BuildScripting_Fail(parent.c, false, "second");
	EXPECT_STREQ(parent.c->FailureMessage,
		"Build Scripting failed with message (first) during script startup (or some other time with no current step)");
	EXPECT_EQ(gLog.back(), "Context has failed... BUT we must wait for uninterruptible child slow (and possibly others) to complete");
	child.c->Parent = nullptr;
}

namespace {

struct SentMail {
	bool html = false;
	std::vector<std::string> to;
	std::string bodyFile, subject;
	int count = 0;
} gMail;

void sendHook(bool withErrors, char **recipients, const char *bodyFile, const char *subject)
{
	gMail.html = withErrors;
	gMail.to.assign(recipients, recipients + eaSize(&recipients));
	gMail.bodyFile = bodyFile;
	gMail.subject = subject;
	gMail.count++;
}

void errorsHook(char **estr, bool html) { estrAppend2(estr, html ? "<b>gathered</b>" : "gathered"); }

} // namespace

TEST(BuildScriptingVars, TheRootsResultMailAndAutoLog)
{
	gStatusDir = hkTestFolder("bsmail");
	Ctx x;
	HkLateLinkOverride send("BuildScripting_SendEmail", BuildScripting_SendEmail, sendHook);
	HkLateLinkOverride errors("BuildScriptingAppendErrorsToEstring", BuildScriptingAppendErrorsToEstring, errorsHook);
	gMail = SentMail();
	BuildScripting_DoAutoEmail(x.c, "S");
	EXPECT_EQ(gMail.count, 0) << "the variables are missing";

	x.set("$AUTOEMAIL_S_RECIPIENTS$", "a@x.invalid; b@x.invalid;A@x.invalid");
	x.set("$AUTOEMAIL_S_SUBJECTLINE$", "Build $WHAT$");
	x.set("$AUTOEMAIL_S_BODY$", "all good");
	x.set("$WHAT$", "42");
	x.set("$AUTOEMAIL_HTML$", "0");
	BuildScripting_DoAutoEmail(x.c, "S");
	ASSERT_EQ(gMail.count, 1);
	EXPECT_FALSE(gMail.html);
	ASSERT_EQ(gMail.to.size(), 2u) << "distinct addresses, compared without regard to case";
	EXPECT_STRCASEEQ(gMail.to[0].c_str(), "a@x.invalid"); // pooled: the first spelling interned wins
	EXPECT_STRCASEEQ(gMail.to[1].c_str(), "b@x.invalid");
	EXPECT_EQ(gMail.subject, "Build 42");
	EXPECT_EQ(gMail.bodyFile, gStatusDir + "autoEmail.txt");
	EXPECT_EQ(hkReadWholeFile(gMail.bodyFile.c_str()), "all goodgathered");
	x.set("$AUTOEMAIL_HTML$", "1");
	BuildScripting_DoAutoEmail(x.c, "S");
	EXPECT_TRUE(gMail.html);
	EXPECT_EQ(gMail.bodyFile, gStatusDir + "autoemail.html");

	std::string old;
	for (int i = 1; i <= 600; i++)
		old += "old " + std::to_string(i) + "\n";
	std::string log = gStatusDir + "auto.log";
	hkWriteBytes(log, old);
	x.set("$AUTOLOG_F_FILENAME$", log.c_str());
	x.set("$AUTOLOG_F_BODY$", "newest entry");
	BuildScripting_DoAutoLogging(x.c, "F");
	std::string text = hkReadWholeFile(log.c_str());
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.back(), '\0') << "the text ends with one zero byte";
	text.pop_back();
	EXPECT_EQ(text.find("newest entry\nold 1\n"), 0u);
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 499) << "500 lines remain";
	EXPECT_EQ(text.substr(text.size() - 7), "old 499");
	BuildScripting_DoAutoLogging(x.c, "F");
	text = hkReadWholeFile(log.c_str());
	EXPECT_EQ(text.find("newest entry\nnewest entry\nold 1\n"), 0u) << "the zero byte of the last entry is not kept";
}
