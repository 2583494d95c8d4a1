// Expression contexts and their variables (see expressioncontext.h).
#include "expressioncontext.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "stringcache.h"
#include "superassert.h"

// Keeps the state one expression needs while it is checked or run: variables, function table, self
// pointer, partition, scratch memory, pooled entity arrays and callbacks for extern variables. A
// variable name is first looked up in a fixed table. A hit gives a slot in staticVars, while other
// names are searched for in the vars list. Reads of variables and extern categories climb the
// parent chain, whereas new variables go on the context passed in. Setters funnel through
// exprContextGetOrCreateVar_dbg, which also brings back variables that exprContextHideAllVars has
// hidden.
AUTO_MEMBUDGET("GameSystems");

// Setting kept for the tools that set it; nothing reads it.
uint8_t useScopedExpr = 1;
AUTO_CMD_INT(useScopedExpr, useScopedExpr);

// The block starts zeroed, so only fields whose empty state is not zero are set here. The file
// pointer is stored, not copied, so it must outlive the context, as a __FILE__ literal does. A
// scratchSize of 0 creates no scratch stack.
ExprContext *exprContextCreate_dbg(uint32_t scratchSize, const char *file, int line)
{
	ExprContext *context = (ExprContext *)memTrackCalloc(1, sizeof(ExprContext), MEMTRACK_BLOCK_ORDINARY, file, line);
	context->stackTop = -1;
	context->input = "No Input Given";
	context->creationFile = file;
	context->creationLine = line;
	if (scratchSize) {
		char name[300];
		quick_sprintf(name, (int)sizeof(name), "ExprContext: %s %d", file ? file : "", line);
		ScratchStackCreate(&context->scratch, scratchSize, 0, name);
	}
	return context;
}

// Created on the first call and then shared by all callers, so variables and settings put on it by
// one caller are seen by the next. It is made with a scratch size of 0.
ExprContext *exprContextGetDefault(void)
{
	static ExprContext *sDefault;
	if (!sDefault)
		sDefault = exprContextCreate_dbg(0, __FILE__, __LINE__);
	return sDefault;
}

// Frees the record and its value only. The object behind var->pointer stays with whoever set it,
// and the name belongs to the string cache.
static void varFree(ExprVar *var)
{
	if (!var)
		return;
	MultiValClear(&var->value);
	memTrackFree(var, MEMTRACK_BLOCK_ORDINARY);
}

static void varFreeCallback(void *var) { varFree((ExprVar *)var); }

// Empties this context's variables, hidden ones included, and leaves parents alone. ExprVar
// pointers obtained earlier are dangling afterwards, unlike after exprContextHideAllVars, which
// keeps the records.
void exprContextClearAllVars(ExprContext *context)
{
	if (!context)
		return;
	exprContextReleaseAllEntArrays(context);
	eaDestroyEx(&context->vars, varFreeCallback);
	for (int i = 0; i < EXPR_NUM_STATIC_VARS; i++) {
		varFree(context->staticVars[i]);
		context->staticVars[i] = NULL;
	}
}

static void categoryDestroyCallback(void *category) { exprExternVarCategoryDestroy((ExprExternVarCategory *)category); }

static void stateDataFree(void *data) { memTrackFree(data, MEMTRACK_BLOCK_ORDINARY); }

void exprContextDestroy(ExprContext *context)
{
	if (!context)
		return;
	exprContextClearAllVars(context);
	eaDestroyEx(&context->externVarCallbacks, categoryDestroyCallback);
	eaDestroyEx(&context->stateData, stateDataFree);
	// Clearing the variables destroyed only the arrays still in use. One given back through
	// exprContextReleaseEntArray keeps its storage for reuse, so all slots are destroyed here.
	for (int i = 0; i < EXPR_NUM_ENT_ARRAYS; i++)
		eaDestroy(&context->entArrays[i]);
	estrDestroy(&context->stringResult);
	if (context->scratch)
		ScratchStackDestroy(&context->scratch);
	memTrackFree(context, MEMTRACK_BLOCK_ORDINARY);
}

const char *exprContextGetInput(const ExprContext *context) { return context->input; }

// ---- State machine data --------------------------------------------------------------

void exprContextSetFSMContext(ExprContext *context, void *fsmContext)
{
	if (context)
		context->fsmContext = fsmContext;
}

void *exprContextGetFSMContext(const ExprContext *context) { return context ? context->fsmContext : NULL; }

// Stores the two addresses, not what they point to, so the caller's variables must stay valid
// until the matching exprContextPopStateData. The newest entry is the one exprContextGetStateData
// returns.
void exprContextPushStateData(ExprContext *context, struct CommandQueue **exitQueue, void ***localData)
{
	if (!context)
		return;
	ExprStateData *data =
		(ExprStateData *)memTrackCalloc(1, sizeof(ExprStateData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	data->exitQueue = exitQueue;
	data->localData = localData;
	eaPush(&context->stateData, data);
}

// Popping with nothing pushed does nothing. Only the record is freed; the queue and local data it
// pointed to are untouched.
void exprContextPopStateData(ExprContext *context)
{
	if (context && eaSize(&context->stateData))
		stateDataFree(eaPop(&context->stateData));
}

ExprStateData *exprContextGetStateData(const ExprContext *context)
{
	int n = context ? eaSize(&context->stateData) : 0;
	return n ? context->stateData[n - 1] : NULL;
}

// Lookups follow parent links until they reach null, so a context that is its own parent would
// loop forever; that request is ignored. Longer cycles are not checked, so callers must keep the
// chain open-ended. The parent is borrowed and must outlive its use here.
void exprContextSetParent(ExprContext *context, ExprContext *parent)
{
	if (context && context != parent)
		context->parent = parent;
}

// ---- Function table, current expression, errors ------------------------------

void exprContextSetFuncTable(ExprContext *context, ExprFuncTable *table)
{
	if (context)
		context->funcTable = table;
}

ExprFuncTable *exprContextGetFuncTable(const ExprContext *context) { return context ? context->funcTable : NULL; }

// The file name is given only while an expression is current; otherwise the result is null, even
// if curExprFilename still holds an older name.
const char *exprContextGetBlameFile(const ExprContext *context)
{
	return context && context->curExpr ? context->curExprFilename : NULL;
}

Expression *exprContextGetCurrentExpression(const ExprContext *context) { return context ? context->curExpr : NULL; }

bool exprContextHadError(const ExprContext *context)
{
	return context && (context->flags & EXPRCONTEXT_HAD_ERROR);
}

// The result of a generate is kept for the last expression only, so ask right after generating it.
// For another expression an error is reported and the answer is 0; otherwise it is the low bit of
// lastGenerateResult.
int exprContextGenerateResultIsStatic(ExprContext *context, const Expression *expr)
{
	if (!context || context->lastGenerated != expr) {
		Errorf(0, __FILE__, __LINE__,
			"You seem to be checking the result of a generate after already running or executing a different expression");
		return 0;
	}
	return (int)(context->lastGenerateResult & 1u);
}

static void setFlag(ExprContext *context, uint32_t flag, bool on)
{
	if (!context)
		return;
	if (on)
		context->flags |= flag;
	else
		context->flags &= ~flag;
}

void exprContextSetQuietErrors(ExprContext *context, bool on) { setFlag(context, EXPRCONTEXT_QUIET_ERRORS, on); }

void exprContextSetEmptyForUnresolvedPaths(ExprContext *context, bool on)
{
	setFlag(context, EXPRCONTEXT_EMPTY_FOR_UNRESOLVED, on);
}

void exprContextSetRedefinitionOptions(ExprContext *context, uint32_t bits)
{
	if (context)
		context->redefinitionOptions = bits;
}

// ---- Self pointer, partition, user object -----------------------------------------

void exprContextSetSelfPtr(ExprContext *context, void *self)
{
	if (context)
		context->selfPtr = self;
}

// During a static check the stored pointer is replaced by a fixed non-null marker. Code running
// then may test it for null but must not dereference it.
void *exprContextGetSelfPtr(const ExprContext *context)
{
	if (!context)
		return NULL;
	return (context->flags & EXPRCONTEXT_STATIC_CHECK) ? (void *)(uintptr_t)0xBADBEEF : context->selfPtr;
}

void exprContextSetPartition(ExprContext *context, int partition)
{
	if (!context)
		return;
	// A separate flag records that a partition was set, because 0 is itself a usable number.
	// Clearing the partition drops the flag and leaves the old number behind.
	context->flags |= EXPRCONTEXT_PARTITION_SET;
	context->partition = partition;
}

void exprContextClearPartition(ExprContext *context) { setFlag(context, EXPRCONTEXT_PARTITION_SET, false); }

// A static check gets 0 without needing a partition. At run time the partition must have been set
// first, or the assert fires. The context must not be null.
int exprContextGetPartition(const ExprContext *context)
{
	if (context->flags & EXPRCONTEXT_STATIC_CHECK)
		return 0;
	if (!(context->flags & EXPRCONTEXT_PARTITION_SET))
		assertmsg(0, "Partition is not set but something's trying to use it");
	return context->partition;
}

// Acts only while scEntry is set, and otherwise does nothing. The on argument sets or clears the
// skip-type-check bit and leaves the entry's other flags as they were.
void exprContextSetStaticCheckEntry(ExprContext *context, ExprStaticCheckFinishFn finish, void *data, bool on)
{
	if (!context || !context->scEntry)
		return;
	context->scEntry->finish = finish;
	context->scEntry->data = data;
	if (on)
		context->scEntry->flags |= EXPR_SCENTRY_SKIP_TYPE_CHECK;
	else
		context->scEntry->flags &= ~(uint32_t)EXPR_SCENTRY_SKIP_TYPE_CHECK;
}

void exprContextSetAllowSelfPtr(ExprContext *context) { setFlag(context, EXPRCONTEXT_ALLOW_SELF, true); }

void exprContextSetAllowPartition(ExprContext *context) { setFlag(context, EXPRCONTEXT_ALLOW_PARTITION, true); }

// The table serves as the type tag of the pointer: exprContextGetUserPtr hands the pointer out
// only to a caller naming the same table. A pointer stored without a table is reported here, and
// later reads give null.
void exprContextSetUserPtr(ExprContext *context, void *pointer, ParseTable *table)
{
	if (!context)
		return;
	if (pointer && !table)
		devassertmsg(0, "You must pass a ParseTable to SetUserPtr.");
	context->userPtr = pointer;
	context->userTable = table;
}

void *exprContextGetUserPtr(const ExprContext *context, ParseTable *table)
{
	if (!context || !context->userTable)
		return NULL;
	if (table != context->userTable) {
		devassertmsg(0, "Incorrect ParseTable passed to exprContextGetUserPtr");
		return NULL;
	}
	return context->userPtr;
}

void exprContextSetUserPtrIsDefault(ExprContext *context, bool on)
{
	setFlag(context, EXPRCONTEXT_USERPTR_IS_DEFAULT, on);
}

// The default answer accepts all combinations: the arguments are ignored and the result is 1.
int DEFAULT_LATELINK_exprContextValidatePartitionInfo(Entity *entity, int partition, Entity *target,
	int targetPartition, int flags)
{
	(void)entity, (void)partition, (void)target, (void)targetPartition, (void)flags;
	return 1;
}

// ---- Scratch memory ---------------------------------------------------------------

void *exprContextAllocScratch(ExprContext *context, size_t size)
{
	return ScratchStackAlloc_dbg(&context->scratch, (uint32_t)size, 1, 1, __FILE__, __LINE__);
}

// Copies the text with its terminator, so "abc" takes 4 bytes of scratch. Null text returns a
// literal "" that is not in scratch memory and must not be passed to exprContextFreeScratch.
const char *exprContextAllocString(ExprContext *context, const char *text)
{
	if (!text)
		return "";
	size_t n = strlen(text) + 1;
	char *copy = (char *)exprContextAllocScratch(context, n);
	if (copy)
		memcpy(copy, text, n);
	return copy;
}

void exprContextFreeScratch(ExprContext *context, void *block)
{
	if (block)
		ScratchStackFree(&context->scratch, block);
}

void exprContextFreeAllScratch(ExprContext *context)
{
	if (context && context->scratch)
		ScratchStackFreeMemory(context->scratch);
}

// ---- Entity arrays -------------------------------------------------------------------------

void ***exprContextGetFreeEntArray(ExprContext *context)
{
	for (int i = 0; context && i < EXPR_NUM_ENT_ARRAYS; i++) {
		if (!context->entArrayInUse[i]) {
			context->entArrayInUse[i] = true;
			// Only the contents are dropped. The returned address is that of the slot itself, so
			// the caller can let the array grow, and exprContextReleaseEntArray later recognises
			// the slot by that address.
			eaClear(&context->entArrays[i]);
			return &context->entArrays[i];
		}
	}
	// Reached when all slots are taken, and also for a null context, since the loop then never
	// runs. Callers must be ready for a null result.
	Errorf(0, __FILE__, __LINE__, "Expression uses more than %d entity arrays at once, which is more than allowed",
		EXPR_NUM_ENT_ARRAYS);
	return NULL;
}

// Takes the address handed out by exprContextGetFreeEntArray, not a copy of the array pointer,
// because slots are compared by address. The storage is kept, and the next taker clears it.
void exprContextReleaseEntArray(ExprContext *context, void ***array)
{
	for (int i = 0; context && i < EXPR_NUM_ENT_ARRAYS; i++) {
		if (&context->entArrays[i] == array) {
			if (!context->entArrayInUse[i])
				devassertmsg(0, "Trying to clear an ent array not in use?");
			context->entArrayInUse[i] = false;
			return;
		}
	}
	devassertmsg(0, "Ent array not found on context");
}

void exprContextReleaseAllEntArrays(ExprContext *context)
{
	for (int i = 0; context && i < EXPR_NUM_ENT_ARRAYS; i++) {
		if (context->entArrayInUse[i]) {
			eaDestroy(&context->entArrays[i]);
			context->entArrayInUse[i] = false;
		}
	}
}

// ---- Static variables ---------------------------------------------------------------

// In alphabetical order without regard to case; the position is the slot.
static const char *const kStaticVars[] = {"Activation", "AdjustLevel", "Application", "ClickableTracker", "Contact",
	"Context", "CurNode", "CurrentState", "curStateTracker", "dependencyVal", "Encounter", "Encounter2", "EncounterDef",
	"EncounterTemplate", "Entity", "Forever", "GenData", "GenInstanceColumn", "GenInstanceColumnCount",
	"GenInstanceCount", "GenInstanceData", "GenInstanceNumber", "GenInstanceRow", "GenInstanceRowCount", "HP", "HPMax",
	"iLevelINTERNAL_LayerFSM", "IsDisabled", "IsSelectable", "IsVisible", "me", "Mission", "MissionClickable",
	"MissionDef", "Mod", "ModDef", "MouseX", "MouseY", "MouseZ", "NewTreeLevel", "NumTeamMembers", "ParentValue",
	"pathOldValue", "Player", "Power", "PowerDef", "PowerMax", "PowerVolumeData", "Prediction", "RowData", "Self",
	"Source", "SpawnLocation", "TableValue", "Target", "TargetEnt", "TeamHP", "TeamHPMax", "Volume"};
// Table positions are used directly as indexes into staticVars, so the table must not outgrow that
// array.
static_assert(sizeof(kStaticVars) / sizeof(kStaticVars[0]) <= EXPR_NUM_STATIC_VARS, "static slots");

int exprStaticVarCount(void) { return (int)(sizeof(kStaticVars) / sizeof(kStaticVars[0])); }

// Binary search ignoring case, so the table must stay sorted that way or some names stop being
// found. With 59 names, "player" probes positions 29, 44, 36, 40, 42 and then 43, which matches.
// Inserting a name shifts the slot of each one after it.
int exprStaticVarIndex(const char *name)
{
	if (!name)
		return EXPR_NOT_STATIC_VAR;
	int lo = 0, hi = exprStaticVarCount() - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int c = utils_stricmp(name, kStaticVars[mid]);
		if (!c)
			return mid;
		if (c < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return EXPR_NOT_STATIC_VAR;
}

const char *exprStaticVarName(int slot) { return slot >= 0 && slot < exprStaticVarCount() ? kStaticVars[slot] : NULL; }

// ---- Variables ----------------------------------------------------------------------

#define EXPR_CACHE_TAG 0x72767000u

static ExprVar *newVar(const char *name, const char *file, int line)
{
	ExprVar *var = (ExprVar *)memTrackCalloc(1, sizeof(ExprVar), MEMTRACK_BLOCK_ORDINARY, file, line);
	var->name = allocAddString(name);
	return var;
}

static ExprVar *findNamed(const ExprContext *context, const char *name)
{
	for (int i = 0; i < eaSize(&context->vars); i++)
		if (!utils_stricmp(context->vars[i]->name, name))
			return context->vars[i];
	return NULL;
}

// The cache word saves the search on later calls. Its upper 24 bits hold the tag that shows it is
// filled, the low byte the slot: "Player" at slot 43 (0x2B) gives 0x7276702B. A filled word is
// believed without looking at the name, so a word must be used for one name only and start out
// without the tag.
static int slotOf(const char *name, uint32_t *cacheWord)
{
	if (cacheWord && (*cacheWord & 0xFFFFFF00u) == EXPR_CACHE_TAG)
		return (int)(*cacheWord & 0xFFu);
	int slot = exprStaticVarIndex(name);
	if (cacheWord)
		*cacheWord = EXPR_CACHE_TAG | (uint32_t)slot;
	return slot;
}

ExprVar *exprContextGetOrCreateVar_dbg(ExprContext *context, const char *name, uint32_t *cacheWord, const char *file,
	int line)
{
	if (!context || !name)
		return NULL;
	int slot = slotOf(name, cacheWord);
	ExprVar *var;
	if (slot == EXPR_NOT_STATIC_VAR) {
		var = findNamed(context, name);
		if (!var) {
			var = newVar(name, file, line);
			eaPush(&context->vars, var);
		}
	} else {
		// A slot taken from a cache word has not been checked against the array, so it is tested
		// before indexing.
		if (slot >= EXPR_NUM_STATIC_VARS) {
			devassertmsg(0, "index < ARRAY_SIZE(context->staticVars)");
			return NULL;
		}
		var = context->staticVars[slot];
		// A new static variable takes its name from the table, so its spelling does not depend on
		// the case the caller used.
		if (!var)
			var = context->staticVars[slot] = newVar(exprStaticVarName(slot) ? exprStaticVarName(slot) : name, file, line);
	}
	// Asking for a variable is enough to make a hidden one visible again, with its old value or
	// pointer still in place until a setter replaces it.
	var->flags &= (uint8_t)~EXPRVAR_REMOVED;
	return var;
}

static void reportRedefinition(ExprContext *context, const char *name)
{
	ErrorFilenamef(__FILE__, __LINE__, exprContextGetBlameFile(context), "Redefining expression variable %s with new type",
		name);
}

// Replaces any earlier value or pointer. A change of kind is reported but still carried out, and
// hidden variables count too: an integer that was hidden and is then set to a string is reported.
// The old value is cleared before the copy, so value must not be the variable's own.
void exprContextSetVar_dbg(ExprContext *context, const char *name, const MultiVal *value, uint32_t *cacheWord,
	const char *file, int line)
{
	ExprVar *var = exprContextGetOrCreateVar_dbg(context, name, cacheWord, file, line);
	if (!var || !value)
		return;
	if (var->table || (var->value.type && MULTI_KIND(var->value.type) != MULTI_KIND(value->type)))
		reportRedefinition(context, name);
	var->table = NULL;
	var->pointer = NULL;
	MultiValClear(&var->value);
	MultiValCopy(&var->value, value);
}

void exprContextSetIntVar_dbg(ExprContext *context, const char *name, int64_t value, uint32_t *cacheWord,
	const char *file, int line)
{
	MultiVal v = {};
	MultiValSetInt(&v, value);
	exprContextSetVar_dbg(context, name, &v, cacheWord, file, line);
}

void exprContextSetFloatVar_dbg(ExprContext *context, const char *name, double value, uint32_t *cacheWord,
	const char *file, int line)
{
	MultiVal v = {};
	MultiValSetFloat(&v, value);
	exprContextSetVar_dbg(context, name, &v, cacheWord, file, line);
}

void exprContextSetStringVar_dbg(ExprContext *context, const char *name, const char *value, uint32_t *cacheWord,
	const char *file, int line)
{
	// The variable owns its copy: the text may live in scratch memory.
	MultiVal v = {};
	MultiValSetStringCopy(&v, value);
	exprContextSetVar_dbg(context, name, &v, cacheWord, file, line);
	// This releases the temporary copy only; exprContextSetVar_dbg has already copied it into the
	// variable.
	MultiValClear(&v);
}

void exprContextSetPointerVar_dbg(ExprContext *context, const char *name, void *pointer, ParseTable *table,
	int allowAsArgument, int callerFlag, uint32_t *cacheWord, const char *file, int line)
{
	ExprVar *var = exprContextGetOrCreateVar_dbg(context, name, cacheWord, file, line);
	if (!var)
		return;
	// Bit 0x2 of the redefinition options silences this report. Without it, replacing a value, or
	// a pointer that had a different table, is reported and then done anyway. A variable that had
	// no table is not reported.
	if (!(context->redefinitionOptions & 0x2) && (var->value.type || (var->table && var->table != table)))
		reportRedefinition(context, name);
	// A zero value type is what marks a pointer variable for exprContextGetPointerVar, so the old
	// value has to go before the pointer is stored.
	MultiValClear(&var->value);
	var->pointer = pointer;
	var->table = table;
	var->flags = (uint8_t)((var->flags & ~(EXPRVAR_ARGUMENT | EXPRVAR_CALLER)) | (allowAsArgument ? EXPRVAR_ARGUMENT : 0) |
		(callerFlag ? EXPRVAR_CALLER : 0));
}

// A static name is looked up only in the slots, other names only in the lists. In both cases the
// nearest context wins, and a hidden variable is passed over, so a parent's variable of the same
// name can show through.
ExprVar *exprContextFindVar(const ExprContext *context, const char *name)
{
	if (!name)
		return NULL;
	int slot = exprStaticVarIndex(name);
	if (slot != EXPR_NOT_STATIC_VAR)
		return exprContextFindStaticVar(context, slot);
	for (; context; context = context->parent) {
		ExprVar *var = findNamed(context, name);
		if (var && !(var->flags & EXPRVAR_REMOVED))
			return var;
	}
	return NULL;
}

ExprVar *exprContextFindStaticVar(const ExprContext *context, int slot)
{
	if (slot < 0 || slot >= EXPR_NUM_STATIC_VARS)
		return NULL;
	for (; context; context = context->parent) {
		ExprVar *var = context->staticVars[slot];
		if (var && !(var->flags & EXPRVAR_REMOVED))
			return var;
	}
	return NULL;
}

ExprVar *exprContextGetValueVar(const ExprContext *context, const char *name)
{
	ExprVar *var = exprContextFindVar(context, name);
	return var && var->value.type ? var : NULL;
}

bool exprContextVarExists(const ExprContext *context, const char *name) { return exprContextFindVar(context, name); }

void *exprContextGetPointerVarPtr(const ExprContext *context, const char *name)
{
	return exprContextGetPointerVar(context, name, NULL);
}

// The table is written even on failure, as null. A null result can mean that the name is missing,
// that it holds a value, or that the stored pointer is null; exprContextVarExists tells a missing
// name from the others.
void *exprContextGetPointerVar(const ExprContext *context, const char *name, ParseTable **tableOut)
{
	ExprVar *var = exprContextFindVar(context, name);
	bool pointerVar = var && !var->value.type;
	if (tableOut)
		*tableOut = pointerVar ? var->table : NULL;
	return pointerVar ? var->pointer : NULL;
}

// Works on this context only, so a parent's variable of the same name becomes visible afterwards.
// The record is freed, hidden or not, and earlier ExprVar pointers to it become invalid.
bool exprContextRemoveVar(ExprContext *context, const char *name)
{
	if (!context || !name)
		return false;
	int slot = exprStaticVarIndex(name);
	if (slot != EXPR_NOT_STATIC_VAR) {
		if (!context->staticVars[slot])
			return false;
		varFree(context->staticVars[slot]);
		context->staticVars[slot] = NULL;
		return true;
	}
	ExprVar *var = findNamed(context, name);
	if (!var)
		return false;
	eaFindAndRemove(&context->vars, var);
	varFree(var);
	return true;
}

// Marks the variables instead of freeing them, so pointers to the records stay valid and the next
// set reuses them. Entity arrays in use are destroyed, so their contents do not survive.
void exprContextHideAllVars(ExprContext *context)
{
	if (!context)
		return;
	exprContextReleaseAllEntArrays(context);
	for (int i = 0; i < eaSize(&context->vars); i++)
		context->vars[i]->flags |= EXPRVAR_REMOVED;
	for (int i = 0; i < EXPR_NUM_STATIC_VARS; i++)
		if (context->staticVars[i])
			context->staticVars[i]->flags |= EXPRVAR_REMOVED;
}

// ---- Extern variables ------------------------------------------------------------------

static ExprExternVarCategory *categoryOn(const ExprContext *context, const char *category)
{
	for (int i = 0; category && i < eaSize(&context->externVarCallbacks); i++)
		if (!utils_stricmp(context->externVarCallbacks[i]->name, category))
			return context->externVarCallbacks[i];
	return NULL;
}

// The category from the context up the parent chain, and the context it is on.
static ExprExternVarCategory *findCategory(ExprContext *context, const char *category, ExprContext **owner)
{
	for (ExprContext *c = context; c; c = c->parent) {
		ExprExternVarCategory *found = categoryOn(c, category);
		if (found) {
			if (owner)
				*owner = c;
			return found;
		}
	}
	return NULL;
}

static ExprExternOverride *findOverride(ExprExternVarCategory *category, const char *name)
{
	for (int i = 0; name && i < eaSize(&category->overrides); i++)
		if (!utils_stricmp(category->overrides[i]->name, name))
			return category->overrides[i];
	return NULL;
}

// The category owns its override values and records. Names come from the string cache and are not
// freed.
void exprExternVarCategoryDestroy(ExprExternVarCategory *category)
{
	if (!category)
		return;
	for (int i = 0; i < eaSize(&category->overrides); i++) {
		MultiValDestroy(category->overrides[i]->value);
		memTrackFree(category->overrides[i], MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&category->overrides);
	memTrackFree(category, MEMTRACK_BLOCK_ORDINARY);
}

// Only this context is searched for a duplicate, so a child may register a name its parent has and
// shadow it. Registering a name twice on one context is reported, then the new callbacks replace
// the old ones while existing overrides stay.
void exprContextAddExternVarCategory(ExprContext *context, const char *category, ExprExternVarStaticCheckFn staticCheckFn,
	ExprExternVarRuntimeFn runtimeFn, ExprExternVarFinishFn finishFn)
{
	if (!context || !category)
		return;
	ExprExternVarCategory *record = categoryOn(context, category);
	if (record) {
		devassertmsg(0, "!stashFindPointer(context->externVarCallbacks, category, NULL)");
	} else {
		record = (ExprExternVarCategory *)memTrackCalloc(1, sizeof(*record), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		record->name = allocAddString_dbg(category, 0, 0, 0, __FILE__, __LINE__);
		eaPush(&context->externVarCallbacks, record);
	}
	record->staticCheckFn = staticCheckFn;
	record->runtimeFn = runtimeFn;
	record->finishFn = finishFn;
}

// Returns 1 on failure and 0 on success, and writes errorOut only on failure. Unlike the run-time
// lookup it does not climb to parents, so the category must be on this very context. A category
// without a check function accepts any name, and its finish function is not called.
int exprContextStaticCheckExternVar(ExprContext *context, const char *category, const char *name,
	MultiValType expectedType, void *finishArg1, void *finishArg2, const char **errorOut)
{
	ExprExternVarCategory *record = context ? categoryOn(context, category) : NULL;
	if (!record) {
		if (errorOut)
			*errorOut = "Trying to do lookup in unknown extern var category";
		return 1;
	}
	if (!record->staticCheckFn)
		return 0;
	ExprVar *declared = NULL;
	if (!record->staticCheckFn(context, record->name, name, expectedType, &declared)) {
		if (errorOut)
			*errorOut = "Couldn't register extern var";
		return 1;
	}
	if (record->finishFn) {
		// With a first argument at hand the finish function runs at once. Otherwise it is stored
		// on the current static check entry to run later.
		if (finishArg1)
			record->finishFn(context, declared, finishArg1, finishArg2);
		else // called by the check when the value reaches its argument
			exprContextSetStaticCheckEntry(context, (ExprStaticCheckFinishFn)(void *)record->finishFn, declared, false);
	}
	return 0;
}

// Returns 0 on success and 1 on failure. An override with a value comes before the category's
// run-time function, so it answers even where no such function exists. That function receives the
// context the category was found on, which may be a parent of the caller's.
int exprContextGetExternVar(ExprContext *context, const char *category, const char *name, MultiValType expectedType,
	MultiVal *valueOut, const char **errorOut)
{
	ExprContext *owner = NULL;
	ExprExternVarCategory *record = findCategory(context, category, &owner);
	const char *error = NULL;
	const MultiVal *answer = NULL;
	if (!record) {
		devassertmsg(0, "callbackInfo");
		error = "Extern var not found";
	} else {
		ExprExternOverride *o = findOverride(record, name);
		if (o && o->value)
			answer = o->value;
		else if (!record->runtimeFn)
			devassertmsg(0, "Should have a runtime function, this expression is getting called at run time...");
		else
			answer = record->runtimeFn(owner, name);
		if (!answer)
			error = "Extern var not found";
	}
	// A location string is asked for by its own type, but an ordinary string is accepted as well.
	// The result is relabelled as a location string and shares the answer's text.
	if (!error && expectedType == (MultiValType)MULTIOP_LOC_STRING) {
		uint32_t kind = MULTI_FLAGLESS_TYPE(answer->type);
		if (kind != MULTI_STRING && kind != (uint32_t)MULTIOP_LOC_STRING)
			error = "Invalid loc string specified";
		else if (valueOut) {
			valueOut->type = MULTIOP_LOC_STRING;
			valueOut->str = answer->str;
		}
	} else if (!error) {
		// Only the low 24 bits of the types are compared, so flags in the top byte cannot cause a
		// mismatch. The value is copied without its owned flag: the receiver borrows any text and
		// must not free it.
		if ((answer->type & 0xFFFFFFu) != (expectedType & 0xFFFFFFu))
			error = "Extern var returned non-expected type";
		else if (valueOut) {
			valueOut->type = answer->type & ~MULTI_OWNED;
			valueOut->intval = answer->intval;
		}
	}
	if (errorOut)
		*errorOut = error;
	return error ? 1 : 0;
}

// On success the category takes over value and destroys it when it is replaced or removed; on
// false the caller keeps it. The override lands on the nearest context in the chain that has the
// category, so other contexts sharing that parent see it too. A null value leaves lookups to the
// run-time function.
bool exprContextOverrideExternVar(ExprContext *context, const char *category, const char *name, MultiVal *value)
{
	ExprExternVarCategory *record = findCategory(context, category, NULL);
	if (!record || !name)
		return false;
	ExprExternOverride *o = findOverride(record, name);
	if (!o) {
		o = (ExprExternOverride *)memTrackCalloc(1, sizeof(*o), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		o->name = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
		eaPush(&record->overrides, o);
	}
	// Setting the same pointer again must not destroy the value about to be stored.
	if (o->value != value)
		MultiValDestroy(o->value);
	o->value = value;
	return true;
}

// With valueOut the value passes to the caller, who must then destroy it; without it the value is
// destroyed here. When there is no such override, *valueOut is null.
void exprContextRemoveExternVarOverride(ExprContext *context, const char *category, const char *name,
	MultiVal **valueOut)
{
	if (valueOut)
		*valueOut = NULL;
	ExprExternVarCategory *record = findCategory(context, category, NULL);
	ExprExternOverride *o = record ? findOverride(record, name) : NULL;
	if (!o)
		return;
	if (valueOut)
		*valueOut = o->value;
	else
		MultiValDestroy(o->value);
	eaFindAndRemove(&record->overrides, o);
	memTrackFree(o, MEMTRACK_BLOCK_ORDINARY);
}
