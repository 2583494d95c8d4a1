// Container packing and write dispatch: unpacking a container's text into
// its struct on demand, unloading the struct into zipped text, the text
// form written into archives (binary header, a NUL, the struct text), its
// compression and caching, and the ContainerUpdate records that saves and
// deletions hand to the archive writer.
//
// Dispatched updates go to the archive writer once it runs (the save side
// installs it as the update sink); before that they wait in a queue that
// objTakeDispatchedContainerUpdates empties.
#pragma once

#include <stdint.h>

#include "hogg.h"
#include "objContainerIO.h"

struct Container;
struct ContainerSchema;

#ifdef __cplusplus
extern "C" {
#endif

#define CONTAINER_UPDATE_NAME_MAX 260

// One save or deletion on its way to the archive writer (pool
// "ContainerUpdate", 1024 per chunk).
typedef struct ContainerUpdate {
	struct Container *container; // the one to serialise: the live container or a private copy
	char *text;                  // EString: the text form
	char entryName[CONTAINER_UPDATE_NAME_MAX];
	uint8_t deleted;
	uint32_t deleteTime;
	struct HogFile *hog; // null: the current incremental archive, else the source archive
	uint32_t queueTime;  // seconds on the processor's tick counter
	uint8_t useEntry;    // entry holds compressed data
	NewPigEntry entry;
	uint32_t zippedSize;
	uint32_t checksum;
	int containerType;
	uint32_t containerID;
	struct Container *liveContainer;
	uint8_t removed;       // the container was in the removed registry when queued
	uint8_t semaphoreUnit; // holds a unit of the save semaphore
} ContainerUpdate;

// Options.
extern int verifyHeaders;
extern int PauseZippedDataCachingInSaveThreads;
extern int DisableZippedDataCachingInSaveThreads;

// Makes the struct from the packed text into *structOut: false without
// text, for an inflate failure, a size that does not match or a parse
// failure (the struct the parser filled stays). keepText keeps the packed
// text; checkOnly only answers whether text exists; guardHeld: the caller
// holds the container's busy guard.
bool objUnpackContainerEx(struct ContainerSchema *schema, struct Container *container, void **structOut, bool keepText,
	bool checkOnly, bool guardHeld);
// Reads the packed text of a container that holds neither text nor struct
// (loaded as its header alone) from where it lies on disk; installed by the
// loader in disk-loading mode (null: none).
typedef bool (*ContainerDiskReader)(struct Container *container);
void objSetContainerDiskReader(ContainerDiskReader reader);
bool objHasContainerDiskReader(void);
// Packs the struct into zipped text (ContainerRepackingCompressionLevel) and
// frees the struct; nothing without a struct.
void objUnloadContainer(struct Container *container);
// Unloads per type and in total.
int objGetUnloadCount(int containerType);

// A pool record linked from the container's savedUpdate / returned.
ContainerUpdate *objCreateContainerUpdate(struct Container *container);
void objFreeContainerUpdate(ContainerUpdate *update);
// The update's text: binary header (in front when the container
// has a header or the update a delete time: ".co2", else ".con"), then the
// struct text; the entry name "<type>/<id><ext>". The struct writer's result.
int objContainerToEstring_dbg(ContainerUpdate *update, const char *file, int line);
#define objContainerToEstring(update) objContainerToEstring_dbg((update), __FILE__, __LINE__)
// Compresses the text into the update's archive entry (checksum too).
// With a release callback the update keeps a private copy of the text and
// the callback gets the text it had.
void objZipContainerData(ContainerUpdate *update, uint32_t timeStamp, void (*releaseCallback)(char *text));
// Keeps a copy of the compressed text in the live container when its store
// keeps file data and neither caching option is set.
void CacheZippedContainerData(ContainerUpdate *update);

// Builds an update and queues it: a copy of the container for a save (the
// live one in the snapshot maker or for a deletion). A deletion sets the
// key to 0 first; false when that cannot be done (the update is queued
// anyway).
bool objDispatchContainerUpdate(struct Container *container, struct HogFile *hog, bool deleted);
// Where dispatched updates go once the archive writer runs: the sink takes
// a copy of the update it is given. Null: the queue below.
typedef void (*ContainerUpdateSink)(ContainerUpdate *update);
void objSetContainerUpdateSink(ContainerUpdateSink sink);
// Dispatched updates in order (the caller owns them); the queue is emptied.
ContainerUpdate **objTakeDispatchedContainerUpdates(void);
// Frees an update with the container copy it owns.
void objDestroyDispatchedContainerUpdate(ContainerUpdate *update);
// Dispatched deletions per type and in total (type 0).
int objGetDispatchedDeleteCount(int containerType);

// False without a container or a valid source. With archives a save is
// dispatched; without, "<sourcePath>/<type>/<id>.con" is written.
bool objWriteContainer(struct Container *container);
// Dispatches a save into the given archive.
bool objQueueContainerToHog(struct Container *container, struct HogFile *hog);

// Hands the struct to the free thread, which destroys it through the schema.
void objQueueDestroyContainerStruct(struct ContainerSchema *schema, void *structptr);

#ifdef __cplusplus
}
#endif
