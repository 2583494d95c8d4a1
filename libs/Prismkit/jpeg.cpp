/*
 * Converts between 24-bit RGB pixels in memory and JPEG data, with libjpeg doing the coding. For
 * decoding, a jpeg_decoder_file_stream over the caller's memory feeds StreamSource, whose
 * callbacks refill libjpeg's input buffer, and decode turns each scanline into RGB. For writing,
 * jpegWrite packs the pixels into sImage and writeCurrent compresses that image into a file
 * through FileDestination, so jpegWriteCurrent can repeat it later. Both directions install
 * errorExit, which jumps back to a setjmp in decode or writeCurrent for the cleanup.
 */
#include "jpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// libjpeg's boolean is its own (an int); the Win32 one is renamed away.
#define boolean jpeg_boolean
#include <jpeglib.h>
#include <jerror.h>
#undef boolean

#include "autorun.h"
#include "error.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memref.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

AUTO_MEMBUDGET("Textures:Misc");

// The end is reported by the first read that comes up short, not by the one that takes the last
// byte. With 5000 bytes and a count of 4096 the calls return 4096, then 904 with the end set, then
// 0; with 4096 bytes the first call returns 4096 without the end and the second returns 0 with it.
int jpeg_decoder_file_stream::read(uint8_t *dest, int count, bool *endOfStream)
{
	if (!m_memory)
		return -1;
	if (m_eof) {
		*endOfStream = true;
		return 0;
	}
	int left = m_size - m_pos;
	int n = count < left ? count : left;
	if (n > 0)
		memcpy(dest, m_memory + m_pos, (size_t)n);
	m_pos += n > 0 ? n : 0;
	if (n < count) {
		m_eof = true;
		*endOfStream = true;
	}
	return n;
}

namespace {

// ---- errors: libjpeg's fatal errors jump back to the call ------------------------

struct JumpError {
	// Must stay the first member: errorExit casts libjpeg's jpeg_error_mgr pointer to JumpError.
	// The pub members of StreamSource and FileDestination come first for the same reason.
	jpeg_error_mgr pub;
	jmp_buf jump;
};

void errorExit(j_common_ptr info)
{
	longjmp(((JumpError *)info->err)->jump, 1);
}

void quietMessage(j_common_ptr) {}

// ---- the decoder's input: pulled from a jpeg_decoder_stream --------------------

struct StreamSource {
	jpeg_source_mgr pub;
	jpeg_decoder_stream *stream;
	JOCTET buffer[4096];
};

void sourceInit(j_decompress_ptr) {}

jpeg_boolean sourceFill(j_decompress_ptr info)
{
	StreamSource *s = (StreamSource *)info->src;
	bool end = false;
	int n = s->stream->read(s->buffer, (int)sizeof(s->buffer), &end);
	// The end flag is not consulted; 0 and the error value -1 both count as the end.
	if (n <= 0) {
		// Past the data: an end-of-image marker ends the decode.
		s->buffer[0] = 0xFF;
		s->buffer[1] = JPEG_EOI;
		n = 2;
	}
	s->pub.next_input_byte = s->buffer;
	s->pub.bytes_in_buffer = (size_t)n;
	return TRUE;
}

void sourceSkip(j_decompress_ptr info, long count)
{
	StreamSource *s = (StreamSource *)info->src;
	// A skip may span several refills. Skipping 6000 bytes with 1000 buffered leaves 5000, then
	// 904 once a full refill is used up, and those come off the next one. Past the end each refill
	// supplies 2 bytes, so the loop still finishes.
	while (count > (long)s->pub.bytes_in_buffer) {
		count -= (long)s->pub.bytes_in_buffer;
		sourceFill(info);
	}
	if (count > 0) {
		s->pub.next_input_byte += count;
		s->pub.bytes_in_buffer -= (size_t)count;
	}
}

void sourceTerm(j_decompress_ptr) {}

// ---- the writer's output: through the file layer ----------------------------

struct FileDestination {
	jpeg_destination_mgr pub;
	FileWrapper *file;
	JOCTET buffer[4096];
};

void destInit(j_compress_ptr info)
{
	FileDestination *d = (FileDestination *)info->dest;
	d->pub.next_output_byte = d->buffer;
	d->pub.free_in_buffer = sizeof(d->buffer);
}

jpeg_boolean destEmpty(j_compress_ptr info)
{
	FileDestination *d = (FileDestination *)info->dest;
	// Writes the whole buffer without looking at free_in_buffer, because libjpeg calls this when
	// the buffer is full and need not have updated that field.
	if (x_fwrite(d->buffer, 1, sizeof(d->buffer), d->file) != sizeof(d->buffer))
		ERREXIT(info, JERR_FILE_WRITE);
	d->pub.next_output_byte = d->buffer;
	d->pub.free_in_buffer = sizeof(d->buffer);
	return TRUE;
}

void destTerm(j_compress_ptr info)
{
	FileDestination *d = (FileDestination *)info->dest;
	size_t n = sizeof(d->buffer) - d->pub.free_in_buffer;
	if (n && x_fwrite(d->buffer, 1, n, d->file) != n)
		ERREXIT(info, JERR_FILE_WRITE);
}

// The image the last jpegWrite packed: 3 bytes per pixel.
struct JpegImage {
	// Owned here, allocated with hkMalloc and freed when a later jpegWrite replaces it.
	uint8_t *packed;
	int width, height;
};
JpegImage sImage;

void writeCurrent(const char *path, int quality, const void *marker, int markerLength)
{
	if (!sImage.packed || !path)
		return;
	jpeg_compress_struct info;
	JumpError err;
	info.err = jpeg_std_error(&err.pub);
	err.pub.error_exit = errorExit;
	err.pub.output_message = quietMessage;
	// Set after setjmp, so volatile keeps its value dependable when the error branch decides
	// whether there is a file to close.
	FileWrapper *volatile file = NULL;
	if (setjmp(err.jump)) {
		char text[JMSG_LENGTH_MAX];
		err.pub.format_message((j_common_ptr)&info, text);
		Errorf(1, __FILE__, __LINE__, "JPEG: writing %s failed: %s", path, text);
		jpeg_destroy_compress(&info);
		if (file)
			x_fclose(file);
		return;
	}
	jpeg_create_compress(&info);
	makeDirectoriesForFile(path);
	file = x_fopen(path, "wb!");
	if (!file) {
		Errorf(1, __FILE__, __LINE__, "can't open %s\n", path);
		jpeg_destroy_compress(&info);
		return;
	}
	FileDestination dest;
	dest.pub.init_destination = destInit;
	dest.pub.empty_output_buffer = destEmpty;
	dest.pub.term_destination = destTerm;
	dest.file = file;
	info.dest = &dest.pub;
	info.image_width = (JDIMENSION)sImage.width;
	info.image_height = (JDIMENSION)sImage.height;
	info.input_components = 3;
	info.in_color_space = JCS_RGB;
	// The defaults depend on in_color_space and overwrite the quantisation tables, so the colour
	// space is set before this call and the quality after it.
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, quality > 0 ? quality : 95, TRUE);
	jpeg_start_compress(&info, TRUE);
	// Extra markers belong between jpeg_start_compress and the first scanline.
	if (marker && markerLength > 0)
		jpeg_write_marker(&info, JPEG_APP0 + 13, (const JOCTET *)marker, (unsigned)markerLength);
	while (info.next_scanline < info.image_height) {
		JSAMPROW row = sImage.packed + (size_t)sImage.width * info.next_scanline * 3;
		jpeg_write_scanlines(&info, &row, 1);
	}
	jpeg_finish_compress(&info);
	x_fclose(file);
	file = NULL;
	jpeg_destroy_compress(&info);
}

// Each allocator is passed to decode with its own release function; a mismatched pair would free a
// block the wrong way after an error.
typedef void *(*BufferAlloc)(size_t size);
void *trackedAlloc(size_t size)
{
	return hkMalloc(size);
}
void *refAlloc(size_t size)
{
	return memrefAlloc(size);
}
void trackedRelease(void *p)
{
	hkFree(p);
}
void refRelease(void *p)
{
	memrefDecrement(p);
}

int decode(const void *memory, int size, int option, BufferAlloc alloc, void (*release)(void *), uint8_t **bufferOut,
	int *widthOut, int *heightOut, int *sizeOut)
{
	if (bufferOut)
		*bufferOut = NULL;
	jpeg_decoder_file_stream stream;
	stream.open(memory, size);
	jpeg_decompress_struct info;
	JumpError err;
	info.err = jpeg_std_error(&err.pub);
	err.pub.error_exit = errorExit;
	err.pub.output_message = quietMessage;
	uint8_t *volatile pixels = NULL;
	uint8_t *volatile row = NULL;
	if (setjmp(err.jump)) {
		printf_timed("Error: Decoder failed! Error status: %i\n", err.pub.msg_code);
		if (row)
			hkFree(row);
		if (pixels)
			release(pixels);
		jpeg_destroy_decompress(&info);
		return 0;
	}
	jpeg_create_decompress(&info);
	StreamSource src;
	src.pub.init_source = sourceInit;
	src.pub.fill_input_buffer = sourceFill;
	src.pub.skip_input_data = sourceSkip;
	src.pub.resync_to_restart = jpeg_resync_to_restart;
	src.pub.term_source = sourceTerm;
	// An empty buffer makes libjpeg call sourceFill for the first byte.
	src.pub.bytes_in_buffer = 0;
	src.pub.next_input_byte = NULL;
	src.stream = &stream;
	info.src = &src.pub;
	jpeg_read_header(&info, TRUE);
	if (info.num_components != 3) {
		jpeg_destroy_decompress(&info);
		return 0;
	}
	// Four bytes a pixel from the decoder (blue, green, red, unused).
	info.out_color_space = JCS_EXT_BGRX;
	// Set after jpeg_read_header, which fills in the defaults these choices replace, and before
	// jpeg_start_decompress, which acts on them.
	if (option == 1)
		info.dct_method = JDCT_IFAST;
	jpeg_start_decompress(&info);
	const int width = (int)info.output_width, height = (int)info.output_height;
	const size_t bytes = (size_t)width * (size_t)height * 3;
	pixels = (uint8_t *)alloc(bytes ? bytes : 1);
	row = (uint8_t *)hkMalloc((size_t)width * 4 + 4);
	while (info.output_scanline < info.output_height) {
		// Computed before the read, which advances output_scanline; afterwards it would point one
		// row too low.
		uint8_t *out = pixels + (size_t)info.output_scanline * (size_t)width * 3;
		JSAMPROW rows[1] = {row};
		jpeg_read_scanlines(&info, rows, 1);
		for (int c = 0; c < width; c++) {
			out[c * 3] = row[c * 4 + 2];
			out[c * 3 + 1] = row[c * 4 + 1];
			out[c * 3 + 2] = row[c * 4];
		}
	}
	jpeg_finish_decompress(&info);
	jpeg_destroy_decompress(&info);
	hkFree(row);
	// Handed over only now, so that an error anywhere earlier can release the pixels and leave the
	// caller with null.
	if (bufferOut)
		*bufferOut = pixels;
	if (widthOut)
		*widthOut = width;
	if (heightOut)
		*heightOut = height;
	if (sizeOut)
		*sizeOut = (int)bytes;
	return 1;
}

} // namespace

void jpegWrite(const char *path, const uint8_t *pixels, int bytesPerPixel, int width, int height, const void *marker,
	int markerLength, int quality)
{
	if (!HK_CHECK(bytesPerPixel > 2, "bpp > 2", NULL) || !pixels || width <= 0 || height <= 0)
		return;
	// The packed image stays as the module's current image until the next
	// write replaces it, so that jpegWriteCurrent can write it again.
	uint8_t *packed = (uint8_t *)hkMalloc((size_t)width * (size_t)height * 3);
	if (!packed)
		return;
	const size_t count = (size_t)width * (size_t)height;
	for (size_t i = 0; i < count; i++)
		memcpy(packed + i * 3, pixels + i * (size_t)bytesPerPixel, 3);
	// The old image goes only once the new one is packed, so a failed allocation leaves the
	// previous one available to jpegWriteCurrent.
	if (sImage.packed)
		hkFree(sImage.packed);
	sImage = {packed, width, height};
	writeCurrent(path, quality, marker, markerLength);
}

void jpegWriteRGB(const char *path, const uint8_t *pixels, int bytesPerPixel, int width, int height, int quality)
{
	jpegWrite(path, pixels, bytesPerPixel, width, height, NULL, 0, quality);
}

// Does nothing before a first image has been packed. The kept image survives a failed file write,
// so this can try it again under another path.
void jpegWriteCurrent(const char *path, int quality, const void *marker, int markerLength)
{
	writeCurrent(path, quality, marker, markerLength);
}

int jpegDecode(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut, int *heightOut,
	int *sizeOut)
{
	return decode(memory, size, option, trackedAlloc, trackedRelease, bufferOut, widthOut, heightOut, sizeOut);
}

int jpegDecodeToBuffer(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut, int *heightOut,
	int *sizeOut)
{
	return decode(memory, size, option, trackedAlloc, trackedRelease, bufferOut, widthOut, heightOut, sizeOut);
}

int jpegDecodeToRefBlock(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut,
	int *heightOut, int *sizeOut)
{
	return decode(memory, size, option, refAlloc, refRelease, bufferOut, widthOut, heightOut, sizeOut);
}
