// Server-monitor pages of field tables and enums: the xpath domains
// ".ParseTables" (every registered field table, or one table's columns with
// their type keywords, aliases, sub-struct types, enums and source comments)
// and ".StaticDefines" (every registered enum, or one enum's keys and
// values), with the source comments read from
// "autodoc/structComments/<header>.txt".
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "httpxpathsupport.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StaticDefine StaticDefine;

typedef struct SourceComments_Field {
	int FieldIndex; AST(KEY)
	char *FieldName;
	char *Comment; AST(ESTRING)
} SourceComments_Field;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct SourceComments_Struct {
	char *StructName; AST(KEY)
	SourceComments_Field **Fields;
} SourceComments_Struct;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct SourceComments_File {
	char *FileName;
	SourceComments_Struct **Structs;
} SourceComments_File;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct ParseTableNameAndLink {
	const char *Name; AST(POOL_STRING KEY)
	char *Link; AST(ESTRING FORMATSTRING("HTML = 1"))
} ParseTableNameAndLink;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct ParseTableList {
	ParseTableNameAndLink **ParseTables;
} ParseTableList;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct ParseTableFieldForServerMon {
	const char *FieldName; AST(POOL_STRING KEY)
	const char *Type; AST(POOL_STRING)
	const char **RedundantNames; AST(POOL_STRING)
	const char *StructTypeName; AST(POOL_STRING)
	const char *StaticDefineName; AST(POOL_STRING)
	char *SourceComment;
} ParseTableFieldForServerMon;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct ParseTableForServerMon {
	const char *TableName; AST(POOL_STRING)
	ParseTableFieldForServerMon **Fields;
} ParseTableForServerMon;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct StaticDefineNameAndLink {
	const char *Name; AST(POOL_STRING KEY)
	char *Link; AST(ESTRING FORMATSTRING("HTML = 1"))
} StaticDefineNameAndLink;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct StaticDefineListForServerMon {
	StaticDefineNameAndLink **StaticDefines;
} StaticDefineListForServerMon;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct StaticDefineEntryForServerMon {
	const char *FieldName; AST(POOL_STRING)
	int Value;
} StaticDefineEntryForServerMon;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

typedef struct StaticDefineForServerMon {
	const char *DefineName; AST(POOL_STRING)
	StaticDefineEntryForServerMon **Fields;
} StaticDefineForServerMon;
AUTO_STRUCT AST(HEADER("TextParserServerMon"));

// The description of a table or an enum; the caller destroys it
// (StructDestroy with parse_ParseTableForServerMon /
// parse_StaticDefineForServerMon).
ParseTableForServerMon *ParseTableForServerMonCreate(ParseTable *table);
StaticDefineForServerMon *StaticDefineForServerMonCreate(StaticDefine *list);

// The source comments of a header, loaded once and kept, or null (a missing
// or empty file is looked for again next time).
SourceComments_File *LoadSourceComments(const char *headerName);

// Reads the text of a comment file into file (its Structs appended).
void ParseSourceCommentsText(SourceComments_File *file, const char *text);

// The two xpath domain handlers (registered at start-up for ".ParseTables"
// and ".StaticDefines"); rest is the xpath after the domain.
bool ParseTablesXPathDomain(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);
bool StaticDefinesXPathDomain(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);

#ifdef __cplusplus
}
#endif

// Writes the documentation files under directory: LoadFilesCalls.txt (the
// recorded load calls), ParseTables/<name>.txt for every named field table and
// Enums/<name>.txt for every named enum, in their monitoring forms
// (a console command, so of C++ linkage).
void DumpAllAutoDocStuff(const char *directory);
