// The state of one load run of struct text files, and the load flags.
//
// The load-flag enum is registered by name ("enumParserLoadFlags", keys
// without "PARSER_") through the enum generator.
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
	DependencyList preExistingDeps; // loader: dependencies known before the run
	FileList *filesRead;    // one entry per text file and included file; null: not kept
	DependencyList depList;         // dependency values for the bin file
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

// Zero-fills the record, sets success to 1 and copies the two force
// settings.
void TextParserState_Init(TextParserState *state);
// Destroys the file lists it holds (files read, files with errors), the
// dependency list, and frees the owned texts and arrays.
void TextParserState_Destroy(TextParserState *state);

// A new, empty file list for a state's list fields; FileListFree destroys
// it with its entries.
FileList *FileListCreate(void);
void FileListFree(FileList *list);

// Adds a file to the state's files-read list (when it keeps one): by
// checksum under PARSER_USE_CRCS, else by date. A null state does nothing.
void ParserAddFileToLoadList(TextParserState *state, const char *fileName);

// Adds (2, "HasErrorsDepValue", 1) to the state's dependencies and clears
// its success.
void ParserAddHasErrorsDependency(TextParserState *state);
// Registers a global dependency value. The same name again with the same
// value does nothing; another value, or the name "HasErrorsDepValue", is a
// fatal assertion.
void ParserBinRegisterDepValue(const char *name, uint32_t value);

// Appends to the EArray *out one search pattern per directory and spec of
// the two ";"-separated lists (directories outermost, one leading slash of
// each element dropped): "%s*%s" for a spec that begins with ".", else
// "%s%s". The patterns are tracked strings owned by *out.
void ParserMakeFileSpecList(const char *directories, const char *specs, char ***out);
// The EString *out becomes "SM_" and the file name, cut at its first ".".
void ParserGetSharedMemoryName(const char *fileName, char **out);
// The names of the set flags joined by " | " (bits without a name left
// out), in one global EString overwritten by the next call.
const char *ParserLoadFlagsToString(uint32_t flags);
// Walks each listed directory in every data directory to warm the file
// system's caches before a load.
void ParserScanFiles(const char *directories, const char *fileSpecs);

// The registered settings of this area (one-byte switches).
extern uint8_t forceBinCreate;
extern uint8_t ForceBinCreateDoesntForceTextFileReading;
extern uint8_t LoadFilesPrintf;
void ParserSetForceBinCreate(int value);

#ifdef __cplusplus
}
#endif
