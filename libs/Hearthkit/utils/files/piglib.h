// Pig sets: the ordered list of .hogg archives mounted beside the data
// directories (every "*.hogg" of each data directory's piggs folder, then
// archives embedded as resources), and the routines the archive layer uses
// for one entry's bytes: reading, extraction with the decompression-failure
// diagnostics, packing a new entry and taking its header data out.
//
// Earlier archives take precedence over later ones; inside one data
// directory the archives whose path contains "core" go last.
//
// Archives whose names the folder cache's name filters exclude are skipped.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "hogg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileWrapper FileWrapper;

#define PIG_DESC_OWNS_REFERENCE 0x80000000u
#define PIG_DESC_HEADER_SIZE_MASK 0x7FFFFFFFu

// One archive entry as a file handle needs it. All zero: no entry.
typedef struct PigFileDescriptor {
	const char *debug_name; // the entry's name, null when it has none
	HogFile *parent_hog;
	int32_t file_index;
	uint32_t size; // unpacked size
	// Bits 0-30: the size of the entry's header data; bit 31
	// (PIG_DESC_OWNS_REFERENCE): the descriptor holds its own reference on
	// the archive, released when the handle closes.
	uint32_t header_data_size_and_flag;
} PigFileDescriptor;

static inline uint32_t pigDescHeaderDataSize(const PigFileDescriptor *d)
{
	return d->header_data_size_and_flag & PIG_DESC_HEADER_SIZE_MASK;
}
static inline bool pigDescOwnsReference(const PigFileDescriptor *d)
{
	return (d->header_data_size_and_flag & PIG_DESC_OWNS_REFERENCE) != 0;
}

// True when the master disk layout serves the files, else when the set was
// loaded (or is loading).
bool PigSetInited(void);
// Loads on first use; -1 when the set is empty (never loaded again).
int PigSetGetNumPigs(void);
// Loads on first use; index must be below the count.
HogFile *PigSetGetHogFile(int index);
// Destroys every archive; the next use loads again.
void PigSetDestroy(void);
// Appends an archive; returns the new count.
int PigSetAdd(HogFile *hog_file);
// An archive embedded as a "HOGG" resource, mounted after the file
// archives (register before loading).
void PigSetAddResourceHogg(int resource_id);
void PigSetDisable(bool disable);
void PigSetMarkDataListsReadOnly(void);

// The create flags every file archive of the set is opened with.
uint32_t PigSetGetOpenFlags(void);
void PigSetSetOpenFlags(uint32_t flags);
// The start-up choice: 226 (read-only, no mutex, shared memory, no access
// by name) in production for a game server or test client, 738 (also
// must-be-read-only) in production for a client, else 0; always 0 when
// force_use_mutex is set.
uint32_t PigSetChooseOpenFlags(bool production, int global_type, int force_mutex);
// Start-up step 6: sets the open flags to the choice for this program.
void PigSetInitOpenFlags(void);
extern int force_use_mutex;

// Entry index of mounted archive pig (both must be valid). An entry without
// a name and "?DataList" give an empty descriptor.
PigFileDescriptor PigSetGetFileDescriptor(PigFileDescriptor *desc, int pig_index, int file_index);
// An entry of an archive opened here (must exist, read-only); the
// descriptor owns that reference. Empty when either is missing.
PigFileDescriptor PigSetGetDynamicFileDescriptor(PigFileDescriptor *desc, const char *hog_path, const char *name);

// count bytes of the entry from pos (cut to the entry): from its header
// data when the range lies inside it, else extracted. A short extraction
// reports "Corrupt pig file detected" and gives 0.
uint32_t pigReadEntryBytes(const PigFileDescriptor *desc, void *buffer, uint32_t pos, uint32_t count);

// Bytes [start, start + count) of an entry stored at offset of file (packed
// bytes deflated, 0 when stored as is). Partial reads of a packed entry go
// on with the calling thread's inflate stream when the part lies ahead of
// what it produced for that entry. Returns count, or 0 after a line in the
// archive's memory log.
uint32_t PigExtractBytesInternal(HogFile *hog_file, FileWrapper *file, int file_index, void *buffer, uint32_t start,
	uint32_t count, uint64_t offset, uint32_t unpacked_size, uint32_t pack_size);

// Fills a missing checksum and decides the stored form: compressed unless
// bit 0 of the flags is set, the extension is a media or archive format,
// or (without bit 1) the compressed form is above 90 % of the size.
// alloc_context is passed to the allocations made for the entry.
void pigChecksumAndPackEntry(NewPigEntry *entry, int alloc_context);
// The header data of a ".co2" or ".wtex" entry (its first 4 bytes give the
// size), in a process-wide buffer; null when there is none.
const void *pigGetHeaderData(NewPigEntry *entry, uint32_t *size_out);
void pigSetCompressionLevel(int level);
int pigGetCompressionLevel(void);
// True when the name's extension is never compressed.
bool pigShouldNotCompress(const char *name);

// The whole file read through the file layer, zero-terminated (a new
// tracked block), or null; *len_out (may be null) gets the length.
char *pigReadWholeFile(const char *path, int *len_out);
// Debugging aid: writes size bytes of data to "C:/memory_N.txt" (N counts
// the calls from 0) and tells the debugger output how it went.
void pigDumpMemoryToFile(const void *data, size_t size);

#ifdef __cplusplus
}
#endif
