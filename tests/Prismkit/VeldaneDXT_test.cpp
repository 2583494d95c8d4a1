// DXT blocks: the encoder's exact blocks for the cases that fix its rules
// (one colour, all transparent, mixed alpha, edge blocks, alpha endpoints),
// decoding of each block kind, DDS formats and whole DDS files; a random
// round trip stays near its pixels.
#include "hk_test.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VeldaneDXT.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "memref.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes solid(int n, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
	Bytes p((size_t)n * 4);
	for (int i = 0; i < n; i++) {
		p[(size_t)i * 4] = b;
		p[(size_t)i * 4 + 1] = g;
		p[(size_t)i * 4 + 2] = r;
		p[(size_t)i * 4 + 3] = a;
	}
	return p;
}

uint16_t word(const uint8_t *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t u32(const uint8_t *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

Bytes dds(int width, int height, uint32_t flags, const char *fourcc, uint32_t bits, uint32_t alphaMask,
	const Bytes &data)
{
	Bytes f(128, 0);
	memcpy(f.data(), "DDS ", 4);
	uint8_t *d = f.data() + 4;
	auto put = [&](int at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			d[at + i] = (uint8_t)(v >> (8 * i));
	};
	put(0, 124);
	put(8, (uint32_t)height);
	put(12, (uint32_t)width);
	put(72, 32);
	put(76, flags);
	if (fourcc)
		memcpy(d + 80, fourcc, 4);
	put(84, bits);
	put(100, alphaMask);
	f.insert(f.end(), data.begin(), data.end());
	return f;
}

} // namespace

TEST(VeldaneDXT, EncoderBlocks)
{
	uint8_t block[16];
	// One opaque colour: c0 = c1, every index 0; decodes to the colour quantised.
	Bytes one = solid(16, 0x40, 0x80, 0xC0, 255);
	EXPECT_EQ(dxtcompress_block_dxt1_intel(block, one.data(), 16, 4, 4, RTEX_BGRA_8888), block + 8);
	uint16_t q = (uint16_t)(((0xC0 >> 3) << 11) | ((0x80 >> 2) << 5) | (0x40 >> 3));
	EXPECT_EQ(word(block), q);
	EXPECT_EQ(word(block + 2), q);
	EXPECT_EQ(u32(block + 4), 0u);
	uint8_t out[64];
	dxtDecompressBlock(RTEX_DXT1, block, out, 16);
	// c0 = c1 decodes in three-colour mode; index 0 is the colour.
	EXPECT_EQ(out[0], (0x40 >> 3) * 255 / 31);
	EXPECT_EQ(out[1], (0x80 >> 2) * 255 / 63);
	EXPECT_EQ(out[2], (0xC0 >> 3) * 255 / 31);
	EXPECT_EQ(out[3], 255);
	// Every alpha below 127: exactly 00 00 FF FF FF FF FF FF.
	Bytes clear = solid(16, 9, 9, 9, 126);
	dxtcompress_block_dxt1_intel(block, clear.data(), 16, 4, 4, RTEX_BGRA_8888);
	const uint8_t transparent[8] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(memcmp(block, transparent, 8), 0);
	// Mixed alpha: c0 <= c1 and the transparent pixels carry index 3.
	Bytes mixed = solid(16, 200, 200, 200, 255);
	for (int i = 0; i < 16; i += 2)
		mixed[(size_t)i * 4 + 3] = 0;
	mixed[4] = 10; // pixel 1, opaque and dark
	dxtcompress_block_dxt1_intel(block, mixed.data(), 16, 4, 4, RTEX_BGRA_8888);
	EXPECT_LE(word(block), word(block + 2));
	for (int i = 0; i < 16; i += 2)
		EXPECT_EQ((u32(block + 4) >> (2 * i)) & 3, 3u) << i;
	dxtDecompressBlock(RTEX_DXT1, block, out, 16);
	EXPECT_EQ(out[3], 0) << "index 3 decodes to transparent black";
	EXPECT_EQ(out[0], 0);
	// RGBA input: the first and third bytes are exchanged as read.
	Bytes rgba = solid(16, 0xC0, 0x80, 0x40, 255);
	dxtcompress_block_dxt1_intel(block, rgba.data(), 16, 4, 4, RTEX_RGBA_8888);
	EXPECT_EQ(word(block), q);

	// DXT5 alpha endpoints: all 255 gives 255/0 and indices 0; all 128 gives 129/128.
	EXPECT_EQ(dxtcompress_block_dxt5_intel(block, one.data(), 16, 4, 4, RTEX_BGRA_8888), block + 16);
	EXPECT_EQ(block[0], 255);
	EXPECT_EQ(block[1], 0);
	for (int i = 2; i < 8; i++)
		EXPECT_EQ(block[i], 0) << i;
	Bytes half = solid(16, 1, 2, 3, 128);
	dxtcompress_block_dxt5_intel(block, half.data(), 16, 4, 4, RTEX_BGRA_8888);
	EXPECT_EQ(block[0], 129);
	EXPECT_EQ(block[1], 128);
	dxtDecompressBlock(RTEX_DXT5, block, out, 16);
	EXPECT_EQ(out[3], 128) << "the minimum is index 1";
	// Alpha ramp: the pixel at the maximum gets index 0, at the minimum index 1.
	Bytes ramp = solid(16, 50, 50, 50, 0);
	for (int i = 0; i < 16; i++)
		ramp[(size_t)i * 4 + 3] = (uint8_t)(i * 16);
	dxtcompress_block_dxt5_intel(block, ramp.data(), 16, 4, 4, RTEX_BGRA_8888);
	uint64_t bits = 0;
	for (int i = 0; i < 6; i++)
		bits |= (uint64_t)block[2 + i] << (8 * i);
	EXPECT_EQ(block[0], 240);
	EXPECT_EQ(block[1], 0);
	EXPECT_EQ((bits >> (3 * 15)) & 7, 0u);
	EXPECT_EQ(bits & 7, 1u);
	dxtDecompressBlock(RTEX_DXT5, block, out, 16);
	for (int i = 0; i < 16; i++)
		EXPECT_LE(abs(out[i * 4 + 3] - i * 16), 18) << i;
}

TEST(VeldaneDXT, EdgeBlocksImagesAndDecoding)
{
	// A 3x2 image: the fourth column repeats the third, the last two rows the second.
	Bytes small = solid(6, 0, 0, 0, 255);
	small[2 * 4 + 2] = 255; // pixel (2, 0) red
	small[5 * 4 + 1] = 255; // pixel (2, 1) green
	uint8_t dxt[16];
	EXPECT_EQ(dxtCompressImageDXT5(small.data(), dxt, 3, 2, RTEX_BGRA_8888), dxt + 16);
	uint8_t out[64];
	dxtDecompressBlock(RTEX_DXT5, dxt, out, 16);
	auto px = [&](int x, int y) { return out + (y * 4 + x) * 4; };
	EXPECT_EQ(memcmp(px(3, 0), px(2, 0), 4), 0);
	EXPECT_EQ(memcmp(px(2, 3), px(2, 1), 4), 0);
	EXPECT_EQ(memcmp(px(0, 2), px(0, 1), 4), 0);
	EXPECT_GT(px(2, 0)[2], 200);
	EXPECT_GT(px(2, 1)[1], 200);
	// A block whose first column differs keeps that column.
	Bytes col = solid(16, 20, 20, 20, 255);
	for (int y = 0; y < 4; y++)
		col[(size_t)(y * 4) * 4] = 250;
	dxtCompressImageDXT1(col.data(), dxt, 4, 4, RTEX_BGRA_8888);
	dxtDecompressBlock(RTEX_DXT1, dxt, out, 16);
	for (int y = 0; y < 4; y++) {
		EXPECT_GT(px(0, y)[0], 200);
		EXPECT_LT(px(1, y)[0], 40);
	}
	EXPECT_EQ(dxtCompressImageDXT1(col.data(), dxt, 0, 4, RTEX_BGRA_8888), dxt);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(dxtCompressImage(col.data(), dxt, 4, 4, RTEX_BGRA_8888, RTEX_DXT3), nullptr);
		EXPECT_TRUE(rec.raised("!\"Unsupported DXT compression format\""));
	}
	// DXT3: explicit alpha times 17.
	uint8_t b3[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0, 0xF8, 0, 0, 0, 0, 0, 0};
	dxtDecompressBlock(RTEX_DXT3, b3, out, 16);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(out[i * 4 + 3], i * 17);
	EXPECT_EQ(out[2], 255) << "c0 red";
	// DXT5 with a0 = a1: the six-value palette, 0 and 255 at indices 6 and 7.
	uint8_t b5[16] = {90, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	uint64_t idx = 6ull | (7ull << 3);
	for (int i = 0; i < 6; i++)
		b5[2 + i] = (uint8_t)(idx >> (8 * i));
	dxtDecompressBlock(RTEX_DXT5, b5, out, 16);
	EXPECT_EQ(out[3], 0);
	EXPECT_EQ(out[7], 255);
	EXPECT_EQ(out[11], 90);

	// Random images round-trip within a DXT error.
	srand(11);
	Bytes image((size_t)8 * 8 * 4);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 8; x++)
			for (int k = 0; k < 3; k++)
				image[(size_t)(y * 8 + x) * 4 + k] = (uint8_t)(x * 12 + y * 6 + k * 20 + rand() % 8);
	for (size_t i = 3; i < image.size(); i += 4)
		image[i] = 255;
	Bytes blocks(4 * 16), back(image.size());
	dxtCompressImageDXT5(image.data(), blocks.data(), 8, 8, RTEX_BGRA_8888);
	dxtDecompressImage(blocks.data(), back.data(), 8, 8, RTEX_DXT5);
	for (size_t i = 0; i < image.size(); i++)
		EXPECT_LE(abs(back[i] - image[i]), 24) << i;
}

TEST(VeldaneDXT, MaskedSolidAndDdsFiles)
{
	uint32_t mask[2] = {0x0000000Fu, 0}; // the first four pixels of row 0
	Bytes out(8 * 4 / 2);
	dxtMakeMaskedSolidDXT1(mask, 8, 4, 0x00FF8040u, out.data(), (int)out.size());
	EXPECT_EQ(word(out.data()), 0);
	uint16_t colour = (uint16_t)(((0x40 >> 3) << 11) | ((0x80 >> 2) << 5) | (0xFF >> 3));
	EXPECT_EQ(word(out.data() + 2), colour);
	EXPECT_EQ(u32(out.data() + 4), 0x555555FFu) << "row 0 of the first block transparent";
	EXPECT_EQ(u32(out.data() + 12), 0x55555555u);
	{
		HkAssertRecorder rec;
		Bytes small(4);
		dxtMakeMaskedSolidDXT1(mask, 8, 4, 0, small.data(), 4);
		EXPECT_TRUE(rec.raised("data_out_size == width*height/2"));
	}

	// Formats of DDS descriptions.
	struct {
		uint32_t flags;
		const char *fourcc;
		uint32_t bits, alpha;
		int want;
	} formats[] = {{4, "DXT1", 0, 0, RTEX_DXT1}, {4, "DXT3", 0, 0, RTEX_DXT3}, {4, "DXT5", 0, 0, RTEX_DXT5},
		{0x41, nullptr, 32, 0xFF000000u, RTEX_BGRA_8888}, {0x40, nullptr, 24, 0, RTEX_BGR_888},
		{0x41, nullptr, 16, 0x8000, RTEX_BGRA_5551}, {0x02, nullptr, 8, 0xFF, RTEX_A_8}};
	for (const auto &f : formats) {
		Bytes file = dds(4, 4, f.flags, f.fourcc, f.bits, f.alpha, {});
		EXPECT_EQ(ddsGetTexFormat(file.data() + 4), f.want);
	}
	HkAssertRecorder rec;
	Bytes odd = dds(4, 4, 0x41, nullptr, 24, 0, {});
	EXPECT_EQ(ddsGetTexFormat(odd.data() + 4), -1);
	EXPECT_TRUE(rec.raised("0", "Cannot determine texture compression type"));

	// A DXT1 file of 6x5 decodes at 8x8; a BGR file is copied as it is.
	Bytes one = solid(16, 0x40, 0x80, 0xC0, 255), blocks;
	uint8_t blk[8];
	dxtcompress_block_dxt1_intel(blk, one.data(), 16, 4, 4, RTEX_BGRA_8888);
	for (int i = 0; i < 4; i++)
		blocks.insert(blocks.end(), blk, blk + 8);
	Bytes file = dds(6, 5, 4, "DXT1", 0, 0, blocks);
	int w = 0, h = 0, bpp = 0, size = 0;
	uint8_t *pixels = dxtChunkDecompress(&w, &h, &bpp, &size, file.data());
	ASSERT_NE(pixels, nullptr);
	EXPECT_EQ(w, 8);
	EXPECT_EQ(h, 8);
	EXPECT_EQ(bpp, 4);
	EXPECT_EQ(size, 256);
	EXPECT_EQ(pixels[255], 255);
	memrefDecrement(pixels);
	Bytes rgb = {1, 2, 3, 4, 5, 6};
	Bytes bgr = dds(2, 1, 0x40, nullptr, 24, 0, rgb);
	pixels = dxtChunkDecompress(&w, &h, &bpp, &size, bgr.data());
	ASSERT_NE(pixels, nullptr);
	EXPECT_EQ(w, 2);
	EXPECT_EQ(bpp, 3);
	EXPECT_EQ(size, 6);
	EXPECT_EQ(memcmp(pixels, rgb.data(), 6), 0);
	memrefDecrement(pixels);
	// No magic, and the unsupported 5551 form.
	Bytes bad = bgr;
	bad[0] = 'X';
	EXPECT_EQ(dxtChunkDecompress(&w, &h, &bpp, &size, bad.data()), nullptr);
	EXPECT_TRUE(rec.raised("0", "Bad header data on DXT chunk!"));
	Bytes f5551 = dds(1, 1, 0x41, nullptr, 16, 0x8000, {0, 0});
	EXPECT_EQ(dxtChunkDecompress(&w, &h, &bpp, &size, f5551.data()), nullptr);
	EXPECT_TRUE(rec.raised("tex_format != RTEX_BGRA_5551"));
}
