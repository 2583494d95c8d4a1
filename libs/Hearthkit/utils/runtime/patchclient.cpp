// Where the patch client is.
#include "patchclient.h"

#include <string.h>

#include "GlobalTypes.h"
#include "file.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "autorun.h"

char setPatchClient[260];
AUTO_CMD_STRING(setPatchClient, setPatchClient) ACMD_COMMENT("Allow the full path of patchclient to be overriden.\n") ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
char setPatchClient64[260];
AUTO_CMD_STRING(setPatchClient64, setPatchClient64) ACMD_COMMENT("Allow the full path of patchclient to be overriden.\n") ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;

static char sFound[260];
static char sCommand[260];
static char sOption[520];

const char *patchClientExeName(int x64)
{
	return x64 ? "patchclientx64.exe" : "patchclient.exe";
}

// Files and folders both count.
static int candidate(const char *path)
{
	if (!fileExistsEx(path, 0) && !dirExists(path))
		return 0;
	quick_sprintf(sFound, sizeof(sFound), "%s", path);
	return 1;
}

const char *patchClientFind(int x64, const char *coreDir, const char *appDir)
{
	const char *setting = x64 ? setPatchClient64 : setPatchClient;
	if (setting[0]) {
		quick_sprintf(sFound, sizeof(sFound), "%s", setting);
		return sFound;
	}
	const char *name = patchClientExeName(x64);
	if (isDevelopmentMode() && coreDir && candidate(STACK_SPRINTF("%s/../../Utilities/bin/%s", coreDir, name)))
		return sFound;
	if (appDir && candidate(STACK_SPRINTF("%s/%s", appDir, name)))
		return sFound;
	if (IsServer() || IsClient())
		return NULL;
	const char *tools = fileToolsDir();
	if (tools && tools[0] && candidate(STACK_SPRINTF("%s/%s", tools, name)))
		return sFound;
	if (candidate(STACK_SPRINTF("c:/veldane/tools/bin/%s", name)))
		return sFound;
	return NULL;
}

const char *patchClientCommand(int x64, const char *coreDir, const char *appDir)
{
	const char *path = patchClientFind(x64, coreDir, appDir);
	if (!path)
		return NULL;
	quick_sprintf(sCommand, sizeof(sCommand), "%s -skipselfpatch", path);
	return sCommand;
}

const char *patchClientCommandDefault(int x64)
{
	return patchClientCommand(x64, NULL, NULL);
}

const char *patchClientSetOption(int x64)
{
	const char *command = patchClientCommandDefault(x64);
	if (!command)
		return "";
	quick_sprintf(sOption, sizeof(sOption), " -SetPatchClient %s", command);
	return sOption;
}

const char *patchClientSetOptionEx(int x64, const char *coreDir, const char *appDir)
{
	const char *path = patchClientFind(x64, coreDir, appDir);
	if (!path)
		return "";
	quick_sprintf(sOption, sizeof(sOption), " -SetPatchClient %s", path);
	return sOption;
}
