// The global state machine: frames, requested transitions and their paths,
// resets, overrides, the callbacks' order, the queries and the misuse
// assertions.
#include "hk_test.h"

#include <map>
#include <string>
#include <vector>

#include "GlobalStateMachine.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "hk_startup.h"
#include "faststring.h"
#include "logwriter.h"
#include "memlog.h"
#include "trivia.h"
#include "timing.h"

namespace {

// Provides the log directory of this run; the quit test reads Shutdown.log and CRASH.log from it.
HkLogWriterIn *const kLogs = hkLogWriterIn("gsm_");

// What the machine did, as one text: "|" starts a frame, "+A" / "-A" enter
// and leave (the enter/leave hook), other words come from the script ops.
std::string gEvents;
// Raised by frameMark at the start of a frame, so during the first frame it is already 1. Steps
// count from 0 and are compared with gFrame - 1.
int gFrame;           // frames begun in the current run
bool gFrameCallbacks; // also record the eight callbacks ("enterLib A", ...)
// The factor that frameMark returns to the machine. A test that sets it to 0 stops the machine's
// time and must set it back to 1.
float gScale = 1;

// One scripted action: in the given frame, counted from 0, the callback of the named state runs
// the op. The state name is compared without case.
struct Step {
	int frame;
	const char *who; // the state whose callback runs the op
	const char *op;  // see runOp
	char when = 'b'; // 'b' its begin-frame (App), 'l' its leave (App), 'e' its enter (App)
};
std::vector<Step> gScript;

void add(const std::string &word)
{
	if (!gEvents.empty())
		gEvents += " ";
	gEvents += word;
}

// Copies the pending state list out of the estring and frees it. A string that was never filled
// gives "".
std::string nextString()
{
	char *s = nullptr;
	GSM_FillNextStateString(&s);
	std::string r = s ? s : "";
	estrDestroy(&s);
	return r;
}

// "child X", "child! X" (any caller), "sibling X", "sibling! X", "close",
// "close!", "kill", "reset X", "switch PATH", "cancel", "next" (records the
// pending list), "override FROM TO NEWTO" ("-" for no FROM), "quit".
void runOp(const std::string &op)
{
	std::string verb = op.substr(0, op.find(' '));
	// Everything after the first blank is the argument, further blanks included, so "switch / a /
	// b" passes "/ a / b". The op "switch " passes an empty path, which one of the refused
	// requests needs.
	std::string arg = op.find(' ') == std::string::npos ? "" : op.substr(op.find(' ') + 1);
	if (verb == "child" || verb == "child!")
		GSM_AddChildState(arg.c_str(), verb == "child!");
	else if (verb == "sibling" || verb == "sibling!")
		GSM_SwitchToSibling(arg.c_str(), verb == "sibling!");
	else if (verb == "close" || verb == "close!")
		GSM_CloseCurState(verb == "close!");
	else if (verb == "kill")
		GSM_KillAllChildStates();
	else if (verb == "reset")
		GSM_ResetState(arg.c_str());
	else if (verb == "switch")
		GSM_SwitchToState(arg.c_str());
	else if (verb == "cancel")
		GSM_CancelRequestedTransitions();
	else if (verb == "next")
		add("next=" + nextString());
	else if (verb == "quit")
		GSM_Quit("test %d", 7);
	else if (verb == "override") {
		// Splits the argument at its first two blanks: "/B C D" becomes from "/B", to "C" and new
		// target "D". In "- / X" the dash becomes a null from.
		std::string from = arg.substr(0, arg.find(' '));
		std::string rest = arg.substr(arg.find(' ') + 1);
		std::string to = rest.substr(0, rest.find(' ')), newTo = rest.substr(rest.find(' ') + 1);
		SetTransitionOverride(from == "-" ? nullptr : from.c_str(), to.c_str(), newTo.c_str());
	} else
		ADD_FAILURE() << "unknown op " << op;
}

void runSteps(char when)
{
	const char *me = GSM_GetCurrentStateName();
	// Matching ops run in script order. Two steps of one state in one frame therefore build on
	// each other, such as "child B" followed by "next", which shows what the request left pending.
	for (const Step &s : gScript)
		if (s.frame == gFrame - 1 && s.when == when && !utils_stricmp(s.who, me))
			runOp(s.op);
}

void rec(const char *what)
{
	if (gFrameCallbacks)
		add(std::string(what) + " " + GSM_GetCurrentStateName());
}

void enterLib() { rec("enterLib"); }
// The App callbacks for entering, beginning a frame and leaving are the ones that run the script.
// They record their own name first, so the words of an op follow the callback that caused them.
void enterApp()
{
	rec("enterApp");
	runSteps('e');
}
void beginLib() { rec("beginLib"); }
void beginApp()
{
	rec("beginApp");
	runSteps('b');
	// A run that would not end on its own is ended.
	if (gFrame > 30 && !GSM_IsStateActiveBelowTop(nullptr)) {
		// The word lands in the event text and makes the comparison fail, and "/" then ends the
		// run, so a wrong script cannot hang the tests. Only the top state does this, since the
		// condition is false for a state with another one above it.
		add("runaway");
		GSM_SwitchToState("/");
	}
}
// Extra work of one state's end-frame (Lib) callback, by state name.
std::map<std::string, void (*)()> gEndHooks;
void endLib()
{
	rec("endLib");
	// The map compares names exactly, so a hook must be stored under the spelling used when the
	// state was declared. find is used because operator[] would insert an empty entry for each
	// state that runs.
	auto it = gEndHooks.find(GSM_GetCurrentStateName());
	if (it != gEndHooks.end())
		it->second();
}
void endApp() { rec("endApp"); }
void leaveLib() { rec("leaveLib"); }
void leaveApp()
{
	rec("leaveApp");
	runSteps('l');
}

// One hook shared by all states. It runs before the enter callbacks of a state and after its leave
// callbacks, so "+A" and "-A" enclose everything else the state records.
void enterLeave(int entering, int hState) { add(std::string(entering ? "+" : "-") + GSM_GetStateName(hState)); }

// The time-scale hook runs once at the start of every frame.
float frameMark(void)
{
	gFrame++;
	add("|");
	return gScale;
}

const char *kStates[] = {"A", "B", "C", "D", "X", "Q"};

struct StatesEnv : testing::Environment {
	void SetUp() override
	{
		// Declares the state named __EMPTY__, which stands in the pending list while a reset is
		// under way, as in "/A/__EMPTY__/B/D".
		GSM_AddEmptyState();
		for (const char *n : kStates) {
			GSM_AddGlobalState(n);
			// The last argument picks the set of callbacks: 0 for Lib and 1 for App. Each slot can
			// be filled once only, so the states are declared here for the whole process and not
			// in each test.
			GSM_SetStateCallbacks(n, enterLib, beginLib, endLib, leaveLib, 0);
			GSM_SetStateCallbacks(n, enterApp, beginApp, endApp, leaveApp, 1);
		}
		GSM_SetEnterLeaveCallback(enterLeave);
		GSM_SetTimeScaleCallback(frameMark);
	}
};
const testing::Environment *const kStatesEnv = testing::AddGlobalTestEnvironment(new StatesEnv);

// Runs the machine from the start state until no state is left, then returns what was recorded.
// The script and the record are set up anew for each call, but gEndHooks is not, so a test that
// fills it must clear it.
std::string run(const char *start, std::vector<Step> script, bool frameCallbacks = false)
{
	gEvents.clear();
	gFrame = 0;
	gScript = std::move(script);
	gFrameCallbacks = frameCallbacks;
	GSM_Execute(start);
	gScript.clear();
	gFrameCallbacks = false;
	EXPECT_FALSE(GSM_IsRunning());
	return gEvents;
}

struct Row {
	const char *name;
	const char *start;
	std::vector<Step> script;
	const char *events;
};

TEST(GlobalStateMachine, TransitionSequences)
{
	// In "| +A | +B -B -A" frame 0 enters A, which asks for B. Frame 1 enters B, whose "switch /"
	// makes both leave at the end of that same frame. States are left in the frame of the request
	// and new ones are entered in the next, so "| +D -B | +X" keeps D active while the state below
	// it is exchanged.
	const Row rows[] = {
		{"a child requested twice is pending once; the next frame enters it", "A",
			{{0, "A", "child B"}, {0, "A", "child B"}, {0, "A", "next"}, {1, "B", "switch /"}},
			"| +A next=/A/B | +B -B -A"},
		{"a cancel after a request keeps the states", "A",
			{{0, "A", "child B"}, {0, "A", "cancel"}, {0, "A", "next"}, {1, "A", "switch /"}}, "| +A next=/A | -A"},
		{"/A/B/D to /A/X/D leaves and enters only the middle state", "A",
			{{0, "A", "child B"}, {1, "B", "child D"}, {2, "D", "switch /A/X/D"}, {3, "D", "switch /"}},
			"| +A | +B | +D -B | +X -D -X -A"},
		{"\"/\" alone leaves every state, top first", "A", {{0, "A", "child B"}, {1, "B", "switch /"}},
			"| +A | +B -B -A"},
		{"a reset leaves the state and those above it, then enters them again", "A",
			{{0, "A", "child B"}, {1, "B", "child D"}, {2, "D", "reset B"}, {2, "D", "next"}, {3, "D", "switch /"}},
			"| +A | +B | +D next=/A/__EMPTY__/B/D -D -B | +B +D -D -B -A"},
		{"a reset of an inactive state changes nothing", "A",
			{{0, "A", "reset B"}, {0, "A", "next"}, {1, "A", "switch /"}}, "| +A next=/A | -A"},
		{"an active name, .. and a name: A/../B", "A",
			{{0, "A", "child C"}, {1, "C", "switch A/../B"}, {2, "B", "switch /"}}, "| +A | +C -C -A | +B -B"},
		{".. replaces the calling state", "A", {{0, "A", "child B"}, {1, "B", "switch ../D"}, {2, "D", "switch /"}},
			"| +A | +B -B | +D -D -A"},
		{". keeps the calling state and drops those above it", "A",
			{{0, "A", "child B"}, {1, "A", "switch ./C"}, {2, "C", "switch /"}}, "| +A | +B -B | +C -C -A"},
		{"names are compared without regard to case; blanks between parts are skipped", "a",
			{{0, "A", "switch / a / b"}, {1, "B", "switch /"}}, "| +A | +B -B -A"},
		{"a trailing / ends the path", "A", {{0, "A", "switch ./B/"}, {1, "B", "switch /"}}, "| +A | +B -B -A"},
		{"a name keeps the active state and pushes above it", "A",
			{{0, "A", "child B"}, {1, "B", "switch A/C"}, {2, "C", "switch /"}}, "| +A | +B -B | +C -C -A"},
		{"a sibling replaces the calling state", "A",
			{{0, "A", "child B"}, {1, "B", "sibling C"}, {2, "C", "switch /"}}, "| +A | +B -B | +C -C -A"},
		{"closing the top state returns to its parent", "A",
			{{0, "A", "child B"}, {1, "B", "close"}, {2, "A", "switch /"}}, "| +A | +B -B | -A"},
		{"a lower state closes with any caller: it and those above it go", "A",
			{{0, "A", "child B"}, {1, "B", "child C"}, {2, "B", "close!"}, {3, "A", "switch /"}},
			"| +A | +B | +C -C -B | -A"},
		{"killing the children keeps the calling state", "A",
			{{0, "A", "child B"}, {1, "B", "child D"}, {2, "A", "kill"}, {3, "A", "switch /"}},
			"| +A | +B | +D -D -B | -A"},
		{"a lower state adds a child with any caller: the states above it go", "A",
			{{0, "A", "child B"}, {1, "A", "child! C"}, {2, "C", "switch /"}}, "| +A | +B -B | +C -C -A"},
		{"the last request of a frame wins", "A", {{0, "A", "child B"}, {0, "A", "child C"}, {1, "C", "switch /"}},
			"| +A | +C -C -A"},
		{"an override of the calling state turns its requested sibling into another state", "A",
			{{0, "A", "child B"}, {1, "B", "override /B C D"}, {1, "B", "sibling C"}, {2, "D", "switch /"}},
			"| +A | +B -B | +D -D -A"},
		{"an override leaves with its state", "A",
			{{0, "A", "child B"}, {1, "B", "override - C D"}, {1, "B", "sibling X"}, {2, "X", "sibling C"},
				{3, "C", "switch /"}},
			"| +A | +B -B | +X -X | +C -C -A"},
		{"an override that does not match changes nothing", "A",
			{{0, "A", "child B"}, {1, "B", "override /A C D"}, {1, "B", "sibling C"}, {2, "C", "switch /"}},
			"| +A | +B -B | +C -C -A"},
		{"an empty to matches only an empty pending list", "A",
			{{0, "A", "override - / X"}, {1, "A", "switch /"}, {2, "X", "switch /"}}, "| +A | -A | +X -X"},
		{"quitting leaves every state", "A", {{0, "A", "child B"}, {1, "A", "quit"}}, "| +A | +B -B -A"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		HkAssertRecorder rec;
		EXPECT_EQ(run(r.start, r.script), r.events);
		EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
		// Nothing may stay active after a run, since the next row starts from an empty machine.
		EXPECT_STREQ(GSM_GetFullStateString(), "");
	}
}

TEST(GlobalStateMachine, CallbacksRunInTheirOrder)
{
	// A frame begins from the bottom state to the top one and ends, like leaving, from the top
	// down. Lib runs before App on the way in and after it on the way out, so the App calls of a
	// state lie inside its Lib calls.
	std::string events = run("A", {{0, "A", "child B"}, {1, "B", "switch /"}}, true);
	EXPECT_EQ(events,
		"| +A enterLib A enterApp A beginLib A beginApp A endApp A endLib A"
		" | +B enterLib B enterApp B beginLib A beginApp A beginLib B beginApp B endApp B endLib B endApp A endLib A"
		" leaveApp B leaveLib B -B leaveApp A leaveLib A -A");
}

// Queries made from inside the callbacks.
std::vector<std::string> gSeen;
std::string num(int v) { return std::to_string(v); }

float still(void) { return 0; }

void seeQueries()
{
	// The interpolated time asks the time-scale hook, which here marks frames.
	GSM_SetTimeScaleCallback(still);
	float interpolated = GSM_TimeInStateInterpolated(nullptr);
	// The frame hook must be back before the callback returns; otherwise later frames would no
	// longer be counted and the scripted steps would not run.
	GSM_SetTimeScaleCallback(frameMark);
	// A null name means the state whose callback is running. The two digits after "time=" tell
	// whether the plain and the interpolated time are exactly 0.
	gSeen.push_back(std::string(GSM_GetCurrentStateName()) + " frames=" + num(GSM_FramesInState(nullptr)) +
		" below=" + num(GSM_IsStateActiveBelowTop(nullptr)) + " time=" + num(GSM_TimeInState(nullptr) == 0) +
		num(interpolated == 0) + " full=" + GSM_GetFullStateString() + " pending=" + num(GSM_TransitionPending()));
}

TEST(GlobalStateMachine, QueriesInsideCallbacks)
{
	// With a factor of 0 the time in a state stays exactly 0, so the test does not depend on how
	// long the frames take.
	gScale = 0; // state-machine time stands still
	gSeen.clear();
	gEndHooks["C"] = seeQueries;
	int h = GSM_GetStateHandle("c");
	EXPECT_EQ(h, GSM_GetStateHandle("C"));
	EXPECT_STREQ(GSM_GetStateName(h), "C");
	// C runs in frames 1 to 3, which gives three records. All begin-frame callbacks come before
	// the end-frame ones, so the hook of C already sees the request made in the same frame: by C
	// itself in frame 1 and by D above it in frame 3.
	run("A", {{0, "A", "child C"}, {1, "C", "child D"}, {3, "D", "switch /"}});
	gEndHooks.clear();
	gScale = 1;
	ASSERT_EQ(gSeen.size(), 3u) << testing::PrintToString(gSeen);
	EXPECT_EQ(gSeen[0], "C frames=0 below=0 time=11 full=/A/C pending=1");
	EXPECT_EQ(gSeen[1], "C frames=1 below=1 time=11 full=/A/C/D pending=0");
	EXPECT_EQ(gSeen[2], "C frames=2 below=1 time=11 full=/A/C/D pending=1");
}

std::vector<std::string> gQueryLog;
void queryByHandle()
{
	int c = GSM_GetStateHandle("C"), d = GSM_GetStateHandle("D");
	// The same queries take either a name or a handle wrapped by GSM_STATE_HANDLE. An unknown name
	// gives 0 in the by-name query, and the search in the full state text ignores case.
	gQueryLog.push_back("activeC=" + num(GSM_IsStateActive(GSM_STATE_HANDLE(c))) + " activeD=" +
		num(GSM_IsStateActive("d")) + " pendingD=" + num(GSM_IsStateActiveOrPending(GSM_STATE_HANDLE(d))) +
		" byName=" + num(GSM_IsStateActiveByName("nosuch")) + " contains=" + num(GSM_FullStateStringContains("/a/c")) +
		" framesA=" + num(GSM_FramesInState("A")) + " framesD=" + num(GSM_FramesInState(GSM_STATE_HANDLE(d))));
	// This is frame 2, the first in which X runs. The reset comes after the record is written, so
	// the frames of A read 2 here and start over with 1 and 2 in the records that follow. D is
	// still pending then, and its count is -1.
	if (gFrame == 3)
		GSM_ResetStateTimer("A");
}

TEST(GlobalStateMachine, QueriesTakeHandlesAndNames)
{
	gQueryLog.clear();
	gEndHooks["X"] = queryByHandle;
	run("A", {{0, "A", "child C"}, {1, "C", "child X"}, {2, "X", "child D"}, {4, "D", "switch /"}});
	gEndHooks.clear();
	ASSERT_EQ(gQueryLog.size(), 3u);
	EXPECT_EQ(gQueryLog[0], "activeC=1 activeD=0 pendingD=1 byName=0 contains=1 framesA=2 framesD=-1");
	EXPECT_EQ(gQueryLog[1], "activeC=1 activeD=1 pendingD=1 byName=0 contains=1 framesA=1 framesD=0");
	EXPECT_EQ(gQueryLog[2], "activeC=1 activeD=1 pendingD=1 byName=0 contains=1 framesA=2 framesD=1");
}

std::vector<std::string> gChanges;
void onChange(const char *full) { gChanges.push_back(full); }

TEST(GlobalStateMachine, ChangesReachTheHookTheLogAndTheTrivia)
{
	gChanges.clear();
	GSM_SetStateChangeCallback(onChange);
	// Empties the log first, so the texts found below come from this run.
	memlog_clear(nullptr);
	run("A", {{0, "A", "child B"}, {1, "B", "switch /"}});
	GSM_SetStateChangeCallback(nullptr);
	// Only changes to a list with states in it are reported. Leaving everything at the end is not,
	// and so the trivia value below still reads "/A/B" after the run.
	EXPECT_EQ(gChanges, (std::vector<std::string>{"/A", "/A/B"}));
	EXPECT_STREQ(triviaGetValue("Global_State"), "/A/B");
	std::string log;
	for (int i = 0; i < memlog_default.count && i < MEMLOG_NUM_LINES; i++)
		log += std::string(memlog_default.entries[i].text) + "\n";
	size_t at = 0;
	for (const char *want : {"Now changed to state /A\n", "Function GSM_AddChildState, called from ",
			 ", requests change from /A to /A/B\n", "Now changed to state /A/B\n", "GSM_SwitchToState_Complex(/)\n",
			 "Function GSM_SwitchToState_Complex, called from ", ", requests change from /A/B to \n"}) {
		// Each text is searched for from the end of the one before, which checks the order as
		// well. The parts that vary, here the place of the caller, lie between the texts and are
		// skipped.
		size_t next = log.find(want, at);
		ASSERT_NE(next, std::string::npos) << want << " in " << log;
		at = next + strlen(want);
	}
}

TEST(GlobalStateMachine, PrintsTheChangesWhenAsked)
{
	printfSetHook(capturePrint);
	gPrinted.clear();
	// Both switches are global. They are set back right after the run, before the checks, so that
	// later tests do not print.
	gsmPrintStateChanges = 1;
	DumpGSMTransitions = 1;
	run("A", {{0, "A", "switch /"}});
	gsmPrintStateChanges = 0;
	DumpGSMTransitions = 0;
	printfSetHook(nullptr);
	// enter lines, the change, the switch line, leave lines; CPU times vary.
	std::string p = gPrinted;
	size_t at = 0;
	for (const char *want : {"GSM_EnterLib: ", " A\n", "GSM_EnterApp: ", " A\n", "Now changed to state /A\n",
			 "GSM switching state: / (", ") ", "GSM_LeaveApp: ", " A\n", "GSM_LeaveLib: ", " A\n"}) {
		size_t next = p.find(want, at);
		ASSERT_NE(next, std::string::npos) << want << " in " << p;
		at = next + strlen(want);
	}
}

std::vector<std::string> gPackets;
// The packets of this test are small numbers cast to pointers, so they may be printed but never
// followed. The events so far are stored too, which shows when the packet went out: "at | +A"
// means after A was entered.
int fakeSend(Packet **pak)
{
	gPackets.push_back("sent " + std::to_string((intptr_t)*pak) + " at " + gEvents);
	*pak = nullptr;
	return 1;
}
void fakeFree(Packet **pak)
{
	gPackets.push_back("freed " + std::to_string((intptr_t)*pak));
	*pak = nullptr;
}

TEST(GlobalStateMachine, QueuedPacketsGoOutAfterTheNextStateChange)
{
	GSM_SetPacketCalls(fakeSend, fakeFree);
	gPackets.clear();
	GSM_QueuePacketForStateChange((Packet *)1);
	GSM_QueuePacketForStateChange((Packet *)2);
	// B runs in frames 1 and 2, and it queues its packet only after the change that entered B. No
	// later change reaches a new state, so the packet is not sent.
	gEndHooks["B"] = [] { GSM_QueuePacketForStateChange((Packet *)3); };
	run("A", {{0, "A", "child B"}, {2, "B", "switch /"}});
	gEndHooks.clear();
	// 1 and 2 after A was entered; 3 (queued while B ran) after the next
	// change, which never came: it waits, and is freed on request.
	EXPECT_EQ(gPackets, (std::vector<std::string>{"sent 1 at | +A", "sent 2 at | +A"}));
	GSM_FreeQueuedPackets();
	EXPECT_EQ(gPackets.back(), "freed 3");
	// The calls are taken out again, so no later test reaches the fakes.
	GSM_SetPacketCalls(nullptr, nullptr);
}

struct Refusal {
	const char *name;
	std::vector<Step> script;
	const char *message;
};

TEST(GlobalStateMachine, RefusedRequestsAssertAndChangeNothing)
{
	const Refusal rows[] = {
		{"a child from below the top", {{1, "A", "child C"}},
			"Someone who isn't the current top state is trying to create a child state"},
		{"a sibling from below the top", {{1, "A", "sibling C"}},
			"Someone who isn't the current top state is trying to switch to a sibling"},
		{"closing from below the top", {{1, "A", "close"}},
			"Someone who isn't the current top state is trying to exit to their parent"},
		{"an unknown child", {{1, "B", "child nosuch"}}, "Unknown state requested"},
		{"an unknown reset", {{1, "B", "reset nosuch"}}, "Unknown state for ResetState"},
		{"an empty path", {{1, "B", "switch "}}, "empty string passed into GSM_SwitchToState"},
		{"an unknown first name", {{1, "B", "switch nosuch/A"}}, "Unknown state nosuch requested in GSM_SwitchToState"},
		{"an inactive first name", {{1, "B", "switch C/A"}},
			"GSM_SwitchToState requested switch to non-active state C"},
		{"two names without a separator", {{1, "B", "switch /A B"}},
			"String /A B passed in to GSM_SwitchToState has syntax error"},
		{"an unknown later name", {{1, "B", "switch /A/nosuch"}},
			"Unknown state nosuch requested in GSM_SwitchToState"},
		{"too many ..", {{1, "B", "switch /A/../.."}}, "GSM_SwitchToState has too many ..s"},
		{"a state twice", {{1, "B", "switch /A/B/A"}}, "ERROR in Global state machine... two occurences of state A"},
		{"a request from a leave callback", {{2, "B", "switch .", 'l'}},
			"Can't request state changes during exit callbacks"},
	};
	for (const Refusal &r : rows) {
		SCOPED_TRACE(r.name);
		// /A/B is reached; at frame 1 B asks for /A/B/D first, then the refused
		// request runs; at frame 2 whatever is active ends.
		std::vector<Step> script = {{0, "A", "child B"}, {1, "B", "child D"}};
		// The refused steps go between the request for D and "next", so for B they run in that
		// order within one frame. A begins its frame before B, so a step of A is refused before B
		// has asked for D. In both cases "next" must still show /A/B/D.
		for (const Step &s : r.script)
			script.push_back(s);
		script.push_back({1, "B", "next"});
		script.push_back({2, "D", "switch /"});
		// Ends the run from B in case D was never entered. When D is active both steps run in the
		// same frame and ask for the same thing.
		script.push_back({2, "B", "switch /"});
		HkAssertRecorder rec;
		std::string events = run("A", script);
		ASSERT_EQ(rec.count(), 1) << events;
		EXPECT_STREQ(rec.last().msg, r.message);
		// A request from a begin-frame callback must leave the whole run as if it had not been
		// made. For the one from a leave callback only the assertion is checked.
		if (r.script[0].when == 'b') {
			EXPECT_EQ(events, "| +A | +B next=/A/B/D | +D -D -B -A");
		}
	}
}

TEST(GlobalStateMachine, DeclarationMisuse)
{
	HkAssertRecorder rec;
	std::string n62(62, 'n'), n63(63, 'n');
	// A name may have up to 62 characters. With 63 the declaration returns 0, which is no handle,
	// and looking the name up afterwards gives 0 as well.
	EXPECT_GT(GSM_AddGlobalState(n62.c_str()), 0);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(GSM_AddGlobalState(n63.c_str()), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(std::string(rec.last().msg), "State name " + n63 + " is too long");
	EXPECT_EQ(GSM_GetStateHandle(n63.c_str()), 0);

	rec.clear();
	GSM_AddGlobalState("A");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "GSM_AddGlobalState called twice for state A");

	const struct {
		int fromApp, slot;
		const char *message;
	} slots[] = {
		{0, 0, "State B already has pEnterStateCB_FromLib"},
		{0, 1, "State B already has pBeginFrameCB_FromLib"},
		{0, 2, "State B already has pEndFrameCB_FromLib"},
		{0, 3, "State B already has pLeaveStateCB_FromLib"},
		{1, 0, "State B already has pEnterStateCB_FromApp"},
		{1, 1, "State B already has pBeginFrameCB_FromApp"},
		{1, 2, "State B already has pEndFrameCB_FromApp"},
		{1, 3, "State B already has pLeaveStateCB_FromApp"},
	};
	for (auto &s : slots) {
		rec.clear();
		// Only the tested slot is filled. A null callback leaves its slot alone without an
		// assertion, so exactly one is expected for each row.
		GSMStateCB cbs[4] = {};
		cbs[s.slot] = endLib;
		GSM_SetStateCallbacks(GSM_STATE_HANDLE(GSM_GetStateHandle("B")), cbs[0], cbs[1], cbs[2], cbs[3], s.fromApp);
		ASSERT_EQ(rec.count(), 1) << s.message;
		EXPECT_STREQ(rec.last().msg, s.message);
	}
	// The first callbacks stay.
	EXPECT_EQ(run("A", {{0, "A", "child B"}, {1, "B", "switch /"}}), "| +A | +B -B -A");

	rec.clear();
	GSM_SetEnterLeaveCallback(enterLeave); // the same one again
	EXPECT_EQ(rec.count(), 0);
	// Setting the same hook again is silent, but a different one raises an assertion. The tests
	// that follow still expect enterLeave to write the "+" and "-" words.
	GSM_SetEnterLeaveCallback([](int, int) {});
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Overriding preexisting enterLeave CB...");

	rec.clear();
	GSM_Execute("nosuch");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "No startup state for global state machine");
	EXPECT_FALSE(GSM_IsRunning());

	rec.clear();
	EXPECT_EQ(GSM_IsStateActive("nosuch"), 0);
	EXPECT_EQ(GSM_IsStateActiveOrPending("nosuch"), 0);
	// This query accepts unknown names and returns 0 quietly, so three calls give only two
	// assertions.
	EXPECT_EQ(GSM_IsStateActiveByName("nosuch"), 0);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Unknown state passed to IsStateActive");
	EXPECT_STREQ(rec.at(1).msg, "Unknown state passed to GSM_IsStateActiveOrPending");
	rec.clear();
	// Outside a run there is no calling state for null to stand for, so the query asserts.
	GSM_IsStateActive(nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pState");

	rec.clear();
	SetTransitionOverride("/A", nullptr, "B");
	SetTransitionOverride("/", "A", "B");
	SetTransitionOverride("", "A", "B");
	// The states in the path are looked up at once, so a misspelled one is found here and not when
	// the override would apply.
	SetTransitionOverride(nullptr, "A/nosuch", "B");
	ASSERT_EQ(rec.count(), 4);
	EXPECT_STREQ(rec.at(0).msg, "can't call setTransitionOverride without pTo and pNewTo");
	EXPECT_STREQ(rec.at(1).msg, "pFrom string in SetTransitionOverride can be NULL, but not \"/\" or \"\"");
	EXPECT_STREQ(rec.at(2).msg, "pFrom string in SetTransitionOverride can be NULL, but not \"/\" or \"\"");
	EXPECT_STREQ(rec.at(3).msg, "Unknown state name nosuch in state string");

	rec.clear();
	EXPECT_STREQ(GSM_MakePerfInfoName("A", GSCT_LEAVE_APP), "A_LeaveApp");
	// The name uses the spelling of the declaration, "B", and not that of the call. GSCT_COUNT
	// lies just past the last valid kind and gives null.
	EXPECT_STREQ(GSM_MakePerfInfoName("b", GSCT_ENTER_LIB), "B_EnterLib");
	EXPECT_EQ(GSM_MakePerfInfoName("A", GSCT_COUNT), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "type >= 0 && type < GSCT_COUNT");
}

void recurse() { GSM_Execute("B"); }

TEST(GlobalStateMachine, ExecuteFromACallbackIsRefused)
{
	gEndHooks["Q"] = recurse;
	HkAssertRecorder rec;
	// Q starts a second run from its end-frame hook. The inner call is refused with one assertion
	// and enters nothing, so no "+B" appears, and the outer run goes on to its normal end.
	EXPECT_EQ(run("Q", {{0, "Q", "switch /"}}), "| +Q -Q");
	gEndHooks.clear();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "State machine corruption, or recursive calls to GSM_Execute");
}

TEST(GlobalStateMachine, RequestsOutsideCallbacksStartFromNothing)
{
	HkAssertRecorder rec;
	GSM_SwitchToState("/A/B");
	EXPECT_EQ(nextString(), "/A/B");
	EXPECT_TRUE(GSM_TransitionPending());
	// The same text again is a new walk of its tokens.
	GSM_SwitchToState("/A/B");
	EXPECT_EQ(nextString(), "/A/B");
	// With no state running, a child has no parent to be added to. The request also replaces the
	// pending "/A/B", so the list is "/C" and not "/A/B/C".
	GSM_AddChildState("C", 0);
	EXPECT_EQ(nextString(), "/C");
	GSM_CancelRequestedTransitions();
	EXPECT_EQ(nextString(), "");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(GSM_GetCurrentStateName(), nullptr);
	// A state that is not active has neither frames nor time, and both queries then return -1. A
	// state that was just entered returns 0.
	EXPECT_EQ(GSM_FramesInState("A"), -1);
	EXPECT_EQ(GSM_TimeInState("A"), -1);
}

TEST(GlobalStateMachine, QuitEndsTheRunAndSetsTheFlag)
{
	EXPECT_EQ(run("A", {{0, "A", "child B"}, {1, "B", "quit"}}), "| +A | +B -B -A");
	EXPECT_TRUE(GSM_IsQuitting());
	// The log lines are written from a queue, so the test waits for it to empty before it reads
	// the files.
	logWaitForQueueToEmpty();
	std::string shutdown = hkReadWholeFile((kLogs->dir + "/Shutdown.log").c_str());
	EXPECT_NE(shutdown.find(": GSM_Quit(). Reason: test 7\r\n"), std::string::npos) << shutdown;
	std::string crash = hkReadWholeFile((kLogs->dir + "/CRASH.log").c_str());
	EXPECT_NE(crash.find("GSM_Quit(). Reason: test 7"), std::string::npos) << crash;
}

TEST(GlobalStateMachine, MisspelledStateFailsAtExecute)
{
	// This test runs twice: the parent starts it again in a child process, and there this branch
	// does the work. A state given callbacks but never declared would stay in the table and
	// disturb later runs, so it is kept out of the main process.
	if (hkInChild()) {
		GSM_SetStateCallbacks("Tpyo", enterApp, nullptr, nullptr, nullptr, 1);
		HkAssertRecorder rec;
		// The misspelled state is reported when the machine starts, and the run itself still goes
		// through.
		EXPECT_EQ(run("A", {{0, "A", "switch /"}}), "| +A -A");
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "State Tpyo never had GSM_AddGlobalState() called... possible typo");
		// Without this return the child would go on to start a child of its own.
		return;
	}
	EXPECT_EQ(hkRunInChild("GlobalStateMachine.MisspelledStateFailsAtExecute"), 0u);
}

} // namespace
