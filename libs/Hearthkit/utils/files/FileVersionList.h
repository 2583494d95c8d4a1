// File version lists, folder appending and project-file edits, with the
// default of the product-version text.
//
// Minimal: ProdVersionSetDefault and the version lists as plain records
// (no field table yet) with set, find and save; loading, the cross-process
// mutex, folder appending, project-file edits and GetBuildIdentifier come
// later here.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Copies "none" into the product-version text (ProdVersion) while it is
// still empty; a text already set stays. Runs in start-up step 0. True when
// it wrote the default.
int ProdVersionSetDefault(void);

typedef struct SavedFileVersion {
	char *filename; // normalised, the key
	int modified;
	int size;
	int checksum;
	int header_size;
	int header_checksum;
	int flags;
} SavedFileVersion;

typedef struct SavedFileVersionList {
	SavedFileVersion **versions;
} SavedFileVersionList;

SavedFileVersionList *fileVersionListCreate(void);
void fileVersionListDestroy(SavedFileVersionList *list);
// The entry of the normalised name (forward slashes, "//" folded), or null.
SavedFileVersion *fileVersionListFind(SavedFileVersionList *list, const char *name);
// The entry of the normalised name, made when missing, with all six numbers set.
SavedFileVersion *fileVersionListSet(SavedFileVersionList *list, const char *name, int modified, int size,
	int checksum, int header_size, int header_checksum, int flags);
// Writes "%s\t%d\t%d\t%d\t%d\t%d\t%d\n" per entry in list order to the
// write location of path; false when it cannot be resolved or opened.
int fileVersionListSave(SavedFileVersionList *list, const char *path);

#ifdef __cplusplus
}
#endif
