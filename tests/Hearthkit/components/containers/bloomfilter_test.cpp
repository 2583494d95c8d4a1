// BloomFilter: sizing figures, no false negatives, the measured rate, the
// over-fill warning and extreme arguments.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "bloomfilter.h"
#include "earray.h"
#include "hashfunctions.h"

namespace {

class BloomFilterTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(BloomFilterTest, SizingFigures)
{
	struct { uint32_t n; float p; uint32_t size, k, bpp; } cases[] = {
		{8192, 0.14f, 32768, 3, 15},
		{1, 0.5999f, 1, 1, 0},
		{1, 0.0002f, 16, 12, 4},          // m = 18 bits
		{100000, 0.01f, 524288, 4, 19},   // m = 958336
		{1000000, 0.01f, 8388608, 6, 23}, // m = 9583359
	};
	for (const auto &c : cases) {
		BloomFilter *bf = bloomFilterCreate(c.n, c.p);
		ASSERT_NE(bf, nullptr);
		EXPECT_EQ(bf->uiBitTableSize, c.size) << c.n << " " << c.p;
		EXPECT_EQ(bf->maskBase, c.size);
		EXPECT_EQ(bf->k, c.k) << c.n << " " << c.p;
		EXPECT_EQ(bf->bitsPerProbe, c.bpp) << c.n << " " << c.p;
		EXPECT_EQ(bf->expectedCount, c.n);
		EXPECT_EQ(bf->uniqueCount, 0u);
		EXPECT_EQ(baGetCapacityBits(bf->bits), c.size < 8 ? 8 : c.size);
		bloomFilterDestroy(bf);
	}
}

// The indices of a key: burtlehash2 of the key word under seed 0, 1, ...,
// cut into bits-per-probe fields from bit 0 while more than that many bits
// remain.
std::vector<uint32_t> expectedIndices(const BloomFilter *bf, uint32_t key)
{
	static const uint32_t seeds[16] = {
		0x61EEC548, 0xD2F4181B, 0x40C9DB89, 0xD1D1E988, 0x789339C8, 0xFE41D83B, 0x5BC0DA56, 0x7307AA9E,
		0xAA2E8EC0, 0x98388A03, 0x9098F03E, 0x24B08E0D, 0x5D13DC7A, 0xBA30BA78, 0xEEC51BEE, 0x9129995D,
	};
	std::vector<uint32_t> out;
	for (uint32_t s = 0; out.size() < bf->k; s++) {
		uint32_t h = burtlehash2(&key, 1, seeds[s]);
		for (uint32_t taken = 0; 32 - taken > bf->bitsPerProbe && out.size() < bf->k; taken += bf->bitsPerProbe)
			out.push_back((h >> taken) & (bf->uiBitTableSize - 1));
	}
	return out;
}

TEST_F(BloomFilterTest, ProbeIndices)
{
	// 15 bits per probe: two fields per hash, k = 3 takes two hashes;
	// 4 bits: seven fields from one hash, k = 12 takes two.
	struct { uint32_t n; float p; } cases[] = {{8192, 0.14f}, {1, 0.0002f}, {1000, 0.01f}};
	for (const auto &c : cases) {
		for (uint32_t key : {0u, 1u, 0xDEADBEEFu, 123456789u}) {
			BloomFilter *bf = bloomFilterCreate(c.n, c.p);
			std::vector<uint32_t> idx = expectedIndices(bf, key);
			bloomAddIntKey(bf, key);
			uint32_t distinct = 0;
			for (size_t i = 0; i < idx.size(); i++) {
				EXPECT_NE(baTestBit(bf->bits, idx[i]), 0u) << c.n << " " << key;
				bool repeat = false;
				for (size_t j = 0; j < i; j++)
					repeat |= idx[j] == idx[i];
				distinct += repeat ? 0 : 1;
			}
			EXPECT_EQ(baCountSet(bf->bits), distinct) << c.n << " " << key;
			// Clearing any one of them makes the key absent.
			baClearBit(bf->bits, idx.back());
			EXPECT_FALSE(bloomFindIntKey(bf, key));
			bloomFilterDestroy(bf);
		}
	}
}

TEST_F(BloomFilterTest, NoFalseNegativesAndRateOfTheTableBuilt)
{
	for (float p : {0.01f, 0.05f, 0.14f}) {
		const uint32_t n = 20000;
		BloomFilter *bf = bloomFilterCreate(n, p);
		for (uint32_t i = 0; i < n; i++)
			bloomAddIntKey(bf, i * 2654435761u);
		for (uint32_t i = 0; i < n; i++)
			ASSERT_TRUE(bloomFindIntKey(bf, i * 2654435761u)) << i;
		uint32_t fp = 0, tests = 200000;
		for (uint32_t i = 0; i < tests; i++)
			fp += bloomFindIntKey(bf, 0x80000001u + i * 40503u) ? 1 : 0;
		double rate = (double)fp / tests;
		// The table is rounded down to between m / 2 and m bits, so the rate
		// is that of the table actually built, (1 - e^(-kn/size))^k, which
		// lies between the planned rate and about four times it.
		double expected = pow(1.0 - exp(-(double)bf->k * n / bf->uiBitTableSize), (double)bf->k);
		EXPECT_NEAR(rate, expected, expected * 0.15) << p;
		EXPECT_GE(expected, p * 0.9) << p;
		EXPECT_LT(expected, p * 5.0) << p;
		bloomFilterDestroy(bf);
	}
}

TEST_F(BloomFilterTest, AddAnswersAndUniqueCounter)
{
	HkAssertRecorder rec;
	BloomFilter *bf = bloomFilterCreate(2, 0.1f);
	EXPECT_FALSE(bloomAddIntKey(bf, 77));
	EXPECT_TRUE(bloomAddIntKey(bf, 77));
	EXPECT_TRUE(bloomAddIntKeyTested(bf, 77));
	EXPECT_EQ(bf->uniqueCount, 1u);
	EXPECT_TRUE(bloomFindIntKey(bf, 77));
	// Fill it well past twice the expected count: the warning once per
	// growth above 4, the filter still answers.
	uint32_t newKeys = 1;
	for (uint32_t key = 1000; key < 1100; key++)
		newKeys += bloomAddIntKey(bf, key) ? 0 : 1;
	EXPECT_EQ(bf->uniqueCount, newKeys);
	ASSERT_GT(newKeys, 4u);
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), (int)(newKeys - 4));
	EXPECT_STREQ(rec.last().msg, "This table has twice as many unique elements as you expected, false positive rate is probably much higher now");
	for (uint32_t key = 1000; key < 1100; key++)
		EXPECT_TRUE(bloomFindIntKey(bf, key));
	bloomFilterClear(bf);
	EXPECT_FALSE(bloomFindIntKey(bf, 77));
	EXPECT_EQ(bf->uniqueCount, newKeys);
	bloomFilterDestroy(bf);
}

TEST_F(BloomFilterTest, ExtremeCountsAndRates)
{
	HkAssertRecorder rec;
	// Rates on or outside the range assert and are clamped into it.
	struct { float p; uint32_t size, k; } rates[] = {
		{0.6f, 1, 1}, {1.0f, 1, 1}, {NAN, 1, 1}, {0.0001f, 16, 12}, {0.0f, 16, 12}, {-5.0f, 16, 12},
	};
	for (const auto &c : rates) {
		rec.clear();
		BloomFilter *bf = bloomFilterCreate(1, c.p);
		ASSERT_EQ(rec.count(), 1) << c.p;
		EXPECT_STREQ(rec.last().expr, "fFalsePositiveRate > 0.0001f && fFalsePositiveRate < 0.6f");
		ASSERT_NE(bf, nullptr);
		EXPECT_EQ(bf->uiBitTableSize, c.size) << c.p;
		EXPECT_EQ(bf->k, c.k) << c.p;
		EXPECT_FALSE(bloomAddIntKey(bf, 5));
		EXPECT_TRUE(bloomFindIntKey(bf, 5));
		bloomFilterDestroy(bf);
	}
	// An expected count of 0 sizes as 1.
	rec.clear();
	BloomFilter *zero = bloomFilterCreate(0, 0.1f);
	ASSERT_NE(zero, nullptr);
	EXPECT_EQ(zero->expectedCount, 1u);
	EXPECT_EQ(zero->uiBitTableSize, 4u);   // m = 5
	EXPECT_EQ(zero->k, 3u);
	EXPECT_EQ(rec.count(), 0);
	bloomFilterDestroy(zero);
	// A count that would need more than 2^31 bits is refused unallocated.
	BloomFilter *huge = bloomFilterCreate(0xFFFFFFFFu, 0.001f);
	EXPECT_EQ(huge, nullptr);
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
}

TEST_F(BloomFilterTest, SelfTest)
{
	HkAssertRecorder rec;
	int fp = bloomFilterTest();
	EXPECT_EQ(rec.count(), 0);
	// 8192 keys at 0.14 over 65536 draws: some false positives, far fewer
	// than the keys.
	EXPECT_GT(fp, 0);
	EXPECT_LT(fp, 8192 * 0.14 * 2);
}

} // namespace
