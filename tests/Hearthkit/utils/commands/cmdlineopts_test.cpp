// The process command line, the command-line file and option queries.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "earraypool.h"
#include "filewrapper.h"
#include "threadsafememorypool.h"

#include <string.h>

#include <string>

namespace {

// Opens in binary mode, so the "\r\n" some tests pass reaches the disk unchanged. A failed open
// ends just this helper, because ASSERT_TRUE returns from the function it stands in; the calling
// test carries on.
void writeFile(const char *name, const std::string &text)
{
	FileWrapper *f = x_fopen(name, "wb");
	ASSERT_TRUE(f);
	x_fwrite(text.data(), 1, text.size(), f);
	x_fclose(f);
}

// Puts a command line in force for one scope. The destructor passes nullptr, which brings back the
// real process command line, so a test that returns early cannot leave its line to the next one.
struct TestLine {
	explicit TestLine(const char *line) { cmdLineSetForTest(line); }
	~TestLine() { cmdLineSetForTest(nullptr); }
};

} // namespace

TEST(CmdLineOptions, GetOptionValue)
{
	struct Case {
		const char *cmdline, *name;
		int found;
		const char *value;
		// The capacity told to the query. In the row with 4, "abc" and its terminator fill the
		// space exactly, which counts as fitting, not as a cut.
		int size;
	} cases[] = {
		{"prog.exe -leanTargetMode 1", "leanTargetMode", 1, "1", 100},
		{"prog.exe -?leanTargetMode 2", "leanTargetMode", 1, "2", 100},
		{"prog.exe -LEANTARGETMODE 3", "leanTargetMode", 1, "3", 100},
		{"prog.exe -a 1 -leanTargetMode 4 -b 2", "leanTargetMode", 1, "4", 100},
		{"prog.exe -leanTargetModeX 1", "leanTargetMode", 0, "", 100},
		// Only the first occurrence of each form is examined.
		{"prog.exe -leanTargetModeX 1 -leanTargetMode 2", "leanTargetMode", 0, "", 100},
		{"prog.exe -leanTargetModeX 1 -?leanTargetMode 2", "leanTargetMode", 1, "2", 100},
		{"prog.exe -leanTarget 1", "leanTargetMode", 0, "", 100},
		{"prog.exe leanTargetMode 1", "leanTargetMode", 0, "", 100},
		{"prog.exe --leanTargetMode 7", "leanTargetMode", 1, "7", 100},
		{"-leanTargetMode 8", "leanTargetMode", 1, "8", 100},
		// The end, "+", "-" or "?" next: the value is "1".
		{"prog.exe -leanTargetMode", "leanTargetMode", 1, "1", 100},
		{"prog.exe -leanTargetMode   ", "leanTargetMode", 1, "1", 100},
		{"prog.exe -leanTargetMode +other", "leanTargetMode", 1, "1", 100},
		{"prog.exe -leanTargetMode -y", "leanTargetMode", 1, "1", 100},
		{"prog.exe -leanTargetMode ?", "leanTargetMode", 1, "1", 100},
		// A sign and a digit is a number.
		{"prog.exe -leanTargetMode -3 -x", "leanTargetMode", 1, "-3", 100},
		{"prog.exe -wqArgs -2147418112:412", "wqArgs", 1, "-2147418112:412", 100},
		{"prog.exe -leanTargetMode +4", "leanTargetMode", 1, "+4", 100},
		{"prog.exe   -leanTargetMode\t  5  ", "leanTargetMode", 1, "5", 100},
		{"prog.exe -leanTargetMode\r\n6", "leanTargetMode", 1, "6", 100},
		// The next word up to white space, quotes and all.
		{"\"C:\\Program Files\\x.exe\" -SetErrorTracker \"err host\" -b", "SetErrorTracker", 1, "\"err", 100},
		{"prog.exe -SetErrorTracker abc", "SetErrorTracker", 1, "abc", 4},
		{"prog.exe -name \xc3\xa9t\xc3\xa9", "name", 1, "\xc3\xa9t\xc3\xa9", 100},
		{"", "x", 0, "", 100},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cmdline);
		TestLine line(c.cmdline);
		char buf[100];
		// A query that finds nothing leaves the buffer alone, so it must start empty for the rows
		// that expect "".
		strcpy(buf, "");
		EXPECT_EQ(cmdLineGetOptionValue(c.name, buf, c.size), c.found);
		EXPECT_STREQ(buf, c.value);
		// A null buffer of size 0 asks only whether the option is there, and the answer must agree
		// with the full query.
		EXPECT_EQ(cmdLineGetOptionValue(c.name, nullptr, 0), c.found);
	}
	TestLine line("prog.exe -x 1");
	char buf[8] = "kept";
	// An empty or null name matches nothing, even on a line that has options, and the buffer keeps
	// its old text.
	EXPECT_EQ(cmdLineGetOptionValue("", buf, sizeof(buf)), 0);
	EXPECT_EQ(cmdLineGetOptionValue(nullptr, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "kept");
}

// An outside argument longer than the caller's buffer is cut to fit and
// reported; the program goes on.
TEST(CmdLineOptions, OverlongValueIsCutAndReported)
{
	TestLine line("prog.exe -SetErrorTracker abcdefgh -z");
	HkAssertRecorder rec;
	// Four bytes hold three characters and the terminator, so "abcdefgh" becomes "abc" while the
	// result is still 1, as for a value that fits.
	char buf[4] = "";
	EXPECT_EQ(cmdLineGetOptionValue("SetErrorTracker", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "abc");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_NE(strstr(rec.last().msg, "SetErrorTracker"), nullptr) << rec.last().msg;
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	// With room for the terminator alone, the 'x' is overwritten and the value reads as "", still
	// reported as found.
	char one[1] = {'x'};
	EXPECT_EQ(cmdLineGetOptionValue("SetErrorTracker", one, sizeof(one)), 1);
	EXPECT_STREQ(one, "");
}

TEST(CmdLineOptions, IndexedOccurrences)
{
	// The longer name enableFPExceptionZ is passed over and takes no index: 0 gives "a", 1 gives
	// "b" through the "-?" form in another case, and 2 is the last option, which ends the line and
	// so reads "1".
	TestLine line("prog.exe -enableFPException a -x -?ENABLEFPEXCEPTION b -enableFPExceptionZ c -enableFPException");
	const char *want[] = {"a", "b", "1"};
	for (int i = 0; i < 3; i++) {
		char buf[16] = "";
		EXPECT_TRUE(cmdLineGetOptionValueAt("enableFPException", i, buf, sizeof(buf))) << i;
		EXPECT_STREQ(buf, want[i]) << i;
	}
	// An index past the last match and a negative one both give false.
	EXPECT_FALSE(cmdLineGetOptionValueAt("enableFPException", 3, nullptr, 0));
	EXPECT_FALSE(cmdLineGetOptionValueAt("enableFPException", -1, nullptr, 0));
}

TEST(CmdLineOptions, CommandLineFileIsJoinedOnEveryCall)
{
	writeFile("cmdlineopts_test_file.txt", "-fromFile 12\r\n-second \"a b\"\n");
	TestLine line("prog.exe -CommandLineFile \"cmdlineopts_test_file.txt\" -own 1");
	// The pointer is kept to check later that an unchanged file yields the same address and that a
	// changed one does not overwrite this text.
	const char *first = GetProcessCommandLineUTF8();
	EXPECT_STREQ(first,
		"prog.exe -CommandLineFile \"cmdlineopts_test_file.txt\" -own 1 -fromFile 12\n-second \"a b\"\n "
		"-CLDupTest");
	// The file text loses its "\r" characters and gains " -CLDupTest" at its end. The full line
	// above is the given line, one space, then this text.
	EXPECT_STREQ(cmdLineGetCommandLineFileText(), "-fromFile 12\n-second \"a b\"\n -CLDupTest");
	char buf[16] = "";
	EXPECT_TRUE(cmdLineGetOptionValue("fromFile", buf, sizeof(buf)));
	EXPECT_STREQ(buf, "12");
	// The suffix stands last on the joined line, so it has no next word and reads as "1".
	EXPECT_TRUE(cmdLineGetOptionValue("CLDupTest", buf, sizeof(buf)));
	EXPECT_STREQ(buf, "1");
	// Unchanged: the same text; a changed file is read again.
	EXPECT_EQ(GetProcessCommandLineUTF8(), first);
	writeFile("cmdlineopts_test_file.txt", "-fromFile 13");
	EXPECT_STREQ(GetProcessCommandLineUTF8(),
		"prog.exe -CommandLineFile \"cmdlineopts_test_file.txt\" -own 1 -fromFile 13 -CLDupTest");
	EXPECT_STREQ(first,
		"prog.exe -CommandLineFile \"cmdlineopts_test_file.txt\" -own 1 -fromFile 12\n-second \"a b\"\n "
		"-CLDupTest"); // still readable
	DeleteFileA("cmdlineopts_test_file.txt");
}

TEST(CmdLineOptions, CommandLineFileNameWithSlashes)
{
	CreateDirectoryA("cmdlineopts_test_dir", NULL);
	writeFile("cmdlineopts_test_dir\\f.txt", "-inDir 3");
	// The option name is in lower case and the path is unquoted with a forward slash, though the
	// file was written with a backslash.
	TestLine line("prog.exe -commandlinefile cmdlineopts_test_dir/f.txt");
	char buf[16] = "";
	EXPECT_TRUE(cmdLineGetOptionValue("inDir", buf, sizeof(buf)));
	EXPECT_STREQ(buf, "3");
	// The file goes first because RemoveDirectoryA removes only an empty directory.
	DeleteFileA("cmdlineopts_test_dir\\f.txt");
	RemoveDirectoryA("cmdlineopts_test_dir");
}

TEST(CmdLineOptions, UnreadableCommandLineFileAsserts)
{
	// The expected line below has two spaces before -CLDupTest: the joining space, then the empty
	// file text, then the space that belongs to the suffix.
	TestLine line("prog.exe -CommandLineFile cmdlineopts_no_such_file.txt -own 1");
	HkAssertRecorder rec;
	// After the assertion the run goes on with an empty file text.
	EXPECT_STREQ(GetProcessCommandLineUTF8(),
		"prog.exe -CommandLineFile cmdlineopts_no_such_file.txt -own 1  -CLDupTest");
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg,
		"Someone told us to load our command line from cmdlineopts_no_such_file.txt, but we can't");
}

TEST(CmdLineOptions, ReadsTheProcessCommandLine)
{
	cmdLineSetForTest(nullptr);
	char buf[16] = "untouched";
	EXPECT_EQ(cmdLineGetOptionValue("noSuchOptionAnywhere", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "untouched");
	// Holds while the command line contains "cmdlineopts_test", normally through the program's
	// file name, so renaming the program would break this check.
	EXPECT_NE(strstr(GetProcessCommandLineUTF8(), "cmdlineopts_test"), nullptr) << GetProcessCommandLineUTF8();
}

// The process command line is read from Win32 and converted to UTF-8: this
// program starts itself with a non-ASCII option value and checks it there.
TEST(CmdLineOptions, ChildSeesItsOwnCommandLine)
{
	char value[64] = "";
	if (!cmdLineGetOptionValue("hkCmdLineChild", value, sizeof(value)))
		GTEST_SKIP() << "runs only as the child of ProcessCommandLineIsUtf8";
	// The parent passes these four characters as UTF-16. In UTF-8 they take 2 + 1 + 2 + 3 = 8
	// bytes.
	EXPECT_STREQ(value, "\xc3\xa9t\xc3\xa9\xe2\x82\xac");
	EXPECT_TRUE(cmdLineGetOptionValue("hkFlag", nullptr, 0));
	EXPECT_FALSE(cmdLineGetOptionValue("hkNotThere", nullptr, 0));
}

TEST(CmdLineOptions, ProcessCommandLineIsUtf8)
{
	char probe[8];
	// Without this stop, a child that reached this test would start a child of its own.
	if (cmdLineGetOptionValue("hkCmdLineChild", probe, sizeof(probe)))
		GTEST_SKIP() << "the child runs only its own test";
	wchar_t exe[MAX_PATH];
	ASSERT_GT(GetModuleFileNameW(NULL, exe, MAX_PATH), 0u);
	// The quotes keep a path with spaces together as one argument, and the filter limits the child
	// to the one test that checks the option.
	std::wstring cmd = std::wstring(L"\"") + exe +
		L"\" --gtest_filter=CmdLineOptions.ChildSeesItsOwnCommandLine -hkCmdLineChild \u00e9t\u00e9\u20ac -hkFlag";
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	// CreateProcessW may write to its command line argument, so it gets the string's own buffer
	// rather than a constant.
	ASSERT_TRUE(CreateProcessW(exe, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
	WaitForSingleObject(pi.hProcess, INFINITE);
	// Starts as a failure, so an exit code that could not be read does not pass for success.
	DWORD code = 1;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	EXPECT_EQ(code, 0u);
}

// The first hearthkitEarlyInit hands the early options down before the
// arrays and pools start. Each case runs in a child of its own, where nothing
// has started them yet.
TEST(CmdLineOptions, EarlyInitHandsTheEarlyOptionsDown)
{
	// One test body plays both parts. The child takes its line and the wanted result from the
	// environment; the parent walks the table further down.
	if (hkInChild()) {
		char line[64] = "", want[4] = "";
		ASSERT_GT(GetEnvironmentVariableA("HK_EARLY_LINE", line, sizeof(line)), 0u);
		// The returned length leaves out the terminator, so 2 means exactly two flag characters.
		ASSERT_EQ(GetEnvironmentVariableA("HK_EARLY_WANT", want, sizeof(want)), 2u);
		bool pooled = want[0] == '1', special = want[1] == '1';
		// The line must be in place before hearthkitEarlyInit, which reads the options during that
		// call.
		cmdLineSetForTest(line);
		hearthkitEarlyInit();
		cmdLineSetForTest(nullptr);
		EXPECT_EQ(eaPoolGet(0) != nullptr, pooled) << line;
		void **a = nullptr;
		// The pushed pointer is just a handy non-null value; the first element gets index 0.
		EXPECT_EQ(eaPush(&a, &a), 0);
		if (pooled) {
			// A pooled block: pool 0 in the prefix in front of the header.
			EXPECT_EQ(((const EArrayPoolPrefix *)((const char *)a - EARRAY_HEADER_SIZE - EA_POOL_PREFIX))->iPoolNum, 0);
		}
		eaDestroy(&a);
		static ThreadSafeMemoryPool pool;
		tsmpInit(&pool, 4, 16, 0, "earlyOptionsPool", __FILE__);
		EXPECT_EQ(tsmpChunkBlockType(), special ? 15 : 10) << line;
		// Ends the child's part here, or it would go on to the table and start more children.
		return;
	}
	struct Case {
		const char *line;
		const char *want; // pooled arrays, special pool heap
	};
	// A non-zero number such as 7 switches an option on, while 0 and text that is no number leave
	// it off.
	const Case cases[] = {
		{"x.exe -PoolEArrays 1", "10"},
		{"x.exe -poolearrays 7", "10"},
		{"x.exe -PoolEArrays", "10"}, // an option at the end reads as "1"
		{"x.exe -PoolEArrays 0", "00"},
		{"x.exe -PoolEArrays abc", "00"},
		{"x.exe -SpecialHeapForTSMPs 1", "01"},
		{"x.exe -SpecialHeapForTSMPs 0", "00"},
		{"x.exe -PoolEArrays 1 -SpecialHeapForTSMPs 1", "11"},
		{"x.exe", "00"},
	};
	for (const Case &c : cases) {
		// Both variables are set before the child starts, since it reads its case from them.
		SetEnvironmentVariableA("HK_EARLY_LINE", c.line);
		SetEnvironmentVariableA("HK_EARLY_WANT", c.want);
		EXPECT_EQ(hkRunInChild("CmdLineOptions.EarlyInitHandsTheEarlyOptionsDown"), 0u) << c.line;
	}
	SetEnvironmentVariableA("HK_EARLY_LINE", nullptr);
	SetEnvironmentVariableA("HK_EARLY_WANT", nullptr);
}
