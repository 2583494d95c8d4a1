// The world region this shard runs in, for region-specific behaviour. The
// region comes from the SetShardRegion setting (the Controller may push it)
// and is resolved on first use.
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ShardRegion {
	SHARDREGION_AMR = 0,
	SHARDREGION_RUS = 1,
	SHARDREGION_CHN = 2,
} ShardRegion;
AUTO_ENUM AEN_PREFIX(SHARDREGION_);

// The region; while unresolved the setting is matched (case ignored) against
// "AMR", "RUS" and "CHN"; anything else reports once and gives AMR.
ShardRegion ShardRegion_Get(void);
// Overrides the region; the setting is no longer read.
void ShardRegion_Set(ShardRegion region);

// Test support: forget the resolved region and set the setting's text.
void shardRegionResetForTest(const char *settingText);

#ifdef __cplusplus
}
#endif
