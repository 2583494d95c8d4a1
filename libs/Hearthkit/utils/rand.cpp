// Random numbers (minimal; see rand.h).
#include <windows.h>

#include "error.h"
#include "mathutil.h"
#include "memtrack.h"
#include "rand.h"

#define RAND_TABLE_SIZE 16384
#define RAND_TABLE_MASK 0x3FFF

static uint32_t sLcgState = 0x8F8F8F8F;
static uint32_t sTable2Counter = 0x8F8F8F8F;
static uint32_t sTable4Counter = 0x8F8F8F8F;
static MersenneTable sMersenneClock;   // type 1
static MersenneTable sMersenneStatic;  // type 3
static uint32_t *volatile sTable2;
static uint32_t *volatile sTable4;

static uint32_t sRandIntBelowState = 0;

// ---- Mersenne tables --------------------------------------------------------------

static void mersenneTableGenerate(MersenneTable *t, uint32_t seed)
{
	if (seed)
		t->seed = seed;
	if (!t->seeded) {
		t->words[0] = t->seed;
		for (int i = 1; i < 624; i++)
			t->words[i] = t->words[i - 1] * 69069u + 1u;
		t->seeded = 1;
	}
	for (int k = 0; k < 624; k++) {
		uint32_t y = (t->words[k] & 0x80000000u) | (t->words[(k + 1) % 624] & 0x7FFFFFFFu);
		t->words[k] = t->words[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
	}
	t->index = 1;
}

uint32_t randomMersenneU32(MersenneTable *t)
{
	if (!t)
		t = &sMersenneClock;
	if (t->index == 0)
		mersenneTableGenerate(t, 0);
	uint32_t y = t->words[t->index];
	t->index = (t->index + 1) % 624;
	y ^= y >> 11;
	y ^= (y << 7) & 0x9D2C5680u;
	y ^= (y << 15) & 0xEFC60000u;
	y ^= y >> 18;
	return y;
}

MersenneTable *mersenneTableCreate(uint32_t seed)
{
	MersenneTable *t = (MersenneTable *)memTrackCalloc(1, sizeof(MersenneTable), 1, __FILE__, __LINE__);
	if (!t)
		return nullptr;
	mersenneTableGenerate(t, seed);
	return t;
}

void mersenneTableDestroy(MersenneTable *t)
{
	if (t)
		memTrackFree(t, 1);
}

// ---- Precomputed tables -------------------------------------------------------------

// Fills a table with 16384 draws of src and sets *counter to the next draw.
static uint32_t *randomFillTable(MersenneTable *src, uint32_t *counter)
{
	uint32_t *table = (uint32_t *)memTrackMalloc(RAND_TABLE_SIZE * sizeof(uint32_t), 1, __FILE__, __LINE__);
	if (!table)
		return nullptr;
	for (int i = 0; i < RAND_TABLE_SIZE; i++)
		table[i] = randomMersenneU32(src);
	*counter = randomMersenneU32(src);
	return table;
}

static void randomFillTables(void)
{
	uint32_t *t2 = randomFillTable(&sMersenneClock, &sTable2Counter);
	uint32_t *old2 = (uint32_t *)InterlockedExchangePointer((void *volatile *)&sTable2, t2);
	uint32_t *t4 = randomFillTable(&sMersenneStatic, &sTable4Counter);
	uint32_t *old4 = (uint32_t *)InterlockedExchangePointer((void *volatile *)&sTable4, t4);
	// A draw in flight may still read an old table; keep it.
	(void)old2;
	(void)old4;
}

// A table draw before randomInitSeeds creates the table on first use.
static uint32_t *randomGetTable(uint32_t *volatile *slot, MersenneTable *src, uint32_t *counter)
{
	uint32_t *table = *slot;
	if (table)
		return table;
	table = randomFillTable(src, counter);
	uint32_t *prev = (uint32_t *)InterlockedCompareExchangePointer((void *volatile *)slot, table, nullptr);
	if (prev) {
		memTrackFree(table, 1);
		return prev;
	}
	return table;
}

static uint32_t randomCalendarSeconds(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (uint32_t)(t / 10000000u - 11644473600ull);
}

void randomInitSeeds(void)
{
	uint32_t now = randomCalendarSeconds();
	sMersenneClock.seeded = 0;
	mersenneTableGenerate(&sMersenneClock, now);
	mersenneTableGenerate(&sMersenneStatic, 341421005u);
	randomFillTables();
	// The lattice tables are filled here once lattice noise exists.
	sTable2Counter = now;
	sLcgState = now;
}

// ---- The draw -----------------------------------------------------------------------

uint32_t randomU32Seeded(uint32_t *state, RandType type)
{
	switch ((uint32_t)type) {
	case RandType_LCG: {
		uint32_t *s = state ? state : &sLcgState;
		uint32_t a = *s * 214013u + 2531011u;
		uint32_t b = a * 214013u + 2531011u;
		uint32_t r = (a & 0xFFFF0000u) | (b >> 16);
		*s = r;
		return r;
	}
	case RandType_Table:
	case RandType_TableStatic: {
		bool isStatic = type == RandType_TableStatic;
		uint32_t *counter = state ? state : isStatic ? &sTable4Counter : &sTable2Counter;
		uint32_t *table = isStatic ? randomGetTable(&sTable4, &sMersenneStatic, &sTable4Counter)
			: randomGetTable(&sTable2, &sMersenneClock, &sTable2Counter);
		uint32_t c = *counter + 1;
		*counter = c;
		return table ? table[c & RAND_TABLE_MASK] : 0;
	}
	case RandType_Mersenne:
	case RandType_MersenneStatic:
		if (state) {
			Errorf(1, __FILE__, __LINE__, "You can't pass a seed with RandType_Mersenne! Instead, use mersenneTableCreate() to create a mersenne table, and then pass that pointer to randomMersenneX()!");
			return 0;
		}
		return randomMersenneU32(type == RandType_Mersenne ? &sMersenneClock : &sMersenneStatic);
	default:
		Errorf(1, __FILE__, __LINE__, "Unsupported RandType: %d\n", (int)type);
		return 0;
	}
}

// ---- Bounded generator (mathutil.h) ---------------------------------------------------------

int randIntBelow(int n)
{
	if (n <= 0)
		return 0;
	uint64_t x = (uint64_t)sRandIntBelowState + 1u;
	x = (48271u * x) % 2147483647u;
	sRandIntBelowState = (uint32_t)(x - 1u);
	return (int)(sRandIntBelowState % (uint32_t)n);
}
