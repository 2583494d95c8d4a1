// TIFF images, the subset the tools exchange with image editors:
// little-endian, one image file directory, stripped (32 rows a strip when
// written), uncompressed or LZW, with no predictor, horizontal differencing
// or the floating-point predictor; 1 to n channels of 1 or more bytes,
// integer or floating-point samples. Pixels are packed rows of width *
// channels * bytesPerChannel bytes, top row first, samples little-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FileWrapper;

// The description of one image.
typedef struct imageFileDir {
	uint32_t width;
	uint32_t height;
	uint32_t bytesPerChannel;
	uint32_t numChannels;
	uint8_t isFloat;
	uint8_t compressed;
	uint32_t predictor; // 0 none, 1 horizontal differencing, 2 floating point
	uint32_t rowsPerStrip;
	uint32_t numStrips;
	uint32_t *stripOffsets;
	uint32_t *stripByteCounts;
} imageFileDir;

// predictor as above; it is used only with compression.
int tiffWriteFile(const char *path, const void *pixels, int width, int height, int bytesPerChannel, int channels,
	int isFloat, int compress, int predictor);
int tiffWrite(struct FileWrapper *file, const void *pixels, int width, int height, int bytesPerChannel, int channels,
	int isFloat, int compress, int predictor);
// A new buffer (charged to allocFile and allocLine) or null; refusals are
// reported through ErrorFilenamef with the file's name.
void *tiffReadFile(const char *path, int *widthOut, int *heightOut, int *bytesPerChannelOut, int *channelsOut,
	int *isFloatOut, const char *allocFile, int allocLine);
void *tiffRead(struct FileWrapper *file, int *widthOut, int *heightOut, int *bytesPerChannelOut, int *channelsOut,
	int *isFloatOut, const char *allocFile, int allocLine);

// TIFF's LZW (codes 256 clear, 257 end, written most significant bit first).
uint8_t *tiffLZWCompress(const uint8_t *data, uint32_t size, uint32_t *compressedSizeOut);
int tiffLZWDecompress(const uint8_t *compressed, uint8_t *dest, uint32_t compressedSize, uint32_t expectedSize);

#ifdef __cplusplus
}
#endif
