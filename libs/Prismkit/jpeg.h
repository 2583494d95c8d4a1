// JPEG files: writing through libjpeg (3 bytes per pixel taken from each
// input pixel, RGB, baseline tables), and decoding JPEG data held in memory
// through a baseline decoder that pulls its input from a jpeg_decoder_stream.
//
// Threads: the writer's module state (the packed image) is unguarded: one
// thread writes JPEG files at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// The decoder's input. read delivers up to count bytes into dest and sets
// *endOfStream at the end; -1 on an error.
class jpeg_decoder_stream {
public:
	virtual ~jpeg_decoder_stream() {}
	virtual int read(uint8_t *dest, int count, bool *endOfStream) = 0;
	virtual void attach() {}
	virtual void detach() {}
};

// A stream over a block of memory.
class jpeg_decoder_file_stream : public jpeg_decoder_stream {
public:
	jpeg_decoder_file_stream() : m_memory(NULL), m_size(0), m_pos(0), m_eof(false) {}
	bool open(const void *memory, int size)
	{
		m_memory = (const uint8_t *)memory;
		m_size = size;
		m_pos = 0;
		return true;
	}
	int read(uint8_t *dest, int count, bool *endOfStream) override;

private:
	const uint8_t *m_memory;
	int m_size, m_pos;
	bool m_eof;
};

extern "C" {
#endif

// Writes pixels (bytesPerPixel > 2; the first three bytes of each are R, G,
// B) as a JPEG file; quality 0 or less means 95. marker: an APP13 block
// written after the header, or null. Failures are reported (an unopened
// file: "can't open %s\n" through Errorf).
void jpegWrite(const char *path, const uint8_t *pixels, int bytesPerPixel, int width, int height,
	const void *marker, int markerLength, int quality);
void jpegWriteRGB(const char *path, const uint8_t *pixels, int bytesPerPixel, int width, int height, int quality);
// Writes the image the last jpegWrite kept, with the quality as given.
void jpegWriteCurrent(const char *path, int quality, const void *marker, int markerLength);

// Decodes a three-component JPEG in memory to 3 bytes per pixel, rows top
// to bottom: true with the buffer (width * height * 3 bytes), width, height
// and size. option goes to the decoder: 1 asks for its fast inverse DCT.
// jpegDecode and jpegDecodeToBuffer allocate the buffer tracked,
// jpegDecodeToRefBlock as a MemRef block.
int jpegDecode(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut, int *heightOut,
	int *sizeOut);
int jpegDecodeToBuffer(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut, int *heightOut,
	int *sizeOut);
int jpegDecodeToRefBlock(const void *memory, int size, int option, uint8_t **bufferOut, int *widthOut,
	int *heightOut, int *sizeOut);

#ifdef __cplusplus
}
#endif
