#include "BuildScripting.h"

#include <string.h>

#include <string>
#include <vector>

#include "BuildScripting_h_ast.h"
#include "BuildScripting_h_enums.h"
#include "earray.h"
#include "estring.h"
#include "objPath.h"
#include "process_util.h"
#include "superassert.h"
#include "textparser.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparserread.h"
#include "error.h"

namespace {

BuildScriptingContext *spRootContext;
BuildScriptingContext **sppContextStack;
char *sCurStepText;

const char *commandName(int command)
{
	const char *name = StaticDefineIntRevLookup(enumBuildScriptCommandEnum, command);
	return name ? name : "";
}

} // namespace

// ---- the registry ----------------------------------------------------------------------------

BuildScriptingContext *BuildScripting_CreateRootContext(void)
{
	if (!HK_CHECK(!spRootContext, "!spRootContext", "Can't create root scripting context twice"))
		return spRootContext;
	spRootContext = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	estrCopy2(&spRootContext->ContextName, "Root");
	return spRootContext;
}

BuildScriptingContext *BuildScripting_GetRootContext(void)
{
	return spRootContext;
}

void BuildScripting_PushCurExecutingContext(BuildScriptingContext *context)
{
	eaPush(&sppContextStack, context);
}

BuildScriptingContext *BuildScripting_PopCurExecutingContext(void)
{
	if (!HK_CHECK(eaSize(&sppContextStack) > 0, "0", "Trying to pop cur executing context when it doesn't exist"))
		return NULL;
	return (BuildScriptingContext *)eaPop(&sppContextStack);
}

BuildScriptingContext *BuildScripting_GetCurExecutingContext(void)
{
	int n = eaSize(&sppContextStack);
	if (!HK_CHECK(n > 0, "0", "Trying to get cur executing context when it doesn't exist"))
		return NULL;
	return sppContextStack[n - 1];
}

bool BuildScripting_IsRootContext(const BuildScriptingContext *context)
{
	return context && !context->Parent;
}

int BuildScripting_GetState(const BuildScriptingContext *context)
{
	return context->ScriptState;
}

bool BuildScripting_IsRunning(const BuildScriptingContext *context)
{
	return context->ScriptState == RUNNING;
}

const char *BuildScripting_GetCurDisplayString(BuildScriptingContext *context)
{
	return context->CurDisplayString;
}

const char *BuildScripting_GetFailureMessage(BuildScriptingContext *context)
{
	return context->FailureMessage;
}

void BuildScripting_ForceAbort(BuildScriptingContext *context)
{
	context->ForceAbort = 1;
}

void BuildScripting_SetDisabled(BuildScriptingContext *context, bool disabled)
{
	context->Disabled = disabled ? 1 : 0;
}

bool BuildScripting_IsDisabled(const BuildScriptingContext *context)
{
	return context->Disabled != 0;
}

void BuildScripting_SetTestingOnly(BuildScriptingContext *context, bool testingOnly)
{
	context->TestingOnly = testingOnly ? 1 : 0;
}

void BuildScripting_ExtendCurStepFailureTime(BuildScriptingContext *context, int seconds)
{
	BuildScriptCommandList *list = &context->commandList;
	if (context->CurCommandNum >= 0 && context->CurCommandNum < eaSize(&list->Command))
		list->Command[context->CurCommandNum]->FailureTime += seconds;
}

bool BuildScripting_CurStepIsControllerStyle(const BuildScriptingContext *context)
{
	BuildScriptCommand *const *commands = context->commandList.Command;
	int n = eaSize(&commands);
	return context->ScriptState == RUNNING && context->CurCommandNum >= 0 && context->CurCommandNum < n &&
		commands[context->CurCommandNum]->SubType == CONTROLLER_STYLE;
}

bool BuildScripting_IsNonInterruptibleAndRunning(const BuildScriptingContext *context)
{
	return (context->ChildBehaviorFlags & NON_INTERRUPTIBLE) && context->ScriptState == RUNNING;
}

bool BuildScripting_FindRunningNonInterruptibleChild(BuildScriptingContext *context, const char **nameOut)
{
	if (!context)
		return false;
	for (int pass = 0; pass < 2; pass++) {
		BuildScriptingContext **list = pass ? context->DetachedChildren : context->Children;
		for (int i = eaSize(&list) - 1; i >= 0; i--) {
			BuildScriptingContext *child = list[i];
			if (BuildScripting_IsNonInterruptibleAndRunning(child)) {
				if (nameOut)
					*nameOut = child->ContextName;
				return true;
			}
			if (BuildScripting_FindRunningNonInterruptibleChild(child, nameOut))
				return true;
		}
	}
	return false;
}

// ---- step descriptions -----------------------------------------------------------------------

void BuildScripting_DescribeCommand(char **out, const BuildScriptCommand *command)
{
	const char *name = commandName(command->Command);
	const char *use = command->ScriptString_Use ? command->ScriptString_Use : "";
	switch (command->Command) {
	case WAIT:
	case ENDFOR:
	case ELSE:
	case ENDIF:
	case BEGIN_CHILDREN:
	case END_CHILDREN:
	case END_CHILD:
	case END_DETACHED_CHILD:
		estrPrintf(out, "%s", name);
		break;
	case SENDEMAIL_WITH_ERRORS:
	case WAIT_FOR_VARIABLE_IN_ROOT:
		break; // the text is left as it was
	case FOR: {
		std::string list = use;
		if (list.size() > 256)
			list = list.substr(0, 256) + "...";
		estrPrintf(out, "%s (%s)", name, list.c_str());
		break;
	}
	case WAIT_FOR_DETACHED_CHILDREN:
		estrPrintf(out, "%s (%s)", name, use[0] ? use : "ALL");
		break;
	default:
		estrPrintf(out, "%s (%s)", name, use);
		break;
	}
}

void BuildScripting_SetCurStepStrings(BuildScriptingContext *context)
{
	BuildScriptCommand *const *commands = context->commandList.Command;
	if (context->CurCommandNum < 0 || context->CurCommandNum >= eaSize(&commands))
		return;
	const BuildScriptCommand *command = commands[context->CurCommandNum];
	if (command->DisplayString_Use && command->DisplayString_Use[0])
		estrCopy2(&context->CurDisplayString, command->DisplayString_Use);
	BuildScripting_DescribeCommand(&context->CurStepString, command);
}

const char *BuildScripting_GetCurStepText(BuildScriptingContext *context)
{
	estrPrintf(&sCurStepText, "%s (%s)", context->CurStepString ? context->CurStepString : "",
		context->CurDisplayString ? context->CurDisplayString : "");
	return sCurStepText;
}

void BuildScripting_ResetForTest(void)
{
	if (spRootContext)
		StructDestroy(parse_BuildScriptingContext, spRootContext);
	spRootContext = NULL;
	eaDestroy(&sppContextStack);
}

// ---- host hook defaults ---------------------------------------------------------------------

char *DEFAULT_LATELINK_BuildScriptingGetLogFileLocation(BuildScriptingContext *context, const char *shortName)
{
	(void)context;
	(void)shortName;
	HK_CHECK(0, "0", "BuildScriptingGetLogFileLocation must be overridden");
	return NULL;
}

char *DEFAULT_LATELINK_BuildScriptingGetStatusFileLocation(const char *shortName)
{
	(void)shortName;
	HK_CHECK(0, "0", "BuildSCriptingGetStatusFileLocation must be overridden");
	return NULL;
}

char *DEFAULT_LATELINK_BuildScriptingGetLinkToLogFile(BuildScriptingContext *context, const char *fileName,
	const char *linkText)
{
	(void)context;
	(void)fileName;
	(void)linkText;
	HK_CHECK(0, "0", "BuildScriptingGetLinkToLogFile must be overridden");
	return NULL;
}

char *DEFAULT_LATELINK_BuildScriptingGetLogDir(BuildScriptingContext *context)
{
	(void)context;
	HK_CHECK(0, "0", "BuildScriptingGetLogDir must be overridden");
	return NULL;
}

void DEFAULT_LATELINK_BuildScripting_SendEmail(bool withErrors, char **recipients, const char *bodyFile,
	const char *subject)
{
	(void)withErrors;
	(void)recipients;
	(void)bodyFile;
	(void)subject;
}

void DEFAULT_LATELINK_BuildScriptingAppendErrorsToEstring(char **estr, bool html)
{
	(void)estr;
	(void)html;
}

int DEFAULT_LATELINK_BuildScripting_GetExtendedErrors(char *errorType, char *outputFile, char **errorText)
{
	(void)errorType;
	(void)outputFile;
	(void)errorText;
	return 1;
}

void DEFAULT_LATELINK_BuildScriptingCommandLineOverride(BuildScriptCommand *command, char **commandLine)
{
	(void)command;
	(void)commandLine;
}

void DEFAULT_LATELINK_BuildScripting_AddStep(const char *stepText, const char *contextName, int depth,
	bool isChildStart, bool isDetached)
{
	(void)stepText;
	(void)contextName;
	(void)depth;
	(void)isChildStart;
	(void)isDetached;
}

void DEFAULT_LATELINK_BuildScriptingAddComment(const char *text) { (void)text; }

void DEFAULT_LATELINK_BuildScriptingLogging(BuildScriptingContext *context, bool highlighted, const char *text)
{
	(void)context;
	(void)highlighted;
	(void)text;
}

void DEFAULT_LATELINK_BuildScriptingNewStepExtraStuff(void) {}

void DEFAULT_LATELINK_BuildScripting_NewCommand_DoExtraStuff(BuildScriptingContext *context) { (void)context; }

void DEFAULT_LATELINK_BuildScriptingVariableWasSet(BuildScriptingContext *context, const char *name,
	const char *value)
{
	(void)context;
	(void)name;
	(void)value;
}

void DEFAULT_LATELINK_BuildScripting_AddStartingVariables(BuildScriptingContext *context) { (void)context; }

bool DEFAULT_LATELINK_BuildScripting_DoAuxStuffBeforeLoadingScriptFiles(char **errorOut)
{
	(void)errorOut;
	return true;
}

void DEFAULT_LATELINK_BuildScripting_EndContext(const char *contextName, bool flag)
{
	(void)contextName;
	(void)flag;
}

void DEFAULT_LATELINK_BuildScriptingFailureExtraStuff(BuildScriptingContext *context, const char *failureMessage,
	const char *failureLink)
{
	(void)context;
	(void)failureMessage;
	(void)failureLink;
}

void DEFAULT_LATELINK_BuildScripting_ExtraErrorProcessing(BuildScriptingContext *context, const char *text)
{
	(void)context;
	(void)text;
}

U32 DEFAULT_LATELINK_RunStartTime(void)
{
	return spRootContext ? spRootContext->ScriptStartTime : 0;
}

// ---- struct-parser hooks ----------------------------------------------------------------------

namespace {

void syntaxError(const BuildScriptCommand *command, const char *words)
{
	(void)words;
	HK_CHECK(0, "0", NULL);
	Errorf(1, __FILE__, __LINE__, "Invalid argument syntax %s(%d)",
		command->FileName_internal ? command->FileName_internal : "", command->LineNum);
}

// The words after the command keyword: one is the script string; with more,
// the last is the script string and the others a bracketed list of field
// names and values.
void consumeInternalStrs(BuildScriptCommand *command)
{
	int n = eaSize(&command->InternalStrs);
	if (n == 1) {
		StructFreeString(command->ScriptString);
		command->ScriptString = StructAllocString(command->InternalStrs[0]);
	} else if (n >= 2) {
		StructFreeString(command->ScriptString);
		command->ScriptString = StructAllocString(command->InternalStrs[n - 1]);
		std::string joined;
		for (int i = 0; i < n - 1; i++) {
			if (i)
				joined += ' ';
			joined += command->InternalStrs[i];
		}
		if (joined.size() < 2 || joined.front() != '(' || joined.back() != ')') {
			syntaxError(command, joined.c_str());
		} else {
			std::vector<std::string> pieces;
			std::string inner = joined.substr(1, joined.size() - 2), cur;
			for (char c : inner + " ") {
				if (c == ' ' || c == '\t') {
					if (!cur.empty())
						pieces.push_back(cur);
					cur.clear();
				} else {
					cur += c;
				}
			}
			if (pieces.empty() || pieces.size() % 2) {
				syntaxError(command, joined.c_str());
			} else {
				for (size_t i = 0; i < pieces.size(); i += 2) {
					std::string path = "." + pieces[i];
					if (!objPathSetFromString(path.c_str(), parse_BuildScriptCommand, command, pieces[i + 1].c_str())) {
						HK_CHECK(0, "0", NULL);
						Errorf(1, __FILE__, __LINE__, "Invalid arguments... can't set field \"%s\" to value \"%s\"",
							pieces[i].c_str(), pieces[i + 1].c_str());
					}
				}
			}
		}
	}
	for (int i = 0; i < n; i++)
		StructFreeString(command->InternalStrs[i]);
	eaDestroy(&command->InternalStrs);
	if (command->CompileErrors)
		estrCopy2(&command->ExtendedErrorType, "COMPILE");
}

} // namespace

int BuildScriptCommandFixup(BuildScriptCommand *command, int eventType, void *extra)
{
	(void)extra;
	if (eventType == FIXUPTYPE_POST_TEXT_READ)
		consumeInternalStrs(command);
	return 1;
}
AUTO_FIXUPFUNC(BuildScriptCommandFixup, BuildScriptCommand);

int BuildScriptingContextFixup(BuildScriptingContext *context, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 /* before destruction */ && context->RunningProcess)
		KillQueryableProcess(&context->RunningProcess);
	return 1;
}
AUTO_FIXUPFUNC(BuildScriptingContextFixup, BuildScriptingContext);
