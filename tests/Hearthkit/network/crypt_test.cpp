// Base64 text forms of the crypto wrappers.
#include <string.h>
#include <string>

#include "hk_test.h"
#include "../../../libs/Hearthkit/network/crypt.h"

namespace {

struct Vector { const char *plain; const char *std; };
const Vector kVectors[] = {
	{ "", "" },
	{ "f", "Zg==" },
	{ "fo", "Zm8=" },
	{ "foo", "Zm9v" },
	{ "foob", "Zm9vYg==" },
	{ "fooba", "Zm9vYmE=" },
	{ "foobar", "Zm9vYmFy" },
};

TEST(CryptBase64, StandardVectorsRoundTrip)
{
	for (const Vector &v : kVectors) {
		SCOPED_TRACE(v.plain);
		char out[32];
		int n = (int)strlen(v.plain);
		int len = cryptBase64Encode(0, v.plain, n, out, sizeof(out));
		EXPECT_EQ(len, (int)strlen(v.std));
		EXPECT_STREQ(out, v.std);
		char back[32];
		EXPECT_EQ(cryptBase64Decode(0, out, len, back, sizeof(back)), n);
		EXPECT_EQ(memcmp(back, v.plain, n), 0);
		EXPECT_EQ(cryptBase64DecodedLength(0, v.std), n);
	}
}

TEST(CryptBase64, AllByteValuesAndAlphabets)
{
	unsigned char bytes[256];
	for (int i = 0; i < 256; i++)
		bytes[i] = (unsigned char)(255 - i);
	for (int url = 0; url < 2; url++) {
		char text[400];
		int len = cryptBase64Encode(url, bytes, 256, text, sizeof(text));
		EXPECT_EQ(len, 344);
		EXPECT_EQ(strchr(text, url ? '+' : '-'), nullptr);
		EXPECT_EQ(strchr(text, url ? '/' : '_'), nullptr);
		unsigned char back[256];
		EXPECT_EQ(cryptBase64Decode(url, text, len, back, sizeof(back)), 256);
		EXPECT_EQ(memcmp(back, bytes, 256), 0);
	}
}

TEST(CryptBase64, UrlFormPadsWithZeroBytes)
{
	char out[8];
	memset(out, 'x', sizeof(out));
	EXPECT_EQ(cryptBase64Encode(1, "\xfb", 1, out, sizeof(out)), 4);
	EXPECT_EQ(out[0], '-');
	EXPECT_EQ(out[1], 'w');
	EXPECT_EQ(out[2], 0);
	EXPECT_EQ(out[3], 0);
	EXPECT_EQ(out[4], 0);
	unsigned char b[4];
	EXPECT_EQ(cryptBase64Decode(1, "-_8", 3, b, sizeof(b)), 2);
	EXPECT_EQ(b[0], 0xfb);
	EXPECT_EQ(b[1], 0xff);
	EXPECT_EQ(cryptBase64Decode(1, "+/8", 3, b, sizeof(b)), 0);
	EXPECT_EQ(cryptBase64Decode(0, "-_8", 3, b, sizeof(b)), 0);
	EXPECT_EQ(cryptBase64Decode(1, "Zg%3D", 5, b, sizeof(b)), 1);  // '%' ends it
}

TEST(CryptBase64, Refusals)
{
	char out[8];
	EXPECT_EQ(cryptBase64Encode(0, "abcd", 4, out, 8), -1);  // needs 9
	EXPECT_EQ(cryptBase64Encode(0, "abcd", 4, out, 9), 8);
	EXPECT_EQ(cryptBase64Encode(0, "a", -1, out, 8), -1);
	unsigned char b[2];
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 4, b, sizeof(b)), 0);  // output full
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 4, b, -1), 0);
	EXPECT_EQ(cryptBase64Decode(0, "Zm 9", 4, b, sizeof(b)), 0);  // blank
	EXPECT_EQ(cryptBase64Decode(0, "Zg==Zm9v", 8, b, sizeof(b)), 1);  // stops at '='
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 2, b, sizeof(b)), 1);  // length limits
	EXPECT_EQ(cryptBase64CharValue(0, '='), 64);
	EXPECT_EQ(cryptBase64CharValue(0, '*'), 65);
	EXPECT_EQ(cryptBase64CharOf(0, 63), '/');
	EXPECT_EQ(cryptBase64CharOf(1, 63), '_');
	EXPECT_EQ(cryptBase64CharOf(0, 64), '=');
}

} // namespace

TEST(CryptSha256, HexAndBase64Texts)
{
	char buf[65];
	EXPECT_STREQ(cryptSHA256String("abc", buf, sizeof(buf), 1),
		"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
	EXPECT_STREQ(cryptSHA256String("", buf, sizeof(buf), 1),
		"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
	EXPECT_STREQ(cryptSHA256String("abc", buf, 45, 0), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
	EXPECT_EQ(cryptSHA256String("abc", buf, 64, 1), nullptr);
	EXPECT_EQ(cryptSHA256String("abc", buf, 44, 0), nullptr);
}

TEST(CryptSecureRandom, ThirtyOneBitsThatVary)
{
	int seen[64];
	int ored = 0;
	for (int &v : seen) {
		v = cryptSecureRandomInt();
		EXPECT_GE(v, 0);
		ored |= v;
	}
	EXPECT_GT(ored, 1 << 29) << "high bits appear";
	int distinct = 0;
	for (int i = 0; i < 64; i++) {
		bool repeat = false;
		for (int j = 0; j < i; j++)
			repeat |= seen[j] == seen[i];
		distinct += !repeat;
	}
	EXPECT_GT(distinct, 60);
}

// ---- Adler-32 ----------------------------------------------------------------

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
	uint32_t s1 = 1, s2 = 0;
	for (size_t i = 0; i < n; i++) {
		s1 = (s1 + p[i]) % 65521;
		s2 = (s2 + s1) % 65521;
	}
	return (s2 << 16) | s1;
}

// Final's byte order: the digest bytes (s2 high, s2 low, s1 high, s1 low) as
// a little-endian word.
uint32_t finalForm(uint32_t digest)
{
	return ((digest >> 24) & 0xFF) | ((digest >> 8) & 0xFF00) | ((digest << 8) & 0xFF0000) | (digest << 24);
}

} // namespace

TEST(CryptAdler32, WholeBufferMatchesZlibAndTheDefinition)
{
	std::mt19937 rng(49);
	// Lengths around the 8-byte blocks and the reductions.
	const int lengths[] = { 0, 1, 7, 8, 9, 31, 1000, 5551, 5552, 5553, 32767, 32768, 32769, 100000, 300001 };
	for (int len : lengths) {
		SCOPED_TRACE(len);
		std::vector<unsigned char> buf((size_t)len + 1);
		for (auto &b : buf)
			b = (unsigned char)rng();
		uint32_t z = (uint32_t)adler32(adler32(0, Z_NULL, 0), buf.data(), (uInt)len);
		EXPECT_EQ(cryptAdler32(buf.data(), len), z);
		cryptAdler32Init();
		cryptAdler32Update(buf.data(), len);
		EXPECT_EQ(cryptAdler32Final(), finalForm(z));
		uint8_t bytes[4];
		cryptAdler32Bytes(buf.data(), len, bytes);
		EXPECT_EQ(((uint32_t)bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], z);
	}
	// All 0xFF drives both sums to their largest before each reduction.
	std::vector<unsigned char> ff(200000, 0xFF);
	EXPECT_EQ(cryptAdler32(ff.data(), (int)ff.size()), referenceAdler(ff.data(), ff.size()));
	EXPECT_EQ(cryptAdler32(nullptr, 0), 1u);
	EXPECT_EQ(cryptAdler32String("Wikipedia"), 0x11E60398u);
}

TEST(CryptAdler32, FinalByteOrderAndReset)
{
	cryptAdler32Init();
	cryptAdler32Update("Wikipedia", 9);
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
	EXPECT_EQ(cryptAdler32State(), 1u);
	cryptAdler32Update("Wiki", 4);
	EXPECT_EQ(cryptAdler32State(), cryptAdler32String("Wiki"));
	cryptAdler32Update("pedia", 5);
	EXPECT_EQ(cryptAdler32State(), 0x11E60398u);
	EXPECT_EQ(cryptAdler32State(), 0x11E60398u);
	void *state = cryptAdler32StatePtr();
	EXPECT_NE(state, nullptr);
	EXPECT_EQ(cryptAdler32StatePtr(), state);
	EXPECT_EQ(cryptAdler32Final(), 0x9803E611u);
	EXPECT_EQ(cryptAdler32State(), 1u);
}

TEST(CryptAdler32, CaselessFeedsCapitals)
{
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
		const void *p = c.size == 1 ? (const void *)&u8 : c.size == 2 ? (const void *)&u16 : c.size == 4 ? (const void *)&u32 : (const void *)&c.value;
		cryptAdler32Init();
		cryptAdler32UpdateInt(p, c.size);
		EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32(c.bytes, c.size)));
	}
	HkAssertRecorder rec;
	unsigned char nine[9] = {};
	cryptAdler32UpdateInt(nine, 9);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "len <= (sizeof(buf) / sizeof((buf)[0]))");
	EXPECT_EQ(cryptAdler32Final(), 0x01000000u) << "nothing was fed";
}

namespace {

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
	HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	AdlerThreadArg args[6];
	for (int i = 0; i < 6; i++)
		args[i] = { go, i * 13, 0, 1 };
	// A stream left open here must not leak into the threads either.
	cryptAdler32Init();
	cryptAdler32Update("main", 4);
	hkRunThreadsOver(6, adlerThread, args, go);
	for (auto &a : args)
		EXPECT_EQ(a.got, a.want);
	cryptAdler32Update("thread", 6);
	EXPECT_EQ(cryptAdler32Final(), finalForm(cryptAdler32String("mainthread")));
	CloseHandle(go);
}

TEST(CryptAdler32, Files)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	GetTempFileNameA(dir, "adl", 0, path);
	std::vector<unsigned char> data(3000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (unsigned char)(i ^ (i >> 3));
	HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	DWORD written;
	WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr);
	CloseHandle(h);

	uint32_t want = cryptAdler32(data.data(), (int)data.size());
	EXPECT_EQ(cryptAdler32File(path), want);
	uint8_t out[4] = {};
	EXPECT_EQ(cryptAdler32FileStream(path, out), 1);
	uint8_t wantBytes[4];
	cryptAdler32Bytes(data.data(), (int)data.size(), wantBytes);
	EXPECT_EQ(memcmp(out, wantBytes, 4), 0);

	std::vector<unsigned char> named(path, path + strlen(path));
	named.insert(named.end(), data.begin(), data.end());
	EXPECT_EQ(cryptAdler32FileWithName(path, out), 1);
	cryptAdler32Bytes(named.data(), (int)named.size(), wantBytes);
	EXPECT_EQ(memcmp(out, wantBytes, 4), 0);

	DeleteFileA(path);
	EXPECT_EQ(cryptAdler32File(path), 0u);
	EXPECT_EQ(cryptAdler32FileStream(path, out), 0);
	EXPECT_EQ(cryptAdler32FileStream(nullptr, out), 0);
	EXPECT_EQ(cryptAdler32FileWithName(path, nullptr), 0);
}
