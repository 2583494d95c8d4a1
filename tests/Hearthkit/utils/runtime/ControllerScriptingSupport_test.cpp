// Controller-scripting hooks: the defaults assert, replacements receive the
// formatted texts.
#include <string>

#include "ControllerScriptingSupport.h"
#include "autorun.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "latelink.h"

namespace {
// Replacements append to this log, so one string comparison checks which hooks ran, with what
// arguments and in what order.
std::string gCalls;
void mySucceeded(void) { gCalls += "succeeded;"; }
void myFailed(const char *text) { gCalls += std::string("failed:") + text + ";"; }
void myPause(int seconds, const char *text) { gCalls += "pause " + std::to_string(seconds) + ":" + text + ";"; }
} // namespace

TEST(ControllerScripting, DefaultsAssertAfterStartup)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	ControllerScript_Succeeded();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "ControllerScript_Succeeded not actually defined");
	ControllerScript_Failedf("step %d", 3);
	ASSERT_EQ(rec.count(), 2);
	// The formatting call ends in ControllerScript_Failed, so the assert names that function and
	// not the one the test called.
	EXPECT_STREQ(rec.last().msg, "ControllerScript_Failed not actually defined");
	ControllerScript_TemporaryPause(5, "waiting for %s", "x");
	ASSERT_EQ(rec.count(), 3);
	EXPECT_STREQ(rec.last().msg, "ControllerScript_TemporaryPauseInternal not actually defined");
}

TEST(ControllerScripting, ReplacementsReceiveTheFormattedTexts)
{
	hearthkitDoAutoRuns();
	// impl points at the slot holding the current function, so storing through it redirects later
	// calls. The slot is untyped, which means a replacement must have exactly the signature the
	// caller expects.
	void **succeeded = lateLinkFind("ControllerScript_Succeeded")->impl;
	void **failed = lateLinkFind("ControllerScript_Failed")->impl;
	void **pause = lateLinkFind("ControllerScript_TemporaryPauseInternal")->impl;
	// The slots outlast this test, and the defaults test needs the original functions if it runs
	// later. Only EXPECT checks follow, and those do not return early, so the restore at the end
	// is reached.
	void *oldSucceeded = *succeeded, *oldFailed = *failed, *oldPause = *pause;
	*succeeded = (void *)mySucceeded;
	*failed = (void *)myFailed;
	*pause = (void *)myPause;
	HkAssertRecorder rec;
	gCalls.clear();
	ControllerScript_Succeeded();
	ControllerScript_Failedf("%d of %s", 2, "three");
	ControllerScript_Failed("plain");
	ControllerScript_TemporaryPause(30, "%s%%", "90");
	// The entries show formatting done before the hook is called: "%s%%" with "90" arrives as
	// "90%". The plain call passes its text through unchanged.
	EXPECT_EQ(gCalls, "succeeded;failed:2 of three;failed:plain;pause 30:90%;");
	EXPECT_EQ(rec.count(), 0);
	*succeeded = oldSucceeded;
	*failed = oldFailed;
	*pause = oldPause;
}
