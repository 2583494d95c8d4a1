// Fingerprint tables with chained overflow tables.
#include "fingerprint.h"

#include <string.h>

#include "memtrack.h"
#include "timing.h"

static const int sPrimes[] = {
	11, 19, 37, 73, 109, 163, 251, 367, 557, 823, 1237, 1861, 2777, 4177, 6247, 9371, 14057,
	21089, 31627, 47431, 71143, 106721, 160073, 240101, 360163, 540217, 810343, 1215497,
	1823231, 2734867, 4102283, 6153409, 9230113, 13845163,
};

static const uint16_t T[256] = {
	48337, 47973, 17090, 57342, 54303, 16771, 14045, 38097, 24088, 34718, 12578, 2426,
	52284, 31341, 63601, 62813, 5751, 37227, 13459, 62038, 51061, 16342, 15895, 23552,
	26785, 61608, 27207, 43961, 44584, 49821, 5936, 38043, 25334, 1075, 30622, 57219,
	5303, 28580, 7965, 1804, 32726, 9965, 19960, 37780, 48001, 28618, 64828, 14133,
	9633, 12214, 43701, 43468, 3813, 10223, 58606, 17652, 9912, 61807, 38709, 24587,
	42821, 47346, 5524, 27691, 16761, 47862, 59607, 53297, 51455, 32693, 23180, 33976,
	41029, 55084, 49405, 28702, 58485, 38167, 35639, 33405, 22908, 3313, 3334, 37298,
	5638, 19959, 2806, 62808, 61310, 7973, 1618, 58061, 42513, 47927, 18727, 35115,
	53419, 19625, 45633, 60751, 35064, 10678, 16683, 34260, 55139, 53339, 25139, 38679,
	57113, 41556, 64099, 20277, 51718, 24860, 13191, 41479, 29910, 27120, 2093, 58668,
	56052, 45516, 36767, 11262, 17037, 33132, 2538, 25499, 10381, 61772, 43994, 11996,
	60576, 9639, 11003, 33376, 15666, 19066, 2456, 129, 17262, 20352, 41662, 5468,
	36673, 25655, 63033, 53965, 50006, 13273, 13460, 35952, 283, 57699, 2845, 13216,
	5306, 50065, 45022, 29562, 24864, 57566, 44452, 36058, 35832, 11144, 28666, 62044,
	59824, 32137, 36653, 42075, 43378, 21661, 56393, 19700, 49451, 20034, 11546, 7171,
	39303, 25522, 59436, 25380, 31217, 58858, 20682, 61874, 46230, 14758, 37633, 12490,
	37474, 21345, 36765, 65352, 65281, 62296, 26665, 19912, 62686, 41351, 51955, 31397,
	43302, 27050, 65285, 28156, 30661, 22333, 45100, 30121, 36711, 45435, 31475, 57672,
	23927, 63329, 14503, 24116, 47651, 39851, 2900, 5002, 54357, 32980, 10694, 32294,
	56761, 13593, 27529, 3236, 30397, 61046, 38120, 31583, 55947, 18087, 25328, 61556,
	51984, 46888, 22381, 55231, 15607, 54580, 17643, 32476, 50094, 19912, 39605, 28966,
	48479, 41376, 28888, 37818,
};

FingerPrintTable *fingerprintTableCreate(void)
{
	return (FingerPrintTable *)hkCalloc(1, sizeof(FingerPrintTable));
}

void fingerprintTableInit(FingerPrintTable *table, int minSize, int keyLength)
{
	if (!table)
		return;
	int size = sPrimes[sizeof(sPrimes) / sizeof(sPrimes[0]) - 1];
	for (int p : sPrimes) {
		if (p > minSize) {
			size = p;
			break;
		}
	}
	hkFree(table->slots);
	table->size = size;
	table->slots = (FingerPrintSlot *)hkCalloc((size_t)size, sizeof(FingerPrintSlot));
	table->keyLength = keyLength;
	table->used = 0;
}

void fingerprintTableDestroy(FingerPrintTable *table)
{
	while (table) {
		FingerPrintTable *next = table->next;
		hkFree(table->slots);
		hkFree(table);
		table = next;
	}
}

uint32_t fingerprintChecksum(int length, const uint8_t *data)
{
	uint32_t s1 = 0, s2 = 0;
	for (int i = 0; i < length; i++) {
		s1 += T[data[i]];
		s2 += s1;
	}
	return ((s2 & 0xFFFF) << 16) | (s1 & 0xFFFF);
}

uint32_t fingerprintChecksumInit(FingerPrintTable *table, const uint8_t *data, int length)
{
	uint32_t c = fingerprintChecksum(length, data);
	table->s1 = (uint16_t)c;
	table->s2 = (uint16_t)(c >> 16);
	return c;
}

uint32_t fingerprintChecksumRoll(FingerPrintTable *table, const uint8_t *data, int length)
{
	uint32_t tOld = T[data[-1]];
	uint16_t s1 = (uint16_t)(table->s1 - tOld + T[data[length - 1]]);
	uint16_t s2 = (uint16_t)(table->s2 + s1 - (uint32_t)length * tOld);
	table->s1 = s1;
	table->s2 = s2;
	return ((uint32_t)s2 << 16) | s1;
}

int fingerprintTableInsert(FingerPrintTable *table, const uint8_t *data, int length, int value)
{
	if (!table || !data)
		return 0;
	FingerPrintTable *counts = table;
	for (FingerPrintTable *t = table; t && t->slots;) {
		int keyLen = length < t->keyLength ? length : t->keyLength;
		uint32_t c = fingerprintChecksum(keyLen, data);
		counts->attempts++;
		FingerPrintSlot *slot = &t->slots[c % (uint32_t)t->size];
		slot->hits++;
		if (length < t->keyLength)
			return 0;
		if (!slot->data && !slot->value) {
			slot->data = data;
			slot->value = value;
			t->used++;
			return t->keyLength;
		}
		counts->conflicts++;
		slot->conflict = 1;
		if (!t->next) {
			FingerPrintTable *next = fingerprintTableCreate();
			fingerprintTableInit(next, t->size / 4, t->keyLength * 2);
			next->depth = t->depth + 1;
			t->next = next;
		}
		if (t->depth > 5)
			return 0;
		t = t->next;
	}
	return 0;
}

FingerPrintSlot *fingerprintTableFind(FingerPrintTable *table, const uint8_t *data, uint32_t checksum)
{
	if (!table || !table->slots || !data)
		return NULL;
	FingerPrintSlot *slot = &table->slots[checksum % (uint32_t)table->size];
	if (slot->conflict) {
		FingerPrintTable *next = table->next;
		FingerPrintSlot *deeper = next ? fingerprintTableFind(next, data, checksum) : NULL;
		if (deeper && deeper->data && memcmp(deeper->data, data, (size_t)next->keyLength) == 0)
			return deeper;
		return slot;
	}
	if (slot->data && memcmp(slot->data, data, (size_t)table->keyLength) == 0)
		return slot;
	return NULL;
}

void fingerprintTablePrintStats(const FingerPrintTable *table)
{
	if (!table)
		return;
	printf_timed("FingerPrintTable had:");
	printf_timed("\n\t%i conflicts\n\t%i insertion attempts", table->conflicts, table->attempts);
	printf_timed("\n\t%i key collisions\n\t%i duplicate values", table->keyCollisions, table->duplicateValues);
	for (const FingerPrintTable *t = table; t; t = t->next)
		printf_timed("\n\tDepth %i: %i/%i used", t->depth, t->used, t->size);
}
