// Speed and comparison runs (see speedtests.h).
#include "speedtests.h"

#include <string.h>

#include "autorun.h"
#include "crtprintf.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "mathutil.h"
#include "stashset.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"

// ---- allocator ----------------------------------------------------------------

void memTrackSpeedTest(void)
{
	const int BLOCKS = 100, REPEATS = 10000;
	size_t sizes[BLOCKS];
	void *blocks[BLOCKS];
	// The sizes are drawn before the timer starts, so the random generator is not measured. A size
	// of 0 can be among them.
	for (int i = 0; i < BLOCKS; i++)
		sizes[i] = (size_t)randIntBelow(50);
	TimerHandle timer = timerAlloc();
	timerStart(timer);
	for (int r = 0; r < REPEATS; r++) {
		// All 100 blocks are live at once before the first is freed, so a round is not just one
		// block handed back and forth.
		for (int i = 0; i < BLOCKS; i++) {
			while (!(blocks[i] = memTrackAllocInternal(sizes[i], MEMTRACK_BLOCK_ORDINARY, 0, __FILE__, __LINE__)))
				memTrackOutOfMemory(sizes[i], __FILE__, __LINE__);
		}
		for (int i = 0; i < BLOCKS; i++)
			memTrackFree(blocks[i], MEMTRACK_BLOCK_ORDINARY);
	}
	double seconds = timerElapsed(timer);
	timerFree(timer);
	// An allocation and its free count as two operations: 2 x 100 x 10000 = 2,000,000. A run of
	// 0.5 s therefore prints 4.000M.
	double ops = 2.0 * BLOCKS * REPEATS;
	printf_timed("%1.3fM memory ops/second (%1.3fs spent timing)\n", ops / seconds * 0.000001, seconds);
}

// ---- printf engine ------------------------------------------------------------

void quickSprintfSpeedTest(void)
{
	static const int kCalls = 1000000;
	char buf[1000];
	TimerHandle timer = timerAlloc();

	timerStart(timer);
	for (int i = 0; i < kCalls; i++)
		quick_sprintf(buf, sizeof(buf), "%s/%s", "zombiedir", "zombiefile");
	// The elapsed time is read while the arguments are evaluated, before anything is printed.
	// Printing buf shows that the three sections built the same text.
	printf_timed("quick_sprintf: %f (%s)\n", (double)timerElapsed(timer), buf);

	timerStart(timer);
	for (int i = 0; i < kCalls; i++)
		strCombine(buf, sizeof(buf), "zombiedir", "zombiefile");
	printf_timed("strCombine: %f (%s)\n", (double)timerElapsed(timer), buf);

	timerStart(timer);
	for (int i = 0; i < kCalls; i++)
		crt_snprintf(buf, sizeof(buf), "%s/%s", "zombiedir", "zombiefile");
	printf_timed("sprintf: %f (%s)\n", (double)timerElapsed(timer), buf);

	timerFree(timer);
}

// ---- hash functions -----------------------------------------------------------

uint32_t hashFunctionTestTableBits(uint32_t uiNumStrings)
{
	// 100 strings give 150, rounded up to 256 slots. The caller masks with size - 1, which works
	// only for a power of two.
	return pow2Ceil((uint32_t)(uiNumStrings * 1.5f));
}

void hashFunctionTestOne(const StashSetImp *pStrings, HashFunction fn, const char *pcLabel)
{
	uint32_t n = stashSetGetCount(pStrings);
	uint32_t uiSize = hashFunctionTestTableBits(n);
	uint32_t mask = uiSize - 1;
	// One bit for each slot. The 4 extra bytes keep the block non-empty for tables under 8 slots:
	// 2 strings give 4 slots, and 4 / 8 is 0.
	uint8_t *bits = (uint8_t *)memTrackCalloc(1, uiSize / 8 + 4, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	TimerHandle timer = timerAlloc();
	const char **ppStrings = (const char **)memTrackMalloc(sizeof(char *) * (n ? n : 1), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uint32_t *puiLengths = (uint32_t *)memTrackMalloc(sizeof(uint32_t) * (n ? n : 1), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);

	uint32_t uiCount = 0;
	StashSetIterator it;
	const char *s;
	stashSetGetIterator(pStrings, &it);
	// Pointers and lengths go into flat arrays first, so the timed loop pays for neither the
	// iteration nor strlen. The bound n keeps the writes inside the arrays.
	while (uiCount < n && stashSetGetNext(&it, &s)) {
		ppStrings[uiCount] = s;
		puiLengths[uiCount] = (uint32_t)strlen(s);
		uiCount++;
	}
	if (uiCount != n && !superassert("uiCount == uiNumStrings", NULL, 0, __FILE__, __LINE__))
		superassertDebugBreak();

	int iCollisions = 0;
	for (uint32_t i = 0; i < uiCount; i++) {
		// The low bits of the hash choose the slot: slot 77 is byte 9, bit 5. A string that finds
		// its bit set counts as a collision, so three strings in one slot make two.
		uint32_t h = fn(ppStrings[i], puiLengths[i], DEFAULT_HASH_SEED) & mask;
		if (bits[h >> 3] & (1u << (h & 7)))
			iCollisions++;
		else
			bits[h >> 3] |= (uint8_t)(1u << (h & 7));
	}

	// The timed passes repeat the hashing and the bit store but count nothing. Their bits were all
	// set by the pass above, so the table no longer changes.
	timerStart(timer);
	for (int pass = 0; pass < 150; pass++) {
		for (uint32_t i = 0; i < uiCount; i++) {
			uint32_t h = fn(ppStrings[i], puiLengths[i], DEFAULT_HASH_SEED) & mask;
			bits[h >> 3] |= (uint8_t)(1u << (h & 7));
		}
	}
	float fElapsed = timerElapsed(timer);
	float fPercent = n ? (float)iCollisions * 100.0f / (float)n : 0.0f;
	printf_timed("%s : %d collisions (%.1f%%), %1.5fs\n", pcLabel, iCollisions, (double)fPercent, (double)fElapsed);

	memTrackFree(puiLengths, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ppStrings, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(bits, MEMTRACK_BLOCK_ORDINARY);
	timerFree(timer);
}

// HsiehHash takes no seed; the wrapper drops it to fit the HashFunction signature, so
// DEFAULT_HASH_SEED has no effect on its result.
static uint32_t hsiehSeeded(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	return HsiehHash(pData, uiLength);
}

static uint32_t hsiehCaseInsensitiveSeeded(const void *pData, uint32_t uiLength, uint32_t uiSeed)
{
	return HsiehHashCaseInsensitive(pData, uiLength);
}

void hashFunctionTestOnSet(const StashSetImp *pStrings)
{
	hashFunctionTestOne(pStrings, burtlehash3, "burtlehash3");
	hashFunctionTestOne(pStrings, burtlehash3CaseInsensitive, "burtlehash3CaseInsensitive");
	hashFunctionTestOne(pStrings, MurmurHash2, "MurmurHash2");
	hashFunctionTestOne(pStrings, MurmurHash2CaseInsensitive, "MurmurHash2CaseInsensitive");
	hashFunctionTestOne(pStrings, hsiehSeeded, "HsiehHash");
	hashFunctionTestOne(pStrings, hsiehCaseInsensitiveSeeded, "HsiehHashCaseInsensitive");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE;
void hashFunctionTest(int dummy)
{
	hashFunctionTestOnSet(stringCacheGetStashSet());
}
