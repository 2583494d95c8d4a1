/*
 * Decodes PNG data into 8-bit RGBA pixels with one routine shared by the file and memory entry
 * points. Each entry point passes a libpng read callback with its source, and an allocator with
 * the release function that matches it. A libpng error at any stage jumps back into the shared
 * routine, which frees its buffers and returns null, so the entry points see an ordinary return.
 * On success the caller owns the pixels.
 */
#include "ReadPNG.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>

#include "autorun.h"
#include "filewrapper.h"
#include "memref.h"
#include "memtrack.h"
#include "timing.h"

AUTO_MEMBUDGET("EngineMisc");

namespace {

// pos never exceeds size, because readFromMemory advances it by no more than what is left.
struct MemorySource {
	const uint8_t *data;
	size_t size, pos;
};

void readFromFile(png_structp png, png_bytep dest, png_size_t count)
{
	FileWrapper *f = (FileWrapper *)png_get_io_ptr(png);
	// png_error doesn't return; it jumps to the setjmp in readImage.
	if (x_fread(dest, 1, count, f) != count)
		png_error(png, "read past the end of the file");
}

// What is left up to the request, the rest of the request zero bytes.
void readFromMemory(png_structp png, png_bytep dest, png_size_t count)
{
	MemorySource *m = (MemorySource *)png_get_io_ptr(png);
	size_t left = m->size - m->pos;
	size_t n = count < left ? count : left;
	memcpy(dest, m->data + m->pos, n);
	memset(dest + n, 0, count - n);
	m->pos += n;
}

typedef void *(*PixelAlloc)(size_t size);

void *trackedAlloc(size_t size)
{
	return hkMalloc(size);
}

void *memrefBlockAlloc(size_t size)
{
	return memrefAlloc(size);
}

// Reads the image through an installed read function into a buffer from
// alloc; null on a libpng error (the buffer released with release).
uint8_t *readImage(png_rw_ptr reader, void *source, PixelAlloc alloc, void (*release)(void *), int *widthOut,
	int *heightOut, int flip)
{
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	if (!png)
		return NULL;
	png_infop info = png_create_info_struct(png);
	if (!info) {
		png_destroy_read_struct(&png, NULL, NULL);
		return NULL;
	}
	// Both pointers change after setjmp and are read after a longjmp. Without volatile their
	// values would be indeterminate there, and the clean-up could free the wrong address.
	uint8_t *volatile pixels = NULL;
	png_bytep *volatile rows = NULL;
	if (setjmp(png_jmpbuf(png))) {
		if (rows)
			hkFree((void *)rows);
		if (pixels)
			release(pixels);
		png_destroy_read_struct(&png, &info, NULL);
		return NULL;
	}
	png_set_read_fn(png, source, reader);
	png_read_info(png, info);
	png_uint_32 width = 0, height = 0;
	int depth = 0, colourType = 0;
	png_get_IHDR(png, info, &width, &height, &depth, &colourType, NULL, NULL, NULL);
	// The buffer is sized for 4 bytes per pixel whatever the file holds, so the conversions below
	// must bring every colour type to exactly that layout.
	pixels = (uint8_t *)alloc((size_t)width * height * 4);
	if (!pixels)
		png_error(png, "out of memory");
	if (colourType == PNG_COLOR_TYPE_PALETTE)
		png_set_palette_to_rgb(png);
	if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
		png_set_expand_gray_1_2_4_to_8(png);
	if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
		png_set_gray_to_rgb(png);
	if (depth == 16)
		png_set_strip_16(png);
	// A transparency chunk supplies the alpha. Otherwise types without an alpha channel get a
	// fourth byte of 255; the grey-alpha and RGBA types already have one.
	if (png_get_valid(png, info, PNG_INFO_tRNS))
		png_set_tRNS_to_alpha(png);
	else if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_PALETTE ||
		colourType == PNG_COLOR_TYPE_GRAY)
		png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
	// Must follow the conversions and precede the reading, since it makes them take effect on the
	// row layout.
	png_read_update_info(png, info);
	rows = (png_bytep *)hkMalloc(sizeof(png_bytep) * (height ? height : 1));
	// With flip and a height of 3, file row 0 goes to buffer row 2 and file row 2 to buffer row 0.
	for (png_uint_32 i = 0; i < height; i++)
		rows[i] = pixels + (size_t)(flip ? height - 1 - i : i) * width * 4;
	png_read_image(png, rows);
	hkFree((void *)rows);
	// Cleared so that the error branch can't free the row table a second time.
	rows = NULL;
	png_destroy_read_struct(&png, &info, NULL);
	if (widthOut)
		*widthOut = (int)width;
	if (heightOut)
		*heightOut = (int)height;
	return pixels;
}

void trackedRelease(void *p)
{
	hkFree(p);
}

void memrefRelease(void *p)
{
	memrefDecrement(p);
}

} // namespace

uint8_t *pngReadFile(const char *path, int *widthOut, int *heightOut, int flip)
{
	FileWrapper *f = path ? x_fopen(path, "!rb") : NULL;
	if (!f) {
		printf_timed("Attempting to open %s which does not exist.\n", path ? path : "");
		return NULL;
	}
	uint8_t *pixels = readImage(readFromFile, f, trackedAlloc, trackedRelease, widthOut, heightOut, flip);
	// Reached after a decoding error as well, since readImage has already caught the jump.
	x_fclose(f);
	return pixels;
}

int pngReadMemory(const void *data, size_t size, uint8_t **bufferOut, int *widthOut, int *heightOut, int flip)
{
	// Cleared before anything can fail, so the caller finds null after each kind of failure.
	if (bufferOut)
		*bufferOut = NULL;
	if (!data)
		return 0;
	MemorySource m = {(const uint8_t *)data, size, 0};
	uint8_t *pixels = readImage(readFromMemory, &m, memrefBlockAlloc, memrefRelease, widthOut, heightOut, flip);
	if (bufferOut)
		*bufferOut = pixels;
	return pixels != NULL;
}
