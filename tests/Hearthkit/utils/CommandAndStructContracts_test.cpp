// Contracts of the registered commands: a dump read back and checked against
// the same build, a contract one argument short, mismatched arguments and
// unreadable contract files.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "CommandAndStructContracts.h"
#include "CommandAndStructContracts_h_ast.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "hearthkit.h"
#include "MultiVal.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing.h"

#include <string.h>

#include <string>

namespace {

// Collects the printed error lines; SetUp clears it, so a test sees only its own output.
std::string gPrinted;

int capturePrint(const char *format, va_list args)
{
	char buf[8192];
	int n = quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted += buf;
	return n;
}

struct ContractFixture : testing::Test {
	std::string root;
	void SetUp() override
	{
		// SetUp runs before each test, but the library's start-up must run just once per process,
		// hence the static flag.
		static bool started = false;
		if (!started) {
			started = true;
			hearthkitDoAutoRuns();
		}
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		// The process id and the test name keep parallel runs and tests apart. A child process
		// therefore gets a different directory from its parent and has to be told the parent's.
		root = std::string(tmp) + "hk_contracts_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		// The expected messages repeat the path as it was passed in, so one form with forward
		// slashes is used throughout.
		for (char &c : root)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(root.c_str(), nullptr);
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	// The hook is global and would otherwise go on capturing the output of tests outside this
	// fixture.
	void TearDown() override { printfSetHook(nullptr); }
	// A path in the test's directory with no file left from an earlier run.
	std::string path(const char *name) const
	{
		// The call deletes the file, so it has to come before the file is written; later uses must
		// keep the returned string.
		std::string p = root + "/" + name;
		DeleteFileA(p.c_str());
		return p;
	}
	static bool exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
	// A failed ASSERT leaves only this helper, and the calling test goes on. The text is written
	// byte for byte, without line-end conversion.
	void writeFile(const std::string &p, const std::string &text)
	{
		HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr);
		CloseHandle(h);
	}
};

// Compares names with their exact case and skips entries without a name. The result points into
// the given contract and is dead once that is deinitialised; nullptr means not found.
CommandContract *findContract(CommandAndStructContract *c, const char *name)
{
	for (int i = 0; i < eaSize(&c->Command); i++)
		if (c->Command[i]->CommandName && !strcmp(c->Command[i]->CommandName, name))
			return c->Command[i];
	return nullptr;
}

const char *kHeaderStart = "\n-------Contract errors from file ";

TEST_F(ContractFixture, DumpOfThisBuildVerifiesClean)
{
	// The output path lies in a subdirectory that the test doesn't create, as a clean verification
	// must write nothing.
	std::string dump = path("all.contract"), out = path("out/errors.txt");
	DumpAllContracts(dump.c_str());
	std::string text = hkReadWholeFile(dump.c_str(), "<missing>");
	EXPECT_NE(text.find("VerifyCommandAndStructContractAndQuit"), std::string::npos);
	EXPECT_NE(text.find("contractPath"), std::string::npos);

	HkAssertRecorder rec;
	// The return value is the number of differences, so 0 means that the dump and the registered
	// commands agree.
	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 0) << gPrinted;
	EXPECT_EQ(rec.count(), 0);
	EXPECT_FALSE(exists(out)); // created only at the first difference
	EXPECT_EQ(gPrinted.find("CommandAndStructContract error"), std::string::npos) << gPrinted;

	// The read-back contract holds every command with its arguments in order.
	CommandAndStructContract back = {};
	StructInit(parse_CommandAndStructContract, &back);
	ASSERT_TRUE(ParserReadTextFile(dump.c_str(), parse_CommandAndStructContract, &back, 0));
	CommandContract *v = findContract(&back, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(v, nullptr);
	ASSERT_EQ(eaSize(&v->Arg), 2);
	EXPECT_STREQ(v->Arg[0]->ArgName, "contractPath");
	EXPECT_STREQ(v->Arg[1]->ArgName, "outputPath");
	// A command without a result has no return entry at all, rather than an empty one.
	EXPECT_EQ(v->RetVal, nullptr);
	EXPECT_GT(v->LineNum, 0);
	CommandContract *own = nullptr;
	CommandAndStructContract built = {};
	StructInit(parse_CommandAndStructContract, &built);
	// Built straight from the registered commands, this copy is what the dump is compared with
	// after its trip through the text file.
	cmdContractBuild(&built);
	EXPECT_EQ(eaSize(&back.Command), eaSize(&built.Command));
	own = findContract(&built, "HeapValidateAll"); // a command with a result
	ASSERT_NE(own, nullptr);
	ASSERT_NE(own->RetVal, nullptr);
	CommandContract *ownBack = findContract(&back, "HeapValidateAll");
	ASSERT_NE(ownBack, nullptr);
	ASSERT_NE(ownBack->RetVal, nullptr);
	EXPECT_STREQ(ownBack->RetVal->RetValTypeName, own->RetVal->RetValTypeName);
	// own, ownBack and v point into these two structures, so they are released only after the last
	// comparison.
	StructDeInitVoid(parse_CommandAndStructContract, &built);
	StructDeInitVoid(parse_CommandAndStructContract, &back);
}

TEST_F(ContractFixture, OneArgumentFewerReportsOnlyTheCount)
{
	std::string dump = path("short.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	cmdContractBuild(&c);
	CommandContract *v = findContract(&c, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(v, nullptr);
	ASSERT_EQ(eaSize(&v->Arg), 2);
	// eaPop takes the last argument out of the array and hands it over, so it must be destroyed
	// here. The contract is left with one argument against the command's two.
	StructDestroy(parse_CommandContractArg, eaPop(&v->Arg));
	StructSetString(&v->Arg[0]->ArgName, "renamed"); // not compared once the count differs
	ASSERT_TRUE(
		ParserWriteTextFileEx(dump.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	// One difference is counted although the remaining argument was renamed as well.
	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 1);
	const char *msg = "Command VerifyCommandAndStructContractAndQuit had 2 args, contract thinks it should have 1 args";
	EXPECT_EQ(gPrinted, std::string("CommandAndStructContract error: ") + msg + "\n");
	std::string written = hkReadWholeFile(out.c_str(), "<missing>");
	std::erase(written, '\r'); // appended in text mode
	ASSERT_EQ(written.rfind(kHeaderStart, 0), 0u) << written;
	std::string header = std::string(kHeaderStart) + dump + ", server type ";
	// Only the part up to the server type is compared, because the rest of the header line isn't
	// fixed by this test.
	EXPECT_EQ(written.compare(0, header.size(), header), 0) << written;
	std::string tail = std::string("---------\n\n") + msg + "\n";
	// Without this guard a short file would make the unsigned subtraction below wrap round.
	ASSERT_GE(written.size(), tail.size());
	EXPECT_EQ(written.substr(written.size() - tail.size()), tail) << written;
}

TEST_F(ContractFixture, ArgumentAndReturnDifferencesInOrder)
{
	std::string dump = path("diff.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	CommandContract *v = (CommandContract *)StructCreate(parse_CommandContract);
	v->CommandName = StructAllocString("verifycommandandstructcontractandquit"); // any case
	// The first argument's name differs only in case and its struct name is empty like the real
	// one, so just its type is wrong. The second differs in name, type and struct name; its NULL
	// type comes back from the file as an empty text.
	const char *args[2][3] = {{"CONTRACTPATH", "integer", ""}, {"other", NULL, "Thing"}};
	for (auto &a : args) {
		CommandContractArg *ca = (CommandContractArg *)StructCreate(parse_CommandContractArg);
		ca->ArgName = StructAllocString(a[0]);
		ca->ArgTypeName = StructAllocString(a[1]);
		ca->ArgTypeStructName = StructAllocString(a[2]);
		// The array now owns the argument, and the single deinitialisation after writing frees the
		// whole tree.
		eaPush(&v->Arg, ca);
	}
	v->RetVal = (CommandContractRetVal *)StructCreate(parse_CommandContractRetVal);
	v->RetVal->RetValTypeName = StructAllocString("int");
	eaPush(&c.Command, v);
	CommandContract *gone = (CommandContract *)StructCreate(parse_CommandContract);
	gone->CommandName = StructAllocString("NoSuchCommandAnywhere");
	eaPush(&c.Command, gone);
	ASSERT_TRUE(
		ParserWriteTextFileEx(dump.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	// The six are the unexpected return value, the first argument's type, the second one's name,
	// type and struct name, and the unknown command.
	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 6) << gPrinted;
	const char *p = "CommandAndStructContract error: ";
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(cmd, nullptr);
	// The type's wording is taken from the registered command, so the expected text follows
	// whatever name the library gives it.
	std::string stringKind = MultiValTypeToReadableString((MultiValType)cmd->data[0].type);
	// Read back ordered by name, checked from the last: the contract's own
	// spelling names the command, each argument its actual name.
	const char *n = "verifycommandandstructcontractandquit";
	std::string want = std::string(p) + "Command " + n +
		" has no return value, but one is specified in the contract\n" + p + "Command " + n +
		", arg contractPath, type is " + stringKind + ", contract thinks it should be integer\n" + p + "Command " + n +
		"'s arg #1 is named outputPath, contract thinks it should be named other\n" + p + "Command " + n +
		", arg outputPath, type is " + stringKind + ", contract thinks it should be \n" + p + "Command " + n +
		", arg outputPath, struct type is , contract thinks it should be Thing\n" + p +
		"Command NoSuchCommandAnywhere does not exist\n";
	EXPECT_EQ(gPrinted, want);
}

TEST_F(ContractFixture, UnreadableContractIsReportedNotAsserted)
{
	std::string bad = path("bad.contract"), out = path("errors.txt");
	// The block has an unknown field and no closing brace, so it can't be read as a contract.
	writeFile(bad, "Command DumpAllContracts\n{\n\tArg path\n\tNotAField 1 2\n");
	HkAssertRecorder rec;
	// A file that can't be read counts as one difference, so the caller sees a failure and not an
	// empty, matching contract.
	EXPECT_EQ(cmdContractVerifyFile(bad.c_str(), out.c_str()), 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
	std::string start = "CommandAndStructContract error: Textparser errors while reading " + bad + ":\n";
	// Only the start is compared, since the parser's own error text follows it.
	EXPECT_EQ(gPrinted.rfind(start, 0), 0u) << gPrinted;
	EXPECT_TRUE(exists(out));

	gPrinted.clear();
	// A missing file takes the same path as a malformed one: one reported error and no assert.
	std::string missing = path("nowhere.contract"), out2 = path("errors2.txt");
	EXPECT_EQ(cmdContractVerifyFile(missing.c_str(), out2.c_str()), 1);
	EXPECT_EQ(gPrinted.rfind("CommandAndStructContract error: Textparser errors while reading " + missing, 0), 0u)
		<< gPrinted;
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
}

// The command verifies a dump of the same build in a child process and ends
// it with exit code -1, leaving no error file; a short contract leaves one.
TEST_F(ContractFixture, VerifyCommandEndsTheProcessWithMinusOne)
{
	char dir[MAX_PATH] = "";
	// The test starts itself again in a child process, where this branch runs; the parent goes on
	// below it. The directory comes from the environment because the child's own root holds its
	// own process id.
	if (hkInChild()) {
		GetEnvironmentVariableA("HK_CONTRACT_DIR", dir, sizeof(dir));
		char which[8] = "";
		GetEnvironmentVariableA("HK_CONTRACT_WHICH", which, sizeof(which));
		std::string d = dir;
		VerifyCommandAndStructContractAndQuit((d + "/" + which + ".contract").c_str(),
			(d + "/" + which + ".txt").c_str());
		// Reached only if the command returned instead of ending the process.
		ADD_FAILURE() << "still running";
		return;
	}
	std::string good = path("good.contract"), goodOut = path("good.txt");
	std::string bad = path("bad.contract"), badOut = path("bad.txt");
	DumpAllContracts(good.c_str());
	// The real command has one argument and this contract lists none, which gives a single
	// difference in the count.
	writeFile(bad, "Command DumpAllContracts\n{\n}\n");
	// The child inherits these variables, so they must be set before it is started.
	SetEnvironmentVariableA("HK_CONTRACT_DIR", root.c_str());
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", "good");
	// Exit code -1 reads back as 0xFFFFFFFF. It is the same for a good and a bad contract, so only
	// the error file tells the two apart.
	EXPECT_EQ(hkRunInChild("ContractFixture.VerifyCommandEndsTheProcessWithMinusOne"), 0xFFFFFFFFu);
	EXPECT_FALSE(exists(goodOut));
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", "bad");
	EXPECT_EQ(hkRunInChild("ContractFixture.VerifyCommandEndsTheProcessWithMinusOne"), 0xFFFFFFFFu);
	std::string written = hkReadWholeFile(badOut.c_str(), "<missing>");
	EXPECT_NE(written.find("Command DumpAllContracts had 1 args, contract thinks it should have 0 args"),
		std::string::npos)
		<< written;
	// A null value removes the variables, so children started by later tests don't inherit them.
	SetEnvironmentVariableA("HK_CONTRACT_DIR", nullptr);
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", nullptr);
}

} // namespace
