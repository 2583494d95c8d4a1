// The global configuration record and its flag commands (see GlobalConfig.h).
#include "GlobalConfig.h"
#include "GlobalConfig_h_ast.h"
#include "autorun.h"
#include "cmdparse.h"
#include "textparser.h"

#include <string.h>

GlobalConfig gGlobalConfig;

// Handlers of the flag commands until the generated wrappers take commands
// with arguments: a record that has none yet gets this one, which passes
// its integer argument on.
static const struct {
	const char *name;
	void (*set)(int);
} sFlagCommands[] = {
	{"ServerSaving", ServerSaving},
	{"NewAnimationSystem", NewAnimationSystem},
	{"UseMovementGraphs", UseMovementGraphs},
	{"UseTybMovementAndAnimationOptions", UseTybMovementAndAnimationOptions},
	{"UseXelMovementAndAnimationOptions", UseXelMovementAndAnimationOptions},
};

static void flagCommandHandler(Cmd *cmd, CmdContext *context)
{
	for (const auto &f : sFlagCommands)
		if (!strcmp(f.name, cmd->name)) {
			f.set(context && context->args[0].type == MULTI_INT ? (int)(context->args[0].intval != 0) : 0);
			return;
		}
}

static void installFlagCommandHandlers(void)
{
	for (const auto &f : sFlagCommands) {
		Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, f.name);
		if (cmd && !cmd->handler)
			cmd->handler = flagCommandHandler;
	}
}

void GlobalConfigInit(void)
{
	StructInit(parse_GlobalConfig, &gGlobalConfig);
	gGlobalConfig.ServerSaving = 1;
	gGlobalConfig.DXTQuality = 2;
	ProdSpecificGlobalConfigSetup();
	// Step 2 has registered the command records.
	installFlagCommandHandlers();
}
AUTO_RUN_CONFIG(GlobalConfigInit, 10);

AUTO_COMMAND ACMD_ACCESSLEVEL(0);
void ServerSaving(int serverSaving) { gGlobalConfig.ServerSaving = serverSaving != 0; }

AUTO_COMMAND ACMD_ACCESSLEVEL(0);
void NewAnimationSystem(int bNew) { gGlobalConfig.NewAnimationSystem = bNew != 0; }

AUTO_COMMAND ACMD_ACCESSLEVEL(0);
void UseMovementGraphs(int bApply) { gGlobalConfig.UseMovementGraphs = bApply != 0; }

AUTO_COMMAND ACMD_ACCESSLEVEL(0);
void UseTybMovementAndAnimationOptions(int bApply) { gGlobalConfig.UseTybMovementAndAnimationOptions = bApply != 0; }

AUTO_COMMAND ACMD_ACCESSLEVEL(0);
void UseXelMovementAndAnimationOptions(int bApply) { gGlobalConfig.UseXelMovementAndAnimationOptions = bApply != 0; }
