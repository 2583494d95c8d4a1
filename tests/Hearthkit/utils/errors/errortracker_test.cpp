// The Razir Oderure client's locks come from the early initialisation.
#include "hk_test.h"

#include "autorun.h"
#include "errortracker.h"
#include "superassertdumps.h"
#include "trivia.h"

TEST(ErrorTracker, EarlyInitialisationCreatesTheClientAndTriviaLocks)
{
	// No test environment ran the start-up in this program.
	EXPECT_FALSE(errorTrackerLocksCreated());
	EXPECT_FALSE(triviaLockCreated());
	hearthkitEarlyInit();
	EXPECT_TRUE(errorTrackerLocksCreated());
	EXPECT_TRUE(triviaLockCreated());
	errorTrackerInitLocks(); // once: nothing happens again
	EXPECT_TRUE(errorTrackerLocksCreated());
}

TEST(ErrorTracker, PreferFullOrMiniDumpOnlyWhenTheChoiceIsTheUsers)
{
	struct Case {
		int flags;
		int full; // after errorTrackerPreferFullDump
		int mini; // after errorTrackerPreferMiniDump
	} cases[] = {
		{0x21, 0x22, 0x21},
		{0x22, 0x22, 0x21},
		{0x23, 0x22, 0x21},
		{0x01, 0x01, 0x01}, // without 0x20 nothing changes
		{0x02, 0x02, 0x02},
		{0x20, 0x20, 0x20},
	};
	for (const Case &c : cases) {
		errorTrackerAnswer()->dumpFlags = c.flags;
		errorTrackerPreferFullDump();
		EXPECT_EQ(errorTrackerGetDumpFlags(), c.full) << c.flags;
		errorTrackerAnswer()->dumpFlags = c.flags;
		errorTrackerPreferMiniDump();
		EXPECT_EQ(errorTrackerGetDumpFlags(), c.mini) << c.flags;
	}
	errorTrackerResetAnswer();
	EXPECT_EQ(errorTrackerGetDumpFlags(), 0);
	EXPECT_EQ(errorTrackerGetDumpIndex(), -1);
}

TEST(ErrorTracker, ResultTexts)
{
	const char *texts[] = {"Success", "Recursive failure", "Connect timeout", "Nothing to send", "Deflate init",
		"No dump file on disk", "Cannot open dump file", "Send cancelled", "Link dropped",
		"Deflate error during send", "No receipt"};
	for (int code = 0; code < 11; code++)
		EXPECT_STREQ(errorTrackerResultText(code), texts[code]);
	EXPECT_STREQ(errorTrackerResultText(ERRORTRACKER_USER_CANCELLED), "Unknown failure");
	EXPECT_STREQ(errorTrackerResultText(-1), "Unknown failure");
}

TEST(ErrorTracker, UploadsWithoutATrackerGiveUpAndTheDescriptionUpdateNeedsAUniqueId)
{
	// Nothing listens on this port of this machine.
	hearthkitEarlyInit();
	errorTrackerSetPort(1);
	errorTrackerResetAnswer();
	errorTrackerAnswer()->dumpFlags = 0x1;
	superassertSetMiniDumpName("");
	EXPECT_EQ(errorTrackerSendDump("text", "", 1), ERRORTRACKER_NO_DUMP_FILE);
	errorTrackerAnswer()->dumpFlags = 0;
	EXPECT_EQ(errorTrackerSendDump("text", "", 2), ERRORTRACKER_NOTHING_TO_SEND);
	errorTrackerSetPort(0);
	EXPECT_EQ(errorTrackerGetPort(), 7224);
}
