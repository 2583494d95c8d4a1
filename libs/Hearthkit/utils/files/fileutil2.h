// Directory trees of absolute paths, for tools and utilities: name lists,
// callback walks, purging old files, the largest files, folder macros,
// junction targets, folder snapshots (TPFileList) and small file
// operations. Every listing goes through the file-watcher find calls.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileScanInfo FileScanInfo;
typedef struct FileWrapper FileWrapper;
typedef struct TextParserBinaryBlock TextParserBinaryBlock;

// ---- Name lists -----------------------------------------------------------------------

// Name-list flags.
#define FSD_FILES 0x01            // list files
#define FSD_FOLDERS 0x02          // list folders
#define FSD_UNDERSCORED 0x04      // also names beginning with '_' (else skipped and not entered)
#define FSD_SKIP_HIDDEN 0x08      // skip hidden and system entries
#define FSD_NAME_NO_EXT 0x10      // store the name without folders and extension
#define FSD_NAME_ONLY 0x20        // store the name without folders
#define FSD_FOLDER_SLASH 0x40     // append '/' to stored folders

// Each takes an absolute folder (a relative one is an assertion; the walk
// then runs on it as given) and returns a new string EArray, null when
// empty. Names beginning with '.' are never listed or entered. The full
// path is stored unless 0x10 or 0x20 is given.
char **fileScanDirRecurseFiles(const char *folder);
char **fileScanDirFiles(const char *folder);
// Files down to depth levels below the folder.
char **fileScanDirFilesToDepth(const char *folder, int depth);
char **fileScanDirRecurseNames(const char *folder, int flags);
// progress gets the stored count and the count of folders opened after
// every stored entry.
typedef void (*FileScanDirProgress)(int stored, int foldersOpened);
char **fileScanDirRecurseNamesProgress(const char *folder, int flags, FileScanDirProgress progress);
char **fileScanDirNames(const char *folder, int flags);
void fileScanDirFreeNames(char **names);
// True when the folder holds a file at any depth.
int dirHasFiles(const char *folder);

// ---- Callback walks ---------------------------------------------------------------------

typedef int (*FileScanProcessor)(const char *folder, FileScanInfo *info, void *userData);
// Walks an absolute folder: the processor gets the folder being listed;
// result bit 0 on a folder enters it, bit 1 ends the current folder.
void fileScanDirRecurseEx(const char *folder, FileScanProcessor processor, void *userData);
typedef struct FileScanContext FileScanContext;
struct FileScanContext {
	int (*callback)(FileScanContext *context);
	const char *folder; // set before each call
	FileScanInfo *info; // set before each call
	void *userData;
};
// path: a file, a pattern with '*', or a folder.
void fileScanDirRecurseCtx(const char *path, FileScanContext *context);
// Prints "%s/%s\n" (folder, name); 1.
int fileScanPrintCallback(const char *folder, FileScanInfo *info, void *userData);

// ---- Purging and sizes -------------------------------------------------------------------

typedef struct PurgeDirectoryCriterion {
	char *NameToMatch; // the path must contain it (case ignored) when set
	int SecondsOld; // the file must be older than this
} PurgeDirectoryCriterion;
AUTO_STRUCT;

// Deletes every file that some criterion matches, then the folders left
// empty; the number of files deleted. Files whose time lies in the future
// are never deleted.
int filePurgeDirectoryByCriteria(const char *folder, PurgeDirectoryCriterion **criteria);
int filePurgeOldFiles(const char *folder, int seconds, const char *nameToMatch, int filesOnly);
// Deletes the oldest files of the folder (not below it) beyond keep.
void filePurgeAllButNewest(const char *folder, int keep);
int64_t fileSizeOfOldFiles(const char *folder, int seconds, const char *nameToMatch);
// Appends the paths of the count largest files of the data-relative folder
// whose names end with suffix, largest first.
void fileFindLargestFiles(const char *folder, const char *suffix, int count, char ***out);

// ---- Macros and junctions ----------------------------------------------------------------

// Replaces every occurrence of find present before the call, in place
// (size bytes); backslash turns '/' into '\' inside the replacement. A
// replacement that would not fit ends the call ("ReplaceStrings overflow"),
// as does the 1000th.
void ReplaceStrings(char *buffer, int size, const char *find, const char *replace, int backslash);
// "$SRC$", "$DATA$", "$TOOLSBIN$", ("$CORESRC$", "$COREDATA$" when there is
// a core source folder), "$CORETOOLSBIN$" in a 1024-byte buffer.
void fileReplaceMacros(char *buffer, int backslash);
void fileReplaceMacrosEString(char **estr, int backslash);

// The target of one junction folder from the junction tool, or null (a new
// string).
char *junctionQuery(const char *folder);
// The real path behind every junction of the folder (cached per folder,
// interned); a path without a drive letter comes back unchanged.
const char *GetJunctionNameFromFolderName(const char *folder);
// Where the junction tool lives (null: "junction.exe" beside the executable,
// then on the search path).
void fileSetJunctionToolPath(const char *path);
// Forgets the cached junction answers.
void fileJunctionCacheResetForTest(void);
// Splits at '\' and '/' (trimmed, no empty parts); a leading drive joins the
// first folder as "c:\\folder".
void pathSplitComponents(const char *path, char ***out);
// count components from first joined with '\' into *out.
void pathJoinComponents(char **components, int first, int count, char **out);

// ---- Snapshots ---------------------------------------------------------------------------

typedef struct TPFileListEntry {
	char *Name; AST(KEY) // relative to the listed folder
	TextParserBinaryBlock *Data; // the contents, when loaded
	int SizeOfNonLoadedFile;
} TPFileListEntry;
AUTO_STRUCT;

typedef struct TPFileList {
	TPFileListEntry **Files;
} TPFileList;
AUTO_STRUCT;

TPFileList *TPFileListLoad(const char *folder);
// Only the files whose names the given array holds carry Data.
TPFileList *TPFileListLoadSome(const char *folder, TPFileListEntry **toLoad);
// Writes every entry to "%s/%s" (folder, name), creating folders. An entry
// whose name is absolute, has a drive letter or a ".." component is refused
// and reported; the number of entries refused.
int TPFileListWrite(const char *folder, TPFileList *list);
// Appends the differences to *report; true when any was found.
typedef int (*TPFileListSkipFn)(const char *name);
int TPFileListCompare(TPFileList *current, TPFileList *next, char **report, TPFileListSkipFn skip);
TPFileListEntry *TPFileListFind(TPFileListEntry **files, const char *name);
void TPFileListDestroy(TPFileList *list);

// ---- Small file operations -----------------------------------------------------------------

FileWrapper *fileOpenWithRetries_dbg(const char *path, const char *mode, int attempts, int pauseMs, const char *file,
	int line);
#define fileOpenWithRetries(path, mode, attempts, pauseMs) \
	fileOpenWithRetries_dbg((path), (mode), (attempts), (pauseMs), __FILE__, __LINE__)
// Writes text (and "\n" unless it ends with one) before the old contents,
// of which keep lines stay (0: all).
void filePrependLine(const char *path, const char *text, int keep);
// The whole decompressed contents of a gzip file (null and 0 when empty).
void *fileAllocZipped_dbg(const char *path, int *sizeOut, const char *file, int line);
#define fileAllocZipped(path, sizeOut) fileAllocZipped_dbg((path), (sizeOut), __FILE__, __LINE__)
// Moves the modification time of the data file 100 seconds on.
void fileBumpModifiedTime(const char *path);
// Access and modification times (seconds since 1970); 0 on success.
int fileSetTimes(const char *path, int64_t accessTime, int64_t modifyTime);

#ifdef __cplusplus
}
#endif
