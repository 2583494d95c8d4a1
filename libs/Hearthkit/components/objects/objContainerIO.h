// Object container database: the container source (where a database keeps
// its archives), its settings and its repository information.
//
// The archive names by role, container entry names, the binary container
// header, the repository information in archives and the old/ directory
// are in objContainerSource.h.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// The highest container id used of one type.
typedef struct ContainerRepositoryTypeInfo {
	GlobalType GlobalType; AST(KEY)
	int MaxContainerID;
} ContainerRepositoryTypeInfo;
AUTO_STRUCT;

// The repository information of a source ("ContainerInfo.info").
typedef struct ContainerRepositoryInfo {
	uint64_t LastSequenceNumber; // the last transaction in the data
	int LastTimeStamp;           // its time, seconds since 2000
	uint64_t CurrentSequenceNumber;
	int CurrentTimeStamp;
	int BaseContainerID;
	int MaxContainerID;
	ContainerRepositoryTypeInfo **RepositoryTypeInfo;
	AST_IGNORE_STRUCT(DeletedContainers)
} ContainerRepositoryInfo;
AUTO_STRUCT;

// The scripts of the merger and the offline backup.
typedef struct ContainerIOConfig {
	char MergerScript[1024];
	char OfflineBackupScript[1024];
} ContainerIOConfig;
AUTO_STRUCT;

// Where a container to restore was found: the archive's path, the entry
// name in it, and whether the archive is a snapshot (or its backup).
typedef struct ContainerRestoreState {
	char *hog_file;
	char *filename;
	uint8_t isSnap;
} ContainerRestoreState;
AUTO_STRUCT;

// The snapshots, snapshot backups and offline archives of a source.
typedef struct DatabaseFileList {
	char **files;
} DatabaseFileList;
AUTO_STRUCT;

typedef struct ContainerRefMapping {
	GlobalType type;
	uint32_t oldID;
	uint32_t newID;
} ContainerRefMapping;
AUTO_STRUCT;

#define CONTAINER_PATH_MAX 260

typedef struct ContainerSource {
	ContainerRepositoryInfo *sourceInfo;
	char *sourcePath; // base archive path, or a plain directory; null: no source set
	char incrementalPath[CONTAINER_PATH_MAX]; // the current incremental archive ("" for none)
	char offlinePath[CONTAINER_PATH_MAX];
	uint8_t thread_initialized;
	int incrementalMinutes; // 0: no incremental archives
	int incrementalHoursToKeep;
	// old/ pruning
	int snapshotMinutesToKeep; AST(DEFAULT(120))
	int snapshotHoursToKeep; AST(DEFAULT(24))
	int snapshotDaysToKeep; AST(DEFAULT(30))
	int offlineDaysToKeep; AST(DEFAULT(30))
	int pendingHoursToKeep; AST(DEFAULT(24))
	int journalHoursToKeep; AST(DEFAULT(720))
	int skipperiodiccontainersaves;
	int savecontainerflushperiod; AST(DEFAULT(60)) // seconds between save passes
	int savecontainernextflush;
	int nextRotateTime;
	int lastRotateTime;
	int scanSnapshotTime; // the newest snapshot found (seconds since 2000), 0 none
	uint64_t scanSnapshotSeq;
	uint8_t validSource;
	uint8_t useHogs;
	uint8_t ignoreContainerSource;
	uint8_t forceSnapshot;
	uint8_t createSnapshot;
	uint8_t generateLogReport;
	uint8_t strictMerge;
	uint8_t unloadOnHeaderCreate; AST(DEFAULT(1))
	char *dumpWebData;
	int hogUseDiskOrder; AST(DEFAULT(1)) // 0 scan order, 1 by archive and data offset, 2 data read before queueing
	int containerPreloadThresholdHours; AST(DEFAULT(4))
	int containerPlayedUnloadThresholdHours; AST(DEFAULT(5))
	int containerAccessUnloadThresholdHours; AST(DEFAULT(1))
	uint8_t enableStaleContainerCleanup; AST(DEFAULT(1))
	int forceUnpackThreshold;
	int loadThreads;
	int dumpload;
	GlobalType dumpContainerType;
	int purgeHogOnFailedContainer;
	uint8_t needsRotate;
	uint8_t rotateQueued;
	// Not in the table:
	struct HogFile *sourceHog;      AST(NO_AST) // used when there are no incrementals
	struct HogFile *incrementalHog; AST(NO_AST)
	struct HogFile *offlineHog;     AST(NO_AST)
	CRITICAL_SECTION hog_access;    AST(NO_AST) // every use of the archives and of sourceInfo
} ContainerSource;
AUTO_STRUCT;

extern ContainerSource gContainerSource;
// The archive layer's compression level on database servers (default 5).
extern int ContainerCompressionLevel;
// The compression level applied to the archive layer at start-up, or -1
// (not a database server).
extern int gContainerCompressionLevelApplied;

// Start-up step 4: the table's defaults and the keep values, and the lock
// hog_access.
void objContainerSourceSetDefaults(void);
// Sets sourcePath (a copy; null clears it).
void objSetContainerSourcePath(const char *path);
// hog_access (made by the start-up defaults, or on first use).
void objEnterHogAccess(void);
void objLeaveHogAccess(void);

// Options.
extern int ContainerRepackingCompressionLevel; // 3: repacked and unloaded containers
extern uint8_t DbLoadTimeReport;
extern int PruneDeleted;                       // 1: the merger prunes deleted containers from the snapshot
extern uint8_t SkipOfflineHoggReopenForReplay; // 0
// Start-up step 4: the save period, and the compression level on database
// servers.
void objContainerSourceSetServerDefaults(void);

#ifdef __cplusplus
}
#endif
