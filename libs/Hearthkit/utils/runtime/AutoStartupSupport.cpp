// Start-up tasks: see AutoStartupSupport.h.
#include "AutoStartupSupport.h"

#include <string.h>

#include "Category.h"
#include "Color.h"
#include "ExpressionStaticCheck.h"
#include "GlobalTypes.h"
#include "ResourceDiskLoad.h"
#include "ResourceTags.h"
#include "autorun.h"
#include "charreduction.h"
#include "file.h"
#include "fileutil.h"
#include "metatask.h"
#include "objIndex.h"
#include "quickprintf.h"

// Fills the meta task group "startup" with the library's tasks during early auto-run and later
// runs that group for a program. The group is addressed by name in each call and its state lives
// with the meta task module, so nothing is kept here. Control goes from the declaration table
// through the early hook into the group; a program may then change dependencies or switches, and
// changes meant for the run have to come before DoAutoStartup.
static const char kStartup[] = "startup";

// ---- the library's start-up tasks ----------------------------------------------
// Registered in step 4, in this order; none runs in the reporter. The
// functions belong to their modules (colour, object index, text conversion,
// resource overlays, resource tags, categories, expressions, messages);
// until a module exists its task carries the name alone (a null function is
// skipped when the group runs).

typedef struct StartupTaskDecl {
	const char *task;
	MetaTaskFunc fn;
	// Text handed on beside the pointer, not always the C++ name: colorLoad goes in as "ColorLoad"
	// and categoryLoad as "categoryLoadAllCategories".
	const char *fnName;
	bool bStartsOutOn;
	// Row order does not settle run order where this is set: "Expression" stands before
	// "ExpressionSC" in the table but is declared AFTER it.
	const char *dependencies;
} StartupTaskDecl;

// clang-format off
static const StartupTaskDecl kStartupTasks[] = {
	{"Colors",                   colorLoad, "ColorLoad",                false, ""},
	{"AS_ExtraHeaderDataConfig", objLoadExtraHeaderDataConfig, "LoadExtraHeaderDataConfig", false, ""},
	{"AS_UTF8Reduction",         MakeCharsetBins, "MakeCharsetBins",    true,  ""},
	{"ResourceOverlayDef",       ResourceOverlayDefLoad, "ResourceOverlayDefLoad", false, ""},
	{"ResourceTags",             ResourceTagsLoad, "ResourceTagsLoad",  false, ""},
	{"Category",                 categoryLoad, "categoryLoadAllCategories", false, "AFTER AS_Messages"},
	{"ExpressionSCRegister",     exprExpressionSCRegisterDummy, "exprExpressionSCRegisterDummy", false, ""},
	{"Expression",               exprStartupLimits, "exprStartupLimits", false, "AFTER ExpressionSC"},
	{"ExpressionSC",             exprVerifyStaticCheckTypes, "exprVerifyStaticCheckTypes", false, "AFTER ExpressionSCRegister"},
	{"AS_Messages",              NULL, "msgLoadAllMessages",            false, ""},
};
// clang-format on

// Step 4, first: merge flag 1, behaviour 0.
static void autoStartupRegisterTasks(void)
{
	for (const StartupTaskDecl &t : kStartupTasks)
		metaTaskAdd(kStartup, t.task, t.fn, t.fnName, true, t.bStartsOutOn, t.dependencies, 0);
}
AUTO_RUN_EARLY(autoStartupRegisterTasks, 10);

// ---- the runner ------------------------------------------------------------------

static void startupPath(char *buf, int size, const char *suffix)
{
	// The type is read on each call, so it must be set before DoAutoStartup for the files to carry
	// its name; a null or empty name falls back to "InvalidType".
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
		// Done once for both files, since the source path and the graph path differ only in their
		// suffix and share the directory.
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
	// Same "AFTER name" form as the dependencies column of the table.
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

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void SetAutoStartup(const char *pTask, int iIsOn)
{
	metaTaskSetStartsOutOn(kStartup, pTask, iIsOn != 0);
}
