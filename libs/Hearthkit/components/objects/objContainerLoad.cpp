// Container loading (minimal: see objContainerLoad.h).
#include "objContainerLoad.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <unordered_map>

#include "GlobalTypes.h"
#include "MultiWorkerThread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileops.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerDump.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objPath.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "processors.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserread.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "timing_profiler.h"
#include "objContainerIO_h_ast.h"

// clang-format off
int DealWithDeleteMarkersOnLoad = 1;
AUTO_CMD_INT(DealWithDeleteMarkersOnLoad, DealWithDeleteMarkersOnLoad) ACMD_FLAGS(0x2);
// Read in objProcessFinishedLoadRequest: containers whose header gave a delete time reach the dump
// callback only while this is nonzero. Those with no delete time follow DumpNormalContainers
// instead.
uint8_t DumpDCCContainers = 1;
AUTO_CMD_INT(DumpDCCContainers, DumpDCCContainers);
uint8_t DumpNormalContainers = 1;
AUTO_CMD_INT(DumpNormalContainers, DumpNormalContainers);
// When nonzero, the start-up snapshot may be loaded through the disk-loading table: headers go
// into memory and the contents are read later by position. Any archive loaded without the table
// then removes its own ids from it, so a later read can't fetch the snapshot's outdated copy.
int DiskLoadingMode = 0;
AUTO_CMD_INT(DiskLoadingMode, DiskLoadingMode);
// Matters only in production mode, when a loaded container has no store yet: the new store is then
// sized 4194304 instead of 1024. Outside production the size is 100 either way.
uint8_t UseCrazyBigDefaultContainerStoreSize = 0;
AUTO_CMD_INT(UseCrazyBigDefaultContainerStoreSize, UseCrazyBigDefaultContainerStoreSize);
// clang-format on

namespace {

// Slot 0 holds the totals over all types and the other slots hold one type each, so asking
// objGetLoadStats for type 0 gives the grand total.
ContainerLoadStats sStats[GLOBALTYPE_MAXTYPES + 1];
// While this is set, loaded containers go to the callback and are then destroyed instead of
// entering a store. It also shrinks the output queue made by objCreateLoadThreads, so it has to be
// set before a load starts.
ContainerDumpCallback sDumpCallback;
// The containers passed to the dump callback since it was set (made on
// first use and kept: no destructor runs at exit).
std::set<std::string> *sDumpSeen;

// The field is chosen by member pointer, so one function serves all the counters. Type 0 or an
// out-of-range type adds to the total alone, which keeps slot 0 from being counted twice.
void countStat(int ContainerLoadStats::*field, int type)
{
	sStats[0].*field += 1;
	if (type > 0 && type < GLOBALTYPE_MAXTYPES)
		sStats[type].*field += 1;
}

const char *typeName(GlobalType type)
{
	return GlobalTypeToName(type);
}

// The format receives the type name and then the id, in that order. The raw data is freed here,
// but a container already attached to the request is left for objProcessFinishedLoadRequest to
// destroy. By then the data belongs to that container and request->data is NULL, so nothing is
// freed twice.
void fail(MergerLoadRequest *request, const char *format)
{
	log_printf(LOG_CONTAINER, format, typeName(request->containerType), request->containerID);
	request->flags |= LOADREQ_FAILED;
	if (request->data)
		memTrackFree(request->data, MEMTRACK_BLOCK_ORDINARY);
	request->data = NULL;
}

Container *newContainer(ContainerSchema *schema, GlobalType type, uint32_t id)
{
	Container *c = (Container *)tsmpAlloc(objContainerPool());
	// Later code tests the pointers and flags for null or zero (header, fileData, containerData),
	// so the pool block has to be cleared before the three identity fields are set.
	memset(c, 0, sizeof(*c));
	c->schema = schema;
	c->containerType = type;
	c->containerID = id;
	return c;
}

} // namespace

ContainerLoadStats objGetLoadStats(int containerType)
{
	ContainerLoadStats none = {};
	return (containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES) ? sStats[containerType] : none;
}

// Passing NULL returns loading to the normal path into the stores. The seen list is emptied with
// each change, so a new callback is offered containers that an earlier one already had.
void objSetDumpCallback(ContainerDumpCallback callback)
{
	sDumpCallback = callback;
	if (sDumpSeen)
		sDumpSeen->clear();
}

// ---- The disk-loading table -----------------------------------------------------------------

namespace {

// The lock guards both the archive pointer and the table. They belong together: a location holds
// an entry index that has meaning only within this archive.
struct DiskLoading {
	CRITICAL_SECTION lock;
	bool ready;
	HogFile *hog;
	std::unordered_map<uint64_t, DiskLoadingLocation> *table;
};
DiskLoading sDisk;

// Puts the type in the high half and the id in the low half, so type 3 with id 7 becomes
// 0x0000000300000007. The cast to 32 bits first keeps a negative type from spreading its sign
// bits.
uint64_t diskKey(GlobalType type, uint32_t id) { return ((uint64_t)(uint32_t)type << 32) | id; }

void diskEnter(void)
{
	// One-time set-up without a static constructor: 0 is untouched, 1 means some thread is
	// initialising, 2 means ready. The thread that changes 0 to 1 creates the critical section,
	// and others yield until they see 2, so nobody enters a half-made lock.
	static LONG sInit;
	if (InterlockedCompareExchange(&sInit, 1, 0) == 0) {
		InitializeCriticalSection(&sDisk.lock);
		sDisk.ready = true;
		InterlockedExchange(&sInit, 2);
	}
	while (sInit != 2)
		Sleep(0);
	EnterCriticalSection(&sDisk.lock);
}

void diskLeave(void) { LeaveCriticalSection(&sDisk.lock); }

} // namespace

// Empties the table but leaves the archive pointer alone. Call it before switching archives, since
// the remaining rows would index into the wrong file.
void objClearDiskLoadingTable(void)
{
	diskEnter();
	if (!sDisk.table) {
		sDisk.table = new std::unordered_map<uint64_t, DiskLoadingLocation>();
		sDisk.table->reserve(4096);
	}
	sDisk.table->clear();
	diskLeave();
}

bool objAddToDiskLoadingTable(GlobalType type, uint32_t id, const DiskLoadingLocation *location)
{
	if (!location)
		return false;
	diskEnter();
	if (!sDisk.table)
		sDisk.table = new std::unordered_map<uint64_t, DiskLoadingLocation>();
	// emplace does not replace an existing row, so false means the id is already present (or that
	// no location was given). To put a newer version in, callers remove the old row first and then
	// add.
	bool added = sDisk.table->emplace(diskKey(type, id), *location).second;
	diskLeave();
	return added;
}

void objRemoveFromDiskLoadingTable(GlobalType type, uint32_t id)
{
	diskEnter();
	if (sDisk.table)
		sDisk.table->erase(diskKey(type, id));
	diskLeave();
}

// The row is copied out while the lock is held, so the caller's copy stays valid after another
// thread changes the table. When nothing is found, out is left untouched; it may be NULL for a
// plain existence test.
bool objFindInDiskLoadingTable(GlobalType type, uint32_t id, DiskLoadingLocation *out)
{
	diskEnter();
	bool found = false;
	if (sDisk.table) {
		auto it = sDisk.table->find(diskKey(type, id));
		if (it != sDisk.table->end()) {
			if (out)
				*out = it->second;
			found = true;
		}
	}
	diskLeave();
	return found;
}

HogFile *objGetDiskLoadingHog(void)
{
	diskEnter();
	HogFile *hog = sDisk.hog;
	diskLeave();
	return hog;
}

static bool scanIntoDiskTable(HogFile *hog, int index, const char *name, void *userData)
{
	(void)userData;
	GlobalType type = GLOBALTYPE_NONE;
	uint32_t id = 0;
	uint64_t version = 0;
	// Delete markers and other entries that are not containers are passed over here, as is id 0,
	// which the loader treats as invalid.
	if (!hog || objParseContainerEntryName(name, &type, &id, &version) != OBJ_ENTRY_CONTAINER || !id)
		return true;
	DiskLoadingLocation location = {};
	location.hogIndex = index;
	hogFileGetSizes(hog, index, &location.fileSize, &location.packedSize);
	location.offset = hogFileGetOffset(hog, index);
	// The newest version of an id wins.
	DiskLoadingLocation known = {};
	if (objFindInDiskLoadingTable(type, id, &known)) {
		uint64_t knownVersion = 0;
		GlobalType t2;
		uint32_t id2;
		// The table stores no version, so the version of the known row is read back from its entry
		// name in the archive. With version 5 known and 7 arriving, the row is replaced; with 7
		// known and 5 or 7 arriving, it stays.
		objParseContainerEntryName(hogFileGetFileName(hog, known.hogIndex), &t2, &id2, &knownVersion);
		if (knownVersion >= version)
			return true;
		objRemoveFromDiskLoadingTable(type, id);
	}
	objAddToDiskLoadingTable(type, id, &location);
	return true;
}

// Takes ownership of the archive: the previous one is destroyed when a different one, or NULL,
// replaces it. With scan set the table is rebuilt from the new archive; without it the caller must
// fill the table, as ContainerHogLoadAllContainersStart does through objScanHogEntry.
void objSetDiskLoadingHog(HogFile *hog, bool scan)
{
	objSetContainerDiskReader(hog ? objLoadContainerFromDiskLoadingHog : NULL);
	diskEnter();
	// The pointer is swapped under the lock but the old archive is destroyed after leaving it, so
	// other threads are not held up by the closing. Setting the same archive again must not
	// destroy it, hence the comparison.
	HogFile *old = sDisk.hog;
	sDisk.hog = hog;
	diskLeave();
	if (old && old != hog)
		hogFileDestroy(old, 1);
	if (scan) {
		objClearDiskLoadingTable();
		if (hog)
			hogScanAllFiles(hog, scanIntoDiskTable, NULL);
	}
}

// The reader installed by objSetDiskLoadingHog for containers whose contents were left on disk. It
// fills in a request with type and id but no archive, which makes objLoadContainerData look the
// position up in the disk-loading table.
bool objLoadContainerFromDiskLoadingHog(Container *container)
{
	if (!container)
		return false;
	MergerLoadRequest *r = objCreateLoadRequest();
	r->containerType = (GlobalType)container->containerType;
	r->containerID = container->containerID;
	bool ok = objLoadContainerData(r) && r->data;
	if (ok) {
		if (container->fileData)
			memTrackFree(container->fileData, MEMTRACK_BLOCK_ORDINARY);
		// Ownership of the block moves to the container. Clearing r->data keeps objFreeLoadRequest
		// from freeing the bytes the container now points at.
		container->fileData = r->data;
		r->data = NULL;
		container->fileSize = r->fileSize;
		container->fileZippedSize = r->packedSize;
		container->loadedFileSize = r->fileSize;
		uint32_t blobSize = 0;
		// The size includes the NUL that follows the header, the same convention objLoadContainer
		// uses: a header of 120 bytes gives 121.
		if (hogFileGetHeaderData(r->the_hog, r->hog_index, &blobSize) && blobSize)
			container->headerDataSize = blobSize + 1;
	}
	objFreeLoadRequest(r);
	return ok;
}

MergerLoadRequest *objCreateLoadRequest(void)
{
	MergerLoadRequest *r = (MergerLoadRequest *)memTrackCalloc(1, sizeof(MergerLoadRequest), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	// The zeroed block would leave index 0 here, so the "no entry chosen" value is set explicitly.
	// objLoadContainerData and objLoadContainer compare against it before touching the archive.
	r->hog_index = HOG_INVALID_INDEX;
	return r;
}

// Frees the data still held by the request, its name and the request itself, but not
// request->container. objProcessFinishedLoadRequest has to run first to hand over or destroy that.
void objFreeLoadRequest(MergerLoadRequest *request)
{
	if (!request)
		return;
	if (request->data)
		memTrackFree(request->data, MEMTRACK_BLOCK_ORDINARY);
	estrDestroy(&request->entryName);
	memTrackFree(request, MEMTRACK_BLOCK_ORDINARY);
}

// Fills request->data from one of three sources: the disk-loading archive when archives are in use
// and the request names none, the request's own archive, or a plain file named by entryName. The
// request owns the block on success. A false result leaves the reporting of the failed container
// to objLoadContainer.
bool objLoadContainerData(MergerLoadRequest *request)
{
	PERFINFO_AUTO_START("conLoadHogExtract");
	bool ok = false;
	if (gContainerSource.useHogs && !request->the_hog) {
		// clang-format off
		devassertmsg(DiskLoadingMode, "diskLoadingMode");
		// clang-format on
		DiskLoadingLocation location = {};
		if (objFindInDiskLoadingTable(request->containerType, request->containerID, &location)) {
			request->the_hog = objGetDiskLoadingHog();
			request->hog_index = location.hogIndex;
			request->fileSize = location.fileSize;
			request->packedSize = location.packedSize;
			request->offset = location.offset;
		} else {
			printf_timed("Failed to find %s[%d] in the diskLoadingHog lookup table\n", typeName(request->containerType),
				request->containerID);
			log_printf(LOG_CONTAINER, "Failed to find %s[%d] in the diskLoadingHog lookup table\n",
				typeName(request->containerType), request->containerID);
			PERFINFO_AUTO_STOP();
			return false;
		}
	}
	if (request->the_hog) {
		// A request may carry a name instead of an index; the name is resolved once and the index
		// kept for the header and timestamp lookups.
		if (request->hog_index == HOG_INVALID_INDEX && request->entryName)
			request->hog_index = hogFileFind(request->the_hog, request->entryName);
		if (request->hog_index != HOG_INVALID_INDEX) {
			uint32_t unpacked = 0, packed = 0;
			hogFileGetSizes(request->the_hog, request->hog_index, &unpacked, &packed);
			request->fileSize = unpacked;
			uint32_t count = 0;
			bool crcOk = true;
			// Zipped entries are taken out still compressed, which leaves unpacking for later. For
			// a 1000-byte entry packed to 300, data holds 300 bytes, fileSize is 1000 and
			// packedSize is 300. A packedSize of 0 therefore marks data that is plain text.
			if (hogFileIsZipped(request->the_hog, request->hog_index) && packed) {
				request->data = (char *)hogFileExtractCompressed(request->the_hog, request->hog_index, &count);
				request->packedSize = count;
			} else {
				request->data = (char *)hogFileExtract(request->the_hog, request->hog_index, &count, &crcOk);
				request->packedSize = 0;
				request->fileSize = count;
			}
			request->timeStamp = hogFileGetFileTimestamp(request->the_hog, request->hog_index);
			ok = request->data != NULL;
		} else {
			log_printf(LOG_CONTAINER, "Failed to read container %s[%d]: No Hog Available",
				typeName(request->containerType), request->containerID);
		}
	} else if (request->entryName) {
		int length = 0;
		char *file = (char *)fileAlloc(request->entryName, &length);
		if (file) {
			// The text with its NUL, in the library's ordinary blocks.
			request->data = (char *)memTrackMalloc((size_t)length + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			memcpy(request->data, file, (size_t)length);
			request->data[length] = 0;
			// The size counts the added NUL, so a 10-byte file gives 11. The file buffer comes
			// from fileAlloc and goes back through fileFree, while the copy can be freed by the
			// same memTrackFree as archive data.
			request->fileSize = (uint32_t)length + 1;
			request->packedSize = 0;
			fileFree(file);
			ok = true;
		}
	}
	PERFINFO_AUTO_STOP();
	return ok;
}

// Turns a request into a container without touching the stores, which is left to
// objProcessFinishedLoadRequest. The result is read from the request: LOADREQ_FAILED,
// LOADREQ_REMOVED or a filled container. Type and id are checked before anything is read from
// disk.
void objLoadContainer(MergerLoadRequest *request)
{
	ContainerSchema *schema = objFindContainerSchema(request->containerType);
	if (!schema) {
		fail(request, "Failed to read container %s[%d]: Invalid State");
		return;
	}
	if (!request->containerID) {
		fail(request, "Failed to read container %s[0]: Invalid ID 0");
		return;
	}
	verbose_printf("Reading Container %s[%d]\n", typeName(request->containerType), request->containerID);
	// A header-only request keeps its contents on disk, so neither the read nor the "no data"
	// check applies to it. Its position was put in the disk-loading table during the scan.
	bool headerOnly = (request->flags & LOADREQ_HEADER_ONLY) != 0;
	if (!headerOnly && !request->data && !objLoadContainerData(request)) {
		fail(request, "Failed to read container %s[%d]: No Data On Disk");
		return;
	}
	if (!headerOnly && (!request->data || !request->fileSize)) {
		fail(request, "Failed to read container %s[%d]: No Data On Disk");
		return;
	}
	bool useHeaders = (request->flags & LOADREQ_USE_HEADERS) != 0;
	bool keepText = (request->flags & LOADREQ_KEEP_FILE_DATA) != 0;
	// The header blob: the archive's header data of the entry, else the front
	// of a plain ".co2" text.
	uint32_t blobSize = 0;
	const void *blob = NULL;
	if (request->the_hog && request->hog_index != HOG_INVALID_INDEX)
		blob = hogFileGetHeaderData(request->the_hog, request->hog_index, &blobSize);
	else if (request->entryName && strEndsWith(request->entryName, ".co2") && request->data && request->fileSize >= 4) {
		blob = request->data;
		// The first four bytes give the header size, lowest byte first: 0x10 0x01 0x00 0x00 is
		// 272. A size larger than the file is treated as no header, so the copy further down can't
		// run past the data.
		blobSize = (uint32_t)(uint8_t)request->data[0] | ((uint32_t)(uint8_t)request->data[1] << 8) |
			((uint32_t)(uint8_t)request->data[2] << 16) | ((uint32_t)(uint8_t)request->data[3] << 24);
		if (blobSize > request->fileSize)
			blobSize = 0;
	}
	// The struct is parsed now unless it can wait. It waits for header-only requests, and for
	// stores that keep the file text, provided they don't use headers or a header is present. A
	// store that uses headers but finds none needs the struct.
	bool needStruct = !(headerOnly || (keepText && (!useHeaders || blob)));
	ContainerHeader *header = NULL;
	uint32_t deleteTime = 0;
	if (blob && blobSize) {
		bool hasHeader = false;
		// A header that can't be read, or that claims to exist but yields nothing, gives no basis
		// for postponing the parse, so the struct is needed after all.
		if (!objReadContainerHeader(blob, blobSize, &deleteTime, &hasHeader, &header) || (hasHeader && !header))
			needStruct = true;
	}
	// Stays 0 when there is no header. A nonzero time is later passed to the store with the
	// container and also selects which dump switch applies.
	request->deleteTime = deleteTime;
	Container *c = newContainer(schema, request->containerType, request->containerID);
	// The parsed header has one owner: the container when the store works with headers, otherwise
	// it is destroyed at once.
	if (useHeaders)
		c->header = header;
	else
		objDestroyContainerHeader(header);
	// The container takes over the block without a copy. For a plain file blob points into this
	// same block, so it must stay allocated until the header has been copied below.
	c->fileData = request->data;
	request->data = NULL;
	c->fileZippedSize = request->packedSize;
	c->fileSize = request->fileSize;
	c->loadedFileSize = request->fileSize;
	if (blob && blobSize) {
		// The struct text follows the header and its NUL.
		c->headerData = (char *)memTrackMalloc(blobSize + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(c->headerData, blob, blobSize);
		c->headerData[blobSize] = 0;
		c->headerDataSize = blobSize + 1;
	}
	if (request->timeStamp && request->timeStamp < 333961199)
		c->flags |= 0x1;
	// A container played more recently than the threshold is unpacked during the load, even if its
	// store would let it wait. This needs the parsed header, so it has no effect on stores that do
	// not use headers.
	if (!headerOnly && gContainerSource.forceUnpackThreshold && c->header &&
		c->header->lastPlayedTime > gContainerSource.forceUnpackThreshold)
		needStruct = true;
	// Attached before the parse, so that a container whose text turns out to be bad is still
	// reachable and gets destroyed when the request is finished.
	request->container = c;
	if (needStruct) {
		if (!objUnpackContainerEx(schema, c, &c->containerData, keepText, false, false)) {
			fail(request, "Failed to read container %s[%d]: Bad TextParser Data");
			return;
		}
		// A key of 0 inside the struct means the entry stands for a removed container, so it is
		// treated like one with a delete marker. When the struct was not parsed, the header's
		// containerId gives the same answer.
		int key = 0;
		objGetKeyInt(schema->classParseTable, c->containerData, &key);
		if (key == 0)
			request->flags |= LOADREQ_REMOVED;
	} else if (c->header && c->header->containerId == 0) {
		request->flags |= LOADREQ_REMOVED;
	}
}

// Decides what becomes of a loaded container, in this order: failed, removed, handed to the dump
// callback, or added to its store. Whatever is not stored is destroyed here. The request itself
// survives, because the thread state's list owns it.
void objProcessFinishedLoadRequest(MergerLoadRequest *request)
{
	Container *c = request->container;
	GlobalType type = request->containerType;
	if (request->flags & LOADREQ_FAILED) {
		countStat(&ContainerLoadStats::invalid, type);
		if (c)
			objDestroyContainer(c, __FILE__, __LINE__);
		else {
			// A request that failed before a container existed leaves only a log line, so an alert
			// points to the logs. The static flag limits it to one for the life of the process,
			// however many containers fail.
			static bool sAlerted;
			if (!sAlerted) {
				sAlerted = true;
				ErrorOrAlert("OBJECTDB.DATA_CORRUPTION", __FILE__, __LINE__,
					"ObjectDB failed early when loading some containers. Check the container logs for details.");
			}
		}
	} else if (request->flags & LOADREQ_REMOVED) {
		countStat(&ContainerLoadStats::removed, type);
		ContainerStore *store = objFindContainerStore(type);
		// An earlier archive may have put the container in the live store or among the deleted
		// ones; the second list is tried only when the first had nothing to remove.
		if (store && !objRemoveFromContainerStoreEx(store, request->containerID, 0, 0))
			objRemoveFromDeletedContainersEx(store, request->containerID, 0, 0);
		if (c)
			objDestroyContainer(c, __FILE__, __LINE__);
	} else if (c && sDumpCallback) {
		// The callback only borrows the container, which is destroyed right after, so a callback
		// that wants to keep it must copy it. The name goes into the seen list only if its kind is
		// wanted, and a second container with the same type and id is dropped unseen.
		bool wanted = request->deleteTime ? DumpDCCContainers : DumpNormalContainers;
		char key[64];
		quick_sprintf(key, sizeof(key), "%s[%u]", typeName(type), request->containerID);
		if (!sDumpSeen)
			sDumpSeen = new std::set<std::string>();
		if (wanted && sDumpSeen->insert(key).second)
			sDumpCallback(c, request->timeStamp);
		objDestroyContainer(c, __FILE__, __LINE__);
	} else if (c) {
		countStat(&ContainerLoadStats::successes, type);
		if (c->containerData || !c->fileData)
			countStat(&ContainerLoadStats::unpacked, type);
		ContainerStore *store = objFindContainerStore(type);
		bool created = false;
		if (!store) {
			int size = isProductionMode() ? (UseCrazyBigDefaultContainerStoreSize ? 4194304 : 1024) : 100;
			store = objCreateContainerStore(c->schema, NULL, size, 0, 0, 0);
			created = true;
		}
		// A store created a moment ago can't hold this id, so both lookups are skipped for it.
		// Otherwise the id may be taken by a live or a deleted container, and each is removed
		// through its own function.
		bool live = !created && objContainerExists(type, request->containerID);
		bool deleted = !created && !live && objGetDeletedContainerEx(type, request->containerID, 0, 0, 0);
		// Without the overwrite flag the container already in the store wins and the new one is
		// destroyed. Archive loads set the flag, so a later archive replaces what an earlier one
		// brought in; loads of plain files don't.
		if ((live || deleted) && !(request->flags & LOADREQ_OVERWRITE)) {
			Errorf(1, __FILE__, __LINE__, "Trying to load an already existing container %s[%d] without overwrite flag.",
				typeName(type), request->containerID);
			objDestroyContainer(c, __FILE__, __LINE__);
		} else {
			if (live || deleted) {
				verbose_printf(" Container exists. overwriting Container %s[%d].\n", typeName(type), request->containerID);
				if (live)
					objRemoveFromContainerStoreEx(store, request->containerID, 0, 0);
				else
					objRemoveFromDeletedContainersEx(store, request->containerID, 0, 0);
			} else {
				verbose_printf(" Adding Container %s[%d] to store.\n", typeName(type), request->containerID);
			}
			int markModified = (request->flags & LOADREQ_HEADER_BUILT) && store && (store->flags & OBJ_STORE_KEEP_DELETED);
			if (!store || !objAddToContainerStore(store, c, request->containerID, markModified, request->deleteTime)) {
				log_printf(LOG_CONTAINER, "Failed to load container %s[%d]: Can't Add to ContainerStore", typeName(type),
					request->containerID);
				objDestroyContainer(c, __FILE__, __LINE__);
			}
		}
	}
	// The store or the code above has dealt with the container, so the request must not point at
	// it any longer. The counter goes up last and for failures too: the pump compares it with the
	// number queued, and a request that skipped it would look unfinished.
	request->container = NULL;
	if (request->completed)
		*request->completed = *request->completed + 1;
}

// ---- Plain databases ------------------------------------------------------------------------

bool objLoadNonHoggedContainerFile(const char *directory, const char *relativePath)
{
	if (!relativePath || strEndsWith(relativePath, ".bak"))
		return false;
	if (!strFindNoCaseConst(relativePath, ".con") && !strFindNoCaseConst(relativePath, ".co2"))
		return false;
	// The type comes from the folder that holds the file and the id from the digits that begin its
	// name. "data/TypeA/42.con" gives the folder "data/TypeA", the type name "TypeA" and id 42. A
	// path with no folder can't give a type and is refused.
	std::string rel = relativePath;
	size_t slash = rel.find_last_of("/\\");
	if (slash == std::string::npos)
		return false;
	std::string dir = rel.substr(0, slash);
	size_t up = dir.find_last_of("/\\");
	GlobalType type = NameToGlobalType((up == std::string::npos ? dir : dir.substr(up + 1)).c_str());
	uint32_t id = (uint32_t)strtoul(rel.c_str() + slash + 1, NULL, 10);
	if (type == GLOBALTYPE_NONE)
		return false;
	MergerLoadRequest *request = objCreateLoadRequest();
	request->containerType = type;
	request->containerID = id;
	// A full path from the folder scan, or one relative to the directory.
	size_t dirLength = directory ? strlen(directory) : 0;
	if (dirLength && fast_strnicmp(relativePath, directory, dirLength) == 0)
		estrCopy2(&request->entryName, relativePath);
	else
		estrPrintf(&request->entryName, "%s/%s", directory, relativePath);
	ContainerStore *store = objFindContainerStore(type);
	if (store && (store->flags & OBJ_STORE_USE_HEADERS))
		request->flags |= LOADREQ_USE_HEADERS;
	// A failure in the load is recorded in the statistics and logs rather than in the return
	// value: true means that the file was recognised and processed. No overwrite flag is set, so a
	// container already in its store stays.
	objLoadContainer(request);
	objProcessFinishedLoadRequest(request);
	objFreeLoadRequest(request);
	return true;
}

void objLoadNonHoggedDatabase(bool quiet)
{
	std::string directory = gContainerSource.sourcePath ? gContainerSource.sourcePath : "";
	char *infoPath = NULL;
	estrPrintf(&infoPath, "%s/%s", directory.c_str(), CONTAINER_INFO_ENTRY);
	if (fileExistsEx(infoPath, 0)) {
		// The file is parsed into a separate struct, and the current information is replaced only
		// once that worked. An invalid file ends the load before any container is read, while a
		// missing file does not; quiet just holds back the alerts.
		ContainerRepositoryInfo *info = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
		if (!ParserReadTextFile(infoPath, parse_ContainerRepositoryInfo, info, 0)) {
			StructDestroy(parse_ContainerRepositoryInfo, info);
			if (!quiet)
				Alertf(__FILE__, __LINE__, "Could not load non-hogged database. ContainerInfo file was invalid.");
			estrDestroy(&infoPath);
			return;
		}
		objEnterHogAccess();
		if (gContainerSource.sourceInfo)
			StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
		gContainerSource.sourceInfo = info;
		objLeaveHogAccess();
	} else if (!quiet) {
		Alertf(__FILE__, __LINE__, "Could not load non-hogged database. ContainerInfo file was not found.");
	}
	estrDestroy(&infoPath);
	objEnterHogAccess();
	// Requests for plain files name no archive. With useHogs on, objLoadContainerData would look
	// them up in the disk-loading table instead of opening the file, so the flag is off during the
	// loop and restored afterwards, all while hog access is held.
	uint8_t useHogs = gContainerSource.useHogs;
	gContainerSource.useHogs = 0;
	char **files = fileScanDirRecurseNames(directory.c_str(), FSD_FILES);
	for (int i = 0; i < eaSize(&files); i++)
		objLoadNonHoggedContainerFile(directory.c_str(), files[i]);
	fileScanDirFreeNames(files);
	gContainerSource.useHogs = useHogs;
	objLeaveHogAccess();
}

// ---- Archives ------------------------------------------------------------------------------------

bool objScanHogEntry(HogFile *hog, int index, const char *name, void *userData)
{
	// Called for the entries of an archive to collect requests; nothing is loaded here. Several
	// versions of one container can each produce a request, and the choice between them is made
	// after sorting in ContainerHogLoadAllContainersStart.
	MergerThreadState *ts = (MergerThreadState *)userData;
	if (!hog) {
		Errorf(1, __FILE__, __LINE__, "Failed to load container hog: %s", name ? name : "");
		return false;
	}
	GlobalType type = GLOBALTYPE_NONE;
	uint32_t id = 0;
	uint64_t version = 0;
	int kind = objParseContainerEntryName(name, &type, &id, &version);
	if (kind == OBJ_ENTRY_NONE || (kind == OBJ_ENTRY_DELETED && !ts->deleteMarkersAsRequests))
		return true;
	uint32_t unpacked = 0, packed = 0;
	hogFileGetSizes(hog, index, &unpacked, &packed);
	// With the purge setting on, a container entry of size 0 is deleted from the archive itself,
	// so this scan can modify the file.
	if (gContainerSource.purgeHogOnFailedContainer && kind == OBJ_ENTRY_CONTAINER && unpacked == 0) {
		hogFileModifyDelete(hog, index);
		return true;
	}
	// An entry with a version above maxSequence is newer than what the archive's repository
	// information vouches for, and is left out. A thread state must have maxSequence set before
	// the scan for this to work.
	if (type == GLOBALTYPE_NONE || id == 0 || (ts->typeFilter && type != ts->typeFilter) || version > ts->maxSequence)
		return true;
	MergerLoadRequest *r = objCreateLoadRequest();
	r->containerType = type;
	r->containerID = id;
	// Markers and entries without a version get the highest sequence, which places them ahead of
	// numbered versions of the same container when the requests are sorted.
	r->sequence = (kind == OBJ_ENTRY_DELETED || !version) ? ts->maxSequence : version;
	r->the_hog = hog;
	r->hog_index = index;
	r->offset = hogFileGetOffset(hog, index);
	r->fileSize = unpacked;
	r->packedSize = packed;
	if (kind == OBJ_ENTRY_DELETED)
		r->flags |= LOADREQ_DELETE_MARKER;
	ContainerStore *store = objFindContainerStore(type);
	bool indicesNeedStruct = false;
	if (store) {
		if (store->flags & OBJ_STORE_USE_HEADERS)
			r->flags |= LOADREQ_USE_HEADERS;
		if (store->flags & OBJ_STORE_KEEP_FILE_DATA)
			r->flags |= LOADREQ_KEEP_FILE_DATA;
		// If the store builds indices while containers are added and has no headers to index from,
		// the struct is needed at load time. Such a container can't be header-only, even when the
		// disk-loading table is in use.
		if (eaSize(&store->indices) && !(store->flags & OBJ_STORE_NO_INDEX_ON_ADD)) {
			r->flags |= LOADREQ_INDEX_ON_ADD;
			indicesNeedStruct = !(store->flags & OBJ_STORE_USE_HEADERS);
		}
	}
	if (ts->diskLoadingTable) {
		if (kind == OBJ_ENTRY_CONTAINER) {
			if (!indicesNeedStruct)
				r->flags |= LOADREQ_HEADER_ONLY;
			DiskLoadingLocation location = {index, unpacked, packed, r->offset};
			if (!objAddToDiskLoadingTable(type, id, &location)) {
				// An older version of the same container: the newest is kept.
				DiskLoadingLocation known = {};
				uint64_t knownVersion = 0;
				GlobalType t2;
				uint32_t id2;
				// The known row's version comes from its entry name, since locations carry none.
				// Equal versions are reported as duplicates and the first row stays; a newer
				// version replaces the row; an older one is ignored here and its request drops out
				// after sorting.
				objFindInDiskLoadingTable(type, id, &known);
				objParseContainerEntryName(hogFileGetFileName(hog, known.hogIndex), &t2, &id2, &knownVersion);
				if (knownVersion == version) {
					printf_timed("Failed to add %s[%d] (filename %s) to the diskLoadingTable, is there a duplicate?\n",
						typeName(type), id, name);
					log_printf(LOG_CONTAINER,
						"Failed to add %s[%d] (filename %s) to the diskLoadingTable, is there a duplicate?\n",
						typeName(type), id, name);
					devassertmsgf(0,
						"Failed to add %s[%d] (filename %s) to the diskLoadingTable, is there a duplicate?",
						typeName(type), id, name);
				} else if (knownVersion < version) {
					objRemoveFromDiskLoadingTable(type, id);
					objAddToDiskLoadingTable(type, id, &location);
				}
			}
		}
	} else if (DiskLoadingMode) {
		// This archive brings its own copy or marker for the id, so the position recorded from the
		// disk-loading archive is out of date. Left in place, it would let a later read bring back
		// the old contents.
		objRemoveFromDiskLoadingTable(type, id);
	}
	// The thread state's list owns the request from here on, whether or not it is ever queued, and
	// objFreeThreadState releases it.
	eaPush(&ts->requests, r);
	return true;
}

// Sorts by type and id ascending, then sequence descending, with a delete marker before a
// container of equal sequence. For one id with versions 3 and 9 and a marker at 12, the order is
// marker, 9, 3. The loop that picks the newest version depends on this order.
int objCompareLoadRequests(const void *left, const void *right)
{
	const MergerLoadRequest *a = *(const MergerLoadRequest *const *)left;
	const MergerLoadRequest *b = *(const MergerLoadRequest *const *)right;
	if (a->containerType != b->containerType)
		return a->containerType < b->containerType ? -1 : 1;
	if (a->containerID != b->containerID)
		return a->containerID < b->containerID ? -1 : 1;
	if (a->sequence != b->sequence)
		return a->sequence > b->sequence ? -1 : 1;
	int am = (a->flags & LOADREQ_DELETE_MARKER) != 0, bm = (b->flags & LOADREQ_DELETE_MARKER) != 0;
	return bm - am;
}

// Groups requests by archive and then by rising offset, so the reads move forward through the
// file. The order among archives follows their addresses and has no meaning beyond keeping each
// one together.
static int compareDiskOrder(const void *left, const void *right)
{
	const MergerLoadRequest *a = *(const MergerLoadRequest *const *)left;
	const MergerLoadRequest *b = *(const MergerLoadRequest *const *)right;
	if (a->the_hog != b->the_hog)
		return a->the_hog < b->the_hog ? -1 : 1;
	return a->offset < b->offset ? -1 : a->offset > b->offset ? 1 : 0;
}

static void raiseStoreIds(const ContainerRepositoryInfo *info)
{
	uint32_t maxId = objGetMaxContainerID();
	for (int i = 0; i < eaSize(&info->RepositoryTypeInfo); i++) {
		const ContainerRepositoryTypeInfo *t = info->RepositoryTypeInfo[i];
		ContainerStore *store = objFindContainerStore(t->GlobalType);
		// New ids must start above those already used by the archive. The value is only ever
		// raised, and only below the configured limit, where 0 means no limit. With a last id of
		// 500, an archive maximum of 900 raises it to 900, but with a limit of 800 it stays 500.
		if (store && (uint32_t)t->MaxContainerID > store->lastContainerID && (!maxId || (uint32_t)t->MaxContainerID < maxId))
			store->lastContainerID = (uint32_t)t->MaxContainerID;
	}
}

// The type's schema from the archive's schema entry, when it has one.
static ContainerSchema *registerSchemaFromHog(HogFile *hog, GlobalType type)
{
	// A schema that is already registered wins over the one stored in the archive. The archive
	// text is copied with its exact length to get a terminated string, and the final lookup gives
	// NULL if nothing could be registered.
	ContainerSchema *schema = objFindContainerSchema(type);
	if (schema || !hog)
		return schema;
	char name[300];
	quick_sprintf(name, sizeof(name), "%s%s.schema", OBJ_SCHEMA_DIR, GlobalTypeToName(type));
	int index = hogFileFind(hog, name);
	if (index != HOG_INVALID_INDEX) {
		uint32_t count = 0;
		bool crcOk = true;
		char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
		if (data) {
			std::string text(data, count);
			memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
			objRegisterSchemaFromText(type, text.c_str());
		}
	}
	return objFindContainerSchema(type);
}

// The configured id range against the archive's.
static void checkBaseContainerIDs(ContainerRepositoryInfo *info)
{
	int base = (int)objGetBaseContainerID(), max = (int)objGetMaxContainerID();
	if (base != info->BaseContainerID || max != info->MaxContainerID) {
		// An archive with both values at 0 has no range recorded yet and simply takes the
		// configured one. A recorded range that differs stops the program unless the change was
		// allowed on the command line, since ids handed out under another range could clash.
		if (!AllowChangeOfBaseContainerID && (info->BaseContainerID || info->MaxContainerID))
			FatalErrorf("The command-line argument determing the base ContainerID range has changed without the "
						"command-line argument -AllowChangeOfBaseContainerID. If you really mean it, add this "
						"command-line argument and restart the shard.");
		info->BaseContainerID = base;
		info->MaxContainerID = max;
	} else if (AllowChangeOfBaseContainerID) {
		ErrorOrCriticalAlert("OBJECTDB.UNNEEDEDCONTAINERIDCHANGE", __FILE__, __LINE__,
			"The flag -AllowChangeOfBaseContainerID is set with no change happening. Remove this flag to prevent "
			"accidental changes.");
	}
}

// ---- Load workers ---------------------------------------------------------------------------------

int objLoadThreadCount(int processors)
{
	// An explicit setting wins. Otherwise one processor is left free, or two when making a
	// snapshot: 8 processors give 7 workers, or 6 for a snapshot run.
	if (gContainerSource.loadThreads > 0)
		return gContainerSource.loadThreads;
	int workers = processors - (gContainerSource.createSnapshot ? 2 : 1);
	// A single processor still needs one worker: nothing would load.
	return workers < 1 ? 1 : workers;
}

static void loadWorker(void *item)
{
	MergerLoadRequest *request = (MergerLoadRequest *)item;
	LARGE_INTEGER start, end, frequency;
	QueryPerformanceCounter(&start);
	// A request already marked removed by a delete marker needs no data. It still passes through
	// the output queue so that the store is cleaned up and the request is counted.
	if (!(request->flags & LOADREQ_REMOVED))
		objLoadContainer(request);
	QueryPerformanceCounter(&end);
	QueryPerformanceFrequency(&frequency);
	// Converts counter ticks to microseconds: 25000 ticks at 10000000 per second give 2500.
	// Multiplying before dividing keeps the fraction of a second.
	request->loadMicros =
		frequency.QuadPart ? (uint64_t)((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart) : 0;
	// Tries again until the queue accepts the result. A dropped result would leave the completed
	// count short of the queued count. With a dump callback the queue is small, so this is also
	// where workers wait for the consumer.
	while (!mwtQueueOutput(request->threads, request))
		Sleep(0);
}

static void loadFinished(void *item)
{
	MergerLoadRequest *request = (MergerLoadRequest *)item;
	MergerThreadState *ts = request->threadState;
	// Adds the time to the type's sum for the load time report. The range test keeps the index
	// within the array, which has GLOBALTYPE_MAXTYPES elements.
	if (ts && ts->typeValues && request->containerType > 0 && request->containerType < GLOBALTYPE_MAXTYPES)
		ts->typeValues[request->containerType] += request->loadMicros;
	objProcessFinishedLoadRequest(request);
}

void objCreateLoadThreads(MergerThreadState *ts, int queueSize)
{
	if (!ts || ts->threads)
		return;
	int workers = objLoadThreadCount(getNumRealCpus());
	// With a dump callback the output queue holds just one more than the number of workers, for
	// example 5 for 4 workers. This limits how many finished containers wait in memory while the
	// callback's user steps through them. Otherwise it is as long as the input queue.
	int outputSize = sDumpCallback ? workers + 1 : queueSize;
	printf_timed("Loading with %d worker threads. Thread Queue Sizes: [%d, %d]\n", workers, queueSize, outputSize);
	ts->threads = mwtCreate(queueSize, outputSize, workers, NULL, NULL, loadWorker, loadFinished, "ObjectLoadThread");
}

void objDestroyLoadThreads(MergerThreadState *ts)
{
	if (ts && ts->threads) {
		mwtDestroy(ts->threads);
		ts->threads = NULL;
	}
}

void ContainerHogLoadAndOverwrite(MergerLoadRequest *request, MergerThreadState *ts, bool overwrite)
{
	// Links the request to the thread state and passes it on. The queued count goes up before the
	// request can finish, and the links must be set before queueing, because a worker may pick the
	// request up at once.
	ts->queued++;
	if (overwrite)
		request->flags |= LOADREQ_OVERWRITE;
	request->completed = &ts->completed;
	request->threadState = ts;
	request->threads = ts->threads;
	// In mode 2 the data is read here, by the thread that queues, so the disk is read in the order
	// of the queue and the workers are left with the parsing. Header-only and removed requests
	// need no data.
	if (gContainerSource.hogUseDiskOrder == 2 && !(request->flags & (LOADREQ_HEADER_ONLY | LOADREQ_REMOVED)) &&
		!request->data)
		objLoadContainerData(request);
	if (!ts->threads) {
		// No workers: read and finish here.
		loadWorker(request);
		return;
	}
	mwtQueueInput(ts->threads, request, 0);
	// The clock is looked at once per 1024 requests and a line is printed at most every five
	// seconds. Unsigned subtraction gives the right distance even when the tick count wraps: from
	// 0xFFFFFF00 to 100 is 356.
	if (ts->queued % 1024 == 0) {
		uint32_t now = (uint32_t)GetTickCount();
		if (now - ts->lastProgressMs >= 5000) {
			ts->lastProgressMs = now;
			printf_timed("\r\t\t\t\t\t\t%d containers queued for load.", ts->queued);
		}
	}
}

// True when no input waits and no worker is busy. That is a view of one moment: a worker may have
// queued its result just before going idle, so callers check the output queue again before they
// conclude anything.
static bool workersIdle(MultiWorkerThread *mwt)
{
	if (!mwtInputQueueIsEmpty(mwt))
		return false;
	for (int i = 0; i < mwt->workerCount; i++)
		if (!mwt->workers[i].idle)
			return false;
	return true;
}

static void pumpProgress(MergerThreadState *ts)
{
	if (ts->completed < ts->nextProgressCount)
		return;
	// The next check is set 1024 completions ahead even if too little time has passed to print,
	// which keeps the clock from being read for every container.
	ts->nextProgressCount = ts->completed + 1024;
	uint32_t now = (uint32_t)GetTickCount();
	uint32_t elapsed = now - ts->lastPumpProgressMs;
	if (elapsed < 5000 || elapsed < 1000)
		return;
	// Covers the time since the last printed line, not the whole load: 3000 containers in 6000 ms
	// print as 500 per second.
	double rate = (double)(ts->completed - ts->completedAtProgress) * 1000.0 / (elapsed ? elapsed : 1);
	printf_timed("\r%d containers loaded (%8.2fcon/s).", (int)ts->completed, rate);
	ts->lastPumpProgressMs = now;
	ts->completedAtProgress = ts->completed;
}

bool objPumpThreadState(MergerThreadState *ts, bool singleStep)
{
	if (!ts || (int)ts->completed >= ts->queued)
		return false;
	if (!ts->threads) // loaded as queued
		return false;
	PERFINFO_AUTO_THREAD_FRAME_BEGIN("MainObjectDBLoadThread");
	if (singleStep) {
		// One result a step: a stepped load hands out what each one gives.
		while (!mwtProcessOutputQueueEx(ts->threads, 1)) {
			if (workersIdle(ts->threads) && !mwtProcessOutputQueueEx(ts->threads, 1)) {
				mwtWaitForProcessed(ts->threads);
				mwtProcessOutputQueueEx(ts->threads, 1);
				break;
			}
			Sleep(0);
		}
		pumpProgress(ts);
		PERFINFO_AUTO_THREAD_FRAME_END();
		return (int)ts->completed < ts->queued;
	}
	// Takes results as they arrive, yielding while workers are busy. Once they look idle, the
	// output is drained before and after the wait, so results queued at the last moment are still
	// counted.
	while ((int)ts->completed < ts->queued) {
		if (mwtProcessOutputQueueEx(ts->threads, 0)) {
			pumpProgress(ts);
			continue;
		}
		if (workersIdle(ts->threads)) {
			mwtProcessOutputQueueEx(ts->threads, 0);
			mwtWaitForProcessed(ts->threads);
			mwtProcessOutputQueueEx(ts->threads, 0);
			if ((int)ts->completed < ts->queued && workersIdle(ts->threads) && !mwtProcessOutputQueueEx(ts->threads, 0))
				break; // nothing is in flight: requests were lost
			continue;
		}
		Sleep(0);
	}
	PERFINFO_AUTO_THREAD_FRAME_END();
	return (int)ts->completed < ts->queued;
}

// ---- Loading one archive ------------------------------------------------------------------------

static MergerThreadState *newThreadState(GlobalType typeFilter)
{
	// Both blocks are zeroed, so the counters and the per-type times start at 0. The time of the
	// last progress line is set to now; left at 0, the first rate would be worked out over the
	// time since the system started.
	MergerThreadState *ts =
		(MergerThreadState *)memTrackCalloc(1, sizeof(MergerThreadState), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ts->typeFilter = typeFilter;
	ts->typeValues =
		(uint64_t *)memTrackCalloc(GLOBALTYPE_MAXTYPES, sizeof(uint64_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ts->lastPumpProgressMs = (uint32_t)GetTickCount();
	ts->nextProgressCount = 1024;
	return ts;
}

void objFreeThreadState(MergerThreadState *ts)
{
	if (!ts)
		return;
	// The workers go first because they hold pointers to the requests. After that the requests can
	// be freed, then the list and the array of times.
	objDestroyLoadThreads(ts);
	for (int i = 0; i < eaSize(&ts->requests); i++)
		objFreeLoadRequest(ts->requests[i]);
	eaDestroy(&ts->requests);
	if (ts->typeValues)
		memTrackFree(ts->typeValues, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ts, MEMTRACK_BLOCK_ORDINARY);
}

// Releases what the load itself owns. The archive is closed, or kept, by objFinishHogLoad before
// this, and load->state belongs to the caller.
static void freeHogLoad(ContainerHogLoad *load)
{
	objFreeThreadState(load->threadState);
	estrDestroy(&load->path);
	memTrackFree(load, MEMTRACK_BLOCK_ORDINARY);
}

// Opens an archive, picks the newest version of each container and queues them for the workers. A
// non-null result, even for a skipped archive, means hog access is still held, so it must go to
// objFinishHogLoad. The failure paths return NULL before that access is taken. Mode 0 reads and
// adopts the archive's repository information; other modes leave the current information alone.
ContainerHogLoad *ContainerHogLoadAllContainersStart(const char *path, ContainerLoadState *state, bool diskLoading,
	int mode)
{
	if (!state || !path)
		return NULL;
	PERFINFO_AUTO_START("ContainerHogLoadAllContainersStart");
	// The table is used only if the setting is on, the caller asked for it and the mode is 0. In
	// this code that covers the snapshot and single-archive loads, while incremental archives are
	// loaded into memory.
	bool useTable = DiskLoadingMode && diskLoading && mode == 0;
	loadstart_printf("Loading %s...", path);
	loadstart_printf("Opening hog...");
	int err = 0;
	HogFile *hog = hogFileRead(path, NULL, 0, &err, 0x2001);
	if (!hog) {
		loadend_printf("failed");
		loadend_printf("failed");
		PERFINFO_AUTO_STOP();
		FatalErrorf("Could not open hog:%s\n", path);
		return NULL;
	}
	hogFileSetSingleAppMode(hog, true);
	loadend_printf("done");
	ContainerRepositoryInfo *info = NULL;
	if (mode == 0) {
		if (state->typeFilter && !registerSchemaFromHog(hog, state->typeFilter)) {
			hogFileDestroy(hog, 1);
			loadend_printf("failed to find schema");
			PERFINFO_AUTO_STOP();
			return NULL;
		}
		loadstart_printf("Reading repository info...");
		// Without repository information the archive's place in the sequence is unknown, so it is
		// closed and then moved to the old directory instead of being loaded.
		info = ContainerHogInfo(hog);
		if (!info) {
			hogFileDestroy(hog, 1);
			objMoveToOldDir(path);
			printf_timed("Hog did not contain valid container source info:%s. \n", path);
			log_printf(LOG_CONTAINER, "Hog did not contain valid container source info:%s. ", path);
			loadend_printf("failed");
			loadend_printf("failed");
			PERFINFO_AUTO_STOP();
			return NULL;
		}
		loadend_printf("done");
	}
	ContainerHogLoad *load =
		(ContainerHogLoad *)memTrackCalloc(1, sizeof(ContainerHogLoad), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	load->hog = hog;
	load->mode = mode;
	load->diskLoading = useTable;
	load->state = state;
	// Both counters run across loads, so the values at the start are kept and objFinishHogLoad
	// subtracts them to get the failures of this archive alone.
	load->invalidAtStart = objInvalidContainerCount();
	load->failedAtStart = objGetLoadStats(0).invalid;
	estrCopy2(&load->path, path);
	load->pendingIncremental = objIsPendingHog(path);
	objEnterHogAccess();
	if (mode == 0) {
		uint64_t sourceSequence = gContainerSource.sourceInfo ? gContainerSource.sourceInfo->LastSequenceNumber : 0;
		// An archive that ends at or before the sequence already loaded has nothing new: with 500
		// loaded, one ending at 480 or 500 is skipped and one ending at 520 is read. A dump load,
		// or one that ignores the container source, reads it regardless.
		if (!gContainerSource.ignoreContainerSource && !gContainerSource.dumpload &&
			info->LastSequenceNumber <= sourceSequence) {
			printf_timed("Skipping old hog:%s\n", path);
			log_printf(LOG_CONTAINER, "Skipping old hog:%s\n", path);
			// Skipped archives are kept for a number of hours before the snapshot. With 4 hours to
			// keep, one stamped more than 14400 seconds before the snapshot is moved to the old
			// directory once it is closed.
			if (!gContainerSource.createSnapshot && gContainerSource.scanSnapshotTime &&
				info->CurrentTimeStamp <
					gContainerSource.scanSnapshotTime - gContainerSource.incrementalHoursToKeep * 3600)
				load->moveToOld = true;
			load->skipped = true;
			StructDestroy(parse_ContainerRepositoryInfo, info);
			PERFINFO_AUTO_STOP();
			return load;
		}
		// From here the information belongs to gContainerSource and describes the data being
		// loaded. The id range check and raiseStoreIds follow before any container is queued.
		info->CurrentSequenceNumber = info->LastSequenceNumber;
		info->CurrentTimeStamp = info->LastTimeStamp;
		if (gContainerSource.sourceInfo)
			StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
		gContainerSource.sourceInfo = info;
		checkBaseContainerIDs(info);
		raiseStoreIds(info);
		if (load->pendingIncremental) {
			printf_timed("Merging incremental hog: %s\n", path);
			log_printf(LOG_CONTAINER, "Merging incremental hog: %s\n", path);
		}
		printf_timed("\n");
	}
	MergerThreadState *ts = newThreadState(state->typeFilter);
	load->threadState = ts;
	if (mode == 0) {
		ts->deleteMarkersAsRequests = DealWithDeleteMarkersOnLoad != 0;
		ts->maxSequence = gContainerSource.sourceInfo->LastSequenceNumber;
		if (useTable) {
			// The rows are cleared before the archive is switched, so no old index is used against
			// the new file. No scan is asked for here, because objScanHogEntry fills the table
			// while it collects the requests.
			objClearDiskLoadingTable();
			objSetDiskLoadingHog(hog, false);
			ts->diskLoadingTable = true;
		}
	}
	// The scan makes at most one request per archive entry, so an input queue of the number of
	// files plus one can take them all before anyone collects results.
	objCreateLoadThreads(ts, (int)hogFileGetNumFiles(hog) + 1);
	loadstart_printf("Scanning hog for containers...");
	hogScanAllFiles(hog, objScanHogEntry, ts);
	loadend_printf("done");
	loadstart_printf("Loading containers...\n");
	load->loadingStarted = true;
	int n = eaSize(&ts->requests);
	if (n > 1)
		qsort(ts->requests, (size_t)n, sizeof(*ts->requests), objCompareLoadRequests);
	MergerLoadRequest **queue = NULL;
	const MergerLoadRequest *last = NULL;
	const MergerLoadRequest *marker = NULL;
	// Sorting has put the marker first and the newest version next. For marker, version 9, version
	// 3 of one id, the marker is remembered, version 9 is flagged removed and queued, and version
	// 3 is dropped because last already has that id.
	for (int i = 0; i < n; i++) {
		MergerLoadRequest *r = ts->requests[i];
		if ((r->flags & LOADREQ_DELETE_MARKER) && mode == 0) {
			marker = r;
			continue;
		}
		if (last && last->containerType == r->containerType && last->containerID == r->containerID)
			continue; // an older version
		if (marker && marker->containerType == r->containerType && marker->containerID == r->containerID)
			r->flags |= LOADREQ_REMOVED;
		eaPush(&queue, r);
		last = r;
	}
	// Reordering by offset must come after the choice of versions, which relies on requests for
	// the same id being neighbours.
	if (gContainerSource.hogUseDiskOrder && eaSize(&queue) > 1)
		qsort(queue, (size_t)eaSize(&queue), sizeof(*queue), compareDiskOrder);
	for (int i = 0; i < eaSize(&queue); i++)
		ContainerHogLoadAndOverwrite(queue[i], ts, true);
	// Frees the array of pointers alone; the requests are still owned by ts->requests and in use
	// by the workers.
	eaDestroy(&queue);
	printf_timed("\r\t\t\t\t\t\t%d containers queued for load.", ts->queued);
	if (ts->threads)
		mwtWakeThreads(ts->threads);
	PERFINFO_AUTO_STOP();
	return load;
}

bool objPumpLoadResults(ContainerHogLoad *load, bool singleStep)
{
	if (!load || !load->loadingStarted)
		return false;
	return objPumpThreadState(load->threadState, singleStep);
}

// Drains the remaining results, adds up the outcome, releases hog access, closes the archive and
// frees the load, so the pointer is invalid afterwards. Returns false for a skipped archive, which
// lets callers count only those that brought data.
bool objFinishHogLoad(ContainerHogLoad *load)
{
	if (!load)
		return false;
	ContainerLoadState *state = load->state;
	MergerThreadState *ts = load->threadState;
	bool skipped = load->skipped;
	if (load->loadingStarted && ts) {
		while (objPumpThreadState(ts, false)) {
		}
		objDestroyLoadThreads(ts);
		printf_timed("\r%d containers loaded.                \n", (int)ts->completed);
		loadend_printf("done");
		// Adds the invalid containers reported elsewhere to the failed requests counted here, each
		// as the difference since the start. With 1000 completed and 3 invalid, loaded grows by
		// 997 and expected by the number queued; the start-up code later compares those two sums.
		int invalid =
			(objInvalidContainerCount() - load->invalidAtStart) + (objGetLoadStats(0).invalid - load->failedAtStart);
		if (invalid < 0)
			invalid = 0;
		state->expected += (uint64_t)ts->queued;
		state->loaded += (uint64_t)ts->completed - (uint64_t)invalid;
		if (invalid || (int)ts->completed != ts->queued)
			ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__,
				"ObjectDB could not load all containers (%u invalid, %u loaded of %u) from incremental hog: %s\n",
				(unsigned)invalid, (unsigned)ts->completed, (unsigned)ts->queued, load->path);
		if (DbLoadTimeReport) {
			printf_timed("\nDB Load Time Report");
			log_printf(LOG_CONTAINER, "\nDB Load Time Report");
			for (int t = 0; t < GLOBALTYPE_MAXTYPES; t++) {
				if (!ts->typeValues[t])
					continue;
				printf_timed("%s\t%I64u\n", GlobalTypeToName((GlobalType)t), ts->typeValues[t]);
				log_printf(LOG_CONTAINER, "%s\t%I64u\n", GlobalTypeToName((GlobalType)t), ts->typeValues[t]);
			}
		}
		// A snapshot run marks an incremental archive as merged by changing its name. The move is
		// only noted in the state, because the archive is still open here, and
		// objLoadIncrementalHogsEx carries it out after all loading.
		if (load->mode == 0 && gContainerSource.createSnapshot && load->pendingIncremental) {
			std::string merged = load->path;
			if (objRenamePendingToMerged(&merged[0]))
				objAddFileMove(&load->state->moves, load->path, merged.c_str(), false);
		}
		if (load->mode == 0 && gContainerSource.ignoreContainerSource && gContainerSource.sourceInfo) {
			ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
			info->LastSequenceNumber = info->CurrentSequenceNumber = 1;
			info->LastTimeStamp = info->CurrentTimeStamp = (int)timeSecondsSince2000();
			objQueueSaveContainerSourceInfo();
		}
	}
	// The disk-loading archive stays open for reads on demand.
	bool keepHog = load->diskLoading && objGetDiskLoadingHog() == load->hog;
	objLeaveHogAccess();
	if (!keepHog)
		hogFileDestroy(load->hog, 1);
	// Comes after the archive has been closed, so the file is not moved while this process still
	// has it open.
	if (load->moveToOld)
		objMoveToOldDir(load->path);
	loadend_printf("done");
	freeHogLoad(load);
	return !skipped;
}

bool objLoadHogFile(ContainerLoadState *state, const char *path, int mode)
{
	return objLoadHogFileEx(state, path, false, mode);
}

// Runs a whole load in one call. False covers both an archive that could not be started and one
// skipped as old.
bool objLoadHogFileEx(ContainerLoadState *state, const char *path, bool diskLoading, int mode)
{
	ContainerHogLoad *load = ContainerHogLoadAllContainersStart(path, state, diskLoading, mode);
	if (!load)
		return false;
	if (load->loadingStarted)
		while (objPumpLoadResults(load, false)) {
		}
	return objFinishHogLoad(load);
}

bool objLoadIncrementalHogFileEx(ContainerLoadState *state, const char *path, bool diskLoading)
{
	assertmsg(state, "loadstate");
	return objLoadHogFileEx(state, path, diskLoading, 0);
}

bool objLoadOfflineHogFileEx(ContainerLoadState *state, const char *path)
{
	assertmsg(state, "loadstate");
	return objLoadHogFileEx(state, path, false, 1);
}

// The state lives on the stack, but its lists of logs and moves do not, so they are freed before
// returning. Moves noted during this load are discarded, not carried out.
bool objLoadHogWithTypeFilter(const char *path, GlobalType type)
{
	ContainerLoadState state = {};
	state.typeFilter = type;
	bool ok = objLoadHogFileEx(&state, path, true, 0);
	objFreeLoadStateLogs(&state);
	return ok;
}

bool objLoadOfflineHogWithTypeFilter(const char *path, GlobalType type)
{
	ContainerLoadState state = {};
	state.typeFilter = type;
	bool ok = objLoadHogFileEx(&state, path, false, 1);
	objFreeLoadStateLogs(&state);
	return ok;
}

// ---- The snapshot of a merger run ----------------------------------------------------------------

bool objMergeIncrementalHogFileEx(const char *snapshotPath, HogFile **snapshotHog, MergerThreadState *ts,
	bool extraOpenFlag)
{
	assertmsg(snapshotHog, "snapshotHog");
	if (!snapshotHog || !ts || !snapshotPath)
		return false;
	hogSetMaxBufferSize(0x10000000, 0);
	int err = 0;
	HogFile *hog = hogFileReadEx(snapshotPath, NULL, 0, &err, extraOpenFlag ? 0x2805 : 0x2005, objHogSizeArgument());
	*snapshotHog = hog;
	if (!hog) {
		FatalErrorf("Could not open hog:%s\n", snapshotPath);
		return false;
	}
	hogFileSetSingleAppMode(hog, true);
	ContainerRepositoryInfo *info = ContainerHogInfo(hog);
	if (!info)
		return false; // the archive stays open for the caller
	// The repository information must be in place, and maxSequence copied from it, before the scan
	// below, since objScanHogEntry drops entries with a higher version.
	objEnterHogAccess();
	if (gContainerSource.sourceInfo)
		StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = info;
	raiseStoreIds(info);
	objLeaveHogAccess();
	ts->maxSequence = info->LastSequenceNumber;
	// The thread state may already hold requests from other archives. Only those added by this
	// scan are flagged as coming from the snapshot: with 10 present before, flagging starts at
	// index 10. Loading them is left to the caller, who also receives the open archive.
	int before = eaSize(&ts->requests);
	hogScanAllFiles(hog, objScanHogEntry, ts);
	for (int i = before; i < eaSize(&ts->requests); i++) {
		MergerLoadRequest *r = ts->requests[i];
		r->flags |= LOADREQ_FROM_SNAPSHOT;
		if (r->flags & LOADREQ_DELETE_MARKER)
			r->sequence = info->LastSequenceNumber;
	}
	return true;
}

// ---- Stepping through a load ----------------------------------------------------------------------

static ContainerHogStepper *sKeepingStepper;

// The dump callback has no user pointer, so the stepper to fill is found through sKeepingStepper.
// The container passed in is destroyed when the callback returns, hence the copy, which the
// stepper owns.
void objKeepOfflineContainer(Container *container, uint32_t timeStamp)
{
	ContainerHogStepper *stepper = sKeepingStepper;
	if (!stepper || !container)
		return;
	if (stepper->kept)
		objDestroyContainer(stepper->kept, __FILE__, __LINE__);
	stepper->kept = objCopyContainer(container, 1, "objKeepOfflineContainer");
	stepper->keptTime = timeStamp;
}

bool objStartContainerHogStepper(ContainerHogStepper *stepper, const char *path, const char *nextPath,
	GlobalType typeFilter)
{
	if (!stepper || !path)
		return false;
	// Clears the struct without releasing anything, so a stepper that is still in use must first
	// go through objStopContainerHogStepper.
	memset(stepper, 0, sizeof(*stepper));
	stepper->typeFilter = typeFilter;
	if (nextPath && nextPath[0])
		estrCopy2(&stepper->nextPath, nextPath);
	stepper->loadState = (ContainerLoadState *)memTrackCalloc(1, sizeof(ContainerLoadState), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	stepper->loadState->typeFilter = typeFilter;
	// The stepper and the callback are set before the load starts, because the thread queues are
	// sized by whether a callback exists and containers would otherwise go to the stores. After a
	// false return these settings and the load state remain, and objStopContainerHogStepper
	// releases them.
	sKeepingStepper = stepper;
	objSetDumpCallback(objKeepOfflineContainer);
	stepper->load = ContainerHogLoadAllContainersStart(path, stepper->loadState, false, 1);
	return stepper->load != NULL;
}

static void freeStepperState(ContainerHogStepper *stepper)
{
	if (stepper->loadState) {
		objFreeLoadStateLogs(stepper->loadState);
		memTrackFree(stepper->loadState, MEMTRACK_BLOCK_ORDINARY);
		stepper->loadState = NULL;
	}
}

// Returns the next container, or NULL when both archives are used up. The container belongs to the
// stepper and is valid until the next call or the stop, so a caller that needs it longer must copy
// it.
Container *objNextOfflineContainer(ContainerHogStepper *stepper, uint32_t *timeStamp)
{
	if (!stepper || !stepper->load)
		return NULL;
	sKeepingStepper = stepper;
	// What the previous call returned.
	if (stepper->kept) {
		objDestroyContainer(stepper->kept, __FILE__, __LINE__);
		stepper->kept = NULL;
	}
	for (;;) {
		// Handles one result at a time, so at most one container is kept between calls. The
		// callback fills stepper->kept during this call.
		bool remain = objPumpLoadResults(stepper->load, true);
		if (stepper->kept)
			break;
		if (remain)
			continue; // a request that gave nothing (removed, failed, seen)
		if (stepper->nextStarted || !stepper->nextPath || !stepper->nextPath[0])
			break;
		// The first archive is finished completely before the next one is opened. The dump
		// callback is not set again, so its seen list carries over: a container found in both
		// archives is returned from the first only.
		objFinishHogLoad(stepper->load);
		stepper->load = NULL;
		freeStepperState(stepper);
		stepper->loadState = (ContainerLoadState *)memTrackCalloc(1, sizeof(ContainerLoadState),
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		stepper->loadState->typeFilter = stepper->typeFilter;
		stepper->load = ContainerHogLoadAllContainersStart(stepper->nextPath, stepper->loadState, false, 1);
		stepper->nextStarted = true;
		if (stepper->kept)
			break;
		if (!stepper->load)
			return NULL;
	}
	if (timeStamp)
		*timeStamp = stepper->kept ? stepper->keptTime : 0;
	return stepper->kept;
}

void objStopContainerHogStepper(ContainerHogStepper *stepper)
{
	if (!stepper)
		return;
	// Finishing the load drains the results still waiting, and the callback may keep another
	// container while that happens. That is why the kept one is destroyed after this step and not
	// before.
	if (stepper->load)
		objFinishHogLoad(stepper->load);
	stepper->load = NULL;
	if (stepper->kept)
		objDestroyContainer(stepper->kept, __FILE__, __LINE__);
	stepper->kept = NULL;
	freeStepperState(stepper);
	estrDestroy(&stepper->nextPath);
	// If another stepper has become the active one, its callback must stay in place.
	if (sKeepingStepper == stepper) {
		sKeepingStepper = NULL;
		objSetDumpCallback(NULL);
	}
}

// ---- The start-up load ----------------------------------------------------------------------------

void objFreeLoadStateLogs(ContainerLoadState *state)
{
	for (int i = 0; i < eaSize(&state->logs); i++) {
		estrDestroy(&state->logs[i]->path);
		memTrackFree(state->logs[i], MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&state->logs);
	for (int i = 0; i < eaSize(&state->moves); i++)
		objFreeFileMove(state->moves[i]);
	eaDestroy(&state->moves);
}

// The directory that holds the source path: "data/db/objects" gives "data/db", and a path without
// a slash gives ".".
static std::string workingDirectory(void)
{
	std::string path = gContainerSource.sourcePath ? gContainerSource.sourcePath : "";
	size_t slash = path.find_last_of("/\\");
	return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

static char **scanFiles(const std::string &directory)
{
	return fileScanDirNames(directory.c_str(), FSD_FILES | FSD_NAME_ONLY);
}

// Sorts one file of the directory by its name: pending logs are noted for replay, pending archives
// are loaded at once, processed ones are cleaned up, and those left from a bad stop go to the old
// directory.
void objLoadIncrementalHogsDirCallback(const char *directory, const char *name, ContainerLoadState *state)
{
	char *path = NULL;
	estrPrintf(&path, "%s/%s", directory, name);
	if (objIsPendingLog(name)) {
		char head[21] = {};
		HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
		if (f == INVALID_HANDLE_VALUE) {
			Errorf(1, __FILE__, __LINE__, "Could not open log file for merging:%s\n", path);
		} else {
			DWORD got = 0;
			ReadFile(f, head, 20, &got, NULL);
			CloseHandle(f);
			// The first 20 characters of a log hold the sequence number at which it starts, and 20
			// digits are enough for any 64-bit number. A shorter file has no complete number and
			// is passed over.
			if (got == 20) {
				if (strEndsWith(path, "lcg") && !gContainerSource.createSnapshot) {
					// Swaps the last three letters, so "a.lcg" becomes "a.log". The new path is
					// adopted only if the move worked; otherwise the log is noted under its old
					// name, which still exists.
					std::string renamed(path, estrLength(&path) - 3);
					renamed += "log";
					printf_timed("Renaming %s to %s.\n", path, renamed.c_str());
					if (fileMove(path, renamed.c_str()) == 0)
						estrCopy2(&path, renamed.c_str());
					else if (isProductionMode())
						AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Renaming %s to %s.\n", path,
							renamed.c_str());
				}
				IncrementalLogRef *ref = (IncrementalLogRef *)memTrackCalloc(1, sizeof(IncrementalLogRef),
					MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
				ref->sequence = strtoull(head, NULL, 10);
				ref->fileTime = fileLastChangedUTC(path);
				estrCopy2(&ref->path, path);
				eaPush(&state->logs, ref);
			}
		}
	} else if (objIsPendingHog(name)) {
		if (objLoadIncrementalHogFileEx(state, path, false))
			state->incrementalsLoaded++;
	} else if (objIsMergedOrSkippedHog(name)) {
		objCleanupProcessedFile(directory, name);
	} else if (objIsBadStopHog(name)) {
		objMoveToOldDir(path);
	}
	estrDestroy(&path);
}

static ContainerLogReplayCall sLogReplay;

void objSetStartupLogReplay(ContainerLogReplayCall call) { sLogReplay = call; }

static ContainerStartupCalls sStartupCalls;

// The struct is copied, so the caller's own need not outlive the call. NULL clears all the calls,
// and each one is tested before it is used.
void objSetStartupCalls(const ContainerStartupCalls *calls)
{
	if (calls)
		sStartupCalls = *calls;
	else
		memset(&sStartupCalls, 0, sizeof(sStartupCalls));
}

static void (*sExitSleep)(uint32_t ms);

void objSetSnapshotExitSleep(void (*sleepMs)(uint32_t ms)) { sExitSleep = sleepMs; }

// The snapshot maker's incremental archive: named for now as a skipped
// archive, so a later start-up treats it as processed.
static void openSkippedIncremental(void)
{
	char *name = NULL;
	objMakeIncrementalHogName(NULL, &name, timeSecondsSince2000());
	std::string path = name ? name : "";
	estrDestroy(&name);
	// Both functions change the ending inside the string's own buffer, so the name has to keep its
	// length. Only the text changes here; the file is created under the final name by the open
	// call below.
	if (path.empty() || !objRenameCurrentToPending(&path[0]) || !objRenamePendingToSkipped(&path[0]))
		return;
	HogFile *hog = objOpenContainerHogFile(path.c_str());
	if (!hog)
		return;
	gContainerSource.incrementalHog = hog;
	fast_strcpy_s(gContainerSource.incrementalPath, sizeof(gContainerSource.incrementalPath), path.c_str());
}

static void writeStartupSnapshot(void)
{
	if (!sStartupCalls.saveSnapshotHog)
		return;
	sStartupCalls.saveSnapshotHog(true);
	if (gContainerSource.sourceInfo) {
		// Records how far the new snapshot reaches, so later comparisons of time and sequence are
		// made against it.
		gContainerSource.scanSnapshotTime = gContainerSource.sourceInfo->CurrentTimeStamp;
		gContainerSource.scanSnapshotSeq = gContainerSource.sourceInfo->CurrentSequenceNumber;
	}
}

// The start-up sequence: find and load the newest snapshot, merge the incremental archives, fall
// back to static data if nothing was found, replay the logs, write a snapshot if wanted, then tidy
// up the files. Hog access is held during the loads, which take it again inside, so the lock must
// allow nested entry by one thread.
void objLoadIncrementalHogsEx(ContainerLoadState *state)
{
	PERFINFO_AUTO_START("objLoadIncrementalHogs:HogMerge");
	std::string directory = workingDirectory();
	printf_timed("Loading incremental hogs from:%s \n", directory.c_str());
	printf_timed("Multi-threaded Load Enabled.");
	printf_timed("\n");
	objEnterHogAccess();
	char *snapshot = NULL;
	char **files = scanFiles(directory);
	// A first pass only finds the snapshot and sets orphans aside. The snapshot must be loaded
	// before any incremental archive, because its sequence number decides which of them are old.
	// The directory is read again afterwards, since this pass may have moved files.
	for (int i = 0; i < eaSize(&files); i++) {
		char *path = NULL;
		estrPrintf(&path, "%s/%s", directory.c_str(), files[i]);
		objFindSnapshotAndOrphans(path, &snapshot);
		estrDestroy(&path);
	}
	fileScanDirFreeNames(files);
	bool snapshotLoaded = false;
	if (snapshot) {
		printf_timed("Loading snapshot:%s ...", snapshot);
		log_printf(LOG_CONTAINER, "Loading snapshot:%s ...", snapshot);
		snapshotLoaded = objLoadIncrementalHogFileEx(state, snapshot, true);
		if (snapshotLoaded) {
			// Kept as the reference point: archives are judged too old by this time, and a new
			// snapshot is skipped if the sequence has not moved past this number.
			gContainerSource.scanSnapshotTime = gContainerSource.sourceInfo->CurrentTimeStamp;
			gContainerSource.scanSnapshotSeq = gContainerSource.sourceInfo->CurrentSequenceNumber;
			printf_timed("done.\n\n");
		} else {
			ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__, "Could not load snapshot file %s.", snapshot);
		}
	} else if (isProductionMode()) {
		ErrorOrAlert("DATABASE.LOADFAILURE", __FILE__, __LINE__,
			"Could not find a suitable snapshot. If this a fresh shard you can ignore this alert.");
	}
	files = scanFiles(directory);
	for (int i = 0; i < eaSize(&files); i++)
		objLoadIncrementalHogsDirCallback(directory.c_str(), files[i], state);
	fileScanDirFreeNames(files);
	printf_timed("%d incremental hogs merged. Last sequence number was %I64u.\n", state->incrementalsLoaded,
		gContainerSource.sourceInfo ? gContainerSource.sourceInfo->LastSequenceNumber : 0);
	// A snapshot counts as found even if it failed to load. This keeps static data from being
	// loaded, and then saved, over a database that exists but could not be read.
	bool found = state->incrementalsLoaded || eaSize(&state->logs) || snapshot;
	bool staticData = false;
	if (found && state->loaded != state->expected) {
		ErrorOrAlert("OBJECTDB.PARTIAL_LOAD_FAILURE", __FILE__, __LINE__,
			"Could not load all containers (loaded %I64d of %I64d) from incremental hogs.\nSee CONTAINER log for load errors.\n",
			(int64_t)state->loaded, (int64_t)state->expected);
	} else if (!found) {
		char *info = NULL;
		estrPrintf(&info, "%s/%s", directory.c_str(), CONTAINER_INFO_ENTRY);
		staticData = fileExistsEx(info, 0) != 0;
		estrDestroy(&info);
	}
	if (!gContainerSource.incrementalHog) {
		if (gContainerSource.createSnapshot)
			openSkippedIncremental();
		else if (sStartupCalls.forceFirstRotation)
			sStartupCalls.forceFirstRotation();
	}
	if (staticData) {
		Alertf(__FILE__, __LINE__,
			"ObjectDB did not find any incremental data to load.\n Attempting to load static data:%s.\n Invalid "
			"containers will not be loaded.\n No futher action is required to update your database.\nThank you and "
			"have a nice day.",
			directory.c_str());
		// The path is copied because setting a new source path replaces it. It points at the
		// directory while the plain files are read and is restored before the containers are
		// saved.
		char *saved = gContainerSource.sourcePath ? strdup(gContainerSource.sourcePath) : NULL;
		objSetContainerSourcePath(directory.c_str());
		objLoadNonHoggedDatabase(false);
		objSetContainerSourcePath(saved);
		if (saved)
			hkFree(saved);
		objSaveAllContainers();
	}
	objLeaveHogAccess();
	// The logs newer than the loaded data (static data have none).
	int replayed = 0;
	// Replay runs after hog access has been released and uses the log list gathered by the
	// directory pass. Static data carry no sequence that logs could be matched to.
	if (sLogReplay && !staticData)
		replayed = sLogReplay(state, false);
	makeDirectories(directory.c_str());
	if (gContainerSource.createSnapshot || staticData) {
		if (gContainerSource.incrementalHog)
			hogFileModifyFlush(gContainerSource.incrementalHog);
		// A forced snapshot is always written. Otherwise it is skipped when nothing was replayed
		// or merged on top of a loaded snapshot, or when the sequence has not advanced: with the
		// snapshot at 500 and the current number still 500, nothing new would be stored.
		if (gContainerSource.forceSnapshot)
			writeStartupSnapshot();
		else if (!replayed && !state->incrementalsLoaded && snapshotLoaded)
			printf_timed("Skipping snapshot creation, existing last snapshot:%s\n", snapshot);
		else if (snapshot && gContainerSource.sourceInfo &&
				 gContainerSource.sourceInfo->CurrentSequenceNumber <= gContainerSource.scanSnapshotSeq)
			printf_timed("Skipping snapshot creation, previous snapshot is up to date: %s\n", snapshot);
		else
			writeStartupSnapshot();
	}
	if (gContainerSource.dumpWebData && gContainerSource.dumpWebData[0]) {
		printf_timed("Dumping web data...");
		SaveWebDataToFile(gContainerSource.dumpWebData);
	}
	// The renames noted during the loads are carried out now that those archives are closed, and
	// before the old directory is pruned.
	objMoveFiles(&state->moves);
	std::string old = directory + "/old";
	objPruneOldFiles(old.c_str());
	if (gContainerSource.createSnapshot) {
		printf_timed("Waiting for IO to complete.\n");
		// Changed containers are flushed first and the archive flush is queued behind them; only
		// then is the source IO stopped, so the data reach the disk before the process winds down.
		if (gContainerSource.validSource && !sDumpCallback) {
			objFlushModifiedContainersThreaded();
			if (gContainerSource.useHogs)
				objQueueHogIOCommand(HOGIO_CMD_FLUSH_HOG, NULL, 0);
		}
		if (sStartupCalls.stopSourceIO)
			sStartupCalls.stopSourceIO();
		if (gContainerSource.generateLogReport) {
			printf_timed("Generating log report.\n");
			objWriteUpdateReport();
		}
		printf_timed("Snapshot created... exiting in 30 seconds.\n");
		if (sExitSleep)
			sExitSleep(30000);
		else
			Sleep(30000);
	}
	estrDestroy(&snapshot);
	PERFINFO_AUTO_STOP();
}

void objLoadIncrementalHogs(void)
{
	ContainerLoadState state = {};
	objLoadIncrementalHogsEx(&state);
	objFreeLoadStateLogs(&state);
}

void objLoadContainerSource(void)
{
	if (!gContainerSource.validSource)
		return;
	if (!gContainerSource.useHogs) {
		char *infoPath = NULL;
		estrPrintf(&infoPath, "%s/%s", gContainerSource.sourcePath ? gContainerSource.sourcePath : "",
			CONTAINER_INFO_ENTRY);
		bool hasInfo = fileExistsEx(infoPath, 0) != 0;
		estrDestroy(&infoPath);
		// Without the information file this is treated as an empty or new directory, so the load
		// runs quietly instead of raising alerts.
		objLoadNonHoggedDatabase(!hasInfo);
		return;
	}
	// Here the source path names one archive rather than a place to search. Setting dumpload turns
	// off the check that skips old archives, so the file is read whatever its sequence number.
	if (gContainerSource.ignoreContainerSource || (!gContainerSource.incrementalMinutes && !gContainerSource.createSnapshot)) {
		gContainerSource.dumpload = 1;
		ContainerLoadState state = {};
		state.typeFilter = gContainerSource.dumpContainerType;
		objLoadIncrementalHogFileEx(&state, gContainerSource.sourcePath, true);
		return;
	}
	if (gContainerSource.sourceInfo) {
		ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
		// Starting from 0 lets the first archive with a higher sequence be loaded; any number left
		// from before could cause the snapshot to be skipped as old.
		info->LastSequenceNumber = info->CurrentSequenceNumber = 0;
		info->LastTimeStamp = info->CurrentTimeStamp = 0;
	}
	objLoadIncrementalHogs();
}

// ---- The source directory ---------------------------------------------------------------------

void objFindSnapshotAndOrphans(const char *path, char **candidate)
{
	if (!path || !candidate)
		return;
	// Each valid snapshot replaces the candidate before it, and the replaced file is moved to the
	// old directory. After the pass the candidate is the last valid one in scan order.
	if (objIsSnapshotHog(path) && objHogHasValidContainerSourceInfo(path)) {
		if (*candidate && **candidate && fileExistsEx(*candidate, 0))
			objMoveToOldDir(*candidate);
		estrCopy2(candidate, path);
		return;
	}
	// A current archive that is not the one this process writes was left by an earlier run. It is
	// renamed as a bad stop, which the directory pass then moves to the old directory. A run that
	// makes snapshots leaves such files alone.
	if (objIsCurrentHog(path) && !gContainerSource.createSnapshot &&
		fast_stricmp(path, gContainerSource.incrementalPath) != 0) {
		printf_timed("Found an orphaned current hog file (%s), moving aside.\nObjectDB may not have shut down correctly "
					 "last time. Don't worry. Be happy!\n\n\n",
			path);
		log_printf(LOG_CONTAINER,
			"Found an orphaned current hog file (%s), moving aside.\nObjectDB may not have shut down correctly last "
			"time. Don't worry. Be happy!\n\n\n",
			path);
		std::string badStop = path;
		objRenameCurrentToBadStop(&badStop[0]);
		if (fileMove(path, badStop.c_str()) != 0 && isProductionMode())
			AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed moving orphaned hog file %s", path);
	}
}

// ---- Temporary and imported containers ----------------------------------------------------------

Container *objLoadTemporaryContainer(GlobalType containerType, uint32_t id, HogFile *hog, int index, bool loadSchema)
{
	// Builds a container from an archive entry without putting it in a store. The caller owns the
	// result and must destroy it; NULL stands for every kind of failure. The contents are parsed
	// right away, so the archive is not needed afterwards.
	const char *name = typeName(containerType);
	if (!id) {
		log_printf(LOG_CONTAINER, "Failed to read container %s[0]: Invalid ID 0", name);
		return NULL;
	}
	ContainerSchema *schema = objFindContainerSchema(containerType);
	if (!schema && loadSchema)
		schema = registerSchemaFromHog(hog, containerType);
	if (!schema || !hog || index < 0)
		return NULL;
	uint32_t count = 0;
	bool crcOk = true;
	char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
	if (!data || !count) {
		log_printf(LOG_CONTAINER, count || data ? "Container %s[%d] is empty: No Data On Disk"
												: "Failed to read container %s[%d]: No Data On Disk",
			name, id);
		if (data)
			memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	uint32_t blobSize = 0;
	hogFileGetHeaderData(hog, index, &blobSize);
	// The struct text begins after the header and its NUL: a 120-byte header puts it at 121. If
	// the entry is shorter than that, for example 100 bytes, the start is held at 100 and the text
	// is empty rather than read past the end.
	uint32_t offset = blobSize ? blobSize + 1 : 0;
	std::string text(data + (offset < count ? offset : count), count - (offset < count ? offset : count));
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	Container *c = newContainer(schema, containerType, id);
	c->flags |= CONTAINER_FLAG_DETACHED;
	c->containerData = objSchemaCreateStruct(schema, "newcontainer created in objLoadTemporaryContainer", __FILE__, __LINE__);
	char fileName[128];
	quick_sprintf(fileName, sizeof(fileName), "%s[%d]", name, id);
	if (!c->containerData ||
		ParserReadTextWithFileName(text.c_str(), fileName, schema->classParseTable, c->containerData, 0x4000) != 1) {
		objDestroyContainer(c, __FILE__, __LINE__);
		return NULL;
	}
	return c;
}

bool objImportContainer(const char *path, uint32_t *idOut, GlobalType *typeOut, char **errorText)
{
	if (!path || !fileExistsEx(path, 0)) {
		if (errorText)
			estrPrintf(errorText, "Could not find file: %s", path ? path : "");
		return false;
	}
	std::string p = path;
	// A path shorter than four characters can't end in ".con", and npos marks that case so the
	// subtraction can't wrap around.
	size_t end = p.size() >= 4 ? p.size() - 4 : std::string::npos;
	if (end == std::string::npos || fast_stricmp(p.c_str() + end, ".con") != 0) {
		if (errorText)
			estrPrintf(errorText, "File must be of type .ENTITYTYPE.con");
		return false;
	}
	std::string stem = p.substr(0, end);
	size_t dot = stem.rfind('.');
	size_t slash = stem.find_last_of("/\\");
	// The type stands between the last two dots, so "save/hero.TypeA.con" gives "TypeA". The dot
	// must come after the last slash: in "dir.x/hero.con" it belongs to the folder, and the file
	// is refused.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
		if (errorText)
			estrPrintf(errorText, "File must be of type .ENTITYTYPE.con");
		return false;
	}
	std::string typeText = stem.substr(dot + 1);
	GlobalType type = NameToGlobalType(typeText.c_str());
	if (type == GLOBALTYPE_NONE) {
		if (errorText)
			estrPrintf(errorText, "Did not recognize container type \"%s\" for file: %s", typeText.c_str(), path);
		return false;
	}
	ContainerSchema *schema = objFindContainerSchema(type);
	ContainerStore *store = objGetOrCreateContainerStore(type);
	if (!schema || !store) {
		devassertmsgf(0, "Could not get container store or schema for type: %s", typeText.c_str());
		if (errorText)
			estrPrintf(errorText, "Could not get container store or schema for type: %s", typeText.c_str());
		return false;
	}
	int length = 0;
	char *file = (char *)fileAlloc(path, &length);
	if (!file) {
		if (errorText)
			estrPrintf(errorText, "Error reading file: %s", path);
		return false;
	}
	std::string text(file, (size_t)length);
	fileFree(file);
	void *data = objSchemaCreateStruct(schema, "Creating container in objImportContainer", __FILE__, __LINE__);
	if (!data || ParserReadTextWithFileName(text.c_str(), path, schema->classParseTable, data, 0) != 1) {
		if (errorText)
			estrPrintf(errorText, "Error parsing container file: %s.", path);
		if (data) {
			objSchemaDeInitStruct(schema, data);
			objSchemaDestroyStruct(schema, data, __FILE__, __LINE__);
		}
		return false;
	}
	// The container gets a fresh id from its store, so importing can't replace an existing one. On
	// success the repository holds the struct; on failure it still belongs to this function and is
	// released below.
	Container *c = objAddExistingContainerToRepository(type, objGetNewContainerID(store), data);
	if (!c) {
		if (errorText)
			estrPrintf(errorText, "Error importing container file: %s.\nThe container data in this file is invalid and may be corrupt.", path);
		objSchemaDeInitStruct(schema, data);
		objSchemaDestroyStruct(schema, data, __FILE__, __LINE__);
		return false;
	}
	if (idOut)
		*idOut = c->containerID;
	if (typeOut)
		*typeOut = type;
	return true;
}

// ---- Commands --------------------------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void objPrintLoadStats(void)
{
	const ContainerLoadStats &s = sStats[0];
	printf_timed("%d successes, %d invalid, %d removed\n", s.successes, s.invalid, s.removed);
	// The share of successful loads that were unpacked, so 50 of 200 prints 25%. The divisor is at
	// least 1, which avoids dividing by zero before anything has loaded.
	printf_timed("Unpacked %d containers (%2.0f%%)\n", s.unpacked,
		100.0 * s.unpacked / (s.successes > 1 ? s.successes : 1));
}
