// The container source record, its options and its lock.
#include "objContainerIO.h"

#include "GlobalTypes.h"
#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "threadutil.h"
#include "objContainerIO_h_ast.h"

// Holds the one process-wide record of where containers are stored, together with the options and
// the lock that go with it. Options are bound straight to the record's fields, and two functions
// registered for early start-up fill in defaults and the compression level for database servers.
// The lock lives inside the record and is created once, by whichever comes first: the defaults or
// the first entry.
AUTO_MEMBUDGET("GameSystems");

// As a global it starts zeroed: sourcePath is null, which means no source is set, and fields
// without a default stay 0.
ContainerSource gContainerSource;
// clang-format off
int ContainerCompressionLevel = 5;
AUTO_CMD_INT(ContainerCompressionLevel, ContainerCompressionLevel) ACMD_COMMENT("Compression level for piglib.\nTODO: Make this a parameter to the ContainerStore external interface in objContainerIO.\n");
int ContainerRepackingCompressionLevel = 3;
AUTO_CMD_INT(ContainerRepackingCompressionLevel, ContainerRepackingCompressionLevel) ACMD_COMMENT("Compression level for repacking/unloading.\nTODO: Make this a parameter to the ContainerStore external interface in objContainerIO.\n");
uint8_t DbLoadTimeReport;
AUTO_CMD_INT(DbLoadTimeReport, DbLoadTimeReport) ACMD_COMMENT("Print a DB load time report.\n");
// The option name differs from the field it sets: OldSnapshotMinutes writes snapshotMinutesToKeep,
// and the next lines follow the same pattern.
AUTO_CMD_INT(gContainerSource.snapshotMinutesToKeep, OldSnapshotMinutes);
AUTO_CMD_INT(gContainerSource.snapshotHoursToKeep, OldSnapshotHours);
AUTO_CMD_INT(gContainerSource.snapshotDaysToKeep, OldSnapshotDays);
AUTO_CMD_INT(gContainerSource.offlineDaysToKeep, OldOfflineDays);
AUTO_CMD_INT(gContainerSource.pendingHoursToKeep, OldPendingHours);
AUTO_CMD_INT(gContainerSource.journalHoursToKeep, OldJournalHours);
AUTO_CMD_INT(gContainerSource.unloadOnHeaderCreate, UnloadOnHeaderCreate);
AUTO_CMD_INT(gContainerSource.purgeHogOnFailedContainer, PurgeHogOnFailedContainer);
AUTO_CMD_INT(gContainerSource.containerPreloadThresholdHours, ContainerPreloadThresholdHours);
AUTO_CMD_INT(gContainerSource.containerPlayedUnloadThresholdHours, ContainerPlayedUnloadThresholdHours);
AUTO_CMD_INT(gContainerSource.containerAccessUnloadThresholdHours, ContainerAccessUnloadThresholdHours);
AUTO_CMD_INT(gContainerSource.enableStaleContainerCleanup, EnableStaleContainerCleanup);
AUTO_CMD_INT(gContainerSource.hogUseDiskOrder, UseDiskOrder);
AUTO_CMD_INT(gContainerSource.strictMerge, StrictMerge) ACMD_COMMENT("AUTO_CMD_INT(gContainerSource.hogMerge,HogMerge) ACMD_COMMANDLINE;\n");
AUTO_CMD_INT(gContainerSource.generateLogReport, GenerateLogReport) ACMD_COMMENT("AUTO_CMD_INT(gContainerSource.hogMerge,HogMerge) ACMD_COMMANDLINE;\n");
int PruneDeleted = 1;
AUTO_CMD_INT(PruneDeleted, PruneDeleted);
uint8_t SkipOfflineHoggReopenForReplay;
AUTO_CMD_INT(SkipOfflineHoggReopenForReplay, SkipOfflineHoggReopenForReplay);
// clang-format on
int gContainerCompressionLevelApplied = -1;

// Created (7): the per-type records are indexed by their global type.
static int containerRepositoryInfoFixup(ContainerRepositoryInfo *info, int eventType, void *extra)
{
	(void)extra;
	if (info && eventType == 7)
		eaIndexedEnable(&info->RepositoryTypeInfo, parse_ContainerRepositoryTypeInfo);
	return 1;
}
AUTO_FIXUPFUNC(containerRepositoryInfoFixup, ContainerRepositoryInfo);

static volatile int32_t sHogAccessOnce;

// Runs on each entry to the lock, so the once guard is what keeps InitializeCriticalSection from
// being applied again to a section that a thread may already hold.
static void initHogAccess(void)
{
	if (onceGuardBegin(&sHogAccessOnce)) {
		InitializeCriticalSection(&gContainerSource.hog_access);
		onceGuardEnd(&sHogAccessOnce);
	}
}

// The record owns its copy of the path. The old string is freed here, so a pointer taken from
// sourcePath earlier ends with this call.
void objSetContainerSourcePath(const char *path)
{
	if (gContainerSource.sourcePath)
		hkFree(gContainerSource.sourcePath);
	gContainerSource.sourcePath = path ? strdup(path) : NULL;
}

void objEnterHogAccess(void)
{
	initHogAccess();
	EnterCriticalSection(&gContainerSource.hog_access);
}

// Does not create the lock, so it must follow objEnterHogAccess on the same thread. A critical
// section counts nested entries, and each needs its own leave.
void objLeaveHogAccess(void)
{
	LeaveCriticalSection(&gContainerSource.hog_access);
}

void objContainerSourceSetDefaults(void)
{
	initHogAccess();
	ContainerSource *s = &gContainerSource;
	s->unloadOnHeaderCreate = 1;
	s->containerPreloadThresholdHours = 4;
	s->containerPlayedUnloadThresholdHours = 5;
	s->containerAccessUnloadThresholdHours = 1;
	s->enableStaleContainerCleanup = 1;
	s->hogUseDiskOrder = 1;
	s->snapshotMinutesToKeep = 120;
	s->snapshotHoursToKeep = 24;
	s->snapshotDaysToKeep = 30;
	s->offlineDaysToKeep = 30;
	s->pendingHoursToKeep = 24;
	// 720 hours are 30 days, the same span as the snapshot and offline settings above, which count
	// in days.
	s->journalHoursToKeep = 720;
}
AUTO_RUN_EARLY(objContainerSourceSetDefaults, 60);

void objContainerSourceSetServerDefaults(void)
{
	gContainerSource.savecontainerflushperiod = 60;
	GlobalType type = GetAppGlobalType();
	// The level is copied at this moment, so a later change of ContainerCompressionLevel does not
	// reach the applied value by itself. Other server types keep -1.
	if (type == GLOBALTYPE_OBJECTDB || type == GLOBALTYPE_CLONEOBJECTDB || type == GLOBALTYPE_CLONEOFCLONE)
		gContainerCompressionLevelApplied = ContainerCompressionLevel;
}
AUTO_RUN_EARLY(objContainerSourceSetServerDefaults, 80);
