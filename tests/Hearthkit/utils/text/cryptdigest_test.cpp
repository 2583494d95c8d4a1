// The digests under the core's checksums: Adler-32 of buffers and the
// running Adler-32 (against zlib and the definition), and MD5.
#include <string.h>

#include <string>

#include "hk_test.h"
#include "hk_hexwords.h"
#include "cryptdigest.h"
#include "quickprintf.h"

#include <windows.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "hk_asserthook.h"
#include "hk_threads.h"

namespace {

// RFC 1950 byte by byte.
uint32_t referenceAdler(const unsigned char *p, size_t n)
{
	// s1 starts at 1, so an empty buffer gives 1 and not 0, the same value the tests expect for
	// zero length.
	uint32_t s1 = 1, s2 = 0;
	for (size_t i = 0; i < n; i++) {
		// Reducing after each byte keeps both sums below 65521, so neither can overflow. It is
		// slow, but there is no block length here that could share a mistake with the code under
		// test.
		s1 = (s1 + p[i]) % 65521;
		s2 = (s2 + s1) % 65521;
	}
	return (s2 << 16) | s1;
}

// Final's byte order: the digest bytes (s2 high, s2 low, s1 high, s1 low) as
// a little-endian word.
uint32_t finalForm(uint32_t digest)
{
	// Reverses the four bytes: 0x11E60398 becomes 0x9803E611. Applying it twice gives the first
	// value back.
	return ((digest >> 24) & 0xFF) | ((digest >> 8) & 0xFF00) | ((digest << 8) & 0xFF0000) | (digest << 24);
}

} // namespace

TEST(CryptAdler32, WholeBufferMatchesZlibAndTheDefinition)
{
	std::mt19937 rng(49);
	// Lengths around the 8-byte blocks and the reductions.
	const int lengths[] = { 0, 1, 7, 8, 9, 15, 16, 17, 31, 1000, 5535, 5536, 5537, 5551, 5552, 5553, 11072, 11089,
		32767, 32768, 32769, 100000, 300001 };
	for (int len : lengths) {
		SCOPED_TRACE(len);
		// The extra 16 bytes let a run of len bytes start at any offset up to 15 and still end
		// inside the buffer.
		std::vector<unsigned char> buf((size_t)len + 16);
		for (auto &b : buf)
			b = (unsigned char)rng();
		// Every start within a 16-byte block, for the wide loads.
		for (int at = 1; at < 16; at++)
			EXPECT_EQ(cryptAdler32(buf.data() + at, len),
				(uint32_t)adler32(adler32(0, Z_NULL, 0), buf.data() + at, (uInt)len)) << "at " << at;
		// Offset 0 is left out of the loop above and handled here, where the same value also
		// serves to check the running form and the byte form.
		uint32_t z = (uint32_t)adler32(adler32(0, Z_NULL, 0), buf.data(), (uInt)len);
		EXPECT_EQ(cryptAdler32(buf.data(), len), z);
		cryptAdler32Init();
		cryptAdler32Update(buf.data(), len);
		EXPECT_EQ(cryptAdler32Final(), finalForm(z));
		uint8_t bytes[4];
		cryptAdler32Bytes(buf.data(), len, bytes);
		// The byte form is most significant first, so putting the bytes together that way gives
		// the plain digest and not Final's reversed word.
		EXPECT_EQ(((uint32_t)bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], z);
	}
	// All 0xFF drives both sums to their largest before each reduction.
	std::vector<unsigned char> ff(200000, 0xFF);
	EXPECT_EQ(cryptAdler32(ff.data(), (int)ff.size()), referenceAdler(ff.data(), ff.size()));
	for (int len : {5536, 5537, 5536 * 2 + 15})
		EXPECT_EQ(cryptAdler32(ff.data(), len), referenceAdler(ff.data(), (size_t)len)) << len;
	EXPECT_EQ(cryptAdler32(nullptr, 0), 1u);
	EXPECT_EQ(cryptAdler32String("Wikipedia"), 0x11E60398u);
}

TEST(CryptAdler32, FinalByteOrderAndReset)
{
	cryptAdler32Init();
	cryptAdler32Update("Wikipedia", 9);
	// The digest of this text is 0x11E60398; Final returns it with its bytes reversed.
	EXPECT_EQ(cryptAdler32Final(), 0x9803E611u);
	// Final reset the object: an empty run gives the digest 1 (bytes 00 00 00 01).
	EXPECT_EQ(cryptAdler32Final(), 0x01000000u);
	// Pieces equal one feed; Init drops what was fed before.
	cryptAdler32Update("junk", 4);
	cryptAdler32Init();
	cryptAdler32Update("Wiki", 4);
	cryptAdler32Update("pedia", 5);
	EXPECT_EQ(cryptAdler32Final(), 0x9803E611u);
}

TEST(CryptAdler32, StateReadsTheRunningSumsWithoutDisturbingThem)
{
	cryptAdler32Init();
	// State returns the digest in plain order, the form of cryptAdler32. After nine bytes it reads
	// 0x11E60398, while Final gives 0x9803E611 for the same sum.
	EXPECT_EQ(cryptAdler32State(), 1u);
	cryptAdler32Update("Wiki", 4);
	EXPECT_EQ(cryptAdler32State(), cryptAdler32String("Wiki"));
	cryptAdler32Update("pedia", 5);
	EXPECT_EQ(cryptAdler32State(), 0x11E60398u);
	EXPECT_EQ(cryptAdler32State(), 0x11E60398u);
	void *state = cryptAdler32StatePtr();
	EXPECT_NE(state, nullptr);
	// The address stays the same from call to call within a thread.
	EXPECT_EQ(cryptAdler32StatePtr(), state);
	EXPECT_EQ(cryptAdler32Final(), 0x9803E611u);
	EXPECT_EQ(cryptAdler32State(), 1u);
}

TEST(CryptAdler32, CaselessFeedsCapitals)
{
	// In ASCII, '`' and '{' are the direct neighbours of a..z, and '@' and '[' those of A..Z, so a
	// range that is off by one changes the sum. The bytes 0xE0 and 0xFF are negative where char is
	// signed and must pass unchanged.
	struct { const char *text, *upper; } cases[] = {
		{ "abc", "ABC" },
		{ "aZ09_`{@[z", "AZ09_`{@[Z" }, // only a..z move; neighbours stay
		{ "\xE0\xFFmixed Case", "\xE0\xFFMIXED CASE" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		int n = (int)strlen(c.text);
		cryptAdler32Init();
		cryptAdler32UpdateCaseless(c.text, n);
		uint32_t caseless = cryptAdler32Final();
		// No Init is needed, because the Final just above reset the sum. The same holds for the
		// long text after the loop.
		cryptAdler32Update(c.upper, n);
		EXPECT_EQ(caseless, cryptAdler32Final());
		EXPECT_EQ(caseless, finalForm(cryptAdler32(c.upper, n)));
	}
	// Longer than one internal piece.
	std::string longText(1000, 'q'), longUpper(1000, 'Q');
	cryptAdler32UpdateCaseless(longText.c_str(), 1000);
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32(longUpper.c_str(), 1000)));
}

TEST(CryptAdler32, UpdateIntFeedsMostSignificantFirst)
{
	// bytes lists the expected feed, of which the first size entries count. On a little-endian
	// machine 0x0102 lies in memory as 02 01, so feeding the memory as it stands would give a
	// different sum.
	struct { uint64_t value; int size; unsigned char bytes[8]; } cases[] = {
		{ 1, 4, { 0, 0, 0, 1 } },
		{ 0x0102, 2, { 1, 2 } },
		{ 0xAB, 1, { 0xAB } },
		{ 0x0102030405060708ull, 8, { 1, 2, 3, 4, 5, 6, 7, 8 } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.size);
		uint8_t u8 = (uint8_t)c.value;
		uint16_t u16 = (uint16_t)c.value;
		uint32_t u32 = (uint32_t)c.value;
		// Points at a variable of exactly the wanted width, so the bytes read do not depend on
		// where the low part of the 64-bit value lies.
		const void *p = c.size == 1 ? (const void *)&u8 : c.size == 2 ? (const void *)&u16 : c.size == 4 ? (const void *)&u32 : (const void *)&c.value;
		cryptAdler32Init();
		cryptAdler32UpdateInt(p, c.size);
		EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32(c.bytes, c.size)));
	}
	// Records the assertion so that it can be checked here. Nine bytes is one more than the
	// longest accepted size in the table above.
	HkAssertRecorder rec;
	unsigned char nine[9] = {};
	cryptAdler32UpdateInt(nine, 9);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "len <= (sizeof(buf) / sizeof((buf)[0]))");
	EXPECT_EQ(cryptAdler32Final(), 0x01000000u) << "nothing was fed";
}

namespace {

// got comes from the thread's running sum and want from the one-shot function over the same data.
struct AdlerThreadArg {
	HANDLE go;
	int seed;
	uint32_t got, want;
};

DWORD WINAPI adlerThread(void *p)
{
	AdlerThreadArg *a = (AdlerThreadArg *)p;
	std::vector<unsigned char> buf(5000);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (unsigned char)(i * 7 + a->seed);
	WaitForSingleObject(a->go, INFINITE);
	cryptAdler32Init();
	for (size_t i = 0; i < buf.size(); i += 10) {
		// Sleep(0) after each ten bytes gives up the time slice, so the threads interleave in the
		// middle of their sums and a shared state would mix them. 5000 is a multiple of 10, so the
		// last piece ends exactly at the buffer's end.
		cryptAdler32Update(&buf[i], 10);
		Sleep(0);
	}
	a->got = cryptAdler32Final();
	a->want = finalForm(cryptAdler32(buf.data(), (int)buf.size()));
	return 0;
}

} // namespace

TEST(CryptAdler32, EachThreadRunsItsOwnSum)
{
	// A manual-reset event, unsignalled at first: once set it lets all waiting threads go, where
	// an auto-reset event would release just one.
	HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	AdlerThreadArg args[6];
	// got starts at 0 and want at 1, so a thread that did not run fails the comparison. The seeds
	// differ, which gives the threads different data and different sums.
	for (int i = 0; i < 6; i++)
		args[i] = { go, i * 13, 0, 1 };
	// A stream left open here must not leak into the threads either.
	cryptAdler32Init();
	cryptAdler32Update("main", 4);
	hkRunThreadsOver(6, adlerThread, args, go);
	for (auto &a : args)
		EXPECT_EQ(a.got, a.want);
	// Continues the stream opened before the threads ran; the sum has to cover "main" followed by
	// "thread" with nothing of theirs in between.
	cryptAdler32Update("thread", 6);
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("mainthread")));
	CloseHandle(go);
}

TEST(CryptAdler32, AcceptanceVectors)
{
	EXPECT_EQ(cryptAdler32("", 0), 1u);
	EXPECT_EQ(cryptAdler32String("abc"), 0x024D0127u);
	std::vector<unsigned char> ff(32769, 0xFF);
	EXPECT_EQ(cryptAdler32(ff.data(), (int)ff.size()), referenceAdler(ff.data(), ff.size()));
}

TEST(CryptHashes, Md5StreamRunsPerCallAndResets)
{
	const char *text = "The quick brown fox jumps over the lazy dog";
	uint32_t w[4];
	// Leaves a stream open on purpose. The one-shot must ignore it and also leave the stream
	// empty, since the pieces fed below start without any reset.
	cryptMD5Update("junk left from before", 21);
	cryptMD5(text, (int)strlen(text), w) ; // one-shot starts afresh
	EXPECT_EQ(hkWordsHex(w, 4), "9e107d9d372bb6826bd81d3542a419d6");
	int len = (int)strlen(text);
	// The text has 43 characters, so this feeds fourteen pieces of three and a last one of a
	// single character.
	for (int at = 0; at < len; at += 3)
		cryptMD5Update(text + at, len - at < 3 ? len - at : 3);
	cryptMD5Final(w);
	EXPECT_EQ(hkWordsHex(w, 4), "9e107d9d372bb6826bd81d3542a419d6");
	cryptMD5Final(w); // reset: the digest of nothing
	EXPECT_EQ(hkWordsHex(w, 4), "d41d8cd98f00b204e9800998ecf8427e");

	HkAssertRecorder rec;
	// An MD5 digest is 32 hex digits and needs a 33rd byte for the terminator, so this buffer is
	// one byte short.
	char small[32];
	EXPECT_EQ(cryptMD5Hex("abc", 3, small, sizeof(small)), nullptr);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_TRUE(rec.raised("out_size >= 33", "Not enough space for an MD5 hash"));
}
