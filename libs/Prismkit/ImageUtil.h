// Operations on 32-bit images: width * height pixels of 4 bytes, rows top
// to bottom without gaps, byte 3 alpha (the buffers the TGA code reads and
// writes). Used to compose atlases and similar images in tools.
//
// The bounds checks report through the assert handler; the operation then
// keeps to the part of its rectangle that lies inside the image.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Texture formats and mip chains ------------------------------------------

typedef enum RdrTexType {
	RTEX_1D = 0,      // height and depth count as 1
	RTEX_2D = 1,      // depth counts as 1
	RTEX_3D = 2,
	RTEX_CUBEMAP = 3, // depth counts as 1; six faces
} RdrTexType;
AUTO_ENUM;

// Every format is stored in blocks (1x1 when uncompressed). -1 is a failed
// detection; callers treat it as RTEX_INVALID_FORMAT.
typedef enum RdrTexFormat {
	RTEX_BGR_888 = 0,    // blue, green, red
	RTEX_BGRA_8888 = 1,  // blue, green, red, alpha
	RTEX_64BPP = 2,
	RTEX_128BPP = 3,
	RTEX_8BPP = 4,
	RTEX_DXT1 = 5,
	RTEX_DXT3 = 6,
	RTEX_DXT5 = 7,
	RTEX_32BPP_B = 8,
	RTEX_32BPP = 9,
	RTEX_BGRA_5551 = 10,
	RTEX_A_8 = 11,
	RTEX_RGBA_8888 = 12, // red, green, blue, alpha
	RTEX_INVALID_FORMAT = 13,
} RdrTexFormat;

// One row of the block table (constant data).
typedef struct TexFormatBlockInfo {
	uint16_t block_width;
	uint16_t block_height;
	uint16_t block_width_shift;  // log2 of block_width
	uint16_t block_height_shift; // log2 of block_height
	uint32_t bytes_per_block;
} TexFormatBlockInfo;

// The block table's row; the format is clamped into 0..13.
const TexFormatBlockInfo *imgFormatBlockInfo(int format);
// Bits per pixel; formats without them (8BPP, 32BPP_B, RGBA_8888,
// INVALID) are asserted ("0") and give 0.
int imgFormatBitsPerPixel(int format);
// Mip levels of a texture whose largest side is m: ceil(log2 m) + 1, 0 for 0.
int imgLevelCount(int width, int height, int depth);
// Bytes in one row of blocks; blocks of one level.
uint32_t imgFormatRowSize(int format, int width);
uint32_t imgBlockCount(int format, int width, int height);
// Bytes of the first levels mip levels of every face (0: all levels).
uint32_t imgMipChainSize(RdrTexType texType, int format, int width, int height, int depth, int levels);
// Leading zero bits of v (32 for 0); log2 of v rounded up (-1 for 0).
int imgCountLeadingZeros(uint32_t v);
int imgLog2Ceil(uint32_t v);

// ---- 32-bit image operations ------------------------------------------------------------

// A new zero-filled image (tracked).
uint8_t *tgaAlloc(int width, int height);
void tgaClear(uint8_t *image, int width, int height);
// colour is 0xAARRGGBB, stored as the bytes R, G, B, A.
void tgaFillRect(uint8_t *image, int tgaWidth, int tgaHeight, int x, int y, int dx, int dy, uint32_t colour);
// The source with its top-left pixel at (x, y).
void tgaBlit(uint8_t *dest, int destWidth, int destHeight, int x, int y, const uint8_t *src, int srcWidth,
	int srcHeight);
// Source (column c, row r) to destination (x + r, y + c).
void tgaBlitTransposed(uint8_t *dest, int destWidth, int destHeight, int x, int y, const uint8_t *src, int srcWidth,
	int srcHeight);
// Each destination alpha becomes byte 0 of the source pixel at the same index.
void tgaCopyAlpha(uint8_t *dest, int width, int height, const uint8_t *src);
// Scales the alpha of each pixel of the rectangle by (rand() % 172 + 84) / 255.
void tgaRandomizeAlpha(uint8_t *image, int tgaWidth, int x, int y, int dx, int dy);
// Fills transparent pixels of the rectangle from their opaque neighbours,
// one ring per pass; afterwards every pixel of alpha 1 has alpha 0.
void tgaBleedColors(uint8_t *image, int tgaWidth, int tgaHeight, int x, int y, int dx, int dy, int passes);
// Scales src to the destination's size, bilinear or nearest.
void tgaResample(uint8_t *dest, int destWidth, int destHeight, const uint8_t *src, int srcWidth, int srcHeight,
	int bilinear);

#ifdef __cplusplus
}
#endif
