// StashTable: open addressing, linear probing, MurmurHash2, lookup cache.
#include <windows.h>

#include "stashtable.h"
#include "stashtabledump.h"

#include <string.h>

#include "hashfunctions.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "stringtable.h"
#include "timing_profiler.h"
#include "winutil.h"
#include "timing.h"
#include "utils.h"
#include "sharedheap.h"
#include "superassert.h"

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

[[noreturn]] static void stashFatal(const char *expr, const char *file, int line)
{
	// superassert reports the failed expression. The trap after it keeps the noreturn promise even
	// if superassert comes back, so a switch on a bad key kind cannot run on into code that needs
	// a valid one.
	superassert(expr, NULL, 1, file, line);
	hkTrap();
}

// A macro rather than a function, so that __FILE__ and __LINE__ name the switch that met the
// unknown key kind.
#define STASH_BAD_KEY_TYPE() stashFatal("0", __FILE__, __LINE__)
// The assert texts are plain literals and do not follow the conditions they are passed with.
// Whoever changes such a condition must change its text as well.
#define TEXT_REMOVED_VALUE "value.pValue != ((void*)(__w64 uintptr_t)0xfffffffeU)"
#define TEXT_NULL_KEY "key.pKey != ((void*)(intptr_t)0)"

// Seed of the string, fixed-size and callback hashes. The integer and address hashes start from
// their own constants instead. The static_assert further down repeats this literal rather than
// naming kSeed, so both must change together.
static const uint32_t kSeed = 0xFACEFACEu;
static const uint32_t kNoIndex = STASH_NO_INDEX;

// ---------------------------------------------------------------------------
// Hashes (the MurmurHash2 of hashfunctions.h)
// ---------------------------------------------------------------------------

static inline uint32_t stashHashOf(const StashTableImp *t, const void *pKey)
{
	// Two keys that stashKeyEq calls equal must hash alike, or a lookup starts at the wrong cell
	// and misses the entry. The case folding here therefore follows the same flags as the
	// comparison. Note the opposite defaults: string keys fold unless bCaseSensitive is set,
	// fixed-size keys fold only when bCaseInsensitive is set.
	switch (t->eKeyType) {
	case StashKeyTypeStrings:
		return murmurHash2FoldString((const char *)pKey, kSeed, t->bCaseSensitive ? 0 : 0x20, NULL);
	case StashKeyTypeInts:
		// The low 32 bits of the word are hashed, while the comparison looks at the whole word.
		// Words that differ higher up merely share a home cell.
		return murmurHash2Word((uint32_t)(uintptr_t)pKey, STASH_INT_H0);
	case StashKeyTypeFixedSize:
		return murmurHash2Fold(pKey, t->uiKeyLength, kSeed, t->bCaseInsensitive ? 0x20 : 0);
	case StashKeyTypeExternalFunctions:
		return t->hashFunc(pKey, kSeed);
	case StashKeyTypeAddress:
		return murmurHash2Word((uint32_t)(uintptr_t)pKey, STASH_ADDRESS_H0);
	}
	STASH_BAD_KEY_TYPE();
}

static inline int stashLower(int c)
{
	// Folds the letters A to Z only, independent of any locale: 'A' (65) becomes 97, and a byte
	// above 127 stays as it is.
	return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

static inline bool stashMemEqualNoCase(const uint8_t *a, const uint8_t *b, uint32_t n)
{
	// Compares exactly n bytes. A zero byte does not end the comparison, since fixed-size keys are
	// raw memory.
	for (uint32_t i = 0; i < n; i++)
		if (a[i] != b[i] && stashLower(a[i]) != stashLower(b[i]))
			return false;
	return true;
}

// stored: the cell's key word; searched: the caller's.
static inline bool stashKeyEq(const StashTableImp *t, const void *stored, const void *searched)
{
	// Decides equality by key kind. The pointer shortcuts for strings and fixed-size keys spare
	// reading the memory when the caller passes the very word that is stored.
	switch (t->eKeyType) {
	case StashKeyTypeStrings:
		if (stored == searched)
			return true;
		return stashStrEqual((const char *)stored, (const char *)searched, t->bCaseSensitive);
	case StashKeyTypeInts:
	case StashKeyTypeAddress:
		return stored == searched;
	case StashKeyTypeFixedSize:
		if (stored == searched)
			return true;
		return t->bCaseInsensitive ? stashMemEqualNoCase((const uint8_t *)stored, (const uint8_t *)searched, t->uiKeyLength)
		                           : memcmp(stored, searched, t->uiKeyLength) == 0;
	case StashKeyTypeExternalFunctions:
		// The callback gets the searched key first and the stored key second, and must return 0
		// for equal, as strcmp does. A callback that treats its two arguments differently depends
		// on this order.
		return t->compFunc(searched, stored) == 0;
	}
	STASH_BAD_KEY_TYPE();
}

// ---------------------------------------------------------------------------
// Cell count rule
// ---------------------------------------------------------------------------

static void stashApplyCellCount(StashTableImp *t, uint32_t n, uint32_t uiLowest)
{
	// Turns a wanted count n into cells, mask and scale. Cells are 2^k * s / 64, so above 64 cells
	// the array can grow in steps finer than doubling. With n = 100, k is 7, s is (100 >> 1) + 1 =
	// 51, and the table gets 128 * 51 / 64 = 102 cells with mask 127. Below k = 6 the scale stays
	// 64 and the count is the plain power of two.
	uint32_t k = log2Ceil(n);
	uint32_t s = 64;
	if (k >= 6) {
		// The + 1 rounds up, so the cells never number fewer than n. For an exact power of two it
		// would go one too far: n = 128 gives 65, hence the cap at 64, which means the full 2^k
		// cells.
		s = (n >> (k - 6)) + 1;
		if (s > 64)
			s = 64;
	}
	// Computed in 64 bits because 2^k * s does not fit 32 bits for large tables.
	uint64_t cells = (((uint64_t)1 << k) * s) >> 6;
	if (cells < uiLowest)
		cells = uiLowest;
	t->uiMaxSize = (uint32_t)cells;
	t->uiHashMask = (uint32_t)(((uint64_t)1 << k) - 1);
	t->uiSizeScale = (uint16_t)s;
}

static inline uint32_t stashHomeSlot(const StashTableImp *t, uint32_t hash)
{
	// Maps the masked hash, 0 to 2^k - 1, onto the cells. With mask 127 and scale 51 the largest
	// result is 127 * 51 / 64 = 101, the last of 102 cells, so no range check is needed.
	// stashMoveCellsBy computes the home through stashHome from the same mask and scale; the two
	// must agree, or moved keys cannot be found.
	return ((hash & t->uiHashMask) * t->uiSizeScale) >> 6;
}

static inline bool stashCellsInCallerSpace(const StashTableImp *t)
{
	// Recognises a table made by stashTableCopyToAllocatedSpace by its layout: the cells start
	// directly behind the record. Resize and destroy rely on this test to leave the owner's memory
	// alone, so the copy must keep that layout.
	return t->pCells == (StashElementImp *)(t + 1);
}

// ---------------------------------------------------------------------------
// Probe
// ---------------------------------------------------------------------------

// Linear probe from the home slot of hash for the key kinds compared
// through stashKeyEq (fixed-size and callback keys).
template <typename Eq>
static inline bool stashProbeLoop(const StashTableImp *t, uint32_t hash, Eq eq, StashWalk *w)
{
	const StashElementImp *cells = t->pCells;
	const uint32_t uiMax = t->uiMaxSize;
	uint32_t i = stashHomeSlot(t, hash);
	w->iFirstRemoved = -1;
	// The countdown bounds the walk to one visit of each cell. Without it a table with no empty
	// cell would be walked forever.
	for (uint32_t left = uiMax; left; left--) {
		const StashElementImp *cell = &cells[i];
		hkPrefetch(cell + 1);
		const void *k = cell->pKey;
		// An empty cell ends the search, because an insertion would have used it before going
		// further. Removed cells keep their key word, so they do not end it.
		if (!k) {
			w->uiIndex = i;
			w->bFound = false;
			return false;
		}
		// The value is tested before the key is compared: the memory behind a removed key may be
		// gone already, so its word must not reach eq. The first such cell is remembered for an
		// insertion to reuse, but the walk goes on, since the key may still be stored further
		// along.
		if (cell->pValue == STASH_REMOVED_VALUE) {
			if (w->iFirstRemoved < 0)
				w->iFirstRemoved = (int)i;
		} else if (eq(k)) {
			w->uiIndex = i;
			w->bFound = true;
			return true;
		}
		// Wraps from the last cell to the first, so a run of occupied cells may span the end of
		// the array.
		if (++i == uiMax)
			i = 0;
	}
	w->uiIndex = kNoIndex;
	w->bFound = false;
	return false;
}

// Probe steps 4 and 6 from the home slot of hash. Found: w->uiIndex = the
// cell. Not found: the empty cell that ended it, or kNoIndex after every
// cell was visited (a full table: reported). w->iFirstRemoved: the first
// removed cell met. uiKeyLength: a string key's strlen when known.
static bool stashProbeHashed(const StashTableImp *t, const void *pKey, uint32_t hash, StashWalk *w,
	uint32_t uiKeyLength = STASH_NO_LENGTH)
{
	// Integer and address keys are compared as words and strings by text, each in its own walk.
	// The other two kinds go through the generic loop, with stashKeyEq bound to the searched key.
	// All paths fill the StashWalk in the same way.
	switch (t->eKeyType) {
	case StashKeyTypeInts:
	case StashKeyTypeAddress:
		stashWalkWord<true>(t->pCells, t->uiMaxSize, stashHomeSlot(t, hash), pKey, w);
		break;
	case StashKeyTypeStrings:
		stashWalkString<true>(t->pCells, t->uiMaxSize, stashHomeSlot(t, hash), (const char *)pKey, t->bCaseSensitive, w,
			uiKeyLength);
		break;
	case StashKeyTypeFixedSize:
	case StashKeyTypeExternalFunctions:
		stashProbeLoop(t, hash, [t, pKey](const void *k) { return stashKeyEq(t, k, pKey); }, w);
		break;
	default:
		STASH_BAD_KEY_TYPE();
	}
	// The overrun call only reports. The walk result stays usable, so an insertion can still take
	// a removed cell that was met on the way round.
	if (!w->bFound && w->uiIndex == kNoIndex)
		stashProbeOverrun(t);
	return w->bFound;
}

static inline void stashRecordCache(const StashTableImp *t, uint32_t i)
{
	stashCacheRecord(t, i);
}

// Carries what a lookup learned over to the insertion, so that neither the walk, the hash nor the
// key length is worked out twice. uiKeyLength holds a value only for string keys with bHashed set,
// so test bHashed before reading it.
typedef struct StashProbe {
	uint32_t uiIndex;   // found cell, empty cell, or kNoIndex
	uint32_t uiHash;
	uint32_t uiKeyLength; // string keys, when hashed: the text's length
	bool bHashed;       // false when answered by the cache (or key 0)
	int iFirstRemoved;  // -1 when none was met
} StashProbe;

// The probe primitive: key 0, lookup cache, hash, walk, cache record.
static bool stashProbe(const StashTableImp *t, const void *pKey, StashProbe *p)
{
	// The fields are set before the first early return, so a null key or a cache hit leaves no
	// stale index or removed cell behind.
	p->iFirstRemoved = -1;
	p->bHashed = false;
	p->uiHash = 0;
	p->uiIndex = kNoIndex;
	// A zero key word is the mark of an empty cell and thus cannot be stored. This holds for
	// integer tables too: a lookup of key 0 ends here as not found.
	if (!pKey)
		return false;
	uint32_t i;
	// A repeat of the last key skips both hash and walk. bHashed stays false then, so later steps
	// know that uiHash is not a real hash.
	if (stashCacheHit(t, pKey, &i)) {
		p->uiIndex = i;
		return true;
	}
	uint32_t uiLength = STASH_NO_LENGTH;
	if (t->eKeyType == StashKeyTypeStrings) {
		// One pass over the text gives hash and length. The length is handed to the walk and is
		// also used later when the key is duplicated.
		p->uiHash = murmurHash2FoldString((const char *)pKey, kSeed, t->bCaseSensitive ? 0 : 0x20, &p->uiKeyLength);
		uiLength = p->uiKeyLength;
	} else {
		p->uiHash = stashHashOf(t, pKey);
	}
	p->bHashed = true;
	StashWalk w;
	bool bFound = stashProbeHashed(t, pKey, p->uiHash, &w, uiLength);
	p->uiIndex = w.uiIndex;
	p->iFirstRemoved = w.iFirstRemoved;
	// Only hits are recorded. A miss leaves the previous cache entry in place.
	if (bFound)
		stashRecordCache(t, p->uiIndex);
	return bFound;
}

// stashProbe of a string key whose hash and length (strlen) the caller took.
static bool stashProbeStringHashed(const StashTableImp *t, const char *pKey, uint32_t hash, uint32_t uiKeyLength, StashProbe *p)
{
	// Differs from stashProbe in taking the hash and length as given and in not testing for a null
	// key; stashInsert has refused null before it gets here. Both values must belong to pKey in
	// this table's case form, since nothing here verifies them.
	p->iFirstRemoved = -1;
	p->bHashed = false;
	p->uiHash = 0;
	p->uiIndex = kNoIndex;
	uint32_t i;
	if (stashCacheHit(t, pKey, &i)) {
		p->uiIndex = i;
		return true;
	}
	p->uiHash = hash;
	p->uiKeyLength = uiKeyLength;
	p->bHashed = true;
	StashWalk w;
	bool bFound = stashProbeHashed(t, pKey, hash, &w, uiKeyLength);
	p->uiIndex = w.uiIndex;
	p->iFirstRemoved = w.iFirstRemoved;
	if (bFound)
		stashRecordCache(t, p->uiIndex);
	return bFound;
}

// The probe of the finds: cell index or kNoIndex.
static inline uint32_t stashFindIndex(const StashTableImp *t, const void *pKey)
{
	StashProbe p;
	return stashProbe(t, pKey, &p) ? p.uiIndex : kNoIndex;
}

// ---------------------------------------------------------------------------
// Insert, remove, resize
// ---------------------------------------------------------------------------

// Tracked copy of a key whose length is n - 1.
static char *stashDupKey(const char *pcKey, size_t n)
{
	// n counts the terminator. The block must be released with memTrackFree and the same block
	// kind, as stashRemoveCell and stashFreeReleaseOnRemoveKeys do.
	char *p = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(p, pcKey, n);
	return p;
}

static void *stashAllocCells(const StashTableImp *t, uint32_t n)
{
	// Both branches return zeroed memory, and an all-zero cell is an empty one, so new cells need
	// no further set-up. bInSharedHeap, creatorFile and creatorLine must be set before the first
	// call.
	if (t->bInSharedHeap)
		return sharedHeapCalloc(n, sizeof(StashElementImp));
	return memTrackCalloc(n, sizeof(StashElementImp), MEMTRACK_BLOCK_ORDINARY, t->creatorFile, t->creatorLine);
}

static void stashFreeCells(const StashTableImp *t, void *cells)
{
	// Must pick the same heap as stashAllocCells. The flag therefore has to keep its value for as
	// long as the cells live.
	if (t->bInSharedHeap)
		sharedHeapFree(cells);
	else
		memTrackFree(cells, MEMTRACK_BLOCK_ORDINARY);
}

static void stashResize(StashTableImp *t);

// What the table does with the key word of a new string key (the two
// deep-copy flags as one choice; other key kinds always keep the word).
typedef enum StashKeyCopy {
	StashKeyAsGiven,       // the caller's word is stored
	StashKeyInStringTable, // a copy in pStringTable, released with the table
	StashKeyDuplicated,    // a tracked duplicate, freed on remove
} StashKeyCopy;

static inline StashKeyCopy stashKeyCopyOf(const StashTableImp *t)
{
	// The copy flags count only for string keys. If both were set, the string table would win,
	// which matches the choice made at creation.
	if (t->eKeyType != StashKeyTypeStrings)
		return StashKeyAsGiven;
	if (t->bDeepCopyKeys_NeverRelease)
		return StashKeyInStringTable;
	return t->bDeepCopyKeys_ReleaseOnRemove ? StashKeyDuplicated : StashKeyAsGiven;
}

// The stored word of a new string key of a copying table (len: its length).
static void *stashCopyNewKey(StashTableImp *t, StashKeyCopy eCopy, const char *pcKey, uint32_t len)
{
	// The string table can be absent although the flag is set: a copy into caller space that had
	// no room for the strings keeps the flag but has a null pStringTable.
	if (eCopy == StashKeyInStringTable) {
		if (HK_CHECK(t->pStringTable, "pTable->pStringTable", NULL))
			return (void *)strTableAddString(t->pStringTable, pcKey);
		// keep the table usable: a duplicate, which leaks
	}
	return stashDupKey(pcKey, (size_t)len + 1);
}

// How an insertion met its key.
typedef enum StashKeyOutcome {
	StashKeyWasNew,      // not there before (stored, or refused by a full table)
	StashKeyWasPresent,  // there before (kept, or overwritten)
} StashKeyOutcome;

// Insert steps 2-9. uiIndex: the cell that holds the key (kNoIndex when
// refused); bResized: a resize ran, so uiIndex is stale.
typedef struct StashInsertResult {
	StashKeyOutcome eKey;
	bool bResized;
	uint32_t uiIndex;
	StashProbe probe;
} StashInsertResult;

// stashProbe for a string key of a table whose keys are pooled texts (one
// word per text, in the table's case form): the text's hash, the cells'
// key words compared to the key's word.
// pHash: the key's hash when the caller has it (the length is then not
// known: only a table that stores the given words takes one).
static bool stashProbeByAddress(const StashTableImp *t, const char *pKey, StashProbe *p, const uint32_t *pHash = NULL)
{
	// Compares addresses instead of texts, which spares reading the stored keys. The price is that
	// an equal text at another address counts as a different key. Callers must pass the pool's own
	// word for the text and come through stashTakesPooledWords first.
	p->iFirstRemoved = -1;
	p->uiIndex = kNoIndex;
	uint32_t i;
	if (stashCacheHit(t, pKey, &i)) {
		p->bHashed = false;
		p->uiHash = 0;
		p->uiIndex = i;
		return true;
	}
	if (pHash) {
		p->uiHash = *pHash;
		// The zero is a filler, not a measured length. It is harmless because the length is read
		// only when a key is copied, and tables that copy keys do not reach this probe.
		p->uiKeyLength = 0;
	} else {
		p->uiHash = murmurHash2FoldString(pKey, kSeed, t->bCaseSensitive ? 0 : 0x20, &p->uiKeyLength);
	}
	p->bHashed = true;
	StashWalk w;
	// The home cell comes from the hash of the text, not of the address, so entries added this way
	// are found by ordinary text lookups too.
	stashWalkWord<true>(t->pCells, t->uiMaxSize, stashHomeSlot(t, p->uiHash), pKey, &w);
	if (!w.bFound && w.uiIndex == kNoIndex)
		stashProbeOverrun(t);
	p->uiIndex = w.uiIndex;
	p->iFirstRemoved = w.iFirstRemoved;
	if (w.bFound)
		stashRecordCache(t, p->uiIndex);
	return w.bFound;
}

// bByAddress: the probe of stashProbeByAddress (with pHash when given);
// else pHash (string keys): the key's hash, with uiKeyLength its strlen.
static bool stashInsertNoChecks(StashTableImp *t, const void *pKey, void *pValue, bool bOverwrite, StashInsertResult *r,
	bool bByAddress = false, const uint32_t *pHash = NULL, uint32_t uiKeyLength = STASH_NO_LENGTH)
{
	r->bResized = false;
	// Picks the cheapest probe the caller's knowledge allows: by address for pooled words, with a
	// given hash, or the full probe. All three fill r->probe alike, so the steps below need not
	// know which one ran.
	const bool bFound = bByAddress ? stashProbeByAddress(t, (const char *)pKey, &r->probe, pHash)
		: pHash                    ? stashProbeStringHashed(t, (const char *)pKey, *pHash, uiKeyLength, &r->probe)
								   : stashProbe(t, pKey, &r->probe);
	r->eKey = bFound ? StashKeyWasPresent : StashKeyWasNew;
	r->uiIndex = r->probe.uiIndex;
	// Without overwrite an existing entry stays untouched and the result is false. r->uiIndex
	// already names its cell, so stashElementAfterAdd can still hand it out.
	if (bFound && !bOverwrite)
		return false;

	uint32_t target;
	// The cell is chosen in order: the key's own cell, the first removed cell on its path, the
	// empty cell that ended the walk. Taking the removed cell first keeps the path short and uses
	// up no empty cell.
	if (bFound) {
		target = r->probe.uiIndex;
	} else if (r->probe.iFirstRemoved >= 0) {
		target = (uint32_t)r->probe.iFirstRemoved;
		// uiSize counts removed cells as occupied. Reusing one must leave the count unchanged, so
		// it drops here and rises again below: 5 becomes 4, then 5. Filling an empty cell skips
		// this line and takes 5 to 6.
		t->uiSize--;
	} else if (r->probe.uiIndex != kNoIndex) {
		target = r->probe.uiIndex;
	} else {
		// Full table (it could not grow): nothing is stored.
		r->uiIndex = kNoIndex;
		return false;
	}
	r->uiIndex = target;

	StashElementImp *cell = &t->pCells[target];
	if (!bFound)
		t->uiValidValues++; // the target was empty or removed
	cell->pValue = pValue;

	// The given word is stored, also over an existing entry, unless the
	// table copies keys: then a new key gets its copy and an existing one
	// keeps the stored copy.
	const StashKeyCopy eCopy = stashKeyCopyOf(t);
	if (eCopy == StashKeyAsGiven)
		cell->pKey = (void *)pKey;
	else if (!bFound)
		cell->pKey = stashCopyNewKey(t, eCopy, (const char *)pKey, r->probe.bHashed ? r->probe.uiKeyLength : (uint32_t)strlen((const char *)pKey));

	if (!bFound)
		t->uiSize++;
	// Grows at three quarters full, removed cells included, because they lengthen the walks as
	// well. A table of 8 cells reaches the limit at 2 + 4 = 6 and one of 102 cells at 25 + 51 =
	// 76. The test comes after the store, so the new entry is moved with the rest.
	if (t->uiSize >= t->uiMaxSize / 4 + t->uiMaxSize / 2) {
		uint32_t uiOldMax = t->uiMaxSize;
		StashElementImp *pOldCells = t->pCells;
		stashResize(t);
		// The new array is allocated before the old one is freed, so its address differs even when
		// the cell count stays the same. Cells in caller space change neither value, and
		// r->uiIndex stays good.
		r->bResized = t->pCells != pOldCells || t->uiMaxSize != uiOldMax;
	}
	return true;
}

// Insert with the checks of step 1; refused entries store nothing.
static bool stashInsert(StashTableImp *t, const void *pKey, void *pValue, bool bOverwrite, StashInsertResult *r,
	const uint32_t *pHash = NULL, uint32_t uiKeyLength = STASH_NO_LENGTH)
{
	// Preset for the refused case: kNoIndex makes stashElementAfterAdd return NULL instead of
	// reading an index that was never set.
	r->eKey = StashKeyWasNew;
	r->bResized = false;
	r->uiIndex = kNoIndex;
	r->probe.bHashed = false;
	// Both checks run before either result is used, so a call with a bad value and a null key
	// reports both. The removed mark must not be stored as a value, since the entry would count as
	// deleted at once.
	bool bValueOk = HK_CHECK(pValue != STASH_REMOVED_VALUE, TEXT_REMOVED_VALUE, NULL);
	bool bKeyOk = HK_CHECK(pKey != NULL, TEXT_NULL_KEY, NULL);
	if (!bValueOk || !bKeyOk)
		return false;
	return stashInsertNoChecks(t, pKey, pValue, bOverwrite, r, false, pHash, uiKeyLength);
}

// Removal step 3 on cell i.
static void stashRemoveCell(StashTableImp *t, uint32_t i, void **ppValue)
{
	// Marks the cell removed without emptying it. The key word must stay non-null, or walks for
	// keys stored beyond this cell would stop here and miss them. So uiSize keeps its value and
	// only uiValidValues drops; the next resize gets rid of the cell.
	StashElementImp *cell = &t->pCells[i];
	// Read before the mark below overwrites the value.
	if (ppValue)
		*ppValue = cell->pValue;
	// The cell keeps the address of the freed duplicate. Code that walks the cells must therefore
	// test for the removed value before it reads a key's text.
	if (t->eKeyType == StashKeyTypeStrings && t->bDeepCopyKeys_ReleaseOnRemove)
		memTrackFree(cell->pKey, MEMTRACK_BLOCK_ORDINARY);
	cell->pValue = STASH_REMOVED_VALUE;
	t->uiValidValues--;
	// The lookup cache may name this very cell. Without the reset, the next lookup with the same
	// pointer could be answered from a deleted entry.
	t->pLastKey = NULL;
	if (t->bDeepCopyKeys_NeverRelease && t->pStringTable)
		strTableRemoveString(t->pStringTable, (const char *)cell->pKey);
}

static bool stashRemoveInternal(StashTableImp *t, const void *pKey, void **ppValue)
{
	// Cleared first, so that a null or unknown key leaves NULL for the caller and not an old
	// value.
	if (ppValue)
		*ppValue = NULL;
	if (!pKey)
		return false;
	uint32_t i = stashFindIndex(t, pKey);
	if (i == kNoIndex)
		return false;
	stashRemoveCell(t, i, ppValue);
	return true;
}

// The arrays are sized for the steps made below: 10 bounds up to 100, 18 up to 1,000, and 9 in
// each of the four decades up to 10,000,000, which is 64 in all. A finer step needs larger arrays.
typedef struct StashResizeZones {
	char names[64][40];
	uint32_t bounds[64];
	int count;
} StashResizeZones;

static void stashMakeResizeZones(StashResizeZones *z)
{
	uint32_t b = 10;
	while (b <= 10000000u) {
		z->bounds[z->count] = b;
		// Copies the 22 characters of the prefix without a terminator; the strcpy behind them adds
		// it. The longest name takes 22 + 10 characters and the terminator, 33 of the 40 bytes.
		memcpy(z->names[z->count], "stash table resize <= ", 22);
		strcpy(z->names[z->count] + 22, int64ToCommaString(b));
		z->count++;
		if (b < 100) b += 10;
		else if (b < 1000) b += 50;
		else if (b < 10000) b += 1000;
		else if (b < 100000) b += 10000;
		else if (b < 1000000) b += 100000;
		else b += 1000000;
	}
}

static const StashResizeZones *stashResizeZones(void)
{
	static StashResizeZones zones;
	// The comma expression runs the fill as part of initialising a local static, which C++ does
	// once even when several threads arrive together. zones itself has static storage and starts
	// zeroed, so count begins at 0.
	static const bool bMade = (stashMakeResizeZones(&zones), true); // once, thread-safe
	(void)bMade;
	return &zones;
}

const char *stashTableResizeZoneName(uint32_t v)
{
	const StashResizeZones *zones = stashResizeZones();
	// Zero has a name of its own; otherwise it would fall under the first bound. Other counts take
	// the smallest bound that is not below them: 35 gives the name for 40, and 120 the one for
	// 150.
	if (!v)
		return "stash table resize 0";
	for (int i = 0; i < zones->count; i++)
		if (v <= zones->bounds[i])
			return zones->names[i];
	return "stash table resize > 10M";
}

// Resize step 5: every valid cell of the old array, in cell order, into the
// fresh cells. The moved words are the stored ones (no key is copied again)
// and the keys are distinct, so a move compares key words only and reads no
// key text: it takes the first empty cell from the home cell (a fresh array
// has no removed cells). Old cells in order have nearly ascending homes in
// the new array too, so the stores run in a few forward streams.
template <typename HashFn>
static void stashMoveCellsBy(StashTableImp *t, const StashElementImp *pOld, uint32_t uiOldMax, HashFn hashOf, bool bKeyText)
{
	// Each key kind passes its own hash function object, so the choice of hash is made once per
	// resize and not once per cell. The caller must have zeroed both counters and installed the
	// new cells, mask and scale.
	enum { kAhead = 16 };
	StashElementImp *cells = t->pCells;
	const uint32_t uiMax = t->uiMaxSize, mask = t->uiHashMask, scale = t->uiSizeScale;
	uint32_t uiMoved = 0;
	// The look-ahead below tests its index against uiOldMax first, so the last 16 cells fetch
	// nothing.
	for (uint32_t i = 0; i < uiOldMax; i++) {
		// Key texts are read by the hash: fetch them a few cells ahead.
		if (bKeyText && i + kAhead < uiOldMax && pOld[i + kAhead].pKey)
			hkPrefetch(pOld[i + kAhead].pKey);
		const StashElementImp c = pOld[i];
		// Leaving removed cells behind is what clears them out of the table. It also keeps freed
		// key texts from being hashed.
		if (!c.pKey || c.pValue == STASH_REMOVED_VALUE)
			continue;
		uint32_t j = stashHome(hashOf(c.pKey), mask, scale);
		bool bSuccess = true;
		// left counts the cells still allowed. An occupied cell at left == 1 means the whole array
		// has been visited, so the loop ends even if the new array is full.
		for (uint32_t left = uiMax; cells[j].pKey; left--) {
			if (cells[j].pKey == c.pKey || left == 1) {
				bSuccess = false; // the key is there already, or no cell is free
				break;
			}
			if (++j == uiMax)
				j = 0;
		}
		// An entry that could not be placed is skipped and not counted. The comparison of counts
		// in stashResize then shows the loss.
		if (!HK_CHECK(bSuccess, "bSuccess", NULL))
			continue;
		// Key word and value move together as one cell, so a duplicated key keeps its single owner
		// and is neither copied nor freed.
		cells[j] = c;
		uiMoved++;
	}
	// Every moved cell counts in both totals: after a move no cell is marked removed, so stored
	// and occupied are equal.
	t->uiValidValues += uiMoved;
	t->uiSize += uiMoved;
}

static void stashMoveCells(StashTableImp *t, const StashElementImp *pOld, uint32_t uiOldMax)
{
	// These hashes must match stashHashOf kind by kind, seed and folding included. A difference
	// would put keys into cells where later lookups do not start.
	switch (t->eKeyType) {
	case StashKeyTypeInts:
		stashMoveCellsBy(t, pOld, uiOldMax, [](const void *k) { return murmurHash2Word((uint32_t)(uintptr_t)k, STASH_INT_H0); }, false);
		break;
	case StashKeyTypeAddress:
		stashMoveCellsBy(t, pOld, uiOldMax, [](const void *k) { return murmurHash2Word((uint32_t)(uintptr_t)k, STASH_ADDRESS_H0); }, false);
		break;
	case StashKeyTypeStrings: {
		const uint32_t fold = t->bCaseSensitive ? 0 : 0x20;
		stashMoveCellsBy(t, pOld, uiOldMax, [fold](const void *k) { return murmurHash2FoldString((const char *)k, kSeed, fold, NULL); }, true);
		break;
	}
	default:
		// Serves fixed-size and callback keys. Only the fixed-size ones are fetched ahead, because
		// this code does not know what a callback key's word points to; it goes to hashFunc as it
		// is.
		stashMoveCellsBy(t, pOld, uiOldMax, [t](const void *k) { return stashHashOf(t, k); }, t->eKeyType == StashKeyTypeFixedSize);
		break;
	}
}

static void stashResize(StashTableImp *t)
{
	static PerfInfoStaticData s_piResize, s_piBuckets[64];
	uint32_t uiOldValidValues = t->uiValidValues;
	// Read once and kept, so that the stops at the end match the starts here even if profiling is
	// switched on or off during the resize.
	bool bProfiling = autoTimersPublicState.enabled;
	if (bProfiling) {
		autoTimerStart("stash table resize", &s_piResize);
		const char *zone = stashTableResizeZoneName(uiOldValidValues);
		autoTimerStart(zone, &s_piBuckets[(uintptr_t)zone % 64]);
	}

	bool bGrow = true;
	// bCantResize is reported here but does not clear bGrow. The test below, for cells in caller
	// space, is what skips the rebuild.
	if (t->bCantResize)
		HK_CHECK(!t->bCantResize, "!pTable->bCantResize", NULL);
	// Such a table can therefore fill up completely, which is how an insertion comes to meet a
	// table with no free cell.
	if (stashCellsInCallerSpace(t))
		bGrow = false; // cells belong to the owner of the space: never reallocated
	if (bGrow) {
		// Sized from the stored entries alone, so a table clogged with removed cells may keep its
		// size or shrink. Six entries in 8 cells give n = 10 and thus 16 cells; two entries and
		// four removed cells give n = 4, raised to 8, and the removed ones are gone. After 48
		// entries in 64 cells, n = 73 gives 74 cells.
		uint32_t n = uiOldValidValues * 3 / 2 + 1;
		if (n < t->uiMinSize)
			n = t->uiMinSize;
		// The old count and array must be saved before stashApplyCellCount overwrites the count,
		// since the move still has to walk all the old cells.
		uint32_t uiOldMax = t->uiMaxSize;
		StashElementImp *pOld = t->pCells;
		stashApplyCellCount(t, n, t->uiMinSize);
		t->uiSize = 0;
		t->uiValidValues = 0;
		// The cached index refers to the old array and would name a wrong cell in the new one.
		t->pLastKey = NULL;
		t->pCells = (StashElementImp *)stashAllocCells(t, t->uiMaxSize);
		stashMoveCells(t, pOld, uiOldMax);
		HK_CHECK(t->uiValidValues == t->uiSize && uiOldValidValues == t->uiValidValues,
		         "pTable->uiValidValues == pTable->uiSize && uiOldValidValues == pTable->uiValidValues", NULL);
		// Freed last, because the move reads from it. Element pointers handed out earlier point
		// into this array and are invalid from here on.
		stashFreeCells(t, pOld);
	}

	if (bProfiling) {
		// Two stops for the two nested timers, the bucket first and then the resize as a whole.
		autoTimerStop();
		autoTimerStop();
	}
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

StashTable stashTableCreateEx_dbg(uint32_t uiInitialSize, StashTableMode eMode, StashKeyType eKeyType, uint32_t uiKeyLength, const char *pcFile, int iLine)
{
	PERFINFO_AUTO_START("stashTableCreateEx");
	// Without a caller's file the allocation is booked to this place; file and line are replaced
	// together so that they fit each other.
	if (!pcFile) {
		pcFile = __FILE__;
		iLine = __LINE__;
	}
	StashTableImp *t;
	if (eMode & StashSharedHeap) {
		HK_CHECK(!(eMode & (1 << 5)), "!(eMode & (1 << 5))", "Can't have DeepCopyKeysReleaseOnRemove stashtable in shared memory");
		eMode &= ~(uint32_t)StashDeepCopyKeys_ReleaseOnRemove; // the duplicates could not be freed
		t = (StashTableImp *)sharedHeapCalloc(1, sizeof(StashTableImp));
		// Must be set before the cells are allocated, because stashAllocCells chooses the heap by
		// this flag.
		t->bInSharedHeap = 1;
	} else {
		t = (StashTableImp *)memTrackCalloc(1, sizeof(StashTableImp), MEMTRACK_BLOCK_ORDINARY, pcFile, iLine);
	}
	t->creatorFile = pcFile;
	t->creatorLine = iLine;
	t->uiMinSize = 8;
	// uiInitialSize is a number of cells, not of entries that fit without growing. A table created
	// for 100 gets 102 cells and is first rebuilt when the 76th entry goes in. Requests below 8,
	// zero included, give 8.
	stashApplyCellCount(t, uiInitialSize < 8 ? 8 : uiInitialSize, 8);
	t->pCells = (StashElementImp *)stashAllocCells(t, t->uiMaxSize);

	if (eMode & StashDeepCopyKeys_NeverRelease) {
		t->bDeepCopyKeys_NeverRelease = 1;
		t->pStringTable = strTableCreate_dbg(StrTableDefault, 128, pcFile, iLine);
	}
	// The two case flags are independent and serve different key kinds: bCaseSensitive is read for
	// string keys and bCaseInsensitive for fixed-size keys. Neither is derived from the other.
	if (eMode & StashCaseSensitive)
		t->bCaseSensitive = 1;
	if (eMode & StashCaseInsensitive)
		t->bCaseInsensitive = 1;
	if (eMode & StashDeepCopyKeys_ReleaseOnRemove) {
		// One copying mode only: the string table wins.
		if (HK_CHECK(!t->bDeepCopyKeys_NeverRelease, "!pTable->bDeepCopyKeys_NeverRelease", "StashTable can't have both DeepCopyKey settings"))
			t->bDeepCopyKeys_ReleaseOnRemove = 1;
	}

	switch (eKeyType) {
	// Zero means that the table holds no common key length. stashGetKeyLength measures string keys
	// one by one.
	case StashKeyTypeStrings:
	case StashKeyTypeExternalFunctions:
		t->uiKeyLength = 0;
		break;
	case StashKeyTypeInts:
		HK_CHECK(uiKeyLength == sizeof(int), "uiKeyLength == sizeof(int)", NULL);
		t->uiKeyLength = 4;
		break;
	case StashKeyTypeAddress:
		HK_CHECK(uiKeyLength == sizeof(void *), "uiKeyLength == sizeof(void*)", NULL);
		t->uiKeyLength = 4;
		break;
	case StashKeyTypeFixedSize:
		// Kept in 16 bits, so a fixed-size key can have at most 65535 bytes.
		t->uiKeyLength = (uint16_t)uiKeyLength;
		break;
	default:
		STASH_BAD_KEY_TYPE();
	}
	t->eKeyType = eKeyType;
	// A new table counts as holding pointers. The first integer or float add or remove clears the
	// flag, and clearing the table does not set it again.
	t->bPointerValues = 1;
	PERFINFO_AUTO_STOP();
	return t;
}

StashTable stashTableCreateWithStringKeys_dbg(uint32_t uiInitialSize, StashTableMode eMode, const char *pcFile, int iLine)
{
	return stashTableCreateEx_dbg(uiInitialSize, eMode, StashKeyTypeStrings, 0, pcFile, iLine);
}

StashTable stashTableCreateInt_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine)
{
	return stashTableCreateEx_dbg(uiInitialSize, StashDefault, StashKeyTypeInts, sizeof(int), pcFile, iLine);
}

StashTable stashTableCreateFixedSize_dbg(uint32_t uiInitialSize, uint32_t uiKeyLength, const char *pcFile, int iLine)
{
	return stashTableCreateEx_dbg(uiInitialSize, StashDefault, StashKeyTypeFixedSize, uiKeyLength, pcFile, iLine);
}

StashTable stashTableCreateAddress_dbg(uint32_t uiInitialSize, const char *pcFile, int iLine)
{
	return stashTableCreateEx_dbg(uiInitialSize, StashDefault, StashKeyTypeAddress, sizeof(void *), pcFile, iLine);
}

StashTable stashTableCreateExternalFunctions_dbg(uint32_t uiInitialSize, StashTableMode eMode, ExternalHashFunction hashFunc, ExternalCompareFunction compFunc, const char *pcFile, int iLine)
{
	StashTable t = stashTableCreateEx_dbg(uiInitialSize, eMode, StashKeyTypeExternalFunctions, 0, pcFile, iLine);
	HK_CHECK(hashFunc && compFunc, "hashFunc && compFunc", NULL);
	// The callbacks can be filled in after creation because an empty table hashes nothing. They
	// must be in place before the first add or lookup.
	t->hashFunc = hashFunc;
	t->compFunc = compFunc;
	return t;
}

static void stashFreeReleaseOnRemoveKeys(StashTableImp *t)
{
	// Does nothing for tables that do not own their keys one by one. The cells keep the freed
	// addresses, so the caller must zero or free the array directly afterwards.
	if (t->eKeyType != StashKeyTypeStrings || !t->bDeepCopyKeys_ReleaseOnRemove)
		return;
	for (uint32_t i = 0; i < t->uiMaxSize; i++) {
		StashElementImp *c = &t->pCells[i];
		// A removed cell's duplicate was already freed by stashRemoveCell; the test for the
		// removed value prevents a second free.
		if (c->pKey && c->pValue != STASH_REMOVED_VALUE)
			memTrackFree(c->pKey, MEMTRACK_BLOCK_ORDINARY);
	}
}

void stashTableDestroy(StashTable pTable)
{
	if (!pTable)
		return;
	PERFINFO_AUTO_START("stashTableDestroy");
	HK_CHECK(!pTable->bReadOnly, "!pTable->bReadOnly", NULL);
	HK_CHECK(!pTable->bInSharedHeap, "!pTable->bInSharedHeap", NULL);
	HK_CHECK(!pTable->bCantDestroy, "!pTable->bCantDestroy", NULL);
	// A table in caller space has neither cells nor record of its own on the heap, so freeing them
	// would hand the heap pointers it did not allocate.
	if (stashCellsInCallerSpace(pTable)) {
		// A copy in caller space: the owner of the space releases it.
		PERFINFO_AUTO_STOP();
		return;
	}
	// With a string table all key copies live in it and go with it in one step. Otherwise the
	// duplicates are freed one by one, which needs the cells and so must come before they are
	// released.
	if (pTable->pStringTable)
		strTableDestroy(pTable->pStringTable);
	else
		stashFreeReleaseOnRemoveKeys(pTable);
	stashFreeCells(pTable, pTable->pCells);
	// The record goes last, since the cells' address and the heap flag are read from it.
	if (pTable->bInSharedHeap)
		sharedHeapFree(pTable);
	else
		memTrackFree(pTable, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

void stashTableSetMinSize(StashTable pTable, uint32_t uiMinSize)
{
	// Takes effect at once: the rebuild uses the new floor and also sweeps out removed cells. A
	// minimum of 1000 on a small table gives k = 10, s = 63 and 1024 * 63 / 64 = 1008 cells.
	// Element pointers and indices from before the call are stale.
	pTable->uiMinSize = uiMinSize < 8 ? 8 : uiMinSize;
	stashResize(pTable);
}

void stashTableResetMinSize(StashTable pTable)
{
	// The rebuild can shrink the array to what the stored entries need, so earlier element
	// pointers and indices are stale here too.
	pTable->uiMinSize = 8;
	stashResize(pTable);
}

void stashTableSetCantResize(StashTable pTable, bool bCantResize) { pTable->bCantResize = bCantResize; }
void stashTableSetNoLookupCache(StashTable pTable, bool bNoLookupCache) { pTable->bNoLookupCache = bNoLookupCache; }
// While the flag is set, lookups belong to the Const forms. The plain finds, the adds, the removes
// and the iterator all check that it is clear.
void stashTableSetReadOnly(StashTable pTable) { pTable->bReadOnly = 1; }
void stashTableClearReadOnly(StashTable pTable) { pTable->bReadOnly = 0; }

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

uint32_t stashGetCount(cStashTable pTable) { return pTable ? pTable->uiValidValues : 0; }
// Stored plus removed cells, the number that decides when the table is rebuilt. It can stay high
// after many removals while stashGetCount falls.
uint32_t stashGetOccupiedSlots(cStashTable pTable) { return pTable ? pTable->uiSize : 0; }
uint32_t stashGetMaxSize(cStashTable pTable) { return pTable ? pTable->uiMaxSize : 0; }

StashTableMode stashTableGetMode(cStashTable pTable)
{
	if (!pTable)
		return 0;
	// Rebuilt from the record's flags, so it shows the mode in effect and not the one asked for.
	// The shared heap is left out: a table created from this mode, as in stashTableClone, lives in
	// ordinary memory.
	StashTableMode m = 0;
	if (pTable->bDeepCopyKeys_NeverRelease) m |= StashDeepCopyKeys_NeverRelease;
	if (pTable->bCaseSensitive) m |= StashCaseSensitive;
	if (pTable->bCaseInsensitive) m |= StashCaseInsensitive;
	if (pTable->bDeepCopyKeys_ReleaseOnRemove) m |= StashDeepCopyKeys_ReleaseOnRemove;
	return m;
}

// Unlike the counters above, this one reads the record without a null test, so pTable must be
// given.
StashKeyType stashTableGetKeyType(cStashTable pTable) { return pTable->eKeyType; }
bool stashTableHasPointerValues(cStashTable pTable) { return pTable && pTable->bPointerValues; }

uint32_t stashGetKeyLength(cStashTable pTable, const void *pKey)
{
	if (!pTable)
		return 0;
	// Only string keys are measured. For the other kinds pKey is not looked at and may be null.
	if (pTable->eKeyType != StashKeyTypeStrings)
		return pTable->uiKeyLength;
	if (!HK_CHECK(pKey, "pKey", NULL))
		return 0;
	return (uint32_t)strlen((const char *)pKey);
}

// ---------------------------------------------------------------------------
// Re-entry detector
// ---------------------------------------------------------------------------

typedef struct StashMutation {
	StashTableImp *t;
	// Detects a change of the table begun while another is still running, for example by a hash or
	// compare callback that adds to the same table. It makes nobody wait, so it does not replace a
	// lock between threads.
	explicit StashMutation(StashTableImp *table) : t(table)
	{
		HK_DEVCHECK(!t->bThreadLocked, "!pTable->bThreadLocked", NULL);
		t->bThreadLocked = 1;
	}
	// Runs on every way out of the guarded block, early returns included, so the mark cannot be
	// left behind.
	~StashMutation() { t->bThreadLocked = 0; }
} StashMutation;

// ---------------------------------------------------------------------------
// Add family
// ---------------------------------------------------------------------------

typedef enum StashForm { FormGeneric, FormInt, FormAddress } StashForm;

// Key-kind check of a call; false when the call must be abandoned (a key
// word that is no pointer must not reach a table that dereferences keys).
static bool stashCheckForm(cStashTable t, StashForm f)
{
	// A mismatch is reported in each case, but only the last return abandons the call. Integer and
	// address tables compare bare words, so either form can go on with either table. An integer 5
	// searched in a string table would be read as an address, hence the false. The generic form
	// goes on even for an integer table.
	switch (f) {
	case FormGeneric:
		HK_CHECK(t->eKeyType != StashKeyTypeInts, "pTable->eKeyType != StashKeyTypeInts", NULL);
		return true;
	case FormInt:
		HK_CHECK(t->eKeyType == StashKeyTypeInts, "pTable->eKeyType == StashKeyTypeInts", NULL);
		break;
	case FormAddress:
		HK_CHECK(t->eKeyType == StashKeyTypeAddress, "pTable->eKeyType == StashKeyTypeAddress", NULL);
		break;
	}
	return t->eKeyType == StashKeyTypeInts || t->eKeyType == StashKeyTypeAddress;
}

// Add step 5: the cell that holds the key after the insertion.
static StashElement stashElementAfterAdd(StashTableImp *t, const void *pKey, bool bOverwrite, const StashInsertResult *r)
{
	// The key was there and was kept: the caller gets the existing element although the add
	// returns false.
	if (r->eKey == StashKeyWasPresent && !bOverwrite)
		return &t->pCells[r->uiIndex];
	if (r->uiIndex == kNoIndex)
		return NULL;
	if (!r->bResized) {
		// The key just stored becomes the cached one, so a lookup with the same pointer right
		// after the add is answered without hashing.
		stashRecordCache(t, r->uiIndex);
		return &t->pCells[r->uiIndex];
	}
	// The rebuild moved the entry, so its cell must be looked up again. The hash does not depend
	// on the cell count and can be reused; it is recomputed only if the lookup cache had answered
	// the first probe.
	uint32_t hash = r->probe.bHashed ? r->probe.uiHash : stashHashOf(t, pKey);
	StashWalk w;
	bool bFound = stashProbeHashed(t, pKey, hash, &w);
	if (HK_DEVCHECK(bFound, "bFound", NULL))
		stashRecordCache(t, w.uiIndex);
	return w.uiIndex == kNoIndex ? NULL : &t->pCells[w.uiIndex];
}

// The value kind of an add or remove call.
typedef enum StashValueKind {
	StashValuePointer, // leaves bPointerValues
	StashValueWord,    // an integer or a float: clears bPointerValues
} StashValueKind;

// pHash, uiKeyLength: a string key's hash and strlen when the caller took them.
static bool stashAddCommon(StashTable t, StashForm f, StashValueKind eValue, const void *pKey, void *pValue, bool bOverwrite, StashElement *pElement,
	const uint32_t *pHash = NULL, uint32_t uiKeyLength = STASH_NO_LENGTH)
{
	// Cleared before any check, so every refused call leaves NULL.
	if (pElement)
		*pElement = NULL;
	if (f == FormGeneric && eValue == StashValuePointer) {
		// Only a null table ends the call here; a read-only one is reported and the add continues.
		// The two branches differ in the assert text they raise.
		if (!HK_CHECK(t && !t->bReadOnly, "pTable && !pTable->bReadOnly", NULL) && !t)
			return false;
	} else {
		if (!HK_CHECK(t, "pTable", NULL))
			return false;
		HK_CHECK(!t->bReadOnly, "!pTable->bReadOnly", NULL);
	}
	if (!stashCheckForm(t, f))
		return false;
	// Cleared before the insertion, so the flag changes even if the entry is then refused or
	// already present.
	if (eValue == StashValueWord)
		t->bPointerValues = 0;

	// Held until the function returns, so it also covers the second lookup in
	// stashElementAfterAdd.
	StashMutation guard(t);
	StashInsertResult r;
	bool bStored = stashInsert(t, pKey, pValue, bOverwrite, &r, pHash, uiKeyLength);
	if (pElement)
		*pElement = stashElementAfterAdd(t, pKey, bOverwrite, &r);
	return bStored;
}

// Integers are stored in the pointer word itself, sign-extended where pointers are wider. Zero is
// a valid value but not a valid key: it becomes the null word, which stashInsert refuses.
static inline void *stashIntWord(int i) { return (void *)(intptr_t)i; }
static inline void *stashFloatWord(float f)
{
	void *p = NULL;
	// Copies the bits and does not convert the number: 1.0f is stored as 0x3F800000. p starts as
	// NULL so that the bytes of a wider pointer beyond the four copied are defined.
	memcpy(&p, &f, 4);
	return p;
}

// The generic forms differ only in how the value becomes a word and whether the element is handed
// back. They serve string, fixed-size and callback tables; address tables pass their check as
// well, integer tables are reported.
bool stashAddPointer(StashTable t, const void *k, void *v, bool o) { return stashAddCommon(t, FormGeneric, StashValuePointer, k, v, o, NULL); }
bool stashAddPointerAndGetElement(StashTable t, const void *k, void *v, bool o, StashElement *e) { return stashAddCommon(t, FormGeneric, StashValuePointer, k, v, o, e); }
bool stashAddInt(StashTable t, const void *k, int v, bool o) { return stashAddCommon(t, FormGeneric, StashValueWord, k, stashIntWord(v), o, NULL); }

bool stashAddIntAndGetElement(StashTable t, const void *k, int v, bool o, StashElement *e) { return stashAddCommon(t, FormGeneric, StashValueWord, k, stashIntWord(v), o, e); }
bool stashAddFloat(StashTable t, const void *k, float v, bool o) { return stashAddCommon(t, FormGeneric, StashValueWord, k, stashFloatWord(v), o, NULL); }
bool stashAddFloatAndGetElement(StashTable t, const void *k, float v, bool o, StashElement *e) { return stashAddCommon(t, FormGeneric, StashValueWord, k, stashFloatWord(v), o, e); }

// Only a table that stores the given words (and folds case, as the pool
// does) holds one word per text.
static inline bool stashTakesPooledWords(cStashTable t)
{
	// A table that copies its keys holds its own addresses, which can never equal the pool's word,
	// so it is excluded. A read-only table is excluded so that the ordinary add reports it.
	return t && t->eKeyType == StashKeyTypeStrings && !t->bCaseSensitive && stashKeyCopyOf(t) == StashKeyAsGiven &&
		!t->bReadOnly;
}

static bool stashAddPooledIntCommon(StashTable t, const char *k, const uint32_t *pHash, int v)
{
	// The fallback compares texts and computes its own hash, so a hash passed by the caller is
	// dropped. The result is the same entry, only slower to reach.
	if (!stashTakesPooledWords(t))
		return stashAddInt(t, k, v, false);
	// Needed here because stashInsertNoChecks and the probe by address do not test for null.
	if (!HK_CHECK(k != NULL, TEXT_NULL_KEY, NULL))
		return false;
	t->bPointerValues = 0;
	StashMutation guard(t);
	StashInsertResult r;
	r.eKey = StashKeyWasNew;
	r.uiIndex = kNoIndex;
	// Existing entries are kept: a second add of the same word returns false and leaves the first
	// value.
	return stashInsertNoChecks(t, k, stashIntWord(v), false, &r, true, pHash);
}

bool stashAddPooledInt(StashTable t, const char *k, int v) { return stashAddPooledIntCommon(t, k, NULL, v); }

bool stashAddPooledIntHashed(StashTable t, const char *k, uint32_t h, int v)
{
	// h must be this text's hash in the folding form, as stashStringKeyHash gives it. With another
	// hash the entry would land where lookups by text do not search.
	return stashAddPooledIntCommon(t, k, &h, v);
}

uint32_t stashStringKeyHash(cStashTable t, const char *k)
{
	// Zero stands for no hash here, but a real text may hash to 0 as well, so it is no proof of
	// failure. The hash does not depend on the cell count and stays valid across resizes.
	if (!t || !k || t->eKeyType != StashKeyTypeStrings)
		return 0;
	return murmurHash2FoldString(k, kSeed, t->bCaseSensitive ? 0 : 0x20, NULL);
}

uint32_t stashStringKeyHashLength(cStashTable t, const char *k, uint32_t uiLengthHint, uint32_t *puiLength)
{
	// The length is still delivered when there is no hash to give, so a caller may rely on
	// *puiLength for tables of other kinds and for a null table.
	if (!t || !k || t->eKeyType != StashKeyTypeStrings) {
		if (puiLength)
			*puiLength = k ? (uint32_t)strlen(k) : 0;
		return 0;
	}
	return murmurHash2FoldStringHinted(k, uiLengthHint, kSeed, t->bCaseSensitive ? 0 : 0x20, puiLength);
}

bool stashAddIntHashed(StashTable t, const char *k, uint32_t h, uint32_t uiLength, int v)
{
	// For other key kinds the given hash would be the wrong one, so the plain add takes over; it
	// also reports a null table.
	if (!t || t->eKeyType != StashKeyTypeStrings)
		return stashAddInt(t, k, v, false);
	// uiLength must be exactly the strlen of k. A table that duplicates keys copies uiLength + 1
	// bytes, so too small a value would store a cut text without a terminator.
	return stashAddCommon(t, FormGeneric, StashValueWord, k, stashIntWord(v), false, NULL, &h, uiLength);
}

static_assert(0xFACEFACEu == DEFAULT_HASH_SEED, "the string keys' seed is the library's");
bool stashStringKeyHashIs(cStashTable t, bool foldCase)
{
	// The ! binds tighter than ==, so this compares "not case-sensitive" with foldCase. A true
	// result means that a hash taken with the library's default seed and this folding can be
	// passed to the Hashed calls.
	return t && t->eKeyType == StashKeyTypeStrings && !t->bCaseSensitive == foldCase;
}

uint32_t stashPrefetchHash(cStashTable t, uint32_t h)
{
	if (!t || !t->pCells)
		return 0;
	// The walk's first window is 8 cells (64 bytes): most often two lines.
	const uint32_t i = stashHomeSlot(t, h);
	hkPrefetch(&t->pCells[i]);
	// The last byte of the 64-byte window. If the home cell lies 24 bytes into a cache line, the
	// window covers bytes 24 to 87 and touches the next line too; if it is aligned, the same line
	// is merely asked for twice.
	hkPrefetch((const char *)&t->pCells[i] + 63);
	return i;
}

// The integer forms carry the key in the pointer word, so nothing is allocated for it. Key 0 is
// refused, as it would look like an empty cell.
bool stashIntAddPointer(StashTable t, int k, void *v, bool o) { return stashAddCommon(t, FormInt, StashValuePointer, stashIntWord(k), v, o, NULL); }
bool stashIntAddPointerAndGetElement(StashTable t, int k, void *v, bool o, StashElement *e) { return stashAddCommon(t, FormInt, StashValuePointer, stashIntWord(k), v, o, e); }
bool stashIntAddInt(StashTable t, int k, int v, bool o) { return stashAddCommon(t, FormInt, StashValueWord, stashIntWord(k), stashIntWord(v), o, NULL); }
bool stashIntAddIntAndGetElement(StashTable t, int k, int v, bool o, StashElement *e) { return stashAddCommon(t, FormInt, StashValueWord, stashIntWord(k), stashIntWord(v), o, e); }
bool stashIntAddFloat(StashTable t, int k, float v, bool o) { return stashAddCommon(t, FormInt, StashValueWord, stashIntWord(k), stashFloatWord(v), o, NULL); }
bool stashIntAddFloatAndGetElement(StashTable t, int k, float v, bool o, StashElement *e) { return stashAddCommon(t, FormInt, StashValueWord, stashIntWord(k), stashFloatWord(v), o, e); }

// The address itself is the key and is not read through, so it may point to memory that has
// changed or has been freed since.
bool stashAddressAddPointer(StashTable t, const void *k, void *v, bool o) { return stashAddCommon(t, FormAddress, StashValuePointer, k, v, o, NULL); }
bool stashAddressAddPointerAndGetElement(StashTable t, const void *k, void *v, bool o, StashElement *e) { return stashAddCommon(t, FormAddress, StashValuePointer, k, v, o, e); }
bool stashAddressAddInt(StashTable t, const void *k, int v, bool o) { return stashAddCommon(t, FormAddress, StashValueWord, k, stashIntWord(v), o, NULL); }
bool stashAddressAddIntAndGetElement(StashTable t, const void *k, int v, bool o, StashElement *e) { return stashAddCommon(t, FormAddress, StashValueWord, k, stashIntWord(v), o, e); }
bool stashAddressAddFloat(StashTable t, const void *k, float v, bool o) { return stashAddCommon(t, FormAddress, StashValueWord, k, stashFloatWord(v), o, NULL); }
bool stashAddressAddFloatAndGetElement(StashTable t, const void *k, float v, bool o, StashElement *e) { return stashAddCommon(t, FormAddress, StashValueWord, k, stashFloatWord(v), o, e); }

// ---------------------------------------------------------------------------
// Find and remove families
// ---------------------------------------------------------------------------

// Common find: checks, then the probe. Returns the cell index or kNoIndex;
// *pbGo false when the call is abandoned.
static uint32_t stashFindCommon(cStashTable t, StashForm f, bool bReadOnlyCheck, const void *pKey)
{
	if (bReadOnlyCheck)
		HK_CHECK(!t->bReadOnly, "!pTable->bReadOnly", NULL);
	// t must be non-null here; the callers have tested it. A table of the wrong kind is treated
	// like a missing key.
	if (!stashCheckForm(t, f))
		return kNoIndex;
	return stashFindIndex(t, pKey);
}

static bool stashFindElementCommon(cStashTable t, StashForm f, bool bRO, const void *k, cStashElement *e)
{
	if (e)
		*e = NULL;
	if (!t)
		return false;
	uint32_t i = stashFindCommon(t, f, bRO, k);
	if (i == kNoIndex)
		return false;
	if (e)
		*e = &t->pCells[i];
	return true;
}

static bool stashFindWordCommon(cStashTable t, StashForm f, bool bRO, const void *k, void **ppValue)
{
	if (ppValue)
		*ppValue = NULL;
	if (!t)
		return false;
	uint32_t i = stashFindCommon(t, f, bRO, k);
	if (i == kNoIndex)
		return false;
	// Copies the stored word. A stored NULL and a missing key give the same *ppValue, so the
	// return value has to tell them apart.
	if (ppValue)
		*ppValue = t->pCells[i].pValue;
	return true;
}

static bool stashFindIndexCommon(cStashTable t, StashForm f, const void *k, int *piIndex)
{
	if (!HK_CHECK(t, "pTable", NULL))
		return false;
	// These refusals leave *piIndex untouched, unlike a search that ran and found nothing.
	if (!stashCheckForm(t, f) || !k)
		return false;
	StashProbe p;
	bool bFound = stashProbe(t, k, &p);
	// After a miss this is the empty cell that ended the walk, the place stashAddAtIndex can fill.
	// It is not the first removed cell, even if one was met. A full table gives -1.
	if (piIndex)
		*piIndex = p.uiIndex == kNoIndex ? -1 : (int)p.uiIndex;
	return bFound;
}

static bool stashFindKeyCommon(cStashTable t, StashForm f, const void *k, const void **ppStored, bool bZeroOnNull)
{
	if (!t) {
		// The null-table behaviour differs by family: the integer and address forms clear the
		// output, the generic form leaves it. A miss in an existing table leaves it untouched in
		// all of them.
		if (bZeroOnNull && ppStored)
			*ppStored = NULL;
		return false;
	}
	if (!stashCheckForm(t, f))
		return false;
	uint32_t i = stashFindIndex(t, k);
	if (i == kNoIndex)
		return false;
	// Gives the word held by the table, which for strings may be another pointer than k with the
	// same text, such as the table's own copy.
	if (ppStored)
		*ppStored = t->pCells[i].pKey;
	return true;
}

static bool stashGetKeyByIndexCommon(cStashTable t, uint32_t i, const void **ppKey)
{
	// The index may be any number: the range test comes first. A removed cell still has its key
	// word, so the value must be tested as well.
	if (i < t->uiMaxSize && t->pCells[i].pKey && t->pCells[i].pValue != STASH_REMOVED_VALUE) {
		if (ppKey)
			*ppKey = t->pCells[i].pKey;
		return true;
	}
	if (ppKey)
		*ppKey = NULL;
	return false;
}

// The remove calls by what a null table does and which value kind they take.
typedef enum StashRemoveKind {
	StashRemovePointer,      // generic pointer remove: a null table asserts "pTable"
	StashRemovePointerQuiet, // integer and address pointer removes: null gives false
	StashRemoveWord,         // integer and float removes: assert "pTable", clear bPointerValues
} StashRemoveKind;

static bool stashRemoveCommon(StashTable t, StashForm f, StashRemoveKind eKind, const void *k, void **ppValue)
{
	if (ppValue)
		*ppValue = NULL;
	if (!t) {
		// The condition is known to be false at this point; the call serves to raise the report
		// with its text.
		if (eKind != StashRemovePointerQuiet)
			HK_CHECK(t, "pTable", NULL);
		return false;
	}
	HK_CHECK(!t->bReadOnly, "!pTable->bReadOnly", NULL);
	if (!stashCheckForm(t, f))
		return false;
	// Comes after the form check, so a refused call does not change the flag. It is cleared even
	// when the key turns out not to be stored.
	if (eKind == StashRemoveWord)
		t->bPointerValues = 0;
	StashMutation guard(t);
	return stashRemoveInternal(t, k, ppValue);
}

static inline int stashWordInt(const void *p) { return (int)(intptr_t)p; }
static inline float stashWordFloat(const void *p)
{
	float f;
	memcpy(&f, &p, 4);
	return f;
}

// Used as the whole body of a function: it declares w_, which the call argument names, and it
// returns. The common functions set w_ to NULL before anything else, so a miss gives 0, or 0.0 in
// the float macro.
#define STASH_VALUE_OUT_INT(call, out) \
	do { void *w_; bool b_ = (call); if (out) *(out) = stashWordInt(w_); return b_; } while (0)
#define STASH_VALUE_OUT_FLOAT(call, out) \
	do { void *w_; bool b_ = (call); if (out) *(out) = stashWordFloat(w_); return b_; } while (0)

// In the find wrappers the boolean after the form is true for the plain versions, which check that
// the table is not read-only, and false for the Const versions.
bool stashFindElement(StashTable t, const void *k, StashElement *e) { return stashFindElementCommon(t, FormGeneric, true, k, (cStashElement *)e); }
bool stashFindElementConst(cStashTable t, const void *k, cStashElement *e) { return stashFindElementCommon(t, FormGeneric, false, k, e); }
bool stashFindIndexByKey(cStashTable t, const void *k, int *pi) { return stashFindIndexCommon(t, FormGeneric, k, pi); }
bool stashFindKey(cStashTable t, const void *k, const void **pk) { return stashFindKeyCommon(t, FormGeneric, k, pk, false); }
bool stashGetKeyByIndex(cStashTable t, uint32_t i, const void **pk)
{
	if (!t)
		return false;
	// The result is ignored on purpose of the call: the cell is addressed by index, so no key is
	// read or compared and a wrong kind needs no refusal.
	stashCheckForm(t, FormGeneric);
	return stashGetKeyByIndexCommon(t, i, pk);
}
bool stashRemovePointer(StashTable t, const void *k, void **pv) { return stashRemoveCommon(t, FormGeneric, StashRemovePointer, k, pv); }
bool stashFindPointerFull(StashTable t, const void *k, void **pv) { return stashFindWordCommon(t, FormGeneric, true, k, pv); }
bool stashFindPointerConstFull(cStashTable t, const void *k, const void **pv) { return stashFindWordCommon(t, FormGeneric, false, k, (void **)pv); }
bool stashRemoveInt(StashTable t, const void *k, int *pi) { STASH_VALUE_OUT_INT(stashRemoveCommon(t, FormGeneric, StashRemoveWord, k, &w_), pi); }
bool stashFindIntFull(StashTable t, const void *k, int *pi) { STASH_VALUE_OUT_INT(stashFindWordCommon(t, FormGeneric, true, k, &w_), pi); }
bool stashRemoveFloat(StashTable t, const void *k, float *pf) { STASH_VALUE_OUT_FLOAT(stashRemoveCommon(t, FormGeneric, StashRemoveWord, k, &w_), pf); }
bool stashFindFloat(StashTable t, const void *k, float *pf) { STASH_VALUE_OUT_FLOAT(stashFindWordCommon(t, FormGeneric, true, k, &w_), pf); }

bool stashIntFindElement(StashTable t, int k, StashElement *e) { return stashFindElementCommon(t, FormInt, true, stashIntWord(k), (cStashElement *)e); }
bool stashIntFindElementConst(cStashTable t, int k, cStashElement *e) { return stashFindElementCommon(t, FormInt, false, stashIntWord(k), e); }
bool stashIntFindIndexByKey(cStashTable t, int k, int *pi) { return stashFindIndexCommon(t, FormInt, stashIntWord(k), pi); }
bool stashIntFindKey(cStashTable t, int k, int *pk)
{
	const void *w = NULL;
	bool b = stashFindKeyCommon(t, FormInt, stashIntWord(k), &w, true);
	// Written for a hit and for a null table, where w is still NULL and gives 0. A miss leaves *pk
	// as it was, so test the return value first.
	if (pk && (b || !t))
		*pk = stashWordInt(w);
	return b;
}
bool stashIntGetKeyByIndex(cStashTable t, uint32_t i, int *pk)
{
	const void *w = NULL;
	bool b = false;
	// A table of the wrong key kind is reported but still read, since its cell words can be
	// returned without following them. Only a null table skips the access.
	if (HK_CHECK(t && (t->eKeyType == StashKeyTypeInts), "pTable && (pTable->eKeyType == StashKeyTypeInts)", NULL) || t)
		b = stashGetKeyByIndexCommon(t, i, &w);
	if (pk)
		*pk = stashWordInt(w);
	return b;
}
bool stashIntRemovePointer(StashTable t, int k, void **pv) { return stashRemoveCommon(t, FormInt, StashRemovePointerQuiet, stashIntWord(k), pv); }
bool stashIntFindPointerFull(StashTable t, int k, void **pv) { return stashFindWordCommon(t, FormInt, true, stashIntWord(k), pv); }
bool stashIntFindPointerConstFull(cStashTable t, int k, const void **pv) { return stashFindWordCommon(t, FormInt, false, stashIntWord(k), (void **)pv); }
bool stashIntRemoveInt(StashTable t, int k, int *pi) { STASH_VALUE_OUT_INT(stashRemoveCommon(t, FormInt, StashRemoveWord, stashIntWord(k), &w_), pi); }
bool stashIntFindIntFull(StashTable t, int k, int *pi) { STASH_VALUE_OUT_INT(stashFindWordCommon(t, FormInt, true, stashIntWord(k), &w_), pi); }
bool stashIntRemoveFloat(StashTable t, int k, float *pf) { STASH_VALUE_OUT_FLOAT(stashRemoveCommon(t, FormInt, StashRemoveWord, stashIntWord(k), &w_), pf); }
bool stashIntFindFloat(StashTable t, int k, float *pf) { STASH_VALUE_OUT_FLOAT(stashFindWordCommon(t, FormInt, true, stashIntWord(k), &w_), pf); }

bool stashAddressFindElement(StashTable t, const void *k, StashElement *e) { return stashFindElementCommon(t, FormAddress, true, k, (cStashElement *)e); }
bool stashAddressFindElementConst(cStashTable t, const void *k, cStashElement *e) { return stashFindElementCommon(t, FormAddress, false, k, e); }
bool stashAddressFindIndexByKey(cStashTable t, const void *k, int *pi) { return stashFindIndexCommon(t, FormAddress, k, pi); }
bool stashAddressFindKey(cStashTable t, const void *k, const void **pk) { return stashFindKeyCommon(t, FormAddress, k, pk, true); }
bool stashAddressGetKeyByIndex(cStashTable t, uint32_t i, const void **pk)
{
	const void *w = NULL;
	bool b = false;
	if (HK_CHECK(t && (t->eKeyType == StashKeyTypeAddress), "pTable && (pTable->eKeyType == StashKeyTypeAddress)", NULL) || t)
		b = stashGetKeyByIndexCommon(t, i, &w);
	if (pk)
		*pk = w;
	return b;
}
bool stashAddressRemovePointer(StashTable t, const void *k, void **pv) { return stashRemoveCommon(t, FormAddress, StashRemovePointerQuiet, k, pv); }
bool stashAddressFindPointerFull(StashTable t, const void *k, void **pv) { return stashFindWordCommon(t, FormAddress, true, k, pv); }
bool stashAddressFindPointerConstFull(cStashTable t, const void *k, const void **pv) { return stashFindWordCommon(t, FormAddress, false, k, (void **)pv); }
bool stashAddressRemoveInt(StashTable t, const void *k, int *pi) { STASH_VALUE_OUT_INT(stashRemoveCommon(t, FormAddress, StashRemoveWord, k, &w_), pi); }
bool stashAddressFindIntFull(StashTable t, const void *k, int *pi) { STASH_VALUE_OUT_INT(stashFindWordCommon(t, FormAddress, true, k, &w_), pi); }
bool stashAddressRemoveFloat(StashTable t, const void *k, float *pf) { STASH_VALUE_OUT_FLOAT(stashRemoveCommon(t, FormAddress, StashRemoveWord, k, &w_), pf); }
bool stashAddressFindFloat(StashTable t, const void *k, float *pf) { STASH_VALUE_OUT_FLOAT(stashFindWordCommon(t, FormAddress, true, k, &w_), pf); }

uint32_t stashProbeOverrun(cStashTable pTable)
{
	// Called once a walk has already visited every cell, so the condition is the constant false
	// and the text says which bound was reached. It changes nothing in the table.
	HK_CHECK(false, "uiNumProbes <= pTable->uiMaxSize", NULL);
	return kNoIndex;
}

// ---------------------------------------------------------------------------
// Single calls
// ---------------------------------------------------------------------------

void *stashFindPointerReturnPointer(StashTable pTable, const void *pKey)
{
	void *p = NULL;
	if (!pTable)
		return NULL;
	// p is NULL both for a missing key and for a stored null pointer; a caller who must tell them
	// apart needs one of the finds that return bool.
	stashFindPointer(pTable, pKey, &p);
	return p;
}

bool stashFindValueRaw(cStashTable pTable, const void *pKey, void **ppValue)
{
	// The raw finds skip the tests for a null table, the key kind and read-only. pTable must be
	// valid and pKey of the table's kind; a null pKey is simply not found.
	uint32_t i = stashFindIndex(pTable, pKey);
	if (ppValue)
		*ppValue = i == kNoIndex ? NULL : pTable->pCells[i].pValue;
	return i != kNoIndex;
}

bool stashFindElementRaw(cStashTable pTable, const void *pKey, StashElement *pElement)
{
	uint32_t i = stashFindIndex(pTable, pKey);
	if (pElement)
		*pElement = i == kNoIndex ? NULL : &pTable->pCells[i];
	return i != kNoIndex;
}

uint32_t stashHashKey(cStashTable pTable, const void *pKey)
{
	// The result can be passed to stashFindWithHash and stashPrefetchHash, also after a resize,
	// because the cell count plays no part in it.
	return stashHashOf(pTable, pKey);
}

uint32_t stashPrefetchHome(cStashTable pTable, const void *pKey)
{
	if (!pTable || !pKey || !pTable->pCells || !pTable->uiMaxSize)
		return 0;
	// Hashing reads a string or fixed-size key in full, so the gain lies in fetching the cell, not
	// in avoiding the read of the key. The index is good until the next resize.
	const uint32_t i = stashHomeSlot(pTable, stashHashOf(pTable, pKey));
	hkPrefetch(&pTable->pCells[i]);
	return i;
}

void stashPrefetchKeysAt(cStashTable pTable, uint32_t uiIndex, uint32_t n)
{
	// The other key kinds are left out because their words are compared, or passed to callbacks,
	// without being read here.
	if (!pTable || !pTable->pCells || (pTable->eKeyType != StashKeyTypeFixedSize && pTable->eKeyType != StashKeyTypeStrings))
		return;
	for (uint32_t i = uiIndex; n; n--, i++) {
		if (i >= pTable->uiMaxSize)
			i = 0;
		const StashElementImp *c = &pTable->pCells[i];
		// An empty cell would end the lookup too, so texts beyond it are of no use. Removed cells
		// count towards n but are not fetched.
		if (!c->pKey)
			break;
		if (c->pValue != STASH_REMOVED_VALUE)
			hkPrefetch(c->pKey);
	}
}

bool stashFindWithHash(cStashTable pTable, const void *pKey, uint32_t uiHash, void **ppValue, uint32_t *puiIndex)
{
	StashWalk w;
	// Goes straight to the walk without asking the lookup cache. uiHash must come from
	// stashHashKey for this key and an equally configured table.
	bool bFound = stashProbeHashed(pTable, pKey, uiHash, &w);
	uint32_t i = w.uiIndex;
	if (bFound)
		stashRecordCache(pTable, i);
	if (ppValue)
		*ppValue = bFound ? pTable->pCells[i].pValue : NULL;
	// After a miss this is the empty cell that ended the walk, or kNoIndex in a full table. Both
	// can be passed on to stashAddAtIndex, which ignores the latter.
	if (puiIndex)
		*puiIndex = i;
	return bFound;
}

void stashAddAtIndex(StashTable pTable, const void *pKey, uint32_t uiIndex, void *pValue)
{
	if (uiIndex >= pTable->uiMaxSize)
		return; // no cell there (the probe that gave it met a full table)
	// The index must come from a miss for this same key with no change of the table in between,
	// and must name an empty cell: both counters rise below, so a removed cell would be counted
	// twice in uiSize. The key word is stored as given, with no copy made and no growth check.
	pTable->pCells[uiIndex].pKey = (void *)pKey;
	pTable->pCells[uiIndex].pValue = pValue;
	pTable->uiValidValues++;
	pTable->uiSize++;
}

bool stashRemoveElement(StashTable pTable, StashElement element)
{
	StashMutation guard(pTable);
	// The subtraction yields the index only if element points into the current array, so one kept
	// across a resize must not be used. It must also still be stored, since uiValidValues drops
	// without a test.
	stashRemoveCell(pTable, (uint32_t)(element - pTable->pCells), NULL);
	return true;
}

bool stashKeysAreEqual(cStashTable pTable, const void *pKey1, const void *pKey2)
{
	// pKey1 takes the stored role, so a callback table calls compFunc(pKey2, pKey1).
	return stashKeyEq(pTable, pKey1, pKey2);
}

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------

void stashGetIterator(StashTable pTable, StashTableIterator *pIter)
{
	pIter->pTable = pTable;
	// The iterator holds just the table and the next index, so it needs no release. A null table
	// is allowed and yields no elements.
	pIter->uiIndex = 0;
	if (pTable)
		HK_CHECK(!pTable->bReadOnly, "!pTable->bReadOnly", NULL);
}

bool stashGetNextElementFull(StashTableIterator *pIter, StashElement *pElement)
{
	StashTable t = pIter->pTable;
	if (!t)
		return false;
	HK_CHECK(!t->bReadOnly, "!pTable->bReadOnly", NULL);
	for (uint32_t i = pIter->uiIndex; i < t->uiMaxSize; i++) {
		StashElementImp *c = &t->pCells[i];
		if (c->pKey && c->pValue != STASH_REMOVED_VALUE) {
			// Continues behind the cell handed out. Removing the current element during the loop
			// is fine, because its cell stays in place; an add may rebuild the array, after which
			// entries can be skipped or seen twice.
			pIter->uiIndex = i + 1;
			if (pElement)
				*pElement = c;
			return true;
		}
	}
	// Parks the iterator at the end, so further calls return false without walking the cells
	// again.
	pIter->uiIndex = t->uiMaxSize;
	return false;
}

void stashForEachElement(StashTable pTable, StashElementProcessor fn)
{
	if (!pTable)
		return;
	for (uint32_t i = 0; i < pTable->uiMaxSize; i++) {
		StashElementImp *c = &pTable->pCells[i];
		// fn is reached only for stored entries, and a false from it ends the whole walk. Count
		// and array are read anew for each cell, but a rebuild caused by fn would still reorder
		// the entries under the loop.
		if (c->pKey && c->pValue != STASH_REMOVED_VALUE && !fn(c))
			return;
	}
}

void stashForEachElementEx(StashTable pTable, StashElementProcessorEx fn, void *pUserData)
{
	if (!pTable)
		return;
	for (uint32_t i = 0; i < pTable->uiMaxSize; i++) {
		StashElementImp *c = &pTable->pCells[i];
		if (c->pKey && c->pValue != STASH_REMOVED_VALUE && !fn(pUserData, c))
			return;
	}
}

// ---------------------------------------------------------------------------
// Clearing and destroying
// ---------------------------------------------------------------------------

void stashTableClear(StashTable pTable)
{
	if (!pTable)
		return;
	HK_CHECK(!pTable->bReadOnly, "!pTable->bReadOnly", NULL);
	// Must precede the memset, which wipes the only pointers to the duplicates.
	stashFreeReleaseOnRemoveKeys(pTable);
	// Zeroing empties the removed cells too, so the walks are short again. The cell count is kept:
	// a table that once grew large stays large.
	memset(pTable->pCells, 0, (size_t)pTable->uiMaxSize * sizeof(StashElementImp));
	pTable->uiSize = 0;
	pTable->uiValidValues = 0;
	// Cleared after the cells, so no cell points at a string that is gone.
	if (pTable->pStringTable)
		strTableClear(pTable->pStringTable);
}

// The destructor and struct passes: their checks (check: the pass's own
// argument check, already made), then for every valid entry in cell order
// keyDstr(key) when given and value(entry). The keys of a release-on-remove
// table are freed by the clear or destroy that follows; a key destructor
// there would free them twice, so it is not called.
template <typename ValueFn>
static void stashEntryPass(StashTable t, StashKeyDestructor keyDstr, ValueFn value)
{
	HK_CHECK(!t->bReadOnly, "!pTable->bReadOnly", NULL);
	if (t->bDeepCopyKeys_ReleaseOnRemove && keyDstr) {
		HK_CHECK(!keyDstr, "!keyDstr", "Can't have a keyDstr for a DeepCopyKeys_ReleaseOnRemove table");
		keyDstr = NULL;
	}
	// The cells are not changed, so they still hold the keys and values just destroyed. The caller
	// must clear or destroy the table next, and no lookup may run in between.
	for (uint32_t i = 0; i < t->uiMaxSize; i++) {
		StashElementImp *c = &t->pCells[i];
		if (!c->pKey || c->pValue == STASH_REMOVED_VALUE)
			continue;
		// Key first, then value. A value destructor that reads the key's memory would find it
		// already released.
		if (keyDstr)
			keyDstr(c->pKey);
		value(c->pValue);
	}
}

static void stashDestructorPass(StashTable t, StashKeyDestructor keyDstr, StashValueDestructor valDstr)
{
	HK_CHECK(keyDstr || valDstr, "keyDstr || valDstr", NULL);
	// A null valDstr is tested for each entry, so a pass with a key destructor alone is possible.
	stashEntryPass(t, keyDstr, [valDstr](void *v) {
		if (valDstr)
			valDstr(v);
	});
}

// The clearing forms' check of a key destructor on a release-on-remove table.
static void stashCheckClearKeyDstr(StashTable t, StashKeyDestructor keyDstr)
{
	// Only reports. Dropping the destructor is left to stashEntryPass, so the keys are still freed
	// just once.
	if (t->bDeepCopyKeys_ReleaseOnRemove && keyDstr)
		HK_CHECK(!keyDstr, "!keyDstr", "Can't pass in a keyDstr to a bDeepCopyKeys_ReleaseOnRemove table");
}

void stashTableClearEx(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructor valDstr)
{
	if (!pTable)
		return;
	stashCheckClearKeyDstr(pTable, keyDstr);
	// The destructors must run while the cells still name the entries; the clear then forgets
	// them.
	stashDestructorPass(pTable, keyDstr, valDstr);
	stashTableClear(pTable);
}

void stashTableDestroyEx(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructor valDstr)
{
	HK_CHECK(keyDstr || valDstr, "keyDstr || valDstr", NULL);
	if (!pTable)
		return;
	// After this pass the destroy reads only its own duplicates and the string table, not keys the
	// destructor has released.
	stashDestructorPass(pTable, keyDstr, valDstr);
	stashTableDestroy(pTable);
}

static void stashDataPass(StashTable t, StashKeyDestructor keyDstr, StashValueDestructorWithData valDstr, void *pUserData)
{
	stashEntryPass(t, keyDstr, [valDstr, pUserData](void *v) {
		if (valDstr)
			valDstr(v, pUserData);
	});
}

void stashTableClearExWithData(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructorWithData valDstr,
	void *pUserData)
{
	if (!pTable)
		return;
	stashCheckClearKeyDstr(pTable, keyDstr);
	stashDataPass(pTable, keyDstr, valDstr, pUserData);
	stashTableClear(pTable);
}

void stashTableDestroyExWithData(StashTable pTable, StashKeyDestructor keyDstr, StashValueDestructorWithData valDstr,
	void *pUserData)
{
	if (!pTable)
		return;
	stashDataPass(pTable, keyDstr, valDstr, pUserData);
	stashTableDestroy(pTable);
}

// ---------------------------------------------------------------------------
// Copies and set operations
// ---------------------------------------------------------------------------

size_t stashGetHeaderSize(void)
{
	return sizeof(StashTableImp);
}

size_t stashGetCopySize(cStashTable pTable)
{
	// Record, cells and strings, in the order in which stashTableCopyToAllocatedSpace lays them
	// out. Any change of that layout must be made in both places.
	size_t n = sizeof(StashTableImp) + sizeof(StashElementImp) * (size_t)pTable->uiMaxSize;
	if (pTable->pStringTable)
		n += strTableGetCopySize(pTable->pStringTable);
	return n;
}

StashTable stashTableCopyToAllocatedSpace(cStashTable pTable, void *pAllocatedSpace, size_t uiTotalSize)
{
	// Clears the whole space before the size is tested, so uiTotalSize must not exceed what
	// pAllocatedSpace really has.
	memset(pAllocatedSpace, 0, uiTotalSize);
	HK_CHECK(!pTable->bDeepCopyKeys_ReleaseOnRemove, "!pTable->bDeepCopyKeys_ReleaseOnRemove",
	               "StashTables with ReleaseOnRemove can not be cloned or copied to allocated space. Use DeepCopy_NeverRelease instead");
	size_t uiCells = sizeof(StashElementImp) * (size_t)pTable->uiMaxSize;
	if (uiTotalSize < sizeof(StashTableImp) + uiCells)
		return NULL; // the space cannot hold record and cells
	StashTableImp *copy = (StashTableImp *)pAllocatedSpace;
	*copy = *pTable;
	// The struct copy brought over the source's cell pointer. It must point directly behind the
	// record now, since stashCellsInCallerSpace tells such a table by exactly this address.
	copy->pCells = (StashElementImp *)(copy + 1);
	memcpy(copy->pCells, pTable->pCells, uiCells);
	copy->bReadOnly = 0;
	// The copy owns no duplicated keys: it refers to the source's.
	copy->bDeepCopyKeys_ReleaseOnRemove = 0;
	// Also copied from the source and must not stay: two tables would own one string table. If the
	// strings do not fit, the copy is returned with none and its keys still refer to the source's
	// texts.
	copy->pStringTable = NULL;
	if (pTable->pStringTable) {
		char *pStrings = (char *)pAllocatedSpace + sizeof(StashTableImp) + uiCells;
		size_t uiStrings = strTableGetCopySize(pTable->pStringTable);
		if (pStrings + uiStrings > (char *)pAllocatedSpace + uiTotalSize)
			return copy;
		copy->pStringTable = strTableCopyToAllocatedSpace(pTable->pStringTable, pStrings, uiStrings);
		// Points each stored string key at the copy's own string table. The entries can stay in
		// their cells, because the home of a string depends on its text and not on its address.
		for (uint32_t i = 0; i < copy->uiMaxSize; i++) {
			StashElementImp *c = &copy->pCells[i];
			if (!c->pKey || c->pValue == STASH_REMOVED_VALUE)
				continue;
			char *newString = (char *)strTableAddString(copy->pStringTable, (const char *)c->pKey);
			// Confirms that the string came from the copied block and was not allocated elsewhere,
			// which would tie the copy to memory outside its space.
			HK_CHECK(newString >= (char *)pAllocatedSpace && (newString < ((char *)pAllocatedSpace + uiTotalSize)),
			            "newString >= (char*)pAllocatedSpace && (newString < ((char*)pAllocatedSpace + uiTotalSize))", NULL);
			c->pKey = newString;
		}
		// The lookup cache may name a source string; it must name the copy's.
		if (copy->pLastKey && copy->uiLastIndex < copy->uiMaxSize)
			copy->pLastKey = copy->pCells[copy->uiLastIndex].pKey;
	}
	return copy;
}

StashTable stashTableClone(cStashTable pTable, StashAllocator allocator, void *pUserData)
{
	// With an allocator the clone is one block with the same cells, removed ones included. Without
	// one it is a new heap table filled by ordinary adds, so removed cells are dropped and a
	// key-copying table gets its own copies. In both cases the values are copied as words, not
	// what they point to.
	if (allocator) {
		size_t n = stashGetCopySize(pTable);
		void *space = allocator(pUserData, n);
		StashTable copy = stashTableCopyToAllocatedSpace(pTable, space, n);
		if (copy) {
			// The block belongs to whoever supplied the allocator, so growing and destroying the
			// clone are reported.
			copy->bCantResize = 1;
			copy->bCantDestroy = 1;
		}
		return copy;
	}
	StashTable copy = stashTableCreateEx_dbg(pTable->uiValidValues, stashTableGetMode(pTable), pTable->eKeyType,
	                                         pTable->uiKeyLength, pTable->creatorFile, pTable->creatorLine);
	if (pTable->eKeyType == StashKeyTypeExternalFunctions) {
		// Must come before the merge, whose first add already hashes and compares through these
		// callbacks.
		copy->hashFunc = pTable->hashFunc;
		copy->compFunc = pTable->compFunc;
	}
	stashTableMerge(copy, pTable);
	return copy;
}

static void stashMergeCommon(StashTable pDestinationTable, cStashTable pSource, bool bCheckCollision)
{
	if (!pSource)
		return;
	StashKeyType keyType = pSource->eKeyType;
	if (!HK_CHECK(keyType == pDestinationTable->eKeyType, "keyType == pDestinationTable->eKeyType", NULL))
		return; // keys of one kind cannot be read as the other
	StashTableIterator it;
	StashElement e;
	// The cast only satisfies the iterator's type; the loop moves the iterator and does not change
	// the source. A source marked read-only is reported by the iterator's check.
	stashGetIterator((StashTable)pSource, &it);
	while (stashGetNextElement(&it, &e)) {
		bool bNoCollision;
		// Values travel as raw words through the pointer adds, integers and floats included, so
		// the destination's bPointerValues is not cleared here. An existing entry of the
		// destination keeps its value.
		switch (keyType) {
		case StashKeyTypeInts:
			bNoCollision = stashIntAddPointer(pDestinationTable, stashElementGetIntKey(e), e->pValue, false);
			break;
		case StashKeyTypeAddress:
			bNoCollision = stashAddressAddPointer(pDestinationTable, e->pKey, e->pValue, false);
			break;
		case StashKeyTypeStrings:
		case StashKeyTypeFixedSize:
		case StashKeyTypeExternalFunctions:
			bNoCollision = stashAddPointer(pDestinationTable, e->pKey, e->pValue, false);
			break;
		default:
			STASH_BAD_KEY_TYPE();
		}
		// The two public merges differ only here: one reports a key that could not be added, the
		// other accepts it silently.
		if (bCheckCollision)
			HK_CHECK(bNoCollision, "bNoCollision", NULL);
	}
}

void stashTableMerge(StashTable pDestinationTable, cStashTable pSourceTable)
{
	stashMergeCommon(pDestinationTable, pSourceTable, true);
}

void stashTableMergeKeepExisting(StashTable pDestinationTable, cStashTable pSourceTable)
{
	stashMergeCommon(pDestinationTable, pSourceTable, false);
}

StashTable stashTableIntersect_dbg(StashTable tableOne, StashTable tableTwo, const char *pcFile, int iLine)
{
	if (!tableOne || !tableTwo)
		return NULL;
	uint32_t n1 = stashGetCount(tableOne), n2 = stashGetCount(tableTwo);
	// Differing modes are only reported, and the result takes the mode of tableOne. Differing key
	// kinds end the call, as the keys of one table could not be looked up in the other.
	HK_CHECK(stashTableGetMode((cStashTable)tableOne) == stashTableGetMode((cStashTable)tableTwo),
	            "stashTableGetMode((cStashTable)tableOne) == stashTableGetMode((cStashTable)tableTwo)", NULL);
	if (!HK_CHECK(tableOne->eKeyType == tableTwo->eKeyType, "tableOne->eKeyType == tableTwo->eKeyType", NULL))
		return NULL;
	// The smaller count bounds the number of common keys, which makes it a fitting first size.
	StashTable result = stashTableCreateEx_dbg(n1 < n2 ? n1 : n2, stashTableGetMode(tableOne), tableOne->eKeyType,
	                                           tableOne->uiKeyLength, pcFile, iLine);
	if (tableOne->eKeyType == StashKeyTypeExternalFunctions) {
		result->hashFunc = tableOne->hashFunc;
		result->compFunc = tableOne->compFunc;
	}
	StashTableIterator it;
	StashElement e;
	stashGetIterator(tableOne, &it);
	while (stashGetNextElement(&it, &e)) {
		switch (tableOne->eKeyType) {
		case StashKeyTypeInts:
			// Only presence in tableTwo matters, so no output is asked for. Keys and values of the
			// result come from tableOne.
			if (stashIntFindPointer(tableTwo, stashElementGetIntKey(e), NULL))
				stashIntAddPointer(result, stashElementGetIntKey(e), e->pValue, false);
			break;
		case StashKeyTypeAddress:
			if (stashAddressFindPointer(tableTwo, e->pKey, NULL))
				stashAddressAddPointer(result, e->pKey, e->pValue, false);
			break;
		default:
			if (stashFindPointer(tableTwo, e->pKey, NULL))
				stashAddPointer(result, e->pKey, e->pValue, false);
			break;
		}
	}
	// An empty intersection gives NULL, not an empty table, so callers must be ready for NULL even
	// with two valid tables. Otherwise the result is theirs to destroy.
	if (!result->uiValidValues) {
		stashTableDestroy(result);
		return NULL;
	}
	return result;
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

bool stashTableValidateValid(cStashTable pTable)
{
	if (!pTable)
		return true;
	PERFINFO_AUTO_START("stashTableValidateValid");
	// Recounts the stored cells and compares them with uiValidValues. uiSize and the placement of
	// the keys are not examined.
	uint32_t n = 0;
	for (uint32_t i = 0; i < pTable->uiMaxSize; i++)
		if (pTable->pCells[i].pKey && pTable->pCells[i].pValue != STASH_REMOVED_VALUE)
			n++;
	PERFINFO_AUTO_STOP();
	return n == pTable->uiValidValues;
}

bool stashTableVerifyStringKeys(StashTable pTable)
{
	if (!HK_CHECK(pTable->eKeyType == StashKeyTypeStrings, "pTable->eKeyType == StashKeyTypeStrings", NULL))
		return false;
	bool bOk = true;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(pTable, &it);
	while (stashGetNextElement(&it, &e)) {
		int i = (int)(e - pTable->pCells);
		// A text altered after its insertion hashes to another home. The lookup then usually
		// fails, or finds another cell that holds the new text: if the key in cell 9 was changed
		// to the text in cell 3, j is 3 while i is 9. All entries are checked, so one run reports
		// every such key it meets.
		uint32_t j = stashFindIndex(pTable, e->pKey);
		if (j == kNoIndex) {
			printfDebugOrConsole("String in stash table has been changed to \"%s\", which was not found in the stash table!", (const char *)e->pKey);
			bOk = false;
		} else if ((int)j != i) {
			printfDebugOrConsole("String in stash table has been changed to \"%s\", which is at both index %d and %d!", (const char *)e->pKey, i, (int)j);
			bOk = false;
		}
	}
	return bOk;
}

size_t stashGetMemoryUsage(cStashTable pTable)
{
	// Duplicated keys are separate blocks whose sizes the table does not record, so the sum below
	// would leave them out.
	HK_CHECK(!(pTable->bDeepCopyKeys_ReleaseOnRemove), "!(pTable->bDeepCopyKeys_ReleaseOnRemove)",
	               "stashGetMemoryUsage unsupported for DeepCopyKeys_ReleaseOnRemove tables");
	size_t n = sizeof(StashTableImp) + sizeof(StashElementImp) * (size_t)pTable->uiMaxSize;
	if (pTable->pStringTable)
		n += strTableGetMemoryUsage(pTable->pStringTable);
	return n;
}

static struct FileWrapper *stashNoDumpOpen(const char *, const char *, const char *, int)
{
	return NULL;
}
static int stashNoDumpPrint(struct FileWrapper *, const char *, va_list)
{
	return -1;
}
static int stashNoDumpPut(int, struct FileWrapper *)
{
	return -1;
}
static int stashNoDumpClose(struct FileWrapper *)
{
	return -1;
}
static const StashDumpFileCalls kNoDumpFile = {stashNoDumpOpen, stashNoDumpPrint, stashNoDumpPut, stashNoDumpClose};
// One set of calls for the whole process, used without a lock. Install it before any thread writes
// a dump.
static StashDumpFileCalls sDumpFile = kNoDumpFile;

void stashTableSetDumpFileCalls(const StashDumpFileCalls *calls)
{
	// The struct is copied, so the caller's need not outlive the call. Null restores the defaults;
	// otherwise all four members must be set, since they are called without a test.
	sDumpFile = calls ? *calls : kNoDumpFile;
}

static void stashDumpPrintf(struct FileWrapper *f, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	// printFile takes the va_list itself, which is why this wrapper exists: the callers below can
	// pass their arguments directly.
	sDumpFile.printFile(f, format, ap);
	va_end(ap);
}

static void stashWriteQuoted(struct FileWrapper *f, const char *s)
{
	if (!s) {
		// Written without quotes, so a null pointer can be told from the text "(null)".
		stashDumpPrintf(f, "(null)");
		return;
	}
	sDumpFile.putChar('"', f);
	for (; *s; s++) {
		// A quote inside a quoted field is written twice, as CSV readers expect: a"b becomes
		// "a""b". Commas and line breaks need no treatment within the quotes.
		if (*s == '"')
			sDumpFile.putChar('"', f);
		sDumpFile.putChar(*s, f);
	}
	sDumpFile.putChar('"', f);
}

void stashTableWriteCSV(cStashTable pTable, const char *pcFileName, bool bValidOnly, bool bValuesAreStrings)
{
	if (!pTable)
		return;
	bool bKeyText = pTable->eKeyType == StashKeyTypeStrings;
	struct FileWrapper *f = sDumpFile.openFile(pcFileName, "wt", __FILE__, __LINE__);
	if (!f) {
		printfDebugOrConsole("Can't open \"%s\" for writing", pcFileName);
		return;
	}
	// The optional columns depend on the same two conditions as the row code below. They must stay
	// in step, or the headings no longer fit the fields.
	stashDumpPrintf(f, "\"Index\",\"Key Pointer\"%s,\"Value Pointer\"%s\n", bKeyText ? ",\"Key String\"" : "",
	          bValuesAreStrings ? ",\"Key Value\"" : "");
	for (uint32_t i = 0; i < pTable->uiMaxSize; i++) {
		const StashElementImp *c = &pTable->pCells[i];
		bool bValid = c->pKey && c->pValue != STASH_REMOVED_VALUE;
		if (bValidOnly && !bValid)
			continue;
		stashDumpPrintf(f, "\"%u\",\"%p\"", i, c->pKey);
		if (bKeyText) {
			sDumpFile.putChar(',', f);
			// The text is read only for a stored entry: an empty cell has no key and a removed one
			// may hold the address of a freed text. Such cells get an empty field, so every row
			// has the same number of columns.
			if (bValid)
				stashWriteQuoted(f, (const char *)c->pKey);
			else
				stashDumpPrintf(f, "\"\"");
		}
		// The raw word is printed for every cell shown, so with bValidOnly off the removed mark
		// can be seen in this column.
		stashDumpPrintf(f, ",\"%p\"", c->pValue);
		if (bValuesAreStrings) {
			sDumpFile.putChar(',', f);
			// bValuesAreStrings is the caller's promise that each stored value is null or a
			// terminated text. The table cannot verify it, and an integer value would be read as
			// an address.
			if (bValid)
				stashWriteQuoted(f, (const char *)c->pValue);
			else
				stashDumpPrintf(f, "\"\"");
		}
		stashDumpPrintf(f, "\n");
	}
	sDumpFile.closeFile(f);
}

void stashTablePrintTrackingInfo(void)
{
	printf_timed("ERROR: Please #define STASH_TABLE_TRACK in stashtable for stash table tracking information!\n");
}
