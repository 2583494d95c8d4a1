// The state of one load run of struct text files, and the load flags.
//
// Minimal: the record holds every field of a load run, but only what the
// tokenizer reads is used yet (the load flags, the no-errors switch, the
// files-read list); loading files, the dependency lists, the file-spec
// lists, the scan callbacks and the registered settings come with the file
// loader and the bin files. The load-flag enum is registered by name
// ("enumParserLoadFlags", keys without "PARSER_") through the enum generator.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "structinternals.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
typedef enum enumParserLoadFlags {
	PARSER_INCLUDEHIDDEN                          = 0x2,
	PARSER_FORCEREBUILD                           = 0x4,
	PARSER_INTERNALLOAD                           = 0x8,
	PARSER_DONTFREE                               = 0x10,
	PARSER_OPTIONALFLAG                           = 0x20,
	PARSER_SERVERSIDE                             = 0x80,
	PARSER_CLIENTSIDE                             = 0x100,
	PARSER_BINS_ARE_SHARED                        = 0x200,
	PARSER_NOERRORFSONPARSE                       = 0x400,
	PARSER_PARSECURRENTFILE                       = 0x800,
	PARSER_DONTSETEDITMODE                        = 0x1000,
	PARSER_USE_CRCS                               = 0x2000,
	PARSER_IGNORE_ALL_UNKNOWN                     = 0x4000,
	PARSER_NOINCLUDES                             = 0x8000,
	PARSER_NOERROR_ONIGNORE                       = 0x10000,
	PARSER_DONTREBUILD                            = 0x20000,
	PARSER_HUGEBUFFERFORBINARYFILE                = 0x40000,
	PARSER_DEVMODE                                = 0x80000,
	PARSER_IGNORE_EXTENSIONS                      = 0x100000,
	PARSER_NO_RELOAD                              = 0x200000,
	PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING   = 0x400000,
	PARSER_ONLY_LOAD_BIN_FILE_IF_IT_HAD_NO_ERRORS = 0x800000,
	PARSER_LASTPLUSONE                            = 0x800001,
} enumParserLoadFlags;
AUTO_ENUM AEN_PREFIX(PARSER_);
// clang-format on

struct ParseTable;

// One load run, usually on the loader's stack.
typedef struct TextParserState {
	char *curFile;          // loader: the file being read
	void **preExistingDeps; // loader: dependencies known before the run
	FileList *filesRead;    // one entry per text file and included file; null: not kept
	void **depList;         // dependency values for the bin file
	char *fileSpecText;     // owned ";"-separated lists, split in place
	char *dirText;
	char **fileSpecs;         // EArray of pointers into fileSpecText
	char **dirs;              // EArray of pointers into dirText
	struct ParseTable *table; // table and struct being loaded
	void *structptr;
	int success;        // 1 until a file fails
	int optional;       // PARSER_OPTIONALFLAG
	int textRead;       // a text file was parsed in this run
	int forceBinCreate; // the two force settings when initialised
	int forceBinCreateNoText;
	int noErrors;          // PARSER_NOERRORFSONPARSE: file tokenizers report nothing
	int includeHidden;     // PARSER_INCLUDEHIDDEN
	FileList *binFileList; // loader: the existing bin's list
	int binOutOfDate;
	FileList *filesWithErrors; // text files that had errors; null: not kept
	uint32_t flags;            // load flags
} TextParserState;

// Zero-fills the record and sets success to 1.
void TextParserState_Init(TextParserState *state);
// Destroys the file lists it holds (files read, files with errors) and
// frees the owned texts and arrays.
void TextParserState_Destroy(TextParserState *state);

// A new, empty file list for a state's list fields; FileListFree destroys
// it with its entries.
FileList *FileListCreate(void);
void FileListFree(FileList *list);

// Adds a file to the state's files-read list (when it keeps one): by
// checksum under PARSER_USE_CRCS, else by date. A null state does nothing.
void ParserAddFileToLoadList(TextParserState *state, const char *fileName);

#ifdef __cplusplus
}
#endif
