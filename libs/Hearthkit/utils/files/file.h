// The file layer's questions and places: data directories and the folders
// derived from them, path resolution and namespaces, file attributes,
// production mode and the editing switches, opening data files and
// whole-file loads.
//
// file.cpp holds what the low layers need (production mode, the switches,
// the path tests, the working directory); the data directories and
// locators (filedatadirs.cpp, filelocate.cpp), the attributes
// (fileattributes.cpp) and the loads (fileload.cpp) sit above the folder
// cache and are declared here too.
//
// Minimal: the folder cache answers from the disk (its mode 4), the master
// disk layout is never active, archives and named archives ("#a#b") are not
// read yet, and the source-control client answers as a missing one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif


// A write-only handle that appends to the EString *estr (x_fopen's
// "EString" mode); its position is the text's length. Asserts "f" on a null
// result.
struct FileWrapper *fileOpenEString_dbg(char **estr, const char *file, int line);
#define fileOpenEString(estr) fileOpenEString_dbg((estr), __FILE__, __LINE__)

// A handle that appends binary data to *sb (x_fopen's "StuffBuff" mode);
// closing it appends one zero byte. Asserts "f" on a null result.
struct FileWrapper *fileOpenStuffBuff_dbg(struct StuffBuff *sb, const char *file, int line);
#define fileOpenStuffBuff(sb) fileOpenStuffBuff_dbg((sb), __FILE__, __LINE__)

// True for a name inside an archive: false for null; true when it starts
// with "#"; for a name starting with "." when it holds a ':'; otherwise when
// it holds more than one ':'.
int is_pigged_path(const char *path);


// A data file's checksum: the first 32-bit word (little-endian) of the MD5
// digest of its contents, 0 when it cannot be read; cached per data file by
// the file cache (fileCache.cpp), which also answers files outside the data
// directories, uncached.
uint32_t fileCachedChecksum(const char *name);

// The current directory in UTF-8 with forward slashes (empty on failure);
// returns buf. With caching on, the directory is read once and copied from
// then on (at most size - 1 bytes, terminated).
char *fileGetcwd(char *buf, int size);
void fileSetCwdCaching(int on);

// True when the packed data archive "piggs/data.hogg" under the working
// directory does not exist (development data); cached.
int fileDataHoggMissing(void);

// Production mode: a forced setting (the variable productionMode: 0 off,
// 1 on, -1 unset), else the default (setProductionModeDefault), else whether
// piggs/data.hogg exists under the working directory. Cached.
int fileCalcProductionMode(void);
int isProductionMode(void);
int isDevelopmentMode(void);
// The inverse of fileCalcProductionMode, from the same cached mode.
int isDevelopmentModeInternal(void);
void setProductionModeDefault(int enable);
// Makes a sleeping network drive answer: for a path with a drive letter
// other than an upper-case 'C', selects that drive and back (the working
// directory is restored). True when the drive was another one than the
// current drive; false for other paths and when the drive cannot be
// selected. x_fopen calls it before retrying a failed open.
int fileWakeDrive(const char *path);

// Setting the variable: 0, 1 or -1; resets the cached mode.
void fileSetForceProductionMode(int mode);
extern int g_force_production_mode;

// Tool switches. While all paths are absolute, no name is resolved against
// the data directories; the search for the data directories can be switched
// off (the defaults are used then).
// Both setters also mark the folder-cache mode as chosen.
void fileSetAllPathsAbsolute(int on);
int fileAllPathsAbsolute(void);
void fileDisableGameDataDirSearch(void);
int fileGameDataDirSearchDisabled(void);
// The bare flags (file.cpp keeps them; the setters above sit with the
// folder cache).
void fileSetAllPathsAbsoluteFlag(int on);
void fileSetGameDataDirSearchDisabledFlag(int off);

// ---- Paths ----------------------------------------------------------------------------

// True while every path counts as absolute; otherwise
// fileIsAbsolutePathInternal, and a path found relative is handed to
// fileHandleRelativePath.
int fileIsAbsolutePath(const char *path);
// Overridable: sees every path fileIsAbsolutePath finds relative (the
// default does nothing).
LATELINK void fileHandleRelativePath(const char *path);
// Not null or empty, and: a ':' second; or '.' followed by anything but an
// ASCII letter or digit (the end included); or "//" or "\\" first; or '#'
// or '@' first.
int fileIsAbsolutePathInternal(const char *path);
// The path relative to the data directories, forward slashes, in buf
// (bounded by size); returns buf. An absolute path under a data directory
// (searched from the last, directories ending in "localdata" skipped) loses
// it and its leading slashes, a relative one its leading slashes; the text
// after a ".pigg:/" is kept alone. Unchanged (but for slashes) while every
// path is absolute.
char *fileRelativePath(const char *path, char *buf, int size);
// True for a relative path, or an absolute one under a data directory.
int fileIsInDataDir(const char *path);
// Splits a namespaced name ("ns/<ns>/<rest>" or "<ns>:/<rest>"): true with
// the namespace in ns and the rest from its separator on; either output may
// be null.
int fileGetNameSpacePath_s(const char *path, char *ns, int nsSize, char *rest, int restSize);
// "ns/<ns>/<path>" into buf.
char *fileMakeNameSpacePath(const char *path, const char *ns, char *buf, int size);
// Where to read a data file: buf, or null when it is nowhere. An absolute
// path is returned whether or not it exists.
char *fileLocateRead(const char *path, char *buf, int size);
// fileLocateRead, and *fileSizeOut the size the folder cache knows for a
// data-relative name (-1 otherwise): one question for both.
char *fileLocateReadSized(const char *path, char *buf, int size, int *fileSizeOut);
// Where to write a data file: where it lies on disk, the disk place of an
// archived file, else the primary data directory joined with the name.
char *fileLocateWrite(const char *path, char *buf, int size);
// The same for compiled ".bin" files.
char *fileLocateReadBin_s(const char *path, char *buf, int size);
char *fileLocateWriteBin_s(const char *path, char *buf, int size);
// Lets fileLocateWriteBin_s take absolute paths outside the temporary
// folders; returns the old value.
int fileSetAllowAbsoluteBinPaths(int flag);
// The namespace names (".namespace" files under the primary "ns" folder),
// loaded on first request.
char **fileNameSpaceNames(void);
void fileNameSpaceNamesResetForTest(void);
// Upper-cased (ASCII), '\' as '/', into buf; returns buf past one leading '/'.
char *pathNormalizeForCompare(const char *path, char *buf);
// '\' as '/' into buf; returns buf past one leading '/'.
char *pathCopyForwardSlashes(const char *path, char *buf);
// -1, 0 or 1 over the normalised forms; null sorts first.
int filePathCompare(const char *a, const char *b);
// 0 when path begins with prefix (normalised).
int filePathStartsWith(const char *path, const char *prefix);

// ---- Data directories -------------------------------------------------------------------

// Builds the directory list (reload empties it first); returns 0.
int fileLoadDataDirs(int reload);
// Adds one directory (see fileLoadDataDirs); 0 when it does not exist.
int fileAddDataDir(const char *dir, int makePrimary, const char *kind);
// The primary data directory; loads the list first.
const char *fileDataDir(void);
// fileDataDir, then start-up step 7 (once).
void fileEnsureInitialized(void);
// The automatic search, then the list; prints the primary directory.
void fileLoadDataDirsWithAutoDetect(void);
// The upward search from the working directory (allowCwd) and the
// executable; in development mode only.
void fileAutoDataDir(int allowCwd);
// The upward search from one path; true when a game root was found.
int fileFindDataDirFrom(const char *start);
// A folder beside the game folder, added at the end of loading.
void fileAddSiblingDataDir(const char *name, const char *kind);
// A directory that replaces the discovery files (the last is primary).
void fileAddGameDataDirOverride(const char *dir);
// The path list (an EArray of pooled strings).
char ***fileGetDataDirs(void);
// The kind label of list entry index, null for none.
const char *fileGetDataDirKind(int index);
int fileDataDirsLoaded(void);
// Raises (1) or restores the loaded flag so that nothing starts loading the
// list; returns the value it had.
int fileDataDirsSetLoadGuard(int loaded);
// Hands the list to the folder cache.
void fileLoadDataDirFolderCaches(void);
// One folder cache for every process of the program type on this machine
// (a test client in production mode on a shared string cache uses it): the
// block "<type name>SharedFolderCache". The first process hands the list to
// the folder cache and publishes it; later ones answer from that copy
// without scanning. 1 when this process's cache came that way (or was
// published), 0 when the block cannot be had (the caller loads its own).
int fileUseSharedFolderCache(void);
// The "MasterDiskLayout" option as read by loading.
void fileMasterDiskLayoutOptions(int *on, int *second);
// The layout's loader, run by loading when the layout is switched on (the
// master disk layout puts it in when it is linked).
void fileSetMasterDiskLayoutInit(void (*init)(void));
// Set while the master disk layout serves the data files.
extern int gMasterDiskLayoutInited;
// The game folder joined with name (leading folders created); returns buf.
char *fileMakeDataDirSiblingPath(const char *name, char *buf, int size);
// The same path; create makes the folder; whether it exists.
int fileMakeDataDirSiblingDir(int create, const char *name, char *buf, int size);
// Derived folders, each cached on first call, forward slashes.
const char *fileGameDir(void);
const char *fileTempDir(void);
const char *fileLogDir(void);
const char *fileSrcDir(void);
const char *fileDemoDir(void);
const char *fileLocalDataDir(void);
const char *fileToolsBinDir(void);
const char *fileToolsDir(void);
const char *fileToolsBinDirFromCwd(void);
const char *fileCoreBinDir(void);
const char *filePlatformDataRoot(void);
const char *filePlatformSrcRoot(void);
const char *filePlatformDataDir(void);
const char *filePlatformSrcDir(void);
const char *fileCoreDataDir(void);
const char *fileCoreSrcDir(void);
const char *fileCoreToolsBinDir(void);
const char *fileSharedToolsBinDir(void);
const char *fileCacheDir(void);
int fileDataDirBranchNumber(void);
const char *fileDataDirBranchName(void);
// Overridable: the platform's name for its data folders; none by default
// (the test hook's name).
LATELINK const char *filePlatformName(void);
// The platform name as the file layer reads it: the default's answer until
// start-up step 0 installed the overridable functions.
const char *filePlatformNameOrDefault(void);
// Test hook: the platform name (null for none).
void fileSetPlatformNameForTest(const char *name);
// The settings folder ("veldanesettingsdir", else from "windir", else
// "c:/VeldaneSettings"), forward slashes, no trailing '/'; returns buf.
char *fileGetSettingsDir(char *buf, int size);
// The settings folder joined with name; an old copy in "c:/" is copied in.
char *fileGetSettingsPath(char *buf, int size, const char *name);
// Prints the folder cache's directories and archives.
void PrintDataDirs(void);
// Makes a resource namespace of every ".namespace" file in the "ns" folders
// of the data directories and archives ("_" names and ".svn" skipped) and
// lists them (after the fifth only in verbose output).
void LoadAllUserNamespaces(int ignored);
// Makes a resource namespace of each name of the comma-separated list.
void LoadUserNamespaces(const char *pchNamespaces);
// Step 0 proves that the generated start-up runs.
void fileMarkAutoRunWorking(void);
int fileAutoRunWorking(void);
void fileSetAutoRunWorkingForTest(int on);
// Test hook: forgets the list, the overrides, the siblings and every cache.
void fileDataDirsResetForTest(void);

// ---- Attributes ----------------------------------------------------------------------

// Size in bytes, -1 when missing, a folder, or too large for an int.
int fileSize(const char *name, int update);
int64_t fileSize64(const char *name);
// True when the name is an existing regular file (folders are not files).
int fileExistsEx(const char *name, int update);
int fileExistsW(const wchar_t *path);
// True when the path is an existing folder ("c:/" keeps its slash, a
// trailing one is dropped otherwise).
int dirExists(const char *path);
// The path's rest after the first root it starts with, tested under every
// root in order; roots is a null-terminated list.
int dirExistsUnderAnyRoot(const char *path, const char *const *roots);
int fileIsReadOnly(const char *name);
int fileIsReadOnlyChecked(const char *name);
int fileNeedsPatching(const char *name);
uint64_t fileGetFreeDiskSpace(const char *path);
// Seconds since 1970, 0 when unknown.
int64_t fileLastChanged(const char *name, int update);
int64_t fileLastChangedAbsolute(const char *refname);
int64_t fileLastChangedUTC(const char *path);
uint32_t fileLastChangedSS2000(const char *refname);
uint32_t fileLastChangedOnDiskSS2000(const char *name);
int fileNewer(const char *a, const char *b);
int fileNewerOrSame(const char *a, const char *b);
int fileNewerAbsolute(const char *a, const char *b);
// Fallbacks: a time for a relative name the folder cache does not know; a
// value answered by the first path callback that gives non-zero.
typedef int64_t (*FileLastChangedCallback)(const char *relpath);
typedef int (*FilePathCallback)(int value);
void fileAddLastChangedCallback(FileLastChangedCallback callback);
void fileAddPathCallback(FilePathCallback callback);
int fileCallPathCallbacks(int value);
struct FileStats;
void fileGetStats(struct FileStats *out);
void fileGetAndResetStats(struct FileStats *out);

// The calling thread's 520-byte path buffer: the directory of the last
// listing it started (first 260 bytes), then the entry being looked at.
char *fileThreadPathBuffer(void);
// The UTF-8 listing calls of the three record layouts, with the creation,
// access and write times of each entry taken from the UTC stat of its path
// (the folder of the pattern joined with the entry's name). A failure is
// the listing call's own result.
struct _finddata32_t;
struct _finddata32i64_t;
struct _finddata64i32_t;
intptr_t _findfirst32i64_utc(const char *pattern, struct _finddata32i64_t *data);
int _findnext32i64_utc(intptr_t handle, struct _finddata32i64_t *data);
intptr_t _findfirst32_utc(const char *pattern, struct _finddata32_t *data);
int _findnext32_utc(intptr_t handle, struct _finddata32_t *data);
intptr_t _findfirst64i32_utc(const char *pattern, struct _finddata64i32_t *data);
int _findnext64i32_utc(intptr_t handle, struct _finddata64i32_t *data);

// ---- Editing switches and disk access -------------------------------------------------

extern uint8_t g_fileFixData;      // "fix"
extern uint8_t g_hideDevUI;        // "hideDevUI"
extern uint8_t g_disableEditors;   // "disableEditors"
extern uint8_t diskAccessAllowed;  // "diskAccessAllowed"
void ProductionEdit(uint8_t enable);
int isProductionEditMode(void);
int productionEditAllowed(void);
int showDevUI(void);
int devUINotHidden(void);
int editorsManuallyDisabled(void);
void setEditorsManuallyDisabled(int flag);
int fileServerDataAvailable(void);
int setDiskAccessAllowed(int flag);
void pushDiskAccessAllowed(int flag);
void popDiskAccessAllowed(void);
void fileDiskAccessCheck(void);

// ---- Opening and loading --------------------------------------------------------------

struct FileWrapper *fileOpen_dbg(const char *name, const char *mode, const char *file, int line);
#define fileOpen(name, mode) fileOpen_dbg((name), (mode), __FILE__, __LINE__)
struct FileWrapper *fileOpenBin_dbg(const char *name, const char *mode, const char *file, int line);
#define fileOpenBin(name, mode) fileOpenBin_dbg((name), (mode), __FILE__, __LINE__)
struct FileWrapper *fileOpenf_dbg(const char *file, int line, const char *mode, const char *format, ...);
#define fileOpenf(format, mode, ...) fileOpenf_dbg(__FILE__, __LINE__, (mode), (format), ##__VA_ARGS__)
struct FileWrapper *fileOpenTemp_dbg(const char *name, const char *mode, const char *file, int line);
#define fileOpenTemp(name, mode) fileOpenTemp_dbg((name), (mode), __FILE__, __LINE__)
// The whole file in a new tracked block (one zero byte after the data, not
// counted), its length in *length; null when it cannot be read.
void *fileAlloc_dbg(const char *name, int *length, const char *file, int line);
#define fileAlloc(name, length) fileAlloc_dbg((name), (length), __FILE__, __LINE__)
void *fileAllocOrExtract_dbg(const char *name, int *length, int *checked, const char *file, int line);
#define fileAllocOrExtract(name, length, checked) fileAllocOrExtract_dbg((name), (length), (checked), __FILE__, __LINE__)
void *fileAllocWithRetries_dbg(const char *name, int *length, int tries, const char *file, int line);
#define fileAllocWithRetries(name, length, tries) fileAllocWithRetries_dbg((name), (length), (tries), __FILE__, __LINE__)
// callback (done, total) returns 0 to abort.
typedef int (*FileLoadProgressCallback)(int done, int total);
void *fileAllocWithProgress_dbg(const char *name, int *length, const char *mode, FileLoadProgressCallback callback,
	const char *file, int line);
#define fileAllocWithProgress(name, length, mode, callback) \
	fileAllocWithProgress_dbg((name), (length), (mode), (callback), __FILE__, __LINE__)
int fileLoadProgressPrint(int done, int total);
// Copies the file to a temporary file first (waiting at most timeoutMs
// milliseconds for the copy), loads that and deletes it.
void *fileAllocViaTempCopy(const char *name, int *length, int timeoutMs);
void fileFree(void *buffer);
// One line (line feed included) into the EString; false at the end.
int fileGetEStringLine(char **estr, struct FileWrapper *f);

// The file system's tick (the library's timed file callback drives it):
// the archive-entry handles' part.
void fileTick(void);
// Frees what a handle keeps in memory for reading: an archive entry's
// inflated copy, a RAM-cached file's copy (later calls read the file).
// Other handles keep nothing; nothing happens.
void fileReleaseCachedData(struct FileWrapper *f);
// What stands behind a handle: for an archive entry the archive layer's
// file and handle record (it hands out neither: null after its broken
// invariant); otherwise the run-time or gzip stream (fileRealPointer) and
// the handle itself.
void *fileWrapperBackingFile(struct FileWrapper *f);
void *fileWrapperBackingHandle(struct FileWrapper *f);

#ifdef __cplusplus
}
#endif
