// Reports over the loaded messages: the memory report of the "Message"
// dictionary, word counts, sound tags in message texts, and listings of
// resource references. They read the dictionary and change nothing.
#pragma once

#include <stdbool.h>

#include "ResourceInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// One row of a report.
typedef struct MessageCountSize {
	const char *Label; AST(POOL_STRING)
	int Count;
	int Size;
} MessageCountSize;
AUTO_STRUCT;

typedef struct MessageReference {
	char *Type;
	char *Location;
	int Count;
} MessageReference;
AUTO_STRUCT;

// The command: the totals of keys, defaults, file names and scopes, then the
// keys by file group and by key part (parts met more than once), largest
// first, on the console.
void DumpMessageMemory(void);
// Words of the DefaultString of every message whose file lies under pchDir
// (any case, '\' read as '/').
int msgDirectoryWordCount(const char *pchDir);
// Runs of characters other than blank, tab, line feed and carriage return.
int msgWordCount(const char *text);

// Appends the sound names of text's "<sound name>" tags to *names (pooled);
// a malformed tag is reported with the file name. True when one was found.
bool msgFindSoundTags(const char *fileName, const char *text, const char ***names);
// Over every message: *messages counts them, *withSound those with a sound
// tag, whose names go to *names. *reportName is "Messages".
void msgCountSoundTags(const char **reportName, const char ***names, int *messages, int *withSound);

// The console listings of a reference list: per dictionary
// "Count: %5d Type: %s\n"; per reference "Type: %-20s Name: %-20s Location: %s\n"
// ("???" without resource information).
void msgPrintReferenceCounts(ResourceReference **refs);
void msgPrintReferences(ResourceReference **refs);

#ifdef __cplusplus
}
#endif
