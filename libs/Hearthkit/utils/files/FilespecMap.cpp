// File-spec maps, lists and trees (see FilespecMap.h).
#include "FilespecMap.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include "blockearray.h"
#include "earray.h"
#include "faststring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("FileSystem");

// ---- Maps ------------------------------------------------------------------------

static FilespecMap *filespecMapNew(int noSort)
{
	FilespecMap *map = (FilespecMap *)hkCalloc(1, sizeof(FilespecMap));
	map->noSort = (uint8_t)noSort;
	return map;
}

FilespecMap *filespecMapCreate(void) { return filespecMapNew(0); }

FilespecMap *filespecMapCreateNoSort(void) { return filespecMapNew(1); }

static char *fsmDup(const char *text)
{
	size_t n = strlen(text);
	char *copy = (char *)hkMalloc(n + 1);
	memcpy(copy, text, n + 1);
	return copy;
}

static void fsmFreeElement(FilespecMapElement *e)
{
	hkFree(e->pattern);
	if (e->re)
		pcre2_code_free((pcre2_code *)e->re);
	e->pattern = nullptr;
	e->re = nullptr;
}

static int fsmSize(const FilespecMap *map) { return map->elements ? beaSize((void **)&map->elements) : 0; }

static void fsmFreeExactEntry(void *value)
{
	FilespecMapElement *e = (FilespecMapElement *)value;
	fsmFreeElement(e);
	hkFree(e);
}

void filespecMapDestroy(FilespecMap *map)
{
	if (!map)
		return;
	for (int i = 0; i < fsmSize(map); i++)
		fsmFreeElement(&map->elements[i]);
	if (map->elements)
		beaDestroy(&map->elements, sizeof(FilespecMapElement));
	if (map->exact)
		stashTableDestroyEx(map->exact, nullptr, fsmFreeExactEntry);
	hkFree(map);
}

// A spec in stored form: one leading slash skipped, forward slashes, a-z
// upper-cased. Specs longer than the 260-byte form are refused (0).
static int fsmNormalise(const char *spec, char *out, int size)
{
	if (!spec)
		spec = "";
	if (*spec == '/' || *spec == '\\')
		spec++;
	int n = (int)strlen(spec);
	if (n >= size)
		return 0;
	for (int i = 0; i <= n; i++) {
		char c = spec[i];
		if (c == '\\')
			c = '/';
		else if (c >= 'a' && c <= 'z')
			c -= 'a' - 'A';
		out[i] = c;
	}
	return 1;
}

// Specific file patterns first, then deeper folders first.
static bool fsmBefore(const FilespecMapElement &a, const FilespecMapElement &b)
{
	if (a.isExt != b.isExt)
		return a.isExt > b.isExt;
	return a.depth > b.depth;
}

static void fsmSort(FilespecMap *map)
{
	int n = fsmSize(map);
	if (!map->noSort && n > 1)
		std::sort(map->elements, map->elements + n, fsmBefore);
}

static StashTable fsmExactTable(FilespecMap *map)
{
	if (!map->exact)
		map->exact = stashTableCreateWithStringKeys(16, StashDefault);
	return map->exact;
}

// Puts a finished element into the map: exact ones into the table (the
// first of a key stays), the others into the array.
static void fsmInsert(FilespecMap *map, const FilespecMapElement *e)
{
	if (e->type == ElementExact) {
		FilespecMapElement *copy = (FilespecMapElement *)hkCalloc(1, sizeof(FilespecMapElement));
		*copy = *e;
		if (!stashAddPointer(fsmExactTable(map), copy->pattern, copy, false))
			fsmFreeExactEntry(copy);
		return;
	}
	FilespecMapElement *slot = (FilespecMapElement *)beaPushEmpty(&map->elements, sizeof(FilespecMapElement));
	*slot = *e;
	fsmSort(map);
}

void filespecMapAdd(FilespecMap *map, const char *spec, void *value)
{
	if (!map)
		return;
	PERFINFO_AUTO_START("filespecMapAdd");
	char text[260];
	if (!fsmNormalise(spec, text, sizeof(text))) {
		assertmsg(0, "filespec too long");
		PERFINFO_AUTO_STOP();
		return;
	}
	int len = (int)strlen(text);
	int stars = 0, depth = 0;
	for (const char *p = text; *p; p++) {
		stars += *p == '*';
		depth += *p == '/';
	}
	FilespecMapElement e = {};
	e.value = value;
	e.depth = depth;
	e.isExt = !(len && text[len - 1] == '*');
	if (stars == 0)
		e.type = ElementExact;
	else if (stars == 1 && text[len - 1] == '*') {
		e.type = ElementPrefix;
		text[len - 1] = 0; // "*" alone: the empty prefix, which matches everything
	} else if (stars == 1 && text[0] == '*')
		e.type = ElementSuffix;
	else if (stars == 1)
		e.type = ElementOneStar;
	else
		e.type = ElementWildcard;
	// The same pattern of the same kind again: the first value stays.
	int known = 0;
	if (e.type == ElementExact) {
		void *found = nullptr;
		known = map->exact && stashFindPointer(map->exact, text, &found);
	}
	for (int i = 0; !known && i < fsmSize(map); i++)
		known = map->elements[i].type == e.type && !utils_stricmp(map->elements[i].pattern, text);
	if (!known) {
		e.pattern = fsmDup(text);
		fsmInsert(map, &e);
	}
	PERFINFO_AUTO_STOP();
}

int filespecMapAddRegex(FilespecMap *map, const char *expression, void *value)
{
	if (!map || !expression)
		return 0;
	int err = 0;
	PCRE2_SIZE offset = 0;
	pcre2_code *re = pcre2_compile((PCRE2_SPTR)expression, PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
	if (!re)
		return 0;
	FilespecMapElement e = {};
	e.pattern = fsmDup(expression);
	e.re = re;
	e.value = value;
	e.type = ElementRegex;
	e.isExt = 1;
	for (const char *p = expression; *p; p++)
		e.depth += *p == '/';
	FilespecMapElement *slot = (FilespecMapElement *)beaPushEmpty(&map->elements, sizeof(FilespecMapElement));
	*slot = e;
	fsmSort(map);
	return 1;
}

// upper: the name upper-cased (a-z), n its length. Patterns are upper-cased
// the same way, so plain byte compares serve for the case-insensitive
// kinds; the first byte is tested before anything else is done.
static int fsmElementMatches(const FilespecMapElement *e, const char *upper, size_t n, const char *name)
{
	const char *p = e->pattern;
	switch (e->type) {
	case ElementPrefix:
		if (p[0] && p[0] != upper[0])
			return 0;
		return !strncmp(upper, p, strlen(p));
	case ElementSuffix: {
		size_t m = strlen(p + 1);
		if (n < m || (m && p[m] != upper[n - 1]))
			return 0;
		return !memcmp(upper + n - m, p + 1, m);
	}
	case ElementOneStar:
		if (p[0] != '*' && p[0] != upper[0])
			return 0;
		return wildcardMatchOneStar(p, upper);
	case ElementWildcard:
		if (p[0] != '*' && p[0] != upper[0])
			return 0;
		return simpleWildcardMatch(p, upper);
	case ElementRegex: {
		pcre2_match_data *md = pcre2_match_data_create(1, nullptr);
		int rc = pcre2_match((pcre2_code *)e->re, (PCRE2_SPTR)name, PCRE2_ZERO_TERMINATED, 0, 0, md, nullptr);
		pcre2_match_data_free(md);
		return rc >= 0;
	}
	case ElementExact: return !strcmp(upper, p);
	default: assertmsg(0, "Unknown filespec map element type"); return 0;
	}
}

int filespecMapGetEx(FilespecMap *map, const char *name, void **value, int *count, const char **pattern)
{
	if (value)
		*value = nullptr;
	if (count)
		*count = 0;
	if (!map || !name || (!fsmSize(map) && !map->exact))
		return 0;
	FilespecMapElement *hit = nullptr;
	if (map->exact && stashFindPointer(map->exact, name, (void **)&hit) && hit) {
		if (value)
			*value = hit->value;
		if (pattern)
			*pattern = hit->pattern;
		if (!count)
			return 1;
		(*count)++;
	}
	// Upper-cased copy (a-z only; slashes as given).
	size_t n = strlen(name);
	char local[512];
	char *upper = n < sizeof(local) ? local : (char *)hkMalloc(n + 1);
	for (size_t i = 0; i <= n; i++) {
		char c = name[i];
		upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - ('a' - 'A')) : c;
	}
	int found = 0;
	for (int i = 0; i < fsmSize(map); i++) {
		const FilespecMapElement *e = &map->elements[i];
		if (!fsmElementMatches(e, upper, n, name))
			continue;
		if (value)
			*value = e->value;
		if (pattern)
			*pattern = e->pattern;
		if (!count) {
			found = 1;
			break;
		}
		(*count)++;
	}
	if (upper != local)
		hkFree(upper);
	if (count) {
		if (value)
			*value = nullptr;
		return *count;
	}
	if (!found && value)
		*value = nullptr;
	return found;
}

int filespecMapGet(FilespecMap *map, const char *name, void **value)
{
	void *v = nullptr;
	int r = filespecMapGetEx(map, name, &v, nullptr, nullptr);
	if (value)
		*value = v;
	return r;
}

int filespecMapLookup(FilespecMap *map, const char *name, void **value) { return filespecMapGet(map, name, value); }

const char *filespecMapGetPattern(FilespecMap *map, const char *name)
{
	const char *pattern = nullptr;
	return filespecMapGetEx(map, name, nullptr, nullptr, &pattern) ? pattern : nullptr;
}

int filespecMapCountMatches(FilespecMap *map, const char *name)
{
	int count = 0;
	filespecMapGetEx(map, name, nullptr, &count, nullptr);
	return count;
}

int filespecMapFindPattern(FilespecMapElement *elements, const char *text, void **value)
{
	if (value)
		*value = nullptr;
	if (!elements || !text)
		return 0;
	int n = beaSize((void **)&elements);
	for (int i = 0; i < n; i++) {
		if (!utils_stricmp(elements[i].pattern, text)) {
			if (value)
				*value = elements[i].value;
			return 1;
		}
	}
	return 0;
}

int filespecMapGetSize(FilespecMap *map) { return map ? fsmSize(map) : 0; }

// A later element covers an earlier one: a prefix whose pattern begins
// with the earlier pattern, or any other kind whose pattern matches it as a
// simple wildcard.
static int fsmCovers(const FilespecMapElement *later, const char *pattern)
{
	if (later->type == ElementPrefix)
		return !utils_strnicmp(later->pattern, pattern, (int)strlen(pattern));
	return simpleWildcardMatch(later->pattern, pattern);
}

static int fsmExactCoveredBy(const FilespecMap *map, const char *pattern)
{
	for (int i = 0; i < fsmSize(map); i++) {
		const FilespecMapElement *e = &map->elements[i];
		if (e->type == ElementPrefix ? !utils_strnicmp(pattern, e->pattern, (int)strlen(e->pattern))
									 : simpleWildcardMatch(e->pattern, pattern))
			return 1;
	}
	return 0;
}

struct FsmCopyContext {
	FilespecMap *copy;
	void *value;
};

static int fsmCopyExact(void *userData, StashElement element)
{
	FsmCopyContext *ctx = (FsmCopyContext *)userData;
	const FilespecMapElement *old = (const FilespecMapElement *)stashElementGetPointer(element);
	// clang-format off
	assert(old->type == ElementExact);
	assert(old->isExt);
	assert(!old->re);
	// clang-format on
	if (!fsmExactCoveredBy(ctx->copy, old->pattern)) {
		FilespecMapElement e = *old;
		e.pattern = fsmDup(old->pattern);
		e.value = ctx->value;
		fsmInsert(ctx->copy, &e);
	}
	return 1;
}

FilespecMap *filespecMapCopyWithValue(FilespecMap *map, void *value)
{
	if (!map)
		return nullptr;
	FilespecMap *copy = filespecMapNew(map->noSort);
	int n = fsmSize(map);
	int copied = 0;
	for (int i = 0; i < n; i++) {
		const FilespecMapElement *elem = &map->elements[i];
		// clang-format off
		assertmsg(!elem->re, "unsupported");
		// clang-format on
		if (elem->re)
			continue;
		int covered = 0;
		for (int j = i + 1; j < n && !covered; j++)
			covered = fsmCovers(&map->elements[j], elem->pattern);
		if (covered)
			continue;
		FilespecMapElement e = *elem;
		e.pattern = fsmDup(elem->pattern);
		e.value = value;
		fsmInsert(copy, &e);
		copied++;
		if (e.type == ElementPrefix && !e.pattern[0])
			copy->hasMatchAll = 1;
	}
	if (map->exact) {
		FsmCopyContext ctx = {copy, value};
		int before = copy->exact ? stashGetCount(copy->exact) : 0;
		stashForEachElementEx(map->exact, fsmCopyExact, &ctx);
		copied += (copy->exact ? stashGetCount(copy->exact) : 0) - before;
	}
	copy->empty = copied == 0;
	return copy;
}

char *filespecToRegex(const char *spec, char *out, int size)
{
	if (!out || size <= 0)
		return out;
	int o = 0;
	auto put = [&](const char *s) {
		size_t n = strlen(s);
		if (o + (int)n < size) {
			memcpy(out + o, s, n);
			o += (int)n;
		}
	};
	put("^");
	for (const char *p = spec ? spec : ""; *p; p++) {
		char one[2] = {*p, 0};
		switch (*p) {
		case '(': put("\\("); break;
		case ')': put("\\)"); break;
		case '*': put(".*"); break;
		case '.': put("\\."); break;
		case '/':
		case '\\': put("[/\\\\]"); break;
		case '?': put("."); break;
		default: put(one);
		}
	}
	put("$");
	out[o] = 0;
	return out;
}

int filespecAlwaysTrue(void) { return 1; }

// ---- Field tables ----------------------------------------------------------------

// clang-format off
ParseTable parse_filespec_include[] = {
	{"filespec_include", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FilespecListEntry), 0, NULL, 0, NULL},
	{"filespec", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING | TOK_STRUCTPARAM, offsetof(FilespecListEntry, filespec), 0, NULL, 0, NULL},
	{"doInclude", TOK_INT_X, offsetof(FilespecListEntry, doInclude), 1, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

ParseTable parse_filespec_exclude[] = {
	{"filespec_exclude", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FilespecListEntry), 0, NULL, 0, NULL},
	{"filespec", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING | TOK_STRUCTPARAM, offsetof(FilespecListEntry, filespec), 0, NULL, 0, NULL},
	{"doInclude", TOK_INT_X, offsetof(FilespecListEntry, doInclude), 0, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// "Include:" and "Exclude:" lines fill one array in file order.
ParseTable parse_filespec_list[] = {
	{"filespec_list", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FilespecList), 0, NULL, 0, NULL},
	{"Include:", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(FilespecList, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_include, 0, NULL},
	{"Exclude:", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(FilespecList, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_exclude, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

ParseTable parse_filespectree[] = {
	{"filespectree", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FilespecTree), 0, NULL, 0, NULL},
	{"filespec", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING | TOK_STRUCTPARAM, offsetof(FilespecTree, filespec), 0, NULL, 0, NULL},
	{"Folder", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(FilespecTree, Folder), (intptr_t)sizeof(FilespecTree), parse_filespectree, 0, NULL},
	{"Incl", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(FilespecTree, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_include, 0, NULL},
	{"Excl", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(FilespecTree, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_exclude, 0, NULL},
	{"EndFolder", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// The file's top level: the same record without the folder name, which a
// struct read would otherwise take from the first word of the file.
static ParseTable parse_filespectree_top[] = {
	{"filespectree_top", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(FilespecTree), 0, NULL, 0, NULL},
	{"Folder", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(FilespecTree, Folder), (intptr_t)sizeof(FilespecTree), parse_filespectree, 0, NULL},
	{"Incl", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(FilespecTree, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_include, 0, NULL},
	{"Excl", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(FilespecTree, entries), (intptr_t)sizeof(FilespecListEntry), parse_filespec_exclude, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// clang-format on

static void filespecRegisterTables(void)
{
	static int done;
	if (done)
		return;
	done = 1;
	ParserSetTableInfoEx(parse_filespec_include, sizeof(FilespecListEntry), "filespec_include", NULL, "FilespecMap.cpp",
		5);
	ParserSetTableInfoEx(parse_filespec_exclude, sizeof(FilespecListEntry), "filespec_exclude", NULL, "FilespecMap.cpp",
		5);
	ParserSetTableInfoEx(parse_filespec_list, sizeof(FilespecList), "filespec_list", NULL, "FilespecMap.cpp", 5);
	ParserSetTableInfoEx(parse_filespectree, sizeof(FilespecTree), "filespectree", NULL, "FilespecMap.cpp", 5);
	ParserSetTableInfoEx(parse_filespectree_top, sizeof(FilespecTree), "filespectree_top", NULL, "FilespecMap.cpp", 5);
}
AUTO_RUN(filespecRegisterTables, 490);

static void filespecEnsureTables(void) { filespecRegisterTables(); }

// ---- Lists -----------------------------------------------------------------------

FilespecList *filespecListLoad(const char *path, const char *prefix)
{
	if (!path)
		return nullptr;
	filespecEnsureTables();
	FilespecList *list = (FilespecList *)StructCreate(parse_filespec_list);
	if (!ParserReadTextFile(path, parse_filespec_list, list, PARSER_OPTIONALFLAG)) {
		StructDestroy(parse_filespec_list, list);
		return nullptr;
	}
	size_t prefixLen = prefix ? strlen(prefix) : 0;
	for (int i = eaSize(&list->entries) - 1; i >= 0; i--) {
		FilespecListEntry *e = list->entries[i];
		const char *spec = e->filespec ? e->filespec : "";
		if (strchr(spec, '\\')) {
			char buf[1024];
			quick_sprintf(buf, sizeof(buf), "%s", spec);
			for (char *p = buf; *p; p++)
				if (*p == '\\')
					*p = '/';
			spec = e->filespec = allocAddString_dbg(buf, 0, 0, 0, __FILE__, __LINE__);
		}
		if (prefixLen) {
			if (!utils_strnicmp(spec, prefix, (int)prefixLen)) {
				e->filespec = allocAddString_dbg(spec + prefixLen, 0, 0, 0, __FILE__, __LINE__);
			} else if (spec[0] != '*') {
				eaRemove(&list->entries, i);
				StructDestroy(parse_filespec_include, e);
			}
		}
	}
	int n = eaSize(&list->entries);
	if (n) {
		FilespecListEntry *last = list->entries[n - 1];
		if (last->doInclude && last->filespec && !utils_stricmp(last->filespec, "*")) {
			eaRemove(&list->entries, n - 1);
			StructDestroy(parse_filespec_include, last);
		}
	}
	if (!eaSize(&list->entries)) {
		StructDestroy(parse_filespec_list, list);
		return nullptr;
	}
	return list;
}

static const FilespecListEntry *filespecListFirstMatch(const char *name, const FilespecList *list)
{
	if (!list || !name)
		return nullptr;
	for (int i = 0; i < eaSize(&list->entries); i++) {
		const FilespecListEntry *e = list->entries[i];
		if (e->filespec && filespecMatches(e->filespec, name))
			return e;
	}
	return nullptr;
}

int filespecListIsExcluded(const char *name, const FilespecList *list)
{
	const FilespecListEntry *e = filespecListFirstMatch(name, list);
	return e && !e->doInclude;
}

int filespecListIsIncluded(const char *name, const FilespecList *list)
{
	const FilespecListEntry *e = filespecListFirstMatch(name, list);
	return e ? e->doInclude : 0;
}

void filespecListDestroy(FilespecList *list)
{
	if (list)
		StructDestroy(parse_filespec_list, list);
}

// ---- Trees -----------------------------------------------------------------------

FilespecTree *filespecTreeLoad(const char *path)
{
	if (!path)
		return nullptr;
	filespecEnsureTables();
	FilespecTree *tree = (FilespecTree *)StructCreate(parse_filespectree_top);
	if (!ParserReadTextFile(path, parse_filespectree_top, tree, PARSER_OPTIONALFLAG) ||
		(!eaSize(&tree->Folder) && !eaSize(&tree->entries))) {
		StructDestroy(parse_filespectree, tree);
		return nullptr;
	}
	return tree;
}

FilespecTree *filespecTreeCheck(const FilespecTree *tree, const char *name)
{
	if (!tree)
		return nullptr;
	if (tree == FILESPEC_TREE_ALL_EXCLUDED)
		return FILESPEC_TREE_ALL_EXCLUDED;
	if (tree == FILESPEC_TREE_INCLUDED || !name)
		return nullptr;
	for (int i = 0; i < eaSize(&tree->Folder); i++) {
		FilespecTree *sub = tree->Folder[i];
		if (sub->filespec && filespecMatches(sub->filespec, name))
			return sub;
	}
	for (int i = 0; i < eaSize(&tree->entries); i++) {
		const FilespecListEntry *e = tree->entries[i];
		if (e->filespec && filespecMatches(e->filespec, name))
			return e->doInclude ? FILESPEC_TREE_INCLUDED : FILESPEC_TREE_ALL_EXCLUDED;
	}
	return nullptr;
}

void filespecTreeDestroy(FilespecTree *tree)
{
	if (tree && tree != FILESPEC_TREE_ALL_EXCLUDED && tree != FILESPEC_TREE_INCLUDED)
		StructDestroy(parse_filespectree, tree);
}
