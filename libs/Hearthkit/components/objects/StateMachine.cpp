// Data-defined state machines (see StateMachine.h).
#include "StateMachine.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "GlobalTypes.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "ResourceDiskLoad.h"
#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "StateMachine_h_ast.h"
#include "autostruct.h"
#include "commandqueue.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "hearthkit.h"
#include "loadprint.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserstate.h"
#include "timing.h"

// Loads state machines from .fsm files and keeps them in the "FSM" dictionary, with each state
// also published under its full name in "FSMStateDict". fsmLoadGroup adds a group to sGroups and
// then loads its files; loading calls back into fsmValidateCB, which fills in a missing group and
// scope and runs fsmGenerate. Generation expands state names, generates the expressions through
// the group's shared context and rebuilds the dependency and extern variable lists that the later
// queries walk. The machine being generated is passed to fsmExternVarAdd through a static, so one
// machine is generated at a time. Full names are interned, and the code compares them by pointer.
AUTO_MEMBUDGET("GameSystems");

namespace {

FSMGroup **sGroups;        // in load order
// fsmExternVarAdd attaches new variables to this machine, because it takes nothing from the
// context it is given.
FSM *sGeneratingFSM;       // the machine being generated (never cleared)
char *sFullName;           // scratch full name
const char *sCurStateTracker;

// Values 0 and 1 mean that there is no object to use; any other handle is cast straight to the
// object by the callers.
bool resolves(RefHandle h) { return (uintptr_t)h > 1; }

// Names keep the case they were written in.
const char *pooled(const char *text) { return text ? allocAddCaseSensitiveString(text) : NULL; }

// "Guard" and "Patrol" give "Guard:Patrol". The result is interned, so it outlives the scratch
// string and can be compared by pointer with other full names.
const char *fullName(const char *fsmName, const char *stateName)
{
	estrPrintf(&sFullName, "%s:%s", fsmName ? fsmName : "", stateName ? stateName : "");
	return allocAddCaseSensitiveString(sFullName);
}

// Only the length of the prefix is compared. A null on either side is no match, which lets callers
// pass a missing file name.
bool prefixNoCase(const char *prefix, const char *text)
{
	if (!prefix || !text)
		return false;
	size_t n = strlen(prefix);
	return !utils_strnicmp(prefix, text, n);
}

// A null equals nothing, not even another null.
bool sameNoCase(const char *a, const char *b) { return a && b && !utils_stricmp(a, b); }

// Both start-up functions that use the field tables call this first, so neither depends on the
// other having run.
void ensureTables(void)
{
	exprRegisterFieldTables();
	Struct_FSMTransitionLayout_AutoGen();
	Struct_FSMTransition_AutoGen();
	Struct_FSMStateLayout_AutoGen();
	Struct_FSMState_AutoGen();
	Struct_FSMStates_AutoGen();
	Struct_FSMExternVar_AutoGen();
	Struct_FSMOverrideMapping_AutoGen();
	Struct_FSMDependency_AutoGen();
	Struct_FSM_AutoGen();
	Struct_FSMStateTrackerEntry_AutoGen();
	Struct_FSMContext_AutoGen();
}

} // namespace

// ---- Groups, names and files ---------------------------------------------------------

ExprFuncTable *fsmGroupGetFuncTable(const FSMGroup *group, int slot)
{
	if (!group)
		return NULL;
	// A slot outside 1 to FSM_FUNCS_COUNT - 1 falls back to the table in slot 0 instead of reading
	// past the array.
	return group->funcTables[slot >= 1 && slot < FSM_FUNCS_COUNT ? slot : 0];
}

// Derives only what the file left out; a group or scope that is already set stays. With directory
// "ai/critters" and group "Critter", the file "ai/critters/wolf/Pack.fsm" gets the scope
// "Critter/wolf", and a file directly in the directory gets "Critter". fsmMakeFileName goes the
// other way, so the two must agree.
void fsmFixupGroupAndScope(FSM *fsm)
{
	if (!fsm)
		return;
	FSMGroup *group = NULL;
	// Searching from the end lets the group loaded last win when several directories match.
	for (int i = eaSize(&sGroups) - 1; i >= 0 && !group; i--)
		if (prefixNoCase(sGroups[i]->directory, fsm->fileName))
			group = sGroups[i];
	if (!group) {
		ErrorOrAlert("FSM_GROUP_NOT_FOUND", __FILE__, __LINE__, "FSM group name not found for %s\n",
			fsm->fileName ? fsm->fileName : "");
		return;
	}
	if (!fsm->group)
		fsm->group = pooled(group->name);
	if (!fsm->scope) {
		// fileName cannot be null here, since prefixNoCase would not have matched any group.
		const char *rest = fsm->fileName + strlen(group->directory);
		while (*rest == '/' || *rest == '\\')
			rest++;
		const char *lastSlash = strrchr(rest, '/');
		char *scope = NULL;
		estrCopy2(&scope, group->name);
		// Without a slash in the rest there is no subdirectory, and the scope is the group name
		// alone.
		if (lastSlash) {
			estrConcatChar(&scope, '/', 1);
			estrConcat(&scope, rest, (int)(lastSlash - rest));
		}
		fsm->scope = pooled(scope);
		estrDestroy(&scope);
	}
}

static FSMGroup *fsmFindGroup(const FSM *fsm)
{
	// The newest group that matches by name or by directory wins; a machine whose group is still
	// unset can be found by its directory alone.
	for (int i = eaSize(&sGroups) - 1; i >= 0; i--) {
		FSMGroup *g = sGroups[i];
		if ((fsm->group && sameNoCase(g->name, fsm->group)) || prefixNoCase(g->directory, fsm->fileName))
			return g;
	}
	Errorf(1, __FILE__, __LINE__, "FSM doesn't match any group that was loaded?!?");
	return NULL;
}

static FSMGroup *fsmFindGroupForScope(const char *scope)
{
	if (!scope)
		return NULL;
	const char *slash = strchr(scope, '/');
	// Only the part before the first slash can name the group: "Critter/wolf" gives 7, so group
	// names longer than 7 characters are ruled out below.
	size_t n = slash ? (size_t)(slash - scope) : strlen(scope);
	for (int i = eaSize(&sGroups) - 1; i >= 0; i--) {
		const char *name = sGroups[i]->name;
		size_t len = name ? strlen(name) : 0;
		if (name && len <= n && !utils_strnicmp(name, scope, len))
			return sGroups[i];
	}
	return NULL;
}

// Builds the path a machine should have and returns 1, or returns 0 with a message for the user in
// out instead of a path. With directory "ai/critters", scope "Critter/wolf" and name "Pack" give
// "ai/critters/wolf/Pack.fsm"; scope "Critter" gives "ai/critters/Pack.fsm". The caller destroys
// out in both cases.
int fsmMakeFileName(const char *scope, const char *name, char **out)
{
	if (!name || !name[0]) {
		estrCopy2(out, "Name is not currently legal");
		return 0;
	}
	// When the scope gets corrected, scope and later rest point into this string, so it may be
	// destroyed only after the path has been built.
	char *fixed = NULL;
	if (scope && resFixScope(scope, &fixed))
		scope = fixed;
	FSMGroup *group = fsmFindGroupForScope(scope);
	if (!group) {
		estrDestroy(&fixed);
		estrCopy2(out, "Scope is not currently legal");
		return 0;
	}
	const char *rest = scope + strlen(group->name);
	if (*rest == '/')
		rest++;
	// A name that carries a name space is split, and its file belongs under "ns/" and that name
	// space; other names go directly under the group's directory.
	char nameSpace[256], base[1024];
	char *path = NULL;
	if (resExtractNameSpace(name, nameSpace, sizeof(nameSpace), base, sizeof(base)))
		estrPrintf(&path, "ns/%s/%s/%s/%s", nameSpace, group->directory, rest, base);
	else
		estrPrintf(&path, "%s/%s%s%s", group->directory, rest, rest[0] ? "/" : "", name);
	estrConcatf(&path, ".fsm");
	estrCopyNormalizedPath(out, path);
	estrDestroy(&path);
	estrDestroy(&fixed);
	return 1;
}

// ---- Generation ----------------------------------------------------------------------

static bool generateOne(Expression *expr, FSMGroup *group, int slot, FSM *fsm)
{
	// Expressions are optional, so a missing one counts as success.
	if (!expr)
		return true;
	// All slots share the group's one context, so the table has to be set before each expression;
	// otherwise the functions of the previous slot would still apply.
	exprContextSetFuncTable(group->exprContext, fsmGroupGetFuncTable(group, slot));
	bool ok = exprGenerate_dbg(expr, group->exprContext, NULL, __FILE__, __LINE__) != 0;
	// The machine keeps its highest single cost, not the sum: starting from 1, costs of 0.5, 3 and
	// 2 leave 3.
	float cost = exprGetCost(expr);
	if (cost > fsm->cost)
		fsm->cost = cost;
	return ok;
}

static FSMState *findStateByFullName(FSM *fsm, const char *full)
{
	// The pointer comparison works because both sides come from fullName; the states must have
	// been given their full names before this is called.
	for (int i = 0; i < eaSize(&fsm->states); i++)
		if (fsm->states[i]->fullname == full)
			return fsm->states[i];
	return NULL;
}

// Returns 1 only when no error that counts was found. A missing group, an illegal name or scope or
// an empty state list ends it at once; later errors only clear the result, so that one run reports
// as many as it can. It may run again on the same machine.
int fsmGenerate(FSM *fsm)
{
	if (!fsm)
		return 0;
	FSMGroup *group = fsmFindGroup(fsm);
	if (!group) {
		ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "FSM group not found: %s", fsm->group ? fsm->group : "");
		return 0;
	}
	// Must be set before any expression is generated, so that variables added meanwhile reach this
	// machine.
	sGeneratingFSM = fsm;
	char *reason = NULL;
	if (!resIsValidName(fsm->name, &reason)) {
		ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "FSM name is illegal: '%s'", fsm->name ? fsm->name : "");
		estrDestroy(&reason);
		return 0;
	}
	estrDestroy(&reason);
	if (!resIsValidScope(fsm->scope)) {
		ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "FSM scope is illegal: '%s'", fsm->scope);
		return 0;
	}
	// The same name is registered with its value in fsmStartupRegister; the two strings must stay
	// equal.
	resAddValueDependency("FSMLoadVersion");
	char *expected = NULL;
	// A file name that differs is reported but does not make the generation fail. Case is ignored.
	if (fsmMakeFileName(fsm->scope, fsm->name, &expected) && !sameNoCase(expected, fsm->fileName))
		ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "FSM filename does not match name '%s' scope '%s'",
			fsm->name, fsm->scope ? fsm->scope : "");
	estrDestroy(&expected);
	if (!eaSize(&fsm->states)) {
		Errorf(1, __FILE__, __LINE__, "State machine %s does not have any states", fsm->name);
		return 0;
	}
	int result = 1;
	fsm->cost = 1.0f;
	// All full names are set before any transition is examined, because a transition may lead to a
	// state further down the list.
	for (int i = 0; i < eaSize(&fsm->states); i++) {
		FSMState *state = fsm->states[i];
		state->fullname = fullName(fsm->name, state->name);
		for (int j = 0; j < i; j++)
			if (fsm->states[j]->fullname == state->fullname) {
				Errorf(1, __FILE__, __LINE__, "Duplicate state %s found in FSM %s", state->name, fsm->name);
				result = 0;
				break;
			}
	}
	// The first state in the list is where the machine starts, so the order of the states matters.
	fsm->startState = fsm->states[0]->fullname;
	// Both lists are made anew by every generation (a regenerated machine
	// would otherwise list its extern variables twice).
	eaDestroyStruct(&fsm->dependencies, parse_FSMDependency);
	eaDestroyStruct(&fsm->ExternVar, parse_FSMExternVar);
	for (int i = 0; i < eaSize(&fsm->states); i++) {
		FSMState *state = fsm->states[i];
		for (int t = 0; t < eaSize(&state->Transition); t++) {
			FSMTransition *tr = state->Transition[t];
			// A transition without a condition is skipped whole: its target is not expanded and
			// its action is not generated.
			if (!tr->Expr)
				continue;
			const char *target = tr->Target ? tr->Target : "";
			// Only the part after the last colon is used, so "Patrol" and an already expanded
			// "Guard:Patrol" both become "Guard:Patrol". That lets a machine be generated again,
			// and it keeps each transition inside its own machine.
			const char *colon = strrchr(target, ':');
			const char *full = fullName(fsm->name, colon ? colon + 1 : target);
			if (!findStateByFullName(fsm, full)) {
				Errorf(1, __FILE__, __LINE__, "Transition to nonexistent state %s", full);
				result = 0;
			}
			tr->Target = full;
			if (!generateOne(tr->Expr, group, FSM_FUNCS_TRANSITION, fsm))
				result = 0;
			if (!generateOne(tr->Action, group, FSM_FUNCS_TRANSITIONACTION, fsm))
				result = 0;
		}
		if (!generateOne(state->OnEntry, group, FSM_FUNCS_ONENTRY, fsm))
			result = 0;
		if (!generateOne(state->OnFirstEntry, group, FSM_FUNCS_ONFIRSTENTRY, fsm))
			result = 0;
		if (!generateOne(state->Action, group, FSM_FUNCS_ACTION, fsm))
			result = 0;
		// Sub machines are recorded as dependencies so that the extern variable searches can
		// follow them.
		if (state->SubFSM) {
			FSMDependency *dep = (FSMDependency *)StructCreate(parse_FSMDependency);
			RefSystem_CopyHandleWithReason(&dep->fsm, &state->SubFSM, "fsmGenerate");
			eaPush(&fsm->dependencies, dep);
		}
	}
	// The text before the first colon names the sub machine: "Wolf:Howl" adds a dependency on
	// "Wolf". A path without a colon is reported and skipped without changing the result. The same
	// machine may be listed more than once; the searches visit it once.
	for (int i = eaSize(&fsm->overrides) - 1; i >= 0; i--) {
		const char *path = fsm->overrides[i]->StatePath;
		const char *colon = path ? strchr(path, ':') : NULL;
		if (!colon) {
			Errorf(1, __FILE__, __LINE__, "Invalid sub FSM override string %s", path ? path : "");
			continue;
		}
		char *name = NULL;
		estrConcat(&name, path, (int)(colon - path));
		FSMDependency *dep = (FSMDependency *)StructCreate(parse_FSMDependency);
		RefSystem_SetHandleFromStringWithReason("FSM", name, &dep->fsm, "fsmGenerate");
		eaPush(&fsm->dependencies, dep);
		estrDestroy(&name);
	}
	return result;
}

static int fsmValidateCB(int eType, const char *dictName, const char *resourceName, void *pObject, int clientId)
{
	(void)dictName, (void)resourceName, (void)clientId;
	FSM *fsm = (FSM *)pObject;
	switch (eType) {
	case RESVALIDATE_POST_TEXT_READING:
		// Group and scope have to be filled in before fsmGenerate, which checks the scope and
		// builds the expected file name from it.
		if (!fsm->group || !fsm->scope)
			fsmFixupGroupAndScope(fsm);
		fsmGenerate(fsm);
		return -1;
	case RESVALIDATE_FIX_FILENAME: {
		// On success this holds the expected path, on failure the message that is then reported.
		char *expected = NULL;
		if (!fsmMakeFileName(fsm->scope, fsm->name, &expected))
			ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "%s", expected);
		else if (!sameNoCase(expected, fsm->fileName))
			fsm->fileName = pooled(expected);
		estrDestroy(&expected);
		return -1;
	}
	}
	return -2;
}

static void fsmDictChangeHandler(int eventKind, const char *dictName, const char *resourceName, void *object,
	void *userValue)
{
	(void)dictName, (void)resourceName, (void)userValue;
	FSM *fsm = (FSM *)object;
	if (!fsm)
		return;
	// Keeps "FSMStateDict" in step with the machines: states are taken out before a change or on
	// removal, and put in after an addition or a change.
	for (int i = 0; i < eaSize(&fsm->states); i++) {
		FSMState *state = fsm->states[i];
		// Only the first state with a given full name is registered. Removal applies the same
		// test, so it takes out the states that were put in.
		bool duplicate = false;
		for (int j = 0; j < i && !duplicate; j++)
			duplicate = fsm->states[j]->fullname == state->fullname;
		if (!state->fullname || duplicate)
			continue; // reported by fsmGenerate
		if (eventKind == RESEVENT_RESOURCE_ADDED || eventKind == RESEVENT_RESOURCE_MODIFIED)
			RefSystem_AddReferentWithReason("FSMStateDict", state->fullname, state, "fsmDictChangeHandler");
		else if (eventKind == RESEVENT_RESOURCE_PRE_MODIFIED || eventKind == RESEVENT_RESOURCE_REMOVED)
			RefSystem_RemoveReferentWithReason(state, 0, "fsmDictChangeHandler");
	}
}

void fsmLoadGroup(const char *groupName, const char *directory, const char *binFileName, ExprContext *exprContext,
	ExprFuncTable *actionFuncs, ExprFuncTable *onEntryFuncs, ExprFuncTable *onFirstEntryFuncs,
	ExprFuncTable *transitionFuncs, ExprFuncTable *transitionActionFuncs)
{
	// The group stays in sGroups and is not freed here. It keeps the caller's context and function
	// tables by pointer, so these must live as long as the group is used.
	FSMGroup *group = (FSMGroup *)memTrackCalloc(1, sizeof(FSMGroup), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	group->directory = pooled(directory);
	group->name = pooled(groupName);
	group->funcTables[FSM_FUNCS_ACTION] = actionFuncs;
	group->funcTables[FSM_FUNCS_ONENTRY] = onEntryFuncs;
	group->funcTables[FSM_FUNCS_ONFIRSTENTRY] = onFirstEntryFuncs;
	group->funcTables[FSM_FUNCS_TRANSITION] = transitionFuncs;
	group->funcTables[FSM_FUNCS_TRANSITIONACTION] = transitionActionFuncs;
	group->exprContext = exprContext;
	loadstart_printf("Loading %s state machines.. ", groupName ? groupName : "");
	// The group must be on the list before the load below, whose validation looks it up to fill in
	// scopes and to generate.
	eaPush(&sGroups, group);
	// Registered ahead of the load so that the states of the machines it brings in are published
	// too.
	resDictRegisterEventCallback("FSM", fsmDictChangeHandler, NULL);
	// The difference is what this group added: 40 before and 55 after prints 15.
	int before = RefSystem_GetReferentCount("FSM");
	// Optional (a group without files loads none), through shared memory, with
	// the user name spaces' copies.
	resLoadResourcesFromDisk("FSM", directory, ".fsm", binFileName,
		0x20 | RESOURCELOAD_SHAREDMEMORY | RESOURCELOAD_USER_NS);
	loadend_printf("done (%d state machines).", RefSystem_GetReferentCount("FSM") - before);
}

FSM *fsmFind(const char *name) { return (FSM *)RefSystem_ReferentFromString("FSM", name); }

// ---- Extern variables ----------------------------------------------------------------

static void gatherExternVars(FSM *fsm, FSMExternVar ***out, const char *category, FSM ***seen)
{
	// The list of visited machines ends the recursion when machines depend on each other in a
	// circle.
	if (!fsm || eaFind(seen, fsm) >= 0)
		return;
	eaPush(seen, fsm);
	for (int i = 0; i < eaSize(&fsm->ExternVar); i++) {
		FSMExternVar *var = fsm->ExternVar[i];
		if (!var->name || !var->category || !sameNoCase(var->category, category))
			continue;
		// The first variable of a name wins, so a machine's own variables hide those of its sub
		// machines. Entries the caller already had in out count as well.
		bool have = false;
		for (int j = 0; j < eaSize(out) && !have; j++)
			have = sameNoCase((*out)[j]->name, var->name);
		if (!have)
			eaPush(out, var);
	}
	for (int i = 0; i < eaSize(&fsm->dependencies); i++)
		if (resolves(fsm->dependencies[i]->fsm))
			gatherExternVars((FSM *)fsm->dependencies[i]->fsm, out, category, seen);
}

// Appends to out. The entries still belong to their machines and are destroyed when those are
// generated again, so they must not be freed or kept past that.
void fsmGatherExternVars(FSM *fsm, FSMExternVar ***out, const char *category)
{
	FSM **seen = NULL;
	gatherExternVars(fsm, out, category, &seen);
	eaDestroy(&seen);
}

static FSMExternVar *findExternVar(FSM *fsm, const char *name, const char *category, FSM ***seen)
{
	if (!fsm || eaFind(seen, fsm) >= 0)
		return NULL;
	eaPush(seen, fsm);
	for (int i = 0; i < eaSize(&fsm->ExternVar); i++) {
		FSMExternVar *var = fsm->ExternVar[i];
		// A variable without a category matches whichever category is asked for, whereas
		// gatherExternVars leaves such variables out.
		if (sameNoCase(var->name, name) && (!var->category || sameNoCase(var->category, category)))
			return var;
	}
	// The machine's own variables were tried first; then the dependencies are searched in depth,
	// in list order, and the first hit ends the search.
	for (int i = 0; i < eaSize(&fsm->dependencies); i++)
		if (resolves(fsm->dependencies[i]->fsm))
			if (FSMExternVar *var = findExternVar((FSM *)fsm->dependencies[i]->fsm, name, category, seen))
				return var;
	return NULL;
}

FSMExternVar *fsmFindExternVar(FSM *fsm, const char *name, const char *category)
{
	FSM **seen = NULL;
	FSMExternVar *var = findExternVar(fsm, name, category, &seen);
	eaDestroy(&seen);
	return var;
}

int fsmExternVarAdd(ExprContext *context, const char *category, const char *name, const char *enabler,
	const char *limitName, int type, FSMExternVar **out)
{
	(void)context;
	// Before the first generation there is no machine to take the variable.
	if (!sGeneratingFSM)
		return 0;
	FSMExternVar *var = (FSMExternVar *)StructCreate(parse_FSMExternVar);
	var->category = StructAllocString(category);
	var->name = StructAllocString(name);
	var->enabler = StructAllocString(enabler);
	var->limitName = pooled(limitName);
	var->type = type;
	// The machine owns the variable from here on; the pointer handed out is good only until its
	// list is rebuilt.
	eaPush(&sGeneratingFSM->ExternVar, var);
	if (out)
		*out = var;
	return 1;
}

void fsmExternVarSetStaticCheckType(ExprContext *context, FSMExternVar *var, const char *scType, int scTypeCategory)
{
	(void)context;
	if (!var)
		return;
	// The old text is released first, so a repeated call replaces it; scType must therefore not be
	// the variable's own current string.
	StructFreeString(var->scType);
	var->scType = StructAllocString(scType);
	var->scTypeCategory = scTypeCategory;
}

// ---- Sound gatherer --------------------------------------------------------------------

static const char *const kSoundCalls[] = {"PlayMusic(", "ReplaceMusic(", "PlayVoiceSetSound(", "PlayMusicEvent(",
	"PlayOneShotSound(", "PlayOneShotSoundFromEntity(", "PlaySound("};

// These characters may stand in a sound name. Any other one, such as a dot or a hyphen, ends the
// scan before the closing quote, and the call is then reported as badly formed.
static bool soundNameChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
		c == '/' || c == ' ' || c == '\t';
}

static void scanSoundLine(const FSM *fsm, const char *line, char ***names)
{
	// Each position is tried, so a line with several calls yields several names.
	for (const char *p = line; *p; p++) {
		const char *call = NULL;
		// Each entry includes its opening bracket, so "PlayMusic(" does not match
		// "PlayMusicEvent(" and the order of the list does not matter.
		for (const char *c : kSoundCalls)
			if (!utils_strnicmp(p, c, strlen(c))) {
				call = c;
				break;
			}
		if (!call)
			continue;
		const char *arg = p + strlen(call);
		while (*arg == ' ' || *arg == '\t')
			arg++;
		// The argument is another call and not a literal, so there is no name to read from the
		// text; 19 is the length of the compared string.
		if (!utils_strnicmp(arg, "GetExternStringVar(", 19)) {
			Errorf(1, __FILE__, __LINE__,
				"%s : GetExternStringVar not currently supported for FSM expressions that trigger audio (see line: %s)",
				fsm->fileName ? fsm->fileName : "", line);
			continue;
		}
		const char *end = arg + 1;
		if (*arg == '"')
			while (*end && soundNameChar(*end))
				end++;
		// The opening quote is tested first: if the line ends right after the bracket, end lies
		// beyond the terminator and must not be read. An empty pair of quotes is refused too.
		if (*arg != '"' || *end != '"' || end == arg + 1) {
			Errorf(1, __FILE__, __LINE__, "%s : Found poorly formated sound tag in message %s\n",
				fsm->fileName ? fsm->fileName : "", line);
			continue;
		}
		// Trailing blanks are cut, leading ones stay: "Wolf Howl " gives "Wolf Howl". A name of
		// blanks alone shrinks to nothing and is dropped without a report.
		const char *last = end;
		while (last > arg + 1 && (last[-1] == ' ' || last[-1] == '\t'))
			last--;
		if (last > arg + 1) {
			char *name = NULL;
			estrConcat(&name, arg + 1, (int)(last - arg - 1));
			// The names are allocated for the caller, and a sound used twice is listed twice.
			eaPush(names, StructAllocString(name));
			estrDestroy(&name);
		}
	}
}

static void scanSoundExpr(const FSM *fsm, const Expression *expr, char ***names)
{
	for (int i = 0; i < exprGetLineCount(expr); i++)
		if (const char *line = exprGetLineText(expr, i))
			scanSoundLine(fsm, line, names);
}

void fsmGatherAllSounds(char **categoryName, char ***soundNames, int *count)
{
	if (categoryName)
		*categoryName = StructAllocString("FSMs");
	RefDictIterator it;
	RefSystem_InitRefDictIterator("FSM", &it);
	while (FSM *fsm = (FSM *)RefSystem_GetNextReferent(&it)) {
		// Counts machines, not sounds, and adds to the value already there, so the caller has to
		// initialise it.
		if (count)
			(*count)++;
		for (int i = 0; i < eaSize(&fsm->states); i++) {
			FSMState *s = fsm->states[i];
			// The flavor expressions are searched as well, although fsmGenerate does not generate
			// them.
			const Expression *exprs[] = {s->Action, s->ActionFlavor, s->OnEntry, s->OnEntryFlavor, s->OnFirstEntry,
				s->OnFirstEntryFlavor};
			for (const Expression *e : exprs)
				scanSoundExpr(fsm, e, soundNames);
			for (int t = 0; t < eaSize(&s->Transition); t++) {
				scanSoundExpr(fsm, s->Transition[t]->Expr, soundNames);
				scanSoundExpr(fsm, s->Transition[t]->Action, soundNames);
			}
		}
	}
}

// ---- Start-up ------------------------------------------------------------------------

void fsmStartupRegister(void)
{
	ensureTables();
	RefSystem_RegisterDictionary("FSM", 0, parse_FSM, 1, 1, "FSM:", __FILE__, __LINE__);
	// Filled by fsmDictChangeHandler with states that belong to their machines, not by a load of
	// its own.
	RefSystem_RegisterDictionary("FSMStateDict", 0, parse_FSMState, 0, 0, nullptr, __FILE__, __LINE__);
	resDictManageValidation("FSM", fsmValidateCB);
	// Clients ask for machines they lack, and the server supplies them.
	if (!IsServer()) {
		resDictRequestMissingData("FSM", 0, 0, resClientRequestCB);
	} else {
		resDictProvideMissingData("FSM");
		if (isDevelopmentMode() || isProductionEditMode())
			resDictMaintainInfoIndex("FSM", ".Name", ".Scope", ".tags", nullptr, nullptr);
		ParserBinRegisterDepValue("FSMLoadVersion", 6);
	}
	resDictRequireEditingModeToProvideMissing("FSM");
}
AUTO_RUN(fsmStartupRegister, 280);

void fsmStartupCacheNames(void)
{
	sCurStateTracker = allocAddCaseSensitiveString("CurStateTracker");
}
AUTO_RUN(fsmStartupCacheNames, 440);

// Null until fsmStartupCacheNames has run.
const char *fsmCurStateTrackerName(void)
{
	return sCurStateTracker;
}

// The plain spelling of each expression column reads an "Expression"
// block, the spelling with a colon one statement on its line.
static void bindExpressionColumns(ParseTable *table, const char *const *columns, int count)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		const char *name = table[i].name;
		if (TOK_GET_TYPE(table[i].type) != TOK_STRUCT_X || !name)
			continue;
		// For "OnEntry:" n is 8 and the colon is left out, so 7 characters are compared. Requiring
		// equal lengths keeps "OnEntry" from matching "OnEntryFlavor". Case matters here.
		size_t n = strlen(name);
		bool colon = n && name[n - 1] == ':';
		for (int c = 0; c < count; c++)
			if (strlen(columns[c]) == n - (colon ? 1 : 0) && !strncmp(columns[c], name, n - (colon ? 1 : 0)))
				autoStructLateBindFixup(table, i, colon ? "Expression_StructParam" : "Expression");
	}
}

void fsmStartupBindExpressionColumns(void)
{
	ensureTables();
	static const char *const kTransition[] = {"Expr", "Action"};
	static const char *const kState[] = {"OnEntry", "OnEntryFlavor", "OnFirstEntry", "OnFirstEntryFlavor", "Action",
		"ActionFlavor"};
	// The counts must match the lengths of the two arrays above.
	bindExpressionColumns(parse_FSMTransition, kTransition, 2);
	bindExpressionColumns(parse_FSMState, kState, 6);
}
AUTO_RUN_LATE(fsmStartupBindExpressionColumns, 35);
