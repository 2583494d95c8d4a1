// Container loading: load requests (one per container entry or file), their
// reading on a worker and their finishing into the stores, the load
// statistics, plain-directory databases, temporary and imported containers,
// and the snapshot and orphan scan of a source directory.
//
// Each archive load reads its requests on a set of load workers
// ("ObjectLoadThread") and finishes them on the calling thread, which owns
// the stores. The disk-loading table keeps where each container lies in the
// disk-loading archive, so packed containers can be read on demand.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"
#include "hogg.h"

struct Container;
struct MultiWorkerThread;
struct MergerThreadState;
struct FileMove;

#ifdef __cplusplus
extern "C" {
#endif

// MergerLoadRequest.flags
#define LOADREQ_OVERWRITE 0x1
#define LOADREQ_FROM_SNAPSHOT 0x2
#define LOADREQ_DELETE_MARKER 0x4
#define LOADREQ_USE_HEADERS 0x8
#define LOADREQ_KEEP_FILE_DATA 0x10
#define LOADREQ_INDEX_ON_ADD 0x20
#define LOADREQ_HEADER_ONLY 0x40
#define LOADREQ_REMOVED 0x200
#define LOADREQ_FAILED 0x800
#define LOADREQ_HEADER_BUILT 0x1000

#define HOG_INVALID_INDEX (-1)

// One container entry (or file) to load (zeroed at creation).
typedef struct MergerLoadRequest {
	GlobalType containerType;
	uint32_t containerID;
	uint32_t deleteTime;
	uint64_t sequence;
	struct HogFile *the_hog;
	int hog_index;
	uint64_t offset;
	char *entryName; // plain files
	char *data;      // as read (packed text, or the file)
	uint32_t fileSize;
	uint32_t packedSize; // 0: stored unzipped
	uint32_t timeStamp;  // the entry's, seconds since 1970
	uint32_t flags;
	struct Container *container;
	volatile uint32_t *completed;
	// Set when queued to the load workers.
	struct MergerThreadState *threadState;
	struct MultiWorkerThread *threads;
	uint64_t loadMicros; // time spent reading it on a worker
} MergerLoadRequest;

// Per type (0: all): successes, invalid, removed, unpacked at load.
typedef struct ContainerLoadStats {
	int successes;
	int invalid;
	int removed;
	int unpacked;
} ContainerLoadStats;
ContainerLoadStats objGetLoadStats(int containerType);

// Settable.
extern int DealWithDeleteMarkersOnLoad; // 1
extern int DiskLoadingMode;             // 0: read packed containers from the disk-loading archive on demand
extern uint8_t UseCrazyBigDefaultContainerStoreSize; // 0
extern uint8_t DumpDCCContainers;       // 1
extern uint8_t DumpNormalContainers;    // 1

MergerLoadRequest *objCreateLoadRequest(void);
void objFreeLoadRequest(MergerLoadRequest *request);
// Reads the request's data (archive entry, or the whole file for plain
// files); false with the message in the CONTAINER log.
bool objLoadContainerData(MergerLoadRequest *request);
// Reads one request into a new container (worker side): failures set
// LOADREQ_FAILED, a key of 0 sets LOADREQ_REMOVED.
void objLoadContainer(MergerLoadRequest *request);
// Puts the loaded container in its store (main thread), or counts and
// destroys it; the completed counter is incremented.
void objProcessFinishedLoadRequest(MergerLoadRequest *request);

// The dump callback: called with each loaded container and its entry's
// time stamp instead of adding it to a store (null: none).
typedef void (*ContainerDumpCallback)(struct Container *container, uint32_t timeStamp);
void objSetDumpCallback(ContainerDumpCallback callback);

// Plain databases: "ContainerInfo.info" and "<type>/<id>.con" files under
// the directory of sourcePath.
void objLoadNonHoggedDatabase(bool quiet);
// One file of a plain database (a folder-scan callback: directories and
// ".bak" files are passed over). True when it was a container file.
bool objLoadNonHoggedContainerFile(const char *directory, const char *relativePath);

// Scan of a source directory: a valid snapshot becomes *candidate (the
// previous one moves to old/); an orphaned current archive is renamed to
// its bad-stop name.
void objFindSnapshotAndOrphans(const char *path, char **candidate);

// A detached container read from an archive entry, or null.
struct Container *objLoadTemporaryContainer(GlobalType containerType, uint32_t id, struct HogFile *hog, int index,
	bool loadSchema);
// Adds the container of a "<name>.<Type>.con" file as a new container;
// false with the message in *errorText (may be null).
bool objImportContainer(const char *path, uint32_t *idOut, GlobalType *typeOut, char **errorText);

// A pending transaction log found at start-up (replayed after the load).
typedef struct IncrementalLogRef {
	uint64_t sequence; AST(NAME(sequenceNum)) // its first 20 bytes as a decimal number
	int64_t fileTime;  AST(NAME(time_write))  // seconds since 1970
	char *path;        AST(NAME(filename) ESTRING)
} IncrementalLogRef;
AUTO_STRUCT AST(HEADER("objContainerIO"));

// One top-level load: counts over every archive loaded.
typedef struct ContainerLoadState {
	int incrementalsLoaded;
	uint64_t expected;
	uint64_t loaded;
	IncrementalLogRef **logs;
	struct FileMove **moves; // carried out at the end of the start-up load
	GlobalType typeFilter;   // 0: all types
} ContainerLoadState;
void objFreeLoadStateLogs(ContainerLoadState *state);

// The requests of one archive.
typedef struct MergerThreadState {
	MergerLoadRequest **requests;
	int queued;
	volatile uint32_t completed;
	uint64_t maxSequence; // entries with a higher version are ignored
	GlobalType typeFilter;
	bool deleteMarkersAsRequests;
	bool diskLoadingTable;             // entries are recorded in the disk-loading table
	struct MultiWorkerThread *threads; // the load workers (null: requests load as queued)
	uint32_t lastProgressMs;           // of the last "queued" line
	uint32_t lastPumpProgressMs;       // of the last "loaded" line
	uint32_t nextProgressCount;
	uint32_t completedAtProgress;
	// Per type: microseconds the workers spent reading its containers
	// (printed by the load time report).
	uint64_t *typeValues;
} MergerThreadState;

// Workers of a load: loadThreads, else the real processors minus 1 (minus
// 2 in the snapshot maker), at least 1.
int objLoadThreadCount(int processors);
// Starts the workers of the thread state (input and output queues of
// queueSize; workers + 1 outputs with a dump callback).
void objCreateLoadThreads(MergerThreadState *ts, int queueSize);
void objDestroyLoadThreads(MergerThreadState *ts);
// Queues the request to the workers (overwrite sets LOADREQ_OVERWRITE);
// with hogUseDiskOrder 2 its data are read first.
void ContainerHogLoadAndOverwrite(MergerLoadRequest *request, MergerThreadState *ts, bool overwrite);
// Finishes what the workers have read (single step: at least one); true
// while requests remain.
bool objPumpThreadState(MergerThreadState *ts, bool singleStep);
// Stops the workers and frees the requests, the values and the record.
void objFreeThreadState(MergerThreadState *ts);

// Scans one archive entry into a request of the thread state (a hog-scan
// callback; user data: the MergerThreadState).
bool objScanHogEntry(struct HogFile *hog, int index, const char *name, void *userData);
// Merge order: type, id ascending, sequence descending, deletion markers
// first on equal sequences (qsort over request pointers).
int objCompareLoadRequests(const void *a, const void *b);

// One archive being loaded.
typedef struct ContainerHogLoad {
	struct HogFile *hog;
	int mode; // 0 with repository information, 1 without (offline archives)
	bool diskLoading;
	ContainerLoadState *state;
	int invalidAtStart; // invalid container copies when the load began
	int failedAtStart;  // failed requests when the load began
	char *path;         // EString
	bool pendingIncremental;
	bool loadingStarted;
	bool skipped;
	bool moveToOld; // a skipped archive older than what is kept
	MergerThreadState *threadState;
} ContainerHogLoad;

// Opens the archive, checks its repository information, scans its entries
// and queues them to the load workers; the record (hog_access held until
// objFinishHogLoad), or null when the archive could not be loaded.
ContainerHogLoad *ContainerHogLoadAllContainersStart(const char *path, ContainerLoadState *state, bool diskLoading,
	int mode);
// False when the load has not started or nothing remains.
bool objPumpLoadResults(ContainerHogLoad *load, bool singleStep);
// Pumps to completion, stops the workers, counts and reports, closes the
// archive and frees the record; false when the archive was skipped.
bool objFinishHogLoad(ContainerHogLoad *load);
bool objLoadHogFileEx(ContainerLoadState *state, const char *path, bool diskLoading, int mode);
// One archive from start to finish with a fresh state filtered to type.
bool objLoadHogWithTypeFilter(const char *path, GlobalType type);
bool objLoadOfflineHogWithTypeFilter(const char *path, GlobalType type);

// ---- Disk loading ----------------------------------------------------------------------------
// Where a container lies in the disk-loading archive.
typedef struct DiskLoadingLocation {
	int hogIndex;
	uint32_t fileSize;   // unpacked
	uint32_t packedSize; // 0: stored unzipped
	uint64_t offset;
} DiskLoadingLocation;
// The archive read on demand; with scan its entries fill the table.
void objSetDiskLoadingHog(struct HogFile *hog, bool scan);
struct HogFile *objGetDiskLoadingHog(void);
void objClearDiskLoadingTable(void);
// False when (type, id) is there already.
bool objAddToDiskLoadingTable(GlobalType type, uint32_t id, const DiskLoadingLocation *location);
void objRemoveFromDiskLoadingTable(GlobalType type, uint32_t id);
bool objFindInDiskLoadingTable(GlobalType type, uint32_t id, DiskLoadingLocation *out);
// Reads a container's packed text from the disk-loading archive into it
// (a header-only container); false when it is not in the table.
bool objLoadContainerFromDiskLoadingHog(struct Container *container);

// The snapshot of a merger run: opens it (kept in *snapshotHog, also when
// it has no repository information), makes its information the source's,
// and scans its entries into the thread state's requests (LOADREQ_FROM_SNAPSHOT;
// deletion markers take the snapshot's last sequence). False when it does not
// open or has no valid information.
bool objMergeIncrementalHogFileEx(const char *snapshotPath, struct HogFile **snapshotHog, MergerThreadState *ts,
	bool extraOpenFlag);

// A load stepped one container at a time (offline archives, mode 1), with
// an optional next archive started when the first is done.
typedef struct ContainerHogStepper {
	ContainerHogLoad *load;
	ContainerLoadState *loadState;
	char *nextPath; // EString; null or empty: none
	GlobalType typeFilter;
	bool nextStarted;
	struct Container *kept; // a detached copy of the last container handed out
	uint32_t keptTime;
} ContainerHogStepper;
// Starts the first archive with objKeepOfflineContainer as the dump
// callback; false when it does not start.
bool objStartContainerHogStepper(ContainerHogStepper *stepper, const char *path, const char *nextPath,
	GlobalType typeFilter);
// The next container (the stepper's, valid until the next call) and its
// entry's time stamp, or null at the end.
struct Container *objNextOfflineContainer(ContainerHogStepper *stepper, uint32_t *timeStamp);
// Finishes the running load and frees what the stepper holds.
void objStopContainerHogStepper(ContainerHogStepper *stepper);
// The dump callback of a stepped load: keeps a detached copy.
void objKeepOfflineContainer(struct Container *container, uint32_t timeStamp);

// Loads one archive whole: mode 0 an archive with repository information
// (snapshot, incremental, whole source archive; an archive not newer than
// the source is skipped), mode 1 one without (offline archives: only
// unversioned entries). False when it could not be loaded or was skipped.
bool objLoadHogFile(ContainerLoadState *state, const char *path, int mode);
bool objLoadIncrementalHogFileEx(ContainerLoadState *state, const char *path, bool diskLoading);
bool objLoadOfflineHogFileEx(ContainerLoadState *state, const char *path);

// The start-up load of a source with archives: the newest valid snapshot,
// then every pending incremental archive; pending logs are recorded in the
// state (".lcg" renamed ".log" unless the snapshot maker), processed and
// bad-stop archives go to old/, and old/ is pruned. Static data (nothing
// found but "ContainerInfo.info") load as a plain database.
void objLoadIncrementalHogsEx(ContainerLoadState *state);
// The replay of the state's pending logs after the archives (the log
// replay installs it with its replay callback; null: none).
typedef int (*ContainerLogReplayCall)(ContainerLoadState *state, bool skip);
void objSetStartupLogReplay(ContainerLogReplayCall call);
void objLoadIncrementalHogs(void);
// Calls of the rotation module that the start-up load makes (the rotation
// installs them when a source is set; null members are passed over).
typedef struct ContainerStartupCalls {
	void (*forceFirstRotation)(void);
	int (*saveSnapshotHog)(bool wait);
	void (*stopSourceIO)(void); // wait for the hog IO thread, current archive to pending
} ContainerStartupCalls;
void objSetStartupCalls(const ContainerStartupCalls *calls);
// The snapshot maker's pause before it exits (null: Sleep).
void objSetSnapshotExitSleep(void (*sleepMs)(uint32_t ms));
// One file of the second scan, by its role.
void objLoadIncrementalHogsDirCallback(const char *directory, const char *name, ContainerLoadState *state);

// Without a valid source nothing happens; without archives the plain
// database is loaded; with them, when the source is loaded whole
// (ignoreContainerSource, or no incrementals and no snapshot maker), the
// source path is loaded as one archive.
void objLoadContainerSource(void);

#ifdef __cplusplus
}
#endif
