// Server-monitor pages of the expression functions: every function and
// every function table browsable as a resource dictionary ("ExprFuncs",
// "FunctionTables"), with the tables designers know by other names read
// from "server/ImportantFuncTables.txt" and its product variant.
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// One function as the "ExprFuncs" pages show it.
typedef struct ExpressionFuncForServerMonitor {
	const char *Name; AST(KEY POOL_STRING)
	char *Notes; AST(ESTRING FORMATSTRING("HTML_NOTENAME = 1"))
	char *ReturnType; AST(ESTRING)
	char *Tags; AST(ESTRING)
	const char **FuncTables; AST(POOL_STRING) // the tables that include it
	char **Args; AST(ESTRING)                 // "FLOAT fTime", ...
	char *Location; AST(ESTRING)
	const char *Comment; AST(POOL_STRING)
	const char *SourceFile; AST(POOL_STRING)
	int LineNum;
} ExpressionFuncForServerMonitor;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"Notes, ReturnType, Tags, Args, Location, Comment\""));

// Functions described elsewhere (another server), with the tables they name.
typedef struct ExpressionFuncForServerMonitorList {
	const char **FuncTableNames; AST(POOL_STRING)
	ExpressionFuncForServerMonitor **Funcs;
} ExpressionFuncForServerMonitorList;
AUTO_STRUCT;

// A function table (its code name) and the name designers know it by.
typedef struct ImportantFuncTable {
	char *CodeName;
	char *DesignerName;
} ImportantFuncTable;
AUTO_STRUCT;

// Reads the important tables once per process: "server/ImportantFuncTables.txt",
// then "server/ImportantFuncTables_<product>.txt" (a missing file is skipped).
void exprReadImportantFuncTables(void);
// Reads one file's text: lines (CR or LF) trimmed, empty ones and those
// starting with '/' dropped; every other line is "CodeName : DesignerName"
// (anything else asserts "Badly formatted line %s in ImportantFuncTables"
// and is skipped). Each pair is appended to the list and its designer name
// added to the table of that code name.
void exprParseImportantFuncTables(const char *text);
// The pairs read so far, in file order (an EArray).
ImportantFuncTable **exprImportantFuncTables(void);
// Adds the designer name to the table called codeName when the table
// exists and does not list it yet.
void exprFuncTableAddDesignerName(const char *codeName, const char *designerName);

// Command (access level 9): builds the pages once; later calls do nothing.
// Reads the important tables, registers "ExprFuncs" (one record per
// function) and "FunctionTables" (the registry of tables), links every
// table to its functions, sets the pages' header, then asks
// RequestAdditionalExprFuncs (expressionfunc.h) for functions described
// elsewhere; every record's location comes from
// GetLocationNameForExpressionFuncServerMonitoring.
void BeginExpressionServerMonitoring(void);
// The record of a function once monitoring has begun, else null.
ExpressionFuncForServerMonitor *exprMonitorFindFunc(const char *name);
// Merges functions described elsewhere: tables it names and no registry
// holds are created; a known function gains the new location (joined by
// "+") and the tables it lacks, a new one is stored as a copy; the tables
// gain the functions they now count. Nothing before monitoring began.
void exprMonitorReceiveAdditionalFuncs(ExpressionFuncForServerMonitorList *list);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The expression function ExprFuncTableIncludesExpr(table, function) that
// the pages' table links filter by: 1 when the table includes the function.
// (C++ linkage, as the generated function records declare it.)
int exprFuncTableIncludesExpr(const char *tableName, const char *funcName);
#endif
