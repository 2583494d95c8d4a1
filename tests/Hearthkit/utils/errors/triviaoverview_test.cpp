// Trivia overviews: counting values by key, lists with and without details,
// merging, and the helpers' lock records as start-up registers them.
#include "hk_test.h"

#include <string>

#include "AutoTransSupport.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "textparser.h"
#include "trivia.h"
#include "triviaoverview.h"
#include "triviaoverview_h_ast.h"

// Checks how trivia values are counted per key, how lists and other overviews are added to an
// overview, and which locks the helpers declare. The counting tests build an overview with
// StructCreate, feed it through the helpers and compare the text that dump makes of it, so order,
// spelling and counts are checked together. The fixture performs the auto-runs before the first
// test, and the last test looks up the helpers registered at start-up.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// "key=value:count;" per value, in order.
std::string dump(const TriviaOverview *o)
{
	std::string out;
	// Walks the items as stored, without sorting, so the expected strings also check the order the
	// helpers keep.
	for (int i = 0; i < eaSize(&o->ppTriviaItems); i++) {
		const TriviaOverviewItem *item = o->ppTriviaItems[i];
		out += std::string(item->pKey) + "=";
		for (int j = 0; j < eaSize(&item->ppValues); j++)
			out += std::string(item->ppValues[j]->pVal) + ":" + std::to_string(item->ppValues[j]->uCount) +
				(j + 1 < eaSize(&item->ppValues) ? "," : "");
		out += ";";
	}
	return out;
}

struct Started : testing::Test {
	// Runs once for the whole suite, not before each test.
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

} // namespace

TEST_F(Started, ValuesCountByKeyAndValueWhateverTheirCase)
{
	TriviaOverview *o = (TriviaOverview *)StructCreate(parse_TriviaOverview);
	triviaOverviewAddValue(o, "Map", "Zone1");
	triviaOverviewAddValue(o, "map", "ZONE1");
	triviaOverviewAddValue(o, "Map", "Zone2");
	triviaOverviewAddValueCount(o, "Build", "42", 5);
	triviaOverviewAddValueCount(o, "BUILD", "42", 2);
	triviaOverviewAddValue(o, NULL, "x");
	triviaOverviewAddValue(o, "k", NULL);
	// Zone1 and ZONE1 give 2 under the first spelling, 5 + 2 gives 7 for Build, and the calls with
	// a null key or value add nothing.
	EXPECT_EQ(dump(o), "Build=42:7;Map=Zone1:2,Zone2:1;") << "first spelling kept; items in key order, values appended";
	StructDestroy(parse_TriviaOverview, o);
}

TEST_F(Started, ListsCountDetailsOnlyWhenAskedAndOverviewsMerge)
{
	TriviaList *list = triviaListCreate();
	triviaListPrintf(list, "Map", "Zone1");
	triviaListPrintf(list, "Details", "long text");
	// An empty value is still a fact and is counted as one, as Empty=:1 shows.
	triviaListPrintf(list, "Empty", "%s", "");
	struct {
		int includeDetails;
		const char *expected;
	} const cases[] = {
		{0, "Empty=:1;Map=Zone1:1;"},
		{1, "Details=long text:1;Empty=:1;Map=Zone1:1;"},
	};
	for (const auto &c : cases) {
		TriviaOverview *o = (TriviaOverview *)StructCreate(parse_TriviaOverview);
		// The Details fact is left out when the flag is 0; the other facts count either way.
		triviaOverviewAddList(o, list, c.includeDetails);
		EXPECT_EQ(dump(o), c.expected) << c.includeDetails;
		StructDestroy(parse_TriviaOverview, o);
	}

	TriviaOverview *a = (TriviaOverview *)StructCreate(parse_TriviaOverview);
	TriviaOverview *b = (TriviaOverview *)StructCreate(parse_TriviaOverview);
	triviaOverviewAddValueCount(a, "Map", "Zone1", 3);
	triviaOverviewAddValueCount(b, "map", "zone1", 4);
	triviaOverviewAddValueCount(b, "Map", "Zone9", 1);
	triviaOverviewAddValueCount(b, "Build", "7", 2);
	// Different versions show that merging leaves the destination's own version in place.
	a->iTriviaFilterVersion = 3;
	b->iTriviaFilterVersion = 9;
	triviaMergeOverview(a, b);
	// Zone1 becomes 3 + 4 = 7 despite the other spelling in b; Zone9 and Build are new to a and
	// keep their counts from b.
	EXPECT_EQ(dump(a), "Build=7:2;Map=Zone1:7,Zone9:1;");
	EXPECT_EQ(a->iTriviaFilterVersion, 3);
	EXPECT_EQ(dump(b), "Build=7:2;map=zone1:4,Zone9:1;") << "the source is left alone";
	// Without the special case for the same overview, Zone1 would double from 7 to 14.
	triviaMergeOverview(a, a);
	EXPECT_EQ(dump(a), "Build=7:2;Map=Zone1:7,Zone9:1;") << "merging into itself adds nothing";
	StructDestroy(parse_TriviaOverview, a);
	StructDestroy(parse_TriviaOverview, b);
	triviaListDestroy(&list);
}

// Start-up registers the three helpers; their declared lists agree with
// what the code locks, directly or through the increment.
TEST_F(Started, HelpersAreRegisteredAndTheirLocksAgree)
{
	const char *const names[] = {"triviaOverviewIncrementValue", "triviaOverviewAddValue", "triviaMergeOverview"};
	for (const char *name : names)
		EXPECT_NE(ATRFindFunc(name), nullptr) << name;
	// Must exist before the fixup runs, so that a complaint about the lock lists is recorded and
	// turned into a test failure below.
	HkAssertRecorder rec;
	ATRFixupAllFuncs();
	for (int i = 0; i < rec.count(); i++)
		ADD_FAILURE() << rec.at(i).text;
	EXPECT_STREQ(GetATRLocksString("triviaOverviewIncrementValue"), "ATR_LOCKS(overview, \".ppTriviaItems\")");
	EXPECT_STREQ(GetATRLocksString("triviaOverviewAddValue"), "ATR_LOCKS(overview, \".ppTriviaItems\")");
	// The lock names the destination alone; the source overview is not in the list.
	EXPECT_STREQ(GetATRLocksString("triviaMergeOverview"), "ATR_LOCKS(dest, \".ppTriviaItems\")");
}
