// The early and normal command-line passes, "cmdline.txt", the command-line
// file, the "CommandLine" trivia and the splitters, over hand-registered
// commands of the public and early lists.
#include <windows.h>

#include "hk_test.h"
#include "hk_printcapture.h"

#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "autorun.h"
#include "cmdline.h"
#include "NameList.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"
#include "trivia.h"

#include <string.h>

#include <random>
#include <string>
#include <vector>

// Sends argument vectors, command-line texts and small files through the command-line passes and
// splitters, and checks what comes out: handler calls in gCalls, console text in gPrinted, alerts
// in an HkAssertRecorder, bound variables and the CommandLine trivia. A global environment
// registers the hand-made records once, before the first test, and CmdLinePass resets the shared
// state around each of its tests. The early pass runs commands of gEarlyCmdList and gets no
// program name; the normal pass skips the first argument and runs those of gGlobalCmdList.
void CLDupTest(int iIgnored);

namespace {

std::vector<std::string> gCalls; // "name arg ..." per handler call
// Handler of the hand-made records. It turns a call into one string, such as "tLogin 5 [hunter2]",
// with brackets around texts so that blanks and empty words can be seen.
void record(Cmd *cmd, CmdContext *context)
{
	std::string s = cmd->name;
	char buf[64];
	for (int i = 0; i < cmd->num_args; i++) {
		const MultiVal &v = context->args[i];
		if (cmd->data[i].type == MULTI_INT) {
			// A 64-bit number needs at most 20 characters, so with the blank and the terminator it
			// fits the buffer easily.
			quick_sprintf(buf, sizeof(buf), " %I64d", v.intval);
			s += buf;
		} else if (cmd->data[i].type == MULTI_STRING)
			s += std::string(" [") + (v.str ? v.str : "(null)") + "]";
	}
	gCalls.push_back(s);
}

int gFlag;
int gPid;

// A type of 0 leaves a slot unused. num_args stays 0 here, so record relies on it being filled in
// before a call.
Cmd makeCmd(const char *name, uint32_t flags, int type0 = 0, int type1 = 0)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = 9;
	c.flags = flags;
	c.comment = "test";
	c.handler = record;
	c.data[0].type = type0;
	c.data[0].flags = CMDAF_FUNCTION_ARG;
	c.data[1].type = type1;
	c.data[1].flags = CMDAF_FUNCTION_ARG;
	return c;
}

Cmd gLang = makeCmd("tLang", CMDF_COMMANDLINE, MULTI_INT);
Cmd gText = makeCmd("tText", CMDF_COMMANDLINE, MULTI_STRING);
Cmd gPlain = makeCmd("tPlain", 0); // not a command-line command
Cmd gEarly = makeCmd("tEarly", CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE | CMDF_CMD_LINE_ONLY, MULTI_INT);
Cmd gSecret = makeCmd("tLogin", CMDF_COMMANDLINE, MULTI_INT, MULTI_STRING);
Cmd gFlagVar = makeCmd("tFlag", CMDF_COMMANDLINE | CMDF_QUERYABLE, MULTI_INT);
Cmd gPidVar = makeCmd("tPid", CMDF_COMMANDLINE | CMDF_QUERYABLE, MULTI_INT);
Cmd gPidAlias = makeCmd("tProcessId", CMDF_COMMANDLINE | CMDF_QUERYABLE, MULTI_INT);

struct Setup : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// Marks just the second argument of tLogin, so its number stays visible and its text is
		// hidden.
		gSecret.data[1].flags |= CMDAF_SECRET;
		// These three stand for variables: with no handler and no function-argument flag, the
		// parser stores the value at ptr. They set gFlag or gPid and leave no entry in gCalls.
		for (Cmd *var : {&gFlagVar, &gPidVar, &gPidAlias}) {
			var->handler = NULL;
			var->data[0].flags = 0;
			// tPid and tProcessId share gPid, two names for one variable.
			var->data[0].ptr = var == &gFlagVar ? &gFlag : &gPid;
			var->data[0].data_size = sizeof(int);
		}
		for (Cmd *c : {&gLang, &gText, &gPlain, &gSecret, &gFlagVar, &gPidVar, &gPidAlias})
			cmdListRegisterCmd(&gGlobalCmdList, c);
		cmdListRegisterCmd(&gEarlyCmdList, &gEarly);
	}
};
// Set up during static initialisation, before the tests start. GoogleTest owns the object from
// here on, so it is not deleted.
testing::Environment *const kSetup = testing::AddGlobalTestEnvironment(new Setup);

class CmdLinePass : public testing::Test {
  protected:
	void SetUp() override
	{
		gCalls.clear();
		gPrinted.clear();
		printfSetHook(capturePrint);
		cmdSetPrintCommandLine(1);
		cmdSetCommandLineCommandsOnly(0);
		// A command line without options; tests that need more set their own.
		cmdLineSetForTest("prog.exe");
	}
	// Runs after a failed test as well, so the hook, the replaced command line and the print-only
	// mode do not leak into the next one.
	void TearDown() override
	{
		printfSetHook(nullptr);
		cmdLineSetForTest(nullptr);
		cmdLineSetCmdlineTxtForTest(nullptr);
		errorSetPrintOnlyMode(0);
	}
	// The defaults are those of the normal pass. Early runs pass 1 and 0, as their vector has no
	// program name to skip.
	static void run(std::vector<const char *> args, int early = 0, int skipFirst = 1)
	{
		cmdParseCommandLine((int)args.size(), const_cast<char **>(args.data()), early, skipFirst);
	}
	// Picks out the alerts, so that records of other kinds do not disturb the comparison.
	static std::vector<std::string> alerts(const HkAssertRecorder &rec)
	{
		std::vector<std::string> out;
		for (int i = 0; i < rec.count(); i++)
			if (rec.at(i).kind == HK_RAISED_ALERT)
				out.push_back(rec.at(i).msg);
		return out;
	}
	using Calls = std::vector<std::string>;
};

void writeFile(const char *name, const std::string &text)
{
	// Binary mode keeps the line ends exactly as the test wrote them.
	FileWrapper *f = x_fopen(name, "wb");
	ASSERT_TRUE(f);
	x_fwrite(text.data(), 1, text.size(), f);
	x_fclose(f);
}

} // namespace

TEST_F(CmdLinePass, EachDashStartsACommandWithTheWordsAfterIt)
{
	HkAssertRecorder rec;
	// A plus and the byte 0x96, the en dash of the Windows code page, start a command just as a
	// minus does.
	run({"C:\\x\\prog.exe", "-tLang", "3", "-tPid", "1234", "\x96tLang", "4", "+tText", "hello"});
	// tPid is missing because it stores into gPid without a handler, yet the console text below
	// does list it.
	EXPECT_EQ(gCalls, (Calls{"tLang 3", "tLang 4", "tText [hello]"}));
	EXPECT_EQ(gPid, 1234);
	EXPECT_EQ(gPrinted, " tLang 3\n tPid 1234\n tLang 4\n tText hello\n");
	EXPECT_EQ(rec.count(), 0);
	// printCommandLine off: nothing printed.
	cmdSetPrintCommandLine(0);
	gPrinted.clear();
	run({"prog.exe", "-tLang", "5"});
	EXPECT_EQ(gPrinted, "");
}

TEST_F(CmdLinePass, PrefixesAndMissingWords)
{
	struct Case {
		std::vector<const char *> args;
		int flag;
	} cases[] = {
		{{"p", "-tFlag"}, 1}, // one word wanted, none given: "1"
		{{"p", "+tFlag"}, 1}, {{"p", "-tFlag", "0"}, 0},
		{{"p", "--tFlag"}, 0},                                               // the second dash reaches the parser: "0"
		{{"p", "-tFlag", "7"}, 7}, {{"p", "-tFlag", "-", "-tLang", "1"}, 1}, // a lone "-" is skipped
		{{"p", "-tFlag", "", "9"}, 1},                                       // an empty argument ends the words
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args[1]);
		// Neither 0 nor 1, so a case that stores nothing is told apart from one that stores
		// either.
		gFlag = 42;
		HkAssertRecorder rec;
		run(c.args);
		EXPECT_EQ(gFlag, c.flag);
	}
}

TEST_F(CmdLinePass, WordsWithBlanksOrCommasArriveWhole)
{
	// The four texts cover a blank, a comma, a word already in quotes and one whose quote is not
	// closed; the last is completed before it reaches the parser.
	run({"p", "-tText", "two words", "-tText", "a,b", "-tText", "\"al ready\"", "-tText", "\"half open"});
	EXPECT_EQ(gCalls, (Calls{"tText [two words]", "tText [a,b]", "tText [al ready]", "tText [half open]"}));
	EXPECT_EQ(gPrinted, " tText \"two words\"\n tText \"a,b\"\n tText \"al ready\"\n tText \"half open\"\n");
}

// A minus and a digit is a word: a negative number or an argument block at
// or above 2 GB ("-2147418112:412") stays with its command.
TEST_F(CmdLinePass, NegativeNumbersAreWords)
{
	HkAssertRecorder rec;
	run({"p", "-tText", "-2147418112:412", "-tLang", "-5", "-tPid", "-0"});
	EXPECT_EQ(gCalls, (Calls{"tText [-2147418112:412]", "tLang -5"}));
	EXPECT_EQ(gPid, 0);
	EXPECT_EQ(alerts(rec), Calls{});
}

TEST_F(CmdLinePass, UnknownCommandsAlertUnlessQuiet)
{
	HkAssertRecorder rec;
	// "stray" has no dash and gets the suggestion. The question mark silences the first unknown
	// command, the second is reported with the parser's message, and tText still runs after them.
	run({"p", "stray", "-?tNoSuch", "1", "-tNoSuch", "2", "-tText", "ok"});
	EXPECT_EQ(alerts(rec),
		(Calls{"Unrecognized command \"stray\" (did you mean \"-stray\"?)",
			"Unrecognized command: tNoSuch 2\nUnknown command \"tNoSuch\"."}));
	EXPECT_EQ(gCalls, Calls{"tText [ok]"});
	// The early pass says nothing about either.
	rec.clear();
	run({"-tNoSuch", "stray"}, 1, 0);
	EXPECT_EQ(rec.count(), 0);
	// Nor does a program whose error layer only prints.
	errorSetPrintOnlyMode(1);
	run({"p", "-tNoSuch", "stray"});
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(CmdLinePass, FailedCommandWithoutParserOutput)
{
	HkAssertRecorder rec;
	run({"p", "-%bad"}); // refused without a message
	// The parser left no text, so the alert has no second line such as the one tNoSuch gets.
	EXPECT_EQ(alerts(rec), Calls{"Unrecognized command: %bad"});
}

TEST_F(CmdLinePass, EarlyCommandsRunInTheEarlyPassOnly)
{
	HkAssertRecorder rec;
	std::vector<const char *> args = {"-tEarly", "7", "-tLang", "1", "-tText", "x"};
	run(args, 1, 0);
	EXPECT_EQ(gCalls, Calls{"tEarly 7"}); // public commands wait for the normal pass
	EXPECT_EQ(gPrinted, "");
	gCalls.clear();
	// The normal pass skips its first argument, so without a program name "-tEarly" would be lost
	// and 7 left as a stray word.
	args.insert(args.begin(), "prog.exe");
	run(args);
	EXPECT_EQ(gCalls, (Calls{"tLang 1", "tText [x]"}));
	// The normal pass lists tEarly without running it, and the early pass printed nothing, so each
	// command appears once.
	EXPECT_EQ(gPrinted, " tEarly 7\n tLang 1\n tText x\n");
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(CmdLinePass, OnlyCommandLineCommandsWhenRestricted)
{
	HkAssertRecorder rec;
	cmdSetCommandLineCommandsOnly(1);
	// tPlain was registered without CMDF_COMMANDLINE; the refusal does not stop the tLang that
	// follows.
	run({"p", "-tPlain", "-tLang", "2"});
	EXPECT_EQ(gCalls, Calls{"tLang 2"});
	std::vector<std::string> a = alerts(rec);
	ASSERT_EQ(a.size(), 1u);
	EXPECT_NE(a[0].find("Trying to execute non-command-line command <<tPlain>> on the command line"), std::string::npos)
		<< a[0];
	cmdSetCommandLineCommandsOnly(0);
	gCalls.clear();
	run({"p", "-tPlain"});
	EXPECT_EQ(gCalls, Calls{"tPlain"});
}

TEST_F(CmdLinePass, CmdlineTxtFirstLineComesFirst)
{
	// The program's path never becomes a word of the file's last command.
	writeFile("cmdline_test_cmdline.txt", "-tEarly 5 -tText notEarly \"-tEarly\" 6 -tEarly\r\n-tEarly 9\n");
	cmdLineSetCmdlineTxtForTest("cmdline_test_cmdline.txt");
	cmdLineSetForTest("prog.exe -tEarly 10 -tLang 1");
	cmdParseCmdlineTxt();
	// From the file come 5, then 6 for the quoted "-tEarly", which still starts a command, then 1
	// for the last one, which has no word. The command line adds 10. The 9 on the second line is
	// not read, and tText and tLang wait for the normal pass.
	EXPECT_EQ(gCalls, (Calls{"tEarly 5", "tEarly 6", "tEarly 1", "tEarly 10"}));
	// The trivia joins the file's line and the command line, without quotes and without the
	// program name.
	EXPECT_STREQ(triviaGetValue("CommandLine"), "-tEarly 5 -tText notEarly -tEarly 6 -tEarly -tEarly 10 -tLang 1");
	// No file: the command line alone.
	gCalls.clear();
	cmdLineSetCmdlineTxtForTest("cmdline_test_absent.txt");
	cmdParseCmdlineTxt();
	EXPECT_EQ(gCalls, Calls{"tEarly 10"});
	DeleteFileA("cmdline_test_cmdline.txt");
}

// Step 4 runs the pass put in at start-up: with none, no command runs; put
// back, the same file and command line run again.
TEST_F(CmdLinePass, StepFourRunsThePassPutIn)
{
	// Static, so the pointer handed over stays valid after this test ends.
	static const CmdParseStartupCalls program = {cmdLineReadCmdlineTxt, NameList_BuildCmdLists};
	writeFile("cmdline_test_step4.txt", "-tEarly 4\n");
	cmdLineSetCmdlineTxtForTest("cmdline_test_step4.txt");
	cmdLineSetForTest("prog.exe -tEarly 11");
	cmdParseSetStartupCalls(nullptr);
	cmdParseCmdlineTxt();
	// A non-fatal check on purpose matters here: after a mismatch the test still goes on to put
	// the pass back.
	EXPECT_EQ(gCalls, Calls{});
	// Other tests call cmdParseCmdlineTxt too and need the pass in place.
	cmdParseSetStartupCalls(&program);
	cmdParseCmdlineTxt();
	EXPECT_EQ(gCalls, (Calls{"tEarly 4", "tEarly 11"}));
	DeleteFileA("cmdline_test_step4.txt");
}

// The file named by -CommandLineFile joins both passes, line ends counting
// as blanks, and " -CLDupTest" ends it.
TEST_F(CmdLinePass, CommandLineFileJoinsBothPasses)
{
	writeFile("cmdline_test_file.txt", "-tEarly 3\r\n-tText \"from file\"\n-tLang 8\n");
	cmdLineSetForTest("prog.exe -CommandLineFile cmdline_test_file.txt -tLang 2");
	cmdLineSetCmdlineTxtForTest("cmdline_test_absent.txt");
	HkAssertRecorder rec;
	cmdParseCmdlineTxt();
	EXPECT_EQ(gCalls, Calls{"tEarly 3"});
	gCalls.clear();
	run({"prog.exe", "-CommandLineFile", "cmdline_test_file.txt", "-tLang", "2"});
	// The command line's own words come first and the file's after them; tEarly 3 already ran in
	// the early pass.
	EXPECT_EQ(gCalls, (Calls{"tLang 2", "tText [from file]", "tLang 8"}));
	EXPECT_EQ(alerts(rec), Calls{});
	EXPECT_NE(gPrinted.find(" CLDupTest\n"), std::string::npos) << gPrinted;
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	// A second normal pass over the file's text is a fault the once flag
	// catches (through the command once its wrapper exists).
	Cmd *dup = cmdListFindCmd(&gGlobalCmdList, "CLDupTest");
	ASSERT_TRUE(dup);
	// With a handler, the normal pass above has already called CLDupTest once through the file's
	// text, so one more pass is the second call. Without one, both calls are made by hand. Either
	// way exactly one assertion must result.
	if (dup->handler)
		run({"prog.exe"});
	else {
		CLDupTest(1);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
		CLDupTest(1);
	}
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_NE(strstr(rec.last().msg, "parsed twice"), nullptr) << rec.last().msg;
	DeleteFileA("cmdline_test_file.txt");
}

TEST_F(CmdLinePass, TriviaHidesTicketsAndSecretArguments)
{
	// After -AuthTicketNew the words 123 and 456 are hidden while a third, 789, stays; in the next
	// row x stays and 456 goes. For tLogin the "=" does not count as an argument, so the hidden
	// word is still the second one.
	struct Case {
		std::vector<const char *> args;
		int early;
		const char *trivia;
	} cases[] = {
		{{"prog.exe", "-AuthTicketNew", "123", "456", "-tLang", "3"}, 0,
			"prog.exe -AuthTicketNew <removed> <removed> -tLang 3"},
		// The early pass has no program name first.
		{{"-AuthTicketNew", "123", "456", "789"}, 1, "-AuthTicketNew <removed> <removed> 789"},
		{{"-authticketnew", "x", "456"}, 1, "-authticketnew x <removed>"},
		{{"prog.exe", "-tLogin", "5", "hunter2", "-tText", "plain"}, 0, "prog.exe -tLogin 5 <removed> -tText plain"},
		{{"prog.exe", "-tLogin", "=", "5", "two words"}, 0, "prog.exe -tLogin = 5 <removed>"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.trivia);
		run(c.args, c.early, !c.early);
		EXPECT_STREQ(triviaGetValue("CommandLine"), c.trivia);
	}
	// A vector that starts at 1 (a null program name).
	run({nullptr, "-tLang", "6"});
	EXPECT_STREQ(triviaGetValue("CommandLine"), "-tLang 6");
	EXPECT_EQ(gCalls.back(), "tLang 6");
	// The secret reaches its command, but neither the trivia nor the console.
	gCalls.clear();
	gPrinted.clear();
	run({"prog.exe", "-tLogin", "5", "hunter2"});
	EXPECT_EQ(gCalls, Calls{"tLogin 5 [hunter2]"});
	EXPECT_EQ(gPrinted, " tLogin 5 <removed>\n");
}

// The text a machine monitor is shown: the same words hidden, from one text.
TEST_F(CmdLinePass, ACommandLineTextHidesTheSameWords)
{
	struct Case {
		const char *text, *shown;
	} cases[] = {
		{"prog.exe -AuthTicketNew 123 456 -tLang 3", "prog.exe -AuthTicketNew <removed> <removed> -tLang 3"},
		{"prog.exe -tLogin 5 hunter2 -tText plain", "prog.exe -tLogin 5 <removed> -tText plain"},
		{"prog.exe -tLogin 5 \"two words\"", "prog.exe -tLogin 5 <removed>"},
		{"prog.exe", "prog.exe"},
		{"", ""},
	};
	for (const Case &c : cases) {
		char *shown = nullptr;
		// Creates the string in shown, which the test destroys. An empty input must give an empty
		// string, since a null would fail the comparison.
		cmdLineRemoveSecrets(c.text, &shown);
		EXPECT_STREQ(shown, c.shown) << c.text;
		estrDestroy(&shown);
	}
}

TEST(CmdLineSplit, CommandTexts)
{
	struct Case {
		// The first text is written as two literals because d is a hex digit, and "\x96d" would be
		// read as one longer escape.
		const char *text;
		// A dash before a digit stays a word, so "-e -5" gives "e -5". A doubled dash counts once,
		// and two lone dashes give two empty commands.
		std::vector<std::string> commands;
	} cases[] = {
		{"prog.exe -a 1 2 +b -?c x \x96"
		 "d -e -5 --f",
			{"a 1 2", "b", "c x", "d", "e -5", "f"}},
		{"  -wqArgs   -2147418112:412\t-x\r\n", {"wqArgs -2147418112:412", "x"}},
		{"no commands here", {}},
		{"", {}},
		{"- -", {"", ""}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char **commands = nullptr;
		cmdSplitCommandLine(c.text, &commands);
		std::vector<std::string> got(commands, commands + eaSize(&commands));
		EXPECT_EQ(got, c.commands);
		// Each string is allocated on its own, so they are freed one by one before the array.
		while (eaSize(&commands))
			hkFree(eaPop(&commands));
		eaDestroy(&commands);
	}
}

TEST(CmdLineSplit, Words)
{
	struct Case {
		const char *text;
		// Quotes stay on a word that needs them, such as "b c" or an empty one, and go from "ab".
		// A quote in the middle of a word does not hold a blank together, and an unclosed quote
		// yields no words at all, not even the a before it.
		std::vector<std::string> words;
	} cases[] = {
		{"a \"b c\" d", {"a", "\"b c\"", "d"}},
		{"\"\" x \"tab\there\"", {"\"\"", "x", "\"tab\there\""}},
		{"one\r\ntwo\nthree", {"one", "two", "three"}},
		{"x\"y z\"", {"x\"y", "z\""}},
		{"\"ab\"cd", {"ab", "cd"}},
		{"a \"unclosed b", {}},
		{"  \t ", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char **words = nullptr;
		cmdLineSplitWords(c.text, &words);
		std::vector<std::string> got(words, words + eaSize(&words));
		EXPECT_EQ(got, c.words);
		while (eaSize(&words))
			hkFree(eaPop(&words));
		eaDestroy(&words);
	}
}

// Bounded random argument vectors (fixed seed): quotes, 0x96, blanks,
// commas, empty and 64 KiB words, each word ending at a guard page. Both
// passes and the splitters run without an assertion or a fault.
TEST_F(CmdLinePass, RandomArgumentVectors)
{
	// The fixed seed makes each run produce the same vectors, so a failing round can be repeated.
	std::mt19937 rng(57);
	const char pieces[] = "-+?\x96\"\" ,=$%tLang tText tFlag tEarly AuthTicketNew 12 -3 \r\n\t<&&>";
	std::vector<HkGuardedBuffer<char> *> guards;
	HkAssertRecorder rec;
	for (int round = 0; round < 300; round++) {
		int n = (int)(rng() % 8);
		std::vector<std::string> texts;
		for (int i = 0; i < n; i++) {
			std::string w;
			int len = rng() % 50 == 0 ? 65536 : (int)(rng() % 12);
			// The index leaves out the array's terminator, so no word holds a zero byte and its C
			// string is as long as its std::string.
			for (int k = 0; k < len; k++)
				w += pieces[rng() % (sizeof(pieces) - 1)];
			// About a third of the words get a dash in front, so that more of them start commands.
			if (rng() % 3 == 0)
				w = (rng() % 2 ? "-t" : "-") + w;
			texts.push_back(w);
		}
		std::vector<char *> args;
		std::vector<std::vector<char>> heap;
		for (const std::string &t : texts) {
			if (t.size() + 1 <= 4096) {
				auto *g = new HkGuardedBuffer<char>;
				guards.push_back(g);
				// Places the word at the end of the buffer, so its terminator is the last byte
				// before the guard page and reading one byte further faults.
				char *p = g->tail((uint32_t)t.size() + 1);
				memcpy(p, t.c_str(), t.size() + 1);
				args.push_back(p);
			} else {
				// When heap grows, the inner vectors are moved and keep their buffers, so the
				// pointers already in args stay valid.
				heap.emplace_back(t.begin(), t.end());
				heap.back().push_back(0);
				args.push_back(heap.back().data());
			}
		}
		// Odd rounds take the early pass, and every third round skips the first argument, so both
		// passes meet both settings.
		cmdParseCommandLine((int)args.size(), args.data(), round % 2, round % 3 == 0);
		std::string joined;
		for (const std::string &t : texts)
			joined += t + " ";
		char **out = nullptr;
		cmdSplitCommandLine(joined.c_str(), &out);
		cmdLineSplitWords(joined.c_str(), &out);
		while (eaSize(&out))
			hkFree(eaPop(&out));
		eaDestroy(&out);
		// args points into these buffers, so they are released after the parsing is done.
		for (auto *g : guards)
			delete g;
		guards.clear();
		// Counts assertions alone, as random words naturally raise alerts; it stands after the
		// clean-up, so a stop here leaves nothing allocated by this round.
		ASSERT_EQ(rec.asserts(), 0) << "round " << round;
		rec.clear();
	}
}
