// Object container database: the merger, which folds every pending
// incremental archive of the source directory into the newest snapshot
// (the newest version of each container written in, older versions and
// deleted containers pruned out, the snapshot renamed for its new time, the
// incrementals renamed merged or moved to old/), snapshot defragmentation
// and the snapshot backup with the operator's script.
//
// The merger runs on the owner thread and writes the snapshot's schema,
// information and closes itself, in order, before the archives are moved.
#pragma once

#include <stdint.h>

#include "objContainerLoad.h"
#include "objContainerSource.h"

struct HogFile;

#ifdef __cplusplus
extern "C" {
#endif

// MergerLoadRequest.flags set by the merger.
#define MERGEREQ_WRITE_DELETE_MARKER 0x80   // write a deletion marker after copying
#define MERGEREQ_DELETE_LATEST_MARKER 0x100 // also delete the latest-version marker

// One merger run.
typedef struct HogMergeState {
	MergerThreadState threadState; // the requests of the snapshot and of every merged incremental
	struct HogFile **openHogs;     // incrementals kept open until the end
	FileMove **moves;
	int merged;           // incrementals merged
	int containersCopied; // versions copied into the snapshot
	uint64_t loaded;      // requests read
	uint64_t expected;    // requests found
} HogMergeState;

// The whole run: make-backup, snapshot-load (the snapshot opened in
// append-only mode), backup-to-old. Nothing without a source.
void objMergeIncrementalHogs(bool makeBackup, bool snapshotLoad, bool backupToOld);
// One file of the source directory (directories are passed over): merged
// and skipped archives, old pending logs and bad stops are moved aside;
// a pending incremental newer than the source is scanned into requests.
void IncrementalHogMergeCallback(const char *directory, const char *name, HogMergeState *state);
// The requests of one archive with its repository information merged into
// the source's (always, newer or not); -1 without that information.
int AddRequestsToThreadState(const char *hogPath, HogMergeState *state);
// The same without reading the repository information.
int objAddHogRequestsToThreadState(const char *hogPath, HogMergeState *state);
// Writes the newest version of each container into the snapshot and prunes
// older versions and deleted containers; adds the snapshot's rename to
// moves. Returns the number of containers copied.
int objMergeIntoSnapshot(struct HogFile *snapshotHog, HogMergeState *state, const char *snapshotPath,
	FileMove ***moves);

// Entry writers (asynchronous archive updates).
bool objCopyContainerToSnapshot(struct HogFile *snapshotHog, MergerLoadRequest *request, HogMergeState *state);
bool objWriteLatestVersionMarker(struct HogFile *hog, int containerType, uint32_t id, uint64_t sequence);
bool objDeleteLatestVersionMarker(struct HogFile *hog, int containerType, uint32_t id);
bool objWriteDeletionMarker(struct HogFile *hog, int containerType, uint32_t id, const char *value);
bool objDeleteDeletionMarker(struct HogFile *hog, int containerType, uint32_t id);
bool objRemoveSnapshotEntry(MergerLoadRequest *request);

// Defragments the newest snapshot of the source directory; true on success.
bool objDefragSnapshot(void);
// Copies the snapshot to its backup name and runs the merger script on it.
void objBackupSnapshot(const char *snapshotPath, bool backupToOld);

// Test hook: stands in for the 30-second wait at the end of a run (Sleep).
typedef void (*MergerSleepHook)(uint32_t ms);
void objMergerSetSleepHookForTest(MergerSleepHook fn);

#ifdef __cplusplus
}
#endif
