// The global configuration record and its flag commands (see GlobalConfig.h).
#include "GlobalConfig.h"
#include "GlobalConfig_h_ast.h"
#include "autorun.h"
#include "textparser.h"

// Holds the one settings record, fills it at start-up and lets early command-line commands switch
// single flags in it.
GlobalConfig gGlobalConfig;

void GlobalConfigInit(void)
{
	StructInit(parse_GlobalConfig, &gGlobalConfig);
	// These two must follow StructInit, which would overwrite them, and precede the product's
	// set-up, which may then replace them.
	gGlobalConfig.ServerSaving = 1;
	gGlobalConfig.DXTQuality = 2;
	ProdSpecificGlobalConfigSetup();
}
AUTO_RUN_CONFIG(GlobalConfigInit, 10);

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
// The comparison matters because a one-bit field keeps just the lowest bit: a plain assignment of
// 2 would store 0.
void ServerSaving(int serverSaving) { gGlobalConfig.ServerSaving = serverSaving != 0; }

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void NewAnimationSystem(int bNew) { gGlobalConfig.NewAnimationSystem = bNew != 0; }

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void UseMovementGraphs(int bApply) { gGlobalConfig.UseMovementGraphs = bApply != 0; }

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void UseTybMovementAndAnimationOptions(int bApply) { gGlobalConfig.UseTybMovementAndAnimationOptions = bApply != 0; }

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void UseXelMovementAndAnimationOptions(int bApply) { gGlobalConfig.UseXelMovementAndAnimationOptions = bApply != 0; }
