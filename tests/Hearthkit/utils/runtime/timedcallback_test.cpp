// Timed callbacks (driven by TimedCallback_Tick: periods, delays, the timed
// list, removal, clock times) and auto callbacks (kinds, ownership and
// their assertions).
#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"

#include "autorun.h"
#include "cmdparse.h"

#include "hk_asserthook.h"
#include "hk_child.h"

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"

namespace {

// One recorded run. The id is the user pointer given at registration, cast back to an integer, so
// tests can tell callbacks apart although they share one function.
struct Call {
	int id;
	float elapsed;
};
std::vector<Call> gCalls;

void record(TimedCallback *cb, float elapsed, void *user)
{
	(void)cb;
	gCalls.push_back({(int)(intptr_t)user, elapsed});
}

int callsOf(int id)
{
	int n = 0;
	for (const Call &c : gCalls)
		n += c.id == id;
	return n;
}

// Callbacks live in lists that outlast a single test. SetUp and TearDown therefore both remove
// everything registered with record and then tick, because a removal only marks a callback and the
// freeing happens in a later tick.
struct TimedCallbackTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		TimedCallback_Startup();
		TimedCallback_RemoveByFunction(record);
		TimedCallback_Tick(0, 1); // frees what earlier tests left
		// Cleared after the tick, so nothing recorded during the clean-up can count towards the
		// test.
		gCalls.clear();
	}
	void TearDown() override
	{
		TimedCallback_RemoveByFunction(record);
		TimedCallback_Tick(0, 1);
	}
};

} // namespace

// There is no catching up: a frame of 100 s gives one call with elapsed 100, and a frame of length
// 0 still gives a call.
TEST_F(TimedCallbackTest, PeriodZeroRunsEveryTickOnceEvenForALongFrame)
{
	TimedCallback_Add(record, (void *)1, 0, "PeriodZero");
	TimedCallback_Tick(0.01f, 1);
	TimedCallback_Tick(100.0f, 1);
	TimedCallback_Tick(0, 1);
	ASSERT_EQ(callsOf(1), 3);
	EXPECT_FLOAT_EQ(gCalls[1].elapsed, 100.0f);
	EXPECT_FLOAT_EQ(gCalls[2].elapsed, 0.0f); // reset after each call
}

TEST_F(TimedCallbackTest, PeriodicAndDelayedElapsedAndTimeScale)
{
	// The pointer is kept because this callback stays registered through the whole test; its flag
	// is changed and it is removed at the end.
	TimedCallback *every = TimedCallback_Add(record, (void *)2, 1.0f, NULL);
	TimedCallback_Run(record, (void *)3, 0.5f, "Delayed");
	TimedCallback_Tick(0.4f, 1);
	EXPECT_TRUE(gCalls.empty());
	TimedCallback_Tick(0.4f, 2.0f); // real time 0.2: 0.6 in all
	ASSERT_EQ(gCalls.size(), 1u);
	EXPECT_EQ(gCalls[0].id, 3);
	EXPECT_NEAR(gCalls[0].elapsed, 0.6f, 1e-6);
	// The periodic callback has 0.6 + 10 = 10.6 s behind it, yet runs once, not ten times.
	TimedCallback_Tick(10.0f, 1); // the one-shot is gone
	EXPECT_EQ(callsOf(3), 1);
	EXPECT_EQ(callsOf(2), 1);
	gCalls.clear();
	// A scale of 0 counts frame seconds / 0.00001.
	TimedCallback_Tick(0.000005f, 0);
	EXPECT_TRUE(gCalls.empty()); // 0.5 s
	// 0.000006 / 0.00001 is 0.6 s, which with the 0.5 s before makes 1.1 s. That total also shows
	// that the call at 10.6 s carried no remainder over.
	TimedCallback_Tick(0.000006f, 0);
	ASSERT_EQ(callsOf(2), 1);
	EXPECT_NEAR(gCalls[0].elapsed, 1.1f, 1e-4);
	// The scaled-time flag counts the frame seconds as they are.
	gCalls.clear();
	every->scaledTime = 1;
	// Two frames of 0.6 s add up to 1.2 s and cross the period of 1 s once, whatever scale is
	// passed.
	TimedCallback_Tick(0.6f, 0);
	TimedCallback_Tick(0.6f, 100.0f);
	EXPECT_EQ(callsOf(2), 1);
	EXPECT_TRUE(TimedCallback_Remove(every));
}

TEST_F(TimedCallbackTest, TimedListOrderAndTheStopAtALaterRecord)
{
	// Due times are whole seconds on this clock. The offsets of 1000 and 2000 s keep the later
	// records from falling due while the test runs.
	uint32_t now = timeSecondsSince2000Update();
	TimedCallback *later = TimedCallback_RunAtTime(record, (void *)12, now + 1000, "Later");
	TimedCallback *afterLater = TimedCallback_RunAtTime(record, (void *)13, now + 2000, "AfterLater");
	TimedCallback_RunAtTime(record, (void *)10, now - 5, "Due1");
	TimedCallback_RunAtTime(record, (void *)11, now - 5, "Due2");
	// Added last but due first, so it comes out in front only if the list is ordered by due time
	// and not by insertion.
	TimedCallback_RunAtTime(record, (void *)9, now - 60, "DueEarlier");
	TimedCallback_Tick(0, 1);
	ASSERT_EQ(gCalls.size(), 3u);
	EXPECT_EQ(gCalls[0].id, 9); // by due time
	// Records with the same due time may run in either order.
	EXPECT_TRUE((gCalls[1].id == 10 && gCalls[2].id == 11) || (gCalls[1].id == 11 && gCalls[2].id == 10));
	EXPECT_EQ(gCalls[0].elapsed, 0.0f);
	// A removed record behind a later one stays until the pass reaches it.
	EXPECT_TRUE(TimedCallback_Remove(afterLater));
	TimedCallback_Tick(0, 1);
	EXPECT_TRUE(TimedCallback_Remove(afterLater)) << "not freed: the pass stopped at the later record";
	EXPECT_EQ(gCalls.size(), 3u);
	// With this record marked as well, the next pass no longer stops at it: it frees it, goes on
	// and frees the one behind it.
	EXPECT_TRUE(TimedCallback_Remove(later));
	TimedCallback_Tick(0, 1);
	EXPECT_FALSE(TimedCallback_Remove(later)) << "freed";
	EXPECT_FALSE(TimedCallback_Remove(afterLater)) << "freed";
}

namespace {

TimedCallback *gSelf;
// These two counters start from static zero; SetUp clears only gCalls.
int gSelfCalls;
int gAddedCalls;

void addedDuringTick(TimedCallback *, float, void *)
{
	gAddedCalls++;
}

// Removes its own record while being called, then registers a new callback with period 0, so one
// tick covers both changes to the list.
void removesItself(TimedCallback *cb, float, void *)
{
	gSelfCalls++;
	EXPECT_TRUE(TimedCallback_Remove(cb));
	TimedCallback_Add(addedDuringTick, NULL, 0, "AddedDuringTick");
}

} // namespace

TEST_F(TimedCallbackTest, RemovalInsideItselfAndAddsDuringATick)
{
	gSelf = TimedCallback_Add(removesItself, NULL, 0, "RemovesItself");
	TimedCallback_Tick(1, 1);
	EXPECT_EQ(gSelfCalls, 1);
	EXPECT_EQ(gAddedCalls, 0) << "added during the tick: first run at the next";
	// This tick drops the marked record and gives the added callback its first run. removesItself
	// ran once, so just one callback was added.
	TimedCallback_Tick(1, 1);
	EXPECT_EQ(gSelfCalls, 1) << "marked removed: not called again";
	EXPECT_EQ(gAddedCalls, 1);
	EXPECT_FALSE(TimedCallback_Remove(gSelf)) << "freed at the next tick";
	// The result tells whether a callback with this function was found: true for the one still
	// registered, false for the one already freed.
	EXPECT_TRUE(TimedCallback_RemoveByFunction(addedDuringTick));
	EXPECT_FALSE(TimedCallback_RemoveByFunction(removesItself));
	TimedCallback_Tick(1, 1);
	EXPECT_EQ(gAddedCalls, 1);
	// The address of a local integer was never registered, so the removal must report false.
	int unknown = 0;
	EXPECT_FALSE(TimedCallback_Remove((TimedCallback *)&unknown));
}

TEST_F(TimedCallbackTest, ClockTimeIsTheNextLocalOccurrence)
{
	// The test command pins the zone; the rule is the same in any zone.
	uint32_t now = timeSecondsSince2000Update();
	// The count starts at a midnight, so local seconds modulo 86400 give the second of the local
	// day.
	int64_t local = (int64_t)now + timeLocalOffsetSeconds();
	int ofDay = (int)(local % 86400);
	// Works in minutes and wraps past midnight: 23:30 is 1410, plus 120 is 1530, modulo 1440 is
	// 90, which the next line turns into 130 for 01:30.
	int inTwoHours = (ofDay / 60 + 120) % 1440;
	int hhmmAhead = inTwoHours / 60 * 100 + inTwoHours % 60;
	TimedCallback *a = TimedCallback_RunAtClockTime(record, (void *)20, hhmmAhead, "Ahead");
	int64_t diff = (int64_t)a->dueTime - now;
	// The clock time has no seconds, so up to 59 s are lost: at 10:00:59 the target 12:00:00 is
	// 7141 s away, at 10:00:00 it is 7200.
	EXPECT_GE(diff, 7200 - 60);
	EXPECT_LE(diff, 7200);
	// The current minute is behind (or less than 5 s ahead): tomorrow.
	int thisMinute = ofDay / 60;
	// The current minute began 0 to 59 s ago, so its next occurrence is 86341 to 86400 s away.
	TimedCallback *b = TimedCallback_RunAtClockTime(record, (void *)21, thisMinute / 60 * 100 + thisMinute % 60, "Past");
	diff = (int64_t)b->dueTime - now;
	EXPECT_GT(diff, 86400 - 60);
	EXPECT_LE(diff, 86400);
	TimedCallback_Tick(0, 1);
	EXPECT_TRUE(gCalls.empty());
}

// Needs a process in which TimedCallback_Startup has not run, so it does without the fixture,
// whose SetUp calls it, and skips itself outside the child.
TEST(TimedCallbackChild, BeforeStartup)
{
	if (!hkInChild())
		GTEST_SKIP() << "runs in a child process";
	Earray_InitSystem();
	EXPECT_EQ(TimedCallback_Run(record, NULL, 0, "TooEarly"), nullptr);
	TimedCallback_Tick(1, 1);
	EXPECT_TRUE(gCalls.empty());
}

// Runs the case above in a child and checks its exit code and output. The warning names
// TimedCallback_AddInternal although the child calls TimedCallback_Run.
TEST(TimedCallback, BeforeStartupIsIgnoredWithAWarning)
{
	HkChildOutput c = hkRunChildCapturing("TimedCallbackChild.BeforeStartup", "HK_TEST_CHILD", "1", nullptr, 60000);
	EXPECT_EQ(c.code, 0u) << c.out;
	EXPECT_NE(c.out.find("Warning: TimedCallback_AddInternal called before TimedCallback_Startup(), callback ignored.\n"),
		std::string::npos)
		<< c.out;
}

// ---------------------------------------------------------------------------
// Auto callbacks
// ---------------------------------------------------------------------------

namespace {
std::vector<int64_t> gCommandArgs;
// Serves both test commands, so a run of the high-level one would show up as a 9 in the list.
void commandHandler(Cmd *, CmdContext *context)
{
	gCommandArgs.push_back(context->args[0].intval);
}
} // namespace

TEST_F(TimedCallbackTest, CommandTextRunsThroughTheParserAtTheDefaultLevel)
{
	// Static, so the registered entries outlive the test body; the name check registers them just
	// once per process.
	static Cmd cmds[2];
	if (!cmds[0].name) {
		cmds[0].name = "tcTestCommand";
		cmds[0].access_level = 10;
		cmds[1].name = "tcTestHigh";
		cmds[1].access_level = 11; // above the default level
		for (Cmd &c : cmds) {
			c.data[0].type = MULTI_INT;
			c.handler = commandHandler;
			cmdListRegisterCmd(&gGlobalCmdList, &c);
		}
	}
	gCommandArgs.clear();
	// Three commands separated by $$. The middle one needs level 11 and is refused without
	// stopping the third, whose 0x10 is read as 16. The delay of 0.5 s is passed at the second
	// tick, at 0.6 s.
	TimedCallback_RunCommand("tcTestCommand 5 $$ tcTestHigh 9 $$ tcTestCommand 0x10", 0.5f, "RunCommand");
	TimedCallback_Tick(0.4f, 1);
	EXPECT_TRUE(gCommandArgs.empty());
	TimedCallback_Tick(0.2f, 1);
	EXPECT_EQ(gCommandArgs, (std::vector<int64_t>{5, 16}));
	TimedCallback_Tick(1.0f, 1); // once only
	EXPECT_EQ(gCommandArgs.size(), 2u);
}

TEST(AutoCallback, KindsAndOwnership)
{
	Earray_InitSystem();
	AutoCallbackHandle *h = AutoCallback_Create(NULL);
	// Too large for 32 bits, so a narrowed argument would fail the comparison below.
	AutoCallback_AddInt(h, -5000000000LL);
	AutoCallback_AddFloat(h, 2.5f);
	int target = 7;
	AutoCallback_AddPointer(h, &target);
	char text[] = "cloned text";
	AutoCallback_AddString(h, text, ACB_MANAGE_CLONE);
	// Ownership of this text and of the EString below passes to the handle, so the test must not
	// free them itself.
	char *owned = strdup_dbg("owned text", __FILE__, __LINE__);
	AutoCallback_AddString(h, owned, ACB_MANAGE_OWN);
	char *es = NULL;
	estrCopy2(&es, "estring text");
	AutoCallback_AddString(h, es, ACB_MANAGE_OWN_ESTRING);
	// A null string is still stored as an argument of its own, which makes seven in all and reads
	// back as null.
	AutoCallback_AddString(h, NULL, ACB_MANAGE_CLONE);
	ASSERT_EQ(eaSize(&h->ppArgs), 7);
	EXPECT_EQ(AutoCallback_GetInt(h, 0), -5000000000LL);
	EXPECT_EQ(AutoCallback_GetFloat(h, 1), 2.5f);
	EXPECT_EQ(AutoCallback_GetPointer(h, 2), &target);
	char *clone = AutoCallback_GetString(h, 3);
	EXPECT_STREQ(clone, "cloned text");
	EXPECT_NE(clone, text);
	EXPECT_EQ(AutoCallback_GetString(h, 4), owned);
	EXPECT_EQ(AutoCallback_GetString(h, 5), es);
	EXPECT_EQ(AutoCallback_GetString(h, 6), nullptr);
	EXPECT_EQ(h->ppArgs[3]->eManageType, ACB_MANAGE_CLONE);
	EXPECT_EQ(h->ppArgs[0]->eManageType, ACB_MANAGE_NONE);
	// Created before the handle is destroyed, so an assertion raised while freeing any of the
	// kinds is counted.
	HkAssertRecorder rec;
	AutoCallback_Destroy(h); // frees the clone, the owned text and the EString
	AutoCallback_Destroy(NULL);
	EXPECT_EQ(rec.count(), 0);
}

TEST(AutoCallback, Assertions)
{
	Earray_InitSystem();
	HkAssertRecorder rec;
	AutoCallbackHandle *h = AutoCallback_Create(NULL);
	AutoCallback_AddInt(h, 1);
	// clang-format off
	struct { const char *msg; int n; } expected[] = {
		{ "Trying to do AutoCallback_GetFloat on non-float arg", 0 },
		{ "Trying to do AutoCallback_GetPointer on non-pointer arg", 0 },
		{ "Trying to do AutoCallback_GetString on non-string arg", 0 },
		{ "Trying to do AutoCallback_GetStruct on non-struct arg", 0 },
	};
	// clang-format on
	EXPECT_EQ(AutoCallback_GetFloat(h, 0), 0.0f);
	// A getter of the wrong kind raises an assertion and returns zero or null. The recorder lets
	// the test run on, and the messages are compared in call order.
	EXPECT_EQ(AutoCallback_GetPointer(h, 0), nullptr);
	EXPECT_EQ(AutoCallback_GetString(h, 0), nullptr);
	EXPECT_EQ(AutoCallback_GetStruct(h, 0), nullptr);
	ASSERT_EQ(rec.asserts(), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(rec.at(i).msg, expected[i].msg);
	rec.clear();
	EXPECT_EQ(AutoCallback_GetInt(h, 1), 0); // index past the end
	EXPECT_EQ(AutoCallback_GetInt(NULL, 0), 0);
	EXPECT_EQ(rec.asserts(), 2);
	rec.clear();
	// Three refusals: a string with no management kind, a struct managed as an EString, and an
	// owned struct without the table needed to destroy it.
	AutoCallback_AddString(h, (char *)"x", ACB_MANAGE_NONE);
	AutoCallback_AddStruct(h, &rec, (ParseTable *)&rec, ACB_MANAGE_OWN_ESTRING);
	AutoCallback_AddStruct(h, &rec, NULL, ACB_MANAGE_OWN);
	ASSERT_EQ(rec.asserts(), 3);
	EXPECT_STREQ(rec.at(0).msg, "Invalid manageType to AutoCallback_AddString");
	EXPECT_STREQ(rec.at(1).msg, "Invalid manageType to AutoCallback_AddStruct");
	EXPECT_STREQ(rec.at(2).msg, "Null ParseTable passed to AutoCallback_AddStruct");
	EXPECT_EQ(eaSize(&h->ppArgs), 1) << "refused arguments are not added";
	rec.clear();
	// A managed kind the handle cannot free.
	AutoCallbackArg *bad = (AutoCallbackArg *)memTrackCalloc(1, sizeof(AutoCallbackArg), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	bad->eArgType = ACA_INT;
	bad->eManageType = ACB_MANAGE_OWN;
	AutoCallback_DestroyArg(bad);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Unsupported AutoCallback arg/management type");
	AutoCallback_Destroy(h);
}

namespace {

typedef struct OwnedThing {
	char *Name;
} OwnedThing;

// clang-format off
ParseTable parse_OwnedThing[] = {
	{ "OwnedThing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OwnedThing), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(OwnedThing, Name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int liveBlocksAt(const char *file, int line)
{
	// Adds up the live blocks of one allocation site over all thread records, skipping slots that
	// have none.
	int site = memTrackGetSiteIndex(file, line), n = 0;
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s])
			n += memtrack_thread_records[s]->sites[site].count;
	return n;
}

} // namespace

TEST(AutoCallback, OwnedStructIsDestroyedThroughItsTable)
{
	Earray_InitSystem();
	giCurAutoRunStep = 7; // structs are made after start-up
	ParserSetTableInfoEx(parse_OwnedThing, sizeof(OwnedThing), "OwnedThing", NULL, __FILE__, 0);
	OwnedThing *t = (OwnedThing *)StructCreate(parse_OwnedThing);
	ASSERT_NE(t, nullptr);
	// The same line number goes to the allocation and to the count, so both refer to one site.
	const int nameLine = __LINE__ + 1;
	t->Name = strdup_dbg("owned by the struct", __FILE__, nameLine);
	// Taken after the allocation, so it includes the text; destroying the handle must lower it by
	// one.
	int before = liveBlocksAt(__FILE__, nameLine);
	AutoCallbackHandle *h = AutoCallback_Create(NULL);
	// From here the handle owns the struct, and t must not be used after AutoCallback_Destroy.
	AutoCallback_AddStruct(h, t, parse_OwnedThing, ACB_MANAGE_OWN);
	EXPECT_EQ(AutoCallback_GetStruct(h, 0), t);
	AutoCallback_Destroy(h);
	EXPECT_EQ(liveBlocksAt(__FILE__, nameLine), before - 1) << "the struct's own text went with it";
}
