// StashTable probes: the key hashes, the text compare, the lookup cache and
// the cell walks shared by the inline finds of stashtable.h and by the
// table's own insert, remove and resize. Internal: include stashtable.h.
//
// A walk starts at the home cell and visits cells in order, wrapping at the
// end of the table, until the key (valid cell) or an empty cell; removed
// cells are skipped and never compared. With SSE2 the cells are looked at
// in windows of 8 from the current cell on (four 16-byte loads, issued
// together) while a window stays inside the table; single cells otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hashfunctions.h"
#include "intrinsics.h"

// STASH_NO_SSE2 builds the plain walks only.
#if !defined(STASH_NO_SSE2) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define STASH_HAVE_SSE2 1
#else
#define STASH_HAVE_SSE2 0
#endif

// The walks must inline into the caller's loop.
#if defined(_MSC_VER)
#define STASH_FORCEINLINE __forceinline
#else
#define STASH_FORCEINLINE inline __attribute__((always_inline))
#endif

#define STASH_NO_INDEX 0xFFFFFFFFu
#define STASH_INT_H0 0xDEADBEEFu            // integer keys: fixed starting state
#define STASH_ADDRESS_H0 (0xFACEFACEu ^ 4u) // address keys: seed XOR length

// ---- text compare -------------------------------------------------------------

// ASCII A-Z to a-z in each byte of a word.
static inline uint32_t stashLowerWord(uint32_t w)
{
	uint32_t low7 = w & 0x7F7F7F7Fu;
	uint32_t geA = low7 + 0x3F3F3F3Fu; // bit 7 set from 'A' (0x41) up
	uint32_t gtZ = low7 + 0x25252525u; // bit 7 set above 'Z' (0x5A)
	uint32_t upper = (geA ^ gtZ) & ~w & 0x80808080u;
	return w | (upper >> 2);
}

// Equal texts (ASCII letters folded unless bCaseSensitive). Compares a word
// at a time while neither word crosses a page, so no read can fault.
static inline bool stashStrEqual(const char *a, const char *b, bool bCaseSensitive)
{
	if (a == b)
		return true;
	for (;;) {
		// Neither word crosses a page (a carry into bit 12 flips it).
		if (!((((uintptr_t)a ^ ((uintptr_t)a + 3)) | ((uintptr_t)b ^ ((uintptr_t)b + 3))) & 4096)) {
			uint32_t wa, wb;
			memcpy(&wa, a, 4);
			memcpy(&wb, b, 4);
			if (wa != wb && !bCaseSensitive) {
				wa = stashLowerWord(wa);
				wb = stashLowerWord(wb);
			}
			uint32_t z = (wa - 0x01010101u) & ~wa & 0x80808080u;
			if (wa == wb) {
				if (z)
					return true; // equal through the terminator
				a += 4;
				b += 4;
				continue;
			}
			// The words differ: the texts are equal only when both end before
			// the first differing byte. The lowest flagged zero byte is exact.
			return z && hkCtzNonZero32(z) < hkCtzNonZero32(wa ^ wb);
		}
		// Byte by byte up to the next difference or terminator within 4 bytes.
		for (int n = 0; n < 4; n++, a++, b++) {
			unsigned ca = (unsigned char)*a, cb = (unsigned char)*b;
			if (ca != cb) {
				if (bCaseSensitive)
					return false;
				if (ca - 'A' < 26u)
					ca += 32;
				if (cb - 'A' < 26u)
					cb += 32;
				if (ca != cb)
					return false;
			}
			if (!ca)
				return true;
		}
	}
}

// stashStrEqual for a b whose length is known (strlen(b) == uiLengthB):
// with SSE2, 16 bytes at a time through b's terminator, while neither load
// crosses a page. A shorter a differs from b at its terminator, so no load
// starts past the block that holds it.
static inline bool stashStrEqualLength(const char *a, const char *b, uint32_t uiLengthB, bool bCaseSensitive)
{
#if STASH_HAVE_SSE2
	if (a == b)
		return true;
	const uint32_t n = uiLengthB + 1;
	for (uint32_t off = 0; off < n; off += 16) {
		const uintptr_t pa = (uintptr_t)(a + off), pb = (uintptr_t)(b + off);
		if (HK_UNLIKELY(((pa ^ (pa + 15)) | (pb ^ (pb + 15))) & 4096))
			return stashStrEqual(a + off, b + off, bCaseSensitive);
		__m128i va = _mm_loadu_si128((const __m128i *)pa);
		__m128i vb = _mm_loadu_si128((const __m128i *)pb);
		uint32_t diff = ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) & 0xFFFFu;
		if (diff && !bCaseSensitive) {
			// A-Z lands on 0x80..0x99 (the lowest signed bytes) after + 0x3F.
			const __m128i shift = _mm_set1_epi8(0x3F), top = _mm_set1_epi8((char)0x9A), bit = _mm_set1_epi8(0x20);
			va = _mm_or_si128(va, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(va, shift), top), bit));
			vb = _mm_or_si128(vb, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(vb, shift), top), bit));
			diff = ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) & 0xFFFFu;
		}
		if (n - off < 16)
			diff &= (1u << (n - off)) - 1;
		if (diff)
			return false;
	}
	return true;
#else
	(void)uiLengthB;
	return stashStrEqual(a, b, bCaseSensitive);
#endif
}

// ---- home cell and lookup cache -------------------------------------------------

static STASH_FORCEINLINE uint32_t stashHome(uint32_t hash, uint32_t mask, uint32_t scale)
{
	return ((hash & mask) * scale) >> 6;
}

// The cached cell, when it holds pKey with a valid value.
static STASH_FORCEINLINE bool stashCacheHit(cStashTable t, const void *pKey, uint32_t *pIndex)
{
	uint32_t i = t->uiLastIndex;
	if (t->pLastKey == pKey && i < t->uiMaxSize && t->pCells[i].pKey == pKey && t->pCells[i].pValue != STASH_REMOVED_VALUE) {
		*pIndex = i;
		return true;
	}
	return false;
}

// Records cell i (unless suppressed); the words are written only when they
// change, so repeated hits leave the record's line clean.
static STASH_FORCEINLINE void stashCacheRecord(cStashTable t, uint32_t i)
{
	if (!t->bCantDestroy && !t->bNoLookupCache) {
		StashTableImp *w = (StashTableImp *)t; // the cache is mutable state
		const void *k = t->pCells[i].pKey;
		if (w->pLastKey != k || w->uiLastIndex != i) {
			w->uiLastIndex = i;
			w->pLastKey = (void *)k;
		}
	}
}

// ---- walks ------------------------------------------------------------------------

// Where a walk ended: the cell holding the key (bFound), else the empty cell
// that ended it, or STASH_NO_INDEX when every cell was visited (a full
// table); iFirstRemoved: the first removed cell met, -1 when none (only
// tracked when asked for).
typedef struct StashWalk {
	uint32_t uiIndex;
	int iFirstRemoved;
	bool bFound;
} StashWalk;

#if STASH_HAVE_SSE2
// A window of 8 cells: bit 2m of each mask stands for cell m.
typedef struct StashWindow {
	uint32_t match;   // key word equals the searched word, value not removed
	uint32_t empty;   // key word 0
	uint32_t removed; // value word is the removed marker
} StashWindow;

static STASH_FORCEINLINE StashWindow stashScanWindow(const StashElementImp *c, __m128i want, bool bMatch)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i v0 = _mm_loadu_si128((const __m128i *)(c + 0));
	const __m128i v1 = _mm_loadu_si128((const __m128i *)(c + 2));
	const __m128i v2 = _mm_loadu_si128((const __m128i *)(c + 4));
	const __m128i v3 = _mm_loadu_si128((const __m128i *)(c + 6));
	// Even bits: key lanes; odd bits: value lanes.
	uint32_t eq = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(
		_mm_packs_epi32(_mm_cmpeq_epi32(v0, want), _mm_cmpeq_epi32(v1, want)),
		_mm_packs_epi32(_mm_cmpeq_epi32(v2, want), _mm_cmpeq_epi32(v3, want))));
	uint32_t nul = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(
		_mm_packs_epi32(_mm_cmpeq_epi32(v0, zero), _mm_cmpeq_epi32(v1, zero)),
		_mm_packs_epi32(_mm_cmpeq_epi32(v2, zero), _mm_cmpeq_epi32(v3, zero))));
	StashWindow r;
	r.removed = (eq >> 1) & 0x5555u;
	r.match = bMatch ? eq & ~r.removed & 0x5555u : 0;
	r.empty = nul & 0x5555u;
	return r;
}
#endif

// Walk for an integer or address key (compares key words only).
template <bool kTrackRemoved>
static STASH_FORCEINLINE bool stashWalkWord(const StashElementImp *cells, uint32_t uiMax, uint32_t i, const void *pKey, StashWalk *w)
{
	// Counts wraps instead of cells: a second wrap means every cell was seen.
	uint32_t wraps = 0;
	w->iFirstRemoved = -1;
#if STASH_HAVE_SSE2
	const __m128i want = _mm_set_epi32((int)0xFFFFFFFEu, (int)(uintptr_t)pKey, (int)0xFFFFFFFEu, (int)(uintptr_t)pKey);
#endif
	for (;;) {
#if STASH_HAVE_SSE2
		if (HK_LIKELY(i + 8 <= uiMax)) {
			StashWindow m = stashScanWindow(cells + i, want, true);
			uint32_t stop = m.match | m.empty;
			if (kTrackRemoved && w->iFirstRemoved < 0) {
				uint32_t rem = stop ? m.removed & ((1u << hkCtzNonZero32(stop)) - 1) : m.removed;
				if (rem)
					w->iFirstRemoved = (int)(i + (hkCtzNonZero32(rem) >> 1));
			}
			if (HK_LIKELY(stop != 0)) {
				uint32_t bit = hkCtzNonZero32(stop);
				w->uiIndex = i + (bit >> 1);
				w->bFound = (m.match >> bit) & 1;
				return w->bFound;
			}
			i += 8;
			if (i == uiMax) {
				i = 0;
				if (++wraps == 2)
					break;
			}
			continue;
		}
#endif
		const StashElementImp *c = &cells[i];
		const void *k = c->pKey;
		if (HK_LIKELY(k == pKey)) {
			if (c->pValue != STASH_REMOVED_VALUE) {
				w->uiIndex = i;
				w->bFound = true;
				return true;
			}
			if (kTrackRemoved && w->iFirstRemoved < 0)
				w->iFirstRemoved = (int)i;
		} else if (!k) {
			w->uiIndex = i;
			w->bFound = false;
			return false;
		} else if (kTrackRemoved && w->iFirstRemoved < 0 && c->pValue == STASH_REMOVED_VALUE) {
			w->iFirstRemoved = (int)i;
		}
		if (HK_UNLIKELY(++i == uiMax)) {
			i = 0;
			if (++wraps == 2)
				break;
		}
	}
	w->uiIndex = STASH_NO_INDEX;
	w->bFound = false;
	return false;
}

#define STASH_NO_LENGTH 0xFFFFFFFFu

// The key compare of a string walk: by 16 bytes when the key's length is
// known (uiKeyLength, else STASH_NO_LENGTH).
static STASH_FORCEINLINE bool stashKeyTextEqual(const char *stored, const char *pKey, uint32_t uiKeyLength, bool bCase)
{
	return uiKeyLength != STASH_NO_LENGTH ? stashStrEqualLength(stored, pKey, uiKeyLength, bCase) : stashStrEqual(stored, pKey, bCase);
}

// Walk for a string key: every valid cell before the first empty one is
// compared by text. When the first text of a line differs, the other
// candidates' texts are fetched together before they are compared.
// uiKeyLength: strlen(pKey) when known, else STASH_NO_LENGTH.
template <bool kTrackRemoved>
static STASH_FORCEINLINE bool stashWalkString(const StashElementImp *cells, uint32_t uiMax, uint32_t i, const char *pKey, bool bCase,
	StashWalk *w, uint32_t uiKeyLength = STASH_NO_LENGTH)
{
	uint32_t left = uiMax;
	w->iFirstRemoved = -1;
#if STASH_HAVE_SSE2
	const __m128i want = _mm_set1_epi32((int)0xFFFFFFFEu);
#endif
	while (left) {
#if STASH_HAVE_SSE2
		if (HK_LIKELY(i + 8 <= uiMax && left >= 8)) {
			StashWindow m = stashScanWindow(cells + i, want, false);
			uint32_t before = m.empty ? (1u << hkCtzNonZero32(m.empty)) - 1 : 0xFFFFu;
			if (kTrackRemoved && w->iFirstRemoved < 0) {
				uint32_t rem = m.removed & before;
				if (rem)
					w->iFirstRemoved = (int)(i + (hkCtzNonZero32(rem) >> 1));
			}
			uint32_t cand = before & ~m.empty & ~m.removed & 0x5555u;
			bool bFetched = false;
			while (cand) {
				uint32_t bit = hkCtzNonZero32(cand);
				if (stashKeyTextEqual((const char *)cells[i + (bit >> 1)].pKey, pKey, uiKeyLength, bCase)) {
					w->uiIndex = i + (bit >> 1);
					w->bFound = true;
					return true;
				}
				cand &= cand - 1;
				if (!bFetched && cand) {
					for (uint32_t c = cand; c; c &= c - 1)
						hkPrefetch(cells[i + (hkCtzNonZero32(c) >> 1)].pKey);
					bFetched = true;
				}
			}
			if (m.empty) {
				w->uiIndex = i + (hkCtzNonZero32(m.empty) >> 1);
				w->bFound = false;
				return false;
			}
			left -= 8;
			i += 8;
			if (i == uiMax)
				i = 0;
			continue;
		}
#endif
		const StashElementImp *c = &cells[i];
		if (!c->pKey) {
			w->uiIndex = i;
			w->bFound = false;
			return false;
		}
		if (c->pValue == STASH_REMOVED_VALUE) {
			if (kTrackRemoved && w->iFirstRemoved < 0)
				w->iFirstRemoved = (int)i;
		} else if (stashKeyTextEqual((const char *)c->pKey, pKey, uiKeyLength, bCase)) {
			w->uiIndex = i;
			w->bFound = true;
			return true;
		}
		left--;
		if (++i == uiMax)
			i = 0;
	}
	w->uiIndex = STASH_NO_INDEX;
	w->bFound = false;
	return false;
}

// Reports the walk that visited every cell of a full table; STASH_NO_INDEX.
uint32_t stashProbeOverrun(cStashTable pTable);

// ---- the probes of the inline finds ---------------------------------------------

// Integer or address key: cell index or STASH_NO_INDEX. The record's fields
// are read once; most hits end at the home cell, read alone first.
static STASH_FORCEINLINE uint32_t stashFindWordIndex(cStashTable t, const void *pKey, uint32_t h0)
{
	uint32_t i;
	if (!pKey)
		return STASH_NO_INDEX;
	if (stashCacheHit(t, pKey, &i))
		return i;
	const StashElementImp *cells = t->pCells;
	const uint32_t uiMax = t->uiMaxSize;
	i = stashHome(murmurHash2Word((uint32_t)(uintptr_t)pKey, h0), t->uiHashMask, t->uiSizeScale);
	const void *k = cells[i].pKey;
	if (k == pKey && cells[i].pValue != STASH_REMOVED_VALUE) {
		stashCacheRecord(t, i);
		return i;
	}
	if (!k)
		return STASH_NO_INDEX;
	if (++i == uiMax)
		i = 0;
	StashWalk w;
	if (stashWalkWord<false>(cells, uiMax, i, pKey, &w)) {
		stashCacheRecord(t, w.uiIndex);
		return w.uiIndex;
	}
	if (w.uiIndex == STASH_NO_INDEX)
		return stashProbeOverrun(t);
	return STASH_NO_INDEX;
}

static STASH_FORCEINLINE uint32_t stashFindStringIndex(cStashTable t, const char *pKey)
{
	uint32_t i;
	if (!pKey)
		return STASH_NO_INDEX;
	if (stashCacheHit(t, pKey, &i))
		return i;
	const bool bCase = t->bCaseSensitive;
	uint32_t uiLength;
	i = stashHome(murmurHash2FoldString(pKey, 0xFACEFACEu, bCase ? 0 : 0x20, &uiLength), t->uiHashMask, t->uiSizeScale);
	StashWalk w;
	if (stashWalkString<false>(t->pCells, t->uiMaxSize, i, pKey, bCase, &w, uiLength)) {
		stashCacheRecord(t, w.uiIndex);
		return w.uiIndex;
	}
	if (w.uiIndex == STASH_NO_INDEX)
		return stashProbeOverrun(t);
	return STASH_NO_INDEX;
}
