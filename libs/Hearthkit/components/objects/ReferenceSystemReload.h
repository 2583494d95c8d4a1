// Reloading a reference dictionary's data file when it changes on disk.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// File-change callback of a dictionary's data files: prints "Reloading %s... "
// (the display name, or the file without one) as a load line, waits until the
// file can be opened exclusively, notes the reload in the last-run error log,
// reloads the file into the dictionary (name or handle) through the struct
// parser and ends the line with "done. (%d total)" and the referent count.
// The second argument is the folder cache's reason word and is not used.
void RefSystem_ReloadFileCB(const char *fileName, int when, const char *displayName, const char *dictionary);

#ifdef __cplusplus
}
#endif
