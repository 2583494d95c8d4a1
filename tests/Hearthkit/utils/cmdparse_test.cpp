// Command records, command lists and the early option reader.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "cmdparse.h"

#include <string.h>

#include <string>

// Tests command records, the lists that hold them and the reader that picks option values from the
// command line. makeCmd builds a zeroed record; cmdInit or a list registration then fills in its
// counts, and lookups must return the address of the very record that was registered. The
// command-line tests replace the text through cmdLineSetForTest, and passing null returns to the
// real process command line. The last two tests work as a pair: one starts this program again, and
// the other runs inside that child.
static Cmd makeCmd(const char *name, int access = 9)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	c.comment = "No comment provided";
	return c;
}

// Pins the record's byte layout. The numbers agree with each other: data starts at 28, and twelve
// slots of 32 bytes end at 412, where flags begins. Adding or resizing a field shifts the later
// offsets and fails here.
TEST(CmdRecord, LayoutIsFixed)
{
	EXPECT_EQ(sizeof(Cmd), 480u);
	EXPECT_EQ(sizeof(CmdArg), 32u);
	EXPECT_EQ(offsetof(Cmd, data), 28u);
	EXPECT_EQ(offsetof(Cmd, flags), 412u);
	EXPECT_EQ(offsetof(Cmd, return_data), 424u);
	EXPECT_EQ(offsetof(Cmd, num_tokens), 460u);
	EXPECT_EQ(offsetof(Cmd, default_access_level), 472u);
}

TEST(CmdRecord, InitCountsArgumentsAndWords)
{
	struct Case {
		int types[CMD_MAX_ARGS];
		int args, tokens;
	} cases[] = {
		{{0}, 0, 0},
		{{2}, 1, 1},
		{{2, 11, 4}, 3, 3},
		{{7, 8, 9, 10}, 4, 3 + 4 + 12 + 4},
		{{2, 0, 2}, 1, 1}, // the first empty slot ends the list
		{{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 12, 12},
	};
	// num_args counts slots and num_tokens counts words. Types 7, 8, 9 and 10 take 3, 4, 12 and 4
	// words, so that row has 4 arguments but 23 tokens.
	for (const Case &c : cases) {
		Cmd cmd = makeCmd("x", 7);
		for (int j = 0; j < CMD_MAX_ARGS; j++)
			cmd.data[j].type = c.types[j];
		cmdInit(&cmd);
		EXPECT_EQ(cmd.num_args, c.args);
		EXPECT_EQ(cmd.num_tokens, c.tokens);
		// The default level is taken from access_level, which makeCmd set to 7 here.
		EXPECT_EQ(cmd.default_access_level, 7);
		// A second registration (another list, an alias array) counts the same.
		cmdInit(&cmd);
		EXPECT_EQ(cmd.num_args, c.args);
		EXPECT_EQ(cmd.num_tokens, c.tokens);
	}
}

TEST(CmdRecord, InitChecksStringAndStructSlots)
{
	static char buffer[8];
	HkAssertRecorder rec;
	Cmd ok = makeCmd("ok");
	ok.data[0].type = CMDARG_STRING; // no variable: no size needed
	ok.data[1].type = CMDARG_STRING;
	// A string slot bound to a variable needs data_size, the room in that variable. Slot 0 has no
	// variable and so passes without one.
	ok.data[1].ptr = buffer;
	ok.data[1].data_size = sizeof(buffer);
	cmdInit(&ok);
	EXPECT_EQ(rec.count(), 0);

	Cmd noSize = makeCmd("noSize");
	noSize.data[0].type = CMDARG_STRING;
	noSize.data[0].ptr = buffer;
	cmdInit(&noSize);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "cmd->data[j].data_size || !cmd->data[j].ptr");
	EXPECT_STREQ(rec.last().msg, "Strings with global variables must have size!");
	rec.clear();

	Cmd bareStruct = makeCmd("bareStruct");
	bareStruct.data[0].type = CMDARG_STRUCT;
	cmdInit(&bareStruct);
	// Both checks run on the same slot, so one bad struct argument gives two reports. The slot is
	// still counted, as num_args shows below.
	ASSERT_EQ(rec.count(), 2); // no flag, no table
	EXPECT_STREQ(rec.at(0).expr, "cmd->data[j].flags & CMDAF_TEXTPARSER");
	EXPECT_STREQ(rec.at(0).msg, "Pointers must be declared as TextParser");
	EXPECT_STREQ(rec.at(1).expr, "cmd->data[j].ptr");
	EXPECT_STREQ(rec.at(1).msg, "Pointers must provide a StructInfo pointer");
	EXPECT_EQ(bareStruct.num_args, 1);
	rec.clear();

	// In the public list an access level 0 command with a struct argument
	// is reported and stays registered.
	static int table;
	Cmd publicStruct = makeCmd("publicStruct", 0);
	publicStruct.data[0].type = CMDARG_STRUCT;
	publicStruct.data[0].flags = CMDAF_TEXTPARSER | CMDAF_FUNCTION_ARG;
	publicStruct.data[0].ptr = &table;
	// Registering in gGlobalCmdList adds a check that cmdInit does not make on its own: access
	// level 0 together with a struct argument raises an error. The flag and the table are set
	// above so that this is the one report.
	cmdListRegisterCmd(&gGlobalCmdList, &publicStruct);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg, "Public access level 0 comand takes a tp block: publicStruct");
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "publicStruct"), &publicStruct);
}

TEST(CmdList, NamesIgnoreCaseAndUnderscoresUnlessExact)
{
	static CmdList list, exact;
	exact.exact_names = 1;
	Cmd doThing = makeCmd("Do_Thing");
	cmdListRegisterCmd(&list, &doThing);
	// Case and underscores are dropped on both sides, so "_d_o_t_h_i_n_g_" and "Do_Thing" meet at
	// the same key. The length still counts: "DoThin" and "DoThings" are not found.
	for (const char *n : {"Do_Thing", "DoThing", "dothing", "_d_o_t_h_i_n_g_"})
		EXPECT_EQ(cmdListFindCmd(&list, n), &doThing) << n;
	EXPECT_EQ(cmdListFindCmd(&list, "DoThings"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&list, "DoThin"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&list, nullptr), nullptr);

	Cmd exactThing = makeCmd("Do_Thing");
	cmdListRegisterCmd(&exact, &exactThing);
	EXPECT_EQ(cmdListFindCmd(&exact, "Do_Thing"), &exactThing);
	EXPECT_EQ(cmdListFindCmd(&exact, "DoThing"), nullptr);
}

TEST(CmdList, DuplicateIsReportedAndTheLaterRecordWins)
{
	static CmdList list;
	// The two spellings differ only by underscores, so they count as the same name in a list
	// without exact_names.
	Cmd first = makeCmd("GetLogDir"), second = makeCmd("Get_Log_Dir");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdListAddCmd(&list, &first), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(cmdListAddCmd(&list, &second), 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!stashFindPointer(cmdlist->sCmdsByName,name,((void *)0))");
	EXPECT_STREQ(rec.last().msg, "Duplicate command named Get_Log_Dir found in Command List!");
	// The second record replaces the first under the one key, so the count stays 1 although both
	// adds returned 1.
	EXPECT_EQ(stashGetCount(list.sCmdsByName), 1u);
	EXPECT_EQ(cmdListFindCmd(&list, "getlogdir"), &second);
}

TEST(CmdList, RegisterArrayStopsAtTheFirstRecordWithoutName)
{
	static CmdList list;
	static Cmd cmds[4];
	cmds[0] = makeCmd("memMonitorDisplayStats");
	cmds[1] = makeCmd("mmds");
	// A null name ends the array, so cmds[3] is not registered even though it is a complete
	// record.
	cmds[2] = makeCmd(nullptr);
	cmds[3] = makeCmd("notReached");
	cmdListRegisterCmdArray(&list, cmds);
	EXPECT_EQ(stashGetCount(list.sCmdsByName), 2u);
	EXPECT_EQ(cmdListFindCmd(&list, "mmds"), &cmds[1]);
	EXPECT_EQ(cmdListFindCmd(&list, "notReached"), nullptr);
}

TEST(CmdList, ProductFilterKeepsRecordsWhenNoProductIsSet)
{
	static CmdList list;
	Cmd c = makeCmd("forProducts");
	c.products = "ProdA,ProdB";
	// The filter has nothing to compare with while no product is set. This precondition stops the
	// test if one has been set.
	ASSERT_EQ(GetProductNameIfSet(), nullptr);
	cmdListRegisterCmd(&list, &c);
	EXPECT_EQ(cmdListFindCmd(&list, "forProducts"), &c);
}

TEST(CmdLine, GetOptionValue)
{
	struct Case {
		const char *cmdline, *name;
		int found;
		const char *value;
		int size;
	} cases[] = {
		{"prog.exe -leanTargetMode 1", "leanTargetMode", 1, "1", 100},
		{"prog.exe -?leanTargetMode 2", "leanTargetMode", 1, "2", 100},
		{"prog.exe -LEANTARGETMODE 3", "leanTargetMode", 1, "3", 100},
		{"prog.exe -a 1 -leanTargetMode 4 -b 2", "leanTargetMode", 1, "4", 100},
		{"prog.exe -leanTargetModeX 1", "leanTargetMode", 0, "", 100},
		{"prog.exe -leanTarget 1", "leanTargetMode", 0, "", 100},
		{"prog.exe leanTargetMode 1", "leanTargetMode", 0, "", 100},
		{"prog.exe --leanTargetMode 1", "leanTargetMode", 0, "", 100},
		{"prog.exe -leanTargetMode", "leanTargetMode", 1, "", 100},
		{"prog.exe   -leanTargetMode\t  5  ", "leanTargetMode", 1, "5", 100},
		{"-leanTargetMode 1", "leanTargetMode", 0, "", 100}, // the first word is the program
		{"\"C:\\Program Files\\x.exe\" -SetErrorTracker \"err host\" -b", "SetErrorTracker", 1, "err host", 100},
		{"prog.exe -SetErrorTracker abcdef", "SetErrorTracker", 1, "abc", 4},
		{"prog.exe -SetErrorTracker abcdef", "SetErrorTracker", 1, "", 1},
		{"prog.exe -x -y", "x", 1, "-y", 100}, // the next word, whatever it is
		{"prog.exe -name \xc3\xa9t\xc3\xa9", "name", 1, "\xc3\xa9t\xc3\xa9", 100},
		{"", "x", 0, "", 100},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cmdline);
		cmdLineSetForTest(c.cmdline);
		char buf[100];
		// An option that is not found must not write to the buffer, so the empty text set here is
		// what such rows expect to read back.
		strcpy(buf, "");
		// The size includes the terminator: size 4 cuts "abcdef" to "abc", and size 1 leaves an
		// empty string. The option still counts as found.
		EXPECT_EQ(cmdLineGetOptionValue(c.name, buf, c.size), c.found);
		EXPECT_STREQ(buf, c.value);
		// With a null buffer and size 0 the call is a plain presence test and must agree with the
		// full read.
		EXPECT_EQ(cmdLineGetOptionValue(c.name, nullptr, 0), c.found);
	}
	// The replacement text is process-wide, so it is removed before another test reads the real
	// command line.
	cmdLineSetForTest(nullptr);
}

TEST(CmdLine, ReadsTheProcessCommandLine)
{
	cmdLineSetForTest(nullptr);
	char buf[16] = "untouched";
	EXPECT_EQ(cmdLineGetOptionValue("noSuchOptionAnywhere", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "untouched");
	EXPECT_EQ(cmdLineGetOptionValue("", buf, sizeof(buf)), 0);
	EXPECT_EQ(cmdLineGetOptionValue(nullptr, buf, sizeof(buf)), 0);
}

// The process command line is read from Win32 and converted to UTF-8: this
// program starts itself with a non-ASCII option value and checks it there.
TEST(CmdLine, ChildSeesItsOwnCommandLine)
{
	char value[64] = "";
	if (!cmdLineGetOptionValue("hkCmdLineChild", value, sizeof(value)))
		GTEST_SKIP() << "runs only as the child of ProcessCommandLineIsUtf8";
	// The bytes are the UTF-8 form of the wide text the parent passes: U+00E9 becomes c3 a9 and
	// U+20AC becomes e2 82 ac.
	EXPECT_STREQ(value, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
	EXPECT_TRUE(cmdLineGetOptionValue("hkFlag", nullptr, 0));
	EXPECT_FALSE(cmdLineGetOptionValue("hkNotThere", nullptr, 0));
}

TEST(CmdLine, ProcessCommandLineIsUtf8)
{
	char probe[8];
	// Keeps a child from starting a child of its own should this test ever run with the option
	// present.
	if (cmdLineGetOptionValue("hkCmdLineChild", probe, sizeof(probe)))
		GTEST_SKIP() << "the child runs only its own test";
	wchar_t exe[MAX_PATH];
	ASSERT_GT(GetModuleFileNameW(NULL, exe, MAX_PATH), 0u);
	// The program path is quoted because it may contain spaces, and the option value is quoted
	// because it does contain one.
	std::wstring cmd = std::wstring(L"\"") + exe +
		L"\" --gtest_filter=CmdLine.ChildSeesItsOwnCommandLine -hkCmdLineChild \"\u00e9t\u00e9 \u20ac\" -hkFlag";
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	// CreateProcessW may write into its command-line argument, so it gets the string's own
	// modifiable buffer instead of a literal.
	ASSERT_TRUE(CreateProcessW(exe, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
	WaitForSingleObject(pi.hProcess, INFINITE);
	// Starting at 1 makes the check below fail if the exit code cannot be read.
	DWORD code = 1;
	GetExitCodeProcess(pi.hProcess, &code);
	// CreateProcessW hands back two handles, and the caller must close both. The exit code has to
	// be read before the process handle goes.
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	EXPECT_EQ(code, 0u);
}
