// Operations on 32-bit images: width * height pixels of 4 bytes, rows top
// to bottom without gaps, byte 3 alpha (the buffers the TGA code reads and
// writes). Used to compose atlases and similar images in tools.
//
// The bounds checks report through the assert handler; the operation then
// keeps to the part of its rectangle that lies inside the image.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
