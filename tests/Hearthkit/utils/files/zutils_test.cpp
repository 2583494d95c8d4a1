// Per-thread zlib wrappers: whole-buffer deflate and inflate, stream reuse,
// capacity and errors, the rsync switch, output past the bound, Base64 zip
// strings, and a bounded random run over corrupt and lying inputs.
#include "hk_test.h"
#include "hk_threads.h"

#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "earray.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "zrsync.h"
#include "zutils.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The fixed seed makes the bytes repeatable, and a shorter result is a prefix of a longer one.
// Bits 16 to 18 pick the letter because the low bits of this generator repeat after very few
// steps.
Bytes sampleData(size_t n)
{
	Bytes v(n);
	unsigned seed = 7;
	for (size_t i = 0; i < n; i++)
	{
		seed = seed * 1103515245u + 12345u;
		// Compressible but not trivial: runs of a small alphabet.
		v[i] = (unsigned char)("abcdefgh"[(seed >> 16) & 7]);
	}
	return v;
}

// Copies the result into a vector and frees the block, so callers own nothing. It works on the
// calling thread's deflate stream and leaves it with these settings, which the stream reuse test
// builds on.
Bytes zip(const Bytes &in, int level, bool rsync = false)
{
	unsigned int len = 0;
	unsigned char *z = (unsigned char *)zipDataEx(in.data(), (unsigned)in.size(), &len, level, rsync, 0);
	EXPECT_NE(z, nullptr);
	Bytes out(z, z + len);
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	return out;
}

class ZUtils : public ::testing::Test
{
protected:
	void SetUp() override { Earray_InitSystem(); }
};

} // namespace

TEST_F(ZUtils, EmptyInputGivesAnEightByteZlibStream)
{
	// A value that cannot be the answer, so the check proves that the length was written.
	unsigned int len = 1234;
	void *z = zipDataEx(nullptr, 0, &len, 9, false, 0);
	ASSERT_NE(z, nullptr);
	// Two header bytes, two bytes for an empty final block and four for the Adler-32, stored high
	// byte first at offsets 4 to 7.
	EXPECT_EQ(len, 8u);
	const unsigned char *b = (const unsigned char *)z;
	EXPECT_EQ(b[0], 0x78); // zlib header
	EXPECT_EQ(b[4] | b[5] | b[6], 0);
	EXPECT_EQ(b[7], 1); // Adler-32 of nothing is 1
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	Bytes rs = zip(Bytes(), 9, true);
	EXPECT_EQ(rs.size(), 8u);
}

TEST_F(ZUtils, RoundTripsAndModeOffIsCompress2sOutput)
{
	const size_t sizes[] = {1, 100, 16300, 100000, 250001, 1 << 20};
	for (size_t n : sizes)
	{
		Bytes in = sampleData(n);
		for (int level : {1, 6, 9})
		{
			Bytes z = zip(in, level);
			Bytes ref(compressBound((uLong)n));
			uLongf refLen = (uLongf)ref.size();
			// compress2 sets up a new stream for each call, so equal bytes also show that the
			// reused thread stream carries nothing over from the previous size or level.
			ASSERT_EQ(compress2(ref.data(), &refLen, in.data(), (uLong)n, level), Z_OK);
			ref.resize(refLen);
			EXPECT_EQ(z, ref) << n << " level " << level;
		}
		Bytes z = zip(in, 6);
		// A larger destination than needed: result 0 and the true length.
		Bytes out(n + 5000);
		// The length goes in as the capacity and comes back as the number of bytes written, so it
		// has to be set again before each call.
		unsigned int outLen = (unsigned)out.size();
		EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), false), 0) << n;
		ASSERT_EQ(outLen, n);
		EXPECT_EQ(memcmp(out.data(), in.data(), n), 0) << n;
		EXPECT_EQ(unzipGetTotalOut(), n);
		// All input counted and none left over means that the checksum trailer was read too, not
		// just the data.
		EXPECT_EQ(unzipGetTotalIn(), z.size());
		EXPECT_EQ(unzipGetAvailIn(), 0u);
		// Exactly the capacity needed.
		outLen = (unsigned)n;
		// No output room is left once the last byte is written, yet the call must still go on to
		// the end of the stream and its checksum.
		EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), false), 0) << n;
		EXPECT_EQ(outLen, n);
	}
	unzipResetCounters();
	EXPECT_EQ(unzipGetTotalIn(), 0u);
	EXPECT_EQ(unzipGetTotalOut(), 0u);
}

TEST_F(ZUtils, LevelOrRsyncChangeRecreatesTheStreamOtherwiseItIsReset)
{
	Bytes in = sampleData(50000);
	Bytes a = zip(in, 9);
	// Fetching the stream also resets it: the zip above fed it 50000 bytes, but total_in reads 0
	// below.
	void *s1 = zipGetThreadStream(9, false);
	Bytes b = zip(in, 9);
	EXPECT_EQ(a, b);
	EXPECT_EQ(zipGetThreadStream(9, false), s1) << "same settings: the same stream, reset";
	EXPECT_EQ(((z_stream *)s1)->total_in, 0u);
	Bytes c = zip(in, 1);
	EXPECT_NE(a, c);
	// The stream is fetched again after each change of settings; s1 belongs to level 9 and is not
	// used any more.
	z_stream *s = (z_stream *)zipGetThreadStream(1, false);
	EXPECT_EQ(s->total_in, 0u) << "the stream was reset";
	EXPECT_FALSE(deflateIsRsync_(s));
	s = (z_stream *)zipGetThreadStream(1, true);
	EXPECT_TRUE(deflateIsRsync_(s));
	s = (z_stream *)zipGetThreadStream(0, true);
	EXPECT_FALSE(deflateIsRsync_(s)) << "level 0 only stores: no mode";
	EXPECT_EQ(zip(in, 0, true), zip(in, 0, false));
}

TEST_F(ZUtils, CapacityTruncationAndCorruptData)
{
	Bytes in = sampleData(20000);
	Bytes z = zip(in, 9);
	Bytes out(in.size());

	// Data longer than the capacity is never a silent success.
	unsigned int outLen = 1000;
	// The first 1000 of 20000 bytes are delivered and correct, but the result is still an error,
	// and the unread input shows that the stream went on.
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), true), Z_BUF_ERROR);
	EXPECT_EQ(outLen, 1000u);
	EXPECT_EQ(memcmp(out.data(), in.data(), 1000), 0);
	EXPECT_GT(unzipGetAvailIn(), 0u);
	outLen = 0;
	// Zero capacity is an error only when there is data to deliver. The empty stream below
	// succeeds with the same capacity and a null destination, so capacity alone cannot decide the
	// result.
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), true), Z_BUF_ERROR);
	EXPECT_EQ(outLen, 0u);
	Bytes empty = zip(Bytes(), 9);
	outLen = 0;
	EXPECT_EQ(unzipDataEx(nullptr, &outLen, empty.data(), (unsigned)empty.size(), true), 0);

	// Truncated data, including a cut that leaves the output complete but
	// drops the checksum.
	for (size_t keep : {z.size() / 2, z.size() - 4, z.size() - 1})
	{
		// Keeping all but 4 bytes removes exactly the checksum: all 20000 bytes come out, but the
		// stream never reaches its end.
		outLen = (unsigned)out.size();
		EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)keep, true), Z_BUF_ERROR) << keep;
	}

	Bytes bad = z;
	// The low four bits of the first byte must be 8, the code for deflate; zero breaks that.
	bad[0] = 0; // a broken header is a data error
	outLen = (unsigned)out.size();
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, bad.data(), (unsigned)bad.size(), true), Z_DATA_ERROR);
	bad = z;
	// This is the lowest byte of the stored Adler-32, so the data inflates completely and only the
	// final comparison fails.
	bad[bad.size() - 1] ^= 1; // a wrong checksum too
	outLen = (unsigned)out.size();
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, bad.data(), (unsigned)bad.size(), true), Z_DATA_ERROR);
}

TEST_F(ZUtils, InflateInSeveralCallsOnTheThreadStream)
{
	Bytes in = sampleData(300000);
	Bytes z = zip(in, 9);
	Bytes out(in.size());
	unsigned int first = 120000;
	ASSERT_EQ(unzipDataEx(out.data(), &first, z.data(), (unsigned)z.size(), true), Z_BUF_ERROR);
	ASSERT_EQ(first, 120000u);
	// How far the first call got in the input: the total size less what it left unread. The next
	// call must start exactly there, because the stream already holds the state up to that byte.
	unsigned int consumed = (unsigned)z.size() - unzipGetAvailIn();
	unsigned int rest = (unsigned)in.size() - first;
	// unzipDataInternal goes on with the thread's stream instead of restarting it. The remaining
	// 180000 bytes may refer back to data from the first call.
	ASSERT_EQ(unzipDataInternal(out.data() + first, &rest, z.data() + consumed, (unsigned)z.size() - consumed, true), 0);
	EXPECT_EQ(first + rest, in.size());
	EXPECT_EQ(out, in);
	// The counters add up over both calls: 120000 + 180000 = 300000.
	EXPECT_EQ(unzipGetTotalOut(), in.size());
}

// unzipGetThreadStream restarts the thread's inflate stream (creating it on a
// thread that has none) and zeroes the counters; unzipDataInternal then
// inflates from the start in several calls.
static DWORD WINAPI restartOnNewThread(void *arg)
{
	// This thread has done no zlib work before, so the record and its inflate stream must be
	// created by this call.
	ZipThreadData *d = unzipGetThreadStream();
	*(int *)arg = d && d->inflateStream && d->totalIn == 0 && d->totalOut == 0;
	return 0;
}

TEST_F(ZUtils, ThreadStreamRestartsTheInflateStreamAndZeroesTheCounters)
{
	Bytes in = sampleData(300000);
	Bytes z = zip(in, 9);
	Bytes out(in.size());
	unsigned int part = 50000;
	// Stops part of the way through, so the stream and the counters hold something that the
	// restart has to clear.
	ASSERT_EQ(unzipDataEx(out.data(), &part, z.data(), (unsigned)z.size(), true), Z_BUF_ERROR);
	ASSERT_GT(unzipGetTotalIn(), 0u);
	ASSERT_GT(unzipGetTotalOut(), 0u);

	ZipThreadData *d = unzipGetThreadStream();
	ASSERT_NE(d, nullptr);
	ASSERT_NE(d->inflateStream, nullptr);
	EXPECT_EQ(d->totalIn, 0u);
	EXPECT_EQ(d->totalOut, 0u);
	EXPECT_EQ(unzipGetTotalOut(), 0u);
	EXPECT_EQ(d->inflateStream->total_in, 0u);
	EXPECT_EQ(d->inflateStream->total_out, 0u);
	EXPECT_EQ(unzipGetThreadStream(), d); // the same record each time

	// Wipes the 50000 bytes of the first attempt, so the comparison below can pass only on bytes
	// written after the restart.
	std::fill(out.begin(), out.end(), 0);
	unsigned int first = 120000;
	// Input starts again at the first byte. That works only because unzipGetThreadStream has put
	// the stream back at its beginning; this call does not do so itself.
	ASSERT_EQ(unzipDataInternal(out.data(), &first, z.data(), (unsigned)z.size(), true), Z_BUF_ERROR);
	unsigned int consumed = (unsigned)z.size() - unzipGetAvailIn();
	unsigned int rest = (unsigned)in.size() - first;
	ASSERT_EQ(unzipDataInternal(out.data() + first, &rest, z.data() + consumed, (unsigned)z.size() - consumed, true), 0);
	EXPECT_EQ(out, in);
	// d still points at the thread's live record, so it shows the totals of both calls.
	EXPECT_EQ(d->totalOut, in.size());
	EXPECT_EQ(d->totalIn, z.size());

	int fresh = 0;
	HANDLE t = CreateThread(NULL, 0, restartOnNewThread, &fresh, 0, NULL);
	ASSERT_NE(t, (HANDLE)NULL);
	// The wait also makes it safe to read fresh, which lives on this stack and is written by the
	// other thread.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(fresh, 1);
}

TEST_F(ZUtils, RsyncOutputInflatesBackAndCarriesTheMarkers)
{
	Bytes in(600000);
	unsigned seed = 99;
	for (size_t i = 0; i < in.size(); i++)
	{
		seed = seed * 1103515245u + 12345u;
		in[i] = (unsigned char)((seed >> 16) % 40 + ' ');
	}
	Bytes z = zip(in, 9, true);
	Bytes plain = zip(in, 9, false);
	// Counts the pattern at every offset. A few hits could be chance, which the loose limit below
	// allows for.
	size_t markers = 0;
	for (size_t i = 0; i + 4 <= z.size(); i++)
		markers += memcmp(&z[i], "\x00\x00\xFF\xFF", 4) == 0;
	// 600000 bytes give 146 blocks of 4096, so more than 36 markers are required, a quarter of the
	// expected number.
	EXPECT_GT(markers, in.size() / 4096 / 4) << "about one cut per 4 KB";
	// Allows four extra bytes for every 32 bytes of input: 18750 * 4 = 75000 bytes over the plain
	// output.
	EXPECT_LE(z.size(), plain.size() + (in.size() >> 5) * 4);
	Bytes out(in.size());
	unsigned int outLen = (unsigned)out.size();
	EXPECT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), true), 0);
	EXPECT_EQ(out, in);
}

// Incompressible bytes chosen so that the mode cuts every 32 bytes, the
// densest it allows: the output outgrows deflateBound + 100, which the
// wrapper must survive with a whole stream.
TEST_F(ZUtils, OutputPastTheBoundKeepsGoingIntoAGrownBuffer)
{
	// The loop below keeps its own copy of the mode's rolling sums to know where cuts will fall. a
	// is the sum of the last 30 bytes and b adds up the successive values of a, both modulo 65536.
	// They must match the mode's sums step for step, or the chosen bytes would cause no cuts.
	const uint32_t win = 30;
	Bytes in;
	uint32_t a = 0, b = 0, sinceCut = 0;
	bool prevZero = false;
	unsigned seed = 5;
	while (in.size() < 200000)
	{
		seed = seed * 1103515245u + 12345u;
		unsigned char byte = (unsigned char)(seed >> 23);
		size_t p = in.size();
		uint32_t out = p >= win ? in[p - win] : 0;
		// Searches only where a cut is allowed: the window is full, this byte is at least the 32nd
		// since the last cut, and the previous position was not itself a hit.
		if (p >= win && sinceCut + 1 >= 32 && !prevZero)
		{
			for (int c = 0; c < 256; c++)
			{
				// Tries each byte value as the next one. Raising c by one adds 2 to na + nb, so
				// the 256 candidates reach only 256 of the 4096 remainders. When none gives zero,
				// the random byte stays and the next position is tried.
				uint32_t na = (a - out + c) & 0xFFFF, nb = ((b - out * win) + na) & 0xFFFF;
				if (((na + nb) & 4095) == 0)
				{
					byte = (unsigned char)c;
					break;
				}
			}
		}
		// Warm-up: the first 30 bytes only fill the sums and are not tested for a cut, but they do
		// count towards the spacing.
		if (p < win)
		{
			a = (a + byte) & 0xFFFF;
			b = (b + a) & 0xFFFF;
			sinceCut = sinceCut < 32 ? sinceCut + 1 : 32;
		}
		else
		{
			a = (a - out) & 0xFFFF;
			// The leaving byte was added to b once for each of its 30 steps in the window, so it
			// is taken out 30 times. Unsigned wrap-around does no harm because the mask keeps the
			// low 16 bits.
			b = (b - out * win) & 0xFFFF;
			a = (a + byte) & 0xFFFF;
			b = (b + a) & 0xFFFF;
			sinceCut = sinceCut < 32 ? sinceCut + 1 : 32;
			bool zero = ((a + b) & 4095) == 0;
			// A cut restarts the spacing at 0, so the next one can come 32 bytes later at the
			// earliest. A hit right after another hit does not cut.
			if (zero && !prevZero && sinceCut >= 32)
				sinceCut = 0;
			prevZero = zero;
		}
		in.push_back(byte);
	}
	// Fetched with the settings that zip uses below, so zip works on this same stream and s can be
	// asked for the cut count afterwards.
	z_stream *s = (z_stream *)zipGetThreadStream(9, true);
	uLong bound = deflateBoundRsync_(s, (uLong)in.size()) + 100;
	Bytes z = zip(in, 9, true);
	EXPECT_GT(z.size(), bound) << "the fixture must outgrow the bound";
	// More than 3125 cuts, which means one in less than 64 bytes on average.
	EXPECT_GT(deflateRsyncCutCount_(s), in.size() / 64);
	Bytes out(in.size());
	unsigned int outLen = (unsigned)out.size();
	ASSERT_EQ(unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), true), 0);
	EXPECT_EQ(out, in);
}

// Reports through an int instead of test macros. The order of the conditions matters: a null
// result is never inflated, and the bytes are compared only once the length is known to match.
static DWORD WINAPI zipOnThread(void *arg)
{
	Bytes in = sampleData(5000);
	unsigned int zlen = 0;
	void *z = zipDataEx(in.data(), (unsigned)in.size(), &zlen, 9, true, 0);
	Bytes out(in.size());
	unsigned int outLen = (unsigned)out.size();
	int ok = z && unzipDataEx(out.data(), &outLen, z, zlen, false) == 0 && outLen == in.size() && memcmp(out.data(), in.data(), outLen) == 0;
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	*(int *)arg = ok;
	return 0;
}

TEST_F(ZUtils, EachThreadHasItsOwnStreams)
{
	// Starts at zero, so a thread that never ran counts as a failure.
	int results[4] = {};
	hkRunThreadsOver(4, zipOnThread, results);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(results[i], 1);
}

TEST_F(ZUtils, Base64ZipStrings)
{
	// The text is the original length in decimal, an underscore and then the zlib stream in
	// Base64.
	char *abc = zipDataToBase64String("abc", 3);
	ASSERT_NE(abc, nullptr);
	EXPECT_EQ(strncmp(abc, "3_", 2), 0) << abc;
	unsigned int len = 99;
	unsigned char *back = (unsigned char *)unzipDataFromBase64String(abc, &len);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(len, 3u);
	EXPECT_EQ(memcmp(back, "abc", 3), 0);
	memTrackFree(back, MEMTRACK_BLOCK_ORDINARY);

	Bytes in = sampleData(70000);
	char *big = zipDataToBase64String(in.data(), (unsigned)in.size());
	EXPECT_EQ(strncmp(big, "70000_", 6), 0);
	// The length pointer is optional.
	back = (unsigned char *)unzipDataFromBase64String(big, nullptr);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(memcmp(back, in.data(), in.size()), 0);
	memTrackFree(back, MEMTRACK_BLOCK_ORDINARY);

	char *empty = zipDataToBase64String(nullptr, 0);
	EXPECT_EQ(strncmp(empty, "0_", 2), 0);
	back = (unsigned char *)unzipDataFromBase64String(empty, &len);
	// Empty data comes back as a non-null block of length 0, so null can only mean failure.
	EXPECT_NE(back, nullptr);
	EXPECT_EQ(len, 0u);
	memTrackFree(back, MEMTRACK_BLOCK_ORDINARY);

	// Every mismatch gives null.
	std::string good = abc, b64 = good.substr(2);
	// The cases with b64 start from the valid text for "abc" and spoil one thing. In the 99999
	// case the stream is under 20 bytes, and deflate expands at most about 1032 times, so it could
	// not fill even 21000 bytes.
	const std::string bad[] = {
		"",
		"abc",                            // no "_"
		b64,                              // no length
		"_" + b64,                        // empty length
		"4_" + b64,                       // longer than the data
		"2_" + b64,                       // shorter than the data
		"-3_" + b64,                      // a sign
		" 3_" + b64,                      // a space
		"3x_" + b64,                      // not a number
		"03000000000_" + b64,             // too many digits
		"3_" + b64.substr(0, b64.size() - 1), // unpadded
		"3_" + b64 + "AAAA",              // bytes after the stream
		"3_" + b64.substr(0, 4) + "*" + b64.substr(5), // not Base64
		"3_" + b64.substr(0, 8),          // truncated stream
		"3_",                             // no data
		"100000000_" + b64,               // above the cap
		"4000000000_" + b64,              // far above
		"99999_" + b64,                   // more than the data could inflate to
	};
	for (const std::string &t : bad)
	{
		// Set to a wrong value first, so the check proves that a failure writes 0 to the length.
		len = 77;
		void *r = unzipDataFromBase64String(t.c_str(), &len);
		EXPECT_EQ(r, nullptr) << t;
		EXPECT_EQ(len, 0u) << t;
		memTrackFree(r, MEMTRACK_BLOCK_ORDINARY);
	}
	EXPECT_EQ(unzipDataFromBase64String(nullptr, &len), nullptr);
	memTrackFree(abc, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(big, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(empty, MEMTRACK_BLOCK_ORDINARY);
}

// ---- Bounded random run over bad input --------------------------------------

namespace {

// The largest request seen while the hooks are installed. Whatever runs between uninstall and
// install is not counted, so the test can leave its own allocations out.
size_t sLargestRequest;

void *hookMalloc(size_t size, int blockType, const char *file, int line);
void *hookCalloc(size_t count, size_t size, int blockType, const char *file, int line);
void *hookRealloc(void *address, size_t size, int blockType, const char *file, int line);
void hookFree(void *address, int blockType);

// Installing null pointers puts the default allocator back.
void install() { memTrackSetHooks(hookMalloc, hookCalloc, hookRealloc, hookFree); }
void uninstall() { memTrackSetHooks(nullptr, nullptr, nullptr, nullptr); }

// Forward to the real allocator, noting the largest request (single thread).
void *hookMalloc(size_t size, int blockType, const char *file, int line)
{
	sLargestRequest = size > sLargestRequest ? size : sLargestRequest;
	// The hooks come off for the real call, otherwise memTrackMalloc would enter this hook again
	// without end. The other three hooks do the same.
	uninstall();
	void *p = memTrackMalloc(size, blockType, file, line);
	install();
	return p;
}
void *hookCalloc(size_t count, size_t size, int blockType, const char *file, int line)
{
	// The request is the product of both arguments, so a large count of small items is noticed
	// too.
	sLargestRequest = count * size > sLargestRequest ? count * size : sLargestRequest;
	uninstall();
	void *p = memTrackCalloc(count, size, blockType, file, line);
	install();
	return p;
}
void *hookRealloc(void *address, size_t size, int blockType, const char *file, int line)
{
	sLargestRequest = size > sLargestRequest ? size : sLargestRequest;
	uninstall();
	void *p = memTrackRealloc(address, size, blockType, file, line);
	install();
	return p;
}
void hookFree(void *address, int blockType)
{
	// There is no size to note, but the block must still reach the real allocator.
	uninstall();
	memTrackFree(address, blockType);
	install();
}

} // namespace

TEST_F(ZUtils, BoundedRandomRunOverCorruptTruncatedAndLyingInputs)
{
	// Warm the thread's streams and scratch stack outside the hooks.
	Bytes warm = zip(sampleData(100000), 9);
	Bytes sink(200000);
	unsigned int sinkLen = (unsigned)sink.size();
	unzipDataEx(sink.data(), &sinkLen, warm.data(), (unsigned)warm.size(), true);

	// A fixed seed, so a failing round number can be reproduced.
	unsigned seed = 20261227;
	auto rnd = [&seed](unsigned n) {
		seed = seed * 1103515245u + 12345u;
		// Gives 0 to n - 1, and 0 for n = 0 to avoid dividing by zero. The low 8 bits are dropped
		// because they repeat quickly.
		return n ? (seed >> 8) % n : 0;
	};
	const int rounds = 1500;
	int cleanErrors = 0, decoded = 0;
	size_t largestText = 0;
	install();
	for (int round = 0; round < rounds; round++)
	{
		size_t n = rnd(3000);
		Bytes in(n);
		for (size_t i = 0; i < n; i++)
			in[i] = (unsigned char)(rnd(4) ? "hello zip "[i % 10] : rnd(256));
		// Making the valid stream and text is not under test, so its requests are kept out of the
		// largest size.
		uninstall();
		Bytes z = zip(in, (int)rnd(10), rnd(2) != 0);
		char *text = zipDataToBase64String(in.data(), (unsigned)n);
		install();
		std::string t = text;
		uninstall();
		memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
		install();

		// Corrupt the stream: flips, truncation, extension.
		int what = (int)rnd(4);
		if (what == 0)
			for (int k = 0, m = 1 + (int)rnd(4); k < m; k++)
				z[rnd((unsigned)z.size())] ^= (unsigned char)(1 + rnd(255));
		else if (what == 1)
			z.resize(rnd((unsigned)z.size()));
		else if (what == 2)
			for (int k = 0, m = 1 + (int)rnd(20); k < m; k++)
				z.push_back((unsigned char)rnd(256));
		// About one round in three gets a capacity of 0 to n, often too small; the others get n to
		// n + 99.
		unsigned int cap = (unsigned)(rnd(3) == 0 ? rnd((unsigned)n + 1) : n + rnd(100));
		// One spare byte keeps the vector from being empty when the capacity is 0.
		Bytes out(cap + 1);
		unsigned int outLen = cap;
		int r = unzipDataEx(out.data(), &outLen, z.data(), (unsigned)z.size(), true);
		EXPECT_LE(outLen, cap);
		if (r == 0)
		{
			// Success only for the whole stream within the capacity.
			EXPECT_TRUE(what == 2 || what == 3 || what == 0) << round;
			EXPECT_LE(outLen, n + 0u);
		}
		else
		{
			// Z_NEED_DICT is possible because flipped header bits can ask for a preset dictionary.
			EXPECT_TRUE(r == Z_DATA_ERROR || r == Z_BUF_ERROR || r == Z_STREAM_ERROR || r == Z_NEED_DICT) << r;
			cleanErrors++;
		}

		// Lie about the length, corrupt or cut the text.
		size_t us = t.find('_');
		// 0 changes the length, 1 claims almost 4 billion bytes, 2 replaces one character, 3 cuts
		// the text and 4 leaves it alone. A change may happen to give the old text again, so
		// success is allowed in any case.
		int lie = (int)rnd(5);
		if (lie == 0)
			t = std::to_string(rnd(2) ? n + 1 + rnd(1000000) : rnd((unsigned)n + 1)) + t.substr(us);
		else if (lie == 1)
			t = std::to_string(4000000000u - rnd(1000)) + t.substr(us);
		else if (lie == 2 && t.size() > us + 1)
			t[us + 1 + rnd((unsigned)(t.size() - us - 1))] = "A+/=*_ 9"[rnd(8)];
		else if (lie == 3)
			t.resize(us + 1 + rnd((unsigned)(t.size() - us)));
		largestText = t.size() > largestText ? t.size() : largestText;
		unsigned int got = 12345;
		unsigned char *back = (unsigned char *)unzipDataFromBase64String(t.c_str(), &got);
		if (back)
		{
			decoded++;
			// Whatever was done to the text, a result that is returned must be the exact original;
			// a partial or altered one is a failure.
			EXPECT_EQ(got, n);
			EXPECT_EQ(memcmp(back, in.data(), n), 0) << round;
			uninstall();
			memTrackFree(back, MEMTRACK_BLOCK_ORDINARY);
			install();
		}
		else
		{
			EXPECT_EQ(got, 0u);
		}
	}
	uninstall();
	// Of 1500 rounds more than 375 must fail cleanly and more than 150 must decode, so the run
	// cannot pass by exercising one side only.
	EXPECT_GT(cleanErrors, rounds / 4);
	EXPECT_GT(decoded, rounds / 10);
	// Nothing near the lied lengths was ever asked for: the largest request
	// stays within what the texts could inflate to.
	EXPECT_LT(sLargestRequest, largestText * 1032 + (1u << 20)) << sLargestRequest;
	// A fixed ceiling of 8 MB as well, far below the lengths of nearly 4 billion claimed above.
	EXPECT_LT(sLargestRequest, 8u << 20);
}

// Gzip files written through the file layer, one member per open: the size
// counts every member; a missing file counts 0.
TEST_F(ZUtils, UncompressedSizeOfAGzipFileCountsEveryMember)
{
	wchar_t w[MAX_PATH];
	GetTempPathW(MAX_PATH, w);
	// One UTF-16 unit needs at most three bytes in UTF-8, so the converted path fits.
	char dir[MAX_PATH * 3];
	WideCharToMultiByte(CP_UTF8, 0, w, -1, dir, sizeof(dir), NULL, NULL);
	// The process id keeps test runs in parallel processes from sharing the file.
	std::string path = std::string(dir) + "hk_zsize_" + std::to_string(GetCurrentProcessId()) + ".gz";

	Bytes first = sampleData(5000), second = sampleData(1500);
	FileWrapper *fw = x_fopen(path.c_str(), "wbz");
	ASSERT_NE(fw, nullptr);
	EXPECT_EQ(x_fwrite(first.data(), 1, first.size(), fw), first.size());
	x_fclose(fw);
	// Opening to append starts a second gzip member behind the first, which was completed by the
	// close above.
	fw = x_fopen(path.c_str(), "abz");
	ASSERT_NE(fw, nullptr);
	EXPECT_EQ(x_fwrite(second.data(), 1, second.size(), fw), second.size());
	x_fclose(fw);

	// A gzip trailer holds the size of its own member only, so reading just the last one would
	// give 1500 instead of 5000 + 1500.
	EXPECT_EQ(zipFileUncompressedSize(path.c_str()), 6500u);
	DeleteFileA(path.c_str());
	EXPECT_EQ(zipFileUncompressedSize(path.c_str()), 0u);
}
