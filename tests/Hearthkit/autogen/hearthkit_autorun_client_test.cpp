// The library's command table registered by a game client: its five
// client-only records join the public list and seven commands run at any
// access level there.
#include "hk_test.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "hearthkit.h"

#include "hearthkit_commandrows.h"

using namespace hkrows;

TEST(HearthkitCommandTableInAClient, ClientRecordsAndLevels)
{
	hearthkitEarlyInit();
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	hearthkitDoAutoRuns();
	std::vector<Cmd *> pub = libraryRecords(&gGlobalCmdList), early = libraryRecords(&gEarlyCmdList);
	TableCount t = countTableRecords(pub, early,
		[](const Row &r) { return !r.condition[0] || !strcmp(r.condition, "CLIENT"); });
	EXPECT_EQ(t.missing, "");
	EXPECT_EQ(t.publicList, 539);
	EXPECT_EQ(t.earlyList, 84);
	int levelled = 0;
	for (const Row &r : kRows) {
		const Cmd *cmd = findRecord(isEarly(r) ? early : pub, r.name);
		if (!cmd)
			continue;
		int want = r.clientLevel >= 0 ? r.clientLevel : r.level;
		EXPECT_EQ(cmd->access_level, want) << r.name;
		EXPECT_EQ(cmd->default_access_level, want) << r.name;
		levelled += r.clientLevel == 0;
	}
	EXPECT_EQ(levelled, 7);
	const Cmd *exec = findRecord(pub, "exec");
	ASSERT_TRUE(exec);
	EXPECT_EQ(exec->access_level, 0);
}
