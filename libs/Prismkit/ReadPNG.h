// PNG reading through libpng: every image (palette, grey, 16-bit, with or
// without a transparency chunk) becomes 8-bit red, green, blue, alpha, 4
// bytes per pixel, rows top to bottom (bottom first with flip).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new tracked buffer of width * height * 4 bytes, or null (a missing file
// prints "Attempting to open %s which does not exist.\n").
uint8_t *pngReadFile(const char *path, int *widthOut, int *heightOut, int flip);
// The same from memory; the buffer is a new MemRef block (memrefDecrement
// releases it).
int pngReadMemory(const void *data, size_t size, uint8_t **bufferOut, int *widthOut, int *heightOut, int flip);

#ifdef __cplusplus
}
#endif
