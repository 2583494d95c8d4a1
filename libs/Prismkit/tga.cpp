/*
 * Writes 4-byte RGBA pixels as uncompressed TGA images to a file or to a module-owned memory
 * buffer, and reads true-colour and grey TGA images, raw or run-length packed, into 4 bytes per
 * pixel. A normal write goes through writeLocked, which takes tgaCriticalSection, fills sWriter
 * and calls writeCurrent, where writeImage emits everything through the counting Out helpers.
 * tgaWriteCurrent calls writeCurrent directly and reuses what sWriter holds, so another write must
 * have come first. Reading is separate: tgaReadFromFileWrapper parses the header, reads rows with
 * readRow, then widens them and swaps channels.
 */
#include "tga.h"

#include <string.h>

#include "autorun.h"
#include "error.h"
#include "filewrapper.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "faststring.h"
#include "stuffbuff.h"
#include "superassert.h"
#include "timing.h"

AUTO_MEMBUDGET("EngineMisc");

CRITICAL_SECTION tgaCriticalSection;

namespace {

// ---- the writer's state -------------------------------------------------------

struct TgaWriter {
	// Cut to 255 characters by copyCut, so that its length fits the header's one-byte field.
	char imageId[256];
	char author[41];
	char software[41];
	int aspectNumerator, aspectDenominator;
	int width, height, channels;
	// Borrowed, not copied, and kept after the write returns: tgaWriteCurrent reads it again, so
	// the memory has to be valid then.
	const uint8_t *pixels;
	FileWrapper *file;
	StuffBuff memory;
	DWORD memoryOwner; // the first caller of tgaWriteToMemory
};
TgaWriter sWriter;

void copyCut(char *dest, size_t size, const char *text)
{
	size_t n = text ? strlen(text) : 0;
	if (n > size - 1)
		n = size - 1;
	if (n)
		memcpy(dest, text, n);
	dest[n] = 0;
}

// Runs in every writeLocked, so texts set with tgaSetImageId, tgaSetAuthorName or tgaSetSoftwareId
// last only until the next such write and take effect through tgaWriteCurrent. The aspect ratio is
// left alone and stays in force.
void setDefaults(const uint8_t *pixels, int width, int height, int channels)
{
	copyCut(sWriter.imageId, sizeof(sWriter.imageId), "TGA");
	copyCut(sWriter.author, sizeof(sWriter.author), "Veldane");
	copyCut(sWriter.software, sizeof(sWriter.software), "Veldane");
	sWriter.width = width;
	sWriter.height = height;
	sWriter.channels = channels;
	sWriter.pixels = pixels;
}

bool isMemoryPath(const char *path)
{
	return path && !fast_stricmp(path, "MEMORY");
}

// Bytes written through one output, counted (the extension offset is the
// file position, which is the count for a fresh output).
struct Out {
	FileWrapper *file;
	uint32_t written;
	bool ok;
};

// Once a write fails, ok stays false and later puts do nothing, so writeImage can emit its fields
// without testing each one; written counts only the bytes of complete puts.
void put(Out *o, const void *bytes, size_t n)
{
	if (!o->ok || !n)
		return;
	if (x_fwrite(bytes, 1, n, o->file) != n) {
		o->ok = false;
		return;
	}
	o->written += (uint32_t)n;
}

void putU8(Out *o, unsigned v)
{
	uint8_t b = (uint8_t)v;
	put(o, &b, 1);
}

void putU16(Out *o, unsigned v)
{
	uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
	put(o, b, 2);
}

void putU32(Out *o, uint32_t v)
{
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	put(o, b, 4);
}

void putZeros(Out *o, size_t n)
{
	static const uint8_t zeros[512] = {0};
	while (n && o->ok) {
		size_t k = n < sizeof(zeros) ? n : sizeof(zeros);
		put(o, zeros, k);
		n -= k;
	}
}

// The image, its extension area and footer into o (the current state).
void writeImage(Out *o, int width, int height)
{
	const int channels = sWriter.channels;
	const size_t idLength = strlen(sWriter.imageId);
	putU8(o, (unsigned)idLength);
	putU8(o, 0); // no colour map
	putU8(o, 2); // uncompressed true colour
	putZeros(o, 5);
	putU16(o, 0);
	putU16(o, 0);
	putU16(o, (unsigned)width);
	putU16(o, (unsigned)height);
	putU8(o, channels == 3 ? 24 : 32);
	putU8(o, 0x20); // top row first
	put(o, sWriter.imageId, idLength);
	if (!HK_CHECK(channels == 3 || channels == 4, "pix_channels == 3 || pix_channels == 4", NULL)) {
		o->ok = false;
		return;
	}
	const size_t count = (size_t)width * (size_t)height;
	uint8_t *rows = (uint8_t *)hkMalloc(count * (size_t)channels + 1);
	if (!rows) {
		o->ok = false;
		return;
	}
	const uint8_t *src = sWriter.pixels;
	uint8_t *dst = rows;
	// The source advances 4 bytes per pixel even when 3 channels are stored, and red and blue
	// change places because TGA keeps blue first. RGBA 10, 20, 30, 40 is stored as 30, 20, 10, 40,
	// or as 30, 20, 10 with 3 channels.
	for (size_t i = 0; i < count; i++, src += 4) {
		*dst++ = src[2];
		*dst++ = src[1];
		*dst++ = src[0];
		if (channels == 4)
			*dst++ = src[3];
	}
	put(o, rows, count * (size_t)channels);
	hkFree(rows);

	uint32_t extensionOffset = 0;
	if (sWriter.author[0] || sWriter.software[0] || sWriter.aspectDenominator) {
		extensionOffset = o->written;
		// The area's own size, which the pieces written here must add up to: 2 + 41 + 383 + 41 + 7
		// + 2 + 2 + 17 = 495.
		putU16(o, 495);
		put(o, sWriter.author, sizeof(sWriter.author));
		putZeros(o, 383); // comments, date and time, job name and time
		put(o, sWriter.software, sizeof(sWriter.software));
		putZeros(o, 7); // software version, key colour
		putU16(o, (unsigned)sWriter.aspectNumerator);
		putU16(o, (unsigned)sWriter.aspectDenominator);
		putZeros(o, 17); // gamma, colour correction, postage stamp and scan lines, attributes
	}
	putU32(o, extensionOffset);
	putU32(o, 0); // developer area
	// The count of 18 takes in the string's terminating zero, which ends the 26-byte footer: 4 + 4
	// + 18.
	put(o, "TRUEVISION-XFILE.", 18);
}

// Opens, writes and closes one output; the length through lengthOut.
int writeCurrent(const char *path, int width, int height, uint32_t *lengthOut)
{
	if (isMemoryPath(path)) {
		if (!sWriter.memory.buff)
			initStuffBuff(&sWriter.memory, 4096);
		clearStuffBuff(&sWriter.memory);
		sWriter.file = fileOpenStuffBuff(&sWriter.memory);
	} else {
		sWriter.file = path ? x_fopen(path, "wb") : NULL;
	}
	// The result is 1 when the output cannot be opened, 2 when writing fails and 0 on success.
	if (!sWriter.file)
		return 1;
	Out o = {sWriter.file, 0, true};
	writeImage(&o, width, height);
	if (lengthOut)
		*lengthOut = o.written;
	// A failed write closes the output too, so no handle is left behind.
	x_fclose(sWriter.file);
	sWriter.file = NULL;
	return o.ok ? 0 : 2;
}

int writeLocked(const char *pathIn, const uint8_t *pixels, int width, int height, int channels, uint32_t *lengthOut)
{
	char path[260];
	copyCut(path, sizeof(path), pathIn);
	// Held from the filling of sWriter until the output is closed, so that another writeLocked
	// cannot change the fields in between.
	CS_ENTER_TIMED(&tgaCriticalSection);
	setDefaults(pixels, width, height, channels);
	if (!isMemoryPath(path))
		makeDirectoriesForFile(path);
	int r = writeCurrent(path, width, height, lengthOut);
	LeaveCriticalSection(&tgaCriticalSection);
	return r;
}

// ---- the reader ---------------------------------------------------------------------

// The run-length packet state, reset for every image.
struct TgaPacket {
	int left;  // pixels left in the packet
	bool run;
	uint8_t pixel[4];
};
// Outlives a single readRow call, so that a packet may continue into the next row; being static,
// it serves one image at a time.
TgaPacket sPacket;

uint32_t readU16(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

// A read at the end is a short read (a memory file asserts on it).
bool readExactly(FileWrapper *f, void *dest, size_t n)
{
	if (!n)
		return true;
	if (x_feof(f))
		return false;
	return x_fread(dest, 1, n, f) == n;
}

void report(const char *text)
{
	Errorf(1, __FILE__, __LINE__, "%s", text);
}

// One stored row of width pixels of b bytes into dest.
bool readRow(FileWrapper *f, uint8_t *dest, int width, int b, bool rle)
{
	if (!rle) {
		if (!readExactly(f, dest, (size_t)width * (size_t)b)) {
			report("TGA Image: Unexpected End of File\n");
			return false;
		}
		return true;
	}
	for (int x = 0; x < width; x++, dest += b) {
		if (!sPacket.left) {
			uint8_t head;
			if (!readExactly(f, &head, 1)) {
				report("TGA Image: Unexpected End of File.");
				return false;
			}
			// The low seven bits hold the count less one and the top bit the kind: 0x83 is one
			// pixel repeated 4 times, 0x02 is 3 separate pixels.
			sPacket.left = (head & 0x7F) + 1;
			sPacket.run = (head & 0x80) != 0;
			if (sPacket.run && !readExactly(f, sPacket.pixel, (size_t)b)) {
				report("TGA Image: Unexpected End of File\n");
				return false;
			}
		}
		if (sPacket.run)
			memcpy(dest, sPacket.pixel, (size_t)b);
		else if (!readExactly(f, dest, (size_t)b)) {
			report("TGA Image: Unexpected End of File\n");
			return false;
		}
		sPacket.left--;
	}
	return true;
}

// Skips n bytes of the input; false at its end.
bool skip(FileWrapper *f, size_t n)
{
	uint8_t bytes[256];
	while (n) {
		size_t k = n < sizeof(bytes) ? n : sizeof(bytes);
		if (!readExactly(f, bytes, k))
			return false;
		n -= k;
	}
	return true;
}

} // namespace

// ---- writing ---------------------------------------------------------------------------

int tgaWriteFile(const char *path, const uint8_t *pixels, int width, int height, int channels)
{
	return writeLocked(path, pixels, width, height, channels, NULL) == 0;
}

void tgaWriteFileConvert(const char *path, const uint8_t *pixels, int width, int height, int channels)
{
	if (channels != 3) {
		tgaWriteFile(path, pixels, width, height, channels);
		return;
	}
	const size_t count = (size_t)width * (size_t)height;
	// writeImage steps through its source 4 bytes at a time, so 3-byte pixels are widened first.
	// The file still gets 3 channels, and the alpha added here is not stored.
	uint8_t *wide = (uint8_t *)ScratchAlloc_dbg((uint32_t)(count * 4), 0, 1, __FILE__, __LINE__);
	for (size_t i = 0; i < count; i++) {
		wide[i * 4] = pixels[i * 3];
		wide[i * 4 + 1] = pixels[i * 3 + 1];
		wide[i * 4 + 2] = pixels[i * 3 + 2];
		wide[i * 4 + 3] = 255;
	}
	tgaWriteFile(path, wide, width, height, channels);
	ScratchFree(wide);
}

void *tgaWriteToMemory(const uint8_t *pixels, int width, int height, int channels, int *sizeOut)
{
	DWORD self = GetCurrentThreadId();
	if (!sWriter.memoryOwner)
		sWriter.memoryOwner = self;
	else
		HK_DEVCHECK(sWriter.memoryOwner == self, "threadid==GetCurrentThreadId()",
			"Function should only be called in one thread");
	uint32_t length = 0;
	int r = writeLocked("MEMORY", pixels, width, height, channels, &length);
	if (sizeOut)
		*sizeOut = r == 0 ? (int)length : 0;
	// The buffer belongs to sWriter: the caller must not free it, and the next memory write
	// replaces its contents.
	return r == 0 ? sWriter.memory.buff : NULL;
}

int tgaWriteCurrent(const char *path, int width, int height)
{
	// Width and height are given anew while the pixel pointer and channels come from sWriter, so
	// the last image must hold at least width * height pixels of 4 bytes.
	return writeCurrent(path, width, height, NULL);
}

void tgaSetImageId(const char *text)
{
	copyCut(sWriter.imageId, sizeof(sWriter.imageId), text);
}

void tgaSetAuthorName(const char *text)
{
	copyCut(sWriter.author, sizeof(sWriter.author), text);
}

void tgaSetSoftwareId(const char *text)
{
	copyCut(sWriter.software, sizeof(sWriter.software), text);
}

void tgaSetPixelAspectRatio(int numerator, int denominator)
{
	sWriter.aspectNumerator = numerator;
	sWriter.aspectDenominator = denominator;
}

// ---- reading ---------------------------------------------------------------------------

uint8_t *tgaReadFromFileWrapper(FileWrapper *f, int *widthOut, int *heightOut)
{
	if (!f)
		return NULL;
	uint8_t head[18];
	if (!readExactly(f, head, 2) || !readExactly(f, head + 2, 16)) {
		report("Unexpected end of file.");
		return NULL;
	}
	const unsigned idLength = head[0], mapType = head[1], imageType = head[2];
	const uint32_t mapFirst = readU16(head + 3), mapLength = readU16(head + 5);
	const unsigned mapBits = head[7];
	const int width = (int)readU16(head + 12), height = (int)readU16(head + 14);
	const unsigned depth = head[16], descriptor = head[17];
	if (!skip(f, idLength)) {
		report("Unexpected EOF.");
		return NULL;
	}
	if (!width || !height) {
		report("TGA Image: width or height is 0.");
		return NULL;
	}
	bool colourMapped = false;
	switch (imageType) {
	case 1:
	case 9:
		if (mapType != 1) {
			report("TGA Image: Color-mapped TGA image has no palette");
			return NULL;
		}
		if (mapFirst + mapLength > 256) {
			report("TGA Image: Color-mapped image has > 256 colors");
			return NULL;
		}
		colourMapped = true;
		break;
	case 2:
	case 10:
		if (depth != 15 && depth != 16 && depth != 24 && depth != 32) {
			report("TGA Image: True color image is not 24/32 bits/pixel.");
			return NULL;
		}
		break;
	case 3:
	case 11:
		if (depth != 8) {
			report("TGA Image: Mono image is not 8 bits/pixel.");
			return NULL;
		}
		break;
	default:
		report("TGA Image: unsupported format");
		return NULL;
	}
	const size_t count = (size_t)width * (size_t)height;
	// Sized for the final 4 bytes per pixel although rows are first read packed, which leaves room
	// to widen in place. Each failure after this point frees it; on success it passes to the
	// caller.
	uint8_t *pixels = (uint8_t *)hkMalloc(count * 4);
	if (!pixels)
		return NULL;
	// Adding 1 rounds 15 bits up to 2 bytes and changes nothing else: 8 gives 1, 16 gives 2, 24
	// gives 3 and 32 gives 4.
	const int b = (int)(depth + 1) / 8;
	const bool rle = imageType == 9 || imageType == 10 || imageType == 11;
	sPacket = TgaPacket{};
	if (mapType) {
		const int mapBytes = (int)(mapBits + 1) / 8;
		if (mapBytes < 1 || mapBytes > 4) {
			report("TGA Image: Bad Color Map depth.");
			hkFree(pixels);
			return NULL;
		}
		if (colourMapped) {
			if (mapFirst + mapLength > 256) {
				report("TGA Image: Color Map > 256 entries.");
				hkFree(pixels);
				return NULL;
			}
			FatalErrorf("This texture has a palette, gettex is confused and will now die (see console for which "
						"texture I'm talking about)");
			hkFree(pixels);
			return NULL;
		}
		// A true-colour or grey file may carry a palette too. It is not used, but its bytes lie
		// before the pixels and have to be passed over.
		if (!skip(f, (size_t)mapLength * (size_t)mapBytes)) {
			report("TGA Image: Unexpected EOF reading Color Map.");
			hkFree(pixels);
			return NULL;
		}
	}
	// Rows are read packed (width * b bytes apart); the first stored row is
	// the bottom one unless descriptor bit 5 says otherwise.
	const bool topFirst = (descriptor & 0x20) != 0;
	const size_t rowBytes = (size_t)width * (size_t)b;
	for (int s = 0; s < height; s++) {
		int row = topFirst ? s : height - 1 - s;
		if (!readRow(f, pixels + (size_t)row * rowBytes, width, b, rle)) {
			report("TGA Image: Unexpected end of file.");
			hkFree(pixels);
			return NULL;
		}
	}
	// Widen in place from the last pixel back: 3 bytes keep their order and
	// gain alpha 255, a grey byte becomes three; 2-byte pixels stay as read.
	if (b == 3 || b == 1) {
		// Going backwards, pixel i is written at i * 4, at or beyond its source at i * 3 or i, so
		// pixels not yet widened stay intact.
		for (size_t i = count; i-- > 0;) {
			uint8_t *d = pixels + i * 4;
			if (b == 3) {
				const uint8_t *s = pixels + i * 3;
				// Source and destination can overlap: pixel 1 is read from bytes 3 to 5 and
				// written to bytes 4 to 7, so all three are taken out first.
				uint8_t c0 = s[0], c1 = s[1], c2 = s[2];
				d[0] = c0;
				d[1] = c1;
				d[2] = c2;
			} else {
				uint8_t v = pixels[i];
				d[0] = d[1] = d[2] = v;
			}
			d[3] = 255;
		}
	}
	for (size_t i = 0; i < count; i++) {
		uint8_t *d = pixels + i * 4;
		uint8_t t = d[0];
		d[0] = d[2];
		d[2] = t;
	}
	if (widthOut)
		*widthOut = width;
	if (heightOut)
		*heightOut = height;
	return pixels;
}

uint8_t *tgaReadFromMemory(const void *data, int size, int *widthOut, int *heightOut)
{
	if (!data || size <= 0)
		return NULL;
	StuffBuff copy;
	initStuffBuff(&copy, size + 1);
	addBinaryDataToStuffBuff(&copy, data, size);
	FileWrapper *f = fileWrapMemoryAsRAMCached(copy.buff, (uint32_t)size);
	uint8_t *pixels = tgaReadFromFileWrapper(f, widthOut, heightOut);
	// The wrapper reads from the copy, so it is closed before the copy is freed; the pixels are a
	// separate block and outlive both.
	if (f)
		x_fclose(f);
	freeStuffBuff(&copy);
	return pixels;
}

uint8_t *tgaLoad(const char *path, int *widthOut, int *heightOut)
{
	FileWrapper *f = path ? x_fopen(path, "rb") : NULL;
	if (!f)
		return NULL;
	uint8_t *pixels = tgaReadFromFileWrapper(f, widthOut, heightOut);
	x_fclose(f);
	return pixels;
}

// writeLocked enters this section, so it must have been initialised before the first write.
void tgaStartupInitLock(void)
{
	InitializeCriticalSection(&tgaCriticalSection);
}
AUTO_RUN(tgaStartupInitLock);
