#include "shardRegion.h"

#include "cmdparse.h"
#include "faststring.h"
#include "superassert.h"

// The setting's text (64 bytes), as the Controller or the command line set
// it; read once, by the first ShardRegion_Get.
static char s_shardRegion[64] = "AMR";
// SHARDREGION_* once resolved or set; -1 before.
static int s_region = -1;

// The setting's record names this file and line 16 as where it is
// registered: keep it there.

AUTO_CMD_STRING(s_shardRegion, SetShardRegion)
	ACMD_COMMENT("__CATEGORY ShardRegion Shard region related settings\nShardRegion of the shard. Used for any region-specific functionality. Should be one of [AMR, RUS, CHN] (Americas/Europe/Australia, Russia, China)");

static int resolveRegion(void)
{
	static const char *const kNames[] = {"AMR", "RUS", "CHN"};
	for (int i = 0; i < 3; i++)
		if (!utils_stricmp(s_shardRegion, kNames[i]))
			return i;
	devassertmsgf(0, "Invalid ShardRegion in AutoSetting %s. Defaulting to 'AMR'", s_shardRegion);
	return SHARDREGION_AMR;
}

ShardRegion ShardRegion_Get(void)
{
	if (s_region == -1)
		s_region = resolveRegion();
	return (ShardRegion)s_region;
}

void ShardRegion_Set(ShardRegion region)
{
	s_region = (int)region;
}

void shardRegionResetForTest(const char *settingText)
{
	fast_strcpy_s(s_shardRegion, sizeof(s_shardRegion), settingText ? settingText : "");
	s_region = -1;
}
