// The ".globObj." pages of the server monitor: the objects of a resource
// dictionary as a list of links or a filtered, paged list, one object (by
// key, or picked at random) and a field of it. Main thread only: the
// wrappers' tables get the shown object's table per request.
#pragma once

#include "autorun.h"
#include "httpxpathsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stands for the shown object's table until a request sets it.
typedef struct HttpGlobObjAny {
	int unused;
} HttpGlobObjAny;
AUTO_STRUCT;

typedef struct HttpGlobObjWrapper {
	char *Label; AST(ESTRING)
	HttpGlobObjAny *Struct; // the object (the caller's), under its own table
} HttpGlobObjWrapper;
AUTO_STRUCT;

typedef struct FilteredListWrapper {
	char *LinkToThisList; AST(ESTRING FORMATSTRING("HTML = 1"))
	char *ExtraLink; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
	HttpGlobObjAny *List; // the filtered list, under the list's own table
	const char *Comment; AST(POOL_STRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
	char *ExtraCommand; AST(ESTRING FORMATSTRING("command = 1"))
} FilteredListWrapper;
AUTO_STRUCT;

typedef struct GenericLinkForHttpXpath {
	char *Link; AST(ESTRING FORMATSTRING("HTML = 1"))
	char *Name; AST(ESTRING FORMATSTRING("HTML = 1"))
} GenericLinkForHttpXpath;
AUTO_STRUCT;

typedef struct GenericListOfLinksForHttpXpath {
	char ListName[256];
	int offset; AST(FORMATSTRING("HTML_SVR_PARAM = 1"))
	int limit; AST(FORMATSTRING("HTML_SVR_PARAM = 1"))
	int more; AST(FORMATSTRING("HTML_SVR_PARAM = 1"))
	int count; AST(FORMATSTRING("HTML_SVR_PARAM = 1"))
	GenericLinkForHttpXpath **Links; AST(FORMATSTRING("TEST_FILTER = \"svr\""))
	const char *Comment; AST(POOL_STRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
	char *ExtraCommand; AST(ESTRING FORMATSTRING("command = 1"))
	char *ExtraLink; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
} GenericListOfLinksForHttpXpath;
AUTO_STRUCT;

typedef struct DefaultFieldsForTable {
	char *TableName; AST(STRUCTPARAM KEY)
	char *DefaultFields; AST(STRUCTPARAM)
} DefaultFieldsForTable;
AUTO_STRUCT;

typedef struct DefaultFieldsList {
	DefaultFieldsForTable **DefaultFields; // one line per table
} DefaultFieldsList;
AUTO_STRUCT;

// rest: "<dictionary>" (the list), "<dictionary>[key]" (the object; an empty
// key picks one at random), "<dictionary>[key].Struct[.field]" (rendered
// directly). False when no such dictionary or the brackets do not close.
bool ProcessGlobObjXpath(const char *rest, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags);
// The field list of a table from "DefaultServerMonitoringFields.txt" in the
// server configuration folder (read once), or null.
const char *GetDefaultFieldsToShowForTable(const char *tableName);
// Appends the field paths of text ("Name, (Level)" gives ".Name", "(.Level)").
void ParseFieldsToShowList(char ***out, const char *text);
// A UGC project's short id as its decimal id (a buffer of this module), or
// null for any other dictionary or key.
const char *GetObjectKeyFromUGCShortId(const char *dictName, const char *key);
// Dictionaries with more objects are listed only with svrOverrideMaxDictSize
// "yes" (default 10000).
void SetMaxBrowsableDictionarySize(int value);

#ifdef __cplusplus
}
#endif
