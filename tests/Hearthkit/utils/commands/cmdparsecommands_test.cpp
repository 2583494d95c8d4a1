// The command system's own commands: their records, command files, the
// per-frame queue, multiCommand, SuperEsc and BranchOnAutoInt, run through
// the command parser over hand-registered test commands.
#include <windows.h>

#include "hk_test.h"

#include "file.h"
#include "hk_printcapture.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdparsecommands.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "hearthkit.h"
#include "NameList.h"
#include "cmdparse_h_enums.h"
#include "quickprintf.h"
#include "timing.h"
#include "ThreadManager.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Entries stand in call order, so comparing the whole vector checks both which commands ran and in
// what sequence. Handlers append here, which is why a test that checks several cases clears it
// between them.
std::vector<std::string> gRuns; // "name[arg]@level" per call
// Scope guard that sends the library's prints to gPrinted while it lives. The destructor sets the
// hook to null instead of restoring an earlier one, so two of these must not be nested: the end of
// the inner one would also end the outer one's capture.
struct PrintCapture {
	PrintCapture()
	{
		// Cleared on construction and not on destruction, so each capture starts from nothing and
		// its text can still be read after the guard has gone.
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(nullptr); }
};

// Builds the entry from the command's record and from the context it was called with. "mark one"
// at level 9 gives "mark[one]@9", while a command without arguments, such as failMark, gives
// "failMark@9". A null string argument is recorded as empty brackets.
void recordRun(Cmd *cmd, CmdContext *context)
{
	std::string s = cmd->name;
	// num_args is tested first because addCmd does not set it: it fills data[0] and leaves the
	// counting to the command system. Without a counted string argument there is no bracket part.
	if (cmd->num_args && cmd->data[0].type == MULTI_STRING)
		s += std::string("[") + (context->args[0].str ? context->args[0].str : "") + "]";
	char buf[16];
	quick_sprintf(buf, sizeof(buf), "@%d", context->access_level);
	gRuns.push_back(s + buf);
}

// Writes its sentence into the output (a value for multiCommand).
void echoHandler(Cmd *cmd, CmdContext *context)
{
	// Recorded before the output is touched, so the run shows up in gRuns even when the caller
	// passed no output string.
	recordRun(cmd, context);
	if (context->output_msg)
		estrCopy2(context->output_msg, context->args[0].str ? context->args[0].str : "");
}

// Succeeds with an empty output. multiCommand has to treat that as a value of its own, one that
// matches an empty case but not "0".
void emptyHandler(Cmd *cmd, CmdContext *context)
{
	recordRun(cmd, context);
	if (context->output_msg)
		estrClear(context->output_msg);
}

// Fails with a text of its own.
void failHandler(Cmd *cmd, CmdContext *context)
{
	recordRun(cmd, context);
	if (context->output_msg)
		estrCopy2(context->output_msg, "failMark went wrong");
	// Clearing good_args is how a handler reports failure. The text alone does not do it:
	// echoHandler also writes output and still counts as succeeded.
	context->good_args = 0;
}

// Static storage, because the lists keep the pointer they are given: a lookup returns the address
// of the registered Cmd itself. A record on a test's stack would leave a dangling entry behind
// once the test returned.
Cmd gTestCmds[8];
int gIntVar;
// One byte wide on purpose. BranchOnAutoInt must read it at data_size 1, since a four-byte read
// would take in whatever lies next to it.
uint8_t gByteVar;
float gFloatVar;
Cmd gVarCmds[3];

// Registers a command with a handler and at most one string argument. With sentence set, the
// argument takes the rest of the line, spaces included; otherwise it is a single word. The name
// pointer is stored as it is, so it must outlive the command.
void addCmd(Cmd *c, const char *name, int level, CmdHandler handler, int stringArg, int sentence)
{
	memset(c, 0, sizeof(*c));
	c->name = name;
	c->access_level = level;
	c->handler = handler;
	if (stringArg) {
		c->data[0].name = "text";
		c->data[0].type = MULTI_STRING;
		c->data[0].data_size = -1;
		c->data[0].flags = CMDAF_FUNCTION_ARG | (sentence ? CMDAF_SENTENCE : 0);
	}
	cmdListRegisterCmd(&gGlobalCmdList, c);
}

// Registers a variable instead of a function: the handler stays null, and the parser reaches the
// value through ptr, using type and size to know how to read it. The variable must live as long as
// the list does.
void addVar(Cmd *c, const char *name, int type, void *ptr, int size)
{
	memset(c, 0, sizeof(*c));
	c->name = name;
	c->access_level = 0;
	c->flags = CMDF_QUERYABLE;
	c->data[0].type = type;
	c->data[0].ptr = ptr;
	c->data[0].data_size = size;
	cmdListRegisterCmd(&gGlobalCmdList, c);
}

// Called at the start of the tests in place of a gtest fixture. Clearing the runs and the
// per-frame queue happens on each call; registration happens once, because the commands stay in
// the global list for the rest of the process.
void setUp()
{
	static bool done = false;
	gRuns.clear();
	cmdOncePerFrameClearAll();
	if (done)
		return;
	done = true;
	// Autoruns go first, so the library's own commands are in place before the test commands are
	// added beside them.
	hearthkitDoAutoRuns();
	addCmd(&gTestCmds[0], "mark", 0, recordRun, 1, 0);
	addCmd(&gTestCmds[1], "mark10", 10, recordRun, 1, 0);
	addCmd(&gTestCmds[2], "echoVal", 0, echoHandler, 1, 1);
	addCmd(&gTestCmds[3], "echoEmpty", 0, emptyHandler, 0, 0);
	addCmd(&gTestCmds[4], "failMark", 0, failHandler, 0, 0);
	addCmd(&gTestCmds[5], "markSentence", 0, recordRun, 1, 1);
	addVar(&gVarCmds[0], "testIntVar", MULTI_INT, &gIntVar, 4);
	addVar(&gVarCmds[1], "testByteVar", MULTI_INT, &gByteVar, 1);
	addVar(&gVarCmds[2], "testFloatVar", MULTI_FLOAT, &gFloatVar, 4);
}

// Lets an expected result be written as a braced list of literals and compared with gRuns
// directly. The texts are copied, so a c_str() of a temporary may be passed within the same
// expression.
std::vector<std::string> runs(std::initializer_list<const char *> l)
{
	std::vector<std::string> v;
	for (const char *s : l)
		v.push_back(s);
	return v;
}

// A folder of command files, removed afterwards.
struct ScriptDir {
	std::string root;
	std::vector<std::string> files;
	ScriptDir()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		// The process id in the name keeps test processes that run at the same time out of each
		// other's folder.
		root = std::string(tmp) + "hk_cmdexec_" + std::to_string(GetCurrentProcessId());
		// exec repeats the name it was given in its failure text, so the tests build their paths
		// with one kind of slash and can compare that text character for character.
		for (char &c : root)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(root.c_str(), nullptr);
	}
	// Writes the bytes exactly as given, with no newline translation, so a test can mix "\r\n" and
	// "\n" in one file. An existing file is replaced. The returned full path is also remembered
	// for the destructor.
	std::string write(const char *name, const std::string &text)
	{
		std::string path = root + "/" + name;
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr);
		CloseHandle(h);
		files.push_back(path);
		return path;
	}
	~ScriptDir()
	{
		// Files go first, because RemoveDirectoryA fails on a folder that still holds something.
		for (const std::string &f : files)
			DeleteFileA(f.c_str());
		RemoveDirectoryA(root.c_str());
	}
};

// Runs one command line through the parser and returns whether it succeeded. The defaults stand
// for a level-9 caller typing into the console. out is overwritten on each call and becomes ""
// when the parser left no output, so text from an earlier call cannot leak into a later check.
bool parse(const std::string &text, std::string *out = nullptr, int level = 9,
	int how = CMD_CONTEXT_HOWCALLED_TILDE_WINDOW)
{
	char *o = NULL;
	int ok = CmdParseFunc(text.c_str(), &o, 0, level, how, NULL);
	if (out)
		*out = o ? o : "";
	// The output string belongs to this function once the call returns. It is freed here, after
	// the copy into out.
	estrDestroy(&o);
	return ok != 0;
}

} // namespace

// ---- The records ------------------------------------------------------------------

TEST(CmdBuiltins, RecordsAsRegistered)
{
	setUp();
	// One expected record per row. The flags are written as numbers and compared whole, so an
	// extra flag fails the row just as a lost one does.
	struct Row {
		const char *name;
		int level;
		uint32_t flags;
		const char *args; // "name:kind" per slot, "+" after a sentence
	};
	// clang-format off
	const Row rows[] = {
		{"exec", 9, 0x14, "filename:STR"},
		{"oncePerFrame", 9, 0, "cmdStr:STR+"},
		{"oncePerFrameCount", 9, 0, "count:INT cmdStr:STR+"},
		{"oncePerFrameClear", 9, 0, ""},
		{"delayedCmd", 9, 0, "sec:FLT cmdStr:STR+"},
		{"multiCommand", 9, 0, "pCommandString:STR+"},
		{"BanCommand", 9, 0x14, "pCommand:STR"},
		{"SuperEsc", 0, 0x14, "pCommandName:STR pSuperEscapedArg:STR"},
		{"EarlySuperEsc", 0, 0x1c, "pCommandName:STR pSuperEscapedArg:STR"},
		{"BranchOnAutoInt", 0, 0x1, "pchAutoIntName:STR cmdIfTrue:STR cmdIfFalse:STR"},
		{"CmdParseAllocPrintReport", 9, 0, ""},
		{"UseRealAccessLevelInUGC", 0, 0x14, "iSet:INT"},
		{"printCommandLine", 0, 0x1f, ":INT"},
		{"help_cmd", 0, 0x14, "pCommandName:STR"},
		{"CmdPrintInfo", 9, 0, "pCommandName:STR"},
		{"MakeCommandsForCSV", 9, 0, ""},
		{"ExportCSVCommandFile", 9, 0, ""},
	};
	// clang-format on
	// DisableAutoCompleteForCommand registers in a CLIENT only,
	// DontCheckAccessLevelForCommands in a GAMESERVER only.
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "DisableAutoCompleteForCommand"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&gEarlyCmdList, "DontCheckAccessLevelForCommands"), nullptr);
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		// A command marked for the early command line lives in a list of its own, so the row's own
		// flag decides where to look. With a wrong flag in the table the lookup itself fails.
		CmdList *list = (r.flags & CMDF_EARLY_CMD_LINE) ? &gEarlyCmdList : &gGlobalCmdList;
		Cmd *c = cmdListFindCmd(list, r.name);
		ASSERT_NE(c, nullptr);
		EXPECT_STREQ(c->name, r.name);
		EXPECT_EQ(c->access_level, r.level);
		EXPECT_EQ(c->flags, r.flags);
		// The argument slots are folded into one string so that a row can state them in one
		// literal. oncePerFrameCount gives "count:INT cmdStr:STR+"; a slot without a name gives
		// just ":INT", as for printCommandLine. A type outside the three known ones becomes ":?"
		// and matches no row.
		std::string args;
		for (int i = 0; i < c->num_args; i++) {
			const CmdArg &a = c->data[i];
			if (i)
				args += ' ';
			args += a.name ? a.name : "";
			args += a.type == MULTI_INT ? ":INT" : a.type == MULTI_FLOAT ? ":FLT" : a.type == MULTI_STRING ? ":STR" : ":?";
			if (a.flags & CMDAF_SENTENCE)
				args += '+';
		}
		EXPECT_EQ(args, r.args);
	}
}

// ---- exec ---------------------------------------------------------------------------

TEST(CmdBuiltins, ExecRunsLinesSkippingCommentsAndFallsBackToTxt)
{
	setUp();
	ScriptDir dir;
	// One file covers the line rules together: both line endings, leading spaces and tabs, the
	// three comment markers, empty lines, and a last line that has no newline. Three of its lines
	// should run.
	dir.write("script.txt", "mark one\r\n  \t mark two\n# mark no1\n; mark no2\n// mark no3\n\n\r\n\tmark three");
	std::string out;
	// The name is given without an extension, so this passes through the ".txt" fallback.
	EXPECT_TRUE(parse("exec " + dir.root + "/script", &out));
	EXPECT_EQ(gRuns, runs({"mark[one]@9", "mark[two]@9", "mark[three]@9"}));
	gRuns.clear();
	EXPECT_TRUE(parse("exec " + dir.root + "/SCRIPT.TXT", &out)) << "the name as given";
	EXPECT_EQ(gRuns.size(), 3u);

	// ".txt" is not added twice; a missing file fails with the name given.
	gRuns.clear();
	// The two missing names differ in whether ".txt" was typed. Each message must repeat the name
	// as typed, not the name that was tried last.
	EXPECT_FALSE(parse("exec " + dir.root + "/nothing.txt", &out));
	EXPECT_EQ(out, "Failed to load " + dir.root + "/nothing.txt");
	EXPECT_FALSE(parse("exec " + dir.root + "/nothing", &out));
	EXPECT_EQ(out, "Failed to load " + dir.root + "/nothing");
	EXPECT_TRUE(gRuns.empty());
}

TEST(CmdBuiltins, ExecCollectsFailuresAndRunsAtTheCallersLevel)
{
	setUp();
	ScriptDir dir;
	// Five lines of which three fail: failMark reports an error, noSuchCommand does not exist, and
	// mark10 is above the caller's level. "mark b" comes last to show that a failure does not stop
	// the file, although exec as a whole then returns failure.
	std::string path = dir.write("mixed.txt", "mark a\nfailMark\nnoSuchCommand\nmark10 high\nmark b\n");
	std::string out;
	EXPECT_FALSE(parse("exec " + path, &out, 9));
	// mark10 (level 10) is unknown to a level-9 caller: the file does not lift it.
	EXPECT_EQ(gRuns, runs({"mark[a]@9", "failMark@9", "mark[b]@9"}));
	std::vector<std::string> lines;
	// Splits on newlines and drops what follows the last one. Finding three lines therefore also
	// shows that each failure's text was ended by a newline.
	for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(out.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 3u) << out;
	EXPECT_EQ(lines[0], "failMark went wrong");
	EXPECT_NE(lines[1].find("noSuchCommand"), std::string::npos) << lines[1];
	EXPECT_NE(lines[2].find("mark10"), std::string::npos) << lines[2];

	gRuns.clear();
	std::string good = dir.write("good.txt", "mark a\nmark10 high\n");
	EXPECT_TRUE(parse("exec " + good, &out, 10, CMD_CONTEXT_HOWCALLED_COMMANDLINE));
	EXPECT_EQ(gRuns, runs({"mark[a]@10", "mark10[high]@10"}));

	// The context after the call: good flag, found command, second flags.
	CmdContext ctx;
	memset(&ctx, 0, sizeof(ctx));
	char *o = NULL;
	ctx.output_msg = &o;
	ctx.access_level = 9;
	// cmdExecFile is called directly here, so the test puts in place the context that a dispatched
	// exec would carry: itself as the found command and the good flag set. A failing file must
	// undo both.
	ctx.found_cmd = cmdListFindCmd(&gGlobalCmdList, "exec");
	ctx.good_args = 1;
	cmdExecFile(&ctx, path.c_str());
	EXPECT_EQ(ctx.good_args, 0);
	EXPECT_EQ(ctx.found_cmd, nullptr);
	EXPECT_EQ(ctx.flags2 & 0x3u, 0x3u);
	// The failing call cleared found_cmd, so it is set again before the second run. good_args is
	// left at 0 on purpose: the check for 1 then shows that a successful file sets the flag and
	// does not merely leave it alone.
	ctx.found_cmd = cmdListFindCmd(&gGlobalCmdList, "exec");
	ctx.flags2 = 0;
	// Level 10 is what lets the "mark10 high" line of good.txt be found; at 9 the same file would
	// fail.
	ctx.access_level = 10;
	cmdExecFile(&ctx, good.c_str());
	EXPECT_EQ(ctx.good_args, 1);
	EXPECT_NE(ctx.found_cmd, nullptr);
	EXPECT_EQ(ctx.flags2, 0x3u);
	estrDestroy(&o);
}

// ---- The per-frame queue -------------------------------------------------------------

namespace {
// One simulated frame: it moves the frame timestamp on, then makes a single pass over the queue.
// Delays are measured against that timestamp, so a test decides exactly when an entry falls due
// and needs no waiting.
void frame(uint64_t advance = 1)
{
	hearthkitFrameTimestamp += advance;
	cmdParseOncePerFrame();
}
} // namespace

TEST(CmdBuiltins, PerFrameCounts)
{
	setUp();
	EXPECT_TRUE(parse("oncePerFrameCount 3 mark three"));
	// A count of 0 still runs once, and a negative count runs on each frame until the queue is
	// cleared, as plain oncePerFrame does.
	EXPECT_TRUE(parse("oncePerFrameCount 0 mark zero"));
	EXPECT_TRUE(parse("oncePerFrameCount -2 mark ever"));
	EXPECT_TRUE(parse("oncePerFrame mark always"));
	EXPECT_EQ(cmdOncePerFrameCount(), 4);
	EXPECT_TRUE(gRuns.empty()) << "nothing runs before the next frame";
	frame();
	// From the last entry to the first.
	EXPECT_EQ(gRuns, runs({"mark[always]@9", "mark[ever]@9", "mark[zero]@9", "mark[three]@9"}));
	// Four more frames make five in all. The count of 3 is used up after the third and the count
	// of 0 after the first, while the two endless entries reach 5. That leaves 2 of the 4 entries
	// in the queue.
	frame();
	frame();
	frame();
	frame();
	int three = 0, zero = 0, ever = 0, always = 0;
	for (const std::string &r : gRuns) {
		three += r == "mark[three]@9";
		zero += r == "mark[zero]@9";
		ever += r == "mark[ever]@9";
		always += r == "mark[always]@9";
	}
	EXPECT_EQ(three, 3);
	EXPECT_EQ(zero, 1);
	EXPECT_EQ(ever, 5);
	EXPECT_EQ(always, 5);
	EXPECT_EQ(cmdOncePerFrameCount(), 2);
	EXPECT_TRUE(parse("oncePerFrameClear"));
	EXPECT_EQ(cmdOncePerFrameCount(), 0);
	gRuns.clear();
	frame();
	EXPECT_TRUE(gRuns.empty());
}

TEST(CmdBuiltins, PerFrameKeepsTheQueuersLevelAndDelays)
{
	setUp();
	// Queued by a level-9 caller: a level-10 command stays refused on the tick.
	EXPECT_TRUE(parse("oncePerFrameCount 1 mark10 x", nullptr, 9));
	// The same command is queued at both levels and only the level-10 entry runs. The count of 0
	// afterwards shows that the refused entry is spent as well and is not kept for another try.
	EXPECT_TRUE(parse("oncePerFrameCount 1 mark10 y", nullptr, 10));
	frame();
	EXPECT_EQ(gRuns, runs({"mark10[y]@10"}));
	EXPECT_EQ(cmdOncePerFrameCount(), 0);

	gRuns.clear();
	// The delay of 0.5 comes to 1500 timestamp units, or 3000 units to the second. At start + 1499
	// the entry must still wait; one unit more and it runs. The jump of 5000 afterwards shows that
	// it is gone and does not repeat.
	uint64_t start = hearthkitFrameTimestamp;
	EXPECT_TRUE(parse("delayedCmd 0.5 mark later"));
	frame(1499);
	EXPECT_TRUE(gRuns.empty()) << "1499 units after";
	frame(1);
	EXPECT_EQ(gRuns, runs({"mark[later]@9"}));
	EXPECT_EQ(hearthkitFrameTimestamp - start, 1500u);
	frame(5000);
	EXPECT_EQ(gRuns.size(), 1u) << "once";

	// A queued clear empties the queue in the middle of a walk.
	gRuns.clear();
	// The walk goes from the newest entry to the oldest, so "mark last" runs, the clear then
	// empties the queue, and "mark first" is never reached. The walk has to cope with the queue
	// shrinking to nothing underneath it.
	EXPECT_TRUE(parse("oncePerFrame mark first"));
	EXPECT_TRUE(parse("oncePerFrame oncePerFrameClear"));
	EXPECT_TRUE(parse("oncePerFrame mark last"));
	frame();
	EXPECT_EQ(gRuns, runs({"mark[last]@9"}));
	EXPECT_EQ(cmdOncePerFrameCount(), 0);

	// A command queued by a queued command waits for the next frame.
	EXPECT_TRUE(parse("oncePerFrameCount 1 oncePerFrameCount 1 mark next"));
	gRuns.clear();
	frame();
	EXPECT_TRUE(gRuns.empty());
	frame();
	EXPECT_EQ(gRuns, runs({"mark[next]@9"}));
}

TEST(CmdBuiltins, PerFrameRunsFromTheLibraryTick)
{
	// Goes through hearthkitOncePerFrame instead of calling the queue directly, which shows that
	// the library's tick drives it. Three ticks with a count of 2 must give exactly two runs.
	setUp();
	EXPECT_TRUE(parse("oncePerFrameCount 2 mark tick"));
	hearthkitOncePerFrame(0.01f, 1.0f);
	hearthkitOncePerFrame(0.01f, 1.0f);
	hearthkitOncePerFrame(0.01f, 1.0f);
	EXPECT_EQ(gRuns, runs({"mark[tick]@9", "mark[tick]@9"}));
}

// ---- multiCommand ---------------------------------------------------------------------

TEST(CmdBuiltins, MultiCommandValueRules)
{
	setUp();
	// Both sides are compared as numbers where they can be, else as text without regard to case.
	// An empty string equals just another empty string, not 0. The two large positive values that
	// differ by one both round to 9223372036854775808 as doubles, so they stay apart only if
	// compared as integers.
	struct Row {
		const char *first; // the command whose output is compared
		const char *value;
		bool matches;
	};
	// clang-format off
	const Row rows[] = {
		{"echoEmpty", "", true},
		{"echoEmpty", "0", false},
		{"echoVal 0", "", false},
		{"echoVal 2", "2", true},
		{"echoVal 2", "+2", true},
		{"echoVal 2", "02", true},
		{"echoVal 2", "2.0", true},
		{"echoVal 2.50", "2.5", true},
		{"echoVal 2", "3", false},
		{"echoVal 1e3", "1000", true},
		{"echoVal 0", "zero", true},      // a number against a text: the text reads as 0
		{"echoVal Yes", "yes", true},
		{"echoVal Yes", "no", false},
		{"echoVal 9223372036854775807", "9223372036854775806", false}, // as integers, not doubles
		{"echoVal 18446744073709551615", "9223372036854775807", false}, // beyond 64 bits: floats, not a saturated integer
		{"echoVal -18446744073709551615", "-1.8446744073709551615e19", true},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(std::string(r.first) + " vs [" + r.value + "]");
		gRuns.clear();
		PrintCapture cap;
		// For the row "echoVal 2" against "2.0" this becomes "echoVal 2 ## 2.0 # mark hit ##
		// default # mark miss": "##" separates the cases, and a single "#" separates a case's
		// value from its commands.
		std::string text = std::string(r.first) + " ## " + r.value + " # mark hit ## default # mark miss";
		EXPECT_TRUE(parse("multiCommand " + text));
		ASSERT_FALSE(gRuns.empty());
		// The first entry in gRuns is the compared command itself, so the outcome is read from the
		// last one.
		EXPECT_EQ(gRuns.back(), r.matches ? "mark[hit]@9" : "mark[miss]@9") << gPrinted;
	}
}

TEST(CmdBuiltins, MultiCommandConsoleTexts)
{
	setUp();
	{
		PrintCapture cap;
		// The value 2 skips case 1 and matches 2.0 as a number. That case holds two commands, and
		// both run in order; the default after it is left out. An empty "Return value" line
		// follows each, because mark writes no output.
		EXPECT_TRUE(parse("multiCommand echoVal 2 ## 1 # mark a ## 2.0 # mark b # mark c ## default # mark d"));
		EXPECT_EQ(gPrinted, "For multiCommand, going to execute echoVal 2\n"
							"Succeeded... returned: 2\n"
							"Matched 2.0... going to execute commands starting with mark b\n"
							"Executing: mark b\n"
							"Return value: \n"
							"Executing: mark c\n"
							"Return value: \n");
		EXPECT_EQ(gRuns, runs({"echoVal[2]@9", "mark[b]@9", "mark[c]@9"}));
	}
	// Each row is one way for the text to go wrong or to fall through to the default. A null
	// printed leaves the console text uncompared. In the "echoVal echoVal 5" row the returned
	// value is the text "echoVal 5", which is no number and so does not equal 5.
	struct Row {
		const char *text;
		const char *printed;
	};
	// clang-format off
	const Row rows[] = {
		{"echoVal 1 ## 1 # mark a",
			"multiCommand syntax syntax incorrect... need at least 3 commands separated by ##"},
		{"echoVal 7 ## 1 # mark a ## 2 # mark b",
			"For multiCommand, going to execute echoVal 7\nSucceeded... returned: 7\n"
			"No default case, matched nothing, doing nothing\n"},
		{"echoVal 7 ## default # mark a ## 7 # mark b",
			"For multiCommand, going to execute echoVal 7\nSucceeded... returned: 7\n"
			"Bad multicommand syntax... default must come last\n"},
		{"echoVal 7 ## 7 mark a ## 2 # mark b",
			"For multiCommand, going to execute echoVal 7\nSucceeded... returned: 7\n"
			"Bad multicommand syntax in case 7 mark a\n"},
		{"noSuchThing ## 1 # mark a ## 2 # mark b",
			nullptr}, // unknown command: its output is the parser's text, so it goes on
		{"echoEmpty ## 1 # mark a ## default # mark d",
			"For multiCommand, going to execute echoEmpty\nSucceeded... returned: \n"
			"Matched a default... going to execute commands, starting with mark d\n"
			"Executing: mark d\nReturn value: \n"},
		{"echoVal echoVal 5 ## 5 # mark five ## default # mark d",
			"For multiCommand, going to execute echoVal echoVal 5\nSucceeded... returned: echoVal 5\n"
			"Matched a default... going to execute commands, starting with mark d\n"
			"Executing: mark d\nReturn value: \n"},
		{"failMark ## 1 # mark a ## default # mark d", nullptr},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(r.text);
		gRuns.clear();
		PrintCapture cap;
		parse(std::string("multiCommand ") + r.text);
		if (r.printed) {
			EXPECT_EQ(gPrinted, r.printed);
		}
	}
	// A failed first command with a text goes on; its text is what is compared.
	gRuns.clear();
	{
		PrintCapture cap;
		// The output "failMark went wrong" begins with the command's own name, which multiCommand
		// trims off, leaving "went wrong". The first case matches that shortened value, so the
		// second, which spells out the whole text, does not get its turn.
		parse("multiCommand failMark ## went wrong # mark prefix ## failMark went wrong # mark whole ## default # mark d");
		EXPECT_NE(gPrinted.find("Succeeded... returned: failMark went wrong\n"), std::string::npos) << gPrinted;
		EXPECT_NE(gPrinted.find("Trimmed return value to: went wrong\n"), std::string::npos) << gPrinted;
		EXPECT_EQ(gRuns.back(), "mark[prefix]@9");
	}
}

TEST(CmdBuiltins, MultiCommandToggleCountsPerText)
{
	setUp();
	// The counter is kept between calls and belongs to the exact text, so this string must not be
	// used by another test, which would move its starting point.
	const char *text = "multiCommand toggle ## 1 # mark one ## 2 # mark two ## 3 # mark three";
	std::vector<std::string> seen;
	// Four calls over three cases show the wrap: one, two, three, then one again.
	for (int i = 0; i < 4; i++) {
		gRuns.clear();
		PrintCapture cap;
		EXPECT_TRUE(parse(text));
		ASSERT_EQ(gRuns.size(), 1u);
		seen.push_back(gRuns[0]);
		if (i == 0) {
			EXPECT_EQ(gPrinted, "Going to do toggle\n"
								"Toggling happened: decided we should executed mark one\n"
								"Executing: mark one\n"
								"Return value: \n");
		}
	}
	EXPECT_EQ(seen, runs({"mark[one]@9", "mark[two]@9", "mark[three]@9", "mark[one]@9"}));
	// Another text has a counter of its own.
	gRuns.clear();
	// The keyword is accepted in capitals, and the new text starts at its own first case although
	// the other counter has already moved on.
	EXPECT_TRUE(parse("multiCommand TOGGLE ## 1 # mark other ## 2 # mark second"));
	EXPECT_EQ(gRuns, runs({"mark[other]@9"}));
}

// ---- SuperEsc and BranchOnAutoInt ------------------------------------------------------

TEST(CmdBuiltins, SuperEscKeepsTheArgumentOneWord)
{
	setUp();
	// Each text holds something the parser might act on: spaces, quotes, "$$", backslashes, line
	// breaks, or the letter Q that the escaping itself uses. If any of it came through raw, the
	// argument would arrive cut or changed, or a second run would be recorded.
	const char *texts[] = {"plain", "two words", "a \"quoted\" $$ mark injected", "back\\slash 'single' 100%",
		"tab\tand\nline", "Q and QQ"};
	for (const char *t : texts) {
		SCOPED_TRACE(t);
		char *esc = NULL;
		estrEscapeAsIdentifier(&esc, t);
		gRuns.clear();
		// SuperEsc is a level-0 command, so a level-0 caller on the command line may use it. The
		// target still runs at the caller's level, hence "@0".
		EXPECT_TRUE(parse(std::string("SuperEsc markSentence ") + esc, nullptr, 0, CMD_CONTEXT_HOWCALLED_COMMANDLINE));
		EXPECT_EQ(gRuns, runs({(std::string("markSentence[") + t + "]@0").c_str()}));
		gRuns.clear();
		// mark takes a single word, not a sentence, so "two words" arriving whole shows that the
		// text was unescaped after the line had been split into arguments.
		EXPECT_TRUE(parse(std::string("SuperEsc mark ") + esc, nullptr, 9));
		EXPECT_EQ(gRuns, runs({(std::string("mark[") + t + "]@9").c_str()}));
		estrDestroy(&esc);
	}
	// The early pass's form.
	char *esc = NULL;
	estrEscapeAsIdentifier(&esc, "x $$ y");
	CmdContext ctx;
	memset(&ctx, 0, sizeof(ctx));
	// The function takes the level for the inner command from the context. The rest stays zero,
	// including output_msg, so it runs without an output string.
	ctx.access_level = 9;
	gRuns.clear();
	cmdEarlySuperEsc(&ctx, "mark", esc);
	EXPECT_EQ(gRuns, runs({"mark[x $$ y]@9"}));
	estrDestroy(&esc);

	HkAssertRecorder rec;
	gRuns.clear();
	// Text that is not a valid escape must stop the command from running at all and raise exactly
	// one error that names both the text and the command.
	parse("SuperEsc mark bad_Q1x", nullptr, 9);
	EXPECT_TRUE(gRuns.empty());
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_NE(std::string(rec.last().text).find("Invalid superescaped string bad_Q1x in command mark"), std::string::npos)
		<< rec.last().text;
}

TEST(CmdBuiltins, BranchOnAutoInt)
{
	setUp();
	// All three variables are set for each row, so a row can give the others a value that would
	// lead to the wrong branch. The float 0.25 must count as true; turned into an integer first,
	// it would be 0.
	struct Row {
		const char *var;
		int i;
		uint8_t b;
		float f;
		const char *ran;
	};
	// clang-format off
	const Row rows[] = {
		{"testIntVar", 0, 0, 0, "mark[no]@9"},
		{"testIntVar", 5, 0, 0, "mark[yes]@9"},
		{"testIntVar", 256, 0, 0, "mark[yes]@9"},
		{"testByteVar", 256, 0, 0, "mark[no]@9"},   // read at its own size
		{"testByteVar", 0, 1, 0, "mark[yes]@9"},
		{"testFloatVar", 1, 1, 0.0f, "mark[no]@9"},
		{"testFloatVar", 0, 0, 0.25f, "mark[yes]@9"},
		{"TESTINTVAR", 1, 0, 0, "mark[yes]@9"},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(r.var);
		gIntVar = r.i;
		gByteVar = r.b;
		gFloatVar = r.f;
		gRuns.clear();
		// The quotes make each branch a single argument; without them "mark" and "yes" would fill
		// two slots.
		EXPECT_TRUE(parse(std::string("BranchOnAutoInt ") + r.var + " \"mark yes\" \"mark no\""));
		EXPECT_EQ(gRuns, runs({r.ran}));
	}
	// The branch runs at the caller's level.
	gIntVar = 1;
	gRuns.clear();
	// The variable is 1, so the true branch is chosen and then refused at level 9. The false
	// branch must not run in its place, which is why no run at all is expected.
	parse("BranchOnAutoInt testIntVar \"mark10 a\" \"mark b\"", nullptr, 9);
	EXPECT_TRUE(gRuns.empty());
	// "mark" is a registered command but has a handler and no variable behind it, so it is turned
	// down with the same error as a name that does not exist.
	for (const char *name : {"noSuchVar", "mark"}) {
		HkAssertRecorder rec;
		gRuns.clear();
		parse(std::string("BranchOnAutoInt ") + name + " \"mark yes\" \"mark no\"");
		EXPECT_TRUE(gRuns.empty());
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
		EXPECT_NE(std::string(rec.last().text)
					  .find(std::string("BranchOnAutoInt called with unrecognized auto_int var ") + name + "."),
			std::string::npos)
			<< rec.last().text;
	}
}

// ---- Command information, help and the command list ------------------------------------

namespace {
Cmd gInfoCmds[5];
int gInfoVar;

// Registers before any argument slot is filled. Callers that want arguments add them afterwards
// and must then set num_args themselves. The file name, line and comment are the same for each
// command, so the expected texts can be written out as literals.
void addInfoCmd(Cmd *c, CmdList *list, const char *name, int level, uint32_t flags, const char *products)
{
	memset(c, 0, sizeof(*c));
	c->name = name;
	c->access_level = level;
	c->flags = flags;
	c->filename = "infofile.cpp";
	c->line = 42;
	c->products = products;
	c->library = "TestLib";
	c->comment = "Info comment\n";
	c->handler = recordRun;
	cmdListRegisterCmd(list, c);
}

void setUpInfo()
{
	static bool done = false;
	setUp();
	if (done)
		return;
	done = true;
	cmdSetProductNameForTest(nullptr);
	addInfoCmd(&gInfoCmds[0], &gGlobalCmdList, "infoPublic", 4, CMDF_HIDDEN | CMDF_CMD_LINE_ONLY | CMDF_COMMANDLINE,
		"ProdA,ProdB");
	addInfoCmd(&gInfoCmds[1], &gPrivateCmdList, "infoPrivate", 9, CMDF_AUTO_SETTING, nullptr);
	addInfoCmd(&gInfoCmds[2], &gEarlyCmdList, "infoEarly", 0, CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE, nullptr);
	addInfoCmd(&gInfoCmds[3], &gGlobalCmdList, "infoVisible", 0, CMDF_COMMANDLINE, nullptr);
	gInfoCmds[3].data[0].name = "count";
	gInfoCmds[3].data[0].type = MULTI_INT;
	gInfoCmds[3].data[1].name = "what";
	gInfoCmds[3].data[1].type = MULTI_STRING;
	gInfoCmds[3].num_args = 2;
	gInfoCmds[3].bad_args_handler = recordRun;
	addInfoCmd(&gInfoCmds[4], &gGlobalCmdList, "infoVariableWithAVeryLongName", 0, CMDF_COMMANDLINE | CMDF_QUERYABLE,
		nullptr);
	// Taking the handler away and pointing the first slot at gInfoVar turns the command into a
	// plain variable, which the help text describes differently.
	gInfoCmds[4].handler = nullptr;
	gInfoCmds[4].data[0].type = MULTI_INT;
	gInfoCmds[4].data[0].ptr = &gInfoVar;
	gInfoCmds[4].data[0].data_size = 4;
	gInfoCmds[4].num_args = 1;
}
} // namespace

TEST(CmdBuiltins, CommandInformation)
{
	setUpInfo();
	struct Row {
		const char *name;
		const char *text;
	};
	// clang-format off
	const Row rows[] = {
		{"infoPublic", "Command infoPublic, AL(4)\nIn code: infofile.cpp(42)\nHIDDEN CMD_LINE_ONLY \nProducts: ProdA,ProdB\n"},
		{"INFOPRIVATE", "Command infoPrivate, AL(9)\nIn code: infofile.cpp(42)\nPRIVATE AUTO_SETTING \n"},
		{"infoEarly", "Command infoEarly, AL(0)\nIn code: infofile.cpp(42)\nEARLY_CMD_LINE \n"},
		{"noSuchCommand", "Command noSuchCommand is unknown\n"},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		char *text = NULL;
		// The same text is checked twice, once from the function and once as printed by the
		// command. The rows cover the public, private and early lists, and INFOPRIVATE shows that
		// the lookup ignores case but reports the registered spelling.
		cmdGetInfoText(r.name, &text);
		EXPECT_STREQ(text, r.text);
		estrDestroy(&text);
		PrintCapture cap;
		EXPECT_TRUE(parse(std::string("CmdPrintInfo ") + r.name));
		EXPECT_EQ(gPrinted, r.text);
	}
}

TEST(CmdBuiltins, HelpTexts)
{
	setUpInfo();
	const char *noHelp = "No help available for command %s. It does not exist, or is hidden,\n"
						 "or is not allowed on the command line\n";
	// Hidden commands, commands that may not be used on the command line and names that do not
	// exist must give the same message word for word, so the help does not reveal which of them it
	// was.
	for (const char *name : {"infoPublic", "infoPrivate", "noSuchCommand", "oncePerFrame", "printCommandLine"}) {
		SCOPED_TRACE(name);
		char *text = NULL;
		cmdGetHelpText(name, &text);
		char expected[256];
		quick_sprintf(expected, sizeof(expected), noHelp, name);
		EXPECT_STREQ(text, expected);
		estrDestroy(&text);
	}
	char *text = NULL;
	// The same string is passed to each call below without being cleared. The exact comparison for
	// infoEarly holds because each call replaces the earlier text instead of adding to it.
	cmdGetHelpText("infoVisible", &text);
	EXPECT_STREQ(text, "Full help for command infoVisible\n-----\nInfo comment\n\n----\n"
					   "Access level: 0\nOrigin module: TestLib\nCategories: \n"
					   "This command DOES have a handler function, and expects 2 arguments:\n"
					   "Arg 0: count (int)\nArg 1: what (str)\n"
					   "This command has an error handling function to deal\n"
					   "with the case where it is called with 0 args\n");
	cmdGetHelpText("infoEarly", &text);
	EXPECT_STREQ(text, "Full help for command infoEarly\n-----\nInfo comment\n\n----\n"
					   "Access level: 0\nOrigin module: TestLib\nCategories: \n"
					   "This command DOES have a handler function, and expects 0 arguments:\n")
		<< "the early list is searched";
	cmdGetHelpText("exec", &text);
	EXPECT_NE(strstr(text, "Origin module: Hearthkit\n"), nullptr) << text;
	cmdGetHelpText("infoVariableWithAVeryLongName", &text);
	EXPECT_NE(strstr(text, "This command does NOT have a handler function. It directly\nmodifies a variable of type int\n"),
		nullptr)
		<< text;

	// The listing: command-line commands not hidden, by library, then name.
	cmdGetHelpText("1", &text);
	// The name "1" asks for the listing of all commands instead of one command's help. The checks
	// below pick out single lines, since the full text depends on what else is registered.
	std::string all = text;
	EXPECT_EQ(all.find("All command line commands for "), 0u);
	EXPECT_NE(all.find("\n----------------------------------\n"), std::string::npos);
	size_t hk = all.find("\n---------- Commands defined in Hearthkit -----------\n");
	size_t lib = all.find("\n---------- Commands defined in TestLib -----------\n");
	ASSERT_NE(hk, std::string::npos);
	ASSERT_NE(lib, std::string::npos);
	EXPECT_LT(hk, lib) << "a library ending in Lib comes last";
	EXPECT_NE(all.find("\n-exec                         Runs each line of a file as a command\n"), std::string::npos);
	// With its dash this name is 30 characters long and fills the column where other comments
	// start, so the comment moves on to column 40 and the two do not run together.
	EXPECT_NE(all.find("\n-infoVariableWithAVeryLongName          Info comment\n"), std::string::npos)
		<< "to the next multiple of 10";
	EXPECT_LT(all.find("\n-infoEarly "), all.find("\n-infoVisible ")) << "early and public commands together";
	EXPECT_EQ(all.find("-infoPublic"), std::string::npos) << "hidden";
	EXPECT_EQ(all.find("-printCommandLine"), std::string::npos) << "hidden";
	EXPECT_EQ(all.find("-oncePerFrame"), std::string::npos) << "not a command-line command";
	estrDestroy(&text);
}

namespace {
// Parent and child must arrive at the same file name. The child inherits HK_CMDHELP_PARENT with
// the parent's process id in it, so both build the path from that and not from their own id.
std::string childOutputPath()
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	char v[32] = "";
	GetEnvironmentVariableA("HK_CMDHELP_PARENT", v, sizeof(v));
	return std::string(tmp) + "hk_cmdhelp_" + v + ".txt";
}

HANDLE gChildOut = INVALID_HANDLE_VALUE;
// Writes straight to the file, with no buffer that would still need flushing. That matters because
// help ends the process in the middle of the call, and text held in memory would be lost with it.
int childPrint(const char *format, va_list args)
{
	char buf[8192];
	int n = quick_vsprintf(buf, sizeof(buf), format, args);
	DWORD w = 0;
	if (n > 0)
		WriteFile(gChildOut, buf, (DWORD)n, &w, nullptr);
	return n;
}

// The child: runs text through the parser at level 0 from the command line
// with its prints going to the parent's file; help ends the process.
void runInChildAndPrint(const char *text)
{
	setUpInfo();
	gChildOut = CreateFileA(childOutputPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	printfSetHook(childPrint);
	CmdParseFunc(text, NULL, 0, 0, CMD_CONTEXT_HOWCALLED_COMMANDLINE, NULL);
	// Reached only if the command returned. When help ends the process as it should, the system
	// closes the file handle.
	printfSetHook(nullptr);
	CloseHandle(gChildOut);
}

std::string runChild(const char *test, DWORD *code)
{
	char pid[32];
	quick_sprintf(pid, sizeof(pid), "%u", (unsigned)GetCurrentProcessId());
	// Set before the child starts, so that it is inherited, and removed only after childOutputPath
	// has used it here as well.
	SetEnvironmentVariableA("HK_CMDHELP_PARENT", pid);
	*code = hkRunInChild(test);
	std::string path = childOutputPath();
	std::string text;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	// If the child left no file, the text stays empty and the caller's comparison fails with a
	// readable result.
	if (h != INVALID_HANDLE_VALUE) {
		char buf[65536];
		DWORD n = 0;
		ReadFile(h, buf, sizeof(buf), &n, nullptr);
		text.assign(buf, n);
		CloseHandle(h);
	}
	DeleteFileA(path.c_str());
	SetEnvironmentVariableA("HK_CMDHELP_PARENT", nullptr);
	return text;
}
} // namespace

TEST(CmdBuiltins, HelpForAHiddenCommandExitsWithZero)
{
	// The same test runs in both processes. The child takes this branch and should end inside the
	// help command with code 0; the 7 marks the case where it came back. The parent skips the
	// branch, starts the child and checks its exit code and output.
	if (hkInChild()) {
		runInChildAndPrint("help_cmd infoPublic");
		ExitProcess(7); // help did not end the process
	}
	DWORD code = 1;
	std::string printed = runChild("CmdBuiltins.HelpForAHiddenCommandExitsWithZero", &code);
	EXPECT_EQ(code, 0u);
	EXPECT_EQ(printed, "No help available for command infoPublic. It does not exist, or is hidden,\n"
					   "or is not allowed on the command line\n");
}

TEST(CmdBuiltins, HelpForACommandExitsWithZero)
{
	if (hkInChild()) {
		runInChildAndPrint("help_cmd infoVisible");
		ExitProcess(7);
	}
	DWORD code = 1;
	std::string printed = runChild("CmdBuiltins.HelpForACommandExitsWithZero", &code);
	EXPECT_EQ(code, 0u);
	EXPECT_EQ(printed.find("Full help for command infoVisible\n"), 0u) << printed;
}

namespace {
std::string gListed;
// userData is the caller's call counter. It is counted apart from the text because a comment of
// two lines must still arrive in one call.
void listPrint(const char *text, void *userData)
{
	gListed += text;
	(*(int *)userData)++;
}
Cmd gListCmds[6];
} // namespace

TEST(CmdBuiltins, CommandList)
{
	setUp();
	// Static like the commands in it, and filled once, because the records are added by address
	// and must not be added again.
	static CmdList list;
	static bool made = false;
	if (!made) {
		made = true;
		struct Def {
			const char *name;
			int level;
			uint32_t flags;
			const char *comment;
		};
		// clang-format off
		const Def defs[] = {
			{"Do_Thing", 0, 0, "Does a thing\nover two lines\n"},
			{"zeta", 0, 0, "Last"},
			{"hiddenFive", 5, CMDF_HIDDEN, "Hidden at five\n"},
			{"lineOnly", 0, CMDF_CMD_LINE_ONLY, "Command line only\n"},
			{"noComment", 0, 0, nullptr},
			{"levelSix", 6, 0, "Too high\n"},
		};
		// clang-format on
		for (int i = 0; i < 6; i++) {
			memset(&gListCmds[i], 0, sizeof(Cmd));
			gListCmds[i].name = defs[i].name;
			gListCmds[i].access_level = defs[i].level;
			gListCmds[i].flags = defs[i].flags;
			gListCmds[i].comment = defs[i].comment;
			cmdListAddCmd(&list, &gListCmds[i]);
		}
	}
	int calls = 0;
	gListed.clear();
	// A level-0 caller sees two of the six: the others are hidden, command-line only, without a
	// comment, or above the level. At level 0 there is no level number in front of the name, and
	// the names are padded to a column.
	cmdPrintCommandList(&list, 0, nullptr, 0, listPrint, 0, &calls);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(gListed, "Do_Thing           Does a thing\n"
					   "           over two lines\n"
					   "zeta               Last\n");
	gListed.clear();
	// The filter ignores case and underscores, so "DOTHING" finds Do_Thing. Above level 0 each
	// line starts with the command's own level.
	cmdPrintCommandList(&list, 5, "DOTHING", 0, listPrint, 0, &calls);
	EXPECT_EQ(gListed, "0 Do_Thing Does a thing\n"
					   "           over two lines\n");
	gListed.clear();
	// The 1 lets command-line commands into the list. hiddenFive is level 5 like the caller and
	// stays out; it appears further down, where the caller has level 6.
	cmdPrintCommandList(&list, 5, nullptr, 1, listPrint, 0, &calls);
	EXPECT_EQ(gListed.find("\nAccess level 5 commands:\n"), 0u) << gListed;
	EXPECT_NE(gListed.find("\n0 lineOnly Command line only\n"), std::string::npos) << gListed;
	EXPECT_EQ(gListed.find("hiddenFive"), std::string::npos) << "hidden at its own level";
	EXPECT_EQ(gListed.find("levelSix"), std::string::npos);
	gListed.clear();
	cmdPrintCommandList(&list, 6, "five", 0, listPrint, 0, &calls);
	EXPECT_EQ(gListed, "5 hiddenFive Hidden at five\n") << "hidden below the caller's level";
}

// ---- Autocompletion -----------------------------------------------------------------------

namespace {
std::string gFallbackAsked;
// Notes what it was asked and returns a type that a test can recognise as coming from here.
int fallbackType(const char *name, int wordIndex)
{
	gFallbackAsked = std::string(name) + "/" + std::to_string(wordIndex);
	return 5;
}
} // namespace

TEST(CmdBuiltins, PartialCommands)
{
	setUp();
	static Cmd typed;
	static bool made = false;
	if (!made) {
		made = true;
		addCmd(&typed, "typedArgs", 0, recordRun, 0, 0);
		// The slots are filled after addCmd has registered the record, so num_args has to be set
		// by hand.
		typed.data[0].name = "what";
		typed.data[0].type = MULTI_STRING;
		typed.data[0].autocomplete_type = CMDAUTOCOMPLETE_COMMANDS;
		typed.data[1].name = "kind";
		typed.data[1].type = MULTI_INT;
		typed.data[1].autocomplete_type = CMDAUTOCOMPLETE_ENUM;
		typed.num_args = 2;
	}
	// The count includes the word being typed, so a trailing space adds one: "typedArgs " gives 2.
	// The type belongs to slot count - 2: 2 means the first argument, 3 the second, and 4 is past
	// the end and gives 0. A count of 1 means the command name itself is still being typed.
	struct Row {
		const char *text;
		const char *first;
		int count;
		bool found;
		int type;
	};
	// clang-format off
	const Row rows[] = {
		{"", "", 0, false, 0},
		{"typedArgs", "typedArgs", 1, true, 0},
		{"typedargs ", "typedargs", 2, true, CMDAUTOCOMPLETE_COMMANDS},
		{"  typedArgs  ex", "typedArgs", 2, true, CMDAUTOCOMPLETE_COMMANDS},
		{"typedArgs exec ", "typedArgs", 3, true, CMDAUTOCOMPLETE_ENUM},
		{"typedArgs exec 1 ", "typedArgs", 4, true, 0},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(r.text);
		char *first = NULL;
		int count = -1;
		Cmd *cmd = cmdFindCmdForPartial(&first, r.text, &count);
		EXPECT_STREQ(first, r.first);
		EXPECT_EQ(count, r.count);
		EXPECT_EQ(cmd, r.found ? &typed : nullptr);
		EXPECT_EQ(cmdGetArgNameListType(r.text), r.type);
		estrDestroy(&first);
	}
	// At most 1023 characters are read: a longer word is cut.
	std::string longText = "typedArgs " + std::string(1100, 'x') + " y";
	// The command and its space take 10 characters, so the reading stops inside the run of x. The
	// final " y" is not seen and the count is 2 instead of 3. The null shows that the first word
	// need not be asked for.
	int count = 0;
	EXPECT_EQ(cmdFindCmdForPartial(nullptr, longText.c_str(), &count), &typed);
	EXPECT_EQ(count, 2);
	// An unknown command asks the fallback.
	EXPECT_EQ(cmdGetArgNameListType("unknownThing a "), 0);
	cmdSetArgNameListTypeFallback(fallbackType);
	EXPECT_EQ(cmdGetArgNameListType("unknownThing a "), 5);
	// The word index counts like the partial lookup does: the name, "a", and the empty word after
	// the trailing space make 3.
	EXPECT_EQ(gFallbackAsked, "unknownThing/3");
	EXPECT_EQ(cmdGetArgNameListType("typedArgs "), CMDAUTOCOMPLETE_COMMANDS) << "known commands answer themselves";
	cmdSetArgNameListTypeFallback(nullptr);
}

namespace {
NameList *gFallbackList;
std::string gFallbackText;
NameList *fallbackList(const char *text)
{
	gFallbackText = text;
	return gFallbackList;
}
} // namespace

TEST(CmdBuiltins, NameListOfTheTypedArgument)
{
	setUp();
	static Cmd typed;
	static bool made = false;
	if (!made) {
		made = true;
		addCmd(&typed, "enumArg", 0, recordRun, 0, 0);
		typed.data[0].name = "level";
		typed.data[0].type = MULTI_INT;
		typed.data[0].autocomplete_type = CMDAUTOCOMPLETE_ENUM;
		typed.data[0].autocomplete_data = AccessLevelEnum;
		typed.num_args = 1;
	}
	// Starts at a value the function would not write, so the 0 checked below must have been stored
	// by the call.
	int fileList = 7;
	NameList *list = cmdGetNameListFromPartialCommandString("enumArg AC", &fileList, 1023);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(fileList, 0);
	char **matches = NULL;
	// The search text is in lower case and sits in the middle of the name, so the list matches
	// parts of names and ignores case.
	NameList_FindAllMatches(list, "debug", &matches);
	ASSERT_EQ(eaSize(&matches), 1);
	EXPECT_STREQ(matches[0], "ACCESS_DEBUG");
	eaDestroy(&matches);
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("enumArg", nullptr, 1023), nullptr) << "no argument typed yet";
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("enumArg 1 ", nullptr, 1023), nullptr) << "past the last slot";

	gFallbackList = list;
	// The fallback gets the whole typed line, not just the command name, and its list is handed
	// back unchanged.
	cmdSetNameListFallback(fallbackList);
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("otherThing x", nullptr, 1023), list);
	EXPECT_EQ(gFallbackText, "otherThing x");
	// Switching off works both for a registered command and for a name known only to the fallback.
	// Nothing here switches it back on, so these names should not be used by a test that expects
	// completions.
	DisableAutoCompleteForCommand("otherThing");
	DisableAutoCompleteForCommand("enumArg");
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("otherThing x", nullptr, 1023), nullptr);
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("enumArg AC", nullptr, 1023), nullptr);
	cmdSetNameListFallback(nullptr);
}

// ---- File names of the typed folder ---------------------------------------------------

namespace {

std::string forwardSlashes(std::string s)
{
	for (char &c : s)
		if (c == '\\')
			c = '/';
	return s;
}

void writeFile(const std::string &path)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	CloseHandle(h);
}

// A working directory whose ./data holds sub/{a.txt, b.cfg, inner/} and
// other/o.txt; the previous working directory comes back afterwards.
struct DataDirFixture {
	std::string root, oldCwd;
	std::vector<std::string> files, dirs;
	DataDirFixture()
	{
		char buf[MAX_PATH];
		GetCurrentDirectoryA(sizeof(buf), buf);
		oldCwd = buf;
		GetTempPathA(sizeof(buf), buf);
		root = forwardSlashes(std::string(buf) + "hk_cmdfiles_" + std::to_string(GetCurrentProcessId()));
		// Parents come before their children, because CreateDirectoryA makes one level at a time.
		// The same order read backwards is what the destructor needs.
		for (const char *d : {"", "/data", "/data/sub", "/data/sub/inner", "/data/other"})
			mkdir(root + d);
		for (const char *f : {"/data/sub/a.txt", "/data/sub/b.cfg", "/data/other/o.txt"})
			add(root + f);
		// From here on relative paths, the default ./data among them, resolve under the fixture.
		// The working directory belongs to the whole process, so no other thread should depend on
		// it while this object lives.
		SetCurrentDirectoryA(root.c_str());
		// The data directory is ./data under the fixture: the defaults of a
		// process without the discovery search.
		fileDataDirsResetForTest();
		fileSetGameDataDirSearchDisabledFlag(1);
	}
	void mkdir(const std::string &d)
	{
		CreateDirectoryA(d.c_str(), nullptr);
		dirs.push_back(d);
	}
	void add(const std::string &f)
	{
		writeFile(f);
		files.push_back(f);
	}
	~DataDirFixture()
	{
		// The old directory comes back first, because Windows does not remove a folder that is a
		// process's current directory. The data directories are reset after that, so nothing keeps
		// pointing into the folder that is about to go.
		SetCurrentDirectoryA(oldCwd.c_str());
		fileSetGameDataDirSearchDisabledFlag(0);
		fileDataDirsResetForTest();
		for (const std::string &f : files)
			DeleteFileA(f.c_str());
		// Counts down with an unsigned index: the test happens before the decrement, so the body
		// sees size - 1 down to 0 and the loop ends without wrapping round.
		for (size_t i = dirs.size(); i-- > 0;)
			RemoveDirectoryA(dirs[i].c_str());
	}
};

// Reads a list through its callbacks and sorts the names, so the tests do not depend on the order
// the folder was read in. A null list gives an empty vector, just as an empty list does; tests
// that care about the difference check the pointer or the file flag as well.
std::vector<std::string> namesOf(NameList *list)
{
	std::vector<std::string> names;
	if (!list)
		return names;
	// Starts the walk again from the beginning, so the same list can be read several times.
	list->resetCB(list);
	while (const char *n = list->getNextCB(list, false))
		names.push_back(n);
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

TEST(CmdBuiltins, FileNameListOfTheTypedFolder)
{
	setUp();
	DataDirFixture data;
	// A file at the root of the drive the temporary folder is on, where the
	// root may be written.
	std::string drive = data.root.substr(0, 2);
	// If the root may not be written, the file is simply not there. The test still holds, because
	// the expected names for the root are read from the disk further down.
	data.add(drive + "/hk_cmdfiles_root_" + std::to_string(GetCurrentProcessId()) + ".txt");
	DisableAutoCompleteForCommand("noFileCompletion");

	std::vector<std::string> sub = {"a.txt", "b.cfg"}, other = {"o.txt"};
	// Over 6000 characters with 100000 allowed, so here the limit on characters examined does not
	// help and the folder part itself has to be turned down for its length.
	std::string longWord = "exec " + std::string(3000, 'x') + "/" + std::string(3000, 'y') + "/z";
	struct Row {
		std::string text;
		int maxChars;
		std::vector<std::string> names; // empty: no list
		const char *why;
	} rows[] = {
		{"exec sub/a", 1023, sub, "relative, under the data directory; folders are not listed"},
		{"exec sub\\", 1023, sub, "a back slash"},
		{"exec /sub/", 1023, sub, "a leading slash is still data-relative"},
		{"exec x sub/b", 1023, sub, "only the last word counts"},
		{"unknownThing sub/", 1023, sub, "an unknown command"},
		{"exec " + data.root + "/data/other/o", 1023, other, "an absolute folder"},
		{"exec sub/a", 5, sub, "the word fits the characters examined"},
		{"exec sub/a", 3, {}, "only \"b/a\" is examined: folder b does not exist"},
		{"exec nothere/x", 1023, {}, "a missing folder"},
		{"exec sub", 1023, {}, "no slash"},
		{"exec ", 1023, {}, "no word"},
		{"noFileCompletion sub/a", 1023, {}, "autocompletion off for the command"},
		{longWord, 100000, {}, "a folder longer than any path"},
	};
	for (const Row &r : rows) {
		// The 7 shows that the flag is written in both outcomes: 1 when a file list is returned
		// and 0 when there is none.
		int fileList = 7;
		NameList *list = cmdGetNameListFromPartialCommandString(r.text.c_str(), &fileList, r.maxChars);
		EXPECT_EQ(namesOf(list), r.names) << r.text << ": " << r.why;
		EXPECT_EQ(list != nullptr, !r.names.empty()) << r.text;
		EXPECT_EQ(fileList, r.names.empty() ? 0 : 1) << r.text;
	}
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("exec sub/a", nullptr, 1023), nullptr)
		<< "no file list unless asked for";

	// A drive alone is its root (not the drive's current folder, which is the
	// fixture's and holds no files).
	std::vector<std::string> atRoot;
	// The expected names come from the system directly, without going through the library. Folders
	// are skipped here because the completion list leaves them out too.
	WIN32_FIND_DATAA found;
	HANDLE find = FindFirstFileA((drive + "/*").c_str(), &found);
	if (find != INVALID_HANDLE_VALUE) {
		do {
			if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
				atRoot.push_back(found.cFileName);
		} while (FindNextFileA(find, &found));
		FindClose(find);
	}
	std::sort(atRoot.begin(), atRoot.end());
	int fileList = 0;
	std::vector<std::string> names =
		namesOf(cmdGetNameListFromPartialCommandString(("exec " + drive + "/hk").c_str(), &fileList, 1023));
	EXPECT_EQ(fileList, 1);
	EXPECT_EQ(names, atRoot) << drive;
}

TEST(CmdBuiltins, FileNameListKeptUntilTheFolderChanges)
{
	setUp();
	DataDirFixture data;
	int fileList = 0;
	NameList *first = cmdGetNameListFromPartialCommandString("exec sub/", &fileList, 1023);
	ASSERT_NE(first, nullptr);
	// The new file must not show yet. The same pointer with the same two names shows that the list
	// was kept and not rebuilt, and "SUB/b" shows that the folder comparison ignores case.
	data.add(data.root + "/data/sub/c.txt");
	// Typing on within the folder keeps the list it was built with.
	for (const char *text : {"exec sub/a", "exec sub/a.t", "exec sub/", "exec SUB/b"}) {
		EXPECT_EQ(cmdGetNameListFromPartialCommandString(text, &fileList, 1023), first) << text;
		EXPECT_EQ(namesOf(first), std::vector<std::string>({"a.txt", "b.cfg"})) << text;
	}
	// Another folder gets its own list, and coming back reads the folder again.
	EXPECT_EQ(namesOf(cmdGetNameListFromPartialCommandString("exec other/o", &fileList, 1023)),
		std::vector<std::string>({"o.txt"}));
	EXPECT_EQ(namesOf(cmdGetNameListFromPartialCommandString("exec sub/inner/", &fileList, 1023)),
		std::vector<std::string>()) << "a deeper level is another folder";
	EXPECT_EQ(fileList, 1) << "an empty folder still gives its (empty) list";
	// Two other folders were typed in between, so the list for sub is built anew and now includes
	// c.txt.
	EXPECT_EQ(namesOf(cmdGetNameListFromPartialCommandString("exec sub/a", &fileList, 1023)),
		std::vector<std::string>({"a.txt", "b.cfg", "c.txt"}));
	// A missing folder drops the kept list.
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("exec gone/", &fileList, 1023), nullptr);
	// d.txt is added after the missing folder was typed. Seeing it in the next list shows that the
	// failed lookup had dropped the kept list; otherwise the three older names would come back.
	data.add(data.root + "/data/sub/d.txt");
	EXPECT_EQ(namesOf(cmdGetNameListFromPartialCommandString("exec sub/", &fileList, 1023)),
		std::vector<std::string>({"a.txt", "b.cfg", "c.txt", "d.txt"}));
	// Drop the kept list: a later test types the same folder after these files are gone.
	EXPECT_EQ(cmdGetNameListFromPartialCommandString("exec gone/", &fileList, 1023), nullptr);
}

// ---- Forwarding hooks -----------------------------------------------------------------------

namespace {
std::vector<std::string> gForwarded;

// Gives the four hooks one common format, so that a single vector can hold their calls in order.
// Hooks without a type pass -1 and the server hook passes id 0, values which sendAll does not use.
std::string forwardRecord(const char *hook, int type, unsigned id, const char *text, uint32_t flags)
{
	char buf[512];
	quick_sprintf(buf, sizeof(buf), "%s %d %u [%s] %u", hook, type, id, text ? text : "(null)", flags);
	return buf;
}
void toClient(ContainerID id, const char *text, uint32_t flags)
{
	gForwarded.push_back(forwardRecord("toClient", -1, id, text, flags));
}
void toServer(const char *text, uint32_t flags) { gForwarded.push_back(forwardRecord("toServer", -1, 0, text, flags)); }
void toClientGeneric(GlobalType type, ContainerID id, const char *text, uint32_t flags)
{
	gForwarded.push_back(forwardRecord("toClientGeneric", (int)type, id, text, flags));
}
void toServerGeneric(GlobalType type, ContainerID id, const char *text, uint32_t flags)
{
	gForwarded.push_back(forwardRecord("toServerGeneric", (int)type, id, text, flags));
}

// Each call has its own id, text and flags, so a value passed to the wrong hook or in the wrong
// place changes the recorded line.
void sendAll()
{
	cmdSendServerToClient(17, "mark a", 1);
	cmdSendClientToServer("mark b", 2);
	cmdSendServerToClientGeneric(GLOBALTYPE_CLIENT, 18, "mark c", 3);
	cmdSendToServerGeneric(GLOBALTYPE_GAMESERVER, 19, "mark d", 4);
}
} // namespace

TEST(CmdBuiltins, ForwardingHooks)
{
	setUp();
	gForwarded.clear();
	{
		// With no hook set, each send raises an assert that names the missing callback. The
		// recorder takes these in and lets execution go on, so one pass collects all four.
		HkAssertRecorder rec;
		sendAll();
		ASSERT_EQ(rec.count(), 4);
		const char *names[] = {"spServerToClientCB", "spClientToServerCB", "spServerToClientGenericCB",
			"spToServerGenericCB"};
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(rec.at(i).kind, HK_RAISED_ASSERT);
			EXPECT_STREQ(rec.at(i).expr, names[i]);
		}
	}
	EXPECT_TRUE(gForwarded.empty());

	cmdSetServerToClientCB(toClient);
	cmdSetClientToServerCB(toServer);
	cmdSetServerToClientGenericCB(toClientGeneric);
	cmdSetToServerGenericCB(toServerGeneric);
	{
		HkAssertRecorder rec;
		sendAll();
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_EQ(gForwarded, std::vector<std::string>({
		"toClient -1 17 [mark a] 1",
		"toServer -1 0 [mark b] 2",
		forwardRecord("toClientGeneric", GLOBALTYPE_CLIENT, 18, "mark c", 3),
		forwardRecord("toServerGeneric", GLOBALTYPE_GAMESERVER, 19, "mark d", 4),
	}));
	// Hooks are global to the process. They are taken out again because the first half of this
	// test depends on finding none set.
	cmdSetServerToClientCB(nullptr);
	cmdSetClientToServerCB(nullptr);
	cmdSetServerToClientGenericCB(nullptr);
	cmdSetToServerGenericCB(nullptr);
}

// ---- The per-frame queue from other threads ---------------------------------------------

namespace {
const int kQueuedPerThread = 1500;

DWORD WINAPI queueFromThread(void *arg)
{
	// The argument is the thread's number carried in the pointer itself, not an address, so there
	// is nothing to free or keep alive.
	int thread = (int)(intptr_t)arg;
	for (int i = 0; i < kQueuedPerThread; i++) {
		char text[64];
		quick_sprintf(text, sizeof(text), "mark t%d_%d", thread, i);
		// A null context stands for a caller with no level of its own; such entries run at level
		// 10, which the expected "@10" relies on. The text buffer is reused on each pass, so the
		// expected names also require that the queue keeps its own copy.
		cmdQueueOncePerFrame(nullptr, 1, 0, text);
		// Gives up the time slice now and then, so that the two threads and the ticking loop
		// interleave and do not simply run one after the other.
		if (i % 100 == 0)
			Sleep(0);
	}
	return 0;
}
} // namespace

TEST(CmdBuiltins, PerFrameQueueTakesEntriesFromOtherThreads)
{
	setUp();
	ManagedThread *threads[2];
	HANDLE handles[2];
	for (int t = 0; t < 2; t++) {
		threads[t] = tmCreateThread(queueFromThread, (void *)(intptr_t)t, 0, -1, "cmdQueueTest");
		ASSERT_NE(threads[t], nullptr);
		handles[t] = tmGetThreadHandle(threads[t]);
	}
	// The tick runs while both threads queue.
	int frames = 0;
	// A timeout of 0 makes this a poll: the loop goes on while at least one of the two threads is
	// still running. Commands run inside frame() on this thread, so gRuns is touched by one thread
	// only and needs no lock.
	while (WaitForMultipleObjects(2, handles, TRUE, 0) == WAIT_TIMEOUT) {
		frame();
		frames++;
	}
	for (int t = 0; t < 2; t++)
		tmDestroyThread(threads[t], 1);
	// Takes in what was queued after the last pass of the loop. Both threads have ended by now, so
	// the queue must be empty afterwards.
	frame();
	EXPECT_EQ(cmdOncePerFrameCount(), 0);
	std::vector<std::string> expected;
	for (int t = 0; t < 2; t++)
		for (int i = 0; i < kQueuedPerThread; i++)
			expected.push_back("mark[t" + std::to_string(t) + "_" + std::to_string(i) + "]@10");
	std::vector<std::string> ran = gRuns;
	// The order depends on timing and on the walk from newest to oldest, so both sides are sorted.
	// Duplicates are kept, which means that an entry run twice fails the comparison of 3000 names
	// just as a lost one does.
	std::sort(ran.begin(), ran.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(ran, expected) << "each entry once, after " << frames << " frames";
}
