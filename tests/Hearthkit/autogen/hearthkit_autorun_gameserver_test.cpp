// The library's command table registered by a game server whose program
// answers true to IsGameServerBasedType: the two records for such servers
// join the public list and DontCheckAccessLevelForCommands the early one.
#include "hk_test.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "hearthkit.h"
#include "latelink.h"

#include "hearthkit_commandrows.h"

using namespace hkrows;

namespace {
bool gameServerBased(void) { return true; }
} // namespace

TEST(HearthkitCommandTableInAGameServer, ServerRecordsWithTheOverriddenAnswer)
{
	hearthkitEarlyInit();
	hearthkitAutoRunStep0();
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	const LateLinkInfo *ll = lateLinkFind("IsGameServerBasedType");
	ASSERT_NE(ll, nullptr);
	*ll->impl = (void *)gameServerBased;
	ASSERT_TRUE(IsGameServerBasedType());
	hearthkitDoAutoRuns();
	std::vector<Cmd *> pub = libraryRecords(&gGlobalCmdList), early = libraryRecords(&gEarlyCmdList);
	TableCount t = countTableRecords(pub, early, [](const Row &r) {
		return !r.condition[0] || !strcmp(r.condition, "GAMESERVER") || !strcmp(r.condition, "GAMESERVERBASED");
	});
	EXPECT_EQ(t.missing, "");
	EXPECT_EQ(t.publicList, 536);
	EXPECT_EQ(t.earlyList, 85);
	EXPECT_TRUE(findRecord(pub, "DumpAtrLocksStringsFromFile"));
	EXPECT_TRUE(findRecord(pub, "msgDirectoryWordCount"));
	EXPECT_TRUE(findRecord(early, "DontCheckAccessLevelForCommands"));
	const Cmd *exec = findRecord(pub, "exec");
	ASSERT_TRUE(exec);
	EXPECT_EQ(exec->access_level, 9);
}
