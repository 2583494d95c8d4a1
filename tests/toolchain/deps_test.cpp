// Every third-party library is found, links and answers one call.
#include "hk_test.h"

#include <string.h>
#include <zlib.h>
// Runs each library briefly on small fixed inputs, so that one that is missing, mislinked or
// wrongly configured fails in its own test. The tests share no state and can run in any order.
// ClearSilver is reached through a plain C function, and PCRE2 needs its unit width defined before
// its header.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <png.h>
#include <unicode/unorm2.h>
#include <unicode/uversion.h>
#include <Zydis/Zydis.h>
#include <cryptopp/sha.h>
#include <cryptopp/hex.h>
#include <stdio.h>
// Windows headers can define boolean as well; the rename lets jpeglib.h declare its own type
// without a clash.
#define boolean jpeg_boolean
#include <jpeglib.h>
#undef boolean

extern "C" int hkTestClearSilverRoundTrip(void);

TEST(Dependencies, ZlibRoundTrip)
{
	const char text[] = "hearthkit hearthkit hearthkit";
	Bytef packed[128], back[128];
	// Both lengths go in as capacities and come back as byte counts. The text is packed with its
	// NUL, 30 bytes in all, so the unpacked buffer is again a C string.
	uLongf packedLen = sizeof(packed), backLen = sizeof(back);
	ASSERT_EQ(compress(packed, &packedLen, (const Bytef *)text, sizeof(text)), Z_OK);
	ASSERT_EQ(uncompress(back, &backLen, packed, packedLen), Z_OK);
	EXPECT_EQ(backLen, sizeof(text));
	EXPECT_STREQ((const char *)back, text);
}

TEST(Dependencies, Pcre2Matches)
{
	int err;
	PCRE2_SIZE off;
	pcre2_code *re = pcre2_compile((PCRE2_SPTR) "ab+c", PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
	ASSERT_NE(re, nullptr);
	pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
	// The match starts after "xx", hence offset 2 below; without capture groups a success returns
	// 1.
	EXPECT_GT(pcre2_match(re, (PCRE2_SPTR) "xxabbbc", 7, 0, 0, md, nullptr), 0);
	EXPECT_EQ(pcre2_get_ovector_pointer(md)[0], 2u);
	pcre2_match_data_free(md);
	pcre2_code_free(re);
}

TEST(Dependencies, CryptoppSha256)
{
	std::string digest;
	CryptoPP::SHA256 sha;
	// The true argument pumps the whole input inside the constructor, so digest is complete on the
	// next statement. Each filter owns the one attached to it.
	CryptoPP::StringSource ss("abc", true,
		new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
	EXPECT_EQ(digest, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Dependencies, IcuNormalizesToNfc)
{
	UErrorCode status = U_ZERO_ERROR;
	const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
	ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
	const UChar decomposed[] = {'e', 0x0301, 0};
	UChar out[8];
	int32_t n = unorm2_normalize(nfc, decomposed, -1, out, 8, &status);
	ASSERT_TRUE(U_SUCCESS(status));
	ASSERT_EQ(n, 1);
	EXPECT_EQ(out[0], 0x00e9);
}

TEST(Dependencies, ZydisDecodes)
{
	ZydisDecoder decoder;
	ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
	const unsigned char code[] = {0x55, 0x8b, 0xec}; // push ebp; mov ebp, esp
	ZydisDecodedInstruction insn;
	ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
	ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code, sizeof(code), &insn, ops)));
	EXPECT_EQ(insn.mnemonic, ZYDIS_MNEMONIC_PUSH);
	EXPECT_EQ(insn.length, 1);
}

TEST(Dependencies, LibpngAndLibjpegLink)
{
	EXPECT_GE(png_access_version_number(), 10600u);
	jpeg_compress_struct cinfo;
	jpeg_error_mgr jerr;
	// The error manager must be set before the create call, which reports its failures through it.
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	SUCCEED();
}

TEST(Dependencies, ClearSilverHdf)
{
	EXPECT_EQ(hkTestClearSilverRoundTrip(), 1);
}
