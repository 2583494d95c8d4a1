// Non-cryptographic hash functions over byte strings: Jenkins' lookup2
// (burtlehash family) and lookup3, MurmurHash2 and Hsieh's SuperFastHash,
// with case-insensitive twins that OR 0x20 into every byte before hashing.
// All results are unsigned 32-bit; words are read little-endian from any
// alignment.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "intrinsics.h"

// The library's standard seed.
#define DEFAULT_HASH_SEED 0xFACEFACEu

// lookup2 hash, bytes read one at a time.
uint32_t burtlehash(const void *pData, uint32_t uiLength, uint32_t uiSeed);
// lookup2 hash2 over 32-bit words; uiNumWords counts words.
uint32_t burtlehash2(const uint32_t *pWords, uint32_t uiNumWords, uint32_t uiSeed);
// lookup2 hash reading whole little-endian words; equals burtlehash.
uint32_t burtlehash3(const void *pData, uint32_t uiLength, uint32_t uiSeed);
uint32_t burtlehash3CaseInsensitive(const void *pData, uint32_t uiLength, uint32_t uiSeed);

// burtlehash3 (caseSensitive) or burtlehash3CaseInsensitive over the string
// without its NUL, seed DEFAULT_HASH_SEED.
uint32_t hashString(const char *pcString, bool bCaseSensitive);
uint32_t hashStringInsensitive(const char *pcString);
// Same as burtlehash3.
uint32_t hashCalc(const void *pData, uint32_t uiLength, uint32_t uiSeed);

// lookup3, unchanged (initial value 0xDEADBEEF).
uint32_t hashword(const uint32_t *k, size_t length, uint32_t initval);
void hashword2(const uint32_t *k, size_t length, uint32_t *pc, uint32_t *pb);
uint32_t hashlittle(const void *key, size_t length, uint32_t initval);
void hashlittle2(const void *key, size_t length, uint32_t *pc, uint32_t *pb);
uint32_t hashbig(const void *key, size_t length, uint32_t initval);

// MurmurHash2, inline for the hash tables' hot paths: the multiplier, the
// mixer every 4-byte block goes through, the final avalanche, the one loop
// over bytes (every key byte ORed with fold: 0, or 0x20 for the
// case-insensitive form) and its one-word form.
#define MURMUR2_M 0x5BD1E995u

static inline uint32_t murmurHash2ReadLE32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static inline uint32_t murmurHash2MixWord(uint32_t k)
{
	k *= MURMUR2_M;
	k ^= k >> 24;
	k *= MURMUR2_M;
	return k;
}

static inline uint32_t murmurHash2Finish(uint32_t h)
{
	h ^= h >> 13;
	h *= MURMUR2_M;
	h ^= h >> 15;
	return h;
}

static inline uint32_t murmurHash2Fold(const void *pData, uint32_t uiLength, uint32_t uiSeed, uint32_t fold)
{
	const uint8_t *data = (const uint8_t *)pData;
	uint32_t len = uiLength;
	uint32_t h = uiSeed ^ uiLength;
	const uint32_t fold32 = fold * 0x01010101u;
	for (; len >= 4; len -= 4, data += 4)
		h = (h * MURMUR2_M) ^ murmurHash2MixWord(murmurHash2ReadLE32(data) | fold32);
	switch (len) {
	case 3: h ^= (uint32_t)(data[2] | fold) << 16; [[fallthrough]];
	case 2: h ^= (uint32_t)(data[1] | fold) << 8; [[fallthrough]];
	case 1: h ^= (uint32_t)(data[0] | fold); h *= MURMUR2_M; break;
	default: break;
	}
	return murmurHash2Finish(h);
}

// One 4-byte key through MurmurHash2 from the starting state h0 (seed XOR
// 4 for the standard form); a constant h0 folds its multiply away.
static inline uint32_t murmurHash2Word(uint32_t key, uint32_t h0)
{
	return murmurHash2Finish((h0 * MURMUR2_M) ^ murmurHash2MixWord(key));
}

// Length of a NUL-terminated text, reading aligned words (an aligned word
// never crosses a page, so no read can fault).
static inline uint32_t murmurHash2StrLen(const char *s)
{
	const char *p = s;
	while ((uintptr_t)p & 3) {
		if (!*p)
			return (uint32_t)(p - s);
		p++;
	}
	for (;;) {
		uint32_t w;
		memcpy(&w, p, 4);
		uint32_t z = (w - 0x01010101u) & ~w & 0x80808080u;
		if (z)
			return (uint32_t)(p - s) + (hkCtzNonZero32(z) >> 3);
		p += 4;
	}
}

// MurmurHash2 of a NUL-terminated text without its NUL; *puiLength (when
// given) receives the length, so callers need no strlen of their own.
static inline uint32_t murmurHash2FoldString(const char *s, uint32_t uiSeed, uint32_t fold, uint32_t *puiLength)
{
	uint32_t len = murmurHash2StrLen(s);
	if (puiLength)
		*puiLength = len;
	return murmurHash2Fold(s, len, uiSeed, fold);
}

// The same for a text whose length is likely known (a stored size): when
// s[0..hint) holds no NUL and s[hint] is one, the length check rides along
// the hash's one pass; else the text is measured first. The caller makes
// hint + 1 bytes readable.
static inline uint32_t murmurHash2FoldStringHinted(const char *s, uint32_t uiHint, uint32_t uiSeed, uint32_t fold, uint32_t *puiLength)
{
	const uint8_t *data = (const uint8_t *)s;
	uint32_t len = uiHint;
	uint32_t h = uiSeed ^ uiHint;
	const uint32_t fold32 = fold * 0x01010101u;
	uint32_t zero = 0;
	for (; len >= 4; len -= 4, data += 4) {
		uint32_t w = murmurHash2ReadLE32(data);
		zero |= (w - 0x01010101u) & ~w & 0x80808080u;
		h = (h * MURMUR2_M) ^ murmurHash2MixWord(w | fold32);
	}
	switch (len) {
	case 3: zero |= !data[2]; h ^= (uint32_t)(data[2] | fold) << 16; [[fallthrough]];
	case 2: zero |= !data[1]; h ^= (uint32_t)(data[1] | fold) << 8; [[fallthrough]];
	case 1: zero |= !data[0]; h ^= (uint32_t)(data[0] | fold); h *= MURMUR2_M; break;
	default: break;
	}
	if (HK_UNLIKELY(zero || data[len]))
		return murmurHash2FoldString(s, uiSeed, fold, puiLength);
	if (puiLength)
		*puiLength = uiHint;
	return murmurHash2Finish(h);
}

uint32_t MurmurHash2(const void *pData, uint32_t uiLength, uint32_t uiSeed);
uint32_t MurmurHash2CaseInsensitive(const void *pData, uint32_t uiLength, uint32_t uiSeed);

// SuperFastHash with unsigned tail bytes; 0 for null data or length 0.
uint32_t HsiehHash(const void *pData, uint32_t uiLength);
uint32_t HsiehHashCaseInsensitive(const void *pData, uint32_t uiLength);

// Signature shared by the seeded functions (for the comparison command in
// speedtests.h).
typedef uint32_t (*HashFunction)(const void *pData, uint32_t uiLength, uint32_t uiSeed);

// Number of leading zero bits; 32 for 0.
static inline uint32_t countLeadingZeros32(uint32_t x)
{
	return x ? hkClzNonZero32(x) : 32u;
}

// Smallest k with 2^k >= n; all bits set for 0.
static inline uint32_t log2Ceil(uint32_t n)
{
	if (!n)
		return 0xFFFFFFFFu;
	return n == 1 ? 0 : 32u - countLeadingZeros32(n - 1);
}

// Smallest power of two >= n; 0 for 0 (and for n above 2^31).
static inline uint32_t pow2Ceil(uint32_t n)
{
	if (!n)
		return 0;
	uint32_t k = log2Ceil(n);
	return k >= 32 ? 0 : (1u << k);
}
