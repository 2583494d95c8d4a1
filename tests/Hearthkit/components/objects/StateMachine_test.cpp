// Data-defined state machines: a group of ".fsm" files (tests/fixtures/fsm)
// loaded into "FSM" with its states in "FSMStateDict", the errors of bad
// definitions blamed on their files, and contexts run on them: entries,
// transitions in file order, sub-machines and overrides, exit queues.
#include "hk_autoruns.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "hk_test.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "Expression.h"
#include "ReferenceSystem.h"
#include "StateMachine.h"
#include "StateMachine_h_ast.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "commandqueue.h"
#include "earray.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "file.h"
#include "fileutil.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

std::string readFixture(const char *rel)
{
	std::string path = std::string(HK_TEST_FIXTURES) + "/fsm/" + rel;
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return out;
	char buf[4096];
	DWORD n = 0;
	while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n)
		out.append(buf, n);
	CloseHandle(h);
	return out;
}

const char *const kFixtures[] = {"ai/Door.fsm", "ai/House.fsm", "ai/sub/Bell.fsm", "ai/Broken.fsm", "ai/Empty.fsm",
	"ai/Misplaced.fsm", "ai/Sounds.fsm"};

// The group "ai" is loaded once for the program; the errors of the load are
// kept for the test that looks at them.
struct Loaded {
	std::string root;
	ExprContext *cx = nullptr;
	ExprFuncTable *funcs = nullptr;
	std::vector<HkRaised> errors;
};

std::string gRoot; // the temporary data folder, once made

Loaded &loaded()
{
	static Loaded *sLoaded;
	if (sLoaded)
		return *sLoaded;
	sLoaded = new Loaded;
	giCurAutoRunStep = 7;
	tmRegisterMainThread();
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileSetForceProductionMode(0);
	cmdLineSetForTest("test.exe");
	sLoaded->root = gRoot = hkMakeTempRoot("hk_fsm", "f");
	std::string data = sLoaded->root + "/data";
	CreateDirectoryA(data.c_str(), NULL);
	CreateDirectoryA((data + "/ai").c_str(), NULL);
	CreateDirectoryA((data + "/ai/sub").c_str(), NULL);
	for (const char *rel : kFixtures)
		hkWriteBytes(data + "/" + rel, readFixture(rel));
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);

	sLoaded->cx = exprContextCreate(0);
	sLoaded->funcs = exprFuncTableCreate("FsmTest");
	exprFuncTableAddTag(sLoaded->funcs, "util");
	exprContextSetFuncTable(sLoaded->cx, sLoaded->funcs);
	// Without archives only a program that makes its bins reads the text files.
	int wasMakeBins = gbMakeDataBins;
	gbMakeDataBins = 1;
	HkAssertRecorder rec;
	ExprFuncTable *f = sLoaded->funcs;
	fsmLoadGroup("ai", "ai", "FsmTest.bin", sLoaded->cx, f, f, f, f, f);
	gbMakeDataBins = wasMakeBins;
	for (int i = 0; i < rec.count(); i++)
		sLoaded->errors.push_back(rec.at(i));
	return *sLoaded;
}

// The temporary data folder goes when the program ends.
struct RemoveData : testing::Environment {
	void TearDown() override
	{
		if (gRoot.empty())
			return;
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(gRoot.c_str(), 1);
	}
};
const testing::Environment *const kRemoveData = testing::AddGlobalTestEnvironment(new RemoveData);

int var(ExprContext *cx, const char *name)
{
	ExprVar *v = exprContextGetValueVar(cx, allocAddString(name));
	return v ? (int)v->value.intval : -1;
}

void setVars(ExprContext *cx, std::initializer_list<std::pair<const char *, int>> vars)
{
	for (const auto &v : vars)
		exprContextSetIntVar(cx, allocAddString(v.first), v.second, NULL);
}

const char *layerName(FSMContext *c, int i)
{
	return i < eaSize(&c->layers) ? c->layers[i]->stateName : "(none)";
}

int gExitRuns;
void countExit(CommandQueue *) { gExitRuns++; }
void queueExit(FSMStateTrackerEntry *tracker)
{
	if (!tracker->exitQueue)
		tracker->exitQueue = CommandQueue_Create(64, 0, __FILE__, __LINE__);
	CommandQueue_WriteFunc(tracker->exitQueue, countExit);
}

} // namespace

// The definitions as loaded: full names, the start state, targets rewritten
// to the machine's own states (whatever machine the text names), groups and
// scopes from the file's place, states in "FSMStateDict".
TEST(StateMachine, LoadsTheGroupAndGeneratesEachMachine)
{
	Loaded &l = loaded();
	FSM *door = fsmFind("Door");
	ASSERT_TRUE(door);
	EXPECT_STREQ(door->startState, "Door:Closed");
	EXPECT_STREQ(door->group, "ai");
	EXPECT_STREQ(door->scope, "ai");
	ASSERT_EQ(eaSize(&door->states), 3);
	EXPECT_STRCASEEQ(door->states[1]->fullname, "Door:Open"); // the reader pools names without case
	EXPECT_STREQ(door->states[1]->Transition[0]->Target, "Door:Closed");
	EXPECT_GE(door->cost, 1.0f);
	EXPECT_EQ(RefSystem_ReferentFromString("FSMStateDict", "Door:Open"), door->states[1]);
	FSM *bell = fsmFind("Bell");
	ASSERT_TRUE(bell);
	EXPECT_STREQ(bell->scope, "ai/sub");
	FSM *house = fsmFind("House");
	ASSERT_TRUE(house);
	EXPECT_STREQ(house->OnLoadStartState, "House:Inside");
	// SubFSM of two states and the override's machine.
	EXPECT_EQ(eaSize(&house->dependencies), 3);
	EXPECT_TRUE(fsmFind("Elsewhere")) << "a misplaced file still loads";
	// Sound files report nothing (Bell's ignored columns included).
	for (const HkRaised &e : l.errors) {
		EXPECT_EQ(strstr(e.datafile, "Door.fsm"), nullptr) << e.text;
		EXPECT_EQ(strstr(e.datafile, "Bell.fsm"), nullptr) << e.text;
	}
}

// Each bad definition is reported with the Part's text against its file.
TEST(StateMachine, BadDefinitionsAreReportedAgainstTheirFiles)
{
	Loaded &l = loaded();
	const struct {
		const char *text, *file;
	} cases[] = {
		{"Duplicate state Twice found in FSM Broken", nullptr},
		{"Transition to nonexistent state Broken:Nowhere", nullptr},
		{"State machine Empty does not have any states", nullptr},
		{"FSM filename does not match name 'Elsewhere' scope 'ai'", "Misplaced.fsm"},
	};
	for (const auto &c : cases) {
		const HkRaised *found = nullptr;
		for (const HkRaised &e : l.errors)
			if (strstr(e.text, c.text))
				found = &e;
		ASSERT_TRUE(found) << c.text;
		if (c.file) {
			EXPECT_TRUE(strstr(found->datafile, c.file)) << found->datafile;
		}
	}
}

// The first execution enters the start state (first entry, entry, action)
// without looking at transitions; then the first true transition in file
// order fires and runs its action; a second entry runs OnEntry again but not
// OnFirstEntry; a string condition is reported and counts as false.
TEST(StateMachine, ExecutesEntriesAndTransitionsInOrder)
{
	Loaded &l = loaded();
	ExprContext *cx = l.cx;
	setVars(cx, {{"closedFirst", 0}, {"closedEntries", 0}, {"closedRuns", 0}, {"openEntries", 0}, {"knock", 1},
		{"close", 0}});
	FSMContext *c = fsmContextCreateByName("Door", nullptr);
	ASSERT_TRUE(c);
	EXPECT_EQ(fsmExecute(c, cx), 0);
	EXPECT_EQ(var(cx, "closedFirst"), 1);
	EXPECT_EQ(var(cx, "closedEntries"), 1);
	EXPECT_EQ(var(cx, "closedRuns"), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Closed");

	EXPECT_EQ(fsmExecute(c, cx), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Open");
	EXPECT_EQ(var(cx, "knock"), 0) << "the transition's action ran";
	EXPECT_EQ(var(cx, "openEntries"), 1);
	EXPECT_EQ(var(cx, "closedRuns"), 1) << "a state left runs no action";

	{
		HkAssertRecorder rec;
		EXPECT_EQ(fsmExecute(c, cx), 0);
		EXPECT_EQ(rec.contains("Transition expression returned non-int"), 1);
		EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Open");
	}

	setVars(cx, {{"close", 1}});
	EXPECT_EQ(fsmExecute(c, cx), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Closed");
	EXPECT_EQ(var(cx, "closedEntries"), 2);
	EXPECT_EQ(var(cx, "closedFirst"), 1);
	EXPECT_EQ(c->timer, 4);
	FSMStateTrackerEntry *closed = fsmContextFindTracker(c, "Door:Closed");
	ASSERT_TRUE(closed);
	EXPECT_EQ(closed->totalTimeRun, 2);
	fsmContextDestroy(c);
}

// A forced transition fires once although its condition is 0; unknown
// states and machines are reported and change nothing.
TEST(StateMachine, DebugTransitionAndSwitchingStates)
{
	Loaded &l = loaded();
	ExprContext *cx = l.cx;
	setVars(cx, {{"knock", 0}});
	FSMContext *c = fsmContextCreate(fsmFind("Door"));
	ASSERT_TRUE(fsmContextSwitchToState(c, "Locked"));
	EXPECT_EQ(fsmExecute(c, cx), 0);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Locked");
	{
		// A transition without a condition never fires and is no error.
		HkAssertRecorder quiet;
		EXPECT_EQ(fsmExecute(c, cx), 0);
		EXPECT_EQ(quiet.count(), 0);
	}
	c->debugTransition = 1;
	c->debugTransitionLevel = 0;
	EXPECT_EQ(fsmExecute(c, cx), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Closed");
	EXPECT_EQ(c->debugTransition, -1);
	EXPECT_EQ(c->debugTransitionLevel, -1);
	EXPECT_EQ(fsmExecute(c, cx), 0);

	HkAssertRecorder rec;
	EXPECT_FALSE(fsmContextSwitchToState(c, "Attic"));
	EXPECT_EQ(rec.contains("FSM Door has no state named Attic in it"), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Closed");
	EXPECT_EQ(fsmContextCreateByName("Nope", nullptr), nullptr);
	EXPECT_EQ(rec.contains("Unknown state machine 'Nope'"), 1);
	FSMContext *fallback = fsmContextCreateByName("Nope", "Bell");
	ASSERT_TRUE(fallback);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(fallback), "Ringing");
	fsmContextDestroy(fallback);
	fsmContextDestroy(c);
}

// A state with a sub-machine runs it (not its own action) from the
// sub-machine's start state; an outer transition leaves it, running the
// sub-machine's exit queue, and evaluates no inner transition; an override
// of the state path runs another machine instead.
TEST(StateMachine, SubMachinesOverridesAndExitQueues)
{
	Loaded &l = loaded();
	ExprContext *cx = l.cx;
	setVars(cx, {{"insideRuns", 0}, {"closedRuns", 0}, {"knock", 1}, {"leave", 0}, {"rings", 0}});
	FSMContext *c = fsmContextCreate(fsmFind("House"));
	EXPECT_EQ(fsmExecute(c, cx), 0);
	ASSERT_EQ(eaSize(&c->layers), 2);
	EXPECT_STREQ(layerName(c, 0), "House:Inside");
	EXPECT_STREQ(layerName(c, 1), "Door:Closed");
	EXPECT_STREQ(fsmContextGetCurrentPath(c), "House:Inside,Door:Closed");
	EXPECT_EQ(var(cx, "insideRuns"), 0);
	EXPECT_EQ(var(cx, "closedRuns"), 1);

	FSMStateTrackerEntry *inner = fsmContextFindTracker(c, "House:Inside,Door:Closed");
	ASSERT_TRUE(inner);
	queueExit(inner);
	gExitRuns = 0;
	setVars(cx, {{"leave", 1}});
	EXPECT_EQ(fsmExecute(c, cx), 1);
	EXPECT_EQ(gExitRuns, 1);
	EXPECT_EQ(var(cx, "knock"), 1) << "the inner transition was not evaluated";
	ASSERT_EQ(eaSize(&c->layers), 1);
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Outside");

	ASSERT_TRUE(fsmContextSwitchToState(c, "Porch"));
	EXPECT_EQ(fsmExecute(c, cx), 0);
	EXPECT_STREQ(layerName(c, 1), "Bell:Ringing");
	EXPECT_EQ(var(cx, "rings"), 1);
	fsmContextDestroy(c);
}

// The sound names the expressions play: quoted names with their trailing
// blanks cut; other arguments are reported against the machine's file.
TEST(StateMachine, GathersTheSoundsItsExpressionsPlay)
{
	loaded();
	char *category = NULL;
	char **names = NULL;
	int count = 0;
	HkAssertRecorder rec;
	fsmGatherAllSounds(&category, &names, &count);
	EXPECT_STREQ(category, "FSMs");
	EXPECT_EQ(count, RefSystem_GetReferentCount("FSM"));
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&names); i++)
		got.push_back(names[i]);
	EXPECT_EQ(got, (std::vector<std::string>{"door_creak", "theme/night"}));
	EXPECT_EQ(rec.contains("Found poorly formated sound tag in message"), 1);
	EXPECT_EQ(rec.contains("GetExternStringVar not currently supported for FSM expressions that trigger audio"), 1);
	EXPECT_TRUE(strstr(rec.lastKind(HK_RAISED_ERROR).text, "Sounds.fsm"));
	for (int i = 0; i < eaSize(&names); i++)
		StructFreeString(names[i]);
	eaDestroy(&names);
	StructFreeString(category);
}

namespace {
int64_t partitionTime(int partition) { return 1000 + partition; }
int gDestroyed;
void destroyLocal(void *) { gDestroyed++; }
} // namespace

// With a partition the time callback gives the times; a tracker's local
// data goes through the destroy callback, or is reported without one.
TEST(StateMachine, TrackerTimesAndLocalData)
{
	Loaded &l = loaded();
	ExprContext *cx = exprContextCreate(0);
	exprContextSetFuncTable(cx, l.funcs);
	setVars(cx, {{"closedFirst", 0}, {"closedEntries", 0}, {"closedRuns", 0}, {"knock", 0}});
	exprContextSetPartition(cx, 3);
	fsmSetTimeCallback(partitionTime);
	FSMContext *c = fsmContextCreate(fsmFind("Door"));
	c->timeElapsed = 5;
	fsmExecute(c, cx);
	fsmExecute(c, cx);
	FSMStateTrackerEntry *t = fsmContextFindTracker(c, "Door:Closed");
	ASSERT_TRUE(t);
	EXPECT_EQ(t->lastEntryTime, 1003);
	EXPECT_EQ(t->lastRunTime, 1003);
	EXPECT_EQ(t->totalTimeRun, 10);
	EXPECT_EQ(c->timer, 10);
	fsmSetTimeCallback(NULL);

	static int a, b;
	eaPush(&t->localData, &a);
	eaPush(&t->localData, &b);
	{
		HkAssertRecorder rec;
		fsmContextDestroy(c);
		EXPECT_EQ(rec.contains("Tried to destroy local data without callback set.  This will probably leak memory."),
			2);
	}
	c = fsmContextCreate(fsmFind("Door"));
	fsmExecute(c, cx);
	t = fsmContextFindTracker(c, "Door:Closed");
	eaPush(&t->localData, &a);
	gDestroyed = 0;
	fsmSetLocalDataDestroyCallback(destroyLocal);
	fsmContextDestroy(c);
	fsmSetLocalDataDestroyCallback(NULL);
	EXPECT_EQ(gDestroyed, 1);
	exprContextDestroy(cx);
}

// A state that left "FSMStateDict" (a reload renamed it) resets the context
// to its machine's start state at the next execution, with the alert.
TEST(StateMachine, AVanishedStateResetsTheContext)
{
	Loaded &l = loaded();
	setVars(l.cx, {{"knock", 0}, {"close", 0}});
	FSMContext *c = fsmContextCreate(fsmFind("Door"));
	ASSERT_TRUE(fsmContextSwitchToState(c, "Locked"));
	fsmExecute(c, l.cx);
	FSMState *locked = (FSMState *)RefSystem_ReferentFromString("FSMStateDict", "Door:Locked");
	ASSERT_TRUE(locked);
	RefSystem_RemoveReferentWithReason(locked, 0, "test");
	{
		HkAssertRecorder rec;
		EXPECT_EQ(fsmExecute(c, l.cx), 0);
		EXPECT_EQ(rec.contains("You seem to have deleted or renamed a state that was in use,the current FSM will be "
							   "reset to the FSM's start stateplease notify a programmer if this isn't the case"),
			1);
	}
	RefSystem_AddReferentWithReason("FSMStateDict", locked->fullname, locked, "test");
	ASSERT_EQ(eaSize(&c->layers), 1);
	EXPECT_STREQ(c->layers[0]->stateName, "Door:Closed");
	EXPECT_STRCASEEQ(fsmContextGetCurrentStateName(c), "Closed");
	fsmContextDestroy(c);
}

// Extern variables are gathered from the machine and every machine it uses
// (its SubFSMs), each
// name once; the lookup takes the first match of the category (or of none).
TEST(StateMachine, ExternVariablesThroughDependencies)
{
	loaded();
	FSM *house = fsmFind("House"), *door = fsmFind("Door"), *bell = fsmFind("Bell");
	ASSERT_TRUE(house && door && bell);
	auto add = [](FSM *fsm, const char *category, const char *name) {
		FSMExternVar *v = (FSMExternVar *)StructCreate(parse_FSMExternVar);
		v->category = category ? StructAllocString(category) : NULL;
		v->name = StructAllocString(name);
		eaPush(&fsm->ExternVar, v);
	};
	add(house, "Encounter", "Boss");
	add(door, "encounter", "BOSS");
	add(door, "Encounter", "Minion");
	add(door, "Other", "Knocker");
	add(door, NULL, "Anything");
	FSMExternVar **found = NULL;
	fsmGatherExternVars(house, &found, "ENCOUNTER");
	ASSERT_EQ(eaSize(&found), 2);
	EXPECT_STREQ(found[0]->name, "Boss");
	EXPECT_STREQ(found[1]->name, "Minion");
	eaDestroy(&found);
	FSMExternVar *knocker = fsmFindExternVar(house, "knocker", "other");
	ASSERT_TRUE(knocker);
	EXPECT_STREQ(knocker->name, "Knocker");
	EXPECT_EQ(fsmFindExternVar(house, "Knocker", "Encounter"), nullptr);
	EXPECT_TRUE(fsmFindExternVar(house, "Anything", "Whatever")) << "an unset category matches any";
	for (FSM *f : {house, door, bell})
		eaDestroyStruct(&f->ExternVar, parse_FSMExternVar);
}
