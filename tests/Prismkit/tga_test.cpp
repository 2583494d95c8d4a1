// TGA writing (the exact file: header, image id, pixels, extension area,
// footer) and reading of hand-made files (row orders, run-length packets
// across rows, grey images, image ids, refusals with their texts).
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "error.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "tga.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives a marker text instead of an empty string, so the size checks
// in the tests fail and show the cause.
std::string readFile(const std::string &path)
{
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return "<missing>";
	char buf[4096];
	DWORD n = 0;
	while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n)
		out.append(buf, n);
	CloseHandle(h);
	return out;
}

// Reads four bytes, lowest first. Each char becomes uint8_t first, since a negative char would
// spread its sign over the higher bits; the top byte is widened to uint32_t so that the shift by
// 24 cannot reach the sign bit of an int.
uint32_t u32At(const std::string &s, size_t at)
{
	return (uint8_t)s[at] | ((uint8_t)s[at + 1] << 8) | ((uint8_t)s[at + 2] << 16) | ((uint32_t)(uint8_t)s[at + 3] << 24);
}

std::string tempPath(const char *name)
{
	return hkTempDirUtf8() + "hktga_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A TGA file made by hand: header fields, id, stored pixel bytes.
Bytes makeTga(int type, int width, int height, int depth, int descriptor, const Bytes &pixels, int idLength = 0,
	int mapType = 0, int mapFirst = 0, int mapLength = 0, int mapBits = 0)
{
	// The 18-byte header, with 16-bit fields stored low byte first; the four zeros are the image
	// origin. Colour map bytes are not added here: a caller that declares a map puts its entries
	// in front of the pixels.
	Bytes b = {(uint8_t)idLength, (uint8_t)mapType, (uint8_t)type, (uint8_t)mapFirst, (uint8_t)(mapFirst >> 8),
		(uint8_t)mapLength, (uint8_t)(mapLength >> 8), (uint8_t)mapBits, 0, 0, 0, 0, (uint8_t)width,
		(uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8), (uint8_t)depth, (uint8_t)descriptor};
	for (int i = 0; i < idLength; i++)
		b.push_back((uint8_t)('a' + i));
	b.insert(b.end(), pixels.begin(), pixels.end());
	return b;
}

// The sizes start at -1, so a size the reader never set cannot pass for a real one.
struct Read {
	Bytes pixels;
	int width = -1, height = -1;
	bool ok = false;
};

// The reader gives 4 bytes a pixel whatever the stored depth. They are copied and the block freed
// here, so tests own nothing; a null result leaves ok false.
Read readMemory(const Bytes &file)
{
	Read r;
	uint8_t *p = tgaReadFromMemory(file.data(), (int)file.size(), &r.width, &r.height);
	if (p) {
		r.ok = true;
		r.pixels.assign(p, p + (size_t)r.width * r.height * 4);
		hkFree(p);
	}
	return r;
}

// The texts the reader reported, in order.
struct ErrorTexts {
	HkAssertRecorder rec;
	std::vector<std::string> texts() const
	{
		std::vector<std::string> out;
		// Failed asserts are recorded in the same list, so the kind is checked to keep just the
		// error texts.
		for (int i = 0; i < rec.count(); i++)
			if (rec.at(i).kind == HK_RAISED_ERROR)
				out.push_back(rec.at(i).text);
		return out;
	}
};

} // namespace

TEST(Tga, OnePixelFileHasHeaderIdPixelsExtensionAndFooter)
{
	const uint8_t rgba[4] = {0x11, 0x22, 0x33, 0x44};
	std::string path = tempPath("one.tga");
	ASSERT_TRUE(tgaWriteFile(path.c_str(), rgba, 1, 1, 4));
	std::string f = readFile(path);
	ASSERT_EQ(f.size(), 546u) << "18 + 3 + 4 + 495 + 26";
	// Id length 3, type 2 (uncompressed true colour), 1 by 1, 32 bits; 0x20 in the last byte means
	// the top row comes first.
	const uint8_t header[18] = {3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x20};
	EXPECT_EQ(memcmp(f.data(), header, 18), 0);
	EXPECT_EQ(f.substr(18, 3), "TGA");
	EXPECT_EQ(f.substr(21, 4), std::string("\x33\x22\x11\x44", 4)) << "blue, green, red, alpha";
	// Counted from the start of the file: 18 header + 3 id + 4 pixel bytes = 25. The 26-byte
	// footer begins with this offset.
	EXPECT_EQ(u32At(f, f.size() - 26), 25u) << "the extension offset";
	// The explicit length keeps the closing zero byte, which is part of the signature.
	EXPECT_EQ(f.substr(f.size() - 18), std::string("TRUEVISION-XFILE.\0", 18));
	// The extension area: its size, the author, the software id.
	EXPECT_EQ((uint8_t)f[25] | ((uint8_t)f[26] << 8), 495);
	// The string stops at the first zero byte of the 41-byte author field, which follows the two
	// size bytes at 25.
	EXPECT_EQ(std::string(f.c_str() + 27), "Veldane");
	EXPECT_EQ(std::string(f.c_str() + 27 + 41 + 383), "Veldane");
	DeleteFileA(path.c_str());
}

TEST(Tga, WithoutAuthorSoftwareOrAspectOnlyTheFooterFollows)
{
	const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	std::string path = tempPath("bare.tga");
	// A write sets the defaults; the setters then change what
	// tgaWriteCurrent writes.
	ASSERT_TRUE(tgaWriteFile(path.c_str(), rgba, 2, 1, 3));
	tgaSetAuthorName("");
	tgaSetSoftwareId("");
	tgaSetPixelAspectRatio(0, 0);
	tgaSetImageId("");
	// Here 0 means success, whereas tgaWriteFile returns true. The pixels and the three channels
	// are those of the earlier tgaWriteFile call.
	EXPECT_EQ(tgaWriteCurrent(path.c_str(), 2, 1), 0);
	std::string f = readFile(path);
	ASSERT_EQ(f.size(), 18u + 6 + 26);
	EXPECT_EQ((uint8_t)f[0], 0) << "no image id";
	EXPECT_EQ((uint8_t)f[16], 24);
	// With three channels the source still advances 4 bytes a pixel: the second pixel starts at 5,
	// and 4 and 8 are skipped.
	EXPECT_EQ(f.substr(18, 6), std::string("\x03\x02\x01\x07\x06\x05", 6)) << "the fourth byte dropped";
	// Without an id the footer starts at 18 + 6 = 24, and a zero offset there says that no
	// extension area exists.
	EXPECT_EQ(u32At(f, 24), 0u) << "no extension area";
	// Unopenable output.
	EXPECT_EQ(tgaWriteCurrent((hkTempDirUtf8() + "no_such_dir_hk/x/y.tga").c_str(), 2, 1), 1);
	DeleteFileA(path.c_str());
}

TEST(Tga, MemoryPathInAnyCaseAndRoundTrips)
{
	// Multiplying by the odd number 17 keeps all 24 bytes distinct even after wrapping at 256, so
	// a swapped channel, pixel or row shows up.
	Bytes image(3 * 2 * 4);
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (uint8_t)(i * 17 + 3);
	int size = 0;
	void *mem = tgaWriteToMemory(image.data(), 3, 2, 4, &size);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(size, 18 + 3 + 24 + 495 + 26);
	Read back = readMemory(Bytes((uint8_t *)mem, (uint8_t *)mem + size));
	ASSERT_TRUE(back.ok);
	EXPECT_EQ(back.width, 3);
	EXPECT_EQ(back.height, 2);
	EXPECT_EQ(back.pixels, image);
	// "memory" in lower case writes to the memory image, not a file.
	ASSERT_TRUE(tgaWriteFile("memory", image.data(), 3, 2, 3));
	EXPECT_EQ(GetFileAttributesA("memory"), INVALID_FILE_ATTRIBUTES);
	// Three channels read back with alpha 255.
	tgaWriteFileConvert("MEMORY", std::vector<uint8_t>{9, 8, 7, 6, 5, 4}.data(), 2, 1, 3);
	mem = tgaWriteToMemory(image.data(), 3, 2, 3, &size);
	back = readMemory(Bytes((uint8_t *)mem, (uint8_t *)mem + size));
	ASSERT_TRUE(back.ok);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(back.pixels[(size_t)i * 4 + 3], 255);
		EXPECT_EQ(back.pixels[(size_t)i * 4], image[(size_t)i * 4]);
	}
	// tgaLoad reads what tgaWriteFileConvert wrote from 3-byte pixels.
	std::string path = tempPath("convert.tga");
	// Unlike tgaWriteFile with three channels, which steps over a fourth byte, the converting
	// writer takes tightly packed 3-byte pixels.
	const uint8_t rgb[6] = {9, 8, 7, 6, 5, 4};
	tgaWriteFileConvert(path.c_str(), rgb, 2, 1, 3);
	int w = 0, h = 0;
	uint8_t *loaded = tgaLoad(path.c_str(), &w, &h);
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(Bytes(loaded, loaded + 8), (Bytes{9, 8, 7, 255, 6, 5, 4, 255}));
	hkFree(loaded);
	DeleteFileA(path.c_str());
}

TEST(Tga, RowOrdersPacketsGreyAndImageIds)
{
	// A 2x2 picture, stored blue-green-red; top row (1,2) then (3,4).
	auto px = [](uint8_t v) { return Bytes{(uint8_t)(v + 100), (uint8_t)(v + 50), v}; };
	// Pixel v is stored as v + 100, v + 50, v and reads back as v, v + 50, v + 100; pixel 1
	// becomes 1, 51, 101. The distinct channels reveal a missed red/blue exchange.
	Bytes top, bottom;
	for (uint8_t v : {1, 2, 3, 4})
		for (uint8_t b : px(v))
			top.push_back(b);
	for (uint8_t v : {3, 4, 1, 2})
		for (uint8_t b : px(v))
			bottom.push_back(b);
	Read a = readMemory(makeTga(2, 2, 2, 24, 0x20, top));
	// Descriptor 0 means the bottom row is stored first, so the data begins with pixels 3 and 4.
	Read b = readMemory(makeTga(2, 2, 2, 24, 0, bottom));
	ASSERT_TRUE(a.ok);
	ASSERT_TRUE(b.ok);
	EXPECT_EQ(a.pixels, b.pixels) << "both row orders give the same buffer";
	EXPECT_EQ(Bytes(a.pixels.begin(), a.pixels.begin() + 4), (Bytes{1, 51, 101, 255})) << "red, green, blue, alpha";
	// The same picture with a 10-byte image id.
	Read withId = readMemory(makeTga(2, 2, 2, 24, 0x20, top, 10));
	ASSERT_TRUE(withId.ok);
	EXPECT_EQ(withId.pixels, a.pixels);
	// Run-length packets running across the row boundary: a run of 3 of
	// pixel 1, then a raw packet of 1 (pixel 4).
	Bytes rle = {0x82};
	for (uint8_t c : px(1))
		rle.push_back(c);
	// The high bit of a packet byte marks a run and the low seven bits hold the count less one:
	// 0x82 is a run of 3, 0x00 one raw pixel. With rows of 2, the run fills row 0 and goes on into
	// row 1.
	rle.push_back(0x00);
	for (uint8_t c : px(4))
		rle.push_back(c);
	Read packed = readMemory(makeTga(10, 2, 2, 24, 0x20, rle));
	ASSERT_TRUE(packed.ok);
	Bytes want;
	for (uint8_t v : {1, 1, 1, 4})
		for (uint8_t c : {v, (uint8_t)(v + 50), (uint8_t)(v + 100), (uint8_t)255})
			want.push_back(c);
	EXPECT_EQ(packed.pixels, want);
	// 8-bit grey, and 32-bit pixels keep their alpha.
	Read grey = readMemory(makeTga(3, 2, 1, 8, 0x20, {0x40, 0xC0}));
	ASSERT_TRUE(grey.ok);
	EXPECT_EQ(grey.pixels, (Bytes{0x40, 0x40, 0x40, 255, 0xC0, 0xC0, 0xC0, 255}));
	Read deep = readMemory(makeTga(2, 1, 1, 32, 0x20, {3, 2, 1, 0x7F}));
	ASSERT_TRUE(deep.ok);
	EXPECT_EQ(deep.pixels, (Bytes{1, 2, 3, 0x7F}));
	// A colour map on a true-colour image is skipped.
	Bytes mapped = {0, 0, 0, 0, 0, 0};
	// Two 24-bit map entries take 6 bytes before the pixels. If they were not passed over, the
	// picture would start two pixels too early.
	mapped.insert(mapped.end(), top.begin(), top.end());
	Read skipped = readMemory(makeTga(2, 2, 2, 24, 0x20, mapped, 0, 1, 0, 2, 24));
	ASSERT_TRUE(skipped.ok);
	EXPECT_EQ(skipped.pixels, a.pixels);
}

TEST(Tga, RefusedImagesNameTheirFault)
{
	const Bytes pixel3 = {1, 2, 3};
	// The sizes are picked to just miss. A map starting at 200 with 57 entries ends at 257, one
	// over 256; four 24-bit entries need 12 bytes and get none. A 2x2 image needs 12 bytes and
	// gets 3. Packet 0x81 announces a run but no pixel follows, while 0x00 supplies one of two
	// pixels and then the next packet byte is absent.
	struct Case {
		Bytes file;
		const char *text;
	} cases[] = {
		{makeTga(2, 0, 1, 24, 0x20, pixel3), "TGA Image: width or height is 0."},
		{makeTga(2, 1, 1, 12, 0x20, pixel3), "TGA Image: True color image is not 24/32 bits/pixel."},
		{makeTga(3, 1, 1, 16, 0x20, pixel3), "TGA Image: Mono image is not 8 bits/pixel."},
		{makeTga(5, 1, 1, 24, 0x20, pixel3), "TGA Image: unsupported format"},
		{makeTga(1, 1, 1, 8, 0x20, {0}), "TGA Image: Color-mapped TGA image has no palette"},
		{makeTga(1, 1, 1, 8, 0x20, {0}, 0, 1, 200, 57, 24), "TGA Image: Color-mapped image has > 256 colors"},
		{makeTga(2, 1, 1, 24, 0x20, pixel3, 0, 1, 0, 1, 40), "TGA Image: Bad Color Map depth."},
		{makeTga(2, 1, 1, 24, 0x20, {}, 0, 1, 0, 4, 24), "TGA Image: Unexpected EOF reading Color Map."},
		{makeTga(2, 2, 2, 24, 0x20, pixel3), "TGA Image: Unexpected End of File\n"},
		{makeTga(10, 2, 1, 24, 0x20, {0x81}), "TGA Image: Unexpected End of File\n"},
		{makeTga(10, 2, 1, 24, 0x20, {0x00, 1, 2, 3}), "TGA Image: Unexpected End of File."},
		{[] {
			 // The header still announces 5 id bytes after the cut, but only 2 remain.
			 Bytes cut = makeTga(2, 1, 1, 24, 0x20, {}, 5);
			 cut.resize(18 + 2); // the image id cut short
			 return cut;
		 }(),
			"Unexpected EOF."},
		{Bytes{0, 0, 2, 0}, "Unexpected end of file."},
	};
	for (const Case &c : cases) {
		// A new recorder for each case, so that the first text seen belongs to this file.
		ErrorTexts errors;
		Read r = readMemory(c.file);
		EXPECT_FALSE(r.ok) << c.text;
		std::vector<std::string> seen = errors.texts();
		// Must stop the test when nothing was reported, because seen[0] is read next.
		ASSERT_FALSE(seen.empty()) << c.text;
		// Only the first text is compared, since a failure deeper in the reader can be followed by
		// a more general one.
		EXPECT_EQ(seen[0], c.text);
	}
	// A short row also reports the row's failure.
	ErrorTexts errors;
	readMemory(makeTga(2, 2, 2, 24, 0x20, pixel3));
	std::vector<std::string> seen = errors.texts();
	// The first row needs 6 bytes and gets 3. Exactly two texts means that reading stops there:
	// the second row adds no report of its own.
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[1], "TGA Image: Unexpected end of file.");
}
