// Directory trees: name lists of a folder's files and folders.
//
// Minimal: the recursive name list over Win32's find calls; the other name
// lists, the callback walks, purging, sizes and junctions come later in this
// file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Name-list flags: 0x01 files, 0x02 folders, 0x04 also names beginning with
// '_' (else skipped and not entered), 0x08 skip hidden and system entries,
// 0x10 store the name without folders and extension, 0x20 without folders,
// 0x40 append '/' to stored folders.

// The names under an absolute folder at all depths, by flags (the full path
// without 0x10 and 0x20); names beginning with '.' are never listed or
// entered. A new string EArray, null when empty.
char **fileScanDirRecurseNames(const char *folder, int flags);
// Frees every string and the array.
void fileScanDirFreeNames(char **names);

#ifdef __cplusplus
}
#endif
