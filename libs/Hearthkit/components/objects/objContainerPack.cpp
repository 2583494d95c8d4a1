// Container packing and write dispatch.
#include "objContainerPack.h"

#include <windows.h>
#include <string.h>

#include <mutex>

#include "FreeThread.h"
#include "GlobalTypes.h"
#include "error.h"
#include "estring.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tokenstore.h"
#include "zutils.h"

// clang-format off
int verifyHeaders;
// Non-zero makes objContainerToEstring_dbg check an existing header against the struct before
// writing.
AUTO_CMD_INT(verifyHeaders, verifyHeaders);
// Read in the same place as the disable switch below: either one non-zero makes
// CacheZippedContainerData leave the container's text as it is.
int PauseZippedDataCachingInSaveThreads;
AUTO_CMD_INT(PauseZippedDataCachingInSaveThreads, PauseZippedDataCachingInSaveThreads);
int DisableZippedDataCachingInSaveThreads;
AUTO_CMD_INT(DisableZippedDataCachingInSaveThreads, DisableZippedDataCachingInSaveThreads);
// clang-format on

namespace {

// Slot 0 is the total over all types, the others count one type each.
volatile LONG sUnloads[GLOBALTYPE_MAXTYPES + 1];
volatile LONG sDeletes[GLOBALTYPE_MAXTYPES + 1];

// A type outside the valid range is still counted in the total, so the total can exceed the sum of
// the types.
void count(volatile LONG *counters, int type)
{
	InterlockedIncrement(&counters[0]);
	if (type > 0 && type < GLOBALTYPE_MAXTYPES)
		InterlockedIncrement(&counters[type]);
}

// Spin lock on the container's busy counter: whoever raises it from 0 to 1 owns it. A second
// thread raises it to 2, takes its step back and yields. It is not recursive; a thread that
// already holds it would spin forever, hence the guardHeld argument of objUnpackContainerEx.
void takeGuard(Container *container)
{
	while (InterlockedIncrement((volatile LONG *)&container->busy) > 1) {
		InterlockedDecrement((volatile LONG *)&container->busy);
		Sleep(0);
	}
}

// Decrements instead of storing 0, because a waiter may be counted in at that moment; its own
// decrement would then take the counter to -1.
void releaseGuard(Container *container)
{
	InterlockedDecrement((volatile LONG *)&container->busy);
}

// Clears the sizes with the pointer, since fileZippedSize decides whether the text is inflated.
// headerDataSize is left alone.
void dropText(Container *container)
{
	if (container->fileData)
		memTrackFree(container->fileData, MEMTRACK_BLOCK_ORDINARY);
	container->fileData = NULL;
	container->fileSize = 0;
	container->fileZippedSize = 0;
}

// The result belongs to the caller and is freed with memTrackFree. A size of 0 still gets a block
// of one byte.
char *copyBytes(const void *bytes, uint32_t size)
{
	char *out = (char *)memTrackMalloc(size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (size)
		memcpy(out, bytes, size);
	return out;
}

ContainerStore *storeOf(const Container *container)
{
	return objFindContainerStore(container->containerType);
}

} // namespace

// Type 0 gives the total; a type out of range gives 0.
int objGetUnloadCount(int containerType)
{
	return (containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES) ? (int)sUnloads[containerType] : 0;
}

int objGetDispatchedDeleteCount(int containerType)
{
	return (containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES) ? (int)sDeletes[containerType] : 0;
}

// ---- Unpacking and unloading ----------------------------------------------------------------

static ContainerDiskReader sDiskReader;

// The reader is called from objUnpackContainerEx with the container's guard held, so it must not
// take that guard again.
void objSetContainerDiskReader(ContainerDiskReader reader) { sDiskReader = reader; }

bool objHasContainerDiskReader(void) { return sDiskReader != NULL; }

// Inflates the packed text if needed, skips the header part and parses the rest into *structOut,
// which is created when null. Callers that already hold the guard pass guardHeld. With checkOnly
// it just reports whether text is in memory, without reading from disk or parsing.
bool objUnpackContainerEx(ContainerSchema *schema, Container *container, void **structOut, bool keepText,
	bool checkOnly, bool guardHeld)
{
	if (!structOut) {
		assertmsg(0, "containerData");
		return false;
	}
	if (!container)
		return false;
	PERFINFO_AUTO_START("objUnpackContainerEx");
	if (!guardHeld)
		takeGuard(container);
	bool ok = false;
	char *scratch = NULL;
	// A container loaded as its header alone is read from disk first.
	if (!checkOnly && !container->fileData && !container->containerData && sDiskReader)
		sDiskReader(container);
	if (checkOnly) {
		ok = container->fileData != NULL;
	} else if (container->fileData && container->fileSize && schema) {
		const char *text = container->fileData;
		ok = true;
		if (container->fileZippedSize) {
			PERFINFO_AUTO_START("conLoadHogDecompress");
			scratch = (char *)memTrackMalloc(container->fileSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			// In: the room in scratch. Out: the bytes inflated, which must equal fileSize exactly
			// for the text to be used.
			unsigned int produced = container->fileSize;
			int rc = unzipDataEx(scratch, &produced, container->fileData, container->fileZippedSize, false);
			PERFINFO_AUTO_STOP();
			// -5: the text inflates to another size than fileSize.
			if (rc != 0 && rc != -5)
				log_printf(LOG_CONTAINER, "Can't decompress zipped container: %s[%d].",
					GlobalTypeToName((GlobalType)container->containerType), container->containerID);
			ok = rc == 0 && produced == container->fileSize;
			text = scratch;
		}
		// Something must follow the header. With headerDataSize 40 and fileSize 300 parsing starts
		// at byte 40; with 300 and 300 there is nothing to parse and the unpack fails.
		if (ok && container->headerDataSize >= container->fileSize)
			ok = false;
		if (ok) {
			if (!*structOut)
				*structOut = objSchemaCreateStruct(schema, "Creating container in objUnpackContainer", __FILE__, __LINE__);
			char name[128];
			quick_sprintf(name, sizeof(name), "%s[%d]", GlobalTypeToName((GlobalType)container->containerType),
				container->containerID);
			ok = *structOut && ParserReadTextWithFileName(text + container->headerDataSize, name,
								   schema->classParseTable, *structOut, 0x4000) == 1;
			// The extra data are derived from the whole struct, so they can be rebuilt only now
			// that it has been parsed.
			if (ok && container->header && (container->header->flags & CONTAINERHEADER_REBUILD_EXTRA_DATA))
				objRebuildHeaderExtraData(*structOut, &container->header, schema);
			// A text that did not parse stays: it is the container's only whole form.
			if (ok && !keepText)
				dropText(container);
			container->lastAccessTime = timeSecondsSince2000();
		}
	}
	if (scratch)
		memTrackFree(scratch, MEMTRACK_BLOCK_ORDINARY);
	if (!guardHeld)
		releaseGuard(container);
	PERFINFO_AUTO_STOP();
	return ok;
}

// Replaces the struct by its packed text, the reverse of objUnpackContainerEx. The text is written
// and packed before the struct is destroyed, because it becomes the container's only form in
// memory.
void objUnloadContainer(Container *container)
{
	if (!container || !container->containerData)
		return;
	PERFINFO_AUTO_START("objUnloadContainer");
	takeGuard(container);
	ContainerUpdate update = {};
	update.container = container;
	update.containerType = container->containerType;
	update.containerID = container->containerID;
	// Also renews headerData and headerDataSize, so the next unpack knows where the struct text
	// begins.
	objContainerToEstring_dbg(&update, __FILE__, __LINE__);
	// The terminating NUL is counted and packed too, so the text is a complete string once
	// inflated.
	uint32_t size = estrLength(&update.text) + 1;
	NewPigEntry entry = {};
	entry.fname = update.entryName;
	// The entry gets its own copy and serves only to obtain the checksum; update.text must survive
	// for zipDataEx below.
	entry.data = copyBytes(update.text, size);
	entry.size = size;
	entry.flags = 1; // the checksum only
	hogChecksumAndPackEntry(&entry);
	unsigned int zipped = 0;
	void *packed = zipDataEx(update.text, size, &zipped, ContainerRepackingCompressionLevel, false, 0);
	dropText(container);
	container->fileData = (char *)packed;
	container->fileSize = size;
	container->loadedFileSize = size;
	container->fileZippedSize = zipped;
	container->fileChecksum = entry.checksum[0];
	// The packing step may have set its own release function, which then has to be used.
	if (entry.data) {
		if (entry.free_callback)
			entry.free_callback(entry.data);
		else
			memTrackFree(entry.data, MEMTRACK_BLOCK_ORDINARY);
	}
	estrDestroy(&update.text);
	count(sUnloads, container->containerType);
	objSchemaDeInitStruct(container->schema, container->containerData);
	objSchemaDestroyStruct(container->schema, container->containerData, __FILE__, __LINE__);
	container->containerData = NULL;
	releaseGuard(container);
	PERFINFO_AUTO_STOP();
}

// ---- Updates --------------------------------------------------------------------------------

TSMP_DEFINE(ContainerUpdate);
static volatile int32_t sUpdatePoolOnce;

// The update comes zeroed from a thread-safe pool that the first caller creates. Setting
// savedUpdate marks a save as pending, which objModifyContainer checks before it changes the
// container. Release it with objFreeContainerUpdate.
ContainerUpdate *objCreateContainerUpdate(Container *container)
{
	if (onceGuardBegin(&sUpdatePoolOnce)) {
		TSMP_CREATE(ContainerUpdate, 1024);
		onceGuardEnd(&sUpdatePoolOnce);
	}
	ContainerUpdate *update = TSMP_ALLOC(ContainerUpdate);
	memset(update, 0, sizeof(*update));
	update->container = container;
	update->liveContainer = container;
	if (container) {
		update->containerType = container->containerType;
		update->containerID = container->containerID;
		container->savedUpdate = update;
	}
	return update;
}

void objFreeContainerUpdate(ContainerUpdate *update)
{
	if (!update)
		return;
	// Cleared only if it still names this update: a newer one may have taken its place and must
	// stay visible as pending.
	if (update->liveContainer && update->liveContainer->savedUpdate == update)
		update->liveContainer->savedUpdate = NULL;
	estrDestroy(&update->text);
	if (update->useEntry && update->entry.data) {
		if (update->entry.free_callback)
			update->entry.free_callback(update->entry.data);
		else
			memTrackFree(update->entry.data, MEMTRACK_BLOCK_ORDINARY);
	}
	TSMP_FREE(ContainerUpdate, update);
}

// Writes header and struct text into update->text and sets the entry name. The guard is not taken
// here, and the unpack is told that it is held, so the caller must hold it or be the container's
// sole user. Returns 0 when there is no struct to write, although the text may then contain a
// header.
int objContainerToEstring_dbg(ContainerUpdate *update, const char *file, int line)
{
	Container *c = update ? update->container : NULL;
	if (!c)
		return 0;
	PERFINFO_AUTO_START("objContainerToEstring");
	// Must come before headerDataSize is reset below, since the unpack uses the old value to skip
	// the old header.
	if (!c->containerData && c->fileData)
		objUnpackContainerEx(c->schema, c, &c->containerData, false, false, true);
	if (verifyHeaders && c->header && c->containerData)
		objVerifyContainerHeader(c);
	if (c->headerData)
		memTrackFree(c->headerData, MEMTRACK_BLOCK_ORDINARY);
	c->headerData = NULL;
	c->headerDataSize = 0;
	ContainerStore *store = storeOf(c);
	int useHeaders = store && (store->flags & OBJ_STORE_USE_HEADERS) ? 1 : 0;
	estrClear(&update->text);
	uint32_t headerSize = objWriteContainerHeader(&update->text, update->deleteTime, useHeaders, c->header);
	const char *ext = ".con";
	if (headerSize) {
		// The header, its NUL, then the struct text from headerDataSize on.
		estrConcatChar(&update->text, '\0', 1);
		// Relies on the text having been cleared, so the header lies at its start. A header of 39
		// bytes gives headerDataSize 40, counting its NUL, and the struct text follows at byte 40.
		c->headerData = copyBytes(update->text, headerSize + 1);
		c->headerDataSize = headerSize + 1;
		ext = ".co2";
	}
	quick_sprintf(update->entryName, sizeof(update->entryName), "%s/%d%s", GlobalTypeToName((GlobalType)c->containerType),
		c->containerID, ext);
	int result = 0;
	if (c->containerData && c->schema)
		result = ParserWriteText_dbg(&update->text, c->schema->classParseTable, c->containerData, 0x10000, 0, 0, 0, 0,
			NULL, file, line);
	PERFINFO_AUTO_STOP();
	return result;
}

// Fills the update's archive entry with a packed copy of its text. The entry's name points into
// the update, so the update must stay in place as long as the entry is used.
void objZipContainerData(ContainerUpdate *update, uint32_t timeStamp, void (*releaseCallback)(char *text))
{
	if (!update)
		return;
	PERFINFO_AUTO_START("objZipContainerData");
	NewPigEntry *e = &update->entry;
	memset(e, 0, sizeof(*e));
	e->fname = update->entryName;
	e->timestamp = timeStamp;
	e->size = estrLength(&update->text) + 1;
	e->data = copyBytes(update->text ? update->text : "", e->size);
	hogChecksumAndPackEntry(e);
	// Tells the freeing functions that the entry owns data.
	update->useEntry = 1;
	update->zippedSize = e->pack_size;
	update->checksum = e->checksum[0];
	if (releaseCallback) {
		// The old string goes to the callback, which becomes its owner, and the update keeps a
		// fresh copy. The callback gets null when there was no text.
		char *had = update->text;
		update->text = NULL;
		estrCopy2(&update->text, had ? had : "");
		releaseCallback(had);
	}
	PERFINFO_AUTO_STOP();
}

// Stores the bytes just packed for a save as the live container's text, so it need not be packed
// again. It needs an update that went through objZipContainerData and a store that keeps file
// data; otherwise nothing changes.
void CacheZippedContainerData(ContainerUpdate *update)
{
	if (!update || PauseZippedDataCachingInSaveThreads || DisableZippedDataCachingInSaveThreads || !update->useEntry ||
		!update->liveContainer)
		return;
	Container *c = update->liveContainer;
	ContainerStore *store = storeOf(c);
	if (!store || !(store->flags & OBJ_STORE_KEEP_FILE_DATA))
		return;
	PERFINFO_AUTO_START("CacheZippedContainerData");
	dropText(c);
	c->fileSize = update->entry.size;
	c->loadedFileSize = update->entry.size;
	c->fileZippedSize = update->entry.pack_size;
	c->fileChecksum = update->checksum;
	// A pack_size of 0 means stored unzipped. With size 5000 and pack_size 1200, 1200 bytes are
	// copied; with pack_size 0, all 5000.
	c->fileData = copyBytes(update->entry.data, update->entry.pack_size ? update->entry.pack_size : update->entry.size);
	PERFINFO_AUTO_STOP();
}

// ---- Dispatch ---------------------------------------------------------------------------------

namespace {
// Guards sQueue, which dispatching threads fill and objTakeDispatchedContainerUpdates empties.
std::mutex sQueueLock;
ContainerUpdate **sQueue;
ContainerUpdateSink sSink;
} // namespace

void objSetContainerUpdateSink(ContainerUpdateSink sink)
{
	sSink = sink;
}

// Detaches the whole list under the lock, so later dispatches start a new one. The caller owns the
// array and its updates, each to be released with objDestroyDispatchedContainerUpdate.
ContainerUpdate **objTakeDispatchedContainerUpdates(void)
{
	std::lock_guard<std::mutex> hold(sQueueLock);
	ContainerUpdate **taken = sQueue;
	sQueue = NULL;
	return taken;
}

void objDestroyDispatchedContainerUpdate(ContainerUpdate *update)
{
	if (!update)
		return;
	// For deletions and snapshots the update refers to the live container itself, which is not the
	// update's to destroy; otherwise it is a private copy.
	if (update->container && update->container != update->liveContainer)
		objDestroyContainer(update->container, __FILE__, __LINE__);
	estrDestroy(&update->text);
	if (update->useEntry && update->entry.data)
		memTrackFree(update->entry.data, MEMTRACK_BLOCK_ORDINARY);
	// Queued updates are plain blocks made by copyBytes, not pool records, so
	// objFreeContainerUpdate must not be used on them.
	memTrackFree(update, MEMTRACK_BLOCK_ORDINARY);
}

// Hands one save or deletion to the sink, or to the queue when no sink is set. False with a valid
// container means that the key could not be set to 0; the update is passed on even then.
bool objDispatchContainerUpdate(Container *container, HogFile *hog, bool deleted)
{
	if (!container)
		return false;
	ContainerUpdate update = {};
	bool live = gContainerSource.createSnapshot || deleted;
	// An ordinary save works on a copy, so changes made to the live container after this call do
	// not reach the pending write.
	update.container = live ? container : objCopyContainer(container, 1, "copy created in objDispatchContainerUpdate");
	update.liveContainer = container;
	update.deleted = deleted ? 1 : 0;
	update.hog = hog;
	// Whole seconds: a tick count of 12345 gives 12.
	update.queueTime = GetTickCount() / 1000;
	update.containerType = container->containerType;
	update.containerID = container->containerID;
	bool ok = true;
	if (deleted) {
		// From here on commit notifications and index updates pass the container over.
		container->flags |= CONTAINER_FLAG_DETACHED;
		if (gContainerSource.useHogs) {
			const char *typeName = GlobalTypeToName((GlobalType)container->containerType);
			verbose_printf("Marking Container %s[%d] for deletion.\n", typeName, container->containerID);
			ParseTable *table = container->schema ? container->schema->classParseTable : NULL;
			int keyColumn = table ? ParserGetTableKeyColumn(table) : -1;
			if (keyColumn < 0) {
				AssertOrAlert("OBJECTDB_HOG_DELETE_FAILED", __FILE__, __LINE__,
					"Could not find container key column for type %s", typeName);
				ok = false;
			} else {
				// The key is a field of the struct, so a packed container has to be unpacked
				// first. This takes the guard, so the caller must not hold it.
				if (!container->containerData) {
					ContainerStore *store = storeOf(container);
					objUnpackContainerEx(container->schema, container, &container->containerData,
						store && (store->flags & OBJ_STORE_KEEP_FILE_DATA), false, false);
				}
				int err = PARSERRESULT_SUCCESS;
				// A key of 0 in the written data is what the loader takes as a removed container.
				// update.containerID was copied beforehand and still names the real one.
				if (container->containerData)
					TokenStoreSetIntAuto(table, keyColumn, container->containerData, 0, 0, &err, NULL);
				if (container->header)
					container->header->containerId = 0;
				// Both tests are needed: err keeps its success value when there was no struct to
				// set the key in.
				if (!container->containerData || err != PARSERRESULT_SUCCESS) {
					AssertOrAlert("OBJECTDB_HOG_DELETE_FAILED", __FILE__, __LINE__,
						"Failed to set container key to 0, attempting to delete %s[%u]", typeName,
						container->containerID);
					ok = false;
				}
			}
		}
		count(sDeletes, container->containerType);
	}
	gContainerSource.needsRotate = 1;
	if (sSink) {
		// The update lives on this function's stack, so a sink that works later must copy it. The
		// copied container is not freed here and passes to the sink.
		sSink(&update);
		return ok;
	}
	// A bytewise copy, by which the queued record takes over the pointers.
	ContainerUpdate *queued = (ContainerUpdate *)copyBytes(&update, sizeof(update));
	{
		std::lock_guard<std::mutex> hold(sQueueLock);
		eaPush(&sQueue, queued);
	}
	return ok;
}

// With archives the write is only dispatched, and true does not mean that it is on disk. Without
// them the file is written before returning, as "<sourcePath>/<type>/<id>.con".
bool objWriteContainer(Container *container)
{
	if (!container || !gContainerSource.validSource)
		return false;
	if (gContainerSource.useHogs)
		return objDispatchContainerUpdate(container, NULL, false);
	if (!gContainerSource.sourcePath)
		return false;
	// Keeps the packed text beside the struct, since writing does not make it out of date.
	if (!container->containerData && container->fileData)
		objUnpackContainerEx(container->schema, container, &container->containerData, true, false, false);
	const char *typeName = GlobalTypeToName((GlobalType)container->containerType);
	char *path = NULL;
	estrPrintf(&path, "%s/%s/%d.con", gContainerSource.sourcePath, typeName, container->containerID);
	bool ok = container->containerData && container->schema &&
		ParserWriteTextFileEx(path, container->schema->classParseTable, container->containerData, 0, 0, 0, 0, 0, NULL,
			NULL, NULL) != 0;
	if (!ok)
		log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Write Data", typeName, container->containerID);
	estrDestroy(&path);
	return ok;
}

bool objQueueContainerToHog(Container *container, HogFile *hog)
{
	return objDispatchContainerUpdate(container, hog, false);
}

// ---- Struct destruction on the free thread ------------------------------------------------------

typedef struct QueuedDestroyContainerObjectData {
	// Used on the free thread, so the schema must still exist when the queued destruction runs.
	ContainerSchema *schema;
	void *structptr;
} QueuedDestroyContainerObjectData;

TSMP_DEFINE(QueuedDestroyContainerObjectData);
static volatile int32_t sDestroyPoolOnce;

// Runs on the free thread. The struct is deinitialised through its schema before its memory goes,
// as in objUnloadContainer, and the record returns to the pool last.
static void destroyContainerObject(void *pointer)
{
	QueuedDestroyContainerObjectData *d = (QueuedDestroyContainerObjectData *)pointer;
	objSchemaDeInitStruct(d->schema, d->structptr);
	objSchemaDestroyStruct(d->schema, d->structptr, __FILE__, __LINE__);
	TSMP_FREE(QueuedDestroyContainerObjectData, d);
}

// Ownership of the struct passes to the free thread and the call returns without waiting, so the
// caller must drop its pointer. A null struct is ignored.
void objQueueDestroyContainerStruct(ContainerSchema *schema, void *structptr)
{
	if (!structptr)
		return;
	if (onceGuardBegin(&sDestroyPoolOnce)) {
		TSMP_CREATE(QueuedDestroyContainerObjectData, 256);
		onceGuardEnd(&sDestroyPoolOnce);
	}
	QueuedDestroyContainerObjectData *d = TSMP_ALLOC(QueuedDestroyContainerObjectData);
	d->schema = schema;
	d->structptr = structptr;
	freeThreadQueue(d, destroyContainerObject, "DestroyContainerObject_CB", NULL);
}

// ---- Commands ---------------------------------------------------------------------------------

static void unpackOne(Container *container, void *userData)
{
	(void)userData;
	// The text is dropped once parsed. If it does not parse it stays, and the alert below is not
	// raised.
	if (!container->containerData && container->fileData)
		objUnpackContainerEx(container->schema, container, &container->containerData, false, false, false);
	if (!container->containerData && !container->fileData)
		AssertOrAlert("BadContainer", __FILE__, __LINE__, "Container with no file data or container data %s[%d]",
			GlobalTypeToName((GlobalType)container->containerType), container->containerID);
}

// Unpacks the containers of one type in memory; a name that gives GLOBALTYPE_NONE does nothing.
AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void objUnpackContainersOfType(const char *globalTypeName)
{
	GlobalType type = NameToGlobalType(globalTypeName);
	if (type != GLOBALTYPE_NONE)
		ForEachContainerOfTypeEx(type, unpackOne, NULL, NULL, 1, 0);
}
