// The build-script engine's context state below the executor: the
// variables of a context (named "$NAME$", compared without regard to case,
// stored unexpanded, expanded when read), the expansion of step strings
// (variables, CHECK tests, "$?" references, in-string commands), the
// variable-setting text forms, the context's messages, failures, aborts and
// non-fatal errors, the root's result e-mail, auto-log and last-run file,
// and the truth test of expression texts.
//
// Threads: everything runs on the thread that ticks the engine; the
// process-wide lists and result texts are unguarded.
#pragma once

#include <stdarg.h>

#include "BuildScripting.h"

#ifdef __cplusplus
extern "C" {
#endif

struct NameValuePair;
struct InStringCommand;

// ---- variables -----------------------------------------------------------------------------

void BuildScripting_SetVariableEx(BuildScriptingContext *context, const char *name, const char *value,
	const char *comment, bool raw);
void BuildScripting_SetVariable(BuildScriptingContext *context, const char *name, const char *value,
	const char *comment);
bool BuildScripting_VariableExists(BuildScriptingContext *context, const char *name);
// The value expanded into *out (an EString); false when not set.
bool BuildScripting_GetVariable(BuildScriptingContext *context, const char *name, char **out);
// The stored value and comment, not copied; false when not set.
bool BuildScripting_GetVariableRaw(BuildScriptingContext *context, const char *name, const char **value,
	const char **comment);
bool BuildScripting_ResetVariables(BuildScriptingContext *context);
void BuildScripting_AddResettableStartingVariable(BuildScriptingContext *context, const char *bareName,
	const char *value, const char *comment);
void BuildScripting_ClearResettableStartingVariables(BuildScriptingContext *context);
void BuildScripting_GetVariablesAsNameValuePairs(BuildScriptingContext *context, struct NameValuePair ***pairs);
int BuildScripting_WriteVariablesToFile(BuildScriptingContext *context, const char *path);
void BuildScripting_PrintVariables(BuildScriptingContext *context, char **out, bool withComments);
void BuildScripting_SetVariableFromFile(BuildScriptingContext *context, const char *bareName, const char *path,
	bool escape, const char *comment);
bool BuildScripting_ExportVars(BuildScriptingContext *context, const char *list, bool toRoot);
bool BuildScripting_ImportVars(BuildScriptingContext *context, const char *list, bool fromRoot);
bool BuildScripting_RootVarIsTrue(BuildScriptingContext *context, const char *bareName);
void BuildScripting_WriteLastRunVars(BuildScriptingContext *context);
// The value the variable had at the end of the previous run, or "__UNDEFINED__".
const char *BuildScripting_GetLastRunVariable(const char *name);
void BuildScripting_MakeVarName(char **name);
// Queues a variable setting that the next script load applies.
void BuildScripting_OverrideVariableForThisRun(const char *name, const char *value);
// Applies the queued settings (the last queued first) and empties the queue.
void BuildScripting_ApplyRunOverrides(BuildScriptingContext *context);

// ---- expansion -----------------------------------------------------------------------------

bool BuildScripting_SubstituteVariables(BuildScriptingContext *context, const char *text, char **out);
bool BuildScripting_ResolveChecks(BuildScriptingContext *context, char **text);
bool BuildScripting_ResolveOptionalVariables(BuildScriptingContext *context, char **text);
bool BuildScripting_SubstituteCommandStrings(BuildScriptingContext *context, BuildScriptCommand *command);
bool BuildScripting_SubstituteCommandStringsInContext(BuildScriptingContext *context, BuildScriptCommand *command);
bool BuildScripting_IsIdentifierChar(char c);
bool BuildScripting_ResolveChecksCB(char **text, void *context);
bool BuildScripting_FindScriptFileCB(const char *name, char *path, void *context);
void BuildScripting_FailWithStringCB(const char *message, void *context);
void BuildScripting_AddInStringCommand(struct InStringCommand *entry);

// ---- variable-setting text forms -----------------------------------------------------------

bool BuildScripting_SetVariableFromString(BuildScriptingContext *context, const char *text, int index, bool raw,
	char ***items, const char *comment);
int BuildScripting_CountForItems(const BuildScriptCommand *command);
bool BuildScripting_SetVariablesFromFile(BuildScriptingContext *context, const char *path, bool ignoreMissing,
	const char *comment);
bool BuildScripting_SetMultipleVars(BuildScriptingContext *context, char *text, const char *comment);
bool BuildScripting_SubdivideStringIntoVars(BuildScriptingContext *context, const char *text, const char *comment);
bool BuildScripting_IsValidVariableName(const char *text);

// ---- script files --------------------------------------------------------------------------

// path: 260 bytes. Absolute names are taken unchanged; relative ones are
// searched behind DefaultDirectories, the last entry first.
bool BuildScripting_FindScriptFile(BuildScriptingContext *context, const char *name, char *path);

// ---- messages and failures -----------------------------------------------------------------

void BuildScripting_ContextPrintf(BuildScriptingContext *context, bool important, const char *format, ...);
void BuildScripting_Fail(BuildScriptingContext *context, bool startup, const char *format, ...);
void BuildScripting_FailWithString(BuildScriptingContext *context, const char *text);
void BuildScripting_Failf(BuildScriptingContext *context, const char *format, ...);
void BuildScripting_EnterFailedState(BuildScriptingContext *context);
void BuildScripting_Abort(BuildScriptingContext *context, const char *text);
void BuildScripting_NonFatalError(BuildScriptingContext *context, const char *text);
void BuildScripting_SystemStepFailed(BuildScriptingContext *context, const char *message);
bool BuildScripting_MakeSystemOutputFileName(BuildScriptingContext *context, BuildScriptCommand *command,
	const char *commandLine);
bool BuildScripting_CommandLineStartsWithExe(const char *commandLine);
void BuildScripting_DoAutoEmail(BuildScriptingContext *context, const char *kind);
void BuildScripting_DoAutoLogging(BuildScriptingContext *context, const char *kind);
size_t BuildScripting_FileWrite(const void *bytes, size_t size, size_t count, struct FileWrapper *file);
// Destroys Children and DetachedChildren.
void BuildScripting_DestroyChildren(BuildScriptingContext *context);

// ---- truth tests and small texts -----------------------------------------------------------

bool BuildScripting_ExpressionIsTrue(const char *text, void *context);
bool BuildScripting_VarIsTrue(BuildScriptingContext *context, const char *bareName);
// The command's description and " (%s:%d)" of its file and line, in one
// text the next call overwrites.
const char *BuildScripting_GetCommandComment(const BuildScriptCommand *command);

// For tests: empties the override queue, the extra in-string commands and
// the output-file counter.
void BuildScripting_ResetVarsForTest(void);

#ifdef __cplusplus
}
#endif
