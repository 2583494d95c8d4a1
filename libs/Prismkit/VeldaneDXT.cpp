/*
 * Compresses 32-bit images to DXT1 and DXT5, builds one-colour DXT1 images from a bit mask, and
 * turns DXT blocks and DDS chunks back into pixels. The image walk goes through 4x4 tiles row by
 * row, and each block encoder returns the position where the next one writes. An encoder gathers
 * its tile as blue, green, red, alpha, takes the two colours farthest apart as end points, and
 * picks for each pixel the nearest colour of the resulting palette. In DXT1 the order of the two
 * end points selects the palette mode, so they are sorted before the indices are computed. A DDS
 * chunk is identified from its header, then decoded or copied into a new MemRef block.
 */
#include "VeldaneDXT.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "memref.h"
#include "superassert.h"
#include "timing.h"

AUTO_MEMBUDGET("Textures:Misc");

namespace {

struct Block {
	uint8_t px[16][4]; // blue, green, red, alpha
};

// Pixel (x, y) of the block is the source pixel (min(x, w-1), min(y, h-1)).
void gather(Block *b, const uint8_t *src, int pitch, int w, int h, int srcFormat)
{
	const bool swap = srcFormat == RTEX_RGBA_8888;
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++) {
			// Repeating the last valid row and column fills an edge tile without adding new
			// colours: with w = 2, columns 2 and 3 copy column 1. Both w and h must be at least 1.
			const uint8_t *s = src + (size_t)(y < h ? y : h - 1) * (size_t)pitch + (size_t)(x < w ? x : w - 1) * 4;
			uint8_t *d = b->px[y * 4 + x];
			d[0] = swap ? s[2] : s[0];
			d[1] = s[1];
			d[2] = swap ? s[0] : s[2];
			d[3] = s[3];
		}
}

uint16_t quantise(const uint8_t *p)
{
	// Low bits are dropped, not rounded: red 255, green 128, blue 0 becomes 31, 32, 0, which is
	// 0xFC00.
	return (uint16_t)(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
}

// A 5-6-5 word back to 8-bit channels by bit replication (blue, green, red).
void expand(uint16_t w, int *c)
{
	int r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
	// Copying the top bits into the low ones makes the range reach both ends: 31 becomes 248 | 7 =
	// 255, and 0 stays 0.
	c[0] = (b << 3) | (b >> 2);
	c[1] = (g << 2) | (g >> 4);
	c[2] = (r << 3) | (r >> 2);
}

int distance(const uint8_t *p, const int *c)
{
	return abs(p[0] - c[0]) + abs(p[1] - c[1]) + abs(p[2] - c[2]);
}

// The first ordered pair (i <= j) with the strictly largest squared
// distance over blue, green, red, among the pixels with use[i].
void farthestPair(const Block *b, const bool *use, int *a, int *bIndex)
{
	// Starting below 0 lets the pair (i, i) with distance 0 win, so a block of one colour or with
	// one usable pixel still yields a valid pair. With no usable pixel both results are 0.
	int best = -1;
	*a = *bIndex = 0;
	for (int i = 0; i < 16; i++) {
		if (!use[i])
			continue;
		for (int j = i; j < 16; j++) {
			if (!use[j])
				continue;
			int d = 0;
			for (int k = 0; k < 3; k++) {
				int diff = b->px[i][k] - b->px[j][k];
				d += diff * diff;
			}
			if (d > best) {
				best = d;
				*a = i;
				*bIndex = j;
			}
		}
	}
}

void putWord(uint8_t *d, uint16_t w)
{
	// Low byte first, whatever the byte order of the machine.
	d[0] = (uint8_t)w;
	d[1] = (uint8_t)(w >> 8);
}

void putU32(uint8_t *d, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		d[i] = (uint8_t)(v >> (8 * i));
}

uint32_t fourColourIndices(const Block *b, uint16_t c0, uint16_t c1)
{
	int p[4][3];
	expand(c0, p[0]);
	expand(c1, p[1]);
	for (int k = 0; k < 3; k++) {
		// Entries 2 and 3 lie one third and two thirds of the way from c0 to c1, matching what
		// these indices mean in the four-colour mode.
		p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
		p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
	}
	uint32_t bits = 0;
	for (int i = 15; i >= 0; i--) {
		const uint8_t *px = b->px[i];
		int d0 = distance(px, p[0]), d1 = distance(px, p[1]), d2 = distance(px, p[2]), d3 = distance(px, p[3]);
		// The high bit is set when an in-between colour beats both end points; the low bit when
		// entry 3 beats entries 0 and 2. A pixel equal to c1, with distances 90, 0, 60, 30, gets 0
		// and 1, so index 1. One equal to entry 3, with 60, 30, 30, 0, gets 3. If all distances
		// tie, the index is 0.
		uint32_t index = 2u * (((d1 > d2) && (d0 > d2)) || ((d0 > d3) && (d1 > d3))) + ((d0 > d3) && (d2 > d3));
		// Two bits per pixel, with pixel 0 in the lowest bits.
		bits |= index << (2 * i);
	}
	return bits;
}

uint32_t threeColourIndices(const Block *b, uint16_t c0, uint16_t c1, const bool *opaque)
{
	int p0[3], p1[3], m[3];
	expand(c0, p0);
	expand(c1, p1);
	for (int k = 0; k < 3; k++)
		m[k] = (p0[k] + p1[k]) / 2;
	uint32_t bits = 0;
	for (int i = 15; i >= 0; i--) {
		uint32_t index;
		if (!opaque[i]) {
			// Index 3 means transparent in the three-colour mode, so no opaque pixel may receive
			// it.
			index = 3;
		} else {
			const uint8_t *px = b->px[i];
			int d0 = distance(px, p0), d1 = distance(px, p1), dm = distance(px, m);
			// The midpoint must be strictly nearer than both end points; a tie goes to an end
			// point.
			if (dm < d0 && dm < d1)
				index = 2;
			else if (d1 <= dm && d1 < d0)
				index = 1;
			else
				index = 0;
		}
		bits |= index << (2 * i);
	}
	return bits;
}

} // namespace

uint8_t *dxtcompress_block_dxt1_intel(uint8_t *dest, const uint8_t *src, int pitch, int validWidth, int validHeight,
	int srcFormat)
{
	PERFINFO_AUTO_START("dxtcompress_block_dxt1_intel");
	uint8_t *const start = dest;
	Block b;
	gather(&b, src, pitch, validWidth, validHeight, srcFormat);
	bool opaque[16];
	bool anyOpaque = false, anyTransparent = false;
	for (int i = 0; i < 16; i++) {
		// DXT1 can only store a pixel as opaque or transparent; alpha 127 and above counts as
		// opaque.
		opaque[i] = b.px[i][3] >= 127;
		anyOpaque |= opaque[i];
		anyTransparent |= !opaque[i];
	}
	if (!anyOpaque) {
		// The first word being the smaller selects the three-colour mode, where an index of 3 for
		// all 16 pixels makes the block fully transparent.
		putWord(dest, 0x0000);
		putWord(dest + 2, 0xFFFF);
		putU32(dest + 4, 0xFFFFFFFFu);
		dest += 8;
	} else {
		int a, c;
		// Only opaque pixels compete, so the hidden colour of a transparent pixel can't stretch
		// the palette.
		farthestPair(&b, opaque, &a, &c);
		uint16_t qa = quantise(b.px[a]), qb = quantise(b.px[c]);
		uint16_t c0, c1;
		uint32_t bits;
		if (anyTransparent) {
			// The smaller word goes first, because a decoder offers the transparent index only
			// when c0 <= c1.
			c0 = qa < qb ? qa : qb;
			c1 = qa < qb ? qb : qa;
			bits = threeColourIndices(&b, c0, c1, opaque);
		} else {
			// The larger word goes first to select the four-colour mode. If both are equal, a
			// decoder uses the three-colour mode, but then all palette distances tie and every
			// index is 0, so no pixel turns transparent.
			c0 = qa > qb ? qa : qb;
			c1 = qa > qb ? qb : qa;
			bits = fourColourIndices(&b, c0, c1);
		}
		putWord(dest, c0);
		putWord(dest + 2, c1);
		putU32(dest + 4, bits);
		dest += 8;
	}
	HK_CHECK(dest == start + 8, "dest == _dest + (64/8)", NULL);
	PERFINFO_AUTO_STOP();
	return dest;
}

uint8_t *dxtcompress_block_dxt5_intel(uint8_t *dest, const uint8_t *src, int pitch, int validWidth, int validHeight,
	int srcFormat)
{
	PERFINFO_AUTO_START("dxtcompress_block_dxt5_intel");
	uint8_t *const start = dest;
	Block b;
	gather(&b, src, pitch, validWidth, validHeight, srcFormat);
	bool all[16];
	int minAlpha = 255, maxAlpha = 0;
	for (int i = 0; i < 16; i++) {
		// Every pixel may become a colour end point here, even one with alpha 0, unlike in DXT1.
		all[i] = true;
		if (b.px[i][3] < minAlpha)
			minAlpha = b.px[i][3];
		if (b.px[i][3] > maxAlpha)
			maxAlpha = b.px[i][3];
	}
	int a, c;
	farthestPair(&b, all, &a, &c);
	// True when all alphas are 255 or all are 0; the full range then holds either value exactly as
	// an end point. It also leaves 1..254 for the equal case below, so adding 1 can't pass 255.
	if (minAlpha == 255 || maxAlpha == 0) {
		minAlpha = 0;
		maxAlpha = 255;
	} else if (minAlpha == maxAlpha) {
		maxAlpha = minAlpha + 1;
	}
	HK_CHECK(maxAlpha > minAlpha, "maxAlpha > minAlpha", NULL);
	// The larger alpha goes first, which selects the mode with six in-between values on decoding.
	dest[0] = (uint8_t)maxAlpha;
	dest[1] = (uint8_t)minAlpha;
	// Half of one of the seven steps. Added to each palette value except the largest, it puts the
	// thresholds about midway between neighbours.
	const int mid = (maxAlpha - minAlpha) / 14;
	int t[8];
	t[1] = minAlpha + mid;
	for (int k = 2; k <= 7; k++)
		t[k] = ((8 - k) * maxAlpha + (k - 1) * minAlpha) / 7 + mid;
	uint64_t alphaBits = 0;
	for (int i = 0; i < 16; i++) {
		// s counts the thresholds at or above the alpha. For the range 0..255 they are 18, 236,
		// 200, 163, 127, 90 and 54. Alpha 128 lies under three of them, so s = 3 and the index is
		// 4, which decodes to 146.
		int s = 0;
		for (int k = 1; k <= 7; k++)
			s += b.px[i][3] <= t[k];
		uint64_t index = (uint64_t)((s + 1) % 8);
		// The count gives 1 for the largest alpha and 0 for the smallest, but the block stores the
		// largest as entry 0, so these two are swapped.
		if (index < 2)
			index ^= 1;
		alphaBits |= index << (3 * i);
	}
	// Sixteen 3-bit indices fill 48 bits, written as six bytes, lowest first.
	for (int i = 0; i < 6; i++)
		dest[2 + i] = (uint8_t)(alphaBits >> (8 * i));
	uint16_t qa = quantise(b.px[a]), qb = quantise(b.px[c]);
	uint16_t c0 = qa > qb ? qa : qb, c1 = qa > qb ? qb : qa;
	putWord(dest + 8, c0);
	putWord(dest + 10, c1);
	putU32(dest + 12, fourColourIndices(&b, c0, c1));
	dest += 16;
	HK_CHECK(dest == start + 16, "dest == _dest + (128/8)", NULL);
	PERFINFO_AUTO_STOP();
	return dest;
}

namespace {

typedef uint8_t *(*BlockEncoder)(uint8_t *, const uint8_t *, int, int, int, int);

// dest must hold one block for each started 4x4 tile: a 10x6 image has 3 * 2 = 6 blocks, 48 bytes
// in DXT1 or 96 in DXT5. An empty image writes nothing and returns dest unchanged.
uint8_t *compressImage(BlockEncoder encode, const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat)
{
	if (width <= 0 || height <= 0)
		return dest;
	const int pitch = width * 4;
	for (int by = 0; by < height; by += 4)
		for (int bx = 0; bx < width; bx += 4) {
			int w = width - bx < 4 ? width - bx : 4, h = height - by < 4 ? height - by : 4;
			dest = encode(dest, src + (size_t)by * (size_t)pitch + (size_t)bx * 4, pitch, w, h, srcFormat);
		}
	return dest;
}

} // namespace

uint8_t *dxtCompressImageDXT1(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat)
{
	return compressImage(dxtcompress_block_dxt1_intel, src, dest, width, height, srcFormat);
}

uint8_t *dxtCompressImageDXT5(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat)
{
	return compressImage(dxtcompress_block_dxt5_intel, src, dest, width, height, srcFormat);
}

uint8_t *dxtCompressImage(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat, int destFormat)
{
	// DXT3 can be decoded below but not produced here; an unsupported pair is reported and returns
	// null with dest untouched.
	const bool input = srcFormat == RTEX_BGRA_8888 || srcFormat == RTEX_RGBA_8888;
	if (input && destFormat == RTEX_DXT1)
		return dxtCompressImageDXT1(src, dest, width, height, srcFormat);
	if (input && destFormat == RTEX_DXT5)
		return dxtCompressImageDXT5(src, dest, width, height, srcFormat);
	HK_CHECK(0, "!\"Unsupported DXT compression format\"", NULL);
	return NULL;
}

void dxtMakeMaskedSolidDXT1(const uint32_t *mask, int width, int height, uint32_t colour, uint8_t *dest, int destSize)
{
	bool ok = HK_CHECK(width % 4 == 0, "width % 4 == 0", NULL);
	// The check stands before "&& ok" so that it still runs and reports when an earlier one has
	// failed.
	ok = HK_CHECK(height % 4 == 0, "height % 4 == 0", NULL) && ok;
	ok = HK_CHECK(destSize == width * height / 2, "data_out_size == width*height/2", NULL) && ok;
	if (!ok || width <= 0 || height <= 0)
		return; // a block written past a smaller buffer would land outside it
	const uint8_t rgb[4] = {(uint8_t)(colour >> 16), (uint8_t)(colour >> 8), (uint8_t)colour, 255};
	const uint16_t word = quantise(rgb);
	uint8_t *d = dest;
	for (int by = 0; by < height; by += 4)
		for (int bx = 0; bx < width; bx += 4) {
			uint32_t bits = 0;
			for (int y = 0; y < 4; y++)
				for (int x = 0; x < 4; x++) {
					// The mask holds one bit per pixel, row by row, lowest bit first. At width 64,
					// pixel (5, 1) is number 69: bit 5 of word 2.
					uint32_t n = (uint32_t)(by + y) * (uint32_t)width + (uint32_t)(bx + x);
					uint32_t transparent = (mask[n / 32] >> (n % 32)) & 1;
					bits |= (transparent ? 3u : 1u) << (2 * (y * 4 + x));
				}
			// Zero is never greater than the colour word, so even a black word stays in the
			// three-colour mode. Index 1 is then the colour and index 3 transparent.
			putWord(d, 0x0000);
			putWord(d + 2, word);
			putU32(d + 4, bits);
			d += 8;
		}
	HK_CHECK(d == dest + destSize, "dest == data_out + data_out_size", NULL);
}

void dxtDecompressBlock(int format, const uint8_t *block, uint8_t *dest, int destPitch)
{
	// DXT3 and DXT5 blocks hold 8 bytes of alpha before the colour part; a DXT1 block is the
	// colour part alone.
	const uint8_t *colour = format == RTEX_DXT1 ? block : block + 8;
	const uint16_t c0 = (uint16_t)(colour[0] | (colour[1] << 8)), c1 = (uint16_t)(colour[2] | (colour[3] << 8));
	int p[4][4]; // blue, green, red, alpha
	for (int e = 0; e < 2; e++) {
		uint16_t w = e ? c1 : c0;
		// Scaling with truncation can differ by one from the bit replication in expand: a 5-bit
		// value of 4 gives 32 here and 33 there.
		p[e][2] = ((w >> 11) & 31) * 255 / 31;
		p[e][1] = ((w >> 5) & 63) * 255 / 63;
		p[e][0] = (w & 31) * 255 / 31;
		p[e][3] = 255;
	}
	// The order of the end points matters in DXT1 only; the other formats use four colours
	// regardless.
	if (format != RTEX_DXT1 || c0 > c1) {
		for (int k = 0; k < 3; k++) {
			p[2][k] = (2 * p[0][k] + p[1][k] + 1) / 3;
			p[3][k] = (p[0][k] + 2 * p[1][k] + 1) / 3;
		}
		p[2][3] = p[3][3] = 255;
	} else {
		for (int k = 0; k < 3; k++)
			p[2][k] = (p[0][k] + p[1][k]) / 2;
		p[2][3] = 255;
		p[3][0] = p[3][1] = p[3][2] = p[3][3] = 0;
	}
	const uint32_t indices = (uint32_t)colour[4] | ((uint32_t)colour[5] << 8) | ((uint32_t)colour[6] << 16) |
		((uint32_t)colour[7] << 24);
	// Left unset for DXT1, whose pixels take their alpha from the palette entry instead.
	int alpha[16];
	if (format == RTEX_DXT3) {
		// Four bits per pixel, low half of the byte first. Multiplying by 17 maps 15 to 255: a
		// byte of 0xF0 gives pixel 0 alpha 0 and pixel 1 alpha 255.
		for (int i = 0; i < 16; i++)
			alpha[i] = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
	} else if (format == RTEX_DXT5) {
		int a[8];
		a[0] = block[0];
		a[1] = block[1];
		if (a[0] > a[1]) {
			for (int k = 2; k <= 7; k++)
				a[k] = ((8 - k) * a[0] + (k - 1) * a[1] + 3) / 7;
		} else {
			for (int k = 2; k <= 5; k++)
				a[k] = ((6 - k) * a[0] + (k - 1) * a[1] + 2) / 5;
			// This mode gives up two in-between values for an exact 0 and 255 alongside the end
			// points.
			a[6] = 0;
			a[7] = 255;
		}
		uint64_t bits = 0;
		for (int i = 0; i < 6; i++)
			bits |= (uint64_t)block[2 + i] << (8 * i);
		for (int i = 0; i < 16; i++)
			alpha[i] = a[(bits >> (3 * i)) & 7];
	}
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++) {
			int i = y * 4 + x;
			const int *c = p[(indices >> (2 * i)) & 3];
			uint8_t *d = dest + (size_t)y * (size_t)destPitch + (size_t)x * 4;
			d[0] = (uint8_t)c[0];
			d[1] = (uint8_t)c[1];
			d[2] = (uint8_t)c[2];
			d[3] = (uint8_t)(format == RTEX_DXT1 ? c[3] : alpha[i]);
		}
}

void dxtDecompressImage(const uint8_t *blocks, uint8_t *dest, int width, int height, int format)
{
	if (width <= 0 || height <= 0)
		return;
	const int blockBytes = format == RTEX_DXT1 ? 8 : 16;
	const int pitch = width * 4;
	// Each block is decoded here first because dxtDecompressBlock writes all 4x4 pixels. Only the
	// part inside the image is copied, so at width 10 the third tile of a row supplies two
	// columns.
	uint8_t tile[4 * 16];
	for (int by = 0; by < height; by += 4)
		for (int bx = 0; bx < width; bx += 4, blocks += blockBytes) {
			dxtDecompressBlock(format, blocks, tile, 16);
			int rows = height - by < 4 ? height - by : 4, cols = width - bx < 4 ? width - bx : 4;
			for (int y = 0; y < rows; y++)
				memcpy(dest + (size_t)(by + y) * (size_t)pitch + (size_t)bx * 4, tile + y * 16, (size_t)cols * 4);
		}
}

namespace {

uint32_t u32At(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

int ddsGetTexFormat(const uint8_t *description)
{
	// Offsets count from the start of the 124-byte description, after the four bytes "DDS ". The
	// four-character code is tested first and decides alone; the uncompressed layouts need their
	// flags and bit count to match.
	const uint8_t *pf = description + 72;
	const uint32_t flags = u32At(pf + 4), bits = u32At(pf + 12), alphaMask = u32At(pf + 28);
	if (!memcmp(pf + 8, "DXT1", 4))
		return RTEX_DXT1;
	if (!memcmp(pf + 8, "DXT3", 4))
		return RTEX_DXT3;
	if (!memcmp(pf + 8, "DXT5", 4))
		return RTEX_DXT5;
	if (flags == 0x41 && bits == 32 && alphaMask == 0xFF000000u)
		return RTEX_BGRA_8888;
	if (flags == 0x40 && bits == 24)
		return RTEX_BGR_888;
	if (flags == 0x41 && bits == 16 && alphaMask == 0x8000)
		return RTEX_BGRA_5551;
	if (flags == 0x02 && bits == 8 && alphaMask == 0xFF)
		return RTEX_A_8;
	HK_CHECK(0, "0", "Cannot determine texture compression type");
	return -1;
}

uint8_t *dxtChunkDecompress(int *widthOut, int *heightOut, int *bytesPerPixelOut, int *sizeOut, const uint8_t *dds)
{
	// No length is passed in, so the caller must supply the 128 header bytes and the complete
	// pixel data of the first level. Later levels are not read.
	if (!dds || memcmp(dds, "DDS ", 4)) {
		HK_CHECK(0, "0", "Bad header data on DXT chunk!");
		return NULL;
	}
	uint8_t description[124];
	memcpy(description, dds + 4, sizeof(description));
	const int height = (int)u32At(description + 8), width = (int)u32At(description + 12);
	const int format = ddsGetTexFormat(description);
	const uint8_t *data = dds + 128;
	if (format == RTEX_DXT1 || format == RTEX_DXT3 || format == RTEX_DXT5) {
		// Compressed images are returned at whole-block size: a 10x6 chunk reports 12x8 and 384
		// bytes. Callers must use the returned sides, not those in the header.
		const int w = (width + 3) & ~3, h = (height + 3) & ~3;
		const int size = w * h * 4;
		// An empty image still gets a block of one byte, so its size of 0 doesn't lead to a
		// zero-byte allocation.
		uint8_t *pixels = (uint8_t *)memrefAlloc((size_t)(size > 0 ? size : 1));
		dxtDecompressImage(data, pixels, w, h, format);
		*widthOut = w;
		*heightOut = h;
		*bytesPerPixelOut = 4;
		*sizeOut = size;
		return pixels;
	}
	if (!HK_CHECK(format != RTEX_BGRA_5551, "tex_format != RTEX_BGRA_5551", NULL))
		return NULL;
	// The output values are written on success only, so after null the caller must not read them.
	if (format < 0)
		return NULL;
	const int bpp = format == RTEX_BGR_888 ? 3 : format == RTEX_A_8 ? 1 : 4;
	const int size = width * height * bpp;
	uint8_t *pixels = (uint8_t *)memrefAlloc((size_t)(size > 0 ? size : 1));
	memcpy(pixels, data, (size_t)(size > 0 ? size : 0));
	*widthOut = width;
	*heightOut = height;
	*bytesPerPixelOut = bpp;
	*sizeOut = size;
	return pixels;
}
