// CSV export of many structs of one field table: each struct is flattened
// into (path, value) pairs; the first rows decide which paths become
// columns (constant ones are dropped unless included) and what they are
// called; then the header and every row are written.
//
// A row: the values in column order separated by ", ", a missing or empty
// value written as one space, a value holding a line feed, carriage
// return, double quote or comma enclosed in double quotes (inner quotes
// doubled), "\n" at the end. The header: the column names the same way.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"

struct NameValuePair;
struct FileWrapper;
struct StashTableImp;

// One flattened struct.
typedef struct ParserWriteCSVSession_SingleStruct {
	struct NameValuePair **Fields; AST(NO_INDEX)
} ParserWriteCSVSession_SingleStruct;
AUTO_STRUCT AST(HEADER("textparserUtils"));

typedef struct ParserWriteCSVSession_Column {
	char *ColumnXPath;     // the path the column holds
	char *ColumnName;      // its header name
	int Index;             // its position
	int Count;             // in how many deciding rows the path occurred
	char *FirstValue;      // the first value seen
	uint8_t MultipleValues; // 1 once a different value was seen
} ParserWriteCSVSession_Column;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// A column while it is being named.
typedef struct TempColumn {
	ParserWriteCSVSession_Column *column; AST(NO_AST) // not owned
	char **Words;
} TempColumn;
AUTO_STRUCT AST(HEADER("textparserUtils"));

typedef struct ParserWriteCSVSession {
	struct FileWrapper *file;
	char **includePaths;                     // copies; kept as columns even when constant
	char **excludePaths;                     // copies; never columns
	int decidingRows;                        // rows that decide the columns
	ParseTable *table;
	ParserWriteCSVSession_SingleStruct **pending; // rows not yet written
	struct StashTableImp *columns;           // ColumnXPath -> column, once the header is written
	ParserWriteCSVSession_Column **columnList; // by Index
	int columnCount;
} ParserWriteCSVSession;

// Answers true to drop a pair; may rewrite *pathText (an EString).
typedef bool (*ParserNameValuePairFilter)(ParseTable *table, const void *structptr, int column, int index,
	char **pathText, const char *valueText, void *userData);

// Opens path for writing ("wbz", compressed, for a name ending in ".gz",
// else "wb"); null when it cannot be opened. The path lists are EArrays of
// texts (copied; null for none); decidingRows 0 means 512.
ParserWriteCSVSession *ParserWriteCSVSessionOpen(const char *path, ParseTable *table, char **includePaths,
	char **excludePaths, int decidingRows);
// Writes the row at once when the header exists; otherwise keeps it, and
// decides the columns and writes everything once decidingRows are kept.
// Paths that are not columns are lost.
void ParserWriteCSVSessionAdd(ParserWriteCSVSession *session, const void *structptr);
// Decides and writes what is still kept, closes the file and frees the
// session; null is ignored.
void ParserWriteCSVSessionClose(ParserWriteCSVSession *session);

// Appends a pair (path, value text) for every simple value of the struct
// tree that is not 0 and not empty; filter, when given, may rewrite the path
// and drops the pair when it answers true.
bool ParserStructToNameValuePairs(ParseTable *table, const void *structptr, struct NameValuePair ***pairsOut,
	ParserNameValuePairFilter filter, void *userData);
// The pairs of one struct with the export's own filter (the name of a
// name/value pair element is dropped, its value stands for the element).
ParserWriteCSVSession_SingleStruct *ParserStructToCSVPairs(ParserWriteCSVSession *session, const void *structptr);
