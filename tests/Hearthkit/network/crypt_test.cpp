// Base64 text forms of the crypto wrappers.
#include <string.h>
#include <string>

#include "hk_test.h"
#include "hk_hexwords.h"
#include "../../../libs/Hearthkit/network/crypt.h"

namespace {

// Checks the crypto wrappers against fixed answers, against Crypto++ used directly, and by round
// trips, with refusals tested beside the good cases. Small helpers turn hex into bytes, bytes into
// Base64, and a seeded RSA key into the texts the loaders read; the RSA tests and one
// random-failure test share that key, which is built once. Some tests switch process-wide hooks:
// the random failure flag, the cursor source and the print hook. The test that sets a hook has to
// put it back, since later tests run in the same process. Buffers from the Alloc calls and from
// signing belong to the caller and go back through hkFree.
struct Vector { const char *plain; const char *std; };
// Lengths 0 to 6 meet each remainder modulo 3 at least twice: one byte left over gives "==", two
// give "=", none gives no padding.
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
		// The length passed in counts the padding, which must add no bytes: "Zg==" goes in as 4
		// characters and comes back as 1 byte.
		EXPECT_EQ(cryptBase64Decode(0, out, len, back, sizeof(back)), n);
		EXPECT_EQ(memcmp(back, v.plain, n), 0);
		// The size is worked out from the text with its padding and is exact rather than an upper
		// bound: "Zm8=" gives 2, not 3.
		EXPECT_EQ(cryptBase64DecodedLength(0, v.std), n);
	}
}

TEST(CryptBase64, AllByteValuesAndAlphabets)
{
	// Each byte value occurs once, in falling order. 256 is 85 * 3 + 1, so the last group holds a
	// single byte and the text is 86 * 4 = 344 characters.
	unsigned char bytes[256];
	for (int i = 0; i < 256; i++)
		bytes[i] = (unsigned char)(255 - i);
	for (int url = 0; url < 2; url++) {
		char text[400];
		int len = cryptBase64Encode(url, bytes, 256, text, sizeof(text));
		EXPECT_EQ(len, 344);
		// The characters of the other alphabet must not show up: '-' and '_' in the standard form,
		// '+' and '/' in the URL form.
		EXPECT_EQ(strchr(text, url ? '+' : '-'), nullptr);
		EXPECT_EQ(strchr(text, url ? '/' : '_'), nullptr);
		unsigned char back[256];
		// In the URL pass the last two of the 344 characters are zero bytes standing in for the
		// padding, and they must not add to the 256 bytes.
		EXPECT_EQ(cryptBase64Decode(url, text, len, back, sizeof(back)), 256);
		EXPECT_EQ(memcmp(back, bytes, 256), 0);
	}
}

TEST(CryptBase64, UrlFormPadsWithZeroBytes)
{
	char out[8];
	// The fill makes the zeros checked below count: they can only be there if the encoder wrote
	// them. Two take the place of "==" and the third is the terminator.
	memset(out, 'x', sizeof(out));
	// 0xFB is 11111011. Its first six bits are 62, which is '-' here, and the other two, filled up
	// with zeros, are 48, which is 'w'. The result is 4 although only two characters are visible,
	// so strlen(out) would not match it.
	EXPECT_EQ(cryptBase64Encode(1, "\xfb", 1, out, sizeof(out)), 4);
	EXPECT_EQ(out[0], '-');
	EXPECT_EQ(out[1], 'w');
	EXPECT_EQ(out[2], 0);
	EXPECT_EQ(out[3], 0);
	EXPECT_EQ(out[4], 0);
	unsigned char b[4];
	// The digits are 62, 63 and 60, or 18 bits: two full bytes, FB FF, and two spare bits that are
	// dropped. No padding is needed.
	EXPECT_EQ(cryptBase64Decode(1, "-_8", 3, b, sizeof(b)), 2);
	EXPECT_EQ(b[0], 0xfb);
	EXPECT_EQ(b[1], 0xff);
	// The same three digits written in the wrong alphabet give nothing, in either direction.
	EXPECT_EQ(cryptBase64Decode(1, "+/8", 3, b, sizeof(b)), 0);
	EXPECT_EQ(cryptBase64Decode(0, "-_8", 3, b, sizeof(b)), 0);
	// "Zg" holds 12 bits, enough for one byte. The '3' and 'D' after the '%' are valid digits, so
	// the count would be higher if reading went on.
	EXPECT_EQ(cryptBase64Decode(1, "Zg%3D", 5, b, sizeof(b)), 1);  // '%' ends it
}

TEST(CryptBase64, Refusals)
{
	char out[8];
	// Four bytes need 8 characters and the terminator has to fit as well, so 8 is refused and 9 is
	// the smallest size that works.
	EXPECT_EQ(cryptBase64Encode(0, "abcd", 4, out, 8), -1);  // needs 9
	EXPECT_EQ(cryptBase64Encode(0, "abcd", 4, out, 9), 8);
	EXPECT_EQ(cryptBase64Encode(0, "a", -1, out, 8), -1);
	unsigned char b[2];
	// Three bytes do not fit into two, and the result is 0 rather than the two that would fit.
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 4, b, sizeof(b)), 0);  // output full
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 4, b, -1), 0);
	// "Zm" ahead of the blank would already make one byte, yet the result is 0: a blank voids the
	// text, while '=' below merely ends it.
	EXPECT_EQ(cryptBase64Decode(0, "Zm 9", 4, b, sizeof(b)), 0);  // blank
	EXPECT_EQ(cryptBase64Decode(0, "Zg==Zm9v", 8, b, sizeof(b)), 1);  // stops at '='
	EXPECT_EQ(cryptBase64Decode(0, "Zm9v", 2, b, sizeof(b)), 1);  // length limits
	// Digit values run from 0 to 63, so 64 for the padding and 65 for a foreign character cannot
	// be mistaken for digits.
	EXPECT_EQ(cryptBase64CharValue(0, '='), 64);
	EXPECT_EQ(cryptBase64CharValue(0, '*'), 65);
	EXPECT_EQ(cryptBase64CharOf(0, 63), '/');
	EXPECT_EQ(cryptBase64CharOf(1, 63), '_');
	EXPECT_EQ(cryptBase64CharOf(0, 64), '=');
}

} // namespace

TEST(CryptSha256, HexAndBase64Texts)
{
	// 64 hex digits and a terminator. The Base64 form needs 44 characters and a terminator, hence
	// the 45 below; one less is refused with null in both forms.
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
	// The OR of the draws passes 2^29 only if bit 30 is set, or bit 29 together with a lower one.
	// Values from a 15-bit rand() would stay below 32768 and fail here.
	EXPECT_GT(ored, 1 << 29) << "high bits appear";
	int distinct = 0;
	for (int i = 0; i < 64; i++) {
		bool repeat = false;
		for (int j = 0; j < i; j++)
			repeat |= seen[j] == seen[i];
		// A value counts only where it first appears, so three equal draws add one.
		distinct += !repeat;
	}
	// Up to three repeats are let through. With 31 random bits even a single one among 64 draws is
	// very rare, so chance should not fail this.
	EXPECT_GT(distinct, 60);
}


// ---- Adler-32 of files ---------------------------------------------------------

#include <windows.h>

#include <random>
#include <vector>

#include "hk_asserthook.h"
#include "hk_threads.h"

TEST(CryptAdler32, Files)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	// With 0 as the unique number Windows picks the name and also creates the empty file, so the
	// open below has to accept an existing file: CREATE_ALWAYS truncates it.
	GetTempFileNameA(dir, "adl", 0, path);
	std::vector<unsigned char> data(3000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (unsigned char)(i ^ (i >> 3));
	HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	DWORD written;
	WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr);
	// The handle was opened without sharing, so the checksum calls could not open the file until
	// it is closed.
	CloseHandle(h);

	uint32_t want = cryptAdler32(data.data(), (int)data.size());
	EXPECT_EQ(cryptAdler32File(path), want);
	uint8_t out[4] = {};
	EXPECT_EQ(cryptAdler32FileStream(path, out), 1);
	uint8_t wantBytes[4];
	// The stream form returns the sum as four bytes. Comparing them with the in-memory byte form
	// checks their order without spelling it out here.
	cryptAdler32Bytes(data.data(), (int)data.size(), wantBytes);
	EXPECT_EQ(memcmp(out, wantBytes, 4), 0);

	// The named sum runs over the path exactly as passed, without its terminator, and then over
	// the contents, as if they were one block.
	std::vector<unsigned char> named(path, path + strlen(path));
	named.insert(named.end(), data.begin(), data.end());
	EXPECT_EQ(cryptAdler32FileWithName(path, out), 1);
	cryptAdler32Bytes(named.data(), (int)named.size(), wantBytes);
	EXPECT_EQ(memcmp(out, wantBytes, 4), 0);

	DeleteFileA(path);
	// The Adler-32 of no bytes is 1, so 0 for a file that cannot be opened does not look like the
	// sum of an empty one.
	EXPECT_EQ(cryptAdler32File(path), 0u);
	EXPECT_EQ(cryptAdler32FileStream(path, out), 0);
	EXPECT_EQ(cryptAdler32FileStream(nullptr, out), 0);
	EXPECT_EQ(cryptAdler32FileWithName(path, nullptr), 0);
}

// ---- hashes ------------------------------------------------------------------

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/dh.h>
#include <cryptopp/integer.h>
#include <cryptopp/rng.h>
#include <cryptopp/rsa.h>

#include <stdarg.h>

#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"

namespace {


// Takes an even number of digits. With an odd one the decoder needs a byte more than the halved
// length gives, so the EXPECT fails. ASSERT cannot be used here because it returns without a
// value.
std::vector<uint8_t> fromHex(const char *hex)
{
	std::vector<uint8_t> out(strlen(hex) / 2);
	EXPECT_EQ(cryptHexDecode(hex, (int)strlen(hex), out.data(), (int)out.size()), (int)out.size());
	return out;
}

} // namespace

TEST(CryptHashes, PublishedVectors)
{
	// clang-format off
	struct { const char *text, *md5, *sha1, *sha256; } cases[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
		  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
		  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
		  "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650" },
	};
	// clang-format on
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		int n = (int)strlen(c.text);
		// Large enough for the longest digest. MD5 fills 4 words, SHA-1 5 and SHA-256 8, and each
		// comparison reads just the words its hash wrote.
		uint32_t w[8];
		cryptMD5(c.text, n, w);
		EXPECT_EQ(hkWordsHex(w, 4), c.md5);
		char hex[33];
		// This text form is lower case, whereas cryptSHA256String gives upper case. EXPECT_STREQ
		// would notice a change of case.
		EXPECT_STREQ(cryptMD5Hex(c.text, n, hex, sizeof(hex)), c.md5);
		cryptSHA1(c.text, n, w);
		EXPECT_EQ(hkWordsHex(w, 5), c.sha1);
		cryptSHA256(c.text, n, w);
		EXPECT_EQ(hkWordsHex(w, 8), c.sha256);
	}
}

TEST(CryptHashes, Sha256VerifyAndHmac)
{
	char b64[45];
	// The length function has to count the terminator, because a size of 44 is refused for this
	// form.
	ASSERT_NE(cryptSHA256String("hello", b64, cryptSHA256Base64Length(), 0), nullptr);
	// Three outcomes are kept apart: 1 for a match, 0 for a well-formed digest of something else,
	// and -1 for a text that is not 32 bytes of Base64.
	EXPECT_EQ(cryptSHA256Verify("hello", b64), 1);
	EXPECT_EQ(cryptSHA256Verify("hellp", b64), 0);
	EXPECT_EQ(cryptSHA256Verify("hello", "Zm9v"), -1) << "3 bytes";
	EXPECT_EQ(cryptSHA256Verify("hello", "!!"), -1);
	// The 43 characters kept are the whole digest without its '='. With eight more the text
	// decodes to 38 bytes whose first 32 are correct, so a check of the leading bytes alone would
	// accept it.
	std::string longer = std::string(b64, 43) + "AAAAAAAA"; // decodes past 32 bytes
	EXPECT_EQ(cryptSHA256Verify("hello", longer.c_str()), -1);

	// 20 bytes of SHA-1 make 28 characters, plus the terminator. The key comes first, then the
	// text.
	char mac[29];
	EXPECT_STREQ(cryptHMACSHA1Base64("Jefe", "what do ya want for nothing?", mac, sizeof(mac)), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
	EXPECT_EQ(cryptHMACSHA1Base64("Jefe", "x", mac, 28), nullptr);
}

TEST(CryptHashes, ChallengeAnswers)
{
	// Expected answers: base64(SHA-256(name ":" challenge text) XOR challenge).
	const char *c32 = "KCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkc="; // bytes 40..71
	const char *c48 = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKT";
	char out[45];
	EXPECT_STREQ(cryptHashChallenge(c32, "Alice", 1, out, sizeof(out)), "WqkpTRszIl7P8exybZzfMG2oO64875KCtnRsba5hk9M=");
	EXPECT_STREQ(cryptHashChallenge(c32, "Alice", 0, out, sizeof(out)), "7gyVgWrNMfd6Iu1C5gTg4z51BWFTEPb3RxHJoxw/J5o=");
	// The challenge is 48 bytes but the answer is still 44 characters, or 32 bytes: its size
	// follows the digest, not the challenge.
	EXPECT_STREQ(cryptHashChallenge(c48, "BoB", 1, out, sizeof(out)), "FvIk2lJmX/QnuCvSvsIGXcrwoGnD58BM0DKB8/QPalQ=");
	// A short challenge, a bad text, a small buffer.
	EXPECT_EQ(cryptHashChallenge("KCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFC", "Alice", 1, out, sizeof(out)), nullptr);
	// The refusals give null, like the 27-byte challenge above, which is shorter than the digest
	// it would be combined with.
	EXPECT_EQ(cryptHashChallenge("not*base64", "Alice", 1, out, sizeof(out)), nullptr);
	EXPECT_EQ(cryptHashChallenge(c32, "Alice", 1, out, 44), nullptr);
}

// ---- RC4 ---------------------------------------------------------------------

TEST(CryptRc4, PublishedVectorsAndSplitCalls)
{
	// clang-format off
	struct { const char *key, *plain, *cipher; } cases[] = {
		{ "Key", "Plaintext", "BBF316E8D940AF0AD3" },
		{ "Wiki", "pedia", "1021BF0420" },
		{ "Secret", "Attack at dawn", "459448701A190F4FA514250A38D4" },
	};
	// clang-format on
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		CryptRc4State st;
		cryptRc4Init(&st, c.key, (int)strlen(c.key));
		std::string buf = c.plain;
		// The cipher works in place, so buf changes from plain text to cipher text and keeps its
		// length.
		cryptRc4(&st, &buf[0], (int)buf.size());
		char hex[64];
		cryptHexEncode(buf.data(), (int)buf.size(), hex, sizeof(hex));
		EXPECT_STREQ(hex, c.cipher);
	}
	// Pieces of any size continue one stream; a length of 0 or less is nothing.
	std::vector<uint8_t> data(1000), one, split;
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 31);
	CryptRc4State a, b;
	cryptRc4Init(&a, "link secret 16by", 16);
	// Plain assignment has to copy the whole stream position, or the two sides would drift apart
	// from the first byte.
	b = a; // the receive side starts as a copy of the send side
	one = data;
	cryptRc4(&a, one.data(), (int)one.size());
	split = data;
	// The positive sizes add up to 1000. The 0 and the -4 sit in the middle so that a call which
	// wrongly moved the state would spoil the pieces after it.
	const int pieces[] = { 5, 3, 0, -4, 1, 250, 256, 485 };
	int at = 0;
	for (int p : pieces) {
		cryptRc4(&b, split.data() + at, p);
		at += p > 0 ? p : 0;
	}
	ASSERT_EQ(at, 1000);
	EXPECT_EQ(split, one);
	// Equal output is not enough: the states must also match, so that whatever is sent next still
	// agrees.
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
	// RC4 is an XOR with the key stream, so a restarted stream would turn the cipher text back
	// into data.
	cryptRc4(&a, one.data(), (int)one.size());
	EXPECT_NE(one, data) << "the stream goes on rather than restarting";
}

// ---- hex ---------------------------------------------------------------------

TEST(CryptHex, EncodeDecodeAndRefusals)
{
	char out[16];
	// Three bytes give 6 digits, and the size must leave room for the terminator: 7 works and 6
	// does not. The result leaves the terminator out.
	EXPECT_EQ(cryptHexEncode("\x01\xab\xff", 3, out, 7), 6);
	EXPECT_STREQ(out, "01ABFF");
	EXPECT_EQ(cryptHexEncode("\x01\xab\xff", 3, out, 6), -1);
	EXPECT_EQ(cryptHexEncode("", 0, out, 1), 0);
	EXPECT_STREQ(out, "");

	// clang-format off
	struct { const char *text; int outSize; int ret; const char *bytes; } cases[] = {
		{ "01abFF", 3, 3, "\x01\xab\xff" },
		{ "01abFF", 2, -1, "" },          // too small
		{ "01F", 2, 1, "\x01\xf0" },      // an odd last digit takes one more byte
		{ "01F", 1, -1, "" },
		{ "0g", 1, -1, "" },              // not a hex digit
		{ "0 ", 1, -1, "" },
		{ "", 0, 0, "" },
	};
	// clang-format on
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		uint8_t b[8] = {};
		int len = (int)strlen(c.text);
		EXPECT_EQ(cryptHexDecode(c.text, len, b, c.outSize), c.ret);
		if (c.ret > 0) {
			// strlen can measure the expected bytes only because none of them is zero. A new case
			// with a 00 byte would be compared just up to it.
			EXPECT_EQ(memcmp(b, c.bytes, strlen(c.bytes)), 0);
		}
	}
	// Both cases of a letter are accepted when reading, although the encoder writes upper case.
	EXPECT_EQ(cryptHexCharValue('7'), 7);
	EXPECT_EQ(cryptHexCharValue('f'), 15);
	EXPECT_EQ(cryptHexCharValue('F'), 15);
	EXPECT_EQ(cryptHexCharValue('G'), -1);
}

// ---- AES ---------------------------------------------------------------------

TEST(CryptAES, BlockFramingKeepsStoredForm)
{
	// FIPS-197: the first block is AES-256 of the first 16 bytes on its own.
	std::vector<uint8_t> key = fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
	std::vector<uint8_t> plain = fromHex("00112233445566778899AABBCCDDEEFF");
	uint8_t out[64];
	// The data fills one block exactly, but the framing always adds a last block with the 0 to 15
	// leftover bytes and their count in its final byte. So 16 bytes become 32.
	ASSERT_EQ(cryptAESEncrypt(key.data(), plain.data(), 16, out, sizeof(out)), 32);
	char hex[65];
	cryptHexEncode(out, 16, hex, sizeof(hex));
	EXPECT_STREQ(hex, "8EA2B7CA516745BFEAFC49904B496089");
	// The second block is all zero: no meaningful bytes, count 0.
	CryptoPP::AES::Decryption dec(key.data(), 32);
	uint8_t last[16];
	// Decrypting with Crypto++ directly shows the raw last block, which cryptAESDecrypt would take
	// off. A changed framing would fail here even if the round trip still worked.
	dec.ProcessBlock(out + 16, last);
	EXPECT_EQ(std::vector<uint8_t>(last, last + 16), std::vector<uint8_t>(16, 0));
	uint8_t back[32];
	EXPECT_EQ(cryptAESDecrypt(key.data(), out, 32, back, sizeof(back)), 16);
	EXPECT_EQ(memcmp(back, plain.data(), 16), 0);
	// Same block, same cipher block (no chaining).
	uint8_t twice[32], enc2[48];
	memcpy(twice, plain.data(), 16);
	memcpy(twice + 16, plain.data(), 16);
	ASSERT_EQ(cryptAESEncrypt(key.data(), twice, 32, enc2, sizeof(enc2)), 48);
	EXPECT_EQ(memcmp(enc2, enc2 + 16, 16), 0);
}

TEST(CryptAES, RoundTripsAndRefusals)
{
	uint8_t key[32];
	for (int i = 0; i < 32; i++)
		key[i] = (uint8_t)(i * 9 + 1);
	// A fixed seed gives the same bytes on each run, so a failure can be repeated.
	std::mt19937 rng(5);
	for (int len : { 0, 1, 15, 16, 17, 31, 32, 100 }) {
		SCOPED_TRACE(len);
		// The extra byte keeps data() pointing at real storage when len is 0.
		std::vector<uint8_t> plain((size_t)len + 1);
		for (auto &b : plain)
			b = (uint8_t)rng();
		// Rounds up to the next multiple of 16 strictly above len: 15 gives 16, 16 gives 32, 17
		// gives 32 and 100 gives 112.
		int want = (len + 16) / 16 * 16;
		EXPECT_EQ(cryptAESCipherTextLength(len), want);
		std::vector<uint8_t> enc((size_t)want);
		EXPECT_EQ(cryptAESEncrypt(key, plain.data(), len, enc.data(), want - 1), 0) << "does not fit";
		ASSERT_EQ(cryptAESEncrypt(key, plain.data(), len, enc.data(), want), want);
		std::vector<uint8_t> back((size_t)want);
		// For len 0 the correct result is 0, the same value a refusal gives. The Alloc calls below
		// tell the two apart, since they must return a non-null pointer even for no data.
		ASSERT_EQ(cryptAESDecrypt(key, enc.data(), want, back.data(), want), len);
		EXPECT_EQ(memcmp(back.data(), plain.data(), (size_t)len), 0);
		if (len > 0) {
			EXPECT_EQ(cryptAESDecrypt(key, enc.data(), want, back.data(), len - 1), 0) << "does not fit";
		}
		int n = 0;
		void *a = cryptAESEncryptAlloc(key, plain.data(), len, &n);
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(n, want);
		// n is both the input length and the place for the result. The length is passed by value,
		// so the call already has it before n is overwritten.
		void *b = cryptAESDecryptAlloc(key, a, n, &n);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(n, len);
		EXPECT_EQ(memcmp(b, plain.data(), (size_t)len), 0);
		hkFree(a);
		hkFree(b);
	}
	uint8_t enc[32], out[32];
	EXPECT_EQ(cryptAESDecrypt(key, enc, 0, out, 32), 0);
	// Cipher text has to be a positive multiple of 16 bytes; 17 is one too many.
	EXPECT_EQ(cryptAESDecrypt(key, enc, 17, out, 32), 0);
	// A last block whose count byte is above 15.
	uint8_t bad[16] = {}, badEnc[16];
	bad[15] = 16;
	// The block is encrypted with Crypto++ because the wrapper writes counts of 15 at most and
	// could not produce this one.
	CryptoPP::AES::Encryption(key, 32).ProcessBlock(bad, badEnc);
	EXPECT_EQ(cryptAESDecrypt(key, badEnc, 16, out, 32), 0);
	// Starts at a value other than 0 so that the check below proves the failing call cleared it.
	int n = 5;
	EXPECT_EQ(cryptAESDecryptAlloc(key, badEnc, 16, &n), nullptr);
	EXPECT_EQ(n, 0);
}

TEST(CryptAES, CbcWithPadding)
{
	// SP 800-38A F.2.5 (CBC-AES256), first block; PKCS #7 adds a block.
	std::vector<uint8_t> key = fromHex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
	std::vector<uint8_t> iv = fromHex("000102030405060708090A0B0C0D0E0F");
	std::vector<uint8_t> plain = fromHex("6BC1BEE22E409F96E93D7E117393172A");
	uint8_t out[64];
	ASSERT_EQ(cryptAESCBCEncrypt(key.data(), 32, iv.data(), plain.data(), 16, out, sizeof(out)), 32);
	char hex[65];
	cryptHexEncode(out, 16, hex, sizeof(hex));
	EXPECT_STREQ(hex, "F58C4C04D6E5F1BA779EABFB5F7BFBD6");
	uint8_t back[32];
	EXPECT_EQ(cryptAESCBCDecrypt(key.data(), 32, iv.data(), out, 32, back, sizeof(back)), 16);
	EXPECT_EQ(memcmp(back, plain.data(), 16), 0);
	// The room needed is that of the plain text, not of the padded blocks: 15 is short by one, and
	// 16 is enough although 32 bytes of cipher text go in.
	EXPECT_EQ(cryptAESCBCDecrypt(key.data(), 32, iv.data(), out, 32, back, 15), 0) << "does not fit";
	EXPECT_EQ(cryptAESCBCDecrypt(key.data(), 32, iv.data(), out, 32, back, 16), 16) << "exactly fits";
	EXPECT_EQ(cryptAESCBCEncrypt(key.data(), 32, iv.data(), plain.data(), 16, out, 31), 0);
	EXPECT_EQ(cryptAESCBCEncrypt(key.data(), 20, iv.data(), plain.data(), 16, out, 64), 0) << "key length";
	// This spoils the cipher text for good, so the decryptions meant to succeed have to come
	// before it.
	out[31] ^= 0x55; // the padding no longer checks out
	EXPECT_EQ(cryptAESCBCDecrypt(key.data(), 32, iv.data(), out, 32, back, sizeof(back)), 0);
	EXPECT_EQ(cryptAESCBCDecrypt(key.data(), 32, iv.data(), out, 20, back, sizeof(back)), 0);

	for (int keyLen : { 16, 24, 32 }) {
		for (int len : { 0, 1, 16, 33 }) {
			// Packs both loop values into one number: 2433 is a 24-byte key with 33 bytes of data.
			SCOPED_TRACE(keyLen * 100 + len);
			std::vector<uint8_t> msg((size_t)len + 1, (uint8_t)len);
			int n = 0;
			// Shorter keys are simply the first 16 or 24 bytes of the same 32-byte key.
			void *e = cryptAESCBCEncryptAlloc(key.data(), keyLen, iv.data(), msg.data(), len, &n);
			ASSERT_NE(e, nullptr);
			// PKCS #7 also adds 1 to 16 bytes, so the length function of the block framing holds
			// here too: 33 gives 48.
			EXPECT_EQ(n, cryptAESCipherTextLength(len));
			void *d = cryptAESCBCDecryptAlloc(key.data(), keyLen, iv.data(), e, n, &n);
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(n, len);
			EXPECT_EQ(memcmp(d, msg.data(), (size_t)len), 0);
			hkFree(e);
			hkFree(d);
		}
	}
}

// ---- RSA ---------------------------------------------------------------------

namespace {

// Appends a number as a 4-byte big-endian length followed by its big-endian bytes. The encoding is
// unsigned, so no zero byte is put in front when the top bit is set.
void putMPInt(std::vector<uint8_t> &blob, const CryptoPP::Integer &v)
{
	size_t n = v.MinEncodedSize();
	for (int s = 24; s >= 0; s -= 8)
		blob.push_back((uint8_t)(n >> s));
	size_t at = blob.size();
	// resize may move the storage, so the write position is kept as an index and turned into a
	// pointer only afterwards.
	blob.resize(at + n);
	v.Encode(blob.data() + at, n);
}

std::string base64(const std::vector<uint8_t> &blob)
{
	// Leaves room for a partial group and the terminator: 4 bytes give 4 + 8 = 12, of which 8 + 1
	// are used. The resize below cuts off the rest.
	std::string text(blob.size() / 3 * 4 + 8, 0);
	int n = cryptBase64Encode(0, blob.data(), (int)blob.size(), &text[0], (int)text.size());
	text.resize((size_t)n);
	return text;
}

// One 1024-bit key pair in the key texts the loaders read.
struct KeyTexts {
	// pub decodes to the type name, the exponent and the modulus. priv decodes to the private
	// exponent, both primes and the inverse of the second prime modulo the first. The loaders read
	// by position, so the order matters.
	std::string pub, priv;
};

// The key is made on the first call and kept until the program ends, so the c_str() pointers taken
// from it stay valid. The fixed seed yields the same key on each run.
const KeyTexts &testKey()
{
	static KeyTexts k = [] {
		CryptoPP::LC_RNG rng(12345);
		CryptoPP::InvertibleRSAFunction f;
		f.GenerateRandomWithKeySize(rng, 1024);
		// The first four bytes are the length of the type name, 7, in the same layout putMPInt
		// uses.
		std::vector<uint8_t> pub = { 0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a' };
		putMPInt(pub, f.GetPublicExponent());
		putMPInt(pub, f.GetModulus());
		std::vector<uint8_t> priv;
		putMPInt(priv, f.GetPrivateExponent());
		putMPInt(priv, f.GetPrime1());
		putMPInt(priv, f.GetPrime2());
		putMPInt(priv, f.GetMultiplicativeInverseOfPrime2ModPrime1());
		return KeyTexts{ base64(pub), base64(priv) };
	}();
	return k;
}

} // namespace

TEST(CryptRSA, SignAndVerify)
{
	CryptRSAState *st = cryptRSAStateCreate();
	ASSERT_EQ(cryptRSALoadKeyPair(st, testKey().pub.c_str(), testKey().priv.c_str()), 1);
	const char *text = "account=7;time=1234";
	char *sig = cryptRSASignString(st, text);
	ASSERT_NE(sig, nullptr);
	EXPECT_EQ(strlen(sig), 172u) << "128 bytes in Base64";
	EXPECT_EQ(cryptRSAVerifyString(st, text, sig), 1);
	EXPECT_EQ(cryptRSAVerifyString(st, "account=8;time=1234", sig), 0) << "one character changed";
	std::string bent = sig;
	// Always picks a different character. The text still decodes to 128 bytes, so the result is 0
	// for a wrong signature and not -1 for a wrong length.
	bent[10] = bent[10] == 'A' ? 'B' : 'A';
	EXPECT_EQ(cryptRSAVerifyString(st, text, bent.c_str()), 0);
	EXPECT_EQ(cryptRSAVerifyString(st, text, nullptr), 0);
	EXPECT_EQ(cryptRSAVerifyString(st, text, "Zm9v"), -1) << "not the signature length";
	EXPECT_EQ(cryptRSAVerifyString(st, nullptr, sig), -1);

	// A public key alone verifies but neither signs nor decrypts.
	CryptRSAState *pub = cryptRSAStateCreate();
	ASSERT_EQ(cryptRSALoadPublicKey(pub, testKey().pub.c_str()), 1);
	EXPECT_EQ(cryptRSAVerifyString(pub, text, sig), 1);
	EXPECT_EQ(cryptRSASignString(pub, text), nullptr);
	// The plain text limit depends on the private key and drops to 0 without it, while the cipher
	// text size needs only the modulus and stays 128.
	EXPECT_EQ(cryptRSAMaxPlainTextLength_pkcs1v15(pub), 0);
	EXPECT_EQ(cryptRSACipherTextLength_pkcs1v15(pub), 128);
	uint8_t buf[128];
	EXPECT_EQ(cryptRSADecrypt_pkcs1v15(pub, buf, 128, buf, 128), 0);
	// Clearing drops the key but not the state object, which can still be called and must still be
	// destroyed.
	cryptRSAStateClear(pub);
	EXPECT_EQ(cryptRSAVerifyString(pub, text, sig), -1) << "cleared";
	hkFree(sig);
	cryptRSAStateDestroy(pub);
	cryptRSAStateDestroy(st);
}

TEST(CryptRSA, EncryptionRoundTrips)
{
	CryptRSAState *st = cryptRSAStateCreate();
	ASSERT_EQ(cryptRSALoadKeyPair(st, testKey().pub.c_str(), testKey().priv.c_str()), 1);
	typedef int (*Crypt)(CryptRSAState *, const void *, int, void *, int);
	typedef int (*Len)(const CryptRSAState *);
	// One table runs both schemes through the same checks. Of the 128 bytes, PKCS #1 v1.5 padding
	// takes at least 11, leaving 117, and OAEP with SHA-1 takes 2 * 20 + 2 = 42, leaving 86.
	struct Scheme { const char *name; Crypt enc, dec; Len cipherLen, maxPlain; int wantMax; } schemes[] = {
		{ "pkcs1v15", cryptRSAEncrypt_pkcs1v15, cryptRSADecrypt_pkcs1v15, cryptRSACipherTextLength_pkcs1v15,
			cryptRSAMaxPlainTextLength_pkcs1v15, 128 - 11 },
		{ "oaep_sha", cryptRSAEncrypt_oaep_sha, cryptRSADecrypt_oaep_sha, cryptRSACipherTextLength_oaep_sha,
			cryptRSAMaxPlainTextLength_oaep_sha, 128 - 42 },
	};
	for (const Scheme &s : schemes) {
		SCOPED_TRACE(s.name);
		EXPECT_EQ(s.cipherLen(st), 128);
		EXPECT_EQ(s.maxPlain(st), s.wantMax);
		for (int len : { 0, 1, 20, s.wantMax }) {
			std::vector<uint8_t> msg((size_t)len + 1, (uint8_t)(len + 3));
			uint8_t enc[128], again[128], out[128];
			ASSERT_EQ(s.enc(st, msg.data(), len, enc, sizeof(enc)), 1);
			ASSERT_EQ(s.enc(st, msg.data(), len, again, sizeof(again)), 1);
			// Equal messages must not give equal cipher texts, which would show a reader that a
			// message was repeated.
			EXPECT_NE(memcmp(enc, again, 128), 0) << "random padding";
			// dec returns 1 rather than a length, so the zeros after the text are what mark its
			// end. The fill proves that dec wrote them.
			memset(out, 0xCC, sizeof(out));
			ASSERT_EQ(s.dec(st, enc, 128, out, sizeof(out)), 1);
			EXPECT_EQ(memcmp(out, msg.data(), (size_t)len), 0);
			// At full length no zero is asked for, so the first byte is compared again instead of
			// looking past the text.
			EXPECT_EQ(out[len < s.wantMax ? len : 0], len < s.wantMax ? 0 : msg[0]) << "zero after the text";
		}
		// Outside cipher texts fail without an assertion.
		HkAssertRecorder rec;
		// One byte larger than a cipher text, so that the call with length 129 stays inside the
		// array.
		uint8_t enc[129] = {}, out[128];
		ASSERT_EQ(s.enc(st, "hi", 2, enc, 128), 1);
		EXPECT_EQ(s.dec(st, enc, 127, out, sizeof(out)), 0);
		EXPECT_EQ(s.dec(st, enc, 129, out, sizeof(out)), 0);
		EXPECT_EQ(s.dec(st, enc, -1, out, sizeof(out)), 0);
		enc[60] ^= 1;
		EXPECT_EQ(s.dec(st, enc, 128, out, sizeof(out)), 0) << "tampered";
		// Has to be read before the caller faults below, which do assert and are counted by the
		// same recorder.
		EXPECT_EQ(rec.count(), 0);
		// Caller faults assert and abandon.
		std::vector<uint8_t> tooLong((size_t)s.wantMax + 1, 1);
		EXPECT_EQ(s.enc(st, tooLong.data(), s.wantMax + 1, enc, 128), 0);
		EXPECT_EQ(s.enc(st, "hi", 2, enc, 127), 0);
		EXPECT_EQ(s.dec(st, enc, 128, out, s.wantMax - 1), 0);
		EXPECT_EQ(rec.asserts(), 3);
	}
	HkAssertRecorder rec;
	uint8_t enc[128];
	// The size is over the limit of 117, so the refusal must come before the message is read: the
	// literal is far shorter than 200 bytes.
	EXPECT_EQ(cryptRSAEncrypt_pkcs1v15(st, "x", 200, enc, 128), 0);
	// This looks for the text of the asserted condition, so rewording that condition in the
	// library means changing it here as well.
	EXPECT_TRUE(rec.raised("message_size <= state->pkcs1v15_encrypt->MaxPlainTextLength()"));
	EXPECT_EQ(cryptRSAEncrypt_oaep_sha(st, "x", 1, enc, 100), 0);
	EXPECT_TRUE(rec.raised("out_buffer_size >= cryptRSACipherTextLength_oaep_sha(state)"));
	cryptRSAStateDestroy(st);
}

TEST(CryptRSA, KeyTextsThatDoNotLoad)
{
	CryptRSAState *st = cryptRSAStateCreate();
	const std::string &pub = testKey().pub, &priv = testKey().priv;
	EXPECT_EQ(cryptRSALoadPublicKey(st, ""), 0);
	EXPECT_EQ(cryptRSALoadPublicKey(st, "not base64!"), 0);
	// 40 characters are 30 bytes, while the modulus alone takes 128.
	EXPECT_EQ(cryptRSALoadPublicKey(st, pub.substr(0, 40).c_str()), 0) << "cut inside n";
	EXPECT_EQ(cryptRSALoadPublicKey(st, nullptr), 0);
	// A failed load must leave no half-loaded key behind; a size of 0 shows that none is present.
	EXPECT_EQ(cryptRSACipherTextLength_oaep_sha(st), 0) << "left clear";
	// 100 characters are 75 bytes, too few for two 64-byte primes.
	EXPECT_EQ(cryptRSALoadKeyPair(st, pub.c_str(), priv.substr(0, 100).c_str()), 0) << "p or q missing";
	// Another key's private half does not belong to this modulus.
	CryptoPP::LC_RNG rng(777);
	CryptoPP::InvertibleRSAFunction other;
	other.GenerateRandomWithKeySize(rng, 1024);
	std::vector<uint8_t> blob;
	// This half is well formed and complete, so only a comparison with the public modulus can
	// reject it.
	putMPInt(blob, other.GetPrivateExponent());
	putMPInt(blob, other.GetPrime1());
	putMPInt(blob, other.GetPrime2());
	putMPInt(blob, other.GetMultiplicativeInverseOfPrime2ModPrime1());
	EXPECT_EQ(cryptRSALoadKeyPair(st, pub.c_str(), base64(blob).c_str()), 0);
	EXPECT_EQ(cryptRSASignString(st, "x"), nullptr);
	// The same state takes a good pair after several failures, so a failed load does not lock it.
	EXPECT_EQ(cryptRSALoadKeyPair(st, pub.c_str(), priv.c_str()), 1);
	cryptRSAStateDestroy(st);
}

TEST(CryptRSA, ReadMPInt)
{
	CryptoPP::Integer v(5L);
	const uint8_t good[] = { 0, 0, 0, 2, 0x01, 0x02, 0xEE };
	// The result is the number of bytes used, 4 + 2 = 6. The trailing 0xEE belongs to whatever
	// follows and is left alone.
	EXPECT_EQ(cryptSSHReadMPInt(good, sizeof(good), &v), 6);
	EXPECT_EQ(v, CryptoPP::Integer(0x0102L));
	const uint8_t zero[] = { 0, 0, 0, 0 };
	EXPECT_EQ(cryptSSHReadMPInt(zero, 4, &v), 4);
	EXPECT_TRUE(v.IsZero());
	// Set to 5 again so that the zero seen after the refusal must have been written by the call.
	v = CryptoPP::Integer(5L);
	const uint8_t longer[] = { 0, 0, 0, 9, 1, 2, 3 };
	EXPECT_EQ(cryptSSHReadMPInt(longer, sizeof(longer), &v), 0);
	EXPECT_TRUE(v.IsZero());
	// In 32 bits, 4 + 0xFFFFFFFF wraps round to 3, so a bounds check on that sum would let this
	// length through.
	const uint8_t huge[] = { 0xFF, 0xFF, 0xFF, 0xFF, 1 };
	EXPECT_EQ(cryptSSHReadMPInt(huge, sizeof(huge), &v), 0);
	EXPECT_EQ(cryptSSHReadMPInt(good, 3, &v), 0);
	EXPECT_EQ(cryptGetU32BigEndian(huge), 0xFFFFFFFFu);
}

// ---- key agreement -------------------------------------------------------------

TEST(CryptDH, PairsAgreeOnOneSecret)
{
	uint8_t privA[CRYPT_DH_PRIVATE_SIZE], pubA[CRYPT_DH_PUBLIC_SIZE];
	uint8_t privB[CRYPT_DH_PRIVATE_SIZE], pubB[CRYPT_DH_PUBLIC_SIZE];
	ASSERT_EQ(cryptMakeKeyPair(privA, pubA), 1);
	ASSERT_EQ(cryptMakeKeyPair(privB, pubB), 1);
	EXPECT_NE(memcmp(pubA, pubB, sizeof(pubA)), 0);
	EXPECT_NE(memcmp(privA, privB, sizeof(privA)), 0);
	uint8_t sA[CRYPT_DH_SECRET_SIZE], sB[CRYPT_DH_SECRET_SIZE];
	// Each side combines its own private value with the other's public one; swapping the roles
	// must give the same bytes.
	ASSERT_EQ(cryptMakeSharedSecret(sA, privA, pubB), 1);
	ASSERT_EQ(cryptMakeSharedSecret(sB, privB, pubA), 1);
	EXPECT_EQ(memcmp(sA, sB, sizeof(sA)), 0);
	EXPECT_NE(std::vector<uint8_t>(sA, sA + 64), std::vector<uint8_t>(64, 0));
}

TEST(CryptDH, RefusesInvalidPeerValues)
{
	uint8_t priv[CRYPT_DH_PRIVATE_SIZE], pub[CRYPT_DH_PUBLIC_SIZE];
	ASSERT_EQ(cryptMakeKeyPair(priv, pub), 1);
	// p - 1 has order 2; p itself and anything above it are out of range.
	std::vector<uint8_t> p = fromHex("E484CE90494D20F5FC47BCA87B892B71BBF25C7140B58AEDD12296417C54EC16"
		"134179F761D34D5D6B5AB293943276606B79A2C37B7C645E46B28DC804DF8C47");
	std::vector<uint8_t> pMinus1 = p;
	// The last byte is 0x47, so taking one off needs no borrow.
	pMinus1[63] -= 1;
	std::vector<uint8_t> zero(64, 0), one(64, 0), ff(64, 0xFF);
	one[63] = 1;
	for (const auto *bad : { &zero, &one, &pMinus1, &p, &ff }) {
		uint8_t s[CRYPT_DH_SECRET_SIZE];
		// The fill shows that a refusal wipes the output: a caller that ignores the result gets
		// zeros and not old stack contents.
		memset(s, 0xAA, sizeof(s));
		EXPECT_EQ(cryptMakeSharedSecret(s, priv, bad->data()), 0);
		EXPECT_EQ(std::vector<uint8_t>(s, s + 64), zero);
	}
}

TEST(CryptDH, GroupIsTheOneDerivedFromTheSeed)
{
	// Every program derives the group from the same seed: a peer that does so
	// with Crypto++ itself agrees with us.
	CryptoPP::LC_RNG groupRng(CRYPT_DH_GROUP_SEED);
	CryptoPP::DH dh;
	dh.AccessGroupParameters().Initialize(groupRng, 512);
	// Keys come from a generator of their own, since the group one must be used for nothing but
	// the group.
	CryptoPP::LC_RNG keyRng(99);
	uint8_t theirPriv[64], theirPub[64], ourPriv[64], ourPub[64], s1[64], s2[64];
	ASSERT_EQ(dh.PublicKeyLength(), 64u);
	dh.GenerateKeyPair(keyRng, theirPriv, theirPub);
	ASSERT_EQ(cryptMakeKeyPair(ourPriv, ourPub), 1);
	ASSERT_EQ(cryptMakeSharedSecret(s1, ourPriv, theirPub), 1);
	ASSERT_TRUE(dh.Agree(s2, theirPriv, ourPub));
	EXPECT_EQ(memcmp(s1, s2, 64), 0);
}

// ---- random numbers --------------------------------------------------------------

TEST(CryptSecureRandom, FailureFailsKeysAndReports)
{
	HkAssertRecorder rec;
	// The flag is process-wide and stays on until it is set back, so the checks that expect
	// success come after the reset.
	cryptSetSecureRandomFailure(1);
	uint8_t priv[64], pub[64];
	memset(priv, 0xAA, sizeof(priv));
	EXPECT_EQ(cryptMakeKeyPair(priv, pub), 0);
	// The private key buffer must hold zeros after the failure, neither the fill nor part of a
	// key.
	EXPECT_EQ(std::vector<uint8_t>(priv, priv + 64), std::vector<uint8_t>(64, 0));
	EXPECT_EQ(rec.contains("Secure random failure!  No key pair made", HK_RAISED_ERROR), 1);
	uint8_t bytes[8];
	EXPECT_EQ(cryptSecureRandomBytes(bytes, 8), 0);
	EXPECT_EQ(rec.contains("Secure random failure!  No random bytes made", HK_RAISED_ERROR), 1);

	CryptRSAState *st = cryptRSAStateCreate();
	// Loading a key draws no random bytes and works while the failure is on. Encrypting does, for
	// its padding.
	ASSERT_EQ(cryptRSALoadKeyPair(st, testKey().pub.c_str(), testKey().priv.c_str()), 1);
	uint8_t enc[128];
	EXPECT_EQ(cryptRSAEncrypt_oaep_sha(st, "hi", 2, enc, 128), 0);
	EXPECT_EQ(rec.contains("Secure random failure!  No RSA padding made", HK_RAISED_ERROR), 1);

	// The plain number keeps its documented fallback.
	EXPECT_GE(cryptSecureRand(), 0);
	EXPECT_EQ(rec.contains("Secure random failure!  Falling back to insecure rand()", HK_RAISED_ERROR), 1);
	cryptSetSecureRandomFailure(0);

	EXPECT_EQ(cryptRSAEncrypt_oaep_sha(st, "hi", 2, enc, 128), 1);
	EXPECT_EQ(cryptMakeKeyPair(priv, pub), 1);
	EXPECT_EQ(cryptSecureRandomBytes(bytes, 8), 1);
	cryptRSAStateDestroy(st);
}

namespace {

// A cursor that moves on every third poll along a fixed walk.
int gPolls;
// The position holds for three polls and then jumps, for example from (0, 0) to (772, 145), so a
// caller sees both still and moving readings. The poll count is not reset, so the walk goes on
// from one use to the next.
int fakeCursor(int *x, int *y)
{
	int step = gPolls++ / 3;
	*x = (step * 7919) % 1021;
	*y = (step * 104729) % 769;
	return 1;
}

std::vector<std::string> gPrints;
int capturePrint(const char *format, va_list args)
{
	char buf[256];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrints.push_back(buf);
	return (int)strlen(buf);
}

} // namespace

TEST(CryptMouseEntropy, GathersWithProgress)
{
	cryptSetCursorSource(fakeCursor);
	int ones = 0;
	for (int i = 0; i < 64; i++)
		ones += cryptMouseEntropyBit();
	// Wide limits: they catch a source stuck on one value or heavily tilted, and do not claim that
	// the bits are even.
	EXPECT_GT(ones, 8);
	EXPECT_LT(ones, 56);

	gPrints.clear();
	printfSetHook(capturePrint);
	uint8_t out[40], again[40];
	int ok = cryptGatherMouseEntropy(out, sizeof(out));
	printfSetHook(nullptr);
	EXPECT_EQ(ok, 1);
	// One opening line and then one line per bit, counting down from 128 to 1, which makes 129.
	// Entry k therefore reads 129 - k more.
	ASSERT_EQ(gPrints.size(), 129u);
	EXPECT_EQ(gPrints[0], "Need 128 bits of mouse entropy, please...\n");
	EXPECT_EQ(gPrints[1], "128 more...\n");
	EXPECT_EQ(gPrints[128], "1 more...\n");
	printfSetHook(capturePrint);
	EXPECT_EQ(cryptGatherMouseEntropy(again, sizeof(again)), 1);
	EXPECT_NE(memcmp(out, again, sizeof(out)), 0) << "the secure part differs";
	cryptSetSecureRandomFailure(1);
	{
		HkAssertRecorder rec;
		// The secure part fails although the cursor still delivers. The buffer held a good result
		// from the call before, so the zeros checked below must come from this one.
		EXPECT_EQ(cryptGatherMouseEntropy(again, sizeof(again)), 0);
	}
	cryptSetSecureRandomFailure(0);
	printfSetHook(nullptr);
	EXPECT_EQ(std::vector<uint8_t>(again, again + 40), std::vector<uint8_t>(40, 0));
	// The source outlives the test, so the fake has to be taken out again.
	cryptSetCursorSource(nullptr);
}

namespace {

// The event is shared by the threads, but each has its own counter, so counting needs no lock. The
// counters are read after the threads have run.
struct DHThreadArg {
	HANDLE go;
	int mismatches;
};

DWORD WINAPI dhThread(void *p)
{
	DHThreadArg *a = (DHThreadArg *)p;
	WaitForSingleObject(a->go, INFINITE);
	for (int i = 0; i < 25; i++) {
		uint8_t privA[64], pubA[64], privB[64], pubB[64], sA[64], sB[64];
		// A single & makes both calls run whatever the first returns. It works as a logical and
		// because success is exactly 1.
		int ok = cryptMakeKeyPair(privA, pubA) & cryptMakeKeyPair(privB, pubB);
		ok &= cryptMakeSharedSecret(sA, privA, pubB) & cryptMakeSharedSecret(sB, privB, pubA);
		// A round counts once at most, and the secrets are compared only if the calls that fill
		// them succeeded.
		a->mismatches += !ok || memcmp(sA, sB, 64) != 0;
	}
	return 0;
}

} // namespace

TEST(CryptDH, ThreadsShareTheGroup)
{
	// Manual reset, so one signal releases the six waiting threads together and their first calls
	// overlap. An auto-reset event would let only one through.
	HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	DHThreadArg args[6];
	for (auto &a : args)
		a = { go, 0 };
	hkRunThreadsOver(6, dhThread, args, go);
	for (auto &a : args)
		EXPECT_EQ(a.mismatches, 0);
	CloseHandle(go);
}
