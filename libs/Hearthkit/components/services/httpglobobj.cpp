// The ".globObj." pages of the server monitor (see httpglobobj.h).
#include "httpglobobj.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

#include "CachedGlobalObjectList.h"
#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "faststring.h"
#include "FilteredList.h"
#include "GlobalTypes.h"
#include "memtrack.h"
#include "hearthkit.h"
#include "httpglobobj_h_ast.h"
#include "httpstructpage.h"
#include "objContainer.h"
#include "parsetabletext.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "rand.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserformat.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing_profiler.h"
#include "UGCProjectUtils.h"
#include "url.h"

static int sMaxBrowsable = 10000;
#define RANDOM_PICK_WINDOW 100

void SetMaxBrowsableDictionarySize(int value)
{
	sMaxBrowsable = value;
}

// ---- default fields ---------------------------------------------------------------------------

static DefaultFieldsList *sDefaultFields;

const char *GetDefaultFieldsToShowForTable(const char *tableName)
{
	if (!sDefaultFields) {
		sDefaultFields = (DefaultFieldsList *)StructCreate(parse_DefaultFieldsList);
		const char *dir = GetServerConfigDir();
		if (dir && dir[0])
			ParserLoadFiles(dir, "DefaultServerMonitoringFields.txt", NULL, 0, parse_DefaultFieldsList, sDefaultFields);
	}
	if (!tableName)
		return NULL;
	for (int i = 0; i < eaSize(&sDefaultFields->DefaultFields); i++) {
		DefaultFieldsForTable *f = sDefaultFields->DefaultFields[i];
		if (f->TableName && !utils_stricmp(f->TableName, tableName))
			return f->DefaultFields;
	}
	return NULL;
}

static bool isFieldChar(char c)
{
	return isalnum((unsigned char)c) || strchr("_:.[]\"()", c) != NULL;
}

void ParseFieldsToShowList(char ***out, const char *text)
{
	const char *p = text ? text : "";
	while (*p) {
		while (*p && !isFieldChar(*p))
			p++;
		const char *start = p;
		while (*p && isFieldChar(*p))
			p++;
		if (p == start)
			break;
		int len = (int)(p - start);
		bool paren = start[0] == '(';
		if (paren && start[len - 1] != ')')
			return; // this run and the rest are dropped
		const char *path = start + (paren ? 1 : 0);
		char *field = NULL;
		estrCopy2(&field, "");
		if (paren)
			estrAppend2(&field, "(");
		if (path[0] != '.')
			estrAppend2(&field, ".");
		estrConcat(&field, path, len - (paren ? 1 : 0));
		eaPush(out, field);
	}
}

const char *GetObjectKeyFromUGCShortId(const char *dictName, const char *key)
{
	static char sId[64];
	if (!dictName || (utils_stricmp(dictName, "UGCProject") && utils_stricmp(dictName, "CopyDict_UGCProject")))
		return NULL;
	uint32_t id = 0;
	bool isSeries = false;
	if (!ugcIdFromString(key, &id, &isSeries) || isSeries)
		return NULL;
	quick_sprintf(sId, sizeof(sId), "%d", (int)id);
	return sId;
}

// ---- helpers ----------------------------------------------------------------------------------

static const char *sContainerCategory;

static bool isContainerDict(const char *dictName)
{
	if (!sContainerCategory)
		sContainerCategory = allocAddString_dbg("Container", 0, 0, 0, __FILE__, __LINE__);
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->pDictCategoryName == sContainerCategory;
}

// Locks the container an object of a container dictionary lives in (the
// dictionary is named after its global type).
static void lockFor(const char *dictName, const char *key, Container **locked)
{
	if (*locked || !isContainerDict(dictName))
		return;
	*locked = objGetContainerEx(NameToGlobalType(dictName), (uint32_t)atoi(key), 1, 0, 1);
}

static bool blank(const char *text)
{
	for (; text && *text; text++)
		if (!isspace((unsigned char)*text))
			return false;
	return true;
}

// An integer argument in [0, INT_MAX], else the fallback.
static int intArgInRange(UrlArgumentList *args, const char *name, int fallback)
{
	const char *text = urlFindValue(args, name);
	if (!text || !text[0])
		return fallback;
	char *end = NULL;
	long long v = strtoll(text, &end, 10);
	if (*end || v < 0 || v > INT_MAX)
		return fallback;
	return (int)v;
}

// Renders a wrapper whose pointer column shows a struct of another table:
// the wrapper's own table carries that table for this request.
static bool renderWithSubTable(ParseTable *wrapperTable, const char *column, ParseTable *subTable, void *wrapper,
	UrlArgumentList *args, int accessLevel, int fixupFlags, StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	int col = -1;
	for (int i = 0; !ParseTableRowIsTerminator(&wrapperTable[i]); i++)
		if (!ParseTableRowIsHeader(wrapperTable, i) && wrapperTable[i].name && !strcmp(wrapperTable[i].name, column))
			col = i;
	void *savedSub = wrapperTable[col].subtable;
	intptr_t savedParam = wrapperTable[col].param;
	wrapperTable[col].subtable = subTable;
	wrapperTable[col].param = (intptr_t)ParserGetTableSize(subTable);
	bool ok = ProcessStructIntoStructInfoForHttp("", args, wrapper, wrapperTable, accessLevel, fixupFlags, record, flags);
	wrapperTable[col].subtable = savedSub;
	wrapperTable[col].param = savedParam;
	return ok;
}

// ---- one object -------------------------------------------------------------------------------

static bool objectPage(char *dictName, ParseTable *table, const char *key, const char *after, UrlArgumentList *args,
	int accessLevel, StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	Container *locked = NULL;
	void *object = NULL;
	bool random = blank(key);
	char *pickedName = NULL;
	if (random) {
		int n = resGetNumObjects(dictName);
		if (n > RANDOM_PICK_WINDOW)
			n = RANDOM_PICK_WINDOW;
		if (n > 0) {
			int r = 1 + (int)(randomU32Seeded(NULL, RandType_LCG) % (uint32_t)n);
			ResourceIterator it;
			resInitIterator(dictName, &it);
			const char *name = NULL;
			void *obj = NULL;
			for (int i = 0; i < r && resIteratorGetNext(&it, &name, &obj); i++) {
				object = obj;
				estrCopy2(&pickedName, name ? name : "");
			}
			resFreeIterator(&it);
		}
	} else {
		lockFor(dictName, key, &locked);
		object = resGetObject(dictName, key);
		if (!object) {
			if (const char *id = GetObjectKeyFromUGCShortId(dictName, key)) {
				char idText[64];
				fast_strcpy_s(idText, sizeof(idText), id);
				if (locked)
					objUnlockContainer(&locked);
				lockFor(dictName, idText, &locked);
				object = resGetObject(dictName, idText);
			}
		}
		if (!object) {
			const char *alternate = resDictGetFallbackDictName(dictName);
			if (alternate && alternate[0] && resDictGetParseTable(alternate)) {
				if (locked)
					objUnlockContainer(&locked);
				lockFor(alternate, key, &locked);
				object = resGetObject(alternate, key);
				if (object) {
					fast_strcpy_s(dictName, 256, alternate);
					table = resDictGetParseTable(alternate);
				}
			}
		}
	}

	bool handled = true;
	if (!object) {
		estrPrintf(&record->ErrorString, "Global Object Dictionary %s has no member named %s.", dictName, key);
	} else if (after[0]) {
		if (strStartsWith(after, ".Struct"))
			handled = ProcessStructIntoStructInfoForHttp(after + strlen(".Struct"), args, object, table, accessLevel,
				0, record, flags);
		else
			estrCopy2(&record->ErrorString, "Parse error... expected .Struct");
	} else {
		HttpGlobObjWrapper wrapper = {};
		estrPrintf(&wrapper.Label, "%sGlobal Object %s in dictionary %s", random ? "(RANDOMLY SELECTED) " : "",
			random ? (pickedName ? pickedName : "") : key, dictName);
		wrapper.Struct = (HttpGlobObjAny *)object;
		if (!renderWithSubTable(parse_HttpGlobObjWrapper, "Struct", table, &wrapper, args, accessLevel, 0, record,
				flags))
			superassert("0", "rendering the object wrapper failed", 1, __FILE__, __LINE__);
		wrapper.Struct = NULL; // the dictionary's
		StructDeInitVoid(parse_HttpGlobObjWrapper, &wrapper);
	}
	if (locked)
		objUnlockContainer(&locked);
	estrDestroy(&pickedName);
	return handled;
}

// ---- lists ------------------------------------------------------------------------------------

static void dictExtras(const char *dictName, const char **comment, char **command, char **extraLink)
{
	const char *header = resDictGetHtmlHeader(dictName);
	*comment = header && header[0] ? allocAddString_dbg(header, 0, 0, 0, __FILE__, __LINE__) : NULL;
	resDictGetHtmlCommand(dictName, command);
	(void)extraLink; // dictionaries carry no extra link yet
}

static bool filteredPage(const char *dictName, ParseTable *table, const char *filter, const char *fields, int limit,
	int offset, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	char **paths = NULL;
	if (fields)
		ParseFieldsToShowList(&paths, fields);
	if (!filter)
		filter = "1";
	char *linkFormat = NULL;
	if (!(resDictGetServerMonFlags(dictName) & RESDICT_SERVERMON_NO_OBJECT_LINKS))
		estrPrintf(&linkFormat, "<a href=\"%s%s%s[%%s]\">%%s</a>", LinkToThisServer(), ".globObj.", dictName);
	char *title = NULL;
	const char *tableName = ParserGetTableName(table);
	estrPrintf(&title, "Filtered search results from global dictionary %s (in-code struct name: %s)", dictName,
		tableName ? tableName : "");
	char **matches = NULL;
	PERFINFO_AUTO_START("GetFilteredListOfObjects");
	FilteredListResult *list = filteredListCreate(title, filter, paths, table, filteredListResDictBegin,
		filteredListResDictNext, filteredListResDictEnd, (void *)dictName, linkFormat, &matches, limit, offset, true);
	PERFINFO_AUTO_STOP();
	bool ok = list != NULL;
	if (list) {
		FilteredListWrapper wrapper = {};
		if (eaSize(&matches) && strcmp(filter, "1")) {
			char *description = NULL;
			estrPrintf(&description, "Cached list of %d objects of type %s, filtered by \"%s\"", eaSize(&matches),
				dictName, filter);
			eaPush(&matches, NULL);
			int id = CachedGlobalObjectListCreate(description, dictName, (const char *const *)matches);
			eaPop(&matches);
			estrPrintf(&wrapper.LinkToThisList, "<a href=\"%s%s%s[%d]\">Apply operations to this search result</a>",
				LinkToThisServer(), ".globObj.", "CachedGlobalObjectLists", id);
			estrDestroy(&description);
		}
		wrapper.List = (HttpGlobObjAny *)list->list;
		dictExtras(dictName, &wrapper.Comment, &wrapper.ExtraCommand, &wrapper.ExtraLink);
		if (!renderWithSubTable(parse_FilteredListWrapper, "List", list->table, &wrapper, args, accessLevel,
				SERVERMON_FIXUP_ALREADY_DONE, record, flags))
			superassert("0", "rendering the filtered list wrapper failed", 1, __FILE__, __LINE__);
		wrapper.List = NULL; // the filtered list's
		StructDeInitVoid(parse_FilteredListWrapper, &wrapper);
		filteredListDestroy(list);
	}
	for (int i = 0; i < eaSize(&matches); i++)
		hkFree(matches[i]); // the filtered list's tracked copies
	eaDestroy(&matches);
	eaDestroyEString(&paths);
	estrDestroy(&linkFormat);
	estrDestroy(&title);
	return ok;
}

static void linksPage(const char *dictName, int limit, int offset, int accessLevel, StructInfoForHttpXpath *record)
{
	GenericListOfLinksForHttpXpath *list =
		(GenericListOfLinksForHttpXpath *)StructCreate(parse_GenericListOfLinksForHttpXpath);
	quick_sprintf(list->ListName, sizeof(list->ListName), "Global Object Type \"%s\"", dictName);
	ResourceIterator it;
	resInitIterator(dictName, &it);
	const char *name = NULL;
	void *obj = NULL;
	while (resIteratorGetNext(&it, &name, &obj)) {
		GenericLinkForHttpXpath *link = (GenericLinkForHttpXpath *)StructCreate(parse_GenericLinkForHttpXpath);
		estrPrintf(&link->Link, "<a href=\"%s%s%s[%s]\">%s</a>", LinkToThisServer(), ".globObj.", dictName, name, name);
		estrCopy2(&link->Name, name ? name : "");
		eaPush(&list->Links, link);
	}
	resFreeIterator(&it);
	int nameColumn = -1;
	for (int i = 0; !ParseTableRowIsTerminator(&parse_GenericLinkForHttpXpath[i]); i++)
		if (!ParseTableRowIsHeader(parse_GenericLinkForHttpXpath, i) && parse_GenericLinkForHttpXpath[i].name &&
			!utils_stricmp(parse_GenericLinkForHttpXpath[i].name, "Name"))
			nameColumn = i;
	eaSortByColumn(&list->Links, parse_GenericLinkForHttpXpath, nameColumn);
	if (offset > 0) {
		int drop = offset < eaSize(&list->Links) ? offset : eaSize(&list->Links);
		for (int i = 0; i < drop; i++)
			StructDestroy(parse_GenericLinkForHttpXpath, list->Links[i]);
		eaRemoveRange(&list->Links, 0, drop);
	}
	if (limit > 0 && eaSize(&list->Links) > limit) {
		int extra = eaSize(&list->Links) - limit;
		for (int i = limit; i < eaSize(&list->Links); i++)
			StructDestroy(parse_GenericLinkForHttpXpath, list->Links[i]);
		eaSetSize(&list->Links, limit);
		list->more = extra;
	}
	list->offset = offset;
	list->limit = limit;
	list->count = eaSize(&list->Links);
	dictExtras(dictName, &list->Comment, &list->ExtraCommand, &list->ExtraLink);

	SetServerMonAccessLevel(accessLevel);
	estrClear(&record->TPIString);
	ParseTableWriteText_dbg(&record->TPIString, parse_GenericListOfLinksForHttpXpath, "GenericListOfLinks", 0x22,
		__FILE__, __LINE__);
	estrClear(&record->StructString);
	ParserWriteText_dbg(&record->StructString, parse_GenericListOfLinksForHttpXpath, list,
		WRITETEXTFLAG_WRITECURRENTFILE | WRITETEXTFLAG_CHECKACCESSLEVEL, 0, 0, 0, 0, NULL, __FILE__, __LINE__);
	record->IsRootStruct = 1;
	StructDestroy(parse_GenericListOfLinksForHttpXpath, list);
}

static bool listPage(const char *dictName, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags)
{
	int n = resGetNumObjects(dictName);
	const char *override = urlFindValue(args, "svrOverrideMaxDictSize");
	if (n > sMaxBrowsable && utils_stricmp(override ? override : "", "yes")) {
		char message[1024];
		quick_sprintf(message, sizeof(message),
			"RefDict %s can not be browsed, as it contains %d objects. Max limit for browsing is %d. To look at a "
			"specific object, add [ID] to the current URL",
			dictName, n, sMaxBrowsable);
		AddMessageToStructInfoForHttp(message, record, false);
		return true;
	}
	ParseTable *table = resDictGetParseTable(dictName);
	if (!table)
		return false;
	const char *filter = urlFindValue(args, "svrFilter");
	const char *fields = urlFindValue(args, "svrFieldsToShow");
	int limit = 0, offset = 0;
	if (!(resDictGetServerMonFlags(dictName) & RESDICT_SERVERMON_NOT_PAGED)) {
		limit = intArgInRange(args, "svrLimit", giListCutoffSize);
		offset = intArgInRange(args, "svrOffset", 0);
	}
	if (blank(filter))
		filter = NULL;
	if (blank(fields)) {
		fields = GetDefaultFieldsToShowForTable(dictName);
		if (!fields)
			fields = GetDefaultFieldsToShowForTable(ParserGetTableName(table));
		if (!fields && !GetStringFromTPIFormatString(&table[0], "HTML_DEF_FIELDS_TO_SHOW", &fields))
			fields = NULL;
	}
	if (filter || fields)
		return filteredPage(dictName, table, filter, fields, limit, offset, args, accessLevel, record, flags);
	linksPage(dictName, limit, offset, accessLevel, record);
	return true;
}

bool ProcessGlobObjXpath(const char *rest, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags)
{
	char dictName[256];
	const char *open = strchr(rest, '[');
	int nameLen = open ? (int)(open - rest) : (int)strlen(rest);
	if (nameLen > 255)
		nameLen = 255; // longer names are cut
	memcpy(dictName, rest, nameLen);
	dictName[nameLen] = 0;
	if (!open)
		return listPage(dictName, args, accessLevel, record, flags);
	const char *close = strchr(open, ']');
	if (!close)
		return false;
	ParseTable *table = resDictGetParseTable(dictName);
	if (!table)
		return false;
	char *key = NULL;
	estrConcat(&key, open + 1, (int)(close - open - 1));
	bool handled = objectPage(dictName, table, key ? key : "", close + 1, args, accessLevel, record, flags);
	estrDestroy(&key);
	return handled;
}
