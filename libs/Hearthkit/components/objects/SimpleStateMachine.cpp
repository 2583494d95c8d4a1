// Simple state machines: see SimpleStateMachine.h.
#include "SimpleStateMachine.h"

#include <stddef.h>
#include <string.h>

#include "ResourceInfo.h"
#include "SimpleStateMachine_h_ast.h"
#include "earray.h"
#include "faststring.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"

// Runs state machines: a type holds numbered states with callbacks, and its instances move between
// those states. A request is stored as the pending state and then carried out by processPending,
// at once or, when made while inCallback is set, after that callback returns or on a later tick.
// Destruction during such a callback is likewise only flagged, and whoever ran the callback
// completes it. Handles watch an instance, may outlive it, and refuse a request once the instance
// has left the state they recorded. The pools made at start-up must exist before the first
// instance or handle.
AUTO_MEMBUDGET("EngineMisc");

// Types in creation order. ssmTypeCreate does not look for an existing name, and ssmTypeFind
// searches from the front, so of two types with one name the first created is found.
SSMType **gSimpleStateMachineTypes;

static MemoryPool *memPoolSSMInstance, *memPoolSSMInstanceHandle;

// A caller's broken contract: reported, and the operation is abandoned.
#define SSM_PRECONDITION(cond, text) HK_CHECK(cond, text, "Failed precondition: " text)
// Evaluates its argument up to three times, so pass no expression with side effects.
#define EMPTY_TO_NULL(s) ((s) && *(s) ? (s) : nullptr)

// ---- Types ---------------------------------------------------------------------

SSMType *ssmTypeCreate(const char *name, uint32_t flags, ParseTable *userDataTPI)
{
	if (!SSM_PRECONDITION(EMPTY_TO_NULL(name) != NULL, "EMPTY_TO_NULL(name) != NULL"))
		return nullptr;
	SSMType *type = (SSMType *)hkCalloc(1, sizeof(SSMType));
	type->name = strdup(name);
	type->flags = flags;
	type->userDataTPI = userDataTPI;
	eaSetCapacity(&type->states, 32);
	// The list links live inside the instance record, and the list reaches them through this
	// offset. It must be set before the first instance is added.
	type->runningList.offset = offsetof(SSMInstance, Running_prev);
	eaPush(&gSimpleStateMachineTypes, type);
	return type;
}

void ssmTypeSetCallbacks(SSMType *type, SSMStateCallback onEnterBefore, SSMStateCallback onEnterAfter,
	SSMStateCallback onTickBefore, SSMStateCallback onTickAfter, SSMStateCallback onExitBefore,
	SSMStateCallback onExitAfter)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return;
	type->onEnterBefore = onEnterBefore;
	type->onEnterAfter = onEnterAfter;
	type->onTickBefore = onTickBefore;
	type->onTickAfter = onTickAfter;
	type->onExitBefore = onExitBefore;
	type->onExitAfter = onExitAfter;
}

void ssmTypeSetInstanceCallbacks(SSMType *type, SSMInstanceCallback onInstanceCreate,
	SSMInstanceCallback onInstanceDestroy)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return;
	type->onInstanceCreate = onInstanceCreate;
	type->onInstanceDestroy = onInstanceDestroy;
}

// Returns the number the state was stored under, or SSM_STATE_NONE when refused. A number may lie
// past the end of the table or fill an empty slot, but a state already defined is not replaced.
// Slots can therefore be null, and code that walks the table must test for that.
int ssmTypeAddState(SSMType *type, int state, const char *stateName, ParseTable *stateDataTPI, SSMStateCallback onEnter,
	SSMStateCallback onTick, SSMStateCallback onExit)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return SSM_STATE_NONE;
	if (!SSM_PRECONDITION(EMPTY_TO_NULL(stateName) != NULL, "EMPTY_TO_NULL(stateName) != NULL"))
		return SSM_STATE_NONE;
	// The automatic number is the table's size: with slots 0 to 2 present the new state becomes 3.
	// Holes lower down are not filled.
	if (state == SSM_STATE_AUTO)
		state = eaSize(&type->states);
	// clang-format off
	if (!SSM_PRECONDITION(state >= eaSize(&type->states) || (state >= 0 && type->states[state] == NULL),
			"state >= eaSize(&type->states) || (state >= 0 && type->states[state] == NULL)"))
		return SSM_STATE_NONE;
	// clang-format on
	SSMStateType *st = (SSMStateType *)hkCalloc(1, sizeof(SSMStateType));
	st->name = strdup(stateName);
	st->stateDataTPI = stateDataTPI;
	st->onEnter = onEnter;
	st->onTick = onTick;
	st->onExit = onExit;
	eaSet(&type->states, st, state);
	return state;
}

// Adds a table of rows in order. A row without a name takes the one stateNames gives for its
// number; a row that still has none is reported and skipped, and the rows after it are added all
// the same.
void ssmTypeAddStates(SSMType *type, const SSMStateDef *rows, int count, const StaticDefine *stateNames)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return;
	for (int i = 0; i < count; i++) {
		const SSMStateDef *row = &rows[i];
		const char *name = row->name;
		if (!name && stateNames)
			name = StaticDefineIntRevLookup(stateNames, row->state);
		if (!HK_CHECK(EMPTY_TO_NULL(name) != NULL, "EMPTY_TO_NULL(stateName) != NULL", NULL))
			continue;
		ssmTypeAddState(type, row->state, name, row->stateDataTPI, row->onEnter, row->onTick, row->onExit);
	}
}

SSMType *ssmTypeFind(const char *name)
{
	if (!SSM_PRECONDITION(EMPTY_TO_NULL(name) != NULL, "EMPTY_TO_NULL(name) != NULL"))
		return nullptr;
	for (int i = 0; i < eaSize(&gSimpleStateMachineTypes); i++)
		if (!strcmp(gSimpleStateMachineTypes[i]->name, name))
			return gSimpleStateMachineTypes[i];
	return nullptr;
}

// Exact, case-sensitive comparison. Empty slots are stepped over, and SSM_STATE_NONE means not
// found as well as a refused argument.
int ssmTypeFindState(SSMType *type, const char *stateName)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return SSM_STATE_NONE;
	if (!SSM_PRECONDITION(EMPTY_TO_NULL(stateName) != NULL, "EMPTY_TO_NULL(stateName) != NULL"))
		return SSM_STATE_NONE;
	for (int i = 0; i < eaSize(&type->states); i++)
		if (type->states[i] && !strcmp(type->states[i]->name, stateName))
			return i;
	return SSM_STATE_NONE;
}

// The string belongs to the type and must not be freed by the caller.
const char *ssmTypeGetStateName(SSMType *type, int state)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return nullptr;
	if (state == SSM_STATE_NONE)
		return "NONE";
	// clang-format off
	if (!SSM_PRECONDITION(state >= 0 && state < eaSize(&type->states) && type->states[state] != NULL,
			"state >= 0 && state < eaSize(&type->states) && type->states[state] != NULL"))
		return nullptr;
	// clang-format on
	return type->states[state]->name;
}

const char *ssmTypeGetName(SSMType *type)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return nullptr;
	return type->name;
}

// Counts slots, empty ones included, so this is the upper bound for state numbers and not the
// number of defined states.
int ssmTypeGetNumStates(SSMType *type)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return 0;
	return eaSize(&type->states);
}

// The successor of an instance in a walk of the Running list from its head;
// null at the end.
static SSMInstance *runningNext(SSMType *type, SSMInstance *instance)
{
	// The list is circular: the last instance links back to the head, and a lone instance links to
	// itself. Both cases mean the end of the walk.
	SSMInstance *next = instance->Running_next;
	return next == instance || next == type->runningList.head ? nullptr : next;
}

// Ticks the running instances from head to tail. An instance started during the pass joins at the
// tail: with A and B running, one started by A's tick is still reached in this pass, while one
// started by B's tick waits for the next, because B's successor was already read as null.
void ssmTypeTickAll(SSMType *type)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return;
	// The successor is kept on the type, so that a tick that stops or
	// destroys it moves the walk on instead of leaving it on a freed record.
	SSMInstance *outer = type->tickAllNext;
	SSMInstance *instance = (SSMInstance *)type->runningList.head;
	while (instance) {
		// Must be read before the tick, since the tick may free the instance together with its
		// links.
		type->tickAllNext = runningNext(type, instance);
		ssmInstanceTick(instance);
		instance = type->tickAllNext;
	}
	type->tickAllNext = outer;
}

// Takes the instance off its type's Running list.
static void unlinkRunning(SSMInstance *instance)
{
	SSMType *type = instance->type;
	// Must happen before the removal, while the instance's links still lead to its successor.
	if (type->tickAllNext == instance)
		type->tickAllNext = runningNext(type, instance);
	embeddedListRemove(&type->runningList, instance);
	instance->isRunning = 0;
}

// ---- Instance internals --------------------------------------------------------

static bool realState(SSMType *type, int state)
{
	// Guards table look-ups against SSM_STATE_NONE, numbers past the end and empty slots.
	return state >= 0 && state < eaSize(&type->states) && type->states[state];
}

// Frees a data block of a state through the state's table (or plainly).
static void releaseStateData(SSMInstance *instance, void **data, int state)
{
	if (!*data)
		return;
	// The state must be the one the block was made for, because its table decides how the block is
	// released. A block of a state without a table goes to hkFree and so must come from the
	// matching allocator.
	SSMStateType *stateType = realState(instance->type, state) ? instance->type->states[state] : nullptr;
	if (HK_CHECK(stateType != NULL, "stateType != ((void *)0)", NULL)) {
		if (stateType->stateDataTPI)
			StructDestroyVoid(stateType->stateDataTPI, *data);
		else
			hkFree(*data);
	}
	*data = nullptr;
}

// Replaces the pending request and takes over the data block. At most one request is pending, so a
// later one discards the earlier one along with its data.
static void storePending(SSMInstance *instance, int state, void *data)
{
	// The old block is released under the old nextState, so this has to come before nextState is
	// overwritten below.
	if (data != instance->nextStateData)
		releaseStateData(instance, &instance->nextStateData, instance->nextState);
	if (!HK_CHECK(instance->nextStateData == NULL, "instance->nextStateData == ((void *)0)", NULL))
		return;
	instance->nextState = state;
	instance->nextStateData = data;
}

// The one place that changes currState after creation, which keeps numInstances of a state equal
// to the number of instances now in it. SSM_STATE_NONE is not counted anywhere.
static void setCurrState(SSMInstance *instance, int state)
{
	if (realState(instance->type, instance->currState))
		instance->type->states[instance->currState]->numInstances--;
	instance->currState = state;
	if (realState(instance->type, state))
		instance->type->states[state]->numInstances++;
}

static void callState(SSMInstance *instance, SSMStateCallback cb)
{
	if (cb)
		cb(instance, instance->userData, instance->stateData);
}

static SSMInstanceHandle *nextHandle(SSMInstance *instance, SSMInstanceHandle *handle)
{
	return handle->All_next == instance->handleList.head ? nullptr : handle->All_next;
}

// Leaves the current state and enters the pending one: exit callbacks, release of the old data,
// new data, enter callbacks, then the handles. Around each state callback the type's own Before
// and After callbacks run. Requests and destruction asked for meanwhile are only recorded, because
// inCallback is set.
static void oneTransition(SSMInstance *instance)
{
	// clang-format off
	if (!SSM_PRECONDITION(instance->nextState != instance->currState, "instance->nextState != instance->currState"))
		return;
	// clang-format on
	SSMType *type = instance->type;
	int old = instance->currState;
	SSMStateType *oldType = realState(type, old) ? type->states[old] : nullptr;
	if (old != SSM_STATE_NONE) {
		instance->inCallback = 1;
		callState(instance, type->onExitBefore);
		if (oldType)
			callState(instance, oldType->onExit);
		callState(instance, type->onExitAfter);
		instance->inCallback = 0;
	}
	// Released after the exit callbacks, which still receive the data, and before new data is
	// stored in the same field.
	releaseStateData(instance, &instance->stateData, old);
	// A dying instance enters nothing. Going to SSM_STATE_NONE here also keeps destroyInstance
	// from running the exit callbacks a second time, and the handles hear of the destruction
	// instead of a state change.
	if (instance->isDestroying) {
		storePending(instance, SSM_STATE_NONE, nullptr);
		setCurrState(instance, SSM_STATE_NONE);
		return;
	}
	// Read again after the exit callbacks, so a request made by them wins: on the way from 1 to 2,
	// an onExit that asks for 4 makes the instance enter 4, and 2 is not entered.
	setCurrState(instance, instance->nextState);
	int now = instance->currState;
	if (realState(type, now)) {
		// Ownership of the pending block moves to stateData. Without one, a state with a table
		// gets a fresh structure, and a state without a table starts with null.
		if (instance->nextStateData) {
			instance->stateData = instance->nextStateData;
			instance->nextStateData = nullptr;
		} else if (type->states[now]->stateDataTPI) {
			instance->stateData = StructCreate(type->states[now]->stateDataTPI);
		}
	}
	if (now != SSM_STATE_NONE) {
		instance->inCallback = 1;
		callState(instance, type->onEnterBefore);
		if (realState(type, now))
			callState(instance, type->states[now]->onEnter);
		callState(instance, type->onEnterAfter);
		instance->inCallback = 0;
	}
	// Set only after the enter callbacks, so they can still see where the instance came from:
	// going from 2 to 3, they read previous 2 and current 3. The handle callbacks below already
	// read 3 for both.
	instance->prevState = instance->currState;
	SSMInstanceHandle *handle = (SSMInstanceHandle *)instance->handleList.head;
	while (handle) {
		// Fetched first, because the callback may destroy its own handle.
		SSMInstanceHandle *next = nextHandle(instance, handle);
		if (handle->callback) {
			instance->inCallback = 1;
			handle->callback(SSM_HANDLE_STATE_CHANGED, handle, instance);
			instance->inCallback = 0;
		}
		// clang-format off
		if (!HK_CHECK(next == NULL || next->All_prev != NULL,
				"nextHandle == ((void *)0) || ((nextHandle)->All_prev != ((void *)0))", NULL))
			break;
		// clang-format on
		handle = next;
	}
}

static void destroyInstance(SSMInstance *instance);

// Performs the pending transitions (one without SSM_TYPE_CHAIN_TRANSITIONS);
// false when that destroyed the instance.
static bool processPending(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(!instance->inCallback, "!instance->inCallback"))
		return true;
	// With SSM_TYPE_CHAIN_TRANSITIONS, a request made while entering is carried out right away, so
	// the loop ends only when a transition leaves no new request. Without the flag that request
	// waits for the next tick or the next call that performs transitions.
	while (instance->nextState != instance->currState) {
		oneTransition(instance);
		if (instance->isDestroying) {
			destroyInstance(instance);
			return false;
		}
		if (!(instance->type->flags & SSM_TYPE_CHAIN_TRANSITIONS))
			break;
	}
	return true;
}

static void releaseUserData(SSMType *type, void *userData)
{
	if (type->userDataTPI)
		StructDestroyVoid(type->userDataTPI, userData);
	else
		hkFree(userData);
}

// Final teardown, entered with isDestroying set and no callback running. The order matters: the
// state is exited first, then the handles are told, then onInstanceDestroy runs, and user data is
// released only after these callbacks have had it.
static void destroyInstance(SSMInstance *instance)
{
	SSMType *type = instance->type;
	// Data still pending (a request made from a callback) goes too.
	storePending(instance, SSM_STATE_NONE, nullptr);
	if (instance->currState != SSM_STATE_NONE)
		oneTransition(instance);
	// Takes the head anew each time, so a callback may destroy its own or other handles. The
	// handle is unlinked and its instance cleared beforehand, so ssmHandleDestroy does not touch
	// the list again. The handle itself is not freed here; its holder still has to destroy it.
	while (instance->handleList.head) {
		SSMInstanceHandle *handle = (SSMInstanceHandle *)instance->handleList.head;
		embeddedListRemove(&instance->handleList, handle);
		handle->instance = nullptr;
		if (handle->callback) {
			instance->inCallback = 1;
			handle->callback(SSM_HANDLE_INSTANCE_DESTROYED, handle, instance);
			instance->inCallback = 0;
		}
	}
	if (type->onInstanceDestroy) {
		instance->inCallback = 1;
		type->onInstanceDestroy(instance, instance->userData);
		instance->inCallback = 0;
	}
	// clang-format off
	HK_CHECK(instance->stateData == NULL && instance->nextStateData == NULL,
		"instance->stateData == ((void *)0) && instance->nextStateData == ((void *)0)", NULL);
	// clang-format on
	if (instance->ownsUserData && instance->userData)
		releaseUserData(type, instance->userData);
	if (instance->isRunning) {
		// Done before the record is freed, so that a running ssmTypeTickAll that had this instance
		// as its successor moves past it.
		unlinkRunning(instance);
	}
	HK_CHECK(!(instance->Running_prev != NULL), "!((instance)->Running_prev != ((void *)0))", NULL);
	mpFree(memPoolSSMInstance, instance);
}

// A requested state: SSM_STATE_NONE, SSM_STATE_AUTO or a defined state.
static bool requestableState(SSMType *type, int state)
{
	// clang-format off
	return SSM_PRECONDITION(state < 0 || type->states[state] != NULL, "state < 0 || type->states[state] != NULL");
	// clang-format on
}

// ---- Instances -----------------------------------------------------------------

int ssmInstanceGetAutoState(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return SSM_STATE_NONE;
	// Takes the next defined state and does not wrap. With states 0, 1 and 3 defined, no state
	// leads to 0, 1 leads to 3, and 3 leads to SSM_STATE_NONE, so an automatic request in the last
	// state leaves the machine without a state.
	int from = instance->currState == SSM_STATE_NONE ? 0 : instance->currState + 1;
	for (int i = from < 0 ? 0 : from; i < eaSize(&instance->type->states); i++)
		if (instance->type->states[i])
			return i;
	return SSM_STATE_NONE;
}

// Returns null for refused arguments, and also when the creation callback or the callbacks of the
// first state ask for destruction; the instance is then already freed.
SSMInstance *ssmInstanceCreate(SSMType *type, int initialState, void *userData, bool ownsUserData)
{
	if (!SSM_PRECONDITION(type != NULL, "type != NULL"))
		return nullptr;
	// clang-format off
	if (!SSM_PRECONDITION(initialState == SSM_STATE_NONE || initialState == SSM_STATE_AUTO || (initialState >= 0 && initialState < eaSize(&type->states)),
			"initialState == SSM_STATE_NONE || initialState == SSM_STATE_AUTO || (initialState >= 0 && initialState < eaSize(&type->states))"))
		return nullptr;
	// clang-format on
	if (!requestableState(type, initialState))
		return nullptr;
	if (!HK_CHECK(memPoolSSMInstance, "memPoolSSMInstance", "Memory pool is not initialized."))
		return nullptr;
	SSMInstance *instance = (SSMInstance *)mpAlloc(memPoolSSMInstance);
	memset(instance, 0, sizeof(*instance));
	instance->type = type;
	instance->prevState = instance->currState = instance->nextState = SSM_STATE_NONE;
	instance->handleList.offset = offsetof(SSMInstanceHandle, All_prev);
	// User data made here from the type's table belongs to the instance whatever ownsUserData
	// says. Data passed in is released by the instance only when the caller gave it away.
	if (!userData && type->userDataTPI) {
		instance->userData = StructCreate(type->userDataTPI);
		instance->ownsUserData = 1;
	} else {
		instance->userData = userData;
		instance->ownsUserData = ownsUserData && userData;
	}
	// Linked before the creation callback, so that callback can already stop the instance.
	if (!(type->flags & SSM_TYPE_START_STOPPED)) {
		instance->isRunning = 1;
		embeddedListAddTail(&type->runningList, instance);
	}
	if (type->onInstanceCreate) {
		instance->inCallback = 1;
		type->onInstanceCreate(instance, instance->userData);
		instance->inCallback = 0;
	}
	// A destruction asked for by the creation callback completes here.
	if (instance->isDestroying) {
		destroyInstance(instance);
		return nullptr;
	}
	if (initialState == SSM_STATE_AUTO)
		initialState = ssmInstanceGetAutoState(instance);
	if (initialState != SSM_STATE_NONE) {
		// Replaces a request made by the creation callback. When the initial state is
		// SSM_STATE_NONE that request stays pending instead and is performed by a later tick.
		storePending(instance, initialState, nullptr);
		if (!processPending(instance))
			return nullptr;
	}
	return instance;
}

// Outside a callback the instance is freed before this returns. Inside one, the pointer stays
// valid until the callback has returned.
void ssmInstanceDestroy(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return;
	instance->isDestroying = 1;
	if (instance->inCallback)
		return; // whoever runs the callback completes it
	destroyInstance(instance);
}

// Returns false when the instance was destroyed, after which the caller must not use the pointer;
// null also gives false. A refused or stopped tick returns true because the instance still exists.
bool ssmInstanceTick(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return false;
	if (!SSM_PRECONDITION(!instance->inCallback, "!instance->inCallback"))
		return true;
	if (!SSM_PRECONDITION(!instance->isDestroying, "!instance->isDestroying"))
		return true;
	if (!instance->isRunning) {
		HK_CHECK(!(instance->Running_prev != NULL), "!((instance)->Running_prev != ((void *)0))", NULL);
		return true;
	}
	SSMType *type = instance->type;
	int state = instance->currState;
	// The tick callbacks are skipped while a transition is pending, and that transition is
	// performed instead. A request made by onTick is carried out at the end of this same call, so
	// the new state is entered now and gets its first onTick on the next tick.
	if (state == instance->nextState && realState(type, state)) {
		instance->inCallback = 1;
		callState(instance, type->onTickBefore);
		callState(instance, type->states[state]->onTick);
		callState(instance, type->onTickAfter);
		instance->inCallback = 0;
		// Checked after the three callbacks together: if onTickBefore asks for destruction, the
		// other two still run.
		if (instance->isDestroying) {
			destroyInstance(instance);
			return false;
		}
	}
	return processPending(instance);
}

// An accepted request takes ownership of stateData. Returns false only when performing the
// transition destroyed the instance; a refused request returns true. A stopped instance also
// changes state here, since only ticking depends on running.
bool ssmInstanceSetNextState(SSMInstance *instance, int state, void *stateData)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return true;
	// clang-format off
	if (!SSM_PRECONDITION(state >= SSM_STATE_NONE && state < eaSize(&instance->type->states),
			"state >= SSM_STATE_NONE && state < eaSize(&instance->type->states)"))
		return true;
	// Data needs a concrete state, because the state decides how the block is released.
	if (!SSM_PRECONDITION(state >= 0 || stateData == NULL, "state >= 0 || stateData == NULL"))
		return true;
	// clang-format on
	if (!requestableState(instance->type, state))
		return true;
	if (state == SSM_STATE_AUTO)
		state = ssmInstanceGetAutoState(instance);
	storePending(instance, state, stateData);
	if (state == instance->currState)
		return true; // any pending transition is cancelled
	if (instance->inCallback)
		return true; // performed by whoever runs the callback, or later
	return processPending(instance);
}

// For states without a table. A block can be set only where there is none, and null can always be
// set, which frees nothing and hands the old block back to the caller. To replace a block, fetch
// it, set null, then set the new one. A block still held when the state is left goes to hkFree.
void ssmInstanceSetStateData(SSMInstance *instance, void *stateData)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return;
	// clang-format off
	if (!SSM_PRECONDITION(instance->currState != SSM_STATE_NONE, "instance->currState != SSM_STATE_NONE"))
		return;
	if (!SSM_PRECONDITION(instance->type->states[instance->currState]->stateDataTPI == NULL,
			"instance->type->states[instance->currState]->stateDataTPI == NULL"))
		return;
	if (!SSM_PRECONDITION(instance->stateData == NULL || stateData == NULL, "instance->stateData == NULL || stateData == NULL"))
		return;
	// clang-format on
	instance->stateData = stateData;
}

void ssmInstanceStart(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return;
	if (instance->isRunning)
		return;
	embeddedListAddTail(&instance->type->runningList, instance);
	instance->isRunning = 1;
}

// Ends ticking only; the state, its data and the handles stay as they are.
void ssmInstanceStop(SSMInstance *instance)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return;
	if (!instance->isRunning)
		return;
	unlinkRunning(instance);
}

// On null the getters report the broken precondition and return the neutral value given as the
// last argument.
#define SSM_INSTANCE_GETTER(type, fn, expr, none) \
	type fn(SSMInstance *instance) \
	{ \
		if (!SSM_PRECONDITION(instance != NULL, "instance != NULL")) \
			return none; \
		return expr; \
	}

SSM_INSTANCE_GETTER(bool, ssmInstanceIsRunning, instance->isRunning != 0, false)
SSM_INSTANCE_GETTER(SSMType *, ssmInstanceGetType, instance->type, nullptr)
SSM_INSTANCE_GETTER(void *, ssmInstanceGetUserData, instance->userData, nullptr)
SSM_INSTANCE_GETTER(void *, ssmInstanceGetStateData, instance->stateData, nullptr)
SSM_INSTANCE_GETTER(int, ssmInstanceGetPrevState, instance->prevState, SSM_STATE_NONE)
SSM_INSTANCE_GETTER(int, ssmInstanceGetCurrState, instance->currState, SSM_STATE_NONE)
SSM_INSTANCE_GETTER(int, ssmInstanceGetNextState, instance->nextState, SSM_STATE_NONE)
SSM_INSTANCE_GETTER(const char *, ssmInstanceGetCurrStateName, ssmTypeGetStateName(instance->type, instance->currState),
	nullptr)
SSM_INSTANCE_GETTER(bool, ssmInstanceIsInCallback, instance->inCallback != 0, false)
SSM_INSTANCE_GETTER(bool, ssmInstanceIsDestroying, instance->isDestroying != 0, false)

// ---- Handles -------------------------------------------------------------------

SSMInstanceHandle *ssmHandleCreate(SSMInstance *instance, SSMHandleCallback callback)
{
	if (!SSM_PRECONDITION(instance != NULL, "instance != NULL"))
		return nullptr;
	if (!HK_CHECK(memPoolSSMInstanceHandle, "memPoolSSMInstanceHandle", "Memory pool is not initialized."))
		return nullptr;
	SSMInstanceHandle *handle = (SSMInstanceHandle *)mpAlloc(memPoolSSMInstanceHandle);
	memset(handle, 0, sizeof(*handle));
	handle->instance = instance;
	handle->callback = callback;
	// A snapshot that later transitions do not update. The handle goes stale when the instance
	// moves on, until ssmHandleSyncState or ssmHandleSetState records a new state.
	handle->state = instance->currState;
	handle->nextState = SSM_STATE_AUTO;
	embeddedListAddTail(&instance->handleList, handle);
	return handle;
}

// Borrowed data is merely forgotten, owned data is freed through its table or with hkFree.
// Clearing the table and the ownership mark as well keeps them from being applied to the next
// block.
static void releaseHandleData(SSMInstanceHandle *handle)
{
	if (handle->userData) {
		// clang-format off
		if (HK_CHECK(handle->ownsUserData || handle->userDataTPI == NULL,
				"handle->ownsUserData || handle->userDataTPI == ((void *)0)", NULL) && handle->ownsUserData) {
			// clang-format on
			if (handle->userDataTPI)
				StructDestroyVoid(handle->userDataTPI, handle->userData);
			else
				hkFree(handle->userData);
		}
	}
	handle->userData = nullptr;
	handle->userDataTPI = nullptr;
	handle->ownsUserData = 0;
}

void ssmHandleDestroy(SSMInstanceHandle *handle)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	if (handle->instance)
		embeddedListRemove(&handle->instance->handleList, handle);
	handle->instance = nullptr;
	releaseHandleData(handle);
	// Tells a function further up the stack that its handle is gone. The pointer is stored in the
	// handle, so it is used before the record is freed.
	if (handle->destroyedFlag)
		*handle->destroyedFlag = 1;
	if (!HK_CHECK(memPoolSSMInstanceHandle, "memPoolSSMInstanceHandle", "Memory pool is not initialized."))
		return;
	mpFree(memPoolSSMInstanceHandle, handle);
}

void ssmHandleSetUserData(SSMInstanceHandle *handle, void *userData, bool ownData)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	if (!SSM_PRECONDITION(!ownData || userData != NULL, "!ownData || userData != NULL"))
		return;
	// The old data is released before the new is stored, so the new block must not be one the
	// handle already owns.
	releaseHandleData(handle);
	handle->userData = userData;
	handle->ownsUserData = ownData;
}

void ssmHandleSetUserStruct(SSMInstanceHandle *handle, ParseTable *tpi, void *userData)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	if (!SSM_PRECONDITION(tpi != NULL && userData != NULL, "tpi != NULL && userData != NULL"))
		return;
	releaseHandleData(handle);
	handle->userDataTPI = tpi;
	handle->userData = userData;
	// Data set with a table always belongs to the handle and is released through that table.
	handle->ownsUserData = 1;
}

#define SSM_HANDLE_GETTER(type, fn, expr, none) \
	type fn(SSMInstanceHandle *handle) \
	{ \
		if (!SSM_PRECONDITION(handle != NULL, "handle != NULL")) \
			return none; \
		return expr; \
	}

SSM_HANDLE_GETTER(SSMInstance *, ssmHandleGetInstance, handle->instance, nullptr)
SSM_HANDLE_GETTER(void *, ssmHandleGetUserData, handle->userData, nullptr)
SSM_HANDLE_GETTER(int, ssmHandleGetState, handle->state, SSM_STATE_NONE)
SSM_HANDLE_GETTER(int, ssmHandleGetNextState, handle->nextState, SSM_STATE_AUTO)

void ssmHandleSetState(SSMInstanceHandle *handle, int state)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	if (!SSM_PRECONDITION(state == SSM_STATE_NONE || state >= 0, "state == SSM_STATE_NONE || state >= 0"))
		return;
	// Changes only what the handle records, not the instance. The number is checked against the
	// type's states no earlier than when it is requested.
	handle->state = state;
}

void ssmHandleSetNextState(SSMInstanceHandle *handle, int nextState)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	if (!SSM_PRECONDITION(nextState == SSM_STATE_AUTO || nextState >= 0,
			"nextState == SSM_STATE_AUTO || nextState >= 0"))
		return;
	handle->nextState = nextState;
}

void ssmHandleSyncState(SSMInstanceHandle *handle)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	handle->state = handle->instance ? handle->instance->currState : SSM_STATE_NONE;
}

bool ssmHandleIsStale(SSMInstanceHandle *handle)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return true;
	// A handle whose instance is gone counts as stale until it is synchronised, which records
	// SSM_STATE_NONE.
	if (!handle->instance)
		return handle->state != SSM_STATE_NONE;
	return handle->state != handle->instance->currState;
}

// Asks the instance to move to the handle's next state, provided it is still in the state the
// handle recorded. Returns false when refused or when the callback destroyed the handle. True
// means only that the request went through the handle, not that the state changed.
bool ssmHandleRequestTransition(SSMInstanceHandle *handle, void *stateData, void *userData)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return false;
	SSMInstance *instance = handle->instance;
	if (!instance || handle->state != instance->currState) {
		if (handle->callback)
			handle->callback(SSM_HANDLE_REQUEST_REFUSED, handle, instance);
		return false;
	}
	int seen = instance->currState;
	// Set before the callback, which can read the target and change it with ssmHandleSetState. It
	// also blocks repeats: a handle at 0 aiming for 3 records 3, and while the instance is still
	// in 0 a second request is refused.
	handle->state = handle->nextState == SSM_STATE_AUTO ? ssmInstanceGetAutoState(instance) : handle->nextState;
	if (handle->callback) {
		uint8_t localFlag = 0;
		// A flag already installed, as by requestAndDestroy, is shared and left in place, so the
		// outer function learns of the destruction too.
		bool ownFlag = !handle->destroyedFlag;
		if (ownFlag)
			handle->destroyedFlag = &localFlag;
		uint8_t *watched = handle->destroyedFlag;
		void *lent = userData;
		// State data is lent to the callback only when the handle holds no data of its own.
		// Explicit userData displaces what the handle held, which is freed if owned.
		if (!lent && !handle->userData)
			lent = stateData;
		if (lent)
			ssmHandleSetUserData(handle, lent, false);
		handle->callback(SSM_HANDLE_REQUEST, handle, instance);
		if (*watched)
			return false;
		if (ownFlag)
			handle->destroyedFlag = nullptr;
		// The loan ends here so that no pointer to the caller's data remains. Data the callback
		// itself put in its place is kept.
		if (lent && handle->userData == lent) {
			handle->userData = nullptr;
			handle->ownsUserData = 0;
		}
		instance = handle->instance;
		// The request callback runs without inCallback set, so it may have moved or destroyed the
		// instance. A transition already done or pending at this point stands, and the handle's
		// own request is dropped.
		if (!instance || instance->currState != seen || instance->nextState != seen)
			return true;
	}
	ssmInstanceSetNextState(instance, handle->state, stateData);
	return true;
}

void ssmHandleRequestCB(void *ignored, SSMInstanceHandle *handle)
{
	(void)ignored;
	ssmHandleRequestTransition(handle, nullptr, nullptr);
}

void ssmHandleRequestWithStateDataCB(void *stateData, SSMInstanceHandle *handle)
{
	ssmHandleRequestTransition(handle, stateData, nullptr);
}

void ssmHandleRequestWithUserDataCB(void *userData, SSMInstanceHandle *handle)
{
	ssmHandleRequestTransition(handle, nullptr, userData);
}

// Makes the request and then destroys the handle, even if the request was refused. The flag covers
// the whole request, including the state-change callbacks it sets off, so a handle destroyed along
// the way is not destroyed twice.
static void requestAndDestroy(SSMInstanceHandle *handle, void *stateData, void *userData)
{
	if (!SSM_PRECONDITION(handle != NULL, "handle != NULL"))
		return;
	uint8_t localFlag = 0;
	bool ownFlag = !handle->destroyedFlag;
	if (ownFlag)
		handle->destroyedFlag = &localFlag;
	uint8_t *watched = handle->destroyedFlag;
	ssmHandleRequestTransition(handle, stateData, userData);
	if (*watched)
		return;
	if (ownFlag)
		handle->destroyedFlag = nullptr;
	ssmHandleDestroy(handle);
}

void ssmHandleRequestAndDestroyCB(void *ignored, SSMInstanceHandle *handle)
{
	(void)ignored;
	requestAndDestroy(handle, nullptr, nullptr);
}

void ssmHandleRequestWithStateDataAndDestroyCB(void *stateData, SSMInstanceHandle *handle)
{
	requestAndDestroy(handle, stateData, nullptr);
}

void ssmHandleRequestWithUserDataAndDestroyCB(void *userData, SSMInstanceHandle *handle)
{
	requestAndDestroy(handle, nullptr, userData);
}

// ---- Start-up ------------------------------------------------------------------

static MemoryPool *zeroedPool(const char *name, uint32_t size)
{
	MemoryPool *pool = createMemoryPoolNamed(name);
	initMemoryPool(pool, size, 1024);
	mpSetMode(pool, 1); // zero-filled allocations
	memBudgetAddStructMappingIfNew(name, __FILE__);
	return pool;
}

void ssmStartupRegister(void)
{
	// Registers the address of the array variable, not its present value, so types created later
	// and a moved array are still seen.
	resRegisterDictionaryForEArray("SimpleStateMachines", "System", 0, (void ***)&gSimpleStateMachineTypes,
		parse_SSMType, __FILE__, __LINE__);
	// The test keeps a repeated call from replacing a pool that already has live records.
	if (!memPoolSSMInstance)
		memPoolSSMInstance = zeroedPool("SSMInstance", sizeof(SSMInstance));
	if (!memPoolSSMInstanceHandle)
		memPoolSSMInstanceHandle = zeroedPool("SSMInstanceHandle", sizeof(SSMInstanceHandle));
}
AUTO_RUN(ssmStartupRegister, 320);

MemoryPool *ssmInstancePool(void) { return memPoolSSMInstance; }

MemoryPool *ssmInstanceHandlePool(void) { return memPoolSSMInstanceHandle; }
