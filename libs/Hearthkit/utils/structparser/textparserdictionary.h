// Loading data files into resource dictionaries, reloading one changed file
// into a dictionary, writing a dictionary's entries back to their source
// files, and placing loaded data in a named shared-memory block that several
// processes of one machine load once and share read-only.
//
// A dictionary file is a sequence of blocks, each introduced by the
// dictionary's parse name (or its deprecated name) and holding one entry;
// top-level "Version", "{" and "}" lines are read and dropped. Rewriting a
// source file is atomic: the text goes to a temporary file that then
// replaces the file in one step, so a crash leaves the old or the new file.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct SharedMemoryHandle;

#ifdef __cplusplus
extern "C" {
#endif

// ---- loads ----------------------------------------------------------------------------

// Loads the files (or their bin) into the dictionary in one batch: entries
// without a key and keys already held are reported against their files and
// dropped. 1 on success.
int ParserLoadFilesToDictionaryEx(const char *dirs, const char *fileSpecs, const char *binName, int flags,
	const char *dictionary, void ***preExistingDependencies);
#define ParserLoadFilesToDictionary(dirs, fileSpecs, binName, flags, dictionary) \
	ParserLoadFilesToDictionaryEx((dirs), (fileSpecs), (binName), (flags), (dictionary), NULL)
// Loads through the shared-memory block sharedName when it can (attaching
// to the data another process loaded, or filling the block for the others),
// else as ParserLoadFilesToDictionaryEx.
int ParserLoadFilesSharedToDictionary_dbg(const char *sharedName, const char *dirs, const char *fileSpecs,
	const char *binName, int flags, const char *dictionary, const char *file, int line);
#define ParserLoadFilesSharedToDictionary(sharedName, dirs, fileSpecs, binName, flags, dictionary) \
	ParserLoadFilesSharedToDictionary_dbg((sharedName), (dirs), (fileSpecs), (binName), (flags), (dictionary), \
		__FILE__, __LINE__)
// Reloads the entries of one file: entries gone from it are removed, the
// others replaced or added; a key held by an entry of another file is
// reported and dropped. A changed dictionary is queued for validation
// unless PARSER_DONTSETEDITMODE. 1 on success.
int ParserReloadFileToDictionaryWithFlags(const char *fileName, const char *dictionary, int flags);

// ---- writes (masks: include low/high and exclude low/high words) ----------------------

// Rewrites the source file path from the dictionary's entries of that file
// (in the form they will be saved); with none left the file is deleted.
int ParserWriteTextFileFromDictionary(const char *path, const char *dictionary, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// Saves the working copy of one entry (the dictionary in a batch) into its
// source file; when its file changed, the old file is rewritten without it
// (or deleted when it was the last entry there).
int ParserWriteDictionaryEntryFile(const char *dictionary, const char *entryName, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// Writes the entry as the only block of the file at path.
int ParserWriteDictionaryEntryToFile(const char *path, const char *dictionary, void *entry, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);

// ---- shared memory --------------------------------------------------------------------

// The head of a shared block of loaded data: four little-endian words, then
// the compressed copies and the fixup text carved from the block.
typedef struct ParserSharedHeader {
	uint32_t crc;      // ParseTableCRC (table, null, 8) of the top table
	uint32_t fixupText; // address of the fixup text, 0 when none
	uint32_t data;     // address of the compressed top struct
	uint32_t metadata; // address of the compressed metadata struct, 0 when none
} ParserSharedHeader;
#ifdef __cplusplus
static_assert(sizeof(ParserSharedHeader) == 16, "the shared block header is 16 bytes");
#endif

// Loads into the struct through the shared block sharedName when it can,
// else loads privately. 1 on success.
int ParserLoadFilesSharedSize(const char *sharedName, const char *dirs, const char *fileSpecs, const char *binName,
	int flags, ParseTable *table, void *structptr, const char *file, int line);
// 1 when the struct now refers to the data of an existing block; 0 with
// *handleOut set when this process created the block and must fill it
// (ParserMoveToShared), or with it null (no shared memory: load privately).
// Clients never use shared memory; a block of another layout switches
// shared memory off for the process.
int ParserLoadFromShared(const char *sharedName, int flags, ParseTable *table, void *structptr,
	struct SharedMemoryHandle **handleOut, char **fixupTextOut, const char *ownerName, void *metadataStruct,
	int unlockForWrite);
// The question whether pooled strings live in shared memory, which shared
// loads need (a struct's pooled strings must be valid in every process):
// stringCacheIsShared by default; null restores it. Returns the previous.
typedef int (*ParserSharedStringsQuery)(void);
ParserSharedStringsQuery ParserSetSharedStringsQuery(ParserSharedStringsQuery query);
// Copies the struct into the new block and makes the struct refer to the
// copy (its own contents freed unless PARSER_DONTFREE). Returns 1.
int ParserMoveToShared(struct SharedMemoryHandle *handle, int flags, ParseTable *table, void *structptr,
	void *metadataStruct);

#ifdef __cplusplus
}
#endif
