// Debug toggles and watches: flicker ticks, the command array of the test
// variables, watch names and the shown list.
#include <string.h>

#include <string>

#include "autorun.h"
#include "cmdparse.h"
#include "DebugState.h"
#include "earray.h"
#include "hearthkit.h"
#include "hk_test.h"

namespace {
// The watch lists are earrays, so the earray system has to be ready before the tests use them.
struct ArraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kArraysReady = testing::AddGlobalTestEnvironment(new ArraysReady);
} // namespace

TEST(DebugState, FlickerAlternatesOnlySwitchedValues)
{
	test3 = 0.0f;
	test7 = 0.25f;
	test5 = 0.0f;
	test3flicker = 1;
	test7flicker = 1;
	const float expected3[] = {1, 0, 1, 0, 1};
	// test3 starts at 0, so the first tick takes it to 1. test5 has no switch set and shows that
	// the tick touches switched values only.
	for (float e : expected3) {
		dbgFlickerTick();
		EXPECT_EQ(test3, e);
		EXPECT_EQ(test5, 0.0f); // no switch: left alone
	}
	// A value that is neither 0 nor 1 falls to 0 first.
	test7flicker = 0;
	// The loop already took test7 from 0.25 through 0, 1, 0, 1 and back to 0, so the fractional
	// start has to be set again.
	test7 = 0.25f;
	test7flicker = 1;
	dbgFlickerTick();
	EXPECT_EQ(test7, 0.0f);
	dbgFlickerTick();
	EXPECT_EQ(test7, 1.0f);
	// These are globals. A switch left on would keep changing its value on every later tick,
	// including the one made by the frame call in the last test.
	test3flicker = test7flicker = 0;
	test3 = test7 = 0.0f;
}

TEST(DebugState, TestVariablesAreOneCommandArray)
{
	hearthkitDoAutoRuns();
	dbgRegisterTestVariables(); // a second registration does nothing
	const char *names[] = {"test1", "test4", "test10", "test1flicker", "test10flicker"};
	for (const char *n : names) {
		Cmd *c = cmdListFindCmd(&gGlobalCmdList, n);
		ASSERT_NE(c, nullptr) << n;
		EXPECT_EQ(c->access_level, 9) << n;
		EXPECT_STREQ(c->comment, "temporary debugging params odds and ends") << n;
		EXPECT_EQ(c->num_args, 1) << n;
	}
	Cmd *c = cmdListFindCmd(&gGlobalCmdList, "test4");
	EXPECT_EQ(c->data[0].type, MULTI_FLOAT);
	// The command holds the variable's own address, so whatever it stores is what the flicker tick
	// works on.
	EXPECT_EQ(c->data[0].ptr, (void *)&test4);
	c = cmdListFindCmd(&gGlobalCmdList, "test10flicker");
	EXPECT_EQ(c->data[0].type, MULTI_INT);
	EXPECT_EQ(c->data[0].ptr, (void *)&test10flicker);
	EXPECT_EQ(cmdListFindCmd(&gGlobalCmdList, "test11"), nullptr);
}

TEST(DebugState, WatchesKeepTheFirstAndTheTablesCopyOfTheName)
{
	// The watch stores the raw address and stays in the table after the test ends, so the watched
	// variables must be static.
	static int hp = 7, mana = 3;
	char name[16];
	strcpy(name, "PlayerHP");
	dbgAddWatch(name, &hp, sizeof(hp), 1);
	strcpy(name, "xxxxxxxx"); // the caller's buffer changes; the watch keeps its name
	DebugWatch *w = dbgFindWatch("PlayerHP");
	ASSERT_NE(w, nullptr);
	EXPECT_STREQ(w->name, "PlayerHP");
	EXPECT_NE(w->name, (const char *)name);
	EXPECT_EQ(w->ptr, (void *)&hp);
	EXPECT_EQ(w->size, (int)sizeof(hp));
	EXPECT_EQ(w->flag, 1);
	// Names are compared without case and the first registration wins, so w still points at hp and
	// not at mana.
	dbgAddWatch("playerhp", &mana, 2, 0); // the same name: ignored
	EXPECT_EQ(dbgFindWatch("PLAYERHP"), w);
	EXPECT_EQ(w->ptr, (void *)&hp);
	// A null name is tolerated by both calls: adding does nothing and finding returns null.
	dbgAddWatch(nullptr, &mana, 2, 0);
	EXPECT_EQ(dbgFindWatch(nullptr), nullptr);
}

TEST(DebugState, ShowAndHide)
{
	static int a, b;
	dbgAddWatch("watchA", &a, 4, 0);
	dbgAddWatch("watchB", &b, 4, 0);
	auto shown = []() {
		std::string s;
		DebugWatch *const *list = dbgShownWatches();
		// The list pointer may be null when nothing is shown, hence the check in the loop
		// condition. eaSize takes the address of the array pointer.
		for (int i = 0; list && i < eaSize(&list); i++)
			s += std::string(list[i]->name) + ",";
		return s;
	};
	// B is shown before A on purpose: the list follows the order of the show calls, not the order
	// of registration.
	show_dbg("watchB");
	show_dbg("watchA");
	show_dbg("WATCHB"); // once
	show_dbg("nosuchwatch");
	EXPECT_EQ(shown(), "watchB,watchA,");
	hide_dbg("watchB");
	hide_dbg("nosuchwatch");
	EXPECT_EQ(shown(), "watchA,");
	hide_dbg("watchA");
	// Hiding a watch that is no longer shown has no effect.
	hide_dbg("watchA");
	EXPECT_EQ(shown(), "");
}

TEST(DebugState, TheFrameTickFlips)
{
	test2 = 0.0f;
	test2flicker = 1;
	// One frame makes one flicker tick, so two frames take test2 to 1 and back to 0.
	hearthkitOncePerFrame(0.016f, 1.0f);
	EXPECT_EQ(test2, 1.0f);
	hearthkitOncePerFrame(0.016f, 1.0f);
	EXPECT_EQ(test2, 0.0f);
	test2flicker = 0;
}
