// TGA images: reading uncompressed and run-length encoded true-colour and
// monochrome images (either row order) into 32-bit buffers, and writing
// 32-bit buffers as uncompressed true-colour TGA files with a TGA 2.0
// extension area and footer.
//
// Pixel buffers hold 4 bytes per pixel (red, green, blue, alpha), rows from
// top to bottom without gaps; the files store blue, green, red (and alpha).
//
// Threads: the writers (tgaWriteFile, tgaWriteFileConvert, tgaWriteToMemory)
// hold tgaCriticalSection from setting the writer state until the file is
// closed; the setters and tgaWriteCurrent take no lock. The reader's
// run-length state is module-wide: one thread reads TGA images at a time.
// tgaWriteToMemory belongs to the thread that called it first.
#pragma once

#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FileWrapper;

// Initialised at start-up step 5, never deleted.
extern CRITICAL_SECTION tgaCriticalSection;

// ---- Writing ----------------------------------------------------------------

// Writes a TGA file (3 or 4 channels out of 4-byte pixels); the directories
// along the path are made. "MEMORY" (in any case) writes to the module's
// memory image instead.
int tgaWriteFile(const char *path, const uint8_t *pixels, int width, int height, int channels);
// The same for input pixels of channels bytes each: 3-byte pixels are
// widened with alpha 255 first.
void tgaWriteFileConvert(const char *path, const uint8_t *pixels, int width, int height, int channels);
// The TGA image in the module's memory image (reused by the next call) and
// its length through sizeOut.
void *tgaWriteToMemory(const uint8_t *pixels, int width, int height, int channels, int *sizeOut);
// Writes with the current writer state, without the lock: 0 written, 1 the
// output could not be opened, 2 a write failed.
int tgaWriteCurrent(const char *path, int width, int height);

// The writer state's texts (cut to 255, 40 and 40 characters) and aspect
// ratio. Every writing call but tgaWriteCurrent resets the texts to "TGA",
// "Veldane" and "Veldane".
void tgaSetImageId(const char *text);
void tgaSetAuthorName(const char *text);
void tgaSetSoftwareId(const char *text);
void tgaSetPixelAspectRatio(int numerator, int denominator);

// ---- Reading ----------------------------------------------------------------

// A new pixel buffer (width * height * 4 bytes, tracked) or null; failures
// are reported through Errorf with texts beginning "TGA Image:".
uint8_t *tgaLoad(const char *path, int *widthOut, int *heightOut);
uint8_t *tgaReadFromMemory(const void *data, int size, int *widthOut, int *heightOut);
uint8_t *tgaReadFromFileWrapper(struct FileWrapper *file, int *widthOut, int *heightOut);

// Start-up step 5: the writer's lock.
void tgaStartupInitLock(void);

#ifdef __cplusplus
}
#endif
