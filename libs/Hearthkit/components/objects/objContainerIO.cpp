// The container source (minimal: see objContainerIO.h).
#include "objContainerIO.h"

#include "GlobalTypes.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

ContainerSource gContainerSource;
int ContainerCompressionLevel = 5;
int gContainerCompressionLevelApplied = -1;

void objContainerSourceSetDefaults(void)
{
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
	s->journalHoursToKeep = 720;
}
AUTO_RUN_EARLY(objContainerSourceSetDefaults, 60);

void objContainerSourceSetServerDefaults(void)
{
	gContainerSource.savecontainerflushperiod = 60;
	GlobalType type = GetAppGlobalType();
	if (type == GLOBALTYPE_OBJECTDB || type == GLOBALTYPE_CLONEOBJECTDB || type == GLOBALTYPE_CLONEOFCLONE)
		gContainerCompressionLevelApplied = ContainerCompressionLevel;
}
AUTO_RUN_EARLY(objContainerSourceSetServerDefaults, 80);
