// Start-up tasks: see AutoStartupSupport.h.
#include "AutoStartupSupport.h"

#include <string.h>

#include "GlobalTypes.h"
#include "MultiVal.h"
#include "autorun.h"
#include "cmdparse.h"
#include "file.h"
#include "fileutil.h"
#include "metatask.h"
#include "quickprintf.h"

static const char kStartup[] = "startup";

// ---- the command -------------------------------------------------------------
// A hand record until the generated wrappers take typed arguments.

static void setAutoStartupHandler(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	uint8_t ok = 1;
	const char *task = MultiValGetString(&context->args[0], &ok);
	int on = (int)MultiValGetInt(&context->args[1], &ok);
	if (ok)
		SetAutoStartup(task, on);
}

// clang-format off
static Cmd sSetAutoStartupCmd = {
	ACCESS_DEBUG, "SetAutoStartup", "AutoStartupSupport.cpp", __LINE__, NULL, "Hearthkit", NULL,
	{
		{"pTask", MULTI_STRING, NULL, 0, CMDAF_FUNCTION_ARG, 0, 0, NULL},
		{"iIsOn", MULTI_INT, NULL, (int32_t)sizeof(int), CMDAF_FUNCTION_ARG, 0, 0, NULL},
	},
	0, "No comment provided", setAutoStartupHandler,
	{NULL, 0, NULL, 0, 0, 0, 0, NULL}, NULL,
};
// clang-format on

// ---- the library's start-up tasks ----------------------------------------------
// Registered in step 4, in this order; none runs in the reporter. The
// functions belong to their modules (colour, object index, text conversion,
// resource overlays, resource tags, categories, expressions, messages);
// until a module exists its task carries the name alone (a null function is
// skipped when the group runs).

typedef struct StartupTaskDecl {
	const char *task;
	MetaTaskFunc fn;
	const char *fnName;
	bool bStartsOutOn;
	const char *dependencies;
} StartupTaskDecl;

// clang-format off
static const StartupTaskDecl kStartupTasks[] = {
	{"Colors",                   NULL, "ColorLoad",                     false, ""},
	{"AS_ExtraHeaderDataConfig", NULL, "LoadExtraHeaderDataConfig",     false, ""},
	{"AS_UTF8Reduction",         NULL, "MakeCharsetBins",               true,  ""},
	{"ResourceOverlayDef",       NULL, "ResourceOverlayDefLoad",        false, ""},
	{"ResourceTags",             NULL, "ResourceTagsLoad",              false, ""},
	{"Category",                 NULL, "categoryLoadAllCategories",     false, "AFTER AS_Messages"},
	{"ExpressionSCRegister",     NULL, "exprExpressionSCRegisterDummy", false, ""},
	{"Expression",               NULL, "exprStartupLimits",             false, "AFTER ExpressionSC"},
	{"ExpressionSC",             NULL, "exprVerifyStaticCheckTypes",    false, "AFTER ExpressionSCRegister"},
	{"AS_Messages",              NULL, "msgLoadAllMessages",            false, ""},
};
// clang-format on

// Step 4, first: the tasks (merge flag 1, behaviour 0), then the command that
// switches them.
static void autoStartupRegisterTasks(void)
{
	for (const StartupTaskDecl &t : kStartupTasks)
		metaTaskAdd(kStartup, t.task, t.fn, t.fnName, true, t.bStartsOutOn, t.dependencies, 0);
	cmdListRegisterCmd(&gGlobalCmdList, &sSetAutoStartupCmd);
}
AUTO_RUN_EARLY(autoStartupRegisterTasks, 10);

// ---- the runner ------------------------------------------------------------------

static void startupPath(char *buf, int size, const char *suffix)
{
	const char *type = GlobalTypeToName(GetAppGlobalType());
	quick_sprintf(buf, size, "%s/AutoStartup/%s%s", fileTempDir(), type && type[0] ? type : "InvalidType", suffix);
}

void AutoStartupSourcePath(char *buf, int size) { startupPath(buf, size, "_AutoStartup"); }

void AutoStartupGraphPath(char *buf, int size) { startupPath(buf, size, "_graph.txt"); }

int DoAutoStartup(void)
{
	metaTaskRegister(kStartup);
	if (!fileCalcProductionMode()) {
		char path[1024];
		AutoStartupSourcePath(path, sizeof(path));
		makeDirectoriesForFile(path);
		metaTaskWriteAutoGenCode(kStartup, path);
		AutoStartupGraphPath(path, sizeof(path));
		metaTaskWriteGraph(kStartup, path);
	}
	return metaTaskRun(kStartup);
}

void AutoStartupAddAfter(const char *task, const char *otherTask)
{
	char dependency[1024];
	quick_sprintf(dependency, sizeof(dependency), "AFTER %s", otherTask);
	metaTaskAddDependencies(kStartup, task, dependency);
}

void AutoStartupRemoveDependency(const char *task, const char *dependency)
{
	metaTaskRemoveDependency(kStartup, task, dependency);
}

void AutoStartupRemoveDependencyFromAll(const char *dependency)
{
	metaTaskRemoveDependencyFromAll(kStartup, dependency);
}

void SetAutoStartup(const char *pTask, int iIsOn) { metaTaskSetStartsOutOn(kStartup, pTask, iIsOn != 0); }
