// Filtered object lists (see FilteredList.h).
#include "FilteredList.h"

#include <stdlib.h>
#include <string.h>

#define HK_MEMTRACK_CRT_NAMES
#include "memtrack.h"

#include "HybridObj.h"
#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserformat.h"
#include "FilteredList_h_ast.h"

AUTO_MEMBUDGET("EngineMisc");

// Header, start, six fields, end and terminator.
#define FILTEREDLIST_TABLE_ROWS 10

namespace {

// Process-wide; made by the first call (which must not race another).
ExprFuncTable *sFilteredListFuncs;

// Finds the row by its exact, case-sensitive name. The result is an index into the table rather
// than a count of fields, so the header and start rows are included in it.
int objectsColumn(ParseTable *table)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (!ParseTableRowIsHeader(table, i) && table[i].name && strcmp(table[i].name, "Objects") == 0)
			return i;
	return -1;
}

// Copies the generated table so that one list can point its Objects row at its own record table
// without changing parse_FilteredListReturn. The caller owns the copy and releases it with
// freeListTable.
ParseTable *copyListTable(void)
{
	ParseTable *copy = (ParseTable *)calloc(FILTEREDLIST_TABLE_ROWS, sizeof(ParseTable));
	memcpy(copy, parse_FilteredListReturn, FILTEREDLIST_TABLE_ROWS * sizeof(ParseTable));
	// After the memcpy both tables share the format string pointers. They are nulled first and set
	// again below, so that clearing the copy's strings later does not touch the shared table.
	for (int i = 0; i < FILTEREDLIST_TABLE_ROWS; i++)
		copy[i].formatString = NULL;
	copy[0].subtable = NULL; // the copy gets its own record when registered
	for (int i = 0; i < FILTEREDLIST_TABLE_ROWS; i++) {
		const char *text = ParseTableRowIsHeader(parse_FilteredListReturn, i)
			? NULL
			: GetTPIFormatString(&parse_FilteredListReturn[i]);
		if (text)
			SetTPIFormatString(&copy[i], text);
	}
	return copy;
}

// Format strings go first, then the registration of the table, then its memory, since the first
// two steps still read the rows. The record table behind the Objects row is not freed here.
void freeListTable(ParseTable *table)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (!ParseTableRowIsHeader(table, i) && TokenHasFormatString(&table[i]))
			ClearTPIFormatString(&table[i]);
	ParserClearTableInfo(table);
	free(table);
}

// The generated row that orders the records: the sort name (without its
// leading ".") among the row names, else the first requested column added,
// else none (-1: iteration order).
int chooseSortRow(ParseTable *records, const char *sortName, int firstColumnRow)
{
	if (!records)
		return -1;
	// The sort text is a path and the row holds a bare name, so ".Level" is compared as "Level",
	// ignoring case.
	if (sortName && sortName[0]) {
		const char *name = sortName[0] == '.' ? sortName + 1 : sortName;
		// Rows 0 and 1 are the header and the opening brace, so fields start at 2.
		for (int i = 2; !ParseTableRowIsTerminator(&records[i]); i++) {
			uint32_t code = TOK_GET_TYPE(records[i].type);
			if (code == TOK_START || code == TOK_END)
				continue;
			if (records[i].name && fast_stricmp(records[i].name, name) == 0)
				return i;
		}
	}
	return firstColumnRow;
}

} // namespace

// Row names are pooled without case and the first spelling wins. This
// file's tables register before the other "Count" columns of the library
// (byte order of the struct names), so "Count" is pooled first and those
// keep the case they always printed with; the list's own column then prints
// as "Count" too.
static void filteredListPoolCountCase(void)
{
	allocAddString_dbg("Count", 0, 0, 0, __FILE__, __LINE__);
}
AUTO_RUN_INTERNAL(filteredListPoolCountCase, 80);

// Builds the whole list in one call: it sets up the record layout, runs the filter over the
// iteration, makes a record for each match, then sorts, pages and counts them. The record layout
// must be complete before the first record is built, because each record is laid out by the table
// made from it. The caller owns the result and ends it with filteredListDestroy.
FilteredListResult *filteredListCreate(const char *title, const char *filterText, char **columns,
	ParseTable *objectTable, FilteredListBeginFn beginFn, FilteredListNextFn nextFn, FilteredListEndFn endFn,
	void *iterData, const char *linkFormat, char ***outKeys, int limit, int offset, bool bServerMonitorFixup)
{
	if (!beginFn || !nextFn)
		return NULL;
	if (limit < 0)
		limit = 0;
	if (offset < 0)
		offset = 0;
	bool withLink = linkFormat && linkFormat[0];

	ExprContext *context = exprContextCreate(0);
	FilteredListResult *result = (FilteredListResult *)calloc(1, sizeof(FilteredListResult));
	exprContextSetUserPtrIsDefault(context, true);
	if (!sFilteredListFuncs) {
		sFilteredListFuncs = exprFuncTableCreate("FilteredList");
		exprFuncTableAddTag(sFilteredListFuncs, "util");
	}
	exprContextSetFuncTable(context, sFilteredListFuncs);

	HybridObjDef *def = HybridObjCreateDefault();
	HybridObjSetForFilteredList(def);
	// The link is added before the requested columns, so it becomes the first field of each
	// record. It does not count as the first requested column for sorting.
	if (withLink) {
		HybridObjAddSource(def, parse_ObjectWithLink, "objWithLink");
		HybridObjAddField(def, "objWithLink", ".Link");
	}
	// This exit comes before beginFn, so there is no iteration to end, and only the objects made
	// so far are released.
	if (!objectTable || !HybridObjAddSource(def, objectTable, "main")) {
		Errorf(1, __FILE__, __LINE__, "Couldn't add hybrid object while making filtered list");
		HybridObjDestroy(def);
		exprContextDestroy(context);
		free(result);
		return NULL;
	}

	// The key column stands in for an empty column list.
	char **usedColumns = NULL;
	char *keyColumn = NULL;
	// For a key column named "Name" this gives the path ".Name". keyColumn must live until
	// usedColumns is no longer read, since the array holds the pointer itself.
	if (!eaSize(&columns)) {
		int key = ParserGetTableKeyColumn(objectTable);
		if (key >= 0 && objectTable[key].name) {
			estrPrintf(&keyColumn, "%s%s", objectTable[key].name[0] == '.' ? "" : ".", objectTable[key].name);
			eaPush(&usedColumns, keyColumn);
		}
	} else {
		for (int i = 0; i < eaSize(&columns); i++)
			eaPush(&usedColumns, columns[i]);
	}

	char *sortName = NULL;
	estrStackCreate(&sortName, 1010);
	char *column = NULL;
	int firstColumnRow = -1;
	for (int i = 0; i < eaSize(&usedColumns); i++) {
		const char *text = usedColumns[i];
		if (!text)
			continue;
		estrCopy2(&column, text);
		// A bracketed column is both shown and sorted by. "(.Level)" has 8 characters: copying
		// from the second gives ".Level)", and cutting to 8 - 2 = 6 leaves ".Level". With several
		// bracketed columns the last one wins.
		if (text[0] == '(') {
			size_t len = strlen(text);
			estrCopy2(&column, len >= 2 ? text + 1 : "");
			if (len >= 2)
				estrSetSize(&column, (unsigned)(len - 2));
			estrCopy2(&sortName, column);
		} else if (i == 0 && !estrLength(&sortName)) {
			estrCopy2(&sortName, text);
		}
		// A path that does not resolve is left out and the list goes on without it. The + 2 turns
		// the field index into a row index, so field 0 is row 2.
		if (HybridObjAddField(def, "main", column) && firstColumnRow < 0)
			firstColumnRow = HybridObjLastFieldIndex(def) + 2;
	}
	estrDestroy(&column);

	FilteredListReturn *list = (FilteredListReturn *)StructCreate_dbg(parse_FilteredListReturn, NULL, __FILE__, __LINE__);
	estrCopy2(&list->Title, title ? title : "");
	list->limit = limit;
	list->offset = offset;
	ParseTable *tableCopy = copyListTable();
	result->list = list;
	result->table = tableCopy;
	result->bHybrid = 1;

	void *iterator = NULL;
	beginFn(iterData, &iterator);
	char *key = NULL;
	estrStackCreate(&key, 1010);
	ObjectWithLink link = {};
	Expression *expr = NULL;
	const char *meName = allocAddString_dbg("me", 0, 0, 0, __FILE__, __LINE__);
	for (;;) {
		void *object = nextFn(iterData, &iterator, &key);
		if (!object)
			break;
		// The object is given to the expression twice, as the default user pointer and as the
		// variable "me", so a filter can reach it either way. Both must be set again for each
		// object.
		exprContextSetUserPtr(context, object, objectTable);
		exprContextSetPointerVar(context, meName, object, objectTable, 1, 0, NULL);
		// The filter is generated once, when the first object is already in the context, and
		// reused for the rest. An empty iteration never generates it.
		if (!expr) {
			expr = exprCreate();
			exprGenerateFromString(expr, context, filterText ? filterText : "", NULL);
		}
		MultiVal answer = {};
		exprEvaluate(expr, context, &answer);
		// An expression error ends the iteration early, and the matches found so far still form
		// the list.
		if (exprContextHadError(context))
			break;
		uint8_t ok = 0;
		// A match needs an integer answer other than 0; an answer of another type counts as no
		// match.
		bool match = answer.type == MULTI_INT && (int32_t)MultiValGetInt(&answer, &ok) != 0;
		if (!match)
			continue;
		// This changes the iterated object itself, and must come before the record is built so
		// that the record copies the fixed-up values.
		if (bServerMonitorFixup)
			FixupStructLeafFirst(objectTable, object, 9, NULL);
		// Keys are added before sorting and paging, so this array can be longer than the page and
		// in another order. Each key is a separate strdup copy.
		if (outKeys)
			eaPush(outKeys, strdup(key ? key : ""));
		void *record;
		if (withLink) {
			estrPrintf(&link.Link, linkFormat, key ? key : "", key ? key : "");
			record = HybridObjBuild2(def, "main", object, "objWithLink", &link);
		} else {
			record = HybridObjBuild1(def, "main", object);
		}
		if (record)
			eaPush(&list->Objects, record);
	}
	if (endFn)
		endFn(iterData, &iterator, &key);
	exprContextDestroy(context);
	exprDestroy(expr);

	// The list keeps its own copy of the record table because def is destroyed below. The copy
	// exists even with no matches, so an empty list still describes its columns.
	ParseTable *records = HybridObjCopyTable(def);
	int objects = objectsColumn(tableCopy);
	tableCopy[objects].subtable = records;
	tableCopy[objects].param = (intptr_t)ParserGetTableSize(records);

	// Sorting comes before paging, so that offset and limit cut the sorted order rather than the
	// iteration order.
	int sortRow = chooseSortRow(records, sortName, firstColumnRow);
	if (sortRow >= 0 && eaSize(&list->Objects) > 1)
		eaSortByColumn(&list->Objects, records, sortRow);
	estrDestroy(&sortName);

	int total = eaSize(&list->Objects);
	// With 25 matches, offset 10 and limit 10, this drops 10 and leaves 15; the limit then drops 5
	// more, giving more = 5 and count = 10. An offset past the end empties the list.
	if (offset) {
		int drop = offset < total ? offset : total;
		for (int i = 0; i < drop; i++)
			HybridObjDestroyStruct(def, list->Objects[i]);
		eaRemoveRange(&list->Objects, 0, drop);
	}
	int left = eaSize(&list->Objects);
	if (limit && left > limit) {
		list->more = left - limit;
		for (int i = limit; i < left; i++)
			HybridObjDestroyStruct(def, list->Objects[i]);
		eaRemoveRange(&list->Objects, limit, left - limit);
	}
	list->count = eaSize(&list->Objects);

	// The records cut off by paging are destroyed through def, so def has to last until here. The
	// remaining ones are described by the copied table.
	HybridObjDestroy(def);
	estrDestroy(&key);
	estrDestroy(&link.Link);
	eaDestroy(&usedColumns);
	estrDestroy(&keyColumn);
	return result;
}

// Accepts null. The list is destroyed while its table still exists, since the table tells how to
// walk it.
void filteredListDestroy(FilteredListResult *result)
{
	if (!result)
		return;
	ParseTable *table = result->table;
	if (result->bHybrid) {
		int objects = objectsColumn(table);
		// The record table is fetched first and freed after the list, because destroying the
		// records needs it.
		ParseTable *pHybridTPI = objects >= 0 ? (ParseTable *)table[objects].subtable : NULL;
		// clang-format off
		assert(pHybridTPI);
		// clang-format on
		StructDestroyVoid(table, result->list);
		HybridObjFreeTableCopy(pHybridTPI);
	} else {
		// These records belong to someone else, so the array is released first and destroying the
		// list finds no elements.
		eaDestroy(&result->list->Objects);
		StructDestroyVoid(table, result->list);
	}
	freeListTable(table);
	free(result);
}

// ---- Resource Dictionary iteration ---------------------------------------------------------

void filteredListResDictBegin(void *iterData, void **iterator)
{
	ResourceIterator *it = (ResourceIterator *)calloc(1, sizeof(ResourceIterator));
	resInitIterator((const char *)iterData, it);
	*iterator = it;
}

// At the end it closes the iteration itself and nulls the slot, so the later call of the end
// function finds nothing left to do.
void *filteredListResDictNext(void *iterData, void **iterator, char **key)
{
	ResourceIterator *it = (ResourceIterator *)*iterator;
	const char *name = NULL;
	void *object = NULL;
	if (it && resIteratorGetNext(it, &name, &object)) {
		estrCopy2(key, name ? name : "");
		return object;
	}
	filteredListResDictEnd(iterData, iterator, key);
	return NULL;
}

// Also needed when the caller stops before the last object, as a filter error does; the iterator
// would leak otherwise.
void filteredListResDictEnd(void *iterData, void **iterator, char **key)
{
	(void)iterData;
	ResourceIterator *it = (ResourceIterator *)*iterator;
	if (!it)
		return;
	resFreeIterator(it);
	free(it);
	*iterator = NULL;
	estrDestroy(key);
}
