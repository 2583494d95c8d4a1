// Data-defined state machines (".fsm" files): the definitions, their loading
// in groups into the dictionary "FSM" (every state also by its full name
// "machine:state" in "FSMStateDict"), their generation, and running machines
// (FSMContext): a stack of layers (the state of the top machine, the state of
// its sub-machine, ...), per-path trackers with timing, local data and exit
// queues.
//
// Each state has expressions run on entry, on the first entry and on every
// execution while it is the innermost state; each transition a condition and
// an optional action. Five function tables, one per kind of expression, are
// used to generate and to evaluate them (slot order below).
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"
#include "ReferenceSystem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct CommandQueue CommandQueue;
typedef struct StashTableImp *StashTable;

// Function-table slots.
enum {
	FSM_FUNCS_ACTION = 0,            // a state's Action
	FSM_FUNCS_ONENTRY = 1,           // OnEntry
	FSM_FUNCS_ONFIRSTENTRY = 2,      // OnFirstEntry
	FSM_FUNCS_TRANSITION = 3,        // a transition's Expr
	FSM_FUNCS_TRANSITIONACTION = 4,  // a transition's Action
	FSM_FUNCS_COUNT = 5,
};

typedef struct FSMTransitionLayout {
	uint8_t open;
} FSMTransitionLayout;
AUTO_STRUCT;

typedef struct FSMTransition {
	const char *Target; AST(NAME(Target, "Target:") POOL_STRING) // a state name; the full name once generated
	Expression *Expr; AST(NAME(Expr, "Expr:") LATEBIND(Expression))
	Expression *Action; AST(NAME(Action, "Action:") LATEBIND(Expression))
	FSMTransitionLayout *Layout; // editor only
} FSMTransition;
AUTO_STRUCT;

typedef struct FSMStateLayout {
	int x;
	int y;
	uint8_t onFirstEntryOpen;
	uint8_t onEntryOpen;
	uint8_t actionOpen;
	uint8_t subFSMOpen;
} FSMStateLayout;
AUTO_STRUCT;

typedef struct FSMState {
	const char *name; AST(NAME(name) POOL_STRING STRUCTPARAM)
	const char *fullname; AST(POOL_STRING NO_TEXT_SAVE) // "machine:state", the key in "FSMStateDict"
	FSMTransition **Transition; // evaluated in order
	char *Comment;
	Expression *OnEntry; AST(NAME(OnEntry, "OnEntry:") LATEBIND(Expression))
	Expression *OnEntryFlavor; AST(NAME(OnEntryFlavor, "OnEntryFlavor:") LATEBIND(Expression))
	Expression *OnFirstEntry; AST(NAME(OnFirstEntry, "OnFirstEntry:") LATEBIND(Expression))
	Expression *OnFirstEntryFlavor; AST(NAME(OnFirstEntryFlavor, "OnFirstEntryFlavor:") LATEBIND(Expression))
	Expression *Action; AST(NAME(Action, "Action:") LATEBIND(Expression))
	Expression *ActionFlavor; AST(NAME(ActionFlavor, "ActionFlavor:") LATEBIND(Expression))
	RefHandle SubFSM; AST(NAME(SubFSM, "SubFSM:") DICTIONARYNAME("FSM") VITAL_REF)
	const char *filename; AST(CURRENTFILE)
	FSMStateLayout *Layout; // editor only
} FSMState;
AUTO_STRUCT;

typedef struct FSMStates {
	FSMState **States;
} FSMStates;
AUTO_STRUCT;

typedef struct FSMOverrideMapping {
	const char *StatePath; AST(NAME(StatePath, "StatePath:") POOL_STRING) // a layer path ("a:x,b:y")
	const char *SubFSMOverride; AST(NAME(SubFSMOverride, "SubFSMOverride:") POOL_STRING) // an FSM name
} FSMOverrideMapping;
AUTO_STRUCT;

typedef struct FSMExternVar {
	char *category;
	char *name;
	char *enabler;
	int type;
	char *scType;
	int scTypeCategory;
	const char *limitName; AST(POOL_STRING)
} FSMExternVar;
AUTO_STRUCT;

typedef struct FSMDependency {
	RefHandle fsm; AST(DICTIONARYNAME("FSM"))
} FSMDependency;
AUTO_STRUCT;

typedef struct FSM {
	const char *name; AST(NAME(Name, "Name:") KEY POOL_STRING STRUCTPARAM)
	const char *fileName; AST(CURRENTFILE)
	const char *group; AST(POOL_STRING)
	const char *scope; AST(POOL_STRING)
	char *Comment;
	const char *OnLoadStartState; AST(NAME(OnLoadStartState, "OnLoadStartState:") POOL_STRING)
	const char *startState; AST(POOL_STRING NO_TEXT_SAVE) // the first state's full name, set by fsmGenerate
	FSMState **states; AST(NAME(State, "State:"))
	FSMOverrideMapping **overrides; AST(NAME(Override, "Override:"))
	FSMExternVar **ExternVar; AST(NO_TEXT_SAVE) // filled during generation
	FSMDependency **dependencies; AST(NO_TEXT_SAVE) // filled by fsmGenerate
	float cost; AST(NO_TEXT_SAVE) // highest cost of its expressions, at least 1
	AST_IGNORE(flavorCost, Tags)
	AST_IGNORE_STRUCT(externVarList, UGCProperties)
} FSM;
AUTO_STRUCT;

// One loaded group of machines (never freed).
typedef struct FSMGroup {
	const char *directory;
	const char *name;
	ExprFuncTable *funcTables[FSM_FUNCS_COUNT];
	ExprContext *exprContext;
} FSMGroup;

// ---- Definitions and loading -------------------------------------------------------------

// Records the group, then loads the ".fsm" files under the directory into
// "FSM" (binFileName null: the dictionary's default bin), printing
// "Loading %s state machines.. " and "done (%d state machines).".
void fsmLoadGroup(const char *groupName, const char *directory, const char *binFileName, ExprContext *exprContext,
	ExprFuncTable *actionFuncs, ExprFuncTable *onEntryFuncs, ExprFuncTable *onFirstEntryFuncs,
	ExprFuncTable *transitionFuncs, ExprFuncTable *transitionActionFuncs);
FSM *fsmFind(const char *name);
// Full names, start state, transition targets, generated expressions and
// dependencies; errors are reported against the machine's file. True when
// the machine is usable.
int fsmGenerate(FSM *fsm);
// The group and scope a machine's file lies in, for the ones it leaves unset.
void fsmFixupGroupAndScope(FSM *fsm);
// The expected file name of a machine (true), or an error text (false); into
// the EString *out.
int fsmMakeFileName(const char *scope, const char *name, char **out);
// A function table of a group (slot 0..4; any other slot reads slot 0).
ExprFuncTable *fsmGroupGetFuncTable(const FSMGroup *group, int slot);

// Extern variables of the machine and of every machine it uses, depth first.
void fsmGatherExternVars(FSM *fsm, FSMExternVar ***out, const char *category);
FSMExternVar *fsmFindExternVar(FSM *fsm, const char *name, const char *category);
// The two callbacks of an extern-variable category of an expression context.
int fsmExternVarAdd(ExprContext *context, const char *category, const char *name, const char *enabler,
	const char *limitName, int type, FSMExternVar **out);
void fsmExternVarSetStaticCheckType(ExprContext *context, FSMExternVar *var, const char *scType, int scTypeCategory);
// The sound names the machines' expressions play (category "FSMs").
void fsmGatherAllSounds(char **categoryName, char ***soundNames, int *count);

// Start-up (step 5): the dictionaries "FSM" and "FSMStateDict"; a client
// asks the server for missing machines, a server provides them.
void fsmStartupRegister(void);
// Start-up (step 5): pools the name "CurStateTracker".
void fsmStartupCacheNames(void);
// Start-up (step 6): the one-line spellings ("OnEntry:", ...) of the
// expression columns read "Expression_StructParam".
void fsmStartupBindExpressionColumns(void);
// The pooled "CurStateTracker" (null before start-up).
const char *fsmCurStateTrackerName(void);

// ---- Running machines --------------------------------------------------------------------

typedef struct FSMStateTrackerEntry {
	int64_t totalTimeRun;  // timeElapsed summed over the executions it was innermost
	int64_t lastEntryTime; // 0: never entered
	int64_t lastRunTime;   // 0: never run
	RefHandle subFSMOverride; AST(DICTIONARYNAME("FSM")) // replaces the state's SubFSM
	void **localData; AST(NO_AST) // owned; freed through the local-data callback
	CommandQueue *exitQueue; AST(NO_AST) // run and freed when the state is left
	const char *statePath; AST(POOL_STRING)
} FSMStateTrackerEntry;
AUTO_STRUCT;

// One layer of a context.
typedef struct FSMStateReference {
	RefHandle stateHandle; // into "FSMStateDict"
	const char *fsmName;   // pooled
	const char *stateName; // the full name, pooled
	const char *path;      // layer path, made on demand (pooled)
} FSMStateReference;

typedef struct FSMContext {
	FSMStateReference **layers; AST(NO_AST) // 0: the top machine's state
	StashTable trackers; AST(NO_AST) // layer path -> FSMStateTrackerEntry, owned
	ExprFuncTable *funcTables[FSM_FUNCS_COUNT]; AST(NO_AST)
	FSMStateTrackerEntry *oldTracker; AST(NO_AST) // ran last in the previous execution
	FSMStateTrackerEntry *curTracker; AST(NO_AST)
	CommandQueue *commandQueue; AST(NO_AST) // run and freed with the context
	RefHandle origFSM; AST(DICTIONARYNAME("FSM"))
	int timeElapsed; // what one execution stands for (1 at creation)
	int timer;       // += timeElapsed after every execution
	int debugTransition;      // -1, or a transition index that fires at the next evaluation
	int debugTransitionLevel; // of this layer
	uint32_t changedState : 1;
	uint32_t initialState : 1;
	uint32_t doFlavorExpr : 1;
	uint32_t messageRecvd : 1;
} FSMContext;
AUTO_STRUCT;

// A context for the machine of that name ("Unknown state machine '%s'"
// when it names none), else for the fallback's; null when neither names one.
FSMContext *fsmContextCreateByName(const char *name, const char *fallbackName);
FSMContext *fsmContextCreate(FSM *fsm);
void fsmContextDestroy(FSMContext *context);
// One execution: transitions from the outermost layer inwards (at most one
// fires), then the innermost state's expressions. True when a transition
// fired.
int fsmExecuteEx(FSMContext *context, ExprContext *exprContext, int runActions, int runEntries);
#define fsmExecute(context, exprContext) fsmExecuteEx((context), (exprContext), 1, 1)
// Runs the state at depth (the innermost layer; otherwise executes the next).
void fsmRunState(FSMContext *context, ExprContext *exprContext, int depth, FSMState *state, int entered,
	int runActions, int runEntries);
// Makes the state of the context's machine the only layer; the next
// execution enters it.
int fsmContextSwitchToState(FSMContext *context, const char *stateName);
void fsmContextSetFuncTables(FSMContext *context, ExprFuncTable *actionFuncs, ExprFuncTable *onEntryFuncs,
	ExprFuncTable *onFirstEntryFuncs, ExprFuncTable *transitionFuncs, ExprFuncTable *transitionActionFuncs);
ExprFuncTable *fsmGetFuncTable(const FSMContext *context, int slot);
void fsmContextSetDoFlavorExpr(FSMContext *context);

typedef void (*FSMLocalDataDestroyCB)(void *data);
typedef int64_t (*FSMTimeCB)(int partition);
void fsmSetLocalDataDestroyCallback(FSMLocalDataDestroyCB callback);
void fsmSetTimeCallback(FSMTimeCB callback);

void fsmCopyCurrentFSMHandle(const FSMContext *context, RefHandle *handle);
const char *fsmContextGetCurrentStateName(const FSMContext *context);
const char *fsmContextGetLayerFSMName(FSMStateReference *const *layers, int index);
const char *fsmContextGetLayerPath(FSMContext *context, int depth);
const char *fsmContextGetCurrentPath(FSMContext *context);
FSMStateTrackerEntry *fsmContextAddTracker(FSMContext *context, const char *path);
FSMStateTrackerEntry *fsmContextFindTracker(const FSMContext *context, const char *path);
void fsmStateTrackerRunExitQueue(FSMStateTrackerEntry *tracker);
void fsmContextRunExitQueues(FSMContext *context);
void fsmContextDiscardExitQueues(FSMContext *context);

#ifdef __cplusplus
}
#endif
