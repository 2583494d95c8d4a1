// Filtered object lists: the objects of a dictionary that pass a filter
// expression, one record per match holding copies of chosen columns (a
// hybrid object), sorted and paged, with a private copy of the list's field
// table whose Objects column describes the records, so the struct writers
// print the list like any other struct.
#pragma once

#include <stdbool.h>

#include "autorun.h"

struct ParseTable;

// The placeholder element of Objects; every list replaces it in its own
// table copy.
typedef struct fakeObject {
	int x;
} fakeObject;
AUTO_STRUCT;

// The link column of a record.
typedef struct ObjectWithLink {
	char *Link; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_LINKOVERRIDE = 1 , HTML_LINKOVERRIDE_SUFFIX = \".Struct\""))
} ObjectWithLink;
AUTO_STRUCT;

typedef struct FilteredListReturn {
	char *Title; AST(ESTRING)
	int offset; AST(FORMATSTRING("HTML_SVR_PARAM = 1")) // as asked, before clamping
	int limit; AST(FORMATSTRING("HTML_SVR_PARAM = 1"))
	int more; AST(FORMATSTRING("HTML_SVR_PARAM = 1")) // matches beyond the page
	int count; AST(FORMATSTRING("HTML_SVR_PARAM = 1")) // records on the page
	fakeObject **Objects; AST(FORMATSTRING("TEST_FILTER = \"svr\""))
} FilteredListReturn;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// Owned by the caller until filteredListDestroy.
typedef struct FilteredListResult {
	FilteredListReturn *list;
	struct ParseTable *table; // the list's table copy; its Objects row describes the records
	int bHybrid;              // the records belong to the list
} FilteredListResult;

// Starts an iteration, its state in *iterator.
typedef void (*FilteredListBeginFn)(void *iterData, void **iterator);
// The next object (its key written into *key, an EString), null at the end.
typedef void *(*FilteredListNextFn)(void *iterData, void **iterator, char **key);
// Ends the iteration; called also when next has already ended it (the slot
// is then null).
typedef void (*FilteredListEndFn)(void *iterData, void **iterator, char **key);

// columns: EArray of object-path texts (".Name"; "(.Level)" also names the
// sort column); empty: the table's key column. linkFormat takes the key
// twice (null or empty: no link column). outKeys (EArray, may be null) gets
// a copy of every matching key in iteration order. limit and offset: 0 is
// none. bServerMonitorFixup: matches are fixed up (kind 9, children first)
// before their record is made. Null when the object table cannot be a
// source.
FilteredListResult *filteredListCreate(const char *title, const char *filterText, char **columns,
	struct ParseTable *objectTable, FilteredListBeginFn beginFn, FilteredListNextFn nextFn, FilteredListEndFn endFn,
	void *iterData, const char *linkFormat, char ***outKeys, int limit, int offset, bool bServerMonitorFixup);
void filteredListDestroy(FilteredListResult *result);

// Iteration over the Resource Dictionary named by iterData.
void filteredListResDictBegin(void *iterData, void **iterator);
void *filteredListResDictNext(void *iterData, void **iterator, char **key);
void filteredListResDictEnd(void *iterData, void **iterator, char **key);

#ifdef __cplusplus
}
#endif
