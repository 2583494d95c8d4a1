// Running data-defined state machines: contexts, layers, trackers and the
// execution (see StateMachine.h).
#include "StateMachine.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "StateMachine_h_ast.h"
#include "commandqueue.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timing_profiler.h"

namespace {

// Process-wide, not per context: trackerDestroy hands each local data item to this callback, so it
// has to be set before a tracker that holds local data is destroyed.
FSMLocalDataDestroyCB sLocalDataDestroy;
FSMTimeCB sTimeCB;
// Reused by each fsmContextGetLayerPath call, so text built here has to be pooled before it is
// handed out.
char *sPath; // scratch layer path

// A handle's value is used directly as the pointer to its referent; 0 and 1 both count as having
// none. Code here tests this before casting a handle to FSM or FSMState.
bool resolves(RefHandle h) { return (uintptr_t)h > 1; }

FSM *origFSM(const FSMContext *context) { return resolves(context->origFSM) ? (FSM *)context->origFSM : NULL; }

// Builds the key used in "FSMStateDict": machine "guard" and state "idle" give "guard:idle". The
// result is pooled, so the temporary EString can be freed and the caller frees nothing.
const char *fullName(const char *fsmName, const char *stateName)
{
	char *text = NULL;
	estrPrintf(&text, "%s:%s", fsmName ? fsmName : "", stateName ? stateName : "");
	const char *out = allocAddCaseSensitiveString(text);
	estrDestroy(&text);
	return out;
}

// Falls back to pooling the name itself while the start-up step that caches it has not run yet.
const char *curStateTrackerName(void)
{
	const char *name = fsmCurStateTrackerName();
	return name ? name : allocAddCaseSensitiveString("CurStateTracker");
}

// The caller owns the layer. A null or unknown state name still yields a layer, but with a handle
// that doesn't resolve, so callers test stateHandle before using the state. The zeroed path means
// "not built yet".
FSMStateReference *layerCreate(const FSM *fsm, const char *stateFullName)
{
	FSMStateReference *layer = (FSMStateReference *)memTrackCalloc(1, sizeof(FSMStateReference),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	layer->fsmName = fsm ? fsm->name : NULL;
	layer->stateName = stateFullName ? allocAddCaseSensitiveString(stateFullName) : NULL;
	if (stateFullName)
		RefSystem_SetHandleFromStringWithReason("FSMStateDict", stateFullName, &layer->stateHandle,
			"fsmStateReferenceCreate");
	return layer;
}

void layerDestroy(FSMStateReference *layer)
{
	if (!layer)
		return;
	RefSystem_RemoveHandleWithReason(&layer->stateHandle, "fsmStateReferenceDestroy");
	memTrackFree(layer, MEMTRACK_BLOCK_ORDINARY);
}

// Removes layers from the innermost outwards until count are left; 0 empties the stack. No exit
// queue runs here.
void layersPopTo(FSMContext *context, int count)
{
	while (eaSize(&context->layers) > count)
		layerDestroy((FSMStateReference *)eaPop(&context->layers));
}

// Applies to the top machine only: runState starts a sub-machine at its startState and ignores its
// OnLoadStartState.
const char *startStateOf(const FSM *fsm) { return fsm->OnLoadStartState ? fsm->OnLoadStartState : fsm->startState; }

void localDataDestroy(void *data)
{
	if (sLocalDataDestroy)
		sLocalDataDestroy(data);
	else
		Errorf(1, __FILE__, __LINE__,
			"Tried to destroy local data without callback set.  This will probably leak memory.");
}

// Destructor for the values of the trackers table. A pending exit queue is freed without being
// run, so a caller that wants its commands executed must call fsmContextRunExitQueues first.
void trackerDestroy(void *p)
{
	FSMStateTrackerEntry *tracker = (FSMStateTrackerEntry *)p;
	if (!tracker)
		return;
	if (tracker->exitQueue)
		CommandQueue_Destroy(tracker->exitQueue);
	tracker->exitQueue = NULL;
	RefSystem_RemoveHandleWithReason(&tracker->subFSMOverride, "fsmStateTrackerEntryDestroy");
	// Local data and the exit queue are marked NO_AST, so they are released by hand here before
	// StructDestroy frees the tracker.
	for (int i = 0; i < eaSize(&tracker->localData); i++)
		localDataDestroy(tracker->localData[i]);
	eaDestroy(&tracker->localData);
	StructDestroy(parse_FSMStateTrackerEntry, tracker);
}

// Uses the partition's own clock when a time callback is set and the expression context has a
// partition; otherwise the frame timestamp.
int64_t now(ExprContext *exprContext)
{
	if (sTimeCB && exprContext && (exprContext->flags & EXPRCONTEXT_PARTITION_SET))
		return sTimeCB(exprContextGetPartition(exprContext));
	return (int64_t)hearthkitFrameTimestamp;
}

// Keeps the expression variable and context->curTracker in step. The last tracker set during an
// execution becomes oldTracker in the next one, which is how the state being left is known.
void setCurTracker(FSMContext *context, ExprContext *exprContext, FSMStateTrackerEntry *tracker)
{
	exprContextSetPointerVar(exprContext, curStateTrackerName(), tracker, parse_FSMStateTrackerEntry, 1, 0, NULL);
	context->curTracker = tracker;
}

// Runs and frees the tracker's exit queue with its local data pushed.
void runExitQueueWithData(ExprContext *exprContext, FSMStateTrackerEntry *tracker)
{
	if (!tracker)
		return;
	// The commands must see the data of the state being left, so this is pushed around the run and
	// popped straight after.
	exprContextPushStateData(exprContext, NULL, &tracker->localData);
	fsmStateTrackerRunExitQueue(tracker);
	exprContextPopStateData(exprContext);
}

// A null expression does nothing. The answer is thrown away, so this suits actions and entry
// expressions, not conditions.
void evaluate(Expression *expr, ExprContext *exprContext, ExprFuncTable *table)
{
	if (!expr)
		return;
	MultiVal answer = {};
	exprEvaluateWithFuncTable(expr, exprContext, table, &answer);
	MultiValClear(&answer);
}

void executeLayer(FSMContext *context, ExprContext *exprContext, int depth, int entered, int runActions,
	int runEntries);

// Evaluates the transitions of the layer's state; true when one fired.
bool evaluateTransitions(FSMContext *context, ExprContext *exprContext, int depth, FSMState *state)
{
	FSMStateTrackerEntry *tracker = fsmContextFindTracker(context, fsmContextGetLayerPath(context, depth));
	// This moves curTracker to the layer being tested, which is why fsmExecuteEx saves the
	// previous value in oldTracker beforehand.
	setCurTracker(context, exprContext, tracker);
	exprContextPushStateData(exprContext, NULL, tracker ? &tracker->localData : NULL);
	bool fired = false;
	FSM *fsm = origFSM(context);
	// Order matters: the first transition to fire ends the loop, so later ones are not evaluated
	// in this execution.
	for (int t = 0; t < eaSize(&state->Transition) && !fired; t++) {
		FSMTransition *tr = state->Transition[t];
		bool debugFire = context->debugTransition == t && context->debugTransitionLevel == depth;
		// A transition without a condition never fires (unless forced).
		bool fire = false;
		if (tr->Expr) {
			MultiVal answer = {};
			exprEvaluateWithFuncTable(tr->Expr, exprContext, fsmGetFuncTable(context, FSM_FUNCS_TRANSITION), &answer);
			// An invalid answer skips the transition without an error from here, unlike a valid
			// answer of the wrong type, which is reported against the state's file.
			if (answer.type == MULTI_INVALID) {
				MultiValClear(&answer);
				continue;
			}
			if (MULTI_KIND(answer.type) != MULTI_INT) {
				ErrorDetailsf("FSM Name: %s, State: %s, Expr: %s", fsm ? fsm->name : "", state->name,
					exprGetFullText(tr->Expr));
				ErrorFilenamef(__FILE__, __LINE__, state->filename, "Transition expression returned non-int");
				MultiValClear(&answer);
				continue;
			}
			fire = answer.intval != 0;
			MultiValClear(&answer);
		}
		if (!fire && !debugFire)
			continue;
		if (context->debugTransition == t) {
			context->debugTransition = -1;
			context->debugTransitionLevel = -1;
		}
		// The action runs before any layer is removed, while the old state's local data is still
		// pushed and its tracker is still current.
		evaluate(tr->Action, exprContext, fsmGetFuncTable(context, FSM_FUNCS_TRANSITIONACTION));
		// Leave the layers inside this one (their exit queues run) and this one.
		while (eaSize(&context->layers) > depth) {
			// Example with layers A, B, C and a transition firing at depth 0: C's queue runs and
			// oldTracker becomes B's, B's queue runs and oldTracker becomes A's, then A is popped
			// without running its queue. That last one is left to runState, which knows whether
			// the new state has a different tracker.
			int top = eaSize(&context->layers) - 1;
			if (top > depth) {
				runExitQueueWithData(exprContext, context->oldTracker);
				// The outer layer's path has to be looked up while the stack is still intact.
				// Moving oldTracker outwards makes the next pass run the right queue.
				context->oldTracker = top > 0 ? fsmContextFindTracker(context, fsmContextGetLayerPath(context, top - 1))
											  : NULL;
			}
			layerDestroy((FSMStateReference *)eaPop(&context->layers));
		}
		FSMStateReference *layer = layerCreate(fsm, tr->Target);
		eaPush(&context->layers, layer);
		if (resolves(layer->stateHandle)) {
			context->changedState = 1;
			fired = true;
		} else {
			HK_DEVCHECK(0, "state", "Not having a state here means this transition is bad somehow...");
			layerDestroy((FSMStateReference *)eaPop(&context->layers));
		}
	}
	exprContextPopStateData(exprContext);
	return fired;
}

// Runs the innermost state: the left state's exit queue, then OnFirstEntry, OnEntry, and finally
// either the sub-machine or the Action. A state with a sub-machine doesn't run its own Action.
void runState(FSMContext *context, ExprContext *exprContext, int depth, FSMState *state, int entered, int runActions,
	int runEntries)
{
	const char *path = fsmContextGetLayerPath(context, depth);
	FSMStateTrackerEntry *tracker = fsmContextFindTracker(context, path);
	if (!tracker)
		tracker = fsmContextAddTracker(context, path);
	// Zero means never run, so OnFirstEntry depends on the tracker, which outlives the layer:
	// returning to the same path later gives entered but not firstRun.
	bool firstRun = tracker->lastRunTime == 0;
	// Comparing trackers rather than states means a transition back to the same path, such as
	// "a:x" to "a:x", keeps its exit queue pending. The queue runs before the new state's data is
	// pushed and before its entry expressions.
	if (context->oldTracker && tracker != context->oldTracker)
		runExitQueueWithData(exprContext, context->oldTracker);
	// Cleared so that a sub-machine's runState, called further down, doesn't run the same queue
	// again.
	context->oldTracker = NULL;
	// From here to the matching pop, expressions work on this tracker's exit queue and local data.
	// A sub-machine pushes its own on top.
	exprContextPushStateData(exprContext, &tracker->exitQueue, &tracker->localData);
	setCurTracker(context, exprContext, tracker);
	int64_t t = now(exprContext);
	if (entered)
		tracker->lastEntryTime = t;
	if (firstRun && runEntries)
		evaluate(state->OnFirstEntry, exprContext, fsmGetFuncTable(context, FSM_FUNCS_ONFIRSTENTRY));
	if (entered && runEntries)
		evaluate(state->OnEntry, exprContext, fsmGetFuncTable(context, FSM_FUNCS_ONENTRY));
	// An override on the tracker wins over the SubFSM in the state's definition, so one context
	// can swap a sub-machine without changing shared data.
	FSM *sub = resolves(tracker->subFSMOverride) ? (FSM *)tracker->subFSMOverride
		: resolves(state->SubFSM)                ? (FSM *)state->SubFSM
												 : NULL;
	if (sub) {
		HK_DEVCHECK(depth == eaSize(&context->layers) - 1, "arrayDepth == numLayers-1",
			"Switching states should make this the top layer");
		eaPush(&context->layers, layerCreate(sub, sub->startState));
		// Recurses in the same execution, so entering a state with nested sub-machines reaches the
		// innermost state at once. With entered set, the new layer's transitions are not
		// evaluated. Afterwards curTracker stays at the innermost tracker, as the next execution
		// needs.
		executeLayer(context, exprContext, depth + 1, entered, runActions, runEntries);
	} else if (runActions) {
		evaluate(state->Action, exprContext, fsmGetFuncTable(context, FSM_FUNCS_ACTION));
	}
	exprContextPopStateData(exprContext);
	// On the execution that enters a sub-machine, the outer state is counted as well as the inner
	// one. Later executions go straight to the innermost layer, so only that one gains time.
	tracker->totalTimeRun += context->timeElapsed;
	// A clock reading of 0 is stored as 1, because 0 would make the state look never run and
	// repeat OnFirstEntry.
	tracker->lastRunTime = t ? t : 1;
}

// Walks from depth towards the innermost layer, testing transitions until one fires. For layers A,
// B: if A fires, B is gone and A's target runs; if not, B's transitions are tested, then B or its
// target runs.
void executeLayer(FSMContext *context, ExprContext *exprContext, int depth, int entered, int runActions,
	int runEntries)
{
	FSMStateReference *layer = context->layers[depth];
	if (!resolves(layer->stateHandle)) {
		// A state that no longer resolves drops the whole stack, not just this layer. With the top
		// machine still loaded, its start state is pushed and nothing more runs at this level;
		// otherwise the stack stays empty and fsmExecuteEx returns 0 from then on.
		layersPopTo(context, 0);
		if (FSM *fsm = origFSM(context)) {
			ErrorOrAlert("FSM_STATE_DELETED", __FILE__, __LINE__,
				"You seem to have deleted or renamed a state that was in use,the current FSM will be reset to the "
				"FSM's start stateplease notify a programmer if this isn't the case");
			eaPush(&context->layers, layerCreate(fsm, startStateOf(fsm)));
		} else {
			ErrorOrAlert("FSM_DELETED", __FILE__, __LINE__,
				"You seem to have deleted an FSM that was in use, whatever was using theFSM might not function "
				"properly anymore, please notify a programmer ifthis isn't the case");
		}
		// The old tracker's exit queue is not run on this path.
		context->oldTracker = NULL;
		return;
	}
	FSMState *state = (FSMState *)layer->stateHandle;
	// Consumed by the outermost layer: the first execution enters the state without testing its
	// transitions.
	if (context->initialState) {
		context->initialState = 0;
		entered = 1;
	} else if (!entered && evaluateTransitions(context, exprContext, depth, state)) {
		entered = 1;
		// The old layer was destroyed when the transition fired, so the state must be read again
		// from the stack.
		state = (FSMState *)context->layers[depth]->stateHandle;
	}
	if (depth < eaSize(&context->layers) - 1) {
		executeLayer(context, exprContext, depth + 1, entered, runActions, runEntries);
		return;
	}
	runState(context, exprContext, depth, state, entered, runActions, runEntries);
}

} // namespace

// ---- Contexts ------------------------------------------------------------------------

FSMContext *fsmContextCreate(FSM *fsm)
{
	if (!fsm)
		return NULL;
	FSMContext *context = (FSMContext *)StructCreate(parse_FSMContext);
	context->initialState = 1;
	context->debugTransition = context->debugTransitionLevel = -1;
	context->timeElapsed = 1;
	context->timer = 0;
	RefSystem_SetHandleFromReferent("FSM", fsm, &context->origFSM, "fsmContextCreate");
	eaPush(&context->layers, layerCreate(fsm, startStateOf(fsm)));
	context->trackers = stashTableCreateWithStringKeys(4, StashDefault);
	// Goes backwards so that, when two overrides name the same path, the one listed first is
	// applied last. Trackers made here have lastRunTime 0, so OnFirstEntry still runs when the
	// state is reached.
	for (int i = eaSize(&fsm->overrides) - 1; i >= 0; i--) {
		FSMOverrideMapping *o = fsm->overrides[i];
		FSMStateTrackerEntry *tracker = fsmContextFindTracker(context, o->StatePath);
		if (!tracker)
			tracker = fsmContextAddTracker(context, o->StatePath);
		RefSystem_SetHandleFromStringWithReason("FSM", o->SubFSMOverride, &tracker->subFSMOverride,
			"fsmContextCreate");
		if (!resolves(tracker->subFSMOverride)) {
			ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "Invalid sub fsm override %s",
				o->SubFSMOverride ? o->SubFSMOverride : "");
			// After the report the handle is removed, so the state uses its own SubFSM.
			RefSystem_RemoveHandleWithReason(&tracker->subFSMOverride, "fsmContextCreate");
		}
	}
	return context;
}

// An unknown name is reported even if the fallback then succeeds; a null name goes to the fallback
// without an error.
FSMContext *fsmContextCreateByName(const char *name, const char *fallbackName)
{
	PERFINFO_AUTO_START("fsmContextCreateByName");
	FSMContext *context = NULL;
	if (name) {
		if (FSM *fsm = fsmFind(name))
			context = fsmContextCreate(fsm);
		else
			Errorf(1, __FILE__, __LINE__, "Unknown state machine '%s'", name);
	}
	if (!context && fallbackName)
		if (FSM *fsm = fsmFind(fallbackName))
			context = fsmContextCreate(fsm);
	PERFINFO_AUTO_STOP();
	return context;
}

void fsmContextDestroy(FSMContext *context)
{
	if (!context)
		return;
	// Pending commands run first, while the layers, trackers and machine handle still exist.
	if (context->commandQueue) {
		CommandQueue_ExecuteAllCommands(context->commandQueue);
		CommandQueue_Destroy(context->commandQueue);
		context->commandQueue = NULL;
	}
	RefSystem_RemoveHandleWithReason(&context->origFSM, "fsmContextDestroy");
	layersPopTo(context, 0);
	eaDestroy(&context->layers);
	stashTableClearEx(context->trackers, NULL, trackerDestroy);
	stashTableDestroy(context->trackers);
	context->trackers = NULL;
	StructDestroy(parse_FSMContext, context);
}

int fsmExecuteEx(FSMContext *context, ExprContext *exprContext, int runActions, int runEntries)
{
	if (!HK_DEVCHECK(context, "fsmContext", "Can't use fsmExecute without a context!"))
		return 0;
	if (!eaSize(&context->layers))
		return 0;
	PERFINFO_AUTO_START("fsmExecuteEx");
	exprContextSetFSMContext(exprContext, context);
	context->changedState = 0;
	// Must be saved before executeLayer, which overwrites curTracker.
	context->oldTracker = context->curTracker;
	executeLayer(context, exprContext, 0, 0, runActions, runEntries);
	context->timer += context->timeElapsed;
	PERFINFO_AUTO_STOP();
	return context->changedState;
}

// With inner layers present, state is ignored and the next layer executes. Unlike fsmExecuteEx,
// this neither resets changedState nor advances timer.
void fsmRunState(FSMContext *context, ExprContext *exprContext, int depth, FSMState *state, int entered,
	int runActions, int runEntries)
{
	if (!context || depth < 0 || depth >= eaSize(&context->layers))
		return;
	if (depth < eaSize(&context->layers) - 1) {
		executeLayer(context, exprContext, depth + 1, entered, runActions, runEntries);
		return;
	}
	runState(context, exprContext, depth, state, entered, runActions, runEntries);
}

int fsmContextSwitchToState(FSMContext *context, const char *stateName)
{
	if (!context)
		return 0;
	FSM *fsm = origFSM(context);
	if (!fsm) {
		const char *name = RefSystem_StringFromHandle(&context->origFSM);
		Errorf(1, __FILE__, __LINE__, "Original FSM not found: %s", name ? name : "(null)");
		return 0;
	}
	// The new layer is made and checked before the old ones go, so a wrong name leaves the context
	// as it was. stateName is the short name, without the machine prefix.
	FSMStateReference *layer = layerCreate(fsm, fullName(fsm->name, stateName));
	if (!resolves(layer->stateHandle)) {
		ErrorFilenamef(__FILE__, __LINE__, fsm->fileName, "FSM %s has no state named %s in it", fsm->name,
			stateName ? stateName : "");
		layerDestroy(layer);
		return 0;
	}
	layersPopTo(context, 0);
	eaPush(&context->layers, layer);
	// Makes the next execution enter the state without testing transitions first; runState then
	// runs the last state's exit queue if the tracker differs.
	context->initialState = 1;
	return 1;
}

void fsmContextSetFuncTables(FSMContext *context, ExprFuncTable *actionFuncs, ExprFuncTable *onEntryFuncs,
	ExprFuncTable *onFirstEntryFuncs, ExprFuncTable *transitionFuncs, ExprFuncTable *transitionActionFuncs)
{
	if (!context)
		return;
	// The tables are stored by pointer and are not freed with the context. fsmContextCreate does
	// not fill them.
	context->funcTables[FSM_FUNCS_ACTION] = actionFuncs;
	context->funcTables[FSM_FUNCS_ONENTRY] = onEntryFuncs;
	context->funcTables[FSM_FUNCS_ONFIRSTENTRY] = onFirstEntryFuncs;
	context->funcTables[FSM_FUNCS_TRANSITION] = transitionFuncs;
	context->funcTables[FSM_FUNCS_TRANSITIONACTION] = transitionActionFuncs;
}

ExprFuncTable *fsmGetFuncTable(const FSMContext *context, int slot)
{
	if (!context)
		return NULL;
	// Slots 1 to 4 read their own table; anything else, such as -1 or 7, reads the Action table.
	return context->funcTables[slot >= 1 && slot < FSM_FUNCS_COUNT ? slot : 0];
}

void fsmContextSetDoFlavorExpr(FSMContext *context)
{
	if (context)
		context->doFlavorExpr = 1;
}

void fsmSetLocalDataDestroyCallback(FSMLocalDataDestroyCB callback) { sLocalDataDestroy = callback; }
void fsmSetTimeCallback(FSMTimeCB callback) { sTimeCB = callback; }

// Without a context or machine the output handle is cleared, so it never keeps an earlier machine.
void fsmCopyCurrentFSMHandle(const FSMContext *context, RefHandle *handle)
{
	if (!handle)
		return;
	if (context && context->origFSM)
		RefSystem_CopyHandleWithReason(handle, &context->origFSM, "fsmCopyCurrentFSMHandle");
	else
		RefSystem_RemoveHandleWithReason(handle, "fsmCopyCurrentFSMHandle");
}

const char *fsmContextGetCurrentStateName(const FSMContext *context)
{
	int n = context ? eaSize(&context->layers) : 0;
	if (!n || !resolves(context->layers[n - 1]->stateHandle))
		return NULL;
	// This is the short name; the full "machine:state" form is in the layer's stateName.
	return ((FSMState *)context->layers[n - 1]->stateHandle)->name;
}

const char *fsmContextGetLayerFSMName(FSMStateReference *const *layers, int index)
{
	if (!layers || index < 0 || index >= eaSize(&layers))
		return NULL;
	return layers[index]->fsmName;
}

// Joins the full state names from the outermost layer to depth: "a:x" at depth 0, "a:x,b:y" at
// depth 1. This is the tracker key, so the same state under another parent has its own tracker.
// Caching is valid because layers are removed only from the inner end, so those outside a layer
// don't change while it exists.
const char *fsmContextGetLayerPath(FSMContext *context, int depth)
{
	if (!context || depth < 0 || depth >= eaSize(&context->layers))
		return NULL;
	FSMStateReference *layer = context->layers[depth];
	if (layer->path)
		return layer->path;
	estrClear(&sPath);
	for (int i = 0; i <= depth; i++) {
		if (i)
			estrConcatChar(&sPath, ',', 1);
		estrAppend2(&sPath, context->layers[i]->stateName ? context->layers[i]->stateName : "");
	}
	layer->path = allocAddCaseSensitiveString(sPath);
	return layer->path;
}

const char *fsmContextGetCurrentPath(FSMContext *context)
{
	// With no layers the index is -1, which the range check turns into null.
	return context ? fsmContextGetLayerPath(context, eaSize(&context->layers) - 1) : NULL;
}

FSMStateTrackerEntry *fsmContextAddTracker(FSMContext *context, const char *path)
{
	if (!context || !path)
		return NULL;
	FSMStateTrackerEntry *tracker = (FSMStateTrackerEntry *)StructCreate(parse_FSMStateTrackerEntry);
	tracker->statePath = allocAddCaseSensitiveString(path);
	// Existing entries are not overwritten: for a path already present, the new tracker is
	// destroyed and the existing one returned, keeping one tracker per path.
	if (!stashAddPointer(context->trackers, tracker->statePath, tracker, false)) {
		trackerDestroy(tracker);
		return fsmContextFindTracker(context, path);
	}
	return tracker;
}

FSMStateTrackerEntry *fsmContextFindTracker(const FSMContext *context, const char *path)
{
	void *found = NULL;
	if (context && path && stashFindPointer(context->trackers, path, &found))
		return (FSMStateTrackerEntry *)found;
	return NULL;
}

void fsmStateTrackerRunExitQueue(FSMStateTrackerEntry *tracker)
{
	if (!tracker || !tracker->exitQueue)
		return;
	CommandQueue *queue = tracker->exitQueue;
	// Detached before running, so a command that comes back to this tracker can't run or free the
	// same queue twice.
	tracker->exitQueue = NULL;
	CommandQueue_ExecuteAllCommands(queue);
	CommandQueue_Destroy(queue);
}

void fsmContextRunExitQueues(FSMContext *context)
{
	// Runs from the innermost layer outwards. A null context starts at -1 and does nothing. No
	// local data is pushed, as there is no expression context here.
	for (int d = context ? eaSize(&context->layers) - 1 : -1; d >= 0; d--)
		fsmStateTrackerRunExitQueue(fsmContextFindTracker(context, fsmContextGetLayerPath(context, d)));
}

// Frees the queues of the current layers without running their commands; trackers of paths not on
// the stack are left alone.
void fsmContextDiscardExitQueues(FSMContext *context)
{
	for (int d = context ? eaSize(&context->layers) - 1 : -1; d >= 0; d--) {
		FSMStateTrackerEntry *tracker = fsmContextFindTracker(context, fsmContextGetLayerPath(context, d));
		if (tracker && tracker->exitQueue) {
			CommandQueue_Destroy(tracker->exitQueue);
			tracker->exitQueue = NULL;
		}
	}
}
