// DXT blocks: a fast single-pass encoder of 32-bit images into DXT1 and
// DXT5 blocks (farthest-apart endpoints, 5-6-5 by truncation, indices by
// sums of absolute differences), the decoder of DXT1, DXT3 and DXT5 blocks,
// the texture format of a DDS surface description and the decoding of a
// whole DDS file in memory.
//
// Pixels are 4 bytes; the encoder works in blue, green, red, alpha order
// (RTEX_RGBA_8888 input has its first and third byte exchanged as it is
// read). Images are tightly packed (a row is width * 4 bytes).
#pragma once

#include <stdint.h>

#include "ImageUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

// One block from src (pitch bytes per row), of which validWidth x
// validHeight pixels (1 to 4) lie inside the image; returns dest + 8 (DXT1)
// or dest + 16 (DXT5).
uint8_t *dxtcompress_block_dxt1_intel(uint8_t *dest, const uint8_t *src, int pitch, int validWidth, int validHeight,
	int srcFormat);
uint8_t *dxtcompress_block_dxt5_intel(uint8_t *dest, const uint8_t *src, int pitch, int validWidth, int validHeight,
	int srcFormat);
// Whole images, block rows top to bottom, blocks left to right; return the
// end of what was written (dest for an empty image).
uint8_t *dxtCompressImageDXT1(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat);
uint8_t *dxtCompressImageDXT5(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat);
// BGRA or RGBA input to DXT1 or DXT5; another pair is asserted and null.
uint8_t *dxtCompressImage(const uint8_t *src, uint8_t *dest, int width, int height, int srcFormat, int destFormat);
// A DXT1 image of one colour (red in the low byte, then green, blue) with a
// transparency mask, one bit per pixel row-major (set: transparent).
// Width and height multiples of 4, destSize width * height / 2; sizes that
// do not fit are asserted and nothing is written.
void dxtMakeMaskedSolidDXT1(const uint32_t *mask, int width, int height, uint32_t colour, uint8_t *dest, int destSize);
// One block into 4x4 pixels of blue, green, red, alpha.
void dxtDecompressBlock(int format, const uint8_t *block, uint8_t *dest, int destPitch);
// ceil(width/4) x ceil(height/4) blocks into width * 4 bytes a row (rows
// past height are not written).
void dxtDecompressImage(const uint8_t *blocks, uint8_t *dest, int width, int height, int format);
// The format of a DDS surface description (the 124 bytes after "DDS "), or
// -1 (asserted "Cannot determine texture compression type").
int ddsGetTexFormat(const uint8_t *description);
// The pixels of a DDS file in memory as a new MemRef block, or null.
uint8_t *dxtChunkDecompress(int *widthOut, int *heightOut, int *bytesPerPixelOut, int *sizeOut, const uint8_t *dds);

#ifdef __cplusplus
}
#endif
