// Random numbers: the one random draw of the library.
//
// minimal: the draw and its sources; ranges, floats, dice, sphere points
// and lattice noise come later in this module.
#pragma once

#include <stdint.h>

#include "mathutil.h"  // randIntBelow, the bounded Park-Miller generator

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RandType {
	RandType_LCG = 0,            // linear congruential; state word or NULL (process-wide)
	RandType_Mersenne = 1,       // clock-seeded Mersenne table; state must be NULL
	RandType_Table = 2,          // precomputed table of type 1; counter or NULL
	RandType_MersenneStatic = 3, // fixed-seed Mersenne table; state must be NULL
	RandType_TableStatic = 4,    // precomputed table of type 3; counter or NULL
} RandType;

typedef struct MersenneTable {
	uint32_t words[624];
	uint32_t index;   // next word; 0 regenerates first
	uint32_t seed;
	uint8_t seeded;
} MersenneTable;

// One 32-bit draw from the source (state, type); 0 after an error.
uint32_t randomU32Seeded(uint32_t *state, RandType type);

MersenneTable *mersenneTableCreate(uint32_t seed);
void mersenneTableDestroy(MersenneTable *table);
// One draw from a caller's table; NULL uses the clock-seeded table.
uint32_t randomMersenneU32(MersenneTable *table);
// Seeds every generator (start-up, once).
void randomInitSeeds(void);

#ifdef __cplusplus
}
#endif
