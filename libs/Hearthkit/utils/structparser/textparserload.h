// The file loading driver: fills a struct from the text data files that
// match the caller's file specs in the caller's directories, or from their
// binary struct file ("bin") while it is up to date, rebuilds the bin, and
// runs the load's fixups. Also the cached load errors: the errors reported
// while a bin was built from text, kept beside it and reported again when
// a later run loads that bin.
//
// A dictionary load (the dictionary in a batch) makes each entry read from
// text the dictionary's working copy; a dictionary that keeps information
// records also has them in a metadata bin beside its bin.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct TextParserState;
struct FileScanInfo;
struct ResourceDictionary;
struct ErrorData;

// Fixup event after a load, run leaf first (not for PARSER_INTERNALLOAD).
#define FIXUPTYPE_POST_LOAD 20
// Fixup events of ParserLoadFiles after a successful load (its answer
// counts), and after that whatever happened (its answer is ignored).
#define FIXUPTYPE_POST_LOAD_RESULT 21
#define FIXUPTYPE_POST_LOAD_DONE 22

// Loads into structptr from the bin "bin/<binName>" ("server/bin/..." for
// server-side data; binName may be null: no bin) or from every file of the
// ";"-separated dirs matching one of the ";"-separated fileSpecs (no dirs:
// each spec is a file name). True on success: a file was loaded (or
// PARSER_OPTIONALFLAG) and nothing failed. binOnly never reads text;
// preExistingDependencies is a DependencyList every bin must contain.
bool ParserLoadFilesInternal(const char *dirs, const char *fileSpecs, const char *binName,
	const char *metadataBinName, int flags, ParseTable *pti, void *structptr, struct ResourceDictionary *dictionary,
	bool binOnly, void ***preExistingDependencies);
// What a dictionary load does with the entries read from text (the
// dictionary module installs it): (table, entry column, struct, dictionary,
// load state) -> false when an entry was dropped or the validation failed.
typedef bool (*ParserDictionaryEntriesFunc)(ParseTable *pti, int column, void *structptr,
	struct ResourceDictionary *dictionary, struct TextParserState *state);
void ParserSetDictionaryEntriesHook(ParserDictionaryEntriesFunc hook);
// A dictionary's metadata for its metadata bin (the dictionary module
// installs it): false when the dictionary keeps none, else its table and
// the record a load reads into and a new bin is written from.
typedef bool (*ParserDictionaryMetadataFunc)(struct ResourceDictionary *dictionary, ParseTable **table,
	void **metadata);
void ParserSetDictionaryMetadataHook(ParserDictionaryMetadataFunc hook);
// The public front: 1 when the load succeeded and fixup 21 answered 1 or
// more; fixup 22 runs after it in any case.
int ParserLoadFiles(const char *dirs, const char *fileSpecs, const char *binName, int flags, ParseTable *pti,
	void *structptr);
// Whether a new struct of the table loads from the bin alone.
int ParserTestLoadBinFile(const char *dirs, const char *fileSpecs, const char *binName, int flags, ParseTable *pti);

// The settings of the driver (one-byte switches; FolderForCachedErrorTextFiles
// is an EString, empty: no cached errors). LogAllLoadFilesForAutoDocs
// records every load call for the documentation dumps.
extern uint8_t OnlyReadBinFilesIfCachedErrorFileExists;
extern uint8_t ForceReadBinFilesForMultiplexedMakebins;
extern uint8_t WriteLayoutFiles;
extern uint8_t WriteTextMetadata;
extern char *FolderForCachedErrorTextFiles;
extern int LogAllLoadFilesForAutoDocs;
// The name space the bin-making tools are binning; null in this program.
extern const char *gpcNameSpaceBeingBinned;

// ---- cached load errors ---------------------------------------------------------------

// The first call remembers the calling thread; a call from another thread is
// a fatal assertion.
void ErrorTextFileCacheCheckThread(void);
// The cache folder of a bin: "<root>\\<adler32 of its folder>_<name without
// extension>".
void ErrorTextFileCacheSetFolder(const char *binFile);
// "<cache folder>\\<size>_<time since 2000>.txt" of an existing bin into the
// EString *out.
void ErrorTextFileCacheFileName(const char *binFile, char **out);
// Empties the cache folder, creates it and opens "errors.txt" there ("{").
void ErrorTextFileCacheBegin(void);
// Removes the recording callback and closes the recording file.
void ErrorTextFileCacheEnd(void);
// With errors recorded: the recording file becomes the bin's cache file.
void ErrorTextFileCacheCommit(const char *binFile);
// Reports the cached errors of the bin again.
void ErrorTextFileCacheReplay(const char *binFile);
// Whether the bin and its cache file exist.
int ErrorTextFileCacheExists(const char *binFile);
// The driver's start of a recording text load: 0 at once without a cache
// root; else resets the count, checks the thread, installs the recording
// callback and sets the bin's folder (1).
int ErrorTextFileCacheStart(const char *binFile);
// Writes one error record into the recording file (opened when needed).
void ErrorTextFileCacheRecordError(struct ErrorData *error);
// Errors recorded since the last start.
int ErrorTextFileCacheCount(void);

// Reads one text file into the state's struct (fixups left to the caller);
// 1 on success. A file that does not open fails the state only when not
// optional; a parse failure adds the file to the state's files-with-errors
// list when it keeps one.
int ParserLoadFile(struct TextParserState *state, const char *fileName, int optional);

// The directory-scan callback of a load: loads every matching file of the
// state (userData) with ParserLoadFile; skips "_" names unless hidden files
// are included and never enters ".svn".
int ParserLoadScanCallback(const char *folder, struct FileScanInfo *info, void *userData);

// ---- reading one file ---------------------------------------------------------------------

// Loads one text file into the struct through ParserLoadFilesInternal (internal
// load: no bin, no leaf-first fixup). 1 on success.
int ParserReadTextFile(const char *fileName, ParseTable *pti, void *structptr, int flags);
// The same, appending every error reported meanwhile and a line break to the
// EString *errorText.
int ParserReadTextFileWithErrorString(const char *fileName, ParseTable *pti, void *structptr, int flags,
	char **errorText);
