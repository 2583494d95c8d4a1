// Expression contexts: what an expression is generated and evaluated in.
// The evaluation stack and resume point, the function table, variables
// (static slots and a named list, looked up through the parent chain), the
// self and user pointers, the partition, scratch memory for temporary texts
// and the error-reporting state.
//
// Minimal: entity arrays, command queues, the state-machine context and the
// extern-variable categories come later behind the same names.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "MultiVal.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Entity Entity;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct Expression Expression;
typedef struct ParseTable ParseTable;
typedef struct ScratchStack ScratchStack;

#define EXPR_STACK_SIZE 32
#define EXPR_NUM_STATIC_VARS 64
#define EXPR_NOT_STATIC_VAR 255
#define EXPR_NUM_ENT_ARRAYS 5

// Variable flags.
enum {
	EXPRVAR_CALLER = 0x1,      // set from the caller's flag of a pointer variable
	EXPRVAR_ARGUMENT = 0x2,    // the pointer may be passed to functions
	EXPRVAR_MAY_BE_NULL = 0x4, // the pointer may be null
	EXPRVAR_REMOVED = 0x8,     // lookups skip the variable until it is set again
};

// A variable: a value (type 0 for a pointer variable) or a typed pointer.
// PTR operands (kind 129) of the evaluator point at records of this shape.
typedef struct ExprVar {
	MultiVal value;
	const char *name; // pooled
	ParseTable *table;
	void *pointer;
	uint8_t flags;
} ExprVar;

// Context flags.
enum {
	EXPRCONTEXT_STATIC_CHECK = 0x1,
	EXPRCONTEXT_HAD_ERROR = 0x2,
	EXPRCONTEXT_ALLOW_SELF = 0x4,
	EXPRCONTEXT_ALLOW_PARTITION = 0x8,
	EXPRCONTEXT_QUIET_ERRORS = 0x10,
	EXPRCONTEXT_EMPTY_FOR_UNRESOLVED = 0x20,
	EXPRCONTEXT_USERPTR_IS_DEFAULT = 0x40,
	EXPRCONTEXT_PARTITION_SET = 0x80,
};

// Extern variables: looked up by category and name through the callbacks a
// game registers on a context, with per-name overrides.
typedef MultiVal *(*ExprExternVarRuntimeFn)(ExprContext *context, const char *name);
typedef bool (*ExprExternVarStaticCheckFn)(ExprContext *context, const char *category, const char *name,
	MultiValType expectedType, ExprVar **declared);
typedef void (*ExprExternVarFinishFn)(ExprContext *context, ExprVar *declared, void *a, void *b);

typedef struct ExprExternOverride {
	const char *name; // pooled
	MultiVal *value;  // owned
} ExprExternOverride;

typedef struct ExprExternVarCategory {
	const char *name; // pooled
	ExprExternOverride **overrides; // EArray
	ExprExternVarRuntimeFn runtimeFn;
	ExprExternVarStaticCheckFn staticCheckFn;
	ExprExternVarFinishFn finishFn;
} ExprExternVarCategory;

// One static-check entry per stack slot while generation checks the code
// (ExpressionStaticCheck.h): what is known of the value in that slot.
// finish(context, data, staticCheckType, scTypeCategory) runs when the value
// is passed to an argument that names a static-check type.
typedef void (*ExprStaticCheckFinishFn)(ExprContext *context, void *data, const char *staticCheckType, int category);
typedef struct ExprStaticCheckEntry {
	uint32_t reserved;
	ExprStaticCheckFinishFn finish;
	void *data;
	uint32_t flags; // EXPR_SCENTRY_CONSTANT, EXPR_SCENTRY_SKIP_TYPE_CHECK
} ExprStaticCheckEntry;

enum {
	EXPR_SCENTRY_CONSTANT = 0x1,        // the value is known at generation time
	EXPR_SCENTRY_SKIP_TYPE_CHECK = 0x2, // its static-check type is not checked again
};

struct ExprContext {
	MultiVal stack[EXPR_STACK_SIZE];
	int stackTop;    // -1 when empty
	int resumeIndex; // next instruction of a paused evaluation
	const char *input;
	char *stringResult; // EString holding a text answer
	void *selfPtr;
	int partition;
	void *userPtr;
	ParseTable *userTable;
	ScratchStack *scratch;
	ExprVar **vars; // EArray of named variables without a static slot
	ExprVar *staticVars[EXPR_NUM_STATIC_VARS];
	ExprFuncTable *funcTable;
	ExprExternVarCategory **externVarCallbacks; // EArray
	void **entArrays[EXPR_NUM_ENT_ARRAYS]; // EArrays of entities lent to functions
	bool entArrayInUse[EXPR_NUM_ENT_ARRAYS];
	Expression *curExpr;          // the expression being evaluated
	const char *curExprFilename;  // its data file (the blame file)
	int funcErrorCount;
	uint32_t flags;
	uint32_t redefinitionOptions; // bit 1: a pointer variable may change its type silently
	ExprContext *parent;
	Expression *lastGenerated;
	uint32_t lastGenerateResult;
	ExprStaticCheckEntry *scArea;  // EXPR_STACK_SIZE entries during a static check, else null
	ExprStaticCheckEntry *scEntry; // the entry a static-check function may fill
	const char *evalFile;
	int evalLine;
	const char *creationFile;
	int creationLine;
	void *fsmContext;          // the state machine context the expressions belong to
	struct ExprStateData **stateData; // EArray: the running states' data, innermost last
};

// ---- Creation ---------------------------------------------------------------
// A new zero-filled context whose input is "No Input Given". With a non-zero
// scratch size it gets a scratch stack of that size named "ExprContext: %s %d"
// (the caller's file and line); without one, scratch memory comes from a
// pooled stack made on first use.
ExprContext *exprContextCreate_dbg(uint32_t scratchSize, const char *file, int line);
#define exprContextCreate(scratchSize) exprContextCreate_dbg((scratchSize), __FILE__, __LINE__)
// The process-wide context without scratch memory, made on first use.
ExprContext *exprContextGetDefault(void);
// Frees the context with its variables and scratch memory; null does nothing.
void exprContextDestroy(ExprContext *context);

const char *exprContextGetInput(const ExprContext *context);
void exprContextSetParent(ExprContext *context, ExprContext *parent);

// ---- Function table, current expression, errors ------------------------------
void exprContextSetFuncTable(ExprContext *context, ExprFuncTable *table);
ExprFuncTable *exprContextGetFuncTable(const ExprContext *context);
// The data file of the expression being evaluated, or null.
const char *exprContextGetBlameFile(const ExprContext *context);
Expression *exprContextGetCurrentExpression(const ExprContext *context);
bool exprContextHadError(const ExprContext *context);
// Bit 0 of the last generation's result (its result is known at generation
// time) when expr is the last expression generated with the context;
// otherwise the error "You seem to be checking the result of a generate
// after already running or executing a different expression" and 0.
int exprContextGenerateResultIsStatic(ExprContext *context, const Expression *expr);
// Fills the current static-check entry (a static-check function's answer
// slot): the finishing function with its data, and the skip bit (on) or not.
void exprContextSetStaticCheckEntry(ExprContext *context, ExprStaticCheckFinishFn finish, void *data, bool on);
void exprContextSetQuietErrors(ExprContext *context, bool on);
void exprContextSetEmptyForUnresolvedPaths(ExprContext *context, bool on);
void exprContextSetRedefinitionOptions(ExprContext *context, uint32_t bits);

// ---- State machine data ----------------------------------------------------------
// The data of a running state that expression functions reach: the address of
// its exit-queue slot (may be null) and of its local-data EArray.
typedef struct ExprStateData {
	struct CommandQueue **exitQueue;
	void ***localData;
} ExprStateData;
void exprContextSetFSMContext(ExprContext *context, void *fsmContext);
void *exprContextGetFSMContext(const ExprContext *context);
void exprContextPushStateData(ExprContext *context, struct CommandQueue **exitQueue, void ***localData);
void exprContextPopStateData(ExprContext *context);
// The innermost pushed state data, or null.
ExprStateData *exprContextGetStateData(const ExprContext *context);

// ---- Self pointer, partition, user object -----------------------------------------
void exprContextSetSelfPtr(ExprContext *context, void *self);
// 0xBADBEEF in static-check mode.
void *exprContextGetSelfPtr(const ExprContext *context);
void exprContextSetPartition(ExprContext *context, int partition);
void exprContextClearPartition(ExprContext *context);
// The partition; fatal when it is not set (outside static-check mode).
int exprContextGetPartition(const ExprContext *context);
void exprContextSetAllowSelfPtr(ExprContext *context);
void exprContextSetAllowPartition(ExprContext *context);
// A non-null pointer needs a table (development assertion otherwise).
void exprContextSetUserPtr(ExprContext *context, void *pointer, ParseTable *table);
// The user pointer when table is the user table; null otherwise.
void *exprContextGetUserPtr(const ExprContext *context, ParseTable *table);
// An empty object path root then means the user pointer.
void exprContextSetUserPtrIsDefault(ExprContext *context, bool on);

// ---- Scratch memory ---------------------------------------------------------------
// Zeroed, aligned scratch memory of the context; it lives until the end of
// the evaluation that asked for it.
void *exprContextAllocScratch(ExprContext *context, size_t size);
// A copy of text in scratch memory; a null text gives the empty string.
const char *exprContextAllocString(ExprContext *context, const char *text);
void exprContextFreeScratch(ExprContext *context, void *block);
// Releases everything allocated from the scratch stack.
void exprContextFreeAllScratch(ExprContext *context);

// ---- Entity arrays (lent to functions during one evaluation) -----------------------------
// The first free of the five arrays, emptied and marked in use; an error
// and null when all five are lent.
void ***exprContextGetFreeEntArray(ExprContext *context);
// Marks the array free (development assertions for an array that is not
// one of the five or not lent).
void exprContextReleaseEntArray(ExprContext *context, void ***array);
// Empties and frees every lent array.
void exprContextReleaseAllEntArrays(ExprContext *context);

// ---- Static variables ---------------------------------------------------------------
// The slot of a static variable name (any case), EXPR_NOT_STATIC_VAR for a
// null or other name.
int exprStaticVarIndex(const char *name);
// The name of a slot, null past the list.
const char *exprStaticVarName(int slot);
int exprStaticVarCount(void);

// ---- Variables (names any case; file and line are charged with the record) ----
// cacheWord (may be null): a word whose top 24 bits are 0x727670 holds the
// slot of the name in its low byte; the lookup fills it.
ExprVar *exprContextGetOrCreateVar_dbg(ExprContext *context, const char *name, uint32_t *cacheWord, const char *file,
	int line);
#define exprContextGetOrCreateVar(context, name, cacheWord) \
	exprContextGetOrCreateVar_dbg((context), (name), (cacheWord), __FILE__, __LINE__)
// Copies the value into the variable; a pointer variable or one of another
// kind reports "Redefining expression variable %s with new type".
void exprContextSetVar_dbg(ExprContext *context, const char *name, const MultiVal *value, uint32_t *cacheWord,
	const char *file, int line);
#define exprContextSetVar(context, name, value, cacheWord) \
	exprContextSetVar_dbg((context), (name), (value), (cacheWord), __FILE__, __LINE__)
void exprContextSetIntVar_dbg(ExprContext *context, const char *name, int64_t value, uint32_t *cacheWord,
	const char *file, int line);
#define exprContextSetIntVar(context, name, value, cacheWord) \
	exprContextSetIntVar_dbg((context), (name), (value), (cacheWord), __FILE__, __LINE__)
void exprContextSetFloatVar_dbg(ExprContext *context, const char *name, double value, uint32_t *cacheWord,
	const char *file, int line);
#define exprContextSetFloatVar(context, name, value, cacheWord) \
	exprContextSetFloatVar_dbg((context), (name), (value), (cacheWord), __FILE__, __LINE__)
void exprContextSetStringVar_dbg(ExprContext *context, const char *name, const char *value, uint32_t *cacheWord,
	const char *file, int line);
#define exprContextSetStringVar(context, name, value, cacheWord) \
	exprContextSetStringVar_dbg((context), (name), (value), (cacheWord), __FILE__, __LINE__)
// Declares or updates a pointer variable (a struct of the table).
void exprContextSetPointerVar_dbg(ExprContext *context, const char *name, void *pointer, ParseTable *table,
	int allowAsArgument, int callerFlag, uint32_t *cacheWord, const char *file, int line);
#define exprContextSetPointerVar(context, name, pointer, table, allowAsArgument, callerFlag, cacheWord) \
	exprContextSetPointerVar_dbg((context), (name), (pointer), (table), (allowAsArgument), (callerFlag), (cacheWord), \
		__FILE__, __LINE__)

// The first variable of the name that is not removed, from the context up
// the parent chain; null when none.
ExprVar *exprContextFindVar(const ExprContext *context, const char *name);
// The static variable of slot on the context or its parents (removed ones
// skipped); null outside the slots.
ExprVar *exprContextFindStaticVar(const ExprContext *context, int slot);
// The found variable when it holds a value.
ExprVar *exprContextGetValueVar(const ExprContext *context, const char *name);
bool exprContextVarExists(const ExprContext *context, const char *name);
void *exprContextGetPointerVarPtr(const ExprContext *context, const char *name);
// The pointer and table of a found pointer variable; null (and a null
// table) otherwise.
void *exprContextGetPointerVar(const ExprContext *context, const char *name, ParseTable **tableOut);
// Frees the variable of the name in this context; whether one was freed.
bool exprContextRemoveVar(ExprContext *context, const char *name);
// Frees every variable of the context.
void exprContextClearAllVars(ExprContext *context);
// Marks every variable removed (kept for reuse).
void exprContextHideAllVars(ExprContext *context);

// ---- Extern variables ------------------------------------------------------------------
// Registers a category on the context (a second one of the name is a
// development assertion, and replaces it).
void exprContextAddExternVarCategory(ExprContext *context, const char *category, ExprExternVarStaticCheckFn staticCheckFn,
	ExprExternVarRuntimeFn runtimeFn, ExprExternVarFinishFn finishFn);
// The value of the extern variable (category found on the context or a
// parent; an override first, else the runtime function): 0 on success, 1
// with the error text ("Extern var not found", "Invalid loc string
// specified", "Extern var returned non-expected type"). A location-string
// type accepts a text. The answer keeps ownership of what the value points at.
int exprContextGetExternVar(ExprContext *context, const char *category, const char *name, MultiValType expectedType,
	MultiVal *valueOut, const char **errorOut);
// The static check of an extern variable (the static-check functions of
// the Get*ExternVar functions): the category must be on the context itself
// ("Trying to do lookup in unknown extern var category", 1); without a
// static-check function every name passes (0); a refused name is "Couldn't
// register extern var" (1). The category's finishing function runs at once
// with finishArg1 (when given), or when the value reaches its argument.
int exprContextStaticCheckExternVar(ExprContext *context, const char *category, const char *name,
	MultiValType expectedType, void *finishArg1, void *finishArg2, const char **errorOut);
// Replaces the override of the name (the category, found up the chain,
// takes ownership of value); nothing happens (the caller keeps value) when
// no context has the category. True when the category took the value.
bool exprContextOverrideExternVar(ExprContext *context, const char *category, const char *name, MultiVal *value);
// Removes the override, giving its value to the caller (null when none).
void exprContextRemoveExternVarOverride(ExprContext *context, const char *category, const char *name,
	MultiVal **valueOut);
void exprExternVarCategoryDestroy(ExprExternVarCategory *category);

// Overridable, for programs whose entities live in partitions: whether an
// entity of one partition may act on one of another (entity, its partition,
// target, its partition, flags); the default allows it (1).
LATELINK int exprContextValidatePartitionInfo(Entity *entity, int partition, Entity *target, int targetPartition,
	int flags);

#ifdef __cplusplus
}
#endif
