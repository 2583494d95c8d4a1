// StashSet: string set with 4-byte cells, built like StashTable.
#include "stashset.h"

#include <string.h>

#include "hashfunctions.h"
#include "intrinsics.h"
#include "stashtable.h" // the shared text compare of the stash probes
#include "memtrack.h"
#include "timing_profiler.h"
#include "winutil.h"
#include "superassert.h"

// Stores string pointers in an open-addressed array with linear probing; the text is not copied
// and is released only through a caller's destructor. A cell is null (empty), SET_REMOVED, or a
// live pointer. uiValidValues counts live cells, uiSize live and removed ones. Lookup, add, remove
// and verification all walk through setProbeHashed, and stashSetAdd calls setResize at three
// quarters occupancy, which rehashes the live strings and drops the markers. Strings must stay
// allocated and unchanged while stored, since probing and resizing read their text.
#define SET_REMOVED ((const char *)(uintptr_t)0xFFFFFFFEu)
static const uint32_t kSetNoIndex = 0xFFFFFFFFu;

// Same pointer, else equal text (ASCII letters folded unless bCaseSensitive),
// compared a word at a time as the table does.
static inline bool setStrEqual(const StashSetImp *s, const char *a, const char *b)
{
	return stashStrEqual(a, b, s->bCaseSensitive);
}

// Folding must agree with setStrEqual: texts that compare equal have to hash alike, or the walk
// starts at the wrong cell.
static inline uint32_t setHash(const StashSetImp *s, const char *str, uint32_t *puiLength = NULL)
{
	return murmurHash2FoldString(str, DEFAULT_HASH_SEED, s->bCaseSensitive ? 0 : 0x20, puiLength);
}

static const uint32_t kSetNoLength = 0xFFFFFFFFu;

// Sizes the array in 64ths of a power of two, so it can grow by less than doubling. For n = 100, k
// is 7 and sc is 50 + 1 = 51, giving 128 * 51 / 64 = 102 cells with mask 127.
static void setApplyCellCount(StashSetImp *s, uint32_t n)
{
	uint32_t k = log2Ceil(n);
	uint32_t sc = 64;
	if (k >= 6) {
		sc = (n >> (k - 6)) + 1;
		if (sc > 64)
			sc = 64;
	}
	uint64_t cells = (((uint64_t)1 << k) * sc) >> 6;
	if (cells < s->uiMinSize)
		cells = s->uiMinSize;
	s->uiMaxSize = (uint32_t)cells;
	s->uiHashMask = (uint32_t)(((uint64_t)1 << k) - 1);
	s->uiSizeScale = (uint16_t)sc;
}

// Probe: found → *pIndex = cell; not found → *pIndex = empty cell ending it
// (kSetNoIndex when every cell was visited); *piFirstRemoved = first removed.
// hash: the text's hash when the caller has it, else null; uiLength: its
// length when known (kSetNoLength: not), which lets texts be compared by 16
// bytes. Hashing here measures the text too.
static bool setProbeHashed(StashSetImp *s, const char *str, const uint32_t *hash, uint32_t uiLength, uint32_t *pIndex,
	int *piFirstRemoved)
{
	if (piFirstRemoved)
		*piFirstRemoved = -1;
	*pIndex = kSetNoIndex;
	if (!str)
		return false;
	// The cached index is trusted only if its cell still holds this very pointer, so an entry left
	// over from a clear or an overwrite falls through to the full walk.
	if (!s->bNoLookupCache && s->pLastKey == str && s->uiLastIndex < s->uiMaxSize && s->pCells[s->uiLastIndex] == str) {
		*pIndex = s->uiLastIndex;
		return true;
	}
	// Scales the masked hash into the cell range: with mask 127 and scale 51, hash 200 gives 72,
	// and 72 * 51 / 64 is cell 57. setResize and stashSetPrefetchHomeOfHash repeat this formula
	// and must change with it.
	uint32_t i = (((hash ? *hash : setHash(s, str, &uiLength)) & s->uiHashMask) * s->uiSizeScale) >> 6;
	uint32_t uiNumProbes = 1;
	for (;;) {
		const char *c = s->pCells[i];
		if (!c) {
			*pIndex = i;
			return false;
		}
		// A removed cell does not end the walk, because strings stored past it must stay
		// reachable. The first one is noted so that an add can reuse it.
		if (c == SET_REMOVED) {
			if (piFirstRemoved && *piFirstRemoved < 0)
				*piFirstRemoved = (int)i;
		} else if (uiLength != kSetNoLength ? stashStrEqualLength(c, str, uiLength, s->bCaseSensitive) : setStrEqual(s, c, str)) {
			*pIndex = i;
			// Caches the stored pointer, not the caller's, so the shortcut serves only lookups
			// made with the stored pointer. A find therefore writes to the set unless
			// bNoLookupCache is set.
			if (!s->bNoLookupCache) {
				s->pLastKey = c;
				s->uiLastIndex = i;
			}
			return true;
		}
		if (++i == s->uiMaxSize)
			i = 0;
		if (++uiNumProbes > s->uiMaxSize) {
			// Every cell visited: stop rather than go round again.
			HK_CHECK(uiNumProbes <= s->uiMaxSize, "uiNumProbes <= pSet->uiMaxSize", NULL);
			return false;
		}
	}
}

static bool setProbe(StashSetImp *s, const char *str, uint32_t *pIndex, int *piFirstRemoved)
{
	return setProbeHashed(s, str, NULL, kSetNoLength, pIndex, piFirstRemoved);
}

StashSet stashSetCreate_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine)
{
	PERFINFO_AUTO_START("stashSetCreate");
	if (!pcFile) {
		pcFile = __FILE__;
		iLine = __LINE__;
	}
	StashSetImp *s = (StashSetImp *)memTrackCalloc(1, sizeof(StashSetImp), MEMTRACK_BLOCK_ORDINARY, pcFile, iLine);
	s->creatorFile = pcFile;
	s->creatorLine = iLine;
	s->uiMinSize = 8;
	// The initial size counts cells, not strings: 100 gives 102 cells, and the first resize comes
	// at 76 occupied ones.
	setApplyCellCount(s, uiInitialSize < 8 ? 8 : uiInitialSize);
	s->pCells = (const char **)memTrackCalloc(s->uiMaxSize, sizeof(char *), MEMTRACK_BLOCK_ORDINARY, pcFile, iLine);
	PERFINFO_AUTO_STOP();
	return s;
}

void stashSetDestroy(StashSet pSet)
{
	if (!pSet)
		return;
	HK_CHECK(!pSet->bCantDestroy, "!pSet->bCantDestroy", NULL);
	memTrackFree((void *)pSet->pCells, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(pSet, MEMTRACK_BLOCK_ORDINARY);
}

// The cells keep their pointers after the destructor has run, so the caller must clear or free the
// array next, as both callers do.
static void setForEachStored(StashSet pSet, StashSetDestructor keyDstr)
{
	for (uint32_t i = 0; i < pSet->uiMaxSize; i++) {
		const char *c = pSet->pCells[i];
		if (c && c != SET_REMOVED)
			keyDstr((void *)c);
	}
}

void stashSetDestroyEx(StashSet pSet, StashSetDestructor keyDstr)
{
	HK_CHECK(keyDstr, "keyDstr", NULL);
	if (!pSet)
		return;
	if (keyDstr)
		setForEachStored(pSet, keyDstr);
	stashSetDestroy(pSet);
}

void stashSetClear(StashSet pSet)
{
	if (!pSet)
		return;
	// Keeps the array at its current size. Markers vanish with the strings, so both counts return
	// to 0.
	memset((void *)pSet->pCells, 0, sizeof(char *) * (size_t)pSet->uiMaxSize);
	pSet->uiSize = 0;
	pSet->uiValidValues = 0;
}

void stashSetClearEx(StashSet pSet, StashSetDestructor keyDstr)
{
	if (!pSet)
		return;
	if (HK_CHECK(keyDstr, "keyDstr", NULL))
		setForEachStored(pSet, keyDstr);
	stashSetClear(pSet);
}

static void setResize(StashSetImp *s)
{
	PERFINFO_AUTO_START("stash set resize");
	if (s->bCantResize)
		HK_CHECK(!s->bCantResize, "!pSet->bCantResize", "If this happens during objectdb loading, please increase the value passed into -faststringcache");
	uint32_t uiOldValidValues = s->uiValidValues;
	// Based on live strings only, so a set full of markers can shrink. With 102 cells and 76 live
	// strings n is 115, giving 116 cells; with 10 live strings n is 16, giving 16 cells.
	uint32_t n = s->bFastGrowth ? uiOldValidValues * 4 + 1 : uiOldValidValues * 3 / 2 + 1;
	if (n < s->uiMinSize)
		n = s->uiMinSize;
	uint32_t uiOldMax = s->uiMaxSize;
	const char **pOld = s->pCells;
	setApplyCellCount(s, n);
	s->uiSize = 0;
	s->uiValidValues = 0;
	s->pLastKey = NULL;
	s->pCells = (const char **)memTrackCalloc(s->uiMaxSize, sizeof(char *), MEMTRACK_BLOCK_ORDINARY, s->creatorFile, s->creatorLine);
	// The moved strings are the set's distinct members: each takes the first
	// empty cell from its home, compared by pointer only (no text is read
	// but for the hash; a fresh array has no removed cells). Texts are
	// fetched a few members ahead of their hash.
	enum { kAhead = 16 };
	const uint32_t fold = s->bCaseSensitive ? 0 : 0x20;
	for (uint32_t i = 0; i < uiOldMax; i++) {
		if (i + kAhead < uiOldMax && pOld[i + kAhead] && pOld[i + kAhead] != SET_REMOVED)
			hkPrefetch(pOld[i + kAhead]);
		const char *c = pOld[i];
		if (!c || c == SET_REMOVED)
			continue;
		uint32_t idx = ((murmurHash2FoldString(c, DEFAULT_HASH_SEED, fold, NULL) & s->uiHashMask) * s->uiSizeScale) >> 6;
		bool bSuccess = true;
		for (uint32_t left = s->uiMaxSize; s->pCells[idx]; left--) {
			if (s->pCells[idx] == c || left == 1) {
				bSuccess = false; // there already, or no cell is free
				break;
			}
			if (++idx == s->uiMaxSize)
				idx = 0;
		}
		if (!HK_CHECK(bSuccess, "bSuccess", NULL))
			continue;
		s->pCells[idx] = c;
		s->uiSize++;
		s->uiValidValues++;
	}
	HK_CHECK(s->uiValidValues == s->uiSize && uiOldValidValues == s->uiValidValues,
	          "pSet->uiValidValues == pSet->uiSize && uiOldValidValues == pSet->uiValidValues", NULL);
	// The old array can go only now, as the loop above reads from it.
	memTrackFree((void *)pOld, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

bool stashSetAdd(StashSet pSet, const char *pcString, bool bOverwrite, const char **ppStored)
{
	if (ppStored)
		*ppStored = NULL;
	if (!HK_CHECK(pSet, "pSet", NULL))
		return false;
	// The marker's address cannot be a key: its cell would read as removed.
	bool bNotMarker = HK_CHECK(pcString != SET_REMOVED, "key != ((void*)(__w64 uintptr_t)0xfffffffeU)", NULL);
	bool bNotNull = HK_CHECK(pcString != NULL, "key != ((void*)(intptr_t)0)", NULL);
	if (!bNotMarker || !bNotNull)
		return false;

	uint32_t idx;
	int iFirstRemoved;
	// The walk runs on to an empty cell even after passing a removed one, since the string may be
	// stored further along.
	bool bFound = setProbe(pSet, pcString, &idx, &iFirstRemoved);
	if (bFound && !bOverwrite) {
		if (ppStored)
			*ppStored = pSet->pCells[idx];
		return false;
	}
	uint32_t target;
	if (bFound) {
		target = idx;
	} else if (iFirstRemoved >= 0) {
		target = (uint32_t)iFirstRemoved;
		// A reused cell is already counted in uiSize; this cancels the increment below.
		pSet->uiSize--;
	} else if (idx != kSetNoIndex) {
		target = idx;
	} else {
		return false; // full set that could not grow: nothing stored
	}
	// Overwriting a live cell swaps in the caller's pointer for the equal text and leaves both
	// counts alone. The old pointer is not released.
	const char *old = pSet->pCells[target];
	if (!old || old == SET_REMOVED)
		pSet->uiValidValues++;
	pSet->pCells[target] = pcString;
	if (ppStored)
		*ppStored = pcString;
	if (!bFound)
		pSet->uiSize++;
	// Checked after the insertion: an 8-cell set resizes when its sixth cell fills. The spare
	// empty cells are what end an unsuccessful walk early.
	if (pSet->uiSize >= pSet->uiMaxSize / 4 + pSet->uiMaxSize / 2)
		setResize(pSet);
	return true;
}

bool stashSetFindNoAssert(StashSet pSet, const char *pcString, const char **ppStored)
{
	if (ppStored)
		*ppStored = NULL;
	if (!pSet || !pcString)
		return false;
	uint32_t idx;
	if (!setProbe(pSet, pcString, &idx, NULL))
		return false;
	// This is the pointer given to stashSetAdd, which may differ from pcString in address and,
	// with folding, in letter case.
	if (ppStored)
		*ppStored = pSet->pCells[idx];
	return true;
}

// uiHash must equal what stashSetTextHash gives for this text on this set, or the walk may miss a
// stored string. uiLength is the text's length, or kSetNoLength.
bool stashSetFindHashedLength(StashSet pSet, const char *pcString, uint32_t uiHash, uint32_t uiLength, const char **ppStored)
{
	if (ppStored)
		*ppStored = NULL;
	if (!HK_CHECK(pSet, "pSet", NULL) || !pcString)
		return false;
	uint32_t idx;
	if (!setProbeHashed(pSet, pcString, &uiHash, uiLength, &idx, NULL))
		return false;
	if (ppStored)
		*ppStored = pSet->pCells[idx];
	return true;
}

bool stashSetFindHashed(StashSet pSet, const char *pcString, uint32_t uiHash, const char **ppStored)
{
	return stashSetFindHashedLength(pSet, pcString, uiHash, kSetNoLength, ppStored);
}

bool stashSetFind(StashSet pSet, const char *pcString, const char **ppStored)
{
	if (!HK_CHECK(pSet, "pSet", NULL)) {
		if (ppStored)
			*ppStored = NULL;
		return false;
	}
	return stashSetFindNoAssert(pSet, pcString, ppStored);
}

bool stashSetRemove(StashSet pSet, const char *pcString, const char **ppRemoved)
{
	if (ppRemoved)
		*ppRemoved = NULL;
	if (!HK_CHECK(pSet, "pSet", NULL) || !pcString)
		return false;
	uint32_t idx;
	if (!setProbe(pSet, pcString, &idx, NULL))
		return false;
	// Handed back before the cell is overwritten, so the caller can release a string it owns.
	if (ppRemoved)
		*ppRemoved = pSet->pCells[idx];
	// Writing null here would cut off strings that were placed past this cell. uiSize stays as it
	// is, because the marker still takes up room until it is reused or a resize drops it.
	pSet->pCells[idx] = SET_REMOVED;
	pSet->uiValidValues--;
	pSet->pLastKey = NULL;
	return true;
}

uint32_t stashSetGetCount(cStashSet pSet) { return pSet ? pSet->uiValidValues : 0; }
uint32_t stashSetGetOccupiedSlots(cStashSet pSet) { return pSet ? pSet->uiSize : 0; }
uint32_t stashSetGetMaxSize(cStashSet pSet) { return pSet ? pSet->uiMaxSize : 0; }
// Must match the threshold in stashSetAdd.
uint32_t stashSetGetResizeSize(cStashSet pSet) { return pSet ? pSet->uiMaxSize / 4 + pSet->uiMaxSize / 2 : 0; }

// Scans the cells instead of reading uiValidValues, which lets stashSetValidateValid check the
// counter against the array.
uint32_t stashSetCountElements(cStashSet pSet)
{
	if (!pSet)
		return 0;
	uint32_t n = 0;
	for (uint32_t i = 0; i < pSet->uiMaxSize; i++)
		if (pSet->pCells[i] && pSet->pCells[i] != SET_REMOVED)
			n++;
	return n;
}

bool stashSetValidateValid(cStashSet pSet)
{
	if (!pSet)
		return true;
	PERFINFO_AUTO_START("stashSetValidateValid");
	bool b = stashSetCountElements(pSet) == pSet->uiValidValues;
	PERFINFO_AUTO_STOP();
	return b;
}

StashSet stashSetSetNoLookupCache(StashSet pSet, bool b) { pSet->bNoLookupCache = b; return pSet; }
StashSet stashSetSetCantResize(StashSet pSet, bool b) { pSet->bCantResize = b; return pSet; }
StashSet stashSetSetFastGrowth(StashSet pSet, bool b) { pSet->bFastGrowth = b; return pSet; }

StashSetIterator *stashSetGetIterator(cStashSet pSet, StashSetIterator *pIter)
{
	pIter->pSet = pSet;
	pIter->uiIndex = 0;
	return pIter;
}

// Strings come in cell order. Removing one during the walk only marks its cell, but an add may
// resize the set and move strings across the saved index.
bool stashSetGetNext(StashSetIterator *pIter, const char **ppString)
{
	cStashSet s = pIter->pSet;
	if (!s)
		return false;
	for (uint32_t i = pIter->uiIndex; i < s->uiMaxSize; i++) {
		const char *c = s->pCells[i];
		if (c && c != SET_REMOVED) {
			pIter->uiIndex = i + 1;
			if (ppString)
				*ppString = c;
			return true;
		}
	}
	pIter->uiIndex = s->uiMaxSize;
	return false;
}

// Looks up each stored string again. One changed in place usually hashes to another home and is
// not found; a hit in a different cell means two cells hold equal text.
bool stashSetVerifyStrings(StashSet pSet)
{
	if (!pSet)
		return true;
	bool bOk = true;
	for (uint32_t i = 0; i < pSet->uiMaxSize; i++) {
		const char *c = pSet->pCells[i];
		if (!c || c == SET_REMOVED)
			continue;
		uint32_t j;
		if (!setProbe(pSet, c, &j, NULL)) {
			printfDebugOrConsole("String in stash set has been changed to \"%s\", which was not found in the stash set!", c);
			bOk = false;
		} else if (j != i) {
			printfDebugOrConsole("String in stash set has been changed to \"%s\", which is at both index %d and %d!", c, (int)i, (int)j);
			bOk = false;
		}
	}
	return bOk;
}

uint32_t stashSetPrefetchHome(cStashSet pSet, const char *pcString)
{
	if (!pSet || !pcString || !pSet->pCells)
		return 0;
	return stashSetPrefetchHomeOfHash(pSet, setHash(pSet, pcString));
}

uint32_t stashSetTextHash(cStashSet pSet, const char *pcString)
{
	return pSet && pcString ? setHash(pSet, pcString) : 0;
}

// Uses the seed and folding of setHash, so the hash and the measured length can go straight to
// stashSetFindHashedLength.
uint32_t stashSetTextHashLength(cStashSet pSet, const char *pcString, uint32_t uiLengthHint, uint32_t *puiLength)
{
	if (!pSet || !pcString) {
		if (puiLength)
			*puiLength = 0;
		return 0;
	}
	return murmurHash2FoldStringHinted(pcString, uiLengthHint, DEFAULT_HASH_SEED, pSet->bCaseSensitive ? 0 : 0x20, puiLength);
}

bool stashSetHashesLikeTable(cStashSet pSet, const StashTableImp *pTable)
{
	return pSet && stashStringKeyHashIs(pTable, !pSet->bCaseSensitive);
}

// Returns the home cell for stashSetPrefetchMembers. The result 0 is also a valid cell, so it does
// not signal failure.
uint32_t stashSetPrefetchHomeOfHash(cStashSet pSet, uint32_t uiHash)
{
	if (!pSet || !pSet->pCells)
		return 0;
	uint32_t i = ((uiHash & pSet->uiHashMask) * pSet->uiSizeScale) >> 6;
	// The first cells of the walk, also where they run into the next line.
	hkPrefetch(&pSet->pCells[i]);
	// With 4-byte cells the first three fill bytes 0 to 11, so byte 11 lies in the next cache line
	// when they straddle two.
	hkPrefetch((const char *)&pSet->pCells[i] + 11);
	return i;
}

void stashSetPrefetchMembers(cStashSet pSet, uint32_t home)
{
	if (!pSet || !pSet->pCells)
		return;
	// Covers the same three cells but does not wrap at the array's end. It stops at an empty cell,
	// as a probe would, and passes over markers, which are not addresses to fetch.
	for (uint32_t k = 0; k < 3 && home + k < pSet->uiMaxSize; k++) {
		const char *c = pSet->pCells[home + k];
		if (!c)
			break;
		if (c != SET_REMOVED)
			hkPrefetch(c);
	}
}
