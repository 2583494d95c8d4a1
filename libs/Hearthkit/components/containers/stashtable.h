// StashTable: the library's hash table. Open addressing with linear probing
// over 8-byte {key word, value word} cells, MurmurHash2 (seed 0xFACEFACE),
// growth at three quarters occupancy (removed cells counted) and a one-entry
// lookup cache. Keys: strings, 32-bit integers, fixed-size blocks, caller
// hashed keys or addresses; values: a pointer, an integer or a float.
// Key word 0 and the value 0xFFFFFFFE (the removed marker) cannot be stored.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct StringTableImp *StringTable;

typedef enum StashKeyType {
	StashKeyTypeStrings = 0,
	StashKeyTypeInts = 1,
	StashKeyTypeFixedSize = 2,
	StashKeyTypeExternalFunctions = 3,
	StashKeyTypeAddress = 4,
} StashKeyType;

typedef uint32_t StashTableMode;
enum : uint32_t {
	StashDefault = 0,
	StashDeepCopyKeys_NeverRelease = 1,     // keys copied into a string table
	StashCaseSensitive = 4,                 // string keys hashed/compared with case
	StashSharedHeap = 8,                    // record and cells in the shared heap
	StashCaseInsensitive = 0x10,            // fixed-size keys without case
	StashDeepCopyKeys_ReleaseOnRemove = 0x20, // keys duplicated, freed on remove
};

#define STASH_REMOVED_VALUE ((void *)(uintptr_t)0xFFFFFFFEu)

typedef uint32_t (*ExternalHashFunction)(const void *pKey, uint32_t uiHashSeed);
typedef int (*ExternalCompareFunction)(const void *pKey1, const void *pKey2);

// One cell; a StashElement points at one and stays valid until the next
// resize, clear or destruction of its table.
typedef struct StashElementImp {
	void *pKey;
	void *pValue;
} StashElementImp;
typedef StashElementImp *StashElement;
typedef const StashElementImp *cStashElement;
static_assert(sizeof(StashElementImp) == 8, "cell is 8 bytes");

typedef struct StashTableImp {
	uint32_t uiSize;        // cells with a key word: valid + removed
	uint32_t uiValidValues; // valid entries
	uint32_t uiMaxSize;     // cell count
	uint32_t uiMinSize;     // smallest resize request
	uint32_t uiHashMask;    // 2^k - 1
	StashElementImp *pCells;
	StringTable pStringTable; // never-release key copies
	uint16_t uiKeyLength;
	uint16_t uiSizeScale;   // s of the home-slot formula, 33..64
	StashKeyType eKeyType;
	ExternalHashFunction hashFunc;
	ExternalCompareFunction compFunc;
	uint32_t bDeepCopyKeys_NeverRelease : 1;
	uint32_t bDeepCopyKeys_ReleaseOnRemove : 1;
	uint32_t bCaseSensitive : 1;
	uint32_t bInSharedHeap : 1;
	uint32_t bReadOnly : 1;
	uint32_t bCantResize : 1;
	uint32_t bCantDestroy : 1;
	uint32_t bNoLookupCache : 1;
	uint32_t bPointerValues : 1;
	uint32_t bCaseInsensitive : 1;
	uint32_t bThreadLocked : 1;
	const char *creatorFile;
	int creatorLine;
	void *pLastKey;
	uint32_t uiLastIndex;
} StashTableImp;
typedef StashTableImp *StashTable;
typedef const StashTableImp *cStashTable;

typedef struct StashTableIterator {
	StashTable pTable;
	uint32_t uiIndex;
} StashTableIterator;

typedef void (*StashKeyDestructor)(void *pKey);
typedef void (*StashValueDestructor)(void *pValue);
typedef int (*StashElementProcessor)(StashElement element);
typedef int (*StashElementProcessorEx)(void *pUserData, StashElement element);
typedef void *(*StashAllocator)(void *pUserData, size_t uiSize);

// ---- creation and destruction ---------------------------------------------
StashTable stashTableCreateEx_dbg(uint32_t uiInitialSize, StashTableMode eMode, StashKeyType eKeyType, uint32_t uiKeyLength, const char *pcFile, int iLine);
StashTable stashTableCreateWithStringKeys_dbg(uint32_t uiInitialSize, StashTableMode eMode, const char *pcFile, int iLine);
StashTable stashTableCreateInt_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine);
StashTable stashTableCreateFixedSize_dbg(uint32_t uiInitialSize, uint32_t uiKeyLength, const char *pcFile, int iLine);
StashTable stashTableCreateAddress_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine);
StashTable stashTableCreateExternalFunctions_dbg(uint32_t uiInitialSize, StashTableMode eMode, ExternalHashFunction hashFunc, ExternalCompareFunction compFunc, const char *pcFile, int iLine);
#define stashTableCreateEx(uiInitialSize, eMode, eKeyType, uiKeyLength) stashTableCreateEx_dbg(uiInitialSize, eMode, eKeyType, uiKeyLength, __FILE__, __LINE__)
#define stashTableCreateWithStringKeys(uiInitialSize, eMode) stashTableCreateWithStringKeys_dbg(uiInitialSize, eMode, __FILE__, __LINE__)
#define stashTableCreateInt(uiInitialSize) stashTableCreateInt_dbg(uiInitialSize, __FILE__, __LINE__)
#define stashTableCreateFixedSize(uiInitialSize, uiKeyLength) stashTableCreateFixedSize_dbg(uiInitialSize, uiKeyLength, __FILE__, __LINE__)
#define stashTableCreateAddress(uiInitialSize) stashTableCreateAddress_dbg(uiInitialSize, __FILE__, __LINE__)
#define stashTableCreateExternalFunctions(uiInitialSize, eMode, hashFunc, compFunc) stashTableCreateExternalFunctions_dbg(uiInitialSize, eMode, hashFunc, compFunc, __FILE__, __LINE__)

void stashTableDestroy(StashTable pTable);
void stashTableSetMinSize(StashTable pTable, uint32_t uiMinSize);
void stashTableResetMinSize(StashTable pTable);
void stashTableSetCantResize(StashTable pTable, bool bCantResize);
void stashTableSetNoLookupCache(StashTable pTable, bool bNoLookupCache);
void stashTableSetReadOnly(StashTable pTable);
void stashTableClearReadOnly(StashTable pTable);

// ---- queries --------------------------------------------------------------
uint32_t stashGetCount(cStashTable pTable);
uint32_t stashGetOccupiedSlots(cStashTable pTable);
uint32_t stashGetMaxSize(cStashTable pTable);
StashTableMode stashTableGetMode(cStashTable pTable);
StashKeyType stashTableGetKeyType(cStashTable pTable);
bool stashTableHasPointerValues(cStashTable pTable);
uint32_t stashGetKeyLength(cStashTable pTable, const void *pKey);

// ---- add family: true when stored -----------------------------------------
bool stashAddPointer(StashTable pTable, const void *pKey, void *pValue, bool bOverwriteIfFound);
bool stashAddPointerAndGetElement(StashTable pTable, const void *pKey, void *pValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashAddInt(StashTable pTable, const void *pKey, int iValue, bool bOverwriteIfFound);
// stashAddInt (no overwrite) of a key from a pool that holds one copy per
// text without regard to case, into a table whose keys all come from it:
// cells are compared by address only (no text is read but the key's, for
// its hash). Other tables (case-sensitive, copying keys) get stashAddInt.
bool stashAddPooledInt(StashTable pTable, const char *pKey, int iValue);
// The same with the key's hash as stashStringKeyHash gave it, so a caller
// adding many keys hashes and prefetches ahead (stashPrefetchHash).
bool stashAddPooledIntHashed(StashTable pTable, const char *pKey, uint32_t uiHash, int iValue);
// The hash a table of string keys gives the text (0 for other tables or a
// null key), and a prefetch of the cells a probe with it starts at (their
// first index: for stashPrefetchKeysAt).
uint32_t stashStringKeyHash(cStashTable pTable, const char *pKey);
uint32_t stashPrefetchHash(cStashTable pTable, uint32_t uiHash);
// The same hash and the key's length (*puiLength, its strlen) for a key
// that likely ends at uiLengthHint (uiLengthHint + 1 bytes readable), and
// stashAddInt (no overwrite) of a key with that hash and length, so a caller
// adding many keys hashes and prefetches ahead. Other tables than string
// keyed get stashAddInt.
uint32_t stashStringKeyHashLength(cStashTable pTable, const char *pKey, uint32_t uiLengthHint, uint32_t *puiLength);
bool stashAddIntHashed(StashTable pTable, const char *pKey, uint32_t uiHash, uint32_t uiLength, int iValue);
// Whether the table's hash of a text (stashStringKeyHash) is MurmurHash2
// of hashfunctions.h with seed DEFAULT_HASH_SEED, its letters folded when
// foldCase: a string-keyed table that folds case alike.
bool stashStringKeyHashIs(cStashTable pTable, bool foldCase);
bool stashAddIntAndGetElement(StashTable pTable, const void *pKey, int iValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashAddFloat(StashTable pTable, const void *pKey, float fValue, bool bOverwriteIfFound);
bool stashAddFloatAndGetElement(StashTable pTable, const void *pKey, float fValue, bool bOverwriteIfFound, StashElement *pElement);

bool stashIntAddPointer(StashTable pTable, int iKey, void *pValue, bool bOverwriteIfFound);
bool stashIntAddPointerAndGetElement(StashTable pTable, int iKey, void *pValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashIntAddInt(StashTable pTable, int iKey, int iValue, bool bOverwriteIfFound);
bool stashIntAddIntAndGetElement(StashTable pTable, int iKey, int iValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashIntAddFloat(StashTable pTable, int iKey, float fValue, bool bOverwriteIfFound);
bool stashIntAddFloatAndGetElement(StashTable pTable, int iKey, float fValue, bool bOverwriteIfFound, StashElement *pElement);

bool stashAddressAddPointer(StashTable pTable, const void *pAddress, void *pValue, bool bOverwriteIfFound);
bool stashAddressAddPointerAndGetElement(StashTable pTable, const void *pAddress, void *pValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashAddressAddInt(StashTable pTable, const void *pAddress, int iValue, bool bOverwriteIfFound);
bool stashAddressAddIntAndGetElement(StashTable pTable, const void *pAddress, int iValue, bool bOverwriteIfFound, StashElement *pElement);
bool stashAddressAddFloat(StashTable pTable, const void *pAddress, float fValue, bool bOverwriteIfFound);
bool stashAddressAddFloatAndGetElement(StashTable pTable, const void *pAddress, float fValue, bool bOverwriteIfFound, StashElement *pElement);

// ---- find and remove families (the non-Const finds assert !bReadOnly) -----
bool stashFindElement(StashTable pTable, const void *pKey, StashElement *pElement);
bool stashFindElementConst(cStashTable pTable, const void *pKey, cStashElement *pElement);
bool stashFindIndexByKey(cStashTable pTable, const void *pKey, int *piIndex);
bool stashFindKey(cStashTable pTable, const void *pKey, const void **ppStoredKey);
bool stashGetKeyByIndex(cStashTable pTable, uint32_t uiIndex, const void **ppKey);
bool stashRemovePointer(StashTable pTable, const void *pKey, void **ppValue);
bool stashFindPointerFull(StashTable pTable, const void *pKey, void **ppValue);
bool stashFindPointerConstFull(cStashTable pTable, const void *pKey, const void **ppValue);
bool stashRemoveInt(StashTable pTable, const void *pKey, int *piValue);
bool stashFindIntFull(StashTable pTable, const void *pKey, int *piValue);
bool stashRemoveFloat(StashTable pTable, const void *pKey, float *pfValue);
bool stashFindFloat(StashTable pTable, const void *pKey, float *pfValue);

bool stashIntFindElement(StashTable pTable, int iKey, StashElement *pElement);
bool stashIntFindElementConst(cStashTable pTable, int iKey, cStashElement *pElement);
bool stashIntFindIndexByKey(cStashTable pTable, int iKey, int *piIndex);
bool stashIntFindKey(cStashTable pTable, int iKey, int *piStoredKey);
bool stashIntGetKeyByIndex(cStashTable pTable, uint32_t uiIndex, int *piKey);
bool stashIntRemovePointer(StashTable pTable, int iKey, void **ppValue);
bool stashIntFindPointerFull(StashTable pTable, int iKey, void **ppValue);
bool stashIntFindPointerConstFull(cStashTable pTable, int iKey, const void **ppValue);
bool stashIntRemoveInt(StashTable pTable, int iKey, int *piValue);
bool stashIntFindIntFull(StashTable pTable, int iKey, int *piValue);
bool stashIntRemoveFloat(StashTable pTable, int iKey, float *pfValue);
bool stashIntFindFloat(StashTable pTable, int iKey, float *pfValue);

bool stashAddressFindElement(StashTable pTable, const void *pAddress, StashElement *pElement);
bool stashAddressFindElementConst(cStashTable pTable, const void *pAddress, cStashElement *pElement);
bool stashAddressFindIndexByKey(cStashTable pTable, const void *pAddress, int *piIndex);
bool stashAddressFindKey(cStashTable pTable, const void *pAddress, const void **ppStoredKey);
bool stashAddressGetKeyByIndex(cStashTable pTable, uint32_t uiIndex, const void **ppKey);
bool stashAddressRemovePointer(StashTable pTable, const void *pAddress, void **ppValue);
bool stashAddressFindPointerFull(StashTable pTable, const void *pAddress, void **ppValue);
bool stashAddressFindPointerConstFull(cStashTable pTable, const void *pAddress, const void **ppValue);
bool stashAddressRemoveInt(StashTable pTable, const void *pAddress, int *piValue);
bool stashAddressFindIntFull(StashTable pTable, const void *pAddress, int *piValue);
bool stashAddressRemoveFloat(StashTable pTable, const void *pAddress, float *pfValue);
bool stashAddressFindFloat(StashTable pTable, const void *pAddress, float *pfValue);

// ---- inline lookups -----------------------------------------------------------
// The finds of pointer and integer values run inline for the common case (a
// table, not read-only, of the call's key kind); everything else goes to the
// *Full forms, which do the checks.

#include "stashtable_probe.h"

#define STASH_INLINE_FIND(name, TableT, KeyT, OutT, cond, probe, store)          \
	STASH_FORCEINLINE bool name(TableT t, KeyT k, OutT out)                                 \
	{                                                                            \
		if (!t || t->bReadOnly || !(cond))                                       \
			return name##Full(t, k, out);                                        \
		uint32_t i = probe;                                                      \
		if (i == STASH_NO_INDEX) {                                               \
			if (out)                                                             \
				*out = 0;                                                        \
			return false;                                                        \
		}                                                                        \
		if (out)                                                                 \
			*out = store;                                                        \
		return true;                                                             \
	}

#define STASH_INT_PROBE stashFindWordIndex(t, (const void *)(intptr_t)k, STASH_INT_H0)
#define STASH_ADDRESS_PROBE stashFindWordIndex(t, k, STASH_ADDRESS_H0)
#define STASH_STRING_PROBE stashFindStringIndex(t, (const char *)k)
#define STASH_IS_INT (t->eKeyType == StashKeyTypeInts)
#define STASH_IS_ADDRESS (t->eKeyType == StashKeyTypeAddress)
#define STASH_IS_STRING (t->eKeyType == StashKeyTypeStrings)

STASH_INLINE_FIND(stashIntFindPointer, StashTable, int, void **, STASH_IS_INT, STASH_INT_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashIntFindPointerConst, cStashTable, int, const void **, STASH_IS_INT, STASH_INT_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashIntFindInt, StashTable, int, int *, STASH_IS_INT, STASH_INT_PROBE, (int)(intptr_t)t->pCells[i].pValue)
STASH_INLINE_FIND(stashAddressFindPointer, StashTable, const void *, void **, STASH_IS_ADDRESS, STASH_ADDRESS_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashAddressFindPointerConst, cStashTable, const void *, const void **, STASH_IS_ADDRESS, STASH_ADDRESS_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashAddressFindInt, StashTable, const void *, int *, STASH_IS_ADDRESS, STASH_ADDRESS_PROBE, (int)(intptr_t)t->pCells[i].pValue)
STASH_INLINE_FIND(stashFindPointer, StashTable, const void *, void **, STASH_IS_STRING, STASH_STRING_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashFindPointerConst, cStashTable, const void *, const void **, STASH_IS_STRING, STASH_STRING_PROBE, t->pCells[i].pValue)
STASH_INLINE_FIND(stashFindInt, StashTable, const void *, int *, STASH_IS_STRING, STASH_STRING_PROBE, (int)(intptr_t)t->pCells[i].pValue)

// ---- single calls -----------------------------------------------------------
void *stashFindPointerReturnPointer(StashTable pTable, const void *pKey);
bool stashFindValueRaw(cStashTable pTable, const void *pKey, void **ppValue);
bool stashFindElementRaw(cStashTable pTable, const void *pKey, StashElement *pElement);
// Probe from the home slot of a caller-computed hash; a miss hands out the
// empty cell where an insertion would go (complete it with stashAddAtIndex).
bool stashFindWithHash(cStashTable pTable, const void *pKey, uint32_t uiHash, void **ppValue, uint32_t *puiIndex);
void stashAddAtIndex(StashTable pTable, const void *pKey, uint32_t uiIndex, void *pValue);
bool stashRemoveElement(StashTable pTable, StashElement element);
bool stashKeysAreEqual(cStashTable pTable, const void *pKey1, const void *pKey2);
static inline bool stashValueIsValid(const void *pValue) { return pValue != STASH_REMOVED_VALUE; }
// The table's hash of a key (the hash stashFindWithHash expects).
uint32_t stashHashKey(cStashTable pTable, const void *pKey);
// Ahead of lookups: fetches the home cell of a key into the cache and
// returns its index; later, stashPrefetchKeysAt fetches the stored keys of
// up to n cells from there (the keys a probe of a fixed-size or string
// table compares through their words). Neither changes the table.
uint32_t stashPrefetchHome(cStashTable pTable, const void *pKey);
void stashPrefetchKeysAt(cStashTable pTable, uint32_t uiIndex, uint32_t n);

// ---- elements ---------------------------------------------------------------
static inline void *stashElementGetPointer(cStashElement e) { return e->pValue; }
static inline int stashElementGetInt(cStashElement e) { return (int)(intptr_t)e->pValue; }
static inline float stashElementGetFloat(cStashElement e) { float f; memcpy(&f, &e->pValue, 4); return f; }
static inline void *stashElementSetPointer(StashElement e, void *p) { e->pValue = p; return p; }
static inline int stashElementSetInt(StashElement e, int i) { e->pValue = (void *)(intptr_t)i; return i; }
static inline float stashElementSetFloat(StashElement e, float f) { memcpy(&e->pValue, &f, 4); return f; }
static inline const char *stashElementGetStringKey(cStashElement e) { return (const char *)e->pKey; }
static inline int stashElementGetIntKey(cStashElement e) { return (int)(intptr_t)e->pKey; }
static inline void *stashElementGetAddressKey(cStashElement e) { return e->pKey; }
static inline void *stashElementGetKey(cStashElement e) { return e->pKey; }

// ---- iteration ----------------------------------------------------------------
void stashGetIterator(StashTable pTable, StashTableIterator *pIter);
// The checks of stashGetNextElement (null or read-only table), then the step.
bool stashGetNextElementFull(StashTableIterator *pIter, StashElement *pElement);
// Next valid cell at or after the iterator's index, in cell order; inline
// for a table that is not read-only.
static STASH_FORCEINLINE bool stashGetNextElement(StashTableIterator *pIter, StashElement *pElement)
{
	StashTable t = pIter->pTable;
	if (!t || t->bReadOnly)
		return stashGetNextElementFull(pIter, pElement);
	StashElementImp *cells = t->pCells;
	const uint32_t n = t->uiMaxSize;
	for (uint32_t i = pIter->uiIndex; i < n; i++) {
		if (cells[i].pKey && cells[i].pValue != STASH_REMOVED_VALUE) {
			pIter->uiIndex = i + 1;
			if (pElement)
				*pElement = &cells[i];
			return true;
		}
	}
	pIter->uiIndex = n;
	return false;
}
void stashForEachElement(StashTable pTable, StashElementProcessor fn);
void stashForEachElementEx(StashTable pTable, StashElementProcessorEx fn, void *pUserData);

// ---- clearing and destroying ------------------------------------------------
void stashTableClear(StashTable pTable);
void stashTableClearEx(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructor valDstr);
void stashTableDestroyEx(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructor valDstr);
// As the Ex forms with a value destructor that takes a user word; either
// destructor may be null. The struct forms (stashtablestruct.h) are these
// with the struct parser's destroy.
typedef void (*StashValueDestructorWithData)(void *pValue, void *pUserData);
void stashTableClearExWithData(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructorWithData valDstr,
	void *pUserData);
void stashTableDestroyExWithData(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructorWithData valDstr,
	void *pUserData);

// ---- copies and set operations ----------------------------------------------
size_t stashGetHeaderSize(void);
size_t stashGetCopySize(cStashTable pTable);
StashTable stashTableCopyToAllocatedSpace(cStashTable pTable, void *pAllocatedSpace, size_t uiTotalSize);
StashTable stashTableClone(cStashTable pTable, StashAllocator allocator, void *pUserData);
void stashTableMerge(StashTable pDestinationTable, cStashTable pSourceTable);
void stashTableMergeKeepExisting(StashTable pDestinationTable, cStashTable pSourceTable);
StashTable stashTableIntersect_dbg(StashTable tableOne, StashTable tableTwo, const char *pcFile, int iLine);
#define stashTableIntersect(tableOne, tableTwo) stashTableIntersect_dbg(tableOne, tableTwo, __FILE__, __LINE__)

// ---- diagnostics --------------------------------------------------------------
bool stashTableValidateValid(cStashTable pTable);
bool stashTableVerifyStringKeys(StashTable pTable);
size_t stashGetMemoryUsage(cStashTable pTable);
void stashTableWriteCSV(cStashTable pTable, const char *pcFileName, bool bValidOnly, bool bValuesAreStrings);
void stashTablePrintTrackingInfo(void);
// Name of the size-bucket profiler zone a resize of v entries opens, e.g.
// "stash table resize <= 1,000".
const char *stashTableResizeZoneName(uint32_t v);
