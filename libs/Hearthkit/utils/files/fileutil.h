// Path, file-name and wildcard functions on UTF-8 paths in caller buffers,
// and creation of the directories that lead to a file. Both '/' and '\'
// separate components; the system's own form uses '/'.
//
// Minimal: of the data-directory scans only fileScanAllDataDirs on disk (no
// folder cache, no node processors); the other scans, newest-file tests,
// external compressors and exclusive access come later.
#pragma once

#include <stdint.h>

struct FileWrapper;

// Path characters are equal when they are the same byte, both slashes of
// either kind, or the same ASCII letter in either case.
int pathCharsEqual(char a, char b);

// Null gives null. Turns every '\' into '/' in place; from the third byte on
// a '/' that directly follows a '/' is removed, so a leading pair (a network
// path) stays. Returns path.
char *pathForwardSlashes(char *path);

// Removes one slash of every "//" anywhere, repeatedly, until none is left;
// returns path.
char *pathFixDoubleSlashes(char *path);

// Null gives null. Turns every '/' into '\' in place; returns path.
char *pathBackSlashes(char *path);
// Null target gives null. At most 1023 bytes of path, forward slashes and
// double slashes fixed, into the EString *target; returns it.
char *estrCopyNormalizedPath(char **target, const char *path);

// Pointer behind the last slash of either kind (the path itself when it has
// none).
char *getFileNameNoDirs(const char *path);
const char *getFileNameNoDirsConst(const char *path);

// Copies the file-name part of path into buf (at most size - 1 bytes) and
// cuts it at its last dot; returns buf.
char *getFileNameNoExt(char *buf, int size, const char *path);

// Copies path into buf and moves its file-name part to the front.
char *getFileNameToBuffer(char *buf, int size, const char *path);
// The file name without directories and without its extension (from the
// last dot of the name); a name of size - 1 bytes or more is asserted and
// cut to fit.
char *getFileNameNoExtNoDirs(char *buf, int size, const char *path);
// The last dot of path when it lies in the last component, else null.
char *getFileExtension(const char *path);
// Null gives null. Forward slashes, then cut at the last '/'; a bare drive
// gets "\" (the drive root); no slash gives "". In place; returns path.
char *getDirectoryName(char *path);
// path into buf, its extension (a dot after the last slash) cut, ext (with
// its dot) appended; returns buf.
char *changeFileExt(const char *path, const char *ext, char *buf, int size);

// path when it has a drive or starts with a slash, else dir + "/" (unless
// dir ends in a slash) + path; returns buf.
char *pathJoinRelative(const char *dir, const char *path, char *buf, int size);
// A path holding ':', "\\\\" or "//" is copied; otherwise a leading "./"
// is dropped and the path joined to the current directory. Forward
// slashes; ".." stays. Returns buf.
char *makeAbsolutePath(const char *path, char *buf, int size);
// The last component of path with the case it has on disk: found, the
// found name goes into buf (size bytes), its attributes into *attributes
// (when given) and buf is returned; not found, the part of path after its
// last '/' or '\' is returned and *attributes is left alone.
char *fileGetRealCaseName(const char *path, char *buf, int size, uint32_t *attributes);
// anyPath normalised into sout (soutSize bytes, never exceeded; parts that
// do not fit are dropped): '/' separators, two leading back slashes kept as
// "//", empty components, "/./" and ".." folded, each existing component in
// its on-disk case (a component holding '*' or '?' is kept as given).
// *attributes (when given) gets the attributes of the last component found
// (0x10: a directory), 0 when it does not exist. anyPath and sout must
// differ. Returns sout.
char *fileSimplifyPath(const char *anyPath, char *sout, int soutSize, uint32_t *attributes);
// fileIsAbsolutePath and not starting with a dot.
int fileIsRootedPath(const char *path);
// True when two executable names are equal (ASCII case ignored) once the
// extension and then a trailing "X64FD", "FD" or "X64" are removed from each.
int exeNamesEquivalent(const char *a, const char *b);
// Static 280 bytes: directory of path, "/", insert, file name of path.
char *pathInsertBeforeFileName(const char *path, const char *insert);
// Static 260 bytes: backslashes, trailing backslashes removed, a leading
// drive and then leading backslashes removed.
char *pathStripDriveAndSlashes(const char *path);

// One '*': text starts with the part before it (case-sensitive) and the
// rest ends with the part after it.
int wildcardMatchOneStar(const char *pattern, const char *text);
// Whole-text match, every '*' any run of bytes, case-sensitive.
int simpleWildcardMatch(const char *pattern, const char *text);
// The same with pathCharsEqual.
int pathMatchWildcard(const char *pattern, const char *path);
// A pattern without '*' matches every path that starts with it.
int pathMatchPrefixWildcard(const char *pattern, const char *path);
// With '*': filespecMatchWildcard; without: same length, every character
// pathCharsEqual.
int filespecMatches(const char *spec, const char *path);

// True when path matches spec, which holds at most one '*' (any run of
// characters, '/' included), with pathCharsEqual as the comparison. A spec
// without '*' matches every path that starts with it. On a match the text
// that the '*' matched is kept for filespecWildcardMatchText.
int filespecMatchWildcard(const char *spec, const char *path);
// The part of the path that the '*' of the last successful
// filespecMatchWildcard matched (static 260-byte buffer).
const char *filespecWildcardMatchText(void);

// ---- Directories on the disk --------------------------------------------------
// Paths are UTF-8 and reach the system through the _UTF8 wrappers.

// Creates every directory along path, shortest first; the component after
// the last separator is a file name and is not created (a path ending in a
// separator creates its last directory too). Works on a copy of at most 259
// bytes; errors are ignored.
void makeDirectoryTree(const char *path);
// The same in place: every '/' of path becomes '\'.
void makeDirectoryTreeInPlace(char *path);
// Creates every directory of path, the whole path included (copy of at most
// 259 bytes, '/' form; behind a drive root or a "//server/share/" prefix).
// Null or empty: 1. 0 when a level fails with an error other than "exists"
// (or, before the last level, "not found").
int makeDirectories(const char *path);
// makeDirectories for the folder of a file (a path that is not rooted is
// located for writing first).
int makeDirectoriesForFile(const char *path);
// Deletes the file at its write location (fileLocateWrite), made writable
// first. A file in use (not one ending in ".bak") is first moved to its
// backup name (fileRenameToBak) and "<path>.bak" is deleted instead, so the
// name is free even when that delete fails. 0 on success; -1 for a missing
// file or a failed delete.
int fileForceRemove(const char *path);
// Moves an existing file aside to its backup name "<path>.bak"; when that
// exists and cannot be removed, the first of "<path>.0.bak" .. "<path>.4.bak"
// that does not exist or can be removed (the last one when none can). The
// file is made writable first. 0 on success.
int fileRenameToBak(const char *path);

// Deletes a file or a whole tree. Refused (0, nothing touched) for every
// drive root, network server or share root, and the Windows, system,
// program-files and user-profile folders and every folder above them (under
// Wine also the host's home folder and those above it), all compared in
// canonical form ("\\?\" device forms included). Links (junctions, symbolic links) inside the
// tree, or the path itself when it is one, are removed as links and never
// followed. clearReadOnly makes read-only entries writable first. 1 when
// everything was removed (or nothing was there).
int deleteDirectoryTree(const char *path, int clearReadOnly);
// The recursive delete without the protection test.
int deleteDirectoryTreeInternal(const char *path, int clearReadOnly);
// The protection test of deleteDirectoryTree.
int deleteDirectoryTreeIsProtected(const char *path);
// Test hook: more folders to protect (a null-terminated list); null removes.
typedef const char *const *(*DeleteTreeProtectedFoldersFn)(void);
void deleteDirectoryTreeSetProtectedFoldersForTest(DeleteTreeProtectedFoldersFn fn);
// From the folder holding path upward, removes each folder that is empty
// (retrying a refused removal after 0, 1 and 10 ms), while the cut-off
// component is longer than three bytes; stops at the first folder with
// entries. Works on a copy of at most 999 bytes.
void removeEmptyParentDirectories(const char *path);

// The first line of a text file (at most size - 2 bytes) ending in exactly
// one space (a final LF becomes it); empty for an unreadable file. Returns
// buf.
char *fileReadFirstLineToBuffer(const char *path, char *buf, int size);
// Appends the file to the EString, cuts it at the first LF of what was
// appended and appends one space; 0 when the file cannot be opened.
int fileReadFirstLineToEString(const char *path, char **estr);

// ---- Writing back -------------------------------------------------------------

// Takes written output back to offset: the position (the text length of an
// EString handle, x_ftell otherwise) must lie beyond offset (assertion
// "iCurOffset > iOffset"; otherwise nothing changes). Seeks to offset,
// writes fill once for every byte up to the old position and seeks to offset
// again. An EString handle's text then ends at offset; a file keeps the fill
// bytes until later output overwrites them.
void fileSkipForward(struct FileWrapper *fw, uint32_t offset, char fill);

// ---- Scanning the data directories ---------------------------------------------

// One entry handed to a scan processor (the layout of the run time's 32-bit
// find record). Times are seconds since 1970, as the stat calls report them.
typedef struct FileScanInfo {
	uint32_t attrib; // 0x10 folder, 0x02 hidden, 0x04 system, 0x01 read-only
	int32_t time_create;
	int32_t time_access;
	int32_t time_write;
	uint32_t size; // low 32 bits
	char name[260];
} FileScanInfo;
#ifdef __cplusplus
static_assert(sizeof(FileScanInfo) == 280, "FileScanInfo layout");
#endif

// Gets the folder being listed, the entry and the user data. Results: 0 go
// on, 1 descend into this folder, 2 stop. The disk walks test the bits
// (bit 0 descends, bit 1 stops listing the current folder only); the
// folder-cache walk descends only on exactly 1 and stops on exactly 2 (the
// whole walk).
typedef int (*FileScanProcessor)(const char *folder, FileScanInfo *info, void *userData);
// Gets a path, a node (in disk walks a temporary one: name, size, timestamp,
// is_dir, writeable, hidden, System), null and the user data; the results of
// FileScanProcessor.
struct FolderNode;
typedef int (*FileScanNodeProcessor)(const char *path, struct FolderNode *node, void (*unused)(void), void *userData);

// The core of the data-folder scans, always 0. An absolute folder is walked
// on disk; a data-relative one through the folder cache's tree when there is
// one (its mode other than the disk-lookup mode), else on disk in every data
// directory ("%s/%s"). When both processors are given the processor wins in
// the cache walk and the node processor on disk. Holds the recursive scan
// lock throughout; every form saves the processors and root it finds and
// puts them back when it ends, so a processor may start an inner scan.
int fileScanAllDataDirsEx(const char *dir, FileScanProcessor processor, FileScanNodeProcessor nodeProcessor,
	void *userData);
int fileScanAllDataDirs(const char *dir, FileScanProcessor processor, void *userData);
int fileScanAllDataDirsByNode(const char *dir, FileScanNodeProcessor nodeProcessor, void *userData);
// Disk walk of an absolute folder handing every file (never a folder) to the
// node processor as (folder listed, node with the name only, null, user
// data); descends while the last result had bit 0 (starting at 1) and depth
// is not 0 (with depth - 1); bit 1 stops the current folder.
int fileScanFoldersToDepth(const char *dir, int depth, FileScanNodeProcessor nodeProcessor, void *userData);
// The first root (EArray of texts) that path starts with (case ignored)
// gives the rest after it; every root + rest that is an existing folder is
// scanned with fileScanAllDataDirs. No matching root: nothing.
void fileScanAllRoots(const char *path, FileScanProcessor processor, char **roots, void *userData);
// Creates the scan lock once (start-up step 5; the first scan otherwise).
void fileScanLockInit(void);

// The folder-cache side of the scans (filescancache installs it in start-up
// step 5). Without it data-relative folders are walked on disk and
// node processors of disk walks get a null node.
enum { kScanNodeStorage = 64 };
typedef struct FileScanCacheBackend {
	// True when data-relative folders go through the cache's tree.
	int (*active)(void);
	// The cache walk of a data-relative folder (dir may be changed).
	void (*scan)(char *dir, FileScanProcessor processor, FileScanNodeProcessor nodeProcessor, void *userData);
	// Fills the temporary node of a disk walk (kScanNodeStorage bytes) from
	// the entry; nameOnly: only the name.
	void (*fillNode)(struct FolderNode *node, const FileScanInfo *info, int nameOnly);
} FileScanCacheBackend;
void fileScanSetCacheBackend(const FileScanCacheBackend *backend);
// Whether data-relative folders are scanned through the cache's tree (else
// on disk, each entry's times as the run time's stat shows them).
int fileScanUsesFolderCache(void);

// ---- Newest-file tests -----------------------------------------------------------

// See the file's last-changed time t (false when t <= 0). With a folder:
// true when no file of the folder's tree (names not beginning with '_',
// ending with suffix, folders beginning with '_' not entered) is newer than
// t. Without: suffix is a second file; true when its time is <= 0 or t is at
// least that time.
int fileNewerThanFolder(const char *folder, const char *suffix, const char *file);
// 0 for a null, empty or '0'-leading path; else the path's last-changed time
// when it is greater than *newest (stored there), 0 otherwise.
int64_t fileTrackNewest(const char *path, int64_t *newest);

// ---- Names -----------------------------------------------------------------------

// "net:/veldane/" (either slash kind at each position, either case of the
// whole word) at the start.
int fileIsNetPath(const char *path);
// The part after the last slash of either kind into buf; null when it does
// not fit.
char *fileGetFilename_s(const char *path, char *buf, int size);
// Splits at the path's last '.': ext gets it and what follows, base what
// precedes; without one base gets the path and ext becomes empty.
void fileSplitExtension(const char *path, char *base, int baseSize, char *ext, int extSize);
// The text after the last '/' or '\', or the path.
const char *fileNamePart(const char *path);
// The last character of text found in chars, or null.
const char *strFindLastOfChars(const char *text, const char *chars);
// Cuts just after the last slash (kept); without one the text becomes empty.
void fileTruncateToDir(char *path);
// Cuts at the last '.' of the name part; where it cut, or null.
char *fileStripExtension(char *path);
// The path with forward single slashes, cut at its second '/', into *estr.
void fileGetTopTwoDirs(char **estr, const char *path);
// File names equal (case ignored) once each loses its extension, then a
// "_suffix", then a trailing "X64FD", "X64" or "FD".
int exeNamesMatch(const char *a, const char *b);
// bytes as a value in the largest of "", "KB", "MB", "GB", "TB" that keeps
// it at most 9999 (decimals 0, 0, 1, 2, 2). decimals may be null.
void fileFormatSize(uint64_t bytes, float *value, const char **unit, int *decimals);

// ---- Contents, tools, access ----------------------------------------------------

// Like a comparison: 0 when both are missing or the contents are equal,
// 1 / -1 when only the first / second opens, else the difference of the
// first differing bytes (signed) or of the block lengths.
int fileCompareContents(const char *a, const char *b);
// The tool paths (first existing candidate, else the bare name; searched
// once, next to the executable before the working directory).
const char *fileGzipExe(void);
const char *fileZipExe(void);
const char *fileUserdumpExe(void);
// Compress path into path + ".gz" / ".zip" (an existing one moved to
// its ".bak" first) with the external tool, started directly with the path
// as one argument; the tool's exit code, -1 when it cannot start.
int fileGzipExternal(const char *path);
int fileZipExternal(const char *path);
// "gzip -d path" when path exists, else 0.
int fileGunzipExternal(const char *path);
// Runs app with the arguments (each quoted as one) and no shell: the exit
// code, -1 when it cannot start or ran past timeoutMs (0: no limit; the
// child is ended). output (an EString, may be null) gets standard output and
// error.
int fileRunProgram(const char *app, const char *const *args, int count, char **output, int timeoutMs);
// The test hook for fileRunProgram's starts: it gets the application and the
// whole command line and answers the exit code (null: the real start).
typedef int (*FileRunProgramHook)(const char *app, const char *commandLine, char **output);
void fileSetRunProgramHookForTest(FileRunProgramHook hook);

// One open with sharing that denies reading and writing (the path located
// for writing); true when it succeeded.
int fileCanOpenExclusively(const char *path);
// True when the last fileCanOpenExclusively failed on a missing file.
int fileLastExclusiveOpenMissing(void);
// Retries that open every millisecond until it succeeds, or the file was
// missing 16 times.
void fileWaitForExclusiveAccess(const char *path);
// The working directory, in a static 260-byte buffer.
const char *fileCurrentDir(void);
// Development: the number in "DataVersion.txt" (read once; -2 when missing
// or not one integer). Older than required: a message box asks whether to
// go on (yes: no more reports to the error tracker; no: the process exits
// with -1). Production: a non-zero value at once.
int fileCheckDataVersion(int required);
// Test hooks: the message box (null: the system's) and the end of the "no"
// answer (null: the shutdown is recorded and the process exits); forgets the
// cached version.
typedef int (*FileMessageBoxFn)(const char *text, const char *caption, unsigned type);
void fileSetDataVersionHooksForTest(FileMessageBoxFn box, void (*exitFn)(int code));

// '*' any run, '?' any one character; case-insensitive folds ASCII letters.
// Not anchored: as if the pattern began with '*' and may end early.
int strMatchWildcard(const char *pattern, const char *text, int caseSensitive, int anchored);
int strMatchWildcardEx(const char *pattern, const char *text, int caseSensitive, int leadingStar, int trailingFree);
