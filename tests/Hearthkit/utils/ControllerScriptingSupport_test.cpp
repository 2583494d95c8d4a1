// Controller-scripting hooks: the defaults assert, replacements receive the
// formatted texts.
#include <string>

#include "ControllerScriptingSupport.h"
#include "autorun.h"
#include "hk_asserthook.h"
#include "hk_test.h"

namespace {
// Exercises three controller-scripting hooks, first with their default bodies, which raise an
// assertion naming the hook, and then with replacements. The replacements append to one shared
// string, so a single comparison checks call order, arguments and formatting. They are installed
// by assigning the hooks' function pointers, which live for the whole process, so the old pointers
// are saved and put back at the end.
std::string gCalls;
void mySucceeded(void) { gCalls += "succeeded;"; }
void myFailed(const char *text) { gCalls += std::string("failed:") + text + ";"; }
void myPause(int seconds, const char *text) { gCalls += "pause " + std::to_string(seconds) + ":" + text + ";"; }
} // namespace

TEST(ControllerScripting, DefaultsAssertBeforeAndAfterStartup)
{
	for (int pass = 0; pass < 2; pass++) {
		// Pass 0 makes the calls before this test triggers the auto-runs and pass 1 after, so
		// startup must leave the defaults in place.
		if (pass == 1)
			hearthkitDoAutoRuns();
		HkAssertRecorder rec;
		ControllerScript_Succeeded();
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "ControllerScript_Succeeded not actually defined");
		ControllerScript_Failedf("step %d", 3);
		ASSERT_EQ(rec.count(), 2);
		// The message names ControllerScript_Failed because the formatting variant ends in that
		// same hook.
		EXPECT_STREQ(rec.last().msg, "ControllerScript_Failed not actually defined");
		ControllerScript_TemporaryPause(5, "waiting for %s", "x");
		ASSERT_EQ(rec.count(), 3);
		EXPECT_STREQ(rec.last().msg, "ControllerScript_TemporaryPauseInternal not actually defined");
	}
}

TEST(ControllerScripting, ReplacementsReceiveTheFormattedTexts)
{
	hearthkitDoAutoRuns();
	void (*oldSucceeded)(void) = ControllerScript_Succeeded_impl;
	void (*oldFailed)(const char *) = ControllerScript_Failed_impl;
	void (*oldPause)(int, const char *) = ControllerScript_TemporaryPauseInternal_impl;
	ControllerScript_Succeeded_impl = mySucceeded;
	ControllerScript_Failed_impl = myFailed;
	ControllerScript_TemporaryPauseInternal_impl = myPause;
	HkAssertRecorder rec;
	gCalls.clear();
	ControllerScript_Succeeded();
	ControllerScript_Failedf("%d of %s", 2, "three");
	ControllerScript_Failed("plain");
	ControllerScript_TemporaryPause(30, "%s%%", "90");
	// "%s%%" with "90" arrives as "90%", so formatting is finished before a replacement sees the
	// text.
	EXPECT_EQ(gCalls, "succeeded;failed:2 of three;failed:plain;pause 30:90%;");
	EXPECT_EQ(rec.count(), 0);
	ControllerScript_Succeeded_impl = oldSucceeded;
	ControllerScript_Failed_impl = oldFailed;
	ControllerScript_TemporaryPauseInternal_impl = oldPause;
}
