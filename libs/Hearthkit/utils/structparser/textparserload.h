// The file loading driver: fills a struct from the text data files that
// match the caller's file specs (or from their binary struct file), then
// runs the load's fixups.
//
// Minimal: only text files named directly (no directories) are loaded; bin
// files, directory scans and dictionaries come with the loading driver.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct TextParserState;
struct FileScanInfo;
struct ResourceDictionary;

// Fixup event after a load, run leaf first (not for PARSER_INTERNALLOAD).
#define FIXUPTYPE_POST_LOAD 20

// Loads fileSpecs (";"-separated) into structptr; true on success: a file
// was loaded (or PARSER_OPTIONALFLAG) and nothing failed. Minimal: dirs,
// binName, metadataBinName, dictionary and binOnly must be null/false
// (reported, false otherwise).
bool ParserLoadFilesInternal(const char *dirs, const char *fileSpecs, const char *binName,
	const char *metadataBinName, int flags, ParseTable *pti, void *structptr, struct ResourceDictionary *dictionary,
	bool binOnly, void ***preExistingDependencies);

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
