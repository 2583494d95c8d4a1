// The continuous-build client's settings.
#include "ContinuousBuilderSupport.h"

#include "autorun.h"

// Holds two integer switches, both zero until set, and registers each one under its own name at
// access level 0, so that the command system can change them.
int IsContinuousBuilder;
AUTO_CMD_INT(IsContinuousBuilder, IsContinuousBuilder) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0);

int SendUpdatesToContinuousBuilder;
AUTO_CMD_INT(SendUpdatesToContinuousBuilder, SendUpdatesToContinuousBuilder) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("send update strings to the CB that is running, but don't do any of the other g_isContinuousBuilder behaviors\n(used for patchclient during prod builds where we want timing info, but aren't really testing patchclient per se)\n");
