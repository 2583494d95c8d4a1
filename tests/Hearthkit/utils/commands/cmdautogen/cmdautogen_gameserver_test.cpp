// Registration of the wrapper tests' unit in a GAMESERVER.
#include "hk_test.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"

TEST(CmdAutoGenGameServer, GameServerOnlyRecordsGoToTheirList)
{
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	DO_AUTO_RUNS();
	EXPECT_TRUE(cmdListFindCmd(&gEarlyCmdList, "cagGameServerOnly"));
	Cmd *setting = cmdListFindCmd(&gEarlyCmdList, "cagGameServerSetting");
	ASSERT_TRUE(setting);
	EXPECT_EQ(setting->flags, 0x1eu);
	EXPECT_EQ(setting->access_level, 0);
	EXPECT_FALSE(cmdListFindCmd(&gGlobalCmdList, "cagClientOnly"));
	// the game-server-based test follows the overridable, false by default
	EXPECT_FALSE(cmdListFindCmd(&gGlobalCmdList, "cagGameServerBased"));
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "cagClientLevel")->access_level, 9);
}
