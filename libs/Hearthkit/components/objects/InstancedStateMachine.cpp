// Instanced state machines: see InstancedStateMachine.h.
#include "InstancedStateMachine.h"

#include <string.h>

#include "InstancedStateMachine_h_ast.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"

// Runs stacks of named states, one per pair of machine type and owner pointer. Types and their
// states are declared first through ISM_SetStateCallbacks; ISM_CreateMachine then attaches a
// machine to an owner with its first state still pending. Requests only rewrite the pending list;
// the next tick compares it with the current list, leaves, commits, enters, and then runs the
// frame callbacks. State records belong to the type and are shared by its machines, so the lists
// can be compared by pointer. A machine may be destroyed from its own callbacks, and its memory
// then lives until the tick ends.
AUTO_MEMBUDGET("EngineMisc");

// A type's handle is its position here plus one, and states follow the same scheme in
// AllStateList. Nothing below removes or reorders entries, which keeps handles valid.
StateMachineType **gInstancedStateMachineTypes;

typedef struct InstancedMachine {
	// Previous is the list before the latest commit and decides which states get enter callbacks.
	// Next holds the pending list and equals current when nothing was requested. The lists borrow
	// their states from the type.
	InstancedState **ppPrevStates, **ppCurrentStates, **ppNextStates;
	int currentStateDepth; // the state whose callback runs, -1 otherwise
	// False only while leave callbacks run, because the tick is then walking the pending list.
	bool transitionRequestsAllowed;
	bool bPrintTransitions;
	bool bTicking;        // inside ISM_TickInternal
	bool bDestroyPending; // destroyed from one of its own callbacks
	// Type and owner together identify the machine: owner is the key in the type's ownerTable.
	StateMachineType *type;
	void *owner;
	ISMDebugTextCB debugTextCB;
	uint32_t stateChangeTime;
} InstancedMachine;

// ---- Types and states ----------------------------------------------------------

static StateMachineType *findType(ISMHandleOrName type)
{
	if (!type) {
		assertmsg(0, "hHandle");
		return nullptr;
	}
	// Small values are handles: with three types, 2 gives index 1, while a larger value is read as
	// a string pointer. A number passed here must therefore be a handle that was already given
	// out.
	if ((uintptr_t)type <= (uintptr_t)eaSize(&gInstancedStateMachineTypes))
		return gInstancedStateMachineTypes[(intptr_t)type - 1];
	// Names are compared with regard to case, unlike those of the global state machine.
	for (int i = 0; i < eaSize(&gInstancedStateMachineTypes); i++)
		if (!strcmp(gInstancedStateMachineTypes[i]->stateMachineName, type))
			return gInstancedStateMachineTypes[i];
	return nullptr;
}

static InstancedState *findState(StateMachineType *type, ISMHandleOrName state)
{
	if (!state) {
		assertmsg(0, "hHandle");
		return nullptr;
	}
	// The same handle rule as in findType, but against this type's own states, so a state handle
	// has meaning only together with its type.
	if ((uintptr_t)state <= (uintptr_t)eaSize(&type->AllStateList))
		return type->AllStateList[(intptr_t)state - 1];
	for (int i = 0; i < eaSize(&type->AllStateList); i++)
		if (!strcmp(type->AllStateList[i]->stateName, state))
			return type->AllStateList[i];
	return nullptr;
}

static StateMachineType *findOrCreateType(ISMHandleOrName name)
{
	if (StateMachineType *t = findType(name))
		return t;
	// Null reaches this point after the assertion in findType; it must not go on to strlen.
	if (!name || (uintptr_t)name <= (uintptr_t)eaSize(&gInstancedStateMachineTypes))
		return nullptr;
	// The longest accepted name has 62 characters; one of 63 is refused.
	if (strlen(name) >= 64 - 1) {
		superassertf("strlen(pMachineName) < 64 - 1", "State name %s is too long", 0, __FILE__, __LINE__, name);
		return nullptr;
	}
	StateMachineType *t = (StateMachineType *)hkCalloc(1, sizeof(StateMachineType));
	strcpy(t->stateMachineName, name);
	t->ownerTable = stashTableCreateAddress(64);
	// The index from eaPush plus one keeps 0 free to mean "none" and matches the minus one in
	// findType.
	t->hHandle = eaPush(&gInstancedStateMachineTypes, t) + 1;
	return t;
}

static InstancedState *findOrCreateState(StateMachineType *type, ISMHandleOrName name)
{
	if (InstancedState *s = findState(type, name))
		return s;
	if (!name || (uintptr_t)name <= (uintptr_t)eaSize(&type->AllStateList))
		return nullptr;
	if (strlen(name) >= 64 - 1) {
		superassertf("strlen(pStateName) < 64 - 1", "State name %s is too long", 0, __FILE__, __LINE__, name);
		return nullptr;
	}
	InstancedState *s = (InstancedState *)hkCalloc(1, sizeof(InstancedState));
	strcpy(s->stateName, name);
	s->hHandle = eaPush(&type->AllStateList, s) + 1;
	return s;
}

// The first callback stored in a slot stays: a second one asserts and is dropped. A null callback
// leaves the slot alone, so the callbacks of a state can be set over several calls.
static void setSlot(StateMachineType *type, InstancedState *s, ISMStateCB *slot, ISMStateCB cb, const char *slotName)
{
	if (!cb)
		return;
	if (*slot) {
		superassertf("0", "State %s in machine %s already has %s", 0, __FILE__, __LINE__, s->stateName,
			type->stateMachineName, slotName);
		return;
	}
	*slot = cb;
}

int ISM_SetStateCallbacks(ISMHandleOrName type, ISMHandleOrName state, ISMStateCB enter, ISMStateCB beginFrame,
	ISMStateCB endFrame, ISMStateCB leave, int fromApp)
{
	// Both the type and the state are created on first mention, so a call with four null callbacks
	// simply declares the state.
	StateMachineType *t = findOrCreateType(type);
	InstancedState *s = t ? findOrCreateState(t, state) : nullptr;
	if (!s)
		return 0;
	// Library and application have separate slots, so both can hook the same state. Enter and
	// begin-frame run Lib before App; end-frame and leave run App before Lib.
	if (fromApp) {
		setSlot(t, s, &s->pEnterStateCB_FromApp, enter, "pEnterStateCB_FromApp");
		setSlot(t, s, &s->pBeginFrameCB_FromApp, beginFrame, "pBeginFrameCB_FromApp");
		setSlot(t, s, &s->pEndFrameCB_FromApp, endFrame, "pEndFrameCB_FromApp");
		setSlot(t, s, &s->pLeaveStateCB_FromApp, leave, "pLeaveStateCB_FromApp");
	} else {
		setSlot(t, s, &s->pEnterStateCB_FromLib, enter, "pEnterStateCB_FromLib");
		setSlot(t, s, &s->pBeginFrameCB_FromLib, beginFrame, "pBeginFrameCB_FromLib");
		setSlot(t, s, &s->pEndFrameCB_FromLib, endFrame, "pEndFrameCB_FromLib");
		setSlot(t, s, &s->pLeaveStateCB_FromLib, leave, "pLeaveStateCB_FromLib");
	}
	return s->hHandle;
}

void ISM_SetStateChangeCallback(const char *typeName, ISMStateChangeCB callback)
{
	// Unlike the state slots, this one is overwritten without an assertion, and null removes the
	// callback.
	if (StateMachineType *t = findOrCreateType(typeName))
		t->stateChangeCB = callback;
}

int ISM_GetTypeHandle(const char *typeName)
{
	// The null test comes first because findType asserts on null; here a null name just yields 0.
	StateMachineType *t = typeName ? findType(typeName) : nullptr;
	return t ? t->hHandle : 0;
}

int ISM_GetStateHandle(ISMHandleOrName type, const char *stateName)
{
	StateMachineType *t = findType(type);
	InstancedState *s = t && stateName ? findState(t, stateName) : nullptr;
	return s ? s->hHandle : 0;
}

// ---- Machines ------------------------------------------------------------------

static InstancedMachine *findMachine(StateMachineType *type, void *owner)
{
	void *m = nullptr;
	if (!type || !stashAddressFindPointer(type->ownerTable, owner, &m))
		return nullptr;
	return (InstancedMachine *)m;
}

static InstancedMachine *machineOf(ISMHandleOrName type, void *owner) { return findMachine(findType(type), owner); }

int ISM_CreateMachine(ISMHandleOrName type, void *owner, ISMHandleOrName firstState)
{
	// Nothing is created on demand here: an undeclared type or state gives 0, and so does an owner
	// that already has a machine of this type.
	StateMachineType *t = findType(type);
	InstancedState *s = t ? findState(t, firstState) : nullptr;
	if (!s || findMachine(t, owner))
		return 0;
	InstancedMachine *m = (InstancedMachine *)hkCalloc(1, sizeof(InstancedMachine));
	m->currentStateDepth = -1;
	m->transitionRequestsAllowed = true;
	m->type = t;
	m->owner = owner;
	// The first state is only pending. The first tick sees current empty and pending one long, and
	// so enters it without leaving anything.
	eaPush(&m->ppNextStates, s);
	stashAddressAddPointer(t->ownerTable, owner, m, false);
	return 1;
}

// Frees the lists but not the states in them. The machine must already be out of its type's
// ownerTable.
static void freeMachine(InstancedMachine *m)
{
	eaDestroy(&m->ppPrevStates);
	eaDestroy(&m->ppCurrentStates);
	eaDestroy(&m->ppNextStates);
	hkFree(m);
}

int ISM_DestroyMachine(ISMHandleOrName type, void *owner)
{
	StateMachineType *t = findType(type);
	InstancedMachine *m = findMachine(t, owner);
	if (!m)
		return 0;
	// Removed from the table first, so later lookups for this owner fail even while the tick is
	// still unwinding. No leave callbacks run on destruction.
	stashAddressRemovePointer(t->ownerTable, owner, nullptr);
	for (int i = 0; i < eaSize(&m->ppCurrentStates); i++)
		m->ppCurrentStates[i]->MachinesInState--;
	eaSetSize(&m->ppCurrentStates, 0);
	// The running tick still reads the machine after its callback returns, so freeing it here
	// would leave that tick with a dangling pointer.
	if (m->bTicking)
		m->bDestroyPending = true; // its tick stops and frees it
	else
		freeMachine(m);
	return 1;
}

// Replaces the contents of the string; A then B gives "/A/B".
static void fillStateString(char **estr, InstancedState *const *const *list)
{
	estrCopy2(estr, "");
	for (int i = 0; i < eaSize(list); i++)
		estrConcatf(estr, "/%s", (*list)[i]->stateName);
}

// Runs one callback of the state at index; false when the machine was
// destroyed by it.
static bool runCallback(InstancedMachine *m, int index, ISMStateCB cb, void *argument)
{
	if (!cb)
		return true;
	// The depth tells requests made inside the callback which state is calling. It stays set after
	// the return; tickInternal puts it back to -1.
	m->currentStateDepth = index;
	cb(m->type->hHandle, m->owner, argument);
	return !m->bDestroyPending;
}

// One frame: leave from the top down, commit the pending list, enter and begin from the root up,
// end from the top down. Once a callback destroys the machine, alive turns false and the remaining
// callbacks are skipped.
static void tickInternal(InstancedMachine *m, void *argument)
{
	if (!HK_CHECK(m, "pMachine", "State machine not found for tick"))
		return;
	// clang-format off
	if (!HK_CHECK(m->currentStateDepth == -1, "pMachine->currentStateDepth == -1",
			"State machine corruption, or recursive calls to GSM_Execute"))
		return;
	// clang-format on
	if (!eaSize(&m->ppCurrentStates) && !eaSize(&m->ppNextStates))
		return;
	m->bTicking = true;
	int cur = eaSize(&m->ppCurrentStates), next = eaSize(&m->ppNextStates);
	bool left = false, alive = true;
	// A pending list that merely grows, such as A/B to A/B/C, does not count as differing, since
	// nothing has to be left. The test on next also keeps the loop below inside the pending list.
	bool differs = next < cur;
	for (int i = 0; !differs && i < cur; i++)
		differs = m->ppNextStates[i] != m->ppCurrentStates[i];
	if (differs) {
		// Requests are refused while leaving, since a new pending list would invalidate next and
		// the choice of states already left.
		m->transitionRequestsAllowed = false;
		for (int i = cur - 1; alive && i >= 0; i--) {
			InstancedState *s = m->ppCurrentStates[i];
			// States are matched by position. Going from A/B/C to A/D/C leaves only B; C keeps its
			// position and gets neither leave nor enter callbacks.
			if (i < next && m->ppNextStates[i] == s)
				continue;
			left = true;
			alive = runCallback(m, i, s->pLeaveStateCB_FromApp, argument) &&
				runCallback(m, i, s->pLeaveStateCB_FromLib, argument);
		}
		m->transitionRequestsAllowed = true;
	}
	if (alive) {
		// True exactly when the two lists differ: either a state was left or the stack only grew.
		bool change = left || next > cur;
		// Printed before the commit, while the old and the new list both still exist.
		if (change && m->bPrintTransitions) {
			char *from = nullptr, *to = nullptr, *about = nullptr, *text = nullptr;
			fillStateString(&from, &m->ppCurrentStates);
			fillStateString(&to, &m->ppNextStates);
			if (m->debugTextCB)
				m->debugTextCB(m->owner, &about);
			else
				estrCopy2(&about, "(No CB)");
			estrPrintf(&text, "ISM %p transitioning from state %s to state %s.\n%s\n\n", (void *)m, from, to,
				about ? about : "");
			printf_timed("%s", text);
			log_printf(LOG_ISM, "%s", text);
			estrDestroy(&from);
			estrDestroy(&to);
			estrDestroy(&about);
			estrDestroy(&text);
		}
		// The state-change callback below runs outside any state, so a relative path requested
		// there starts from an empty stack.
		m->currentStateDepth = -1;
		// Counts drop for the whole old list here and rise for the whole new one after the copy,
		// so a state in both ends up unchanged.
		if (change)
			for (int i = 0; i < eaSize(&m->ppCurrentStates); i++)
				m->ppCurrentStates[i]->MachinesInState--;
		// Copied on every tick, even without a change. Otherwise previous would keep the list from
		// before the last change, and the enter callbacks would run again each frame.
		eaCopy(&m->ppPrevStates, &m->ppCurrentStates);
		eaCopy(&m->ppCurrentStates, &m->ppNextStates);
		if (change) {
			for (int i = 0; i < eaSize(&m->ppCurrentStates); i++)
				m->ppCurrentStates[i]->MachinesInState++;
			if (m->type->stateChangeCB) {
				char *full = nullptr;
				fillStateString(&full, &m->ppCurrentStates);
				m->type->stateChangeCB(m->owner, full);
				estrDestroy(&full);
				alive = !m->bDestroyPending;
			}
			// Set after the callback, which therefore still reads the time of the change before.
			m->stateChangeTime = timeSecondsSince2000();
		}
	}
	// Requests from the callbacks below touch only the pending list, so this count and the current
	// list hold for the rest of the frame. A state that asks to be switched away still gets its
	// begin and end callbacks.
	int n = eaSize(&m->ppCurrentStates);
	for (int i = 0; alive && i < n; i++) {
		InstancedState *s = m->ppCurrentStates[i];
		if (i < eaSize(&m->ppPrevStates) && m->ppPrevStates[i] == s)
			continue;
		alive = runCallback(m, i, s->pEnterStateCB_FromLib, argument) &&
			runCallback(m, i, s->pEnterStateCB_FromApp, argument);
	}
	for (int i = 0; alive && i < n; i++) {
		InstancedState *s = m->ppCurrentStates[i];
		alive = runCallback(m, i, s->pBeginFrameCB_FromLib, argument) &&
			runCallback(m, i, s->pBeginFrameCB_FromApp, argument);
	}
	for (int i = n - 1; alive && i >= 0; i--) {
		InstancedState *s = m->ppCurrentStates[i];
		alive =
			runCallback(m, i, s->pEndFrameCB_FromApp, argument) && runCallback(m, i, s->pEndFrameCB_FromLib, argument);
	}
	// The next tick asserts and does nothing unless the depth is back at -1.
	m->currentStateDepth = -1;
	m->bTicking = false;
	m->transitionRequestsAllowed = true;
	if (m->bDestroyPending)
		freeMachine(m);
}

void ISM_Tick(ISMHandleOrName type, void *owner, void *argument) { tickInternal(machineOf(type, owner), argument); }

void ISM_TickAll(ISMHandleOrName type, void *argument)
{
	StateMachineType *t = findType(type);
	if (!t)
		return;
	// The owners first: a tick may create or destroy machines of the type.
	void **owners = nullptr;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(t->ownerTable, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&owners, stashElementGetKey(e));
	// Each owner is looked up again, so machines destroyed earlier in the pass are skipped. A
	// machine created for an owner not in the list waits for the next call.
	for (int i = 0; i < eaSize(&owners); i++)
		if (InstancedMachine *m = findMachine(t, owners[i]))
			tickInternal(m, argument);
	eaDestroy(&owners);
}

// ---- Requests ------------------------------------------------------------------

static bool requestsAllowed(InstancedMachine *m)
{
	// clang-format off
	return HK_CHECK(m->transitionRequestsAllowed, "pMachine->transitionRequestsAllowed",
		"Can't request state changes during exit callbacks");
	// clang-format on
}

// Takes over the list and destroys it on both paths. A state may appear once only: with A/B
// current and B calling, "./A" would give A/B/A, so it is refused and the earlier pending list
// stays.
static void commitRequest(InstancedMachine *m, InstancedState ***list)
{
	for (int i = 0; i < eaSize(list); i++) {
		for (int j = 0; j < i; j++) {
			if ((*list)[i] == (*list)[j]) {
				assertmsgf(0, "ERROR in Global state machine... two occurences of state %s", (*list)[i]->stateName);
				eaDestroy(list);
				return;
			}
		}
	}
	eaCopy(&m->ppNextStates, list);
	eaDestroy(list);
}

static bool nextToken(const char *path, char *buf)
{
	const char *tok = tokenizeNextWithDelims(path, "/");
	if (!tok)
		return false;
	// The caller's buffer must hold 128 characters.
	fast_strcpy_s(buf, 128, tok);
	return true;
}

// The path into *list, which starts as the current states; false (after
// the assertion) on a bad path.
static bool walkPath(InstancedMachine *m, const char *path, InstancedState ***list)
{
	char tok[128];
	tokenizeNextWithDelims(nullptr, "/"); // a new walk, even over the text of the last one
	if (!nextToken(path, tok)) {
		superassert("pToken", "empty string passed into ISM_SwitchToState", 0, __FILE__, __LINE__);
		return false;
	}
	// With A/B/C current and B calling, depth is 1: "../D" gives A/D, "./D" gives A/B/D and "/D"
	// gives D alone. Outside callbacks depth is -1, so ".." and "." both start from nothing.
	int depth = m->currentStateDepth;
	bool needSeparator = true;
	if (!strcmp(tok, "/")) {
		eaSetSize(list, 0);
		// The leading "/" is itself the separator, so a name may follow at once. A path of only
		// "/" ends there and requests an empty stack.
		needSeparator = false;
	} else if (!strcmp(tok, "..")) {
		eaSetSize(list, depth < 0 ? 0 : depth);
	} else if (!strcmp(tok, ".")) {
		eaSetSize(list, depth + 1);
	} else {
		InstancedState *s = findState(m->type, tok);
		if (!s) {
			superassertf("pNewState", "Unknown state %s requested in ISM_SwitchToState", 0, __FILE__, __LINE__, tok);
			return false;
		}
		// The first name must be active already, because it marks where to cut the stack; later
		// names only need to be declared.
		int at = eaFind(list, s);
		if (at < 0) {
			superassertf("0", "ISM_SwitchToState requested switch to non-active state %s", 0, __FILE__, __LINE__, tok);
			return false;
		}
		eaSetSize(list, at + 1);
	}
	for (;;) {
		if (needSeparator) {
			if (!nextToken(path, tok))
				return true;
			if (strcmp(tok, "/")) {
				superassertf("pToken", "String %s passed in to ISM_SwitchToState has syntax error", 0, __FILE__,
					__LINE__, path);
				return false;
			}
		}
		needSeparator = true;
		if (!nextToken(path, tok))
			return true; // a trailing "/"
		// Pops what the path has built so far, so "A/../D" ends as D when A is the root. A "."
		// after the start has no special meaning and is looked up as a state name.
		if (!strcmp(tok, "..")) {
			if (!eaSize(list)) {
				superassert("0", "ISM_SwitchToState has too many ..s", 0, __FILE__, __LINE__);
				return false;
			}
			eaSetSize(list, eaSize(list) - 1);
			continue;
		}
		InstancedState *s = findState(m->type, tok);
		if (!s) {
			superassertf("pNewState", "Unknown state %s requested in ISM_SwitchToState", 0, __FILE__, __LINE__, tok);
			return false;
		}
		eaPush(list, s);
	}
}

// Returns 0 only when there is no machine; a refused or malformed request still returns 1.
int ISM_SwitchToState(ISMHandleOrName type, void *owner, const char *path)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	if (!requestsAllowed(m))
		return 1;
	InstancedState **list = nullptr;
	// Starts from the current list, not the pending one, so the last accepted request before a
	// tick wins. Working on a copy keeps a bad path from disturbing the pending list.
	eaCopy(&list, &m->ppCurrentStates);
	bool ok = walkPath(m, path ? path : "", &list);
	// A walk that failed may have stopped in the middle of the path, so the tokenizer is reset.
	tokenizeNextWithDelims(nullptr, "/");
	if (ok)
		commitRequest(m, &list);
	else
		eaDestroy(&list);
	return 1;
}

int ISM_SwitchToSibling(ISMHandleOrName type, void *owner, ISMHandleOrName state)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	if (!requestsAllowed(m))
		return 1;
	InstancedState *s = state ? findState(m->type, state) : nullptr;
	if (!s) {
		superassert("pNewState", "Unknown state requested", 0, __FILE__, __LINE__);
		return 1;
	}
	InstancedState **list = nullptr;
	eaCopy(&list, &m->ppCurrentStates);
	// Cuts off the calling state and those above it: with A/B/C current and B calling, a switch to
	// D gives A/D. Outside callbacks the whole stack is replaced.
	eaSetSize(&list, m->currentStateDepth < 0 ? 0 : m->currentStateDepth);
	eaPush(&list, s);
	commitRequest(m, &list);
	return 1;
}

int ISM_CancelRequestedTransitions(ISMHandleOrName type, void *owner)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	// Before the first tick the current list is empty, so this drops the first state as well.
	if (requestsAllowed(m))
		eaCopy(&m->ppNextStates, &m->ppCurrentStates);
	return 1;
}

// ---- Queries -------------------------------------------------------------------

static InstancedState *queryState(InstancedMachine *m, ISMHandleOrName state)
{
	InstancedState *s = state ? findState(m->type, state) : nullptr;
	if (!s)
		superassert("pState", "Unknown state passed to IsStateActive", 0, __FILE__, __LINE__);
	return s;
}

int ISM_IsStateActive(ISMHandleOrName type, void *owner, ISMHandleOrName state)
{
	InstancedMachine *m = machineOf(type, owner);
	InstancedState *s = m ? queryState(m, state) : nullptr;
	// The current list is replaced after the leave callbacks, so a state still counts as active
	// while it is being left, and a new one already does in its enter callback.
	return s && eaFind(&m->ppCurrentStates, s) >= 0;
}

int ISM_IsStateActiveOrPending(ISMHandleOrName type, void *owner, ISMHandleOrName state)
{
	InstancedMachine *m = machineOf(type, owner);
	InstancedState *s = m ? queryState(m, state) : nullptr;
	return s && (eaFind(&m->ppCurrentStates, s) >= 0 || eaFind(&m->ppNextStates, s) >= 0);
}

int ISM_TransitionPending(ISMHandleOrName type, void *owner)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	// Equal sizes are established first so that the loop can index both lists. Order matters: A/B
	// against B/A is pending.
	if (eaSize(&m->ppCurrentStates) != eaSize(&m->ppNextStates))
		return 1;
	for (int i = 0; i < eaSize(&m->ppCurrentStates); i++)
		if (m->ppCurrentStates[i] != m->ppNextStates[i])
			return 1;
	return 0;
}

int ISM_FillCurrentStateString(ISMHandleOrName type, void *owner, char **estr)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	fillStateString(estr, &m->ppCurrentStates);
	return 1;
}

int ISM_FillNextStateString(ISMHandleOrName type, void *owner, char **estr)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	fillStateString(estr, &m->ppNextStates);
	return 1;
}

// Returns 0 both without a machine and before the first change; in the first case the string is
// left untouched.
uint32_t ISM_GetStateChangeTime(ISMHandleOrName type, void *owner, char **estr)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return 0;
	if (estr)
		fillStateString(estr, &m->ppCurrentStates);
	return m->stateChangeTime;
}

void ISM_SetDebugTextCallback(ISMHandleOrName type, void *owner, ISMDebugTextCB callback)
{
	InstancedMachine *m = machineOf(type, owner);
	if (!m)
		return;
	// Printing is switched on even for a null callback; the log then shows "(No CB)" in place of
	// the owner's text.
	m->bPrintTransitions = true;
	m->debugTextCB = callback;
}

// ---- Start-up ------------------------------------------------------------------

void ismStartupRegister(void)
{
	// The address of the array variable is registered, not its present value, because the array
	// pointer can change as types are added.
	resRegisterDictionaryForEArray("InstancedStateMachines", "System", 0, (void ***)&gInstancedStateMachineTypes,
		parse_StateMachineType, __FILE__, __LINE__);
}
AUTO_RUN(ismStartupRegister, 100);
