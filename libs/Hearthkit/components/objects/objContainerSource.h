// The files of a container source: archive names by role and the renames
// between roles, container entry names inside an archive, the binary
// container header, the repository information kept in every archive as
// "ContainerInfo.info", and the old/ directory's housekeeping.
//
// Archive names are built from gContainerSource.sourcePath: the path without
// its extension, a role tag ("_0_" .. "_4_"), a 19-character local date
// text (2010-06-01_12-00-05), a 12-character role word and an ending (the
// source's extension, or a dot and a given one). A role change rewrites
// the name in place.
#pragma once

#include <stdint.h>

#include "objContainer.h"
#include "objContainerIO.h"

struct HogFile;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Archive names and roles ----------------------------------------------------------------

// Append the current incremental ("_3_" ... "_inc_current") or the snapshot
// ("_0_" ... "_inc_snapshot") name of time (seconds since 2000) to *out;
// ext (may be null: the source's extension) is given without its dot.
void objMakeIncrementalHogName(const char *ext, char **out, uint32_t time);
void objMakeSnapshotHogName(const char *ext, char **out, uint32_t time);
// The same for any tag and role word.
void objMakeRoleHogName(const char *tag, const char *roleWord, const char *ext, char **out, uint32_t time);

// True when path's file name begins with the source's base name followed by
// tag and ends with roleWord and the extension (ext, or the source's).
bool objHogNameHasRole(const char *ext, const char *path, const char *tag, const char *roleWord);
bool objIsSnapshotHog(const char *path); // a snapshot or a snapshot backup
bool objIsPendingHog(const char *path);
bool objIsPendingLog(const char *path); // ".log" or ".lcg"
bool objIsPendingLogFile(const char *path); // ".log"
bool objIsPendingDump(const char *path);
bool objIsMergedOrSkippedHog(const char *path);
bool objIsBadStopHog(const char *path);
bool objIsCurrentHog(const char *path);
bool objIsOfflineHog(const char *path);
bool objIsOfflineTempHog(const char *path);

// Role changes in a name text, in place (the first occurrence, without
// case, of the tag and of the role word); false, changing nothing, when
// either is missing.
bool objRenameCurrentToPending(char *name);
bool objRenamePendingToMerged(char *name);
bool objRenamePendingToSkipped(char *name);
bool objRenameCurrentToBadStop(char *name);
// Renames the file on disk to its pending name ("Renaming %s to %s. \n");
// a failed move is an alert in production mode. True when it moved.
bool RenameCurrentHoggToPending(const char *path);
// sourcePath, or null without a valid source.
const char *objGetSourcePath(void);

// ---- Container entries ------------------------------------------------------------------------

#define OBJ_ENTRY_NONE 0
#define OBJ_ENTRY_CONTAINER 1 // ".con" or ".co2"
#define OBJ_ENTRY_DELETED 2   // ".del"
// The kind of an archive entry name ("Type/ID.con", "Type/ID.vSeq.co2",
// "Type/ID.del"), with its GlobalType, id and version (0 without one).
int objParseContainerEntryName(const char *name, GlobalType *typeOut, uint32_t *idOut, uint64_t *versionOut);

// ---- The binary container header --------------------------------------------------------------

#define CONTAINER_HEADER_MARKER 1
#define CONTAINER_HEADER_PREFIX_SIZE 16
#define CONTAINER_HEADER_FIXED_SIZE 84
#define CONTAINER_HEADER_OLDEST_MARKER 0x3049F56Bu
#define CONTAINER_HEADER_OLD_LAYOUT 0xAC494405u

// Appends the header to *out: with a header and headers on, the full form;
// with only a delete time (or headers off), the 16-byte prefix; with
// neither, nothing. Returns the bytes written.
uint32_t objWriteContainerHeader(char **out, uint32_t deleteTime, int useHeaders, const struct ContainerHeader *header);
// Reads a header blob: false for fewer than 4 bytes or an unknown marker.
// *deleteTime (0 in the oldest layout), *hasHeader (the headers flag) and,
// when the layout is known, a new header in *headerOut (null otherwise; the
// caller frees it with objDestroyContainerHeader). Every output may be null.
bool objReadContainerHeader(const void *data, uint32_t size, uint32_t *deleteTime, bool *hasHeader,
	struct ContainerHeader **headerOut);
void objDestroyContainerHeader(struct ContainerHeader *header);

// ---- Repository information -----------------------------------------------------------------

#define CONTAINER_INFO_ENTRY "ContainerInfo.info"

// Valid: parsed, LastSequenceNumber and LastTimeStamp not 0.
bool objContainerRepositoryInfoIsValid(const ContainerRepositoryInfo *info);
// The archive's ContainerInfo.info in a new record, or null.
ContainerRepositoryInfo *ContainerHogInfo(struct HogFile *hog);
// Opens the archive read-only and applies the validity rule.
bool objHogHasValidContainerSourceInfo(const char *path);
// Writes sourceInfo into hog (else the current incremental archive, else
// the source archive) with the current time; false when none is open.
bool objSaveContainerSourceInfo(struct HogFile *hog);
// Without archives writes sourceInfo to "<sourcePath>/ContainerInfo.info";
// with them saves it into the open archive.
bool objQueueSaveContainerSourceInfo(void);
// Under hog_access: LastSequenceNumber, LastTimeStamp, or raise the type's
// MaxContainerID (a new record is kept by the array, else destroyed).
void wt_objSetSequence(uint64_t sequence);
void wt_objSetTimeStamp(int timeStamp);
void wt_objSetMaxID(ContainerRepositoryTypeInfo *typeInfo);
// The highest id of every existing store into sourceInfo.
void objSyncRepositoryMaxIDs(void);

// The process's record: the first call takes a given config (which it
// destroys); later ones ignore theirs.
ContainerIOConfig *objGetContainerIOConfig(ContainerIOConfig *config);

// ---- Archives ----------------------------------------------------------------------------------

// Opens read-only (fatal "Could not open hog:%s\n" when it cannot).
struct HogFile *objOpenHogReadOnly(const char *path, bool multiApplication);
// Flush then release, or destroy the handle.
void objCloseHog(struct HogFile *hog, bool flush);
// The archive layer's journal size for database archives (larger in
// production mode).
uint32_t objHogSizeArgument(void);
// Opens an incremental or snapshot archive for writing (asserts a valid
// archive source): single-application mode, 11000 entries reserved. Null
// when it cannot be opened.
struct HogFile *objOpenContainerHogFile(const char *path);
// Under hog_access: forgets the current incremental archive, closes it and
// renames it to its pending name. True when one was open.
bool objCloseCurrentHogToPending(void);
// Under hog_access: "Flushing/Closing hog file: %s\n", then the handle is
// destroyed (which flushes it).
void wt_objCloseHogFile(struct HogFile *hog);

// ---- Schemas in archives --------------------------------------------------------------------

// Writes the schema text of a registered type into the archive (null: the
// current incremental archive, else the source archive) under the schema's
// file name. False when nothing was written: no archive or schema, an entry
// written less than 1800 seconds ago, or a refused write ("Failed to write
// container schema for %s: Can't Modify Hog").
bool objWriteContainerSchemaToHog(struct HogFile *hog, int containerType);

// ---- old/ and file moves -------------------------------------------------------------------------

// A file to move once every archive is closed: renamed to toPath (when
// given), then into old/ beside it when moveToOld is set.
typedef struct FileMove {
	char *fromPath;
	char *toPath;
	bool moveToOld;
} FileMove;
void objAddFileMove(FileMove ***moves, const char *fromPath, const char *toPath, bool moveToOld);
// Carries out the moves from the last to the first and frees them.
void objMoveFiles(FileMove ***moves);
// Prints to the console (timed) and to the CONTAINER log.
void objPrintContainerLog(const char *format, ...);
// Frees one move without carrying it out.
void objFreeFileMove(FileMove *move);

// Moves the file into "old/" beside it ("Moving hog to old dir:%s\n"); a
// failed move is an alert in production mode. True when it moved.
bool objMoveToOldDir(const char *path);
// A processed archive goes to old/ unless its info reads and its
// CurrentTimeStamp is within incrementalHoursToKeep of scanSnapshotTime.
void objCleanupProcessedFile(const char *directory, const char *name);
// A log older than scanSnapshotTime - incrementalHoursToKeep goes to old/.
void objCleanupOldLogFile(const char *directory, const char *name);
// Deletes what the keep settings no longer keep in the old directory.
void objPruneOldFiles(const char *oldDirectory);
// The same against a given time (seconds since 1970).
void objPruneOldFilesAt(const char *oldDirectory, int64_t now1970);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

struct FileWrapper;

// Reads one line of any length into *line, its line end kept; false at the
// end of the file.
bool objReadWholeLine(FileWrapper *file, std::string *line);
#endif
