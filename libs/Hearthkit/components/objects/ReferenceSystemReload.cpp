// Reloading a reference dictionary's data file (see ReferenceSystemReload.h).
#include "ReferenceSystemReload.h"

#include "ReferenceSystem.h"
#include "errorlogs.h"
#include "fileutil.h"
#include "loadprint.h"
#include "textparserdictionary.h"

// Puts one changed data file back into its dictionary, ignoring calls without a file or
// dictionary; the wait comes before the parse so that a file still being written is not read, and
// the count includes the reloaded data.
void RefSystem_ReloadFileCB(const char *fileName, int when, const char *displayName, const char *dictionary)
{
	(void)when;
	if (!fileName || !dictionary)
		return;
	loadstart_printf("Reloading %s... ", displayName ? displayName : fileName);
	fileWaitForExclusiveAccess(fileName);
	errorLogLastRunFileReload(fileName);
	ParserReloadFileToDictionaryWithFlags(fileName, RefSystem_GetDictionaryNameFromNameOrHandle(dictionary), 0);
	loadend_printf("done. (%d total)", RefSystem_GetReferentCount(dictionary));
}
