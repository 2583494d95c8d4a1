// File version lists, folder appending and project-file edits, with the
// default of the product-version text and the build identifier.
#pragma once

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies "none" into the product-version text (ProdVersion) while it is
// still empty; a text already set stays. Runs in start-up step 0. True when
// it wrote the default.
int ProdVersionSetDefault(void);

// The address of the program's 16-byte build identifier.
const unsigned char *GetBuildIdentifier(void);

typedef struct SavedFileVersion {
	char *filename; AST(KEY)
	int modified;
	int size;
	int checksum;
	int header_size;
	int header_checksum;
	int flags;
} SavedFileVersion;
AUTO_STRUCT;

typedef struct SavedFileVersionList {
	SavedFileVersion **versions; // indexed by filename
} SavedFileVersionList;
AUTO_STRUCT;

SavedFileVersionList *fileVersionListCreate(void);
void fileVersionListDestroy(SavedFileVersionList *list);
// The entry of the normalised name (forward slashes, "//" folded), or null.
SavedFileVersion *fileVersionListFind(SavedFileVersionList *list, const char *name);
// The entry of the normalised name, made when missing, with all six numbers set.
SavedFileVersion *fileVersionListSet(SavedFileVersionList *list, const char *name, int modified, int size,
	int checksum, int header_size, int header_checksum, int flags);
// Removes and destroys the entry when there is one.
void fileVersionListRemove(SavedFileVersionList *list, const char *name);
// Adds or updates entries from the file, one line "%s\t%d\t%d\t%d\t%d\t%d\t%d"
// per entry ('#' lines are comments), under the file's global mutex. False
// for a missing file, a malformed line (a number not starting with a digit
// or '-', a missing TAB) or a last line without its '\n'; the entries read
// before stay.
int fileVersionListLoad(SavedFileVersionList *list, const char *path);
// Writes "%s\t%d\t%d\t%d\t%d\t%d\t%d\n" per entry in list order to the
// write location of path, under the file's global mutex; false when it
// cannot be resolved or opened.
int fileVersionListSave(SavedFileVersionList *list, const char *path);

// Footer words of an appended-folder file.
#define FILE_APPEND_MAGIC1 0x10661973u
#define FILE_APPEND_MAGIC2 0x17761492u
// Writes output as the base file, then per file under folder (all depths)
// its name length, name (relative, forward slashes), size and bytes, then
// the trailer text (null: none) and the 24-byte footer (two magic words,
// file count, trailer length, base size, 0); all numbers 32-bit
// little-endian. The number of files, or -1 when a file cannot be opened
// (what was written stays).
int fileAppendFolder(const char *basePath, const char *outputPath, const char *folder, const char *trailer);

// In the project file, the body of every File element whose RelativePath
// ends with one of the suffixes (no case) becomes body; the file is written
// back. A file that cannot be read is left alone.
void projFileReplaceFileBlocks(const char *body, char **suffixes, const char *projectPath);
// The same for every ".vcproj" under the folder, at all depths.
void projFilesReplaceFileBlocks(const char *body, char **suffixes, const char *folder);

#ifdef __cplusplus
}
#endif
