// PNG reading: every kind of image reads as 8-bit RGBA (palette with and
// without a transparency chunk, 16-bit grey), from a file or memory, in
// either row order; damaged data and missing files give null.
#include "hk_test.h"

#include <windows.h>

#include <png.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ReadPNG.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "memref.h"
#include "memtrack.h"
#include "timing.h"

namespace {

using Bytes = std::vector<uint8_t>;

void appendData(png_structp png, png_bytep data, png_size_t n)
{
	Bytes *out = (Bytes *)png_get_io_ptr(png);
	out->insert(out->end(), data, data + n);
}

// A PNG made with libpng itself: rows of the given colour type and depth,
// an optional palette and transparency chunk.
Bytes makePng(int width, int height, int colourType, int depth, const std::vector<Bytes> &rows,
	const std::vector<png_color> &palette = {}, const Bytes &trns = {})
{
	Bytes out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	png_infop info = png_create_info_struct(png);
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return {};
	}
	png_set_write_fn(png, &out, appendData, NULL);
	png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	if (!palette.empty())
		png_set_PLTE(png, info, palette.data(), (int)palette.size());
	if (!trns.empty())
		png_set_tRNS(png, info, trns.data(), (int)trns.size(), NULL);
	png_write_info(png, info);
	for (const Bytes &r : rows)
		png_write_row(png, r.data());
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return out;
}

struct Read {
	Bytes pixels;
	int w = 0, h = 0;
	bool ok = false;
};

Read fromMemory(const Bytes &png, int flip = 0)
{
	Read r;
	uint8_t *buf = nullptr;
	r.ok = pngReadMemory(png.data(), png.size(), &buf, &r.w, &r.h, flip) != 0;
	if (buf) {
		r.pixels.assign(buf, buf + (size_t)r.w * r.h * 4);
		EXPECT_EQ(memrefDecrement(buf), 0) << "a MemRef block of one reference";
	}
	return r;
}

} // namespace

TEST(ReadPNG, EveryKindReadsAsRgba)
{
	// Palette without transparency: alpha 255.
	std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}};
	Bytes pal = makePng(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, palette);
	Read a = fromMemory(pal);
	ASSERT_TRUE(a.ok);
	EXPECT_EQ(a.pixels, (Bytes{10, 20, 30, 255, 200, 100, 50, 255}));
	// With a transparency chunk the entries get their alpha.
	Read b = fromMemory(makePng(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, palette, {0, 128}));
	ASSERT_TRUE(b.ok);
	EXPECT_EQ(b.pixels, (Bytes{10, 20, 30, 0, 200, 100, 50, 128}));
	// 16-bit grey: 8-bit grey RGBA (the high bytes).
	Read c = fromMemory(makePng(2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0x12, 0x34, 0xAB, 0xCD}}));
	ASSERT_TRUE(c.ok);
	EXPECT_EQ(c.pixels, (Bytes{0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}));
	// 1-bit grey and grey with alpha, RGB and RGBA.
	Read d = fromMemory(makePng(2, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x80}}));
	ASSERT_TRUE(d.ok);
	EXPECT_EQ(d.pixels, (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
	Read e = fromMemory(makePng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x40, 0x22}}));
	EXPECT_EQ(e.pixels, (Bytes{0x40, 0x40, 0x40, 0x22}));
	Read f = fromMemory(makePng(1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}));
	EXPECT_EQ(f.pixels, (Bytes{1, 2, 3, 255}));
	Read g = fromMemory(makePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{1, 2, 3, 4}}));
	EXPECT_EQ(g.pixels, (Bytes{1, 2, 3, 4}));
}

TEST(ReadPNG, FilesFlipAndFailures)
{
	Bytes png = makePng(1, 2, PNG_COLOR_TYPE_RGB, 8, {{1, 1, 1}, {2, 2, 2}});
	std::string path = hkTempDirUtf8() + "hkpng_" + std::to_string(GetCurrentProcessId()) + ".png";
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n = 0;
	WriteFile(h, png.data(), (DWORD)png.size(), &n, nullptr);
	CloseHandle(h);
	int w = 0, hh = 0;
	uint8_t *top = pngReadFile(path.c_str(), &w, &hh, 0);
	uint8_t *flipped = pngReadFile(path.c_str(), &w, &hh, 1);
	ASSERT_NE(top, nullptr);
	ASSERT_NE(flipped, nullptr);
	EXPECT_EQ(w, 1);
	EXPECT_EQ(hh, 2);
	EXPECT_EQ(top[0], 1);
	EXPECT_EQ(flipped[0], 2) << "the bottom row first";
	EXPECT_EQ(flipped[4], 1);
	hkFree(top);
	hkFree(flipped);
	DeleteFileA(path.c_str());

	gPrinted.clear();
	printfSetHook(capturePrint);
	EXPECT_EQ(pngReadFile(path.c_str(), &w, &hh, 0), nullptr);
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("Attempting to open " + path + " which does not exist.\n"), std::string::npos) << gPrinted;
	// Damaged data: the signature, then a cut image.
	Bytes bad = png;
	bad[1] ^= 0xFF;
	EXPECT_FALSE(fromMemory(bad).ok);
	Bytes cut(png.begin(), png.begin() + (long)png.size() / 2);
	EXPECT_FALSE(fromMemory(cut).ok);
	uint8_t *buf = (uint8_t *)1;
	EXPECT_EQ(pngReadMemory(nullptr, 0, &buf, &w, &hh, 0), 0);
	EXPECT_EQ(buf, nullptr);
}
