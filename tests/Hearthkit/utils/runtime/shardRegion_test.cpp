// The shard region: the setting resolved case-blind on first use, an unknown
// text reported once and taken as AMR, an override that wins over the setting.
#include "hk_test.h"

#include "hk_asserthook.h"
#include "shardRegion.h"

TEST(ShardRegion, SettingResolvesOnFirstUse)
{
	const struct {
		const char *setting;
		ShardRegion region;
		int reports;
	} cases[] = {
		{"AMR", SHARDREGION_AMR, 0}, {"rus", SHARDREGION_RUS, 0}, {"Chn", SHARDREGION_CHN, 0},
		{"", SHARDREGION_AMR, 1},    {"EU", SHARDREGION_AMR, 1},  {"RUSSIA", SHARDREGION_AMR, 1},
	};
	for (const auto &c : cases) {
		HkAssertRecorder rec;
		shardRegionResetForTest(c.setting);
		EXPECT_EQ(ShardRegion_Get(), c.region) << c.setting;
		EXPECT_EQ(ShardRegion_Get(), c.region) << c.setting;
		EXPECT_EQ(rec.count(), c.reports) << c.setting << ": reported once, at resolution";
		if (c.reports) {
			char want[128];
			snprintf(want, sizeof(want), "Invalid ShardRegion in AutoSetting %s. Defaulting to 'AMR'", c.setting);
			EXPECT_EQ(rec.contains(want), 1) << c.setting;
		}
	}
}

TEST(ShardRegion, OverrideWinsOverTheSetting)
{
	HkAssertRecorder rec;
	shardRegionResetForTest("nowhere");
	ShardRegion_Set(SHARDREGION_CHN);
	EXPECT_EQ(ShardRegion_Get(), SHARDREGION_CHN);
	EXPECT_EQ(rec.count(), 0) << "an overridden region never reads the setting";
	shardRegionResetForTest("AMR");
}
