// Source-control client DLL wrapper: loads TivvoDLL.dll on first use and
// calls its exports, one wrapper each, under one lock; without the DLL or an
// export each wrapper gives its fixed default.
//
// minimal: loading, the switches and the queries (authors, ownership,
// users, groups, branches, file status). The operations, the services
// handed to the DLL, the allocators and patch manifests come later in this
// file.
//
// The DLL's list exports return a null-ended array of texts that stays the
// DLL's; the wrappers hand out copies as string EArrays owned by the caller.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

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
