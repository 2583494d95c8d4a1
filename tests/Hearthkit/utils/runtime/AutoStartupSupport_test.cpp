// Start-up tasks: the ten tasks after step 4, the runner's two files (by
// global type, none in production mode) and the calls that change the group.
#include "hk_test.h"

#include "charreduction.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AutoStartupSupport.h"
#include "Category.h"
#include "Color.h"
#include "ResourceDiskLoad.h"
#include "ResourceTags.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "earray.h"
#include "metatask.h"
#include "objIndex.h"

namespace {

int gTestTaskRuns;
void startupTestTask() { gTestTaskRuns++; }

class AutoStartup : public testing::Test {
  protected:
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

MetaTask *startup() { return metaTaskFind("startup"); }
MetaTaskTask *task(const char *name) { return metaTaskFindTask(startup(), name); }

std::string crlf(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

// Runs with the working directory in a fresh folder (the temporary directory
// is "./tmp"), removed again afterwards.
struct InTempFolder {
	std::string root;
	char prev[MAX_PATH];
	InTempFolder()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_autostartup_" + std::to_string(GetCurrentProcessId());
		std::replace(root.begin(), root.end(), '\\', '/');
		CreateDirectoryA(root.c_str(), nullptr);
		GetCurrentDirectoryA(sizeof(prev), prev);
		SetCurrentDirectoryA(root.c_str());
	}
	std::string read(const char *rel)
	{
		return hkReadWholeFile((root + "/tmp/AutoStartup/" + rel).c_str(), "(missing)");
	}
	void remove(const char *rel) { DeleteFileA((root + "/tmp/AutoStartup/" + rel).c_str()); }
	~InTempFolder()
	{
		SetCurrentDirectoryA(prev);
		deleteDirectoryTree(root.c_str(), 1);
	}
};

} // namespace

TEST_F(AutoStartup, StepFourRegistersTheTenTasksAndRunsNone)
{
	// clang-format off
	const struct {
		const char *task, *fn;
		bool on;
		const char *after; // the one dependency, or null
	} want[] = {
		{"Colors", "ColorLoad", false, nullptr},
		{"AS_ExtraHeaderDataConfig", "LoadExtraHeaderDataConfig", false, nullptr},
		{"AS_UTF8Reduction", "MakeCharsetBins", true, nullptr},
		{"ResourceOverlayDef", "ResourceOverlayDefLoad", false, nullptr},
		{"ResourceTags", "ResourceTagsLoad", false, nullptr},
		{"Category", "categoryLoadAllCategories", false, "AS_Messages"},
		{"ExpressionSCRegister", "exprExpressionSCRegisterDummy", false, nullptr},
		{"Expression", "exprStartupLimits", false, "ExpressionSC"},
		{"ExpressionSC", "exprVerifyStaticCheckTypes", false, "ExpressionSCRegister"},
		{"AS_Messages", "msgLoadAllMessages", false, nullptr},
	};
	// clang-format on
	MetaTask *mt = startup();
	ASSERT_NE(mt, nullptr);
	EXPECT_FALSE(mt->bIsRegistered);
	ASSERT_EQ(eaSize(&mt->ppTasks), 10);
	for (int i = 0; i < 10; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		SCOPED_TRACE(want[i].task);
		EXPECT_STREQ(t->name, want[i].task);
		ASSERT_EQ(eaSize(&t->ppFunctions), 1);
		EXPECT_STREQ(t->ppFunctions[0]->name, want[i].fn);
		EXPECT_EQ(t->bStartsOutOn, want[i].on);
		EXPECT_TRUE(t->bMergeable);
		EXPECT_EQ(t->eBehavior, 0);
		EXPECT_FALSE(t->bAlreadyRan);
		EXPECT_EQ(eaSize(&t->ppCancelledBy), 0);
		if (want[i].after) {
			ASSERT_EQ(eaSize(&t->ppDependencies), 1);
			EXPECT_STREQ(t->ppDependencies[0]->name, want[i].after);
			EXPECT_TRUE(t->ppDependencies[0]->bHeComesBefore);
			EXPECT_TRUE(t->ppDependencies[0]->bIRequireHim);
		} else {
			EXPECT_EQ(eaSize(&t->ppDependencies), 0);
		}
	}
	// Every task has its module's function.
	EXPECT_EQ(task("AS_UTF8Reduction")->ppFunctions[0]->fn, MakeCharsetBins);
	EXPECT_EQ(task("ResourceOverlayDef")->ppFunctions[0]->fn, ResourceOverlayDefLoad);
	EXPECT_EQ(task("ResourceTags")->ppFunctions[0]->fn, ResourceTagsLoad);
	EXPECT_TRUE(task("AS_Messages")->ppFunctions[0]->fn);
	EXPECT_EQ(task("Category")->ppFunctions[0]->fn, categoryLoad);
	EXPECT_EQ(task("Colors")->ppFunctions[0]->fn, colorLoad);
	EXPECT_EQ(task("AS_ExtraHeaderDataConfig")->ppFunctions[0]->fn, objLoadExtraHeaderDataConfig);
	// Declaring "Category" again merges; without the merge flag it is a duplicate.
	HkAssertRecorder rec;
	metaTaskAdd("startup", "Category", nullptr, "categoryLoadMore", true, false, "AFTER AS_Messages", 0);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(eaSize(&task("Category")->ppFunctions), 2);
	EXPECT_EQ(eaSize(&task("Category")->ppDependencies), 1);
	metaTaskAdd("startup", "Category", nullptr, "categoryLoadOther", false, false, "", 0);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Found duplicate task Category in metatask startup\n");
	EXPECT_EQ(eaSize(&task("Category")->ppFunctions), 2);
	eaRemove(&task("Category")->ppFunctions, 1); // back to the declared task for the tests below
	EXPECT_EQ(eaSize(&mt->ppTasks), 10);
}

// Runs in a child: the runner registers the group and adds a task for good,
// and the other cases look at the group as step 4 left it.
TEST_F(AutoStartup, TheRunnerWritesItsFilesOutsideProductionModeAndRuns)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("AutoStartup.TheRunnerWritesItsFilesOutsideProductionModeAndRuns"), 0u);
		return;
	}
	InTempFolder dir;
	HkAssertRecorder rec;
	GlobalType prevType = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_NONE);
	// A task of behaviour 1 runs at every call; it pulls in "AS_Messages",
	// whose loader reads nothing in a program of no kind.
	metaTaskAdd("startup", "TestTask", startupTestTask, "startupTestTask", true, true, "AFTER AS_Messages", 1);
	fileSetForceProductionMode(0);
	EXPECT_EQ(DoAutoStartup(), 1);
	EXPECT_EQ(gTestTaskRuns, 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(startup()->bIsRegistered);
	EXPECT_EQ(dir.read("InvalidType_AutoStartup"),
		crlf("//This file is auto-generated as part of the startup task... these are all the functions that task\n"
			 "//will call, in order\n\n"
			 "void MakeCharsetBins(void);\n\tTask name: AS_UTF8Reduction\n\n"
			 "void msgLoadAllMessages(void);\n\tTask name: AS_Messages\n\t\tRequired by tasks: TestTask\n\n"
			 "void startupTestTask(void);\n\tTask name: TestTask\n\n"
			 "void Do_startup_AutoGen(void)\n{\n\tMakeCharsetBins();\n\tmsgLoadAllMessages();\n\tstartupTestTask();\n}\n\n"));
	EXPECT_EQ(dir.read("InvalidType_graph.txt"),
		crlf("DiGraph G\n{\n"
			 "\tAS_UTF8Reduction -> startup;\n"
			 "\tAS_Messages -> Category;\n"
			 "\tExpressionSCRegister -> ExpressionSC;\n"
			 "\tTestTask -> startup;\n"
			 "\tAS_Messages -> TestTask;\n"
			 "\tExpressionSC -> Expression;\n"
			 "}\n"));

	// The runner keeps no guard: a second call asserts the registration and runs again.
	dir.remove("InvalidType_AutoStartup");
	dir.remove("InvalidType_graph.txt");
	fileSetForceProductionMode(1);
	EXPECT_EQ(DoAutoStartup(), 1);
	EXPECT_EQ(gTestTaskRuns, 2);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "metatask startup registered twice");
	EXPECT_EQ(dir.read("InvalidType_AutoStartup"), "(missing)");
	EXPECT_EQ(dir.read("InvalidType_graph.txt"), "(missing)");

	SetAppGlobalType(GLOBALTYPE_CLIENT);
	fileSetForceProductionMode(0);
	char path[1024];
	AutoStartupSourcePath(path, sizeof(path));
	EXPECT_STREQ(path, "./tmp/AutoStartup/Client_AutoStartup");
	DoAutoStartup();
	EXPECT_NE(dir.read("Client_AutoStartup"), "(missing)");
	EXPECT_NE(dir.read("Client_graph.txt"), "(missing)");
	EXPECT_EQ(gTestTaskRuns, 3);

	fileSetForceProductionMode(-1);
	SetAppGlobalType(prevType);
	metaTaskSetStartsOutOn("startup", "TestTask", false);
}

TEST_F(AutoStartup, ChangingTheGroup)
{
	HkAssertRecorder rec;
	AutoStartupAddAfter("Colors", "ResourceTags");
	ASSERT_EQ(eaSize(&task("Colors")->ppDependencies), 1);
	EXPECT_STREQ(task("Colors")->ppDependencies[0]->name, "ResourceTags");
	AutoStartupAddAfter("Category", "ResourceTags");
	AutoStartupRemoveDependency("Colors", "RESOURCETAGS");
	EXPECT_EQ(eaSize(&task("Colors")->ppDependencies), 0);
	EXPECT_EQ(eaSize(&task("Category")->ppDependencies), 2);
	AutoStartupRemoveDependencyFromAll("resourcetags");
	EXPECT_EQ(eaSize(&task("Category")->ppDependencies), 1);
	EXPECT_EQ(rec.count(), 0);

	AutoStartupAddAfter("NoSuchTask", "Colors");
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Couldn't find task NoSuchTask");

	// The command switches a task on and off.
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "SetAutoStartup");
	ASSERT_NE(cmd, nullptr);
	EXPECT_EQ(cmd->access_level, 9);
	EXPECT_TRUE(CmdParseFunc("SetAutoStartup ResourceTags 1", nullptr, 0, 9, 0, nullptr));
	EXPECT_TRUE(task("ResourceTags")->bStartsOutOn);
	EXPECT_TRUE(CmdParseFunc("SetAutoStartup ResourceTags 0", nullptr, 0, 9, 0, nullptr));
	EXPECT_FALSE(task("ResourceTags")->bStartsOutOn);
	rec.clear();
	SetAutoStartup("Nowhere", 1);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Couldn't find task Nowhere");
}
