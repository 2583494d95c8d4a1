#include <windows.h>

#include "hk_test.h"
#include "hk_readall.h"
#include "hk_asserthook.h"

#include <ctype.h>
#include <string.h>
#include <string>
#include <vector>

#include "hashfunctions.h"
#include "stashtable.h"
#include "stashtabledump.h"
#include "filewrapper.h"
#include "quickprintf.h"

TEST(StashTableCore, CellCountRule)
{
	struct Case {
		uint32_t request, cells, mask, scale;
	} cases[] = {
		{0, 8, 7, 64}, {5, 8, 7, 64}, {8, 8, 7, 64}, {9, 16, 15, 64}, {20, 32, 31, 64}, {33, 34, 63, 34},
		{40, 41, 63, 41}, {64, 64, 63, 64}, {65, 66, 127, 33}, {100, 102, 127, 51}, {1000, 1008, 1023, 63},
		{1024, 1024, 1023, 64}, {10000, 10240, 16383, 40},
	};
	for (const Case &c : cases) {
		StashTable t = stashTableCreateInt(c.request);
		SCOPED_TRACE(c.request);
		EXPECT_EQ(stashGetMaxSize(t), c.cells);
		EXPECT_EQ(t->uiHashMask, c.mask);
		EXPECT_EQ(t->uiSizeScale, c.scale);
		EXPECT_EQ(t->uiMinSize, 8u);
		stashTableDestroy(t);
	}
}

TEST(StashTableCore, GrowthSequenceFromEightCells)
{
	StashTable t = stashTableCreateInt(0);
	std::vector<std::pair<int, uint32_t>> resizes;
	uint32_t cells = stashGetMaxSize(t);
	for (int key = 1; key <= 63; key++) {
		ASSERT_TRUE(stashIntAddInt(t, key, key * 10, false));
		if (stashGetMaxSize(t) != cells) {
			cells = stashGetMaxSize(t);
			resizes.push_back({key, cells});
		}
		// Re-adding an existing key never resizes.
		ASSERT_FALSE(stashIntAddInt(t, key, 0, false));
		ASSERT_EQ(stashGetMaxSize(t), cells);
	}
	std::vector<std::pair<int, uint32_t>> expected = {{6, 16}, {12, 32}, {24, 38}, {28, 44}, {33, 51},
	                                                  {37, 57}, {42, 64}, {48, 74}, {55, 84}, {63, 96}};
	EXPECT_EQ(resizes, expected);
	for (int key = 1; key <= 63; key++) {
		int v = 0;
		ASSERT_TRUE(stashIntFindInt(t, key, &v));
		EXPECT_EQ(v, key * 10);
	}
	EXPECT_TRUE(stashTableValidateValid(t));
	stashTableDestroy(t);
}

TEST(StashTableCore, RemovedCellReuseAndChurn)
{
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	static int a, b;
	ASSERT_TRUE(stashAddPointer(t, "alpha", &a, false));
	ASSERT_TRUE(stashAddPointer(t, "beta", &b, false));
	uint32_t occupied = stashGetOccupiedSlots(t);
	void *v = nullptr;
	ASSERT_TRUE(stashRemovePointer(t, "alpha", &v));
	EXPECT_EQ(v, &a);
	EXPECT_EQ(stashGetCount(t), 1u);
	EXPECT_EQ(stashGetOccupiedSlots(t), occupied); // removed cell still counted
	ASSERT_TRUE(stashAddPointer(t, "alpha", &b, false));
	EXPECT_EQ(stashGetOccupiedSlots(t), occupied); // the removed cell was reused
	EXPECT_EQ(stashGetCount(t), 2u);
	stashTableDestroy(t);

	// A table churned full of removed cells keeps working; growth drops them.
	StashTable u = stashTableCreateInt(64);
	ASSERT_EQ(stashGetMaxSize(u), 64u);
	for (int i = 1; i <= 47; i++)
		ASSERT_TRUE(stashIntAddInt(u, i, i, false));
	for (int i = 1; i <= 47; i++)
		ASSERT_TRUE(stashIntRemoveInt(u, i, nullptr));
	EXPECT_EQ(stashGetCount(u), 0u);
	EXPECT_EQ(stashGetOccupiedSlots(u), 47u);
	EXPECT_FALSE(stashIntFindInt(u, 5, nullptr));
	int added = 0;
	for (int k = 1001; stashGetMaxSize(u) == 64u && k < 1200; k++, added++)
		ASSERT_TRUE(stashIntAddInt(u, k, k, false));
	EXPECT_LT(stashGetMaxSize(u), 64u); // the resize dropped the removed cells
	EXPECT_EQ(stashGetOccupiedSlots(u), (uint32_t)added);
	EXPECT_EQ(stashGetCount(u), (uint32_t)added);
	for (int k = 1001; k < 1001 + added; k++)
		EXPECT_TRUE(stashIntFindInt(u, k, nullptr));
	stashTableDestroy(u);
}

TEST(StashTableCore, RefusedKeysAndValuesStoreNothing)
{
	HkAssertRecorder rec;
	StashTable ti = stashTableCreateInt(0);
	StashTable ta = stashTableCreateAddress(0);
	StashTable ts = stashTableCreateWithStringKeys(0, StashDefault);

	EXPECT_FALSE(stashIntAddInt(ti, 0, 5, false));
	EXPECT_TRUE(rec.raised("key.pKey != ((void*)(intptr_t)0)"));
	EXPECT_FALSE(stashAddressAddPointer(ta, nullptr, &rec, false));
	EXPECT_FALSE(stashAddPointer(ts, nullptr, &rec, false));
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 3);
	rec.clear();
	EXPECT_FALSE(stashIntAddPointer(ti, 7, (void *)(uintptr_t)0xFFFFFFFEu, false));
	EXPECT_TRUE(rec.raised("value.pValue != ((void*)(__w64 uintptr_t)0xfffffffeU)"));
	EXPECT_FALSE(stashIntAddInt(ti, 8, -2, false));
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);

	for (StashTable t : {ti, ta, ts}) {
		EXPECT_EQ(stashGetCount(t), 0u);
		EXPECT_EQ(stashGetOccupiedSlots(t), 0u);
	}
	EXPECT_FALSE(stashIntFindInt(ti, 0, nullptr));
	EXPECT_FALSE(stashIntFindInt(ti, 7, nullptr));
	EXPECT_FALSE(stashAddressFindPointer(ta, nullptr, nullptr));
	EXPECT_FALSE(stashFindPointer(ts, nullptr, nullptr));
	stashTableDestroy(ti);
	stashTableDestroy(ta);
	stashTableDestroy(ts);
}

TEST(StashTableCore, StringCaseRules)
{
	StashTable ci = stashTableCreateWithStringKeys(0, StashDefault);
	StashTable cs = stashTableCreateWithStringKeys(0, StashCaseSensitive);
	static int v1, v2;
	stashAddPointer(ci, "Texture", &v1, false);
	stashAddPointer(cs, "Texture", &v1, false);
	EXPECT_EQ(stashFindPointerReturnPointer(ci, "TEXTURE"), &v1);
	EXPECT_EQ(stashFindPointerReturnPointer(cs, "TEXTURE"), nullptr);
	EXPECT_EQ(stashFindPointerReturnPointer(cs, "Texture"), &v1);

	// "@" and "`" share a hash but are different keys.
	EXPECT_EQ(stashHashKey(ci, "@"), stashHashKey(ci, "`"));
	EXPECT_TRUE(stashAddPointer(ci, "@", &v1, false));
	EXPECT_TRUE(stashAddPointer(ci, "`", &v2, false));
	EXPECT_EQ(stashFindPointerReturnPointer(ci, "@"), &v1);
	EXPECT_EQ(stashFindPointerReturnPointer(ci, "`"), &v2);
	EXPECT_EQ(stashGetCount(ci), 3u);
	stashTableDestroy(ci);
	stashTableDestroy(cs);
}

TEST(StashTableCore, HashesMatchTheHashFunctions)
{
	StashTable ts = stashTableCreateWithStringKeys(0, StashDefault);
	StashTable tc = stashTableCreateWithStringKeys(0, StashCaseSensitive);
	StashTable ti = stashTableCreateInt(0);
	StashTable ta = stashTableCreateAddress(0);
	StashTable tf = stashTableCreateEx(0, StashCaseInsensitive, StashKeyTypeFixedSize, 6);
	EXPECT_EQ(stashHashKey(ts, "Texture"), MurmurHash2CaseInsensitive("Texture", 7, 0xFACEFACE));
	EXPECT_EQ(stashHashKey(tc, "Texture"), MurmurHash2("Texture", 7, 0xFACEFACE));
	EXPECT_EQ(stashHashKey(tf, "ABCDEF"), MurmurHash2CaseInsensitive("ABCDEF", 6, 0xFACEFACE));
	uint32_t word = 12345;
	EXPECT_EQ(stashHashKey(ta, (void *)(uintptr_t)word), MurmurHash2(&word, 4, 0xFACEFACE));
	// Integers start from 0xDEADBEEF instead of seed ^ length.
	EXPECT_EQ(stashHashKey(ti, (void *)(uintptr_t)1), 0x45B6C268u);
	EXPECT_EQ(stashHashKey(ti, (void *)(uintptr_t)12345), 0xBFC44929u);
	for (StashTable t : {ts, tc, ti, ta, tf})
		stashTableDestroy(t);
}

TEST(StashTableCore, FixedSizeCaseInsensitiveKeys)
{
	StashTable t = stashTableCreateEx(0, StashCaseInsensitive, StashKeyTypeFixedSize, 4);
	static const char k1[4] = {'A', 'b', 'C', 0x01};
	static const char k2[4] = {'a', 'B', 'c', 0x01};
	static const char k3[4] = {'a', 'B', 'c', 0x02};
	EXPECT_TRUE(stashAddInt(t, k1, 42, false));
	int v = 0;
	EXPECT_TRUE(stashFindInt(t, k2, &v));
	EXPECT_EQ(v, 42);
	EXPECT_FALSE(stashFindInt(t, k3, &v));
	EXPECT_EQ(stashTableGetMode(t), (StashTableMode)StashCaseInsensitive);
	stashTableDestroy(t);
}

static int g_hashCalls;
static StashTable g_reentryTable;
static uint32_t countingHash(const void *key, uint32_t seed)
{
	g_hashCalls++;
	if (g_reentryTable) {
		StashTable t = g_reentryTable;
		g_reentryTable = nullptr;
		stashAddPointer(t, "nested", (void *)1, false); // mutation from a callback
	}
	return MurmurHash2(key, (uint32_t)strlen((const char *)key), seed);
}
static int plainCompare(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }

TEST(StashTableCore, LookupCacheSkipsTheHash)
{
	StashTable t = stashTableCreateExternalFunctions(0, StashDefault, countingHash, plainCompare);
	const char *key = "cached";
	char other[] = "cached";
	stashAddInt(t, key, 1, false);
	g_hashCalls = 0;
	EXPECT_TRUE(stashFindInt(t, key, nullptr));
	EXPECT_TRUE(stashFindInt(t, key, nullptr)); // same pointer: cache
	EXPECT_EQ(g_hashCalls, 1);
	EXPECT_TRUE(stashFindInt(t, other, nullptr)); // equal text, other pointer: hashes
	EXPECT_EQ(g_hashCalls, 2);
	EXPECT_TRUE(stashFindInt(t, key, nullptr)); // cache holds the stored word
	EXPECT_EQ(g_hashCalls, 2);
	stashRemoveInt(t, "x", nullptr);
	g_hashCalls = 0;
	EXPECT_TRUE(stashRemoveInt(t, key, nullptr)); // cache hit, then the cache is emptied
	EXPECT_EQ(g_hashCalls, 0);
	stashAddInt(t, key, 1, false);
	g_hashCalls = 0;
	stashTableSetNoLookupCache(t, true);
	stashFindInt(t, key, nullptr);
	stashFindInt(t, key, nullptr);
	EXPECT_EQ(g_hashCalls, 2);
	stashTableDestroy(t);
}

TEST(StashTableCore, ReentryDetector)
{
	HkAssertRecorder rec;
	StashTable t = stashTableCreateExternalFunctions(0, StashDefault, countingHash, plainCompare);
	g_reentryTable = t;
	EXPECT_TRUE(stashAddPointer(t, "outer", (void *)2, false));
	EXPECT_TRUE(rec.raised("!pTable->bThreadLocked"));
	EXPECT_FALSE(t->bThreadLocked); // cleared on the way out
	rec.clear();
	stashAddPointer(t, "again", (void *)3, false);
	stashRemovePointer(t, "again", nullptr);
	EXPECT_EQ(rec.count(), 0);
	stashTableDestroy(t);
}

TEST(StashTableCore, MinSizeAndNullTable)
{
	StashTable t = stashTableCreateInt(0);
	stashTableSetMinSize(t, 1000);
	EXPECT_EQ(stashGetMaxSize(t), 1008u);
	stashTableResetMinSize(t);
	EXPECT_EQ(stashGetMaxSize(t), 8u);
	stashTableSetMinSize(t, 3);
	EXPECT_EQ(t->uiMinSize, 8u);
	stashTableDestroy(t);
	stashTableDestroy(nullptr);
	EXPECT_EQ(stashGetCount(nullptr), 0u);
	EXPECT_EQ(stashGetMaxSize(nullptr), 0u);
	EXPECT_FALSE(stashTableHasPointerValues(nullptr));
	void *v = (void *)1;
	EXPECT_FALSE(stashFindPointer(nullptr, "a", &v));
	EXPECT_EQ(v, nullptr);
	int iv = 3;
	EXPECT_FALSE(stashIntFindInt(nullptr, 3, &iv));
	EXPECT_EQ(iv, 0);
}

TEST(StashTableCore, CreationChecks)
{
	HkAssertRecorder rec;
	StashTable t = stashTableCreateEx(0, StashDeepCopyKeys_NeverRelease | StashDeepCopyKeys_ReleaseOnRemove, StashKeyTypeStrings, 0);
	EXPECT_TRUE(rec.raised("!pTable->bDeepCopyKeys_NeverRelease", "StashTable can't have both DeepCopyKey settings"));
	stashTableDestroy(t);
	t = stashTableCreateEx(0, StashDefault, StashKeyTypeInts, 2);
	EXPECT_TRUE(rec.raised("uiKeyLength == sizeof(int)"));
	EXPECT_EQ(stashGetKeyLength(t, nullptr), 4u);
	stashTableDestroy(t);
	t = stashTableCreateEx(0, StashDefault, StashKeyTypeAddress, 8);
	EXPECT_TRUE(rec.raised("uiKeyLength == sizeof(void*)"));
	stashTableDestroy(t);
	t = stashTableCreateEx(0, StashSharedHeap | StashDeepCopyKeys_ReleaseOnRemove, StashKeyTypeStrings, 0);
	EXPECT_TRUE(rec.raised("!(eMode & (1 << 5))", "Can't have DeepCopyKeysReleaseOnRemove stashtable in shared memory"));
	EXPECT_EQ(stashTableGetMode(t), 0u); // the shared-heap bit is not returned
	rec.clear();
	stashTableDestroy(t);
	EXPECT_TRUE(rec.raised("!pTable->bInSharedHeap"));
	t = stashTableCreateExternalFunctions(0, StashDefault, nullptr, plainCompare);
	EXPECT_TRUE(rec.raised("hashFunc && compFunc"));
	stashTableDestroy(t);
	t = stashTableCreateWithStringKeys(0, StashDefault);
	EXPECT_EQ(stashGetKeyLength(t, "four"), 4u);
	rec.clear();
	stashGetKeyLength(t, nullptr);
	EXPECT_TRUE(rec.raised("pKey"));
	stashTableDestroy(t);
}

TEST(StashTableOps, AddOverwriteAndElements)
{
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	char k1[] = "Key", k2[] = "KEY";
	static int a, b;
	EXPECT_TRUE(stashAddPointer(t, k1, &a, false));
	EXPECT_FALSE(stashAddPointer(t, k2, &b, false));
	EXPECT_EQ(stashFindPointerReturnPointer(t, "key"), &a);
	const void *stored = nullptr;
	EXPECT_TRUE(stashFindKey(t, "key", &stored));
	EXPECT_EQ(stored, k1);
	EXPECT_TRUE(stashAddPointer(t, k2, &b, true));
	EXPECT_EQ(stashFindPointerReturnPointer(t, "key"), &b);
	EXPECT_TRUE(stashFindKey(t, "key", &stored));
	EXPECT_EQ(stored, k2); // the cell now holds the newer pointer

	StashElement e = nullptr;
	// Existing key without overwrite.
	EXPECT_FALSE(stashAddPointerAndGetElement(t, "key", &a, false, &e));
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(stashElementGetPointer(e), &b);
	// Existing key with overwrite, answered by the lookup cache.
	EXPECT_TRUE(stashAddPointerAndGetElement(t, k2, &a, true, &e));
	EXPECT_EQ(stashElementGetStringKey(e), k2);
	EXPECT_EQ(stashElementGetPointer(e), &a);
	// New keys, the last of them resizing.
	static const char *names[] = {"n1", "n2", "n3", "n4", "n5"};
	for (const char *n : names) {
		uint32_t cells = stashGetMaxSize(t);
		EXPECT_TRUE(stashAddIntAndGetElement(t, n, 9, false, &e));
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(stashElementGetStringKey(e), n);
		EXPECT_EQ(stashElementGetInt(e), 9);
		EXPECT_GE(e, t->pCells);
		EXPECT_LT(e, t->pCells + t->uiMaxSize);
		if (n == names[4]) {
			EXPECT_NE(stashGetMaxSize(t), cells);
		}
	}
	stashElementSetFloat(e, 2.5f);
	float f = 0;
	EXPECT_TRUE(stashFindFloat(t, "n5", &f));
	EXPECT_EQ(f, 2.5f);
	stashTableDestroy(t);
}

TEST(StashTableOps, FindsMissesAndIndices)
{
	StashTable t = stashTableCreateInt(0);
	void *v = (void *)1;
	EXPECT_FALSE(stashIntFindPointer(t, 5, &v));
	EXPECT_EQ(v, nullptr);
	int idx = -7;
	EXPECT_FALSE(stashIntFindIndexByKey(t, 5, &idx));
	ASSERT_GE(idx, 0);
	EXPECT_EQ(t->pCells[idx].pKey, nullptr);
	idx = -7;
	EXPECT_FALSE(stashIntFindIndexByKey(t, 0, &idx));
	EXPECT_EQ(idx, -7); // key 0: index untouched

	uint32_t hash = stashHashKey(t, (void *)(uintptr_t)77);
	uint32_t cell = 0;
	EXPECT_FALSE(stashFindWithHash(t, (void *)(uintptr_t)77, hash, &v, &cell));
	stashAddAtIndex(t, (void *)(uintptr_t)77, cell, (void *)(uintptr_t)700);
	EXPECT_EQ(stashGetCount(t), 1u);
	EXPECT_TRUE(stashIntFindPointer(t, 77, &v));
	EXPECT_EQ(v, (void *)(uintptr_t)700);
	int key = 0;
	EXPECT_TRUE(stashIntGetKeyByIndex(t, cell, &key));
	EXPECT_EQ(key, 77);
	EXPECT_FALSE(stashIntGetKeyByIndex(t, 100000, &key));
	EXPECT_EQ(key, 0);
	stashTableDestroy(t);
}

TEST(StashTableOps, PointerValuesFlag)
{
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	EXPECT_TRUE(stashTableHasPointerValues(t));
	stashAddPointer(t, "p", (void *)&t, false);
	EXPECT_TRUE(stashTableHasPointerValues(t));
	stashAddInt(t, "i", 5, false);
	EXPECT_FALSE(stashTableHasPointerValues(t));
	stashRemoveInt(t, "i", nullptr);
	EXPECT_FALSE(stashTableHasPointerValues(t));
	stashTableDestroy(t);
}

static std::vector<int> g_visited;
static int visitUntilThree(StashElement e)
{
	g_visited.push_back(stashElementGetIntKey(e));
	return g_visited.size() < 3;
}

TEST(StashTableOps, IterationVisitsValidCellsInOrder)
{
	StashTable t = stashTableCreateInt(16);
	for (int k = 1; k <= 10; k++)
		stashIntAddInt(t, k, k, false);
	stashIntRemoveInt(t, 3, nullptr);
	stashIntRemoveInt(t, 7, nullptr);
	std::vector<int> fromIterator, fromCells;
	for (uint32_t i = 0; i < t->uiMaxSize; i++)
		if (t->pCells[i].pKey && t->pCells[i].pValue != (void *)(uintptr_t)0xFFFFFFFEu)
			fromCells.push_back((int)(intptr_t)t->pCells[i].pKey);
	StashTableIterator it;
	StashElement e;
	stashGetIterator(t, &it);
	while (stashGetNextElement(&it, &e))
		fromIterator.push_back(stashElementGetIntKey(e));
	EXPECT_EQ(fromIterator.size(), 8u);
	EXPECT_EQ(fromIterator, fromCells);
	g_visited.clear();
	stashForEachElement(t, visitUntilThree);
	EXPECT_EQ(g_visited.size(), 3u);
	stashForEachElement(nullptr, visitUntilThree);
	stashGetIterator(nullptr, &it);
	EXPECT_FALSE(stashGetNextElement(&it, &e));
	stashTableDestroy(t);
}

static int g_valFrees;
static void countValue(void *) { g_valFrees++; }

TEST(StashTableOps, ClearAndDestroyWithDestructors)
{
	HkAssertRecorder rec;
	StashTable t = stashTableCreateWithStringKeys(0, StashDeepCopyKeys_ReleaseOnRemove);
	char key[16];
	for (int i = 0; i < 5; i++) {
		key[0] = (char)('a' + i), key[1] = 0;
		stashAddInt(t, key, i, false);
	}
	const void *stored = nullptr;
	stashFindKey(t, "c", &stored);
	EXPECT_NE(stored, (const void *)key); // a duplicate
	uint32_t cells = stashGetMaxSize(t);
	g_valFrees = 0;
	stashTableClearEx(t, nullptr, countValue);
	EXPECT_EQ(g_valFrees, 5);
	EXPECT_EQ(stashGetCount(t), 0u);
	EXPECT_EQ(stashGetMaxSize(t), cells);
	EXPECT_EQ(rec.count(), 0);

	stashAddInt(t, "z", 1, false);
	g_valFrees = 0;
	stashTableClearEx(t, countValue, countValue);
	EXPECT_TRUE(rec.raised("!keyDstr", "Can't pass in a keyDstr to a bDeepCopyKeys_ReleaseOnRemove table"));
	EXPECT_TRUE(rec.raised("!keyDstr", "Can't have a keyDstr for a DeepCopyKeys_ReleaseOnRemove table"));
	EXPECT_EQ(g_valFrees, 1); // the key destructor is not run on keys the table frees itself
	rec.clear();
	stashTableDestroyEx(nullptr, nullptr, nullptr);
	EXPECT_TRUE(rec.raised("keyDstr || valDstr"));
	stashTableDestroyEx(t, nullptr, countValue);
}

static void *g_cloneSpace;
static size_t g_cloneSize;
static void *cloneAlloc(void *user, size_t size)
{
	g_cloneSize = size;
	g_cloneSpace = HeapAlloc(GetProcessHeap(), 0, size);
	return g_cloneSpace;
}

TEST(StashTableOps, CloneIntoOneBlock)
{
	HkAssertRecorder rec;
	StashTable t = stashTableCreateWithStringKeys(0, StashDeepCopyKeys_NeverRelease);
	stashAddInt(t, "one", 1, false);
	stashAddInt(t, "two", 2, false);
	stashAddInt(t, "three", 3, false);
	EXPECT_EQ(stashGetHeaderSize(), 64u);
	// Record + 8 cells + the string table's copy (48 + "one two three" with NULs).
	EXPECT_EQ(stashGetCopySize(t), 64u + 64u + 48u + 14u);
	EXPECT_EQ(stashGetMemoryUsage(t), 64u + 64u + 32u + 128u + 16u);

	StashTable c = stashTableClone(t, cloneAlloc, nullptr);
	ASSERT_EQ((void *)c, g_cloneSpace);
	EXPECT_EQ(g_cloneSize, stashGetCopySize(t));
	EXPECT_EQ(stashGetCount(c), 3u);
	StashTableIterator it;
	StashElement e;
	stashGetIterator(c, &it);
	while (stashGetNextElement(&it, &e)) {
		const char *k = stashElementGetStringKey(e);
		EXPECT_GE(k, (const char *)g_cloneSpace);
		EXPECT_LT(k, (const char *)g_cloneSpace + g_cloneSize);
	}
	int v = 0;
	EXPECT_TRUE(stashFindInt(c, "TWO", &v));
	EXPECT_EQ(v, 2);
	EXPECT_EQ(rec.count(), 0);

	// It never grows: the adds reach the threshold, assert, and stay in place.
	stashAddInt(c, "four", 4, false);
	stashAddInt(c, "five", 5, false);
	stashAddInt(c, "six", 6, false);
	EXPECT_TRUE(rec.raised("!pTable->bCantResize"));
	EXPECT_EQ(stashGetMaxSize(c), 8u);
	EXPECT_EQ(c->pCells, (StashElement)((char *)g_cloneSpace + 64));
	// Full table: the probe stops after one round and nothing is stored.
	stashAddInt(c, "seven", 7, false);
	stashAddInt(c, "eight", 8, false);
	EXPECT_EQ(stashGetCount(c), 8u);
	rec.clear();
	EXPECT_FALSE(stashAddInt(c, "nine", 9, false));
	EXPECT_TRUE(rec.raised("uiNumProbes <= pTable->uiMaxSize"));
	EXPECT_EQ(stashGetCount(c), 8u);
	EXPECT_FALSE(stashFindInt(c, "ten", &v));
	EXPECT_TRUE(stashFindInt(c, "eight", &v));
	EXPECT_EQ(v, 8);
	rec.clear();
	stashTableDestroy(c);
	EXPECT_TRUE(rec.raised("!pTable->bCantDestroy"));
	HeapFree(GetProcessHeap(), 0, g_cloneSpace);
	stashTableDestroy(t);

	StashTable r = stashTableCreateWithStringKeys(0, StashDeepCopyKeys_ReleaseOnRemove);
	rec.clear();
	stashGetMemoryUsage(r);
	EXPECT_TRUE(rec.raised("!(pTable->bDeepCopyKeys_ReleaseOnRemove)", "stashGetMemoryUsage unsupported for DeepCopyKeys_ReleaseOnRemove tables"));
	stashTableDestroy(r);
}

TEST(StashTableOps, CloneMergeAndIntersect)
{
	HkAssertRecorder rec;
	StashTable a = stashTableCreateInt(0);
	for (int k = 1; k <= 20; k++)
		stashIntAddInt(a, k, k * 2, false);
	StashTable c = stashTableClone(a, nullptr, nullptr);
	ASSERT_NE(c, a);
	EXPECT_EQ(stashGetCount(c), 20u);
	EXPECT_EQ(stashTableGetKeyType(c), StashKeyTypeInts);
	EXPECT_EQ(stashTableGetMode(c), stashTableGetMode(a));
	stashIntRemoveInt(a, 1, nullptr);
	EXPECT_TRUE(stashIntFindInt(c, 1, nullptr)); // independent
	EXPECT_EQ(rec.count(), 0);

	StashTable b = stashTableCreateInt(0);
	stashIntAddInt(b, 5, 500, false);
	stashIntAddInt(b, 100, 1, false);
	StashTable keep = stashTableClone(b, nullptr, nullptr);
	stashTableMergeKeepExisting(keep, a);
	int v = 0;
	stashIntFindInt(keep, 5, &v);
	EXPECT_EQ(v, 500);
	EXPECT_EQ(stashGetCount(keep), 20u);
	EXPECT_EQ(rec.count(), 0);
	stashTableMerge(b, a);
	EXPECT_TRUE(rec.raised("bNoCollision"));
	stashIntFindInt(b, 5, &v);
	EXPECT_EQ(v, 500);
	rec.clear();

	StashTable i = stashTableIntersect(a, b);
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(stashGetCount(i), 19u);
	stashIntFindInt(i, 5, &v);
	EXPECT_EQ(v, 10); // tableOne's value
	EXPECT_FALSE(stashIntFindInt(i, 100, nullptr));
	StashTable self = stashTableIntersect(a, a);
	EXPECT_EQ(stashGetCount(self), stashGetCount(a));
	StashTable none = stashTableCreateInt(0);
	stashIntAddInt(none, 999, 1, false);
	EXPECT_EQ(stashTableIntersect(a, none), nullptr);
	EXPECT_EQ(rec.count(), 0);

	StashTable s = stashTableCreateWithStringKeys(0, StashDefault);
	stashTableMerge(a, s);
	EXPECT_TRUE(rec.raised("keyType == pDestinationTable->eKeyType"));
	for (StashTable t : {a, b, c, keep, i, self, none, s})
		stashTableDestroy(t);
}

TEST(StashTableOps, ReadOnlyAndKeyKindChecks)
{
	HkAssertRecorder rec;
	StashTable t = stashTableCreateInt(0);
	stashIntAddInt(t, 1, 1, false);
	stashTableSetReadOnly(t);
	const void *p = nullptr;
	EXPECT_TRUE(stashIntFindPointerConst(t, 1, &p)); // const lookups are allowed
	EXPECT_EQ(rec.count(), 0);
	stashIntFindInt(t, 1, nullptr);
	EXPECT_TRUE(rec.raised("!pTable->bReadOnly"));
	rec.clear();
	stashAddPointer(t, (void *)(uintptr_t)5, nullptr, false);
	EXPECT_TRUE(rec.raised("pTable && !pTable->bReadOnly"));
	EXPECT_TRUE(rec.raised("pTable->eKeyType != StashKeyTypeInts"));
	stashTableClearReadOnly(t);
	rec.clear();
	stashAddressAddInt(t, (void *)(uintptr_t)9, 1, false);
	EXPECT_TRUE(rec.raised("pTable->eKeyType == StashKeyTypeAddress"));
	StashTable s = stashTableCreateWithStringKeys(0, StashDefault);
	rec.clear();
	EXPECT_FALSE(stashIntAddInt(s, 5, 1, false)); // an integer is no string: refused
	EXPECT_TRUE(rec.raised("pTable->eKeyType == StashKeyTypeInts"));
	EXPECT_EQ(stashGetCount(s), 0u);
	rec.clear();
	EXPECT_FALSE(stashIntAddInt(nullptr, 5, 1, false));
	EXPECT_TRUE(rec.raised("pTable"));
	stashTableDestroy(s);
	stashTableDestroy(t);
}

TEST(StashTableOps, VerifyStringKeysFindsChangedKeys)
{
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	char k1[] = "first", k2[] = "second";
	stashAddInt(t, k1, 1, false);
	stashAddInt(t, k2, 2, false);
	EXPECT_TRUE(stashTableVerifyStringKeys(t));
	k2[0] = 'X';
	stashFindInt(t, k1, nullptr); // the lookup cache names the unchanged key
	EXPECT_FALSE(stashTableVerifyStringKeys(t));
	stashTableDestroy(t);
}

static std::string readWholeFile(const char *path) { return hkReadWholeFile(path); }

TEST(StashTableOps, WriteCSV)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	strcpy(path, dir);
	strcat(path, "stash_csv_test.csv");
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	static char quoted[] = "say \"hi\"";
	stashAddPointer(t, quoted, quoted, false);
	stashAddPointer(t, "plain", (void *)"value", false);
	stashAddPointer(t, "gone", (void *)"x", false);
	stashRemovePointer(t, "gone", nullptr);

	stashTableWriteCSV(t, path, true, true);
	std::string csv = readWholeFile(path);
	size_t lines = 0;
	for (char ch : csv)
		lines += ch == '\n';
	EXPECT_EQ(lines, 1 + stashGetCount(t));
	EXPECT_EQ(csv.rfind("\"Index\",\"Key Pointer\",\"Key String\",\"Value Pointer\",\"Key Value\"", 0), 0u) << csv;
	EXPECT_NE(csv.find(",\"say \"\"hi\"\"\","), std::string::npos) << csv;
	EXPECT_NE(csv.find(",\"plain\","), std::string::npos) << csv;
	EXPECT_EQ(csv.find("gone"), std::string::npos);

	stashTableWriteCSV(t, path, false, false);
	csv = readWholeFile(path);
	lines = 0;
	for (char ch : csv)
		lines += ch == '\n';
	EXPECT_EQ(lines, 1 + stashGetMaxSize(t));
	EXPECT_EQ(csv.rfind("\"Index\",\"Key Pointer\",\"Key String\",\"Value Pointer\"", 0), 0u) << csv;
	EXPECT_NE(csv.find("\"0\",\""), std::string::npos);
	DeleteFileA(path);
	stashTableDestroy(t);

	StashTable ti = stashTableCreateInt(0);
	stashIntAddInt(ti, 0x1234, 0xAB, false);
	int idx = -1;
	stashTableWriteCSV(ti, path, true, false);
	csv = readWholeFile(path);
	EXPECT_EQ(csv.rfind("\"Index\",\"Key Pointer\",\"Value Pointer\"", 0), 0u) << csv;
	ASSERT_TRUE(stashIntFindIndexByKey(ti, 0x1234, &idx));
	char expected[64]; // the dump formats through the system's printf engine
	quick_sprintf(expected, sizeof(expected), "\"%u\",\"%p\",\"%p\"\r\n", (unsigned)idx, (void *)(uintptr_t)0x1234,
	              (void *)(uintptr_t)0xAB);
	EXPECT_NE(csv.find(expected), std::string::npos) << csv;
	DeleteFileA(path);
	stashTableDestroy(ti);
}

// What a dump hands to the file calls it was given.
struct DumpRecord {
	std::string name, mode, text;
	int opens = 0, closes = 0;
};
static DumpRecord gDump;

static FileWrapper *recordOpen(const char *name, const char *mode, const char *, int)
{
	gDump.name = name;
	gDump.mode = mode;
	gDump.opens++;
	return (FileWrapper *)&gDump;
}
static int recordPrint(FileWrapper *f, const char *format, va_list args)
{
	EXPECT_EQ((void *)f, (void *)&gDump);
	char buf[512];
	int n = quick_vsprintf(buf, sizeof(buf), format, args);
	gDump.text += buf;
	return n;
}
static int recordPut(int c, FileWrapper *f)
{
	EXPECT_EQ((void *)f, (void *)&gDump);
	gDump.text += (char)c;
	return c;
}
static int recordClose(FileWrapper *f)
{
	EXPECT_EQ((void *)f, (void *)&gDump);
	gDump.closes++;
	return 0;
}

// The dump writes only through the file calls put in (the program's are the
// x_f layer's): the same text as the file those write, once opened and
// closed; with the calls taken out it opens nothing and writes no file.
TEST(StashTableOps, WriteCSVGoesThroughTheFileCallsPutIn)
{
	static const StashDumpFileCalls xf = {x_fopen_dbg, x_vfprintf, x_fputc, x_fclose};
	static const StashDumpFileCalls recorder = {recordOpen, recordPrint, recordPut, recordClose};
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	strcpy(path, dir);
	strcat(path, "stash_csv_calls_test.csv");
	DeleteFileA(path);
	StashTable t = stashTableCreateWithStringKeys(0, StashDefault);
	stashAddPointer(t, "a \"quoted\" key", (void *)"v1", false);
	stashAddPointer(t, "plain", (void *)"v2", false);

	stashTableWriteCSV(t, path, false, true);
	std::string onDisk = readWholeFile(path);
	DeleteFileA(path);
	std::string expected;
	for (char ch : onDisk)
		if (ch != '\r')
			expected += ch;

	gDump = DumpRecord();
	stashTableSetDumpFileCalls(&recorder);
	stashTableWriteCSV(t, path, false, true);
	stashTableSetDumpFileCalls(&xf);
	EXPECT_EQ(gDump.opens, 1);
	EXPECT_EQ(gDump.closes, 1);
	EXPECT_EQ(gDump.name, path);
	EXPECT_EQ(gDump.mode, "wt");
	EXPECT_FALSE(expected.empty());
	EXPECT_EQ(gDump.text, expected);

	stashTableSetDumpFileCalls(nullptr);
	stashTableWriteCSV(t, path, false, true);
	stashTableSetDumpFileCalls(&xf);
	EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
	stashTableDestroy(t);
}

TEST(StashTableOps, NeverReleaseKeysLiveInTheStringTable)
{
	StashTable t = stashTableCreateWithStringKeys(0, StashDeepCopyKeys_NeverRelease);
	char key[] = "volatile";
	stashAddInt(t, key, 1, false);
	key[0] = 'X'; // the caller's buffer changes; the table kept a copy
	int v = 0;
	EXPECT_TRUE(stashFindInt(t, "volatile", &v));
	const void *stored = nullptr;
	stashFindKey(t, "VOLATILE", &stored);
	EXPECT_NE(stored, (const void *)key);
	EXPECT_STREQ((const char *)stored, "volatile");
	EXPECT_TRUE(stashRemoveInt(t, "volatile", nullptr));
	EXPECT_STREQ((const char *)stored, "volatile"); // copies are never released singly
	stashTableClear(t);
	EXPECT_EQ(stashGetCount(t), 0u);
	stashTableDestroy(t);
}

TEST(StashTableCore, ResizeZoneNames)
{
	EXPECT_STREQ(stashTableResizeZoneName(0), "stash table resize 0");
	EXPECT_STREQ(stashTableResizeZoneName(1), "stash table resize <= 10");
	EXPECT_STREQ(stashTableResizeZoneName(10), "stash table resize <= 10");
	EXPECT_STREQ(stashTableResizeZoneName(11), "stash table resize <= 20");
	EXPECT_STREQ(stashTableResizeZoneName(101), "stash table resize <= 150");
	EXPECT_STREQ(stashTableResizeZoneName(950), "stash table resize <= 950");
	EXPECT_STREQ(stashTableResizeZoneName(951), "stash table resize <= 1,000");
	EXPECT_STREQ(stashTableResizeZoneName(10001), "stash table resize <= 20,000");
	EXPECT_STREQ(stashTableResizeZoneName(10000000), "stash table resize <= 10,000,000");
	EXPECT_STREQ(stashTableResizeZoneName(10000001), "stash table resize > 10M");
}

// Keys that end at the last byte of a page followed by an inaccessible page:
// hashing and comparing never read past the terminator into the next page.
TEST(StashTableCore, KeysAtTheEndOfAPage)
{
	char *mem = (char *)VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	ASSERT_NE(mem, nullptr);
	DWORD old;
	ASSERT_TRUE(VirtualProtect(mem + 4096, 4096, PAGE_NOACCESS, &old));
	for (int len = 1; len <= 9; len++) {
		char *stored = mem + 4096 - (len + 1);
		memset(stored, 'A', len);
		stored[len] = 0;
		char query[16];
		memset(query, 'a', len);
		query[len] = 0;
		StashTable ci = stashTableCreateWithStringKeys(0, StashDefault);
		StashTable cs = stashTableCreateWithStringKeys(0, StashCaseSensitive);
		stashAddInt(ci, stored, len, false);
		stashAddInt(cs, stored, len, false);
		int v = 0;
		EXPECT_TRUE(stashFindInt(ci, query, &v)) << len;
		EXPECT_EQ(v, len);
		EXPECT_FALSE(stashFindInt(cs, query, &v)) << len;
		query[len - 1] = 'A';
		for (int i = 0; i < len; i++)
			query[i] = 'A';
		EXPECT_TRUE(stashFindInt(cs, query, &v)) << len;
		query[len] = 'A', query[len + 1] = 0; // longer than the stored key
		EXPECT_FALSE(stashFindInt(ci, query, &v)) << len;
		EXPECT_TRUE(stashFindInt(ci, stored, &v)); // the stored pointer itself
		stashTableDestroy(ci);
		stashTableDestroy(cs);
	}
	VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(StashTableCore, TextCompareEndsAtTheTerminator)
{
	// Each text sits at the start of its own 8 bytes, so compares run a word
	// at a time; bytes after a terminator differ on purpose.
	struct Case { char a[8]; char b[8]; bool bCase; bool bEqual; } cases[] = {
		{"abc", "abd", false, false},
		{"ab", "abc", false, false},
		{"abc", "ab", true, false},
		{{'a', 0, 'x', 'y'}, {'a', 0, 'z', 'w'}, true, true},
		{{'A', 'b', 0, 'Q'}, {'a', 'B', 0, 'q'}, false, true},
		{{'A', 'b', 0, 'Q'}, {'a', 'B', 0, 'q'}, true, false},
		{"AbCdEfG", "aBcDeFg", false, true},
		{"abcdefg", "abcdefh", false, false},
		{"@", "`", false, false},
		{"[", "{", false, false},
		{{(char)0xC1, 0}, {(char)0xE1, 0}, false, false},
		{"", "", true, true},
		{"", "a", false, false},
	};
	StashTable ci = stashTableCreateWithStringKeys(0, StashDefault);
	StashTable cs = stashTableCreateWithStringKeys(0, StashCaseSensitive);
	for (const Case &c : cases) {
		alignas(8) char a[8], b[8];
		memcpy(a, c.a, 8);
		memcpy(b, c.b, 8);
		StashTable t = c.bCase ? cs : ci;
		EXPECT_EQ(stashKeysAreEqual(t, a, b), c.bEqual) << c.a << " / " << c.b;
		EXPECT_EQ(stashKeysAreEqual(t, b, a), c.bEqual) << c.b << " / " << c.a;
	}
	stashTableDestroy(ci);
	stashTableDestroy(cs);
}

// The byte-wise meaning of both compares: ASCII A-Z folded unless bCase.
static bool referenceTextsEqual(const char *a, const char *b, bool bCase)
{
	for (;; a++, b++) {
		unsigned ca = (unsigned char)*a, cb = (unsigned char)*b;
		if (!bCase) {
			ca += ca - 'A' < 26u ? 32 : 0;
			cb += cb - 'A' < 26u ? 32 : 0;
		}
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
}

// The compare that knows b's length (16 bytes at a time) answers as the word
// compare for texts of every length up to 40, placed at several alignments
// and so that either or both end at the last byte before an inaccessible
// page: equal texts, other case forms, each byte changed (by one, or with its
// case bit flipped, which only letters survive), shorter and longer texts,
// bytes above 127 that fold to nothing.
TEST(StashTableCore, TextCompareWithALengthAgreesNearPageEnds)
{
	char *mem = (char *)VirtualAlloc(nullptr, 16384, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
	ASSERT_NE(mem, nullptr);
	DWORD old;
	ASSERT_TRUE(VirtualProtect(mem + 4096, 4096, PAGE_NOACCESS, &old));
	ASSERT_TRUE(VirtualProtect(mem + 12288, 4096, PAGE_NOACCESS, &old));
	static const char base[] = "data/Objects/area_12/obj_3456789.bin\xC1z_Q";
	static_assert(sizeof(base) == 41, "40 bytes of text");
	const int aligns[] = {-1, 0, 1, 7, 13}; // -1: ending at the page's last byte
	long compared = 0;
	for (int len = 0; len <= 40; len++) {
		std::string b(base, (size_t)len);
		std::vector<std::string> as = {b, b + "x", b.substr(0, len ? len - 1 : 0)};
		std::string upper = b, lower = b;
		for (char &c : upper)
			c = (char)toupper((unsigned char)c);
		for (char &c : lower)
			c = (char)tolower((unsigned char)c);
		as.push_back(upper);
		as.push_back(lower);
		for (int p = 0; p < len; p++) {
			for (int flip : {1, 0x20, 0xA0}) {
				std::string m = b;
				m[p] = (char)(m[p] ^ flip);
				if (m[p])
					as.push_back(m);
			}
		}
		for (const std::string &aText : as) {
			for (int alignA : aligns) {
				// Bytes after each terminator differ between the two texts.
				memset(mem + 64, '#', 128);
				char *a = alignA < 0 ? mem + 4096 - (aText.size() + 1) : mem + 64 + alignA;
				memcpy(a, aText.c_str(), aText.size() + 1);
				for (int alignB : aligns) {
					memset(mem + 8192 + 64, '%', 128);
					char *bp = alignB < 0 ? mem + 12288 - (b.size() + 1) : mem + 8192 + 64 + alignB;
					memcpy(bp, b.c_str(), b.size() + 1);
					for (bool bCase : {false, true}) {
						bool want = referenceTextsEqual(a, bp, bCase);
						ASSERT_EQ(stashStrEqual(a, bp, bCase), want) << aText << " / " << b << " " << bCase;
						ASSERT_EQ(stashStrEqualLength(a, bp, (uint32_t)len, bCase), want)
							<< aText << " / " << b << " " << bCase << " at " << alignA << ", " << alignB;
						compared++;
					}
				}
			}
		}
	}
	EXPECT_GT(compared, 100000);
	VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(StashTableOps, WordFindsAgreeWithAReferenceUnderChurn)
{
	// Inserts and removes in a pseudo-random mix; after each round every key
	// ever used is looked up both ways (hits and misses through long runs of
	// filled and removed cells, at every distance from the end of the table).
	for (int kind = 0; kind < 2; kind++) {
		StashTable t = kind ? stashTableCreateAddress(0) : stashTableCreateInt(0);
		std::vector<int> value(4000, 0); // 0: absent
		uint32_t s = 99;
		for (int round = 0; round < 40; round++) {
			for (int n = 0; n < 300; n++) {
				s = s * 1664525u + 1013904223u;
				int key = 1 + (int)((s >> 8) % 4000u);
				if ((s & 3) != 0) {
					if (kind)
						EXPECT_EQ(stashAddressAddInt(t, (const void *)(uintptr_t)(key * 4), key + 7, true), true);
					else
						EXPECT_EQ(stashIntAddInt(t, key, key + 7, true), true);
					value[key - 1] = key + 7;
				} else {
					int v = -1;
					bool bRemoved = kind ? stashAddressRemoveInt(t, (const void *)(uintptr_t)(key * 4), &v) : stashIntRemoveInt(t, key, &v);
					EXPECT_EQ(bRemoved, value[key - 1] != 0);
					value[key - 1] = 0;
				}
			}
			for (int key = 1; key <= 4000; key++) {
				void *p = (void *)1;
				bool bFound = kind ? stashAddressFindPointer(t, (const void *)(uintptr_t)(key * 4), &p) : stashIntFindPointer(t, key, &p);
				ASSERT_EQ(bFound, value[key - 1] != 0) << kind << " " << key;
				EXPECT_EQ((int)(intptr_t)p, value[key - 1]);
			}
		}
		stashTableDestroy(t);
	}
}

TEST(StashTableOps, RemovedCellWithTheKeyDoesNotHideALaterOne)
{
	// A removed cell keeps its key word; the same key stored further on (by
	// the hashed-insert pair) must still be found there, by every find.
	StashTable t = stashTableCreateInt(64);
	stashTableSetNoLookupCache(t, true);
	ASSERT_TRUE(stashIntAddInt(t, 77, 1, false));
	int v = 0;
	// Three rounds: removed copies of the key pile up ahead of the live one.
	for (int round = 2; round <= 4; round++) {
		ASSERT_TRUE(stashIntRemoveInt(t, 77, &v));
		uint32_t uiIndex = 0;
		ASSERT_FALSE(stashFindWithHash(t, (const void *)(intptr_t)77, stashHashKey(t, (const void *)(intptr_t)77), NULL, &uiIndex));
		ASSERT_LT(uiIndex, stashGetMaxSize(t));
		stashAddAtIndex(t, (const void *)(intptr_t)77, uiIndex, (void *)(intptr_t)round);
		void *p = NULL;
		EXPECT_TRUE(stashIntFindPointer(t, 77, &p));
		EXPECT_EQ((int)(intptr_t)p, round);
		EXPECT_TRUE(stashIntFindIntFull(t, 77, &v));
		EXPECT_EQ(v, round);
		EXPECT_FALSE(stashIntFindPointer(t, 78, &p));
	}
	stashTableDestroy(t);
}

TEST(StashTableOps, ClusterWrappingAtTheEndOfTheTable)
{
	// Keys whose home is the second-to-last cell fill it, the last cell and
	// the first cells again: finds, misses, removed-cell reuse and indices
	// must follow the cell order across the end of the table.
	for (int kind = 0; kind < 2; kind++) {
		SCOPED_TRACE(kind ? "strings" : "integers");
		StashTable t = kind ? stashTableCreateWithStringKeys(64, StashDefault) : stashTableCreateInt(64);
		ASSERT_EQ(stashGetMaxSize(t), 64u);
		const uint32_t home = 62;
		std::vector<std::string> texts;
		std::vector<int> ints;
		char buf[32];
		for (int n = 1; texts.size() < 6; n++) {
			quick_sprintf(buf, sizeof(buf), "key%d", n);
			const void *k = kind ? (const void *)buf : (const void *)(intptr_t)n;
			uint32_t h = stashHashKey(t, k);
			if (((h & t->uiHashMask) * t->uiSizeScale) >> 6 == home) {
				texts.push_back(buf);
				ints.push_back(n);
			}
		}
		auto key = [&](int i) { return kind ? (const void *)texts[i].c_str() : (const void *)(intptr_t)ints[i]; };
		auto add = [&](int i) { return kind ? stashAddInt(t, key(i), i + 1, false) : stashIntAddInt(t, ints[i], i + 1, false); };
		auto find = [&](int i, int *pv) { return kind ? stashFindInt(t, key(i), pv) : stashIntFindInt(t, ints[i], pv); };
		auto index = [&](int i, int *pi) { return kind ? stashFindIndexByKey(t, key(i), pi) : stashIntFindIndexByKey(t, ints[i], pi); };
		const int expected[5] = {62, 63, 0, 1, 2};
		for (int i = 0; i < 5; i++)
			ASSERT_TRUE(add(i));
		for (int i = 0; i < 5; i++) {
			int v = 0, at = -1;
			EXPECT_TRUE(find(i, &v));
			EXPECT_EQ(v, i + 1);
			EXPECT_TRUE(index(i, &at));
			EXPECT_EQ(at, expected[i]);
		}
		int v = -1, at = -1;
		EXPECT_FALSE(find(5, &v));
		EXPECT_EQ(v, 0);
		EXPECT_FALSE(index(5, &at));
		EXPECT_EQ(at, 3); // the empty cell after the cluster
		// Remove the key in the last cell: the others stay findable past it,
		// and the next new key of the cluster takes the removed cell.
		ASSERT_TRUE(kind ? stashRemoveInt(t, key(1), &v) : stashIntRemoveInt(t, ints[1], &v));
		for (int i : {0, 2, 3, 4}) {
			EXPECT_TRUE(index(i, &at));
			EXPECT_EQ(at, expected[i]);
		}
		uint32_t occupied = stashGetOccupiedSlots(t);
		ASSERT_TRUE(add(5));
		EXPECT_TRUE(index(5, &at));
		EXPECT_EQ(at, 63);
		EXPECT_EQ(stashGetOccupiedSlots(t), occupied);
		stashTableDestroy(t);
	}
}

TEST(StashTableOps, PrefetchHelpersGiveTheHomeCellAndChangeNothing)
{
	// Null and empty tables are accepted; the home index is the probe's
	// start, also in a cluster that wraps past the table's end with removed
	// cells in it; the table is the same afterwards.
	EXPECT_EQ(stashPrefetchHome(nullptr, "k"), 0u);
	stashPrefetchKeysAt(nullptr, 0, 8);
	StashTable t = stashTableCreateEx(64, StashDefault, StashKeyTypeFixedSize, 8);
	ASSERT_EQ(stashGetMaxSize(t), 64u);
	struct Key {
		uint32_t a, b;
	};
	std::vector<Key> keys;
	for (uint32_t n = 1; keys.size() < 4; n++) {
		const Key k = {n, ~n};
		if (((stashHashKey(t, &k) & t->uiHashMask) * t->uiSizeScale) >> 6 == 62)
			keys.push_back(k);
	}
	stashPrefetchKeysAt(t, 0, 64);
	for (const Key &k : keys) {
		EXPECT_EQ(stashPrefetchHome(t, &k), 62u);
		ASSERT_TRUE(stashAddInt(t, &k, (int)k.a, false));
	}
	ASSERT_TRUE(stashRemoveInt(t, &keys[1], nullptr));
	const uint32_t occupied = stashGetOccupiedSlots(t), valid = stashGetCount(t);
	stashPrefetchKeysAt(t, 62, 100);
	stashPrefetchKeysAt(t, 63, 3);
	EXPECT_EQ(stashGetOccupiedSlots(t), occupied);
	EXPECT_EQ(stashGetCount(t), valid);
	for (int i : {0, 2, 3}) {
		int v = 0;
		EXPECT_TRUE(stashFindInt(t, &keys[i], &v));
		EXPECT_EQ(v, (int)keys[i].a);
	}
	stashTableDestroy(t);
}

// Keys from a pool of one copy per text (case folded), told apart by
// address: a key already there is refused, finds by any copy of the text in
// any case reach it, removed cells are reused and the table grows; tables
// that compare with case or copy their keys keep the ordinary add.
TEST(StashTableOps, PooledKeysAreToldApartByAddress)
{
	std::vector<std::string> pool;
	for (int i = 0; i < 2000; i++)
		pool.push_back("data/objects/area_" + std::to_string(i % 7) + "/Obj_" + std::to_string(i) + ".bin");
	StashTable t = stashTableCreateWithStringKeys(16, StashDefault);
	for (int i = 0; i < (int)pool.size(); i++)
		ASSERT_TRUE(stashAddPooledInt(t, pool[i].c_str(), i)) << i;
	EXPECT_FALSE(stashAddPooledInt(t, pool[5].c_str(), 99));
	EXPECT_EQ(stashGetCount(t), (uint32_t)pool.size());
	for (int i = 0; i < (int)pool.size(); i += 97) {
		std::string upper = pool[i];
		for (char &c : upper)
			c = (char)toupper((unsigned char)c);
		int v = -1;
		EXPECT_TRUE(stashFindInt(t, upper.c_str(), &v)) << upper;
		EXPECT_EQ(v, i);
	}
	ASSERT_TRUE(stashRemoveInt(t, pool[5].c_str(), nullptr));
	const uint32_t occupied = stashGetOccupiedSlots(t);
	EXPECT_TRUE(stashAddPooledInt(t, pool[5].c_str(), 55));
	int v = -1;
	EXPECT_TRUE(stashFindInt(t, std::string(pool[5]).c_str(), &v));
	EXPECT_EQ(v, 55);
	EXPECT_LE(stashGetOccupiedSlots(t), occupied + 1);
	stashTableDestroy(t);

	// Two copies of one text: the ordinary add tells them apart by text.
	const std::string a = "Same.txt", b = "same.TXT", c = "same.txt";
	StashTable cased = stashTableCreateWithStringKeys(16, StashCaseSensitive);
	EXPECT_TRUE(stashAddPooledInt(cased, a.c_str(), 1));
	EXPECT_TRUE(stashAddPooledInt(cased, b.c_str(), 2));
	EXPECT_FALSE(stashAddPooledInt(cased, std::string(a).c_str(), 3));
	stashTableDestroy(cased);
	StashTable copying = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	EXPECT_TRUE(stashAddPooledInt(copying, b.c_str(), 1));
	EXPECT_FALSE(stashAddPooledInt(copying, c.c_str(), 2));
	StashTableIterator it;
	StashElement e;
	stashGetIterator(copying, &it);
	ASSERT_TRUE(stashGetNextElement(&it, &e));
	EXPECT_NE(stashElementGetStringKey(e), b.c_str()); // its own copy
	stashTableDestroy(copying);
}

// Pooled keys added with the hash the table gave them (hashed and fetched
// ahead, as a caller adding many does) make the table the plain pooled add
// makes: same cells, finds in any case, duplicates refused, growth. The
// hash is the table's own: case folded unless the table keeps case; tables
// that cannot take pooled words ignore a given hash.
// Text keys added with the hash and length stashStringKeyHashLength gave
// (from right, short and wrong hints) make the table stashAddInt makes:
// the same cells, values and refusals, for folding, case-keeping and
// copying tables. Each key is followed by other bytes than its twin in the
// other case form, so a compare that reads past a terminator shows.
TEST(StashTableOps, TextKeysAddedWithTheirHashAndLength)
{
	const int n = 2000;
	std::vector<std::string> texts;
	for (int i = 0; i < n; i++) {
		int k = i % 1500; // the last 500 repeat earlier texts
		texts.push_back("data/area_" + std::to_string(k % 13) + "/Obj_" + std::to_string(k) + (k % 3 ? ".bin" : ""));
	}
	// One block, each key then a byte of its own: keys that repeat (the same
	// text or another case) are followed by different bytes.
	std::string block;
	std::vector<size_t> at;
	for (int i = 0; i < n; i++) {
		std::string t = texts[i];
		if (i % 5 == 4)
			for (char &c : t)
				c = (char)toupper((unsigned char)c);
		at.push_back(block.size());
		block += t;
		block += '\0';
		block += (char)('a' + i % 26);
	}
	const StashTableMode modes[] = {StashDefault, StashCaseSensitive, StashDeepCopyKeys_NeverRelease};
	for (StashTableMode mode : modes) {
		SCOPED_TRACE((int)mode);
		StashTable plain = stashTableCreateWithStringKeys(16, mode);
		StashTable hashed = stashTableCreateWithStringKeys(16, mode);
		for (int i = 0; i < n; i++) {
			const char *k = block.c_str() + at[i];
			uint32_t len = (uint32_t)strlen(k), got = 0;
			uint32_t hint = i % 7 == 0 ? len / 2 : len;
			uint32_t h = stashStringKeyHashLength(hashed, k, hint, &got);
			EXPECT_EQ(h, stashStringKeyHash(hashed, k));
			EXPECT_EQ(got, len);
			EXPECT_EQ(stashAddIntHashed(hashed, k, h, got, i), stashAddInt(plain, k, i, false)) << k;
		}
		ASSERT_EQ(stashGetCount(hashed), stashGetCount(plain));
		EXPECT_LT(stashGetCount(hashed), (uint32_t)n); // repeats were refused
		ASSERT_EQ(stashGetMaxSize(hashed), stashGetMaxSize(plain));
		for (uint32_t c = 0; c < stashGetMaxSize(plain); c++) {
			const StashElementImp &a = plain->pCells[c], &b = hashed->pCells[c];
			ASSERT_EQ(!a.pKey, !b.pKey) << c;
			if (a.pKey) {
				EXPECT_STREQ((const char *)a.pKey, (const char *)b.pKey) << c;
				EXPECT_EQ(a.pValue, b.pValue) << c;
			}
		}
		stashTableDestroy(plain);
		stashTableDestroy(hashed);
	}
	// Other tables hash nothing but still measure; a null key is 0 long.
	StashTable ints = stashTableCreateInt(16);
	uint32_t len = 9;
	EXPECT_EQ(stashStringKeyHashLength(ints, "abc", 3, &len), 0u);
	EXPECT_EQ(len, 3u);
	EXPECT_EQ(stashStringKeyHashLength(ints, nullptr, 0, &len), 0u);
	EXPECT_EQ(len, 0u);
	stashTableDestroy(ints);
}

TEST(StashTableOps, PooledKeysAddedWithTheirHash)
{
	std::vector<std::string> pool;
	for (int i = 0; i < 3000; i++)
		pool.push_back("data/objects/area_" + std::to_string(i % 11) + "/Obj_" + std::to_string(i) + ".bin");
	StashTable plain = stashTableCreateWithStringKeys(16, StashDefault);
	StashTable hashed = stashTableCreateWithStringKeys(16, StashDefault);
	const int ahead = 8;
	for (int i = 0; i < (int)pool.size(); i++) {
		if (i + ahead < (int)pool.size())
			stashPrefetchHash(hashed, stashStringKeyHash(hashed, pool[i + ahead].c_str()));
		ASSERT_TRUE(stashAddPooledInt(plain, pool[i].c_str(), i));
		ASSERT_TRUE(stashAddPooledIntHashed(hashed, pool[i].c_str(), stashStringKeyHash(hashed, pool[i].c_str()), i)) << i;
	}
	EXPECT_FALSE(stashAddPooledIntHashed(hashed, pool[7].c_str(), stashStringKeyHash(hashed, pool[7].c_str()), 1));
	ASSERT_EQ(stashGetCount(hashed), stashGetCount(plain));
	EXPECT_EQ(stashGetOccupiedSlots(hashed), stashGetOccupiedSlots(plain));
	for (int i = 0; i < (int)pool.size(); i += 31) {
		std::string upper = pool[i];
		for (char &c : upper)
			c = (char)toupper((unsigned char)c);
		int v = -1;
		EXPECT_TRUE(stashFindInt(hashed, upper.c_str(), &v)) << upper;
		EXPECT_EQ(v, i);
	}
	stashTableDestroy(plain);
	stashTableDestroy(hashed);

	const std::string lower = "dir/same.txt", mixed = "Dir/Same.TXT";
	StashTable folds = stashTableCreateWithStringKeys(16, StashDefault);
	StashTable cased = stashTableCreateWithStringKeys(16, StashCaseSensitive);
	StashTable ints = stashTableCreateInt(16);
	EXPECT_EQ(stashStringKeyHash(folds, lower.c_str()), stashStringKeyHash(folds, mixed.c_str()));
	EXPECT_NE(stashStringKeyHash(cased, lower.c_str()), stashStringKeyHash(cased, mixed.c_str()));
	EXPECT_EQ(stashStringKeyHash(ints, lower.c_str()), 0u);
	EXPECT_EQ(stashStringKeyHash(folds, nullptr), 0u);
	stashPrefetchHash(nullptr, 1);
	// A case-keeping table takes the ordinary add whatever hash it is given.
	EXPECT_TRUE(stashAddPooledIntHashed(cased, lower.c_str(), 12345u, 1));
	EXPECT_TRUE(stashAddPooledIntHashed(cased, mixed.c_str(), 12345u, 2));
	int v = -1;
	EXPECT_TRUE(stashFindInt(cased, std::string(mixed).c_str(), &v));
	EXPECT_EQ(v, 2);
	stashTableDestroy(folds);
	stashTableDestroy(cased);
	stashTableDestroy(ints);
}
