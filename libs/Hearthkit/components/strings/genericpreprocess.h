// The generic text preprocessor of struct text files whose name contains
// ".preproc.": "#include" files, conditional blocks on named defines and text
// macros with parameters, in three passes over the whole text of one file,
// under one process-wide lock. Line structure is kept where it can be, so
// that the parser's line numbers stay meaningful. Texts are EStrings,
// replaced through their address.
#pragma once

#include <stdint.h>

#include "structinternals.h"

#ifdef __cplusplus
extern "C" {
#endif

// Take and leave the preprocessor's lock (re-entrant); the outermost ones
// assert that no define or macro is left.
void genericPreProcBegin(void);
void genericPreProcEnd(void);
// Frees every define and clears every macro.
void genericPreProcClear(void);

// The include pass: expands "#include" lines (a name holding a slash and not
// starting with "." is a path, else includeDir + "/" + name), adding each
// included file to fileList (by checksum when checksums is set, else by
// date); a missing file leaves a "FILE MISSING: " line. Returns the number
// of files included.
int genericPreProcIncludes(char **text, const char *includeDir, int checksums, FileList *fileList);
// The conditional pass: "#ifdef", "#ifndef", "#else", "#elif", "#endif",
// "#define", "#undef"; removed lines are blanked in place. Blocks nest at
// most 63 deep (deeper ends the pass with an error).
void genericPreProcIfdefs(char **text, const char *dataFile);
// Reports the first "FILE MISSING: " line for dataFile ("Include file not
// found: \"%s\""); 1 when there was one.
int genericPreProcCheckMissingIncludes(const char *dataFile, const char *text);
// The macro pass: "#macro name(params)" ... "#endmacro" and their uses.
// Returns the number of definitions and uses handled.
int genericPreProcMacros(char **text, const char *file, int line);

// One or two characters the conditional pass writes over the start of a
// removed line (none: the line becomes blanks).
void genericPreProcSetCommentChars(char first, char second);
// At most 64 defines: a further one is reported and ignored.
void genericPreProcDefine(const char *name);
void genericPreProcUndef(const char *name);
// True when the name is "true", "1" or a define (without case).
int genericPreProcIsDefined(const char *name);
// True when any word of the list (split at tabs, blanks and '|') is.
int genericPreProcAnyDefined(const char *list);
int genericPreProcGetNumDefines(void);
const char *genericPreProcGetDefine(int index);

// Checksums of defines: a running Adler-32 (zlib's), whose final value is
// the four digest bytes s2 high, s2 low, s1 high, s1 low read as a
// little-endian integer. Begin resets it, End returns the digest and resets.
void genericPreProcChecksumBegin(void);
uint32_t genericPreProcChecksumEnd(void);
// Begin, feed each string (without its NUL), End.
uint32_t genericPreProcChecksumList(const char *const *strings, int count);
// The same over the words of text (split at blanks, at most 64).
uint32_t genericPreProcChecksumWords(const char *text);
// The same over the current defines.
uint32_t genericPreProcChecksumDefines(void);
// Feeds the current defines into the running checksum (no Begin, no End).
void genericPreProcAddDefinesToChecksum(void);
// Keeps a copy of the current defines (it outlives genericPreProcClear).
void genericPreProcSaveDefines(void);
// The kept defines joined by single blanks, built by BuildDefinesText.
void genericPreProcBuildDefinesText(void);
const char *genericPreProcGetDefinesText(void);

#ifdef __cplusplus
}
#endif
