// Object container database: setting up and closing the container source
// (a directory of archives, one archive, or a plain directory), the
// rotation of the current incremental archive every incrementalMinutes,
// full snapshot archives, and the repository counters.
//
// Every archive change goes through the archive IO thread of the save side
// (its command table in objContainerSave.h): the incremental swap (command
// 11, handled here), source info, time stamp and id writes, the snapshot's
// containers, schemas and close. A source set-up starts that thread and
// installs the rotation as the end of a rotating save pass.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"

struct HogFile;

#ifdef __cplusplus
extern "C" {
#endif

// The rollover callback gets the source path, the current incremental path
// and the new archive's pending name; the close callback gets (0, 0, 0).
typedef void (*ContainerHogRolloverCallback)(const char *sourcePath, const char *previousPath, const char *newName);

// ---- The source ---------------------------------------------------------------------------------

// A source of archives at path: with incrementalMinutes 0 the path itself
// is opened as the source archive. Returns validSource.
bool objSetContainerSourceToHogFile(const char *path, int incrementalMinutes,
	ContainerHogRolloverCallback rolloverCallback, ContainerHogRolloverCallback closeCallback);
// A plain directory source (created when missing). Returns validSource.
bool objSetContainerSourceToDirectory(const char *path);
// False when no source is set; otherwise everything pending is written,
// the current incremental archive becomes pending and the source closes.
bool objCloseContainerSource(void);
// With a source archive open and incremental archives on: the first
// rotation, then the source archive is closed.
void objCloseSourceHog(void);
// An archive of containers as the source, read one container at a time
// through the stepper (objNextOfflineContainer): the source is set to it
// without incrementals, loadThreads (when non-zero) becomes the load worker
// count, and the load of every container of type value (0: all) starts, with
// the archive at name (may be null or empty) stepped into after it. False
// when the source or the load does not start.
bool objOpenContainerHogForLoading(struct ContainerHogStepper *state, const char *hogPath, const char *name,
	GlobalType value, int loadThreads);
// Finishes that load, frees what the stepper holds and closes the source.
void objCloseContainerHogForLoading(struct ContainerHogStepper *state);
// Closes the current incremental archive to pending and stops rotation.
void objStopContainerSourceIO(void);
// Turns on the tracked memory's periodic checks (once per process), then
// loads every container of the source.
void objStartupLoadAllContainers(void);

// ---- Rotation -----------------------------------------------------------------------------------

// Rotates when nextRotateTime has passed and none is queued (not while
// createSnapshot is set).
void objRotateIncrementalHog(void);
// Unless a rotation is queued: needsRotate, then a rotating save pass.
void objForceRotateIncrementalHog(void);
// Only while nextRotateTime is 0: rotates now.
void objForceFirstRotation(void);
// The rotation at the end of a rotating save pass (owner thread), and the
// same at a given time (seconds since 2000).
void objInternalRotateIncrementalHog(void);
void objInternalRotateIncrementalHogAt(uint32_t now);
// Archive IO thread: opens newPath, makes it the current incremental
// archive and closes the previous one to its pending name (assertion
// "new_inc" when it cannot be opened).
void wt_objCreateSwapSyncAndCloseIncrementalHogFile(const char *newPath);
// Owner thread (message 13): the oldest rotation handed to the archive IO
// thread has completed (objPopPendingRotate).
void mt_PopQueuedRotate(void);

// ---- Snapshots ----------------------------------------------------------------------------------

// Writes every persisted container into a new snapshot archive named for
// LastTimeStamp (now when 0). Returns the number of containers written.
int objSaveSnapshotHog(bool wait);

// ---- Repository counters ------------------------------------------------------------------------

uint64_t objGetCurrentSequenceNumber(void);
void objRaiseCurrentSequenceNumber(uint64_t sequence); // keeps the larger
void objSetCurrentTimeStamp(int timeStamp);            // only a later time
void objAddRepositoryTypeMaxID(GlobalType containerType, int maxID);
int objGetLastRotateTime(void);
int objGetScanSnapshotTime(void);
// LastTimeStamp, or now when it is 0; 0 without a source.
uint32_t objGetSourceTimeStamp(void);
// Seconds since 1970 while a source is set, else 0.
uint32_t objGetSourceWallTime(void);

#ifdef __cplusplus
}
#endif
