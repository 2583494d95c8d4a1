// Instanced state machines: the callbacks of a tick and their order, the
// deferral of requested transitions to the next tick, paths, the counts of
// machines per state, destruction (also from the machine's own callbacks),
// the change hook and print, and the misuse assertions.
#include "hk_test.h"

#include <functional>
#include <map>
#include <string>

#include "InstancedStateMachine.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "timing.h"

namespace {

HkLogWriterIn *const kLogs = hkLogWriterIn("ism_");

// A machine is looked up by its type and the address of its owner, so one Owner object can hold
// one machine of this type; the name only labels the log.
struct Owner {
	const char *name;
};
Owner o1{"o1"}, o2{"o2"}, o3{"o3"};

const char *kType = "ism_test";
// The index in this array is the template argument S of the callbacks below, so S = 1 stands for
// "B". The lower case "a" is there for the row that tells it from "A".
const char *kStates[] = {"A", "B", "C", "D", "a"};

std::string gLog;
// Extra work keyed by a recorded word ("beginApp B o1").
std::map<std::string, std::function<void(void *owner)>> gActions;
// The argument rec expects in every callback. It is null except in the case that passes a real
// address to its tick, which must set it back to null afterwards because the other cases tick with
// nullptr.
void *gArg;

// Shared body of all the callbacks. The word is appended to the log before its action runs, so a
// callback that destroys its own machine still shows up, and anything the action triggers is
// logged after it.
void rec(int state, const char *kind, int typeHandle, void *owner, void *argument)
{
	EXPECT_EQ(typeHandle, ISM_GetTypeHandle(kType));
	EXPECT_EQ(argument, gArg);
	std::string word = std::string(kind) + " " + kStates[state] + " " + ((Owner *)owner)->name;
	if (!gLog.empty())
		gLog += ", ";
	gLog += word;
	// The action runs from inside the map entry, so it must not erase that entry or clear gActions
	// while it is running.
	auto it = gActions.find(word);
	if (it != gActions.end())
		it->second(owner);
}

// A callback receives the type, owner and argument but not the state it was registered for, so the
// state is compiled in as S and each state gets its own set of functions.
template <int S> void enterLib(int t, void *o, void *a) { rec(S, "enterLib", t, o, a); }
template <int S> void enterApp(int t, void *o, void *a) { rec(S, "enterApp", t, o, a); }
template <int S> void beginLib(int t, void *o, void *a) { rec(S, "beginLib", t, o, a); }
template <int S> void beginApp(int t, void *o, void *a) { rec(S, "beginApp", t, o, a); }
template <int S> void endLib(int t, void *o, void *a) { rec(S, "endLib", t, o, a); }
template <int S> void endApp(int t, void *o, void *a) { rec(S, "endApp", t, o, a); }
template <int S> void leaveLib(int t, void *o, void *a) { rec(S, "leaveLib", t, o, a); }
template <int S> void leaveApp(int t, void *o, void *a) { rec(S, "leaveApp", t, o, a); }

// The last argument picks the set of slots: 0 for the Lib callbacks, 1 for the App ones. Within a
// set the order is enter, begin, end, leave.
template <int S> void declare()
{
	ISM_SetStateCallbacks(kType, kStates[S], enterLib<S>, beginLib<S>, endLib<S>, leaveLib<S>, 0);
	ISM_SetStateCallbacks(kType, kStates[S], enterApp<S>, beginApp<S>, endApp<S>, leaveApp<S>, 1);
}

std::vector<std::string> gChanges;
void onChange(void *owner, const char *full) { gChanges.push_back(std::string(((Owner *)owner)->name) + " " + full); }

// The callbacks belong to the type, not to a machine, and filling a slot a second time asserts, so
// they are registered here rather than in Fresh.
struct TypeEnv : testing::Environment {
	void SetUp() override
	{
		declare<0>();
		declare<1>();
		declare<2>();
		declare<3>();
		declare<4>();
		ISM_SetStateChangeCallback(kType, onChange);
	}
};
// The initialiser registers the environment before main runs. The test framework takes ownership
// of the object, so it must not be deleted here.
const testing::Environment *const kTypeEnv = testing::AddGlobalTestEnvironment(new TypeEnv);

// Each case starts without machines and with an empty log.
struct Fresh {
	Fresh()
	{
		// Destroying a machine that does not exist just returns false, so all three owners can be
		// passed whatever the previous case left behind. The logs are cleared after this.
		for (Owner *o : {&o1, &o2, &o3})
			ISM_DestroyMachine(kType, o);
		gLog.clear();
		gActions.clear();
		gChanges.clear();
	}
	~Fresh() { gActions.clear(); }
};

// Path of the active states, such as "/A/B", or an empty string when no state is active. The
// string is allocated by the call and has to be released with estrDestroy.
std::string current(void *owner)
{
	char *s = nullptr;
	ISM_FillCurrentStateString(kType, owner, &s);
	std::string r = s ? s : "";
	estrDestroy(&s);
	return r;
}

// Path the machine will have after its next tick. With nothing requested it equals the current
// path, which the misuse rows rely on.
std::string pending(void *owner)
{
	char *s = nullptr;
	ISM_FillNextStateString(kType, owner, &s);
	std::string r = s ? s : "";
	estrDestroy(&s);
	return r;
}

// Handles count from 1 while the arrays count from 0, hence both subtractions: the state with
// handle 1 is at AllStateList[0].
int machinesIn(const char *state)
{
	StateMachineType *t = gInstancedStateMachineTypes[ISM_GetTypeHandle(kType) - 1];
	return t->AllStateList[ISM_GetStateHandle(kType, state) - 1]->MachinesInState;
}

TEST(InstancedStateMachine, FirstTickEntersAndRunsTheFrame)
{
	Fresh f;
	int arg;
	gArg = &arg;
	ASSERT_TRUE(ISM_CreateMachine(kType, &o1, "A"));
	// Creating a machine only queues its start state; no state is active until the first tick.
	EXPECT_EQ(current(&o1), "");
	EXPECT_EQ(pending(&o1), "/A");
	EXPECT_TRUE(ISM_TransitionPending(kType, &o1));
	ISM_Tick(kType, &o1, &arg);
	// Lib runs before App on enter and begin, but App before Lib on end, so the App part of a
	// frame is nested inside the Lib part.
	EXPECT_EQ(gLog, "enterLib A o1, enterApp A o1, beginLib A o1, beginApp A o1, endApp A o1, endLib A o1");
	EXPECT_EQ(gChanges, std::vector<std::string>{"o1 /A"});
	EXPECT_FALSE(ISM_TransitionPending(kType, &o1));
	char *s = nullptr;
	EXPECT_GT(ISM_GetStateChangeTime(kType, &o1, &s), 0u);
	EXPECT_STREQ(s, "/A");
	estrDestroy(&s);
	gArg = nullptr;
}

struct Row {
	const char *name;
	std::map<std::string, std::function<void(void *owner)>> actions; // run during the second tick
	std::function<void()> between;                                   // after the second tick
	const char *third;                                               // the third tick's log
	const char *finalStates;
};

TEST(InstancedStateMachine, RequestsTakeEffectAtTheNextTick)
{
	// In the paths a leading "/" starts at the root, "./" at the calling state, and a plain name
	// must be an active state; ".." goes up one level. From /A, "A/../B" therefore goes to A, up
	// to the root and down to B, giving /B.
	const Row rows[] = {
		{"a child pushed by a path from inside the tick",
			{{"beginApp A o1", [](void *o) { ISM_SwitchToState(kType, o, "./B"); }}}, nullptr,
			"enterLib B o1, enterApp B o1, beginLib A o1, beginApp A o1, beginLib B o1, beginApp B o1, endApp B o1, "
			"endLib B o1, endApp A o1, endLib A o1",
			"/A/B"},
		{"a sibling requested inside the tick replaces the calling state",
			{{"endLib A o1", [](void *o) { ISM_SwitchToSibling(kType, o, "C"); }}}, nullptr,
			"leaveApp A o1, leaveLib A o1, enterLib C o1, enterApp C o1, beginLib C o1, beginApp C o1, endApp C o1, "
			"endLib C o1",
			"/C"},
		{"a sibling outside a tick makes the state the only one", {},
			[] {
				ISM_SwitchToState(kType, &o1, "/A/B/D");
				ISM_Tick(kType, &o1, nullptr);
				gLog.clear();
				// No state is calling here, so the whole chain A, B, D is replaced and left
				// deepest first. From inside a callback the sibling takes the place of the calling
				// state.
				ISM_SwitchToSibling(kType, &o1, "C");
			},
			"leaveApp D o1, leaveLib D o1, leaveApp B o1, leaveLib B o1, leaveApp A o1, leaveLib A o1, enterLib C o1, "
			"enterApp C o1, beginLib C o1, beginApp C o1, endApp C o1, endLib C o1",
			"/C"},
		{"/A/B/D to /A/C/D leaves and enters only the middle state", {},
			[] {
				ISM_SwitchToState(kType, &o1, "/A/B/D");
				ISM_Tick(kType, &o1, nullptr);
				gLog.clear();
				// D is active before and after, so it is neither left nor entered again although
				// its parent changes from B to C.
				ISM_SwitchToState(kType, &o1, "/A/C/D");
			},
			"leaveApp B o1, leaveLib B o1, enterLib C o1, enterApp C o1, beginLib A o1, beginApp A o1, beginLib C o1, "
			"beginApp C o1, beginLib D o1, beginApp D o1, endApp D o1, endLib D o1, endApp C o1, endLib C o1, "
			"endApp A o1, endLib A o1",
			"/A/C/D"},
		{"a cancel keeps the states",
			{{"beginApp A o1",
				[](void *o) {
					ISM_SwitchToState(kType, o, "/B");
					ISM_CancelRequestedTransitions(kType, o);
				}}},
			nullptr, "beginLib A o1, beginApp A o1, endApp A o1, endLib A o1", "/A"},
		{"an active name, .. and a name", {{"beginApp A o1", [](void *o) { ISM_SwitchToState(kType, o, "A/../B"); }}},
			nullptr,
			"leaveApp A o1, leaveLib A o1, enterLib B o1, enterApp B o1, beginLib B o1, beginApp B o1, endApp B o1, "
			"endLib B o1",
			"/B"},
		{"names keep their case: a is not A", {{"beginApp A o1", [](void *o) { ISM_SwitchToState(kType, o, "./a"); }}},
			nullptr,
			"enterLib a o1, enterApp a o1, beginLib A o1, beginApp A o1, beginLib a o1, beginApp a o1, endApp a o1, "
			"endLib a o1, endApp A o1, endLib A o1",
			"/A/a"},
		{"\"/\" empties the machine", {}, [] { ISM_SwitchToState(kType, &o1, "/"); }, "leaveApp A o1, leaveLib A o1",
			""},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		Fresh f;
		// Within the loop this name hides the function rec, which the callbacks still use.
		HkAssertRecorder rec;
		ISM_CreateMachine(kType, &o1, "A");
		// The first tick enters A with no actions installed, so the requests of a row are made
		// from a state that is already running.
		ISM_Tick(kType, &o1, nullptr);
		gActions = r.actions;
		ISM_Tick(kType, &o1, nullptr);
		gActions.clear();
		if (r.between)
			r.between();
		// Drops what the second tick and the between step logged, so the comparison covers the
		// third tick alone.
		gLog.clear();
		ISM_Tick(kType, &o1, nullptr);
		EXPECT_EQ(gLog, r.third);
		EXPECT_EQ(current(&o1), r.finalStates);
		// last() is only evaluated when something was recorded.
		EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	}
}

TEST(InstancedStateMachine, MachinesPerStateAndDestruction)
{
	Fresh f;
	ISM_CreateMachine(kType, &o1, "A");
	// A state or type can be given by handle instead of by name; ISM_HANDLE wraps the number for
	// the same parameter.
	ISM_CreateMachine(kType, &o2, ISM_HANDLE(ISM_GetStateHandle(kType, "A")));
	ISM_TickAll(ISM_HANDLE(ISM_GetTypeHandle(kType)), nullptr);
	EXPECT_EQ(machinesIn("A"), 2);
	ISM_SwitchToState(kType, &o2, "/B");
	// The request alone moves nothing: o2 still counts in A and becomes a machine of B in its next
	// tick.
	EXPECT_EQ(machinesIn("A"), 2);
	EXPECT_TRUE(ISM_IsStateActiveOrPending(kType, &o2, "B"));
	EXPECT_FALSE(ISM_IsStateActive(kType, &o2, "B"));
	ISM_Tick(kType, &o2, nullptr);
	EXPECT_EQ(machinesIn("A"), 1);
	EXPECT_EQ(machinesIn("B"), 1);
	EXPECT_TRUE(ISM_IsStateActive(kType, &o2, ISM_HANDLE(ISM_GetStateHandle(kType, "B"))));

	gLog.clear();
	EXPECT_TRUE(ISM_DestroyMachine(kType, &o2));
	// Destroying a machine runs no leave callbacks, yet the count of its state drops at once.
	EXPECT_EQ(gLog, "");
	EXPECT_EQ(machinesIn("B"), 0);
	EXPECT_FALSE(ISM_DestroyMachine(kType, &o2));
	EXPECT_FALSE(ISM_SwitchToState(kType, &o2, "/A"));
	EXPECT_FALSE(ISM_TransitionPending(kType, &o2));

	// A machine destroyed by its own callback stops there.
	gActions["beginLib A o1"] = [](void *o) { ISM_DestroyMachine(kType, o); };
	ISM_Tick(kType, &o1, nullptr);
	EXPECT_EQ(gLog, "beginLib A o1");
	EXPECT_EQ(machinesIn("A"), 0);
	EXPECT_FALSE(ISM_DestroyMachine(kType, &o1));

	// Ticking all: a machine destroyed by another one's tick is skipped, and
	// one created meanwhile waits for the next walk.
	gActions.clear();
	ISM_CreateMachine(kType, &o1, "C");
	ISM_CreateMachine(kType, &o2, "C");
	ISM_TickAll(kType, nullptr);
	gLog.clear();
	// The order in which the walk visits o1 and o2 is not assumed. Whichever comes first destroys
	// the other and creates o3, so one of the two actions runs and one machine is left in C.
	gActions["beginLib C o1"] = [](void *) {
		ISM_DestroyMachine(kType, &o2);
		ISM_CreateMachine(kType, &o3, "D");
	};
	gActions["beginLib C o2"] = [](void *) {
		ISM_DestroyMachine(kType, &o1);
		ISM_CreateMachine(kType, &o3, "D");
	};
	ISM_TickAll(kType, nullptr);
	EXPECT_EQ(gLog.find("enterLib D o3"), std::string::npos) << gLog;
	EXPECT_EQ(machinesIn("C"), 1);
	gActions.clear();
	gLog.clear();
	ISM_TickAll(kType, nullptr);
	EXPECT_NE(gLog.find("enterLib D o3"), std::string::npos) << gLog;
}

// Appends to the string it is given, which already belongs to the caller.
void describe(void *owner, char **estr) { estrConcatf(estr, "owner %s", ((Owner *)owner)->name); }

TEST(InstancedStateMachine, ChangesArePrintedWithTheOwnersDescription)
{
	Fresh f;
	ISM_CreateMachine(kType, &o1, "A");
	ISM_SetDebugTextCallback(kType, &o1, describe);
	ISM_CreateMachine(kType, &o2, "A");
	ISM_SetDebugTextCallback(kType, &o2, nullptr);
	printfSetHook(capturePrint);
	gPrinted.clear();
	ISM_Tick(kType, &o1, nullptr);
	ISM_Tick(kType, &o2, nullptr);
	ISM_Tick(kType, &o2, nullptr); // no change, nothing printed
	printfSetHook(nullptr);
	// The two spaces after "from state" surround the empty path of a machine that had no state
	// yet.
	size_t a = gPrinted.find("ISM "), b = gPrinted.find(" transitioning from state  to state /A.\nowner o1\n\n");
	ASSERT_NE(a, std::string::npos) << gPrinted;
	EXPECT_NE(b, std::string::npos) << gPrinted;
	// Searching from b + 1 requires the text of o2 to come after that of o1.
	EXPECT_NE(gPrinted.find(" transitioning from state  to state /A.\n(No CB)\n\n", b + 1), std::string::npos)
		<< gPrinted;
	EXPECT_EQ(gPrinted.find("ISM ", gPrinted.find("(No CB)")), std::string::npos) << gPrinted;
	// Log lines are written from a queue, so it has to drain before the file is read.
	logWaitForQueueToEmpty();
	std::string log = hkReadWholeFile((kLogs->dir + "/ISM.log").c_str());
	// In the log file the line break appears as a backslash and an n, unlike in the printed text.
	EXPECT_NE(log.find(" transitioning from state  to state /A.\\nowner o1"), std::string::npos) << log;
}

struct Misuse {
	const char *name;
	std::function<void()> call;
	const char *message;
};

TEST(InstancedStateMachine, Misuse)
{
	Fresh f;
	EXPECT_FALSE(ISM_CreateMachine("ism_nosuch", &o1, "A"));
	EXPECT_FALSE(ISM_CreateMachine(kType, &o1, "nosuch"));
	EXPECT_TRUE(ISM_CreateMachine(kType, &o1, "A"));
	EXPECT_FALSE(ISM_CreateMachine(kType, &o1, "B"));
	ISM_Tick(kType, &o1, nullptr);
	// Names must be shorter than 63 characters, so 63 is the shortest length refused. Both strings
	// have to outlive the rows, which keep a reference to one and a pointer into the other.
	std::string n63(63, 'n'), tooLong = "State name " + n63 + " is too long";
	const Misuse rows[] = {
		{"a slot set twice", [] { ISM_SetStateCallbacks(kType, "B", nullptr, nullptr, endLib<1>, nullptr, 0); },
			"State B in machine ism_test already has pEndFrameCB_FromLib"},
		{"a long state name", [&] { ISM_SetStateCallbacks(kType, n63.c_str(), nullptr, nullptr, nullptr, nullptr, 0); },
			tooLong.c_str()},
		{"a tick without a machine", [] { ISM_Tick(kType, &o3, nullptr); }, "State machine not found for tick"},
		{"an unknown state asked about", [] { ISM_IsStateActive(kType, &o1, "nosuch"); },
			"Unknown state passed to IsStateActive"},
		{"an unknown sibling", [] { ISM_SwitchToSibling(kType, &o1, "nosuch"); }, "Unknown state requested"},
		{"an empty path", [] { ISM_SwitchToState(kType, &o1, ""); }, "empty string passed into ISM_SwitchToState"},
		{"an unknown name", [] { ISM_SwitchToState(kType, &o1, "/A/nosuch"); },
			"Unknown state nosuch requested in ISM_SwitchToState"},
		{"an inactive name", [] { ISM_SwitchToState(kType, &o1, "B/C"); },
			"ISM_SwitchToState requested switch to non-active state B"},
		{"a syntax error", [] { ISM_SwitchToState(kType, &o1, "/A B"); },
			"String /A B passed in to ISM_SwitchToState has syntax error"},
		{"too many ..", [] { ISM_SwitchToState(kType, &o1, "/.."); }, "ISM_SwitchToState has too many ..s"},
		{"a state twice", [] { ISM_SwitchToState(kType, &o1, "/A/B/A"); },
			"ERROR in Global state machine... two occurences of state A"},
	};
	for (const Misuse &r : rows) {
		SCOPED_TRACE(r.name);
		HkAssertRecorder rec;
		r.call();
		// Stops the case if nothing was recorded, since the next line reads the last record.
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, r.message);
		EXPECT_EQ(pending(&o1), "/A"); // nothing requested
	}
	{
		HkAssertRecorder rec;
		ISM_SetStateCallbacks(std::string(63, 't').c_str(), "A", nullptr, nullptr, nullptr, nullptr, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "strlen(pMachineName) < 64 - 1");
	}
	// A request from a leave callback.
	HkAssertRecorder rec;
	// The switch to /B makes the next tick leave A, and the leave callback then asks for /C. That
	// request is refused with an assertion while the switch already under way completes, so the
	// machine ends in /B.
	ISM_SwitchToState(kType, &o1, "/B");
	gActions["leaveApp A o1"] = [](void *o) { ISM_SwitchToState(kType, o, "/C"); };
	ISM_Tick(kType, &o1, nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Can't request state changes during exit callbacks");
	EXPECT_STREQ(rec.last().expr, "pMachine->transitionRequestsAllowed");
	EXPECT_EQ(current(&o1), "/B");
}

} // namespace
