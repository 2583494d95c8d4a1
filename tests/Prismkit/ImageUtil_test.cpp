// 32-bit image operations: fills, blits (straight and transposed), alpha
// copies and randomising, colour bleeding, resampling; rectangles reaching
// past the image are asserted and kept inside it.
#include <windows.h>

#include "hk_test.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "EventCountingHeatMap.h"
#include "ReadPNG.h"
#include "hk_tempfiles.h"
#include "winui.h"

#include "ImageUtil.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "memtrack.h"

namespace {

using Image = std::vector<uint8_t>;

Image blank(int w, int h)
{
	return Image((size_t)w * h * 4, 0);
}

uint8_t *px(Image &im, int w, int c, int r)
{
	return &im[((size_t)r * w + c) * 4];
}

void setPx(Image &im, int w, int c, int r, uint8_t a, uint8_t b, uint8_t cc, uint8_t alpha)
{
	uint8_t *p = px(im, w, c, r);
	p[0] = a;
	p[1] = b;
	p[2] = cc;
	p[3] = alpha;
}

} // namespace

TEST(ImageUtil, AllocClearFillAndBlits)
{
	uint8_t *im = tgaAlloc(3, 2);
	ASSERT_NE(im, nullptr);
	for (int i = 0; i < 24; i++)
		EXPECT_EQ(im[i], 0);
	tgaFillRect(im, 3, 2, 1, 0, 2, 2, 0x80FF0000u);
	EXPECT_EQ(im[4], 0xFF);
	EXPECT_EQ(im[5], 0x00);
	EXPECT_EQ(im[6], 0x00);
	EXPECT_EQ(im[7], 0x80);
	EXPECT_EQ(im[0], 0) << "outside the rectangle";
	tgaClear(im, 3, 2);
	for (int i = 0; i < 24; i++)
		EXPECT_EQ(im[i], 0);
	hkFree(im);

	// A 3x1 source transposed at (0, 0) fills the first column of rows 0-2.
	Image src = blank(3, 1);
	for (int c = 0; c < 3; c++)
		setPx(src, 3, c, 0, (uint8_t)(10 + c), 0, 0, 255);
	Image dst = blank(2, 3);
	tgaBlitTransposed(dst.data(), 2, 3, 0, 0, src.data(), 3, 1);
	for (int r = 0; r < 3; r++) {
		EXPECT_EQ(px(dst, 2, 0, r)[0], 10 + r);
		EXPECT_EQ(px(dst, 2, 1, r)[3], 0);
	}
	Image wide = blank(4, 2);
	tgaBlit(wide.data(), 4, 2, 1, 1, src.data(), 3, 1);
	EXPECT_EQ(px(wide, 4, 1, 1)[0], 10);
	EXPECT_EQ(px(wide, 4, 3, 1)[0], 12);
	EXPECT_EQ(px(wide, 4, 0, 1)[3], 0);

	// Past the edge: asserted, and nothing is written outside the image.
	HkAssertRecorder rec;
	std::vector<uint8_t> guarded(4 * 2 * 4 + 64, 0xEE);
	uint8_t *g = guarded.data() + 32;
	memset(g, 0, 4 * 2 * 4);
	tgaBlit(g, 4, 2, 3, 1, src.data(), 3, 1);
	EXPECT_TRUE(rec.raised("x + srcWidth <= destWidth && y + srcHeight <= destHeight"));
	EXPECT_EQ(g[(1 * 4 + 3) * 4], 10) << "the part inside was copied";
	tgaFillRect(g, 4, 2, 2, 1, 5, 5, 0xFFFFFFFFu);
	EXPECT_TRUE(rec.raised("x + dx <= tgaWidth && y + dy <= tgaHeight"));
	tgaBlitTransposed(g, 4, 2, 3, 0, src.data(), 3, 1);
	EXPECT_TRUE(rec.raised("x + srcHeight <= destWidth && y + srcWidth <= destHeight"));
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(guarded[(size_t)i], 0xEE);
		EXPECT_EQ(guarded[guarded.size() - 1 - (size_t)i], 0xEE);
	}
	EXPECT_EQ(g[(1 * 4 + 3) * 4], 11) << "the transposed part inside was copied";
}

TEST(ImageUtil, AlphaCopyAndRandomisedAlpha)
{
	Image a = blank(2, 1), b = blank(2, 1);
	b[0] = 0x33;
	b[4] = 0x99;
	tgaCopyAlpha(a.data(), 2, 1, b.data());
	EXPECT_EQ(a[3], 0x33);
	EXPECT_EQ(a[7], 0x99);
	EXPECT_EQ(a[0], 0);

	Image im = blank(16, 16);
	for (size_t i = 3; i < im.size(); i += 4)
		im[i] = 255;
	srand(7);
	tgaRandomizeAlpha(im.data(), 16, 2, 2, 8, 8);
	for (int r = 0; r < 16; r++)
		for (int c = 0; c < 16; c++) {
			int alpha = px(im, 16, c, r)[3];
			if (c >= 2 && c < 10 && r >= 2 && r < 10) {
				EXPECT_GE(alpha, 84);
				EXPECT_LE(alpha, 255);
			} else {
				EXPECT_EQ(alpha, 255);
			}
		}
	// The same draws give the same alphas.
	Image again = blank(16, 16);
	for (size_t i = 3; i < again.size(); i += 4)
		again[i] = 255;
	srand(7);
	tgaRandomizeAlpha(again.data(), 16, 2, 2, 8, 8);
	EXPECT_EQ(again, im);
}

TEST(ImageUtil, BleedingFillsOneRingPerPass)
{
	Image im = blank(5, 5);
	setPx(im, 5, 2, 2, 90, 60, 30, 255);
	setPx(im, 5, 0, 0, 7, 7, 7, 0); // no opaque neighbour: keeps its colour
	setPx(im, 5, 4, 4, 1, 1, 1, 1); // alpha 1 before the call ends at 0 too
	tgaBleedColors(im.data(), 5, 5, 0, 0, 5, 5, 1);
	for (auto [c, r] : {std::pair{2, 1}, {1, 2}, {3, 2}, {2, 3}}) {
		const uint8_t *p = px(im, 5, c, r);
		EXPECT_EQ(p[0], 90);
		EXPECT_EQ(p[1], 60);
		EXPECT_EQ(p[2], 30);
		EXPECT_EQ(p[3], 0) << "filled pixels end transparent";
	}
	EXPECT_EQ(px(im, 5, 1, 1)[0], 0) << "a diagonal waits for the next pass";
	EXPECT_EQ(px(im, 5, 0, 0)[0], 7);
	EXPECT_EQ(px(im, 5, 4, 4)[3], 0);
	EXPECT_EQ(px(im, 5, 2, 2)[3], 255);

	// Two passes reach the diagonal: the mean of its two filled neighbours.
	Image two = blank(3, 3);
	setPx(two, 3, 1, 1, 40, 80, 120, 255);
	tgaBleedColors(two.data(), 3, 3, 0, 0, 3, 3, 2);
	EXPECT_EQ(px(two, 3, 0, 0)[0], 40);
	EXPECT_EQ(px(two, 3, 0, 0)[2], 120);
	// A neighbour outside the rectangle does not count.
	Image edge = blank(3, 1);
	setPx(edge, 3, 0, 0, 50, 50, 50, 255);
	tgaBleedColors(edge.data(), 3, 1, 1, 0, 2, 1, 1);
	EXPECT_EQ(px(edge, 3, 1, 0)[0], 0);
}

TEST(ImageUtil, Resampling)
{
	Image src = blank(4, 4);
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			setPx(src, 4, c, r, (uint8_t)(c * 10 + r), (uint8_t)(r * 40), (uint8_t)(c * 60), (uint8_t)(200 + c + r));
	Image nearest = blank(2, 2);
	tgaResample(nearest.data(), 2, 2, src.data(), 4, 4, 0);
	int want[4][2] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(memcmp(&nearest[(size_t)i * 4], px(src, 4, want[i][0], want[i][1]), 4), 0) << i;
	Image same = blank(4, 4);
	tgaResample(same.data(), 4, 4, src.data(), 4, 4, 1);
	EXPECT_EQ(same, src) << "bilinear to the same size reproduces the image";
	// Bilinear halving: each pixel the mean of a 2x2 block (truncated).
	Image half = blank(2, 2);
	tgaResample(half.data(), 2, 2, src.data(), 4, 4, 1);
	const uint8_t *p = &half[0];
	EXPECT_EQ(p[0], (0 + 10 + 1 + 11) / 4);
	EXPECT_EQ(p[1], (0 + 0 + 40 + 40) / 4);
	// Upscaling stays inside the source at the edges.
	Image up = blank(8, 8);
	tgaResample(up.data(), 8, 8, src.data(), 4, 4, 1);
	EXPECT_EQ(memcmp(&up[0], px(src, 4, 0, 0), 4), 0);
	EXPECT_EQ(memcmp(&up[up.size() - 4], px(src, 4, 3, 3), 4), 0);
}

TEST(ImageUtil, LevelCountsBlocksAndMipChains)
{
	struct {
		int w, h, d, levels;
	} counts[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {256, 256, 1, 9}, {256, 128, 1, 9}, {5, 1, 1, 4}, {3, 3, 1, 3},
		{1, 1, 300, 10}};
	for (const auto &c : counts)
		EXPECT_EQ(imgLevelCount(c.w, c.h, c.d), c.levels) << c.w << "x" << c.h << "x" << c.d;
	EXPECT_EQ(imgMipChainSize(RTEX_2D, RTEX_DXT1, 256, 256, 1, 0), 43704u);
	EXPECT_EQ(imgMipChainSize(RTEX_2D, RTEX_DXT1, 256, 256, 1, 1), 32768u) << "the top level alone";
	EXPECT_EQ(imgMipChainSize(RTEX_2D, RTEX_DXT1, 256, 256, 1, 40), 43704u);
	EXPECT_EQ(imgMipChainSize(RTEX_CUBEMAP, RTEX_BGRA_8888, 4, 4, 1, 0), 504u);
	EXPECT_EQ(imgMipChainSize(RTEX_2D, 20, 64, 64, 1, 0), 0u) << "clamped to the invalid row";
	EXPECT_EQ(imgMipChainSize(RTEX_2D, -3, 2, 2, 1, 0), imgMipChainSize(RTEX_2D, RTEX_BGR_888, 2, 2, 1, 0));
	// A 1D texture still counts its levels from the height passed in: 8 x 1
	// with height 64 has 7 levels, each one row of 8, 4, 2, 1, 1, 1, 1.
	EXPECT_EQ(imgMipChainSize(RTEX_1D, RTEX_A_8, 8, 64, 1, 0), 8u + 4 + 2 + 1 + 1 + 1 + 1);
	EXPECT_EQ(imgMipChainSize(RTEX_3D, RTEX_A_8, 2, 2, 2, 0), 8u + 1);
	EXPECT_EQ(imgFormatRowSize(RTEX_DXT5, 10), 48u);
	EXPECT_EQ(imgBlockCount(RTEX_DXT1, 5, 9), 6u);
	EXPECT_EQ(imgFormatBlockInfo(99)->bytes_per_block, 0u);
	EXPECT_EQ(imgFormatBitsPerPixel(RTEX_DXT1), 4);
	EXPECT_EQ(imgFormatBitsPerPixel(RTEX_BGRA_5551), 16);
	HkAssertRecorder rec;
	EXPECT_EQ(imgFormatBitsPerPixel(RTEX_RGBA_8888), 0);
	EXPECT_TRUE(rec.raised("0"));
	EXPECT_EQ(imgCountLeadingZeros(0), 32);
	EXPECT_EQ(imgCountLeadingZeros(1), 31);
	EXPECT_EQ(imgLog2Ceil(0), -1);
	EXPECT_EQ(imgLog2Ceil(1), 0);
	EXPECT_EQ(imgLog2Ceil(5), 3);
	EXPECT_EQ(imgLog2Ceil(0x80000001u), 32);
}

TEST(ImageUtil, HeatMapsWriteTheirImagesAsPngOrJpeg)
{
	HeatMap *map = heatMapCreate("hkheat", HEATMAP_SINGLEBUFFERED, 0, 100, 0, 50, 10);
	ASSERT_NE(map, nullptr);
	heatMapAddEvent(map, 15, 15, 0, 1000, 0);
	int w = 0, h = 0;
	uint8_t *render = heatMapRenderImage(map, 0, EVENTCOUNT_CURRENTMINUTE, 0, NULL, 0, &w, &h);
	ASSERT_NE(render, nullptr);
	std::string png = hkTempDirUtf8() + "hkheat_" + std::to_string(GetCurrentProcessId()) + ".png";
	std::string jpg = hkTempDirUtf8() + "hkheat_" + std::to_string(GetCurrentProcessId()) + ".jpg";
	EXPECT_EQ(heatMapWriteImage(map, png.c_str(), 0, EVENTCOUNT_CURRENTMINUTE, 0, NULL, 0), 1);
	int rw = 0, rh = 0;
	uint8_t *back = pngReadFile(png.c_str(), &rw, &rh, 0);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(rw, w);
	EXPECT_EQ(rh, h);
	EXPECT_EQ(memcmp(back, render, (size_t)w * h * 4), 0) << "the PNG holds the rendered pixels";
	hkFree(back);
	EXPECT_EQ(heatMapWriteImage(map, jpg.c_str(), 0, EVENTCOUNT_CURRENTMINUTE, 0, NULL, 0), 1);
	HANDLE f = CreateFileA(jpg.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	uint8_t soi[2] = {};
	DWORD n = 0;
	ReadFile(f, soi, 2, &n, nullptr);
	CloseHandle(f);
	EXPECT_EQ(soi[0], 0xFF);
	EXPECT_EQ(soi[1], 0xD8) << "a JPEG for a .jpg name";
	hkFree(render);
	heatMapDestroy(map);
	DeleteFileA(png.c_str());
	DeleteFileA(jpg.c_str());
}

TEST(ImageUtil, CategoryMapsCarryTheirLegendAndTextRendersAsJpeg)
{
	HeatMap *map = heatMapCreate("hklegend", HEATMAP_CATEGORIES, 0, 100, 0, 100, 10);
	ASSERT_NE(map, nullptr);
	heatMapSetCategoryName(map, 0, "Mines");
	int w = 0, h = 0;
	uint8_t *plain = heatMapRenderImage(map, 0, EVENTCOUNT_CURRENTMINUTE, 0, NULL, 0, &w, &h);
	std::string png = hkTempDirUtf8() + "hklegend_" + std::to_string(GetCurrentProcessId()) + ".png";
	ASSERT_EQ(heatMapWriteImage(map, png.c_str(), 0, EVENTCOUNT_CURRENTMINUTE, 0, NULL, 0), 1);
	int rw = 0, rh = 0;
	uint8_t *written = pngReadFile(png.c_str(), &rw, &rh, 0);
	ASSERT_NE(written, nullptr);
	ASSERT_EQ(rw, w);
	int bw = 0, bh = 0;
	uint8_t *alpha = renderTextToBitmap("Mines", &bw, &bh);
	ASSERT_NE(alpha, nullptr);
	int changed = 0;
	for (int y = 0; y < bh && y < h; y++)
		for (int x = 0; x < bw && x < w; x++) {
			const uint8_t *p = written + ((size_t)y * w + x) * 4, *q = plain + ((size_t)y * w + x) * 4;
			double a = alpha[(size_t)y * bw + x] / 255.0;
			EXPECT_EQ(p[2], (uint8_t)floor(255 * a + q[2] * (1 - a) + 0.5)) << x << "," << y;
			changed += memcmp(p, q, 4) != 0;
		}
	EXPECT_GT(changed, 10) << "the name is drawn in the first category's colour";
	EXPECT_EQ(memcmp(written + (size_t)(h - 1) * w * 4, plain + (size_t)(h - 1) * w * 4, (size_t)w * 4), 0)
		<< "below the legend the map is unchanged";
	free(alpha);
	hkFree(written);
	hkFree(plain);
	heatMapDestroy(map);
	DeleteFileA(png.c_str());

	std::string jpg = hkTempDirUtf8() + "hktext_" + std::to_string(GetCurrentProcessId()) + ".jpg";
	EXPECT_EQ(renderTextToJpeg("hello", jpg.c_str()), 1);
	HANDLE f = CreateFileA(jpg.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	uint8_t soi[2] = {};
	DWORD n = 0;
	ReadFile(f, soi, 2, &n, nullptr);
	CloseHandle(f);
	EXPECT_EQ(soi[0], 0xFF);
	EXPECT_EQ(soi[1], 0xD8);
	DeleteFileA(jpg.c_str());
}
