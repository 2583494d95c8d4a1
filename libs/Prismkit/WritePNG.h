// PNG writing through libpng: rows of 3 bytes (RGB) or 4 bytes (RGBA) per
// pixel at compression level 1. With swap the first and third byte of each
// pixel change places; with the normal-map flag a two-channel normal map
// (x in alpha, y in green) becomes an ordinary one (red x, green y, blue the
// derived z, alpha 255).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FileWrapper;
struct StuffBuff;

// rowStride in pixels; the caller opens and closes the file. False on a
// pixel size other than 3 or 4 (nothing written) or a libpng error.
int pngWriteToFile(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel,
	struct FileWrapper *file, int flip, int swapRB, int normalMap);
int pngWriteFile(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel, const char *path,
	int flip, int swapRB, int normalMap);
int pngWriteToStuffBuff(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel,
	struct StuffBuff *sb, int flip, int swapRB, int normalMap);

#ifdef __cplusplus
}
#endif
