// The Razir Oderure client's locks come from the early initialisation.
#include "hk_test.h"

#include "autorun.h"
#include "errortracker.h"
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
