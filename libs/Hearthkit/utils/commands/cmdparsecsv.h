// The CSV export of every registered command: one CommandForCSV record per
// command of the public, private and early lists, kept in the resource
// dictionary "CommandsForCSV" and written to
// "<local data directory>/Commands_<global type name>.csv". The field
// tables (parse_CommandForCSV, parse_CommandForCSVList) are in
// cmdparsecsv_h_ast.h.
#pragma once

#include <stdbool.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// One command as exported.
typedef struct CommandForCSV {
	char *Name;
	int AccessLevel;
	char *SourceFile;
	int LineNum;
	bool ExistsOnClient;
	bool ExistsOnServer;
	bool ChatAutoComplete;
	bool Hidden;
	bool Private;
	bool ExistsInCurrentProduct;
	bool CommandLineOnly;
	bool EarlyCommandLine;
	char *ProductString;
	char *Comment;
} CommandForCSV;
AUTO_STRUCT;

typedef struct CommandForCSVList {
	CommandForCSV **Commands;
} CommandForCSVList;
AUTO_STRUCT;

// Builds the records once (later calls do nothing): the public list's
// commands of the current product, then of other products, then the private
// and the early list likewise, each list by name. A name met again is filed
// as "<name>__NAMEOVERLAP_<n>" with the first n from 1 up that is new.
void MakeCommandsForCSV(void);
// Unless ExportCSVCommandFile_Special takes it over: MakeCommandsForCSV,
// writes the file, then ControllerScript_Succeeded.
void ExportCSVCommandFile(void);
// The file's path, "%s/Commands_%s.csv" (local data directory, the
// program's global type name), into buf; returns buf.
char *cmdCSVFileName(char *buf, int size);

#ifdef __cplusplus
}
#endif
