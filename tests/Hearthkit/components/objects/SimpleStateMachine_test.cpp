// Simple state machines: state slots, the order of the callbacks of
// creation, ticks, transitions and destruction, chained and deferred
// transitions, handles and their requests, the Running list, the data
// ownership and the precondition texts.
#include "hk_test.h"

#include <functional>
#include <map>
#include <string>

#include "SimpleStateMachine.h"
#include "SimpleStateMachine_h_ast.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "memtrack.h"
#include "structdefines.h"

namespace {

// Everything the recording callbacks see ends up here as one string, its words joined by ", ", so
// a test checks both which callbacks ran and their order with a single comparison.
std::string gLog;
// Extra work run by a callback, keyed by what it records ("E B" runs in B's
// enter callback, "TB A" before A's tick callback, ...).
std::map<std::string, std::function<void(SSMInstance *)>> gActions;

// The word is logged before its action runs, so whatever the action sets off is logged after it
// and before the next callback of the same round. The action is called in place in the map: one
// that erased its own entry or cleared gActions would destroy the function it is running in.
void note(SSMInstance *instance, const char *what)
{
	// The name is read at the moment of the callback, which is what reveals the state seen there:
	// "create" and "destroy" are logged with NONE, exit callbacks with the state being left and
	// enter callbacks with the new one.
	std::string word = std::string(what) + " " + ssmInstanceGetCurrStateName(instance);
	if (!gLog.empty())
		gLog += ", ";
	gLog += word;
	auto it = gActions.find(word);
	if (it != gActions.end())
		it->second(instance);
}

void enterBefore(SSMInstance *i, void *, void *) { note(i, "EB"); }
void enterAfter(SSMInstance *i, void *, void *) { note(i, "EA"); }
void tickBefore(SSMInstance *i, void *, void *) { note(i, "TB"); }
void tickAfter(SSMInstance *i, void *, void *) { note(i, "TA"); }
void exitBefore(SSMInstance *i, void *, void *) { note(i, "XB"); }
void exitAfter(SSMInstance *i, void *, void *) { note(i, "XA"); }
void onEnter(SSMInstance *i, void *, void *) { note(i, "E"); }
void onTick(SSMInstance *i, void *, void *) { note(i, "T"); }
void onExit(SSMInstance *i, void *, void *) { note(i, "X"); }
void onCreate(SSMInstance *i, void *) { note(i, "create"); }
void onDestroy(SSMInstance *i, void *) { note(i, "destroy"); }

// Indexed directly by SSMHandleEvent, so the order of the words has to match the values of that
// enum; an event of 4 or more would read past the array.
const char *kEvents[] = {"destroyed", "changed", "refused", "request"};
// Logs "H " and the event without a state name, so the instance is not read here, just passed on
// to the action. A refusal can be reported for a handle whose instance is already gone, as
// DestructionOrderAndCounts does. Handles sharing this callback log the same word and cannot be
// told apart in the log.
void handleCB(SSMHandleEvent event, SSMInstanceHandle *handle, SSMInstance *instance)
{
	(void)handle;
	std::string word = std::string("H ") + kEvents[event];
	if (!gLog.empty())
		gLog += ", ";
	gLog += word;
	auto it = gActions.find(word);
	if (it != gActions.end())
		it->second(instance);
}

// Numbers the types so that each call of recordedType gets a name of its own. Types are looked up
// by name and no test here removes one, so a fixed name would come up again with every row of a
// table.
int gTypes;
// A type with states A, B, C (ids 0..2) and every callback recorded.
SSMType *recordedType(uint32_t flags = 0)
{
	std::string name = "ssm_test_" + std::to_string(++gTypes);
	SSMType *t = ssmTypeCreate(name.c_str(), flags, nullptr);
	// The callbacks set on the type bracket those of the state: one tick in A logs "TB A, T A, TA
	// A", where the middle word comes from the state and the outer two from the type.
	ssmTypeSetCallbacks(t, enterBefore, enterAfter, tickBefore, tickAfter, exitBefore, exitAfter);
	ssmTypeSetInstanceCallbacks(t, onCreate, onDestroy);
	// On a type without states SSM_STATE_AUTO hands out 0, 1, 2 in the order of this list; the
	// tests use these numbers directly, so the order of the names matters.
	for (const char *s : {"A", "B", "C"})
		ssmTypeAddState(t, SSM_STATE_AUTO, s, nullptr, onEnter, onTick, onExit);
	return t;
}

// Declared at the start of a test or block so that it begins with an empty log and no actions. The
// destructor drops the actions again because many capture locals of the test by reference and must
// not be left for a later test to run.
struct Fresh {
	Fresh()
	{
		gLog.clear();
		gActions.clear();
	}
	~Fresh() { gActions.clear(); }
};

TEST(SimpleStateMachine, StateSlots)
{
	SSMType *t = ssmTypeCreate("ssm_slots", 0, nullptr);
	EXPECT_EQ(ssmTypeAddState(t, 0, "zero", nullptr, nullptr, nullptr, nullptr), 0);
	// Giving 2 while the type has one state leaves slot 1 empty. SSM_STATE_AUTO on the next line
	// then takes 3, the end of the array, and not the gap, which can still be filled by naming 1
	// explicitly.
	EXPECT_EQ(ssmTypeAddState(t, 2, "two", nullptr, nullptr, nullptr, nullptr), 2);
	EXPECT_EQ(ssmTypeAddState(t, SSM_STATE_AUTO, "three", nullptr, nullptr, nullptr, nullptr), 3);
	EXPECT_EQ(ssmTypeAddState(t, 1, "one", nullptr, nullptr, nullptr, nullptr), 1);
	EXPECT_EQ(ssmTypeAddState(t, 5, "five", nullptr, nullptr, nullptr, nullptr), 5);
	// The count is that of the slots, not of the defined states: five states were added, but the
	// highest id is 5, so there are six slots with a null one at 4. Code that walks the states has
	// to allow for null entries.
	EXPECT_EQ(ssmTypeGetNumStates(t), 6);
	EXPECT_EQ(t->states[4], nullptr);
	EXPECT_EQ(ssmTypeFindState(t, "five"), 5);
	// State names, like the type names below, are compared with case.
	EXPECT_EQ(ssmTypeFindState(t, "Five"), SSM_STATE_NONE);
	EXPECT_STREQ(ssmTypeGetStateName(t, 3), "three");
	EXPECT_STREQ(ssmTypeGetStateName(t, SSM_STATE_NONE), "NONE");
	EXPECT_EQ(ssmTypeFind("ssm_slots"), t);
	EXPECT_EQ(ssmTypeFind("SSM_slots"), nullptr);
	EXPECT_STREQ(ssmTypeGetName(t), "ssm_slots");

	// The next defined state skips the empty slot and ends past the last one.
	SSMInstance *i = ssmInstanceCreate(t, 3, nullptr, false);
	EXPECT_EQ(ssmInstanceGetAutoState(i), 5);
	EXPECT_TRUE(ssmInstanceSetNextState(i, SSM_STATE_AUTO, nullptr));
	EXPECT_EQ(ssmInstanceGetCurrState(i), 5);
	EXPECT_EQ(ssmInstanceGetAutoState(i), SSM_STATE_NONE);
	ssmInstanceDestroy(i);

	// Rows named by an enum table where they give no name.
	static StaticDefine names[] = {{DEFINE_INT, 0}, {"Idle", 0}, {"Run", 1}, {"Stop", 2}, {DEFINE_END, 0}};
	SSMType *u = ssmTypeCreate("ssm_rows", 0, nullptr);
	// A name in the row wins over the table: row 1 is "Running" although the table calls 1 "Run",
	// while rows 0 and 2 have none and take "Idle" and "Stop" by their ids.
	SSMStateDef rows[] = {{0, nullptr, nullptr, nullptr, nullptr, nullptr},
		{1, "Running", nullptr, nullptr, nullptr, nullptr}, {2, nullptr, nullptr, nullptr, nullptr, nullptr}};
	ssmTypeAddStates(u, rows, 3, names);
	EXPECT_STREQ(ssmTypeGetStateName(u, 0), "Idle");
	EXPECT_STREQ(ssmTypeGetStateName(u, 1), "Running");
	EXPECT_STREQ(ssmTypeGetStateName(u, 2), "Stop");
}

TEST(SimpleStateMachine, AutoInitialState)
{
	Fresh f;
	// Slot 0 is empty here, so the automatic initial state has to be the first defined one, 1, and
	// not simply id 0.
	SSMType *holey = ssmTypeCreate("ssm_holey", 0, nullptr);
	ssmTypeSetCallbacks(holey, enterBefore, nullptr, nullptr, nullptr, nullptr, nullptr);
	ssmTypeAddState(holey, 1, "one", nullptr, nullptr, nullptr, nullptr);
	SSMInstance *i = ssmInstanceCreate(holey, SSM_STATE_AUTO, nullptr, false);
	EXPECT_EQ(ssmInstanceGetCurrState(i), 1);
	EXPECT_EQ(gLog, "EB one");
	ssmInstanceDestroy(i);

	gLog.clear();
	SSMType *empty = ssmTypeCreate("ssm_empty", 0, nullptr);
	ssmTypeSetCallbacks(empty, enterBefore, nullptr, nullptr, nullptr, nullptr, nullptr);
	// With no state to pick, creation still succeeds: the instance sits in SSM_STATE_NONE and no
	// enter callback runs.
	i = ssmInstanceCreate(empty, SSM_STATE_AUTO, nullptr, false);
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(ssmInstanceGetCurrState(i), SSM_STATE_NONE);
	EXPECT_EQ(gLog, "");
	ssmInstanceDestroy(i);
}

// One scenario of CallbackSequences. To add a case, add a row; the loop below supplies the type,
// the instance in A and a handle that logs its events.
struct SeqRow {
	const char *name;
	uint32_t flags;
	// Copied into gActions before the instance is created, so an action keyed by a callback of
	// entering A would already run during creation.
	std::map<std::string, std::function<void(SSMInstance *)>> actions;
	std::function<void(SSMInstance *)> drive; // after creating in A
	// Compared with what is in gLog when drive returns. A drive that clears the log first leaves
	// out the words of creation, so its row lists just the steps of interest.
	const char *log;
	int finalState;
};

TEST(SimpleStateMachine, CallbackSequences)
{
	const SeqRow rows[] = {
		{"create, tick, transition", 0, {},
			[](SSMInstance *i) {
				ssmInstanceTick(i);
				ssmInstanceSetNextState(i, 1, nullptr);
			},
			"create NONE, EB A, E A, EA A, TB A, T A, TA A, XB A, X A, XA A, EB B, E B, EA B, H changed", 1},
		{"next defined state from the last one ends in no state", 0, {},
			[](SSMInstance *i) {
				ssmInstanceSetNextState(i, 2, nullptr);
				gLog.clear();
				// C is the last state, so the next one resolves to SSM_STATE_NONE: the exit
				// callbacks run, no enter callbacks follow, and the handle is still told of the
				// change.
				ssmInstanceSetNextState(i, SSM_STATE_AUTO, nullptr);
			},
			"XB C, X C, XA C, H changed", SSM_STATE_NONE},
		{"a request from an enter callback is chained", SSM_TYPE_CHAIN_TRANSITIONS,
			{{"E B", [](SSMInstance *i) { ssmInstanceSetNextState(i, 2, nullptr); }}},
			[](SSMInstance *i) {
				gLog.clear();
				// The first transition is completed, including its "H changed", before the chained
				// one starts, so handles hear of B as well as of C.
				ssmInstanceSetNextState(i, 1, nullptr);
			},
			"XB A, X A, XA A, EB B, E B, EA B, H changed, XB B, X B, XA B, EB C, E C, EA C, H changed", 2},
		{"without chaining it waits for the next tick, which runs no tick callbacks", 0,
			{{"E B", [](SSMInstance *i) { ssmInstanceSetNextState(i, 2, nullptr); }}},
			[](SSMInstance *i) {
				ssmInstanceSetNextState(i, 1, nullptr);
				EXPECT_EQ(ssmInstanceGetCurrState(i), 1);
				// The request made while entering B is kept as the next state, and the call that
				// moved the instance to B returns with it still in B.
				EXPECT_EQ(ssmInstanceGetNextState(i), 2);
				gLog.clear();
				ssmInstanceTick(i);
			},
			"XB B, X B, XA B, EB C, E C, EA C, H changed", 2},
		{"requesting the current state cancels a pending one", 0,
			{{"T A",
				[](SSMInstance *i) {
					ssmInstanceSetNextState(i, 1, nullptr);
					// By now 1 is pending; asking for 0, the current state, withdraws it. Both
					// ticks below therefore run in A with no exit in between, although the action
					// repeats the two requests each time.
					ssmInstanceSetNextState(i, 0, nullptr);
				}}},
			[](SSMInstance *i) {
				gLog.clear();
				ssmInstanceTick(i);
				ssmInstanceTick(i);
			},
			"TB A, T A, TA A, TB A, T A, TA A", 0},
		{"a request from a tick callback is performed after the tick", 0,
			{{"T A", [](SSMInstance *i) { ssmInstanceSetNextState(i, 1, nullptr); }}},
			[](SSMInstance *i) {
				gLog.clear();
				// The request is made in the middle callback, yet "TA A" still comes before "XB
				// A": a state gets its whole tick before it is left.
				ssmInstanceTick(i);
			},
			"TB A, T A, TA A, XB A, X A, XA A, EB B, E B, EA B, H changed", 1},
		{"the enter callbacks still see the state that was left as previous", 0,
			{{"E B", [](SSMInstance *i) { EXPECT_EQ(ssmInstanceGetPrevState(i), 0); }}},
			[](SSMInstance *i) {
				gLog.clear();
				ssmInstanceSetNextState(i, 1, nullptr);
				// Once the transition is complete the previous state equals the current one, so
				// the state that was left can be read from the enter callbacks but no longer after
				// the call.
				EXPECT_EQ(ssmInstanceGetPrevState(i), 1);
			},
			"XB A, X A, XA A, EB B, E B, EA B, H changed", 1},
	};
	for (const SeqRow &r : rows) {
		SCOPED_TRACE(r.name);
		Fresh f;
		HkAssertRecorder rec;
		SSMType *t = recordedType(r.flags);
		gActions = r.actions;
		SSMInstance *i = ssmInstanceCreate(t, 0, nullptr, false);
		ASSERT_NE(i, nullptr);
		// Created after the instance, so entering A during creation logs no handle event.
		SSMInstanceHandle *h = ssmHandleCreate(i, handleCB);
		r.drive(i);
		EXPECT_EQ(gLog, r.log);
		EXPECT_EQ(ssmInstanceGetCurrState(i), r.finalState);
		EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
		gActions.clear();
		// The instance goes first and the handle after it; a handle stays valid without its
		// instance and has to be destroyed separately.
		ssmInstanceDestroy(i);
		ssmHandleDestroy(h);
	}
}

TEST(SimpleStateMachine, DestructionOrderAndCounts)
{
	Fresh f;
	SSMType *t = recordedType();
	SSMInstance *a = ssmInstanceCreate(t, 0, nullptr, false);
	SSMInstance *b = ssmInstanceCreate(t, 1, nullptr, false);
	// Each state counts the instances that are in it now. A transition moves one from the old
	// count to the new, here from 1 and 1 to 0 and 2, and destruction takes it off the count of
	// the last state.
	EXPECT_EQ(t->states[0]->numInstances, 1);
	EXPECT_EQ(t->states[1]->numInstances, 1);
	ssmInstanceSetNextState(a, 1, nullptr);
	EXPECT_EQ(t->states[0]->numInstances, 0);
	EXPECT_EQ(t->states[1]->numInstances, 2);

	SSMInstanceHandle *h1 = ssmHandleCreate(b, handleCB);
	SSMInstanceHandle *h2 = ssmHandleCreate(b, nullptr);
	// When a handle hears of the destruction it is already detached, while the instance itself can
	// still be queried and reports that it is being destroyed.
	gActions["H destroyed"] = [&](SSMInstance *) {
		EXPECT_EQ(ssmHandleGetInstance(h1), nullptr);
		EXPECT_TRUE(ssmInstanceIsDestroying(b));
	};
	gLog.clear();
	ssmInstanceDestroy(b);
	// The state is left first, then the handles are told, and the destroy callback comes last, in
	// NONE. There is one "H destroyed" for two handles because h2 has no callback.
	EXPECT_EQ(gLog, "XB B, X B, XA B, H destroyed, destroy NONE");
	EXPECT_EQ(t->states[1]->numInstances, 1);
	// The handles outlive it.
	EXPECT_EQ(ssmHandleGetInstance(h2), nullptr);
	// The handle keeps the state it last knew, 1, and counts as stale against an instance that is
	// gone. Syncing sets it to SSM_STATE_NONE, which ends the staleness but does not make requests
	// possible again.
	EXPECT_EQ(ssmHandleGetState(h2), 1);
	EXPECT_TRUE(ssmHandleIsStale(h2));
	ssmHandleSyncState(h2);
	EXPECT_EQ(ssmHandleGetState(h2), SSM_STATE_NONE);
	EXPECT_FALSE(ssmHandleIsStale(h2));
	gLog.clear();
	EXPECT_FALSE(ssmHandleRequestTransition(h1, nullptr, nullptr));
	EXPECT_EQ(gLog, "H refused");
	ssmHandleDestroy(h1);
	ssmHandleDestroy(h2);
	ssmInstanceDestroy(a);
	for (int s = 0; s < 3; s++)
		EXPECT_EQ(t->states[s]->numInstances, 0) << s;
}

TEST(SimpleStateMachine, DestroyFromCallbacks)
{
	{
		Fresh f;
		SSMType *t = recordedType();
		SSMInstance *i = ssmInstanceCreate(t, 0, nullptr, false);
		// Destroying from inside a callback is put off until the running round is over, so the
		// instance can still be used in the rest of the action, and "TA A" runs before the state
		// is left.
		gActions["T A"] = [](SSMInstance *m) {
			ssmInstanceDestroy(m);
			EXPECT_TRUE(ssmInstanceIsDestroying(m));
			EXPECT_TRUE(ssmInstanceIsInCallback(m));
		};
		gLog.clear();
		// False tells the caller that the instance did not survive the tick; it must not be used
		// after that.
		EXPECT_FALSE(ssmInstanceTick(i));
		EXPECT_EQ(gLog, "TB A, T A, TA A, XB A, X A, XA A, destroy NONE");
		EXPECT_EQ(t->states[0]->numInstances, 0);
	}
	{
		// During the exit callbacks of a transition: no state is entered.
		Fresh f;
		SSMType *t = recordedType();
		SSMInstance *i = ssmInstanceCreate(t, 0, nullptr, false);
		// The remaining exit callback still runs, once, and the destruction does not repeat the
		// exit. B is neither entered nor counted.
		gActions["X A"] = [](SSMInstance *m) { ssmInstanceDestroy(m); };
		gLog.clear();
		EXPECT_FALSE(ssmInstanceSetNextState(i, 1, nullptr));
		EXPECT_EQ(gLog, "XB A, X A, XA A, destroy NONE");
		EXPECT_EQ(t->states[1]->numInstances, 0);
	}
	{
		// While entering the first state: creation gives null.
		Fresh f;
		SSMType *t = recordedType();
		gActions["E A"] = [](SSMInstance *i) { ssmInstanceDestroy(i); };
		// A's enter callbacks all run before the postponed destruction leaves the state again, so
		// enters and exits stay paired even for an instance the caller gets no pointer to.
		EXPECT_EQ(ssmInstanceCreate(t, 0, nullptr, false), nullptr);
		EXPECT_EQ(gLog, "create NONE, EB A, E A, EA A, XB A, X A, XA A, destroy NONE");
	}
}

TEST(SimpleStateMachine, DestroyFromCreationCompletesAtOnce)
{
	Fresh f;
	HkAssertRecorder rec;
	SSMType *t = recordedType();
	gActions["create NONE"] = [](SSMInstance *i) { ssmInstanceDestroy(i); };
	// The instance is in no state at that point, so there are no exit callbacks to run and
	// "destroy NONE" follows directly.
	EXPECT_EQ(ssmInstanceCreate(t, SSM_STATE_NONE, nullptr, false), nullptr);
	EXPECT_EQ(gLog, "create NONE, destroy NONE");

	// Data of a transition still pending in no state is released with the
	// instance (it was requested from the creation callback).
	gLog.clear();
	gActions["create NONE"] = [](SSMInstance *i) { ssmInstanceSetNextState(i, 1, hkMalloc(16)); };
	SSMInstance *i = ssmInstanceCreate(t, SSM_STATE_NONE, nullptr, false);
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(ssmInstanceGetNextState(i), 1);
	ssmInstanceDestroy(i);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
}

TEST(SimpleStateMachine, StateAndUserData)
{
	Fresh f;
	HkAssertRecorder rec;
	SSMType *t = ssmTypeCreate("ssm_data", 0, parse_SSMStateType);
	int withTable = ssmTypeAddState(t, SSM_STATE_AUTO, "table", parse_SSMStateType, nullptr, nullptr, nullptr);
	int plain = ssmTypeAddState(t, SSM_STATE_AUTO, "plain", nullptr, nullptr, nullptr, nullptr);
	// No user data given: the type's table makes one, owned.
	SSMInstance *i = ssmInstanceCreate(t, withTable, nullptr, false);
	EXPECT_NE(ssmInstanceGetUserData(i), nullptr);
	EXPECT_NE(ssmInstanceGetStateData(i), nullptr); // made from the state's table
	// State data passed with a transition belongs to the instance from then on, so it has to come
	// from hkMalloc and must not be freed here.
	void *mine = hkMalloc(8);
	ssmInstanceSetNextState(i, plain, mine);
	EXPECT_EQ(ssmInstanceGetStateData(i), mine);
	ssmInstanceSetNextState(i, withTable, nullptr); // frees mine
	EXPECT_NE(ssmInstanceGetStateData(i), nullptr);
	// Without a table for the state nothing is made in place of the null, unlike the move to
	// withTable above.
	ssmInstanceSetNextState(i, plain, nullptr);
	EXPECT_EQ(ssmInstanceGetStateData(i), nullptr);
	void *attached = hkMalloc(8);
	// Attaching data to the current state hands it over as well; the test does not free it after
	// destroying the instance.
	ssmInstanceSetStateData(i, attached);
	EXPECT_EQ(ssmInstanceGetStateData(i), attached);
	ssmInstanceDestroy(i);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");

	// User data given and owned is freed with the instance; not owned, kept.
	SSMType *u = ssmTypeCreate("ssm_userdata", 0, nullptr);
	ssmTypeAddState(u, SSM_STATE_AUTO, "s", nullptr, nullptr, nullptr, nullptr);
	int keep = 5;
	// The data is a local variable, so the last argument has to be false: freeing it with the
	// instance would free stack memory. The allocation below is passed with true and is left to
	// the instance.
	SSMInstance *j = ssmInstanceCreate(u, 0, &keep, false);
	EXPECT_EQ(ssmInstanceGetUserData(j), &keep);
	ssmInstanceDestroy(j);
	j = ssmInstanceCreate(u, 0, hkMalloc(4), true);
	ssmInstanceDestroy(j);
	EXPECT_EQ(rec.count(), 0);
}

TEST(SimpleStateMachine, RunningList)
{
	Fresh f;
	// With this flag new instances are not on the Running list until ssmInstanceStart puts them
	// there.
	SSMType *t = recordedType(SSM_TYPE_START_STOPPED);
	SSMInstance *a = ssmInstanceCreate(t, 0, nullptr, false);
	SSMInstance *b = ssmInstanceCreate(t, 1, nullptr, false);
	EXPECT_FALSE(ssmInstanceIsRunning(a));
	gLog.clear();
	ssmTypeTickAll(t);
	// Ticking a stopped instance does nothing but still returns true, since the result says
	// whether the instance lives on, not whether callbacks ran.
	EXPECT_TRUE(ssmInstanceTick(a));
	EXPECT_EQ(gLog, "");
	// TickAll follows the order of starting, not of creation: b is started first and is ticked
	// first. Starting a twice must not put it on the list twice, so the log has one tick for it.
	ssmInstanceStart(b);
	ssmInstanceStart(a);
	ssmInstanceStart(a);
	ssmTypeTickAll(t);
	EXPECT_EQ(gLog, "TB B, T B, TA B, TB A, T A, TA A");
	// An instance that destroys itself during the walk: the walk goes on.
	gActions["T B"] = [](SSMInstance *i) { ssmInstanceDestroy(i); };
	gLog.clear();
	ssmTypeTickAll(t);
	EXPECT_EQ(gLog, "TB B, T B, TA B, XB B, X B, XA B, destroy NONE, TB A, T A, TA A");
	ssmInstanceStop(a);
	// Leaving the list also clears the link in the instance, and with b destroyed and a stopped
	// the list ends up empty.
	EXPECT_EQ(a->Running_prev, nullptr);
	gLog.clear();
	ssmTypeTickAll(t);
	EXPECT_EQ(gLog, "");
	EXPECT_EQ(t->runningList.head, nullptr);
	ssmInstanceDestroy(a);
}

TEST(SimpleStateMachine, TickAllSkipsInstancesThatLeaveTheListMeanwhile)
{
	Fresh f;
	HkAssertRecorder rec;
	SSMType *t = recordedType();
	SSMInstance *a = ssmInstanceCreate(t, 0, nullptr, false);
	SSMInstance *b = ssmInstanceCreate(t, 1, nullptr, false);
	SSMInstance *c = ssmInstanceCreate(t, 2, nullptr, false);
	// A's tick destroys B, the next in the walk; C is still ticked.
	gActions["T A"] = [&](SSMInstance *) { ssmInstanceDestroy(b); };
	gLog.clear();
	ssmTypeTickAll(t);
	EXPECT_EQ(gLog, "TB A, T A, XB B, X B, XA B, destroy NONE, TA A, TB C, T C, TA C");
	// A's tick stops C, the last one: the walk ends.
	gActions["T A"] = [&](SSMInstance *) { ssmInstanceStop(c); };
	gLog.clear();
	ssmTypeTickAll(t);
	EXPECT_EQ(gLog, "TB A, T A, TA A");
	// The walk's place is kept in the type and has to be null again once the walk has ended, also
	// when the instance it pointed at was stopped meanwhile.
	EXPECT_EQ(t->tickAllNext, nullptr);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	gActions.clear();
	ssmInstanceDestroy(a);
	ssmInstanceDestroy(c);
}

TEST(SimpleStateMachine, HandleRequests)
{
	Fresh f;
	HkAssertRecorder rec;
	SSMType *t = recordedType();
	SSMInstance *i = ssmInstanceCreate(t, 0, nullptr, false);
	// A new handle takes over the current state of the instance, 0, and aims at SSM_STATE_AUTO,
	// the next defined state.
	SSMInstanceHandle *h = ssmHandleCreate(i, handleCB);
	EXPECT_EQ(ssmHandleGetState(h), 0);
	EXPECT_EQ(ssmHandleGetNextState(h), SSM_STATE_AUTO);

	// A fresh handle requests the next state; the callback hears of it first.
	gLog.clear();
	EXPECT_TRUE(ssmHandleRequestTransition(h, nullptr, nullptr));
	EXPECT_EQ(gLog, "H request, XB A, X A, XA A, EB B, E B, EA B, H changed");
	// A transition made through the handle updates the state it knows, so it can make a further
	// request without syncing.
	EXPECT_EQ(ssmHandleGetState(h), 1);

	// Stale after a move it did not make: refused until synced.
	ssmInstanceSetNextState(i, 0, nullptr);
	gLog.clear();
	EXPECT_FALSE(ssmHandleRequestTransition(h, nullptr, nullptr));
	EXPECT_EQ(gLog, "H refused");
	ssmHandleSyncState(h);
	ssmHandleSetNextState(h, 2);
	EXPECT_TRUE(ssmHandleRequestTransition(h, nullptr, nullptr));
	EXPECT_EQ(ssmInstanceGetCurrState(i), 2);

	// The callback moves the instance itself: no second transition.
	ssmHandleSetNextState(h, 0);
	gActions["H request"] = [](SSMInstance *m) { ssmInstanceSetNextState(m, 1, nullptr); };
	gLog.clear();
	// The handle aimed at 0, but its callback has taken the instance from 2 to 1. The log shows
	// one transition and the instance stays in 1; the request still counts as successful.
	EXPECT_TRUE(ssmHandleRequestTransition(h, nullptr, nullptr));
	EXPECT_EQ(ssmInstanceGetCurrState(i), 1);
	EXPECT_EQ(gLog, "H request, XB C, X C, XA C, EB B, E B, EA B, H changed");

	// The callback destroys the handle: false, nothing requested.
	ssmHandleSyncState(h);
	gActions["H request"] = [&](SSMInstance *) { ssmHandleDestroy(h); };
	EXPECT_FALSE(ssmHandleRequestTransition(h, nullptr, nullptr));
	EXPECT_EQ(ssmInstanceGetCurrState(i), 1);
	// With nothing pending the next state equals the current one, so 1 shows that no request was
	// left behind.
	EXPECT_EQ(ssmInstanceGetNextState(i), 1);

	// Lent user data is taken back unless the callback replaced it.
	SSMInstanceHandle *g = ssmHandleCreate(i, handleCB);
	int lent = 1, replaced = 2;
	void *seen = nullptr;
	gActions["H request"] = [&](SSMInstance *) { seen = ssmHandleGetUserData(g); };
	ssmHandleSetNextState(g, 1); // the current state: nothing to do
	// The callback runs even when the target is the current state, and sees the lent pointer
	// through the handle. Afterwards the handle's user data is null again, so no pointer to the
	// local remains in it.
	EXPECT_TRUE(ssmHandleRequestTransition(g, nullptr, &lent));
	EXPECT_EQ(seen, &lent);
	EXPECT_EQ(ssmHandleGetUserData(g), nullptr);
	// The callback puts its own data in place of the lent pointer, and that has to survive the
	// request. It is a local too, hence the false for ownership.
	gActions["H request"] = [&](SSMInstance *) { ssmHandleSetUserData(g, &replaced, false); };
	EXPECT_TRUE(ssmHandleRequestTransition(g, nullptr, &lent));
	EXPECT_EQ(ssmHandleGetUserData(g), &replaced);
	// Without user data the state data is lent (and then handed to the
	// instance, which keeps it pending: the state is the current one).
	ssmHandleSetUserData(g, nullptr, false);
	gActions["H request"] = [&](SSMInstance *) { seen = ssmHandleGetUserData(g); };
	void *stateData = hkMalloc(4);
	EXPECT_TRUE(ssmHandleRequestTransition(g, stateData, nullptr));
	EXPECT_EQ(seen, stateData);
	EXPECT_EQ(ssmHandleGetUserData(g), nullptr);

	// The callback-shaped forms; AndDestroy takes the handle away.
	gActions.clear();
	ssmHandleSetNextState(g, 2);
	uint8_t gone = 0;
	// The handle cannot be read once it is destroyed, so it reports its end through this flag,
	// which it sets to 1.
	g->destroyedFlag = &gone;
	ssmHandleRequestAndDestroyCB(nullptr, g);
	EXPECT_EQ(gone, 1);
	EXPECT_EQ(ssmInstanceGetCurrState(i), 2);
	SSMInstanceHandle *k = ssmHandleCreate(i, nullptr);
	ssmHandleSetNextState(k, 0);
	ssmHandleRequestCB(nullptr, k);
	EXPECT_EQ(ssmInstanceGetCurrState(i), 0);
	ssmHandleDestroy(k);
	ssmInstanceDestroy(i);
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
}

TEST(SimpleStateMachine, HandleDestroyingItselfOnAChange)
{
	Fresh f;
	HkAssertRecorder rec;
	SSMType *t = recordedType();
	SSMInstance *i = ssmInstanceCreate(t, 0, nullptr, false);
	SSMInstanceHandle *a = ssmHandleCreate(i, handleCB);
	SSMInstanceHandle *b = ssmHandleCreate(i, handleCB);
	SSMInstanceHandle *c = ssmHandleCreate(i, handleCB);
	int calls = 0;
	// The handles share one action, so calls counts all three. The first call destroys a; the walk
	// must neither stop there nor skip b or c, which gives 3. Destroying a before its own
	// notification would give 2.
	gActions["H changed"] = [&](SSMInstance *) {
		if (++calls == 1)
			ssmHandleDestroy(a);
	};
	ssmInstanceSetNextState(i, 1, nullptr);
	EXPECT_EQ(calls, 3);
	EXPECT_EQ(rec.count(), 0);
	ssmHandleDestroy(b);
	ssmHandleDestroy(c);
	ssmInstanceDestroy(i);
}

// One wrong call and the full text it must report. The texts quote the conditions, so rewording a
// check in the state machine means changing its row here.
struct Misuse {
	const char *name;
	std::function<void()> call;
	const char *message;
};

TEST(SimpleStateMachine, PreconditionTexts)
{
	Fresh f;
	SSMType *t = recordedType();
	// Kept in no state on purpose: the rows that pass data without a state, or attach state data
	// in no state, depend on it.
	SSMInstance *i = ssmInstanceCreate(t, SSM_STATE_NONE, nullptr, false);
	SSMInstanceHandle *h = ssmHandleCreate(i, nullptr);
	// Where a row passes &f it is just a non-null pointer. f lives on the stack, so a refused call
	// must not take it over as data to free.
	const Misuse rows[] = {
		{"type without name", [] { ssmTypeCreate("", 0, nullptr); },
			"Failed precondition: EMPTY_TO_NULL(name) != NULL"},
		{"find without name", [] { ssmTypeFind(nullptr); }, "Failed precondition: EMPTY_TO_NULL(name) != NULL"},
		{"no type", [] { ssmTypeGetNumStates(nullptr); }, "Failed precondition: type != NULL"},
		{"state without name", [&] { ssmTypeAddState(t, SSM_STATE_AUTO, "", nullptr, nullptr, nullptr, nullptr); },
			"Failed precondition: EMPTY_TO_NULL(stateName) != NULL"},
		{"a filled slot", [&] { ssmTypeAddState(t, 1, "again", nullptr, nullptr, nullptr, nullptr); },
			"Failed precondition: state >= eaSize(&type->states) || (state >= 0 && type->states[state] == NULL)"},
		{"name of an unknown state", [&] { ssmTypeGetStateName(t, 7); },
			"Failed precondition: state >= 0 && state < eaSize(&type->states) && type->states[state] != NULL"},
		{"initial state out of range", [&] { ssmInstanceCreate(t, 3, nullptr, false); },
			"Failed precondition: initialState == SSM_STATE_NONE || initialState == SSM_STATE_AUTO || (initialState >= "
			"0 && initialState < eaSize(&type->states))"},
		{"no instance", [] { ssmInstanceDestroy(nullptr); }, "Failed precondition: instance != NULL"},
		{"next state out of range", [&] { ssmInstanceSetNextState(i, 3, nullptr); },
			"Failed precondition: state >= SSM_STATE_NONE && state < eaSize(&instance->type->states)"},
		{"data without a state", [&] { ssmInstanceSetNextState(i, SSM_STATE_NONE, &f); },
			"Failed precondition: state >= 0 || stateData == NULL"},
		{"state data in no state", [&] { ssmInstanceSetStateData(i, &f); },
			"Failed precondition: instance->currState != SSM_STATE_NONE"},
		{"no handle", [] { ssmHandleSyncState(nullptr); }, "Failed precondition: handle != NULL"},
		{"owned null data", [&] { ssmHandleSetUserData(h, nullptr, true); },
			"Failed precondition: !ownData || userData != NULL"},
		{"struct without table", [&] { ssmHandleSetUserStruct(h, nullptr, &f); },
			"Failed precondition: tpi != NULL && userData != NULL"},
		{"handle state next", [&] { ssmHandleSetState(h, SSM_STATE_AUTO); },
			"Failed precondition: state == SSM_STATE_NONE || state >= 0"},
		{"handle next none", [&] { ssmHandleSetNextState(h, SSM_STATE_NONE); },
			"Failed precondition: nextState == SSM_STATE_AUTO || nextState >= 0"},
		{"tick inside a callback",
			[&] {
				// Set by hand to look like a running callback, and reset so that the instance can
				// be destroyed normally at the end.
				i->inCallback = 1;
				ssmInstanceTick(i);
				i->inCallback = 0;
			},
			"Failed precondition: !instance->inCallback"},
	};
	for (const Misuse &r : rows) {
		SCOPED_TRACE(r.name);
		// A new recorder for each row, so the count and the last entry belong to that call alone.
		// The call returns after the failed check, and exactly one failure is allowed: the check
		// must stop the function before a second one is reached.
		HkAssertRecorder rec;
		r.call();
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, r.message);
	}
	// A row without a name or an enum entry: the check's expression alone.
	{
		HkAssertRecorder rec;
		// Id 9 lies past the three filled slots, so the slot itself is acceptable and the missing
		// name is the one thing wrong.
		SSMStateDef row = {9, nullptr, nullptr, nullptr, nullptr, nullptr};
		ssmTypeAddStates(t, &row, 1, nullptr);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "EMPTY_TO_NULL(stateName) != NULL");
		EXPECT_STREQ(rec.last().msg, "");
	}
	// Handing the pending data over again.
	{
		HkAssertRecorder rec;
		void *data = hkMalloc(4);
		// The first call leaves data pending for state 1, as the creation callback holds the
		// transition back. Passing the same pointer again is reported, since the instance already
		// holds it.
		gActions["create NONE"] = [&](SSMInstance *j) {
			ssmInstanceSetNextState(j, 1, data);
			ssmInstanceSetNextState(j, 1, data);
		};
		SSMInstance *j = ssmInstanceCreate(t, SSM_STATE_NONE, nullptr, false);
		ASSERT_EQ(rec.count(), 1);
		// Here NULL appears in its expanded form, unlike in the texts of the table above.
		EXPECT_STREQ(rec.last().expr, "instance->nextStateData == ((void *)0)");
		// The action refers to data and rec, both local to this block, so it is dropped before
		// they go out of scope.
		gActions.clear();
		ssmInstanceDestroy(j);
	}
	ssmHandleDestroy(h);
	ssmInstanceDestroy(i);
}

} // namespace
