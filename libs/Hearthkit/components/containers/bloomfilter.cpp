// BloomFilter.
#include "bloomfilter.h"

#include <math.h>
#include <string.h>

#include "error.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Answers whether an integer key may have been added before, using a bit table whose power-of-two
// size comes from the expected key count and error rate. Add and find run the same probe, which
// hashes the key with these seeds and cuts bit indices from each hash. Add sets those bits and
// find tests them, so a key that was added is found again until a clear, while a new key may be
// reported as present by chance. Changing a seed or the cutting order changes the bits a key maps
// to.
static const uint32_t bloomSeeds[BLOOM_SEED_COUNT] = {
	0x61EEC548, 0xD2F4181B, 0x40C9DB89, 0xD1D1E988, 0x789339C8, 0xFE41D83B, 0x5BC0DA56, 0x7307AA9E,
	0xAA2E8EC0, 0x98388A03, 0x9098F03E, 0x24B08E0D, 0x5D13DC7A, 0xBA30BA78, 0xEEC51BEE, 0x9129995D,
};

#define BLOOM_MAX_TABLE_BITS 0x80000000u

BloomFilter *bloomFilterCreate(uint32_t expectedCount, float fFalsePositiveRate)
{
	// Out-of-range rates are then moved just inside the limits: 0 goes just above 0.0001 and 1.0
	// just below 0.6. The negated comparisons also catch NaN, which ends up just below 0.6.
	assert(fFalsePositiveRate > 0.0001f && fFalsePositiveRate < 0.6f);
	// The sizing is only defined inside the range.
	if (!(fFalsePositiveRate > 0.0001f))
		fFalsePositiveRate = isnan(fFalsePositiveRate) ? nextafterf(0.6f, 0.0f) : nextafterf(0.0001f, 1.0f);
	else if (!(fFalsePositiveRate < 0.6f))
		fFalsePositiveRate = nextafterf(0.6f, 0.0f);
	// Zero keys are sized as one, which keeps the division for k defined.
	uint32_t n = expectedCount ? expectedCount : 1;

	// For 8192 keys at 0.14, m is about 33518 bits. The next power of two is 2^16, so log2Size is
	// 15 and the table has 32768 bits.
	float m = (float)((double)n * -2.081 * log((double)fFalsePositiveRate));
	double bits = ceil((double)m);
	// 2^(ceil(log2 m) - 1): at least m / 2, below m.
	uint32_t log2m = 0;
	while (log2m < 63 && (double)((uint64_t)1 << log2m) < bits)
		log2m++;
	uint32_t log2Size = log2m ? log2m - 1 : 0;
	if ((uint64_t)1 << log2Size > BLOOM_MAX_TABLE_BITS) {
		Errorf(1, __FILE__, __LINE__, "bloomFilterCreate: %u keys at a rate of %f need a table of more than 2^31 bits",
			expectedCount, (double)fFalsePositiveRate);
		return NULL;
	}
	uint32_t size = 1u << log2Size;
	// With 32768 bits and 8192 keys this is ceil(0.7 * 4) = 3. As size stays below m, k is at most
	// 14 even at the lowest rate, so the 16 seeds suffice at one index each.
	uint32_t k = (uint32_t)ceil((double)0.7f * (double)size / (double)n);
	if (k < 1)
		k = 1;

	BloomFilter *bf = (BloomFilter *)memTrackCalloc(1, sizeof(BloomFilter), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	bf->uiBitTableSize = size;
	bf->k = k;
	// A power of two, so maskBase - 1 works as the index mask.
	bf->maskBase = size;
	bf->uniqueCount = 0;
	bf->expectedCount = n;
	bf->bitsPerProbe = (uint8_t)log2Size;
	bf->bits = baCreate(size);
	baClearAll(bf->bits);
	return bf;
}

// burtlehash2 of one word, inline for the probe loop (the same mix and
// final length as the general form).
static inline uint32_t burtlehash2OneWord(uint32_t key, uint32_t seed)
{
	uint32_t a = 0x9E3779B9u + key, b = 0x9E3779B9u, c = seed + 1;
	a -= b; a -= c; a ^= (c >> 13);
	b -= c; b -= a; b ^= (a << 8);
	c -= a; c -= b; c ^= (b >> 13);
	a -= b; a -= c; a ^= (c >> 12);
	b -= c; b -= a; b ^= (a << 16);
	c -= a; c -= b; c ^= (b >> 5);
	a -= b; a -= c; a ^= (c >> 3);
	b -= c; b -= a; b ^= (a << 10);
	c -= a; c -= b; c ^= (b >> 15);
	return c;
}

// Calls visit(index) for each of the key's k bit indices until it answers
// false; false then, true when all were visited. Fields of bitsPerProbe bits
// are cut from bit 0 up while more than bitsPerProbe bits remain untaken.
template <class Visit>
static inline bool bloomProbe(const BloomFilter *bf, uint32_t key, Visit visit)
{
	const uint32_t bpp = bf->bitsPerProbe;
	const uint32_t mask = bf->maskBase - 1;
	const uint32_t k = bf->k;
	uint32_t used = 0;
	for (uint32_t s = 0; s < BLOOM_SEED_COUNT && used < k; s++) {
		uint32_t h = burtlehash2OneWord(key, bloomSeeds[s]);
		// With 15-bit fields a hash yields two indices, from bits 0 and 15, so k = 3 needs two
		// seeds. With 16-bit fields it yields one, since 16 remaining bits are not more than 16. A
		// one-bit table has bpp 0, and the loop then ends through used.
		for (uint32_t taken = 0; 32 - taken > bpp && used < k; taken += bpp, used++) {
			uint32_t uiIndex = (h >> taken) & mask;
			if (!HK_CHECK(uiIndex < bf->uiBitTableSize, "uiIndex < bf->uiBitTableSize", NULL))
				return false;
			if (!visit(uiIndex))
				return false;
		}
	}
	return true;
}

// Returns true when all the key's bits were already set, the same answer a find just before would
// give.
bool bloomAddIntKey(BloomFilter *bf, uint32_t key)
{
	if (!HK_CHECK(bf, "bf", NULL))
		return false;
	bool allSet = true;
	BitArray *bits = bf->bits;
	// Tracked in a local during the probe and stored back afterwards; bloomFindIntKey treats bytes
	// above highest as clear, so it must cover each byte set here.
	uint32_t highest = bits->highest;
	bloomProbe(bf, key, [&](uint32_t index) {
		uint8_t *byte = &bits->bytes[index >> 3];
		uint8_t m = (uint8_t)(1u << (index & 7));
		if (!(*byte & m)) {
			*byte |= m;
			allSet = false;
			if ((index >> 3) > highest)
				highest = index >> 3;
		}
		// Always continues, as an add must reach all k bits, while a find may stop at the first
		// clear one.
		return true;
	});
	bits->highest = highest;
	if (!allSet) {
		// Counts keys that changed at least one bit, so a new key that collides completely is not
		// counted. The comparison is in 64 bits because doubling a large expectedCount could wrap.
		bf->uniqueCount++;
		if ((uint64_t)bf->uniqueCount > 2 * (uint64_t)bf->expectedCount)
			Errorf(1, __FILE__, __LINE__, "This table has twice as many unique elements as you expected, false positive rate is probably much higher now");
	}
	return allSet;
}

bool bloomAddIntKeyTested(BloomFilter *bf, uint32_t key)
{
	return bloomAddIntKey(bf, key);
}

bool bloomFindIntKey(const BloomFilter *bf, uint32_t key)
{
	if (!HK_CHECK(bf, "bf", NULL))
		return false;
	const BitArray *bits = bf->bits;
	const uint32_t highest = bits->highest;
	// The range test comes first, so bytes above highest are not read.
	return bloomProbe(bf, key, [&](uint32_t index) {
		return (index >> 3) <= highest && (bits->bytes[index >> 3] & (1u << (index & 7)));
	});
}

void bloomFilterClear(BloomFilter *bf)
{
	if (!HK_CHECK(bf, "bf", NULL))
		return;
	// Table size and k are kept, so the filter can be refilled without being created again.
	baClearAll(bf->bits);
}

void bloomFilterDestroy(BloomFilter *bf)
{
	if (!bf)
		return;
	baDestroy(bf->bits);
	memTrackFree(bf, MEMTRACK_BLOCK_ORDINARY);
}

// ---- Self-test ----

static uint32_t qrandSeed = 1;

// Gives 0 to 32767. The seed is static, so a second test run continues the sequence instead of
// repeating it.
static int qrand(void)
{
	qrandSeed = qrandSeed * 214013u + 2531011u;
	return (int)((qrandSeed >> 16) & 0x7FFF);
}

int bloomFilterTest(void)
{
	const uint32_t numKeys = 8192, numTests = 65536;
	const float rate = 0.14f;
	BloomFilter *bf = bloomFilterCreate(numKeys, rate);
	uint32_t *puiTestData = (uint32_t *)memTrackMalloc(numTests * sizeof(uint32_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uint8_t *seen = (uint8_t *)memTrackCalloc(numKeys, 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int falsePositives = 0;
	for (uint32_t uiIndex = 0; uiIndex < numTests; uiIndex++) {
		puiTestData[uiIndex] = (uint32_t)qrand() % numKeys;
		// The find must come before the add, which would set the key's bits and make it succeed
		// each time.
		bool bAlreadySet = bloomFindIntKey(bf, puiTestData[uiIndex]);
		bool bAlreadySet2 = bloomAddIntKeyTested(bf, puiTestData[uiIndex]);
		assert(bAlreadySet == bAlreadySet2);
		assert(bloomFindIntKey(bf, puiTestData[uiIndex]));
		bool seenBefore = seen[puiTestData[uiIndex]] != 0;
		// seen records the truth: a hit on an unseen key is a false positive, while a miss on a
		// seen key must not happen and asserts.
		if (bAlreadySet && !seenBefore)
			falsePositives++;
		else if (!bAlreadySet && seenBefore)
			assert(0);
		seen[puiTestData[uiIndex]] = 1;
	}
	// The rate is taken over the keys, not the tests, because a key can be a false positive just
	// once, at its first draw.
	printf_timed("Found %d false positives out of %d tests of %d unique keys with a planned error rate of %.3f and actual error rate of %.3f\n",
		falsePositives, (int)numTests, (int)numKeys, (double)rate, (double)falsePositives / numKeys);
	memTrackFree(seen, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(puiTestData, MEMTRACK_BLOCK_ORDINARY);
	bloomFilterDestroy(bf);
	return falsePositives;
}
