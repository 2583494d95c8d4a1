// Enum tables, their registry and lookups, and Define contexts.
#include <windows.h>

#include "structdefines.h"

#include <string.h>

#include <algorithm>

#include "AtExit.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "cryptdigest.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "messagehooks.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "textutil.h"
#include "threadutil.h"
#include "utils.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

#define MARKER(e) ((uintptr_t)(e)->key)
// Words below 64 KiB are never text pointers.
#define IS_MARKER_WORD(k) ((uintptr_t)(k) < 0x10000)

#define STASH_FORM_ZERO ((int)0x80000001)
#define STASH_FORM_MINUS_TWO ((int)0x80000002)

static inline int toStashForm(int v) { return v == 0 ? STASH_FORM_ZERO : v == -2 ? STASH_FORM_MINUS_TWO : v; }

static inline int fromStashForm(int v) { return v == STASH_FORM_ZERO ? 0 : v == STASH_FORM_MINUS_TWO ? -2 : v; }

// ---- Define contexts ------------------------------------------------------------

typedef struct DefinePair {
	char *key;
	char *value;
} DefinePair;

struct Define {
	StashTable table;  // key (no case) -> value text
	DefinePair *pairs; // insertion order
	int count;
	int capacity;
	Define *parent;
};

// ---- Registry -----------------------------------------------------------------------

static StashTable sNameToList;    // name -> list
static StashTable sListToName;    // list -> interned name
static StashTable sHandleToLists; // address of a Define handle -> ExtendedLists
static volatile LONG sChangeCount;

typedef struct ExtendedLists {
	StaticDefine **lists; // EArray, each list once
} ExtendedLists;

static void ensureRegistry(void)
{
	if (!sNameToList) {
		sNameToList = stashTableCreateWithStringKeys(32, StashDefault);
		sListToName = stashTableCreateAddress(32);
	}
}

void ParserStaticDefineChanged(void) { InterlockedIncrement(&sChangeCount); }

int ParserStaticDefineChangeCount(void) { return (int)sChangeCount; }

static ExtendedLists *extendedLists(Define **handle)
{
	void *p = NULL;
	if (sHandleToLists && stashAddressFindPointer(sHandleToLists, handle, &p))
		return (ExtendedLists *)p;
	return NULL;
}

static void addExtendedList(Define **handle, StaticDefine *list)
{
	if (!sHandleToLists)
		sHandleToLists = stashTableCreateAddress(4);
	ExtendedLists *ext = extendedLists(handle);
	if (!ext) {
		ext = (ExtendedLists *)hkCalloc(1, sizeof(*ext));
		stashAddressAddPointer(sHandleToLists, handle, ext, false);
	}
	eaPushUnique(&ext->lists, list);
}

void StaticDefineRegisterNamed(StaticDefine *list, const char *name)
{
	ensureRegistry();
	if (!list || !name)
		return;
	if (stashFindPointer(sNameToList, name, NULL)) {
		superassertf("0", "Duplicate enums named %s", 1, __FILE__, __LINE__, name);
		return;
	}
	const char *interned = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	stashAddPointer(sNameToList, interned, list, false);
	stashAddressAddPointer(sListToName, list, (void *)interned, true);
	StaticDefineBuildLookupStash(list);
}

StaticDefine *FindNamedStaticDefine(const char *name)
{
	void *p = NULL;
	if (!name || !sNameToList || !stashFindPointer(sNameToList, name, &p))
		return NULL;
	return (StaticDefine *)p;
}

void StaticDefineForEachNamed(void (*fn)(const char *name, StaticDefine *list, void *userData), void *userData)
{
	if (!fn || !sNameToList)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(sNameToList, &it);
	while (stashGetNextElement(&it, &e))
		fn(stashElementGetStringKey(e), (StaticDefine *)stashElementGetPointer(e), userData);
}

const char *StaticDefineGetName(const StaticDefine *list)
{
	void *p = NULL;
	if (!list || !sListToName || !stashAddressFindPointer(sListToName, list, &p))
		return NULL;
	return (const char *)p;
}

void StaticDefineSetName(const StaticDefine *list, const char *name)
{
	ensureRegistry();
	if (!list || !name)
		return;
	stashAddressAddPointer(sListToName, list, (void *)allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__), true);
}

void StaticDefineAddTailList(StaticDefine *list, StaticDefine *tail)
{
	if (!list || !tail)
		return;
	for (StaticDefine *e = list;; e++) {
		if (MARKER(e) == 5) {
			if ((StaticDefine *)e->value != tail)
				superassert("0", "Attempted to add a Tail list to a StaticDefine list that already has one!", 1,
					__FILE__, __LINE__);
			return;
		}
		if (e->key == DEFINE_END) {
			e->key = DEFINE_TAIL;
			e->value = (intptr_t)tail;
			return;
		}
	}
}

// ---- Walks ------------------------------------------------------------------------------

enum { HIT_NONE, HIT_INT, HIT_TEXT, HIT_DEFINE_INT, HIT_DEFINE_TEXT };

static void noTypeMarker(void)
{
	superassert("0", "StaticDefine table found without a type marker at top, (or bad pointer?)", 1, __FILE__, __LINE__);
}

// The list walk of a key: the kind of hit and its value word (an integer, or
// the value text).
static int walkFind(const StaticDefine *list, const char *key, intptr_t *out)
{
	uintptr_t type = 0;
	for (const StaticDefine *e = list;;) {
		uintptr_t m = MARKER(e);
		if (m == 0)
			return HIT_NONE;
		if (m == 1 || m == 2) {
			type = m;
		} else if (m == 3) {
			Define *d = e->value ? *(Define **)e->value : NULL;
			const char *v = d ? DefineLookup(d, key) : NULL;
			if (v) {
				*out = (intptr_t)v;
				return type == 1 ? HIT_DEFINE_INT : HIT_DEFINE_TEXT;
			}
		} else if (m == 5) {
			e = (const StaticDefine *)e->value;
			type = 0;
			continue;
		} else if (IS_MARKER_WORD(m)) {
			// not a marker of this format: no text to compare
		} else if (!type) {
			noTypeMarker();
			return HIT_NONE;
		} else if (!utils_stricmp(e->key, key)) {
			*out = e->value;
			return type == 1 ? HIT_INT : HIT_TEXT;
		}
		e++;
	}
}

static volatile int32_t sScratchGuard;
static uint32_t tls_pScratchPad_index = THREADLOCAL_INVALID;

static void freeScratchPad(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	hkFree(tlsValue);
}

// The calling thread's 200-byte lookup buffer.
static char *scratchPad(void)
{
	if (tls_pScratchPad_index == THREADLOCAL_INVALID && onceGuardBegin(&sScratchGuard)) {
		uint32_t index = threadLocalAlloc();
		if (index != THREADLOCAL_INVALID)
			atExitRegister(freeScratchPad, NULL, (int)index);
		tls_pScratchPad_index = index;
		onceGuardEnd(&sScratchGuard);
	}
	if (tls_pScratchPad_index == THREADLOCAL_INVALID) {
		superassert("tls_pScratchPad_index != ((DWORD)0xFFFFFFFF)", NULL, 0, __FILE__, __LINE__);
		return NULL;
	}
	char *pad = (char *)threadLocalGet(tls_pScratchPad_index);
	if (!pad) {
		pad = (char *)hkMalloc(200);
		threadLocalSet(tls_pScratchPad_index, pad);
	}
	return pad;
}

const char *StaticDefineLookup(const StaticDefine *list, const char *key)
{
	if (!list || !key)
		return NULL;
	intptr_t v = 0;
	int hit = HIT_NONE;
	if (list->key == DEFINE_INT && list->value) {
		// The record answers as the walk would (first value of a key wins).
		int iv;
		if (stashFindInt(((const StaticDefineLookupRecord *)list->value)->keyToInt, key, &iv)) {
			v = fromStashForm(iv);
			hit = HIT_INT;
		}
	}
	if (hit == HIT_NONE)
		hit = walkFind(list, key, &v);
	switch (hit) {
	case HIT_INT: {
		char *pad = scratchPad();
		if (pad)
			quick_sprintf(pad, 200, "%d", (int)v);
		return pad;
	}
	case HIT_TEXT:
	case HIT_DEFINE_INT:
	case HIT_DEFINE_TEXT: return (const char *)v;
	}
	return NULL;
}

// The integer value of key through the record, then the walk; 0 when absent.
static int lookupInt(const StaticDefine *list, const char *key, int *out)
{
	if (!list || !key)
		return 0;
	if (list->key == DEFINE_INT && list->value) {
		const StaticDefineLookupRecord *rec = (const StaticDefineLookupRecord *)list->value;
		int v;
		if (stashFindInt(rec->keyToInt, key, &v)) {
			*out = fromStashForm(v);
			return 1;
		}
	}
	intptr_t v = 0;
	switch (walkFind(list, key, &v)) {
	case HIT_INT: *out = (int)v; return 1;
	case HIT_TEXT:
	case HIT_DEFINE_TEXT: *out = fastAtoi((const char *)v); return 1;
	case HIT_DEFINE_INT: {
		// A context's int values are kept as "%u" texts: read them back as the
		// 32-bit values they were (a negative value would saturate otherwise).
		int64_t w = fastAtoi64((const char *)v);
		*out = w >= INT32_MIN && w <= (int64_t)UINT32_MAX ? (int)(uint32_t)w : fastAtoi((const char *)v);
		return 1;
	}
	}
	return 0;
}

int StaticDefineIntLookupIntWalk(const StaticDefine *list, const char *key, int def)
{
	int v;
	return lookupInt(list, key, &v) ? v : def;
}

int StaticDefineIntGetInt(const StaticDefine *list, const char *key) { return StaticDefineIntLookupInt(list, key, -1); }

// The reverse walk: an int query compares integers in int lists and the
// printed number elsewhere; a text query compares texts.
static const char *revWalk(const StaticDefine *list, int isInt, int value, const char *text, int depth)
{
	if (depth > 64)
		return NULL;
	uintptr_t type = 0;
	char num[16];
	for (const StaticDefine *e = list; MARKER(e) != 0; e++) {
		uintptr_t m = MARKER(e);
		if (m == 1 || m == 2) {
			type = m;
		} else if (m == 3) {
			Define *d = e->value ? *(Define **)e->value : NULL;
			const char *k = d ? DefineRevLookup(d, text) : NULL;
			if (k)
				return k;
		} else if (m == 5) {
			return revWalk((const StaticDefine *)e->value, isInt, value, text, depth + 1);
		} else if (IS_MARKER_WORD(m) || !type) {
			// skipped
		} else if (type == 1) {
			if (isInt) {
				if ((int)e->value == value)
					return e->key;
			} else {
				quick_sprintf(num, sizeof(num), "%i", (int)e->value);
				if (!strcmp(num, text))
					return e->key;
			}
		} else if (e->value && !utils_stricmp((const char *)e->value, text)) {
			return e->key;
		}
	}
	return NULL;
}

const char *StaticDefineRevLookupWalk(const StaticDefine *list, int value)
{
	if (!list)
		return NULL;
	char text[16];
	quick_sprintf(text, sizeof(text), "%i", value);
	return revWalk(list, 1, value, text, 0);
}

const char *StaticDefineLookupValueString(const StaticDefine *list, const char *valueText)
{
	if (!list || !valueText)
		return NULL;
	return revWalk(list, 0, 0, valueText, 0);
}

// Calls fn for every key and value word in the order of StaticDefineGetAllValues.
typedef void (*ValueVisit)(const char *key, int value, void *user);

static void visitDefinePairs(const Define *d, ValueVisit fn, void *user)
{
	if (!d || !d->count)
		return;
	// Ascending numeric order; the earlier pair first among equal values.
	int64_t *nums = (int64_t *)hkMalloc(sizeof(int64_t) * d->count);
	int *order = (int *)hkMalloc(sizeof(int) * d->count);
	for (int i = 0; i < d->count; i++) {
		nums[i] = fastAtoi64(d->pairs[i].value);
		order[i] = i;
	}
	std::stable_sort(order, order + d->count, [nums](int a, int b) { return nums[a] < nums[b]; });
	for (int i = 0; i < d->count; i++)
		fn(d->pairs[order[i]].key, (int)nums[order[i]], user);
	hkFree(order);
	hkFree(nums);
}

static void visitValues(const StaticDefine *list, ValueVisit fn, void *user, int depth)
{
	if (!list || depth > 64)
		return;
	const StaticDefine *e = list;
	if (MARKER(e) == 1 || MARKER(e) == 2)
		e++;
	for (; MARKER(e) != 0; e++) {
		uintptr_t m = MARKER(e);
		if (m == 1 || m == 2)
			continue;
		if (m == 3) {
			visitDefinePairs(e->value ? *(Define **)e->value : NULL, fn, user);
		} else if (m == 5) {
			visitValues((const StaticDefine *)e->value, fn, user, depth + 1);
			return;
		} else if (!IS_MARKER_WORD(m)) {
			fn(e->key, (int)e->value, user);
		}
	}
}

typedef struct AllValues {
	const char ***keys;
	int **values;
} AllValues;

static void visitAll(const char *key, int value, void *user)
{
	AllValues *a = (AllValues *)user;
	if (a->keys)
		eaPush(a->keys, key);
	if (a->values)
		ea32Push(a->values, value);
}

void StaticDefineGetAllValues(const StaticDefine *list, const char ***keysOut, int **valuesOut)
{
	AllValues a = {keysOut, valuesOut};
	visitValues(list, visitAll, &a, 0);
}

typedef struct MinMax {
	int any, lo, hi;
} MinMax;

static void visitMinMax(const char *key, int value, void *user)
{
	(void)key;
	MinMax *m = (MinMax *)user;
	if (!m->any || value < m->lo)
		m->lo = value;
	if (!m->any || value > m->hi)
		m->hi = value;
	m->any = 1;
}

void StaticDefineGetMinMax(const StaticDefine *list, int *minOut, int *maxOut)
{
	MinMax m = {0, 0, 0};
	visitValues(list, visitMinMax, &m, 0);
	if (minOut)
		*minOut = m.lo;
	if (maxOut)
		*maxOut = m.hi;
}

// Cuts text into tokens at the delimiters and calls fn on each; returns the count found.
static int parseKeyList(const StaticDefine *list, const char *text, const char *delimiters, int **valuesOut,
	char **errorOut, int quiet)
{
	if (!list || !text || !*text)
		return 0;
	int found = 0;
	const char *p = text;
	char stackToken[256];
	while (*p) {
		size_t skip = strspn(p, delimiters);
		p += skip;
		if (!*p)
			break;
		size_t len = strcspn(p, delimiters);
		char *token = len < sizeof(stackToken) ? stackToken : (char *)hkMalloc(len + 1);
		memcpy(token, p, len);
		token[len] = 0;
		p += len;
		int v = 0;
		int known = lookupInt(list, token, &v) && !(quiet && v == -1);
		if (known) {
			if (valuesOut)
				ea32Push(valuesOut, v);
			found++;
		} else if (!quiet && errorOut) {
			if (!estrLength(errorOut)) {
				const char *name = StaticDefineGetName(list);
				estrConcatf(errorOut, "StaticDefine %s: ", name ? name : "");
			} else {
				estrConcatf(errorOut, ", ");
			}
			estrConcatf(errorOut, "Key '%s' not found", token);
		}
		if (token != stackToken)
			hkFree(token);
	}
	return found;
}

int StaticDefineParseKeyList(const StaticDefine *list, const char *text, const char *delimiters, int **valuesOut,
	char **errorOut)
{
	return parseKeyList(list, text, delimiters ? delimiters : "", valuesOut, errorOut, 0);
}

int StaticDefineParseKeyListQuiet(const StaticDefine *list, const char *text, int **valuesOut, const char *delimiters)
{
	return parseKeyList(list, text, delimiters ? delimiters : " \r\n\t,|%", valuesOut, NULL, 1);
}

// ---- Lookup records -----------------------------------------------------------

static void fillVisit(const char *key, int value, void *user)
{
	StaticDefineLookupRecord *rec = (StaticDefineLookupRecord *)user;
	if (value == STASH_FORM_ZERO || value == STASH_FORM_MINUS_TWO)
		AssertOrAlert("BAD_STATICDEFINE_KEY", __FILE__, __LINE__,
			"%d and %d can not be STATICDEFINE keys, they are needed as magic values for various reasons",
			STASH_FORM_ZERO, STASH_FORM_MINUS_TWO);
	int form = toStashForm(value);
	stashIntAddPointer(rec->intToKey, form, (void *)key, false);
	stashAddInt(rec->keyToInt, key, form, false);
}

static StaticDefineLookupRecord *fillRecord(StaticDefine *list, StaticDefineLookupRecord *rec)
{
	ParserStaticDefineChanged();
	if (!rec) {
		rec = (StaticDefineLookupRecord *)hkCalloc(1, sizeof(*rec));
		rec->intToKey = stashTableCreateInt(4);
		rec->keyToInt = stashTableCreateWithStringKeys(4, StashDefault);
	}
	list->value = (intptr_t)rec;
	visitValues(list, fillVisit, rec, 0);
	return rec;
}

static void registerHandles(StaticDefine *owner, const StaticDefine *list, int depth)
{
	if (!list || depth > 64)
		return;
	for (const StaticDefine *e = list; MARKER(e) != 0; e++) {
		if (MARKER(e) == 3 && e->value) {
			addExtendedList((Define **)e->value, owner);
		} else if (MARKER(e) == 5) {
			registerHandles(owner, (const StaticDefine *)e->value, depth + 1);
			return;
		}
	}
}

int StaticDefineBuildLookupStash(StaticDefine *list)
{
	if (!list || list->key != DEFINE_INT)
		return 0;
	StaticDefineLookupRecord *rec = (StaticDefineLookupRecord *)list->value;
	if (rec) {
		stashTableClear(rec->intToKey);
		stashTableClear(rec->keyToInt);
	}
	fillRecord(list, rec);
	registerHandles(list, list, 0);
	return 1;
}

int StaticDefineFillLookupStash(StaticDefine *list)
{
	if (!list || list->key != DEFINE_INT)
		return 0;
	StaticDefineFreeLookupStash(list);
	fillRecord(list, NULL);
	return 1;
}

void StaticDefineFreeLookupStash(StaticDefine *list)
{
	if (!list || list->key != DEFINE_INT || !list->value)
		return;
	StaticDefineLookupRecord *rec = (StaticDefineLookupRecord *)list->value;
	stashTableDestroy(rec->intToKey);
	stashTableDestroy(rec->keyToInt);
	hkFree(rec);
	list->value = 0;
	ParserStaticDefineChanged();
}

size_t StaticDefineGetLookupMemoryUsage(const StaticDefine *list)
{
	if (!list || list->key != DEFINE_INT || !list->value)
		return 0;
	const StaticDefineLookupRecord *rec = (const StaticDefineLookupRecord *)list->value;
	return stashGetMemoryUsage(rec->intToKey) + stashGetMemoryUsage(rec->keyToInt) + 8;
}

// ---- Define contexts ---------------------------------------------------------

Define *DefineCreate(void)
{
	Define *d = (Define *)hkCalloc(1, sizeof(Define));
	d->table = stashTableCreateWithStringKeys(100, StashDefault);
	return d;
}

void DefineAddNoCopy(Define *define, char *key, char *value)
{
	if (!define || !key)
		return;
	if (define->count == define->capacity) {
		int cap = define->capacity ? define->capacity * 2 : 16;
		define->pairs = (DefinePair *)hkRealloc(define->pairs, sizeof(DefinePair) * cap);
		define->capacity = cap;
	}
	define->pairs[define->count].key = key;
	define->pairs[define->count].value = value;
	define->count++;
	stashAddPointer(define->table, key, value, true);
}

void DefineAdd(Define *define, const char *key, const char *value)
{
	if (!define || !key)
		return;
	DefineAddNoCopy(define, strdup(key), strdup(value ? value : ""));
}

void DefineAddList(Define *define, const DefineList *pairs)
{
	for (; pairs && pairs->key && *pairs->key; pairs++)
		DefineAdd(define, pairs->key, pairs->value);
}

void DefineAddIntList(Define *define, const DefineIntList *records)
{
	char num[16];
	for (; records && records->key && *records->key; records++) {
		quick_sprintf(num, sizeof(num), "%i", records->value);
		DefineAdd(define, records->key, num);
	}
}

Define *DefineCreateFromList(const DefineList *pairs)
{
	Define *d = DefineCreate();
	DefineAddList(d, pairs);
	return d;
}

Define *DefineCreateFromIntList(const DefineIntList *records)
{
	Define *d = DefineCreate();
	DefineAddIntList(d, records);
	return d;
}

void DefinePropagateIntToStaticDefines(const char *key, Define **handle, int value, int quiet)
{
	ParserStaticDefineChanged();
	ExtendedLists *ext = extendedLists(handle);
	if (!ext)
		return;
	for (int i = 0; i < eaSize(&ext->lists); i++) {
		StaticDefine *list = ext->lists[i];
		if (list->key != DEFINE_INT || !list->value)
			continue;
		StaticDefineLookupRecord *rec = (StaticDefineLookupRecord *)list->value;
		const char *name = StaticDefineGetName(list);
		int present = StaticDefineIntLookupInt(list, key, (int)0x80000000);
		if (present != (int)0x80000000 && !quiet)
			Errorf(1, __FILE__, __LINE__,
				"Static define %s having dynamic value %s(%d) added. %s is already present, with value %d", name, key,
				value, key, present);
		const char *presentKey = StaticDefineIntRevLookup(list, value);
		if (presentKey && !quiet)
			Errorf(1, __FILE__, __LINE__,
				"Static define %s having dynamic value %s(%d) added. %d is already present, with value %s", name, key,
				value, value, presentKey);
		int form = toStashForm(value);
		stashIntAddPointer(rec->intToKey, form, (void *)key, false);
		stashAddInt(rec->keyToInt, key, form, false);
	}
}

int DefineAddInt(Define **handle, const char *key, int value, int quiet)
{
	if (!handle || !*handle || !key)
		return 0;
	char *copy = strdup(key);
	DefinePropagateIntToStaticDefines(copy, handle, value, quiet);
	char num[16];
	quick_sprintf(num, sizeof(num), "%u", (unsigned)value);
	DefineAddNoCopy(*handle, copy, strdup(num));
	return 1;
}

int DefineAddFromText(Define **handle, const char *key, const char *valueText, int quiet)
{
	int v;
	if (valueText && StringToIntStrict(valueText, &v))
		return DefineAddInt(handle, key, v, quiet);
	if (!handle || !*handle)
		return 0;
	DefineAdd(*handle, key, valueText);
	return 1;
}

void DefineSetParent(Define *define, Define *parent)
{
	if (define)
		define->parent = parent;
}

const char *DefineLookup(const Define *define, const char *key)
{
	if (!key)
		return NULL;
	for (int depth = 0; define && depth < 64; define = define->parent, depth++) {
		void *v = NULL;
		if (stashFindPointer(define->table, key, &v))
			return (const char *)v;
	}
	return NULL;
}

const char *DefineRevLookup(const Define *define, const char *valueText)
{
	if (!valueText)
		return NULL;
	for (int depth = 0; define && depth < 64; define = define->parent, depth++)
		for (int i = 0; i < define->count; i++)
			if (define->pairs[i].value && !utils_stricmp(define->pairs[i].value, valueText))
				return define->pairs[i].key;
	return NULL;
}

void DefineGetKeysAndValues(const Define *define, const char ***keysOut, const char ***valuesOut)
{
	if (!define)
		return;
	for (int i = 0; i < define->count; i++) {
		if (keysOut)
			eaPush(keysOut, define->pairs[i].key);
		if (valuesOut)
			eaPush(valuesOut, define->pairs[i].value);
	}
}

static void freeDefine(Define *d)
{
	if (!d)
		return;
	for (int i = 0; i < d->count; i++) {
		hkFree(d->pairs[i].key);
		hkFree(d->pairs[i].value);
	}
	hkFree(d->pairs);
	stashTableDestroy(d->table);
	hkFree(d);
}

static void defineCrcTextForget(const Define *define);

static void releaseDefine(Define **handle, Define *replacement)
{
	if (!handle)
		return;
	ExtendedLists *ext = extendedLists(handle);
	if (ext)
		for (int i = 0; i < eaSize(&ext->lists); i++)
			StaticDefineFreeLookupStash(ext->lists[i]);
	defineCrcTextForget(*handle);
	freeDefine(*handle);
	*handle = replacement;
	if (ext) {
		ParserStaticDefineChanged();
		for (int i = 0; i < eaSize(&ext->lists); i++)
			StaticDefineBuildLookupStash(ext->lists[i]);
	}
}

void DefineDestroy(Define **handle) { releaseDefine(handle, NULL); }

void DefineClear(Define **handle) { releaseDefine(handle, DefineCreate()); }

void DefineRebuildExtendedLists(Define **handle)
{
	ExtendedLists *ext = extendedLists(handle);
	if (ext)
		for (int i = 0; i < eaSize(&ext->lists); i++)
			StaticDefineBuildLookupStash(ext->lists[i]);
}

void StaticDefineExtendWithDefine(StaticDefine *list, Define **handle)
{
	if (!list || !handle)
		return;
	StaticDefineFreeLookupStash(list);
	int i = 0;
	while (list[i].key != DEFINE_END)
		i++;
	const StaticDefine *pStaticDefine = list;
	// clang-format off
	if (pStaticDefine[i+1].key != DEFINE_END) {
		superassertf("pStaticDefine[i+1].key == ((void*)(uintptr_t)(U32)(0))",
			"Trying to extend static define %s which didn't have AEN_PAD", 0, __FILE__, __LINE__,
			StaticDefineGetName(list));
		// clang-format on
		// Writing past the end of the list would corrupt what follows it.
		StaticDefineBuildLookupStash(list);
		return;
	}
	list[i].key = DEFINE_DYNAMIC;
	list[i].value = (intptr_t)handle;
	addExtendedList(handle, list);
	StaticDefineBuildLookupStash(list);
}

// ---- Checks and comparison ---------------------------------------------------

int StaticDefinesMatch(const StaticDefine *a, const StaticDefine *b)
{
	const char **ppKeys1 = NULL, **ppKeys2 = NULL;
	int *pVals1 = NULL, *pVals2 = NULL;
	StaticDefineGetAllValues(a, &ppKeys1, &pVals1);
	StaticDefineGetAllValues(b, &ppKeys2, &pVals2);
	int n = std::min(eaSize(&ppKeys1), eaSize(&ppKeys2));
	int match = 1;
	for (int i = 0; i < n && match; i++) {
		// clang-format off
		if (!(pVals1 && pVals2 && ppKeys1 && ppKeys1[i] && ppKeys2 && ppKeys2[i])) {
			superassert("pVals1 && pVals2 && ppKeys1 && ppKeys1[i] && ppKeys2 && ppKeys2[i]", NULL, 0, __FILE__,
				__LINE__);
			match = 0;
			break;
		}
		// clang-format on
		if (pVals1[i] != pVals2[i] || utils_stricmp(ppKeys1[i], ppKeys2[i]))
			match = 0;
	}
	eaDestroy(&ppKeys1);
	eaDestroy(&ppKeys2);
	ea32Destroy(&pVals1);
	ea32Destroy(&pVals2);
	return match;
}

static int isPower2(uint32_t v) { return v && !(v & (v - 1)); }

int StaticDefineCheckFlagValues(const char *const *keys, const int *values, const char *enumName)
{
	int ok = 1;
	uint32_t iMax = 0, iMaxPlusOne = 0;
	int n = eaSize(&keys);
	for (int i = 0; i < n; i++) {
		uint32_t iVal = (uint32_t)values[i];
		if (!utils_stricmp(keys[i], "LASTPLUSONE")) {
			if (iMaxPlusOne != 0) {
				assertmsgf(iMaxPlusOne == 0, "Enum %s has two LASTPLUSONE fields. This is not legal", enumName);
				ok = 0;
			}
			if (!isPower2(iVal - 1)) {
				assertmsgf(isPower2(iVal - 1),
					"Field LASTPLUSONE in enum %s does not have a value that is a power of two plus one. Instead, it "
					"has %u",
					enumName, iVal);
				ok = 0;
			}
			iMaxPlusOne = iVal;
		} else {
			if (!isPower2(iVal)) {
				assertmsgf(isPower2(iVal),
					"Field %s in enum %s does not have a value which is a power of two. Instead it has %u", keys[i],
					enumName, iVal);
				ok = 0;
			}
			if (iVal > iMax)
				iMax = iVal;
		}
	}
	if (iMaxPlusOne && iMaxPlusOne != iMax + 1) {
		superassertf("iMaxPlusOne = iMax + 1",
			"Enum %s has a LASTPLUSONE field that is not, in fact, the max value plus one. It's %u, max is %u", 0,
			__FILE__, __LINE__, enumName, iMaxPlusOne, iMax);
		ok = 0;
	}
	return ok;
}

static int checkFlags(const StaticDefine *list)
{
	const char **keys = NULL;
	int *values = NULL;
	StaticDefineGetAllValues(list, &keys, &values);
	const char *name = StaticDefineGetName(list);
	int ok = StaticDefineCheckFlagValues(keys, values, name ? name : "");
	eaDestroy(&keys);
	ea32Destroy(&values);
	return ok;
}

int StaticDefinesCheckDisjoint(const StaticDefine *a, const StaticDefine *b)
{
	const char **keys1 = NULL, **keys2 = NULL;
	int *vals1 = NULL, *vals2 = NULL;
	StaticDefineGetAllValues(a, &keys1, &vals1);
	StaticDefineGetAllValues(b, &keys2, &vals2);
	const char *name1 = StaticDefineGetName(a), *name2 = StaticDefineGetName(b);
	int ok = 1;
	for (int i = 0; i < ea32Size(&vals1); i++) {
		int iIndex = -1;
		for (int j = 0; j < ea32Size(&vals2) && iIndex < 0; j++)
			if (vals2[j] == vals1[i])
				iIndex = j;
		if (iIndex >= 0) {
			superassertf("iIndex < 0",
				"Static defines %s and %s should have disjoint values, but share value %u (named %s and %s)", 0,
				__FILE__, __LINE__, name1 ? name1 : "", name2 ? name2 : "", (unsigned)vals1[i], keys1[i],
				keys2[iIndex]);
			ok = 0;
		}
	}
	eaDestroy(&keys1);
	eaDestroy(&keys2);
	ea32Destroy(&vals1);
	ea32Destroy(&vals2);
	return ok;
}

void StaticDefineVerifyFlags(const StaticDefine *list, const StaticDefine *other)
{
	if (!list && other) {
		list = other;
		other = NULL;
	}
	if (!list)
		return;
	checkFlags(list);
	if (other) {
		checkFlags(other);
		StaticDefinesCheckDisjoint(list, other);
	}
}

// ---- Messages of the keys ----------------------------------------------------------

// "StaticDefine_<list name>_<key>" into buffer (cut to fit); false when the
// list has no name or there is no key.
static bool staticDefineMessageKey(char *buffer, unsigned size, const StaticDefine *list, const char *key)
{
	const char *name = StaticDefineGetName(list);
	if (!name || !key)
		return false;
	quick_snprintf(buffer, size, size - 1, "StaticDefine_%s_%s", name, key);
	return true;
}

Message *StaticDefineGetMessage(const StaticDefine *list, int value)
{
	char key[2048];
	if (!staticDefineMessageKey(key, sizeof(key), list, StaticDefineIntRevLookup(list, value)))
		return NULL;
	return (Message *)RefSystem_ReferentFromString("Message", key);
}

const char *StaticDefineTranslate(Language language, const StaticDefine *list, int value)
{
	return msgTranslateMessage(language, StaticDefineGetMessage(list, value));
}

const char *StaticDefineTranslateCurrent(const StaticDefine *list, int value)
{
	return StaticDefineTranslate(locGetLanguage(getCurrentLocale()), list, value);
}

const char *StaticDefineFindMissingMessage(const StaticDefine *list)
{
	if (!StaticDefineGetName(list))
		return "StaticDefine does not have a name.";
	const char **keys = NULL;
	StaticDefineGetAllValues(list, &keys, NULL);
	const char *missing = NULL;
	char key[2048];
	for (int i = 0; i < eaSize(&keys) && !missing; i++) {
		if (staticDefineMessageKey(key, sizeof(key), list, keys[i]) && !RefSystem_ReferentFromString("Message", key))
			missing = allocAddCaseSensitiveString(key);
	}
	eaDestroy(&keys);
	return missing;
}

// ---- Table checksum of a context ---------------------------------------------------

static volatile int32_t sCrcTextOnce;
static CRITICAL_SECTION sCrcTextLock;
static const Define *sCrcTextDefine;
static int sCrcTextCount = -1;
static char *sCrcText; // EString: the sorted pairs of sCrcTextDefine

static void crcTextLockInit(void)
{
	if (onceGuardBegin(&sCrcTextOnce)) {
		InitializeCriticalSection(&sCrcTextLock);
		onceGuardEnd(&sCrcTextOnce);
	}
}

// A freed context's address may come back for a new one with as many pairs.
static void defineCrcTextForget(const Define *define)
{
	if (!define)
		return;
	crcTextLockInit();
	EnterCriticalSection(&sCrcTextLock);
	if (sCrcTextDefine == define)
		sCrcTextDefine = NULL;
	LeaveCriticalSection(&sCrcTextLock);
}

// Keys compare as the system's caseless compare does: A-Z folded to a-z.
static bool pairKeyLess(const DefinePair &a, const DefinePair &b)
{
	return fast_stricmp(a.key, b.key) < 0;
}

void DefineUpdateCRC(const Define *define)
{
	if (!define)
		return;
	crcTextLockInit();
	EnterCriticalSection(&sCrcTextLock);
	if (define != sCrcTextDefine || define->count != sCrcTextCount) {
		DefinePair *sorted = (DefinePair *)hkMalloc(sizeof(DefinePair) * (define->count ? define->count : 1));
		memcpy(sorted, define->pairs, sizeof(DefinePair) * define->count);
		std::stable_sort(sorted, sorted + define->count, pairKeyLess);
		estrClear(&sCrcText);
		for (int i = 0; i < define->count; i++) {
			estrAppend2(&sCrcText, sorted[i].key);
			estrAppend2(&sCrcText, sorted[i].value ? sorted[i].value : "");
		}
		hkFree(sorted);
		sCrcTextDefine = define;
		sCrcTextCount = define->count;
	}
	cryptAdler32UpdateCaseless(sCrcText, (int)estrLength(&sCrcText));
	LeaveCriticalSection(&sCrcTextLock);
}
