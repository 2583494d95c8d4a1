// The build-script executor: loading a script (includes with their text
// macros, the closing wait for detached children), entering steps (their
// IfExpression and the skip of the block they open), the block searches,
// the tick that runs the current step of a context and its children
// (SYSTEM processes with their output capture, retries and time limits,
// joined and detached children and their results), and the host's control
// calls and queries on the context tree.
//
// Threads: one thread ticks the engine and makes the control calls between
// ticks; nothing is locked. Only the SYSTEM processes run beside it.
#pragma once

#include "BuildScripting.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- loading and steps ---------------------------------------------------------------------

// defaultDirs: an EArray of directories searched for relative names.
void BuildScripting_StartScript(BuildScriptingContext *context, const char *path, int includeDepth,
	char **defaultDirs);
void BuildScripting_LoadScript(BuildScriptingContext *context, const char *path, int includeDepth,
	char **defaultDirs);
void BuildScripting_SetSourceFileName(BuildScriptCommandList *list, const char *path);
void BuildScripting_AppendFinalWait(BuildScriptCommandList *list);
void BuildScripting_GoToStep(BuildScriptingContext *context, int index);
void BuildScripting_CheckIfExpressionAllowed(const BuildScriptCommand *command);

// ---- block searches ------------------------------------------------------------------------

bool BuildScripting_FindElseAndEndIf(BuildScriptingContext *context, int ifIndex, int *elseIndex, int *endIfIndex,
	char **error);
BuildScriptCommand *BuildScripting_FindForOfEndFor(BuildScriptingContext *context, int endForIndex, int *forIndex);
int BuildScripting_FindGotoTarget(BuildScriptingContext *context, const char *text);
void BuildScripting_GetBlockPair(int command, int *beginPartner, int *endPartner);
int FindBalancedBlockEndIndex(BuildScriptingContext *context, int index);
// defs: an EArray of ChildBeginEndDef the caller destroys.
bool BuildScripting_CheckChildrenBlock(BuildScriptingContext *context, int beginIndex, int *endIndex,
	ChildBeginEndDef ***defs);

// ---- children ------------------------------------------------------------------------------

BuildScriptingContext *BuildScripting_CreateChildContext(BuildScriptingContext *parent, bool detached, int first,
	int last, const char *name, int flags);
void BuildScripting_FlattenChildInclude(BuildScriptCommandList *list);
void BuildScripting_SetChildResultVars(BuildScriptingContext *parent, BuildScriptingContext *child);
BuildScriptingContext *BuildScripting_FindDetachedChild(BuildScriptingContext *context, const char *name);
bool BuildScripting_WaitForDetachedChildren(BuildScriptingContext *context, BuildScriptCommand *command);

// ---- the tick ------------------------------------------------------------------------------

void BuildScripting_Tick(BuildScriptingContext *context);
void BuildScripting_TickInternal(BuildScriptingContext *context);
void BuildScripting_TickFailingMode(BuildScriptingContext *context);

// ---- control calls -------------------------------------------------------------------------

void BuildScripting_SkipCurrentStep(BuildScriptingContext *context);
void BuildScripting_FailAfterDelay(BuildScriptingContext *context, int seconds);
void BuildScripting_SetAbortAndCloseInstantly(BuildScriptingContext *context);
void BuildScripting_DestroyAllAndExit(BuildScriptingContext *context);
void BuildScripting_ResetTimeoutIfRequested(BuildScriptingContext *context);

// ---- queries -------------------------------------------------------------------------------

const char *BuildScripting_GetContextName(BuildScriptingContext *context);
const char *BuildScripting_GetFullContextName(BuildScriptingContext *context);
BuildScriptingContext *BuildScripting_FindContextByName(BuildScriptingContext *context, const char *name);
bool BuildScripting_CurStepExpectsCBComments(BuildScriptingContext *context);
BuildScriptingContext *BuildScripting_FindContextExpectingCBComments(BuildScriptingContext *context);
int BuildScripting_GetCurStepDepth(BuildScriptingContext *context);
const char *BuildScripting_GetMostRecentSystemOutputFile(BuildScriptingContext *context);

// For tests: forgets the shared test clock of WAIT_UNTIL_EXPRESSION_TRUE.
void BuildScripting_ResetExecForTest(void);

#ifdef __cplusplus
}
#endif
