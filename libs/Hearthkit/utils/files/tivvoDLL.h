// Source-control client DLL wrapper: loads TivvoDLL.dll on first use and
// calls its exports, one wrapper each, under one lock; without the DLL or an
// export each wrapper gives its fixed default.
//
// The DLL is loaded by absolute path only: the path the registry names, or
// the system folder's copy; never by bare name through the default search.
//
// The DLL's list exports return a null-ended array of texts that stays the
// DLL's; the wrappers hand out copies as string EArrays owned by the caller.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TIVVOOperation {
	TIVVO_CHECKOUT = 0,
	TIVVO_CHECKIN = 1,
	TIVVO_FORCECHECKIN = 2,
	TIVVO_DELETE = 3,
	TIVVO_GLV = 4,
	TIVVO_UNDO_CHECKOUT = 5,
	TIVVO_CHECKIN_LEAVE_CHECKEDOUT = 6,
	TIVVO_LABEL = 7,
	TIVVO_ACTUALLY_DELETE = 8,
} TIVVOOperation;
AUTO_ENUM AEN_PREFIX(TIVVO_);

typedef enum TivvoErrorValue {
	TIVVO_NO_ERROR = 0,
	TIVVO_ERROR_COPY = 1,
	TIVVO_ERROR_RULESFILE = 2,
	TIVVO_ERROR_LOCKFILE_CREATE = 3,
	TIVVO_ERROR_LOCKFILE_REMOVE = 4,
	TIVVO_ERROR_NODIR = 5,
	TIVVO_ERROR_LOCKFILE = 6,
	TIVVO_ERROR_NOTLOCKEDBYYOU = 7,
	TIVVO_ERROR_CANNOT_DELETE_LOCAL = 8,
	TIVVO_ERROR_ALREADY_CHECKEDOUT = 9,
	TIVVO_ERROR_NOT_IN_DB = 10,
	TIVVO_ERROR_FILENOTFOUND = 11,
	TIVVO_ERROR_NO_SC = 12,
	TIVVO_ERROR_ALREADY_DELETED = 13,
	TIVVO_ERROR_DB = 14,
	TIVVO_ERROR_FUTURE_FILE = 15,
	TIVVO_ERROR_CANCELED = 16,
	TIVVO_ERROR_NO_DLL = 17,
	TIVVO_ERROR_COMMANDLINE = 18,
	TIVVO_ERROR_UNKNOWN = 19,
	TIVVO_ERROR_BLOCKED = 20,
} TivvoErrorValue;
AUTO_ENUM AEN_PREFIX(TIVVO_);

// The services handed to the DLL when it is loaded. Its blocks are charged
// to "TivvoDLL_" and the stem of the source file it names, booked to the
// "EngineMisc" budget.
typedef void *(__cdecl *TivvoMallocFn)(size_t size, const char *file, int line);
typedef void *(__cdecl *TivvoCallocFn)(size_t count, size_t size, const char *file, int line);
typedef void *(__cdecl *TivvoReallocFn)(void *block, size_t size, const char *file, int line);
typedef void(__cdecl *TivvoFreeFn)(void *block);
typedef int (*TivvoVprintfFn)(const char *format, va_list args);
// The assert-in-progress query and setter (-1 queries).
typedef int (*TivvoCrashStateFn)(int value);
// The profiler's zones.
typedef struct TivvoAutoTimer {
	void(__cdecl *start)(const char *name);
	void(__cdecl *stop)(void);
} TivvoAutoTimer;
// 1 when the export was there, else 0.
int tivvoDLLSetVprintfFunc(TivvoVprintfFn fn);
int tivvoDLLSetCrashStateFunc(TivvoCrashStateFn fn);
int tivvoDLLSetMemoryAllocators(TivvoMallocFn mallocFn, TivvoCallocFn callocFn, TivvoReallocFn reallocFn,
	TivvoFreeFn freeFn);
int tivvoDLLSetAutoTimer(TivvoAutoTimer *timer);

// An operation on a data file (resolved for writing). Without the DLL:
// ERROR_NO_DLL (0 in demo mode), and a check-out makes the file writable.
int tivvoDLLDoOperation(const char *path, TIVVOOperation op, int flags);
// 0 when the grouped export is there, else ERROR_NO_DLL.
int tivvoDLLDoOperationsInitSub(void);
// The files (resolved for writing) in one call per folder that holds a data
// directory, the rest in a last call; the first non-zero result (0 for an
// empty list, which loads nothing). Without the DLL as tivvoDLLDoOperation.
int tivvoDLLDoOperations(char **files, TIVVOOperation op, int flags);
// Every file under the folder(s), at all depths, as one tivvoDLLDoOperations.
int tivvoDLLDoOperationOnFolder(const char *folder, TIVVOOperation op, int flags);
int tivvoDLLDoOperationOnFolders(char **folders, TIVVOOperation op, int flags);
int tivvoDLLSetDefaultCheckinComment(const char *comment);
const char *tivvoDLLGetErrorString(TivvoErrorValue error);
int tivvoDLLDoCommand(const char *command);
// Blocking: ERROR_NO_DLL without the DLL, 0 in demo mode.
int tivvoDLLBlockFile(const char *path, const char *reason);
int tivvoDLLUnblockFile(const char *path);
int tivvoDLLQueryIsFileBlocked(const char *path);
// 1 when the export was there (ForceDirtyBit: its answer), else 0.
int tivvoDLLForceManifest(int on);
int tivvoDLLCreateConsoleHidden(int on);
int tivvoDLLForceDirtyBit(int value);

// Patch manifests: data-relative name -> record, for the files under "/bin/",
// "/tmpbin/" or "/HeatMapTemplates/" of the install holding path (found
// upwards by its ".patch" folder; the project from "PatchProject" of
// ".patch/patch_trivia.txt"). Empty when there is none.
typedef struct TivvoManifestEntry {
	uint32_t first;
	uint32_t size;
	uint32_t checksum; // first little-endian word of the MD5 digest
} TivvoManifestEntry;
struct StashTableImp;
struct StashTableImp *tivvoLoadPatchManifest(const char *path);
void tivvoDestroyPatchManifest(struct StashTableImp *table);
// Whether the data file is listed with its size and checksum; the record's
// first number goes to *firstOut when listed.
int tivvoManifestFileMatches(struct StashTableImp *table, const char *path, uint32_t *firstOut);

// off = 1 switches the wrapper off (the DLL is not loaded any more); off = 0
// switches it on again and loads even in a production install (forced).
void tivvoDLLDisable(int off);
// Demo mode; also tivvoDLLDisable with the same value.
void tivvoDLLDemoMode(int demoMode);
// Loads when needed; whether the wrapper is on (and the DLL loaded).
int tivvoDLLIsEnabled(void);

// The branch number of a folder (-1 when unknown).
int tivvoDLLQueryBranchNumber(const char *path);
// The Core branch that goes with a folder (-2: accept any Core folder).
int tivvoDLLQueryCoreBranchNumForDir(const char *dir);
// The branch name of a folder, "Failed to load TivvoDLL.DLL" without the DLL.
const char *tivvoDLLQueryBranchName(const char *path);

// The data file's last author or status text (e.g. "You have this file
// checked out", "Not in database"); "Source Control not available" without
// the DLL, "UNKNOWN" with disableLastAuthor or an empty resolved path.
const char *tivvoDLLQueryLastAuthor(const char *path);
// Whether the data file is the user's own (1 without the DLL and with
// disableLastAuthor; 0 for an empty resolved path).
int tivvoDLLQueryIsFileMine(const char *path);
// Whether the user has the data file locked or it is new (1 without the DLL).
int tivvoDLLQueryIsFileLockedByMeOrNew(const char *path);
int tivvoDLLQueryIsFileLatest(const char *path);
const char *tivvoDLLQueryIsFileLocked(const char *path);
const char *tivvoDLLQueryUserName(void);
int tivvoDLLQueryAvailable(void);
// String EArrays (copies, the caller's); null without the DLL.
char **tivvoDLLQueryGroupListForUser(const char *user);
char **tivvoDLLQueryGroupList(void);
char **tivvoDLLQueryFullGroupList(void);
char **tivvoDLLQueryFullUserList(void);
// Frees a list the wrappers handed out and sets *list to null.
void tivvoDLLFreeList(char ***list);

// From the last author: 0 "UNKNOWN" (any case) or a text holding "Source
// Control not available"; 1 "You have this file checked out"; 3 "Not in
// database"; 2 any other text (an author).
int tivvoDLLQueryFileStatus(const char *path);

// Tests: a DLL path used instead of the registry search (null: the search),
// and a fresh start (unloads; the next wrapper call loads again).
void tivvoDLLSetPathForTest(const char *path);
void tivvoDLLResetForTest(void);

#ifdef __cplusplus
}
#endif
