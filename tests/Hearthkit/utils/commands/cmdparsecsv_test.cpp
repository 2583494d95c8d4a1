// The CSV export of the commands. The records are built once per process,
// so every case runs in a child process of its own, over command lists that
// hold only the commands registered here, with a temporary folder as the
// working directory (the local data folder is "./localdata" beside the
// default data folder).
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "ControllerScriptingSupport.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdparsecsv.h"
#include "cmdparsecsv_h_ast.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "latelink.h"
#include "parsetableinfo.h"

namespace {

// CsvChild puts countSucceeded in the place of ControllerScript_Succeeded and sets this to 0, so a
// case can compare it with the number of exports it made itself.
int gSucceeded;
void countSucceeded(void) { gSucceeded++; }
bool specialTakesOver(void) { return true; }

void noop(Cmd *, CmdContext *) {}

// The command lists hold pointers into this array, so the records have to outlive them. CsvChild
// fills 11 slots and the client case adds csvtLate as the twelfth; one more command needs a larger
// array.
Cmd gCmds[12];
int gUsed;

Cmd *addCmd(CmdList *list, const char *name, int level, uint32_t flags, const char *file, int line,
	const char *products, const char *comment)
{
	Cmd *c = &gCmds[gUsed++];
	memset(c, 0, sizeof(*c));
	c->name = name;
	c->access_level = level;
	c->flags = flags;
	c->filename = file;
	c->line = line;
	c->products = products;
	c->comment = comment;
	c->handler = noop;
	cmdListRegisterCmd(list, c);
	return c;
}

// A child's set-up: the library started, its three command lists emptied
// and refilled with one command of each kind, the working directory a
// fresh temporary folder, ControllerScript_Succeeded counted.
struct CsvChild {
	std::string root;
	char oldCwd[MAX_PATH] = "";
	void *oldSucceeded = nullptr;

	explicit CsvChild(GlobalType type)
	{
		// The auto runs come before the lists are emptied, so whatever they register is dropped
		// again and cannot turn up as an extra row.
		hearthkitDoAutoRuns();
		// The type decides both the file name and two columns: the client type gives
		// Commands_Client.csv with "1, 0", the game server type Commands_GameServer.csv with "0,
		// 1".
		SetAppGlobalType(type);
		gGlobalCmdList = CmdList{};
		gPrivateCmdList = CmdList{};
		gEarlyCmdList = CmdList{};
		gUsed = 0;
		// clang-format off
		addCmd(&gGlobalCmdList, "csvtPublic", 3, 0, "src/csvtfile.cpp", 12, NULL, "Plain comment\n");
		// Its product is not the "MyGame" given to cmdApplyProductFilter below, so it is expected
		// after the other public commands, with ExistsInCurrentProduct 0.
		addCmd(&gGlobalCmdList, "csvtOther", 9, 0, "src/other.cpp", 7, "OtherGame", NULL);
		addCmd(&gGlobalCmdList, "csvtAuto", 4, CMDF_AUTO_SETTING, NULL, 0, NULL, "Auto");
		addCmd(&gGlobalCmdList, "csvtNoFile", 0, CMDF_COMMANDLINE | CMDF_CMD_LINE_ONLY, NULL, 0, NULL, "");
		// Takes the first overlap name in advance: the private csvtDup clashes with the public
		// one, finds suffix 1 in use and has to become csvtDup__NAMEOVERLAP_2.
		addCmd(&gGlobalCmdList, "csvtDup__NAMEOVERLAP_1", 1, 0, "a.cpp", 1, NULL, "taken");
		addCmd(&gGlobalCmdList, "csvtDup", 1, 0, "a.cpp", 2, NULL, "first");
		addCmd(&gPrivateCmdList, "csvtPrivate", 9, CMDF_HIDDEN, "p.cpp", 30, NULL, "Say \"hi\" in C:\\dir\nsecond line");
		addCmd(&gPrivateCmdList, "csvtPublic", 9, 0, "p.cpp", 31, NULL, "private twin");
		addCmd(&gPrivateCmdList, "csvtDup", 9, 0, "p.cpp", 32, NULL, "second");
		addCmd(&gEarlyCmdList, "csvtEarly", 0, CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE | CMDF_CMD_LINE_ONLY, "e.cpp", 5,
			"MyGame,OtherGame", "Early $1 100%");
		// Differs from csvtPublic in case alone and still counts as a clash. The private twin has
		// suffix 1 by then, so this one gets suffix 2.
		addCmd(&gEarlyCmdList, "CSVTPUBLIC", 0, CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE, "e.cpp", 6, NULL, "early twin");
		// clang-format on
		cmdApplyProductFilter("MyGame");

		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		// The process id keeps children that run side by side out of each other's folder; the
		// delete that follows removes what an earlier process with the same id may have left.
		root = std::string(tmp) + "hk_cmdcsv_" + std::to_string(GetCurrentProcessId());
		deleteDirectoryTree(root.c_str(), 1);
		CreateDirectoryA(root.c_str(), nullptr);
		GetCurrentDirectoryA(sizeof(oldCwd), oldCwd);
		SetCurrentDirectoryA(root.c_str());

		// impl points at the variable holding the function's address, so writing through it
		// redirects the calls. The old address is kept for the destructor.
		void **succeeded = lateLinkFind("ControllerScript_Succeeded")->impl;
		oldSucceeded = *succeeded;
		*succeeded = (void *)countSucceeded;
		gSucceeded = 0;
	}
	~CsvChild()
	{
		*lateLinkFind("ControllerScript_Succeeded")->impl = oldSucceeded;
		// Windows does not remove a folder that is a process's working directory, so the old one
		// is set again before the tree is deleted.
		SetCurrentDirectoryA(oldCwd);
		deleteDirectoryTree(root.c_str(), 1);
	}
	// An empty name gives the path of the local data folder itself, which the override case uses
	// to see that no folder was made.
	std::string file(const char *name) const { return root + "/localdata/" + name; }
};

const char kHeader[] =
	"Name, AccessLevel, SourceFile, LineNum, ExistsOnClient, ExistsOnServer, ClientChatAutoComplete, "
	"Hidden, Private, ExistsInCurrentProduct, CommandLineOnly, EarlyCommandLine, ProductString, "
	"Comment\r\n";

// The file of the commands above for a program whose client and server
// columns are given: the public list by name, its other product, the
// private list, the early list; text lines written as "\r\n".
std::string expectedFile(const char *clientServer)
{
	std::string cs = clientServer;
	// clang-format off
	const char *rows[] = {
		"\"csvtAuto\", 4, \"AUTO_SETTING\", 0, " "%s" ", 0, 0, 0, 1, 0, 0, \"\", \"Auto\"",
		"\"csvtDup\", 1, \"a.cpp\", 2, " "%s" ", 0, 0, 0, 1, 0, 0, \"\", \"first\"",
		"\"csvtDup__NAMEOVERLAP_1\", 1, \"a.cpp\", 1, " "%s" ", 0, 0, 0, 1, 0, 0, \"\", \"taken\"",
		"\"csvtNoFile\", 0, \"\", 0, " "%s" ", 0, 0, 0, 1, 1, 0, \"\", \"\"",
		"\"csvtPublic\", 3, \"src/csvtfile.cpp\", 12, " "%s" ", 0, 0, 0, 1, 0, 0, \"\", \"Plain comment\\n\"",
		"\"csvtOther\", 9, \"src/other.cpp\", 7, " "%s" ", 0, 0, 0, 0, 0, 0, \"OtherGame\", \"\"",
		"\"csvtDup__NAMEOVERLAP_2\", 9, \"p.cpp\", 32, " "%s" ", 0, 0, 1, 1, 0, 0, \"\", \"second\"",
		"\"csvtPrivate\", 9, \"p.cpp\", 30, " "%s" ", 0, 1, 1, 1, 0, 0, \"\", \"Say \\qhi\\q in C:\\\\dir\\nsecond line\"",
		"\"csvtPublic__NAMEOVERLAP_1\", 9, \"p.cpp\", 31, " "%s" ", 0, 0, 1, 1, 0, 0, \"\", \"private twin\"",
		"\"csvtEarly\", 0, \"e.cpp\", 5, " "%s" ", 0, 0, 0, 1, 1, 1, \"MyGame,OtherGame\", \"Early \\d1 100\\p\"",
		"\"CSVTPUBLIC__NAMEOVERLAP_2\", 0, \"e.cpp\", 6, " "%s" ", 0, 0, 0, 1, 0, 1, \"\", \"early twin\"",
	};
	// clang-format on
	std::string out = kHeader;
	for (const char *r : rows) {
		std::string line = r;
		// Puts the two columns in the place of the marker: with "1, 0" the csvtAuto row reads 4,
		// "AUTO_SETTING", 0, 1, 0, 0 and so on.
		line.replace(line.find("%s"), 2, cs);
		out += line + "\r\n";
	}
	return out;
}

CommandForCSV *record(const char *name) { return (CommandForCSV *)resGetObject("CommandsForCSV", name); }

} // namespace

TEST(CmdParseCsv, ClientExportByteForByte)
{
	// In the parent this runs the same case again in a child process and expects exit code 0; the
	// child skips the branch and does the work below.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("CmdParseCsv.ClientExportByteForByte"), 0u);
		return;
	}
	CsvChild child(GLOBALTYPE_CLIENT);
	HkAssertRecorder rec;
	ExportCSVCommandFile();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(gSucceeded, 1);
	EXPECT_EQ(hkReadWholeFile(child.file("Commands_Client.csv").c_str(), "(missing)"), expectedFile("1, 0"));

	// The records are the dictionary's, by their filed names.
	EXPECT_EQ(resGetNumObjects("CommandsForCSV"), 11);
	EXPECT_EQ(resDictGetParseTable("CommandsForCSV"), parse_CommandForCSV);
	ASSERT_NE(resDictGetInfo("CommandsForCSV"), nullptr);
	EXPECT_STREQ(resDictGetInfo("CommandsForCSV")->pDictCategoryName, "System");
	EXPECT_EQ(ParserFindTableByName("CommandForCSV"), parse_CommandForCSV);
	EXPECT_EQ(ParserFindTableByName("CommandForCSVList"), parse_CommandForCSVList);
	EXPECT_STREQ(parse_CommandForCSVList[2].name, "Commands");
	// The early twin is filed under its changed name, and its Name field holds that name too, not
	// the CSVTPUBLIC it was registered with.
	CommandForCSV *early = record("CSVTPUBLIC__NAMEOVERLAP_2");
	ASSERT_NE(early, nullptr);
	EXPECT_STREQ(early->Name, "CSVTPUBLIC__NAMEOVERLAP_2");
	EXPECT_TRUE(early->EarlyCommandLine);
	EXPECT_FALSE(early->Private);
	ASSERT_NE(record("csvtOther"), nullptr);
	EXPECT_FALSE(record("csvtOther")->ExistsInCurrentProduct);
	EXPECT_EQ(record("csvtNoFile")->SourceFile, nullptr) << "missing: written as empty quotes";
	EXPECT_EQ(record("csvtOther")->Comment, nullptr);

	// Built once: a later command is not added, and a second export writes
	// the same file again.
	addCmd(&gGlobalCmdList, "csvtLate", 9, 0, "l.cpp", 1, NULL, "late");
	// csvtLate is registered by now, but the records exist, so this call adds nothing and the
	// count stays 11.
	MakeCommandsForCSV();
	EXPECT_EQ(resGetNumObjects("CommandsForCSV"), 11);
	EXPECT_EQ(record("csvtLate"), nullptr);
	ExportCSVCommandFile();
	EXPECT_EQ(gSucceeded, 2);
	EXPECT_EQ(hkReadWholeFile(child.file("Commands_Client.csv").c_str(), "(missing)"), expectedFile("1, 0"));
	EXPECT_EQ(rec.count(), 0);
}

TEST(CmdParseCsv, GameServerExportNamesItsFileAfterTheType)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("CmdParseCsv.GameServerExportNamesItsFileAfterTheType"), 0u);
		return;
	}
	CsvChild child(GLOBALTYPE_GAMESERVER);
	ExportCSVCommandFile();
	EXPECT_EQ(gSucceeded, 1);
	EXPECT_EQ(hkReadWholeFile(child.file("Commands_GameServer.csv").c_str(), "(missing)"), expectedFile("0, 1"));
	char name[300];
	EXPECT_STREQ(cmdCSVFileName(name, sizeof(name)), "./localdata/Commands_GameServer.csv");
}

TEST(CmdParseCsv, SpecialOverrideTakesItOver)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("CmdParseCsv.SpecialOverrideTakesItOver"), 0u);
		return;
	}
	CsvChild child(GLOBALTYPE_CLIENT);
	void **special = lateLinkFind("ExportCSVCommandFile_Special")->impl;
	// Kept so that the default can be put back as soon as the export has returned, before the
	// checks.
	void *old = *special;
	EXPECT_FALSE(ExportCSVCommandFile_Special()) << "the default leaves the export to the library";
	*special = (void *)specialTakesOver;
	ExportCSVCommandFile();
	*special = old;
	EXPECT_EQ(gSucceeded, 0);
	EXPECT_EQ(GetFileAttributesA(child.file("").c_str()), INVALID_FILE_ATTRIBUTES) << "no folder, no file";
	EXPECT_EQ(resGetDictionary("CommandsForCSV"), nullptr) << "no records built";
}

TEST(CmdParseCsv, UnopenableFileIsAnErrorWithoutSuccess)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("CmdParseCsv.UnopenableFileIsAnErrorWithoutSuccess"), 0u);
		return;
	}
	// This type has no name of its own to put into the file name, so the expected path ends in
	// Commands_InvalidType.csv.
	CsvChild child(GLOBALTYPE_NONE);
	// A plain file where the local data folder should be.
	HANDLE h = CreateFileA((child.root + "/localdata").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	// The handle is closed before the export, so what stops the export is the plain file in the
	// folder's place and not a file held open.
	CloseHandle(h);
	HkAssertRecorder rec;
	ExportCSVCommandFile();
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "Can't open ./localdata/Commands_InvalidType.csv for writing\n");
	EXPECT_EQ(gSucceeded, 0);
	EXPECT_EQ(resGetNumObjects("CommandsForCSV"), 11) << "the records are built before the file is opened";
}
