// Indexed arrays, struct arrays and their text form: the EArray calls that
// go through the struct parser.
#include "earray.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <stdlib.h>
#include <string.h>

#include "intrinsics.h"
#include "threadutil.h"
#include "AtExit.h"
#include "error.h"
#include "estring.h"
#include "superassert.h"
#include "ReferenceSystem.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "qsortG.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structdefines.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserkeycompare.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "tokenstore.h"

// The find paths are short next to their frames: the hot ones are folded
// into their callers.
#define EA_FORCEINLINE static inline __attribute__((always_inline))

static inline EArray *eaHeader(void *const *slots) { return (EArray *)((char *)slots - EARRAY_HEADER_SIZE); }
static inline EArray *eaOf(ccEArrayHandle handle) { return *handle ? eaHeader(*handle) : nullptr; }

// Appends without the key-order branch of eaPush (a raw insert at the end);
// the index, -1 when growth failed.
static inline int eaPushPlain(cEArrayHandle handle, void *p, const char *file, int line)
{
	int n = eaSizeInline(handle);
	return eaInsertInternal(handle, p, n, true, file, line) ? n : -1;
}

// ---------------------------------------------------------------------------
// Indexed arrays

// One shared empty array per table, keyed by table address.
static StashTable gIndexedStashTable;
static CRITICAL_SECTION gIndexedTemplateCritSection;
static volatile int32_t gIndexedTemplateOnce;

static EArray *eaIndexedTemplateLookup(const void *table);

static bool eaIndexedIsTemplate(const EArray *ea)
{
	return eaIndexedTemplateLookup(ea->tableandflags) == ea;
}

static void eaKeySamplesRelease(const EArray *ea);
static const EArrayIndexedCalls sIndexedCalls = {eaIndexedAddInternal, eaIndexedIsTemplate, eaKeySamplesRelease};

// Also hands the core its calls: every path that gives an array a table
// passes here first.
static void eaIndexedRegistryInit()
{
	if (onceGuardBegin(&gIndexedTemplateOnce)) {
		InitializeCriticalSection(&gIndexedTemplateCritSection);
		gIndexedStashTable = stashTableCreateAddress_dbg(1000, "eaIndexedStashTable", 0);
		eaSetIndexedCalls(&sIndexedCalls);
		onceGuardEnd(&gIndexedTemplateOnce);
	}
}

static EArray *eaIndexedTemplateLookup(const void *table)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	stashAddressFindPointer(gIndexedStashTable, table, &found);
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	return (EArray *)found;
}

void eaIndexedTemplateRemove(struct ParseTable *table)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	stashAddressRemovePointer(gIndexedStashTable, table, &found);
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	if (found) {
		// No longer a template: the array's own destroy frees the block.
		EArray *ea = (EArray *)found;
		ea->tableandflags = nullptr;
		void **slots = ea->structptrs;
		eaDestroyInternal(&slots);
	}
}

// The table's template, created on first use.
static void **eaIndexedTemplateFor(struct ParseTable *table, const char *file, int line)
{
	eaIndexedRegistryInit();
	void *found = nullptr;
	CS_ENTER_TIMED(&gIndexedTemplateCritSection);
	if (!stashAddressFindPointer(gIndexedStashTable, table, &found)) {
		void **slots = nullptr;
		eaCreateInternal(&slots, file, line);
		EArray *ea = slots ? EArrayFromHandle(&slots) : nullptr;
		if (ea) {
			ea->tableandflags = table;
			stashAddressAddPointer(gIndexedStashTable, table, ea, false);
		}
		found = ea;
	}
	LeaveCriticalSection_timed(&gIndexedTemplateCritSection);
	return found ? ((EArray *)found)->structptrs : nullptr;
}

// The key of an indexed table: how to read it fast (kind 1..9 from the
// registry, 0 none) or, failing that, the key column's comparators.
struct EaIndexKey {
	ParseTable *tpi;
	int column;
	int kind;
	uint32_t offset;
	ParseTable *keyTable; // struct keys
};

EA_FORCEINLINE bool eaIndexKeyOf(ParseTable *tpi, EaIndexKey *key)
{
	ParseTableInfo *info = ParserGetTableInfoFast(tpi);
	key->tpi = tpi;
	key->column = info ? info->keycolumn : -1;
	key->kind = info ? info->indexCompareType : 0;
	key->offset = info ? info->keyOffset : 0;
	key->keyTable = info ? info->keySubtable : nullptr;
	return key->column >= 0;
}

static const char *eaKeyColumnName(const EaIndexKey *key) { return key->column >= 0 ? key->tpi[key->column].name : ""; }

static void eaReportBadKeyType(const EaIndexKey *key)
{
	superassertf("0", "Invalid Type for Key %s in structure %s", 0, __FILE__, __LINE__, eaKeyColumnName(key),
		ParserGetTableName(key->tpi));
}

static bool eaKeyKindValid(const EaIndexKey *key)
{
	if (key->kind >= 0 && key->kind <= 9)
		return true;
	HK_CHECK(false, "0", "Unknown IndexCompareType... ParseTableInfo must have gotten corrupted");
	return false;
}

static inline int64_t eaFastIntKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	switch (key->kind) {
	case 1: return *(const uint8_t *)p;
	case 2: return *(const int16_t *)p;
	case 3: return *(const int32_t *)p;
	default: return *(const int64_t *)p;
	}
}

static inline const char *eaFastTextKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	switch (key->kind) {
	case 5: return p;
	case 6: return *(const char *const *)p;
	default: return RefSystem_StringFromHandle((const RefHandle *)p);
	}
}

// The key sub-struct: embedded (kind 8) or through its pointer (kind 9).
static inline const void *eaFastStructKey(const EaIndexKey *key, const void *elem)
{
	const char *p = (const char *)elem + key->offset;
	return key->kind == 8 ? (const void *)p : *(const void *const *)p;
}

static inline int eaCompareStructKeys(const EaIndexKey *key, const void *a, const void *b)
{
	return StructCompare(key->keyTable, a, b, 0, 0, 0);
}

// Binary search: the index of an element comparing equal (*found set) or
// where the key would be inserted. cmp(element) orders the key against it.
template <class Cmp> static int eaKeySearch(void *const *slots, int count, Cmp cmp, bool *found)
{
	int lo = 0, hi = count;
	while (lo < hi) {
		int mid = (int)(((unsigned)lo + (unsigned)hi) >> 1);
		int c = cmp(slots[mid]);
		if (!c) {
			*found = true;
			return mid;
		}
		if (c < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	*found = false;
	return lo;
}

static inline int eaCmp64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Lower bound over keys of type K at offset: branch-free halving, with the
// elements of both possible next probes prefetched so that their loads
// overlap the current one. Keys narrower than 64 bits compare in 32 bits: a
// value outside K's range sorts before or after every key.
template <class K, class C>
static int eaLowerBoundNarrow(void *const *slots, int count, uint32_t offset, C value, bool *found)
{
	void *const *base = slots;
	int n = count;
	while (n > 1) {
		int half = n >> 1;
		int next = (n - half) >> 1;
		hkPrefetch((const char *)base[next] + offset);
		hkPrefetch((const char *)base[half + next] + offset);
		C k = *(const K *)((const char *)base[half] + offset);
		base = k < value ? base + half : base;
		n -= half;
	}
	int at = (int)(base - slots);
	C k = *(const K *)((const char *)*base + offset);
	if (k < value) {
		if (++at == count)
			return at;
		k = *(const K *)((const char *)slots[at] + offset);
	}
	*found = k == value;
	return at;
}

template <class K>
static int eaLowerBoundInt(void *const *slots, int count, uint32_t offset, int64_t value, bool *found)
{
	*found = false;
	if (count <= 0)
		return 0;
	if constexpr (sizeof(K) < sizeof(int64_t)) {
		constexpr int64_t lo = std::numeric_limits<K>::min(), hi = std::numeric_limits<K>::max();
		if (value < lo)
			return 0;
		if (value > hi)
			return count;
		return eaLowerBoundNarrow<K, int32_t>(slots, count, offset, (int32_t)value, found);
	} else
		return eaLowerBoundNarrow<K, int64_t>(slots, count, offset, value, found);
}

static int eaSearchInt(const EaIndexKey *key, void *const *slots, int count, int64_t value, bool *found)
{
	switch (key->kind) {
	case 1: return eaLowerBoundInt<uint8_t>(slots, count, key->offset, value, found);
	case 2: return eaLowerBoundInt<int16_t>(slots, count, key->offset, value, found);
	case 3: return eaLowerBoundInt<int32_t>(slots, count, key->offset, value, found);
	default: return eaLowerBoundInt<int64_t>(slots, count, key->offset, value, found);
	}
}

// Finds in large arrays start from a side index: the key of every
// kStride0-th element, and above them the key of every step-th one, level by
// level, a step being the keys of one cache line (16 of 32 bits, 8 of 64), so
// that a find reads one line per level and then kStride0 elements. It is
// built by the finding thread for the arrays it finds in (a few per thread,
// no shared state, no lock; freed when the thread ends). Its stamp is the
// array's storage address, count and key; it is built only after count / 2 finds (at least
// kSampleBuildAfter) under one stamp, so that an array changed between its
// finds pays at most about one sampled element per find for its rebuilds. An answer from it is confirmed on the live elements
// (key(at - 1) < value <= key(at)), so an index left stale by a change that
// keeps the stamp (a sort, a remove then an add, a key written in place)
// only costs the full search.
enum { kStride0 = 4, kSampleMinCount = 1024, kSampleBuildAfter = 8, kSampleCaches = 4, kSampleLevels = 12 };

struct EaKeySamples {
	void *const *slots; // stamp: storage, count, key
	int count;
	uint32_t offset;
	int kind;
	int finds;  // under this stamp, before the build
	int levels; // built levels (0: none); level 0 samples the elements
	int at[kSampleLevels];  // where each level starts in keys
	int len[kSampleLevels]; // its keys before the padding
	size_t cap;            // keys' room, in keys
	void *block;           // keys' allocation
	char *keys;            // 64-byte aligned; levels padded to whole lines
};

// Keys narrower than 64 bits are sampled in 32.
template <class K> using EaSampleKey = std::conditional_t<sizeof(K) < sizeof(int64_t), int32_t, int64_t>;
template <class K> constexpr int kSampleStepOf = 64 / (int)sizeof(EaSampleKey<K>);

static thread_local EaKeySamples tKeySamples[kSampleCaches];
static thread_local unsigned tKeySamplesNext;
static thread_local bool tKeySamplesEnded; // the thread's exit freed them: no more builds
static volatile int32_t sKeySamplesExitGuard;

static void eaKeySamplesDrop(EaKeySamples *s)
{
	s->slots = nullptr;
	s->count = 0;
	s->finds = 0;
	s->levels = 0;
}

static void eaKeySamplesFree(EaKeySamples *s)
{
	memTrackFree(s->block, MEMTRACK_BLOCK_ORDINARY);
	s->block = nullptr;
	s->keys = nullptr;
	s->cap = 0;
	eaKeySamplesDrop(s);
}

static void eaKeySamplesRelease(const EArray *ea)
{
	for (EaKeySamples &s : tKeySamples)
		if (s.slots == ea->structptrs)
			eaKeySamplesFree(&s);
}

// The thread ends: its levels go back, and finds later in its exit use the
// plain search.
static void eaKeySamplesThreadExit(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	(void)tlsValue;
	tKeySamplesEnded = true;
	for (EaKeySamples &s : tKeySamples)
		if (s.block)
			eaKeySamplesFree(&s);
}

// Before a thread's first levels: their release at its exit. False when the
// thread has ended its side index.
static bool eaKeySamplesArmExit(void)
{
	if (tKeySamplesEnded)
		return false;
	if (sKeySamplesExitGuard >= 0 && onceGuardBegin(&sKeySamplesExitGuard)) {
		atExitRegisterSimple(eaKeySamplesThreadExit, nullptr);
		onceGuardEnd(&sKeySamplesExitGuard);
	}
	atExitArmThread();
	return true;
}

template <class K> static inline int64_t eaKeyAt(void *const *slots, int i, uint32_t offset)
{
	return *(const K *)((const char *)slots[i] + offset);
}

// Fills the levels; false when there is no memory for them.
template <class K> static bool eaKeySamplesBuild(EaKeySamples *s, void *const *slots, int count, uint32_t offset)
{
	using S = EaSampleKey<K>;
	constexpr int kSampleStep = kSampleStepOf<K>;
	auto eaSampleLine = [](int n) { return (n + kSampleStep - 1) / kSampleStep * kSampleStep; };
	int *len = s->len;
	int levels = 0;
	size_t total = 0;
	for (int n = (count + kStride0 - 1) / kStride0;; n = (n + kSampleStep - 1) / kSampleStep) {
		len[levels] = n;
		s->at[levels] = (int)total;
		total += (size_t)eaSampleLine(n);
		levels++;
		if (n <= kSampleStep || levels == kSampleLevels)
			break;
	}
	if (total > s->cap) {
		if (!s->block && !eaKeySamplesArmExit())
			return false;
		memTrackFree(s->block, MEMTRACK_BLOCK_ORDINARY);
		s->block = memTrackAllocInternal(total * sizeof(S) + 64, MEMTRACK_BLOCK_ORDINARY, 1, __FILE__, __LINE__);
		s->cap = s->block ? total : 0;
		if (!s->block)
			return false;
		s->keys = (char *)(((uintptr_t)s->block + 63) & ~(uintptr_t)63);
	}
	for (int lv = 0; lv < levels; lv++) {
		S *row = (S *)s->keys + s->at[lv];
		const S *below = lv ? (const S *)s->keys + s->at[lv - 1] : nullptr;
		int j = 0;
		for (; j < len[lv]; j++)
			row[j] = below ? below[j * kSampleStep] : (S)eaKeyAt<K>(slots, j * kStride0, offset);
		for (; j < eaSampleLine(len[lv]); j++)
			row[j] = std::numeric_limits<S>::max();
	}
	s->levels = levels;
	return true;
}

// The cache entry of the array, its levels built once due; null while the
// plain search serves.
template <class K> static EaKeySamples *eaKeySamplesFor(const EaIndexKey *key, void *const *slots, int count)
{
	EaKeySamples *s = nullptr;
	for (EaKeySamples &e : tKeySamples)
		if (e.slots == slots) {
			s = &e;
			break;
		}
	if (!s) {
		s = &tKeySamples[tKeySamplesNext++ % kSampleCaches];
		eaKeySamplesDrop(s);
		s->slots = slots;
	}
	if (s->count != count || s->offset != key->offset || s->kind != key->kind) {
		eaKeySamplesDrop(s);
		s->slots = slots;
		s->count = count;
		s->offset = key->offset;
		s->kind = key->kind;
	}
	if (s->levels)
		return s;
	if (++s->finds < kSampleBuildAfter || s->finds < count / 2 || !eaKeySamplesBuild<K>(s, slots, count, key->offset))
		return nullptr;
	return s;
}

// Lower bound through the levels: from the top, the last key not above value
// in a line names the line below it; at the elements, the keys below value
// among the kStride0 a sample stands for are counted. -1 when the live
// elements do not confirm the answer. value is within K's range.
template <class K>
static int eaLowerBoundSampled(const EaKeySamples *s, void *const *slots, int count, int64_t value, bool *found)
{
	using S = EaSampleKey<K>;
	constexpr int kSampleStep = kSampleStepOf<K>;
	const S v = (S)value;
	int p = 0;
	for (int lv = s->levels - 1; lv >= 0; lv--) {
		const S *line = (const S *)s->keys + s->at[lv] + p * kSampleStep;
		int c = 0;
		for (int t = 0; t < kSampleStep; t++)
			c += line[t] <= v;
		p = p * kSampleStep + (c ? c - 1 : 0);
		if (p >= s->len[lv]) // the padding compares not above the largest value
			p = s->len[lv] - 1;
	}
	int lo = p * kStride0, hi = lo + kStride0 < count ? lo + kStride0 : count;
	int at = lo;
	for (int i = lo; i < hi; i++)
		at += eaKeyAt<K>(slots, i, s->offset) < value;
	// Both neighbours are read before either is tested, so that their loads
	// overlap.
	int64_t before = eaKeyAt<K>(slots, at > 0 ? at - 1 : 0, s->offset);
	int64_t after = eaKeyAt<K>(slots, at < count ? at : count - 1, s->offset);
	if (!((at == 0) | (before < value)) || !((at == count) | (value <= after)))
		return -1;
	*found = at < count && after == value;
	return at;
}

template <class K>
static int eaFindIntSampled(const EaIndexKey *key, void *const *slots, int count, int64_t value, bool *found)
{
	if constexpr (sizeof(K) < sizeof(int64_t)) {
		if (value < std::numeric_limits<K>::min() || value > std::numeric_limits<K>::max())
			return eaLowerBoundInt<K>(slots, count, key->offset, value, found);
	}
	EaKeySamples *s = count >= kSampleMinCount ? eaKeySamplesFor<K>(key, slots, count) : nullptr;
	if (s) {
		int at = eaLowerBoundSampled<K>(s, slots, count, value, found);
		if (at >= 0)
			return at;
		eaKeySamplesDrop(s); // stale: rebuilt after the next finds
	}
	return eaLowerBoundInt<K>(slots, count, key->offset, value, found);
}

// The find's search: as eaSearchInt, through the side index for large arrays.
static int eaFindIntPosition(const EaIndexKey *key, void *const *slots, int count, int64_t value, bool *found)
{
	switch (key->kind) {
	case 1: return eaFindIntSampled<uint8_t>(key, slots, count, value, found);
	case 2: return eaFindIntSampled<int16_t>(key, slots, count, value, found);
	case 3: return eaFindIntSampled<int32_t>(key, slots, count, value, found);
	default: return eaFindIntSampled<int64_t>(key, slots, count, value, found);
	}
}

static int eaSearchText(const EaIndexKey *key, void *const *slots, int count, const char *text, bool *found)
{
	return eaKeySearch(slots, count, [&](void *e) { return ParserCompareKeyTexts(text, eaFastTextKey(key, e)); }, found);
}

// Position of probe's key: fast kinds read both keys, else the column's
// element comparator. -1 when the key cannot be compared.
static int eaSearchStruct(const EaIndexKey *key, void *const *slots, int count, const void *probe, bool *found)
{
	if (key->kind >= 1 && key->kind <= 4)
		return eaSearchInt(key, slots, count, eaFastIntKey(key, probe), found);
	if (key->kind >= 5 && key->kind <= 7)
		return eaSearchText(key, slots, count, eaFastTextKey(key, probe), found);
	if ((key->kind == 8 || key->kind == 9) && key->keyTable) {
		const void *probeKey = eaFastStructKey(key, probe);
		return eaKeySearch(slots, count,
			[&](void *e) { return eaCompareStructKeys(key, probeKey, eaFastStructKey(key, e)); }, found);
	}
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(key->tpi, key->column);
	if (!cmp) {
		eaReportBadKeyType(key);
		return -1;
	}
	ParserCompareContext ctx = {key->tpi, key->column};
	return eaKeySearch(slots, count, [&](void *e) { return cmp(&ctx, &probe, &e); }, found);
}

static int eaFindByComparator(const EaIndexKey *key, void *const *slots, int count, const void *value,
	ParserCompareFieldFunction cmp)
{
	if (!cmp) {
		eaReportBadKeyType(key);
		return -1;
	}
	ParserCompareContext ctx = {key->tpi, key->column};
	bool found;
	int at = eaKeySearch(slots, count, [&](void *e) { return cmp(&ctx, value, &e); }, &found);
	return found ? at : -1;
}

// The indexed table of the array, or null after the find assertion.
static ParseTable *eaIndexedTableForFind(const EArray *ea)
{
	ParseTable *tpi = (ParseTable *)ea->tableandflags;
	HK_CHECK(tpi, "tpi", "eaIndexedFind must be called on an Indexed earray");
	return tpi;
}

EA_FORCEINLINE int eaFindInt(const EaIndexKey *key, const EArray *ea, int64_t value)
{
	bool found = false;
	int at;
	if (!eaKeyKindValid(key))
		return -1;
	switch (key->kind) {
	case 1:
	case 2:
	case 3:
		if (key->kind == 1 && value < 0)
			value &= 0xFF;
		else if (key->kind == 2 && value >= 0x8000)
			value = (int16_t)(uint16_t)(value & 0xFFFF);
		else if (key->kind == 3 && value >= 0x80000000LL)
			value = (int32_t)(uint32_t)(value & 0xFFFFFFFF);
		// fall through
	case 4:
		at = eaFindIntPosition(key, ea->structptrs, ea->count, value, &found);
		break;
	case 5:
	case 6:
	case 7: {
		char text[32];
		quick_sprintf(text, sizeof(text), "%I64d", value);
		at = eaSearchText(key, ea->structptrs, ea->count, text, &found);
		break;
	}
	case 8:
	case 9:
		eaReportBadKeyType(key);
		return -1;
	default:
		return eaFindByComparator(key, ea->structptrs, ea->count, &value,
			ParserGetCompareIntKeyFunction(key->tpi, key->column));
	}
	return found ? at : -1;
}

int eaIndexedFindUsingIntInternal(ccEArrayHandle handle, int64_t key)
{
	const EArray *ea = eaOf(handle);
	if (!ea)
		return -1;
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k))
		return -1;
	return eaFindInt(&k, ea, key);
}

int eaIndexedFindUsingStringInternal(ccEArrayHandle handle, const char *key)
{
	const EArray *ea = eaOf(handle);
	if (!ea)
		return -1;
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k) || !eaKeyKindValid(&k))
		return -1;
	const ParseTable *col = &tpi[k.column];
	if (TOK_GET_TYPE(col->type) == TOK_INT_X && col->subtable) {
		int v = StaticDefineIntLookupInt((const StaticDefine *)col->subtable, key ? key : "", (int)0x80000000);
		if (v != (int)0x80000000)
			return eaFindInt(&k, ea, v);
	}
	bool found = false;
	int at;
	if (k.kind >= 1 && k.kind <= 4)
		at = eaSearchInt(&k, ea->structptrs, ea->count, fast_atoi64(key ? key : ""), &found);
	else if (k.kind >= 5 && k.kind <= 7)
		at = eaSearchText(&k, ea->structptrs, ea->count, key, &found);
	else {
		if (k.kind == 8 || k.kind == 9) {
			static bool reported;
			if (!reported) {
				reported = true;
				Errorf(1, __FILE__, __LINE__, "Searching %s by a struct key as text is slow: its key column %s is a struct",
					ParserGetTableName(tpi), eaKeyColumnName(&k));
			}
			// Key texts need not sort as the keys do: every element is asked.
			ParserCompareContext ctx = {tpi, k.column};
			for (int i = 0; i < ea->count; i++)
				if (!ParserCompareTextToStructKey(&ctx, &key, &ea->structptrs[i]))
					return i;
			return -1;
		}
		return eaFindByComparator(&k, ea->structptrs, ea->count, &key, ParserGetKeyCompareFunction(tpi, k.column));
	}
	return found ? at : -1;
}

int eaIndexedFindByStructInternal(ccEArrayHandle handle, const void *probe)
{
	const EArray *ea = eaOf(handle);
	if (!ea) {
		HK_CHECK(false, "0", "eaIndexedFind must be called on an Indexed earray");
		return -1;
	}
	ParseTable *tpi = eaIndexedTableForFind(ea);
	EaIndexKey k;
	if (!tpi || !ea->count || !eaIndexKeyOf(tpi, &k) || !eaKeyKindValid(&k))
		return -1;
	bool found = false;
	int at = eaSearchStruct(&k, ea->structptrs, ea->count, probe, &found);
	return found ? at : -1;
}

int eaIndexedAddInternal(cEArrayHandle handle, const void *element, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea) {
		HK_CHECK(false, "0", "eaIndexedAdd must be called on an Indexed earray");
		return 0;
	}
	ParseTable *tpi = (ParseTable *)ea->tableandflags;
	if (!HK_CHECK(tpi, "tpi", "eaIndexedAdd must be called on an Indexed earray"))
		return 0;
	EaIndexKey k;
	if (!eaIndexKeyOf(tpi, &k)) {
		eaReportBadKeyType(&k);
		return 0;
	}
	if (!eaKeyKindValid(&k))
		return 0;
	bool found = false;
	int at = eaSearchStruct(&k, ea->structptrs, ea->count, element, &found);
	if (at < 0 || found)
		return 0;
	return eaInsertInternal(handle, element, at, true, file, line);
}

static void *eaRemoveAtFound(cEArrayHandle handle, int at) { return at < 0 ? nullptr : eaRemoveInternal(handle, at); }

void *eaIndexedRemoveUsingIntInternal(cEArrayHandle handle, int64_t key)
{
	return eaRemoveAtFound(handle, eaIndexedFindUsingIntInternal((ccEArrayHandle)handle, key));
}

void *eaIndexedRemoveUsingStringInternal(cEArrayHandle handle, const char *key)
{
	return eaRemoveAtFound(handle, eaIndexedFindUsingStringInternal((ccEArrayHandle)handle, key));
}

bool eaIndexedPushUsingStringIfPossibleInternal(cEArrayHandle handle, const char *key, const void *element,
	const char *file, int line)
{
	ParseTable *tpi = *handle ? (ParseTable *)eaHeader(*handle)->tableandflags : nullptr;
	if (!HK_CHECK(tpi, "tpi", "eaIndexedPushUsingStringIfPossible must be called on an Indexed earray"))
		return false;
	if (!key || !key[0] || eaIndexedFindUsingStringInternal((ccEArrayHandle)handle, key) >= 0)
		return false;
	int column = ParserGetTableKeyColumn(tpi);
	if (column < 0)
		return false;
	char number[32];
	const char *pObjKey;
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: pObjKey = TokenStoreGetString(tpi, column, element, 0, NULL); break;
	case TOK_REFERENCE_X: pObjKey = TokenStoreGetRefString(tpi, column, element); break;
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
		quick_sprintf(number, sizeof(number), "%I64d", TokenStoreGetIntAuto(tpi, column, element, 0, NULL));
		pObjKey = number;
		break;
	default: pObjKey = NULL; break;
	}
	if (!pObjKey)
		pObjKey = "";
	if (utils_stricmp(pObjKey, key) != 0) {
		// The two modes quote the check differently.
		superassertDevCheckFailedf(devassertIsAssert() ? "utils_stricmp(pObjKey, key) == 0" : "stricmp(pObjKey, key) == 0",
			0, file, line, "eaIndexedPushUsingStringIfPossible called with non-matching keys %s and %s for TPI %s",
			pObjKey, key, ParserGetTableName(tpi));
		return false;
	}
	return eaIndexedAddInternal(handle, element, file, line) != 0;
}

bool eaIndexedPushUsingIntIfPossibleInternal(cEArrayHandle handle, int64_t key, const void *element, const char *file,
	int line)
{
	ParseTable *tpi = *handle ? (ParseTable *)eaHeader(*handle)->tableandflags : nullptr;
	if (!HK_CHECK(tpi, "tpi", nullptr))
		return false;
	if (!key || eaIndexedFindUsingIntInternal((ccEArrayHandle)handle, key) >= 0)
		return false;
	int column = ParserGetTableKeyColumn(tpi);
	if (column < 0)
		return false;
	int64_t iObjKey = TokenStoreGetIntAuto(tpi, column, element, 0, NULL);
	if (iObjKey != key) {
		superassertDevCheckFailedf("iObjKey == key", 0, file, line,
			"eaIndexedPushUsingIntIfPossible called with non-matching keys %I64d and %I64d for TPI %s", iObjKey, key,
			ParserGetTableName(tpi));
		return false;
	}
	return eaIndexedAddInternal(handle, element, file, line) != 0;
}

int eaSortByKeyInternal(cEArrayHandle handle, struct ParseTable *table)
{
	if (!table)
		return 0;
	int column = ParserGetTableKeyColumn(table);
	ParserCompareFieldFunction cmp = column < 0 ? NULL : ParserGetCompareFunction(table, column);
	if (!cmp)
		return 0;
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (ea && ea->count > 1) {
		ParserCompareContext ctx = {table, column};
		qsortG_s(ea->structptrs, (uint32_t)ea->count, sizeof(void *), cmp, &ctx);
	}
	return 1;
}

int eaIndexedSetTableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line)
{
	if (!*handle)
		eaCreateInternal(handle, file, line);
	EArray *pArray = eaOf((ccEArrayHandle)handle);
	if (!pArray)
		return 1;
	eaIndexedRegistryInit();
	const void *pOldTable = pArray->tableandflags;
	if (!pOldTable) {
		if (!eaSortByKeyInternal(handle, table)) {
			HK_CHECK(false, "0", "Invalidly attempted to enable indexing on array");
			return 1;
		}
		pArray->tableandflags = table;
	} else if (pOldTable != (const void *)table)
		HK_CHECK(false, "pOldTable == tpi", "Changing indexed EArray to another type is invalid (disable indexed first)");
	return 1;
}

int eaIndexedEnableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea || (!ea->count && !ea->tableandflags)) {
		if (ea)
			eaDestroyInternal(handle);
		*handle = eaIndexedTemplateFor(table, file, line);
		return 0;
	}
	return eaIndexedSetTableInternal(handle, table, file, line);
}

int eaIndexedDisableInternal(cEArrayHandle handle, const char *file, int line)
{
	if (!*handle)
		return 0;
	eaDetachIndexedTemplateInternal(handle, file, line);
	if (*handle)
		eaHeader(*handle)->tableandflags = nullptr;
	return 1;
}

// ---------------------------------------------------------------------------
// Struct arrays: elements created, copied and destroyed through the struct
// parser

// Orders two elements by key as the index does.
static int eaCompareElementKeys(const EaIndexKey *key, const void *a, const void *b)
{
	if (key->kind >= 1 && key->kind <= 4)
		return eaCmp64(eaFastIntKey(key, a), eaFastIntKey(key, b));
	if (key->kind >= 5 && key->kind <= 7)
		return ParserCompareKeyTexts(eaFastTextKey(key, a), eaFastTextKey(key, b));
	if ((key->kind == 8 || key->kind == 9) && key->keyTable)
		return eaCompareStructKeys(key, eaFastStructKey(key, a), eaFastStructKey(key, b));
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(key->tpi, key->column);
	ParserCompareContext ctx = {key->tpi, key->column};
	return cmp ? cmp(&ctx, &a, &b) : 0;
}

int eaIndexedMergeInternal(cEArrayHandle dest, cEArrayHandle source, EArrayMergeCallback callback, void *userData,
	const char *file, int line)
{
	ParseTable *tpi = (ParseTable *)eaIndexedGetTable_inline(dest);
	if (!tpi || tpi != eaIndexedGetTable_inline(source))
		return 0;
	EaIndexKey key;
	if (!HK_CHECK(eaIndexKeyOf(tpi, &key), "iKeyColumn != -1", nullptr) || !eaKeyKindValid(&key))
		return 0;
	if (key.kind < 1 || key.kind > 7) {
		if (!ParserGetCompareFunction(tpi, key.column)) {
			eaReportBadKeyType(&key);
			return 0;
		}
	}
	int n = eaSizeInline(source);
	int i = 0;
	for (int j = 0; j < n; j++) {
		void *s = (*source)[j];
		for (;;) {
			int count = eaSizeInline(dest);
			int c = i < count ? eaCompareElementKeys(&key, s, (*dest)[i]) : -1;
			if (c > 0) {
				i++;
				continue;
			}
			if (c == 0) {
				StructDestroyVoid(tpi, (*dest)[i]);
				(*dest)[i] = s;
			} else
				eaInsertInternal(dest, s, i, true, file, line);
			break;
		}
		if (callback)
			callback(dest, i, userData);
		i++;
	}
	if (n)
		eaHeader(*source)->count = 0;
	return eaSizeInline(dest);
}

int eaSortByColumnInternal(cEArrayHandle handle, struct ParseTable *table, int column)
{
	if (!table || column < 0 || column >= ParserGetTableNumColumns(table))
		return 0;
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(table, column);
	if (!cmp)
		return 0;
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (ea && ea->count > 1) {
		ParserCompareContext ctx = {table, column};
		std::stable_sort(ea->structptrs, ea->structptrs + ea->count,
			[&](void *a, void *b) { return cmp(&ctx, &a, &b) < 0; });
	}
	return 1;
}

void eaClearStructInternal(cEArrayHandle handle, struct ParseTable *table)
{
	EArray *ea = eaOf((ccEArrayHandle)handle);
	if (!ea)
		return;
	for (int i = ea->count - 1; i >= 0; i--) {
		if (ea->structptrs[i]) {
			StructDestroyVoid(table, ea->structptrs[i]);
			ea->structptrs[i] = nullptr;
		}
	}
	ea->count = 0;
}

void eaDestroyStructInternal(cEArrayHandle handle, struct ParseTable *table)
{
	eaClearStructInternal(handle, table);
	eaDestroyInternal(handle);
}

void eaCopyStructsInternal(ccEArrayHandle source, cEArrayHandle dest, struct ParseTable *table, const char *file,
	int line)
{
	int n = eaSizeInline(source);
	if (!n && !*dest)
		return;
	while (eaSizeInline(dest) > n)
		StructDestroyVoid(table, eaPopInternal(dest));
	eaSetSizeInternal(dest, n, file, line);
	for (int i = 0; i < n; i++) {
		const void *from = (*source)[i];
		void *to = (*dest)[i];
		if (!from) {
			if (to)
				StructDestroyVoid(table, to);
			(*dest)[i] = nullptr;
			continue;
		}
		if (!to)
			to = (*dest)[i] = StructAlloc_dbg(table, nullptr, file, line);
		if (to)
			StructCopyVoid(table, from, to, 0, 0, 0);
	}
}

void eaAppendStructCopiesInternal(cEArrayHandle dest, ccEArrayHandle source, struct ParseTable *table, const char *file,
	int line)
{
	int n = eaSizeInline(source);
	bool indexed = eaIndexedGetTable_inline(dest) != nullptr;
	for (int i = 0; i < n; i++) {
		const void *from = (*source)[i];
		void *copy = from ? StructClone_dbg(table, from, nullptr, file, line) : nullptr;
		if (indexed ? (copy && !eaIndexedAddInternal(dest, copy, file, line)) : eaPushPlain(dest, copy, file, line) < 0)
			StructDestroyVoid(table, copy);
	}
}

void eaSetSizeStructInternal(cEArrayHandle handle, struct ParseTable *table, int n, const char *file, int line)
{
	if (!HK_CHECK(!eaIndexedGetTable_inline(handle), "!eaIndexedGetTable_inline(handle)",
			"eaSetSizeStruct not supported for indexed arrays"))
		return;
	int keep = n > 0 ? n : 0;
	while (eaSizeInline(handle) > keep)
		StructDestroyVoid(table, eaPopInternal(handle));
	while (eaSizeInline(handle) < n) {
		void *s = StructCreate_dbg(table, nullptr, file, line);
		if (!s)
			break;
		if (eaPushPlain(handle, s, file, line) < 0) {
			StructDestroyVoid(table, s);
			break;
		}
	}
}

void *eaGetStructInternal(cEArrayHandle handle, struct ParseTable *table, int index, const char *file, int line)
{
	if (!HK_CHECK(index >= 0, "index >= 0", nullptr))
		index = 0;
	bool indexed = eaIndexedGetTable_inline(handle) != nullptr;
	while (eaSizeInline(handle) <= index) {
		void *s = StructCreate_dbg(table, nullptr, file, line);
		if (!s)
			return nullptr;
		if (!indexed) {
			if (eaPushPlain(handle, s, file, line) < 0) {
				StructDestroyVoid(table, s);
				return nullptr;
			}
			continue;
		}
		if (eaIndexedAddInternal(handle, s, file, line))
			continue;
		// A fresh struct's key is already present: adding more can never grow
		// the array. Give back the element that holds that key.
		int at = eaIndexedFindByStructInternal((ccEArrayHandle)handle, s);
		StructDestroyVoid(table, s);
		return at >= 0 ? (*handle)[at] : nullptr;
	}
	return (*handle)[index];
}

// ---------------------------------------------------------------------------
// Struct arrays as text: the array is the one field of a registered wrapper
// struct whose element size and table each call sets. The wrapper table is
// shared, so the calls run one at a time.

typedef struct EarrayToStringWrapperStruct_Dummy {
	int x;
} EarrayToStringWrapperStruct_Dummy;
AUTO_STRUCT;

typedef struct EarrayToStringWrapperStruct {
	EarrayToStringWrapperStruct_Dummy **WrapperElements;
} EarrayToStringWrapperStruct;
AUTO_STRUCT;

static CRITICAL_SECTION gStructTextCritSection;
static volatile int32_t gStructTextOnce;

extern "C" ParseTable parse_EarrayToStringWrapperStruct[];

// Points the wrapper's field at table; the previous target goes to *saved
// (a nested call on the same thread restores it).
static bool eaStructTextBegin(ParseTable *table, ParseTable *saved)
{
	if (onceGuardBegin(&gStructTextOnce)) {
		InitializeCriticalSection(&gStructTextCritSection);
		onceGuardEnd(&gStructTextOnce);
	}
	EnterCriticalSection(&gStructTextCritSection);
	ParseTable *field = &parse_EarrayToStringWrapperStruct[2];
	*saved = *field;
	if (!HK_CHECK(utils_stricmp(parse_EarrayToStringWrapperStruct[2].name, "WrapperElements") == 0,
			"utils_stricmp(parse_EarrayToStringWrapperStruct[2].name, \"WrapperElements\") == 0", nullptr)) {
		LeaveCriticalSection(&gStructTextCritSection);
		return false;
	}
	field->param = ParserGetTableSize(table);
	field->subtable = table;
	return true;
}

static void eaStructTextEnd(const ParseTable *saved)
{
	ParseTable *field = &parse_EarrayToStringWrapperStruct[2];
	field->param = saved->param;
	field->subtable = saved->subtable;
	LeaveCriticalSection(&gStructTextCritSection);
}

int eaStructArrayToStringInternal(ccEArrayHandle handle, struct ParseTable *table, char **estr, const char *file,
	int line)
{
	if (!estr)
		return 0;
	estrClear(estr);
	ParseTable saved;
	if (!table || !eaStructTextBegin(table, &saved))
		return 0;
	EarrayToStringWrapperStruct wrapper = {(EarrayToStringWrapperStruct_Dummy **)(handle ? *handle : nullptr)};
	int ok = ParserWriteText_dbg(estr, parse_EarrayToStringWrapperStruct, &wrapper, 0, 0, 0, 0, 0, nullptr, file,
		line);
	eaStructTextEnd(&saved);
	return ok;
}

int eaStructArrayFromStringInternal(cEArrayHandle handle, struct ParseTable *table, const char *text, const char *file,
	int line)
{
	ParseTable saved;
	if (!handle || !table || !eaStructTextBegin(table, &saved))
		return 0;
	EarrayToStringWrapperStruct wrapper = {nullptr};
	int ok = ParserReadText(text, parse_EarrayToStringWrapperStruct, &wrapper, 0, nullptr,
		"eaStructArrayFromString_dbg", line);
	if (ok)
		eaCopyInternal(handle, (ccEArrayHandle)&wrapper.WrapperElements, file, line);
	else
		eaDestroyStructInternal((cEArrayHandle)&wrapper.WrapperElements, table);
	// The structs now belong to the array (or are gone): free only the block.
	eaDestroyInternal((cEArrayHandle)&wrapper.WrapperElements);
	eaStructTextEnd(&saved);
	return ok;
}

#include "earraystruct_cpp_ast.cpp"
