// Registration of the wrapper tests' unit in a CLIENT: client-only records
// and the client's access levels.
#include "hk_test.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"

TEST(CmdAutoGenClient, ClientOnlyRecordsAndTheClientAccessLevel)
{
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	DO_AUTO_RUNS();
	EXPECT_TRUE(cmdListFindCmd(&gGlobalCmdList, "cagClientOnly"));
	EXPECT_FALSE(cmdListFindCmd(&gEarlyCmdList, "cagGameServerOnly"));
	EXPECT_FALSE(cmdListFindCmd(&gGlobalCmdList, "cagGameServerBased"));
	for (const char *name : {"cagClientLevel", "cagClientLevelAliased", "cagClientLevelAlias"}) {
		Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, name);
		ASSERT_TRUE(cmd) << name;
		EXPECT_EQ(cmd->access_level, 0) << name;
		EXPECT_EQ(cmd->default_access_level, 0) << name;
	}
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "cagInt")->access_level, 9);
}
