// A table of byte blocks indexed by a table-driven rolling checksum, with a
// chain of overflow tables whose keys are twice as long at each level.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FingerPrintSlot {
	const uint8_t *data;
	int value;
	int hits;
	int conflict;
} FingerPrintSlot;

typedef struct FingerPrintTable {
	int used;
	int size;             // a prime of the table's list
	FingerPrintSlot *slots;
	int keyLength;
	int conflicts;
	int attempts;
	int keyCollisions;    // printed; insertion leaves them
	int duplicateValues;  // printed; insertion leaves them
	int depth;            // 0 for the first table
	struct FingerPrintTable *next;
	uint16_t s1, s2;      // the running checksum halves
} FingerPrintTable;

FingerPrintTable *fingerprintTableCreate(void);
// Size: the first prime of the list above minSize (13845163 when none is).
void fingerprintTableInit(FingerPrintTable *table, int minSize, int keyLength);
// Destroys the chain and the table.
void fingerprintTableDestroy(FingerPrintTable *table);

// Stores data (not copied) with value in the first free slot along the
// chain; returns the key length used, or 0 when nothing was stored (data
// shorter than a key, or no free slot up to depth 5).
int fingerprintTableInsert(FingerPrintTable *table, const uint8_t *data, int length, int value);
// The slot holding data for a checksum (of the table's key length), or null.
FingerPrintSlot *fingerprintTableFind(FingerPrintTable *table, const uint8_t *data, uint32_t checksum);

// The checksum of length bytes: with T a fixed table of 256 16-bit values,
// s1 = sum T[xi] and s2 = the sum of s1 after each byte, modulo 65536; the
// checksum is s2 * 65536 + s1.
uint32_t fingerprintChecksum(int length, const uint8_t *data);
// The same, keeping the halves in the table.
uint32_t fingerprintChecksumInit(FingerPrintTable *table, const uint8_t *data, int length);
// Rolls the table's halves one byte on: data is the new window start, so
// data[-1] leaves and data[length - 1] enters.
uint32_t fingerprintChecksumRoll(FingerPrintTable *table, const uint8_t *data, int length);

// Prints the counts and each table's use.
void fingerprintTablePrintStats(const FingerPrintTable *table);

#ifdef __cplusplus
}
#endif
