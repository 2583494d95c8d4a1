// The merger: pending incremental archives folded into the newest
// snapshot, snapshot defragmentation and backup.
#include "objMerger.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileops.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "hogg.h"
#include "hogsync.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerDump.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerSource.h"
#include "objRotation.h"
#include "objSchema.h"
#include "process_util.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

// Null in normal runs, so that mergerSleep waits for real; a test sets it to take over the wait.
MergerSleepHook sSleepHook;

void mergerSleep(uint32_t ms)
{
	if (sSleepHook)
		sSleepHook(ms);
	else
		Sleep(ms);
}

const char *typeName(int containerType) { return GlobalTypeToName((GlobalType)containerType); }

// Cuts at the last separator of either kind: "D:/db/a.hogg" gives "D:/db". A null path or one
// without a separator gives ".", so callers can append "/" and a name.
std::string directoryOf(const char *path)
{
	std::string p = path ? path : "";
	size_t slash = p.find_last_of("/\\");
	return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// The names are copied into strings before the scan's own list is freed. Callers walk this copy,
// so files moved or cleaned up during the walk do not disturb it.
std::vector<std::string> filesOf(const std::string &directory)
{
	std::vector<std::string> out;
	char **names = fileScanDirNames(directory.c_str(), FSD_FILES | FSD_NAME_ONLY);
	for (int i = 0; i < eaSize(&names); i++)
		out.push_back(names[i]);
	fileScanDirFreeNames(names);
	// Names carry their dates: older archives come first.
	std::sort(out.begin(), out.end());
	return out;
}

// Creates the process-wide counters on first use. The pointer belongs to gContainerSource and must
// not be freed by callers.
ContainerRepositoryInfo *sourceInfo(void)
{
	if (!gContainerSource.sourceInfo)
		gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	return gContainerSource.sourceInfo;
}

HogFile *openIncremental(const char *path)
{
	int err = 0;
	HogFile *hog = hogFileReadEx(path, NULL, 0, &err, 0x2001, objHogSizeArgument());
	// FatalErrorf reports the failure, but the code still allows for its returning: callers must
	// test for null.
	if (!hog) {
		FatalErrorf("Could not open hog:%s\n", path);
		return NULL;
	}
	hogFileSetSingleAppMode(hog, true);
	return hog;
}

// The hog's counters merged into the source's.
void mergeRepositoryInfo(ContainerRepositoryInfo *hogInfo)
{
	ContainerRepositoryInfo *s = sourceInfo();
	// Taken as it stands, while the time stamp and the current counters below only go up.
	// IncrementalHogMergeCallback calls this only for an archive with a larger number, so there
	// the value rises as well.
	s->LastSequenceNumber = hogInfo->LastSequenceNumber;
	if (hogInfo->LastTimeStamp > s->LastTimeStamp)
		s->LastTimeStamp = hogInfo->LastTimeStamp;
	// The archive's own current values are replaced by its last ones before the comparison, so
	// only what it recorded as last can raise the source's current counters.
	hogInfo->CurrentSequenceNumber = hogInfo->LastSequenceNumber;
	hogInfo->CurrentTimeStamp = hogInfo->LastTimeStamp;
	if (hogInfo->CurrentSequenceNumber > s->CurrentSequenceNumber)
		s->CurrentSequenceNumber = hogInfo->CurrentSequenceNumber;
	if (hogInfo->CurrentTimeStamp > s->CurrentTimeStamp)
		s->CurrentTimeStamp = hogInfo->CurrentTimeStamp;
	for (int i = 0; i < eaSize(&hogInfo->RepositoryTypeInfo); i++) {
		ContainerRepositoryTypeInfo *t = hogInfo->RepositoryTypeInfo[i];
		ContainerRepositoryTypeInfo *found = NULL;
		for (int j = 0; j < eaSize(&s->RepositoryTypeInfo); j++)
			if (s->RepositoryTypeInfo[j]->GlobalType == t->GlobalType)
				found = s->RepositoryTypeInfo[j];
		if (found) {
			if (t->MaxContainerID > found->MaxContainerID)
				found->MaxContainerID = t->MaxContainerID;
		} else {
			// The record itself is handed over, not copied. Its slot is cleared so that hogInfo,
			// which the callers destroy soon afterwards, no longer refers to something the source
			// now holds.
			eaPush(&s->RepositoryTypeInfo, t);
			hogInfo->RepositoryTypeInfo[i] = NULL;
		}
	}
	eaDestroy(&hogInfo->RepositoryTypeInfo);
}

// Scans every entry of hog into requests carrying the hog's sequence.
void scanIncremental(HogFile *hog, uint64_t lastSequence, HogMergeState *state)
{
	MergerThreadState *ts = &state->threadState;
	ts->maxSequence = lastSequence;
	// Requests from earlier archives are already in the list. Remembering the old size limits the
	// stamping below to the new ones, so the others keep the sequence of their own archive.
	int before = eaSize(&ts->requests);
	hogScanAllFiles(hog, objScanHogEntry, ts);
	int n = eaSize(&ts->requests);
	for (int i = before; i < n; i++)
		ts->requests[i]->sequence = lastSequence;
	state->expected += (uint64_t)(n - before);
	state->loaded += (uint64_t)(n - before);
	objPrintContainerLog("%d merger load requests", n);
}

bool sameContainer(const MergerLoadRequest *a, int type, uint32_t id)
{
	return a->containerType == type && a->containerID == id;
}

// Groups requests by archive and sorts them by offset within it, so that one archive is read front
// to back. The order between archives is merely that of their addresses. qsort passes pointers to
// the array's elements, which are pointers themselves, hence the double indirection.
int compareDiskOrder(const void *left, const void *right)
{
	const MergerLoadRequest *a = *(const MergerLoadRequest *const *)left;
	const MergerLoadRequest *b = *(const MergerLoadRequest *const *)right;
	if (a->the_hog != b->the_hog)
		return a->the_hog < b->the_hog ? -1 : 1;
	return a->offset < b->offset ? -1 : a->offset > b->offset ? 1 : 0;
}

// Sorts the EArray's storage in place, so passing the list by value is enough. A list nothing was
// pushed to is null and has size 0, which keeps it away from qsort. Equal requests may end up in
// any order.
void sortRequests(MergerLoadRequest **list, int (*compare)(const void *, const void *))
{
	int n = eaSize(&list);
	if (n > 1)
		qsort(list, (size_t)n, sizeof(*list), compare);
}

// A null text sends an update with no data, which the marker functions use to delete an entry.
// Otherwise the text is copied to the heap, because callers pass stack buffers and the update is
// asynchronous. The buffer goes with the update and is not freed here; the stored size leaves out
// the terminator.
bool writeNamed(HogFile *hog, const char *name, const char *text)
{
	char *data = NULL;
	uint32_t size = 0;
	if (text) {
		size = (uint32_t)strlen(text);
		data = (char *)hkCalloc(size + 1, 1);
		memcpy(data, text, size);
	}
	return hogFileModifyUpdateNamedAsync(hog, name, data, size, objGetSourceWallTime(), NULL) == 0;
}

// Builds one fixed name per container and extension, such as "<type>/42.lcon" for id 42. Since the
// name carries no version, writing a marker again addresses the same entry.
void markerName(char *out, int size, int containerType, uint32_t id, const char *ext)
{
	quick_sprintf(out, size, "%s/%d.%s", typeName(containerType), id, ext);
}

// Frees the load requests only. The recorded moves and the open archives in the same state have
// their own clean-up in objMergeIncrementalHogs.
void destroyState(HogMergeState *state)
{
	MergerThreadState *ts = &state->threadState;
	for (int i = 0; i < eaSize(&ts->requests); i++)
		objFreeLoadRequest(ts->requests[i]);
	eaDestroy(&ts->requests);
}

// The newest valid snapshot (not a backup) of the directory, or "".
std::string newestSnapshot(const std::string &directory)
{
	std::string found;
	for (const std::string &name : filesOf(directory)) {
		std::string path = directory + "/" + name;
		if (objHogNameHasRole(NULL, path.c_str(), "_0_", "_inc_snapshot") &&
			objHogHasValidContainerSourceInfo(path.c_str()))
			found = path;
	}
	// The names were visited oldest first and each match replaced the one before, so this is the
	// last valid one. If the newest file is not valid, the next older valid one is returned.
	return found;
}

} // namespace

// Passing null brings back the real Sleep.
void objMergerSetSleepHookForTest(MergerSleepHook fn) { sSleepHook = fn; }

// ---- Entry writers ----------------------------------------------------------------------------

bool objWriteLatestVersionMarker(HogFile *hog, int containerType, uint32_t id, uint64_t sequence)
{
	// The sequence is stored as decimal text: 1234 becomes the four characters "1234". The largest
	// 64-bit value has 20 digits, so 32 characters are enough.
	char name[CONTAINER_PATH_MAX], value[32];
	markerName(name, sizeof(name), containerType, id, "lcon");
	quick_sprintf(value, sizeof(value), "%I64u", sequence);
	return writeNamed(hog, name, value);
}

bool objDeleteLatestVersionMarker(HogFile *hog, int containerType, uint32_t id)
{
	char name[CONTAINER_PATH_MAX];
	markerName(name, sizeof(name), containerType, id, "lcon");
	return writeNamed(hog, name, NULL);
}

// A null value is stored as "1". It cannot be passed on as it is, because writeNamed takes null as
// a deletion.
bool objWriteDeletionMarker(HogFile *hog, int containerType, uint32_t id, const char *value)
{
	char name[CONTAINER_PATH_MAX];
	markerName(name, sizeof(name), containerType, id, "del");
	return writeNamed(hog, name, value ? value : "1");
}

bool objDeleteDeletionMarker(HogFile *hog, int containerType, uint32_t id)
{
	char name[CONTAINER_PATH_MAX];
	markerName(name, sizeof(name), containerType, id, "del");
	return writeNamed(hog, name, NULL);
}

// Copies one request's container into the snapshot in its stored form, without unpacking it. Data
// not yet in memory is loaded first. The header is passed as a pointer obtained from the source
// archive, so that archive has to stay open until the snapshot has been flushed. state may be
// null; it only serves the progress count.
bool objCopyContainerToSnapshot(HogFile *snapshotHog, MergerLoadRequest *pRequest, HogMergeState *state)
{
	// clang-format off
	assert(pRequest->the_hog != snapshotHog);
	// clang-format on
	if (pRequest->the_hog == snapshotHog)
		return false;
	if (!pRequest->data && !objLoadContainerData(pRequest))
		return false;
	uint32_t headerSize = 0;
	const void *header = hogFileGetHeaderData(pRequest->the_hog, pRequest->hog_index, &headerSize);
	char name[CONTAINER_PATH_MAX];
	// The extension tells whether the entry carries header data: "co2" with it, "con" without.
	// With sequence 1234 and a header, container 42 is named "<type>/42.v1234.co2"; with sequence
	// 0 and no header it is "<type>/42.con".
	const char *ext = header && headerSize ? "co2" : "con";
	if (pRequest->sequence)
		quick_sprintf(name, sizeof(name), "%s/%d.v%I64d.%s", typeName(pRequest->containerType), pRequest->containerID,
			(int64_t)pRequest->sequence, ext);
	else
		quick_sprintf(name, sizeof(name), "%s/%d.%s", typeName(pRequest->containerType), pRequest->containerID, ext);
	NewPigEntry entry = {};
	entry.fname = name;
	entry.timestamp = objGetSourceWallTime();
	entry.data = pRequest->data;
	entry.size = pRequest->fileSize;
	entry.pack_size = pRequest->packedSize;
	// Taken over from the source archive, not computed here. A packed entry whose checksum is 0
	// needs the flag below that permits a missing one; a plain entry gets the uncompressed flag
	// whatever its checksum.
	entry.checksum[0] = hogFileGetFileChecksum(pRequest->the_hog, pRequest->hog_index);
	// As stored: a packed entry stays packed, a plain one plain.
	entry.flags =
		pRequest->packedSize ? (entry.checksum[0] ? 0 : PIG_ENTRY_NO_CHECKSUM_OK) : PIG_ENTRY_STORE_UNCOMPRESSED;
	entry.header_data = headerSize ? header : NULL;
	entry.header_data_size = headerSize;
	// Cleared before the result is known, so even after a failed update the request no longer
	// refers to the buffer.
	pRequest->data = NULL; // the archive's now
	bool ok = hogFileModifyUpdateNamedAsync2(snapshotHog, &entry) == 0;
	if (ok && state) {
		state->containersCopied++;
		if (state->containersCopied % 1000 == 0)
			printf_timed("\r%d containers merged.", state->containersCopied);
	}
	return ok;
}

// Deletes an entry only if its request was scanned from the snapshot, so a request from an
// incremental cannot lead to a change in that archive. The test after the assertion still refuses
// when the assertion lets execution continue.
bool objRemoveSnapshotEntry(MergerLoadRequest *request)
{
	bool fromSnapshot = (request->flags & LOADREQ_FROM_SNAPSHOT) != 0;
	// clang-format off
	assertmsg(fromSnapshot, "request->fromSnapshot");
	// clang-format on
	if (!fromSnapshot || !request->the_hog)
		return false;
	verbose_printf("Removing old container %s from snapshot hog\n",
		hogFileGetFileName(request->the_hog, request->hog_index));
	return hogFileModifyDelete(request->the_hog, request->hog_index) == 0;
}

// ---- Moves ------------------------------------------------------------------------------------

// ---- Adding one archive ---------------------------------------------------------------------------

int AddRequestsToThreadState(const char *hogPath, HogMergeState *state)
{
	// Returns 0 once the archive's requests are in the state, and -1 if it does not open or has no
	// container info. There is no comparison with the sequence already merged and no file move is
	// recorded; both are done only in IncrementalHogMergeCallback.
	HogFile *hog = openIncremental(hogPath);
	if (!hog)
		return -1;
	ContainerRepositoryInfo *info = ContainerHogInfo(hog);
	if (!info) {
		hogFileDestroy(hog, 1);
		return -1;
	}
	// Copied out because info is destroyed before the scan that needs the number.
	uint64_t last = info->LastSequenceNumber;
	objEnterHogAccess();
	mergeRepositoryInfo(info);
	objLeaveHogAccess();
	StructDestroy(parse_ContainerRepositoryInfo, info);
	scanIncremental(hog, last, state);
	// The archive stays open: its requests refer to it, and their data may be loaded only when the
	// snapshot is written.
	eaPush(&state->openHogs, hog);
	printf_timed("done.\n\n");
	return 0;
}

// Differs from AddRequestsToThreadState in that the container info is not read. The source's
// counters stay as they are, and the requests keep whatever sequence the scan gave them.
int objAddHogRequestsToThreadState(const char *hogPath, HogMergeState *state)
{
	HogFile *hog = openIncremental(hogPath);
	if (!hog)
		return -1;
	MergerThreadState *ts = &state->threadState;
	int before = eaSize(&ts->requests);
	hogScanAllFiles(hog, objScanHogEntry, ts);
	int n = eaSize(&ts->requests);
	state->expected += (uint64_t)(n - before);
	state->loaded += (uint64_t)(n - before);
	objPrintContainerLog("%d merger load requests", n);
	eaPush(&state->openHogs, hog);
	printf_timed("done.\n\n");
	return 0;
}

void IncrementalHogMergeCallback(const char *directory, const char *name, HogMergeState *state)
{
	char *path = NULL;
	estrPrintf(&path, "%s/%s", directory, name);
	if (dirExists(path)) {
		estrDestroy(&path);
		return;
	}
	// The file name alone decides what happens, and the first matching test wins. Processed
	// archives, old logs and badly stopped archives are tidied away, only pending archives are
	// opened, and any other name is left alone.
	if (objIsMergedOrSkippedHog(name)) {
		objCleanupProcessedFile(directory, name);
	} else if (objIsPendingLogFile(name)) {
		objCleanupOldLogFile(directory, name);
	} else if (objIsBadStopHog(name)) {
		objMoveToOldDir(path);
	} else if (objIsPendingHog(name)) {
		objPrintContainerLog("Loading Incremental:%s ...", path);
		HogFile *hog = openIncremental(path);
		if (!hog) {
			estrDestroy(&path);
			return;
		}
		ContainerRepositoryInfo *info = ContainerHogInfo(hog);
		bool previouslyMerged = false;
		bool ok = false;
		if (info) {
			objEnterHogAccess();
			uint64_t last = info->LastSequenceNumber;
			// Archives must arrive in ascending sequence, which the sorted file names are relied
			// on to give. With the source at 500, an archive ending at 620 is merged and lifts the
			// source to 620; one ending at 580 that came after it would count as already merged.
			if (last > sourceInfo()->LastSequenceNumber) {
				mergeRepositoryInfo(info);
				objLeaveHogAccess();
				scanIncremental(hog, last, state);
				printf_timed("done.\n\n");
				ok = true;
			} else {
				objLeaveHogAccess();
				previouslyMerged = true;
				objPrintContainerLog("Failed, because incremental was previously merged\n");
			}
			StructDestroy(parse_ContainerRepositoryInfo, info);
		}
		if (ok) {
			// The new name is made by editing a buffer in place, so it works on a copy that
			// includes the terminator; path must stay intact as the source of the move. The file
			// keeps its pending name for now, because the archive is still open and the move is
			// only recorded.
			std::vector<char> merged(path, path + estrLength(&path) + 1);
			objRenamePendingToMerged(merged.data());
			objAddFileMove(&state->moves, path, merged.data(), false);
			eaPush(&state->openHogs, hog);
			state->merged++;
		} else {
			objAddFileMove(&state->moves, path, NULL, true);
			printf_timed("Hog was invalid:%s. ", path);
			hogFileDestroy(hog, 1);
			// An archive turned away for its sequence has already been logged above. The alert is
			// for one that opened but gave no container info.
			if (!previouslyMerged)
				ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__,
					"Could not load incremental file %s, possibly because it was previously merged or is empty", path);
		}
	}
	estrDestroy(&path);
}

// ---- Writing the snapshot ---------------------------------------------------------------------

int objMergeIntoSnapshot(HogFile *snapshotHog, HogMergeState *state, const char *snapshotPath, FileMove ***moves)
{
	// Makes two passes over the same sorted requests: the first picks the versions to copy into
	// the snapshot, the second finds the snapshot entries that have become superfluous. Returns
	// how many containers were picked, including any whose copy failed.
	MergerThreadState *ts = &state->threadState;
	int64_t start = timerCpuTicks64();
	objPrintContainerLog("Modifying incremental snapshot: %s\n", snapshotPath);
	objPrintContainerLog("Processing %d containers from incrementals\n", eaSize(&ts->requests));
	// Both passes depend on this order: requests of one container must be adjacent, with a delete
	// marker ahead of the versions it applies to and newer versions ahead of older ones.
	sortRequests(ts->requests, objCompareLoadRequests);

	// Choosing what to write: the newest version of each container that is
	// not already in the snapshot.
	MergerLoadRequest **writes = NULL;
	int n = eaSize(&ts->requests);
	int curType = 0, deletedType = 0, deletions = 0;
	uint32_t curId = 0, deletedId = 0;
	bool haveCurrent = false;
	// Suppose container 7 has a delete marker and version 120 from incrementals, and version 90
	// from the snapshot. The marker is remembered, 120 is picked and flagged as deleted, and 90 is
	// skipped as older. If the snapshot's 90 were the only version, nothing would be written.
	for (int i = 0; i < n; i++) {
		MergerLoadRequest *r = ts->requests[i];
		if (haveCurrent && sameContainer(r, curType, curId))
			continue; // an older version
		bool fromSnapshot = (r->flags & LOADREQ_FROM_SNAPSHOT) != 0;
		// A marker does not become the current container, otherwise the version behind it would be
		// skipped as an older one.
		if (r->flags & LOADREQ_DELETE_MARKER) {
			if (!fromSnapshot) {
				deletedType = r->containerType;
				deletedId = r->containerID;
			}
			continue;
		}
		// Runs when the type changes and writes the schema of the type just finished, so the last
		// type in the list is not reached here. objMergeIncrementalHogs writes the schemas of all
		// registered types afterwards.
		if (haveCurrent && r->containerType != curType) {
			ContainerStore *store = objFindContainerStore(curType);
			if (store && store->schema)
				objWriteContainerSchemaToHog(snapshotHog, curType);
		}
		haveCurrent = true;
		curType = r->containerType;
		curId = r->containerID;
		// The newest version is already in the snapshot. The current container was set before this
		// test so that older versions from incrementals are skipped too.
		if (fromSnapshot)
			continue;
		// A deleted container is still copied with its last version; the deletion marker is added
		// beside it in the write loop.
		if (r->containerType == deletedType && r->containerID == deletedId) {
			r->flags |= MERGEREQ_WRITE_DELETE_MARKER;
			deletions++;
		}
		eaPush(&writes, r);
	}
	objPrintContainerLog("Found %d unique, updated containers, %d of which are to be deleted\n", eaSize(&writes), deletions);
	// Container order is given up here for reading in disk order. writes is a list of its own, so
	// ts->requests keeps the order the second pass needs.
	sortRequests(writes, compareDiskOrder);

	int64_t lastPrint = start;
	int total = eaSize(&writes);
	for (int i = 0; i < total; i++) {
		MergerLoadRequest *r = writes[i];
		int64_t nowTicks = timerCpuTicks64();
		// Prints about once a second, and for the last container in any case.
		if (timerSeconds64(nowTicks - lastPrint) > 1.0f || i == total - 1) {
			float readRate = 0, writeRate = 0, readAverage = 0, writeAverage = 0;
			hogGetIOStats(&readRate, &writeRate, &readAverage, &writeAverage);
			printf_timed("%d/%d   Disk I/O: Read: %1.1fKB/s (avg:%1.1fKB/s)  Write:%1.1fKB/s (avg:%1.1fKB/s)      \r",
				i + 1, total, readRate / 1024.0f, readAverage / 1024.0f, writeRate / 1024.0f, writeAverage / 1024.0f);
			lastPrint = nowTicks;
		}
		objWriteLatestVersionMarker(snapshotHog, r->containerType, r->containerID, r->sequence);
		if (!objCopyContainerToSnapshot(snapshotHog, r, state))
			log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Modify Hog", typeName(r->containerType),
				r->containerID);
		if (r->flags & MERGEREQ_WRITE_DELETE_MARKER)
			objWriteDeletionMarker(snapshotHog, r->containerType, r->containerID, "1");
	}
	eaDestroy(&writes);
	// The copies point at the incrementals' header data: written before any
	// archive closes.
	hogFileModifyFlush(snapshotHog);
	loadend_printf("Merged %d Containers from incrementals\n", total);
	if (gContainerSource.useHogs) {
		gContainerSource.needsRotate = 1;
		objSaveContainerSourceInfo(snapshotHog);
	} else {
		objQueueSaveContainerSourceInfo();
	}
	ContainerRepositoryInfo *info = sourceInfo();
	// Records how far the snapshot now reaches, in the same two fields that are set after an
	// existing snapshot is loaded.
	gContainerSource.scanSnapshotTime = info->CurrentTimeStamp;
	gContainerSource.scanSnapshotSeq = info->CurrentSequenceNumber;

	// Pruning: older versions in the snapshot, and deleted containers.
	objPrintContainerLog("Removing old versions of containers from snapshot...\n");
	// Keeps the first version of a container and drops the other snapshot versions. With 120 from
	// an incremental and 90 and 60 from the snapshot, 120 is kept and the other two go to removes.
	// Once noNewest is set, no version is held back and the container's remaining snapshot entries
	// all go.
	MergerLoadRequest **removes = NULL, **prunes = NULL;
	bool deletedThisRun = false, hasKept = false, noNewest = false;
	uint64_t keptSequence = 0;
	for (int i = 0; i < n; i++) {
		MergerLoadRequest *r = ts->requests[i];
		bool fromSnapshot = (r->flags & LOADREQ_FROM_SNAPSHOT) != 0;
		bool marker = (r->flags & LOADREQ_DELETE_MARKER) != 0;
		// The flags describe one container and start afresh at its first request. A snapshot
		// marker in first place has nothing newer before it, so pruning it may take the
		// latest-version marker along.
		if (i == 0 || !sameContainer(r, ts->requests[i - 1]->containerType, ts->requests[i - 1]->containerID)) {
			deletedThisRun = hasKept = noNewest = false;
			if (marker && fromSnapshot)
				r->flags |= MERGEREQ_DELETE_LATEST_MARKER;
			if (marker && !fromSnapshot) {
				deletedThisRun = noNewest = true;
				continue;
			}
		}
		if (marker) {
			// Only deletions from earlier runs are pruned. If this run's incrementals deleted the
			// container, its marker stays in the snapshot.
			if (fromSnapshot && PruneDeleted && !deletedThisRun) {
				eaPush(&prunes, r);
				noNewest = true;
			}
			continue;
		}
		if (!hasKept && !noNewest) {
			hasKept = true;
			keptSequence = r->sequence;
			continue;
		}
		// A snapshot entry with the kept sequence is the same version as the one held back and
		// must stay. Requests from incrementals are passed over, since those archives are not
		// modified.
		if (fromSnapshot && (!hasKept || r->sequence != keptSequence))
			eaPush(&removes, r);
	}
	sortRequests(removes, compareDiskOrder);
	sortRequests(prunes, compareDiskOrder);
	objPrintContainerLog("Found %d containers to remove from the snapshot.\n", eaSize(&removes));
	int removed = 0, pruned = 0;
	for (int i = 0; i < eaSize(&removes); i++)
		removed += objRemoveSnapshotEntry(removes[i]) ? 1 : 0;
	for (int i = 0; i < eaSize(&prunes); i++) {
		MergerLoadRequest *r = prunes[i];
		pruned += objRemoveSnapshotEntry(r) ? 1 : 0;
		// r->the_hog is the snapshot here, because the flag is set only on requests that came from
		// it.
		if (r->flags & MERGEREQ_DELETE_LATEST_MARKER)
			objDeleteLatestVersionMarker(r->the_hog, r->containerType, r->containerID);
	}
	objPrintContainerLog("%d removed, %d deleted containers pruned.\n", removed, pruned);
	printf_timed("done\n");
	eaDestroy(&removes);
	eaDestroy(&prunes);

	char *newName = NULL;
	objMakeSnapshotHogName(NULL, &newName,
		info->LastTimeStamp ? (uint32_t)info->LastTimeStamp : timeSecondsSince2000());
	// The file is named after the newest merged time stamp, or the present time if there is none.
	// Windows file names ignore case, so a difference in case alone is no reason to move. The
	// rename is only recorded, since the snapshot is still open.
	if (fast_stricmp(newName, snapshotPath) != 0)
		objAddFileMove(moves, snapshotPath, newName, false);
	estrDestroy(&newName);
	return total;
}

// ---- The run ----------------------------------------------------------------------------------

void objMergeIncrementalHogs(bool makeBackup, bool snapshotLoad, bool backupToOld)
{
	// The order of the run matters: load the snapshot, scan the incrementals, write, close the
	// archives, carry out the moves, and only then make the backup. Incrementals get their merged
	// names after the writing, so a run that stops early leaves them pending.
	HogMergeState state = {};
	// objMergeIntoSnapshot has to see delete markers as requests in the list to recognise deleted
	// containers.
	state.threadState.deleteMarkersAsRequests = true;
	if (!gContainerSource.validSource || !gContainerSource.sourcePath) {
		destroyState(&state);
		return;
	}
	ContainerRepositoryInfo *info = sourceInfo();
	// The counters are rebuilt from the snapshot and the incrementals. A value left from before
	// could make IncrementalHogMergeCallback take a pending archive for one already merged.
	info->LastSequenceNumber = info->CurrentSequenceNumber = 0;
	info->LastTimeStamp = info->CurrentTimeStamp = 0;
	std::string directory = directoryOf(gContainerSource.sourcePath);
	objPrintContainerLog("Writing FAST snapshot.\n");
	printf_timed("Loading incremental hogs from:%s \n", directory.c_str());
	printf_timed("Multi-threaded Load Enabled.");
	printf_timed("\n");

	// Held until the incrementals are scanned, so the early return on a bad snapshot has to leave
	// it too. IncrementalHogMergeCallback enters it again while it is held here.
	objEnterHogAccess();
	loadstart_printf("Loading snapshot...");
	char *snapshot = NULL;
	for (const std::string &name : filesOf(directory)) {
		std::string path = directory + "/" + name;
		objFindSnapshotAndOrphans(path.c_str(), &snapshot);
	}
	HogFile *snapshotHog = NULL;
	bool snapshotLoaded = false;
	std::string snapshotPath;
	if (snapshot && snapshot[0]) {
		snapshotPath = snapshot;
		printf_timed("Loading snapshot:%s ...", snapshot);
		if (!objMergeIncrementalHogFileEx(snapshot, &snapshotHog, &state.threadState, snapshotLoad)) {
			objAddFileMove(&state.moves, snapshot, NULL, true);
			printf_timed("Hog was invalid:%s. ", snapshot);
			// The load can fail with or without having opened the archive, so the handle is tested
			// before it is closed.
			if (snapshotHog)
				hogFileDestroy(snapshotHog, 1);
			ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__, "Could not load snapshot file %s.", snapshot);
			loadend_printf("failed");
			objLeaveHogAccess();
			// The run stops; its recorded moves are not carried out.
			for (int i = 0; i < eaSize(&state.moves); i++)
				objFreeFileMove(state.moves[i]);
			eaDestroy(&state.moves);
			estrDestroy(&snapshot);
			destroyState(&state);
			return;
		}
		snapshotLoaded = true;
		info = sourceInfo();
		// Taken before the incrementals are merged, as the baseline for the check further down. If
		// the snapshot reaches 500 and the incrementals raise the counter to 620, a write is due;
		// if it is still 500, the snapshot is up to date.
		gContainerSource.scanSnapshotTime = info->CurrentTimeStamp;
		gContainerSource.scanSnapshotSeq = info->CurrentSequenceNumber;
		printf_timed("done.\n\n");
	} else {
		// A provisional name. Once the incrementals are merged, objMergeIntoSnapshot records a
		// move if the final time stamp gives a different one.
		char *name = NULL;
		objMakeSnapshotHogName(NULL, &name,
			info->LastTimeStamp ? (uint32_t)info->LastTimeStamp : timeSecondsSince2000());
		snapshotPath = name;
		estrDestroy(&name);
		objPrintContainerLog("Creating incremental snapshot: %s\n", snapshotPath.c_str());
		snapshotHog = objOpenContainerHogFile(snapshotPath.c_str());
		if (isProductionMode())
			ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__,
				"Could not find a suitable snapshot. If this a fresh shard you can ignore this alert.");
	}
	loadend_printf("done");
	estrDestroy(&snapshot);

	loadstart_printf("Merging incremental hogs");
	for (const std::string &name : filesOf(directory))
		IncrementalHogMergeCallback(directory.c_str(), name.c_str(), &state);
	info = sourceInfo();
	printf_timed("%d incremental hogs merged. Last sequence number was %I64u.\n", state.merged,
		info->LastSequenceNumber);
	if (state.loaded != state.expected)
		ErrorOrAlert("OBJECTDB.PARTIAL_LOAD_FAILURE", __FILE__, __LINE__,
			"Could not load all containers (loaded %I64u of %I64u) from incremental hogs.\nSee CONTAINER log for load "
			"errors.\n",
			state.loaded, state.expected);
	objLeaveHogAccess();

	bool written = false;
	// Both reasons for skipping apply only to a snapshot that was loaded; a newly created one is
	// written even without incrementals. forceSnapshot overrides both.
	if (!gContainerSource.forceSnapshot && snapshotLoaded && !state.merged) {
		printf_timed("Skipping snapshot creation, existing last snapshot:%s\n", snapshotPath.c_str());
	} else if (!gContainerSource.forceSnapshot && snapshotLoaded &&
		info->CurrentSequenceNumber <= gContainerSource.scanSnapshotSeq) {
		printf_timed("Skipping snapshot creation, previous snapshot is up to date: %s\n", snapshotPath.c_str());
	} else if (snapshotHog) {
		objMergeIntoSnapshot(snapshotHog, &state, snapshotPath.c_str(), &state.moves);
		written = true;
	}
	// The requests refer to the open archives, so they are released before those are closed below.
	destroyState(&state);

	if (snapshotHog) {
		// Done even when the merge was skipped, so the snapshot also receives schemas that changed
		// without new container data.
		for (int i = 0; i < objGetSchemaCount(); i++)
			objWriteContainerSchemaToHog(snapshotHog, objGetSchemaType(i));
		if (snapshotLoaded) {
			// Pending changes must be in the archive before its container info is read back for
			// the check.
			hogFileModifyFlush(snapshotHog);
			ContainerRepositoryInfo *back = ContainerHogInfo(snapshotHog);
			if (back && !back->LastSequenceNumber && !back->CurrentSequenceNumber && !back->LastTimeStamp &&
				!back->CurrentTimeStamp && !eaSize(&back->RepositoryTypeInfo))
				ErrorOrCriticalAlert("OBJECTDB.MERGER.EMPTYCONTAINERINFO", __FILE__, __LINE__,
					"The merger created snapshot %s with an empty container info. If this a fresh shard you can ignore "
					"this alert.",
					snapshotPath.c_str());
			if (back)
				StructDestroy(parse_ContainerRepositoryInfo, back);
		}
		wt_objCloseHogFile(snapshotHog);
	}
	// Every archive must be closed before objMoveFiles, because Windows normally refuses to rename
	// a file that is open.
	for (int i = 0; i < eaSize(&state.openHogs); i++)
		wt_objCloseHogFile(state.openHogs[i]);
	eaDestroy(&state.openHogs);

	// The new dated name of the snapshot is the first move: it goes last.
	std::string finalSnapshot = snapshotPath;
	// The backup needs the name the snapshot has after the moves, so it is looked up before the
	// list goes to objMoveFiles. Without a matching move the old path remains right. Moves with no
	// target are passed over.
	for (int i = 0; i < eaSize(&state.moves); i++)
		if (state.moves[i]->fromPath && state.moves[i]->toPath && snapshotPath == state.moves[i]->fromPath)
			finalSnapshot = state.moves[i]->toPath;
	objMoveFiles(&state.moves);
	std::string old = directory + "/old";
	makeDirectories(old.c_str());
	objPruneOldFiles(old.c_str());

	printf_timed("Waiting for IO to complete.\n");
	// Has to come before the backup, which copies the snapshot file from disk and needs the writes
	// to be finished.
	objStopContainerSourceIO();
	if (gContainerSource.generateLogReport) {
		printf_timed("Generating log report.\n");
		objWriteUpdateReport();
	}
	// A run that skipped the writing makes no backup, even if one was asked for.
	if (written && makeBackup)
		objBackupSnapshot(finalSnapshot.c_str(), backupToOld);
	log_printf(LOG_CONTAINER, "Snapshot created.");
	printf_timed("Snapshot created... exiting in 30 seconds.\n");
	mergerSleep(30000);
}

// ---- Defrag and backup ------------------------------------------------------------------------

bool objDefragSnapshot(void)
{
	log_printf(LOG_MISC, "SnapshotDefragStarting: Time %d", (int)timeSecondsSince2000());
	objEnterHogAccess();
	loadstart_printf("Defragging snapshot...");
	// Without a source path or a valid snapshot the name stays empty; hogDefrag is then not called
	// and the result is false. Hog access is held throughout, since the file is reworked in place
	// of normal use.
	std::string snapshot = gContainerSource.sourcePath ? newestSnapshot(directoryOf(gContainerSource.sourcePath)) : "";
	bool ok = !snapshot.empty() && hogDefrag(snapshot.c_str(), objHogSizeArgument(), 0, NULL, 0) == 0;
	loadend_printf("Finished Defrag");
	objLeaveHogAccess();
	log_printf(LOG_MISC, "SnapshotDefragFinished: Time %d", (int)timeSecondsSince2000());
	return ok;
}

void objBackupSnapshot(const char *snapshotPath, bool backupToOld)
{
	if (!snapshotPath)
		return;
	ContainerRepositoryInfo *info = sourceInfo();
	char *backup = NULL;
	objMakeRoleHogName("_0_", "_inc_snapshot", "backup.hogg", &backup,
		info->LastTimeStamp ? (uint32_t)info->LastTimeStamp : timeSecondsSince2000());
	char *temp = NULL;
	// The copy is made under a temporary name and renamed when complete, so the final name does
	// not appear on a half-written file. A failure of either step ends the function before the
	// script is run, with an alert in production mode only.
	estrPrintf(&temp, "%s.temp", backup);
	objPrintContainerLog("Making Backup of %s as %s. \n", snapshotPath, backup);
	if (fileCopy(snapshotPath, temp) != 0) {
		if (isProductionMode())
			AssertOrAlert("OBJECTDB_BACKUP_FAILED", __FILE__, __LINE__, "Failed to make backup of %s as %s. \n",
				snapshotPath, backup);
		fileForceRemove(temp);
		estrDestroy(&temp);
		estrDestroy(&backup);
		return;
	}
	printf_timed("Renaming backup to %s. \n", backup);
	if (fileMove(temp, backup) != 0) {
		if (isProductionMode())
			AssertOrAlert("OBJECTDB_BACKUP_FAILED", __FILE__, __LINE__, "Failed to copy backup of %s to %s. \n", temp,
				backup);
		estrDestroy(&temp);
		estrDestroy(&backup);
		return;
	}
	const char *script = objGetContainerIOConfig(NULL)->MergerScript;
	if (script[0]) {
		std::string file = backup;
		// The script must get the path where the backup really is. After a successful move
		// "D:/db/b.hogg" is passed as "D:/db/old/b.hogg"; if the move fails, the first path still
		// holds.
		if (backupToOld && objMoveToOldDir(backup)) {
			std::string dir = directoryOf(backup);
			std::string name = file.substr(dir.size() + 1);
			file = dir + "/old/" + name;
		}
		std::string command = script;
		// Replaces every %FILE% in the command. The search resumes behind the inserted path, so a
		// path that itself contained %FILE% would not be expanded again and the loop ends.
		for (size_t at = command.find("%FILE%"); at != std::string::npos; at = command.find("%FILE%", at + file.size()))
			command.replace(at, 6, file);
		log_printf(LOG_CONTAINER, "Running Merger backup script: %s", command.c_str());
		// The script is started detached: its process id is printed, but its result is not waited
		// for.
		int pid = system_detach(command.c_str(), 0, 1);
		printf_timed("Running Merger backup script [pid:%d]:\n%s\n", pid, command.c_str());
	}
	estrDestroy(&temp);
	estrDestroy(&backup);
}
