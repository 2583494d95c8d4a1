// The global trivia list, and its lock in a program that skipped the early
// initialisation.
#include "hk_test.h"

#include "earray.h"
#include "trivia.h"

TEST(Trivia, FirstUseCreatesTheLockWithoutTheEarlyInitialisation)
{
	Earray_InitSystem();
	EXPECT_FALSE(triviaLockCreated()) << "this program never runs hearthkitEarlyInit";
	EXPECT_EQ(triviaPrintf("Map Name", "%s %d", "zone", 3), 1);
	EXPECT_TRUE(triviaLockCreated());
	EXPECT_STREQ(triviaGetValue("map_name"), "zone 3") << "blanks become _, any case";
	EXPECT_EQ(triviaPrintf("Map_Name", "zone 3"), 0) << "same text: unchanged";
	EXPECT_TRUE(triviaRemove("MAP_NAME"));
	EXPECT_EQ(triviaGetValue("Map_Name"), nullptr);
	EXPECT_FALSE(triviaRemove("Map_Name"));
}
