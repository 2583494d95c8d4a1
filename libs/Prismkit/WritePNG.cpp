/*
 * Streams an image through libpng to an open FileWrapper one row at a time, either straight from
 * the caller's memory or through a one-row scratch buffer when pixels need changing.
 * pngWriteToFile does the work; the other two entry points open a path or a StuffBuff, call it and
 * close the wrapper whatever the result. Errors inside libpng, including a short write raised by
 * writeToFile, jump back to the setjmp in pngWriteToFile, which cleans up and returns 0.
 */
#include "WritePNG.h"

#include <math.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>

#include "file.h"
#include "filewrapper.h"
#include "scratchstack.h"
#include "stuffbuff.h"
#include "superassert.h"

namespace {

void writeToFile(png_structp png, png_bytep data, png_size_t count)
{
	FileWrapper *f = (FileWrapper *)png_get_io_ptr(png);
	if (x_fwrite(data, 1, count, f) != count)
		png_error(png, "write failed");
}

void flushFile(png_structp png)
{
	x_fflush((FileWrapper *)png_get_io_ptr(png));
}

// One pixel of a row: the swap, then the normal map taken from the source.
void transformPixel(uint8_t *out, const uint8_t *src, int bytesPerPixel, bool swap, bool normalMap)
{
	if (swap) {
		out[0] = src[2];
		out[1] = src[1];
		out[2] = src[0];
		if (bytesPerPixel == 4)
			out[3] = src[3];
	} else {
		memcpy(out, src, (size_t)bytesPerPixel);
	}
	// Reads src, not out, so the swap has no influence on which bytes count as x and y. For
	// example, x = y = 128 gives fx = fy = 0.0039, zz = 0.99997 and a blue of 254; x = y = 255
	// gives zz = -1, which the clamp turns into 0 before the root.
	if (normalMap) {
		uint8_t x = src[3], y = src[1];
		float fx = (float)x * 0.003921569f * 2 - 1, fy = (float)y * 0.003921569f * 2 - 1;
		float zz = 1 - (fx * fx + fy * fy);
		out[0] = x;
		out[1] = y;
		out[2] = (uint8_t)(255.0f * sqrtf(zz > 0 ? zz : 0));
		out[3] = 255;
	}
}

} // namespace

int pngWriteToFile(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel, FileWrapper *file,
	int flip, int swapRB, int normalMap)
{
	if (!file || (bytesPerPixel != 3 && bytesPerPixel != 4))
		return 0;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	if (!png)
		return 0;
	png_infop info = png_create_info_struct(png);
	if (!info) {
		png_destroy_write_struct(&png, NULL);
		return 0;
	}
	// Volatile because it changes after setjmp; an ordinary local could hold a stale value when an
	// error jumps back here.
	uint8_t *volatile row = NULL;
	if (setjmp(png_jmpbuf(png))) {
		if (row)
			ScratchFree(row);
		png_destroy_write_struct(&png, &info);
		return 0;
	}
	png_set_write_fn(png, file, writeToFile, flushFile);
	png_set_compression_level(png, 1);
	png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
		bytesPerPixel == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	const bool transform = swapRB || normalMap;
	if (normalMap)
		HK_CHECK(bytesPerPixel == 4, "!doNxDecompression || m_bytesPerPixel==4", NULL);
	// Three-byte pixels never take the normal-map path, which reads and writes a fourth byte.
	const bool normals = normalMap && bytesPerPixel == 4;
	if (transform)
		row = (uint8_t *)ScratchAlloc_dbg((uint32_t)((size_t)width * (size_t)bytesPerPixel), 0, 1, __FILE__, __LINE__);
	for (int i = 0; i < height; i++) {
		int source = flip ? height - 1 - i : i;
		// rowStride counts pixels: row 2 with a stride of 16 and 3 bytes per pixel starts at byte
		// 96.
		const uint8_t *src = pixels + (size_t)source * (size_t)rowStride * (size_t)bytesPerPixel;
		if (!transform) {
			png_write_row(png, (png_const_bytep)src);
			continue;
		}
		for (int c = 0; c < width; c++)
			transformPixel(row + (size_t)c * bytesPerPixel, src + (size_t)c * bytesPerPixel, bytesPerPixel, swapRB != 0,
				normals);
		png_write_row(png, row);
	}
	// Cleared before png_write_end, which can still fail; the error branch would otherwise free
	// the row a second time.
	if (row) {
		ScratchFree(row);
		row = NULL;
	}
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return 1;
}

int pngWriteFile(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel, const char *path,
	int flip, int swapRB, int normalMap)
{
	if (bytesPerPixel != 3 && bytesPerPixel != 4)
		return 0; // nothing written, not even an empty file
	FileWrapper *f = path ? x_fopen(path, "wb") : NULL;
	if (!f)
		return 0;
	int ok = pngWriteToFile(pixels, width, height, rowStride, bytesPerPixel, f, flip, swapRB, normalMap);
	x_fclose(f);
	return ok;
}

int pngWriteToStuffBuff(const uint8_t *pixels, int width, int height, int rowStride, int bytesPerPixel, StuffBuff *sb,
	int flip, int swapRB, int normalMap)
{
	if (bytesPerPixel != 3 && bytesPerPixel != 4)
		return 0;
	FileWrapper *f = sb ? fileOpenStuffBuff(sb) : NULL;
	if (!f)
		return 0;
	int ok = pngWriteToFile(pixels, width, height, rowStride, bytesPerPixel, f, flip, swapRB, normalMap);
	x_fclose(f);
	return ok;
}
