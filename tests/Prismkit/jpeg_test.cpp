// JPEG writing (quality 0 as 95, the APP13 marker, the current image
// written again) and decoding from memory (three-component images only;
// damaged data reports the decoder's status).
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "jpeg.h"
#include "memref.h"
#include "memtrack.h"
#include "timing.h"
#include "printsink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the file's bytes. A file that cannot be opened gives an empty vector, the same as an empty
// file, so a caller has to check the size before comparing two results.
Bytes readFile(const std::string &path)
{
	Bytes out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return out;
	uint8_t buf[4096];
	DWORD n = 0;
	// At the end of a file ReadFile still succeeds but with a count of 0, so both the result and
	// the count end the loop.
	while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n)
		out.insert(out.end(), buf, buf + n);
	CloseHandle(h);
	return out;
}

std::string temp(const char *name)
{
	return hkTempDirUtf8() + "hkjpeg_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A smooth 16x8 picture, 4 bytes a pixel (the fourth ignored).
Bytes picture()
{
	Bytes p(16 * 8 * 4);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 16; x++) {
			// The products stay within a byte: x * 16 reaches 240 and y * 32 reaches 224, so the
			// gradients never wrap into a hard edge that JPEG would blur.
			uint8_t *q = &p[(size_t)(y * 16 + x) * 4];
			q[0] = (uint8_t)(x * 16);
			q[1] = (uint8_t)(y * 32);
			q[2] = 128;
			q[3] = 77;
		}
	return p;
}

} // namespace

TEST(Jpeg, WriteAndDecodeRoundTrip)
{
	Bytes pix = picture();
	std::string q0 = temp("q0.jpg"), q95 = temp("q95.jpg"), again = temp("again.jpg");
	jpegWriteRGB(q0.c_str(), pix.data(), 4, 16, 8, 0);
	jpegWriteRGB(q95.c_str(), pix.data(), 4, 16, 8, 95);
	Bytes a = readFile(q0), b = readFile(q95);
	// Two empty reads would compare equal, so this has to hold before the comparison means
	// anything.
	ASSERT_GT(a.size(), 100u);
	EXPECT_EQ(a, b) << "quality 0 writes quality 95";
	// No pixels are passed: the call depends on the image set by the jpegWriteRGB call just
	// before, so no other write may come between.
	jpegWriteCurrent(again.c_str(), 95, nullptr, 0);
	EXPECT_EQ(readFile(again), a) << "the current image written again";

	uint8_t *out = nullptr;
	int w = 0, h = 0, size = 0;
	ASSERT_TRUE(jpegDecodeToBuffer(a.data(), (int)a.size(), 0, &out, &w, &h, &size));
	EXPECT_EQ(w, 16);
	EXPECT_EQ(h, 8);
	EXPECT_EQ(size, 16 * 8 * 3);
	int worst = 0;
	// The decoded buffer has 3 bytes a pixel and the source has 4, hence the two strides.
	for (int i = 0; i < 16 * 8; i++)
		for (int k = 0; k < 3; k++)
			worst = std::max(worst, abs((int)out[i * 3 + k] - (int)pix[(size_t)i * 4 + k]));
	EXPECT_LE(worst, 24) << "red, green, blue in order, close to the picture";
	hkFree(out);
	ASSERT_TRUE(jpegDecodeToRefBlock(a.data(), (int)a.size(), 1, &out, &w, &h, &size));
	// This block is released through its reference count, while the one from jpegDecodeToBuffer
	// goes to hkFree; 0 shows there was a single reference.
	EXPECT_EQ(memrefDecrement(out), 0);

	// The marker is an APP13 block.
	Bytes marker = {'8', 'B', 'I', 'M', 1, 2, 3};
	std::string m = temp("marker.jpg");
	jpegWrite(m.c_str(), pix.data(), 3, 16, 8, marker.data(), (int)marker.size(), 80);
	Bytes withMarker = readFile(m);
	bool found = false;
	// FF ED is followed by a two-byte length, so the payload starts at i + 4. The bound is a sum
	// because subtracting from the unsigned size would wrap for a short file.
	for (size_t i = 0; i + 4 + marker.size() <= withMarker.size(); i++)
		if (withMarker[i] == 0xFF && withMarker[i + 1] == 0xED &&
			!memcmp(&withMarker[i + 4], marker.data(), marker.size()))
			found = true;
	EXPECT_TRUE(found);
	for (const std::string &p : {q0, q95, again, m})
		DeleteFileA(p.c_str());
}

TEST(Jpeg, RefusalsAndDamagedData)
{
	HkAssertRecorder rec;
	Bytes two(8, 1);
	jpegWriteRGB(temp("two.jpg").c_str(), two.data(), 2, 2, 2, 90);
	EXPECT_TRUE(rec.raised("bpp > 2"));
	Bytes pix = picture();
	// Windows allows neither * nor ? in a file name, so the open fails whatever directories exist.
	jpegWriteRGB((hkTempDirUtf8() + "hk_no_such\\dir\\*?.jpg").c_str(), pix.data(), 4, 16, 8, 90);
	bool reported = false;
	for (int i = 0; i < rec.count(); i++)
		if (rec.at(i).kind == HK_RAISED_ERROR && !strncmp(rec.at(i).text, "can't open ", 11))
			reported = true;
	EXPECT_TRUE(reported);

	// Damaged data: the decoder's status is printed, the result is failure.
	std::string path = temp("ok.jpg");
	jpegWriteRGB(path.c_str(), pix.data(), 4, 16, 8, 90);
	Bytes good = readFile(path);
	DeleteFileA(path.c_str());
	ASSERT_GT(good.size(), 20u);
	Bytes bad(good.begin(), good.begin() + 20);
	gPrinted.clear();
	printfSetHook(capturePrint);
	// Starts non-null so that the null check at the end can pass only if a failed decode clears
	// the pointer.
	uint8_t *out = (uint8_t *)1;
	int w = 0, h = 0, size = 0;
	EXPECT_FALSE(jpegDecode(bad.data(), (int)bad.size(), 0, &out, &w, &h, &size));
	Bytes garbage(64, 0x5A);
	EXPECT_FALSE(jpegDecode(garbage.data(), (int)garbage.size(), 0, &out, &w, &h, &size));
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("Error: Decoder failed! Error status: "), std::string::npos) << gPrinted;
	EXPECT_EQ(out, nullptr);
}
