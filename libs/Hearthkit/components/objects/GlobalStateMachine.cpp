// The global state machine: see GlobalStateMachine.h.
#include "GlobalStateMachine.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "logging.h"
#include "logwriter.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "trivia.h"
#include "winutil.h"

// Runs a stack of named states frame by frame until the stack is empty. Requests do not touch the
// running stack: they build a complete new list in spNextStates, which the end of runFrame
// compares with spCurrentStates. States that drop out get their leave callbacks there, and the new
// ones are entered at the start of the next frame, found by comparison with spPrevStates.
// gDepthOfCurrentlyProcessingState tells which state is being processed, and relative requests and
// queries without a state are resolved against it. The start state must exist before GSM_Execute
// is called.
AUTO_MEMBUDGET("EngineMisc");

// Non-zero prints enter and leave callbacks and path requests, with the CPU time the process has
// used.
int gsmPrintStateChanges = 0;
AUTO_CMD_INT(gsmPrintStateChanges, gsmPrintStateChanges);
int DumpGSMTransitions = 0;
AUTO_CMD_INT(DumpGSMTransitions, DumpGSMTransitions);

typedef struct GlobalState GlobalState;

// A rewrite rule for transitions: when the current list ends with pFrom and the requested one with
// pTo, that tail of the request is replaced by pNewTo. The rule owns its three arrays but not the
// states in them.
typedef struct GSMTransitionOverride {
	GlobalState **pFrom; // null or empty: from any states
	GlobalState **pTo;
	GlobalState **pNewTo;
} GSMTransitionOverride;

// A state is created once and keeps its place in sStates, so pointers to it can be compared and
// kept, and hHandle is its index plus one.
struct GlobalState {
	char name[64];
	int hHandle;
	// Lib and App have separate slots for each event. Lib runs first on enter and begin-frame, App
	// first on end-frame and leave, so the calls nest.
	GSMStateCB pEnterStateCB_FromLib, pEnterStateCB_FromApp;
	GSMStateCB pBeginFrameCB_FromLib, pBeginFrameCB_FromApp;
	GSMStateCB pEndFrameCB_FromLib, pEndFrameCB_FromApp;
	GSMStateCB pLeaveStateCB_FromLib, pLeaveStateCB_FromApp;
	// Stays false for a state that only GSM_SetStateCallbacks has named; GSM_Execute reports such
	// states.
	bool bAddStateCalled;
	int entryFrame;
	float entryTime;
	// Rules set while this state was being processed; they are freed when it is left.
	GSMTransitionOverride **overrides;
	char *perfNames[GSCT_COUNT];
	PerfInfoStaticData perfSlots[GSCT_COUNT];
};

static GlobalState **sStates;
static GlobalState **spPrevStates, **spCurrentStates, **spNextStates;
// Index into spCurrentStates of the state being processed, set back to -1 at the end of a frame.
static int gDepthOfCurrentlyProcessingState = -1;
static bool GSM_TransitionRequestsAllowed = true;
// sTime is the machine's clock, scaled when a time-scale callback is set. sLastRealElapsed is the
// unscaled timer reading of the last update, from which the next step is measured.
static float sTime, sLastRealElapsed;
static TimerHandle sTimer;
static int sFrame;
static GSMEnterLeaveCB spGSMIndividualStateEnterLeaveCB;
static GSMStateChangeCB sStateChangeCB;
static GSMTimeScaleCB sTimeScaleCB;
static bool sRunning, sQuitting;
static int sEmptyState;
static GSMTransitionOverride **sGlobalOverrides;
static Packet **sQueuedPackets;
static GSMPacketSend sPacketSend;
static GSMPacketFree sPacketFree;

// Indexed by callback type, so the order must match the GSCT_ values.
static const char *const kPerfSuffix[GSCT_COUNT] = {"EnterLib", "EnterApp", "BeginLib", "BeginApp", "EndLib", "EndApp",
	"LeaveLib", "LeaveApp"};

// ---- States ------------------------------------------------------------------

static GlobalState *findByName(const char *name)
{
	for (int i = 0; name && i < eaSize(&sStates); i++)
		if (!utils_stricmp(sStates[i]->name, name))
			return sStates[i];
	return nullptr;
}

// A handle or a name; null when unknown (0 is an assertion).
static GlobalState *findState(GSMStateHandleOrName state)
{
	if (!state) {
		assertmsg(0, "hHandle");
		return nullptr;
	}
	// Values up to the number of states are handles and larger ones are string addresses. With 3
	// states, 1 to 3 are handles and 4 would be read as a pointer, so pass only handles that were
	// given out.
	if ((uintptr_t)state <= (uintptr_t)eaSize(&sStates))
		return sStates[(intptr_t)state - 1];
	return findByName(state);
}

int GSM_GetStateHandle(const char *name)
{
	GlobalState *s = findByName(name);
	return s ? s->hHandle : 0;
}

const char *GSM_GetStateName(int handle)
{
	return handle > 0 && handle <= eaSize(&sStates) ? sStates[handle - 1]->name : nullptr;
}

int GSM_GetStateCount(void) { return eaSize(&sStates); }

static GlobalState *findOrCreate(GSMStateHandleOrName state)
{
	if ((uintptr_t)state <= (uintptr_t)eaSize(&sStates))
		return findState(state);
	if (GlobalState *s = findByName(state))
		return s;
	// The longest name accepted has 62 characters, which fits the 64-byte field with its
	// terminator.
	if (strlen(state) >= 63) {
		assertmsgf(0, "State name %s is too long", state);
		return nullptr;
	}
	GlobalState *s = (GlobalState *)hkCalloc(1, sizeof(GlobalState));
	strcpy(s->name, state);
	// eaPush returns the index of the new element, so the first state gets handle 1 and 0 is left
	// to mean no state.
	s->hHandle = eaPush(&sStates, s) + 1;
	return s;
}

int GSM_AddGlobalState(const char *name)
{
	if (!name || !*name) {
		assertmsg(0, "name");
		return 0;
	}
	// The state may exist already, because GSM_SetStateCallbacks creates the states it does not
	// find. Registration and callbacks can therefore come in either order.
	GlobalState *s = findOrCreate(name);
	if (!s)
		return 0;
	assertmsgf(!s->bAddStateCalled, "GSM_AddGlobalState called twice for state %s", name);
	s->bAddStateCalled = true;
	return s->hHandle;
}

static void setSlot(GlobalState *s, GSMStateCB *slot, GSMStateCB cb, const char *slotName)
{
	// A null callback leaves its slot alone, so the callbacks of one state can be set by several
	// calls. A filled slot is reported and kept, not replaced.
	if (!cb)
		return;
	if (*slot) {
		superassertf("0", "State %s already has %s", 0, __FILE__, __LINE__, s->name, slotName);
		return;
	}
	*slot = cb;
}

void GSM_SetStateCallbacks(GSMStateHandleOrName state, GSMStateCB enter, GSMStateCB beginFrame, GSMStateCB endFrame,
	GSMStateCB leave, int fromApp)
{
	// The first character is read only when the value is too large to be a handle, since a handle
	// is not an address.
	if (!state || ((uintptr_t)state > (uintptr_t)eaSize(&sStates) && !*state)) {
		assertmsg(0, "hHandle");
		return;
	}
	GlobalState *s = findOrCreate(state);
	if (!s)
		return;
	if (fromApp) {
		setSlot(s, &s->pEnterStateCB_FromApp, enter, "pEnterStateCB_FromApp");
		setSlot(s, &s->pBeginFrameCB_FromApp, beginFrame, "pBeginFrameCB_FromApp");
		setSlot(s, &s->pEndFrameCB_FromApp, endFrame, "pEndFrameCB_FromApp");
		setSlot(s, &s->pLeaveStateCB_FromApp, leave, "pLeaveStateCB_FromApp");
	} else {
		setSlot(s, &s->pEnterStateCB_FromLib, enter, "pEnterStateCB_FromLib");
		setSlot(s, &s->pBeginFrameCB_FromLib, beginFrame, "pBeginFrameCB_FromLib");
		setSlot(s, &s->pEndFrameCB_FromLib, endFrame, "pEndFrameCB_FromLib");
		setSlot(s, &s->pLeaveStateCB_FromLib, leave, "pLeaveStateCB_FromLib");
	}
}

void GSM_SetEnterLeaveCallback(GSMEnterLeaveCB callback)
{
	// Null clears the callback and setting the same one again is accepted. A different one is
	// refused until the old one has been cleared.
	if (spGSMIndividualStateEnterLeaveCB && callback && callback != spGSMIndividualStateEnterLeaveCB) {
		assertmsg(0, "Overriding preexisting enterLeave CB...");
		return;
	}
	spGSMIndividualStateEnterLeaveCB = callback;
}

void GSM_SetStateChangeCallback(GSMStateChangeCB callback) { sStateChangeCB = callback; }

void GSM_SetTimeScaleCallback(GSMTimeScaleCB callback) { sTimeScaleCB = callback; }

void GSM_AddEmptyState(void)
{
	// The test keeps a second call from registering the name twice, which GSM_AddGlobalState
	// asserts on.
	if (!sEmptyState)
		sEmptyState = GSM_AddGlobalState("__EMPTY__");
}
AUTO_RUN(GSM_AddEmptyState, 80);

int GSM_GetEmptyStateHandle(void) { return sEmptyState; }

// ---- State lists -------------------------------------------------------------

static void fillStateString(char **estr, GlobalState *const *const *list)
{
	// The text starts afresh and each name gets a leading slash, so the list {A, B} reads "/A/B".
	estrCopy2(estr, "");
	for (int i = 0; i < eaSize(list); i++)
		estrConcatf(estr, "/%s", (*list)[i]->name);
}

static bool sameLists(GlobalState ***a, GlobalState ***b)
{
	if (eaSize(a) != eaSize(b))
		return false;
	for (int i = 0; i < eaSize(a); i++)
		if ((*a)[i] != (*b)[i])
			return false;
	return true;
}

// list ends with tail (an empty tail ends only an empty list).
static bool endsWith(GlobalState ***list, GlobalState ***tail)
{
	int n = eaSize(list), t = eaSize(tail);
	// Without this case an empty tail would match whatever list it is given. As it stands, a rule
	// with an empty pTo applies just to a request that empties the stack.
	if (!t)
		return !n;
	if (t > n)
		return false;
	// For the list {A, B, C} and the tail {B, C}, n - t is 1, so slots 1 and 2 are compared with
	// the tail's 0 and 1.
	for (int i = 0; i < t; i++)
		if ((*list)[n - t + i] != (*tail)[i])
			return false;
	return true;
}

static int indexIn(GlobalState ***list, GlobalState *s)
{
	for (int i = 0; i < eaSize(list); i++)
		if ((*list)[i] == s)
			return i;
	return -1;
}

static float processCpuSeconds(void)
{
	FILETIME created, exited, kernel, user;
	if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
		return 0;
	// FILETIME splits a 64-bit count of 100-nanosecond units into two halves. The high half is
	// widened before the shift, and 1e7 units make one second.
	uint64_t k = ((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
	uint64_t u = ((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime;
	return (float)((double)(k + u) / 1e7);
}

// ---- Requests ----------------------------------------------------------------

static bool requestsAllowed(void)
{
	if (!GSM_TransitionRequestsAllowed) {
		assertmsg(0, "Can't request state changes during exit callbacks");
		return false;
	}
	return true;
}

// The pending list a request builds: a copy of the current list.
static GlobalState **startRequest(void)
{
	GlobalState **list = nullptr;
	// The copy comes from the current list, not the pending one, so a second request in the same
	// frame replaces the first instead of adding to it.
	eaCopy(&list, &spCurrentStates);
	return list;
}

// Makes the built list pending unless it names a state twice.
static void commitRequest(GlobalState ***list, const char *request, const char *file, int line)
{
	// A state holds a single entry time and indexIn finds a single position, so a state may appear
	// only once in a list. A refused request leaves the earlier pending list in place. The list
	// passed in is destroyed on both paths.
	for (int i = 0; i < eaSize(list); i++) {
		for (int j = 0; j < i; j++) {
			if ((*list)[i] == (*list)[j]) {
				assertmsgf(0, "ERROR in Global state machine... two occurences of state %s", (*list)[i]->name);
				eaDestroy(list);
				return;
			}
		}
	}
	eaCopy(&spNextStates, list);
	eaDestroy(list);
	char *from = nullptr, *to = nullptr;
	fillStateString(&from, &spCurrentStates);
	fillStateString(&to, &spNextStates);
	memlog_printf(nullptr, "Function %s, called from %s(%d), requests change from %s to %s", request, file, line, from,
		to);
	estrDestroy(&from);
	estrDestroy(&to);
}

static bool callerIsTop(int anyCaller, const char *message)
{
	// With {A, B, C} running, the depth must be 2. Outside a frame the depth is -1, which matches
	// only an empty stack, so such callers need anyCaller.
	if (anyCaller || gDepthOfCurrentlyProcessingState == eaSize(&spCurrentStates) - 1)
		return true;
	assertmsg(0, message);
	return false;
}

static GlobalState *requestedState(GSMStateHandleOrName state)
{
	GlobalState *s = state ? findState(state) : nullptr;
	if (!s)
		superassert("pNewState", "Unknown state requested", 0, __FILE__, __LINE__);
	return s;
}

void GSM_AddChildState_int(GSMStateHandleOrName state, int anyCaller, const char *file, int line)
{
	if (!requestsAllowed())
		return;
	GlobalState *s = requestedState(state);
	if (!s || !callerIsTop(anyCaller, "Someone who isn't the current top state is trying to create a child state"))
		return;
	GlobalState **list = startRequest();
	// States above the caller are dropped first. With {A, B, C}, a request for D at depth 0 gives
	// {A, D}; at depth -1 the size becomes 0 and the result is {D}.
	eaSetSize(&list, gDepthOfCurrentlyProcessingState + 1);
	eaPush(&list, s);
	commitRequest(&list, "GSM_AddChildState", file, line);
}

void GSM_SwitchToSibling_int(GSMStateHandleOrName state, int anyCaller, const char *file, int line)
{
	if (!requestsAllowed())
		return;
	GlobalState *s = requestedState(state);
	if (!s || !callerIsTop(anyCaller, "Someone who isn't the current top state is trying to switch to a sibling"))
		return;
	GlobalState **list = startRequest();
	// The caller itself is cut off too: at depth 2 in {A, B, C}, a switch to D gives {A, B, D}.
	// Depth -1 would be a negative size, so it is treated as 0.
	eaSetSize(&list, gDepthOfCurrentlyProcessingState < 0 ? 0 : gDepthOfCurrentlyProcessingState);
	eaPush(&list, s);
	commitRequest(&list, "GSM_SwitchToSibling", file, line);
}

void GSM_CloseCurState_int(int anyCaller, const char *file, int line)
{
	if (!requestsAllowed())
		return;
	if (!callerIsTop(anyCaller, "Someone who isn't the current top state is trying to exit to their parent"))
		return;
	GlobalState **list = startRequest();
	// Keeps the states below the caller. When the bottom state closes itself the list is empty,
	// which ends the loop in GSM_Execute.
	eaSetSize(&list, gDepthOfCurrentlyProcessingState < 0 ? 0 : gDepthOfCurrentlyProcessingState);
	commitRequest(&list, "GSM_CloseCurState", file, line);
}

void GSM_KillAllChildStates_int(const char *file, int line)
{
	if (!requestsAllowed())
		return;
	GlobalState **list = startRequest();
	// The caller stays and everything above it goes, so there is no test for the top state here.
	// At depth -1 the whole list is emptied.
	eaSetSize(&list, gDepthOfCurrentlyProcessingState + 1);
	commitRequest(&list, "GSM_KillAllChildStates", file, line);
}

void GSM_ResetState_int(GSMStateHandleOrName state, const char *file, int line)
{
	if (!requestsAllowed())
		return;
	GlobalState *s = state ? findState(state) : nullptr;
	if (!s) {
		superassert("pStateToReset", "Unknown state for ResetState", 0, __FILE__, __LINE__);
		return;
	}
	GlobalState **list = startRequest();
	// The marker goes in front of the state: resetting B in {A, B, C} gives {A, marker, B, C}. B
	// and C are then no longer in their old slots, so runFrame leaves both, and it takes the
	// marker out again afterwards. A state that is not active gets no marker, and the request
	// becomes the unchanged current list.
	int at = indexIn(&list, s);
	if (at >= 0 && sEmptyState)
		eaInsert(&list, sStates[sEmptyState - 1], at, false);
	commitRequest(&list, "GSM_ResetState", file, line);
}

void GSM_CancelRequestedTransitions_int(const char *file, int line)
{
	(void)file;
	(void)line;
	if (!requestsAllowed())
		return;
	// Equal lists mean that no transition is pending, so earlier requests of this frame are
	// dropped.
	eaCopy(&spNextStates, &spCurrentStates);
}

// The path's next token into buf (tokens are at most 127 characters); false
// at the end.
static bool nextToken(const char *path, char *buf)
{
	const char *tok = tokenizeNextWithDelims(path, "/");
	if (!tok)
		return false;
	fast_strcpy_s(buf, 128, tok);
	return true;
}

void GSM_SwitchToState_Complex_int(const char *path, const char *file, int line)
{
	if (gsmPrintStateChanges)
		printfColor(10, "GSM switching state: %s (%s:%d) %f\n", path ? path : "", file, line, processCpuSeconds());
	memlog_printf(nullptr, "GSM_SwitchToState_Complex(%s)", path ? path : "");
	if (!requestsAllowed())
		return;
	if (!path)
		path = "";
	char tok[128];
	tokenizeNextWithDelims(nullptr, "/"); // a new walk, even over the text of the last one
	if (!nextToken(path, tok)) {
		superassert("pToken", "empty string passed into GSM_SwitchToState", 0, __FILE__, __LINE__);
		return;
	}
	GlobalState **list = startRequest();
	int depth = gDepthOfCurrentlyProcessingState;
	bool needSeparator = true;
	// The first token chooses how much of the current list is kept. With {A, B, C} running and C
	// calling, "/X" gives {X}, "../D" gives {A, B, D}, "./D" gives {A, B, C, D} and "A/D" gives
	// {A, D}. The leading slash is its own separator, so a name may follow at once.
	if (!strcmp(tok, "/")) {
		eaSetSize(&list, 0);
		needSeparator = false;
	} else if (!strcmp(tok, "..")) {
		eaSetSize(&list, depth < 0 ? 0 : depth);
	} else if (!strcmp(tok, ".")) {
		eaSetSize(&list, depth + 1);
	} else {
		GlobalState *s = findByName(tok);
		if (!s) {
			superassertf("pNewState", "Unknown state %s requested in GSM_SwitchToState", 0, __FILE__, __LINE__, tok);
			eaDestroy(&list);
			return;
		}
		// A name in first place says where to cut the running stack, so the state has to be active
		// already; names further along the path need only exist.
		int at = indexIn(&list, s);
		if (at < 0) {
			superassertf("0", "GSM_SwitchToState requested switch to non-active state %s", 0, __FILE__, __LINE__, tok);
			eaDestroy(&list);
			return;
		}
		eaSetSize(&list, at + 1);
	}
	for (;;) {
		// Slashes come back as tokens of their own, so the loop expects a slash and a name in
		// turn. The list is committed only after the whole path is read, so a bad path leaves the
		// pending list as it was.
		if (needSeparator) {
			if (!nextToken(path, tok))
				break;
			if (strcmp(tok, "/")) {
				superassertf("pToken", "String %s passed in to GSM_SwitchToState has syntax error", 0, __FILE__,
					__LINE__, path);
				eaDestroy(&list);
				return;
			}
		}
		needSeparator = true;
		if (!nextToken(path, tok))
			break; // a trailing "/"
		// After the first token, ".." removes the last state of the list built so far, whoever the
		// caller is.
		if (!strcmp(tok, "..")) {
			if (!eaSize(&list)) {
				superassert("0", "GSM_SwitchToState has too many ..s", 0, __FILE__, __LINE__);
				eaDestroy(&list);
				return;
			}
			eaSetSize(&list, eaSize(&list) - 1);
			continue;
		}
		GlobalState *s = findByName(tok);
		if (!s) {
			superassertf("pNewState", "Unknown state %s requested in GSM_SwitchToState", 0, __FILE__, __LINE__, tok);
			eaDestroy(&list);
			return;
		}
		eaPush(&list, s);
	}
	tokenizeNextWithDelims(nullptr, "/");
	commitRequest(&list, "GSM_SwitchToState_Complex", file, line);
}

// clang-format off
AUTO_COMMAND ACMD_NAME(GSM_SwitchToState) ACMD_EXTERN_C ACMD_CLIENTONLY ACMD_ACCESSLEVEL(9);
// clang-format on
void GSM_SwitchToState(const char *pchNewState) { GSM_SwitchToState_Complex_int(pchNewState, __FILE__, __LINE__); }

// A "/"-separated state string into a list; false on an unknown name.
static bool parseStateString(const char *text, GlobalState ***list)
{
	char buf[1024];
	// The walk writes terminators over the slashes, so it works on a copy.
	fast_strcpy_s(buf, sizeof(buf), text);
	char *cursor = buf;
	while (*cursor) {
		char *part = cursor;
		char *slash = strchr(cursor, '/');
		if (slash) {
			*slash = 0;
			cursor = slash + 1;
		} else {
			cursor += strlen(cursor);
		}
		// Empty parts are skipped, so "A/B", "/A/B" and "/A//B" give the same list, and "/"
		// succeeds with an empty one.
		if (!*part)
			continue;
		GlobalState *s = findByName(part);
		if (!s) {
			assertmsgf(0, "Unknown state name %s in state string", part);
			return false;
		}
		eaPush(list, s);
	}
	return true;
}

static void freeOverride(GSMTransitionOverride *o)
{
	eaDestroy(&o->pFrom);
	eaDestroy(&o->pTo);
	eaDestroy(&o->pNewTo);
	hkFree(o);
}

void SetTransitionOverride(const char *from, const char *to, const char *newTo)
{
	if (!to || !newTo) {
		assertmsg(0, "can't call setTransitionOverride without pTo and pNewTo");
		return;
	}
	GSMTransitionOverride *o = (GSMTransitionOverride *)hkCalloc(1, sizeof(GSMTransitionOverride));
	bool ok = parseStateString(to, &o->pTo) && parseStateString(newTo, &o->pNewTo);
	if (ok && from) {
		ok = parseStateString(from, &o->pFrom);
		// applyOverrideList takes an empty pFrom to mean that the rule applies from all states. An
		// empty text is refused here so that only a null from has that meaning.
		if (ok && !eaSize(&o->pFrom)) {
			assertmsg(0, "pFrom string in SetTransitionOverride can be NULL, but not \"/\" or \"\"");
			ok = false;
		}
	}
	if (!ok) {
		freeOverride(o);
		return;
	}
	int depth = gDepthOfCurrentlyProcessingState;
	// A rule set while a state is being processed belongs to that state and goes when it is left;
	// otherwise it is global and stays.
	if (depth >= 0 && depth < eaSize(&spCurrentStates))
		eaPush(&spCurrentStates[depth]->overrides, o);
	else
		eaPush(&sGlobalOverrides, o);
}

static bool applyOverrideList(GSMTransitionOverride ***list)
{
	for (int i = 0; i < eaSize(list); i++) {
		GSMTransitionOverride *o = (*list)[i];
		if (eaSize(&o->pFrom) && !endsWith(&spCurrentStates, &o->pFrom))
			continue;
		if (!endsWith(&spNextStates, &o->pTo))
			continue;
		// Only the matched tail is exchanged: with {A, B} requested, pTo {B} and pNewTo {C, D},
		// the result is {A, C, D}. Returning at once means that the first matching rule wins and
		// its result is not rewritten again.
		eaSetSize(&spNextStates, eaSize(&spNextStates) - eaSize(&o->pTo));
		eaPushEarray(&spNextStates, &o->pNewTo);
		return true;
	}
	return false;
}

static void applyTransitionOverrides(void)
{
	// The search goes from the top state down and tries the global rules last, so the rules of the
	// innermost state take precedence.
	for (int i = eaSize(&spCurrentStates) - 1; i >= 0; i--)
		if (applyOverrideList(&spCurrentStates[i]->overrides))
			return;
	applyOverrideList(&sGlobalOverrides);
}

void GSM_QueuePacketForStateChange(Packet *pak)
{
	if (pak)
		eaPush(&sQueuedPackets, pak);
}

void GSM_FreeQueuedPackets(void)
{
	for (int i = 0; i < eaSize(&sQueuedPackets); i++)
		if (sPacketFree)
			sPacketFree(&sQueuedPackets[i]);
	eaSetSize(&sQueuedPackets, 0);
}

void GSM_SetPacketCalls(GSMPacketSend send, GSMPacketFree freePacket)
{
	sPacketSend = send;
	sPacketFree = freePacket;
}

static void sendQueuedPackets(void)
{
	for (int i = 0; i < eaSize(&sQueuedPackets); i++) {
		// Without a send call the packets are freed instead. This runs once the enter callbacks
		// are done, so packets queued for a change go out after the new states have been entered.
		if (sPacketSend)
			sPacketSend(&sQueuedPackets[i]);
		else if (sPacketFree)
			sPacketFree(&sQueuedPackets[i]);
	}
	eaSetSize(&sQueuedPackets, 0);
}

void GSM_Quit(const char *format, ...)
{
	char reason[1024] = "";
	if (format) {
		va_list ap;
		va_start(ap, format);
		quick_vsprintf(reason, sizeof(reason), format, ap);
		va_end(ap);
	}
	log_printf(LOG_CRASH, "GSM_Quit(). Reason: %s", reason);
	filelog_printf("Shutdown.log", "GSM_Quit(). Reason: %s", reason);
	logFlush();
	logWaitForQueueToEmpty();
	// This only requests the empty list. The current frame still finishes and the leave callbacks
	// run before the loop in GSM_Execute ends, unless an override redirects the request.
	GSM_SwitchToState("/");
	sQuitting = true;
}

// ---- Running -----------------------------------------------------------------

const char *GSM_MakePerfInfoName(GSMStateHandleOrName state, int type)
{
	if (!(type >= 0 && type < GSCT_COUNT)) {
		assert(type >= 0 && type < GSCT_COUNT);
		return nullptr;
	}
	GlobalState *s = findState(state);
	if (!s)
		return nullptr;
	// The name is built once per state and callback type and then kept, so the pointer handed to
	// the timer stays valid.
	if (!s->perfNames[type]) {
		// The longest result is a 62-character state name, an underscore and an 8-character
		// suffix, 72 bytes with the terminator.
		char buf[96];
		quick_sprintf(buf, sizeof(buf), "%s_%s", s->name, kPerfSuffix[type]);
		s->perfNames[type] = strdup(buf);
	}
	return s->perfNames[type];
}

static void printChange(int colour, const char *what, GlobalState *s)
{
	char line[200];
	quick_sprintf(line, sizeof(line), "%s: %f %s", what, processCpuSeconds(), s->name);
	printfColor(colour, "%s\n", line);
}

static void runCallback(GlobalState *s, int index, GSMStateCB cb, int type)
{
	if (!cb)
		return;
	// Set before the call so that requests and queries made by the callback refer to its own
	// state. Without a callback the depth is left unchanged, which is why runFrame also sets it
	// itself.
	gDepthOfCurrentlyProcessingState = index;
	if (gsmPrintStateChanges) {
		switch (type) {
		case GSCT_ENTER_LIB: printChange(2, "GSM_EnterLib", s); break;
		case GSCT_ENTER_APP: printChange(2, "GSM_EnterApp", s); break;
		case GSCT_LEAVE_APP: printChange(4, "GSM_LeaveApp", s); break;
		case GSCT_LEAVE_LIB: printChange(4, "GSM_LeaveLib", s); break;
		default: break;
		}
	}
	// Read once, so that the stop matches the start even if the setting changes during the
	// callback.
	bool timed = PERFINFO_ENABLED_;
	if (timed)
		autoTimerStart(GSM_MakePerfInfoName(GSM_STATE_HANDLE(s->hHandle), type), &s->perfSlots[type]);
	cb();
	if (timed)
		autoTimerStop();
}

static void updateTime(void)
{
	float real = timerElapsed(sTimer);
	// Only the step since the last update is scaled: a reading that goes from 10.0 to 10.5 at
	// scale 2 advances sTime by 1.0. Without a callback sTime is simply the timer reading.
	if (sTimeScaleCB)
		sTime += sTimeScaleCB() * (real - sLastRealElapsed);
	else
		sTime = real;
	sLastRealElapsed = real;
}

static void runFrame(void)
{
	bool profiled = PERFINFO_ENABLED_;
	if (profiled)
		autoTimerThreadFrameBegin("GSM");
	PERFINFO_AUTO_START("all states");
	ScratchVerifyNoOutstanding();
	updateTime();

	bool entered = false;
	// A state counts as entered when its slot held something else in the last frame. Going from
	// {A, B} to {A, C, D} enters C and then D, parents before children, while A is left alone.
	for (int i = 0; i < eaSize(&spCurrentStates); i++) {
		GlobalState *s = spCurrentStates[i];
		if (i < eaSize(&spPrevStates) && spPrevStates[i] == s)
			continue;
		entered = true;
		gDepthOfCurrentlyProcessingState = i;
		// Recorded before the callbacks run, so a state that asks for its time or frame count
		// while entering gets 0.
		s->entryTime = sTime;
		s->entryFrame = sFrame;
		if (spGSMIndividualStateEnterLeaveCB)
			spGSMIndividualStateEnterLeaveCB(1, s->hHandle);
		runCallback(s, i, s->pEnterStateCB_FromLib, GSCT_ENTER_LIB);
		runCallback(s, i, s->pEnterStateCB_FromApp, GSCT_ENTER_APP);
	}
	if (entered) {
		char *full = nullptr;
		fillStateString(&full, &spCurrentStates);
		if (sStateChangeCB)
			sStateChangeCB(full);
		memlog_printf(nullptr, "Now changed to state %s", full);
		triviaPrintf("Global State", "%s", full);
		if (DumpGSMTransitions)
			printf_timed("Now changed to state %s\n", full);
		estrDestroy(&full);
		sendQueuedPackets();
	}
	// A request made in these callbacks changes only spNextStates, so the frame is completed with
	// the same states it began with.
	for (int i = 0; i < eaSize(&spCurrentStates); i++) {
		GlobalState *s = spCurrentStates[i];
		runCallback(s, i, s->pBeginFrameCB_FromLib, GSCT_BEGIN_LIB);
		runCallback(s, i, s->pBeginFrameCB_FromApp, GSCT_BEGIN_APP);
	}
	// Runs from the top down, the reverse of the begin-frame order, so a child ends its frame
	// before its parent.
	for (int i = eaSize(&spCurrentStates) - 1; i >= 0; i--) {
		GlobalState *s = spCurrentStates[i];
		runCallback(s, i, s->pEndFrameCB_FromApp, GSCT_END_APP);
		runCallback(s, i, s->pEndFrameCB_FromLib, GSCT_END_LIB);
	}

	bool left = false;
	if (!sameLists(&spNextStates, &spCurrentStates)) {
		// The target list is being settled and applied from here on, so requests are refused until
		// the leave callbacks are done.
		GSM_TransitionRequestsAllowed = false;
		applyTransitionOverrides();
		// Leaves from the top down, so children go before their parents. From {A, B, C} to {A, D},
		// C is left first, then B, and A stays.
		for (int i = eaSize(&spCurrentStates) - 1; i >= 0; i--) {
			GlobalState *s = spCurrentStates[i];
			if (i < eaSize(&spNextStates) && spNextStates[i] == s)
				continue;
			left = true;
			runCallback(s, i, s->pLeaveStateCB_FromApp, GSCT_LEAVE_APP);
			runCallback(s, i, s->pLeaveStateCB_FromLib, GSCT_LEAVE_LIB);
			// Set again because runCallback does not touch the depth when a state has no leave
			// callbacks.
			gDepthOfCurrentlyProcessingState = i;
			if (spGSMIndividualStateEnterLeaveCB)
				spGSMIndividualStateEnterLeaveCB(0, s->hHandle);
			// Freed last, after the leave callbacks, which could still add rules to this state.
			eaClearEx(&s->overrides, freeOverride);
		}
		GSM_TransitionRequestsAllowed = true;
	}

	gDepthOfCurrentlyProcessingState = -1;
	sFrame++;
	// The order matters: spPrevStates must take the running list before the next one overwrites
	// it.
	eaCopy(&spPrevStates, &spCurrentStates);
	eaCopy(&spCurrentStates, &spNextStates);
	// After a reset of B in {A, B, C}, spCurrentStates holds {A, marker, B, C} here. The swap
	// makes that the previous list and {A, B, C} the current one, so the next frame finds slots 1
	// and 2 changed and enters B and C again, but not A.
	if (left && sEmptyState && indexIn(&spCurrentStates, sStates[sEmptyState - 1]) >= 0) {
		// A reset: the next frame enters again, from the reset state up,
		// the states just left; the marker itself never runs.
		GlobalState **ran = spPrevStates;
		spPrevStates = spCurrentStates;
		spCurrentStates = ran;
		// Without this copy the list with the marker would still be pending and cause another
		// transition in the next frame.
		eaCopy(&spNextStates, &spCurrentStates);
	}

	PERFINFO_AUTO_STOP();
	if (profiled)
		autoTimerThreadFrameEnd();
}

void GSM_Execute(GSMStateHandleOrName startState)
{
	// A running machine keeps its clock: the check comes first.
	if (gDepthOfCurrentlyProcessingState != -1 || sRunning) {
		superassert("0", "State machine corruption, or recursive calls to GSM_Execute", 0, __FILE__, __LINE__);
		return;
	}
	GlobalState *start = startState ? findState(startState) : nullptr;
	sTime = 0;
	sLastRealElapsed = 0;
	sFrame = 0;
	// A state made only by GSM_SetStateCallbacks usually means a misspelt name: its callbacks
	// would belong to a state that nobody registered.
	for (int i = 0; i < eaSize(&sStates); i++)
		if (!sStates[i]->bAddStateCalled)
			superassertf("0", "State %s never had GSM_AddGlobalState() called... possible typo", 0, __FILE__, __LINE__,
				sStates[i]->name);
	if (!start) {
		superassert("0", "No startup state for global state machine", 0, __FILE__, __LINE__);
		return;
	}
	sRunning = true;
	eaSetSize(&spPrevStates, 0);
	eaSetSize(&spCurrentStates, 0);
	eaSetSize(&spNextStates, 0);
	// The start state goes into both lists, so no transition is pending, while the empty
	// spPrevStates makes the first frame enter it.
	eaPush(&spCurrentStates, start);
	eaPush(&spNextStates, start);
	// The timer is kept after a run ends, so one left from an earlier run is released here.
	if (sTimer)
		timerFree(sTimer);
	sTimer = timerAlloc();
	timerStart(sTimer);
	// Ends when a transition has made the list empty, by which time the leave callbacks have run.
	while (eaSize(&spCurrentStates))
		runFrame();
	eaSetSize(&spPrevStates, 0);
	sRunning = false;
}

int GSM_IsRunning(void) { return sRunning; }

int GSM_IsQuitting(void) { return sQuitting; }

// ---- Queries -----------------------------------------------------------------

// clang-format off
AUTO_COMMAND ACMD_NAME(GSM_GetFullStateString) ACMD_EXTERN_C ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("primarily for use by testClient\n");
// clang-format on
const char *GSM_GetFullStateString(void)
{
	// The text is kept in one buffer that the next call rewrites, so callers must not free it and
	// should copy what they want to keep.
	static char *sFull;
	fillStateString(&sFull, &spCurrentStates);
	return sFull;
}

void GSM_FillFullStateString(char **estr) { fillStateString(estr, &spCurrentStates); }

void GSM_FillNextStateString(char **estr) { fillStateString(estr, &spNextStates); }

int GSM_FullStateStringContains(const char *text)
{
	// This is a plain text search that ignores case, so "menu" also matches inside "/MainMenu".
	return text && strFindNoCase(GSM_GetFullStateString(), text) != nullptr;
}

const char *GSM_GetCurrentStateName(void)
{
	int depth = gDepthOfCurrentlyProcessingState;
	return depth >= 0 && depth < eaSize(&spCurrentStates) ? spCurrentStates[depth]->name : nullptr;
}

int GSM_TransitionPending(void) { return !sameLists(&spNextStates, &spCurrentStates); }

int GSM_IsStateActive(GSMStateHandleOrName state)
{
	GlobalState *s = state ? findState(state) : nullptr;
	if (!s) {
		superassert("pState", "Unknown state passed to IsStateActive", 0, __FILE__, __LINE__);
		return 0;
	}
	return indexIn(&spCurrentStates, s) >= 0;
}

int GSM_IsStateActiveByName(const char *name)
{
	// An unknown name quietly gives 0 here, while GSM_IsStateActive reports it.
	GlobalState *s = findByName(name);
	return s && indexIn(&spCurrentStates, s) >= 0;
}

int GSM_IsStateActiveOrPending(GSMStateHandleOrName state)
{
	GlobalState *s = state ? findState(state) : nullptr;
	if (!s) {
		superassert("pState", "Unknown state passed to GSM_IsStateActiveOrPending", 0, __FILE__, __LINE__);
		return 0;
	}
	return indexIn(&spCurrentStates, s) >= 0 || indexIn(&spNextStates, s) >= 0;
}

// The state a query names: null means the calling state.
static GlobalState *queryState(GSMStateHandleOrName stateOrNull)
{
	if (stateOrNull)
		return findState(stateOrNull);
	// The depth is -1 between frames, so a query without a state has nothing to refer to there.
	int depth = gDepthOfCurrentlyProcessingState;
	if (depth < 0 || depth >= eaSize(&spCurrentStates)) {
		superassert("pState", "A state query without a state runs only inside a state callback", 0, __FILE__, __LINE__);
		return nullptr;
	}
	return spCurrentStates[depth];
}

int GSM_IsStateActiveBelowTop(GSMStateHandleOrName stateOrNull)
{
	GlobalState *s = queryState(stateOrNull);
	int at = s ? indexIn(&spCurrentStates, s) : -1;
	// With {A, B} active the answer is true for A and false for B. An unknown or inactive state
	// has position -1 and also gives false.
	return at >= 0 && at < eaSize(&spCurrentStates) - 1;
}

int GSM_FramesInState(GSMStateHandleOrName stateOrNull)
{
	GlobalState *s = queryState(stateOrNull);
	if (!s || indexIn(&spCurrentStates, s) < 0)
		return -1;
	// The frame of entry counts as 0: a state entered in frame 5 and asked in frame 8 gives 3.
	return sFrame - s->entryFrame;
}

float GSM_TimeInState(GSMStateHandleOrName stateOrNull)
{
	GlobalState *s = queryState(stateOrNull);
	if (!s || indexIn(&spCurrentStates, s) < 0)
		return -1;
	// sTime moves once per frame, so the answer stays the same during a frame unless the state's
	// timer is reset.
	return sTime - s->entryTime;
}

float GSM_TimeInStateInterpolated(GSMStateHandleOrName stateOrNull)
{
	GlobalState *s = queryState(stateOrNull);
	if (!s || indexIn(&spCurrentStates, s) < 0)
		return -1;
	// Adds the time passed since this frame's update, scaled like the clock. Entered at 2.0 with
	// sTime at 5.0, 0.01 seconds later and at scale 2, the answer is 3.02.
	float since = sTimer ? timerElapsed(sTimer) - sLastRealElapsed : 0;
	if (sTimeScaleCB)
		since *= sTimeScaleCB();
	return sTime - s->entryTime + since;
}

void GSM_ResetStateTimer(GSMStateHandleOrName stateOrNull)
{
	GlobalState *s = queryState(stateOrNull);
	if (!s || indexIn(&spCurrentStates, s) < 0)
		return;
	// Both values move together, so the time and frame queries start from 0 again, but the state
	// is not entered anew.
	s->entryTime = sTime;
	s->entryFrame = sFrame;
}

// ---- Commands ----------------------------------------------------------------

// clang-format off
AUTO_COMMAND ACMD_NAME(GSM_Quit) ACMD_HIDDEN ACMD_CLIENTONLY ACMD_ACCESSLEVEL(0);
// clang-format on
void GSM_QuitCommand(CmdContext *context) { GSM_Quit("Called as a Command via %s", cmdGetHowCalledName(context)); }
