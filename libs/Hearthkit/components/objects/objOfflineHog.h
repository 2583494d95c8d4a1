// Object container database: the offline archive (containers the owning
// server writes out whole and removes again), the restore of one container
// from any snapshot or offline archive (read with the current table, else
// through the schema archived beside it, then handed out as a text), the
// daily-window helpers and the release of cached compressed data.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "latelink.h"
#include "objContainer.h"
#include "objContainerIO.h"

struct HogFile;
struct SchemaSource;

#ifdef __cplusplus
extern "C" {
#endif

// ---- The offline archive ------------------------------------------------------------------------

// Appends the offline name for time (seconds since 2000) to *out.
void objMakeOfflineHogName(char **out, uint32_t time);
// The newest offline archive of the source directory (or of directory) into
// *out; the older ones found are moved to old/. False when there is none.
bool objFindOfflineHog(char **out);
bool objFindOfflineHogIn(const char *directory, char **out);
// Opens the found offline archive, or a new one named for now: for writing
// (append-only with appendOnly), else read-only. errOut (may be null; not
// set when reading) gets the archive layer's code. Kept as the process's
// offline archive, its path in offlinePath.
struct HogFile *objOpenOfflineHog(bool forWriting, bool appendOnly, int *errOut);
void objCloseOfflineHog(void);
void objFlushOfflineHog(void);
// Deletes the "_offline" ... ".temp.hogg" files of the source directory.
void objRemoveOfflineTempFiles(void);
// The container's whole text (unpacked) or its packed data (packed) into
// the offline archive. 0 when queued, else the archive layer's code (-1
// without container or archive).
int objWriteContainerToOfflineHog(GlobalType containerType, uint32_t id);
// Deletes the container's entry: -1 when the archive has none.
int objRemoveContainerFromOfflineHog(GlobalType containerType, uint32_t id);
// Runs OfflineBackupScript with every "%FILE%" replaced by offlinePath.
void objRunOfflineBackupScript(void);
// Moves the found offline archive to the name for now.
bool objRenameOfflineHog(void);
// Before log replay: closed, renamed for now, opened read-only (unless
// SkipOfflineHoggReopenForReplay).
void objReopenOfflineHog(void);
// The container's text under "%s/%d.v%I64u.con" (sequence 0: the plain
// name) with its latest-version marker; the archive layer's code.
int objWriteContainerVersionToHog(struct HogFile *hog, struct Container *container, uint64_t sequence);

// ---- Restore ------------------------------------------------------------------------------------

// "%s/%s" of every snapshot, snapshot backup and offline archive of the
// source directory (free with StructDestroy).
DatabaseFileList *objGetDatabaseFileList(void);
// Where the container is in the archive (first match: plain entry, the
// version of the latest-version marker, else the last container entry of
// it), or null (free with StructDestroy).
ContainerRestoreState *objFindContainerInHog(struct HogFile *hog, const char *hogPath, GlobalType containerType,
	uint32_t id);
ContainerRestoreState *objFindContainerInHogFile(const char *hogPath, GlobalType containerType, uint32_t id);
ContainerRestoreState *objFindContainerInOfflineHog(GlobalType containerType, uint32_t id);
// The schema stored in the archive for the type, parsed (free with
// objFreeParsedSchema), or null when absent or empty.
struct SchemaSource *objLoadArchivedSchema(GlobalType containerType, struct HogFile *hog);
struct HogFile *objOpenRestoreHog(const ContainerRestoreState *state);
void objCloseRestoreHog(struct HogFile *hog);
// A detached container of the store rebuilt from the state's entry under
// id, or null (reported). sizeOut (may be null): the entry's size.
struct Container *objContainerGetRestoreContainer(GlobalType containerType, uint32_t id,
	const ContainerRestoreState *state, struct ContainerStore *store, uint32_t *sizeOut);
// The text that turns the live container (or nothing) into the rebuilt one
// (null when it is empty), with the rebuilt one's dependencies; true on
// success.
bool objContainerGetRestoreStringFromState(GlobalType containerType, uint32_t id, const ContainerRestoreState *state,
	char **textOut, ContainerRef ***dependenciesOut, bool release, bool alertIfExists);
bool objGetRestoreDependencies(GlobalType containerType, uint32_t id, const ContainerRestoreState *state,
	ContainerRef ***dependenciesOut, bool release);
// Overridable: the containers the container depends on. The default lists
// none and, with release, unlocks the container unless it is detached.
LATELINK void objGetDependentContainers(GlobalType containerType, Container **container,
	ContainerRef ***dependenciesOut, bool release);

// ---- Helpers ------------------------------------------------------------------------------------

// Today's local 00:00, seconds since 2000.
uint32_t objTodayLocalDayStart(void);
// low < high: low < value < high; otherwise value < high or value > low.
bool objIsInCircularWindow(uint32_t high, uint32_t low, uint32_t value);
// False for days 0; true when today's local 00:00 is at least lastTime +
// days days and the local hour h has startHour <= h <= startHour + hours.
bool objIsInDailyWindow(int days, uint32_t lastTime, int startHour, int hours);
// The same at a given time (seconds since 2000).
bool objIsInDailyWindowAt(int days, uint32_t lastTime, int startHour, int hours, uint32_t now);
// Frees the packed data of an unpacked container (unless zipped-data
// caching is disabled).
void FreeZippedContainerData(struct Container *container);

#ifdef __cplusplus
}
#endif
