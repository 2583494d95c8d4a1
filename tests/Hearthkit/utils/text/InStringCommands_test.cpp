// In-string commands: the filters, EXPAND and IF, nesting and re-expansion,
// custom commands and the callbacks, the commands that need trusted text
// (files, programs, the command system), malformed texts, and texts whose
// commands reproduce themselves.
#include "hk_test.h"

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "InStringCommands.h"
#include "earray.h"
#include "estring.h"
#include "expressionfunc.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"

namespace {

// Registered during static initialisation but run by the framework once before the first test, so
// the tests can use earrays straight away.
struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The framework takes ownership of the environment and deletes it, so nothing here may free it.
// The constant exists so that the registration runs as an initialiser.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

// What the callbacks record for one run. Its address travels as the user pointer, and each
// callback casts it back to this type.
struct Seen {
	std::vector<std::string> errors;
	int replacements = 0;
	// Negative means never stop. With 2, the second replacement is the one refused.
	int stopAfter = -1;
	std::string lastCondition;
};

void onError(const char *message, void *user) { ((Seen *)user)->errors.push_back(message); }

// Counts first and compares afterwards, so the refused replacement is included in the count: with
// stopAfter 2 the calls return true (1 < 2), then false.
bool onReplaced(char **text, void *user)
{
	Seen *s = (Seen *)user;
	s->replacements++;
	return s->stopAfter < 0 || s->replacements < s->stopAfter;
}

// Conditions are integers here (the expression language decides them in a
// program).
bool onCondition(const char *cond, void *user)
{
	((Seen *)user)->lastCondition = cond;
	return atoi(cond) != 0;
}

struct Result {
	int rc;
	std::string text;
	Seen seen;
};

// Runs one text with recording callbacks wherever the caller left one null. The callbacks come by
// value, so these defaults don't reach the caller's struct, though a customCommands array is still
// the caller's to destroy. Trusted text stays off unless the caller sets it.
Result process(const char *text, InStringCommandsCallbacks cb = {})
{
	Result r;
	if (!cb.reportError)
		cb.reportError = onError;
	if (!cb.afterReplacement)
		cb.afterReplacement = onReplaced;
	if (!cb.evaluateCondition)
		cb.evaluateCondition = onCondition;
	char *s = NULL;
	estrCopy2(&s, text);
	r.rc = inStringCommandsProcess(&s, &cb, &r.seen);
	// A null estring stands for empty text; building a std::string from a null pointer would be
	// undefined.
	r.text = s ? s : "";
	estrDestroy(&s);
	return r;
}

TEST(InStringCommands, FiltersExpandAndConditions)
{
	// The result code is the number of replacements, or -1 on an error. In the nested EXPAND row
	// the inner command first gives a_b, then the list a_b,c is repeated around "!" as a_b!c!,
	// which makes 2.
	struct Case {
		const char *text;
		const char *expected;
		int rc;
	};
	// clang-format off
	const Case cases[] = {
		{ "plain", "plain", 0 },
		{ "a{{ALPHANUM x-y z}}b", "ax_y_zb", 1 },
		{ "{{alphanum ok9}}", "ok9", 1 },
		{ "{{STRIPNEWLINES a\r\nb\nc}}", "abc", 1 },
		{ "{{SUPERESCAPE a b}}", "a_b", 1 },
		{ "{{EXPAND <[[1,2,3]]>}}", "<1><2><3>", 1 },
		{ "{{EXPAND -[[ a , b ]]-}}", "-a--b-", 1 },
		{ "{{EXPAND ([[x\ny]])}}", "(x)(y)", 1 },
		{ "{{EXPAND <[[ \t ]]>}}", "", 1 },
		{ "{{EXPAND <[[]]>}}", "", 1 },
		{ "{{EXPAND [[a]]x]]}}", "a]]x", 1 },
		{ "{{IF ((1)) yes}}", " yes", 1 },
		{ "{{IF ((0)) yes}}", "", 1 },
		{ "{{IF\r\n\t((2)) a)) b}}", " b", 1 },
		{ "{{ALPHANUM a{{STRIPNEWLINES b}}}}", "ab", 2 },
		{ "{{EXPAND [[{{ALPHANUM a.b}},c]]!}}", "a_b!c!", 2 },
		{ "<{{IF ((1)){{ALPHANUM q}}}}>", "<q>", 2 },
		{ "{{a}}", "{{a}}", -1 },
	};
	// clang-format on
	for (const Case &c : cases) {
		Result r = process(c.text);
		EXPECT_EQ(r.rc, c.rc) << c.text;
		// Rows that expect -1 check the code alone; their expected text is not compared.
		if (c.rc >= 0) {
			EXPECT_EQ(r.text, c.expected) << c.text;
			// The streamed part is evaluated only when the check fails, so errors[0] is not
			// touched while the list is empty.
			EXPECT_TRUE(r.seen.errors.empty()) << c.text << ": " << r.seen.errors[0];
			EXPECT_EQ(r.seen.replacements, c.rc) << c.text;
		}
	}
}

bool echoTwice(const char *arg, char **out, void *)
{
	estrConcatf(out, "%s%s", arg, arg);
	return true;
}

// On a false return, the text put in the output becomes the reported error instead of a
// replacement.
bool refuse(const char *arg, char **out, void *)
{
	estrConcatf(out, "refused %s", arg);
	return false;
}

bool wrap(const char *arg, char **out, void *)
{
	estrConcatf(out, "{{ALPHANUM %s}}", arg);
	return true;
}

bool reproduce(const char *arg, char **out, void *)
{
	estrAppend2(out, "{{AGAIN}}");
	return true;
}

TEST(InStringCommands, CustomCommandsAndReexpansion)
{
	// The name is matched without regard to case and the argument starts right after it. "TWICE "
	// includes its blank, so the argument is "ab"; "NO" has none, so the argument is " way" and
	// the error has two blanks.
	InStringCommand twice = {"TWICE ", echoTwice}, no = {"NO", refuse}, again = {"AGAIN", reproduce}, wrapper = {"WRAP ", wrap};
	InStringCommandsCallbacks cb = {};
	// The array holds addresses of locals, so they must outlive each call that uses it.
	eaPush(&cb.customCommands, &twice);
	eaPush(&cb.customCommands, &no);
	eaPush(&cb.customCommands, &again);
	eaPush(&cb.customCommands, &wrapper);
	{
		Result r = process("[{{twice ab}}]", cb);
		EXPECT_EQ(r.rc, 1);
		EXPECT_EQ(r.text, "[abab]");
	}
	{
		// An output holding a command is expanded by the next pass.
		Result r = process("<{{WRAP a-b}}>", cb);
		EXPECT_EQ(r.rc, 2);
		EXPECT_EQ(r.text, "<a_b>");
	}
	{
		Result r = process("x{{ALPHANUM .}}{{NO way}}", cb);
		EXPECT_EQ(r.rc, -1);
		// The rightmost command runs first. NO fails before ALPHANUM is reached, so the text is
		// unchanged.
		EXPECT_EQ(r.text, "x{{ALPHANUM .}}{{NO way}}");
		ASSERT_EQ(r.seen.errors.size(), 1u);
		EXPECT_EQ(r.seen.errors[0], "refused  way");
	}
	{
		// A command that reproduces itself ends at the replacement budget.
		Result r = process("<{{AGAIN}}>", cb);
		EXPECT_EQ(r.rc, -1);
		EXPECT_EQ(r.text, "<{{AGAIN}}>");
		EXPECT_EQ(r.seen.replacements, INSTRINGCOMMANDS_MAX_REPLACEMENTS);
		ASSERT_EQ(r.seen.errors.size(), 1u);
		EXPECT_NE(r.seen.errors[0].find("More than 10000 in-string commands replaced"), std::string::npos);
	}
	eaDestroy(&cb.customCommands);
}

TEST(InStringCommands, ErrorsEndTheProcessing)
{
	struct Case {
		const char *text;
		const char *error;
		const char *left; // the text after the error
	};
	// clang-format off
	const Case cases[] = {
		{ "x{{", "Malformed {{ command in string x{{", "x{{" },
		{ "{{ALPHANUM a}}{{ b", "Malformed {{ command in string {{ALPHANUM a}}{{ b", "{{ALPHANUM a}}{{ b" },
		{ "{{ALPHANUM a}} {{bogus thing}}", "Unknown InStringCommand bogus thing", "{{ALPHANUM a}} {{bogus thing}}" },
		{ "{{EXPAND <1,2>}}", "Badly formated {{EXPAND command in string {{EXPAND <1,2>}}", "{{EXPAND <1,2>}}" },
		{ "{{IF (1) x}}", "Badly formatted {{IF command in string {{IF (1) x}}", "{{IF (1) x}}" },
		{ "{{IF ((1) x}}", "Badly formatted {{IF command in string {{IF ((1) x}}", "{{IF ((1) x}}" },
		{ "{{ALPHANUM {{b}}", "Unknown InStringCommand b", "{{ALPHANUM {{b}}" },
	};
	// clang-format on
	for (const Case &c : cases) {
		Result r = process(c.text);
		EXPECT_EQ(r.rc, -1) << c.text;
		ASSERT_EQ(r.seen.errors.size(), 1u) << c.text;
		EXPECT_EQ(r.seen.errors[0], c.error);
		(void)c.left;
	}
	// Replacements made before the error stay.
	Result r = process("{{ALPHANUM a-b}}{{bogus}}");
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.text, "{{ALPHANUM a-b}}{{bogus}}");
	// The same two commands swapped: ALPHANUM is now rightmost, is replaced first, and its result
	// survives the failure of the other.
	r = process("{{bogus}}{{ALPHANUM a-b}}");
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.text, "{{bogus}}a_b");
	// A failing after-replacement callback stops at once.
	InStringCommandsCallbacks cb = {};
	Result stopped;
	{
		char *s = NULL;
		estrCopy2(&s, "{{ALPHANUM a}}{{ALPHANUM b}}{{ALPHANUM c}}");
		cb.reportError = onError;
		cb.afterReplacement = onReplaced;
		// Called directly because process() makes its own record, with no way to preset stopAfter.
		stopped.seen.stopAfter = 2;
		stopped.rc = inStringCommandsProcess(&s, &cb, &stopped.seen);
		EXPECT_EQ(stopped.rc, -1);
		// From the right, c and then b are replaced. The callback refuses after b is already in
		// the text, so b stays replaced and a is never reached.
		EXPECT_STREQ(s, "{{ALPHANUM a}}bc");
		ASSERT_EQ(stopped.seen.errors.size(), 1u);
		EXPECT_EQ(stopped.seen.errors[0], "Failed during postReplacment CB");
		estrDestroy(&s);
	}
	// No callbacks at all: nothing is reported, the count still tells.
	char *s = NULL;
	estrCopy2(&s, "{{ALPHANUM a b}}");
	EXPECT_EQ(inStringCommandsProcess(&s, NULL, NULL), 1);
	EXPECT_STREQ(s, "a_b");
	estrCopy2(&s, "{{nope}}");
	EXPECT_EQ(inStringCommandsProcess(&s, NULL, NULL), -1);
	estrDestroy(&s);
}

// Read by findInDir in place of its user argument, so it must be set before a lookup.
std::string gDir;

// Only missing.txt counts as not found. Other names get a path without a check that the file
// exists, which lets gone.txt reach the loading step.
bool findInDir(const char *name, char *path, void *)
{
	const std::string &dir = gDir;
	if (!strcmp(name, "missing.txt"))
		return false;
	snprintf(path, 260, "%s/%s", dir.c_str(), name);
	return true;
}

TEST(InStringCommands, TrustedCommands)
{
	// Files and programs are refused in untrusted text.
	for (const char *text : {"{{LOADFILE a.txt}}", "{{SYSCMDOUTPUT echo hi}}", "{{SYSCMDRETVAL exit 3}}",
			 "{{COMMAND help}}"}) {
		Result r = process(text);
		EXPECT_EQ(r.rc, -1) << text;
		EXPECT_EQ(r.text, text);
		ASSERT_EQ(r.seen.errors.size(), 1u) << text;
		EXPECT_NE(r.seen.errors[0].find("is only run in trusted text"), std::string::npos) << text;
	}
	std::string root = hkTestFolder("isc");
	// Drops the last character, since each path below adds its own slash.
	root.pop_back();
	gDir = root;
	// The explicit length keeps the NUL and what follows: 19 characters, the NUL and 4 of "tail"
	// make 24. Without it the string would end at the NUL.
	ASSERT_TRUE(hkWriteBytes(root + "/part.txt", std::string("one{{ALPHANUM a.b}}\0tail", 24)));
	ASSERT_TRUE(hkWriteBytes(root + "/self.txt", "<{{LOADFILE " + root + "/self.txt}}>"));
	InStringCommandsCallbacks cb = {};
	cb.bTrustedText = true;
	cb.reportError = onError;
	char *s = NULL;
	// The contents up to the first NUL, expanded again.
	Seen seen;
	estrCopy2(&s, "[{{LOADFILE part.txt}}]");
	cb.findFile = findInDir;
	EXPECT_EQ(inStringCommandsProcess(&s, &cb, &seen), 2);
	EXPECT_STREQ(s, "[onea_b]");
	estrCopy2(&s, "[{{LOADFILE missing.txt}}]");
	EXPECT_EQ(inStringCommandsProcess(&s, &cb, &seen), -1);
	estrCopy2(&s, "[{{LOADFILE gone.txt}}]");
	// A path that was found but has no file behind it is no error: the notice becomes the
	// replacement text and counts as 1.
	EXPECT_EQ(inStringCommandsProcess(&s, &cb, &seen), 1);
	EXPECT_EQ(std::string(s), "[File " + root + "/gone.txt didn't exist\n]");
	// A file that loads itself ends at the budget instead of growing forever.
	cb.findFile = NULL;
	// With no findFile callback the full path is given, as it is inside self.txt.
	estrPrintf(&s, "{{LOADFILE %s/self.txt}}", root.c_str());
	EXPECT_EQ(inStringCommandsProcess(&s, &cb, &seen), -1);
	estrDestroy(&s);
	// One record serves all the calls above, so errors add up: missing.txt and the budget, none
	// for gone.txt.
	ASSERT_EQ(seen.errors.size(), 2u);
	EXPECT_EQ(seen.errors[0], "Couldn't find file missing.txt");
	EXPECT_NE(seen.errors[1].find("More than 10000"), std::string::npos);
	// RemoveDirectoryA removes only an empty folder, so the files go first.
	hkClearFolder(root + "/");
	RemoveDirectoryA(root.c_str());
}

TEST(InStringCommands, LongErrorsAndTheDefaultCondition)
{
	// Messages are cut to the 1024-byte buffer.
	std::string text = "{{" + std::string(3000, 'z') + "}}";
	Result r = process(text.c_str());
	EXPECT_EQ(r.rc, -1);
	ASSERT_EQ(r.seen.errors.size(), 1u);
	EXPECT_EQ(r.seen.errors[0].size(), 1023u);
	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// test.
	EXPECT_EQ(r.seen.errors[0].rfind("Unknown InStringCommand zzz", 0), 0u);
	// Without a condition callback the expression language decides, over
	// the "util" functions of its own table.
	HkAssertRecorder rec;
	char *s = NULL;
	estrCopy2(&s, "[{{IF ((0)) no}}]");
	EXPECT_EQ(inStringCommandsProcess(&s, NULL, NULL), 1);
	EXPECT_STREQ(s, "[]");
	estrDestroy(&s);
	ExprFuncTable *table = exprFuncTableGetByName("InStringCommands");
	ASSERT_NE(table, nullptr);
	EXPECT_TRUE(exprFuncTableHasTag(table, "util"));
	EXPECT_FALSE(inStringCommandsDefaultCondition("0"));
	EXPECT_TRUE(inStringCommandsDefaultCondition("StrLength(\"abc\") = 3 and 2 > 1"));
	estrCopy2(&s, "[{{IF ((1 + 1 = 2)) yes}}]");
	EXPECT_EQ(inStringCommandsProcess(&s, NULL, NULL), 1);
	EXPECT_STREQ(s, "[ yes]");
	estrDestroy(&s);
}

TEST(InStringCommands, RandomTextsEndCleanly)
{
	// A fixed seed gives the same texts on each run, so a failure can be repeated.
	std::mt19937 rng(136);
	const char *pieces[] = {"{{", "}}", "ALPHANUM ", "IF ((1))", "EXPAND ", "[[", "]]", ",", "x", " ", "\n",
		"STRIPNEWLINES ", "((", "))", "{", "}"};
	for (int round = 0; round < 3000; round++) {
		std::string text;
		// From 0 to 11 pieces, so the empty text is covered too.
		int n = (int)(rng() % 12);
		for (int i = 0; i < n; i++)
			text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
		Result r = process(text.c_str());
		ASSERT_GE(r.rc, -1) << text;
		if (r.rc >= 0) {
			// Success means no opening braces remain, including pairs formed by two single "{"
			// pieces; stray closing braces may stay.
			ASSERT_EQ(r.text.find("{{"), std::string::npos) << text;
		} else {
			ASSERT_EQ(r.seen.errors.size(), 1u) << text;
		}
	}
}

} // namespace
