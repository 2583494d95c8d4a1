// UGC project names and short ids, and the unit texts of sizes.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>

#include <string>

#include "GlobalTypes.h"
#include "UGCProjectUtils.h"
#include "utils.h"

namespace {

// The shard name and the id prefixes outlive a single test, so both are put back in TearDown. The
// rows with an Alpha prefix and the A expected in every id hold only under the shard name set
// here.
struct Ugc : testing::Test {
	void SetUp() override
	{
		ugcSetShardName("Alpha");
		ugcResetIdPrefixesForTest();
	}
	void TearDown() override
	{
		ugcSetShardName("");
		ugcResetIdPrefixesForTest();
	}
};

TEST_F(Ugc, ProjectNumbersFromNameSpacesAndResources)
{
	// An id counts only when its digits are closed by an underscore: "ugc_123_Castle" gives 123,
	// while "ugc_123" and "ugc_123Castle" give 0, the answer for no match. Case is ignored, and
	// the one shard prefix accepted is the current shard's, so the Beta row gives 0.
	const struct {
		const char *nameSpace;
		uint32_t id;
	} rows[] = {
		{"ugc_123_Castle", 123}, {"UGC_5_x", 5}, {"Alpha_ugc_77_keep", 77}, {"ALPHA_UGC_8_", 8},
		{"ugc_123Castle", 0},    {"ugc_x12_", 0}, {"ugc_123", 0},        {"Beta_ugc_9_x", 0},
		{"ug_1_", 0},            {"", 0},
	};
	for (const auto &r : rows)
		EXPECT_EQ(ugcProjectIdFromNameSpace(r.nameSpace), r.id) << r.nameSpace;
	EXPECT_EQ(ugcProjectIdFromResourceName("ugc_42_Quest:Boss"), 42u);
	EXPECT_EQ(ugcProjectIdFromResourceName("ugc_42_Quest"), 0u); // no name space
	EXPECT_TRUE(ugcIsProjectResource("Alpha_ugc_1_a:Thing"));
	EXPECT_FALSE(ugcIsProjectResource("core:Thing"));
	EXPECT_FALSE(ugcIsProjectResource("ugc_1_Thing"));
	EXPECT_TRUE(ugcIsProjectNameSpace("alpha_ugc_3_"));
	EXPECT_FALSE(ugcIsProjectNameSpace("Beta_ugc_3_"));
	EXPECT_TRUE(ugcIsOtherShardProjectNameSpace("Beta_ugc_3_", "beta"));
	EXPECT_FALSE(ugcIsOtherShardProjectNameSpace("Alpha_ugc_3_", "Beta"));
	EXPECT_TRUE(ugcLooksLikeProjectName("myShard_UGC_thing"));
	EXPECT_TRUE(ugcLooksLikeProjectName("Ugc_x"));
	EXPECT_FALSE(ugcLooksLikeProjectName("ugcthing"));
	EXPECT_STREQ(ugcGetProjectPrefix(NULL), "Alpha_ugc_");
	// "Gamma" has 5 characters and "_ugc_" another 5.
	EXPECT_EQ(ugcGetProjectPrefixLength("Gamma"), 10);

	HkAssertRecorder rec;
	// A null shard name raises a fatal assert. The recorder catches it, so the call still returns
	// false.
	EXPECT_FALSE(ugcIsOtherShardProjectNameSpace("x", NULL));
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "otherShardName");
}

TEST_F(Ugc, ShortIdsCarryTheProductAndShardPrefixAndTheirKind)
{
	const std::string product = GetShortProductName();
	// Both ends of the 32-bit range, and the largest value below the sign bit.
	const uint32_t ids[] = {0, 1, 12345, 0x7FFFFFFFu, 0xFFFFFFFFu};
	for (uint32_t id : ids)
		for (bool series : {false, true}) {
			char buf[32];
			ugcIdToString(id, series, buf);
			const std::string prefix = product + (series ? "S-A" : "-A");
			ASSERT_EQ(std::string(buf).substr(0, prefix.size()), prefix);
			EXPECT_EQ(strlen(buf), prefix.size() + 8);
			uint32_t back = 99;
			// Both outputs start with wrong values, so a match below proves that the call wrote
			// them.
			bool isSeries = !series;
			EXPECT_TRUE(ugcIdFromString(buf, &back, &isSeries)) << buf;
			EXPECT_EQ(back, id);
			EXPECT_EQ(isSeries, series);
			// The plain prefix reads the same code.
			const std::string plain = product + (series ? "SA" : "A") + (buf + prefix.size());
			EXPECT_TRUE(ugcIdFromString(plain.c_str(), &back, &isSeries)) << plain;
			EXPECT_EQ(back, id);
			EXPECT_EQ(isSeries, series);
		}
	// Another product's prefix, a code read with the other kind's salt, a
	// short code.
	uint32_t back = 5;
	bool isSeries = true;
	// A refused text also clears the outputs: 5 becomes 0 and true becomes false.
	EXPECT_FALSE(ugcIdFromString("ZZ-AABCDEFGH", &back, &isSeries));
	EXPECT_EQ(back, 0u);
	EXPECT_FALSE(isSeries);
	int refused = 0;
	for (uint32_t id = 1000; id < 1100; id++) {
		char buf[32];
		ugcIdToString(id, false, buf);
		// Skips the product name and "-A", then puts the same code behind the series prefix.
		const std::string asSeries = product + "S-A" + (buf + product.size() + 2);
		refused += !ugcIdFromString(asSeries.c_str(), &back, &isSeries);
	}
	// Up to five of the hundred codes may happen to read as the other kind.
	EXPECT_GE(refused, 95);
	EXPECT_FALSE(ugcIdFromString((product + "-AABCD").c_str(), &back, &isSeries));
}

TEST(UnitText, RowsAndTheStaticBuffer)
{
	// unitTableBytes changes to KB at 1000 (1000 / 1024 = 0.98), unitTableMemory only at 1024. The
	// MB row is one byte short of 10000 MB and rounds up to it.
	const struct {
		const UnitSpec *table;
		int64_t value;
		const char *text;
	} rows[] = {
		{unitTableBytes, 0, "0 bytes"},          {unitTableBytes, 1, "1 byte"},
		{unitTableBytes, 999, "999 bytes"},      {unitTableBytes, 1000, "0.98 KB"},
		{unitTableBytes, 1536, "1.50 KB"},       {unitTableBytes, -1, "-1 byte"},
		{unitTableMemory, 1000, "1000 bytes"},   {unitTableMemory, 1024, "1.00 KB"},
		{unitTableMemory, 10485759999LL, "10000.00 MB"},
		{unitTableKilobytes, 0, "0 KB"},         {unitTableKilobytes, 1, "1 KB"},
	};
	for (const auto &r : rows)
		EXPECT_STREQ(formatUnitScaledStatic(r.table, r.value), r.text) << r.value;
	const char *first = formatUnitScaledStatic(unitTableBytes, 2);
	const char *second = formatUnitScaledStatic(unitTableBytes, 3);
	EXPECT_EQ(first, second); // one buffer, overwritten
	EXPECT_STREQ(second, "3 bytes");
}

} // namespace
