// Hash functions: lookup2 (burtlehash), lookup3, MurmurHash2, SuperFastHash.
#include "hashfunctions.h"

#include <string.h>
#include "autorun.h"

// Computes 32-bit hashes of byte buffers, word arrays and strings for table lookup, not for
// cryptographic use. The functions of one family share a core: whole blocks are mixed into a small
// state, the leftover bytes are added, and a last mix spreads them. Case-insensitive variants OR
// 0x20 into each input byte, so they need no lowered copy of the text. No state is kept between
// calls; the seed and the length go into the start value or are added before the last mix. Hashes
// from different families or variants do not match, so a table must be filled and searched with
// the same one.
AUTO_MEMBUDGET("EngineMisc");

static inline uint32_t readLE32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4); // little-endian host, any alignment
	return v;
}

static inline uint32_t readLE16(const uint8_t *p)
{
	// Widened to 32 bits on return, so that the shift by 11 in hsiehImpl works on an unsigned
	// 32-bit value.
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

// ---- lookup2 --------------------------------------------------------------

#define LOOKUP2_MIX(a, b, c)                 \
	do {                                     \
		a -= b; a -= c; a ^= (c >> 13);      \
		b -= c; b -= a; b ^= (a << 8);       \
		c -= a; c -= b; c ^= (b >> 13);      \
		a -= b; a -= c; a ^= (c >> 12);      \
		b -= c; b -= a; b ^= (a << 16);      \
		c -= a; c -= b; c ^= (b >> 5);       \
		a -= b; a -= c; a ^= (c >> 3);       \
		b -= c; b -= a; b ^= (a << 10);      \
		c -= a; c -= b; c ^= (b >> 15);      \
	} while (0)

// Start value of a and b in the lookup2 functions; a different one would change all their hashes.
#define GOLDEN_RATIO 0x9E3779B9u

// The tail of lookup2 (0..11 bytes), folded with 'fold' OR-ed into each byte.
static inline uint32_t lookup2Tail(uint32_t a, uint32_t b, uint32_t c, const uint8_t *k, uint32_t len, uint32_t fold)
{
	// The cases fall through, so a tail of 6 bytes fills two bytes of b and all of a. Bytes for c
	// start at bit 8, because the caller has already added the length to its low end. A tail of 0
	// bytes still gets the final mix.
	switch (len) {
	case 11: c += (uint32_t)(k[10] | fold) << 24; [[fallthrough]];
	case 10: c += (uint32_t)(k[9] | fold) << 16; [[fallthrough]];
	case 9: c += (uint32_t)(k[8] | fold) << 8; [[fallthrough]];
	case 8: b += (uint32_t)(k[7] | fold) << 24; [[fallthrough]];
	case 7: b += (uint32_t)(k[6] | fold) << 16; [[fallthrough]];
	case 6: b += (uint32_t)(k[5] | fold) << 8; [[fallthrough]];
	case 5: b += (uint32_t)(k[4] | fold); [[fallthrough]];
	case 4: a += (uint32_t)(k[3] | fold) << 24; [[fallthrough]];
	case 3: a += (uint32_t)(k[2] | fold) << 16; [[fallthrough]];
	case 2: a += (uint32_t)(k[1] | fold) << 8; [[fallthrough]];
	case 1: a += (uint32_t)(k[0] | fold); break;
	default: break;
	}
	LOOKUP2_MIX(a, b, c);
	return c;
}

uint32_t burtlehash(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	const uint8_t *k = (const uint8_t *)pData;
	uint32_t a = GOLDEN_RATIO, b = GOLDEN_RATIO, c = uiSeed;
	uint32_t len = uiLength;
	while (len >= 12) {
		// Words are put together byte by byte, so the result does not depend on the host's byte
		// order or on alignment.
		a += k[0] + ((uint32_t)k[1] << 8) + ((uint32_t)k[2] << 16) + ((uint32_t)k[3] << 24);
		b += k[4] + ((uint32_t)k[5] << 8) + ((uint32_t)k[6] << 16) + ((uint32_t)k[7] << 24);
		c += k[8] + ((uint32_t)k[9] << 8) + ((uint32_t)k[10] << 16) + ((uint32_t)k[11] << 24);
		LOOKUP2_MIX(a, b, c);
		k += 12;
		len -= 12;
	}
	// The full length goes in, not the remainder, so that inputs differing only in trailing zero
	// bytes start their last mix from different values.
	c += uiLength;
	return lookup2Tail(a, b, c, k, len, 0);
}

uint32_t burtlehash2(const uint32_t *pWords, uint32_t uiNumWords, uint32_t uiSeed)
{
	const uint32_t *k = pWords;
	uint32_t a = GOLDEN_RATIO, b = GOLDEN_RATIO, c = uiSeed;
	uint32_t len = uiNumWords;
	while (len >= 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		LOOKUP2_MIX(a, b, c);
		k += 3;
		len -= 3;
	}
	// The length counts words, so the result differs from burtlehash over the same bytes: three
	// words add 3 here and 12 there.
	c += uiNumWords;
	switch (len) {
	case 2: b += k[1]; [[fallthrough]];
	case 1: a += k[0]; break;
	default: break;
	}
	LOOKUP2_MIX(a, b, c);
	return c;
}

static inline uint32_t burtlehash3Impl(const void *pData, uint32_t uiLength, uint32_t uiSeed, uint32_t fold)
{
	const uint8_t *k = (const uint8_t *)pData;
	uint32_t a = GOLDEN_RATIO, b = GOLDEN_RATIO, c = uiSeed;
	uint32_t len = uiLength;
	// Copies the fold byte into all four positions: 0x20 becomes 0x20202020, which treats four
	// characters with one OR.
	uint32_t fold32 = fold * 0x01010101u;
	while (len >= 12) {
		a += readLE32(k) | fold32;
		b += readLE32(k + 4) | fold32;
		c += readLE32(k + 8) | fold32;
		LOOKUP2_MIX(a, b, c);
		k += 12;
		len -= 12;
	}
	c += uiLength;
	return lookup2Tail(a, b, c, k, len, fold);
}

uint32_t burtlehash3(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	// With a fold of 0 the ORs change nothing, and on a little-endian host the result equals that
	// of burtlehash.
	return burtlehash3Impl(pData, uiLength, uiSeed, 0);
}

uint32_t burtlehash3CaseInsensitive(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). It is applied to every byte, not just
	// letters, so '@' and '`' also hash alike; a match still needs a real comparison.
	return burtlehash3Impl(pData, uiLength, uiSeed, 0x20);
}

uint32_t hashString(const char *pcString, bool bCaseSensitive)
{
	// The string must not be null. The terminator is not hashed, so the result equals hashing the
	// same characters by length.
	uint32_t len = (uint32_t)strlen(pcString);
	return bCaseSensitive ? burtlehash3(pcString, len, DEFAULT_HASH_SEED)
	                      : burtlehash3CaseInsensitive(pcString, len, DEFAULT_HASH_SEED);
}

uint32_t hashStringInsensitive(const char *pcString)
{
	// Gives the same value as hashString with bCaseSensitive false, so the two can serve one
	// table.
	return burtlehash3CaseInsensitive(pcString, (uint32_t)strlen(pcString), DEFAULT_HASH_SEED);
}

uint32_t hashCalc(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	return burtlehash3(pData, uiLength, uiSeed);
}

// ---- lookup3 --------------------------------------------------------------

#define ROT(x, k) (((x) << (k)) | ((x) >> (32 - (k))))

// The arguments are changed in place and evaluated many times, so they must be plain uint32_t
// variables. ROT needs a count from 1 to 31, as a shift by 32 is undefined.
#define LOOKUP3_MIX(a, b, c)                      \
	do {                                          \
		a -= c; a ^= ROT(c, 4); c += b;           \
		b -= a; b ^= ROT(a, 6); a += c;           \
		c -= b; c ^= ROT(b, 8); b += a;           \
		a -= c; a ^= ROT(c, 16); c += b;          \
		b -= a; b ^= ROT(a, 19); a += c;          \
		c -= b; c ^= ROT(b, 4); b += a;           \
	} while (0)

// Run once after the last block. It ends by changing c, which is why c is the main result and b
// the secondary one.
#define LOOKUP3_FINAL(a, b, c)                    \
	do {                                          \
		c ^= b; c -= ROT(b, 14);                  \
		a ^= c; a -= ROT(c, 11);                  \
		b ^= a; b -= ROT(a, 25);                  \
		c ^= b; c -= ROT(b, 16);                  \
		a ^= c; a -= ROT(c, 4);                   \
		b ^= a; b -= ROT(a, 14);                  \
		c ^= b; c -= ROT(b, 24);                  \
	} while (0)

static inline void hashwordCore(const uint32_t *k, size_t length, uint32_t &a, uint32_t &b, uint32_t &c)
{
	// The test is "> 3", not ">= 3", so a full last block is left for the final mix: 6 words give
	// one round here and then case 3.
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		LOOKUP3_MIX(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1: a += k[0]; LOOKUP3_FINAL(a, b, c); break;
	// With no words a, b and c keep their start values, and the caller returns them unmixed.
	default: break;
	}
}

uint32_t hashword(const uint32_t *k, size_t length, uint32_t initval)
{
	uint32_t a, b, c;
	// The word count is turned into bytes, so on a little-endian host the result equals hashlittle
	// over the same memory.
	a = b = c = 0xDEADBEEFu + (((uint32_t)length) << 2) + initval;
	hashwordCore(k, length, a, b, c);
	return c;
}

void hashword2(const uint32_t *k, size_t length, uint32_t *pc, uint32_t *pb)
{
	uint32_t a, b, c;
	a = b = c = 0xDEADBEEFu + ((uint32_t)(length << 2)) + *pc;
	// Both pointers are input and output, so they must hold seeds before the call. With *pb at 0,
	// the new *pc equals hashword with the old *pc as initval.
	c += *pb;
	hashwordCore(k, length, a, b, c);
	*pc = c;
	*pb = b;
}

// Returns false when length is 0 (no final mix).
static inline bool hashlittleCore(const uint8_t *k, size_t length, uint32_t &a, uint32_t &b, uint32_t &c)
{
	// A last block of exactly 12 bytes is left to the switch, so that it goes through the final
	// mix. No byte beyond the length is read.
	while (length > 12) {
		a += readLE32(k);
		b += readLE32(k + 4);
		c += readLE32(k + 8);
		LOOKUP3_MIX(a, b, c);
		length -= 12;
		k += 12;
	}
	switch (length) {
	case 12: c += (uint32_t)k[11] << 24; [[fallthrough]];
	case 11: c += (uint32_t)k[10] << 16; [[fallthrough]];
	case 10: c += (uint32_t)k[9] << 8; [[fallthrough]];
	case 9: c += k[8]; [[fallthrough]];
	case 8: b += (uint32_t)k[7] << 24; [[fallthrough]];
	case 7: b += (uint32_t)k[6] << 16; [[fallthrough]];
	case 6: b += (uint32_t)k[5] << 8; [[fallthrough]];
	case 5: b += k[4]; [[fallthrough]];
	case 4: a += (uint32_t)k[3] << 24; [[fallthrough]];
	case 3: a += (uint32_t)k[2] << 16; [[fallthrough]];
	case 2: a += (uint32_t)k[1] << 8; [[fallthrough]];
	case 1: a += k[0]; break;
	case 0: return false;
	}
	LOOKUP3_FINAL(a, b, c);
	return true;
}

uint32_t hashlittle(const void *key, size_t length, uint32_t initval)
{
	uint32_t a, b, c;
	a = b = c = 0xDEADBEEFu + ((uint32_t)length) + initval;
	// The return value is not needed: for length 0, c still holds the start value, which is the
	// result.
	hashlittleCore((const uint8_t *)key, length, a, b, c);
	return c;
}

void hashlittle2(const void *key, size_t length, uint32_t *pc, uint32_t *pb)
{
	uint32_t a, b, c;
	a = b = c = 0xDEADBEEFu + ((uint32_t)length) + *pc;
	// Only c takes the second seed, so a zero in *pb makes *pc come out as hashlittle would give
	// it.
	c += *pb;
	hashlittleCore((const uint8_t *)key, length, a, b, c);
	*pc = c;
	*pb = b;
}

uint32_t hashbig(const void *key, size_t length, uint32_t initval)
{
	const uint8_t *k = (const uint8_t *)key;
	uint32_t a, b, c;
	a = b = c = 0xDEADBEEFu + ((uint32_t)length) + initval;
	while (length > 12) {
		// The first byte goes to the top of the word, so the result matches hashword over
		// big-endian words on any host.
		a += ((uint32_t)k[0] << 24) + ((uint32_t)k[1] << 16) + ((uint32_t)k[2] << 8) + k[3];
		b += ((uint32_t)k[4] << 24) + ((uint32_t)k[5] << 16) + ((uint32_t)k[6] << 8) + k[7];
		c += ((uint32_t)k[8] << 24) + ((uint32_t)k[9] << 16) + ((uint32_t)k[10] << 8) + k[11];
		LOOKUP3_MIX(a, b, c);
		length -= 12;
		k += 12;
	}
	// A partial word is filled from its top byte down, as in the loop: a tail of one byte lands in
	// bits 24 to 31 of a.
	switch (length) {
	case 12: c += k[11]; [[fallthrough]];
	case 11: c += (uint32_t)k[10] << 8; [[fallthrough]];
	case 10: c += (uint32_t)k[9] << 16; [[fallthrough]];
	case 9: c += (uint32_t)k[8] << 24; [[fallthrough]];
	case 8: b += k[7]; [[fallthrough]];
	case 7: b += (uint32_t)k[6] << 8; [[fallthrough]];
	case 6: b += (uint32_t)k[5] << 16; [[fallthrough]];
	case 5: b += (uint32_t)k[4] << 24; [[fallthrough]];
	case 4: a += k[3]; [[fallthrough]];
	case 3: a += (uint32_t)k[2] << 8; [[fallthrough]];
	case 2: a += (uint32_t)k[1] << 16; [[fallthrough]];
	case 1: a += (uint32_t)k[0] << 24; break;
	case 0: return c;
	}
	LOOKUP3_FINAL(a, b, c);
	return c;
}

// ---- MurmurHash2 ----------------------------------------------------------

uint32_t MurmurHash2(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	return murmurHash2Fold(pData, uiLength, uiSeed, 0);
}

uint32_t MurmurHash2CaseInsensitive(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	// Shares its core with MurmurHash2; the fold of 0x20 is the only difference between the two
	// calls.
	return murmurHash2Fold(pData, uiLength, uiSeed, 0x20);
}

// ---- SuperFastHash --------------------------------------------------------

static inline uint32_t hsiehImpl(const void *pData, uint32_t uiLength, uint32_t fold)
{
	const uint8_t *data = (const uint8_t *)pData;
	// Null and empty input both give 0, before any byte is read.
	if (!data || !uiLength)
		return 0;
	uint32_t hash = uiLength, tmp;
	// One fold byte for each half of a 16-bit read: 0x20 becomes 0x2020.
	uint32_t fold16 = fold * 0x0101u;
	uint32_t rem = uiLength & 3;
	// Each round takes 4 bytes as two 16-bit halves: 11 bytes give two rounds and a remainder of
	// 3.
	for (uint32_t n = uiLength >> 2; n > 0; n--) {
		hash += readLE16(data) | fold16;
		tmp = ((readLE16(data + 2) | fold16) << 11) ^ hash;
		hash = (hash << 16) ^ tmp;
		data += 4;
		hash += hash >> 11;
	}
	// Each tail length has its own shifts, and data already points behind the last full round, so
	// just the bytes that are left are read.
	switch (rem) {
	case 3:
		hash += readLE16(data) | fold16;
		hash ^= hash << 16;
		hash ^= (uint32_t)(data[2] | fold) << 18;
		hash += hash >> 11;
		break;
	case 2:
		hash += readLE16(data) | fold16;
		hash ^= hash << 11;
		hash += hash >> 17;
		break;
	case 1:
		hash += (uint32_t)(data[0] | fold);
		hash ^= hash << 10;
		hash += hash >> 1;
		break;
	default: break;
	}
	// Spreads the last bytes over the whole word; without these steps inputs that differ only at
	// the end would give similar hashes.
	hash ^= hash << 3;
	hash += hash >> 5;
	hash ^= hash << 4;
	hash += hash >> 17;
	hash ^= hash << 25;
	hash += hash >> 6;
	return hash;
}

uint32_t HsiehHash(const void *pData, uint32_t uiLength)
{
	return hsiehImpl(pData, uiLength, 0);
}

uint32_t HsiehHashCaseInsensitive(const void *pData, uint32_t uiLength)
{
	return hsiehImpl(pData, uiLength, 0x20);
}
