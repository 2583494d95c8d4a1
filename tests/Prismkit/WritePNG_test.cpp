// PNG writing: RGB and RGBA rows read back as written, in either row order,
// with a row stride, the red/blue swap and the normal-map expansion; pixel
// sizes other than 3 and 4 write nothing.
#include <windows.h>

#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ReadPNG.h"
#include "WritePNG.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "memref.h"
#include "stuffbuff.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes into a StuffBuff and reads back through the reader (RGBA).
Bytes roundTrip(const Bytes &pixels, int w, int h, int stride, int bpp, int flip, int swap, int normal, bool *ok)
{
	StuffBuff sb;
	initStuffBuff(&sb, 64);
	*ok = pngWriteToStuffBuff(pixels.data(), w, h, stride, bpp, &sb, flip, swap, normal) != 0;
	Bytes out;
	uint8_t *buf = nullptr;
	int rw = 0, rh = 0;
	if (*ok && pngReadMemory(sb.buff, (size_t)sb.idx, &buf, &rw, &rh, 0)) {
		EXPECT_EQ(rw, w);
		EXPECT_EQ(rh, h);
		out.assign(buf, buf + (size_t)rw * rh * 4);
		memrefDecrement(buf);
	}
	freeStuffBuff(&sb);
	return out;
}

} // namespace

TEST(WritePNG, RowsStrideFlipAndSwap)
{
	bool ok = false;
	// RGB, 2x2 inside rows of stride 3 pixels.
	Bytes rgb = {1, 2, 3, 4, 5, 6, 99, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99, 99};
	EXPECT_EQ(roundTrip(rgb, 2, 2, 3, 3, 0, 0, 0, &ok),
		(Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
	EXPECT_TRUE(ok);
	EXPECT_EQ(roundTrip(rgb, 2, 2, 3, 3, 1, 0, 0, &ok),
		(Bytes{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}))
		<< "flip writes the last row first";
	Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(roundTrip(rgba, 2, 1, 2, 4, 0, 1, 0, &ok), (Bytes{3, 2, 1, 4, 7, 6, 5, 8})) << "swap";
	// Two bytes a pixel: failure, nothing written.
	StuffBuff sb;
	initStuffBuff(&sb, 64);
	Bytes two = {1, 2, 3, 4};
	EXPECT_EQ(pngWriteToStuffBuff(two.data(), 2, 1, 2, 2, &sb, 0, 0, 0), 0);
	EXPECT_EQ(sb.idx, 0);
	freeStuffBuff(&sb);
	EXPECT_EQ(pngWriteFile(two.data(), 2, 1, 2, 2, "unused_hk.png", 0, 0, 0), 0);
	EXPECT_EQ(GetFileAttributesA("unused_hk.png"), INVALID_FILE_ATTRIBUTES);
}

TEST(WritePNG, NormalMapsGainTheirThirdComponent)
{
	bool ok = false;
	// x in alpha, y in green: x = y = 128 gives blue 254; a flat x = 255,
	// y = 128 gives blue 0 (the root of a negative is 0).
	Bytes nx = {0, 128, 0, 128, 0, 128, 0, 255};
	EXPECT_EQ(roundTrip(nx, 2, 1, 2, 4, 0, 0, 1, &ok), (Bytes{128, 128, 254, 255, 255, 128, 0, 255}));
	EXPECT_TRUE(ok);
	// After a swap it still reads x and y from the source pixel.
	EXPECT_EQ(roundTrip(nx, 2, 1, 2, 4, 0, 1, 1, &ok), (Bytes{128, 128, 254, 255, 255, 128, 0, 255}));
	// Three bytes a pixel cannot carry x: asserted, written unchanged.
	HkAssertRecorder rec;
	Bytes rgb = {1, 2, 3};
	EXPECT_EQ(roundTrip(rgb, 1, 1, 1, 3, 0, 0, 1, &ok), (Bytes{1, 2, 3, 255}));
	EXPECT_TRUE(rec.raised("!doNxDecompression || m_bytesPerPixel==4"));
}
