#include "hk_test.h"
#include "hk_threads.h"

#include <string.h>
#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "memtrack.h"
#include "zutils.h"

static std::vector<unsigned char> sampleData(size_t n)
{
	std::vector<unsigned char> v(n);
	unsigned seed = 7;
	for (size_t i = 0; i < n; i++)
	{
		seed = seed * 1103515245u + 12345u;
		// Compressible but not trivial: runs of a small alphabet.
		v[i] = (unsigned char)("abcdefgh"[(seed >> 16) & 7]);
	}
	return v;
}

TEST(ZUtils, EmptyInputGivesAnEightByteZlibStream)
{
	unsigned int len = 1234;
	void *z = zipDataEx(nullptr, 0, &len, 9, false, 0);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(len, 8u);
	const unsigned char *b = (const unsigned char *)z;
	EXPECT_EQ(b[0], 0x78); // zlib header
	EXPECT_EQ(b[4] | b[5] | b[6], 0);
	EXPECT_EQ(b[7], 1);    // Adler-32 of nothing is 1
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
}

TEST(ZUtils, RoundTripSmallAndLargeBuffers)
{
	const size_t sizes[] = {1, 100, 16384, 100000, 250001, 1 << 20};
	for (size_t n : sizes)
	{
		std::vector<unsigned char> in = sampleData(n);
		unsigned int zlen = 0;
		void *z = zipDataEx(in.data(), (unsigned)n, &zlen, 6, false, 0);
		ASSERT_NE(z, nullptr);
		ASSERT_GT(zlen, 0u);
		// Standard zlib reads it.
		std::vector<unsigned char> check(n);
		uLongf checkLen = (uLongf)n;
		ASSERT_EQ(uncompress(check.data(), &checkLen, (const Bytef *)z, zlen), Z_OK) << n;
		EXPECT_EQ(checkLen, n);

		// A larger destination than needed: result 0 and the true length.
		std::vector<unsigned char> out(n + 5000);
		unsigned int outLen = (unsigned)out.size();
		EXPECT_EQ(unzipDataEx(out.data(), &outLen, z, zlen, false), 0) << n;
		ASSERT_EQ(outLen, n);
		EXPECT_EQ(memcmp(out.data(), in.data(), n), 0) << n;
		EXPECT_EQ(unzipGetTotalOut(), n);
		EXPECT_EQ(unzipGetTotalIn(), zlen);
		memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	}
}

TEST(ZUtils, LevelChangeRecreatesTheStreamAndEqualSettingsGiveEqualOutput)
{
	std::vector<unsigned char> in = sampleData(50000);
	unsigned int l1 = 0, l2 = 0, l3 = 0;
	void *a = zipDataEx(in.data(), (unsigned)in.size(), &l1, 9, false, 0);
	void *s1 = zipGetThreadStream(9, false);
	void *b = zipDataEx(in.data(), (unsigned)in.size(), &l2, 9, false, 0);
	void *c = zipDataEx(in.data(), (unsigned)in.size(), &l3, 1, false, 0);
	ASSERT_EQ(l1, l2);
	EXPECT_EQ(memcmp(a, b, l1), 0);
	EXPECT_NE(l1, l3) << "level 1 and level 9 differ";
	z_stream *s = (z_stream *)zipGetThreadStream(1, false);
	EXPECT_EQ(s->total_in, 0u) << "the stream was reset";
	(void)s1;
	memTrackFree(a, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(b, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(c, MEMTRACK_BLOCK_ORDINARY);
}

TEST(ZUtils, CorruptDataAndShortDestination)
{
	std::vector<unsigned char> in = sampleData(20000);
	unsigned int zlen = 0;
	unsigned char *z = (unsigned char *)zipDataEx(in.data(), (unsigned)in.size(), &zlen, 9, false, 0);
	std::vector<unsigned char> bad(z, z + zlen);
	bad[zlen / 2] ^= 0x55;
	bad[zlen / 2 + 1] ^= 0xAA;
	std::vector<unsigned char> out(in.size());
	unsigned int outLen = (unsigned)out.size();
	int r = unzipDataEx(out.data(), &outLen, bad.data(), zlen, true);
	EXPECT_TRUE(r == Z_DATA_ERROR || r == Z_BUF_ERROR || r == 0) << r;
	bad[0] = 0; // a broken header is always a data error
	outLen = (unsigned)out.size();
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, bad.data(), zlen, true), Z_DATA_ERROR);

	// A destination that is too small is filled; the result is 0 because the
	// capacity was used up.
	outLen = 1000;
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, z, zlen, true), 0);
	EXPECT_EQ(outLen, 1000u);
	EXPECT_EQ(memcmp(out.data(), in.data(), 1000), 0);
	EXPECT_GT(unzipGetAvailIn(), 0u);
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
}

TEST(ZUtils, InflateInSeveralCallsOnTheThreadStream)
{
	std::vector<unsigned char> in = sampleData(300000);
	unsigned int zlen = 0;
	unsigned char *z = (unsigned char *)zipDataEx(in.data(), (unsigned)in.size(), &zlen, 9, false, 0);
	std::vector<unsigned char> out(in.size());
	unsigned int first = 120000;
	ASSERT_EQ(unzipDataEx(out.data(), &first, z, zlen, true), 0);
	ASSERT_EQ(first, 120000u);
	unsigned int consumed = zlen - unzipGetAvailIn();
	unsigned int rest = (unsigned)in.size() - first;
	ASSERT_EQ(unzipDataInternal(out.data() + first, &rest, z + consumed, zlen - consumed, true), 0);
	EXPECT_EQ(first + rest, in.size());
	EXPECT_EQ(memcmp(out.data(), in.data(), in.size()), 0);
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
}

static DWORD WINAPI zipOnThread(void *arg)
{
	std::vector<unsigned char> in = sampleData(5000);
	unsigned int zlen = 0;
	void *z = zipDataEx(in.data(), (unsigned)in.size(), &zlen, 9, false, 0);
	std::vector<unsigned char> out(in.size());
	unsigned int outLen = (unsigned)out.size();
	int ok = z && unzipDataEx(out.data(), &outLen, z, zlen, false) == 0 && outLen == in.size() && memcmp(out.data(), in.data(), outLen) == 0;
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	*(int *)arg = ok;
	return 0;
}

TEST(ZUtils, EachThreadHasItsOwnStreams)
{
	int results[4] = {};
	hkRunThreadsOver(4, zipOnThread, results);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(results[i], 1);
}
