// Saving: the save tick and its passes, the save threads ("ObjectSaveThread")
// that serialize and compress modified containers, the archive writer thread
// ("hogIOThread") with its command table, the hand-over between a changing
// container and its pending save, save-all and flush, and the alerts raised
// when saving or rotation falls behind.
//
// The rotation that ends a rotating pass is installed by the rotation code
// (objSetRotateIncrementalHogFunc); without one a due rotation only moves
// nextRotateTime on.
#pragma once

#include <stdint.h>

#include "objContainerPack.h"
#include "workerthread.h"

struct Container;
struct HogFile;

#ifdef __cplusplus
extern "C" {
#endif

// Commands of the archive writer thread (run there in queue order) and its
// messages (run on the owner thread by the save tick's wtMonitor).
#define HOGIO_CMD_SAVE_SOURCE_INFO 3 // HogFile *: objSaveContainerSourceInfo
#define HOGIO_CMD_SAVE_SCHEMA 4      // HogIOSchemaCmd: wt_objSaveContainerSchema
#define HOGIO_CMD_SAVE_CONTAINER 5   // a ContainerUpdate by value: objSaveContainer
#define HOGIO_CMD_FLUSH_HOG 6        // none: wt_objFlushHogContainers
#define HOGIO_CMD_SET_SEQUENCE 7     // uint64_t: wt_objSetSequence
#define HOGIO_CMD_SET_TIMESTAMP 8    // int: wt_objSetTimeStamp
#define HOGIO_CMD_SET_MAXID 9        // ContainerRepositoryTypeInfo *: wt_objSetMaxID
#define HOGIO_CMD_CLOSE_HOG 10       // HogFile *: flush and close
#define HOGIO_CMD_SWAP_INCREMENTAL 11 // the new archive path with its NUL (the rotation code's handler)
#define HOGIO_MSG_DESTROY_CONTAINER 12 // Container *: mt_objDestroyContainerDispatch
#define HOGIO_MSG_POP_QUEUED_ROTATE 13 // none: the oldest pending rotation completed (objPopPendingRotate)
#define HOGIO_CMD_COUNT 14

typedef struct HogIOSchemaCmd {
	struct HogFile *hog;
	int containerType;
} HogIOSchemaCmd;

// Options (settable variables).
extern int numSaveThreads;                // 2; 0: half the real processors
extern int MaxNumberOfPendingRotates;     // 1; 0: no test
extern int MaxDelayOfPendingRotates;      // 0 (seconds); 0: no test
extern int SlowSaveTickAlertThreshold;    // 0: incrementalMinutes x 120, fixed at the first tick
extern int LagOnContainerSave;            // 0 (milliseconds, debug)
extern int DisableContainerSaveSemaphore; // 1
extern int MaxContainerSavesOutstanding;  // 100

// ---- The save tick and passes ------------------------------------------------------------

// Called by the owner from its main loop: hands finished saves on, raises
// the slow-rotation and slow-save alerts, and starts a rotating pass when
// nextRotateTime has passed, else a plain pass every savecontainerflushperiod
// seconds (unless skipperiodiccontainersaves).
void objContainerSaveTick(void);
// The same at a given time (seconds since 2000).
void objContainerSaveTickAt(uint32_t now);
// One save pass; rotate ends it with the rotation.
void objSaveModifiedContainersThreaded(bool rotate);
// Waits until every queued save has come back and gone to the archive writer.
void objFlushModifiedContainersThreaded(void);
// Queues the listed containers that are still MODIFIED_TRACKED to the save
// threads and empties the list (its entries are freed); the number queued.
int objQueueModifiedContainers(struct TrackedContainer ***list);
// Clears every modified list and the containers' MODIFIED_TRACKED flags;
// nothing is saved.
void objClearModifiedContainers(void);
// The save threads a pass uses for numSaveThreads on a machine of realCpus
// processors.
int objSaveThreadCountFor(int configured, int realCpus);

// Called before a container is modified or destroyed: a save still pending
// on it gets a private copy, so the live container may change.
void objHandleUpdateDuringSave(struct Container *container);

// Called at the start of each save pass (null: none).
void objSetPreSaveCallback(void (*callback)(void));
// The rotation run at the end of a rotating pass (and by a pass with nothing
// to save): set by the rotation code. Null restores the default, which only
// schedules the next rotation.
void objSetRotateIncrementalHogFunc(void (*rotate)(void));
void objRunIncrementalRotation(void);

// State of the save side.
int objPendingSaveCount(void);    // updates out on the save threads
int objSaveCopyCount(void);       // copies made by the hand-over in this pass
uint32_t objSavePassStart(void);  // seconds since 2000 of the running pass, 0 none
int objSaveWorkerCount(void);     // save threads made (0 before the first pass)

// The pending-rotation queue: the start times of rotations handed to the
// archive writer and not yet completed, oldest first; the tick's
// slow-rotation alert reads it. The rotation pushes when it queues its swap
// (a push clears the alert); message 13 pops.
void objPushPendingRotate(uint32_t startTime);
void objPopPendingRotate(void);
int objPendingRotateCount(void);
uint32_t objPendingRotateStart(int index);

// ---- The archive writer thread -----------------------------------------------------------

// Makes the save semaphore (unless disabled), the archive lock and
// "hogIOThread" with its commands and messages; sets thread_initialized.
// Later calls do nothing.
void objStartHogIOThread(void);
// Stops and frees the thread (after running what is queued); the next
// objStartHogIOThread makes a new one.
void objStopHogIOThread(void);
WorkerThread *objHogIOThread(void);
// Queues a command; without the thread it runs at once on the caller.
void objQueueHogIOCommand(int type, const void *data, uint32_t size);
// Sets the handler of a command or message number (below HOGIO_CMD_COUNT);
// it may be set before or after the thread starts.
void objRegisterHogIOHandler(int type, WTDispatchFunc handler);
// Waits until the thread has run every queued command, then runs its
// messages.
void objWaitForHogIOThread(void);

// Command 5: writes one update into its archive (the update's, else the
// current incremental, else the source archive), with its deletion marker
// "<type>/<id>.del" and the type's schema; serializes it first when it has
// no text. The update's text and compressed data are consumed.
void objSaveContainer(ContainerUpdate *update);
// Command 4: the type's schema into the archive, under the archive lock
// (objWriteContainerSchemaToHog).
void wt_objSaveContainerSchema(struct HogFile *hog, int containerType);
// Command 6: the repository information into the current (or source)
// archive, then its pending changes flushed.
void wt_objFlushHogContainers(void);
// Message 12: destroys a container handed back by the writer.
void mt_objDestroyContainerDispatch(struct Container *container);

// ---- Save-all, flush and permanent deletes ---------------------------------------------

// False when a live container has the id; else the deletion of the invalid
// copy of that type and id is dispatched (false when there is none).
bool objPermanentlyDeleteInvalidContainer(int containerType, uint32_t id);
// Dispatches a deletion of every removed container and empties the registry.
// The number dispatched.
int objPermanentlyDeleteRemovedContainers(void);
// Writes every persisted container, clears the modified lists, deletes the
// removed containers for good and queues the sequence number.
void objSaveAllContainers(void);
// Flushes the modified containers and, with archives, the archive writer.
void objFlushContainers(void);

#ifdef __cplusplus
}
#endif
