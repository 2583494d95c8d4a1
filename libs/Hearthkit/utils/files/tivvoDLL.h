// Source-control client DLL wrapper.
//
// Minimal: the switch and the branch queries with the answers of a missing
// client (-1 for a folder's branch, -2 for its Core branch, no branch name);
// loading the DLL and the wrapped operations come later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// off = 1 switches the wrapper off (the DLL is not loaded any more); off = 0
// switches it on again.
void tivvoDLLDisable(int off);
// Whether the wrapper is on.
int tivvoDLLIsEnabled(void);

// The branch number of a folder (-1 when unknown).
int tivvoDLLQueryBranchNumber(const char *path);
// The Core branch that goes with a folder (-2: accept any Core folder).
int tivvoDLLQueryCoreBranchNumForDir(const char *dir);
// The branch name of a folder, null when unknown.
const char *tivvoDLLQueryBranchName(const char *path);

#ifdef __cplusplus
}
#endif
