// Object container database: the container source (where a database keeps
// its archives) and its settings.
//
// Minimal: the source record with its defaults; opening, loading, saving
// and rotating a source come later behind these names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ContainerSource {
	char *sourcePath; // null: no source set
	uint8_t validSource;
	uint8_t useHogs;
	int incrementalMinutes;
	int incrementalHoursToKeep;
	// old/ pruning
	int snapshotMinutesToKeep;
	int snapshotHoursToKeep;
	int snapshotDaysToKeep;
	int offlineDaysToKeep;
	int pendingHoursToKeep;
	int journalHoursToKeep;
	int skipperiodiccontainersaves;
	int savecontainerflushperiod; // seconds between save passes
	int savecontainernextflush;
	int nextRotateTime;
	int lastRotateTime;
	uint8_t unloadOnHeaderCreate;
	int hogUseDiskOrder; // 0 scan order, 1 by archive and data offset, 2 data read before queueing
	int containerPreloadThresholdHours;
	int containerPlayedUnloadThresholdHours;
	int containerAccessUnloadThresholdHours;
	uint8_t enableStaleContainerCleanup;
} ContainerSource;

extern ContainerSource gContainerSource;
// The archive layer's compression level on database servers (default 5).
extern int ContainerCompressionLevel;
// The compression level applied to the archive layer at start-up, or -1
// (not a database server).
extern int gContainerCompressionLevelApplied;

// Start-up step 4: the table's defaults and the keep values.
void objContainerSourceSetDefaults(void);
// Start-up step 4: the save period, and the compression level on database
// servers.
void objContainerSourceSetServerDefaults(void);

#ifdef __cplusplus
}
#endif
