// TIFF: the exact layout of a small file, strips, both predictors and LZW
// (with the dictionary's clear) round-tripping through writer and reader,
// float samples, and the refusals of what the reader does not take.
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "tiff.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string temp(const char *name)
{
	// The process id keeps test programs running at the same time from overwriting each other's
	// files.
	return hkTempDirUtf8() + "hktiff_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

Bytes readFile(const std::string &path)
{
	Bytes out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	uint8_t buf[4096];
	DWORD n = 0;
	// At the end of the file ReadFile succeeds with n at 0, so both the result and n are tested. A
	// file that cannot be opened gives an empty vector, which the callers meet as a size that is
	// too small.
	while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof(buf), &n, nullptr) && n)
		out.insert(out.end(), buf, buf + n);
	if (h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
	return out;
}

void writeFile(const std::string &path, const Bytes &b)
{
	// CREATE_ALWAYS empties an existing file first, so a shorter image leaves no tail of the one
	// before it.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n = 0;
	WriteFile(h, b.data(), (DWORD)b.size(), &n, nullptr);
	CloseHandle(h);
}

uint16_t r16(const Bytes &b, size_t at)
{
	// Low byte first, whatever the header says. There is no range check: at + 1 has to lie inside
	// b.
	return (uint16_t)(b[at] | (b[at + 1] << 8));
}
uint32_t r32(const Bytes &b, size_t at)
{
	// Only the top byte needs the cast: 0x80 or more shifted by 24 as an int would run into the
	// sign bit.
	return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// The entry of a tag in the file's directory: type, count, value.
struct Entry {
	uint16_t type = 0;
	uint32_t count = 0, value = 0;
	// Tells a missing tag from one whose value is 0, which the sample format of a float file
	// really is.
	bool found = false;
};
Entry entryOf(const Bytes &f, uint16_t tag)
{
	Entry e;
	// Bytes 4 to 7 of the header hold the directory's offset. There a 2-byte count comes first,
	// then entries of 12 bytes: tag at 0, type at 2, count at 4, value at 8. With the directory at
	// 9, entry 1 starts at 9 + 2 + 12 = 23.
	uint32_t dir = r32(f, 4);
	for (uint32_t i = 0; i < r16(f, dir); i++) {
		size_t at = dir + 2 + 12 * i;
		if (r16(f, at) == tag) {
			e = {r16(f, at + 2), r32(f, at + 4), r32(f, at + 8), true};
			break;
		}
	}
	return e;
}

struct Image {
	Bytes pixels;
	// isFloat starts at -1, neither of the reader's answers, so a test comparing it with 0 or 1
	// also notices a value that was never set.
	int w = 0, h = 0, bpc = 0, channels = 0, isFloat = -1;
	bool ok = false;
};
Image readBack(const std::string &path)
{
	Image im;
	uint8_t *p = (uint8_t *)tiffReadFile(path.c_str(), &im.w, &im.h, &im.bpc, &im.channels, &im.isFloat, __FILE__,
		__LINE__);
	if (p) {
		im.ok = true;
		// bpc counts bytes per channel, not bits. The cast comes first so that the whole product
		// is computed as size_t.
		im.pixels.assign(p, p + (size_t)im.w * im.h * im.bpc * im.channels);
		// The reader's buffer belongs to the caller and goes back through hkFree once the pixels
		// are copied.
		hkFree(p);
	}
	return im;
}

} // namespace

TEST(Tiff, OnePixelLayout)
{
	std::string path = temp("one.tif");
	const uint8_t pixel = 0x5A;
	ASSERT_TRUE(tiffWriteFile(path.c_str(), &pixel, 1, 1, 1, 1, 0, 0, 0));
	Bytes f = readFile(path);
	// 8 bytes of header and 1 pixel make 9, then the entry count, 14 entries and the 4-byte link
	// to a next directory: 183 in all. It is an ASSERT because the reads below index the file
	// unchecked.
	ASSERT_GE(f.size(), 9u + 2 + 14 * 12 + 4);
	EXPECT_EQ(memcmp(f.data(), "II", 2), 0);
	EXPECT_EQ(r16(f, 2), 42);
	EXPECT_EQ(f[8], 0x5A) << "the one strip at offset 8";
	EXPECT_EQ(r32(f, 4), 9u) << "the directory follows it";
	EXPECT_EQ(r16(f, 9), 14);
	Entry offsets = entryOf(f, 273), counts = entryOf(f, 279), software = entryOf(f, 305);
	EXPECT_EQ(offsets.value, 8u) << "a single strip is held in its entry";
	EXPECT_EQ(counts.value, 1u);
	EXPECT_EQ(entryOf(f, 262).value, 1u);
	EXPECT_EQ(entryOf(f, 317).value, 1u) << "no predictor";
	EXPECT_FALSE(entryOf(f, 339).found) << "integers carry no sample format";
	// The values too long for an entry start right after the directory, at 183. The resolution
	// data takes 16 bytes, the software text starts at 199, and the file ends at 213 with its last
	// letter, without a terminating zero.
	uint32_t extra = 9 + 2 + 12 * 14 + 4;
	EXPECT_EQ(entryOf(f, 282).value, extra);
	EXPECT_EQ(r32(f, extra), 72u);
	EXPECT_EQ(software.value, extra + 16);
	EXPECT_EQ(std::string((const char *)f.data() + software.value, 14), "VeldaneStudios");
	EXPECT_EQ(f.size(), extra + 16 + 14);
	Image back = readBack(path);
	ASSERT_TRUE(back.ok);
	EXPECT_EQ(back.pixels, Bytes{0x5A});
	EXPECT_EQ(back.isFloat, 0);
	DeleteFileA(path.c_str());
}

TEST(Tiff, StripsPredictorsAndLzwRoundTrip)
{
	// 100 rows of 3 channels: 4 strips of 32, 32, 32 and 4 rows.
	const int w = 7, h = 100, c = 3;
	Bytes pixels((size_t)w * h * c);
	// The value depends on the position, and the shifted part changes every 32 bytes, so rows or
	// strips that trade places are noticed.
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = (uint8_t)((i * 7) ^ (i >> 5));
	struct {
		int compress, predictor;
	} modes[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (const auto &m : modes) {
		std::string path = temp("strips.tif");
		ASSERT_TRUE(tiffWriteFile(path.c_str(), pixels.data(), w, h, 1, c, 0, m.compress, m.predictor));
		Bytes f = readFile(path);
		Entry counts = entryOf(f, 279);
		// With more than one strip the entry's value is the offset of an array of 32-bit sizes, no
		// longer the size itself. The loop below relies on that.
		ASSERT_EQ(counts.count, 4u);
		EXPECT_EQ(entryOf(f, 259).value, m.compress ? 5u : 1u);
		// The tag holds the predictor argument plus 1, so {1, 1} gives 2, while {0, 1} still gives
		// 1 because the argument is ignored without compression.
		EXPECT_EQ(entryOf(f, 317).value, m.compress ? (uint32_t)m.predictor + 1 : 1u) << "no predictor uncompressed";
		EXPECT_EQ(entryOf(f, 258).count, 3u);
		if (!m.compress) {
			for (int s = 0; s < 4; s++) {
				// A full strip is 32 * 7 * 3 = 672 bytes, the last one 4 * 7 * 3 = 84.
				EXPECT_EQ(r32(f, counts.value + 4 * s), (uint32_t)(s < 3 ? 32 : 4) * w * c) << s;
			}
		}
		Image back = readBack(path);
		ASSERT_TRUE(back.ok) << m.compress << m.predictor;
		EXPECT_EQ(back.pixels, pixels) << m.compress << m.predictor;
		EXPECT_EQ(back.channels, 3);
		DeleteFileA(path.c_str());
	}
	// Float samples of 4 bytes with the floating-point predictor.
	std::vector<float> fl(5 * 3);
	for (size_t i = 0; i < fl.size(); i++)
		fl[i] = (float)i * 1.25f - 3.0f;
	std::string path = temp("float.tif");
	ASSERT_TRUE(tiffWriteFile(path.c_str(), fl.data(), 5, 3, 4, 1, 1, 1, 2));
	Bytes f = readFile(path);
	// One entry more than the 14 of an integer file: the sample format, tag 339.
	EXPECT_EQ(r16(f, r32(f, 4)), 15);
	Entry format = entryOf(f, 339);
	ASSERT_TRUE(format.found);
	EXPECT_EQ(format.value, 0u) << "floating point is written as 0";
	Image back = readBack(path);
	ASSERT_TRUE(back.ok);
	EXPECT_EQ(back.isFloat, 1);
	EXPECT_EQ(back.bpc, 4);
	// Compared bit for bit, since neither the predictor nor LZW may round a sample.
	EXPECT_EQ(memcmp(back.pixels.data(), fl.data(), fl.size() * 4), 0);
	DeleteFileA(path.c_str());
}

TEST(Tiff, LzwShortRunsAndTheDictionaryClear)
{
	Bytes constant(5000, 0x33);
	uint32_t size = 0;
	uint8_t *packed = tiffLZWCompress(constant.data(), (uint32_t)constant.size(), &size);
	// In a constant run each code covers one byte more than the one before, so about 100 codes
	// reach 5000 bytes (100 * 101 / 2 = 5050). At 9 bits each that is some 113 bytes.
	EXPECT_LT(size, 200u);
	// The clear code is 256, in bits 1 0000 0000. Codes are packed from the high bit down, so the
	// first byte is 0x80.
	EXPECT_EQ(packed[0], 0x80) << "the clear code first, in 9 bits";
	Bytes back(constant.size());
	EXPECT_TRUE(tiffLZWDecompress(packed, back.data(), size, (uint32_t)back.size()));
	EXPECT_EQ(back, constant);
	hkFree(packed);
	// Noise fills the dictionary (next free code 4094) several times.
	srand(5);
	Bytes noise(60000);
	// Only 21 different values occur, so phrases repeat and grow while the order stays irregular.
	// The fixed seed gives the same bytes on each run.
	for (uint8_t &b : noise)
		b = (uint8_t)(rand() % 7 + (rand() % 3) * 50);
	packed = tiffLZWCompress(noise.data(), (uint32_t)noise.size(), &size);
	Bytes out(noise.size());
	EXPECT_TRUE(tiffLZWDecompress(packed, out.data(), size, (uint32_t)out.size()));
	EXPECT_EQ(out, noise);
	// A cut stream ends the strip without reading past its end.
	EXPECT_FALSE(tiffLZWDecompress(packed, out.data(), size / 2, (uint32_t)out.size()));
	// Freed only here because the cut run above still reads the packed bytes.
	hkFree(packed);
	// A code beyond the next free one is refused.
	HkAssertRecorder rec;
	// Read as 9-bit codes this is 256, the clear, and then 511, although right after a clear no
	// code above 257 is defined.
	uint8_t bad[4] = {0x80, 0x7F, 0xF0, 0};
	uint8_t dest[16];
	EXPECT_FALSE(tiffLZWDecompress(bad, dest, 4, 16));
	EXPECT_GE(rec.count(), 1);
}

TEST(Tiff, RefusedFiles)
{
	const uint8_t px[4] = {1, 2, 3, 4};
	std::string path = temp("ref.tif");
	ASSERT_TRUE(tiffWriteFile(path.c_str(), px, 2, 2, 1, 1, 0, 0, 0));
	const Bytes good = readFile(path);
	const uint32_t dir = r32(good, 4);
	// Gives the position of the entry in the file rather than its contents, so a case can patch
	// the tag at + 0, the type at + 2 or the value at + 8.
	auto entryAt = [&](uint16_t tag) {
		for (uint32_t i = 0; i < r16(good, dir); i++)
			if (r16(good, dir + 2 + 12 * i) == tag)
				return (size_t)(dir + 2 + 12 * i);
		return (size_t)0;
	};
	auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
		// Each case starts from a fresh copy of the good file and so differs from it in one place
		// only.
		Bytes b = good;
		size_t i = at;
		for (uint8_t v : bytes)
			b[i++] = v;
		return b;
	};
	// The bytes 0x17, 0x01 are tag 279, low byte first: they turn the strip offsets entry into a
	// second byte counts entry. A width of 0 is reported like a missing one.
	struct Case {
		Bytes file;
		const char *text;
	} cases[] = {
		{patched(0, {'M', 'M'}), "ERROR - Tiff Read Header: Invalid byte order"},
		{patched(2, {43, 0}), "ERROR - Tiff Read Header: Invalid version number"},
		{patched(entryAt(259) + 8, {7, 0}),
			"ERROR - Tiff IFD: Bad compression format, only uncompressed and LZW compression are supported"},
		{patched(entryAt(262) + 8, {3, 0}), "ERROR - Tiff IFD: Invalid Photometric Interpretation"},
		{patched(entryAt(273) + 2, {3, 0}), "ERROR - Tiff IFD: Invalid strip offsets type"},
		{patched(entryAt(279) + 2, {3, 0}), "ERROR - Tiff IFD: Invalid strip byte counts type"},
		{patched(entryAt(273), {0x17, 0x01}), "ERROR - Tiff IFD: Multiple byte count entries"},
		{patched(entryAt(317) + 8, {9, 0}),
			"ERROR - Tiff IFD: Bad predictor type, horizontal differencing is the only supported type"},
		{patched(entryAt(256) + 8, {0, 0, 0, 0}), "ERROR - Tiff IFD: Missing required IFD Data"},
	};
	for (const Case &c : cases) {
		writeFile(path, c.file);
		// A new recorder for each case, so a message from the case before cannot satisfy this one.
		HkAssertRecorder rec;
		Image im = readBack(path);
		EXPECT_FALSE(im.ok) << c.text;
		bool seen = false;
		// All recorded messages are searched, as a refused file may raise more than one, and the
		// expected text may be only part of a message.
		for (int i = 0; i < rec.count(); i++)
			if (std::string(rec.at(i).text).find(c.text) != std::string::npos)
				seen = true;
		EXPECT_TRUE(seen) << c.text;
	}
	// Without RowsPerStrip the image is one strip.
	Bytes noRows = patched(entryAt(278), {0x00, 0x7F});
	writeFile(path, noRows);
	Image one = readBack(path);
	ASSERT_TRUE(one.ok);
	EXPECT_EQ(one.pixels, (Bytes{1, 2, 3, 4}));
	DeleteFileA(path.c_str());
}
