// Database dumps and the update report: every container as a replayable log
// of "dbUpdateContainer" transactions, the SQL insert text of one type, the
// SQL schema of one type, the web data file of player characters, and
// dbUpdateReport.txt, which measures the update transactions of the pending
// logs (rates, sizes, the largest updates). Everything runs on the owner
// thread over the containers in memory or the pending logs.
#pragma once

#include <stdint.h>

#include "autorun.h"

struct FileWrapper;
struct StringQueryList;

#ifdef __cplusplus
extern "C" {
#endif

// One collected update of the report: its position in the list, its
// non-empty lines (split at CR and LF) and its time stamp.
typedef struct LineCount {
	int index;
	int count;
	int time;
} LineCount;
AUTO_STRUCT AST(HEADER("objContainerIO"));

// Writes every container of types 0..150 as "dbUpdateContainer" records into
// a file named like a pending dump (the current incremental name of now
// with the extension "dump", "_1_" and "_inc_pending") in the directory of
// path (made when missing; a relative path is placed through the data
// directories). The result (a static buffer of 1024 characters) is the
// count message or the open failure.
const char *objDumpDatabase(const char *path);
// The SQL insert text of every container of the type into "<type>_dump.sql"
// in the directory of path; the result as above, or "Bad named type." /
// "Type had no schema.".
const char *objDumpDatabaseToSQL(const char *namedtype, const char *path);
// The SQL schema of the type into to_dir "\<type>.sql"; true when written.
bool dbDumpSchemaToSQL(const char *namedtype, const char *to_dir);
// "<path>.txt" with one "savedName:id:displayName" line per player
// character of level 6 and above; 0 without a source, else 1 when written.
int SaveWebDataToFile(const char *path);

// The update report. The list's CommandList holds the prefixes searched for;
// List and Times receive each matching transaction and its time stamp.
// Scans the pending logs of directory; returns the number of files read.
int objScanLogsForQueries(struct StringQueryList *list, const char *directory);
// Reads one log (lines as the log reader reads them, time stamps always
// parsed strictly; fileName names it in messages); returns the number of
// transactions collected.
int objCollectQueryLines(struct StringQueryList *list, struct FileWrapper *file, const char *fileName);
// Writes the report of the collected updates to out (the list's order
// changes: largest updates first).
void objPrintUpdateStats(struct StringQueryList *list, struct FileWrapper *out);
// Collects the updates of the pending logs beside sourcePath and writes
// "dbUpdateReport.txt" there.
void objWriteUpdateReport(void);

#ifdef __cplusplus
}
#endif
