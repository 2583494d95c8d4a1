// Receive statistics: records of a link, its listen and its groups, the
// size and duration groups, command names, the shared command never
// counted, a timed delta that stops counting and switches tracking off, the
// dictionary of listen and group records, and what the records' field
// tables fill in when a record is written.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "earray.h"
#include "estring.h"
#include "ResourceInfo.h"
#include "hk_memlink.h"
#include "netReceiveStats.h"
#include "netlink.h"
#include "packet.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "netReceiveStats_h_ast.h"

extern "C" void hearthkitDoAutoRuns(void);

struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

uint32_t gNow = 5000;
uint32_t testClock() { return gNow; }

LinkReceiveStats *entered(const char *name)
{
	return (LinkReceiveStats *)resGetObject("NetListenReceiveStats", name);
}

// The record as struct text, written the way any writer writes it.
std::string writeText(LinkReceiveStats *stats)
{
	char *text = nullptr;
	estrCreate(&text);
	ParserWriteText(&text, parse_LinkReceiveStats, stats, 0, 0, 0, 0, 0, NULL);
	std::string out = text;
	estrDestroy(&text);
	return out;
}

const LinkReceiveStats_PerCommand *command(const LinkReceiveStats *stats, int cmd)
{
	for (int i = 0; i < eaSize(&stats->CommandStats); i++)
		if (stats->CommandStats[i]->CommandNum == cmd)
			return stats->CommandStats[i];
	return nullptr;
}

struct Stats : testing::Test {
	void SetUp() override
	{
		gNow += 1000;
		ReceiveStats_SetClockForTests(testClock);
		ReceiveStats_CaptureDelta(0); // every record starts clean
		gbTrackLinkReceiveStats = 1;
	}
	void TearDown() override
	{
		ReceiveStats_CaptureDelta(0);
		gbTrackLinkReceiveStats = 0;
		ReceiveStats_SetClockForTests(nullptr);
	}
};

TEST(ReceiveStatsGroups, SizesAndDurationsFallIntoPowerOfTwoGroups)
{
	struct {
		uint64_t value;
		int size, duration;
	} rows[] = {
		{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}, {1023, 9, 9}, {1024, 10, 10},
		{(1u << 30) - 1, 29, 29}, {1u << 30, 30, 31}, {5000000000ull, 32, 31},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(ReceiveStats_SizeGroup(r.value), r.size) << r.value;
		EXPECT_EQ(ReceiveStats_DurationGroup(r.value), r.duration) << r.value;
	}
	EXPECT_STREQ(ReceiveStats_SizeGroupName(0), "1 bytes to 2 bytes");
	EXPECT_STREQ(ReceiveStats_SizeGroupName(10), "1.00 KB to 2.00 KB");
	EXPECT_STREQ(ReceiveStats_DurationGroupName(0), "Short");
	EXPECT_STREQ(ReceiveStats_DurationGroupName(31), "Long");
	EXPECT_EQ(std::string(ReceiveStats_DurationGroupName(3)).rfind("8 to ", 0), 0u) << ReceiveStats_DurationGroupName(3);
}

TEST_F(Stats, AMessageCountsInTheLinkItsListenAndEveryGroup)
{
	static StaticDefine names[] = {{DEFINE_INT, 0}, {"Hello", 7}, {DEFINE_END, 0}};
	HkMemLink link(0, true);
	eaPush(&link.listen.links, link.link);
	NetListenInitReceiveStats(&link.listen, "TestListen", names);
	eaDestroy(&link.listen.links);
	LinkReceiveStats *mine = (LinkReceiveStats *)link.link->ReceiveStats;
	ASSERT_NE(mine, nullptr); // the existing link got its record
	EXPECT_EQ(std::string(mine->Name), std::string("Link: ") + link.link->debugName);
	linkAddReceiveStatsGroup(link.link, "GroupA");
	linkAddReceiveStatsGroup(link.link, "GroupB");
	linkAddReceiveStatsGroup(link.link, "GroupA");
	linkRecordReceiveStats(link.link, 7, 100, 3);
	linkRecordReceiveStats(link.link, 7, 300, 9);
	linkRecordReceiveStats(link.link, 9, 1, 0);
	linkRecordReceiveStats(link.link, SHAREDCMD_MULTIPLEX, 50, 1); // never counted
	linkRecordReceiveStats(link.link, SHAREDCMD_GUARANTEED_DELIVERY, 50, 1);
	for (const char *name : {"TestListen", "GroupA", "GroupB"}) {
		LinkReceiveStats *rec = entered(name);
		ASSERT_NE(rec, nullptr) << name;
		EXPECT_EQ(rec->overall.TotalCount, 4u) << name;
	}
	EXPECT_EQ(mine->overall.TotalCount, 4u);
	EXPECT_EQ(mine->overall.TotalSize, 451u);
	EXPECT_EQ(mine->overall.MaxSize, 300u);
	EXPECT_EQ(mine->overall.MaxDuration, 9u);
	EXPECT_EQ(mine->FirstDataTime, gNow);
	const LinkReceiveStats_PerCommand *hello = command(mine, 7);
	ASSERT_NE(hello, nullptr);
	EXPECT_STREQ(hello->CommandName, "Hello");
	EXPECT_EQ(hello->perCommandTotals.TotalCount, 2u);
	// Sizes 100 and 300 fall in groups 6 and 8; durations 3 and 9 in 1 and 3.
	ASSERT_EQ(eaSize(&hello->perCommandTotals.BySizeGroups), 9);
	EXPECT_EQ(hello->perCommandTotals.BySizeGroups[6]->Count, 1u);
	EXPECT_EQ(hello->perCommandTotals.BySizeGroups[8]->Size, 300u);
	EXPECT_EQ(hello->perCommandTotals.ByDurationGroups[3]->TotalDuration, 9u);
	EXPECT_STREQ(command(mine, 9)->CommandName, "9");
	EXPECT_STREQ(command(mine, SHAREDCMD_GUARANTEED_DELIVERY)->CommandName, "GUARANTEED_DELIVERY");
	EXPECT_EQ(command(mine, SHAREDCMD_MULTIPLEX), nullptr);
	std::string text = writeText(mine);
	EXPECT_NE(text.find("Live stats started at "), std::string::npos) << text;
	EXPECT_EQ(hello->perCommandTotals.AverageDuration, 6u);
	NetListenFreeReceiveStats(&link.listen);
}

TEST_F(Stats, ADeltaCountsItsSecondsAndSwitchesTrackingBackOff)
{
	HkMemLink link(0, true);
	linkInitReceiveStats(link.link, nullptr);
	LinkReceiveStats *mine = (LinkReceiveStats *)link.link->ReceiveStats;
	linkRecordReceiveStats(link.link, 5, 10, 1);
	gbTrackLinkReceiveStats = 0;
	ReceiveStats_CaptureDelta(10);
	EXPECT_EQ(gbTrackLinkReceiveStats, 1);
	gNow += 3;
	linkRecordReceiveStats(link.link, 5, 10, 1); // the record resets first
	EXPECT_EQ(mine->overall.TotalCount, 1u);
	std::string text = writeText(mine);
	EXPECT_NE(text.find("still in progress. To make a new delta or cancel, execute ReceiveStats_CaptureDelta"),
		std::string::npos) << text;
	gNow += 7; // 10 seconds after the command
	linkRecordReceiveStats(link.link, 5, 10, 1);
	EXPECT_EQ(mine->overall.TotalCount, 1u);
	text = writeText(mine);
	EXPECT_NE(text.find("complete. To make a new delta"), std::string::npos) << text;
	// Tracking goes off 15 seconds after the command.
	TimedCallback_Tick(14.5f, 1.0f);
	EXPECT_EQ(gbTrackLinkReceiveStats, 1);
	TimedCallback_Tick(1.0f, 1.0f);
	EXPECT_EQ(gbTrackLinkReceiveStats, 0);
	// Cancelling goes back to live counting.
	ReceiveStats_CaptureDelta(0);
	linkRecordReceiveStats(link.link, 5, 10, 1);
	EXPECT_EQ(mine->overall.TotalCount, 1u);
}

// Writing a record fills every average of it (its groups and commands too),
// whoever writes it; the listen's record leaves the dictionary with the
// listen, and the link counts on alone.
TEST_F(Stats, WritingFillsTheAveragesAndAFreedListenLeavesTheDictionary)
{
	HkMemLink link(0, true);
	NetListenInitReceiveStats(&link.listen, "FreedListen", nullptr);
	linkAddReceiveStatsGroup(link.link, "KeptGroup");
	LinkReceiveStats *mine = (LinkReceiveStats *)link.link->ReceiveStats;
	ASSERT_NE(mine, nullptr);
	linkRecordReceiveStats(link.link, 4, 100, 2);
	linkRecordReceiveStats(link.link, 4, 120, 6);
	linkRecordReceiveStats(link.link, 4, 3000, 9);
	const LinkReceiveStats_SizeCounts &c = command(mine, 4)->perCommandTotals;
	EXPECT_EQ(c.AverageDuration, 0u) << "filled only when written";
	std::string text = writeText(mine);
	EXPECT_EQ(mine->overall.AverageDuration, 17u / 3);
	EXPECT_EQ(c.AverageDuration, 17u / 3);
	// 100 and 120 bytes: size group 6, 2 + 6 ticks; 3000: group 11.
	EXPECT_EQ(c.BySizeGroups[6]->AverageDuration, 4u);
	EXPECT_EQ(c.BySizeGroups[11]->AverageDuration, 9u);
	// 2 ticks: group 1 (100 bytes); 6 and 9: group 2 and 3.
	EXPECT_EQ(c.ByDurationGroups[1]->AverageSize, 100u);
	EXPECT_EQ(c.ByDurationGroups[3]->AverageSize, 3000u);
	EXPECT_EQ(c.BySizeGroups[0]->AverageDuration, 0u) << "an empty group keeps 0";
	EXPECT_NE(text.find("Live stats started at "), std::string::npos) << text;
	EXPECT_EQ(entered("FreedListen"), link.listen.receive_stats);

	NetListenFreeReceiveStats(&link.listen);
	EXPECT_EQ(link.listen.receive_stats, nullptr);
	EXPECT_EQ(entered("FreedListen"), nullptr);
	ASSERT_NE(entered("KeptGroup"), nullptr) << "groups stay";
	linkRecordReceiveStats(link.link, 4, 10, 1);
	EXPECT_EQ(mine->parent, nullptr);
	EXPECT_EQ(mine->overall.TotalCount, 4u);
	EXPECT_EQ(entered("KeptGroup")->overall.TotalCount, 4u);

	// A new listen of an old name owns the name; freeing the older one
	// leaves it entered.
	NetListen older, newer;
	memset(&older, 0, sizeof(older));
	memset(&newer, 0, sizeof(newer));
	NetListenInitReceiveStats(&older, "SharedName", nullptr);
	NetListenInitReceiveStats(&newer, "SharedName", nullptr);
	NetListenFreeReceiveStats(&older);
	EXPECT_EQ(entered("SharedName"), newer.receive_stats);
	NetListenFreeReceiveStats(&newer);
	EXPECT_EQ(entered("SharedName"), nullptr);
}

} // namespace
