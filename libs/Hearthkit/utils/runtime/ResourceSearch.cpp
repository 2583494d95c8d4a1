// Resource search: see ResourceSearch.h.
#include "ResourceSearch.h"

#include <stdint.h>
#include <string.h>

#include "Expression.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "structtraverse.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserclone.h"
#include "timing_profiler.h"

#include "ResourceSearch_h_ast.h"

AUTO_MEMBUDGET("GameSystems");

// clang-format off
StaticDefine ResourceSearchModeEnum[] = {
	{DEFINE_INT, 0},
	{"List All of Type", SEARCH_MODE_LIST_ALL},
	{"List References", SEARCH_MODE_LIST_REFERENCES},
	{"Find Usage of Resource", SEARCH_MODE_FIND_USAGE},
	{"Find Usage of Resource Parent", SEARCH_MODE_FIND_USAGE_PARENT},
	{"Search Tags", SEARCH_MODE_TAGS},
	{"Complex Search Tags", SEARCH_MODE_TAGS_COMPLEX},
	{"Search Expressions", SEARCH_MODE_EXPRESSIONS},
	{"Search Display Names", SEARCH_MODE_DISPLAY_NAMES},
	{"Search a Field", SEARCH_MODE_FIELD},
	{DEFINE_END, 0},
};
// clang-format on

static void resSearchRegisterModeNames(void)
{
	StaticDefineRegisterNamed(ResourceSearchModeEnum, "ResourceSearchMode");
}
AUTO_RUN(resSearchRegisterModeNames, 0);

static const char kItemDef[] = "ItemDef";

// Keeps the item definitions of the latest search referenced.
static SearchItemDefRef **sLiveItemRefs;
// Pooled tag text (by address) -> its parsed list (an EArray).
static StashTable sTagCache;
static CustomSearchHandler **sCustomHandlers;

static void releaseLiveItemRefs(void)
{
	eaClearStruct(&sLiveItemRefs, parse_SearchItemDefRef);
}

static void addRow(ResourceSearchResult *result, const char *dictName, const char *name, const char *extra,
	const char *reason)
{
	SearchItemDefRef *ref = (SearchItemDefRef *)StructCreate(parse_SearchItemDefRef);
	bool live = dictName && !fast_stricmp(dictName, kItemDef);
	if (live) {
		RefSystem_SetHandleFromStringWithReason(kItemDef, name, &ref->hDef, reason);
		eaPush(&sLiveItemRefs, ref);
	}
	ResourceSearchResultRow *row = (ResourceSearchResultRow *)StructCreate(parse_ResourceSearchResultRow);
	StructSetString(&row->Name, name);
	StructSetString(&row->Type, dictName);
	if (extra)
		StructSetString(&row->ExtraData, extra);
	row->ResRef = (SearchItemDefRef *)StructClone(parse_SearchItemDefRef, ref);
	if (!live)
		StructDestroy(parse_SearchItemDefRef, ref);
	eaPush(&result->Rows, row);
}

static const char *relationText(ResourceReferenceType type)
{
	switch (type) {
	case CHILD_OF:
		return "Child";
	case CONTAINS:
		return "Contains";
	default:
		return "Uses";
	}
}

// ---- tags --------------------------------------------------------------------------

static int tagFindSorted(const char *const *list, const char *tag, bool *found)
{
	int lo = 0, hi = eaSize(&list);
	*found = false;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		int c = fast_stricmp(list[mid], tag);
		if (!c) {
			*found = true;
			return mid;
		}
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

void tagParse(const char *text, const char ***list)
{
	PERFINFO_AUTO_START("tagParse");
	char buf[1024];
	size_t len = text ? strlen(text) : 0;
	if (len >= sizeof(buf))
		len = sizeof(buf) - 1;
	memcpy(buf, text ? text : "", len);
	buf[len] = 0;
	char *p = buf;
	while (p) {
		char *comma = strchr(p, ',');
		if (comma)
			*comma = 0;
		while (*p == ' ')
			p++;
		size_t n = strlen(p);
		while (n && p[n - 1] == ' ')
			p[--n] = 0;
		if (n) {
			bool found;
			int at = tagFindSorted(*list, p, &found);
			if (!found)
				eaInsert(list, allocAddString(p), at, false);
		}
		p = comma ? comma + 1 : NULL;
	}
	PERFINFO_AUTO_STOP();
}

static bool tagListHas(const char *const *tags, const char *tag)
{
	for (int i = 0; i < eaSize(&tags); i++)
		if (tags[i] == tag || !fast_stricmp(tags[i], tag))
			return true;
	return false;
}

bool tagMatchSubset(const char *const *required, const char *const *tags)
{
	PERFINFO_AUTO_START_FUNC();
	bool ok = true;
	int n = 0;
	for (int i = 0; i < eaSize(&required); i++)
		n += required[i][0] != '!';
	if (eaSize(&tags) < n)
		ok = false;
	for (int i = eaSize(&required) - 1; ok && i >= 0; i--) {
		const char *r = required[i];
		if (r[0] == '!')
			ok = !tagListHas(tags, r + 1);
		else
			ok = tagListHas(tags, r);
	}
	PERFINFO_AUTO_STOP();
	return ok;
}

bool tagMatchComplex(const ResourceSearchRequestTags *expr, const char *const *tags)
{
	if (!expr)
		return false;
	switch (expr->type) {
	case SEARCHTAGS_TAG: {
		const char *pooled = expr->strTag ? allocFindString(expr->strTag) : NULL;
		return pooled && tagListHas(tags, pooled);
	}
	case SEARCHTAGS_OR:
		for (int i = 0; i < eaSize(&expr->Children); i++)
			if (tagMatchComplex(expr->Children[i], tags))
				return true;
		return false;
	case SEARCHTAGS_AND:
		for (int i = 0; i < eaSize(&expr->Children); i++)
			if (!tagMatchComplex(expr->Children[i], tags))
				return false;
		return true;
	}
	return false;
}

static void destroyTagList(void *value)
{
	const char **list = (const char **)value;
	eaDestroy(&list);
}

void resSearchClearTagCache(void)
{
	if (sTagCache)
		stashTableClearEx(sTagCache, NULL, destroyTagList);
}

// The parsed tags of an info's pooled tag text, kept until the next frame.
static const char *const *tagParseCached(const char *pooledTags)
{
	if (!sTagCache)
		sTagCache = stashTableCreateAddress(32);
	void *value = NULL;
	if (stashFindPointer(sTagCache, pooledTags, &value))
		return (const char *const *)value;
	const char **list = NULL;
	tagParse(pooledTags, &list);
	stashAddPointer(sTagCache, pooledTags, list, false);
	return list;
}

static int tagCountItems(const char *text)
{
	int n = 1;
	for (; *text; text++)
		n += *text == ',';
	return n;
}

// By item count, then by text without case; equal entries are dropped.
static void tagListInsertByLength(const char ***list, const char *tag)
{
	int items = tagCountItems(tag);
	int at = 0;
	for (; at < eaSize(list); at++) {
		const char *e = (*list)[at];
		int ei = tagCountItems(e);
		if (ei > items)
			break;
		if (ei == items) {
			int c = fast_stricmp(e, tag);
			if (!c)
				return;
			if (c > 0)
				break;
		}
	}
	eaInsert(list, tag, at, false);
}

void resDictCollectTags(ResourceDictionary *dict, const char ***list)
{
	ResourceDictionaryInfo *info = dict ? dict->pDictInfo : NULL;
	for (int i = 0; info && i < eaSize(&info->ppInfos); i++) {
		const char *tags = info->ppInfos[i]->resourceTags;
		if (!tags || !tags[0])
			continue;
		const char **parsed = NULL;
		tagParse(tags, &parsed);
		for (int j = 0; j < eaSize(&parsed); j++)
			tagListInsertByLength(list, parsed[j]);
		eaDestroy(&parsed);
	}
	int n = eaSize(list);
	for (int i = 0; i < n; i++) {
		char buf[1100];
		quick_sprintf(buf, sizeof(buf), "!%s", (*list)[i]);
		eaPush(list, allocAddString(buf));
	}
}

// ---- custom handlers ---------------------------------------------------------------

CustomSearchHandler *findCustomSearchHandler(int mode, const char *dictName)
{
	const char *pooled = dictName ? allocFindString(dictName) : NULL;
	if (!pooled)
		return NULL;
	CustomSearchHandler *found = NULL;
	for (int i = eaSize(&sCustomHandlers) - 1; i >= 0; i--)
		if (sCustomHandlers[i]->mode == mode && sCustomHandlers[i]->dictName == pooled)
			found = sCustomHandlers[i];
	return found;
}

void resRegisterCustomSearchHandler(int mode, const char *dictName, ResourceSearchHandler handler)
{
	if (findCustomSearchHandler(mode, dictName)) {
		const char *modeName = StaticDefineIntRevLookup(ResourceSearchModeEnum, mode);
		devassertmsgf(0, "Custom Search Handler for %s %s already registered!", modeName ? modeName : "",
			dictName ? dictName : "");
	}
	CustomSearchHandler *h = (CustomSearchHandler *)hkCalloc(1, sizeof(*h));
	h->mode = mode;
	h->dictName = allocAddString(dictName ? dictName : "");
	h->handler = handler;
	eaPush(&sCustomHandlers, h);
}

// ---- the searches ------------------------------------------------------------------

static ResourceInfo *const *dictInfos(const char *dictName)
{
	ResourceDictionaryInfo *info = dictName ? resDictGetInfo(dictName) : NULL;
	return info ? info->ppInfos : NULL;
}

static void SearchListAllGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (req->Type) {
		ResourceDictionary *d = resGetDictionary(req->Type);
		if (!d)
			return;
		if (!fast_stricmp(d->pDictName, kItemDef))
			releaseLiveItemRefs();
		ResourceInfo *const *infos = dictInfos(req->Type);
		for (int i = 0; i < eaSize(&infos); i++)
			addRow(res, d->pDictName, infos[i]->resourceName, NULL, __FUNCTION__);
		return;
	}
	ResourceDictionaryIterator it;
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		if (!fast_stricmp(d->pDictName, kItemDef))
			releaseLiveItemRefs();
		ResourceDictionaryInfo *info = d->pDictInfo;
		for (int i = 0; info && i < eaSize(&info->ppInfos); i++)
			addRow(res, d->pDictName, info->ppInfos[i]->resourceName, NULL, __FUNCTION__);
	}
}

static void SearchReferencesGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	ResourceInfo *info = req->Type && req->Name ? resGetInfo(req->Type, req->Name) : NULL;
	for (int i = 0; info && i < eaSize(&info->ppReferences); i++) {
		ResourceReference *r = info->ppReferences[i];
		addRow(res, r->resourceDict, r->resourceName, relationText(r->referenceType), __FUNCTION__);
	}
}

// Rows for the users of (dictName, name); with users, the users themselves
// (once per matching reference) are appended to it as well.
static void usageRows(ResourceSearchResult *res, const char *dictName, const char *name, const char *const *skipDicts,
	ResourceInfo ***users, const char *reason)
{
	ResourceInfo **found = NULL;
	resFindReferencingInfos(dictName, name, &found);
	for (int i = 0; i < eaSize(&found); i++) {
		ResourceInfo *u = found[i];
		// The list holds a user once per matching reference; its rows below
		// already give one per reference.
		bool skip = eaFind(&found, u) < i;
		for (int s = 0; s < eaSize(&skipDicts); s++)
			skip |= u->resourceDict && !fast_stricmp(u->resourceDict, skipDicts[s]);
		if (skip)
			continue;
		for (int j = 0; j < eaSize(&u->ppReferences); j++) {
			ResourceReference *r = u->ppReferences[j];
			if (!r->resourceDict || !r->resourceName || fast_stricmp(r->resourceDict, dictName) ||
				fast_stricmp(r->resourceName, name))
				continue;
			if (res)
				addRow(res, u->resourceDict, u->resourceName, relationText(r->referenceType), reason);
			if (users)
				eaPush(users, u);
		}
	}
	eaDestroy(&found);
}

static void SearchUsageGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (req->Type && req->Name)
		usageRows(res, req->Type, req->Name, NULL, NULL, __FUNCTION__);
}

static void SearchUsageOfParentGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (!req->Type || !req->Name)
		return;
	ResourceInfo **users = NULL;
	usageRows(NULL, req->Type, req->Name, NULL, &users, __FUNCTION__);
	for (int i = 0; i < eaSize(&users); i++)
		usageRows(res, users[i]->resourceDict, users[i]->resourceName, NULL, NULL, __FUNCTION__);
	eaDestroy(&users);
}

static bool passesFilter(ResourceSearchRequest *req, ResourceInfo *info)
{
	return !req->pFilterCB || req->pFilterCB(info, req->pFilterUserData);
}

static void SearchTagGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (!req->SearchDetails || !req->Type)
		return;
	const char **required = NULL;
	tagParse(req->SearchDetails, &required);
	ResourceInfo *const *infos = dictInfos(req->Type);
	for (int i = 0; i < eaSize(&infos); i++) {
		ResourceInfo *info = infos[i];
		if (!passesFilter(req, info) || !info->resourceTags || !info->resourceTags[0])
			continue;
		if (!tagMatchSubset(required, tagParseCached(info->resourceTags)))
			continue;
		addRow(res, info->resourceDict, info->resourceName, NULL, __FUNCTION__);
		if (req->one_result)
			break;
	}
	eaDestroy(&required);
}

static void SearchTagComplexGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (!req->TagsDetails || !req->Type)
		return;
	ResourceInfo *const *infos = dictInfos(req->Type);
	for (int i = 0; i < eaSize(&infos); i++) {
		ResourceInfo *info = infos[i];
		if (!passesFilter(req, info) || !info->resourceTags || !info->resourceTags[0])
			continue;
		if (!tagMatchComplex(req->TagsDetails, tagParseCached(info->resourceTags)))
			continue;
		addRow(res, info->resourceDict, info->resourceName, NULL, __FUNCTION__);
		if (req->one_result)
			break;
	}
}

// "*text*": the candidate contains the text (case and slash kind ignored,
// a '*' in the text any run).
static bool containsPattern(const char *pattern, const char *candidate)
{
	return candidate && candidate[0] && pathMatchWildcard(pattern, candidate);
}

static char *makePattern(const char *text)
{
	char *pattern = NULL;
	estrPrintf(&pattern, "*%s*", text);
	return pattern;
}

static int exprMatches(void *subStruct, int, const char *, void *userData)
{
	const Expression *expr = (const Expression *)subStruct;
	if (exprIsEmpty(expr))
		return 0;
	for (int i = 0; i < exprGetLineCount(expr); i++)
		if (containsPattern((const char *)userData, exprGetLineText(expr, i)))
			return 1;
	return 0;
}

static void SearchExprGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	ParseTable *table = req->Type ? resDictGetParseTable(req->Type) : NULL;
	if (!req->SearchDetails || !table)
		return;
	char *pattern = makePattern(req->SearchDetails);
	ResourceInfo *const *infos = dictInfos(req->Type);
	for (int i = 0; i < eaSize(&infos); i++) {
		void *obj = resGetObject(req->Type, infos[i]->resourceName);
		if (obj && ParserForEachStructOfTable(table, obj, 0, parse_Expression, 0, 0, 0, 0, exprMatches, pattern))
			addRow(res, infos[i]->resourceDict, infos[i]->resourceName, NULL, __FUNCTION__);
	}
	estrDestroy(&pattern);
}

static void SearchDispGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	if (!req->SearchDetails || !req->SearchDetails[0] || !req->Type)
		return;
	char *pattern = makePattern(req->SearchDetails);
	ResourceInfo *const *infos = dictInfos(req->Type);
	for (int i = 0; i < eaSize(&infos); i++)
		if (containsPattern(pattern, infos[i]->resourceDisplayName))
			addRow(res, infos[i]->resourceDict, infos[i]->resourceName, NULL, __FUNCTION__);
	estrDestroy(&pattern);
}

typedef struct FieldSearch {
	ParseTable *table;
	int column;
	const char *pattern;
} FieldSearch;

static int fieldMatches(void *subStruct, int, const char *, void *userData)
{
	FieldSearch *fs = (FieldSearch *)userData;
	char *text = NULL;
	TokenWriteText(fs->table, fs->column, subStruct, &text, 0);
	int hit = containsPattern(fs->pattern, text);
	estrDestroy(&text);
	return hit;
}

static void SearchFieldGeneric(ResourceSearchRequest *req, ResourceSearchResult *res)
{
	ParseTable *table = req->Type ? resDictGetParseTable(req->Type) : NULL;
	const char *dot = req->Name ? strchr(req->Name, '.') : NULL;
	if (!req->SearchDetails || !table || !dot)
		return;
	char tableName[1024], columnName[1024];
	size_t n = (size_t)(dot - req->Name);
	// Longer names are no table or column this system knows.
	if (n >= sizeof(tableName) || strlen(dot + 1) >= sizeof(columnName))
		return;
	memcpy(tableName, req->Name, n);
	tableName[n] = 0;
	memcpy(columnName, dot + 1, strlen(dot + 1) + 1);
	FieldSearch fs = {ParserFindTableByName(tableName), 0, NULL};
	if (!fs.table || !ParserFindColumn(fs.table, columnName, &fs.column))
		return;
	char *pattern = makePattern(req->SearchDetails);
	fs.pattern = pattern;
	ResourceInfo *const *infos = dictInfos(req->Type);
	for (int i = 0; i < eaSize(&infos); i++) {
		void *obj = resGetObject(req->Type, infos[i]->resourceName);
		if (obj && ParserForEachStructOfTable(table, obj, 0, fs.table, 0, 0, 0, 0, fieldMatches, &fs))
			addRow(res, infos[i]->resourceDict, infos[i]->resourceName, NULL, __FUNCTION__);
	}
	estrDestroy(&pattern);
}

ResourceSearchResult *continueResourceSearchRequest(ResourceSearchRequest *request, ResourceSearchResult *result)
{
	PERFINFO_AUTO_START_FUNC();
	if (!result) {
		result = (ResourceSearchResult *)StructCreate(parse_ResourceSearchResult);
		result->Request = request ? request->Request : 0;
	}
	if (!request) {
		PERFINFO_AUTO_STOP();
		return result;
	}
	if (CustomSearchHandler *h = findCustomSearchHandler(request->SearchMode, request->Type)) {
		h->handler(request, result);
		PERFINFO_AUTO_STOP();
		return result;
	}
	if (request->SearchMode != SEARCH_MODE_LIST_ALL)
		releaseLiveItemRefs();
	switch (request->SearchMode) {
	case SEARCH_MODE_LIST_ALL:
		SearchListAllGeneric(request, result);
		break;
	case SEARCH_MODE_LIST_REFERENCES:
		SearchReferencesGeneric(request, result);
		break;
	case SEARCH_MODE_FIND_USAGE:
		SearchUsageGeneric(request, result);
		break;
	case SEARCH_MODE_FIND_USAGE_PARENT:
		SearchUsageOfParentGeneric(request, result);
		break;
	case SEARCH_MODE_TAGS:
		SearchTagGeneric(request, result);
		break;
	case SEARCH_MODE_TAGS_COMPLEX:
		SearchTagComplexGeneric(request, result);
		break;
	case SEARCH_MODE_EXPRESSIONS:
		SearchExprGeneric(request, result);
		break;
	case SEARCH_MODE_DISPLAY_NAMES:
		SearchDispGeneric(request, result);
		break;
	case SEARCH_MODE_FIELD:
		SearchFieldGeneric(request, result);
		break;
	}
	PERFINFO_AUTO_STOP();
	return result;
}
