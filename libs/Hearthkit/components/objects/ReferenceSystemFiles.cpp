// The reference system's files (see ReferenceSystemFiles.h).
#include "ReferenceSystemFiles.h"

#include <string.h>

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ReferenceSystem_h_ast.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "textparser.h"
#include "textparserread.h"


// The lists stay alive for the reference system between two reads.
static NamedStashTableSizeList sGeneralSizes, sServerTypeSizes;

// Releases what an earlier read left in the list and zeroes it before any parsing, so a null text
// ends as an empty list instead of keeping the old entries.
static void readSizeList(NamedStashTableSizeList *list, const char *text, const char *name)
{
	StructDeInitVoid(parse_NamedStashTableSizeList, list);
	memset(list, 0, sizeof(*list));
	if (text)
		ParserReadTextWithFileName(text, name, parse_NamedStashTableSizeList, list, 0);
}

static void readBoth(const char *generalText, const char *serverTypeText, const char *serverTypeName)
{
	// Nobody reads the old lists while they are replaced.
	RefSystem_SetStashTableSizeLists(NULL, NULL);
	readSizeList(&sGeneralSizes, generalText, "server/RefSysStashTableSizes.txt");
	readSizeList(&sServerTypeSizes, serverTypeText, serverTypeName);
	RefSystem_SetStashTableSizeLists(&sGeneralSizes, &sServerTypeSizes);
}

void RefSystem_ReadStashTableSizes(const char *generalText, const char *serverTypeText)
{
	// Errors in either text are reported under the general file's name, because the caller passes
	// no name for the server type's text.
	readBoth(generalText, serverTypeText, "server/RefSysStashTableSizes.txt");
}

void RefSystem_LoadStashTableSizes(void)
{
	char path[260];
	quick_sprintf(path, sizeof(path), "server/%s_RefSysStashTableSizes.txt", GlobalTypeToName(GetAppGlobalType()));
	char *general = (char *)fileAlloc("server/RefSysStashTableSizes.txt", NULL);
	char *serverType = (char *)fileAlloc(path, NULL);
	// The path built above serves twice: as the file to open and as the name that parse errors in
	// the server type's list are reported against.
	readBoth(general, serverType, path);
	// The texts are released only now because readBoth parses straight from them; a null one was
	// already read as an empty list.
	if (general)
		memTrackFree(general, MEMTRACK_BLOCK_ORDINARY);
	if (serverType)
		memTrackFree(serverType, MEMTRACK_BLOCK_ORDINARY);
}
