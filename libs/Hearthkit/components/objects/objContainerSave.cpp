// Saving: the save tick, save passes, save threads, the archive writer
// thread and the hand-over between a container and its pending save.
#include "objContainerSave.h"

#include <windows.h>
#include <string.h>

#include <vector>

#include "GlobalTypes.h"
#include "cmdparse.h"
#include "MultiWorkerThread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "hogg.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerSource.h"
#include "objContainerStale.h"
#include "objSchema.h"
#include "processors.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "objContainerIO_h_ast.h"

// clang-format off
int numSaveThreads = 2;
AUTO_CMD_INT(numSaveThreads, numSaveThreads) ACMD_COMMENT("Save threads; 0 means half the real processor count.");
// An alert is raised when more rotations than this are pending, so with 1 the second one triggers
// it. 0 turns this check off.
int MaxNumberOfPendingRotates = 1;
AUTO_CMD_INT(MaxNumberOfPendingRotates, MaxNumberOfPendingRotates);
// Seconds the oldest pending rotation may take before the alert; 0 turns this check off.
int MaxDelayOfPendingRotates;
AUTO_CMD_INT(MaxDelayOfPendingRotates, MaxDelayOfPendingRotates);
int SlowSaveTickAlertThreshold;
AUTO_CMD_INT(SlowSaveTickAlertThreshold, SlowSaveTickAlertThreshold);
int LagOnContainerSave;
AUTO_CMD_INT(LagOnContainerSave, LagOnContainerSave) ACMD_CATEGORY(debug) ACMD_COMMENT("Debug command: lag this many milliseconds before saving each container");
// While this is set, save threads do not wait for a unit and the archive writer's start creates no
// semaphore.
int DisableContainerSaveSemaphore = 1;
AUTO_CMD_INT(DisableContainerSaveSemaphore, DisableContainerSaveSemaphore) ACMD_COMMENT("If true, disable code to throttle saves based on sContainerSavesOutstanding.");
int MaxContainerSavesOutstanding = 100;
void maxSavesOutstandingChanged(Cmd *cmd, CmdContext *context);
AUTO_CMD_INT(MaxContainerSavesOutstanding, MaxContainerSavesOutstanding) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_Misc) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_CALLBACK(maxSavesOutstandingChanged) ACMD_COMMENT("Maximum number of simultaneous container save requests to process.");
AUTO_CMD_INT(gContainerSource.skipperiodiccontainersaves, SkipPeriodicContainerSaves);
AUTO_CMD_INT(gContainerSource.savecontainerflushperiod, SaveContainerFlushPeriod);
// clang-format on

namespace {

MultiWorkerThread *sSaveThreads;
int sSaveWorkers;
// Updates handed to the save threads whose output has not been handled yet. The pass ends when it
// falls back to 0.
int s_pendingSaveCount; // owner thread only
volatile LONG sCopies;
uint32_t sPassStart;  // the running pass (alerts), 0 none
uint32_t sStatsStart; // the running pass (statistics)
// The sequence number read when the pass began. It is sent to the archive writer behind the pass's
// containers.
uint64_t sSequenceSlot;
// Start times of the rotations under way, oldest in front.
std::vector<uint32_t> sPendingRotates;
bool sSlowRotationAlerted;
bool sSlowSaveAlerted;
// Units are taken by save threads before they serialise and given back once the archive writer is
// done with the update. Null means no throttling.
HANDLE sSavesOutstanding;
// Null while the archive writer is not running; commands are then carried out by the caller
// itself.
WorkerThread *sHogIO;
WTDispatchFunc sHandlers[HOGIO_CMD_COUNT];
void (*sPreSave)(void);
void (*sRotate)(void);

// The save threads and the hand-over meet under this lock and the
// container's busy guard (object lock first, then this, then busy).
CRITICAL_SECTION sHandOver;
volatile int32_t sHandOverOnce;

void handOverEnter(void)
{
	if (onceGuardBegin(&sHandOverOnce)) {
		InitializeCriticalSection(&sHandOver);
		onceGuardEnd(&sHandOverOnce);
	}
	EnterCriticalSection(&sHandOver);
}

void handOverLeave(void)
{
	LeaveCriticalSection(&sHandOver);
}

void takeGuard(Container *container)
{
	// The guard belongs to whoever raises busy from 0 to 1. A second caller sees 2, takes its own
	// step back, yields and tries again. It cannot be nested: a thread that already holds it would
	// wait for itself forever.
	while (InterlockedIncrement((volatile LONG *)&container->busy) > 1) {
		InterlockedDecrement((volatile LONG *)&container->busy);
		Sleep(0);
	}
}

void releaseGuard(Container *container)
{
	InterlockedDecrement((volatile LONG *)&container->busy);
}

const char *typeName(int type)
{
	return GlobalTypeToName((GlobalType)type);
}

uint32_t now1970(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	// The system time counts 100-nanosecond steps from 1601. Ten million of them make a second,
	// and 11644473600 seconds lie between 1601 and 1970, so 116444736000000000 steps give 0.
	return (uint32_t)(t / 10000000ull - 11644473600ull);
}

// Entries written by the save side carry the wall clock while a source is set.
uint32_t entryTimeStamp(void)
{
	return gContainerSource.validSource ? now1970() : 0;
}

void giveUnit(ContainerUpdate *update)
{
	if (update->semaphoreUnit && sSavesOutstanding)
		ReleaseSemaphore(sSavesOutstanding, 1, NULL);
	// Cleared so that a second call for the same update gives nothing back; one unit taken must be
	// one unit returned.
	update->semaphoreUnit = 0;
}

void freeEntryData(ContainerUpdate *update)
{
	if (update->entry.data) {
		// The data is released by the callback that came with it, if there is one, since only then
		// is its allocator known. Clearing the fields makes a second call do nothing.
		if (update->entry.free_callback)
			update->entry.free_callback(update->entry.data);
		else
			memTrackFree(update->entry.data, MEMTRACK_BLOCK_ORDINARY);
	}
	update->entry.data = NULL;
	update->useEntry = 0;
}

void defaultRotate(void)
{
	uint32_t now = timeSecondsSince2000();
	int minutes = gContainerSource.incrementalMinutes;
	// Only moves the next rotation on, without changing archives: 15 minutes give now + 900, and 0
	// minutes fall back to 300 seconds.
	gContainerSource.nextRotateTime = (int)(now + (minutes ? minutes * 60 : 300));
	gContainerSource.rotateQueued = 0;
}

int savesOutstanding(void)
{
	return s_pendingSaveCount > 0;
}

void installHooks(void)
{
	gObjHandleUpdateDuringSave = objHandleUpdateDuringSave;
	// A function that is already installed stays; this one only fills the gap.
	if (!gStaleSavesOutstanding)
		gStaleSavesOutstanding = savesOutstanding;
}

// ---- Save threads -------------------------------------------------------------------------

// Serializes and compresses one update (a save thread, or the archive
// writer for updates that arrive without text). False on a write failure.
// Only save threads wait for a unit of the save semaphore: the writer gives
// units back, and waiting there for one held by an update queued behind it
// would never end.
bool serializeUpdate(ContainerUpdate *update, bool takeUnit)
{
	// The wait for a unit comes before any lock is taken, so a throttled save thread does not hold
	// up the owner or the archive writer.
	if (takeUnit && !DisableContainerSaveSemaphore && sSavesOutstanding && !update->semaphoreUnit) {
		WaitForSingleObject(sSavesOutstanding, INFINITE);
		update->semaphoreUnit = 1;
	}
	if (LagOnContainerSave > 0)
		Sleep((DWORD)LagOnContainerSave);
	ObjectLock *lock = objLockContainer(update->containerType, update->containerID);
	handOverEnter();
	// Read under the hand-over lock, because objHandleUpdateDuringSave may replace the live
	// container with a copy at the same moment. A null owner means that has happened and the
	// update has its own copy.
	Container *owner = update->liveContainer;
	if (owner)
		takeGuard(owner);
	handOverLeave();
	bool ok = false;
	// Read only after the guard is held: until then the hand-over may still exchange this pointer.
	Container *c = update->container;
	if (c) {
		// clang-format off
		HK_CHECK(c->containerType == update->containerType && c->containerID == update->containerID,
			"request->container->containerType == request->containerType && request->container->containerID == request->containerID", NULL);
		// clang-format on
		ok = objContainerToEstring_dbg(update, __FILE__, __LINE__) != 0;
		// The private copy has served its purpose once the text exists. For a deletion it is kept,
		// and cmdSaveContainer hands it back to be destroyed.
		if ((c->flags & CONTAINER_FLAG_DETACHED) && c != owner && !update->deleted) {
			objDestroyContainer(c, __FILE__, __LINE__);
			update->container = NULL;
		}
	}
	// The failed update leaves with neither text nor entry, which mwtOutput_objSaveContainer and
	// objSaveContainer take as nothing to write. The unit goes back here because the update does
	// not reach the writer's own release.
	if (!ok) {
		log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Write Data", typeName(update->containerType),
			update->containerID);
		estrDestroy(&update->text);
		giveUnit(update);
	} else {
		objZipContainerData(update, entryTimeStamp(), NULL);
		// Must come before liveContainer is cleared below, since the cached copy is stored in the
		// live container, and while the guard is still held.
		if (owner)
			CacheZippedContainerData(update);
	}
	// Both links between container and update are cut under the guard, so a hand-over that was
	// waiting for it finds liveContainer null and makes no copy. savedUpdate is cleared only if it
	// still names this update.
	if (owner) {
		if (update->container == owner)
			update->container = NULL;
		update->liveContainer = NULL;
		if (owner->savedUpdate == update)
			owner->savedUpdate = NULL;
		releaseGuard(owner);
	}
	objUnlockContainerLock(&lock);
	return ok;
}

void mwtInput_objSaveContainer(void *item)
{
	ContainerUpdate *update = (ContainerUpdate *)item;
	serializeUpdate(update, true);
	// The archive writer then has no container to hand back for an update that came through the
	// save threads.
	update->container = NULL;
	int retries = 0;
	// The output queue is emptied by the owner thread's tick or flush. A million tries of a
	// millisecond each allow it some 17 minutes before the assert.
	while (!mwtQueueOutput(sSaveThreads, update) && retries < 1000000) {
		Sleep(1);
		retries++;
	}
	// clang-format off
	assertmsg(retries < 1000000, "Main thread can't keep up with container saves, something is wrong");
	// clang-format on
}

void queueSequence(void)
{
	uint64_t sequence = sSequenceSlot;
	objQueueHogIOCommand(HOGIO_CMD_SET_SEQUENCE, &sequence, sizeof(sequence));
	sSequenceSlot = 0;
}

void finishPass(void)
{
	// Each container of the pass was queued to the archive writer before this, so the sequence
	// number follows them in the same queue.
	queueSequence();
	uint32_t now = timeSecondsSince2000();
	if (sSlowSaveAlerted) {
		ErrorOrCriticalAlert("OBJECTDB_SLOW_SAVE_TICK", __FILE__, __LINE__,
			"Slow Save tick started at %d has now finished, with at total time of %d seconds.", (int)sPassStart,
			(int)(now - sPassStart));
		sSlowSaveAlerted = false;
	}
	sPassStart = 0;
	// A rotation asked for with the pass waits until here, when its containers and sequence number
	// have been queued.
	if (gContainerSource.rotateQueued)
		objRunIncrementalRotation();
	log_printf(LOG_CONTAINER, "SaveTickStats duration %u copies %u", now - sStatsStart, (uint32_t)sCopies);
}

void mwtOutput_objSaveContainer(void *item)
{
	ContainerUpdate *update = (ContainerUpdate *)item;
	s_pendingSaveCount--;
	if (update->text || update->useEntry) {
		gContainerSource.needsRotate = 1;
		// The queue copies the record by value, so text, entry data and semaphore unit now belong
		// to the writer's copy. They are cleared here so that freeing this record does not release
		// them a second time.
		objQueueHogIOCommand(HOGIO_CMD_SAVE_CONTAINER, update, sizeof(*update));
		update->text = NULL;
		update->useEntry = 0;
		update->entry.data = NULL;
		update->semaphoreUnit = 0;
	}
	// Comes after the queueing above, so that the last container is also ahead of the sequence
	// number.
	if (s_pendingSaveCount == 0)
		finishPass();
	objFreeContainerUpdate(update);
}

void createSaveThreads(void)
{
	if (sSaveThreads)
		return;
	// The number of workers is fixed when the threads are first made; a later change of
	// numSaveThreads has no effect on them.
	sSaveWorkers = objSaveThreadCountFor(numSaveThreads, getNumRealCpus());
	int size = isProductionMode() ? 0xA00000 : 0x80000;
	sSaveThreads = mwtCreate(size, size, sSaveWorkers, NULL, NULL, mwtInput_objSaveContainer,
		mwtOutput_objSaveContainer, "ObjectSaveThread");
}

void freeTrackedList(TrackedContainer ***list)
{
	// Frees only the tracking records and the list; the containers they name are left alone.
	for (int i = 0; i < eaSize(list); i++)
		tsmpFree(objTrackedContainerPool(), (*list)[i]);
	eaDestroy(list);
}

// A removed container of the registry that is not purged yet, or null.
Container *findRemoved(const ContainerRef *ref)
{
	Container *found = NULL;
	objContainerRegistryEnter();
	TrackedContainer **removed = objRemovedContainers();
	for (int i = 0; i < eaSize(&removed) && !found; i++)
		if (removed[i]->conRef.containerType == ref->containerType &&
			removed[i]->conRef.containerID == ref->containerID)
			found = removed[i]->container;
	objContainerRegistryLeave();
	return found;
}

void queueMaxIDs(void)
{
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++) {
		ContainerStore *store = objFindContainerStore(type);
		if (!store)
			continue;
		ContainerRepositoryTypeInfo *info =
			(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
		info->GlobalType = (GlobalType)type;
		info->MaxContainerID = (int)store->lastContainerID;
		// Only the pointer is copied into the queue, so the struct passes to the handler and must
		// not be freed here.
		objQueueHogIOCommand(HOGIO_CMD_SET_MAXID, &info, sizeof(info));
	}
}

// The modified lists taken by a pass, in this order: players are queued first, then saved pets,
// then the list kept under GLOBALTYPE_NONE.
const int kModifiedListTypes[3] = {GLOBALTYPE_ENTITYPLAYER, GLOBALTYPE_ENTITYSAVEDPET, GLOBALTYPE_NONE};

// ---- The archive writer ------------------------------------------------------------------

// A written copy goes back to the owner thread to be destroyed.
void handBack(Container *container)
{
	if (!container)
		return;
	// On the writer thread the container travels as a message, and the owner destroys it when it
	// next handles messages. Otherwise the caller is not the writer thread and destroys it
	// directly.
	if (sHogIO && wtIsWorkerThread(sHogIO))
		wtQueueMsg(sHogIO, HOGIO_MSG_DESTROY_CONTAINER, &container, sizeof(container));
	else
		mt_objDestroyContainerDispatch(container);
}

void cmdSourceInfo(void *, void *data, WTCmdPacket *)
{
	objSaveContainerSourceInfo(*(HogFile **)data);
}

void cmdSchema(void *, void *data, WTCmdPacket *)
{
	HogIOSchemaCmd *cmd = (HogIOSchemaCmd *)data;
	wt_objSaveContainerSchema(cmd->hog, cmd->containerType);
}

void cmdSaveContainer(void *, void *data, WTCmdPacket *)
{
	ContainerUpdate update;
	memcpy(&update, data, sizeof(update));
	// The name pointer copied with the record may still refer to the sender's buffer, so it is
	// pointed at the name inside this copy.
	update.entry.fname = update.entryName;
	update.liveContainer = NULL; // the live container is the owner's again
	objSaveContainer(&update);
	if (update.container && (update.container->flags & CONTAINER_FLAG_DETACHED))
		handBack(update.container);
}

void cmdFlush(void *, void *, WTCmdPacket *)
{
	wt_objFlushHogContainers();
}

void cmdSequence(void *, void *data, WTCmdPacket *)
{
	uint64_t sequence;
	memcpy(&sequence, data, sizeof(sequence));
	wt_objSetSequence(sequence);
}

void cmdTimeStamp(void *, void *data, WTCmdPacket *)
{
	int t;
	memcpy(&t, data, sizeof(t));
	wt_objSetTimeStamp(t);
}

void cmdMaxID(void *, void *data, WTCmdPacket *)
{
	wt_objSetMaxID(*(ContainerRepositoryTypeInfo **)data);
}

void cmdCloseHog(void *, void *data, WTCmdPacket *)
{
	HogFile *hog = *(HogFile **)data;
	// The shared pointers are cleared and the archive closed in one stretch under hog access.
	// objSaveContainer picks its archive under the same lock and so cannot pick one that is being
	// closed.
	objEnterHogAccess();
	if (hog == gContainerSource.incrementalHog)
		gContainerSource.incrementalHog = NULL;
	if (hog == gContainerSource.sourceHog)
		gContainerSource.sourceHog = NULL;
	wt_objCloseHogFile(hog);
	objLeaveHogAccess();
}

void msgDestroy(void *, void *data, WTCmdPacket *)
{
	mt_objDestroyContainerDispatch(*(Container **)data);
}

void msgPopRotate(void *, void *, WTCmdPacket *)
{
	objPopPendingRotate();
}

void setDefaultHandlers(void)
{
	static bool set;
	if (set)
		return;
	set = true;
	WTDispatchFunc defaults[HOGIO_CMD_COUNT] = {};
	defaults[HOGIO_CMD_SAVE_SOURCE_INFO] = cmdSourceInfo;
	defaults[HOGIO_CMD_SAVE_SCHEMA] = cmdSchema;
	defaults[HOGIO_CMD_SAVE_CONTAINER] = cmdSaveContainer;
	defaults[HOGIO_CMD_FLUSH_HOG] = cmdFlush;
	defaults[HOGIO_CMD_SET_SEQUENCE] = cmdSequence;
	defaults[HOGIO_CMD_SET_TIMESTAMP] = cmdTimeStamp;
	defaults[HOGIO_CMD_SET_MAXID] = cmdMaxID;
	defaults[HOGIO_CMD_CLOSE_HOG] = cmdCloseHog;
	defaults[HOGIO_MSG_DESTROY_CONTAINER] = msgDestroy;
	defaults[HOGIO_MSG_POP_QUEUED_ROTATE] = msgPopRotate;
	// Only empty places are filled, so a handler that was set earlier is kept.
	for (int i = 0; i < HOGIO_CMD_COUNT; i++)
		if (!sHandlers[i])
			sHandlers[i] = defaults[i];
}

void dispatchHogIO(void *userData, int type, void *data, WTCmdPacket *packet)
{
	// Serves both directions: commands arrive on the writer thread, messages on the thread that
	// monitors it. Both kinds share one range of numbers and one table.
	WTDispatchFunc handler = type >= 0 && type < HOGIO_CMD_COUNT ? sHandlers[type] : NULL;
	if (handler)
		handler(userData, data, packet);
	else
		Errorf(1, __FILE__, __LINE__, "hogIOThread: no handler for command %d", type);
}

void sinkDispatchedUpdate(ContainerUpdate *update)
{
	objQueueHogIOCommand(HOGIO_CMD_SAVE_CONTAINER, update, sizeof(*update));
}

} // namespace

// A new limit takes effect with a new semaphore, made while no save holds a
// unit (else at the next start of the archive writer).
void maxSavesOutstandingChanged(Cmd *cmd, CmdContext *context)
{
	// The semaphore is exchanged only while no update of a pass is pending, as a unit taken from
	// the old one would be returned to the new one. A maximum below 1 is ignored because a
	// semaphore cannot be created with it.
	if (!sSavesOutstanding || s_pendingSaveCount > 0 || MaxContainerSavesOutstanding < 1)
		return;
	CloseHandle(sSavesOutstanding);
	sSavesOutstanding = CreateSemaphoreA(NULL, MaxContainerSavesOutstanding, MaxContainerSavesOutstanding, NULL);
}

// ---- Tick and passes ------------------------------------------------------------------------

int objSaveThreadCountFor(int configured, int realCpus)
{
	if (configured > 0)
		return configured;
	// With 8 processors and nothing configured this gives 4; with 1 the half is 0 and is raised to
	// 1.
	int n = realCpus / 2;
	return n > 0 ? n : 1;
}

void objSetPreSaveCallback(void (*callback)(void))
{
	sPreSave = callback;
}

void objSetRotateIncrementalHogFunc(void (*rotate)(void))
{
	sRotate = rotate;
}

void objRunIncrementalRotation(void)
{
	// Whichever function runs has to move nextRotateTime on and clear rotateQueued, as
	// defaultRotate does. The tick starts no rotating pass while that flag is set.
	if (sRotate)
		sRotate();
	else
		defaultRotate();
}

int objPendingSaveCount(void)
{
	return s_pendingSaveCount;
}

int objSaveCopyCount(void)
{
	return (int)sCopies;
}

uint32_t objSavePassStart(void)
{
	return sPassStart;
}

int objSaveWorkerCount(void)
{
	return sSaveThreads ? sSaveWorkers : 0;
}

void objPushPendingRotate(uint32_t startTime)
{
	sPendingRotates.push_back(startTime);
	// The alert is given once and becomes possible again with each newly queued rotation.
	sSlowRotationAlerted = false;
}

int objPendingRotateCount(void)
{
	return (int)sPendingRotates.size();
}

uint32_t objPendingRotateStart(int index)
{
	return index >= 0 && index < (int)sPendingRotates.size() ? sPendingRotates[(size_t)index] : 0;
}

void objPopPendingRotate(void)
{
	// Removes the oldest entry, on the assumption that rotations complete in the order they were
	// queued. An empty list is left as it is.
	if (!sPendingRotates.empty())
		sPendingRotates.erase(sPendingRotates.begin());
}

void objContainerSaveTick(void)
{
	objContainerSaveTickAt(timeSecondsSince2000());
}

void objContainerSaveTickAt(uint32_t now)
{
	// Messages of the archive writer are handled here, on the owner thread: containers to destroy
	// and finished rotations. Together with the save threads' output below this comes first, so
	// the checks that follow see the current state.
	if (sHogIO)
		wtMonitor(sHogIO);
	if (sSaveThreads)
		mwtProcessOutputQueueEx(sSaveThreads, 0);
	ContainerSource *src = &gContainerSource;
	// The first tick only sets the time of the first periodic save, one period ahead, instead of
	// saving at once.
	if (!src->savecontainernextflush)
		src->savecontainernextflush = (int)(now + (uint32_t)src->savecontainerflushperiod);

	if (!sSlowRotationAlerted && !sPendingRotates.empty()) {
		uint32_t oldest = sPendingRotates.front();
		bool tooMany = MaxNumberOfPendingRotates && (int)sPendingRotates.size() > MaxNumberOfPendingRotates;
		bool tooOld = MaxDelayOfPendingRotates && now - oldest > (uint32_t)MaxDelayOfPendingRotates;
		if (tooMany || tooOld) {
			char date[64];
			timeMakeLocalDateStringFromSecondsSince2000(date, sizeof(date), oldest);
			printf_timed("Hogg rotation started at %s has not yet completed and there is another rotation queued.\n",
				date);
			log_printf(LOG_CONTAINER,
				"Hogg rotation started at %s has not yet completed and there is another rotation queued.\n", date);
			ErrorOrCriticalAlert("OBJECTDB_SLOW_ROTATION", __FILE__, __LINE__,
				"Hogg rotation started at %s has not yet completed and there is another rotation queued.", date);
			sSlowRotationAlerted = true;
		}
	}

	// Filled in once, as twice the rotation period in seconds: 5 minutes give 600. A later change
	// of incrementalMinutes does not alter it.
	if (!SlowSaveTickAlertThreshold)
		SlowSaveTickAlertThreshold = src->incrementalMinutes * 120;
	// Reported once per pass; the flag also makes finishPass announce the end of the slow pass.
	if (!sSlowSaveAlerted && sPassStart && sPassStart + (uint32_t)SlowSaveTickAlertThreshold < now) {
		printf_timed("Save tick started at %d has not finished.\n", (int)sPassStart);
		log_printf(LOG_CONTAINER, "Save tick started at %d has not finished.\n", (int)sPassStart);
		ErrorOrCriticalAlert("OBJECTDB_SLOW_SAVE_TICK", __FILE__, __LINE__, "Save tick started at %d has not finished.",
			(int)sPassStart);
		sSlowSaveAlerted = true;
	}

	// A due rotation goes before a periodic save and moves the flush time as well, so no periodic
	// pass follows right behind it. While rotateQueued is set the earlier rotation is still
	// waiting for its pass to end.
	if (now > (uint32_t)src->nextRotateTime && !src->rotateQueued) {
		sPassStart = now;
		sSlowSaveAlerted = false;
		objSaveModifiedContainersThreaded(true);
		src->savecontainernextflush = (int)(now + (uint32_t)src->savecontainerflushperiod);
	} else if (!src->skipperiodiccontainersaves && now > (uint32_t)src->savecontainernextflush) {
		sPassStart = now;
		sSlowSaveAlerted = false;
		objSaveModifiedContainersThreaded(false);
		src->savecontainernextflush = (int)(now + (uint32_t)src->savecontainerflushperiod);
	}
}

int objQueueModifiedContainers(TrackedContainer ***list)
{
	int queued = 0;
	for (int i = 0; i < eaSize(list); i++) {
		ContainerRef ref = (*list)[i]->conRef;
		Container *c = objGetContainerEx(ref.containerType, ref.containerID, 0, 0, 1);
		bool fromStore = c != NULL;
		bool removed = false;
		// A container removed from its store since the change may still be in the removed
		// registry. It is then queued from there, without an object lock to release below.
		if (!c) {
			c = findRemoved(&ref);
			removed = c != NULL;
		}
		if (!c)
			continue;
		// The flag decides, not the list: a container listed twice is queued once, because the
		// first round clears the flag.
		if (c->flags & CONTAINER_FLAG_MODIFIED_TRACKED) {
			ContainerUpdate *update = objCreateContainerUpdate(c);
			update->removed = removed ? 1 : 0;
			update->queueTime = GetTickCount() / 1000;
			while (!mwtQueueInput(sSaveThreads, update, 1))
				Sleep(1);
			// Counting after the queueing is enough, since the count is lowered only when the
			// owner thread handles output, and that thread is busy here.
			s_pendingSaveCount++;
			c->flags &= ~CONTAINER_FLAG_MODIFIED_TRACKED;
			queued++;
		}
		if (fromStore)
			objUnlockContainer(&c);
	}
	freeTrackedList(list);
	return queued;
}

void objSaveModifiedContainersThreaded(bool rotate)
{
	PERFINFO_AUTO_START("objSaveModifiedContainersThreaded");
	installHooks();
	createSaveThreads();
	// Only one pass may be open: the sequence slot, the copy count, the start time and
	// rotateQueued each describe a single pass. An unfinished one is therefore brought to its end
	// first.
	if (s_pendingSaveCount > 0)
		objFlushModifiedContainersThreaded();
	HK_CHECK(s_pendingSaveCount == 0, "s_pendingSaveCount == 0", NULL);
	// Called before the modified lists are taken, so containers it marks as modified still go into
	// this pass.
	if (sPreSave)
		sPreSave();
	gContainerSource.rotateQueued = rotate ? 1 : 0;
	sStatsStart = timeSecondsSince2000();
	sCopies = 0;

	// Deletions and highest ids are dispatched ahead of the containers of this pass.
	objPermanentlyDeleteRemovedContainers();
	queueMaxIDs();
	sSequenceSlot = gContainerSource.sourceInfo ? gContainerSource.sourceInfo->CurrentSequenceNumber : 0;
	// The lists are taken under the registry lock and queued outside it: the
	// object locks come before that lock.
	int queued = 0;
	bool any = false;
	for (int k = 0; k < 3; k++) {
		TrackedContainer **list = objTakeModifiedContainers(kModifiedListTypes[k]);
		any = any || eaSize(&list) > 0;
		queued += objQueueModifiedContainers(&list);
	}
	if (any)
		verbose_printf("Saved %d modified containers.\n", queued);
	// Without a queued update there is no output to trigger finishPass, so the sequence number and
	// the rotation are handled here.
	if (!queued) {
		queueSequence();
		sPassStart = 0;
		if (rotate)
			objRunIncrementalRotation();
	}
	PERFINFO_AUTO_STOP();
}

void objFlushModifiedContainersThreaded(void)
{
	if (!sSaveThreads)
		return;
	// The output is handled on this thread, which is what lowers the count, so this has to run on
	// the owner thread. When nothing was ready the workers are woken and given a millisecond.
	while (s_pendingSaveCount > 0) {
		if (!mwtProcessOutputQueueEx(sSaveThreads, 0)) {
			mwtWakeThreads(sSaveThreads);
			Sleep(1);
		}
	}
	mwtWakeThreads(sSaveThreads);
	mwtWaitForProcessed(sSaveThreads);
	mwtProcessOutputQueueEx(sSaveThreads, 0);
}

void objClearModifiedContainers(void)
{
	// Forgets the changes without saving them: the flags are cleared and the lists freed, so the
	// next pass does not pick these containers up.
	for (int k = 0; k < 3; k++) {
		TrackedContainer **list = objTakeModifiedContainers(kModifiedListTypes[k]);
		for (int i = 0; i < eaSize(&list); i++) {
			Container *c = objGetContainerEx(list[i]->conRef.containerType, list[i]->conRef.containerID, 1, 0, 0);
			if (c)
				c->flags &= ~CONTAINER_FLAG_MODIFIED_TRACKED;
		}
		freeTrackedList(&list);
	}
}

void objHandleUpdateDuringSave(Container *container)
{
	// A quick way out for containers without a pending save. The field is read again under the
	// hand-over lock, because a save thread may finish in between.
	if (!container || !container->savedUpdate)
		return;
	handOverEnter();
	ContainerUpdate *update = (ContainerUpdate *)container->savedUpdate;
	if (update) {
		takeGuard(container);
		// If a save thread got the guard first, it has already written the container and cleared
		// liveContainer, so no copy is needed.
		if (update->liveContainer == container) {
			InterlockedIncrement(&sCopies);
			// The pending save keeps the state from before the coming change. The copy belongs to
			// the update and is destroyed by serializeUpdate if it carries the detached flag. A
			// second change during the same save finds savedUpdate null and copies nothing.
			Container *copy = objCopyContainer(container, 1, "Creating copy in objHandleUpdateDuringSave");
			update->container = copy;
			update->liveContainer = NULL;
			container->savedUpdate = NULL;
		}
		releaseGuard(container);
	}
	handOverLeave();
}

// ---- The archive writer thread ------------------------------------------------------------

void objRegisterHogIOHandler(int type, WTDispatchFunc handler)
{
	if (type < 0 || type >= HOGIO_CMD_COUNT)
		return;
	// The defaults go in first, so that they cannot later overwrite this choice. A null handler
	// thus leaves the place empty, and dispatchHogIO reports the command as an error.
	setDefaultHandlers();
	sHandlers[type] = handler;
}

void objStartHogIOThread(void)
{
	if (sHogIO)
		return;
	installHooks();
	setDefaultHandlers();
	if (!DisableContainerSaveSemaphore && !sSavesOutstanding)
		sSavesOutstanding =
			CreateSemaphoreA(NULL, MaxContainerSavesOutstanding, MaxContainerSavesOutstanding > 0 ? MaxContainerSavesOutstanding : 1, NULL);
	objEnterHogAccess();
	objLeaveHogAccess();
	int ring = isProductionMode() ? 0x100000 : 0x10000;
	sHogIO = wtCreate(ring, ring, NULL, "hogIOThread", 0);
	wtSetDefaultCmdDispatch(sHogIO, dispatchHogIO);
	wtSetDefaultMsgDispatch(sHogIO, dispatchHogIO);
	wtSetThreaded(sHogIO, 1, 0, 0);
	wtStart(sHogIO, 0);
	// Installed last, so updates are only sent to a thread that has been started.
	objSetContainerUpdateSink(sinkDispatchedUpdate);
	gContainerSource.thread_initialized = 1;
}

void objStopHogIOThread(void)
{
	if (!sHogIO)
		return;
	// The order matters: new updates are turned away from the thread first, then the queued
	// commands are completed, and sHogIO is cleared before the thread is destroyed, so that later
	// commands run in the caller.
	objSetContainerUpdateSink(NULL);
	wtFlush(sHogIO, 1);
	WorkerThread *wt = sHogIO;
	sHogIO = NULL;
	wtDestroy(wt);
	gContainerSource.thread_initialized = 0;
}

WorkerThread *objHogIOThread(void)
{
	return sHogIO;
}

void objQueueHogIOCommand(int type, const void *data, uint32_t size)
{
	if (sHogIO) {
		wtQueueCmd(sHogIO, type, data, size);
		return;
	}
	setDefaultHandlers();
	// Without the thread the command runs here, on its own copy of the data.
	std::vector<uint8_t> copy(size ? size : 1);
	// A command without data may pass null, so nothing is copied then; the buffer still has one
	// byte and gives the handler a valid pointer.
	if (size)
		memcpy(copy.data(), data, size);
	dispatchHogIO(NULL, type, copy.data(), NULL);
}

void objWaitForHogIOThread(void)
{
	if (sHogIO)
		wtFlush(sHogIO, 1);
}

void objSaveContainer(ContainerUpdate *update)
{
	if (!update)
		return;
	const char *name = typeName(update->containerType);
	// An update that arrives without text, such as a dispatched deletion, is serialised here. On
	// failure serializeUpdate has already released the text and the unit.
	if (!update->text && !update->useEntry && !serializeUpdate(update, false))
		return;
	if (update->containerType < 1 || update->containerType >= GLOBALTYPE_MAXTYPES) {
		log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Invalid container type", name, update->containerID);
		estrDestroy(&update->text);
		freeEntryData(update);
		giveUnit(update);
		return;
	}
	verbose_printf("Writing Container %s[%d]\n", name, update->containerID);
	// Held from the choice of the archive to the end of the write, so that a close cannot come
	// between. An archive named by the update goes first, then the incremental one, then the
	// source.
	objEnterHogAccess();
	HogFile *hog = update->hog ? update->hog
		: gContainerSource.incrementalHog ? gContainerSource.incrementalHog
										  : gContainerSource.sourceHog;
	if (hog && HK_CHECK(update->useEntry, "conup->useEntry", NULL)) {
		update->entry.fname = update->entryName;
		if (hogFileModifyUpdateNamedAsync2(hog, &update->entry) != 0) {
			log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Modify Hog", name, update->containerID);
		} else {
			char marker[CONTAINER_UPDATE_NAME_MAX];
			// A deletion is recorded by a second entry beside the container: for id 42 it is
			// "<type>/42.del".
			quick_sprintf(marker, sizeof(marker), "%s/%d.del", name, update->containerID);
			if (update->deleted) {
				char *one = (char *)memTrackMalloc(1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
				one[0] = '1';
				// The archive takes over the byte when the call succeeds; only after a failure is
				// it still ours to free.
				if (hogFileModifyUpdateNamedAsync(hog, marker, one, 1, entryTimeStamp(), NULL) != 0)
					memTrackFree(one, MEMTRACK_BLOCK_ORDINARY);
			} else if (hogFileFind(hog, marker) >= 0 || hogFileGetAsyncNewFileCount(hog, marker) > 0) {
				// The container is being saved again, so a marker from an earlier deletion must
				// go. The check covers entries in the archive as well as those still waiting to be
				// written.
				hogFileModifyUpdateNamedAsync(hog, marker, NULL, 0, 0, NULL);
			}
			objWriteContainerSchemaToHog(hog, update->containerType);
		}
	}
	objLeaveHogAccess();
	estrDestroy(&update->text);
	freeEntryData(update);
	giveUnit(update);
}

void wt_objSaveContainerSchema(HogFile *hog, int containerType)
{
	objEnterHogAccess();
	objWriteContainerSchemaToHog(hog, containerType);
	objLeaveHogAccess();
}

void wt_objFlushHogContainers(void)
{
	PERFINFO_AUTO_START("wt_objFlushHogContainers");
	objEnterHogAccess();
	HogFile *hog = gContainerSource.incrementalHog ? gContainerSource.incrementalHog : gContainerSource.sourceHog;
	if (hog) {
		// Written before the flush, so that the source info goes out with the containers it
		// belongs to.
		objSaveContainerSourceInfo(hog);
		hogFileModifyFlush(hog);
	}
	objLeaveHogAccess();
	PERFINFO_AUTO_STOP();
}

void mt_objDestroyContainerDispatch(Container *container)
{
	objDestroyContainer(container, __FILE__, __LINE__);
}

// ---- Save-all, flush and permanent deletes -----------------------------------------------

bool objPermanentlyDeleteInvalidContainer(int containerType, uint32_t id)
{
	// An id that exists as a proper container is refused, since the deletion would hit that
	// container's entry too.
	if (objContainerExists(containerType, id))
		return false;
	Container *copy = objTakeInvalidContainer(containerType, id);
	if (!copy)
		return false;
	objDispatchContainerUpdate(copy, NULL, true);
	return true;
}

int objPermanentlyDeleteRemovedContainers(void)
{
	PERFINFO_AUTO_START("objPermanentlyDeleteRemovedContainers");
	TrackedContainer **removed = objTakeRemovedContainers();
	int n = 0;
	for (int i = 0; i < eaSize(&removed); i++) {
		Container *c = removed[i]->container;
		if (!c)
			continue;
		// The update carries the container itself, so afterwards only the tracking records are
		// freed, not the containers.
		objDispatchContainerUpdate(c, NULL, true);
		n++;
	}
	freeTrackedList(&removed);
	PERFINFO_AUTO_STOP();
	return n;
}

namespace {
void saveOne(Container *container, void *userData)
{
	objWriteContainer(container);
	container->flags &= ~CONTAINER_FLAG_MODIFIED_TRACKED;
	(*(int *)userData)++;
}
} // namespace

void objSaveAllContainers(void)
{
	if (!gContainerSource.validSource)
		return;
	PERFINFO_AUTO_START("objSaveAllContainers");
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++) {
		if (GlobalTypeSchemaType((GlobalType)type) != SCHEMATYPE_PERSISTED || !objFindContainerStore(type))
			continue;
		int count = 0;
		ForEachContainerOfTypeEx(type, saveOne, NULL, &count, 0, 0);
		if (count) {
			// One schema command per type that had containers, queued behind them.
			HogIOSchemaCmd cmd = {NULL, type};
			objQueueHogIOCommand(HOGIO_CMD_SAVE_SCHEMA, &cmd, sizeof(cmd));
		}
	}
	// The loop above has just dispatched the persisted containers, so the lists are dropped to
	// keep the next pass from writing them again.
	for (int k = 0; k < 3; k++) {
		TrackedContainer **list = objTakeModifiedContainers(kModifiedListTypes[k]);
		freeTrackedList(&list);
	}
	int deleted = objPermanentlyDeleteRemovedContainers();
	uint64_t sequence = gContainerSource.sourceInfo ? gContainerSource.sourceInfo->CurrentSequenceNumber : 0;
	objQueueHogIOCommand(HOGIO_CMD_SET_SEQUENCE, &sequence, sizeof(sequence));
	if (deleted)
		objQueueSaveContainerSourceInfo();
	PERFINFO_AUTO_STOP();
}

void objFlushContainers(void)
{
	if (!gContainerSource.validSource)
		return;
	// The order matters: the save threads' results must be in the writer's queue before the flush
	// command, and the wait returns only after that command has run.
	objFlushModifiedContainersThreaded();
	if (gContainerSource.useHogs) {
		objQueueHogIOCommand(HOGIO_CMD_FLUSH_HOG, NULL, 0);
		objWaitForHogIOThread();
	}
}
