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
