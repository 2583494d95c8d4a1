// ESet: pointer set in one block, quadratic probing over 2^k slots.
#include "eset.h"

#include <stddef.h>
#include <string.h>

#include "hashfunctions.h"
#include "memtrack.h"
#include "timing_profiler.h"
#include "superassert.h"

// Keeps a set of pointers in an open-addressed table whose header and slots share one allocation,
// so growth replaces the block and writes its new address through the handle. Adding, finding and
// removing share one probe walk, eSetProbe. A removal leaves a marker that later walks pass over;
// uiSize counts values and markers, uiValidValues only values. eSetRebuild copies the values into
// a block without markers once the used slots pass three quarters or a walk finds no empty slot.
#define ESET_REMOVED ((void *)(uintptr_t)0xFFFFFFFEu)
#define ESET_HEADER_SIZE offsetof(ESetImp, pSlots)
// Three 4-byte counters end at 12 only where pointers need 4-byte alignment; 8-byte pointers would
// move the slots to 16 and stop the build.
static_assert(offsetof(ESetImp, pSlots) == 12, "slots start at byte 12");

static const uint32_t kESetNoIndex = 0xFFFFFFFFu;

#define ESET_VALID(pSet) HK_CHECK((pSet)->uiMaxSize != 0, "pSet->uiMaxSize != 0", "invalid")

static inline uint32_t eSetHome(const ESetImp *s, const void *p)
{
	return murmurHash2Word((uint32_t)(uintptr_t)p, DEFAULT_HASH_SEED ^ 4u) & (s->uiMaxSize - 1);
}

// Found: *pIndex = slot. Not found: *pIndex = the empty slot ending the probe,
// or kESetNoIndex when none was met within uiMaxSize steps;
// *piFirstRemoved = the first removed slot met.
static bool eSetProbe(const ESetImp *s, const void *p, uint32_t *pIndex, int *piFirstRemoved)
{
	if (piFirstRemoved)
		*piFirstRemoved = -1;
	*pIndex = kESetNoIndex;
	if (!p)
		return false;
	uint32_t mask = s->uiMaxSize - 1;
	uint32_t i = eSetHome(s, p);
	// The step grows by squares, so a walk can miss slots: with 8 slots it visits home +0, 1, 5,
	// 6, 6, 7, 3, 4 and never home +2. Hence the limit on steps and the kESetNoIndex result.
	for (uint32_t k = 1; k <= s->uiMaxSize; k++) {
		void *v = s->pSlots[i];
		// An empty slot ends the search: a removal never empties a slot, so the value would have
		// been met earlier.
		if (!v) {
			*pIndex = i;
			return false;
		}
		if (v == p) {
			*pIndex = i;
			return true;
		}
		if (v == ESET_REMOVED && piFirstRemoved && *piFirstRemoved < 0)
			*piFirstRemoved = (int)i;
		i = (i + k * k) & mask;
	}
	return false;
}

static ESetImp *eSetAllocBlock(uint32_t uiMaxSize, const char *pcFile, int iLine)
{
	ESetImp *s = (ESetImp *)memTrackCalloc(1, ESET_HEADER_SIZE + sizeof(void *) * (size_t)uiMaxSize, MEMTRACK_BLOCK_ORDINARY, pcFile, iLine);
	s->uiMaxSize = uiMaxSize;
	return s;
}

void eSetCreate_dbg(ESetHandle handle, uint32_t uiInitialSize, const char *pcFile, int iLine)
{
	if (!HK_CHECK(!(*handle), "!(*handle)", "Tried to create an eSet that is either already created or has a corrupt pointer."))
		return; // keep what the variable holds
	uint32_t n = pow2Ceil(uiInitialSize);
	if (n < 8)
		n = 8;
	*handle = eSetAllocBlock(n, pcFile, iLine);
}

void eSetDestroy(ESetHandle handle)
{
	if (!handle || !*handle)
		return;
	memTrackFree(*handle, MEMTRACK_BLOCK_ORDINARY);
	*handle = NULL;
}

void eSetClear(ESetHandle handle)
{
	if (!handle || !*handle)
		return;
	ESetImp *s = *handle;
	if (!ESET_VALID(s))
		return;
	memset(s->pSlots, 0, sizeof(void *) * (size_t)s->uiMaxSize);
	s->uiSize = 0;
	s->uiValidValues = 0;
}

static bool eSetAddInternal(ESetHandle handle, const void *pValue, const char *pcFile, int iLine, bool bMayRebuild);

// Rebuild into max(old size, 2^ceil(2 x values)) slots (at least uiMinSlots).
static void eSetRebuild(ESetHandle handle, uint32_t uiMinSlots, const char *pcFile, int iLine)
{
	PERFINFO_AUTO_START("eSet table resize");
	ESetImp *pOldSet = *handle;
	if (!HK_CHECK(pOldSet, "pOldSet", NULL)) {
		PERFINFO_AUTO_STOP();
		return;
	}
	// With 8 slots, a seventh used slot triggers a rebuild. Seven values give pow2Ceil(14) = 16
	// slots; three values and four markers give 8, so the size stays and only the markers go.
	uint32_t n = pow2Ceil(2 * pOldSet->uiValidValues);
	if (n < pOldSet->uiMaxSize)
		n = pOldSet->uiMaxSize;
	if (n < uiMinSlots)
		n = uiMinSlots;
	ESetImp *newHandle = eSetAllocBlock(n, pcFile, iLine);
	ESetImp *pSet = newHandle;
	for (uint32_t i = 0; i < pOldSet->uiMaxSize; i++) {
		void *v = pOldSet->pSlots[i];
		if (!v || v == ESET_REMOVED)
			continue;
		// bMayRebuild is false so that the load check can't start a second rebuild inside this
		// one.
		bool bSuccess = eSetAddInternal(&newHandle, v, pcFile, iLine, false);
		HK_CHECK(bSuccess, "bSuccess", NULL);
	}
	HK_CHECK(pSet == ((&newHandle) ? (*&newHandle) : ((void *)0)), "pSet == ((&newHandle)?(*&newHandle):((void *)0))", NULL);
	// An add that reached no empty slot may have swapped the block, so the address is read again
	// from newHandle.
	pSet = newHandle;
	if (!(pSet->uiSize == pSet->uiValidValues && pOldSet->uiValidValues == pSet->uiValidValues)) {
		if (!superassertf("pSet->uiSize == pSet->uiValidValues && pOldSet->uiValidValues == pSet->uiValidValues", "%d != %d != %d (%p)", 0,
		                  __FILE__, __LINE__, pSet->uiSize, pSet->uiValidValues, pOldSet->uiValidValues, (void *)pOldSet))
			superassertDebugBreak();
	}
	memTrackFree(pOldSet, MEMTRACK_BLOCK_ORDINARY);
	*handle = pSet;
	PERFINFO_AUTO_STOP();
}

static bool eSetAddInternal(ESetHandle handle, const void *pValue, const char *pcFile, int iLine, bool bMayRebuild)
{
	bool bCreated = false;
	if (!*handle) {
		eSetCreate_dbg(handle, 0, pcFile, iLine);
		bCreated = true;
	}
	ESetImp *pSet = *handle;
	if (!HK_CHECK(pSet->uiMaxSize != 0, "pSet->uiMaxSize != 0", bCreated ? "created but failed" : "invalid"))
		return false;
	// Null and the marker are slot states, so neither can be a member. A set created just above
	// stays with the caller even when the value is refused.
	bool bNotNull = HK_CHECK(pValue != NULL, "pSearch != ((void*)(intptr_t)0)", NULL);
	bool bNotMarker = HK_CHECK(pValue != ESET_REMOVED, "pSearch != ((void*)(__w64 uintptr_t)0xfffffffeU)", NULL);
	if (!bNotNull || !bNotMarker)
		return false;

	for (;;) {
		pSet = *handle;
		uint32_t idx;
		int iFirstRemoved;
		if (eSetProbe(pSet, pValue, &idx, &iFirstRemoved))
			return false;
		uint32_t target;
		// A reused marker was already counted in uiSize, so only the branch that takes an empty
		// slot raises it.
		if (iFirstRemoved >= 0) {
			target = (uint32_t)iFirstRemoved;
		} else {
			int64_t uiStorageIndex = idx == kESetNoIndex ? -1 : (int64_t)idx;
			if (!HK_CHECK(uiStorageIndex >= 0 && uiStorageIndex < pSet->uiMaxSize, "uiStorageIndex >= 0 && uiStorageIndex < pSet->uiMaxSize", "invalid")) {
				// No reachable empty slot: grow and place it there instead.
				eSetRebuild(handle, pSet->uiMaxSize * 2, pcFile, iLine);
				continue;
			}
			target = idx;
			pSet->uiSize++;
		}
		pSet->uiValidValues++;
		pSet->pSlots[target] = (void *)pValue;
		if (bMayRebuild && pSet->uiSize > pSet->uiMaxSize / 4 + pSet->uiMaxSize / 2)
			eSetRebuild(handle, 0, pcFile, iLine);
		return true;
	}
}

bool eSetAdd_dbg(ESetHandle handle, const void *pValue, const char *pcFile, int iLine)
{
	return eSetAddInternal(handle, pValue, pcFile, iLine, true);
}

bool eSetRemove(ESetHandle handle, const void *pValue)
{
	if (!handle || !*handle)
		return false;
	ESetImp *s = *handle;
	if (!ESET_VALID(s))
		return false;
	uint32_t idx;
	if (!eSetProbe(s, pValue, &idx, NULL))
		return false;
	// Writing null here would cut the walk and hide values stored beyond this slot. uiSize stays,
	// as the marker still uses the slot.
	s->pSlots[idx] = ESET_REMOVED;
	s->uiValidValues--;
	return true;
}

bool eSetFind(ESetHandle handle, const void *pValue)
{
	if (!handle || !*handle)
		return false;
	ESetImp *s = *handle;
	if (!ESET_VALID(s))
		return false;
	uint32_t idx;
	return eSetProbe(s, pValue, &idx, NULL);
}

uint32_t eSetGetCount(ESetHandle handle)
{
	return handle && *handle ? (*handle)->uiValidValues : 0;
}

uint32_t eSetGetMaxSize(ESetHandle handle)
{
	return handle && *handle ? (*handle)->uiMaxSize : 0;
}

// To list the set, walk the indices from 0 to eSetGetMaxSize - 1 and skip nulls. A removal moves
// nothing, but an add may rebuild and move the values.
void *eSetGetValueAtIndex(ESetHandle handle, uint32_t uiIndex)
{
	if (!handle || !*handle)
		return NULL;
	ESetImp *s = *handle;
	if (uiIndex >= s->uiMaxSize)
		return NULL;
	void *v = s->pSlots[uiIndex];
	return v == ESET_REMOVED ? NULL : v;
}
