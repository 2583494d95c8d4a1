// The reference system's files: the table-size lists, read as struct text.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reads "server/RefSysStashTableSizes.txt" (the general list) and
// "server/%s_RefSysStashTableSizes.txt" with this process's server type
// name (the server type's list), each when it exists, and hands both to
// RefSystem_SetStashTableSizeLists. Called by the library's start-up unless
// it is told to skip it.
void RefSystem_LoadStashTableSizes(void);
// The same from texts (either may be null: an empty list); the names are
// the file names errors are reported against.
void RefSystem_ReadStashTableSizes(const char *generalText, const char *serverTypeText);

#ifdef __cplusplus
}
#endif
