/*
 * Computes texture storage sizes from a table of block layouts, edits 32-bit images in memory, and
 * installs the writers that save heat maps and rendered text. The size functions clamp the format
 * to a table row and round each side up to whole blocks; the mip chain size repeats this while
 * halving the sides. The pixel address helper checks no bounds, so the operations that use it must
 * stay inside the image: fill and bleed cut their rectangle first, the blits test rows and columns
 * as they go, and alpha randomising relies on its caller. The writers are handed over as function
 * pointers by the start-up function at the end.
 */
#include "ImageUtil.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "EventCountingHeatMap.h"
#include "WritePNG.h"
#include "autorun.h"
#include "jpeg.h"
#include "memtrack.h"
#include "winui.h"
#include "scratchstack.h"
#include "superassert.h"

namespace {

// The part of [at, at + extent) inside [0, limit): false when none is.
bool clip(int *at, int *extent, int limit)
{
	// With at = -3, extent = 10 and limit = 5, lo is 0 and hi is 7, cut to 5, so the result is at
	// 0 with extent 5.
	int lo = *at < 0 ? 0 : *at;
	// The sum is made in 64 bits so that a large position plus extent can't overflow.
	int64_t hi = (int64_t)*at + *extent;
	if (hi > limit)
		hi = limit;
	// This also catches a zero or negative extent. Both values stay as they were when the result
	// is false.
	if (hi <= lo)
		return false;
	*at = lo;
	*extent = (int)(hi - lo);
	return true;
}

inline uint8_t *pixelAt(uint8_t *image, int width, int column, int row)
{
	// The index is computed in size_t, since row * width * 4 can exceed an int in a large image.
	return image + ((size_t)row * (size_t)width + (size_t)column) * 4;
}

inline const uint8_t *pixelAt(const uint8_t *image, int width, int column, int row)
{
	return image + ((size_t)row * (size_t)width + (size_t)column) * 4;
}

} // namespace

// ---- texture formats -------------------------------------------------------------

namespace {

// The format value is the index, so the rows must keep the order of RdrTexFormat. The last row has
// 0 bytes per block, which makes every byte size of an invalid format 0.
const TexFormatBlockInfo kBlocks[14] = {
	{1, 1, 0, 0, 3}, // RTEX_BGR_888
	{1, 1, 0, 0, 4}, // RTEX_BGRA_8888
	{1, 1, 0, 0, 8}, // RTEX_64BPP
	{1, 1, 0, 0, 16}, // RTEX_128BPP
	{1, 1, 0, 0, 1}, // RTEX_8BPP
	{4, 4, 2, 2, 8}, // RTEX_DXT1
	{4, 4, 2, 2, 16}, // RTEX_DXT3
	{4, 4, 2, 2, 16}, // RTEX_DXT5
	{1, 1, 0, 0, 4}, // RTEX_32BPP_B
	{1, 1, 0, 0, 4}, // RTEX_32BPP
	{1, 1, 0, 0, 2}, // RTEX_BGRA_5551
	{1, 1, 0, 0, 1}, // RTEX_A_8
	{1, 1, 0, 0, 4}, // RTEX_RGBA_8888
	{1, 1, 0, 0, 0}, // RTEX_INVALID_FORMAT
};
// 0: not defined.
const int kBitsPerPixel[14] = {24, 32, 64, 128, 0, 4, 8, 8, 0, 32, 16, 8, 0, 0};

// Values below 0 take row 0 and values above 13 take row 13, so a lookup can't leave either table.
int clampFormat(int format)
{
	return format < 0 ? 0 : format > 13 ? 13 : format;
}

} // namespace

const TexFormatBlockInfo *imgFormatBlockInfo(int format)
{
	return &kBlocks[clampFormat(format)];
}

int imgFormatBitsPerPixel(int format)
{
	int bits = kBitsPerPixel[clampFormat(format)];
	if (!bits)
		HK_CHECK(0, "0", NULL);
	return bits;
}

int imgCountLeadingZeros(uint32_t v)
{
	// __builtin_clz is undefined for 0, hence the separate answer.
	return v ? __builtin_clz(v) : 32;
}

int imgLog2Ceil(uint32_t v)
{
	if (!v)
		return -1;
	// Subtracting 1 keeps exact powers of two from rounding up: 8 looks at 7 (29 leading zeros)
	// and gives 3, while 9 looks at 8 (28 leading zeros) and gives 4.
	return v == 1 ? 0 : 32 - imgCountLeadingZeros(v - 1);
}

int imgLevelCount(int width, int height, int depth)
{
	int m = width > height ? width : height;
	if (depth > m)
		m = depth;
	// A largest side of 256 gives 8 + 1 = 9 levels, from 256 down to 1.
	return m <= 0 ? 0 : imgLog2Ceil((uint32_t)m) + 1;
}

uint32_t imgFormatRowSize(int format, int width)
{
	const TexFormatBlockInfo *b = imgFormatBlockInfo(format);
	// Adding block_width - 1 before the shift rounds up to whole blocks: a DXT1 row of 10 pixels
	// is (4 + 10 - 1) >> 2 = 3 blocks, or 24 bytes.
	return ((b->block_width + (uint32_t)width - 1) >> b->block_width_shift) * b->bytes_per_block;
}

uint32_t imgBlockCount(int format, int width, int height)
{
	const TexFormatBlockInfo *b = imgFormatBlockInfo(format);
	return ((b->block_width + (uint32_t)width - 1) >> b->block_width_shift) *
		((b->block_height + (uint32_t)height - 1) >> b->block_height_shift);
}

uint32_t imgMipChainSize(RdrTexType texType, int format, int width, int height, int depth, int levels)
{
	const TexFormatBlockInfo *b = imgFormatBlockInfo(format);
	int all = imgLevelCount(width, height, depth);
	uint32_t faces = 1;
	if (texType == RTEX_1D)
		height = depth = 1;
	else if (texType == RTEX_2D)
		depth = 1;
	else if (texType == RTEX_CUBEMAP) {
		depth = 1;
		faces = 6;
	}
	if (levels <= 0 || levels > all)
		levels = all;
	uint32_t w = (uint32_t)width, h = (uint32_t)height, d = (uint32_t)depth, sum = 0;
	for (int i = 0; i < levels; i++) {
		// Levels smaller than a block still cost a whole one. A full 8x8 DXT1 chain is 32 + 8 + 8
		// + 8 = 56 bytes, and 336 as a cube map.
		sum += ((b->block_width + w - 1) >> b->block_width_shift) * ((b->block_height + h - 1) >> b->block_height_shift) *
			b->bytes_per_block * d;
		// Sides stop at 1, so a long, narrow texture goes on halving its longer side alone.
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
		d = d > 1 ? d / 2 : 1;
	}
	return sum * faces;
}

// ---- 32-bit image operations ------------------------------------------------------------

uint8_t *tgaAlloc(int width, int height)
{
	return (uint8_t *)hkCalloc((size_t)width * (size_t)height, 4);
}

void tgaClear(uint8_t *image, int width, int height)
{
	memset(image, 0, (size_t)width * (size_t)height * 4);
}

void tgaFillRect(uint8_t *image, int tgaWidth, int tgaHeight, int x, int y, int dx, int dy, uint32_t colour)
{
	HK_CHECK(x + dx <= tgaWidth && y + dy <= tgaHeight, "x + dx <= tgaWidth && y + dy <= tgaHeight", NULL);
	if (!clip(&x, &dx, tgaWidth) || !clip(&y, &dy, tgaHeight))
		return;
	// 0x80FF4020 is stored as the bytes FF, 40, 20, 80.
	const uint8_t bytes[4] = {(uint8_t)(colour >> 16), (uint8_t)(colour >> 8), (uint8_t)colour, (uint8_t)(colour >> 24)};
	for (int r = y; r < y + dy; r++)
		for (int c = x; c < x + dx; c++)
			memcpy(pixelAt(image, tgaWidth, c, r), bytes, 4);
}

void tgaBlit(uint8_t *dest, int destWidth, int destHeight, int x, int y, const uint8_t *src, int srcWidth,
	int srcHeight)
{
	HK_CHECK(x + srcWidth <= destWidth && y + srcHeight <= destHeight,
		"x + srcWidth <= destWidth && y + srcHeight <= destHeight", NULL);
	for (int r = 0; r < srcHeight; r++) {
		int dr = y + r;
		if (dr < 0 || dr >= destHeight)
			continue;
		// The first and one-past-last source columns that land inside the destination. With x = -3
		// copying starts at source column 3; with x = 8, a destination 10 wide and a source 5
		// wide, it ends before column 2.
		int c0 = x < 0 ? -x : 0;
		int c1 = destWidth - x < srcWidth ? destWidth - x : srcWidth;
		// The test also keeps a negative difference from becoming a huge size_t count when the
		// source lies wholly to one side.
		if (c1 > c0)
			memcpy(pixelAt(dest, destWidth, x + c0, dr), pixelAt(src, srcWidth, c0, r), (size_t)(c1 - c0) * 4);
	}
}

void tgaBlitTransposed(uint8_t *dest, int destWidth, int destHeight, int x, int y, const uint8_t *src, int srcWidth,
	int srcHeight)
{
	HK_CHECK(x + srcHeight <= destWidth && y + srcWidth <= destHeight,
		"x + srcHeight <= destWidth && y + srcWidth <= destHeight", NULL);
	for (int r = 0; r < srcHeight; r++) {
		// A source row becomes a destination column, which is why the check above compares
		// srcHeight with the destination's width.
		int dc = x + r;
		if (dc < 0 || dc >= destWidth)
			continue;
		for (int c = 0; c < srcWidth; c++) {
			int dr = y + c;
			if (dr >= 0 && dr < destHeight)
				memcpy(pixelAt(dest, destWidth, dc, dr), pixelAt(src, srcWidth, c, r), 4);
		}
	}
}

void tgaCopyAlpha(uint8_t *dest, int width, int height, const uint8_t *src)
{
	const size_t count = (size_t)width * (size_t)height;
	for (size_t i = 0; i < count; i++)
		dest[i * 4 + 3] = src[i * 4];
}

void tgaRandomizeAlpha(uint8_t *image, int tgaWidth, int x, int y, int dx, int dy)
{
	// Nothing is clipped here, so the rectangle must lie inside the image. Each pixel uses one
	// rand() draw in row order, so the outcome depends on the generator's state.
	for (int r = y; r < y + dy; r++)
		for (int c = x; c < x + dx; c++) {
			uint8_t *p = pixelAt(image, tgaWidth, c, r);
			int draw = rand() % 172;
			// The draw of 0..171 becomes a factor of 84/255 to 255/255, and 0.5 rounds to nearest.
			// Alpha 200 with draw 0 becomes 66; draw 171 leaves it at 200.
			float scaled = (float)p[3] * ((float)(draw + 84) * 0.003921569f) + 0.5f;
			p[3] = (uint8_t)floorf(scaled);
		}
}

void tgaBleedColors(uint8_t *image, int tgaWidth, int tgaHeight, int x, int y, int dx, int dy, int passes)
{
	HK_CHECK(0 <= x && x + dx <= tgaWidth, "0 <= x && x + dx <= tgaWidth", NULL);
	HK_CHECK(0 <= y && y + dy <= tgaHeight, "0 <= y && y + dy <= tgaHeight", NULL);
	if (clip(&x, &dx, tgaWidth) && clip(&y, &dy, tgaHeight)) {
		// A pass reads the image and writes to this copy. Filling in place would let a pixel
		// filled in this pass feed the next one, and colour would run further than one ring.
		uint8_t *scratch = (uint8_t *)ScratchAlloc_dbg((uint32_t)((size_t)dx * (size_t)dy * 4), 0, 1, __FILE__, __LINE__);
		static const int kNeighbours[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}}; // above, left, right, below
		for (int pass = 0; pass < passes; pass++) {
			for (int r = 0; r < dy; r++)
				for (int c = 0; c < dx; c++) {
					const uint8_t *p = pixelAt(image, tgaWidth, x + c, y + r);
					uint8_t *out = pixelAt(scratch, dx, c, r);
					memcpy(out, p, 4);
					if (p[3])
						continue;
					int sum[3] = {0, 0, 0}, n = 0;
					for (const auto &d : kNeighbours) {
						int nc = c + d[0], nr = r + d[1];
						// Neighbours outside the rectangle are ignored even when they lie inside
						// the image, so an adjacent atlas tile doesn't leak in.
						if (nc < 0 || nc >= dx || nr < 0 || nr >= dy)
							continue;
						const uint8_t *q = pixelAt(image, tgaWidth, x + nc, y + nr);
						if (!q[3])
							continue;
						for (int k = 0; k < 3; k++)
							sum[k] += q[k];
						n++;
					}
					if (n) {
						for (int k = 0; k < 3; k++)
							out[k] = (uint8_t)(sum[k] / n);
						// Alpha 1 marks a filled pixel: the next pass accepts it as a source, and
						// the loop at the end turns it back into 0.
						out[3] = 1;
					}
				}
			for (int r = 0; r < dy; r++)
				memcpy(pixelAt(image, tgaWidth, x, y + r), pixelAt(scratch, dx, 0, r), (size_t)dx * 4);
		}
		ScratchFree(scratch);
	}
	// This covers the whole image, not just the rectangle, and runs even when the rectangle was
	// empty. Pixels that had alpha 1 beforehand lose it too.
	const size_t count = (size_t)tgaWidth * (size_t)tgaHeight;
	for (size_t i = 0; i < count; i++)
		if (image[i * 4 + 3] == 1)
			image[i * 4 + 3] = 0;
}

void tgaResample(uint8_t *dest, int destWidth, int destHeight, const uint8_t *src, int srcWidth, int srcHeight,
	int bilinear)
{
	if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
		return;
	for (int i = 0; i < destHeight; i++)
		for (int j = 0; j < destWidth; j++) {
			uint8_t *out = pixelAt(dest, destWidth, j, i);
			if (!bilinear) {
				// The centre of the destination pixel is mapped to the source: going from 8
				// columns to 4, column 1 reads source column (int)(1.5 * 8 / 4) = 3.
				int row = (int)((i + 0.5) * srcHeight / destHeight);
				int column = (int)((j + 0.5) * srcWidth / destWidth);
				if (row > srcHeight - 1)
					row = srcHeight - 1;
				if (column > srcWidth - 1)
					column = srcWidth - 1;
				memcpy(out, pixelAt(src, srcWidth, column, row), 4);
				continue;
			}
			// Subtracting 0.5 turns the mapped centre into a position between source pixel
			// centres. From 2 columns to 4, column 1 gives 0.25, a mix of 3/4 of column 0 and 1/4
			// of column 1.
			double sy = (i + 0.5) * srcHeight / destHeight - 0.5;
			double sx = (j + 0.5) * srcWidth / destWidth - 0.5;
			int r0 = (int)sy, c0 = (int)sx;
			// Beyond the first or last pixel centre both samples are the same pixel, so the
			// weights still add up to 1 and nothing outside the source is read.
			int r1 = sy < 0 || sy >= srcHeight - 1 ? r0 : r0 + 1;
			int c1 = sx < 0 || sx >= srcWidth - 1 ? c0 : c0 + 1;
			double fy = fabs(sy) - trunc(sy), fx = fabs(sx) - trunc(sx);
			const uint8_t *p00 = pixelAt(src, srcWidth, c0, r0), *p01 = pixelAt(src, srcWidth, c1, r0);
			const uint8_t *p10 = pixelAt(src, srcWidth, c0, r1), *p11 = pixelAt(src, srcWidth, c1, r1);
			for (int k = 0; k < 4; k++)
				out[k] = (uint8_t)trunc(p00[k] * (1 - fy) * (1 - fx) + p01[k] * (1 - fy) * fx + p10[k] * fy * (1 - fx) +
					p11[k] * fy * fx);
		}
}

// ---- heat-map images ----------------------------------------------------------------------

namespace {

// A JPEG of quality 95 for a name ending in ".jpg", else a PNG.
int writeHeatMapImage(const char *fileName, const uint8_t *rgba, int width, int height)
{
	if (!fileName)
		return 0;
	size_t n = strlen(fileName);
	// The comparison is case-sensitive, so a name ending in ".JPG" is written as a PNG.
	if (n >= 4 && !strcmp(fileName + n - 4, ".jpg")) {
		jpegWriteRGB(fileName, rgba, 4, width, height, 95);
		return 1;
	}
	return pngWriteFile(rgba, width, height, width, 4, fileName, 0, 0, 0);
}

} // namespace

// Start-up (step 5): heat maps and rendered texts write their images through
// this library.
// Text rendered as a JPEG by the window layer, too.
static int writeTextJpeg(const char *path, const uint8_t *pixels, int channels, int width, int height, int quality)
{
	jpegWriteRGB(path, pixels, channels, width, height, quality);
	return 1;
}

void imgInstallHeatMapWriter(void)
{
	heatMapSetImageWriter(writeHeatMapImage);
	winSetJpegWriter(writeTextJpeg);
}
AUTO_RUN(imgInstallHeatMapWriter);
