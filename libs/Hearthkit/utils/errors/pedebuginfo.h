// The CodeView ("RSDS") debug record of a portable-executable image, from a
// file or from an image loaded in memory: program database file name, GUID
// and age, with the image size and time stamp.
//
// Every offset and size taken from the image is checked against the bytes
// that may be read (the file's size, or the readable part of SizeOfImage for
// a loaded image) before it is used, so a damaged image gives an error text,
// never a fault. The checks take the image's extent as a PeImage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PeDebugInfo {
	uint32_t imageSize; // preset by the caller, or SizeOfImage when 0
	uint32_t timeStamp; // preset, or the file header's when 0; the entry's on success
	char pdbFileName[256];
	GUID guid;
	uint32_t age;
} PeDebugInfo;

// The readable extent of an image: base and the bytes that may be read.
typedef struct PeImage {
	const uint8_t *base;
	size_t size;
	int isFile; // RVAs go through the sections; else an RVA is the offset
} PeImage;

// Exactly one of path and loadedBase is used (loadedBase wins). False only
// when both are missing, info or errorText is null, or *errorText already
// holds a text (then "null param", code 0). Otherwise true, with *errorText
// null on success or the failing step's text and *errorCode its code.
bool peGetDebugInfo(const char *path, const void *loadedBase, PeDebugInfo *info, const char **errorText,
	uint32_t *errorCode);

// The steps; each sets the error text and code on failure and returns false.
bool CheckDosHeader(const PeImage *image, const char **errorText, uint32_t *errorCode);
// ntHeaders lies inside the image (base + the DOS header's offset).
bool CheckNtHeaders(const PeImage *image, const IMAGE_NT_HEADERS32 *ntHeaders, const char **errorText,
	uint32_t *errorCode);
bool CheckSectionHeaders(const PeImage *image, const IMAGE_NT_HEADERS32 *ntHeaders, const char **errorText,
	uint32_t *errorCode);
bool CheckDebugDirectory(const PeImage *image, const IMAGE_DEBUG_DIRECTORY *directory, uint32_t size,
	const char **errorText, uint32_t *errorCode);
// 0 on success (info filled), else the error level 1-7.
int DumpDebugDirectoryEntry(const PeImage *image, const IMAGE_DEBUG_DIRECTORY *entry, int isFile, PeDebugInfo *info,
	const char **errorText, uint32_t *errorCode);

// True with *isPlusOut 0 for magic 0x10B, 1 for 0x20B; false otherwise.
bool peOptionalHeaderIsPE32Plus(const void *optionalHeader, int *isPlusOut);
// The debug data directory (index 6) of a checked PE32 or PE32+ header: 0
// and 0 when the header has no such entry. True when both are 0 or both
// are nonzero.
bool peDebugDirectoryLocation(const IMAGE_NT_HEADERS32 *ntHeaders, uint32_t *rvaOut, uint32_t *sizeOut);
// The file offset of rva through the section that holds it (virtual size,
// or raw size when that is 0); false when none does. The section headers
// must have passed CheckSectionHeaders.
bool peFileOffsetFromRVA(const IMAGE_NT_HEADERS32 *ntHeaders, uint32_t rva, uint32_t *offsetOut);

#ifdef __cplusplus
}
#endif
