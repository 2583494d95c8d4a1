// Loading a replayable dump.
#include "objContainerDumpLoad.h"

#include <stdint.h>

#include "autorun.h"
#include "objContainerIO.h"
#include "objContainerSave.h"
#include "objContainerSource.h"
#include "objTransactionReplay.h"
#include "quickprintf.h"
#include "timing.h"

// Replays a dump through the ordinary log replay with the repository's sequence number set aside,
// then writes all containers out again. The result text sits in one static buffer, so the next
// call overwrites it.
static char sLoadDumpResult[1024];

// clang-format off
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug objectdb) ACMD_EXTERN_C;
// clang-format on
const char *objLoadDatabaseDump(const char *filename)
{
	const char *name = filename ? filename : "";
	if (!objIsPendingDump(name))
		printf_timed("%s does not appear to be an ObjectDB dump file.\n", name);
	ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
	uint64_t old = info ? info->LastSequenceNumber : 0;
	if (info)
		info->LastSequenceNumber = 0;
	int count = objReplayLogFile(name);
	// The record is fetched again instead of reusing info, so the number goes to whichever record
	// the source holds after the replay. With no record beforehand old is 0 and 1 is stored.
	if (gContainerSource.sourceInfo)
		gContainerSource.sourceInfo->LastSequenceNumber = old + 1;
	objSaveAllContainers();
	quick_sprintf(sLoadDumpResult, sizeof(sLoadDumpResult), "%u containers loaded from dump file: %s\n",
		(unsigned)count, name);
	return sLoadDumpResult;
}
