// The build-script engine's records: a script is a list of commands (steps)
// that a scripting context runs one step at a time, ticked by its host.
// Contexts form a tree under the root: a running script may start joined
// children (waited for at END_CHILDREN) and detached ones (collected later).
//
// A script file is the struct text of one BuildScriptCommandList. A line
// beginning with a word that is no field name begins a command: that word
// names the command, the further words fill InternalStrs, which the fixup
// turns into ScriptString and, from a bracketed list of field-value pairs
// before it, further fields.
//
// Threads: nothing here is locked; everything runs on the thread that
// ticks the engine.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"
#include "latelink.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QueryableProcessHandle;

typedef enum enumBuildScriptCommand {
	WAIT = 0,
	SETVARIABLE = 1 AEN_NAME(SETVARIABLE, SETVAR, SET),
	SET_NO_EXPAND = 2,
	SETVARIABLESFROMFILE = 3,
	SYSTEM = 4,
	FOR = 5,
	ENDFOR = 6,
	INCLUDE = 7,
	REQUIREVARIABLES = 8,
	EXECUTE_COMMAND = 9,
	SENDEMAIL = 10,
	SENDEMAIL_WITH_ERRORS = 11,
	ABORT_IF_EXPRESSION_TRUE = 12,
	WAIT_UNTIL_EXPRESSION_TRUE = 13,
	FAIL_IF_EXPRESSION_TRUE = 14,
	FAIL_IF_STRING_NONEMPTY = 15,
	IF = 16,
	ELSE = 17,
	ENDIF = 18,
	ABORT = 19,
	FAIL = 20,
	COMMENT = 21 AEN_NAME(COMMENT, REM),
	SETMULTIPLEVARS = 22,
	EXPORT_VARS_TO_PARENT = 23,
	EXPORT_VARS_TO_ROOT = 24,
	BEGIN_CHILDREN = 25,
	END_CHILDREN = 26,
	BEGIN_CHILD = 27,
	END_CHILD = 28,
	WAIT_FOR_DETACHED_CHILDREN = 29,
	BEGIN_DETACHED_CHILD = 30,
	END_DETACHED_CHILD = 31,
	WAIT_FOR_VARIABLE_IN_ROOT = 32,
	SUBDIVIDE_STRING_INTO_VARS = 33,
	GOTO = 34,
	IMPORT_VARS_FROM_PARENT = 35,
	IMPORT_VARS_FROM_ROOT = 36,
} enumBuildScriptCommand;
AUTO_ENUM;

typedef enum enumBuildScriptCommandSubType {
	MUSTSUCCEED = 0,          // a failure of the step fails the context
	IGNORERESULT = 1,
	FAILURE_IS_NON_FATAL = 2, // reported as an error; the script goes on
	CONTROLLER_STYLE = 3,     // SYSTEM: -2 means "completed with errors"
} enumBuildScriptCommandSubType;
AUTO_ENUM;

typedef enum enumBuildScriptState {
	INACTIVE = 0,
	LOADING = 1,
	RUNNING = 2,
	SUCCEEDED = 3,
	FAILED = 4,
	SUCCEEDED_WITH_ERRORS = 5,
	ABORTED = 6,
} enumBuildScriptState;
AUTO_ENUM;

typedef enum BuildScriptingContextChildBehaviorFlags {
	FAILURE_IS_NONFATAL_FOR_PARENT = 1,
	NON_INTERRUPTIBLE = 2,
} BuildScriptingContextChildBehaviorFlags;
AUTO_ENUM;

typedef struct BuildScriptingSimpleIncludeMacro {
	char *From; AST(STRUCTPARAM)
	char *To; AST(STRUCTPARAM)
} BuildScriptingSimpleIncludeMacro;
AUTO_STRUCT;

typedef struct BuildScriptCommand {
	int Command; AST(STATICDEFINELIST(enumBuildScriptCommandEnum) STRUCTPARAM)
	int SubType; AST(STATICDEFINELIST(enumBuildScriptCommandSubTypeEnum))
	char *ScriptString;
	char *ScriptString_Use; AST(ESTRING)
	char *DisplayString;
	char *DisplayString_Use; AST(ESTRING)
	char *WorkingDir;
	char *WorkingDirectory_Use; AST(ESTRING)
	char *FailureExpression;
	char *FailureExpression_Use; AST(ESTRING)
	char *IfExpression; AST(NAME(IfExpression, If))
	char *IfExpression_Use; AST(ESTRING)
	char *VariableForSystemOutput;
	char *VariableForEscapedSystemOutput;
	char *VariableForSystemResult;
	int NumTries; AST(DEFAULT(1))
	int ScriptInt;
	float ScriptFloat;
	int FailureTime; AST(DEFAULT(120))
	uint32_t CompileErrors : 1;
	uint32_t NoScriptStringInErrorReport : 1;
	uint32_t SetVariableRaw : 1;
	uint32_t IsVeldaneAppWithOwnConsole : 1;
	uint32_t Break : 1;
	uint32_t NonInterruptible : 1;
	uint32_t IsExpectingCBComments : 1;
	uint32_t ResetTimeoutOnAnyUpdate : 1;
	const char *FileName_internal; AST(CURRENTFILE)
	int LineNum; AST(LINENUM)
	BuildScriptingSimpleIncludeMacro **SimpleMacro;
	char *OutputFile;
	char *OutputFile_Use; AST(ESTRING)
	char *AppendFile;
	char *AppendFile_Use; AST(ESTRING)
	char outputFileName[260];
	char outputFileName_short[260];
	int IfIndex; AST(DEFAULT(-1))
	int ElseIndex; AST(DEFAULT(-1))
	int EndIfIndex; AST(DEFAULT(-1))
	char **InternalStrs; AST(STRUCTPARAM)
	char **BufferedFORTokens;
	char *ExtendedErrorType; AST(ESTRING)
	AST_IGNORE(SetsCBStringsByItself)
	int forCount; AST(NO_AST)
	bool ForLoopedBack; AST(NO_AST)
	int TryCount; AST(NO_AST)
	const char *SourceFileName; AST(NO_AST) // pooled
	int IncludeDepth; AST(NO_AST)
} BuildScriptCommand;
AUTO_STRUCT;

typedef struct BuildScriptCommandList {
	BuildScriptCommand **Command; AST(FORMATSTRING("DEFAULT_FIELD = 1"))
} BuildScriptCommandList;
AUTO_STRUCT;

typedef struct BuildScriptingVariable {
	char *VarName; // always "$%s$"
	char *VarValue;
	char *Comment;
} BuildScriptingVariable;
AUTO_STRUCT;

typedef struct BuildScriptingVariableList {
	BuildScriptingVariable **ScriptingVariables;
	BuildScriptingVariable **StartingVariables;
	BuildScriptingVariable **ResettableStartingVariables;
} BuildScriptingVariableList;
AUTO_STRUCT;

typedef struct ChildBeginEndDef {
	int BeginChildIndex;
	int EndChildIndex;
	int Flags; AST(STATICDEFINELIST(BuildScriptingContextChildBehaviorFlagsEnum))
} ChildBeginEndDef;
AUTO_STRUCT;

typedef struct BuildScriptingContext {
	char *ContextName; AST(ESTRING)
	int BuildScriptingFailTime;
	uint8_t FailAfterDelayCalled;
	uint8_t SkipCurrentStep;
	char *FailureLinkString; AST(ESTRING)
	int InternalIncludeDepth;
	int CurForDepth;
	uint8_t InSpecialFailingModeWaitingForUninterruptibleChildContexts;
	uint8_t ForceAbort;
	uint8_t TestingOnly;
	uint8_t AbortAndCloseInstantly;
	int ScriptState; AST(STATICDEFINELIST(enumBuildScriptStateEnum))
	BuildScriptCommandList commandList;
	int CurCommandNum;
	uint8_t ThereWereErrors;
	int FramesInState;
	int64_t TimeEnteredState;
	uint32_t ScriptStartTime;
	char *CurDisplayString; AST(ESTRING)
	char *CurStepString; AST(ESTRING)
	char *FailureMessage; AST(ESTRING)
	char **DefaultDirectories;
	char compileLogFileName[260];
	char *MostRecentSystemCommandOutputFileName; AST(ESTRING)
	BuildScriptingVariableList variables;
	int NumStartingVariables;
	uint8_t Disabled;
	struct BuildScriptingContext **Children;
	struct BuildScriptingContext **DetachedChildren;
	uint8_t Failing;
	int ChildBehaviorFlags; AST(STATICDEFINELIST(BuildScriptingContextChildBehaviorFlagsEnum))
	struct QueryableProcessHandle *RunningProcess; AST(NO_AST)
	struct BuildScriptingContext *Parent; AST(NO_AST)
} BuildScriptingContext;
AUTO_STRUCT;

// ---- the registry -------------------------------------------------------------------------

BuildScriptingContext *BuildScripting_CreateRootContext(void);
BuildScriptingContext *BuildScripting_GetRootContext(void);
void BuildScripting_PushCurExecutingContext(BuildScriptingContext *context);
BuildScriptingContext *BuildScripting_PopCurExecutingContext(void);
BuildScriptingContext *BuildScripting_GetCurExecutingContext(void);
bool BuildScripting_IsRootContext(const BuildScriptingContext *context);
int BuildScripting_GetState(const BuildScriptingContext *context);
bool BuildScripting_IsRunning(const BuildScriptingContext *context);
const char *BuildScripting_GetCurDisplayString(BuildScriptingContext *context);
const char *BuildScripting_GetFailureMessage(BuildScriptingContext *context);
void BuildScripting_ForceAbort(BuildScriptingContext *context);
void BuildScripting_SetDisabled(BuildScriptingContext *context, bool disabled);
bool BuildScripting_IsDisabled(const BuildScriptingContext *context);
void BuildScripting_SetTestingOnly(BuildScriptingContext *context, bool testingOnly);
void BuildScripting_ExtendCurStepFailureTime(BuildScriptingContext *context, int seconds);
bool BuildScripting_CurStepIsControllerStyle(const BuildScriptingContext *context);
bool BuildScripting_IsNonInterruptibleAndRunning(const BuildScriptingContext *context);
// Depth first over the descendants (Children last to first, then
// DetachedChildren last to first); the context itself is not tested.
bool BuildScripting_FindRunningNonInterruptibleChild(BuildScriptingContext *context, const char **nameOut);

// ---- step descriptions ---------------------------------------------------------------------

void BuildScripting_DescribeCommand(char **out, const BuildScriptCommand *command);
void BuildScripting_SetCurStepStrings(BuildScriptingContext *context);
// "%s (%s)" of CurStepString and CurDisplayString, in one text the next
// call overwrites.
const char *BuildScripting_GetCurStepText(BuildScriptingContext *context);

// ---- host hooks -------------------------------------------------------------------------------
// The engine's calls into its host program: file locations for logs and
// status files, links to logs, e-mail, logging of context lines, the host's
// list of steps and notifications when steps start, variables are set and
// contexts end or fail. Each is overridable; the library's defaults are
// installed at start-up step 0 and a host replaces the ones it needs before
// its first script runs. The four location and link defaults cannot work
// without the host: they report "... must be overridden" to the assert
// handler and give no path.

LATELINK char *BuildScriptingGetLogFileLocation(BuildScriptingContext *context, const char *shortName);
LATELINK char *BuildScriptingGetStatusFileLocation(const char *shortName);
LATELINK char *BuildScriptingGetLinkToLogFile(BuildScriptingContext *context, const char *fileName,
	const char *linkText);
LATELINK char *BuildScriptingGetLogDir(BuildScriptingContext *context);
// recipients: an EArray of texts.
LATELINK void BuildScripting_SendEmail(bool withErrors, char **recipients, const char *bodyFile, const char *subject);
LATELINK void BuildScriptingAppendErrorsToEstring(char **estr, bool html);
// 0: the output shows no real error; 2: a retryable error; else no change.
LATELINK int BuildScripting_GetExtendedErrors(char *errorType, char *outputFile, char **errorText);
LATELINK void BuildScriptingCommandLineOverride(BuildScriptCommand *command, char **commandLine);
LATELINK void BuildScripting_AddStep(const char *stepText, const char *contextName, int depth, bool isChildStart,
	bool isDetached);
LATELINK void BuildScriptingAddComment(const char *text);
LATELINK void BuildScriptingLogging(BuildScriptingContext *context, bool highlighted, const char *text);
LATELINK void BuildScriptingNewStepExtraStuff(void);
LATELINK void BuildScripting_NewCommand_DoExtraStuff(BuildScriptingContext *context);
LATELINK void BuildScriptingVariableWasSet(BuildScriptingContext *context, const char *name, const char *value);
LATELINK void BuildScripting_AddStartingVariables(BuildScriptingContext *context);
// errorOut: an EString; false fails the load with its text.
LATELINK bool BuildScripting_DoAuxStuffBeforeLoadingScriptFiles(char **errorOut);
LATELINK void BuildScripting_EndContext(const char *contextName, bool flag);
LATELINK void BuildScriptingFailureExtraStuff(BuildScriptingContext *context, const char *failureMessage,
	const char *failureLink);
LATELINK void BuildScripting_ExtraErrorProcessing(BuildScriptingContext *context, const char *text);
// Seconds since 2000: the root context's ScriptStartTime, 0 without a root.
LATELINK U32 RunStartTime(void);

// For tests: forgets the root context (destroying it) and empties the stack.
void BuildScripting_ResetForTest(void);

#ifdef __cplusplus
}
#endif
