/*
 * Checks the string and word hashes, the bit helpers and the hash comparison printout. The hashes
 * are held to fixed values first, and later tests reuse those values or compare two functions with
 * each other, so a changed constant in one algorithm shows up in several places. Seeds, tails,
 * alignment and letter case are covered separately because each can break while the common case
 * still works. The last test redirects standard output to a pipe and recounts the printed
 * collisions with the same functions.
 */
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_readall.h"
#include "quickprintf.h"

#include "hashfunctions.h"
#include "speedtests.h"
#include "stashset.h"

// Narrows to the 32-bit length that the hash functions take; the terminating NUL is not counted.
static uint32_t len(const char *s) { return (uint32_t)strlen(s); }

// Expected values computed with an independent implementation of each
// published algorithm.
TEST(HashFunctions, KnownValuesWithStandardSeed)
{
	// The case-insensitive forms set bit 0x20 in each byte instead of testing for letters.
	// "Texture" and "TEXTURE" therefore agree, but so do '@' (0x40) and '`' (0x60). Digits and
	// lower-case letters already have the bit, so "0123456789ab" has equal values in both columns
	// of a pair.
	struct Case {
		const char *text;
		uint32_t murmur, murmurCI, lookup2, lookup2CI, hsieh, hsiehCI;
	} cases[] = {
		{"", 0x56D4C505, 0x56D4C505, 0xC132C0B4, 0xC132C0B4, 0, 0},
		{"a", 0x77010C47, 0x77010C47, 0x56143141, 0x56143141, 0x115EA782, 0x115EA782},
		{"Texture", 0xF8BE0922, 0x28F1C848, 0xF4AA6B55, 0xA506271B, 0xD8DF3CAC, 0x0BABB402},
		{"TEXTURE", 0xAB3A721D, 0x28F1C848, 0x793062F4, 0xA506271B, 0x55FDC3AF, 0x0BABB402},
		{"@", 0xD968494F, 0xA4F02300, 0xCD328AFD, 0xF4DDE435, 0x973FC315, 0x93642E87},
		{"`", 0xA4F02300, 0xA4F02300, 0xF4DDE435, 0xF4DDE435, 0x93642E87, 0x93642E87},
		{"The quick brown fox jumps over the lazy dog", 0xBC5A40F3, 0x45A8FB69, 0x5024CC13, 0xDB4BEFBE, 0x05BF7CE3, 0x8649C1E3},
		{"0123456789ab", 0xB3FD22B9, 0xB3FD22B9, 0x82AA6124, 0x82AA6124, 0xDB58D4AF, 0xDB58D4AF},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(MurmurHash2(c.text, len(c.text), DEFAULT_HASH_SEED), c.murmur);
		EXPECT_EQ(MurmurHash2CaseInsensitive(c.text, len(c.text), DEFAULT_HASH_SEED), c.murmurCI);
		EXPECT_EQ(burtlehash3(c.text, len(c.text), DEFAULT_HASH_SEED), c.lookup2);
		EXPECT_EQ(burtlehash(c.text, len(c.text), DEFAULT_HASH_SEED), c.lookup2);
		EXPECT_EQ(hashCalc(c.text, len(c.text), DEFAULT_HASH_SEED), c.lookup2);
		EXPECT_EQ(burtlehash3CaseInsensitive(c.text, len(c.text), DEFAULT_HASH_SEED), c.lookup2CI);
		// hashString takes no seed, so it matches this column only as long as it uses
		// DEFAULT_HASH_SEED itself.
		EXPECT_EQ(hashString(c.text, true), c.lookup2);
		EXPECT_EQ(hashString(c.text, false), c.lookup2CI);
		EXPECT_EQ(hashStringInsensitive(c.text), c.lookup2CI);
		EXPECT_EQ(HsiehHash(c.text, len(c.text)), c.hsieh);
		EXPECT_EQ(HsiehHashCaseInsensitive(c.text, len(c.text)), c.hsiehCI);
	}
}

TEST(HashFunctions, EmptyInputStillMixesAndHsiehNullIsZero)
{
	// With seed 0 and length 0 the state starts at 0, and the final shifts, xors and
	// multiplications keep it there.
	EXPECT_EQ(MurmurHash2("", 0, 0), 0u); // avalanche of seed 0
	EXPECT_NE(MurmurHash2("", 0, DEFAULT_HASH_SEED), DEFAULT_HASH_SEED);
	// The null pointer wins over the length of 5, so nothing is read.
	EXPECT_EQ(HsiehHash(nullptr, 5), 0u);
	EXPECT_EQ(HsiehHash("abc", 0), 0u);
}

TEST(HashFunctions, HsiehTailBytesAreUnsigned)
{
	// Lengths 1 and 3 are the tails that end in a single byte. Read as a signed char, 0xFF would
	// be -1 and its sign bits would spread into the upper hash bits.
	const unsigned char ff[] = {0xFF};
	const unsigned char abff[] = {'a', 'b', 0xFF};
	EXPECT_EQ(HsiehHash(ff, 1), 0xA9E99665u);
	EXPECT_EQ(HsiehHash(abff, 3), 0x611F19C4u);
}

TEST(HashFunctions, UnalignedReadsGiveTheSameResults)
{
	char buf[64];
	const char *text = "The quick brown fox jumps over the lazy dog";
	// Of three neighbouring addresses at most one is a multiple of 4, so at least two of these
	// offsets are unaligned for 32-bit reads wherever buf lies. The expected values are those of
	// the same sentence in the first table.
	for (int off = 1; off < 4; off++) {
		memcpy(buf + off, text, strlen(text) + 1);
		EXPECT_EQ(MurmurHash2(buf + off, len(text), DEFAULT_HASH_SEED), 0xBC5A40F3u);
		EXPECT_EQ(burtlehash3(buf + off, len(text), DEFAULT_HASH_SEED), 0x5024CC13u);
		EXPECT_EQ(HsiehHash(buf + off, len(text)), 0x05BF7CE3u);
	}
}

// The hinted text hash equals the measuring one, and gives the text's
// length, whether the hint is right, short, or passes a NUL inside the
// text: every length to 13 (each tail) at every alignment, both fold forms.
TEST(HashFunctions, HintedTextHashAgreesWithTheMeasuringOne)
{
	const char *text = "Data/obj_Q7.x";
	for (uint32_t n = 0; n <= 13; n++) {
		for (int off = 0; off < 4; off++) {
			char buf[40];
			// The filler makes the bytes after the NUL nonzero, so hashing past the end changes
			// the result.
			memset(buf, 'z', sizeof(buf));
			memcpy(buf + off, text, n);
			buf[off + n] = 0;
			// fold is a mask set in each byte: 0 leaves the text as it is, 0x20 gives the
			// case-insensitive hash.
			for (uint32_t fold : {0u, 0x20u}) {
				uint32_t want = murmurHash2FoldString(buf + off, DEFAULT_HASH_SEED, fold, NULL);
				EXPECT_EQ(want, fold ? MurmurHash2CaseInsensitive(buf + off, n, DEFAULT_HASH_SEED)
									 : MurmurHash2(buf + off, n, DEFAULT_HASH_SEED));
				// Hints: right, short by one and by five, 0, and past the NUL.
				for (uint32_t hint : {n, n - 1, n - 5, 0u, n + 3}) {
					// For small n the subtractions wrap: with n = 4, n - 5 is 0xFFFFFFFF. Those
					// hints are skipped; the largest one kept reaches offset 3 + 13 + 3 = 19, well
					// inside the 40-byte buffer.
					if (hint > n + 3)
						continue;
					// A start value that is no possible length, so a call that leaves the output
					// unwritten fails the check.
					uint32_t got = 7777;
					EXPECT_EQ(murmurHash2FoldStringHinted(buf + off, hint, DEFAULT_HASH_SEED, fold, &got), want)
						<< n << " " << off << " hint " << hint;
					EXPECT_EQ(got, n) << n << " " << off << " hint " << hint;
				}
				// A NUL inside a text the hint claims whole.
				if (n >= 2) {
					char cut[40];
					memcpy(cut, buf, sizeof(cut));
					// With n = 13 the text now ends at 6 while the hint still says 13: both hash
					// and length must follow the NUL, not the hint.
					cut[off + n / 2] = 0;
					uint32_t got = 0;
					EXPECT_EQ(murmurHash2FoldStringHinted(cut + off, n, DEFAULT_HASH_SEED, fold, &got),
						murmurHash2FoldString(cut + off, DEFAULT_HASH_SEED, fold, NULL));
					EXPECT_EQ(got, n / 2);
				}
			}
		}
	}
}

TEST(HashFunctions, Burtlehash2OverWords)
{
	const uint32_t words[] = {1, 2, 3, 4};
	EXPECT_EQ(burtlehash2(words, 4, 5), 0xC751EF20u);
	EXPECT_EQ(burtlehash2(words, 0, DEFAULT_HASH_SEED), 0xC132C0B4u); // same final mix as no bytes
}

// lookup3's own published self-test values.
TEST(HashFunctions, Lookup3PublishedValues)
{
	EXPECT_EQ(hashlittle("", 0, 0), 0xDEADBEEFu);
	// For empty input lookup3 returns its start value unmixed: 0xDEADBEEF + length 0 + the seed
	// 0xDEADBEEF, which wraps to 0xBD5B7DDE.
	EXPECT_EQ(hashlittle("", 0, 0xDEADBEEF), 0xBD5B7DDEu);
	const char *four = "Four score and seven years ago";
	EXPECT_EQ(hashlittle(four, 30, 0), 0x17770551u);
	EXPECT_EQ(hashlittle(four, 30, 1), 0xCD628161u);
	uint32_t c = 0, b = 0;
	hashlittle2("", 0, &c, &b);
	EXPECT_EQ(c, 0xDEADBEEFu);
	EXPECT_EQ(b, 0xDEADBEEFu);
	// Both arguments carry a seed in and a result out, so they are set again before each call.
	// Here b ends as 0xBD5B7DDE as above, and c has the second seed added once more, wrapping to
	// 0x9C093CCD.
	c = 0xDEADBEEF, b = 0xDEADBEEF;
	hashlittle2("", 0, &c, &b);
	EXPECT_EQ(c, 0x9C093CCDu);
	EXPECT_EQ(b, 0xBD5B7DDEu);
	c = 0, b = 0;
	hashlittle2(four, 30, &c, &b);
	EXPECT_EQ(c, 0x17770551u);
	EXPECT_EQ(b, 0xCE7226E6u);
	c = 0, b = 1;
	hashlittle2(four, 30, &c, &b);
	EXPECT_EQ(c, 0xE3607CAEu);
	EXPECT_EQ(b, 0xBD371DE4u);
	// With the second seed 0, c equals the one-result hash for the same first seed: 0xCD628161, as
	// hashlittle gave for seed 1.
	c = 1, b = 0;
	hashlittle2(four, 30, &c, &b);
	EXPECT_EQ(c, 0xCD628161u);
	EXPECT_EQ(b, 0x6CBEA4B3u);

	// The two-result form with *pb = 0 gives the one-result value.
	const uint32_t words[] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
	uint32_t pc = 7, pb = 0;
	hashword2(words, 4, &pc, &pb);
	EXPECT_EQ(pc, hashword(words, 4, 7));
	// hashbig reads big-endian: byte-reversed words hash like hashlittle.
	unsigned char le[8] = {1, 2, 3, 4, 5, 6, 7, 8}, be[8] = {4, 3, 2, 1, 8, 7, 6, 5};
	// Both calls see the same words: {4, 3, 2, 1} read big-endian and {1, 2, 3, 4} read
	// little-endian are both 0x04030201.
	EXPECT_EQ(hashbig(be, 8, 3), hashlittle(le, 8, 3));
}

TEST(HashFunctions, BitUtilities)
{
	EXPECT_EQ(countLeadingZeros32(0), 32u);
	EXPECT_EQ(countLeadingZeros32(1), 31u);
	EXPECT_EQ(countLeadingZeros32(0x80000000u), 0u);
	// Zero gives all bits set instead of a bit count, so a caller that shifts by the result has to
	// rule out 0 first.
	EXPECT_EQ(log2Ceil(0), 0xFFFFFFFFu);
	EXPECT_EQ(log2Ceil(1), 0u);
	EXPECT_EQ(log2Ceil(2), 1u);
	EXPECT_EQ(log2Ceil(3), 2u);
	EXPECT_EQ(log2Ceil(1024), 10u);
	EXPECT_EQ(log2Ceil(1025), 11u);
	// Zero stays zero, so it can't serve as a table size: size - 1 would be a mask of all ones.
	EXPECT_EQ(pow2Ceil(0), 0u);
	EXPECT_EQ(pow2Ceil(1), 1u);
	EXPECT_EQ(pow2Ceil(5), 8u);
	EXPECT_EQ(pow2Ceil(64), 64u);
	// Despite its name the function returns a number of slots: one and a half times the entries,
	// rounded up to a power of two.
	EXPECT_EQ(hashFunctionTestTableBits(3), 4u);  // 4.5 truncated to 4
	EXPECT_EQ(hashFunctionTestTableBits(6), 16u); // 9 rounded up
}

// The comparison prints one line per function, in the command's order, with
// the collisions of the strings in a table of hashFunctionTestTableBits
// slots (counted here from the functions themselves).
TEST(HashFunctions, ComparisonRunsOverASet)
{
	HANDLE readEnd, writeEnd;
	// Nothing reads the pipe until all the output is written, and a full pipe would block the
	// writer, so the buffer is asked to be 64 KB, far more than twelve lines.
	ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
	HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
	SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // before the console sink's first print

	StashSet set = stashSetCreate(0);
	const char *strings[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"};
	const uint32_t n = sizeof(strings) / sizeof(strings[0]);
	for (const char *s : strings)
		stashSetAdd(set, s, false, nullptr);
	hashFunctionTestOnSet(set);
	hashFunctionTestOnSet(nullptr);
	stashSetDestroy(set);

	SetStdHandle(STD_OUTPUT_HANDLE, old);
	// A pipe reports its end only once the write end is closed, so this has to come before the
	// read.
	CloseHandle(writeEnd);
	std::string out = hkReadAll(readEnd);
	CloseHandle(readEnd);

	// The Hsieh functions take no seed, so lambdas adapt them to the common signature and drop
	// that argument. The order must match the printed order, since lines are matched by index.
	struct Fn {
		const char *label;
		HashFunction fn;
	} fns[] = {
		{"burtlehash3", burtlehash3},
		{"burtlehash3CaseInsensitive", burtlehash3CaseInsensitive},
		{"MurmurHash2", MurmurHash2},
		{"MurmurHash2CaseInsensitive", MurmurHash2CaseInsensitive},
		{"HsiehHash", [](const void *p, uint32_t l, uint32_t) { return HsiehHash(p, l); }},
		{"HsiehHashCaseInsensitive", [](const void *p, uint32_t l, uint32_t) { return HsiehHashCaseInsensitive(p, l); }},
	};
	std::vector<std::string> lines;
	for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(out.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 12u) << out; // six for the set, six for no set
	// Twelve strings give 18, rounded up to 32 slots, so the mask is 31.
	uint32_t mask = hashFunctionTestTableBits(n) - 1;
	for (size_t i = 0; i < 6; i++) {
		std::vector<bool> used(mask + 1);
		int collisions = 0;
		for (const char *s : strings) {
			uint32_t h = fns[i].fn(s, len(s), DEFAULT_HASH_SEED) & mask;
			// Counts each string that lands in a slot already taken: three strings in one slot
			// make two collisions.
			collisions += used[h];
			used[h] = true;
		}
		char head[128];
		quick_sprintf(head, sizeof(head), "%s : %d collisions (%.1f%%), ", fns[i].label, collisions, collisions * 100.0 / n);
		// The time at the end of the line varies from run to run, so only the text before it and
		// the closing 's' are compared.
		EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i] << " / " << head;
		EXPECT_EQ(lines[i].back(), 's') << lines[i];
		// The last word, the time, is copied from the actual line into the expected one, so the
		// rest must match exactly. The 0.0% also shows that having no entries doesn't upset the
		// percentage.
		EXPECT_EQ(lines[6 + i], std::string(fns[i].label) + " : 0 collisions (0.0%), " +
			lines[6 + i].substr(lines[6 + i].rfind(' ') + 1)) << lines[6 + i];
	}
}
