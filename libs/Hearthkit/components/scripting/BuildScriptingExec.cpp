/*
 * Loads a script file into a flat list of commands, splices its INCLUDEs in place, and runs the
 * list as a state machine that a caller advances one tick at a time. GoToStep enters a step: it
 * expands the step's strings, tests its IfExpression and restarts its clock. The tick then calls
 * runCommand, which either moves on through GoToStep or leaves the step in place to be polled
 * again. FramesInState ties the two together, with 0 marking a step's first tick. Children are
 * contexts of the same kind with cloned commands and copied variables; the parent ticks them and
 * turns their end state into variables of its own.
 */
#include "BuildScriptingExec.h"

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "BuildScriptingVars.h"
#include "BuildScripting_h_ast.h"
#include "BuildScripting_h_enums.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "process_util.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structdefines.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "textutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"

namespace {

uint32_t sLastExpressionTest; // WAIT_UNTIL_EXPRESSION_TRUE's clock, shared by every context
// Backs the pointer that GetFullContextName returns, so a later call overwrites the text an
// earlier caller may still hold.
char *sFullContextName;
// Indexed by the withErrors flag of runEmailStep: 0 holds the path of the plain text body, 1 that
// of the HTML body.
char *sEmailBodyFile[2];
// One buffer per kind of variable a SYSTEM step can set: plain output, escaped output, exit value.
// At file level the text outlives the handler, until another SYSTEM step writes the same slot.
char *sVarComments[3];
// Emptied ahead of the GetExtendedErrors call, so text from an earlier step can't turn up in a
// later retry message.
char *sExtendedErrorText;

// The estring is copied into a std::string and freed here, so callers have nothing to release. A
// NULL result from the formatter becomes an empty string.
std::string vformat(const char *format, va_list args)
{
	char *text = NULL;
	estrPrintfv(&text, format, args);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

std::string format(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string s = vformat(fmt, args);
	va_end(args);
	return s;
}

// Every message is formatted once and handed on as a finished text.
void failWith(BuildScriptingContext *context, const std::string &message)
{
	BuildScripting_FailWithString(context, message.c_str());
}

// The finished text goes through "%s", so a percent sign inside a command line or an expression is
// printed and not read as a format specifier.
void logLine(BuildScriptingContext *context, const std::string &message, bool important = false)
{
	BuildScripting_ContextPrintf(context, important, "%s", message.c_str());
}

// Script fields that weren't set are NULL, and passing NULL to a "%s" or to a std::string is
// undefined, so such fields go through here first.
const char *safe(const char *s) { return s ? s : ""; }
bool isSet(const char *s) { return s && s[0]; }
bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value without a name in the enum table gives "", which keeps the result usable in format
// calls.
const char *commandName(int command)
{
	const char *name = StaticDefineIntRevLookup(enumBuildScriptCommandEnum, command);
	return name ? name : "";
}

const char *stateName(int state)
{
	const char *name = StaticDefineIntRevLookup(enumBuildScriptStateEnum, state);
	return name ? name : "";
}

int commandCount(const BuildScriptingContext *context) { return eaSize(&context->commandList.Command); }

// NULL for an index outside the list, including -1. Callers lean on that: CheckChildrenBlock
// detects the end of the list by it, and runIf passes -1 when an IF has no ELSE.
BuildScriptCommand *commandAt(BuildScriptingContext *context, int index)
{
	return index >= 0 && index < commandCount(context) ? context->commandList.Command[index] : NULL;
}

BuildScriptCommand *currentCommand(BuildScriptingContext *context)
{
	return commandAt(context, context->CurCommandNum);
}

// May do more than step by one: GoToStep can skip further steps whose IfExpression is false, or
// finish the whole context. A handler should treat the step as left once it has called this.
void advance(BuildScriptingContext *context) { BuildScripting_GoToStep(context, context->CurCommandNum + 1); }

// Measured from TimeEnteredState, which GoToStep sets and ResetTimeoutIfRequested can move
// forward. Both the WAIT duration and the time limits rest on this age.
uint64_t stepAgeMs(const BuildScriptingContext *context)
{
	return (uint64_t)(timeMsecsSince2000() - context->TimeEnteredState);
}

// Keep in step with isClosing and the pair table in GetBlockPair: the block searches push whatever
// is listed here and expect the partner found there. ELSE belongs to neither group, as it doesn't
// change the nesting.
bool isOpening(int command)
{
	return command == FOR || command == IF || command == BEGIN_CHILD || command == BEGIN_CHILDREN ||
		command == BEGIN_DETACHED_CHILD;
}

bool isClosing(int command)
{
	return command == ENDFOR || command == ENDIF || command == END_CHILD || command == END_CHILDREN ||
		command == END_DETACHED_CHILD;
}

BuildScriptCommand *newCommand(void) { return (BuildScriptCommand *)StructCreate(parse_BuildScriptCommand); }

} // namespace

// ---- loading and steps -----------------------------------------------------------------------

void BuildScripting_SetSourceFileName(BuildScriptCommandList *list, const char *path)
{
	// The commands share one pooled string, so none of them owns its SourceFileName.
	const char *pooled = allocAddString(path);
	for (int i = 0; i < eaSize(&list->Command); i++)
		list->Command[i]->SourceFileName = pooled;
}

void BuildScripting_AppendFinalWait(BuildScriptCommandList *list)
{
	// The added command has no ScriptString, which WaitForDetachedChildren takes as "wait for
	// all". So a context that runs to its end does not complete while a detached child is still in
	// its list.
	BuildScriptCommand *wait = newCommand();
	wait->Command = WAIT_FOR_DETACHED_CHILDREN;
	eaPush(&list->Command, wait);
}

void BuildScripting_StartScript(BuildScriptingContext *context, const char *path, int includeDepth,
	char **defaultDirs)
{
	// Marks the context as the executing one during the load, as Tick does during a tick. Push and
	// pop must stay paired; LoadScript reports failure through the context's state and returns
	// normally, so the pop is reached.
	BuildScripting_PushCurExecutingContext(context);
	BuildScripting_LoadScript(context, path, includeDepth, defaultDirs);
	BuildScripting_PopCurExecutingContext();
}

namespace {

// Parses a script file into list; false on a parse failure.
bool parseScript(const char *path, BuildScriptCommandList *list)
{
	// PARSER_NOINCLUDES leaves including to expandInclude, which works on INCLUDE commands after
	// the parse and records how many steps each one brought in.
	return ParserReadTextFile(path, parse_BuildScriptCommandList, list, PARSER_NOINCLUDES) == 1;
}

// Expands the INCLUDE at index; false after a reported failure.
bool expandInclude(BuildScriptingContext *context, int index, int *includeCount)
{
	BuildScriptCommand *include = context->commandList.Command[index];
	// Expansion happens at load time, before any step has run, so a file name can use just the
	// variables that are set by then.
	BuildScripting_SubstituteCommandStringsInContext(context, include);
	context->InternalIncludeDepth = include->IncludeDepth + 1;
	++*includeCount;
	// The count runs over the whole load and not over nesting depth, so it stops a file that
	// includes itself as well as a very long flat list. The 256th INCLUDE is the one that trips
	// it.
	if (!HK_CHECK(*includeCount < 256, "iIncludeCount < 256", "More than 256 includes... probable include recursion")) {
		BuildScripting_Fail(context, true, "%s", "More than 256 includes... probable include recursion");
		return false;
	}
	const char *name = safe(include->ScriptString_Use);
	char found[260];
	if (!BuildScripting_FindScriptFile(context, name, found)) {
		BuildScripting_Fail(context, true, "%s", format("Couldn't find file %s", name).c_str());
		return false;
	}
	std::string parsePath = found;
	// With macros the file is rewritten as text before parsing: the replaced text goes to a
	// temporary file and that file is parsed. The replacement therefore reaches command names and
	// strings alike.
	if (eaSize(&include->SimpleMacro)) {
		int len = 0;
		char *data = (char *)fileAlloc(found, &len);
		if (!data) {
			BuildScripting_Fail(context, true, "%s", format("Couldn't load %s", found).c_str());
			return false;
		}
		std::string text(data, (size_t)len);
		fileFree(data);
		for (int m = 0; m < eaSize(&include->SimpleMacro); m++) {
			std::string from = safe(include->SimpleMacro[m]->From), to = safe(include->SimpleMacro[m]->To);
			// An empty search text matches at every position, so the replace loop below would
			// never reach the end.
			if (from.empty())
				continue;
			// The search resumes behind the inserted text, so a replacement that contains its own
			// search text isn't expanded again. Replacing A with AA in "xA" gives "xAA" and stops;
			// without the step it would grow forever. Macros are applied in list order, so a later
			// one does see the output of an earlier one.
			for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
				text.replace(at, from.size(), to);
		}
		char shortName[260];
		getFileNameToBuffer(shortName, sizeof(shortName), name);
		parsePath = format("c:\\temp\\__macro__%s", shortName);
		makeDirectoriesForFile(parsePath.c_str());
		FileWrapper *f = x_fopen(parsePath.c_str(), "wb");
		if (!f) {
			BuildScripting_Fail(context, true, "%s", format("Couldn't create %s", parsePath.c_str()).c_str());
			return false;
		}
		x_fwrite(text.data(), 1, text.size(), f);
		x_fclose(f);
	}
	printfColor(13, "%s", format("About to load included script from %s\n", parsePath.c_str()).c_str());
	BuildScriptCommandList *included = (BuildScriptCommandList *)StructCreate(parse_BuildScriptCommandList);
	if (!parseScript(parsePath.c_str(), included)) {
		StructDestroy(parse_BuildScriptCommandList, included);
		BuildScripting_Fail(context, true, "%s", format("parse error while including file %s", name).c_str());
		return false;
	}
	int n = eaSize(&included->Command);
	// Tagged with the file that was found and not with the temporary macro copy, so messages point
	// at the script a person edits.
	BuildScripting_SetSourceFileName(included, found);
	for (int i = 0; i < n; i++)
		included->Command[i]->IncludeDepth = context->InternalIncludeDepth;
	// An INCLUDE at i owns the ScriptInt steps behind it, and GoToStep uses that span to skip it.
	// If the present INCLUDE lies inside such a span, the span must grow by n. For example,
	// INCLUDE 0 with ScriptInt 4 covers steps 1 to 4; an INCLUDE at 2 that adds 3 commands raises
	// it to 7. Without this a skipped outer INCLUDE would land inside its own content.
	for (int i = 0; i < index; i++) {
		BuildScriptCommand *earlier = context->commandList.Command[i];
		if (earlier->Command == INCLUDE && i + earlier->ScriptInt >= index)
			earlier->ScriptInt += n;
	}
	// From here on ScriptInt is the number of steps brought in, whatever it held before.
	include->ScriptInt = n;
	// Inserted right behind the INCLUDE in file order. The INCLUDE itself stays in the list, as a
	// step that just advances and as the anchor for skipping.
	for (int i = 0; i < n; i++)
		eaInsert(&context->commandList.Command, included->Command[i], index + 1 + i, false);
	// Frees the array but not its elements, which the main list now owns. Destroying the included
	// list with the elements still in it would free them a second time.
	eaDestroy(&included->Command); // the commands moved
	StructDestroy(parse_BuildScriptCommandList, included);
	return true;
}

} // namespace

void BuildScripting_LoadScript(BuildScriptingContext *context, const char *path, int includeDepth,
	char **defaultDirs)
{
	// Clears what an earlier run in the same context may have left behind: the armed fail
	// deadline, the loop depth and the error flag that decides between the two success states.
	context->BuildScriptingFailTime = 0;
	context->FailAfterDelayCalled = 0;
	context->CurForDepth = 0;
	context->ThereWereErrors = 0;
	context->InternalIncludeDepth = includeDepth;
	// Having no script counts as success, and the variables are left as they were.
	if (!path || !path[0]) {
		context->ScriptState = SUCCEEDED;
		return;
	}
	BuildScripting_ResetVariables(context);
	for (int i = 0; i < eaSize(&defaultDirs); i++) {
		char dir[260];
		fast_strcpy_s(dir, sizeof(dir), safe(defaultDirs[i]));
		pathBackSlashes(dir);
		size_t n = strlen(dir);
		// Adds the closing backslash unless there is one already, so "c:\scripts" becomes
		// "c:\scripts\". The bound keeps room for the backslash and the terminator; a path that
		// fills the buffer is left as it is.
		if ((!n || dir[n - 1] != '\\') && n + 1 < sizeof(dir)) {
			dir[n] = '\\';
			dir[n + 1] = 0;
		}
		eaPush(&context->DefaultDirectories, StructAllocString(dir));
	}
	logLine(context, format("Build Scripting beginning with file %s", path), true);
	context->ScriptState = LOADING;
	estrCopy2(&context->CurDisplayString, "Scripting starting up");

	char *error = NULL;
	if (!BuildScripting_DoAuxStuffBeforeLoadingScriptFiles(&error)) {
		BuildScripting_Fail(context, true, "%s", safe(error));
		estrDestroy(&error);
		return;
	}
	estrDestroy(&error);
	char found[260];
	if (!BuildScripting_FindScriptFile(context, path, found)) {
		BuildScripting_Fail(context, true, "%s", format("Couldn't find file %s", path).c_str());
		return;
	}
	// Drops the commands of an earlier load before the parser fills the list again.
	eaDestroyStruct(&context->commandList.Command, parse_BuildScriptCommand);
	printfColor(13, "%s", format("About to load main script from %s\n", found).c_str());
	// A file of size 0 is accepted as a script without commands and isn't handed to the parser.
	// The final wait appended below is then its one step.
	if (fileSize(found, 0) != 0 && !parseScript(found, &context->commandList)) {
		BuildScripting_Fail(context, true, "%s", format("Couldn't load build script from file %s", found).c_str());
		eaDestroyStruct(&context->commandList.Command, parse_BuildScriptCommand);
		return;
	}
	BuildScripting_SetSourceFileName(&context->commandList, found);
	for (int i = 0; i < commandCount(context); i++)
		context->commandList.Command[i]->IncludeDepth = context->InternalIncludeDepth;
	int includeCount = 0;
	// The count is read again on each turn and the new commands go right behind the current one,
	// so an INCLUDE brought in by another INCLUDE is met and expanded by this same loop. A failure
	// leaves at once, before the state becomes RUNNING.
	for (int i = 0; i < commandCount(context); i++)
		if (context->commandList.Command[i]->Command == INCLUDE && !expandInclude(context, i, &includeCount))
			return;
	BuildScripting_AppendFinalWait(&context->commandList);
	BuildScripting_ApplyRunOverrides(context);
	// Has to come before GoToStep, which treats any state but RUNNING as "this context has already
	// failed" and would then neither report an expansion failure nor skip a first step whose
	// expression is false.
	context->ScriptState = RUNNING;
	BuildScripting_GoToStep(context, 0);
	// GoToStep leaves -1 for the increment at the end of a tick to turn into 0. No such increment
	// follows here, so the value is set directly.
	context->FramesInState = 0;
}

// GoToStep skips a step with a false expression by moving on one step, with special handling for
// INCLUDE and FOR alone. A block opener such as IF or BEGIN_CHILDREN would be skipped without its
// body, so it isn't on the list. Whoever adds a command here must make sure that one of those ways
// of skipping fits it.
void BuildScripting_CheckIfExpressionAllowed(const BuildScriptCommand *command)
{
	switch (command->Command) {
	case SETVARIABLE:
	case SET_NO_EXPAND:
	case SETVARIABLESFROMFILE:
	case REQUIREVARIABLES:
	case SYSTEM:
	case EXECUTE_COMMAND:
	case INCLUDE:
	case WAIT:
	case WAIT_UNTIL_EXPRESSION_TRUE:
	case FOR:
	case SETMULTIPLEVARS:
	case SUBDIVIDE_STRING_INTO_VARS:
	case GOTO:
		return;
	default:
		HK_CHECK(0, "0", format("Command of type %s invalidly has an IfExpression", commandName(command->Command)).c_str());
	}
}

// The single way into a step, used for plain advance, jumps and loops. It clears per-step state,
// finishes the context when the index lies past the end, and otherwise prepares the step without
// running it; runCommand does that on the next tick. A false IfExpression makes it call itself
// with a later index, so by the time it returns the context may be several steps on, completed or
// failed.
void BuildScripting_GoToStep(BuildScriptingContext *context, int index)
{
	BuildScripting_NewCommand_DoExtraStuff(context);
	context->SkipCurrentStep = 0;
	// A fail deadline belongs to the step during which it was requested. Left armed, it would kill
	// the process of the next SYSTEM step.
	context->BuildScriptingFailTime = 0;
	context->FailAfterDelayCalled = 0;
	BuildScriptingNewStepExtraStuff();
	// Running off the end is how a script completes. A root context writes its last-run variables
	// and does its automatic mail and logging, while a child closes its entry in the step display.
	// CurCommandNum isn't moved, so it still names the last step.
	if (index >= commandCount(context)) {
		bool root = !context->Parent;
		if (root) {
			BuildScripting_WriteLastRunVars(context);
			BuildScripting_DoAutoEmail(context, "S");
			BuildScripting_DoAutoLogging(context, "S");
		} else {
			BuildScripting_EndContext(context->ContextName, false);
		}
		// ThereWereErrors is what a CONTROLLER_STYLE step sets when its process returns -2; the
		// script still completes, but in the weaker success state.
		if (context->ThereWereErrors) {
			logLine(context,
				root ? std::string("Build scripting is complete but there were some errors...")
					 : format("Child context %s is complete but there were some errors...", safe(context->ContextName)),
				true);
			context->ScriptState = SUCCEEDED_WITH_ERRORS;
		} else {
			logLine(context,
				root ? std::string("Build scripting is complete with no errors...")
					 : format("Child context %s is complete with no errors...", safe(context->ContextName)),
				true);
			context->ScriptState = SUCCEEDED;
		}
		BuildScripting_DestroyChildren(context);
		return;
	}
	BuildScriptCommand *command = context->commandList.Command[index];
	// Tries are counted per entry into the step, so a SYSTEM command inside a loop starts afresh
	// on each round.
	command->TryCount = 0;
	context->CurCommandNum = index;
	// The tick that called this adds 1 when its handler returns, which makes the next tick frame
	// 0, the one on which SYSTEM starts its process. With 0 here that tick would see 1 and poll a
	// process that was never started.
	context->FramesInState = -1;
	context->TimeEnteredState = timeMsecsSince2000();
	// Expanded on each entry and not once at load, so a step in a FOR body picks up the loop
	// variable's current value.
	if (!BuildScripting_SubstituteCommandStringsInContext(context, command)) {
		// An unclosed CHECK test answers false without a report; the step
		// must not run with the strings of an earlier entry.
		if (context->ScriptState == RUNNING && !context->InSpecialFailingModeWaitingForUninterruptibleChildContexts)
			BuildScripting_Fail(context, false, "%s",
			format("Couldn't expand the strings of step %s(%d)", safe(command->SourceFileName), command->LineNum)
				.c_str());
		return;
	}
	BuildScripting_SetCurStepStrings(context);
	std::string stepText = BuildScripting_GetCurStepText(context);
	if (isSet(command->IfExpression_Use)) {
		BuildScripting_CheckIfExpressionAllowed(command);
		if (BuildScripting_ExpressionIsTrue(command->IfExpression_Use, context)) {
			logLine(context, format("Expression (%s) was true, so we have new BuildScripting command %s (%s(%d))",
								 command->IfExpression_Use, stepText.c_str(), safe(command->SourceFileName),
								 command->LineNum));
		} else {
			if (context->ScriptState != RUNNING)
				return; // the expression itself failed the context
			logLine(context, format("Expression (%s) was false, so we're skipping a build scripting command",
								 command->IfExpression_Use));
			// The included commands sit inline behind the INCLUDE and must be jumped along with
			// it. An INCLUDE at step 10 with ScriptInt 4 continues at 10 + 4 + 1 = 15.
			if (command->Command == INCLUDE) {
				logLine(context, format("Skipping an INCLUDE command... need to skip forward %d steps",
									 command->ScriptInt + 1));
				BuildScripting_GoToStep(context, index + command->ScriptInt + 1);
			} else if (command->Command == FOR) {
				// Asks each later ENDFOR for its own FOR and stops at the one that leads back
				// here, so the ENDFOR of a nested loop isn't taken by mistake. The loop is never
				// entered, so CurForDepth needs no correction.
				for (int i = index + 1; i < commandCount(context); i++) {
					int forIndex = -1;
					if (context->commandList.Command[i]->Command == ENDFOR &&
						BuildScripting_FindForOfEndFor(context, i, &forIndex) && forIndex == index) {
						BuildScripting_GoToStep(context, i + 1);
						return;
					}
				}
				failWith(context, "Couldn't find matching ENDFOR when trying to skip a FOR loop due to an if expression");
			} else {
				BuildScripting_GoToStep(context, index + 1);
			}
			return;
		}
	} else {
		logLine(context, format("New BuildScripting command %s (%s(%d))", stepText.c_str(),
							 safe(command->SourceFileName), command->LineNum));
	}
	if (isSet(command->DisplayString_Use)) {
		char comment[1024];
		quick_sprintf(comment, sizeof(comment), "Script: %s", command->DisplayString_Use);
		BuildScriptingAddComment(comment);
	}
}

// ---- block searches --------------------------------------------------------------------------

bool BuildScripting_FindElseAndEndIf(BuildScriptingContext *context, int ifIndex, int *elseIndex, int *endIfIndex,
	char **error)
{
	BuildScriptCommand *ifCommand = commandAt(context, ifIndex);
	*elseIndex = -1;
	*endIfIndex = -1;
	// Counts nested IFs so that their ELSE and ENDIF are passed over. In IF, IF, ELSE, ENDIF,
	// ELSE, ENDIF the first ELSE is met at depth 1 and ignored, and the second at depth 0 is
	// reported. The outputs are meaningful when the result is true; elseIndex is then -1 for an IF
	// without ELSE.
	int depth = 0;
	for (int i = ifIndex + 1; i < commandCount(context); i++) {
		BuildScriptCommand *c = context->commandList.Command[i];
		if (c->Command == IF) {
			depth++;
		} else if (c->Command == ELSE && depth == 0) {
			if (*elseIndex >= 0) {
				BuildScriptCommand *first = context->commandList.Command[*elseIndex];
				estrPrintf(error, "IF command at %s(%d) has two ELSE commands: %s(%d) and %s(%d)",
					safe(ifCommand->SourceFileName), ifCommand->LineNum, safe(first->SourceFileName), first->LineNum,
					safe(c->SourceFileName), c->LineNum);
				return false;
			}
			*elseIndex = i;
		} else if (c->Command == ENDIF) {
			if (depth == 0) {
				*endIfIndex = i;
				return true;
			}
			depth--;
		}
	}
	estrPrintf(error, "IF command at %s(%d) has no matching ENDIF", safe(ifCommand->SourceFileName), ifCommand->LineNum);
	return false;
}

// Walks backwards from the ENDFOR, counting the ENDFORs of inner loops and cancelling each against
// its FOR. For FOR, FOR, ENDFOR, ENDFOR the last one passes the inner pair and returns step 0.
// forIndex may be NULL, and it is left untouched when no FOR is found.
BuildScriptCommand *BuildScripting_FindForOfEndFor(BuildScriptingContext *context, int endForIndex, int *forIndex)
{
	BuildScriptCommand *endFor = commandAt(context, endForIndex);
	// clang-format off
	if (!HK_CHECK(endFor && endFor->Command == ENDFOR, "pContext->commandList.ppCommands[iEndForIndex]->eCommand == BUILDSCRIPTCOMMAND_ENDFOR", NULL))
		// clang-format on
		return NULL;
	int depth = 0;
	for (int i = endForIndex - 1; i >= 0; i--) {
		BuildScriptCommand *c = context->commandList.Command[i];
		if (c->Command == ENDFOR) {
			depth++;
		} else if (c->Command == FOR) {
			if (depth == 0) {
				if (forIndex)
					*forIndex = i;
				return c;
			}
			depth--;
		}
	}
	return NULL;
}

// Labels are COMMENT steps, matched without regard to case. The comment's raw ScriptString is
// compared, so a label holding a variable matches by its unexpanded text. A duplicate label fails
// the context yet still returns the first match, so the caller has to look at the context's state
// before it jumps.
int BuildScripting_FindGotoTarget(BuildScriptingContext *context, const char *text)
{
	int found = -1;
	for (int i = 0; i < commandCount(context); i++) {
		BuildScriptCommand *c = context->commandList.Command[i];
		if (c->Command != COMMENT || stricmp_safe(c->ScriptString, text) != 0)
			continue;
		if (found < 0) {
			found = i;
			continue;
		}
		BuildScriptCommand *first = context->commandList.Command[found];
		failWith(context, format("Found two possible targets for GOTO to %s... %s(%d) and %s(%d)\n", safe(text),
							  safe(c->FileName_internal), c->LineNum, safe(first->FileName_internal), first->LineNum));
	}
	return found;
}

// Fills one of the two outputs: for FOR, endPartner becomes ENDFOR; for ENDFOR, beginPartner
// becomes FOR. The other stays 0, and both stay 0 for a command that neither opens nor closes a
// block.
void BuildScripting_GetBlockPair(int command, int *beginPartner, int *endPartner)
{
	static const int kPairs[][2] = {{FOR, ENDFOR}, {IF, ENDIF}, {BEGIN_CHILD, END_CHILD},
		{BEGIN_CHILDREN, END_CHILDREN}, {BEGIN_DETACHED_CHILD, END_DETACHED_CHILD}};
	*beginPartner = 0;
	*endPartner = 0;
	for (const auto &p : kPairs) {
		if (p[0] == command)
			*endPartner = p[1];
		if (p[1] == command)
			*beginPartner = p[0];
	}
}

// Finds the end of a block by keeping a stack of open blocks, so crossed pairs are caught as well
// as absent ones: BEGIN_DETACHED_CHILD, IF, END_DETACHED_CHILD fails because the IF is on top.
// Returns -1 after failing the context.
int FindBalancedBlockEndIndex(BuildScriptingContext *context, int index)
{
	BuildScriptCommand *start = commandAt(context, index);
	if (!start || !isOpening(start->Command)) {
		failWith(context, format("FindBalancedBlockEndIndex called for invalid command type: %s",
							  start ? commandName(start->Command) : ""));
		return -1;
	}
	std::vector<int> stack{start->Command};
	for (int i = index + 1; i < commandCount(context); i++) {
		BuildScriptCommand *c = context->commandList.Command[i];
		if (isClosing(c->Command)) {
			int begin = 0, end = 0;
			BuildScripting_GetBlockPair(c->Command, &begin, &end);
			// The stack can't be empty here: it starts with the opening command, and the loop
			// returns as soon as a pop empties it.
			int popped = stack.back();
			stack.pop_back();
			if (popped != begin) {
				failWith(context, format("While trying to find match for %s (%s(%d)), found unbalanced %s (%s(%d))",
									  commandName(start->Command), safe(start->FileName_internal), start->LineNum,
									  commandName(c->Command), safe(c->FileName_internal), c->LineNum));
				return -1;
			}
			if (stack.empty())
				return i;
		} else if (isOpening(c->Command)) {
			stack.push_back(c->Command);
		}
	}
	failWith(context, format("Never found match for %s (%s(%d))", commandName(start->Command),
						  safe(start->FileName_internal), start->LineNum));
	return -1;
}

bool BuildScripting_CheckChildrenBlock(BuildScriptingContext *context, int beginIndex, int *endIndex,
	ChildBeginEndDef ***defs)
{
	BuildScriptCommand *start = commandAt(context, beginIndex);
	if (!HK_CHECK(start && start->Command == BEGIN_CHILDREN, "0", "BuildScripting_CheckChildrenBlock needs a BEGIN_CHILDREN"))
		return false;
	// Checks the whole block before any child is started and collects one begin and end pair per
	// direct child. A stack of size 1 means "directly between BEGIN_CHILDREN and END_CHILDREN";
	// deeper levels belong to a child and are checked for balance. On failure defs may already
	// hold entries, so the caller frees it either way.
	std::vector<int> stack{BEGIN_CHILDREN};
	int childBegin = -1;
	bool sawChild = false;
	BuildScriptCommand *lastBeginChild = NULL;
	// Has no bound of its own: commandAt gives NULL past the end, and that is reported as an
	// unclosed block.
	for (int i = beginIndex + 1;; i++) {
		BuildScriptCommand *c = commandAt(context, i);
		if (!c) {
			failWith(context, format("Never found matching END_CHILDREN for BEGIN_CHILDREN, file %s line %d",
								  safe(start->FileName_internal), start->LineNum));
			return false;
		}
		// A step placed directly in the block would run in no context, because the parent jumps
		// from BEGIN_CHILDREN straight to END_CHILDREN. Comments are harmless there and let
		// through.
		if (stack.size() == 1 && c->Command != COMMENT && c->Command != BEGIN_CHILD && c->Command != END_CHILDREN) {
			failWith(context, format("At the top level between a BEGIN_CHILDREN and an END_CHILDREN, found a %s, which "
									 "is not legal: %s(%d)",
								  commandName(c->Command), safe(c->FileName_internal), c->LineNum));
			return false;
		}
		if (c->Command == BEGIN_CHILD) {
			if (c->SubType != MUSTSUCCEED && c->SubType != FAILURE_IS_NON_FATAL) {
				failWith(context, format("%s(%d): Got a BEGIN_CHILD with a SubType other than MUSTSUCCEED or "
										 "FAILURE_IS_NON_FATAL, this is illegal",
									  safe(c->FileName_internal), c->LineNum));
				return false;
			}
			// Expanded before the name test, so a name built from a variable that turns out empty
			// is refused while no child is running yet.
			BuildScripting_SubstituteCommandStringsInContext(context, c);
			if (!isSet(c->ScriptString_Use)) {
				failWith(context,
					format("%s(%d): Got a BEGIN_CHILD with no child name", safe(c->FileName_internal), c->LineNum));
				return false;
			}
			// Recorded at the top level alone; a BEGIN_CHILD of a nested BEGIN_CHILDREN must not
			// replace the start of the child around it.
			if (stack.size() == 1)
				childBegin = i;
			lastBeginChild = c;
			sawChild = true;
		}
		if (isOpening(c->Command)) {
			stack.push_back(c->Command);
		} else if (isClosing(c->Command)) {
			int begin = 0, end = 0;
			BuildScripting_GetBlockPair(c->Command, &begin, &end);
			if (stack.empty() || stack.back() != begin) {
				failWith(context, format("Found an unmatched %s while checking for BEGIN_CHILDREN legality: %s(%d)",
									  commandName(c->Command), safe(c->FileName_internal), c->LineNum));
				return false;
			}
			int popped = stack.back();
			stack.pop_back();
			if (stack.size() == 1) {
				// clang-format off
				HK_CHECK(popped == BEGIN_CHILD, "ePoppedCommand == BUILDSCRIPTCOMMAND_BEGIN_CHILD", NULL);
				// clang-format on
				ChildBeginEndDef *def = (ChildBeginEndDef *)StructCreate(parse_ChildBeginEndDef);
				def->BeginChildIndex = childBegin;
				def->EndChildIndex = i;
				def->Flags = lastBeginChild && lastBeginChild->SubType == FAILURE_IS_NON_FATAL
					? FAILURE_IS_NONFATAL_FOR_PARENT
					: 0;
				eaPush(defs, def);
			}
			// An empty stack means that the END_CHILDREN of this very block was popped, which is
			// the sole successful way out.
			if (stack.empty()) {
				if (!sawChild) {
					failWith(context, format("Got to END_CHILDREN without ever seeing BEGIN_CHILD: %s(%d)",
										  safe(c->FileName_internal), c->LineNum));
					return false;
				}
				*endIndex = i;
				return true;
			}
		}
	}
}

// ---- children --------------------------------------------------------------------------------

void BuildScripting_FlattenChildInclude(BuildScriptCommandList *list)
{
	// Applies when a child consists of nothing but one INCLUDE: BEGIN_CHILD, INCLUDE, its
	// commands, END_CHILD. An INCLUDE with ScriptInt 5 then makes 5 + 3 = 8 steps, and steps 2 to
	// 6 move one level out, so the wrapping doesn't add a level to the display. The equality also
	// ensures that nothing else stands beside the INCLUDE.
	int n = eaSize(&list->Command);
	if (n <= 3 || list->Command[0]->Command != BEGIN_CHILD || list->Command[n - 1]->Command != END_CHILD ||
		list->Command[1]->Command != INCLUDE || n != list->Command[1]->ScriptInt + 3)
		return;
	for (int i = 2; i < n - 1; i++)
		list->Command[i]->IncludeDepth--;
}

BuildScriptingContext *BuildScripting_CreateChildContext(BuildScriptingContext *parent, bool detached, int first,
	int last, const char *name, int flags)
{
	BuildScriptingContext *child = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	child->ChildBehaviorFlags = flags;
	child->Parent = parent;
	// The name becomes part of variable names such as $NAME_RESULT$, so it is reduced to letters,
	// digits and underscores. An absent name becomes empty.
	estrCopy2(&child->ContextName, safe(name));
	estrMakeAlphaNumAndUnderscores(&child->ContextName);
	// The child works on the variables as they stand at this moment. Later changes travel between
	// the two contexts through the export and import commands and the result variables.
	StructCopyVoid(parse_BuildScriptingVariableList, &parent->variables, &child->variables, 0, 0, 0);
	child->NumStartingVariables = parent->NumStartingVariables;
	// The range is inclusive at both ends. The commands are cloned because the child writes
	// expanded strings, loop counts and block indexes into them, which must not show in the
	// parent's list.
	for (int i = first; i <= last && i < commandCount(parent); i++) {
		BuildScriptCommand *source = parent->commandList.Command[i];
		BuildScriptCommand *clone = (BuildScriptCommand *)StructClone(parse_BuildScriptCommand, source);
		clone->SourceFileName = source->SourceFileName;
		clone->IncludeDepth = source->IncludeDepth + 1;
		// The run state of the parent's copy means nothing in the child: its
		// block indexes count from the child's own first command.
		clone->forCount = 0;
		clone->ForLoopedBack = false;
		clone->TryCount = 0;
		clone->IfIndex = clone->ElseIndex = clone->EndIfIndex = -1;
		eaDestroyEx(&clone->BufferedFORTokens, StructFreeString);
		eaPush(&child->commandList.Command, clone);
	}
	BuildScripting_FlattenChildInclude(&child->commandList);
	// The child gets a final wait of its own, so it too stays unfinished while detached children
	// it started remain in its list.
	BuildScripting_AppendFinalWait(&child->commandList);
	for (int i = 0; i < eaSize(&parent->DefaultDirectories); i++)
		eaPush(&child->DefaultDirectories, StructAllocString(parent->DefaultDirectories[i]));
	child->InternalIncludeDepth = parent->InternalIncludeDepth + 1;
	child->TestingOnly = parent->TestingOnly;
	// RUNNING has to be set before the first GoToStep, for the same reason as in LoadScript. The
	// child's first step is entered right here, but nothing of it runs until the parent ticks the
	// child.
	child->ScriptState = RUNNING;
	BuildScripting_GoToStep(child, 0);
	child->ScriptStartTime = timeSecondsSince2000();
	eaPush(detached ? &parent->DetachedChildren : &parent->Children, child);
	std::string childName = safe(child->ContextName);
	logLine(parent,
		format(detached ? "Created and started DETACHED child scripting context %s"
						: "Created and started child scripting context %s",
			childName.c_str()),
		true);
	logLine(child,
		format(detached ? "Created as DETACHED child scripting context, parent is %s"
						: "Created as child scripting context, parent is %s",
			safe(parent->ContextName)),
		true);
	BuildScripting_AddStep(childName.c_str(), parent->ContextName, parent->InternalIncludeDepth + parent->CurForDepth,
		true, detached);
	return child;
}

// Makes the outcome readable for the parent's script: a child named Tools leaves $Tools_RESULT$
// with the name of its end state and, after a failure, also $Tools_FAILURE_REASON$. It must run
// before the child is destroyed, since both values are read from it.
void BuildScripting_SetChildResultVars(BuildScriptingContext *parent, BuildScriptingContext *child)
{
	char name[256];
	const char *comment = "Set in parent context during END_CHILDREN command";
	quick_sprintf(name, sizeof(name), "$%s_RESULT$", safe(child->ContextName));
	BuildScripting_SetVariable(parent, name, stateName(child->ScriptState), comment);
	if (child->ScriptState == FAILED) {
		quick_sprintf(name, sizeof(name), "$%s_FAILURE_REASON$", safe(child->ContextName));
		BuildScripting_SetVariable(parent, name, safe(child->FailureMessage), comment);
	}
}

// Finding a name here means the child hasn't been reaped yet: tickDetachedChildren takes a
// completed child out of the list after storing its result variables.
BuildScriptingContext *BuildScripting_FindDetachedChild(BuildScriptingContext *context, const char *name)
{
	for (int i = eaSize(&context->DetachedChildren) - 1; i >= 0; i--)
		if (stricmp_safe(context->DetachedChildren[i]->ContextName, name) == 0)
			return context->DetachedChildren[i];
	return NULL;
}

// Returns true when the step may be left. False means either "keep waiting" or "the context has
// just failed", and the caller does nothing in both cases. An empty ScriptString waits for all
// detached children, a comma-separated one for those named.
bool BuildScripting_WaitForDetachedChildren(BuildScriptingContext *context, BuildScriptCommand *command)
{
	if (isSet(command->ScriptString_Use)) {
		std::vector<std::string> names;
		{
			char **pieces = NULL;
			strSplitToEArray(command->ScriptString_Use, ",", &pieces, 0x4 | 0x8);
			for (int i = 0; i < eaSize(&pieces); i++)
				names.push_back(pieces[i]);
			eaDestroyEx(&pieces, NULL);
		}
		if (names.empty()) {
			failWith(context, format("In WAIT_FOR_DETACHED_CHILDREN, can't parse string <<%s>> into meaningful child "
									 "context names",
								  command->ScriptString_Use));
			return false;
		}
		// Names are verified on the first tick alone. A child that is no longer listed must have
		// left a result variable; a name with neither was never started, and waiting for it would
		// end at once and hide the typing error.
		if (context->FramesInState == 0) {
			std::string running, completed;
			for (const std::string &name : names) {
				if (BuildScripting_FindDetachedChild(context, name.c_str())) {
					running += (running.empty() ? "" : ", ") + name;
					continue;
				}
				char *result = NULL;
				if (!BuildScripting_GetVariable(context, format("$%s_RESULT$", name.c_str()).c_str(), &result)) {
					failWith(context, format("Trying to WAIT_FOR_DETACHED_CHILDREN, given name %s. It does not exist, "
											 "and never seems to have existed",
										  name.c_str()));
					return false;
				}
				completed += format("%s%s(%s)", completed.empty() ? "" : ", ", name.c_str(), safe(result));
				estrDestroy(&result);
			}
			logLine(context, format("Began WAIT_FOR_DETACHED_CHILDREN: Contexts that are still running: %s. Contexts "
									"that are completed: %s",
								 running.empty() ? "(NONE)" : running.c_str(),
								 completed.empty() ? "(NONE)" : completed.c_str()));
			return running.empty();
		}
		// Later ticks need no second look at the result variables: a name that passed the first
		// tick and is no longer listed has completed.
		for (const std::string &name : names)
			if (BuildScripting_FindDetachedChild(context, name.c_str()))
				return false;
		return true;
	}
	int n = eaSize(&context->DetachedChildren);
	if (!n)
		return true;
	if (context->FramesInState != 0)
		return false;
	std::string list;
	for (int i = n - 1; i >= 0; i--)
		list += (list.empty() ? "" : ", ") + std::string(safe(context->DetachedChildren[i]->ContextName));
	logLine(context,
		format("Just entered WAIT_FOR_DETACHED_CHILDREN, waiting for ALL, currently waiting on %d contexts: %s", n,
			list.c_str()));
	return false;
}

// ---- the tick --------------------------------------------------------------------------------

namespace {

// The step's time limit: true when it has run out.
bool stepTimedOut(BuildScriptingContext *context, const BuildScriptCommand *command)
{
	// Switches the limits off for the context, whatever FailureTime says. The console title is
	// refreshed in seconds divisible by 10, as a reminder.
	if (BuildScripting_VarIsTrue(context, "NO_TIMEOUTS")) {
		if (timeSecondsSince2000() % 10 == 0)
			setConsoleTitle("NO_TIMEOUTS... this may run forever");
		return false;
	}
	// A FailureTime of zero or less means no limit.
	if (command->FailureTime <= 0)
		return false;
	// Whole seconds are compared and must exceed the limit: with FailureTime 30 an age of 30.9
	// seconds counts as 30 and passes, and the step times out at 31. On the way the title is
	// updated when the rest is a multiple of 10, for instance at age 20.
	uint64_t age = stepAgeMs(context) / 1000;
	if (age > (uint64_t)command->FailureTime)
		return true;
	int remaining = command->FailureTime - (int)age;
	if (remaining % 10 == 0)
		setConsoleTitle(format("Time out in %d seconds", remaining).c_str());
	return false;
}

std::string durationText(int seconds)
{
	char *text = NULL;
	timeMakeDurationString(seconds, &text);
	std::string s = safe(text);
	estrDestroy(&text);
	return s;
}

// Runs on each tick before the parent's own command, so detached children make progress whatever
// step the parent is on. Completed ones are reaped here: result variables first, then removal.
void tickDetachedChildren(BuildScriptingContext *context)
{
	// From last to first, so removing entry i leaves the entries still to be visited in place.
	for (int i = eaSize(&context->DetachedChildren) - 1; i >= 0; i--) {
		BuildScriptingContext *child = context->DetachedChildren[i];
		BuildScripting_TickInternal(child);
		std::string name = safe(child->ContextName);
		switch (child->ScriptState) {
		case RUNNING:
			break;
		case SUCCEEDED:
		case SUCCEEDED_WITH_ERRORS:
			BuildScripting_SetChildResultVars(context, child);
			logLine(context, format("Detached child context %s is complete with state %s", name.c_str(),
								 stateName(child->ScriptState)));
			eaRemoveFast(&context->DetachedChildren, i);
			StructDestroy(parse_BuildScriptingContext, child);
			break;
		case FAILED:
			BuildScripting_SetChildResultVars(context, child);
			// The flag was chosen when the child was created, from the step's SubType. With it the
			// failed child is recorded and dropped; without it the parent fails and the child
			// stays in the list.
			if (child->ChildBehaviorFlags & FAILURE_IS_NONFATAL_FOR_PARENT) {
				logLine(context, format("Detached child context %s failed, but this is nonfatal for us. Failure "
										"string: %s",
									 name.c_str(), safe(child->FailureMessage)));
				eaRemoveFast(&context->DetachedChildren, i);
				StructDestroy(parse_BuildScriptingContext, child);
				break;
			}
			failWith(context,
				format("Detached child context %s failed. Failure string: %s", name.c_str(), safe(child->FailureMessage)));
			return;
		default:
			failWith(context,
				format("Child context %s got itself into illegal state %s", name.c_str(), stateName(child->ScriptState)));
			return;
		}
		if (context->ScriptState != RUNNING)
			return;
	}
}

void runBeginChildren(BuildScriptingContext *context)
{
	ChildBeginEndDef **defs = NULL;
	int endIndex = -1;
	// No child is started unless the entire block is legal, so a mistake in the third child can't
	// leave the first two running.
	if (!BuildScripting_CheckChildrenBlock(context, context->CurCommandNum, &endIndex, &defs)) {
		eaDestroyStruct(&defs, parse_ChildBeginEndDef);
		return;
	}
	std::string names;
	// The children are created from last to first, so the names in the display text appear in
	// reverse script order. Each gets the range from its BEGIN_CHILD to its END_CHILD, both
	// included; inside the child these two steps simply advance.
	for (int i = eaSize(&defs) - 1; i >= 0; i--) {
		BuildScriptCommand *begin = context->commandList.Command[defs[i]->BeginChildIndex];
		BuildScripting_SubstituteCommandStringsInContext(context, begin);
		BuildScriptingContext *child = BuildScripting_CreateChildContext(context, false, defs[i]->BeginChildIndex,
			defs[i]->EndChildIndex, begin->ScriptString_Use, defs[i]->Flags);
		names += (names.empty() ? "" : ", ") + std::string(safe(child->ContextName));
	}
	std::string text = "Child scripts: " + names;
	BuildScriptingAddComment(text.c_str());
	estrCopy2(&context->CurDisplayString, text.c_str());
	eaDestroyStruct(&defs, parse_ChildBeginEndDef);
	// Jumps to END_CHILDREN itself and not past it, because that step ticks the children and waits
	// for them.
	BuildScripting_GoToStep(context, endIndex);
}

// Attached children run from here, in contrast to detached ones, so the parent stays on
// END_CHILDREN until all have ended. Result variables are written once all are done; a fatal
// failure leaves earlier and writes none.
void runEndChildren(BuildScriptingContext *context)
{
	int n = eaSize(&context->Children);
	if (!n) {
		failWith(context, "Want to wait for child contexts, but there aren't any");
		return;
	}
	bool running = false;
	for (int i = n - 1; i >= 0; i--) {
		BuildScriptingContext *child = context->Children[i];
		switch (child->ScriptState) {
		case RUNNING:
			BuildScripting_Tick(child);
			// Set even if this tick has just finished the child, so completion is noticed on the
			// next tick, when the state is examined again.
			running = true;
			break;
		case SUCCEEDED:
		case SUCCEEDED_WITH_ERRORS:
			break;
		case FAILED:
			// One fatal failure fails the parent straight away, without waiting for the siblings.
			// A nonfatal one counts as finished and shows up in the child's result variable.
			if (!(child->ChildBehaviorFlags & FAILURE_IS_NONFATAL_FOR_PARENT)) {
				failWith(context,
					format("Child %s has failed due to %s", safe(child->ContextName), safe(child->FailureMessage)));
				return;
			}
			break;
		default:
			failWith(context, format("Child %s of context %s is in state %s. This is not legal. Child contexts can "
									 "only ever be in running, succeeded, succeededwerrs, or failed",
								  safe(child->ContextName), safe(context->ContextName), stateName(child->ScriptState)));
			return;
		}
		if (context->ScriptState != RUNNING)
			return;
	}
	if (running)
		return;
	for (int i = n - 1; i >= 0; i--)
		BuildScripting_SetChildResultVars(context, context->Children[i]);
	logLine(context, format("All %d children have completed... cleaning them up and proceeding", n));
	// Empties the list, so a later BEGIN_CHILDREN block starts without leftovers and its
	// END_CHILDREN waits for its own children.
	eaDestroyStruct(&context->Children, parse_BuildScriptingContext);
	advance(context);
}

void runBeginDetachedChild(BuildScriptingContext *context, BuildScriptCommand *command)
{
	if (!isSet(command->ScriptString_Use)) {
		failWith(context, "Got BEGIN_DETACHED_CHILD with no child name");
		return;
	}
	// The name identifies the child for WAIT_FOR_DETACHED_CHILDREN and for its result variables.
	// It is free again once the earlier child has been reaped.
	if (BuildScripting_FindDetachedChild(context, command->ScriptString_Use)) {
		failWith(context, format("Can't BEGIN_DETACHED_CHILD, name %s already in use", command->ScriptString_Use));
		return;
	}
	int end = FindBalancedBlockEndIndex(context, context->CurCommandNum);
	if (end < 0)
		return;
	int flags = (command->NonInterruptible ? NON_INTERRUPTIBLE : 0) |
		(command->SubType == FAILURE_IS_NON_FATAL ? FAILURE_IS_NONFATAL_FOR_PARENT : 0);
	// Takes the steps between the markers, whereas an attached child includes its markers. With
	// BEGIN_DETACHED_CHILD at 5 and its end at 9 the child gets steps 6 to 8 and the parent goes
	// on at 10 without waiting.
	BuildScripting_CreateChildContext(context, true, context->CurCommandNum + 1, end - 1, command->ScriptString_Use,
		flags);
	BuildScripting_GoToStep(context, end + 1);
}

// The text a SYSTEM message shows for the step.
std::string stepText(BuildScriptingContext *context, const BuildScriptCommand *command)
{
	// Drops the step text if the step asks for it, for example because its command line shouldn't
	// appear in a report.
	return command->NoScriptStringInErrorReport ? std::string() : std::string(safe(context->CurStepString));
}

// Runs on frame 0 and starts the process; systemLaterTick polls it on the ticks that follow. A
// successful start doesn't advance, so the context stays on the step until the process ends or is
// killed.
void systemFirstTick(BuildScriptingContext *context, BuildScriptCommand *command)
{
	// A test run prints what would be executed and goes on, with no directory changed and no
	// process started.
	if (context->TestingOnly) {
		if (isSet(command->WorkingDirectory_Use))
			printf_timed("%s", format("(Working directory: %s) ", command->WorkingDirectory_Use).c_str());
		printf_timed("%s\n", safe(command->ScriptString_Use));
		advance(context);
		return;
	}
	if (isSet(command->WorkingDirectory_Use) && _chdir_UTF8(command->WorkingDirectory_Use) != 0) {
		BuildScripting_SystemStepFailed(context,
			format("Couldn't change to directory %s", command->WorkingDirectory_Use).c_str());
		return;
	}
	char *commandLine = NULL;
	estrCopy2(&commandLine, safe(command->ScriptString_Use));
	// Also sets the output file name that the later lines and systemLaterTick read from the
	// command, so it must come before the start.
	BuildScripting_MakeSystemOutputFileName(context, command, commandLine);
	BuildScriptingCommandLineOverride(command, &commandLine);
	// Output is captured in a file of the step's own, and a redirection in the command line would
	// take it away from there. The check must stand before the next lines: the -forkPrintfsToFile
	// they may append contains the very word that is refused here, as the search ignores case.
	if (strchr(safe(commandLine), '>') || strFindNoCase(safe(commandLine), "forkprintfs")) {
		std::string message = format("System command \"%s\" contains a > character or forkprintfs. This is illegal. If "
									 "you want to redirect, use OutputFile and AppendFile, and "
									 "IsVeldaneAppWithOwnConsole if necessary",
			safe(commandLine));
		estrDestroy(&commandLine);
		BuildScripting_SystemStepFailed(context, message.c_str());
		return;
	}
	if (command->IsVeldaneAppWithOwnConsole)
		estrConcatf(&commandLine, " -forkPrintfsToFile %s", command->outputFileName);
	if (command->IsExpectingCBComments) {
		char *escaped = NULL;
		estrEscapeAsIdentifier(&escaped, safe(context->ContextName));
		estrConcatf(&commandLine, " -SuperEsc ContextNameOnCB %s", safe(escaped));
		estrDestroy(&escaped);
	}
	consolePushColor();
	if (isSet(command->WorkingDirectory_Use))
		logLine(context, format("WD: %s", command->WorkingDirectory_Use), true);
	if (isSet(command->OutputFile_Use))
		logLine(context, format("OUTPUTFILE: %s", command->OutputFile_Use), true);
	if (isSet(command->AppendFile_Use))
		logLine(context, format("APPENDFILE: %s", command->AppendFile_Use), true);
	char shortName[260];
	getFileNameNoExtNoDirs(shortName, sizeof(shortName), safe(context->MostRecentSystemCommandOutputFileName));
	// Shortens the log prefix to seven characters; a name "abcdefghij" is shown as "abcdefg". A
	// shorter name already ends earlier and isn't affected.
	shortName[7] = 0;
	logLine(context, format("(%s)SYSTEM: %s", shortName, commandLine), true);
	consolePopColor();
	// An app with its own console writes its output to the file named by the appended option, so
	// no output file is passed for it here. Otherwise the output goes straight into the step's
	// file.
	context->RunningProcess = StartQueryableProcessEx(commandLine, NULL, 0, 1, 0,
		command->IsVeldaneAppWithOwnConsole ? NULL : command->outputFileName, NULL);
	estrDestroy(&commandLine);
	if (!context->RunningProcess)
		BuildScripting_SystemStepFailed(context,
			format("Couldn't start process %s", safe(command->ScriptString_Use)).c_str());
}

// Polls the running process. There are three ways on: the fail deadline has passed (kill, then
// handled as result -1), the process still runs (wait, or handle a timeout), or it has ended and
// its result is evaluated.
void systemLaterTick(BuildScriptingContext *context, BuildScriptCommand *command)
{
	int result = 0;
	// Falls through to the evaluation below, so the output of a process killed here still reaches
	// the variables and files. A timeout, by contrast, returns without evaluating anything.
	if (context->BuildScriptingFailTime && timeSecondsSince2000Uncached() > (uint32_t)context->BuildScriptingFailTime) {
		KillQueryableProcess(&context->RunningProcess);
		result = -1;
	} else if (!QueryableProcessComplete(&context->RunningProcess, &result)) {
		if (!stepTimedOut(context, command))
			return;
		KillQueryableProcess(&context->RunningProcess);
		// Both texts are built before the switch, because advance replaces the step strings they
		// are made from.
		std::string limit = durationText(command->FailureTime);
		std::string where = format("%s(%s)", safe(context->CurStepString), safe(context->CurDisplayString));
		switch (command->SubType) {
		case FAILURE_IS_NON_FATAL:
			BuildScripting_NonFatalError(context,
				format("Failure time overflow. More than %s while doing %s (a non-critical step)", limit.c_str(),
					where.c_str())
					.c_str());
			advance(context);
			break;
		case IGNORERESULT:
			advance(context);
			break;
		default:
			BuildScripting_SystemStepFailed(context,
				format("Failure time overflow. More than %s while doing %s", limit.c_str(), where.c_str()).c_str());
			break;
		}
		return;
	}
	std::string comment = BuildScripting_GetCommandComment(command);
	// The output variables are set before the result is judged, so a step that fails or is ignored
	// still delivers its output and exit value.
	if (isSet(command->VariableForSystemOutput)) {
		estrPrintf(&sVarComments[0], "VariableForSystemOutput for %s", comment.c_str());
		BuildScripting_SetVariableFromFile(context, command->VariableForSystemOutput, command->outputFileName, false,
			sVarComments[0]);
	}
	if (isSet(command->VariableForEscapedSystemOutput)) {
		estrPrintf(&sVarComments[1], "pVariableForEscapedSystemOutput for %s", comment.c_str());
		BuildScripting_SetVariableFromFile(context, command->VariableForEscapedSystemOutput, command->outputFileName,
			true, sVarComments[1]);
	}
	// Stores the result as the process gave it, or -1 after a kill at the fail deadline. The
	// corrections below come later and don't show in the variable: an exit value 0 turned into -1
	// is stored as 0.
	if (isSet(command->VariableForSystemResult)) {
		estrPrintf(&sVarComments[2], "VariableForSystemResult for %s", comment.c_str());
		BuildScripting_SetVariable(context, format("$%s$", command->VariableForSystemResult).c_str(),
			format("%d", result).c_str(), sVarComments[2]);
	}
	// The captured file is copied with the shell's type command, so OutputFile is overwritten and
	// AppendFile grows. If both are set, both get the text.
	if (isSet(command->OutputFile_Use))
		system_run(format("type \"%s\" > \"%s\"", command->outputFileName, command->OutputFile_Use).c_str());
	if (isSet(command->AppendFile_Use))
		system_run(format("type \"%s\" >> \"%s\"", command->outputFileName, command->AppendFile_Use).c_str());
	// A fail requested during the step holds even if the process ends by itself before the
	// deadline: a return value of 0 is turned into -1.
	if (context->FailAfterDelayCalled && result == 0) {
		logLine(context, format("Got return value 0 from step %s(%s), but we'd gotten a delayed fail request "
								"(presumably due to a detected crash/assert), so setting ret val to -1",
							 stepText(context, command).c_str(), safe(context->CurDisplayString)));
		result = -1;
	}
	// Consulted for nonzero results alone. Verdict 0 declares the step successful after all, 2
	// asks for another try, and any other verdict leaves the result as it is.
	if (result != 0 && isSet(command->ExtendedErrorType)) {
		estrCopy2(&sExtendedErrorText, "");
		int verdict =
			BuildScripting_GetExtendedErrors(command->ExtendedErrorType, command->outputFileName, &sExtendedErrorText);
		if (verdict == 0) {
			result = 0;
		} else if (verdict == 2) {
			logLine(context, format("Got extended error message <<%s>>, that is a RETRY error, so retrying compile",
								 safe(sExtendedErrorText)));
			// Allows one try beyond the next count, up to a ceiling of 3: TryCount 0 gives 2,
			// TryCount 1 or more gives 3.
			command->NumTries = command->TryCount + 2 < 3 ? command->TryCount + 2 : 3;
		}
	}
	// Built after the last change to the result, so the message shows the final value, and before
	// any advance, which would replace the display string.
	std::string failure = format("Return value %d from step %s(%s)", result, stepText(context, command).c_str(),
		safe(context->CurDisplayString));
	// The order matters: IGNORERESULT wins over everything, success comes next, and the SubTypes
	// that soften a failure are asked after that. What remains is a real failure.
	if (command->SubType == IGNORERESULT) {
		advance(context);
	} else if (result == 0) {
		logLine(context, "System command completed successfully");
		advance(context);
	} else if (command->SubType == FAILURE_IS_NON_FATAL) {
		BuildScripting_NonFatalError(context, failure.c_str());
		advance(context);
	} else if (command->SubType == CONTROLLER_STYLE && result == -2) {
		// The step counts as done, but the context will end in SUCCEEDED_WITH_ERRORS.
		context->ThereWereErrors = 1;
		logLine(context, "System command completed with errors");
		advance(context);
	} else {
		BuildScripting_SystemStepFailed(context, failure.c_str());
	}
}

void runEmailStep(BuildScriptingContext *context, BuildScriptCommand *command)
{
	bool withErrors = command->Command == SENDEMAIL_WITH_ERRORS;
	if (!command->ScriptString_Use) {
		failWith(context, "Missing script string for SENDEMAIL command");
		return;
	}
	std::string text = command->ScriptString_Use;
	// The text is recipients|subject|body, split at the first two bars, so further bars stay in
	// the body: "team|Done|a|b" has the body "a|b". With fewer than two bars the step fails, and
	// so does an empty string.
	size_t bar1 = text.find('|'), bar2 = bar1 == std::string::npos ? bar1 : text.find('|', bar1 + 1);
	if (bar2 == std::string::npos) {
		failWith(context, "Badly formatted SENDEMAIL command");
		return;
	}
	std::string recipients = text.substr(0, bar1), subject = text.substr(bar1 + 1, bar2 - bar1 - 1),
				body = text.substr(bar2 + 1);
	char **list = NULL;
	{
		char **pieces = NULL;
		strSplitToEArray(recipients.c_str(), ";", &pieces, 0x4 | 0x8);
		for (int i = 0; i < eaSize(&pieces); i++) {
			bool seen = false;
			for (int k = 0; k < eaSize(&list) && !seen; k++)
				seen = stricmp_safe(list[k], pieces[i]) == 0; // each address once, in any case
			if (!seen)
				eaPush(&list, StructAllocString(pieces[i]));
		}
		eaDestroyEx(&pieces, NULL);
	}
	const char *location =
		BuildScriptingGetLogFileLocation(context, withErrors ? "ScriptCommandEmail.html" : "ScriptCommandEmail.txt");
	// The path is kept in a file-level buffer, since it is used for opening the file here and
	// passed to SendEmail further down.
	estrCopy2(&sEmailBodyFile[withErrors], safe(location));
	FileWrapper *f = location ? x_fopen(sEmailBodyFile[withErrors], "wt") : NULL;
	if (!f) {
		failWith(context, withErrors ? "Couldn't open ScriptCommandEmail.html for writing"
									 : "Couldn't open ScriptCommandEmail.txt for writing");
		eaDestroyEx(&list, StructFreeString);
		return;
	}
	char *out = NULL;
	if (withErrors) {
		// The body is escaped first and the error list appended afterwards, so whatever markup
		// that call adds isn't escaped along with the body.
		estrCopyWithHTMLEscapingSafe(&out, body.c_str(), 0);
		BuildScriptingAppendErrorsToEstring(&out, true);
	} else {
		estrCopy2(&out, body.c_str());
	}
	x_fwrite(safe(out), 1, out ? estrLength(&out) : 0, f);
	// Closed before sending, so the complete body is on disk when SendEmail is given its path.
	x_fclose(f);
	estrDestroy(&out);
	BuildScripting_SendEmail(withErrors, list, sEmailBodyFile[withErrors], subject.c_str());
	eaDestroyEx(&list, StructFreeString);
	advance(context);
}

void runWaitUntilExpression(BuildScriptingContext *context, BuildScriptCommand *command)
{
	// Seconds between two tests of the expression; a ScriptInt of 0 or one that isn't set means 5.
	uint32_t interval = command->ScriptInt ? (uint32_t)command->ScriptInt : 5;
	// Expanded again on each tick: the variables may have changed since the step was entered, and
	// with the strings from GoToStep the answer could never change.
	if (!BuildScripting_SubstituteCommandStrings(context, command))
		return;
	uint32_t now = timeSecondsSince2000Uncached();
	// Limits how often the expressions are evaluated. The time limit below is still looked at on
	// each tick, between tests as well.
	if (now - sLastExpressionTest >= interval) {
		sLastExpressionTest = now;
		if (BuildScripting_ExpressionIsTrue(command->ScriptString_Use, context)) {
			logLine(context, format("Expression \"%s\" is true... moving on to next command", safe(command->ScriptString_Use)));
			advance(context);
			return;
		}
		// A false answer may also mean that the evaluation itself failed the context, in which
		// case nothing more may be done with it.
		if (context->ScriptState != RUNNING)
			return;
		// Tested after the main expression came out false, so if both are true the step succeeds.
		if (isSet(command->FailureExpression_Use) &&
			BuildScripting_ExpressionIsTrue(command->FailureExpression_Use, context)) {
			logLine(context, format("Expression \"%s\" is true... failing", safe(command->FailureExpression)));
			failWith(context, format("While waiting for \"%s\" to be true, \"%s\" was true... failing",
								  safe(command->ScriptString), safe(command->FailureExpression)));
			return;
		}
	}
	if (context->ScriptState != RUNNING || !stepTimedOut(context, command))
		return;
	if (command->SubType == FAILURE_IS_NON_FATAL) {
		logLine(context, format("Timed out while waiting for expression \"%s\". But this is NON_FATAL, so we move on",
							 safe(command->ScriptString_Use)));
		advance(context);
		return;
	}
	failWith(context, format("Failure time overflow. More than %s while doing %s(%s)",
						  durationText(command->FailureTime).c_str(), safe(context->CurStepString),
						  safe(context->CurDisplayString)));
}

void runRequireVariables(BuildScriptingContext *context, BuildScriptCommand *command)
{
	std::string text = safe(command->ScriptString_Use);
	std::vector<std::string> names;
	// A single newline anywhere switches the separator from comma to newline. "A, B" gives A and
	// B, while "A" on one line and "B,C" on the next gives A and "B,C". Spaces around a name are
	// trimmed and empty entries dropped.
	bool lines = text.find('\n') != std::string::npos;
	std::string cur;
	// The extra separator at the end closes the last name, which would otherwise stay in cur and
	// not be checked.
	for (char c : text + (lines ? "\n" : ",")) {
		if (c == (lines ? '\n' : ',')) {
			size_t b = 0, e = cur.size();
			while (b < e && isWs(cur[b]))
				b++;
			while (e > b && isWs(cur[e - 1]))
				e--;
			if (e > b)
				names.push_back(cur.substr(b, e - b));
			cur.clear();
		} else {
			cur += c;
		}
	}
	bool all = true;
	for (const std::string &name : names) {
		// Names are looked up in dollar form: the step's string is expanded,
		// so a name written in dollar form would have become its value.
		char *varName = NULL;
		estrCopy2(&varName, name.c_str());
		BuildScripting_MakeVarName(&varName);
		bool exists = BuildScripting_VariableExists(context, varName);
		estrDestroy(&varName);
		if (!exists) {
			failWith(context, format("Couldn't find required variable %s\n", name.c_str()));
			all = false;
			break; // only the first failure counts
		}
	}
	// With no names at all nothing is required, and the step simply passes.
	if (all)
		advance(context);
}

void runIf(BuildScriptingContext *context, BuildScriptCommand *command)
{
	int index = context->CurCommandNum;
	// Resolves the block on the IF's first run and stores the three indexes in the IF, its ELSE
	// and its ENDIF, with -1 meaning unresolved. INCLUDEs are expanded at load, so the positions
	// hold for later rounds of a loop. ELSE and ENDIF rely on it: one reached while still at -1 is
	// reported as unmatched.
	if (command->IfIndex == -1) {
		int elseIndex = -1, endIfIndex = -1;
		char *error = NULL;
		if (!BuildScripting_FindElseAndEndIf(context, index, &elseIndex, &endIfIndex, &error)) {
			failWith(context, safe(error));
			estrDestroy(&error);
			return;
		}
		estrDestroy(&error);
		command->IfIndex = index;
		command->ElseIndex = elseIndex;
		command->EndIfIndex = endIfIndex;
		for (int other : {elseIndex, endIfIndex}) {
			// Is NULL for the -1 of an IF without ELSE, so that entry is passed over.
			if (BuildScriptCommand *c = commandAt(context, other)) {
				c->IfIndex = index;
				c->ElseIndex = elseIndex;
				c->EndIfIndex = endIfIndex;
			}
		}
	}
	bool truth = BuildScripting_ExpressionIsTrue(command->ScriptString_Use, context);
	if (context->ScriptState != RUNNING)
		return;
	if (truth) {
		logLine(context, format("Expression %s(raw: %s) is TRUE, entering block (%s(%d))", safe(command->ScriptString_Use),
							 safe(command->ScriptString), safe(command->SourceFileName), command->LineNum));
		advance(context);
		return;
	}
	bool hasElse = command->ElseIndex >= 0;
	BuildScriptCommand *target = commandAt(context, hasElse ? command->ElseIndex : command->EndIfIndex);
	logLine(context, format(hasElse ? "Expression %s(raw: %s) is FALSE at %s(%d), skipping to ELSE at (%s(%d))"
									: "Expression %s(raw: %s) is FALSE at %s(%d), skipping to ENDIF at (%s(%d))",
						 safe(command->ScriptString_Use), safe(command->ScriptString), safe(command->SourceFileName),
						 command->LineNum, target ? safe(target->SourceFileName) : "", target ? target->LineNum : 0));
	// Goes one past the ELSE, because running the ELSE itself means "the true branch has ended".
	// With IF 4, ELSE 7, ENDIF 9 a false test continues at 8; a true one runs 5 and 6, and the
	// ELSE at 7 then jumps to 10.
	BuildScripting_GoToStep(context, (hasElse ? command->ElseIndex : command->EndIfIndex) + 1);
}

// Runs one tick of the current step. A handler that is finished moves on through advance or
// GoToStep, one that waits just returns and is called again next tick, and one that fails the
// context must not move on afterwards.
void runCommand(BuildScriptingContext *context, BuildScriptCommand *command)
{
	const char *use = safe(command->ScriptString_Use);
	std::string comment = BuildScripting_GetCommandComment(command);
	switch (command->Command) {
	case WAIT: {
		// The duration in seconds comes from ScriptString if that has text, else from a nonzero
		// ScriptInt, else from ScriptFloat. SkipCurrentStep ends the wait early.
		double wait = command->ScriptString_Use && command->ScriptString_Use[0] ? atof(command->ScriptString_Use)
			: command->ScriptInt													? (double)command->ScriptInt
																					: (double)command->ScriptFloat;
		if ((double)stepAgeMs(context) / 1000.0 > wait || context->SkipCurrentStep)
			advance(context);
		break;
	}
	case SETVARIABLE:
		logLine(context, format("doing SETVARIABLE %s", use));
		if (BuildScripting_SetVariableFromString(context, use, -1, command->SetVariableRaw, NULL, comment.c_str()))
			advance(context);
		else
			failWith(context, format("Couldn't parse variable setting string %s", use));
		break;
	case SET_NO_EXPAND:
		logLine(context, format("doing SET_NO_EXPAND %s", use));
		// Takes the raw ScriptString, so variable references in it are stored as text; the
		// expanded form appears in the log line alone.
		if (BuildScripting_SetVariableFromString(context, safe(command->ScriptString), -1, command->SetVariableRaw, NULL,
				comment.c_str()))
			advance(context);
		else
			failWith(context, format("Couldn't parse variable setting string %s", safe(command->ScriptString)));
		break;
	case SETVARIABLESFROMFILE:
		logLine(context, format("doing BUILDSCRIPTCOMMAND_SETVARIABLESFROMFILE %s", use));
		// IGNORERESULT is both passed to the call and checked afterwards, so a file that can't be
		// used doesn't stop the script in that mode.
		if (BuildScripting_SetVariablesFromFile(context, use, command->SubType == IGNORERESULT, comment.c_str())) {
			advance(context);
		} else if (command->SubType == IGNORERESULT) {
			logLine(context, format("Couldn't set variables from file %s, but that's OK because IGNORERESULT is set", use));
			advance(context);
		} else {
			failWith(context, format("Couldn't parse variable setting file %s", use));
		}
		break;
	case SYSTEM:
		if (context->FramesInState == 0)
			systemFirstTick(context, command);
		else
			systemLaterTick(context, command);
		break;
	case FOR:
		// Tells a fresh entry from a jump back by ENDFOR. On a fresh entry the buffered tokens are
		// dropped and counting restarts, so an inner loop expands its list again on each round of
		// the outer one. On a jump back the tokens and the count must survive and the depth must
		// not rise again.
		if (!command->ForLoopedBack) {
			eaDestroyEx(&command->BufferedFORTokens, StructFreeString);
			command->forCount = 0;
			context->CurForDepth++;
		}
		command->ForLoopedBack = false;
		if (BuildScripting_SetVariableFromString(context, use, command->forCount, false, &command->BufferedFORTokens,
				comment.c_str()))
			advance(context);
		else
			failWith(context, format("Couldn't parse FOR string \"%s\" (forCount %d)", use, command->forCount));
		break;
	case ENDFOR: {
		int forIndex = -1;
		BuildScriptCommand *forCommand = BuildScripting_FindForOfEndFor(context, context->CurCommandNum, &forIndex);
		if (!forCommand) {
			failWith(context, "NonMatching ENDFOR");
			break;
		}
		// Loops back until the count equals the number of items: with three items the counts 1 and
		// 2 return to the FOR, and 3 leaves the loop. The flag is set so that the FOR treats its
		// next run as a continuation.
		forCommand->forCount++;
		if (forCommand->forCount != BuildScripting_CountForItems(forCommand)) {
			forCommand->ForLoopedBack = true;
			BuildScripting_GoToStep(context, forIndex);
		} else {
			advance(context);
			context->CurForDepth--;
		}
		break;
	}
	// The included commands follow directly in the list, so there is nothing left to do at run
	// time.
	case INCLUDE:
		advance(context);
		break;
	case REQUIREVARIABLES:
		runRequireVariables(context, command);
		break;
	case EXECUTE_COMMAND: {
		char *output = NULL;
		// The command's output is thrown away; success is judged by the return value alone.
		int ok = CmdParseFunc(use, &output, 0, -1, CMD_CONTEXT_HOWCALLED_BUILDSCRIPTING, NULL);
		estrDestroy(&output);
		if (ok)
			advance(context);
		else
			failWith(context, format("Couldn't EXECUTE_COMMAND %s (originally %s)", use, safe(command->ScriptString)));
		break;
	}
	case SENDEMAIL:
	case SENDEMAIL_WITH_ERRORS:
		runEmailStep(context, command);
		break;
	case ABORT_IF_EXPRESSION_TRUE:
		// An empty condition counts as false. If the evaluation fails the context, neither branch
		// applies, as the second one requires RUNNING.
		if (isSet(command->ScriptString_Use) && BuildScripting_ExpressionIsTrue(use, context)) {
			BuildScripting_Abort(context, format("Aborting build scripting because expression \"%s\" (originally \"%s\") is true",
											  use, safe(command->ScriptString))
											  .c_str());
		} else if (context->ScriptState == RUNNING) {
			logLine(context, format("NOT aborting build scripting because expression \"%s\" (originally \"%s\") is false",
								 use, safe(command->ScriptString)));
			advance(context);
		}
		break;
	case WAIT_UNTIL_EXPRESSION_TRUE:
		runWaitUntilExpression(context, command);
		break;
	case FAIL_IF_EXPRESSION_TRUE: {
		// A FailureExpression takes over as the condition, and ScriptString then serves as the
		// failure message. Without it ScriptString itself is the condition.
		bool byFailure = isSet(command->FailureExpression_Use);
		const char *condition = byFailure ? command->FailureExpression_Use : use;
		bool truth = isSet(condition) && BuildScripting_ExpressionIsTrue(condition, context);
		if (context->ScriptState != RUNNING)
			break;
		if (truth) {
			if (byFailure && isSet(command->ScriptString_Use))
				failWith(context, format("Script failing: %s", use));
			else
				failWith(context, format("Failing build scripting because expression \"%s\" (originally \"%s\") is true",
									  condition, byFailure ? safe(command->FailureExpression) : safe(command->ScriptString)));
		} else {
			logLine(context, format("NOT failing build scripting because expression \"%s\" (originally \"%s\") is false",
								 use, safe(command->ScriptString)));
			advance(context);
		}
		break;
	}
	case FAIL_IF_STRING_NONEMPTY:
		// Text consisting of white space counts as empty and lets the script go on. Otherwise the
		// text itself becomes the failure message, with DisplayString in front if there is one.
		if (StringIsAllWhiteSpace(use)) {
			logLine(context, format("NOT failing build scripting because expression \"%s\" was empty when evaluated",
								 safe(command->ScriptString)));
			advance(context);
		} else if (isSet(command->DisplayString_Use)) {
			failWith(context, format("%s - %s", command->DisplayString_Use, use));
		} else {
			failWith(context, use);
		}
		break;
	case IF:
		runIf(context, command);
		break;
	case ELSE:
		if (command->IfIndex == -1)
			failWith(context, format("nonmatched ELSE at %s(%d)", safe(command->SourceFileName), command->LineNum));
		else
			BuildScripting_GoToStep(context, command->EndIfIndex + 1);
		break;
	case ENDIF:
		if (command->IfIndex == -1)
			failWith(context, format("nonmatched ENDIF at %s(%d)", safe(command->SourceFileName), command->LineNum));
		else
			advance(context);
		break;
	case ABORT:
		BuildScripting_Abort(context, isSet(command->ScriptString_Use)
				? use
				: format("Non-commented abort at %s(%d)", safe(command->SourceFileName), command->LineNum).c_str());
		break;
	case FAIL:
		if (isSet(command->ScriptString_Use))
			failWith(context, use);
		else
			failWith(context, format("non-commented FAIL at %s(%d)", safe(command->SourceFileName), command->LineNum));
		break;
	case COMMENT:
		// Besides being a GOTO label, a comment sets the display string that later failure
		// messages quote, and adds a line to the step display.
		if (command->ScriptString)
			estrCopy2(&context->CurDisplayString, use);
		else
			estrPrintf(&context->CurDisplayString, "empty COMMENT, %s(%d)", safe(command->SourceFileName),
				command->LineNum);
		BuildScripting_AddStep(context->CurDisplayString, context->ContextName,
			command->IncludeDepth + context->CurForDepth, false, false);
		BuildScriptingAddComment(use);
		advance(context);
		break;
	case SETMULTIPLEVARS: {
		logLine(context, format("doing SETMULTIPLEVARS %s", use));
		// The call gets a writable copy, so ScriptString_Use keeps its text for the failure
		// message whatever happens to the buffer.
		char *copy = StructAllocString(use);
		bool ok = BuildScripting_SetMultipleVars(context, copy, comment.c_str());
		StructFreeString(copy);
		if (ok)
			advance(context);
		else
			failWith(context, format("Couldn't parse SETMULTIPLEVARS string %s", use));
		break;
	}
	case EXPORT_VARS_TO_PARENT:
	case EXPORT_VARS_TO_ROOT: {
		bool toRoot = command->Command == EXPORT_VARS_TO_ROOT;
		logLine(context, format(toRoot ? "Going to attempt to export vars to root: %s"
									   : "Going to attempt to export vars to parent: %s",
							 use));
		// No failure is raised here. On false the context stays on the step, so unless the call
		// has failed it, the command is tried again next tick.
		if (BuildScripting_ExportVars(context, use, toRoot))
			advance(context);
		break;
	}
	case IMPORT_VARS_FROM_PARENT:
	case IMPORT_VARS_FROM_ROOT: {
		bool fromRoot = command->Command == IMPORT_VARS_FROM_ROOT;
		logLine(context, format(fromRoot ? "Going to attempt to import vars from root: %s"
										 : "Going to attempt to import vars from parent: %s",
							 use));
		if (BuildScripting_ImportVars(context, use, fromRoot))
			advance(context);
		break;
	}
	case BEGIN_CHILDREN:
		runBeginChildren(context);
		break;
	case END_CHILDREN:
		runEndChildren(context);
		break;
	case BEGIN_CHILD:
	case END_CHILD:
		// In a child these markers are the ends of its cloned range and mean nothing more. A
		// context without a parent isn't meant to run into them, since BEGIN_CHILDREN jumps over
		// everything between itself and its END_CHILDREN.
		if (context->Parent)
			advance(context);
		else
			failWith(context, format(command->Command == BEGIN_CHILD
						? "%s(%d): Encountered a BEGIN_CHILD, but we are a parent context"
						: "%s(%d): Encountered an END_CHILD, but we are a parent context",
				safe(command->FileName_internal), command->LineNum));
		break;
	case WAIT_FOR_DETACHED_CHILDREN:
		// Also false when the wait has failed the context, so there is nothing to add in an else
		// branch.
		if (BuildScripting_WaitForDetachedChildren(context, command))
			advance(context);
		break;
	case BEGIN_DETACHED_CHILD:
		runBeginDetachedChild(context, command);
		break;
	case END_DETACHED_CHILD:
		break;
	case WAIT_FOR_VARIABLE_IN_ROOT: {
		// DisplayString is mandatory because it tells the user what is being waited for; the step
		// can stay here for a long time and has no limit of its own in this branch.
		if (!isSet(command->ScriptString_Use) || !isSet(command->DisplayString_Use)) {
			failWith(context, format("WAIT_FOR_VARIABLE_IN_ROOT command (%s:%d) must have both ScriptString (containing "
									 "variable name) and display string (waiting for foo so we can do bar) set",
								  safe(command->FileName_internal), command->LineNum));
			break;
		}
		bool set = BuildScripting_RootVarIsTrue(context, use);
		// The first tick writes the one log line about waiting and adds the display entry. Later
		// ticks stay silent until the variable is true.
		if (context->FramesInState == 0) {
			if (set) {
				logLine(context, format("Got to WAIT_FOR_VARIABLE_IN_ROOT %s, that was already set, immediately proceeding", use));
				advance(context);
			} else {
				logLine(context, format("Got to WAIT_FOR_VARIABLE_IN_ROOT %s, it is not set, beginning waiting", use));
				BuildScripting_AddStep(context->CurDisplayString, context->ContextName,
					command->IncludeDepth + context->CurForDepth, false, false);
			}
		} else if (set) {
			logLine(context, format("%s is now set, proceeding", use));
			advance(context);
		}
		break;
	}
	case SUBDIVIDE_STRING_INTO_VARS:
		logLine(context, format("doing SUBDIVIDE_STRING_INTO_VARS %s", use));
		if (BuildScripting_SubdivideStringIntoVars(context, use, comment.c_str()))
			advance(context);
		else
			failWith(context, format("Couldn't parse SUBDIVIDE_STRING_INTO_VARS string %s", use));
		break;
	case GOTO: {
		if (StringIsAllWhiteSpace(use)) {
			failWith(context, "Can't try to find an empty comment for a GOTO\n");
			break;
		}
		logLine(context, format("Want to goto %s... will try to find that command\n", use));
		int target = BuildScripting_FindGotoTarget(context, use);
		// A duplicate label has failed the context although an index was returned, so the state
		// decides before the index does.
		if (context->ScriptState != RUNNING)
			break;
		if (target < 0) {
			failWith(context, format("Wanted to goto %s... couldn't find it\n", use));
			break;
		}
		BuildScriptCommand *c = context->commandList.Command[target];
		logLine(context, format("Found our command... will go to %s(%d)\n", safe(c->FileName_internal), c->LineNum));
		// Goes to the COMMENT itself, which runs next and sets the display string before the steps
		// behind it.
		BuildScripting_GoToStep(context, target);
		break;
	}
	default:
		break;
	}
}

} // namespace

void BuildScripting_Tick(BuildScriptingContext *context)
{
	// Ends the process, so nothing below is reached. The flag is read here and not in
	// TickInternal, which means a detached child ticked by its parent doesn't act on its own flag.
	if (context->AbortAndCloseInstantly)
		BuildScripting_DestroyAllAndExit(context);
	BuildScripting_PushCurExecutingContext(context);
	BuildScripting_TickInternal(context);
	BuildScripting_PopCurExecutingContext();
}

// Used while a failing context waits for children that must not be interrupted. Such children get
// full ticks; the others don't run their steps any more and are merely searched for protected
// children of their own.
void BuildScripting_TickFailingMode(BuildScriptingContext *context)
{
	for (int pass = 0; pass < 2; pass++) {
		BuildScriptingContext **list = pass ? context->DetachedChildren : context->Children;
		for (int i = eaSize(&list) - 1; i >= 0; i--) {
			BuildScriptingContext *child = list[i];
			if (BuildScripting_IsNonInterruptibleAndRunning(child))
				BuildScripting_Tick(child);
			else
				BuildScripting_TickFailingMode(child);
		}
	}
}

// The order is fixed: failing mode first, then detached children, then a forced abort, and the
// context's own command last. A context that isn't running, or is disabled, does nothing at all,
// so ticking a finished child does no harm.
void BuildScripting_TickInternal(BuildScriptingContext *context)
{
	if (context->Disabled || context->ScriptState != RUNNING)
		return;
	// Covers steps entered outside a tick, such as a new child's first one, where no increment
	// followed the -1 from GoToStep.
	if (context->FramesInState == -1)
		context->FramesInState = 0;
	// The failure is held back until no protected child is running, and then the failed state is
	// entered. The context's own steps don't run in the meantime.
	if (context->InSpecialFailingModeWaitingForUninterruptibleChildContexts) {
		if (BuildScripting_FindRunningNonInterruptibleChild(context, NULL))
			BuildScripting_TickFailingMode(context);
		else
			BuildScripting_EnterFailedState(context);
		return;
	}
	if (!HK_CHECK(context->CurCommandNum >= 0, "pContext->iCurCommandNum >= 0",
			"CommandNum negative... probably doing a return instead of a break out of BuildScripting_Tick"))
		return;
	tickDetachedChildren(context);
	// Both tests are needed: a context that fails while a protected child is running can still be
	// RUNNING, and the flag is then the sole sign that its own step must not run.
	if (context->ScriptState != RUNNING || context->InSpecialFailingModeWaitingForUninterruptibleChildContexts)
		return;
	if (!HK_CHECK(context->commandList.Command != NULL, "pContext->commandList.ppCommands", NULL))
		return;
	// Looked up after the detached children have been ticked, so it reflects the position the
	// context has now.
	BuildScriptCommand *command = currentCommand(context);
	if (!HK_CHECK(command != NULL, "pCurCommand", NULL))
		return;
	if (context->ForceAbort) {
		// The process is killed first, because once the context has been aborted no tick would
		// poll it again.
		if (context->RunningProcess)
			KillQueryableProcess(&context->RunningProcess);
		BuildScripting_Abort(context, "Force aborted by user");
		context->ForceAbort = 0;
		return;
	}
	runCommand(context, command);
	// Counts up after the handler. If the handler entered a new step, this turns the -1 into 0,
	// and the next tick is that step's first.
	context->FramesInState++;
}

// ---- control calls ---------------------------------------------------------------------------

void BuildScripting_SkipCurrentStep(BuildScriptingContext *context)
{
	if (context->ScriptState == RUNNING)
		context->SkipCurrentStep = 1;
}

// Sets a deadline after which the running SYSTEM step is killed and treated as failed. It applies
// to SYSTEM steps alone, and the first request stands: a second one during the same step can't
// move the deadline. GoToStep clears it.
void BuildScripting_FailAfterDelay(BuildScriptingContext *context, int seconds)
{
	BuildScriptCommand *command = currentCommand(context);
	if (context->ScriptState != RUNNING || context->BuildScriptingFailTime || !command || command->Command != SYSTEM)
		return;
	context->BuildScriptingFailTime = (int)(timeSecondsSince2000Uncached() + seconds);
	context->FailAfterDelayCalled = 1;
}

// Just sets the flag; the shutdown happens at the start of the next Tick of the same context.
void BuildScripting_SetAbortAndCloseInstantly(BuildScriptingContext *context) { context->AbortAndCloseInstantly = 1; }

void BuildScripting_DestroyAllAndExit(BuildScriptingContext *context)
{
	// Climbs to the root first, so the whole tree is torn down whichever context asked for it.
	while (context->Parent)
		context = context->Parent;
	StructDestroy(parse_BuildScriptingContext, context);
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess(0);
}

void BuildScripting_ResetTimeoutIfRequested(BuildScriptingContext *context)
{
	// The ancestors are included because a parent sits on END_CHILDREN with a time of its own
	// while the child reports progress. Each context decides by the flag on its current step
	// whether its clock restarts.
	if (context->Parent)
		BuildScripting_ResetTimeoutIfRequested(context->Parent);
	BuildScriptCommand *command = currentCommand(context);
	if (context->ScriptState == RUNNING && command && command->ResetTimeoutOnAnyUpdate)
		context->TimeEnteredState = timeMsecsSince2000();
}

// ---- queries ---------------------------------------------------------------------------------

const char *BuildScripting_GetContextName(BuildScriptingContext *context) { return context->ContextName; }

// Joins the names from below the root down to the context, so B under A gives "A/B". The root's
// own name is left out, and for the root the result is empty.
const char *BuildScripting_GetFullContextName(BuildScriptingContext *context)
{
	std::string name;
	for (BuildScriptingContext *c = context; c && c->Parent; c = c->Parent)
		name = std::string(safe(c->ContextName)) + (name.empty() ? "" : "/") + name;
	estrCopy2(&sFullContextName, name.c_str());
	return sFullContextName;
}

// Searches depth first: the context itself, then its attached children, then the detached ones,
// without regard to case. If a name occurs twice, the first one met in that order wins.
BuildScriptingContext *BuildScripting_FindContextByName(BuildScriptingContext *context, const char *name)
{
	if (stricmp_safe(context->ContextName, name) == 0)
		return context;
	for (int pass = 0; pass < 2; pass++) {
		BuildScriptingContext **list = pass ? context->DetachedChildren : context->Children;
		for (int i = eaSize(&list) - 1; i >= 0; i--)
			if (BuildScriptingContext *found = BuildScripting_FindContextByName(list[i], name))
				return found;
	}
	return NULL;
}

bool BuildScripting_CurStepExpectsCBComments(BuildScriptingContext *context)
{
	BuildScriptCommand *command = currentCommand(context);
	return context->ScriptState == RUNNING && command && command->IsExpectingCBComments;
}

// Takes the same route as FindContextByName and returns the first context whose current step is
// flagged, or NULL. A running parent with the flag wins over its children.
BuildScriptingContext *BuildScripting_FindContextExpectingCBComments(BuildScriptingContext *context)
{
	if (BuildScripting_CurStepExpectsCBComments(context))
		return context;
	for (int pass = 0; pass < 2; pass++) {
		BuildScriptingContext **list = pass ? context->DetachedChildren : context->Children;
		for (int i = eaSize(&list) - 1; i >= 0; i--)
			if (BuildScriptingContext *found = BuildScripting_FindContextExpectingCBComments(list[i]))
				return found;
	}
	return NULL;
}

// Include nesting plus loop nesting, the same sum that COMMENT passes to AddStep. A context that
// isn't running reports 0.
int BuildScripting_GetCurStepDepth(BuildScriptingContext *context)
{
	BuildScriptCommand *command = currentCommand(context);
	return context->ScriptState == RUNNING && command ? command->IncludeDepth + context->CurForDepth : 0;
}

const char *BuildScripting_GetMostRecentSystemOutputFile(BuildScriptingContext *context)
{
	return context->MostRecentSystemCommandOutputFileName;
}

// With the clock at 0 the next WAIT_UNTIL_EXPRESSION_TRUE tests its expression at once and doesn't
// wait out an interval left over from before.
void BuildScripting_ResetExecForTest(void) { sLastExpressionTest = 0; }
