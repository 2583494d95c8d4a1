// The container source's set-up and close, rotation of the incremental
// archive, snapshots and the repository counters.
#include "objRotation.h"

#include <string.h>

#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "error.h"
#include "faststring.h"
#include "estring.h"
#include "fileutil.h"
#include "hogg.h"
#include "logging.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerPack.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "threadutil.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

// Points the global container source at an archive, a set of timed incremental archives or a plain
// directory, then rotates, snapshots and closes it. The calling side decides when to rotate, keeps
// the times and flags in gContainerSource and queues commands; the archive IO thread runs them in
// order, and the swap handler there installs the new incremental archive. Both the source and the
// incremental archive handles change only between objEnterHogAccess and objLeaveHogAccess. A
// set-up installs the handlers before the thread starts, and closing saves and flushes containers
// before it waits for that thread.
#define SECONDS_1970_TO_2000 946684800u

namespace {

ContainerHogRolloverCallback sRolloverCallback;
ContainerHogRolloverCallback sCloseCallback;

// Created on first need, so the counter setters work even before a source is set. Readers that
// must not create it test the pointer in gContainerSource instead.
ContainerRepositoryInfo *sourceInfo(void)
{
	if (!gContainerSource.sourceInfo)
		gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	return gContainerSource.sourceInfo;
}

void newSourceInfo(void)
{
	objEnterHogAccess();
	if (gContainerSource.sourceInfo)
		StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	// Must be null before the next line, or sourceInfo() would hand back the structure just
	// destroyed.
	gContainerSource.sourceInfo = NULL;
	ContainerRepositoryInfo *info = sourceInfo();
	info->BaseContainerID = (int)objGetBaseContainerID();
	info->MaxContainerID = (int)objGetMaxContainerID();
	objLeaveHogAccess();
}

// The format must hold exactly one %s. Text without a path is passed as the argument of a plain
// "%s", as at the end of the swap.
void printAndLog(const char *format, const char *text)
{
	printf_timed(format, text);
	log_printf(LOG_CONTAINER, format, text);
}

// ---- The archive IO thread's commands ----------------------------------------------------------
// Queued in order to the archive writer (run at once while it does not
// exist).

void cmdSwapIncremental(void *, void *data, WTCmdPacket *)
{
	wt_objCreateSwapSyncAndCloseIncrementalHogFile((const char *)data);
}

// The swap command's handler, and the rotation at the end of a rotating
// save pass.
// The swap command's handler, the rotation at the end of a rotating save
// pass, and the calls of the start-up load.
void installRotation(void)
{
	// Repeated before each swap and forced rotation, so the handler is in place by the time the
	// command is queued, whichever entry point came first.
	objRegisterHogIOHandler(HOGIO_CMD_SWAP_INCREMENTAL, cmdSwapIncremental);
	objSetRotateIncrementalHogFunc(objInternalRotateIncrementalHog);
	ContainerStartupCalls calls = {};
	calls.forceFirstRotation = objForceFirstRotation;
	calls.saveSnapshotHog = objSaveSnapshotHog;
	calls.stopSourceIO = objStopContainerSourceIO;
	objSetStartupCalls(&calls);
}

void startHogIO(void)
{
	installRotation();
	if (!gContainerSource.thread_initialized)
		objStartHogIOThread();
}

void hogIOSwapIncremental(const char *newPath)
{
	installRotation();
	// The length counts the terminating zero, since the handler reads the packet as a C string:
	// "a.hogg" sends 7 bytes.
	objQueueHogIOCommand(HOGIO_CMD_SWAP_INCREMENTAL, newPath, (uint32_t)strlen(newPath) + 1);
}

// The packet holds the handle's value, not the archive, so the archive must stay open until the
// command has run. That is why a snapshot is also closed through this queue.
void hogIOSaveSourceInfo(HogFile *hog) { objQueueHogIOCommand(HOGIO_CMD_SAVE_SOURCE_INFO, &hog, sizeof(hog)); }

void hogIOSetTimeStamp(int timeStamp) { objQueueHogIOCommand(HOGIO_CMD_SET_TIMESTAMP, &timeStamp, sizeof(timeStamp)); }

void hogIOSetMaxID(ContainerRepositoryTypeInfo *typeInfo)
{
	// Only the pointer travels. The structure must stay alive after this call returns, until the
	// command has been handled.
	objQueueHogIOCommand(HOGIO_CMD_SET_MAXID, &typeInfo, sizeof(typeInfo));
}

void hogIOSaveSchema(HogFile *hog, int containerType)
{
	HogIOSchemaCmd cmd = {hog, containerType};
	objQueueHogIOCommand(HOGIO_CMD_SAVE_SCHEMA, &cmd, sizeof(cmd));
}

void hogIOClose(HogFile *hog) { objQueueHogIOCommand(HOGIO_CMD_CLOSE_HOG, &hog, sizeof(hog)); }

struct SnapshotWrite {
	// Null for a directory source; containers are then written in place instead of queued.
	HogFile *hog;
	int count;
};

void addContainerToSnapshot(Container *container, void *userData)
{
	SnapshotWrite *write = (SnapshotWrite *)userData;
	bool ok = write->hog ? objQueueContainerToHog(container, write->hog) : objWriteContainer(container);
	// A container that could not be queued or written is left out of the count, and the walk goes
	// on to the next one.
	if (ok)
		write->count++;
}

} // namespace

// ---- The source ---------------------------------------------------------------------------------

bool objSetContainerSourceToHogFile(const char *path, int incrementalMinutes,
	ContainerHogRolloverCallback rolloverCallback, ContainerHogRolloverCallback closeCallback)
{
	objSetContainerSourcePath(path);
	// Cleared first, so a null path or an archive that does not open leaves the source invalid,
	// although the rest of the set-up still runs.
	gContainerSource.validSource = 0;
	if (path && incrementalMinutes) {
		// With an interval the path is not opened here, so any non-null path counts as valid at
		// this point.
		gContainerSource.validSource = 1;
	} else if (path) {
		int err = 0;
		HogFile *hog = hogFileReadEx(path, NULL, 0, &err, 0x2004, objHogSizeArgument());
		if (hog) {
			hogFileSetSingleAppMode(hog, true);
			hogFileReserveFiles(hog, 1000000);
			// The old handle is destroyed and replaced within one stretch of hog access, so code
			// that takes the same access cannot pick up the destroyed one.
			objEnterHogAccess();
			if (gContainerSource.sourceHog)
				hogFileDestroy(gContainerSource.sourceHog, 1);
			gContainerSource.sourceHog = hog;
			objLeaveHogAccess();
			gContainerSource.validSource = 1;
		}
	}
	newSourceInfo();
	gContainerSource.useHogs = 1;
	gContainerSource.incrementalMinutes = incrementalMinutes;
	sRolloverCallback = rolloverCallback;
	sCloseCallback = closeCallback;
	// A time on the seconds-since-2000 clock: 24 threshold hours give the current time less 86400
	// seconds, 0 hours give the current time.
	gContainerSource.forceUnpackThreshold =
		(int)timeSecondsSince2000() - gContainerSource.containerPreloadThresholdHours * 3600;
	startHogIO();
	return gContainerSource.validSource != 0;
}

bool objSetContainerSourceToDirectory(const char *path)
{
	objSetContainerSourcePath(path);
	// The whole && chain is the condition of the ?:, so a null or empty path gives 0 without
	// trying to create a directory.
	gContainerSource.validSource = path && path[0] && makeDirectories(path) ? 1 : 0;
	newSourceInfo();
	gContainerSource.useHogs = 0;
	gContainerSource.incrementalMinutes = 0;
	// Callbacks of an earlier archive source must not fire when this directory source is closed.
	sRolloverCallback = NULL;
	sCloseCallback = NULL;
	startHogIO();
	return gContainerSource.validSource != 0;
}

void objStopContainerSourceIO(void)
{
	// Waiting comes first, so that writes already queued are done before the current archive is
	// closed to its pending name.
	objWaitForHogIOThread();
	objCloseCurrentHogToPending();
	// Stored as -1. objRotateIncrementalHog casts it back to 4294967295, which no 32-bit time
	// exceeds, and as it is not 0 objForceFirstRotation returns early as well.
	gContainerSource.nextRotateTime = (int)0xFFFFFFFFu;
	gContainerSource.needsRotate = 0;
	if (sCloseCallback)
		sCloseCallback(NULL, NULL, NULL);
}

bool objCloseContainerSource(void)
{
	if (!gContainerSource.validSource)
		return false;
	// An ordinary pass, not a rotating one. Save, flush and the archive flush command must all
	// come before objStopContainerSourceIO, which waits for the queue and then closes the current
	// archive.
	objSaveModifiedContainersThreaded(false);
	objFlushModifiedContainersThreaded();
	if (gContainerSource.useHogs)
		objQueueHogIOCommand(HOGIO_CMD_FLUSH_HOG, NULL, 0);
	objStopContainerSourceIO();
	// A source archive left open would outlive its source.
	objEnterHogAccess();
	// The pointer is taken out under hog access and destroyed after leaving it, so others with
	// access see either the open archive or null.
	HogFile *sourceHog = gContainerSource.sourceHog;
	gContainerSource.sourceHog = NULL;
	objLeaveHogAccess();
	if (sourceHog)
		hogFileDestroy(sourceHog, 1);
	gContainerSource.validSource = 0;
	return true;
}

void objCloseSourceHog(void)
{
	if (!gContainerSource.validSource || !gContainerSource.sourceHog || !gContainerSource.incrementalMinutes)
		return;
	// Does nothing when nextRotateTime is already set; the source archive is still closed below.
	objForceFirstRotation();
	objEnterHogAccess();
	HogFile *hog = gContainerSource.sourceHog;
	gContainerSource.sourceHog = NULL;
	objLeaveHogAccess();
	hogFileDestroy(hog, 1);
}

void objStartupLoadAllContainers(void)
{
	memTrackLogStart();
	objLoadContainerSource();
}

// ---- Rotation -----------------------------------------------------------------------------------

void objInternalRotateIncrementalHogAt(uint32_t now)
{
	ContainerSource &s = gContainerSource;
	if (!s.incrementalMinutes) {
		// Without incrementals no archive is made; the times just step on a 300 second grid. For
		// now = 1000 the remainder is 100, so the last time is 900 and the next 1200.
		s.lastRotateTime = (int)(now - now % 300);
		s.nextRotateTime = s.lastRotateTime + 300;
		return;
	}
	char date[32];
	timeMakeDateStringFromSecondsSince2000(date, sizeof(date), now);
	// Nothing has changed since the last rotation: the next try moves a full interval ahead, and
	// lastRotateTime keeps the time of the last real rotation.
	if (!s.needsRotate) {
		printf_timed("[%s]:No ObjectDB updates, skipping rotation.\n", date);
		s.nextRotateTime = (int)now + s.incrementalMinutes * 60;
		s.rotateQueued = 0;
		return;
	}
	s.lastRotateTime = (int)now;
	// Counted from now, not from the time that was due: 5 minutes at now = 1000 gives 1300.
	s.nextRotateTime = (int)now + s.incrementalMinutes * 60;
	s.rotateQueued = 0;
	char *name = NULL;
	objMakeIncrementalHogName(NULL, &name, now);
	if (sRolloverCallback) {
		// A separate writable copy, terminator included, because the pending name is made in this
		// buffer while name must stay as it is for the swap command.
		std::vector<char> pending(name, name + estrLength(&name) + 1);
		objRenameCurrentToPending(pending.data());
		// Runs before this swap is queued, so incrementalPath still names an earlier archive.
		sRolloverCallback(s.sourcePath, s.incrementalPath, pending.data());
	}
	// Goes ahead of the swap command, so the outgoing archive is still the current one when the
	// info is saved.
	objQueueSaveContainerSourceInfo();
	s.needsRotate = 0;
	printf_timed("[%s]:Rotating to incremental hog: %s\n", date, name);
	log_printf(LOG_CONTAINER, "[%s]:Rotating to incremental hog: %s\n", date, name);
	// Must precede the swap command. Without an IO thread that command runs at once and ends in
	// objPopPendingRotate, which needs this entry to be there.
	objPushPendingRotate(now);
	hogIOSwapIncremental(name);
	estrDestroy(&name);
}

void objInternalRotateIncrementalHog(void) { objInternalRotateIncrementalHogAt(timeSecondsSince2000()); }

void wt_objCreateSwapSyncAndCloseIncrementalHogFile(const char *newPath)
{
	// Copied now because incrementalPath is overwritten below, before the old file is renamed.
	std::string oldPath = gContainerSource.incrementalPath;
	printAndLog("Opening new incremental hogg file %s.\n", newPath);
	// Opened before anything is switched: if this fails and the assertion lets the program go on,
	// the old archive stays current.
	HogFile *new_inc = objOpenContainerHogFile(newPath);
	assertmsg(new_inc, "Could not open incremental hog file");
	if (!new_inc)
		return;
	objEnterHogAccess();
	HogFile *oldHog = gContainerSource.incrementalHog;
	if (oldHog)
		hogFileModifyFlush(oldHog);
	printAndLog("Switching to use new incremental hog file %s.\n", newPath);
	gContainerSource.incrementalHog = new_inc;
	fast_strcpy_s(gContainerSource.incrementalPath, sizeof(gContainerSource.incrementalPath), newPath);
	if (oldHog) {
		printAndLog("Closing old incremental hog file %s.\n", oldPath.c_str());
		// The handle is closed before the file gets its pending name, so the rename does not act
		// on a file still held open here.
		hogFileDestroy(oldHog, 1);
		RenameCurrentHoggToPending(oldPath.c_str());
	}
	// With an IO thread this code runs on it, so the pop is sent as a message to the owner thread;
	// without one it can be called directly.
	if (objHogIOThread())
		wtQueueMsg(objHogIOThread(), HOGIO_MSG_POP_QUEUED_ROTATE, NULL, 0);
	else
		mt_PopQueuedRotate();
	objLeaveHogAccess();
	printAndLog("%s", "Rotation complete.\n");
}

void mt_PopQueuedRotate(void) { objPopPendingRotate(); }

void objForceFirstRotation(void)
{
	if (gContainerSource.nextRotateTime != 0)
		return;
	uint32_t now = timeSecondsSince2000();
	gContainerSource.lastRotateTime = 0;
	gContainerSource.nextRotateTime = (int)now;
	// Set so that the first rotation is not skipped for lack of updates.
	gContainerSource.needsRotate = 1;
	objInternalRotateIncrementalHogAt(now);
}

void objRotateIncrementalHog(void)
{
	// While a snapshot is being created, neither the rotation nor the flush below takes place.
	if (gContainerSource.createSnapshot)
		return;
	uint32_t now = timeSecondsSince2000();
	// The comparison is strict: with a next time of 1300 nothing happens at 1300, and the rotation
	// comes at 1301 or later.
	if (now > (uint32_t)gContainerSource.nextRotateTime && !gContainerSource.rotateQueued)
		objInternalRotateIncrementalHogAt(now);
	objFlushModifiedContainersThreaded();
}

void objForceRotateIncrementalHog(void)
{
	if (gContainerSource.rotateQueued)
		return;
	gContainerSource.needsRotate = 1;
	installRotation();
	// Asks for a rotating pass, whose end calls the function set by installRotation. needsRotate
	// is set beforehand so that this call does not skip the rotation.
	objSaveModifiedContainersThreaded(true);
	objFlushModifiedContainersThreaded();
}

// ---- Snapshots ----------------------------------------------------------------------------------

int objSaveSnapshotHog(bool wait)
{
	ContainerSource &s = gContainerSource;
	// Reads sourceInfo directly, so asking for a snapshot does not create the counters.
	uint32_t stamp =
		s.sourceInfo && s.sourceInfo->LastTimeStamp ? (uint32_t)s.sourceInfo->LastTimeStamp : timeSecondsSince2000();
	SnapshotWrite write = {};
	char *name = NULL;
	if (s.useHogs) {
		objMakeSnapshotHogName(NULL, &name, stamp);
		write.hog = objOpenContainerHogFile(name);
		if (!write.hog) {
			Errorf(1, __FILE__, __LINE__, "Could not open snapshot hog file %s", name);
			estrDestroy(&name);
			return 0;
		}
		printAndLog("Creating incremental snapshot: %s\n", name);
	}
	for (int type = 0; type <= 150; type++) {
		if (GlobalTypeSchemaType((GlobalType)type) != SCHEMATYPE_PERSISTED)
			continue;
		// Comparing the count before and after shows whether this type added anything: 40 and
		// still 40 queues no schema, 40 and then 43 queues one.
		int before = write.count;
		ForEachContainerOfTypeEx(type, addContainerToSnapshot, NULL, &write, 0, 0);
		ContainerStore *store = objFindContainerStore(type);
		if (write.hog && store && store->schema && write.count > before)
			hogIOSaveSchema(write.hog, type);
	}
	if (write.hog) {
		// Makes the next due rotation a real one even if no container changes after the snapshot.
		s.needsRotate = 1;
		hogIOSaveSourceInfo(write.hog);
	} else if (s.sourceInfo && s.sourcePath) {
		char *path = NULL;
		estrPrintf(&path, "%s/%s", s.sourcePath, CONTAINER_INFO_ENTRY);
		// A directory source has no archive to hold the counters, so they go into a text file
		// beside the containers.
		ParserWriteTextFileEx(path, parse_ContainerRepositoryInfo, s.sourceInfo, 0, 0, 0, 0, 0, NULL, NULL, NULL);
		estrDestroy(&path);
	}
	printf_timed("\n Writing %d containers...", write.count);
	// The last command for this archive, behind its containers, schemas and source info. The
	// handle must not be used after this line.
	if (write.hog)
		hogIOClose(write.hog);
	// Without wait the function returns while queued containers may still be unwritten, so for an
	// archive the count means containers queued.
	if (wait)
		objWaitForHogIOThread();
	printf_timed("\n%d containers saved. done.\n", write.count);
	estrDestroy(&name);
	return write.count;
}

// ---- Repository counters ------------------------------------------------------------------------

uint64_t objGetCurrentSequenceNumber(void)
{
	return gContainerSource.sourceInfo ? gContainerSource.sourceInfo->CurrentSequenceNumber : 0;
}

void objRaiseCurrentSequenceNumber(uint64_t sequence)
{
	ContainerRepositoryInfo *info = sourceInfo();
	if (sequence > info->CurrentSequenceNumber)
		info->CurrentSequenceNumber = sequence;
}

void objSetCurrentTimeStamp(int timeStamp)
{
	ContainerRepositoryInfo *info = sourceInfo();
	// An equal time is dropped too, so repeats queue no write: at 500, both 400 and 500 are
	// ignored, and 501 is stored and queued.
	if (timeStamp <= info->CurrentTimeStamp)
		return;
	info->CurrentTimeStamp = timeStamp;
	hogIOSetTimeStamp(timeStamp);
}

void objAddRepositoryTypeMaxID(GlobalType containerType, int maxID)
{
	ContainerRepositoryTypeInfo *typeInfo =
		(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
	typeInfo->GlobalType = containerType;
	typeInfo->MaxContainerID = maxID;
	// The structure goes to the IO thread by pointer, so it must not be freed or changed here
	// afterwards.
	hogIOSetMaxID(typeInfo);
}

int objGetLastRotateTime(void) { return gContainerSource.lastRotateTime; }

int objGetScanSnapshotTime(void) { return gContainerSource.scanSnapshotTime; }

uint32_t objGetSourceTimeStamp(void)
{
	if (!gContainerSource.validSource)
		return 0;
	int last = gContainerSource.sourceInfo ? gContainerSource.sourceInfo->LastTimeStamp : 0;
	return last ? (uint32_t)last : timeSecondsSince2000();
}

uint32_t objGetSourceWallTime(void)
{
	// Shifts the clock by 10957 days of 86400 seconds, so 100 seconds into 2000 becomes 946684900.
	return gContainerSource.validSource ? timeSecondsSince2000() + SECONDS_1970_TO_2000 : 0;
}

// ---- An archive opened for stepped loading --------------------------------------------------------

bool objOpenContainerHogForLoading(ContainerHogStepper *state, const char *hogPath, const char *name,
	GlobalType value, int loadThreads)
{
	if (!state || !hogPath)
		return false;
	memset(state, 0, sizeof(*state));
	// The interval of 0 makes the set-up open hogPath itself. When it fails, the stepper stays
	// zeroed.
	if (!objSetContainerSourceToHogFile(hogPath, 0, NULL, NULL))
		return false;
	// Set before the stepper starts, so the load it begins can use this count.
	if (loadThreads)
		gContainerSource.loadThreads = loadThreads;
	if (objStartContainerHogStepper(state, hogPath, name, value))
		return true;
	// A partly started load is stopped before the source is closed, since it may still be reading
	// from the source archive.
	objStopContainerHogStepper(state);
	objCloseContainerSource();
	return false;
}

void objCloseContainerHogForLoading(ContainerHogStepper *state)
{
	if (!state)
		return;
	objStopContainerHogStepper(state);
	objCloseContainerSource();
}
