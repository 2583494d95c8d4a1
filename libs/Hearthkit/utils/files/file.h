// File questions without opening files, production mode, log directory.
//
// Minimal: the data directories, folder cache, master disk layout, remote
// paths and the editing switches come later. Names are absolute or
// relative to the working directory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when the name is an existing regular file (folders are not files).
int fileExistsEx(const char *name, int update);
// True when the path is an existing folder.
int dirExists(const char *path);

// Sets up the file system once before the first data-file access. Minimal:
// nothing needs setting up until the data directories come.
void fileEnsureInitialized(void);

// The folder that holds the program's log files, forward slashes.
const char *fileLogDir(void);
// The local data folder (files the program writes for this machine),
// forward slashes. Minimal: sibling "localdata" of the default data
// directory until the data directories are loaded.
const char *fileLocalDataDir(void);

// The whole file in a new tracked block (one zero byte after the data, not
// counted), its length in *outLen when not null; null when it cannot be
// read. Minimal: the path is read from disk as given, not through the
// virtual file system.
void *fileAlloc_dbg(const char *path, int *outLen, const char *file, int line);
#define fileAlloc(path, outLen) fileAlloc_dbg((path), (outLen), __FILE__, __LINE__)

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

// The path relative to the data directories, forward slashes, in buf (at
// most size - 1 bytes); returns buf. Minimal: the one data directory is the
// current directory: an absolute path under it loses that prefix and its
// leading slashes, a relative path its leading slashes; any other absolute
// path stays as it is. The text after a ".pigg:/" is kept alone.
char *fileRelativePath(const char *path, char *buf, int size);

// The file's last-change time (seconds since 1970), 0 when the name is null
// or the file cannot be asked. Minimal: asked of the disk each time (no
// folder cache); update is accepted and ignored.
int64_t fileLastChanged(const char *name, int update);

// A data file's checksum: the first 32-bit word (little-endian) of the MD5
// digest of its contents, 0 when it cannot be read. Minimal: computed on
// every call (no file cache).
uint32_t fileCachedChecksum(const char *name);

// True for a path that names its own root: a drive ("c:"), "./", "../",
// a double slash of either kind, "#" or "@" first.
int fileIsAbsolutePath(const char *path);
// The current directory in UTF-8 with forward slashes (empty on failure);
// returns buf. With caching on, the directory is read once and copied from
// then on (at most size - 1 bytes, terminated).
char *fileGetcwd(char *buf, int size);
void fileSetCwdCaching(int on);
// The absolute path to write path to. Minimal: without data directories a
// relative path is taken from the current directory. Returns buf.
char *fileLocateWrite(const char *path, char *buf, int size);
// True with the path to read path from in buf when the file exists. Minimal:
// without data directories that is the path itself.
int fileLocateRead(const char *path, char *buf, int size);

// True when the packed data archive "piggs/data.hogg" under the working
// directory does not exist (development data); cached.
int fileDataHoggMissing(void);
// The branch number the version-control client reports for the primary data
// folder. minimal: -1 (no client) until the client wrapper exists.
int fileDataDirBranchNumber(void);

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

// Production-edit mode. Minimal: off until the editing switches come.
int isProductionEditMode(void);
// Setting the variable: 0, 1 or -1; resets the cached mode.
void fileSetForceProductionMode(int mode);
extern int g_force_production_mode;

// Tool switches. While all paths are absolute, no name is resolved against
// the data directories; the search for the data directories can be switched
// off (the defaults are used then).
void fileSetAllPathsAbsolute(int on);
int fileAllPathsAbsolute(void);
void fileDisableGameDataDirSearch(void);
int fileGameDataDirSearchDisabled(void);
// The primary data directory. Minimal: the fixed default "./data" until the
// data directories are loaded.
const char *fileDataDir(void);
// The installation's temporary directory, "tmp" beside the data directory.
// Minimal: "./tmp", beside the default data directory.
const char *fileTempDir(void);

#ifdef __cplusplus
}
#endif
